// The hardware routes and the smart module requests in-process: each request's connection
// is one end of a socket pair whose other end the test reads; the board work behind the LED,
// the write and the master clock is played by the test.
#include "vbus/req_pf.h"
#include "vbus/sm.h"
#include "vbus/sv_app.h"
#include "vbus/sv_expmod2.h"
#include "vbus/sv_http.h"
#include "vbus/sv_routes.h"
#include "vesk/e_rel.h"
#include "vesk/testing/inproc_server.h"

#include <gtest/gtest.h>

#include <regex.h>

#include <fcntl.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Keep what the board ops were asked: each LED state in order, the master clock selection, the
// result the next write task returns and the last text written. SetUp resets all four.
std::vector<int> g_lit;
int g_selection = 0;
int g_write_result = 1;
std::string g_written;

// A board task that is done at once with the given result.
int done_task(pf_Frame *f)
{
    // Acts only on entry: it marks the task to run again and hands its args value to pf_return as
    // the task's result.
    if (f->state != PF_STATE_ENTER)
        return 0;
    f->task->run_again = 1;
    pf_return(f->task, (intptr_t)f->args, 0);
    return 0;
}
int fake_led(pf_Task *t, e_StateTask *, int, int, int lit)
{
    // Records the lit state, then starts and runs a done_task that returns 1.
    g_lit.push_back(lit);
    pf_toplevel_call(t, done_task, (void *)(intptr_t)1, 0);
    pf_run_with_args(t, nullptr);
    return 1;
}
int fake_write(pf_Task *t, e_StateTask *, int, int, const char *text)
{
    g_written = text ? text : "";
    // The task's result is g_write_result, so a test sets that to 0 to make the write fail.
    pf_toplevel_call(t, done_task, (void *)(intptr_t)g_write_result, 0);
    pf_run_with_args(t, nullptr);
    return 1;
}
int fake_get() { return g_selection; }
int fake_set(int sel)
{
    g_selection = sel;
    return 1;
}

class Routes : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_lit.clear();
        g_selection = 0;
        g_write_result = 1;
        g_written.clear();
        // Installed before the server opens. The field order is write, LED, then get and set of
        // the selection.
        e_sv_BoardOps ops{fake_write, fake_led, fake_get, fake_set};
        e_sv_install_board_ops(&ops);
        sv = vesk::testing::open_server(root);
        ASSERT_NE(sv, nullptr);
    }
    void TearDown() override
    {
        for (int fd : peers)
            close(fd);
        // Frees the table of each client that has one, skipping expmod2 clients. This runs before
        // close_server because sm_table_free takes sv.
        for (int id = 0; id < sv->nclients; id++)
            if (e_Client *c = e_sv_client(sv, id); c && c->sm_table && !sv_expmod2_is_expmod2_client(sv, id)) {
                sm_Table *t = (sm_Table *)c->sm_table;
                sm_table_free(sv, t);
            }
        vesk::testing::close_server(sv);
        // Clears the board ops so they do not carry into the next test.
        e_sv_install_board_ops(nullptr);
    }
    // A connection with its request relation; the test's end is kept for reading.
    int http(std::vector<std::pair<const char *, std::string>> q)
    {
        int sp[2];
        // sp[0] becomes the server's connection. The test reads sp[1], which is non-blocking so
        // out() stops when nothing is left instead of waiting.
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
        fcntl(sp[1], F_SETFL, O_NONBLOCK);
        e_Client *c = e_sv_new_client(sv, sp[0]);
        c->mode = ModeClient;
        c->settings = e_rel_new(0, 0);
        for (auto &[n, v] : q)
            c->settings = e_rel_set_raw(c->settings, n, (int)strlen(n), v.data(), (int)v.size());
        peers.push_back(sp[1]);
        // Client ids must stay below 4096, the size of peer_of.
        peer_of[c->client_id] = sp[1];
        return c->client_id;
    }
    std::string out(int id)
    {
        // Flushes only while the connection exists; after it closes, only the bytes already in the
        // socket are read.
        if (e_sv_client(sv, id))
            e_sv_flush(sv, id);
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = read(peer_of[id], buf, sizeof buf)) > 0)
            s.append(buf, (size_t)n);
        return s;
    }
    static std::string body(const std::string &reply)
    {
        size_t at = reply.find("\r\n\r\n");
        // With no blank line the whole reply is returned, so output without headers reads as its
        // body.
        return at == std::string::npos ? reply : reply.substr(at + 4);
    }
    // A board client with a "serial" and, when asked, smart module records.
    int board(const char *name, const char *serial, bool modules)
    {
        // fd -1 makes a board with no socket, with its name and connector both set from name.
        e_Client *c = e_sv_new_client(sv, -1);
        c->mode = ModeDevice;
        c->name = strdup(name);
        c->connector = strdup(name);
        c->settings = e_rel_set_value(e_rel_new(0, 0), "serial", serial);
        c->board_slot = 1;
        // Only boards with a table can carry smart modules. Channel 16 finds nothing in the tests
        // below, so the 16 channels run below it.
        if (modules)
            sm_table_new(sv, c->client_id, 16);
        return c->client_id;
    }
    sm_Module *present(int client, int ch, const char *sn)
    {
        // Marks the module present and gives it a factory record with its SN and a user record;
        // user_data returns the user record.
        sm_Module *m = sm_get_module(sv, client, ch);
        m->present = 1;
        m->factory = e_rel_set_value(e_rel_new(0, 0), "SN", sn);
        m->user = e_rel_set_value(e_rel_new(0, 0), "owner", "lab");
        return m;
    }
    // Runs a request task on ticks until its connection is done.
    void run_task(int id, int max = 1000)
    {
        for (int i = 0; i < max; i++) {
            e_Client *c = e_sv_client(sv, id);
            // Stops once the connection is gone or has no kind_record left. Each pass runs the
            // pass hooks and then the handler, so tasks started by the board ops move on.
            if (!c || !c->kind_record)
                return;
            e_sv_hooks_call(sv, &sv->pass_hooks, nullptr);
            req_pf_handler(sv, id);
        }
    }

    vesk::testing::DeviceRoot root;
    e_Server *sv = nullptr;
    std::vector<int> peers;
    int peer_of[4096] = {};
};

