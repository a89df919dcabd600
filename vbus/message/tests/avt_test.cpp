// The vehicle-bus adapter client in-process, against the simulated adapter on a board
// reader node: framing, time stamps, the interface switch and configuration, requests,
// and what malformed input does.
#include "vbus/filter.h"
#include "vbus/sv_avt.h"
#include "vesk/e_rel.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/logbook.h"
#include "sim/avtadapter.h"
#include "sim/devices.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <poll.h>
#include <string.h>

#include <string>
#include <vector>

namespace avt_test {

using Bytes = std::vector<uint8_t>;

// The fill counts up from first and wraps at 256; for example, with_fill({0x12, 0x00, 0x14}, 20)
// gives 12 00 14 followed by A0 through B3, 23 bytes in all.
Bytes with_fill(Bytes head, size_t n, uint8_t first = 0xA0)
{
    for (size_t i = 0; i < n; i++)
        head.push_back(static_cast<uint8_t>(first + i));
    return head;
}

TEST(AvtFraming, MessageLengthsAndPayloadOffsets)
{
    // After the edits the buffer is 21 bytes: F0 77 F0 00 01, then fifteen F0, then 00. The
    // message found at index 1 runs to the end, which is 20 bytes.
    Bytes resync = with_fill({0x77, 0xF0, 0x00, 0x01}, 15, 0xF0); // found at i = 1
    resync[4] = 0xF0;
    for (size_t k = 4; k < 19; k++)
        resync[k] = 0xF0;
    resync.push_back(0x00);
    resync.insert(resync.begin(), 0xF0); // first byte 0xF0; bytes 2,3 hold 0x0001 at i = 1
    // In the table, a length of 0 means the buffer does not yet hold the whole message. Offsets of
    // 4 and 6 differ by the two stamp bytes. In several cases the length is one plus the low four
    // bits of the first byte (0x05 gives 6, 0x13 gives 4, 0x91 gives 2), while 0x12 and 0x11 carry
    // their own count.
    struct Case {
        const char *what;
        Bytes bytes;
        int stamps, can;
        int length, offset;
        int first_after; // first byte after the call, -1: unchanged
    } cases[] = {
        {"0x12 0x00 0x14 and 20 bytes", with_fill({0x12, 0x00, 0x14}, 20), 0, 0, 23, 4, -1},
        {"the same with time stamps", with_fill({0x12, 0x00, 0x14}, 20), 1, 0, 23, 6, -1},
        {"0x12 with its count cut", {0x12, 0x00}, 0, 0, 0, -1, -1},
        {"0x12 with bytes missing", with_fill({0x12, 0x00, 0x14}, 19), 0, 0, 0, 4, -1},
        {"0x11 count in byte 1", with_fill({0x11, 0x03}, 3), 0, 0, 5, 3, -1},
        {"0x05 short bus message", with_fill({0x05}, 5), 0, 0, 6, 2, -1},
        {"0x05 with time stamps", with_fill({0x05}, 5), 1, 0, 6, 4, -1},
        {"0x13 on CAN", with_fill({0x13}, 19), 0, 1, 20, -1, 0xD3},
        {"0x13 on CAN, incomplete, not rewritten", with_fill({0x13}, 10), 0, 1, 0, -1, 0x13},
        {"0x13 elsewhere", with_fill({0x13}, 3), 0, 0, 4, -1, -1},
        {"0x12 on CAN stays a bus message", with_fill({0x12, 0x00, 0x02}, 2), 0, 1, 5, 4, 0x12},
        {"status", {0x91, 0x07}, 0, 0, 2, -1, -1},
        {"resync not yet found", with_fill({0xF0}, 10, 0xF0), 0, 0, 0, -1, -1},
        {"resync found at 1", resync, 0, 0, 20, -1, -1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        sv_avt_state st{};
        st.time_stamps = c.stamps;
        // The -2 shows whether the call wrote an offset. It is only compared when a length came
        // back or an offset is expected, so a "not yet" result with offset -1 is not checked.
        int offset = -2;
        int n = sv_avt_message_length(&st, c.can, c.bytes.data(), static_cast<int>(c.bytes.size()), &offset);
        EXPECT_EQ(n, c.length);
        if (c.length > 0 || c.offset >= 0) {
            EXPECT_EQ(offset, c.offset);
        }
        // Only an incomplete 0x13 on CAN and the complete one are checked here: the complete one
        // is rewritten in place to D3, and the incomplete one keeps its 0x13.
        if (c.first_after >= 0) {
            EXPECT_EQ(c.bytes[0], c.first_after);
        }
    }
}

TEST(AvtTables, InterfaceCodesAndTexts)
{
    struct Case {
        const char *name;
        int code;
    } cases[] = {{"VPW", 7}, {"CCD", 13}, {"CAN", 16}, {"ISO9141", 11}, {"UART", 14}, {"PWM", 6}, {"KWP", 15},
                 {"can", 0xFFFF}, {"", 0xFFFF}, {nullptr, 0xFFFF}};
    // The names are case-sensitive: "can", the empty string and a null pointer all give 0xFFFF.
    for (auto &c : cases)
        EXPECT_EQ(sv_avt_interface_code(c.name), c.code) << (c.name ? c.name : "(none)");
    EXPECT_STREQ(sv_avt_error_text(36), "CAN: Error and status registers follow");
    EXPECT_STREQ(sv_avt_error_text(7), "Undefined error message");
    EXPECT_STREQ(sv_avt_status_code_text(45), "FLASH load (regular) program running");
    // A status code with no text gives a null pointer rather than a placeholder string.
    EXPECT_EQ(sv_avt_status_code_text(19), nullptr);
}

// A "VBus_1" client on the reader node "/dev/avt0" with the simulated adapter behind it,
// and a consumer whose filters record what reaches them.
class AvtClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The logbook is attached before the server opens, so the set-up's log lines are captured
        // as well.
        logbook.assign(E_LOGBOOK_SIZE, 0);
        e_sv_logbook_attach(logbook.data());
        e_sv_logbook_reset();
        sv = vesk::testing::open_server(root);
        ASSERT_NE(sv, nullptr);
        id = e_sv_add_source(sv, "/dev/avt0", "VBus_1");
        ASSERT_GE(id, 0);
        // The set-up already stops the reader node once; later tests read that count as their
        // baseline of 1.
        ASSERT_EQ(sv_avt_setup(sv, id), 1);
        adapter = std::make_unique<SimAvtAdapter>(root.path("/dev/avt0"));
        e_Client *o = e_sv_new_client(sv, -1);
        owner = o->client_id;
        // seen() is static and outlives each test, so it is emptied here.
        seen().clear();
    }
    void TearDown() override
    {
        // The simulated adapter goes before the server is closed.
        adapter.reset();
        vesk::testing::close_server(sv);
        e_sv_logbook_attach(nullptr);
    }
    // A function-local static is used because record is a plain function pointer with no fixture
    // to write into.
    static std::vector<Bytes> &seen()
    {
        static std::vector<Bytes> packets;
        return packets;
    }
    // Returning 1 lets the packet continue along the chain.
    static int record(e_Server *, int, e_SourceRef *, int, e_Filter *, unsigned char *p, int n)
    {
        if (n > 0) // the other messages pass through the chains without data
            seen().emplace_back(p, p + n);
        return 1;
    }
    // A filter of the consumer on VBus_1 with this interface; it records every packet.
    e_Filter *filter(const char *iface, const char *extra = nullptr)
    {
        std::string q = std::string("connector=VBus_1&interface=") + iface;
        if (extra)
            q += std::string("&") + extra;
        // The pass-all mask is added only when the caller gave no mask, so filter("PWM",
        // "mask=00FF&value=006B") keeps its own match.
        if (!extra || !strstr(extra, "mask="))
            q += "&mask=00&value=00";
        e_Relation *base = e_rel_decode_query_string(q.c_str(), 0);
        // On refusal the filter is null and no decoder is set.
        e_Filter *f = e_sv_append_filter(sv, owner, base, nullptr);
        e_rel_free(base);
        if (f)
            f->decoder = record;
        return f;
    }
    // The value is sv_avt_configure's own result; the refusal table below expects 1 when accepted
    // and -1 when refused.
    int configure(const char *q)
    {
        e_Relation *r = e_rel_decode_query_string(q, 0);
        int result = sv_avt_configure(sv, id, r);
        e_rel_free(r);
        return result;
    }
    // Configure and the reconfigured hook, as a filter change runs them.
    int apply(const char *q)
    {
        // The order matters: configure first, then the chains are rebuilt, then the reconfigured
        // hook runs, so the hook sees the new chains.
        int r = configure(q);
        e_sv_rebuild_filter_chains(sv);
        sv_avt_reconfigured(sv, id);
        return r;
    }
    // The adapter answers what it got, the client reads what the adapter sent.
    void exchange(int rounds = 4)
    {
        // In each round the adapter answers what it got, then the client reads for as long as its
        // descriptor is readable. client() is checked before each read because a read can end the
        // client.
        for (int i = 0; i < rounds; i++) {
            adapter->pump();
            struct pollfd p = {client()->fd, POLLIN, 0};
            while (client() && poll(&p, 1, 0) == 1)
                e_sv_read_client(sv, id);
        }
    }
    void from_adapter(const Bytes &b)
    {
        ASSERT_TRUE(adapter->send(b));
        exchange(1);
    }
    e_Client *client() { return e_sv_client(sv, id); }
    bool logged(const std::string &t) { return vesk::testing::log_text().find(t) != std::string::npos; }

