// The serial client in-process: line settings, the plug-in loaded from the device tree,
// reader packets from the simulated reader device and the port as a pseudo-terminal.
#include "vbus/filter.h"
#include "vbus/sv_serial.h"
#include "vesk/e_rel.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/server.h"
#include "sim/devices.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Callers own the returned relation and release it with e_rel_free, as the settings test and
// configure() do.
e_Relation *query(const char *q) { return e_rel_decode_query_string(q, 0); }

// Each case names flag bits that must be set and bits that must be clear; bits in neither list are
// left unchecked. "baud=14400" expects B115200, the same speed as the empty query, and
// "charactersize=9" falls back to CS8.
TEST(SerialLine, SettingsTable)
{
    struct Case {
        const char *q;
        speed_t speed;
        tcflag_t csize;
        tcflag_t cflag_on, cflag_off, iflag_on, iflag_off;
    } cases[] = {
        {"baud=9600", B9600, CS8, CREAD | HUPCL | CLOCAL, PARENB | CSTOPB | CRTSCTS, IGNBRK, IGNPAR},
        {"baud=14400", B115200, CS8, CREAD, 0, IGNBRK, 0},
        {"", B115200, CS8, CREAD | HUPCL | CLOCAL, 0, IGNBRK, 0},
        {"baud=4800&charactersize=9", B4800, CS8, 0, 0, 0, 0},
        {"charactersize=7", B115200, CS7, 0, 0, 0, 0},
        {"charactersize=5", B115200, CS5, 0, 0, 0, 0},
        {"parity=None", B115200, CS8, 0, PARENB, IGNPAR, 0},
        {"parity=N", B115200, CS8, 0, PARENB, IGNPAR, 0},
        {"parity=Even", B115200, CS8, PARENB, PARODD, 0, IGNPAR},
        {"parity=Odd", B115200, CS8, PARENB | PARODD, 0, 0, IGNPAR},
        {"parity=x", B115200, CS8, 0, PARENB, 0, IGNPAR},
        {"stopbits=2", B115200, CS8, CSTOPB, 0, 0, 0},
        {"stopbits=1", B115200, CS8, 0, CSTOPB, 0, 0},
        {"flowcontrol=Hardware", B115200, CS8, CRTSCTS, 0, 0, IXON},
        {"flowcontrol=Xon", B115200, CS8, 0, CRTSCTS, IXON | IXOFF | IXANY, 0},
        {"modemcontrol=Modem", B115200, CS8, HUPCL, CLOCAL, 0, 0},
        {"modemcontrol=Local", B115200, CS8, HUPCL | CLOCAL, 0, 0, 0},
        {"modemcontrol=None", B115200, CS8, 0, HUPCL | CLOCAL, 0, 0},
    };
    // Besides the per-case bits, every case must come out in raw mode: no local or output
    // processing, and VMIN 1 with VTIME 0, so a read returns as soon as one byte is there.
    for (const Case &c : cases) {
        e_Relation *r = query(c.q);
        struct termios t;
        sv_serial_line_settings(r, &t);
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.q;
        EXPECT_EQ(cfgetispeed(&t), c.speed) << c.q;
        EXPECT_EQ(t.c_cflag & CSIZE, c.csize) << c.q;
        EXPECT_EQ(t.c_cflag & c.cflag_on, c.cflag_on) << c.q;
        EXPECT_EQ(t.c_cflag & c.cflag_off, 0u) << c.q;
        EXPECT_EQ(t.c_iflag & c.iflag_on, c.iflag_on) << c.q;
        EXPECT_EQ(t.c_iflag & c.iflag_off, 0u) << c.q;
        EXPECT_EQ(t.c_lflag, 0u) << c.q;
        EXPECT_EQ(t.c_oflag, 0u) << c.q;
        EXPECT_EQ(t.c_cc[VMIN], 1) << c.q;
        EXPECT_EQ(t.c_cc[VTIME], 0) << c.q;
        e_rel_free(r);
    }
}