TEST_F(Routes, JsonRecordsWithEscapes)
{
    int id = http({});
    e_Relation *a = e_rel_set_value(e_rel_set_value(e_rel_new(0, 0), "a", "1"), "b", "it's \"x\"\\\n");
    e_Relation *empty = e_rel_new(0, 0);
    int counter = 0;
    EXPECT_EQ(http_list_begin(sv, id, "json"), 1);
    EXPECT_EQ(http_write_record(sv, id, "json", a, "X", &counter), 1);
    EXPECT_EQ(http_write_record(sv, id, "json", empty, "X", &counter), 1);
    EXPECT_EQ(http_list_end(sv, id, "json"), 1);
    EXPECT_EQ(out(id), "[\n{\n'a':'1',\n'b':'it\\'s \\\"x\\\"\\\\\\u000a'\n}\n,\n{\n}\n]\n");
    // Each record written adds one, the empty one included.
    EXPECT_EQ(counter, 2);
    // Begin refuses txt and write refuses xml, each returning 0.
    EXPECT_EQ(http_list_begin(sv, id, "txt"), 0);
    EXPECT_EQ(http_write_record(sv, id, "xml", a, "X", &counter), 0);
    e_rel_free(a);
    e_rel_free(empty);
}

TEST_F(Routes, ListInQemHasHardAndSmartItems)
{
    // Three boards: one with a table, one without, and one with an empty serial, which the list
    // leaves out.
    int b1 = board("HLSS_1", "QXHLS.01-0001", true);
    board("Brg_2", "QXBRG.01-0002", false);
    board("Other", "", false);
    present(b1, 3, "SMITC1-1234");
    int id = http({{"?2", "qem"}});
    req_pf_start(sv, id, req_pf_hardware_list, "hardware_list");
    run_task(id);
    std::string b = body(out(id));
    // Items are numbered in one sequence. The smart module's section holds its factory record and
    // then its user record.
    EXPECT_EQ(b, "\n[HardItem_1]\nserial=QXHLS.01-0001\n\n[HardItem_2]\nserial=QXBRG.01-0002\n"
                 "\n[SmartItem_3]\nSN=SMITC1-1234\nowner=lab\n");
    int j = http({{"?2", "json"}});
    req_pf_start(sv, j, req_pf_hardware_list, "hardware_list");
    run_task(j);
    // Only the json opening is checked.
    EXPECT_EQ(body(out(j)).substr(0, 2), "[\n");
}

