// The card dialogs against the real device server ("-qem") on the simulated full rack,
// with the setup's items made by a hardware query: the low level card's characterization
// view shows the block and the lock state the board keeps, and the processor board's
// Status gets past the check that the board in the slot is the setup's.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "hardui.h"
#include "hrdui_fixture.h"
#include "kivboards.h"
#include "kivmstack.h"
#include "mfc/afxtest.h"
#include "msgtable.h"
#include "qem_calldll.h"
#include "qem_global.h"
#include "qem_hardmods.h"
#include "qemhost.h"
#include "qemmsiop.h"
#include "vesk/testing/link_device.h"
#include "vesk/testing/server.h"

namespace {

using qemhost::Host;
using ConfigProc = int32_t (*)(_genhard *);

using hrduitest::kNode;

// Boots the device server, loads the UI, builds a setup with seventeen kinds and a 5 second
// connect timeout, then fills list_ from a real hardware query.
class HardUiServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The server and its boards first: the private network is taken before the window
        // layer starts any thread of its own.
        ASSERT_NO_FATAL_FAILURE(vesk::testing::boot_qem_server(root_, rack_, server_));
        IopSetRequestCap(0);
        ASSERT_NO_FATAL_FAILURE(hrduitest::LoadHardUi(host_, drv_, app_, main_));
        ASSERT_NO_FATAL_FAILURE(hrduitest::MakeHardSetup(
            g_, mods_, node_,
            {"MS_DIO", "MS_HILEV", "MS_LOLEV", "MS_BRIDGE", "MS_ISOTC", "MS_STDTC", "MS_HLSS", "MS_MDI", "MS_MPB",
             "VL_PWR", "MS_UDB", "MS_VBUS", "MS_CATPCM", "MS_CATECM", "MS_MPBSER", "MS_DIOGPS", "MS_DIOVBB"},
            5));
        ASSERT_NO_FATAL_FAILURE(query());
    }
    // Each Section was strdup'd in query(), so it is freed and cleared before the list itself is
    // destroyed.
    void TearDown() override {
        for (_genhard *h = list_; h != nullptr; h = h->Next) {
            free(h->Section);
            h->Section = nullptr;
        }
        DestKIVHardModList(&list_);
        // The communication object is only torn down if the setup got as far as making its link.
        if (g_ && g_->CommLink != nullptr) {
            CloseSubLink(g_.get());
            NetNodeClose(g_.get());
            FreeMiStCommObject(g_.get());
            DestroyNetworkObject();
        }
        main_.DestroyWindow();
        app_.m_pMainWnd = nullptr;
        IopSetTestPort(0);
        // The server must still be running after the test; its log is printed whenever anything
        // failed.
        EXPECT_TRUE(server_.running()) << server_.log();
        if (HasFailure())
            fprintf(stderr, "server:\n%s\n", server_.log().c_str());
        server_.stop();
        std::string all;
        for (const auto &f : drv_.failures)
            all += f + "\n";
        EXPECT_TRUE(drv_.failures.empty()) << all;
        host_.unload();
    }

    // The rack's boards (the smart-module ones apart) as the hardware window's query
    // makes them.
    void query() {
        // query() opens the node and the control link itself and closes both at the end, so each
        // dialog under test has to open its own.
        ASSERT_EQ(NetNodeOpenByName(kNode, g_.get(), 1), 0) << server_.log();
        ASSERT_EQ(ControlLinkOpen(g_.get(), 1), 1) << server_.log();
        _tstrList *all = nullptr, *ids = nullptr;
        uint8_t *allKinds = nullptr;
        ASSERT_EQ(QueryKIVHardList(g_->CommLink, &all, &allKinds), 1);
        std::vector<uint8_t> kinds;
        size_t i = 0;
        // Ids and kinds are kept in step, so kinds[i] stays the kind of the i-th id kept after the
        // filtered entries are dropped.
        for (_tstrList *e = all; e != nullptr; e = e->next, ++i)
            if (allKinds[i] != 9) {
                TStrListAdd(&ids, e->text);
                kinds.push_back(allKinds[i]);
            }
        TStrListDest(&all);
        free(allKinds);
        float rate = 0;
        int step = 0;
        // The rate and step outputs are not used afterwards.
        EXPECT_EQ(QueryKIVHardModList(g_.get(), ids, kinds.data(), &list_, &rate, 0, nullptr, &step), 1);
        TStrListDest(&ids);
        // Each item gets the section and node name the setup would give it; TearDown frees the
        // strdup'd sections.
        for (_genhard *h = list_; h != nullptr; h = h->Next) {
            h->Section = strdup("HardItem_1");
            snprintf(h->NodeName, sizeof h->NodeName, "%s", kNode);
        }
        ControlLinkClose(g_.get());
        NetNodeClose(g_.get());
    }
    // A missing board fails the test and returns null, so callers assert on the result before
    // using it.
    _genhard *find(const char *id) {
        for (_genhard *h = list_; h != nullptr; h = h->Next)
            if (strcmp(h->BoardID, id) == 0)
                return h;
        ADD_FAILURE() << "no board " << id;
        return nullptr;
    }
    static ConfigProc config(const char *prefix) {
        return Host::function<ConfigProc>((std::string(prefix) + "Config").c_str());
    }
    // Driver boxes come first and host notices after, so the order across the two kinds is not
    // kept.
    std::vector<std::string> boxes() const {
        std::vector<std::string> out;
        for (const auto &b : drv_.boxes)
            out.push_back(b.text);
        for (const auto &n : host_.notices())
            out.push_back(n.text);
        return out;
    }

    // root_ is declared before rack_ and server_ because both take it in their initializers, and
    // members are built in declaration order.
    vesk::testing::DeviceRoot root_;
    vesk::testing::RackProcess rack_{root_};
    vesk::testing::ServerProcess server_{root_};
    Host host_;
    AfxDriver drv_;
    CWinApp app_;
    CWnd main_;
    std::unique_ptr<TSharedGlobal> g_;
    std::vector<TBaseModuleEntry> mods_;
    _netnode node_{};
    _genhard *list_ = nullptr;
};

