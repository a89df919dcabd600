// The HLS channel tasks that bring a channel into range and calibrate it: centre, locate,
// zero, shunt, rezero, the bridge module's zero locate and the thermocouple module's
// configuration.
#include "hlsqx01_internal.h"

#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "vesk/e_rel.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char kSource[] = "Vesk/Applcatn/Hlsqx01_centre";
// An average count beyond this magnitude counts as saturated in locate_decide.
constexpr float kSaturated = 32439.33f;

uint16_t range_flag(const uint8_t *s, uint32_t ch)
{
    // Without settings the flag reads 0 and the narrower range choices below are taken.
    uint16_t v = 0;
    if (s)
        memcpy(&v, s + ctr_at(ch, HLS_CTR_RANGE), 2);
    return v;
}

const char *slot_name(uint32_t slot) { return slot < SYS_SLOT_COUNT ? Sys_SlotArray[slot].name : ""; }

// A copy of the arguments with run mode, start flag and seconds replaced, each 0 unless given.
HlsTaskArgs sub(const HlsTaskArgs *a, uint32_t run_mode = 0, uint16_t start_flag = 0, float seconds = 0)
{
    HlsTaskArgs s = *a;
    s.run_mode = run_mode;
    s.start_flag = start_flag;
    s.seconds = seconds;
    return s;
}

HlsTaskArgs window(const HlsTaskArgs *a, float low, float high)
{
    HlsTaskArgs s = *a;
    s.low = low;
    s.high = high;
    return s;
}

HlsSmArgs multibyte(const HlsTaskArgs *a, int opcode, int size, const uint8_t *bytes, uint8_t *flag)
{
    // The flag pointer lets the module step mark its error, here the module's inhibit byte.
    HlsSmArgs s{};
    s.rec = a->rec;
    s.slot = a->slot;
    s.channel = a->channel;
    s.code = opcode;
    s.size = size;
    s.bytes = bytes;
    s.error_flag = flag;
    return s;
}

// The frame's returned value holds the response of the last awaited command; the caller frees it.
e_Relation *take_response(pf_Frame *f) { return reinterpret_cast<e_Relation *>(f->returned); }

} // namespace

// ---- centre command ----

namespace {
// 1 when the board refused (the relation is freed).
int refused_and_free(e_Relation *r)
{
    int no = boards::refused(r) ? 1 : 0;
    e_rel_free(r);
    return no;
}
} // namespace

extern "C" int HLSQX01_center_command(pf_Frame *f)
{
    // These locals are worked out again on every call of the step, so they carry nothing across a
    // wait.
    auto *a = static_cast<HlsTaskArgs *>(f->args);
    HlsBoard *b = HLSQX01_get_board(a->slot);
    uint16_t range = range_flag(hls_settings(a->slot), a->channel);
    switch (f->state) {
    default:
        return 0;
    case PF_STATE_ENTER:
        HLS_AWAIT(hls_cmd(f, a->slot, 0, __LINE__,
                          "CENTER LUN=HLSS_AIN CHANNEL=%lu REQUESTED_FS_UPPER_LIMIT=%f REQUESTED_FS_LOWER_LIMIT=%f",
                          (unsigned long)a->channel, (double)a->high, (double)a->low));
        // An accepted centre on the requested window ends the task; a refusal falls back to the
        // full window of the range.
        if (!refused_and_free(take_response(f))) {
            pf_step_return(f->task, 0);
            return 0;
        }
        // A 16-channel board's analog outputs stay uncentred when the requested window is refused.
        if (b && b->channel_count == 16) {
            sys_logf(1, "ERR_volt_center0 [%s.c%02ld] Analog outputs not centered", slot_name(a->slot),
                     (long)a->channel + 1);
            hls_raise(kSource, __LINE__, ERR_Calibration);
        }
        HLS_AWAIT(hls_cmd(f, a->slot, 0, __LINE__,
                          "CENTER LUN=HLSS_AIN CHANNEL=%lu REQUESTED_FS_UPPER_LIMIT=%f REQUESTED_FS_LOWER_LIMIT=%f",
                          (unsigned long)a->channel, range ? 76.0 : 9.5, range ? -76.0 : -9.5));
        // A second refusal is reported, but the task still returns 0.
        if (refused_and_free(take_response(f))) {
            sys_logf(1, "ERR_volt_center1 [%s.c%02ld]", slot_name(a->slot), (long)a->channel + 1);
            hls_raise(kSource, __LINE__, ERR_Calibration);
            hls_raise(kSource, __LINE__, ERR_Internal);
        }
        pf_step_return(f->task, 0);
        return 0;
    }
}

