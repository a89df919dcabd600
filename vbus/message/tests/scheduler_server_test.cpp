// The "scheduler" request on the real server against a schedule server of our own: the
// list is fetched with "after=", past times act at the next check, the list is fetched
// again from the last event on, the connection's report, and what a client close does.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "vbus/sv_guard.h"
#include "vesk/testing/schedserver.h"
#include "vesk/testing/server.h"

namespace {

using vesk::testing::ScheduleServer;

// Bytes that are there now (after a short wait for the first); false at end of file.
bool read_some(int fd, std::string *got)
{
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0)
        return true;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0)
        return false;
    if (n > 0)
        got->append(buf, static_cast<size_t>(n));
    return true;
}

class Scheduler : public vesk::testing::ServerTest {
protected:
    // Serves "/schedule" from the `schedule` function (by the "after=" it is given) and every
    // other path with an action reply naming it.
    ScheduleServer web{[this](const std::string &target) { return answer(target); }};
    std::function<ScheduleServer::Reply(long long after)> schedule = [](long long) {
        return ScheduleServer::Reply{200, ""};
    };

    static std::string action_reply(const std::string &target)
    {
        return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nACTION " + target;
    }

    ScheduleServer::Reply answer(const std::string &target)
    {
        if (target.rfind("/schedule", 0) == 0)
            return schedule(ScheduleServer::after_of(target));
        ScheduleServer::Reply r;
        r.raw = action_reply(target);
        return r;
    }

