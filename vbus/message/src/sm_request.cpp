// Smart module requests: the table of module records of an HLS client, one handler task per
// module serving its queue of requests one at a time, the done list, and the HTTP requests
// "smsend", "smpoke" and "smdetect".
#include "vbus/sm.h"
#include "vbus/sv_expmod2.h"
#include "vbus/sv_http.h"

#include "vbus/pf_steps.h"

#include "vesk/e_rel.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char SM_REQ_SOURCE[] = "vbus/message/sm_request.c";

namespace {
// The table as the client holds it: who owns it, so that its last word can detach it.
struct TableHead {
    e_Server *sv;
    int client_id;
    sm_Table *table;
};
}  // namespace

// ---- the table ----

static sm_Table *table_of(e_Server *sv, int client_id)
{
    e_Client *c = e_sv_client(sv, client_id);
    return c ? (sm_Table *)c->sm_table : nullptr;
}

extern "C" sm_Module *sm_get_module(e_Server *sv, int client_id, int sm_id)
{
    // Looks the table up through the client each time, so a table already detached by
    // sm_table_free yields null. Any sm_id outside 0..count-1 also gives null, so every caller
    // below can treat null as "no such module".
    sm_Table *t = table_of(sv, client_id);
    if (!t || sm_id < 0 || sm_id >= t->count)
        return nullptr;
    return &t->modules[sm_id];
}

// Frees what a module owns but not the module itself, which lives inside the table's single
// allocation. Both the pending queue and the done list go through sm_request_free, so each
// request's callback still runs.
static void module_clear(sm_Module *m)
{
    free(m->code_version);
    free(m->code_build_date);
    free(m->factory_data);
    e_rel_free(m->factory);
    free(m->user_data);
    e_rel_free(m->user);
    for (sm_Request *r = m->head; r;) {
        sm_Request *n = r->next;
        sm_request_free(r);
        r = n;
    }
    for (sm_Request *r = m->done; r;) {
        sm_Request *n = r->next;
        sm_request_free(r);
        r = n;
    }
}

extern "C" void sm_table_free(e_Server *sv, sm_Table *table)
{
    if (!table)
        return;
    // Detach first: frames that unwind below must not talk to a client that is going away.
    for (int id = 0; sv && id < sv->nclients; id++) {
        e_Client *c = e_sv_client(sv, id);
        if (c && c->sm_table == table)
            c->sm_table = nullptr;
    }
    // All handler tasks go before any module is cleared. Frames that unwind inside pf_task_free,
    // such as the poke frame freeing its bytes, can still reach requests and module data that
    // module_clear would free.
    for (int i = 0; i < table->count; i++) {
        pf_task_free(table->modules[i].handler);
        table->modules[i].handler = nullptr;
    }
    for (int i = 0; i < table->count; i++)
        module_clear(&table->modules[i]);
    free(table);
}

// The free function installed on the expansion-board channel. It releases the table recorded at
// creation, which in turn detaches it from the client.
static void table_head_free(void *p)
{
    TableHead *h = (TableHead *)p;
    if (!h)
        return;
    sm_table_free(h->sv, h->table);
    free(h);
}

extern "C" sm_Table *sm_table_new(e_Server *sv, int client_id, int count)
{
    e_Client *c = e_sv_client(sv, client_id);
    // Counts from 0 to 256 are accepted; a count of 0 gives a table with no modules, on which
    // every sm_get_module fails.
    if (!c || count < 0 || count > 256)
        return nullptr;
    // One block holds the header and count module records, zeroed, so every handler, queue and
    // string pointer starts null.
    sm_Table *t = (sm_Table *)calloc(1, sizeof(sm_Table) + sizeof(sm_Module) * (size_t)count);
    if (!t)
        return nullptr;
    t->count = count;
    for (int i = 0; i < count; i++) {
        t->modules[i].client_id = client_id;
        t->modules[i].sm_id = i;
    }
    c->sm_table = t;
    // The expansion-board channel frees its kind data with the client.
    e_Expmod2Channel *ch = sv_expmod2_channel(sv, client_id);
    // The table is handed to the channel only when the channel has no kind data yet. Otherwise
    // nothing frees the table with the client, and sm_table_free must be called by whoever holds
    // it.
    if (ch && !ch->kind_data) {
        TableHead *h = (TableHead *)calloc(1, sizeof *h);
        if (h) {
            h->sv = sv;
            h->client_id = client_id;
            h->table = t;
            ch->kind_data = h;
            ch->kind_data_free = table_head_free;
        }
    }
    return t;
}

