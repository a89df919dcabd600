#include "sim/filestamp.h"

namespace {

bool same(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool before(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

} // namespace

SimFileStamp::Result SimFileStamp::poll(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        settled_ = false;
        return Gone;
    }
    if (settled_ && ++polls_ < kRereadPolls && st.st_ino == inode_ && st.st_size == size_ &&
        same(st.st_mtim, modified_) && same(st.st_ctim, changed_))
        return Same;
    // Any write from now on gets times no older than this, so a file whose times are older
    // than this cannot change unseen after the caller's read. The stat is taken again after
    // the clock for the same reason.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        settled_ = false;
        return Gone;
    }
    inode_ = st.st_ino;
    size_ = st.st_size;
    modified_ = st.st_mtim;
    changed_ = st.st_ctim;
    settled_ = before(modified_, now) && before(changed_, now);
    polls_ = 0;
    return Changed;
}