extern "C" int HLS_rezero_channel(pf_Frame *f)
{
    auto *a = static_cast<HlsTaskArgs *>(f->args);
    switch (f->state) {
    default:
        return 0;
    case PF_STATE_ENTER:
        HLS_AWAIT(hls_require(f, a->rec, "SCLK", 0, "ON", __LINE__));
        // The REZERO command is sent while the SCLK state is held ON, and the hold is released
        // after it.
        HLS_AWAIT(hls_cmd(f, a->slot, 6, __LINE__, "REZERO LUN=HLSS_AIN CHANNEL=%lu", (unsigned long)a->channel));
        e_state_task_release(a->rec, "SCLK", 0);
        pf_step_return(f->task, 0);
        return 0;
    }
}

extern "C" int HLS_SBM_locate_zero_channel(pf_Frame *f)
{
    auto *a = static_cast<HlsTaskArgs *>(f->args);
    HlsBoard *b = HLSQX01_get_board(a->slot);
    switch (f->state) {
    default:
        return 0;
    case PF_STATE_ENTER:
        // Centred on a ±0.001 window first; a refusal is reported and the steps go on.
        HLS_AWAIT(hls_cmd(f, a->slot, 0, __LINE__,
                          "CENTER LUN=HLSS_AIN CHANNEL=%lu REQUESTED_FS_UPPER_LIMIT=%f REQUESTED_FS_LOWER_LIMIT=%f",
                          (unsigned long)a->channel, 0.001, -0.001));
        if (refused_and_free(take_response(f))) {
            sys_logf(1, "ERR_volt_center3 [%s.c%02ld]", slot_name(a->slot), (long)a->channel + 1);
            hls_raise(kSource, __LINE__, ERR_Calibration);
            hls_raise(kSource, __LINE__, ERR_Internal);
        }
        HLS_AWAIT(hls_call(f, HLS_rezero_channel, a, __LINE__));
        // Module config 130 is set to 1 for the locate and back to 0 at the end.
        HLS_AWAIT(hls_call_sm(f, HLS_sm_set_config, hls_code(a, 130, 1), __LINE__));
        HLS_AWAIT(hls_require(f, a->rec, "SCLK", 0, "ON", __LINE__));
        HLS_AWAIT(hls_cmd(f, a->slot, 0, __LINE__, "LOCATE LUN=HLSS_AIN CHANNEL=%lu", (unsigned long)a->channel));
        e_state_task_release(a->rec, "SCLK", 0);
        {
            // The release does not wait, so the frame still holds the LOCATE response.
            e_Relation *r = take_response(f);
            // A refusal or a missing board leaves a zero offset; otherwise the located voltage
            // becomes the zero offset.
            if (boards::refused(r) || !b) {
                sys_logf(1, "ERR_zero_locate1 [%s.c%02ld]", slot_name(a->slot), (long)a->channel + 1);
                hls_raise(kSource, __LINE__, ERR_Calibration);
                if (b)
                    b->zero_offset[a->channel] = 0;
            } else {
                float v = 0;
                e_rel_float_value(r, "LOCATED_VOLTAGE", &v);
                b->zero_offset[a->channel] = v;
            }
            e_rel_free(r);
        }
        HLS_AWAIT(hls_call_sm(f, HLS_sm_set_config, hls_code(a, 130, 0), __LINE__));
        pf_step_return(f->task, 0);
        return 0;
    }
}

// ---- thermocouple module configuration ----

