#include "vesk/testing/watchdog.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

extern char **environ;

namespace vesk::testing::watchdog {

namespace {

using Clock = std::chrono::steady_clock;

struct Process {
    pid_t pid = -1;
    std::string what, log, transcripts;
};

} // namespace

// Everything the watchdog knows, under one lock. Never destroyed: the watchdog's thread
// and a test's threads may still use it while the program's statics go.
struct Notes {
    std::mutex mu;
    std::condition_variable cv;
    const ::testing::TestInfo *test = nullptr;
    Clock::time_point started;
    std::chrono::seconds limit{0};
    bool listening = false, thread_started = false, thread_waiting = false;
    std::map<const void *, Process> processes;
    std::map<const void *, std::string> folders; // the device trees, by their owners
    std::map<pid_t, WaitNote *> waits; // the innermost note of each thread

    static Notes &get()
    {
        static Notes *notes = new Notes;
        return *notes;
    }
    static pid_t tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }
    // Writes down where the test waits and ends it; returns only when the test ended meanwhile.
    void fire();
    void run();
    // With the lock held: the watchdog's thread, once there is a limit to watch. Returns once
    // the thread waits: a thread still starting takes the sanitizer allocator's locks, and a
    // death test that forks meanwhile leaves its child holding a copy of them that nobody
    // releases, so the child hangs in its exit's leak check.
    void start_thread(std::unique_lock<std::mutex> &lock)
    {
        if (!thread_started && limit.count() > 0) {
            std::thread([this] { run(); }).detach();
            thread_started = true;
            cv.wait(lock, [this] { return thread_waiting; });
        }
    }
};

namespace {

std::chrono::seconds configured_limit()
{
    const char *text = getenv("VESK_TEST_WATCHDOG_SECONDS");
    if (text == nullptr || *text == '\0')
        return std::chrono::seconds(180);
    char *end = nullptr;
    const long n = strtol(text, &end, 10);
    return std::chrono::seconds(end != text && *end == '\0' && n > 0 ? n : 0);
}

// The next test starts its own clock.
class EndOfTest : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        Notes &n = Notes::get();
        std::lock_guard lock(n.mu);
        n.test = nullptr;
    }
};

// The last `count` lines of a file.
std::string tail(const std::string &path, size_t count)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "  (cannot read " + path + ")\n";
    std::deque<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
        if (lines.size() > count)
            lines.pop_front();
    }
    std::string out;
    for (const std::string &l : lines)
        out += "  " + l + "\n";
    return out.empty() ? "  (empty)\n" : out;
}

// Every thread's stack of a process, as gdb gives it (one minute at most), or what the
// kernel says each thread waits in where the machine has no gdb.
std::string stacks(pid_t pid)
{
    char out_path[] = "/tmp/vesk-watchdog-XXXXXX";
    const int out = mkstemp(out_path);
    if (out < 0)
        return "  (no file for gdb's output)\n";
    const std::string pid_text = std::to_string(pid);
    std::vector<std::string> args = {"timeout", "-k", "5",  "60",     "gdb", "-q", "-nx",
                                     "-batch",  "-p", pid_text, "-ex", "thread apply all bt 40"};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, out, 2);
    pid_t gdb = -1;
    std::string text;
    if (posix_spawnp(&gdb, "timeout", &fa, nullptr, argv.data(), environ) == 0) {
        int st = 0;
        while (waitpid(gdb, &st, 0) < 0 && errno == EINTR) {
        }
        std::ifstream in(out_path);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("Thread ", 0) == 0 || line.rfind("#", 0) == 0)
                text += "  " + line + "\n";
    }
    posix_spawn_file_actions_destroy(&fa);
    close(out);
    unlink(out_path);
    if (!text.empty())
        return text;
    // No gdb: each thread's name, state and kernel wait.
    const std::string task = "/proc/" + pid_text + "/task";
    if (DIR *d = opendir(task.c_str())) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            const std::string t = task + "/" + e->d_name;
            std::string comm, wchan;
            std::getline(std::ifstream(t + "/comm"), comm);
            std::getline(std::ifstream(t + "/wchan"), wchan);
            text += "  thread " + std::string(e->d_name) + " (" + comm + ") waits in the kernel at " + wchan + "\n";
        }
        closedir(d);
    }
    return text.empty() ? "  (no stacks: no gdb, and the process is gone)\n" : "  (no gdb)\n" + text;
}

