// The summing channel "SUMER" (see modules/sumer.h).
#include "modules/sumer.h"

#include <math.h>
#include <stdlib.h>

#include "applcatn/sysflags.h"
#include "modules/modsupport.h"
#include "vesk/e_sample.h"

namespace {

ModWhere at(unsigned long line) { return {SUMER_SOURCE, line}; }

// Per-instance state. Which member of sum is live depends on the chosen kind: f for a float sum, d
// for a double sum, u for either integer sum. exceed holds the limit as a float for float and
// double sums, and as the raw 32-bit pattern for integer ones.
struct Sumer {
    Sumer *self;
    DataNode *node;
    uint32_t frame_size;
    uint32_t sequence;
    uint32_t inputs;      // 1, or 2 with the gate
    float scale_factor;
    float initial;
    int double_sum;
    union {
        float f;
        double d;
        uint32_t u;
    } sum;
    union {
        float f;
        uint32_t u;
    } exceed;
    // armed and previous are edge memories for the reset variants; both start at 1 in setup and
    // persist across frames.
    int32_t trigger_mode;
    uint8_t armed;
    uint8_t previous;
};

// How each kind of sum adds a sample, restarts and tests its limit.
struct FloatSum {
    using In = float;
    using Acc = float;
    static Acc &sum(Sumer *s) { return s->sum.f; }
    // Float sums scale each sample by ScaleFactor and restart at InitialValue.
    static Acc addend(const Sumer *s, In x) { return s->scale_factor * x; }
    static Acc reset(const Sumer *s) { return s->initial; }
    static float out(Acc v) { return v; }
    // Tested before rounding to float32, so the exceeding sample already shows R.
    static bool exceeds(const Sumer *s, Acc S, Acc a, Acc *t)
    {
        // The sum is formed once in double; t receives it rounded to float, and that is the value
        // kept when no reset happens.
        const double wide = static_cast<double>(S) + static_cast<double>(a);
        *t = static_cast<Acc>(wide);
        return fabs(wide) > static_cast<double>(s->exceed.f);
    }
};

// Works like FloatSum, but the running sum is a double and the limit test is done in long double;
// the output is rounded to float32.
struct DoubleSum {
    using In = float;
    using Acc = double;
    static Acc &sum(Sumer *s) { return s->sum.d; }
    static Acc addend(const Sumer *s, In x) { return static_cast<double>(s->scale_factor * x); }
    static Acc reset(const Sumer *s) { return s->initial; }
    static float out(Acc v) { return static_cast<float>(v); }
    static bool exceeds(const Sumer *s, Acc S, Acc a, Acc *t)
    {
        const long double wide = static_cast<long double>(S) + static_cast<long double>(a);
        *t = static_cast<Acc>(wide);
        return fabsl(wide) > static_cast<long double>(s->exceed.f);
    }
};

// Integer sums add in 32-bit wrap-around arithmetic.
struct Uint32Sum {
    using In = uint32_t;
    using Acc = uint32_t;
    static Acc &sum(Sumer *s) { return s->sum.u; }
    // Integer sums ignore ScaleFactor and InitialValue: each raw sample is added, and a reset
    // returns to 0.
    static Acc addend(const Sumer *, In x) { return x; }
    static Acc reset(const Sumer *) { return 0; }
    static uint32_t out(Acc v) { return v; }
    static bool exceeds(const Sumer *s, Acc S, Acc a, Acc *t)
    {
        *t = S + a;
        // This is an unsigned test on the wrapped sum. 0xFFFFFFF0 plus 0x20 wraps to 0x10, which
        // does not exceed a limit of 100, so no reset occurs.
        return *t > s->exceed.u;
    }
};

// Shares everything with Uint32Sum except the limit test. The templates call K::exceeds, so this
// version hides the base one.
struct Int32Sum : Uint32Sum {
    static bool exceeds(const Sumer *s, Acc S, Acc a, Acc *t)
    {
        *t = S + a;
        // The wrapped sum is read as signed and its magnitude taken in 64 bits, so -2147483648
        // yields 2147483648 without overflow.
        const int64_t v = static_cast<int32_t>(*t);
        return (v < 0 ? -v : v) > static_cast<int32_t>(s->exceed.u);
    }
};

// The variants are: plain summing; summing only while the gate is true; three reset rules picked
// by trigger mode; summing while true with a reset when the gate falls; and reset when the limit
// is passed.
enum Variant { kPlain, kGated, kReset1, kReset2, kResetOther, kGatedReset, kExceed };

template <class K, Variant V>
void sum_samples(Sumer *s, typename K::In const *in, const uint8_t *g, decltype(K::out(0)) *o, uint32_t n)
{
    // Works on local copies of the sum and the edge flags and stores them back after the loop, so
    // the state carries into the next frame.
    typename K::Acc S = K::sum(s);
    const typename K::Acc R = K::reset(s);
    uint8_t armed = s->armed, previous = s->previous;
    for (uint32_t j = 0; j < n; ++j) {
        const typename K::Acc a = K::addend(s, in[j]);
        if constexpr (V == kPlain) {
            S = static_cast<typename K::Acc>(S + a);
            o[j] = K::out(S);
        } else if constexpr (V == kGated) {
            if (g[j])
                S = static_cast<typename K::Acc>(S + a);
            o[j] = K::out(S);
        } else if constexpr (V == kReset1) {
            // In trigger mode 1, every true gate sample sets the sum to R and drops that sample's
            // addend.
            S = g[j] ? R : static_cast<typename K::Acc>(S + a);
            o[j] = K::out(S);
        } else if constexpr (V == kReset2) {
            // Trigger mode 2 resets on a rising edge. armed is set by any false sample and cleared
            // by the reset. Gates 0,1,1,0,1 give add, reset, add, add, reset. Because armed starts
            // at 1, a true first sample also resets.
            if (!g[j]) {
                armed = 1;
                S = static_cast<typename K::Acc>(S + a);
            } else if (armed) {
                armed = 0;
                S = R;
            } else {
                S = static_cast<typename K::Acc>(S + a);
            }
            o[j] = K::out(S);
        } else if constexpr (V == kResetOther) {
            S = static_cast<typename K::Acc>(S + a);
            o[j] = K::out(S);
            // The reset comes after the output, on a falling edge, so the falling sample still
            // shows the full sum and the next one starts from R. previous starts at 1, so a false
            // first sample resets.
            if (!g[j] && previous)
                S = R;
            previous = g[j] != 0;
        } else if constexpr (V == kGatedReset) {
            if (g[j]) {
                S = static_cast<typename K::Acc>(S + a);
                o[j] = K::out(S);
                previous = 1;
            } else {
                // While the gate is false, the held sum is output. On the first false after a
                // true, the sum is set to R after that output, so later false samples show R.
                o[j] = K::out(S);
                if (previous)
                    S = R;
                previous = 0;
            }
        } else {
            typename K::Acc t;
            // When the new sum passes the limit, that sample's output is R itself, not the sum.
            S = K::exceeds(s, S, a, &t) ? R : t;
            o[j] = K::out(S);
        }
    }
    K::sum(s) = S;
    s->armed = armed;
    s->previous = previous;
}

template <class K, Variant V>
void sumer_process(void *state, List *work)
{
    auto *s = static_cast<Sumer *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(100))) {
        mod_drain(work);
        return;
    }
    DataFrame *frames[2] = {};
    // Takes one data frame, plus the gate frame when inputs is 2. n comes from the data frame, and
    // the gate is read as one byte per sample.
    if (!mod_take(work, frames, s->inputs, true, at(105)))
        return;
    const uint32_t n = frames[0]->count;
    DataFrame *out = mod_new_frame(n, 4, at(110));
    if (out) {
        const auto *g = s->inputs > 1 ? static_cast<const uint8_t *>(frames[1]->samples) : nullptr;
        sum_samples<K, V>(s, static_cast<typename K::In const *>(frames[0]->samples), g,
                          static_cast<decltype(K::out(0)) *>(out->samples), n);
        mod_publish(s->node, out, n, &s->sequence);
    }
    // Input frames are freed whether or not an output frame was made.
    mod_free_frames(frames, s->inputs);
}

