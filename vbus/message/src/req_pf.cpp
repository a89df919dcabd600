// Request tasks: HTTP requests whose answer takes many steps run as pf tasks bound to their
// connection. Also the task engine's own requests: "pfinfo", "pftest" and "pftrace".
#include "vbus/req_pf.h"
#include "vbus/sv_guard.h"
#include "vbus/sv_http.h"

#include "vesk/e_rel.h"
#include "vesk/e_beneath.h"
#include "vesk/root.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

// Source name handed with __LINE__ to pf_describe and pf_bad_state, so frame descriptions and
// bad-state reports point into this code.
static const char REQ_PF_SOURCE[] = "vbus/message/req_pf.c";

// ---- printers ----

extern "C" int req_pf_log_printer(void *arg, const char *fmt, va_list ap)
{
    // The pf printer gets a format and its va_list; the text is built in full first so that the
    // log is handed one finished string. The result is -1 when building fails, else the text's
    // length (0 for an empty text, which is not logged).
    char *text = e_vstrdupf(fmt, ap);
    if (!text)
        return -1;
    int n = (int)strlen(text);
    // The log takes whole texts, never formats: a "%T" in a description stays as it is.
    if (n > 0)
        e_sv_log((e_Server *)arg, text);
    free(text);
    return n;
}

// Printer that writes straight to one HTTP client: arg is a req_pf_ClientPrinterArg naming the
// server and client ID, as pftrace fills it in its locals.
extern "C" int req_pf_client_printer(void *arg, const char *fmt, va_list ap)
{
    const req_pf_ClientPrinterArg *p = (const req_pf_ClientPrinterArg *)arg;
    return e_sv_vprintf(p->sv, p->client_id, fmt, ap);
}

// Text gathered with pf_string_printer, written to the client HTML-escaped: descriptions
// and frame texts may carry whatever a peer sent.
static void write_escaped(e_Server *sv, int id, pf_StringBuffer *buf)
{
    if (!buf->text || buf->length == 0)
        return;
    // If escaping fails nothing is written, but the buffer is still emptied below.
    char *safe = e_sv_http_html_escape(buf->text);
    if (safe) {
        e_sv_write_queued(sv, id, safe, (int)strlen(safe));
        free(safe);
    }
    // The buffer is emptied in place so its storage serves the next gather; callers free it once,
    // with pf_string_free.
    buf->length = 0;
    buf->text[0] = 0;
}

// ---- request tasks ----

// "pftest" and "pftrace" stay as long as their peer likes: they count as streams.
static bool streams_refused(e_Server *sv, int id)
{
    // Refused when the stream count has reached E_SV_STREAM_CLIENTS_MAX or descriptors run short;
    // the 503 is sent here and callers return without making a task.
    if (e_sv_stream_clients(sv, id) < E_SV_STREAM_CLIENTS_MAX && !e_sv_descriptors_short(sv))
        return false;
    e_sv_http_error(sv, id, 503, "Too many streams");
    return true;
}

// Binds a new pf task to client id: the task's top frame is req_pf_toplevel, which calls pf_func
// with a record holding the server, the client ID and a clone of the request's settings. The clone
// lets the task keep the settings whatever happens to the client's own.
extern "C" int req_pf_start(e_Server *sv, int id, pf_Function pf_func, const char *request_name)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    req_pf_Record *rec = (req_pf_Record *)calloc(1, sizeof *rec);
    e_Relation *q = nullptr;
    bool ok = rec != nullptr;
    if (ok && c->settings) {
        q = e_rel_clone(c->settings);
        ok = q != nullptr;
    }
    // On any allocation failure both the record and the clone are freed and a 500 is answered; no
    // task exists yet.
    if (!ok) {
        free(rec);
        e_rel_free(q);
        return e_sv_http_error(sv, id, 500, "alloc failed");
    }
    rec->sv = sv;
    rec->client_id = id;
    rec->q = q;
    rec->pf_func = pf_func;
    pf_Task *task = pf_task_new("Handler for HTTP request \"%s\" (client ID %d)", request_name, id);
    c = e_sv_client(sv, id);  // watchers of new tasks ran meanwhile
    // When the client went away while the task was being made, everything made so far is freed and
    // nothing is answered.
    if (!c) {
        pf_task_free(task);
        e_rel_free(q);
        free(rec);
        return 0;
    }
    // From here the client holds the task: req_pf_handler finds it through kind_record.
    c->kind_record = task;
    c->handler = req_pf_handler;
    c->handler_state = 1;
    pf_toplevel_call(task, req_pf_toplevel, rec, PF_FREE_ARGS);
    // The task's first step runs now rather than on the main loop's next call of the handler.
    req_pf_handler(sv, id);
    return 0;
}

