// The equivalent load through the module harness: constant and sine loads, the stack
// overflow mark, frames and sequence numbers of both outputs, and the refused set-ups;
// the rainflow routine it shares on its own.
#include <math.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/rainflow.h"
#include "modules/setups.h"
#include "vesk/testing/module_harness.h"

namespace equivload_test {

using vesk::testing::Keys;
using vesk::testing::samples;

// Source name passed to refused() in the refused set-up test, so that each bad setting is checked
// against this module's refusal.
const char kSource[] = "Vesk/Modules/Equivload";

// Appends more after keys, so the caller's keys come ahead of the defaults; the tests rely on a
// caller's value such as StackSize 4 taking effect over the default 64.
Keys with(Keys keys, const Keys &more)
{
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

// Sample i gets the phase (from + i) mod period, so calls with from = 80 * k continue one unbroken
// wave across frames; with period 20 the samples at 5 and 15 hit exactly +1 and -1, giving every
// cycle a range of 2, and an 80-sample frame holds exactly four periods.
std::vector<float> sine(uint32_t from, uint32_t n, uint32_t period = 20)
{
    std::vector<float> v(n);
    for (uint32_t i = 0; i < n; ++i)
        v[i] = sinf(6.28318530718f * static_cast<float>((from + i) % period) / static_cast<float>(period));
    return v;
}

// Input node 0 (float32, frames of 80 at 1000 Hz), outputs 1 and 2 (frames of 8 at 100 Hz).
class Equivload : public vesk::testing::ModuleHarness {
protected:
    // Builds one input node of input_type and two outputs, then sets up with a down-sampling of
    // 10, so each 80-sample input frame yields one 8-sample frame on each output; returns whether
    // set-up accepted the keys.
    bool equivload(const Keys &keys = {}, uint32_t input_type = 32)
    {
        nodes({{input_type}}, 2);
        return set_up(setup_EQUIVLOAD,
                      with(keys, {{"inode.0", "0"}, {"onode.0", "1"}, {"onode.1", "2"}, {"odtype.0", "32"},
                                  {"odtype.1", "32"}, {"DownSampleFactor", "10"}, {"SampleRate", "100"},
                                  {"InputSampleRate", "1000"}, {"Hysteresis", "0.1"}, {"Slope", "3"},
                                  {"StackSize", "64"}, {"ID.0", "EQ"}, {"ID.1", "EQN"}, {"Units2", "cycles"}}));
    }
};

TEST_F(Equivload, AConstantLoadGivesZeroAndNoCycles)
{
    ASSERT_TRUE(equivload()) << new_log();
    // Two constant frames give no reversal, so no cycle closes and both outputs stay at zero.
    for (int k = 0; k < 2; ++k)
        ASSERT_TRUE(feed({samples(std::vector<float>(80, 5.0f))}));
    // Output 0 carries the equivalent load (ID EQ), output 1 the running cycle count (ID EQN,
    // units cycles).
    const auto s = out(0), n = out(1);
    ASSERT_EQ(s.size(), 2u);
    ASSERT_EQ(n.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        // Both outputs number their frames from 0 in step with each other.
        EXPECT_EQ(s[k].sequence, static_cast<uint32_t>(k));
        EXPECT_EQ(n[k].sequence, static_cast<uint32_t>(k));
        EXPECT_EQ(s[k].as<float>(), std::vector<float>(8, 0.0f));
        EXPECT_EQ(n[k].as<float>(), std::vector<float>(8, 0.0f));
    }
    EXPECT_TRUE(nothing_reported()) << new_log();
}

TEST_F(Equivload, ASineOfRangeTwoSettlesAtTwo)
{
    ASSERT_TRUE(equivload()) << new_log();
    // 100 frames of 80 samples give 8000 inputs, hence 800 outputs per channel and 8000 / 20 = 400
    // cycles; since every cycle has range 2, the equivalent load settles at 2 whatever the slope.
    for (uint32_t k = 0; k < 100; ++k)
        ASSERT_TRUE(feed({samples(sine(80 * k, 80))}));
    const std::vector<float> s = out_samples<float>(0), n = out_samples<float>(1);
    ASSERT_EQ(s.size(), 800u);
    ASSERT_EQ(n.size(), 800u);
    EXPECT_NEAR(s.back(), 2.0f, 0.005f);
    // About one cycle per 20 samples (two output samples) since the start.
    EXPECT_NEAR(n.back(), 400.0f, 2.0f);
    // The cycle count never decreases from one output sample to the next.
    for (size_t i = 1; i < n.size(); ++i)
        ASSERT_GE(n[i], n[i - 1]) << i;
    EXPECT_TRUE(nothing_reported()) << new_log();
}

TEST_F(Equivload, AnIrregularLoadClosesItsResidueAtEveryOutputSample)
{
    // A larger stack so that the noise's open reversals do not fill it.
    ASSERT_TRUE(equivload({{"StackSize", "1024"}})) << new_log();
    uint32_t seed = 7;
    for (int k = 0; k < 50; ++k) {
        std::vector<float> v(80);
        for (float &x : v) {
            // Linear congruential step; seed 7 makes the load the same on every run.
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits divided by 2^24 give [0, 1), then * 20 - 10 gives [-10, 10), so no
            // cycle range can reach 20.
            x = static_cast<float>(seed >> 8) / 16777216.0f * 20.0f - 10.0f;
        }
        ASSERT_TRUE(feed({samples(v)}));
    }
    const std::vector<float> s = out_samples<float>(0), n = out_samples<float>(1);
    // 50 frames * 80 / 10 = 400 output samples.
    ASSERT_EQ(s.size(), 400u);
    EXPECT_TRUE(nothing_reported()) << new_log();
    EXPECT_GT(s.back(), 0.0f);
    EXPECT_LT(s.back(), 20.0f) << "no cycle is larger than the signal's range";
    EXPECT_GT(n.back(), 1000.0f);
}

TEST_F(Equivload, AStackTooSmallMarksEveryLaterResultNegativeAndRaisesRainFlow)
{
    map_flags();
    ASSERT_TRUE(equivload({{"StackSize", "4"}})) << new_log();
    for (uint32_t k = 0; k < 4; ++k)
        ASSERT_TRUE(feed({samples(sine(80 * k, 80))}));
    const std::vector<float> s = out_samples<float>(0);
    ASSERT_EQ(s.size(), 32u);
    // The first output sample is still positive because the four-point stack has not yet
    // overflowed.
    EXPECT_GT(s[0], 0.0f) << "before the stack is full";
    size_t first_negative = 0;
    while (first_negative < s.size() && s[first_negative] >= 0)
        ++first_negative;
    ASSERT_LT(first_negative, s.size());
    // Once the stack has overflowed, every later output is marked negative, not just the sample
    // where it happened.
    for (size_t i = first_negative; i < s.size(); ++i)
        EXPECT_LT(s[i], 0.0f) << i;
    // Exactly the rain flow bit is raised, and no other flag.
    EXPECT_EQ(error_flags(), uint32_t{ERR_RainFlow});
    EXPECT_NE(new_log().find("ERR_@ File Vesk/Modules/Equivload"), std::string::npos);
}

TEST_F(Equivload, FinishPublishesBothPartialFramesWithTheSameNextSequence)
{
    ASSERT_TRUE(equivload()) << new_log();
    // Profiles are taken from ID.0 and ID.1; Units2 applies only to the second output.
    EXPECT_STREQ(prof_get(output_node(0)->profile, "ID"), "EQ");
    EXPECT_STREQ(prof_get(output_node(1)->profile, "ID"), "EQN");
    EXPECT_STREQ(prof_get(output_node(1)->profile, "Units"), "cycles");
    ASSERT_TRUE(feed({samples(sine(0, 80))}));
    ASSERT_TRUE(feed({samples(sine(80, 25))}));  // two more output samples, five left over
    // finish() flushes the partial frame: 8 samples from the first frame, then 2 from the 25, both
    // numbered 1 on each output.
    finish();
    for (int k = 0; k < 2; ++k) {
        const auto f = out(k);
        ASSERT_EQ(f.size(), 2u) << k;
        EXPECT_EQ(f[0].count, 8u);
        EXPECT_EQ(f[1].count, 2u);
        EXPECT_EQ(f[1].sequence, 1u);
    }
}

TEST_F(Equivload, AFrameLargerThanTheInputRateAllowsIsAnInternalError)
{
    ASSERT_TRUE(equivload()) << new_log();
    // 81 samples exceed the 80 that an input frame may hold at 1000 Hz; feed still returns true,
    // but the module logs an internal error and publishes nothing.
    ASSERT_TRUE(feed({samples(std::vector<float>(81, 1.0f))}));
    EXPECT_NE(new_log().find("ERR_@ File Vesk/Modules/Equivload"), std::string::npos) << new_log();
    finish();
    EXPECT_TRUE(out(0).empty());
}

// One refused setting: a label for the trace, the keys that override the defaults, and the input
// node's type.
struct RefusedCase {
    const char *what;
    Keys keys;
    uint32_t input_type;
};

TEST_F(Equivload, BadSettingsAreRefusedAtSetUp)
{
    const RefusedCase cases[] = {
        {"DownSampleFactor 1", {{"DownSampleFactor", "1"}}, 32},
        {"int16 input", {}, 784},
        {"odtype.0 784", {{"odtype.0", "784"}}, 32},
        {"odtype.1 288", {{"odtype.1", "288"}}, 32},
        {"Slope 0", {{"Slope", "0"}}, 32},
        {"StackSize 1", {{"StackSize", "1"}}, 32},
        {"InputSampleRate 0", {{"InputSampleRate", "0"}}, 32},
        {"SampleRate inf", {{"SampleRate", "inf"}}, 32},
        {"negative Hysteresis", {{"Hysteresis", "-0.1"}}, 32},
        {"no Slope", {{"Slope", ""}}, 32},
    };
    for (const RefusedCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Restarting the harness clears the previous case's nodes and log, so each refusal is seen
        // on its own.
        TearDown();
        SetUp();
        EXPECT_FALSE(equivload(c.keys, c.input_type));
        EXPECT_TRUE(refused(kSource)) << new_log();
    }
}

// ---- the rainflow routine ----

struct Collected {
    std::vector<float> ranges;
};
// Callback given to the rainflow routines; it appends each closed range to the Collected that is
// passed as user.
void collect(void *user, float range) { static_cast<Collected *>(user)->ranges.push_back(range); }

TEST(Rainflow, FourPointRuleClosesInnerCyclesAndTheResidueClosesTheRest)
{
    float points[16];
    RainflowStack s;
    // The stack works in the caller's 16-point array; depth counts the points it holds.
    rainflow_init(&s, points, 16);
    Collected c;
    // Reversals 0, 5, 1, 3, 2, 4, -2 and the pending 6 (r = 7).
    const float v[] = {0, 5, 1, 3, 2, 4, -2, 6};
    ASSERT_EQ(rainflow_feed(&s, v, 7, collect, &c), RAINFLOW_OK);
    // 3-2 closes under 4 (range 1), then 1-4 closes under -2 (range 3).
    EXPECT_EQ(c.ranges, (std::vector<float>{1, 3}));
    // Only the points of the cycles still open stay on the stack, in their original order.
    ASSERT_EQ(s.depth, 4u);
    EXPECT_EQ(std::vector<float>(points, points + 4), (std::vector<float>{0, 5, -2, 6}));
    EXPECT_EQ(s.residue_start, 2u) << "the start's growing half cycles stay open";

    float seq[17], rev[18], work[17];
    RainflowResidue r{};
    r.sequence = seq;
    r.reversals = rev;
    r.work = work;
    Collected residue;
    // Counts the residue from the stack with hysteresis 0.1 and returns 0 on success.
    ASSERT_EQ(rainflow_count_residue(&s, 0.1f, &r, collect, &residue), 0);
    // -2, 6, 0, 5, -2: 0-5 closes (5), then -2-6 (8).
    EXPECT_EQ(residue.ranges, (std::vector<float>{5, 8}));
    EXPECT_EQ(s.depth, 4u) << "the stack is left as it was";
}

TEST(Rainflow, AFullStackSkipsTheRestAndEqualStartPointsAreRefused)
{
    float points[2];
    RainflowStack s;
    // A two-point stack, so a third reversal cannot be stored.
    rainflow_init(&s, points, 2);
    Collected c;
    const float v[] = {0, 1, -1, 1};
    // Feeding 3 samples overflows the stack: the rest is skipped and the depth stays at its
    // capacity of 2.
    EXPECT_EQ(rainflow_feed(&s, v, 3, collect, &c), RAINFLOW_FULL);
    EXPECT_EQ(s.depth, 2u);
    rainflow_init(&s, points, 2);
    const float eq[] = {1, 1};
    // Two equal first points are refused, since they give no direction to start from.
    EXPECT_EQ(rainflow_feed(&s, eq, 1, collect, &c), RAINFLOW_EQUAL_START);
    rainflow_init(&s, points, 2);
    EXPECT_EQ(rainflow_feed(&s, v, 0, collect, &c), RAINFLOW_OK) << "no reversal yet: nothing to start with";
    EXPECT_EQ(s.depth, 0u);
}

}  // namespace equivload_test
