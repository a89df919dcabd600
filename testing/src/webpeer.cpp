/*
 * Stands in for a peer behind a Unix stream socket at a path. Each accepted connection gets the
 * greeting, and every message on it is queued as its bytes plus at most one passed descriptor. The
 * constructor binds and starts a thread in run(), which polls a stop pipe, the listener and the
 * connections, and the destructor wakes and joins it before closing anything. next() takes queued
 * handoffs under the lock the thread pushes under, and answer() replies on a passed descriptor and
 * closes it.
 */
#include "vesk/testing/webpeer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace vesk::testing {

WebPeer::WebPeer(std::string host_path, std::string greeting) : path_(std::move(host_path)), greeting_(std::move(greeting))
{
    struct sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    // The path and its terminating NUL must fit in sun_path. On this or any later failure the
    // constructor returns without a thread, and next() can then only time out.
    if (path_.size() >= sizeof a.sun_path)
        return;
    memcpy(a.sun_path, path_.c_str(), path_.size() + 1);
    // A socket file left from an earlier run would make bind fail with EADDRINUSE.
    unlink(path_.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 || listen(fd, 4) < 0 ||
        pipe2(stop_pipe_, O_CLOEXEC) < 0) {
        close(fd);
        return;
    }
    listen_fd_ = fd;
    // The thread starts only once listen_fd_ and the pipe exist, since run() polls both.
    thread_ = std::thread([this] { run(); });
}

WebPeer::~WebPeer()
{
    // One byte makes poll report the stop pipe. Joining first keeps the thread from polling
    // descriptors closed below.
    if (thread_.joinable()) {
        char b = 1;
        ssize_t r = write(stop_pipe_[1], &b, 1);
        (void)r;
        thread_.join();
    }
    for (int fd : {listen_fd_, stop_pipe_[0], stop_pipe_[1]})
        if (fd >= 0)
            close(fd);
    // Handoffs never taken by next() still own their descriptors.
    for (Handoff &h : queue_)
        if (h.fd >= 0)
            close(h.fd);
    if (listen_fd_ >= 0)
        unlink(path_.c_str());
}

int WebPeer::servers() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return servers_;
}

bool WebPeer::next(Handoff *out, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate is checked again on spurious wakeups, so false means the queue stayed empty
    // for the whole limit.
    if (!cv_.wait_for(lock, limit, [&] { return !queue_.empty(); }))
        return false;
    *out = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

ssize_t recv_handoff(int conn, int flags, std::string *bytes, std::vector<int> *fds)
{
    // Left uninitialised: a drain that finds nothing waiting costs no clearing.
    constexpr size_t size = 65536;
    std::unique_ptr<char[]> buf(new char[size]);
    struct iovec iov = {buf.get(), size};
    union {
        char space[CMSG_SPACE(sizeof(int) * 4)];
        struct cmsghdr align;
    } control;
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.space;
    msg.msg_controllen = sizeof control.space;
    ssize_t n;
    while ((n = recvmsg(conn, &msg, flags | MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    // On error or end of stream the bytes come back empty and the list of descriptors is cleared.
    bytes->assign(buf.get(), n > 0 ? static_cast<size_t>(n) : 0);
    fds->clear();
    if (n < 0)
        return n;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // This gives the number of descriptors in the message, e.g. two descriptors give cmsg_len
        // = CMSG_LEN(8), and (CMSG_LEN(8) - CMSG_LEN(0)) / 4 = 2.
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; i++) {
            int fd;
            memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            fds->push_back(fd);
        }
    }
    return n;
}

// Takes one message: the bytes and, when one came along, the descriptor. False at the end.
static bool take_message(int conn, WebPeer::Handoff *h)
{
    std::vector<int> fds;
    // Zero means the sender closed the connection. Any descriptors that came anyway are closed so
    // none leak.
    if (recv_handoff(conn, 0, &h->bytes, &fds) <= 0) {
        for (int fd : fds)
            close(fd);
        return false;
    }
    // Only the first descriptor is kept, and the rest are closed.
    h->fd = fds.empty() ? -1 : fds[0];
    for (size_t i = 1; i < fds.size(); i++)
        close(fds[i]);
    return true;
}

void WebPeer::run()
{
    std::vector<int> conns;
    for (;;) {
        std::vector<struct pollfd> fds;
        // Slot 0 is the stop pipe, slot 1 the listener, and the connections follow from slot 2.
        // The list is rebuilt every round because conns changes.
        fds.push_back({stop_pipe_[0], POLLIN, 0});
        fds.push_back({listen_fd_, POLLIN, 0});
        for (int c : conns)
            fds.push_back({c, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Any event on the stop pipe, even a hangup, ends the loop.
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                {
                    std::lock_guard<std::mutex> lock(mu_);
                    servers_++;
                }
                // A connection is counted even when it is closed for an empty greeting or a short
                // send.
                if (greeting_.empty() ||
                    send(c, greeting_.data(), greeting_.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(greeting_.size()))
                    close(c);
                else
                    conns.push_back(c);
            }
        }
        for (size_t i = 2; i < fds.size(); i++) {
            if (!fds[i].revents)
                continue;
            Handoff h;
            // At the end or on an error the connection is closed and dropped from conns.
            if (!take_message(fds[i].fd, &h)) {
                close(fds[i].fd);
                std::erase(conns, fds[i].fd);
                continue;
            }
            std::lock_guard<std::mutex> lock(mu_);
            queue_.push_back(std::move(h));
            cv_.notify_all();
        }
    }
    for (int c : conns)
        close(c);
}

bool WebPeer::answer(int fd, std::string_view reply, std::string *rest)
{
    if (fd < 0)
        return false;
    std::string got;
    // The rest of the head, as far as the browser sent it; a short wait is enough on
    // loopback, and the answer goes out either way.
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        // Each wait is at most 200 ms, and reading stops at the blank line that ends the head.
        if (poll(&p, 1, 200) <= 0)
            break;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
        if (got.find("\r\n\r\n") != std::string::npos)
            break;
    }
    // This may include body bytes read past the head.
    if (rest)
        *rest = got;
    size_t off = 0;
    bool ok = true;
    while (off < reply.size()) {
        ssize_t n = send(fd, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        off += static_cast<size_t>(n);
    }
    // The descriptor is closed whether or not the reply went out.
    close(fd);
    return ok;
}

} // namespace vesk::testing
