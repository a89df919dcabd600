// The main processor board module: the input word and the pulse counters, their register
// programming, start synchronisation, data handlers and the outputs.
#include "applcatn/mpb_e10.h"
#include "frames.h"

#include "applcatn/expmod.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "vbus/e_server.h"
#include "vesk/bdev.h"
#include "vesk/e_rel.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char kSource[] = "Vesk/Applcatn/Mpb_e10";
// MPB_E10_get_board accepts both of these kinds as this board, while MPB_E10_init accepts whatever
// kind the slot holds.
constexpr uint32_t kKind = 255, kKindLite = 4351;
// Wait limit in milliseconds, used by both the frame wait and the single-value capture.
constexpr int kWaitMs = 5000;
// Written to the mode register before each new mode word, with a 10 ms pause between the two
// writes.
constexpr uint16_t kCounterModeReset = 0x0B6D;
// Marks missing or undefined results in converted frames and single values.
const float kNaN = NAN;

using boards::each_slot;

// Every error of this module goes to the shared reporter with the module source and the caller's
// line.
void raise(unsigned long line, uint32_t bit) { boards::report(kSource, bit, line); }

// The record is usable only with a pointer and at least MPB_SETTINGS_SIZE bytes. counter(j, field)
// offsets into per-counter blocks. cal(j, word) addresses 4-byte words, so cal(2, 1) =
// MPB_SET_CAL_AT + 2 * MPB_SET_CAL_SIZE + 4.
struct Settings : boards::SlotRecord {
    explicit operator bool() const { return p && size >= MPB_SETTINGS_SIZE; }
    static uint32_t counter(uint32_t j, uint32_t field) { return MPB_SET_COUNTER_AT + MPB_SET_COUNTER_SIZE * j + field; }
    static uint32_t cal(uint32_t j, uint32_t word) { return MPB_SET_CAL_AT + MPB_SET_CAL_SIZE * j + 4 * word; }
};

Settings settings_of(uint32_t slot, unsigned long line)
{
    return boards::need_record(slot, Settings{}, "Mpb_e10", "processor board", kSource, line);
}

// Selector 1 takes the kind mask at byte 0 of the record and selector 2 takes it at byte 4.
// MPB_E10_zero_channels reads byte 4 directly, matching selector 2. Any other selector is a bad
// request, leaves *mask unset and returns false.
bool selector_mask(const Settings &s, uint32_t selector, uint32_t *mask, unsigned long line)
{
    if (selector != 1 && selector != 2) {
        raise(line, ERR_BadRequest);
        return false;
    }
    *mask = s.u32(selector == 1 ? 0 : 4);
    return true;
}

// Each processor board of the mask with its settings record and the kinds its selector
// names, until one fails: a board without its record, a bad selector, or f finding the
// board's setup one it cannot run (false, after its report) ends the walk.
template <class F> void each_selected(uint32_t mask, uint32_t selector, F f, unsigned long line = __builtin_LINE())
{
    // each_slot cannot be broken off, so once this is set every later slot returns at once. Boards
    // without a processor board object are skipped without stopping the walk.
    bool stop = false;
    each_slot(mask, [&](uint32_t slot) {
        if (stop)
            return;
        MPB_E10_Board *b = MPB_E10_get_board(slot);
        if (!b)
            return;
        Settings s = settings_of(slot, line);
        uint32_t m;
        if (!s || !selector_mask(s, selector, &m, line) || !f(slot, b, s, m))
            stop = true;
    });
}

uint16_t nv_outputs()
{
    NvRamSettings nv;
    sys_read_nvram(&nv);
    // The outputs word is stored little-endian: the low byte at NVRAM_OUTPUTS, the high byte after
    // it.
    return static_cast<uint16_t>(nv.bytes[NVRAM_OUTPUTS] | (nv.bytes[NVRAM_OUTPUTS + 1] << 8));
}

void write_counter_modes(uint16_t bits)
{
    e_reg_write16(MPB_REG_COUNTER_MODE, kCounterModeReset);
    e_sv_msleep(10);
    e_reg_write16(MPB_REG_COUNTER_MODE, bits);
}

// Where the frames of a kind of a board go.
struct Frames {
    // Full frames waiting to be read.
    List *queue;
    // The frame currently being filled; null until the first sample after a flush or a full frame.
    DataFrame **fill;
    // Samples per frame; zero keeps append_sample from starting a frame.
    uint32_t *size;
    // Sequence counter handed to frame_take_full when a full frame is taken.
    uint32_t *sequence;
};

