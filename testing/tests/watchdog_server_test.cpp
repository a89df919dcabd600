// The watchdog of the server and rack tests: a test that hangs past its limit writes down
// where it waits (its current line, what the harness waits for, the stacks, the server's
// and simrack's last words) and fails, and the processes it started end with it.
#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vesk/testing/server.h"
#include "vesk/testing/tied_child.h"
#include "vesk/testing/watchdog.h"

extern char **environ;

namespace {

class Watchdog : public vesk::testing::ServerTest {
protected:
    vesk::testing::RackProcess rack_{root()};
};

// Run only by the test below, in a process of its own: it boots the server on the rack and
// then waits for ever.
TEST_F(Watchdog, DISABLED_HangsInItsStep)
{
    ASSERT_TRUE(vesk::testing::write_boot_files(root()));
    ASSERT_TRUE(rack_.start());
    ASSERT_TRUE(start_server({"-qem", "-db", "/Vesk/hw.db"}));
    ASSERT_TRUE(server().wait_log("BOOT_PowerFail")) << server().log();
    // The short limit is for the step below only: on a busy machine the boot before it
    // can take longer than that.
    vesk::testing::watchdog::limit_from_now(std::chrono::seconds(5));
    vesk::testing::watchdog::WaitNote note("an answer that never comes");
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1)); // the step that hangs
}

bool haveGdb()
{
    const char *path = getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/gdb").c_str(), X_OK) == 0)
            return true;
    return false;
}

// Whether this program carries line tables: gdb can only name the line a thread waits on
// in a build that wrote them (a Release build writes none).
bool haveLineTables()
{
    std::ifstream in("/proc/self/exe", std::ios::binary);
    Elf64_Ehdr eh{};
    if (!in.read(reinterpret_cast<char *>(&eh), sizeof eh) || eh.e_shentsize != sizeof(Elf64_Shdr) ||
        eh.e_shstrndx >= eh.e_shnum)
        return false;
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    in.seekg(static_cast<std::streamoff>(eh.e_shoff));
    if (!in.read(reinterpret_cast<char *>(sections.data()),
                 static_cast<std::streamsize>(sections.size() * sizeof(Elf64_Shdr))))
        return false;
    const Elf64_Shdr &names = sections[eh.e_shstrndx];
    std::string table(names.sh_size, '\0');
    in.seekg(static_cast<std::streamoff>(names.sh_offset));
    if (!in.read(table.data(), static_cast<std::streamsize>(table.size())))
        return false;
    for (const Elf64_Shdr &s : sections)
        if (s.sh_name < table.size() && strcmp(table.c_str() + s.sh_name, ".debug_line") == 0 && s.sh_size > 0)
            return true;
    return false;
}

pid_t pidAfter(const std::string &text, const std::string &what)
{
    const size_t at = text.find("-- " + what + " (pid ");
    return at == std::string::npos ? -1 : static_cast<pid_t>(atol(text.c_str() + at + what.size() + 9));
}

TEST(WatchdogReport, AHangingTestSaysWhereItWaitsAndFails)
{
    const std::string out = std::string(testing::TempDir()) + "watchdog-" + std::to_string(getpid()) + ".log";
    std::string exe(4096, '\0');
    exe.resize(static_cast<size_t>(readlink("/proc/self/exe", exe.data(), exe.size())));
    std::vector<std::string> args = {exe, "--gtest_filter=Watchdog.DISABLED_HangsInItsStep",
                                     "--gtest_also_run_disabled_tests"};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    vesk::testing::ChildFiles files;
    files.open(1, out, O_WRONLY | O_CREAT | O_TRUNC).dup2(1, 2);
    pid_t child = -1;
    ASSERT_EQ(vesk::testing::spawn_tied(&child, exe, files, argv.data(), environ), 0);
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "the hanging test was not ended by its watchdog";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    const std::string report = text.str();
    unlink(out.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << report;
    EXPECT_EQ(WEXITSTATUS(status), 1) << report;
    for (const char *part : {"==== watchdog: Watchdog.DISABLED_HangsInItsStep has run 5 s",
                             "an answer that never comes (for ", "-- the test's current line",
                             "-- the test's threads (pid ", "-- veskserver (pid ", "veskserver running",
                             "-- simrack (pid ", "simrack: ", "boards ready", "  transcript ",
                             "[  FAILED  ] Watchdog.DISABLED_HangsInItsStep (ended by the watchdog)"})
        EXPECT_NE(report.find(part), std::string::npos) << part << "\n" << report;
    if (haveGdb()) {
        // The hanging frame by its function's name, which gdb has from the symbols in every build.
        EXPECT_NE(report.find("TestBody"), std::string::npos) << report;
        if (haveLineTables()) {
            EXPECT_NE(report.find(": std::this_thread::sleep_for(std::chrono::hours(1)); // the step that hangs"),
                      std::string::npos)
                << report;
        }
    }
    // The server and simrack it started went with it.
    for (const char *what : {"veskserver", "simrack"}) {
        const pid_t pid = pidAfter(report, what);
        ASSERT_GT(pid, 0) << what;
        bool gone = false;
        for (int i = 0; i < 200 && !gone; ++i) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            const size_t paren = line.rfind(')');
            gone = !stat || (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z');
            if (!gone)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(gone) << what << " " << pid;
    }
}

// A death test forks the test's process, and a thread that is inside the sanitizer allocator
// at that moment leaves the child a copy of its locks that nobody releases: the child hangs
// in its exit's leak check until ctest kills the test. The watchdog's thread starts with the
// first step that watches a test, often right before a death test, so a fork right after
// must still end. Each round starts the thread afresh in a child of its own.
TEST(WatchdogThread, AForkRightAfterItStartsEnds)
{
    size_t threads = 0;
    for ([[maybe_unused]] const auto &t : std::filesystem::directory_iterator("/proc/self/task"))
        ++threads;
    if (threads != 1)
        GTEST_SKIP() << "the test's process already has " << threads << " threads";
    int hung = 0, failed = 0;
    for (int round = 0; round < 200; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            vesk::testing::watchdog::watch_this_test();
            const pid_t forked = fork();
            if (forked == 0)
                exit(1); // as a death test's child ends: static destructors and the leak check
            for (int waited = 0; waited < 500; ++waited) {
                int st = 0;
                if (waitpid(forked, &st, WNOHANG) == forked)
                    _exit(WIFEXITED(st) && WEXITSTATUS(st) == 1 ? 0 : 4);
                usleep(10000);
            }
            kill(forked, SIGKILL);
            waitpid(forked, nullptr, 0);
            _exit(3);
        }
        int st = 0;
        ASSERT_EQ(waitpid(child, &st, 0), child);
        if (WIFEXITED(st) && WEXITSTATUS(st) == 3)
            ++hung;
        else if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
            ++failed;
    }
    EXPECT_EQ(hung, 0) << "forks that never ended, of 200";
    EXPECT_EQ(failed, 0);
}

} // namespace
