// The vehicle bus module client against a simulated module behind a simulated board: the
// control sequences as the module sees them, its answers, the data port's messages and
// time deltas, J1708 parameters, transmit requests and the periodic slots.
#include "applcatn/sv_vbm.h"
#include "cmdboard_fixture.h"
#include "sim/busmod.h"
#include "vbus/filter.h"
#include "vesk/e_rel.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// One decoded packet: its bytes, and the source client's time stamp when the decoder ran (0 if the
// client is gone).
struct Seen {
    std::string bytes;
    int stamp;
};
// A global because capture is a plain decoder function with no user argument. It is cleared in
// SetUp and before each case that counts packets.
std::vector<Seen> g_seen;

// Installed as the decoder of every filter made by filter(); it records the packet and returns 1.
int capture(e_Server *sv, int src_id, e_SourceRef *, int, e_Filter *, unsigned char *packet, int length)
{
    e_Client *c = e_sv_client(sv, src_id);
    g_seen.push_back({std::string(reinterpret_cast<char *>(packet), static_cast<size_t>(length)), c ? c->time_stamp : 0});
    return 1;
}

// A packet's length without its pad byte, as the channel hands it to the decoders.
int unpadded(const std::string &p) { return (static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8)) + 2; }
const unsigned char *u(const std::string &p) { return reinterpret_cast<const unsigned char *>(p.data()); }

// Each int is truncated to one byte, so values like 0xC1 or 200 fit.
std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b)
        s.push_back(static_cast<char>(v));
    return s;
}

// The parent board Brg_3 sits at rack slot 3 with the SimBusModule on its port. The sink client
// owns the filters, and id is the VBM client under test.
class Vbm : public CmdBoardTest {
protected:
    Vbm() : CmdBoardTest("vbus/message/sv_vbm") {}
    void SetUp() override
    {
        CmdBoardTest::SetUp();
        g_seen.clear();
        // All clock-derived values below assume 10000 ticks per second.
        sv->sample_clock = 10000;
        parent = &rack->add(3, 0, "Brg_3");
        parent->model.port_devices.push_back(&module);
        sink = e_sv_new_client(sv, -1)->client_id;
    }
    // Deletes the VBM client and the sink only if they still exist. ConfigurationRefusals calls
    // this between cases.
    void release() override
    {
        if (sv && e_sv_client(sv, id))
            e_sv_delete_client(sv, id);
        if (sv && e_sv_client(sv, sink))
            e_sv_delete_client(sv, sink);
    }
    // Creates VBM_1 with a settings row naming module VBM0, parent Brg_3, a serial, the interface
    // and the version. It then runs setup and the loop until its control sequence is through, and
    // returns setup's result.
    int make(const char *iface, const char *version = "v2.0")
    {
        e_Client *c = e_sv_new_client(sv, -1);
        c->name = strdup("VBM_1");
        c->connector = strdup("VBM_1");
        std::string q = std::string("module_address=VBM0&parent=Brg_3&serial=VBM-17&interface=") + iface +
                        "&version=" + version;
        c->settings = e_rel_decode_query_string(q.c_str(), static_cast<int>(q.size()));
        id = c->client_id;
        int r = sv_vbm_setup(sv, id);
        run();
        return r;
    }
    sv_vbm_state *st() { return sv_vbm_state_of(sv, id); }
    // A reading filter on the module's interface; request bytes make it a requester.
    e_Filter *filter(const char *iface, const char *request = nullptr, const char *rate = "0", const char *baud = nullptr)
    {
        // Mask and value 0x00 match every message. active is "1" only when request bytes are
        // given, and baudrate is empty when none is given.
        e_Filter *f = e_sv_append_filter(sv, sink, nullptr, "connector", "VBM_1", "interface", iface, "description",
                                         "chan", "mask", "0x00", "value", "0x00", "requestrate", rate, "active",
                                         request ? "1" : "0", "request", request ? request : "", "baudrate",
                                         baud ? baud : "", nullptr);
        EXPECT_NE(f, nullptr);
        f->decoder = capture;
        // The chains are rebuilt so the filter and its capture decoder take effect.
        e_sv_rebuild_filter_chains(sv);
        return f;
    }
    // Filters are indexed in the order filter() appended them.
    e_Filter *filter_at(int i) { return &e_sv_client(sv, sink)->sink->filter[i]; }
    int configure(const char *q = "")
    {
        // An empty q gives an empty relation. It is freed after the loop has run.
        e_Relation *r = e_rel_decode_query_string(q, static_cast<int>(strlen(q)));
        int result = sv_vbm_configure(sv, id, r);
        run();
        e_rel_free(r);
        return result;
    }
    // Passes until the control sequences are through.
    void run()
    {
        // Settles the rack, then makes up to 200 passes while work is pending, settling after each
        // so the module's answers come back in the same run. The cap keeps a stuck sequence from
        // hanging the test.
        rack->settle();
        for (int i = 0; i < 200 && e_sv_pending_any(sv); i++) {
            e_sv_main_loop(sv);
            rack->settle();
        }
    }
    Lines commands_since(size_t from) { return since(module.transcript, from); }
    // One loop timer tick.
    void tick()
    {
        sv->ticks_pending = 1;
        e_sv_ticks(sv);
    }

