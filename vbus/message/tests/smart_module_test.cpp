// Smart modules in-process: the byte protocol, requests and detection against the simulated
// HLS board on the other end of a socket pair, ticks stepped by the test.
#include "vbus/e_state.h"
#include "vbus/sm.h"
#include "vbus/sv_app.h"
#include "vbus/sv_expmod2.h"
#include "vesk/e_rel.h"
#include "vesk/testing/inproc_server.h"
#include "sim/expmod.h"
#include "sim/hlsboard.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// sm_crc16 is checked on three inputs: a zero-length input returns 0xFFFF untouched, and the
// nine-digit string is the usual check input for a 16-bit CRC.
TEST(SmartModuleBytes, Crc16)
{
    EXPECT_EQ(sm_crc16("abc", 3), 0x5749);
    EXPECT_EQ(sm_crc16("", 0), 0xFFFF);
    EXPECT_EQ(sm_crc16("123456789", 9), 0x4B37);
}

TEST(SmartModuleBytes, PackUnpackFormatParse)
{
    // The empty line after the last one stops the packing.
    e_Relation *r = sm_parse_relation("SN=SMITC1-1234\nmodel=ITC\nempty=\n", 0);
    // The count is only checked as at least 3, so this test does not depend on whether the parser
    // keeps any entries beyond the three lines.
    ASSERT_NE(r, nullptr);
    ASSERT_GE(r->count, 3);
    unsigned char buf[128];
    int n = sm_pack_relation(r, buf, sizeof buf);
    // The expected bytes come from the simulator's own packer, so this line requires the server
    // side and the simulated module to agree byte for byte.
    std::string want = SimSmartModule::pack({{"SN", "SMITC1-1234"}, {"model", "ITC"}, {"empty", ""}});
    ASSERT_EQ(std::string((char *)buf, (size_t)n), want);
    e_Relation *back = sm_unpack_relation(buf, n);
    char text[128];
    // The returned count includes the terminating NUL: the text is 15 + 10 + 7 = 32 characters, so
    // 33 is returned.
    EXPECT_EQ(sm_format_relation(back, text, sizeof text), 33);
    EXPECT_STREQ(text, "SN=SMITC1-1234\nmodel=ITC\nempty=\n");
    // Too small: whole fields only, and the end mark always fits.
    n = sm_pack_relation(r, buf, 20);
    // Only the first field fits in 20 bytes: 2 (key length) + 2 ("SN") + 2 (value length) + 11
    // (value) + 2 (end mark) = 19. The "model" field would need 12 more, so it is left out whole
    // rather than cut.
    EXPECT_EQ(n, 2 + 2 + 2 + 11 + 2);
    // The end mark is the two bytes 0xFF 0xFF, written even when the buffer cuts the fields short.
    EXPECT_EQ(buf[n - 2], 0xFF);
    EXPECT_EQ(buf[n - 1], 0xFF);
    e_rel_free(back);
    e_rel_free(r);
    e_Relation *empty = e_rel_new(0, 0);
    // An empty relation still writes the NUL and counts it, so the result is 1; with a zero-sized
    // buffer nothing is written and 0 comes back.
    EXPECT_EQ(sm_format_relation(empty, text, sizeof text), 1);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(sm_format_relation(empty, text, 0), 0);
    e_rel_free(empty);
}

TEST(SmartModuleBytes, UnpackStaysWithinItsBytes)
{
    // A length beyond the bytes is cut to what is there; a lone length byte ends it.
    const unsigned char cut[] = {2, 0, 'S', 'N', 50, 0, 'x', 'y'};
    // Lengths are two bytes with the low byte first (2, 0 is 2). The value claims 50 bytes but
    // only "xy" follows, so the value is cut to those two.
    e_Relation *r = sm_unpack_relation(cut, sizeof cut);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->count, 1);
    EXPECT_STREQ(e_rel_value(r, "SN"), "xy");
    e_rel_free(r);
    const unsigned char odd[] = {1, 0, 'a', 7};
    // After the key "a" only one byte is left, too few for a two-byte length, so unpacking stops
    // with the single entry.
    r = sm_unpack_relation(odd, sizeof odd);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->count, 1);
    e_rel_free(r);
}

