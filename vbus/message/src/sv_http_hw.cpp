// The hardware routes of the web port: the hardware list, smart module data, write and LED,
// and the master sample rate, with their json, qem and txt record writers.
#include "vbus/sv_routes.h"

#include "vbus/pf_steps.h"
#include "vbus/req_pf.h"
#include "vbus/sv_http.h"

#include "vesk/e_rel.h"

#include <ctype.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

// The source name given to pf_bad_state, pf_describe and pf_raise.
static const char HW_SOURCE[] = "vbus/message/sv_http_ng.c";

// Board callbacks, all empty until installed; each caller checks a member before using it.
static e_sv_BoardOps g_ops{};

// A null pointer resets every callback to empty.
extern "C" void e_sv_install_board_ops(const e_sv_BoardOps *ops) { g_ops = ops ? *ops : e_sv_BoardOps{}; }

// ---- record writers ----

static const char *format_of(e_Server *sv, int id, const char *format)
{
    // A format starting with '?' is a key read from the client's request values; for example, "?2"
    // yields the request's "?2" value. Any other format is used as written, and null or missing
    // gives "".
    if (!format || format[0] != '?')
        return format ? format : "";
    e_Client *c = e_sv_client(sv, id);
    const char *v = c ? e_rel_value(c->settings, format) : nullptr;
    return v ? v : "";
}

// A name or value inside single quotes: the quotes, the backslash and control bytes escaped.
static std::string json_text(const char *text)
{
    // Escapes a copy of the text and frees the escape buffer; a null text gives "".
    char *esc = e_sv_http_json_escape(text ? text : "");
    std::string out = esc ? esc : "";
    free(esc);
    return out;
}

// A line of a profile or of the text form: a line end inside would start a line (or a
// section) of its own, so it is written as a blank.
static std::string line_text(const char *text)
{
    // For example, "a\r\nb" becomes "a  b".
    std::string out = text ? text : "";
    for (char &c : out)
        if (c == '\r' || c == '\n')
            c = ' ';
    return out;
}

extern "C" int http_list_begin(e_Server *sv, int id, const char *format)
{
    const char *f = format_of(sv, id, format);
    if (strcmp(f, "json") == 0)
        e_sv_printf(sv, id, "[\n");
    // Returns 1 only for json and qem; only json writes the opening bracket.
    return strcmp(f, "json") == 0 || strcmp(f, "qem") == 0;
}

extern "C" int http_list_end(e_Server *sv, int id, const char *format)
{
    const char *f = format_of(sv, id, format);
    if (strcmp(f, "json") == 0)
        e_sv_printf(sv, id, "]\n");
    return strcmp(f, "json") == 0 || strcmp(f, "qem") == 0;
}

extern "C" int http_write_record(e_Server *sv, int id, const char *format, const e_Relation *r, const char *section,
                                 int *counter)
{
    const char *f = format_of(sv, id, format);
    // A null relation writes an empty record.
    int n = r ? r->count : 0;
    if (strcmp(f, "json") == 0) {
        // Every record after the first is preceded by a comma, so the list stays valid between the
        // brackets.
        if (*counter > 0)
            e_sv_printf(sv, id, ",\n");
        (*counter)++;
        e_sv_printf(sv, id, "{\n");
        for (int i = 0; i < n; i++)
            e_sv_printf(sv, id, "'%s':'%s'%s\n", json_text(e_rel_idx_name(r, i)).c_str(),
                        json_text(e_rel_idx_value(r, i)).c_str(), i + 1 < n ? "," : "");
        e_sv_printf(sv, id, "}\n");
        return 1;
    }
    if (strcmp(f, "qem") == 0) {
        (*counter)++;
        e_sv_printf(sv, id, "\n[%s_%d]\n", line_text(section).c_str(), *counter);
        for (int i = 0; i < n; i++)
            e_sv_printf(sv, id, "%s=%s\n", line_text(e_rel_idx_name(r, i)).c_str(),
                        line_text(e_rel_idx_value(r, i)).c_str());
        // A "message" section ends with "status=eom".
        if (section && strcmp(section, "message") == 0)
            e_sv_printf(sv, id, "status=eom\n");
        return 1;
    }
    if (strcmp(f, "txt") == 0) {
        (*counter)++;
        for (int i = 0; i < n; i++)
            e_sv_printf(sv, id, "%s=%s\n", line_text(e_rel_idx_name(r, i)).c_str(),
                        line_text(e_rel_idx_value(r, i)).c_str());
        return 1;
    }
    // An unknown format writes nothing and returns 0.
    return 0;
}