    std::vector<unsigned char> logbook;
    vesk::testing::DeviceRoot root;
    e_Server *sv = nullptr;
    int id = -1, owner = -1;
    std::unique_ptr<SimAvtAdapter> adapter;
};

TEST_F(AvtClient, SetupResetsAndLearnsTheAdapter)
{
    // By this point the set-up has already stopped the reader once and reset the adapter; the
    // exchange lets the client learn the firmware 0x43 and interface 18 from its answers.
    EXPECT_EQ(sim_reader_state(root.path("/dev/avt0")).stops, 1);
    exchange();
    EXPECT_EQ(adapter->resets(), 1);
    sv_avt_state *st = sv_avt_state_of(sv, id);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->firmware, 0x43);
    EXPECT_EQ(client()->src_iface, 18);
    EXPECT_STREQ(sv_avt_status_text(sv, id), "Board idle");
    EXPECT_STREQ(e_rel_value(client()->settings, "Interface:CAN"), "16");
    EXPECT_STREQ(e_rel_value(client()->settings, "Interface:KWP"), "15");
    ASSERT_NE(client()->requests, nullptr);
}

TEST_F(AvtClient, VpwFiltersSwitchTheAdapterAndDecodeByteExact)
{
    exchange();
    ASSERT_NE(filter("VPW"), nullptr);
    ASSERT_EQ(apply("baudrate=41600"), 1);
    adapter->pump();
    // The bytes are: E1 33 to switch to VPW, 52 3B 01 to turn time stamps on, four default 52
    // blocks, then C1 01. The configuration table shows C1 01 for baudrate=41600 and C1 00 for an
    // empty query.
    Bytes want = {0xE1, 0x33, 0x52, 0x3B, 0x01, 0x52, 0x08, 0x01, 0x52, 0x17, 0x01,
                  0x52, 0x16, 0x01, 0x52, 0x09, 0x01, 0xC1, 0x01};
    EXPECT_EQ(adapter->received(), want);
    exchange();
    EXPECT_EQ(client()->src_iface, 7);
    // Firmware 0x43 gives a 10000 sample clock; 0x20 gives 1000.
    EXPECT_EQ(client()->sample_clock, 10000.0f);
    ASSERT_TRUE(sv_avt_state_of(sv, id)->time_stamps);

    // Time stamps on: header, stamp, status byte, data from offset 4.
    adapter->set_clock(0x0100);
    // Two bus messages, stamped 0x0100 and 0x0180, are sent in one write and decoded in a single
    // read.
    ASSERT_TRUE(adapter->send_bus({0x48, 0x6B, 0x10, 0x41}));
    adapter->set_clock(0x0180);
    ASSERT_TRUE(adapter->send_bus(with_fill({}, 20)));
    exchange(1);
    ASSERT_EQ(seen().size(), 2u);
    EXPECT_EQ(seen()[0], (Bytes{0x48, 0x6B, 0x10, 0x41}));
    EXPECT_EQ(seen()[1], with_fill({}, 20));
    EXPECT_EQ(client()->time_stamp, 0x180); // from the status, which set the last stamp to 0

    // Filters but none new: nothing is written again.
    adapter->clear_received();
    // Applying again with unchanged filters writes nothing to the adapter.
    EXPECT_EQ(apply(""), 1);
    adapter->pump();
    EXPECT_TRUE(adapter->received().empty());
}

