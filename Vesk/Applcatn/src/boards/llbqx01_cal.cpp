// The low-level board's scaling and calibration: the conversions between DAC codes and
// volts from the board's characterization, the volt and engineering scales, and the
// configure, filter, centre, locate, zero and shunt operations.
#include "applcatn/llbqx01.h"
#include "llbqx01_internal.h"

#include "applcatn/sysflags.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

using namespace llb;

namespace {

// Magnitude in counts past which a reading is reported as out of range by locate and by quick
// zeroing. Divided by characterization constant 6, it gives the window limit in volts that
// choose_range works against.
constexpr float kLimitCounts = 31128.65f;
// Volts per fine DAC code. Code 4095 gives -0.178, so raising the fine code always moves the
// offset down.
constexpr float kFineVolt = -0.178f / 4095.0f;

// Casts without checking. Every caller passes a slot that already passed LLBQX01_get_board, either
// through boards_of or through the item checks in the shunt routine.
LLBQX01_Board *object_of(uint32_t slot) { return static_cast<LLBQX01_Board *>(Sys_SlotArray[slot].object); }

// Used only in log messages. Channels 0-3 map to 5-8 and channels from 4 up map to ch - 3; for
// example channel 2 gives 7 and channel 6 gives 3.
uint32_t connector_of(uint32_t ch) { return ch < 4 ? ch + 5 : ch - 3; }

// Returns a reference into the board image so that callers can assign a channel's byte field in
// place.
uint8_t &reg8(LLBQX01_Board *b, uint32_t ch, uint32_t field) { return b->image[ch_at(ch, field)]; }
uint32_t range_of(const LLBQX01_Board *b, uint32_t ch) { return b->image[ch_at(ch, LLB_IMG_RANGE)]; }

// Only the board image changes here. Nothing reaches the hardware until program() pushes the
// image.
void set_channel(LLBQX01_Board *b, uint32_t ch, uint32_t mode, uint32_t range, uint32_t gain_dac, uint32_t offset,
                 uint32_t fine)
{
    reg8(b, ch, LLB_IMG_MODE) = static_cast<uint8_t>(mode);
    reg8(b, ch, LLB_IMG_RANGE) = static_cast<uint8_t>(range);
    // The low six bits are cleared because LLBQX01_gain_of_code rejects any bit outside 0xFC0. For
    // example, 4032 (0xFC0) passes unchanged and 4095 becomes 4032.
    put_img16(b, ch_at(ch, LLB_IMG_GAIN_DAC), gain_dac & ~63u);
    put_img16(b, ch_at(ch, LLB_IMG_OFFSET_DAC), offset);
    put_img16(b, ch_at(ch, LLB_IMG_FINE_DAC), fine);
}

// The boards of the mask that have a good object.
uint32_t boards_of(uint32_t mask)
{
    uint32_t boards = 0;
    each_slot(mask, [&](uint32_t slot) {
        // Slots where LLBQX01_get_board returns null are dropped, so later object_of() calls on
        // the result always find a board.
        if (LLBQX01_get_board(slot))
            boards |= 1u << slot;
    });
    return boards;
}

// Returns true when the image reached the boards. On failure it records the line against this
// source, logs each slot in the set and raises ERR_TimeOut in the error flags.
bool program(uint32_t boards, unsigned long line)
{
    if (LLBQX01_program_registers(boards))
        return true;
    sys_error_at(line, kSource);
    sys_log_bad_slots(boards);
    sys_set_flags(SYS_ERROR_FLAGS, ERR_TimeOut);
    return false;
}

// After this pass b->last holds a fresh reading for every channel of these boards. Every
// measurement below reads that field.
void sample_pass(uint32_t boards)
{
    LLBQX01_start_channels(boards, 2, 0);
    LLBQX01_sample_channels(boards);
    LLBQX01_stop_channels(boards);
}

// Program comes first so that the sample reflects the settings just written to the image.
void measure(uint32_t boards, unsigned long line)
{
    program(boards, line);
    sample_pass(boards);
}

// The channels of a selector (3: the board's shunt mask); false after a bad request.
bool selected(LLBQX01_Board *b, uint32_t slot, uint32_t selector, uint32_t *mask, unsigned long line, bool allow3)
{
    // Selector 3, which only locate allows, takes the channels from the board's shunt mask. Its
    // low 8 bits form the channel mask.
    if (selector == 3 && allow3) {
        *mask = b->shunt_mask & 0xFFu;
        return true;
    }
    if (selector != 1 && selector != 2) {
        raise(line, ERR_BadRequest);
        return false;
    }
    // Selector 1 reads the mask word at offset 0 of the slot's settings and selector 2 the word at
    // offset 4. An invalid settings object returns false without writing *mask.
    Settings s = settings_of(slot, line);
    if (!s)
        return false;
    *mask = s.u32(selector == 1 ? 0 : 4) & 0xFFu;
    return true;
}

// Visits the set bits in ascending channel order.
template <typename F> void each_channel(uint32_t mask, F f)
{
    for (uint32_t ch = 0; ch < LLB_CHANNELS; ch++)
        if (mask & (1u << ch))
            f(ch);
}

// Each channel of chans[slot] of each board of the mask, with its slot and board.
template <typename F> void each_board_channel(uint32_t boards, const uint32_t *chans, F f)
{
    // chans is indexed by slot, so callers pass an array of SYS_SLOT_COUNT masks.
    each_slot(boards, [&](uint32_t slot) {
        LLBQX01_Board *b = object_of(slot);
        each_channel(chans[slot], [&](uint32_t ch) { f(slot, b, ch); });
    });
}

// Composes the volt scale with the calibration: eng = cal_slope * (counts * volt_slope +
// volt_offset) + cal_offset. It must run again after any change to the volt scale or to cal_slope
// or cal_offset.
void update_eng(LLBQX01_Board *b, uint32_t ch)
{
    b->eng_slope[ch] = b->volt_slope[ch] * b->cal_slope[ch];
    b->eng_offset[ch] = b->cal_slope[ch] * b->volt_offset[ch] + b->cal_offset[ch];
}

// The channels measure their zero (set up in mode 3 at the zero offset code); that reading
// becomes their zero, they return to their located offset with their scales updated, and
// they are measured again.
void measure_zero(uint32_t boards, const uint32_t *chans, unsigned long line = __builtin_LINE())
{
    measure(boards, line);
    each_board_channel(boards, chans, [](uint32_t, LLBQX01_Board *b, uint32_t ch) {
        // The reading taken in mode 3 becomes zero_counts, which LLBQX01_update_volt_scale
        // subtracts. It must be stored before the scale update below.
        b->zero_counts[ch] = b->last[ch];
        reg8(b, ch, LLB_IMG_MODE) = 0;
        // Mode and offset are restored before the update, because LLBQX01_update_volt_scale reads
        // the offset DAC from the image.
        put_img16(b, ch_at(ch, LLB_IMG_OFFSET_DAC), b->located[ch]);
        LLBQX01_update_volt_scale(b, ch);
        update_eng(b, ch);
    });
    measure(boards, line);
}

// Returns the last reading in input volts.
float input_volts(LLBQX01_Board *b, uint32_t ch)
{
    // For a ratiometric channel the volt scale was divided by the excitation, so multiplying here
    // restores absolute volts.
    float v = static_cast<float>(b->last[ch]) * b->volt_slope[ch] + b->volt_offset[ch];
    if (b->ratiometric[ch])
        v *= LLBQX01_excitation(b, ch);
    return v;
}

// Returns 0 when constant 6 is zero instead of dividing by it.
float limit_volts(const LLBQX01_Board *b, uint32_t ch)
{
    const float w6 = LLBQX01_constant(b, ch, 6);
    return w6 != 0 ? kLimitCounts / w6 : 0.0f;
}

// Centring steps 3 and 4 on a window: the range code and the gain DAC.
void choose_range(LLBQX01_Board *b, uint32_t slot, uint32_t ch, float low, float high, float c, const char *message,
                  uint32_t *range, uint32_t *gain_dac)
{
    // Checks ranges 0, 1 and 2 in that order and stops at the first whose gain G would push the
    // window past ±F, or push its centre past 99% of the offset DAC's span at codes 0 and 4095.
    const float F = limit_volts(b, ch);
    const float top = 0.99f * LLBQX01_offset_volts(b, ch, 4095), bottom = 0.99f * LLBQX01_offset_volts(b, ch, 0);
    int reached = -1;
    for (uint32_t k = 0; k < 3 && reached < 0; k++) {
        const float G = LLBQX01_range_gain(b, ch, k);
        if (G * low < -F || G * high > F || G * c > top || G * c < bottom)
            reached = static_cast<int>(k);
    }
    // The code chosen is the range just before the first failing one. For example, reached 2 gives
    // range 1, and no failure gives range 2. If range 0 already fails, range 0 is kept and a
    // calibration error is logged.
    uint32_t code = reached < 0 ? 2 : static_cast<uint32_t>(reached > 0 ? reached - 1 : 0);
    if (reached == 0) {
        sys_logf(1, "%s [%.*s.c%02ld]", message, SYS_SLOT_NAME_LEN - 1, Sys_SlotArray[slot].name,
                 static_cast<long>(connector_of(ch)));
        sys_set_flags(SYS_ERROR_FLAGS, ERR_Calibration);
    }
    const float G = LLBQX01_range_gain(b, ch, code);
    // The window width is widened by four fine-DAC steps referred to the input (4 * 0.178 / 4095 /
    // G). The gain target 2F / denom then maps the widened window onto the full ±F span.
    const float denom = G * (4.0f * 0.178f / (G * 4095.0f) + (high - low));
    *range = code;
    *gain_dac = LLBQX01_gain_code(b, ch, denom != 0 ? 2.0f * F / denom : 0.0f);
}

// Centring step 7: the offset that brings the window's centre to mid-scale.
void center_offset(LLBQX01_Board *b, uint32_t ch)
{
    // The caller has just measured this channel in mode 3 at the zero offset code, so that reading
    // becomes the channel's zero.
    b->zero_counts[ch] = b->last[ch];
    const float G = LLBQX01_range_gain(b, ch, range_of(b, ch));
    const float gdg = LLBQX01_gain_of_code(b, ch, img16(b, ch_at(ch, LLB_IMG_GAIN_DAC)));
    const float den = gdg * b->filter_gain[ch] * LLBQX01_constant(b, ch, 6);
    // The target offset in volts is the zero reading referred back through the DAC gain, filter
    // gain and constant 6, plus G times the window centre, plus the offset voltage at the code
    // nearest 0 V.
    const float x = (den != 0 ? static_cast<float>(b->zero_counts[ch]) / den : 0.0f) +
                    G * (b->in_low[ch] + b->in_high[ch]) / 2.0f +
                    LLBQX01_offset_volts(b, ch, LLBQX01_offset_code(b, ch, 0.0f));
    uint32_t coarse = 0, fine = 0;
    // The target is split into a coarse code and a fine code. The channel then returns to mode 0
    // and both scales are rebuilt from the new image.
    LLBQX01_offset_codes_fine(b, ch, x, &coarse, &fine);
    reg8(b, ch, LLB_IMG_MODE) = 0;
    put_img16(b, ch_at(ch, LLB_IMG_OFFSET_DAC), coarse);
    put_img16(b, ch_at(ch, LLB_IMG_FINE_DAC), fine);
    LLBQX01_update_volt_scale(b, ch);
    update_eng(b, ch);
}

// Returns false for an empty name or for any name containing a slash or backslash. This keeps the
// name to a single entry inside the filter directory.
bool has_name_char(const char *name)
{
    for (const char *p = name; *p; p++)
        if (*p == '\\' || *p == '/')
            return false;
    return *name != 0;
}

} // namespace

