// The device access requests: raw packets and commands to an expansion board on a socket
// pair, the proxy and the terminal, the packet replay, and the AVT requests on the
// simulated adapter.
#include "http_test_util.h"

#include "vbus/filter.h"
#include "vbus/sv_avt.h"
#include "vbus/sv_expmod2.h"
#include "vesk/bdev.h"
#include "vesk/testing/logbook.h"
#include "sim/avtadapter.h"
#include "sim/expmod.h"

#include <poll.h>

#include <memory>

namespace {

using http_test::HttpFixture;

// Tests the device access requests against one expansion board on a socket pair: SetUp makes one
// end a device client named Brg_1 and keeps the other end as the board, from_device flushes the
// server and drains what the board end received, and to_server writes board bytes and has the
// server read them once. Each test issues a request through the HttpFixture helpers, advances time
// with tick, and checks both the HTTP reply and the bytes that reached the board. g_sent collects
// every buffer passed to record_sender, once a test installs it as the device's request_sender,
// and SetUp empties it so no test sees another's sends.
std::vector<std::string> g_sent; // what the device's request sender was given

// Copies exactly length bytes, so embedded zero bytes are kept, and reports success with 1.
int record_sender(e_Server *, int, const char *bytes, int length)
{
    g_sent.emplace_back(bytes, static_cast<size_t>(length));
    return 1;
}

class Access : public HttpFixture {
protected:
    void SetUp() override
    {
        HttpFixture::SetUp();
        g_sent.clear();
        int sp[2];
        // Both ends are non-blocking so that from_device can drain with read until it returns
        // nothing instead of blocking.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
        fcntl(sp[0], F_SETFL, O_NONBLOCK);
        fcntl(sp[1], F_SETFL, O_NONBLOCK);
        e_Client *c = e_sv_new_client(sv, sp[0]);
        c->mode = ModeDevice;
        c->name = strdup("Brg_1");
        c->connector = strdup("Brg_1");
        // dev is the server's id for the device end; board is the end the tests read from and
        // write to as if they were the board.
        dev = c->client_id;
        board = sp[1];
        peers.push_back(board);
        // The expansion channel must exist before any expmod2 request or direct sv_expmod2 call
        // can claim a port on dev.
        ASSERT_EQ(sv_expmod2_setup(sv, dev), 1);
    }
    std::string from_device()
    {
        // Flushing first pushes queued output into the socket; with nothing queued the result is
        // the empty string.
        e_sv_flush(sv, dev);
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = read(board, buf, sizeof buf)) > 0)
            s.append(buf, static_cast<size_t>(n));
        return s;
    }
    void to_server(const std::string &bytes)
    {
        ASSERT_EQ(write(board, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // One read call must consume the written bytes, so a response given here is processed
        // before the next assertion.
        ASSERT_EQ(e_sv_read_client(sv, dev), 1);
    }
    int dev = -1;
    int board = -1;
    // Passed by reference to each sim_read_packets call in a test, so bytes it leaves over survive
    // to the next call.
    std::string carry;
};

// ---- raw bytes ----

TEST_F(Access, ExpmodPacketOfAbc)
{
    // A 3-byte packet gets a 4-byte head and one pad byte to an even count, giving the 8 bytes
    // checked below.
    std::string reply = out(request(e_sv_http_expmodpacket, {{"Connector", "Brg_1"}, {"Packet", "abc"}}));
    EXPECT_EQ(body(reply), "OK\r\n");
    EXPECT_EQ(from_device(), std::string("\x05\x00\x00\xff" "abc\x00", 8));
    // The lower-case parameter name is accepted too, and the packet's zero bytes are sent as they
    // are.
    out(request(e_sv_http_expmodpacket, {{"connector", "Brg_1"}, {"Packet", std::string("a\0b\0", 4)}}));
    EXPECT_EQ(from_device(), std::string("\x06\x00\x00\xff" "a\0b\0", 8));
    // An even count of 2042 needs no pad: 2042 plus the 4-byte head is 2046.
    out(request(e_sv_http_expmodpacket, {{"Connector", "Brg_1"}, {"Packet", std::string(2042, 'y')}}));
    EXPECT_EQ(from_device().size(), 2046u);
}

TEST_F(Access, ErrorsOfTheRawRequests)
{
    struct Case {
        e_sv_handler_fn h;
        std::vector<std::pair<std::string, std::string>> q;
        const char *message;
    } cases[] = {
        {e_sv_http_expmodpacket, {{"Connector", "Nope"}, {"Packet", "a"}}, "No such device"},
        {e_sv_http_expmodpacket, {{"Connector", "Brg_1"}}, "No Request"},
        // The channel carries 2047 bytes a packet: 2043 bytes and the 4 of the head.
        {e_sv_http_expmodpacket, {{"Connector", "Brg_1"}, {"Packet", std::string(2044, 'x')}}, "Error during expmodpacket"},
        // With its pad byte an odd count of 2043 is 2048 bytes.
        {e_sv_http_expmodpacket, {{"Connector", "Brg_1"}, {"Packet", std::string(2043, 'x')}}, "Error during expmodpacket"},
        {e_sv_http_sendpacket, {{"Connector", "Brg_1"}}, "No Request"},
        {e_sv_http_sendpacket, {{"Packet", "x"}}, "No such device"},
        {e_sv_http_vbusrequest, {{"Connector", "Brg_1"}}, "No Request"},
        {e_sv_http_vbusrequest, {{"Connector", "Brg_1"}, {"Request", "x"}}, "Internal Server Error"},
        {e_sv_http_avtinfo, {{"Connector", "Brg_1"}}, "No such device"},
        {e_sv_http_expmod2packet, {{"Connector", "Brg_1"}}, "No Request"},
        {e_sv_http_expmod2packet, {{"Connector", "Brg_1"}, {"Packet", std::string(508, 'x')}},
         "Command longer than 507 characters"},
        {e_sv_http_dravonclock, {{"Connector", "Zz"}}, "No such device"},
        {e_sv_http_avtreflash, {{"Connector", "Zz"}}, "No such device"},
    };
    // Each case runs on a fresh request; the trace names the case when an expectation fails.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        std::string reply = out(request(c.h, c.q));
        // Only the first 15 characters are compared, enough to tell 500 from 404 and the start of
        // the reason phrase.
        EXPECT_EQ(status_line(reply).substr(0, 15), std::string(c.message) == "Internal Server Error"
                                                        ? "HTTP/1.0 500 Er"
                                                        : "HTTP/1.0 404 Er");
        EXPECT_EQ(body(reply), std::string(c.message) + "\r\n");
    }
    // None of the refused requests may have put a byte on the board's wire.
    EXPECT_EQ(from_device(), "");
}