namespace {
struct ItcLocals {
    // pass first holds the module type code, then the pass index; bytes stays in the locals
    // because the module write reads it after the wait.
    int pass;
    uint8_t bytes[8];
    float offset, scale;
};

bool itc_prepare_scale(HlsTaskArgs *a, HlsBoard *b, ItcLocals *l)
{
    const uint8_t *s = hls_settings(a->slot);
    uint32_t ch = a->channel;
    if (!s || !b->sm_config[ch])
        return false;
    // The settings' low and high values in engineering units are turned into volts with the
    // channel's slope and offset, then put in order.
    float c = rd_f32(s, ctr_at(ch, HLS_CTR_SLOPE)), d = rd_f32(s, ctr_at(ch, HLS_CTR_OFFSET));
    float e = rd_f32(s, ctr_at(ch, HLS_CTR_LOW)), top = rd_f32(s, ctr_at(ch, HLS_CTR_HIGH));
    float lo = c != 0 ? (e - d) / c : 0, hi = c != 0 ? (top - d) / c : 0;
    if (lo > hi) {
        float t = lo;
        lo = hi;
        hi = t;
    }
    // Scale and offset put hi at 2.25 and lo at 0.25: lo 0 and hi 0.04 give scale 50 and offset
    // 0.25.
    float scale = hi != lo ? 2.0f / (hi - lo) : 0, offset = 2.25f - hi * scale;
    memcpy(b->sm_config[ch], &scale, 4);
    memcpy(b->sm_config[ch] + 4, &offset, 4);
    memcpy(l->bytes, &scale, 4);
    memcpy(l->bytes + 4, &offset, 4);
    return true;
}

void itc_measured(HlsTaskArgs *a, HlsBoard *b, ItcLocals *l, int16_t sample)
{
    uint32_t ch = a->channel;
    float v = (float)sample * l->scale + l->offset;
    // Pass 0 only records the zero; pass 1 turns the difference from it into the span.
    if (l->pass == 0) {
        b->zero_offset[ch] = v;
        return;
    }
    float span = (v - b->zero_offset[ch]) / 1.9999695f;
    if (b->sm_data[ch])
        memcpy(b->sm_data[ch] + HLS_ITC_SPAN, &span, 4);
    // The zero offset is moved by a fixed share of the span before the factors are made.
    b->zero_offset[ch] -= span * 0.25001526f;
    float f0 = 0, f1 = 0;
    if (b->sm_config[ch]) {
        memcpy(&f0, b->sm_config[ch], 4);
        memcpy(&f1, b->sm_config[ch] + 4, 4);
    }
    // The thermocouple factor and addend invert s2 * x + c2: factor 1 / s2 and addend -c2 / s2,
    // both 0 when s2 is 0.
    float s2 = f0 * span, c2 = f1 * span + b->zero_offset[ch];
    b->tc_addend[ch] = s2 != 0 ? -c2 / s2 : 0;
    b->tc_factor[ch] = s2 != 0 ? 1 / s2 : 0;
}

// Byte 11 of the module config, or null with no config.
uint8_t *inhibit_of(HlsBoard *b, uint32_t ch) { return b->sm_config[ch] ? &b->sm_config[ch][11] : nullptr; }
} // namespace

extern "C" int HLS_SMITC_config_rezero_channel(pf_Frame *f)
{
    // Payloads for opcode 108: cal0 before pass 0, cal1 before pass 1.
    static const uint8_t cal0[3] = {0, 154, 25}, cal1[3] = {0, 102, 230};
    auto *a = static_cast<HlsTaskArgs *>(f->args);
    auto *l = pf_step_locals<ItcLocals>(f);
    HlsBoard *b = HLSQX01_get_board(a->slot);
    uint32_t ch = a->channel;
    switch (f->state) {
    default:
        return 0;
    case PF_STATE_ENTER:
        // Only a type 5 module with data and config is set up; otherwise the task returns at once.
        if (!b || b->sm_type[ch] != 5 || !b->sm_data[ch] || !b->sm_config[ch]) {
            pf_step_return(f->task, 0);
            return 0;
        }
        memcpy(l->bytes, b->sm_data[ch] + HLS_ITC_SLOPE_DEV, 4);
        HLS_AWAIT(hls_call_sm(f, HLS_sm_multibyte_set, multibyte(a, 151, 4, l->bytes, inhibit_of(b, ch)), __LINE__));
        {
            const uint8_t *s = hls_settings(a->slot);
            uint32_t t = 0;
            if (s)
                memcpy(&t, s + rec_at(ch, HLS_REC_SB_SELECT), 4);
            // The type code from the settings becomes the value for config 144; pass is reset to 0
            // after.
            l->pass = hls_smitc_type_code((int)t);
        }
        HLS_AWAIT(hls_call_sm(f, HLS_sm_set_config, hls_code(a, 144, l->pass), __LINE__));
        l->pass = 0;
        // The scale is sent only when the settings and config allowed it to be made.
        if (itc_prepare_scale(a, b, l))
            HLS_AWAIT(hls_call_sm(f, HLS_sm_multibyte_set, multibyte(a, 153, 8, l->bytes, inhibit_of(b, ch)),
                                  __LINE__));
        HLS_AWAIT(hls_call_sm(f, HLS_sm_multibyte_set, multibyte(a, 108, 3, cal0, inhibit_of(b, ch)), __LINE__));
        for (l->pass = 0; l->pass < 2; l->pass++) {
            if (l->pass == 1)
                HLS_AWAIT(hls_call_sm(f, HLS_sm_multibyte_set, multibyte(a, 108, 3, cal1, inhibit_of(b, ch)),
                                      __LINE__));
            HLS_AWAIT(hls_call_with(f, HLS_allow_catch_up, sub(a, 0, 0, 100), __LINE__));
            HLS_AWAIT(hls_call_with(f, HLSQX01_start_channel, sub(a, 2, 0), __LINE__));
            HLS_AWAIT(hls_require(f, a->rec, "SCLK", 0, "ON", __LINE__));
            HLS_AWAIT(hls_call(f, HLSQX01_sample_channel, a, __LINE__));
            // The sample step returns the count in the frame's returned value.
            b->captured[ch].count = (int16_t)f->returned;
            HLS_AWAIT(hls_call(f, HLSQX01_stop_channel, a, __LINE__));
            e_state_task_release(a->rec, "SCLK", 0);
            HLS_AWAIT(hls_get_float(f, a->slot, ch, "OFFSET_VOLTAGE", &l->offset, 0, __LINE__));
            HLS_AWAIT(hls_get_float(f, a->slot, ch, "FILTERED_SCALAR", &l->scale, 0, __LINE__));
            // Each pass reads the channel's offset and scalar after the sample, and itc_measured
            // uses them with the count.
            itc_measured(a, b, l, (int16_t)b->captured[ch].count);
        }
        pf_step_return(f->task, 0);
        return 0;
    }
}

