// The scope's and spectrum's block arithmetic: the block length a window opens with, raw
// samples to values for each type, the scope's range and scale, the clipped trace, the
// axis texts, the spectrum's decades and the half life typed.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "rtblock.h"

namespace {

// At 100, 50 and 10 samples a second the expected length spans exactly two seconds (200/100,
// 100/50, 20/10). At 5 a second even the last entry, 20, spans four seconds and still comes back,
// as it does for a rate of zero. At 1000 a second the entry 1000 would span one second, yet 200 is
// expected, so the result is not simply the longest entry that fits.
TEST(RTDispBlock, SamplesOfTheFirstBlockUnderTwoSeconds) {
    const int scope[] = {1000, 500, 200, 100, 50, 20};
    // For the spectrum, 256 at 200 a second spans 1.28 s, while 512 would span 2.56 s.
    const int spectrum[] = {2048, 1024, 512, 256};
    struct Case {
        const int *entries;
        int count;
        double rate;
        int samples;
    } cases[] = {
        {scope, 6, 100, 200}, {scope, 6, 50, 100}, {scope, 6, 10, 20}, {scope, 6, 5, 20},
        {scope, 6, 1000, 200}, {scope, 6, 0, 20},  {spectrum, 4, 200, 256}, {spectrum, 4, 1000, 512},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(rtdisp::ChooseSamples(c.entries, c.count, c.rate), c.samples);
    }
}

TEST(RTDispBlock, RawSamplesOfEachTypeBecomeValues) {
    struct Case {
        int32_t type;
        std::vector<uint8_t> raw; // two samples
        float first, second;
    } cases[] = {
        {264, {0xFF, 0x02}, 255 * 0.5f + 1, 2 * 0.5f + 1},
        {776, {0xFF, 0x02}, -1 * 0.5f + 1, 2 * 0.5f + 1},
        {272, {0xFF, 0xFF, 0x02, 0x00}, 65535 * 0.5f + 1, 2 * 0.5f + 1},
        {784, {0xFF, 0xFF, 0x02, 0x00}, -1 * 0.5f + 1, 2 * 0.5f + 1},
        {288, {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0}, static_cast<float>(4294967295.0 * 0.5 + 1), 2 * 0.5f + 1},
        {800, {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0}, -1 * 0.5f + 1, 2 * 0.5f + 1},
        {32, {0, 0, 0xC0, 0x3F, 0, 0, 0x20, 0xC1}, 1.5f, -10.0f}, // as read, without scale
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        float out[2] = {99, 99};
        // Two samples are read little-endian, one, two or four bytes wide by type. The
        // expectations show whether all-ones bytes read as the largest unsigned value or as -1.
        // Each integer then passes through value * 0.5 + 1, so 0x02 gives 2 * 0.5 + 1 = 2.
        ASSERT_TRUE(rtdisp::BlockValues(c.type, c.raw.data(), 2, 0.5f, 1.0f, out));
        EXPECT_FLOAT_EQ(out[0], c.first);
        EXPECT_FLOAT_EQ(out[1], c.second);
    }
    float out[1] = {99};
    const uint8_t raw[4] = {};
    // An unknown type makes BlockValues return false.
    EXPECT_FALSE(rtdisp::BlockValues(99, raw, 1, 1, 0, out));
}

TEST(RTDispBlock, RangeAndScale) {
    struct Case {
        const char *name;
        std::vector<float> values;
        bool autoscale;
        double lo, hi;
    } cases[] = {
        {"full scale", {1, 2, 3}, false, -10, 10},
        {"autoscale", {1, -2, 3}, true, -2, 3},
        {"flat block", {4, 4, 4}, true, 4 - 1e-7, 4 + 1e-7},
        {"NaN left out", {NAN, 1, 2}, true, 1, 2},
        {"all NaN", {NAN}, true, -10, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        double lo = 0, hi = 0;
        // Without autoscale the full-scale limits -10 and 10 come back unchanged. With it the
        // block's own minimum and maximum come back, with NaNs skipped. A block of only NaN falls
        // back to the limits, and a flat block of 4 is widened by 1e-7 on either side so the range
        // keeps a height.
        rtdisp::ScopeRange(c.values.data(), c.values.size(), c.autoscale, -10, 10, &lo, &hi);
        EXPECT_NEAR(lo, c.lo, 1e-12);
        EXPECT_NEAR(hi, c.hi, 1e-12);
        double scale = 0, offset = 0;
        rtdisp::ScopeScale(lo, hi, &scale, &offset);
        // ScopeScale is a linear map value * scale + offset that sends hi to +16000 and lo to
        // -16000. For -10..10 that is scale 1600 and offset 0.
        EXPECT_NEAR(hi * scale + offset, 16000, 1e-6);
        EXPECT_NEAR(lo * scale + offset, -16000, 1e-6);
    }
    // A flat block lies on the centre line; a range of no height too.
    double lo = 0, hi = 0, scale = 0, offset = 0;
    const float flat[] = {4, 4};
    rtdisp::ScopeRange(flat, 2, true, -10, 10, &lo, &hi);
    rtdisp::ScopeScale(lo, hi, &scale, &offset);
    EXPECT_NEAR(4 * scale + offset, 0, 1e-3);
    // A range of no height gets scale 1 and offset -4, so its value still maps exactly to 0
    // instead of dividing by a zero height.
    rtdisp::ScopeScale(4, 4, &scale, &offset);
    EXPECT_EQ(scale, 1.0);
    EXPECT_EQ(4 * scale + offset, 0.0);
}

// Turns each trace piece into x, y, x, y... so a whole piece compares with one vector literal.
std::vector<std::vector<long>> flat(const std::vector<std::vector<POINT>> &pieces) {
    std::vector<std::vector<long>> out;
    for (const auto &p : pieces) {
        out.emplace_back();
        for (const POINT &q : p) {
            out.back().push_back(q.x);
            out.back().push_back(q.y);
        }
    }
    return out;
}

// Four samples at x = 8000, 16000, 24000, 32000; scale 1000 puts a value of 16 on the
// top edge.
TEST(RTDispBlock, TheTraceIsCutAtTheFrame) {
    using P = std::vector<std::vector<long>>;
    // A segment that leaves the frame ends its piece at the crossing, and a new piece starts where
    // it comes back. For example, 0 to 32 (y 0 to 32000) over x 8000..16000 meets y 16000 halfway,
    // at 12000, and 32 back to 0 meets it again at 20000.
    struct Case {
        const char *name;
        std::vector<float> values;
        P pieces;
    } cases[] = {
        {"inside", {0, 8, -8, 0}, {{8000, 0, 16000, 8000, 24000, -8000, 32000, 0}}},
        {"leaves at the top and comes back", {0, 32, 0, 0},
         {{8000, 0, 12000, 16000}, {20000, 16000, 24000, 0, 32000, 0}}},
        {"leaves at the bottom", {0, 0, -32, -32}, {{8000, 0, 16000, 0, 20000, -16000}}},
        {"from above to below", {32, -32, 0, 0}, {{10000, 16000, 14000, -16000}, {20000, -16000, 24000, 0, 32000, 0}}},
        {"a NaN breaks it", {0, NAN, 4, 8}, {{8000, 0}, {24000, 4000, 32000, 8000}}},
        {"far outside is limited first", {1e30f, 0, 0, 0}, {{15872, 16000, 16000, 0, 24000, 0, 32000, 0}}},
        {"all outside", {32, 32, -32, -32}, {{18000, 16000, 22000, -16000}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The crossing at 15872 follows from the 1e30 point being held at y 1,000,000: 8000 + 8000
        // * (1,000,000 - 16000) / 1,000,000 = 15872. A NaN ends a piece, so the lone point before
        // it stays a one-point piece. A segment with both ends outside yields just its two
        // crossings.
        EXPECT_EQ(flat(rtdisp::ScopeTrace(c.values.data(), c.values.size(), 1000, 0)), c.pieces);
    }
}

TEST(RTDispBlock, AxisTexts) {
    struct Case {
        float fsMin, fsMax;
        int decimals;
        float value;
        const char *text;
    } cases[] = {
        {-10, 10, 4, 10, "+10.0000"},       {-10, 10, 4, -99.99f, "-99.9900"}, {-10, 10, 4, 150, "+1.50e+02"},
        {0, 500000, 0, 500000, " +500000"}, {0, 2e6f, -1, 2e6f, "+2.00e+06"},  {0, 0.05f, -1, 0.05f, "+5.00e-02"},
        {5, 5, 4, 5, " +5.0000"},           {0, 0, -1, 0, "+0.00e+00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fsMin << ".." << c.fsMax << " " << c.value);
        // The expected decimals are 4 for -10..10 and for the flat 5..5, and 0 for 0..500000. They
        // are -1 (the exponent form) for 0..2e6, 0..0.05 and 0..0.
        EXPECT_EQ(rtdisp::ScopeAxisDecimals(c.fsMin, c.fsMax), c.decimals);
        // Fixed texts come out eight characters wide with an explicit sign, padded on the left.
        // The value 150 would need +150.0000, nine characters, and comes out as +1.50e+02 instead.
        EXPECT_EQ(rtdisp::FormatScopeAxisValue(c.value, c.decimals), c.text);
    }
    struct Exp {
        const char *in, *out;
    } exps[] = {{"+1.23e+005", "+1.23e+05"}, {"-4.00e-012", "-4.00e-12"}, {"+1.23e+05", "+1.23e+05"},
                {"+1.23e+105", "+1.23e+105"}, {"12345", "12345"}};
    // A three-digit exponent with a leading zero loses that zero (e+005 to e+05). Two-digit
    // exponents, e+105 and text without an exponent pass through unchanged.
    for (const Exp &e : exps)
        EXPECT_EQ(rtdisp::ShortenExponent(e.in), e.out) << e.in;
}

TEST(RTDispBlock, LogAxisAndHalfLife) {
    struct Case {
        double smallest, largest;
        int lo, hi;
    } cases[] = {
        {1e-5, 1e3, -3, 3}, {0.5, 0.7, -1, 0}, {2, 2, 0, 1},       {1e-32, 1e-30, -32, -30},
        {0.01, 50, -2, 2},  {1e-32, 1e38, 32, 38}, {NAN, NAN, -65, -64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.smallest << ".." << c.largest);
        int lo = 0, hi = 0;
        // The axis runs in whole decades from floor(log10 smallest) to ceil(log10 largest). It
        // always covers at least one decade (2..2 gives 0..1) and at most six, counted down from
        // the top: 1e-5..1e3 gives -3..3 and 1e-32..1e38 gives 32..38.
        rtdisp::CalcLogAxis(c.smallest, c.largest, &lo, &hi);
        EXPECT_EQ(lo, c.lo);
        EXPECT_EQ(hi, c.hi);
    }
    struct Half {
        const char *text;
        bool ok;
        unsigned long value;
    } halves[] = {{"0", true, 0}, {"100000", true, 100000}, {"250", true, 250}, {"abc", false, 0},
                  {"200000", false, 0}, {"-5", false, 0}, {"", false, 0}, {"5abc", false, 0},
                  {" 25 ", true, 25}};
    for (const Half &h : halves) {
        SCOPED_TRACE(h.text);
        unsigned long v = 7;
        // Whole numbers with surrounding spaces are accepted, and 100000 passes while 200000 does
        // not. A sign, trailing letters or an empty text return false and leave the output at its
        // earlier 7.
        EXPECT_EQ(rtdisp::ReadHalfLife(h.text, &v), h.ok);
        EXPECT_EQ(v, h.ok ? h.value : 7ul);
    }
}

} // namespace
