// Board readers: the server's end of a stream socket; the board end stays here (or in
// the process that listens at the node's path).
#include "node.h"

#include "sim/devices.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>

namespace simnode {
namespace {

struct ReaderDev {
    SimReaderState st;
    int board_fd = -1;
};

std::mutex g_mutex;
std::map<std::string, ReaderDev> g_readers;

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
    std::lock_guard lk(g_mutex);
    SimReaderState &st = g_readers[n.path].st;
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    if (st.fail_requests) {
        errno = EIO;
        return -1;
    }
    switch (request) {
    case 1:
        st.stops++;
        st.running = false;
        return 0;
    case 2:
        st.starts++;
        st.running = true;
        return 0;
    case 255:
        memcpy(arg, &st.error_code, sizeof st.error_code);
        return 0;
    default:
        errno = ENOTTY;
        return -1;
    }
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
    {
        std::lock_guard lk(g_mutex);
        ReaderDev &d = g_readers[host_path];
        if (d.board_fd >= 0)
            close(d.board_fd);
        d.board_fd = board;
        d.st.opens++;
    }
    Node n;
    n.kind = Kind::Reader;
    n.path = host_path;
    add(fd, std::move(n));
    return fd;
}

SimReaderState sim_reader_state(const std::string &host_path)
{
    std::lock_guard lk(g_mutex);
    auto it = g_readers.find(host_path);
    return it == g_readers.end() ? SimReaderState{} : it->second.st;
}

int sim_reader_inject(const std::string &host_path, const void *data, size_t count)
{
    std::lock_guard lk(g_mutex);
    auto it = g_readers.find(host_path);
    if (it == g_readers.end() || it->second.board_fd < 0) {
        errno = ENOTCONN;
        return -1;
    }
    const char *p = static_cast<const char *>(data);
    while (count > 0) {
        // Never block under the lock: a full socket is reported instead.
        ssize_t w = send(it->second.board_fd, p, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0)
            return -1;
        p += w;
        count -= static_cast<size_t>(w);
    }
    return 0;
}

void sim_reader_set_error(const std::string &host_path, int code)
{
    std::lock_guard lk(g_mutex);
    g_readers[host_path].st.error_code = code;
}

void sim_reader_fail_requests(const std::string &host_path, bool fail)
{
    std::lock_guard lk(g_mutex);
    g_readers[host_path].st.fail_requests = fail;
}

int sim_reader_eof(const std::string &host_path)
{
    std::lock_guard lk(g_mutex);
    auto it = g_readers.find(host_path);
    if (it == g_readers.end() || it->second.board_fd < 0) {
        errno = ENOTCONN;
        return -1;
    }
    return shutdown(it->second.board_fd, SHUT_WR);
}

int sim_reader_board_fd(const std::string &host_path)
{
    std::lock_guard lk(g_mutex);
    auto it = g_readers.find(host_path);
    return it == g_readers.end() ? -1 : it->second.board_fd;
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
