// The bus data stream requests and the raw call request as the real veskserver serves them
// on port 2345 (no bus source runs here: the in-process stream tests feed packets).
#include "vesk/testing/server.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

using vesk::testing::connect_tcp;
using vesk::testing::ServerTest;

namespace {

// Runs the real server as its own process, and each request opens a fresh connection, so the cases
// share no connection state.
class StreamServer : public ServerTest {
protected:
    // False when the launch fails or the wait for the listening port gives up; the && skips the
    // wait after a failed launch.
    bool start()
    {
        root().mark_plus();
        return server().start({"-no-fork"}) && server().wait_listening();
    }
    // One request; the answer up to the server's close (ticks stepped while it waits).
    std::string get(const std::string &path) { return server().exchange("GET " + path + " HTTP/1.0\r\n\r\n"); }
};

// Text after the first blank line; a reply without a header end gives an empty body, e.g.
// "HTTP/1.0 200 OK\r\n\r\nx" gives "x".
std::string body(const std::string &r)
{
    auto at = r.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : r.substr(at + 4);
}

TEST_F(StreamServer, RequestsOfTheTableAnswerOverTheNetwork)
{
    ASSERT_TRUE(start());
    struct Case {
        const char *path;
        const char *status;
        const char *in_body;
    } cases[] = {
        {"/rawcall?return=int32&name=int_test_fn_int_arg&type0=int32&arg0=7", "HTTP/1.0 200 OK", "return=49\r\n"},
        {"/rawcall?return=int32&name=printf&type0=string&arg0=a+b%25n", "HTTP/1.0 200 OK", "return=5\r\narg0=a%20b%25n\r\n"},
        {"/rawcall?return=void&name=e_sv_log&type0=pointer&arg0=4096", "HTTP/1.0 404 ERROR", "Pointer arguments"},
        {"/vbusheader?description=one&units=V&samplerate=5", "HTTP/1.0 200 OK", "DM_ChanName=one\r\n"},
        {"/vbusdata?ChannelFile=/etc/passwd", "HTTP/1.0 200 OK", ""},
        {"/vbusdatalog?LogFile=bus.log", "HTTP/1.0 200 OK", "to Vesk file bus.log</h2>"},
        {"/vbusdatalog?LogFile=../bus.log", "HTTP/1.0 404 Error", "Access to file \"../bus.log\" denied"},
        {"/stoplog?File=bus.log", "HTTP/1.0 200 OK", "OK\r\n"},
        {"/packetlog?Connector=VBus_9", "HTTP/1.0 404 Error", "No such connector"},
    };
    // The status line is compared whole, while the body only has to contain in_body; the empty one
    // for /vbusdata matches any body, so that case checks the status alone.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        std::string r = get(c.path);
        EXPECT_EQ(r.substr(0, r.find("\r\n")), c.status) << r;
        EXPECT_NE(body(r).find(c.in_body), std::string::npos) << r;
    }
    // The accepted relative log name is created under /hd, and the refused ../ name created
    // nothing one level up.
    EXPECT_TRUE(root().exists("/hd/bus.log"));
    EXPECT_FALSE(root().exists("/bus.log"));
    // The server's log shows each raw call reached its function: the int argument as passed, and
    // printf's output with + and %25 decoded.
    EXPECT_TRUE(server().wait_log("int_test_fn_int_arg called with 7"));
    EXPECT_TRUE(server().wait_log("a b%n"));
    EXPECT_TRUE(server().running());
}

} // namespace
