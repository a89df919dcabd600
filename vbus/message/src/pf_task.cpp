// pf tasks: creation and freeing, the task stack and its zones, calls, returns and runs,
// cleanup lists and the describe protocol.
#include "vbus/pf.h"
#include "pf_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Every live task, newest first; pf_task_free removes a task from it.
pf_TaskList *pf_task_list = nullptr;
// Tasks that are told about each new task; pf_watch_new_tasks keeps each task in it at most once.
pf_TaskList *pf_new_task_watchers = nullptr;

// Passed as the source file of the raises made from here.
static const char PF_TASK_SOURCE[] = "vbus/message/pf_task.cpp";

[[noreturn]] void pf_die(const char *message)
{
    fputs(message, stderr);
    fflush(stderr);
    abort();
}

// Rounds up to a multiple of PF_ALIGN; the mask works only when PF_ALIGN is a power of two. If
// PF_ALIGN were 8, 13 would become 16.
static size_t pf_round(size_t n)
{
    return (n + (size_t)PF_ALIGN - 1) & ~((size_t)PF_ALIGN - 1);
}

// ---- global lists ----

int pf_list_contains(const pf_TaskList *list, const pf_Task *task)
{
    for (; list; list = list->next)
        if (list->task == task)
            return 1;
    return 0;
}

// Adds at the head; pf_list_append adds at the tail and has to walk the whole list.
void pf_list_push(pf_TaskList **list, pf_Task *task)
{
    pf_TaskList *e = (pf_TaskList *)malloc(sizeof *e);
    if (!e)
        pf_die("*** pf task list: out of memory\n");
    e->task = task;
    e->next = *list;
    *list = e;
}

void pf_list_append(pf_TaskList **list, pf_Task *task)
{
    pf_TaskList *e = (pf_TaskList *)malloc(sizeof *e);
    if (!e)
        pf_die("*** pf task list: out of memory\n");
    e->task = task;
    e->next = nullptr;
    while (*list)
        list = &(*list)->next;
    *list = e;
}

// Removes only the first entry for the task and returns 1 if there was one; callers loop to remove
// all.
int pf_list_remove(pf_TaskList **list, pf_Task *task)
{
    for (; *list; list = &(*list)->next) {
        if ((*list)->task == task) {
            pf_TaskList *e = *list;
            *list = e->next;
            free(e);
            return 1;
        }
    }
    return 0;
}

// A copy of a list's tasks, so that running them may change the list meanwhile. The
// caller frees the array; *count gets the number of tasks.
pf_Task **pf_list_snapshot(const pf_TaskList *list, int *count)
{
    // Counts first, then copies into an array of exactly that size. An empty list returns nullptr,
    // which the caller can still pass to free.
    int n = 0;
    for (const pf_TaskList *e = list; e; e = e->next)
        n++;
    *count = n;
    if (!n)
        return nullptr;
    pf_Task **all = (pf_Task **)malloc(sizeof(pf_Task *) * (size_t)n);
    if (!all)
        pf_die("*** pf task list: out of memory\n");
    n = 0;
    for (const pf_TaskList *e = list; e; e = e->next)
        all[n++] = e->task;
    return all;
}

void pf_watch_new_tasks(pf_Task *task)
{
    if (task && !pf_list_contains(pf_new_task_watchers, task))
        pf_list_push(&pf_new_task_watchers, task);
}

void pf_unwatch_new_tasks(pf_Task *task)
{
    // Loops until no entry is left.
    while (pf_list_remove(&pf_new_task_watchers, task)) {
    }
}

// ---- the task stack ----

static void pf_stack_next_zone(pf_Task *t)
{
    // The size is twice the size of the current zone and is taken before switching. A zone that
    // was used before keeps the block it already has, whatever its size. Running out of zone slots
    // aborts.
    size_t size = 2 * (size_t)(t->zone->end - t->zone->base);
    if (t->zone_index + 1 >= PF_ZONES)
        pf_die("*** STACK OVERFLOW\n");
    t->zone_index++;
    t->zone = &t->zones[t->zone_index];
    if (!t->zone->base) {
        char *base = (char *)malloc(size);
        if (!base)
            pf_die("*** STACK DIED - NO MORE MEMORY\n");
        t->zone->base = base;
        t->zone->end = base + size;
    }
    // The zone starts empty each time it becomes current.
    t->zone->alloc = t->zone->base;
}

