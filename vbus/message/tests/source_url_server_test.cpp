// A vehicle-bus adapter named on the command line by an "http://" URL, on the real
// veskserver: the host is looked up off the main loop, so a name server that never answers
// does not hold the start-up; a reachable source's body is the adapter's stream, and what
// the server sends the adapter goes to the same connection; a source that cannot be reached
// still ends the server as before.
#include "vesk/testing/name_server.h"
#include "vesk/testing/server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vesk::testing::ServerTest;

class SourceUrl : public ServerTest {};

TEST_F(SourceUrl, AHostThatNeverResolvesDoesNotHoldTheStartUp)
{
    std::string why;
    const int ns = vesk::testing::silent_name_server(&why);
    if (ns < 0)
        GTEST_SKIP() << why;
    ASSERT_TRUE(server().start({"-no-fork", "http://never.resolves.example/adapter"}));
    // The look-up is under way: the question reached the name server.
    struct pollfd p = {ns, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    ASSERT_TRUE(server().wait_listening(3s)) << server().log();
    for (int i = 0; i < 3; i++) {
        const auto start = Clock::now();
        const vesk::testing::HttpReply r = vesk::testing::http_get(2345, "/clientinfo", {}, 5s);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.body.find("name: VBus_1\n"), std::string::npos) << r.body;
        EXPECT_LT(ms, 1000) << "the loop waited for the name server";
    }
    close(ns);
}

// The adapter's end of an "http://" source: a small HTTP server that answers one GET with
// a head and then the adapter's bytes, and keeps what the device sends it.
class AdapterSite {
public:
    AdapterSite()
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(listener_, 1) == 0 &&
            getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~AdapterSite()
    {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    int port() const { return port_; }
    // Bytes for the device; sent after the head once it asked.
    void send(const std::string &bytes)
    {
        std::lock_guard lk(m_);
        out_ += bytes;
    }
    // Everything the device sent: the request, then what it writes to the adapter.
    std::string received()
    {
        std::lock_guard lk(m_);
        return in_;
    }
    bool wait_received(const std::string &part, std::chrono::milliseconds limit = 20s)
    {
        for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(10ms))
            if (received().find(part) != std::string::npos)
                return true;
        return false;
    }

private:
    void serve()
    {
        int c = -1;
        bool answered = false;
        while (!stop_) {
            struct pollfd p = {c >= 0 ? c : listener_, POLLIN, 0};
            if (poll(&p, 1, 10) == 1) {
                if (c < 0) {
                    c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                    continue;
                }
                char buf[4096];
                const ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0)
                    break;
                std::lock_guard lk(m_);
                in_.append(buf, static_cast<size_t>(n));
            }
            std::string out;
            {
                std::lock_guard lk(m_);
                if (c < 0 || in_.find("\r\n\r\n") == std::string::npos)
                    continue;
                if (!answered) {
                    // A head of more than one line, and its first body bytes in the same write.
                    out = "HTTP/1.0 200 OK\r\nServer: adapter site\r\nContent-Type: application/octet-stream\r\n\r\n";
                    answered = true;
                }
                out += out_;
                out_.clear();
            }
            if (!out.empty() && write(c, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
                break;
        }
        if (c >= 0)
            close(c);
    }
    int listener_ = -1, port_ = 0;
    std::mutex m_;
    std::string in_, out_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string read_until(int fd, const std::string &text)
{
    std::string got;
    char buf[4096];
    for (auto end = Clock::now() + 20s; got.find(text) == std::string::npos && Clock::now() < end;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) != 1)
            continue;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

TEST_F(SourceUrl, TheBodyIsTheAdaptersStreamAndTheAdapterGetsWhatTheDeviceSends)
{
    AdapterSite site;
    ASSERT_GT(site.port(), 0);
    // The adapter's status comes with the head: VPW operation.
    site.send("\x91\x07");
    const std::string url = "http://127.0.0.1:" + std::to_string(site.port()) + "/adapter";
    ASSERT_TRUE(start_server({url}));
    ASSERT_TRUE(site.wait_received("GET /adapter HTTP/1.0\r\n")) << site.received() << server().log();
    // The setup's reset of a stream went out once the stream was there.
    ASSERT_TRUE(site.wait_received("\r\n\r\n\xF1\xA5")) << server().log();

    const int fd = vesk::testing::connect_tcp(2345);
    ASSERT_GE(fd, 0);
    const std::string req = "GET /packetlog?connector=VBus_1&interface=VPW&mask=00&value=00&active=1&Active=1 "
                            "HTTP/1.0\r\n\r\n";
    ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    ASSERT_NE(read_until(fd, "\r\n\r\n").find(" 200 "), std::string::npos) << server().log();
    site.send(std::string("\x04\x00\x68\x6A\xF1", 5));
    const std::string got = read_until(fd, "68 6A F1\r\n");
    EXPECT_NE(got.find("68 6A F1\r\n"), std::string::npos) << got << server().log();
    close(fd);
}

TEST_F(SourceUrl, ASourceThatCannotBeReachedStillEndsTheServer)
{
    // Nothing listens on port 1 of this machine.
    ASSERT_TRUE(server().start({"-no-fork", "http://127.0.0.1:1/adapter"}));
    EXPECT_EQ(server().wait_exit(), 1) << server().log();
    EXPECT_NE(server().log().find("Couldn't open data source/sink URL"), std::string::npos) << server().log();
}

} // namespace
