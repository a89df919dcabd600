// Updaters, requesters and the request ring of a source: the extra filters behind a
// consumer's own ones, which make its scans ready and ask the source for values.
#include "vbus/filter.h"
#include "queue_inline.h"
#include "updater_inline.h"

#include "vbus/sv_app.h"
#include "vesk/e_report.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Stamps are compared modulo 2^32 through their signed difference, so ordering survives
// wrap-around: after(5, 0xFFFFFFF0) is true because 5 - 0xFFFFFFF0 is 21 as an int32_t.
bool after(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }
// Mirror of after(): true when a lies less than half the 32-bit range behind b, so
// before(0xFFFFFFF0, 5) is true.
bool before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

// Elements sit behind the ring's 36-byte header, so they are copied in and out rather than
// used in place.
using vbus_updater::slot;

// A ring counts as usable only when its element size is exactly sizeof(e_Request); a ring built
// for another element type is treated like no ring by oldest() and e_sv_request_queue().
bool ring_ok(const e_Ring *r) { return r && r->elem_size == static_cast<int>(sizeof(e_Request)); }

// Copies the entry at position 0, the head that the pump and e_sv_request_done() work on, into
// out; false when the ring is missing, has the wrong element size, or ring_peek() gives no entry.
bool oldest(e_Ring *r, e_Request *out)
{
    void *p = ring_ok(r) ? ring_peek(r, 0) : nullptr;
    if (!p)
        return false;
    memcpy(out, p, sizeof *out);
    return true;
}

// Writes a modified copy back into the head slot, because oldest() hands out a copy and changes to
// it are otherwise lost.
void store_oldest(e_Ring *r, const e_Request &req)
{
    if (void *p = ring_peek(r, 0))
        memcpy(p, &req, sizeof req);
}

// Turns a freshly set-up filter into an extra filter that matches every packet of its
// source and writes nothing.
bool make_extra(e_Filter *x)
{
    // The pattern buffers that setup allocated are released before they are replaced, so nothing
    // is left behind.
    free(x->mask);
    free(x->value);
    // One zeroed byte each keeps mask and value non-null while filter_len 0 leaves nothing to
    // compare.
    x->mask = static_cast<unsigned char *>(calloc(1, 1));
    x->value = static_cast<unsigned char *>(calloc(1, 1));
    x->filter_len = 0;
    x->filter_offset = 0;
    x->bit_pos = x->bit_len = 0;
    x->rawout_offset = x->rawout_size = 0;
    // The value 1 marks the filter as set up and leaves bit 2 clear, which
    // e_sv_add_extra_filters() uses as a scratch mark. active is cleared here and only the
    // requester branch copies it back from its served filter.
    x->initialized = 1;
    x->active = 0;
    // False when either calloc failed; the caller then frees the whole filter and reuses its slot.
    return x->mask && x->value;
}

} // namespace

// Element size and slot count here are what ring_ok() later checks against, so every request ring
// must come from this function.
extern "C" e_Ring *e_sv_request_ring_new(void) { return ring_new(static_cast<int>(sizeof(e_Request)), E_REQUEST_RING_SLOTS); }

