// The pf task engine: cooperative tasks that run on the server's main thread, each with a
// stack of call frames of its own, named exceptions with handlers, tracing and dumps.
//
// A pf function is a state machine called with its frame. It looks at frame->state
// (PF_STATE_ENTER on the first call, its own resume states afterwards), does one step and
// then calls another pf function (pf_call + run_again), yields (sets task->yielded and
// returns) or returns (pf_return + run_again). Nothing runs a task except
// pf_run_with_args; the engine has no scheduler and no lock of its own: it is used only by
// the thread that holds the server lock.
//
// Task stack memory is handed out in units of PF_ALIGN bytes: every size given to
// pf_malloc, pf_calloc and pf_release is rounded up to that unit, so pf_release(n) gives
// back exactly what pf_malloc(n) took.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PF_STATE_ENTER = 2000000000,
    PF_STATE_UNROLL = 2000000001,
    PF_STATE_DESCRIBE = 2000000002,
    // By house convention: catch, finally and output states are these plus a source line.
    PF_STATE_CATCH = 20000000,
    PF_STATE_FINALLY = 30000000,
    PF_STATE_OUTPUT = 40000000
};

// Frame flags.
enum { PF_FREE_ARGS = 1, PF_FREE_LOCALS = 2, PF_ARGS_ON_STACK = 4 };

// Exception options.
enum {
    PF_EXC_FREE_DATA = 1,
    PF_EXC_NAMED_ONLY = 2,
    PF_EXC_IGNORE_UNCAUGHT = 4,
    PF_EXC_DEFERRABLE = 8,
    PF_EXC_EXTERNAL = 16
};

// Trace events, one bit each.
enum {
    PF_TRACE_CALL = 1,
    PF_TRACE_RETURN = 2,
    PF_TRACE_UNROLL = 4,
    PF_TRACE_RUN = 8,
    PF_TRACE_YIELD = 16,
    PF_TRACE_EXCEPTION = 32,
    PF_TRACE_EXCEPTION_DEFERRED = 64,
    PF_TRACE_HANDLER = 128,
    PF_TRACE_HANDLER_PUSH = 256,
    PF_TRACE_HANDLER_POP = 512,
    PF_TRACE_OUTPUT = 1024,
    PF_TRACE_SOURCE_TEXT = 2048,
    PF_TRACE_TEXT = 4096
};

enum {
    PF_DEFAULT_ZONE_SIZE = 4096,
    PF_ZONES = 4,
    // Task stack allocations are aligned for any object of this machine.
    PF_ALIGN = alignof(max_align_t)
};

typedef struct pf_Task pf_Task;
typedef struct pf_Frame pf_Frame;
typedef struct pf_Handler pf_Handler;
typedef struct pf_Exception pf_Exception;
typedef struct pf_DescribeContext pf_DescribeContext;

typedef int (*pf_Function)(pf_Frame *frame);
// Like vfprintf: returns the count written.
typedef int (*pf_Printer)(void *arg, const char *fmt, va_list ap);

typedef struct pf_StackZone {
    char *base;
    char *end;    // base + zone size
    char *alloc;  // next free byte
} pf_StackZone;

// Entry of the global task lists and of a task's tracer list.
typedef struct pf_TaskList {
    pf_Task *task;
    struct pf_TaskList *next;
} pf_TaskList;

typedef struct pf_CleanupEntry {
    void *ptr;
    void (*free_fn)(void *);
} pf_CleanupEntry;

typedef struct pf_CleanupList {
    int count;
    int capacity;
    pf_CleanupEntry entries[];
} pf_CleanupList;

struct pf_Task {
    void *run_args;
    void *yielded;
    void *returned;
    pf_Exception *leftover;
    int running;
    int run_again;
    pf_Frame *top;
    pf_StackZone zones[PF_ZONES];
    pf_StackZone *zone;
    int zone_index;
    char *description;
    int runs;
    int runs_since_toplevel;
    pf_TaskList *tracers;
};

typedef struct pf_ExceptionEntry {
    pf_Exception *exception;
    struct pf_ExceptionEntry *next;
} pf_ExceptionEntry;

struct pf_Frame {
    int state;
    intptr_t returned;
    void *locals;
    void *args;
    pf_Handler *handlers;
    pf_Task *task;
    pf_Exception *exception;
    pf_ExceptionEntry *exceptions;
    int flags;
    pf_CleanupList *cleanup;
    pf_Function function;
    pf_Frame *caller;
    pf_DescribeContext *describe;
    int output_state;
};

struct pf_DescribeContext {
    pf_Printer printer;
    void *printer_arg;
    const char *name;
    const char *file;
    int line;
    int described;
};

struct pf_Handler {
    const char *name;
    int state;              // -1: a deferring handler
    pf_Exception *deferred;
    pf_Frame *frame;
    pf_Handler *next;
};

struct pf_Exception {
    const char *name;       // not copied
    void *data;
    int options;
    pf_CleanupList *cleanup;
    const char *file;
    int line;
    int refcount;
};

typedef struct pf_TraceRecord {
    pf_Task *task;
    int event;
    intptr_t data;
} pf_TraceRecord;

// What the data of PF_TRACE_SOURCE_TEXT and PF_TRACE_TEXT points to (file null for the
// latter).
typedef struct pf_TraceText {
    int level;
    const char *file;
    int line;
    const char *text;
} pf_TraceText;

// Text collected by pf_string_printer.
typedef struct pf_StringBuffer {
    char *text;
    int length;
    int capacity;
    char inline_text[1024];
} pf_StringBuffer;

// Handler names compared by address: push handlers with these constants themselves.
extern const char PF_FINALLY[];    // "_Finally_"
extern const char PF_UNIVERSAL[];  // "_Universal_"

