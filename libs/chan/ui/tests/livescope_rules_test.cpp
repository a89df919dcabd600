// The scope's plain rules: the first samples choice, the y labels, the y mapping, the
// strict prerun line and the clipped trace.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "livedlg.h"

namespace {

// ScopeInitSamples returns an index into the sample counts the scope offers (1000, 500, 200, 100,
// 50, 20). It starts at the given index and takes the first count whose frame lasts strictly under
// 5 s at the rate. At rate 20 from index 2, 200 samples take 10 s and 100 take exactly 5 s, so 50
// (index 4, 2.5 s) is chosen. With no count fast enough, or a rate of 0, the last index 5 comes
// back.
TEST(ScopeRules, FirstSamplesChoice) {
    struct Case {
        float rate;
        int start, index;
    } const cases[] = {
        {100, 2, 2},   // 200 samples last 2 s
        {20, 2, 4},    // 50 samples, 2.5 s
        {2, 2, 5},     // none under 5 s: 20 samples
        {1000, 0, 0},  // 1000 samples, 1 s
        {150, 0, 1},   // 1000 would take 6.7 s
        {0, 2, 5},     // no rate
    };
    for (const Case &c : cases) EXPECT_EQ(ScopeInitSamples(c.rate, c.start), c.index) << c.rate;
}

// GrpDvmExp turns the limits and factor into a bound and a decimal count, and ScopeYLabel prints a
// value with that count, always signed and padded to eight characters. Limits -10..10 give a bound
// of 99.9 and four decimals. A value at or past the bound, or a bound under 1, switches to
// exponent form.
TEST(ScopeRules, YLabels) {
    struct Case {
        float lower, upper, value;
        const char *text;
    } const cases[] = {
        {-10, 10, 10, "+10.0000"},           // 99.9: four decimals
        {-10, 10, -99.99f, "-99.9900"},
        {-10, 10, 100, "+1.00e+02"},         // at the threshold: exponent form
        {-0.05f, 0.05f, 0.05f, "+5.00e-02"}, // under 1: exponent form
        {0, 100000, 12345, "  +12345"},
        {0, 1000, 250.5f, " +250.50"},
        {0, 1e9f, 5e8f, "+5.00e+08"},
    };
    for (const Case &c : cases) {
        float bound = 0;
        int decimals = 0;
        // The 9.99 factor is the one the group meter uses, where a 500 full scale gave the bound
        // 4995.
        GrpDvmExp(c.lower, c.upper, 9.99f, &bound, &decimals);
        EXPECT_EQ(ScopeYLabel(decimals, c.value), c.text) << c.lower << ".." << c.upper << " " << c.value;
    }
}

// ScopeYMap gives y = scale × value + offset, placing the range on -16000..16000. For 0..100 that
// is 320 × 0 − 16000 = −16000 and 320 × 100 − 16000 = 16000. Auto scale maps the minimum and
// maximum instead of the limits. An empty, reversed, infinite or NaN range falls back to scale 1.
TEST(ScopeRules, YMapping) {
    struct Case {
        const char *what;
        bool autoScale;
        float minimum, maximum, lower, upper;
        float scale, offset;
    } const cases[] = {
        {"fixed", false, 0, 0, -10, 10, 1600, 0},
        {"fixed offset", false, 0, 0, 0, 100, 320, -16000},
        {"auto", true, 2, 6, -10, 10, 8000, -32000},
        {"auto flat: through the middle", true, 3, 3, -10, 10, 1, -3},
        {"fixed range of nothing: flat", false, 0, 0, 5, 5, 1, -5},
        {"fixed reversed: flat", false, 0, 0, 5, -5, 1, 5},
        {"fixed infinite: flat", false, 0, 0, 0, std::numeric_limits<float>::infinity(), 1, 0},
        {"fixed NaN: flat", false, 0, 0, 0, std::numeric_limits<float>::quiet_NaN(), 1, 0},
    };
    for (const Case &c : cases) {
        float scale = 0, offset = 0;
        ScopeYMap(c.autoScale, c.minimum, c.maximum, c.lower, c.upper, &scale, &offset);
        EXPECT_FLOAT_EQ(scale, c.scale) << c.what;
        EXPECT_FLOAT_EQ(offset, c.offset) << c.what;
    }
}

// The prerun line is drawn only strictly between the limits; either limit itself, or NaN, hides
// it.
TEST(ScopeRules, PrerunLineIsStrictlyInside) {
    EXPECT_TRUE(ScopePrerunVisible(0, -10, 10));
    EXPECT_FALSE(ScopePrerunVisible(10, -10, 10));
    EXPECT_FALSE(ScopePrerunVisible(-10, -10, 10));
    EXPECT_FALSE(ScopePrerunVisible(std::numeric_limits<float>::quiet_NaN(), -10, 10));
}

// Four samples on x 8000, 16000, 24000, 32000; scale 1000 maps a sample s to y = 1000 s.
TEST(ScopeRules, TraceIsClippedAtTheEdges) {
    using Runs = std::vector<std::vector<POINT>>;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *what;
        std::vector<float> samples;
        // A segment that crosses ±16000 is cut at the crossing and starts a new run where it
        // re-enters. For "leaves at the top", 0 → 32000 between x 8000 and 16000 meets 16000 at x
        // 12000. A NaN ends the run, and the lone 2 after it draws nothing.
        Runs runs;
    } const cases[] = {
        {"inside", {0, 1, -1, 2}, {{{8000, 0}, {16000, 1000}, {24000, -1000}, {32000, 2000}}}},
        {"leaves at the top", {0, 32, 0, 0}, {{{8000, 0}, {12000, 16000}}, {{20000, 16000}, {24000, 0}, {32000, 0}}}},
        {"returns from below", {-48, -48, 0, 0}, {{{21333, -16000}, {24000, 0}, {32000, 0}}}},
        {"jumps across", {32, -32, 0, 0}, {{{10000, 16000}, {14000, -16000}}, {{20000, -16000}, {24000, 0}, {32000, 0}}}},
        {"1e30 at the limit", {0, 1e30f, 0, 0},
         {{{8000, 0}, {8128, 16000}}, {{23872, 16000}, {24000, 0}, {32000, 0}}}},
        {"not a number breaks", {0, 1, nan, 2}, {{{8000, 0}, {16000, 1000}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Runs runs = ScopeTrace(c.samples.data(), static_cast<int>(c.samples.size()), 1000.0f, 0.0f);
        ASSERT_EQ(runs.size(), c.runs.size());
        for (size_t r = 0; r < runs.size(); ++r) {
            ASSERT_EQ(runs[r].size(), c.runs[r].size()) << r;
            for (size_t p = 0; p < runs[r].size(); ++p) {
                // x is only checked to within 1 because crossings such as 21333 are interpolated
                // and rounded. y must match exactly, since clipped points lie on the edge.
                EXPECT_NEAR(runs[r][p].x, c.runs[r][p].x, 1) << r << "/" << p;
                EXPECT_EQ(runs[r][p].y, c.runs[r][p].y) << r << "/" << p;
            }
        }
    }
}

} // namespace