// ---- conversions ----

extern "C" float LLBQX01_constant(const LLBQX01_Board *b, uint32_t channel, uint32_t index)
{
    // Returns 0 for a null board or an out-of-range channel or index. Otherwise it reads a 4-byte
    // float from the channel's block of the characterization data; index 6, for example, sits 24
    // bytes into that block. memcpy avoids any alignment requirement.
    if (!b || channel >= LLB_CHANNELS || index >= LLB_CONSTANTS)
        return 0.0f;
    float v;
    memcpy(&v, b->chr + LLB_CHR_CONSTANTS + LLB_CHR_STRIDE * channel + 4 * index, 4);
    return v;
}

extern "C" float LLBQX01_excitation(const LLBQX01_Board *b, uint32_t channel)
{
    // The board-wide byte BREG3, set by LLBQX01_configure_channels to 0-4, selects the source.
    // Codes 1-3 pick constants 4, 2 and 0, code 4 returns a fixed 22.0, and anything else returns
    // 0.
    switch (b->image[LLB_IMG_BREG3]) {
    case 1: return LLBQX01_constant(b, channel, 4);
    case 2: return LLBQX01_constant(b, channel, 2);
    case 3: return LLBQX01_constant(b, channel, 0);
    case 4: return 22.0f;
    default: return 0.0f;
    }
}

extern "C" float LLBQX01_range_gain(const LLBQX01_Board *b, uint32_t channel, uint32_t code)
{
    // Only codes 0-2 are valid and they map to constants 7-9. Any other code raises ERR_BadRequest
    // and yields gain 0.
    if (code > 2) {
        raise(__LINE__, ERR_BadRequest);
        return 0.0f;
    }
    return LLBQX01_constant(b, channel, 7 + code);
}