// The board of the slot with the frames of the kind; null when the slot holds no processor
// board, or (after a bad request) when the kind is none of its channels.
MPB_E10_Board *frames_of(uint32_t slot, uint32_t kind, Frames *fr, unsigned long line)
{
    MPB_E10_Board *b = MPB_E10_get_board(slot);
    if (!b)
        return nullptr;
    uint32_t j;
    if (kind == MPB_KIND_INPUT) {
        *fr = {b->input_queue, &b->input_fill, &b->input_frame_size, &b->input_sequence};
    } else if (MPB_E10_counter_index(kind, &j)) {
        *fr = {b->counter_queue[j], &b->counter_fill[j], &b->counter_frame_size[j], &b->counter_sequence[j]};
    } else {
        raise(line, ERR_BadRequest);
        return nullptr;
    }
    return b;
}

// Appends one sample to a fill frame, queueing a full frame; false when frames are closed.
bool append_sample(MPB_E10_Board *b, DataFrame **fill, List *queue, uint32_t frame_size, const void *sample,
                   uint32_t bytes)
{
    // A new fill frame starts only while frames are open and a size is set. Otherwise false is
    // returned and the caller drops the sample, as it also does when frame_new fails.
    if (!*fill) {
        if (b->frames_closed || frame_size == 0)
            return false;
        *fill = frame_new(frame_size, bytes, 0);
        if (!*fill)
            return false;
    }
    DataFrame *f = *fill;
    // The sample lands at count * bytes. Once the frame reaches capacity it is queued and the fill
    // is cleared, so the next sample starts a new frame.
    memcpy(static_cast<uint8_t *>(f->samples) + f->count * bytes, sample, bytes);
    if (++f->count == f->capacity) {
        list_append(queue, f);
        *fill = nullptr;
    }
    return true;
}

// The value of one count for the counter's mode with its factor and offset; NaN for a
// missing count and for a period of zero counts.
float scaled(uint32_t mode, float factor, float offset, uint32_t count)
{
    if (count >= MPB_MISSING)
        return kNaN;
    if (mode == 2)
        return count == 0 ? kNaN : offset + factor / static_cast<float>(count);
    return offset + factor * static_cast<float>(count);
}

// Returns b / a, so a = 4 and b = 10 give 2.5. Either value missing, or a equal to zero, gives
// NaN.
float ratio(uint32_t a, uint32_t b)
{
    if (a >= MPB_MISSING || b >= MPB_MISSING || a == 0)
        return kNaN;
    return static_cast<float>(b) / static_cast<float>(a);
}

} // namespace

// Counter kinds are single bits 4 << i, so kind 16 gives j = 2. Any value that is not exactly one
// of these bits returns 0 and leaves *j unset.
extern "C" int MPB_E10_counter_index(uint32_t kind, uint32_t *j)
{
    for (uint32_t i = 0; i < MPB_COUNTERS; i++) {
        if (kind == (4u << i)) {
            *j = i;
            return 1;
        }
    }
    return 0;
}

extern "C" void MPB_E10_init(uint32_t slot, uint32_t boot_arg, uint16_t *status)
{
    // Status is always written as 0, even when no board object can be made.
    if (status)
        *status = 0;
    // The processor board is whatever the slot holds.
    auto *b = boards::new_board<MPB_E10_Board>(slot, [](uint32_t) { return true; }, kSource);
    if (!b)
        return;
    b->boot_arg = boot_arg;
    // Frames start closed, so the data handlers buffer nothing until
    // MPB_E10_set_channel_frame_size opens them.
    b->frames_closed = 1;
    b->input_queue = list_new();
    for (auto &q : b->counter_queue)
        q = list_new();
    snprintf(b->version, sizeof b->version, "v4.8");
    const BoardSlot &s = Sys_SlotArray[slot];
    boards::row_text(s, "serial", b->serial, sizeof b->serial, "");
    // The outputs saved in NVRAM become both the saved word and the live image, and they are
    // written to the outputs register at once.
    b->saved_outputs = nv_outputs();
    b->output_image = b->saved_outputs;
    e_reg_write16(MPB_REG_OUTPUTS, b->saved_outputs);
    Sys_SlotArray[slot].object = b;
}

extern "C" MPB_E10_Board *MPB_E10_get_board(uint32_t slot)
{
    return boards::board_of<MPB_E10_Board>(slot, [](uint32_t kind) { return kind == kKind || kind == kKindLite; },
                                           kSource);
}

