// "MINTRACK", "MAXTRACK" and "RNGTRACK": the smallest value so far, the largest, or the
// range between them, on float32 values or raw int16 counts, optionally reset by a gate.
#include <float.h>
#include <stdlib.h>

#include "applcatn/sysflags.h"
#include "modules/modsupport.h"
#include "modules/setups.h"
#include "vesk/e_sample.h"

namespace {

// Source names passed in every report location. MINTRACK and MAXTRACK share kMinMax, RNGTRACK uses
// kRange, and the matching finish function reports under the same name.
const char kMinMax[] = "Vesk/Modules/MinMaxtrack";
const char kRange[] = "Vesk/Modules/Rngtrack";

enum Kind { kMin, kMax, kRng };

// One instance per module slot, zeroed by calloc at setup. self points back to the instance, is
// checked by mod_check_self on every call and is cleared at finish.
struct Tracker {
    Tracker *self;
    DataNode *node;
    uint32_t sequence;
    const char *source;
    // Both forms keep their extremes here: int16 counts fit a float exactly.
    float min, max;
    // Values the extremes restart from on a reset. They are the empty extremes, so the next sample
    // replaces both: FLT_MAX and -FLT_MAX for float32, 32767 and -32768 for int16 counts.
    float min_start, max_start;
    // 1 restarts the extremes at every sample where the gate is true. 2 restarts them on the first
    // true sample after a false one. Any other value resets after the sample where the gate falls
    // from true to false. Without ResetEnable this is never read and stays 0.
    int32_t trigger_mode;
    // armed serves mode 2 and previous the falling-edge modes. Both start at 1, so a true first
    // sample restarts in mode 2 and a false first sample resets in the other modes.
    uint8_t armed, previous;
};

// Widens the extremes to take in x. Starting from the empty extremes, the first x becomes both min
// and max.
void update(Tracker *s, float x)
{
    if (x < s->min)
        s->min = x;
    if (x > s->max)
        s->max = x;
}

// Restarts the extremes at x alone, so that sample outputs x itself for MIN and MAX and 0 for the
// range.
void set_both(Tracker *s, float x)
{
    s->min = x;
    s->max = x;
}

// The output is chosen at compile time. The float range is taken in long double before narrowing.
// The int16 range is taken in int32, so max 32767 and min -32768 give 65535, which fits the uint16
// output.
template <Kind K, class Out>
Out output(const Tracker *s)
{
    if constexpr (K == kMin)
        return static_cast<Out>(s->min);
    else if constexpr (K == kMax)
        return static_cast<Out>(s->max);
    else if constexpr (sizeof(Out) == 4)
        return static_cast<Out>(static_cast<long double>(s->max) - static_cast<long double>(s->min));
    else
        return static_cast<Out>(static_cast<int32_t>(s->max) - static_cast<int32_t>(s->min));
}

// There is one instantiation per kind, sample types and gating, chosen by pick at setup. The
// extremes carry over between calls, so each output is a running value over all frames since the
// last reset.
template <Kind K, class In, class Out, bool Gated>
void track(void *state, List *work)
{
    auto *s = static_cast<Tracker *>(state);
    const ModWhere where{s ? s->source : kMinMax, 100};
    // A missing or foreign state still drains the work list, so the queued frames are not left
    // behind.
    if (!mod_check_self(s, s ? s->self : nullptr, where)) {
        mod_drain(work);
        return;
    }
    DataFrame *f[2] = {nullptr, nullptr};
    // The gated form takes the data frame and the gate frame together, and nothing is processed
    // unless all of them are taken.
    if (!mod_take(work, f, Gated ? 2 : 1, Gated, {s->source, 105}))
        return;
    // There is one output sample per data sample. The gate is read at the same indexes.
    const uint32_t n = f[0]->count;
    DataFrame *out = mod_new_frame(n, sizeof(Out), {s->source, 110});
    if (out) {
        const auto *in = static_cast<const In *>(f[0]->samples);
        const uint8_t *gate = Gated ? static_cast<const uint8_t *>(f[1]->samples) : nullptr;
        auto *o = static_cast<Out *>(out->samples);
        for (uint32_t i = 0; i < n; ++i) {
            // int16 counts convert to float exactly, so the int forms lose nothing by working in
            // float.
            const float x = static_cast<float>(in[i]);
            if constexpr (!Gated) {
                update(s, x);
                o[i] = output<K, Out>(s);
            } else {
                const bool g = gate[i] != 0;
                if (s->trigger_mode == 1) {
                    if (g)
                        set_both(s, x);
                    else
                        update(s, x);
                } else if (s->trigger_mode == 2) {
                    // In mode 2 a false gate arms. The first true sample after it restarts and
                    // disarms, and later true samples keep accumulating.
                    if (!g) {
                        s->armed = 1;
                        update(s, x);
                    } else if (s->armed) {
                        s->armed = 0;
                        set_both(s, x);
                    } else {
                        update(s, x);
                    }
                } else {
                    update(s, x);
                }
                o[i] = output<K, Out>(s);
                // In the falling-edge modes the reset comes after the output, so the falling
                // sample is still reported with the old extremes. Example for MINTRACK: gate
                // 1,1,0,1 with x 5,3,4,7 gives 5,3,3,7.
                if (s->trigger_mode != 1 && s->trigger_mode != 2) {
                    if (!g && s->previous) {
                        s->min = s->min_start;
                        s->max = s->max_start;
                    }
                    s->previous = g;
                }
            }
        }
        mod_publish(s->node, out, n, &s->sequence);
    }
    // Input frames are freed whether or not an output frame could be made.
    mod_free_frames(f, Gated ? 2 : 1);
}

void tracker_finish(void *state)
{
    auto *s = static_cast<Tracker *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, {kMinMax, 200}))
        return;
    s->self = nullptr;
    free(s);
}

