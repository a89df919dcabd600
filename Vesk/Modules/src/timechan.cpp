// "TIMEBASE" shifts a channel by whole samples; "TIMECHAN" gives the time (or the sample
// count) of every sample of its input.
#include <stdlib.h>
#include <string.h>

#include "applcatn/sysflags.h"
#include "applcatn/test_run.h"
#include "modules/modsupport.h"
#include "modules/setups.h"
#include "vesk/e_sample.h"

namespace {

// Source tag put into every report location and into the log text of the set-ups.
const char kSource[] = "Vesk/Modules/Timechan";

ModWhere at(unsigned long line) { return {kSource, line}; }

// ---- TIMEBASE ----

struct Timebase {
    // Points at the record itself. mod_check_self compares it before each use, and it is cleared
    // before free, so a freed record fails the check.
    Timebase *self;
    ModFill out;
    int64_t shift;       // ShiftCount
    uint32_t to_drop;    // samples still to drop (ShiftCount >= 0)
    // Cleared by shift_frame after the padding step of the first non-empty frame, so a negative
    // shift pads only once.
    uint8_t first;
};

// Writes one frame with the shift applied. A negative shift repeats the first sample of the first
// non-empty frame -shift times ahead of the data, so the output runs late by that many samples:
// shift -2 and a first frame a,b,c give a,a,a,b,c. A positive shift drops samples across frames:
// shift 3 and frames a,b then c,d drop a, b and c and put out d alone. A failed modfill_put ends
// the frame.
template <class T>
void shift_frame(Timebase *s, const T *in, uint32_t n)
{
    if (n == 0)
        return;
    uint32_t j = 0;
    if (s->first && s->shift < 0)
        for (int64_t k = 0; k < -s->shift; ++k)
            if (!modfill_put(&s->out, in[0]))
                return;
    s->first = 0;
    if (s->to_drop) {
        // At most the whole frame is dropped; what is left to drop carries over to the next frame.
        const uint32_t d = s->to_drop < n ? s->to_drop : n;
        s->to_drop -= d;
        j = d;
    }
    for (; j < n; ++j)
        if (!modfill_put(&s->out, in[j]))
            return;
}

void timebase_process(void *state, List *work)
{
    auto *s = static_cast<Timebase *>(state);
    // On a bad record the queued work is still drained, so its frames do not stay queued.
    if (!mod_check_self(s, s ? s->self : nullptr, at(100))) {
        mod_drain(work);
        return;
    }
    DataFrame *f = nullptr;
    if (!mod_take(work, &f, 1, false, at(105)))
        return;
    // The set-up checked the width to be non-zero. 1- and 2-byte samples get their own element
    // types, and every other width is moved as 4-byte words.
    switch (s->out.width) {
    case 1: shift_frame(s, static_cast<const uint8_t *>(f->samples), f->count); break;
    case 2: shift_frame(s, static_cast<const uint16_t *>(f->samples), f->count); break;
    default: shift_frame(s, static_cast<const uint32_t *>(f->samples), f->count); break;
    }
    frame_free(f);
}

void timebase_finish(void *state)
{
    auto *s = static_cast<Timebase *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(120)))
        return;
    // Pushes out the samples still held in the fill before the record goes away.
    modfill_flush(&s->out);
    s->self = nullptr;
    free(s);
}

// ---- TIMECHAN ----

struct Timechan {
    Timechan *self;
    DataNode *node;
    uint32_t type;
    uint32_t frame_size;
    uint32_t sequence;   // also the index k of the next output frame
    float dt, span;
    double dt_d, span_d;
    int double_sum;
    uint32_t count;      // running sample count of the uint32 form
};

// Only the input frame's length is used. Its samples are freed unread, and a new frame of as many
// 4-byte samples carries the times.
void timechan_process(void *state, List *work)
{
    auto *s = static_cast<Timechan *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(200))) {
        mod_drain(work);
        return;
    }
    DataFrame *f = nullptr;
    if (!mod_take(work, &f, 1, false, at(205)))
        return;
    const uint32_t n = f->count;
    frame_free(f);
    DataFrame *out = mod_new_frame(n, 4, at(210));
    if (!out)
        return;
    // Float form: sample i of frame k gets k*span + i*dt seconds, which is the running time when
    // each frame holds frame_size samples. With dt 0.01 and frame_size 50, span is 0.5 and sample
    // 3 of frame 2 gets 1.03.
    if (s->type == E_SAMPLE_FLOAT32) {
        auto *v = static_cast<float *>(out->samples);
        const uint32_t k = s->sequence;
        // The double path rounds once per sample; the float path also rounds k*span, whose
        // absolute error grows with k.
        if (s->double_sum) {
            for (uint32_t i = 0; i < n; ++i)
                v[i] = static_cast<float>(static_cast<double>(k) * s->span_d + s->dt_d * static_cast<double>(i));
        } else {
            const float base = static_cast<float>(k) * s->span;
            for (uint32_t i = 0; i < n; ++i)
                v[i] = base + s->dt * static_cast<float>(i);
        }
    } else {
        // Count form: consecutive sample numbers across frames, wrapping at 2^32.
        auto *v = static_cast<uint32_t *>(out->samples);
        for (uint32_t i = 0; i < n; ++i)
            v[i] = s->count + i;
        s->count += n;
    }
    // sequence is handed over by address; nothing else in this file changes it.
    mod_publish(s->node, out, n, &s->sequence);
}

