// Started programs: by argument vector, never through a shell.
#include <spawn.h>

#include <cstdio>

#include "internal.h"
#include "mfc/afxext.h"

extern char **environ;

using namespace afx;

long AfxStartProgram(const std::vector<std::string> &argv) {
    if (argv.empty() || argv[0].empty()) return -1;
    // While a driver is current nothing is started: the argument vector is appended to the
    // driver's programs and 1 is returned, so the caller sees success without a process.
    if (AfxDriver *d = AfxDriver::current()) {
        d->programs.push_back(argv);
        return 1;
    }
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp looks args[0] up on PATH. The pointers point into argv's own strings, which
    // outlive the call. The result is -1 on failure, otherwise the child's process id.
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    return static_cast<long>(pid);
}
