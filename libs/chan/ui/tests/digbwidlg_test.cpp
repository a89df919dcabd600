// The bit-wise digital input dialog: IDs by bit, their checks, the connector suffixes of
// both boards, the board look-up, and the display entries that refuse the scope and the
// spectrum.
#include <gtest/gtest.h>

#include "dlg_fixture.h"

// Tests the bit-wise digital input setup dialog and its entries by running the dialog modally
// under a scripted driver. Each test registers a script for the dialog's template. The script
// types IDs into the per-bit edits, picks a connector and a rate, and clicks OK or Cancel; the
// test then reads the channel's IDs and its transducer record. SetUp bridges both boards with
// every line free and installs a one-entry module table. Message boxes are answered ahead of the
// click that raises them, and their texts are compared afterwards.
QEM_CAPI int32_t XDMS_DIOBWIConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn);
QEM_CAPI int32_t XDMS_DIGBWIDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                    int32_t flag);
QEM_CAPI int32_t XDMS_DIOBWIDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                    int32_t flag);

namespace {

using dlgtest::DlgTest;

// Board kinds handed to the dialog; they also choose the template and the display entry.
constexpr int kMpb = 1, kDio = 2;
// First per-bit ID edit: bit b (counted from 0) uses IDC_BIT1 + b, so the twelfth bit is IDC_BIT1
// + 11.
constexpr int IDC_BIT1 = 15201;

class DigBWIDlg : public DlgTest {
protected:
    void SetUp() override {
        DlgTest::SetUp();
        // Stops when the base SetUp hit a fatal ASSERT, since the bridging below would build on a
        // half-made fixture.
        if (HasFatalFailure()) return;
        // Every line of both boards is free: the bit-wise input connectors are listed and
        // no input bit is also an output.
        std::vector<int> mpbFree, dioFree;
        for (int n = 1; n <= 28; ++n) mpbFree.push_back(n);
        for (int n = 1; n <= 78; ++n) dioFree.push_back(n);
        bridgeBoard("mpb1", mpbFree, "Node1", "MS_MPB");
        bridgeBoard("dio1", dioFree, "Node1", "MS_DIO");
        snprintf(mods[0].name, sizeof mods[0].name, "DIO Bitwise Digital Input");
        snprintf(mods[0].prefix, sizeof mods[0].prefix, "XDMS_DIOBWI");
        // ChanMods points into mods, so the array has to be a fixture member that outlives every
        // dialog run.
        g->ChanMods = mods;
        g->NumChanMods = 1;
    }
    static _digbwixdcr *rec(_genchan *c) { return static_cast<_digbwixdcr *>(c->XdcrRec); }
    // MPB dialogs use template 425 and DIO dialogs 435; the same number keys the driver's script,
    // so the two must match.
    UINT templ(int kind) const { return kind == kMpb ? 425 : 435; }
    // Runs the dialog with the script; its result.
    INT_PTR run(int kind, _genchan *c, const std::function<void(CDialog &)> &script) {
        CDlgDigBWIChannels dlg(kind, templ(kind), nullptr, c, nullptr, nullptr);
        // The script is registered before DoModal, which blocks until the script closes the
        // dialog.
        drv.onDialog(templ(kind), script);
        return dlg.DoModal();
    }
    void chooseRate(CDialog &d) {
        // The rate list must have rows before row 0 is picked; the ASSERT only returns from this
        // helper, so the script carries on.
        const auto rows = drv.items(item(d, IDC_SAMPLERATE)->m_hWnd);
        ASSERT_FALSE(rows.empty());
        pick(d, IDC_SAMPLERATE, 0);
    }
    TBaseModuleEntry mods[1] = {};
};

TEST_F(DigBWIDlg, IDsGoToTheirBitsAndComeBackThere) {
    _genchan *c = bitwise(kDio, "dio1.abwi");
    EXPECT_EQ(run(kDio, c,
                  [&](CDialog &d) {
                      EXPECT_EQ(text(d, IDC_CONNECTOR), "Node1:dio1.abwi");
                      typeIn(d, IDC_BIT1 + 2, "door");
                      typeIn(d, IDC_BIT1 + 6, "brake");
                      drv.click(d, IDOK);
                  }),
              IDOK);
    ASSERT_EQ(c->NumIDs, 2);
    EXPECT_STREQ(c->IDs[0], "door");
    EXPECT_STREQ(c->IDs[1], "brake");
    // Bits holds 1-based bit numbers in the order of the filled edits: edit +2 gives 3, edit +6
    // gives 7, and a 0 ends the list.
    EXPECT_EQ(rec(c)->Bits[0], 3);
    EXPECT_EQ(rec(c)->Bits[1], 7);
    EXPECT_EQ(rec(c)->Bits[2], 0);
    // Reopening shows each ID back in its own bit's edit, so the record round-trips.
    run(kDio, c, [&](CDialog &d) {
        for (int b = 0; b < 12; ++b) {
            const char *want = b == 2 ? "door" : b == 6 ? "brake" : "";
            EXPECT_EQ(text(d, IDC_BIT1 + b), want) << "bit " << b + 1;
        }
        drv.click(d, IDCANCEL);
    });
}

TEST_F(DigBWIDlg, AnIDTakesTwelveCharacters) {
    _genchan *c = bitwise(kMpb, "mpb1.bwi");
    run(kMpb, c, [&](CDialog &d) {
        typeIn(d, IDC_BIT1, "abcdefghijklm");
        // The edit keeps twelve characters: of the thirteen typed, the final "m" is dropped.
        EXPECT_EQ(text(d, IDC_BIT1), "abcdefghijkl");
        typeIn(d, IDC_BIT1 + 9, "wheel_speed1");
        chooseRate(d);
        drv.click(d, IDOK);
    });
    ASSERT_EQ(c->NumIDs, 2);
    EXPECT_STREQ(c->IDs[0], "abcdefghijkl");
    EXPECT_STREQ(c->IDs[1], "wheel_speed1");
    // Edit IDC_BIT1 + 9 is stored as bit 10.
    EXPECT_EQ(rec(c)->Bits[1], 10);
}

TEST_F(DigBWIDlg, IDChecksKeepTheDialogOpen) {
    // Another channel already holds the ID "taken", so the third case collides with it; the void
    // cast only quiets the unused warning.
    _genchan *listed = bridge("taken", "br1.c01", 1000.0f, true);
    (void)listed;
    struct Case {
        const char *name;
        std::vector<std::pair<int, const char *>> ids; // bit (from 0), ID
        std::string message;
    };
    const Case cases[] = {
        {"none", {}, T("TEXT_DLG_NO_OUTPUT_CHANS")},
        {"repeated", {{0, "same"}, {4, "same"}}, T("TEXT_DLG_ID_USED")},
        {"another channel's", {{1, "taken"}}, T("TEXT_DLG_ID_USED")},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        _genchan *c = bitwise(kMpb, "mpb1.bwi");
        drv.boxes.clear();
        const INT_PTR r = run(kMpb, c, [&](CDialog &d) {
            for (const auto &[bit, id] : k.ids) typeIn(d, IDC_BIT1 + bit, id);
            chooseRate(d);
            // The box answer is queued before OK; OK is refused and the dialog stays open, so the
            // Cancel click closes it and the result is IDCANCEL.
            drv.answerBox(IDOK);
            drv.click(d, IDOK);
            drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(r, IDCANCEL);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{k.message});
    }
}

TEST_F(DigBWIDlg, ConnectorSuffixMustBeTheBoardsBitwiseOne) {
    struct Case {
        int kind;
        const char *conn;
        bool accepted;
    };
    // Accepted suffixes are .bwi on the processor board and .abwi, .bbwi and .cbwi on the DIO
    // board; any other suffix is refused.
    const Case cases[] = {
        {kMpb, "mpb1.bwi", true},   {kMpb, "mpb1.bwo", false},  {kMpb, "mpb1.c01", false},
        {kDio, "dio1.bbwi", true},  {kDio, "dio1.cbwi", true},  {kDio, "dio1.apc1", false},
        {kDio, "dio1.dbwi", false}, {kDio, "dio1.abwo", false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.conn);
        _genchan *c = bitwise(k.kind, "");
        drv.boxes.clear();
        const std::string conn = std::string("Node1:") + k.conn;
        const INT_PTR r = run(k.kind, c, [&](CDialog &d) {
            // The connector is added to the combo first so that pickText can select it even when
            // the list lacks it.
            static_cast<CComboBox *>(item(d, IDC_CONNECTOR))->AddString(conn.c_str());
            pickText(d, IDC_CONNECTOR, conn);
            typeIn(d, IDC_BIT1, "in1");
            chooseRate(d);
            if (!k.accepted) drv.answerBox(IDOK);
            drv.click(d, IDOK);
            if (!k.accepted) drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(r, k.accepted ? IDOK : IDCANCEL);
        if (k.accepted) {
            EXPECT_TRUE(drv.boxes.empty()) << boxTexts()[0];
            EXPECT_STREQ(c->ConnID, k.conn);
        } else {
            // The message carries the suffix from the dot on, e.g. ".bwo" for mpb1.bwo, and shows
            // an exclamation icon.
            EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_DLG_BAD_SUFFIX", strchr(k.conn, '.'))});
            EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONEXCLAMATION));
        }
    }
}

TEST_F(DigBWIDlg, MissingBoardOnlyWarns) {
    _genchan *c = bitwise(kMpb, "");
    const std::string conn = "Node1:gone.bwi";
    // The answer is queued before DoModal because the warning box comes up during the OK click.
    drv.answerBox(IDOK);
    EXPECT_EQ(run(kMpb, c,
                  [&](CDialog &d) {
                      static_cast<CComboBox *>(item(d, IDC_CONNECTOR))->AddString(conn.c_str());
                      pickText(d, IDC_CONNECTOR, conn);
                      typeIn(d, IDC_BIT1, "in1");
                      chooseRate(d);
                      drv.click(d, IDOK);
                  }),
              IDOK);
    // The warning names the board, which is the text between the node's colon and the dot, and OK
    // still closes the dialog.
    EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_DLG_HARD_UNDEF", "gone")});
    EXPECT_EQ(drv.boxes[0].caption, ChnString(kTextWarnCaption));
}

TEST_F(DigBWIDlg, NewChannelStartsOnTheFirstFreeBank) {
    _genchan *c = bitwise(kDio, "");
    // Registered before the entry runs, because the entry opens dialog 435 itself; a new channel
    // defaults to the first bank's connector.
    drv.onDialog(435, [&](CDialog &d) {
        EXPECT_EQ(text(d, IDC_CONNECTOR), "Node1:dio1.abwi");
        typeIn(d, IDC_BIT1 + 11, "last");
        chooseRate(d);
        drv.click(d, IDOK);
    });
    EXPECT_EQ(XDMS_DIOBWIConfig(c, 1, nullptr, nullptr), 1);
    EXPECT_STREQ(c->ConnID, "dio1.abwi");
    // Edit IDC_BIT1 + 11 is stored as bit 12.
    EXPECT_EQ(rec(c)->Bits[0], 12);
    ASSERT_NE(c->SpecText, nullptr);
    EXPECT_STRNE(c->SpecText, "");
}

TEST_F(DigBWIDlg, ScopeAndSpectrumAreRefusedBeforeAnyNode) {
    struct Case {
        int kind;
        int display;
        std::string message;
    };
    const Case cases[] = {
        {kMpb, 2, T("TEXT_SCOPE_NOTAPPL")},
        {kMpb, 3, T("TEXT_SPECTRUM_NOTAPPL")},
        {kDio, 2, T("TEXT_SCOPE_NOTAPPL")},
        {kDio, 3, T("TEXT_SPECTRUM_NOTAPPL")},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.kind << " " << k.display);
        _genchan *c = bitwise(k.kind, k.kind == kMpb ? "mpb1.bwi" : "dio1.abwi");
        drv.boxes.clear();
        drv.answerBox(IDOK);
        const auto entry = k.kind == kMpb ? XDMS_DIGBWIDisplay : XDMS_DIOBWIDisplay;
        // Display kinds 2 and 3 are refused even with a null node: the entry returns 0 and shows
        // one information box.
        EXPECT_EQ(entry(c, nullptr, 0, k.display, 100000.0f, 0), 0);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{k.message});
        EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));
    }
}

} // namespace
