// The server lock between the main loop and another thread: taking it while the main loop
// waits in select, yielding to the main loop, nested taking by a thread that already holds
// it (reconfiguring under the lock), and the application bridge's calls.
#include "vbus/sv_legacy.h"

#include "filter_test_util.h"

#include "sim/devices.h"
#include "vesk/bdev.h"
#include "vesk/root.h"

#include <atomic>
#include <thread>

using namespace filtertest;

namespace {

// Counts main loop passes through the pass hook. It is atomic because the worker thread reads it
// while the main thread increments it.
std::atomic<int> g_passes{0};
// Holds the id of a client whose pending mark the next pass clears, or -1 for none. The exchange
// in count_pass ensures each stored id is used by one pass only.
std::atomic<int> g_clear_pending{-1};

// This pass hook is added in SetUp and runs once per main loop pass, so tests measure passes
// through g_passes. It also clears a pending operation handed over through g_clear_pending, which
// is what lets a reconfigure that waits on pending work return.
int count_pass(e_Server *sv, void *, void *)
{
    g_passes++;
    int id = g_clear_pending.exchange(-1);
    if (id >= 0)
        e_sv_pending_clear(sv, id);
    return 0;
}

// Reader for the wake client. It discards whatever arrived by zeroing the input length, so wake-up
// bytes only make select return and never build up as input.
int drain_reader(e_Server *sv, int id, char *, int)
{
    if (e_Client *c = e_sv_client(sv, id))
        c->input_length = 0;
    return 1;
}

// The main thread runs the loop as the server does; another thread works under the lock.
class LegacyLock : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        g_passes = 0;
        g_clear_pending = -1;
        // Writing a byte to wake_peer makes the main loop's select return, so a pass runs.
        wake_id = pair_client("wake", &wake_peer);
        client(wake_id)->reader = drain_reader;
        e_sv_hook_add(sv, &sv->pass_hooks, count_pass, nullptr, 0);
    }
    // Fails the test unless exactly one byte went into the wake peer.
    void wake() { ASSERT_EQ(write(wake_peer, "x", 1), 1); }
    // Runs main loop passes until the other thread is done.
    void run_until(std::atomic<bool> &done)
    {
        // Each call runs one pass. The worker writes to wake after setting done, so the last
        // select returns and this loop sees the flag instead of blocking.
        while (!done.load())
            e_sv_main_loop(sv);
    }
    int wake_id = -1, wake_peer = -1;
};

TEST_F(LegacyLock, OnTheMainThreadLockAndUnlockLeaveTheLockWithIt)
{
    // On the main thread, one lock followed by two unlocks still leaves the lock held by it, as
    // the two checks below show.
    e_sv_legacy_lock(sv);
    e_sv_legacy_unlock(sv);
    e_sv_legacy_unlock(sv);
    EXPECT_EQ(e_sv_legacy_lock_held(sv), 1);
    int busy = -1;
    // The trylock must come from a separate thread; only then does EBUSY show that other threads
    // are kept out.
    std::thread([&] { busy = pthread_mutex_trylock(&sv->lock); }).join();
    EXPECT_EQ(busy, EBUSY);
}

TEST_F(LegacyLock, AYieldOnTheMainThreadRunsOnePass)
{
    wake();
    int before = g_passes.load();
    // On the main thread a yield runs one pass directly and returns 1. The wake byte gives that
    // pass input, so its select returns rather than waiting.
    EXPECT_EQ(e_sv_legacy_yield(sv), 1);
    EXPECT_EQ(g_passes.load(), before + 1);
}

TEST_F(LegacyLock, AYieldOfAnotherThreadReturnsAfterTheNextWholePass)
{
    std::atomic<bool> done{false};
    int before = -1, after = -1, yielded = -1;
    // held_after starts true, so the check fails if the worker never stores its answer.
    bool held_in = false, held_after = true;
    std::thread t([&] {
        e_sv_legacy_lock(sv); // only while the main loop is inside select
        held_in = e_sv_legacy_lock_held(sv);
        before = g_passes.load();
        wake(); // something for the next pass to do
        // A yield from another thread returns 0 and gives the lock up until the main loop has run
        // at least one whole pass.
        yielded = e_sv_legacy_yield(sv);
        after = g_passes.load();
        e_sv_legacy_unlock(sv);
        held_after = e_sv_legacy_lock_held(sv);
        done = true;
        // Wakes the main loop once more so run_until sees done instead of staying in select.
        wake();
    });
    run_until(done);
    t.join();
    EXPECT_TRUE(held_in);
    EXPECT_FALSE(held_after);
    EXPECT_EQ(yielded, 0);
    EXPECT_GE(after, before + 1) << "the pass that the wake-up caused ran to its end first";
}