// The frames of the stacks in the test's own source file, with the line's text.
std::string test_lines(const std::string &stacks_text, const std::string &file)
{
    const std::string base = file.substr(file.rfind('/') + 1);
    std::string out;
    std::istringstream in(stacks_text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.rfind(" at ");
        if (at == std::string::npos)
            continue;
        const std::string where = line.substr(at + 4);
        const size_t colon = where.rfind(':');
        if (colon == std::string::npos)
            continue;
        const std::string path = where.substr(0, colon);
        if (path.size() < base.size() || path.compare(path.size() - base.size(), base.size(), base) != 0)
            continue;
        const long number = atol(where.c_str() + colon + 1);
        std::string source;
        // Paths are as the compiler saw them: relative ones to the build tree.
        for (const std::string &p : {path, std::string(VESK_BINARY_DIR) + "/" + path}) {
            std::ifstream src(p);
            if (!src)
                continue;
            for (long i = 0; i < number && std::getline(src, source); i++) {
            }
            break;
        }
        const size_t first = source.find_first_not_of(" \t");
        out += "  " + where + ": " + (first == std::string::npos ? "" : source.substr(first)) + "\n";
    }
    return out.empty() ? "  (not found in the stacks)\n" : out;
}

// Ends the processes and waits for each to have ended, `limit` at most in all: a process
// killed outright is gone at once unless the kernel holds it (a wait on a device that
// never answers). True when all have ended.
bool end_and_wait(const std::map<const void *, Process> &procs, std::chrono::seconds limit, std::string *stuck)
{
    struct Ending {
        const Process *p;
        int fd; // tells the end of the process itself, whoever reaps it; -1 where there is none
    };
    std::vector<Ending> ending;
    for (const auto &[owner, p] : procs) {
        ending.push_back({&p, static_cast<int>(syscall(SYS_pidfd_open, p.pid, 0))});
        kill(p.pid, SIGKILL);
    }
    const auto deadline = Clock::now() + limit;
    bool all = true;
    for (const Ending &e : ending) {
        bool ended = false;
        for (;;) {
            // Ours to reap: a child that stays a zombie would still count as running below.
            waitpid(e.p->pid, nullptr, WNOHANG);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (e.fd >= 0) {
                struct pollfd p = {e.fd, POLLIN, 0};
                const int r = poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
                ended = r == 1;
                if (r >= 0 || errno != EINTR)
                    break;
            } else {
                // Without a descriptor: the number is free once the process was reaped.
                ended = kill(e.p->pid, 0) != 0 && errno == ESRCH;
                if (ended || left <= 0)
                    break;
                usleep(10000);
            }
        }
        if (e.fd >= 0)
            close(e.fd);
        waitpid(e.p->pid, nullptr, WNOHANG);
        if (!ended) {
            all = false;
            *stuck += "  " + e.p->what + " (pid " + std::to_string(e.p->pid) + ") has not ended\n";
        }
    }
    return all;
}

} // namespace