TEST(SmartModuleBytes, Vote)
{
    struct Row {
        unsigned a, b, c;
        int ok;
        unsigned out;
    } rows[] = {{1, 1, 1, 1, 1},
                {0x1234, 0x1234, 0x9999, 1, 0x1234},
                {0x1234, 0x9999, 0x1234, 1, 0x1234},
                {0x9999, 0x1234, 0x1234, 1, 0x1234},
                {1, 2, 3, 0, 0}};
    for (const Row &r : rows) {
        unsigned out = 0;
        // Any two of the three reads that agree give the result, whatever position the odd one is
        // in. Three different values make the vote fail with 0, and out is then not checked.
        EXPECT_EQ(sm_vote_values(nullptr, "code_crc", r.a, r.b, r.c, &out), r.ok);
        if (r.ok) {
            EXPECT_EQ(out, r.out);
        }
    }
}

// ---- against the simulated board ----

struct Outcome {
    std::string exception;
    // Holds the exception's data pointer as an integer, so a raised value such as a bad echo byte
    // can be compared directly.
    intptr_t data = 0;
    // Stays -1 until the wrapped function returns normally; a raised exception leaves it at -1.
    intptr_t value = -1;
    bool done = false;
};

// W_DONE is the state pf_call returns to. W_CATCH, one above PF_STATE_CATCH, is the state the
// universal handler pushed in wrap resumes at.
enum { W_DONE = 1, W_CATCH = PF_STATE_CATCH + 1 };

struct WrapArgs {
    pf_Function fn;
    void *args;
    Outcome *out;
};

// Runs one pf function and records what it returned or raised.
int wrap(pf_Frame *f)
{
    // The frame's args are the test's WrapArgs, set up by start.
    WrapArgs *w = (WrapArgs *)f->args;
    switch (f->state) {
    case PF_STATE_ENTER:
        // The handler is pushed before the call, so an exception raised anywhere inside fn lands
        // in W_CATCH instead of leaving the task.
        pf_handler_push(f, PF_UNIVERSAL, W_CATCH);
        f->task->run_again = 1;
        pf_call(f->task, w->fn, w->args, W_DONE, 0);
        return 0;
    case W_DONE:
        w->out->value = f->returned;
        w->out->done = true;
        // The handler from the enter step, and any other still on the frame, is dropped before the
        // normal return.
        while (f->handlers)
            pf_handler_pop(f);
        f->task->run_again = 1;
        pf_return(f->task, 0, 0);
        return 0;
    case W_CATCH:
        w->out->exception = f->exception->name;
        w->out->data = (intptr_t)f->exception->data;
        w->out->done = true;
        // The name and data are copied out first, because the caught exception is popped right
        // after.
        pf_exception_pop(f);
        f->task->run_again = 1;
        pf_return(f->task, 0, 0);
        return 0;
    default:
        return 0;
    }
}