// Appends, behind the client's n own filters, one requester per active filter (only when
// active_switch is set) and one updater per distinct pair of interface_mask and source. Returns 0
// when the client has no sink or the array cannot grow, and 1 otherwise, even when some extras
// fail to set up and are skipped.
extern "C" int e_sv_add_extra_filters(e_Server *sv, int id, int active_switch)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c || !c->sink)
        return 0;
    e_DataSink *sink = c->sink;
    const int n = sink->filter_count;
    int requesters = 0, updaters = 0;
    for (int i = 0; i < n; i++) {
        e_Filter &f = sink->filter[i];
        // Bit 2 of initialized marks "first filter of its source"; it is cleared first so a mark
        // left by an earlier call is not counted again.
        f.initialized &= ~2;
        if (f.active)
            requesters++;
        // A filter is first of its source when no earlier filter has the same interface_mask and
        // the same source bytes. Example: sources A, B, A mark filters 0 and 1, which gives two
        // updaters.
        bool seen = false;
        for (int j = 0; j < i && !seen; j++)
            seen = sink->filter[j].interface_mask == f.interface_mask &&
                   memcmp(&sink->filter[j].source, &f.source, sizeof f.source) == 0;
        if (!seen) {
            f.initialized |= 2;
            updaters++;
        }
    }
    // Example: three filters, two of them active, with distinct sources and active_switch set give
    // 2 requesters + 3 updaters, so the array grows to 8.
    int extra = (active_switch ? requesters : 0) + updaters;
    if (extra == 0)
        return 1;
    // realloc may move the array, so every filter pointer below is taken from sink->filter after
    // this point. On failure the old array is kept unchanged.
    auto *grown = static_cast<e_Filter *>(realloc(sink->filter, sizeof(e_Filter) * static_cast<size_t>(n + extra)));
    if (!grown)
        return 0;
    sink->filter = grown;
    // Both change markers are raised before any extra is built, so they are set even when every
    // setup below fails.
    sv->filters_changed = 1;
    e_sv_filter_generation++;
    int count = n;
    if (active_switch) {
        for (int k = 0; k < n; k++) {
            e_Filter *served = &sink->filter[k];
            if (!served->active)
                continue;
            e_Filter *x = &sink->filter[count];
            // e_sv_filter_setup() returns non-null on failure. A failed requester is freed and
            // count is not advanced, so the next extra reuses the same slot. Slots never run out
            // because n + extra were reserved.
            if (e_sv_filter_setup(sv, x, e_rel_clone(served->db)) || !make_extra(x)) {
                filter_free(x);
                continue;
            }
            free(x->description);
            x->description = e_strdupf("REQUESTER: %s", served->description ? served->description : "");
            // A failed description is only reported; the requester is kept with a null
            // description.
            if (!x->description) {
                e_report(881, "vbus/message/filter", E_SV_ERR_MEMORY);
            }
            // The requester copies source, interface mask, activity and request timing from the
            // filter it serves, so it sees the same packets and asks at the same rate.
            x->decoder = e_sv_requester_decoder;
            x->source = served->source;
            x->interface_mask = served->interface_mask;
            x->active = served->active;
            x->request_interval = served->request_interval;
            x->request_stale = served->request_stale;
            // The partner links point both ways in the same client: the requester names served
            // index k, and the served filter names the requester's index count. Both indices stay
            // valid because count only advances for extras that were built.
            x->partner = {static_cast<int16_t>(id), static_cast<int16_t>(k)};
            served->partner = {static_cast<int16_t>(id), static_cast<int16_t>(count)};
            count++;
        }
    }
    for (int k = 0; k < n; k++) {
        e_Filter *first = &sink->filter[k];
        // Only filters marked in the first pass get an updater. The mark is cleared at once so bit
        // 2 does not stay set on the consumer's filter.
        if (!(first->initialized & 2))
            continue;
        first->initialized &= ~2;
        e_Filter *x = &sink->filter[count];
        if (e_sv_filter_setup(sv, x, e_rel_clone(first->db)) || !make_extra(x)) {
            filter_free(x);
            continue;
        }
        free(x->description);
        x->description = strdup("UPDATER");
        x->decoder = e_sv_updater_decoder;
        x->source = first->source;
        x->interface_mask = first->interface_mask;
        // An updater carries no request bytes, so e_sv_request_queue() turns it away when given
        // one.
        free(x->request);
        x->request = nullptr;
        x->request_length = 0;
        count++;
    }
    // The count covers only the extras actually built; the unused tail of the grown array stays
    // allocated but is not counted.
    sink->filter_count = count;
    return 1;
}

// The filter and packet bytes are ignored. Both clients are looked up through slot(), and nothing
// runs when either is missing. The return value is always 1.
extern "C" int e_sv_updater_decoder(e_Server *sv, int src_id, e_SourceRef *src_ref, int owner_id, e_Filter *,
                                    unsigned char *, int)
{
    e_Client *s = slot(sv, src_id);
    e_Client *o = slot(sv, owner_id);
    if (!s || !o)
        return 1;
    vbus_updater::run(sv, src_id, s, src_ref, owner_id, o);
    return 1;
}

// Each packet the requester matches offers its filter's request to the source's ring, stamped with
// the source's time_stamp cut to 32 bits. Sources without a request ring are skipped.
extern "C" int e_sv_requester_decoder(e_Server *sv, int src_id, e_SourceRef *, int, e_Filter *f, unsigned char *, int)
{
    e_Client *s = e_sv_client(sv, src_id);
    if (s && s->requests)
        e_sv_request_queue(sv, s, f, static_cast<uint32_t>(s->time_stamp));
    return 1;
}