// Each output pointer is optional. The storage fields come from the system, and mounted is 1
// exactly when sys_get_storage_info returns nonzero.
extern "C" void MPB_E10_get_board_info(uint32_t slot, char *version, char *serial, uint16_t *mounted,
                                      char *product, char *second, char *fs_kind)
{
    MPB_E10_Board *b = MPB_E10_get_board(slot);
    if (!b)
        return;
    if (version)
        memcpy(version, b->version, sizeof b->version);
    if (serial)
        memcpy(serial, b->serial, sizeof b->serial);
    StorageInfo info{};
    int on = sys_get_storage_info(&info);
    if (mounted)
        *mounted = static_cast<uint16_t>(on ? 1 : 0);
    if (product)
        memcpy(product, info.product, sizeof info.product);
    if (second)
        memcpy(second, info.second, sizeof info.second);
    if (fs_kind)
        memcpy(fs_kind, info.fs_kind, sizeof info.fs_kind);
}

// ---- frames ----

extern "C" void MPB_E10_set_channel_frame_size(uint32_t slot, uint32_t kind, uint32_t samples)
{
    Frames fr;
    MPB_E10_Board *b = frames_of(slot, kind, &fr, __LINE__);
    if (!b)
        return;
    *fr.size = samples;
    // frames_closed is one flag for the whole board, so setting any kind's size reopens frames for
    // every kind. Flushing any kind closes them again.
    b->frames_closed = 0;
}

extern "C" void MPB_E10_set_channel_frame(uint32_t slot, uint32_t kind, DataFrame *frame)
{
    Frames fr;
    if (!frames_of(slot, kind, &fr, __LINE__))
        return;
    // A null frame is a bad request; the kind is checked first by frames_of.
    if (!frame) {
        raise(__LINE__, ERR_BadRequest);
        return;
    }
    boards::put_fill(fr.fill, frame);
}

extern "C" void MPB_E10_flush_channel(uint32_t slot, uint32_t kind)
{
    Frames fr;
    MPB_E10_Board *b = frames_of(slot, kind, &fr, __LINE__);
    if (!b)
        return;
    // Queued and fill frames of this kind are dropped, then frames close for the whole board.
    frame_drop_all(fr.queue, fr.fill);
    b->frames_closed = 1;
}

extern "C" DataFrame *MPB_E10_read_frame(uint32_t slot, uint32_t kind)
{
    Frames fr;
    return frames_of(slot, kind, &fr, __LINE__) ? frame_take_full(fr.queue, fr.sequence) : nullptr;
}

extern "C" DataFrame *MPB_E10_wait_frame(uint32_t slot, uint32_t kind, float timeout_seconds)
{
    uint32_t j;
    // Only counter kinds may wait here, although MPB_E10_read_frame also accepts the input kind.
    // poll_frame gets a reader and a test that the board has gone.
    if (!MPB_E10_counter_index(kind, &j)) {
        raise(__LINE__, ERR_BadRequest);
        return nullptr;
    }
    return boards::poll_frame(
        kSource, slot, boards::wait_polls(timeout_seconds, kWaitMs), [&] { return MPB_E10_read_frame(slot, kind); },
        [&] { return !MPB_E10_get_board(slot); }, __LINE__);
}

// ---- scales ----

extern "C" void MPB_E10_get_counter_scale(uint32_t slot, uint32_t kind, float *slope, float *offset)
{
    // Slope and offset are the values last set by MPB_E10_load_channel_scaling.
    MPB_E10_Board *b = MPB_E10_get_board(slot);
    uint32_t j;
    if (!b)
        return;
    if (!MPB_E10_counter_index(kind, &j)) {
        raise(__LINE__, ERR_BadRequest);
        return;
    }
    *slope = b->slope[j];
    *offset = b->offset[j];
}

// Reads each 4-byte count and overwrites it in place with a float. The scaled form uses slope and
// offset, while the converted form uses unit_factor with zero offset. The counter's current mode
// picks the formula in scaled().
static void convert_in_place(uint32_t slot, uint32_t kind, DataFrame *frame, bool with_scale, unsigned long line)
{
    MPB_E10_Board *b = MPB_E10_get_board(slot);
    uint32_t j;
    if (!b)
        return;
    if (!frame || !MPB_E10_counter_index(kind, &j)) {
        raise(line, ERR_BadRequest);
        return;
    }
    float factor = with_scale ? b->slope[j] : b->unit_factor[j];
    float offset = with_scale ? b->offset[j] : 0.0f;
    auto *p = static_cast<uint8_t *>(frame->samples);
    for (uint32_t i = 0; i < frame->count; i++) {
        uint32_t c;
        memcpy(&c, p + 4 * i, 4);
        float v = scaled(b->modes[j], factor, offset, c);
        memcpy(p + 4 * i, &v, 4);
    }
}

extern "C" void MPB_E10_scale_counter_frame(uint32_t slot, uint32_t kind, DataFrame *frame)
{
    convert_in_place(slot, kind, frame, true, __LINE__);
}