// Each test gets a fresh in-process server whose device client "HLSS_1" talks over a socket pair
// to the simulated HLS board held in hls. The server has 16 smart-module slots, each with its
// handler started.
class SmartModules : public ::testing::Test {
protected:
    void SetUp() override
    {
        sv = vesk::testing::open_server(root);
        ASSERT_NE(sv, nullptr);
        int sp[2];
        // sp[0] becomes the server's client socket; sp[1] is kept as peer, the board's end, which
        // pump reads and writes.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
        // Both ends must be non-blocking: pump reads until read stops returning data, and a
        // blocking read would hang once the socket is empty.
        fcntl(sp[0], F_SETFL, O_NONBLOCK);
        fcntl(sp[1], F_SETFL, O_NONBLOCK);
        e_Client *c = e_sv_new_client(sv, sp[0]);
        ASSERT_NE(c, nullptr);
        c->mode = ModeDevice;
        c->name = strdup("HLSS_1");
        c->connector = strdup("HLSS_1");
        id = c->client_id;
        peer = sp[1];
        // The expansion-module layer is set up before the module table, and both must succeed
        // before any handler starts.
        ASSERT_EQ(sv_expmod2_setup(sv, id), 1);
        ASSERT_NE(sm_table_new(sv, id, 16), nullptr);
        // One handler is started for each channel 0 to 15, matching the table size of 16.
        for (int i = 0; i < 16; i++)
            sm_start_handler(sv, id, i);
    }
    void TearDown() override
    {
        // task is only set by start, so tests that never call it leave it null.
        if (task)
            pf_task_free(task);
        close(peer);
        vesk::testing::close_server(sv);
    }
    // Carries bytes both ways until both sides are quiet.
    void pump()
    {
        // The round limit bounds pump if the two sides keep answering each other.
        for (int round = 0; round < 10000; round++) {
            std::string in;
            char buf[4096];
            ssize_t n;
            while ((n = read(peer, buf, sizeof buf)) > 0)
                in.append(buf, (size_t)n);
            // Everything the server wrote is handed to the simulated board in one piece, and
            // whatever the board answers comes back.
            std::string out = hls.feed(in);
            // Done only when neither side produced bytes in the same round.
            if (out.empty() && in.empty())
                return;
            if (!out.empty()) {
                ASSERT_EQ(write(peer, out.data(), out.size()), (ssize_t)out.size());
                char probe;
                // After writing, the server's client socket is peeked, and the client is read for
                // as long as bytes wait. This stops early if a read does not return 1, so the
                // server has taken in the board's answer before the next round.
                while (recv(e_sv_client(sv, id)->fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
                    if (e_sv_read_client(sv, id) != 1)
                        break;
            }
        }
    }
    void ticks(int n)
    {
        for (int i = 0; i < n; i++) {
            // One tick runs every tick hook once. The pump after it carries any bytes the tick
            // produced.
            e_sv_hooks_call(sv, &sv->tick_hooks, nullptr);
            pump();
        }
    }
    // Runs fn on a task of the test's own (not a module handler).
    void start(pf_Function fn, void *args)
    {
        // The earlier task is not freed here, so a test that starts twice must free it itself
        // first.
        task = pf_task_new("test task");
        wa = WrapArgs{fn, args, &out};
        pf_toplevel_call(task, wrap, &wa, 0);
        // The first run passes null args; the wrapped function then waits for the byte or tick
        // values delivered by bytes or by hand.
        pf_run_with_args(task, nullptr);
    }
    void bytes(std::initializer_list<int> list)
    {
        for (int b : list)
            pf_run_with_args(task, (void *)(intptr_t)(SM_RUN_BYTE + b));
    }
    void plug(int ch, const std::string &serial)
    {
        hls.plug(ch, std::make_unique<SimSmartModule>(serial));
        hls.board.set("HLSS_AIN", "EXTERNAL_MODULE_ENABLE", "YES", ch);
        char port[16];
        // The port is 0x7E00 plus the channel as lowercase hex, so channel 5 gives "0x7e05", the
        // text the detection test looks for in the transcript.
        snprintf(port, sizeof port, "0x%04x", 0x7E00 + ch);
        hls.board.set("HLSS_AIN", "EXTERNAL_MODULE_PORT", port, ch);
    }
    // Runs the queue until the request is done or the ticks run out.
    sm_Request *finish(int ch, int rid, int max_ticks = 2000)
    {
        // The pump comes first, so bytes sent when the request was queued reach the board before
        // any tick.
        pump();
        // Stops as soon as the request is done; after max_ticks the lookup below may find nothing,
        // and tests check that with ASSERT_NE.
        for (int i = 0; i < max_ticks && !sm_request_done(sv, id, ch, rid); i++)
            ticks(1);
        return sm_find_done_request(sv, id, ch, rid);
    }

    vesk::testing::DeviceRoot root;
    e_Server *sv = nullptr;
    int id = -1, peer = -1;
    SimHlsBoard hls{16};
    pf_Task *task = nullptr;
    WrapArgs wa{};
    Outcome out;
    // sm_do_command stores its response buffer here; the tests free it.
    unsigned char *resp = nullptr;
    int resp_len = 0;
};

TEST_F(SmartModules, ExtendedLengthGives272BytesAndStatus3)
{
    static const unsigned char req[] = {'x'};
    sm_CommandArgs a{sv, id, 3, req, 1, &resp, &resp_len, 125};
    start(sm_do_command, &a);
    // After the echo 'x', the two bytes following 0x3F give the length low byte first: 0x10, 0x01
    // is 0x0110 = 272.
    bytes({'x', 0x3F, 0x10, 0x01});
    for (int i = 0; i < 272; i++)
        bytes({i & 0xFF});
    ASSERT_TRUE(out.done);
    EXPECT_EQ(out.value, 3);
    ASSERT_EQ(resp_len, 272);
    // Byte 271 was sent as 271 & 0xFF, i.e. 15, so this checks the last byte is kept.
    EXPECT_EQ(resp[271], 271 & 0xFF);
    // The response buffer belongs to the caller.
    free(resp);
}

TEST_F(SmartModules, StatusByteZeroEndsTheCommand)
{
    static const unsigned char req[] = {0x6A, 1};
    sm_CommandArgs a{sv, id, 3, req, 2, &resp, &resp_len, 125};
    start(sm_do_command, &a);
    // The echo 0x6A 0x01 matches the request, and a 0x00 status byte right after it ends the
    // command with no response, so resp stays null.
    bytes({0x6A, 0x01, 0x00});
    ASSERT_TRUE(out.done);
    EXPECT_EQ(out.value, 0);
    EXPECT_EQ(resp, nullptr);
    EXPECT_EQ(resp_len, 0);
}

TEST_F(SmartModules, BadEchoCarriesTheEcho)
{
    static const unsigned char req[] = {'a'};
    sm_CommandArgs a{sv, id, 3, req, 1, &resp, &resp_len, 125};
    start(sm_do_command, &a);
    // The first byte back differs from 'a', so the command raises at once, with the received byte
    // as the exception data.
    bytes({0x42});
    ASSERT_TRUE(out.done);
    EXPECT_EQ(out.exception, "Bad echo");
    EXPECT_EQ(out.data, 0x42);
}

TEST_F(SmartModules, TicksTimeOutAndOtherReasonsAreRefused)
{
    // With the last field 2, the second tick raises the timeout and the first does not.
    sm_ByteArgs a{sv, id, 3, 0, 2};
    start(sm_get_byte, &a);
    pf_run_with_args(task, nullptr);  // no news: ignored
    pf_run_with_args(task, (void *)(intptr_t)SM_RUN_TICK);
    EXPECT_FALSE(out.done);
    pf_run_with_args(task, (void *)(intptr_t)SM_RUN_TICK);
    EXPECT_EQ(out.exception, "Timed out");
    // Freed here because start does not free the previous task.
    pf_task_free(task);
    out = Outcome{};
    start(sm_get_byte, &a);
    // 0x30001 is neither the tick value nor a byte value the function accepts, so it is refused
    // and handed back as the data.
    pf_run_with_args(task, (void *)(intptr_t)0x30001);
    EXPECT_EQ(out.exception, "Unexpected call reason");
    EXPECT_EQ(out.data, 0x30001);
}

TEST_F(SmartModules, CommandRequestReadsStatusAndCrcs)
{
    plug(2, "SMSTRF1UA-1234");
    static const unsigned char req[] = {'a'};
    // A retry count of 1 makes a single try; the returned id is positive.
    int rid = sm_queue_command(sv, id, 2, req, 1, 0, 1);
    EXPECT_GT(rid, 0);
    sm_Request *r = finish(2, rid);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, SM_ERR_NONE);
    sm_Command *c = (sm_Command *)r->data;
    EXPECT_EQ(c->status, 0);
    ASSERT_EQ(c->response_length, 7);
    // 7 response bytes from the simulated module, the first of them 0xF7.
    EXPECT_EQ(c->response[0], 0xF7);
    // Once discarded, the request is no longer found as done.
    sm_discard_request(sv, id, 2, rid);
    EXPECT_FALSE(sm_request_done(sv, id, 2, rid));
}

TEST_F(SmartModules, ThreeTimeOutsGiveCodeTwoAndStayDone)
{
    plug(4, "SMSTRF1UA-1234");
    hls.module(4)->silent = true;
    static const unsigned char req[] = {'a'};
    // The module never answers, so each of the 3 tries ends in a timeout and sends one byte,
    // giving 3 entries in module_bytes.
    int rid = sm_queue_command(sv, id, 4, req, 1, 10, 3);
    sm_Request *r = finish(4, rid);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, SM_ERR_TIMEOUT);
    EXPECT_EQ(hls.module_bytes.size(), 3u);  // one try per retry
    EXPECT_TRUE(sm_request_done(sv, id, 4, rid));
}