TEST_F(AvtClient, LongMessageWithTimeStampsOffCarriesNineteenBytes)
{
    exchange();
    ASSERT_NE(filter("VPW"), nullptr);
    ASSERT_EQ(apply(""), 1);
    exchange();
    // 62 3B 00 is the report that time stamps are off, so the payload starts at offset 4 rather
    // than 6.
    from_adapter({0x62, 0x3B, 0x00}); // time stamps off
    Bytes m = with_fill({0x12, 0x00, 0x14}, 20);
    // The first 9 of 23 bytes are not enough; the message is only delivered once its rest arrives.
    // The 19 data bytes run from index 4 to the end.
    from_adapter(Bytes(m.begin(), m.begin() + 9)); // split over two reads
    EXPECT_TRUE(seen().empty());
    from_adapter(Bytes(m.begin() + 9, m.end()));
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0], Bytes(m.begin() + 4, m.end()));
    // kind_counter holds the last accepted stamp (-1 for none), and input_length shows the buffer
    // emptied after the message.
    EXPECT_EQ(client()->kind_counter, -1);
    EXPECT_EQ(client()->input_length, 0);
}

TEST_F(AvtClient, TimeStampWrapAndRegression)
{
    struct Case {
        std::vector<int> stamps;
        int time;
        int last;
        bool regression;
    } cases[] = {
        {{0xFFF0, 0x0010}, 0x1F, 0x0010, false},
        {{0x0010, 0x8020}, 0, 0x0010, true},
        {{0x0100, 0x0200, 0x0300}, 0x200, 0x0300, false},
        {{0x9000}, 0, 0x9000, false}, // a first stamp is taken whatever its value
        {{0x1000, 0x0FFF}, 0, 0x1000, true},
    };
    for (auto &c : cases) {
        e_sv_logbook_reset();
        client()->kind_counter = -1;
        client()->time_stamp = 0;
        for (int s : c.stamps)
            sv_avt_time_stamp(sv, id, s);
        // The stream shown is the second stamp, or the only one when there is one.
        EXPECT_EQ(client()->time_stamp, c.time) << c.stamps[1 % c.stamps.size()];
        EXPECT_EQ(client()->kind_counter, c.last);
        EXPECT_EQ(logged("Time regression"), c.regression);
    }
    e_sv_logbook_reset();
    // A last stamp of 0x0010 followed by 0x8020 gives the exact log line the replay server test
    // waits for.
    client()->kind_counter = 0x0010;
    sv_avt_time_stamp(sv, id, 0x8020);
    EXPECT_TRUE(logged("VBus_1 Time regression: 0x8020 < 0x0010\n")) << vesk::testing::log_text();
}