static int module_count(const e_Client *c)
{
    const char *serial = e_rel_value(c->settings, "serial");
    // A serial beginning "VLHLS." gives 4 channels; any other serial, or none, gives 16.
    return serial && strncmp(serial, "VLHLS.", 6) == 0 ? 4 : 16;
}

extern "C" sm_Module *http_find_smart_module(e_Server *sv, int, const char *p1, const char *p2, const char *p3)
{
    // With a channel in p3, p2 names the board by serial; otherwise p1 is searched as a module's
    // "SN" across all boards.
    if (p3 && p3[0]) {
        // Board form: the board's serial and a channel of 0 to 15.
        char *end = nullptr;
        long ch = strtol(p3, &end, 10);
        // The channel must be all digits from 0 to 15; for example, "07" gives 7, while "+3" and
        // "16" are refused.
        if (!isdigit((unsigned char)p3[0]) || *end || ch < 0 || ch > 15 || !p2)
            return nullptr;
        // The first client whose serial matches decides; an absent module there returns null
        // without searching further.
        for (int id = 0; id < sv->nclients; id++) {
            e_Client *c = e_sv_client(sv, id);
            const char *serial = c ? e_rel_value(c->settings, "serial") : nullptr;
            if (!serial || strcmp(serial, p2) != 0)
                continue;
            sm_Module *m = sm_get_module(sv, id, (int)ch);
            return m && m->present ? m : nullptr;
        }
        return nullptr;
    }
    if (!p1)
        return nullptr;
    for (int id = 0; id < sv->nclients; id++) {
        e_Client *c = e_sv_client(sv, id);
        // Clients without a smart module table or a serial are skipped.
        if (!c || !c->sm_table || !e_rel_value(c->settings, "serial"))
            continue;
        for (int ch = 0; ch < module_count(c); ch++) {
            sm_Module *m = sm_get_module(sv, id, ch);
            const char *sn = m && m->present && m->factory ? e_rel_value(m->factory, "SN") : nullptr;
            // The first present module whose factory SN matches is returned.
            if (sn && strcmp(sn, p1) == 0)
                return m;
        }
    }
    return nullptr;
}

static sm_Module *named_module(e_Server *sv, int id, const e_Relation *q)
{
    // The lookup keys are the request's "?1", "?2" and "?3" values.
    return http_find_smart_module(sv, id, e_rel_value(q, "?1"), e_rel_value(q, "?2"), e_rel_value(q, "?3"));
}

// ---- direct handlers ----

extern "C" int http_sm_data(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    sm_Module *m = named_module(sv, id, c->settings);
    if (!m)
        return e_sv_http_error(sv, id, 404, "No such device");
    // "?4" picks factory or user data; "?5" names the output format, and the record goes under the
    // section "SmartItem".
    const char *what = e_rel_value(c->settings, "?4");
    const e_Relation *r = nullptr;
    if (what && strcmp(what, "factory_data") == 0)
        r = m->factory;
    else if (what && strcmp(what, "user_data") == 0)
        r = m->user;
    else
        return e_sv_http_error(sv, id, 404, "No such request");
    e_sv_http_header(sv, id, 200, "OK", "text/plain\r\n");
    int counter = 0;
    if (!http_write_record(sv, id, "?5", r, "SmartItem", &counter))
        return e_sv_http_error(sv, id, 404, "No such request");
    e_sv_mark_deleting(sv, id, 1);
    return 0;
}