// State of req_pf_toplevel once the request's function has returned.
enum { REQ_TOP_RETURNED = 1 };

// Top frame of every request task: on entry it calls the request's function with the record as its
// args, and returns when that returns. On unroll it frees the cloned settings and marks the
// connection for deletion.
extern "C" int req_pf_toplevel(pf_Frame *f)
{
    req_pf_Record *rec = (req_pf_Record *)f->args;
    pf_Task *t = f->task;
    switch (f->state) {
    case PF_STATE_ENTER:
        t->run_again = 1;
        pf_call(t, rec->pf_func, rec, REQ_TOP_RETURNED, 0);
        return 0;
    case REQ_TOP_RETURNED:
        t->run_again = 1;
        pf_return(t, 0, 0);
        return 0;
    case PF_STATE_UNROLL:
        // The frame keeps the record, so q is left null after the free and a later description
        // prints no freed address.
        rec->q = e_rel_free(rec->q);
        rec->q = nullptr;
        e_sv_mark_deleting(rec->sv, rec->client_id, 1);
        return 0;
    case PF_STATE_DESCRIBE:
        pf_describe(f, "req_pf_toplevel", REQ_PF_SOURCE, __LINE__, "(esv = %p, client_id = %d,\n\t\tq = %p, pf_func = %p)",
                    (void *)rec->sv, rec->client_id, (void *)rec->q, reinterpret_cast<void *>(rec->pf_func));
        return 0;
    default:
        pf_bad_state(f, REQ_PF_SOURCE, __LINE__);
        return 0;
    }
}

// Runs the client's task one step, or, when handler_state reports a timeout (-1) or the client's
// deletion (-2), raises that news in the task as a deferrable exception and runs it. Once the task
// has no top frame left it is freed and the client unbound from it.
extern "C" int req_pf_handler(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    pf_Task *task = (pf_Task *)c->kind_record;
    if (!task)
        return 0;
    // A nested main loop pass (a board wait inside the task) must not run the task again
    // from inside its own run.
    if (task->running)
        return 0;
    const char *exc = nullptr;
    if (c->handler_state == -1)
        exc = "Client state timed out";
    else if (c->handler_state == -2)
        exc = "Client deleted";

    if (!exc) {
        // Only a task with frames still to run gets a step; a finished one falls through to be
        // freed.
        if (task->top) {
            pf_run_with_args(task, nullptr);
            return 0;
        }
        c->handler_state = 0;
    } else {
        // The state before the timeout or deletion is kept, to be put back if the task survives
        // the exception.
        int previous = c->prev_handler_state;
        pf_task_raise_data(task, exc, nullptr, REQ_PF_SOURCE, __LINE__, PF_EXC_DEFERRABLE, nullptr);
        pf_run_with_args(task, nullptr);
        // Running the task may have deleted the client, so it is looked up again.
        c = e_sv_client(sv, id);
        if (!c)
            return 0;
        if (task->top) {
            // The task caught or deferred the news: the close or deletion is called off.
            c->handler_state = previous;
            c->deleting = 0;
            return 0;
        }
    }
    // Reached when the task has finished, normally or through the exception.
    pf_task_free(task);
    // The client is unbound only if it still exists.
    if ((c = e_sv_client(sv, id))) {
        c->kind_record = nullptr;
        c->handler_state = 0;
    }
    return 0;
}

// The log takes whole texts, one line prefix per call: each task's report is gathered first
// and logged in one piece.
extern "C" void req_pf_dump_running_tasks(e_Server *sv)
{
    bool first = true;
    pf_StringBuffer buf{};
    for (pf_TaskList *e = pf_task_list; e; e = e->next) {
        pf_Task *t = e->task;
        if (!t->running)
            continue;
        // The heading goes into the first running task's buffer only, so it is logged with that
        // task's report.
        if (first)
            pf_printf(pf_string_printer, &buf, "Running asynchronous tasks:\n");
        first = false;
        pf_dump_task(pf_string_printer, &buf, t);
        pf_printf(pf_string_printer, &buf, "Backtrace:\n");
        pf_print_backtrace(pf_string_printer, &buf, t);
        pf_printf(pf_string_printer, &buf, "\n");
        // The gathered report is passed as an argument of "%s", never as the format.
        pf_printf(req_pf_log_printer, sv, "%s", buf.text);
        // Emptied after each log call, so each running task's report is logged on its own.
        buf.length = 0;
        buf.text[0] = 0;
    }
    pf_string_free(&buf);
}

