// What the harnesses start ends with the test's process, also when that process is killed
// outright (SIGKILL: ctest at a test's time limit, a person) and none of its destructors
// run. A stand-in for a test process (this program again, running a disabled test below)
// starts the server, simrack, a simulator helper and an X server (where installed) through
// the harnesses; it is killed, and every process it had started must end. A stand-in that
// hangs until its watchdog ends it leaves no device tree behind.
#include "vesk/testing/helper_process.h"
#include "vesk/testing/server.h"
#include "vesk/testing/tied_child.h"
#include "vesk/testing/watchdog.h"
#if VESK_TEST_XVFB
#include "xvfb.h"
#endif

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The stand-in reports on this descriptor.
constexpr int kReportFd = 3;
constexpr const char *kStandInVar = "VESK_HARNESS_STAND_IN";

// A stand-in's device: simrack and the server in a tree of their own. Only the stand-in
// holds the report descriptor, so that its end tells the test when it ended early.
struct StandInDevice {
    vesk::testing::DeviceRoot root;
    vesk::testing::RackProcess rack{root};
    vesk::testing::ServerProcess server{root};

    void start()
    {
        ASSERT_EQ(fcntl(kReportFd, F_SETFD, FD_CLOEXEC), 0);
        ASSERT_TRUE(rack.start());
        ASSERT_TRUE(server.start({"-no-fork", "-db", "/Vesk/hw.db"}));
    }
    // The line of its scratch folder, once everything runs.
    void report()
    {
        const std::string line = root.scratch() + "\n";
        ASSERT_EQ(write(kReportFd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
};

// Run only as the stand-in: once everything runs, it writes the line of its scratch folder
// on its report descriptor and waits for its end.
TEST(HarnessChildren, DISABLED_StandIn)
{
    if (getenv(kStandInVar) == nullptr)
        GTEST_SKIP() << "the stand-in of HarnessChildren.EndWithAKilledTestProcess";
    StandInDevice device;
    ASSERT_NO_FATAL_FAILURE(device.start());
    vesk::testing::HelperProcess adapter;
    ASSERT_TRUE(adapter.start(device.root.root(), VESK_SIMAVT_PATH, {"--node", "/dev/avt0"}));
#if VESK_TEST_XVFB
    vesk_xvfb::Xvfb x;
    const std::string xvfb = vesk_xvfb::findProgram("Xvfb");
    if (!xvfb.empty()) {
        ASSERT_TRUE(x.start(xvfb));
    }
#endif
    ASSERT_NO_FATAL_FAILURE(device.report());
    pause();
}

// Run only as the stand-in: it reports its device tree once the server and simrack run in
// it, then hangs in a step its watchdog ends.
TEST(HarnessChildren, DISABLED_HangingStandIn)
{
    if (getenv(kStandInVar) == nullptr)
        GTEST_SKIP() << "the stand-in of HarnessChildren.AWatchdogEndRemovesTheDeviceTreeOnceItsProcessesEnded";
    StandInDevice device;
    ASSERT_NO_FATAL_FAILURE(device.start());
    ASSERT_NO_FATAL_FAILURE(device.report());
    vesk::testing::watchdog::limit_from_now(std::chrono::seconds(1));
    for (;;)
        pause();
}

// The direct children of a process, from every one of its threads.
std::vector<pid_t> children_of(pid_t pid)
{
    std::vector<pid_t> out;
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(task.c_str());
    if (d == nullptr)
        return out;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(task + "/" + e->d_name + "/children");
        pid_t c;
        while (in >> c)
            out.push_back(c);
    }
    closedir(d);
    return out;
}

std::string command_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string s;
    std::getline(in, s, '\0');
    return s;
}

// This program again as the stand-in running `test` (a disabled test above), its output
// into `log`; its pid, or -1. *line: what it reports once all it started runs, empty when
// it ended before that (it is then reaped).
pid_t start_stand_in(const std::string &test, const std::string &log, std::string *line)
{
    line->clear();
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return -1;
    std::vector<std::string> env_text;
    for (char **e = environ; *e != nullptr; ++e)
        env_text.emplace_back(*e);
    env_text.push_back(std::string(kStandInVar) + "=1");
    std::vector<char *> envp;
    for (std::string &v : env_text)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=HarnessChildren." + test;
    std::string disabled = "--gtest_also_run_disabled_tests";
    char *argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    vesk::testing::ChildFiles files;
    files.open(1, log, O_WRONLY | O_CREAT | O_TRUNC).dup2(1, 2).dup2(report[1], kReportFd);
    pid_t stand_in = -1;
    const int spawned = vesk::testing::spawn_tied(&stand_in, self, files, argv, envp.data());
    close(report[1]);
    if (spawned != 0) {
        close(report[0]);
        return -1;
    }
    // Its line once all it started runs; the end of the pipe when it ended early. A bound
    // for a loaded machine, short of the test's limit.
    char c;
    struct pollfd ready = {report[0], POLLIN, 0};
    while (poll(&ready, 1, 120000) == 1 && read(report[0], &c, 1) == 1 && c != '\n')
        *line += c;
    close(report[0]);
    if (line->empty()) {
        kill(stand_in, SIGKILL);
        waitpid(stand_in, nullptr, 0);
    }
    return stand_in;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(HarnessChildren, EndWithAKilledTestProcess)
{
    vesk::testing::DeviceRoot scratch; // for the stand-in's output
    // The stand-in's output comes here, where a failure shows it.
    const std::string log = scratch.scratch() + "/stand-in.log";
    std::string folder;
    const pid_t stand_in = start_stand_in("DISABLED_StandIn", log, &folder);
    ASSERT_GT(stand_in, 0);
    if (folder.empty())
        FAIL() << "the stand-in did not start its children:\n" << read_file(log);

    // Each child is held by a descriptor that tells its end, so that a number used again
    // meanwhile is never taken for it.
    struct Child {
        pid_t pid;
        std::string command;
        int fd;
    };
    std::vector<Child> children;
    for (pid_t c : children_of(stand_in)) {
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, c, 0));
        if (fd >= 0)
            children.push_back({c, command_of(c), fd});
    }
    EXPECT_GE(children.size(), 3u) << "the server, simrack and the helper";