    SimBusModule module;
    vesk::testing::BoardRack::Board *parent = nullptr;
    int id = -1, sink = -1;
};

TEST_F(Vbm, SetupEnablesTheModuleOnItsParentThenClearsIt)
{
    ASSERT_EQ(make("CAN"), 1);
    char enable[128];
    // Both ports are derived from the client id: data at id + 0x2800, control at id + 0x2000.
    snprintf(enable, sizeof enable, "SET VBM0 VBM_DATA_PORT=%d VBM_CONTROL_PORT=%d VBM_ENABLE=YES", id + 0x2800, id + 0x2000);
    EXPECT_EQ(parent->model.transcript, (Lines{enable, "SET VBM0 INPUT_THRESHOLD_VOLTAGE=2500"}));
    // The module sees the clearing sequence only: run off, delete all periodics, ask for slots.
    // The simulator answers 4.
    EXPECT_EQ(module.transcript, (Lines{"RUN=NO", "DELETE_ALL_PERIODICS!", "PERIODIC_SLOTS?"}));
    EXPECT_EQ(module.control_port, id + 0x2000);
    EXPECT_EQ(st()->free_slots, 4);
    EXPECT_EQ(e_sv_pending_any(sv), 0);
    EXPECT_EQ(e_sv_client(sv, id)->request_sender, sv_vbm_send_request);

    // A row without its parent makes no client.
    e_Client *c = e_sv_new_client(sv, -1);
    // This row lacks the parent key, so setup refuses it and logs.
    c->name = strdup("VBM_2");
    c->settings = e_rel_decode_query_string("module_address=VBM1&interface=CAN", 34);
    EXPECT_EQ(sv_vbm_setup(sv, c->client_id), 0);
    EXPECT_TRUE(logged("VBM_2: setup_vbm_client error; missing module_address, interface, or module_parent"));
    e_sv_delete_client(sv, c->client_id);
}