TEST_F(Routes, EmptyJsonList)
{
    int id = http({{"?2", "json"}});
    req_pf_start(sv, id, req_pf_hardware_list, "hardware_list");
    run_task(id);
    // With no boards, the json list is just its brackets.
    EXPECT_EQ(body(out(id)), "[\n]\n");
}

TEST_F(Routes, SmartModuleByBoardFormAndSerial)
{
    int b = board("HLSS_1", "QXHLS.01-0001", true);
    present(b, 2, "SMSTRF1UA-1234");
    // Found by board serial and channel text. Channel 16 is past the table, and an unknown serial
    // finds nothing.
    EXPECT_EQ(http_find_smart_module(sv, 0, nullptr, "QXHLS.01-0001", "2"), sm_get_module(sv, b, 2));
    EXPECT_EQ(http_find_smart_module(sv, 0, nullptr, "QXHLS.01-0001", "16"), nullptr);
    EXPECT_EQ(http_find_smart_module(sv, 0, nullptr, "QXHLS.01-0001", "3"), nullptr);  // not present
    EXPECT_EQ(http_find_smart_module(sv, 0, nullptr, "QXHLS.01-9999", "2"), nullptr);
    // A module serial alone finds it, with empty board and channel.
    EXPECT_EQ(http_find_smart_module(sv, 0, "SMSTRF1UA-1234", "", ""), sm_get_module(sv, b, 2));
    int id = http({{"?1", "QXHLS.01-0001/2/smartmodule"}, {"?2", "QXHLS.01-0001"}, {"?3", "2"}, {"?4", "user_data"},
                   {"?5", "txt"}});
    http_sm_data(sv, id);
    // user_data in txt returns the user record's lines only.
    EXPECT_EQ(body(out(id)), "owner=lab\n");
    int bad = http({{"?1", "x"}, {"?2", "QXHLS.01-0001"}, {"?3", "16"}, {"?4", "user_data"}, {"?5", "txt"}});
    http_sm_data(sv, bad);
    EXPECT_NE(out(bad).find("404"), std::string::npos);
}

TEST_F(Routes, LedRateBlinksThreeTimesAndEndsOff)
{
    int b = board("HLSS_1", "QXHLS.01-0001", true);
    present(b, 2, "SMSTRF1UA-1234");
    int id = http({{"?1", "SMSTRF1UA-1234"}, {"rate", "2"}, {"count", "3"}});
    req_pf_start(sv, id, req_pf_hardware_sm_led, "hardware_sm_led");
    run_task(id);
    // Three blinks give six LED calls, on then off each time, so the LED ends off.
    EXPECT_EQ(g_lit, (std::vector<int>{1, 0, 1, 0, 1, 0}));
    std::string t = body(out(id));
    // The first line counts the six steps with lit 1 and the rate; 25 / (2 * 6) = 2.08333 Hz.
    EXPECT_EQ(t.substr(0, t.find('\n') + 1), "6 (1) (2.08333 Hz)\n");
    EXPECT_NE(t.find("1 (0) (2.08333 Hz)\n"), std::string::npos);
    double reported = 0;
    // floor(25 / (2 * 2)) = floor(6.25) = 6 ticks per half period.
    EXPECT_EQ(http_led_half_period(2, &reported), 6);
    EXPECT_NEAR(reported, 2.08333, 1e-5);
    // A rate that is zero, negative, NaN or infinite gives 0, which the route refuses with a 404.
    // A tiny positive rate is held at INT32_MAX.
    EXPECT_EQ(http_led_half_period(0, nullptr), 0);
    EXPECT_EQ(http_led_half_period(-1, nullptr), 0);
    EXPECT_EQ(http_led_half_period(NAN, nullptr), 0);
    EXPECT_EQ(http_led_half_period(INFINITY, nullptr), 0);
    EXPECT_EQ(http_led_half_period(1e-300, nullptr), INT32_MAX);
    int nan_id = http({{"?1", "SMSTRF1UA-1234"}, {"rate", "nan"}});
    req_pf_start(sv, nan_id, req_pf_hardware_sm_led, "hardware_sm_led");
    run_task(nan_id);
    EXPECT_NE(out(nan_id).find("404"), std::string::npos);
    // With lit and no rate, the LED is set once and lit=1 is echoed.
    int lit = http({{"?1", "SMSTRF1UA-1234"}, {"lit", "1"}});
    req_pf_start(sv, lit, req_pf_hardware_sm_led, "hardware_sm_led");
    run_task(lit);
    EXPECT_EQ(body(out(lit)), "lit=1\n");
    EXPECT_EQ(g_lit.back(), 1);
}