    // Opens a scheduler with this query; the connection, or -1.
    int open_scheduler(const std::string &query)
    {
        int fd = vesk::testing::connect_tcp(2345);
        std::string req = "GET /scheduler?" + query + " HTTP/1.0\r\n\r\n";
        if (fd >= 0 && send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // Steps the loop timer one tick at a time, reading the connection (fd -1: none) after
    // each, until done() holds or the server closed the connection; false when neither came
    // within the rounds. ticks counts the ticks stepped.
    bool pump(int fd, std::string *got, const std::function<bool()> &done, int rounds = 3000)
    {
        for (int i = 0; i < rounds; i++) {
            if (done())
                return true;
            if (fd >= 0 && !read_some(fd, got))
                return done() || (closed = true);
            if (!server().step_ticks(1) || !server().wait_ticks_taken())
                return false;
            ticks++;
            if (fd < 0)
                usleep(1000);
        }
        return done();
    }

    std::string url_query(const std::string &path) { return "url=" + web.url(path); }

    bool closed = false;
    int ticks = 0;
};

// The body after the scheduler's reply head.
std::string after_head(const std::string &s)
{
    auto at = s.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : s.substr(at + 4);
}

TEST_F(Scheduler, PastTimesActAtTheNextCheckAndTheListIsFetchedAgainFromTheLastEvent)
{
    ASSERT_TRUE(web.listening());
    const long long started = static_cast<long long>(time(nullptr));
    schedule = [&](long long after) {
        std::string body;
        if (after >= started)
            body = "100 " + web.url("/act/a") + "\nnotanumber " + web.url("/act/x") + "\n200   " + web.url("/act/b") +
                   "\nnoblank\n";
        else if (after == 200)
            body = "300 " + web.url("/act/c") + "\n";
        return ScheduleServer::Reply{200, body};
    };
    ASSERT_TRUE(start_server());
    int fd = open_scheduler(url_query("/schedule"));
    ASSERT_GE(fd, 0);
    std::string got;
    // Tick at which each request had been answered.
    std::vector<int> answered_at;
    ASSERT_TRUE(pump(fd, &got, [&] {
        while (answered_at.size() < web.requests().size())
            answered_at.push_back(ticks);
        return closed;
    })) << got << server().log();
    close(fd);

    const std::vector<std::string> reqs = web.requests();
    ASSERT_EQ(reqs.size(), 6u) << got;
    EXPECT_EQ(reqs[0].rfind("/schedule?after=", 0), 0u);
    EXPECT_GE(ScheduleServer::after_of(reqs[0]), started);
    EXPECT_LE(ScheduleServer::after_of(reqs[0]), static_cast<long long>(time(nullptr)));
    EXPECT_EQ(reqs[1], "/act/a");
    EXPECT_EQ(reqs[2], "/act/b");
    EXPECT_EQ(reqs[3], "/schedule?after=200");
    EXPECT_EQ(reqs[4], "/act/c");
    EXPECT_EQ(reqs[5], "/schedule?after=300");
    // A check comes every 26 ticks: an event whose time has passed runs at the first one
    // after the list was read, never a whole period later.
    EXPECT_LE(answered_at[1] - answered_at[0], 27 + 3) << got;

    EXPECT_EQ(got.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << got;
    for (const char *line : {"Got next event, time = 100, action_url = ", "EVENT: next_event = 100\r\n",
                             "CONNECTING ACTION: url = ", "ACTION /act/a", "EVENT: next_event = 200\r\n",
                             "ACTION /act/c", "NOTHING LEFT TO DO\n"})
        EXPECT_NE(got.find(line), std::string::npos) << line << "\n" << got;
    EXPECT_EQ(got.find("/act/x"), std::string::npos) << got;
    // Verbose 1 leaves out the list itself and the countdown.
    EXPECT_EQ(got.find("SCHEDULE: "), std::string::npos) << got;
    EXPECT_TRUE(server().running());
}

TEST_F(Scheduler, VerboseZeroSendsOnlyTheHeadAndTheActionsRawReplies)
{
    const long long started = static_cast<long long>(time(nullptr));
    schedule = [&](long long after) {
        return ScheduleServer::Reply{
            200, after >= started ? "5 " + web.url("/act/one") + "\n6 " + web.url("/act/two") + "\n" : ""};
    };
    ASSERT_TRUE(start_server());
    int fd = open_scheduler(url_query("/schedule") + "&Verbose=0");
    ASSERT_GE(fd, 0);
    std::string got;
    ASSERT_TRUE(pump(fd, &got, [&] { return closed; })) << got;
    close(fd);
    EXPECT_EQ(got.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << got;
    EXPECT_EQ(after_head(got), action_reply("/act/one") + action_reply("/act/two"));
}

TEST_F(Scheduler, OneFetchKeepsABoundedListAndReportsTheRest)
{
    const long long started = static_cast<long long>(time(nullptr));
    const int lines = 256 + 3;
    schedule = [&](long long after) {
        std::string body;
        if (after >= started)
            for (int i = 1; i <= lines; i++)
                body += std::to_string(i) + " " + web.url("/act/" + std::to_string(i)) + "\n";
        return ScheduleServer::Reply{200, body};
    };
    ASSERT_TRUE(start_server());
    int fd = open_scheduler(url_query("/schedule") + "&Verbose=2");
    ASSERT_GE(fd, 0);
    std::string got;
    ASSERT_TRUE(pump(fd, &got, [&] { return got.find("SCH[255]") != std::string::npos; })) << got;
    close(fd);
    EXPECT_NE(got.find("schedule count = 256..."), std::string::npos) << got;
    EXPECT_EQ(got.find("SCH[256]"), std::string::npos);
    for (int i = 257; i <= lines; i++)
        EXPECT_NE(got.find("SCHEDULE FULL, DROPPED: TIME: " + std::to_string(i) + ", URL: "), std::string::npos) << i;
    EXPECT_EQ(got.find("DROPPED: TIME: 256,"), std::string::npos);
}

// Requests that end the scheduler: what the connection last says, then its close.
TEST_F(Scheduler, FailuresEndTheSchedulerWithTheirReport)
{
    ASSERT_TRUE(start_server());
    const long long started = static_cast<long long>(time(nullptr));
    struct Case {
        std::string name, query;
        ScheduleServer::Reply reply;
        std::string last;
    } cases[] = {
        {"no url", "Verbose=1", {}, "Need URL argument\r\n"},
        {"empty url", "url=", {}, "Need URL argument\r\n"},
        {"blank in the url", url_query("/sched%20ule"), {}, "CONNECTION FAILED for " + web.url("/sched ule?after=")},
        {"line break in the url", url_query("/schedule%0d%0aX:1"), {}, "CONNECTION FAILED for "},
        {"not http", url_query("/schedule"), {0, "", "garbage\r\n\r\n"}, "NOTHING LEFT TO DO\n"},
        {"status 404", url_query("/schedule"), {404, "100 " + web.url("/act/a") + "\n"}, "NOTHING LEFT TO DO\n"},
        {"empty list", url_query("/schedule"), {200, ""}, "NOTHING LEFT TO DO\n"},
        {"no time in the list", url_query("/schedule"), {200, "soon " + web.url("/act/a") + "\n"},
         "NOTHING LEFT TO DO\n"},
        {"control byte in an action", url_query("/schedule"), {200, "100 " + web.url("/act/a\tb") + "\n"},
         "CONNECTION FAILED\n"},
        {"unreachable (nothing listens on port 1)", "url=http://127.0.0.1:1/schedule", {}, "NOTHING LEFT TO DO\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // The case's list comes once; any fetch after it finds the list empty.
        int served = 0;
        schedule = [&](long long after) {
            return after >= started && served++ == 0 ? k.reply : ScheduleServer::Reply{200, ""};
        };
        size_t before = web.requests().size();
        closed = false;
        int fd = open_scheduler(k.query);
        ASSERT_GE(fd, 0);
        std::string got;
        ASSERT_TRUE(pump(fd, &got, [&] { return closed; })) << got;
        close(fd);
        auto at = got.rfind(k.last);
        ASSERT_NE(at, std::string::npos) << got;
        if (k.last.back() == '\n') {
            EXPECT_EQ(at + k.last.size(), got.size()) << got;
        }
        if (k.name == "no url" || k.name == "empty url") {
            EXPECT_EQ(got.rfind("HTTP/1.0 404 Need URL argument\r\n", 0), 0u) << got;
        }
        // Lines without a time are used up without an event, and the list is fetched again
        // at once from the same point.
        if (k.name == "no time in the list") {
            auto r = web.requests();
            ASSERT_EQ(r.size(), before + 2);
            EXPECT_EQ(r[before], r[before + 1]);
            EXPECT_EQ(got.find("EVENT"), std::string::npos) << got;
        }
        // A URL that could change the request line never reaches a server.
        if (k.last.rfind("CONNECTION FAILED", 0) == 0) {
            for (size_t i = before; i < web.requests().size(); i++)
                EXPECT_EQ(web.requests()[i].find_first_of(" \t\r\n"), std::string::npos) << web.requests()[i];
        }
    }
    EXPECT_TRUE(server().running()) << server().log();
}

// The client closes its connection before the first check: without AbortOnClose the
// schedule runs on with nobody listening; with it the scheduler ends at once.
TEST_F(Scheduler, ClientCloseKeepsTheScheduleRunningUnlessAbortOnClose)
{
    const long long started = static_cast<long long>(time(nullptr));
    schedule = [&](long long after) {
        return ScheduleServer::Reply{200, after >= started ? "100 " + web.url("/act/a") + "\n" : ""};
    };
    ASSERT_TRUE(start_server());
    for (int abort_on_close : {0, 1}) {
        SCOPED_TRACE(abort_on_close);
        size_t before = web.requests().size();
        closed = false;
        int fd = open_scheduler(url_query("/schedule") + "&AbortOnClose=" + std::to_string(abort_on_close));
        ASSERT_GE(fd, 0);
        std::string got;
        while (got.find("\r\n\r\n") == std::string::npos)
            ASSERT_TRUE(read_some(fd, &got)) << got;
        close(fd);
        // The server has taken the close once the slot shows it: the scheduler's slot goes
        // (abort), or stays without its descriptor.
        std::string clients;
        bool taken = false;
        for (int i = 0; i < 200 && !taken; i++) {
            clients = server().exchange("GET /clientinfo HTTP/1.0\r\n\r\n");
            auto at = clients.find("name: _Scheduler\n");
            taken = abort_on_close ? at == std::string::npos
                                   : at != std::string::npos && clients.find("fd: -1\n", at) != std::string::npos;
        }
        ASSERT_TRUE(taken) << clients;
        if (abort_on_close) {
            EXPECT_TRUE(server().wait_log("scheduler_client_exceptor AbortOnClose, aborting schedule"));
            // Nothing is fetched any more however long the ticks go on.
            ASSERT_TRUE(server().step_ticks(60) && server().wait_ticks_taken());
            usleep(50000);
            EXPECT_EQ(web.requests().size(), before);
        } else {
            EXPECT_TRUE(server().wait_log("scheduler_client_exceptor continuing schedule"));
            ASSERT_TRUE(pump(-1, nullptr, [&] {
                auto r = web.requests();
                return r.size() >= before + 3 && r.back().rfind("/schedule?after=100", 0) == 0;
            })) << server().log();
            auto r = web.requests();
            EXPECT_EQ(r[before + 1], "/act/a");
            // The list was used up and nothing came after it: the slot has gone.
            ASSERT_TRUE(pump(-1, nullptr, [&] {
                return server().exchange("GET /clientinfo HTTP/1.0\r\n\r\n").find("_Scheduler") == std::string::npos;
            }, 200));
        }
    }
    EXPECT_TRUE(server().running());
}

// Schedulers hold their connection for their report as streams do and count against the
// same limit. One whose client left without AbortOnClose runs its schedule on with no
// connection, and no longer holds a place under the limit.
TEST_F(Scheduler, ASchedulerHoldsAStreamPlaceUntilItsClientLeaves)
{
    const long long started = static_cast<long long>(time(nullptr));
    // One event an hour on: every schedule waits for it.
    schedule = [&](long long) {
        return ScheduleServer::Reply{200, std::to_string(started + 3600) + " " + web.url("/act/later") + "\n"};
    };
    ASSERT_TRUE(start_server());
    auto head_of = [&](int fd) {
        std::string got;
        bool open = true;
        for (int i = 0; i < 500 && open && got.find("\r\n") == std::string::npos; i++)
            open = read_some(fd, &got);
        return got.substr(0, got.find("\r\n"));
    };
    auto schedulers = [&](const char *what) {
        const std::string clients = server().exchange("GET /clientinfo HTTP/1.0\r\n\r\n");
        int n = 0;
        for (size_t at = clients.find("name: _Scheduler\n"); at != std::string::npos;
             at = clients.find("name: _Scheduler\n", at + 1)) {
            const size_t next = clients.find("\nClient: ", at);
            const bool left = clients.substr(at, next == std::string::npos ? std::string::npos : next - at)
                                  .find("fd: -1\n") != std::string::npos;
            n += left == (std::string(what) == "left");
        }
        return n;
    };
    std::vector<int> fds;
    for (int i = 0; i < E_SV_STREAM_CLIENTS_MAX; i++) {
        fds.push_back(open_scheduler(url_query("/schedule") + "&AbortOnClose=0"));
        ASSERT_GE(fds.back(), 0);
        ASSERT_EQ(head_of(fds.back()).find("200"), 9u) << i;
    }
    // A stream of another kind is refused as well as one more scheduler.
    for (const std::string &request : {"/scheduler?" + url_query("/schedule"), std::string("/timeouttest")}) {
        SCOPED_TRACE(request);
        EXPECT_NE(server().exchange("GET " + request + " HTTP/1.0\r\n\r\n").find("503"), std::string::npos);
    }
    close(fds[0]);
    ASSERT_TRUE(pump(-1, nullptr, [&] { return schedulers("left") == 1; }, 200));
    // Its place is free; its schedule runs on beside the new one.
    const int again = open_scheduler(url_query("/schedule") + "&AbortOnClose=0");
    ASSERT_GE(again, 0);
    EXPECT_EQ(head_of(again).find("200"), 9u);
    EXPECT_EQ(schedulers("left"), 1);
    EXPECT_EQ(schedulers("connected"), E_SV_STREAM_CLIENTS_MAX);
    EXPECT_NE(server().exchange("GET /timeouttest HTTP/1.0\r\n\r\n").find("503"), std::string::npos);
    close(again);
    for (size_t i = 1; i < fds.size(); i++)
        close(fds[i]);
    EXPECT_TRUE(server().running());
}

} // namespace
