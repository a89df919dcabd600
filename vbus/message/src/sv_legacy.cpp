// The application bridge: reconfigure and delete calls of the board modules, the callback
// client of decoded bus data and the board readers' device control requests.
#include "vbus/sv_legacy.h"
#include "vbus/sv_app.h"
#include "vbus/sv_perf.h"

#include "vesk/bdev.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

extern "C" int e_sv_legacy_reconfigure(e_Server *sv)
{
    // Takes the lock, rebuilds the filter chains and finishes pending operations before any client
    // is told, so each callback sees the new chains. Pending operations are finished again after
    // the callbacks, so anything they left queued is done before the lock drops. It always returns
    // 1.
    e_sv_legacy_lock(sv);
    e_sv_rebuild_filter_chains(sv);
    e_sv_finish_pending_ops(sv);
    // Empty slots and clients without a reconfigured callback are skipped; each callback gets the
    // client's index in the table.
    for (int i = 0; i < sv->nclients; i++) {
        e_Client *c = sv->clients[i];
        if (c && c->reconfigured)
            c->reconfigured(sv, i);
    }
    e_sv_finish_pending_ops(sv);
    e_sv_legacy_unlock(sv);
    return 1;
}

extern "C" int e_sv_legacy_delete_client(e_Server *sv, int id)
{
    e_sv_legacy_lock(sv);
    // The client is only marked here, with 4 (the Yub helper below passes 1), and is not removed
    // in this call.
    e_sv_mark_deleting(sv, id, 4);
    e_sv_legacy_unlock(sv);
    return 1;
}

extern "C" int register_qemvbus_client(e_Server *sv, const char *query, int board_slot)
{
    // The query is decoded before the lock is taken, and a null query counts as empty. The
    // relation is owned here until it is handed to the client, and freed on the failure path.
    e_Relation *rel = e_rel_decode_query_string(query ? query : "", 0);
    e_sv_legacy_lock(sv);
    // A client record needs a descriptor, so one is opened for writing; the data itself leaves
    // through the callback writer set below, not through this descriptor.
    int fd = e_dev_open("/dev/null", O_WRONLY);
    e_Client *c = fd >= 0 ? e_sv_new_client(sv, fd) : nullptr;
    if (!c) {
        // A descriptor that opened but got no client would otherwise leak.
        if (fd >= 0)
            e_dev_close(fd);
        e_sv_logf(sv, "register_qemvbus_client FAILED, query=%s\n", query ? query : "");
        e_sv_app_server_error(4);
        // Nothing to fill without a client: going on would write through a null record.
        e_rel_free(rel);
        e_sv_legacy_unlock(sv);
        return -1;
    }
    int id = c->client_id;
    c->dev_fd = 1;
    free(c->name);
    c->name = strdup("QEMVBus");
    c->mode = ModeQEMCallback;
    c->may_shutdown = 0;
    c->kind_link = board_slot;
    c->board_slot = board_slot;
    // The client's old settings are released, and the decoded relation then belongs to the client,
    // so it is not freed on this path.
    c->settings = e_rel_free(c->settings);
    c->settings = rel;
    c->writer = qem_callback_writer;
    e_sv_select_flags(sv, id, 42);
    // A filter setup failure is only logged and reported. The id is still returned, so the caller
    // gets -1 only when no client was made.
    if (!e_sv_setup_filters(sv, id, rel)) {
        // Looked up again by id and null-checked rather than reusing the earlier pointer once
        // setup has run.
        c = e_sv_client(sv, id);
        const char *msg = c && c->sink && c->sink->error_message ? c->sink->error_message : "Unknown error";
        e_sv_logf(sv, "Filter setup failed: %s\n", msg);
        e_sv_app_server_error(4);
    }
    e_sv_legacy_unlock(sv);
    return id;
}

extern "C" int qem_callback_writer(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    // With no client or no queue there is nothing to ship, and this still returns 1.
    if (!c || !c->queue)
        return 1;
    e_DataQueue *q = c->queue;
    int n = dataq_ready_count(q);
    if (q->out_q->overflow) {
        // The logged range starts at head_stamp and spans scan_interval per queued entry, for
        // example head 1000, interval 10 and 5 entries give [1000, 1050).
        e_sv_logf(sv, "%s qem_callback_writer OVERFLOW (client=%d, slot=%d), output queue range [%lu, %lu), shippable=%d\n",
                  c->name ? c->name : "", id, c->board_slot, static_cast<unsigned long>(q->head_stamp),
                  static_cast<unsigned long>(q->head_stamp + q->scan_interval * static_cast<uint32_t>(dataq_count(q))), n);
        e_sv_app_server_error(3);
    }
    // When perf is on, time up to the routing call is charged to PerfInput and the routing itself
    // to PerfFraming.
    if (sv->perf_on)
        e_sv_perf_charge(sv, PerfInput);
    e_sv_app_route_data(c->board_slot, n, q);
    // Routing may change the client table, so the client is fetched again. Select flags are set
    // only if it still holds the same queue and that queue has been fully drained.
    c = e_sv_client(sv, id);
    if (c && c->queue == q && dataq_ready_count(q) == 0)
        e_sv_select_flags(sv, id, 8);
    if (sv->perf_on)
        e_sv_perf_charge(sv, PerfFraming);
    return 1;
}

extern "C" int e_sv_set_connector_slot(e_Server *sv, const char *connector, int board_slot)
{
    // Looks the client up by connector name and returns -1 when none matches. Only board_slot
    // changes; kind_link keeps its value.
    int id = e_sv_find_client(sv, connector);
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return -1;
    c->board_slot = board_slot;
    return id;
}

static int device_request(e_Server *sv, int id, unsigned long request, int *arg)
{
    // Gives -1 when there is no client or no open descriptor; otherwise it returns the ioctl
    // result.
    e_Client *c = e_sv_client(sv, id);
    if (!c || c->fd < 0)
        return -1;
    return e_dev_ioctl(c->fd, request, arg);
}

extern "C" int e_sv_legacy_device_stop(e_Server *sv, int id)
{
    int arg = 0;
    return device_request(sv, id, E_DEV_STOP, &arg);
}

extern "C" int e_sv_legacy_device_start(e_Server *sv, int id)
{
    int arg = 0;
    return device_request(sv, id, E_DEV_START, &arg);
}

extern "C" int e_sv_legacy_device_error(e_Server *sv, int id)
{
    int code = 0;
    // A failed request is reported as CRITICAL_BADNESS, so callers always get an error code and
    // never -1.
    if (device_request(sv, id, E_DEV_GET_ERROR, &code) < 0)
        return E_DEVERR_CRITICAL_BADNESS;
    return code;
}

extern "C" const char *e_sv_legacy_error_name(int code)
{
    static const char *const names[] = {"NO_ERROR",      "CRITICAL_BADNESS", "MISSED_INTERRUPT",
                                        "BUFFER_OVERFLOW", "WRITE_TIMEOUT",  "HARDWARE_BUFFER_OVERFLOW"};
    // Codes 0 to 5 index the table, so 3 gives "BUFFER_OVERFLOW"; negative or larger codes give
    // "UNKNOWN_ERROR".
    return code >= 0 && code < static_cast<int>(sizeof names / sizeof names[0]) ? names[code] : "UNKNOWN_ERROR";
}
