// The register and bus boards' scan handlers: the low-level board's 160-byte blocks (8
// channels, decimation 1 and 3) and the high-level board's 64-byte scans (16 channels,
// decimation 1 and 3) at the rate of a 10 kHz scan stream, and the bus board's
// decoded scans filling frames in step for 8 and 64 active channels; frames read back and
// freed as the run does. Counters give samples per second.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "applcatn/frame.h"
#include "applcatn/hlbqx01.h"
#include "applcatn/llbqx01.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/vbbqx01.h"
#include "vbus/e_server.h"

namespace {

struct Boards {
    char dir[32] = "/tmp/regboards_bench_XXXXXX";
    e_Server *sv = nullptr;
    Boards()
    {
        if (mkdtemp(dir))
            setenv("VESK_ROOT", dir, 1);
        sv = e_sv_create();
        pthread_mutex_lock(&sv->lock);
        sys_set_server(sv);
        snprintf(Sys_SlotArray[1].name, SYS_SLOT_NAME_LEN, "LLB_1");
        Sys_SlotArray[1].kind = 1;
        snprintf(Sys_SlotArray[2].name, SYS_SLOT_NAME_LEN, "VBus_2");
        Sys_SlotArray[2].kind = 3;
        LLBQX01_init(1);
        VBBQX01_init(2, 0);
        // The high-level board's object as its creation leaves it: the scan handler
        // needs neither its board memory nor its registers.
        auto *h = static_cast<HLBQX01_Board *>(calloc(1, sizeof(HLBQX01_Board)));
        h->self = h;
        for (uint32_t ch = 0; ch < HLB_CHANNELS; ch++)
            h->queue[ch] = list_new();
        snprintf(Sys_SlotArray[3].name, SYS_SLOT_NAME_LEN, "HLB_3");
        Sys_SlotArray[3].kind = 2;
        Sys_SlotArray[3].object = h;
    }
    static Boards &the()
    {
        static Boards b;
        return b;
    }
};

void BM_LowLevelBlocks(benchmark::State &state)
{
    Boards::the();
    LLBQX01_Board *b = LLBQX01_get_board(1);
    b->scan_decimation = static_cast<uint32_t>(state.range(0));
    b->run_mode = 1;
    b->phase = 0;
    for (uint32_t ch = 0; ch < LLB_CHANNELS; ch++) {
        b->running[ch] = 1;
        LLBQX01_set_channel_frame_size(1, ch, 1000);
    }
    std::vector<int16_t> block(LLB_BLOCK_SIZE / 2);
    for (size_t i = 0; i < block.size(); i++)
        block[i] = static_cast<int16_t>(i * 37);
    int64_t blocks = 0;
    for (auto _ : state) {
        // One second of a 10 kHz stream: 1000 blocks of ten scans.
        for (int i = 0; i < 1000; i++)
            LLBQX01_handle_data(1, block.data());
        for (uint32_t ch = 0; ch < LLB_CHANNELS; ch++)
            while (DataFrame *f = LLBQX01_read_frame(1, ch))
                frame_free(f);
        blocks += 1000;
    }
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(blocks * LLB_BLOCK_SCANS * LLB_CHANNELS), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LowLevelBlocks)->Arg(1)->Arg(3);

void BM_HighLevelScans(benchmark::State &state)
{
    Boards::the();
    HLBQX01_Board *b = HLBQX01_get_board(3);
    b->decimation = static_cast<uint32_t>(state.range(0));
    b->countdown = 0;
    b->run_mode = 1;
    b->frames_closed = 0;
    for (uint32_t ch = 0; ch < HLB_CHANNELS; ch++) {
        b->started[ch] = 1;
        HLBQX01_set_channel_frame_size(3, ch, 1000);
        b->frames_closed = 0;
    }
    std::vector<int16_t> scan(HLB_SCAN_SIZE / 2);
    for (size_t i = 0; i < scan.size(); i++)
        scan[i] = static_cast<int16_t>(i * 37);
    int64_t scans = 0;
    for (auto _ : state) {
        // One second of a 10 kHz stream: 5000 scans of two rows.
        for (int i = 0; i < 5000; i++)
            HLBQX01_handle_data(3, scan.data());
        for (uint32_t ch = 0; ch < HLB_CHANNELS; ch++)
            while (DataFrame *f = HLBQX01_read_frame(3, ch))
                frame_free(f);
        scans += 5000;
    }
    state.counters["samples/s"] = benchmark::Counter(
        static_cast<double>(scans * 2 * HLB_CHANNELS) / static_cast<double>(state.range(0)), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HighLevelScans)->Arg(1)->Arg(3);

void BM_BusScanFill(benchmark::State &state)
{
    Boards::the();
    VBBQX01_Board *b = VBBQX01_get_board(2);
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    memset(b->active_mask, 0, sizeof b->active_mask);
    for (uint32_t ch = 0; ch < n; ch++) {
        b->active_mask[ch / 32] |= 1u << (ch % 32);
        b->type[ch] = ch % 2 ? 32 : 784;
        b->size[ch] = ch % 2 ? 4 : 2;
        VBBQX01_set_channel_frame_size(2, ch, 500);
    }
    b->status = 1;
    b->divider = 1;
    b->frame_capacity = 500;
    VBBQX01_start_channels(1u << 2, 1);
    b->skip = 0;
    std::vector<uint8_t> scan(4 * n + 32, 0);
    b->scan_bytes = 0;
    for (uint32_t ch = 0; ch < n; ch++)
        b->scan_bytes += b->size[ch];
    int64_t scans = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; i++)
            b->handler(b, scan.data());
        for (uint32_t ch = 0; ch < n; ch++)
            while (DataFrame *f = VBBQX01_read_frame(2, ch))
                frame_free(f);
        scans += 1000;
    }
    VBBQX01_stop_channels(1u << 2);
    state.counters["samples/s"] = benchmark::Counter(static_cast<double>(scans) * n, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BusScanFill)->Arg(8)->Arg(64);

} // namespace
