// Copies of a low-level channel through the real libraries, on the boards a query of the
// fake device found: dialog 812 offers the free connectors (all of them up to 16), 813
// shows the copies' connectors in the order the free list gives them, and the copies
// take those connectors right after their source.
#include <stdlib.h>
#include <string.h>

#include "boardstack.h"
#include "databases.h"
#include "itemwnd.h"
#include "device_fixture.h"
#include "qemupkeep.h"

namespace {

using vesk::testing::BoardStack;
using vesk::testing::DataBaseFiles;
using vesk::testing::DeviceModel;

class ChanCopyDevice : public DeviceProgramTest {
protected:
    DeviceModel::Extension *extension() override { return &bases; }
    void SetUp() override {
        DeviceProgramTest::SetUp();
        if (HasFatalFailure())
            return;
    }
    void TearDown() override {
        if (app_ != nullptr) {
            if (auto *m = dynamic_cast<CChanModule *>(PChanMod))
                m->DestroyChild();
            PChanMod->DeleteList();
        }
        DeviceProgramTest::TearDown();
    }
    // The device's boards become the setup's hardware.
    void query(int lowLevelBoards) {
        stack.add(BoardStack::processor("MPB1"));
        for (int b = 1; b <= lowLevelBoards; ++b)
            stack.add(BoardStack::lowLevel("LL" + std::to_string(b)));
        int32_t replaced = 0;
        // (the device's hardware in place of the setup's: yes)
        if (SharedGlobal.HardList != nullptr)
            drv.answerBox(IDYES);
        ASSERT_EQ(PHardMod->DoPrepQuery(), 1);
        ASSERT_EQ(PHardMod->DoQuery(&replaced), 1);
        ASSERT_EQ(replaced, 1);
    }
    // A low-level channel of the real type on a connector of the node.
    void place(const char *id, const char *connector) {
        int type = -1;
        for (int i = 0; i < SharedGlobal.NumChanMods; ++i)
            if (strcmp(SharedGlobal.ChanMods[i].prefix, "XDMS_LOLEV") == 0)
                type = i;
        ASSERT_GE(type, 0);
        _genchan *c = nullptr;
        ASSERT_EQ(InitQEMChanMode(type, &SharedGlobal, &c), 1);
        // The ID as a setup's read gives it; the type's Destroy frees it.
        c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
        c->IDs[0] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
        c->NumIDs = 1;
        snprintf(c->IDs[0], QEM_ITEM_ID_SIZE, "%s", id);
        snprintf(c->NodeName, sizeof c->NodeName, "%s", "127.0.0.1");
        snprintf(c->ConnID, sizeof c->ConnID, "%s", connector);
        long n = 0;
        for (_genchan *p = SharedGlobal.ChanList; p != nullptr; p = p->Next)
            ++n;
        PChanMod->AddItem(static_cast<int32_t>(n), c);
        UpdateGlbChanList(&SharedGlobal, 0, nullptr, nullptr);
    }
    static std::vector<std::string> chans() {
        std::vector<std::string> out;
        for (_genchan *c = SharedGlobal.ChanList; c != nullptr; c = c->Next)
            out.push_back(std::string(c->IDs[0]) + "@" + c->ConnID);
        return out;
    }

    BoardStack stack;
    DataBaseFiles bases{model, &stack};
};

TEST_F(ChanCopyDevice, CopiesTakeTheFreeConnectorsAfterTheirSource) {
    struct Case {
        const char *name;
        int boards;
        const char *copies;
        std::string proposed;
        std::vector<std::string> result;
    };
    const Case cases[] = {
        {"3 free", 1, "3", "3",
         {"L01@LL1.c01", "L02@LL1.c06", "L03@LL1.c07", "L04@LL1.c08", "X2@LL1.c02", "X3@LL1.c03", "X4@LL1.c04",
          "X5@LL1.c05"}},
        {"20 free", 3, "16", "16",
         {"L01@LL1.c01", "L02@LL1.c05", "L03@LL1.c06", "L04@LL1.c07", "L05@LL1.c08", "L06@LL2.c01", "L07@LL2.c02",
          "L08@LL2.c03", "L09@LL2.c04", "L10@LL2.c05", "L11@LL2.c06", "L12@LL2.c07", "L13@LL2.c08", "L14@LL3.c01",
          "L15@LL3.c02", "L16@LL3.c03", "L17@LL3.c04", "X2@LL1.c02", "X3@LL1.c03", "X4@LL1.c04"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stack.clear();
        PChanMod->DeleteList();
        ASSERT_NO_FATAL_FAILURE(query(c.boards));
        place("L01", "LL1.c01");
        const int others = c.boards == 1 ? 4 : 3;
        for (int i = 2; i < 2 + others; ++i)
            place(("X" + std::to_string(i)).c_str(), ("LL1.c0" + std::to_string(i)).c_str());
        PChanMod->CreateChild();
        CChanFrame *f = dynamic_cast<CChanModule *>(PChanMod)->Child();
        ASSERT_NE(f, nullptr);
        long first = 0;
        f->UpdateWndList(1, &first);
        std::string proposed;
        std::vector<std::string> shownConnectors;
        drv.onDialog(812, [&](CDialog &dlg) {
            proposed = drv.text(dlg.GetDlgItem(4901)->m_hWnd);
            dlg.SetDlgItemText(4901, c.copies);
            drv.click(dlg, IDOK);
        });
        drv.onDialog(813, [&](CDialog &dlg) {
            for (int r = 0; r < 16; ++r)
                shownConnectors.push_back(drv.text(dlg.GetDlgItem(5021 + r)->m_hWnd));
            drv.click(dlg, IDOK);
        });
        drv.click(*f, kBtnCopy);
        EXPECT_EQ(proposed, c.proposed);
        EXPECT_EQ(chans(), c.result);
        // 813 names each copy's connector, and nothing past the copies.
        const size_t copies = c.result.size() - 1 - static_cast<size_t>(others);
        ASSERT_EQ(shownConnectors.size(), 16u);
        for (size_t r = 0; r < 16; ++r) {
            const std::string want = r < copies ? c.result[r + 1].substr(c.result[r + 1].find('@') + 1) : "";
            EXPECT_NE(shownConnectors[r].find(want), std::string::npos) << r << ": " << shownConnectors[r];
            if (want.empty()) {
                EXPECT_EQ(shownConnectors[r], "") << r;
            }
        }
        EXPECT_EQ(IsDirty, 1);
    }
}

} // namespace
