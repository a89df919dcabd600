// Cuts an update short at a named crash point in a child process, as a power failure would
// end the device there: the child arms the point, runs the update and is killed at the
// point; the parent then finds in the shared RAM disk what the child left.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "vesk/e_crash.h"
#include "vesk/testing/point_name.h"

namespace vesk::testing {

// True when the child was cut short at the point (and so never finished the update);
// false when the update ended without passing it.
inline bool cut_short_at(const char *point, const std::function<void()> &update)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        e_crash_arm(point);
        update();
        _exit(0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

} // namespace vesk::testing
