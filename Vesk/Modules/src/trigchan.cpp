// The trigger channels: "TRIG_GEN" (a periodic on/off pattern), "TRIG_INT" (a user
// trigger byte of the run parameters), "BITMTRIG" (bits of a bit map), "TIMETRIG"
// (trigger, delay, then a pulse) and "TRIGZERO" (re-zeroes a channel on a trigger).
// Each publishes one output frame per input frame, of its sample count.
#include <stdlib.h>
#include <string.h>

#include "applcatn/rdsk.h"
#include "applcatn/sysflags.h"
#include "applcatn/test_run.h"
#include "modules/modsupport.h"
#include "modules/setups.h"
#include "vesk/e_sample.h"

namespace {

const char kSource[] = "Vesk/Modules/Trigchan";

// A report location is the source plus a code that tells the reporting steps apart.
ModWhere at(unsigned long line) { return {kSource, line}; }

// Logical inputs carry one byte per sample, unsigned or signed.
const uint32_t kLogical[] = {E_SAMPLE_UINT8, E_SAMPLE_INT8};

enum Kind { kGen, kInt, kBitmap, kTime, kZero };

// One state type serves all five modules and is zeroed by calloc. Each kind uses only its own
// fields. self is checked by mod_check_self on every call and cleared before the state is freed.
struct TrigState {
    TrigState *self;
    Kind kind;
    DataNode *node;
    uint32_t sequence;
    // Holds TRIG_GEN's present output level. TIMETRIG stores here whether a pulse is still running
    // when a frame ends.
    uint8_t level;
    // TRIG_GEN
    uint32_t on, off, countdown;
    // TRIG_INT
    uint32_t index;
    // Shared by TRIG_INT and BITMTRIG; nonzero inverts the output.
    int invert;
    // BITMTRIG
    uint32_t mode;
    uint8_t mask;
    // TIMETRIG
    int32_t trigger_mode;
    // delay_count and sustain_count are the configured lengths that delay and sustain are reloaded
    // from after each pulse.
    uint32_t delay_mode, sustain_mode, delay_count, sustain_count;
    // state is the TIMETRIG step: 1 waits for the trigger, 2 counts the delay and 3 outputs the
    // pulse. Any other value reloads the counts and goes back to 1.
    uint32_t state, delay, sustain;
    uint8_t armed;
    // TRIGZERO
    uint32_t type;
    // TRIGZERO's supp value and running reference, kept as the bits of a float or a uint32
    // according to type. Both start as zero bits, which read as 0 either way.
    union {
        float f;
        uint32_t u;
    } supp, ref;
    // Falling-edge tracking for TRIGZERO's modes other than 1 and 2. was_true is set while the
    // gate is true, and pending marks that the next sample takes the new reference.
    uint8_t was_true, pending;
};

// Accepts null, so refusal paths can call it on whatever they hold.
void free_state(TrigState *s)
{
    if (!s)
        return;
    s->self = nullptr;
    free(s);
}

// The input samples are not read; the frame only sets how many outputs to make. Each toggle sample
// counts toward its own run, hence the minus one. Example with delay 1, on 2 and off 3: 0, 1,1,
// 0,0,0, 1 and so on.
void gen_fill(TrigState *s, uint8_t *out, const uint8_t *, uint32_t n)
{
    for (uint32_t j = 0; j < n; ++j) {
        if (s->countdown > 0) {
            --s->countdown;
        } else if (s->level) {
            s->level = 0;
            s->countdown = s->off - 1;
        } else {
            s->level = 1;
            s->countdown = s->on - 1;
        }
        out[j] = s->level;
    }
}

// Every sample of the frame gets the same value, read once per call, so a change shows from the
// next frame on. Without inversion the byte is copied as it is, not reduced to 0 or 1. With
// inversion a zero byte gives 1 and any other byte gives 0. Without run parameters the byte counts
// as 0.
void int_fill(TrigState *s, uint8_t *out, const uint8_t *, uint32_t n)
{
    const uint8_t *p = rdsk_runparms();
    const uint8_t byte = p ? p[RUNPARMS_USER_TRIGGERS + s->index - 1] : 0;
    const uint8_t v = s->invert ? byte == 0 : byte;
    memset(out, v, n);
}

// Example with mask 0x06 and input 0x02: mode 1 gives 1 and mode 2 gives 0. invert then flips the
// result.
void bitmap_fill(TrigState *s, uint8_t *out, const uint8_t *in, uint32_t n)
{
    const uint8_t flip = s->invert ? 1 : 0;
    for (uint32_t j = 0; j < n; ++j) {
        const uint8_t m = in[j] & s->mask;
        const uint8_t hit = s->mode == 1 ? m != 0 : m == s->mask;
        out[j] = hit ^ flip;
    }
}

// A step that ends with continue leaves j where it is, so the same sample is looked at again in
// the new state. Only steps that write out[j] move on.
void time_fill(TrigState *s, uint8_t *out, const uint8_t *in, uint32_t n)
{
    uint32_t j = 0;
    while (j < n) {
        const bool x = in[j] != 0;
        switch (s->state) {
        case 1:
            // Mode 1 fires on a true sample, mode 2 on the first true sample after a false one,
            // and any other mode on a fall from true to false.
            if (s->trigger_mode == 1) {
                if (x) {
                    s->state = 2;
                    continue;
                }
            } else if (s->trigger_mode == 2) {
                if (!x) {
                    s->armed = 1;
                } else if (s->armed) {
                    s->armed = 0;
                    s->state = 2;
                    continue;
                }
            } else {
                // In the falling-edge mode the falling sample itself outputs 0, and the delay
                // starts with the next sample.
                out[j++] = 0;
                if (x)
                    s->armed = 1;
                else if (s->armed) {
                    s->armed = 0;
                    s->state = 2;
                }
                continue;
            }
            out[j++] = 0;
            break;
        case 2:
            // A delay of zero goes straight to the pulse.
            if (s->delay == 0) {
                s->state = 3;
                continue;
            }
            // A dropped trigger leaves its sample to be looked at again while waiting.
            if ((s->delay_mode == 2 && s->delay == 1 && !x) || (s->delay_mode == 3 && !x)) {
                s->state = 4;
                continue;
            }
            // Delay samples output 0. The count is tested for zero before this decrement, so it
            // cannot wrap.
            out[j++] = 0;
            if (--s->delay == 0)
                s->state = 3;
            break;
        case 3:
            // Sustain mode 2 ends the pulse early at the first false sample, which is looked at
            // again after the reload.
            if (s->sustain_mode == 2 && !x) {
                s->state = 4;
                continue;
            }
            out[j++] = 1;
            // sustain starts at 1 or more, because SustainCount is refused below 1, so this
            // decrement cannot wrap.
            if (--s->sustain == 0)
                s->state = 4;
            break;
        // Reloads without consuming a sample. Example with mode 1, delay 2, sustain 3 and an input
        // that is always true: 0,0,1,1,1, then the reload re-triggers on the next sample and gives
        // 0,0,1,1,1 again.
        default:
            s->delay = s->delay_count;
            s->sustain = s->sustain_count;
            s->state = 1;
            break;
        }
    }
    s->level = s->state == 3;
}

// kClamp: the uint32 form, which gives 0 below the reference. int32 runs through the
// uint32 form without it: the same bits, wrapping instead of overflowing.
template <class T, bool kClamp>
void zero_fill(TrigState *s, T *out, const T *in, const uint8_t *g, uint32_t n)
{
    // The reference and supp value are read out of their unions once per call, and the reference
    // is written back at the end.
    T r, supp;
    memcpy(&r, &s->ref, sizeof r);
    memcpy(&supp, &s->supp, sizeof supp);
    for (uint32_t j = 0; j < n; ++j) {
        const T x = in[j];
        const bool t = g[j] != 0;
        // Mode 1 takes a new reference at every true gate sample, so those samples output exactly
        // supp. Mode 2 does so only at the first true sample after a false one.
        if (s->trigger_mode == 1) {
            if (t)
                r = static_cast<T>(x - supp);
        } else if (s->trigger_mode == 2) {
            if (!t)
                s->armed = 1;
            else if (s->armed) {
                s->armed = 0;
                r = static_cast<T>(x - supp);
            }
        } else {
            // pending is checked before this sample's gate, so after a fall from true to false the
            // next sample sets the reference. Example with supp 5, gate 1,0,0 and x 10,20,30: the
            // outputs are 10,20,5.
            if (s->pending) {
                s->pending = 0;
                r = static_cast<T>(x - supp);
            }
            if (t)
                s->was_true = 1;
            else if (s->was_true) {
                s->was_true = 0;
                s->pending = 1;
            }
        }
        // uint32 outputs stop at 0 instead of wrapping below the reference. float and int32
        // subtract straight.
        if constexpr (kClamp)
            out[j] = x >= r ? x - r : 0;
        else
            out[j] = static_cast<T>(x - r);
    }
    memcpy(&s->ref, &r, sizeof r);
}

// Every kind reads a frame for its count, and TRIGZERO also takes the gate. One output frame of
// the same count is published per call.
void trig_process(void *state, List *work)
{
    auto *s = static_cast<TrigState *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(100))) {
        mod_drain(work);
        return;
    }
    DataFrame *frames[2] = {};
    const uint32_t inputs = s->kind == kZero ? 2 : 1;
    if (!mod_take(work, frames, inputs, true, at(105)))
        return;
    const uint32_t n = frames[0]->count;
    // TRIGZERO outputs 4-byte samples (float32, uint32 or int32); the others output one byte.
    DataFrame *out = mod_new_frame(n, s->kind == kZero ? 4 : 1, at(110));
    // Input frames are released even when no output frame can be made.
    if (!out) {
        mod_free_frames(frames, inputs);
        return;
    }
    const auto *in = static_cast<const uint8_t *>(frames[0]->samples);
    auto *o = static_cast<uint8_t *>(out->samples);
    switch (s->kind) {
    case kGen: gen_fill(s, o, in, n); break;
    case kInt: int_fill(s, o, in, n); break;
    case kBitmap: bitmap_fill(s, o, in, n); break;
    case kTime: time_fill(s, o, in, n); break;
    case kZero: {
        const auto *g = static_cast<const uint8_t *>(frames[1]->samples);
        if (s->type == E_SAMPLE_FLOAT32)
            zero_fill<float, false>(s, static_cast<float *>(out->samples), static_cast<const float *>(frames[0]->samples), g, n);
        else if (s->type == E_SAMPLE_UINT32)
            zero_fill<uint32_t, true>(s, static_cast<uint32_t *>(out->samples),
                                      static_cast<const uint32_t *>(frames[0]->samples), g, n);
        else // int32 in wrap-around arithmetic, as the integer sums of the device
            zero_fill<uint32_t, false>(s, static_cast<uint32_t *>(out->samples),
                                       static_cast<const uint32_t *>(frames[0]->samples), g, n);
        break;
    }
    }
    mod_publish(s->node, out, n, &s->sequence);
    mod_free_frames(frames, inputs);
}