extern "C" void sm_start_handler(e_Server *sv, int client_id, int sm_id)
{
    sm_Module *m = sm_get_module(sv, client_id, sm_id);
    // One handler per module: a second call while a task exists does nothing.
    if (!m || m->handler)
        return;
    e_Client *c = e_sv_client(sv, client_id);
    m->handler = pf_task_new("Smart Module handler for c_id %d (%s) sm_id %d", client_id,
                             c && c->name ? c->name : "", sm_id);
    sm_HandlerArgs *a = (sm_HandlerArgs *)calloc(1, sizeof *a);
    if (!m->handler || !a) {
        free(a);
        return;
    }
    a->server = sv;
    a->client_id = client_id;
    a->sm_id = sm_id;
    a->module = m;
    // The handler owns a from here because of PF_FREE_ARGS. The first run enters
    // sm_toplevel_handler, which takes a queued request or parks in T_TAKE when the queue is
    // empty.
    pf_toplevel_call(m->handler, sm_toplevel_handler, a, PF_FREE_ARGS);
    pf_run_with_args(m->handler, nullptr);
}

// ---- requests ----

extern "C" void sm_command_free(sm_Request *r)
{
    // Used as the callback of command requests. It frees only the buffers inside the command; the
    // command struct itself goes later in sm_request_free when the request owns its data.
    sm_Command *c = r ? (sm_Command *)r->data : nullptr;
    if (!c)
        return;
    free(c->bytes);
    free(c->response);
    c->bytes = nullptr;
    c->response = nullptr;
}

extern "C" void sm_request_free(sm_Request *r)
{
    if (!r)
        return;
    // The callback runs before data is freed, so it can still release what data points to;
    // sm_command_free relies on this order.
    if (r->callback)
        r->callback(r);
    if (r->owns_data)
        free(r->data);
    e_sv_hooks_clear(nullptr, &r->hooks);
    free(r);
}

static void run_handler(sm_Module *m, void *args)
{
    // Runs the task only when it has a frame waiting and is not already running. A byte or tick
    // that arrives mid-run, or after the handler is gone, is dropped.
    if (m->handler && m->handler->top && !m->handler->running)
        pf_run_with_args(m->handler, args);
}

static void queue_node(sm_Module *m, sm_Request *r, int quiet)
{
    // Emptiness is noted before appending, since the abort below only matters when something was
    // already queued ahead of r.
    bool was_empty = m->head == nullptr;
    r->next = nullptr;
    if (m->tail)
        m->tail->next = r;
    m->tail = r;
    if (!m->head)
        m->head = r;
    // A non-empty queue whose handler is idle may be sitting in an autodetection wait.
    // sm_request_auto_detect catches SM_ABORT_DETECTION and returns, so the new request is reached
    // sooner.
    if (!was_empty && !quiet && m->handler && !m->handler->running)
        pf_task_raise(m->handler, SM_ABORT_DETECTION, nullptr, SM_REQ_SOURCE, __LINE__, 1);
    // While the handler is calling a finished request's hooks it is itself running, so queuing
    // from a hook only appends; the handler's loop picks r up afterwards.
    if (!quiet && !m->in_callbacks)
        run_handler(m, nullptr);
}

extern "C" void sm_queue_request_node(e_Server *sv, int client_id, int sm_id, sm_Request *r, int quiet)
{
    sm_Module *m = sm_get_module(sv, client_id, sm_id);
    // With no module, the node is freed at once, which runs its callback, so the caller never
    // keeps ownership of r.
    if (!m) {
        sm_request_free(r);
        return;
    }
    queue_node(m, r, quiet);
}

extern "C" int sm_queue_request(e_Server *sv, int client_id, int sm_id, int type, void *data,
                                void (*callback)(sm_Request *), int retries, int flags)
{
    sm_Module *m = sm_get_module(sv, client_id, sm_id);
    // With no module, a stack request with the same data, callback and ownership gets the same
    // teardown a queued one would, and 0 is returned as for a detached request.
    if (!m) {
        // Nothing to queue on: what the request would have owned goes now.
        sm_Request tmp{};
        tmp.data = data;
        tmp.callback = callback;
        tmp.owns_data = (flags & SM_OWNS_DATA) != 0;
        if (callback)
            callback(&tmp);
        if (tmp.owns_data)
            free(data);
        return 0;
    }
    sm_Request *r = (sm_Request *)calloc(1, sizeof *r);
    if (!r)
        return 0;
    r->client_id = client_id;
    r->sm_id = sm_id;
    r->type = type;
    r->data = data;
    r->callback = callback;
    // Zero or negative retries become 1, so each request queued here gets at least one try; for
    // example, retries 3 gives up to three tries.
    r->retries = retries > 0 ? retries : 1;
    // Ids count up per module from 1, so 0 is free to mean "no handle".
    r->id = ++m->last_request_id;
    r->owns_data = (flags & SM_OWNS_DATA) != 0;
    r->detached = (flags & SM_DETACHED) != 0;
    // Detached requests are freed when they finish instead of going to the done list, so no handle
    // is returned for them.
    int id = r->detached ? 0 : r->id;
    queue_node(m, r, flags & SM_QUIET);
    return id;
}

