// The "scheduler" request: a handler state machine on its HTTP connection, with one
// outgoing connection at a time (the schedule or an action) whose kind link names it.
//
// States of the scheduler connection: 0 start, 1 waiting for the next event, 2 waiting for
// an action, 3 action done, 4 waiting for the schedule, 5 schedule read. The outgoing
// connections keep their own state in handler_state (they have no handler): 0 until the
// status line, 1 reading, 2 discarding; the schedule reader also uses 3 while it skips the
// rest of a line too long for its buffer.
#include "vbus/sv_scheduler.h"

#include "sv_internal.h"
#include "vbus/sv_guard.h"
#include "vbus/sv_http.h"

#include "vesk/e_rel.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

sv_Schedule *record_of(e_Client *c)
{
    return c && c->handler == req_scheduler ? static_cast<sv_Schedule *>(c->kind_record) : nullptr;
}

void free_record(void *p)
{
    sv_Schedule *rec = static_cast<sv_Schedule *>(p);
    if (!rec)
        return;
    e_rel_free(rec->schedule);
    free(rec->action_url);
    free(rec->fetching);
    free(rec);
}

// The scheduler connection an outgoing connection works for: only while that scheduler
// still runs and still waits for this very connection (slots are reused).
e_Client *scheduler_of(e_Server *sv, int reader_id)
{
    e_Client *r = e_sv_client(sv, reader_id);
    if (!r || r->kind_link < 0 || r->kind_link == reader_id)
        return nullptr;
    e_Client *s = e_sv_client(sv, r->kind_link);
    sv_Schedule *rec = record_of(s);
    return rec && rec->reader == reader_id ? s : nullptr;
}

bool input_full(const e_Client *c) { return c->input_length >= c->input_capacity - 1; }

void discard_input(e_Client *c)
{
    c->input_length = 0;
    c->input[0] = '\0';
}

// The outgoing connection the scheduler waits for has gone without its exceptor being
// called (closed by a peer's "stop", or its buffer overflowed): the wait ends as if it
// had ended normally.
bool reader_lost(e_Server *sv, int id, const sv_Schedule *rec)
{
    if (rec->reader < 0)
        return true;
    e_Client *r = e_sv_client(sv, rec->reader);
    return !r || r->kind_link != id || (r->exceptor != scheduler_exceptor);
}

// A time as the schedule gives it: decimal digits only. 0 and values beyond the clock's
// range are no time (0 means "no event" in the record, and would make the scheduler fetch
// the same list again and again).
bool event_time(const char *text, unsigned long *out)
{
    if (!isdigit(static_cast<unsigned char>(*text)))
        return false;
    unsigned long v = 0;
    for (const char *p = text; isdigit(static_cast<unsigned char>(*p)); p++) {
        unsigned d = static_cast<unsigned>(*p - '0');
        if (v > (~0UL - d) / 10)
            return false;
        v = v * 10 + d;
    }
    *out = v;
    return v != 0;
}

unsigned long now_seconds()
{
    struct timeval tv;
    e_sv_gettime(&tv);
    return static_cast<unsigned long>(tv.tv_sec);
}

void end_scheduler(e_Server *sv, int id);

// The outgoing connection of the scheduler `id` once its host name was looked up: null
// when there is none, and the wait (state 2 or 4) ends as a failed connection did.
void reader_opened(e_Server *sv, int id, e_Client *r)
{
    e_Client *c = e_sv_client(sv, id);
    sv_Schedule *rec = record_of(c);
    if (!rec || !rec->resolving || (c->handler_state != 2 && c->handler_state != 4)) {
        if (r)
            e_sv_mark_deleting(sv, r->client_id, 4);
        return;
    }
    rec->resolving = 0;
    const bool action = c->handler_state == 2;
    if (!r) {
        if (action)
            e_sv_printf(sv, id, "CONNECTION FAILED\n");
        else
            e_sv_printf(sv, id, "CONNECTION FAILED for %s\n", rec->fetching ? rec->fetching : "");
        c->handler_state = 0;
        end_scheduler(sv, id);
        e_sv_flush(sv, id);
        return;
    }
    free(r->name);
    r->name = strdup(action ? "_ActionReader" : "_ScheduleReader");
    r->reader = action ? scheduler_action_reader : scheduler_schedule_reader;
    r->exceptor = scheduler_exceptor;
    r->kind_link = id;
    r->handler_state = 0;
    rec->reader = r->client_id;
    rec->status = -2;
}

