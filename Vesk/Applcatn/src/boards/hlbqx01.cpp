// The high-level board module: board objects on the register window, the calibration read
// from board memory, the shared sample clock divider, and the scan handler that drops,
// decimates and splits the 64-byte scans into per-channel frames.
#include "applcatn/hlbqx01.h"
#include "frames.h"

#include "applcatn/devtypes.h"
#include "applcatn/eeprom.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "vbus/e_server.h"
#include "vesk/bdev.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Source tag passed to every error report and frame helper of this module.
const char kSource[] = "Vesk/Applcatn/Hlbqx01";
// Slot kind accepted by this module; board creation, board lookup and the direct check in
// HLBQX01_configure_channels all compare against it.
constexpr uint32_t kKind = 2;
constexpr int kWaitMs = 5000;
// Control word written at init and again at the end of a reset.
constexpr uint16_t kControlRun = 4;

using boards::clock_8192;
using boards::each_slot;

// Takes the caller's line so the report names the site that failed, not this helper.
void raise(unsigned long line, uint32_t bit) { boards::report(kSource, bit, line); }

// The slot's setup record, checked to hold the whole high-level layout.
struct Settings : boards::SlotRecord {
    // An absent record or one shorter than HLB_SETTINGS_SIZE reads as false, and every caller then
    // skips the slot.
    explicit operator bool() const { return p && size >= HLB_SETTINGS_SIZE; }
    // Channel records lie end to end from offset 0: field f of channel 2 is at f + 2 *
    // HLB_REC_SIZE.
    static uint32_t rec(uint32_t ch, uint32_t field) { return field + HLB_REC_SIZE * ch; }
    // Calibration records start at HLB_CAL_AT: field f of channel 1 is at HLB_CAL_AT +
    // HLB_CAL_SIZE + f.
    static uint32_t cal(uint32_t ch, uint32_t field) { return HLB_CAL_AT + HLB_CAL_SIZE * ch + field; }
};

Settings settings_of(uint32_t slot, unsigned long line)
{
    return boards::need_record(slot, Settings{}, "Hlbqx01", "high-level", kSource, line);
}

// Selector 1 takes the word at offset 0 of the record and selector 2 the word at offset 4; only
// the low 16 bits are kept as the channel mask.
bool selector_mask(const Settings &s, uint32_t selector, uint32_t *mask, unsigned long line)
{
    if (selector != 1 && selector != 2) {
        raise(line, ERR_BadRequest);
        return false;
    }
    *mask = s.u32(selector == 1 ? 0 : 4) & 0xFFFFu;
    return true;
}

// Each high-level board of the mask with its settings record and the channels of the
// selector; a board without its record, or a selector other than 1 or 2, is a bad request.
template <class F> void each_selected(uint32_t mask, uint32_t selector, F f, unsigned long line = __builtin_LINE())
{
    // Slots that hold no board of this kind are passed over without a report; only a missing
    // record or a bad selector is reported.
    each_slot(mask, [&](uint32_t slot) {
        HLBQX01_Board *b = HLBQX01_get_board(slot);
        if (!b)
            return;
        Settings s = settings_of(slot, line);
        uint32_t chans;
        if (!s || !selector_mask(s, selector, &chans, line))
            return;
        f(slot, b, s, chans);
    });
}

bool channel_ok(uint32_t channel, unsigned long line)
{
    if (channel < HLB_CHANNELS)
        return true;
    raise(line, ERR_BadRequest);
    return false;
}

// Master rate of the shared sample clock; the sample rate is this divided by the divider, e.g.
// 10000 / 4 = 2500 per second.
float master_rate() { return clock_8192() ? 8192.0f : 10000.0f; }

// The register is an offset within the board's own block, worked out at init.
void write_reg(const HLBQX01_Board *b, uint32_t reg, uint16_t value) { e_reg_write16(b->block + reg, value); }

