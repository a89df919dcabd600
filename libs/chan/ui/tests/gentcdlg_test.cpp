// The thermocouple channel dialogs: connector suffixes of both boards, the isolated
// board's kind, the standard board's type list, page 2's limits and the fill option.
#include <gtest/gtest.h>

#include "dlg_fixture.h"
#include "qem_hardmods.h"

// Configuration entry of the standard thermocouple type; StandardDefaultsSetTypeAndUnits calls it
// with mode 1 and no order node or connector.
QEM_CAPI int32_t XDMS_STDTCConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn);

namespace {

using dlgtest::DlgTest;

// Type codes as the fixture's thermo() reads them: 110 builds an isolated channel, 113 a standard
// one.
constexpr int kIso = 110, kStd = 113;
constexpr int IDC_FILLS = 16512;
constexpr int IDC_TCLIMITS = 16520;
constexpr int IDC_TCTYPE = 16521;

// Adds an isolated and a standard thermocouple board to Node1, a one-entry channel module table,
// and helpers that drive page 1 and build selection lists that TearDown frees.
class GenTCDlg : public DlgTest {
protected:
    void SetUp() override {
        DlgTest::SetUp();
        if (HasFatalFailure()) return;
        // An isolated board of type K and a standard board.
        _genhard *iso = bridgeBoard("itc1", {1, 2, 3, 8}, "Node1", "MS_ISOTC");
        // The board's kind: after OK, a channel placed on itc1 takes this value
        // (IsolatedChannelTakesTheKindOfItsBoard expects 3).
        isoMod.TCType = 3;
        // isoMod is a fixture member, so this pointer stays valid for the whole test.
        iso->ModRec = &isoMod;
        bridgeBoard("stc1", {1, 2, 17}, "Node1", "MS_STDTC");
        snprintf(mods[0].name, sizeof mods[0].name, "Thermocouple Transducer");
        snprintf(mods[0].prefix, sizeof mods[0].prefix, "XDMS_STDTC");
        // A single module entry, for the standard thermocouple prefix.
        g->ChanMods = mods;
        g->NumChanMods = 1;
    }
    static _gentcxdcr *rec(_genchan *c) { return static_cast<_gentcxdcr *>(c->XdcrRec); }
    // Page 1 of the type with a connector added to its list and chosen; the result of OK.
    INT_PTR acceptWith(int type, _genchan *c, const std::string &conn, bool refused) {
        // Out parameter of the page; nothing here checks it.
        int page2 = 0;
        // Page 1 template: 468 for the isolated type, 484 for the standard one.
        const UINT id = type == kIso ? 468 : 484;
        CDlgGenTCPage1 page(type, id, nullptr, c, c->XdcrRec, &page2, kSetAll, nullptr, nullptr);
        drv.onDialog(id, [&](CDialog &d) {
            if (!conn.empty()) {
                // The connector is added as a row first, so a connector the list does not offer
                // can still be picked.
                static_cast<CComboBox *>(item(d, IDC_CONNECTOR))->AddString(conn.c_str());
                pickText(d, IDC_CONNECTOR, conn);
            }
            // A refused OK shows one box, which the queued OK answers; the page then stays open,
            // so the cancel closes it and DoModal returns IDCANCEL.
            if (refused) drv.answerBox(IDOK);
            drv.click(d, IDOK);
            if (refused) drv.click(d, IDCANCEL);
        });
        return page.DoModal();
    }
    // Each list is kept in sels, so TearDown can free it after the channels it points to are
    // checked.
    _ptrList *selection(std::initializer_list<_genchan *> chans) {
        _ptrList *sel = nullptr;
        for (_genchan *c : chans) PtrListAdd(&sel, c);
        sels.push_back(sel);
        return sel;
    }
    void TearDown() override {
        for (_ptrList *&s : sels) PtrListDest(&s);
        DlgTest::TearDown();
    }
    _tcmod isoMod{};
    TBaseModuleEntry mods[1] = {};
    std::vector<_ptrList *> sels;
};

TEST_F(GenTCDlg, ConnectorSuffixesOfBothBoards) {
    struct Case {
        int type;
        const char *conn;
        bool accepted;
    };
    // Isolated connectors are accepted as t01 to t08 only; "t1" and a wrong letter are refused
    // too. Standard connectors accept a01 and b16 but refuse b17 and c01.
    const Case cases[] = {
        {kIso, "itc1.t01", true}, {kIso, "itc1.t08", true},  {kIso, "itc1.t09", false}, {kIso, "itc1.t1", false},
        {kIso, "itc1.c01", false}, {kStd, "stc1.a01", true}, {kStd, "stc1.b16", true},  {kStd, "stc1.b17", false},
        {kStd, "stc1.c01", false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.conn);
        // Each case gets a new channel that starts on a connector other than the one under test,
        // so an accepted case shows a real change.
        _genchan *c = thermo(k.type, "t1", k.type == kIso ? "itc1.t02" : "stc1.a02");
        drv.boxes.clear();
        // The row carries a "Node1:" prefix, yet ConnID keeps only the board and connector part.
        EXPECT_EQ(acceptWith(k.type, c, std::string("Node1:") + k.conn, !k.accepted), k.accepted ? IDOK : IDCANCEL);
        if (k.accepted) {
            EXPECT_TRUE(drv.boxes.empty()) << boxTexts()[0];
            EXPECT_STREQ(c->ConnID, k.conn);
        } else {
            // The box quotes the suffix from the dot on, e.g. ".t09" for "itc1.t09".
            EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_DLG_BAD_SUFFIX", strchr(k.conn, '.'))});
        }
    }
}

TEST_F(GenTCDlg, IsolatedChannelTakesTheKindOfItsBoard) {
    struct Case {
        const char *conn;
        int tcType;       // after OK
        std::string box;  // "" none
    };
    const Case cases[] = {
        {"Node1:itc1.t03", 3, ""},
        // A board missing from the setup only warns; the channel keeps its kind.
        {"Node1:gone.t01", 2, F("TEXT_DLG_HARD_UNDEF", "gone")},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.conn);
        _genchan *c = thermo(kIso, "t1", "itc1.t02");
        // Set to 2 so the board's 3 is visible; when the board is missing the channel keeps this
        // 2.
        rec(c)->TCType = 2;
        drv.boxes.clear();
        // The missing board's warning is answered by an OK queued before the page opens.
        if (!k.box.empty()) drv.answerBox(IDOK);
        EXPECT_EQ(acceptWith(kIso, c, k.conn, false), IDOK);
        EXPECT_EQ(rec(c)->TCType, k.tcType);
        if (k.box.empty()) {
            EXPECT_TRUE(drv.boxes.empty()) << boxTexts()[0];
        } else {
            EXPECT_EQ(boxTexts(), std::vector<std::string>{k.box});
        }
    }
}

