// pf exceptions: handlers, raising from inside and from outside a task, deferral and the
// reference counts of exception records.
#include "vbus/pf.h"
#include "pf_internal.h"

#include <stdlib.h>
#include <string.h>

// Handlers are told apart from these markers by address, so a finally or universal handler must be
// pushed with these arrays themselves, not with a copy of the text.
const char PF_FINALLY[] = "_Finally_";
const char PF_UNIVERSAL[] = "_Universal_";

// ---- exception records ----

static pf_Exception *pf_exception_new(const char *name, void *data, const char *file, int line, int options,
                                      pf_CleanupList *cleanup)
{
    // A new record starts with one reference, which belongs to the raise that is about to throw
    // it.
    pf_Exception *e = (pf_Exception *)calloc(1, sizeof *e);
    if (!e)
        pf_die("*** pf exception: out of memory\n");
    e->name = name;
    e->data = data;
    e->options = options;
    e->cleanup = cleanup;
    e->file = file;
    e->line = line;
    e->refcount = 1;
    return e;
}

// Runs the cleanup list handed over at raise time, which pf_cleanup_run frees as well. data is
// freed only when PF_EXC_FREE_DATA was given.
void pf_exception_free(pf_Exception *exc)
{
    if (!exc)
        return;
    pf_cleanup_run(exc->cleanup);
    if (exc->options & PF_EXC_FREE_DATA)
        free(exc->data);
    free(exc);
}

void pf_exception_release(pf_Exception *exc)
{
    // Frees at zero or below, so one release per reference taken is enough.
    if (exc && --exc->refcount <= 0)
        pf_exception_free(exc);
}

// Each frame keeps a stack of the exceptions it is handling; the entry takes its own reference,
// and frame->exception always names the top entry.
void pf_exception_push(pf_Frame *frame, pf_Exception *exc)
{
    pf_ExceptionEntry *e = (pf_ExceptionEntry *)malloc(sizeof *e);
    if (!e)
        pf_die("*** pf exception stack: out of memory\n");
    exc->refcount++;
    e->exception = exc;
    e->next = frame->exceptions;
    frame->exceptions = e;
    frame->exception = exc;
}

void pf_exception_pop(pf_Frame *frame)
{
    pf_ExceptionEntry *e = frame->exceptions;
    if (!e)
        return;
    frame->exceptions = e->next;
    // The frame's current exception falls back to the one below, or to none.
    frame->exception = e->next ? e->next->exception : nullptr;
    pf_exception_release(e->exception);
    free(e);
}

// ---- handlers ----

int pf_handler_matches(pf_Exception *exc, pf_Handler *h)
{
    // Finally handlers never catch a raise; they run only when popped.
    if (h->name == PF_FINALLY)
        return 0;
    // A universal handler takes anything not marked PF_EXC_NAMED_ONLY; otherwise the names are
    // compared as text.
    bool named = (h->name == PF_UNIVERSAL && !(exc->options & PF_EXC_NAMED_ONLY)) ||
                 (h->name && exc->name && strcmp(h->name, exc->name) == 0);
    if (!named)
        return 0;
    // A handler with state -1 defers instead of catching, and accepts only exceptions marked
    // PF_EXC_DEFERRABLE.
    return h->state != -1 || (exc->options & PF_EXC_DEFERRABLE);
}

pf_Handler *pf_find_handler(pf_Frame *frame, pf_Exception *exc)
{
    // Searches from the given frame outward through its callers, each frame's handlers newest
    // first; the first match wins.
    for (pf_Frame *f = frame; f; f = f->caller)
        for (pf_Handler *h = f->handlers; h; h = h->next)
            if (pf_handler_matches(exc, h))
                return h;
    return nullptr;
}