// Starts the outgoing connection for the scheduler `id`: its host name is looked up off
// the loop, so that a slow name server holds only this scheduler. False when it cannot be
// started; the caller then goes into its wait state, which reader_opened ends.
bool open_reader(e_Server *sv, int id, sv_Schedule *rec, const char *url)
{
    // A blank or control byte would end the request line early.
    char *copy = sv_url_sendable(url) ? strdup(url) : nullptr;
    if (!copy)
        return false;
    free(rec->fetching);
    rec->fetching = copy;
    if (!e_sv_http_get_async(sv, id, url, reader_opened, 0))
        return false;
    rec->resolving = 1;
    rec->reader = -1;
    rec->status = -2;
    return true;
}

// The end of a scheduler: the record goes, an outgoing connection still running is let go,
// and the connection closes after its output.
void end_scheduler(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return;
    if (sv_Schedule *rec = static_cast<sv_Schedule *>(c->kind_record); rec && c->kind_free == free_record) {
        if (rec->reader >= 0 && !reader_lost(sv, id, rec)) {
            e_sv_client(sv, rec->reader)->kind_link = -1;
            e_sv_mark_deleting(sv, rec->reader, 4);
        }
        free_record(rec);
        c->kind_record = nullptr;
        c->kind_free = nullptr;
    }
    c->kind_link = -1;
    c->handler_state = 0;
    c->resolving = nullptr; // a look-up still under way finds nobody waiting
    if (c->exceptor == scheduler_client_exceptor)
        c->exceptor = e_sv_delete_exceptor;
    e_sv_mark_deleting(sv, id, 1);
}

// The scheduler's own connection is only written to: what its peer sends is thrown away,
// and never drives the handler (only ticks do). Its end still reaches the exceptor.
int discard_reader(e_Server *sv, int id, char *, int)
{
    if (e_Client *c = e_sv_client(sv, id))
        discard_input(c);
    return 1;
}

int start(e_Server *sv, int id, e_Client *c)
{
    const char *url = e_rel_value(c->settings, "url");
    if (!url || !*url) {
        e_sv_http_text_reply(sv, id, 404, "Need URL argument", "Need URL argument");
        return 0;
    }
    // The connection stays open for the report as long as its peer likes: a stream.
    if (e_sv_stream_clients(sv, id) >= E_SV_STREAM_CLIENTS_MAX || e_sv_descriptors_short(sv)) {
        e_sv_http_error(sv, id, 503, "Too many streams");
        return 0;
    }
    sv_Schedule *rec = static_cast<sv_Schedule *>(calloc(1, sizeof(sv_Schedule)));
    char *name = strdup("_Scheduler");
    if (rec)
        rec->schedule = e_rel_new(10, 1024);
    if (!rec || !name || !rec->schedule) {
        free(name);
        free_record(rec);
        e_sv_http_text_reply(sv, id, 404, "Out of memory", "Out of memory");
        return 0;
    }
    free(c->name);
    c->name = name;
    rec->tick_divider = E_SV_SCHEDULER_TICK_DIVIDER;
    rec->after = now_seconds();
    rec->reader = -1;
    rec->verbose = 1;
    e_rel_int_value(c->settings, "Verbose", &rec->verbose);
    e_rel_int_value(c->settings, "AbortOnClose", &rec->abort_on_close);
    c->kind_record = rec;
    c->kind_free = free_record;
    e_sv_http_text_header(sv, id, 200, "OK");
    c->exceptor = scheduler_client_exceptor;
    c->reader = discard_reader;
    c->handler_state = 1;
    return 1;
}

// Fetches the schedule again, from the last event on.
void fetch_schedule(e_Server *sv, int id, e_Client *c, sv_Schedule *rec)
{
    if (rec->schedule)
        e_rel_clear(rec->schedule);
    else
        rec->schedule = e_rel_new(10, 1024);
    rec->next_entry = 0;
    const char *param = e_rel_value(c->settings, "url");
    char *url = e_strdupf("%.*s?after=%lu", static_cast<int>(E_SV_SCHEDULER_URL_CUT), param ? param : "", rec->after);
    if (!url || !rec->schedule) {
        e_sv_printf(sv, id, "CONNECTION FAILED for %s\n", url ? url : "(out of memory)");
        free(url);
        c->handler_state = 0;
        return;
    }
    if (rec->verbose > 1)
        e_sv_printf(sv, id, "Getting schedule, url = %s\n", url);
    if (open_reader(sv, id, rec, url)) {
        c->handler_state = 4;
    } else {
        e_sv_printf(sv, id, "CONNECTION FAILED for %s\n", url);
        c->handler_state = 0;
    }
    free(url);
}