float mem_f32(const HLBQX01_Board *b, uint32_t at)
{
    float v;
    // Copied byte-wise, so the float may sit at any offset in the memory image.
    memcpy(&v, b->memory + at, 4);
    return v;
}

// The channel frames: the board's counts, a fixed number of channels, volts as the second
// scale.
struct Frames : boards::FrameTraits<HLBQX01_Board> {
    static constexpr const char *kSource = ::kSource;
    static constexpr int kWaitMs = ::kWaitMs;
    // The engineering scale (counts through volts and transducer) is the first scale of the
    // frames, the volt scale the second.
    static constexpr auto kSlope = &HLBQX01_Board::eng_slope;
    static constexpr auto kOffset = &HLBQX01_Board::eng_offset;
    static constexpr auto kSlope2 = &HLBQX01_Board::volt_slope;
    static constexpr auto kOffset2 = &HLBQX01_Board::volt_offset;
    static uint32_t channels(const HLBQX01_Board *) { return HLB_CHANNELS; }
    static HLBQX01_Board *board(uint32_t slot) { return HLBQX01_get_board(slot); }
};
using Channels = boards::ChannelFrames<Frames>;

} // namespace

// Empty; called before and after the memory read in init.
extern "C" void HLBQX01_nop(void) {}

extern "C" void HLBQX01_init(uint32_t slot)
{
    // A null result means the slot is not of this kind or no board could be made, and the slot is
    // left as it was.
    auto *b = boards::new_board<HLBQX01_Board>(slot, [](uint32_t kind) { return kind == kKind; }, kSource);
    if (!b)
        return;
    BoardSlot &s = Sys_SlotArray[slot];
    b->frames_closed = 1;
    // The first two scans after init are dropped by HLBQX01_handle_data; decimation 1 keeps both
    // rows of each scan.
    b->blocks_to_skip = 2;
    b->decimation = 1;
    // Divider written by HLBQX01_end_reset until HLBQX01_set_clock_registers or
    // HLBQX01_configure_channels replaces it.
    b->divider_register = 4;
    for (auto &q : b->queue)
        q = list_new();
    // Each board has its own register block: slot address 3 gives HLB_REG_BLOCK + 3 *
    // HLB_REG_STRIDE.
    b->block = HLB_REG_BLOCK + HLB_REG_STRIDE * static_cast<uint16_t>(s.address);
    b->range_register = b->block + HLB_REG_RANGE;
    b->control_register = b->block + HLB_REG_CONTROL;
    // All range bits cleared, then the run control word written, before the memory is read.
    write_reg(b, HLB_REG_RANGE, 0);
    write_reg(b, HLB_REG_CONTROL, kControlRun);
    HLBQX01_nop();
    // The low three bits of the slot address pick the memory device, shifted by 13 into its
    // address: address 5 reads from 5 << 13.
    const unsigned long device = static_cast<uint16_t>(s.address) & 7u;
    int read = eeprom_read(device << 13, HLB_MEMORY_SIZE, b->memory);
    HLBQX01_nop();
    // An unreadable memory is judged as a bad one: its checksum cannot match.
    if (!read)
        memset(b->memory, 0xFF, sizeof b->memory);
    // Written before the sum is taken, so the sum covers this byte as zeroed, not as read.
    b->memory[HLB_MEM_IDENTITY_SIZE - 1] = 0;
    uint32_t sum = 0, stored;
    // Plain byte sum of everything before the checksum word; the stored word is read in host
    // order.
    for (uint32_t i = 0; i < HLB_MEM_CHECKSUM; i++)
        sum += b->memory[i];
    memcpy(&stored, b->memory + HLB_MEM_CHECKSUM, 4);
    // A mismatch marks the board, logs and sets the error flag, but the board is still attached to
    // the slot and used.
    if (sum != stored) {
        b->checksum_error = 1;
        sys_error_at(__LINE__, kSource);
        sys_logf(0, "ERR_BA_%hd : Slot %.*s", s.address, SYS_SLOT_NAME_LEN - 1, s.name);
        sys_set_flags(SYS_ERROR_FLAGS, ERR_ChrChkSumError);
    }
    // The board is attached to the slot only after its registers and memory are set up.
    s.object = b;
}

