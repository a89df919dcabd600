// The group edit of bridge and low-level channels: the options dialogs, the template
// channel, the one-setting dialogs and the questions while the edit is applied.
#include <gtest/gtest.h>

#include "dlg_fixture.h"

// Entry points that first open the options dialog (462) and then the dialog for the chosen option.
QEM_CAPI int32_t XDMS_BRIDGEGrpEdit(_ptrList *channels);
QEM_CAPI int32_t XDMS_LOLEVGrpEdit(_ptrList *channels);

namespace {

using dlgtest::DlgTest;

class GrpEdit : public DlgTest {
protected:
    void TearDown() override {
        PtrListDest(&sel);
        DlgTest::TearDown();
    }
    // Frees the previous list first, so each call replaces the selection and TearDown frees only
    // the last one.
    _ptrList *select(std::vector<_genchan *> cs) {
        PtrListDest(&sel);
        for (_genchan *c : cs) PtrListAdd(&sel, c);
        return sel;
    }
    // A calibrated bridge: 1000 units per volt, so a full scale beyond +-10000 leaves
    // the signal range.
    _genchan *calibrated(const char *id, const char *conn) {
        _genchan *c = bridge(id, conn);
        snprintf(c->CalDate, sizeof c->CalDate, "2026-12-01");
        // The calibration fields are set through the generic record view of the bridge record.
        auto *x = static_cast<_genxdcr *>(c->XdcrRec);
        x->CalSlope = 1000.0f;
        x->CalIntercept = 0.0f;
        return c;
    }
    _ptrList *sel = nullptr;
};

// Byte copies of a channel and its bridge record; same() compares raw bytes, so any change to a
// field, including a pointer, counts as a difference.
struct Snapshot {
    _genchan chan;
    _bridgexdcr rec;
    explicit Snapshot(_genchan *c) : chan(*c), rec(*static_cast<_bridgexdcr *>(c->XdcrRec)) {}
    bool same(_genchan *c) const {
        return memcmp(&chan, c, sizeof chan) == 0 && memcmp(&rec, c->XdcrRec, sizeof rec) == 0;
    }
};

TEST_F(GrpEdit, OptionsDialogTicksThePresetAndGivesCursorAndCaptureBack) {
    ::SetCapture(mainWnd.m_hWnd);
    // kGrpPrerun ticks 16405 on open; clicking 16406 turns the result into kGrpDataType.
    int option = kGrpPrerun;
    {
        CDlgGrpXdcrEditEx dlg(&mainWnd, &option);
        drv.onDialog(462, [&](CDialog &d) {
            EXPECT_EQ(caption(d), "Group Transducer Edit");
            EXPECT_EQ(drv.check(item(d, 16405)->m_hWnd), BST_CHECKED);
            drv.click(item(d, 16406)->m_hWnd);
            drv.click(d, IDOK);
        });
        EXPECT_EQ(dlg.DoModal(), IDOK);
    }
    EXPECT_EQ(option, kGrpDataType);
    // The capture held before the dialog is held again after it closes.
    EXPECT_EQ(::GetCapture(), mainWnd.m_hWnd);
    ::ReleaseCapture();
    {
        CDlgGrpXdcrEdit dlg(&mainWnd, &option);
        drv.onDialog(428, [&](CDialog &d) {
            // Template 428 has no 16406 control, so the data type option cannot be chosen there.
            EXPECT_EQ(item(d, 16406), nullptr);
            drv.click(d, IDOK); // nothing ticked: the option stays
        });
        EXPECT_EQ(dlg.DoModal(), IDOK);
    }
    EXPECT_EQ(option, kGrpDataType);
    // With no capture held beforehand, none is held after the dialog.
    EXPECT_EQ(::GetCapture(), nullptr);
}

// The low-level options dialog opens at the caller's option and gives it back on a bare
// OK; an option it does not know ticks nothing and stays as it was.
TEST_F(GrpEdit, LowLevelOptionsOpenAtTheOptionAndKeepItOnOK) {
    static const int kButtons[] = {16402, 16403, 16404, 16405, 16406};
    static const struct {
        int option;
        int ticked;
    } kCases[] = {
        {kGrpRate, 16402}, {kGrpMeasurement, 16403}, {kGrpFullScale, 16404}, {kGrpPrerun, 16405},
        {kGrpDataType, 16406}, {99, 0}, {0, 0},
    };
    for (const auto &k : kCases) {
        SCOPED_TRACE(k.option);
        int option = k.option;
        drv.onDialog(462, [&](CDialog &d) {
            EXPECT_EQ(caption(d), "Group Transducer Edit");
            for (int id : kButtons)
                EXPECT_EQ(drv.check(item(d, id)->m_hWnd), id == k.ticked ? BST_CHECKED : BST_UNCHECKED) << id;
            drv.click(d, IDOK);
        });
        EXPECT_EQ(CDlgLoLevGrpEditOptions(&mainWnd, &option).DoModal(), IDOK);
        EXPECT_EQ(option, k.option);
    }
}

TEST_F(GrpEdit, LowLevelOptionsReturnTheChoiceAndGiveTheCaptureBack) {
    ::SetCapture(mainWnd.m_hWnd);
    int option = kGrpRate;
    {
        CDlgLoLevGrpEditOptions dlg(&mainWnd, &option);
        drv.onDialog(462, [&](CDialog &d) {
            // 16403 returns kGrpMeasurement.
            drv.click(item(d, 16403)->m_hWnd);
            drv.click(d, IDOK);
        });
        EXPECT_EQ(dlg.DoModal(), IDOK);
    }
    EXPECT_EQ(option, kGrpMeasurement);
    EXPECT_EQ(::GetCapture(), mainWnd.m_hWnd);
    ::ReleaseCapture();
    {
        CDlgLoLevGrpEditOptions dlg(&mainWnd, &option);
        drv.onDialog(462, [&](CDialog &d) {
            drv.click(item(d, 16406)->m_hWnd);
            drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    }
    // The 16406 click before the cancel is dropped too.
    EXPECT_EQ(option, kGrpMeasurement); // a cancel chooses nothing
    EXPECT_EQ(::GetCapture(), nullptr);
}

// The low-level entry asks at "Sample Rate and Digital Filter"; a cancel edits nothing,
// and the data type choice opens 464 at "32 Bit Float" for a type it does not offer.
TEST_F(GrpEdit, LowLevelEntryAsksForTheOptionFirst) {
    _genchan *a = lolev("a", "lo1.c01"), *b = lolev("b", "lo1.c02");
    // A data type code that the list does not offer, to see what the 464 dialog shows for it.
    a->ChanDataType = 12345;
    b->ChanDataType = 12345;
    drv.onDialog(462, [&](CDialog &d) {
        EXPECT_EQ(drv.check(item(d, 16402)->m_hWnd), BST_CHECKED);
        drv.click(d, IDCANCEL);
    });
    // A cancel in the options dialog makes the entry return 0 without opening a second dialog.
    EXPECT_EQ(XDMS_LOLEVGrpEdit(select({a, b})), 0);
    EXPECT_EQ(a->ChanDataType, 12345);
    drv.onDialog(462, [&](CDialog &d) {
        drv.click(item(d, 16406)->m_hWnd);
        drv.click(d, IDOK);
    });
    drv.onDialog(464, [&](CDialog &d) {
        EXPECT_EQ(text(d, IDC_DATATYPE), "32 Bit Float");
        pick(d, IDC_DATATYPE, 1);
        drv.click(d, IDOK);
    });
    EXPECT_EQ(XDMS_LOLEVGrpEdit(select({a, b})), 1);
    // Row 1 of the list is stored as 784 in both channels.
    EXPECT_EQ(a->ChanDataType, 784);
    EXPECT_EQ(b->ChanDataType, 784);
}

TEST_F(GrpEdit, VaryingRatesShowNoRateAndMustBeChosen) {
    // Rates of 100, 100 and 200: with no common rate the rate list starts with no row selected.
    _genchan *a = bridge("a", "br1.c01", 100.0f), *b = bridge("b", "br1.c02", 100.0f), *c = bridge("c", "br1.c03", 200.0f);
    const Snapshot sa(a), sb(b), sc(c);
    drv.onDialog(478, [&](CDialog &d) {
        EXPECT_EQ(drv.selection(item(d, IDC_SAMPLERATE)->m_hWnd), std::vector<int>{});
        // The filter is the same in all three, so it is shown.
        EXPECT_EQ(text(d, IDC_FILTER), "Butterworth 8P");
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
        // OK without a rate shows the empty-rate box and leaves the dialog open for the cancel.
        EXPECT_EQ(boxTexts(), std::vector<std::string>{T("TEXT_DLG_RATE_EMPTY")});
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(BridgeXdcrGrpEdit(select({a, b, c}), kGrpRate), 0);
    // The refused OK and the cancel leave every byte of all three records as it was.
    EXPECT_TRUE(sa.same(a) && sb.same(b) && sc.same(c));
}

TEST_F(GrpEdit, RateEditWritesRateAndFilterToAll) {
    // Board br1 with free connectors 1 and 2.
    bridgeBoard("br1", {1, 2});
    _genchan *a = bridge("a", "br1.c01", 100.0f), *b = bridge("b", "br1.c02", 200.0f);
    drv.onDialog(478, [&](CDialog &d) {
        pickText(d, IDC_SAMPLERATE, "1000");
        pickText(d, IDC_BREAKFREQ, "100");
        drv.click(d, IDOK);
    });
    EXPECT_EQ(BridgeXdcrGrpEdit(select({a, b}), kGrpRate), 1);
    for (_genchan *c : {a, b}) {
        EXPECT_EQ(c->SampleRate, 1000.0f);
        EXPECT_EQ(static_cast<_bridgexdcr *>(c->XdcrRec)->BreakFreq, 100.0f);
    }
}

TEST_F(GrpEdit, FullScaleWithVaryingUnitsKeepsEachChannelsUnits) {
    _genchan *a = bridge("a", "br1.c01"), *b = bridge("b", "br1.c02");
    snprintf(b->Units, sizeof b->Units, "lbf");
    b->FSMax = 10.0f;
    drv.onDialog(408, [&](CDialog &d) {
        // The two channels have different units (microstrain and lbf), so both unit labels say so;
        // the shared minimum -2500 is shown, while the differing maxima (2500 and 10) show as "0".
        EXPECT_EQ(text(d, IDC_FSMINUNITS), "(Units vary!)");
        EXPECT_EQ(text(d, IDC_FSMAXUNITS), "(Units vary!)");
        EXPECT_EQ(text(d, IDC_FSMIN), "-2500");
        EXPECT_EQ(text(d, IDC_FSMAX), "0");
        typeIn(d, IDC_FSMAX, "3000");
        drv.click(d, IDOK);
    });
    EXPECT_EQ(BridgeXdcrGrpEdit(select({a, b}), kGrpFullScale), 1);
    EXPECT_EQ(a->FSMax, 3000.0f);
    EXPECT_EQ(b->FSMax, 3000.0f);
    EXPECT_STREQ(a->Units, "microstrain");
    EXPECT_STREQ(b->Units, "lbf");
}

TEST_F(GrpEdit, MeasurementEditWritesTheTypedUnits) {
    _genchan *a = bridge("a", "br1.c01"), *b = bridge("b", "br1.c02");
    snprintf(b->Units, sizeof b->Units, "lbf");
    drv.onDialog(407, [&](CDialog &d) {
        // The units differ, so the field starts empty; the measurement type is shared and shown.
        EXPECT_EQ(text(d, IDC_UNITS), "");
        EXPECT_EQ(text(d, IDC_MEASTYPE), "Strain");
        typeIn(d, IDC_UNITS, "ue");
        drv.click(d, IDOK);
    });
    EXPECT_EQ(BridgeXdcrGrpEdit(select({a, b}), kGrpMeasurement), 1);
    EXPECT_STREQ(a->Units, "ue");
    EXPECT_STREQ(b->Units, "ue");
}

TEST_F(GrpEdit, CancelInEveryDialogLeavesEveryRecordAsItWas) {
    for (int option : {kGrpRate, kGrpFullScale, kGrpPrerun, kGrpMeasurement, kGrpDataType}) {
        SCOPED_TRACE(option);
        _genchan *a = bridge("a", "br1.c01", 100.0f), *b = calibrated("b", "br1.c02");
        snprintf(b->Units, sizeof b->Units, "lbf");
        const Snapshot sa(a), sb(b);
        // Rate uses 478, data type 464, and the rest 405 plus the option (full scale gives 408);
        // measurement is given 407 on the next line.
        const UINT tmpl = option == kGrpRate ? 478 : option == kGrpDataType ? 464 : 405 + static_cast<UINT>(option);
        drv.onDialog(option == kGrpMeasurement ? 407 : tmpl, [&](CDialog &d) { drv.click(d, IDCANCEL); });
        EXPECT_EQ(BridgeXdcrGrpEdit(select({a, b}), option), 0);
        EXPECT_TRUE(sa.same(a));
        EXPECT_TRUE(sb.same(b));
    }
}

TEST_F(GrpEdit, FullScaleQuestionsDecideChannelByChannel) {
    struct Case {
        const char *name;
        std::vector<int> answers;
        std::vector<float> maxima; // of a, b, c afterwards
        std::vector<std::string> questions;
    };
    // Every box is a yes/no question; the expected texts are built from the same message keys with
    // each channel's ID.
    const std::string qa = F("TEXT_DLG_GRP_FS_CONFLICT", "a"), qb = F("TEXT_DLG_GRP_FS_CONFLICT", "b"),
                      qc = F("TEXT_DLG_GRP_FS_CONFLICT", "c"), abort = T("TEXT_DLG_GRP_FS_ABORT"),
                      inform = T("TEXT_DLG_GRP_FS_INFORM"), prerunC = F("TEXT_DLG_GRP_PRERUN", "c");
    const Case cases[] = {
        {"declined, go on", {IDNO, IDNO, IDYES, IDNO, IDYES}, {2500, 20000, 2500}, {qa, abort, qb, inform, prerunC}},
        {"declined, stop", {IDNO, IDYES}, {2500, 2500, 2500}, {qa, abort}},
        {"accepted, no more warnings", {IDYES, IDNO, IDYES}, {20000, 20000, 2500}, {qa, inform, prerunC}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        _genchan *a = calibrated("a", "br1.c01"), *b = calibrated("b", "br1.c02"), *c = calibrated("c", "br1.c03");
        // c's prerun value fits its old limits only: the new ones are refused for it.
        auto *xc = static_cast<_genxdcr *>(c->XdcrRec);
        // A prerun zero of -30000 lies inside c's old minimum of -30000 but outside the new -2500,
        // so c is asked about its prerun and keeps 2500 in every case.
        xc->PrerunZeroMode = 2;
        xc->PrerunZeroValue = -30000.0f;
        c->FSMin = -30000.0f;
        drv.boxes.clear();
        drv.onDialog(408, [&](CDialog &d) {
            typeIn(d, IDC_FSMIN, "-2500");
            // At 1000 units per volt, 20000 means 20 V, beyond the +-10000 that each calibrated
            // bridge allows, so every channel conflicts.
            typeIn(d, IDC_FSMAX, "20000");
            for (int answer : k.answers) drv.answerBox(answer);
            drv.click(d, IDOK);
        });
        EXPECT_EQ(BridgeXdcrGrpEdit(select({a, b, c}), kGrpFullScale), 1);
        EXPECT_EQ(a->FSMax, k.maxima[0]);
        EXPECT_EQ(b->FSMax, k.maxima[1]);
        EXPECT_EQ(c->FSMax, k.maxima[2]);
        EXPECT_EQ(boxTexts(), k.questions);
        for (const auto &box : drv.boxes) EXPECT_EQ(box.type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    }
}

TEST_F(GrpEdit, LowLevelFullScaleIsHeldToTheExcitation) {
    _genchan *a = lolev("a", "lo1.c01"), *b = lolev("b", "lo1.c02");
    for (_genchan *c : {a, b}) {
        snprintf(c->CalDate, sizeof c->CalDate, "2026-12-01");
        auto *r = static_cast<_lolevxdcr *>(c->XdcrRec);
        r->Gen.CalSlope = 1000.0f;
        r->Excitation = 5.0f;
    }
    // a's 10 V excitation carries 4 V; b's 5 V carries 2.5 V only.
    static_cast<_lolevxdcr *>(a->XdcrRec)->Excitation = 10.0f;
    // -2000 to 4000 at 1000 per volt needs 4 V: a's 10 V excitation allows it; b's 5 V does not.
    drv.onDialog(408, [&](CDialog &d) {
        typeIn(d, IDC_FSMIN, "-2000");
        typeIn(d, IDC_FSMAX, "4000");
        // The first box, whose text contains "<b>", is answered OK; the second, the excitation
        // question naming 5 V and b, is answered no, so b keeps its maximum of 100.
        drv.answerBox(IDOK);
        drv.answerBox(IDNO);
        drv.click(d, IDOK);
    });
    EXPECT_EQ(LoLevXdcrGrpEdit(select({a, b}), kGrpFullScale), 1);
    EXPECT_EQ(a->FSMax, 4000.0f);
    EXPECT_EQ(b->FSMax, 100.0f);
    ASSERT_EQ(drv.boxes.size(), 2u);
    EXPECT_NE(drv.boxes[0].text.find("<b>"), std::string::npos) << drv.boxes[0].text;
    EXPECT_EQ(drv.boxes[1].text, F("TEXT_DLG_GRP_EXCIT", 5.0, "b"));
}

TEST_F(GrpEdit, EntryAsksForTheOptionFirst) {
    _genchan *a = bridge("a", "br1.c01");
    drv.onDialog(462, [&](CDialog &d) {
        EXPECT_EQ(drv.check(item(d, 16402)->m_hWnd), BST_CHECKED);
        drv.click(item(d, 16406)->m_hWnd);
        drv.click(d, IDOK);
    });
    drv.onDialog(464, [&](CDialog &d) {
        // The data type list opens at the bridge's initial type, "16 Bit Integer"; row 2 is stored
        // as 776.
        EXPECT_EQ(text(d, IDC_DATATYPE), "16 Bit Integer");
        pick(d, IDC_DATATYPE, 2);
        drv.click(d, IDOK);
    });
    EXPECT_EQ(XDMS_BRIDGEGrpEdit(select({a})), 1);
    EXPECT_EQ(a->ChanDataType, 776);
}

} // namespace

namespace {

TEST_F(GrpEdit, RateEditReportsOnlyTheFirstInconsistentChannel) {
    // x is alone on its board; a and b share a bank of four connectors at different
    // excitation modes, so each of them is inconsistent with the other.
    bridgeBoard("br1", {1, 2});
    bridgeBoard("br2", {1});
    _genchan *x = bridge("x", "br2.c01", 100.0f, true);
    _genchan *a = bridge("a", "br1.c01", 100.0f, true);
    _genchan *b = bridge("b", "br1.c02", 200.0f, true);
    // a keeps 10 V while b gets 5 V, giving two different excitation modes on one bank.
    static_cast<_bridgexdcr *>(b->XdcrRec)->Excitation = 5.0f;
    drv.onDialog(478, [&](CDialog &d) {
        pickText(d, IDC_SAMPLERATE, "1000");
        pickText(d, IDC_BREAKFREQ, "100");
        // Two OK answers are queued, yet only one box appears: the report names a and b together,
        // once.
        drv.answerBox(IDOK);
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
    });
    EXPECT_EQ(BridgeXdcrGrpEdit(select({x, a, b}), kGrpRate), 1);
    // The edit itself reached every channel before the check.
    for (_genchan *c : {x, a, b}) EXPECT_EQ(c->SampleRate, 1000.0f) << c->IDs[0];
    // x on br2 shares no bank with anyone, so it is not in the report.
    EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_EXCIT_INCONSISTENT_BANK", 1, 4, 1, "a", 2, "b")});
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].caption, T("TEXT_CAP_QEMWARN"));
}

} // namespace

namespace {

TEST_F(GrpEdit, RateEditTellsWhenAChannelsBoardIsNotInTheHardwareList) {
    // x's board is in the list; y's board is not, so its closing check cannot compare
    // anything and must say why instead of failing without a word.
    bridgeBoard("br1", {1, 2});
    _genchan *x = bridge("x", "br1.c01", 100.0f, true);
    // br9 is not in the board table; only br1 was added.
    _genchan *y = bridge("y", "br9.c01", 100.0f, true);
    drv.onDialog(478, [&](CDialog &d) {
        pickText(d, IDC_SAMPLERATE, "1000");
        pickText(d, IDC_BREAKFREQ, "100");
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
    });
    EXPECT_EQ(BridgeXdcrGrpEdit(select({x, y}), kGrpRate), 1);
    // y still gets the new rate, since the board check only runs after the edit is written.
    EXPECT_EQ(y->SampleRate, 1000.0f);
    // The closing check reports the missing board by name instead of comparing y.
    EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_DLG_HARD_UNDEF", "br9")});
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].caption, T("TEXT_CAP_QEMWARN"));
}

} // namespace