TEST_F(Vbm, DataPacketsMessagesAndDeltas)
{
    ASSERT_EQ(make("CAN"), 1);
    filter("CAN");
    // Without a baud rate configure returns 0 and logs the failed CAN timing.
    ASSERT_EQ(configure(), 0); // no baud rate: no CAN timing, as logged
    EXPECT_TRUE(logged("VBM_1: e_can_bit_timing failed, baudrate=0"));
    // Each data string follows stamp 1000. A head byte 0x40 + n carries n message bytes, then a
    // delta in 7-bit groups with the high bit meaning more to come: 0x81 0x00 is 1 × 128 + 0 =
    // 128, giving 1128. Heads 0xC0 + n carry n bytes of an extended packet, its code first.
    struct Case {
        const char *what;
        std::string data;               // after the time stamp 1000
        std::vector<Seen> seen;
        int stamp_after;
        const char *log;                // "" none expected
    } cases[] = {
        {"one message and a two-group delta", bytes({0x43, 1, 2, 3, 0x81, 0x00}), {{bytes({1, 2, 3}), 1000}}, 1128, ""},
        {"two messages, the second after the first delta",
         bytes({0x42, 9, 8, 0x05, 0x41, 7, 0x00}),
         {{bytes({9, 8}), 1000}, {bytes({7}), 1005}},
         1005,
         ""},
        {"five groups is the most", bytes({0x41, 1, 0x80, 0x80, 0x80, 0x80, 0x01}), {{bytes({1}), 1000}}, 1001, ""},
        // A message whose delta is broken is not handed on: its time is unknown.
        {"six groups are malformed", bytes({0x41, 1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), {}, 1000,
         "VBM_1: Malformed message at offset 8"},
        {"a message past the end", bytes({0x45, 1, 2}), {}, 1000, "VBM_1: Malformed message at offset 8"},
        {"a delta past the end", bytes({0x41, 1, 0x81}), {}, 1000, "Malformed message at offset 8"},
        {"unhandled header", bytes({0x02, 0xAB, 0xCD, 0x00}), {}, 1000, "VBM_1 Unhandled packet:"},
        {"named extended code", bytes({0xC2, 65, 0x11, 0x00}), {}, 1000, "VBM_1 EPC_CHECKSUM_ERROR ["},
        {"unknown extended code", bytes({0xC1, 99, 0x00}), {}, 1000, "VBM_1 Unknown extended packet ["},
        {"log message", bytes({0xC4, 2, 'h', 'o', 't', 0x00}), {}, 1000, "VBM_1 WARN: ho"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_seen.clear();
        std::string p = sim_data_packet(static_cast<uint16_t>(id + 0x2800), 1000, c.data);
        // The log size is taken before each case so only that case's entries are compared.
        size_t before = vesk::testing::log_text().size();
        sv_vbm_decode_data(sv, id, u(p), unpadded(p));
        ASSERT_EQ(g_seen.size(), c.seen.size());
        for (size_t i = 0; i < c.seen.size(); i++) {
            EXPECT_EQ(g_seen[i].bytes, c.seen[i].bytes) << i;
            EXPECT_EQ(g_seen[i].stamp, c.seen[i].stamp) << i;
        }
        EXPECT_EQ(e_sv_client(sv, id)->time_stamp, c.stamp_after);
        std::string added = vesk::testing::log_text().substr(before);
        if (*c.log)
            EXPECT_NE(added.find(c.log), std::string::npos) << added;
        else
            EXPECT_EQ(added, "");
    }
    // Arbitration losses and dropped transmissions are counted into the configuration.
    std::string p = sim_data_packet(static_cast<uint16_t>(id + 0x2800), 50, bytes({0xC1, 5, 0, 0xC1, 5, 0, 0xC1, 7, 0}));
    sv_vbm_decode_data(sv, id, u(p), unpadded(p));
    EXPECT_EQ(st()->arbitration_losses, 2);
    EXPECT_EQ(st()->dropped, 1);
    EXPECT_STREQ(e_rel_value(e_sv_client(sv, id)->settings, "ArbitrationLosses"), "2");
    EXPECT_STREQ(e_rel_value(e_sv_client(sv, id)->settings, "TxPacketsDropped"), "1");
    // Packets shorter than a stamp and one message byte are ignored.
    g_seen.clear();
    e_sv_client(sv, id)->time_stamp = 77;
    // 8 bytes is too short, so the stamp stays unchanged.
    sv_vbm_decode_data(sv, id, u(p), 8);
    EXPECT_EQ(e_sv_client(sv, id)->time_stamp, 77);
}

TEST_F(Vbm, TheModulesTrafficReachesTheFiltersThroughTheParent)
{
    ASSERT_EQ(make("VPW"), 1);
    filter("VPW");
    ASSERT_EQ(configure(), 1);
    // Reconfiguring and running the loop sets the module running before traffic is queued.
    EXPECT_EQ(sv_vbm_reconfigured(sv, id), 1);
    run();
    EXPECT_TRUE(module.running);
    module.queue(0x43, bytes({0x68, 0x6A, 0xF1}), 128);
    module.queue(0x41, bytes({0x55}), 0);
    // Messages go from the module through the parent board to the VBM client and on to the
    // filters. The second message's stamp is the first's plus its delta, 128.
    rack->step(10);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].bytes, bytes({0x68, 0x6A, 0xF1}));
    EXPECT_EQ(g_seen[1].stamp, g_seen[0].stamp + 128);
    // The simulator encodes 128 with the same two groups the decoder read above.
    EXPECT_EQ(SimBusModule::delta_bytes(128), bytes({0x81, 0x00}));
}

