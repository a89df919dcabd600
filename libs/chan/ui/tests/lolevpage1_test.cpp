// The low-level page 1 and the low-level setup entry's road to page 2.
#include <gtest/gtest.h>

#include "dlg_fixture.h"

namespace {

using dlgtest::DlgTest;

class LoLevPage1 : public DlgTest {
protected:
    // Runs page 1 (template 452) for the channel with the script driving it and returns how it
    // closed. The page's own flag stays local and is discarded.
    INT_PTR page1(_genchan *c, const std::function<void(CDialog &)> &script) {
        int flag = 0;
        CDlgLoLevPage1 page(452, nullptr, c, c->XdcrRec, &flag, kSetAll, nullptr, nullptr);
        drv.onDialog(452, script);
        return page.DoModal();
    }
};

// At 2500 Hz the page fills in an 8-pole Butterworth at 250. At 5000 Hz one box names the rate and
// the filter drops to None. That box is answered by the IDOK queued just before the pick.
TEST_F(LoLevPage1, FiltersStopAbove2500Hz) {
    _genchan *c = lolev("l1", "lo1.c01");
    page1(c, [&](CDialog &d) {
        EXPECT_EQ(caption(d), "Low Level Channel [1 of 2]");
        EXPECT_EQ(item(d, IDC_ALIASING), nullptr);
        pickText(d, IDC_SAMPLERATE, "2500");
        EXPECT_EQ(text(d, IDC_FILTER), "Butterworth 8P");
        EXPECT_EQ(text(d, IDC_BREAKFREQ), "250");
        EXPECT_TRUE(drv.boxes.empty());
        drv.answerBox(IDOK);
        pickText(d, IDC_SAMPLERATE, "5000");
        EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_DLG_NO_FILTER_AT", 5000.0)});
        EXPECT_EQ(text(d, IDC_FILTER), "None");
        drv.click(d, IDCANCEL);
    });
}

// The board lists nine connectors, but the page offers only eight rows. Its last row is the
// channel's own c08, which stays selected and closes without any box.
TEST_F(LoLevPage1, EightConnectorsPerBoardAndSuffixesAccepted) {
    bridgeBoard("lo1", {1, 2, 3, 4, 5, 6, 7, 8, 9}, "Node1", "MS_LOLEV");
    _genchan *c = lolev("l1", "lo1.c08");
    const INT_PTR r = page1(c, [&](CDialog &d) {
        const auto rows = drv.items(item(d, IDC_CONNECTOR)->m_hWnd);
        ASSERT_EQ(rows.size(), 8u);
        EXPECT_EQ(rows.back(), "Node1:lo1.c08");
        EXPECT_EQ(text(d, IDC_CONNECTOR), "Node1:lo1.c08");
        drv.click(d, IDOK);
    });
    EXPECT_EQ(r, IDOK);
    EXPECT_TRUE(drv.boxes.empty()) << boxTexts()[0];
}

// A peer on the same board samples at 100 against this channel's 1000. Three answers are queued,
// every box is a warning, the first names the peer, and the page still returns IDOK.
TEST_F(LoLevPage1, ConsistencyWarningStillCloses) {
    bridgeBoard("lo1", {1, 2}, "Node1", "MS_LOLEV");
    lolev("peer", "lo1.c03", 100.0f, true);
    _genchan *c = lolev("l1", "lo1.c01", 1000.0f);
    drv.answerBox(IDOK);
    drv.answerBox(IDOK);
    drv.answerBox(IDOK);
    const INT_PTR r = page1(c, [&](CDialog &d) { drv.click(d, IDOK); });
    EXPECT_EQ(r, IDOK);
    ASSERT_FALSE(drv.boxes.empty());
    for (const auto &b : drv.boxes) EXPECT_EQ(b.caption, T("TEXT_CAP_QEMWARN")) << b.text;
    EXPECT_NE(drv.boxes[0].text.find("peer"), std::string::npos) << drv.boxes[0].text;
}

// A channel fresh from its initialisation first meets the type list (template 429, seven entries).
// Page 1 then keeps OK disabled, so the entry must go through page 2.
TEST_F(LoLevPage1, BlankChannelGoesOnToPageTwo) {
    bridgeBoard("lo1", {1}, "Node1", "MS_LOLEV");
    auto owned = std::make_unique<_genchan>();
    _genchan *c = owned.get();
    c->Shared = g.get();
    c->Prefix = const_cast<char *>("XDMS_LOLEV");
    ASSERT_EQ(XDMS_LOLEVInit(c), 1);
    chans.push_back(std::move(owned));
    drv.onDialog(429, [&](CDialog &d) {
        EXPECT_EQ(drv.items(item(d, IDC_LISTSELECT)->m_hWnd).size(), 7u);
        drv.click(d, IDOK);
    });
    bool page1Seen = false;
    drv.onDialog(452, [&](CDialog &d) {
        page1Seen = true;
        EXPECT_FALSE(enabled(d, IDOK));
        typeIn(d, IDC_CHANID, "l1");
        pickText(d, IDC_SAMPLERATE, "1000");
        pickText(d, IDC_FILTER, "None");
        drv.click(d, IDC_PAGE2);
    });
    // A new blank channel must pass page 2; a cancel there ends the entry unaccepted.
    bool page2Seen = false;
    drv.onDialog(453, [&](CDialog &d) {
        page2Seen = true;
        EXPECT_EQ(caption(d), "Low Level Channel <l1> [2 of 2]");
        drv.click(d, IDCANCEL);
    });
    // Cancelling page 2 makes the whole entry return 0, yet the ID typed on page 1 has already
    // been stored in the channel.
    EXPECT_EQ(XDMS_LOLEVConfig(c, 1, nullptr, nullptr), 0);
    EXPECT_TRUE(page1Seen);
    EXPECT_TRUE(page2Seen);
    EXPECT_STREQ(c->IDs[0], "l1");
}

} // namespace
