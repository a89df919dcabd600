// Data queues: a consumer's time-aligned scans, each the raw record of all channels and
// the stale, invalid and not-ready bit sets.
#include "vbus/filter.h"
#include "queue_inline.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <bit>

using namespace vbus_queue;

// dataq_count, inline for the consumer's per-packet questions below (an exported function
// is called, not inlined, from beside it).
static inline int count_of(const e_DataQueue *q) { return q && q->out_q ? held_of(q) : 0; }

extern "C" int dataq_count(const e_DataQueue *q) { return count_of(q); }

extern "C" unsigned char *dataq_scan(e_DataQueue *q, int k)
{
    if (!q || k < 0)
        return nullptr;
    return static_cast<unsigned char *>(ring_peek(q->out_q, k));
}

extern "C" void dataq_free(e_DataQueue *q)
{
    if (!q)
        return;
    for (int i = 0; i < q->nmasks; i++)
        free(q->masks[i].bits);
    free(q->masks);
    free(q->template_bits);
    free(q->out_q);
    free(q);
}

extern "C" e_DataQueue *dataq_new(e_DataSink *sink, int nscans)
{
    if (!sink || nscans < 2 || sink->filter_count <= 0 || sink->raw_data_size < 0)
        return nullptr;
    auto *q = static_cast<e_DataQueue *>(calloc(1, sizeof(e_DataQueue)));
    if (!q)
        return nullptr;
    q->nchannels = sink->filter_count;
    q->sink = sink;
    q->nscans = nscans;
    q->scansize = sink->raw_data_size;
    q->last_word = int64_t(q->scansize) - 4;
    q->bitsetsize = (q->nchannels + 31) / 32 * 4;
    q->stale_off = q->scansize;
    q->invalid_off = q->scansize + q->bitsetsize;
    q->notready_off = q->scansize + 2 * q->bitsetsize;
    int64_t frame = static_cast<int64_t>(q->scansize) + 3 * static_cast<int64_t>(q->bitsetsize);
    q->template_size = 3 * q->bitsetsize;
    if (frame <= 0 || frame * nscans + E_RING_HEADER > INT_MAX) {
        free(q);
        return nullptr;
    }
    q->framesize = static_cast<int>(frame);
    q->out_q = ring_new(q->framesize, nscans);
    q->template_bits = static_cast<unsigned char *>(calloc(static_cast<size_t>(q->template_size), 1));
    q->masks = static_cast<e_SourceMask *>(calloc(static_cast<size_t>(q->nchannels), sizeof(e_SourceMask)));
    if (!q->out_q || !q->template_bits || !q->masks) {
        dataq_free(q);
        return nullptr;
    }
    unsigned char *nr = q->template_bits + 2 * q->bitsetsize;
    for (int i = 0; i < q->nchannels; i++)
        bit_set(nr, i);
    for (int i = 0; i < q->nchannels; i++) {
        e_SourceRef ref = sink->filter[i].source;
        int m = 0;
        while (m < q->nmasks && memcmp(&q->masks[m].ref, &ref, sizeof ref) != 0)
            m++;
        if (m == q->nmasks) {
            q->masks[m].ref = ref;
            q->masks[m].bits = static_cast<uint32_t *>(malloc(static_cast<size_t>(q->bitsetsize)));
            if (!q->masks[m].bits) {
                dataq_free(q);
                return nullptr;
            }
            memset(q->masks[m].bits, 0xFF, static_cast<size_t>(q->bitsetsize));
            q->nmasks++;
        }
        bit_clear(reinterpret_cast<unsigned char *>(q->masks[m].bits), i);
    }
    return q;
}

extern "C" void dataq_set_interval(e_DataQueue *q, uint32_t interval)
{
    if (!q)
        return;
    q->scan_interval = interval;
    // The ready count kept, the stamps that change nothing and the scans a source's mask
    // was last taken out of were all worked out with the old interval.
    q->nr_changes++;
    q->quiet_len = 0;
    q->anded_mask = nullptr;
}

