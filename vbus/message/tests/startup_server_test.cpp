// veskserver from the outside: command line, foreground and background, pid file, ports,
// the loop timer, the fatal report and data sources named on the command line.
#include "vesk/testing/server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

using vesk::testing::ServerTest;

namespace {

// Every malformed command line below expects this usage text both in the log and at the start of
// the fatal report.
const char *const kUsage = "Usage: veskserver <avt_device> [<filter_file> ...]";

// Tests that need a fresh tree for each case build their own DeviceRoot and ServerProcess; the
// others use the fixture's root() and server().
class Startup : public ServerTest {};

// Each case must end with status 1 and the "FATAL/NO RESET: " prefix in the log, and
// /tmp/eserver.log must begin with the case's message.
TEST_F(Startup, ABadCommandLineEndsWithItsReportAndStatusOne)
{
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"-no-fork", "-db"}, kUsage},
        {{"-no-fork", "-web"}, kUsage},
        {{"-no-fork", "-d"}, kUsage},
        {{"-no-fork", "-debug"}, kUsage},
        {{"-no-fork", "-nice"}, kUsage},
        {{"-no-fork", "-debug", "loud"}, kUsage},
        {{"-no-fork", "-web", "99999"}, kUsage},
        {{"-db"}, kUsage}, // before any fork: the started process itself reports
        {{"-no-fork", "-d", "/no/such/dir"}, "Can't chdir"},
    };
    for (const Case &k : cases) {
        // The joined arguments are used only as the trace label, so each one keeps a trailing
        // space.
        std::string line;
        for (auto &a : k.args)
            line += a + " ";
        SCOPED_TRACE(line);
        // Each case gets a new root, so a report left by one case cannot satisfy the next.
        vesk::testing::DeviceRoot root;
        vesk::testing::ServerProcess server(root);
        ASSERT_TRUE(server.start(k.args));
        EXPECT_EQ(server.wait_exit(), 1);
        EXPECT_NE(server.log().find(k.message), std::string::npos) << server.log();
        EXPECT_NE(server.log().find("FATAL/NO RESET: "), std::string::npos);
        std::string report = root.read("/tmp/eserver.log");
        // rfind(message, 0) == 0 holds only when the report starts with the message.
        EXPECT_EQ(report.rfind(k.message, 0), 0u) << report;
    }
}

// Foreground cases keep the spawned process as the server; the background case has the spawned
// parent exit 0 while the daemon goes on under another pid.
TEST_F(Startup, DebugAndNoForkStayInTheForegroundOtherwiseTheServerGoesToTheBackground)
{
    struct Case {
        std::vector<std::string> args;
        bool foreground;
    } cases[] = {
        {{"-no-fork"}, true},
        {{"-debug", "3"}, true}, // without -no-fork
        {{}, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.args.empty() ? "(no options)" : k.args[0]);
        vesk::testing::DeviceRoot root;
        vesk::testing::ServerProcess server(root);
        ASSERT_TRUE(server.start(k.args));
        if (k.foreground) {
            ASSERT_TRUE(server.wait_listening()) << server.log();
            EXPECT_TRUE(server.running());
            // In the foreground the pid the server logs is the pid that was spawned.
            EXPECT_EQ(server.logged_pid(), server.pid());
        } else {
            // In the background the daemon's pid is known only from the log, so every later check
            // uses logged_pid().
            EXPECT_EQ(server.wait_exit(), 0) << "the parent leaves at once";
            ASSERT_TRUE(server.wait_log("veskserver running")) << server.log();
            EXPECT_GT(server.logged_pid(), 0);
            int fd = vesk::testing::connect_tcp(2345);
            EXPECT_GE(fd, 0) << "the daemon listens";
            if (fd >= 0)
                close(fd);
            // A daemon has a session of its own.
            EXPECT_EQ(getsid(server.logged_pid()), server.logged_pid());
            // The spawned parent has already exited, so the daemon is stopped through its own
            // call.
            EXPECT_TRUE(server.stop_daemon());
        }
        // The log goes to standard error in every case.
        EXPECT_NE(server.log().find("e_sv_log: veskserver running, pid "), std::string::npos) << server.log();
        // This runs after both branches; the foreground server is stopped only here.
        server.stop();
    }
}