TEST_F(HardUiServer, LowLevelCardViewShowsTheBoardsBlockAndLockState) {
    _genhard *llb = find("LoLev_4");
    ASSERT_NE(llb, nullptr);
    // What the board keeps, read straight from the device.
    ASSERT_EQ(NetNodeOpenByName(kNode, g_.get(), 1), 0);
    ASSERT_EQ(ControlLinkOpen(g_.get(), 1), 1);
    // A buffer of 1788 bytes, the same size passed to the query, receives the board's block.
    std::string block(1788, '\0');
    uint8_t present = 0;
    ASSERT_EQ(QueryHardCharData(g_->CommLink, llb, &present, block.data(), 1788), 1);
    ASSERT_NE(present, 0);
    uint32_t slot = 0;
    int32_t locks = 0;
    int16_t first = 0, second = 0;
    ASSERT_EQ(GetParentSlotID(g_->CommLink, llb->BoardID, &slot), 1);
    ASSERT_EQ(ReadCharLocks(g_->CommLink, 3, slot, &locks, &first, &second), 1);
    ControlLinkClose(g_.get());
    NetNodeClose(g_.get());
    // This follows the locks read from the device. Locks 0 gives "?", a second value of 0 gives
    // "Not Locked", and second 8 with first 0 gives "Locked". Any other pair, such as second 8
    // with first 2, gives "Locked Incorrectly".
    const char *state = locks == 0 ? "?" : second == 0 ? "Not Locked" : second == 8 && first == 0 ? "Locked"
                                                                                                : "Locked Incorrectly";
    // The serial is the block's leading text, up to 15 characters or the first NUL.
    const std::string serial(block.data(), strnlen(block.data(), 15));
    EXPECT_FALSE(serial.empty()) << "the board's block carries its serial number";
    RecordProperty("lock_state", state);

    std::string text;
    // The view's hook (723) is registered before the card dialog opens, so it is ready when
    // IDC_HRD_VIEWCHAR opens the view from inside dialog 722.
    drv_.onDialog(723, [&](CDialog &v) {
        CString c;
        v.GetDlgItemText(28101, c);
        text = c.str();
        drv_.click(v, IDOK);
    });
    drv_.onDialog(722, [&](CDialog &d) {
        drv_.click(d, IDC_HRD_VIEWCHAR);
        drv_.click(d, IDOK);
    });
    EXPECT_EQ(config("MS_LOLEV")(llb), 1);
    // gtest evaluates the streamed message only on failure, so boxes()[0] is indexed only when
    // there is at least one box.
    EXPECT_TRUE(boxes().empty()) << boxes()[0];
    EXPECT_NE(text.find("Serial Number = " + serial + "\r\n"), std::string::npos) << text.substr(0, 300);
    EXPECT_NE(text.find(std::string("\r\nEEPROM Lock State = ") + state + "\r\n"), std::string::npos)
        << text.substr(text.size() > 200 ? text.size() - 200 : 0);
    // The dialog must leave the link's network closed behind it.
    EXPECT_EQ(g_->CommLink->Network, nullptr);
}

TEST_F(HardUiServer, ProcessorBoardStatusPassesTheBoardCheck) {
    _genhard *mpb = find("MPB_0");
    ASSERT_NE(mpb, nullptr);
    // 28004 is the Status button. One OK is queued for the single box it raises.
    drv_.onDialog(720, [&](CDialog &d) {
        drv_.answerBox(IDOK);
        drv_.click(d, 28004);
        drv_.click(d, IDCANCEL);
    });
    EXPECT_EQ(config("MS_MPB")(mpb), 0);
    const auto texts = boxes();
    ASSERT_EQ(texts.size(), 1u);
    // A card state of 3 means Status reaches the card's file status; any other state gives the
    // no-card box.
    const bool card = static_cast<_mpbmod *>(mpb->ModRec)->PCMCardState == 3;
    RecordProperty("card_status", texts[0]);
    EXPECT_EQ(texts[0].rfind(card ? "Status of Vesk Wud component data files" : "There is no valid PC ATA card", 0), 0u)
        << texts[0];
    EXPECT_EQ(g_->CommLink->Network, nullptr);
}

} // namespace