TEST_F(Vbm, J1708ParametersAreSplit)
{
    ASSERT_EQ(make("J1708"), 1);
    filter("J1708");
    ASSERT_EQ(configure(), 1);
    EXPECT_EQ(st()->free_slots, 0); // J1708 modules never hold periodic requests
    struct Case {
        std::string message;
        std::vector<std::string> seen;
    } cases[] = {
        // MID 128, PID 84 (one byte), PID 190 (two bytes), PID 200 ends the split.
        {bytes({128, 84, 0x10, 190, 0x20, 0x21, 200, 1, 2}),
         {bytes({128, 84, 0x10, 190, 0x20, 0x21, 200, 1, 2}), bytes({128, 84, 0x10}), bytes({128, 190, 0x20, 0x21})}},
        // A page extension 255 joins the prefix; a parameter cut short ends it.
        {bytes({130, 255, 5, 0x33, 150, 0x01}), {bytes({130, 255, 5, 0x33, 150, 0x01}), bytes({130, 255, 5, 0x33})}},
    };
    for (const Case &c : cases) {
        g_seen.clear();
        std::string data;
        // The head byte is 0x80 + the message length, followed by the message and a zero delta.
        data.push_back(static_cast<char>(0x80 | c.message.size()));
        data += c.message + bytes({0});
        std::string p = sim_data_packet(static_cast<uint16_t>(id + 0x2800), 7, data);
        sv_vbm_decode_data(sv, id, u(p), unpadded(p));
        // The whole message is handed on first, then each parameter with the MID (and any page
        // extension) in front. In the first case PID 84 takes one byte and 190 takes two.
        ASSERT_EQ(g_seen.size(), c.seen.size());
        for (size_t i = 0; i < c.seen.size(); i++)
            EXPECT_EQ(g_seen[i].bytes, c.seen[i]) << i;
    }
}

TEST_F(Vbm, TransmitRequestPackets)
{
    ASSERT_EQ(make("VPW"), 1);
    struct Case {
        int n;
        int size; // 0: refused
    } cases[] = {{3, 12}, {4, 14}, {0, 10}, {63, 72}, {64, 0}};
    for (const Case &c : cases) {
        std::string b(static_cast<size_t>(c.n), 'x');
        unsigned char out[80];
        int size = sv_vbm_transmit_packet(id + 0x2800, reinterpret_cast<const unsigned char *>(b.data()), c.n, out);
        EXPECT_EQ(size, c.size) << c.n;
        if (!size)
            continue;
        EXPECT_EQ(out[0] | (out[1] << 8), c.n + 7);
        EXPECT_EQ(out[2] | (out[3] << 8), id + 0x2800);
        EXPECT_EQ(out[4] | out[5] | out[6] | out[7], 0);
        EXPECT_EQ(out[8], 0x40 | c.n);
        if (c.n % 2 == 0) {
            EXPECT_EQ(out[size - 1], 0) << "pad";
        }
    }
    // Through the parent to the module; over 63 bytes nothing is sent.
    EXPECT_EQ(sv_vbm_send_request(sv, id, "\x01\x02\x03", 3), 1);
    EXPECT_EQ(sv_vbm_send_request(sv, id, std::string(64, 'y').data(), 64), 0);
    EXPECT_TRUE(logged("VBM_1: request of 64 bytes not sent"));
    rack->settle();
    EXPECT_EQ(module.transmitted, (Lines{bytes({1, 2, 3})}));
}

