// The updater's work for one packet, inline here so that decoding, which runs it for every
// packet of a source, needs no call for it; request.cpp's e_sv_updater_decoder is this body.
#pragma once
#include "vbus/e_server.h"
#include "vbus/filter.h"
#include "queue_inline.h"

namespace vbus_updater {

// e_sv_client, inline.
inline e_Client *slot(e_Server *sv, int id)
{
    return sv && id >= 0 && id < sv->nclients ? sv->clients[id] : nullptr;
}

// The source is not ready in the queue because the queue overflowed: its writer may make
// room. False when the owner or its queue went away.
__attribute__((noinline, cold)) inline bool make_room(e_Server *sv, int owner_id, e_DataQueue *q, e_SourceRef ref,
                                                      uint32_t t)
{
    q->out_q->overflow = 0;
    e_Client *o = slot(sv, owner_id);
    if (o->writer(sv, owner_id) < 0)
        e_sv_mark_deleting(sv, owner_id, 4);
    o = slot(sv, owner_id);
    if (!o || o->queue != q)
        return false;
    dataq_source_ready(q, ref, t);
    return true;
}

__attribute__((noinline, cold)) inline void log_overflow(e_Server *sv, const e_Client *s, e_DataQueue *q, uint32_t t)
{
    e_sv_logf(sv, "Output queue overflow (in UPDATER), input=%s, timestamp=%lu, output queue range [%lu, %lu)\n",
              s->connector ? s->connector : "", static_cast<unsigned long>(t), static_cast<unsigned long>(q->head_stamp),
              static_cast<unsigned long>(q->head_stamp + q->scan_interval * static_cast<uint32_t>(dataq_count(q))));
}

// The source's requests, once its queue is seen to. rc: run's answer so far.
__attribute__((always_inline)) inline int pump(e_Server *sv, int src_id, e_Client *s, int rc)
{
    if (rc != 1)
        s = slot(sv, src_id);
    if (s && s->requests) {
        rc = 2;
        e_sv_requests_pump(sv, src_id, static_cast<uint32_t>(s->time_stamp));
    }
    return rc;
}

// run's way for a stamp that is not quiet, out of line: the queue's work for it and what
// may follow (room made, an overflow logged, the writer woken, requests).
__attribute__((noinline)) inline int run_worked(e_Server *sv, int src_id, e_Client *s, int owner_id, e_Client *o,
                                                e_DataQueue *q, e_SourceRef ref, uint32_t t)
{
    int rc = 1;
    if (__builtin_expect(!vbus_queue::source_ready_worked(q, ref, t) && q->out_q->overflow && o->writer, 0)) {
        rc = 2;
        if (!make_room(sv, owner_id, q, ref, t))
            return 2;
        o = slot(sv, owner_id);
    }
    if (__builtin_expect(q->out_q->overflow, 0)) {
        rc = 2;
        log_overflow(sv, s, q, t);
    }
    if (o->writer && dataq_ready_count(q) > 0) {
        rc = 2;
        e_sv_select_flags(sv, owner_id, 4);
    }
    return pump(sv, src_id, s, rc);
}

// s: the source's slot (src_id), o: the owner's (owner_id), both looked up by the caller.
// 1: nothing outside the queue was called (no hook, no log, no request), so no slot can
// have changed; 2: something was.
__attribute__((always_inline)) inline int run(e_Server *sv, int src_id, e_Client *s, const e_SourceRef *src_ref,
                                              int owner_id, e_Client *o)
{
    e_DataQueue *q = o->queue;
    if (!q)
        return pump(sv, src_id, s, 1);
    uint32_t t = static_cast<uint32_t>(s->time_stamp) - static_cast<uint32_t>(o->tick_base);
    e_SourceRef ref = src_ref ? *src_ref : e_SourceRef{static_cast<uint16_t>(src_id), s->src_iface};
    // A quiet stamp changes nothing in the queue, which has not overflowed.
    if (__builtin_expect(vbus_queue::quiet(q, ref, t), 1)) {
        q->last_validate = t;
        if (__builtin_expect(!o->writer, 1))
            return pump(sv, src_id, s, 1);
        if (dataq_ready_count(q) <= 0)
            return pump(sv, src_id, s, 1);
        e_sv_select_flags(sv, owner_id, 4);
        return pump(sv, src_id, s, 2);
    }
    return run_worked(sv, src_id, s, owner_id, o, q, ref, t);
}

} // namespace vbus_updater
