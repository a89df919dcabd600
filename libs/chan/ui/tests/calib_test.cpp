// The calibration dialogs: options, zero adjust value, the slope plot and the summaries.
#include <gtest/gtest.h>

#include "dlg_fixture.h"

namespace {

using dlgtest::DlgTest;

class Calib : public DlgTest {
protected:
    void TearDown() override {
        PtrListDest(&sel);
        DlgTest::TearDown();
    }
    _ptrList *select(std::vector<_genchan *> cs) {
        PtrListDest(&sel);
        for (_genchan *c : cs) PtrListAdd(&sel, c);
        return sel;
    }
    _ptrList *sel = nullptr;
};

// With one channel the caption is TEXT_CALIBRATION filled with the channel's ID and the heading
// shows its calibration date; with five the caption is the group one and the heading counts the
// channels.
TEST_F(Calib, OptionsCaptionAndHeadingFollowTheCount) {
    _genchan *c = bridge("b1", "br1.c01");
    snprintf(c->CalDate, sizeof c->CalDate, "2026-11-30");
    struct Case {
        int count;
        std::string caption, heading;
    };
    const Case cases[] = {
        {1, F("TEXT_CALIBRATION", "b1"), "Calibration Date = 2026-11-30"},
        {5, "Qem Group Calibration", "Channels Selected = 5"},
    };
    for (const Case &k : cases) {
        // Option 1 must show as the checked 15603 button in both cases.
        int option = 1;
        long loops = 1;
        drv.onDialog(400, [&](CDialog &d) {
            EXPECT_EQ(caption(d), k.caption);
            EXPECT_EQ(text(d, 15601), k.heading);
            EXPECT_EQ(drv.check(item(d, 15603)->m_hWnd), BST_CHECKED);
            // Cancel is the only way out here, so option and loops are not checked afterwards.
            drv.click(d, IDCANCEL);
        });
        // The fourth argument 0 turns the shunt loop controls off, as the end of the next test
        // shows.
        CDlgCalOptions(nullptr, k.count, c, 0, &option, &loops).DoModal();
    }
}

// Each case types a count into 15607 and presses OK; a refused count leaves the dialog open behind
// its message box.
TEST_F(Calib, ShuntLoopCountIsHeldTo1To1000) {
    _genchan *c = bridge("b1", "br1.c01");
    struct Case {
        const char *count;
        // An empty message marks an accepted count.
        std::string message; // "" accepted
    };
    const std::string range = "The Shunt Loop Count is limited to the range of 1 to 1000.";
    // 0 and 1001 lie just outside the range and 1 and 1000 are its bounds; an empty field and
    // trailing letters are refused as non-integers.
    const Case cases[] = {{"0", range}, {"1001", range}, {"1", ""}, {"1000", ""}, {"", "Please enter an integer."},
                          {"5abc", "Please enter an integer."}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.count);
        // The preset loop count 7 must appear in the edit, and option 4 must come back unchanged
        // when the count is accepted.
        int option = 4;
        long loops = 7;
        // Clearing the recorded boxes lets boxTexts see only this case's message.
        drv.boxes.clear();
        drv.onDialog(400, [&](CDialog &d) {
            EXPECT_EQ(text(d, 15607), "7");
            EXPECT_TRUE(enabled(d, 15607));
            typeIn(d, 15607, k.count);
            // After the message box is answered, OK has not closed the dialog, so Cancel ends
            // DoModal; that is why a refused case expects IDCANCEL.
            if (!k.message.empty()) {
                drv.answerBox(IDOK);
                drv.click(d, IDOK);
                drv.click(d, IDCANCEL);
            } else {
                drv.click(d, IDOK);
            }
        });
        // A count of 2 and a fourth argument of 1 leave the loop field enabled.
        const INT_PTR r = CDlgCalOptions(nullptr, 2, c, 1, &option, &loops).DoModal();
        EXPECT_EQ(r, k.message.empty() ? IDOK : IDCANCEL);
        if (k.message.empty()) {
            // The accepted text is stored as its integer value, for example "1000" becomes 1000.
            EXPECT_EQ(loops, atol(k.count));
            EXPECT_EQ(option, 4);
        } else {
            EXPECT_EQ(boxTexts(), std::vector<std::string>{k.message});
        }
    }
    // Without the loop the radio is out of reach and a preset loop becomes a check.
    int option = 4;
    long loops = 7;
    drv.onDialog(400, [&](CDialog &d) {
        EXPECT_FALSE(enabled(d, 15606));
        EXPECT_FALSE(enabled(d, 15607));
        EXPECT_EQ(text(d, 15607), "");
        EXPECT_EQ(drv.check(item(d, 15603)->m_hWnd), BST_CHECKED);
        drv.click(d, IDOK);
    });
    EXPECT_EQ(CDlgCalOptions(nullptr, 1, c, 0, &option, &loops).DoModal(), IDOK);
    // Option 4 comes back as 1, the value of the checked 15603 button.
    EXPECT_EQ(option, 1);
}