TEST_F(SmartModules, RetriesZeroRunsOnceAndDetachedIsFreed)
{
    plug(4, "SMSTRF1UA-1234");
    hls.module(4)->silent = true;
    static const unsigned char req[] = {'a'};
    // A retry count of 0 still makes one try, just as 1 does.
    int rid = sm_queue_command(sv, id, 4, req, 1, 5, 0);
    sm_Request *r = finish(4, rid);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(hls.module_bytes.size(), 1u);
    // A detached request gets no id back (0).
    EXPECT_EQ(sm_queue_request(sv, id, 4, SM_REQ_SET_AUTO, nullptr, nullptr, 1, SM_DETACHED), 0);
    pump();
    // The detached request is not put on the done list, so the command from before is still its
    // head.
    EXPECT_EQ(sm_get_module(sv, id, 4)->done, r);  // only the command is kept
}

TEST_F(SmartModules, BadRequestTypeIsACommandError)
{
    // Type 6 is not a request type the handler accepts, so it fails as a command error within a
    // single tick, with no module plugged.
    int rid = sm_queue_request(sv, id, 1, 6, nullptr, nullptr, 1, 0);
    sm_Request *r = finish(1, rid, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, SM_ERR_COMMAND);
}

TEST_F(SmartModules, ShortStatusReplyIsACommandError)
{
    plug(6, "SMSTRF1UA-1234");
    hls.module(6)->short_a = true;
    sm_Module *m = sm_get_module(sv, id, 6);
    // Marked present by hand, so the read of all data runs without a detection first.
    m->present = 1;
    int rid = sm_queue_request(sv, id, 6, SM_REQ_READ_ALL, nullptr, nullptr, 1, 0);
    sm_Request *r = finish(6, rid);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, SM_ERR_COMMAND);
}