void check(e_Server *sv, int id, e_Client *c, sv_Schedule *rec)
{
    int before = rec->countdown--;
    if (before > 0)
        return;
    rec->countdown = rec->tick_divider;
    unsigned long now = now_seconds();
    if (rec->next_event == 0 && rec->schedule) {
        while (rec->next_entry < rec->schedule->count) {
            int i = rec->next_entry++;
            const char *name = e_rel_idx_name(rec->schedule, i);
            unsigned long t;
            if (!*name || !event_time(name, &t))
                continue;
            char *action = strdup(e_rel_idx_value(rec->schedule, i));
            if (!action)
                continue;
            free(rec->action_url);
            rec->action_url = action;
            rec->next_event = t;
            if (rec->verbose > 0)
                e_sv_printf(sv, id, "Got next event, time = %lu, action_url = %s\n", t, action);
            break;
        }
    }
    if (rec->next_event == 0) {
        fetch_schedule(sv, id, c, rec);
        return;
    }
    if (now >= rec->next_event) {
        if (rec->verbose > 0)
            e_sv_printf(sv, id, "EVENT: next_event = %lu\r\n", rec->next_event);
        rec->after = rec->next_event;
        rec->next_event = 0;
        const char *action = rec->action_url ? rec->action_url : "";
        if (!*action)
            return;
        if (rec->verbose > 0)
            e_sv_printf(sv, id, "CONNECTING ACTION: url = %s\n", action);
        if (open_reader(sv, id, rec, action)) {
            c->handler_state = 2;
        } else {
            e_sv_printf(sv, id, "CONNECTION FAILED\n");
            c->handler_state = 0;
        }
        return;
    }
    if (rec->verbose >= 2) {
        unsigned long r = rec->next_event - now;
        if (r <= 60 && r % 10 == 0)
            e_sv_printf(sv, id, "TIME: %lu, %lu seconds til next event...\r\n", now, r);
        else if (r > 60 && r % 60 == 0)
            e_sv_printf(sv, id, "TIME: %lu, %lu minutes til next event...\r\n", now, r / 60);
    }
}

void schedule_read(e_Server *sv, int id, e_Client *c, sv_Schedule *rec)
{
    int count = rec->schedule ? rec->schedule->count : 0;
    if (rec->verbose > 1) {
        e_sv_printf(sv, id, "DONE WAITING on scheduler, status_code = %d, schedule count = %d...\n", rec->status,
                    count);
        e_sv_printf(sv, id, "req_scheduler; schedule_reader DONE, state = %d\n", c->handler_state);
        for (int i = 0; i < count; i++)
            e_sv_printf(sv, id, "SCH[%d]: %s => %s\n", i, e_rel_idx_name(rec->schedule, i),
                        e_rel_idx_value(rec->schedule, i));
    }
    if (rec->status == 200 && count > 0) {
        rec->countdown = 1;
        c->handler_state = 1;
        return;
    }
    if (rec->verbose > 0)
        e_sv_printf(sv, id, "NOTHING LEFT TO DO\n");
    c->handler_state = 0;
}

// The ended outgoing connection's wait is over (scheduler_exceptor's work, also for a
// reply that is not HTTP).
void reader_done(e_Server *sv, int reader_id)
{
    e_Client *r = e_sv_client(sv, reader_id);
    if (!r)
        return;
    if (e_Client *s = scheduler_of(sv, reader_id)) {
        sv_Schedule *rec = record_of(s);
        if (rec->verbose > 0)
            e_sv_printf(sv, s->client_id, "scheduler_exceptor: state = %d\n", r->handler_state);
        if (s->handler_state == 2 || s->handler_state == 4)
            s->handler_state++;
        rec->reader = -1;
        e_sv_flush(sv, s->client_id);
    }
    r->kind_link = -1;
    e_sv_mark_deleting(sv, reader_id, 4);
}