// ---- pfinfo ----

static void pfinfo_pass(e_Server *sv, int id, bool active)
{
    // One buffer serves every description, dump and frame of both loops and is freed once at the
    // end.
    pf_StringBuffer buf{};
    // Two walks over the same task list with the same filter: first one linked index line per
    // task, then one section per task, anchored by the task's address, which the index links point
    // to.
    for (pf_TaskList *e = pf_task_list; e; e = e->next) {
        pf_Task *t = e->task;
        // A task counts as active exactly when it has a top frame.
        if ((t->top != nullptr) != active)
            continue;
        e_sv_printf(sv, id, "<tt><a href=\"#%p\">%p</a></tt>: ", (void *)t, (void *)t);
        // Descriptions go through the buffer to be escaped; addresses and markup made here go out
        // directly.
        pf_printf(pf_string_printer, &buf, "%s", t->description);
        write_escaped(sv, id, &buf);
        e_sv_printf(sv, id, "<br>\n");
    }
    for (pf_TaskList *e = pf_task_list; e; e = e->next) {
        pf_Task *t = e->task;
        if ((t->top != nullptr) != active)
            continue;
        e_sv_printf(sv, id, "<p>\n<a name=\"%p\"><h3>", (void *)t);
        pf_printf(pf_string_printer, &buf, "%s", t->description);
        write_escaped(sv, id, &buf);
        e_sv_printf(sv, id, "</h3>\n<pre>\n");
        pf_dump_task(pf_string_printer, &buf, t);
        write_escaped(sv, id, &buf);
        e_sv_printf(sv, id, "</pre>\n");
        if (t->top) {
            e_sv_printf(sv, id, "<h4>Backtrace:</h4>\n");
            int i = 0;
            // Frames are printed from the top down through caller, numbered from 0 at the top.
            for (pf_Frame *f = t->top; f; f = f->caller) {
                e_sv_printf(sv, id, "<pre>\n");
                pf_print_frame(pf_string_printer, &buf, f, i++);
                write_escaped(sv, id, &buf);
                e_sv_printf(sv, id, "</pre>\n");
            }
        }
        // Each link opens pftrace for this task with a preset TraceMask, its label saying what
        // that mask adds to the one before.
        static const struct {
            unsigned mask;
            const char *label;
        } links[] = {{0xc00, "Output</a> |\n"},
                     {0xc18, "Output+Run/Yield</a> |\n"},
                     {0xc03, "Output+Call/Return</a> |\n"},
                     {0xc1b, "Output+R/Y+C/R</a> |\n"},
                     {0xcff, "+Exception/Handler/Unroll</a> |\n"},
                     {0xffffffffu, "+PF Guts</a>\n"}};
        e_sv_printf(sv, id, "<p><b>Trace:</b>\n");
        for (auto &l : links)
            e_sv_printf(sv, id, "<a href=\"/pftrace?Task=%p&TraceMask=0x%08x\">%s", (void *)t, l.mask, l.label);
        e_sv_printf(sv, id, "</p>\n");
    }
    pf_string_free(&buf);
}

// Writes the whole page at once, active tasks first and idle ones after, then marks the connection
// for deletion.
extern "C" int req_pfinfo(e_Server *sv, int id)
{
    if (!e_sv_client(sv, id))
        return 0;
    e_sv_http_html_header(sv, id, 200, "OK");
    e_sv_printf(sv, id, "<html><head><title>veskserver PF info</title></head><body>\n");
    e_sv_printf(sv, id, "<h2>Active tasks:</h2>\n");
    pfinfo_pass(sv, id, true);
    e_sv_printf(sv, id, "<h2>Idle tasks:</h2>\n");
    pfinfo_pass(sv, id, false);
    e_sv_printf(sv, id, "</body></html>\n");
    e_sv_mark_deleting(sv, id, 1);
    return 0;
}

// ---- pftest ----

extern "C" const char *const req_pftest_roots[] = {"/hd", "/ram", nullptr};