// Models the 12-bit offset DAC as the sum of per-bit weights (constants 23-34) minus 5. Code 0
// gives -5, and bits above 11 are ignored.
extern "C" float LLBQX01_offset_volts(const LLBQX01_Board *b, uint32_t channel, uint32_t code)
{
    float sum = 0;
    for (uint32_t bit = 0; bit < 12; bit++)
        if (code & (1u << bit))
            sum += LLBQX01_constant(b, channel, 23 + bit);
    return sum - 5.0f;
}

extern "C" float LLBQX01_gain_of_code(const LLBQX01_Board *b, uint32_t channel, uint32_t code)
{
    // Only bits 6-11 may be set. Their weights are constants 17-22, and the gain is the reciprocal
    // of their sum. For example, code 128 (bit 7 alone) gives 1 / constant 18, and a code with
    // none of these bits gives INFINITY.
    if (code & ~0xFC0u) {
        raise(__LINE__, ERR_BadRequest);
        return 0.0f;
    }
    float sum = 0;
    for (uint32_t bit = 6; bit < 12; bit++)
        if (code & (1u << bit))
            sum += LLBQX01_constant(b, channel, 11 + bit);
    return sum != 0 ? 1.0f / sum : INFINITY;
}

extern "C" float LLBQX01_fine_volts(uint32_t code) { return static_cast<float>(code) * kFineVolt; }

// Performs a successive approximation from bit 11 down. A trial bit is kept while the total stays
// below x, and the smallest trial code that reached or passed x is remembered.
extern "C" uint32_t LLBQX01_offset_code(const LLBQX01_Board *b, uint32_t channel, float x)
{
    uint32_t code = 0, above = 0;
    bool have_above = false;
    for (int bit = 11; bit >= 0; bit--) {
        const uint32_t c = code | (1u << bit);
        const float v = LLBQX01_offset_volts(b, channel, c);
        if (v < x) {
            code = c;
        } else if (!have_above || c < above) {
            above = c;
            have_above = true;
        }
    }
    // Every trial stayed below x, so the accumulated code is the closest that can be reached from
    // below.
    if (!have_above)
        return code;
    // The result is whichever candidate lies nearer x, with a tie going to the smaller code. For x
    // below -5, code 0 is compared with the smallest trial code.
    const float below_d = x - LLBQX01_offset_volts(b, channel, code);
    const float above_d = LLBQX01_offset_volts(b, channel, above) - x;
    if (above_d < below_d)
        return above;
    if (below_d < above_d)
        return code;
    return code < above ? code : above;
}

extern "C" void LLBQX01_offset_codes_fine(const LLBQX01_Board *b, uint32_t channel, float x, uint32_t *coarse,
                                          uint32_t *fine)
{
    // Each trial bit is kept while its voltage stays at or under x plus 0.0029296875, so the
    // coarse code may overshoot x by up to that amount.
    uint32_t code = 0;
    for (int bit = 11; bit >= 0; bit--) {
        const uint32_t c = code | (1u << bit);
        if (LLBQX01_offset_volts(b, channel, c) <= x + 0.0029296875f)
            code = c;
    }
    // The fine DAC lowers the output, so any overshoot is converted to fine codes. 23005.6 is 4095
    // / 0.178, the inverse of |kFineVolt|. For example, an overshoot of 0.001 gives 23.0 + 0.5,
    // which truncates to 23. A coarse value below x gives a negative result, which is clamped to
    // 0.
    const double f = static_cast<double>(x - LLBQX01_offset_volts(b, channel, code)) * -23005.61797752809 + 0.5;
    long v = f > 4095.0 ? 4095 : f < 0.0 ? 0 : static_cast<long>(f);
    *coarse = code;
    *fine = static_cast<uint32_t>(v);
}

extern "C" uint32_t LLBQX01_gain_code(const LLBQX01_Board *b, uint32_t channel, float target)
{
    // Starts with all six gain bits set, which gives the lowest gain because gain is 1 / sum. Bits
    // are cleared from 11 down, and a clear is kept only while the resulting gain stays below
    // target.
    uint32_t code = 4032;
    for (int bit = 11; bit >= 6; bit--) {
        const uint32_t c = code & ~(1u << bit);
        if (LLBQX01_gain_of_code(b, channel, c) < target)
            code = c;
    }
    // Clearing every bit gives INFINITY, which is never below target, so 0 cannot be returned by
    // the loop. Codes 64 and 0 are raised to the floor of 128.
    return code < 128 ? 128 : code;
}

extern "C" void LLBQX01_update_volt_scale(LLBQX01_Board *b, uint32_t ch)
{
    const float gdg = LLBQX01_gain_of_code(b, ch, img16(b, ch_at(ch, LLB_IMG_GAIN_DAC)));
    const float G = LLBQX01_range_gain(b, ch, range_of(b, ch));
    // Volts per count is 1 / (DAC gain * range gain * constant 6 * filter gain). The slope becomes
    // 0 when this product is zero or not finite, for example for a gain code with no bits set.
    const float den = gdg * G * LLBQX01_constant(b, ch, 6) * b->filter_gain[ch];
    const float slope = den != 0 && isfinite(den) ? 1.0f / den : 0.0f;
    const float ov = LLBQX01_offset_volts(b, ch, img16(b, ch_at(ch, LLB_IMG_OFFSET_DAC)));
    const float fv = LLBQX01_fine_volts(img16(b, ch_at(ch, LLB_IMG_FINE_DAC)));
    const float ov0 = LLBQX01_offset_volts(b, ch, LLBQX01_offset_code(b, ch, 0.0f));
    // The offset is the DAC offset plus fine volts, measured from the offset at the code nearest 0
    // V and referred to the input through G. Subtracting zero_counts * slope makes the stored zero
    // reading map exactly to that offset.
    float offset = (G != 0 ? (ov + fv - ov0) / G : 0.0f) - static_cast<float>(b->zero_counts[ch]) * slope;
    float s = slope;
    // Ratiometric channels are scaled per volt of excitation. A zero excitation leaves the scale
    // undivided.
    if (b->ratiometric[ch]) {
        const float e = LLBQX01_excitation(b, ch);
        if (e != 0) {
            s /= e;
            offset /= e;
        }
    }
    b->volt_slope[ch] = s;
    b->volt_offset[ch] = offset;
}

// ---- filter files ----

