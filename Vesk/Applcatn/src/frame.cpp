// Data frames, queues, subscriptions and publication on data nodes.
#include "applcatn/frame.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <type_traits>

#include "applcatn/node.h"
#include "applcatn/slots.h"
#include "applcatn/sysflags.h"
#include "vesk/e_sample.h"
#include "vesk/e_report.h"

namespace {

// Source name for every e_report from this file; the numbers passed with it tell the call sites
// apart.
const char kSource[] = "Vesk/Applcatn/Frame";

template <class T>
bool self_ok(T *p, unsigned long line)
{
    // Each live object points self at itself and freeing sets it null, so a freed or foreign
    // pointer is reported as ERR_Internal instead of used.
    if (p->self == p)
        return true;
    sys_log_mismatch(reinterpret_cast<unsigned long>(p), reinterpret_cast<unsigned long>(p->self));
    e_report(line, kSource, ERR_Internal);
    return false;
}

bool queue_ok(List *q, unsigned long line)
{
    if (!q) {
        e_report(line, kSource, ERR_BadRequest);
        return false;
    }
    return self_ok(q, line);
}

template <class T>
void minmax(const T *s, uint32_t count, T *min, T *max, unsigned long line)
{
    // Null or empty input reports ERR_BadRequest and leaves min and max untouched.
    if (!s || !min || !max || count == 0) {
        e_report(line, kSource, ERR_BadRequest);
        return;
    }
    T lo = s[0], hi = s[0];
    // else-if is enough because lo and hi both start at s[0]: a sample above hi cannot also be
    // below lo.
    for (uint32_t i = 1; i < count; ++i) {
        if (s[i] > hi)
            hi = s[i];
        else if (s[i] < lo)
            lo = s[i];
    }
    *min = lo;
    *max = hi;
}

template <class T>
T load(const void *samples, uint32_t i)
{
    T v;
    // Copies bytes rather than dereferencing, so samples need no alignment for T; i is widened
    // first so the byte offset cannot wrap in 32 bits.
    memcpy(&v, static_cast<const unsigned char *>(samples) + static_cast<size_t>(i) * sizeof(T), sizeof v);
    return v;
}

template <class T>
uint32_t widen(T v)
{
    // Node statistics hold raw 32-bit words: floats keep their bit pattern, signed values are
    // sign-extended (int8 -1 becomes 0xFFFFFFFF), unsigned ones zero-extended.
    if constexpr (std::is_floating_point_v<T>) {
        uint32_t bits;
        memcpy(&bits, &v, sizeof bits);
        return bits;
    } else if constexpr (std::is_signed_v<T>) {
        return static_cast<uint32_t>(static_cast<int32_t>(v));
    } else {
        return static_cast<uint32_t>(v);
    }
}

template <class T>
T narrow(uint32_t raw)
{
    if constexpr (std::is_floating_point_v<T>) {
        T v;
        memcpy(&v, &raw, sizeof v);
        return v;
    } else {
        // Truncates back to T, undoing widen: narrow<int8_t>(0xFFFFFFFF) is -1, so the comparisons
        // in latest_and_track use T's own order.
        return static_cast<T>(raw);
    }
}

// The frame's extremes (over the samples after a message head), or false when there are
// none to take.
template <class T>
bool frame_extremes(const DataFrame *f, T *lo, T *hi)
{
    const void *s = f->samples;
    uint32_t n = f->count;
    if constexpr (std::is_same_v<T, uint8_t>) {
        // A wrapped byte frame is a message: its 10-byte head is no sample data.
        if (f->wrapped) {
            if (n <= 10)
                return false;
            // Example: a wrapped byte frame of 25 bytes gives 15 samples starting at byte 10.
            s = static_cast<const uint8_t *>(s) + 10;
            n -= 10;
        }
    }
    if (reinterpret_cast<uintptr_t>(s) % alignof(T) != 0)
        return false; // frame_wrap buffers come from malloc; a misaligned one is not ours
    minmax(static_cast<const T *>(s), n, lo, hi, 200);
    return true;
}

// The latest value and, while tracking, the running extremes. The extremes of the frame
// are found first, so that the statistics semaphore is held only for the stores and two
// comparisons. True when the node's block capture wants this frame.
template <class T>
bool latest_and_track(DataNode *node, DataFrame *f)
{
    // memcpy: a wrapped buffer need not be aligned for T.
    const uint32_t latest = widen(load<T>(f->samples, f->count - 1));
    // lo and hi stay zero and unused when tracking is off or the frame yields no extremes.
    T lo{}, hi{};
    // The real-time plot switches tracking on its own thread.
    const bool extremes = __atomic_load_n(&node->minmax_on, __ATOMIC_RELAXED) && frame_extremes(f, &lo, &hi);
    // The semaphore guards latest, the extremes and the capture fields, which the real-time plot
    // reads from its own thread.
    sem_wait(&node_stats_sem);
    node->latest = latest;
    node->latest_valid = 1;
    if (extremes) {
        // A new extreme only widens the stored range; the stored words are compared as T, so a
        // negative int16 sample counts as low.
        if (lo < narrow<T>(node->raw_min))
            node->raw_min = widen(lo);
        if (hi > narrow<T>(node->raw_max))
            node->raw_max = widen(hi);
    }
    // Capture is only decided here; capture_copy checks again, because the plot may stop or fill
    // the capture in between.
    const bool capture = node->capture_on && node->captured < node->capture_limit;
    sem_post(&node_stats_sem);
    return capture;
}

// Appends a copy of the frame to the node's block capture. The capture holds copies, not
// views: the real-time plot frees its frames on the link service thread, and a view would
// change the reference counts that the run loop's modules change at the same time. The
// copy is made outside the statistics semaphore, which the capture list shares with the
// plot, so the plot never waits for more than a list append.
void capture_copy(DataNode *node, const DataFrame *frame)
{
    // Sample width in bytes from the type's bit count; the copy carries count and sequence but no
    // valid bytes.
    const uint32_t size = (node->sample_type & E_SAMPLE_BITS_MASK) / 8;
    DataFrame *copy = frame_new(frame->count, size, 0);
    if (!copy)
        return;
    memcpy(copy->samples, frame->samples, static_cast<size_t>(frame->count) * size);
    copy->count = frame->count;
    copy->sequence = frame->sequence;
    sem_wait(&node_stats_sem);
    // Re-checked under the semaphore since the capture may have ended or filled while the copy was
    // made; the list is created on first use, and if that fails the copy is dropped.
    if (node->capture_on && node->captured < node->capture_limit) {
        if (!node->capture)
            node->capture = list_new();
        if (node->capture) {
            list_append(node->capture, copy);
            // captured counts samples, not frames, so one frame may carry it past capture_limit.
            node->captured += copy->count;
            copy = nullptr;
        }
    }
    sem_post(&node_stats_sem);
    // A copy that was not appended is freed here, outside the semaphore.
    if (copy)
        frame_free(copy);
}

// A new frame with one reference and no sample counted yet.
DataFrame *init_frame(DataFrame *f, uint16_t wrapped, uint32_t capacity, void *samples, uint8_t *valid)
{
    f->link = nullptr;
    f->self = f;
    f->viewed = nullptr;
    f->wrapped = wrapped;
    // refs starts at 1 for the creator; frame_view adds references and frame_free drops them.
    f->refs = 1;
    f->capacity = capacity;
    f->count = 0;
    f->sequence = 0;
    f->samples = samples;
    f->valid = valid;
    return f;
}

} // namespace