extern "C" int http_master_sample_rate(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    if (!g_ops.master_clock_get) {
        e_sv_logf(sv, "%T: master_sample_rate: the application is not built into this server\n");
        return e_sv_http_error(sv, id, 500, "No settings");
    }
    // A negative selector means no setting; 0 means 100000 Hz, and any other value means 98304 Hz.
    int sel = g_ops.master_clock_get();
    if (sel < 0)
        return e_sv_http_error(sv, id, 500, "No settings");
    int current = sel == 0 ? 100000 : 98304, rate = current;
    const char *given = e_rel_value(c->settings, "rate");
    if (given) {
        // The given rate is rounded, so "98304.4" counts as 98304; any other rate is refused.
        float f = strtof(given, nullptr);
        float r = roundf(f);
        if (r != 100000.0f && r != 98304.0f)
            return e_sv_http_error(sv, id, 500, "Bad sample rate");
        rate = (int)r;
    }
    e_Relation *rel = e_rel_new(0, 0);
    if (!rel)
        return e_sv_http_error(sv, id, 500, "Out of memory");
    // An unchanged rate is only reported, never stored.
    if (rate == current) {
        rel = e_rel_set_valuef(rel, "text", "Master Sample Rate is %d Hz", rate);
    } else {
        // The setter gets 0 for 100000 and 1 for 98304, and only a return of 1 counts as stored.
        if (!g_ops.master_clock_set || g_ops.master_clock_set(rate == 100000 ? 0 : 1) != 1) {
            e_rel_free(rel);
            return e_sv_http_error(sv, id, 500, "Sample rate not stored");
        }
        rel = e_rel_set_valuef(rel, "text", "Master Sample Rate set to %d Hz", rate);
        if (rel)
            rel = e_rel_set_value(rel, "reset_required", "1");
    }
    // Each setter returns the relation to keep, or null on failure; the chain stops at the first
    // null and answers out of memory.
    if (rel)
        rel = e_rel_set_valuef(rel, "master_sample_rate", "%d", rate);
    if (!rel)
        return e_sv_http_error(sv, id, 500, "Out of memory");
    e_sv_http_header(sv, id, 200, "OK", "text/plain\r\n");
    int counter = 0;
    // The "message" section adds "status=eom" in qem form; the format comes from "?2".
    int ok = http_write_record(sv, id, "?2", rel, "message", &counter);
    e_rel_free(rel);
    if (!ok)
        return e_sv_http_error(sv, id, 404, "No such request");
    e_sv_mark_deleting(sv, id, 1);
    return 0;
}

// Each of these routes only starts a task with its step function and a task name.
extern "C" int http_hardware_list(e_Server *sv, int id) { return req_pf_start(sv, id, req_pf_hardware_list, "hardware_list"); }
extern "C" int http_sm_led(e_Server *sv, int id) { return req_pf_start(sv, id, req_pf_hardware_sm_led, "hardware_sm_led"); }
extern "C" int http_sm_data_write(e_Server *sv, int id)
{
    return req_pf_start(sv, id, req_pf_hardware_sm_data_write, "req_hardware_sm_data_write");
}

// ---- the hardware list ----

namespace {
struct ListLocals {
    // The number of records written, which drives the json commas and qem numbering.
    int counter;
    // The client index the next run resumes at.
    int next_id;
    // Phase 0 writes board records and phase 1 writes smart module records.
    int phase;
    // The next channel to check within the current client in phase 1.
    int channel;
};
}  // namespace

enum { L_RUN = 1 };

