/*
 * Passes register stores to in-process hooks. When none are registered, each store is sent over a
 * sequenced-packet Unix socket to a simulator at $VESK_ROOT/dev/vesk/registers, and the code waits
 * for a one-byte answer. sim_register_listen creates such a listening socket. Hooks are added and
 * removed as hook-and-argument pairs. One recursive mutex guards both the hook list and the remote
 * link, and the thread already holding it may take it again.
 */
#include "sim/reghook.h"

#include "node.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace {

std::recursive_mutex g_mutex;
// The function-local static is built on first use.
std::vector<std::pair<SimRegisterHook, void *>> &hooks()
{
    static std::vector<std::pair<SimRegisterHook, void *>> h;
    return h;
}

// The connection to the simulator of the window's root, tried once per root.
struct Remote {
    std::string path;
    bool tried = false;
    int fd = -1;
};
Remote g_remote;

bool unix_address(const std::string &path, struct sockaddr_un *a)
{
    memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    if (path.size() >= sizeof a->sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(a->sun_path, path.c_str(), path.size() + 1);
    return true;
}

void forward(uint32_t offset, uint16_t value)
{
    const char *root = getenv("VESK_ROOT");
    const std::string path = std::string(root ? root : "") + "/dev/vesk/registers";
    // A connection is attempted only on the first store or when the root path changes. After a
    // failed connect, tried stays true with fd -1, so later stores to that path are dropped
    // without retrying.
    if (!g_remote.tried || g_remote.path != path) {
        if (g_remote.fd >= 0)
            close(g_remote.fd);
        g_remote = Remote{path, true, -1};
        struct sockaddr_un a;
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0 || !unix_address(path, &a) ||
            connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
            if (fd >= 0)
                close(fd);
            return;
        }
        // A simulator that stopped answering must not hang the server for good.
        struct timeval tv = {2, 0};
        // A two-second receive timeout bounds each wait for the answer.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        g_remote.fd = fd;
    }
    if (g_remote.fd < 0)
        return;
    SimRegisterStore s = {offset, value, 0};
    // A signal (a handler of this process's, or the host stopping and continuing it)
    // interrupts the wait for the answer, which its time-out keeps from restarting by
    // itself: only a simulator that does not answer ends the link.
    ssize_t sent, got = -1;
    do
        sent = send(g_remote.fd, &s, sizeof s, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    char ack;
    if (sent == static_cast<ssize_t>(sizeof s)) {
        do
            got = recv(g_remote.fd, &ack, 1, 0);
        while (got < 0 && errno == EINTR);
    }
    // A failed or short send, a timeout or a closed peer ends the link. tried stays set, so it is
    // not reopened until the root changes.
    if (got != 1) {
        close(g_remote.fd);
        g_remote.fd = -1;
    }
}

} // namespace

int sim_register_listen(const std::string &host_path)
{
    struct sockaddr_un a;
    if (!unix_address(host_path, &a))
        return -1;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    simnode::make_parents(host_path);
    // Whatever sits at the path is removed first, since bind fails on an existing name.
    unlink(host_path.c_str());
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

void sim_register_hook_add(SimRegisterHook hook, void *arg)
{
    std::lock_guard lk(g_mutex);
    hooks().emplace_back(hook, arg);
}

void sim_register_hook_remove(SimRegisterHook hook, void *arg)
{
    std::lock_guard lk(g_mutex);
    auto &h = hooks();
    // Removes every entry matching both the hook and the argument.
    h.erase(std::remove(h.begin(), h.end(), std::make_pair(hook, arg)), h.end());
}

void sim_register_written(unsigned char *window, uint32_t offset, uint16_t value)
{
    std::lock_guard lk(g_mutex);
    if (hooks().empty()) {
        // errno is saved and restored around forward, so the caller's errno is unaffected by the
        // socket calls.
        const int saved = errno;
        forward(offset, value);
        errno = saved;
        return;
    }
    // Hooks run in the order they were added, with the mutex held.
    for (auto &[hook, arg] : hooks())
        hook(arg, window, offset, value);
}
