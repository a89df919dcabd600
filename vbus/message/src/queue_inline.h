// The data queue's per-value work, inline here so that the decoders that run it for every
// packet (filter.cpp, request.cpp) need no call for the common case; queue.cpp's exported
// functions are these same bodies.
#pragma once
#include "vbus/filter.h"

#include <stdint.h>
#include <string.h>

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
    set[u / 8] = static_cast<unsigned char>(set[u / 8] & ~(1u << (u % 8)));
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

inline int source_ready(e_DataQueue *q, e_SourceRef ref, uint32_t stamp)
{
    // The usual packet: the same source as the last one, nothing pushed, popped or made
    // ready since, and a stamp that neither needs a new scan nor finishes one.
    if (const e_SourceMask *c = q ? q->anded_mask : nullptr;
        __builtin_expect(c && q->quiet_at == q->nr_changes + 1 && same_ref(c->ref, ref) && q->scan_interval != 0 &&
                             after(q->quiet_next, stamp) && !before(q->quiet_end, stamp),
                         1)) {
        q->last_validate = stamp;
        return 1;
    }
    int held = 0;
    if (!extend(q, stamp, held))
        return 0;
    // Each source has one mask (dataq_new makes them so).
    // A source's packets mostly come in a row: the mask taken last is tried first, and
    // the scans it was taken out of since the last pop need it no more.
    const e_SourceMask *m = q->anded_mask;
    int k = 0;
    if (m && same_ref(m->ref, ref)) {
        if (q->anded_pops == q->scans_out && q->anded_k <= held)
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
        const auto *mb = reinterpret_cast<const unsigned char *>(m->bits);
        q->nr_changes++;
        for (int b = 0; b < q->bitsetsize; b++)
            nr[b] &= mb[b];
    }
    q->anded_mask = m;
    q->anded_pops = q->scans_out;
    q->anded_k = k;
    q->last_validate = stamp;
    q->quiet_next = q->head_stamp + static_cast<uint32_t>(held) * q->scan_interval;
    q->quiet_end = k < held ? q->head_stamp + static_cast<uint32_t>(k + 1) * q->scan_interval : q->quiet_next;
    q->quiet_at = q->nr_changes + 1;
    return 1;
}

inline int put_value(e_DataQueue *q, int channel, uint32_t stamp, int raw_offset, const void *bytes, int length)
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
    f->stale_after = stamp + f->stale_time;
    if (before(stamp, q->head_stamp))
        return 1;
    // (A negative offset, taken as unsigned, lies beyond any scan.)
    const bool fits = bytes && length > 0 && int64_t(uint32_t(raw_offset)) + length <= q->scansize;
    // The scan that holds the stamp is nearly always the newest: that is checked without
    // dividing (a stamp beyond it leaves no scan to fill either way), and that scan alone
    // takes the value.
    const uint32_t d = stamp - q->head_stamp;
    int first = held;
    const uint64_t newest = held > 0 ? static_cast<uint64_t>(held - 1) * q->scan_interval : 0;
    if (__builtin_expect(held > 0 && newest <= d && d - newest < q->scan_interval, 1)) {
        const uint32_t t = q->head_stamp + static_cast<uint32_t>(newest);
        if (after(t, f->stale_after))
            return 1;
        unsigned char *scan = scan_at(q, held - 1);
        if (fits && length == 4)
            memcpy(scan + raw_offset, bytes, 4);
        else if (fits)
            memcpy(scan + raw_offset, bytes, static_cast<size_t>(length));
        bit_clear(scan + q->stale_off, channel);
        return 1;
    }
    if (held > 0 && newest <= d && d - newest >= q->scan_interval)
        first = held;
    else if (held > 0 && newest <= d)
        first = held - 1;
    else
        first = static_cast<int>(d / q->scan_interval);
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

} // namespace vbus_queue