extern "C" int sm_queue_command(e_Server *sv, int client_id, int sm_id, const unsigned char *bytes, int count,
                                int timeout, int retries)
{
    sm_Command *c = (sm_Command *)calloc(1, sizeof *c);
    // On a negative count, or when the copy buffer cannot be had, nothing is queued and 0 is
    // returned.
    if (!c || count < 0)
        return free(c), 0;
    // A zero-length command still gets a one-byte buffer, so bytes is never null for a queued
    // command.
    c->bytes = (unsigned char *)malloc(count > 0 ? (size_t)count : 1);
    if (!c->bytes)
        return free(c), 0;
    if (count > 0)
        memcpy(c->bytes, bytes, (size_t)count);
    c->length = count;
    c->timeout = timeout > 0 ? timeout : SM_TIMEOUT;
    // The request owns c, so the command struct is freed with the request after sm_command_free
    // has released bytes and response.
    return sm_queue_request(sv, client_id, sm_id, SM_REQ_COMMAND, c, sm_command_free, retries, SM_OWNS_DATA);
}

extern "C" int sm_tick_hook(e_Server *, void *arg, void *)
{
    // Added with the handler task as argument while a request is being handled. It resumes the
    // task with SM_RUN_TICK when the task is idle.
    pf_Task *t = (pf_Task *)arg;
    if (!t || !t->top)
        return 1;
    if (!t->running)
        pf_run_with_args(t, (void *)(intptr_t)SM_RUN_TICK);
    // Gives 0 while the task still has a frame and 1 once it has none.
    return t->top ? 0 : 1;
}

extern "C" void sm_deliver_byte(e_Server *sv, int id, int channel, unsigned char byte)
{
    sm_Module *m = sm_get_module(sv, id, channel);
    // The byte travels in the run argument as SM_RUN_BYTE plus its value. It is lost when the
    // handler is running or has no frame waiting.
    if (m)
        run_handler(m, (void *)(intptr_t)(SM_RUN_BYTE + byte));
}

extern "C" sm_Request *sm_done_list_find(e_Server *sv, int client_id, int sm_id, int request_id, int unlink)
{
    sm_Module *m = sm_get_module(sv, client_id, sm_id);
    // Id 0 is what detached requests return, so it never names a done request.
    if (!m || request_id == 0)
        return nullptr;
    for (sm_Request **pp = &m->done; *pp; pp = &(*pp)->next) {
        sm_Request *r = *pp;
        if (r->id != request_id)
            continue;
        // With unlink, the caller takes ownership of r; otherwise r stays on the done list and is
        // freed with the module.
        if (unlink) {
            *pp = r->next;
            r->next = nullptr;
        }
        return r;
    }
    return nullptr;
}

extern "C" int sm_request_done(e_Server *sv, int client_id, int sm_id, int request_id)
{
    return sm_done_list_find(sv, client_id, sm_id, request_id, 0) != nullptr;
}

extern "C" sm_Request *sm_find_done_request(e_Server *sv, int client_id, int sm_id, int request_id)
{
    return sm_done_list_find(sv, client_id, sm_id, request_id, 0);
}

extern "C" void sm_discard_request(e_Server *sv, int client_id, int sm_id, int request_id)
{
    // Unlinks first, so freeing cannot leave a dangling done-list entry; an unknown id frees null,
    // which does nothing.
    sm_request_free(sm_done_list_find(sv, client_id, sm_id, request_id, 1));
}

static sm_Request *pending(sm_Module *m, int request_id)
{
    for (sm_Request *r = m ? m->head : nullptr; r; r = r->next)
        if (r->id == request_id)
            return r;
    return nullptr;
}

extern "C" void sm_cancel_request(e_Server *sv, int client_id, int sm_id, int request_id)
{
    // A finished request is freed at once.
    if (sm_request_done(sv, client_id, sm_id, request_id)) {
        sm_discard_request(sv, client_id, sm_id, request_id);
        return;
    }
    sm_Request *r = pending(sm_get_module(sv, client_id, sm_id), request_id);
    // A pending one is only marked detached: the handler keeps using it and frees it when it
    // finishes instead of putting it on the done list.
    if (r)
        r->detached = 1;
}

extern "C" e_Hook **sm_request_hooks(e_Server *sv, int client_id, int sm_id, int request_id)
{
    // Only pending requests expose hooks; when a request finishes, its hooks are taken off it and
    // called once.
    sm_Request *r = pending(sm_get_module(sv, client_id, sm_id), request_id);
    return r ? &r->hooks : nullptr;
}

// ---- the handler ----

namespace {
// Locals kept across steps of the toplevel frame: the request being served and a copy of the last
// caught exception's name.
struct TopLocals {
    sm_Request *current;
    char name[65];
};
}  // namespace

// Step states of sm_toplevel_handler. T_CATCH is counted from PF_STATE_CATCH so it falls in the
// catch range.
enum { T_TAKE = 1, T_TRY, T_HANDLED, T_CATCH = PF_STATE_CATCH + 1 };

