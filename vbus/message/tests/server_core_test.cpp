// The server object in-process: client slots, deletion levels, hooks, ticks and handler
// budgets, reading and writing on real descriptors, outgoing HTTP requests.
#include "vbus/e_server.h"
#include "vesk/e_rel.h"
#include "vesk/e_yub.h"
#include "vesk/testing/descriptor_limit.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <algorithm>
#include <vector>

namespace {

// Fake wall clock shared by every test. Tests move g_now.tv_sec forward to step through deletion
// timeouts and pending-operation reports without sleeping.
struct timeval g_now = {1000000, 0};
// Installed with e_sv_set_clock so the server reads g_now instead of the system time.
void fake_clock(struct timeval *tv) { *tv = g_now; }

// Fixture: each test gets a fresh server opened under a scratch device root, with the fake clock
// already installed.
class ServerCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reset before opening, because earlier tests move g_now forward. Every test's timings
        // count from 1000000 s.
        g_now = {1000000, 0};
        e_sv_set_clock(fake_clock);
        sv = vesk::testing::open_server(root);
        ASSERT_NE(sv, nullptr);
    }
    void TearDown() override
    {
        vesk::testing::close_server(sv);
        // The real clock is restored only after the server is closed, so closing still sees the
        // fake one.
        e_sv_set_clock(nullptr);
    }
    // A connected pair; the first end becomes a client of the given mode.
    int pair_client(int *peer, e_ClientMode mode = ModeClient)
    {
        // sp[0] becomes the server's client and sp[1] stays with the test as the peer, which the
        // caller must close. The server's end is non-blocking so reads and writes inside the
        // server never stall the test.
        int sp[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
        fcntl(sp[0], F_SETFL, O_NONBLOCK);
        e_Client *c = e_sv_new_client(sv, sp[0]);
        EXPECT_NE(c, nullptr);
        // The mode is set after creation. The returned id is the slot index that tests use with
        // sv->clients.
        c->mode = mode;
        *peer = sp[1];
        return c->client_id;
    }

    // Scratch file tree whose paths the server opens: edition markers, sources, the pid file and
    // the report file.
    vesk::testing::DeviceRoot root;
    e_Server *sv = nullptr;
};

// Each case removes both marker files, creates the ones it names, and checks the edition a fresh
// server reads. The lite marker gives 2 whether or not the plus marker is also present.
TEST_F(ServerCore, CreationReadsTheEditionMarkers)
{
    struct Case {
        bool plus, lite;
        int edition;
    } cases[] = {{false, false, 1}, {true, false, 3}, {false, true, 2}, {true, true, 2}};
    for (const Case &c : cases) {
        // Clearing both markers first keeps a marker from the previous case out of this one.
        unlink(root.path("/Vesk/.is-an-vesk-plus").c_str());
        unlink(root.path("/Vesk/.is-an-vesk-lite").c_str());
        if (c.plus)
            root.mark_plus();
        if (c.lite)
            root.mark_lite();
        // Created with e_sv_create rather than open_server, so only creation-time fields are
        // checked. The test frees the client table, the pending table and the server by hand.
        e_Server *s = e_sv_create();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->edition, c.edition) << "plus " << c.plus << " lite " << c.lite;
        // -1 means none yet for the descriptor limit, the loop timer and the default debug level.
        EXPECT_EQ(s->fd_limit, -1);
        EXPECT_EQ(s->loop_timer, -1);
        EXPECT_EQ(s->default_debug, -1);
        free(s->clients);
        free(s->pending);
        free(s);
    }
}

// The slot table starts at 16 entries, grows in steps of 16, and reuses freed slots before
// growing.
TEST_F(ServerCore, SlotsPreferTheDescriptorAndGrowBySixteen)
{
    // Internal clients take the lowest free slots.
    std::vector<int> ids;
    // Sixteen internal clients, with descriptor -1, fill slots 0 to 15 of the initial table.
    for (int i = 0; i < 16; i++) {
        e_Client *c = e_sv_new_client(sv, -1);
        ASSERT_NE(c, nullptr);
        ids.push_back(c->client_id);
    }
    EXPECT_EQ(ids.front(), 0);
    EXPECT_EQ(ids.back(), 15);
    EXPECT_EQ(sv->nclients, 16);
    // The seventeenth client finds no free slot, so the table grows one step to 32 and the client
    // takes slot 16.
    e_Client *c17 = e_sv_new_client(sv, -1);
    ASSERT_NE(c17, nullptr);
    EXPECT_EQ(c17->client_id, 16);
    EXPECT_EQ(sv->nclients, 32);
    // A freed slot is taken again before the table grows.
    e_sv_delete_client(sv, 5);
    e_Client *again = e_sv_new_client(sv, -1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->client_id, 5);
    // A descriptor inside the table whose slot is free gets that slot, even when a lower
    // slot is free too.
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The descriptor must fall inside the current table, at 2 to 16, for the slot-by-descriptor
    // rule to apply instead of growth.
    ASSERT_GT(fd, 1);
    ASSERT_LT(fd, 17);
    e_sv_delete_client(sv, 1);
    // Slot 1 and the slot equal to fd are both freed. The next call shows that the descriptor's
    // own slot wins over the lower free slot 1.
    e_sv_delete_client(sv, fd);
    e_Client *byfd = e_sv_new_client(sv, fd);
    ASSERT_NE(byfd, nullptr);
    EXPECT_EQ(byfd->client_id, fd);
    // The limit is one past the highest descriptor any client holds. The internal clients held
    // none, so it goes from -1 to fd + 1.
    EXPECT_EQ(sv->fd_limit, fd + 1);
    EXPECT_EQ(e_sv_new_client(sv, -1)->client_id, 1);
}

// A table that grew for a burst gives its slots back once they are free, but never
// below its highest occupied slot nor below 16; the rules of taking a slot still hold.
TEST_F(ServerCore, TheTableGivesBackSlotsItNoLongerNeeds)
{
    // One hundred internal clients grow the table in steps of 16 up to 112, the smallest multiple
    // of 16 that holds 100.
    std::vector<int> ids;
    for (int i = 0; i < 100; i++)
        ids.push_back(e_sv_new_client(sv, -1)->client_id);
    EXPECT_EQ(sv->nclients, 112);
    // The highest slot still in use holds the table.
    for (int i = 20; i < 99; i++)
        e_sv_delete_client(sv, ids[size_t(i)]);
    // Slot 99 is still occupied after slots 20 to 98 go, so no slot can be given back.
    EXPECT_EQ(sv->nclients, 112);
    e_sv_delete_client(sv, 99);
    // Traced: with slot 99 freed the highest occupied slot is 19. Twenty slots in use round up to
    // 32.
    EXPECT_EQ(sv->nclients, 32);  // slots 0 to 19 in use
    for (int i = 4; i < 20; i++)
        e_sv_delete_client(sv, i);
    // Only slots 0 to 3 remain, and 16 would hold them, yet 32 is kept.
    EXPECT_EQ(sv->nclients, 32);  // a spare step of 16 stays
    // The lowest free slot is taken first, and the 33rd slot grows the table again.
    for (int i = 4; i < 32; i++)
        EXPECT_EQ(e_sv_new_client(sv, -1)->client_id, i);
    EXPECT_EQ(e_sv_new_client(sv, -1)->client_id, 32);
    // Slot 32 is the 33rd, so the table grows one step from 32 to 48.
    EXPECT_EQ(sv->nclients, 48);
    for (int i = 1; i <= 32; i++)
        e_sv_delete_client(sv, i);
    // With only slot 0 occupied, the 48-slot table drops straight to the 16-slot floor.
    EXPECT_EQ(sv->nclients, 16);
    EXPECT_EQ(e_sv_new_client(sv, -1)->client_id, 1);
}