// The channels whose values are stale at t, the new scan's start, take their invalid
// values and stale marks in the scan. Out of the push's way: it is seldom due. A channel
// found stale stays so until its next value, however long that takes.
__attribute__((noinline)) static int mark_stale(e_DataQueue *q, unsigned char *scan, uint32_t t)
{
    e_DataSink *sink = q->sink;
    int n = sink && sink->filter_count < q->nchannels ? sink->filter_count : q->nchannels;
    if (n <= 0)
        return 1;
    uint32_t next = sink->filter[0].stale_after;
    int any = 0;
    for (int i = 0; i < n; i++) {
        e_Filter &f = sink->filter[i];
        if (f.stale_state > 0 || before(f.stale_after, t)) {
            if (f.invalid_val && f.rawout_size > 0 && f.rawout_offset >= 0 &&
                static_cast<int64_t>(f.rawout_offset) + f.rawout_size <= q->scansize)
                memcpy(scan + f.rawout_offset, f.invalid_val, static_cast<size_t>(f.rawout_size));
            bit_set(scan + q->stale_off, i);
            f.stale_state = 1;
            any = 1;
        }
        if (before(f.stale_after, next))
            next = f.stale_after;
    }
    q->next_stale_check = next;
    q->stale_due = any;
    q->stale_checked = 1;
    return 1;
}

extern "C" int dataq_push_scan(e_DataQueue *q)
{
    if (!q || !q->out_q)
        return 0;
    e_Ring *r = q->out_q;
    int k = count_of(q);
    int next_tail = r->tail + r->elem_size;
    if (next_tail >= r->end_elem)
        next_tail = r->first_elem;
    if (next_tail == r->head) {
        r->overflow = 1;
        q->quiet_len = 0;
        return 0;
    }
    unsigned char *scan = reinterpret_cast<unsigned char *>(r) + r->tail;
    // The record carried forward from the newest scan (or none yet); the bit sets afresh.
    if (k > 0)
        memcpy(scan, q->newest, static_cast<size_t>(q->scansize));
    else
        memset(scan, 0xFF, static_cast<size_t>(q->scansize));
    memcpy(scan + q->stale_off, q->template_bits, static_cast<size_t>(q->template_size));
    r->tail = next_tail;
    q->newest = scan;
    if (q->quiet_len)
        set_quiet(q, q->quiet_end, uint64_t(q->quiet_gap) + q->scan_interval);
    const bool answer_known = q->ready_at == q->nr_changes + 1;
    q->held = k + 1;
    q->nr_changes++;
    // A new scan has every channel's not-ready bit set: behind a scan that is not ready,
    // it leaves the ready count as it was.
    if (answer_known && q->ready_known < k)
        q->ready_at = q->nr_changes + 1;
    uint32_t t = q->head_stamp + static_cast<uint32_t>(k) * q->scan_interval;
    // Before the first check every scan but one starting at 0 is due: waiting for a scan
    // after stamp 0 would wait 2^31 ticks for a queue started past 2^31.
    if (!q->stale_due && !after(t, q->next_stale_check) && (q->stale_checked || t == 0))
        return 1;
    return mark_stale(q, scan, t);
}

extern "C" int dataq_source_ready(e_DataQueue *q, e_SourceRef ref, uint32_t stamp)
{
    return source_ready(q, ref, stamp);
}

extern "C" int dataq_put_value(e_DataQueue *q, int channel, uint32_t stamp, int raw_offset, const void *bytes, int length)
{
    return put_value(q, channel, stamp, raw_offset, bytes, length);
}

// dataq_ready_count when the answer kept is out of date.
extern "C" int dataq_recount(e_DataQueue *q)
{
    if (!q)
        return 0;
    int held = count_of(q);
    int k = q->ready_known > 0 ? (q->ready_known < held ? q->ready_known : held) : 0;
    for (; k < held; k++) {
        const unsigned char *nr = scan_at(q, k) + q->notready_off;
        // Bit sets are whole 32-bit words, though not aligned ones.
        bool ready = true;
        int b = 0;
        for (; ready && b + 4 <= q->bitsetsize; b += 4) {
            uint32_t w;
            memcpy(&w, nr + b, 4);
            ready = w == 0;
        }
        for (; ready && b < q->bitsetsize; b++)
            ready = nr[b] == 0;
        if (!ready)
            break;
    }
    const int answer = k == held && k > 0 ? k - 1 : k;
    q->ready_known = k;
    q->ready_answer = answer;
    q->ready_at = q->nr_changes + 1;
    return answer;
}