// Bump allocation from the current zone. A request that does not fit leaves the rest of the zone
// unused and moves on to zones that are strictly larger than it. Example: a 1024-byte zone with
// 1000 bytes used and a request of 100 moves to a 2048-byte zone.
void *pf_malloc(pf_Task *task, size_t n)
{
    n = pf_round(n);
    pf_StackZone *z = task->zone;
    if ((size_t)(z->end - z->alloc) < n) {
        pf_stack_next_zone(task);
        while (n >= (size_t)(task->zone->end - task->zone->base))
            pf_stack_next_zone(task);
        z = task->zone;
    }
    void *p = z->alloc;
    z->alloc += n;
    return p;
}

void *pf_calloc(pf_Task *task, size_t n)
{
    void *p = pf_malloc(task, n);
    // Zeroes the rounded size, the whole span pf_malloc handed out.
    memset(p, 0, pf_round(n));
    return p;
}

// Addresses of different zones are compared as numbers: the zones are separate blocks.
static bool pf_in_zone(const pf_StackZone *z, uintptr_t p)
{
    // The base itself is left out, so pf_stack_unwind can treat freeing to a zone's base as
    // emptying that zone.
    return p > (uintptr_t)z->base && p <= (uintptr_t)z->end;
}

// Walks down the zones from the current one until one holds the point, then makes that point its
// allocation pointer. Freeing to the base of a higher zone returns to the zone below, with that
// zone's allocation pointer as it was. Higher zones keep their blocks for reuse until
// pf_task_free. A point in no zone aborts.
void pf_stack_unwind(pf_Task *t, void *point)
{
    uintptr_t p = (uintptr_t)point;
    for (;;) {
        pf_StackZone *z = t->zone;
        if (pf_in_zone(z, p)) {
            z->alloc = (char *)point;
            return;
        }
        if (p == (uintptr_t)z->base) {
            if (t->zone_index == 0)
                z->alloc = (char *)point;
            else
                t->zone = &t->zones[--t->zone_index];
            return;
        }
        if (t->zone_index == 0)
            pf_die("*** FREED TO BAD POINTER\n");
        t->zone = &t->zones[--t->zone_index];
    }
}

void pf_free_to(pf_Task *task, void *point)
{
    pf_stack_unwind(task, point);
}

// Frees the last n bytes, rounded, counting back across zones by the bytes used in each. Example:
// with 40 bytes used in the current zone, releasing 64 frees that zone and 24 bytes from the end
// of the one below.
void pf_release(pf_Task *task, size_t n)
{
    size_t rem = pf_round(n);
    int idx = task->zone_index;
    for (;;) {
        pf_StackZone *z = &task->zones[idx];
        size_t used = (size_t)(z->alloc - z->base);
        if (rem <= used) {
            pf_stack_unwind(task, z->alloc - rem);
            return;
        }
        if (idx == 0)
            pf_die("*** FREED TO BAD POINTER\n");
        rem -= used;
        idx--;
    }
}

// ---- tasks ----

static char *pf_format_description(const char *fmt, va_list ap)
{
    // Formats into a stack buffer first; if the text is longer, it allocates the exact length and
    // formats again from a copy of the va_list, because the first vsnprintf has used up ap. A
    // formatting error gives an empty description.
    char buf[1024];
    va_list again;
    va_copy(again, ap);
    int len = vsnprintf(buf, sizeof buf, fmt, ap);
    char *text = nullptr;
    if (len < 0)
        text = strdup("");
    else if (len < (int)sizeof buf)
        text = strdup(buf);
    else if ((text = (char *)malloc((size_t)len + 1)) != nullptr)
        vsnprintf(text, (size_t)len + 1, fmt, again);
    va_end(again);
    if (!text)
        pf_die("*** pf task description: out of memory\n");
    return text;
}

