// The thermocouple board module: the channel file that tells the message layer how to
// decode the board's float packets, the data source opened with it, and the scans it hands
// on, which fill frames with a status byte per sample or keep single values, holding the
// last good value of a channel over open-thermocouple readings when asked.
#include "applcatn/itbqx01.h"
#include "frames.h"

#include "applcatn/expmod.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysutls.h"
#include "applcatn/vbbqx01.h"
#include "vbus/e_server.h"
#include "vbus/filter.h"
#include "vbus/sv_legacy.h"
#include "vesk/e_beneath.h"
#include "vesk/e_rel.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

const char kSource[] = "Vesk/Applcatn/Itbqx01";
constexpr int kWaitMs = 5000;
// The reading that marks an open thermocouple. hold_value compares against it, and start seeds
// each active channel's last good value with it. A held channel with no good reading since start
// therefore keeps reporting this value.
constexpr float kOpen = ITB_OPEN_VALUE;

using boards::clock_8192;
using boards::each_slot;
using boards::master_clock;

// Reports the bit under this module's source name, with the caller's line so the report shows
// where it was raised.
void raise(unsigned long line, uint32_t bit) { boards::report(kSource, bit, line); }


// The branch is needed because shifting 1u by 32 is undefined. A 32-channel board gets all bits
// set; an 8-channel board gets 0xFF.
uint32_t channel_mask_of(const ITBQX01_Board *b) { return b->channel_count >= 32 ? 0xFFFFFFFFu : (1u << b->channel_count) - 1; }

// A slot record laid out as one per-channel record block for every channel, followed by one
// calibration block per channel. It tests false when the record is missing or shorter than
// ITB_SETTINGS_SIZE for the board's channel count.
struct Settings : boards::SlotRecord {
    uint32_t channels = 0;
    explicit operator bool() const { return p && size >= ITB_SETTINGS_SIZE(channels); }
    // Example: field f of channel 2 sits at ITB_REC_AT + 2 * ITB_REC_SIZE + f.
    uint32_t rec(uint32_t ch, uint32_t field) const { return ITB_REC_AT + ITB_REC_SIZE * ch + field; }
    uint32_t cal(uint32_t ch, uint32_t field) const
    {
        // Calibration blocks start after all channels' records, so this offset is only right once
        // channels holds the board's channel count.
        return ITB_REC_AT + ITB_REC_SIZE * channels + ITB_CAL_SIZE * ch + field;
    }
};

Settings settings_of(uint32_t slot, const ITBQX01_Board *b, unsigned long line)
{
    Settings s;
    // Set before need_record so that the size check and the calibration offsets use this board's
    // channel count.
    s.channels = b->channel_count;
    return boards::need_record(slot, s, "Itbqx01", "thermocouple", kSource, line);
}

// Selector 1 reads the channel mask at offset 0 of the record and selector 2 reads it at offset 4.
// Any other selector is reported and refused. The mask is cut to the board's channels, so bits 8
// to 31 are dropped on an 8-channel board. out may be null when only the mask is wanted.
bool selected(uint32_t slot, const ITBQX01_Board *b, uint32_t selector, uint32_t *mask, Settings *out, unsigned long line)
{
    if (selector != 1 && selector != 2) {
        raise(line, ERR_BadRequest);
        return false;
    }
    Settings s = settings_of(slot, b, line);
    if (!s)
        return false;
    *mask = s.u32(selector == 1 ? 0 : 4) & channel_mask_of(b);
    if (out)
        *out = s;
    return true;
}

bool channel_ok(const ITBQX01_Board *b, uint32_t channel, unsigned long line)
{
    if (channel < b->channel_count)
        return true;
    raise(line, ERR_BadRequest);
    return false;
}

// Unlike ITBQX01_get_board, this does no kind check. ITBQX01_startable checks the slot's kind
// itself before calling it.
ITBQX01_Board *object_of(uint32_t slot) { return static_cast<ITBQX01_Board *>(Sys_SlotArray[slot].object); }

