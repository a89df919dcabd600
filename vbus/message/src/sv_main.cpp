// Start-up, the main loop with its tick processing, the two fatal reports and the end.
#include "sv_internal.h"
#include "vbus/sv_app.h"
#include "vbus/sv_perf.h"

#include "vesk/bdev.h"
#include "vesk/e_yub.h"
#include "vesk/root.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

// Counts SIGCHLD deliveries not yet handled; each main-loop pass takes the count and reaps one
// child per delivery.
static std::atomic<int> g_child_signals{0};
// Set from signal context by e_sv_signal_exit and consumed by run_signal_exit on the main loop,
// which also reads the status stored beside it.
static volatile sig_atomic_t g_exit_requested = 0;
static volatile sig_atomic_t g_exit_status = 0;
// Write end of the wake pipe, or -1 until e_sv_set_signal_action has made one; signal context
// reads it, so it is atomic.
static std::atomic<int> g_wake_fd{-1};
// When set, run_signal_exit calls this instead of e_sv_exit and leaves the ending to it.
static void (*g_signal_action)(e_Server *, int) = nullptr;
// Bumped once per main-loop pass before select; e_sv_legacy_yield on another thread waits for it
// to change.
static std::atomic<unsigned long> g_passes{0};
// Stops e_sv_ticks from running the application tick again while a tick is already under way, for
// instance if the tick yields into another loop pass.
static bool g_app_tick_running = false;

// Only counts the signal; the reaping happens later on the main loop.
extern "C" void e_sv_on_sigchld(int) { g_child_signals.fetch_add(1); }

// ---- fatal reports ----

// Rewrites "/tmp/eserver.log". The directory is writable by everyone, so the file is never
// reached through a link that someone else put there.
static void write_fatal_file(e_Server *sv, const char *message, int err)
{
    int fd = open(e_path(SV_FATAL_LOG).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    FILE *f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        return;
    }
    // The message goes through "%s" so a '%' in it is printed as it stands.
    fprintf(f, "%s", message);
    fprintf(f, "\n%s\n", strerror(err));
    if (sv)
        e_sv_dump_clients(sv, f);
    fclose(f);
}

static void remove_pidfile(e_Server *sv)
{
    // Only removed in application mode and once written; clearing the flag makes a second call do
    // nothing.
    if (sv && sv->app_mode && sv->pidfile_written) {
        unlink(e_path(SV_PIDFILE).c_str());
        sv->pidfile_written = 0;
    }
}

static void fatal_report(e_Server *sv, int err, const char *tag, const char *fmt, va_list ap)
{
    char buf[1024];
    int len, heap;
    // The text lands in buf, or on the heap when heap is set, and is freed below in that case.
    char *msg = sv_format(buf, sizeof buf, &len, &heap, fmt, ap);
    // When formatting fails, the unformatted fmt is reported instead.
    if (!msg) {
        msg = buf;
        snprintf(buf, sizeof buf, "%s", fmt);
    }
    write_fatal_file(sv, msg, err);
    fprintf(stderr, "%s", msg);
    fprintf(stderr, "\n%s\n", strerror(err));
    e_sv_logf(sv, "%s: %s (%d: %s)\n", tag, msg, err, strerror(err));
    if (heap)
        free(msg);
}

extern "C" void e_sv_fatal_exit(e_Server *sv, const char *fmt, ...)
{
    // errno is taken first, before any call here can change it, so the report names the error that
    // led to the exit.
    int err = errno;
    va_list ap;
    va_start(ap, fmt);
    fatal_report(sv, err, "FATAL/NO RESET", fmt, ap);
    va_end(ap);
    remove_pidfile(sv);
    exit(1);
}

extern "C" void e_sv_fatal(int error_number, e_Server *sv, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fatal_report(sv, error_number, "FATAL", fmt, ap);
    va_end(ap);
    // Neither the pidfile nor the process is ended here; what follows is left to
    // e_sv_app_server_error with type 2.
    e_sv_app_server_error(2);
}

extern "C" void e_sv_usage(e_Server *sv) { e_sv_fatal_exit(sv, "Usage: veskserver <avt_device> [<filter_file> ...]"); }