// A directory a peer names must be one of the data directories or lie below one, with no
// ".." and no link on the way. The descriptor, or -1 with errno (EACCES outside them).
static int pftest_open_dir(const char *dir)
{
    // The loop runs only for an absolute path, and a root matches only a whole path component:
    // "/hd/a" matches "/hd" (n is 3, dir[3] is '/'), "/hdx" does not (dir[3] is 'x').
    for (int i = 0; dir && dir[0] == '/' && req_pftest_roots[i]; i++) {
        size_t n = strlen(req_pftest_roots[i]);
        if (strncmp(dir, req_pftest_roots[i], n) == 0 && (dir[n] == 0 || dir[n] == '/'))
            return e_open_beneath(req_pftest_roots[i], dir, O_RDONLY | O_DIRECTORY, 0);
    }
    // Relative paths, null and absolute paths under no root all end here.
    errno = EACCES;
    return -1;
}

// A missing directory is walked as empty; a link or a non-directory is refused.
static bool pftest_dir_allowed(const char *dir)
{
    // Any failure other than ENOENT refuses the directory, EACCES from outside the roots among
    // them.
    int fd = pftest_open_dir(dir);
    if (fd < 0)
        return errno == ENOENT;
    close(fd);
    return true;
}

// Locals of one recursively_find_files frame, zeroed by pf_calloc on its first run: the open
// directory stream, the entry path being yielded or descended into, that entry's lstat result, and
// the count of files so far.
struct FindLocals {
    DIR *dir;
    char *newpath;
    struct stat st;
    int total;
};

// States a frame resumes in: its child call returned, or the runner resumed it after a yielded
// path.
enum { FIND_CHILD_RETURNED = 1, FIND_RESUMED = 2 };

// Walks one directory as a pf frame: each file's path is yielded to whoever runs the task, each
// subdirectory is walked by a nested call of this same frame function, and the frame returns the
// number of files found below it. The states that resume go on to the readdir loop below.
extern "C" int recursively_find_files(pf_Frame *f)
{
    const req_pf_FindArgs *a = (const req_pf_FindArgs *)f->args;
    pf_Task *t = f->task;
    if (!f->locals)
        f->locals = pf_calloc(t, sizeof(FindLocals));
    FindLocals *l = (FindLocals *)f->locals;
    switch (f->state) {
    case PF_STATE_ENTER: {
        // Every level's path goes through pftest_open_dir again, so subdirectories are opened
        // under the top directory's rules.
        int fd = a && a->path ? pftest_open_dir(a->path) : -1;
        // If fdopendir fails the descriptor is closed here; dir stays null and the frame returns
        // 0.
        if (fd >= 0 && !(l->dir = fdopendir(fd)))
            close(fd);
        if (!l->dir) {
            t->run_again = 1;
            pf_return(t, 0, 0);
            return 0;
        }
        break;
    }
    case FIND_CHILD_RETURNED:
        // The child's count is added; the path its args borrowed is freed only now.
        l->total += (int)f->returned;
        free(l->newpath);
        l->newpath = nullptr;
        break;
    case FIND_RESUMED:
        // The yielded file counts once the runner resumes; its path, held in t->yielded until
        // then, can go.
        l->total += 1;
        free(l->newpath);
        l->newpath = nullptr;
        break;
    case PF_STATE_UNROLL:
        free(l->newpath);
        l->newpath = nullptr;
        // Each frame closes only its own stream; nested frames unroll their own.
        if (l->dir)
            closedir(l->dir);
        l->dir = nullptr;
        return 0;
    case PF_STATE_DESCRIBE:
        pf_describe(f, "recursively_find_files", REQ_PF_SOURCE, __LINE__, "(path = \"%s\")\n\tnewpath = %s, total = %d",
                    a && a->path ? a->path : "(null)", l->newpath ? l->newpath : "(null)", l->total);
        return 0;
    default:
        pf_bad_state(f, REQ_PF_SOURCE, __LINE__);
        return 0;
    }

    for (;;) {
        struct dirent *entry = readdir(l->dir);
        if (!entry) {
            t->run_again = 1;
            pf_return(t, l->total, 0);
            return 0;
        }
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        l->newpath = e_strdupf("%s/%s", a->path, entry->d_name);
        if (!l->newpath)
            continue;
        // lstat does not follow links: a link to a directory counts as a file and is never
        // descended into.
        if (lstat(e_path(l->newpath).c_str(), &l->st) != 0) {
            printf("*** Couldn't stat %s\n", l->newpath);
            fflush(stdout);
            free(l->newpath);
            l->newpath = nullptr;
            continue;
        }
        if (S_ISDIR(l->st.st_mode)) {
            // Depth starts at 0 in the top args (pftest zeroes them) and grows by one per level;
            // at REQ_PF_FIND_MAX_DEPTH subdirectories are skipped with a note, which bounds the
            // nesting.
            if (a->depth >= REQ_PF_FIND_MAX_DEPTH) {
                printf("*** Too deep, skipped %s\n", l->newpath);
                fflush(stdout);
                free(l->newpath);
                l->newpath = nullptr;
                continue;
            }
            req_pf_FindArgs *sub = (req_pf_FindArgs *)pf_malloc(t, sizeof *sub);
            // The child borrows newpath; it is freed when the child returns (FIND_CHILD_RETURNED)
            // or on unroll.
            sub->path = l->newpath;
            sub->depth = a->depth + 1;
            t->run_again = 1;
            pf_call(t, recursively_find_files, sub, FIND_CHILD_RETURNED, PF_ARGS_ON_STACK);
            return 0;
        }
        // The path goes out through t->yielded, and the state is set so the next run resumes in
        // FIND_RESUMED; the stream keeps its place between runs.
        t->yielded = l->newpath;
        f->state = FIND_RESUMED;
        return 0;
    }
}

