// pf tracing: tracer lists, trace events and their printed form, printers, frame
// information and the task dumps.
#include "vbus/pf.h"
#include "pf_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Stands in for any name or file that cannot be found. Because it is a static array, the pointers
// handed out through the out-parameters stay valid after the call returns.
static const char PF_NO_INFO[] = "(no info)";

// Function addresses are printed as plain addresses.
static void *pf_fn_addr(pf_Function fn)
{
    // Converts the function pointer to a void pointer so it can be passed to a %p conversion.
    return reinterpret_cast<void *>(fn);
}

// ---- printers ----

int pf_stdout_printer(void *, const char *fmt, va_list ap)
{
    // Ignores its argument and returns vprintf's result: the count of characters written, or a
    // negative value on error.
    return vprintf(fmt, ap);
}

// Discards all text and reports 0 characters. pf_frame_info uses it so that running the describe
// state only fills the context and prints nothing.
int pf_null_printer(void *, const char *, va_list)
{
    return 0;
}

// Appends formatted text to a pf_StringBuffer. A buffer whose text is null is first pointed at its
// inline storage. When the text does not fit, the buffer grows to one and a half times what is
// needed. Example: length 10, capacity 64, needed 80 gives room 54, then want 91 and capacity 136.
int pf_string_printer(void *arg, const char *fmt, va_list ap)
{
    pf_StringBuffer *b = (pf_StringBuffer *)arg;
    if (!b->text) {
        b->text = b->inline_text;
        b->capacity = (int)sizeof b->inline_text;
        b->length = 0;
        b->text[0] = 0;
    }
    // The first vsnprintf consumes ap, so a copy is kept for the second pass after the buffer
    // grows.
    va_list again;
    va_copy(again, ap);
    int room = b->capacity - b->length;
    int needed = vsnprintf(b->text + b->length, (size_t)room, fmt, ap);
    // On a formatting error the terminator is put back at the old length, and the length is left
    // unchanged.
    if (needed < 0) {
        va_end(again);
        b->text[b->length] = 0;
        return needed;
    }
    // The room includes the terminator, so needed equal to room also means the text was cut short.
    if (needed >= room) {
        // The wanted size counts the existing text, the new text and the terminator.
        long want = (long)b->length + needed + 1;
        long capacity = want + want / 2;
        char *grown = (char *)malloc((size_t)capacity);
        if (!grown) {
            // Keep what fits rather than lose the whole text.
            b->text[b->capacity - 1] = 0;
            // The length now matches the truncated text that the first vsnprintf already wrote, so
            // text[length] stays the terminator.
            b->length = b->capacity - 1;
            va_end(again);
            return -1;
        }
        // Only the old text is copied. The partial new text is written again in full by the second
        // vsnprintf below.
        memcpy(grown, b->text, (size_t)b->length);
        // The inline storage belongs to the struct itself and is never passed to free.
        if (b->text != b->inline_text)
            free(b->text);
        b->text = grown;
        b->capacity = (int)capacity;
        // Same format and a fresh copy of the arguments, so this writes exactly needed characters,
        // and its return value is not checked again.
        vsnprintf(b->text + b->length, (size_t)(b->capacity - b->length), fmt, again);
    }
    va_end(again);
    // After this, text[length] is the terminating NUL.
    b->length += needed;
    return needed;
}

// Releases only heap storage. Because text becomes null, the next pf_string_printer or
// pf_string_clear starts over on the inline storage, and a second call here does nothing harmful.
void pf_string_free(pf_StringBuffer *buf)
{
    if (buf->text && buf->text != buf->inline_text)
        free(buf->text);
    buf->text = nullptr;
    buf->length = 0;
    buf->capacity = 0;
}

// Empties the buffer but keeps any heap storage for reuse. It also sets up a buffer whose text is
// still null.
static void pf_string_clear(pf_StringBuffer *buf)
{
    if (!buf->text) {
        buf->text = buf->inline_text;
        buf->capacity = (int)sizeof buf->inline_text;
    }
    buf->length = 0;
    buf->text[0] = 0;
}