extern "C" int sm_toplevel_handler(pf_Frame *f)
{
    sm_HandlerArgs *a = (sm_HandlerArgs *)f->args;
    pf_Task *t = f->task;
    TopLocals *l = pf_step_locals<TopLocals>(f);
    sm_Module *m = a->module;
    switch (f->state) {
    case PF_STATE_ENTER:
        pf_handler_push(f, PF_UNIVERSAL, T_CATCH);
        break;
    case T_TAKE:
        break;
    // The retry count is taken down once per finished try, and a try that succeeded has already
    // set it to 0. With retries 2 and two failures: 2 becomes 1 (retry), then 1 becomes 0
    // (finished with its error).
    case T_HANDLED: {
        sm_Request *r = l->current;
        int was = r->retries_left--;
        if (was >= 2)
            goto try_again;
        // Finished.
        m->head = r->next;
        if (!m->head)
            m->tail = nullptr;
        r->next = nullptr;
        l->current = nullptr;
        if (r->detached) {
            sm_request_free(r);
        } else {
            // Kept requests are pushed onto the front of the done list, newest first, until
            // someone discards them.
            r->next = m->done;
            m->done = r;
            if (r->hooks) {
                pf_trace_output(f, 1, "Running callbacks.");
                e_Hook *hooks = r->hooks;
                r->hooks = nullptr;
                // The hooks are detached from r and called with in_callbacks set, so requests
                // queued from a hook do not try to run the handler re-entrantly.
                m->in_callbacks = 1;
                e_sv_hooks_call_once(a->server, &hooks, nullptr);
                m->in_callbacks = 0;
            }
        }
        break;
    }
    case T_CATCH:
        // The name is copied into the frame's locals, cut to 64 characters, so it is kept for the
        // trace line while the exception is popped.
        snprintf(l->name, sizeof l->name, "%s", f->exception->name ? f->exception->name : "");
        pf_trace_output(f, 1, "Got \"%s\" exception in toplevel.", l->name);
        pf_exception_pop(f);
        // The catch-all handler is pushed again so the next exception is also caught here. The
        // loop below then takes the head again, restarting its tries.
        pf_handler_push(f, PF_UNIVERSAL, T_CATCH);
        break;
    case PF_STATE_UNROLL:
        return 0;
    case PF_STATE_DESCRIBE:
        pf_describe(f, "sm_toplevel_handler", SM_REQ_SOURCE, __LINE__, "(c%d s%d)", a->client_id, a->sm_id);
        return 0;
    default:
        pf_bad_state(f, SM_REQ_SOURCE, __LINE__);
        return 0;
    }
    // Take the next request.
    for (;;) {
        sm_Request *r = m->head;
        if (r) {
            l->current = r;
            r->retries_left = r->retries;
            break;
        }
        // An empty queue keeps tail in step with head.
        m->tail = nullptr;
        if (m->auto_detect) {
            pf_trace_output(f, 1, "Out of requests, queueing an autodetection.");
            // Autodetection is queued quiet and detached: quiet so it does not re-enter this
            // handler, and detached so its results never pile up on the done list.
            sm_queue_request(a->server, a->client_id, a->sm_id, SM_REQ_AUTO_DETECT, nullptr, nullptr, 1,
                             SM_QUIET | SM_DETACHED);
            continue;
        }
        pf_trace_output(f, 1, "Out of requests, waiting.");
        // The frame waits here until queue_node or a byte or tick runs the task again.
        f->state = T_TAKE;
        return 0;
    }
    // Only nodes queued through sm_queue_request_node can arrive with no tries. They are finished
    // without handling by going straight to T_HANDLED with retries_left 1, which the decrement
    // takes to 0.
    if (l->current->retries_left <= 0) {
        l->current->retries_left = 1;  // finished at once below
        f->returned = 0;
        f->state = T_HANDLED;
        t->run_again = 1;
        return 0;
    }
try_again : {
    sm_Request *r = l->current;
    if (r->retries_left != r->retries)
        pf_trace_output(f, 1, "Retrying request, retries_left = %d", r->retries_left);
    // The child gets its own copy of the arguments, with the request set.
    sm_HandlerArgs h = *a;
    h.request = r;
    pf_step_call(t, sm_handle_request, h, T_HANDLED);
    return 0;
}
}

// Step states of sm_handle_request, each counted from its library base so that finally and catch
// states fall in their ranges.
enum { H_DONE = 1, H_FINALLY = PF_STATE_FINALLY + 1, H_CATCH = PF_STATE_CATCH + 2 };

static int sm_request_command(pf_Frame *f);
static int sm_request_auto_detect(pf_Frame *f);
static int sm_request_ensure_detect(pf_Frame *f);
static int sm_request_ensure_all_data_read(pf_Frame *f);
static int sm_request_set_auto_detect(pf_Frame *f);
static int sm_request_poke(pf_Frame *f);

// Indexed by request type, so this order must follow the SM_REQ_ numbers starting at 0.
static const pf_Function sm_request_table[] = {sm_request_command,     sm_request_auto_detect,
                                               sm_request_ensure_detect, sm_request_ensure_all_data_read,
                                               sm_request_set_auto_detect, sm_request_poke};