TEST_F(SmartModules, DifferentCrcsFailTheVoteAsBadCrc)
{
    plug(6, "SMSTRF1UA-1234");
    // The module answers each read of its CRC with a different value, so the vote finds no two
    // alike.
    hls.module(6)->vary_crc = true;
    sm_get_module(sv, id, 6)->present = 1;
    int rid = sm_queue_request(sv, id, 6, SM_REQ_READ_ALL, nullptr, nullptr, 1, 0);
    sm_Request *r = finish(6, rid);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, SM_ERR_BAD_CRC);
}

TEST_F(SmartModules, WrongDataCrcIsBadCrc)
{
    plug(6, "SMSTRF1UA-1234");
    hls.module(6)->wrong_crc = true;
    sm_get_module(sv, id, 6)->present = 1;
    int rid = sm_queue_request(sv, id, 6, SM_REQ_READ_ALL, nullptr, nullptr, 1, 0);
    sm_Request *r = finish(6, rid);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, SM_ERR_BAD_CRC);
}

TEST_F(SmartModules, ForcedDetectionFindsTheModuleAndReadsItsData)
{
    plug(5, "SMSTRBA-350-12345678");
    // Plugging turned the port on; switching it off here makes the detection enable it itself, as
    // the transcript checks below.
    hls.board.set("HLSS_AIN", "EXTERNAL_MODULE_ENABLE", "NO", 5);
    int rid = sm_queue_request(sv, id, 5, SM_REQ_ENSURE_DETECT, nullptr, nullptr, 1, 0);
    ASSERT_NE(finish(5, rid), nullptr);
    sm_Module *m = sm_get_module(sv, id, 5);
    EXPECT_EQ(m->present, 1);
    // The read of all data was queued behind it.
    ticks(50);
    ASSERT_NE(m->factory, nullptr);
    EXPECT_STREQ(e_rel_value(m->factory, "SN"), "SMSTRBA-350-12345678");
    EXPECT_STREQ(e_rel_value(m->user, "owner"), "lab");
    EXPECT_STREQ(m->code_version, "SM 2.1");
    EXPECT_STREQ(m->code_build_date, "Mar 14 2019 10:42:00");
    EXPECT_EQ(m->status, 0xF7);
    bool enabled = false, voltage = false;
    for (const std::string &t : hls.transcript) {
        // Detection must write the port and a 4 V excitation for channel 5, and leave the module's
        // LED at 0.
        enabled |= t == "SET LUN=HLSS_AIN CHANNEL=5 EXTERNAL_MODULE_PORT=0x7e05";
        voltage |= t == "SET LUN=HLSS_AIN CHANNEL=5 EXCITATION_VOLTAGE=4";
    }
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(voltage);
    EXPECT_EQ(hls.module(5)->led, 0);
}

