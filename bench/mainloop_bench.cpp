// Cost of one idle main loop pass: the loop timer ticks once and every other client slot
// waits for input that never comes. This is what the server pays 25 times a second while
// nothing happens.
#include "vbus/e_server.h"
#include "vesk/testing/inproc_server.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace {

void BM_IdleMainLoopPass(benchmark::State &state)
{
    const int idle = static_cast<int>(state.range(0));
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    e_Server *sv = vesk::testing::make_server();
    if (!sv) {
        state.SkipWithError("no server");
        return;
    }
    int tick[2];
    if (pipe2(tick, O_NONBLOCK | O_CLOEXEC) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    e_Client *timer = e_sv_new_client(sv, tick[0]);
    timer->mode = ModeDevice;
    e_sv_set_loop_timer(sv, timer->client_id);
    // Idle clients: descriptors that never become readable.
    for (int i = 0; i < idle; i++) {
        int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0 || !e_sv_new_client(sv, fd)) {
            state.SkipWithError("not enough descriptors for the idle clients");
            return;
        }
    }
    const char b = 1;
    for (auto _ : state) {
        if (write(tick[1], &b, 1) != 1) {
            state.SkipWithError("tick write");
            break;
        }
        e_sv_main_loop(sv);
    }
    state.counters["ticks"] = sv->ticks_total;
    vesk::testing::free_server(sv);
    close(tick[1]);
}

BENCHMARK(BM_IdleMainLoopPass)->Arg(10)->Arg(500);

// One connection's slot coming and going (made, marked, deleted by the deletion pass)
// on a server whose table has seen range(0) slots: all but a handful were deleted
// again, and the highest one is still in use, so the table cannot simply shrink back.
void BM_ClientComesAndGoes(benchmark::State &state)
{
    const int ever = static_cast<int>(state.range(0));
    e_Server *sv = vesk::testing::make_server();
    if (!sv) {
        state.SkipWithError("no server");
        return;
    }
    std::vector<int> ids;
    for (int i = 0; i < ever; i++) {
        e_Client *c = e_sv_new_client(sv, -1);
        if (!c) {
            state.SkipWithError("no slot");
            return;
        }
        ids.push_back(c->client_id);
    }
    for (int i = 4; i + 1 < ever; i++)
        e_sv_delete_client(sv, ids[static_cast<size_t>(i)]);
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    for (auto _ : state) {
        e_Client *c = e_sv_new_client(sv, fd);
        if (!c) {
            state.SkipWithError("no slot");
            break;
        }
        c->may_shutdown = 0;
        const int id = c->client_id;
        e_sv_mark_deleting(sv, id, 4);
        e_sv_process_deletions(sv);
        fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);  // the deletion closed the last one
    }
    close(fd);
    state.counters["slots"] = sv->nclients;
    vesk::testing::free_server(sv);
}

BENCHMARK(BM_ClientComesAndGoes)->Arg(10)->Arg(1000);

} // namespace