TEST_F(Access, SendPacketAndBusRequestPassBytesAsTheyAre)
{
    std::string raw("\x01\x00\xff", 3);
    EXPECT_EQ(body(out(request(e_sv_http_sendpacket, {{"Connector", "Brg_1"}, {"Packet", raw}}))), "OK\r\n");
    EXPECT_EQ(from_device(), raw);
    // From here the device's sends go to record_sender, so the bus request is checked in g_sent
    // and not on the socket.
    e_sv_client(sv, dev)->request_sender = record_sender;
    EXPECT_EQ(body(out(request(e_sv_http_vbusrequest, {{"Connector", "Brg_1"}, {"Request", raw}}))), "OK\r\n");
    EXPECT_EQ(g_sent, (std::vector<std::string>{raw}));
}

// ---- expansion commands ----

TEST_F(Access, Expmod2PacketDetachedAnswersAtOnce)
{
    int id = request(e_sv_http_expmod2packet, {{"Connector", "Brg_1"}, {"Packet", "GET NAME=X"}, {"Detached", "1"}});
    // The detached form answers with the port and the command and finishes at once, without
    // waiting for the board.
    EXPECT_EQ(body(out(id)), "Port: 0xff00\r\nRequest: GET NAME=X\r\n\r\nDetached\r\n");
    EXPECT_FALSE(alive(id));
    auto sent = sim_read_packets(board, carry);
    ASSERT_EQ(sent.size(), 1u);
    // The first command gets the first port above the base, 0xFF00, which the reply above also
    // shows.
    EXPECT_EQ(sent[0].port, 0xFF00);
    EXPECT_EQ(sent[0].payload.substr(0, 10), "GET NAME=X");
}