// The server runs in-process over a device root. A pseudo-terminal master stands in for the serial
// port, reached through a /dev/ttyS0 link to its slave. The client under test reads reader packets
// from the simulated /dev/mpbserial0, and a second client acts as the sink whose filters name the
// plug-in to load.
class SerialClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Plug-in behaviour is driven by these variables, so they are cleared before each SetUp;
        // RefusalsAndFailedLoads also calls SetUp again in the middle of a test.
        unsetenv("SERTEST_CONSUME");
        unsetenv("SERTEST_RESULT");
        unsetenv("SERTEST_OUT");
        unsetenv("SERTEST_CONFIG");
        unsetenv("SERTEST_INIT");
        sv = vesk::testing::open_server(root);
        ASSERT_NE(sv, nullptr);
        sv->sample_clock = 1000;
        install("sertest", SERTEST_MODULE);
        // Non-blocking, so port_output's read loop stops when nothing is left instead of waiting.
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        fs::create_directories(root.path("/dev"));
        // The root outlives a TearDown/SetUp pair inside one test, and create_symlink fails if the
        // link already exists.
        fs::remove(root.path("/dev/ttyS0"));
        fs::create_symlink(ptsname(master), root.path("/dev/ttyS0"));
        e_Client *c = e_sv_new_client(sv, -1);
        c->name = strdup("MPBSer");
        c->settings = query("device=/dev/mpbserial0");
        id = c->client_id;
        ASSERT_EQ(sv_serial_setup(sv, id), 1);
        // A client with no descriptor serves only as the sink that filters() fills in.
        e_Client *s = e_sv_new_client(sv, -1);
        sink_id = s->client_id;
    }
    void TearDown() override
    {
        // The sink's filter table was built here with calloc and strdup, so it is freed here, and
        // the pointer is cleared before the server closes.
        e_Client *s = e_sv_client(sv, sink_id);
        if (s && s->sink) {
            for (int i = 0; i < s->sink->filter_count; i++)
                free(s->sink->filter[i].interface);
            free(s->sink->filter);
            free(s->sink);
            s->sink = nullptr;
        }
        vesk::testing::close_server(sv);
        if (master >= 0)
            close(master);
    }
    // Puts the module at /usr/local/custom/<name>/<name>.so under the root, overwriting any copy
    // so a repeated SetUp still succeeds.
    void install(const char *name, const char *module)
    {
        std::string dir = root.path(std::string("/usr/local/custom/") + name);
        fs::create_directories(dir);
        fs::copy_file(module, dir + "/" + name + ".so", fs::copy_options::overwrite_existing);
    }
    // One filter per name, each sourced from the serial client. Two filters with the same name
    // bind two channels; differing names are refused.
    void filters(std::vector<const char *> ifaces)
    {
        e_Client *s = e_sv_client(sv, sink_id);
        s->sink = static_cast<e_DataSink *>(calloc(1, sizeof(e_DataSink)));
        s->sink->filter = static_cast<e_Filter *>(calloc(ifaces.size(), sizeof(e_Filter)));
        s->sink->filter_count = static_cast<int>(ifaces.size());
        for (size_t i = 0; i < ifaces.size(); i++) {
            s->sink->filter[i].interface = strdup(ifaces[i]);
            s->sink->filter[i].source.connector = static_cast<uint16_t>(id);
        }
    }
    // Returns sv_serial_configure's result: 1 when configured, and -1 for the refused filter set.
    int configure(const char *q)
    {
        e_Relation *r = query(q);
        int result = sv_serial_configure(sv, id, r);
        e_rel_free(r);
        return result;
    }
    // One reader packet with these data bytes, read by the client.
    void feed(uint32_t stamp, const std::string &data)
    {
        // Packet layout: a 2-byte little-endian length of 6 plus the data, type 1 at byte 2, byte
        // 3 zero, the 4-byte stamp at bytes 4–7, then the data padded to an even size. For
        // "hello": length 11 in a 14-byte vector.
        std::vector<unsigned char> p(8 + data.size() + (data.size() & 1));
        size_t length = 6 + data.size();
        p[0] = static_cast<unsigned char>(length & 0xFF);
        p[1] = static_cast<unsigned char>(length >> 8);
        p[2] = 1;
        memcpy(&p[4], &stamp, 4);
        memcpy(p.data() + 8, data.data(), data.size());
        // The client must consume the injected packet in a single read.
        ASSERT_EQ(sim_reader_inject(root.path("/dev/mpbserial0"), p.data(), p.size()), 0);
        ASSERT_EQ(e_sv_read_client(sv, id), 1);
    }
    std::string port_output()
    {
        std::string all;
        char buf[512];
        ssize_t n;
        while ((n = read(master, buf, sizeof buf)) > 0)
            all.append(buf, static_cast<size_t>(n));
        return all;
    }
    size_t pending()
    {
        e_SerPlugin *p = sv_serial_plugin(sv, id);
        // Bytes the plug-in has not yet consumed: the ring's write counter minus its read counter,
        // or 0 with no plug-in.
        return p ? static_cast<size_t>(p->bytes->write - p->bytes->read) : 0;
    }
    void stats(int *calls, int *last_n, uint32_t *now)
    {
        // RTLD_NOLOAD only finds the copy the client already loaded, so the counters read are that
        // copy's. dlclose drops the extra reference this call added.
        void *h = dlopen((root.path("/usr/local/custom/sertest/sertest.so")).c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(h, nullptr);
        auto fn = reinterpret_cast<void (*)(int *, int *, uint32_t *, int *, int *, int *)>(dlsym(h, "sertest_stats"));
        int inits, finis, writes;
        fn(calls, last_n, now, &inits, &finis, &writes);
        dlclose(h);
    }
    vesk::testing::DeviceRoot root;
    e_Server *sv = nullptr;
    int master = -1;
    int id = -1, sink_id = -1;
};

