// The viscosity-corrected flow through the module harness: the fixed answers, the curve
// of a viscosity beyond the calibration, interpolation between curves, the fluid's
// viscosity line, and every check of the two files; a set-up refused for each.
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applcatn/rdsk.h"
#include "modules/catvflow.h"
#include "modules/setups.h"
#include "vesk/testing/module_harness.h"

namespace {

using vesk::testing::Keys;
using vesk::testing::samples;

// The source name the refused checks look for in the log.
const char kSource[] = "Vesk/Modules/Catvflow";

// Two name lines, then two temperature and viscosity points: 10 at 20 and 3 at 80.
const std::string kFluid = "fluid\nname\n20 10\n80 3\n";
// Curves of viscosity 8, 6 and 5 whose K-factors are 100, 150 and 200 everywhere.
const std::string kHead = "a\nb\nc\nd\n";
// Four head lines, then curves separated by blank lines. Each curve opens with "0 viscosity", and
// each following line is a ratio and its K-factor.
const std::string kCal = kHead + "0 8\n0.1 100\n1000 100\n\n0 6\n0.1 150\n1000 150\n\n0 5\n0.1 200\n1000 200\n";

// The caller's keys go ahead of the defaults, so where both set a key, the caller's value is the
// one used.
Keys with(Keys keys, const Keys &more)
{
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

class Catvflow : public vesk::testing::ModuleHarness {
protected:
    // Creates the ram disk file and copies the text into its extension. An empty text leaves the
    // file empty.
    void file(const std::string &name, const std::string &text)
    {
        ASSERT_NE(rdsk_create(name.c_str()), nullptr);
        if (!text.empty())
            memcpy(rdsk_extend(static_cast<uint32_t>(text.size())), text.data(), text.size());
    }
    // Nodes 0 to 2 are flow, temperature (of in_type) and pressure, and node 3 is the output.
    // Pressure correction is off unless the keys turn it on.
    bool catvflow(const std::string &fluid = kFluid, const std::string &cal = kCal, const Keys &keys = {},
                  uint32_t in_type = 32)
    {
        file("\\catfluid\\fil1.fld", fluid);
        file("\\catflow\\fil1.cal", cal);
        nodes({{32}, {in_type}, {32}}, 1);
        return set_up(setup_CATVFLOW,
                      with(keys, {{"inode.0", "0"}, {"inode.1", "1"}, {"inode.2", "2"}, {"onode.0", "3"},
                                  {"DoPressureCorr", "0"}, {"FileVesk2", "fil1.fld"}, {"FileVesk", "fil1.cal"},
                                  {"SampleRate", "100"}, {"odtype.0", "32"}, {"ID.0", "Q"}}));
    }
    // The pressure input is all zeros, so only flow and temperature matter here.
    std::vector<float> flow(const std::vector<float> &f, const std::vector<float> &t)
    {
        EXPECT_TRUE(feed({samples(f), samples(t), samples(std::vector<float>(f.size(), 0.0f))}));
        return out_samples<float>(0);
    }
};

TEST_F(Catvflow, FixedAnswersAndTheCurvesBeyondTheCalibration)
{
    ASSERT_TRUE(catvflow()) << new_log();
    const auto v = flow({5, 0, 60000, 100, 30}, {-273.15f, 20, 80, 20, 80});
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[0], 2000000.0f) << "at absolute zero";
    EXPECT_EQ(v[1], 0.0f) << "a ratio below every curve";
    EXPECT_EQ(v[2], 1000000.0f) << "a ratio beyond the last curve";
    // At 20 the viscosity is 10, above every curve, so the first curve's K of 100 holds: 100 × 60
    // / 100 = 60. Below, at 80 the viscosity is 3, so K is 200: 30 × 60 / 200 = 9.
    EXPECT_FLOAT_EQ(v[3], 60.0f) << "viscosity 10 is above the first curve's 8";
    EXPECT_FLOAT_EQ(v[4], 9.0f) << "viscosity 3 is below the last curve's 5";
    EXPECT_TRUE(nothing_reported()) << new_log();
}

TEST_F(Catvflow, BetweenTwoCurvesTheKFactorFollowsTheLogOfTheViscosity)
{
    CatvflowModel m{};
    m.t1 = 20;
    m.nu1 = 10;
    m.t2 = 80;
    m.nu2 = 3;
    // Fits the fluid's viscosity line through the two points. The later checks show it returns 10
    // at 20 and 3 at 80.
    ASSERT_EQ(catvflow_fit_viscosity(&m, 0), 1);
    EXPECT_NEAR(catvflow_viscosity_at(&m, 20), 10, 0.01);
    EXPECT_NEAR(catvflow_viscosity_at(&m, 80), 3, 0.01);
    ASSERT_TRUE(catvflow()) << new_log();
    // Find a temperature whose viscosity lies between 8 and 6.
    float t = 20;
    // The viscosity falls as the temperature rises, so this stops below 7, which lies between the
    // curves for 8 and 6.
    while (catvflow_viscosity_at(&m, t) > 7)
        t += 0.5f;
    const double nu = catvflow_viscosity_at(&m, t);
    // Interpolates on log10 of the viscosity: nu = 8 gives 100 and nu = 6 gives 150.
    const double k = 150 + (100 - 150) * log10(nu / 6) / log10(8.0 / 6);
    const auto v = flow({50}, {t});
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NEAR(v[0], 50 * 60 / k, 1e-3);
}

TEST_F(Catvflow, PressureCorrectionReadsTheThirdInput)
{
    ASSERT_TRUE(catvflow(kFluid, kCal, {{"DoPressureCorr", "1"}})) << new_log();
    ASSERT_TRUE(feed({samples(std::vector<float>{100, 100}), samples(std::vector<float>{20, 20}),
                      samples(std::vector<float>{0, 1e6f})}));
    const auto v = out_samples<float>(0);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_FLOAT_EQ(v[0], 60.0f);
    // The first sample, at zero pressure, gives 60 as in the first test. A pressure of 1e6 sends
    // the output to 0.
    EXPECT_EQ(v[1], 0.0f) << "the pressure raises the viscosity so far that the ratio falls below every curve";
}

TEST_F(Catvflow, FramesOfOtherLengthsAreAnInternalError)
{
    ASSERT_TRUE(catvflow());
    // The flow frame has two samples while the other inputs have one. That is logged as an error,
    // and nothing is output.
    ASSERT_TRUE(feed({samples(std::vector<float>{1, 2}), samples(std::vector<float>{20}),
                      samples(std::vector<float>{0})}));
    EXPECT_NE(new_log().find("ERR_@ File Vesk/Modules/Catvflow"), std::string::npos);
    EXPECT_TRUE(out(0).empty());
}

// Builds n curves with viscosities 20, 19, …, each with the given number of points at ratios 1, 2,
// … and a K-factor of 100. The first and last checks show 3 to 10 curves and up to 30 points are
// accepted.
std::string curves(int n, int points = 2)
{
    std::string s = kHead;
    for (int k = 0; k < n; ++k) {
        s += "0 " + std::to_string(20 - k) + "\n";
        for (int i = 0; i < points; ++i)
            s += std::to_string(i + 1) + " 100\n";
        s += "\n";
    }
    return s;
}

TEST_F(Catvflow, FilesOutsideTheirFormatAreRefused)
{
    const struct {
        const char *what;
        std::string fluid, cal;
        Keys keys;
        uint32_t in_type;
    } cases[] = {
        {"2 curves", kFluid, curves(2), {}, 32},
        {"11 curves", kFluid, curves(11), {}, 32},
        {"31 points", kFluid, curves(3, 31), {}, 32},
        {"a curve of one point", kFluid, curves(2) + "0 1\n5 100\n", {}, 32},
        {"ratios not rising", kFluid, kHead + "0 8\n1 100\n1 100\n\n0 6\n1 1\n2 2\n\n0 5\n1 1\n2 2\n", {}, 32},
        {"viscosities not falling", kFluid, kHead + "0 8\n1 1\n2 2\n\n0 9\n1 1\n2 2\n\n0 5\n1 1\n2 2\n", {}, 32},
        {"a ratio of 0", kFluid, kHead + "0 8\n0 1\n2 2\n\n0 6\n1 1\n2 2\n\n0 5\n1 1\n2 2\n", {}, 32},
        {"a curve viscosity of 0", kFluid, kHead + "0 8\n1 1\n2 2\n\n0 6\n1 1\n2 2\n\n0 0\n1 1\n2 2\n", {}, 32},
        {"a point of one number", kFluid, kHead + "0 8\n1\n2 2\n\n0 6\n1 1\n2 2\n\n0 5\n1 1\n2 2\n", {}, 32},
        {"a line too long", kFluid, kHead + "0 8\n1 " + std::string(300, '1') + "\n", {}, 32},
        {"equal temperatures", "a\nb\n20 10\n20 3\n", kCal, {}, 32},
        {"a fluid viscosity of 0", "a\nb\n20 0\n80 3\n", kCal, {}, 32},
        {"three fluid lines", "a\nb\n20 10\n", kCal, {}, 32},
        {"a fluid point of text", "a\nb\n20 ten\n80 3\n", kCal, {}, 32},
        {"no viscosity line", "a\nb\n20 0.01\n80 0.02\n", kCal, {}, 32},
        {"missing fluid file", kFluid, kCal, {{"FileVesk2", "fil2.fld"}}, 32},
        {"missing calibration file", kFluid, kCal, {{"FileVesk", "fil2.cal"}}, 32},
        {"odtype int16", kFluid, kCal, {{"odtype.0", "784"}}, 32},
        {"int16 temperature", kFluid, kCal, {}, 784},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Rebuilds the harness so the files and nodes of one case do not carry into the next.
        TearDown();
        SetUp();
        EXPECT_FALSE(catvflow(c.fluid, c.cal, c.keys, c.in_type));
        EXPECT_TRUE(refused(kSource)) << new_log();
    }
}

TEST_F(Catvflow, TenCurvesOfThirtyPointsAreAccepted)
{
    EXPECT_TRUE(catvflow(kFluid, curves(10, 30))) << new_log();
}

} // namespace
