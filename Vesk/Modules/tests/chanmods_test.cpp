// Time shift, time, resampling, engineering scale and pulse rate channels through the
// module harness: values across frames, sequence numbers, partial frames at finish and
// the refused set-ups.
#include <math.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/setups.h"
#include "vesk/testing/module_harness.h"

namespace {

using vesk::testing::Keys;
using vesk::testing::OutFrame;
using vesk::testing::samples;

// The caller's keys come first. The first value of a key wins, so they take the place of the
// defaults added after them.
Keys with(Keys keys, const Keys &more)
{
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

// The floats from from up to to - 1.
std::vector<float> range(int from, int to)
{
    std::vector<float> v;
    for (int i = from; i < to; ++i)
        v.push_back(static_cast<float>(i));
    return v;
}

class Chan : public vesk::testing::ModuleHarness {
protected:
    // One module on input node 0 and output node 1 ("SampleRate" 50: frames of 4).
    bool one(void (*setup)(void *, Profile *), vesk::testing::InputNode in, const Keys &keys)
    {
        nodes({in}, 1);
        // SampleRate 50 gives output frames of 4 samples, so finish publishes any partial frame.
        return set_up(setup, with(keys, {{"inode.0", "0"}, {"onode.0", "1"}, {"SampleRate", "50"}, {"ID.0", "C"}}));
    }
    // Counts and sequence numbers of the frames output 0 received.
    std::vector<std::pair<uint32_t, uint32_t>> shape(const std::vector<OutFrame> &frames)
    {
        std::vector<std::pair<uint32_t, uint32_t>> v;
        for (const OutFrame &f : frames)
            v.emplace_back(f.count, f.sequence);
        return v;
    }
    using Shape = std::vector<std::pair<uint32_t, uint32_t>>;
};

// All frames' samples joined in order.
std::vector<float> floats(const std::vector<OutFrame> &frames)
{
    std::vector<float> v;
    for (const OutFrame &f : frames)
        for (float x : f.as<float>())
            v.push_back(x);
    return v;
}

// ---- TIMEBASE ----

struct ShiftCase {
    const char *shift;
    std::vector<std::vector<float>> in;
    std::vector<float> out;
    std::vector<std::pair<uint32_t, uint32_t>> frames;  // count, sequence
};

// A shift of 3 drops 1, 2 and 3, leaving 4 to 8: one full frame of 4, then the last sample at
// finish with sequence 1. A shift of -2 repeats the first sample twice more, so 6 samples come out
// as frames of 4 and 2. A shift of 0 passes the samples through.
TEST_F(Chan, TimeShiftDropsOrRepeatsTheFirstSamplesOfTheRun)
{
    const ShiftCase cases[] = {
        {"3", {{1, 2}, {3, 4, 5, 6}, {7, 8}}, {4, 5, 6, 7, 8}, {{4, 0}, {1, 1}}},
        {"-2", {{1, 2, 3}, {4}}, {1, 1, 1, 2, 3, 4}, {{4, 0}, {2, 1}}},
        {"0", {{1, 2, 3, 4}}, {1, 2, 3, 4}, {{4, 0}}},
    };
    for (const ShiftCase &c : cases) {
        SCOPED_TRACE(c.shift);
        // Each case starts from a fresh harness, so counts and sequence numbers begin again at
        // zero.
        TearDown();
        SetUp();
        ASSERT_TRUE(one(setup_TIMEBASE, {32}, {{"ShiftCount", c.shift}})) << new_log();
        for (const auto &f : c.in)
            ASSERT_TRUE(feed({samples(f)}));
        finish();
        const std::vector<OutFrame> got = out(0);
        EXPECT_EQ(floats(got), c.out);
        EXPECT_EQ(shape(got), c.frames);
    }
}

TEST_F(Chan, TimeShiftKeepsTheInputTypeScaleAndOffset)
{
    // Type 784 carries int16 samples here. The output takes over the same type, scale 0.25 and
    // offset -1, and the raw values pass through unscaled, minus the one dropped sample.
    ASSERT_TRUE(one(setup_TIMEBASE, {784, 0.25f, -1}, {{"ShiftCount", "1"}}));
    EXPECT_EQ(output_node(0)->sample_type, 784u);
    EXPECT_EQ(output_node(0)->scale, 0.25f);
    EXPECT_EQ(output_node(0)->offset, -1.0f);
    ASSERT_TRUE(feed({samples<int16_t>({-7, 8, -9, 10, 11})}));
    EXPECT_EQ(out_samples<int16_t>(0), (std::vector<int16_t>{8, -9, 10, 11}));
}

// ---- TIMECHAN ----

TEST_F(Chan, TimeChannelCountsSecondsFromWholeFrames)
{
    for (const char *dbl : {"0", "1"}) {
        SCOPED_TRACE(dbl);
        TearDown();
        SetUp();
        // The int16 input only sets the pace. The output is float32 seconds at 1/100 per sample
        // for either DoDoubleSum setting.
        ASSERT_TRUE(one(setup_TIMECHAN, {784}, {{"SampleRate", "100"}, {"odtype.0", "32"}, {"DoDoubleSum", dbl}}));
        EXPECT_EQ(output_node(0)->sample_type, 32u);
        ASSERT_TRUE(feed({samples<int16_t>(std::vector<int16_t>(8))}));
        ASSERT_TRUE(feed({samples<int16_t>(std::vector<int16_t>(3))}));
        const std::vector<OutFrame> got = out(0);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1].sequence, 1u);
        const std::vector<float> t = floats(got);
        ASSERT_EQ(t.size(), 11u);
        for (int i = 0; i < 11; ++i)
            EXPECT_NEAR(t[i], 0.01 * i, 1e-6) << i;
        // The second frame carries on from 0.08 rather than starting again at zero.
        EXPECT_FLOAT_EQ(t[8], 0.08f);
    }
}