extern "C" void MPB_E10_convert_counter_frame(uint32_t slot, uint32_t kind, DataFrame *frame)
{
    convert_in_place(slot, kind, frame, false, __LINE__);
}

static DataFrame *ratio_frames(uint32_t slot, uint32_t kind, DataFrame *a, DataFrame *bf, bool with_scale,
                               unsigned long line)
{
    MPB_E10_Board *b = MPB_E10_get_board(slot);
    uint32_t j;
    if (!b)
        return nullptr;
    // Only counters in mode 3 have ratio frames; any other mode is a bad request.
    if (!a || !bf || !MPB_E10_counter_index(kind, &j) || b->modes[j] != 3) {
        raise(line, ERR_BadRequest);
        return nullptr;
    }
    // Capacity is a's count, or 1 when a is empty. Samples of a past the end of bf become NaN, and
    // the output keeps a's sequence.
    DataFrame *out = frame_new(a->count ? a->count : 1, 4, 0);
    if (!out)
        return nullptr;
    const auto *pa = static_cast<const uint32_t *>(a->samples);
    const auto *pb = static_cast<const uint32_t *>(bf->samples);
    auto *o = static_cast<float *>(out->samples);
    for (uint32_t i = 0; i < a->count; i++) {
        float r = i < bf->count ? ratio(pa[i], pb[i]) : kNaN;
        o[i] = with_scale ? b->offset[j] + b->slope[j] * r : r;
    }
    out->count = a->count;
    out->sequence = a->sequence;
    return out;
}

extern "C" DataFrame *MPB_E10_scale_ratio_frames(uint32_t slot, uint32_t kind, DataFrame *a, DataFrame *b)
{
    return ratio_frames(slot, kind, a, b, true, __LINE__);
}

extern "C" DataFrame *MPB_E10_convert_ratio_frames(uint32_t slot, uint32_t kind, DataFrame *a, DataFrame *b)
{
    return ratio_frames(slot, kind, a, b, false, __LINE__);
}

// ---- configuration ----

extern "C" void MPB_E10_configure_channels(uint32_t mask, uint32_t selector)
{
    const bool clock8192 = boards::clock_8192();
    // Checks the input rate and divisor, then each selected counter: mode 1 to 4, and mode 3 only
    // on an even index because it pairs j with j + 1. All selected counters must share one
    // divider, and the counter rate comes from the first one. Any failure reports and ends the
    // walk.
    each_selected(mask, selector, [&](uint32_t slot, MPB_E10_Board *b, const Settings &s, uint32_t m) {
        uint32_t input_div = 0, counter_div = 0;
        bool have_input = m & MPB_KIND_INPUT, have_counter = false;
        if (have_input) {
            b->input_rate = s.f32(MPB_SET_INPUT_RATE);
            input_div = boards::board_divider(s.u32(MPB_SET_INPUT_DIVISOR));
            if (input_div == 0 || !(b->input_rate > 0)) {
                sys_logf(1, "Mpb_e10: slot %u: input divisor %u or rate %g cannot be run", slot,
                         s.u32(MPB_SET_INPUT_DIVISOR), static_cast<double>(b->input_rate));
                raise(__LINE__, ERR_BadRequest);
                return false;
            }
        }
        uint16_t bits = 0;
        for (uint32_t j = 0; j < MPB_COUNTERS; j++) {
            if (!(m & (4u << j)))
                continue;
            uint32_t mode = s.u32(Settings::counter(j, MPB_SET_MODE));
            uint32_t d = boards::board_divider(s.u32(Settings::counter(j, MPB_SET_DIVISOR)));
            if (d == 0 || mode < 1 || mode > 4 || (mode == 3 && (j & 1))) {
                raise(__LINE__, ERR_BadRequest);
                return false;
            }
            if (!have_counter) {
                have_counter = true;
                counter_div = d;
                b->counter_rate = s.f32(Settings::counter(j, MPB_SET_RATE));
            } else if (d != counter_div) {
                sys_logf(1, "Mpb_e10: slot %u: counters need one divider (%u and %u)", slot, counter_div, d);
                raise(__LINE__, ERR_BadRequest);
                return false;
            }
            b->modes[j] = mode;
            // Each counter pair p = j / 2 owns three mode bits. Mode 3 sets all three: j = 2 gives
            // 7 << 3 = 0x38. Modes 1 and 2 set bit 0 of the group for an even j and bit 2 for an
            // odd j: j = 3 gives bit 5, 0x20. Mode 4 sets none.
            uint32_t p = j / 2;
            if (mode == 3)
                bits = static_cast<uint16_t>(bits | (7u << (3 * p)));
            else if (mode == 1 || mode == 2)
                bits = static_cast<uint16_t>(bits | (1u << (3 * p + ((j & 1) ? 2 : 0))));
        }
        b->counter_mode_bits = bits;
        if (have_input) {
            b->input_decimation = 0;
            // Above the cap (160 with the 8192 clock, else 100) the divider is clamped and
            // decimation made up for. Without the 8192 clock and at rate 10, decimation is
            // rint(100 / 10) - 1 = 9.
            const uint32_t cap = clock8192 ? 160 : 100;
            if (input_div > cap) {
                input_div = cap;
                double r = rint((clock8192 ? 51.2 : 100.0) / b->input_rate) - 1.0;
                b->input_decimation = r > 0 ? static_cast<uint32_t>(r) : 0;
            }
        }
        if (have_counter)
            b->counter_decimation = 0;
        // Without input the divider is 256 and without counters it is 0x10000, the largest value
        // each check below accepts.
        if (!have_input)
            input_div = 256;
        if (input_div > 256) {
            raise(__LINE__, ERR_BadRequest);
            return false;
        }
        b->input_divider = input_div;
        // Order of writes: the input divider register, then the counter mode reset sequence, then
        // the counter divider register.
        sys_write_hw_register(MPB_REG_INPUT_DIVIDER, static_cast<uint16_t>(input_div));
        write_counter_modes(bits);
        if (!have_counter)
            counter_div = 0x10000;
        if (counter_div > 0x10000) {
            raise(__LINE__, ERR_BadRequest);
            return false;
        }
        b->counter_divider = counter_div;
        sys_write_hw_register(MPB_REG_COUNTER_DIVIDER, static_cast<uint16_t>(counter_div));
        return true;
    });
}

