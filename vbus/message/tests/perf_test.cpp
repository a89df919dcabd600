// Performance counters in-process on a stepped wall clock: charging, resets, the two
// report sections and the waste settings.
#include "vbus/e_server.h"
#include "vbus/sv_perf.h"
#include "vesk/e_rel.h"
#include "vesk/testing/inproc_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>

namespace {

// fake_clock returns g_now, and only advance moves it, so every charge sees exact microsecond
// counts.
struct timeval g_now = {5000, 0};
void fake_clock(struct timeval *tv) { *tv = g_now; }
// Adds usec and carries whole seconds. For example, 5000.0 plus 700000 and then 600000 gives
// 5001.300000.
void advance(long usec)
{
    g_now.tv_usec += usec;
    g_now.tv_sec += g_now.tv_usec / 1000000;
    g_now.tv_usec %= 1000000;
}

class Perf : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_now = {5000, 0};
        // The clock is installed before the server opens, so its first time reads come from g_now.
        // TearDown restores the default with nullptr.
        e_sv_set_clock(fake_clock);
        sv = vesk::testing::open_server(root);
        ASSERT_NE(sv, nullptr);
    }
    void TearDown() override
    {
        vesk::testing::close_server(sv);
        e_sv_set_clock(nullptr);
    }
    // Runs a request handler on a fresh connection with the query as its parameters and
    // returns everything it wrote.
    std::string request(int (*handler)(e_Server *, int), const char *query = "")
    {
        int sp[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
        e_Client *c = e_sv_new_client(sv, sp[0]);
        // The handler reads its parameters from the client's settings, which are decoded here from
        // the query string.
        c->settings = e_rel_decode_query_string(query, 0);
        int id = c->client_id;
        handler(sv, id);
        EXPECT_GT(e_sv_client(sv, id)->deleting, 0); // every one of them closes after its reply
        // Flushing before the delete sends the reply to sp[1], and read_all gathers it for up to
        // five seconds.
        e_sv_flush(sv, id);
        e_sv_delete_client(sv, id);
        std::string got = vesk::testing::read_all(sp[1], std::chrono::seconds(5));
        close(sp[1]);
        return got;
    }
    static std::string body(const std::string &r)
    {
        auto at = r.find("\r\n\r\n");
        // The body starts after the first blank line of the HTTP reply. A reply without one gives
        // an empty body.
        return at == std::string::npos ? std::string() : r.substr(at + 4);
    }
    e_sv_perf *rec() { return static_cast<e_sv_perf *>(sv->perf); }

    vesk::testing::DeviceRoot root;
    e_Server *sv = nullptr;
};

TEST_F(Perf, ChargingAddsTheTimeSinceTheMarkWithCarryAndMovesTheMark)
{
    e_sv_perf_charge(sv, PerfIdle); // off: nothing to charge, nothing made
    EXPECT_EQ(sv->perf, nullptr);
    e_sv_perf_reset(sv);
    ASSERT_TRUE(sv->perf_on);
    struct Step {
        long usec;
        int counter;
    } steps[] = {{700000, PerfIdle}, {600000, PerfIdle}, {250, PerfInput}, {1999999, PerfModules}, {1, PerfModules}};
    for (const Step &s : steps) {
        advance(s.usec);
        e_sv_perf_charge(sv, s.counter);
    }
    EXPECT_EQ(rec()->counters[PerfIdle].wall_sec, 1);
    EXPECT_EQ(rec()->counters[PerfIdle].wall_usec, 300000);
    EXPECT_EQ(rec()->counters[PerfInput].wall_sec, 0);
    EXPECT_EQ(rec()->counters[PerfInput].wall_usec, 250);
    EXPECT_EQ(rec()->counters[PerfModules].wall_sec, 2);
    EXPECT_EQ(rec()->counters[PerfModules].wall_usec, 0);
    // Each charge moves the mark to the current time, so every step is charged only for its own
    // interval.
    EXPECT_EQ(rec()->mark.wall_sec, g_now.tv_sec);
    EXPECT_EQ(rec()->mark.wall_usec, g_now.tv_usec);
    e_sv_perf_charge(sv, PerfCounters); // outside the table: ignored
    e_sv_perf_charge(sv, -1);
}

TEST_F(Perf, EnablingTwiceResetsTheCountersAndDisablingFreesTheRecord)
{
    // The first enable makes the record; a second enable only resets it, as the reply text shows.
    EXPECT_EQ(body(request(e_sv_perf_enable_request)), "Performance monitoring enabled\r\n");
    advance(400000);
    e_sv_perf_charge(sv, PerfIdle);
    e_sv_perf_count(sv, PerfBytesInput, 42);
    ASSERT_EQ(rec()->events[PerfBytesInput], 42u);
    EXPECT_EQ(body(request(e_sv_perf_enable_request)), "Performance monitoring reset\r\n");
    EXPECT_EQ(rec()->counters[PerfIdle].wall_usec, 0);
    // The reset request's own input is not counted: nothing reads from a socket pair here.
    EXPECT_EQ(rec()->events[PerfBytesInput], 0u);
    EXPECT_EQ(rec()->start.wall_sec, g_now.tv_sec);
    std::string off = request(e_sv_perf_disable_request);
    EXPECT_EQ(off.substr(0, off.find("\r\n")), "HTTP/1.0 200 OK");
    EXPECT_EQ(body(off), "Performance monitoring disabled\r\n");
    EXPECT_EQ(sv->perf, nullptr);
    EXPECT_FALSE(sv->perf_on);
    std::string again = request(e_sv_perf_disable_request);
    EXPECT_EQ(again.substr(0, again.find("\r\n")), "HTTP/1.0 404 AlreadyDisabled");
    e_sv_perf_count(sv, PerfMainLoops, 1); // off: no record to count in
}