void pf_handler_push(pf_Frame *frame, const char *name, int state)
{
    // The handler lives on the task stack, so unwinding to its address frees it together with
    // everything allocated after it.
    pf_Handler *h = (pf_Handler *)pf_malloc(frame->task, sizeof *h);
    h->name = name;
    h->state = state;
    h->deferred = nullptr;
    h->frame = frame;
    h->next = frame->handlers;
    frame->handlers = h;
    if (frame->task->tracers)
        pf_trace_event(frame->task, PF_TRACE_HANDLER_PUSH, (intptr_t)h);
}

// Removes the top handler. A finally handler first runs the frame's function in the handler's
// state, and the frame's state is restored afterwards. Returns 1 only when a deferred exception
// stored on the handler was thrown again; callers must stop popping then, because the throw has
// already moved control.
int pf_handler_pop(pf_Frame *frame)
{
    pf_Handler *h = frame->handlers;
    if (!h)
        return 0;
    pf_Task *task = frame->task;
    if (task->tracers)
        pf_trace_event(task, PF_TRACE_HANDLER_POP, (intptr_t)h);
    frame->handlers = h->next;
    if (h->name == PF_FINALLY) {
        int saved = frame->state;
        frame->state = h->state;
        if (task->tracers)
            pf_trace_event(task, PF_TRACE_HANDLER, (intptr_t)h);
        frame->function(frame);
        frame->state = saved;
    }
    // Read before the unwind, which frees the handler's memory.
    pf_Exception *deferred = h->deferred;
    pf_stack_unwind(task, h);
    if (!deferred)
        return 0;
    // An abortive exception with nowhere to go is dropped here rather than unrolling the task.
    if ((deferred->options & PF_EXC_IGNORE_UNCAUGHT) && !pf_find_handler(frame, deferred)) {
        pf_exception_release(deferred);
        return 0;
    }
    // The handler's reference becomes the reference of this raise.
    pf_throw(frame, deferred);
    return 1;
}

int pf_handler_pop_state(pf_Frame *frame, int state)
{
    // Pops consecutive top handlers that share the state, stopping early if one of them throws.
    while (frame->handlers && frame->handlers->state == state)
        if (pf_handler_pop(frame))
            return 1;
    return 0;
}

int pf_handler_pop_until(pf_Frame *frame, pf_Exception *exc)
{
    // Pops until the top handler would catch exc, or none is left.
    while (frame->handlers && !pf_handler_matches(exc, frame->handlers))
        if (pf_handler_pop(frame))
            return 1;
    return 0;
}

// Removes the handlers above stop. Finally and deferring handlers are popped in full, so their
// code runs. Plain handlers are only unlinked, and their memory is freed all at once when unwind
// is set, by unwinding to the oldest handler removed. pf_return passes 0 because it unwinds the
// whole frame itself.
int pf_handler_pop_to(pf_Frame *frame, pf_Handler *stop, int unwind)
{
    pf_Task *task = frame->task;
    pf_Handler *h = frame->handlers, *last = nullptr;
    while (h && h != stop) {
        pf_Handler *next = h->next;
        if (h->name == PF_FINALLY || h->deferred) {
            // pf_handler_pop works on the frame's top handler, so h is put back on top first.
            frame->handlers = h;
            if (pf_handler_pop(frame))
                return 1;
        } else {
            if (task->tracers)
                pf_trace_event(task, PF_TRACE_HANDLER_POP, (intptr_t)h);
            frame->handlers = next;
        }
        last = h;
        h = next;
    }
    if (unwind) {
        frame->handlers = stop;
        if (last)
            pf_stack_unwind(task, last);
    }
    return 0;
}

// ---- raising ----