extern "C" HLBQX01_Board *HLBQX01_get_board(uint32_t slot)
{
    return boards::board_of<HLBQX01_Board>(slot, [](uint32_t kind) { return kind == kKind; }, kSource);
}

extern "C" void HLBQX01_get_board_info(uint32_t slot, char *version, char *serial, uint16_t *checksum_error,
                                      uint16_t *number)
{
    HLBQX01_Board *b = HLBQX01_get_board(slot);
    if (!b)
        return;
    // Every output pointer is optional; the version is always the fixed text and the serial is the
    // raw identity bytes, HLB_MEM_IDENTITY_SIZE of them.
    if (version)
        strcpy(version, "n/a");
    if (serial)
        memcpy(serial, b->memory + HLB_MEM_IDENTITY, HLB_MEM_IDENTITY_SIZE);
    if (checksum_error)
        *checksum_error = b->checksum_error;
    if (number)
        *number = Sys_SlotArray[slot].info;
}

// ---- frames ----

BOARD_CHANNEL_FRAME_OPERATIONS(HLBQX01, Channels)
// The channel devices store a high-level channel in one byte per sample by keeping the
// high byte of each count (HLBQX01_frame_to_int8).
BOARD_COUNT_FRAME_OPERATIONS(HLBQX01, Channels)

extern "C" void HLBQX01_enable_channels(uint32_t slot, uint32_t channel_mask)
{
    if (HLBQX01_Board *b = HLBQX01_get_board(slot))
        b->active_mask |= channel_mask & 0xFFFFu;
}

// ---- values ----

extern "C" float HLBQX01_get_channel_value(uint32_t slot, uint32_t channel)
{
    HLBQX01_Board *b = HLBQX01_get_board(slot);
    if (!b || !channel_ok(channel, __LINE__))
        return 0;
    // The count is the one HLBQX01_handle_data captured outside run mode 1, scaled by the
    // engineering slope and offset.
    return static_cast<float>(b->captured[channel]) * b->eng_slope[channel] + b->eng_offset[channel];
}

extern "C" void HLBQX01_unscale_value(uint32_t slot, uint32_t channel, float *value)
{
    HLBQX01_Board *b = HLBQX01_get_board(slot);
    if (!b || !channel_ok(channel, __LINE__) || !value)
        return;
    float slope = b->xdcr_slope[channel];
    *value = slope == 0 ? 0.0f : (*value - b->xdcr_offset[channel]) / slope;
}

extern "C" void HLBQX01_get_channel_range(uint32_t slot, uint32_t channel, float *low, float *high)
{
    HLBQX01_Board *b = HLBQX01_get_board(slot);
    if (!b || !channel_ok(channel, __LINE__))
        return;
    // The ends of the int16 count range mapped through the engineering scale; a negative slope
    // swaps them, so the comparison below keeps low below high.
    float a = -32768.0f * b->eng_slope[channel] + b->eng_offset[channel];
    float c = 32767.0f * b->eng_slope[channel] + b->eng_offset[channel];
    *low = a < c ? a : c;
    *high = a < c ? c : a;
}

// ---- registers and reset ----

extern "C" void HLBQX01_prepare_reset(uint32_t mask)
{
    each_slot(mask, [](uint32_t slot) {
        if (HLBQX01_Board *b = HLBQX01_get_board(slot))
            write_reg(b, HLB_REG_RESET, 1);
    });
}

extern "C" void HLBQX01_end_reset(uint32_t mask)
{
    each_slot(mask, [](uint32_t slot) {
        HLBQX01_Board *b = HLBQX01_get_board(slot);
        if (!b)
            return;
        // The range bits and divider saved on the board are written back, since the reset cleared
        // the hardware, and one scan is dropped before data is used again.
        write_reg(b, HLB_REG_RANGE, b->range_mask);
        write_reg(b, HLB_REG_CONTROL, kControlRun);
        sys_write_hw_register(SYS_REG_HLB_DIVIDER, b->divider_register);
        b->blocks_to_skip = 1;
        boards::prime_reader(slot);
    });
}