TEST_F(SmartModules, AbsentModuleAfterTriesAttemptsAndPortDisabled)
{
    int rid = sm_queue_request(sv, id, 7, SM_REQ_ENSURE_DETECT, nullptr, nullptr, 1, 0);
    ASSERT_NE(finish(7, rid), nullptr);
    EXPECT_EQ(sm_get_module(sv, id, 7)->present, 0);
    // Voltage raised to 4 V, so 50 tries: 50 / 8 + 3 probes.
    EXPECT_EQ(hls.module_bytes.size(), 9u);
    ASSERT_FALSE(hls.transcript.empty());
    bool disabled = false, restored = false;
    for (const std::string &t : hls.transcript) {
        disabled |= t == "SET LUN=HLSS_AIN CHANNEL=7 EXTERNAL_MODULE_ENABLE=NO";
        // rfind with position 0 is a prefix test, so any formatting of 0.0 counts.
        restored |= t.rfind("SET LUN=HLSS_AIN CHANNEL=7 EXCITATION_VOLTAGE=0.0", 0) == 0;
    }
    EXPECT_TRUE(disabled);
    EXPECT_FALSE(restored);  // raised in step 4, not by the monitor rule
}

TEST_F(SmartModules, AutoDetectionNoticesPlugAndPull)
{
    // The (void *)1 argument turns automatic detection on for channel 9.
    sm_queue_request(sv, id, 9, SM_REQ_SET_AUTO, (void *)1, nullptr, 1, SM_DETACHED);
    ticks(40);
    EXPECT_EQ(sm_get_module(sv, id, 9)->present, 0);
    plug(9, "SMITC1-1234");
    ticks(400);
    EXPECT_EQ(sm_get_module(sv, id, 9)->present, 1);
    // A null module stands for pulling the module out.
    hls.plug(9, nullptr);
    ticks(400);
    EXPECT_EQ(sm_get_module(sv, id, 9)->present, 0);
    // A command queued during a detection aborts it and is served.
    plug(9, "SMITC1-1234");
    // Thirty ticks after plugging, the automatic detection has started but has not finished when
    // the command is queued.
    ticks(30);
    static const unsigned char req[] = {'m'};
    int rid = sm_queue_command(sv, id, 9, req, 1, 0, 1);
    sm_Request *r = finish(9, rid);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, SM_ERR_NONE);
}