void timechan_finish(void *state)
{
    auto *s = static_cast<Timechan *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(220)))
        return;
    s->self = nullptr;
    free(s);
}

} // namespace

extern "C" {

void setup_TIMEBASE(void *vslot, Profile *p)
{
    auto *slot = static_cast<ModuleSlot *>(vslot);
    if (!slot || !p) {
        mod_report(at(300), ERR_BadRequest);
        return;
    }
    long long shift = 0;
    uint32_t frame_size = 0;
    // Both keys must be read, and each reader reports its own failure.
    if (!mod_key_int(p, "ShiftCount", INT32_MIN, INT32_MAX, &shift, at(305)) || !mod_frame_size(p, &frame_size, at(306)))
        return;
    auto *s = static_cast<Timebase *>(calloc(1, sizeof(Timebase)));
    if (!s) {
        mod_report(at(310), ERR_Memory);
        return;
    }
    s->self = s;
    DataNode *in = mod_input(slot, p, "inode.0", nullptr, 0, at(315));
    // A width of 0 means either that there is no input node or that its sample type has no known
    // width. Both cases end with no output node and the record freed.
    const uint32_t width = in ? mod_sample_width(in->sample_type) : 0;
    if (in && !width) {
        sys_logf(0, "%s: input sample type %lu", kSource, static_cast<unsigned long>(in->sample_type));
        mod_report(at(320), ERR_BadRequest);
    }
    // The output keeps the input's sample type, scale and offset, since shifting changes no value.
    DataNode *node = width ? mod_output(p, "onode.0", in->sample_type, in->scale, in->offset, p, 7220, at(325)) : nullptr;
    if (!node) {
        free(s);
        return;
    }
    modfill_init(&s->out, node, frame_size, width, at(330));
    s->shift = shift;
    // Only a positive shift drops samples; a negative one is padded in shift_frame.
    s->to_drop = shift > 0 ? static_cast<uint32_t>(shift) : 0;
    s->first = 1;
    slot->state = s;
    slot->process = timebase_process;
    slot->finish = timebase_finish;
}

void setup_TIMECHAN(void *vslot, Profile *p)
{
    auto *slot = static_cast<ModuleSlot *>(vslot);
    if (!slot || !p) {
        mod_report(at(400), ERR_BadRequest);
        return;
    }
    float rate = 0;
    long long type = 0, double_sum = 0;
    // Both keys are required, and the type must lie in 0..0xFFFF.
    if (!mod_key_rate(p, "SampleRate", &rate, at(405)) || !mod_key_int(p, "odtype.0", 0, 0xFFFF, &type, at(406)))
        return;
    if (type != E_SAMPLE_FLOAT32 && type != E_SAMPLE_UINT32) {
        sys_logf(0, "%s: output sample type %lld", kSource, type);
        mod_report(at(410), ERR_BadRequest);
        return;
    }
    // DoDoubleSum is read only for the float form, where it picks the double-precision sum.
    if (type == E_SAMPLE_FLOAT32 && !mod_key_int(p, "DoDoubleSum", INT32_MIN, INT32_MAX, &double_sum, at(415)))
        return;
    auto *s = static_cast<Timechan *>(calloc(1, sizeof(Timechan)));
    if (!s) {
        mod_report(at(420), ERR_Memory);
        return;
    }
    s->self = s;
    s->type = static_cast<uint32_t>(type);
    s->frame_size = Test_frame_size(rate);
    s->dt = 1.0f / rate;
    s->span = static_cast<float>(s->frame_size) * s->dt;
    s->dt_d = 1.0 / static_cast<double>(rate);
    s->span_d = static_cast<double>(s->frame_size) * s->dt_d;
    s->double_sum = double_sum != 0;
    // Float samples are already seconds. Counts get dt as the node scale, so a count times the
    // scale is seconds too: count 250 at 100 Hz reads as 2.5 s.
    const float scale = type == E_SAMPLE_FLOAT32 ? 1.0f : s->dt;
    // The input is required although only its frame lengths are used; if either call fails, the
    // record is freed.
    if (!mod_input(slot, p, "inode.0", nullptr, 0, at(425)) ||
        !(s->node = mod_output(p, "onode.0", s->type, scale, 0.0f, p, 7220, at(430)))) {
        free(s);
        return;
    }
    slot->state = s;
    slot->process = timechan_process;
    slot->finish = timechan_finish;
}

} // extern "C"
