// Lowers the process's descriptor limit, for a test (a death test's child) that runs the
// process out of descriptors. The limit goes back at exit: the sanitizer's leak check
// there waits for ever without a descriptor of its own.
#pragma once

#include <stdlib.h>
#include <sys/resource.h>

namespace vesk::testing {

inline void lower_descriptor_limit(rlim_t most)
{
    static struct rlimit before;
    getrlimit(RLIMIT_NOFILE, &before);
    atexit([] { setrlimit(RLIMIT_NOFILE, &before); });
    struct rlimit few = before;
    few.rlim_cur = most;
    setrlimit(RLIMIT_NOFILE, &few);
}

} // namespace vesk::testing