extern "C" int LLBQX01_parse_filter(const uint8_t *data, size_t size, LLBQX01_Stage *stage, LLBQX01_Filter *filter)
{
    // File layout: taps as a 16-bit little-endian value at 0, the delay at 2, the gain as a float
    // at 4, then taps signed 16-bit little-endian coefficients from byte 8 on. For example, 5 taps
    // need at least 18 bytes.
    if (!data || size < 8) {
        raise(__LINE__, ERR_BadRequest);
        return 0;
    }
    const uint32_t taps = static_cast<uint32_t>(data[0] | (data[1] << 8));
    const uint32_t delay = static_cast<uint32_t>(data[2] | (data[3] << 8));
    // The taps must be in the file, and the delay inside the taps (the lag is unsigned).
    if (taps < 1 || taps > LLB_TAPS_MAX || delay >= taps || size < 8 + 2 * static_cast<size_t>(taps)) {
        raise(__LINE__, ERR_BadRequest);
        return 0;
    }
    float gain;
    memcpy(&gain, data + 4, 4);
    stage->taps = taps;
    // For example, taps 5 with delay 1 gives lag 3.
    stage->lag = taps - delay - 1;
    stage->gain = gain;
    // Clearing the whole filter leaves every coefficient past taps at zero.
    memset(filter, 0, sizeof *filter);
    filter->taps = static_cast<uint16_t>(taps);
    for (uint32_t i = 0; i < taps; i++)
        filter->coef[i] = static_cast<int16_t>(data[8 + 2 * i] | (data[9 + 2 * i] << 8));
    return 1;
}

extern "C" int LLBQX01_read_filter(const char *name, LLBQX01_Stage *stage, LLBQX01_Filter *filter)
{
    // Builds "\sfilter\<name>" in the RAM-disk namespace. The name must also be shorter than
    // LLB_FILTER_NAME.
    char file[64];
    if (!name || !has_name_char(name) || strlen(name) >= LLB_FILTER_NAME) {
        raise(__LINE__, ERR_BadRequest);
        return 0;
    }
    snprintf(file, sizeof file, "\\sfilter\\%s", name);
    RdskFileEntry *e = rdsk_find_file(file, RDSK_QUIET, nullptr);
    // A missing file is logged with its full path and then raises ERR_BadRequest.
    if (!e) {
        sys_logf(1, "Llbqx01: filter file %s missing", file);
        raise(__LINE__, ERR_BadRequest);
        return 0;
    }
    return LLBQX01_parse_filter(rdsk_file_data(e), rdsk_file_size(e, RDSK_QUIET, nullptr), stage, filter);
}

// ---- setup operations ----

extern "C" void LLBQX01_configure_channels(uint32_t mask, uint32_t selector)
{
    // BREG3 is one byte per board, so all selected channels on a board must share one excitation
    // setting. A mismatch or a value above 4 raises ERR_BadRequest, skips every later board and
    // suppresses program().
    const uint32_t boards = boards_of(mask);
    bool ok = true;
    each_slot(boards, [&](uint32_t slot) {
        if (!ok)
            return;
        LLBQX01_Board *b = object_of(slot);
        uint32_t chans;
        if (!selected(b, slot, selector, &chans, __LINE__, false)) {
            ok = false;
            return;
        }
        Settings s = settings_of(slot, __LINE__);
        bool have = false;
        // This value is only used after the first selected channel has been seen; a board with no
        // selected channels returns before it is applied.
        uint32_t excitation = 0;
        each_channel(chans, [&](uint32_t ch) {
            const uint32_t e = s.u32(Settings::rec(ch, LLB_REC_EXCITATION));
            if (!have) {
                have = true;
                excitation = e;
            } else if (e != excitation) {
                ok = false;
            }
        });
        if (!ok || excitation > 4) {
            ok = false;
            raise(__LINE__, ERR_BadRequest);
            return;
        }
        if (!have)
            return;
        b->image[LLB_IMG_BREG3] = static_cast<uint8_t>(excitation);
        each_channel(chans, [&](uint32_t ch) {
            b->ratiometric[ch] = s.u16(Settings::rec(ch, LLB_REC_RATIOMETRIC)) ? 1 : 0;
            const uint32_t index = s.u32(Settings::rec(ch, LLB_REC_GAIN_INDEX));
            // Gain indices 1-3 are stored as codes 0-2. An out-of-range index raises
            // ERR_BadRequest but the remaining channels are still processed.
            if (index >= 1 && index <= 3) {
                b->gain_code[ch] = index - 1;
                reg8(b, ch, LLB_IMG_GAIN_CODE) = static_cast<uint8_t>(index - 1);
            } else {
                raise(__LINE__, ERR_BadRequest);
            }
            // The resulting excitation is written back into the channel's settings record.
            s.put_f32(Settings::rec(ch, LLB_REC_EXC_VOLTS), LLBQX01_excitation(b, ch));
        });
    });
    if (ok && boards)
        program(boards, __LINE__);
}

extern "C" void LLBQX01_filter_channels(uint32_t mask, uint32_t selector, uint32_t timing)
{
    // Stops the channels in the raw mask before any board state changes.
    LLBQX01_stop_channels(mask);
    each_slot(boards_of(mask), [&](uint32_t slot) {
        LLBQX01_Board *b = object_of(slot);
        uint32_t chans;
        if (!selected(b, slot, selector, &chans, __LINE__, false))
            return;
        Settings s = settings_of(slot, __LINE__);
        // The struct is zero-initialised, and cur is cleared on every channel, so padding and
        // bytes after each name compare equal in the memcmp below. The extra name byte keeps each
        // copied name terminated.
        struct Ref {
            char name[2][LLB_FILTER_NAME + 1];
            uint32_t dec[2], scan_dec;
            float rate;
        } ref{}, cur{};
        bool have = false, same = true;
        each_channel(chans, [&](uint32_t ch) {
            memset(&cur, 0, sizeof cur);
            memcpy(cur.name[0], s.p + Settings::rec(ch, LLB_REC_FILTER0), LLB_FILTER_NAME);
            memcpy(cur.name[1], s.p + Settings::rec(ch, LLB_REC_FILTER1), LLB_FILTER_NAME);
            cur.dec[0] = s.u32(Settings::rec(ch, LLB_REC_DEC0));
            cur.dec[1] = s.u32(Settings::rec(ch, LLB_REC_DEC1));
            cur.scan_dec = s.u32(Settings::rec(ch, LLB_REC_SCAN_DEC));
            cur.rate = s.f32(Settings::rec(ch, LLB_REC_RATE));
            // Every selected channel must carry the same filter names, decimations, scan
            // decimation and rate as the first one, because these are stored per board.
            if (!have) {
                ref = cur;
                have = true;
            } else if (memcmp(&ref, &cur, sizeof ref) != 0) {
                same = false;
            }
        });
        if (!have)
            return;
        // A stage decimation of 0 reaches the DSP as 65535 (decimation - 1).
        if (!same || ref.dec[0] == 0 || ref.dec[1] == 0 || ref.dec[0] > 0xFFFF || ref.dec[1] > 0xFFFF) {
            raise(__LINE__, ERR_BadRequest);
            return;
        }
        LLBQX01_Stage stage[2];
        LLBQX01_Filter filter[2];
        // Both filter files are parsed into locals first. A failed read therefore leaves the
        // board's stored filter untouched.
        for (int k = 0; k < 2; k++) {
            if (!LLBQX01_read_filter(ref.name[k], &stage[k], &filter[k]))
                return;
            stage[k].decimation = ref.dec[k];
        }
        // 12 or 10 clocks, depending on clock_8192().
        const uint32_t clocks = clock_8192() ? 12 : 10;
        uint32_t slack = 0;
        if (timing) {
            // The DSP work, (dec0 * stage-1 lag + stage-0 lag) * clocks, must fit in the cycle
            // budget plus clocks + 32. Otherwise ERR_Internal is raised and nothing is stored.
            const uint64_t budget = sys_llb_cycle_budget() + clocks + 32;
            const uint64_t need =
                (static_cast<uint64_t>(ref.dec[0]) * stage[1].lag + stage[0].lag) * static_cast<uint64_t>(clocks);
            if (need > budget) {
                raise(__LINE__, ERR_Internal);
                return;
            }
            const uint64_t spare = budget - need;
            // Slack is spare / clocks, lowered by one when the remainder is under half a clock.
            // For example, with 10 clocks a spare of 47 gives 4 and a spare of 43 gives 3.
            slack = static_cast<uint32_t>(spare / clocks);
            if (spare % clocks < clocks / 2 && slack > 0)
                slack--;
        }
        memcpy(b->stage, stage, sizeof stage);
        memcpy(b->filter, filter, sizeof filter);
        for (int k = 0; k < 2; k++) {
            memcpy(b->filter_name[k], ref.name[k], LLB_FILTER_NAME);
            b->filter_dec[k] = ref.dec[k];
        }
        b->sample_rate = ref.rate;
        b->scan_decimation = ref.scan_dec ? ref.scan_dec : 1;
        // The channel's filter gain is the product of both stage gains. It enters both the volt
        // scale and the centring arithmetic.
        each_channel(chans, [&](uint32_t ch) { b->filter_gain[ch] = stage[0].gain * stage[1].gain; });
        put_img16(b, LLB_IMG_CLOCKS, clocks);
        put_img16(b, LLB_IMG_DEC0, ref.dec[0]);
        put_img16(b, LLB_IMG_DEC1, ref.dec[1]);
        put_img16(b, LLB_IMG_SLACK, slack > 0xFFFF ? 0xFFFF : slack);
        put_img16(b, LLB_IMG_RESERVED0, 0);
        put_img16(b, LLB_IMG_RESERVED1, 0);
        b->image[LLB_IMG_BREG1] = 0;
    });
}