TEST_F(Access, Expmod2PacketWaitsForTheResponse)
{
    int id = request(e_sv_http_expmod2packet, {{"Connector", "Brg_1"}, {"Packet", "GET NAME=A"}});
    EXPECT_EQ(body(out(id)), "Port: 0xff00\r\nRequest: GET NAME=A\r\n\r\n");
    // No response has arrived, so ticks alone must not produce any output or end the request.
    tick(3);
    EXPECT_EQ(out(id), "");
    // Response index 0 addresses the port 0xFF00 the command went out on.
    to_server(sim_response(0, {"A=1"}));
    tick();
    std::string answer = out(id);
    // The response's name and value pairs are listed as q lines, followed by the ERRNO entry.
    EXPECT_EQ(answer.substr(0, 31), "q[0]: A => 1\nq[1]: ERRNO => OK\n") << answer;
    EXPECT_FALSE(alive(id));
    EXPECT_EQ(sv_expmod2_requests_pending(sv, dev), 0);
}

TEST_F(Access, Expmod2PacketLeftByItsPeerGivesThePortBack)
{
    // The command is cancelled: its response, when it comes, frees the port.
    int id = request(e_sv_http_expmod2packet, {{"Connector", "Brg_1"}, {"Packet", "GET NAME=A"}});
    EXPECT_EQ(sv_expmod2_requests_pending(sv, dev), 1);
    // Marking with level 4 and processing the deletions removes the request client while its
    // command is still outstanding.
    e_sv_mark_deleting(sv, id, 4);
    e_sv_process_deletions(sv);
    EXPECT_EQ(e_sv_client(sv, id), nullptr);
    to_server(sim_response(0, {"A=1"}));
    // The late response finds no request, yet still releases the port it was claimed on.
    EXPECT_EQ(sv_expmod2_requests_pending(sv, dev), 0);
    // And so does the budget running out.
    id = request(e_sv_http_dravonclock, {{"Connector", "Brg_1"}, {"Clock", "0"}});
    EXPECT_EQ(sv_expmod2_requests_pending(sv, dev), 1);
    // Two ticks beyond the budget ensure the request has been ended by the budget before the
    // response comes.
    tick(E_SV_HTTP_REQUEST_BUDGET + 2);
    EXPECT_FALSE(alive(id));
    to_server(sim_response(0, {}));
    EXPECT_EQ(sv_expmod2_requests_pending(sv, dev), 0);
}