// Spawns "true" through PATH and reaps it, so the returned pid belonged to a process that has
// ended; it returns -1 if the spawn fails.
pid_t dead_pid()
{
    pid_t pid;
    char arg0[] = "true";
    char *argv[] = {arg0, nullptr};
    if (posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ) != 0)
        return -1;
    int st;
    // Reaping matters: an unreaped child would still hold its pid as a zombie.
    waitpid(pid, &st, 0);
    return pid;
}

// The server is started with "-no-fork -qem"; only an absent file or one naming an ended process
// lets it start, and every refusal must leave the existing file or link target unchanged.
TEST_F(Startup, PidFileInApplicationMode)
{
    enum What { None, Stale, Live, Garbage, Link };
    struct Case {
        const char *what;
        What kind;
        bool starts;
    } cases[] = {
        {"no pid file", None, true},
        {"stale pid file", Stale, true},
        {"pid file of a running process", Live, false},
        {"pid file without a number", Garbage, false},
        {"link planted at the pid file", Link, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        vesk::testing::DeviceRoot root;
        // The text to put in the pid file beforehand; it stays empty for None and Link, so neither
        // gets a regular file.
        std::string before;
        switch (k.kind) {
        case None:
            break;
        case Stale:
            before = std::to_string(dead_pid()) + "\n";
            break;
        case Live:
            // The test's own pid names a process that is certainly running.
            before = std::to_string(getpid()) + "\n";
            break;
        case Garbage:
            before = "not a pid\n";
            break;
        case Link:
            ASSERT_TRUE(root.write("/Vesk/precious", "keep\n"));
            // The pid file path is a symlink to another file; writing through it would overwrite
            // "keep\n".
            ASSERT_EQ(symlink(root.path("/Vesk/precious").c_str(), root.path("/var/run/veskserver.pid").c_str()), 0);
            break;
        }
        if (!before.empty()) {
            ASSERT_TRUE(root.write("/var/run/veskserver.pid", before));
        }
        // Boot files are written to every root before the -qem start.
        ASSERT_TRUE(vesk::testing::write_boot_files(root));
        vesk::testing::ServerProcess server(root);
        ASSERT_TRUE(server.start({"-no-fork", "-qem"}));
        if (k.starts) {
            ASSERT_TRUE(server.wait_listening()) << server.log();
            // On success the file holds the server's pid followed by a newline.
            EXPECT_EQ(root.read("/var/run/veskserver.pid"), std::to_string(server.pid()) + "\n");
            server.stop();
        } else {
            EXPECT_EQ(server.wait_exit(), 1);
            EXPECT_NE(server.log().find("Can't write to /var/run/veskserver.pid"), std::string::npos) << server.log();
            if (k.kind == Link) {
                EXPECT_EQ(root.read("/Vesk/precious"), "keep\n");
            } else {
                EXPECT_EQ(root.read("/var/run/veskserver.pid"), before) << "someone else's file is left alone";
            }
        }
    }
}

// Three connects and closes are followed by two timer ticks to show the loop is still turning,
// then both ports must be free once the server stops.
TEST_F(Startup, ListensOnTcp2345AndUdp7734)
{
    ASSERT_TRUE(start_server());
    EXPECT_TRUE(vesk::testing::udp_port_bound(7734));
    // Connections come and go without troubling the server.
    for (int i = 0; i < 3; i++) {
        int fd = vesk::testing::connect_tcp(2345);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    ASSERT_TRUE(server().step_ticks(2));
    EXPECT_TRUE(server().wait_ticks_taken());
    EXPECT_TRUE(server().running());
    // The listener, the discovery socket and the loop timer are client slots of the server.
    vesk::testing::HttpReply info = vesk::testing::http_get(2345, "/clientinfo");
    ASSERT_TRUE(info.connected);
    // The client names are checked only when /clientinfo answers 200; any other status passes.
    if (info.status == 200) {
        for (const char *name : {"VESK_2345", "DISCOVERY", "LoopTimer"})
            EXPECT_NE(info.body.find(name), std::string::npos) << name << "\n" << info.body;
    }
    server().stop();
    EXPECT_FALSE(vesk::testing::udp_port_bound(7734));
    EXPECT_LT(vesk::testing::connect_tcp(2345), 0);
}

TEST_F(Startup, TheLoopTimerOfTheEditionIsReadTickByTick)
{
    struct Case {
        const char *marker;
        const char *timer;
    } cases[] = {{nullptr, "/dev/timer"}, {"/Vesk/.is-an-vesk-plus", "/dev/vesk/timer"}, {"/Vesk/.is-an-vesk-lite", "/dev/vesk/timer"}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.timer);
        vesk::testing::DeviceRoot root;
        if (k.marker) {
            ASSERT_TRUE(root.write(k.marker, ""));
        }
        vesk::testing::ServerProcess server(root);
        ASSERT_TRUE(server.start({"-no-fork"}));
        ASSERT_TRUE(server.wait_listening()) << server.log();
        EXPECT_EQ(server.timer_path(), root.path(k.timer));
        // Batches of 1, 7 and 60 ticks must each be taken before the next is stepped.
        for (unsigned n : {1u, 7u, 60u}) {
            ASSERT_TRUE(server.step_ticks(n));
            EXPECT_TRUE(server.wait_ticks_taken()) << n;
        }
        EXPECT_TRUE(server.running());
        server.stop();
    }
}

TEST_F(Startup, NoTimerMeansNoTimerDevice)
{
    ASSERT_TRUE(start_server({"-notimer"}));
    // With -notimer there is no device to step, so stepping fails.
    EXPECT_FALSE(server().step_ticks(1));
}

// A regular file at /dev/timer makes timer setup fail; the report then holds the message line, a
// line of error text and the client table.
TEST_F(Startup, AMissingTimerIsFatalAndTheReportHoldsMessageErrorAndClients)
{
    // Something that is not the timer sits where the timer belongs.
    ASSERT_TRUE(root().write("/dev/timer", "not a timer"));
    ASSERT_TRUE(server().start({"-no-fork"}));
    EXPECT_EQ(server().wait_exit(), 1);
    std::string report = root().read("/tmp/eserver.log");
    const std::string msg = "Couldn't set up timer device for qem main loop\n";
    EXPECT_EQ(report.rfind(msg, 0), 0u) << report;
    // Then the system error text on a line of its own, then the client table.
    size_t eol = report.find('\n', msg.size());
    ASSERT_NE(eol, std::string::npos);
    EXPECT_GT(eol, msg.size()) << "an error text follows the message";
    // Among the client table entries, the listener must show mode 1.
    for (const char *want : {"Client: ", "  mode: 1 (ModeListener)\n", "  fd: "})
        EXPECT_NE(report.find(want), std::string::npos) << want << "\n" << report;
    EXPECT_NE(server().log().find("FATAL/NO RESET: Couldn't set up timer device for qem main loop ("), std::string::npos)
        << server().log();
}

TEST_F(Startup, TheFatalReportNeverFollowsALinkPlantedInItsPlace)
{
    ASSERT_TRUE(root().write("/Vesk/precious", "keep\n"));
    ASSERT_EQ(symlink(root().path("/Vesk/precious").c_str(), root().path("/tmp/eserver.log").c_str()), 0);
    // A "-db" with no value ends with the usage report, as in the command line cases, which gives
    // a fatal report to write.
    ASSERT_TRUE(server().start({"-no-fork", "-db"}));
    EXPECT_EQ(server().wait_exit(), 1);
    EXPECT_EQ(root().read("/Vesk/precious"), "keep\n");
    EXPECT_NE(server().log().find(kUsage), std::string::npos);
}

// The server is started with a file path as its device argument; the log must name it VBus_1 and
// its bytes must stay as they were.
TEST_F(Startup, ADataSourceNamedOnTheCommandLineIsNeverTruncated)
{
    const std::string recorded = "recorded bus traffic\n";
    ASSERT_TRUE(root().write("/hd/recorded.dat", recorded));
    ASSERT_TRUE(start_server({"/hd/recorded.dat"}));
    EXPECT_NE(server().log().find("Added device /hd/recorded.dat => VBus_1"), std::string::npos) << server().log();
    EXPECT_EQ(root().read("/hd/recorded.dat"), recorded);
    EXPECT_TRUE(server().running());
}

} // namespace