extern "C" void LLBQX01_center_channels(uint32_t mask, uint32_t selector)
{
    // Phase one builds each channel's window and range in the image. One measurement in mode 3
    // then supplies the zero used by center_offset, and a final program() applies the centred
    // offsets.
    const uint32_t boards = boards_of(mask);
    uint32_t chans[SYS_SLOT_COUNT] = {};
    uint32_t working = 0;
    each_slot(boards, [&](uint32_t slot) {
        LLBQX01_Board *b = object_of(slot);
        if (!selected(b, slot, selector, &chans[slot], __LINE__, false))
            return;
        Settings s = settings_of(slot, __LINE__);
        working |= 1u << slot;
        // Inversion is allowed only with OPT_AltCentring set and with characterization bytes 6 and
        // 7 reading as a two-digit decimal above 4. For example, '0' followed by '5' gives 5.
        const bool may_invert = sys_test_flags(SYS_OPTIONS, OPT_AltCentring) != 0 && [&] {
            const uint8_t a = b->chr[6], c = b->chr[7];
            return a >= '0' && a <= '9' && c >= '0' && c <= '9' && (a - '0') * 10 + (c - '0') > 4;
        }();
        each_channel(chans[slot], [&](uint32_t ch) {
            b->fs_min[ch] = s.f32(Settings::cal(ch, 0));
            b->fs_max[ch] = s.f32(Settings::cal(ch, 1));
            b->cal_slope[ch] = s.f32(Settings::cal(ch, 2));
            b->cal_offset[ch] = s.f32(Settings::cal(ch, 3));
            float low = -2.0f, high = 2.0f;
            const float slope = b->cal_slope[ch];
            // The full-scale limits are mapped back through the calibration into input volts. A
            // zero slope leaves the default ±2.
            if (slope != 0) {
                low = (b->fs_min[ch] - b->cal_offset[ch]) / slope;
                high = (b->fs_max[ch] - b->cal_offset[ch]) / slope;
            }
            uint8_t invert = 0;
            // A negative slope inverts the window. The ends are swapped so that low < high, and
            // the invert flag is set when allowed.
            if (low > high) {
                const float t = low;
                low = high;
                high = t;
                invert = may_invert ? 1 : 0;
            }
            if (b->ratiometric[ch]) {
                const float e = LLBQX01_excitation(b, ch);
                low *= e;
                high *= e;
            }
            if (low < -10.0f)
                low = -10.0f;
            if (high > 10.0f)
                high = 10.0f;
            // The centre is capped at ±4.9 by moving the opposite end. For example, low 8 and high
            // 10 give centre 9, so low becomes -0.2 and the centre 4.9.
            float c = (low + high) / 2.0f;
            if (c > 4.9f) {
                low = 9.8f - high;
                c = 4.9f;
            } else if (c < -4.9f) {
                high = -9.8f - low;
                c = -4.9f;
            }
            uint32_t range = 0, gain_dac = 4032;
            choose_range(b, slot, ch, low, high, c, "ERR_volt_center1", &range, &gain_dac);
            // Mode 3 at the zero offset code prepares the zero measurement that center_offset
            // consumes.
            set_channel(b, ch, 3, range, gain_dac, LLBQX01_offset_code(b, ch, 0.0f), 0);
            reg8(b, ch, LLB_IMG_INVERT) = invert;
            b->in_low[ch] = low;
            b->in_high[ch] = high;
        });
    });
    if (!working)
        return;
    measure(working, __LINE__);
    each_board_channel(working, chans, [](uint32_t, LLBQX01_Board *b, uint32_t ch) { center_offset(b, ch); });
    program(working, __LINE__);
}