// ---- frame information ----

void pf_frame_info(pf_Frame *frame, const char **name, const char **file, int *line)
{
    pf_DescribeContext ctx;
    // Runs the frame's describe state only to fill ctx. A field that was not described, or a null
    // name or file, falls back to PF_NO_INFO, and the line falls back to 0.
    pf_run_state(&ctx, pf_null_printer, nullptr, frame, PF_STATE_DESCRIBE);
    *name = ctx.described && ctx.name ? ctx.name : PF_NO_INFO;
    *file = ctx.described && ctx.file ? ctx.file : PF_NO_INFO;
    *line = ctx.described ? ctx.line : 0;
}

// Returns 0 and leaves buf, file and line untouched when the frame has no output state, so callers
// must set these up themselves. Otherwise it collects the output state's text in buf, which the
// caller must free with pf_string_free.
int pf_frame_output_text(pf_Frame *frame, pf_StringBuffer *buf, const char **file, int *line)
{
    if (!frame->output_state)
        return 0;
    pf_string_clear(buf);
    pf_DescribeContext ctx;
    pf_run_state(&ctx, pf_string_printer, buf, frame, frame->output_state);
    *file = ctx.file ? ctx.file : PF_NO_INFO;
    *line = ctx.line;
    return 1;
}

// ---- tracing ----

void pf_trace_attach(pf_Task *task, pf_Task *tracer)
{
    // Null tasks, a task tracing itself and a tracer already in the list are all ignored, so each
    // tracer appears at most once.
    if (!task || !tracer || task == tracer || pf_list_contains(task->tracers, tracer))
        return;
    pf_list_append(&task->tracers, tracer);
}

void pf_trace_detach(pf_Task *task, pf_Task *tracer)
{
    // Keeps removing until nothing more is found, so every entry for this tracer goes.
    if (task)
        while (pf_list_remove(&task->tracers, tracer)) {
        }
}

void pf_trace_event(pf_Task *task, int event, intptr_t data)
{
    // With no tracers, no record is built and no snapshot is allocated.
    if (!task->tracers)
        return;
    // The record lives on this stack frame, so tracers may only use it, and any data it points to,
    // during their run.
    pf_TraceRecord record = {task, event, data};
    int count = 0;
    // Loops over a copy so tracers can attach or detach while the loop runs. The list is checked
    // again before each run, which skips a tracer that an earlier tracer's run has detached.
    pf_Task **tracers = pf_list_snapshot(task->tracers, &count);
    for (int i = 0; i < count; i++) {
        pf_Task *t = tracers[i];
        // A tracer that is inside its own run (two tasks tracing each other) skips the
        // event: running it again would be a recursive run.
        if (t->running || !pf_list_contains(task->tracers, t))
            continue;
        pf_run_with_args(t, &record);
    }
    free(tracers);
}

// Formats the text into a temporary buffer and passes a pf_TraceText by address as the event data.
// The buffer is freed after every tracer has run, so a tracer that keeps the text must copy it.
static void pf_trace_send_text(pf_Task *task, int event, int level, const char *file, int line,
                               const char *fmt, va_list ap)
{
    pf_StringBuffer buf = {};
    buf.text = nullptr;
    pf_string_printer(&buf, fmt, ap);
    pf_TraceText text = {level, file, line, buf.text};
    pf_trace_event(task, event, (intptr_t)&text);
    pf_string_free(&buf);
}

void pf_trace_output(pf_Frame *frame, int level, const char *fmt, ...)
{
    // Returning early avoids formatting text that nobody would receive.
    if (!frame->task->tracers)
        return;
    va_list ap;
    va_start(ap, fmt);
    pf_trace_send_text(frame->task, PF_TRACE_TEXT, level, nullptr, 0, fmt, ap);
    va_end(ap);
}

void pf_trace_text(pf_Task *task, int level, const char *file, int line, const char *fmt, ...)
{
    if (!task->tracers)
        return;
    va_list ap;
    va_start(ap, fmt);
    pf_trace_send_text(task, PF_TRACE_SOURCE_TEXT, level, file, line, fmt, ap);
    va_end(ap);
}

