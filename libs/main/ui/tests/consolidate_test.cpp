// The consolidation of copied component files in the windowed program: the save dialog
// that proposes the data set beside its files, the question before a file is replaced,
// the notice of component files the data set leaves out, and a status line that names
// the file written and says "completed" only for a clean one.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "wudsets.h"
#include "wudui_fixture.h"

namespace fs = std::filesystem;

namespace {

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class Consolidate : public wudui::WudUiTest {
protected:
    void SetUp() override {
        WudUiTest::SetUp();
        snprintf(SharedGlobal.Paths[QEM_PATH_DATADIR], QEM_PATH_LEN, "%s", in.dir().c_str());
    }
    std::string cards() { return in.path("card"); }
    std::string proposed() { return cards() + "/my setup.qem.wud"; }
    // Consolidates the card folder as the File menu's command does; the path it reports in *path.
    int32_t join(std::string *path = nullptr) {
        doc.status.clear();
        char out[QEM_PATH_LEN] = "";
        const int32_t r = doc.DoWUCConsolidate(mainWnd.m_hWnd, cards().c_str(), out);
        if (path != nullptr)
            *path = out;
        return r;
    }
    void write(const std::string &path, const std::string &bytes) { qemfixture::writeAll(path, bytes); }
};

// The dialog proposes the data set's name in the folder of its files and starts there; the
// data set goes where the user says, and the status names it.
TEST_F(Consolidate, TheSaveDialogProposesTheNameBesideTheFiles) {
    const wudsets::CardSet s = wudsets::makeCardSet();
    s.writeTo(cards());
    fs::create_directories(in.path("elsewhere"));
    for (const std::string &chosen : {proposed(), in.path("elsewhere/joined.wud")}) {
        SCOPED_TRACE(chosen);
        drv.fileCalls.clear();
        drv.chooseFile(chosen);
        std::string path;
        EXPECT_EQ(join(&path), 1) << boxes();
        ASSERT_EQ(drv.fileCalls.size(), 1u);
        const AfxDriver::FileCall &call = drv.fileCalls[0];
        EXPECT_TRUE(call.save);
        EXPECT_EQ(call.title, "Save [Consolidated " + cards() + "/*.wuc Files] As");
        EXPECT_EQ(call.initialDir, cards());
        EXPECT_EQ(call.file, proposed());
        EXPECT_EQ(call.defExt, "wud");
        EXPECT_EQ(path, chosen);
        EXPECT_EQ(qemfixture::readAll(chosen), s.joined());
        EXPECT_EQ(doc.status, "Wud file consolidation completed: <" + chosen + ">");
        EXPECT_TRUE(drv.boxes.empty()) << boxes();
        // Nothing is written into the working folder, where the program without windows writes.
        EXPECT_FALSE(fs::exists(in.path("my setup.qem.wud")));
    }
}

// A file that exists is replaced only after Yes; No, like a cancelled dialog, writes
// nothing anywhere and leaves the status as it was.
TEST_F(Consolidate, AnExistingFileIsAskedAboutBeforeItIsReplaced) {
    const wudsets::CardSet s = wudsets::makeCardSet();
    struct Case {
        const char *what;
        bool exists, cancel;
        int answer;
        int32_t result;
    } const cases[] = {
        {"replaced after Yes", true, false, IDYES, 1},
        {"kept after No", true, false, IDNO, 0},
        {"dialog cancelled", false, true, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(cards());
        s.writeTo(cards());
        if (c.exists)
            write(proposed(), "existing");
        drv.boxes.clear();
        if (c.cancel) {
            drv.cancelFile();
        } else {
            drv.chooseFile(proposed());
            drv.answerBox(c.answer);
        }
        EXPECT_EQ(join(), c.result) << boxes();
        if (c.exists) {
            ASSERT_EQ(drv.boxes.size(), 1u) << boxes();
            EXPECT_EQ(drv.boxes[0].text, "File <" + proposed() + "> already exists.\n\nReplace existing file?");
            EXPECT_EQ(qemfixture::readAll(proposed()), c.result ? s.joined() : "existing");
        } else {
            EXPECT_TRUE(drv.boxes.empty()) << boxes();
            EXPECT_FALSE(fs::exists(proposed()));
        }
        EXPECT_EQ(doc.status, c.result ? "Wud file consolidation completed: <" + proposed() + ">" : "");
        EXPECT_FALSE(fs::exists(in.path("my setup.qem.wud")));
    }
}

// Component files of the folder that the data set does not hold (a later run's, an
// interrupted run's whose root names none yet, a name spelt otherwise than the card
// spells it) are named as left out; the data set is written as the root has it, and the
// result and the status are not those of a clean consolidation.
TEST_F(Consolidate, ComponentFilesTheRootDoesNotNameAreReportedLeftOut) {
    struct Case {
        const char *what;
        std::function<wudsets::CardSet()> set;
        std::vector<std::string> extra;  // files written beside the set
        std::string listed;              // the notice's list
    };
    const auto whole = [] { return wudsets::makeCardSet(); };
    const auto rootAlone = [] {
        // As an interrupted run leaves it: the root names no component file.
        wudsets::Builder w;
        w.keyword("DF_SetupFileName", std::string("C:\\tests\\my setup.qem") + '\0');
        w.keyword("DF_NodeFileName", std::string("test") + '\0');
        wudsets::CardSet s;
        s.root = w.bytes();
        s.rootLength = w.size();
        return s;
    };
    std::vector<std::string> many;
    std::string manyListed;
    for (int i = 6; i < 20; ++i) {
        char name[16];
        snprintf(name, sizeof name, "wud%05d.wuc", i);
        many.push_back(name);
        if (i < 18)
            manyListed += std::string("  ") + name + "\n";
    }
    manyListed += "  and 2 more\n";
    const Case cases[] = {
        {"a later file", whole, {"wud00006.wuc"}, "  wud00006.wuc\n"},
        {"another spelling of a named file, and a later one", whole, {"WUD00002.WUC", "wud00007.WUC"},
         "  WUD00002.WUC\n  wud00007.WUC\n"},
        {"an interrupted run", rootAlone, {"wud00001.wuc"}, "  wud00001.wuc\n"},
        {"more than the notice lists", whole, many, manyListed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(cards());
        const wudsets::CardSet s = c.set();
        s.writeTo(cards());
        for (const std::string &name : c.extra)
            write(cards() + "/" + name, "not in the set");
        // Names that are no component file's are none of the consolidation's business.
        write(cards() + "/wud0001.wuc", "x");
        write(cards() + "/wud00008.wud", "x");
        drv.boxes.clear();
        drv.chooseFile(proposed());
        drv.answerBox(IDOK);
        EXPECT_EQ(join(), 0) << boxes();
        EXPECT_EQ(qemfixture::readAll(proposed()), s.joined());
        ASSERT_EQ(drv.boxes.size(), 1u) << boxes();
        EXPECT_EQ(drv.boxes[0].text, "The folder holds " + std::to_string(c.extra.size()) +
                                         " component file(s) that the file wud00000.wuc does not name. They are "
                                         "left out of the Wud data file <" +
                                         proposed() + ">:\n\n" + c.listed);
        EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));
        EXPECT_EQ(doc.status, "Wud file consolidation ended with faults: <" + proposed() + ">");
        fs::remove(proposed());
    }
}

// A data set that needed padding is written but not clean: the status names it without
// calling the consolidation completed.
TEST_F(Consolidate, AnIncompleteSetIsNotCalledCompleted) {
    wudsets::CardSet s = wudsets::makeCardSet();
    s.files[0].resize(7);
    s.writeTo(cards());
    drv.chooseFile(proposed());
    drv.answerBox(IDOK);  // the missing data
    drv.answerBox(IDNO);  // the generation log, not viewed
    EXPECT_EQ(join(), 0) << boxes();
    EXPECT_TRUE(contains(boxes(), "insufficient data content")) << boxes();
    EXPECT_TRUE(fs::exists(cards() + "/my setup.qem.log"));
    EXPECT_EQ(doc.status, "Wud file consolidation ended with faults: <" + proposed() + ">");
}

} // namespace
