// The trigger channels through the module harness: patterns, user trigger bytes, bit
// maps, the trigger-delay-sustain machine and re-zeroing, each across frames, and the
// refused set-ups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applcatn/rdsk.h"
#include "applcatn/test_run.h"
#include "modules/setups.h"
#include "vesk/testing/module_harness.h"

namespace trigchan_test {

using vesk::testing::Keys;
using vesk::testing::samples;

// Source name that `refused()` is asked about in both refusal tests of this file.
const char kSource[] = "Vesk/Modules/Trigchan";

// Returns `keys` followed by `more`. An entry in `keys` therefore comes before any entry of the
// same name in `more`, which is how the cases below override `OnSamples`, `Mask` or `odtype.0`.
Keys with(Keys keys, const Keys &more)
{
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

class TrigChan : public vesk::testing::ModuleHarness {
protected:
    // One logical-output module on input node 0 (of the type) and output node 1.
    bool one_input(void (*setup)(void *, Profile *), uint32_t input_type, const Keys &keys)
    {
        nodes({{input_type}}, 1);
        // The test's keys go first, so they take precedence over these fixed node keys. `odtype.0`
        // 264 and `ID` "T" are what the generator test then reads back from the output node.
        return set_up(setup, with(keys, {{"inode.0", "0"}, {"onode.0", "1"}, {"odtype.0", "264"}, {"ID.0", "T"},
                                         {"Units", "-"}}));
    }
    // Feeds the bytes in frames of `size` and returns all output samples.
    std::vector<int> run(const std::vector<uint8_t> &in, size_t size)
    {
        // Splits the input into consecutive frames of at most `size` bytes, the last one shorter.
        // For example, 4 bytes with size 3 become frames of 3 and 1, so each case crosses a frame
        // boundary.
        for (size_t i = 0; i < in.size(); i += size)
            EXPECT_TRUE(feed({samples(std::vector<uint8_t>(in.begin() + i, in.begin() + std::min(in.size(), i + size)))}));
        std::vector<int> v;
        // Collects every sample that reached output 0 over all frames. They are widened to int so
        // `EXPECT_EQ` against int lists compares numbers, not characters.
        for (uint8_t b : out_samples<uint8_t>(0))
            v.push_back(b);
        return v;
    }
};

TEST_F(TrigChan, GeneratorRunsItsPatternAcrossFramesWithOwnSequenceNumbers)
{
    // Two samples of delay, then a repeating pattern of three on and one off.
    ASSERT_TRUE(one_input(setup_TRIG_GEN, 32, {{"OnSamples", "3"}, {"OffSamples", "1"}, {"DelaySamples", "2"}}))
        << new_log();
    EXPECT_EQ(output_node(0)->sample_type, 264u);
    EXPECT_STREQ(prof_get(output_node(0)->profile, "ID"), "T");
    // The float input is all zeros, so the output pattern comes from the settings alone.
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(feed({samples<float>({0, 0, 0, 0})}));
    std::vector<int> v;
    uint32_t seq = 0;
    for (const auto &f : out(0)) {
        EXPECT_EQ(f.sequence, seq++);
        for (uint8_t b : f.as<uint8_t>())
            v.push_back(b);
    }
    // Twelve outputs from three frames of four. The delay fills indices 0 and 1, the on-runs are
    // 2–4, 6–8 and 10–11, and the off-samples are 5 and 9. The second frame starts mid-pattern (1,
    // 0, 1, 1), so the phase carries across frames.
    EXPECT_EQ(v, (std::vector<int>{0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1}));
}

struct ByteCase {
    uint8_t byte;
    const char *invert;
    int expect;
};

TEST_F(TrigChan, UserTriggerByteOfTheRunParametersFillsTheFrame)
{
    // The byte passes through as it is when not inverted: 5 stays 5 and 1 stays 1. Inverted, a
    // nonzero byte gives 0 and a zero byte gives 1.
    const ByteCase cases[] = {{5, "0", 5}, {5, "1", 0}, {0, "1", 1}, {1, "0", 1}};
    for (const ByteCase &c : cases) {
        SCOPED_TRACE(c.byte);
        // Each case needs a fresh harness, so the fixture is torn down and set up again by hand.
        TearDown();
        SetUp();
        ASSERT_TRUE(one_input(setup_TRIG_INT, 784, {{"TrigIndex", "3"}, {"TrigInvert", c.invert}}));
        // `TrigIndex` 3 reads the byte at offset 2 of the user triggers, so the index counts from
        // 1. Indexes 0 and 9 are refused in the set-up test.
        rdsk_runparms()[RUNPARMS_USER_TRIGGERS + 2] = c.byte;
        rdsk_runparms()[RUNPARMS_USER_TRIGGERS + 3] = 9;  // a neighbour's byte is not read
        // Three int16 samples in give three copies of the trigger byte out, whatever the input
        // values.
        ASSERT_TRUE(feed({samples<int16_t>({1, 2, 3})}));
        EXPECT_EQ(out_samples<uint8_t>(0), std::vector<uint8_t>(3, static_cast<uint8_t>(c.expect)));
    }
}

struct BitmapCase {
    const char *mode, *mask, *invert;
    std::vector<uint8_t> in;
    std::vector<int> out;
};

TEST_F(TrigChan, BitMapTestsAnyOrAllMaskedBits)
{
    const BitmapCase cases[] = {
        {"2", "6", "0", {7, 5, 6, 0}, {1, 0, 1, 0}},
        {"1", "6", "0", {7, 5, 1, 0}, {1, 1, 0, 0}},
        {"2", "6", "1", {7, 5, 6, 0}, {0, 1, 0, 1}},
    };
    for (const BitmapCase &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.invert);
        TearDown();
        SetUp();
        ASSERT_TRUE(one_input(setup_BITMTRIG, 264, {{"BitmapCheckMode", c.mode}, {"Mask", c.mask}, {"DoInvert", c.invert}}));
        EXPECT_EQ(run(c.in, 3), c.out);
    }
}

struct TimeCase {
    const char *what, *trigger, *delay_mode, *delay, *sustain_mode, *sustain;
    std::vector<uint8_t> in;
    std::vector<int> out;
};

TEST_F(TrigChan, TimedTriggerWaitsDelaysAndSustainsAcrossFrames)
{
    const TimeCase cases[] = {
        {"rising, fixed delay and pulse", "1", "1", "2", "1", "3", {0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 1, 1, 0, 0, 0, 0}},
        {"delay must end true", "1", "2", "2", "1", "2", {1, 0, 0, 1, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 1, 1, 0}},
        {"delay must stay true, pulse while true", "1", "3", "2", "2", "3", {1, 1, 0, 1, 1, 1, 1, 1, 1, 0},
         {0, 0, 0, 0, 0, 1, 1, 1, 0, 0}},
        {"edge, no delay", "2", "1", "0", "1", "2", {1, 1, 1, 1, 0, 1, 1, 0}, {1, 1, 0, 0, 0, 1, 1, 0}},
        {"falling edge", "0", "1", "1", "1", "2", {0, 1, 1, 0, 0, 1, 0, 0, 0, 0}, {0, 0, 1, 1, 0, 0, 0, 0, 1, 1}},
    };
    for (const TimeCase &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ASSERT_TRUE(one_input(setup_TIMETRIG, 264, {{"TriggerMode", c.trigger}, {"DelayMode", c.delay_mode},
                                                     {"DelayCount", c.delay}, {"SustainMode", c.sustain_mode},
                                                     {"SustainCount", c.sustain}}));
        EXPECT_EQ(run(c.in, 3), c.out);
        // A valid configuration must run without reporting anything, across all frames.
        EXPECT_TRUE(nothing_reported()) << new_log();
    }
}

struct ZeroCase {
    const char *what, *type, *mode, *supp;
    std::vector<uint8_t> trigger;
    std::vector<double> data, out;
};

TEST_F(TrigChan, ReZeroingFollowsTheTriggerModeAcrossFrames)
{
    const ZeroCase cases[] = {
        {"rising edge", "32", "2", "0", {0, 1, 1, 0, 1, 1}, {5, 6, 7, 8, 9, 10}, {5, 0, 1, 2, 0, 1}},
        {"while true", "32", "1", "2", {0, 1, 1, 0}, {5, 6, 8, 9}, {5, 2, 2, 3}},
        {"after the falling edge", "32", "0", "0", {1, 0, 1, 1, 0, 0}, {1, 2, 3, 4, 5, 6}, {1, 2, 0, 1, 2, 0}},
        {"false at the start", "32", "7", "0", {0, 0}, {4, 5}, {4, 0}},
        {"uint32 below the reference", "288", "2", "0", {1, 0, 0}, {10, 3, 12}, {0, 0, 2}},
        {"int32", "800", "1", "-5", {1, 0, 0}, {10, 20, -2147483647}, {-5, 5, 2147483634}},
    };
    for (const ZeroCase &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const uint32_t type = static_cast<uint32_t>(std::stoul(c.type));
        // The data node carries scale 0.5 and offset 3, and the next two checks require the output
        // to keep them. The second node is the uint8 trigger.
        nodes({{type, 0.5f, 3}, {264}}, 1);
        ASSERT_TRUE(set_up(setup_TRIGZERO, {{"inode.0", "0"}, {"bnode", "1"}, {"onode.0", "2"}, {"odtype.0", c.type},
                                            {"TriggerMode", c.mode}, {"SuppValue", c.supp}}))
            << new_log();
        EXPECT_EQ(output_node(0)->scale, 0.5f);
        EXPECT_EQ(output_node(0)->offset, 3.0f);
        std::vector<double> got;
        // Frames of four, so the edges at index 4 or later fall in a later frame than their
        // reference.
        for (size_t i = 0; i < c.data.size(); i += 4) {
            const size_t end = std::min(c.data.size(), i + 4);
            std::vector<uint8_t> g(c.trigger.begin() + i, c.trigger.begin() + end);
            // The node type decides the C type of the samples: 32 float, 288 uint32, and the
            // remaining case (800) int32.
            if (type == 32) {
                std::vector<float> d;
                for (size_t j = i; j < end; ++j)
                    d.push_back(static_cast<float>(c.data[j]));
                ASSERT_TRUE(feed({samples(d), samples(g)}));
                for (float v : out_samples<float>(0))
                    got.push_back(v);
            } else if (type == 288) {
                std::vector<uint32_t> d;
                for (size_t j = i; j < end; ++j)
                    d.push_back(static_cast<uint32_t>(c.data[j]));
                ASSERT_TRUE(feed({samples(d), samples(g)}));
                for (uint32_t v : out_samples<uint32_t>(0))
                    got.push_back(v);
            } else {
                std::vector<int32_t> d;
                for (size_t j = i; j < end; ++j)
                    d.push_back(static_cast<int32_t>(c.data[j]));
                ASSERT_TRUE(feed({samples(d), samples(g)}));
                for (int32_t v : out_samples<int32_t>(0))
                    got.push_back(v);
            }
        }
        EXPECT_EQ(got, c.out);
    }
}

struct RefusedCase {
    const char *what;
    void (*setup)(void *, Profile *);
    uint32_t input_type;
    // With this order, the case's own `odtype.0` 32 replaces the default 264.
    Keys keys;  // ahead of the defaults: the first value of a key wins
};

TEST_F(TrigChan, BadSettingsAreRefusedAtSetUp)
{
    const Keys gen = {{"OnSamples", "3"}, {"OffSamples", "1"}, {"DelaySamples", "0"}};
    const Keys bitmap = {{"BitmapCheckMode", "1"}, {"Mask", "1"}, {"DoInvert", "0"}};
    const Keys timed = {{"TriggerMode", "1"}, {"DelayMode", "1"}, {"DelayCount", "1"}, {"SustainMode", "1"},
                        {"SustainCount", "1"}};
    const RefusedCase cases[] = {
        {"TRIG_GEN odtype 32", setup_TRIG_GEN, 32, with({{"odtype.0", "32"}}, gen)},
        {"TRIG_GEN OnSamples 0", setup_TRIG_GEN, 32, with({{"OnSamples", "0"}}, gen)},
        {"TRIG_GEN OffSamples 0", setup_TRIG_GEN, 32, with({{"OffSamples", "0"}}, gen)},
        {"TRIG_GEN no DelaySamples", setup_TRIG_GEN, 32, {{"OnSamples", "3"}, {"OffSamples", "1"}}},
        {"TRIG_INT TrigIndex 9", setup_TRIG_INT, 32, {{"TrigIndex", "9"}, {"TrigInvert", "0"}}},
        {"TRIG_INT TrigIndex 0", setup_TRIG_INT, 32, {{"TrigIndex", "0"}, {"TrigInvert", "0"}}},
        {"BITMTRIG Mask 0", setup_BITMTRIG, 264, with({{"Mask", "0"}}, bitmap)},
        {"BITMTRIG Mask 256", setup_BITMTRIG, 264, with({{"Mask", "256"}}, bitmap)},
        {"BITMTRIG mode 3", setup_BITMTRIG, 264, with({{"BitmapCheckMode", "3"}}, bitmap)},
        {"BITMTRIG int16 bit map", setup_BITMTRIG, 784, bitmap},
        {"TIMETRIG SustainCount 0", setup_TIMETRIG, 264, with({{"SustainCount", "0"}}, timed)},
        {"TIMETRIG DelayMode 4", setup_TIMETRIG, 264, with({{"DelayMode", "4"}}, timed)},
        {"TIMETRIG SustainMode 3", setup_TIMETRIG, 264, with({{"SustainMode", "3"}}, timed)},
        {"TIMETRIG float input", setup_TIMETRIG, 32, timed},
    };
    for (const RefusedCase &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        nodes({{c.input_type}}, 1);
        EXPECT_FALSE(set_up(c.setup, with(c.keys, {{"inode.0", "0"}, {"onode.0", "1"}, {"odtype.0", "264"}})));
        EXPECT_TRUE(refused(kSource)) << new_log();
    }
}

struct ZeroRefusedCase {
    const char *what;
    uint32_t data_type, trigger_type;
    const char *odtype, *supp;
};

TEST_F(TrigChan, ReZeroingRefusesTypesItCannotRead)
{
    const ZeroRefusedCase cases[] = {
        {"odtype 784", 784, 264, "784", "0"},
        {"float data into int32", 32, 264, "800", "0"},
        {"int16 trigger", 32, 784, "32", "0"},
        {"uint32 negative SuppValue", 288, 264, "288", "-1"},
        {"float SuppValue not a number", 32, 264, "32", "x"},
    };
    for (const ZeroRefusedCase &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // Node 0 holds data, node 1 the trigger read through `bnode`.
        nodes({{c.data_type}, {c.trigger_type}}, 1);
        EXPECT_FALSE(set_up(setup_TRIGZERO, {{"inode.0", "0"}, {"bnode", "1"}, {"onode.0", "2"}, {"odtype.0", c.odtype},
                                             {"TriggerMode", "1"}, {"SuppValue", c.supp}}));
        EXPECT_TRUE(refused(kSource)) << new_log();
    }
}

}  // namespace trigchan_test
