// Stand-in for the device's power daemon: publishes its pid and state file and keeps a
// record of every signal the server sends it, so that tests can see them.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>

namespace {

const char kVars[] =
    "POWER_STATE=ON\n"
    "POWER_SOURCE=EXTERNAL\n"
    "SUPPLY_VOLTAGE=24.0\n"
    "BATTERY_VOLTAGE=12.8\n"
    "BATTERY_CHARGE=100\n"
    "BOARD_TEMPERATURE=35\n"
    "SHUTDOWN_REASON=NONE\n";

// The simulator lies below libvesk (libvesk links it), so it cannot use e_write_full and
// e_replace_file of vesk/e_file.h; it stands in for programs of the device that are not ours.
bool write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Readers of these files live in other processes: never let them see half a file.
bool replace_file(const std::string &path, const std::string &text)
{
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, text.data(), text.size());
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0)
        return true;
    unlink(tmp.c_str());
    return false;
}

void record(const std::string &log, int sig)
{
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return;
    std::string line = std::to_string(sig) + "\n";
    write_all(fd, line.data(), line.size());
    close(fd);
}

int usage()
{
    fprintf(stderr, "usage: simpowerd --pid-file P --vars-file V --signal-log L "
                    "[--ready-fd N] [--parent-pid N]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string pid_file, vars_file, signal_log;
    int ready_fd = -1;
    long parent = 0;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (i + 1 >= argc)
            return usage();
        const char *v = argv[++i];
        if (a == "--pid-file")
            pid_file = v;
        else if (a == "--vars-file")
            vars_file = v;
        else if (a == "--signal-log")
            signal_log = v;
        else if (a == "--ready-fd")
            ready_fd = atoi(v);
        else if (a == "--parent-pid")
            parent = atol(v);
        else
            return usage();
    }
    if (pid_file.empty() || vars_file.empty() || signal_log.empty())
        return usage();

    // Every signal is taken synchronously below, so recording needs no handler.
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);

    // Started by a test: go when it goes, so no daemon outlives its test.
    if (parent > 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            return 0;
    }

    if (!replace_file(vars_file, kVars) ||
        !replace_file(pid_file, std::to_string(getpid()) + "\n")) {
        perror("simpowerd");
        return 1;
    }
    if (ready_fd >= 0) {
        write_all(ready_fd, "R", 1);
        close(ready_fd);
    }

    for (;;) {
        siginfo_t info;
        int sig = sigwaitinfo(&all, &info);
        if (sig < 0)
            continue;
        if (sig == SIGTERM)
            break;
        record(signal_log, sig);
    }
    unlink(pid_file.c_str());
    return 0;
}