// A scan whose status bit is set for an active channel is not used. The source's filters
// are the board's channels in order, so a channel's status bit is its own number.
bool scan_good(ITBQX01_Board *b, const uint8_t *scan)
{
    for (uint32_t k = 0; k < b->active_count; k++) {
        const uint32_t ch = b->active_list[k];
        uint32_t word;
        // Status bits follow the floats, 32 channels per word. For example, channel 5 is bit 5 of
        // the word at status_offset. memcpy reads the word without relying on the scan's
        // alignment.
        memcpy(&word, scan + b->status_offset + 4 * (ch / 32), 4);
        if (word & (1u << (ch % 32))) {
            // The flag stops all later use of scans (see halted and ITBQX01_handle_data) until
            // ITBQX01_start_channels clears it.
            b->data_error = 1;
            return false;
        }
    }
    return true;
}

float value_at(const ITBQX01_Board *b, const uint8_t *scan, uint32_t ch)
{
    (void)b;
    float v;
    // Channel ch's float sits at byte 4 * ch of the scan.
    memcpy(&v, scan + 4 * ch, 4);
    return v;
}

// The handler while nothing runs, so scans taken from the queue are dropped.
void ignore_scan(ITBQX01_Board *, const uint8_t *) {}

void fill_frames(ITBQX01_Board *b, const uint8_t *scan)
{
    if (!scan_good(b, scan))
        return;
    // A buffer request gives only its own channel a frame while the whole group runs: the
    // channels without one are passed over, not the scan.
    bool any = false;
    for (uint32_t k = 0; k < b->active_count; k++) {
        const uint32_t ch = b->active_list[k];
        if (!b->fill[ch]) {
            if (b->frames_closed || b->frame_size[ch] == 0)
                continue;
            DataFrame *f = frame_new(b->frame_size[ch], 4, 1);
            if (!f)
                return;
            // Queued at the shared capacity, which may be short of this frame's own: the
            // samples never filled must not read as memory left over.
            memset(f->samples, 0, static_cast<size_t>(f->capacity) * 4);
            // A valid byte of 1 marks a sample not yet filled; each stored sample clears its byte
            // to 0.
            memset(f->valid, 1, f->capacity);
            b->fill[ch] = f;
        }
        any = true;
    }
    // No frame to fill: the scan is not counted, so that the next frame starts at its
    // first sample.
    if (!any)
        return;
    for (uint32_t k = 0; k < b->active_count; k++) {
        const uint32_t ch = b->active_list[k];
        DataFrame *f = b->fill[ch];
        // Frames of another size than the shared capacity never take more than they hold.
        if (f && b->fill_count < f->capacity) {
            static_cast<float *>(f->samples)[b->fill_count] = value_at(b, scan, ch);
            if (f->valid)
                f->valid[b->fill_count] = 0;
            // count grows with each stored sample, so a frame queued short of its capacity reports
            // only what it holds.
            f->count = b->fill_count + 1;
        }
    }
    // All channels' frames are queued together once fill_count reaches frame_capacity, the
    // capacity of the last frame handed in (2 until one is). For example, with capacity 2, two
    // good scans fill samples 0 and 1 of every open frame and then queue them all.
    if (++b->fill_count >= b->frame_capacity) {
        for (uint32_t k = 0; k < b->active_count; k++) {
            const uint32_t ch = b->active_list[k];
            if (!b->fill[ch])
                continue;
            list_append(b->queue[ch], b->fill[ch]);
            b->fill[ch] = nullptr;
        }
        b->fill_count = 0;
    }
}

// With hold off the reading passes through. With hold on, a good reading is remembered and
// returned, and an open reading is replaced by the last good one.
float hold_value(ITBQX01_Board *b, uint32_t ch, float v)
{
    if (!b->hold[ch])
        return v;
    if (v != kOpen) {
        b->last_good[ch] = v;
        return v;
    }
    return b->last_good[ch];
}

