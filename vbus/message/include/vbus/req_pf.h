// HTTP requests that run as pf tasks bound to their connection (request tasks), and the
// requests that inspect the task engine: "pfinfo", "pftest" and "pftrace".
//
// A request task is started with req_pf_start from a named request's handler (or a route's).
// The connection's handler becomes req_pf_handler, which runs the task once per loop-timer
// tick and per arrival of data, and tells it of the time-out of its handler budget ("Client
// state timed out") and of the connection's deletion ("Client deleted"). The request's pf
// function is called with the request record below as its arguments; when it returns, the
// connection closes after its output.
#pragma once

#include "vbus/e_server.h"
#include "vbus/pf.h"

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

// The arguments of every request task's pf function; freed with the bottom frame.
typedef struct req_pf_Record {
    e_Server *sv;
    int client_id;
    e_Relation *q;        // a copy of the request relation, freed when the bottom frame leaves
    pf_Function pf_func;
} req_pf_Record;

// Printer argument of req_pf_client_printer.
typedef struct req_pf_ClientPrinterArg {
    e_Server *sv;
    int client_id;
} req_pf_ClientPrinterArg;

// Starts the request task; always 0 (the handler protocol's "do not call again at once").
// When memory runs out the reply is Error(500, "alloc failed").
int req_pf_start(e_Server *sv, int id, pf_Function pf_func, const char *request_name);
int req_pf_toplevel(pf_Frame *frame);
int req_pf_handler(e_Server *sv, int id);

// Printers: into the server log (argument: the server), and to a client (argument: a
// req_pf_ClientPrinterArg).
int req_pf_log_printer(void *arg, const char *fmt, va_list ap);
int req_pf_client_printer(void *arg, const char *fmt, va_list ap);

// Logs the dump and backtrace of every task that is running at the moment (for the fatal
// error report).
void req_pf_dump_running_tasks(e_Server *sv);

// Named request handlers.
int req_pfinfo(e_Server *sv, int id);
int req_pftest(e_Server *sv, int id);
int req_pftrace(e_Server *sv, int id);

// pf functions of those requests.
int req_pftest_pf(pf_Frame *frame);
int req_pftrace_pf(pf_Frame *frame);
// Argument: a req_pf_FindArgs. Yields the device path of every file that is not a
// directory below the directory (without following links), returns their count.
// Directories deeper than REQ_PF_FIND_MAX_DEPTH below the start are reported on standard
// output and skipped: the task stack holds one frame per level.
typedef struct req_pf_FindArgs {
    const char *path;  // device path
    int depth;         // 0 for the start directory
} req_pf_FindArgs;
enum { REQ_PF_FIND_MAX_DEPTH = 64 };
int recursively_find_files(pf_Frame *frame);

// The device directories whose trees "pftest" may walk (device paths).
extern const char *const req_pftest_roots[];

#ifdef __cplusplus
}
#endif
