// The DIO board's GPS port end to end on the simulated DIO board: receiver bytes and PPS
// edges on port 512, the decoder's lines and their stamps, the PPS lock, the run's start
// time, time ticks and a receiver that never ends its line.
#include "applcatn/devtypes.h"
#include "applcatn/sv_diogps.h"
#include "cmdboard_fixture.h"
#include "sim/digboards.h"
#include "vbus/filter.h"
#include "vesk/e_rel.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

struct Msg {
    int kind;
    uint32_t stamp;
    std::string data;
};
std::vector<Msg> g_msgs;
std::vector<std::string> g_nmea;

uint32_t u16(const unsigned char *p) { return p[0] | (p[1] << 8); }
uint32_t u32(const unsigned char *p) { return u16(p) | (u16(p + 2) << 16); }

int gps_capture(e_Server *, int, e_SourceRef *, int, e_Filter *, unsigned char *p, int length)
{
    if (length >= 10)
        g_msgs.push_back({static_cast<int>(u16(p + 8)), u32(p + 4), std::string(reinterpret_cast<char *>(p + 10),
                                                                                 static_cast<size_t>(length - 10))});
    return 1;
}

int nmea_capture(e_Server *, int, e_SourceRef *, int, e_Filter *, unsigned char *p, int length)
{
    g_nmea.emplace_back(reinterpret_cast<char *>(p), static_cast<size_t>(length));
    return 1;
}

std::string with_sum(const std::string &body)
{
    unsigned s = 0;
    for (char ch : body)
        s ^= static_cast<unsigned char>(ch);
    char tail[8];
    snprintf(tail, sizeof tail, "*%02X\r\n", s);
    return "$" + body + tail;
}

const std::string kRmc = with_sum("GPRMC,123519,A,4807.038,N,01131.000,W,022.4,084.4,230394,003.1,W");

class GpsPort : public CmdBoardTest {
protected:
    GpsPort() : CmdBoardTest("vbus/message/sv_diogps") {}
    void SetUp() override
    {
        CmdBoardTest::SetUp();
        g_msgs.clear();
        g_nmea.clear();
        sv_gps_clear_start_time();
        sv->sample_clock = 10000;
        dio = &rack->add(4, 22, "DIO_4", sv_dio_setup);
        dio->model.firmware = std::make_unique<SimDioFirmware>(dio->model, 22, "DIO", "");
        e_Client *g = e_sv_new_client(sv, -1);
        g->name = strdup("GPS_4");
        g->connector = strdup("GPS_4");
        g->settings = e_rel_decode_query_string("parent=DIO_4", 12);
        gps = g->client_id;
        ASSERT_EQ(sv_gps_setup(sv, gps), 1);
        sink = e_sv_new_client(sv, -1)->client_id;
        // Readers of the GPS messages (any kind) and of the raw sentences.
        e_Filter *f = e_sv_append_filter(sv, sink, nullptr, "connector", "GPS_4", "interface", "GPS", "mask",
                                         "0x0000FFFF", "value", "0x00000010", "description", "gps", nullptr);
        ASSERT_NE(f, nullptr);
        f->decoder = gps_capture;
        f = e_sv_append_filter(sv, sink, nullptr, "connector", "GPS_4", "interface", "NMEA", "description", "nmea",
                               nullptr);
        ASSERT_NE(f, nullptr);
        f->decoder = nmea_capture;
        ASSERT_EQ(sv_gps_configure(sv, gps, nullptr), 1);
        e_sv_rebuild_filter_chains(sv);
        rack->settle();
    }
    void release() override
    {
        for (int id : {gps, sink})
            if (sv && e_sv_client(sv, id))
                e_sv_delete_client(sv, id);
    }
    SimDioFirmware &fw() { return *static_cast<SimDioFirmware *>(dio->model.firmware.get()); }
    sv_gps_state *st() { return sv_gps_state_of(sv, gps); }
    std::vector<int> kinds() const
    {
        std::vector<int> k;
        for (const Msg &m : g_msgs)
            k.push_back(m.kind);
        return k;
    }
    const Msg *last(int kind) const
    {
        for (auto m = g_msgs.rbegin(); m != g_msgs.rend(); ++m)
            if (m->kind == kind)
                return &*m;
        return nullptr;
    }

    vesk::testing::BoardRack::Board *dio = nullptr;
    int gps = -1, sink = -1;
};

TEST_F(GpsPort, TheBoardIsToldToRunTheReceiver)
{
    EXPECT_EQ(matching(dio->model.transcript, "GPS"),
              (Lines{"SET LUN=GPS RUN=OFF", "SET LUN=GPS TIMESTAMP_COUNTER=0", "SET LUN=GPS BAUD_RATE=4800",
                     "SET LUN=GPS RX_PORT=512", "SET LUN=GPS LATENCY_PERIOD=20", "SET LUN=GPS TERMINATOR=10",
                     "SET LUN=GPS RUN=ON"}));
    EXPECT_TRUE(fw().gps.running);
    EXPECT_EQ(fw().gps.port, 512);
    EXPECT_EQ(e_sv_client(sv, gps)->bound_channels, 1);
}

