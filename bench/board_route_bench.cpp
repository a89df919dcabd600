// Board data routed to frames: a bridge board's data packets (16 channels, 8 samples per
// packet, decimation 1 and 4) and the processor board's counter scans, taken through the
// command channel's reader into the board modules' frame queues and read back as full
// frames, as the run does between two main loop passes.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "applcatn/brgqx01.h"
#include "applcatn/devtypes.h"
#include "applcatn/mpb_e10.h"
#include "applcatn/sysdev.h"
#include "sim/expmod.h"
#include "vbus/e_server.h"
#include "vbus/sv_expmod2.h"

namespace {

// A temporary root and a server whose lock is taken in the constructor and held until the
// destructor, so every reader call in a benchmark runs with it held.
struct Tree {
    char dir[32] = "/tmp/board_bench_XXXXXX";
    e_Server *sv = nullptr;
    Tree()
    {
        if (mkdtemp(dir)) {
            setenv("VESK_ROOT", dir, 1);
            // The processor board reads its power-up outputs from the settings file here.
            mkdir((std::string(dir) + "/Vesk").c_str(), 0755);
        }
        sv = e_sv_create();
        pthread_mutex_lock(&sv->lock);
    }
    ~Tree()
    {
        // Clients are deleted while the lock is still held; the lock is released only after that,
        // and the server's arrays are freed after it.
        for (int id = 0; id < sv->nclients; id++)
            if (sv->clients[id])
                e_sv_delete_client(sv, id);
        pthread_mutex_unlock(&sv->lock);
        free(sv->clients);
        free(sv->fd_map);
        free(sv->pending);
        free(sv->perf);
        free(sv);
        // Removes the settings file the processor board may have written under Vesk before the
        // directories themselves are removed.
        unlink((std::string(dir) + "/Vesk/nvfram.fil").c_str());
        rmdir((std::string(dir) + "/Vesk").c_str());
        rmdir(dir);
        unsetenv("VESK_ROOT");
    }
    // A board client without descriptor, bound to the slot.
    int client(int slot, int (*setup)(e_Server *, int))
    {
        e_Client *c = e_sv_new_client(sv, -1);
        c->mode = ModeDevice;
        c->board_slot = slot;
        setup(sv, c->client_id);
        return c->client_id;
    }
    // Overwrites the input buffer from its start, so each call hands the reader exactly this block
    // and nothing left from the last one.
    void feed(int id, const std::string &bytes)
    {
        e_Client *c = sv->clients[id];
        memcpy(c->input, bytes.data(), bytes.size());
        c->input_length = static_cast<int>(bytes.size());
        sv_expmod2_reader(sv, id, c->input, c->input_length);
    }
};

// A bridge board built by hand in slot 2 (kind 23): 16 channels with 80-sample frames and the
// decimation from the argument, each with its own frame queue.
void bridge(benchmark::State &state)
{
    Tree t;
    const uint32_t decimation = static_cast<uint32_t>(state.range(0));
    BrgBoard *b = static_cast<BrgBoard *>(calloc(1, sizeof(BrgBoard)));
    b->self = b;
    b->channel_count = 16;
    b->run_mode = 1;
    b->handler = BRGQX01_fill_frames;
    for (uint32_t ch = 0; ch < 16; ch++) {
        b->queue[ch] = list_new();
        b->decimation[ch] = decimation;
        b->frame_size[ch] = 80;
    }
    Sys_SlotArray[2].kind = 23;
    Sys_SlotArray[2].object = b;
    int id = t.client(2, sv_brg_setup);
    // 64 packets: 4 rounds of the 16 channels, 8 samples each (fits the input buffer).
    std::string block;
    // 16 bytes per packet, the 8 samples of the comment above.
    std::string samples(16, '\x11');
    for (int round = 0; round < 4; round++)
        for (uint16_t ch = 0; ch < 16; ch++)
            block += sim_data_packet(ch, static_cast<uint32_t>(round), samples);
    // Counts frames over all iterations together; it is reported as a total, not a per-iteration
    // rate.
    size_t frames = 0;
    for (auto _ : state) {
        t.feed(id, block);
        for (uint32_t ch = 0; ch < 16; ch++)
            while (DataFrame *f = BRGQX01_read_frame(2, ch)) {
                frames++;
                frame_free(f);
            }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 64);
    state.counters["frames"] = static_cast<double>(frames);
    // A channel can still hold a partly filled frame that was never queued; it is freed here
    // before the queue.
    for (uint32_t ch = 0; ch < 16; ch++) {
        if (b->fill[ch])
            frame_free(b->fill[ch]);
        list_free(b->queue[ch]);
    }
    free(b);
    // The slot is reset to a default BoardSlot so later benchmarks find it empty.
    Sys_SlotArray[2] = BoardSlot{};
}
BENCHMARK(bridge)->Arg(1)->Arg(4);

// The processor board in slot 0 (kind 255), made by MPB_E10_init, with every counter in mode 1 and
// 100-sample frames.
void counters(benchmark::State &state)
{
    Tree t;
    Sys_SlotArray[0].kind = 255;
    MPB_E10_init(0, 0, nullptr);
    MPB_E10_Board *b = MPB_E10_get_board(0);
    for (uint32_t j = 0; j < MPB_COUNTERS; j++) {
        b->modes[j] = 1;
        b->counter_frame_size[j] = 100;
    }
    // 0x3FC sets bits 2 through 9, the masks 4 to 512 that 4u << j reads below.
    MPB_E10_enable_channels(0, 0x3FC);
    b->run_mode = 1;
    b->frames_closed = 0;
    int id = t.client(0, sv_expmod2_setup);
    // The data handler is set after setup, so the reader passes the packets to sv_mpb_data.
    t.sv->clients[id]->data_handler = sv_mpb_data;
    // 16 packets of 10 counter scans each.
    std::string records;
    // Ten scans of MPB_SCAN_SIZE bytes each: byte 0 is 0xFF, and counter j's byte at offset 2 + 4
    // * j holds 10 + r.
    for (int r = 0; r < 10; r++) {
        std::string rec(MPB_SCAN_SIZE, '\0');
        rec[0] = static_cast<char>(0xFF);
        for (int j = 0; j < MPB_COUNTERS; j++)
            rec[2 + 4 * j] = static_cast<char>(10 + r);
        records += rec;
    }
    std::string block;
    for (int p = 0; p < 16; p++)
        block += sim_data_packet(0, static_cast<uint32_t>(p), records);
    for (auto _ : state) {
        t.feed(id, block);
        for (uint32_t j = 0; j < MPB_COUNTERS; j++)
            while (DataFrame *f = MPB_E10_read_frame(0, 4u << j))
                frame_free(f);
    }
    // 16 packets of 10 scans give the 160 items per iteration.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 160);
    // k takes 2, 4, ... 512, nine channel masks flushed before the board's queues are freed.
    for (uint32_t k = 2; k <= 512; k <<= 1)
        MPB_E10_flush_channel(0, k);
    list_free(b->input_queue);
    for (auto *q : b->counter_queue)
        list_free(q);
    free(b);
    Sys_SlotArray[0] = BoardSlot{};
}
BENCHMARK(counters);

} // namespace