// ---- centre ----

namespace {
void centre_corrections(HlsTaskArgs *a, HlsBoard *b)
{
    uint32_t ch = a->channel;
    // A type 5 module's factor and addend are applied to the second set and to both actual limits.
    if (b->sm_type[ch] == 5) {
        float k = b->tc_factor[ch], add = b->tc_addend[ch];
        b->cal2_slope[ch] *= k;
        b->cal2_offset[ch] = b->cal2_offset[ch] * k + add;
        b->actual_upper[ch] = b->actual_upper[ch] * k + add;
        b->actual_lower[ch] = b->actual_lower[ch] * k + add;
    } else if (hls_sm_is_bridge_type(b->sm_type[ch]) && b->sm_data[ch]) {
        float g = HLSQX01_sm_bridge_gain(a->slot, ch), z = b->zero_offset[ch];
        if (g != 0) {
            // A bridge module's zero offset is removed and the bridge gain divided out; a zero
            // gain leaves the values unchanged.
            b->cal2_offset[ch] = (b->cal2_offset[ch] - z) / g;
            b->actual_upper[ch] = (b->actual_upper[ch] - z) / g;
            b->actual_lower[ch] = (b->actual_lower[ch] - z) / g;
            b->cal2_slope[ch] /= g;
        }
        // Per excitation only the slope and offset are divided, not the limits.
        if (b->per_excitation[ch]) {
            float e = HLSQX01_sm_excitation_volts(a->slot, ch);
            if (e != 0) {
                b->cal2_slope[ch] /= e;
                b->cal2_offset[ch] /= e;
            }
        }
    }
    // The first set is the second followed by the engineering scale: cal2 slope 0.01, offset 0.1,
    // eng slope 100 and offset 2 give slope 1 and offset 12.
    b->cal1_slope[ch] = b->cal2_slope[ch] * b->eng_slope[ch];
    b->cal1_offset[ch] = b->cal2_offset[ch] * b->eng_slope[ch] + b->eng_offset[ch];
}

// Gain 10 (1) when the window reaches beyond the threshold of the excitation.
int centre_gain(const HlsBoard *b, uint32_t ch)
{
    // The threshold is 0.018 when excitation_value is 8, otherwise 0.036.
    float t = b->excitation_value[ch] == 8 ? 0.018f : 0.036f;
    return fabsf(b->window_high[ch]) > t || fabsf(b->window_low[ch]) > t ? 1 : 0;
}

int analog_invert(HlsTaskArgs *a, HlsBoard *b)
{
    uint32_t ch = a->channel;
    if (hls_sm_is_bridge_type(b->sm_type[ch]) && b->sm_data[ch]) {
        // Must follow the analog output reads: the zero offset and bridge gain are folded into the
        // values just read.
        b->ao_offset[ch] = b->zero_offset[ch] * b->ao_gain[ch] + b->ao_offset[ch];
        b->ao_gain[ch] *= HLSQX01_sm_bridge_gain(a->slot, ch);
    }
    // Inverted only with the alternative centring option set and a negative engineering slope.
    return sys_test_flags(SYS_OPTIONS, OPT_AltCentring) && b->eng_slope[ch] < 0 ? 1 : 0;
}
} // namespace

