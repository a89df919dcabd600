// The golden setups made in the program the way a user makes them: in the computed
// channel window, Add with the end line selected, the type chosen by its name, its
// dialog filled in; the valid data gate stored with one input twice is opened with Edit
// and keeps it once. The program's own test preparation then checks the list and writes
// the Softmode script, byte for byte the golden one.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

#include "golden_entries.h"
#include "golden_setups.h"
#include "itemwnd.h"
#include "kivmstack.h"
#include "program_fixture.h"
#include "qemids.h"
#include "qemlists.h"
#include "qemmsiop.h"
#include "qemupkeep.h"
#include "soft_chans.h"
#include "vesk/testing/qem_item_fixture.h"

namespace {

using sftuitest::GoldenHands;

constexpr UINT kSelectType = 809;
constexpr int kSelectList = 4301;

class SoftWindowGolden : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        ASSERT_TRUE(start());
        // The two nodes and the transducer channels the golden setups take their inputs
        // from, as a loaded setup has them.
        PIdenMod->DeleteNodeList();
        for (const char *name : {"NodeA", "NodeB"}) {
            auto *n = static_cast<_netnode *>(calloc(1, sizeof(_netnode)));
            snprintf(n->NodeName, sizeof n->NodeName, "%s", name);
            n->ConnectTimeout = 10;
            n->SockBufsize = 61440;
            PIdenMod->AddItem(name[4] - 'A', n);
        }
        UpdateGlbNodeList(&SharedGlobal);
        _genchan **link = &SharedGlobal.ChanList;
        ASSERT_EQ(*link, nullptr);
        for (const softtest::ChanSpec &spec : softtest::kChans) {
            *link = softtest::newChan(spec, &SharedGlobal);
            link = &(*link)->Next;
        }
        UpdateGlbChanList(&SharedGlobal, 0, nullptr, nullptr);
        SharedGlobal.MasterSampleRate = 100000.0f;
        std::ofstream("golden_meter.cal", std::ios::binary) << softtest::kGoldenMeterFile;
        std::ofstream("golden_oil.fld", std::ios::binary) << softtest::kGoldenOilFile;
        PSoftMod->CreateChild();
        window_ = dynamic_cast<CSoftFrame *>(PSoftMod->WndList);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override {
        if (app_ != nullptr) {
            detach();
            PSoftMod->DestroyChild();
            PSoftMod->DeleteList();
            _genchan *c = SharedGlobal.ChanList;
            SharedGlobal.ChanList = nullptr;
            UpdateGlbChanList(&SharedGlobal, 0, nullptr, nullptr);
            while (c != nullptr) {
                _genchan *next = c->Next;
                softtest::freeChan(c);
                c = next;
            }
            PIdenMod->DeleteNodeList();
        }
        ProgramTest::TearDown();
    }
    void detach() {
        if (SharedGlobal.CommLink != nullptr && SharedGlobal.CommLink->Network != nullptr) {
            SharedGlobal.CommLink->Network = nullptr;
            DestroyNetworkObject();
        }
    }

    std::vector<std::string> listed() {
        std::vector<std::string> out;
        for (_gensoft *s = SharedGlobal.SoftList; s != nullptr; s = s->Next)
            out.push_back(s->NumIDs > 0 ? s->IDs[0] : "");
        return out;
    }
    const char *typeName(const std::string &prefix) {
        for (int i = 0; i < SharedGlobal.NumSoftMods; ++i)
            if (prefix == SharedGlobal.SoftMods[i].prefix)
                return SharedGlobal.SoftMods[i].name;
        ADD_FAILURE() << "no type " << prefix;
        return "";
    }

    // Add with the end line clicked: the type's line chosen by its name, then its dialog
    // filled in and accepted.
    void add(const std::string &prefix, const std::function<void(GoldenHands &, CDialog &)> &fill, UINT dialog) {
        drv.clickLine(window_->list.m_hWnd, static_cast<int>(listed().size()));
        const std::string name = typeName(prefix);
        drv.onDialog(kSelectType, [this, name](CDialog &d) {
            const auto rows = drv.items(GetDlgItem(d.m_hWnd, kSelectList));
            const auto row = std::find(rows.begin(), rows.end(), name);
            ASSERT_NE(row, rows.end()) << name;
            drv.clickLine(GetDlgItem(d.m_hWnd, kSelectList), static_cast<int>(row - rows.begin()));
            drv.click(d, IDOK);
        });
        drv.onDialog(dialog, [this, &fill](CDialog &d) {
            GoldenHands hands{{drv}};
            fill(hands, d);
            drv.click(d, IDOK);
        });
        drv.click(*window_, static_cast<int>(kBtnAdd));
    }