TEST_F(Access, PeerCommandsLeaveTheBoardItsReserveOfPorts)
{
    // Counts the free ports from the claimed bitmap, where each element holds the bits of four
    // ports, lowest port in the lowest bit.
    e_Expmod2Channel *ch = sv_expmod2_channel(sv, dev);
    int free_ports = 0;
    for (int i = 0; i < EXPMOD2_PORTS; i++)
        free_ports += !((ch->claimed[i / 4] >> (i % 4)) & 1u);
    // Claim all but the reserve and one.
    for (int i = 0; i < free_ports - 17; i++)
        ASSERT_NE(sv_expmod2_send_command(sv, dev, 0, "X"), 0);
    // Drains the commands sent so far so the later requests start with an empty board socket.
    from_device();
    // With the reserve plus one port free, a two-packet command needs two ports and is refused.
    int id = request(e_sv_http_expmod2packet, {{"Connector", "Brg_1"}, {"Packet", "A"}, {"Packet", "B"}});
    EXPECT_EQ(body(out(id)), "No free control port\r\n");
    // A single detached packet takes the one port above the reserve, after which only the reserve
    // is free.
    id = request(e_sv_http_expmod2packet, {{"Connector", "Brg_1"}, {"Packet", "A"}, {"Detached", "1"}});
    EXPECT_NE(body(out(id)).find("Detached"), std::string::npos);
    // Now even a one-port command cannot be served, since peer commands may not touch the reserve.
    id = request(e_sv_http_dravonclock, {{"Connector", "Brg_1"}, {"Clock", "1"}});
    EXPECT_EQ(body(out(id)), "No free control port\r\n");
}

TEST_F(Access, DravonClockOn)
{
    int id = request(e_sv_http_dravonclock, {{"Connector", "Brg_1"}, {"Clock", "1"}});
    auto sent = sim_read_packets(board, carry);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload.substr(0, 30), "SET LUN=MDINTF DRAVON_CLOCK=ON");
    tick();
    std::string reply = out(id);
    EXPECT_EQ(reply.find("\r\n\r\n"), std::string::npos); // the head is still open
    // The response is addressed by its port's offset from 0xFF00, here taken from the packet that
    // was sent.
    to_server(sim_response(sent[0].port - 0xFF00, {}));
    tick();
    reply += out(id);
    EXPECT_EQ(body(reply), "Dravon clock on\n");
    EXPECT_FALSE(alive(id));
}

TEST_F(Access, RequestDebugListsTheClaimedPorts)
{
    sv_expmod2_send_command(sv, dev, 0, "GET NAME=Q");
    // The debug listing includes the commands of claimed ports, so the directly sent command must
    // appear.
    std::string b = body(out(request(e_sv_http_expmod2requestdebug, {{"Connector", "Brg_1"}})));
    EXPECT_NE(b.find("GET NAME=Q"), std::string::npos) << b;
}

// ---- proxy and terminal ----

TEST_F(Access, DeviceProxyPadsOddPacketsExceptForVBus)
{
    int id = request(e_sv_http_deviceproxy, {{"Connector", "Brg_1"}});
    EXPECT_EQ(status_line(out(id)), "HTTP/1.0 200 OK");
    EXPECT_TRUE(alive(id));
    unsigned char packet[] = {1, 2, 3};
    // An odd packet from the device reaches the proxy peer with one zero byte appended.
    e_sv_decode(sv, dev, packet, 3);
    EXPECT_EQ(out(id), std::string("\x01\x02\x03\x00", 4));
    // Bytes from the peer go to the device as they are.
    int peer = peer_of[id];
    ASSERT_EQ(write(peer, "raw!", 4), 4);
    // A single read on the proxy client forwards the peer's bytes to the device without framing.
    e_sv_read_client(sv, id);
    EXPECT_EQ(from_device(), "raw!");

    free(e_sv_client(sv, dev)->connector);
    // Renaming the device's connector to VBus_9 makes the proxy skip the pad byte for the same
    // 3-byte packet.
    e_sv_client(sv, dev)->connector = strdup("VBus_9");
    id = request(e_sv_http_deviceproxy, {{"Connector", "VBus_9"}});
    out(id);
    e_sv_decode(sv, dev, packet, 3);
    EXPECT_EQ(out(id), std::string("\x01\x02\x03", 3));
}

