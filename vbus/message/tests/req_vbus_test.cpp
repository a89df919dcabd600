// The bus data stream requests end to end, in one process: a scripted source on a simulated
// board reader feeds packets, HTTP connections ask for streams through the real request
// reader and named request table, and the main loop carries it all.
#include "vbus/req_vbus.h"
#include "vbus/sv_http.h"

#include "filter_test_util.h"

#include "sim/devices.h"
#include "vesk/root.h"

#include <poll.h>
#include <algorithm>
#include <stdint.h>

using namespace filtertest;

namespace {

// The source's script: [length][time stamp, 4 bytes little-endian][packet] per packet.
int frame_reader(e_Server *sv, int id, char *, int count)
{
    // No new bytes this time: nothing to parse, and the same result as after a frame cut short.
    if (count <= 0)
        return 1;
    // Each pass takes one whole frame from the front of the input buffer, so one read can carry
    // several packets; a partial frame stays in the buffer for the next read.
    for (;;) {
        e_Client *c = e_sv_client(sv, id);
        if (!c || c->input_length < 5)
            return 1;
        auto *in = reinterpret_cast<unsigned char *>(c->input);
        // The length is a single byte, so a packet is at most 255 bytes.
        int len = in[0];
        if (c->input_length < 5 + len)
            return 1;
        // Little-endian stamp: bytes C2 01 00 00 give 0x1C2 = 450. The top byte is widened to
        // uint32_t before its shift so it never shifts into the sign bit of an int.
        c->time_stamp = static_cast<int>(in[1] | in[2] << 8 | in[3] << 16 | static_cast<uint32_t>(in[4]) << 24);
        // The packet is decoded from a copy, because the input buffer is shifted right after
        // decoding.
        std::vector<unsigned char> packet(in + 5, in + 5 + len);
        e_sv_decode(sv, id, packet.data(), len);
        // The client is looked up again after decoding, and parsing stops if the id no longer
        // names one.
        c = e_sv_client(sv, id);
        if (!c)
            return 1;
        // Drops the frame just decoded (5 header bytes plus the packet) by moving any later bytes
        // to the front.
        memmove(c->input, c->input + 5 + len, static_cast<size_t>(c->input_length - 5 - len));
        c->input_length -= 5 + len;
    }
}

// One source on a simulated board reader, fed through frame_reader, with a two-channel table in
// /ram/chan.txt.
class Streams : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        src = e_sv_add_source(sv, "/dev/vesk/vbus0", "VBus_1");
        ASSERT_GE(src, 0);
        e_Client *c = client(src);
        // frame_reader parses the script's framing instead of the device's own format; a read
        // limit of the whole buffer lets several frames arrive in one read.
        c->reader = frame_reader;
        c->read_limit = c->input_capacity;
        // Stamps count 1000 to a second: rpm's expiry of 0.25 is 250 ticks, and Rate=10 gives
        // scans 100 ticks apart.
        c->sample_clock = 1000;
        c->bound_channels = 1;
        // Any configuration that comes with settings is accepted; a null one is refused.
        c->configure = [](e_Server *, int, e_Relation *settings) { return settings ? 1 : 0; };
        host = e_path("/dev/vesk/vbus0");
        // speed is 16 bits from bit 8 of packets starting 0x41, so 00 64 reads as 100; rpm is 8
        // bits of packets starting 0x42, with -1 as its invalid value.
        ASSERT_TRUE(root.write("/ram/chan.txt", "description\tconnector\tmask\tvalue\tbitpos\tbitlength\tdataformat\t"
                                                "outputformat\texpires\tinvalid\tunits\n"
                                                "speed\tVBus_1\tFF\t41\t8\t16\tUMSB\tF\t\t-1\tkph\n"
                                                "rpm\tVBus_1\tFF\t42\t8\t8\tUMSB\tF\t0.25\t-1\trpm\n"));
    }
    // Frames one packet as frame_reader expects, e.g. stamp 450 with {41 01 2C} gives 03 C2 01 00
    // 00 41 01 2C, injects it at the simulated device and runs the loop until it settles.
    void send(uint32_t stamp, std::vector<unsigned char> packet)
    {
        std::vector<unsigned char> f = {static_cast<unsigned char>(packet.size()), static_cast<unsigned char>(stamp),
                                        static_cast<unsigned char>(stamp >> 8), static_cast<unsigned char>(stamp >> 16),
                                        static_cast<unsigned char>(stamp >> 24)};
        f.insert(f.end(), packet.begin(), packet.end());
        ASSERT_EQ(sim_reader_inject(host, f.data(), f.size()), 0);
        pump();
    }
    // Main loop passes while any descriptor of the server has something to do.
    void pump(int passes = 200)
    {
        // Polls the descriptors the server watches for at most 20 ms a pass; a pass with nothing
        // ready ends pumping, so the loop only runs while work is pending.
        for (int i = 0; i < passes; i++) {
            std::vector<pollfd> p;
            // fd_limit bounds the scan, and FD_SETSIZE keeps FD_ISSET inside the fd_set.
            for (int fd = 0; fd < sv->fd_limit && fd < FD_SETSIZE; fd++) {
                short ev = 0;
                if (FD_ISSET(fd, &sv->read_set))
                    ev |= POLLIN;
                if (FD_ISSET(fd, &sv->write_set))
                    ev |= POLLOUT;
                if (ev)
                    p.push_back({fd, ev, 0});
            }
            // With no descriptor watched, poll just waits 20 ms and returns 0, which also ends
            // pumping.
            if (poll(p.data(), p.size(), 20) <= 0)
                return;
            e_sv_main_loop(sv);
        }
    }
    // An HTTP connection of port 2345 that has sent the request line; its peer end.
    int connect(const std::string &path)
    {
        // pair_client gives a connected client and its peer end; the client goes through the HTTP
        // accept path, the request line is written from the peer, and the loop runs so the server
        // reads and dispatches it.
        int peer = -1;
        int id = pair_client(nullptr, &peer);
        e_sv_http_accept(sv, id);
        std::string req = "GET /" + path + " HTTP/1.0\r\n\r\n";
        EXPECT_EQ(write(peer, req.data(), req.size()), static_cast<ssize_t>(req.size()));
        pump();
        return peer;
    }
    // The whole reply of a request the server ends itself: reads after each short pump until the
    // peer sees end of file, giving up after 100 rounds with whatever arrived.
    std::string request(const std::string &path)
    {
        int peer = connect(path);
        std::string out;
        char buf[4096];
        for (int i = 0; i < 100; i++) {
            pump(5);
            ssize_t n;
            while ((n = read(peer, buf, sizeof buf)) > 0)
                out.append(buf, static_cast<size_t>(n));
            if (n == 0)
                break; // closed by the server
        }
        return out;
    }
    int src = -1;
    std::string host;
};