// Every live task, and the tasks told of each new task; newest first.
extern pf_TaskList *pf_task_list;
extern pf_TaskList *pf_new_task_watchers;

// ---- tasks ----
pf_Task *pf_task_new(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
pf_Task *pf_task_new_sized(size_t size, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
pf_Task *pf_task_new_va(size_t size, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));
void pf_task_free(pf_Task *task);
void *pf_run_with_args(pf_Task *task, void *run_args);
// 1 when the frame was placed; 0 when the task was busy (the arguments stay the caller's).
int pf_toplevel_call(pf_Task *task, pf_Function fn, void *args, int flags);
void pf_unwind_all(pf_Task *task);
// The new-task watchers (a task joins at most once).
void pf_watch_new_tasks(pf_Task *task);
void pf_unwatch_new_tasks(pf_Task *task);

// ---- frames ----
void pf_call(pf_Task *task, pf_Function fn, void *args, int resume_state, int flags);
int pf_return(pf_Task *task, intptr_t value, int unrolling);
void pf_bad_state(pf_Frame *frame, const char *file, int line);

// ---- task stack memory ----
void *pf_calloc(pf_Task *task, size_t n);
void *pf_malloc(pf_Task *task, size_t n);
void pf_free_to(pf_Task *task, void *point);
void pf_release(pf_Task *task, size_t n);

// ---- cleanup lists ----
void pf_cleanup_add(pf_Frame *frame, void *ptr, void (*free_fn)(void *));
void pf_cleanup_remove(pf_Frame *frame, void *ptr, void (*free_fn)(void *));
void *pf_realloc(pf_Frame *frame, void *ptr, size_t size);
// Runs a list last entry first and frees it (null allowed).
void pf_cleanup_run(pf_CleanupList *list);
// Adds to a list that is not a frame's (an exception's); returns the list's new address.
pf_CleanupList *pf_cleanup_list_add(pf_CleanupList *list, void *ptr, void (*free_fn)(void *));

// ---- describe protocol ----
int pf_run_state(pf_DescribeContext *ctx, pf_Printer printer, void *printer_arg, pf_Frame *frame, int state);
void pf_describe(pf_Frame *frame, const char *name, const char *file, int line, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
void pf_describe_more(pf_Frame *frame, const char *file, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// ---- handlers ----
void pf_handler_push(pf_Frame *frame, const char *name, int state);
int pf_handler_pop(pf_Frame *frame);
int pf_handler_pop_state(pf_Frame *frame, int state);
int pf_handler_pop_until(pf_Frame *frame, pf_Exception *exc);
int pf_handler_pop_to(pf_Frame *frame, pf_Handler *stop, int unwind);
pf_Handler *pf_find_handler(pf_Frame *frame, pf_Exception *exc);
int pf_handler_matches(pf_Exception *exc, pf_Handler *handler);

// ---- exceptions ----
void pf_raise(pf_Frame *frame, const char *name, void *data, const char *file, int line);
void pf_raise_ex(pf_Frame *frame, const char *name, void *data, const char *file, int line, int options,
                 pf_CleanupList *cleanup);
void pf_reraise(pf_Frame *frame, pf_Exception *exc);
void pf_throw(pf_Frame *frame, pf_Exception *exc);
void pf_task_raise(pf_Task *task, const char *name, void *data, const char *file, int line, int abortive);
void pf_task_raise_data(pf_Task *task, const char *name, void *data, const char *file, int line, int options,
                        pf_CleanupList *cleanup);
void pf_exception_push(pf_Frame *frame, pf_Exception *exc);
void pf_exception_pop(pf_Frame *frame);
// Takes one reference; the record is freed (pf_exception_free) when none is left.
void pf_exception_release(pf_Exception *exc);
void pf_exception_free(pf_Exception *exc);

// ---- tracing ----
void pf_trace_attach(pf_Task *task, pf_Task *tracer);
void pf_trace_detach(pf_Task *task, pf_Task *tracer);
void pf_trace_event(pf_Task *task, int event, intptr_t data);
void pf_trace_output(pf_Frame *frame, int level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void pf_trace_text(pf_Task *task, int level, const char *file, int line, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
void pf_trace_print(const pf_TraceRecord *record, pf_Printer printer, void *arg, int event_mask, int info_mask,
                    int backtrace_mask, int min_level, int max_level);

// ---- printers and frame information ----
int pf_stdout_printer(void *arg, const char *fmt, va_list ap);
int pf_null_printer(void *arg, const char *fmt, va_list ap);
int pf_string_printer(void *arg, const char *fmt, va_list ap);
void pf_string_free(pf_StringBuffer *buf);
// Printing through a pf_Printer with arguments in place.
int pf_printf(pf_Printer printer, void *arg, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void pf_frame_info(pf_Frame *frame, const char **name, const char **file, int *line);
// 1 with the text in buf (cleared first) and its file and line; 0 when the frame has no
// output state.
int pf_frame_output_text(pf_Frame *frame, pf_StringBuffer *buf, const char **file, int *line);

// ---- dumps ----
void pf_dump_task(pf_Printer printer, void *arg, pf_Task *task);
void pf_print_frame(pf_Printer printer, void *arg, pf_Frame *frame, int index);
void pf_print_backtrace(pf_Printer printer, void *arg, pf_Task *task);
void pf_print_exception(pf_Printer printer, void *arg, pf_Exception *exc, int index, const char *indent);
void pf_print_handler(pf_Printer printer, void *arg, pf_Handler *handler, int index, const char *indent);
void pf_print_describe(pf_Printer printer, void *arg, pf_Frame *frame);
void pf_print_output(pf_Printer printer, void *arg, pf_Frame *frame);
void pf_dump_task_stdout(pf_Task *task);

#ifdef __cplusplus
}
#endif
