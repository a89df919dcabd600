// Test support for the window layer and its users (one test source per executable):
// offscreen windows, the driver in a fixture that fails the test on anything
// unscripted, and leak reports from inside the toolkit's font and display libraries
// (named by library, never our code) left out of these tests only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mfc/afxdriver.h"

extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions() {
    // Only libraries whose own caches outlive the process: naming the toolkit's core
    // libraries would also hide leaks of ours made inside its event delivery.
    return "leak:libfontconfig\nleak:libdbus\nleak:libQt6DBus\nleak:libglib\nleak:libxkbcommon\n"
           "leak:libEGL\nleak:libGLX\n";
}

// Every registered dialog template's number, in order (the template walk of the tests).
AFX_API std::vector<UINT> AfxTemplateIds();

namespace afxtest {

#ifndef AFXTEST_NO_OFFSCREEN
inline const bool offscreen = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return true;
}();
#endif

class DriverTest : public ::testing::Test {
protected:
    void TearDown() override {
        std::string all;
        for (const auto &f : drv.failures)
            all += f + "\n";
        EXPECT_TRUE(drv.failures.empty()) << all;
    }
    AfxDriver drv;
};

} // namespace afxtest
