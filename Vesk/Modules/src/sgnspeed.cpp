// "SGNSPEED": a speed magnitude signed by the direction in which a position moves; an
// int32 position may be a counter that wraps, told from motion by the size of the jump.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <type_traits>

#include "applcatn/sysflags.h"
#include "modules/modsupport.h"
#include "modules/setups.h"
#include "vesk/e_sample.h"

namespace {

// Makes a float speed channel signed by the motion of a position channel: each speed passes
// unchanged while the position last rose, and with its sign bit toggled while it last fell.
// setup_SGNSPEED picks one of three variants of sgnspeed_process by position type: float, int32,
// or int32 with wrap checking. The last position and direction carry across frames, starting at
// position 0 and rising.
const char kSource[] = "Vesk/Modules/Sgnspeed";

ModWhere at(unsigned long line) { return {kSource, line}; }

struct Sgnspeed {
    Sgnspeed *self;
    DataNode *node;
    uint32_t sequence;
    int32_t direction;  // 1 rising, 2 falling
    uint8_t first_frame;
    float previous_f;
    int32_t previous_i;
};

// The limit on the difference of halved positions at or above which a step is counted as a counter
// wrap rather than as motion.
constexpr int32_t kWrapHalf = 16000001;

// A rise or a fall sets the direction; no change (or a NaN) keeps it.
template <class P>
void direction_of(Sgnspeed *s, P before, P now)
{
    if (now > before)
        s->direction = 1;
    else if (now < before)
        s->direction = 2;
}

// Halves cannot overflow their difference; a jump of half the range or more is a wrap.
void direction_rollover(Sgnspeed *s, int32_t before, int32_t now)
{
    // Halving keeps a - b within int32. For example, before -2000000000 and now 2000000000 give
    // halves that differ by 2000000000, which is at least kWrapHalf, so the rise counts as a wrap
    // and the direction becomes falling; before 10 and now 20 differ by 5, which reads as rising.
    const int32_t a = now >> 1, b = before >> 1;
    if (now > before)
        s->direction = a - b < kWrapHalf ? 1 : 2;
    else if (now < before)
        s->direction = b - a < kWrapHalf ? 2 : 1;
}

float flip(float v)
{
    uint32_t bits;
    memcpy(&bits, &v, 4);
    // Toggling the IEEE-754 sign bit negates any value, zero and NaN included, without float
    // arithmetic.
    bits ^= 0x80000000u;
    memcpy(&v, &bits, 4);
    return v;
}

enum Form { kFloat, kInt, kRollover };

// F chooses how positions are read and compared. The first frame taken is treated as speed, the
// second as position, and n comes from the speed frame.
template <Form F>
void sgnspeed_process(void *state, List *work)
{
    auto *s = static_cast<Sgnspeed *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(100))) {
        mod_drain(work);
        return;
    }
    DataFrame *f[2] = {nullptr, nullptr};
    if (!mod_take(work, f, 2, true, at(105)))
        return;
    const uint32_t n = f[0]->count;
    DataFrame *out = mod_new_frame(n, 4, at(110));
    if (out) {
        const auto *speed = static_cast<const float *>(f[0]->samples);
        auto *o = static_cast<float *>(out->samples);
        using P = std::conditional_t<F == kFloat, float, int32_t>;
        const auto *pos = static_cast<const P *>(f[1]->samples);
        P before;
        if constexpr (F == kFloat)
            before = s->previous_f;
        else
            before = s->previous_i;
        for (uint32_t i = 0; i < n; ++i) {
            if constexpr (F == kRollover)
                direction_rollover(s, before, pos[i]);
            else
                direction_of(s, before, pos[i]);
            before = pos[i];
            o[i] = s->direction == 1 ? speed[i] : flip(speed[i]);
        }
        // The first sample's direction came from the starting position 0, which was
        // never measured: it follows the second.
        if (s->first_frame && n >= 2 && ((o[1] > 0 && o[0] < 0) || (o[1] < 0 && o[0] > 0)))
            o[0] = flip(o[0]);
        // Cleared after the first frame whatever its length, so the first-sample fix-up is tried
        // only once, and not at all when that frame holds fewer than 2 samples.
        s->first_frame = 0;
        if (n > 0) {
            if constexpr (F == kFloat)
                s->previous_f = before;
            else
                s->previous_i = before;
        }
        mod_publish(s->node, out, n, &s->sequence);
    }
    // Both input frames are freed whether or not an output frame was made.
    mod_free_frames(f, 2);
}

void sgnspeed_finish(void *state)
{
    auto *s = static_cast<Sgnspeed *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(200)))
        return;
    s->self = nullptr;
    free(s);
}

} // namespace

extern "C" void setup_SGNSPEED(void *vslot, Profile *p)
{
    auto *slot = static_cast<ModuleSlot *>(vslot);
    if (!slot || !p) {
        mod_report(at(300), ERR_BadRequest);
        return;
    }
    long long type = 0, rollover = 0;
    uint32_t frame_size = 0;
    if (!mod_frame_size(p, &frame_size, at(305)) || !mod_key_int(p, "odtype.0", 0, 0xFFFF, &type, at(306)))
        return;
    if (type != E_SAMPLE_FLOAT32) {
        sys_logf(0, "%s: output sample type %lld", kSource, type);
        mod_report(at(310), ERR_BadRequest);
        return;
    }
    auto *s = static_cast<Sgnspeed *>(calloc(1, sizeof(Sgnspeed)));
    if (!s) {
        mod_report(at(315), ERR_Memory);
        return;
    }
    s->self = s;
    static const uint32_t kSpeed[] = {E_SAMPLE_FLOAT32};
    static const uint32_t kPosition[] = {E_SAMPLE_FLOAT32, E_SAMPLE_INT32};
    DataNode *position = nullptr;
    // The speed input must be float32 and the position float32 or int32; Chk_Rollover is read only
    // for an int32 position. Any failure frees the state before the slot is touched.
    if (!mod_input(slot, p, "inode.0", kSpeed, 1, at(320)) ||
        !(position = mod_input(slot, p, "inode.1", kPosition, 2, at(321))) ||
        (position->sample_type == E_SAMPLE_INT32 &&
         !mod_key_int(p, "Chk_Rollover", INT32_MIN, INT32_MAX, &rollover, at(322))) ||
        !(s->node = mod_output(p, "onode.0", E_SAMPLE_FLOAT32, NAN, 0.0f, p, 7220, at(325)))) {
        free(s);
        return;
    }
    // Until the position first changes, speeds keep their own sign.
    s->direction = 1;
    s->first_frame = 1;
    slot->state = s;
    // A float position always uses plain comparison; for an int32 position, any non-zero
    // Chk_Rollover selects the wrap check.
    slot->process = position->sample_type == E_SAMPLE_FLOAT32 ? sgnspeed_process<kFloat>
                    : rollover                                 ? sgnspeed_process<kRollover>
                                                               : sgnspeed_process<kInt>;
    slot->finish = sgnspeed_finish;
}