void capture(ITBQX01_Board *b, const uint8_t *scan)
{
    // Only the first good scan after sample_taken is cleared is kept; ITBQX01_sample_channels
    // clears the flag and waits for it to be set.
    if (b->sample_taken || !scan_good(b, scan))
        return;
    for (uint32_t k = 0; k < b->active_count; k++) {
        const uint32_t ch = b->active_list[k];
        b->last[ch] = hold_value(b, ch, value_at(b, scan, ch));
    }
    b->sample_taken = 1;
}

// Codes 1 to 4 follow the same order as the name table read in ITBQX01_init, so a tc_type index
// and these codes name the same type.
const char *type_name(uint32_t code)
{
    switch (code) {
    case 1: return "T_TYPE";
    case 2: return "J_TYPE";
    case 3: return "K_TYPE";
    case 4: return "E_TYPE";
    default: return "VOLTAGE_ONLY";
    }
}

// Builds a header row and one tab-separated row per channel, then hands the text to
// VBBQX01_write_channel_file. It returns false when the slot name does not fit or the write
// returns 0.
bool write_channel_file(uint32_t slot, ITBQX01_Board *b, const Settings &s)
{
    const char *name = Sys_SlotArray[slot].name;
    if (!VBBQX01_text_fits(name))
        return false;
    std::string text =
        "interface\tconnector\tdescription\tmask\tvalue\tdataformat\tbitlength\tbitpos\toutputformat\tactive\t"
        "requestrate\trequest\texpires\tsourceaddress\tbaudrate\tframesize\tchannel\tthermocoupletype\tinputtype\t"
        "wordlentype\n";
    // Example: divider 100 and a master clock of 1000 give (100 + 1.25) / 1000 = 0.10125.
    const double expires = (static_cast<double>(b->divider) + 1.25) / static_cast<double>(master_clock());
    for (uint32_t j = 0; j < b->channel_count; j++) {
        // Kind 17 labels every row ISO_8_TC. Other kinds put channels 0 to 15 on BANK_A and
        // channels 16 to 31 on BANK_B.
        const char *iface = b->kind == 17 ? "ISO_8_TC" : j < 16 ? "BANK_A" : "BANK_B";
        // Only kind 21 takes each channel's type from its settings record; kind 17 rows are
        // written as VOLTAGE_ONLY.
        const char *type = b->kind == 21 ? type_name(s.u32(s.rec(j, ITB_REC_TYPE))) : "VOLTAGE_ONLY";
        char line[512];
        // Each value is 32 bits long at bit position (j % 16) * 32 + 64. Channel 0 sits at 64 and
        // channel 15 at 544, and channel 16 starts again at 64 under value 0x00000200 instead of
        // 0x00000100.
        snprintf(line, sizeof line, "%s\t%s\t%s ch %ld\t%s\t%s\t%s\t%ld\t%ld\t%s\t%ld\t%g\t%s\t%g\t%s\t%s\t%hd\t%ld\t%s\n",
                 iface, name, name, static_cast<long>(j), "0x0000FFFF", j <= 15 ? "0x00000100" : "0x00000200", "FLSB",
                 32L, static_cast<long>((j % 16) * 32 + 64), "F", 0L, 0.0, "", expires, "", "",
                 static_cast<short>(b->channel_count), static_cast<long>(j), type);
        text += line;
    }
    return VBBQX01_write_channel_file(b->running_number, text.data(), text.size()) != 0;
}

bool is_tc_kind(uint32_t kind) { return kind == 17 || kind == 21; }

