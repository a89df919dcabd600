// Request tasks on an in-process server object: how the connection's handler drives the
// task, and what the budget time-out and the deletion of the connection do to it.
#include "vbus/e_server.h"
#include "vbus/req_pf.h"
#include "vesk/e_rel.h"
#include "vesk/testing/inproc_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>

namespace {

// What a request function saw, and how it behaves.
struct Behaviour {
    // When set, ENTER pushes handlers for both kinds of news that resume the frame at CAUGHT, and
    // CAUGHT pushes them again, so every later piece of news is caught as well.
    bool catch_news = false;   // catches "Client deleted" and "Client state timed out"
    // The handlers pushed for this flag use -1 as their state. The deferral test shows that the
    // news held this way is raised again when the handler is popped on the third run.
    bool defer_news = false;   // holds them in a deferring handler instead
    // Counts the runs in state WAIT. The third run pops the handlers and returns.
    int runs = 0;
    // Gets the name of each caught exception appended, so a single catch leaves exactly that name,
    // as the news table expects.
    std::string caught;
    std::string param;         // "P" of the request copy
};
Behaviour g_b;

// WAIT is the state that every ordinary run enters and leaves the frame in. CAUGHT is the state
// that the catching handlers resume the frame in.
enum { WAIT = 1, CAUGHT = PF_STATE_CATCH + 1 };

// A resumable state machine. ENTER records the request's "P" value and pushes the handlers chosen
// in g_b. WAIT counts runs and returns on the third. CAUGHT records the exception and re-arms the
// handlers. UNROLL and DESCRIBE serve the task engine.
int request_fn(pf_Frame *f)
{
    req_pf_Record *rec = (req_pf_Record *)f->args;
    switch (f->state) {
    case PF_STATE_ENTER: {
        // SetUp gives the connection the settings "P=value", so the copy seen here yields "value".
        // A missing key is stored as the empty string.
        const char *p = e_rel_value(rec->q, "P");
        g_b.param = p ? p : "";
        if (g_b.catch_news) {
            pf_handler_push(f, "Client deleted", CAUGHT);
            pf_handler_push(f, "Client state timed out", CAUGHT);
        }
        if (g_b.defer_news) {
            pf_handler_push(f, "Client deleted", -1);
            pf_handler_push(f, "Client state timed out", -1);
        }
        f->state = WAIT;
        return 0;
    }
    case WAIT:
        if (++g_b.runs == 3) {  // finishes at its third run
            // The handlers are popped one by one. A nonzero result from a pop means news held by a
            // deferring handler has been raised again. The function then returns without pf_return
            // and leaves the task to deal with that exception.
            while (f->handlers)
                if (pf_handler_pop(f))
                    return 0;
            f->task->run_again = 1;
            pf_return(f->task, 0, 0);
        }
        return 0;
    case CAUGHT:
        // The exception is popped before the handlers are pushed again, so the frame goes back to
        // WAIT able to catch the next piece of news.
        g_b.caught += f->exception->name;
        pf_exception_pop(f);
        pf_handler_push(f, "Client deleted", CAUGHT);
        pf_handler_push(f, "Client state timed out", CAUGHT);
        f->state = WAIT;
        return 0;
    case PF_STATE_UNROLL:
        return 0;
    case PF_STATE_DESCRIBE:
        // Gives the name, file, line and argument format that backtraces and frame info report for
        // this frame.
        pf_describe(f, "request_fn", "request.cpp", 1, "()");
        return 0;
    default:
        // Every other state is passed to pf_bad_state. That call prints a message unless the frame
        // is being described.
        pf_bad_state(f, "request.cpp", 2);
        return 0;
    }
}

class RequestTask : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server is in-process and works on the fixture's device root. One end of a socket
        // pair becomes the client's connection, and the other end stays open in peer until
        // TearDown closes it.
        sv = vesk::testing::open_server(root);
        ASSERT_NE(sv, nullptr);
        int sp[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
        fcntl(sp[0], F_SETFL, O_NONBLOCK);
        peer = sp[1];
        e_Client *c = e_sv_new_client(sv, sp[0]);
        ASSERT_NE(c, nullptr);
        id = c->client_id;
        // The length 7 is the length of "P=value". These settings become the request copy that
        // request_fn reads.
        c->settings = e_rel_decode_query_string("P=value", 7);
        // g_b is global, so it is reset for every test before any task runs.
        g_b = Behaviour{};
    }
    void TearDown() override
    {
        // Each client that is still present has its task freed first. Its kind_record is then
        // cleared, so the client is deleted without still pointing at the freed task.
        for (int i = 0; i < sv->nclients; i++)
            if (sv->clients[i]) {
                pf_task_free((pf_Task *)sv->clients[i]->kind_record);
                sv->clients[i]->kind_record = nullptr;
                e_sv_delete_client(sv, i);
            }
        vesk::testing::close_server(sv);
        close(peer);
    }
    // The client is looked up by its id on each use instead of being held as a pointer.
    e_Client *client() { return e_sv_client(sv, id); }
    pf_Task *task() { return (pf_Task *)client()->kind_record; }
    // The connection's news as the server delivers it: -1 or -2 with the level marked.
    void news(int state, int level)
    {
        e_Client *c = client();
        e_sv_mark_deleting(sv, id, level);
        c->prev_handler_state = c->handler_state;
        c->handler_state = state;
        c->handler(sv, id);
    }

