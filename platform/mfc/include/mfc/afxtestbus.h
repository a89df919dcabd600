// Test support for programs that talk to the one under test: another program run by its
// argument vector while the test keeps pumping, and a session bus of the test's own.
#pragma once

#include "vesk/testing/tied_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace afxtest {

// Runs a program by its argument vector (never a shell) while `pump` keeps the program
// under test answering, and gives what it wrote to its standard output; it is killed
// after 30 s.
inline std::string runWhilePumping(std::vector<std::string> args, const std::function<void()> &pump) {
    const std::string out = "/tmp/afxtest." + std::to_string(getpid()) + ".out";
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    vesk::testing::ChildFiles files;
    files.open(1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const std::string program = args[0].find('/') != std::string::npos ? args[0] : vesk::testing::find_program(args[0]);
    if (program.empty() || vesk::testing::spawn_tied(&pid, program, files, argv.data(), environ) != 0)
        return "spawn failed";
    const time_t until = time(nullptr) + 30;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (time(nullptr) > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        pump();
    }
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    unlink(out.c_str());
    return text.str();
}

// A session bus of the test's own for as long as the object lives, named to the test's
// programs in DBUS_SESSION_BUS_ADDRESS; not ok() when the machine has no bus daemon or
// no gdbus to call it with.
class PrivateBus {
public:
    PrivateBus() {
        if (access("/usr/bin/dbus-daemon", X_OK) != 0 || access("/usr/bin/gdbus", X_OK) != 0)
            return;
        int fds[2];
        if (pipe(fds) != 0)
            return;
        vesk::testing::ChildFiles files;
        files.dup2(fds[1], 1).close(fds[0]);
        // The bus stays our child (no fork of its own into the background): it then ends
        // with the test's process even when that is killed.
        char *argv[] = {const_cast<char *>("dbus-daemon"), const_cast<char *>("--session"),
                        const_cast<char *>("--nofork"), const_cast<char *>("--print-address=1"), nullptr};
        pid_t bus = -1;
        const int rc = vesk::testing::spawn_tied(&bus, "/usr/bin/dbus-daemon", files, argv, environ);
        close(fds[1]);
        FILE *lines = rc == 0 ? fdopen(fds[0], "r") : nullptr;
        char address[512] = {};
        // The daemon prints its address once it listens.
        const bool read = lines != nullptr && fgets(address, sizeof address, lines) != nullptr;
        if (lines != nullptr)
            fclose(lines);
        else
            close(fds[0]);
        if (rc == 0 && !read) {
            kill(bus, SIGKILL);
            waitpid(bus, nullptr, 0);
        }
        if (!read)
            return;
        address[strcspn(address, "\n")] = '\0';
        busPid_ = bus;
        if (const char *old = getenv("DBUS_SESSION_BUS_ADDRESS"))
            old_ = old;
        setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    }
    ~PrivateBus() {
        if (busPid_ <= 0)
            return;
        kill(busPid_, SIGTERM);
        waitpid(busPid_, nullptr, 0);
        if (old_.empty())
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            setenv("DBUS_SESSION_BUS_ADDRESS", old_.c_str(), 1);
    }
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;
    bool ok() const { return busPid_ > 0; }

private:
    pid_t busPid_ = -1;
    std::string old_;
};

} // namespace afxtest
