// fuzz-libs: applcatn vbusmsg vesk vesk_sim
// Fuzz entry point for the high-level board's scan handler. The first bytes choose the
// board's state (run mode, decimation and where it stands, a half block, blocks to skip,
// closed frames, the started channels and their frame sizes); the rest is cut into
// 64-byte scans. Frames are read back and freed after each input.
#include "applcatn/frame.h"
#include "applcatn/hlbqx01.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "vbus/e_server.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t kSlot = 2;

char g_dir[] = "/tmp/hlb_fuzz_XXXXXX";
void remove_dir() { rmdir(g_dir); }

// A board object as the board's creation leaves it; the board memory and registers play
// no part in the scan handler.
HLBQX01_Board *board()
{
    static HLBQX01_Board *b = [] {
        if (!mkdtemp(g_dir))
            return static_cast<HLBQX01_Board *>(nullptr);
        setenv("VESK_ROOT", g_dir, 1);
        atexit(remove_dir);
        e_Server *sv = e_sv_create();
        if (!sv)
            return static_cast<HLBQX01_Board *>(nullptr);
        pthread_mutex_lock(&sv->lock);
        sys_set_server(sv);
        auto *made = static_cast<HLBQX01_Board *>(calloc(1, sizeof(HLBQX01_Board)));
        if (!made)
            return made;
        made->self = made;
        for (uint32_t ch = 0; ch < HLB_CHANNELS; ch++)
            made->queue[ch] = list_new();
        snprintf(Sys_SlotArray[kSlot].name, SYS_SLOT_NAME_LEN, "HLB_2");
        Sys_SlotArray[kSlot].kind = 2;
        Sys_SlotArray[kSlot].client = -1;
        Sys_SlotArray[kSlot].object = made;
        return made;
    }();
    return b;
}

uint8_t at(const uint8_t *data, size_t size, size_t i) { return i < size ? data[i] : 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    HLBQX01_Board *b = board();
    if (!b || size < 1)
        return 0;
    const size_t header = 8;
    b->run_mode = at(data, size, 0) % 3;
    b->decimation = at(data, size, 1) % 8;
    b->countdown = at(data, size, 2) % 8;
    b->half_block = at(data, size, 3) & 1;
    b->blocks_to_skip = at(data, size, 3) >> 5;
    b->frames_closed = at(data, size, 4) & 1;
    b->sample_taken = 0;
    const uint16_t started = static_cast<uint16_t>(at(data, size, 5) | at(data, size, 6) << 8);
    for (uint32_t ch = 0; ch < HLB_CHANNELS; ch++) {
        b->started[ch] = (started >> ch) & 1;
        HLBQX01_set_channel_frame_size(kSlot, ch, 1 + (at(data, size, 7) + ch) % 12);
    }
    std::vector<uint8_t> scan(HLB_SCAN_SIZE);
    for (size_t i = header; i < size; i += HLB_SCAN_SIZE) {
        const size_t room = HLB_SCAN_SIZE, take = size - i < room ? size - i : room;
        memset(scan.data(), 0, scan.size());
        memcpy(scan.data(), data + i, take);
        HLBQX01_handle_data(kSlot, scan.data());
    }
    for (uint32_t ch = 0; ch < HLB_CHANNELS; ch++) {
        while (DataFrame *f = HLBQX01_read_frame(kSlot, ch))
            frame_free(f);
        HLBQX01_flush_channel(kSlot, ch);
    }
    return 0;
}