extern "C" void MPB_E10_load_channel_scaling(uint32_t mask, uint32_t selector)
{
    // The mode sets unit_factor, and cal word 0 is the setup slope. slope = unit_factor *
    // setup_slope, so mode 1 with setup slope 10 gives 2, and cal word 1 is the offset. Unknown
    // modes get factor 0.
    each_selected(mask, selector, [](uint32_t, MPB_E10_Board *b, const Settings &s, uint32_t m) {
        for (uint32_t j = 0; j < MPB_COUNTERS; j++) {
            if (!(m & (4u << j)))
                continue;
            uint32_t mode = s.u32(Settings::counter(j, MPB_SET_MODE));
            b->modes[j] = mode;
            switch (mode) {
            case 1: b->unit_factor[j] = 0.2f; break;
            case 2: b->unit_factor[j] = 5000000.0f; break;
            case 3: b->unit_factor[j] = 1.0f; break;
            case 4: b->unit_factor[j] = s.f32(Settings::counter(j, MPB_SET_RATE)); break;
            default: b->unit_factor[j] = 0; break;
            }
            b->setup_slope[j] = s.f32(Settings::cal(j, 0));
            b->offset[j] = s.f32(Settings::cal(j, 1));
            b->slope[j] = b->unit_factor[j] * b->setup_slope[j];
        }
        return true;
    });
}

extern "C" void MPB_E10_enable_channels(uint32_t slot, uint32_t kinds)
{
    MPB_E10_Board *b = MPB_E10_get_board(slot);
    if (!b)
        return;
    if (kinds & MPB_KIND_INPUT) {
        b->input_enabled = 1;
        b->input_sequence = 0;
    }
    for (uint32_t j = 0; j < MPB_COUNTERS; j++) {
        if (!(kinds & (4u << j)))
            continue;
        b->counters_enabled = 1;
        b->counter_enabled[j] = 1;
        b->counter_sequence[j] = 0;
        // Mode 4 counts start from 0, while other modes start missing and discard their first
        // fresh reading. A mode 3 counter also enables its partner j + 1 with a missing previous
        // value, but without setting the partner's discard flag.
        b->previous[j] = b->modes[j] == 4 ? 0 : MPB_MISSING;
        b->discard[j] = 1;
        if (b->modes[j] == 3 && j + 1 < MPB_COUNTERS) {
            b->counter_enabled[j + 1] = 1;
            b->counter_sequence[j + 1] = 0;
            b->previous[j + 1] = MPB_MISSING;
        }
    }
}