// ---- the end ----

extern "C" void e_sv_exit(e_Server *sv, int status)
{
    if (e_reg_mapped())
        e_reg_unmap();
    if (sv && sv->yub) {
        e_yub_free(sv->yub);
        sv->yub = nullptr;
    }
    if (sv) {
        // Device slots are skipped; every other open socket is flushed and then deleted.
        for (int id = 0; id < sv->nclients; id++) {
            e_Client *c = sv->clients[id];
            if (!c || c->fd < 0 || c->mode == ModeDevice)
                continue;
            // Blocking mode makes e_sv_flush send everything, while the send timeout set just
            // below bounds each stalled write at about two seconds.
            fcntl(c->fd, F_SETFL, fcntl(c->fd, F_GETFL) & ~O_NONBLOCK);
            // A peer that stopped reading must not hold the end for ever.
            struct timeval limit = {2, 0};
            setsockopt(c->fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            e_sv_flush(sv, id);
            e_sv_delete_client(sv, id);
        }
    }
    fclose(stdin);
    fclose(stdout);
    fclose(stderr);
    remove_pidfile(sv);
    exit(status);
}

// ---- signals that want the server ended ----

extern "C" void e_sv_signal_exit(int status)
{
    // Runs in signal context: it only saves errno, sets the flags and writes one byte so that
    // select wakes; the real work waits for run_signal_exit.
    int saved = errno;
    g_exit_status = status;
    g_exit_requested = 1;
    int fd = g_wake_fd.load();
    if (fd >= 0) {
        char b = 1;
        // The pipe is non-blocking, so a full pipe loses the byte, but the flag is already set and
        // the pending byte still wakes select.
        ssize_t r = write(fd, &b, 1);
        (void)r;
    }
    errno = saved;
}

static void run_signal_exit(e_Server *sv)
{
    if (!g_exit_requested)
        return;
    // Cleared before acting, so a signal that arrives during the action requests a new exit
    // instead of being lost.
    g_exit_requested = 0;
    int status = g_exit_status;
    if (g_signal_action)
        g_signal_action(sv, status);
    else
        e_sv_exit(sv, status);
}

static int wake_reader(e_Server *sv, int id, char *, int)
{
    e_Client *c = e_sv_client(sv, id);
    char drain[64];
    // Drains every byte until the non-blocking read fails, so select stops reporting the pipe as
    // readable.
    while (c && read(c->fd, drain, sizeof drain) > 0) {
    }
    run_signal_exit(sv);
    return 1;
}

extern "C" void e_sv_set_signal_action(e_Server *sv, void (*action)(e_Server *sv, int status))
{
    g_signal_action = action;
    if (!sv)
        return;
    // At most one wake slot per server: if one exists, only the action is replaced.
    for (int id = 0; id < sv->nclients; id++) {
        e_Client *c = sv->clients[id];
        if (c && c->reader == wake_reader)
            return;
    }
    int p[2];
    // Non-blocking ends keep the handler's write from blocking and let the drain loop stop.
    if (pipe2(p, O_NONBLOCK | O_CLOEXEC) < 0)
        return;
    e_Client *c = e_sv_new_client(sv, p[0]);
    if (!c) {
        close(p[0]);
        close(p[1]);
        return;
    }
    c->name = strdup("SignalWake");
    c->mode = ModeListener;
    c->read_limit = 0;
    c->may_shutdown = 0;
    c->reader = wake_reader;
    // Swapped atomically so the signal handler sees either the old or the new end, never a closed
    // one; the old end is closed.
    int old = g_wake_fd.exchange(p[1]);
    if (old >= 0)
        close(old);
}

// ---- the lock ----

static bool on_main_thread(e_Server *sv) { return pthread_equal(pthread_self(), sv->main_thread); }

// Who owns the lock: the main thread always, except inside select; any other thread from
// its e_sv_legacy_lock to the matching e_sv_legacy_unlock. A thread that already owns it
// and takes it again (a run-time module that calls e_sv_reconfigure under the lock) only
// counts a level, so nested server calls never wait on their own thread.
static thread_local e_Server *t_lock_server = nullptr;
static thread_local int t_lock_depth = 0;

extern "C" void e_sv_legacy_lock(e_Server *sv)
{
    // The main thread holds sv->lock at all times outside select, so it never takes it here.
    if (!sv || on_main_thread(sv))
        return;
    // Re-entry on the owning thread only counts a level; for example, lock, lock and unlock leave
    // depth 1 and the mutex held.
    if (t_lock_server == sv && t_lock_depth > 0) {
        t_lock_depth++;
        return;
    }
    pthread_mutex_lock(&sv->lock);
    t_lock_server = sv;
    t_lock_depth = 1;
}

extern "C" void e_sv_legacy_unlock(e_Server *sv)
{
    // An unlock from a thread that does not hold this server's lock is ignored.
    if (!sv || on_main_thread(sv) || t_lock_server != sv || t_lock_depth <= 0)
        return;
    if (--t_lock_depth == 0) {
        t_lock_server = nullptr;
        pthread_mutex_unlock(&sv->lock);
    }
}

extern "C" int e_sv_legacy_lock_held(e_Server *sv)
{
    if (!sv)
        return 0;
    return on_main_thread(sv) || (t_lock_server == sv && t_lock_depth > 0);
}

extern "C" int e_sv_legacy_yield(e_Server *sv)
{
    if (!sv)
        return 0;
    // On the main thread, yielding means running one loop pass directly.
    if (on_main_thread(sv)) {
        e_sv_main_loop(sv);
        return 1;
    }
    // Other threads must hold the legacy lock, since pthread_cond_wait releases it; the loop waits
    // for the pass count to move and rides out spurious wake-ups.
    unsigned long pass = g_passes.load();
    while (g_passes.load() == pass)
        pthread_cond_wait(&sv->cond, &sv->lock);
    return 0;
}

// ---- the main loop ----

static void spin(unsigned count)
{
    // The empty asm keeps the compiler from removing the loop, so count iterations are really
    // spent.
    for (unsigned i = 0; i < count; i++)
        __asm__ __volatile__("");
}

static void dispatch(e_Server *sv, int fd, bool readable, bool writable, bool exception)
{
    // Descriptors that map to no slot are ignored.
    int id = sv_fd_owner(sv, fd);
    if (id < 0)
        return;
    e_Client *c = sv->clients[id];
    if (exception) {
        if (c->exceptor || c->reader) {
            // The exceptor is preferred; a reader alone is told of the exception by a null buffer
            // and -1.
            int r = c->exceptor ? c->exceptor(sv, id, 1) : c->reader(sv, id, nullptr, -1);
            if (r < 0)
                e_sv_fatal(errno, sv, "Fatal exception on client");
            return;
        }
        if (c->mode == ModeListener)
            e_sv_fatal(errno, sv, "Exception on listen socket!");
        e_sv_delete_client(sv, id);
        return;
    }
    if (writable) {
        if (c->writer)
            c->writer(sv, id);
        else
            e_sv_flush(sv, id);
        // The writer or flush may delete the slot or hand its id to another descriptor, so reading
        // stops unless fd still belongs to id.
        if (sv_fd_owner(sv, fd) != id)
            return;
        c = sv->clients[id];
    }
    // A zero return from e_sv_read_client is a read error.
    if (readable && !e_sv_read_client(sv, id)) {
        c = e_sv_client(sv, id);
        // In application mode a device slot's error goes to the application with the driver's code
        // (1 when none can be read), and the slot is marked for deletion instead of a fatal
        // report.
        if (sv->app_mode && c && c->mode == ModeDevice && c->board_slot >= 0) {
            int code = 1;
            if (c->fd >= 0 && e_dev_ioctl(c->fd, E_DEV_GET_ERROR, &code) < 0)
                code = 1;
            e_sv_logf(sv, "e_sv_main_loop: read error, client %d, slot %d [%s]\n", id, c->board_slot,
                      c->connector ? c->connector : "");
            e_sv_app_legacy_error(c->board_slot, code);
            e_sv_mark_deleting(sv, id, 4);
        } else {
            e_sv_fatal(errno, sv, "Read error on client %d", id);
        }
    }
}

extern "C" void e_sv_main_loop(e_Server *sv)
{
    // Copies, because select overwrites the sets it is given.
    fd_set r = sv->read_set, w = sv->write_set, x = sv->except_set;
    if (sv->perf_on) {
        e_sv_perf_count(sv, PerfMainLoops, 1);
        e_sv_perf_charge(sv, PerfInput);
    }
    spin(sv->main_loop_waste);
    if (sv->perf_on)
        e_sv_perf_charge(sv, PerfMainLoopWaste);
    int limit = sv->fd_limit < 0 ? 0 : sv->fd_limit;
    // Bumping and broadcasting before unlocking lets yielding threads wake and take the lock while
    // this thread sleeps in select.
    g_passes.fetch_add(1);
    pthread_cond_broadcast(&sv->cond);
    pthread_mutex_unlock(&sv->lock);
    // A null timeout blocks until a descriptor is ready or a signal interrupts.
    int n = select(limit, &r, &w, &x, nullptr);
    int err = errno;
    pthread_mutex_lock(&sv->lock);
    if (sv->perf_on)
        e_sv_perf_charge(sv, PerfIdle);
    // With no timeout, zero is not expected, so it is only logged.
    if (n == 0) {
        e_sv_logf(sv, "select timed out impossibly at %ld seconds, sel_errno = %d\n",
                  static_cast<long>(e_sv_elapsed(sv, -1)), err);
    } else if (n < 0 && err != EINTR && err != EAGAIN) {
        e_sv_logf(sv, "select: sel_ret %d, sel_errno %d\n", n, err);
        e_sv_fatal(err, sv, "select failed");
    }
    // exchange(0) means signals arriving during reaping are counted for the next pass.
    for (int k = g_child_signals.exchange(0); k > 0; k--)
        e_sv_reap_child(sv, 0);
    // Runs before the n <= 0 return, so a signal that interrupted select with EINTR still ends the
    // server.
    run_signal_exit(sv);
    if (n <= 0)
        return;
    for (int fd = 0; fd < sv->fd_limit && fd < FD_SETSIZE; fd++) {
        bool rd = FD_ISSET(fd, &r), wr = FD_ISSET(fd, &w), ex = FD_ISSET(fd, &x);
        if (rd || wr || ex)
            dispatch(sv, fd, rd, wr, ex);
    }
    // Deletions wait until the whole scan is done, so no slot is freed while the loop still walks
    // the descriptors.
    if (sv->deletions_pending)
        e_sv_process_deletions(sv);
    if (sv->loop_timer >= 0 && sv->ticks_pending > 0)
        e_sv_ticks(sv);
    e_sv_hooks_call(sv, &sv->pass_hooks, nullptr);
}

extern "C" void e_sv_ticks(e_Server *sv)
{
    // Snapshot of the count: with 3 pending, the timer waste spins 3 times and the application
    // tick and tick hooks run 3 times each.
    int n = sv->ticks_pending;
    if (sv->perf_on)
        e_sv_perf_charge(sv, PerfInput);
    for (int i = 0; i < n; i++)
        spin(sv->timer_waste);
    if (sv->perf_on)
        e_sv_perf_charge(sv, PerfTimerWaste);
    if (sv->app_mode && !g_app_tick_running && !sv->booting) {
        g_app_tick_running = true;
        for (int i = 0; i < n; i++) {
            if (sv->perf_on)
                e_sv_perf_charge(sv, PerfInput);
            e_sv_app_timer_tick();
            if (sv->perf_on)
                e_sv_perf_charge(sv, PerfModules);
        }
        g_app_tick_running = false;
    }
    for (int i = 0; i < n; i++)
        e_sv_hooks_call(sv, &sv->tick_hooks, nullptr);
    // Descriptors that other threads (the link, host name look-ups) give back leave no
    // trace in the slots: a listener that ran out tries again once a tick.
    sv_resume_accepts(sv);
    for (int id = sv_next_client(sv, -1); id >= 0; id = sv_next_client(sv, id)) {
        // Each live handler is called up to ticks_pending times, stopping early once its slot is
        // gone, idle (state 0) or handler-less.
        for (int k = 0; k < sv->ticks_pending; k++) {
            e_Client *c = e_sv_client(sv, id);
            if (!c || c->handler_state == 0 || !c->handler)
                break;
            // The budget falls by one per call and stops at 0; for example, budget 2 gives 1
            // before the first call and 0 before the second, and a handler still active at 0 is
            // ended.
            c->handler_budget = c->handler_budget > 1 ? c->handler_budget - 1 : 0;
            c->handler(sv, id);
            c = e_sv_client(sv, id);
            if (c && c->handler_state != 0 && c->handler && c->handler_budget == 0)
                sv_budget_spent(sv, id);
        }
    }
    sv->ticks_pending = 0;
}

void sv_budget_spent(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c || !c->handler)
        return;
    // Marks the slot for deletion, saves the state, and calls the handler once more with state -1
    // so it can end itself; a deleting slot is then left at state 0 so no tick calls it again.
    e_sv_mark_deleting(sv, id, 1);
    c->prev_handler_state = c->handler_state;
    c->handler_state = -1;
    c->handler(sv, id);
    c = e_sv_client(sv, id);
    if (c && c->deleting)
        c->handler_state = 0;
}

