// The real server ("-qem") boots on the default rack that the main job uses, its boards
// played by simrack: the boot binds every visible board to its client and goes on.
#include <gtest/gtest.h>

#include <string>

#include "vesk/testing/server.h"

namespace {

class DefaultRack : public vesk::testing::ServerTest {
protected:
    vesk::testing::RackProcess rack_{root()};
};

TEST_F(DefaultRack, BootsWithEveryBoardBound)
{
    ASSERT_TRUE(vesk::testing::write_boot_files(root()));
    ASSERT_TRUE(rack_.start());
    ASSERT_TRUE(start_server({"-qem", "-db", "/Vesk/hw.db"}));
    ASSERT_TRUE(server().wait_log("BOOT_PowerFail")) << server().log();
    // Each board's client is there (the device file lists the invisible board too: the
    // server keeps a client for every device; the boot gives it no slot, which the boot's
    // own tests show).
    const std::string clients = server().exchange("GET /clientinfo HTTP/1.0\r\n\r\n");
    for (const char *board : {"MPB_0", "Brg_3", "DIO_5"})
        EXPECT_NE(clients.find(std::string("name: ") + board + "\n"), std::string::npos) << board << "\n" << clients;
    EXPECT_EQ(server().log().find("Couldn't connect to client"), std::string::npos) << server().log();
    EXPECT_TRUE(server().running()) << server().log();
}

} // namespace
