// Requests per second of the HTTP control interface: "nothing" over loopback, one request
// per connection as browsers and scripts send them, from 1 and from 50 clients at once.
//
// The server runs in-process on its own thread with the real main loop, reader and request
// table; its listener is set up as the server's own ("VESK_2345": backlog 1, 60000-byte
// buffers) but bound to 127.0.0.1 on a free port, so that nothing leaves the machine and no
// running server is disturbed.
#include "vbus/e_server.h"
#include "vbus/sv_http.h"
#include "vesk/testing/inproc_server.h"
#include "benchtoken.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <time.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

class InProcessServer {
public:
    InProcessServer()
    {
        thread_ = std::thread([this] { run(); });
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return port_ != 0; });
    }
    ~InProcessServer()
    {
        stop_ = true;
        // The loop sleeps in select: one more connection wakes it.
        int fd = connect_once();
        if (fd >= 0)
            close(fd);
        thread_.join();
    }
    int port() const { return port_; }

    int connect_once() const { return vesk::testing::connect_tcp(port_); }

private:
    void run()
    {
        e_Server *sv = vesk::testing::make_server();
        if (!sv)
            abort();
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1, buf = 60000;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 || listen(fd, 1) < 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) < 0)
            abort();
        e_Client *l = e_sv_new_client(sv, fd);
        if (!l)
            abort();
        l->name = strdup("VESK_2345");
        l->reader = e_sv_accept;
        l->mode = ModeListener;
        l->read_limit = 0;
        l->on_accept = e_sv_http_accept;
        l->may_shutdown = 0;
        {
            std::lock_guard<std::mutex> lock(mu_);
            port_ = ntohs(a.sin_port);
        }
        cv_.notify_all();
        while (!stop_)
            e_sv_main_loop(sv);
        vesk::testing::free_server(sv);
    }

    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
};

// Baseline: the smallest select server of the same shape (one thread, one select loop,
// backlog 1, 60000-byte buffers, non-blocking connections with TCP_NODELAY) that reads
// the request line and writes a reply of the same bytes as "nothing", then closes.
class SelectBaseline {
public:
    SelectBaseline()
    {
        listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1, buf = 60000;
        setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
        setsockopt(listen_fd_, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 || listen(listen_fd_, 1) < 0 ||
            getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &len) < 0)
            abort();
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~SelectBaseline()
    {
        stop_ = true;
        int fd = connect_once();
        if (fd >= 0)
            close(fd);
        thread_.join();
        close(listen_fd_);
    }
    int connect_once() const { return vesk::testing::connect_tcp(port_); }

private:
    struct Conn {
        int fd = -1;
        size_t len = 0;
        char buf[1024];
    };

    void reply(Conn &c)
    {
        char when[64];
        time_t now = time(nullptr);
        if (!ctime_r(&now, when))
            when[0] = '\0';
        if (char *nl = strchr(when, '\n'))
            *nl = '\0';
        char out[512];
        int n = snprintf(out, sizeof out,
                         "HTTP/1.0 200 OK\r\nDate: %s\r\nExpires: %s\r\nPragma: no-cache\r\nCache-Control: "
                         "no-cache\r\nContent-type: text/plain\r\n\r\nOK\r\n\r\n",
                         when, when);
        if (write(c.fd, out, static_cast<size_t>(n)) < 0) {
            // the peer went away: nothing to tell
        }
    }