TEST_F(SerialClient, LoadsThePluginAndFeedsIt)
{
    filters({"sertest", "sertest"});
    ASSERT_EQ(configure("baud=9600"), 1);
    e_SerPlugin *p = sv_serial_plugin(sv, id);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p->lib, nullptr);
    EXPECT_TRUE(p->started);
    EXPECT_EQ(e_sv_client(sv, id)->bound_channels, 2);
    EXPECT_EQ(e_sv_client(sv, sink_id)->sink->queue_seconds, 4.0f);
    // The port got the line settings.
    struct termios t;
    // The settings were applied through the link, so the slave side is opened to read them back.
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    close(slave);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(t.c_lflag & ICANON, 0u);

    feed(500, "hello");
    EXPECT_EQ(port_output(), "hello");
    EXPECT_EQ(pending(), 0u);
    // The client's time stamp and the plug-in's "now" both follow the packet stamp.
    EXPECT_EQ(e_sv_client(sv, id)->time_stamp, 500);
    int calls, n;
    uint32_t now;
    stats(&calls, &n, &now);
    EXPECT_EQ(now, 500u);

    // A second configuration without new filters leaves the plug-in running.
    ASSERT_EQ(configure("baud=9600"), 1);
    // The same library pointer shows the plug-in was not reloaded.
    EXPECT_EQ(sv_serial_plugin(sv, id)->lib, p->lib);
}

TEST_F(SerialClient, ConsumedBytesLeaveTheRest)
{
    // With these settings, 25 bytes put the first ten on the port and leave fifteen pending.
    setenv("SERTEST_CONSUME", "10,0", 1);
    setenv("SERTEST_OUT", "TTY", 1);
    filters({"sertest"});
    ASSERT_EQ(configure(""), 1);
    feed(100, "0123456789ABCDEFGHIJKLMNO");
    EXPECT_EQ(port_output(), "0123456789");
    EXPECT_EQ(pending(), 15u);
    // The next packet's bytes join the pending ones; the plug-in sees all of them.
    feed(200, "xy");
    int calls, n;
    uint32_t now;
    stats(&calls, &n, &now);
    EXPECT_EQ(n, 17);
    EXPECT_EQ(now, 200u);
}

TEST_F(SerialClient, CalledAgainWhileItConsumes)
{
    // All ten bytes reach the port and none stay pending, so the plug-in is called again while it
    // keeps consuming.
    setenv("SERTEST_CONSUME", "4", 1);
    setenv("SERTEST_OUT", "TTY", 1);
    filters({"sertest"});
    ASSERT_EQ(configure(""), 1);
    feed(100, "0123456789");
    EXPECT_EQ(port_output(), "0123456789");
    EXPECT_EQ(pending(), 0u);
}

TEST_F(SerialClient, TimePacketsAndHeartbeat)
{
    setenv("SERTEST_CONSUME", "0", 1);
    filters({"sertest"});
    ASSERT_EQ(configure(""), 1);
    feed(100, "abc");
    EXPECT_EQ(pending(), 3u);
    // Heartbeat off: a time packet within a second keeps the bytes, a later one drops them.
    feed(900, "");
    EXPECT_EQ(pending(), 3u);
    feed(1101, "");
    EXPECT_EQ(pending(), 0u);
    int calls, n;
    uint32_t now;
    stats(&calls, &n, &now);
    EXPECT_EQ(calls, 1);
}