extern "C" void LLBQX01_locate_channels(uint32_t mask, uint32_t selector)
{
    // Runs in three steps. A coarse pass at range 0 with the full gain code classifies each input.
    // Small inputs get a second, finer pass. Finally a zero is measured in mode 3 and the channel
    // returns to its located offset.
    const uint32_t boards = boards_of(mask);
    uint32_t chans[SYS_SLOT_COUNT] = {};
    uint32_t working = 0;
    each_slot(boards, [&](uint32_t slot) {
        LLBQX01_Board *b = object_of(slot);
        if (!selected(b, slot, selector, &chans[slot], __LINE__, true))
            return;
        working |= 1u << slot;
        // working_mask holds the channels under test until the end of the routine.
        b->working_mask = chans[slot];
        each_channel(chans[slot], [&](uint32_t ch) {
            b->zero_counts[ch] = 0;
            set_channel(b, ch, 0, 0, 4032, LLBQX01_offset_code(b, ch, 0.0f), 0);
        });
    });
    if (!working)
        return;
    measure(working, __LINE__);
    uint32_t second[SYS_SLOT_COUNT] = {};
    uint32_t second_boards = 0;
    each_board_channel(working, chans, [&](uint32_t slot, LLBQX01_Board *b, uint32_t ch) {
        LLBQX01_update_volt_scale(b, ch);
        const float v = input_volts(b, ch);
        const uint32_t zero = LLBQX01_offset_code(b, ch, 0.0f);
        // Above 4.5 V the zero offset is kept. Between 0.45 and 4.5 V the offset follows the input
        // at gain code 128. Smaller inputs are queued for a second pass at range 1.
        if (fabsf(v) > 4.5f) {
            b->located[ch] = zero;
            put_img16(b, ch_at(ch, LLB_IMG_OFFSET_DAC), zero);
        } else if (fabsf(v) > 0.45f) {
            b->located[ch] = LLBQX01_offset_code(b, ch, v);
            set_channel(b, ch, 0, range_of(b, ch), 128, b->located[ch], 0);
        } else {
            b->located[ch] = LLBQX01_offset_code(b, ch, v * LLBQX01_range_gain(b, ch, 1));
            // The channel is queued and set to mode 3 at the zero code, so the next sample gives
            // its zero reading.
            set_channel(b, ch, 3, 1, 128, zero, 0);
            second[slot] |= 1u << ch;
            second_boards |= 1u << slot;
        }
    });
    program(working, __LINE__);
    // Second pass: the mode-3 sample becomes zero_counts, then the channel is measured at its
    // located offset. Inputs at or below 0.045 V move to range 2 with the offset recomputed for
    // that gain.
    if (second_boards) {
        sample_pass(second_boards);
        each_board_channel(second_boards, second, [&](uint32_t, LLBQX01_Board *b, uint32_t ch) {
            b->zero_counts[ch] = b->last[ch];
            reg8(b, ch, LLB_IMG_MODE) = 0;
            put_img16(b, ch_at(ch, LLB_IMG_OFFSET_DAC), b->located[ch]);
        });
        measure(second_boards, __LINE__);
        each_board_channel(second_boards, second, [&](uint32_t, LLBQX01_Board *b, uint32_t ch) {
            LLBQX01_update_volt_scale(b, ch);
            const float v = input_volts(b, ch);
            if (fabsf(v) > 0.045f) {
                b->located[ch] = LLBQX01_offset_code(b, ch, v * LLBQX01_range_gain(b, ch, 1));
            } else {
                b->located[ch] = LLBQX01_offset_code(b, ch, v * LLBQX01_range_gain(b, ch, 2));
                reg8(b, ch, LLB_IMG_RANGE) = 2;
            }
            put_img16(b, ch_at(ch, LLB_IMG_GAIN_DAC), 128);
            put_img16(b, ch_at(ch, LLB_IMG_OFFSET_DAC), b->located[ch]);
        });
        program(second_boards, __LINE__);
    }
    // Every located channel is measured once more in mode 3 at the zero code. measure_zero then
    // stores that zero and returns the channel to located[ch].
    each_board_channel(working, chans, [&](uint32_t, LLBQX01_Board *b, uint32_t ch) {
        reg8(b, ch, LLB_IMG_MODE) = 3;
        put_img16(b, ch_at(ch, LLB_IMG_OFFSET_DAC), LLBQX01_offset_code(b, ch, 0.0f));
    });
    measure_zero(working, chans);
    each_slot(working, [&](uint32_t slot) {
        LLBQX01_Board *b = object_of(slot);
        each_channel(chans[slot], [&](uint32_t ch) {
            // A final reading beyond kLimitCounts logs the channel and its input volts and raises
            // ERR_Calibration.
            if (fabsf(static_cast<float>(b->last[ch])) > kLimitCounts) {
                sys_logf(1, "ERR_volt_locate1 [%.*s.c%02d] @ %g volts", SYS_SLOT_NAME_LEN - 1, Sys_SlotArray[slot].name,
                         static_cast<int>(connector_of(ch)), static_cast<double>(input_volts(b, ch)));
                sys_set_flags(SYS_ERROR_FLAGS, ERR_Calibration);
            }
        });
        b->working_mask = 0;
    });
}

extern "C" void LLBQX01_load_channel_scaling(uint32_t mask, uint32_t selector)
{
    // Only the four stored calibration values change here. eng_slope and eng_offset keep their old
    // values until update_eng runs.
    each_slot(boards_of(mask), [&](uint32_t slot) {
        LLBQX01_Board *b = object_of(slot);
        uint32_t chans;
        if (!selected(b, slot, selector, &chans, __LINE__, false))
            return;
        Settings s = settings_of(slot, __LINE__);
        each_channel(chans, [&](uint32_t ch) {
            b->fs_min[ch] = s.f32(Settings::cal(ch, 0));
            b->fs_max[ch] = s.f32(Settings::cal(ch, 1));
            b->cal_slope[ch] = s.f32(Settings::cal(ch, 2));
            b->cal_offset[ch] = s.f32(Settings::cal(ch, 3));
        });
    });
}

extern "C" void LLBQX01_zero_channels(uint32_t mask, uint32_t quick)
{
    // Uses the selector-2 channel mask (settings word 4) of each board whose settings are valid.
    const uint32_t boards = boards_of(mask);
    LLBQX01_stop_channels(boards);
    uint32_t chans[SYS_SLOT_COUNT] = {};
    uint32_t left = 0;
    each_slot(boards, [&](uint32_t slot) {
        if (Settings s = settings_of(slot, __LINE__)) {
            chans[slot] = s.u32(4) & 0xFFu;
            left |= 1u << slot;
        }
    });
    // Moves cal_offset so that the present reading maps to the channel's stored zero value. For
    // example, slope 2, an unscaled reading of 0.3 and a zero of 0 give offset -0.6. Channels with
    // slope 0 are skipped.
    auto store = [&](uint32_t slot) {
        LLBQX01_Board *b = object_of(slot);
        Settings s = settings_of(slot, __LINE__);
        if (!s)
            return;
        each_channel(chans[slot], [&](uint32_t ch) {
            if (b->cal_slope[ch] == 0)
                return;
            // The engineering value is taken back through the calibration to its pre-calibration
            // value, using the current offset.
            float v = static_cast<float>(b->last[ch]) * b->eng_slope[ch] + b->eng_offset[ch];
            LLBQX01_unscale_value(slot, ch, &v);
            const float zero = s.f32(Settings::rec(ch, LLB_REC_ZERO));
            const float offset = zero - v * b->cal_slope[ch];
            s.put_f32(Settings::cal(ch, 3), offset);
            b->cal_offset[ch] = offset;
            update_eng(b, ch);
        });
    };
    if (!left)
        return;
    // The quick path only re-centres and samples. Boards whose calibrated channels all stay within
    // kLimitCounts are stored and dropped; the rest go through a full locate.
    if (quick) {
        LLBQX01_center_channels(left, 2);
        sample_pass(left);
        each_slot(left, [&](uint32_t slot) {
            LLBQX01_Board *b = object_of(slot);
            bool within = true;
            each_channel(chans[slot], [&](uint32_t ch) {
                if (b->cal_slope[ch] != 0 && fabsf(static_cast<float>(b->last[ch])) > kLimitCounts)
                    within = false;
            });
            if (within) {
                store(slot);
                left &= ~(1u << slot);
            }
        });
    }
    if (!left)
        return;
    LLBQX01_locate_channels(left, 2);
    // store reads b->last, which locate has just refreshed.
    each_slot(left, store);
}

