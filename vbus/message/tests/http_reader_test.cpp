// The HTTP request reader in-process: connections on socket pairs fed byte by byte as the
// main loop would, the request relation, the replies, the hand-off message and the limits.
#include "vbus/e_server.h"
#include "vbus/sv_http.h"
#include "vesk/e_rel.h"
#include "vesk/testing/inproc_server.h"

#include <gtest/gtest.h>

#include <time.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Tests the HTTP request reader in-process on a server opened per test over a temporary device
// root: open_connection makes a socket-pair connection accepted as a plain or a web connection,
// send_text plays the browser, and pump reads as the main loop does and then runs the deletions.
// The reply helpers then split what the browser end received into status line and body, while
// entries lists the request relation built from the request line, query and headers. Tests cover
// the relation's layout, the 400 and 404 replies, the reply head, PUT header parsing, the hand-off
// of web connections over handoff_fd, the input and budget limits, the request table and lookup,
// and the escape and base64 helpers.
class HttpReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        sv = vesk::testing::open_server(root);
        ASSERT_NE(sv, nullptr);
        // The routes must be compiled before any connection is read, since the web paths are
        // matched against them.
        e_sv_http_compile_routes();
    }
    void TearDown() override
    {
        vesk::testing::close_server(sv);
        for (int fd : peers)
            close(fd);
    }

    // A connection as the listener would set it up; *peer is the browser's end.
    int open_connection(bool web, int *peer)
    {
        int sp[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
        fcntl(sp[0], F_SETFL, O_NONBLOCK);
        e_Client *c = e_sv_new_client(sv, sp[0]);
        EXPECT_NE(c, nullptr);
        (web ? e_sv_http_web_accept : e_sv_http_accept)(sv, c->client_id);
        *peer = sp[1];
        peers.push_back(sp[1]);
        return c->client_id;
    }

    void send_text(int peer, const std::string &text)
    {
        ASSERT_EQ(write(peer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // Reads as the main loop does, as long as the connection has bytes waiting (and once
    // more for a reader that takes no bytes), then runs the deletions.
    void pump(int id)
    {
        // The cap only bounds the loop; it ends when the client is gone, has no fd, is marked at
        // level 4, or has no bytes waiting.
        for (int i = 0; i < 100000; i++) {
            e_Client *c = e_sv_client(sv, id);
            if (!c || c->fd < 0 || c->deleting >= 4)
                break;
            struct pollfd p = {c->fd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0)
                break;
            e_sv_read_client(sv, id);
        }
        // Deletions run after the reads so a connection closed by its handler is actually freed
        // and its socket closed.
        e_sv_process_deletions(sv);
    }

    // Everything the server wrote, once it closed its end.
    static std::string reply(int peer) { return vesk::testing::read_all(peer, std::chrono::seconds(5)); }
    // What is there without waiting for the end.
    static std::string pending(int peer)
    {
        std::string got;
        char buf[4096];
        ssize_t n;
        // Does not block: returns whatever has arrived so far, or an empty string.
        while ((n = recv(peer, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            got.append(buf, static_cast<size_t>(n));
        return got;
    }
    // The body after the head.
    static std::string body(const std::string &r)
    {
        auto at = r.find("\r\n\r\n");
        // Empty when no blank line has arrived, so a missing head shows up as an empty body.
        return at == std::string::npos ? std::string() : r.substr(at + 4);
    }
    static std::string status_line(const std::string &r) { return r.substr(0, r.find("\r\n")); }

    std::vector<std::pair<std::string, std::string>> entries(int id)
    {
        std::vector<std::pair<std::string, std::string>> out;
        e_Client *c = e_sv_client(sv, id);
        // Walks the relation in its stored order, so comparisons also check the order of entries.
        for (int i = 0; c && c->settings && i < c->settings->count; i++)
            out.emplace_back(e_rel_idx_name(c->settings, i), e_rel_idx_value(c->settings, i));
        return out;
    }

    vesk::testing::DeviceRoot root;
    e_Server *sv = nullptr;
    std::vector<int> peers;
};

using Entries = std::vector<std::pair<std::string, std::string>>;

TEST_F(HttpReader, TheRequestRelationHoldsTheQueryFirstThenTheRequestLine)
{
    struct Case {
        const char *request;
        Entries want;
    } cases[] = {
        {"GET /timeouttest HTTP/1.0\r\n\r\n",
         {{"?HTTP_request", "GET"},
          {"?HTTP_url", "/timeouttest"},
          {"?HTTP_proto", "HTTP/1.0"},
          {"?HTTP_path", "timeouttest"}}},
        {"GET /timeouttest?x=1&b=%41+c;Timeout=9 HTTP/1.0\r\n\r\n",
         {{"x", "1"},
          {"b", "A c"},
          {"Timeout", "9"},
          {"?HTTP_request", "GET"},
          {"?HTTP_url", "/timeouttest?x=1&b=%41+c;Timeout=9"},
          {"?HTTP_proto", "HTTP/1.0"},
          {"?HTTP_path", "timeouttest"}}},
        // The scheme and the host part are not part of the path.
        {"GET http://device:2345/timeouttest?y= HTTP/1.0\r\n\r\n",
         {{"y", ""},
          {"?HTTP_request", "GET"},
          {"?HTTP_url", "http://device:2345/timeouttest?y="},
          {"?HTTP_proto", "HTTP/1.0"},
          {"?HTTP_path", "timeouttest"}}},
        // A line that ends in a line feed alone.
        {"get /timeouttest HTTP/1.0\n\n",
         {{"?HTTP_request", "get"},
          {"?HTTP_url", "/timeouttest"},
          {"?HTTP_proto", "HTTP/1.0"},
          {"?HTTP_path", "timeouttest"}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.request);
        int peer;
        int id = open_connection(false, &peer);
        send_text(peer, k.request);
        pump(id);
        // timeouttest keeps the connection, so its relation can be looked at.
        ASSERT_NE(e_sv_client(sv, id), nullptr);
        EXPECT_EQ(entries(id), k.want);
        EXPECT_EQ(e_sv_client(sv, id)->handler, e_sv_http_timeouttest);
        // After the request line is read, the read limit is back at the full input capacity.
        EXPECT_EQ(e_sv_client(sv, id)->read_limit, E_SV_INPUT_CAPACITY);
        EXPECT_EQ(body(pending(peer)).rfind("Timeout test\r\n", 0), 0u);
        // Deleting here keeps the kept connections from piling up across cases.
        e_sv_delete_client(sv, id);
    }
}

TEST_F(HttpReader, BadRequestsGet400WithTheWordsOfTheLineUnlessItHadThree)
{
    struct Case {
        bool web;
        const char *request;
        const char *status;
        const char *body;
    } cases[] = {
        {false, "GET  /x HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request",
         "req[0] = GET\r\nreq[1] = \r\nreq[2] = /x\r\nreq[3] = HTTP/1.0\r\n"},
        {false, "GET /x\r\n\r\n", "HTTP/1.0 400 Bad Request", "req[0] = GET\r\nreq[1] = /x\r\n"},
        {false, "\r\n\r\n", "HTTP/1.0 400 Bad Request", ""},
        {false, "POST /nothing HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request", ""},
        {false, "HEAD /nothing HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request", ""},
        {false, "PUT /x?a=1 HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request",
         "req[0] = 1\r\nreq[1] = PUT\r\nreq[2] = /x?a=1\r\nreq[3] = HTTP/1.0\r\nreq[4] = x\r\n"},
        {false, "GET /nosuchthing HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Error", "No such request: nosuchthing\r\n\r\n"},
        {false, "GET http://device HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Error", "No such request: \r\n\r\n"},
        {false, "GET /Nothing HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Error", "No such request: Nothing\r\n\r\n"},
        // A header line without a colon on a PUT of the web port.
        {true, "PUT /~/x HTTP/1.0\r\nno colon here\r\n\r\n", "HTTP/1.0 400 Bad Request",
         "req[0] = PUT\r\nreq[1] = /~/x\r\nreq[2] = HTTP/1.0\r\nreq[3] = ~/x\r\n"},
        // Nowhere to hand the connection over to.
        {true, "GET /index.html HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request", ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.request);
        int peer;
        int id = open_connection(k.web, &peer);
        send_text(peer, k.request);
        pump(id);
        // A refused line is answered at the next call at the latest: the next tick.
        sv->ticks_pending = 1;
        e_sv_ticks(sv);
        e_sv_process_deletions(sv);
        std::string r = reply(peer);
        EXPECT_EQ(status_line(r), k.status) << r;
        EXPECT_EQ(body(r), k.body);
        // Every 400 reply is plain text and closes the connection.
        if (std::string(k.status).find(" 400 ") != std::string::npos) {
            EXPECT_NE(r.find("Content-type: text/plain\r\nConnection: close\r\n\r\n"), std::string::npos) << r;
        }
    }
}

TEST_F(HttpReader, RowsWithoutAHandlerAreAnsweredLikeUnknownNames)
{
    int unserved = 0;
    for (const e_sv_http_request &row : e_sv_http_requests) {
        // Only rows without a handler are checked; they must answer exactly like names absent from
        // the table.
        if (row.handler)
            continue;
        SCOPED_TRACE(row.name);
        unserved++;
        EXPECT_EQ(e_sv_http_find_request(row.name), nullptr);
        int peer;
        int id = open_connection(false, &peer);
        send_text(peer, std::string("GET /") + row.name + " HTTP/1.0\r\n\r\n");
        pump(id);
        std::string r = reply(peer);
        EXPECT_EQ(status_line(r), "HTTP/1.0 404 Error");
        EXPECT_EQ(body(r), std::string("No such request: ") + row.name + "\r\n\r\n");
    }
    // Skips rather than passes silently when every row has a handler.
    if (unserved == 0)
        GTEST_SKIP() << "every named request is served by this build";
}

TEST_F(HttpReader, ReplyHeadCarriesTheSameDateTwiceAndNoCacheLines)
{
    int peer;
    int id = open_connection(false, &peer);
    send_text(peer, "GET /nothing HTTP/1.0\r\n\r\n");
    pump(id);
    std::string r = reply(peer);
    auto date = r.find("\r\nDate: "), expires = r.find("\r\nExpires: ");
    ASSERT_NE(date, std::string::npos) << r;
    ASSERT_NE(expires, std::string::npos) << r;
    // Each value runs from after its label to the next CR LF; 8 and 11 are the lengths of the CR
    // LF plus the label text.
    std::string d = r.substr(date + 8, r.find("\r\n", date + 2) - date - 8);
    std::string e = r.substr(expires + 11, r.find("\r\n", expires + 2) - expires - 11);
    // 24 characters is the length of a ctime text without its newline.
    EXPECT_EQ(d.size(), 24u) << d;
    EXPECT_EQ(d, e);
    EXPECT_EQ(status_line(r), "HTTP/1.0 200 OK");
    EXPECT_NE(r.find("\r\nPragma: no-cache\r\nCache-Control: no-cache\r\nContent-type: text/plain\r\n\r\nOK\r\n\r\n"),
              std::string::npos)
        << r;
}

TEST_F(HttpReader, PutHeadersBecomeLowerCaseEntriesAndTheBodyMovesToTheBufferStart)
{
    int peer;
    int id = open_connection(true, &peer);
    send_text(peer, "PUT /~/hardware/SM7/user_data_write.qem HTTP/1.0\r\nContent-Length: 5\r\n"
                    "X-Folded:  one\r\n\ttwo\r\nEmpty:\r\n\r\nhello");
    // Reads without running deletions, so the client and its input stay in place to be inspected.
    for (int i = 0; i < 100; i++) {
        e_Client *c = e_sv_client(sv, id);
        struct pollfd p = {c->fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            break;
        e_sv_read_client(sv, id);
    }
    e_Client *c = e_sv_client(sv, id);
    ASSERT_NE(c, nullptr);
    Entries want = {{"?HTTP_request", "PUT"},
                    {"?HTTP_url", "/~/hardware/SM7/user_data_write.qem"},
                    {"?HTTP_proto", "HTTP/1.0"},
                    {"?HTTP_path", "~/hardware/SM7/user_data_write.qem"},
                    {"=content-length", "5"},
                    {"=x-folded", "one\r\n\ttwo"},
                    {"=empty", ""},
                    {"?0", "~/hardware/SM7/user_data_write.qem"},
                    {"?1", "SM7"},
                    {"?4", "user_data_write"},
                    {"?5", "qem"}};
    EXPECT_EQ(entries(id), want);
    // Once the head is parsed, the body bytes are moved to the start of the input buffer.
    EXPECT_EQ(std::string(c->input, static_cast<size_t>(c->input_length)), "hello");
}

TEST_F(HttpReader, WebPathsWithATildeOrHyphenStayWithTheServerOthersAreHandedOver)
{
    int hs[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, hs), 0);
    // The server's end of this pair is where web connections are handed over; the test reads the
    // other end.
    sv->handoff_fd = hs[0];
    peers.push_back(hs[1]);
    struct Case {
        const char *request;
        bool handed_over;
        const char *handed_bytes; // the bytes read before the hand-off
    } cases[] = {
        {"GET /index.html HTTP/1.0\r\nHost: x\r\n\r\n", true, "GET /index.html HTTP/1.0\r\nHost: "},
        {"POST /form HTTP/1.0\r\n\r\na=1", true, "POST /form HTTP/"},
        {"DELETE /x HTTP/1.0\r\n\r\n", true, "DELETE /x HTTP/1.0\r\n\r\n"},
        // A PUT that no route takes goes over whole, head and body.
        {"PUT /upload.cgi HTTP/1.0\r\nContent-Length: 4\r\n\r\nbody", true,
         "PUT /upload.cgi HTTP/1.0\r\nContent-Length: 4\r\n\r\nbody"},
        {"PUT /~/nothing.json HTTP/1.0\r\nA: b\r\n\r\nxy", true, "PUT /~/nothing.json HTTP/1.0\r\nA: b\r\n\r\nxy"},
        {"GET /~/nothing.json HTTP/1.0\r\n\r\n", true, "GET /~/nothing.json HTTP/1.0\r\n\r\n"},
        {"GET /-x HTTP/1.0\r\n\r\n", true, "GET /-x HTTP/1.0\r\n\r\n"},
        // The hyphen form is not taken by the LED route.
        {"GET /-/hardware/SM1/led.txt HTTP/1.0\r\n\r\n", true, "GET /-/hardware/SM1/led.txt HTTP/1.0\r\n\r\n"},
        {"GET /~/test/_DEFAULT_/status.json HTTP/1.0\r\n\r\n", false, nullptr},
        {"GET /~/hardware/list.json HTTP/1.0\r\n\r\n", false, nullptr},
        {"GET /-/hardware/list.txt HTTP/1.0\r\n\r\n", false, nullptr},
        {"GET http://device/~/system/master_sample_rate.qem HTTP/1.0\r\n\r\n", false, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.request);
        int peer;
        int id = open_connection(true, &peer);
        send_text(peer, k.request);
        pump(id);
        if (!k.handed_over) {
            // Served here: the route's handler answers (one not built yet with a 404).
            e_sv_process_deletions(sv);
            EXPECT_EQ(pending(peer).rfind("HTTP/1.0 ", 0), 0u);
            EXPECT_EQ(pending(hs[1]), "");
            continue;
        }
        // A handed-over connection no longer has a client slot on the server.
        EXPECT_EQ(e_sv_client(sv, id), nullptr); // the slot went with the connection
        char buf[16384];
        struct iovec iov = {buf, sizeof buf};
        // The union gives the control buffer the alignment of a cmsghdr.
        union {
            char space[CMSG_SPACE(sizeof(int))];
            struct cmsghdr align;
        } control;
        struct msghdr msg;
        memset(&msg, 0, sizeof msg);
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.space;
        msg.msg_controllen = sizeof control.space;
        // MSG_CMSG_CLOEXEC marks the received descriptor close-on-exec.
        ssize_t n = recvmsg(hs[1], &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), k.handed_bytes);
        struct cmsghdr *cm = CMSG_FIRSTHDR(&msg);
        ASSERT_NE(cm, nullptr);
        ASSERT_EQ(cm->cmsg_type, SCM_RIGHTS);
        int fd;
        memcpy(&fd, CMSG_DATA(cm), sizeof fd);
        // The descriptor is the browser's connection itself.
        ASSERT_EQ(write(fd, "from the web server", 19), 19);
        close(fd);
        EXPECT_EQ(reply(peer).substr(0, 19), "from the web server");
    }
}

TEST_F(HttpReader, AFullInputBufferEndsOnlyThatConnectionWith400)
{
    struct Case {
        bool web;
        std::string request;
    } cases[] = {
        {false, std::string(20000, 'a')},
        {true, std::string(20000, 'a')},
        // Head lines of a PUT that never end.
        {true, "PUT /~/x HTTP/1.0\r\nA: " + std::string(20000, 'b')},
    };
    for (const Case &k : cases) {
        int other_peer;
        // A second connection is opened first to show that the overflow of one leaves the others
        // working.
        int other = open_connection(false, &other_peer);
        int peer;
        int id = open_connection(k.web, &peer);
        // The peer may not get everything into the socket at once.
        fcntl(peer, F_SETFL, O_NONBLOCK);
        size_t off = 0;
        for (int round = 0; round < 10000 && e_sv_client(sv, id); round++) {
            ssize_t w = off < k.request.size() ? write(peer, k.request.data() + off, k.request.size() - off) : 0;
            if (w > 0)
                off += static_cast<size_t>(w);
            pump(id);
            // Stops once all bytes are written and the connection is gone or its handler state is
            // back to 0.
            if (off == k.request.size() && (!e_sv_client(sv, id) || e_sv_client(sv, id)->handler_state == 0))
                break;
        }
        std::string r = vesk::testing::read_all(peer, std::chrono::seconds(5));
        EXPECT_EQ(status_line(r), "HTTP/1.0 400 Bad Request");
        // The neighbour is served as ever.
        send_text(other_peer, "GET /nothing HTTP/1.0\r\n\r\n");
        pump(other);
        EXPECT_EQ(status_line(reply(other_peer)), "HTTP/1.0 200 OK");
        e_sv_delete_client(sv, id);
    }
}

TEST_F(HttpReader, ARequestLineThatNeverEndsIsClosedWithoutReplyWhenTheBudgetRunsOut)
{
    int peer;
    int id = open_connection(false, &peer);
    // Each reader call spends one unit of the budget, so the third call exhausts it.
    e_sv_client(sv, id)->handler_budget = 3;
    for (int i = 0; i < 2; i++) {
        send_text(peer, "G");
        pump(id);
        ASSERT_NE(e_sv_client(sv, id), nullptr);
        EXPECT_EQ(e_sv_client(sv, id)->deleting, 0);
    }
    // The third call uses the budget up: the connection closes without a word.
    send_text(peer, "E");
    pump(id);
    EXPECT_EQ(reply(peer), "");
    // The connection is either freed or at least marked for deletion, with no reply sent.
    EXPECT_TRUE(e_sv_client(sv, id) == nullptr || e_sv_client(sv, id)->deleting > 0);
}

TEST_F(HttpReader, EscapingForHtmlJsonAndHeaderValues)
{
    struct Case {
        const char *in, *html, *json;
        int header_ok;
    } cases[] = {
        {"plain.txt", "plain.txt", "plain.txt", 1},
        {"<a href=\"x\">&'", "&lt;a href=&quot;x&quot;&gt;&amp;&#39;", "<a href=\\\"x\\\">&\\'", 0},
        {"a\r\nSet-Cookie: x", "a\r\nSet-Cookie: x", "a\\u000d\\u000aSet-Cookie: x", 0},
        {"back\\slash", "back\\slash", "back\\\\slash", 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.in);
        char *h = e_sv_http_html_escape(k.in);
        char *j = e_sv_http_json_escape(k.in);
        EXPECT_STREQ(h, k.html);
        EXPECT_STREQ(j, k.json);
        EXPECT_EQ(e_sv_http_header_value_ok(k.in), k.header_ok);
        free(h);
        free(j);
    }
}

TEST_F(HttpReader, EveryNamedRequestIsInTheTableOnceInOrder)
{
    const char *names[] = {"vbusqemserver", "vbusdata", "textavt", "vbusdatalog", "textavtlog", "vbusheader",
                           "avtinfo", "stop", "reset", "debug", "clientinfo", "reconfig", "deviceproxy",
                           "httpproxy", "scheduler", "expmod", "stoplog", "avtreflash", "vbusrequest",
                           "sendpacket", "expmodpacket", "expmod2packet", "dravonclock", "expmod2requestdebug",
                           "smsend", "smpoke", "smdetect", "nbtest", "sampleclock", "teststatus", "teststart",
                           "teststop", "testftpdir", "testftpget", "testgetwud", "realtime", "wudsetkeyword",
                           "testreinit", "testend", "getversions", "interactivetriggers", "packetlog",
                           "packetplay", "timeouttest", "performanceenable", "performancedisable",
                           "getperformance", "setwaste", "pftest", "pfinfo", "pftrace", "rawcall", "clientdb",
                           "deny", "nothing"};
    // The compile-time check keeps the expected list and the table the same length.
    static_assert(sizeof names / sizeof names[0] == E_SV_HTTP_NAMED_REQUESTS);
    for (int i = 0; i < E_SV_HTTP_NAMED_REQUESTS; i++)
        EXPECT_STREQ(e_sv_http_requests[i].name, names[i]) << i;
    // These names must be found, each on its own row.
    const char *served[] = {"stop", "debug", "clientinfo", "reconfig", "httpproxy", "nbtest", "timeouttest",
                            "clientdb", "deny", "nothing", "performanceenable", "performancedisable",
                            "getperformance", "setwaste"};
    for (const char *n : served) {
        const e_sv_http_request *r = e_sv_http_find_request(n);
        ASSERT_NE(r, nullptr) << n;
        EXPECT_STREQ(r->name, n);
    }
    // Lookup is exact: neither a different case nor a trailing space matches.
    EXPECT_EQ(e_sv_http_find_request("CLIENTINFO"), nullptr);
    EXPECT_EQ(e_sv_http_find_request("clientinfo "), nullptr);
}

// The lookup finds each served row as itself, whatever order it searches in, and
// nothing for names between, around or inside the table's names.
TEST_F(HttpReader, EveryServedRowIsFoundAsItselfAndNothingElseIs)
{
    for (const e_sv_http_request &row : e_sv_http_requests)
        EXPECT_EQ(e_sv_http_find_request(row.name), row.handler ? &row : nullptr) << row.name;
    // Names outside the table, prefixes, extensions and names with extra characters all give
    // nothing.
    for (const char *n : {"", "a", "zzzz", "test", "nothingx", "nothin", "vbusdat", "pf", "deny\n", "~nothing"})
        EXPECT_EQ(e_sv_http_find_request(n), nullptr) << n;
}

// Replies share the text of their second: it is ctime's, without the newline.
TEST_F(HttpReader, TheReplyDateIsTheLocalTimeOfItsSecond)
{
    // The second is taken before and after the request, and the reply's date must be the ctime
    // text of one of them.
    for (int round = 0; round < 3; round++) {
        time_t before = time(nullptr);
        int peer;
        int id = open_connection(false, &peer);
        send_text(peer, "GET /nothing HTTP/1.0\r\n\r\n");
        pump(id);
        std::string r = reply(peer);
        time_t after = time(nullptr);
        auto date = r.find("\r\nDate: ");
        ASSERT_NE(date, std::string::npos) << r;
        std::string d = r.substr(date + 8, 24);
        bool matched = false;
        for (time_t t = before; t <= after && !matched; t++) {
            char text[64];
            ASSERT_NE(ctime_r(&t, text), nullptr);
            // ctime_r's first 24 characters are the text without the newline.
            matched = d == std::string(text, 24);
        }
        EXPECT_TRUE(matched) << d;
    }
}

TEST_F(HttpReader, Base64DecodingFollowsThePaddingRules)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"dXNlcjpwYXNz", "user:pass"}, {"YWI=", "ab"},   {"YQ==", "a"},    {"YWJj", "abc"},
        {"YWI=ZZZZ", "ab"},            {"=YWJ", ""},     {"Y=Jj", ""},     {"YW*j", ""},
        {"", ""},                      {"YWJjZA", "abcd"}, {"+/+/", "\xfb\xff\xbf"},
    };
    for (const Case &k : cases) {
        std::string s = k.in;
        EXPECT_STREQ(e_sv_http_base64_decode(s.data()), k.out) << k.in;
    }
}

} // namespace
