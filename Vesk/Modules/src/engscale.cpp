// "ENGSCALE" turns an integer channel into float32 engineering values with its node's
// scale and offset; "PULSE" measures the rate of rising edges of a logical channel.
#include <stdlib.h>

#include "applcatn/sysflags.h"
#include "applcatn/test_run.h"
#include "modules/modsupport.h"
#include "modules/setups.h"
#include "vesk/e_sample.h"

namespace {

// Each ModWhere below carries this source with a fixed location number in place of __LINE__.
const char kSource[] = "Vesk/Modules/Engscale";

ModWhere at(unsigned long line) { return {kSource, line}; }

// ---- ENGSCALE ----

struct Engscale {
    // self points at the struct itself while it is live and is cleared before the free.
    // mod_check_self gets both pointers, and process and finish use nothing when the check fails.
    Engscale *self;
    DataNode *node;
    // The sequence is kept across calls and handed to mod_publish by address.
    uint32_t sequence;
    // Type, scale and offset are copied from the input node at setup and never change afterwards.
    uint32_t type;
    float scale, offset;
};

// The integer is converted to float before scaling. For example, scale 0.5 and offset -10 turn 100
// into 40. Integer values above 2^24 lose precision.
template <class T>
void scale_samples(float *out, const T *in, uint32_t n, float scale, float offset)
{
    for (uint32_t i = 0; i < n; ++i)
        out[i] = offset + scale * static_cast<float>(in[i]);
}

void engscale_process(void *state, List *work)
{
    auto *s = static_cast<Engscale *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(100))) {
        mod_drain(work);
        return;
    }
    DataFrame *f = nullptr;
    // When no frame is taken there is nothing to free.
    if (!mod_take(work, &f, 1, false, at(105)))
        return;
    const uint32_t n = f->count;
    DataFrame *out = nullptr;
    // A zero-width type or a float32 input is refused. The frame is still freed, and nothing is
    // published.
    if (mod_sample_width(s->type) == 0 || s->type == E_SAMPLE_FLOAT32) {
        sys_logf(0, "%s: input sample type %lu", kSource, static_cast<unsigned long>(s->type));
        mod_report(at(110), ERR_BadRequest);
    } else {
        out = mod_new_frame(n, 4, at(115));
    }
    if (out) {
        auto *o = static_cast<float *>(out->samples);
        const void *in = f->samples;
        switch (s->type) {
        case E_SAMPLE_UINT8: scale_samples(o, static_cast<const uint8_t *>(in), n, s->scale, s->offset); break;
        case E_SAMPLE_UINT16: scale_samples(o, static_cast<const uint16_t *>(in), n, s->scale, s->offset); break;
        case E_SAMPLE_UINT32: scale_samples(o, static_cast<const uint32_t *>(in), n, s->scale, s->offset); break;
        case E_SAMPLE_INT8: scale_samples(o, static_cast<const int8_t *>(in), n, s->scale, s->offset); break;
        case E_SAMPLE_INT16: scale_samples(o, static_cast<const int16_t *>(in), n, s->scale, s->offset); break;
        // The default case reads the samples as int32.
        default: scale_samples(o, static_cast<const int32_t *>(in), n, s->scale, s->offset); break;
        }
        mod_publish(s->node, out, n, &s->sequence);
    }
    frame_free(f);
}

void engscale_finish(void *state)
{
    auto *s = static_cast<Engscale *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(120)))
        return;
    // self is cleared before the free, so a later check on the same pointer fails.
    s->self = nullptr;
    free(s);
}

// ---- PULSE ----

struct Pulse {
    Pulse *self;
    ModFill out;
    // One value is output every factor input samples. countdown runs from factor down to 0 and is
    // then reset.
    uint32_t factor;
    int32_t countdown;
    // value is the latest rate. floor = k / reset_count is the lowest rate ever reported.
    float value;
    float floor;
    float k;
    // count holds the samples since the last rising edge. period holds the count between the last
    // two edges.
    uint32_t count;
    uint32_t period;
    uint16_t previous;
    // The first edge only starts the count. Rates are computed from the second edge on.
    uint16_t seen_edge;
    uint32_t reset_count;
};