extern "C" void MPB_E10_start_channels(uint32_t mask, uint32_t mode, uint32_t synchronous)
{
    // Each slot's device is stopped before its countdowns change and is restarted only if every
    // check passes. A failed check returns with that slot's device still stopped.
    const uint32_t c = sys_clocks_before_zero();
    each_slot(mask, [&](uint32_t slot) {
        MPB_E10_Board *b = MPB_E10_get_board(slot);
        if (!b)
            return;
        sys_slot_device_stop(static_cast<int>(slot));
        b->run_mode = mode;
        if (synchronous) {
            if (b->counters_enabled) {
                if (b->counter_divider == 0 || c % b->counter_divider) {
                    raise(__LINE__, ERR_BadRequest);
                    return;
                }
                // The count before zero must be a whole number of divider periods: c = 1024 with
                // divider 256 gives countdown 3. That must be at least 2 * (counter_decimation +
                // 1).
                b->counter_countdown = c / b->counter_divider - 1;
                if (b->counter_countdown < 2 * (b->counter_decimation + 1)) {
                    raise(__LINE__, ERR_BadRequest);
                    return;
                }
            }
            if (b->input_enabled) {
                if (b->input_divider == 0 || c % b->input_divider) {
                    raise(__LINE__, ERR_BadRequest);
                    return;
                }
                b->input_countdown = b->input_dec_countdown = c / b->input_divider - 1;
            }
        } else {
            // Without sync the counters skip 2 * decimation + 2 records and the input skips
            // nothing.
            b->counter_countdown = 2 * b->counter_decimation + 2;
            b->input_countdown = b->input_dec_countdown = 0;
        }
        sys_slot_device_start(static_cast<int>(slot));
    });
}

extern "C" void MPB_E10_stop_channels(uint32_t mask)
{
    each_slot(mask, [&](uint32_t slot) {
        MPB_E10_Board *b = MPB_E10_get_board(slot);
        if (!b)
            return;
        sys_slot_device_stop(static_cast<int>(slot));
        // Stopping clears run mode, every enable flag and the prepared outputs flag. Queues and
        // fill frames are kept.
        b->run_mode = 0;
        b->input_enabled = b->counters_enabled = 0;
        for (auto &e : b->counter_enabled)
            e = 0;
        b->outputs_prepared = 0;
    });
}

// ---- data ----

extern "C" void MPB_E10_handle_input_data(uint32_t slot, const void *data, int bytes)
{
    MPB_E10_Board *b = MPB_E10_get_board(slot);
    if (!b || bytes < 0)
        return;
    // An odd byte count is reported, yet every whole word is still handled and the last byte is
    // ignored.
    if (bytes & 1) {
        sys_logf(1, "Incomplete e10 MPB Digital Input scan, size = %d", bytes);
        raise(__LINE__, ERR_Internal);
    }
    const auto *p = static_cast<const uint8_t *>(data);
    for (int i = 0; i < bytes / 2 && b->input_enabled; i++) {
        uint16_t word = static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
        bool before_zero = false;
        // Words before zero still run the decimation counter, so kept words stay aligned. With
        // decimation 2, each kept word is followed by two skipped words.
        if (b->input_countdown > 0) {
            b->input_countdown--;
            before_zero = true;
        }
        if (b->input_dec_countdown != 0) {
            b->input_dec_countdown--;
            continue;
        }
        b->input_dec_countdown = b->input_decimation;
        if (before_zero)
            continue;
        // Run mode 1 streams into frames. Any other mode latches only the first kept word after
        // MPB_E10_sample_channels clears input_captured.
        if (b->run_mode == 1) {
            append_sample(b, &b->input_fill, b->input_queue, b->input_frame_size, &word, 2);
        } else if (!b->input_captured) {
            b->last_input = word;
            b->input_captured = 1;
        }
    }
}