    vesk::testing::DeviceRoot root;
    e_Server *sv = nullptr;
    int id = -1, peer = -1;
};

TEST_F(RequestTask, RunsOncePerCallAndEndsWithTheConnection)
{
    // ENTER has already run by the time start returns: the parameter is recorded but no WAIT run
    // has been counted yet.
    req_pf_start(sv, id, request_fn, "unit");
    ASSERT_NE(task(), nullptr);
    EXPECT_STREQ(task()->description, ("Handler for HTTP request \"unit\" (client ID " + std::to_string(id) + ")").c_str());
    EXPECT_EQ(client()->handler, req_pf_handler);
    EXPECT_EQ(client()->handler_state, 1);
    EXPECT_EQ(g_b.param, "value");  // the task reads its own copy of the request
    EXPECT_EQ(g_b.runs, 0);

    req_pf_handler(sv, id);
    req_pf_handler(sv, id);
    EXPECT_EQ(g_b.runs, 2);
    EXPECT_EQ(client()->deleting, 0);
    // This is the third WAIT run, so request_fn pops its handlers and returns through pf_return.
    req_pf_handler(sv, id);  // the function returns: the connection closes after its output
    EXPECT_EQ(task()->top, nullptr);
    EXPECT_EQ(client()->deleting, 1);
    req_pf_handler(sv, id);  // the next call finds no frames and frees the task
    EXPECT_EQ(client()->kind_record, nullptr);
    EXPECT_EQ(client()->handler_state, 0);
}

// One news scenario. It gives the handlers request_fn pushes, the news state and deletion level
// that are delivered, whether the connection survives, and the names that are expected to be
// caught.
struct NewsCase {
    const char *what;
    bool catch_news, defer_news;
    int state, level;
    bool kept;
    const char *caught;
};

class RequestNews : public RequestTask, public ::testing::WithParamInterface<NewsCase> {};

TEST_P(RequestNews, CaughtNewsKeepsTheConnection)
{
    const NewsCase &k = GetParam();
    g_b.catch_news = k.catch_news;
    g_b.defer_news = k.defer_news;
    req_pf_start(sv, id, request_fn, "news");
    // A single WAIT run happens first, so the news arrives while the frame is waiting with its
    // handlers in place.
    req_pf_handler(sv, id);
    news(k.state, k.level);
    EXPECT_EQ(g_b.caught, k.caught) << k.what;
    // A kept connection still has its task, handler state 1 and no deletion mark. Otherwise the
    // task is freed, the state is 0 and the deletion level from the news remains.
    if (k.kept) {
        ASSERT_NE(client()->kind_record, nullptr) << k.what;
        EXPECT_EQ(client()->handler_state, 1) << k.what;
        EXPECT_EQ(client()->deleting, 0) << k.what;
    } else {
        EXPECT_EQ(client()->kind_record, nullptr) << k.what;
        EXPECT_EQ(client()->handler_state, 0) << k.what;
        EXPECT_EQ(client()->deleting, k.level) << k.what;
    }
}

// Deleted news uses state -2 with level 4 and timed-out news uses -1 with level 1. A deferred
// deletion keeps the connection, yet nothing reaches CAUGHT.
INSTANTIATE_TEST_SUITE_P(
    Table, RequestNews,
    ::testing::Values(NewsCase{"deleted, not caught", false, false, -2, 4, false, ""},
                      NewsCase{"timed out, not caught", false, false, -1, 1, false, ""},
                      NewsCase{"deleted, caught", true, false, -2, 4, true, "Client deleted"},
                      NewsCase{"timed out, caught", true, false, -1, 1, true, "Client state timed out"},
                      NewsCase{"deleted, deferred", false, true, -2, 4, true, ""}));

// A deferred deletion comes back when the task pops its deferring handler; with nobody to
// take it the task empties and the connection goes.
TEST_F(RequestTask, DeferredDeletionEndsTheTaskAtThePop)
{
    g_b.defer_news = true;
    req_pf_start(sv, id, request_fn, "defer");
    // The deferring handler holds the deletion and lets the frame run in WAIT. That counts as its
    // first run, so the two handler calls below are its second and third runs.
    news(-2, 4);
    ASSERT_NE(task(), nullptr);
    req_pf_handler(sv, id);
    req_pf_handler(sv, id);  // third run: pops the handler, the deletion is raised again
    ASSERT_NE(task(), nullptr);
    EXPECT_EQ(task()->top, nullptr);
    ASSERT_NE(task()->leftover, nullptr);
    EXPECT_STREQ(task()->leftover->name, "Client deleted");
    // The connection is marked 1, as after a normal return, and no longer carries level 4 from the
    // news.
    EXPECT_EQ(client()->deleting, 1);
}