TEST_F(Access, TerminalSendsLinesAndShowsResponses)
{
    int id = request(e_sv_http_expmod, {{"Connector", "Brg_1"}});
    // The terminal opens with the prompt and nothing else in the body.
    EXPECT_EQ(body(out(id)), "* ");
    int peer = peer_of[id];
    ASSERT_EQ(write(peer, "GET A\nGET", 9), 9);
    // Only the complete line is sent; the trailing GET is kept until its newline arrives.
    e_sv_read_client(sv, id);
    std::string sent = from_device();
    EXPECT_EQ(sent, std::string("\x08\x00\xfd\xff" "GET A\n", 10));
    ASSERT_EQ(write(peer, " B\n", 3), 3);
    e_sv_read_client(sv, id);
    // The held GET and the later B form one line, framed like the first.
    EXPECT_EQ(from_device(), std::string("\x08\x00\xfd\xff" "GET B\n", 10));
    // The board's answers on the terminal port.
    unsigned char reply[] = {0x05, 0x00, 0xfd, 0xff, 'A', '=', '1'};
    // Packets on the terminal port are shown as text lines ending in CR LF.
    e_sv_decode(sv, dev, reply, sizeof reply);
    unsigned char end[] = {0x0a, 0x00, 0xfd, 0xff, 'E', 'R', 'R', 'N', 'O', '=', 'O', 'K'};
    e_sv_decode(sv, dev, end, sizeof end);
    // The ERRNO line ends the answer: an empty line follows and then a fresh prompt.
    EXPECT_EQ(out(id), "A=1\r\nERRNO=OK\r\n\r\n* ");
}

