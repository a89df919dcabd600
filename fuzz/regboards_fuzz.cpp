// fuzz-libs: applcatn vbusmsg vesk vesk_sim
// Fuzz entry point for the register and message-layer boards' data handlers and the
// low-level board's filter files. The first byte chooses the target: 0 the low-level
// board's 160-byte block handler (decimation, phase, run mode, running channels and
// frame sizes from the next bytes), 1 the filter file reader, 2 the thermocouple board's
// scan handlers, 3 the bus board's (raw block, status, active channels and sample sizes
// from the input). The rest is the data, cut into blocks or scans of the handler's size.
#include "applcatn/itbqx01.h"
#include "applcatn/llbqx01.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/vbbqx01.h"
#include "vbus/e_server.h"
#include "vbus/sv_app.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array; the
// directory is then handed to the board code as VESK_ROOT.
char g_dir[] = "/tmp/regboards_fuzz_XXXXXX";
void remove_dir() { rmdir(g_dir); }

bool setup()
{
    // The lambda runs once per process, so the server and the three boards persist across inputs.
    // If any step fails, ok stays false and every later input returns at once.
    static bool ok = [] {
        if (!mkdtemp(g_dir))
            return false;
        setenv("VESK_ROOT", g_dir, 1);
        atexit(remove_dir);
        e_Server *sv = e_sv_create();
        if (!sv)
            return false;
        pthread_mutex_lock(&sv->lock);
        sys_set_server(sv);
        struct Board {
            uint32_t slot, kind;
            const char *name;
        } boards[] = {{1, 1, "LLB_1"}, {2, 21, "StdTC_2"}, {3, 18, "CTP_3"}};
        for (const Board &b : boards) {
            snprintf(Sys_SlotArray[b.slot].name, SYS_SLOT_NAME_LEN, "%s", b.name);
            Sys_SlotArray[b.slot].kind = b.kind;
            Sys_SlotArray[b.slot].client = -1;
        }
        LLBQX01_init(1);
        ITBQX01_init(2, 0);
        VBBQX01_init(3, 1);
        return LLBQX01_get_board(1) && ITBQX01_get_board(2) && VBBQX01_get_board(3);
    }();
    return ok;
}

// Reads past the input give 0, so even a one-byte input sets every header field.
uint8_t at(const uint8_t *data, size_t size, size_t i) { return i < size ? data[i] : 0; }

template <typename F> void drain(uint32_t slot, uint32_t channels, F read)
{
    // Each channel is read until it yields no frame, and every frame read is freed here.
    for (uint32_t ch = 0; ch < channels; ch++)
        while (DataFrame *f = read(slot, ch))
            frame_free(f);
}

// Cuts the data after the header into pieces of n bytes (the last one padded with 0).
template <typename F> void pieces(const uint8_t *data, size_t size, size_t from, size_t n, F f)
{
    // Example: size 20, from 15, n 4 gives one piece of bytes 15..18 and one of byte 19 plus three
    // zeros. When from is at or past size, f is never called.
    std::vector<uint8_t> piece(n);
    for (size_t i = from; i < size; i += n) {
        const size_t take = size - i < n ? size - i : n;
        memset(piece.data(), 0, n);
        memcpy(piece.data(), data + i, take);
        f(piece.data());
    }
}

void llb(const uint8_t *data, size_t size)
{
    LLBQX01_Board *b = LLBQX01_get_board(1);
    b->scan_decimation = at(data, size, 1);
    b->phase = at(data, size, 2) % 64;
    b->run_mode = at(data, size, 3) % 3;
    b->averaging = at(data, size, 5) & 1;
    b->scans_to_skip = at(data, size, 6) % 3;
    b->sampled = 0;
    for (uint32_t ch = 0; ch < LLB_CHANNELS; ch++) {
        // Bit ch of byte 4 decides whether channel ch runs.
        b->running[ch] = (at(data, size, 4) >> ch) & 1;
        // Frame sizes run from 1 to 23.
        LLBQX01_set_channel_frame_size(1, ch, 1 + at(data, size, 7 + ch) % 23);
    }
    pieces(data, size, 15, LLB_BLOCK_SIZE, [](const uint8_t *block) { LLBQX01_handle_data(1, block); });
    drain(1, LLB_CHANNELS, LLBQX01_read_frame);
    for (uint32_t ch = 0; ch < LLB_CHANNELS; ch++)
        LLBQX01_flush_channel(1, ch);
}