    // The list as the program's test preparation checks it for the node, and the
    // Softmode script it writes.
    std::string prepare() {
        EXPECT_EQ(PSoftMod->VerifyList_1("NodeA"), 1);
        _tstrList *prefixes = nullptr, *fluids = nullptr, *flows = nullptr, *maps = nullptr;
        int32_t triggers[8] = {};
        EXPECT_EQ(PSoftMod->VerifyList_2("NodeA", &prefixes, &fluids, &flows, &maps, triggers), 1);
        for (_tstrList **list : {&prefixes, &fluids, &flows, &maps})
            TStrListDest(list);
        detach();
        SharedGlobal.CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "NodeA", 5000, 61440);
        EXPECT_NE(SharedGlobal.CommLink->Network, nullptr);
        qemtest::MemFile script;
        SharedGlobal.BatchFile = script.file();
        int32_t module = 1;
        EXPECT_EQ(PSoftMod->BatchKIVList(&module), 1);
        SharedGlobal.BatchFile = nullptr;
        detach();
        return script.text();
    }

    void run(const std::vector<const char *> &setup, const char *scriptName);

    CSoftFrame *window_ = nullptr;
};

void SoftWindowGolden::run(const std::vector<const char *> &setup, const char *scriptName) {
    std::vector<std::string> ids;
    for (const char *lines : setup) {
        const std::string id = sftuitest::firstId(lines);
        SCOPED_TRACE(id);
        ids.push_back(id);
        const auto entry = sftuitest::kEntries.find(id);
        ASSERT_NE(entry, sftuitest::kEntries.end());
        const sftuitest::Entry &e = entry->second;
        const char *prefix = strchr(lines, '=') + 1;
        const std::string type(prefix, strchr(prefix, '\n'));
        drv.boxes.clear();
        if (!e.edit) {
            add(type, e.fill, e.dialog);
            // Only the trigger generator tells its sample counts on acceptance.
            EXPECT_EQ(drv.boxes.size(), id == "Gen" ? 1u : 0u) << (drv.boxes.empty() ? "" : drv.boxes[0].text);
            ASSERT_EQ(listed(), ids);
            continue;
        }
        // The gate as a setup file stores it, its input twice: made with its one input,
        // then given the second as the file has it.
        add(
            type,
            [](GoldenHands &t, CDialog &d) {
                const auto rows = t.rows(d, IDC_SOFT_INPUTLIST);
                for (size_t i = 0; i < rows.size(); ++i)
                    if (SftFirstWord(rows[i]) == "VF")
                        t.drv.clickLine(d.GetDlgItem(IDC_SOFT_INPUTLIST)->m_hWnd, static_cast<int>(i));
                t.output(d, "Gate");
            },
            e.dialog);
        ASSERT_EQ(listed(), ids);
        _gensoft *stored = PSoftMod->GetItem(static_cast<int32_t>(ids.size() - 1));
        ASSERT_EQ(stored->NumInputChs, 1);
        DeleteChanList(&stored->NumInputChs, stored->InputChIDs);
        char twice[] = "VF VF";
        ASSERT_EQ(MakeChanList(2, twice, &stored->NumInputChs, &stored->InputChIDs), 1);
        UpdateGlbSoftList(&SharedGlobal, 1, nullptr);
        // Edit, the way a user opens it: its line clicked, then the button.
        drv.clickLine(window_->list.m_hWnd, static_cast<int>(ids.size() - 1));
        drv.boxes.clear();
        drv.answerBox(IDOK);
        drv.onDialog(e.dialog, [&](CDialog &d) {
            GoldenHands hands{{drv}};
            e.fill(hands, d);
            drv.click(d, IDOK);
        });
        drv.click(*window_, static_cast<int>(kBtnEdit));
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_NE(drv.boxes[0].text.find("1 duplicated channel(s) deleted from the list!"), std::string::npos)
            << drv.boxes[0].text;
        ASSERT_EQ(listed(), ids);
        EXPECT_EQ(PSoftMod->GetItem(static_cast<int32_t>(ids.size() - 1))->NumInputChs, 1);
    }
    // Every item shows in the window, with the end line after them.
    EXPECT_EQ(drv.items(window_->list.m_hWnd).size(), ids.size() + 1);
    EXPECT_EQ(IsDirty, 1);

    const std::string golden = sftuitest::goldenOfDialogs(scriptName);
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(prepare(), golden);
}

TEST_F(SoftWindowGolden, EveryTypeMadeThroughTheWindow) {
    run(std::vector<const char *>(std::begin(softtest::kGoldenSetup), std::end(softtest::kGoldenSetup)),
        "softmode.bat");
}

TEST_F(SoftWindowGolden, LaterTypesMadeThroughTheWindow) {
    run(std::vector<const char *>(std::begin(softtest::kGoldenSetup2), std::end(softtest::kGoldenSetup2)),
        "softmode2.bat");
}

} // namespace
