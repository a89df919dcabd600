// Data mode utilities: converter saturation and rounding, histogram bins on every axis
// kind, the peak-valley detector over blocks, and the run table registrations.
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "vesk/testing/run_fixture.h"
#include "applcatn/runstat.h"
#include "modules/modutls.h"

namespace {

// NaN and infinity inputs, used to check saturation and bin choice on values that are not finite.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// ---- converters ----

struct ToIntCase {
    // Input, scale and offset, then the expected 16-bit and 8-bit results of the same conversion.
    float in, scale, offset;
    int16_t i16;
    int8_t i8;
};

// The cases show rounding half to even (2.5 gives 2, 3.5 gives 4, -2.5 gives -2). Saturation is
// symmetric: -40000 and -32768 give -32767 and -127, never the type minimum, and -128 gives -127
// in 8 bits. NaN gives 0, and ±infinity gives the positive or negative limit.
TEST(ModutlsConvert, FloatToIntegerRoundsToEvenAndSaturatesSymmetrically)
{
    const ToIntCase cases[] = {
        {32767.4f, 1, 0, 32767, 127}, {40000, 1, 0, 32767, 127}, {-40000, 1, 0, -32767, -127},
        {2.5f, 1, 0, 2, 2},           {3.5f, 1, 0, 4, 4},        {-2.5f, 1, 0, -2, -2},
        {-32768, 1, 0, -32767, -127}, {127.4f, 1, 0, 127, 127},  {-128, 1, 0, -128, -127},
        {-127.6f, 1, 0, -128, -127},  {1.25f, 2, 1, 4, 4},       {kNaN, 1, 0, 0, 0},
        {kInf, 1, 0, 32767, 127},     {-kInf, 1, 0, -32767, -127},
    };
    for (const ToIntCase &c : cases) {
        // The value 99 shows up if a converter skips its write.
        int16_t o16 = 99;
        int8_t o8 = 99;
        modutls_float32_to_int16(&o16, &c.in, c.scale, c.offset, 1);
        modutls_float32_to_int8(&o8, &c.in, c.scale, c.offset, 1);
        EXPECT_EQ(o16, c.i16) << c.in << " x" << c.scale << " +" << c.offset;
        EXPECT_EQ(o8, c.i8) << c.in << " x" << c.scale << " +" << c.offset;
    }
}

// Every seventh sample is -1e9 and saturates to -32767. The others are i - 500, shifted by 0.5 and
// rounded with `rint`; for example, i = 1 gives -499 + 0.5 = -498.5, which rounds to -498.
TEST(ModutlsConvert, LongBlocksConvertEverySampleOnce)
{
    // Longer than the converter's working chunk, with the limits in every chunk.
    std::vector<float> in(1000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = i % 7 == 0 ? -1e9f : static_cast<float>(i) - 500.0f;
    std::vector<int16_t> out(in.size(), 0);
    modutls_float32_to_int16(out.data(), in.data(), 1.0f, 0.5f, static_cast<uint32_t>(in.size()));
    for (size_t i = 0; i < in.size(); ++i) {
        const int16_t want = i % 7 == 0 ? -32767 : static_cast<int16_t>(rint(in[i] + 0.5));
        ASSERT_EQ(out[i], want) << i;
    }
}

// Worked values: -2 × 0.5 + 1 = 0, -32768 × 0.5 + 1 = -16383, -128 × -1 = 128, and 65535 × 2 - 1 =
// 131069. The 8-bit 255 × 0.1 is checked within a tolerance because 0.1 is not exact in float.
TEST(ModutlsConvert, IntegerToFloatIsOffsetPlusScaleTimesSample)
{
    float out[3];
    const int32_t i32[] = {-2, 0, 2000000};
    modutls_int32_to_float32(out, i32, 0.5f, 1.0f, 3);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[2], 1000001.0f);
    const int16_t i16[] = {-32768, 0, 32767};
    modutls_int16_to_float32(out, i16, 0.5f, 1.0f, 3);
    EXPECT_FLOAT_EQ(out[0], -16383.0f);
    EXPECT_FLOAT_EQ(out[2], 16384.5f);
    const int8_t i8[] = {-128, 1, 127};
    modutls_int8_to_float32(out, i8, -1.0f, 0.0f, 3);
    EXPECT_FLOAT_EQ(out[0], 128.0f);
    EXPECT_FLOAT_EQ(out[2], -127.0f);
    const uint32_t u32[] = {4000000000u, 1, 0};
    modutls_uint32_to_float32(out, u32, 1.0f, 0.0f, 3);
    EXPECT_FLOAT_EQ(out[0], 4e9f);
    const uint16_t u16[] = {65535, 1, 0};
    modutls_uint16_to_float32(out, u16, 2.0f, -1.0f, 3);
    EXPECT_FLOAT_EQ(out[0], 131069.0f);
    EXPECT_FLOAT_EQ(out[2], -1.0f);
    const uint8_t u8[] = {255, 1, 0};
    modutls_uint8_to_float32(out, u8, 0.1f, 0.0f, 3);
    EXPECT_NEAR(out[0], 25.5f, 1e-5);
}

// ---- histograms ----

TEST(ModutlsHist, EvenAxisBinsUnderAndOverflow)
{
    // With this axis the cases fit bin = floor(x) + 1, clamped to 0..11. For example, -0.5 goes to
    // bin 0, 0 to bin 1, 9.99 to bin 10, and 10 or more to bin 11. NaN lands in the last bin.
    const EvenAxis axis{12, -1.0f, 1.0f};
    const struct {
        float x;
        uint32_t bin;
    } cases[] = {{-0.5f, 0}, {-1000, 0}, {0, 1}, {0.5f, 1}, {9.99f, 10}, {10, 11}, {1000, 11}, {kNaN, 11}};
    for (auto c : cases) {
        uint32_t cells[12] = {};
        const EvenAxis *axes[] = {&axis};
        const float *coords[] = {&c.x};
        hist_add_even(axes, cells, coords, 1);
        for (uint32_t i = 0; i < 12; ++i)
            EXPECT_EQ(cells[i], i == c.bin ? 1u : 0u) << c.x << " bin " << i;
    }
}

// Cells are row-major with the first axis outer: x = 2.5 is bin 3 and y = 4.0 is bin 5, so the
// cell is 3 × 12 + 5 = 41. A cell already at 0xFFFFFFFF stays there instead of wrapping to 0.
// Cells 40, 42 and 29 (the x bin below) stay empty.
TEST(ModutlsHist, TwoDimensionsAreRowMajorAndCellsSaturate)
{
    const EvenAxis axis{12, -1.0f, 1.0f};
    const EvenAxis *axes[] = {&axis, &axis};
    std::vector<uint32_t> cells(144, 0);
    const float x = 2.5f, y = 4.0f;  // bins 3 and 5
    const float *coords[] = {&x, &y};
    hist_add_even(axes, cells.data(), coords, 2);
    EXPECT_EQ(cells[41], 1u);
    cells[41] = 0xFFFFFFFFu;
    hist_add_even(axes, cells.data(), coords, 2);
    EXPECT_EQ(cells[41], 0xFFFFFFFFu);
    EXPECT_EQ(cells[40] + cells[42] + cells[29], 0u);
}

// A value's bin is the number of edges less than or equal to it, so x = 1 goes to bin 1 and x = 3
// to bin 3. NaN goes to the last bin.
TEST(ModutlsHist, UserAxisPutsEdgesInTheBinAbove)
{
    std::vector<float> edges = {1, 2, 3};
    const struct {
        float x;
        uint32_t bin;
    } small[] = {{0.5f, 0}, {1, 1}, {2.5f, 2}, {3, 3}, {99, 3}, {kNaN, 3}};
    const UserAxis axis{4, edges.data()};
    for (auto c : small) {
        uint32_t cells[4] = {};
        const UserAxis *axes[] = {&axis};
        const float *coords[] = {&c.x};
        hist_add_user(axes, cells, coords, 1);
        EXPECT_EQ(cells[c.bin], 1u) << c.x;
    }
    // Enough edges for the halving search: every bin agrees with a plain count of edges.
    std::vector<float> many;
    for (int i = 0; i < 40; ++i)
        many.push_back(static_cast<float>(i * i));
    // The bin count is 41, one more than the 40 edges (0, 1, 4, ..., 1521). The sweep runs from -3
    // to 1699.5 in steps of 0.5 and checks each bin against a linear count.
    const UserAxis big{41, many.data()};
    for (float x = -3; x < 1700; x += 0.5f) {
        std::vector<uint32_t> cells(41, 0);
        const UserAxis *axes[] = {&big};
        const float *coords[] = {&x};
        hist_add_user(axes, cells.data(), coords, 1);
        uint32_t want = 0;
        for (float e : many)
            want += e <= x;
        ASSERT_EQ(cells[want], 1u) << x;
    }
}

// Engineering offset and scale, the range and its bin count n, the expected axis fields, and pairs
// of a raw count with its expected bin.
struct FixedCase {
    float offset, scale, min, max;
    int32_t n;
    int32_t bin_offset, origin, width;
    std::vector<std::pair<int16_t, uint32_t>> bins;  // count, bin
};

TEST(ModutlsHist, FixedPointAxisMatchesTheEvenAxisOfTheEngineeringValue)
{
    const FixedCase cases[] = {
        {0, 0.01f, -1, 1, 4, 3, 0, 819200, {{0, 3}, {-1, 2}, {-50, 2}, {-100, 1}, {100, 5}, {-200, 0}, {32767, 5}}},
        {1, 0.125f, 0, 2, 4, 3, 0, 65536, {{0, 3}, {-8, 1}, {-9, 0}, {3, 3}, {4, 4}, {8, 5}, {-32768, 0}}},
        // The count 0 off the middle edge: the origin moves, the bins stay those of the value.
        {0.3f, 0.125f, 0, 2, 4, 2, 26214, 65536, {{0, 1}, {-2, 1}, {-3, 0}, {2, 2}, {5, 2}, {6, 3}, {14, 5}}},
    };
    for (const FixedCase &c : cases) {
        FixedAxis axis{};
        // The test sets the bin count (n plus underflow and overflow) before calling the set-up.
        axis.bins = static_cast<uint32_t>(c.n + 2);
        hist_axis_setup_fixed(&axis, c.offset, c.scale, c.min, c.max, c.n);
        EXPECT_EQ(axis.bin_offset, c.bin_offset);
        EXPECT_EQ(axis.origin, c.origin);
        EXPECT_EQ(axis.width, c.width);
        for (auto [count, bin] : c.bins) {
            std::vector<uint32_t> cells(axis.bins, 0);
            const FixedAxis *axes[] = {&axis};
            const int16_t *coords[] = {&count};
            hist_add_fixed(axes, cells.data(), coords, 1);
            EXPECT_EQ(cells[bin], 1u) << "count " << count;
        }
    }
}

// The raw 16-bit value is read as unsigned. On the range axis (0..100 in steps of 0.01, 10 bins)
// counts 0 to 999 fall in bin 1, 1000 in bin 2, and 65535 (655.35) in overflow bin 11. The level
// axis has 6 bins, so the cell is range bin × 6 + level bin; level -1 is -0.01 and goes to bin 2.
TEST(ModutlsHist, RangeAxisTakesUnsignedRanges)
{
    FixedAxis range{};
    range.bins = 12;
    hist_axis_setup_range(&range, 0.01f, 0, 100, 10);
    EXPECT_EQ(range.bin_offset, 1);
    EXPECT_EQ(range.origin, 0);
    EXPECT_EQ(range.width, 16384000);
    FixedAxis level{};
    level.bins = 6;
    hist_axis_setup_fixed(&level, 0, 0.01f, -1, 1, 4);
    const struct {
        uint16_t u;
        int16_t level;
        uint32_t cell;
    } cases[] = {{0, 0, 1 * 6 + 3}, {999, 0, 1 * 6 + 3}, {1000, -1, 2 * 6 + 2}, {65535, 100, 11 * 6 + 5}};
    for (auto c : cases) {
        std::vector<uint32_t> cells(72, 0);
        // As an int16, 65535 becomes -1; only the range axis's unsigned reading puts it at the
        // top.
        const int16_t raw = static_cast<int16_t>(c.u);
        const FixedAxis *axes[] = {&range, &level};
        const int16_t *coords[] = {&raw, &c.level};
        hist_add_fixed_range(axes, cells.data(), coords, 2);
        EXPECT_EQ(cells[c.cell], 1u) << c.u;
    }
}

class ModutlsReports : public run_test::LoggedTest {
protected:
    // True when a Modutls error report has been logged since the log was last read.
    bool modutls_reported() { return new_log().find("ERR_@ File Vesk/Modules/Modutls") != std::string::npos; }
};

// Settings that cannot be held, such as a scale of 1e-9 or a range axis starting at 5, are
// reported. The axis is still filled in: `bin_offset` no longer holds the sentinel.
TEST_F(ModutlsReports, AxesThatDoNotFitAreReportedAndFilledAllTheSame)
{
    struct Case {
        bool range;
        float scale, min, max;
        bool reported;
    } cases[] = {{false, 0.01f, -1, 1, false},
                 {false, 1e-9f, -1, 1, true},
                 {true, 0.01f, 0, 100, false},
                 {true, 0.01f, 5, 100, true},
                 {true, 1e-9f, 0, 100, true}};
    for (const Case &c : cases) {
        forget_log();
        // Six bins, with -7 in the other fields as a sentinel that the set-up must overwrite.
        FixedAxis a{6, -7, -7, -7};
        if (c.range)
            hist_axis_setup_range(&a, c.scale, c.min, c.max, 4);
        else
            hist_axis_setup_fixed(&a, 0, c.scale, c.min, c.max, 4);
        EXPECT_EQ(modutls_reported(), c.reported) << c.scale << " " << c.min;
        EXPECT_NE(a.bin_offset, -7);
    }
}

// What an axis that does not fit keeps: the nearest values its fields hold, with the
// sign of the step, never a wrapped or undefined one.
TEST_F(ModutlsReports, AxesThatDoNotFitHoldTheNearestValues)
{
    // A too-fine scale saturates the fixed axis width to the `int32` limit with the sign of the
    // scale, while the range axis width takes the maximum for either sign. A huge offset pushes
    // `bin_offset` to the maximum, or to the minimum + 3 for a negative offset.
    struct Case {
        bool range;
        float offset, scale;
        int32_t width, bin_offset;
    } cases[] = {{false, 0, 1e-9f, std::numeric_limits<int32_t>::max(), 3},
                 {false, 0, -1e-9f, std::numeric_limits<int32_t>::min(), 3},
                 {true, 0, 1e-9f, std::numeric_limits<int32_t>::max(), 1},
                 {true, 0, -1e-9f, std::numeric_limits<int32_t>::max(), 1},
                 {false, 1e30f, 1, 8192, std::numeric_limits<int32_t>::max()},
                 {false, -1e30f, 1, 8192, std::numeric_limits<int32_t>::min() + 3}};
    for (const Case &c : cases) {
        forget_log();
        FixedAxis a{6, -7, -7, -7};
        if (c.range)
            hist_axis_setup_range(&a, c.scale, 0, 2, 4);
        else
            hist_axis_setup_fixed(&a, c.offset, c.scale, -1, 1, 4);
        EXPECT_TRUE(modutls_reported()) << c.offset << " " << c.scale;
        EXPECT_EQ(a.width, c.width) << c.offset << " " << c.scale;
        EXPECT_EQ(a.bin_offset, c.bin_offset) << c.offset << " " << c.scale;
    }
}

// ---- peak-valley ----

TEST(ModutlsPeakValley, ExtractsReversalsAndThePendingExtreme)
{
    PeakValleyStateF32 s;
    // Hysteresis 1. The drop from 2 to 1 equals the hysteresis and confirms nothing. The drop from
    // 3 to -1 confirms the peak 3. The rise to -0.5 is only 0.5, so -1 stays pending.
    pv_init_float32(&s, 1.0f);
    const float in[] = {0, 2, 1, 3, -1, -0.5f};
    float out[7];
    // The call returns 2, and out holds 2 + 1 values: the starting extreme 0, the peak 3, and the
    // pending valley -1 last.
    EXPECT_EQ(pv_extract_float32(&s, out, in, 6), 2u);
    EXPECT_FLOAT_EQ(out[0], 0);
    EXPECT_FLOAT_EQ(out[1], 3);
    EXPECT_FLOAT_EQ(out[2], -1);
    EXPECT_EQ(s.state, uint32_t{PV_FALLING});
    EXPECT_FLOAT_EQ(s.valley, -1);
    EXPECT_FLOAT_EQ(s.peak, 3);
}

// The stored sequence of a caller that replaces its last value by out[0] each block.
std::vector<float> stored_sequence(const std::vector<float> &in, const std::vector<size_t> &blocks)
{
    PeakValleyStateF32 s;
    pv_init_float32(&s, 1.0f);
    std::vector<float> seq;
    size_t at = 0;
    for (size_t i = 0; at < in.size(); ++i) {
        const size_t n = std::min(blocks[i % blocks.size()], in.size() - at);
        std::vector<float> out(n + 1);
        const uint32_t r = pv_extract_float32(&s, out.data(), in.data() + at, static_cast<uint32_t>(n));
        if (!seq.empty())
            seq.pop_back();
        seq.insert(seq.end(), out.begin(), out.begin() + r + 1);
        at += n;
    }
    return seq;
}

// A mix of two sines gives many reversals. Every block split, including one-sample blocks, must
// give the sequence of a single block.
TEST(ModutlsPeakValley, AnySplitIntoBlocksGivesTheSameSequence)
{
    std::vector<float> in;
    for (int i = 0; i < 300; ++i)
        in.push_back(static_cast<float>(10 * sin(i * 0.37) + 3 * sin(i * 1.9)));
    const std::vector<float> whole = stored_sequence(in, {in.size()});
    ASSERT_GT(whole.size(), 10u);
    for (const std::vector<size_t> &blocks :
         std::vector<std::vector<size_t>>{{1}, {2}, {7}, {1, 5, 2}, {64}, {299, 1}}) {
        EXPECT_EQ(stored_sequence(in, blocks), whole) << "first block " << blocks[0];
    }
}

// Hysteresis 10: a step of ±10 confirms nothing, and ±11 confirms the start. The int16, int8 and
// float versions must agree.
TEST(ModutlsPeakValley, AChangeOfExactlyTheHysteresisConfirmsNothing)
{
    struct Case {
        int16_t second;
        uint32_t reversals;
    } cases[] = {{10, 0}, {11, 1}, {-10, 0}, {-11, 1}};
    for (auto c : cases) {
        PeakValleyStateI16 s16;
        pv_init_int16(&s16, 10);
        const int16_t in16[] = {0, c.second};
        int16_t out16[3];
        EXPECT_EQ(pv_extract_int16(&s16, out16, in16, 2), c.reversals) << c.second;
        PeakValleyStateI8 s8;
        pv_init_int8(&s8, 10);
        const int8_t in8[] = {0, static_cast<int8_t>(c.second)};
        int8_t out8[3];
        EXPECT_EQ(pv_extract_int8(&s8, out8, in8, 2), c.reversals) << c.second;
        PeakValleyStateF32 sf;
        pv_init_float32(&sf, 10.0f);
        const float inf[] = {0, static_cast<float>(c.second)};
        float outf[3];
        EXPECT_EQ(pv_extract_float32(&sf, outf, inf, 2), c.reversals) << c.second;
    }
    // Integer extremes: differences do not wrap.
    PeakValleyStateI16 s;
    // From -32768 to 32767 the difference is 65535, more than int16 holds. It still confirms the
    // valley, and the drop back confirms the peak 32767.
    pv_init_int16(&s, 100);
    const int16_t in[] = {-32768, 32767, -32768};
    int16_t out[4];
    EXPECT_EQ(pv_extract_int16(&s, out, in, 3), 2u);
    EXPECT_EQ(out[1], 32767);
}

TEST(ModutlsPeakValley, PositionsOfReversalsKeptFromAnEarlierBlockAreNegative)
{
    // The finding variant gives sample positions instead of values. An extreme confirmed in a
    // later block than its own gets a negative position.
    PeakValleyFindStateF32 s;
    pv_find_init_float32(&s, 1.0f);
    int32_t pos[8];
    const float a[] = {0, 5, 6};
    EXPECT_EQ(pv_find_float32(&s, pos, a, 3), 1u);
    EXPECT_EQ(pos[0], 0);  // the valley at 0 confirmed by 5
    EXPECT_EQ(s.peak_position, 2);
    const float b[] = {5.5f, 2, 3, 0.5f};
    EXPECT_EQ(pv_find_float32(&s, pos, b, 4), 1u);
    EXPECT_EQ(pos[0], -2);  // the peak of the first block
    EXPECT_EQ(s.valley_position, 3);
    const float c[] = {1.0f, 1.6f};
    EXPECT_EQ(pv_find_float32(&s, pos, c, 2), 1u);
    EXPECT_EQ(pos[0], -1);

    PeakValleyFindStateI16 si;
    // Hysteresis 2: the rise to 3 confirms the valley 0 at position 0. The drop to 1 equals the
    // hysteresis, so only the drop to 0 confirms the peak at 1. The rise to 4 confirms the valley
    // at 3.
    pv_find_init_int16(&si, 2);
    const int16_t d[] = {0, 3, 1, 0, 4};
    EXPECT_EQ(pv_find_int16(&si, pos, d, 5), 3u);
    EXPECT_EQ(pos[0], 0);
    EXPECT_EQ(pos[1], 1);
    EXPECT_EQ(pos[2], 3);
    PeakValleyFindStateI8 s8;
    pv_find_init_int8(&s8, 2);
    const int8_t e[] = {0, 3, 1, 0, 4};
    EXPECT_EQ(pv_find_int8(&s8, pos, e, 5), 3u);
}

// ---- registration ----

class ModutlsTables : public ModutlsReports {
protected:
    // The run statistics tables start zeroed and are owned by the fixture, with the global
    // pointers aimed at them for the test.
    void SetUp() override
    {
        ModutlsReports::SetUp();
        memset(&files_, 0, sizeof files_);
        memset(&stacks_, 0, sizeof stacks_);
        Sys_PCMRunFileStat = &files_;
        Sys_I16StackRunStat = &stacks_;
    }
    void TearDown() override
    {
        // Cleared before the base teardown, so no later test reaches this fixture's freed tables.
        Sys_PCMRunFileStat = nullptr;
        Sys_I16StackRunStat = nullptr;
        ModutlsReports::TearDown();
    }
    SysPCMRunFileStat files_;
    SysI16StackRunStat stacks_;
};

TEST_F(ModutlsTables, EntriesTakeTheNextIndexUntilTheTableIsFull)
{
    // Static, so the addresses the tables keep (such as `&count`, checked below) stay valid after
    // the test body.
    static int32_t stack[4];
    static uint32_t count = 4;
    static char buffer[16];
    // Each of the three tables hands out indices 0, 1, ... in order. Entry 7's buffer file is 8
    // because `i + 1` was passed.
    for (int32_t i = 0; i < SYS_RUN_TABLE_SIZE; ++i) {
        ASSERT_EQ(run_register_file(stdout), i);
        ASSERT_EQ(run_register_pcm_buffer(i + 1, buffer, 16), i);
        ASSERT_EQ(run_register_i16_stack(stack, &count, 0.5f, 1.0f), i);
    }
    EXPECT_EQ(files_.buffer_file[7], 8);
    EXPECT_EQ(stacks_.scale[9], 0.5f);
    EXPECT_EQ(stacks_.stack_count[9], &count);
    EXPECT_TRUE(nothing_reported());
    // Snapshots taken to show that the refused registrations below change nothing.
    const SysPCMRunFileStat files_before = files_;
    const SysI16StackRunStat stacks_before = stacks_;
    // Once a table is full, registering returns -1 and logs a Modutls report.
    EXPECT_EQ(run_register_file(stderr), -1);
    EXPECT_EQ(run_register_pcm_buffer(999, nullptr, 1), -1);
    EXPECT_EQ(run_register_i16_stack(nullptr, nullptr, 2, 2), -1);
    EXPECT_TRUE(modutls_reported());
    EXPECT_EQ(memcmp(&files_, &files_before, sizeof files_), 0);
    EXPECT_EQ(memcmp(&stacks_, &stacks_before, sizeof stacks_), 0);
}

} // namespace