// The channel frames: floats and a status byte per sample, filled in step at the capacity
// of the last frame handed in; after a data error no frame is read until the next start.
struct Frames : boards::FrameTraits<ITBQX01_Board> {
    static constexpr const char *kSource = ::kSource;
    static constexpr int kWaitMs = ::kWaitMs;
    static constexpr auto kSlope = &ITBQX01_Board::eng_slope;
    static constexpr auto kOffset = &ITBQX01_Board::eng_offset;
    static ITBQX01_Board *board(uint32_t slot) { return ITBQX01_get_board(slot); }
    // The capacity of the frame handed in becomes the shared fill length used by fill_frames.
    static void took_frame(ITBQX01_Board *b, const DataFrame *f) { b->frame_capacity = f->capacity; }
    static bool halted(const ITBQX01_Board *b) { return b->data_error != 0; }
    static void refuse(uint32_t slot)
    {
        sys_logf(1, "ERR_DataFlow BA %hd : ConnID %.*s", Sys_SlotArray[slot].message, SYS_SLOT_NAME_LEN - 1,
                 Sys_SlotArray[slot].name);
        raise(__LINE__, ERR_RingBufInvalid);
    }
};
using Channels = boards::ChannelFrames<Frames>;

} // namespace

extern "C" void ITBQX01_init(uint32_t slot, uint32_t running_number)
{
    // Nothing is set up when new_board returns null.
    auto *b = boards::new_board<ITBQX01_Board>(slot, is_tc_kind, kSource);
    if (!b)
        return;
    BoardSlot &s = Sys_SlotArray[slot];
    b->kind = s.kind;
    // Kind 17 has 8 channels and every other accepted kind has 32.
    b->channel_count = s.kind == 17 ? 8 : 32;
    b->handler = ignore_scan;
    // Frames start closed, so fill_frames creates no frame of its own until that changes.
    b->frames_closed = 1;
    b->decimation = 1;
    b->frame_capacity = 2;
    // -1 means no source is open. ITBQX01_enable_channels opens one only in that case, and
    // ITBQX01_stop_channels returns it to -1.
    b->source_id = -1;
    b->running_number = running_number;
    // The status words follow one float per channel, matching what scan_good and
    // ITBQX01_handle_data expect.
    b->status_offset = b->channel_count * 4;
    for (auto &q : b->queue)
        q = list_new();
    boards::row_text(s, "version", b->version, sizeof b->version, "v?.?");
    boards::row_text(s, "serial", b->serial, sizeof b->serial, "");
    if (s.kind == 17) {
        static const char *const names[] = {"VOLTAGE_ONLY", "T_TYPE", "J_TYPE", "K_TYPE", "E_TYPE"};
        const char *t = s.row ? e_rel_value(s.row, "thermocouple_type") : nullptr;
        // The matching name's index becomes tc_type. A missing row, a missing value or an
        // unmatched name leaves tc_type as it was.
        for (uint16_t i = 0; t && i < 5; i++)
            if (strcmp(t, names[i]) == 0)
                b->tc_type = i;
    }
    // The board is placed in the slot only after it is fully set up.
    s.object = b;
}

extern "C" ITBQX01_Board *ITBQX01_get_board(uint32_t slot)
{
    return boards::board_of<ITBQX01_Board>(slot, is_tc_kind, kSource);
}

extern "C" void ITBQX01_get_board_info(uint32_t slot, uint16_t *tc_type, char *version, char *serial, uint16_t *zero,
                                       uint16_t *number)
{
    // No output is written when the slot holds no board.
    ITBQX01_Board *b = ITBQX01_get_board(slot);
    if (!b)
        return;
    if (tc_type)
        *tc_type = b->tc_type;
    boards::board_identity(b, slot, version, serial, zero, number);
}

// ---- frames ----

BOARD_CHANNEL_FRAME_OPERATIONS(ITBQX01, Channels)

extern "C" void ITBQX01_enable_channels(uint32_t slot, uint32_t channel_mask)
{
    ITBQX01_Board *b = ITBQX01_get_board(slot);
    if (!b)
        return;
    // Bits are only added here. Channels already enabled stay enabled until ITBQX01_stop_channels
    // clears the mask.
    b->active_mask |= channel_mask & channel_mask_of(b);
    if (b->source_id < 0)
        ITBQX01_open_source(slot);
}