void sumer_finish(void *state)
{
    auto *s = static_cast<Sumer *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(120)))
        return;
    s->self = nullptr;
    free(s);
}

// The 20 process variants by sum kind and options (the reset variants by trigger mode).
void (*const sumer_float)(void *, List *) = sumer_process<FloatSum, kPlain>;
void (*const sumer_double)(void *, List *) = sumer_process<DoubleSum, kPlain>;
void (*const sumer_uint32)(void *, List *) = sumer_process<Uint32Sum, kPlain>;
void (*const sumer_int32)(void *, List *) = sumer_process<Int32Sum, kPlain>;
void (*const sumer_float_gated)(void *, List *) = sumer_process<FloatSum, kGated>;
void (*const sumer_double_gated)(void *, List *) = sumer_process<DoubleSum, kGated>;
void (*const sumer_uint32_gated)(void *, List *) = sumer_process<Uint32Sum, kGated>;
void (*const sumer_int32_gated)(void *, List *) = sumer_process<Int32Sum, kGated>;
void (*const sumer_float_gated_reset)(void *, List *) = sumer_process<FloatSum, kGatedReset>;
void (*const sumer_double_gated_reset)(void *, List *) = sumer_process<DoubleSum, kGatedReset>;
void (*const sumer_uint32_gated_reset)(void *, List *) = sumer_process<Uint32Sum, kGatedReset>;
void (*const sumer_int32_gated_reset)(void *, List *) = sumer_process<Int32Sum, kGatedReset>;
void (*const sumer_float_exceed)(void *, List *) = sumer_process<FloatSum, kExceed>;
void (*const sumer_double_exceed)(void *, List *) = sumer_process<DoubleSum, kExceed>;
void (*const sumer_uint32_exceed)(void *, List *) = sumer_process<Uint32Sum, kExceed>;
void (*const sumer_int32_exceed)(void *, List *) = sumer_process<Int32Sum, kExceed>;