TEST_F(AvtClient, CanStrayHeaderIsLoggedAndNeverReachesTheFilters)
{
    exchange();
    ASSERT_NE(filter("CAN"), nullptr);
    ASSERT_EQ(apply("baudrate=500000"), 1);
    exchange();
    ASSERT_EQ(client()->src_iface, 16);
    // Time stamps are switched off so that the 0x13 packet below is framed without stamp bytes.
    from_adapter({0x62, 0x3B, 0x00});
    seen().clear();
    // On CAN a complete 0x13 packet is rewritten to D3, logged as malformed and dropped, and the
    // input buffer is emptied.
    from_adapter(with_fill({0x13}, 19));
    EXPECT_TRUE(seen().empty());
    EXPECT_TRUE(logged("VBus_1 malformed CAN packet: [D3 A0 A1")) << vesk::testing::log_text();
    EXPECT_EQ(client()->input_length, 0);
    // The extended-identifier flag of the byte before the payload goes into its first byte.
    from_adapter({0x05, 0x80, 0x01, 0x23, 0x44, 0x55});
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0], (Bytes{0x81, 0x23, 0x44, 0x55}));
}

TEST_F(AvtClient, CanConfigurationWaitsForTheBitTimingReport)
{
    exchange();
    ASSERT_NE(filter("CAN"), nullptr);
    ASSERT_EQ(apply("baudrate=500000"), 1);
    // handler_state 1 means the client is waiting for the adapter's timing report; until then a
    // request is refused with 0.
    EXPECT_EQ(client()->handler_state, 1);
    EXPECT_EQ(sv_avt_send_request(sv, id, "\x01\x23\x45", 3), 0); // busy
    adapter->pump();
    Bytes got = adapter->received();
    // Switch, options, the controller set-up, 500000 bit/s (TSJW 2, TSEG1 12, TSEG2 3,
    // prescaler 0), then the query of the timing.
    ASSERT_GE(got.size(), 5u + 12u + 52u + 4u + 2u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 5), (Bytes{0xE1, 0x99, 0x52, 0x3B, 0x01}));
    EXPECT_EQ(Bytes(got.end() - 6, got.end()), (Bytes{0x73, 0x0B, 0x40, 0x2B, 0x71, 0x0B}));
    exchange();
    // The report returns handler_state to 0 and fills the CAN_ settings with the timing the
    // adapter answered.
    EXPECT_EQ(client()->handler_state, 0);
    EXPECT_STREQ(e_rel_value(client()->settings, "CAN_BaudRate"), "500000.0");
    EXPECT_STREQ(e_rel_value(client()->settings, "CAN_Tsjw"), "2");
    EXPECT_STREQ(e_rel_value(client()->settings, "CAN_Tseg1"), "12");
    EXPECT_STREQ(e_rel_value(client()->settings, "CAN_Tseg2"), "3");
    EXPECT_STREQ(e_rel_value(client()->settings, "CAN_SampleMode"), "0");
}

