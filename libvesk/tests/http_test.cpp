/*
 * Tests the HTTP client calls against a throwaway loopback server, socket pairs and pipes. A
 * `OneShotServer` accepts one connection on a background thread. It stores the request bytes up to
 * the blank line, writes a canned reply and closes. Each test opens a URL or connects with the
 * library, then checks the returned status, descriptor or stream and the body. Last it calls
 * `request()`, which joins the server thread, and compares the exact request text.
 */
#include "vesk/e_http.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

// A one-connection server on 127.0.0.1 (ephemeral port): records the request
// head, answers with a canned response and closes.
class OneShotServer {
public:
    explicit OneShotServer(std::string response) : response_(std::move(response))
    {
        lfd_ = socket(AF_INET, SOCK_STREAM, 0);
        // A zeroed address leaves port 0, so bind picks a free ephemeral port; getsockname then
        // reads back the port that was chosen.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(lfd_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        EXPECT_EQ(listen(lfd_, 1), 0);
        socklen_t len = sizeof a;
        getsockname(lfd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        // The thread starts only after `port_` is set, and `serve` is its only writer of
        // `request_`.
        thread_ = std::thread([this] { serve(); });
    }
    ~OneShotServer()
    {
        shutdown(lfd_, SHUT_RDWR); // unblocks accept when no client came
        // Joining must come after the shutdown; otherwise a test whose client never connects would
        // block here forever.
        if (thread_.joinable())
            thread_.join();
        close(lfd_);
    }
    int port() const { return port_; }
    // Valid after the client has read the response (the thread is done writing).
    std::string request()
    {
        // Joining makes the thread's writes to `request_` visible, so callers get a finished
        // string and no data race.
        if (thread_.joinable())
            thread_.join();
        return request_;
    }

private:
    void serve()
    {
        int c = accept(lfd_, nullptr, nullptr);
        if (c < 0)
            return;
        char buf[512];
        // Reads stop at the first blank line, because every request ends there; a request with no
        // blank line is read until the client closes.
        while (request_.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0)
                break;
            request_.append(buf, static_cast<size_t>(n));
        }
        size_t off = 0;
        // `write` may send fewer bytes than asked, so the offset advances until the whole reply is
        // out or the socket fails.
        while (off < response_.size()) {
            ssize_t n = write(c, response_.data() + off, response_.size() - off);
            if (n <= 0)
                break;
            off += static_cast<size_t>(n);
        }
        // Closing gives the client end-of-file, which is how `read_rest` and the body reads know
        // the reply is over.
        close(c);
    }
    std::string response_;
    std::string request_;
    int lfd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Collects everything left on `fd` until end-of-file or a read error; this is the body after the
// client consumed the head.
std::string read_rest(int fd)
{
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<size_t>(n));
    return s;
}

struct GetCase {
    const char *name;
    const char *url_tail; // after "http://127.0.0.1:<port>"
    const char *response;
    const char *want_request;
    int want_status; // -1: the call fails
    const char *want_body;
};

void PrintTo(const GetCase &c, std::ostream *os) { *os << c.name; }

class HttpGet : public ::testing::TestWithParam<GetCase> {};

TEST_P(HttpGet, SendsRequestAndReadsHead)
{
    const GetCase &c = GetParam();
    OneShotServer srv(c.response);
    std::string url = "http://127.0.0.1:" + std::to_string(srv.port()) + c.url_tail;
    // Starting from -77 shows that `status` is written on both paths, including -1 on failure.
    int status = -77;
    int fd = http_open_url(url.c_str(), &status);
    EXPECT_EQ(status, c.want_status);
    if (c.want_status < 0) {
        EXPECT_EQ(fd, -1);
    } else {
        ASSERT_GE(fd, 0);
        EXPECT_EQ(read_rest(fd), c.want_body);
        close(fd);
    }
    // Failing cases still check the request, because the request is sent before the reply head is
    // parsed.
    EXPECT_EQ(srv.request(), c.want_request);
}

// In "query", the server answers HTTP/1.1 with bare line feeds, yet the client still sends
// HTTP/1.0 and accepts the head. "closed_before_blank", "no_number" and "empty_reply" each fail
// with status -1.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpGet,
    ::testing::Values(
        GetCase{"ok", "/path", "HTTP/1.0 200 OK\r\nServer: x\r\nContent-Type: text/plain\r\n\r\nBODY\r\nmore",
                "GET /path HTTP/1.0\r\n\r\n", 200, "BODY\r\nmore"},
        GetCase{"no_path", "", "HTTP/1.0 200 OK\r\n\r\n", "GET / HTTP/1.0\r\n\r\n", 200, ""},
        GetCase{"query", "/data?x=1&y=2", "HTTP/1.1 200 OK\n\nB", "GET /data?x=1&y=2 HTTP/1.0\r\n\r\n", 200,
                "B"},
        GetCase{"not_found_is_a_status", "/nope", "HTTP/1.0 404 Not Found\r\n\r\ngone",
                "GET /nope HTTP/1.0\r\n\r\n", 404, "gone"},
        GetCase{"closed_before_blank", "/p", "HTTP/1.0 200 OK\r\nA: b\r\n", "GET /p HTTP/1.0\r\n\r\n", -1, ""},
        GetCase{"no_number", "/p", "HTTP/1.0 OK\r\n\r\nbody", "GET /p HTTP/1.0\r\n\r\n", -1, ""},
        GetCase{"empty_reply", "/p", "", "GET /p HTTP/1.0\r\n\r\n", -1, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HttpGet, StreamFormsGiveBody)
{
    OneShotServer srv("HTTP/1.0 201 Created\r\nA: b\r\n\r\nline1\nline2\n");
    int status = 0;
    std::string url = "http://127.0.0.1:" + std::to_string(srv.port()) + "/s";
    // The stream form hands back a FILE already placed after the head, so the first fgets sees the
    // body.
    FILE *f = http_fopen_url(url.c_str(), &status);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(status, 201);
    char line[64];
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "line1\n");
    fclose(f);
    EXPECT_EQ(srv.request(), "GET /s HTTP/1.0\r\n\r\n");
}