extern "C" int sm_handle_request(pf_Frame *f)
{
    sm_HandlerArgs *a = (sm_HandlerArgs *)f->args;
    pf_Task *t = f->task;
    sm_Request *r = a->request;
    switch (f->state) {
    case PF_STATE_ENTER:
        pf_trace_output(f, 1, "Processing request %p (c%d s%d h%d type%d rtl%d).", (void *)r, a->client_id, a->sm_id,
                        r->id, r->type, r->retries_left);
        // Finally is pushed first, so the tick hook added below is removed however the request
        // ends.
        pf_handler_push(f, PF_FINALLY, H_FINALLY);
        pf_handler_push(f, PF_UNIVERSAL, H_CATCH);
        pf_handler_push(f, SM_BAD_CRC, H_CATCH);
        pf_handler_push(f, SM_COMMAND_ERROR, H_CATCH);
        pf_handler_push(f, SM_BAD_ECHO, H_CATCH);
        pf_handler_push(f, SM_TIMED_OUT, H_CATCH);
        // While the request is handled, the server's ticks resume the task, which lets waits and
        // timeouts inside the child move on.
        e_sv_hook_add(a->server, &a->server->tick_hooks, sm_tick_hook, t, 0);
        if (r->type < 0 || r->type > SM_REQ_POKE) {
            pf_trace_output(f, 1, "Bad request type %d.", r->type);
            pf_raise(f, SM_COMMAND_ERROR, nullptr, SM_REQ_SOURCE, __LINE__);
            return 0;
        }
        pf_step_call(t, sm_request_table[r->type], *a, H_DONE);
        return 0;
    case H_DONE:
        // Succeeded: no retry, and no error left from an earlier try.
        r->retries_left = 0;
        r->error = SM_ERR_NONE;
        if (pf_step_pop_all(f))
            return 0;
        pf_step_return(t, 0);
        return 0;
    case H_CATCH: {
        const char *n = f->exception->name ? f->exception->name : "";
        int code = SM_ERR_OTHER;
        // Names not listed here, such as an abort or any other exception the catch-all handler
        // takes, become SM_ERR_OTHER. retries_left is left as it was, so the toplevel counts this
        // as a failed try.
        if (strcmp(n, SM_TIMED_OUT) == 0)
            code = SM_ERR_TIMEOUT;
        else if (strcmp(n, SM_BAD_ECHO) == 0)
            code = SM_ERR_BAD_ECHO;
        else if (strcmp(n, SM_COMMAND_ERROR) == 0)
            code = SM_ERR_COMMAND;
        else if (strcmp(n, SM_BAD_CRC) == 0)
            code = SM_ERR_BAD_CRC;
        r->error = code;
        pf_exception_pop(f);
        if (pf_step_pop_all(f))
            return 0;
        pf_step_return(t, 0);
        return 0;
    }
    case H_FINALLY:
        // Removes the hook with the same function and task used at entry.
        e_sv_hook_remove(a->server, &a->server->tick_hooks, sm_tick_hook, t);
        return 0;
    case PF_STATE_UNROLL:
    case PF_STATE_DESCRIBE:
        return 0;
    default:
        pf_bad_state(f, SM_REQ_SOURCE, __LINE__);
        return 0;
    }
}

// ---- request functions ----

enum { Q_DONE = 1, Q_WAITED, Q_DETECTED, Q_CRC, Q_CATCH = PF_STATE_CATCH + 3 };

static int sm_request_command(pf_Frame *f)
{
    sm_HandlerArgs *a = (sm_HandlerArgs *)f->args;
    pf_Task *t = f->task;
    sm_Command *c = (sm_Command *)a->request->data;
    switch (f->state) {
    case PF_STATE_ENTER:
        if (!c) {
            pf_raise(f, SM_COMMAND_ERROR, nullptr, SM_REQ_SOURCE, __LINE__);
            return 0;
        }
        // A retry drops the response of the previous try before the command is sent again.
        free(c->response);
        c->response = nullptr;
        c->response_length = 0;
        // The command step writes the reply through the response pointers into the command struct,
        // where the HTTP side and the done list can read it after the request ends.
        pf_step_call(t, sm_do_command,
                     sm_CommandArgs{a->server, a->client_id, a->sm_id, c->bytes, c->length, &c->response,
                                    &c->response_length, c->timeout > 0 ? c->timeout : SM_TIMEOUT},
                     Q_DONE);
        return 0;
    case Q_DONE:
        // The command's returned value is kept as its status; a caught exception skips this step,
        // leaving status from any earlier try.
        c->status = (int)f->returned;
        pf_step_return(t, 0);
        return 0;
    case PF_STATE_UNROLL:
    case PF_STATE_DESCRIBE:
        return 0;
    default:
        pf_bad_state(f, SM_REQ_SOURCE, __LINE__);
        return 0;
    }
}