// A size of 0 selects the default zone size; the first zone must hold at least one frame. Once the
// task is registered, each watcher gets an abortive "New task created" raise carrying the new task
// as data, and is then run to handle it.
pf_Task *pf_task_new_va(size_t size, const char *fmt, va_list ap)
{
    if (size == 0)
        size = PF_DEFAULT_ZONE_SIZE;
    if (size < pf_round(sizeof(pf_Frame)))
        pf_die("*** Tried to make a stack with initial size less than a single frame!\n");
    pf_Task *t = (pf_Task *)calloc(1, sizeof *t);
    char *base = t ? (char *)malloc(size) : nullptr;
    if (!base)
        pf_die("*** INITIAL STACK MALLOC FAILED\n");
    t->zones[0].base = base;
    t->zones[0].end = base + size;
    t->zones[0].alloc = base;
    t->zone = &t->zones[0];
    t->zone_index = 0;
    t->description = pf_format_description(fmt, ap);
    pf_list_push(&pf_task_list, t);

    int count = 0;
    // Watchers run from a snapshot because running one may add or remove watchers. The membership
    // check skips any that were removed meanwhile.
    pf_Task **watchers = pf_list_snapshot(pf_new_task_watchers, &count);
    for (int i = 0; i < count; i++) {
        pf_Task *w = watchers[i];
        // A watcher that is inside its own run (it made this task) hears nothing: raising
        // into it or running it again would pull its frames from under it.
        if (w == t || w->running || !pf_list_contains(pf_new_task_watchers, w))
            continue;
        pf_task_raise(w, "New task created", t, PF_TASK_SOURCE, __LINE__, 1);
        pf_run_with_args(w, nullptr);
    }
    free(watchers);
    return t;
}

pf_Task *pf_task_new_sized(size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    pf_Task *t = pf_task_new_va(size, fmt, ap);
    va_end(ap);
    return t;
}

pf_Task *pf_task_new(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    pf_Task *t = pf_task_new_va(0, fmt, ap);
    va_end(ap);
    return t;
}

void pf_unwind_all(pf_Task *task)
{
    // A deferred exception re-raised while unrolling may land in a lower frame; the loop
    // unrolls that frame as well.
    while (task->top)
        pf_return(task, 0, 1);
}

void pf_task_free(pf_Task *task)
{
    if (!task)
        return;
    // Frames are unrolled while the task still exists and is listed, so their unroll code and
    // cleanups can still reach it.
    pf_unwind_all(task);
    pf_list_remove(&pf_task_list, task);
    // A freed task must not stay where others would run it later.
    pf_unwatch_new_tasks(task);
    // Takes this task off every other task's tracer list, so they no longer send it trace events.
    for (pf_TaskList *e = pf_task_list; e; e = e->next)
        while (pf_list_remove(&e->task->tracers, task)) {
        }

    // Each tracer is told with a non-abortive raise that carries the dying task as data, then run;
    // tracers inside their own run are skipped, since running them again would abort.
    while (task->tracers) {
        pf_TaskList *e = task->tracers;
        task->tracers = e->next;
        pf_Task *tracer = e->task;
        free(e);
        if (tracer->running)
            continue;
        pf_task_raise_data(tracer, "Traced task deleted", task, PF_TASK_SOURCE, __LINE__, 0, nullptr);
        pf_run_with_args(tracer, nullptr);
    }

    // Frees every zone slot; slots never used hold null.
    for (int i = 0; i < PF_ZONES; i++)
        free(task->zones[i].base);
    free(task->description);
    if (task->leftover)
        pf_exception_release(task->leftover);
    free(task);
}

// ---- calls, returns and runs ----

static pf_Frame *pf_new_frame(pf_Task *task, pf_Function fn, void *args, int flags)
{
    // Frames come zeroed from the task stack and start in PF_STATE_ENTER, linked to the current
    // top as their caller.
    pf_Frame *f = (pf_Frame *)pf_calloc(task, sizeof *f);
    f->function = fn;
    f->state = PF_STATE_ENTER;
    f->args = args;
    f->caller = task->top;
    f->task = task;
    f->flags = flags;
    return f;
}

// The caller's state is set to resume_state, so it continues there when it next runs after this
// frame returns. The new frame runs only when the run loop next calls the top frame.
void pf_call(pf_Task *task, pf_Function fn, void *args, int resume_state, int flags)
{
    pf_Frame *f = pf_new_frame(task, fn, args, flags);
    if (task->top)
        task->top->state = resume_state;
    task->top = f;
    if (task->tracers)
        pf_trace_event(task, PF_TRACE_CALL, 0);
}