TEST(HttpGet, ReadsStatusFromStream)
{
    struct {
        const char *reply;
        int want;
        const char *body;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nX: 1\r\nY: 2\r\n\r\nfirst", 200, "first"},
        {"HTTP/1.0 302 Found\n\nz", 302, "z"},
        {"garbage\r\n\r\n", -1, nullptr},
        {"HTTP/1.0 200 OK\r\nX: 1\r\n", -1, nullptr},
    };
    for (const auto &c : cases) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ASSERT_EQ(write(sv[1], c.reply, strlen(c.reply)), static_cast<ssize_t>(strlen(c.reply)));
        // Shutting the write side makes the reader see end-of-file right after the reply, as a
        // closing server would.
        shutdown(sv[1], SHUT_WR);
        FILE *f = http_stream(sv[0]);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(http_read_status_stream(f), c.want) << c.reply;
        if (c.want >= 0) {
            char buf[32] = {};
            EXPECT_NE(fgets(buf, sizeof buf, f), nullptr);
            EXPECT_STREQ(buf, c.body);
            fclose(f);
        } // on failure the stream was closed for us
        close(sv[1]);
    }
    // A negative descriptor yields no stream.
    EXPECT_EQ(http_stream(-1), nullptr);
}

TEST(HttpGet, RefusesBadRequestsWithoutSending)
{
    OneShotServer srv("HTTP/1.0 200 OK\r\n\r\n");
    int status = -77;
    // A space, a CR LF pair or a tab in the path is refused before connecting, so the server never
    // receives a request and its destructor's shutdown ends the pending accept.
    for (const char *path : {"/a b", "/a\r\nX-Injected: 1", "/a\tb"}) {
        EXPECT_EQ(http_get("127.0.0.1", srv.port(), path, &status), -1);
        EXPECT_EQ(status, -77) << "status is untouched when nothing was sent";
    }
    // Only the http scheme is accepted; other schemes fail without touching `status`.
    EXPECT_EQ(http_open_url("ftp://127.0.0.1/x", &status), -1);
    EXPECT_EQ(http_fopen_url("https://127.0.0.1/x", &status), nullptr);
    EXPECT_EQ(status, -77);
}

TEST(HttpConnect, Failures)
{
    // A port nobody listens on: bind one, then give it up.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    // Closing the socket releases the port, so a connect to it right after is refused.
    close(s);
    int port = ntohs(a.sin_port);
    EXPECT_EQ(http_connect("127.0.0.1", port), -1);
    int status = -77;
    EXPECT_EQ(http_get("127.0.0.1", port, "/", &status), -1);
    EXPECT_EQ(status, -77);
    EXPECT_EQ(http_open_stream("127.0.0.1", port), nullptr);
    EXPECT_EQ(http_connect("", 80), -1);
    // 70000 lies outside the 16-bit port range.
    EXPECT_EQ(http_connect("127.0.0.1", 70000), -1);
    EXPECT_EQ(http_connect(nullptr, 80), -1);
}

TEST(HttpReadLine, SplitsAtLineFeedAndSize)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const char data[] = "ab\r\ncdefgh\nlast";
    ASSERT_EQ(write(p[1], data, sizeof data - 1), static_cast<ssize_t>(sizeof data - 1));
    close(p[1]);
    // Six bytes hold at most five characters plus the terminator. "cdefgh\n" is therefore cut as
    // "cdefg" (5) and then "h\n" (2). "last" comes back without a line feed at end-of-file, and a
    // further read returns 0 with an empty string.
    char buf[6];
    struct {
        int n;
        const char *text;
    } want[] = {{4, "ab\r\n"}, {5, "cdefg"}, {2, "h\n"}, {4, "last"}, {0, ""}};
    for (const auto &w : want) {
        EXPECT_EQ(http_read_line(p[0], buf, sizeof buf), w.n);
        EXPECT_STREQ(buf, w.text);
    }
    // A zero-size buffer cannot even hold the terminator, so the call returns -1.
    EXPECT_EQ(http_read_line(p[0], buf, 0), -1);
    close(p[0]);
}

} // namespace