    ASSERT_EQ(kill(stand_in, SIGKILL), 0);
    int st = 0;
    ASSERT_EQ(waitpid(stand_in, &st, 0), stand_in);
    ASSERT_TRUE(WIFSIGNALED(st));
    for (Child &c : children) {
        struct pollfd p = {c.fd, POLLIN, 0};
        // A generous bound for a loaded machine; a tied child ends at once.
        EXPECT_EQ(poll(&p, 1, 20000), 1) << c.command << " (pid " << c.pid << ") outlived the killed test process";
        if (p.revents == 0)
            kill(c.pid, SIGKILL);
        close(c.fd);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// A test its watchdog ends takes its device tree with it, and only once the server and
// simrack running in that tree have ended: the tree is gone and they are gone by the time
// the test's process has ended.
TEST(HarnessChildren, AWatchdogEndRemovesTheDeviceTreeOnceItsProcessesEnded)
{
    vesk::testing::DeviceRoot scratch; // for the stand-in's output
    const std::string log = scratch.scratch() + "/stand-in.log";
    std::string tree;
    const pid_t stand_in = start_stand_in("DISABLED_HangingStandIn", log, &tree);
    ASSERT_GT(stand_in, 0);
    if (tree.empty())
        FAIL() << "the stand-in did not start its children:\n" << read_file(log);
    EXPECT_TRUE(std::filesystem::is_directory(tree));
    std::vector<std::pair<pid_t, int>> started;
    for (pid_t c : children_of(stand_in)) {
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, c, 0));
        if (fd >= 0)
            started.emplace_back(c, fd);
    }
    EXPECT_EQ(started.size(), 2u) << "the server and simrack";
    int st = 0;
    ASSERT_EQ(waitpid(stand_in, &st, 0), stand_in);
    const std::string said = read_file(log);
    ASSERT_TRUE(WIFEXITED(st)) << said;
    EXPECT_EQ(WEXITSTATUS(st), 1) << said;
    EXPECT_NE(said.find("DISABLED_HangingStandIn (ended by the watchdog)"), std::string::npos) << said;
    for (auto &[pid, fd] : started) {
        struct pollfd p = {fd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 0), 1) << command_of(pid) << " (pid " << pid << ") outlived the stand-in";
        close(fd);
    }
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(tree, ec)) << said;
    std::filesystem::remove_all(tree, ec);
}

#if VESK_TEST_XVFB
// A test with a network of its own and one without never share a display number: the
// keymap an X server compiles at its start and its socket file are one for the whole
// machine, whichever network the server listens in.
TEST(HarnessXvfb, ServersInTwoNetworksTakeTwoDisplays)
{
    const std::string program = vesk_xvfb::findProgram("Xvfb");
    if (program.empty())
        GTEST_SKIP() << "Xvfb is not installed";
    vesk_xvfb::Xvfb here;
    ASSERT_TRUE(here.start(program));
    int said[2];
    ASSERT_EQ(pipe2(said, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(said[0]);
        if (unshare(CLONE_NEWNET) != 0)
            _exit(77);
        std::string display;
        {
            vesk_xvfb::Xvfb there;
            if (there.start(program))
                display = there.display();
            (void)!write(said[1], display.data(), display.size());
        }
        _exit(0);
    }
    close(said[1]);
    std::string there;
    char c;
    while (read(said[0], &c, 1) == 1)
        there += c;
    close(said[0]);
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    if (WIFEXITED(st) && WEXITSTATUS(st) == 77)
        GTEST_SKIP() << "no network of its own for a process here";
    ASSERT_FALSE(there.empty()) << "Xvfb did not start in a network of its own";
    EXPECT_NE(here.display(), there);
}
#endif

} // namespace
