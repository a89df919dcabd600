// The application boot on the real server process ("-qem") in a device tree.
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <string>

#include "vesk/testing/server.h"

namespace {

using vesk::testing::DeviceRoot;
using vesk::testing::ServerProcess;

bool has(const std::string &log, const std::string &text) { return log.find(text) != std::string::npos; }

// An empty RAM disk is formatted, the boot line follows and, without a warm reset marker,
// the start counts as after a power failure. A board line marked invisible takes no slot,
// so no client has to exist for it.
TEST(BootServer, EmptyRamDiskIsFormattedAndTheBootIsLogged)
{
    DeviceRoot root;
    ASSERT_TRUE(vesk::testing::write_boot_files(root, "tcename\taddress\ttcevisible\nBrg_3\t3\t0\n"));
    ServerProcess server(root);
    ASSERT_TRUE(server.start({"-no-fork", "-qem"}));
    ASSERT_TRUE(server.wait_listening()) << server.log();
    ASSERT_TRUE(server.wait_log("BOOT_PowerFail")) << server.log();
    const std::string log = server.log();
    const size_t format = log.find("\nCTRL_RamDiskFormat");
    const size_t boot = log.find("BOOT_v4.8 (");
    const size_t power = log.find("BOOT_PowerFail");
    ASSERT_NE(format, std::string::npos) << log;
    ASSERT_NE(boot, std::string::npos) << log;
    EXPECT_LT(format, boot);
    EXPECT_LT(boot, power);
    EXPECT_FALSE(has(log, "BOOT_SoftReset")) << log;
    // The tick runs with the application installed.
    ASSERT_TRUE(server.step_ticks(8));
    EXPECT_TRUE(server.wait_ticks_taken());
    EXPECT_TRUE(server.running()) << server.log();
    server.stop();
}

TEST(BootServer, AWarmResetMarkerIsASoftReset)
{
    DeviceRoot root;
    ASSERT_TRUE(vesk::testing::write_boot_files(root));
    ASSERT_TRUE(root.write("/var/state/warm_reset", ""));
    ServerProcess server(root);
    ASSERT_TRUE(server.start({"-no-fork", "-qem"}));
    ASSERT_TRUE(server.wait_log("BOOT_SoftReset")) << server.log();
    EXPECT_FALSE(has(server.log(), "BOOT_PowerFail")) << server.log();
    server.stop();
}

// The RAM disk is the device's battery-backed memory: a server killed and started again on
// the same tree finds the store the first boot made and goes on writing its log book; only
// a flat battery has every boot format it.
TEST(BootServer, AKilledServerFindsItsStoreAgainUnlessTheBatteryIsFlat)
{
    struct Case {
        const char *what;
        std::map<std::string, std::string> env; // of the second start
        bool formatted;
    } cases[] = {
        {"battery kept the RAM disk", {}, false},
        {"flat battery", {{"VESK_SIM_FLAT_BATTERY", "1"}}, true},
    };
    const auto count = [](const std::string &bytes, const std::string &text) {
        size_t n = 0;
        for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1))
            ++n;
        return n;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DeviceRoot root;
        ASSERT_TRUE(vesk::testing::write_boot_files(root));
        {
            ServerProcess first(root);
            ASSERT_TRUE(first.start({"-no-fork", "-qem"}));
            ASSERT_TRUE(first.wait_log("BOOT_PowerFail")) << first.log();
            ASSERT_TRUE(has(first.log(), "\nCTRL_RamDiskFormat")) << first.log();
            ASSERT_EQ(kill(first.pid(), SIGKILL), 0);
            EXPECT_EQ(first.wait_exit(), 128 + SIGKILL);
        }
        ServerProcess again(root);
        ASSERT_TRUE(again.start({"-no-fork", "-qem"}, c.env));
        ASSERT_TRUE(again.wait_log("BOOT_PowerFail")) << again.log();
        EXPECT_EQ(has(again.log(), "\nCTRL_RamDiskFormat"), c.formatted) << again.log();
        again.stop();
        // The log book's text ring in the store: both boots' lines, or the second's only.
        EXPECT_EQ(count(root.read("/dev/ramdisk"), "BOOT_PowerFail"), c.formatted ? 1u : 2u);
    }
}

// Each start-up failure ends the server with status 1 and its own message.
TEST(BootServer, StartUpFailuresAreFatal)
{
    struct Case {
        const char *what;
        bool ramdisk;
        size_t ramdisk_bytes;
        const char *hw;   // null: no hardware database
        const char *message;
    };
    const Case cases[] = {
        {"no RAM disk", false, 0, "tcename\n", "Failed to open Qem ramdisk"},
        {"small RAM disk", true, 1048575, "tcename\n", "Qem ramdisk is not of a useful size (at least 1MB)"},
        {"no hardware database", true, 1048576, nullptr, "Couldn't read hardware database (/var/state/hw.txt)"},
        {"visible board without its client", true, 1048576, "tcename\taddress\nBrg_3\t3\n",
         "Couldn't connect to client"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DeviceRoot root;
        if (c.ramdisk) {
            ASSERT_TRUE(root.write("/dev/ramdisk", std::string(c.ramdisk_bytes, '\0')));
        }
        if (c.hw) {
            ASSERT_TRUE(root.write("/var/state/hw.txt", c.hw));
        }
        ServerProcess server(root);
        ASSERT_TRUE(server.start({"-no-fork", "-qem"}));
        EXPECT_EQ(server.wait_exit(), 1) << server.log();
        EXPECT_TRUE(has(server.log(), c.message)) << server.log();
        EXPECT_TRUE(has(root.read("/tmp/eserver.log"), c.message)) << root.read("/tmp/eserver.log");
    }
}

} // namespace