extern "C" int HLSQX01_center_channel(pf_Frame *f)
{
    auto *a = static_cast<HlsTaskArgs *>(f->args);
    HlsBoard *b = HLSQX01_get_board(a->slot);
    uint8_t *s = hls_settings(a->slot);
    uint32_t ch = a->channel;
    switch (f->state) {
    default:
        return 0;
    case PF_STATE_ENTER:
        if (!b || !s || ch >= b->channel_count)
            return hls_refuse(f, kSource, __LINE__);
        // window_low and window_high, used below, are read after this call.
        HLSQX01_center_window(a->slot, ch, b, s);
        HLS_AWAIT(hls_cmd(f, a->slot, 6, __LINE__, "SET LUN=HLSS_AIN CHANNEL=%lu INPUT_IMPEDANCE=%s",
                          (unsigned long)ch, range_flag(s, ch) ? "100K" : "10M"));
        if (hls_sm_is_bridge_type(b->sm_type[ch]) && b->sm_data[ch]) {
            HLS_AWAIT(hls_call_sm(f, HLS_sm_set_config, hls_code(a, 132, centre_gain(b, ch)), __LINE__));
            HLS_AWAIT(hls_call(f, HLS_SBM_locate_zero_channel, a, __LINE__));
            {
                float g = HLSQX01_sm_bridge_gain(a->slot, ch);
                // The window is moved into measured volts: ±0.01 with gain 100 and zero offset 0.2
                // becomes -0.8 to 1.2.
                b->window_low[ch] = b->window_low[ch] * g + b->zero_offset[ch];
                b->window_high[ch] = b->window_high[ch] * g + b->zero_offset[ch];
            }
        }
        // Channels with no engineering slope are not centred.
        if (b->eng_slope[ch] != 0) HLS_AWAIT(hls_call_with(f, HLSQX01_center_command, window(a, b->window_low[ch], b->window_high[ch]), __LINE__));
        HLS_AWAIT(hls_call(f, HLS_rezero_channel, a, __LINE__));
        if (b->sm_type[ch] == 5)
            HLS_AWAIT(hls_call(f, HLS_SMITC_config_rezero_channel, a, __LINE__));
        // The actual limits, offset and scalar are read after the rezero, and centre_corrections
        // works on these values.
        HLS_AWAIT(hls_get_float(f, a->slot, ch, "ACTUAL_FS_UPPER_LIMIT", &b->actual_upper[ch], 0, __LINE__));
        HLS_AWAIT(hls_get_float(f, a->slot, ch, "ACTUAL_FS_LOWER_LIMIT", &b->actual_lower[ch], 0, __LINE__));
        HLS_AWAIT(hls_get_float(f, a->slot, ch, "OFFSET_VOLTAGE", &b->cal2_offset[ch], 0, __LINE__));
        HLS_AWAIT(hls_get_float(f, a->slot, ch, "FILTERED_SCALAR", &b->cal2_slope[ch], 0, __LINE__));
        centre_corrections(a, b);
        // Only a 16-channel board has analog outputs to read and set.
        if (b->channel_count == 16) {
            HLS_AWAIT(hls_get_float(f, a->slot, ch, "ANALOG_OUT_GAIN", &b->ao_gain[ch], 0, __LINE__));
            HLS_AWAIT(hls_get_float(f, a->slot, ch, "ANALOG_OUT_OFFSET_VOLTAGE", &b->ao_offset[ch], 0, __LINE__));
            HLS_AWAIT(hls_cmd(f, a->slot, 6, __LINE__, "SET LUN=HLSS_AIN CHANNEL=%lu ANALOG_OUT_INVERT=%d",
                              (unsigned long)ch, analog_invert(a, b)));
        }
        pf_step_return(f->task, 0);
        return 0;
    }
}

// ---- locate ----

