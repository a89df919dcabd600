#include "vesk/e_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// One step of a write loop: > 0 moved, 0 retry, < 0 failed (errno set).
template <class Step>
size_t write_loop(const void *data, size_t n, Step step)
{
    // Returns the number of bytes moved; less than n means failure, with errno telling why.
    const auto *p = static_cast<const char *>(data);
    size_t done = 0;
    while (done < n) {
        ssize_t w = step(p + done, n - done, done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            break;
        // A step that moves nothing ends the loop with EIO rather than retrying.
        if (w == 0) {
            errno = EIO;
            break;
        }
        done += static_cast<size_t>(w);
    }
    return done;
}

struct Bytes {
    const void *data;
    size_t n;
};

int write_bytes(int fd, void *context)
{
    const auto *b = static_cast<const Bytes *>(context);
    return e_write_full(fd, b->data, b->n) == b->n;
}

std::string dir_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "a" gives ".", "/x" gives "/", and "/a/b" gives "/a".
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

extern "C" size_t e_write_full(int fd, const void *data, size_t n)
{
    // Tries send first, so that a socket whose peer has gone gives EPIPE and no SIGPIPE; on
    // ENOTSOCK it uses write for this and every later step.
    bool socket = true;
    return write_loop(data, n, [&](const char *p, size_t left, size_t) -> ssize_t {
        if (socket) {
            ssize_t w = send(fd, p, left, MSG_NOSIGNAL);
            if (w >= 0 || errno != ENOTSOCK)
                return w;
            socket = false;
        }
        return write(fd, p, left);
    });
}

extern "C" size_t e_pwrite_full(int fd, const void *data, size_t n, off_t offset)
{
    return write_loop(data, n, [&](const char *p, size_t left, size_t done) -> ssize_t {
        return pwrite(fd, p, left, offset + static_cast<off_t>(done));
    });
}

namespace {

int replace_with(const char *host_path, mode_t mode, e_FileWriter writer, void *context, bool durable)
{
    if (!host_path || !*host_path || !writer) {
        errno = EINVAL;
        return -1;
    }
    const std::string target(host_path);
    // A fresh unique name (created exclusively, so no link placed there is followed).
    std::string tmp = target + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    // An existing regular target keeps its own permission bits over the mode passed in.
    if (lstat(host_path, &st) == 0 && S_ISREG(st.st_mode))
        mode = st.st_mode & 07777;
    bool ok = fchmod(fd, mode) == 0 && writer(fd, context) && (!durable || fsync(fd) == 0);
    // errno is saved before close and rename can overwrite it.
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(tmp.c_str(), host_path) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(tmp.c_str());
        // A writer can fail without setting errno; EIO stands in then.
        errno = err ? err : EIO;
        return -1;
    }
    if (!durable)
        return 0;
    // The rename itself lives in the directory: without this sync a power loss could
    // bring back the old file, or no file at all.
    int dir = open(dir_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    // By this point the rename has already happened, so a failed directory sync returns -1 with
    // the new file in place.
    int rc = fsync(dir);
    err = errno;
    close(dir);
    errno = err;
    return rc == 0 ? 0 : -1;
}

} // namespace

extern "C" int e_replace_file_with(const char *host_path, mode_t mode, e_FileWriter writer, void *context)
{
    return replace_with(host_path, mode, writer, context, true);
}

extern "C" int e_replace_file(const char *host_path, const void *data, size_t n, mode_t mode)
{
    Bytes b{data, n};
    return replace_with(host_path, mode, write_bytes, &b, true);
}

extern "C" int e_replace_file_unsynced(const char *host_path, const void *data, size_t n, mode_t mode)
{
    Bytes b{data, n};
    return replace_with(host_path, mode, write_bytes, &b, false);
}