// Locals of a pftest task: a second task that runs the walk, a copy of "Dir" owned here, and that
// walk's top args.
struct PftestLocals {
    pf_Task *iter;
    char *dir;
    req_pf_FindArgs *args;
};

enum { PFTEST_STEP = 1 };

// Streams the walk of "Dir" as text: each step runs the walking task once and writes and flushes
// the path it yielded; when that task has finished, the total is written and the connection ends.
// Both tasks' memory is freed on unroll.
extern "C" int req_pftest_pf(pf_Frame *f)
{
    req_pf_Record *rec = (req_pf_Record *)f->args;
    pf_Task *t = f->task;
    if (!f->locals)
        f->locals = pf_calloc(t, sizeof(PftestLocals));
    PftestLocals *l = (PftestLocals *)f->locals;
    e_Server *sv = rec->sv;
    int id = rec->client_id;
    switch (f->state) {
    case PF_STATE_ENTER: {
        const char *dir = e_rel_value(rec->q, "Dir");
        // Without "Dir" the request is allowed: the walk gets a null path, opens nothing and
        // reports 0 files.
        if (dir && !pftest_dir_allowed(dir)) {
            e_sv_http_error(sv, id, 403, "Directory not allowed: %s\r\n", dir);
            t->run_again = 1;
            pf_return(t, 0, 0);
            return 0;
        }
        e_sv_http_header(sv, id, 200, "OK", "text/plain\r\n");
        l->dir = dir ? strdup(dir) : nullptr;
        // calloc, so the top walk starts at depth 0.
        l->args = (req_pf_FindArgs *)calloc(1, sizeof *l->args);
        l->iter = pf_task_new("Directory traversal iterator for \"%s\"", dir ? dir : "");
        // Without args the answer still ends with a count of 0; the walking task made above is
        // freed on unroll.
        if (!l->args) {
            e_sv_printf(sv, id, "--- done, %d files found\n", 0);
            t->run_again = 1;
            pf_return(t, 0, 0);
            return 0;
        }
        l->args->path = l->dir;
        pf_toplevel_call(l->iter, recursively_find_files, l->args, 0);
        // The walk begins on the next step, not in this one.
        f->state = PFTEST_STEP;
        return 0;
    }
    case PFTEST_STEP:
        if (l->iter->top) {
            void *path = pf_run_with_args(l->iter, nullptr);
            // A top frame still there after the run means the walk yielded a path rather than
            // returning.
            if (l->iter->top) {
                e_sv_printf(sv, id, "%s\n", (const char *)path);
                e_sv_flush(sv, id);
                return 0;
            }
        }
        // Once the walking task has no top frame, returned holds the count from its top walk.
        e_sv_printf(sv, id, "--- done, %d files found\n", (int)(intptr_t)l->iter->returned);
        e_sv_flush(sv, id);
        e_sv_mark_deleting(sv, id, 1);
        t->run_again = 1;
        pf_return(t, 0, 0);
        return 0;
    case PF_STATE_UNROLL:
        pf_task_free(l->iter);
        l->iter = nullptr;
        free(l->args);
        l->args = nullptr;
        free(l->dir);
        l->dir = nullptr;
        return 0;
    case PF_STATE_DESCRIBE:
        pf_describe(f, "req_pftest_pf", REQ_PF_SOURCE, __LINE__, "(esv = %p, client_id = %d, q = %p)\n\ttask = %p",
                    (void *)sv, id, (void *)rec->q, (void *)l->iter);
        return 0;
    default:
        pf_bad_state(f, REQ_PF_SOURCE, __LINE__);
        return 0;
    }
}