void Notes::fire()
{
    std::string name, file;
    std::map<const void *, Process> procs;
    std::map<const void *, std::string> trees;
    std::string waiting;
    {
        std::lock_guard lock(mu);
        if (test == nullptr || Clock::now() < started + limit)
            return;
        name = std::string(test->test_suite_name()) + "." + test->name();
        file = test->file() != nullptr ? test->file() : "";
        procs = processes;
        trees = folders;
        const auto now = Clock::now();
        for (const auto &[tid, note] : waits) {
            char seconds[32];
            snprintf(seconds, sizeof seconds, "%.1f",
                     std::chrono::duration<double>(now - note->since_).count());
            waiting += "  thread " + std::to_string(tid) + ": " + note->what_ + " (for " + seconds + " s)\n";
        }
    }
    std::string report = "\n==== watchdog: " + name + " has run " + std::to_string(limit.count()) +
                         " s, its limit (VESK_TEST_WATCHDOG_SECONDS); where it waits:\n";
    report += "-- what the harness waits for, by thread:\n" + (waiting.empty() ? "  (nothing)\n" : waiting);
    const std::string own = stacks(getpid());
    report += "-- the test's current line (" + file + "):\n" + test_lines(own, file);
    report += "-- the test's threads (pid " + std::to_string(getpid()) + "):\n" + own;
    for (const auto &[owner, p] : procs) {
        report += "-- " + p.what + " (pid " + std::to_string(p.pid) + "), the last lines of its output (" + p.log +
                  "):\n" + tail(p.log, 30);
        if (!p.transcripts.empty()) {
            if (DIR *d = opendir(p.transcripts.c_str())) {
                while (dirent *e = readdir(d)) {
                    const std::string f = e->d_name;
                    if (f.size() > 11 && f.compare(f.size() - 11, 11, ".transcript") == 0)
                        report += "  transcript " + f + ", last lines:\n" + tail(p.transcripts + "/" + f, 5);
                }
                closedir(d);
            }
        }
        report += "  its threads:\n" + stacks(p.pid);
    }
    report += "[  FAILED  ] " + name + " (ended by the watchdog)\n";
    fflush(stdout);
    fflush(stderr);
    for (size_t off = 0; off < report.size();) {
        const ssize_t n = write(2, report.data() + off, report.size() - off);
        if (n <= 0)
            break;
        off += static_cast<size_t>(n);
    }
    // The trees go only once nothing that was started in them runs: a process still
    // running could write into a tree being removed.
    std::string stuck;
    if (end_and_wait(procs, std::chrono::seconds(30), &stuck)) {
        for (const auto &[owner, path] : trees) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } else {
        std::string left = "==== watchdog: the device trees are left, as a process started in them";
        left += " has not ended:\n" + stuck;
        for (const auto &[owner, path] : trees)
            left += "  " + path + "\n";
        for (size_t off = 0; off < left.size();) {
            const ssize_t n = write(2, left.data() + off, left.size() - off);
            if (n <= 0)
                break;
            off += static_cast<size_t>(n);
        }
    }
    _exit(1);
}

void Notes::run()
{
    std::unique_lock lock(mu);
    thread_waiting = true;
    cv.notify_all();
    for (;;) {
        if (test == nullptr || limit.count() == 0) {
            cv.wait(lock);
            continue;
        }
        const auto deadline = started + limit;
        if (Clock::now() < deadline) {
            cv.wait_until(lock, deadline);
            continue;
        }
        lock.unlock();
        fire();
        lock.lock();
    }
}

void watch_this_test()
{
    const ::testing::TestInfo *current = ::testing::UnitTest::GetInstance()->current_test_info();
    if (current == nullptr)
        return;
    Notes &n = Notes::get();
    std::unique_lock lock(n.mu);
    if (n.test == current)
        return;
    n.test = current;
    n.started = Clock::now();
    n.limit = configured_limit();
    if (!n.listening) {
        ::testing::UnitTest::GetInstance()->listeners().Append(new EndOfTest);
        n.listening = true;
    }
    n.start_thread(lock);
    n.cv.notify_all();
}

void limit_from_now(std::chrono::seconds limit)
{
    watch_this_test();
    Notes &n = Notes::get();
    std::unique_lock lock(n.mu);
    n.started = Clock::now();
    n.limit = limit;
    n.start_thread(lock);
    n.cv.notify_all();
}

void track_process(const void *owner, pid_t pid, const std::string &what, const std::string &log_path,
                   const std::string &transcripts)
{
    Notes &n = Notes::get();
    std::lock_guard lock(n.mu);
    n.processes[owner] = Process{pid, what, log_path, transcripts};
}

void untrack_process(const void *owner)
{
    Notes &n = Notes::get();
    std::lock_guard lock(n.mu);
    n.processes.erase(owner);
}

void track_folder(const void *owner, const std::string &path)
{
    Notes &n = Notes::get();
    std::lock_guard lock(n.mu);
    n.folders[owner] = path;
}

void untrack_folder(const void *owner)
{
    Notes &n = Notes::get();
    std::lock_guard lock(n.mu);
    n.folders.erase(owner);
}

WaitNote::WaitNote(std::string what) : what_(std::move(what)), since_(Clock::now())
{
    Notes &n = Notes::get();
    std::lock_guard lock(n.mu);
    WaitNote *&top = n.waits[Notes::tid()];
    outer_ = top;
    top = this;
}

WaitNote::~WaitNote()
{
    Notes &n = Notes::get();
    std::lock_guard lock(n.mu);
    const pid_t tid = Notes::tid();
    if (outer_ != nullptr)
        n.waits[tid] = outer_;
    else
        n.waits.erase(tid);
}

} // namespace vesk::testing::watchdog