    void run()
    {
        std::vector<Conn> conns(FD_SETSIZE);
        while (!stop_) {
            fd_set r;
            FD_ZERO(&r);
            FD_SET(listen_fd_, &r);
            int top = listen_fd_;
            for (const Conn &c : conns)
                if (c.fd >= 0) {
                    FD_SET(c.fd, &r);
                    top = std::max(top, c.fd);
                }
            if (select(top + 1, &r, nullptr, nullptr, nullptr) <= 0)
                continue;
            if (FD_ISSET(listen_fd_, &r)) {
                int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd >= 0 && fd < FD_SETSIZE) {
                    int one = 1;
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    conns[static_cast<size_t>(fd)].fd = fd;
                    conns[static_cast<size_t>(fd)].len = 0;
                } else if (fd >= 0) {
                    close(fd);
                }
            }
            for (Conn &c : conns) {
                if (c.fd < 0 || !FD_ISSET(c.fd, &r))
                    continue;
                ssize_t n = read(c.fd, c.buf + c.len, sizeof c.buf - c.len);
                if (n > 0)
                    c.len += static_cast<size_t>(n);
                bool line = memmem(c.buf, c.len, "\r\n", 2) != nullptr;
                if (line)
                    reply(c);
                if (line || n == 0 || (n < 0 && errno != EAGAIN) || c.len == sizeof c.buf) {
                    close(c.fd);
                    c.fd = -1;
                }
            }
        }
    }

    std::thread thread_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
};

std::atomic<InProcessServer *> g_server{nullptr};
std::atomic<SelectBaseline *> g_baseline{nullptr};

// One whole request: connect, ask, read the reply to the server's close. True when it was
// the expected reply within 5 s. With many clients at once some connections wait seconds
// for their handshake: the listener's backlog is 1, as on the device, and the accept queue
// overflows; those are counted apart rather than hidden in the average.
template <class Server>
bool one_request(const Server &s)
{
    static const char request[] = "GET /nothing HTTP/1.0\r\n\r\n";
    int fd = s.connect_once();
    if (fd < 0)
        return false;
    bool ok = send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request - 1);
    const std::string got = ok ? vesk::testing::read_all(fd, std::chrono::seconds(5)) : std::string();
    close(fd);
    return ok && got.rfind("HTTP/1.0 200 OK\r\n", 0) == 0 && got.size() > 6 &&
           got.compare(got.size() - 6, 6, "OK\r\n\r\n") == 0;
}

void BM_HttpNothing(benchmark::State &state)
{
    if (state.thread_index() == 0 && !g_server.load())
        g_server.store(new InProcessServer());
    // Threads of one run start together; the others wait until the server is up.
    while (!g_server.load())
        std::this_thread::yield();
    const InProcessServer &server = *g_server.load();
    int failed = 0;
    for (auto _ : state)
        if (!one_request(server))
            failed++;
    state.SetItemsProcessed(state.iterations());
    state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["no_reply_in_5s"] = benchmark::Counter(failed, benchmark::Counter::kAvgThreads);
}

void BM_SelectBaselineNothing(benchmark::State &state)
{
    if (state.thread_index() == 0 && !g_baseline.load())
        g_baseline.store(new SelectBaseline());
    while (!g_baseline.load())
        std::this_thread::yield();
    const SelectBaseline &server = *g_baseline.load();
    int failed = 0;
    for (auto _ : state)
        if (!one_request(server))
            failed++;
    state.SetItemsProcessed(state.iterations());
    state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["no_reply_in_5s"] = benchmark::Counter(failed, benchmark::Counter::kAvgThreads);
}

// Server and baseline alternate, so that a busy machine weighs on both alike.
BENCHMARK(BM_HttpNothing)->Threads(1)->Iterations(vesk_bench::sized(2000, 20))->UseRealTime();
BENCHMARK(BM_SelectBaselineNothing)->Threads(1)->Iterations(vesk_bench::sized(2000, 20))->UseRealTime();
BENCHMARK(BM_HttpNothing)->Threads(8)->Iterations(vesk_bench::sized(500, 5))->UseRealTime();
BENCHMARK(BM_SelectBaselineNothing)->Threads(8)->Iterations(vesk_bench::sized(500, 5))->UseRealTime();
BENCHMARK(BM_HttpNothing)->Threads(50)->Iterations(vesk_bench::sized(100, 2))->UseRealTime();

} // namespace