TEST_F(GpsPort, LocksOnPpsAndFixesTheRunStartTime)
{
    fw().gps_pps(10000, 10000);
    rack->step(20000); // edges at 10000 and 20000
    EXPECT_EQ(st()->pps[0], 20000u);
    EXPECT_EQ(st()->pps[1], 10000u);
    fw().gps_receive(kRmc);
    rack->step(500); // the line arrives 500 ticks after the newer edge
    EXPECT_TRUE(st()->locked);
    EXPECT_EQ(st()->second_start, 20000u);
    EXPECT_EQ(kinds(), (std::vector<int>{4, 1, 2, 3}));
    EXPECT_EQ(last(4)->stamp, 20000u);
    EXPECT_EQ(last(4)->data.substr(0, 3), std::string("\x0C\x23\x13", 3));
    // The position: 48 deg 7.038 N, 11 deg 31.000 W in milliseconds of arc.
    EXPECT_EQ(static_cast<int32_t>(u32(reinterpret_cast<const unsigned char *>(last(1)->data.data()))), 173222280);
    EXPECT_EQ(static_cast<int32_t>(u32(reinterpret_cast<const unsigned char *>(last(1)->data.data() + 4))), -41460000);
    // The line goes to the sentence readers first; the queued PPS edges follow ahead of
    // the first message that is not earlier than they are.
    ASSERT_EQ(g_nmea.size(), 3u);
    EXPECT_EQ(g_nmea[0], kRmc);
    for (int i : {1, 2}) {
        const auto *p = reinterpret_cast<const unsigned char *>(g_nmea[static_cast<size_t>(i)].data());
        EXPECT_EQ(u16(p + 2), 512u);
        EXPECT_EQ(u16(p + 8), 2u);
        EXPECT_EQ(u32(p + 4), i * 10000u);
    }
    // Sample zero lies 1 s (clocks before zero) after the counter's zero, 2 s before the
    // second that the edge at 20000 began.
    EXPECT_STREQ(sv_gps_start_time(), "1994-03-23T12:35:18.0000 UTC");
    EXPECT_EQ(st()->good, 1u);
    // Restarting clears the lock, the counts and the start time.
    EXPECT_EQ(sv_gps_restart(sv, gps), 1);
    EXPECT_FALSE(st()->locked);
    EXPECT_EQ(st()->good, 0u);
    EXPECT_STREQ(sv_gps_start_time(), "");
}

TEST_F(GpsPort, TooLateALineStaysUnlocked)
{
    fw().gps_pps(10000, 10000);
    rack->step(20000);
    fw().gps_pps(0, 0);
    rack->step(10001); // more than one second after the last edge
    fw().gps_receive(kRmc);
    rack->step(1);
    EXPECT_FALSE(st()->locked);
    EXPECT_EQ(last(4)->stamp, 30002u);
    EXPECT_STREQ(sv_gps_start_time(), "");
}

TEST_F(GpsPort, SplitLinesNoiseAndBadChecksums)
{
    std::string gga = with_sum("GNGGA,123520,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    std::string bad = kRmc;
    bad[bad.size() - 3] = bad[bad.size() - 3] == '0' ? '1' : '0';
    fw().gps_receive("noise\r\n" + gga.substr(0, 20));
    rack->step(100);
    fw().gps_receive(gga.substr(20));
    rack->step(100);
    fw().gps_receive(bad + "$GPGSV,1,1,00*79\r\n");
    rack->step(100);
    // The first line is a partial sentence: counted, not logged. The GGA line is stamped
    // with its first byte's time; the bad checksum is logged and counted.
    EXPECT_EQ(st()->bad, 2u);
    EXPECT_EQ(st()->good, 2u);
    EXPECT_FALSE(logged("malformed (-3) GPS message (noise"));
    EXPECT_TRUE(logged("GPS broken checksum"));
    EXPECT_TRUE(logged("GPS_4: malformed (-5) GPS message ($GPRMC"));
    EXPECT_EQ(kinds(), (std::vector<int>{4, 1, 6, 5}));
    EXPECT_EQ(last(4)->stamp, 100u);
    EXPECT_EQ(static_cast<int32_t>(u32(reinterpret_cast<const unsigned char *>(last(6)->data.data()))), 545400);
    ASSERT_EQ(g_nmea.size(), 4u);
    EXPECT_EQ(g_nmea[1], gga);
}

TEST_F(GpsPort, TimeTicksAndAnEndlessLine)
{
    // Nothing pending and nothing sent for two seconds: a tick sends a time-only message
    // stamped two seconds back.
    fw().gps.heartbeat_ms = 1000;
    rack->step(30000);
    ASSERT_FALSE(g_msgs.empty());
    EXPECT_EQ(g_msgs.back().kind, 0);
    EXPECT_EQ(g_msgs.back().stamp, 10000u);
    // A line begun within the last two seconds holds the ticks back.
    g_msgs.clear();
    fw().gps_receive("$GPRMC,1");
    rack->step(10000);
    EXPECT_TRUE(g_msgs.empty());
    // 16 KB without a line feed overflow the ring: logged, the pending bytes dropped, the
    // device left running (no error flag).
    fw().gps.chunk = 2000;
    fw().gps_receive(std::string(17000, 'x'));
    rack->step(1);
    EXPECT_TRUE(logged("gps_decoder: vring overflow, client " + std::to_string(dio->server_id) + ", slot 4 [DIO_4]"));
    EXPECT_EQ(sys_test_flags(SYS_ERROR_FLAGS, ERR_QueueOverFlow), 0u);
    fw().gps_receive("\r\n" + kRmc);
    rack->step(1);
    EXPECT_EQ(st()->good, 1u);
}

} // namespace