extern "C" void LLBQX01_shunt_channels(uint32_t mask, uint32_t count, LLBQX01_ShuntItem *items, uint32_t kind)
{
    // kind must be 1-3. With kind 3 the channel is pre-centred on the expected shunt change, kind
    // 2 measures at a fixed gain target of 2.5, and kind 1 repeats a zero search with and without
    // the shunt.
    if (kind < 1 || kind > 3 || (count && !items)) {
        raise(__LINE__, ERR_BadRequest);
        return;
    }
    uint32_t boards = 0;
    uint32_t chans[SYS_SLOT_COUNT] = {};
    for (uint32_t i = 0; i < count; i++) {
        LLBQX01_ShuntItem &it = items[i];
        // A negative selector chooses the other polarity. Its magnitude, 1-8, picks the shunt.
        const int sel = it.selector < 0 ? -it.selector : it.selector;
        // Checked before anything is indexed by them.
        if (it.slot >= SYS_SLOT_COUNT || !(mask & (1u << it.slot)) || it.channel >= LLB_CHANNELS || sel < 1 ||
            sel > 8) {
            raise(__LINE__, ERR_BadRequest);
            return;
        }
        // An item whose slot has no board ends the call quietly before any board is touched.
        if (!LLBQX01_get_board(it.slot))
            return;
        boards |= 1u << it.slot;
        chans[it.slot] |= 1u << it.channel;
    }
    if (!boards)
        return;
    for (uint32_t i = 0; i < count; i++) {
        items[i].limited = 0;
        items[i].limit = 0;
        // When several items share a board, the last item's channel is left in shunt_mask.
        object_of(items[i].slot)->shunt_mask = 1u << items[i].channel;
    }
    auto shunt_value = [&](const LLBQX01_ShuntItem &it) {
        const int sel = it.selector < 0 ? -it.selector : it.selector;
        // Shunt selectors 1-8 read constants 35-42, or constants 43-50 for internal shunts.
        return LLBQX01_constant(object_of(it.slot), it.channel, (it.internal ? 43u : 35u) + static_cast<uint32_t>(sel) - 1);
    };
    // Measures at range 2 with the full gain code. Above 0.09 V the channel falls back to range 1
    // at the zero code. Otherwise it takes range 1 or 2 with gain code 128 and a located offset,
    // then measures its zero through measure_zero.
    auto zero_search = [&] {
        each_board_channel(boards, chans, [&](uint32_t, LLBQX01_Board *b, uint32_t ch) {
            b->zero_counts[ch] = 0;
            set_channel(b, ch, 0, 2, 4032, LLBQX01_offset_code(b, ch, 0.0f), 0);
        });
        measure(boards, __LINE__);
        each_board_channel(boards, chans, [&](uint32_t, LLBQX01_Board *b, uint32_t ch) {
            LLBQX01_update_volt_scale(b, ch);
            const float v = input_volts(b, ch);
            const uint32_t zero = LLBQX01_offset_code(b, ch, 0.0f);
            if (fabsf(v) > 0.09f) {
                b->located[ch] = zero;
                set_channel(b, ch, 0, 1, 4032, zero, 0);
            } else {
                const uint32_t g = fabsf(v) > 0.045f ? 1 : 2;
                b->located[ch] = LLBQX01_offset_code(b, ch, v * LLBQX01_range_gain(b, ch, g));
                set_channel(b, ch, 0, g, 128, b->located[ch], 0);
            }
            reg8(b, ch, LLB_IMG_MODE) = 3;
            put_img16(b, ch_at(ch, LLB_IMG_OFFSET_DAC), zero);
        });
        measure_zero(boards, chans);
    };
    if (kind == 3) {
        each_board_channel(boards, chans, [&](uint32_t, LLBQX01_Board *b, uint32_t ch) {
            b->zero_counts[ch] = 0;
            set_channel(b, ch, 0, 2, 4032, LLBQX01_offset_code(b, ch, 0.0f), 0);
        });
        measure(boards, __LINE__);
        for (uint32_t i = 0; i < count; i++) {
            LLBQX01_ShuntItem &it = items[i];
            LLBQX01_Board *b = object_of(it.slot);
            const uint32_t ch = it.channel;
            LLBQX01_update_volt_scale(b, ch);
            const float v = input_volts(b, ch);
            // Inputs beyond ±0.1 V are marked limited at ±0.1 and not centred.
            if (v > 0.1f || v < -0.1f) {
                it.limited = 1;
                it.limit = v > 0 ? 0.1f : -0.1f;
                continue;
            }
            const float E = LLBQX01_excitation(b, ch), R = it.resistance, S = shunt_value(it);
            const float den = 2.0f * R + 4.0f * S;
            // The expected change is R * E / (2R + 4S), with a margin of the larger of change / 8
            // and 0.001. For example, E 10, R 350 and S 100000 give a change near 0.0087 and a
            // margin near 0.0011. A positive selector widens the window downward and a negative
            // one upward.
            const float change = den != 0 ? R * E / den : 0.0f;
            const float margin = change / 8.0f > 0.001f ? change / 8.0f : 0.001f;
            const float low = it.selector < 0 ? v - margin : v - change - margin;
            const float high = it.selector < 0 ? v + change + margin : v + margin;
            uint32_t range = 0, gain_dac = 4032;
            choose_range(b, it.slot, ch, low, high, (low + high) / 2.0f, "ERR_volt_shunt", &range, &gain_dac);
            set_channel(b, ch, 3, range, gain_dac, LLBQX01_offset_code(b, ch, 0.0f), 0);
            b->in_low[ch] = low;
            b->in_high[ch] = high;
        }
        measure(boards, __LINE__);
        for (uint32_t i = 0; i < count; i++)
            if (!items[i].limited)
                center_offset(object_of(items[i].slot), items[i].channel);
    }
    for (uint32_t i = 0; i < count; i++) {
        const LLBQX01_ShuntItem &it = items[i];
        LLBQX01_Board *b = object_of(it.slot);
        const uint32_t ch = it.channel;
        // BREG2 holds the channel, plus 16 for an internal shunt or plus 8 for a negative
        // selector. BREG1 holds one bit for the selector; for example, selector 3 gives 0x04.
        uint8_t r2 = static_cast<uint8_t>(it.internal ? ch + 16 : it.selector < 0 ? ch + 8 : ch);
        b->image[LLB_IMG_BREG2] = r2;
        const int sel = it.selector < 0 ? -it.selector : it.selector;
        b->image[LLB_IMG_BREG1] = static_cast<uint8_t>(1u << (sel - 1));
    }
    if (kind == 2) {
        // The zero is read in mode 3 with the shunt bits already set. The channel then returns to
        // mode 0 and is sampled for the shunted value.
        each_board_channel(boards, chans, [&](uint32_t, LLBQX01_Board *b, uint32_t ch) {
            set_channel(b, ch, 3, 2, LLBQX01_gain_code(b, ch, 2.5f), LLBQX01_offset_code(b, ch, 0.0f), 0);
        });
        measure(boards, __LINE__);
        each_board_channel(boards, chans, [&](uint32_t, LLBQX01_Board *b, uint32_t ch) {
            b->zero_counts[ch] = b->last[ch];
            LLBQX01_update_volt_scale(b, ch);
            update_eng(b, ch);
            reg8(b, ch, LLB_IMG_MODE) = 0;
        });
        program(boards, __LINE__);
        sample_pass(boards);
    } else if (kind == 3) {
        program(boards, __LINE__);
        sample_pass(boards);
    } else {
        zero_search();
    }
    // Each value is read in engineering units and taken back through the calibration. For kind 3,
    // a value (times the excitation if ratiometric) outside the centred window marks the item
    // limited at the window edge it crossed.
    auto reading = [&](LLBQX01_ShuntItem &it, float *out) {
        LLBQX01_Board *b = object_of(it.slot);
        const uint32_t ch = it.channel;
        float v = LLBQX01_get_channel_value(it.slot, ch);
        LLBQX01_unscale_value(it.slot, ch, &v);
        *out = v;
        if (kind == 3) {
            const float x = b->ratiometric[ch] ? v * LLBQX01_excitation(b, ch) : v;
            if (x > b->in_high[ch]) {
                it.limited = 1;
                it.limit = b->in_high[ch];
            } else if (x < b->in_low[ch]) {
                it.limited = 1;
                it.limit = b->in_low[ch];
            }
        }
    };
    for (uint32_t i = 0; i < count; i++)
        reading(items[i], &items[i].with_shunt);
    // Clearing BREG1 removes the shunt before the unshunted reading. Kind 1 repeats the full zero
    // search at that point.
    each_slot(boards, [&](uint32_t slot) { object_of(slot)->image[LLB_IMG_BREG1] = 0; });
    if (kind == 1)
        zero_search();
    else
        measure(boards, __LINE__);
    for (uint32_t i = 0; i < count; i++) {
        reading(items[i], &items[i].without_shunt);
        items[i].shunt_value = shunt_value(items[i]);
    }
}