void rngtrack_finish(void *state)
{
    auto *s = static_cast<Tracker *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, {kRange, 200}))
        return;
    s->self = nullptr;
    free(s);
}

using Process = void (*)(void *, List *);

// Settles the gating once at setup, so the per-sample loop never tests for it.
template <Kind K, class In, class Out>
Process pick(bool gated)
{
    return gated ? track<K, In, Out, true> : track<K, In, Out, false>;
}

// Settings are read and checked before anything is allocated. After the allocation, each refusal
// frees the state, and the slot is filled only once every step has succeeded.
void tracker_setup(ModuleSlot *slot, Profile *p, Kind kind)
{
    const char *source = kind == kRng ? kRange : kMinMax;
    if (!slot || !p) {
        mod_report({source, 300}, ERR_BadRequest);
        return;
    }
    long long reset = 0, mode = 0, type = 0;
    uint32_t frame_size = 0;
    if (!mod_key_int(p, "ResetEnable", INT32_MIN, INT32_MAX, &reset, {source, 305}) ||
        (reset && !mod_key_int(p, "TriggerMode", INT32_MIN, INT32_MAX, &mode, {source, 306})) ||
        !mod_frame_size(p, &frame_size, {source, 307}) || !mod_key_int(p, "odtype.0", 0, 0xFFFF, &type, {source, 308}))
        return;
    // The int forms report MIN and MAX as int16 counts and the range as uint16, since a span of
    // int16 values can reach 65535.
    const uint32_t int_type = kind == kRng ? E_SAMPLE_UINT16 : E_SAMPLE_INT16;
    if (type != E_SAMPLE_FLOAT32 && type != int_type) {
        sys_logf(0, "%s: output sample type %lld", source, type);
        mod_report({source, 310}, ERR_BadRequest);
        return;
    }
    const bool floats = type == E_SAMPLE_FLOAT32;
    auto *s = static_cast<Tracker *>(calloc(1, sizeof(Tracker)));
    if (!s) {
        mod_report({source, 315}, ERR_Memory);
        return;
    }
    s->self = s;
    s->source = source;
    // The float32 forms read float32 samples, the int16 forms int16 counts: another type
    // would be read as the wrong width.
    const uint32_t accepted = floats ? E_SAMPLE_FLOAT32 : E_SAMPLE_INT16;
    static const uint32_t kLogical[] = {E_SAMPLE_UINT8, E_SAMPLE_INT8};
    DataNode *in = mod_input(slot, p, "inode.0", &accepted, 1, {source, 320});
    if (!in || (reset && !mod_input(slot, p, "bnode", kLogical, 2, {source, 321}))) {
        free(s);
        return;
    }
    // A range is a difference, so the offset cancels and the slope's sign is dropped. For example,
    // an input scale of -0.5 gives a range output of scale 0.5 and offset 0.
    const float scale = kind == kRng ? (in->scale < 0 ? -in->scale : in->scale) : in->scale;
    const float offset = kind == kRng ? 0.0f : in->offset;
    if (!(s->node = mod_output(p, "onode.0", static_cast<uint32_t>(type), scale, offset, p, 7220, {source, 325}))) {
        free(s);
        return;
    }
    s->trigger_mode = static_cast<int32_t>(mode);
    s->armed = 1;
    s->previous = 1;
    const bool gated = reset != 0;
    Process process = nullptr;
    if (floats) {
        s->min_start = FLT_MAX;
        s->max_start = -FLT_MAX;
        process = kind == kMin ? pick<kMin, float, float>(gated)
                  : kind == kMax ? pick<kMax, float, float>(gated)
                                 : pick<kRng, float, float>(gated);
    } else {
        s->min_start = 32767;
        s->max_start = -32768;
        // Example: with an output scale of -2 the largest count is the smallest engineering value,
        // so MINTRACK tracks the raw maximum.
        Kind raw = kind;
        // With a negative (or no) slope the raw extremes are the engineering ones swapped.
        if (kind != kRng && !(s->node->scale > 0))
            raw = kind == kMin ? kMax : kMin;
        process = raw == kMin ? pick<kMin, int16_t, int16_t>(gated)
                  : raw == kMax ? pick<kMax, int16_t, int16_t>(gated)
                                : pick<kRng, int16_t, uint16_t>(gated);
    }
    // The extremes start empty, as after a reset.
    s->min = s->min_start;
    s->max = s->max_start;
    slot->state = s;
    slot->process = process;
    slot->finish = kind == kRng ? rngtrack_finish : tracker_finish;
}

} // namespace

extern "C" {

// C entry points. The slot arrives untyped and is handed on as a ModuleSlot.
void setup_MINTRACK(void *slot, Profile *p) { tracker_setup(static_cast<ModuleSlot *>(slot), p, kMin); }
void setup_MAXTRACK(void *slot, Profile *p) { tracker_setup(static_cast<ModuleSlot *>(slot), p, kMax); }
void setup_RNGTRACK(void *slot, Profile *p) { tracker_setup(static_cast<ModuleSlot *>(slot), p, kRng); }

} // extern "C"