// State 0 of both readers: the status line. Returns the status, 0 while it has not come,
// and -1 (the connection then ended) for a reply that is not HTTP.
int take_status(e_Server *sv, int rid, e_Client *r, e_Client *s)
{
    int status = e_sv_http_status(sv, rid);
    // A line that came whole but reads as no status, or a buffer full without a line end,
    // will never give one.
    if (status == 0 && (strstr(r->input, "\r\n") || input_full(r)))
        status = -1;
    if (status == 0)
        return 0;
    if (s) {
        sv_Schedule *rec = record_of(s);
        rec->status = status;
        if (rec->verbose > 1 || (rec->verbose > 0 && r->reader == scheduler_action_reader))
            e_sv_printf(sv, s->client_id, "scheduler_schedule_reader, status_code = %d\n", status);
    }
    if (status < 0)
        reader_done(sv, rid);
    return status;
}

bool append_entry(sv_Schedule *rec, const char *time, int time_len, const char *url, int url_len)
{
    if (!rec->schedule && !(rec->schedule = e_rel_new(10, 1024)))
        return false;
    int idx = rec->schedule->count;
    return e_rel_add_name(&rec->schedule, idx, time, time_len) && e_rel_add_value(&rec->schedule, idx, url, url_len);
}

// State 1 of the schedule reader: every complete line of the input becomes an entry, the
// incomplete last line stays for the next read.
void take_lines(e_Server *sv, e_Client *r, e_Client *s)
{
    sv_Schedule *rec = s ? record_of(s) : nullptr;
    int sid = s ? s->client_id : -1;
    bool report = rec && rec->verbose > 1;
    char *in = r->input;
    int n = r->input_length;
    int pos = 0;
    for (;;) {
        char *nl = static_cast<char *>(memchr(in + pos, '\n', static_cast<size_t>(n - pos)));
        if (!nl)
            break;
        char *line = in + pos;
        int len = static_cast<int>(nl - line);
        pos += len + 1;
        if (!rec)
            continue;
        std::string text(line, static_cast<size_t>(len));
        if (report)
            e_sv_printf(sv, sid, "SCHEDULE: %s\n", text.c_str());
        std::string::size_type blank = text.find(' ');
        if (blank == std::string::npos)
            continue;
        std::string::size_type url = blank;
        while (url < text.size() && isspace(static_cast<unsigned char>(text[url])))
            url++;
        if (url >= text.size())
            continue;
        std::string time = text.substr(0, blank), action = text.substr(url);
        if (report)
            e_sv_printf(sv, sid, "TIME: %s, URL: %s\n", time.c_str(), action.c_str());
        if (rec->schedule && rec->schedule->count >= E_SV_SCHEDULE_ENTRIES_MAX) {
            if (rec->verbose > 0)
                e_sv_printf(sv, sid, "SCHEDULE FULL, DROPPED: TIME: %s, URL: %s\n", time.c_str(), action.c_str());
            continue;
        }
        if (!append_entry(rec, time.data(), static_cast<int>(time.size()), action.data(),
                          static_cast<int>(action.size())) &&
            rec->verbose > 0)
            e_sv_printf(sv, sid, "OUT OF MEMORY, DROPPED: TIME: %s, URL: %s\n", time.c_str(), action.c_str());
    }
    int left = n - pos;
    memmove(in, in + pos, static_cast<size_t>(left));
    r->input_length = left;
    in[left] = '\0';
    // A line that fills the whole buffer can never end in it: it is dropped, and so is the
    // rest of it as it arrives.
    if (input_full(r)) {
        if (rec && rec->verbose > 0)
            e_sv_printf(sv, sid, "SCHEDULE LINE TOO LONG, DROPPED\n");
        discard_input(r);
        r->handler_state = 3;
    }
}

} // namespace

extern "C" int req_scheduler(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    c->handler_budget = 1;
    int state = c->handler_state;
    sv_Schedule *rec = record_of(c);
    if (state != 0 && !rec && state >= -2 && state <= 5) {
        end_scheduler(sv, id);
        return 0;
    }
    switch (state) {
    case 0:
        if (!start(sv, id, c)) {
            e_sv_flush(sv, id);
            return 0;
        }
        break;
    case 1:
        check(sv, id, c, rec);
        break;
    case 2:
    case 4:
        if (rec->verbose >= 3)
            e_sv_printf(sv, id, state == 2 ? "WAITING on action, status_code = %d...\n"
                                           : "WAITING on scheduler, status_code = %d...\n",
                        rec->status);
        if (!rec->resolving && reader_lost(sv, id, rec)) {
            rec->reader = -1;
            c->handler_state = state + 1;
        }
        break;
    case 3:
        rec->countdown = 1;
        c->handler_state = 1;
        break;
    case 5:
        schedule_read(sv, id, c, rec);
        break;
    case -1:
    case -2:
        end_scheduler(sv, id);
        e_sv_flush(sv, id);
        return 0;
    default:
        return 0;
    }
    if ((c = e_sv_client(sv, id)) && c->handler_state == 0)
        end_scheduler(sv, id);
    e_sv_flush(sv, id);
    return 0;
}