extern "C" {

// ---- queues ----

List *list_new(void)
{
    // Items are linked through their first pointer-sized word, so any item whose first member is
    // its link can be queued.
    auto *q = static_cast<List *>(malloc(sizeof(List)));
    if (!q) {
        e_report(300, kSource, ERR_Memory);
        return nullptr;
    }
    q->self = q;
    q->first = nullptr;
    q->last = nullptr;
    return q;
}

void list_free(List *queue)
{
    if (!queue_ok(queue, 310))
        return;
    // Only the list head is freed; queued items stay with their holders. Clearing self makes later
    // use of this list fail queue_ok.
    queue->self = nullptr;
    free(queue);
}

void list_append(List *queue, void *item)
{
    if (!queue_ok(queue, 320))
        return;
    if (!item) {
        e_report(322, kSource, ERR_BadRequest);
        return;
    }
    *static_cast<void **>(item) = nullptr;
    // first alone decides emptiness; list_pop never clears last, so a stale last is never
    // followed.
    if (!queue->first)
        queue->first = item;
    else
        *static_cast<void **>(queue->last) = item;
    queue->last = item;
}

void *list_pop(List *queue)
{
    if (!queue_ok(queue, 330))
        return nullptr;
    void *item = queue->first;
    if (!item)
        return nullptr;
    // Popping the only item leaves first null and last still pointing at it, which the next append
    // replaces.
    queue->first = *static_cast<void **>(item);
    *static_cast<void **>(item) = nullptr;
    return item;
}

void *list_first(List *queue)
{
    if (!queue_ok(queue, 340))
        return nullptr;
    return queue->first;
}

// ---- frames ----

DataFrame *frame_new(uint32_t capacity, uint32_t sample_size, uint16_t with_bytes)
{
    // Sample sizes of 0 or above 8 bytes are refused; capacity * sample_size is computed in
    // size_t.
    if (sample_size == 0 || sample_size > 8) {
        e_report(100, kSource, ERR_BadRequest);
        return nullptr;
    }
    const size_t samples = static_cast<size_t>(capacity) * sample_size;
    const size_t bytes = with_bytes ? capacity : 0;
    auto *f = static_cast<DataFrame *>(malloc(sizeof(DataFrame) + samples + bytes));
    if (!f) {
        e_report(105, kSource, ERR_Memory);
        return nullptr;
    }
    // Samples follow the header in the same block, and the optional valid bytes (one per sample)
    // follow the samples, so freeing the frame releases all; wrapped is 0, so frame_free does not
    // free them separately.
    return init_frame(f, 0, capacity, f + 1, with_bytes ? reinterpret_cast<uint8_t *>(f + 1) + samples : nullptr);
}

DataFrame *frame_wrap(void *buffer, uint32_t capacity)
{
    if (!buffer) {
        e_report(120, kSource, ERR_BadRequest);
        return nullptr;
    }
    auto *f = static_cast<DataFrame *>(malloc(sizeof(DataFrame)));
    if (!f) {
        e_report(125, kSource, ERR_Memory);
        return nullptr;
    }
    // A wrapped frame takes over buffer: when its last reference goes, frame_free releases the
    // buffer and the valid pointer with free().
    return init_frame(f, 1, capacity, buffer, nullptr);
}

DataFrame *frame_view(DataFrame *frame)
{
    if (!frame) {
        e_report(140, kSource, ERR_BadRequest);
        return nullptr;
    }
    // The whole viewed chain is checked before anything changes, so a bad link leaves every count
    // as it was.
    for (DataFrame *f = frame; f; f = f->viewed)
        if (!self_ok(f, 142))
            return nullptr;
    auto *v = static_cast<DataFrame *>(malloc(sizeof(DataFrame)));
    if (!v) {
        e_report(146, kSource, ERR_Memory);
        return nullptr;
    }
    *v = *frame;
    v->link = nullptr;
    v->self = v;
    v->viewed = frame;
    v->refs = 1;
    // Each frame down the chain gains a reference; frame_free of the view drops one from each of
    // them again.
    for (DataFrame *f = frame; f; f = f->viewed)
        ++f->refs;
    return v;
}

void frame_free(DataFrame *frame)
{
    if (!frame) {
        e_report(160, kSource, ERR_BadRequest);
        return;
    }
    if (!self_ok(frame, 162))
        return;
    // A frame with no references left is logged and reported instead of freed again.
    if (frame->refs <= 0) {
        sys_logf(0, "frame 0x%lX freed with %d references", reinterpret_cast<unsigned long>(frame),
                 static_cast<int>(frame->refs));
        e_report(165, kSource, ERR_Internal);
        return;
    }
    // Each call drops one reference from every frame down the viewed chain, matching what
    // frame_view added, before dropping its own.
    if (frame->viewed)
        frame_free(frame->viewed);
    if (--frame->refs > 0)
        return;
    // Only the frame that owns a wrapped buffer frees it; a view carries the wrapped flag too, and
    // the viewed check keeps it from freeing shared samples.
    if (!frame->viewed && frame->wrapped) {
        free(frame->samples);
        free(frame->valid);
    }
    frame->self = nullptr;
    free(frame);
}

void frame_publish(DataNode *node, DataFrame *frame)
{
    if (!node || !frame) {
        e_report(180, kSource, ERR_BadRequest);
        return;
    }
    if (!self_ok(node, 182) || !self_ok(frame, 183))
        return;
    if (frame->refs <= 0) {
        e_report(185, kSource, ERR_Internal);
        return;
    }
    // A bad count still consumes the caller's reference: the frame is freed before returning.
    if (frame->count == 0 || frame->count > frame->capacity) {
        // The latest value and the extremes need at least one sample that is there.
        sys_logf(0, "frame 0x%lX published with %lu of %lu samples", reinterpret_cast<unsigned long>(frame),
                 static_cast<unsigned long>(frame->count), static_cast<unsigned long>(frame->capacity));
        e_report(190, kSource, ERR_BadRequest);
        frame_free(frame);
        return;
    }
    bool capture = false;
    // An unknown sample type also frees the frame, so publish consumes the reference it is given
    // on every path past the checks above.
    switch (node->sample_type) {
    case E_SAMPLE_FLOAT32: capture = latest_and_track<float>(node, frame); break;
    case E_SAMPLE_UINT8: capture = latest_and_track<uint8_t>(node, frame); break;
    case E_SAMPLE_UINT16: capture = latest_and_track<uint16_t>(node, frame); break;
    case E_SAMPLE_UINT32: capture = latest_and_track<uint32_t>(node, frame); break;
    case E_SAMPLE_INT8: capture = latest_and_track<int8_t>(node, frame); break;
    case E_SAMPLE_INT16: capture = latest_and_track<int16_t>(node, frame); break;
    case E_SAMPLE_INT32: capture = latest_and_track<int32_t>(node, frame); break;
    default:
        sys_logf(0, "node 0x%lX has sample type %lu", reinterpret_cast<unsigned long>(node),
                 static_cast<unsigned long>(node->sample_type));
        e_report(198, kSource, ERR_BadRequest);
        frame_free(frame);
        return;
    }
    // Each subscriber gets its own view on its queue and its ready bit set; a bad subscription,
    // queue or module, or a failed view, stops delivery to the rest.
    for (FrameSubscription *s = node->first_sub; s; s = s->node_next) {
        if (!self_ok(s, 210) || !queue_ok(s->queue, 211))
            break;
        DataFrame *v = frame_view(frame);
        if (!v)
            break;
        list_append(s->queue, v);
        ModuleSlot *m = s->module;
        if (!m || !self_ok(m, 216))
            break;
        // word & 7 keeps the index within the eight ready words.
        m->ready[s->word & 7] |= s->bit;
    }
    if (capture)
        capture_copy(node, frame);
    // The publisher's reference goes last, after the views hold their own.
    frame_free(frame);
}

FrameSubscription *frame_subscribe(ModuleSlot *module, DataNode *node)
{
    if (!module || !node) {
        e_report(240, kSource, ERR_BadRequest);
        return nullptr;
    }
    if (!self_ok(module, 242) || !self_ok(node, 243))
        return nullptr;
    // Inputs are numbered in subscription order: input 33 goes to word 1 with bit 1 << 1.
    const uint32_t number = module->input_count;
    if (number >= FRAME_MAX_INPUTS) {
        sys_logf(0, "module 0x%lX: input %lu is one too many", reinterpret_cast<unsigned long>(module),
                 static_cast<unsigned long>(number + 1));
        e_report(248, kSource, ERR_BadRequest);
        return nullptr;
    }
    auto *s = static_cast<FrameSubscription *>(calloc(1, sizeof(FrameSubscription)));
    if (!s) {
        e_report(252, kSource, ERR_Memory);
        return nullptr;
    }
    s->queue = list_new();
    if (!s->queue) {
        free(s);
        return nullptr;
    }
    s->self = s;
    s->module = module;
    s->node = node;
    s->word = number / 32;
    s->bit = 1u << (number % 32);
    module->input_count = number + 1;
    module->subscribed[s->word] |= s->bit;
    // Appended at the tail of both the module's and the node's list, so publish serves subscribers
    // in the order they subscribed.
    if (module->last_sub)
        module->last_sub->module_next = s;
    else
        module->first_sub = s;
    module->last_sub = s;
    if (node->last_sub)
        node->last_sub->node_next = s;
    else
        node->first_sub = s;
    node->last_sub = s;
    return s;
}

void frame_free_subscriptions(ModuleSlot *module)
{
    if (!module) {
        e_report(280, kSource, ERR_BadRequest);
        return;
    }
    if (!self_ok(module, 282))
        return;
    FrameSubscription *s = module->first_sub;
    // The module's list is detached first; each subscription is then unlinked from its node's
    // list, its queued views freed, and the subscription itself freed.
    module->first_sub = module->last_sub = nullptr;
    while (s) {
        FrameSubscription *next = s->module_next;
        if (DataNode *n = s->node) {
            FrameSubscription *prev = nullptr;
            for (FrameSubscription *t = n->first_sub; t; prev = t, t = t->node_next) {
                if (t != s)
                    continue;
                if (prev)
                    prev->node_next = t->node_next;
                else
                    n->first_sub = t->node_next;
                // Removing the node's tail moves last back to the previous entry, or to null when
                // the list empties.
                if (n->last_sub == t)
                    n->last_sub = prev;
                break;
            }
        }
        while (auto *f = static_cast<DataFrame *>(list_pop(s->queue)))
            frame_free(f);
        list_free(s->queue);
        s->self = nullptr;
        free(s);
        s = next;
    }
    // Numbering restarts at 0, so later subscriptions take words and bits from the start again.
    module->input_count = 0;
    memset(module->ready, 0, sizeof module->ready);
    memset(module->subscribed, 0, sizeof module->subscribed);
}

uint32_t frame_size_for_rate(float rate, uint16_t five_times)
{
    // Frame size is rate divided by a period of 12.8 with OPT_Clock8192, else 12.5, five times
    // smaller with five_times. Example: 1000 at 12.5 gives 80, or 400 with five_times.
    float d = sys_test_flags(SYS_OPTIONS, OPT_Clock8192) ? 12.8f : 12.5f;
    if (five_times)
        d = d / 5.0f;
    const float q = rintf(rate / d);
    // Anything rounding to 2 or less, and NaN, gives the minimum of 2.
    if (!(q > 2.0f))
        return 2; // also a NaN rate
    // Results beyond the uint32 range, infinity included, are reported and fall back to 2.
    if (!(q < 4294967296.0f)) {
        e_report(260, kSource, ERR_BadRequest);
        return 2;
    }
    return static_cast<uint32_t>(q);
}

// ---- minimum and maximum ----

void minmax_float32(const float *s, uint32_t n, float *lo, float *hi) { minmax(s, n, lo, hi, 400); }
void minmax_int32(const int32_t *s, uint32_t n, int32_t *lo, int32_t *hi) { minmax(s, n, lo, hi, 401); }
void minmax_int16(const int16_t *s, uint32_t n, int16_t *lo, int16_t *hi) { minmax(s, n, lo, hi, 402); }
void minmax_int8(const int8_t *s, uint32_t n, int8_t *lo, int8_t *hi) { minmax(s, n, lo, hi, 403); }
void minmax_uint32(const uint32_t *s, uint32_t n, uint32_t *lo, uint32_t *hi) { minmax(s, n, lo, hi, 404); }
void minmax_uint16(const uint16_t *s, uint32_t n, uint16_t *lo, uint16_t *hi) { minmax(s, n, lo, hi, 405); }
void minmax_uint8(const uint8_t *s, uint32_t n, uint8_t *lo, uint8_t *hi) { minmax(s, n, lo, hi, 406); }

} // extern "C"

extern "C" DataFrame *frame_take_full(List *queue, uint32_t *sequence)
{
    auto *f = static_cast<DataFrame *>(list_pop(queue));
    if (!f)
        return nullptr;
    // A frame taken from the queue is marked full and stamped with the next sequence number,
    // advancing the caller's counter.
    f->count = f->capacity;
    f->sequence = (*sequence)++;
    f->link = nullptr;
    // A frame with a mismatched self is still returned; only the error word records it.
    if (f->self != f) {
        sys_log_mismatch(reinterpret_cast<unsigned long>(f->self), reinterpret_cast<unsigned long>(f));
        sys_set_flags(SYS_ERROR_FLAGS, ERR_Internal);
    }
    return f;
}

extern "C" void frame_drop_all(List *queue, DataFrame **fill)
{
    // Empties the queue, then frees the frame being filled, if any, and leaves *fill null.
    while (auto *f = static_cast<DataFrame *>(list_pop(queue)))
        frame_free(f);
    if (*fill) {
        frame_free(*fill);
        *fill = nullptr;
    }
}
