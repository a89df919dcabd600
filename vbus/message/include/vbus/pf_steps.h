// Small helpers for the state machines of the device clients' pf functions: a call whose
// argument record lives on the task stack, a return, and a raise from this source.
#pragma once

#include "vbus/pf.h"

#include <string.h>

// A copy of the record on the task stack (freed when the callee's frame leaves).
template <typename T>
inline void pf_step_call(pf_Task *t, pf_Function fn, const T &args, int resume)
{
    T *a = (T *)pf_malloc(t, sizeof(T));
    memcpy((void *)a, (const void *)&args, sizeof(T));
    t->run_again = 1;
    pf_call(t, fn, a, resume, PF_ARGS_ON_STACK);
}

inline void pf_step_return(pf_Task *t, intptr_t value)
{
    t->run_again = 1;
    pf_return(t, value, 0);
}

// Locals of a frame, zero-filled on the task stack at the first call.
template <typename T>
inline T *pf_step_locals(pf_Frame *f)
{
    if (!f->locals)
        f->locals = pf_calloc(f->task, sizeof(T));
    return (T *)f->locals;
}

// Pops every handler of the frame; 1 when a deferred exception took the frame over.
inline int pf_step_pop_all(pf_Frame *f)
{
    while (f->handlers)
        if (pf_handler_pop(f))
            return 1;
    return 0;
}