extern "C" int HLBQX01_clock_record_ok(const HLBQX01_ClockRecord *record)
{
    // The rate divides by it.
    return record != nullptr && record->divider != 0;
}

extern "C" void HLBQX01_set_clock_registers(uint32_t slot, const HLBQX01_ClockRecord *record)
{
    HLBQX01_Board *b = HLBQX01_get_board(slot);
    if (!b)
        return;
    // The board is looked up first, so a bad record on a slot without a board is not reported.
    if (!HLBQX01_clock_record_ok(record)) {
        raise(__LINE__, ERR_BadRequest);
        return;
    }
    Settings s = settings_of(slot, __LINE__);
    if (!s)
        return;
    b->divider_register = record->divider;
    b->range_mask = record->range_mask;
    write_reg(b, HLB_REG_RANGE, b->range_mask);
    sys_write_hw_register(SYS_REG_HLB_DIVIDER, b->divider_register);
    // Every channel's record gets the same rate, as the divider is shared: master 8192 and divider
    // 8 store 1024.
    const float rate = master_rate() / static_cast<float>(record->divider);
    for (uint32_t ch = 0; ch < HLB_CHANNELS; ch++)
        s.put_f32(Settings::rec(ch, HLB_REC_RATE), rate);
}

extern "C" void HLBQX01_configure_channels(uint32_t mask, uint32_t selector)
{
    // A bad selector is reported once here instead of once per slot by each_selected.
    if (selector != 1 && selector != 2) {
        raise(__LINE__, ERR_BadRequest);
        return;
    }
    bool have = false;
    float rate = 0;
    uint32_t divider = 0, decimation = 0;
    each_selected(mask, selector, [&](uint32_t, HLBQX01_Board *, const Settings &s, uint32_t chans) {
        for (uint32_t ch = 0; ch < HLB_CHANNELS; ch++) {
            if (!(chans & (1u << ch)))
                continue;
            float r = s.f32(Settings::rec(ch, HLB_REC_RATE));
            uint32_t d = boards::board_divider(s.u32(Settings::rec(ch, HLB_REC_CLOCK)));
            uint32_t m = s.u32(Settings::rec(ch, HLB_REC_DECIMATION));
            // The first selected channel of any board fixes the rate, divider and decimation; a
            // channel that differs is reported but the loop goes on and the first values are kept.
            if (!have) {
                have = true;
                rate = r;
                divider = d;
                decimation = m;
            } else if (r != rate || d != divider || m != decimation) {
                raise(__LINE__, ERR_BadRequest);
            }
        }
    });
    if (!have)
        return;
    // A divider of 0 would be written as 0xFFFF and would later divide the drop count.
    if (divider == 0 || divider > 0xFFFFu) {
        sys_logf(1, "Hlbqx01: sample clock divider %u cannot be run", divider);
        raise(__LINE__, ERR_BadRequest);
        return;
    }
    // Every board of the mask gets the settings, not just those with a record; the board is taken
    // from the slot directly and checked by kind and self pointer.
    each_slot(mask, [&](uint32_t slot) {
        HLBQX01_Board *b = static_cast<HLBQX01_Board *>(Sys_SlotArray[slot].object);
        if (!b || Sys_SlotArray[slot].kind != kKind || b->self != b)
            return;
        b->sample_rate = rate;
        b->divider = divider;
        b->decimation = decimation;
        // The check above keeps the divider within 16 bits, so this cast loses nothing.
        b->divider_register = static_cast<uint16_t>(divider);
        sys_write_hw_register(SYS_REG_HLB_DIVIDER, b->divider_register);
    });
}