TEST_F(SmartModules, DataWithStatusTenAreAcceptedOtherStatusesNot)
{
    struct Row {
        int status, error;
    } rows[] = {{10, SM_ERR_NONE}, {3, SM_ERR_COMMAND}};
    for (const Row &r : rows) {
        plug(6, "SMSTRF1UA-1234");
        hls.module(6)->data_status = r.status;
        sm_Module *m = sm_get_module(sv, id, 6);
        m->present = 1;
        // Freed and cleared each round, so the second round starts without factory data, as the
        // first did.
        free(m->factory_data);
        m->factory_data = nullptr;
        int rid = sm_queue_request(sv, id, 6, SM_REQ_READ_ALL, nullptr, nullptr, 1, 0);
        sm_Request *q = finish(6, rid);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->error, r.error) << r.status;
        sm_discard_request(sv, id, 6, rid);
    }
}

namespace order {
// The hook gets only the server, so the client id is passed through this variable.
int client = -1;
int queue_two(e_Server *sv, void *, void *)
{
    static const unsigned char m[] = {'m'};
    // Queued from a completion hook: served after what already waits, in this order.
    int a = sm_queue_command(sv, client, 2, m, 1, 0, 1);
    int b = sm_queue_command(sv, client, 2, m, 1, 0, 1);
    (void)a;
    (void)b;
    // Returns 1 like the other hooks here.
    return 1;
}
} // namespace order

TEST_F(SmartModules, RequestsQueuedFromAHookComeAfterTheWaitingOnes)
{
    plug(2, "SMSTRF1UA-1234");
    order::client = id;
    static const unsigned char m[] = {'m'};
    int first = sm_queue_command(sv, id, 2, m, 1, 0, 1);
    int second = sm_queue_command(sv, id, 2, m, 1, 0, 1);
    // Hooks of the first request, run when it completes.
    e_Hook **hooks = sm_request_hooks(sv, id, 2, first);
    ASSERT_NE(hooks, nullptr);
    e_sv_hook_add(sv, hooks, order::queue_two, nullptr, 0);
    pump();
    ticks(5);
    sm_Module *mod = sm_get_module(sv, id, 2);
    std::vector<int> done;
    for (sm_Request *r = mod->done; r; r = r->next)
        done.insert(done.begin(), r->id);
    // Ids are handed out one after another, and the two queued from the hook finish after second,
    // which was already waiting.
    EXPECT_EQ(done, (std::vector<int>{first, second, second + 1, second + 2}));
}

TEST_F(SmartModules, QuietRequestDoesNotAbortADetection)
{
    plug(8, "SMITC1-1234");
    hls.board.set("HLSS_AIN", "EXTERNAL_MODULE_ENABLE", "NO", 8);
    // Channel 8's port is off, so the automatic detection has something to do.
    int det = sm_queue_request(sv, id, 8, SM_REQ_AUTO_DETECT, nullptr, nullptr, 1, 0);
    ticks(5);  // waiting its 25 ticks
    // Quiet and detached: it neither aborts the detection nor stays on the done list.
    sm_queue_request(sv, id, 8, SM_REQ_SET_AUTO, nullptr, nullptr, 1, SM_QUIET | SM_DETACHED);
    sm_Request *r = finish(8, det);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(sm_get_module(sv, id, 8)->present, 1);  // the detection ran to its end
    // Not quiet: the detection is dropped and the new request served.
    plug(9, "SMITC1-1234");
    int det2 = sm_queue_request(sv, id, 9, SM_REQ_AUTO_DETECT, nullptr, nullptr, 1, 0);
    ticks(5);
    static const unsigned char m[] = {'m'};
    int cmd = sm_queue_command(sv, id, 9, m, 1, 0, 1);
    ASSERT_NE(finish(9, cmd), nullptr);
    // The dropped detection still ends up on the done list, with the module left absent.
    ASSERT_NE(sm_find_done_request(sv, id, 9, det2), nullptr);
    EXPECT_EQ(sm_get_module(sv, id, 9)->present, 0);
}