// Frees only a state that passes the self check.
void trig_finish(void *state)
{
    auto *s = static_cast<TrigState *>(state);
    if (mod_check_self(s, s ? s->self : nullptr, at(200)))
        free_state(s);
}

// The state, the input and the logical output that the first four share. Null when
// refused (reported; nothing left allocated).
TrigState *logical_setup(ModuleSlot *slot, Profile *p, Kind kind, bool logical_input, unsigned long line)
{
    if (!slot || !p) {
        mod_report(at(line), ERR_BadRequest);
        return nullptr;
    }
    long long type = 0;
    if (!mod_key_int(p, "odtype.0", 0, 0xFFFF, &type, at(line + 1)))
        return nullptr;
    if (type != E_SAMPLE_UINT8) {
        sys_logf(0, "%s: output sample type %lld", kSource, type);
        mod_report(at(line + 2), ERR_BadRequest);
        return nullptr;
    }
    auto *s = static_cast<TrigState *>(calloc(1, sizeof(TrigState)));
    if (!s) {
        mod_report(at(line + 3), ERR_Memory);
        return nullptr;
    }
    s->self = s;
    s->kind = kind;
    // Without logical_input no type list is given. TRIG_GEN and TRIG_INT never read the input
    // samples.
    if (!mod_input(slot, p, "inode.0", logical_input ? kLogical : nullptr, logical_input ? 2 : 0, at(line + 4)) ||
        !(s->node = mod_output(p, "onode.0", E_SAMPLE_UINT8, 1.0f, 0.0f, p, 7220, at(line + 5)))) {
        free_state(s);
        return nullptr;
    }
    return s;
}