extern "C" void HLBQX01_load_channel_scaling(uint32_t mask, uint32_t selector)
{
    each_selected(mask, selector, [&](uint32_t, HLBQX01_Board *b, const Settings &s, uint32_t chans) {
        for (uint32_t ch = 0; ch < HLB_CHANNELS; ch++) {
            if (!(chans & (1u << ch)))
                continue;
            // A nonzero range field sets the channel's range bit and picks the second calibration
            // pair in board memory, 8 bytes after the first.
            const uint32_t set = s.u32(Settings::cal(ch, HLB_CAL_RANGE)) ? 1 : 0;
            if (set)
                b->range_mask = static_cast<uint16_t>(b->range_mask | (1u << ch));
            else
                b->range_mask = static_cast<uint16_t>(b->range_mask & ~(1u << ch));
            // Channel 2 with the range set reads gain and offset from HLB_MEM_CAL + 2 *
            // HLB_MEM_CAL_SIZE + 8 and the float 4 bytes after it.
            const uint32_t at = HLB_MEM_CAL + HLB_MEM_CAL_SIZE * ch + 8 * set;
            const float gain = mem_f32(b, at), stored_offset = mem_f32(b, at + 4);
            // Volts are count / gain minus the stored offset; a zero gain leaves a zero slope.
            b->volt_slope[ch] = gain != 0 ? 1.0f / gain : 0.0f;
            b->volt_offset[ch] = -stored_offset;
            b->xdcr_slope[ch] = s.f32(Settings::cal(ch, HLB_CAL_SLOPE));
            b->xdcr_offset[ch] = s.f32(Settings::cal(ch, HLB_CAL_OFFSET));
            // Engineering = (count * volt slope + volt offset) * transducer slope + transducer
            // offset: gain 2, stored offset 0.5, slope 10 and offset 1 give slope 5 and offset -4.
            b->eng_slope[ch] = b->volt_slope[ch] * b->xdcr_slope[ch];
            b->eng_offset[ch] = b->volt_offset[ch] * b->xdcr_slope[ch] + b->xdcr_offset[ch];
        }
        // The range register is written once per board, after all its channels are set.
        write_reg(b, HLB_REG_RANGE, b->range_mask);
    });
}

// ---- run ----

extern "C" void HLBQX01_start_channels(uint32_t mask, uint32_t mode, uint32_t drop)
{
    each_slot(mask, [&](uint32_t slot) {
        HLBQX01_Board *b = HLBQX01_get_board(slot);
        if (!b)
            return;
        // Dropping needs the divider, as the clocks before zero are divided by it.
        if (drop && b->divider == 0) {
            sys_logf(1, "Hlbqx01: slot %u has no sample clock divider", slot);
            raise(__LINE__, ERR_BadRequest);
            return;
        }
        sys_slot_device_stop(static_cast<int>(slot));
        boards::start_running(b, b->started);
        // Decimation starts at row 0 of the first scan kept.
        b->countdown = 0;
        b->run_mode = mode;
        if (drop) {
            // Each scan holds two rows, so n rows make n / 2 whole scans and an odd row is dropped
            // on its own: 101 rows skip 50 scans and then row 0 of the next.
            const uint32_t n = sys_clocks_before_zero() / b->divider;
            b->blocks_to_skip = n / 2;
            b->half_block = static_cast<uint16_t>(n & 1u);
        } else {
            // Without dropping, two scans are skipped as at init.
            b->blocks_to_skip = 2;
            b->half_block = 0;
        }
        sys_slot_device_start(static_cast<int>(slot));
    });
}

extern "C" void HLBQX01_stop_channels(uint32_t mask)
{
    each_slot(mask, [](uint32_t slot) {
        HLBQX01_Board *b = HLBQX01_get_board(slot);
        if (!b)
            return;
        boards::stop_running(b, slot, b->started);
    });
}

