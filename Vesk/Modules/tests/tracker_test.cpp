// The minimum, maximum and range trackers through the module harness: each form over a
// table of inputs, the gate's three trigger modes, the raw direction on a negative scale,
// and the refused set-ups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/setups.h"
#include "vesk/testing/module_harness.h"

namespace {

using vesk::testing::Keys;
using vesk::testing::samples;

using SetupFn = void (*)(void *, Profile *);

// Returns keys with more appended after them, so the caller's keys come first.
Keys with(Keys keys, const Keys &more)
{
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

class Tracker : public vesk::testing::ModuleHarness {
protected:
    // Input 0, gate 1 (uint8), output 2.
    bool tracker(SetupFn setup, uint32_t type, uint32_t in_type, const Keys &keys = {}, float scale = 1.0f)
    {
        // The input node gets the given type and scale with offset 5; the gate node is type 264.
        nodes({{in_type, scale, 5.0f}, {264}}, 1);
        // odtype.0 picks the output type, and ResetEnable 0 is appended after the case's own keys.
        return set_up(setup, with(keys, {{"inode.0", "0"}, {"bnode", "1"}, {"onode.0", "2"}, {"SampleRate", "100"}, {"ID.0", "X"},
                                         {"odtype.0", std::to_string(type)}, {"ResetEnable", "0"}}));
    }
};

struct FloatCase {
    const char *what;
    SetupFn setup;
    Keys keys;
    std::vector<float> in;
    std::vector<uint8_t> gate;
    std::vector<float> expected;
};

// The min of 3, 1, 2 runs 3, 1, 1, and the range runs 0, 2, 2. In mode 1, a gate of 1 restarts the
// extreme from that sample: max gives 5, 9, 9, min gives 5, 9, 7, and range gives 0, 0, 2 (4 - 2).
// In mode 2, the gate at 3 restarts max at 3, and mode 7 gives each input back unchanged here.
TEST_F(Tracker, FloatFormsWithAndWithoutTheGate)
{
    const Keys mode1 = {{"ResetEnable", "1"}, {"TriggerMode", "1"}};
    const Keys mode2 = {{"ResetEnable", "1"}, {"TriggerMode", "2"}};
    const Keys other = {{"ResetEnable", "1"}, {"TriggerMode", "7"}};
    const FloatCase cases[] = {
        {"min", setup_MINTRACK, {}, {3, 1, 2}, {0, 0, 0}, {3, 1, 1}},
        {"max", setup_MAXTRACK, {}, {3, 1, 2}, {0, 0, 0}, {3, 3, 3}},
        {"range", setup_RNGTRACK, {}, {3, 1, 2}, {0, 0, 0}, {0, 2, 2}},
        {"max mode 1", setup_MAXTRACK, mode1, {5, 9, 7}, {0, 1, 0}, {5, 9, 9}},
        {"min mode 1", setup_MINTRACK, mode1, {5, 9, 7}, {0, 1, 0}, {5, 9, 7}},
        {"max mode 2", setup_MAXTRACK, mode2, {4, 6, 5, 3}, {1, 1, 0, 1}, {4, 6, 6, 3}},
        {"max other mode", setup_MAXTRACK, other, {4, 6, 5}, {1, 0, 0}, {4, 6, 5}},
        {"range mode 1", setup_RNGTRACK, mode1, {1, 4, 2}, {0, 1, 0}, {0, 0, 2}},
    };
    for (const FloatCase &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // Float output on a float input, with each case on a fresh harness.
        ASSERT_TRUE(tracker(c.setup, 32, 32, c.keys)) << new_log();
        ASSERT_TRUE(feed({samples(c.in), samples(c.gate)}));
        EXPECT_EQ(out_samples<float>(0), c.expected);
        EXPECT_TRUE(nothing_reported()) << new_log();
    }
}

// The first frame's minimum, 2, is kept into the second frame, whose 3 leaves it at 2; that second
// frame carries sequence 1.
TEST_F(Tracker, TheExtremesCarryOverFrames)
{
    ASSERT_TRUE(tracker(setup_MINTRACK, 32, 32));
    ASSERT_TRUE(feed({samples(std::vector<float>{4, 2}), samples(std::vector<uint8_t>{0, 0})}));
    ASSERT_TRUE(feed({samples(std::vector<float>{3}), samples(std::vector<uint8_t>{0})}));
    const auto f = out(0);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[1].as<float>(), std::vector<float>{2});
    EXPECT_EQ(f[1].sequence, 1u);
}

TEST_F(Tracker, Int16MinimumOnANegativeScaleFollowsTheRawMaximum)
{
    // With scale -0.5, the lowest value comes from the highest raw one: raw 30 is 5 - 15 = -10, so
    // the minimum follows raw 10, 30, 30. The output node takes on the input's scale and offset.
    ASSERT_TRUE(tracker(setup_MINTRACK, 784, 784, {}, -0.5f));
    EXPECT_EQ(output_node(0)->scale, -0.5f);
    EXPECT_EQ(output_node(0)->offset, 5.0f);
    ASSERT_TRUE(feed({samples(std::vector<int16_t>{10, 30, 20}), samples(std::vector<uint8_t>{0, 0, 0})}));
    EXPECT_EQ(out_samples<int16_t>(0), (std::vector<int16_t>{10, 30, 30}));
    TearDown();
    SetUp();
    // On a positive scale, the maximum follows the same raw values.
    ASSERT_TRUE(tracker(setup_MAXTRACK, 784, 784, {}, 0.5f));
    ASSERT_TRUE(feed({samples(std::vector<int16_t>{10, 30, 20}), samples(std::vector<uint8_t>{0, 0, 0})}));
    EXPECT_EQ(out_samples<int16_t>(0), (std::vector<int16_t>{10, 30, 30}));
}

TEST_F(Tracker, Int16RangeReaches60000InUint16)
{
    // Range of an Int16 input stored as uint16 (272): the output scale is the magnitude 2 of the
    // input's scale with offset 0, and raw 30000 to -30000 spans a range of 60000.
    ASSERT_TRUE(tracker(setup_RNGTRACK, 272, 784, {}, -2.0f));
    EXPECT_EQ(output_node(0)->scale, 2.0f);
    EXPECT_EQ(output_node(0)->offset, 0.0f);
    ASSERT_TRUE(feed({samples(std::vector<int16_t>{30000, -30000}), samples(std::vector<uint8_t>{0, 0})}));
    EXPECT_EQ(out_samples<uint16_t>(0), (std::vector<uint16_t>{0, 60000}));
}

TEST_F(Tracker, GateFramesOfAnotherLengthAreAnInternalError)
{
    // Three input samples against one gate sample log an error from MinMaxtrack, and no output
    // frame is published.
    ASSERT_TRUE(tracker(setup_MAXTRACK, 32, 32, {{"ResetEnable", "1"}, {"TriggerMode", "1"}}));
    ASSERT_TRUE(feed({samples(std::vector<float>{1, 2, 3}), samples(std::vector<uint8_t>{0})}));
    EXPECT_NE(new_log().find("ERR_@ File Vesk/Modules/MinMaxtrack"), std::string::npos) << new_log();
    EXPECT_TRUE(out(0).empty());
}

struct Refused {
    const char *what;
    SetupFn setup;
    uint32_t type, in_type;
    const char *source;
};

TEST_F(Tracker, OtherTypesAreRefused)
{
    // Set-up refuses each of these pairs of output and input type, and the log names the given
    // source.
    const Refused cases[] = {
        {"min uint16", setup_MINTRACK, 272, 784, "Vesk/Modules/MinMaxtrack"},
        {"max int32", setup_MAXTRACK, 800, 800, "Vesk/Modules/MinMaxtrack"},
        {"range int16", setup_RNGTRACK, 784, 784, "Vesk/Modules/Rngtrack"},
        {"float form on int16", setup_MAXTRACK, 32, 784, "Vesk/Modules/MinMaxtrack"},
        {"int16 form on float", setup_MINTRACK, 784, 32, "Vesk/Modules/MinMaxtrack"},
        {"range uint16 on float", setup_RNGTRACK, 272, 32, "Vesk/Modules/Rngtrack"},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        EXPECT_FALSE(tracker(c.setup, c.type, c.in_type));
        EXPECT_TRUE(refused(c.source)) << new_log();
    }
}

} // namespace