extern "C" void MPB_E10_handle_counter_data(uint32_t slot, const void *data, int bytes)
{
    MPB_E10_Board *b = MPB_E10_get_board(slot);
    if (!b || bytes < 0)
        return;
    // Each record holds a 2-byte mask of fresh counters, then 4 bytes per counter at offset 2 + 4
    // * j. A trailing partial record is reported and ignored.
    if (bytes % MPB_SCAN_SIZE) {
        sys_logf(1, "Incomplete e10 MPB Pulse Counter scan, size = %d", bytes);
        raise(__LINE__, ERR_Internal);
    }
    const auto *p = static_cast<const uint8_t *>(data);
    for (int r = 0; r < bytes / MPB_SCAN_SIZE && b->counters_enabled; r++) {
        const uint8_t *rec = p + r * MPB_SCAN_SIZE;
        uint16_t fresh = static_cast<uint16_t>(rec[0] | (rec[1] << 8));
        bool before_zero = false;
        uint32_t vals[MPB_COUNTERS] = {};
        if (b->counter_countdown > 0) {
            b->counter_countdown--;
            before_zero = true;
        }
        for (uint32_t j = 0; j < MPB_COUNTERS; j++) {
            if (!b->counter_enabled[j])
                continue;
            // A counter without fresh data repeats its previous value.
            if (!(fresh & (1u << j))) {
                vals[j] = b->previous[j];
                continue;
            }
            uint32_t v;
            memcpy(&v, rec + 2 + 4 * j, 4);
            // Except in mode 4, readings are missing until the first value in 1 to MPB_MISSING -
            // 1. After that, zero is treated as missing, and an overflowing value is missing and
            // restarts the discard.
            if (b->modes[j] != 4) {
                if (b->discard[j]) {
                    if (v >= 1 && v < MPB_MISSING)
                        b->discard[j] = 0;
                    v = MPB_MISSING;
                } else if (v == 0) {
                    v = MPB_MISSING;
                } else if (v >= MPB_MISSING) {
                    v = MPB_MISSING;
                    b->discard[j] = 1;
                }
            }
            // previous is updated even before zero, so the first kept record already holds the
            // latest readings.
            b->previous[j] = v;
            vals[j] = v;
        }
        if (before_zero)
            continue;
        if (b->run_mode == 1) {
            for (uint32_t j = 0; j < MPB_COUNTERS; j++) {
                if (!b->counter_enabled[j])
                    continue;
                // A failed append ends this record's appends, so higher counters miss this sample.
                if (!append_sample(b, &b->counter_fill[j], b->counter_queue[j], b->counter_frame_size[j], &vals[j], 4))
                    break;
            }
        } else if (!b->counters_captured) {
            memcpy(b->counter_values, vals, sizeof vals);
            b->counters_captured = 1;
        }
    }
}

// ---- single values ----

extern "C" int MPB_E10_sample_channels(uint32_t slot, uint32_t kinds, void *out)
{
    MPB_E10_Board *b = MPB_E10_get_board(slot);
    if (!b)
        return 0;
    // Kinds not asked for count as already captured, so the wait covers only the requested ones.
    // The wait uses the lowest requested rate, with the input rate capped at 1000000.
    b->input_captured = b->counters_captured = 1;
    float d = 1e30f;
    if (kinds & MPB_KIND_INPUT) {
        b->input_captured = 0;
        d = b->input_rate >= 1000000.0f ? 1000000.0f : b->input_rate;
    }
    // Mask 0x3FC covers kinds with bits 2 through 9 set.
    if (kinds & 0x3FCu) {
        b->counters_captured = 0;
        if (b->counter_rate < d)
            d = b->counter_rate;
    }
    if (!boards::await_samples(kSource, 1u << slot, d, kWaitMs,
                               [b](uint32_t) { return b->input_captured && b->counters_captured; }))
        return 0;
    // The output holds the input word (low 10 bits) first, when requested, then one float per
    // requested counter in index order.
    auto *o = static_cast<uint8_t *>(out);
    if (kinds & MPB_KIND_INPUT) {
        uint16_t w = static_cast<uint16_t>(b->last_input & 0x3FF);
        memcpy(o, &w, 2);
        o += 2;
    }
    for (uint32_t j = 0; j < MPB_COUNTERS; j++) {
        if (!(kinds & (4u << j)))
            continue;
        float v;
        switch (b->modes[j]) {
        case 1:
        case 4: v = b->counter_values[j] >= MPB_MISSING ? kNaN : static_cast<float>(b->counter_values[j]); break;
        case 2:
            v = b->counter_values[j] >= MPB_MISSING || b->counter_values[j] == 0
                    ? kNaN
                    : 1.0f / static_cast<float>(b->counter_values[j]);
            break;
        // Mode 3 gives counter j + 1 over counter j. Mode 2 gives 1 / count. Every mode then
        // applies slope and offset.
        case 3: v = j + 1 < MPB_COUNTERS ? ratio(b->counter_values[j], b->counter_values[j + 1]) : kNaN; break;
        default: raise(__LINE__, ERR_BadRequest); return 0;
        }
        v = v * b->slope[j] + b->offset[j];
        memcpy(o, &v, 4);
        o += 4;
    }
    // Returns 1 when values were written, and 0 when the board is missing, the wait fails or a
    // mode is unknown.
    return 1;
}

extern "C" void MPB_E10_unscale_values(uint32_t slot, uint32_t kind, uint32_t count, float *values)
{
    MPB_E10_Board *b = MPB_E10_get_board(slot);
    uint32_t j;
    if (!b)
        return;
    if (!MPB_E10_counter_index(kind, &j)) {
        raise(__LINE__, ERR_BadRequest);
        return;
    }
    // Undoes only the setup slope and offset, giving (v - offset) / setup_slope. With a zero setup
    // slope the result is 0.
    for (uint32_t i = 0; i < count; i++)
        values[i] = b->setup_slope[j] == 0 ? 0 : (values[i] - b->offset[j]) / b->setup_slope[j];
}