// The second channel's units differ from the first's, so the units label reads "(Units vary)"
// instead of naming one unit.
TEST_F(Calib, ZeroAdjustValueNamesVaryingUnits) {
    _genchan *a = bridge("a", "br1.c01"), *b = bridge("b", "br1.c02");
    snprintf(b->Units, sizeof b->Units, "lbf");
    // The preset 9 is not shown: the field starts at "0".
    float value = 9.0f;
    drv.onDialog(420, [&](CDialog &d) {
        EXPECT_EQ(caption(d), "Qem Group Calibration");
        EXPECT_EQ(text(d, 16101), "0");
        EXPECT_EQ(text(d, 16102), "(Units vary)");
        // "-1.5x" is refused with the kNotANumber box and the dialog stays open for the corrected
        // entry.
        typeIn(d, 16101, "-1.5x");
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
        typeIn(d, 16101, "-1.5");
        drv.click(d, IDOK);
    });
    // The selection list gives the dialog the two channels whose units it compares.
    EXPECT_EQ(CDlgZeroAdjustValue(nullptr, 2, select({a, b}), &value).DoModal(), IDOK);
    EXPECT_EQ(value, -1.5f);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{kNotANumber});
}

// Each helper builds a checked calibration result and captures what the plot dialog 401 shows
// before closing it.
class SlopePlot : public Calib {
protected:
    // A checked calibration of the channel: slope and intercept against its defined 1000 / 0.
    std::string deviationLine(float fsMin, float fsMax, float slope, float intercept) {
        _genchan *c = bridge("b1", "br1.c01");
        c->FSMin = fsMin;
        c->FSMax = fsMax;
        auto *x = static_cast<_genxdcr *>(c->XdcrRec);
        // The defined slope is 1000 in every case; the checked slope and intercept are compared
        // against it.
        x->CalSlope = 1000.0f;
        CalCheckResult r{c, x, slope, intercept};
        std::string line;
        drv.onDialog(401, [&](CDialog &d) {
            line = text(d, 16208);
            drv.click(d, IDOK);
        });
        // GenXdcrCalChkInfo opens dialog 401 modally, so the handler registered above runs inside
        // this call.
        GenXdcrCalChkInfo(&r, 0);
        return line;
    }
    // Grey pixels of the dotted second line in the plot.
    int greyPixels(float checkedSlope, float checkedIntercept) {
        _genchan *c = bridge("b1", "br1.c01");
        c->FSMin = -1000.0f;
        c->FSMax = 1000.0f;
        auto *x = static_cast<_genxdcr *>(c->XdcrRec);
        x->CalSlope = 1000.0f;
        CalCheckResult r{c, x, checkedSlope, checkedIntercept};
        // -1 is returned if the dialog never opened.
        int grey = -1;
        drv.onDialog(401, [&](CDialog &d) {
            // Pumping lets the plot paint before its pixels are read.
            drv.pump();
            const HWND plot = item(d, 16201)->m_hWnd;
            CRect rc;
            ::GetClientRect(plot, &rc);
            grey = 0;
            for (int y = 0; y < rc.Height(); ++y)
                for (int px = 0; px < rc.Width(); ++px)
                    if ((AfxPixel(plot, px, y) & 0xFFFFFFu) == 0x808080u) ++grey;
            drv.click(d, IDOK);
        });
        GenXdcrCalChkInfo(&r, 0);
        return grey;
    }
};

// With the checked slope equal to the defined 1000, the deviation shown equals the checked
// intercept in both cases.
TEST_F(SlopePlot, DeviationPercentIsFixedBelow1000AndExponentAbove) {
    // Full scale -2500..2500; a checked intercept of 625 deviates by 12.5 % of the span.
    EXPECT_EQ(deviationLine(-2500.0f, 2500.0f, 1000.0f, 625.0f), "Max Deviation = 625 microstrain ( 12.50%)");
    // 2000 %: 100000 over a span of 5000.
    EXPECT_EQ(deviationLine(-2500.0f, 2500.0f, 1000.0f, 100000.0f), "Max Deviation = 100000 microstrain ( 2.00e+03%)");
}