// Each run writes at most one record and returns, resuming from the locals. For example, two
// boards, the first with two present modules, take runs writing HardItem, HardItem, SmartItem,
// SmartItem, then a run that closes the list.
extern "C" int req_pf_hardware_list(pf_Frame *f)
{
    auto *rec = static_cast<req_pf_Record *>(f->args);
    auto *l = pf_step_locals<ListLocals>(f);
    e_Server *sv = rec->sv;
    int id = rec->client_id;
    const char *format = e_rel_value(rec->q, "?2");
    switch (f->state) {
    // The head and list opening are written once, on entry.
    case PF_STATE_ENTER:
        e_sv_http_header(sv, id, 200, "OK", "text/plain\r\n");
        http_list_begin(sv, id, format);
        f->state = L_RUN;
        [[fallthrough]];
    case L_RUN:
        break;
    case PF_STATE_UNROLL:
        return 0;
    default:
        pf_bad_state(f, HW_SOURCE, __LINE__);
        return 0;
    }
    // One record per run of the task.
    while (l->phase < 2) {
        for (; l->next_id < sv->nclients; l->next_id++) {
            e_Client *c = e_sv_client(sv, l->next_id);
            const char *serial = c ? e_rel_value(c->settings, "serial") : nullptr;
            if (!serial || !serial[0])
                continue;
            if (l->phase == 0) {
                // A board record is the client's whole settings relation.
                http_write_record(sv, id, format, c->settings, "HardItem", &l->counter);
                l->next_id++;
                return 0;
            }
            if (!c->sm_table)
                continue;
            for (; l->channel < module_count(c); l->channel++) {
                sm_Module *m = sm_get_module(sv, l->next_id, l->channel);
                if (!m || !m->present)
                    continue;
                // The merged relation is written and freed within the same run.
                e_Relation *merged = e_rel_merge(m->factory, m->user);
                http_write_record(sv, id, format, merged, "SmartItem", &l->counter);
                e_rel_free(merged);
                l->channel++;
                return 0;
            }
            l->channel = 0;
        }
        l->phase++;
        l->next_id = 0;
        l->channel = 0;
    }
    http_list_end(sv, id, format);
    // Returning from the task ends it once both phases are done.
    pf_step_return(f->task, 0);
    return 0;
}

// ---- board tasks under their own manager ----

static const char CLIENT_TIMED_OUT[] = "Client state timed out";
// Exception names; board tasks push handlers for both.
static const char CLIENT_DELETED[] = "Client deleted";

namespace {
struct BoardArgs {
    e_Server *server;
    int client_id;  // the module's board client
    // The module's channel on that board.
    int channel;
    // The LED state for LED tasks; unused for writes.
    int lit;
    // The data text for writes; null for the LED.
    const char *text;
};
struct BoardLocals {
    // A state manager made for this one board task and freed on unroll.
    e_StateManager *manager;
    // Nonzero once a board callback accepted the task.
    int started;
};
}  // namespace

enum { B_WAIT = 1 };

static int board_task_pf(pf_Frame *f, bool write)
{
    auto *a = static_cast<BoardArgs *>(f->args);
    auto *l = pf_step_locals<BoardLocals>(f);
    switch (f->state) {
    case PF_STATE_ENTER: {
        pf_handler_push(f, CLIENT_TIMED_OUT, -1);
        pf_handler_push(f, CLIENT_DELETED, -1);
        e_Client *c = e_sv_client(a->server, a->client_id);
        // A missing board client gives slot -1, and no board callback is called.
        int slot = c ? c->board_slot : -1;
        l->manager = e_state_manager_new(a->server);
        pf_Task *t = write ? pf_task_new("smart_write_channel task for slot %d channel %d", slot, a->channel)
                           : pf_task_new("set_sm_led task for slot %d channel %d", slot, a->channel);
        e_StateTask *rec = t ? e_state_task_new(l->manager, t) : nullptr;
        if (rec && slot >= 0) {
            if (write && g_ops.smart_write)
                l->started = g_ops.smart_write(t, rec, slot, a->channel, a->text);
            else if (!write && g_ops.smart_led)
                l->started = g_ops.smart_led(t, rec, slot, a->channel, a->lit);
        } else if (t && !rec) {
            pf_task_free(t);
        }
        // With no started task, a log line is written and the frame still waits for the manager.
        if (!l->started)
            e_sv_logf(a->server, "%T: %s: no board task for client %d channel %d\n",
                      write ? "smart_write_channel" : "set_sm_led", a->client_id, a->channel);
        // The task is run at once when its record is waiting and the manager's task is not already
        // running.
        if (rec && rec->waiting && l->manager->task->top && !l->manager->task->running)
            pf_run_with_args(l->manager->task, nullptr);
        f->state = B_WAIT;
        [[fallthrough]];
    }
    case B_WAIT: {
        // Each run returns until the manager reports done.
        if (!l->manager->done)
            return 0;
        intptr_t result = 0;
        // A write returns the first task's returned value; the LED returns 0.
        if (write && l->started && l->manager->ntasks > 0 && l->manager->tasks[0]->task)
            result = (intptr_t)l->manager->tasks[0]->task->returned;
        if (pf_step_pop_all(f))
            return 0;
        pf_step_return(f->task, write ? result : 0);
        return 0;
    }
    case PF_STATE_UNROLL:
        // The manager is freed on every unroll, including after errors.
        e_state_manager_free(l->manager);
        l->manager = nullptr;
        return 0;
    case PF_STATE_DESCRIBE:
        pf_describe(f, write ? "smart_write_channel_pf" : "set_sm_led_pf", HW_SOURCE, __LINE__, "(...)");
        return 0;
    default:
        pf_bad_state(f, HW_SOURCE, __LINE__);
        return 0;
    }
}

