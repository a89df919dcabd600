// The scheduler inside the test's process, with the server's clock in the test's hand: how
// the schedule reader turns a reply into entries whatever pieces it comes in, and how the
// scheduler waits for an event in the future.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "vbus/e_server.h"
#include "vbus/sv_scheduler.h"
#include "vesk/e_rel.h"
#include "vesk/testing/inproc_server.h"

namespace {

time_t g_now = 1000;
void fake_clock(struct timeval *tv)
{
    tv->tv_sec = g_now;
    tv->tv_usec = 0;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

class SchedulerCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_now = 1000;
        e_sv_set_clock(fake_clock);
        sv = vesk::testing::open_server(root);
        ASSERT_NE(sv, nullptr);
    }
    void TearDown() override
    {
        vesk::testing::close_server(sv);
        e_sv_set_clock(nullptr);
        for (int fd : peers)
            close(fd);
    }

    e_Client *slot()
    {
        int sp[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sp) != 0)
            return nullptr;
        peers.push_back(sp[1]);
        return e_sv_new_client(sv, sp[0]);
    }

    // A scheduler connection started with this query, and its schedule connection as the
    // scheduler would have opened it.
    void start(const std::string &query)
    {
        e_Client *s = slot();
        ASSERT_NE(s, nullptr);
        sid = s->client_id;
        sched_peer = peers.back();
        s->settings = e_rel_decode_query_string(query.c_str(), 0);
        s->handler = req_scheduler;
        req_scheduler(sv, sid);
        ASSERT_EQ(s->handler_state, 1);
        open_schedule_reader();
    }

    void open_schedule_reader()
    {
        e_Client *r = slot();
        ASSERT_NE(r, nullptr);
        rid = r->client_id;
        r->reader = scheduler_schedule_reader;
        r->exceptor = scheduler_exceptor;
        r->kind_link = sid;
        rec()->reader = rid;
        rec()->status = -2;
        sv->clients[sid]->handler_state = 4;
    }

    sv_Schedule *rec() { return static_cast<sv_Schedule *>(sv->clients[sid]->kind_record); }

    // Hands the bytes to the schedule reader in pieces of at most `piece`, as the main loop
    // reads them, then its end of file.
    void feed(const std::string &bytes, size_t piece)
    {
        for (size_t off = 0; off < bytes.size();) {
            e_Client *r = e_sv_client(sv, rid);
            if (!r || r->deleting)
                return; // the reader gave up on this reply
            size_t take = std::min(piece, bytes.size() - off);
            take = std::min(take, static_cast<size_t>(r->input_capacity - r->input_length - 1));
            ASSERT_GT(take, 0u) << "the reader let its buffer fill";
            char *fresh = r->input + r->input_length;
            memcpy(fresh, bytes.data() + off, take);
            r->input_length += static_cast<int>(take);
            r->input[r->input_length] = '\0';
            off += take;
            scheduler_schedule_reader(sv, rid, fresh, static_cast<int>(take));
        }
        if (e_Client *r = e_sv_client(sv, rid); r && !r->deleting)
            scheduler_exceptor(sv, rid, 0);
    }

    // The scheduler has ended: its record is gone and its connection closes.
    bool ended()
    {
        e_Client *c = e_sv_client(sv, sid);
        return !c || (c->deleting > 0 && c->kind_record == nullptr && c->handler_state == 0);
    }

    Entries entries()
    {
        Entries out;
        const e_Relation *r = rec()->schedule;
        for (int i = 0; r && i < r->count; i++)
            out.emplace_back(e_rel_idx_name(r, i), e_rel_idx_value(r, i));
        return out;
    }

    // One loop-timer tick for the scheduler, deletions included.
    void tick()
    {
        sv->ticks_pending = 1;
        e_sv_ticks(sv);
        if (sv->deletions_pending)
            e_sv_process_deletions(sv);
    }

    std::string output()
    {
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = recv(sched_peer, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            s.append(buf, static_cast<size_t>(n));
        return s;
    }

    vesk::testing::DeviceRoot root;
    e_Server *sv = nullptr;
    std::vector<int> peers;
    int sid = -1, rid = -1, sched_peer = -1;
};

const std::string kHead = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";