extern "C" int req_pftest(e_Server *sv, int id)
{
    // A refused stream gets its 503 before any task is made.
    if (streams_refused(sv, id))
        return 0;
    return req_pf_start(sv, id, req_pftest_pf, "pftest");
}

// ---- pftrace ----

struct PftraceLocals {
    // Tasks being traced, each one attached with pf_trace_attach; the malloc'ed entries are
    // detached and freed on unroll.
    pf_TaskList *trace_list;
    int trace_mask, info_mask, backtrace_mask;
    int trace_new_tasks;
    int min_output_level, max_output_level;
    int separators, task_labels;
    // Task of the previous record shown, for separators; cleared when that task is deleted.
    pf_Task *last_task;
    regex_t re;
    // Set only when TaskRE compiled, so re is freed only then.
    int re_good;
    int blocking_io, do_flush, timestamps;
    req_pf_ClientPrinterArg printer_arg;
};

enum { PFTRACE_WAIT = 1, PFTRACE_CAUGHT = PF_STATE_CATCH + 1 };

// Caught exceptions are matched against these arrays' addresses first, then by their text.
static const char TRACED_TASK_DELETED[] = "Traced task deleted";
static const char NEW_TASK_CREATED[] = "New task created";

// Absent or empty gives the fallback, else the text is parsed as hexadecimal: "c18" and "0xc18"
// both give 0xc18, and text that does not parse gives 0.
static int hex_param(const e_Relation *q, const char *name, int fallback)
{
    const char *v = e_rel_value(q, name);
    if (!v || !*v)
        return fallback;
    return (int)strtoul(v, nullptr, 16);
}

static int int_param(const e_Relation *q, const char *name, int fallback)
{
    int v = fallback;
    e_rel_int_value(q, name, &v);
    return v;
}

// Written text leaves at once with "DoFlush", else when the main loop finds the connection
// writable.
static void pftrace_send(const PftraceLocals *l, e_Server *sv, int id)
{
    if (l->do_flush)
        e_sv_flush(sv, id);
    else
        e_sv_select_flags(sv, id, 4);
}

static void pftrace_stamp(e_Server *sv, int id)
{
    struct timeval now;
    e_sv_gettime(&now);
    // The microseconds are zero-padded to six digits: 12 s and 5000 µs print "12.005000: ".
    e_sv_printf(sv, id, "%lu.%06lu: ", (unsigned long)now.tv_sec, (unsigned long)now.tv_usec);
}

// Both exceptions lead to PFTRACE_CAUGHT; the handlers are pushed again after each catch.
static void pftrace_push_handlers(pf_Frame *f)
{
    pf_handler_push(f, TRACED_TASK_DELETED, PFTRACE_CAUGHT);
    pf_handler_push(f, NEW_TASK_CREATED, PFTRACE_CAUGHT);
}

static bool listed(const pf_TaskList *list, const pf_Task *task)
{
    for (; list; list = list->next)
        if (list->task == task)
            return true;
    return false;
}

// Never traces itself or a task twice; when the list entry cannot be allocated, the attach is
// undone, so each attached task is on the list that unroll detaches.
static void pftrace_trace(PftraceLocals *l, pf_Task *self, pf_Task *task)
{
    if (task == self || listed(l->trace_list, task))
        return;
    pf_trace_attach(task, self);
    pf_TaskList *e = (pf_TaskList *)malloc(sizeof *e);
    if (!e) {
        pf_trace_detach(task, self);
        return;
    }
    e->task = task;
    e->next = l->trace_list;
    l->trace_list = e;
}