int pf_toplevel_call(pf_Task *task, pf_Function fn, void *args, int flags)
{
    // Allowed only on an idle task; otherwise it prints a warning and returns 0.
    if (task->top) {
        puts("*** tried a toplevel call when task not idle!");
        fflush(stdout);
        return 0;
    }
    task->top = pf_new_frame(task, fn, args, flags);
    if (task->tracers)
        pf_trace_event(task, PF_TRACE_CALL, 0);
    task->runs_since_toplevel = 0;
    return 1;
}

// Calls the top frame's function, then keeps calling whichever frame is on top while run_again is
// set. Returns task->yielded. A task with no frames returns nullptr and its counters stay
// unchanged. Calling this on a task that is already running aborts.
void *pf_run_with_args(pf_Task *task, void *run_args)
{
    if (!task->top)
        return nullptr;
    task->runs++;
    task->runs_since_toplevel++;
    task->run_again = 0;
    task->run_args = run_args;
    if (task->running)
        pf_die("recursive pf_run_with_args!\n");
    task->running = 1;
    if (task->tracers)
        pf_trace_event(task, PF_TRACE_RUN, 0);
    task->top->function(task->top);
    while (task->top && task->run_again) {
        task->run_again = 0;
        task->top->function(task->top);
    }
    if (task->tracers)
        pf_trace_event(task, PF_TRACE_YIELD, 0);
    task->running = 0;
    return task->yielded;
}

// Hands the value to the caller frame, or to the task when this frame is the outermost. Returns 1
// and leaves the frame in place when popping its handlers throws a deferred exception. Otherwise
// the function runs once more in PF_STATE_UNROLL, and the frame's cleanups, owned locals and args
// and exception entries are released. Finally the stack is unwound to the frame and the caller
// becomes the top.
int pf_return(pf_Task *task, intptr_t value, int unrolling)
{
    pf_Frame *f = task->top;
    if (f->caller)
        f->caller->returned = value;
    else
        task->returned = (void *)value;
    if (task->tracers)
        pf_trace_event(task, unrolling ? PF_TRACE_UNROLL : PF_TRACE_RETURN, 0);
    if (f->handlers && pf_handler_pop_to(f, nullptr, 0))
        return 1;
    f->state = PF_STATE_UNROLL;
    f->function(f);
    if (f->cleanup) {
        pf_cleanup_run(f->cleanup);
        f->cleanup = nullptr;
    }
    if ((f->flags & PF_FREE_LOCALS) && f->locals)
        free(f->locals);
    if ((f->flags & PF_FREE_ARGS) && f->args)
        free(f->args);
    // With PF_ARGS_ON_STACK the stack is unwound to the args instead of the frame, so the args are
    // freed along with it.
    void *point = ((f->flags & PF_ARGS_ON_STACK) && f->args) ? f->args : (void *)f;
    while (f->exceptions)
        pf_exception_pop(f);
    task->top = f->caller;
    pf_stack_unwind(task, point);
    return 0;
}

void pf_bad_state(pf_Frame *frame, const char *file, int line)
{
    // A state the function does not know is normal during a describe run and is not reported.
    if (frame->state == PF_STATE_DESCRIBE)
        return;
    printf("*** bad state %d, %s:%d\n", frame->state, file, line);
    fflush(stdout);
}

// ---- cleanup lists ----

pf_CleanupList *pf_cleanup_list_add(pf_CleanupList *list, void *ptr, void (*free_fn)(void *))
{
    if (list) {
        for (int i = 0; i < list->count; i++) {
            pf_CleanupEntry *e = &list->entries[i];
            if (!e->ptr && !e->free_fn) {
                e->ptr = ptr;
                e->free_fn = free_fn;
                return list;
            }
        }
    }
    if (!list || list->count == list->capacity) {
        int capacity = list ? list->capacity * 2 : 1;
        pf_CleanupList *grown = (pf_CleanupList *)realloc(
            list, sizeof(pf_CleanupList) + sizeof(pf_CleanupEntry) * (size_t)capacity);
        if (!grown)
            pf_die("*** pf cleanup list: out of memory\n");
        // Only a new list needs its count set; a grown list keeps its entries.
        if (!list)
            grown->count = 0;
        grown->capacity = capacity;
        list = grown;
    }
    list->entries[list->count].ptr = ptr;
    list->entries[list->count].free_fn = free_fn;
    list->count++;
    return list;
}