TEST_F(AvtClient, RequestsBecomeTransmitCommands)
{
    exchange();
    ASSERT_NE(filter("CAN"), nullptr);
    ASSERT_EQ(apply("baudrate=500000"), 1);
    exchange();
    adapter->clear_received();
    const Bytes tail = {0x73, 0x04, 0x01, 0x10, 0x73, 0x07, 0x01, 0x01};
    Bytes extended = with_fill({0x73, 0x04, 0x01, 0x00, 0x79, 0x05, 0x01, 0x10, 0x10, 0x08, 0x98, 0xDB, 0x33, 0xF1,
                                0x7A, 0x06, 0x01},
                               8, 1);
    extended.insert(extended.end(), tail.begin(), tail.end());
    // The requests read as a 2-byte identifier (07 DF) or a 4-byte one (98 DB 33 F1), followed by
    // the data. A refused request returns 0 and writes nothing.
    struct Case {
        const char *what;
        Bytes request;
        int result;
        Bytes sent;
    } cases[] = {
        {"standard identifier, one data byte", {0x07, 0xDF, 0x01}, 1,
         {0x73, 0x04, 0x01, 0x00, 0x77, 0x05, 0x01, 0x10, 0x01, 0x01, 0x07, 0xDF, 0x73, 0x06, 0x01, 0x01,
          0x73, 0x04, 0x01, 0x10, 0x73, 0x07, 0x01, 0x01}},
        {"extended identifier, eight data bytes", with_fill({0x98, 0xDB, 0x33, 0xF1}, 8, 1), 1, extended},
        {"nine data bytes do not fit a frame", with_fill({0x07, 0xDF}, 9), 0, {}},
        {"shorter than its identifier", {0x98, 0xDB, 0x33}, 0, {}},
        {"empty", {}, 0, {}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        adapter->clear_received();
        EXPECT_EQ(sv_avt_send_request(sv, id, reinterpret_cast<const char *>(c.request.data()),
                                      static_cast<int>(c.request.size())),
                  c.result);
        adapter->pump();
        EXPECT_EQ(adapter->received(), c.sent);
    }
    EXPECT_EQ(adapter->transmitted().size(), 0u); // cleared with the last case
    // The adapter's acknowledgement completes the oldest request once it was sent, not before.
    exchange();
    // A queued request is only completed by the acknowledgement 82 09 01 once it is marked sent;
    // with sent 0 it stays at the head. The flush empties the ring before the next pass.
    for (int sent : {0, 1}) {
        e_Request req = {{static_cast<int16_t>(owner), 0}, nullptr, 0, sent, 0};
        ASSERT_EQ(ring_put(client()->requests, &req), 1);
        from_adapter({0x82, 0x09, 0x01});
        EXPECT_EQ(ring_peek(client()->requests, 0) == nullptr, sent == 1) << sent;
        e_sv_requests_flush(sv, id);
    }

    // Other interfaces: a count byte up to 15 bytes, the 0x12 form above.
    client()->src_iface = 7;
    adapter->clear_received();
    ASSERT_EQ(sv_avt_send_request(sv, id, "\x68\x6A\xF1", 3), 1);
    Bytes sixteen = with_fill({}, 16);
    ASSERT_EQ(sv_avt_send_request(sv, id, reinterpret_cast<const char *>(sixteen.data()), 16), 1);
    adapter->pump();
    Bytes want = {0x03, 0x68, 0x6A, 0xF1, 0x12, 0x00, 0x10};
    want.insert(want.end(), sixteen.begin(), sixteen.end());
    EXPECT_EQ(adapter->received(), want);
}

TEST_F(AvtClient, ConfigurationRefusals)
{
    exchange();
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, const char *>> filters; // interface, extra
        const char *query;
        int result;
        int resets; // resets of the adapter the call adds
    } cases[] = {
        {"CAN and VPW on one client", {{"CAN", nullptr}, {"VPW", nullptr}}, "", -1, 0},
        {"two rates", {{"CAN", "baudrate=500000"}, {"CAN", "baudrate=250000"}}, "", -1, 0},
        {"a filter rate against the request's", {{"CAN", "baudrate=250000"}}, "baudrate=500000", -1, 0},
        {"another interface named", {{"VPW", nullptr}}, "Interface=PWM", -1, 1},
        {"an unknown interface only", {{"J1850X", nullptr}}, "", 1, 0},
    };
    // Between cases the filters are released and bound_channels is zeroed, so each case starts
    // with only its own filters.
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        e_sv_filters_release(sv, e_sv_client(sv, owner));
        client()->bound_channels = 0;
        for (auto &f : c.filters)
            ASSERT_NE(filter(f.first, f.second), nullptr);
        // The resets column is counted as stops of the reader node: naming an interface other than
        // the filters' own adds one stop.
        int before = sim_reader_state(root.path("/dev/avt0")).stops;
        EXPECT_EQ(configure(c.query), c.result);
        EXPECT_EQ(sim_reader_state(root.path("/dev/avt0")).stops - before, c.resets);
    }
    EXPECT_TRUE(logged("VBus_1 error: more than one interface (VPW, PWM) used\n"));
}

TEST_F(AvtClient, PwmActiveProgramsOneSlotPerMatchByte)
{
    exchange();
    ASSERT_NE(filter("PWM", "mask=00FF&value=006B"), nullptr);
    ASSERT_NE(filter("PWM", "mask=00FF&value=0010"), nullptr);
    ASSERT_NE(filter("PWM", "mask=00FF&value=006B"), nullptr);
    // The two filters matching 6B share one slot, so only the values 6B and 10 are programmed; 52
    // 14 01 appears both before and after the defaults.
    ASSERT_EQ(apply("Active=1&baudrate=41600"), 1);
    adapter->pump();
    Bytes want = {0xE1, 0xCC, 0x52, 0x3B, 0x01, 0x52, 0x14, 0x01, 0x52, 0x08, 0x01, 0x52, 0x17, 0x01, 0x52, 0x16,
                  0x01, 0x52, 0x09, 0x01, 0x52, 0x14, 0x01, 0x83, 0x01, 0x02, 0x14, 0x83, 0x03, 0x10, 0x6B, 0x83,
                  0x03, 0x11, 0x10, 0x83, 0x01, 0x11, 0x12, 0x83, 0x01, 0x02, 0x70};
    EXPECT_EQ(adapter->received(), want);
}