extern "C" DataFrame *ITBQX01_scale_frame(uint32_t slot, uint32_t channel, uint32_t set, DataFrame *frame)
{
    ITBQX01_Board *b = ITBQX01_get_board(slot);
    if (!b || !channel_ok(b, channel, __LINE__))
        return nullptr;
    if (!frame) {
        raise(__LINE__, ERR_BadRequest);
        return nullptr;
    }
    // A bad set is reported, but the frame comes back unchanged instead of null.
    if (set != 1 && set != 2) {
        raise(__LINE__, ERR_BadRequest);
        return frame;
    }
    auto *v = static_cast<float *>(frame->samples);
    for (uint32_t i = 0; i < frame->count; i++) {
        if (frame->valid)
            frame->valid[i] = v[i] < -100000.0f || v[i] > 100000.0f ? 1 : 0;
        // Hold is applied before scaling, so a held value is scaled like a fresh one. Set 2 leaves
        // the readings unscaled.
        v[i] = hold_value(b, channel, v[i]);
        if (set == 1)
            v[i] = b->eng_offset[channel] + b->eng_slope[channel] * v[i];
    }
    return frame;
}

// ---- setup ----

extern "C" void ITBQX01_configure_channels(uint32_t mask, uint32_t selector)
{
    // The divisor that turns a channel's clock field into the board divider; it depends on
    // clock_8192.
    const uint32_t per = clock_8192() ? 12 : 10;
    each_slot(mask, [&](uint32_t slot) {
        ITBQX01_Board *b = ITBQX01_get_board(slot);
        if (!b)
            return;
        uint32_t chans;
        Settings s;
        if (!selected(slot, b, selector, &chans, &s, __LINE__))
            return;
        bool have = false;
        float rate = 0;
        uint32_t divider = 0, decimation = 0;
        // The first selected channel fixes rate, divider and decimation for the board. A later
        // channel that differs is reported, but the first channel's values are still applied.
        for (uint32_t ch = 0; ch < b->channel_count; ch++) {
            if (!(chans & (1u << ch)))
                continue;
            // Hold flags change only for the selected channels.
            b->hold[ch] = s.u32(s.rec(ch, ITB_REC_HOLD)) ? 1 : 0;
            const float r = s.f32(s.rec(ch, ITB_REC_RATE));
            const uint32_t d = s.u32(s.rec(ch, ITB_REC_CLOCK)) / per, m = s.u32(s.rec(ch, ITB_REC_DECIMATION));
            if (!have) {
                have = true;
                rate = r;
                divider = d;
                decimation = m;
            } else if (r != rate || d != divider || m != decimation) {
                raise(__LINE__, ERR_BadRequest);
            }
        }
        if (have) {
            b->sample_rate = rate;
            b->divider = divider;
            b->decimation = decimation;
        }
        b->status_offset = b->channel_count * 4;
        if (!write_channel_file(slot, b, s))
            raise(__LINE__, ERR_Memory);
    });
}

extern "C" void ITBQX01_load_channel_scaling(uint32_t mask, uint32_t selector)
{
    each_slot(mask, [&](uint32_t slot) {
        ITBQX01_Board *b = ITBQX01_get_board(slot);
        if (!b)
            return;
        uint32_t chans;
        Settings s;
        if (!selected(slot, b, selector, &chans, &s, __LINE__))
            return;
        for (uint32_t ch = 0; ch < b->channel_count; ch++) {
            if (!(chans & (1u << ch)))
                continue;
            // Slope and offset change only for the selected channels; the others keep what they
            // had.
            b->eng_slope[ch] = s.f32(s.cal(ch, ITB_CAL_SLOPE));
            b->eng_offset[ch] = s.f32(s.cal(ch, ITB_CAL_OFFSET));
        }
    });
}

