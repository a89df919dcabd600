// Pieces the HLS board sources share: the steps of the channel tasks' state machines.
//
// A channel task is one pf function whose resume states are the source lines of its steps:
// HLS_AWAIT(call) makes a call that resumes at the line of the macro (the resume state the call
// was given is replaced: a call written over several lines names other lines), so the
// function reads top to bottom. Values that live across steps sit in the frame's locals.
#pragma once

#include "applcatn/hlsqx01.h"
#include "board.h"
#include "vbus/pf_steps.h"

#include <stdarg.h>
#include <string.h>

// Little-endian fields of the slot setup record, and where a channel's fields lie in it.
inline uint32_t rd_u32(const uint8_t *p, uint32_t at)
{
    uint32_t v;
    memcpy(&v, p + at, 4);
    return v;
}
inline float rd_f32(const uint8_t *p, uint32_t at)
{
    float v;
    memcpy(&v, p + at, 4);
    return v;
}
inline uint16_t rd_u16(const uint8_t *p, uint32_t at)
{
    uint16_t v;
    memcpy(&v, p + at, 2);
    return v;
}
inline uint32_t rec_at(uint32_t ch, uint32_t field) { return HLS_REC_AT + HLS_REC_SIZE * ch + field; }
inline uint32_t ctr_at(uint32_t ch, uint32_t field) { return HLS_CTR_AT + HLS_CTR_SIZE * ch + field; }

#define HLS_AWAIT(call)                                                                                           \
    do {                                                                                                          \
        call;                                                                                                     \
        f->state = __LINE__;                                                                                      \
        return 0;                                                                                                 \
    case __LINE__:;                                                                                               \
    } while (0)

// A one-time section: fn(frame, args, run-once data) runs in the group's first task only.
#define HLS_RUN_ONCE(value, fn)                                                                                   \
    do {                                                                                                          \
        hls_run_once(f, a->rec, (value), __LINE__, PF_STATE_CATCH + __LINE__);                                    \
        return 0;                                                                                                 \
    case PF_STATE_CATCH + __LINE__:                                                                               \
        fn(f, a, (e_StateRunOnce *)f->exception->data);                                                          \
        pf_exception_pop(f);                                                                                      \
        [[fallthrough]];                                                                                          \
    case __LINE__:                                                                                                \
        hls_pop_run_once(f, PF_STATE_CATCH + __LINE__);                                                           \
    } while (0)

e_Server *hls_server(void);
void hls_raise(const char *source, unsigned long line, uint32_t bit);
// A task refuses its request: a bad request is reported and the task returns 0 (as does
// the step function, which returns what this gives).
int hls_refuse(pf_Frame *f, const char *source, unsigned long line);

void hls_require(pf_Frame *f, e_StateTask *rec, const char *name, int instance, const char *mode, int resume);
void hls_toggle(pf_Frame *f, e_StateTask *rec, const char *name, int instance, int resume);
void hls_run_once(pf_Frame *f, e_StateTask *rec, int value, int resume, int catch_state);
void hls_pop_run_once(pf_Frame *f, int catch_state);
void hls_cmd(pf_Frame *f, uint32_t slot, unsigned flags, int resume, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
void hls_get_float(pf_Frame *f, uint32_t slot, uint32_t channel, const char *name, float *dest, int error_reset,
                   int resume);
void hls_call(pf_Frame *f, pf_Function fn, const HlsTaskArgs *a, int resume);
// The same with a changed copy of the arguments (a temporary is fine: it is copied).
void hls_call_with(pf_Frame *f, pf_Function fn, const HlsTaskArgs &a, int resume);
void hls_call_sm(pf_Frame *f, pf_Function fn, const HlsSmArgs &s, int resume);
// Shorthand for a code written with HLS_sm_set_config.
HlsSmArgs hls_code(const HlsTaskArgs *a, int code, int value);
// The module record of the slot's channel.
struct sm_Module *hls_sm_module(uint32_t slot, uint32_t channel);

// A starter: one task per (slot, channel) entry under a manager of its own, with the modes
// it assumes; returns nothing, the tasks' results stay in their argument records.
struct HlsStart {
    const char *name;
    pf_Function fn;
    const char *sclk;  // assumed "SCLK" mode, or null
};
void hls_run_tasks(const HlsStart &start, HlsTaskArgs **tasks, int count,
                   void (*prepare)(e_StateManager *m, HlsTaskArgs *a) = nullptr);