TEST_F(AvtClient, ConfigurationBlocksByFirmwareInterfaceAndSettings)
{
    exchange();
    const Bytes defaults = {0x52, 0x08, 0x01, 0x52, 0x17, 0x01, 0x52, 0x16, 0x01, 0x52, 0x09, 0x01};
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes &p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Case {
        const char *what;
        uint8_t firmware;
        const char *iface;
        const char *query;
        unsigned short iface_now;
        Bytes sent;
        // In the table, firmware 0x20 uses 51 18 in place of 52 3B 01 with a 1000 clock. A client
        // already on VPW (7) gets no E1 switch. AVTDefaultConfig=0 drops the defaults, and
        // AVTSetup is percent-decoded to C1 01.
        float clock;
    } cases[] = {
        {"firmware 0x20 counts in milliseconds", 0x20, "VPW", "", 18,
         cat({{0xE1, 0x33, 0x51, 0x18}, defaults, {0xC1, 0x00}}), 1000},
        {"SampleClock overrides", 0x43, "VPW", "SampleClock=8192", 18,
         cat({{0xE1, 0x33, 0x52, 0x3B, 0x01}, defaults, {0xC1, 0x00}}), 8192},
        {"a SampleClock outside the three is ignored", 0x43, "VPW", "SampleClock=5000", 18,
         cat({{0xE1, 0x33, 0x52, 0x3B, 0x01}, defaults, {0xC1, 0x00}}), 10000},
        {"already on the interface: no switch", 0x43, "VPW", "baudrate=41600", 7, cat({defaults, {0xC1, 0x01}}),
         10000},
        {"no defaults, own set-up bytes", 0x43, "CCD", "AVTDefaultConfig=0&AVTSetup=%C1%01", 18,
         {0xE1, 0x55, 0x52, 0x3B, 0x01, 0xC1, 0x01}, 10000},
        {"KWP has no part of its own", 0x43, "KWP", "Interface=KWP", 18,
         cat({{0xE1, 0xDD, 0x52, 0x3B, 0x01}, defaults}), 10000},
        {"PWM at 83300", 0x43, "PWM", "baudrate=83300", 18,
         cat({{0xE1, 0xCC, 0x52, 0x3B, 0x01, 0x52, 0x14, 0x01}, defaults, {0x52, 0x14, 0x01, 0x83, 0x01, 0x02, 28}}),
         10000},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        e_sv_filters_release(sv, e_sv_client(sv, owner));
        client()->bound_channels = 0;
        // The interface, firmware and filters are set by hand so each case is independent of the
        // one before it.
        client()->src_iface = c.iface_now;
        sv_avt_state_of(sv, id)->firmware = c.firmware;
        ASSERT_NE(filter(c.iface), nullptr);
        adapter->clear_received();
        EXPECT_EQ(apply(c.query), 1);
        adapter->pump();
        EXPECT_EQ(adapter->received(), c.sent);
        EXPECT_EQ(client()->sample_clock, c.clock);
        // The adapter's answers are read here, so they do not leak into the next case's bytes.
        exchange();
    }
    // The last filter gone: the adapter is reset.
    int before = sim_reader_state(root.path("/dev/avt0")).stops;
    e_sv_filters_release(sv, e_sv_client(sv, owner));
    // With no filter left, configure still returns 1, but it unbinds the channels and stops the
    // reader once more.
    EXPECT_EQ(configure(""), 1);
    EXPECT_EQ(client()->bound_channels, 0);
    EXPECT_EQ(sim_reader_state(root.path("/dev/avt0")).stops, before + 1);
}

TEST_F(AvtClient, OptionReportsAndStatus)
{
    exchange();
    client()->kind_counter = -1;
    client()->time_stamp = 0;
    struct Step {
        Bytes msg;
        bool stamps;
        int last, time;
    } steps[] = {
        {{0x64, 0x3B, 0x01, 0x12, 0x34}, true, 0x1234, 0},
        {{0x63, 0x18, 0x12, 0x44}, true, 0x1244, 0x10},
        {{0x63, 0x3B, 0x12, 0x54}, true, 0x1254, 0x20},
        {{0x62, 0x3B, 0x00}, false, 0x1254, 0x20},
        {{0x63, 0x18, 0x20, 0x00}, false, 0x1254, 0x20}, // a stamp while they are off
        {{0x61, 0x08}, false, 0x1254, 0x20},             // too short to say on or off
        {{0x62, 0x08, 0x01}, true, 0x1254, 0x20},
        {{0x92, 0x04, 0x31}, true, 0x1254, 0x20},
        {{0x91, 0x0D}, true, 0, 0x20},
    };
    for (auto &s : steps) {
        SCOPED_TRACE(::testing::PrintToString(s.msg));
        from_adapter(s.msg);
        EXPECT_EQ(sv_avt_state_of(sv, id)->time_stamps != 0, s.stamps);
        EXPECT_EQ(client()->kind_counter, s.last);
        EXPECT_EQ(client()->time_stamp, s.time);
    }
    // 92 04 31 set the firmware; status 0x0D reads as "CCD operations".
    EXPECT_EQ(sv_avt_state_of(sv, id)->firmware, 0x31);
    EXPECT_STREQ(sv_avt_status_text(sv, id), "CCD operations");
    adapter->clear_received();
    from_adapter({0x91, 0x0B});
    adapter->pump();
    // The adapter is sent 61 02 after status 0x0B, and that status leaves the client on interface
    // 11.
    EXPECT_EQ(adapter->received(), (Bytes{0x61, 0x02}));
    from_adapter({0x91, 0x2A}); // a status that names no interface leaves it
    EXPECT_EQ(client()->src_iface, 11);
}