extern "C" void dataq_pop_scan(e_DataQueue *q)
{
    if (!q || count_of(q) == 0)
        return;
    const bool answer_known = q->ready_at == q->nr_changes + 1;
    const bool head_ready = q->ready_known > 0;
    // The pop count only has to tell one pop from the next: it wraps instead of
    // overflowing after 2^31 scans.
    q->scans_out = static_cast<int>(static_cast<unsigned>(q->scans_out) + 1u);
    q->held--;
    if (q->ready_known > 0)
        q->ready_known--;
    q->nr_changes++;
    // Popping a ready scan leaves the others as they were.
    if (answer_known && head_ready) {
        const int k = q->ready_known, held = q->held;
        q->ready_answer = k == held && k > 0 ? k - 1 : k;
        q->ready_at = q->nr_changes + 1;
    }
    q->head_stamp += q->scan_interval;
    e_Ring *r = q->out_q;
    r->head += r->elem_size;
    if (r->head >= r->end_elem)
        r->head = r->first_elem;
}

extern "C" void dataq_dump_scan(e_DataQueue *q, FILE *out, int k)
{
    unsigned char *scan = dataq_scan(q, k);
    if (!scan || !out)
        return;
    fprintf(out, "scan[%d] (0x%lx) %ld:", k, reinterpret_cast<unsigned long>(scan),
            static_cast<long>(q->head_stamp + static_cast<uint32_t>(k) * q->scan_interval));
    for (int i = 0; i < q->framesize; i++)
        fprintf(out, " %.02X", scan[i]);
    const struct {
        const char *tag;
        int off;
    } sets[] = {{" ST:", q->stale_off}, {" IV:", q->invalid_off}, {" NR:", q->notready_off}};
    for (const auto &s : sets) {
        fputs(s.tag, out);
        for (int i = 0; i < q->bitsetsize; i++)
            fprintf(out, " %.02X", scan[s.off + i]);
    }
    fputc('\n', out);
}

extern "C" void dataq_dump(e_DataQueue *q, FILE *out, const char *name)
{
    if (!q || !out)
        return;
    fprintf(out, "dataq_dump(q = %s)\n", name);
    fprintf(out, "  q->nchannels = %d\n", q->nchannels);
    fprintf(out, "  q->sink = 0x%lx\n", reinterpret_cast<unsigned long>(q->sink));
    fprintf(out, "  q->scan_interval = %lu\n", static_cast<unsigned long>(q->scan_interval));
    fprintf(out, "  q->head_stamp = %lu\n", static_cast<unsigned long>(q->head_stamp));
    fprintf(out, "  q->last_validate = %lu\n", static_cast<unsigned long>(q->last_validate));
    fprintf(out, "  q->nscans = %d\n", q->nscans);
    fprintf(out, "  q->scansize = %d\n", q->scansize);
    fprintf(out, "  q->bitsetsize = %d\n", q->bitsetsize);
    fprintf(out, "  q->notready_off = %d\n", q->notready_off);
    fprintf(out, "  q->stale_off = %d\n", q->stale_off);
    fprintf(out, "  q->invalid_off = %d\n", q->invalid_off);
    fprintf(out, "  q->framesize = %d\n", q->framesize);
    fprintf(out, "  q->scans_out = %d\n", q->scans_out);
    const e_Ring *r = q->out_q;
    fprintf(out, "  q->out_q = 0x%lx\n", reinterpret_cast<unsigned long>(r));
    fprintf(out, "    q->out_q->total_size = %d\n", r->total_size);
    fprintf(out, "    q->out_q->elem_size = %d\n", r->elem_size);
    fprintf(out, "    q->out_q->max_elems = %d\n", r->max_elems);
    fprintf(out, "    q->out_q->first_elem = %d\n", r->first_elem);
    fprintf(out, "    q->out_q->end_elem = %d\n", r->end_elem);
    fprintf(out, "    q->out_q->head = %d\n", r->head);
    fprintf(out, "    q->out_q->tail = %d\n", r->tail);
    fprintf(out, "    q->out_q->overflow = %d\n", r->overflow);
    for (int k = 0, n = dataq_count(q); k < n; k++)
        dataq_dump_scan(q, out, k);
}
