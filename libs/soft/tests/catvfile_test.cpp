// The flowmeter files as the device reads them, checked on the PC.
#include <gtest/gtest.h>

#include <string>

#include "catvfile.h"

namespace {

using soft::checkCalibrationFile;
using soft::checkFluidFile;

// The header is "10 <viscosity>", followed by points i and 100+i for i from 1 to the count, so the
// ratios rise. std::to_string prints the viscosity with six decimals, so curve(50, 2) is "10
// 50.000000\n1 101\n2 102\n".
std::string curve(double viscosity, int points) {
    std::string s = "10 " + std::to_string(viscosity) + "\n";
    for (int i = 1; i <= points; ++i)
        s += std::to_string(i) + " " + std::to_string(100 + i) + "\n";
    return s;
}

std::string calibration(int curves, int points = 3) {
    std::string s = "Meter 42\nSerial 7\nDate\nUnits\n";
    for (int c = 0; c < curves; ++c) {
        if (c > 0)
            s += "\n";
        s += curve(100.0 / (c + 1), points);
    }
    return s;
}

TEST(CatvFile, CalibrationFiles) {
    struct Case {
        std::string text;
        const char *reason;
        int line;
    };
    const std::string longLine(256, '1');
    const Case cases[] = {
        {calibration(10), nullptr, 0},
        {calibration(3), nullptr, 0},
        {calibration(3, 30), nullptr, 0},
        {calibration(3, 2), nullptr, 0},
        {calibration(2), "fewer than 3 curves", 14},
        {calibration(11), "more than 10 curves", 55},
        {calibration(3, 31), "more than 30 points in a curve", 36},
        {calibration(3, 1), "a curve of fewer than 2 points", 7},
        {"a\nb\nc\nd\n10 50\n1 1\nx 2\n", "a curve point is not two numbers", 7},
        {"a\nb\nc\nd\nten 50\n1 1\n2 2\n", "a curve header is not two numbers", 5},
        {"a\nb\nc\nd\n10 50\n1 1\n1 2\n", "the ratios of a curve do not rise", 7},
        {"a\nb\nc\nd\n10 50\n0 1\n1 2\n", "a ratio is not above 0", 6},
        {"a\nb\nc\nd\n10 0\n1 1\n2 2\n", "a curve viscosity is not above 0", 5},
        {"a\nb\nc\nd\n10 50\n1 1\n2 2\n\n10 60\n1 1\n2 2\n", "the curve viscosities do not fall", 9},
        {"a\nb\nc\n" + longLine + "\n", "the line is too long", 4},
        {"a\r\nb\r\nc\r\nd\r\n" + curve(9, 2) + "\r\n" + curve(8, 2) + "\r\n" + curve(7, 2), nullptr, 0},
        {"", "fewer than 3 curves", 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        const soft::CatvFileFault f = checkCalibrationFile(c.text);
        if (c.reason == nullptr) {
            // The streamed reason and line are printed only when the check fails, which happens
            // only when the reason is not null.
            EXPECT_EQ(f.reason, nullptr) << f.reason << " line " << f.line;
            continue;
        }
        // The test stops here on a null reason so that EXPECT_STREQ never compares against null.
        ASSERT_NE(f.reason, nullptr);
        EXPECT_STREQ(f.reason, c.reason);
        EXPECT_EQ(f.line, c.line);
    }
}

TEST(CatvFile, FluidFiles) {
    struct Case {
        const char *text, *reason;
        int line;
    };
    const Case cases[] = {
        {"Oil\nSAE 30\n40 100\n100 11\n", nullptr, 0},
        {"Oil\nSAE 30\n40 100\n", "a fluid point is not two numbers", 4},
        {"Oil\nSAE 30\n40 100\n40 11\n", "the fluid's two temperatures are equal", 4},
        {"Oil\nSAE 30\n40 0\n100 11\n", "a fluid viscosity is not above 0", 4},
        {"Oil\nSAE 30\nforty 100\n100 11\n", "a fluid point is not two numbers", 3},
        {"Oil\nSAE 30\n40 nan\n100 11\n", "a fluid point is not two numbers", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const soft::CatvFileFault f = checkFluidFile(c.text);
        if (c.reason == nullptr) {
            EXPECT_EQ(f.reason, nullptr) << f.reason;
            continue;
        }
        ASSERT_NE(f.reason, nullptr);
        EXPECT_STREQ(f.reason, c.reason);
        EXPECT_EQ(f.line, c.line);
    }
}

} // namespace