// TriggerMode 1 and 2 each pick their own reset rule; every other value, including 0, picks
// kResetOther.
template <class K>
void (*sumer_reset(int32_t mode))(void *, List *)
{
    if (mode == 1)
        return sumer_process<K, kReset1>;
    if (mode == 2)
        return sumer_process<K, kReset2>;
    return sumer_process<K, kResetOther>;
}
void (*sumer_float_reset(int32_t mode))(void *, List *) { return sumer_reset<FloatSum>(mode); }
void (*sumer_double_reset(int32_t mode))(void *, List *) { return sumer_reset<DoubleSum>(mode); }
void (*sumer_uint32_reset(int32_t mode))(void *, List *) { return sumer_reset<Uint32Sum>(mode); }
void (*sumer_int32_reset(int32_t mode))(void *, List *) { return sumer_reset<Int32Sum>(mode); }

using Process = void (*)(void *, List *);

} // namespace

extern "C" void sumer_setup(void *vslot, Profile *p)
{
    auto *slot = static_cast<ModuleSlot *>(vslot);
    if (!slot || !p) {
        mod_report(at(200), ERR_BadRequest);
        return;
    }
    auto *s = static_cast<Sumer *>(calloc(1, sizeof(Sumer)));
    if (!s) {
        mod_report(at(205), ERR_Memory);
        return;
    }
    s->self = s;
    long long type = 0, reset = 0, on_true = 0, exceed = 0, dbl = 0, mode = 0;
    // Each step runs only while ok holds, so the first refusal skips the rest; s is freed at the
    // end on any failure.
    bool ok = mod_key_int(p, "odtype.0", 0, 0xFFFF, &type, at(210));
    if (ok && type != E_SAMPLE_FLOAT32 && type != E_SAMPLE_UINT32 && type != E_SAMPLE_INT32) {
        sys_logf(0, "%s: output sample type %lld", SUMER_SOURCE, type);
        mod_report(at(215), ERR_BadRequest);
        ok = false;
    }
    const bool is_float = type == E_SAMPLE_FLOAT32;
    // The samples are read as the output's kind: float32 for a float sum, 32-bit
    // integers for an integer sum.
    static const uint32_t kFloat[] = {E_SAMPLE_FLOAT32};
    static const uint32_t kInt[] = {E_SAMPLE_UINT32, E_SAMPLE_INT32};
    // Integer sums accept either 32-bit integer input type.
    ok = ok && mod_input(slot, p, "inode.0", is_float ? kFloat : kInt, is_float ? 1 : 2, at(220));
    ok = ok && mod_key_int(p, "ResetEnable", INT32_MIN, INT32_MAX, &reset, at(225)) &&
         mod_key_int(p, "SumOnTrue", INT32_MIN, INT32_MAX, &on_true, at(226)) &&
         mod_key_int(p, "ResetOnExceed", INT32_MIN, INT32_MAX, &exceed, at(227)) &&
         (!is_float || mod_key_int(p, "DoDoubleSum", INT32_MIN, INT32_MAX, &dbl, at(228)));
    // Either gate option needs the logical input, and ResetOnExceed is allowed only without a
    // gate.
    const bool gate = reset || on_true;
    if (ok && gate && exceed) {
        sys_logf(0, "%s: ResetOnExceed with a gate", SUMER_SOURCE);
        mod_report(at(230), ERR_BadRequest);
        ok = false;
    }
    static const uint32_t kLogical[] = {E_SAMPLE_UINT8, E_SAMPLE_INT8};
    if (ok && gate) {
        // TriggerMode is read whenever ResetEnable is set. With SumOnTrue also set, the
        // gated-reset variant is chosen, and it does not use the mode.
        ok = mod_input(slot, p, "bnode", kLogical, 2, at(235)) &&
             (!reset || mod_key_int(p, "TriggerMode", INT32_MIN, INT32_MAX, &mode, at(236)));
    }
    if (ok && !gate && exceed) {
        if (is_float) {
            double v = 0;
            ok = mod_key_real(p, "SumExceedValue", &v, at(240));
            s->exceed.f = static_cast<float>(v);
        } else {
            long long v = 0;
            const bool u = type == E_SAMPLE_UINT32;
            // The limit's range follows the output type. An int32 limit is stored as its 32-bit
            // pattern and read back as signed by Int32Sum.
            ok = mod_key_int(p, "SumExceedValue", u ? 0 : INT32_MIN, u ? UINT32_MAX : INT32_MAX, &v, at(241));
            s->exceed.u = static_cast<uint32_t>(v);
        }
    }
    ok = ok && mod_frame_size(p, &s->frame_size, at(245));
    if (ok && is_float) {
        double initial = 0, scale = 0;
        // Only float sums read InitialValue and ScaleFactor; the integer kinds never use these
        // fields.
        ok = mod_key_real(p, "InitialValue", &initial, at(250)) && mod_key_real(p, "ScaleFactor", &scale, at(251));
        s->initial = static_cast<float>(initial);
        s->scale_factor = static_cast<float>(scale);
    }
    if (ok) {
        // A float output keeps the scale and offset it has; an integer one counts raw.
        s->node = mod_output(p, "onode.0", static_cast<uint32_t>(type), is_float ? NAN : 1.0f, 0.0f, p, 7220,
                             at(255));
        ok = s->node != nullptr;
    }
    if (!ok) {
        s->self = nullptr;
        free(s);
        return;
    }
    // The starting sum goes into the union member that the chosen kind reads; integer sums start
    // at 0 from calloc.
    if (is_float) {
        if (dbl)
            s->sum.d = s->initial;
        else
            s->sum.f = s->initial;
    }
    s->double_sum = dbl != 0;
    s->inputs = gate ? 2 : 1;
    s->trigger_mode = static_cast<int32_t>(mode);
    s->armed = 1;
    s->previous = 1;
    // kind picks the column: 0 float, 1 double, 2 uint32, 3 int32. variant picks the row.
    // ResetEnable together with SumOnTrue takes priority over either one alone, and exceed is used
    // only without a gate. ResetEnable 1, SumOnTrue 0 and TriggerMode 2 on int32 give table[2][3],
    // which is sumer_process<Int32Sum, kReset2>.
    const int kind = !is_float ? (type == E_SAMPLE_UINT32 ? 2 : 3) : (dbl ? 1 : 0);
    const int variant = reset && on_true ? 3 : reset ? 2 : on_true ? 1 : exceed ? 4 : 0;
    // Every entry is built, including the reset row for all four kinds, but only
    // table[variant][kind] is kept.
    const Process table[5][4] = {
        {sumer_float, sumer_double, sumer_uint32, sumer_int32},
        {sumer_float_gated, sumer_double_gated, sumer_uint32_gated, sumer_int32_gated},
        {sumer_float_reset(s->trigger_mode), sumer_double_reset(s->trigger_mode), sumer_uint32_reset(s->trigger_mode),
         sumer_int32_reset(s->trigger_mode)},
        {sumer_float_gated_reset, sumer_double_gated_reset, sumer_uint32_gated_reset, sumer_int32_gated_reset},
        {sumer_float_exceed, sumer_double_exceed, sumer_uint32_exceed, sumer_int32_exceed},
    };
    slot->state = s;
    slot->process = table[variant][kind];
    slot->finish = sumer_finish;
}
