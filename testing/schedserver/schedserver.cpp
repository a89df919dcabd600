/*
 * Runs the ScheduleServer declared in the header. The constructor binds a loopback listening
 * socket on a port the system picks and starts a thread in run(), which polls that socket and a
 * wake pipe and serves one connection at a time through serve(). serve() reads the request head,
 * hands its target to the handler, writes the reply, then records the target under mu_ and
 * notifies cv_; requests() and wait_requests() read that list from other threads. The destructor
 * writes to the wake pipe so run() returns, joins the thread, and only then closes the
 * descriptors.
 */
#include "vesk/testing/schedserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vesk::testing {

namespace {

bool write_all(int fd, const std::string &s)
{
    size_t off = 0;
    while (off < s.size()) {
        // send may take only part of the rest, hence the loop; MSG_NOSIGNAL turns a peer that
        // already closed into an error instead of a SIGPIPE that would end the test process.
        ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

const char *reason_of(int status)
{
    // Any other status gets the generic reason, e.g. 302 becomes "HTTP/1.0 302 Status".
    switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

} // namespace

ScheduleServer::ScheduleServer(Handler handler) : handler_(std::move(handler))
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a;
    // The memset leaves sin_port 0, so bind takes a free port, and getsockname reads the chosen
    // one back into a.
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
        // On any failure listen_fd_ stays -1, so listening() is false and no thread starts.
        if (fd >= 0)
            close(fd);
        return;
    }
    listen_fd_ = fd;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
}

ScheduleServer::~ScheduleServer()
{
    if (thread_.joinable()) {
        // The byte only wakes the poll in run(); joining before the closes below keeps the
        // descriptors open while the thread may still use them.
        if (write(wake_[1], "x", 1) != 1) {
        }
        thread_.join();
    }
    for (int fd : {listen_fd_, wake_[0], wake_[1]})
        if (fd >= 0)
            close(fd);
}

std::string ScheduleServer::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> ScheduleServer::requests() const
{
    std::lock_guard<std::mutex> l(mu_);
    return requests_;
}

bool ScheduleServer::wait_requests(size_t n, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, limit, [&] { return requests_.size() >= n; });
}

long long ScheduleServer::after_of(const std::string &target)
{
    auto q = target.find('?');
    if (q == std::string::npos)
        return -1;
    auto at = target.find("after=", q);
    if (at == std::string::npos)
        return -1;
    // For example "/act?after=250&x=1" gives 250; "after=" with no digits gives 0.
    return strtoll(target.c_str() + at + 6, nullptr, 10);
}

void ScheduleServer::run()
{
    for (;;) {
        struct pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is retried.
        if (poll(p, 2, -1) < 0)
            continue;
        // The pipe is checked before the listener, so a stop wins over waiting connections.
        if (p[1].revents)
            return;
        if (p[0].revents & POLLIN) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                serve(fd);
                close(fd);
            }
        }
    }
}

// One request: its head (at most 8 KiB, a peer that stalls for 5 s is dropped), the
// answer, and the close that ends the body.
void ScheduleServer::serve(int fd)
{
    std::string head;
    // A head that ends early, stalls or is cut off is dropped without calling the handler or
    // recording a target.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            return;
        char buf[1024];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        head.append(buf, static_cast<size_t>(n));
    }
    std::string target;
    // The target is the second space-separated field of the request line, e.g. "GET
    // /schedule?after=5 HTTP/1.0" gives "/schedule?after=5"; a line without two spaces leaves it
    // empty.
    auto sp1 = head.find(' ');
    auto sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
    if (sp2 != std::string::npos)
        target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    Reply r = handler_(target);
    std::string out = r.raw;
    if (out.empty())
        out = "HTTP/1.0 " + std::to_string(r.status) + " " + reason_of(r.status) +
              "\r\nContent-Type: text/plain\r\n\r\n" + r.body;
    write_all(fd, out);
    {
        // Recorded after the reply is written, so wait_requests(n) returns only once the nth reply
        // has been sent.
        std::lock_guard<std::mutex> l(mu_);
        requests_.push_back(target);
    }
    cv_.notify_all();
}

} // namespace vesk::testing