TEST_F(Vbm, ControlAnswers)
{
    ASSERT_EQ(make("CAN"), 1);
    struct Case {
        const char *command, *answer;
        int ok, slots;
        const char *log;
    } cases[] = {
        {"PERIODIC_SLOTS?", "0|3", 1, 3, ""},
        {"PERIODIC_SLOTS?", "0|x", 1, 0, "VBM_1: PERIODIC_SLOTS? failed (0|x)"},
        {"RUN=NO", "0|", 1, 0, ""},
        {"RUN=NO", "0|junk", 1, 0, "VBM_1: RUN=NO got unexpected result (len=10, pp-msg = 5) [7C 6A"},
        {"RUN=NO", "4|busy", 0, 0, "VBM_1 Unexpected response: 4|busy (from RUN=NO)"},
        {"RUN=NO", "what", 0, 0, "VBM_1 Unexpected response: what (from RUN=NO)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.answer);
        // Each case primes the last command, clears the free slots and marks an answer as awaited.
        // It then feeds one control packet of 4 bytes plus the answer text on the control port.
        snprintf(st()->command, sizeof st()->command, "%s", c.command);
        st()->free_slots = 0;
        st()->waiting = 1;
        std::string p = sim_packet(static_cast<uint16_t>(id + 0x2000), c.answer);
        size_t before = vesk::testing::log_text().size();
        EXPECT_EQ(sv_vbm_control_answer(sv, 3, nullptr, id, nullptr, reinterpret_cast<unsigned char *>(p.data()),
                                        static_cast<int>(4 + strlen(c.answer))),
                  1);
        EXPECT_EQ(st()->ok, c.ok);
        if (strcmp(c.command, "PERIODIC_SLOTS?") == 0) {
            EXPECT_EQ(st()->free_slots, c.slots);
        }
        std::string added = vesk::testing::log_text().substr(before);
        if (*c.log)
            EXPECT_NE(added.find(c.log), std::string::npos) << added;
        else
            EXPECT_EQ(added, "");
    }
    // Four bytes with no answer text are rejected with −1.
    unsigned char empty[4] = {2, 0, 0, 0x20};
    EXPECT_EQ(sv_vbm_control_answer(sv, 3, nullptr, id, nullptr, empty, 4), -1);

    // An answer no command waits for changes nothing of the last command's.
    snprintf(st()->command, sizeof st()->command, "PERIODIC_SLOTS?");
    st()->free_slots = 2;
    st()->ok = 1;
    std::string p = sim_packet(static_cast<uint16_t>(id + 0x2000), "0|4");
    EXPECT_EQ(sv_vbm_control_answer(sv, 3, nullptr, id, nullptr, reinterpret_cast<unsigned char *>(p.data()), 7), 1);
    EXPECT_EQ(st()->free_slots, 2);
    EXPECT_EQ(st()->ok, 1);
    EXPECT_TRUE(logged("VBM_1: answer 0|4 with no command waiting, dropped"));
}

// The module's answers are text on the parent's channel: they reach the client whatever
// their length and are neither the parent's time nor its data.
TEST_F(Vbm, AnswersAreNotTheParentsData)
{
    e_Client *p = e_sv_client(sv, parent->server_id);
    ASSERT_NE(p, nullptr);
    // The parent's stamp, which the module's answers must leave untouched.
    p->time_stamp = 1234;
    module.refuse = "DELETE_ALL_PERIODICS!"; // "5|refused": four bytes and more of text
    ASSERT_EQ(make("CAN"), 1);
    EXPECT_EQ(module.transcript, (Lines{"RUN=NO", "DELETE_ALL_PERIODICS!", "PERIODIC_SLOTS?"}));
    EXPECT_EQ(st()->free_slots, 4);
    EXPECT_EQ(e_sv_client(sv, parent->server_id)->time_stamp, 1234);
    EXPECT_FALSE(logged("too short for its time stamp")) << vesk::testing::log_text();
    EXPECT_TRUE(logged("VBM_1 Unexpected response: 5|refused (from DELETE_ALL_PERIODICS!)"));
}

// A module that never answers fails its command after the time limit; the sequence gives
// the pending mark back, so the server's wait for pending work ends, and the next
// sequence runs once the module answers again.
TEST_F(Vbm, AnUnansweredCommandFailsAfterItsTimeLimit)
{
    module.silent = true;
    ASSERT_EQ(make("CAN"), 1);
    EXPECT_EQ(module.transcript, (Lines{"RUN=NO"}));
    ASSERT_TRUE(e_sv_pending_any(sv));
    // Ticks up to one short of the limit leave the command pending; the last tick times it out.
    for (int i = 1; i < SV_VBM_COMMAND_TICKS; i++)
        tick();
    EXPECT_TRUE(e_sv_pending_any(sv)) << "given up early";
    tick();
    EXPECT_FALSE(e_sv_pending_any(sv));
    EXPECT_EQ(st()->waiting, 0);
    EXPECT_TRUE(logged("VBM_1: no answer to RUN=NO within 1000 ms"));
    EXPECT_TRUE(logged("VBM_1: control sequence 1 abandoned"));
    EXPECT_EQ(module.transcript, (Lines{"RUN=NO"})); // the rest is not sent to a silent module

    module.silent = false;
    filter("CAN", nullptr, "0", "500000");
    size_t from = module.transcript.size();
    ASSERT_EQ(configure(), 1);
    // The answer to RUN=NO may still come, and the module names no command in its
    // answers: the next command waits a while for it before it goes out.
    EXPECT_EQ(commands_since(from), Lines{});
    // The next sequence goes out only after the late-answer wait has ticked away.
    for (int i = 0; i < SV_VBM_LATE_TICKS; i++)
        tick();
    run();
    EXPECT_FALSE(e_sv_pending_any(sv));
    Lines sent = commands_since(from);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "HEARTBEAT_INTERVAL=10");
    // Ticks with nothing awaited change nothing.
    tick();
    EXPECT_EQ(st()->timed_out, 0);
}

