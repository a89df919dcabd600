// The fatigue damage channel through the module harness: constant and sine loads in the
// stress-life model, the endurance threshold, the gate keeping the output's pace, the
// full stack, and the refused set-ups; the strain-life table on its own.
#include <math.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applcatn/sysflags.h"
#include "modules/fatdamage.h"
#include "modules/setups.h"
#include "vesk/testing/module_harness.h"

namespace fatdamage_test {

using vesk::testing::Keys;
using vesk::testing::samples;

// Source name the refused set-up test checks for with refused().
const char kSource[] = "Vesk/Modules/Fatigue";

// Appends the defaults after the caller's keys, so a caller's key such as StackSize 4 takes effect
// in place of the default.
Keys with(Keys keys, const Keys &more)
{
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

// Input 0 (float32, frames of 80 at 1000 Hz), gate 1, output 2 (frames of 8 at 100 Hz).
// Stress-life with K = 1 and p = 2: a cycle of range Y adds Y^2.
class Fatdamage : public vesk::testing::ModuleHarness {
protected:
    // One float input, a gate node and one output; down-sampling by 10 turns 80-sample frames into
    // 8 outputs, with an endurance limit of 0 so every cycle counts.
    bool fatdamage(const Keys &keys = {}, uint32_t in_type = 32)
    {
        nodes({{in_type}, {264}}, 1);
        return set_up(setup_FATDAMAGE,
                      with(keys, {{"inode.0", "0"}, {"bnode", "1"}, {"onode.0", "2"}, {"odtype.0", "32"},
                                  {"SumOnTrue", "0"}, {"DownSampleFactor", "10"}, {"SampleRate", "100"},
                                  {"InputSampleRate", "1000"}, {"FatigueModel", "1"}, {"Hysteresis", "0.1"},
                                  {"ScaleFactor", "1"}, {"UnitsFactor", "1"}, {"sfp", "1"}, {"b", "-0.5"},
                                  {"EnduranceLimit", "0"}, {"StackSize", "1024"}, {"ID.0", "D"}}));
    }
    // When no gate is given, it is all ones, one per load sample, so the gate stays open
    // throughout.
    bool load(const std::vector<float> &v, const std::vector<uint8_t> &gate = {})
    {
        return feed({samples(v), samples(gate.empty() ? std::vector<uint8_t>(v.size(), 1) : gate)});
    }
};

// A sine of amplitude a sampled at its extremes: +a, -a, +a ...
std::vector<float> square(uint32_t n, float a)
{
    // The period is 2 samples and the range is 2a; with a = 1 every cycle adds 2^2 = 4.
    std::vector<float> v(n);
    for (uint32_t i = 0; i < n; ++i)
        v[i] = i % 2 ? -a : a;
    return v;
}

TEST_F(Fatdamage, AConstantLoadGivesZero)
{
    ASSERT_TRUE(fatdamage()) << new_log();
    ASSERT_TRUE(load(std::vector<float>(80, 3.0f)));
    EXPECT_EQ(out_samples<float>(0), std::vector<float>(8, 0.0f));
    EXPECT_TRUE(nothing_reported()) << new_log();
}

TEST_F(Fatdamage, EachPeriodAddsOneCycleAndTheResidueOneMore)
{
    // DownSampleFactor 2: one output per period; a cycle of range 2 adds 4.
    ASSERT_TRUE(fatdamage({{"DownSampleFactor", "2"}})) << new_log();
    // 4 frames * 80 / 2 = 160 outputs; each output covers one period, so from the fourth output on
    // the damage grows by exactly 4 per sample.
    for (int k = 0; k < 4; ++k)
        ASSERT_TRUE(load(square(80, 1.0f)));
    const auto v = out_samples<float>(0);
    ASSERT_EQ(v.size(), 160u);
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_EQ(fmodf(v[i], 4.0f), 0.0f) << i;
    for (size_t i = 3; i < v.size(); ++i)
        EXPECT_EQ(v[i] - v[i - 1], 4.0f) << i;
    EXPECT_GE(v[2], 4.0f) << "the residue's cycle counts from the first output on";
    EXPECT_TRUE(nothing_reported()) << new_log();
}

TEST_F(Fatdamage, CyclesBelowTheEnduranceLimitAddNothing)
{
    ASSERT_TRUE(fatdamage({{"EnduranceLimit", "1.5"}, {"ScaleFactor", "2"}, {"sfp", "2"}})) << new_log();
    // With the gate closed, damage stays at zero, yet 8 output samples still come out, so the
    // output keeps its rate.
    ASSERT_TRUE(load(square(80, 1.0f)));  // range 2 below 1.5 x 2
    EXPECT_EQ(out_samples<float>(0), std::vector<float>(8, 0.0f));
}

TEST_F(Fatdamage, AClosedGateAddsNothingButKeepsThePace)
{
    ASSERT_TRUE(fatdamage({{"SumOnTrue", "1"}})) << new_log();
    ASSERT_TRUE(load(square(80, 1.0f), std::vector<uint8_t>(80, 0)));
    EXPECT_EQ(out_samples<float>(0), std::vector<float>(8, 0.0f));
    ASSERT_TRUE(load(square(80, 1.0f)));
    const auto v = out_samples<float>(0);
    // Only the 8 samples published since the previous read are returned, and they are positive
    // once the gate opens.
    ASSERT_EQ(v.size(), 8u);
    EXPECT_GT(v.back(), 0.0f);
}

TEST_F(Fatdamage, AFullStackRaisesRainFlowAndTurnsTheOutputNegative)
{
    map_flags();
    ASSERT_TRUE(fatdamage({{"StackSize", "4"}})) << new_log();
    // Growing half cycles never close: the stack only grows.
    std::vector<float> v(80);
    for (uint32_t i = 0; i < 80; ++i)
        v[i] = (i % 2 ? -1.0f : 1.0f) * static_cast<float>(i + 1);
    ASSERT_TRUE(load(v));
    const auto out = out_samples<float>(0);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_LT(out.back(), 0.0f);
    EXPECT_EQ(error_flags(), uint32_t{ERR_RainFlow});
}

TEST_F(Fatdamage, FinishPublishesThePartialFrame)
{
    ASSERT_TRUE(fatdamage()) << new_log();
    ASSERT_TRUE(load(square(80, 1.0f)));
    // With down-sampling by 10, 30 samples give 3 outputs, which stay pending until finish()
    // publishes them as frame 1.
    ASSERT_TRUE(load(square(30, 1.0f)));
    finish();
    const auto f = out(0);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[1].count, 3u);
    EXPECT_EQ(f[1].sequence, 1u);
}

TEST_F(Fatdamage, FramesBeyondTheInputRatesSizeAreAnInternalError)
{
    ASSERT_TRUE(fatdamage()) << new_log();
    // One sample more than an 80-sample frame may hold.
    ASSERT_TRUE(load(std::vector<float>(81, 1.0f)));
    EXPECT_TRUE(new_log().find("ERR_@ File Vesk/Modules/Fatigue") != std::string::npos) << new_log();
}

TEST_F(Fatdamage, BadSettingsAreRefused)
{
    const struct {
        const char *what;
        Keys keys;
        uint32_t in_type;
    } cases[] = {
        {"DownSampleFactor 1", {{"DownSampleFactor", "1"}}, 32},
        {"StackSize 1", {{"StackSize", "1"}}, 32},
        {"int16 input", {}, 784},
        {"odtype int16", {{"odtype.0", "784"}}, 32},
        {"b 0", {{"b", "0"}}, 32},
        {"sfp 0", {{"sfp", "0"}}, 32},
        {"E 0", {{"FatigueModel", "2"}, {"E", "0"}, {"efp", "0.6"}, {"c", "-0.58"}}, 32},
        {"no EnduranceLimit", {{"EnduranceLimit", ""}}, 32},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Restarting the harness keeps each case's nodes and log apart.
        TearDown();
        SetUp();
        EXPECT_FALSE(fatdamage(c.keys, c.in_type));
        EXPECT_TRUE(refused(kSource)) << new_log();
    }
}

TEST_F(Fatdamage, StrainLifeForSteelSetsUpAndCounts)
{
    // Strain-life for steel: the inputs are scaled by 1e-6, and down-sampling by 2 gives 40
    // outputs from one frame.
    ASSERT_TRUE(fatdamage({{"FatigueModel", "2"}, {"ScaleFactor", "1e-6"}, {"sfp", "900"}, {"b", "-0.087"},
                           {"E", "200000"}, {"efp", "0.6"}, {"c", "-0.58"}, {"DownSampleFactor", "2"}}))
        << new_log();
    ASSERT_TRUE(load(square(80, 2000.0f)));
    const auto v = out_samples<float>(0);
    ASSERT_EQ(v.size(), 40u);
    EXPECT_GT(v.back(), 0.0f);
    // 80 cycles of range 4000 * 1e-6 give positive damage, but less than the one cycle that would
    // fail the part.
    EXPECT_LT(v.back(), 1.0f);
}

TEST(StrainLife, TheTableInvertsTheCurveAndClampsAtItsEnds)
{
    StrainLifeTable t;
    ASSERT_EQ(fatdamage_build_table(&t, 1, 1e-6, 900, -0.087, 200000, 0.6, -0.58), 1);
    EXPECT_EQ(fatdamage_table_damage(&t, 100), 0.0);        // below the range at 10^15 cycles
    EXPECT_EQ(fatdamage_table_damage(&t, 1e7), 1.0);        // above the range at one cycle
    // A cycle that the curve allows 1000 times.
    const double n = 1000;
    // Strain amplitude at 2n reversals, elastic sfp / E term plus plastic efp term, times 2 for
    // the range and divided by the scale of 1e-6; this gives 2e6.
    const double range = 2e6 * (900.0 / 200000 * pow(2 * n, -0.087) + 0.6 * pow(2 * n, -0.58));
    // A cycle the curve allows 1000 times adds a damage of 1/1000.
    EXPECT_NEAR(fatdamage_table_damage(&t, range), 1 / n, 1e-7);
    // Building the table fails with 0 when E is 0; a good build returns 1.
    EXPECT_EQ(fatdamage_build_table(&t, 1, 1e-6, 900, -0.087, 0, 0.6, -0.58), 0);
}

}  // namespace fatdamage_test