TEST_F(Chan, TimeChannelAsCountsCarriesTheTimeStepAsScale)
{
    // As uint32 (288) counts, the time step 1/100 becomes the node's scale, so the counts 0 to 4
    // stand for 0 to 0.04 s.
    ASSERT_TRUE(one(setup_TIMECHAN, {32}, {{"SampleRate", "100"}, {"odtype.0", "288"}}));
    EXPECT_EQ(output_node(0)->scale, 0.01f);
    EXPECT_EQ(output_node(0)->offset, 0.0f);
    ASSERT_TRUE(feed({samples<float>({1, 2, 3})}));
    ASSERT_TRUE(feed({samples<float>({1, 2})}));
    EXPECT_EQ(out_samples<uint32_t>(0), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
}

// ---- DSAMPLE, USAMPLE ----

struct ResampleCase {
    const char *what;
    void (*setup)(void *, Profile *);
    const char *factor;
    int frames;  // of 4, counting up from 0
    std::vector<float> out;
    std::vector<std::pair<uint32_t, uint32_t>> shape;
};

// Down by 3 over 0..15 keeps every third sample from 0: 0, 3, 6, 9, 12, 15. That is a full frame
// and 2 more at finish. Up by n repeats each sample n times, so 4 inputs become 8 or 12 outputs in
// frames of 4. A factor of 1 passes the samples through.
TEST_F(Chan, ResamplingCountsAcrossFramesAndFinishPublishesTheRest)
{
    const ResampleCase cases[] = {
        {"down by 1", setup_DSAMPLE, "1", 2, range(0, 8), {{4, 0}, {4, 1}}},
        {"down by 3", setup_DSAMPLE, "3", 4, {0, 3, 6, 9, 12, 15}, {{4, 0}, {2, 1}}},
        {"up by 1", setup_USAMPLE, "1", 1, range(0, 4), {{4, 0}}},
        {"up by 2", setup_USAMPLE, "2", 1, {0, 0, 1, 1, 2, 2, 3, 3}, {{4, 0}, {4, 1}}},
        {"up by 3", setup_USAMPLE, "3", 1, {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}, {{4, 0}, {4, 1}, {4, 2}}},
    };
    for (const ResampleCase &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ASSERT_TRUE(one(c.setup, {32}, {{"Factor", c.factor}, {"odtype.0", "32"}})) << new_log();
        for (int k = 0; k < c.frames; ++k)
            ASSERT_TRUE(feed({samples(range(4 * k, 4 * k + 4))}));
        finish();
        const std::vector<OutFrame> got = out(0);
        EXPECT_EQ(floats(got), c.out);
        EXPECT_EQ(shape(got), c.shape);
    }
}

TEST_F(Chan, ResamplingCopiesOneAndTwoByteSamples)
{
    // Type 776 carries int8 samples. The input scale 2 stays on the output. Factor 2 keeps the
    // samples at positions 0, 2 and 4, and these fill less than a frame of 4, so finish publishes
    // them.
    ASSERT_TRUE(one(setup_DSAMPLE, {776, 2, 1}, {{"Factor", "2"}, {"odtype.0", "776"}}));
    EXPECT_EQ(output_node(0)->scale, 2.0f);
    ASSERT_TRUE(feed({samples<int8_t>({-1, -2, -3, -4, -5})}));
    finish();
    EXPECT_EQ(out_samples<int8_t>(0), (std::vector<int8_t>{-1, -3, -5}));
    TearDown();
    SetUp();
    ASSERT_TRUE(one(setup_USAMPLE, {272}, {{"Factor", "2"}, {"odtype.0", "272"}}));
    // 65535 comes out unchanged, so the uint16 (272) samples are copied as bytes without any sign
    // change. The 4 outputs fill a frame, so no finish is needed.
    ASSERT_TRUE(feed({samples<uint16_t>({65535, 7})}));
    EXPECT_EQ(out_samples<uint16_t>(0), (std::vector<uint16_t>{65535, 65535, 7, 7}));
}

// ---- ENGSCALE ----

TEST_F(Chan, EngineeringScaleUsesTheInputNodesScaleAndOffset)
{
    ASSERT_TRUE(one(setup_ENGSCALE, {784, 0.5f, 1}, {}));
    EXPECT_EQ(output_node(0)->sample_type, 32u);
    EXPECT_EQ(output_node(0)->scale, 1.0f);
    EXPECT_EQ(output_node(0)->offset, 0.0f);
    // Each value is raw × 0.5 + 1: -4 gives -1, 10 gives 6 and -32768 gives -16383. Each input
    // frame gives an output frame of its own length.
    ASSERT_TRUE(feed({samples<int16_t>({-4, 0, 10, -32768})}));
    ASSERT_TRUE(feed({samples<int16_t>({2})}));
    const std::vector<OutFrame> got = out(0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].as<float>(), (std::vector<float>{-1, 1, 6, -16383}));
    EXPECT_EQ(got[1].sequence, 1u);
}