void pulse_process(void *state, List *work)
{
    auto *s = static_cast<Pulse *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(200))) {
        mod_drain(work);
        return;
    }
    DataFrame *f = nullptr;
    if (!mod_take(work, &f, 1, false, at(205)))
        return;
    const auto *in = static_cast<const uint8_t *>(f->samples);
    // On a rising edge, from 0 to nonzero, the value becomes k / count. For example, k = 1000 with
    // edges 10 samples apart gives 100. Between edges, once count exceeds the last period, the
    // value falls to k / count, so a slowing signal is reported before its next edge arrives.
    for (uint32_t j = 0; j < f->count; ++j) {
        const uint8_t x = in[j];
        // Counts stop short of wrapping: ResetCount caps them below.
        ++s->count;
        if (s->previous == 0 && x != 0) {
            if (s->seen_edge) {
                // An edge that comes at reset_count samples or later reports the floor.
                s->value = s->count < s->reset_count ? s->k / static_cast<float>(s->count) : s->floor;
                s->period = s->count;
            } else {
                s->seen_edge = 1;
            }
            s->count = 0;
        } else if (s->seen_edge && s->count > s->period) {
            s->value = s->k / static_cast<float>(s->count);
        }
        if (s->count >= s->reset_count) {
            // Holding period at reset_count as well keeps the between-edges update from lowering
            // the value below the floor.
            s->period = s->count = s->reset_count;
            s->value = s->floor;
        }
        s->previous = x;
        if (--s->countdown == 0) {
            s->countdown = static_cast<int32_t>(s->factor);
            // When the put fails, the rest of the frame is skipped. The frame is still freed.
            if (!modfill_put(&s->out, s->value))
                break;
        }
    }
    frame_free(f);
}

void pulse_finish(void *state)
{
    auto *s = static_cast<Pulse *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(220)))
        return;
    // The flush sends any partly filled output before the state is freed.
    modfill_flush(&s->out);
    s->self = nullptr;
    free(s);
}

} // namespace

extern "C" {

void setup_ENGSCALE(void *vslot, Profile *p)
{
    auto *slot = static_cast<ModuleSlot *>(vslot);
    if (!slot || !p) {
        mod_report(at(300), ERR_BadRequest);
        return;
    }
    uint32_t frame_size = 0;
    // The frame size is only validated here; a failure returns before anything is allocated.
    if (!mod_frame_size(p, &frame_size, at(305)))
        return;
    auto *s = static_cast<Engscale *>(calloc(1, sizeof(Engscale)));
    if (!s) {
        mod_report(at(310), ERR_Memory);
        return;
    }
    s->self = s;
    // A null type list lets the input be of any sample type.
    DataNode *in = mod_input(slot, p, "inode.0", nullptr, 0, at(315));
    // On failure the state is freed and the slot is left untouched.
    if (!in || !(s->node = mod_output(p, "onode.0", E_SAMPLE_FLOAT32, 1.0f, 0.0f, p, 7220, at(320)))) {
        free(s);
        return;
    }
    // Another input type is reported when its frames arrive.
    s->type = in->sample_type;
    s->scale = in->scale;
    s->offset = in->offset;
    // The slot gets the state and its callbacks only after every step has succeeded.
    slot->state = s;
    slot->process = engscale_process;
    slot->finish = engscale_finish;
}

void setup_PULSE(void *vslot, Profile *p)
{
    auto *slot = static_cast<ModuleSlot *>(vslot);
    if (!slot || !p) {
        mod_report(at(400), ERR_BadRequest);
        return;
    }
    float rate = 0;
    long long factor = 0, reset = 0;
    double cal = 0;
    // A factor or reset count of 0 would divide by zero (and the countdown never end).
    if (!mod_key_rate(p, "SampleRate", &rate, at(405)) || !mod_key_int(p, "Factor", 1, INT32_MAX, &factor, at(406)) ||
        !mod_key_real(p, "CalScale", &cal, at(407)) || !mod_key_int(p, "ResetCount", 1, UINT32_MAX, &reset, at(408)))
        return;
    auto *s = static_cast<Pulse *>(calloc(1, sizeof(Pulse)));
    if (!s) {
        mod_report(at(410), ERR_Memory);
        return;
    }
    s->self = s;
    // Logical inputs are accepted only as uint8 or int8, because pulse_process reads every sample
    // as a byte.
    static const uint32_t kLogical[] = {E_SAMPLE_UINT8, E_SAMPLE_INT8};
    DataNode *node = nullptr;
    if (!mod_input(slot, p, "inode.0", kLogical, 2, at(415)) ||
        !(node = mod_output(p, "onode.0", E_SAMPLE_FLOAT32, 1.0f, 0.0f, p, 7220, at(420)))) {
        free(s);
        return;
    }
    modfill_init(&s->out, node, Test_frame_size(rate), 4, at(425));
    s->factor = static_cast<uint32_t>(factor);
    s->countdown = static_cast<int32_t>(factor);
    s->reset_count = static_cast<uint32_t>(reset);
    // For example, Factor 10, CalScale 1 and SampleRate 100 give k = 1000. With ResetCount 1000
    // that gives a floor of 1.
    s->k = static_cast<float>(factor) * static_cast<float>(cal) * rate;
    s->floor = s->k / static_cast<float>(s->reset_count);
    s->value = s->floor;
    // The period starts above any count.
    s->period = UINT32_MAX;
    // previous starts at 1, so an input that is already high at the start is not counted as an
    // edge.
    s->previous = 1;
    slot->state = s;
    slot->process = pulse_process;
    slot->finish = pulse_finish;
}

} // extern "C"