TEST_F(Perf, TheUpdatedSectionCoversOnlyTheTimeSinceTheLastReport)
{
    e_sv_perf_reset(sv);
    advance(2500000);
    e_sv_perf_charge(sv, PerfIdle);
    e_sv_perf_count(sv, PerfMainLoops, 10);
    std::string first = body(request(e_sv_perf_get_request));
    // The first report's cumulative and updated sections both cover the 2.5 s since the reset. Ten
    // main loops over 2.5 s is 4.00 per second.
    EXPECT_EQ(first.rfind("Cumulative performance monitoring data for 2.500000 seconds (", 0), 0u) << first;
    EXPECT_NE(first.find("\r\nUpdated performance monitoring data for 2.500000 seconds ("), std::string::npos);
    EXPECT_NE(first.find("                          Idle: wall 2.500000 (100.00%) process "), std::string::npos)
        << first;
    EXPECT_NE(first.find("                     MainLoops: counts 10 (4.00 per second)\r\n"), std::string::npos);
    EXPECT_EQ(first.find("nan"), std::string::npos) << first;

    // For the second report, cumulative covers 3.5 s but updated covers only the last 1.0 s. Idle
    // drops to 0% there, and Input takes 100%.
    advance(1000000);
    e_sv_perf_charge(sv, PerfInput);
    e_sv_perf_count(sv, PerfMainLoops, 5);
    std::string second = body(request(e_sv_perf_get_request));
    EXPECT_EQ(second.rfind("Cumulative performance monitoring data for 3.500000 seconds (", 0), 0u) << second;
    auto updated = second.find("\r\nUpdated performance monitoring data for 1.000000 seconds (");
    ASSERT_NE(updated, std::string::npos) << second;
    std::string tail = second.substr(updated);
    EXPECT_NE(tail.find("                          Idle: wall 0.000000 (0.00%)"), std::string::npos) << tail;
    EXPECT_NE(tail.find("                         Input: wall 1.000000 (100.00%)"), std::string::npos) << tail;
    EXPECT_NE(tail.find("                     MainLoops: counts 5 (5.00 per second)\r\n"), std::string::npos) << tail;
    // Right after a report the period is empty; shares of nothing are 0, never a division by zero.
    std::string third = body(request(e_sv_perf_get_request));
    EXPECT_EQ(third.find("nan"), std::string::npos) << third;
    EXPECT_EQ(third.find("inf"), std::string::npos) << third;
}

TEST_F(Perf, ReportWhileOffIs404MonitoringDisabled)
{
    std::string r = request(e_sv_perf_get_request);
    // While monitoring is off, the report is refused with a 404 status and a plain text body.
    EXPECT_EQ(r.substr(0, r.find("\r\n")), "HTTP/1.0 404 MonitoringDisabled");
    EXPECT_EQ(body(r), "Performance monitoring disabled\r\n");
}

TEST_F(Perf, SetwasteTakesCountsOrATimerPercentage)
{
    // Reading the rows: TimerPercent overrides Timer. Percentages of 50, 100 and 1e12 all stop at
    // the 328061 cap that also bounds the plain counts. Negative or unparsable values give 0.
    struct Case {
        const char *query;
        unsigned main_loop, timer;
    } cases[] = {
        {"", 0, 0},
        {"MainLoop=12&Timer=34", 12, 34},
        {"Timer=34&TimerPercent=50", 0, 328061},
        // Half a tick is the most either waste may take.
        {"TimerPercent=100", 0, 328061},
        {"TimerPercent=0.5", 0, 3280},
        {"TimerPercent=-5", 0, 0},
        {"TimerPercent=1e12", 0, 328061},
        {"MainLoop=2000000000&Timer=2000000000", 328061, 328061},
        {"MainLoop=-3&Timer=x", 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.query);
        std::string b = body(request(e_sv_perf_setwaste_request, k.query));
        EXPECT_EQ(b, "Main loop waste set to " + std::to_string(k.main_loop) + "\nTimer waste set to " +
                         std::to_string(k.timer) + "\n");
        // The server fields must match what the reply text announced.
        EXPECT_EQ(sv->main_loop_waste, k.main_loop);
        EXPECT_EQ(sv->timer_waste, k.timer);
    }
}

} // namespace