struct ScaleCase {
    uint32_t type;
    std::vector<uint8_t> raw;  // one sample's bytes
    float value;
};

// Each sample is read little-endian with its type's sign. The uint32 bytes 00 28 6B EE make
// 0xEE6B2800 = 4000000000, while four FF bytes as the signed 32-bit type 800 give -1.
TEST_F(Chan, EngineeringScaleReadsEachIntegerTypeWithItsSign)
{
    const ScaleCase cases[] = {
        {264, {255}, 255},
        {776, {0x80}, -128},
        {272, {0xFF, 0xFF}, 65535},
        {288, {0, 0x28, 0x6B, 0xEE}, 4000000000.0f},
        {800, {0xFF, 0xFF, 0xFF, 0xFF}, -1},
    };
    for (const ScaleCase &c : cases) {
        SCOPED_TRACE(c.type);
        TearDown();
        SetUp();
        ASSERT_TRUE(one(setup_ENGSCALE, {c.type}, {}));
        vesk::testing::FeedFrame f;
        f.bytes = c.raw;
        // The frame carries one sample whose width is its byte count.
        f.width = static_cast<uint32_t>(c.raw.size());
        f.count = 1;
        ASSERT_TRUE(feed({f}));
        EXPECT_EQ(out_samples<float>(0), std::vector<float>{c.value});
    }
}