std::string body_of(const std::string &reply)
{
    size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

// One binary scan record: the two float values in table order, then three status words; stale
// reads 2 in the scans where rpm, the second channel, went stale.
struct Scan {
    float speed, rpm;
    unsigned stale, invalid, notready;
};

TEST_F(Streams, BinaryAndTextStreamsCarryTheSameScans)
{
    // Both streams open before any packet arrives, so they see the same scans.
    int bin = connect("vbusqemserver?ChannelFile=chan.txt&Rate=10");
    int txt = connect("vbusdata?ChannelFile=chan.txt&Rate=10");
    std::string bin_out = read_peer(bin), txt_out = read_peer(txt);

    send(0, {0x41, 0x00, 0x64});    // speed 100
    send(50, {0x42, 0x07});         // rpm 7, stale after 250 ticks
    send(150, {0x41, 0x00, 0xC8});  // speed 200
    send(450, {0x41, 0x01, 0x2C});  // speed 300; scans 0 to 300 complete
    send(650, {0x43});              // no channel's packet: the source is past 600
    bin_out += read_peer(bin);
    txt_out += read_peer(txt);

    const Scan want[] = {
        {100, 7, 0, 0, 0}, {200, 7, 0, 0, 0}, {200, 7, 0, 0, 0}, {200, 7, 0, 0, 0},
        {300, -1, 2, 0, 0}, {300, -1, 2, 0, 0}, // rpm went stale: invalid value and stale bit
    };
    // 17 is the length of the status line with its CRLF.
    ASSERT_EQ(bin_out.compare(0, 17, "HTTP/1.0 200 OK\r\n"), 0) << bin_out;
    std::string stream = body_of(bin_out);
    std::vector<Scan> got;
    // Each record is a 2-byte little-endian size, then the scan: 8 bytes of floats plus 12 of
    // status words, 20 in all; a record cut short fails the test instead of reading past the
    // stream.
    for (size_t at = 0; at + 2 <= stream.size();) {
        size_t size = static_cast<unsigned char>(stream[at]) | static_cast<unsigned char>(stream[at + 1]) << 8;
        ASSERT_EQ(size, 8u + 12u);
        ASSERT_LE(at + 2 + size, stream.size());
        const char *s = stream.data() + at + 2;
        Scan x;
        memcpy(&x.speed, s, 4);
        memcpy(&x.rpm, s + 4, 4);
        memcpy(&x.stale, s + 8, 4);
        memcpy(&x.invalid, s + 12, 4);
        memcpy(&x.notready, s + 16, 4);
        got.push_back(x);
        at += 2 + size;
    }
    // Scans 0 to 500 in steps of 100: the stamp 650 completes 400 and 500.
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(got[i].speed, want[i].speed);
        EXPECT_FLOAT_EQ(got[i].rpm, want[i].rpm);
        EXPECT_EQ(got[i].stale, want[i].stale);
        EXPECT_EQ(got[i].invalid, want[i].invalid);
        EXPECT_EQ(got[i].notready, want[i].notready);
    }

    ASSERT_EQ(txt_out.compare(0, 17, "HTTP/1.0 200 OK\r\n"), 0) << txt_out;
    std::string text = body_of(txt_out);
    for (const char *line : {"DM_NumLogChans=2\r\n", "DM_NumDataModes=1\r\n", "DM_LogicalChan=2\r\n",
                             "DM_AxisUnits.Dim2=kph\r\n", "DM_ChanName=rpm\r\n", "DM_SampleRate=10\r\n",
                             "DM_UserMin=0\r\n", "DM_UserMax=65535\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // 11 skips "DM_Start=\r\n" itself; rows are tab-separated in table order, with rpm's invalid
    // -1 printed as is.
    size_t start = text.find("DM_Start=\r\n");
    ASSERT_NE(start, std::string::npos);
    EXPECT_EQ(text.substr(start + 11), "100\t7\r\n200\t7\r\n200\t7\r\n200\t7\r\n300\t-1\r\n300\t-1\r\n");
}

// A header-only request ends after the header with no DM_Start; a data request whose channel file
// gives no filters still answers 200 but closes without a stream.
TEST_F(Streams, HeaderOnlyAndATextStreamWithoutFiltersClose)
{
    std::string head = request("vbusheader?connector=VBus_1&description=one&units=V&samplerate=5");
    EXPECT_NE(head.find("DM_NumLogChans=1\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("DM_ChanName=one\r\n"), std::string::npos);
    EXPECT_NE(head.find("DM_SampleRate=5\r\n"), std::string::npos);
    EXPECT_EQ(head.find("DM_Start"), std::string::npos);
    std::string none = request("vbusdata?ChannelFile=../etc/passwd");
    EXPECT_EQ(none.compare(0, 17, "HTTP/1.0 200 OK\r\n"), 0);
    EXPECT_EQ(none.find("DM_Start"), std::string::npos);
}

TEST_F(Streams, FileLogsOpenInsideTheirDirectoryAndStopLogClosesThem)
{
    struct Case {
        const char *path;
        const char *reply;
    } cases[] = {
        {"vbusdatalog?connector=VBus_1&LogFile=log1.txt&Next=%2Fback", "Now logging Network Traffic to Vesk file log1.txt"},
        {"textavtlog?connector=VBus_1&LogFile=/hd/log2.txt", "Now logging Network Traffic to Vesk file /hd/log2.txt"},
        {"vbusdatalog?connector=VBus_1&LogFile=../Vesk/x.txt", "404 Error"},
        {"vbusdatalog?connector=VBus_1&LogFile=/tmp/x.txt", "404 Error"},
        {"vbusdatalog?connector=VBus_1", "Access to file \"\" denied: \r\n"},
        // A link placed inside the directory is not followed, wherever it lies on the way.
        {"vbusdatalog?connector=VBus_1&LogFile=out/x.txt", "404 Error"},
    };
    // /hd/out links to /Vesk, so out/x.txt would land in /Vesk if the link were followed; the
    // check on /Vesk/x.txt below shows it was not.
    ASSERT_EQ(symlink(root.path("/Vesk").c_str(), root.path("/hd/out").c_str()), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        std::string r = request(c.path);
        EXPECT_NE(r.find(c.reply), std::string::npos) << r;
    }
    EXPECT_TRUE(root.exists("/hd/log1.txt"));
    EXPECT_TRUE(root.exists("/hd/log2.txt"));
    EXPECT_FALSE(root.exists("/Vesk/x.txt"));
    // Next=%22%3E decodes to a quote and >, which the page's Return field must carry escaped.
    std::string page = request("vbusdatalog?connector=VBus_1&LogFile=log3.txt&Next=%22%3E");
    EXPECT_NE(page.find("name=\"Return\" value=\"&quot;&gt;\""), std::string::npos) << page;

    // Names as each logging client keeps them, sorted, leaving out clients being deleted; a
    // relative name stays relative although its file is created under /hd.
    auto log_clients = [&] {
        std::vector<std::string> names;
        for (int i = 0; i < sv->nclients; i++)
            if (sv->clients[i] && sv->clients[i]->logname && !sv->clients[i]->deleting)
                names.push_back(sv->clients[i]->logname);
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(log_clients(), (std::vector<std::string>{"/hd/log2.txt", "log1.txt", "log3.txt"}));
    // stoplog with no File answers OK but closes nothing; one name closes just that log, and ALL
    // closes the rest.
    EXPECT_NE(request("stoplog").find("OK\r\n"), std::string::npos);
    EXPECT_EQ(log_clients().size(), 3u);
    request("stoplog?File=/hd/log2.txt");
    EXPECT_EQ(log_clients(), (std::vector<std::string>{"log1.txt", "log3.txt"}));
    request("stoplog?File=ALL");
    EXPECT_TRUE(log_clients().empty());
}

TEST_F(Streams, PacketLogShowsEachPacketOnceAndTheValuesItCarries)
{
    // An unknown connector is refused before anything is logged.
    EXPECT_NE(request("packetlog?Connector=Nobody").find("404 Error"), std::string::npos);
    // The stamp held when the log opens is its zero: the packet at 1500 shows as RX 0.500000, 500
    // ticks at 1000 a second.
    client(src)->time_stamp = 1000;
    int peer = connect("packetlog?connector=VBus_1&mask=FF&value=41&bitpos=8&bitlength=16&dataformat=UMSB"
                       "&description=speed&units=kph&active=1&Active=1");
    std::string out = read_peer(peer);
    send(1500, {0x41, 0x00, 0x64});
    send(1600, {0x42, 0x01});
    out += read_peer(peer);
    std::string body = body_of(out);
    // The 0x42 packet matches no filter given here and adds nothing; the 0x41 one shows its bytes
    // once, then speed decoded from 00 64 as 100.
    EXPECT_EQ(body, "RX 0.500000: 41 00 64\r\n* speed => 100 kph\n") << out;
}

// printf returns how many characters it printed: "%s%n%x" comes back as 6, printed as plain text,
// and every string argument is echoed URL-encoded.
TEST_F(Streams, RawCall)
{
    struct Case {
        const char *query;
        const char *status;
        const char *body;
    } cases[] = {
        {"return=int32&name=int_test_fn_int_arg&type0=int32&arg0=7", "200 OK", "return=49\r\n"},
        {"return=void&name=void_test_fn", "200 OK", "return=void\r\n"},
        {"return=void&name=void_test_fn&type0=int32", "200 OK", "return=void\r\n"}, // no arg0: list ends
        {"return=int32&name=printf&type0=string&arg0=a+b", "200 OK", "return=3\r\narg0=a%20b\r\n"},
        {"return=int32&name=printf&type0=string&arg0=v%3D%25d&type1=int32&arg1=5", "200 OK", "return=3\r\narg0=v%3d%25d\r\n"},
        {"return=int32&name=printf&type0=string&arg0=%25s%25n%25x", "200 OK", "return=6\r\narg0=%25s%25n%25x\r\n"},
        {"return=int32&name=printf&type0=string&arg0=%25.2f&type1=float&arg1=1.5", "200 OK", "return=4\r\n"},
        {"return=double&name=void_test_fn_double_arg&type0=double&arg0=2.5", "200 OK", "return=0.000000\r\n"},
        {"return=void&name=e_sv_logf&type0=e_Server&arg0=&type1=string&arg1=hi+%25d&type2=int32&arg2=4", "200 OK", "return=void\r\n"},
        {"return=void&name=void_test_fn&arg0=1", "404 ERROR", "Arg with no type"},
        {"name=void_test_fn", "404 ERROR", "No return type"},
        {"return=quad&name=void_test_fn", "404 ERROR", "Unknown return type"},
        {"return=void", "404 ERROR", "No name given"},
        {"return=void&name=system", "404 ERROR", "Unknown function"},
        {"return=void&name=void_test_fn_int_arg&type0=void&arg0=1", "404 ERROR", "Argument type is void"},
        {"return=void&name=void_test_fn_int_arg&type0=char&arg0=1", "404 ERROR", "Unknown type"},
        {"return=void&name=e_sv_log&type0=pointer&arg0=4096", "404 ERROR", "Pointer arguments are not accepted"},
        {"return=void&name=void_test_fn_int_arg&type0=string&arg0=1", "404 ERROR", "Arguments do not fit the function"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        std::string r = request(std::string("rawcall?") + c.query);
        // The status sits after "HTTP/1.0 ", 9 bytes in; the body only has to start with the
        // expected text.
        EXPECT_EQ(r.compare(9, strlen(c.status), c.status), 0) << r;
        std::string body = body_of(r);
        EXPECT_EQ(body.compare(0, strlen(c.body), c.body), 0) << body;
    }
}

} // namespace