TEST_F(AvtClient, MalformedMessagesResetTheAdapter)
{
    exchange();
    ASSERT_NE(filter("VPW"), nullptr);
    ASSERT_EQ(apply(""), 1);
    exchange();
    from_adapter({0x62, 0x3B, 0x00});
    int before = adapter->resets();
    // A one-byte bus message has no room for its status byte.
    from_adapter({0x00, 0x91, 0x07});
    EXPECT_TRUE(logged("VBus_1: Malformed message (pos 0, len 1): [00]\n")) << vesk::testing::log_text();
    exchange();
    EXPECT_EQ(adapter->resets(), before + 1);
    EXPECT_EQ(client()->src_iface, 18); // the status after it was read, then the reset's report

    // A message longer than the input buffer could ever hold is malformed at once, and the
    // buffer goes with it.
    e_sv_logbook_reset();
    // The count FF FF plus the three header bytes makes 65538, which the buffer can never hold, so
    // the message is malformed at once.
    from_adapter({0x12, 0xFF, 0xFF, 0x01, 0x02});
    EXPECT_TRUE(logged("Malformed message (pos 0, len 65538)")) << vesk::testing::log_text();
    EXPECT_EQ(client()->input_length, 0);
    EXPECT_TRUE(seen().empty());
}

TEST_F(AvtClient, ErrorsAreLoggedAndCanBusOffResetsTheController)
{
    exchange();
    ASSERT_NE(filter("CAN"), nullptr);
    ASSERT_EQ(apply("baudrate=500000"), 1);
    exchange();
    e_sv_logbook_reset();
    // The error is logged with its raw bytes in hex; error code 41 as the second byte is not
    // logged as an unexpected interrupt.
    from_adapter({0x22, 0x0E, 0x05});
    EXPECT_TRUE(logged("VBus_1 error: Transmit message too long [22 0E 05]\n")) << vesk::testing::log_text();
    from_adapter({0x21, 41});
    EXPECT_FALSE(logged("Unexpected Interrupt"));
    adapter->clear_received();
    // Error 36 with 00 80 makes the client send 21 06 followed by the stored configuration,
    // config_len bytes long.
    from_adapter({0x23, 36, 0x00, 0x80});
    EXPECT_TRUE(logged("Resetting CAN device\n"));
    adapter->pump();
    Bytes got = adapter->received();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 2), (Bytes{0x21, 0x06}));
    EXPECT_EQ(got.size(), 2u + static_cast<size_t>(sv_avt_state_of(sv, id)->config_len));
    // Quiet until the next bus message.
    e_sv_logbook_reset();
    // After the CAN reset the same error stays silent until a bus message has been read, then it
    // is logged again.
    from_adapter({0x22, 0x0E, 0x05});
    EXPECT_FALSE(logged("Transmit message too long"));
    from_adapter({0x05, 0x00, 0x10, 0x00, 0x07, 0xDF});
    from_adapter({0x22, 0x0E, 0x05});
    EXPECT_TRUE(logged("Transmit message too long"));
}

TEST_F(AvtClient, EndOfFileWithoutABoardSlotDeletesTheClient)
{
    exchange();
    // The end of file with no board slot marks the client for deletion with 4 and dumps the 7
    // bytes read: 91 12, 92 04 43, 91 10.
    from_adapter({0x91, 0x10});
    ASSERT_EQ(sim_reader_eof(root.path("/dev/avt0")), 0);
    e_sv_read_client(sv, id);
    EXPECT_EQ(client()->deleting, 4);
    EXPECT_TRUE(logged("VBus_1: sv_avt reader EOF (NO_ERROR)\n")) << vesk::testing::log_text();
    EXPECT_TRUE(logged("VBus_1: BUFFER (length 7):\n91 12 92 04 43 91 10\n\n\n")) << vesk::testing::log_text();
}