TEST_F(Chan, EngineeringScaleOfAFloatInputIsABadRequestAtItsFirstFrame)
{
    // The float input gets past set-up without a report. The fault is only reported when the first
    // frame arrives.
    ASSERT_TRUE(one(setup_ENGSCALE, {32}, {}));
    EXPECT_TRUE(nothing_reported());
    ASSERT_TRUE(feed({samples<float>({1, 2})}));
    EXPECT_NE(new_log().find("ERR_@ File Vesk/Modules/Engscale"), std::string::npos) << new_log();
    EXPECT_TRUE(out(0).empty());
}

// ---- PULSE ----

class Pulse : public Chan {
protected:
    bool pulse(const char *reset)
    {
        // A uint8 (264) input of 0 and 1 at rate 1000, with a gain of 1, so the output is edges
        // per second.
        return one(setup_PULSE, {264}, {{"SampleRate", "1000"}, {"Factor", "1"}, {"CalScale", "1"}, {"ResetCount", reset}});
    }
    // Feeds the edges (1 at each listed position, 0 elsewhere) over n samples in frames
    // of 80 and returns every output value.
    std::vector<float> run(const std::vector<int> &edges, int n)
    {
        std::vector<uint8_t> x(static_cast<size_t>(n));
        for (int e : edges)
            x[static_cast<size_t>(e)] = 1;
        for (int i = 0; i < n; i += 80)
            EXPECT_TRUE(feed({samples(std::vector<uint8_t>(x.begin() + i, x.begin() + std::min(n, i + 80)))}));
        finish();
        return floats(out(0));
    }
};

// Before a second edge there is no period, so the output holds the floor of 20, which matches 1000
// / ResetCount 50. The edges 10 samples apart then give 1000 / 10 = 100.
TEST_F(Pulse, ReadsTheFloorUntilTheSecondEdge)
{
    ASSERT_TRUE(pulse("50"));
    const std::vector<float> v = run({5, 15}, 20);
    ASSERT_EQ(v.size(), 20u);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(v[i], 20.0f) << i;
    EXPECT_EQ(v[15], 100.0f);
}

TEST_F(Pulse, EdgesEveryTenSamplesAtOneThousandSettleAtOneHundred)
{
    ASSERT_TRUE(pulse("50"));
    std::vector<int> edges;
    for (int e = 0; e < 400; e += 10)
        edges.push_back(e);
    const std::vector<float> v = run(edges, 400);
    ASSERT_EQ(v.size(), 400u);
    // The channel starts high (previous sample 1): the edge at 0 is not one, the
    // measurement starts at 10.
    EXPECT_EQ(v[19], 20.0f);
    for (int i = 20; i < 400; ++i)
        ASSERT_EQ(v[i], 100.0f) << i;
    // out(0) already handed over every frame the first time, so a second call returns none.
    const std::vector<OutFrame> none = out(0);
    EXPECT_TRUE(none.empty());
}

TEST_F(Pulse, WithoutEdgesForResetCountItFallsToTheFloorUntilTwoMoreEdges)
{
    ASSERT_TRUE(pulse("50"));
    // Steady at 100, then no edge from 30 to 130, then edges at 130 and 140.
    const std::vector<float> v = run({0, 10, 20, 30, 130, 140}, 160);
    EXPECT_EQ(v[35], 100.0f);
    // At 45 it has been 15 samples since the edge at 30, longer than the last period of 10, so the
    // rate drops to 1000/15. By 80 the gap has reached the ResetCount of 50, and the output is at
    // the floor.
    EXPECT_FLOAT_EQ(v[45], 1000.0f / 15) << "overdue: the rate falls";
    EXPECT_EQ(v[80], 20.0f);
    EXPECT_EQ(v[129], 20.0f);
    EXPECT_EQ(v[130], 20.0f) << "the first edge after the floor only restarts the measurement";
    EXPECT_EQ(v[139], 20.0f);
    EXPECT_EQ(v[140], 100.0f);
}

