// The golden setups made anew: every item of a type with a dialog is entered through
// its dialog (by its entry's name, as the program finds it) while the others are
// loaded, in the setups' order; each entered item saves its section and SpecText as
// the loaded one does, and the setup writes the golden Softmode blocks byte for byte.
// The valid data gate stored with one input twice is edited: its dialog tells the
// doubled entry and keeps it once.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "golden_entries.h"
#include "golden_setups.h"
#include "sftui_fixture.h"

namespace {

using sftuitest::Entry;
using sftuitest::GoldenHands;
using sftuitest::kEntries;
using sftuitest::SoftDlgTest;
using sftuitest::firstId;

class GoldenDlg : public SoftDlgTest {
protected:
    // The section of every item by its first ID, and the Softmode blocks of the setup.
    struct Written {
        std::map<std::string, std::string> sections, specs;
        std::string script;
    };
    Written write() {
        settleRates();
        Written out;
        int module = 1;
        _tstrList *flowFiles = nullptr, *fluidFiles = nullptr, *mapFiles = nullptr;
        int32_t flowCount = 0, fluidCount = 0, mapCount = 0;
        using FileRef = int32_t (*)(_gensoft *, _tstrList **, int32_t *);
        for (_gensoft *s = g_->SoftList; s != nullptr; s = s->Next) {
            SCOPED_TRACE(s->IDs[0]);
            EXPECT_EQ(verify(s, kWindow), 1) << logText();
            // The device's file names are numbered as the files are referred to.
            if (strcmp(s->Prefix, "CATVFLOW") == 0) {
                fn<FileRef>("CATVFLOWFileRef")(s, &flowFiles, &flowCount);
                fn<FileRef>("CATVFLOWFileRef2")(s, &fluidFiles, &fluidCount);
            }
            if (strcmp(s->Prefix, "STATEMAP") == 0)
                fn<FileRef>("STATEMAPFileRef")(s, &mapFiles, &mapCount);
            EXPECT_EQ(setRate(s, kWindow, 1), 1);
            out.sections[s->IDs[0]] = save(s);
            out.specs[s->IDs[0]] = s->SpecText;
            int wrote = 0;
            out.script += softmode(s, module++, &wrote);
            EXPECT_EQ(wrote, 1);
        }
        for (_tstrList **list : {&flowFiles, &fluidFiles, &mapFiles})
            fn<void (*)(_tstrList **)>("TStrListDest")(list);
        return out;
    }
    void clear() {
        while (g_->SoftList != nullptr)
            remove(g_->SoftList);
    }
    void run(const std::vector<const char *> &setup, const char *scriptName);
};

void GoldenDlg::run(const std::vector<const char *> &setup, const char *scriptName) {
    char tmpl[] = "/tmp/golden_sftui_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(tmpl);
    struct Back {
        std::filesystem::path to, dir;
        ~Back() {
            std::filesystem::current_path(to);
            std::filesystem::remove_all(dir);
        }
    } back{previous, tmpl};
    std::ofstream("golden_meter.cal", std::ios::binary) << softtest::kGoldenMeterFile;
    std::ofstream("golden_oil.fld", std::ios::binary) << softtest::kGoldenOilFile;

    for (const char *lines : setup)
        ASSERT_NE(load(lines), nullptr) << lines;
    const Written loaded = write();
    clear();

    int entered = 0;
    for (const char *lines : setup) {
        const std::string id = firstId(lines);
        SCOPED_TRACE(id);
        const auto entry = kEntries.find(id);
        if (entry == kEntries.end()) {
            ASSERT_NE(load(lines), nullptr) << lines;
            continue;
        }
        ++entered;
        drv.boxes.clear();
        const Entry &e = entry->second;
        drv.onDialog(e.dialog, [&](CDialog &d) {
            GoldenHands hands{{drv}};
            e.fill(hands, d);
            drv.click(d, IDOK);
        });
        const char *prefix = strchr(lines, '=') + 1;
        const std::string type(prefix, strchr(prefix, '\n'));
        if (e.edit) {
            _gensoft *stored = load(lines);
            ASSERT_NE(stored, nullptr);
            drv.answerBox(IDOK);
            _gensoft *kept = nullptr;
            ASSERT_EQ(edit(stored, &kept), 1);
            ASSERT_EQ(drv.boxes.size(), 1u);
            EXPECT_NE(drv.boxes[0].text.find("1 duplicated channel(s) deleted from the list!"), std::string::npos)
                << drv.boxes[0].text;
        } else {
            ASSERT_EQ(addNew(type.c_str()), 1);
            EXPECT_EQ(drv.boxes.size(), id == "Gen" ? 1u : 0u) << drv.boxes[0].text;
        }
    }
    // Every type has its dialog: no item of either setup is loaded instead.
    EXPECT_EQ(entered, static_cast<int>(setup.size()));
    const Written made = write();
    for (const auto &[id, section] : loaded.sections) {
        if (kEntries.count(id) == 0)
            continue;
        SCOPED_TRACE(id);
        ASSERT_EQ(made.sections.count(id), 1u);
        EXPECT_EQ(made.sections.at(id), section);
        if (id == "Gate")
            EXPECT_EQ(made.specs.at(id), "VF");
        else
            EXPECT_EQ(made.specs.at(id), loaded.specs.at(id));
    }
    EXPECT_TRUE(host_.notices().empty()) << host_.notices()[0].text;

    EXPECT_EQ(loaded.script, softtest::readFile(std::string(QEMMSSFT_GOLDEN_DIR) + "/" + scriptName));
    EXPECT_EQ(made.script, sftuitest::goldenOfDialogs(scriptName));
}

TEST_F(GoldenDlg, EveryTypeMadeThroughItsDialog) {
    run(std::vector<const char *>(std::begin(softtest::kGoldenSetup), std::end(softtest::kGoldenSetup)),
        "softmode.bat");
}

TEST_F(GoldenDlg, LaterTypesMadeThroughTheirDialogs) {
    run(std::vector<const char *>(std::begin(softtest::kGoldenSetup2), std::end(softtest::kGoldenSetup2)),
        "softmode2.bat");
}

} // namespace
