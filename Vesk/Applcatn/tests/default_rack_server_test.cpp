// The real server ("-qem") boots on the default rack that the main job uses, its boards
// played by simrack: the boot binds every visible board to its client and goes on.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "vesk/testing/server.h"

extern char **environ;

namespace {

class DefaultRack : public vesk::testing::ServerTest {
protected:
    void TearDown() override
    {
        vesk::testing::ServerTest::TearDown();
        if (simrack_ > 0) {
            kill(simrack_, SIGTERM);
            int st = 0;
            waitpid(simrack_, &st, 0);
        }
    }
    // simrack on the default rack in the test's device tree; true once its boards are ready.
    bool play_rack()
    {
        const std::string rack = std::string(VESK_SOURCE_DIR) + "/testing/racks/default.rack";
        const std::string env = "VESK_ROOT=" + root().root();
        int out[2];
        if (pipe(out) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        char *argv[] = {const_cast<char *>(VESK_SIMRACK_PATH), const_cast<char *>(rack.c_str()),
                        const_cast<char *>("/Vesk/hw.db"), nullptr};
        char *envp[] = {const_cast<char *>(env.c_str()), nullptr};
        const int spawned = posix_spawn(&simrack_, VESK_SIMRACK_PATH, &fa, nullptr, argv, envp);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        std::string said;
        pollfd p = {out[0], POLLIN, 0};
        while (spawned == 0 && said.find("boards ready") == std::string::npos && poll(&p, 1, 20000) == 1) {
            char buf[256];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            said.append(buf, static_cast<size_t>(n));
        }
        close(out[0]);
        return said.find("4 boards ready") != std::string::npos;
    }
    pid_t simrack_ = -1;
};

TEST_F(DefaultRack, BootsWithEveryBoardBound)
{
    ASSERT_TRUE(vesk::testing::write_boot_files(root()));
    ASSERT_TRUE(play_rack());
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