extern "C" void e_sv_set_loop_timer(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return;
    sv->loop_timer = id;
    c->reader = e_sv_loop_timer_reader;
    c->configure = nullptr;
}

extern "C" int e_sv_loop_timer_reader(e_Server *sv, int id, char *, int count)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return -1;
    // End of file or an error on the timer deletes its slot.
    if (count <= 0) {
        e_sv_delete_client(sv, id);
        return -1;
    }
    // The count passed in is added as ticks and the input is thrown away.
    sv->ticks_pending += count;
    sv->ticks_total += count;
    c->input_length = 0;
    return 1;
}

extern "C" void e_sv_finish_pending_ops(e_Server *sv)
{
    if (!sv)
        return;
    struct timeval t0;
    e_sv_gettime(&t0);
    double start = t0.tv_sec + t0.tv_usec / 1e6;
    while (e_sv_pending_any(sv)) {
        struct timeval t;
        e_sv_gettime(&t);
        double now = t.tv_sec + t.tv_usec / 1e6;
        // Past 9 whole seconds, the waiting slots are logged and server error 2 is raised on each
        // pass, while waiting goes on.
        if (t.tv_sec - t0.tv_sec > 9) {
            e_sv_logf(sv, "Timed out waiting for pending actions in e_sv_finish_pending_ops!\n start=%g, now=%g, diff=%g\n",
                      start, now, now - start);
            for (int id = 0; id < sv->nclients && id < sv->pending_bits; id++) {
                // Bitmap with 32 ids per word: id 37 is bit 5 of word 1.
                if (sv->pending[id / 32] & (1u << (id % 32))) {
                    e_Client *c = sv->clients[id];
                    e_sv_logf(sv, "  Waiting on [%d]: %s\n", id, c && c->name ? c->name : "nil");
                }
            }
            e_sv_app_server_error(2);
        }
        e_sv_legacy_yield(sv);
    }
}

extern "C" void e_sv_debug_clients_update(e_Server *sv)
{
    int level = -1, prev = -1;
    sv->first_debug = -1;
    for (int id = 0; id < sv->nclients; id++) {
        e_Client *c = sv->clients[id];
        if (!c || !c->name || strcmp(c->name, "DEBUG") != 0)
            continue;
        if (c->flags > level)
            level = c->flags;
        // Chains the "DEBUG" slots in id order through kind_link, starting at first_debug and
        // ending at -1; default_debug becomes the highest flags value, or -1 when there are none.
        c->kind_link = -1;
        if (prev >= 0)
            sv->clients[prev]->kind_link = id;
        else
            sv->first_debug = id;
        prev = id;
    }
    sv->default_debug = level;
}