TEST_F(GenTCDlg, StandardTypeListNamesFourTypesWithTheirLimits) {
    _genchan *c = thermo(kStd, "t1", "stc1.a02");
    // With TCType 2 the list opens on Type J. Together with the picks below this gives codes 1 to
    // 4 for T, J, K and E in list order.
    rec(c)->TCType = 2;
    int page2 = 0;
    CDlgGenTCPage1 page(kStd, 484, nullptr, c, c->XdcrRec, &page2, kSetAll, nullptr, nullptr);
    drv.onDialog(484, [&](CDialog &d) {
        EXPECT_EQ(drv.items(item(d, IDC_TCTYPE)->m_hWnd),
                  (std::vector<std::string>{"Type T [-200 to 400 C]", "Type J [-200 to 1200 C]",
                                            "Type K [-200 to 1372 C]", "Type E [-200 to 1000 C]"}));
        EXPECT_EQ(text(d, IDC_TCTYPE), "Type J [-200 to 1200 C]");
        EXPECT_EQ(drv.items(item(d, IDC_DATATYPE)->m_hWnd), std::vector<std::string>{"32 Bit Float"});
        pickText(d, IDC_TCTYPE, "Type E [-200 to 1000 C]");
        // Clicking the fill box leaves the option stored as 1 after OK.
        drv.click(item(d, IDC_FILLS)->m_hWnd);
        drv.click(d, IDOK);
    });
    EXPECT_EQ(page.DoModal(), IDOK);
    // Type E is the fourth row, stored as 4.
    EXPECT_EQ(rec(c)->TCType, 4);
    EXPECT_EQ(rec(c)->DoInvalidFills, 1);
    EXPECT_TRUE(drv.boxes.empty()) << boxTexts()[0];
}