extern "C" int ITBQX01_open_source(uint32_t slot)
{
    ITBQX01_Board *b = ITBQX01_get_board(slot);
    if (!b)
        return 0;
    char file[64], query[192];
    VBBQX01_channel_file_name(b->running_number, file, sizeof file);
    // The rate asked for is decimation times sample_rate. For example, decimation 1 and 100 give
    // Rate=100. The file named here is the one write_channel_file wrote.
    snprintf(query, sizeof query, "Rate=%g&ChannelFile=%s&SampleClock=%lu",
             static_cast<double>(b->decimation) * static_cast<double>(b->sample_rate), file, master_clock());
    int id = -1;
    if (!VBBQX01_open_source(query, slot, &id)) {
        // On failure the board is left with no source and the fault is reported.
        b->source_id = -1;
        raise(__LINE__, ERR_RingBufInterface);
        return 0;
    }
    b->source_id = id;
    return 1;
}

extern "C" int ITBQX01_startable(uint32_t slot, const char **why)
{
    const char *unused;
    if (!why)
        why = &unused;
    // The kind is checked here because object_of does no check of its own.
    const bool kind = slot < SYS_SLOT_COUNT && (Sys_SlotArray[slot].kind == 17 || Sys_SlotArray[slot].kind == 21);
    ITBQX01_Board *b = kind ? object_of(slot) : nullptr;
    if (!b) {
        *why = "no thermocouple board";
        return 0;
    }
    const uint32_t c = sys_clocks_before_zero();
    // Example: 1000 clocks with divider 300 leave 100 over, so the board is refused.
    if (b->divider == 0 || c % b->divider != 0) {
        *why = "sample clock not configured";
        return 0;
    }
    // Opened as the message layer opens it: the file must be one it would take.
    char file[64];
    VBBQX01_channel_file_name(b->running_number, file, sizeof file);
    // The open is only a check and the descriptor is closed at once.
    const int fd = e_open_beneath(E_SV_FILTER_DIR, file, O_RDONLY, 0);
    if (fd < 0) {
        *why = "no channel file";
        return 0;
    }
    close(fd);
    return 1;
}

// ---- run ----

extern "C" void ITBQX01_start_channels(uint32_t mask, uint32_t mode)
{
    each_slot(mask, [&](uint32_t slot) {
        ITBQX01_Board *b = ITBQX01_get_board(slot);
        if (!b)
            return;
        const uint32_t c = sys_clocks_before_zero();
        // Refused before anything divides by the divider.
        if ((mode != 1 && mode != 2) || b->divider == 0 || c % b->divider != 0) {
            sys_logf(1, "Itbqx01: slot %u cannot start (mode %u, divider %u)", slot, mode, b->divider);
            raise(__LINE__, ERR_BadRequest);
            return;
        }
        // Clears a data error left by the previous run, so scans are used again.
        b->data_error = 0;
        b->fill_count = 0;
        b->active_count = 0;
        for (uint32_t ch = 0; ch < b->channel_count; ch++) {
            if (!(b->active_mask & (1u << ch)))
                continue;
            // active_list holds the enabled channels in ascending order, at most channel_count of
            // them.
            b->active_list[b->active_count++] = static_cast<uint8_t>(ch);
            b->sequence[ch] = 0;
            b->last_good[ch] = kOpen;
        }
        b->run_mode = mode;
        // Mode 1 fills frames and mode 2 keeps single values for ITBQX01_sample_channels.
        b->handler = mode == 1 ? fill_frames : capture;
        b->countdown = 0;
        // Example: 1000 clocks with divider 100 give 10. The count is passed on to take_scans by
        // ITBQX01_handle_data.
        b->scans_to_skip = c / b->divider;
    });
}

