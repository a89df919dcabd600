// The HTTP control interface of the real veskserver over real sockets: named requests on
// port 2345, the web port with its hand-off to the local web server, and bad input.
#include "vesk/testing/server.h"
#include "vesk/testing/webpeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using vesk::testing::connect_tcp;
using vesk::testing::ServerTest;
using vesk::testing::WebPeer;

namespace http_server_test {

constexpr int kWebPort = 23456;

// Returns the text before the first CRLF; with no CRLF at all, `find` gives npos and the whole
// reply is returned.
std::string status_line(const std::string &r) { return r.substr(0, r.find("\r\n")); }
// Returns everything after the first blank line, so "HTTP/1.0 200 OK\r\n\r\nOK\r\n" yields
// "OK\r\n"; a reply with no header end yields an empty string rather than throwing.
std::string body(const std::string &r)
{
    auto at = r.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : r.substr(at + 4);
}

// Loops because `send` may take only part of the text. MSG_NOSIGNAL makes a peer that has closed
// show up as an error return instead of a SIGPIPE that would end the test process. A zero or
// negative return gives false.
bool send_all(int fd, const std::string &text)
{
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Reads until the text has arrived (true) or the peer closed or time ran out (false).
bool read_until(int fd, std::string *got, const std::string &text, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    // The deadline is fixed once, so every poll below shares one budget rather than each getting
    // the full limit.
    auto end = std::chrono::steady_clock::now() + limit;
    while (got->find(text) == std::string::npos) {
        // Remaining time is recomputed each pass; once it reaches zero the read gives up with
        // false.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        struct pollfd p = {fd, POLLIN, 0};
        // A poll timeout (0) or error (-1) ends the wait as a failure.
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return got->find(text) != std::string::npos;
        // Bytes are appended, including any that arrive past the awaited text, so a caller can
        // wait for a later marker on the same string without losing data.
        got->append(buf, static_cast<size_t>(n));
    }
    return true;
}

// A TCP socket bound to a free port of the loopback address (in *port); -1 on failure.
int loopback_socket(int *port)
{
    // The address is zeroed, so the port is 0 and the kernel picks a free one at bind;
    // `getsockname` then reads the chosen port back into `a`.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The `||` chain stops at the first failure; the socket is closed on bind or getsockname
    // failure so no descriptor leaks.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) < 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// Fixture for tests against port 2345; each test calls start_server() before sending anything.
class Http : public ServerTest {
protected:
    // One request on its own connection; the whole answer up to the server's close. A
    // refused request line is answered at the next loop-timer tick at the latest, so the
    // timer is stepped while the answer keeps us waiting.
    std::string ask(const std::string &request, int port = 2345) { return server().exchange(request, port); }
    // Builds an HTTP/1.0 GET with no header lines, sent to the default port 2345.
    std::string get(const std::string &path) { return ask("GET " + path + " HTTP/1.0\r\n\r\n"); }

    // The client table as clientinfo shows it, one block per client.
    std::vector<std::string> client_blocks()
    {
        // Each block starts at "Client: " and ends just after the first newline of the "\n\n" that
        // closes it. For "Client: 1\n  name: A\n\nClient: 2\n…" the first block is "Client: 1\n
        // name: A\n". A last block with no closing blank line runs to the end of the body.
        std::string b = body(get("/clientinfo"));
        std::vector<std::string> blocks;
        size_t at = 0;
        while ((at = b.find("Client: ", at)) != std::string::npos) {
            size_t end = b.find("\n\n", at);
            blocks.push_back(b.substr(at, end == std::string::npos ? std::string::npos : end - at + 1));
            if (end == std::string::npos)
                break;
            // The search resumes at the blank line itself, which can't match "Client: ", so no
            // block is read twice.
            at = end;
        }
        return blocks;
    }
};

TEST_F(Http, NamedRequestsAndBadRequestsGetTheirExactReplies)
{
    ASSERT_TRUE(start_server());
    // Each case is request, exact status line and exact body. The table pins down several
    // behaviours: a percent-encoded path is not decoded before lookup (%6Eothing gives 404), bare
    // LF line ends are accepted, and POST and PUT are refused with 400. A doubled space makes an
    // empty second field in the echoed req[] list.
    struct Case {
        std::string request;
        const char *status;
        const char *body;
    } cases[] = {
        {"GET /nothing HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "OK\r\n\r\n"},
        {"GET /nothing?a=1&b=2 HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "OK\r\n\r\n"},
        {"GET http://127.0.0.1:2345/nothing HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "OK\r\n\r\n"},
        {"GET /nothing HTTP/1.0\r\nHost: device\r\nUser-Agent: test\r\n\r\n", "HTTP/1.0 200 OK", "OK\r\n\r\n"},
        {"GET /nothing HTTP/1.0\r\n\r\n\r\n\r\n", "HTTP/1.0 200 OK", "OK\r\n\r\n"},
        {"GET /nothing HTTP/1.0\n\n", "HTTP/1.0 200 OK", "OK\r\n\r\n"},
        {"GET /reconfig HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "OK\r\n"},
        {"GET /stop?Connection=9999 HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "OK\r\n"},
        {"GET /nosuch HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Error", "No such request: nosuch\r\n\r\n"},
        {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Error", "No such request: \r\n\r\n"},
        {"GET /%6Eothing HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Error", "No such request: %6Eothing\r\n\r\n"},
        {"POST /nothing HTTP/1.0\r\nContent-Length: 3\r\n\r\na=1", "HTTP/1.0 400 Bad Request", ""},
        {"PUT /x?a=1 HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request",
         "req[0] = 1\r\nreq[1] = PUT\r\nreq[2] = /x?a=1\r\nreq[3] = HTTP/1.0\r\nreq[4] = x\r\n"},
        {"GET  /x HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request",
         "req[0] = GET\r\nreq[1] = \r\nreq[2] = /x\r\nreq[3] = HTTP/1.0\r\n"},
        {"GET /nothing\r\n\r\n", "HTTP/1.0 400 Bad Request", "req[0] = GET\r\nreq[1] = /nothing\r\n"},
        {"\r\n\r\n", "HTTP/1.0 400 Bad Request", ""},
        {"GET /getperformance HTTP/1.0\r\n\r\n", "HTTP/1.0 404 MonitoringDisabled", "Performance monitoring disabled\r\n"},
        {"GET /performancedisable HTTP/1.0\r\n\r\n", "HTTP/1.0 404 AlreadyDisabled",
         "Performance monitoring already disabled\r\n"},
        {"GET /setwaste?TimerPercent=50 HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK",
         "Main loop waste set to 0\nTimer waste set to 328061\n"},
        {"GET /setwaste?MainLoop=7&Timer=9 HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK",
         "Main loop waste set to 7\nTimer waste set to 9\n"},
        {"GET /setwaste HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "Main loop waste set to 0\nTimer waste set to 0\n"},
        {"GET /clientdb?client=nobody&tag=a&value=b HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Error", "No such client\r\n"},
        {"GET /clientdb?client=VESK_2345&tag=a HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Error", "No such client\r\n"},
        {"GET /httpproxy HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Error", "Failed for url \r\n"},
        {"GET /httpproxy?url=ftp://host/x HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Error", "Failed for url ftp://host/x\r\n"},
        {"GET /httpproxy?url=http://127.0.0.1:1/a%20b HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Error",
         "Failed for url http://127.0.0.1:1/a b\r\n"},
        {"GET /nbtest?File=../etc/passwd HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Error", "Can't open file\r\n"},
        {"GET /nbtest?File=/etc/passwd HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Error", "Can't open file\r\n"},
        {"GET /nbtest?File=/hd/../../etc/passwd HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Error", "Can't open file\r\n"},
        {"GET /nbtest?File=missing.bin HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Error", "Can't open file\r\n"},
        {"GET /nbtest?File=data.bin&BufSize=-5 HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Error", "Out of memory\r\n"},
    };
    // Each request goes on its own connection through ask(), so one bad request can't disturb the
    // next; SCOPED_TRACE names the failing request.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.request);
        std::string r = ask(k.request);
        EXPECT_EQ(status_line(r), k.status) << r;
        EXPECT_EQ(body(r), k.body) << r;
        // The same no-cache and text/plain header lines must appear in every reply, 400 and 404
        // included.
        EXPECT_NE(r.find("\r\nPragma: no-cache\r\nCache-Control: no-cache\r\nContent-type: text/plain\r\n"),
                  std::string::npos)
            << r;
    }
    // Still up and answering after all of that.
    EXPECT_TRUE(server().running());
    // A last plain request proves the loop still serves after the whole table of bad input.
    EXPECT_EQ(status_line(get("/nothing")), "HTTP/1.0 200 OK");
}

TEST_F(Http, ClientinfoListsEveryClientAndTheRequesterWithItsRequest)
{
    ASSERT_TRUE(start_server());
    // The query parameter x=1 must show up as an entry of the requesting client itself, checked by
    // the regex below.
    std::string b = body(get("/clientinfo?x=1"));
    // The listening socket appears as its own client, named after the port, in mode 1.
    EXPECT_NE(b.find("  name: VESK_2345\n  Mode: 1 (ModeListener)\n"), std::string::npos) << b;
    EXPECT_NE(b.find("  name: LoopTimer\n"), std::string::npos) << b;
    // `\\?` matches a literal '?' in the ?HTTP_* entry names. In std::regex's default grammar `.`
    // does not match a newline, so each `.*` covers the rest of one line only. The trailing "\n\n"
    // requires the requester's block to end right after its HTTP_path entry.
    std::regex me("Client: \\d+\n  name: 2345\n  Mode: 2 \\(ModeClient\\)\n  fd: \\d+\n  connector: \n"
                  "  tickbase: 0\n  do_flush: 0\n  debug: -?\\d+\n  flags: 0x0\n  sink: .*\n  q: .*\n  esv: .*\n"
                  "  db: .*\n  x: 1\n  \\?HTTP_request: GET\n  \\?HTTP_url: /clientinfo\\?x=1\n"
                  "  \\?HTTP_proto: HTTP/1.0\n  \\?HTTP_path: clientinfo\n\n");
    EXPECT_TRUE(std::regex_search(b, me)) << b;
}

TEST_F(Http, ClientdbSetsATagThatClientinfoThenShows)
{
    ASSERT_TRUE(start_server());
    // A peer's own connection that stays: the device's slots take no tags.
    int debug = connect_tcp(2345);
    ASSERT_GE(debug, 0);
    ASSERT_TRUE(send_all(debug, "GET /debug HTTP/1.0\r\n\r\n"));
    std::string head;
    // Waiting for the reply header ensures the server has handled /debug before clientdb looks the
    // client up.
    ASSERT_TRUE(read_until(debug, &head, "\r\n\r\n")) << head;
    // The value is sent percent-encoded and must appear decoded ("deep blue") in clientinfo.
    std::string r = get("/clientdb?client=DEBUG&tag=colour&value=deep%20blue");
    EXPECT_EQ(status_line(r), "HTTP/1.0 200 OK");
    EXPECT_EQ(body(r), "OK\r\n");
    bool found = false;
    // `found` ends up reflecting the last DEBUG block seen in the client table.
    for (const std::string &b : client_blocks())
        if (b.find("  name: DEBUG\n") != std::string::npos)
            found = b.find("  colour: deep blue\n") != std::string::npos;
    EXPECT_TRUE(found);
    close(debug);
}

TEST_F(Http, TimeouttestCountsTheBudgetDownOnceATickThenCleansUp)
{
    ASSERT_TRUE(start_server());
    int fd = connect_tcp(2345);
    ASSERT_GE(fd, 0);
    // Timeout=3 sets the budget that each loop tick counts down.
    ASSERT_TRUE(send_all(fd, "GET /timeouttest?Timeout=3 HTTP/1.0\r\n\r\n"));
    std::string got;
    ASSERT_TRUE(read_until(fd, &got, "Timeout test\r\nSetting timeout to 3\r\n")) << got;
    EXPECT_EQ(status_line(got), "HTTP/1.0 200 OK");
    // Each step_ticks(1) advances exactly one tick, and each tick must add one countdown line: 3
    // becomes 2, then 1, then 0. `got` keeps growing across the reads, so the full-body check
    // below sees everything.
    for (int left : {2, 1, 0}) {
        ASSERT_TRUE(server().step_ticks(1));
        std::string line = "Timeout now " + std::to_string(left) + "\r\n";
        ASSERT_TRUE(read_until(fd, &got, line)) << got;
    }
    ASSERT_TRUE(read_until(fd, &got, "CLEANUP, Timeout = 0\r\n")) << got;
    EXPECT_EQ(body(got), "Timeout test\r\nSetting timeout to 3\r\nTimeout now 2\r\nTimeout now 1\r\nTimeout now 0\r\n"
                         "CLEANUP, Timeout = 0\r\n");
    // The close it asked for is carried out in the loop's next pass, which the next tick brings.
    ASSERT_TRUE(server().step_ticks(1));
    EXPECT_TRUE(vesk::testing::wait_peer_close(fd));
    close(fd);
}

TEST_F(Http, DenyAnswers401AndDecodesABasicAuthorizationParameter)
{
    ASSERT_TRUE(start_server());
    // Queries are sent percent-encoded: %20 is a space, %09 a tab and %3D an '='. The expected
    // lines show that only the token after "basic" and its whitespace, up to the next whitespace,
    // is decoded. A query without whitespace after the scheme, or with another scheme, adds no
    // lines.
    struct Case {
        const char *query; // the "=Authorization" value as sent
        const char *auth_lines;
    } cases[] = {
        {"basic%20dXNlcjpwYXNz", "BASIC AUTH BASE64: dXNlcjpwYXNz\nBASIC AUTH: user:pass\n"},
        {"BASIC%20%20YWI%3D", "BASIC AUTH BASE64: YWI=\nBASIC AUTH: ab\n"},
        {"Basic%09YQ%3D%3D%20more", "BASIC AUTH BASE64: YQ==\nBASIC AUTH: a\n"},
        {"basic%20%3DYWJ", "BASIC AUTH BASE64: =YWJ\nBASIC AUTH: \n"},
        {"basic%20YW*j", "BASIC AUTH BASE64: YW*j\nBASIC AUTH: \n"},
        {"basicdXNl", ""},
        {"digest%20abc", ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.query);
        // The parameter name "%3DAuthorization" arrives decoded as "=Authorization", which is the
        // db entry the header check below expects.
        std::string r = get(std::string("/deny?%3DAuthorization=") + k.query);
        EXPECT_EQ(status_line(r), "HTTP/1.0 401 Authentication Failure");
        EXPECT_NE(r.find("Content-type: text/plain\r\nConnection: close\r\nWWW-authenticate: basic realm=\"Vesk\"\r\n\r\n"
                         "Insufficient authorization for the requested operation\r\ndb =Authorization=>"),
                  std::string::npos)
            << r;
        std::string b = body(r);
        // The auth lines must follow the ?HTTP_path entry and be the exact remainder of the body,
        // so an empty expectation means nothing at all comes after it.
        auto path = b.find("db ?HTTP_path=>deny\n");
        ASSERT_NE(path, std::string::npos) << b;
        EXPECT_EQ(b.substr(path + strlen("db ?HTTP_path=>deny\n")), k.auth_lines);
    }
    // Named requests carry no header entries: an Authorization header changes nothing.
    std::string r = ask("GET /deny HTTP/1.0\r\nAuthorization: basic dXNlcjpwYXNz\r\n\r\n");
    EXPECT_EQ(status_line(r), "HTTP/1.0 401 Authentication Failure");
    EXPECT_EQ(r.find("BASIC AUTH"), std::string::npos) << r;
}

TEST_F(Http, NbtestSendsExactlyTheAnnouncedFileAndNothingOutsideItsDirectory)
{
    std::string data;
    // Since 7919 & 0xff is odd, the 20000 bytes cycle through all 256 byte values, so NUL and high
    // bytes must all survive the transfer.
    for (int i = 0; i < 20000; i++)
        data += static_cast<char>((i * 7919) & 0xff);
    // Paths are relative to the device root; the served directory is /hd, as both the bare
    // "data.bin" and the "/hd/data.bin" cases show.
    ASSERT_TRUE(root().write("/hd/data.bin", data));
    ASSERT_TRUE(root().write("/hd/sub/small.txt", "small"));
    // A direct write fails as a whole when the socket cannot take it at once, so the
    // direct-write case sends less than a fresh loopback socket's send buffer holds.
    const std::string mid = data.substr(0, 4000);
    ASSERT_TRUE(root().write("/hd/mid.bin", mid));
    // The links point outside /hd; the cases below expect them refused both as a file and as a
    // directory on the path.
    ASSERT_EQ(symlink("/etc/passwd", root().path("/hd/link").c_str()), 0);
    ASSERT_EQ(symlink("/etc", root().path("/hd/etcdir").c_str()), 0);
    ASSERT_TRUE(start_server());
    struct Case {
        const char *query;
        // An empty expected content marks a case that must be refused with "Can't open file".
        std::string content; // empty: refused
    } cases[] = {
        {"File=data.bin", data},
        {"File=data.bin&BufSize=1", data},
        {"File=mid.bin&BufSize=333&DoWrite=1", mid},
        {"File=/hd/data.bin&BufSize=0", data},
        {"File=sub/small.txt", "small"},
        {"File=link", ""},
        {"File=etcdir/passwd", ""},
        {"File=sub", ""},
        {"File=", ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.query);
        std::string r = get(std::string("/nbtest?") + k.query);
        if (k.content.empty()) {
            EXPECT_EQ(status_line(r), "HTTP/1.0 404 Error");
            EXPECT_EQ(body(r), "Can't open file\r\n");
            continue;
        }
        // The header must be exactly these three lines, with Content-Length equal to the file
        // size, e.g. 20000 for data.bin.
        EXPECT_EQ(r.substr(0, r.find("\r\n\r\n") + 4),
                  "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(k.content.size()) +
                      "\r\nContent-type: application/octet-stream\r\n\r\n");
        // Compared with == and, on failure, only the size is printed, so the message doesn't hold
        // 20000 raw bytes.
        EXPECT_TRUE(body(r) == k.content) << body(r).size();
    }
}

TEST_F(Http, HttpproxyRelaysTheFetchedReplyUnchanged)
{
    int port = 0;
    int ls = loopback_socket(&port);
    ASSERT_GE(ls, 0);
    ASSERT_EQ(listen(ls, 1), 0);
    const std::string upstream_reply = "HTTP/1.0 200 OK\r\nX-Upstream: yes\r\n\r\nupstream body\n";
    std::string upstream_got;
    // A fake upstream answers one connection: it waits up to 20 s, reads the request head, sends a
    // fixed reply and closes. It runs before the server starts, so the listening socket is ready
    // when the proxy connects.
    std::thread upstream([&] {
        struct pollfd p = {ls, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0)
            return;
        int c = accept(ls, nullptr, nullptr);
        if (c < 0)
            return;
        read_until(c, &upstream_got, "\r\n\r\n");
        send_all(c, upstream_reply);
        close(c);
    });
    ASSERT_TRUE(start_server());
    std::string r = get("/httpproxy?url=http://127.0.0.1:" + std::to_string(port) + "/some/file.txt");
    // Joined before upstream_got is read, since the thread writes it.
    upstream.join();
    close(ls);
    // The server forwards only the path part of the URL, plus a Host line with no space after the
    // colon.
    EXPECT_EQ(upstream_got, "GET /some/file.txt HTTP/1.0\r\nHost:127.0.0.1\r\n\r\n");
    // The whole reply, headers included, must reach the client byte for byte, with no headers of
    // the server's own.
    EXPECT_EQ(r, upstream_reply);
}

// The connection is made off the loop, so its refusal comes after the request was taken:
// the peer still gets the failure, not a connection closed without a word.
TEST_F(Http, HttpproxyThatCannotConnectAnswersFailedForUrl)
{
    // Bound and never listening: a connection to it is refused.
    int port = 0;
    int ls = loopback_socket(&port);
    ASSERT_GE(ls, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
    ASSERT_TRUE(start_server());
    std::string r = get("/httpproxy?url=" + url);
    // The socket is closed only after the request, so the port stays taken and keeps refusing
    // throughout.
    close(ls);
    EXPECT_EQ(status_line(r), "HTTP/1.0 404 Error") << r;
    EXPECT_EQ(body(r), "Failed for url " + url + "\r\n") << r;
    // The failed proxy attempt must leave the server answering.
    EXPECT_EQ(status_line(get("/nothing")), "HTTP/1.0 200 OK");
}

TEST_F(Http, StopClosesTheConnectionItNames)
{
    ASSERT_TRUE(start_server());
    int victim = connect_tcp(2345);
    ASSERT_GE(victim, 0);
    // The connection stays open after its first reply line, which keeps it in the client table
    // long enough to be found and stopped.
    ASSERT_TRUE(send_all(victim, "GET /timeouttest HTTP/1.0\r\n\r\n"));
    std::string got;
    ASSERT_TRUE(read_until(victim, &got, "Timeout test\r\n"));
    int id = -1;
    // The block for this connection is recognised by its request path. `atoi` reads the digits
    // right after "Client: ", giving the id that /stop takes.
    for (const std::string &b : client_blocks())
        if (b.find("?HTTP_path: timeouttest\n") != std::string::npos)
            id = atoi(b.c_str() + strlen("Client: "));
    ASSERT_GE(id, 0);
    EXPECT_EQ(body(get("/stop?Connection=" + std::to_string(id))), "OK\r\n");
    EXPECT_TRUE(vesk::testing::wait_peer_close(victim));
    close(victim);
}

TEST_F(Http, DebugMakesTheConnectionADebugClientUntilItCloses)
{
    ASSERT_TRUE(start_server());
    int dbg = connect_tcp(2345);
    ASSERT_GE(dbg, 0);
    // These query values are expected to show in clientinfo as do_flush 1, debug 2 and flags 0x3.
    ASSERT_TRUE(send_all(dbg, "GET /debug?Level=3&Debug=2&DoFlush=1 HTTP/1.0\r\n\r\n"));
    std::string got;
    ASSERT_TRUE(read_until(dbg, &got, "\r\n\r\n"));
    EXPECT_EQ(status_line(got), "HTTP/1.0 200 OK");
    bool found = false;
    for (const std::string &b : client_blocks())
        if (b.find("  name: DEBUG\n  Mode: 8 (ModeDebug)\n") != std::string::npos)
            found = b.find("  do_flush: 1\n  debug: 2\n  flags: 0x3\n") != std::string::npos;
    EXPECT_TRUE(found);
    close(dbg);
    bool gone = false;
    // The server removes the client some time after the close, so clientinfo is polled up to 100
    // times until no DEBUG block is left.
    for (int i = 0; i < 100 && !gone; i++) {
        gone = true;
        for (const std::string &b : client_blocks())
            if (b.find("  name: DEBUG\n") != std::string::npos)
                gone = false;
    }
    EXPECT_TRUE(gone);
}

TEST_F(Http, PerformanceMonitoringSwitchesOnResetsReportsAndSwitchesOff)
{
    ASSERT_TRUE(start_server());
    // Steps run in order on one server, so each expectation depends on the state left by the one
    // before; a second enable reports a reset.
    struct Step {
        const char *path;
        const char *status;
        const char *body_start;
    } steps[] = {
        {"/performanceenable", "HTTP/1.0 200 OK", "Performance monitoring enabled\r\n"},
        {"/performanceenable", "HTTP/1.0 200 OK", "Performance monitoring reset\r\n"},
        {"/getperformance", "HTTP/1.0 200 OK", "Cumulative performance monitoring data for "},
        {"/performancedisable", "HTTP/1.0 200 OK", "Performance monitoring disabled\r\n"},
        {"/getperformance", "HTTP/1.0 404 MonitoringDisabled", "Performance monitoring disabled\r\n"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.path);
        std::string r = get(s.path);
        EXPECT_EQ(status_line(r), s.status);
        // rfind(prefix, 0) == 0 is a starts-with test.
        EXPECT_EQ(body(r).rfind(s.body_start, 0), 0u) << r;
        if (std::string(s.path) == "/getperformance" && status_line(r) == "HTTP/1.0 200 OK") {
            std::string b = body(r);
            // Each named counter must report its wall time in seconds with exactly six decimals.
            for (const char *name : {"Idle", "MainLoopWaste", "TimerWaste", "Input", "MessageFiltering", "Framing",
                                     "Modules"})
                EXPECT_TRUE(std::regex_search(b, std::regex(std::string(" ") + name + ": wall \\d+\\.\\d{6} ")))
                    << name << "\n" << b;
            EXPECT_NE(b.find("\r\nUpdated performance monitoring data for "), std::string::npos);
            EXPECT_TRUE(std::regex_search(b, std::regex("MainLoops: counts \\d+ \\(")));
            EXPECT_TRUE(std::regex_search(b, std::regex("BytesInput: counts \\d+ \\(")));
        }
    }
}

TEST_F(Http, TwentyKilobytesWithoutALineEndCloseOnlyThatConnection)
{
    ASSERT_TRUE(start_server());
    int flood = connect_tcp(2345);
    ASSERT_GE(flood, 0);
    // The flood is written from another thread, so a send that blocks on a full buffer can't keep
    // the test from reading the reply.
    std::thread writer([&] { send_all(flood, std::string(20 * 1024, 'x')); });
    std::string got;
    // The result is not checked here; the status line check below shows whether a reply came.
    read_until(flood, &got, "\r\n\r\n");
    writer.join();
    EXPECT_EQ(status_line(got), "HTTP/1.0 400 Bad Request");
    // Only the flooding connection is closed; the next lines show the server and port 2345 still
    // answering.
    EXPECT_TRUE(vesk::testing::wait_peer_close(flood));
    close(flood);
    EXPECT_TRUE(server().running());
    EXPECT_EQ(status_line(get("/nothing")), "HTTP/1.0 200 OK");
}

// ---- the web port ----

class WebPort : public Http {
protected:
    // Kept by the fixture so the web peer outlives start_web and serves every request of the test.
    std::unique_ptr<WebPeer> peer;
    ::testing::AssertionResult start_web(const std::string &greeting = "W")
    {
        // The peer listens on the /tmp/efdx socket under the device root and greets each
        // connection with `greeting`.
        peer = std::make_unique<WebPeer>(root().path("/tmp/efdx"), greeting);
        if (!peer->listening())
            return ::testing::AssertionFailure() << "web peer cannot listen";
        return start_server({"-web", std::to_string(kWebPort)});
    }
};

TEST_F(WebPort, UnservedPathsGoToTheWebServerWithAWorkingDescriptor)
{
    ASSERT_TRUE(start_web());
    struct Case {
        std::string request;
        // The server reads a varying amount before handing off, e.g. 16 bytes "POST /cgi/form H"
        // for the POST; `handed` must match exactly.
        std::string handed; // what the web server receives as the bytes already read
    } cases[] = {
        {"GET /index.html HTTP/1.0\r\nHost: device\r\n\r\n", "GET /index.html HTTP/1.0\r\nHost: "},
        {"POST /cgi/form HTTP/1.0\r\nContent-Length: 3\r\n\r\na=1", "POST /cgi/form H"},
        {"GET /~/nothing.json HTTP/1.0\r\n\r\n", "GET /~/nothing.json HTTP/1.0\r\n\r\n"},
        {"GET /-/hardware/SM1/led.txt HTTP/1.0\r\n\r\n", "GET /-/hardware/SM1/led.txt HTTP/1.0\r\n\r\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.request);
        int fd = connect_tcp(kWebPort);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, k.request));
        WebPeer::Handoff h;
        ASSERT_TRUE(peer->next(&h));
        EXPECT_EQ(h.bytes, k.handed);
        ASSERT_GE(h.fd, 0);
        std::string rest;
        // Writes the reply on the handed-over descriptor and collects into `rest` whatever the
        // server left unread.
        ASSERT_TRUE(WebPeer::answer(h.fd, "HTTP/1.0 200 OK\r\n\r\nfrom the web server\n", &rest));
        // The bytes the server did not read are still there for the web server.
        EXPECT_EQ(k.handed + rest, k.request.substr(0, (k.handed + rest).size()));
        std::string got = vesk::testing::read_all(fd);
        EXPECT_EQ(got, "HTTP/1.0 200 OK\r\n\r\nfrom the web server\n");
        close(fd);
    }
    // All four hand-offs are expected to reach the peer over a single web server connection.
    EXPECT_EQ(peer->servers(), 1);
}

TEST_F(WebPort, TildeAndHyphenPathsStayWithTheServer)
{
    ASSERT_TRUE(start_web());
    // Only these routes stay with the server; other /~/ and /-/ paths, like those in the hand-off
    // test, go to the web server.
    for (const char *path : {"/~/hardware/list.json", "/-/hardware/list.txt", "/~/system/master_sample_rate.qem",
                             "/~/test/_DEFAULT_/status.json"}) {
        SCOPED_TRACE(path);
        int fd = connect_tcp(kWebPort);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, std::string("GET ") + path + " HTTP/1.0\r\n\r\n"));
        // The server itself answers (a route not built yet with a 404).
        std::string got;
        EXPECT_TRUE(read_until(fd, &got, "\r\n\r\n")) << got;
        EXPECT_EQ(got.rfind("HTTP/1.0 ", 0), 0u) << got;
        EXPECT_NE(got.find("\r\nPragma: no-cache\r\n"), std::string::npos) << got;
        close(fd);
    }
    WebPeer::Handoff h;
    // A short wait confirms that none of these requests reached the web server.
    EXPECT_FALSE(peer->next(&h, std::chrono::milliseconds(300)));
    // Named requests belong to port 2345 only: the web server gets it and its answer is the one
    // the browser sees.
    int fd = connect_tcp(kWebPort);
    ASSERT_GE(fd, 0);
    // On the web port, /nothing is handed off like any other path.
    ASSERT_TRUE(send_all(fd, "GET /nothing HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(peer->next(&h));
    EXPECT_EQ(h.bytes.rfind("GET /nothing", 0), 0u) << h.bytes;
    WebPeer::answer(h.fd, "HTTP/1.0 404 Not Found\r\n\r\n");
    EXPECT_EQ(vesk::testing::read_all(fd), "HTTP/1.0 404 Not Found\r\n\r\n");
    close(fd);
    // The same request on port 2345 is still answered by the server itself.
    EXPECT_EQ(status_line(get("/nothing")), "HTTP/1.0 200 OK");
}

TEST_F(WebPort, StartUpStopsWithoutAWebServerThatGreetsWithOneByte)
{
    // Cases: no web server at all, a web server that greets with no bytes, and one that greets
    // with two bytes; each must stop start-up.
    struct Case {
        bool peer;
        const char *greeting;
        const char *message;
    } cases[] = {
        {false, "", nullptr},
        {true, "", "received 0 bytes while expecting 1 in handshake"},
        {true, "ab", "received 2 bytes while expecting 1 in handshake"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.greeting);
        // A fresh device root and server per case, so each start sees only its own peer or none.
        vesk::testing::DeviceRoot root;
        std::unique_ptr<WebPeer> p;
        if (k.peer)
            p = std::make_unique<WebPeer>(root.path("/tmp/efdx"), k.greeting);
        vesk::testing::ServerProcess server(root);
        // -no-fork keeps the server in the process being waited on, so wait_exit gets its exit
        // status.
        ASSERT_TRUE(server.start({"-no-fork", "-web", std::to_string(kWebPort)}));
        EXPECT_EQ(server.wait_exit(), 1);
        EXPECT_NE(server.log().find("Couldn't establish fd-passing"), std::string::npos) << server.log();
        if (k.message) {
            EXPECT_NE(server.log().find(k.message), std::string::npos) << server.log();
        }
    }
}

TEST_F(WebPort, AWebServerOfAnotherUserGetsNoConnections)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the web server as another user";
    // The peer listens as "nobody" in a directory it may write to.
    ASSERT_EQ(chmod(root().scratch().c_str(), 0711), 0);
    ASSERT_EQ(chmod(root().root().c_str(), 0711), 0);
    ASSERT_EQ(chmod(root().path("/tmp").c_str(), 01777), 0);
    std::string path = root().path("/tmp/efdx");
    // The child writes one byte here once it is listening, so the server does not start before the
    // socket exists.
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, because after setuid the process may no longer change its
        // group.
        if (setgid(65534) < 0 || setuid(65534) < 0)
            _exit(2);
        int ls = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un a;
        memset(&a, 0, sizeof a);
        a.sun_family = AF_UNIX;
        // `snprintf` bounds the path to sun_path and keeps it NUL-terminated.
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (ls < 0 || bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 || listen(ls, 1) < 0)
            _exit(3);
        char b = 1;
        if (write(ready[1], &b, 1) != 1)
            _exit(4);
        int c = accept(ls, nullptr, nullptr);
        // Sends the one-byte greeting the server expects, then reads until the server closes.
        if (c >= 0 && write(c, "W", 1) == 1) {
            char sink[256];
            while (read(c, sink, sizeof sink) > 0) {
            }
        }
        // `_exit` in the forked child skips the test framework's exit handlers, which belong to
        // the parent.
        _exit(0);
    }
    close(ready[1]);
    char b;
    // Blocks until the child is listening; a child that failed earlier closes its end and this
    // read returns 0.
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    close(ready[0]);
    ASSERT_TRUE(server().start({"-no-fork", "-web", std::to_string(kWebPort)}));
    EXPECT_EQ(server().wait_exit(), 1);
    EXPECT_NE(server().log().find("belongs to another user, refused"), std::string::npos) << server().log();
    EXPECT_NE(server().log().find("Couldn't establish fd-passing"), std::string::npos);
    // The child may still be blocked in accept, so it is killed and then reaped with waitpid.
    kill(child, SIGKILL);
    int st;
    waitpid(child, &st, 0);
}

}  // namespace http_server_test