void pf_throw(pf_Frame *frame, pf_Exception *exc)
{
    // Finds the nearest handler. A deferring one only stores the exception until it is popped.
    // Otherwise every frame above the handler's frame is unrolled, the handlers above it are
    // popped, and the exception is pushed onto that frame's exception stack. The frame then enters
    // the handler's state, and the handlers in that state, h included, are popped. If a deferred
    // exception is thrown during this, the current raise gives up its reference and lets the newer
    // throw take over.
    pf_Task *task = frame->task;
    if (task->tracers)
        pf_trace_event(task, PF_TRACE_EXCEPTION, (intptr_t)exc);
    pf_Handler *h = pf_find_handler(frame, exc);
    if (h) {
        pf_Frame *f = h->frame;
        int s = h->state;
        if (task->tracers)
            pf_trace_event(task, PF_TRACE_HANDLER, (intptr_t)h);
        if (s == -1) {
            // Only the newest deferred exception is kept; an older one is released.
            if (h->deferred)
                pf_exception_release(h->deferred);
            exc->options &= ~PF_EXC_EXTERNAL;
            h->deferred = exc;
            if (task->tracers)
                pf_trace_event(task, PF_TRACE_EXCEPTION_DEFERRED, (intptr_t)exc);
            return;
        }
        bool interrupted = false;
        while (!interrupted && task->top != f)
            interrupted = pf_return(task, 0, 1) != 0;
        if (!interrupted)
            interrupted = pf_handler_pop_to(f, h, 1) != 0;
        if (!interrupted) {
            // The frame's entry takes its own reference, so the raise's reference is released
            // below in both branches.
            pf_exception_push(f, exc);
            f->state = s;
            interrupted = pf_handler_pop_state(f, s) != 0;
        }
        if (interrupted) {
            pf_exception_release(exc);
            task->run_again = 1;
            return;
        }
        // An external raise comes from outside a run, and its caller runs the task afterwards, as
        // pf_task_new_va does. A raise inside a run sets run_again so that pf_run_with_args calls
        // the handler frame again in its new state.
        if (exc->options & PF_EXC_EXTERNAL) {
            exc->options &= ~PF_EXC_EXTERNAL;
            pf_exception_release(exc);
        } else {
            pf_exception_release(exc);
            task->run_again = 1;
        }
        return;
    }
    if (exc->options & PF_EXC_IGNORE_UNCAUGHT) {
        pf_exception_release(exc);
        return;
    }
    // With no handler, every frame is unrolled, stopping if a deferred exception thrown meanwhile
    // finds a handler.
    while (task->top) {
        if (pf_return(task, 0, 1)) {
            pf_exception_release(exc);
            task->run_again = 1;
            return;
        }
    }
    if (task->leftover)
        pf_exception_release(task->leftover);
    // The raise's reference passes to the leftover slot.
    task->leftover = exc;
}

void pf_raise_ex(pf_Frame *frame, const char *name, void *data, const char *file, int line, int options,
                 pf_CleanupList *cleanup)
{
    pf_throw(frame, pf_exception_new(name, data, file, line, options, cleanup));
}

void pf_raise(pf_Frame *frame, const char *name, void *data, const char *file, int line)
{
    pf_raise_ex(frame, name, data, file, line, 0, nullptr);
}

void pf_reraise(pf_Frame *frame, pf_Exception *exc)
{
    // The caller keeps its own reference, so the new raise gets one of its own.
    exc->refcount++;
    pf_throw(frame, exc);
}

void pf_task_raise_data(pf_Task *task, const char *name, void *data, const char *file, int line, int options,
                        pf_CleanupList *cleanup)
{
    // Marked external because the raise comes from outside the task's run.
    pf_Exception *exc = pf_exception_new(name, data, file, line, options | PF_EXC_EXTERNAL, cleanup);
    if (!task || !task->top) {
        // Nobody to tell: what the raiser handed over with the exception is let go as if
        // it had been dropped.
        pf_exception_release(exc);
        return;
    }
    pf_throw(task->top, exc);
}

void pf_task_raise(pf_Task *task, const char *name, void *data, const char *file, int line, int abortive)
{
    // An abortive raise is caught only by its exact name or by a deferring handler, and is dropped
    // when nobody catches it.
    int options = abortive ? (PF_EXC_NAMED_ONLY | PF_EXC_IGNORE_UNCAUGHT | PF_EXC_DEFERRABLE) : 0;
    pf_task_raise_data(task, name, data, file, line, options, nullptr);
}
