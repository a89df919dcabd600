// Runs a program by its argument vector (never through a shell) and collects what it
// writes on its standard output and error.
#pragma once

#include "vesk/testing/tied_child.h"

#include <errno.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace vesk::testing {

// The program's exit status, or -1 when it could not be started or did not exit; *why
// tells why it could not be started.
inline int run_program(const std::vector<std::string> &args, std::string &output, std::string *why = nullptr)
{
    if (args.empty())
        return -1;
    int pipefd[2];
    if (pipe(pipefd) != 0) {
        if (why)
            *why = std::string("pipe: ") + strerror(errno);
        return -1;
    }
    ChildFiles files;
    files.dup2(pipefd[1], 1).dup2(pipefd[1], 2).close(pipefd[0]);
    std::vector<std::string> copy = args;
    std::vector<char *> argv;
    for (std::string &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int e = spawn_tied(&pid, argv[0], files, argv.data(), environ);
    close(pipefd[1]);
    if (e != 0) {
        close(pipefd[0]);
        if (why)
            *why = "cannot start " + args[0] + ": " + strerror(e);
        return -1;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            output.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

} // namespace vesk::testing