namespace {
struct LocateLocals {
    int pass;
    // 0 goes on, 1 ends, 2 asks for one more pass at the higher gain.
    int done;
    float centre, half, limit, low, high;
    uint32_t n;
    DataFrame *frame;
    // The value measured in the last pass; passes 1 and 2 centre on it.
    float m;
};

// Window of the pass; false when the locate ends at once (an inhibited module).
bool locate_window(HlsTaskArgs *a, HlsBoard *b, LocateLocals *l)
{
    uint32_t ch = a->channel;
    uint16_t range = range_flag(hls_settings(a->slot), ch);
    // A type 5 module has a fixed window; a bridge module's half width and limit follow its
    // excitation; others narrow the window per pass.
    if (b->sm_type[ch] == 5) {
        l->centre = 1.25f;
        l->half = 1;
        l->limit = 10.1f;
    } else if (hls_sm_is_bridge_type(b->sm_type[ch])) {
        l->half = l->limit = b->excitation_value[ch] == 8 ? 1.8f : 3.6f;
        l->centre = 0;
    } else {
        // Without the range flag, pass 0 is ±8 around 0, pass 1 ±0.05 and pass 2 ±0.1 around the
        // last measured value.
        l->half = range ? 64.0f : 8.0f;
        l->limit = range ? 80.8f : 10.1f;
        if (l->pass == 1)
            l->half /= 160;
        else if (l->pass == 2)
            l->half /= 80;
        l->centre = l->pass == 0 ? 0 : l->m;
    }
    hls_locate_window(l->centre, l->half, l->limit, range, &l->low, &l->high);
    return true;
}

int16_t sum_frame(const DataFrame *fr, long *sum)
{
    *sum = 0;
    if (!fr)
        return 0;
    const auto *p = static_cast<const int16_t *>(fr->samples);
    for (uint32_t i = 0; i < fr->count; i++)
        *sum += p[i];
    return 0;
}

// The measured value and the decision of the pass: 0 next pass, 1 done, 2 or 3 an error.
int locate_decide(HlsTaskArgs *a, HlsBoard *b, LocateLocals *l, long sum, bool *gain10)
{
    uint32_t ch = a->channel;
    // Averaged over the requested count: sum 10000 over 100 samples with cal2 slope 0.001 and
    // offset 0.1 gives m = 0.2.
    float avg = l->n ? (float)sum / (float)l->n : 0;
    bool saturated = fabsf(avg) > kSaturated;
    l->m = avg * b->cal2_slope[ch] + b->cal2_offset[ch];
    bool over = fabsf(l->m) > l->limit;
    // A type 5 module's captured value is in its thermocouple units, others in m.
    b->captured[ch].value = b->sm_type[ch] == 5 ? l->m * b->tc_factor[ch] + b->tc_addend[ch] : l->m;
    *gain10 = false;
    // A bridge saturated on pass 0 asks for the higher gain; any other bridge result ends the
    // locate.
    if (hls_sm_is_bridge_type(b->sm_type[ch])) {
        if (l->pass == 0 && saturated) {
            *gain10 = true;
            return 0;
        }
        return 1;
    }
    // Saturation on pass 0 is error 2; over the limit, pass 1 goes on and pass 2 is error 3.
    if (l->pass == 0)
        return saturated ? 2 : 0;
    if (l->pass == 1)
        return over ? 0 : 1;
    return over ? 3 : 1;
}
} // namespace