extern "C" void HLBQX01_handle_data(uint32_t slot, const void *scan)
{
    // Not re-entrant: the kept rows of every board pass through this one area.
    static int16_t kept[2][HLB_CHANNELS];
    HLBQX01_Board *b = HLBQX01_get_board(slot);
    if (!b || !scan)
        return;
    if (b->blocks_to_skip > 0) {
        b->blocks_to_skip--;
        return;
    }
    int16_t rows[2][HLB_CHANNELS];
    memcpy(rows, scan, sizeof rows);
    uint32_t n = 0;
    // Only the first scan after the skip can be a half block: its row 0 is dropped and row 1 kept.
    if (b->half_block) {
        b->half_block = 0;
        memcpy(kept[n++], rows[1], sizeof rows[1]);
    } else if (b->decimation < 2) {
        memcpy(kept[n++], rows[0], sizeof rows[0]);
        memcpy(kept[n++], rows[1], sizeof rows[1]);
    } else {
        // The countdown carries the next row to keep across scans: decimation 3 keeps row 0, then
        // row 1 of the next scan, then none, then row 0, which is rows 0, 3 and 6 overall.
        uint32_t pos = b->countdown;
        while (pos < 2) {
            memcpy(kept[n++], rows[pos], sizeof rows[pos]);
            pos += b->decimation;
        }
        b->countdown = pos - 2;
    }
    // With decimation above 2 a scan may keep no row.
    if (n == 0)
        return;
    // Run mode 1 appends every kept row, in order, to each started channel; any other mode takes
    // only the last kept row, once, until HLBQX01_sample_channels clears sample_taken.
    if (b->run_mode == 1) {
        for (uint32_t ch = 0; ch < HLB_CHANNELS; ch++) {
            if (!b->started[ch])
                continue;
            for (uint32_t r = 0; r < n; r++)
                boards::append_count(b, ch, kept[r][ch]);
        }
    } else if (!b->sample_taken) {
        memcpy(b->captured, kept[n - 1], sizeof b->captured);
        b->sample_taken = 1;
    }
}

extern "C" void HLBQX01_sample_channels(uint32_t mask)
{
    // The boards share one sample clock: their rates are one.
    boards::sample_boards(
        kSource, mask, kWaitMs, HLBQX01_get_board,
        [](HLBQX01_Board *b) {
            // Clearing the flag makes HLBQX01_handle_data capture the next kept row; the second
            // callback reports when it has.
            b->sample_taken = 0;
            return b->sample_rate;
        },
        [](uint32_t slot) { return static_cast<HLBQX01_Board *>(Sys_SlotArray[slot].object)->sample_taken != 0; });
}

extern "C" void HLBQX01_zero_channels(uint32_t mask)
{
    // Selector 2 both loads the scaling and replaces the active mask, so only those channels run;
    // mode 2 without dropping captures one row for the sample.
    HLBQX01_load_channel_scaling(mask, 2);
    each_selected(mask, 2, [](uint32_t, HLBQX01_Board *b, const Settings &, uint32_t chans) { b->active_mask = chans; });
    HLBQX01_start_channels(mask, 2, 0);
    HLBQX01_sample_channels(mask);
    HLBQX01_stop_channels(mask);
    each_selected(mask, 2, [](uint32_t slot, HLBQX01_Board *b, const Settings &s, uint32_t chans) {
        for (uint32_t ch = 0; ch < HLB_CHANNELS; ch++) {
            // Channels with no transducer slope keep their offset.
            if (!(chans & (1u << ch)) || b->xdcr_slope[ch] == 0)
                continue;
            float v = HLBQX01_get_channel_value(slot, ch);
            // The engineering value unscaled is the voltage: with zero target 0, voltage 0.2 and
            // slope 10 the stored offset is -2, so 0.2 * 10 - 2 = 0.
            HLBQX01_unscale_value(slot, ch, &v);
            const float zero = s.f32(Settings::rec(ch, HLB_REC_ZERO));
            // Only the settings record changes here; the board's transducer offset takes it at the
            // next HLBQX01_load_channel_scaling.
            s.put_f32(Settings::cal(ch, HLB_CAL_OFFSET), zero - v * b->xdcr_slope[ch]);
        }
    });
}