TEST_F(Vbm, ConfigureOnCanHandsPeriodicRequestsToTheModule)
{
    ASSERT_EQ(make("CAN"), 1);
    // Two filters with one request at 10 Hz and 5 Hz take one slot (the 10 Hz entry).
    filter("CAN", "0x0102", "10", "500000");
    filter("CAN", "0x0102", "5", "500000");
    filter("CAN", "0x0A0B0C", "2", "500000");
    size_t from = module.transcript.size();
    ASSERT_EQ(configure(), 1);
    Lines sent = commands_since(from);
    // The first fifteen commands stop the module, reset its time stamp counter, set up CAN for
    // 500000 baud and ask for slots.
    Lines head(sent.begin(), sent.begin() + 15);
    EXPECT_EQ(head, (Lines{"RUN=NO", "TIMESTAMP_COUNTER!", "HIGH_SPEED=YES", "CAN_MODE=INITIALIZE", "SWC_ENABLE=NO",
                           "TRANSCIEVER_MODE=NORMAL", "TERMINATION_ENABLE=NO", "LISTEN_ONLY_MODE=NO",
                           "BAUD_RATE_PRESCALER=2", "SYNC_JUMP_WIDTH=2", "TIME_SEGMENT_1=12", "TIME_SEGMENT_2=3",
                           "SAMPLES_PER_BIT=1", "CAN_MODE=NORMAL", "PERIODIC_SLOTS?"}));
    char handle[32];
    snprintf(handle, sizeof handle, "TX_HANDLE=%X:0", sink);
    EXPECT_EQ(matching(sent, "TX_HANDLE"), (Lines{handle, "TX_HANDLE=" + std::to_string(sink) + ":2"}));
    EXPECT_EQ(matching(sent, "TXM="), (Lines{"TXM=0102", "TXM=0A0B0C"}));
    // Increments are clock / rate: 10000 / 10 = 1000 and 10000 / 2 = 5000. The expirations equal
    // 1000 / 10 = 100 and 1000 / 2 = 500.
    EXPECT_EQ(matching(sent, "INCREMENT"), (Lines{"TX_TIMESTAMP_INCREMENT=1000", "TX_TIMESTAMP_INCREMENT=5000"}));
    EXPECT_EQ(matching(sent, "EXPIRATION"), (Lines{"PERIODIC_EXPIRATION=100", "PERIODIC_EXPIRATION=500"}));
    EXPECT_EQ(Lines(sent.end() - 2, sent.end()), (Lines{"PERIODIC_SLOTS?", "HEARTBEAT_INTERVAL=10"}));
    EXPECT_EQ(module.periodics.size(), 2u);
    // Two of the 4 slots are taken.
    EXPECT_EQ(st()->free_slots, 2);
    // The module now sends all three requests, so no filter stays active to request through the
    // server.
    for (int i : {0, 1, 2})
        EXPECT_EQ(filter_at(i)->active, 0) << i;
    EXPECT_EQ(e_sv_pending_any(sv), 0);

    // Losing every filter takes the slots down again.
    e_Client *s = e_sv_client(sv, sink);
    // The filters are emptied by hand and filters_changed is raised so configure sees the loss.
    filters_free(s->sink->filter, s->sink->filter_count);
    s->sink->filter = nullptr;
    s->sink->filter_count = 0;
    sv->filters_changed = 1;
    from = module.transcript.size();
    ASSERT_EQ(configure(), 1);
    sent = commands_since(from);
    EXPECT_EQ(sent, (Lines{"RUN=NO", handle, "DELETE_PERIODIC!", "PERIODIC_SLOTS?",
                           "TX_HANDLE=" + std::to_string(sink) + ":2", "DELETE_PERIODIC!", "PERIODIC_SLOTS?",
                           "PERIODIC_SLOTS?"}));
    EXPECT_TRUE(module.periodics.empty());
    EXPECT_EQ(st()->nperiodic, 0);
}

