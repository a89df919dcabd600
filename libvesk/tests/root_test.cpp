/*
 * Checks that e_path and e_path_buf put VESK_ROOT in front of absolute device paths only. Each
 * case sets or clears the variable, converts one path both ways, and TearDown clears it again.
 */
#include "vesk/root.h"

#include <gtest/gtest.h>
#include <cstdlib>

namespace {

struct RootCase {
    const char *root;   // nullptr: unset
    const char *device;
    const char *host;
};

class RootTest : public ::testing::TestWithParam<RootCase> {
protected:
    // Clearing the variable here keeps one case's root from leaking into the next case or into
    // other suites.
    void TearDown() override { unsetenv("VESK_ROOT"); }
};

TEST_P(RootTest, PrefixesAbsoluteDevicePaths)
{
    const RootCase &c = GetParam();
    if (c.root)
        setenv("VESK_ROOT", c.root, 1);
    else
        unsetenv("VESK_ROOT");
    EXPECT_EQ(e_path(c.device), c.host);
    char buf[256];
    // e_path_buf returns the length of the string it wrote, so a trailing-slash root like
    // "/tmp/r1/" must yield exactly "/tmp/r1/hd/yub".
    EXPECT_EQ(e_path_buf(buf, sizeof buf, c.device), static_cast<int>(std::string(c.host).size()));
    EXPECT_STREQ(buf, c.host);
}

INSTANTIATE_TEST_SUITE_P(Paths, RootTest, ::testing::Values(
    RootCase{nullptr, "/dev/vesk/timer", "/dev/vesk/timer"},
    RootCase{"", "/tmp/eserver.log", "/tmp/eserver.log"},
    RootCase{"/tmp/r1", "/Vesk/.is-an-vesk-plus", "/tmp/r1/Vesk/.is-an-vesk-plus"},
    RootCase{"/tmp/r1/", "/hd/yub", "/tmp/r1/hd/yub"},
    RootCase{"/tmp/r1", "relative/name", "relative/name"}));

TEST(RootBuf, RefusesWhatDoesNotFit)
{
    setenv("VESK_ROOT", "/a/rather/long/root/directory", 1);
    char buf[16];
    // The root and path together are far longer than 16 bytes, so the call returns -1 and the
    // buffer holds an empty string rather than a cut-off path.
    EXPECT_EQ(e_path_buf(buf, sizeof buf, "/dev/timer"), -1);
    EXPECT_STREQ(buf, "");
    unsetenv("VESK_ROOT");
}

} // namespace