extern "C" void ITBQX01_stop_channels(uint32_t mask)
{
    each_slot(mask, [&](uint32_t slot) {
        ITBQX01_Board *b = ITBQX01_get_board(slot);
        if (!b)
            return;
        b->run_mode = 0;
        b->handler = ignore_scan;
        // Clearing the mask means a later start has no active channels until channels are enabled
        // again.
        b->active_mask = 0;
        b->active_count = 0;
        if (b->source_id >= 0) {
            e_sv_legacy_delete_client(sys_server(), b->source_id);
            b->source_id = -1;
        }
    });
}

extern "C" void ITBQX01_handle_data(uint32_t slot, int count, e_DataQueue *queue)
{
    ITBQX01_Board *b = slot < SYS_SLOT_COUNT ? ITBQX01_get_board(slot) : nullptr;
    if (!b || !queue)
        return;
    // After a data error nothing is used until the next start; the scans still leave the
    // queue, which would otherwise overflow.
    if (b->data_error) {
        for (int i = 0; i < count; i++)
            dataq_pop_scan(queue);
        return;
    }
    // The source's scans must hold every channel's value and the status words.
    const int need = static_cast<int>(b->status_offset + 4 * ((b->channel_count + 31) / 32));
    boards::take_scans(b, b->scans_to_skip, slot, count, queue, need, "Itbqx01");
}

extern "C" void ITBQX01_sample_channels(uint32_t mask)
{
    boards::sample_boards(
        kSource, mask, kWaitMs, ITBQX01_get_board,
        [](ITBQX01_Board *b) {
            // Cleared so that the wait ends only on a value captured after this point.
            b->sample_taken = 0;
            return b->sample_rate;
        },
        [](uint32_t slot) {
            const ITBQX01_Board *b = object_of(slot);
            // The wait ends on a captured value. After a data error it ends through
            // data_error_ends_wait.
            return b->data_error ? boards::data_error_ends_wait(kSource, slot) : b->sample_taken != 0;
        });
}

extern "C" float ITBQX01_get_channel_value(uint32_t slot, uint32_t channel)
{
    ITBQX01_Board *b = ITBQX01_get_board(slot);
    // An unknown board or channel reads as 0.
    if (!b || !channel_ok(b, channel, __LINE__))
        return 0;
    return b->last[channel];
}

// Loads scaling from selector 2 and restarts the selector-2 channels in mode 2 to capture one
// value each. It then stops them and writes each channel's offset so that offset + slope * last
// equals the record's zero value.
extern "C" void ITBQX01_zero_channels(uint32_t mask)
{
    ITBQX01_load_channel_scaling(mask, 2);
    ITBQX01_stop_channels(mask);
    each_slot(mask, [](uint32_t slot) {
        ITBQX01_Board *b = ITBQX01_get_board(slot);
        uint32_t chans;
        if (!b || !selected(slot, b, 2, &chans, nullptr, __LINE__))
            return;
        // Replaces the enabled set with the selector-2 channels, so only they are captured.
        b->active_mask = chans;
        ITBQX01_open_source(slot);
    });
    sys_set_control(5);
    linux_yield();
    ITBQX01_start_channels(mask, 2);
    e_sv_legacy_reconfigure(sys_server());
    linux_poke_mpb_serial();
    sys_set_control(4);
    ITBQX01_sample_channels(mask);
    ITBQX01_stop_channels(mask);
    each_slot(mask, [](uint32_t slot) {
        ITBQX01_Board *b = ITBQX01_get_board(slot);
        uint32_t chans;
        Settings s;
        if (!b || !selected(slot, b, 2, &chans, &s, __LINE__))
            return;
        for (uint32_t ch = 0; ch < b->channel_count; ch++) {
            if (!(chans & (1u << ch)))
                continue;
            const float zero = s.f32(s.rec(ch, ITB_REC_ZERO));
            // Example: a zero of 0, a captured reading of 2.5 and a slope of 4 give an offset of
            // -10, so a reading of 2.5 later scales to 0.
            s.put_f32(s.cal(ch, ITB_CAL_OFFSET), zero - b->last[ch] * s.f32(s.cal(ch, ITB_CAL_SLOPE)));
        }
    });
}