static int sm_request_auto_detect(pf_Frame *f)
{
    sm_HandlerArgs *a = (sm_HandlerArgs *)f->args;
    pf_Task *t = f->task;
    // Holds the module's presence from before detection, so a change can be reported afterwards.
    int *was = pf_step_locals<int>(f);
    switch (f->state) {
    case PF_STATE_ENTER:
        // Only this request kind catches the abort raised by queue_node. The wait before detection
        // is the time in which it can be cut short.
        pf_handler_push(f, SM_ABORT_DETECTION, Q_CATCH);
        pf_step_call(t, sm_wait, sm_WaitArgs{a->server, 25}, Q_WAITED);
        return 0;
    case Q_WAITED:
        *was = a->module->present;
        pf_step_call(t, sm_detect, sm_ModuleArgs{a->server, a->client_id, a->sm_id, a->module, 0}, Q_DETECTED);
        return 0;
    case Q_DETECTED:
        if (*was != a->module->present)
            pf_trace_output(f, 1, a->module->present ? "New Smart Module detected on c%d s%d."
                                                     : "Smart Module removed from c%d s%d.",
                            a->client_id, a->sm_id);
        if (pf_step_pop_all(f))
            return 0;
        pf_step_return(t, 0);
        return 0;
    // An aborted detection returns normally, so sm_handle_request records a success and it is not
    // retried.
    case Q_CATCH:
        pf_trace_output(f, 1, "Detection aborted.");
        pf_exception_pop(f);
        pf_step_return(t, 0);
        return 0;
    case PF_STATE_UNROLL:
    case PF_STATE_DESCRIBE:
        return 0;
    default:
        pf_bad_state(f, SM_REQ_SOURCE, __LINE__);
        return 0;
    }
}

static int sm_request_ensure_detect(pf_Frame *f)
{
    sm_HandlerArgs *a = (sm_HandlerArgs *)f->args;
    switch (f->state) {
    case PF_STATE_ENTER:
        pf_step_call(f->task, sm_detect, sm_ModuleArgs{a->server, a->client_id, a->sm_id, a->module, 1}, Q_DONE);
        return 0;
    case Q_DONE:
        pf_step_return(f->task, 0);
        return 0;
    default:
        return 0;
    }
}

static int sm_request_ensure_all_data_read(pf_Frame *f)
{
    sm_HandlerArgs *a = (sm_HandlerArgs *)f->args;
    // The arguments are rebuilt on each step from the frame's args, with SM_TIMEOUT in the last
    // field.
    sm_ModuleArgs m{a->server, a->client_id, a->sm_id, a->module, SM_TIMEOUT};
    switch (f->state) {
    case PF_STATE_ENTER:
        // Nothing is read from a module that is not present, and the request succeeds.
        if (!a->module->present) {
            pf_step_return(f->task, 0);
            return 0;
        }
        // CRC detection comes first; the data read is started only once it has returned.
        pf_step_call(f->task, sm_detect_crc, m, Q_CRC);
        return 0;
    case Q_CRC:
        pf_step_call(f->task, sm_read_data, m, Q_DONE);
        return 0;
    case Q_DONE:
        pf_step_return(f->task, 0);
        return 0;
    default:
        return 0;
    }
}

static int sm_request_set_auto_detect(pf_Frame *f)
{
    sm_HandlerArgs *a = (sm_HandlerArgs *)f->args;
    if (f->state != PF_STATE_ENTER)
        return 0;
    // The data pointer is only tested, never followed: non-null enables autodetection and null
    // disables it. The toplevel acts on the flag the next time it runs out of requests.
    if (a->request->data) {
        pf_trace_output(f, 1, "Enabling autodetection.");
        a->module->auto_detect = 1;
    } else {
        pf_trace_output(f, 1, "Disabling autodetection.");
        a->module->auto_detect = 0;
    }
    pf_step_return(f->task, 0);
    return 0;
}

namespace {
// Poke progress across steps: i counts bytes sent, n counts bytes read.
struct PokeLocals {
    int i;
    int n;
};
}  // namespace

enum { P_SENT = 1, P_READ, P_CATCH = PF_STATE_CATCH + 4 };