// A null frame means the handler sits at the top level. The file and line are fetched only to
// satisfy pf_frame_info and are then thrown away.
static void pf_handler_frame_info(pf_Frame *frame, const char **name, void **fn)
{
    const char *file;
    int line;
    if (!frame) {
        *name = "(toplevel)";
        *fn = nullptr;
        return;
    }
    pf_frame_info(frame, name, &file, &line);
    *fn = pf_fn_addr(frame->function);
}

// Prints one trace record. It filters by event_mask, checks level ranges for the text and output
// events, prints a line built from the task's top frame, and then adds either a backtrace or a
// describe line. The backtrace mask wins when an event matches both masks.
void pf_trace_print(const pf_TraceRecord *r, pf_Printer printer, void *arg, int event_mask, int info_mask,
                    int backtrace_mask, int min_level, int max_level)
{
    if (!r || !(r->event & event_mask))
        return;
    // Text events return here, so they never get the backtrace or info line.
    if (r->event == PF_TRACE_SOURCE_TEXT || r->event == PF_TRACE_TEXT) {
        const pf_TraceText *t = (const pf_TraceText *)r->data;
        if (!t || t->level < min_level || t->level > max_level)
            return;
        const char *text = t->text ? t->text : "";
        if (r->event == PF_TRACE_SOURCE_TEXT)
            pf_printf(printer, arg, "OUTPUT: %s:%d: %s\n", t->file ? t->file : PF_NO_INFO, t->line, text);
        else
            pf_printf(printer, arg, "%s", text);
        return;
    }
    // For PF_TRACE_OUTPUT the data field holds the level itself. With min 1 and max 3, a level of
    // 5 is skipped.
    if (r->event == PF_TRACE_OUTPUT && ((int)r->data < min_level || (int)r->data > max_level))
        return;

    pf_Task *task = r->task;
    pf_Frame *top = task->top;
    const char *name = "(toplevel)", *file = PF_NO_INFO;
    int line = 0;
    if (top)
        pf_frame_info(top, &name, &file, &line);
    void *fn = top ? pf_fn_addr(top->function) : nullptr;
    int state = top ? top->state : 0;

    switch (r->event) {
    case PF_TRACE_CALL:
        pf_printf(printer, arg, "CALL: %s (%p) (args: %p, %s:~%d)\n", name, fn, top ? top->args : nullptr, file,
                  line);
        break;
    case PF_TRACE_RETURN: {
        // The returned value sits in the caller's frame, or in the task when the returning frame
        // has no caller.
        void *value = top && top->caller ? (void *)top->caller->returned : task->returned;
        pf_printf(printer, arg, "RETURN: %s (%p) (return: %p)\n", name, fn, value);
        break;
    }
    case PF_TRACE_UNROLL:
        pf_printf(printer, arg, "UNROLL: %s (%p)\n", name, fn);
        break;
    case PF_TRACE_RUN:
        pf_printf(printer, arg, "RUN: %s (%p s %d) (run args: %p)\n", name, fn, state, task->run_args);
        break;
    case PF_TRACE_YIELD:
        pf_printf(printer, arg, "YIELD: %s (%p s %d) (value: %p)\n", name, fn, state, task->yielded);
        break;
    case PF_TRACE_EXCEPTION: {
        const pf_Exception *e = (const pf_Exception *)r->data;
        pf_printf(printer, arg, "EXCEPTION: \"%s\" (%p) (data: %p, %s:%d)\n", e->name, (const void *)e, e->data,
                  e->file ? e->file : PF_NO_INFO, e->line);
        break;
    }
    case PF_TRACE_EXCEPTION_DEFERRED: {
        const pf_Exception *e = (const pf_Exception *)r->data;
        pf_printf(printer, arg, "EXCEPTION DEFERRED: \"%s\" (%p) (data: %p)\n", e->name, (const void *)e, e->data);
        break;
    }
    case PF_TRACE_HANDLER: {
        const pf_Handler *h = (const pf_Handler *)r->data;
        const char *hname;
        void *hfn;
        // Names the frame the handler belongs to, whereas push and pop below name the current top
        // frame.
        pf_handler_frame_info(h->frame, &hname, &hfn);
        pf_printf(printer, arg, "HANDLER: \"%s\" (%p) in %s (%p)\n", h->name, (const void *)h, hname, hfn);
        break;
    }
    case PF_TRACE_HANDLER_PUSH:
    case PF_TRACE_HANDLER_POP: {
        const pf_Handler *h = (const pf_Handler *)r->data;
        pf_printf(printer, arg, r->event == PF_TRACE_HANDLER_PUSH ? "HANDLER PUSH: \"%s\" (%p) in %s (%p)\n"
                                                                  : "HANDLER POP: \"%s\" (%p) in %s (%p)\n",
                  h->name, (const void *)h, name, fn);
        break;
    }
    case PF_TRACE_OUTPUT: {
        pf_StringBuffer buf = {};
        const char *ofile;
        int oline = 0;
        if (top && pf_frame_output_text(top, &buf, &ofile, &oline))
            pf_printf(printer, arg, "OUTPUT: %s:%d: %s\n", name, oline, buf.text);
        else
            pf_printf(printer, arg, "OUTPUT: %s:%d: %s\n", name, 0, "");
        pf_string_free(&buf);
        break;
    }
    default:
        pf_printf(printer, arg, "EVENT %d\n", r->event);
        break;
    }

    // Frames are numbered from 0 at the top and then walk toward the callers.
    if (r->event & backtrace_mask) {
        int i = 0;
        for (pf_Frame *f = top; f; f = f->caller)
            pf_print_frame(printer, arg, f, i++);
        pf_printf(printer, arg, "\n");
    } else if (r->event & info_mask) {
        pf_printf(printer, arg, "    ");
        if (top)
            pf_print_describe(printer, arg, top);
        else
            pf_printf(printer, arg, "%s", PF_NO_INFO);
        pf_printf(printer, arg, "\n");
    }
}

