// The multi-point calibration wizard: its fit, its pages and their checks, the readings
// through the type's reader, and what it leaves in the channel.
#include <gtest/gtest.h>

#include <cmath>

#include "caltools.h"
#include "dlg_fixture.h"

namespace {

using dlgtest::DlgTest;

// Tests the least-squares fit MPCalcFit and the multi-point wizard run by MPExtCalRun, which takes
// the channel, a reader callback and pointers for offset and slope. The callback reaches each
// test's Reader through g_reader, which the fixture sets in SetUp and clears in TearDown, and it
// records every engineering value asked for and the channel units seen at that call. Wizard tests
// register a script for template 489 that walks its three steps: the point count, the engineering
// values, then the readings and the fit. In the "scattered" case the x mean is 2.5 and the y mean
// 3.5, with Sxy 4, Sxx 5 and Syy 5, giving slope 0.8, offset 1.5 and r² 16/25 = 0.64. When all x
// are equal the slope is 0 and the offset is the mean of y, for example 115.2/3 = 38.4.
TEST(MPCalFitTest, LeastSquaresLine) {
    struct Case {
        const char *name;
        std::vector<double> x, y;
        double slope, offset, r2;
    };
    const Case cases[] = {
        {"exact line", {0, 1, 2}, {0, 10, 20}, 10, 0, 1},
        {"all signals zero", {0, 0, 0}, {3, 6, 12}, 0, 7, 0},
        {"scattered", {1, 2, 3, 4}, {2, 3, 5, 4}, 0.8, 1.5, 0.64},
        {"falling", {-1, 0, 1}, {30, 20, 10}, -10, 20, 1},
        // Equal signals: the raw ratio comes out a hair below zero.
        {"never negative", {2, 2, 2}, {23.8, 54.4, 37.0}, 0, 38.4, 0},
        {"constant values", {1, 2, 3}, {5, 5, 5}, 0, 5, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const MPCalFit fit = MPCalcFit(k.x, k.y);
        EXPECT_NEAR(fit.slope, k.slope, 1e-12);
        EXPECT_NEAR(fit.offset, k.offset, 1e-12);
        EXPECT_NEAR(fit.rSquared, k.r2, 1e-12);
        EXPECT_GE(fit.rSquared, 0.0);
    }
}

// The type's reader as the wizard sees it: what it was asked, in which units, and a
// millivolt-level answer whose fourth decimal matters.
struct Reader {
    // Each engineering value asked for, in call order, including declined calls.
    std::vector<float> asked;
    // c->Units as it stood during each call.
    std::vector<std::string> units;
    // -1 matches no call index, so by default nothing is declined.
    int declineAt = -1; // the call (from 0) that the user declines
    // signal() multiplies by this gain, so 300 lbf gives 0.03702 and the fitted slope should come
    // out near 1/kGain.
    static constexpr double kGain = 0.0001234;
    static float signal(float eng) { return static_cast<float>(eng * kGain); }
};
// Set and cleared by the fixture. RecordingReader dereferences it unchecked, so the reader must
// only run inside a MultiPoint test.
Reader *g_reader = nullptr;

int RecordingReader(TSharedGlobal *shared, _genchan *c, float eng, float *out, int quiet) {
    EXPECT_EQ(quiet, 0);
    EXPECT_EQ(shared, c->Shared);
    // The index is taken before the push, so declineAt 1 declines the second call. A declined call
    // leaves *out untouched and returns 0.
    const int call = static_cast<int>(g_reader->asked.size());
    g_reader->asked.push_back(eng);
    g_reader->units.emplace_back(c->Units);
    if (call == g_reader->declineAt) return 0;
    *out = Reader::signal(eng);
    return 1;
}

class MultiPoint : public DlgTest {
protected:
    void SetUp() override {
        DlgTest::SetUp();
        if (HasFatalFailure()) return;
        g_reader = &reader;
        c = bridge("load1", "br1.c01");
        // Blanks around the units: the wizard trims its copy, the channel keeps its own.
        snprintf(c->Units, sizeof c->Units, " lbf");
        // Values this small appear as "-0.000" and "0.000" in the wizard's three decimals.
        c->FSMin = -0.0004f;
        c->FSMax = 0.0004f;
    }
    void TearDown() override {
        g_reader = nullptr;
        DlgTest::TearDown();
    }
    // dynamic_cast to a reference throws std::bad_cast if the dialog is not the wizard.
    static CDlgMultiPointCal &wizard(CDialog &d) { return dynamic_cast<CDlgMultiPointCal &>(d); }
    static bool alert(CDialog &d, int id) { return dynamic_cast<CColorStatic &>(*d.GetDlgItem(id)).GetAlert(); }
    // row(i) is the edit field of row i and label(i) its caption. On page 1, row(4) holds the
    // point count.
    static int row(int i) { return 17007 + i; }
    static int label(int i) { return 17023 + i; }
    // Page 1 with the count, then page 2 with the values.
    void toPage3(CDialog &d, const char *count, const std::vector<const char *> &values) {
        typeIn(d, row(4), count);
        drv.click(d, 17000);
        for (size_t i = 0; i < values.size(); ++i) typeIn(d, row(static_cast<int>(i)), values[i]);
        drv.click(d, 17000);
    }
    // offset and slope start at -7 so any value the wizard writes can be told apart from the
    // start.
    int run() { return MPExtCalRun(c, RecordingReader, &offset, &slope); }

    Reader reader;
    _genchan *c = nullptr;
    float offset = -7.0f, slope = -7.0f;
};

TEST_F(MultiPoint, PointCountIsAWholeNumberFrom3To16) {
    const std::string range = "\n\nNumber of cal-points must be between 3 and 16.";
    struct Case {
        const char *count;
        std::string info; // "" when Next is open
    };
    // The cases are typed in turn into the same field. "2.5" gets the range message rather than
    // the invalid-value one, and " 16 " is accepted despite its blanks.
    const Case cases[] = {
        {"2", range},
        {"17", range},
        {"2.5", range},
        {"", "Please enter valid value for:\nNumber of cal-points"},
        {"x", "Please enter valid value for:\nNumber of cal-points"},
        {"3", ""},
        {" 16 ", ""},
    };
    drv.onDialog(489, [&](CDialog &d) {
        EXPECT_EQ(caption(d), "Qem - Multi-point Calibration");
        // The first four rows show the channel and cannot be typed into.
        const char *shown[] = {"load1", " lbf", "-0.000", "0.000", ""};
        const char *names[] = {"Channel Name:  ", "Engineering Units:  ", "FS Min:  ", "FS Max:  ",
                               "Number of cal-points:  "};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(text(d, row(i)), shown[i]);
            EXPECT_EQ(text(d, label(i)), names[i]);
            // Rows 0 to 3 are read-only and only row 4, the count, takes typing.
            EXPECT_EQ((item(d, row(i))->GetStyle() & ES_READONLY) != 0, i < 4) << i;
        }
        EXPECT_FALSE(item(d, row(5))->IsWindowVisible());
        EXPECT_FALSE(enabled(d, 17001));
        EXPECT_EQ(text(d, 17003), "Enter the number of points to use in the multi-point calibration:\n");
        EXPECT_EQ(text(d, 17004), "Step 2:\nEnter the engineering values to use in the calibration.");
        // The empty count field is flagged as soon as the wizard opens.
        EXPECT_TRUE(alert(d, 17006));
        for (const Case &k : cases) {
            SCOPED_TRACE(k.count);
            typeIn(d, row(4), k.count);
            EXPECT_EQ(text(d, 17006), k.info);
            EXPECT_EQ(enabled(d, 17000), k.info.empty());
            EXPECT_EQ(alert(d, label(4)), !k.info.empty());
            EXPECT_FALSE(alert(d, label(2)));
        }
        drv.click(d, 17002);
    });
    // Cancelling on page 1 makes the run return 0.
    EXPECT_EQ(run(), 0);
}

TEST_F(MultiPoint, EngineeringValuesNameEveryMissingPoint) {
    drv.onDialog(489, [&](CDialog &d) {
        typeIn(d, row(4), "3");
        drv.click(d, 17000);
        EXPECT_EQ(wizard(d).GetStep(), 2);
        EXPECT_TRUE(enabled(d, 17001));
        // Page 2 labels use the trimmed units "lbf".
        EXPECT_EQ(text(d, label(0)), "Eng Val (lbf) 1:  ");
        EXPECT_FALSE(item(d, row(3))->IsWindowVisible());
        typeIn(d, row(0), "100");
        // Every missing point is named in order. The plural wording is used for two or more and
        // the singular for one, as the next check shows.
        EXPECT_EQ(text(d, 17006), "Please enter valid engineering-values for:\nEng Val (lbf) 2, Eng Val (lbf) 3");
        EXPECT_EQ(text(d, 17004), "Enter the external engineering-values to be measured in calibration:");
        EXPECT_FALSE(enabled(d, 17000));
        EXPECT_FALSE(alert(d, label(0)));
        EXPECT_TRUE(alert(d, label(1)));
        EXPECT_TRUE(alert(d, label(2)));
        typeIn(d, row(1), "200");
        EXPECT_EQ(text(d, 17006), "Please enter valid engineering-value for:\nEng Val (lbf) 3");
        typeIn(d, row(2), "300");
        EXPECT_EQ(text(d, 17006), "");
        EXPECT_TRUE(enabled(d, 17000));
        // Back keeps what was entered on both pages.
        drv.click(d, 17001);
        EXPECT_EQ(text(d, row(4)), "3");
        drv.click(d, 17000);
        // Values come back with three decimals after Back and Next.
        EXPECT_EQ(text(d, row(0)), "100.000");
        EXPECT_EQ(text(d, row(2)), "300.000");
        drv.click(d, 17002);
    });
    EXPECT_EQ(run(), 0);
    // Page 3 was never reached, so no reading was taken.
    EXPECT_TRUE(reader.asked.empty());
}

TEST_F(MultiPoint, DeclinedPointStopsTheReadingsUntilReRun) {
    // The second reading, the one for 100, is declined.
    reader.declineAt = 1;
    drv.onDialog(489, [&](CDialog &d) {
        toPage3(d, "4", {"0", "100", "200", "300"});
        EXPECT_EQ(wizard(d).GetStep(), 3);
        // Point 1 kept, point 2 emptied, 3 and 4 not asked for.
        EXPECT_EQ(reader.asked, (std::vector<float>{0, 100}));
        EXPECT_EQ(text(d, row(0)), "0.000");
        EXPECT_EQ(text(d, row(1)), "");
        EXPECT_EQ(text(d, row(2)), "");
        // Page 3 labels give each engineering value with its units.
        EXPECT_EQ(text(d, label(1)), "100.000 lbf:  ");
        EXPECT_FALSE(alert(d, label(0)));
        EXPECT_TRUE(alert(d, label(1)));
        EXPECT_TRUE(alert(d, label(3)));
        EXPECT_EQ(text(d, 17000), "Re-run Cal");
        EXPECT_TRUE(enabled(d, 17000));
        EXPECT_TRUE(enabled(d, 17001));
        EXPECT_FALSE(item(d, 17006)->IsWindowVisible());
        // The reader spoke in the wizard's units; the channel has its own back.
        EXPECT_EQ(reader.units, (std::vector<std::string>{"lbf", "lbf"}));
        EXPECT_STREQ(c->Units, " lbf");

        // Re-run asks again from the declined point only, appending 100, 200 and 300 to the
        // earlier 0 and 100.
        drv.click(d, 17000);
        EXPECT_EQ(reader.asked, (std::vector<float>{0, 100, 100, 200, 300}));
        // 300 × 0.0001234 = 0.03702, shown as "0.037".
        EXPECT_EQ(text(d, row(3)), "0.037");
        EXPECT_EQ(text(d, 17000), "Finish");
        EXPECT_NE(text(d, 17005).find("R Squared\t\t: 1.00000\n"), std::string::npos) << text(d, 17005);

        // A deleted value is measured again, and only that one.
        typeIn(d, row(2), "");
        EXPECT_EQ(text(d, 17000), "Re-run Cal");
        EXPECT_TRUE(alert(d, label(2)));
        drv.click(d, 17000);
        EXPECT_EQ(reader.asked.size(), 6u);
        EXPECT_EQ(reader.asked.back(), 200.0f);
        EXPECT_STREQ(c->Units, " lbf");
        drv.click(d, 17000);
    });
    // Finish returns 1, writes offset and slope, and gives the channel the trimmed units while
    // leaving its full scale as set.
    EXPECT_EQ(run(), 1);
    // The measurements at full precision: three decimals of them would give another line.
    EXPECT_NEAR(slope, 1.0 / Reader::kGain, 0.01);
    EXPECT_NEAR(offset, 0.0, 1e-3);
    EXPECT_STREQ(c->Units, "lbf");
    EXPECT_EQ(c->FSMin, -0.0004f);
    EXPECT_EQ(c->FSMax, 0.0004f);
}

TEST_F(MultiPoint, TypedSignalsAreTakenFromTheirText) {
    // The first reading is declined, so the reader is asked once and the signals are typed by hand
    // instead.
    reader.declineAt = 0;
    drv.onDialog(489, [&](CDialog &d) {
        toPage3(d, "3", {"0", "10", "20"});
        EXPECT_EQ(reader.asked.size(), 1u);
        typeIn(d, row(0), "0");
        typeIn(d, row(1), "1");
        typeIn(d, row(2), "2");
        EXPECT_EQ(text(d, 17000), "Finish");
        // Signals 0, 1 and 2 against values 0, 10 and 20 give slope 10, offset 0 and r² 1, and the
        // summary must start with exactly this text.
        EXPECT_EQ(text(d, 17005).find("Calculated Slope\t: 10.000\nCalculated Offset\t: 0.000\nR Squared\t\t: 1.00000\n\n"
                                      "To re-acquire"),
                  0u)
            << text(d, 17005);
        // Back and forth keeps the values; Finish asks the reader nothing more.
        drv.click(d, 17001);
        drv.click(d, 17000);
        EXPECT_EQ(text(d, row(1)), "1.000");
        drv.click(d, 17000);
    });
    EXPECT_EQ(run(), 1);
    // Finish took no further reading.
    EXPECT_EQ(reader.asked.size(), 1u);
    EXPECT_FLOAT_EQ(slope, 10.0f);
    EXPECT_FLOAT_EQ(offset, 0.0f);
}

TEST_F(MultiPoint, CancelLeavesTheChannelAsItWas) {
    struct Case {
        const char *name;
        std::function<void(AfxDriver &, CDialog &)> close;
    };
    const Case cases[] = {
        {"Cancel", [](AfxDriver &drv, CDialog &d) { drv.click(d, 17002); }},
        {"Escape", [](AfxDriver &drv, CDialog &d) { drv.key(d.GetDlgItem(17007)->m_hWnd, VK_ESCAPE); }},
        {"close box", [](AfxDriver &drv, CDialog &d) { drv.close(d.m_hWnd); }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        drv.onDialog(489, [&](CDialog &d) {
            toPage3(d, "3", {"0", "10", "20"});
            EXPECT_EQ(text(d, 17000), "Finish");
            k.close(drv, d);
        });
        // Every way of closing on page 3 before Finish returns 0 and leaves units and full scale
        // untouched.
        EXPECT_EQ(run(), 0);
        EXPECT_STREQ(c->Units, " lbf");
        EXPECT_EQ(c->FSMin, -0.0004f);
        EXPECT_EQ(c->FSMax, 0.0004f);
    }
}

} // namespace