TEST_F(Routes, DataWriteTakesThePutBody)
{
    int b = board("HLSS_1", "QXHLS.01-0001", true);
    present(b, 4, "SMSTRF1UA-1234");
    int id = http({{"?1", "SMSTRF1UA-1234"}, {"?HTTP_request", "PUT"}, {"=content-length", "8"}});
    e_Client *c = e_sv_client(sv, id);
    // The PUT body is placed straight into the connection's input, with its length matching
    // content-length 8.
    memcpy(c->input, "a=b\nc=d\n", 8);
    c->input_length = 8;
    req_pf_start(sv, id, req_pf_hardware_sm_data_write, "req_hardware_sm_data_write");
    run_task(id);
    EXPECT_EQ(g_written, "a=b\nc=d\n");
    EXPECT_EQ(body(out(id)), "DATA SUCCESSFULLY WRITTEN\n");
    // Write tasks from here on return 0.
    g_write_result = 0;
    int f = http({{"?1", "SMSTRF1UA-1234"}, {"?HTTP_request", "PUT"}, {"=content-length", "0"}});
    req_pf_start(sv, f, req_pf_hardware_sm_data_write, "req_hardware_sm_data_write");
    run_task(f);
    EXPECT_NE(out(f).find("Smart Module write failed"), std::string::npos);
    // A GET to the write route is refused before any write.
    int g = http({{"?1", "SMSTRF1UA-1234"}, {"?HTTP_request", "GET"}});
    req_pf_start(sv, g, req_pf_hardware_sm_data_write, "req_hardware_sm_data_write");
    run_task(g);
    EXPECT_NE(out(g).find("Not a PUT request"), std::string::npos);
}

TEST_F(Routes, MasterSampleRateInQem)
{
    int id = http({{"?2", "qem"}, {"rate", "98304"}});
    http_master_sample_rate(sv, id);
    EXPECT_EQ(body(out(id)), "\n[message_1]\ntext=Master Sample Rate set to 98304 Hz\nreset_required=1\n"
                             "master_sample_rate=98304\nstatus=eom\n");
    // 98304 Hz is accepted and sets selection 1, and the qem reply says a reset is needed.
    EXPECT_EQ(g_selection, 1);
    int same = http({{"?2", "txt"}});
    // With no rate, the current rate is reported, which follows from the selection set above.
    http_master_sample_rate(sv, same);
    EXPECT_EQ(body(out(same)), "text=Master Sample Rate is 98304 Hz\nmaster_sample_rate=98304\n");
    // A rate that is not a supported value is refused.
    int bad = http({{"?2", "txt"}, {"rate", "12345"}});
    http_master_sample_rate(sv, bad);
    EXPECT_NE(out(bad).find("Bad sample rate"), std::string::npos);
}