// ---- dumps ----

void pf_print_describe(pf_Printer printer, void *arg, pf_Frame *frame)
{
    pf_DescribeContext ctx;
    // The describe state prints straight through the given printer. PF_NO_INFO is added only when
    // it described nothing.
    pf_run_state(&ctx, printer, arg, frame, PF_STATE_DESCRIBE);
    if (!ctx.described)
        pf_printf(printer, arg, "%s", PF_NO_INFO);
}

void pf_print_output(pf_Printer printer, void *arg, pf_Frame *frame)
{
    pf_StringBuffer buf = {};
    const char *file;
    int line;
    if (pf_frame_output_text(frame, &buf, &file, &line))
        pf_printf(printer, arg, "%s (from %s:%d)", buf.text, file, line);
    else
        pf_printf(printer, arg, "(no output)");
    pf_string_free(&buf);
}

void pf_print_exception(pf_Printer printer, void *arg, pf_Exception *e, int index, const char *indent)
{
    pf_printf(printer, arg, "%s%d: \"%s\"\n", indent, index, e->name);
    // Prints two lines, and the indent is repeated at the start of the second.
    pf_printf(printer, arg, "%s    exception: %p  data: %p  options: %d\n%s    file: %s  line: %d  refcount: %d\n",
              indent, (void *)e, e->data, e->options, indent, e->file ? e->file : PF_NO_INFO, e->line, e->refcount);
}

void pf_print_handler(pf_Printer printer, void *arg, pf_Handler *h, int index, const char *indent)
{
    pf_printf(printer, arg, "%s%d: \"%s\"\n", indent, index, h->name);
    pf_printf(printer, arg, "%s    handler: %p  state: %d\n", indent, (void *)h, h->state);
    if (h->deferred) {
        pf_printf(printer, arg, "%s    Deferred exception:\n", indent);
        // The deferred exception always uses a fixed eight-space indent, whatever indent was
        // passed in.
        pf_print_exception(printer, arg, h->deferred, 0, "        ");
    }
}