// Deleting a client tells every remaining one, in id order, and the descriptor limit
// comes down to the highest descriptor still held.
TEST_F(ServerCore, DeletionTellsEveryRemainingClientAndLowersTheDescriptorLimit)
{
    // Static so that the captureless lambda, turned into a plain function pointer with unary +,
    // can reach it.
    static std::vector<int> told;
    told.clear();
    int peers[3], ids[3];
    for (int k = 0; k < 3; k++)
        ids[k] = pair_client(&peers[k]);
    e_Client *internal = e_sv_new_client(sv, -1);
    // Records only calls made with null settings. These are the calls that deleting another client
    // produces here.
    auto hook = +[](e_Server *, int id, e_Relation *settings) -> int {
        if (!settings)
            told.push_back(id);
        return 0;
    };
    for (int k = 0; k < 3; k++)
        sv->clients[ids[k]]->configure = hook;
    internal->configure = hook;
    // The socketpairs were made in order, so the third pair's server end holds the highest
    // descriptor.
    const int top_fd = sv->clients[ids[2]]->fd, mid_fd = sv->clients[ids[1]]->fd;
    ASSERT_GT(top_fd, mid_fd);
    EXPECT_EQ(sv->fd_limit, top_fd + 1);
    // ids[1] keeps its slot and is still told of the deletion, but its descriptor no longer
    // counts. The limit therefore falls past mid_fd to ids[0]'s fd + 1.
    e_sv_close_fd(sv, ids[1]);     // the slot stays without its descriptor
    e_sv_delete_client(sv, ids[2]);
    EXPECT_EQ(sv->fd_limit, sv->clients[ids[0]]->fd + 1);
    // The deleted client is not told. The internal client without a descriptor is. The order is
    // client id order, hence the sort.
    std::vector<int> expected = {ids[0], ids[1], internal->client_id};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(told, expected);
    e_sv_delete_client(sv, ids[0]);
    e_sv_delete_client(sv, ids[1]);
    // With no descriptor held the limit is 0, not the -1 it had at creation.
    EXPECT_EQ(sv->fd_limit, 0);
    for (int k = 0; k < 3; k++)
        close(peers[k]);
}

// An accepted connection is non-blocking and closed on exec from the start, gets the
// whole input as its read limit and is handed to the listener's on-accept.
TEST_F(ServerCore, AcceptedConnectionsAreNonBlockingAndGoToOnAccept)
{
    // Static so the captureless on-accept lambda can write to it.
    static int accepted;
    accepted = -1;
    // Port 0 lets the kernel choose the port, which getsockname reads back below.
    int lfd = e_sv_listen_tcp(sv, "TEST", 0, [](e_Server *, int id) -> int {
        accepted = id;
        return 1;
    });
    ASSERT_GE(lfd, 0);
    struct sockaddr_in a;
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len), 0);
    int peer = vesk::testing::connect_tcp(ntohs(a.sin_port));
    ASSERT_GE(peer, 0);
    // fd_map turns the listener's descriptor into its client id. e_sv_accept returns 1 after
    // taking the waiting connection.
    ASSERT_EQ(e_sv_accept(sv, sv->fd_map[lfd], nullptr, 0), 1);
    ASSERT_GE(accepted, 0);
    e_Client *c = e_sv_client(sv, accepted);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(fcntl(c->fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(c->fd, F_GETFD) & FD_CLOEXEC);
    // The read limit of an accepted connection is its whole input capacity.
    EXPECT_EQ(c->read_limit, c->input_capacity);
    close(peer);
}

// Passes the loop makes before it would wait, at most 100: it waits when nothing it
// watches is ready.
int passes_until_idle(e_Server *sv)
{
    // The loop exits with n under 100 as soon as nothing is ready. A loop that keeps failing on
    // the same ready descriptor runs all 100 passes.
    int n = 0;
    for (; n < 100; n++) {
        // select overwrites its sets, so copies of the server's watched sets are passed. The zero
        // timeout makes this a poll.
        fd_set r = sv->read_set, w = sv->write_set, x = sv->except_set;
        struct timeval now = {0, 0};
        // A negative limit means no descriptors, so 0 is passed. A result of 0, nothing ready, or
        // an error ends the count.
        if (select(sv->fd_limit < 0 ? 0 : sv->fd_limit, &r, &w, &x, &now) <= 0)
            break;
        e_sv_main_loop(sv);
    }
    return n;
}

// Runs passes as the loop's own wait lets them come, until done() or about ten seconds:
// loopback hands a connection or a hang-up over in the kernel's deferred work, later on
// a busy machine.
template <typename Done> bool passes_until(e_Server *sv, Done done)
{
    // At most 1000 waits of 10 ms, about ten seconds in total. A pass runs only when select
    // reports something ready, as the loop's own wait would.
    for (int n = 0; n < 1000 && !done(); n++) {
        fd_set r = sv->read_set, w = sv->write_set, x = sv->except_set;
        struct timeval wait = {0, 10000};
        if (select(sv->fd_limit < 0 ? 0 : sv->fd_limit, &r, &w, &x, &wait) > 0)
            e_sv_main_loop(sv);
    }
    return done();
}

bool readable(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    // Waits up to ten seconds. It is true only when the descriptor became readable.
    return poll(&p, 1, 10000) == 1;
}

// Global so the captureless on-accept lambda can count accepts.
int g_accepted;