static int sm_request_poke(pf_Frame *f)
{
    sm_HandlerArgs *a = (sm_HandlerArgs *)f->args;
    pf_Task *t = f->task;
    PokeLocals *l = pf_step_locals<PokeLocals>(f);
    sm_Poke *p = (sm_Poke *)a->request->data;
    e_Server *sv = a->server;
    switch (f->state) {
    case PF_STATE_ENTER:
        // A poke without data finishes at once as a success.
        if (!p) {
            pf_step_return(t, 0);
            return 0;
        }
        // Any exception ends the poke through P_CATCH. As read steps repeat without end, an
        // exception such as a timeout from the byte read is what ends the reading.
        pf_handler_push(f, PF_UNIVERSAL, P_CATCH);
        e_sv_printf(sv, p->http_id, "Sending bytes:\n  ");
        e_sv_flush(sv, p->http_id);
        l->i = 0;
        break;
    case P_SENT:
        // Sent bytes are printed sixteen to a line; for example, after the 16th byte, i is 16 and
        // a new indented line starts.
        l->i++;
        if (l->i % 16 == 0)
            e_sv_printf(sv, p->http_id, "\n  ");
        break;
    case P_READ:
        e_sv_printf(sv, p->http_id, " %02x", (int)f->returned);
        if (++l->n % 16 == 0)
            e_sv_printf(sv, p->http_id, "\n  ");
        e_sv_flush(sv, p->http_id);
        // Each byte read is printed and another read started, looping back to P_READ.
        pf_step_call(t, sm_get_byte, sm_ByteArgs{sv, a->client_id, a->sm_id, 0, p->timeout}, P_READ);
        return 0;
    case P_CATCH: {
        pf_Exception *e = f->exception;
        // The exception's data is printed as a hex number, with the place it was raised.
        e_sv_printf(sv, p->http_id, " (got \"%s\" exception, %x, %s:%d)\n", e->name ? e->name : "",
                    (unsigned)(intptr_t)e->data, e->file ? e->file : "", e->line);
        e_sv_flush(sv, p->http_id);
        pf_exception_pop(f);
        pf_step_return(t, 0);
        return 0;
    }
    case PF_STATE_UNROLL:
        // On unwinding, the HTTP client that received the output is marked for deletion and the
        // byte copy is freed; the poke struct itself goes with the request.
        if (p) {
            e_sv_mark_deleting(sv, p->http_id, 1);
            free(p->bytes);
            p->bytes = nullptr;
        }
        return 0;
    case PF_STATE_DESCRIBE:
        return 0;
    default:
        pf_bad_state(f, SM_REQ_SOURCE, __LINE__);
        return 0;
    }
    // Sends byte i, checking its echo, and comes back at P_SENT; with count 3, bytes 0, 1 and 2
    // are sent before reading starts.
    if (l->i < p->count) {
        e_sv_printf(sv, p->http_id, " %02x", p->bytes[l->i]);
        e_sv_flush(sv, p->http_id);
        pf_step_call(t, sm_send_byte_check_echo, sm_ByteArgs{sv, a->client_id, a->sm_id, p->bytes[l->i], p->timeout},
                     P_SENT);
        return 0;
    }
    e_sv_printf(sv, p->http_id, "\nReading bytes:\n  ");
    e_sv_flush(sv, p->http_id);
    pf_step_call(t, sm_get_byte, sm_ByteArgs{sv, a->client_id, a->sm_id, 0, p->timeout}, P_READ);
    return 0;
}

// ---- HTTP requests ----

namespace {
// Per-HTTP-client record of an smsend: the handle returned by queuing and the module it was queued
// on.
struct SendRecord {
    int request_id;
    int client_id;
    int channel;
};
}  // namespace

// The module a peer named: a client with a smart module table and a channel inside it.
static sm_Module *named_module(e_Server *sv, e_Relation *q, int *client_id, int *channel)
{
    *client_id = e_sv_find_client(sv, e_rel_value(q, "connector"));
    *channel = -1;
    // The channel stays -1 when the connector is unknown or no "Channel" value is given.
    if (*client_id < 0)
        return nullptr;
    if (!e_rel_int_value(q, "Channel", channel))
        return nullptr;
    return sm_get_module(sv, *client_id, *channel);
}

static unsigned char *packet_copy(e_Relation *q, int *len)
{
    int n = 0;
    const char *v = e_rel_sized_value(q, "Packet", &n);
    // A missing "Packet" gives an empty copy: length 0 in a one-byte buffer, so null means only
    // that memory ran out.
    if (!v)
        n = 0;
    unsigned char *b = (unsigned char *)malloc(n > 0 ? (size_t)n : 1);
    if (b && n > 0)
        memcpy(b, v, (size_t)n);
    *len = n;
    return b;
}

static const char *const k_error_lines[] = {"error = NONE\r\n",          "error = BAD_ECHO\r\n",
                                            "error = TIMEOUT\r\n",       "error = COMMAND_ERROR\r\n",
                                            "error = BAD_CRC\r\n",       "error = OTHER_ERROR\r\n"};

