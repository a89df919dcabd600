// Files may not grow past a limit while it is in force: a write that reaches beyond it
// fails (EFBIG), wherever the file ends. For the cases of a card that takes no more bytes,
// or whose writes at a place fail.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace vesk::testing {

struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t bytes)
    {
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        struct rlimit r = saved;
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, SIG_DFL);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    struct rlimit saved;
};

} // namespace vesk::testing