// The process's descriptors are all taken while a peer waits on the listener and nothing
// half-open can give way: the loop must wait instead of failing the accept on every pass,
// and serve the peer once a client's descriptor comes free.
using ServerCoreDeathTest = ServerCore;
TEST_F(ServerCoreDeathTest, AListenerOutOfDescriptorsWaitsForOneToComeFree)
{
    // EXPECT_EXIT runs the body in a child, so the lowered descriptor limit and the dup loop that
    // takes every free descriptor up to 64 stay out of the other tests. Exit codes 2, 3 and 5 mark
    // failed setup and 4 a wrong outcome. Success needs at most two passes before anything is
    // accepted, no accept while descriptors are exhausted, and exactly one accept after the held
    // client's peer hangs up and its descriptor is released.
    EXPECT_EXIT(
        {
            g_accepted = 0;
            int lfd = e_sv_listen_tcp(sv, "TEST", 0, [](e_Server *, int) -> int { return ++g_accepted; });
            struct sockaddr_in a;
            socklen_t len = sizeof a;
            if (lfd < 0 || getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
                _exit(2);
            int held_peer;
            pair_client(&held_peer);
            const int waiting = vesk::testing::connect_tcp(ntohs(a.sin_port));
            if (waiting < 0)
                _exit(3);
            vesk::testing::lower_descriptor_limit(64);
            while (dup(waiting) >= 0) {
            }
            // The waiting peer is on the listener's queue before the loop is watched.
            if (!readable(lfd))
                _exit(5);
            const int spinning = passes_until_idle(sv);
            const int before = g_accepted;
            // The held client's peer hangs up: its slot goes, and with it a descriptor.
            close(held_peer);
            passes_until(sv, [] { return g_accepted != 0; });
            passes_until_idle(sv);
            fprintf(stderr, "passes %d, accepted %d then %d\n", spinning, before, g_accepted);
            _exit(spinning <= 2 && before == 0 && g_accepted == 1 ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "passes [12], accepted 0 then 1\n");
}

TEST_F(ServerCore, ADescriptorHeldByALiveClientIsRefused)
{
    int peer;
    // A live socketpair client owns the descriptor, so a second client for the same one must be
    // refused.
    int id = pair_client(&peer);
    int fd = sv->clients[id]->fd;
    EXPECT_EQ(e_sv_new_client(sv, fd), nullptr);
    // The refusal leaves the owner's interest unchanged: read and exception interest are on, and
    // write interest is off because nothing is queued.
    EXPECT_TRUE(FD_ISSET(fd, &sv->read_set));
    EXPECT_TRUE(FD_ISSET(fd, &sv->except_set));
    EXPECT_FALSE(FD_ISSET(fd, &sv->write_set));
    close(peer);
}

TEST_F(ServerCore, ADescriptorBeyondTheSelectLimitIsRefused)
{
    // Descriptors at or above FD_SETSIZE cannot be placed in an fd_set, so both are refused and
    // the limit stays at -1.
    EXPECT_EQ(e_sv_new_client(sv, FD_SETSIZE), nullptr);
    EXPECT_EQ(e_sv_new_client(sv, FD_SETSIZE + 100), nullptr);
    EXPECT_EQ(sv->fd_limit, -1);
}

TEST_F(ServerCore, DeletingLevelsOnlyRise)
{
    struct Case {
        int first, second, want;
    } cases[] = {{4, 1, 4}, {1, 4, 4}, {2, 3, 3}, {3, 2, 3}, {1, 1, 1}};
    for (const Case &c : cases) {
        e_Client *cl = e_sv_new_client(sv, -1);
        ASSERT_NE(cl, nullptr);
        e_sv_mark_deleting(sv, cl->client_id, c.first);
        e_sv_mark_deleting(sv, cl->client_id, c.second);
        EXPECT_EQ(cl->deleting, c.want) << c.first << " then " << c.second;
        EXPECT_TRUE(sv->deletions_pending);
        // Deleted each round so the next case reuses a clean slot.
        e_sv_delete_client(sv, cl->client_id);
    }
}

TEST_F(ServerCore, LevelOneDrainsThenShutsDownThenWaitsForThePeer)
{
    struct Case {
        const char *what;
        bool peer_closes;
    } cases[] = {{"peer closes", true}, {"peer silent for 16 s", false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        int peer;
        int id = pair_client(&peer);
        e_Client *c = sv->clients[id];
        // With e_sv_delete_exceptor as the exceptor, the end of file read after the peer closes
        // ends in deletion of the client.
        c->exceptor = e_sv_delete_exceptor;
        // Fill the peer's socket so that part of the output stays queued.
        std::string big(600000, 'x');
        ASSERT_EQ(e_sv_write_queued(sv, id, big.data(), 40000), 1);
        e_sv_mark_deleting(sv, id, 1);
        e_sv_process_deletions(sv);
        // Whatever did not go out yet keeps the slot at level 1 with write interest.
        size_t drained = 0;
        char buf[65536];
        // Each round the peer takes up to 64 KB, then the server flushes and re-runs deletions.
        // The slot stays at level 1, with write interest, until the queue is empty.
        while (sv->clients[id] && sv->clients[id]->deleting == 1) {
            EXPECT_TRUE(FD_ISSET(c->fd, &sv->write_set));
            ssize_t n = read(peer, buf, sizeof buf);
            if (n > 0)
                drained += static_cast<size_t>(n);
            e_sv_flush(sv, id);
            e_sv_process_deletions(sv);
        }
        ASSERT_NE(sv->clients[id], nullptr);
        // Level 1 moves on to 3 once the queue is drained. c stays valid because the slot has not
        // been freed.
        EXPECT_EQ(c->deleting, 3);
        ssize_t n;
        while ((n = read(peer, buf, sizeof buf)) > 0)
            drained += static_cast<size_t>(n);
        // All 40000 queued bytes reach the peer before the read of 0 shows that the writing side
        // was shut down.
        EXPECT_EQ(drained, 40000u);
        EXPECT_EQ(n, 0) << "writing side shut down";
        if (k.peer_closes) {
            close(peer);
            // Reading the end of file is handled, so the read returns 1, and the next deletion
            // pass frees the slot.
            EXPECT_EQ(e_sv_read_client(sv, id), 1);
            e_sv_process_deletions(sv);
            EXPECT_EQ(sv->clients[id], nullptr);
        } else {
            // At level 3 the slot survives 15 seconds of fake time without the peer and goes once
            // 16 seconds have passed.
            g_now.tv_sec += 15;
            e_sv_process_deletions(sv);
            EXPECT_NE(sv->clients[id], nullptr) << "15 whole seconds are not enough";
            g_now.tv_sec += 1;
            e_sv_process_deletions(sv);
            EXPECT_EQ(sv->clients[id], nullptr);
            close(peer);
        }
        // Nothing else is waiting for deletion once the slot is gone.
        EXPECT_FALSE(sv->deletions_pending);
    }
}

TEST_F(ServerCore, AHandlerCanKeepItsClientFromDeletion)
{
    e_Client *c = e_sv_new_client(sv, -1);
    // During deletion the handler is called with handler_state -2, and the earlier state 5 is kept
    // in prev_handler_state.
    c->handler_state = 5;
    c->handler = [](e_Server *s, int id) {
        e_Client *me = e_sv_client(s, id);
        EXPECT_EQ(me->handler_state, -2);
        EXPECT_EQ(me->prev_handler_state, 5);
        // Clearing deleting inside the handler keeps even a level-4 client in its slot.
        me->deleting = 0;
        me->handler_state = 0;
        return 0;
    };
    e_sv_mark_deleting(sv, c->client_id, 4);
    e_sv_process_deletions(sv);
    EXPECT_EQ(e_sv_client(sv, c->client_id), c);
    EXPECT_EQ(c->deleting, 0);
}

struct HookLog {
    // Holds 1 for each call of hook_record and 2 for each call of hook_once, in call order.
    std::vector<int> calls;
};

// Returning 0 keeps the hook on its list.
int hook_record(e_Server *, void *arg, void *) { return static_cast<HookLog *>(arg)->calls.push_back(1), 0; }
// Returning non-zero removes the hook after this call.
int hook_once(e_Server *, void *arg, void *) { return static_cast<HookLog *>(arg)->calls.push_back(2), 1; }

TEST_F(ServerCore, HooksThatReturnNonZeroAreRemovedAfterTheCall)
{
    HookLog log;
    e_sv_hook_add(sv, &sv->pass_hooks, hook_record, &log, 0);
    e_sv_hook_add(sv, &sv->pass_hooks, hook_once, &log, 0);
    e_sv_hooks_call(sv, &sv->pass_hooks, nullptr);
    e_sv_hooks_call(sv, &sv->pass_hooks, nullptr);
    // The log 2, 1 shows that the hook added last runs first. The second call finds only
    // hook_record left.
    EXPECT_EQ(log.calls, (std::vector<int>{2, 1, 1}));
    ASSERT_NE(sv->pass_hooks, nullptr);
    EXPECT_EQ(sv->pass_hooks->next, nullptr);
    // Once: every hook runs one time and the list is empty afterwards.
    e_sv_hooks_call_once(sv, &sv->pass_hooks, nullptr);
    EXPECT_EQ(log.calls.size(), 4u);
    EXPECT_EQ(sv->pass_hooks, nullptr);
}

struct SelfRemover {
    // Points to the list the hook is on, so the hook can remove itself and then look at the list.
    e_Hook **head;
    bool linked_during_call = false;
    int calls = 0;
};

int hook_remove_self(e_Server *s, void *arg, void *)
{
    auto *r = static_cast<SelfRemover *>(arg);
    r->calls++;
    // The removal asked for here is deferred. The node stays linked until the hook returns, which
    // linked_during_call records.
    e_sv_hook_remove(s, r->head, hook_remove_self, arg);
    r->linked_during_call = *r->head != nullptr;
    return 0;
}

TEST_F(ServerCore, AHookRemovedWhileItRunsStaysLinkedUntilItReturns)
{
    SelfRemover r{&sv->tick_hooks};
    int *owned = static_cast<int *>(malloc(sizeof(int)));
    e_sv_hook_add(sv, &sv->tick_hooks, hook_remove_self, &r, 0);
    // The test never frees owned, because the list takes it with this entry.
    e_sv_hook_add(sv, &sv->tick_hooks, nullptr, owned, 1); // cancelled from the start; frees its argument
    e_sv_hooks_call(sv, &sv->tick_hooks, nullptr);
    EXPECT_TRUE(r.linked_during_call);
    // After the call both the self-removed hook and the cancelled one are unlinked, so the list is
    // empty.
    EXPECT_EQ(sv->tick_hooks, nullptr);
    e_sv_hooks_call(sv, &sv->tick_hooks, nullptr);
    // The second call finds nothing to run, so the self-removing hook ran exactly once.
    EXPECT_EQ(r.calls, 1);
}

// ---- ticks and handler budgets ----

struct Counter {
    // Counts calls of count_tick, one per tick.
    int ticks = 0;
};
// Returns 0 so the hook stays on the list for every tick.
int count_tick(e_Server *, void *arg, void *) { return static_cast<Counter *>(arg)->ticks++, 0; }

// Global so a plain-function handler can record into it.
std::vector<std::pair<int, int>> g_handler_calls; // (state, budget) per call

// Records the state and budget the handler sees at each call.
int recording_handler(e_Server *s, int id)
{
    e_Client *c = e_sv_client(s, id);
    g_handler_calls.emplace_back(c->handler_state, c->handler_budget);
    return 0;
}

TEST_F(ServerCore, TicksReachTheTickHooksAndEveryActiveHandler)
{
    // Traced for budget 3 and 3 ticks: the handler is called with state 7 on each tick. The third
    // tick uses up the budget, so one more call follows with state -1 and budget 0, and the client
    // is marked at level 1.
    struct Case {
        int budget, ticks;
        int calls_with_state;      // calls in the waiting state
        bool timed_out;            // one more call with -1 and level 1
    } cases[] = {
        {10, 3, 3, false}, // three pending ticks: three calls
        {3, 3, 3, true},   // the third call uses the last of the budget
        {0, 2, 1, true},   // no budget: times out on the first tick
        {5, 1, 1, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "budget " << k.budget << " ticks " << k.ticks);
        g_handler_calls.clear();
        Counter counter;
        e_sv_hook_add(sv, &sv->tick_hooks, count_tick, &counter, 0);
        int peer;
        int id = pair_client(&peer);
        e_Client *c = sv->clients[id];
        c->handler = recording_handler;
        c->handler_state = 7;
        c->handler_budget = k.budget;
        e_Client *idle = e_sv_new_client(sv, -1); // no handler work: never called
        idle->handler = recording_handler;
        sv->loop_timer = 99;
        // All pending ticks are handled in one e_sv_ticks call, which brings the count back to 0.
        sv->ticks_pending = k.ticks;
        e_sv_ticks(sv);
        EXPECT_EQ(counter.ticks, k.ticks);
        EXPECT_EQ(sv->ticks_pending, 0);
        int waiting = 0, timeouts = 0;
        for (auto [state, budget] : g_handler_calls) {
            if (state == 7)
                waiting++;
            if (state == -1) {
                timeouts++;
                EXPECT_EQ(budget, 0);
            }
        }
        EXPECT_EQ(waiting, k.calls_with_state);
        EXPECT_EQ(timeouts, k.timed_out ? 1 : 0);
        if (k.timed_out) {
            // On time-out the handler state goes back to 0 and the waiting state 7 is kept in
            // prev_handler_state.
            EXPECT_EQ(c->deleting, 1);
            EXPECT_EQ(c->handler_state, 0);
            EXPECT_EQ(c->prev_handler_state, 7);
            // The timed-out client is flushed, shut down and closed by the deletion levels.
            e_sv_process_deletions(sv);
            char b;
            // A read of 0 at the peer shows the deletion levels shut the connection down.
            EXPECT_EQ(read(peer, &b, 1), 0);
        }
        // The hook is cleared here because counter is local to this case and would otherwise be
        // called after it is gone.
        e_sv_hooks_clear(sv, &sv->tick_hooks);
        e_sv_delete_client(sv, idle->client_id);
        if (sv->clients[id])
            e_sv_delete_client(sv, id);
        close(peer);
        sv->loop_timer = -1;
    }
}

TEST_F(ServerCore, TheLoopTimerCountsOneTickPerByteAndGoesAtEndOfFile)
{
    int peer;
    // A device client used as the loop timer. Each byte it delivers stands for one tick.
    int id = pair_client(&peer, ModeDevice);
    e_sv_set_loop_timer(sv, id);
    Counter counter;
    e_sv_hook_add(sv, &sv->tick_hooks, count_tick, &counter, 0);
    ASSERT_EQ(write(peer, "abcd", 4), 4);
    // One pass reads the four bytes, runs four ticks and consumes the timer's input.
    e_sv_main_loop(sv);
    EXPECT_EQ(counter.ticks, 4);
    EXPECT_EQ(sv->ticks_total, 4);
    EXPECT_EQ(sv->clients[id]->input_length, 0);
    close(peer);
    // End of file on the timer returns 0, deletes the client and leaves the server without a loop
    // timer.
    EXPECT_EQ(e_sv_read_client(sv, id), 0) << "end of file of the timer is a read error";
    EXPECT_EQ(sv->clients[id], nullptr);
    EXPECT_EQ(sv->loop_timer, -1);
}

// ---- reading and writing ----

TEST_F(ServerCore, AClientThatFillsItsInputWithoutALineEndIsClosedAlone)
{
    int peer;
    int id = pair_client(&peer);
    // The reader consumes nothing, so the input only fills up.
    sv->clients[id]->reader = [](e_Server *, int, char *, int) { return 0; }; // waits for a line end
    std::string junk(E_SV_INPUT_CAPACITY + 100, 'a');
    ASSERT_EQ(write(peer, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    int rounds = 0;
    // At most ten reads. Each one must return 1 because only this client is dropped.
    while (sv->clients[id] && !sv->clients[id]->deleting && rounds++ < 10)
        EXPECT_EQ(e_sv_read_client(sv, id), 1) << "the server goes on";
    ASSERT_NE(sv->clients[id], nullptr);
    // The client is marked at level 4 with its input one byte short of capacity.
    EXPECT_EQ(sv->clients[id]->deleting, 4);
    EXPECT_EQ(sv->clients[id]->input_length, E_SV_INPUT_CAPACITY - 1);
    close(peer);
}

TEST_F(ServerCore, ReaderResultsAndEndOfFile)
{
    // A negative reader result goes to the exceptor as code 2 when there is one, and otherwise
    // makes the read return 0. End of file reaches an exceptor as code 0. With neither reader nor
    // exceptor, end of file marks level 4.
    struct Case {
        const char *what;
        bool reader, exceptor;
        int reader_result;
        bool peer_closes;
        int want_read, want_code; // e_sv_read_client result, exceptor code (-1 none)
        int want_level;
    } cases[] = {
        {"data to a reader", true, false, 0, false, 1, -1, 0},
        {"negative reader without exceptor", true, false, -1, false, 0, -1, 0},
        {"negative reader with exceptor", true, true, -1, false, 1, 2, 0},
        {"end of file to exceptor", true, true, 0, true, 1, 0, 0},
        {"end of file without reader or exceptor", false, false, 0, true, 1, -1, 4},
    };
    // Static so the captureless reader and exceptor lambdas can use them.
    static int code_seen;
    static int reader_result;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        code_seen = -1;
        reader_result = k.reader_result;
        int peer;
        int id = pair_client(&peer);
        e_Client *c = sv->clients[id];
        if (k.reader)
            c->reader = [](e_Server *, int, char *, int) { return reader_result; };
        if (k.exceptor)
            c->exceptor = [](e_Server *, int, int code) { return code_seen = code, 0; };
        if (k.peer_closes)
            close(peer);
        else
            ASSERT_EQ(write(peer, "hi\n", 3), 3);
        EXPECT_EQ(e_sv_read_client(sv, id), k.want_read);
        EXPECT_EQ(code_seen, k.want_code);
        EXPECT_EQ(c->deleting, k.want_level);
        if (!k.peer_closes) {
            // The input keeps the bytes read as text ending in a NUL, which STREQ relies on.
            EXPECT_STREQ(c->input, "hi\n");
            close(peer);
        }
        // Each case deletes its own client so the next one starts fresh.
        e_sv_delete_client(sv, id);
    }
}

TEST_F(ServerCore, AShortWriteDropsAConnectionButADeviceWaitsAndRetries)
{
    const size_t total = 400000; // far beyond the socket buffers and the 48 KB ring
    std::string data(total, 'z');
    for (size_t i = 0; i < total; i++)
        data[i] = static_cast<char>('a' + i % 26);

    int peer;
    int id = pair_client(&peer, ModeClient);
    // A connection whose write cannot go out whole returns 0 and is marked at level 4.
    EXPECT_EQ(e_sv_write(sv, id, data.data(), static_cast<int>(total)), 0);
    EXPECT_EQ(sv->clients[id]->deleting, 4);
    close(peer);

    id = pair_client(&peer, ModeDevice);
    std::string got;
    // The device write waits for room, so the peer has to be drained at the same time from another
    // thread, or the write could not finish.
    std::thread drain([&] {
        char buf[8192];
        while (got.size() < total) {
            ssize_t n = read(peer, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
    });
    int ok = e_sv_write(sv, id, data.data(), static_cast<int>(total));
    // Whatever is still in the ring is flushed each time the descriptor becomes writable again.
    while (ok && sv->clients[id]->out.count > 0) {
        struct pollfd p = {sv->clients[id]->fd, POLLOUT, 0};
        poll(&p, 1, 1000);
        e_sv_flush(sv, id);
    }
    drain.join();
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(sv->clients[id]->deleting, 0);
    // Using == inside EXPECT_TRUE keeps a failure from printing both 400000-byte strings.
    EXPECT_TRUE(got == data) << "device output arrives whole and in order";
    close(peer);
}

TEST_F(ServerCore, ADeviceThatNeverDrainsHoldsTheServerOnlyForItsWaitBound)
{
    // With no wait allowed the device behaves like a connection: 0 and level 4.
    sv->device_write_wait_ms = 0; // the bound is passed at once: no real waiting here
    int peer;
    int id = pair_client(&peer, ModeDevice);
    std::string data(400000, 'd');
    EXPECT_EQ(e_sv_write(sv, id, data.data(), static_cast<int>(data.size())), 0);
    EXPECT_EQ(sv->clients[id]->deleting, 4);
    close(peer);
}

TEST_F(ServerCore, PrintfQueuesIntoTheRingAndHexIsFormatted)
{
    int peer;
    int id = pair_client(&peer);
    EXPECT_EQ(e_sv_printf(sv, id, "%s=%d;", "a", 1), 1);
    unsigned char bytes[18];
    // i * 15 runs from 0 up to 17 * 15 = 255, so the bytes span 00 to FF. The output breaks the
    // line after 16 bytes.
    for (int i = 0; i < 18; i++)
        bytes[i] = static_cast<unsigned char>(i * 15);
    EXPECT_EQ(e_sv_printf_hex(sv, id, "<", bytes, 18, ">"), 1);
    std::string longer(3000, 'L'); // beyond the 1024-byte buffer
    EXPECT_EQ(e_sv_printf(sv, id, "%s", longer.c_str()), 1);
    // Flushing sends all three pieces and, as checked below, drops write interest.
    EXPECT_EQ(e_sv_flush(sv, id), 1);
    std::string got = vesk::testing::read_all(peer, std::chrono::milliseconds(200));
    EXPECT_EQ(got, "a=1;<00 0F 1E 2D 3C 4B 5A 69 78 87 96 A5 B4 C3 D2 E1\nF0 FF>" + longer);
    EXPECT_FALSE(FD_ISSET(sv->clients[id]->fd, &sv->write_set));
    // An unknown id and a client without a descriptor both return -1.
    EXPECT_EQ(e_sv_printf(sv, 77, "x"), -1);
    e_Client *nofd = e_sv_new_client(sv, -1);
    EXPECT_EQ(e_sv_printf(sv, nofd->client_id, "x"), -1);
    close(peer);
}

TEST_F(ServerCore, TheRingHoldsAtMost49151Bytes)
{
    int peer;
    int id = pair_client(&peer);
    e_Client *c = sv->clients[id];
    std::string chunk(49151, 'q');
    ASSERT_EQ(e_sv_write_queued(sv, id, chunk.data(), 1), 1); // one byte already queued
    // Discarding empties the ring, so the count below starts from 0.
    e_sv_discard_output(sv, id);
    EXPECT_EQ(c->out.count, 0);
    // Straight into the ring without touching the descriptor: exactly 49151 fit.
    for (int i = 0; i < 49151; i++)
        ASSERT_EQ(e_sv_printf(sv, id, "q"), 1) << i;
    EXPECT_EQ(c->out.count, 49151);
    close(peer);
}

TEST_F(ServerCore, DumpNamesEveryField)
{
    e_Client *c = e_sv_new_client(sv, -1);
    c->connector = strdup("VBus_1");
    c->mode = ModeDevice;
    char *text = nullptr;
    size_t len = 0;
    // open_memstream gathers the dump into a heap buffer that the test frees after copying it.
    FILE *f = open_memstream(&text, &len);
    e_sv_dump_clients(sv, f);
    fclose(f);
    std::string dump(text, len);
    free(text);
    // Each fragment is only searched for, so the order of fields and any further fields do not
    // matter.
    for (const char *want : {"Client: 0 (0x", "  client_id: 0\n", "  fd: -1\n", "  logname: \n", "  connector: VBus_1\n",
                             "  mode: 3 (ModeDevice)\n", "  tickbase: 0\n", "  ring_count(outbuf): 0\n",
                             "  ring_overflow(outbuf): 0\n", "  debug: -1\n", "  deleting: 0\n", "  child_pid: 0\n\n"})
        EXPECT_NE(dump.find(want), std::string::npos) << want;
}

TEST_F(ServerCore, DebugClientsAreChainedAndSetTheDefaultLevel)
{
    int levels[] = {2, 7, 4};
    std::vector<int> ids;
    for (int level : levels) {
        e_Client *c = e_sv_new_client(sv, -1);
        c->name = strdup("DEBUG");
        // For DEBUG clients flags holds the debug level.
        c->flags = level;
        ids.push_back(c->client_id);
    }
    e_Client *other = e_sv_new_client(sv, -1);
    other->name = strdup("HTTP");
    // A client with another name is left out of the chain whatever its flags hold.
    other->flags = 99;
    e_sv_debug_clients_update(sv);
    // The default level is the highest debug level, 7. The chain follows id order through
    // kind_link and ends in -1.
    EXPECT_EQ(sv->default_debug, 7);
    EXPECT_EQ(sv->first_debug, ids[0]);
    EXPECT_EQ(sv->clients[ids[0]]->kind_link, ids[1]);
    EXPECT_EQ(sv->clients[ids[1]]->kind_link, ids[2]);
    EXPECT_EQ(sv->clients[ids[2]]->kind_link, -1);
    for (int id : ids)
        e_sv_delete_client(sv, id);
    e_sv_debug_clients_update(sv);
    // With no DEBUG clients left, both the default level and the chain head go back to -1.
    EXPECT_EQ(sv->default_debug, -1);
    EXPECT_EQ(sv->first_debug, -1);
}

TEST_F(ServerCore, FindClientAndProtocolNumbers)
{
    e_Client *a = e_sv_new_client(sv, -1);
    e_Client *b = e_sv_new_client(sv, -1);
    a->connector = strdup("GPS_1");
    b->connector = strdup("GPS_1");
    // Two clients share the connector, and the lower id, a, is returned.
    EXPECT_EQ(e_sv_find_client(sv, "GPS_1"), a->client_id);
    EXPECT_EQ(e_sv_find_client(sv, "GPS_2"), -1);
    EXPECT_EQ(e_sv_find_client(sv, nullptr), -1);
    EXPECT_EQ(e_sv_protocol_number("tcp"), 6);
    EXPECT_EQ(e_sv_protocol_number("udp"), 17);
    // tcp and udp give their IP protocol numbers, while icmp is not recognised here.
    EXPECT_EQ(e_sv_protocol_number("icmp"), -1);
}

TEST_F(ServerCore, PendingOperationsFollowTheirClients)
{
    std::vector<e_Client *> cs;
    for (int i = 0; i < 40; i++)
        cs.push_back(e_sv_new_client(sv, -1));
    EXPECT_FALSE(e_sv_pending_any(sv));
    // Id 35 lies past the first 31 bits of the pending set, so a second word is used.
    e_sv_pending_set(sv, 35); // beyond the first 31 bits
    EXPECT_TRUE(e_sv_pending_any(sv));
    e_sv_pending_clear(sv, 35);
    EXPECT_FALSE(e_sv_pending_any(sv));
    e_sv_pending_set(sv, 3);
    // Deleting a client clears its pending bit.
    e_sv_delete_client(sv, 3);
    EXPECT_FALSE(e_sv_pending_any(sv)) << "a deleted client has nothing in flight";
}

// ---- outgoing HTTP ----

TEST_F(ServerCore, HttpGetRefusesBadUrls)
{
    // A 128-character host, refused like each malformed URL below: port out of range, port 0,
    // non-digit port, other scheme, empty host and empty port.
    std::string long_host = "http://" + std::string(128, 'h') + "/x";
    for (const char *url : {"http://127.0.0.1:99999/", "http://127.0.0.1:0/", "http://127.0.0.1:8a/", "ftp://host/",
                            "http://:80/", "http://127.0.0.1:/", long_host.c_str()})
        EXPECT_EQ(e_sv_http_get(sv, url), nullptr) << url;
}

TEST_F(ServerCore, HttpGetSendsTheRequestWithSlashForAnEmptyPath)
{
    struct Case {
        const char *path, *want;
    } cases[] = {{"", "GET / HTTP/1.0\r\nHost:127.0.0.1\r\n\r\n"},
                 {"/data/x?y=1", "GET /data/x?y=1 HTTP/1.0\r\nHost:127.0.0.1\r\n\r\n"}};
    for (const Case &k : cases) {
        int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        ASSERT_EQ(listen(l, 1), 0);
        getsockname(l, reinterpret_cast<sockaddr *>(&a), &len);
        std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + k.path;
        // The client is created before the connection is accepted. The request goes out from a
        // main-loop pass once the socket is writable.
        e_Client *c = e_sv_http_get(sv, url.c_str());
        ASSERT_NE(c, nullptr);
        int id = c->client_id;
        int conn = accept(l, nullptr, nullptr);
        ASSERT_GE(conn, 0);
        std::string got;
        // Up to 50 rounds of 20 ms each, until the blank line that ends the request has arrived.
        for (int pass = 0; pass < 50 && got.find("\r\n\r\n") == std::string::npos; pass++) {
            if (FD_ISSET(sv->clients[id]->fd, &sv->write_set))
                e_sv_main_loop(sv);
            got += vesk::testing::read_all(conn, std::chrono::milliseconds(20));
        }
        EXPECT_EQ(got, k.want);
        ASSERT_EQ(write(conn, "HTTP/1.0 404 Not Found\r\n", 24), 24);
        // Reads until a status is known or the whole 24-byte status line is in the input.
        while (e_sv_http_status(sv, id) == 0 && sv->clients[id]->input_length < 24)
            e_sv_read_client(sv, id);
        EXPECT_EQ(e_sv_http_status(sv, id), 404);
        close(conn);
        close(l);
        e_sv_delete_client(sv, id);
    }
}

} // namespace

namespace {

// ---- ending from a signal handler, waiting for pending operations ----

int g_action_status = -1;
// Records the status passed to the signal action so the test can see when the action ran.
void record_action(e_Server *, int status) { g_action_status = status; }
// The handler only calls e_sv_signal_exit with status 3.
void on_usr1(int) { e_sv_signal_exit(3); }

TEST_F(ServerCore, ASignalHandlerOnlyAsksAndTheMainLoopEndsTheServer)
{
    g_action_status = -1;
    e_sv_set_signal_action(sv, record_action);
    // Setting the action twice must still leave a single SignalWake client, as counted below.
    e_sv_set_signal_action(sv, record_action); // once is enough: one wake-up slot
    int wakers = 0;
    for (int id = 0; id < sv->nclients; id++)
        wakers += sv->clients[id] && sv->clients[id]->name && strcmp(sv->clients[id]->name, "SignalWake") == 0;
    EXPECT_EQ(wakers, 1);
    struct sigaction sa, old;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_usr1;
    sigaction(SIGUSR1, &sa, &old);
    raise(SIGUSR1);
    EXPECT_EQ(g_action_status, -1) << "nothing runs inside the handler";
    // The next pass of the main loop runs the action with the status the handler passed.
    e_sv_main_loop(sv);
    EXPECT_EQ(g_action_status, 3);
    // Puts back the previous SIGUSR1 disposition.
    sigaction(SIGUSR1, &old, nullptr);
}

struct PendingRig {
    // Socket end written to so that the next pass finds input and does not sleep.
    int peer;
    int passes = 0;
    // Number of passes after which the pending bit is cleared.
    int clear_after;
    // Id of the client whose pending bit is cleared.
    int id;
};

int pending_pass(e_Server *s, void *arg, void *)
{
    auto *r = static_cast<PendingRig *>(arg);
    r->passes++;
    // Each pass moves the fake clock one second, so the pass count doubles as elapsed seconds.
    g_now.tv_sec += 1;
    if (r->passes >= r->clear_after)
        e_sv_pending_clear(s, r->id);
    else if (write(r->peer, "x", 1) != 1) // keeps the next pass from sleeping
        ADD_FAILURE() << "wake-up write";
    return 0;
}

TEST_F(ServerCore, PendingOperationsAreWaitedForAndReportedOnEveryPassAfterTenSeconds)
{
    std::vector<unsigned char> logbook(E_LOGBOOK_SIZE, 0);
    // The logbook lives in the vector, so it is detached before the vector is destroyed.
    e_sv_logbook_attach(logbook.data());
    e_sv_logbook_reset();
    int peer;
    int id = pair_client(&peer);
    // The reader throws input away so that the wake-up bytes never fill the input.
    sv->clients[id]->reader = [](e_Server *s, int cid, char *, int) { return e_sv_client(s, cid)->input_length = 0, 0; };
    e_Client *slow = e_sv_new_client(sv, -1);
    slow->name = strdup("SlowDevice");
    e_sv_pending_set(sv, slow->client_id);
    // Cleared on the 14th pass, so the wait lasts 14 fake seconds.
    PendingRig rig{peer, 0, 14, slow->client_id};
    e_sv_hook_add(sv, &sv->pass_hooks, pending_pass, &rig, 0);
    // The first byte keeps the very first pass from sleeping.
    ASSERT_EQ(write(peer, "x", 1), 1);
    // Runs passes until no operation is pending.
    e_sv_finish_pending_ops(sv);
    EXPECT_EQ(rig.passes, 14);
    EXPECT_FALSE(e_sv_pending_any(sv));
    // The returned text is heap memory that the caller frees.
    char *log = e_sv_logbook_since(sv, "", nullptr);
    std::string text(log);
    free(log);
    // Seconds 10 to 13 each give a report: it never gives up and never stays silent.
    size_t reports = 0;
    for (size_t at = 0; (at = text.find("Timed out waiting for pending actions in e_sv_finish_pending_ops!\n", at)) != std::string::npos; at++)
        reports++;
    EXPECT_EQ(reports, 4u) << text;
    EXPECT_NE(text.find("  Waiting on [" + std::to_string(slow->client_id) + "]: SlowDevice\n"), std::string::npos);
    // The first report comes after 10 s. %g prints 1000010 as 1.00001e+06.
    EXPECT_NE(text.find(" start=1e+06, now=1.00001e+06, diff=10\n"), std::string::npos) << text;
    e_sv_logbook_attach(nullptr);
    close(peer);
}

} // namespace

namespace {

TEST_F(ServerCore, DeviceExceptorReopensABoardReaderAndDeletesAnythingElse)
{
    // A regular file serves as the board source. Its content is checked again at the end.
    ASSERT_TRUE(root.write("/hd/board0", "scan"));
    struct Case {
        int board_slot;
        bool with_settings;
        int want_result;
        bool deleted, reopened;
    } cases[] = {{-1, true, -1, true, false}, {3, true, 1, false, true}, {3, false, 1, false, false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "slot " << k.board_slot << " settings " << k.with_settings);
        int id = e_sv_add_source(sv, "/hd/board0", "Board_0");
        ASSERT_GE(id, 0);
        e_Client *c = sv->clients[id];
        c->board_slot = k.board_slot;
        if (k.with_settings)
            c->settings = e_rel_set_value(e_rel_new(0, 0), "device", "/hd/board0");
        // Leftover input that a reopen must clear.
        c->input_length = 3;
        int old_fd = c->fd;
        EXPECT_EQ(e_sv_device_exceptor(sv, id, 0), k.want_result);
        EXPECT_EQ(c->deleting, k.deleted ? 4 : 0);
        if (k.reopened) {
            EXPECT_GE(c->fd, 0);
            EXPECT_EQ(c->input_length, 0);
            EXPECT_TRUE(FD_ISSET(c->fd, &sv->read_set));
            // After the reopen the new descriptor is watched for reading and mapped back to this
            // client.
            EXPECT_EQ(sv->fd_map[c->fd], id);
        } else {
            EXPECT_EQ(c->fd, old_fd);
        }
        e_sv_delete_client(sv, id);
    }
    EXPECT_EQ(root.read("/hd/board0"), "scan") << "opening a source never truncates it";
}

} // namespace

namespace {

TEST_F(ServerCore, TheFatalReportThatGoesOnRewritesTheReportFileAndReturns)
{
    // The older report is longer than the new one, which shows the file is rewritten rather than
    // overwritten in place.
    ASSERT_TRUE(root.write("/tmp/eserver.log", "an older report that is much longer than the new one\n"));
    e_Client *c = e_sv_new_client(sv, -1);
    c->connector = strdup("VBus_7");
    std::string huge(3000, 'h'); // formatted whole
    // The call returns, because the test goes on after it.
    e_sv_fatal(EIO, sv, "Read error on client %d %s", 4, huge.c_str());
    std::string report = root.read("/tmp/eserver.log");
    std::string head = "Read error on client 4 " + huge + "\n" + strerror(EIO) + "\n";
    // rfind with position 0 checks that the report starts with the message, then the text for EIO.
    EXPECT_EQ(report.rfind(head, 0), 0u) << report.substr(0, 200);
    // The report also holds the client dump.
    EXPECT_NE(report.find("  connector: VBus_7\n"), std::string::npos);
    EXPECT_EQ(report.find("older report"), std::string::npos);
}

TEST_F(ServerCore, TheOrderlyEndFlushesConnectionsRemovesOurPidFileAndExitsWithTheStatus)
{
    int peer;
    int id = pair_client(&peer);
    // Queued behind a peer that has not read yet: the end still delivers it.
    ASSERT_EQ(e_sv_write_queued(sv, id, "goodbye", 7), 1);
    sv->app_mode = 1;
    sv->pidfile_written = 1;
    ASSERT_TRUE(root.write("/var/run/veskserver.pid", "123\n"));
    // EXPECT_EXIT runs the exit in a child. The parent sees its effects through the shared file
    // tree and the peer socket.
    EXPECT_EXIT(e_sv_exit(sv, 5), ::testing::ExitedWithCode(5), "");
    EXPECT_FALSE(root.exists("/var/run/veskserver.pid"));
    EXPECT_EQ(vesk::testing::read_all(peer, std::chrono::milliseconds(500)), "goodbye");
    close(peer);
    // A pid file that this server did not write stays.
    sv->pidfile_written = 0;
    ASSERT_TRUE(root.write("/var/run/veskserver.pid", "123\n"));
    EXPECT_EXIT(e_sv_exit(sv, 0), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(root.exists("/var/run/veskserver.pid"));
    // Put back in the parent so the fixture's teardown runs as usual.
    sv->app_mode = 0;
}

} // namespace

namespace {

TEST_F(ServerCore, TheYubWriterUsesTheServersLogSwitchesAndFileClients)
{
    // Installs the server's functions as the services the yub writer calls.
    e_sv_install_yub_services();
    const e_YubServices *s = e_yub_services();
    EXPECT_EQ(s->log, &e_sv_log);
    EXPECT_EQ(s->logbook_since, &e_sv_logbook_since);
    sv->wud_off = 1;
    int wud = -1, yub = -1;
    // With wud_off set to 1, output_switches reports wud 1 and yub 0.
    s->output_switches(sv, &wud, &yub);
    EXPECT_EQ(wud, 1);
    EXPECT_EQ(yub, 0);
    int fd = open(root.path("/hd/data.yub").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // A file client created for a descriptor of a regular file.
    int id = s->new_file_client(sv, fd, "yub data");
    ASSERT_GE(id, 0);
    e_Client *c = sv->clients[id];
    EXPECT_STREQ(c->logname, "yub data");
    EXPECT_EQ(c->may_shutdown, 0);
    // The file is watched for exceptions but never for reading.
    EXPECT_FALSE(FD_ISSET(fd, &sv->read_set));
    EXPECT_TRUE(FD_ISSET(fd, &sv->except_set));
    // Marking through the services uses level 1.
    s->mark_deleting(sv, id);
    EXPECT_EQ(c->deleting, 1);
    e_sv_process_deletions(sv);
    EXPECT_EQ(sv->clients[id], nullptr) << "nothing queued: closed in the same pass";
    // Clears the installed services so later tests do not see them.
    e_yub_set_services(nullptr);
}

} // namespace

namespace {

// The discovery reader on a loopback datagram socket (the real one listens on the
// broadcast address, which a test must not send to).
TEST_F(ServerCore, DiscoveryAnswersGetSerialWithTheSerialTextOnly)
{
    struct Case {
        const char *request;
        const char *serial;
        // Only the exact uppercase prefix GET /serial is answered, with or without more text after
        // it, and only when a serial is set.
        const char *reply; // null: no answer
    } cases[] = {
        {"GET /serial", "SN-00042", "SN-00042"},
        {"GET /serial HTTP/1.0\r\n\r\n", "SN-00042", "SN-00042"},
        {"GET /seria", "SN-00042", nullptr},
        {"get /serial", "SN-00042", nullptr},
        {"GET /serial", nullptr, nullptr},
    };
    // Datagram socket bound to loopback on a port the kernel picks.
    auto udp = [] {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        return fd;
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.request);
        int server_fd = udp(), asker = udp();
        e_Client *c = e_sv_new_client(sv, server_fd);
        ASSERT_NE(c, nullptr);
        c->reader = e_sv_discovery_reader;
        c->read_limit = 0;
        // Frees the previous case's serial before setting this one. The length is kept as an
        // unsigned char next to it.
        free(sv->serial);
        sv->serial = k.serial ? strdup(k.serial) : nullptr;
        sv->serial_length = static_cast<unsigned char>(k.serial ? strlen(k.serial) : 0);
        struct sockaddr_in to;
        socklen_t len = sizeof to;
        getsockname(server_fd, reinterpret_cast<sockaddr *>(&to), &len);
        ASSERT_EQ(sendto(asker, k.request, strlen(k.request), 0, reinterpret_cast<sockaddr *>(&to), len),
                  static_cast<ssize_t>(strlen(k.request)));
        // One pass reads the datagram and sends any reply.
        e_sv_main_loop(sv);
        // The reply, when there is one, was sent inside the pass that just ended.
        char buf[300];
        // MSG_DONTWAIT makes a missing reply return -1 instead of blocking. That result is
        // compared as an empty string.
        ssize_t n = recv(asker, buf, sizeof buf, MSG_DONTWAIT);
        EXPECT_EQ(n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n)), k.reply ? k.reply : "");
        e_sv_delete_client(sv, c->client_id);
        close(asker);
    }
    // Frees the last serial so the fixture closes a server without one.
    free(sv->serial);
    sv->serial = nullptr;
}

} // namespace