TEST_F(LegacyLock, ReconfiguringUnderTheLockFromAnotherThreadDoesNotDeadlock)
{
    // VBus_1 is the connector the filter spec names; the same client id is later marked pending.
    int src = timed_source("VBus_1", 1000);
    int owner = pair_client("consumer");
    std::atomic<bool> done{false};
    int result = -1;
    std::thread t([&] {
        e_sv_legacy_lock(sv);
        // A pending operation makes the reconfigure wait for the main loop from inside
        // its own, nested, taking of the lock.
        e_sv_pending_set(sv, src);
        // The pass hook clears src's pending mark on the next pass, which ends the reconfigure's
        // wait.
        g_clear_pending = src;
        // Without this wake the main loop could stay in select, and the pending mark would never
        // be cleared.
        wake();
        Rel s = rel("connector=VBus_1&mask=FF&value=41&bitpos=8&bitlength=8&outputformat=F&Rate=10");
        // The reconfigure takes the lock again while this thread already holds it. The test
        // completes only if that nested take and its wait for the main loop both return.
        result = e_sv_reconfigure(sv, owner, s.get());
        EXPECT_EQ(e_sv_legacy_lock_held(sv), 1) << "still held at the outer level";
        e_sv_legacy_unlock(sv);
        EXPECT_EQ(e_sv_legacy_lock_held(sv), 0);
        done = true;
        wake();
    });
    run_until(done);
    t.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(e_sv_pending_any(sv), 0);
    ASSERT_NE(client(owner)->sink, nullptr);
    EXPECT_EQ(client(owner)->sink->filter_count, 2); // the filter and its source's updater
    EXPECT_NE(client(src)->chains, nullptr) << "chains rebuilt";
}

TEST_F(LegacyLock, BridgeCallsFromAnotherThread)
{
    timed_source("VBus_1", 1000);
    std::atomic<bool> done{false};
    int id = -1, deleted = -1, reconf = -1;
    std::thread t([&] {
        // The registration runs from the worker, with kind_link 7, while the main thread keeps
        // running passes.
        id = register_qemvbus_client(sv, "connector=VBus_1&mask=FF&value=41&bitpos=8&bitlength=8&outputformat=F&Rate=10", 7);
        reconf = e_sv_legacy_reconfigure(sv);
        done = true;
        wake();
    });
    run_until(done);
    t.join();
    ASSERT_GE(id, 0);
    e_Client *c = client(id);
    EXPECT_STREQ(c->name, "QEMVBus");
    EXPECT_EQ(c->mode, ModeQEMCallback);
    EXPECT_EQ(c->kind_link, 7);
    EXPECT_EQ(c->may_shutdown, 0);
    EXPECT_EQ(c->writer, qem_callback_writer);
    // The callback client's fd is not in the read set; its data leaves through its writer.
    EXPECT_FALSE(FD_ISSET(c->fd, &sv->read_set));
    ASSERT_NE(c->sink, nullptr);
    EXPECT_EQ(c->sink->filter_count, 2);
    ASSERT_NE(c->queue, nullptr);
    EXPECT_EQ(reconf, 1);
    // done is reused for the second worker, so it must be cleared before the second run_until.
    done = false;
    std::thread d([&] {
        // The delete returns 1, but the client is only gone after e_sv_process_deletions runs on
        // the main thread.
        deleted = e_sv_legacy_delete_client(sv, id);
        done = true;
        wake();
    });
    run_until(done);
    d.join();
    EXPECT_EQ(deleted, 1);
    e_sv_process_deletions(sv);
    EXPECT_EQ(client(id), nullptr);
}

