// The signed speed through the module harness: direction from float and int32 positions,
// the first frame's correction, the roll-over check at its limit, and refused set-ups.
#include <math.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/setups.h"
#include "vesk/testing/module_harness.h"

namespace sgnspeed_test {

using vesk::testing::samples;

// The source name the refusal check looks for in the log.
const char kSource[] = "Vesk/Modules/Sgnspeed";

class Sgnspeed : public vesk::testing::ModuleHarness {
protected:
    // Builds node 0 with the speed type and node 1 with the position type. It then sets the module
    // up to read speed from inode.0 and position from inode.1 and to write type 32, read back as
    // floats, to node 2. Returns false when the set-up is refused.
    bool sgnspeed(uint32_t position_type, const char *rollover = "0", uint32_t speed_type = 32)
    {
        nodes({{speed_type}, {position_type}}, 1);
        return set_up(setup_SGNSPEED, {{"inode.0", "0"}, {"inode.1", "1"}, {"onode.0", "2"}, {"SampleRate", "100"}, {"ID.0", "X"},
                                       {"odtype.0", "32"}, {"Chk_Rollover", rollover}});
    }
};

// The output is the speed with the sign of the position's last move, and a sample that does not
// move keeps the sign before it. In the third case the unmoved second sample comes out negative,
// and the first copies it.
TEST_F(Sgnspeed, FloatPositionsGiveTheSignAndTheFirstSampleFollowsTheSecond)
{
    const struct {
        std::vector<float> position, expected;
    } cases[] = {
        {{1, 2, 2}, {5, 5, 5}},
        {{3, 2, 2}, {-5, -5, -5}},
        {{-1, -1, 4}, {-5, -5, 5}},
    };
    // TearDown and SetUp give each case a fresh module, so every case sees its own first frame.
    for (const auto &c : cases) {
        TearDown();
        SetUp();
        ASSERT_TRUE(sgnspeed(32)) << new_log();
        ASSERT_TRUE(feed({samples(std::vector<float>{5, 5, 5}), samples(c.position)}));
        EXPECT_EQ(out_samples<float>(0), c.expected);
    }
}

// The second frame's first position, 4, equals the first frame's last, so it keeps the fall and
// gives -1; only the step to 5 turns it to 1.
TEST_F(Sgnspeed, TheDirectionCarriesIntoTheNextFrame)
{
    ASSERT_TRUE(sgnspeed(32));
    ASSERT_TRUE(feed({samples(std::vector<float>{1, 1}), samples(std::vector<float>{5, 4})}));
    ASSERT_TRUE(feed({samples(std::vector<float>{1, 1}), samples(std::vector<float>{4, 5})}));
    EXPECT_EQ(out_samples<float>(0), (std::vector<float>{-1, -1, -1, 1}));
}

TEST_F(Sgnspeed, AWrappingCounterIsARiseOnlyWithTheCheck)
{
    const struct {
        const char *rollover;
        std::vector<int32_t> position;
        float last;
    } cases[] = {
        {"1", {0, 2147483000, -2147483000}, 2},   // the wrap reads as a rise (the jump up before it as a fall)
        {"0", {0, 2147483000, -2147483000}, -2},
        {"1", {0, 10, 32000010}, 2},               // halved rise of 16000000: motion
        {"1", {0, 10, 32000012}, -2},              // halved rise of 16000001: a wrap
    };
    for (const auto &c : cases) {
        TearDown();
        SetUp();
        // Position type 800 is the one fed with int32_t samples here.
        ASSERT_TRUE(sgnspeed(800, c.rollover)) << new_log();
        ASSERT_TRUE(feed({samples(std::vector<float>{2, 2, 2}), samples(c.position)}));
        EXPECT_EQ(out_samples<float>(0).back(), c.last) << c.rollover << " " << c.position[2];
    }
}

TEST_F(Sgnspeed, ASpeedOfZeroStaysZero)
{
    ASSERT_TRUE(sgnspeed(32));
    ASSERT_TRUE(feed({samples(std::vector<float>{0, 0}), samples(std::vector<float>{-1, -2})}));
    for (float v : out_samples<float>(0))
        EXPECT_EQ(v, 0.0f);
}

TEST_F(Sgnspeed, FramesOfDifferentLengthsAreAnInternalError)
{
    ASSERT_TRUE(sgnspeed(32));
    // A speed frame of three samples meets a position frame of one. Feed still succeeds, but the
    // module logs an error under its source and publishes nothing.
    ASSERT_TRUE(feed({samples(std::vector<float>{1, 1, 1}), samples(std::vector<float>{1})}));
    EXPECT_NE(new_log().find("ERR_@ File Vesk/Modules/Sgnspeed"), std::string::npos);
    EXPECT_TRUE(out(0).empty());
}

TEST_F(Sgnspeed, BadTypesAreRefused)
{
    const struct {
        uint32_t position, speed;
    } cases[] = {{784, 32}, {272, 32}, {32, 784}};
    for (const auto &c : cases) {
        TearDown();
        SetUp();
        // Position types 784 and 272 and speed type 784 are each refused.
        EXPECT_FALSE(sgnspeed(c.position, "0", c.speed));
        EXPECT_TRUE(refused(kSource)) << new_log();
    }
    // Output type 784 is refused as well; this profile also leaves Chk_Rollover out.
    TearDown();
    SetUp();
    nodes({{32}, {32}}, 1);
    EXPECT_FALSE(set_up(setup_SGNSPEED, {{"inode.0", "0"}, {"inode.1", "1"}, {"onode.0", "2"}, {"SampleRate", "100"}, {"ID.0", "X"},
                                         {"odtype.0", "784"}}));
    EXPECT_TRUE(refused(kSource)) << new_log();
}

}  // namespace sgnspeed_test
