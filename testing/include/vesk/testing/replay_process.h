// simreplay started on a reader node of a device tree with its standard input and output
// on pipes: it says "ready" once it listens, plays the recording when told (a line on its
// input) and reports "played N" at the end. Ends with the object.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace vesk::testing {

class ReplayProcess {
public:
    ReplayProcess() = default;
    ReplayProcess(const ReplayProcess &) = delete;
    ReplayProcess &operator=(const ReplayProcess &) = delete;
    // extra: further options before the recording ("--packets", "1").
    bool start(const std::string &root, const std::string &node, const std::string &recording,
               const std::vector<std::string> &extra = {})
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        setenv("VESK_ROOT", root.c_str(), 1);
        std::string prog = VESK_SIMREPLAY_PATH;
        std::vector<std::string> args = {prog, "--speed", "0", "--wait-stdin", "--node", node};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(recording);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid_, prog.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        unsetenv("VESK_ROOT");
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        return rc == 0 && line() == "ready";
    }
    ~ReplayProcess()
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
    bool play() { return write(to_, "\n", 1) == 1; }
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
