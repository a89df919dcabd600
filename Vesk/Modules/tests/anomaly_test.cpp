// The anomaly detector through the module harness: each test's bit, blocks across frames,
// the partial frame at finish and the refused set-ups.
#include <math.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/setups.h"
#include "vesk/testing/module_harness.h"

namespace {

using vesk::testing::Keys;
using vesk::testing::samples;

const char kSource[] = "Vesk/Modules/Anomaly";

// The test's own keys come first, ahead of the defaults, some of which repeat them.
Keys with(Keys keys, const Keys &more)
{
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

// Normally distributed noise of a fixed seed (Box-Muller over a small LCG).
std::vector<float> noise(uint32_t n)
{
    // The seed is fixed, so every run sees the same samples.
    std::vector<float> v(n);
    uint32_t seed = 12345;
    auto uniform = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // Takes the top 24 bits of the seed, k from 0 to 16777215, and maps them to (k + 0.5) /
        // 2^24. The result lies strictly between 0 and 1, so the log below stays finite.
        return (static_cast<double>(seed >> 8) + 0.5) / 16777216.0;
    };
    for (uint32_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(sqrt(-2 * log(uniform())) * cos(6.283185307179586 * uniform()));
    return v;
}

class Anomaly : public vesk::testing::ModuleHarness {
protected:
    // Input node 0, output node 1 ("SampleRate" 50: frames of 4 bytes).
    bool detector(const Keys &keys, uint32_t input_type = 32)
    {
        nodes({{input_type}}, 1);
        return set_up(setup_ANOM_DETECT,
                      with(keys, {{"inode.0", "0"}, {"onode.0", "1"}, {"odtype.0", "264"}, {"SampleRate", "50"},
                                  {"DownSampleFactor", "10"}, {"FlatLineGate", "0.1"}, {"DriftGate", "0.5"},
                                  {"KurtosisMax", "10"}, {"LimitMin", "-10"}, {"LimitMax", "10"}, {"ID.0", "A"}}));
    }
    // Feeds the input in frames of the given size, the last possibly shorter, then finishes and
    // returns the output bytes as ints.
    std::vector<int> bits(const std::vector<float> &in, size_t frame)
    {
        for (size_t i = 0; i < in.size(); i += frame)
            EXPECT_TRUE(feed({samples(std::vector<float>(in.begin() + i, in.begin() + std::min(in.size(), i + frame)))}));
        finish();
        std::vector<int> v;
        for (uint8_t b : out_samples<uint8_t>(0))
            v.push_back(b);
        return v;
    }
};

// Ten samples per level, alternating 0.3 below and above it, so no block is flat. With
// DownSampleFactor 10 each level gives one output value.
std::vector<float> blocks(const std::vector<float> &levels)
{
    std::vector<float> v;
    for (float l : levels)
        for (int i = 0; i < 10; ++i)
            v.push_back(l + (i % 2 ? 0.3f : -0.3f));
    return v;
}

struct BitCase {
    const char *what, *tests;
    std::vector<float> in;
    std::vector<int> out;
};

TEST_F(Anomaly, EachTestSetsItsBitForTheBlocksThatFailIt)
{
    std::vector<float> spike = blocks({0, 0, 0});
    // Sample 14 lies in the second block, so only the second value has bit 4.
    spike[14] = 11;
    std::vector<float> low = blocks({0, 0});
    // -10.5 is under LimitMin -10, in the first block.
    low[3] = -10.5f;
    // In the drift case the level steps by 0.4, 0.6 and -2, and only the last two exceed DriftGate
    // 0.5, hence 0,0,2,2. ActiveBitMap 257 is 0x101, whose low byte 1 selects only the flat-line
    // test.
    const BitCase cases[] = {
        {"flat line", "1", std::vector<float>(30, 5.0f), {1, 1, 1}},
        {"wavy line", "1", blocks({0, 0}), {0, 0}},
        {"constant under every test", "15", std::vector<float>(30, 5.0f), {1, 1, 1}},
        {"a spike over the limit", "4", spike, {0, 4, 0}},
        {"a value under the limit", "4", low, {4, 0}},
        {"drift, never in the first block", "2", blocks({3, 3.4f, 4, 2}), {0, 0, 2, 2}},
        {"bits outside the low byte select nothing", "257", std::vector<float>(20, 5.0f), {1, 1}},
    };
    for (const BitCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Rebuilds the harness for each case inside the one test.
        TearDown();
        SetUp();
        ASSERT_TRUE(detector({{"ActiveBitMap", c.tests}})) << new_log();
        // Frames of 7 samples, so the blocks of 10 straddle input frames.
        EXPECT_EQ(bits(c.in, 7), c.out);
        EXPECT_TRUE(nothing_reported()) << new_log();
    }
}

TEST_F(Anomaly, OneSpikeInAThousandNoiseSamplesRaisesTheKurtosis)
{
    // DownSampleFactor 1000 turns the 2000 samples into two blocks, and the spike at 1500 lies in
    // the second.
    ASSERT_TRUE(detector({{"ActiveBitMap", "8"}, {"DownSampleFactor", "1000"}}));
    std::vector<float> in = noise(2000);
    in[1500] = 40;
    EXPECT_EQ(bits(in, 80), (std::vector<int>{0, 8}));
}

TEST_F(Anomaly, OutputFramesFillAcrossInputFramesAndFinishPublishesTheRest)
{
    ASSERT_TRUE(detector({{"ActiveBitMap", "1"}, {"DownSampleFactor", "2"}}));
    EXPECT_EQ(output_node(0)->sample_type, 264u);
    EXPECT_STREQ(prof_get(output_node(0)->profile, "ID"), "A");
    // 15 samples in blocks of 2 give 7 values: one full output frame of 4, then finish publishes
    // the remaining 3 with the next sequence.
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(feed({samples(std::vector<float>(5, 1.0f))}));
    finish();
    const auto f = out(0);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].count, 4u);
    EXPECT_EQ(f[0].sequence, 0u);
    EXPECT_EQ(f[1].count, 3u);
    EXPECT_EQ(f[1].sequence, 1u);
}

struct RefusedCase {
    const char *what;
    Keys keys;
    uint32_t input_type;
};

TEST_F(Anomaly, BadSettingsAreRefusedAtSetUp)
{
    // Each case breaks one setting and must be refused at setup with a report under kSource.
    const RefusedCase cases[] = {
        {"ActiveBitMap 0", {{"ActiveBitMap", "0"}}, 32},
        {"ActiveBitMap 256", {{"ActiveBitMap", "256"}}, 32},
        {"DownSampleFactor 1", {{"ActiveBitMap", "1"}, {"DownSampleFactor", "1"}}, 32},
        {"odtype 32", {{"ActiveBitMap", "1"}, {"odtype.0", "32"}}, 32},
        {"int16 input", {{"ActiveBitMap", "1"}}, 784},
        {"negative FlatLineGate", {{"ActiveBitMap", "1"}, {"FlatLineGate", "-1"}}, 32},
        {"negative KurtosisMax", {{"ActiveBitMap", "8"}, {"KurtosisMax", "-1"}}, 32},
        {"no LimitMax", {{"ActiveBitMap", "4"}, {"LimitMax", ""}}, 32},
    };
    for (const RefusedCase &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        EXPECT_FALSE(detector(c.keys, c.input_type));
        EXPECT_TRUE(refused(kSource)) << new_log();
    }
}

} // namespace