TEST_F(SlopePlot, AxisLabelsTakeTheirDecimalsFromTheRange) {
    _genchan *c = bridge("b1", "br1.c01");
    CalCheckResult r{c, static_cast<_genxdcr *>(c->XdcrRec), 1.0f, 0.0f};
    // One dialog serves every case; SetAxisDigits must run before FormatAxisValue, whose layout it
    // decides.
    CDlgCalSlopePlot dlg(nullptr, &r, 0);
    struct Case {
        float lo, hi;
        const char *low, *high;
    };
    // Labels that fit take eight characters with a sign, for example " -2000.0" and "-0.50000";
    // ranges too large (2e6) or too small (0.01) switch to exponent form.
    const Case cases[] = {
        {-0.5f, 0.5f, "-0.50000", "+0.50000"},
        {-2000.0f, 2000.0f, " -2000.0", " +2000.0"},
        {-20000.0f, 20000.0f, "  -20000", "  +20000"},
        {-2e6f, 2e6f, "-2.00e+06", "+2.00e+06"},
        {-0.01f, 0.01f, "-1.00e-02", "+1.00e-02"},
    };
    for (const Case &k : cases) {
        char text[32];
        dlg.SetAxisDigits(k.lo, k.hi);
        dlg.FormatAxisValue(text, k.lo);
        EXPECT_STREQ(text, k.low);
        dlg.FormatAxisValue(text, k.hi);
        EXPECT_STREQ(text, k.high);
    }
}

TEST_F(SlopePlot, SecondLineOnlyWhereTheCalibrationsOverlap) {
    // A checked slope of 1100 with intercept 50 stays within the defined range, so some grey is
    // drawn.
    EXPECT_GT(greyPixels(1100.0f, 50.0f), 0);
    // Checked signals of 10 V and more lie outside the defined -1..1 V.
    EXPECT_EQ(greyPixels(100.0f, -2000.0f), 0);
    // A zero defined slope reaches no division: frame and numbers only.
    _genchan *c = bridge("b2", "br1.c02");
    CalCheckResult r{c, static_cast<_genxdcr *>(c->XdcrRec), 1000.0f, 0.0f};
    r.Block->CalSlope = 0.0f;
    // The only expectation is that the plot opens and closes with a zero defined slope.
    drv.onDialog(401, [&](CDialog &d) { drv.click(d, IDOK); });
    GenXdcrCalChkInfo(&r, 0);
}

// Results are added b then a, but the rows follow the selection a, b, c; c has no result and gets
// no row.
TEST_F(Calib, ZeroAdjustSummaryListsInSelectionOrder) {
    _genchan *a = bridge("a", "br1.c01"), *b = bridge("b", "br1.c02"), *c = bridge("c", "br1.c03");
    TZeroAdjRecord rb{b, 2.5f}, ra{a, -1.0f};
    _ptrList *results = nullptr;
    PtrListAdd(&results, &rb);
    PtrListAdd(&results, &ra);
    drv.onDialog(422, [&](CDialog &d) {
        EXPECT_EQ(drv.items(item(d, 15004)->m_hWnd), std::vector<std::string>{"Channel ID\tZero Adjustment\tUnits"});
        EXPECT_EQ(drv.items(item(d, 15702)->m_hWnd),
                  (std::vector<std::string>{"a\t-1\tmicrostrain", "b\t2.5\tmicrostrain"}));
        drv.click(d, IDOK);
    });
    CDlgGrpZeroAdjSummary(nullptr, select({a, b, c}), results).DoModal();
    PtrListDest(&results);
}

TEST_F(Calib, CheckSummaryOpensThePlotOfTheChosenRow) {
    _genchan *a = bridge("a", "br1.c01"), *b = bridge("b", "br1.c02");
    // Both channels get the defined slope 1000, so a's intercept 625 shows as 12.50 % and b's 0 as
    // 0.00 %.
    for (_genchan *c : {a, b}) static_cast<_genxdcr *>(c->XdcrRec)->CalSlope = 1000.0f;
    CalCheckResult ra{a, static_cast<_genxdcr *>(a->XdcrRec), 1000.0f, 625.0f};
    CalCheckResult rb{b, static_cast<_genxdcr *>(b->XdcrRec), 1000.0f, 0.0f};
    _ptrList *results = nullptr;
    PtrListAdd(&results, &ra);
    PtrListAdd(&results, &rb);
    drv.onDialog(421, [&](CDialog &d) {
        EXPECT_EQ(drv.items(item(d, 15701)->m_hWnd),
                  (std::vector<std::string>{"a\t 12.50\t625\tmicrostrain", "b\t  0.00\t0\tmicrostrain"}));
        EXPECT_EQ(drv.selection(item(d, 15701)->m_hWnd), std::vector<int>{0});
        // The plot handler is registered before the double click, which opens that plot modally
        // inside the summary's handler.
        drv.onDialog(401, [&](CDialog &plot) {
            EXPECT_EQ(caption(plot), "Qem Calibration Check : <b>");
            EXPECT_EQ(text(plot, 15704), "Manual");
            drv.click(plot, IDOK);
        });
        drv.doubleClickLine(item(d, 15701)->m_hWnd, 1);
        drv.click(d, IDOK);
    });
    CDlgGrpCalCheckSummary(nullptr, results, 1).DoModal();
    PtrListDest(&results);
}

} // namespace