TEST_F(Routes, LedRouteTakesOnlyTheTilde)
{
    // Routes are tried in order and the first match wins. route holds the 1-based index, and
    // name_group picks the sub-match with the resource name.
    e_sv_http_compile_routes();
    auto matches = [](const char *path, int *route, std::string *name) {
        for (int i = 0; i < e_sv_http_route_count(); i++) {
            e_sv_http_route *r = e_sv_http_route_at(i);
            regmatch_t m[E_SV_HTTP_ROUTE_MATCHES];
            if (regexec(&r->compiled, path, E_SV_HTTP_ROUTE_MATCHES, m, 0) != 0)
                continue;
            *route = i + 1;
            *name = std::string(path + m[r->name_group].rm_so, (size_t)(m[r->name_group].rm_eo - m[r->name_group].rm_so));
            return true;
        }
        return false;
    };
    int route = 0;
    std::string name;
    EXPECT_TRUE(matches("~/hardware/SMSTRF1UA-1234/led.txt", &route, &name));
    EXPECT_EQ(route, 4);
    EXPECT_EQ(name, "led");
    // Only a '~' prefix reaches the LED route, and '-' matches no route at all for this path.
    EXPECT_FALSE(matches("-/hardware/SMSTRF1UA-1234/led.txt", &route, &name));
    EXPECT_TRUE(matches("-/hardware/QXHLS.01-0001/2/smartmodule/user_data.txt", &route, &name));
    EXPECT_EQ(route, 2);
    EXPECT_EQ(name, "user_data");
    EXPECT_TRUE(matches("-/hardware/list.json", &route, &name));
    EXPECT_EQ(route, 1);
}

// ---- the smart module requests ----

TEST_F(Routes, SmsendAnswersHandleThenOutcome)
{
    int sp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
    // A device client with a real socket pair, both ends non-blocking, set up as expmod2 with a
    // table and a handler on channel 2.
    fcntl(sp[0], F_SETFL, O_NONBLOCK);
    fcntl(sp[1], F_SETFL, O_NONBLOCK);
    peers.push_back(sp[1]);
    e_Client *hc = e_sv_new_client(sv, sp[0]);
    hc->mode = ModeDevice;
    hc->name = strdup("HLSS_1");
    hc->connector = strdup("HLSS_1");
    int h = hc->client_id;
    ASSERT_EQ(sv_expmod2_setup(sv, h), 1);
    sm_table_new(sv, h, 16);
    sm_start_handler(sv, h, 2);

    int none = http({{"connector", "HLSS_9"}, {"Channel", "2"}, {"Packet", "a"}});
    sm_http_smsend(sv, none);
    EXPECT_NE(out(none).find("No such device"), std::string::npos);
    int far = http({{"connector", "HLSS_1"}, {"Channel", "16"}, {"Packet", "a"}});
    sm_http_smsend(sv, far);
    EXPECT_NE(out(far).find("No Smart Module handler"), std::string::npos);
    // The two failed sends leave last_request_id at 0.
    EXPECT_EQ(sm_get_module(sv, h, 2)->last_request_id, 0);

    int id = http({{"connector", "HLSS_1"}, {"Channel", "2"}, {"Packet", "a"}});
    sm_http_smsend(sv, id);
    std::string first = out(id);
    // The first call answers with the handle only, with no error line yet.
    EXPECT_NE(first.find("\r\nhandle = 1\r\n"), std::string::npos);
    EXPECT_EQ(first.find("error ="), std::string::npos);
    // These bytes are delivered on channel 2 as the module's answer, so the next call on the same
    // connection sends the outcome.
    for (int b : {0x61, 0x02, 0x12, 0x34})
        sm_deliver_byte(sv, h, 2, (unsigned char)b);
    sm_http_smsend(sv, id);
    std::string rest = out(id);
    EXPECT_NE(rest.find("error = NONE\r\nstatus = 0\r\nlength = 2\r\nresponse ="), std::string::npos) << rest;
    EXPECT_EQ(sm_get_module(sv, h, 2)->done, nullptr);  // taken out and freed

    int poke = http({{"connector", "HLSS_1"}, {"Channel", "2"}, {"Packet", "x"}});
    // The poke is queued at the head of the module's requests with timeout 125.
    sm_http_smpoke(sv, poke);
    sm_Module *m = sm_get_module(sv, h, 2);
    ASSERT_NE(m->head, nullptr);
    EXPECT_EQ(((sm_Poke *)m->head->data)->timeout, 125);
    EXPECT_EQ(m->head->type, SM_REQ_POKE);

    // A handler that serves its queue is never idle: detection is refused.
    int det = http({{"connector", "HLSS_1"}, {"Channel", "2"}});
    sm_http_smdetect(sv, det);
    EXPECT_NE(out(det).find("Smart Module handler busy"), std::string::npos);
}

} // namespace
