// The rainflow histogram data mode ("RANFLW"): the closed rainflow cycles of each input
// counted into its histogram, the turning points that closed nothing kept on a residue
// stack stored with it. The Yub output closes the residue at the finish and records it in
// a tag. Set-up, storage and finish are shared with the peak-valley matrix (cyclehist.cpp).
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/wud.h"
#include "modules/cyclehist.h"
#include "modules/dmcommon.h"
#include "modules/setups.h"
#include "vesk/e_report.h"
#include "vesk/e_sample.h"
#include "vesk/e_yubhist.h"

#define RANFLW_SOURCE "Vesk/Modules/Ranflw"
// Pairs this file's source name with the current line for reports.
#define AT ModWhere{RANFLW_SOURCE, __LINE__}

namespace {

// Stays set in the range block's flags once the stack has reached stack_size, so the stored data
// shows that counting stopped.
constexpr uint32_t kStackFull = 0x10;  // range block flag: the stack overflowed

// One step of the counting: x taken onto the stack (S: get, set, push; c its count), then
// every cycle it closes counted. False when the two first points are equal.
template <class T, class Stack, class Count>
bool step(Stack &st, int &direction, uint32_t &bottom, const T *t, uint32_t &k, uint32_t r, Count count)
{
    const T x = t[k];
    // Under PV_RISING the top is a peak still climbing: a lower x turns and is pushed, while any
    // other x raises the top in place. PV_FALLING is the mirror image.
    switch (direction) {
    case PV_RISING:
        if (x < st.get(st.count() - 1)) {
            st.push(x);
            direction = PV_FALLING;
        } else {
            st.set(st.count() - 1, x);
        }
        break;
    case PV_FALLING:
        if (x > st.get(st.count() - 1)) {
            st.push(x);
            direction = PV_RISING;
        } else {
            st.set(st.count() - 1, x);
        }
        break;
    // With no direction yet, the stack starts from t[k] and t[k + 1]. k moves past t[k + 1] so
    // that the caller's loop does not take it again. Equal values give no direction.
    default:
        if (r == 0 || k + 1 > r)
            return true;  // no turning point yet
        if (t[k + 1] == t[k])
            return false;
        st.push(t[k]);
        st.push(t[k + 1]);
        direction = t[k + 1] < t[k] ? PV_FALLING : PV_RISING;
        ++k;
        break;
    }
    // Four-point rule above bottom. With the stack 0, 5, 2, 6 and bottom 0, the inner range |2 -
    // 5| = 3 is not larger than the outer range |6 - 2| = 4, so (5, 2) is counted and the stack
    // becomes 0, 6. The top keeps its value through each removal.
    uint32_t c = st.count();
    const T top = st.get(c - 1);
    while (c - bottom > 3) {
        const T a = st.get(c - 3), b = st.get(c - 2);
        const double y = fabs(static_cast<double>(b) - a), xr = fabs(static_cast<double>(top) - b);
        if (xr < y)
            break;
        count(a, b);
        st.set(c - 3, top);
        c -= 2;
        st.resize(c);
    }
    // At the bottom only a strictly larger range makes the start part of the residue.
    if (c - bottom == 3 &&
        fabs(static_cast<double>(st.get(c - 2)) - st.get(c - 3)) < fabs(static_cast<double>(top) - st.get(c - 2)))
        ++bottom;
    return true;
}

// The stack in place: slots of the RAM area or card buffer, the count in the range block.
template <class T>
struct SlotStack {
    // Each slot is 4 bytes wide, whatever T is.
    CycleChannel *c;
    T get(uint32_t k) const
    {
        if constexpr (sizeof(T) == 4)
            return cycle_slot_f32(c->slots + 4 * k);
        else
            return cycle_slot_i16(c->slots + 4 * k);
    }
    void set(uint32_t k, T v)
    {
        if constexpr (sizeof(T) == 4)
            cycle_set_f32(c->slots + 4 * k, v);
        else
            cycle_set_i16(c->slots + 4 * k, v);
    }
    // The depth is kept in the range block, so it is stored together with the slots.
    uint32_t count() const { return rec_get_u32(c->stack_range + RANGE_COUNT); }
    void resize(uint32_t n) { rec_put_u32(c->stack_range + RANGE_COUNT, n); }
    // push checks no room; count_frame checks the depth against stack_size before every step.
    void push(T v)
    {
        const uint32_t n = count();
        set(n, v);
        resize(n + 1);
    }
};

template <class T>
void count_frame(CycleState *s, CycleChannel *c, const void *samples, uint32_t n)
{
    // t[0..r - 1] are the confirmed points and t[r] is the pending extreme. t[r] is also taken
    // onto the stack, and a later value going on in the same direction overwrites it rather than
    // being pushed.
    T *t = reinterpret_cast<T *>(s->work);
    uint32_t r;
    if constexpr (sizeof(T) == 4)
        r = pv_extract_float32(&c->det.f32, t, static_cast<const float *>(samples), n);
    else
        r = pv_extract_int16(&c->det.i16, t, static_cast<const int16_t *>(samples), n);
    SlotStack<T> st{c};
    for (uint32_t k = 0; k <= r; ++k) {
        // A full stack sets the flag, reports, and abandons the rest of this frame.
        if (st.count() >= s->stack_size) {
            rec_put_u32(c->stack_range + RANGE_FLAGS, rec_get_u32(c->stack_range + RANGE_FLAGS) | kStackFull);
            mod_report(AT, ERR_RainFlow);
            return;
        }
        // step may advance k by one in the start case.
        const bool ok = step<T>(st, c->direction, c->bottom, t, k, r, [&](T a, T b) {
            if constexpr (sizeof(T) == 4)
                cycle_count_f32(s, c, a, b);
            else
                cycle_count_i16(s, c, a, b);
        });
        // Only equal first points make step fail.
        if (!ok) {
            mod_report(AT, ERR_Internal);
            return;
        }
    }
}

void ranflw_process(void *state, List *work)
{
    CycleState *s = cycle_checked(state, __LINE__);
    if (!s) {
        mod_drain(work);
        return;
    }
    // As in the peak-valley matrix: a nonzero Yub result leaves the list undrained.
    if (s->yub && work && s->yub->ops.write(s->yub, work) != 0)
        return;
    if (s->wud_off) {
        mod_drain(work);
        return;
    }
    // One frame per channel, in list order; oversized and unknown-type frames are reported, not
    // counted.
    for (uint32_t i = 0; i < s->n; ++i) {
        auto *f = static_cast<DataFrame *>(work ? list_pop(work) : nullptr);
        if (!f)
            break;
        CycleChannel *c = &s->ch[i];
        if (f->count > s->frame_size)
            mod_report(AT, ERR_Internal);  // larger than the work buffer made at set-up
        else if (f->count && c->in_type == E_SAMPLE_FLOAT32)
            count_frame<float>(s, c, f->samples, f->count);
        else if (f->count && c->in_type == E_SAMPLE_INT16)
            count_frame<int16_t>(s, c, f->samples, f->count);
        else if (f->count)
            mod_report(AT, ERR_BadRequest);
        frame_free(f);
    }
    mod_drain(work);
}

// ---- Yub output ----

// The Yub-side stack: grows as needed.
struct YubStack {
    CycleYub *y;
    bool failed = false;
    float get(uint32_t k) const { return y->stack[k]; }
    void set(uint32_t k, float v) { y->stack[k] = v; }
    uint32_t count() const { return y->count; }
    void resize(uint32_t n) { y->count = n; }
    void push(float v)
    {
        // Grows by doubling from 64 (0, 64, 128, …). On failure the value is dropped, failed is
        // set and count is left as it was.
        if (y->count == y->capacity) {
            const uint32_t cap = y->capacity ? 2 * y->capacity : 64;
            void *p = realloc(y->stack, sizeof(float) * cap);
            if (!p) {
                failed = true;
                return;
            }
            y->stack = static_cast<float *>(p);
            y->capacity = cap;
        }
        y->stack[y->count++] = v;
    }
};

struct Points {
    std::vector<float> x0, x1;
    // Becomes false at the first pair that cycle_yub_point cannot map; later pairs may still be
    // added, so users check ok.
    bool ok = true;
    void add(e_YubDatamode *dm, int mode, float a, float b)
    {
        float x[2];
        if (!cycle_yub_point(dm, mode, a, b, x)) {
            ok = false;
            return;
        }
        x0.push_back(x[0]);
        x1.push_back(x[1]);
    }
};

int ranflw_yub_write(e_YubDatamode *dm, void *work)
{
    if (!dm)
        return 0;
    const e_YubFrameHooks *hk = e_yub_frame_hooks();
    std::vector<float> values;
    e_YubFrameWalk walk = {nullptr, 0};
    for (int c = 0; c < dm->channel_count; ++c) {
        e_YubDmChannel *ch = &dm->channels[c];
        // A missing frame ends the walk for every later channel, not just this one.
        void *frame = e_yub_datamode_channel_frame(dm, work, c, &walk);
        if (!frame)
            break;
        uint32_t count = 0;
        const void *samples = hk->frame_samples ? hk->frame_samples(frame, &count) : nullptr;
        // The histogram's block is handled even when the frame brings no samples.
        if (ch->hist)
            cycle_yub_counts(dm, ch);  // the histogram's block, counted or not
        if (!ch->hist || !ch->sbuf || !samples || count == 0)
            continue;
        ch->in_count += count;
        const long n = dm_yub_reversals(ch->sbuf, samples, count, &ch->conv, &ch->conv_capacity, ch->in.bytes);
        if (n < 0)
            continue;
        // The confirmed reversals, then the pending extreme.
        memcpy(static_cast<uint8_t *>(ch->conv) + static_cast<size_t>(n) * ch->in.bytes, dm_yub_pending(ch->sbuf),
               ch->in.bytes);
        // n + 1 values, so that k <= r reaches the pending extreme just copied in.
        values.resize(static_cast<size_t>(n) + 1);
        cycle_yub_to_float(ch, ch->conv, values.data(), static_cast<uint32_t>(n) + 1);
        CycleYub *y = cycle_yub(ch);
        YubStack st{y};
        Points pts;
        const uint32_t r = static_cast<uint32_t>(n);
        // Stops at a stack growth failure or an unmappable pair; the points gathered up to then
        // are still added below.
        for (uint32_t k = 0; k <= r && !st.failed && pts.ok; ++k)
            if (!step<float>(st, y->direction, y->bottom, values.data(), k, r,
                             [&](float a, float b) { pts.add(dm, ch->hist->mode, a, b); })) {
                e_yub_error(dm->file, RANFLW_SOURCE, __LINE__, "I", "Peak-Valley algorithm broken");
                break;
            }
        // May add zero points.
        cycle_yub_add(dm, ch, pts.x0.data(), pts.x1.data(), static_cast<uint32_t>(pts.x0.size()));
    }
    e_yub_datamode_drain(dm, work);
    return dm->consume_input;
}

// The residue counted as if the history were closed now: from its largest value round
// to the largest value again, reduced to alternating turning points, by the three-point rule.
void close_residue(e_YubDatamode *dm, e_YubDmChannel *ch, const std::vector<float> &res)
{
    if (res.empty())
        return;
    // m is the first of the largest values (strict >).
    size_t m = 0;
    for (size_t k = 1; k < res.size(); ++k)
        if (res[k] > res[m])
            m = k;
    // The residue is rotated to start at its maximum and closed with that maximum again. For
    // example, 1, 5, 2, 4 becomes 5, 2, 4, 1, 5.
    std::vector<float> copy(res.begin() + static_cast<long>(m), res.end());
    copy.insert(copy.end(), res.begin(), res.begin() + static_cast<long>(m));
    copy.push_back(res[m]);
    std::vector<float> seq;
    // Keeps each value after which the direction turns. In the example, 5, 2, 4 and 1 are kept,
    // and the closing 5 is appended after the loop.
    float cand = copy[0];
    bool seek_fall = true;
    for (size_t j = 1; j < copy.size(); ++j) {
        const float g = copy[j];
        if ((seek_fall && cand > g) || (!seek_fall && cand < g)) {
            seq.push_back(cand);
            seek_fall = !seek_fall;
        }
        cand = g;
    }
    seq.push_back(res[m]);
    Points pts;
    std::vector<float> st;
    // Three-point rule, where equal ranges close. For 5, 2, 4, 1, 5: at 5, 2, 4 the range 3 is
    // larger than 2, so it waits. Adding 1 counts (2, 4) and leaves 5, 1. Adding 5 then counts (5,
    // 1).
    for (float v : seq) {
        st.push_back(v);
        while (st.size() >= 3) {
            const size_t c = st.size();
            const double y = fabs(static_cast<double>(st[c - 2]) - st[c - 3]);
            const double x = fabs(static_cast<double>(st[c - 1]) - st[c - 2]);
            if (y > x)
                break;
            pts.add(dm, ch->hist->mode, st[c - 3], st[c - 2]);
            st[c - 3] = st[c - 1];
            st.resize(c - 2);
        }
    }
    // Nothing is added unless every pair was mapped.
    if (pts.ok)
        cycle_yub_add(dm, ch, pts.x0.data(), pts.x1.data(), static_cast<uint32_t>(pts.x0.size()));
}

int ranflw_yub_finish(e_YubDatamode *dm)
{
    if (!dm)
        return 0;
    for (int c = 0; c < dm->channel_count; ++c) {
        e_YubDmChannel *ch = &dm->channels[c];
        if (!ch->hist || !ch->hist_state)
            continue;
        // The histogram's block is handled before the residue's cycles are added.
        cycle_yub_counts(dm, ch);
        CycleYub *y = cycle_yub(ch);
        const std::vector<float> res(y->stack, y->stack + y->count);
        close_residue(dm, ch, res);
        // The tag records the residue as it stood before closing, each value at full double
        // precision.
        e_yub_xml_open(dm->file, "*tag", "ch%u", static_cast<unsigned>(ch->id), "id%s",
                       "kelto:rainflow_unclosed_cycles", nullptr);
        for (size_t k = 0; k < res.size(); ++k)
            e_yub_xml_printf(dm->file, k ? " %.16g" : "%.16g", static_cast<double>(res[k]));
        e_yub_xml_close(dm->file, "*tag");
        // The stack is freed and zeroed, so a later write or finish starts from an empty stack.
        free(y->stack);
        y->stack = nullptr;
        y->count = y->capacity = 0;
    }
    return dm->consume_input;
}

} // namespace

extern "C" {

const e_YubOutputOps ranflw_yub_ops = {cycle_yub_setup, ranflw_yub_write, ranflw_yub_finish};

void setup_RANFLW(void *slot, Profile *profile)
{
    // Shares cycle set-up with the peak-valley matrix; only the kind and the callbacks differ.
    cycle_setup(slot, profile, CYCLE_RANFLW, ranflw_process, &ranflw_yub_ops);
}

} // extern "C"
