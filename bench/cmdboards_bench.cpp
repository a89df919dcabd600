// Command board data into frames: DIO counter scans (six 32-bit counts per scan, one to
// six counters active) and input words, and a universal digital board's event counter,
// taken from the board's packets through the command channel's reader and the board
// client into the frame queues and read back, as the run does between two main loop
// passes. Items are samples written into frames.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "applcatn/devtypes.h"
#include "applcatn/dioqx01.h"
#include "applcatn/sysdev.h"
#include "applcatn/udbqx01.h"
#include "sim/expmod.h"
#include "vbus/e_server.h"
#include "vbus/sv_expmod2.h"

namespace {

// The same temporary root and lock-holding server as the routing benchmark, without the Vesk
// directory; feed aborts rather than copy a block larger than the client's input buffer.
struct Tree {
    char dir[32] = "/tmp/cmdboards_bench_XXXXXX";
    e_Server *sv = nullptr;
    Tree()
    {
        if (mkdtemp(dir))
            setenv("VESK_ROOT", dir, 1);
        sv = e_sv_create();
        pthread_mutex_lock(&sv->lock);
    }
    ~Tree()
    {
        for (int id = 0; id < sv->nclients; id++)
            if (sv->clients[id])
                e_sv_delete_client(sv, id);
        pthread_mutex_unlock(&sv->lock);
        free(sv->clients);
        free(sv->fd_map);
        free(sv->pending);
        free(sv->perf);
        free(sv);
        rmdir(dir);
        unsetenv("VESK_ROOT");
    }
    int client(int slot, int (*setup)(e_Server *, int))
    {
        e_Client *c = e_sv_new_client(sv, -1);
        c->mode = ModeDevice;
        c->board_slot = slot;
        setup(sv, c->client_id);
        return c->client_id;
    }
    void feed(int id, const std::string &bytes)
    {
        e_Client *c = sv->clients[id];
        // input_capacity bounds the copy below; a block above it ends the program.
        if (bytes.size() > static_cast<size_t>(c->input_capacity))
            abort();
        memcpy(c->input, bytes.data(), bytes.size());
        c->input_length = static_cast<int>(bytes.size());
        sv_expmod2_reader(sv, id, c->input, c->input_length);
    }
};

// A three-bank DIO board object in slot 1 with frames of 100 samples, run mode 1.
DioBoard *dio_board(uint32_t active_counters)
{
    // Three banks, each with an input queue and DIO_COUNTERS counter queues, all with 100-sample
    // frames; the board sits in slot 1 as kind 22.
    auto *b = static_cast<DioBoard *>(calloc(1, sizeof(DioBoard)));
    b->self = b;
    b->bank_count = 3;
    b->run_mode = 1;
    for (DioBank &k : b->banks) {
        k.input_handler = DIOQX01_fill_input;
        k.counter_handler = DIOQX01_fill_counters;
        k.input_queue = list_new();
        k.input_frame_size = 100;
        k.input_decimation = 1;
        for (uint32_t i = 0; i < DIO_COUNTERS; i++) {
            k.counter_queue[i] = list_new();
            k.counter_frame_size[i] = 100;
        }
        // The active list starts empty (calloc) and gets counters 0 through active_counters - 1 in
        // each bank.
        for (uint32_t i = 0; i < active_counters; i++)
            k.active_counters[k.active_counter_count++] = i;
    }
    Sys_SlotArray[1].kind = 22;
    Sys_SlotArray[1].object = b;
    return b;
}

// Each input channel and counter channel (mask 4u << i) is flushed before its queue is freed, so
// partial frames are released too.
void free_dio(DioBoard *b)
{
    for (uint32_t k = 0; k < 3; k++) {
        DIOQX01_flush_channel(1, k, DIO_KIND_INPUT);
        list_free(b->banks[k].input_queue);
        for (uint32_t i = 0; i < DIO_COUNTERS; i++) {
            DIOQX01_flush_channel(1, k, 4u << i);
            list_free(b->banks[k].counter_queue[i]);
        }
    }
    free(b);
    Sys_SlotArray[1] = BoardSlot{};
}

void dio_counters(benchmark::State &state)
{
    Tree t;
    const auto active = static_cast<uint32_t>(state.range(0));
    DioBoard *b = dio_board(active);
    int id = t.client(1, sv_dio_setup);
    // 16 packets of 40 scans on bank 0 (port 256).
    std::string scans;
    // Each scan is DIO_COUNTERS 32-bit values in host byte order, counter i's value being 1000 * i
    // + s.
    for (uint32_t s = 0; s < 40; s++)
        for (uint32_t i = 0; i < DIO_COUNTERS; i++) {
            uint32_t v = 1000 * i + s;
            scans.append(reinterpret_cast<const char *>(&v), 4);
        }
    std::string block;
    for (uint32_t p = 0; p < 16; p++)
        block += sim_data_packet(256, p, scans);
    for (auto _ : state) {
        t.feed(id, block);
        // Only the active counters are drained, with the same 4u << n masks the flush uses.
        for (uint32_t n = 0; n < active; n++)
            while (DataFrame *f = DIOQX01_read_frame(1, 0, 4u << n))
                frame_free(f);
    }
    // With 6 active counters that is 16 * 40 * 6 = 3840 samples per iteration.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 16 * 40 * active);
    free_dio(b);
}
BENCHMARK(dio_counters)->Arg(1)->Arg(6);

// 200 two-byte input words per packet over 16 packets, with bank 0's input decimation taken from
// the argument.
void dio_input_words(benchmark::State &state)
{
    Tree t;
    DioBoard *b = dio_board(0);
    b->banks[0].input_decimation = static_cast<uint32_t>(state.range(0));
    int id = t.client(1, sv_dio_setup);
    std::string words(2 * 200, '\x5A');
    std::string block;
    for (uint32_t p = 0; p < 16; p++)
        block += sim_data_packet(0, p, words);
    for (auto _ : state) {
        t.feed(id, block);
        while (DataFrame *f = DIOQX01_read_frame(1, 0, DIO_KIND_INPUT))
            frame_free(f);
    }
    // Items count the 3200 words fed, whatever the decimation; at decimation 4 fewer samples reach
    // the frames.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 16 * 200);
    free_dio(b);
}
BENCHMARK(dio_input_words)->Arg(1)->Arg(4);

// A universal digital board in slot 2 (kind 24) with one configured channel, ioc[0].ch[2], whose
// mode comes from the argument (5 or 2).
void udb_event_counter(benchmark::State &state)
{
    Tree t;
    auto *b = static_cast<UdbBoard *>(calloc(1, sizeof(UdbBoard)));
    b->self = b;
    b->connector_count = 8;
    UdbChannel &c = b->ioc[0].ch[2];
    c.kind_index = 1;
    c.sample_size = 4;
    c.mode = static_cast<uint32_t>(state.range(0));
    c.decimation = 1;
    c.frame_size = 100;
    c.queue = list_new();
    c.handler = UDBQX01_fill_frames;
    Sys_SlotArray[2].kind = 24;
    Sys_SlotArray[2].object = b;
    int id = t.client(2, sv_udb_setup);
    // Event counts are single words, period counts come in pairs.
    const uint32_t words = c.mode == 5 ? 200 : 400;
    std::string data(4 * words, '\x01');
    std::string block;
    for (uint32_t p = 0; p < 8; p++)
        block += sim_data_packet(0x100, p, data);
    for (auto _ : state) {
        t.feed(id, block);
        while (DataFrame *f = UDBQX01_read_frame(2, 2, 0, 0))
            frame_free(f);
    }
    // 8 packets of 200 samples give 1600 items per iteration in both modes.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 8 * 200);
    // Flushed before the queue is freed, so any partly filled frame is released.
    UDBQX01_flush_channel(2, 2, 0, 0);
    list_free(c.queue);
    free(b);
    Sys_SlotArray[2] = BoardSlot{};
}
BENCHMARK(udb_event_counter)->Arg(5)->Arg(2);

} // namespace