extern "C" void MPB_E10_zero_channels(uint32_t mask)
{
    // Scaling loads with selector 2, and the record's mask at byte 4 is the same mask selector 2
    // reads.
    MPB_E10_load_channel_scaling(mask, 2);
    const auto need = [](uint32_t slot, MPB_E10_Board *) { return settings_of(slot, __LINE__); };
    boards::each_recorded(mask, MPB_E10_get_board, need, [&](uint32_t slot, MPB_E10_Board *b, Settings &s) {
        uint32_t m = s.u32(4);
        MPB_E10_stop_channels(1u << slot);
        MPB_E10_enable_channels(slot, m);
        // Runs one unsynchronised capture in run mode 2, then stops the slot again whatever the
        // result.
        MPB_E10_start_channels(1u << slot, 2, 0);
        uint8_t values[2 + 4 * MPB_COUNTERS];
        int ok = MPB_E10_sample_channels(slot, m, values);
        MPB_E10_stop_channels(1u << slot);
        if (!ok)
            return;
        uint32_t at = (m & MPB_KIND_INPUT) ? 2 : 0;
        for (uint32_t j = 0; j < MPB_COUNTERS; j++) {
            if (!(m & (4u << j)))
                continue;
            float v;
            memcpy(&v, values + at, 4);
            at += 4;
            MPB_E10_unscale_values(slot, 4u << j, 1, &v);
            // The new offset makes the current reading equal the zero setting. A reading of 5 with
            // offset 1 and setup slope 2 unscales to 2, so zero setting 0 gives offset 0 - 2 * 2 =
            // -4.
            s.put_f32(Settings::cal(j, 1), s.f32(Settings::counter(j, MPB_SET_ZERO)) - v * b->setup_slope[j]);
        }
    });
}

// ---- outputs and reset ----

extern "C" void MPB_E10_init_outputs(uint32_t slot, uint32_t kind, uint16_t output_mask)
{
    MPB_E10_Board *b = MPB_E10_get_board(slot);
    if (!b)
        return;
    if (kind != MPB_KIND_OUTPUTS) {
        raise(__LINE__, ERR_BadRequest);
        return;
    }
    // Bits set in output_mask are cleared from the saved outputs. Here the image is only prepared,
    // with no register write.
    b->output_image = static_cast<uint16_t>(b->saved_outputs & ~output_mask);
    b->outputs_prepared = 1;
}

extern "C" void MPB_E10_set_outputs(uint32_t slot, uint16_t output_mask)
{
    MPB_E10_Board *b = MPB_E10_get_board(slot);
    if (!b)
        return;
    b->output_image = static_cast<uint16_t>(b->saved_outputs & ~output_mask);
    e_reg_write16(MPB_REG_OUTPUTS, b->output_image);
}

extern "C" void MPB_E10_set_outputs_cmd(uint32_t slot, uint32_t, uint16_t output_mask)
{
    // The middle argument is ignored.
    MPB_E10_set_outputs(slot, output_mask);
}

extern "C" void MPB_E10_restore_outputs(uint32_t slot)
{
    MPB_E10_Board *b = MPB_E10_get_board(slot);
    if (!b)
        return;
    // The saved outputs are reloaded from NVRAM and written straight to the register.
    b->saved_outputs = nv_outputs();
    b->output_image = b->saved_outputs;
    e_reg_write16(MPB_REG_OUTPUTS, b->saved_outputs);
}

// The slot is ignored, and the reset register gets 1.
extern "C" void MPB_E10_prepare_reset(uint32_t) { e_reg_write16(MPB_REG_RESET, 1); }

extern "C" void MPB_E10_end_reset(uint32_t mask)
{
    each_slot(mask, [&](uint32_t slot) {
        MPB_E10_Board *b = MPB_E10_get_board(slot);
        if (!b)
            return;
        // After a reset the dividers and mode bits are rewritten from the board fields. The
        // outputs come from NVRAM, not from output_image, and saved_outputs is left as it was.
        sys_write_hw_register(MPB_REG_INPUT_DIVIDER, static_cast<uint16_t>(b->input_divider));
        sys_write_hw_register(MPB_REG_COUNTER_DIVIDER, static_cast<uint16_t>(b->counter_divider));
        write_counter_modes(b->counter_mode_bits);
        e_reg_write16(MPB_REG_OUTPUTS, nv_outputs());
    });
}
