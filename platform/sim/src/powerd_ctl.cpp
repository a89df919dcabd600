// Starting and watching the power daemon stand-in, and the system clock program.
#include "node.h"

#include "sim/powerd.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

extern char **environ;

namespace {

const char *powerd_program()
{
    const char *p = getenv("VESK_SIM_POWERD");
    return p && *p ? p : VESK_SIM_POWERD_PATH;
}

std::vector<std::string> lines_of(const std::string &path)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

}  // namespace

pid_t sim_powerd_start(const SimPowerdPaths &paths)
{
    simnode::make_parents(paths.pid_file);
    simnode::make_parents(paths.vars_file);
    simnode::make_parents(paths.signal_log);

    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return -1;
    // The daemon reports that its files are in place on this descriptor.
    const int child_fd = p[1] == 3 ? 4 : 3;
    std::string fd_text = std::to_string(child_fd);
    std::string parent_text = std::to_string(getpid());
    const char *prog = powerd_program();
    const char *argv[] = {prog,
                          "--pid-file", paths.pid_file.c_str(),
                          "--vars-file", paths.vars_file.c_str(),
                          "--signal-log", paths.signal_log.c_str(),
                          "--ready-fd", fd_text.c_str(),
                          "--parent-pid", parent_text.c_str(),
                          nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], child_fd);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, prog, &fa, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    if (rc != 0) {
        close(p[0]);
        errno = rc;
        return -1;
    }
    struct pollfd pf = {p[0], POLLIN, 0};
    char c = 0;
    bool ready = poll(&pf, 1, 10000) > 0 && read(p[0], &c, 1) == 1;
    close(p[0]);
    if (!ready) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        errno = EIO;
        return -1;
    }
    return pid;
}

int sim_powerd_stop(pid_t pid)
{
    if (pid <= 1 || kill(pid, SIGTERM) != 0)
        return -1;
    int st = 0;
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::vector<int> sim_powerd_signals(const std::string &signal_log)
{
    std::vector<int> out;
    for (const std::string &l : lines_of(signal_log))
        out.push_back(atoi(l.c_str()));
    return out;
}

bool sim_powerd_wait_signals(const std::string &signal_log, size_t count, int timeout_ms)
{
    // The daemon is another process; its record is the only thing to wait on.
    for (int waited = 0;; waited += 2) {
        if (sim_powerd_signals(signal_log).size() >= count)
            return true;
        if (waited >= timeout_ms)
            return false;
        struct timespec ts = {0, 2000000};
        nanosleep(&ts, nullptr);
    }
}

int sim_hwclock_install(const std::string &host_path)
{
    simnode::make_parents(host_path);
    // "$0" is the path the program was run by, so its record lies beside it.
    // Written beside and renamed into place by hand: see write_all of files.cpp for why
    // the simulator does not use the support library's e_replace_file.
    static const char script[] = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$0.log\"\n";
    std::string tmp = host_path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755);
    if (fd < 0)
        return -1;
    bool ok = write(fd, script, sizeof script - 1) == static_cast<ssize_t>(sizeof script - 1);
    ok = close(fd) == 0 && ok;
    if (!ok || fchmodat(AT_FDCWD, tmp.c_str(), 0755, 0) != 0 ||
        rename(tmp.c_str(), host_path.c_str()) != 0) {
        int e = errno;
        unlink(tmp.c_str());
        errno = e;
        return -1;
    }
    return 0;
}

std::vector<std::string> sim_hwclock_calls(const std::string &host_path)
{
    return lines_of(host_path + ".log");
}