// A board's adapter whose descriptor ends: the card exception, then the descriptor is
// reopened and the stream goes on; an adapter that keeps ending without a byte in between
// is given up after a bounded count of reopens, and the slot stays without a descriptor.
TEST_F(AvtClient, EndOfFileOfABoardsAdapterReopensItsDescriptor)
{
    exchange();
    // As the device file's row makes a board's client.
    client()->board_slot = 3;
    client()->settings = e_rel_set_value(client()->settings, "device", "/dev/avt0");
    ASSERT_NE(client()->settings, nullptr);
    const std::string node = root.path("/dev/avt0");
    const int opens = sim_reader_state(node).opens;
    ASSERT_EQ(sim_reader_eof(node), 0);
    e_sv_read_client(sv, id);
    ASSERT_NE(client(), nullptr);
    EXPECT_EQ(client()->deleting, 0);
    EXPECT_EQ(sim_reader_state(node).opens, opens + 1);
    EXPECT_TRUE(logged("VBus_1: adapter reopened (try 1 of 5)\n")) << vesk::testing::log_text();
    // The adapter on the new descriptor answers the reset, and its traffic reaches the filters.
    exchange();
    filter("VPW");
    apply("");
    exchange();
    // A bus message between ends restarts the reopen count, so the loop below begins again at try
    // 1.
    from_adapter({0x05, 0x00, 0x10, 0x00, 0x07, 0xDF});
    EXPECT_GE(client()->fd, 0);

    // Ends with no byte between them: five reopens, then none.
    e_sv_logbook_reset();
    // Six ends with no data: five reopens, then the sixth gives up, leaving fd below 0 and the
    // opens count raised by five more.
    for (int i = 0; i < SV_AVT_REOPEN_TRIES + 1; i++) {
        ASSERT_EQ(sim_reader_eof(node), 0);
        e_sv_read_client(sv, id);
    }
    EXPECT_TRUE(logged("VBus_1: adapter lost, 5 reopens gave no data\n")) << vesk::testing::log_text();
    EXPECT_EQ(sim_reader_state(node).opens, opens + 1 + SV_AVT_REOPEN_TRIES);
    EXPECT_LT(client()->fd, 0);
}

// The reset that follows a reopen puts the adapter back to its power-on state: it is
// switched to its interface and given its configuration again, as it had them, and its
// filters hear the bus again.
TEST_F(AvtClient, AReopenedAdapterIsSwitchedAndConfiguredAgain)
{
    exchange();
    client()->board_slot = 3;
    client()->settings = e_rel_set_value(client()->settings, "device", "/dev/avt0");
    ASSERT_NE(client()->settings, nullptr);
    ASSERT_NE(filter("CAN"), nullptr);
    ASSERT_EQ(apply("baudrate=500000"), 1);
    exchange();
    ASSERT_EQ(adapter->interface_code(), 16);
    const std::vector<std::string> all = adapter->transcript();
    // The adapter's commands from the CAN switch E1 99 onward are kept, so the reopen must send
    // the same switch and configuration again, preceded by two resets.
    const auto at = std::find(all.begin(), all.end(), "E1 99");
    ASSERT_NE(at, all.end());
    std::vector<std::string> told(at, all.end());
    // The end of file's reset, then the reopen's.
    told.insert(told.begin(), {"reset", "reset"});
    ASSERT_EQ(sim_reader_eof(root.path("/dev/avt0")), 0);
    e_sv_read_client(sv, id);
    ASSERT_TRUE(logged("VBus_1: adapter reopened (try 1 of 5)\n")) << vesk::testing::log_text();
    exchange();
    EXPECT_EQ(adapter->interface_code(), 16);
    // What the adapter was told since the copy taken above must equal those commands.
    EXPECT_EQ(adapter->transcript(all.size()), told);
    EXPECT_TRUE(logged("VBus_1: adapter switched to CAN and configured again\n")) << vesk::testing::log_text();
    seen().clear();
    ASSERT_TRUE(adapter->send_bus({0x07, 0xE8, 0x03, 0x41}));
    exchange(1);
    EXPECT_EQ(seen(), (std::vector<Bytes>{{0x07, 0xE8, 0x03, 0x41}}));
}

TEST_F(AvtClient, ResetOfADataSourceStreamSendsItsTwoBytes)
{
    // owner is not a VBus_ client, so -1 is returned.
    EXPECT_EQ(sv_avt_reset(sv, owner), -1); // not a VBus_ client
    client()->may_shutdown = 1;
    // With may_shutdown set, the reset is the two bytes F1 A5 written to the adapter.
    EXPECT_EQ(sv_avt_reset(sv, id), 0);
    adapter->pump();
    EXPECT_EQ(adapter->received(), (Bytes{0xF1, 0xA5}));
    client()->may_shutdown = 0;
    // Without may_shutdown the reader is stopped instead, making two stops counting the set-up's.
    EXPECT_EQ(sv_avt_reset(sv, id), 0);
    EXPECT_EQ(sim_reader_state(root.path("/dev/avt0")).stops, 2);
}

}  // namespace avt_test
