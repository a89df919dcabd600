// pf functions that the engine tests drive: a scripted frame whose handlers and body a
// test describes, and a tracer that prints every record it gets.
#pragma once

#include "vbus/pf.h"

#include <stdlib.h>

#include <string>
#include <vector>

namespace pftest {

// What happened, in order ("p:caught:X", "c:unroll", ...).
inline std::vector<std::string> g_log;

inline std::string joined()
{
    std::string s;
    for (auto &e : g_log)
        s += (s.empty() ? "" : " ") + e;
    return s;
}

enum HandlerKind { CATCH, FINALLY, DEFER };
struct HandlerSpec {
    const char *name;  // PF_FINALLY / PF_UNIVERSAL or an exception name
    HandlerKind kind;
};

enum Body {
    CALL_CHILD,        // call the child spec, then end normally
    RAISE,             // raise and return plainly
    RAISE_THEN_RETURN, // raise, then return 3 (for raises a deferring handler takes)
    YIELD,             // yield once, then end normally
    RETURN,            // return 3 at once
    RAISE_TWICE_THEN_RETURN
};

struct Spec {
    const char *id;
    std::vector<HandlerSpec> handlers;
    Body body;
    const char *raise_name = nullptr;
    int raise_options = 0;
    const Spec *child = nullptr;
    bool reraise = false;  // a catch raises the caught exception again
};

// Counts frees through cleanup lists.
inline int g_freed = 0;
inline void count_free(void *p)
{
    g_freed++;
    free(p);
}

// Every exception a scripted frame raises carries one of these, so that a test sees when
// the record was freed.
inline pf_CleanupList *fresh_cleanup()
{
    return pf_cleanup_list_add(nullptr, malloc(1), count_free);
}

enum {
    S_RESUME = 10,
    S_CATCH = PF_STATE_CATCH + 1,
    S_FINALLY = PF_STATE_FINALLY + 1,
    S_OUTPUT = PF_STATE_OUTPUT + 1
};

struct Locals {
    int handlers_at_catch;
};

inline int count_handlers(pf_Frame *f)
{
    int n = 0;
    for (pf_Handler *h = f->handlers; h; h = h->next)
        n++;
    return n;
}

// Pops every handler left; 1 when a deferred exception took over (the frame is gone).
inline int pop_all(pf_Frame *f)
{
    while (f->handlers)
        if (pf_handler_pop(f))
            return 1;
    return 0;
}

inline int scripted(pf_Frame *f)
{
    // A callee's record on the task stack holds the script's address; a top-level frame gets
    // the script itself.
    const Spec *s = (f->flags & PF_ARGS_ON_STACK) ? *(const Spec **)f->args : (const Spec *)f->args;
    pf_Task *t = f->task;
    if (!f->locals)
        f->locals = pf_calloc(t, sizeof(Locals));
    Locals *l = (Locals *)f->locals;
    switch (f->state) {
    case PF_STATE_ENTER:
        for (auto &h : s->handlers)
            pf_handler_push(f, h.name, h.kind == FINALLY ? S_FINALLY : h.kind == DEFER ? -1 : S_CATCH);
        switch (s->body) {
        case CALL_CHILD: {
            const Spec **a = (const Spec **)pf_malloc(t, sizeof(const Spec *));
            *a = s->child;
            t->run_again = 1;
            pf_call(t, scripted, (void *)a, S_RESUME, PF_ARGS_ON_STACK);
            return 0;
        }
        case RAISE:
            pf_raise_ex(f, s->raise_name, nullptr, "scripted.cpp", 7, s->raise_options, fresh_cleanup());
            return 0;
        case RAISE_TWICE_THEN_RETURN:
            pf_raise_ex(f, s->raise_name, nullptr, "scripted.cpp", 8, s->raise_options, fresh_cleanup());
            [[fallthrough]];
        case RAISE_THEN_RETURN:
            pf_raise_ex(f, s->raise_name, nullptr, "scripted.cpp", 8, s->raise_options, fresh_cleanup());
            g_log.push_back(std::string(s->id) + ":freed:" + std::to_string(g_freed));
            if (pop_all(f))
                return 0;
            t->run_again = 1;
            pf_return(t, 3, 0);
            return 0;
        case YIELD:
            f->state = S_RESUME;
            t->yielded = (void *)s;
            return 0;
        case RETURN:
            t->run_again = 1;
            pf_return(t, 3, 0);
            return 0;
        }
        return 0;
    case S_RESUME:
        g_log.push_back(std::string(s->id) + ":normal");
        if (pop_all(f))
            return 0;
        t->run_again = 1;
        pf_return(t, 1, 0);
        return 0;
    case S_CATCH:
        l->handlers_at_catch = count_handlers(f);
        g_log.push_back(std::string(s->id) + ":caught:" + f->exception->name + ":" +
                        std::to_string(l->handlers_at_catch));
        if (s->reraise) {
            pf_reraise(f, f->exception);
            return 0;
        }
        if (pop_all(f))
            return 0;
        pf_exception_pop(f);
        t->run_again = 1;
        pf_return(t, 2, 0);
        return 0;
    case S_FINALLY:
        g_log.push_back(std::string(s->id) + ":finally");
        return 0;
    case S_OUTPUT:
        pf_describe_more(f, "scripted.cpp", 99, "output of %s", s->id);
        return 0;
    case PF_STATE_UNROLL:
        g_log.push_back(std::string(s->id) + ":unroll");
        return 0;
    case PF_STATE_DESCRIBE:
        pf_describe(f, "scripted", "scripted.cpp", 42, "(%s)", s->id);
        return 0;
    default:
        pf_bad_state(f, "scripted.cpp", 44);
        return 0;
    }
}

// A tracer: prints each trace record into its text with the masks and level window given.
struct TracerConfig {
    int events = -1, info = 0, backtrace = 0, min_level = 0, max_level = 999;
    pf_StringBuffer out{};
    std::vector<std::string> caught;  // names of the exceptions it caught
};

inline int tracer_fn(pf_Frame *f)
{
    TracerConfig *c = (TracerConfig *)f->args;
    pf_Task *t = f->task;
    switch (f->state) {
    case PF_STATE_ENTER:
        pf_handler_push(f, "Traced task deleted", S_CATCH);
        pf_handler_push(f, "New task created", S_CATCH);
        f->state = S_RESUME;
        return 0;
    case S_RESUME:
        if (t->run_args)
            pf_trace_print((const pf_TraceRecord *)t->run_args, pf_string_printer, &c->out, c->events, c->info,
                           c->backtrace, c->min_level, c->max_level);
        return 0;
    case S_CATCH:
        c->caught.push_back(f->exception->name);
        pf_exception_pop(f);
        pf_handler_push(f, "Traced task deleted", S_CATCH);
        pf_handler_push(f, "New task created", S_CATCH);
        f->state = S_RESUME;
        return 0;
    case PF_STATE_UNROLL:
        return 0;
    case PF_STATE_DESCRIBE:
        pf_describe(f, "tracer_fn", "tracer.cpp", 1, "()");
        return 0;
    default:
        pf_bad_state(f, "tracer.cpp", 2);
        return 0;
    }
}

inline std::string text_of(const pf_StringBuffer &b)
{
    return b.text ? std::string(b.text, (size_t)b.length) : std::string();
}

} // namespace pftest