void install(ModuleSlot *slot, TrigState *s)
{
    slot->state = s;
    slot->process = trig_process;
    slot->finish = trig_finish;
}

} // namespace

extern "C" {

// All keys are read before logical_setup, so a refused key leaves nothing allocated.
void setup_TRIG_GEN(void *vslot, Profile *p)
{
    long long on = 0, off = 0, delay = 0;
    // A zero on or off count would wrap the countdown.
    if (!mod_key_int(p, "OnSamples", 1, UINT32_MAX, &on, at(300)) ||
        !mod_key_int(p, "OffSamples", 1, UINT32_MAX, &off, at(301)) ||
        !mod_key_int(p, "DelaySamples", 0, UINT32_MAX, &delay, at(302)))
        return;
    TrigState *s = logical_setup(static_cast<ModuleSlot *>(vslot), p, kGen, false, 310);
    if (!s)
        return;
    s->on = static_cast<uint32_t>(on);
    s->off = static_cast<uint32_t>(off);
    // DelaySamples becomes the first countdown: that many 0 samples come before the first on run.
    s->countdown = static_cast<uint32_t>(delay);
    s->level = 0;
    install(static_cast<ModuleSlot *>(vslot), s);
}

void setup_TRIG_INT(void *vslot, Profile *p)
{
    long long index = 0, invert = 0;
    // TrigIndex picks the byte at RUNPARMS_USER_TRIGGERS + index - 1, so index 1 reads the first
    // user trigger byte.
    if (!mod_key_int(p, "TrigIndex", 1, 8, &index, at(400)) ||
        !mod_key_int(p, "TrigInvert", INT32_MIN, INT32_MAX, &invert, at(401)))
        return;
    TrigState *s = logical_setup(static_cast<ModuleSlot *>(vslot), p, kInt, false, 410);
    if (!s)
        return;
    s->index = static_cast<uint32_t>(index);
    s->invert = invert != 0;
    install(static_cast<ModuleSlot *>(vslot), s);
}

void setup_BITMTRIG(void *vslot, Profile *p)
{
    long long mode = 0, mask = 0, invert = 0;
    if (!mod_key_int(p, "BitmapCheckMode", 1, 2, &mode, at(500)) || !mod_key_int(p, "Mask", 1, 255, &mask, at(501)) ||
        !mod_key_int(p, "DoInvert", INT32_MIN, INT32_MAX, &invert, at(502)))
        return;
    TrigState *s = logical_setup(static_cast<ModuleSlot *>(vslot), p, kBitmap, true, 510);
    if (!s)
        return;
    s->mode = static_cast<uint32_t>(mode);
    s->mask = static_cast<uint8_t>(mask);
    s->invert = invert != 0;
    install(static_cast<ModuleSlot *>(vslot), s);
}

void setup_TIMETRIG(void *vslot, Profile *p)
{
    // DelayCount 0 is allowed and skips the delay. SustainCount must be at least 1, since the
    // pulse counter is decremented before it is tested.
    long long trigger = 0, delay_mode = 0, sustain_mode = 0, delay = 0, sustain = 0;
    // Another delay or sustain mode would never leave its state.
    if (!mod_key_int(p, "TriggerMode", INT32_MIN, INT32_MAX, &trigger, at(600)) ||
        !mod_key_int(p, "DelayMode", 1, 3, &delay_mode, at(601)) ||
        !mod_key_int(p, "SustainMode", 1, 2, &sustain_mode, at(602)) ||
        !mod_key_int(p, "DelayCount", 0, UINT32_MAX, &delay, at(603)) ||
        !mod_key_int(p, "SustainCount", 1, UINT32_MAX, &sustain, at(604)))
        return;
    TrigState *s = logical_setup(static_cast<ModuleSlot *>(vslot), p, kTime, true, 610);
    if (!s)
        return;
    s->trigger_mode = static_cast<int32_t>(trigger);
    s->delay_mode = static_cast<uint32_t>(delay_mode);
    s->sustain_mode = static_cast<uint32_t>(sustain_mode);
    s->delay_count = s->delay = static_cast<uint32_t>(delay);
    s->sustain_count = s->sustain = static_cast<uint32_t>(sustain);
    // Starts out waiting for a trigger and armed, so in mode 2 a true first sample fires.
    s->state = 1;
    s->armed = 1;
    install(static_cast<ModuleSlot *>(vslot), s);
}

void setup_TRIGZERO(void *vslot, Profile *p)
{
    auto *slot = static_cast<ModuleSlot *>(vslot);
    if (!slot || !p) {
        mod_report(at(700), ERR_BadRequest);
        return;
    }
    long long type = 0, mode = 0;
    if (!mod_key_int(p, "odtype.0", 0, 0xFFFF, &type, at(701)) ||
        !mod_key_int(p, "TriggerMode", INT32_MIN, INT32_MAX, &mode, at(702)))
        return;
    // Only 4-byte sample types are accepted, to match the 4-byte output frame.
    if (type != E_SAMPLE_FLOAT32 && type != E_SAMPLE_UINT32 && type != E_SAMPLE_INT32) {
        sys_logf(0, "%s: output sample type %lld", kSource, type);
        mod_report(at(705), ERR_BadRequest);
        return;
    }
    auto *s = static_cast<TrigState *>(calloc(1, sizeof(TrigState)));
    if (!s) {
        mod_report(at(710), ERR_Memory);
        return;
    }
    s->self = s;
    s->kind = kZero;
    s->type = static_cast<uint32_t>(type);
    s->trigger_mode = static_cast<int32_t>(mode);
    // The supp value is read as a real for float32, and otherwise as an integer within the type's
    // range.
    if (type == E_SAMPLE_FLOAT32) {
        double v = 0;
        if (!mod_key_real(p, "SuppValue", &v, at(715))) {
            free_state(s);
            return;
        }
        s->supp.f = static_cast<float>(v);
    } else {
        long long v = 0;
        const bool u = type == E_SAMPLE_UINT32;
        if (!mod_key_int(p, "SuppValue", u ? 0 : INT32_MIN, u ? UINT32_MAX : INT32_MAX, &v, at(716))) {
            free_state(s);
            return;
        }
        // int32 values are kept as their two's-complement bits, so -1 is stored as 0xFFFFFFFF.
        s->supp.u = static_cast<uint32_t>(v);
    }
    // The data must be of the output's kind: it is read as samples of that type.
    const uint32_t data_type = static_cast<uint32_t>(type);
    // The data input must be exactly the output type. The output takes the data node's scale and
    // offset, since the subtraction keeps the units.
    DataNode *data = mod_input(slot, p, "inode.0", &data_type, 1, at(720));
    if (!data || !mod_input(slot, p, "bnode", kLogical, 2, at(721)) ||
        !(s->node = mod_output(p, "onode.0", data_type, data->scale, data->offset, p, 7220, at(722)))) {
        free_state(s);
        return;
    }
    // In mode 2 a true first gate fires. In the falling-edge modes a false first gate counts as a
    // fall. Until the first trigger the reference is 0, so the output equals the input.
    s->armed = 1;
    s->was_true = 1;
    install(slot, s);
}

} // extern "C"
