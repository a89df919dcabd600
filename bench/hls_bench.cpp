// The HLS board's two hot paths: a state manager round over 32 channel tasks (two boards of
// 16 channels meeting at their start points), and data blocks of an HLS board routed through
// the command channel's reader into the channels' frame queues (decimation 1 and 3).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "applcatn/hlsqx01.h"
#include "applcatn/sysdev.h"
#include "sim/expmod.h"
#include "vbus/e_server.h"
#include "vbus/e_state.h"
#include "vbus/sv_expmod2.h"

namespace {

struct Tree {
    // mkdtemp replaces the XXXXXX in place; the 21-character template and its terminator fit the
    // 32 bytes. VESK_ROOT is set only when the directory was made.
    char dir[32] = "/tmp/hls_bench_XXXXXX";
    e_Server *sv = nullptr;
    Tree()
    {
        if (mkdtemp(dir))
            setenv("VESK_ROOT", dir, 1);
        sv = e_sv_create();
        // The server lock stays taken from here until the destructor, so all the benchmark's work
        // runs with it held.
        pthread_mutex_lock(&sv->lock);
    }
    ~Tree()
    {
        // Clients are deleted and hooks cleared before the server's arrays are freed. rmdir only
        // succeeds when the directory is empty.
        for (int id = 0; id < sv->nclients; id++)
            if (sv->clients[id])
                e_sv_delete_client(sv, id);
        e_sv_hooks_clear(sv, &sv->pass_hooks);
        e_sv_hooks_clear(sv, &sv->tick_hooks);
        pthread_mutex_unlock(&sv->lock);
        free(sv->clients);
        free(sv->fd_map);
        free(sv->pending);
        free(sv->perf);
        free(sv);
        rmdir(dir);
        unsetenv("VESK_ROOT");
    }
};

// A channel task that toggles its slot's start point and waits, then lets the round end.
struct Toggler {
    e_StateTask *rec;
    int slot;
};

enum { T_WAITED = 1, T_AGAIN };

// Entry requires the slot's start point to be UP and then falls through to toggle it and wait;
// T_WAITED resets the state so the next run toggles again.
int toggler(pf_Frame *f)
{
    auto *a = static_cast<Toggler *>(f->args);
    switch (f->state) {
    case PF_STATE_ENTER:
        e_state_task_require(a->rec, "HLS_START_SYNC", a->slot, "UP");
        [[fallthrough]];
    case T_AGAIN:
        e_state_task_toggle(a->rec, "HLS_START_SYNC", a->slot, "UP", "DOWN");
        f->task->run_again = 1;
        pf_call(f->task, e_st_wait, a->rec, T_WAITED, 0);
        return 0;
    case T_WAITED:
        f->state = T_AGAIN;  // the next run of the benchmark toggles again
        return 0;
    default:
        return 0;
    }
}

void manager_rounds(benchmark::State &state)
{
    Tree t;
    e_StateManager *m = e_state_manager_new(t.sv);
    std::vector<Toggler> args(32);
    // Tasks 0 to 15 use slot 0 and tasks 16 to 31 use slot 1, the two boards. Each runs once here,
    // so the require on entry happens outside the timed loop.
    for (int i = 0; i < 32; i++) {
        pf_Task *task = pf_task_new("toggler %d", i);
        args[static_cast<size_t>(i)] = Toggler{e_state_task_new(m, task), i / 16};
        pf_toplevel_call(task, toggler, &args[static_cast<size_t>(i)], 0);
        pf_run_with_args(task, nullptr);
    }
    // One iteration is one manager run followed by one run of every channel task.
    for (auto _ : state) {
        pf_run_with_args(m->task, nullptr);
        for (auto &a : args)
            pf_run_with_args(a.rec->task, nullptr);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    e_state_manager_free(m);
}
BENCHMARK(manager_rounds);

void blocks(benchmark::State &state)
{
    Tree t;
    const uint32_t decimation = static_cast<uint32_t>(state.range(0));
    // The board is zeroed by calloc and then given 16 channels, each with its own queue, the
    // benchmark's decimation and 80-sample frames.
    auto *b = static_cast<HlsBoard *>(calloc(1, sizeof(HlsBoard)));
    b->self = b;
    b->channel_count = 16;
    b->run_mode = 1;
    b->handler = HLSQX01_fill_frames;
    for (uint32_t ch = 0; ch < 16; ch++) {
        b->queue[ch] = list_new();
        b->decimation[ch] = decimation;
        b->frame_size[ch] = 80;
    }
    Sys_SlotArray[2].kind = HLS_KIND_FULL;
    Sys_SlotArray[2].object = b;
    e_Client *c = e_sv_new_client(t.sv, -1);
    c->mode = ModeDevice;
    c->board_slot = 2;
    int id = c->client_id;
    sv_hlss_setup(t.sv, id);
    // 64 packets: 4 rounds of the 16 channels, 8 samples each.
    std::string block;
    // 16 bytes per packet carry the 8 samples, 2 bytes each.
    std::string samples(16, '\x11');
    for (int round = 0; round < 4; round++)
        for (uint16_t ch = 0; ch < 16; ch++)
            block += sim_data_packet(ch, static_cast<uint32_t>(round), samples);
    size_t frames = 0;
    for (auto _ : state) {
        // The client is fetched from clients[id] on every iteration rather than kept from setup.
        e_Client *cl = t.sv->clients[id];
        memcpy(cl->input, block.data(), block.size());
        cl->input_length = static_cast<int>(block.size());
        sv_expmod2_reader(t.sv, id, cl->input, cl->input_length);
        for (uint32_t ch = 0; ch < 16; ch++)
            while (DataFrame *f = HLSQX01_read_frame(2, ch)) {
                frames++;
                frame_free(f);
            }
    }
    // Items are packets: 64 per iteration. The frames counter shows how many frames decimation let
    // through.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 64);
    state.counters["frames"] = static_cast<double>(frames);
    e_sv_delete_client(t.sv, id);
    // Partly filled frames left in fill and each channel's queue are freed with the board, and
    // slot 2 is reset so nothing refers to the freed board.
    for (uint32_t ch = 0; ch < 16; ch++) {
        if (b->fill[ch])
            frame_free(b->fill[ch]);
        list_free(b->queue[ch]);
    }
    free(b);
    Sys_SlotArray[2] = BoardSlot{};
}
BENCHMARK(blocks)->Arg(1)->Arg(3);

} // namespace
