// The moving average through the module harness: window lengths, the int16 form's
// truncation, output frames that fill apart from the input's, and refused set-ups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/setups.h"
#include "vesk/testing/module_harness.h"

namespace {

using vesk::testing::Keys;
using vesk::testing::samples;

// Source name that each refused set-up in BadSettingsAreRefused must have been reported under.
const char kSource[] = "Vesk/Modules/Smooth";

class Smooth : public vesk::testing::ModuleHarness {
protected:
    // Frames of 8 at 100 Hz.
    bool smooth(const std::string &taps, uint32_t type = 32, uint32_t in_type = 32)
    {
        // One input node of in_type with scale 0.25 and offset 3.0, plus one output node; the
        // window test checks that the output takes over both values.
        nodes({{in_type, 0.25f, 3.0f}}, 1);
        // The output type comes from "odtype.0" apart from the input node's type, so mismatched
        // pairs can be set up on purpose.
        return set_up(setup_SMOOTH, {{"inode.0", "0"}, {"onode.0", "1"}, {"SampleRate", "100"}, {"ID.0", "X"}, {"TapCount", taps},
                                     {"odtype.0", std::to_string(type)}});
    }
};

struct Case {
    const char *taps;
    std::vector<float> in;
    std::vector<float> expected;
};

TEST_F(Smooth, TheWindowIsCentredOnItsMean)
{
    // Traced: 3 taps over 3, 6, 9, 12 give full-window means 6 and 9, and the first mean also
    // stands for the sample before its window's centre, so four inputs yield three outputs; 4 taps
    // over 1..5 do the same with 2.5 and 3.5.
    const Case cases[] = {
        {"1", {1, 2, 3}, {1, 2, 3}},
        {"3", {3, 6, 9, 12}, {6, 6, 9}},
        {"4", {1, 2, 3, 4, 5}, {2.5f, 2.5f, 3.5f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.taps);
        // Each case starts from a fresh harness before its nodes and module are set up.
        TearDown();
        SetUp();
        ASSERT_TRUE(smooth(c.taps)) << new_log();
        EXPECT_EQ(output_node(0)->scale, 0.25f);
        EXPECT_EQ(output_node(0)->offset, 3.0f);
        ASSERT_TRUE(feed({samples(c.in)}));
        finish();
        EXPECT_EQ(out_samples<float>(0), c.expected);
    }
}

TEST_F(Smooth, Int16MeansTruncateTowardZero)
{
    // The mean of -1 and -2 is -1.5, and truncation toward zero gives -1 where flooring would give
    // -2.
    ASSERT_TRUE(smooth("2", 784, 784));
    ASSERT_TRUE(feed({samples(std::vector<int16_t>{-1, -2})}));
    finish();
    EXPECT_EQ(out_samples<int16_t>(0), std::vector<int16_t>{-1});
}

TEST_F(Smooth, ALongInt16WindowDoesNotOverflowItsSum)
{
    // A full window sums 70000 × 32767 = 2293690000, more than an int32 holds, and ten feeds of
    // 7000 fill exactly one window.
    ASSERT_TRUE(smooth("70000", 784, 784));
    for (int k = 0; k < 10; ++k)
        ASSERT_TRUE(feed({samples(std::vector<int16_t>(7000, 32767))}));
    finish();
    const auto v = out_samples<int16_t>(0);
    ASSERT_EQ(v.size(), 35000u);
    EXPECT_EQ(v.front(), 32767);
}

TEST_F(Smooth, OutputFramesFillApartFromTheInputAndFinishPublishesTheRest)
{
    ASSERT_TRUE(smooth("3"));
    ASSERT_TRUE(feed({samples(std::vector<float>(6, 1.0f))}));  // 5 outputs
    ASSERT_TRUE(feed({samples(std::vector<float>(6, 1.0f))}));  // 6 more: one frame of 8
    auto f = out(0);
    // The 8-sample frame goes out as soon as it is full; the remaining 3 of the 11 outputs wait
    // for finish().
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].count, 8u);
    finish();
    f = out(0);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].count, 3u);
    // The frame published by finish() is the second output frame, so it is numbered 1 after the
    // first full frame's 0.
    EXPECT_EQ(f[0].sequence, 1u);
}

TEST_F(Smooth, BadSettingsAreRefused)
{
    const struct {
        const char *what, *taps;
        uint32_t type, in_type;
    } cases[] = {
        {"TapCount 0", "0", 32, 32},
        {"TapCount -3", "-3", 32, 32},
        {"odtype uint16", "2", 272, 272},
        {"int16 form on float", "2", 784, 32},
        {"float form on int16", "2", 32, 784},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        EXPECT_FALSE(smooth(c.taps, c.type, c.in_type));
        // Each bad setting has to be reported under the module's source name, not just make set_up
        // return false.
        EXPECT_TRUE(refused(kSource)) << new_log();
    }
}

} // namespace