TEST_F(SchedulerCore, ListLinesBecomeEntriesWhateverPiecesTheyComeIn)
{
    const std::string body = "100 http://h/a\n"
                             "200 \t  http://h/b\r\n"     // white space after the time is cut, CR stays
                             "noblank\n"                  // no blank: nothing
                             "300   \n"                   // nothing after the blank: nothing
                             "soon http://h/c d\n"        // not a time: an entry all the same
                             " http://h/e\n"              // empty time
                             "400 http://h/f";            // no line end: never complete
    const Entries want = {{"100", "http://h/a"},
                          {"200", "http://h/b\r"},
                          {"soon", "http://h/c d"},
                          {"", "http://h/e"}};
    for (size_t piece : {size_t(1), size_t(2), size_t(7), size_t(50), size_t(100000)}) {
        SCOPED_TRACE(piece);
        start("url=http://h/list&Verbose=2");
        feed(kHead + body, piece);
        EXPECT_EQ(entries(), want);
        EXPECT_EQ(sv->clients[sid]->handler_state, 5);
        EXPECT_EQ(rec()->status, 200);
        const std::string out = output();
        EXPECT_NE(out.find("scheduler_schedule_reader, HEADERS:\n" + kHead), std::string::npos) << out;
        EXPECT_NE(out.find("TIME: 200, URL: http://h/b\r\n"), std::string::npos) << out;
        vesk::testing::free_server(sv);
        sv = vesk::testing::make_server();
    }
}

TEST_F(SchedulerCore, ALineLongerThanTheBufferIsDroppedAndTheNextOneKept)
{
    start("url=http://h/list");
    const std::string huge = "100 http://h/" + std::string(40000, 'a') + "\n";
    feed(kHead + huge + "200 http://h/b\n", 1000);
    EXPECT_EQ(entries(), (Entries{{"200", "http://h/b"}}));
    EXPECT_NE(output().find("SCHEDULE LINE TOO LONG, DROPPED\n"), std::string::npos);
}

TEST_F(SchedulerCore, AReplyOtherThan200GivesNoEntries)
{
    for (const std::string &reply : {std::string("HTTP/1.0 404 Not Found\r\n\r\n100 http://h/a\n"),
                                     std::string("HTTP/1.0 oops\r\n\r\n100 http://h/a\n"),
                                     std::string("100 http://h/a\n"), "HTTP/1.0 200 OK\r\nX: " + std::string(20000, 'x')}) {
        SCOPED_TRACE(reply.substr(0, 30));
        start("url=http://h/list&Verbose=2");
        feed(reply, 64);
        EXPECT_TRUE(entries().empty());
        EXPECT_EQ(sv->clients[sid]->handler_state, 5);
        tick();
        EXPECT_NE(output().find("NOTHING LEFT TO DO\n"), std::string::npos);
        EXPECT_TRUE(ended());
        vesk::testing::free_server(sv);
        sv = vesk::testing::make_server();
    }
}

// A future event: countdown reports while the clock runs towards it, the event when it has
// come, every time an entry once.
TEST_F(SchedulerCore, AFutureEventWaitsForItsTime)
{
    start("url=http://h/list&Verbose=2");
    // An action URL that fails at once keeps the test off the network.
    feed(kHead + "1030 ftp://h/a\n0 ftp://h/zero\n", 1000);
    ASSERT_EQ(entries().size(), 2u);
    output();
    tick(); // state 5 -> 1
    tick(); // countdown 1 -> 0, no check
    g_now = 1000;
    tick(); // the check: the next event is taken
    std::string out = output();
    EXPECT_NE(out.find("Got next event, time = 1030, action_url = ftp://h/a\n"), std::string::npos) << out;
    EXPECT_NE(out.find("TIME: 1000, 30 seconds til next event...\r\n"), std::string::npos) << out;
    EXPECT_EQ(rec()->next_event, 1030u);
    // The next check is 26 ticks on; the clock has not reached the event yet.
    g_now = 1029;
    for (int i = 0; i < 26; i++)
        tick();
    out = output();
    EXPECT_EQ(out.find("EVENT"), std::string::npos) << out;
    EXPECT_EQ(out.find("seconds til"), std::string::npos) << out; // 1 s is no multiple of 10
    g_now = 1030;
    for (int i = 0; i < 26; i++)
        tick();
    out = output();
    EXPECT_NE(out.find("EVENT: next_event = 1030\r\nCONNECTING ACTION: url = ftp://h/a\nCONNECTION FAILED\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(ended());
}

// The schedule connection goes without its exceptor (a peer's "stop" closed it): the
// scheduler does not wait for ever.
TEST_F(SchedulerCore, AScheduleConnectionThatVanishedEndsTheWait)
{
    start("url=http://h/list");
    e_sv_delete_client(sv, rid);
    tick();
    EXPECT_EQ(sv->clients[sid]->handler_state, 5);
    tick();
    EXPECT_TRUE(ended());
}

// A reader whose scheduler has gone (or whose slot now holds another scheduler) writes to
// nobody and discards its input.
TEST_F(SchedulerCore, AReaderOfAGoneSchedulerDiscardsItsInput)
{
    start("url=http://h/list&Verbose=2");
    const int old_reader = rid;
    rec()->reader = -1; // the scheduler moved on to another connection
    output();
    feed(kHead + "100 http://h/a\n", 10);
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(output(), "");
    EXPECT_EQ(e_sv_client(sv, old_reader) ? e_sv_client(sv, old_reader)->input_length : 0, 0);
}

} // namespace