TEST_F(Access, TerminalLineThatCanNeverFitClosesTheConnection)
{
    int id = request(e_sv_http_expmod, {{"Connector", "Brg_1"}});
    out(id);
    std::string line(3000, 'x');
    // 3000 bytes with no newline are more than a packet can carry, so the line can never be sent.
    ASSERT_EQ(write(peer_of[id], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    // Reads as long as the connection has bytes waiting and is neither gone nor marked for
    // deletion.
    while (e_sv_client(sv, id) && !e_sv_client(sv, id)->deleting && e_sv_read_client(sv, id) == 1) {
        struct pollfd p = {e_sv_client(sv, id)->fd, POLLIN, 0};
        if (poll(&p, 1, 0) != 1)
            break;
    }
    EXPECT_FALSE(alive(id));
    // The overlong line must not have been sent in part.
    EXPECT_EQ(from_device(), "");
}

// ---- packet replay ----

TEST_F(Access, PacketPlayWithoutLogFile)
{
    // An absent name, an absolute path, a path with .. and a missing file all get the same 404
    // reply.
    for (const char *file : {"", "/etc/passwd", "../x.log", "missing.log"}) {
        std::vector<std::pair<std::string, std::string>> q;
        if (*file)
            q.push_back({"LogFile", file});
        std::string reply = out(request(e_sv_http_packetplay, q));
        EXPECT_EQ(status_line(reply), "HTTP/1.0 404 No Log File") << file;
        EXPECT_EQ(body(reply), "No Log File Specified\r\n") << file;
    }
}

TEST_F(Access, PacketPlaySendsTheRxLinesAtTheInterval)
{
    // The log holds two RX lines, a TX line that is skipped and an RX line without a colon, which
    // is not played.
    ASSERT_TRUE(root.write("/hd/bus.log", "RX 1: 0a 1b 2\nTX 2: 99\nRX 3: ff zz 00\nRX no colon\n"));
    e_sv_client(sv, dev)->request_sender = record_sender;
    int id = request(e_sv_http_packetplay, {{"Connector", "Brg_1"}, {"LogFile", "bus.log"}, {"Interval", "0.2"}});
    EXPECT_EQ(status_line(out(id)), "HTTP/1.0 200 OK");
    // The first line on the second tick, then one line every interval + 1 ticks.
    tick(2);
    // The parser takes hex digit pairs across spaces: 0a and 1b make two bytes, and the lone
    // trailing 2 is dropped.
    EXPECT_EQ(out(id), "TX (client " + std::to_string(dev) + "): : 0a 1b 2\r\n=> 0a1b\r\n");
    EXPECT_EQ(g_sent, (std::vector<std::string>{std::string("\x0a\x1b", 2)}));
    tick(6);
    EXPECT_EQ(out(id), ""); // the TX line is skipped
    tick(6);
    // Parsing stops at zz, so only ff is sent; the 00 after it is ignored.
    EXPECT_EQ(out(id), "TX (client " + std::to_string(dev) + "): : ff zz 00\r\n=> ff\r\n");
    tick(20);
    // After the last playable line the request ends on its own.
    EXPECT_FALSE(alive(id));
    // The budget never ran out on the way.
    EXPECT_EQ(g_sent.size(), 2u);
}

TEST_F(Access, PacketPlayRefusesABadInterval)
{
    ASSERT_TRUE(root.write("/hd/bus.log", "RX 1: 00\n"));
    // Not a number, negative, too large and non-numeric intervals are all refused.
    for (const char *iv : {"nan", "-1", "1e300", "x"}) {
        std::string reply = out(request(e_sv_http_packetplay, {{"LogFile", "bus.log"}, {"Interval", iv}}));
        EXPECT_EQ(body(reply), "Bad Interval\r\n") << iv;
    }
}

TEST(PacketPlayLine, Table)
{
    struct Case {
        const char *line;
        int n;
        const char *bytes;
        const char *text;
    } cases[] = {
        {"RX 12: 01 02 03", 3, "\x01\x02\x03", ": 01 02 03"},
        {"RX : abcdef9", 3, "\xab\xcd\xef", ": abcdef9"},
        {"RX x:  0 1 z 22", 1, "\x01", ":  0 1 z 22"},
        {"RX x:", 0, "", ":"},
        {"TX 1: 00", -1, nullptr, nullptr},
        {"RX no colon", -1, nullptr, nullptr},
        {"rx 1: 00", -1, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        unsigned char b[16];
        const char *text = nullptr;
        // The return is the byte count, or -1 for a line that is not RX with a colon; text points
        // at the colon onwards.
        ASSERT_EQ(e_sv_packetplay_line(c.line, b, sizeof b, &text), c.n) << c.line;
        if (c.n >= 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char *>(b), static_cast<size_t>(c.n)), std::string(c.bytes, static_cast<size_t>(c.n)));
            EXPECT_STREQ(text, c.text);
        }
    }
    // More digits than room: the bytes stop at the room.
    unsigned char small[2];
    // A null text pointer is allowed, and parsing stops once the buffer's two bytes are filled.
    EXPECT_EQ(e_sv_packetplay_line("RX : 010203040506", small, 2, nullptr), 2);
}

// ---- the AVT adapter ----

class AvtAccess : public HttpFixture {
protected:
    void SetUp() override
    {
        // The logbook buffer is attached before the server starts and detached only after TearDown
        // closes it, so it is there for the server's whole life.
        logbook.assign(E_LOGBOOK_SIZE, 0);
        e_sv_logbook_attach(logbook.data());
        HttpFixture::SetUp();
        avt = e_sv_add_source(sv, "/dev/avt0", "VBus_1");
        ASSERT_GE(avt, 0);
        ASSERT_EQ(sv_avt_setup(sv, avt), 1);
        // The simulated adapter sits on the same path the source was added with, under the test
        // root.
        adapter = std::make_unique<SimAvtAdapter>(root.path("/dev/avt0"));
    }
    void TearDown() override
    {
        // The adapter goes first, before the server it talks to is closed.
        adapter.reset();
        HttpFixture::TearDown();
        e_sv_logbook_attach(nullptr);
    }
    // Each round lets the adapter answer, then has the server read from the source while it has
    // input, stopping if the source client goes away.
    void exchange(int rounds = 4)
    {
        for (int i = 0; i < rounds; i++) {
            adapter->pump();
            e_Client *c = e_sv_client(sv, avt);
            struct pollfd p = {c ? c->fd : -1, POLLIN, 0};
            while (e_sv_client(sv, avt) && poll(&p, 1, 0) == 1)
                e_sv_read_client(sv, avt);
        }
    }
    std::vector<char> logbook;
    int avt = -1;
    std::unique_ptr<SimAvtAdapter> adapter;
};

TEST_F(AvtAccess, InfoAndReset)
{
    // The first exchange lets the server learn the firmware version and mode that avtinfo reports.
    exchange();
    std::string reply = out(request(e_sv_http_avtinfo, {{"Connector", "VBus_1"}}));
    EXPECT_EQ(body(reply), "Firmware version 4.3\nMode: Board idle\n");
    int resets = adapter->resets();
    reply = out(request(e_sv_http_avtreset, {{"Connector", "VBus_1"}}));
    EXPECT_EQ(body(reply), "Vehicle Bus Reset OK\r\n");
    // The reset command only reaches the adapter in the following exchange.
    exchange();
    EXPECT_EQ(adapter->resets(), resets + 1);
}

TEST_F(AvtAccess, ReflashRunsBothPassesAndRemovesTheFile)
{
    exchange();
    // One S-record of four bytes at 0x1000.
    ASSERT_TRUE(root.write("/hd/fw.s19", "S00600004844521B\nS1071000DEADBEEFB0\nS9030000FC\n"));
    // The adapter is running while the reflash request waits on it, and is stopped once the reply
    // is complete.
    adapter->start();
    std::string reply =
        out(request(e_sv_http_avtreflash, {{"Connector", "VBus_1"}, {"FlashFile", "fw.s19"}, {"Verbose", "0"}}));
    adapter->stop();
    std::string b = body(reply);
    EXPECT_NE(b.find("<h2>Vesk QXHLB Reflash</h2>\n"), std::string::npos) << b;
    EXPECT_NE(b.find("<pre>\nChecking flash file integrity...\n"), std::string::npos) << b;
    EXPECT_NE(b.find("\nNow doing reflash...\n"), std::string::npos) << b;
    EXPECT_NE(b.find("<br>QXHLB reflash succeeded<br>\r\n"), std::string::npos) << b;
    EXPECT_NE(b.find("<a href=\"/reset?Connector=VBus_1\">Reset QXHLB</a>\r\n"), std::string::npos);
    EXPECT_EQ(b.substr(b.size() - 23), "</font></body></html>\r\n");
    EXPECT_FALSE(root.exists("/hd/fw.s19"));
    std::vector<uint8_t> flash = adapter->flash();
    // The test area: 0x20000 above the record's address.
    EXPECT_EQ(flash[0x21000], 0xDE);
    EXPECT_EQ(flash[0x21003], 0xEF);
}

TEST_F(AvtAccess, ReflashOfAFileOutsideHdReadsAndRemovesNothing)
{
    ASSERT_TRUE(root.write("/tmp/fw.s19", "S9030000FC\n"));
    // A path outside hd, a relative path that leaves it, and a name with HTML characters are all
    // refused.
    for (const char *path : {"/tmp/fw.s19", "../tmp/fw.s19", "<none>.s19"}) {
        std::string b = body(out(request(e_sv_http_avtreflash, {{"Connector", "VBus_1"}, {"FlashFile", path}})));
        // The file name is echoed HTML-escaped, so the expected text is built with the same
        // escaping.
        char *esc = e_sv_http_html_escape(path);
        EXPECT_NE(b.find(std::string("QXHLB reflash failed: File `") + esc + "' not found<br>\r\n"), std::string::npos)
            << b;
        free(esc);
        // No <pre> section means the integrity check never started.
        EXPECT_EQ(b.find("<pre>"), std::string::npos);
    }
    EXPECT_TRUE(root.exists("/tmp/fw.s19"));
    // The file outside hd is kept and the adapter's flash was never erased.
    EXPECT_EQ(adapter->erases(), 0);
}

} // namespace