// Dumps the running tasks during its own ENTER, that is, while req_pf_start is running it. Its
// description format writes "%%", which appears in the log as a single "%".
int dumping_fn(pf_Frame *f)
{
    req_pf_Record *rec = (req_pf_Record *)f->args;
    if (f->state == PF_STATE_ENTER) {
        req_pf_dump_running_tasks(rec->sv);
        f->state = WAIT;
    } else if (f->state == PF_STATE_DESCRIBE) {
        pf_describe(f, "dumping_fn", "dump.cpp", 5, "(%%T: kept as text)");
    }
    return 0;
}

TEST_F(RequestTask, RunningTasksAreDumpedIntoTheLog)
{
    // This task was never given a call, so it must not appear in the dump.
    pf_Task *idle = pf_task_new("not running");
    testing::internal::CaptureStderr();
    req_pf_start(sv, id, dumping_fn, "dumper");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Running asynchronous tasks:\n"), std::string::npos) << log;
    EXPECT_NE(log.find("description: \"Handler for HTTP request \"dumper\""), std::string::npos) << log;
    EXPECT_NE(log.find("Backtrace:\n"), std::string::npos) << log;
    EXPECT_NE(log.find("0: dumping_fn(%T: kept as text)"), std::string::npos) << log;
    EXPECT_NE(log.find("1: req_pf_toplevel(esv = "), std::string::npos) << log;
    EXPECT_EQ(log.find("not running"), std::string::npos) << log;

    testing::internal::CaptureStderr();
    // Once start has returned, no task is running, so a dump prints nothing at all.
    req_pf_dump_running_tasks(sv);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    pf_task_free(idle);
}

} // namespace

namespace {

// The directory walk on its own task: files and other non-directories, links not followed,
// and no deeper than its limit.
TEST(FindFiles, YieldsEveryNonDirectoryOnce)
{
    vesk::testing::DeviceRoot root;
    // The walk resolves its paths under the device root that is named here. The variable is
    // removed again at the end.
    setenv("VESK_ROOT", root.root().c_str(), 1);
    ASSERT_TRUE(root.write("/hd/t/a", "1"));
    ASSERT_TRUE(root.write("/hd/t/sub/b", "2"));
    ASSERT_TRUE(root.write("/Vesk/outside/x", "3"));
    ASSERT_EQ(symlink(root.path("/Vesk/outside").c_str(), root.path("/hd/t/link").c_str()), 0);
    std::string deep = "/hd/t/deep";
    // The chain goes REQ_PF_FIND_MAX_DEPTH + 2 levels below "deep". The walk skips that file and
    // prints "*** Too deep, skipped" on stdout.
    for (int i = 0; i < REQ_PF_FIND_MAX_DEPTH + 2; i++)
        deep += "/d";
    ASSERT_TRUE(root.write(deep + "/too-deep", "4"));

    // Each case gives a start directory, the exact set of paths it should yield, and whether the
    // depth notice is expected. The link is yielded by the "/hd/t" walk but is never entered.
    struct Case {
        const char *dir;
        std::set<std::string> yields;
        bool too_deep;
    } cases[] = {
        {"/hd/t", {"/hd/t/a", "/hd/t/sub/b", "/hd/t/link"}, true},
        {"/hd/t/sub", {"/hd/t/sub/b"}, false},
        {"/hd/t/link", {}, false},  // a link is not walked into
        {"/hd/none", {}, false},
    };
    for (const Case &c : cases) {
        pf_Task *t = pf_task_new("walk %s", c.dir);
        req_pf_FindArgs args{c.dir, 0};
        pf_toplevel_call(t, recursively_find_files, &args, 0);
        std::set<std::string> got;
        testing::internal::CaptureStdout();
        // Each run yields one path until the top frame is gone. The cap of 100 runs ends the loop
        // if the walk never finishes.
        for (int i = 0; i < 100; i++) {
            void *v = pf_run_with_args(t, nullptr);
            if (!t->top)
                break;
            // A failed insert means a path was yielded twice.
            EXPECT_TRUE(got.insert((const char *)v).second) << (const char *)v;
        }
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(t->top, nullptr) << c.dir;
        EXPECT_EQ(got, c.yields) << c.dir;
        // After the walk has finished, returned holds the number of paths it found.
        EXPECT_EQ((intptr_t)t->returned, (intptr_t)c.yields.size()) << c.dir;
        EXPECT_EQ(out.find("*** Too deep, skipped ") != std::string::npos, c.too_deep) << out;
        pf_task_free(t);
    }
    unsetenv("VESK_ROOT");
}

} // namespace