namespace two {
struct Args {
    e_StSmArgs sm;
    // Stays -1 until e_st_sm_do_request returns; the returned value is then the finished
    // sm_Request pointer.
    intptr_t result = -1;
};
int task(pf_Frame *f)
{
    auto *a = static_cast<Args *>(f->args);
    switch (f->state) {
    case PF_STATE_ENTER:
        f->task->run_again = 1;
        // Resumes in state 1 with the request's result in f->returned.
        pf_call(f->task, e_st_sm_do_request, &a->sm, 1, 0);
        return 0;
    case 1:
        a->result = f->returned;
        f->task->run_again = 1;
        pf_return(f->task, 0, 0);
        return 0;
    default:
        return 0;
    }
}
} // namespace two

// Two tasks with requests on one module: both take the module, and both go on only once both
// requests have finished.
TEST_F(SmartModules, TwoTasksShareAModuleUnderTheManager)
{
    plug(2, "SMSTRF1UA-1234");
    static const unsigned char m[] = {'m'};
    e_StateManager *mgr = e_state_manager_new(sv);
    two::Args args[2];
    for (auto &a : args) {
        pf_Task *t = pf_task_new("two");
        // Each task is registered with the manager before its request is set up, since the
        // arguments take the record.
        e_StateTask *rec = e_state_task_new(mgr, t);
        e_st_sm_command_args(&a.sm, rec, id, 2, m, 1, 0, 1, nullptr);
        pf_toplevel_call(t, two::task, &a, 0);
        // The first run queues the request through the manager, then the task waits.
        pf_run_with_args(t, nullptr);
    }
    // One run of the manager's own task takes the module for the waiting requests.
    pf_run_with_args(mgr->task, nullptr);
    // The mode is keyed by channel plus 16 times the client id: channel 2 of client 1 is 18.
    EXPECT_STREQ(e_state_get_mode(mgr->current, "SM_REQ", 2 + 16 * id), "YES");
    for (int i = 0; i < 200 && !mgr->done; i++) {
        ticks(1);
        // Each tick is followed by the pass hooks, which let the manager see the requests
        // finishing.
        e_sv_hooks_call(sv, &sv->pass_hooks, nullptr);
    }
    EXPECT_TRUE(mgr->done);
    for (auto &a : args) {
        ASSERT_NE(a.result, -1);
        auto *r = reinterpret_cast<sm_Request *>(a.result);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->error, SM_ERR_NONE);
        // The requests are discarded by the test, since they were left on the done list.
        sm_discard_request(sv, id, 2, r->id);
    }
    // Once both requests are over, the module is released again.
    EXPECT_STREQ(e_state_get_mode(mgr->current, "SM_REQ", 2 + 16 * id), "NO");
    e_state_manager_free(mgr);
}

TEST_F(SmartModules, LedSwitchIgnoresACommandError)
{
    sm_SwitchArgs a{sv, id, 3, 0, 1};
    start(sm_led, &a);
    // The echo matches, and the status 0x30 makes the command fail, yet sm_led returns 0 without
    // raising.
    bytes({0x6A, 0x01, 0x30});
    EXPECT_TRUE(out.done);
    EXPECT_EQ(out.exception, "");
    EXPECT_EQ(out.value, 0);
}

} // namespace
