// Runs the installed program as a user's script does: its own arguments, offscreen, with
// scratch configuration folders, its output kept; ends it when it outlives its time.
#pragma once

#include "vesk/testing/tied_child.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The child's environment is built from the caller's one, read through this variable, with some
// entries replaced or dropped.
extern char **environ;

namespace qemmstest {

// The status stays -1 when the spawn fails, when the program is killed at the deadline, when it
// ends by a signal, or when waitpid fails.
struct Result {
    int status = -1; // exit status; -1 when it did not end by itself
    std::string output;
};

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// `scratch` holds the configuration folders and the output.
inline Result runQemms(const std::string &scratch, const std::vector<std::string> &args, int seconds = 300) {
    Result r;
    const std::string out = scratch + "/qemms.out";
    mkdir((scratch + "/config").c_str(), 0700);
    mkdir((scratch + "/runtime").c_str(), 0700);
    // The four overridden variables come first; the loop below copies every other entry, dropping
    // the caller's values of these four and its session bus address, so the program never sees
    // them.
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + scratch + "/config",
                                    "XDG_RUNTIME_DIR=" + scratch + "/runtime", "HOME=" + scratch};
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string v = *e;
        if (v.rfind("QT_QPA_PLATFORM=", 0) != 0 && v.rfind("XDG_CONFIG_HOME=", 0) != 0 &&
            v.rfind("XDG_RUNTIME_DIR=", 0) != 0 && v.rfind("HOME=", 0) != 0 &&
            v.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0)
            env.push_back(v);
    }
    // The pointers point into the strings of env and all, so both must live until the spawn has
    // been made.
    std::vector<char *> envp;
    for (std::string &v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    // The program's path goes first, as argv[0], before the caller's arguments.
    std::vector<std::string> all = {QEMMS_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    vesk::testing::ChildFiles files;
    files.open(1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600).dup2(1, 2);
    pid_t pid = -1;
    if (vesk::testing::spawn_tied(&pid, QEMMS_PATH, files, argv.data(), envp.data()) != 0)
        return r;
    // Polls every 20 ms until the program ends or the deadline passes; time() counts whole
    // seconds, so the wait may run up to about a second past the given number.
    const time_t until = time(nullptr) + seconds;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && time(nullptr) < until)
        usleep(20000);
    // Still running at the deadline: it is killed and then reaped, so no zombie is left, and the
    // status stays -1.
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else if (done == pid && WIFEXITED(status)) {
        r.status = WEXITSTATUS(status);
    }
    // The output is read even after a kill, so a test can see how far the program got.
    r.output = readFile(out);
    return r;
}

} // namespace qemmstest
