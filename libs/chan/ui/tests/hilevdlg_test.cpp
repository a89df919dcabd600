// The high-level channel dialogs: connector suffixes, the voltage divider and the signal
// limits it sets, the setup entry's defaults and the group edit's own options.
#include <gtest/gtest.h>

#include "dlg_fixture.h"

// Declared here for the setup-entry tests, which call it with mode 1 and no order node or
// connector and expect 1 back once the list page and page one have been answered.
QEM_CAPI int32_t XDMS_HILEVConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn);

namespace {

using dlgtest::DlgTest;

// The voltage divider check box, found on page two (dialog 451) and in the group divider dialog
// (465).
constexpr int IDC_DIVIDER = 16501;

// Gives each test one board "hl1" of "Node1" whose free connectors are 1, 2, 3 and 16, and a
// single channel type, XDMS_HILEV, in the module table.
class HiLevDlg : public DlgTest {
protected:
    void SetUp() override {
        DlgTest::SetUp();
        if (HasFatalFailure()) return;
        // With these free connectors the setup-entry tests see page one offer the lowest,
        // "Node1:hl1.c01".
        bridgeBoard("hl1", {1, 2, 3, 16}, "Node1", "MS_HILEV");
        snprintf(mods[0].name, sizeof mods[0].name, "High Level Transducer");
        snprintf(mods[0].prefix, sizeof mods[0].prefix, "XDMS_HILEV");
        // The table is a fixture member, so it stays valid for the whole test that reads it
        // through g.
        g->ChanMods = mods;
        g->NumChanMods = 1;
    }
    static _hilevxdcr *rec(_genchan *c) { return static_cast<_hilevxdcr *>(c->XdcrRec); }
    // Builds the expected conflict text for a range in volts. With the divider on, the last
    // argument is empty; with it off, the "without divider" text is added. For example,
    // limitsText(-10.0, 10.0, false) is the direct input's 10 V message.
    static std::string limitsText(double lo, double hi, bool divider) {
        return F("TEXT_EXCEEDS_SIG_COND", lo, hi, "volts", divider ? "" : T("TEXT_WITHOUT_VDIV_MODE").c_str());
    }
    // Each list is also kept in sels, so TearDown frees it even when an assertion ends the test
    // early.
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
    TBaseModuleEntry mods[1] = {};
    std::vector<_ptrList *> sels;
};

// ".c01" and ".c16" sit inside 1 to 16 and use two digits. ".c17" is past 16 and ".c1" has one
// digit, so both draw the bad-suffix message. Each case starts from a channel on c02.
TEST_F(HiLevDlg, PageOneTakesConnectors1To16WrittenWithTwoDigits) {
    struct Case {
        const char *suffix;
        bool accepted;
    };
    for (const Case &k : {Case{".c01", true}, Case{".c16", true}, Case{".c17", false}, Case{".c1", false}}) {
        SCOPED_TRACE(k.suffix);
        _genchan *c = hilev("h1", "hl1.c02");
        const std::string conn = std::string("Node1:hl1") + k.suffix;
        // Clearing the boxes leaves only this case's messages for the checks after DoModal.
        drv.boxes.clear();
        int page2 = 0;
        CDlgHiLevPage1 page(450, nullptr, c, c->XdcrRec, &page2, kSetAll, nullptr, nullptr);
        drv.onDialog(450, [&](CDialog &d) {
            EXPECT_EQ(text(d, IDC_CONNECTOR), "Node1:hl1.c02");
            // The combo does not list the tested connector, so it is added before being picked.
            static_cast<CComboBox *>(item(d, IDC_CONNECTOR))->AddString(conn.c_str());
            pickText(d, IDC_CONNECTOR, conn);
            // For a refused suffix, OK raises a box, which is answered with OK. The page stays
            // open, so Cancel then ends it and DoModal returns IDCANCEL.
            if (!k.accepted) {
                drv.answerBox(IDOK);
                drv.click(d, IDOK);
                drv.click(d, IDCANCEL);
                return;
            }
            drv.click(d, IDOK);
        });
        EXPECT_EQ(page.DoModal(), k.accepted ? IDOK : IDCANCEL);
        if (k.accepted) {
            // The streamed text is built only when the check fails, so the first box is indexed
            // only when one exists.
            EXPECT_TRUE(drv.boxes.empty()) << boxTexts()[0];
            // The stored connector drops the node prefix that the combo shows.
            EXPECT_EQ(std::string(c->ConnID), std::string("hl1") + k.suffix);
        } else {
            EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_DLG_BAD_SUFFIX", k.suffix)});
        }
    }
}

// Each case sets the box's final state through a click. The cases run as follows: 15000 mV ticked
// is 15 V against 20 V and passes; 15000 unticked is against 10 V and conflicts; 25000 ticked
// conflicts with 20 V; 9000 unticked passes.
TEST_F(HiLevDlg, DividerBoxSetsTheLimitsOfTheFullScaleCheck) {
    // 1000 mV per volt: 15000 mV is 15 V, inside the divider's 20 V and outside the
    // direct input's 10 V.
    struct Case {
        float fsMax;
        bool tick;
        std::string conflict; // "" none
    };
    const Case cases[] = {
        {15000.0f, true, ""},
        {15000.0f, false, limitsText(-10.0, 10.0, false)},
        {25000.0f, true, limitsText(-20.0, 20.0, true)},
        {9000.0f, false, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.fsMax << (k.tick ? " ticked" : " not ticked"));
        _genchan *c = hilev("h1", "hl1.c01");
        // A calibration date marks the channel calibrated, as in the group conflict test below.
        snprintf(c->CalDate, sizeof c->CalDate, "2026-12-01");
        rec(c)->XdcrMode = k.tick ? 0 : 1; // the box is changed on the page
        drv.boxes.clear();
        // The page is held by pointer so the handler can call ReadFullScale on it while it is
        // modal.
        auto page = std::make_unique<CDlgHiLevPage2>(451, nullptr, c, c->XdcrRec, nullptr, nullptr, kSetAll);
        int read = -1;
        drv.onDialog(451, [&](CDialog &d) {
            // The box opens showing the starting flag, the opposite of the case's final state.
            EXPECT_EQ(drv.check(item(d, IDC_DIVIDER)->m_hWnd), k.tick ? BST_UNCHECKED : BST_CHECKED);
            drv.click(item(d, IDC_DIVIDER)->m_hWnd);
            // Full scale is typed in whole millivolts; 15000.0f becomes "15000".
            typeIn(d, IDC_FSMAX, std::to_string(static_cast<int>(k.fsMax)).c_str());
            typeIn(d, IDC_FSMIN, "-1000");
            // An answer is queued only when a question is expected; the No refuses the adjustment.
            if (!k.conflict.empty()) drv.answerBox(IDNO);
            // ReadFullScale is called directly, then the dialog is cancelled, so only that
            // method's effects on the channel are checked.
            read = page->ReadFullScale();
            d.EndDialog(IDCANCEL);
        });
        page->DoModal();
        EXPECT_EQ(read, 1);
        EXPECT_EQ(rec(c)->XdcrMode, k.tick ? 1 : 0);
        // The typed 15000 or 25000 stays in FSMax even when a conflict was answered with No.
        EXPECT_EQ(c->FSMax, k.fsMax) << "a refused adjustment keeps the limits";
        if (k.conflict.empty()) {
            EXPECT_TRUE(drv.boxes.empty()) << boxTexts()[0];
        } else {
            ASSERT_EQ(drv.boxes.size(), 1u);
            // The box holds more than the limits text, so only a substring is matched.
            EXPECT_NE(drv.boxes[0].text.find(k.conflict), std::string::npos) << drv.boxes[0].text;
        }
    }
}

// Row 1 gives a 10000 mV range without the divider, and row 2 gives 20000 mV with it. FSMin comes
// out as the negative of FSMax in both cases.
TEST_F(HiLevDlg, DefaultRowsSetRangeAndDivider) {
    struct Case {
        int row;
        int divider;
        float fsMax;
    };
    for (const Case &k : {Case{1, 0, 10000.0f}, Case{2, 1, 20000.0f}}) {
        SCOPED_TRACE(k.row);
        // The empty ID and connector make the setup entry start from scratch, so page one picks
        // the free connector itself.
        _genchan *c = hilev("unused", "");
        setID(c, "");
        c->ConnID[0] = '\0';
        drv.onDialog(429, [&](CDialog &d) {
            EXPECT_EQ(drv.items(item(d, IDC_LISTSELECT)->m_hWnd),
                      (std::vector<std::string>{"Blank [No defaults]", "Voltage Input [10000 mv range]",
                                                "Voltage Input [20000 mv range]"}));
            drv.clickLine(item(d, IDC_LISTSELECT)->m_hWnd, k.row);
            drv.click(d, IDOK);
        });
        drv.onDialog(450, [&](CDialog &d) {
            // The default row has filled page one, so OK is usable at once.
            EXPECT_TRUE(enabled(d, IDOK));
            EXPECT_EQ(text(d, IDC_CONNECTOR), "Node1:hl1.c01");
            drv.click(d, IDOK);
        });
        EXPECT_EQ(XDMS_HILEVConfig(c, 1, nullptr, nullptr), 1);
        EXPECT_EQ(rec(c)->XdcrMode, k.divider);
        EXPECT_EQ(c->FSMax, k.fsMax);
        EXPECT_EQ(c->FSMin, -k.fsMax);
    }
}

// The list's OK with no row clicked takes "Blank", which leaves page one's OK disabled until an ID
// is typed. The calibration of 0 at 0 and a span of 1000 per 1 gives 1000 mV per volt. With the
// divider ticked, 20000 mV is 20 V, inside its limit, so no box appears.
TEST_F(HiLevDlg, BlankChannelPassesPageTwoWithTheDivider) {
    _genchan *c = hilev("unused", "");
    setID(c, "");
    c->ConnID[0] = '\0';
    // A zero rate makes the page need a rate picked from its list.
    c->SampleRate = 0.0f;
    drv.onDialog(429, [&](CDialog &d) { drv.click(d, IDOK); });
    drv.onDialog(450, [&](CDialog &d) {
        EXPECT_FALSE(enabled(d, IDOK));
        EXPECT_EQ(drv.items(item(d, IDC_DATATYPE)->m_hWnd),
                  (std::vector<std::string>{"32 Bit Float", "16 Bit Integer", "8 Bit Integer"}));
        typeIn(d, IDC_CHANID, "h7");
        pickText(d, IDC_SAMPLERATE, "1000");
        pickText(d, IDC_DATATYPE, "16 Bit Integer");
        drv.click(d, IDC_PAGE2);
    });
    drv.onDialog(451, [&](CDialog &d) {
        EXPECT_EQ(caption(d), "High Level Channel <h7> [2 of 2]");
        drv.click(item(d, IDC_DIVIDER)->m_hWnd);
        pickText(d, IDC_CALMODE1, "Defined Value");
        typeIn(d, IDC_CALENG1, "0");
        typeIn(d, IDC_CALSIG1, "0");
        pickText(d, IDC_CALMODE2, "Defined Span");
        typeIn(d, IDC_CALENG2, "1000");
        typeIn(d, IDC_CALSIG2, "1");
        typeIn(d, IDC_FSMAX, "20000");
        typeIn(d, IDC_FSMIN, "-20000");
        drv.click(d, IDOK);
    });
    EXPECT_EQ(XDMS_HILEVConfig(c, 1, nullptr, nullptr), 1);
    EXPECT_STREQ(c->IDs[0], "h7");
    EXPECT_STREQ(c->ConnID, "hl1.c01");
    // 784 is what the page stores for the "16 Bit Integer" picked above.
    EXPECT_EQ(c->ChanDataType, 784);
    EXPECT_EQ(rec(c)->XdcrMode, 1);
    EXPECT_EQ(c->FSMax, 20000.0f);
    ASSERT_NE(c->SpecText, nullptr);
    // The divider shows in the spec text as a "[VoltDivider]" tag.
    EXPECT_NE(std::string(c->SpecText).find("[VoltDivider]"), std::string::npos) << c->SpecText;
    EXPECT_TRUE(drv.boxes.empty()) << boxTexts()[0];
}

TEST_F(HiLevDlg, OptionsDialogStoresTheTickedOption) {
    struct Case {
        int button;
        int option;
    };
    // Pairs each option button of dialog 463 with the value it stores; for example, button 16407
    // stores 9.
    const Case cases[] = {{16402, 2}, {16403, 7}, {16404, 3}, {16405, 4}, {16406, 8}, {16407, 9}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.button);
        int option = kGrpRate;
        pickGroupOption(463, k.button);
        EXPECT_EQ(CDlgHiLevGrpOptions(&mainWnd, &option).DoModal(), IDOK);
        EXPECT_EQ(option, k.option);
    }
    // In the reverse direction, a stored 9 opens the dialog with button 16407 ticked, and Cancel
    // leaves the dialog with IDCANCEL.
    int option = 9;
    drv.onDialog(463, [&](CDialog &d) {
        EXPECT_EQ(drv.check(item(d, 16407)->m_hWnd), BST_CHECKED);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(CDlgHiLevGrpOptions(&mainWnd, &option).DoModal(), IDCANCEL);
}

// The box shows ticked only when every selected channel has the flag (1/1). Mixed or all-off flags
// show it unticked, and the state at OK is written to both channels.
TEST_F(HiLevDlg, GroupDividerShowsASharedFlagAndWritesTheChoice) {
    struct Case {
        int first, second;
        bool shownTicked;
        bool tick; // the box as OK finds it
    };
    const Case cases[] = {
        {0, 1, false, false},
        {1, 0, false, true},
        {1, 1, true, false},
        {0, 0, false, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.first << "/" << k.second);
        _genchan *a = hilev("a", "hl1.c01");
        _genchan *b = hilev("b", "hl1.c02");
        rec(a)->XdcrMode = k.first;
        rec(b)->XdcrMode = k.second;
        answerGroupCheck(465, IDC_DIVIDER, k.shownTicked, k.tick);
        // Option 9 is the divider edit, the value button 16407 stores in the options dialog.
        EXPECT_EQ(HiLevXdcrGrpEdit(selection({a, b}), 9), 1);
        EXPECT_EQ(rec(a)->XdcrMode, k.tick ? 1 : 0);
        EXPECT_EQ(rec(b)->XdcrMode, k.tick ? 1 : 0);
        ASSERT_NE(a->SpecText, nullptr);
        EXPECT_EQ(std::string(a->SpecText).find("[VoltDivider]") != std::string::npos, k.tick) << a->SpecText;
    }
}

TEST_F(HiLevDlg, GroupDividerAsksAboutCalibratedChannelsItPushesOutOfRange) {
    // Three calibrated channels at 15 V full scale lose the divider: each conflicts.
    struct Case {
        const char *name;
        std::vector<int> answers; // the questions' buttons in order
        std::vector<int> modes;   // the channels' divider flags after the edit
        size_t questions;
    };
    const std::string conflictA = F("TEXT_DLG_GRP_FS_CONFLICT", "a");
    // With no answer forced, a Yes is followed by an "inform me" question and a No by an abort
    // question. So "yes to all" asks three conflicts plus two follow-ups (5), while "revert and
    // abort" stops after the first pair (2).
    const Case cases[] = {
        // Yes keeps the edit; "inform me" yes keeps asking for the next channels.
        {"yes to all", {IDYES, IDYES, IDYES, IDYES, IDYES}, {0, 0, 0}, 5},
        // Yes, then no more questions: the rest change silently.
        {"no more questions", {IDYES, IDNO}, {0, 0, 0}, 2},
        // No reverts the channel; not aborting goes on with the next.
        {"revert one", {IDNO, IDNO, IDYES, IDYES, IDYES}, {1, 0, 0}, 5},
        // No, then abort: the rest keep their flag.
        {"revert and abort", {IDNO, IDYES}, {1, 1, 1}, 2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<_genchan *> cs = {hilev("a", "hl1.c01"), hilev("b", "hl1.c02"), hilev("c", "hl1.c03")};
        for (_genchan *c : cs) {
            rec(c)->XdcrMode = 1;
            c->FSMax = 15000.0f;
            c->FSMin = -15000.0f;
            snprintf(c->CalDate, sizeof c->CalDate, "2026-12-01");
        }
        drv.boxes.clear();
        drv.onDialog(465, [&](CDialog &d) {
            // Every channel starts with the flag, so the click unticks the box; all answers are
            // queued before OK.
            drv.click(item(d, IDC_DIVIDER)->m_hWnd);
            for (int a : k.answers) drv.answerBox(a);
            drv.click(d, IDOK);
        });
        EXPECT_EQ(HiLevXdcrGrpEdit(selection({cs[0], cs[1], cs[2]}), 9), 1);
        for (size_t i = 0; i < cs.size(); ++i) EXPECT_EQ(rec(cs[i])->XdcrMode, k.modes[i]) << i;
        EXPECT_EQ(drv.boxes.size(), k.questions) << testing::PrintToString(boxTexts());
        ASSERT_FALSE(drv.boxes.empty());
        EXPECT_EQ(drv.boxes[0].text, conflictA);
        for (_genchan *c : cs) EXPECT_EQ(c->FSMax, 15000.0f) << "the edit never touches the full scale";
    }
}

// 784 and 32 differ, so the combo falls back to "32 Bit Float". Option 8 edits the data type, and
// "8 Bit Integer" is written to both channels as 776.
TEST_F(HiLevDlg, GroupDataTypeShowsFloatWhenTypesDiffer) {
    _genchan *a = hilev("a", "hl1.c01");
    _genchan *b = hilev("b", "hl1.c02");
    a->ChanDataType = 784;
    b->ChanDataType = 32;
    drv.onDialog(464, [&](CDialog &d) {
        EXPECT_EQ(text(d, IDC_DATATYPE), "32 Bit Float");
        pickText(d, IDC_DATATYPE, "8 Bit Integer");
        drv.click(d, IDOK);
    });
    EXPECT_EQ(HiLevXdcrGrpEdit(selection({a, b}), 8), 1);
    EXPECT_EQ(a->ChanDataType, 776);
    EXPECT_EQ(b->ChanDataType, 776);
}

// Option 2 edits the rate only. The rates 1000 and 100 differ, so the field opens empty, and each
// channel's divider flag is left as it was.
TEST_F(HiLevDlg, GroupRateTakesTheRateOnly) {
    _genchan *a = hilev("a", "hl1.c01", 1000.0f, true);
    _genchan *b = hilev("b", "hl1.c02", 100.0f, true);
    rec(a)->XdcrMode = 1;
    drv.onDialog(406, [&](CDialog &d) {
        EXPECT_EQ(text(d, IDC_SAMPLERATE), "") << "rates differ";
        pickText(d, IDC_SAMPLERATE, "100");
        drv.click(d, IDOK);
    });
    EXPECT_EQ(HiLevXdcrGrpEdit(selection({a, b}), 2), 1);
    EXPECT_EQ(a->SampleRate, 100.0f);
    EXPECT_EQ(b->SampleRate, 100.0f);
    EXPECT_EQ(rec(a)->XdcrMode, 1) << "the record after the generic block is left alone";
    EXPECT_EQ(rec(b)->XdcrMode, 0);
}

} // namespace
