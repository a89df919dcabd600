// Board readers: the server's end of a stream socket; the board end stays here (or in
// the process that listens at the node's path).
#include "node.h"

#include "sim/devices.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>

namespace simnode {
namespace {

// The board ends of the readers opened in this process.
std::mutex g_mutex;
std::map<std::string, int> g_board_fds;

// The device's own state (requests seen, error code) lives in "<path>.state", so that
// it outlives a descriptor and a server process and a test in another process can
// read and set it. flock keeps the read-modify-write of each call whole.
std::string state_path(const std::string &path)
{
    return path + ".state";
}

// Runs change on the state of the node; with create false a missing state counts as
// all zero and is not written. False with errno when the state cannot be kept.
template <class F>
bool with_state(const std::string &path, bool create, F change)
{
    if (create)
        make_parents(path);
    int fd = open(state_path(path).c_str(),
                  O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0644);
    SimReaderState st;
    if (fd < 0) {
        if (create || errno != ENOENT)
            return false;
        change(st);
        return true;
    }
    bool ok = flock(fd, LOCK_EX) == 0;
    char buf[256] = {};
    if (ok && pread(fd, buf, sizeof buf - 1, 0) > 0) {
        int running = 0, fail = 0;
        sscanf(buf, "opens=%d stops=%d starts=%d running=%d error=%d fail=%d", &st.opens,
               &st.stops, &st.starts, &running, &st.error_code, &fail);
        st.running = running != 0;
        st.fail_requests = fail != 0;
    }
    if (ok && change(st)) {
        int n = snprintf(buf, sizeof buf, "opens=%d stops=%d starts=%d running=%d error=%d fail=%d\n",
                         st.opens, st.stops, st.starts, st.running ? 1 : 0, st.error_code,
                         st.fail_requests ? 1 : 0);
        ok = ftruncate(fd, 0) == 0 && pwrite(fd, buf, static_cast<size_t>(n), 0) == n;
    }
    int e = errno;
    close(fd);
    errno = e;
    return ok;
}

bool unix_address(const std::string &path, sockaddr_un &a)
{
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int connect_to(const std::string &path)
{
    sockaddr_un a;
    if (!unix_address(path, a))
        return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

}  // namespace

ssize_t reader_write(int fd, const void *buf, size_t count)
{
    // A board that went away must not take the server down with SIGPIPE.
    return send(fd, buf, count, MSG_NOSIGNAL);
}

int reader_ioctl(const Node &n, unsigned long request, void *arg)
{
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    int result = 0;
    int err = 0;
    bool kept = with_state(n.path, true, [&](SimReaderState &st) {
        if (st.fail_requests) {
            err = EIO;
            return false;
        }
        switch (request) {
        case 1:
            st.stops++;
            st.running = false;
            return true;
        case 2:
            st.starts++;
            st.running = true;
            return true;
        case 255:
            memcpy(arg, &st.error_code, sizeof st.error_code);
            return false;
        default:
            err = ENOTTY;
            return false;
        }
    });
    if (!kept)
        return -1;
    if (err) {
        errno = err;
        result = -1;
    }
    return result;
}

}  // namespace simnode

using namespace simnode;

int sim_reader_open(const std::string &host_path, int flags)
{
    int fd = -1;
    int board = -1;
    struct stat st;
    if (lstat(host_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        fd = connect_to(host_path);
        if (fd < 0)
            return -1;
    } else {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            return -1;
        fd = sv[0];
        board = sv[1];
    }
    if (flags & O_NONBLOCK)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (!with_state(host_path, true, [](SimReaderState &s) {
            s.opens++;
            return true;
        })) {
        int e = errno;
        close(fd);
        if (board >= 0)
            close(board);
        errno = e;
        return -1;
    }
    {
        std::lock_guard lk(g_mutex);
        auto it = g_board_fds.find(host_path);
        if (it != g_board_fds.end() && it->second >= 0)
            close(it->second);
        g_board_fds[host_path] = board;
    }
    Node n;
    n.kind = Kind::Reader;
    n.path = host_path;
    add(fd, std::move(n));
    return fd;
}

SimReaderState sim_reader_state(const std::string &host_path)
{
    SimReaderState out;
    with_state(host_path, false, [&](SimReaderState &s) {
        out = s;
        return false;
    });
    return out;
}

int sim_reader_inject(const std::string &host_path, const void *data, size_t count)
{
    std::lock_guard lk(g_mutex);
    auto it = g_board_fds.find(host_path);
    if (it == g_board_fds.end() || it->second < 0) {
        errno = ENOTCONN;
        return -1;
    }
    const char *p = static_cast<const char *>(data);
    while (count > 0) {
        // Never block under the lock: a full socket is reported instead.
        ssize_t w = send(it->second, p, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0)
            return -1;
        p += w;
        count -= static_cast<size_t>(w);
    }
    return 0;
}

int sim_reader_set_error(const std::string &host_path, int code)
{
    return with_state(host_path, true, [code](SimReaderState &s) {
               s.error_code = code;
               return true;
           })
               ? 0
               : -1;
}

int sim_reader_fail_requests(const std::string &host_path, bool fail)
{
    return with_state(host_path, true, [fail](SimReaderState &s) {
               s.fail_requests = fail;
               return true;
           })
               ? 0
               : -1;
}

int sim_reader_eof(const std::string &host_path)
{
    std::lock_guard lk(g_mutex);
    auto it = g_board_fds.find(host_path);
    if (it == g_board_fds.end() || it->second < 0) {
        errno = ENOTCONN;
        return -1;
    }
    return shutdown(it->second, SHUT_WR);
}

int sim_reader_board_fd(const std::string &host_path)
{
    std::lock_guard lk(g_mutex);
    auto it = g_board_fds.find(host_path);
    return it == g_board_fds.end() ? -1 : it->second;
}

int sim_reader_listen(const std::string &host_path)
{
    sockaddr_un a;
    if (!unix_address(host_path, a))
        return -1;
    make_parents(host_path);
    struct stat st;
    if (lstat(host_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        unlink(host_path.c_str());  // a listener of an earlier run
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}
