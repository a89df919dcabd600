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

} // namespace
