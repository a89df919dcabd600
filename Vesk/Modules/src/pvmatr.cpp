// The peak-valley matrix data mode ("PVMATR"): every half cycle between consecutive
// turning points of an input counted into its histogram; the half cycle that ends at the
// pending extreme stays in the two residue slots. Set-up, storage and finish are shared
// with the rainflow histogram (cyclehist.cpp).
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "applcatn/sysflags.h"
#include "modules/cyclehist.h"
#include "modules/dmcommon.h"
#include "modules/setups.h"
#include "vesk/e_report.h"
#include "vesk/e_sample.h"
#include "vesk/e_yubhist.h"

#define PVMATR_SOURCE "Vesk/Modules/Pvmatr"
// Pairs this file's source name with the current line so that every report below says where it was
// raised.
#define AT ModWhere{PVMATR_SOURCE, __LINE__}

namespace {

// Adapts count_frame to float32 inputs: the last confirmed turning point lives in last_f, slot
// values are written as 32-bit floats, and the detector state is det.f32.
struct Float {
    using T = float;
    static T last(const CycleChannel *c) { return c->last_f; }
    static void set_last(CycleChannel *c, T v) { c->last_f = v; }
    static void put(uint8_t *slot, T v) { cycle_set_f32(slot, v); }
    static uint32_t extract(CycleChannel *c, T *out, const void *in, uint32_t n)
    {
        return pv_extract_float32(&c->det.f32, out, static_cast<const T *>(in), n);
    }
    static void count(const CycleState *s, CycleChannel *c, T a, T b) { cycle_count_f32(s, c, a, b); }
};
// The same adaptation for int16 inputs, which use last_i and det.i16.
struct Int16 {
    using T = int16_t;
    static T last(const CycleChannel *c) { return c->last_i; }
    static void set_last(CycleChannel *c, T v) { c->last_i = v; }
    static void put(uint8_t *slot, T v) { cycle_set_i16(slot, v); }
    static uint32_t extract(CycleChannel *c, T *out, const void *in, uint32_t n)
    {
        return pv_extract_int16(&c->det.i16, out, static_cast<const T *>(in), n);
    }
    static void count(const CycleState *s, CycleChannel *c, T a, T b) { cycle_count_i16(s, c, a, b); }
};

template <class K>
void count_frame(CycleState *s, CycleChannel *c, const void *samples, uint32_t n)
{
    using T = typename K::T;
    // The work buffer was made at set-up for frame_size samples, and callers refuse larger frames
    // first. The loop below reads up to w[r + 1], the value after the r confirmed turning points,
    // and keeps it in the slots as the pending end.
    T *w = reinterpret_cast<T *>(s->work);
    // Position 0: the last confirmed turning point; then the detector's output.
    const uint32_t r = K::extract(c, w + 1, samples, n);
    w[0] = K::last(c);
    uint32_t start = 0;
    // Until an input's first turning point, last holds no real value, so pairs start at the first
    // extracted point. For example, with r = 2, the pair counted is (w[1], w[2]), and the slots
    // end as w[2], w[3].
    if (!c->seen && r > 0) {
        c->seen = 1;
        start = 1;  // position 0 holds no real turning point yet
    }
    // Once started, the slots always hold the half cycle from the last confirmed point to the
    // pending one, even in a frame with no new reversal (r = 0 gives w[0], w[1]).
    if (c->seen) {
        K::put(c->slots, w[start]);
        K::put(c->slots + 4, w[start + 1]);
    }
    // Each consecutive pair of turning points is counted once, and the slots move on to the half
    // cycle still open after it.
    for (uint32_t j = start; j < r; ++j) {
        K::count(s, c, w[j], w[j + 1]);
        K::put(c->slots, w[j + 1]);
        K::put(c->slots + 4, w[j + 2]);
    }
    // w[r] is the newest confirmed point; with r = 0 it is w[0], so last is left unchanged.
    K::set_last(c, w[r]);
}

void pvmatr_process(void *state, List *work)
{
    CycleState *s = cycle_checked(state, __LINE__);
    if (!s) {
        mod_drain(work);
        return;
    }
    // A nonzero return from the Yub write leaves the list to it, and no frame is drained here.
    if (s->yub && work && s->yub->ops.write(s->yub, work) != 0)
        return;
    if (s->wud_off) {
        mod_drain(work);
        return;
    }
    // Frames are taken in list order, frame i for channel i; a short list just ends the loop.
    for (uint32_t i = 0; i < s->n; ++i) {
        auto *f = static_cast<DataFrame *>(work ? list_pop(work) : nullptr);
        if (!f)
            break;
        CycleChannel *c = &s->ch[i];
        // Frames that are too large or of an unknown type are reported and dropped uncounted;
        // empty frames are only freed.
        if (f->count > s->frame_size)
            mod_report(AT, ERR_Internal);  // larger than the work buffer made at set-up
        else if (f->count && c->in_type == E_SAMPLE_FLOAT32)
            count_frame<Float>(s, c, f->samples, f->count);
        else if (f->count && c->in_type == E_SAMPLE_INT16)
            count_frame<Int16>(s, c, f->samples, f->count);
        else if (f->count)
            mod_report(AT, ERR_BadRequest);
        frame_free(f);
    }
    // Anything past the n channels' frames is discarded.
    mod_drain(work);
}

// ---- Yub output ----

int pvmatr_yub_write_list(e_YubDatamode *dm, void *work, bool finish)
{
    const e_YubFrameHooks *hk = e_yub_frame_hooks();
    std::vector<float> list, xs0, xs1;
    e_YubFrameWalk walk = {nullptr, 0};
    for (int c = 0; c < dm->channel_count; ++c) {
        e_YubDmChannel *ch = &dm->channels[c];
        e_YubHistogram *h = ch->hist;
        if (!h || !ch->sbuf)
            continue;
        // With work null (the finish), no frame is looked up.
        void *frame = work ? e_yub_datamode_channel_frame(dm, work, c, &walk) : nullptr;
        cycle_yub_counts(dm, ch);  // the histogram's block, counted or not
        long n = 0;
        const void *values = nullptr;
        // At the finish, the pending extreme is added as one last value, but only for a channel
        // that has seen input, so the half cycle that ends there is counted.
        if (finish) {
            if (ch->in_count) {
                values = dm_yub_pending(ch->sbuf);
                n = 1;
            }
        } else if (frame) {
            uint32_t count = 0;
            const void *samples = hk->frame_samples ? hk->frame_samples(frame, &count) : nullptr;
            ch->in_count += count;
            n = dm_yub_reversals(ch->sbuf, samples, count, &ch->conv, &ch->conv_capacity, ch->in.bytes);
            values = ch->conv;
        }
        // Zero or negative reversal counts leave the channel untouched, pv->last included.
        if (n <= 0)
            continue;
        CycleYub *pv = cycle_yub(ch);
        list.clear();
        // The previous call's last point is put first so that the half cycle spanning two calls is
        // counted: with last 3 and new values 7, 1, the list is 3, 7, 1 and the pairs are (3, 7)
        // and (7, 1).
        if (pv->have)
            list.push_back(pv->last);
        const size_t at = list.size();
        list.resize(at + static_cast<size_t>(n));
        cycle_yub_to_float(ch, values, list.data() + at, static_cast<uint32_t>(n));
        xs0.clear();
        xs1.clear();
        bool ok = true;
        for (size_t j = 0; ok && j + 1 < list.size(); ++j) {
            float x[2];
            ok = cycle_yub_point(dm, h->mode, list[j], list[j + 1], x);
            xs0.push_back(x[0]);
            xs1.push_back(x[1]);
        }
        // last moves on even when a point could not be mapped, so the next call does not count
        // these pairs again.
        pv->last = list.back();
        pv->have = 1;
        // A channel's first call with a single value has no pair yet, and a failed mapping adds
        // nothing at all.
        if (!ok || xs0.empty())
            continue;
        cycle_yub_add(dm, ch, xs0.data(), xs1.data(), static_cast<uint32_t>(xs0.size()));
    }
    if (work)
        e_yub_datamode_drain(dm, work);
    return dm->consume_input;
}

} // namespace

extern "C" {

// A null datamode does nothing and returns 0.
int pvmatr_yub_write(e_YubDatamode *dm, void *work) { return dm ? pvmatr_yub_write_list(dm, work, false) : 0; }
int pvmatr_yub_finish(e_YubDatamode *dm) { return dm ? pvmatr_yub_write_list(dm, nullptr, true) : 0; }
const e_YubOutputOps pvmatr_yub_ops = {cycle_yub_setup, pvmatr_yub_write, pvmatr_yub_finish};

void setup_PVMATR(void *slot, Profile *profile)
{
    // Shares cycle set-up with the rainflow histogram; only the kind and the callbacks differ.
    cycle_setup(slot, profile, CYCLE_PVMATR, pvmatr_process, &pvmatr_yub_ops);
}

} // extern "C"
