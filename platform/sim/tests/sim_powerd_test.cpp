/*
 * These tests start a simulated power daemon as a child process under a fresh temporary root. They
 * check that it writes its pid file and a KEY=VALUE state file with POWER_STATE=ON, and that it
 * logs each signal it receives, in order. They also check that it removes the pid file when
 * stopped, and that start returns -1 when the state file cannot be written. Each test gets its
 * root in SetUp, and TearDown stops any daemon still recorded in pid_ before removing the tree. A
 * last test installs a hwclock program that records the arguments of every run.
 */
#include "sim/powerd.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

// posix_spawn passes the test's own environment to the clock program.
extern char **environ;

namespace {

class PowerdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vesk-powerd-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        paths_ = {root_ + "/var/run/powerd.pid", root_ + "/var/state/power_vars",
                  root_ + "/var/state/powerd_signals"};
    }
    void TearDown() override
    {
        if (pid_ > 0)
            sim_powerd_stop(pid_);
        std::filesystem::remove_all(root_);
    }
    std::string root_;
    SimPowerdPaths paths_;
    pid_t pid_ = -1;
};

TEST_F(PowerdTest, PublishesPidAndStateThenRecordsSignals)
{
    pid_ = sim_powerd_start(paths_);
    // A pid above 1 means start returned a real child and not -1.
    ASSERT_GT(pid_, 1);

    std::ifstream pidf(paths_.pid_file);
    long written = 0;
    pidf >> written;
    EXPECT_EQ(written, pid_);

    std::map<std::string, std::string> vars;
    std::ifstream vf(paths_.vars_file);
    // Every line must be KEY=VALUE with a non-empty key, otherwise the test stops.
    for (std::string line; std::getline(vf, line);) {
        auto eq = line.find('=');
        ASSERT_NE(eq, std::string::npos) << line;
        ASSERT_GT(eq, 0u) << line;
        vars[line.substr(0, eq)] = line.substr(eq + 1);
    }
    EXPECT_EQ(vars["POWER_STATE"], "ON");

    // The server's power failure signal and the indicator-file signal, in order. Plain
    // signals do not queue, so each is awaited before the next is sent.
    const int sent[] = {SIGPWR, SIGUSR1, SIGPWR};
    size_t n = 0;
    for (int s : sent) {
        ASSERT_EQ(kill(pid_, s), 0);
        ASSERT_TRUE(sim_powerd_wait_signals(paths_.signal_log, ++n, 10000)) << s;
    }
    EXPECT_EQ(sim_powerd_signals(paths_.signal_log), (std::vector<int>{SIGPWR, SIGUSR1, SIGPWR}));

    // pid_ is cleared after a successful stop so that TearDown does not stop the daemon a second
    // time.
    EXPECT_EQ(sim_powerd_stop(pid_), 0);
    pid_ = -1;
    struct stat st;
    EXPECT_NE(stat(paths_.pid_file.c_str(), &st), 0);  // gone with the daemon
    EXPECT_EQ(sim_powerd_signals(paths_.signal_log).size(), 3u);  // the stop is not recorded
}

TEST_F(PowerdTest, StartFailsWhenItsFilesCannotBeWritten)
{
    // A directory where the state file should go.
    std::filesystem::create_directories(paths_.vars_file);
    // The temporary file beside the state file is also made a directory, so neither path can be
    // written.
    std::filesystem::create_directories(paths_.vars_file + ".tmp");
    EXPECT_EQ(sim_powerd_start(paths_), -1);
}

TEST_F(PowerdTest, ClockProgramRecordsItsCalls)
{
    const std::string prog = root_ + "/sbin/hwclock";
    ASSERT_EQ(sim_hwclock_install(prog), 0);
    // argv[0] names /sbin/hwclock while the program run lives under the test root.
    const char *argv[] = {"/sbin/hwclock", "--systohc", "--utc", nullptr};
    for (int i = 0; i < 2; i++) {
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, prog.c_str(), nullptr, nullptr, const_cast<char *const *>(argv),
                              environ), 0);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    // Each run is logged as one line of its arguments joined by spaces.
    EXPECT_EQ(sim_hwclock_calls(prog),
              (std::vector<std::string>{"--systohc --utc", "--systohc --utc"}));
}

}  // namespace