void itb(const uint8_t *data, size_t size)
{
    ITBQX01_Board *b = ITBQX01_get_board(2);
    uint32_t mask = 0;
    // Bytes 1 to 4 form the mask low byte first: 01 00 00 80 gives 0x80000001.
    for (int i = 0; i < 4; i++)
        mask |= static_cast<uint32_t>(at(data, size, 1 + static_cast<size_t>(i))) << (8 * i);
    b->active_mask = mask;
    b->divider = 1;
    b->decimation = 1 + at(data, size, 5) % 4;
    for (uint32_t ch = 0; ch < ITB_CHANNELS; ch++) {
        b->hold[ch] = (at(data, size, 6) >> (ch % 8)) & 1;
        ITBQX01_set_channel_frame_size(2, ch, 1 + at(data, size, 7) % 9);
    }
    b->frame_capacity = 1 + at(data, size, 8) % 12;
    // 1u << 2 selects slot 2.
    ITBQX01_start_channels(1u << 2, 1 + (at(data, size, 9) & 1));
    b->scans_to_skip = 0;
    // status_offset is read after start_channels, and each scan is that many bytes plus 4.
    const size_t n = b->status_offset + 4;
    pieces(data, size, 10, n, [b](const uint8_t *scan) {
        // The flag is cleared before every scan so each piece counts as a fresh sample.
        b->sample_taken = 0;
        b->handler(b, scan);
    });
    // After a data error every read would report it: the frames are flushed instead.
    if (!b->data_error)
        drain(2, ITB_CHANNELS, [](uint32_t slot, uint32_t ch) {
        DataFrame *f = ITBQX01_read_frame(slot, ch);
        // Even channels are scaled by 1, odd ones by 2.
        if (f)
            ITBQX01_scale_frame(slot, ch, 1 + (ch & 1), f);
        return f;
    });
    ITBQX01_stop_channels(1u << 2);
    for (uint32_t ch = 0; ch < ITB_CHANNELS; ch++)
        ITBQX01_flush_channel(2, ch);
}

void vbb(const uint8_t *data, size_t size)
{
    VBBQX01_Board *b = VBBQX01_get_board(3);
    b->raw_block = at(data, size, 1) & 1;
    b->status = at(data, size, 1) & 2;
    memset(b->active_mask, 0, sizeof b->active_mask);
    for (int w = 0; w < 8; w++)
        b->active_mask[w] = static_cast<uint32_t>(at(data, size, 2 + static_cast<size_t>(w))) * 0x01010101u;
    static const uint32_t types[] = {32, 264, 272, 288, 776, 784, 800, 0};
    b->scan_bytes = 0;
    for (uint32_t ch = 0; ch < b->channel_count; ch++) {
        b->type[ch] = types[(at(data, size, 10) + ch) % 8];
        // In raw-block mode every channel takes 2 bytes; otherwise types 32, 288 and 800 take 4,
        // types 272 and 784 take 2, types 264 and 776 take 1, and type 0 takes none.
        b->size[ch] = static_cast<uint8_t>(b->raw_block ? 2 : b->type[ch] == 32 || b->type[ch] == 288 || b->type[ch] == 800 ? 4
                                                          : b->type[ch] == 272 || b->type[ch] == 784                 ? 2
                                                          : b->type[ch]                                              ? 1
                                                                                                                     : 0);
        VBBQX01_set_channel_frame_size(3, ch, 1 + at(data, size, 11) % 7);
    }
    b->frame_capacity = 1 + at(data, size, 12) % 9;
    b->divider = 1;
    b->decimation = 1;
    VBBQX01_start_channels(1u << 3, 1 + (at(data, size, 13) & 1));
    // The scan size the consumer checks before a handler reads.
    uint32_t values = 0;
    for (uint32_t k = 0; k < b->active_count; k++)
        values += b->size[b->active_list[k]];
    // A raw block holds 0 to 254 bytes in steps of 2; otherwise the scan is the summed sizes of
    // the active channels.
    b->scan_bytes = b->raw_block ? 2u * (at(data, size, 14) % 128) : values;
    // Each piece adds 33 bytes to the scan: a scan of 6 bytes is cut into 39-byte pieces.
    const size_t n = b->scan_bytes + 4 * 8 + 1;
    pieces(data, size, 15, n, [b](const uint8_t *scan) {
        b->captured = 0;
        if (!b->data_error)
            b->handler(b, scan);
    });
    if (!b->data_error)
        drain(3, b->channel_count, [](uint32_t slot, uint32_t ch) {
        DataFrame *f = VBBQX01_read_frame(slot, ch);
        if (f) {
            DataFrame *s = VBBQX01_scale_frame(slot, ch, 1, f);
            // When scaling makes a separate frame it is freed here, while f goes back to drain,
            // which frees it.
            if (s && s != f)
                frame_free(s);
        }
        return f;
    });
    VBBQX01_stop_channels(1u << 3);
    // The board outlives this input, so the error flag is cleared before the next one.
    b->data_error = 0;
    for (uint32_t ch = 0; ch < b->channel_count; ch++)
        VBBQX01_flush_channel(3, ch);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An empty input has no selector byte to read.
    if (size < 1 || !setup())
        return 0;
    switch (data[0] % 4) {
    case 0: llb(data, size); break;
    case 1: {
        LLBQX01_Stage stage;
        LLBQX01_Filter filter;
        // The filter reader gets everything after the selector byte; its stage and filter results
        // are discarded.
        LLBQX01_parse_filter(data + 1, size - 1, &stage, &filter);
        break;
    }
    case 2: itb(data, size); break;
    default: vbb(data, size); break;
    }
    return 0;
}