TEST_F(Vbm, MoreRequestsThanSlotsAreLeftToTheServer)
{
    ASSERT_EQ(make("CAN"), 1);
    // The simulator offers 2 slots; a clear sequence re-reads them.
    module.slots = 2;
    module.transcript.clear();
    sv_vbm_start_sequence(st(), SV_VBM_CLEAR);
    run();
    ASSERT_EQ(st()->free_slots, 2);
    filter("CAN", "0x01", "10", "500000");
    filter("CAN", "0x02", "10", "500000");
    filter("CAN", "0x03", "10", "500000");
    size_t from = module.transcript.size();
    ASSERT_EQ(configure(), 1);
    // Three requests do not fit two slots, so none go to the module and every filter stays active,
    // leaving the server to send them.
    EXPECT_EQ(matching(commands_since(from), "TXM"), Lines{});
    for (int i : {0, 1, 2})
        EXPECT_EQ(filter_at(i)->active, 1) << i;
    EXPECT_TRUE(module.periodics.empty());
}

TEST_F(Vbm, ConfigurationRefusals)
{
    struct Case {
        const char *iface, *version, *config;
        const char *filter_iface, *baud;
        int result;
        const char *log;
    } cases[] = {
        {"CAN", "v2.0", "Interface=VPW", "CAN", "500000", 0, "VBM_1: Requested VPW interface not supported, only CAN"},
        {"VPW", "v2.0", "", "VPW", "41600", 1, "VBM_1: Only 10400 baud supported for VPW, not 41600"},
        {"VPW", "v2.0", "", "CAN", "", 1, "VBM_1: Requested CAN interface not supported"},
        {"VPW", "v3.0", "", "VPW", "", 1, "VBM_1: VBM-17 version v3.0 not supported by this release"},
        {"VPW", "v1.0", "", "VPW", "", 1, "VBM_1: VBM-17 version v1.0 not supported by this release"},
        {"VPW", "v", "", "VPW", "", 1, "VBM_1: VBM-17 version v not supported by this release"},
        {"VPW", "1.1", "", "VPW", "", 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.iface) + " " + c.version + " " + c.filter_iface);
        // Each case builds a fresh client and filter. release() and a new sink follow, so cases do
        // not share state.
        ASSERT_EQ(make(c.iface, c.version), 1);
        filter(c.filter_iface, nullptr, "0", c.baud);
        size_t before = vesk::testing::log_text().size();
        EXPECT_EQ(configure(c.config), c.result);
        std::string added = vesk::testing::log_text().substr(before);
        if (*c.log)
            EXPECT_NE(added.find(c.log), std::string::npos) << added;
        else
            EXPECT_EQ(added.find("not supported"), std::string::npos) << added;
        release();
        sink = e_sv_new_client(sv, -1)->client_id;
    }
}

} // namespace