extern "C" int smart_write_channel_pf(pf_Frame *f) { return board_task_pf(f, true); }
extern "C" int set_sm_led_pf(pf_Frame *f) { return board_task_pf(f, false); }

// ---- LED ----

extern "C" int http_led_half_period(double rate, double *reported)
{
    // A non-positive, NaN or infinite rate returns 0, which callers treat as refused.
    if (!(rate > 0) || !isfinite(rate))
        return 0;
    // The half period is truncated, at least 1 tick, and the reported rate is recomputed from it.
    // For example, rate 2 gives 6.25, so 6 ticks and a reported 2.083; rate 100 gives 1 tick and a
    // reported 12.5.
    double t = 25.0 / (2.0 * rate);
    int ticks = t >= (double)INT_MAX ? INT_MAX : (int)t;
    if (ticks < 1)
        ticks = 1;
    if (reported)
        *reported = 25.0 / (2.0 * ticks);
    return ticks;
}

namespace {
struct LedLocals {
    // The LED settings left; -1 blinks without end.
    int count;
    int lit;
    // Calls per half period, from http_led_half_period.
    int half;
    int waited;
    double reported;
    sm_Module *module;
};
}  // namespace

// E_CATCH sits past PF_STATE_CATCH and is the handler state for any exception.
enum { E_LINE = 1, E_SET, E_WAIT, E_LIT_DONE, E_CATCH_OFF, E_CATCH = PF_STATE_CATCH + 1 };

static BoardArgs led_args(req_pf_Record *rec, sm_Module *m, int lit)
{
    return BoardArgs{rec->sv, m->client_id, m->sm_id, lit, nullptr};
}