TEST_F(Pulse, OutputFramesAreOfTheOutputRateAndFinishPublishesTheRest)
{
    // 120 input samples at Factor 2 make 60 outputs. SampleRate 500 gives frames of 40, as 50
    // gives frames of 4, so finish publishes the last 20 with sequence 1.
    ASSERT_TRUE(one(setup_PULSE, {264}, {{"SampleRate", "500"}, {"Factor", "2"}, {"CalScale", "1"}, {"ResetCount", "50"}}));
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(feed({samples(std::vector<uint8_t>(40))}));
    finish();
    EXPECT_EQ(shape(out(0)), (Shape{{40, 0}, {20, 1}}));
}

// ---- refused set-ups ----

struct RefusedCase {
    const char *what;
    void (*setup)(void *, Profile *);
    uint32_t input_type;
    // The keys are placed ahead of the defaults that one adds.
    Keys keys;  // ahead of the defaults: the first value of a key wins
};

TEST_F(Chan, BadSettingsAreRefusedAtSetUp)
{
    // Valid PULSE keys. Cases put their bad key in front of these, so the bad value wins.
    const Keys pulse = {{"Factor", "1"}, {"CalScale", "1"}, {"ResetCount", "10"}};
    const RefusedCase cases[] = {
        {"TIMEBASE float64 input", setup_TIMEBASE, 64, {{"ShiftCount", "1"}}},
        {"TIMEBASE no ShiftCount", setup_TIMEBASE, 32, {}},
        {"TIMEBASE SampleRate 0", setup_TIMEBASE, 32, {{"ShiftCount", "1"}, {"SampleRate", "0"}}},
        {"TIMECHAN odtype 784", setup_TIMECHAN, 32, {{"odtype.0", "784"}, {"DoDoubleSum", "0"}}},
        {"TIMECHAN SampleRate -1", setup_TIMECHAN, 32, {{"odtype.0", "32"}, {"DoDoubleSum", "0"}, {"SampleRate", "-1"}}},
        {"TIMECHAN SampleRate nan", setup_TIMECHAN, 32, {{"odtype.0", "32"}, {"DoDoubleSum", "0"}, {"SampleRate", "nan"}}},
        {"TIMECHAN SampleRate inf", setup_TIMECHAN, 32, {{"odtype.0", "32"}, {"DoDoubleSum", "0"}, {"SampleRate", "inf"}}},
        {"DSAMPLE Factor 0", setup_DSAMPLE, 32, {{"Factor", "0"}, {"odtype.0", "32"}}},
        {"USAMPLE Factor -1", setup_USAMPLE, 32, {{"Factor", "-1"}, {"odtype.0", "32"}}},
        {"DSAMPLE odtype 64", setup_DSAMPLE, 64, {{"Factor", "2"}, {"odtype.0", "64"}}},
        {"DSAMPLE output not the input type", setup_DSAMPLE, 784, {{"Factor", "2"}, {"odtype.0", "800"}}},
        {"USAMPLE output not the input type", setup_USAMPLE, 32, {{"Factor", "2"}, {"odtype.0", "288"}}},
        {"ENGSCALE SampleRate 0", setup_ENGSCALE, 784, {{"SampleRate", "0"}}},
        {"PULSE ResetCount 0", setup_PULSE, 264, with({{"ResetCount", "0"}}, pulse)},
        {"PULSE Factor 0", setup_PULSE, 264, with({{"Factor", "0"}}, pulse)},
        {"PULSE CalScale missing", setup_PULSE, 264, {{"Factor", "1"}, {"ResetCount", "10"}}},
        {"PULSE int16 input", setup_PULSE, 784, pulse},
    };
    // After each refusal, an error from the module's source is logged, and the slot is left with
    // no state and no process function.
    for (const RefusedCase &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        EXPECT_FALSE(one(c.setup, {c.input_type}, c.keys));
        EXPECT_NE(new_log().find("ERR_@ File Vesk/Modules/"), std::string::npos) << new_log();
        EXPECT_EQ(slot_.state, nullptr);
        EXPECT_EQ(slot_.process, nullptr);
    }
}

} // namespace