extern "C" int HLSQX01_locate_channel(pf_Frame *f)
{
    auto *a = static_cast<HlsTaskArgs *>(f->args);
    auto *l = pf_step_locals<LocateLocals>(f);
    HlsBoard *b = HLSQX01_get_board(a->slot);
    uint32_t ch = a->channel;
    switch (f->state) {
    default:
        return 0;
    case PF_STATE_UNROLL:
        // A frame still held when the task unrolls is freed.
        if (l->frame)
            frame_free(l->frame);
        l->frame = nullptr;
        return 0;
    case PF_STATE_DESCRIBE:
        return 0;
    case PF_STATE_ENTER:
        if (!b || ch >= b->channel_count)
            return hls_refuse(f, kSource, __LINE__);
        // Up to three passes, ending when done is set.
        for (l->pass = 0; l->pass < 3 && !l->done; l->pass++) {
            // An inhibited module reads 0 and ends the task at once.
            if (b->sm_type[ch] != 0 && HLSQX01_sm_config_inhibited(a->slot, ch)) {
                b->captured[ch].value = 0;
                pf_step_return(f->task, 0);
                return 0;
            }
            // A bridge module starts at config 132 of 0, the lower gain.
            if (hls_sm_is_bridge_type(b->sm_type[ch]) && l->pass == 0)
                HLS_AWAIT(hls_call_sm(f, HLS_sm_set_config, hls_code(a, 132, 0), __LINE__));
            locate_window(a, b, l);
            HLS_AWAIT(hls_call_with(f, HLSQX01_center_command, window(a, l->low, l->high), __LINE__));
            HLS_AWAIT(hls_call(f, HLS_rezero_channel, a, __LINE__));
            if (b->sm_type[ch] == 5)
                HLS_AWAIT(hls_call(f, HLS_SMITC_config_rezero_channel, a, __LINE__));
            HLS_AWAIT(hls_get_float(f, a->slot, ch, "OFFSET_VOLTAGE", &b->cal2_offset[ch], 0, __LINE__));
            HLS_AWAIT(hls_get_float(f, a->slot, ch, "FILTERED_SCALAR", &b->cal2_slope[ch], 0, __LINE__));
            {
                float rate = b->sample_rate[ch];
                uint32_t n = rate > 0 ? (uint32_t)rate : 0;
                // One second of samples clamped to 2..100: rate 1000 gives 100 and rate 0.5 gives
                // 2.
                l->n = n < 2 ? 2 : n > 100 ? 100 : n;
                DataFrame *fr = frame_new(l->n, 2, 0);
                if (fr)
                    HLSQX01_set_channel_frame(a->slot, ch, fr);
            }
            HLS_AWAIT(hls_call_with(f, HLS_allow_catch_up, sub(a, 0, 0, 100), __LINE__));
            HLS_AWAIT(hls_call_with(f, HLSQX01_start_channel, sub(a, 1, 1), __LINE__));
            HLS_AWAIT(hls_require(f, a->rec, "SCLK", 0, "ON", __LINE__));
            // The wait is the time those samples take, 100 / 1000 = 0.1 s; a zero rate gives 0.
            HLS_AWAIT(hls_call_with(f, HLSQX01_wait_channel,
                                    sub(a, 0, 0, b->sample_rate[ch] > 0 ? (float)l->n / b->sample_rate[ch] : 0),
                                    __LINE__));
            // The returned frame is owned here and freed right after its sum.
            l->frame = reinterpret_cast<DataFrame *>(f->returned);
            HLS_AWAIT(hls_call(f, HLSQX01_stop_channel, a, __LINE__));
            e_state_task_release(a->rec, "SCLK", 0);
            {
                long sum = 0;
                bool gain10 = false;
                sum_frame(l->frame, &sum);
                if (l->frame)
                    frame_free(l->frame);
                l->frame = nullptr;
                int d = locate_decide(a, b, l, sum, &gain10);
                if (d >= 2) {
                    sys_logf(1, "ERR_volt_locate%d [%s.c%02ld] @ %g volts", d, slot_name(a->slot), (long)ch + 1,
                             (double)l->m);
                    hls_raise(kSource, __LINE__, ERR_Calibration);
                    l->done = 1;
                } else if (d == 1) {
                    l->done = 1;
                } else if (gain10) {
                    l->done = 2;  // one more pass with the same window, then done
                }
            }
            // The loop adds 1 after this, so pass 2 runs with the higher gain and no further pass
            // follows.
            if (l->done == 2) {
                HLS_AWAIT(hls_call_sm(f, HLS_sm_set_config, hls_code(a, 132, 1), __LINE__));
                l->done = 0;
                l->pass = 1;  // the next (and last) pass
            }
        }
        // A bridge channel not inhibited has its zero located again after the passes.
        if (hls_sm_is_bridge_type(b->sm_type[ch]) && !HLSQX01_sm_config_inhibited(a->slot, ch))
            HLS_AWAIT(hls_call(f, HLS_SBM_locate_zero_channel, a, __LINE__));
        pf_step_return(f->task, 0);
        return 0;
    }
}

// ---- zero ----

namespace {
struct ZeroLocals {
    float c;
    float v;
};

void zero_store(HlsTaskArgs *a, ZeroLocals *l)
{
    uint8_t *s = hls_settings(a->slot);
    if (!s)
        return;
    float target = rd_f32(s, rec_at(a->channel, HLS_REC_ZERO));
    // The stored offset makes v * c + offset equal the target: target 0, v 0.01 and c 100 store
    // -1.
    float d = target - l->v * l->c;
    memcpy(s + ctr_at(a->channel, HLS_CTR_OFFSET), &d, 4);
}
} // namespace