extern "C" int scheduler_action_reader(e_Server *sv, int id, char *bytes, int count)
{
    e_Client *r = e_sv_client(sv, id);
    if (!r)
        return 0;
    e_Client *s = scheduler_of(sv, id);
    if (s) {
        if (record_of(s)->verbose > 0)
            e_sv_printf(sv, s->client_id, "scheduler_action_reader, len = %d, state = %d\n", count, r->handler_state);
        if (bytes && count > 0)
            e_sv_write(sv, s->client_id, bytes, count);
        e_sv_flush(sv, s->client_id);
    } else {
        r->handler_state = 1;
    }
    if (r->handler_state == 0) {
        int status = take_status(sv, id, r, s);
        if (status < 0)
            return 0;
        if (status > 0)
            r->handler_state = 1;
        else
            return 0;
    }
    discard_input(r);
    return 0;
}

extern "C" int scheduler_schedule_reader(e_Server *sv, int id, char *, int count)
{
    e_Client *r = e_sv_client(sv, id);
    if (!r)
        return 0;
    e_Client *s = scheduler_of(sv, id);
    sv_Schedule *rec = s ? record_of(s) : nullptr;
    if (rec && rec->verbose > 1)
        e_sv_printf(sv, s->client_id, "scheduler_schedule_reader, len = %d, state = %d\n", count, r->handler_state);
    if (!s)
        r->handler_state = 2;
    if (r->handler_state == 0) {
        int status = take_status(sv, id, r, s);
        if (status <= 0)
            return 0;
        const char *blank = static_cast<const char *>(memmem(r->input, static_cast<size_t>(r->input_length), "\r\n\r\n", 4));
        if (!blank) {
            // A head that fills the buffer never ends.
            if (input_full(r))
                reader_done(sv, id);
            return 0;
        }
        int head = static_cast<int>(blank - r->input) + 4;
        if (rec->verbose > 1) {
            e_sv_printf(sv, s->client_id, "scheduler_schedule_reader, HEADERS:\n");
            e_sv_write(sv, s->client_id, r->input, head);
        }
        if (status != 200) {
            r->handler_state = 2;
            discard_input(r);
            e_sv_flush(sv, s->client_id);
            return 0;
        }
        int left = r->input_length - head;
        memmove(r->input, r->input + head, static_cast<size_t>(left));
        r->input_length = left;
        r->input[left] = '\0';
        if (rec->verbose > 1)
            e_sv_printf(sv, s->client_id, "Post-header remainder: client->in.end = %d, %s\n", left, r->input);
        r->handler_state = 1;
    }
    if (r->handler_state == 3) {
        char *nl = static_cast<char *>(memchr(r->input, '\n', static_cast<size_t>(r->input_length)));
        if (!nl) {
            discard_input(r);
            return 0;
        }
        int left = r->input_length - static_cast<int>(nl + 1 - r->input);
        memmove(r->input, nl + 1, static_cast<size_t>(left));
        r->input_length = left;
        r->input[left] = '\0';
        r->handler_state = 1;
    }
    if (r->handler_state == 1)
        take_lines(sv, r, s);
    else
        discard_input(r);
    if (s)
        e_sv_flush(sv, s->client_id);
    return 0;
}

extern "C" int scheduler_exceptor(e_Server *sv, int id, int)
{
    reader_done(sv, id);
    return 0;
}

extern "C" int scheduler_client_exceptor(e_Server *sv, int id, int code)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    sv_Schedule *rec = record_of(c);
    if (!rec) {
        // The scheduler has ended: the connection goes as any other.
        e_sv_mark_deleting(sv, id, 4);
        return 0;
    }
    fprintf(stderr, "scheduler_client_exceptor(client_id = %d, flags = 0x%x\n", id, static_cast<unsigned>(code));
    if (rec->abort_on_close) {
        fprintf(stderr, "scheduler_client_exceptor AbortOnClose, aborting schedule\n");
        e_sv_mark_deleting(sv, id, 1);
    } else {
        fprintf(stderr, "scheduler_client_exceptor continuing schedule\n");
        e_sv_close_fd(sv, id);
    }
    return 0;
}
