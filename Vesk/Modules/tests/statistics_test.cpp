// Block statistics through the module harness: every mode over one block, percentiles,
// blocks that span frames, and refused set-ups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/setups.h"
#include "vesk/testing/module_harness.h"

namespace statistics_test {

using vesk::testing::Keys;
using vesk::testing::samples;

// Source name that refused() looks for in the log after a set-up fails.
const char kSource[] = "Vesk/Modules/Statistics";

class Statistics : public vesk::testing::ModuleHarness {
protected:
    // Sets up one input node of in_type feeding output node 1; the ID and Units keys are checked
    // later on the output node's profile.
    bool statistics(const std::string &mode, const std::string &percentile = "50", const std::string &factor = "4",
                    uint32_t in_type = 32)
    {
        nodes({{in_type}}, 1);
        return set_up(setup_STATISTICS, {{"inode.0", "0"}, {"onode.0", "1"}, {"SampleRate", "100"},
                                         {"odtype.0", "32"}, {"DownSampleFactor", factor}, {"Mode", mode},
                                         {"Percentile", percentile}, {"ID.0", "ST"}, {"Units", "kN"}});
    }
};

TEST_F(Statistics, EachModeOverOneBlock)
{
    // Mode 1 matches the n-1 standard deviation of 1..4, sqrt(5/3) = 1.2909944, and mode 2 the
    // root mean square, sqrt(30/4) = 2.7386128. Percentiles of the unsorted {4, 1, 3, 2} give the
    // minimum at 0, the maximum at 100, and 2.5 (halfway between 2 and 3) at 50. Constant input
    // gives 0 for modes 1 and 3.
    const struct {
        const char *mode, *percentile;
        std::vector<float> in;
        float expected;
    } cases[] = {
        {"0", "0", {1, 2, 3, 4}, 2.5f},
        {"1", "0", {1, 2, 3, 4}, 1.2909944f},
        {"2", "0", {1, 2, 3, 4}, 2.7386128f},
        {"3", "0", {1, 2, 3, 4}, 1.64f},
        {"4", "0", {1, 2, 3, 4}, 0.0f},
        {"5", "50", {4, 1, 3, 2}, 2.5f},
        {"5", "0", {4, 1, 3, 2}, 1.0f},
        {"5", "100", {4, 1, 3, 2}, 4.0f},
        {"258", "0", {1, 2, 3, 4}, 2.7386128f},  // the low byte is the mode
        {"1", "0", {7, 7, 7, 7}, 0.0f},
        {"3", "0", {7, 7, 7, 7}, 0.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.percentile);
        TearDown();
        SetUp();
        ASSERT_TRUE(statistics(c.mode, c.percentile)) << new_log();
        ASSERT_TRUE(feed({samples(c.in)}));
        // Four samples fill exactly one block of the default DownSampleFactor 4, and its single
        // value is read after finish().
        finish();
        const auto v = out_samples<float>(0);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_FLOAT_EQ(v[0], c.expected);
    }
}

TEST_F(Statistics, ABlockOverTwoFramesEqualsOneFrame)
{
    ASSERT_TRUE(statistics("1"));
    EXPECT_STREQ(prof_get(output_node(0)->profile, "ID"), "ST");
    EXPECT_STREQ(prof_get(output_node(0)->profile, "Units"), "kN");
    // With a factor of 4 the first block {1, 2, 3, 4} spans both frames, the second {10, 10, 10,
    // 10} has deviation 0, and the trailing 5 is left alone in an unfinished block.
    ASSERT_TRUE(feed({samples(std::vector<float>{1, 2, 3})}));
    ASSERT_TRUE(feed({samples(std::vector<float>{4, 10, 10, 10, 10, 5})}));
    finish();
    // Both block values arrive together in one output frame of count 2.
    const auto f = out(0);
    ASSERT_EQ(f.size(), 1u);
    ASSERT_EQ(f[0].count, 2u) << "the incomplete third block gives nothing";
    EXPECT_FLOAT_EQ(f[0].as<float>()[0], 1.2909944f);
    EXPECT_FLOAT_EQ(f[0].as<float>()[1], 0.0f);
}

TEST_F(Statistics, BadSettingsAreRefused)
{
    // Mode 6, percentiles outside 0..100, a DownSampleFactor of 1 and int16 input must each be
    // refused.
    const struct {
        const char *what, *mode, *percentile, *factor;
        uint32_t in_type;
    } cases[] = {
        {"Mode 6", "6", "50", "4", 32},
        {"Percentile 101", "5", "101", "4", 32},
        {"Percentile -1", "5", "-1", "4", 32},
        {"DownSampleFactor 1", "0", "50", "1", 32},
        {"int16 input", "0", "50", "4", 784},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        EXPECT_FALSE(statistics(c.mode, c.percentile, c.factor, c.in_type));
        EXPECT_TRUE(refused(kSource)) << new_log();
    }
}

}  // namespace statistics_test