TEST_F(GenTCDlg, PageTwoNamesTheBoardAndTheTypesLimits) {
    struct Case {
        int type;
        int tcType;
        const char *caption;
        const char *limits;
    };
    // The limits text follows TCType (3 is K, 1 is T); the caption names the isolated board only
    // for type 110.
    const Case cases[] = {
        {kIso, 3, "Isolated Thermocouple Channel <t1> [2 of 2]",
         "Thermocouple --> Type K : Full Scale Limits = -200 to 1372 C"},
        {kStd, 1, "Thermocouple Channel <t1> [2 of 2]", "Thermocouple --> Type T : Full Scale Limits = -200 to 400 C"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.caption);
        _genchan *c = thermo(k.type, "t1", k.type == kIso ? "itc1.t01" : "stc1.a01");
        rec(c)->TCType = k.tcType;
        // back must still be 0 after OK; page2 is passed in as 1.
        int back = 0, page2 = 1;
        CDlgGenTCPage2 page(k.type, 469, nullptr, c, c->XdcrRec, &back, &page2, kSetAll);
        drv.onDialog(469, [&](CDialog &d) {
            EXPECT_EQ(caption(d), k.caption);
            EXPECT_EQ(text(d, IDC_TCLIMITS), k.limits);
            typeIn(d, IDC_FSMAX, "300");
            drv.click(d, IDOK);
        });
        EXPECT_EQ(page.DoModal(), IDOK);
        EXPECT_EQ(c->FSMax, 300.0f);
        EXPECT_EQ(back, 0);
    }
}

TEST_F(GenTCDlg, OptionsDialogStoresTheFillOption) {
    struct Case {
        int button;
        int option;
    };
    // Each button stores its own option code; button 16409 gives 11, the code that the group fill
    // edit below is called with.
    for (const Case &k : {Case{16402, 2}, Case{16403, 7}, Case{16404, 3}, Case{16405, 4}, Case{16409, 11}}) {
        SCOPED_TRACE(k.button);
        int option = kGrpRate;
        // The dialog opens with 16402 ticked, the rate option, since option starts at kGrpRate.
        pickGroupOption(467, k.button);
        EXPECT_EQ(CDlgGenTCGrpOptions(&mainWnd, &option).DoModal(), IDOK);
        EXPECT_EQ(option, k.option);
    }
}

TEST_F(GenTCDlg, GroupFillOptionWritesTheFlagAndKeepsEachRate) {
    struct Case {
        int first, second;
        bool shownTicked;
        bool tick;
    };
    // Mixed flags (1/0, 0/1) show the box unticked and both set show it ticked; either way the
    // final tick decides the flag of both channels.
    const Case cases[] = {
        {1, 0, false, true},
        {0, 1, false, false},
        {1, 1, true, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.first << "/" << k.second);
        _genchan *a = thermo(kIso, "a", "itc1.t01", 10.0f);
        _genchan *b = thermo(kIso, "b", "itc1.t02", 100.0f);
        rec(a)->DoInvalidFills = k.first;
        rec(b)->DoInvalidFills = k.second;
        answerGroupCheck(479, IDC_FILLS, k.shownTicked, k.tick);
        EXPECT_EQ(GenTCXdcrGrpEdit(selection({a, b}), 11), 1);
        EXPECT_EQ(rec(a)->DoInvalidFills, k.tick ? 1 : 0);
        EXPECT_EQ(rec(b)->DoInvalidFills, k.tick ? 1 : 0);
        // Different rates (10 and 100) prove the fill edit leaves each channel's rate alone.
        EXPECT_EQ(a->SampleRate, 10.0f);
        EXPECT_EQ(b->SampleRate, 100.0f);
    }
}

TEST_F(GenTCDlg, StandardDefaultsSetTypeAndUnits) {
    struct Case {
        int row;
        int tcType;
        const char *units;
    };
    for (const Case &k : {Case{3, 3, "C"}, Case{5, 1, "F"}, Case{8, 4, "F"}}) {
        SCOPED_TRACE(k.row);
        // An empty connector makes page 1 offer stc1's first free connector, shown as
        // "Node1:stc1.a01".
        _genchan *c = thermo(kStd, "", "");
        c->ConnID[0] = '\0';
        drv.onDialog(429, [&](CDialog &d) {
            // The defaults list has nine rows; rows 3, 5 and 8 give type 3 in C, type 1 in F and
            // type 4 in F.
            EXPECT_EQ(drv.items(item(d, IDC_LISTSELECT)->m_hWnd).size(), 9u);
            drv.clickLine(item(d, IDC_LISTSELECT)->m_hWnd, k.row);
            drv.click(d, IDOK);
        });
        drv.onDialog(484, [&](CDialog &d) {
            EXPECT_EQ(text(d, IDC_CONNECTOR), "Node1:stc1.a01");
            drv.click(d, IDOK);
        });
        EXPECT_EQ(XDMS_STDTCConfig(c, 1, nullptr, nullptr), 1);
        EXPECT_EQ(rec(c)->TCType, k.tcType);
        EXPECT_STREQ(c->Units, k.units);
    }
}

} // namespace