void pf_cleanup_add(pf_Frame *frame, void *ptr, void (*free_fn)(void *))
{
    frame->cleanup = pf_cleanup_list_add(frame->cleanup, ptr, free_fn);
}

// Clears every matching entry instead of removing it, so pf_cleanup_run skips it and the slot can
// be reused.
void pf_cleanup_remove(pf_Frame *frame, void *ptr, void (*free_fn)(void *))
{
    if (!ptr || !frame->cleanup)
        return;
    for (int i = 0; i < frame->cleanup->count; i++) {
        pf_CleanupEntry *e = &frame->cleanup->entries[i];
        if (e->ptr == ptr && e->free_fn == free_fn) {
            e->ptr = nullptr;
            e->free_fn = nullptr;
        }
    }
}

// On success, entries that held the old block with plain free are moved to the new address. If
// there was no such entry, including when ptr is null, the new block is registered to be freed
// with free.
void *pf_realloc(pf_Frame *frame, void *ptr, size_t size)
{
    void *grown = realloc(ptr, size);
    if (!grown)
        return nullptr;  // the old block stays registered and valid
    bool moved = false;
    if (ptr && frame->cleanup) {
        for (int i = 0; i < frame->cleanup->count; i++) {
            pf_CleanupEntry *e = &frame->cleanup->entries[i];
            if (e->ptr == ptr && !e->free_fn) {
                e->ptr = grown;
                moved = true;
            }
        }
    }
    if (!moved)
        pf_cleanup_add(frame, grown, nullptr);
    return grown;
}

// Releases the entries newest first, skipping cleared ones; entries without a function are given
// to free. The list itself is freed afterwards, so it must not be used again.
void pf_cleanup_run(pf_CleanupList *list)
{
    if (!list)
        return;
    for (int i = list->count - 1; i >= 0; i--) {
        pf_CleanupEntry *e = &list->entries[i];
        if (!e->ptr)
            continue;
        if (e->free_fn)
            e->free_fn(e->ptr);
        else
            free(e->ptr);
    }
    free(list);
}

// ---- describe protocol ----

int pf_printf(pf_Printer printer, void *arg, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // The printer receives the format and a va_list, like vprintf.
    int n = printer(arg, fmt, ap);
    va_end(ap);
    return n;
}

// Runs the frame's function once in the given state with ctx attached. ctx starts with no name and
// described 0, and the frame's earlier context and state are restored afterwards, so describe runs
// can nest. Returns whatever the function returns.
int pf_run_state(pf_DescribeContext *ctx, pf_Printer printer, void *printer_arg, pf_Frame *frame, int state)
{
    ctx->printer = printer;
    ctx->printer_arg = printer_arg;
    ctx->name = nullptr;
    ctx->file = nullptr;
    ctx->line = 0;
    ctx->described = 0;
    pf_DescribeContext *outer = frame->describe;
    int saved = frame->state;
    frame->describe = ctx;
    frame->state = state;
    int r = frame->function(frame);
    frame->describe = outer;
    frame->state = saved;
    return r;
}

void pf_describe(pf_Frame *frame, const char *name, const char *file, int line, const char *fmt, ...)
{
    // Outside a describe run there is no context, so this does nothing.
    pf_DescribeContext *ctx = frame->describe;
    if (!ctx)
        return;
    ctx->name = name;
    ctx->file = file;
    ctx->line = line;
    // The name is printed first, directly before the formatted text, with nothing between them.
    pf_printf(ctx->printer, ctx->printer_arg, "%s", name);
    va_list ap;
    va_start(ap, fmt);
    ctx->printer(ctx->printer_arg, fmt, ap);
    va_end(ap);
    ctx->described = 1;
}

void pf_describe_more(pf_Frame *frame, const char *file, int line, const char *fmt, ...)
{
    // Adds text without the name and updates only the source position.
    pf_DescribeContext *ctx = frame->describe;
    if (!ctx)
        return;
    ctx->file = file;
    ctx->line = line;
    va_list ap;
    va_start(ap, fmt);
    ctx->printer(ctx->printer_arg, fmt, ap);
    va_end(ap);
    ctx->described = 1;
}
