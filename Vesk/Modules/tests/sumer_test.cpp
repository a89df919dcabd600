// The summing channel through the module harness: every variant over float, double,
// uint32 and int32 sums, split across frames, and the refused set-ups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/sumer.h"
#include "vesk/testing/module_harness.h"

namespace sumer_test {

using vesk::testing::Keys;
using vesk::testing::samples;

// Returns keys followed by more, so a case's overrides come before the defaults, as in the other
// module tests.
Keys with(Keys keys, const Keys &more)
{
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

// One kind of sum: the output odtype, the DoDoubleSum setting and the input node type. Float and
// double differ only in DoDoubleSum; both take and give float samples.
struct Kind {
    const char *name, *odtype, *dbl;
    uint32_t input;
};
const Kind kKinds[] = {{"float", "32", "0", 32}, {"double", "32", "1", 32}, {"uint32", "288", "0", 288},
                       {"int32", "800", "0", 800}};

class Sumer : public vesk::testing::ModuleHarness {
protected:
    // Input node 0, gate node 1, output node 2.
    bool sumer(const Kind &k, const Keys &keys)
    {
        // Makes the input node of the kind's type, a gate node of type 264 and one output node,
        // which the keys number 2.
        nodes({{k.input}, {264}}, 1);
        output_node(0)->scale = 3;  // what a float sum leaves alone
        output_node(0)->offset = 4;
        // Gate resets are off by default; with InitialValue 0 and ScaleFactor 1, the plain case is
        // a running total of the raw inputs.
        return set_up(sumer_setup, with(keys, {{"inode.0", "0"}, {"bnode", "1"}, {"onode.0", "2"}, {"odtype.0", k.odtype},
                                               {"SampleRate", "100"}, {"ResetEnable", "0"}, {"SumOnTrue", "0"},
                                               {"ResetOnExceed", "0"}, {"DoDoubleSum", k.dbl}, {"TriggerMode", "1"},
                                               {"InitialValue", "0"}, {"ScaleFactor", "1"}, {"ID.0", "S"}}));
    }
    // Feeds the inputs (and the gate when given) in frames of 2; every output value.
    std::vector<double> run(const Kind &k, const std::vector<double> &in, const std::vector<uint8_t> &gate)
    {
        std::vector<double> got;
        const bool gated = !gate.empty();
        // Feeds frames of 2 samples, with a shorter last frame when in has odd length. The gate is
        // cut at the same indices, so a gated case needs a gate at least as long as in.
        for (size_t i = 0; i < in.size(); i += 2) {
            const size_t end = std::min(in.size(), i + 2);
            vesk::testing::FeedFrame g = gated ? samples(std::vector<uint8_t>(gate.begin() + i, gate.begin() + end))
                                               : vesk::testing::FeedFrame{};
            // Samples are converted to the input node's type and the outputs widened to double, so
            // one expected list serves every kind.
            if (k.input == 32) {
                std::vector<float> v;
                for (size_t j = i; j < end; ++j)
                    v.push_back(static_cast<float>(in[j]));
                EXPECT_TRUE(feed({samples(v), g}));
                // Outputs are collected after each feed, giving one value per input sample in
                // order.
                for (float x : out_samples<float>(0))
                    got.push_back(x);
            } else if (k.input == 288) {
                std::vector<uint32_t> v;
                for (size_t j = i; j < end; ++j)
                    v.push_back(static_cast<uint32_t>(in[j]));
                EXPECT_TRUE(feed({samples(v), g}));
                for (uint32_t x : out_samples<uint32_t>(0))
                    got.push_back(x);
            } else {
                std::vector<int32_t> v;
                for (size_t j = i; j < end; ++j)
                    v.push_back(static_cast<int32_t>(in[j]));
                EXPECT_TRUE(feed({samples(v), g}));
                for (int32_t x : out_samples<int32_t>(0))
                    got.push_back(x);
            }
        }
        return got;
    }
};

struct SumCase {
    const char *what;
    Keys keys;
    std::vector<uint8_t> gate;  // empty: no gate input fed
    std::vector<double> in, out;
};

TEST_F(Sumer, EveryVariantSumsAlikeForEveryKindOfSum)
{
    // Traced on all-ones input. TriggerMode 1 gives 0 for every gated sample and restarts from 0
    // afterwards. TriggerMode 2 resets only where the gate rises, counting a true first sample as
    // a rise, and that sample gives 0. Any other TriggerMode adds the sample where the gate goes
    // false, puts out the sum and then restarts, so {1, 1, 0, 0} gives 1, 2, 3, 1; a false first
    // sample does the same.
    const SumCase cases[] = {
        {"plain", {}, {}, {1, 2, 3}, {1, 3, 6}},
        {"SumOnTrue", {{"SumOnTrue", "1"}}, {1, 0, 1}, {1, 1, 1}, {1, 1, 2}},
        {"TriggerMode 1", {{"ResetEnable", "1"}, {"TriggerMode", "1"}}, {0, 1, 1, 0, 0}, {1, 1, 1, 1, 1}, {1, 0, 0, 1, 2}},
        {"TriggerMode 2", {{"ResetEnable", "1"}, {"TriggerMode", "2"}}, {0, 1, 1, 0, 1}, {1, 1, 1, 1, 1}, {1, 0, 1, 2, 0}},
        {"TriggerMode 2, true at the start", {{"ResetEnable", "1"}, {"TriggerMode", "2"}}, {1, 1, 1}, {1, 1, 1}, {0, 1, 2}},
        {"other TriggerMode", {{"ResetEnable", "1"}, {"TriggerMode", "5"}}, {1, 1, 0, 0}, {1, 1, 1, 1}, {1, 2, 3, 1}},
        {"other TriggerMode, false at the start", {{"ResetEnable", "1"}, {"TriggerMode", "0"}}, {0, 0, 0}, {1, 1, 1}, {1, 1, 2}},
        {"ResetEnable and SumOnTrue", {{"ResetEnable", "1"}, {"SumOnTrue", "1"}}, {1, 1, 0, 0, 1}, {1, 1, 1, 1, 1},
         {1, 2, 2, 0, 1}},
        {"ResetOnExceed 2", {{"ResetOnExceed", "1"}, {"SumExceedValue", "2"}}, {}, {1, 1, 1, 1}, {1, 2, 0, 1}},
    };
    // Each case runs for all four kinds and must log nothing. With SumOnTrue the sum holds while
    // the gate is false and restarts after the first false output, giving 2 then 0. ResetOnExceed
    // puts out 0 when the sum of 3 exceeds 2.
    for (const Kind &k : kKinds)
        for (const SumCase &c : cases) {
            SCOPED_TRACE(std::string(k.name) + ": " + c.what);
            TearDown();
            SetUp();
            ASSERT_TRUE(sumer(k, c.keys)) << new_log();
            EXPECT_EQ(run(k, c.in, c.gate), c.out);
            EXPECT_TRUE(nothing_reported()) << new_log();
        }
}

TEST_F(Sumer, FloatSumsScaleEachSampleAndStartAtTheInitialValue)
{
    for (const Kind &k : {kKinds[0], kKinds[1]}) {
        SCOPED_TRACE(k.name);
        TearDown();
        SetUp();
        // ScaleFactor 0.5 scales each input before it is added, starting from InitialValue 10:
        // 10.5, 11, 11.5.
        ASSERT_TRUE(sumer(k, {{"ScaleFactor", "0.5"}, {"InitialValue", "10"}}));
        EXPECT_EQ(run(k, {1, 1, 1}, {}), (std::vector<double>{10.5, 11, 11.5}));
        EXPECT_EQ(output_node(0)->scale, 3.0f) << "a float sum leaves the node's scale";
        EXPECT_EQ(output_node(0)->offset, 4.0f);
        TearDown();
        SetUp();
        // The gate resets to the initial value.
        ASSERT_TRUE(sumer(k, {{"InitialValue", "10"}, {"ResetEnable", "1"}, {"TriggerMode", "1"}}));
        // With gate {0, 1, 0} the middle sample puts out the initial value 10 instead of adding,
        // and the third sample adds 1 to 10 again.
        EXPECT_EQ(run(k, {1, 1, 1}, {0, 1, 0}), (std::vector<double>{11, 10, 11}));
    }
}

TEST_F(Sumer, SingleAndDoublePrecisionSumsDifferWhereFloat32LosesTheAddend)
{
    std::vector<double> in(4, 1);
    ASSERT_TRUE(sumer(kKinds[0], {{"InitialValue", "16777216"}}));
    EXPECT_EQ(run(kKinds[0], in, {}), std::vector<double>(4, 16777216)) << "2^24 + 1 rounds back in float32";
    TearDown();
    SetUp();
    // The exact double sums 16777217 and 16777219 lie halfway between float32 neighbours 2 apart
    // and round to the even one (16777216 and 16777220), so the output repeats 16777220 instead of
    // stepping by 1.
    ASSERT_TRUE(sumer(kKinds[1], {{"InitialValue", "16777216"}}));
    // The double sum runs on: 2^24 + 1, + 2, + 3, + 4, each rounded only when output.
    EXPECT_EQ(run(kKinds[1], in, {}), (std::vector<double>{16777216, 16777218, 16777220, 16777220}));
}

TEST_F(Sumer, IntegerSumsWrapAndCountRaw)
{
    // Unlike a float sum, an integer sum replaces the preset scale 3 and offset 4 with 1 and 0.
    ASSERT_TRUE(sumer(kKinds[2], {}));
    EXPECT_EQ(output_node(0)->scale, 1.0f);
    EXPECT_EQ(output_node(0)->offset, 0.0f);
    // 4294967295 + 1 wraps to 0, and the next 5 is added to that 0.
    EXPECT_EQ(run(kKinds[2], {4294967295.0, 1, 5}, {}), (std::vector<double>{4294967295.0, 0, 5}));
    TearDown();
    SetUp();
    ASSERT_TRUE(sumer(kKinds[3], {}));
    // The int32 maximum plus 1 wraps to the minimum.
    EXPECT_EQ(run(kKinds[3], {2147483647, 1}, {}), (std::vector<double>{2147483647, -2147483648.0}));
    TearDown();
    SetUp();
    // uint32 limits compare unsigned, int32 limits by magnitude.
    ASSERT_TRUE(sumer(kKinds[2], {{"ResetOnExceed", "1"}, {"SumExceedValue", "4294967294"}}));
    // A sum equal to the limit is kept, while 4294967295 exceeds 4294967294 and gives 0, so only a
    // sum strictly above the limit resets.
    EXPECT_EQ(run(kKinds[2], {4294967294.0, 1, 1}, {}), (std::vector<double>{4294967294.0, 0, 1}));
    TearDown();
    SetUp();
    ASSERT_TRUE(sumer(kKinds[3], {{"ResetOnExceed", "1"}, {"SumExceedValue", "2"}}));
    // -1 and -2 stay within magnitude 2; -3 exceeds it and gives 0, and the next -1 starts over.
    EXPECT_EQ(run(kKinds[3], {-1, -1, -1, -1}, {}), (std::vector<double>{-1, -2, 0, -1}));
}

TEST_F(Sumer, OutputFramesFollowTheInputFramesWithTheirOwnSequence)
{
    ASSERT_TRUE(sumer(kKinds[0], {}));
    ASSERT_TRUE(feed({samples<float>({1, 2, 3}), {}}));
    ASSERT_TRUE(feed({samples<float>({4}), {}}));
    // Two input frames give two output frames of matching counts, the second numbered 1.
    const auto got = out(0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].count, 3u);
    EXPECT_EQ(got[1].count, 1u);
    EXPECT_EQ(got[1].sequence, 1u);
    EXPECT_STREQ(prof_get(output_node(0)->profile, "ID"), "S");
    finish();
    EXPECT_TRUE(out(0).empty()) << "finish publishes nothing";
}

TEST_F(Sumer, AGateFrameOfAnotherLengthIsAnInternalError)
{
    ASSERT_TRUE(sumer(kKinds[0], {{"SumOnTrue", "1"}}));
    // A three-sample input frame with a two-sample gate frame is logged as an error from the sumer
    // and publishes nothing.
    ASSERT_TRUE(feed({samples<float>({1, 2, 3}), samples<uint8_t>({1, 1})}));
    EXPECT_NE(new_log().find("ERR_@ File Vesk/Modules/Sumer"), std::string::npos) << new_log();
    EXPECT_TRUE(out(0).empty());
}

// A refusal case: kind supplies odtype and DoDoubleSum, while input and gate set the node types
// separately, so inputs that do not match the kind can be built.
struct RefusedCase {
    const char *what;
    const Kind &kind;
    uint32_t input, gate;
    Keys keys;
};

TEST_F(Sumer, BadSettingsAreRefusedAtSetUp)
{
    // The refusals cover an int16 output type, ResetOnExceed combined with SumOnTrue or
    // ResetEnable, input types that do not match the sum kind, a float gate, ResetOnExceed with no
    // limit or a negative unsigned one, SampleRate 0 and a ScaleFactor that is not a number.
    const RefusedCase cases[] = {
        {"odtype 784", kKinds[0], 32, 264, {{"odtype.0", "784"}}},
        {"ResetOnExceed with SumOnTrue", kKinds[0], 32, 264, {{"ResetOnExceed", "1"}, {"SumOnTrue", "1"}}},
        {"ResetOnExceed with ResetEnable", kKinds[2], 288, 264, {{"ResetOnExceed", "1"}, {"ResetEnable", "1"}}},
        {"int16 input into a float sum", kKinds[0], 784, 264, {}},
        {"float input into an int32 sum", kKinds[3], 32, 264, {}},
        {"float gate", kKinds[0], 32, 32, {{"SumOnTrue", "1"}}},
        {"no SumExceedValue", kKinds[0], 32, 264, {{"ResetOnExceed", "1"}}},
        {"negative uint32 limit", kKinds[2], 288, 264, {{"ResetOnExceed", "1"}, {"SumExceedValue", "-1"}}},
        {"SampleRate 0", kKinds[0], 32, 264, {{"SampleRate", "0"}}},
        {"ScaleFactor not a number", kKinds[0], 32, 264, {{"ScaleFactor", "x"}}},
    };
    for (const RefusedCase &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // The nodes are made here, not through sumer(), so that the gate node's type can vary per
        // case.
        nodes({{c.input}, {c.gate}}, 1);
        EXPECT_FALSE(set_up(sumer_setup, with(c.keys, {{"inode.0", "0"}, {"bnode", "1"}, {"onode.0", "2"},
                                                       {"odtype.0", c.kind.odtype}, {"SampleRate", "100"},
                                                       {"ResetEnable", "0"}, {"SumOnTrue", "0"}, {"ResetOnExceed", "0"},
                                                       {"DoDoubleSum", c.kind.dbl}, {"TriggerMode", "1"},
                                                       {"InitialValue", "0"}, {"ScaleFactor", "1"}})));
        EXPECT_TRUE(refused(SUMER_SOURCE)) << new_log();
    }
}

}  // namespace sumer_test
