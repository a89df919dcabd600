// A helper program of the simulator (simreplay, simavt) started on a device tree with its
// standard input and output on pipes: it says "ready" once it is set, takes lines on its
// input (an empty one: play) and reports on its output. Ends with the object.
#pragma once

#include "vesk/testing/tied_child.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace vesk::testing {

class HelperProcess {
public:
    HelperProcess() = default;
    HelperProcess(const HelperProcess &) = delete;
    HelperProcess &operator=(const HelperProcess &) = delete;
    // True once it said "ready".
    bool start(const std::string &root, const std::string &prog, std::vector<std::string> args)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return false;
        ChildFiles files;
        files.dup2(in[0], 0).dup2(out[1], 1).close(in[1]).close(out[0]);
        setenv("VESK_ROOT", root.c_str(), 1);
        std::vector<const char *> argv = {prog.c_str()};
        for (const std::string &a : args)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        int rc = spawn_tied(&pid_, prog, files, const_cast<char **>(argv.data()), environ);
        unsetenv("VESK_ROOT");
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        return rc == 0 && line() == "ready";
    }
    ~HelperProcess()
    {
        if (to_ >= 0)
            close(to_);
        if (from_ >= 0)
            close(from_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool play() { return say(""); }
    bool say(const std::string &line)
    {
        return write(to_, (line + "\n").data(), line.size() + 1) == static_cast<ssize_t>(line.size() + 1);
    }
    // One line of its output, within 10 s.
    std::string line()
    {
        std::string s;
        char ch;
        struct pollfd p = {from_, POLLIN, 0};
        while (poll(&p, 1, 10000) == 1 && read(from_, &ch, 1) == 1 && ch != '\n')
            s += ch;
        return s;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

} // namespace vesk::testing