TEST_F(SerialClient, HeartbeatCallsWithoutBytes)
{
    // SERTEST_CONFIG carries the plug-in's own defaults; with heartbeat on, an empty packet still
    // calls it, with n 0.
    setenv("SERTEST_CONFIG", "heartbeat=1&baud=4800", 1);
    filters({"sertest"});
    ASSERT_EQ(configure("baud=19200"), 1);
    feed(300, "");
    int calls, n;
    uint32_t now;
    stats(&calls, &n, &now);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(n, 0);
    // The client's own baud wins over the plug-in's default.
    EXPECT_EQ(cfgetospeed(&sv_serial_plugin(sv, id)->line), B19200);
}

TEST_F(SerialClient, RefusalsAndFailedLoads)
{
    filters({"sertest", "other"});
    // Two different plug-in names for one client are refused outright.
    EXPECT_EQ(configure(""), -1);

    // Names that could leave the plug-in directory are never tried; a link is not followed.
    for (const char *bad : {"../sertest", "a/b", "", "x.so", "sertest_linked"}) {
        // Rebuilds the fixture for each bad name; the root and the installed sertest copy persist.
        TearDown();
        SetUp();
        if (strcmp(bad, "sertest_linked") == 0) {
            fs::create_directories(root.path("/usr/local/custom/sertest_linked"));
            fs::remove(root.path("/usr/local/custom/sertest_linked/sertest_linked.so"));
            fs::create_symlink(root.path("/usr/local/custom/sertest/sertest.so"),
                               root.path("/usr/local/custom/sertest_linked/sertest_linked.so"));
        }
        filters({bad});
        int r = configure("");
        e_SerPlugin *p = sv_serial_plugin(sv, id);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->lib, nullptr) << bad;
        // Apart from the empty name, configuration still succeeds without a library, and feeding a
        // packet must not fail.
        if (*bad) {
            EXPECT_EQ(r, 1) << bad; // the port still opened
            feed(100, "abc");       // no reader: nothing happens
        }
    }
}

TEST_F(SerialClient, FailedInitLeavesItUnstarted)
{
    // A failed init keeps the library unstarted: packets produce no port output and requests are
    // refused with 0.
    setenv("SERTEST_INIT", "0", 1);
    filters({"sertest"});
    ASSERT_EQ(configure(""), 1);
    EXPECT_FALSE(sv_serial_plugin(sv, id)->started);
    feed(100, "abc");
    EXPECT_EQ(port_output(), "");
    EXPECT_EQ(sv_serial_send_request(sv, id, "q", 1), 0);
}

TEST_F(SerialClient, RequestsGoToThePort)
{
    filters({"sertest"});
    ASSERT_EQ(configure(""), 1);
    // A request is written straight to the port and returns 1.
    EXPECT_EQ(sv_serial_send_request(sv, id, "PING", 4), 1);
    EXPECT_EQ(port_output(), "PING");
}

TEST_F(SerialClient, OverflowDropsThePendingBytes)
{
    setenv("SERTEST_CONSUME", "0", 1);
    filters({"sertest"});
    ASSERT_EQ(configure(""), 1);
    // ring − 10 bytes fit; 20 more would overflow, so the pending bytes are dropped and only the
    // new 20 remain.
    size_t ring = sv_serial_plugin(sv, id)->bytes->size;
    feed(100, std::string(ring - 10, 'a'));
    EXPECT_EQ(pending(), ring - 10);
    feed(101, std::string(20, 'b'));
    EXPECT_EQ(pending(), 20u);
}

#ifdef GPSPORT_MODULE
TEST_F(SerialClient, GpsportFromTheTree)
{
    install("gpsport", GPSPORT_MODULE);
    filters({"gpsport"});
    ASSERT_EQ(configure(""), 1);
    // With no baud in the client's settings, the gpsport plug-in's default of B4800 applies.
    EXPECT_EQ(cfgetospeed(&sv_serial_plugin(sv, id)->line), B4800);
    std::string rmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
    // One sentence split across two packets. The client's stamp stays 700 rather than 710, and the
    // trailing "$GPGGA,1", 8 bytes without a line end, stays pending.
    feed(700, "xx" + rmc.substr(0, 20));
    feed(710, rmc.substr(20) + "$GPGGA,1");
    EXPECT_EQ(e_sv_client(sv, id)->time_stamp, 700);
    EXPECT_EQ(pending(), 8u);
}
#endif

} // namespace