// ---- values ----

extern "C" float LLBQX01_get_channel_value(uint32_t slot, uint32_t channel)
{
    LLBQX01_Board *b = LLBQX01_get_board(slot);
    if (!b)
        return 0;
    if (channel >= LLB_CHANNELS) {
        raise(__LINE__, ERR_BadRequest);
        return 0;
    }
    // Applies the engineering scale to the last raw reading.
    return static_cast<float>(b->last[channel]) * b->eng_slope[channel] + b->eng_offset[channel];
}

extern "C" void LLBQX01_unscale_value(uint32_t slot, uint32_t channel, float *value)
{
    LLBQX01_Board *b = LLBQX01_get_board(slot);
    if (!b || !value)
        return;
    if (channel >= LLB_CHANNELS) {
        raise(__LINE__, ERR_BadRequest);
        return;
    }
    const float slope = b->cal_slope[channel];
    *value = slope == 0 ? 0.0f : (*value - b->cal_offset[channel]) / slope;
}

extern "C" void LLBQX01_get_channel_status(uint32_t slot, uint32_t channel, float *range_gain, float *gain_dac,
                                           float *offset_volts, float *fine_volts, float *low, float *high)
{
    LLBQX01_Board *b = LLBQX01_get_board(slot);
    if (!b)
        return;
    if (channel >= LLB_CHANNELS) {
        raise(__LINE__, ERR_BadRequest);
        return;
    }
    const uint32_t ch = channel;
    // Each output is optional; a null pointer skips it.
    if (range_gain)
        *range_gain = LLBQX01_range_gain(b, ch, range_of(b, ch));
    if (gain_dac)
        *gain_dac = LLBQX01_gain_of_code(b, ch, img16(b, ch_at(ch, LLB_IMG_GAIN_DAC)));
    if (offset_volts)
        *offset_volts = LLBQX01_offset_volts(b, ch, img16(b, ch_at(ch, LLB_IMG_OFFSET_DAC)));
    if (fine_volts)
        *fine_volts = LLBQX01_fine_volts(img16(b, ch_at(ch, LLB_IMG_FINE_DAC)));
    const float s = b->eng_slope[ch], o = b->eng_offset[ch];
    // The engineering values at raw counts -32767 and +32769. They are swapped unless the slope is
    // positive, which includes a slope of zero or NaN.
    float lo = o - 32767.0f * s, hi = o + 32769.0f * s;
    if (!(s > 0)) {
        const float t = lo;
        lo = hi;
        hi = t;
    }
    // Filter gains below 1 shrink the reported span. Gains of 1 and above leave it as is.
    if (b->filter_gain[ch] < 1.0f) {
        lo *= b->filter_gain[ch];
        hi *= b->filter_gain[ch];
    }
    if (low)
        *low = lo;
    if (high)
        *high = hi;
}

extern "C" int LLBQX01_get_channel_calibration(int slot, int channel, float *slope, float *offset, float *factor)
{
    if (slot < 0)
        return 0;
    LLBQX01_Board *b = LLBQX01_get_board(static_cast<uint32_t>(slot));
    if (!b)
        return 0;
    if (channel < 0 || channel >= LLB_CHANNELS) {
        raise(__LINE__, ERR_BadRequest);
        return 0;
    }
    const uint32_t ch = static_cast<uint32_t>(channel);
    if (slope)
        *slope = b->cal_slope[ch] * b->volt_slope[ch] * LLBQX01_constant(b, ch, 6) * b->filter_gain[ch];
    if (offset)
        *offset = b->cal_slope[ch] * b->volt_offset[ch] + b->cal_offset[ch];
    if (factor)
        *factor = LLBQX01_constant(b, ch, b->image[ch_at(ch, LLB_IMG_INVERT)] ? 52 : 51);
    return 1;
}
