// "SMOOTH": a running mean over the last TapCount samples, aligned with the window's
// centre, on float32 values or raw int16 counts.
#include <stdlib.h>

#include "applcatn/sysflags.h"
#include "modules/modsupport.h"
#include "modules/setups.h"
#include "vesk/e_sample.h"

namespace {

const char kSource[] = "Vesk/Modules/Smooth";

ModWhere at(unsigned long line) { return {kSource, line}; }

// Per-instance state, made in setup_SMOOTH and freed in smooth_finish; self points back at the
// block and is what mod_check_self is given to validate the state pointer.
struct Smooth {
    Smooth *self;
    ModFill out;
    uint32_t taps;
    // ring holds the last taps samples in the output's sample type, 4 or 2 bytes each; position is
    // the slot the next sample goes to, which, once the window is full, is also the oldest sample.
    void *ring;
    uint32_t position;
    // filled stays zero until the first taps samples have arrived; position, filled and the sums
    // persist across calls, so a window may span several frames.
    uint8_t filled;
    float sum_f;
    // The int16 sum is 64-bit: TapCount samples of 32767 pass 32 bits at 65538 taps.
    int64_t sum_i;
};

// Writes the current window mean times times into the output filler and stops at the first refused
// put. The int16 mean uses integer division, which truncates toward zero: a sum of -7 over 2 taps
// gives -3.
template <class T>
void emit(Smooth *s, uint32_t times)
{
    T v;
    if constexpr (sizeof(T) == 4)
        v = s->sum_f / static_cast<float>(s->taps);
    else
        v = static_cast<T>(s->sum_i / static_cast<int64_t>(s->taps));
    for (uint32_t k = 0; k < times; ++k)
        if (!modfill_put(&s->out, v))
            return;
}

template <class T>
void add(Smooth *s, T x)
{
    if constexpr (sizeof(T) == 4)
        s->sum_f += x;
    else
        s->sum_i += x;
}

// Handles one frame per call. While the window fills, samples only accumulate; the sample that
// completes it writes the first mean (taps+1)/2 times, so output k lines up with the window
// centred on input k. With 5 taps, inputs 0..4 give outputs 0, 1 and 2, and input 5 then gives
// output 3 (window 1..5). After that, each sample replaces the oldest and emits one mean.
template <class T>
void smooth_process(void *state, List *work)
{
    auto *s = static_cast<Smooth *>(state);
    // A state that fails the self check is not touched; the queued work is drained instead.
    if (!mod_check_self(s, s ? s->self : nullptr, at(100))) {
        mod_drain(work);
        return;
    }
    DataFrame *f = nullptr;
    if (!mod_take(work, &f, 1, false, at(105)))
        return;
    const auto *in = static_cast<const T *>(f->samples);
    auto *ring = static_cast<T *>(s->ring);
    for (uint32_t i = 0; i < f->count; ++i) {
        const T x = in[i];
        if (!s->filled) {
            ring[s->position++] = x;
            add(s, x);
            if (s->position == s->taps) {
                s->position = 0;
                s->filled = 1;
                emit<T>(s, (s->taps + 1) / 2);
            }
        } else {
            // ring[position] still holds the sample leaving the window, so it is subtracted before
            // it is overwritten.
            if constexpr (sizeof(T) == 4)
                s->sum_f = s->sum_f + x - ring[s->position];
            else
                s->sum_i = s->sum_i + x - ring[s->position];
            ring[s->position] = x;
            if (++s->position == s->taps)
                s->position = 0;
            emit<T>(s, 1);
        }
    }
    frame_free(f);
}

void smooth_finish(void *state)
{
    auto *s = static_cast<Smooth *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(200)))
        return;
    // Flushing first sends a partly filled output frame before the state goes; self is cleared
    // before the block is freed.
    modfill_flush(&s->out);
    free(s->ring);
    s->self = nullptr;
    free(s);
}

} // namespace

extern "C" void setup_SMOOTH(void *vslot, Profile *p)
{
    auto *slot = static_cast<ModuleSlot *>(vslot);
    if (!slot || !p) {
        mod_report(at(300), ERR_BadRequest);
        return;
    }
    long long taps = 0, type = 0;
    uint32_t frame_size = 0;
    // Below one tap there is no window to average.
    if (!mod_frame_size(p, &frame_size, at(305)) || !mod_key_int(p, "TapCount", 1, 0x1000000, &taps, at(306)) ||
        !mod_key_int(p, "odtype.0", 0, 0xFFFF, &type, at(307)))
        return;
    // Only float32 and int16 are handled; the width derived from the type sizes both the ring
    // slots and the output samples.
    if (type != E_SAMPLE_FLOAT32 && type != E_SAMPLE_INT16) {
        sys_logf(0, "%s: output sample type %lld", kSource, type);
        mod_report(at(310), ERR_BadRequest);
        return;
    }
    // Both blocks come from calloc, so the sums, position and filled start at zero. With TapCount
    // at its limit of 0x1000000, an int16 sum stays below about 5.5e11 and fits sum_i.
    auto *s = static_cast<Smooth *>(calloc(1, sizeof(Smooth)));
    const uint32_t width = type == E_SAMPLE_FLOAT32 ? 4 : 2;
    if (s)
        s->ring = calloc(static_cast<size_t>(taps), width);
    if (!s || !s->ring) {
        free(s);
        mod_report(at(315), ERR_Memory);
        return;
    }
    s->self = s;
    // The window averages samples of the output's own type.
    const uint32_t accepted = static_cast<uint32_t>(type);
    DataNode *in = mod_input(slot, p, "inode.0", &accepted, 1, at(320));
    // The output takes the input node's scale and offset, so int16 means stay in the input's raw
    // counts.
    DataNode *node = in ? mod_output(p, "onode.0", accepted, in->scale, in->offset, p, 7220, at(325)) : nullptr;
    if (!node) {
        free(s->ring);
        free(s);
        return;
    }
    modfill_init(&s->out, node, frame_size, width, at(330));
    s->taps = static_cast<uint32_t>(taps);
    slot->state = s;
    // A width of 4 means float; any other width means int16.
    slot->process = width == 4 ? smooth_process<float> : smooth_process<int16_t>;
    slot->finish = smooth_finish;
}