void pf_print_frame(pf_Printer printer, void *arg, pf_Frame *f, int index)
{
    pf_printf(printer, arg, "%d: ", index);
    pf_print_describe(printer, arg, f);
    pf_printf(printer, arg, "\n    output: ");
    pf_print_output(printer, arg, f);
    pf_printf(printer, arg, "\n    frame: %p  function: %p  state: %d\n", (void *)f, pf_fn_addr(f->function),
              f->state);
    pf_printf(printer, arg, "    locals: %p  arguments: %p  returned_value: %p\n", f->locals, f->args,
              (void *)f->returned);
    if (f->handlers) {
        pf_printf(printer, arg, "    Exception handlers:\n");
        int i = 0;
        for (pf_Handler *h = f->handlers; h; h = h->next)
            pf_print_handler(printer, arg, h, i++, "    ");
    }
    if (f->exceptions) {
        pf_printf(printer, arg, "    Exceptions:\n");
        int i = 0;
        for (pf_ExceptionEntry *e = f->exceptions; e; e = e->next)
            pf_print_exception(printer, arg, e->exception, i++, "    ");
    }
}

void pf_print_backtrace(pf_Printer printer, void *arg, pf_Task *task)
{
    int i = 0;
    for (pf_Frame *f = task->top; f; f = f->caller)
        pf_print_frame(printer, arg, f, i++);
}

void pf_dump_task(pf_Printer printer, void *arg, pf_Task *t)
{
    pf_printf(printer, arg, "task: %p  description: \"%s\"\n", (void *)t, t->description);
    pf_printf(printer, arg, "Number of runs: %d  Since last toplevel call: %d\n", t->runs, t->runs_since_toplevel);
    pf_printf(printer, arg, "Current run arguments: %p  Last yielded value: %p\n", t->run_args, t->yielded);
    pf_printf(printer, arg, "Last returned value: %p\n", t->returned);
    if (t->leftover) {
        pf_printf(printer, arg, "Leftover exception:\n");
        pf_print_exception(printer, arg, t->leftover, 0, "");
    }
    pf_printf(printer, arg, "Stack allocation zones, current = %d:\n", t->zone_index);
    // Stops at PF_ZONES or at the first zone whose base is null. Size is end minus base, used is
    // alloc minus base and free is end minus alloc, so used plus free always equals size.
    for (int i = 0; i < PF_ZONES && t->zones[i].base; i++) {
        const pf_StackZone *z = &t->zones[i];
        pf_printf(printer, arg,
                  "    %d: base: %08lx  top: %08lx  allocation_pointer: %08lx\n"
                  "       size: %lu  used: %lu  free: %lu\n",
                  i, (unsigned long)(uintptr_t)z->base, (unsigned long)(uintptr_t)z->end,
                  (unsigned long)(uintptr_t)z->alloc, (unsigned long)(z->end - z->base),
                  (unsigned long)(z->alloc - z->base), (unsigned long)(z->end - z->alloc));
    }
    if (t->tracers) {
        pf_printf(printer, arg, "Traces:\n");
        int i = 0;
        // Lists the tracing tasks in list order, numbered from 0.
        for (pf_TaskList *e = t->tracers; e; e = e->next)
            pf_printf(printer, arg, "    %d: tracing task: %p\n", i++, (void *)e->task);
    }
}

void pf_dump_task_stdout(pf_Task *task)
{
    printf("Task %p: %s\n\n", (void *)task, task->description);
    pf_dump_task(pf_stdout_printer, nullptr, task);
    printf("\nBacktrace:\n");
    int i = 0;
    // Unlike pf_print_backtrace, this puts a blank line before each frame.
    for (pf_Frame *f = task->top; f; f = f->caller) {
        printf("\n");
        pf_print_frame(pf_stdout_printer, nullptr, f, i++);
    }
    // Flushes stdout so the whole dump appears at once.
    fflush(stdout);
}