extern "C" int req_pf_hardware_sm_led(pf_Frame *f)
{
    auto *rec = static_cast<req_pf_Record *>(f->args);
    auto *l = pf_step_locals<LedLocals>(f);
    e_Server *sv = rec->sv;
    int id = rec->client_id;
    switch (f->state) {
    case PF_STATE_ENTER: {
        l->module = named_module(sv, id, rec->q);
        if (!l->module) {
            e_sv_http_error(sv, id, 404, "No such device");
            pf_step_return(f->task, 0);
            return 0;
        }
        const char *rate = e_rel_value(rec->q, "rate");
        if (rate) {
            char *end = nullptr;
            double r = strtod(rate, &end);
            // An unparsable or refused rate answers 404 and ends the task.
            l->half = end != rate ? http_led_half_period(r, &l->reported) : 0;
            if (!l->half) {
                e_sv_http_error(sv, id, 404, "No such device");
                pf_step_return(f->task, 0);
                return 0;
            }
            int count = -1;
            e_rel_int_value(rec->q, "count", &count);
            // Each blink is two settings, so count 3 gives 6; a missing or negative count gives
            // -1, and large counts are capped at INT_MAX.
            l->count = count < 0 ? -1 : (count > INT_MAX / 2 ? INT_MAX : count * 2);
            e_sv_http_header(sv, id, 200, "OK", "text/plain\r\n");
            // The universal handler makes any exception turn the LED off first.
            pf_handler_push(f, PF_UNIVERSAL, E_CATCH);
            l->lit = 1;
            f->state = E_LINE;
            f->task->run_again = 1;
            return 0;
        }
        int lit = 0;
        // Without a rate, "lit" sets the LED once and the task ends after the board task returns.
        if (e_rel_int_value(rec->q, "lit", &lit)) {
            e_sv_http_header(sv, id, 200, "OK", "text/plain\r\n");
            e_sv_printf(sv, id, "lit=%d\n", lit);
            pf_step_call(f->task, set_sm_led_pf, led_args(rec, l->module, lit), E_LIT_DONE);
            return 0;
        }
        e_sv_http_error(sv, id, 404, "Bad Request");
        pf_step_return(f->task, 0);
        return 0;
    }
    case E_LIT_DONE:
        pf_step_return(f->task, 0);
        return 0;
    case E_LINE:
        // Each line shows the settings left, the state being set and the reported rate.
        e_sv_printf(sv, id, "%d (%d) (%g Hz)\n", l->count, l->lit, l->reported);
        e_sv_flush(sv, id);
        pf_step_call(f->task, set_sm_led_pf, led_args(rec, l->module, l->lit), E_SET);
        return 0;
    case E_SET:
        l->waited = 0;
        f->state = E_WAIT;
        return 0;
    case E_WAIT: {
        // The blinking keeps its connection: every call renews the budget.
        if (e_Client *c = e_sv_client(sv, id))
            c->handler_budget = 500;
        // The state flips after half calls.
        if (++l->waited < l->half)
            return 0;
        l->lit = !l->lit;
        // For example, a count of 6 sets the LED six times (on, off, on, off, on, off) and then
        // returns, leaving it off.
        if (l->count >= 0 && --l->count < 1) {
            if (pf_step_pop_all(f))
                return 0;
            pf_step_return(f->task, 0);
            return 0;
        }
        f->state = E_LINE;
        f->task->run_again = 1;
        return 0;
    }
    case E_CATCH:
        // Whatever ends the blinking leaves the LED off, then goes on its way.
        pf_step_call(f->task, set_sm_led_pf, led_args(rec, l->module, 0), E_CATCH_OFF);
        return 0;
    case E_CATCH_OFF:
        // Once the LED is off, the original exception goes on.
        pf_reraise(f, f->exception);
        return 0;
    case PF_STATE_UNROLL:
        return 0;
    case PF_STATE_DESCRIBE:
        pf_describe(f, "req_pf_hardware_sm_led", HW_SOURCE, __LINE__, "(...)");
        return 0;
    default:
        pf_bad_state(f, HW_SOURCE, __LINE__);
        return 0;
    }
}

// ---- data write ----

namespace {
struct PutArgs {
    e_Server *server;
    // The client whose body is awaited.
    int client_id;
    // Where the pointer to the body is stored; it points into the client's input buffer, not a
    // copy.
    char **data;
    // Where the body length is stored.
    int *length;
};
struct WriteLocals {
    char *data;
    int length;
    // A NUL-terminated copy of the body, owned here and freed on unroll.
    char *text;
    sm_Module *module;
};
}  // namespace

static const char PUT_MISSING[] = "Not a PUT request";
static const char WRITE_FAILED[] = "Smart Module write failed";

enum { P_WAIT = 1, P_CATCH = PF_STATE_CATCH + 2 };