extern "C" void e_sv_request_queue(e_Server *, e_Client *src, e_Filter *r, uint32_t stamp)
{
    if (!src || !r || !ring_ok(src->requests))
        return;
    // A request is queued only when the filter is active, has bytes, has a nonzero interval, has
    // none pending, and the stamp has reached request_next. Example: with request_next 100, a
    // stamp of 95 returns here.
    if (!r->active || r->request_length <= 0 || !r->request || r->request_interval == 0 || r->pending ||
        before(stamp, r->request_next))
        return;
    // The entry starts unsent and names its filter by reference rather than by pointer. The pump
    // adds the send stamp to the deadline field, so the value stored here, request_stale, is a
    // relative wait.
    e_Request req = {r->self, r->request, r->request_length, 0, r->request_stale};
    // When the ring is full the request is dropped, overflow is reset and pending stays 0, so a
    // later packet may try again.
    if (!ring_put(src->requests, &req)) {
        src->requests->overflow = 0;
        return;
    }
    // request_next is pushed past the stamp in whole intervals. Example: next 100, interval 10,
    // stamp 125 gives 110, 120 and then 130. A stamp equal to next leaves it unchanged.
    if (after(stamp, r->request_next))
        while (before(r->request_next, stamp))
            r->request_next += r->request_interval;
    // While pending is set, this filter queues nothing more; only e_sv_request_done() clears it.
    r->pending = 1;
}

// Pops the head entry and clears pending on the filter it names, if that filter still resolves.
// head moves one element and wraps from end_elem back to first_elem. Returns 0 when there is no
// entry.
extern "C" int e_sv_request_done(e_Server *sv, int src_id)
{
    e_Client *s = e_sv_client(sv, src_id);
    e_Request req;
    if (!s || !oldest(s->requests, &req))
        return 0;
    if (e_Filter *f = e_sv_filter_by_ref(sv, req.filter))
        f->pending = 0;
    e_Ring *r = s->requests;
    r->head += r->elem_size;
    if (r->head >= r->end_elem)
        r->head = r->first_elem;
    return 1;
}

// Works only on the head entry and sends at most one request per call. A sent entry blocks the
// ring until the stamp passes its deadline; it is then dropped and the loop looks at the next
// entry.
extern "C" void e_sv_requests_pump(e_Server *sv, int src_id, uint32_t stamp)
{
    for (;;) {
        e_Client *s = e_sv_client(sv, src_id);
        e_Request req;
        if (!s || !oldest(s->requests, &req))
            return;
        if (req.sent) {
            // Example: deadline 1040 holds the ring at stamp 1040 and lets it go at 1041.
            if (!after(stamp, req.deadline))
                return;
            e_sv_request_done(sv, src_id);
            continue;
        }
        // The bytes are taken from the requester as it is now: a request queued before its
        // consumer was reconfigured must not send what that consumer freed.
        e_Filter *f = e_sv_filter_by_ref(sv, req.filter);
        // An entry whose filter is gone or has no request bytes any more is dropped, so it cannot
        // block the ring.
        if (!f || !f->request || f->request_length <= 0) {
            e_sv_request_done(sv, src_id);
            continue;
        }
        // Without a sender, or when the sender returns 0, the entry stays unsent at the head and
        // the next pump tries again.
        if (s->request_sender)
            req.sent = s->request_sender(sv, src_id, reinterpret_cast<const char *>(f->request), f->request_length);
        // The client and, below, the filter are looked up again after the sender call instead of
        // reusing the pointers from before it.
        s = e_sv_client(sv, src_id);
        if (!s || req.sent == 0)
            return;
        f = e_sv_filter_by_ref(sv, req.filter);
        // Example: interval 10, next 100 and stamp 125 move next to 130, so the requester waits a
        // whole interval from the send.
        if (f && f->request_interval > 0)
            while (after(stamp, f->request_next))
                f->request_next += f->request_interval;
        // The relative wait becomes an absolute deadline: stamp 1000 with request_stale 40 gives
        // 1040.
        req.deadline = stamp + req.deadline;
        // The changed copy must go back into the ring, or the entry would stay unsent and be sent
        // again.
        store_oldest(s->requests, req);
        return;
    }
}

// Drains the whole ring through e_sv_request_done(), so each queued filter gets pending cleared
// and can queue again.
extern "C" void e_sv_requests_flush(e_Server *sv, int id)
{
    while (e_sv_request_done(sv, id)) {
    }
}