extern "C" int sm_http_smsend(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    c->handler_budget = 1;
    SendRecord *rec = (SendRecord *)c->kind_record;
    // Runs as a state machine over repeated calls: state 0 queues and answers with the handle, and
    // state 1 polls until the request is on the done list.
    switch (c->handler_state) {
    case 0: {
        int cid, channel;
        if (e_sv_find_client(sv, e_rel_value(c->settings, "connector")) < 0)
            return e_sv_http_error(sv, id, 404, "No such device");
        if (!named_module(sv, c->settings, &cid, &channel))
            return e_sv_http_error(sv, id, 404, "No Smart Module handler");
        sm_Command *cmd = (sm_Command *)calloc(1, sizeof *cmd);
        rec = (SendRecord *)calloc(1, sizeof *rec);
        // The copy's result is also the test, so a failed packet copy frees both allocations and
        // answers 500.
        if (!cmd || !rec || !(cmd->bytes = packet_copy(c->settings, &cmd->length))) {
            free(cmd);
            free(rec);
            return e_sv_http_error(sv, id, 500, "Out of memory");
        }
        cmd->timeout = SM_TIMEOUT;
        rec->client_id = cid;
        rec->channel = channel;
        rec->request_id =
            sm_queue_request(sv, cid, channel, SM_REQ_COMMAND, cmd, sm_command_free, 0, SM_OWNS_DATA);
        // Queuing can run the module's handler at once, so the client is looked up again and may
        // be gone.
        c = e_sv_client(sv, id);
        if (!c) {
            free(rec);
            return 0;
        }
        c->kind_record = rec;
        // The record is freed with the client if the client goes before this handler clears it.
        c->kind_free = free;
        e_sv_http_header(sv, id, 200, "OK", "text/plain\r\n");
        e_sv_printf(sv, id, "\r\nhandle = %d\r\n", rec->request_id);
        e_sv_flush(sv, id);
        c->handler_state = 1;
        [[fallthrough]];
    }
    case 1: {
        // No done request yet means this call returns and the same state is polled again later.
        sm_Request *r = sm_find_done_request(sv, rec->client_id, rec->channel, rec->request_id);
        if (!r)
            return 0;
        sm_Command *cmd = (sm_Command *)r->data;
        e_sv_printf(sv, id, "%s", r->error >= 0 && r->error <= 5 ? k_error_lines[r->error] : k_error_lines[5]);
        e_sv_printf(sv, id, "status = %d\r\n", cmd ? cmd->status : 0);
        e_sv_printf(sv, id, "length = %d\r\n", cmd ? cmd->response_length : 0);
        if (cmd && cmd->response && cmd->response_length > 0)
            e_sv_printf_hex(sv, id, "response =", cmd->response, cmd->response_length, "\r\n");
        // The done request is freed once its result is written, so its handle does not stay on the
        // done list.
        sm_discard_request(sv, rec->client_id, rec->channel, rec->request_id);
        e_sv_flush(sv, id);
        e_sv_mark_deleting(sv, id, 1);
        c->handler_state = 0;
        break;
    }
    case -1:
        e_sv_printf(sv, id, "timed out - should not happen\r\n");
        e_sv_flush(sv, id);
        c->handler_state = 0;
        break;
    default:
        c->handler_state = 0;
        break;
    }
    // Runs when the exchange ends in any state. A request still pending is detached, so its module
    // frees it, and the record is dropped here rather than by the client.
    if (c->handler_state == 0 && c->kind_record == rec && rec) {
        // A request still pending is let go: its module frees it when it finishes.
        if (!sm_request_done(sv, rec->client_id, rec->channel, rec->request_id))
            sm_cancel_request(sv, rec->client_id, rec->channel, rec->request_id);
        free(rec);
        c->kind_record = nullptr;
        c->kind_free = nullptr;
    }
    return 0;
}

extern "C" int sm_http_smpoke(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    int cid, channel;
    if (e_sv_find_client(sv, e_rel_value(c->settings, "connector")) < 0)
        return e_sv_http_error(sv, id, 404, "No such device");
    if (!named_module(sv, c->settings, &cid, &channel))
        return e_sv_http_error(sv, id, 404, "No Smart Module handler");
    sm_Poke *p = (sm_Poke *)calloc(1, sizeof *p);
    if (!p || !(p->bytes = packet_copy(c->settings, &p->count))) {
        free(p);
        return e_sv_http_error(sv, id, 500, "Out of memory");
    }
    p->http_id = id;
    int timeout = 0;
    // The timeout is the "Timeout" setting when given, else SM_TIMEOUT.
    p->timeout = e_rel_int_value(c->settings, "Timeout", &timeout) ? timeout : SM_TIMEOUT;
    e_sv_http_text_header(sv, id, 200, "OK");
    // The poke request owns p and writes its own output to this HTTP client, which the poke frame
    // marks for deletion when it unwinds.
    sm_queue_request(sv, cid, channel, SM_REQ_POKE, p, nullptr, 0, SM_DETACHED | SM_OWNS_DATA);
    return 0;
}

extern "C" int sm_http_smdetect(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    int cid, channel;
    if (e_sv_find_client(sv, e_rel_value(c->settings, "connector")) < 0)
        return e_sv_http_error(sv, id, 404, "No such device");
    sm_Module *m = named_module(sv, c->settings, &cid, &channel);
    if (!m)
        return e_sv_http_error(sv, id, 404, "No Smart Module handler");
    // Detection runs directly on the handler task, bypassing the queue, so it is refused while the
    // task has a frame, which includes waiting for requests.
    if (!m->handler || m->handler->top)
        return e_sv_http_error(sv, id, 404, "Smart Module handler busy");
    sm_ModuleArgs *a = (sm_ModuleArgs *)calloc(1, sizeof *a);
    if (!a)
        return e_sv_http_error(sv, id, 500, "Out of memory");
    *a = sm_ModuleArgs{sv, cid, channel, m, 0};
    e_sv_http_text_header(sv, id, 200, "OK");
    e_sv_printf(sv, id, "Starting command\n");
    // The task frees a when the call ends because of PF_FREE_ARGS.
    pf_toplevel_call(m->handler, sm_detect, a, PF_FREE_ARGS);
    pf_run_with_args(m->handler, nullptr);
    // The client is marked for deletion as soon as the first run returns.
    e_sv_mark_deleting(sv, id, 1);
    return 0;
}