extern "C" int get_put_data_pf(pf_Frame *f)
{
    auto *a = static_cast<PutArgs *>(f->args);
    int *want = pf_step_locals<int>(f);
    e_Client *c = e_sv_client(a->server, a->client_id);
    switch (f->state) {
    case PF_STATE_ENTER: {
        const char *method = c ? e_rel_value(c->settings, "?HTTP_request") : nullptr;
        // Only PUT requests are accepted; anything else answers 404 and raises.
        if (!method || strcasecmp(method, "PUT") != 0) {
            e_sv_http_error(a->server, a->client_id, 404, "Not a PUT request");
            pf_raise(f, PUT_MISSING, nullptr, HW_SOURCE, __LINE__);
            return 0;
        }
        // A timeout while waiting answers "PUT data missing" and reraises.
        pf_handler_push(f, CLIENT_TIMED_OUT, P_CATCH);
        *want = 0;
        // A missing content length waits for no bytes, and a negative one counts as 0.
        e_rel_int_value(c->settings, "=content-length", want);
        if (*want < 0)
            *want = 0;
        f->state = P_WAIT;
        [[fallthrough]];
    }
    case P_WAIT:
        // Each run returns until the input holds the full body.
        if (!c || c->input_length < *want)
            return 0;
        *a->data = c->input;
        *a->length = *want;
        if (pf_step_pop_all(f))
            return 0;
        pf_step_return(f->task, 0);
        return 0;
    case P_CATCH:
        e_sv_http_error(a->server, a->client_id, 404, "PUT data missing");
        pf_reraise(f, f->exception);
        return 0;
    case PF_STATE_UNROLL:
    case PF_STATE_DESCRIBE:
        return 0;
    default:
        pf_bad_state(f, HW_SOURCE, __LINE__);
        return 0;
    }
}

enum { W_GOT = 1, W_DONE };

extern "C" int req_pf_hardware_sm_data_write(pf_Frame *f)
{
    auto *rec = static_cast<req_pf_Record *>(f->args);
    auto *l = pf_step_locals<WriteLocals>(f);
    e_Server *sv = rec->sv;
    int id = rec->client_id;
    switch (f->state) {
    case PF_STATE_ENTER:
        l->module = named_module(sv, id, rec->q);
        if (!l->module) {
            e_sv_http_error(sv, id, 404, "No such device");
            pf_step_return(f->task, 0);
            return 0;
        }
        pf_step_call(f->task, get_put_data_pf, PutArgs{sv, id, &l->data, &l->length}, W_GOT);
        return 0;
    case W_GOT:
        // One extra byte holds the terminator, so an empty body gives "".
        l->text = static_cast<char *>(malloc((size_t)l->length + 1));
        if (!l->text) {
            e_sv_http_error(sv, id, 500, "Out of memory");
            pf_step_return(f->task, 0);
            return 0;
        }
        if (l->length > 0)
            memcpy(l->text, l->data, (size_t)l->length);
        l->text[l->length] = 0;
        pf_step_call(f->task, smart_write_channel_pf,
                     BoardArgs{sv, l->module->client_id, l->module->sm_id, 0, l->text}, W_DONE);
        return 0;
    case W_DONE:
        // A nonzero value returned by the write task means success.
        if (f->returned) {
            e_sv_http_header(sv, id, 200, "OK", "text/plain\r\n");
            e_sv_printf(sv, id, "DATA SUCCESSFULLY WRITTEN\n");
            pf_step_return(f->task, 0);
            return 0;
        }
        e_sv_http_error(sv, id, 404, "Smart Module write failed");
        // The error answer is written before raising, so the peer gets a reply when the task
        // unwinds.
        pf_raise(f, WRITE_FAILED, nullptr, HW_SOURCE, __LINE__);
        return 0;
    case PF_STATE_UNROLL:
        // Freeing on unroll also covers a null text, since the free of a null pointer does
        // nothing.
        free(l->text);
        l->text = nullptr;
        return 0;
    case PF_STATE_DESCRIBE:
        return 0;
    default:
        pf_bad_state(f, HW_SOURCE, __LINE__);
        return 0;
    }
}
