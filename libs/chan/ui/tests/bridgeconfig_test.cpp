// The bridge setup entry: the free connector, the default list and the page loop.
#include <gtest/gtest.h>

#include "dlg_fixture.h"

namespace {

using dlgtest::DlgTest;

// Registers a single channel module. Its name is the one the no-connector message quotes.
class BridgeConfig : public DlgTest {
protected:
    void SetUp() override {
        DlgTest::SetUp();
        // A fatal failure in the shared setup leaves g unusable, so the module setup is skipped.
        if (HasFatalFailure()) return;
        snprintf(mods[0].name, sizeof mods[0].name, "Bridge Transducer");
        snprintf(mods[0].prefix, sizeof mods[0].prefix, "XDMS_BRIDGE");
        g->ChanMods = mods;
        g->NumChanMods = 1;
    }
    // Fills what a blank channel's page 1 lacks.
    void fillPage1(CDialog &d, const char *id) {
        typeIn(d, IDC_CHANID, id);
        pickText(d, IDC_SAMPLERATE, "1000");
        pickText(d, IDC_FILTER, "None");
    }
    void fillPage2(CDialog &d) {
        pickText(d, IDC_EXCITATION, "10.0");
        pickText(d, IDC_CALMODE1, "Defined Value");
        typeIn(d, IDC_CALENG1, "0");
        typeIn(d, IDC_CALSIG1, "0");
        pickText(d, IDC_CALMODE2, "Defined Span");
        typeIn(d, IDC_CALENG2, "1000");
        typeIn(d, IDC_CALSIG2, "1");
        typeIn(d, IDC_FSMAX, "5000");
        typeIn(d, IDC_FSMIN, "-5000");
    }
    // Scripts the default list dialog 429. The list must hold six defaults; the chosen row is then
    // confirmed with OK.
    void chooseDefault(int row) {
        drv.onDialog(429, [this, row](CDialog &d) {
            EXPECT_EQ(drv.items(item(d, IDC_LISTSELECT)->m_hWnd).size(), 6u);
            drv.clickLine(item(d, IDC_LISTSELECT)->m_hWnd, row);
            drv.click(d, IDOK);
        });
    }
    TBaseModuleEntry mods[1] = {};
    int page1Runs = 0, page2Runs = 0;
};

// With no bridge board there is no free connector. The entry shows one message carrying the module
// name, returns 0 and leaves ConnID empty.
TEST_F(BridgeConfig, NoFreeConnectorGivesTheMessageAndNoDialog) {
    _genchan *c = newBridge();
    drv.answerBox(IDOK);
    EXPECT_EQ(XDMS_BRIDGEConfig(c, 1, nullptr, nullptr), 0);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_DLG_NO_CONN_AVAIL", "Bridge Transducer")});
    EXPECT_EQ(drv.boxes[0].caption, ChnString(kTextCaption));
    EXPECT_STREQ(c->ConnID, "");
}

// A blank channel gets the first free connector, 2 of {2, 3}, shown as c02. Page 1's OK stays
// disabled, so the only way on is through page 2.
TEST_F(BridgeConfig, BlankChannelMustPassPageTwo) {
    bridgeBoard("br1", {2, 3});
    _genchan *c = newBridge();
    chooseDefault(0);
    drv.onDialog(476, [&](CDialog &d) {
        ++page1Runs;
        EXPECT_FALSE(enabled(d, IDOK));
        EXPECT_EQ(text(d, IDC_CONNECTOR), "Node1:br1.c02");
        fillPage1(d, "b1");
        drv.click(d, IDC_PAGE2);
    });
    drv.onDialog(485, [&](CDialog &d) {
        ++page2Runs;
        fillPage2(d);
        drv.click(d, IDOK);
    });
    EXPECT_EQ(XDMS_BRIDGEConfig(c, 1, nullptr, nullptr), 1);
    EXPECT_EQ(page1Runs, 1);
    EXPECT_EQ(page2Runs, 1);
    EXPECT_STREQ(c->IDs[0], "b1");
    EXPECT_STREQ(c->ConnID, "br1.c02");
    EXPECT_EQ(c->SampleRate, 1000.0f);
    EXPECT_EQ(c->FSMax, 5000.0f);
    const auto *r = static_cast<_bridgexdcr *>(c->XdcrRec);
    EXPECT_STREQ(r->Filter, "None");
    // The step mode expected after picking "Defined Span" on page 2.
    EXPECT_EQ(r->Gen.Step[1].Mode, 3);
    EXPECT_EQ(r->Gen.Step[1].EngValue, 1000.0f);
    ASSERT_NE(c->SpecText, nullptr);
    EXPECT_STRNE(c->SpecText, "") << "SpecText is rebuilt";
    EXPECT_TRUE(drv.boxes.empty()) << boxTexts()[0];
}

// Default row 2 fills every field, so page 1 can be accepted at once without visiting page 2.
TEST_F(BridgeConfig, DefaultsOpenPageOneReadyToAccept) {
    bridgeBoard("br1", {1});
    _genchan *c = newBridge();
    chooseDefault(2);
    drv.onDialog(476, [&](CDialog &d) {
        ++page1Runs;
        EXPECT_TRUE(enabled(d, IDOK));
        EXPECT_EQ(text(d, IDC_DESCRIPTION), "Ideal 350 Ohm Full Bridge [Shunt Cal]");
        drv.click(d, IDOK);
    });
    EXPECT_EQ(XDMS_BRIDGEConfig(c, 1, nullptr, nullptr), 1);
    EXPECT_EQ(page1Runs, 1);
    EXPECT_STREQ(c->Type, "Strain");
    EXPECT_EQ(static_cast<_bridgexdcr *>(c->XdcrRec)->BridgeResist, 350.0f);
}

// Page 2's Page 1 button reopens page 1, and this second run already has OK enabled. So page 1
// runs twice and page 2 once.
TEST_F(BridgeConfig, BackToPageOneThenOkAcceptsOnce) {
    bridgeBoard("br1", {1});
    _genchan *c = newBridge();
    chooseDefault(0);
    drv.onDialog(476, [&](CDialog &d) {
        ++page1Runs;
        fillPage1(d, "b1");
        drv.click(d, IDC_PAGE2);
    });
    drv.onDialog(485, [&](CDialog &d) {
        ++page2Runs;
        fillPage2(d);
        // The next page 1 is the one page 2 goes back to.
        drv.onDialog(476, [&](CDialog &p1) {
            ++page1Runs;
            EXPECT_TRUE(enabled(p1, IDOK));
            drv.click(p1, IDOK);
        });
        drv.click(d, IDC_PAGE1);
    });
    EXPECT_EQ(XDMS_BRIDGEConfig(c, 1, nullptr, nullptr), 1);
    EXPECT_EQ(page1Runs, 2);
    EXPECT_EQ(page2Runs, 1);
}

// Each of the three cancel points (list, page 1, page 2) makes the entry return 0.
TEST_F(BridgeConfig, CancelOnEitherPageOrTheListGivesZero) {
    bridgeBoard("br1", {1});
    struct Case {
        const char *name;
        bool cancelList, cancelPage1;
    };
    for (const Case &k : {Case{"list", true, false}, Case{"page 1", false, true}, Case{"page 2", false, false}}) {
        SCOPED_TRACE(k.name);
        _genchan *c = newBridge();
        if (k.cancelList) {
            drv.onDialog(429, [&](CDialog &d) { drv.click(d, IDCANCEL); });
        } else {
            chooseDefault(0);
            drv.onDialog(476, [&](CDialog &d) {
                if (k.cancelPage1) {
                    drv.click(d, IDCANCEL);
                    return;
                }
                fillPage1(d, "b1");
                drv.click(d, IDC_PAGE2);
            });
            // Page 2 is scripted only when page 1 goes on to it.
            if (!k.cancelPage1) drv.onDialog(485, [&](CDialog &d) { drv.click(d, IDCANCEL); });
        }
        EXPECT_EQ(XDMS_BRIDGEConfig(c, 1, nullptr, nullptr), 0);
    }
}

// Modes 2 and 3 skip the default list and open page 1 on the stored record. The stored connector
// c04 is kept even though c01 is free.
TEST_F(BridgeConfig, EditAndCopyTakeTheRecordAsItIs) {
    bridgeBoard("br1", {1, 4});
    for (int mode : {2, 3}) {
        SCOPED_TRACE(mode);
        _genchan *c = bridge("b9", "br1.c04");
        drv.onDialog(476, [&](CDialog &d) {
            EXPECT_TRUE(enabled(d, IDOK));
            EXPECT_EQ(text(d, IDC_CHANID), "b9");
            EXPECT_EQ(text(d, IDC_CONNECTOR), "Node1:br1.c04");
            EXPECT_EQ(text(d, IDC_SAMPLERATE), "1000");
            drv.click(d, IDOK);
        });
        EXPECT_EQ(XDMS_BRIDGEConfig(c, mode, nullptr, nullptr), 1);
        EXPECT_STREQ(c->ConnID, "br1.c04");
        EXPECT_STREQ(c->Type, "Strain");
    }
}

} // namespace
