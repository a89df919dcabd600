// Programs a test starts (servers, simulators, X servers, helpers) that end with the test's
// process however it ends: also when it is killed (SIGKILL from ctest at its time limit, or
// from a person), when no destructor and no handler of the test's runs. Each child asks the
// kernel for SIGKILL when its parent goes; ctest's own end of a test reaches only the
// processes it finds below the test at that moment, and a killed test left its X server
// running so.
//
// The child is tied to the thread that starts it (the kernel's rule): start it from the
// thread that outlives it, the test's own as a rule, not from a short-lived helper thread.
// A child that leaves its parent (a daemon's fork) is no longer tied.
//
// Header only: the screenshot harness uses it without the helper library.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vesk::testing {

// The program's path in $PATH, or "".
inline std::string find_program(const std::string &name)
{
    const char *path = getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return {};
}

// What the child's descriptors become before the program runs, in the order given (as
// posix_spawn's file actions).
class ChildFiles {
public:
    ChildFiles &open(int fd, std::string path, int flags, mode_t mode = 0644)
    {
        actions_.push_back({Action::Open, fd, -1, std::move(path), flags, mode});
        return *this;
    }
    ChildFiles &dup2(int from, int to)
    {
        actions_.push_back({Action::Dup2, to, from, {}, 0, 0});
        return *this;
    }
    ChildFiles &close(int fd)
    {
        actions_.push_back({Action::Close, fd, -1, {}, 0, 0});
        return *this;
    }

    // In the child between fork and exec: system calls only. False with errno.
    bool apply() const
    {
        for (const Action &a : actions_) {
            switch (a.kind) {
            case Action::Open: {
                const int got = ::open(a.path.c_str(), a.flags, a.mode);
                if (got < 0)
                    return false;
                if (got != a.fd) {
                    if (::dup2(got, a.fd) < 0)
                        return false;
                    ::close(got);
                }
                break;
            }
            case Action::Dup2:
                // The same descriptor on both sides keeps it across the exec.
                if (a.from == a.fd ? fcntl(a.fd, F_SETFD, 0) < 0 : ::dup2(a.from, a.fd) < 0)
                    return false;
                break;
            case Action::Close:
                ::close(a.fd);
                break;
            }
        }
        return true;
    }

private:
    struct Action {
        enum Kind { Open, Dup2, Close } kind;
        int fd, from;
        std::string path;
        int flags;
        mode_t mode;
    };
    std::vector<Action> actions_;
};

// Starts the program at `path` (no search) with these arguments and environment as
// posix_spawn does, tied to this process (see above). 0 with *pid set, or the errno of
// what failed: the fork, a file action or the exec.
inline int spawn_tied(pid_t *pid, const std::string &path, const ChildFiles &files, char *const argv[],
                      char *const envp[])
{
    // The child's exec closes the pipe; before that it writes why it could not run.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return errno;
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        const int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        return e;
    }
    if (child == 0) {
        ::close(report[0]);
        // A parent already gone before the tie was made would never send the signal.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(127);
        if (files.apply())
            execve(path.c_str(), argv, envp);
        const int e = errno;
        while (write(report[1], &e, sizeof e) < 0 && errno == EINTR) {
        }
        _exit(127);
    }
    ::close(report[1]);
    int e = 0;
    ssize_t n;
    while ((n = read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof e)) {
        // Not started: the child is reaped here, so that no caller is left a pid to wait for.
        int st;
        while (waitpid(child, &st, 0) < 0 && errno == EINTR) {
        }
        return e;
    }
    *pid = child;
    return 0;
}

} // namespace vesk::testing