extern "C" int HLSQX01_zero_channel(pf_Frame *f)
{
    auto *a = static_cast<HlsTaskArgs *>(f->args);
    auto *l = pf_step_locals<ZeroLocals>(f);
    HlsBoard *b = HLSQX01_get_board(a->slot);
    uint32_t ch = a->channel;
    switch (f->state) {
    default:
        return 0;
    case PF_STATE_ENTER: {
        const uint8_t *s = hls_settings(a->slot);
        if (!b || !s || ch >= b->channel_count)
            return hls_refuse(f, kSource, __LINE__);
        l->c = rd_f32(s, ctr_at(ch, HLS_CTR_SLOPE));
        // Zero slope leaves nothing to zero, and the task returns.
        if (l->c == 0) {
            pf_step_return(f->task, 0);
            return 0;
        }
    }
        if (a->quick) {
            // The quick path centres, takes one sample and uses it unless its count is beyond
            // 32439.
            HLS_AWAIT(hls_call(f, HLSQX01_center_channel, a, __LINE__));
            HLS_AWAIT(hls_call_with(f, HLS_allow_catch_up, sub(a, 0, 0, 100), __LINE__));
            HLS_AWAIT(hls_call_with(f, HLSQX01_start_channel, sub(a, 2, 1), __LINE__));
            HLS_AWAIT(hls_require(f, a->rec, "SCLK", 0, "ON", __LINE__));
            HLS_AWAIT(hls_call(f, HLSQX01_sample_channel, a, __LINE__));
            b->captured[ch].count = (int16_t)f->returned;
            HLS_AWAIT(hls_call(f, HLSQX01_stop_channel, a, __LINE__));
            e_state_task_release(a->rec, "SCLK", 0);
            if (abs((int16_t)b->captured[ch].count) <= 32439) {
                // The count through the first set, then back to volts, is the value stored against
                // the target.
                l->v = (float)(int16_t)b->captured[ch].count * b->cal1_slope[ch] + b->cal1_offset[ch];
                HLSQX01_eng_to_volts(a->slot, ch, &l->v);
                zero_store(a, l);
                pf_step_return(f->task, 0);
                return 0;
            }
        }
        // Without the quick path, or when the quick sample was beyond the limit, the channel is
        // located and its measured value used.
        HLS_AWAIT(hls_call(f, HLSQX01_locate_channel, a, __LINE__));
        l->v = HLSQX01_get_channel_value(1, a->slot, ch);
        zero_store(a, l);
        pf_step_return(f->task, 0);
        return 0;
    }
}

// ---- shunt ----

namespace {
// The shunt of a bridge module's channel goes in: its polarity (a type 4 module) and its
// size. Measuring, the channel is then located with the shunt and without it, and the
// request gets both values and the shunt's own; a measure takes shunts of size 1 or 2 only.
int shunt_steps(pf_Frame *f, bool measure)
{
    auto *a = static_cast<HlsTaskArgs *>(f->args);
    HlsBoard *b = HLSQX01_get_board(a->slot);
    uint32_t ch = a->channel;
    HlsShuntRequest *q = a->shunt;
    // Selection -2 sets polarity 0 and size 2.
    int mag = q ? abs(q->selection) : 0;
    switch (f->state) {
    default:
        return 0;
    case PF_STATE_ENTER:
        if (!b || !q || ch >= b->channel_count || !hls_sm_is_bridge_type(b->sm_type[ch]) ||
            (measure && (mag < 1 || mag > 2)))
            return hls_refuse(f, kSource, __LINE__);
        // Only a type 4 module has config 135 set: 1 for a selection of 0 or more, otherwise 0.
        if (b->sm_type[ch] == 4)
            HLS_AWAIT(hls_call_sm(f, HLS_sm_set_config, hls_code(a, 135, q->selection >= 0 ? 1 : 0), __LINE__));
        HLS_AWAIT(hls_call_sm(f, HLS_sm_set_config, hls_code(a, 131, mag), __LINE__));
        if (measure) {
            HLS_AWAIT(hls_call(f, HLSQX01_locate_channel, a, __LINE__));
            q->with_shunt = HLSQX01_get_channel_value(1, a->slot, ch);
            // Measuring takes the shunt out again for the second locate; installing leaves it in.
            HLS_AWAIT(hls_call_sm(f, HLS_sm_set_config, hls_code(a, 131, 0), __LINE__));
            HLS_AWAIT(hls_call(f, HLSQX01_locate_channel, a, __LINE__));
            q->without_shunt = HLSQX01_get_channel_value(1, a->slot, ch);
            // Size 1 reads the SB_SHUNT_50 value, size 2 the SB_SHUNT_100 value.
            q->shunt_value = hls_sb_value(b, ch, mag == 1 ? SB_SHUNT_50 : SB_SHUNT_100);
        }
        pf_step_return(f->task, 0);
        return 0;
    }
}
} // namespace

extern "C" int HLSQX01_shunt_channel(pf_Frame *f) { return shunt_steps(f, true); }

extern "C" int HLSQX01_shunt_install_channel(pf_Frame *f) { return shunt_steps(f, false); }
