// The data queue's per-value work, inline here so that the decoders that run it for every
// packet (filter.cpp, request.cpp) need no call for the common case; queue.cpp's exported
// functions are these same bodies.
#pragma once
#include "vbus/filter.h"

#include <stdint.h>
#include <string.h>

#include <bit>

extern "C" int dataq_push_scan(e_DataQueue *q);

namespace vbus_queue {

// Time stamps wrap; order is the sign of the difference.
inline bool after(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }
inline bool before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

// Bit i of a set is bit i % 32 of 32-bit little-endian word i / 32: byte i / 8, bit i % 8.
// Scans need not be word aligned, so the sets are worked on byte by byte.
// Callers pass i >= 0; unsigned, i / 8 and i % 8 are a shift and a mask.
inline void bit_set(unsigned char *set, int i)
{
    const unsigned u = static_cast<unsigned>(i);
    set[u / 8] = static_cast<unsigned char>(set[u / 8] | 1u << (u % 8));
}
inline void bit_clear(unsigned char *set, int i)
{
    const unsigned u = static_cast<unsigned>(i);
    if constexpr (std::endian::native == std::endian::little) {
        // The whole word at once, its mask a rotation of all bits but one.
        unsigned char *w = set + (u >> 3 & ~3u);
        uint32_t x;
        memcpy(&x, w, 4);
        x &= std::rotl(0xFFFFFFFEu, static_cast<int>(u % 32));
        memcpy(w, &x, 4);
    } else {
        set[u / 8] = static_cast<unsigned char>(set[u / 8] & ~(1u << (u % 8)));
    }
}

static_assert(sizeof(e_SourceRef) == 4);

// The same source: the reference's 4 bytes compared as one word.
inline bool same_ref(const e_SourceRef &a, const e_SourceRef &b)
{
    uint32_t x, y;
    memcpy(&x, &a, sizeof x);
    memcpy(&y, &b, sizeof y);
    return x == y;
}

// Scans held.
inline int held_of(const e_DataQueue *q) { return q->held; }

// Scan k of those held (k below the count), as ring_peek finds it.
inline unsigned char *scan_at(e_DataQueue *q, int k)
{
    e_Ring *r = q->out_q;
    int64_t p = int64_t(r->head) + int64_t(k) * r->elem_size;
    if (p >= r->end_elem)
        p -= r->buf_size;
    return reinterpret_cast<unsigned char *>(r) + p;
}

// Pushes scans until the newest one's time is after the stamp. A queue without a scan
// interval never gets there and takes no data.
// held becomes the number of scans then held (each push that succeeds adds one).
__attribute__((always_inline)) inline int extend(e_DataQueue *q, uint32_t stamp, int &held)
{
    if (!q || q->scan_interval == 0)
        return 0;
    for (int k = q->out_q ? held_of(q) : 0;; k++) {
        uint32_t t = q->head_stamp + static_cast<uint32_t>(k) * q->scan_interval;
        if (__builtin_expect(after(t, stamp), 1)) { // most stamps need no new scan
            held = k;
            return 1;
        }
        if (!dataq_push_scan(q))
            return 0;
    }
}

// The source's reference as the one word same_ref compares.
inline uint32_t ref_word(const e_SourceRef &r)
{
    uint32_t x;
    memcpy(&x, &r, sizeof x);
    return x;
}

// The usual packet: the source whose readiness was worked out last, and a stamp that
// neither needs a new scan nor finishes one of those held. Also false whenever the queue
// had overflowed then, or has since.
inline bool quiet(const e_DataQueue *q, e_SourceRef ref, uint32_t stamp)
{
    return q->quiet_last - stamp < q->quiet_len && ref_word(ref) == q->quiet_ref;
}

// The source's next stamps that change nothing in the queue: before the next scan's start
// n (no push) and not after e, the end of the first scan its mask is still to be taken out
// of (n where there is none). With x = e - stamp and d = n - e, that is x < 2^31 and
// 0 < d + x < 2^31 (as 32-bit differences): with d below 2^31, the x from d == 0 to
// 2^31 - 1 - d. A pop leaves n and e as they are, and the scans before e (taking the mask
// out of them again changes nothing); a push makes d one interval longer.
inline void set_quiet(e_DataQueue *q, uint32_t e, uint64_t d)
{
    if (d >= 0x80000000u) {
        q->quiet_len = 0;
        return;
    }
    q->quiet_end = e;
    q->quiet_gap = static_cast<uint32_t>(d);
    q->quiet_last = e - (d == 0);
    q->quiet_len = 0x80000000u - static_cast<uint32_t>(d) - (d == 0);
}

// Whether scans 0 to k - 1 all end before the stamp, so that a walk that took the mask out
// of them may go on from k. Ends that span less than 2^31 ticks lie in order: the first and
// the last tell. Beyond that (scan intervals of 2^31 ticks and more) the stamps have no
// plain order and the walk starts again from the first scan, as for a new source.
inline bool resumable(const e_DataQueue *q, int k, uint32_t stamp)
{
    if (k == 0)
        return true;
    if (static_cast<uint64_t>(k) * q->scan_interval >= 0x80000000u)
        return false;
    return before(q->head_stamp + q->scan_interval, stamp) &&
           before(q->head_stamp + static_cast<uint32_t>(k) * q->scan_interval, stamp);
}

// The source's readiness worked out from its stamp (source_ready's way when not quiet).
inline int source_ready_worked(e_DataQueue *q, e_SourceRef ref, uint32_t stamp)
{
    int held = 0;
    if (!extend(q, stamp, held))
        return 0;
    // Each source has one mask (dataq_new makes them so).
    // A source's packets mostly come in a row: the mask taken last is tried first, and
    // the scans it was taken out of since the last pop need it no more.
    const e_SourceMask *m = q->anded_mask;
    int k = 0;
    if (m && same_ref(m->ref, ref)) {
        if (q->anded_pops == q->scans_out && q->anded_k <= held && resumable(q, q->anded_k, stamp))
            k = q->anded_k;
    } else {
        m = nullptr;
        for (int i = 0; i < q->nmasks; i++)
            if (same_ref(q->masks[i].ref, ref)) {
                m = &q->masks[i];
                break;
            }
        if (!m)
            return 0;
    }
    for (; k < held; k++) {
        uint32_t end = q->head_stamp + static_cast<uint32_t>(k + 1) * q->scan_interval;
        if (!before(end, stamp))
            break;
        unsigned char *nr = scan_at(q, k) + q->notready_off;
        q->nr_changes++;
        // Bit sets are whole 32-bit words (the scan's are not aligned).
        for (int w = 0; w < q->bitsetsize / 4; w++) {
            uint32_t x;
            memcpy(&x, nr + 4 * w, 4);
            x &= m->bits[w];
            memcpy(nr + 4 * w, &x, 4);
        }
    }
    q->anded_mask = m;
    q->anded_pops = q->scans_out;
    q->anded_k = k;
    q->last_validate = stamp;
    q->quiet_ref = ref_word(ref);
    const uint32_t n = q->head_stamp + static_cast<uint32_t>(held) * q->scan_interval;
    const uint32_t e = k < held ? q->head_stamp + static_cast<uint32_t>(k + 1) * q->scan_interval : n;
    // The ticks from e to n in full: their 32-bit difference loses whole turns of the
    // stamps where the scans after e span 2^32 ticks or more.
    const uint64_t d = k < held ? static_cast<uint64_t>(held - k - 1) * q->scan_interval : 0;
    if (q->out_q && !q->out_q->overflow)
        set_quiet(q, e, d);
    else
        q->quiet_len = 0;
    return 1;
}

inline int source_ready(e_DataQueue *q, e_SourceRef ref, uint32_t stamp)
{
    if (__builtin_expect(q && quiet(q, ref, stamp), 1)) {
        q->last_validate = stamp;
        return 1;
    }
    return source_ready_worked(q, ref, stamp);
}

// A value for a channel found stale, or its first one. The first one's stale time may come
// before the next check, which was found without it: after a first check (before it, every
// scan but one at stamp 0 is checked anyway), the next scan is checked.
inline void stale_fresh(e_DataQueue *q, e_Filter *f)
{
    if (f->stale_state < 0 && q->stale_checked)
        q->stale_due = 1;
    f->stale_state = 0;
}

// A channel's new stale time. A stamp that went back can bring it before the check the
// queue has pending, which was worked out from the later one: the check moves up to it,
// or the scans in between would miss the staleness. (Before the first check every scan
// is checked anyway.)
__attribute__((always_inline)) inline void stale_from(e_DataQueue *q, e_Filter *f, uint32_t stamp, uint32_t stale_time)
{
    f->stale_after = stamp + stale_time;
    if (__builtin_expect(before(f->stale_after, q->next_stale_check), 0) && q->stale_checked)
        q->next_stale_check = f->stale_after;
    if (__builtin_expect(f->stale_state != 0, 0))
        stale_fresh(q, f);
}

// put_value's every case: pushes the scans the stamp needs, then fills from the scan of
// the stamp on.
__attribute__((noinline)) inline int put_value_pushing(e_DataQueue *q, int channel, uint32_t stamp, int raw_offset,
                                                      const void *bytes, int length)
{
    int held = 0;
    if (!q || channel < 0 || channel >= q->nchannels)
        return 0;
    if (!extend(q, stamp, held))
        return 0;
    const e_DataSink *sink = q->sink;
    if (__builtin_expect(!sink || channel >= sink->filter_count || !sink->filter, 0))
        return 0;
    e_Filter *f = &sink->filter[channel];
    stale_from(q, f, stamp, f->stale_time);
    if (before(stamp, q->head_stamp))
        return 1;
    // (A negative offset, taken as unsigned, lies beyond any scan.)
    const bool fits = bytes && length > 0 && int64_t(uint32_t(raw_offset)) + length <= q->scansize;
    // The scan that holds the stamp on (the stamp is less than 2^31 ticks after the head,
    // and the scan interval not 0).
    const int first = static_cast<int>((stamp - q->head_stamp) / q->scan_interval);
    for (int k = first; k < held; k++) {
        uint32_t t = q->head_stamp + static_cast<uint32_t>(k) * q->scan_interval;
        if (after(t, f->stale_after))
            break;
        unsigned char *scan = scan_at(q, k);
        if (fits && length == 4)
            memcpy(scan + raw_offset, bytes, 4);  // the common float or 32-bit value, inlined
        else if (fits)
            memcpy(scan + raw_offset, bytes, static_cast<size_t>(length));
        bit_clear(scan + q->stale_off, channel);
    }
    return 1;
}

inline int put_value(e_DataQueue *q, int channel, uint32_t stamp, int raw_offset, const void *bytes, int length)
{
    // (dataq_new makes nchannels positive: a negative channel, taken as unsigned, is past it.)
    if (!q || static_cast<unsigned>(channel) >= static_cast<unsigned>(q->nchannels))
        return 0;
    // The usual value needs no new scan and lies in the newest one. With the span of the
    // scans held below 2^32 ticks, a stamp lies in the newest scan exactly when it is at most
    // one interval before the next scan's start (and after it, as then no scan is pushed).
    // Without an interval, no stamp is: every other case takes the whole way.
    const uint32_t interval = q->scan_interval;
    const int held = q->held;
    uint32_t span;
    if (__builtin_expect(__builtin_mul_overflow(static_cast<uint32_t>(held), interval, &span), 0))
        return put_value_pushing(q, channel, stamp, raw_offset, bytes, length);
    const uint32_t head = q->head_stamp;
    const uint32_t ahead = head + span - stamp;
    if (__builtin_expect(ahead - 1 >= interval || static_cast<int32_t>(ahead) <= 0, 0))
        return put_value_pushing(q, channel, stamp, raw_offset, bytes, length);
    const e_DataSink *sink = q->sink;
    if (__builtin_expect(!sink || channel >= sink->filter_count || !sink->filter, 0))
        return 0;
    e_Filter *f = &sink->filter[channel];
    const uint32_t stale_time = f->stale_time;
    stale_from(q, f, stamp, stale_time);
    // (With no scan held, the next scan's start is the head: such a stamp returns here.)
    if (before(stamp, head))
        return 1;
    // The newest scan starts interval before the next: after the stamp's stale time?
    if (after(ahead - interval, stale_time))
        return 1;
    unsigned char *scan = q->newest;
    // (A negative offset or length, taken as unsigned, lies beyond any scan.)
    if (__builtin_expect(length == 4, 1)) {
        if (bytes && int64_t(uint32_t(raw_offset)) <= q->last_word)
            memcpy(scan + raw_offset, bytes, 4); // the common float or 32-bit value, inlined
    } else if (bytes && length > 0 && int64_t(uint32_t(raw_offset)) + length <= q->scansize) {
        memcpy(scan + raw_offset, bytes, static_cast<size_t>(length));
    }
    bit_clear(scan + q->stale_off, channel);
    return 1;
}

} // namespace vbus_queue