// On entry reads the parameters, picks tasks by the "Task" address and the "TaskRE" pattern, can
// watch for new tasks, then sends the header and waits. Each trace record then arrives as run_args
// in PFTRACE_WAIT, is filtered by mask and level and is printed to the client; deletions of traced
// tasks and creations of new ones arrive as caught exceptions. Unroll detaches every traced task
// and ends the connection.
extern "C" int req_pftrace_pf(pf_Frame *f)
{
    req_pf_Record *rec = (req_pf_Record *)f->args;
    pf_Task *t = f->task;
    if (!f->locals)
        f->locals = pf_calloc(t, sizeof(PftraceLocals));
    PftraceLocals *l = (PftraceLocals *)f->locals;
    e_Server *sv = rec->sv;
    int id = rec->client_id;
    switch (f->state) {
    case PF_STATE_ENTER: {
        const e_Relation *q = rec->q;
        l->trace_mask = hex_param(q, "TraceMask", 0);
        l->info_mask = hex_param(q, "InfoMask", 0);
        l->backtrace_mask = hex_param(q, "BacktraceMask", 0);
        l->trace_new_tasks = int_param(q, "TraceNewTasks", 0);
        l->min_output_level = int_param(q, "MinLevel", 0);
        // The default Level of 999 together with MinLevel 0 lets through any level from 0 to 999.
        l->max_output_level = int_param(q, "Level", 999);
        l->separators = int_param(q, "Separators", 0);
        l->task_labels = int_param(q, "TaskLabels", 0);
        l->blocking_io = int_param(q, "BlockingIO", 0);
        l->do_flush = int_param(q, "DoFlush", 0);
        l->timestamps = int_param(q, "Timestamps", 0);
        e_Client *c = e_sv_client(sv, id);
        if (l->blocking_io && c && c->fd >= 0) {
            int flags = fcntl(c->fd, F_GETFL);
            // A peer that stops reading would hold the whole server in the write: each
            // write waits a bounded time, after which the connection is closed.
            struct timeval limit = {E_SV_BLOCKING_WRITE_WAIT_MS / 1000, (E_SV_BLOCKING_WRITE_WAIT_MS % 1000) * 1000};
            // Blocking mode is turned on only once the send timeout is in place; if setsockopt
            // fails the socket stays non-blocking.
            if (flags >= 0 && setsockopt(c->fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0)
                fcntl(c->fd, F_SETFL, flags & ~O_NONBLOCK);
        }
        // The address is only compared with the live tasks, never followed.
        const char *task_text = e_rel_value(q, "Task");
        if (task_text && *task_text) {
            // Parsed as hexadecimal, as in the pftrace links that pfinfo prints.
            uintptr_t want = (uintptr_t)strtoull(task_text, nullptr, 16);
            for (pf_TaskList *e = pf_task_list; e; e = e->next)
                if ((uintptr_t)e->task == want && e->task != t)
                    pftrace_trace(l, t, e->task);
        }
        const char *re = e_rel_value(q, "TaskRE");
        if (re && e_sv_peer_re_refused(re)) {
            e_sv_http_error(sv, id, 404, "TaskRE refused");
            t->run_again = 1;
            pf_return(t, 0, 0);
            return 0;
        }
        // A pattern that fails to compile leaves re_good 0 and selects nothing; new tasks are then
        // traced without a match being asked for.
        if (re && e_sv_peer_regcomp(&l->re, re) == 0) {
            l->re_good = 1;
            for (pf_TaskList *e = pf_task_list; e; e = e->next)
                if (e->task != t && regexec(&l->re, e->task->description, 0, nullptr, 0) == 0)
                    pftrace_trace(l, t, e->task);
        }
        // With no new tasks watched and no task selected there is nothing to wait for.
        if (l->trace_new_tasks) {
            pf_watch_new_tasks(t);
        } else if (!l->trace_list) {
            e_sv_http_error(sv, id, 404, "No tasks traced");
            t->run_again = 1;
            pf_return(t, 0, 0);
            return 0;
        }
        l->printer_arg.sv = sv;
        l->printer_arg.client_id = id;
        e_sv_http_header(sv, id, 200, "OK", "text/plain\r\n");
        e_sv_flush(sv, id);
        pftrace_push_handlers(f);
        f->state = PFTRACE_WAIT;
        return 0;
    }
    case PFTRACE_WAIT: {
        e_Client *c = e_sv_client(sv, id);
        if (c)
            c->handler_budget = 25;
        const pf_TraceRecord *r = (const pf_TraceRecord *)t->run_args;
        // Records with no bit in TraceMask are dropped, and a PF_TRACE_TEXT record is never shown
        // on its own.
        if (!r || !(r->event & l->trace_mask) || r->event == PF_TRACE_TEXT)
            return 0;
        if (r->event & (PF_TRACE_OUTPUT | PF_TRACE_SOURCE_TEXT)) {
            int level = (r->event & (PF_TRACE_SOURCE_TEXT | PF_TRACE_TEXT)) ? *(const int *)r->data : (int)r->data;
            // Levels outside the range are dropped: with MinLevel 2 and Level 5, a level 6 record
            // is not shown.
            if (level < l->min_output_level || level > l->max_output_level)
                return 0;
        }
        // A header line goes out whenever the record's task differs from the previous record's.
        if (l->separators && r->task != l->last_task) {
            if (l->timestamps)
                pftrace_stamp(sv, id);
            e_sv_printf(sv, id, "======== %p \"%s\"\n", (void *)r->task, r->task->description);
            l->last_task = r->task;
        }
        if (l->timestamps)
            pftrace_stamp(sv, id);
        if (l->task_labels)
            e_sv_printf(sv, id, "%08lx: ", (unsigned long)(uintptr_t)r->task);
        pf_trace_print(r, req_pf_client_printer, &l->printer_arg, l->trace_mask, l->info_mask, l->backtrace_mask,
                       l->min_output_level, l->max_output_level);
        pftrace_send(l, sv, id);
        return 0;
    }
    case PFTRACE_CAUGHT: {
        if (e_Client *c = e_sv_client(sv, id))
            c->handler_budget = 25;
        pf_Exception *e = f->exception;
        pf_Task *other = (pf_Task *)e->data;
        if (l->timestamps)
            pftrace_stamp(sv, id);
        // Names raised with a copy of the text, not this array, still match through strcmp.
        if (e->name == TRACED_TASK_DELETED || strcmp(e->name, TRACED_TASK_DELETED) == 0) {
            e_sv_printf(sv, id, "(Traced task %p (\"%s\") deleted)\n", (void *)other, other->description);
            pf_TaskList **p = &l->trace_list;
            // Every entry for the deleted task is unlinked and freed.
            while (*p) {
                if ((*p)->task == other) {
                    pf_TaskList *gone = *p;
                    *p = gone->next;
                    free(gone);
                } else {
                    p = &(*p)->next;
                }
            }
            // Cleared so that a later task at the same address still gets its separator.
            if (l->last_task == other)
                l->last_task = nullptr;
        } else {
            e_sv_printf(sv, id, "(New task %p (\"%s\") created", (void *)other, other->description);
            // With a compiled TaskRE only new tasks that match it are traced; without one, every
            // new task is.
            if (l->re_good && regexec(&l->re, other->description, 0, nullptr, 0) != 0) {
                e_sv_printf(sv, id, " - not tracing)\n");
            } else {
                e_sv_printf(sv, id, " - tracing)\n");
                pftrace_trace(l, t, other);
            }
        }
        pftrace_send(l, sv, id);
        // The caught exception is popped and both handlers pushed again, so the next deletion or
        // creation is caught too.
        pf_exception_pop(f);
        pftrace_push_handlers(f);
        f->state = PFTRACE_WAIT;
        return 0;
    }
    case PF_STATE_UNROLL:
        // Each traced task is detached from this one before its entry is freed.
        while (l->trace_list) {
            pf_TaskList *e = l->trace_list;
            l->trace_list = e->next;
            pf_trace_detach(e->task, t);
            free(e);
        }
        pf_unwatch_new_tasks(t);
        if (l->re_good)
            regfree(&l->re);
        l->re_good = 0;
        // However the trace ends, the connection is marked for deletion.
        e_sv_mark_deleting(sv, id, 1);
        return 0;
    case PF_STATE_DESCRIBE:
        pf_describe(f, "req_pftrace_pf", REQ_PF_SOURCE, __LINE__,
                    "(esv = %p, client_id = %d, q = %p)\n\ttrace_list = %p, trace_mask = %x, info_mask = %x,\n"
                    "\tbacktrace_mask = %x, trace_new_tasks = %d,\n\tmin_output_level = %d, max_output_level = %d,\n"
                    "\tseparators = %d, task_labels = %d, last_task = %p,\n\tre_good = %d, blocking_io = %d, "
                    "do_flush = %d,\n\ttimestamps = %d",
                    (void *)sv, id, (void *)rec->q, (void *)l->trace_list, (unsigned)l->trace_mask,
                    (unsigned)l->info_mask, (unsigned)l->backtrace_mask, l->trace_new_tasks, l->min_output_level,
                    l->max_output_level, l->separators, l->task_labels, (void *)l->last_task, l->re_good,
                    l->blocking_io, l->do_flush, l->timestamps);
        return 0;
    default:
        pf_bad_state(f, REQ_PF_SOURCE, __LINE__);
        return 0;
    }
}

extern "C" int req_pftrace(e_Server *sv, int id)
{
    // As for pftest, a refused stream is answered before any task exists.
    if (streams_refused(sv, id))
        return 0;
    return req_pf_start(sv, id, req_pftrace_pf, "pftrace");
}