TEST_F(LegacyLock, TheCallbackWriterHandsOnTheReadyScans)
{
    int src = timed_source("VBus_1", 1000);
    int id = register_qemvbus_client(sv, "connector=VBus_1&mask=FF&value=41&bitpos=8&bitlength=8&outputformat=F&Rate=10", 3);
    ASSERT_GE(id, 0);
    e_sv_rebuild_filter_chains(sv);
    // Eleven scans at t = 0, 50, ..., 500. Each has 0x41 first, matching value=41, and the counter
    // t/50 second.
    for (int t = 0; t <= 500; t += 50)
        decode(src, {0x41, static_cast<unsigned char>(t / 50)}, t);
    e_DataQueue *q = client(id)->queue;
    ASSERT_GT(dataq_ready_count(q), 0);
    EXPECT_TRUE(FD_ISSET(client(id)->fd, &sv->write_set));
    // The writer hands on every ready scan, empties the queue and drops the fd from the write set.
    EXPECT_EQ(qem_callback_writer(sv, id), 1);
    EXPECT_EQ(dataq_ready_count(q), 0);
    EXPECT_FALSE(FD_ISSET(client(id)->fd, &sv->write_set));
}

TEST_F(LegacyLock, AFilterSetUpThatFailsLeavesAClientWithoutFilters)
{
    // The mask has one byte and the value two. Filter setup fails, yet registration still gives an
    // id, with the error kept on the sink.
    int id = register_qemvbus_client(sv, "mask=FF&value=1234", 1);
    ASSERT_GE(id, 0);
    ASSERT_NE(client(id)->sink, nullptr);
    EXPECT_STREQ(client(id)->sink->error_message, "mask and value are different sizes");
    EXPECT_EQ(client(id)->queue, nullptr);
    // With no queue the writer still returns 1.
    EXPECT_EQ(qem_callback_writer(sv, id), 1);
}

TEST_F(LegacyLock, ConnectorSlotsAndDeviceRequests)
{
    int a = pair_client("VBus_1");
    // The slot goes to the client whose name equals the connector, and its id is returned. An
    // unknown name returns -1 and leaves existing slots alone.
    EXPECT_EQ(e_sv_set_connector_slot(sv, "VBus_1", 5), a);
    EXPECT_EQ(client(a)->board_slot, 5);
    EXPECT_EQ(e_sv_set_connector_slot(sv, "Nobody", 6), -1);
    EXPECT_EQ(client(a)->board_slot, 5);

    struct Name {
        int code;
        const char *name;
    } names[] = {{0, "NO_ERROR"},      {1, "CRITICAL_BADNESS"}, {2, "MISSED_INTERRUPT"}, {3, "BUFFER_OVERFLOW"},
                 {4, "WRITE_TIMEOUT"}, {5, "HARDWARE_BUFFER_OVERFLOW"}, {9, "UNKNOWN_ERROR"}, {-1, "UNKNOWN_ERROR"}};
    // Codes without a name of their own, such as 9 or -1, map to UNKNOWN_ERROR.
    for (const auto &n : names)
        EXPECT_STREQ(e_sv_legacy_error_name(n.code), n.name) << n.code;

    int fd = e_dev_open("/dev/vesk/reader3", O_RDWR);
    ASSERT_GE(fd, 0);
    e_Client *r = e_sv_new_client(sv, fd);
    ASSERT_NE(r, nullptr);
    // dev_fd is set by hand on the client made from the opened reader, before the device requests
    // below.
    r->dev_fd = 1;
    // The reader's host path is used to read and steer the simulator's state.
    std::string host = e_path("/dev/vesk/reader3");
    EXPECT_EQ(e_sv_legacy_device_stop(sv, r->client_id), 0);
    EXPECT_EQ(e_sv_legacy_device_start(sv, r->client_id), 0);
    EXPECT_EQ(sim_reader_state(host).stops, 1);
    EXPECT_EQ(sim_reader_state(host).starts, 1);
    sim_reader_set_error(host, 3);
    // The simulator's error code 3 comes back unchanged.
    EXPECT_EQ(e_sv_legacy_device_error(sv, r->client_id), 3);
    sim_reader_fail_requests(host, true);
    EXPECT_EQ(e_sv_legacy_device_error(sv, r->client_id), 1) << "a failed read counts as CRITICAL_BADNESS";
    // Once requests fail, stop returns a negative value.
    EXPECT_LT(e_sv_legacy_device_stop(sv, r->client_id), 0);
    // An unknown client id also reports 1.
    EXPECT_EQ(e_sv_legacy_device_error(sv, 999), 1);
}

} // namespace
