// The HLS channel tasks and their starters: query, excitation, filters, centring, locate,
// zero, shunt, start, stop, samples and waits, and the channel report.
#include "hlsqx01_internal.h"
#include "frames.h"

#include "applcatn/expmod.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "vbus/sm.h"
#include "vesk/e_rel.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// Source name attached to every error this file reports, and stored as the run-once name in
// hls_run_once, so the one-time sections of these tasks are keyed by it together with their resume
// number.
const char kSource[] = "Vesk/Applcatn/Hlsqx01_tasks";

} // namespace

// ---- shared steps ----

e_Server *hls_server(void) { return sys_server(); }

// Records the source and line of the error before setting the bit in the system error flags, so
// the location is already in place when the flag is set.
void hls_raise(const char *source, unsigned long line, uint32_t bit)
{
    sys_error_at(line, source);
    sys_set_flags(SYS_ERROR_FLAGS, bit);
}

// Raises ERR_BadRequest, ends the task with result 0, and itself returns 0, so a task's state
// switch can end with `return hls_refuse(...)`.
int hls_refuse(pf_Frame *f, const char *source, unsigned long line)
{
    hls_raise(source, line, ERR_BadRequest);
    pf_step_return(f->task, 0);
    return 0;
}

// Asks the state manager for the given mode of one named state instance, marks the task to be run
// again, and waits in e_st_wait. The callers pass __LINE__ as resume, so the task comes back at
// the state just after the await.
void hls_require(pf_Frame *f, e_StateTask *rec, const char *name, int instance, const char *mode, int resume)
{
    e_state_task_require(rec, name, instance, mode);
    f->task->run_again = 1;
    pf_call(f->task, e_st_wait, rec, resume, 0);
}

// Like hls_require, but asks for the instance to be flipped between UP and DOWN. The channel tasks
// of one slot call it on a shared instance to meet between phases.
void hls_toggle(pf_Frame *f, e_StateTask *rec, const char *name, int instance, int resume)
{
    e_state_task_toggle(rec, name, instance, "UP", "DOWN");
    f->task->run_again = 1;
    pf_call(f->task, e_st_wait, rec, resume, 0);
}

// Names a one-time section by kSource, the resume number and value, and pushes a handler that
// catches E_STATE_EXECUTE_RUN_ONCE into catch_state. It then waits like hls_require. Because
// resume is the caller's line, each HLS_RUN_ONCE site here is a separate section.
void hls_run_once(pf_Frame *f, e_StateTask *rec, int value, int resume, int catch_state)
{
    rec->run_once_name = kSource;
    rec->run_once_number = resume;
    rec->run_once_value = value;
    pf_handler_push(f, E_STATE_EXECUTE_RUN_ONCE, catch_state);
    f->task->run_again = 1;
    pf_call(f->task, e_st_wait, rec, resume, 0);
}

// Pops only when the top handler is the run-once handler for this catch state, so a handler pushed
// later, or one already popped, is left in place.
void hls_pop_run_once(pf_Frame *f, int catch_state)
{
    if (f->handlers && f->handlers->name == E_STATE_EXECUTE_RUN_ONCE && f->handlers->state == catch_state)
        pf_handler_pop(f);
}

// Formats the command text, then runs e_st_expmod_cmd_pf as a step for the slot's client with the
// given flags. The step's result is in f->returned when the task resumes at resume.
void hls_cmd(pf_Frame *f, uint32_t slot, unsigned flags, int resume, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *text = e_vstrdupf(fmt, ap);
    va_end(ap);
    pf_step_call(f->task, e_st_expmod_cmd_pf, e_StExpmodCmdArgs{hls_server(), hls_client(slot), flags, text}, resume);
}

// Step that reads the named float of one channel into dest; error_reset is passed through to the
// expmod step.
void hls_get_float(pf_Frame *f, uint32_t slot, uint32_t channel, const char *name, float *dest, int error_reset,
                   int resume)
{
    pf_step_call(f->task, e_st_expmod_get_float_pf,
                 e_StExpmodFloatArgs{hls_server(), hls_client(slot), (int)channel, name, dest, error_reset}, resume);
}

// The three call forms all start fn as a step resuming at resume; they differ only in the kind of
// argument the caller holds.
void hls_call(pf_Frame *f, pf_Function fn, const HlsTaskArgs *a, int resume) { pf_step_call(f->task, fn, *a, resume); }

void hls_call_with(pf_Frame *f, pf_Function fn, const HlsTaskArgs &a, int resume) { pf_step_call(f->task, fn, a, resume); }

void hls_call_sm(pf_Frame *f, pf_Function fn, const HlsSmArgs &s, int resume) { pf_step_call(f->task, fn, s, resume); }

// Builds the arguments for HLS_sm_set_config: the task's record, slot and channel, plus a
// configuration code and its value. Every other field stays zeroed by the value initialisation.
HlsSmArgs hls_code(const HlsTaskArgs *a, int code, int value)
{
    HlsSmArgs s{};
    s.rec = a->rec;
    s.slot = a->slot;
    s.channel = a->channel;
    s.code = code;
    s.value = value;
    return s;
}

sm_Module *hls_sm_module(uint32_t slot, uint32_t channel)
{
    return sm_get_module(hls_server(), hls_client(slot), (int)channel);
}

// Runs one task per argument block under one state manager and the server's legacy lock, and
// returns only when the manager reports done. Each task's return value is copied into its block's
// result. With no server it returns at once, and no result is written.
void hls_run_tasks(const HlsStart &start, HlsTaskArgs **tasks, int count,
                   void (*prepare)(e_StateManager *m, HlsTaskArgs *a))
{
    e_Server *sv = hls_server();
    if (!sv)
        return;
    e_sv_legacy_lock(sv);
    e_StateManager *m = e_state_manager_new(sv);
    // The SCLK state starts in start.sclk when one is given. Most starters pass "ON",
    // start_channels passes "OFF", and the query and shunt-install starters pass none.
    if (start.sclk)
        e_state_set_mode(m->current, "SCLK", 0, start.sclk);
    // prepare runs before any task exists, so the modes it sets are already current when the first
    // task asks for them (see stop_prepare).
    if (prepare)
        for (int i = 0; i < count; i++)
            prepare(m, tasks[i]);
    bool waiting = false;
    for (int i = 0; i < count; i++) {
        HlsTaskArgs *a = tasks[i];
        pf_Task *t = pf_task_new("%s task for slot %lu channel %lu", start.name, (unsigned long)a->slot,
                                 (unsigned long)a->channel);
        // A task that cannot be created is skipped. Its block keeps the rec and result it came
        // with, which run_masked, run_shunts and query_channels leave at zero from calloc.
        if (!t)
            continue;
        e_StateTask *rec = e_state_task_new(m, t);
        a->rec = rec;
        // Each task runs here once, up to its first wait; a task that needs nothing finishes in
        // this call.
        pf_toplevel_call(t, start.fn, a, 0);
        pf_run_with_args(t, nullptr);
        waiting |= rec->waiting != 0;
    }
    // The manager's own task is started only when some task is left waiting, it has a frame, and
    // it is not already running.
    if (waiting && m->task->top && !m->task->running)
        pf_run_with_args(m->task, nullptr);
    while (!m->done)
        e_sv_legacy_yield(sv);
    // Results are read while the manager still exists, because each rec belongs to it. For
    // HLSQX01_wait_channel the result holds a DataFrame pointer.
    for (int i = 0; i < count; i++)
        if (tasks[i]->rec && tasks[i]->rec->task)
            tasks[i]->result = (intptr_t)tasks[i]->rec->task->returned;
    e_state_manager_free(m);
    // The records were freed with the manager, so the pointers are cleared before the blocks go
    // back to their callers.
    for (int i = 0; i < count; i++)
        tasks[i]->rec = nullptr;
    e_sv_legacy_unlock(sv);
}

// ---- tick counts ----

extern "C" int hls_sample_ticks(float rate)
{
    // Whole seconds between samples, times 25, plus 187. For example, rate 0.5 gives 1/0.5 = 2, so
    // 2*25+187 = 237. Rate 10 gives 0.1, which truncates to 0, so the result is 187. A rate of
    // zero or below also gives 187.
    int seconds = rate > 0 ? (int)(1.0f / rate) : 0;
    return seconds * 25 + 187;
}

// Truncates seconds*25+187; for example, 2 seconds gives 237 and 0 gives 187.
extern "C" int hls_wait_ticks(float seconds) { return (int)(seconds * 25.0f + 187.0f); }

// Truncates ms*25/1000+1; for example, 200 gives 5+1 = 6, and 0 gives 1.
extern "C" int hls_catch_up_ticks(float ms) { return (int)(ms * 25.0f / 1000.0f + 1.0f); }

// Swaps settings 1 and 3, keeps 2 and 4, and passes any other value through unchanged.
extern "C" int hls_smitc_type_code(int setting)
{
    switch (setting) {
    case 1: return 3;
    case 2: return 2;
    case 3: return 1;
    case 4: return 4;
    default: return setting;
    }
}

// Limits are ±80 when range is nonzero and ±10 otherwise. Only low below -lim and high above +lim
// are pulled in. For example, with range 0, low -15 and high 5, low becomes -10 and the function
// returns 1.
extern "C" int HLSQX01_clamp_limits(uint16_t range, float *low, float *high)
{
    float lim = range ? 80.0f : 10.0f;
    int changed = 0;
    if (*low < -lim) {
        *low = -lim;
        changed = 1;
    }
    if (*high > lim) {
        *high = lim;
        changed = 1;
    }
    return changed;
}

// Inverts value = slope*volts + offset, for example slope 2, offset 1 and value 5 give 2. A zero
// slope gives 0. A missing board or an out-of-range channel leaves *value untouched.
extern "C" void HLSQX01_eng_to_volts(uint32_t slot, uint32_t channel, float *value)
{
    HlsBoard *b = HLSQX01_get_board(slot);
    if (!b || channel >= b->channel_count)
        return;
    float c = b->eng_slope[channel];
    *value = c == 0 ? 0 : (*value - b->eng_offset[channel]) / c;
}

// Keeps the window 2*half wide, shifting it rather than shrinking it when it crosses ±limit, then
// applies the range clamp. For example, centre 9, half 2 and limit 10 give 7..11, which shifts to
// 6..10.
extern "C" void hls_locate_window(float centre, float half, float limit, uint16_t range, float *low, float *high)
{
    float lo = centre - half, hi = centre + half;
    if (lo < -limit) {
        lo = -limit;
        hi = 2 * half - limit;
    }
    if (hi > limit) {
        hi = limit;
        lo = limit - 2 * half;
    }
    HLSQX01_clamp_limits(range, &lo, &hi);
    *low = lo;
    *high = hi;
}

// Stores the channel's engineering slope, offset and set limits on the board, then picks a window
// in volts. Type 5 gets a fixed window. A nonzero slope converts the limits: slope 2, offset 1 and
// limits -3..5 give -2..2. Otherwise bridge types, ranged and unranged channels get fixed windows.
// The result is centred, scaled by the excitation volts when per_excitation is set and by 1
// otherwise, and clamped by range.
extern "C" void HLSQX01_center_window(uint32_t slot, uint32_t ch, HlsBoard *b, const uint8_t *s)
{
    float c = rd_f32(s, ctr_at(ch, HLS_CTR_SLOPE)), d = rd_f32(s, ctr_at(ch, HLS_CTR_OFFSET));
    float e = rd_f32(s, ctr_at(ch, HLS_CTR_LOW)), top = rd_f32(s, ctr_at(ch, HLS_CTR_HIGH));
    uint16_t range = rd_u16(s, ctr_at(ch, HLS_CTR_RANGE));
    b->eng_slope[ch] = c;
    b->eng_offset[ch] = d;
    b->set_low[ch] = e;
    b->set_high[ch] = top;
    float lo, hi;
    if (b->sm_type[ch] == 5) {
        lo = 0.25f;
        hi = 2.25f;
    } else if (c != 0) {
        lo = (e - d) / c;
        hi = (top - d) / c;
    } else if (hls_sm_is_bridge_type(b->sm_type[ch])) {
        lo = -0.025f;
        hi = 0.025f;
    } else if (range) {
        lo = -20;
        hi = 20;
    } else {
        lo = -2;
        hi = 2;
    }
    boards::centre_window(
        lo, hi, b->per_excitation[ch] ? HLSQX01_sm_excitation_volts(slot, ch) : 1.0f,
        [range](float *l, float *h) { HLSQX01_clamp_limits(range, l, h); }, &b->window_low[ch], &b->window_high[ch]);
}

// ---- query ----

namespace {
// own_found is the found word of a task whose caller gave none. The sm member holds the read
// request's arguments; after the read, its length and then its timeout field keep the request id.
struct QueryLocals {
    uint32_t own_found;
    e_StSmArgs sm;
};

// Runs once per slot: copies the board identity into the caller's buffers and zeroes the slot's
// found word, before any channel task ORs its bit in.
void query_section(pf_Frame *, HlsTaskArgs *a, e_StateRunOnce *)
{
    HlsBoard *b = HLSQX01_get_board(a->slot);
    if (!b)
        return;
    boards::board_identity(b, a->slot, a->version, a->serial, a->zero, a->number);
    if (a->found)
        *a->found = 0;
}

HlsSmArgs setup_args(const HlsTaskArgs *a)
{
    HlsSmArgs s{};
    s.rec = a->rec;
    s.slot = a->slot;
    s.channel = a->channel;
    s.configure = a->configure;
    return s;
}

// After the read of all data: the module set up, or cleared when the read failed.
bool query_failed(pf_Frame *f, HlsTaskArgs *a, int *request_id)
{
    auto *r = reinterpret_cast<sm_Request *>(f->returned);
    *request_id = r ? r->id : 0;
    if (!r || r->error != 0) {
        HLSQX01_clear_smart_module(a->slot, a->channel);
        return true;
    }
    return false;
}
} // namespace

extern "C" int HLSQX01_query_channel(pf_Frame *f)
{
    auto *a = static_cast<HlsTaskArgs *>(f->args);
    auto *l = pf_step_locals<QueryLocals>(f);
    int inst = (int)a->slot;
    switch (f->state) {
    default:
        pf_bad_state(f, kSource, __LINE__);
        return 0;
    case PF_STATE_UNROLL:
    case PF_STATE_DESCRIBE:
        return 0;
    case PF_STATE_ENTER:
        // Every channel task of a slot uses the slot number as the instance, so all of them share
        // one HLS_QUERY_SYNC state.
        HLS_AWAIT(hls_require(f, a->rec, "HLS_QUERY_SYNC", inst, "ENTRY", __LINE__));
        HLS_AWAIT(hls_require(f, a->rec, "HLS_QUERY_SYNC", inst, "UP", __LINE__));
        // Without a caller's found word, the task counts into its own word and always treats its
        // channel as selected.
        if (!a->found) {
            a->found = &l->own_found;
            a->selected = 1;
        }
        HLS_RUN_ONCE(0, query_section);
        // The first meeting: no channel moves on until the slot's one-time section has run.
        HLS_AWAIT(hls_toggle(f, a->rec, "HLS_QUERY_SYNC", inst, __LINE__));
        // Only selected channels with excitation_off get their excitation turned off, followed by
        // a 2000 delay.
        if (a->excitation_off && a->selected) {
            HLS_AWAIT(hls_cmd(f, a->slot, 6, __LINE__, "SET LUN=HLSS_AIN CHANNEL=%d EXCITATION_VOLTAGE=0",
                              (int)a->channel));
            HLS_AWAIT(pf_step_call(f->task, e_st_delay, e_StDelayArgs{a->rec, 2000}, __LINE__));
        }
        // Queues a detached SET_AUTO request. A detect request is queued as well when the task
        // uses its own found word or excitation was turned off.
        sm_queue_request(hls_server(), hls_client(a->slot), (int)a->channel, SM_REQ_SET_AUTO, nullptr, nullptr, 1,
                         SM_DETACHED);
        if (a->found == &l->own_found || a->excitation_off)
            sm_queue_request(hls_server(), hls_client(a->slot), (int)a->channel, SM_REQ_ENSURE_DETECT, nullptr,
                             nullptr, 1, SM_DETACHED);
        e_st_sm_general_args(&l->sm, a->rec, hls_client(a->slot), (int)a->channel, SM_REQ_READ_ALL, nullptr, nullptr,
                             3, 0, nullptr);
        HLS_AWAIT(pf_step_call(f->task, e_st_sm_do_general_request, l->sm, __LINE__));
        // The request id is kept in sm.timeout because f->returned is overwritten by the setup
        // call below, and the id is still needed to discard the request afterwards.
        if (query_failed(f, a, &l->sm.length)) {
            sm_discard_request(hls_server(), hls_client(a->slot), (int)a->channel, l->sm.length);
        } else {
            l->sm.timeout = ((sm_Request *)f->returned)->id;
            HLS_AWAIT(hls_call_sm(f, HLS_setup_smart_module, setup_args(a), __LINE__));
            // A setup that returns 1 sets the channel's bit; for example, channel 3 sets 0x8 in
            // the slot's found word.
            if (f->returned == 1 && a->found)
                *a->found |= 1u << a->channel;
            sm_discard_request(hls_server(), hls_client(a->slot), (int)a->channel, l->sm.timeout);
        }
        // The last meeting, so that no task of the slot releases HLS_QUERY_SYNC while another is
        // still reading.
        HLS_AWAIT(hls_toggle(f, a->rec, "HLS_QUERY_SYNC", inst, __LINE__));
        e_state_task_release(a->rec, "HLS_QUERY_SYNC", inst);
        pf_step_return(f->task, 0);
        return 0;
    }
}

// ---- excitation ----

namespace {
// The excitation command value of the channel; false after a bad request.
bool excitation_value(HlsTaskArgs *a, HlsBoard *b, const uint8_t *s, uint32_t *value)
{
    uint32_t ch = a->channel;
    b->per_excitation[ch] = 0;
    if (hls_sm_is_bridge_type(b->sm_type[ch])) {
        // Bridge selector 1 gives 8. Selector 2 gives 13 on a 4-channel board and 15 otherwise.
        // Any other selector is a bad request.
        uint32_t sel = rd_u32(s, rec_at(ch, HLS_REC_SB_SELECT));
        if (sel == 1)
            *value = 8;
        else if (sel == 2)
            *value = b->channel_count == 4 ? 13 : 15;
        else {
            hls_raise(kSource, __LINE__, ERR_BadRequest);
            return false;
        }
    } else if (b->sm_type[ch] == 5) {
        *value = 8;
    } else {
        *value = rd_u32(s, rec_at(ch, HLS_REC_EXCITATION));
    }
    b->excitation_value[ch] = *value;
    return true;
}

// Writes the current excitation volts into the channel's settings record with memcpy, so the field
// need not be aligned.
void store_excitation_volts(HlsTaskArgs *a, uint8_t *s)
{
    float v = HLSQX01_sm_excitation_volts(a->slot, a->channel);
    memcpy(s + rec_at(a->channel, HLS_REC_SB_VOLTS), &v, 4);
}
} // namespace

extern "C" int HLSQX01_excite_channel(pf_Frame *f)
{
    auto *a = static_cast<HlsTaskArgs *>(f->args);
    HlsBoard *b = HLSQX01_get_board(a->slot);
    uint8_t *s = hls_settings(a->slot);
    uint32_t ch = a->channel;
    switch (f->state) {
    default:
        pf_bad_state(f, kSource, __LINE__);
        return 0;
    case PF_STATE_UNROLL:
    case PF_STATE_DESCRIBE:
        return 0;
    case PF_STATE_ENTER: {
        uint32_t value = 0;
        // A missing board or settings block is refused. A false result from excitation_value was
        // already raised, so the task just ends with 0.
        if (!b || !s)
            return hls_refuse(f, kSource, __LINE__);
        if (!excitation_value(a, b, s, &value)) {
            pf_step_return(f->task, 0);
            return 0;
        }
    }
        // The board field is read from here on, because value is scoped to the ENTER block above.
        // On a 4-channel board the value 24 switches to ICP excitation with the voltage at zero;
        // any other value is sent as the voltage.
        if (b->channel_count == 4 && b->excitation_value[ch] == 24) {
            HLS_AWAIT(hls_cmd(f, a->slot, 6, __LINE__, "SET LUN=HLSS_AIN CHANNEL=%lu EXCITATION_VOLTAGE=0",
                              (unsigned long)ch));
            HLS_AWAIT(hls_cmd(f, a->slot, 6, __LINE__, "SET LUN=HLSS_AIN CHANNEL=%lu EXCITATION_ICP=YES",
                              (unsigned long)ch));
        } else {
            HLS_AWAIT(hls_cmd(f, a->slot, 6, __LINE__, "SET LUN=HLSS_AIN CHANNEL=%lu EXCITATION_VOLTAGE=%lu",
                              (unsigned long)ch, (unsigned long)b->excitation_value[ch]));
        }
        // With a smart module configuration present, one byte (index 7 for bridge types, 11
        // otherwise) is cleared before configuration code 106 is sent.
        if (b->sm_type[ch] != 0 && b->sm_config[ch]) {
            b->sm_config[ch][hls_sm_is_bridge_type(b->sm_type[ch]) ? 7 : 11] = 0;
            HLS_AWAIT(hls_call_sm(f, HLS_sm_set_config, hls_code(a, 106, 0), __LINE__));
        }
        // Bridge types send code 131, then code 134 for type 4, then code 129 with the low byte of
        // the selector. The selector and the per-excitation flag are stored on the board before
        // the resulting volts are written back into the settings.
        if (hls_sm_is_bridge_type(b->sm_type[ch]) && b->sm_config[ch]) {
            HLS_AWAIT(hls_call_sm(f, HLS_sm_set_config, hls_code(a, 131, 0), __LINE__));
            if (b->sm_type[ch] == 4)
                HLS_AWAIT(hls_call_sm(f, HLS_sm_set_config,
                                      hls_code(a, 134, (int)s[rec_at(ch, HLS_REC_SB_TYPE4)] - 1), __LINE__));
            b->per_excitation[ch] = rd_u16(s, rec_at(ch, HLS_REC_SB_PER_EXC));
            HLS_AWAIT(hls_call_sm(f, HLS_sm_set_config,
                                  hls_code(a, 129, (int)(rd_u32(s, rec_at(ch, HLS_REC_SB_SELECT)) & 0xFF)), __LINE__));
            b->excitation_select[ch] = rd_u32(s, rec_at(ch, HLS_REC_SB_SELECT));
            store_excitation_volts(a, s);
        }
        pf_step_return(f->task, 0);
        return 0;
    }
}

// ---- filters ----

namespace {
// The coefficient sets of a slot's filter operation: file name -> set number, shared by the
// tasks of the slot and freed by the last of them to finish with it.
struct FilterShared {
    // Maps each coefficient file name to its set number, which is kept as decimal text.
    e_Relation *sets;
    // The number of tasks still holding this block. filter_release frees the block when the count
    // reaches zero.
    int users;
};
// One block per slot, indexed by slot & 31.
FilterShared *g_filter_shared[32];

struct FilterLocals {
    FilterShared *shared;
    uint32_t stage;
    // The stage count after the HLS_MAX_STAGES cap, and the loop index. Both are kept in the
    // frame's locals because the loop spans awaits.
    uint32_t stages;
    float gain;
    // Holds the coefficient set number of the current stage, or -1 when the lookup failed.
    int32_t previous;
};

// One-time section: users starts at the run-once count, or at 1 without a run-once record. When
// calloc fails, the slot's entry becomes null and every later lookup in stage_set raises a bad
// request.
void filter_make(pf_Frame *, HlsTaskArgs *a, e_StateRunOnce *ro)
{
    auto *sh = static_cast<FilterShared *>(calloc(1, sizeof(FilterShared)));
    if (sh) {
        sh->sets = e_rel_new(0, 4096);
        sh->users = ro ? ro->count : 1;
    }
    g_filter_shared[a->slot & 31] = sh;
}

// The local pointer is cleared first, so a second call for the same task (the normal end, then an
// unwind) does not count the task twice. The slot's entry is cleared only if it still points at
// the block being freed.
void filter_release(FilterLocals *l, uint32_t slot)
{
    FilterShared *sh = l->shared;
    l->shared = nullptr;
    if (!sh || --sh->users > 0)
        return;
    e_rel_free(sh->sets);
    free(sh);
    if (g_filter_shared[slot & 31] == sh)
        g_filter_shared[slot & 31] = nullptr;
}

// The 16-byte name sits 4 bytes into the stage record and may be unterminated, so out must hold 17
// bytes.
const char *stage_file(const uint8_t *s, uint32_t ch, uint32_t i, char *out)
{
    memcpy(out, s + rec_at(ch, HLS_REC_STAGE_AT + HLS_REC_STAGE_SIZE * i + 4), 16);
    out[16] = 0;
    return out;
}

// The first word of the stage record, read as signed; range_step treats a negative value as a
// divisor.
int32_t stage_decimation(const uint8_t *s, uint32_t ch, uint32_t i)
{
    return (int32_t)rd_u32(s, rec_at(ch, HLS_REC_STAGE_AT + HLS_REC_STAGE_SIZE * i));
}

uint32_t stage_count(const uint8_t *s, uint32_t ch)
{
    uint32_t n = rd_u32(s, rec_at(ch, HLS_REC_STAGES));
    return n > (uint32_t)HLS_MAX_STAGES ? (uint32_t)HLS_MAX_STAGES : n;
}

// Each name not yet present gets the next number; for example, stages A, B, A give A = 0 and B =
// 1. The set keeps the returned relation, since e_rel_set_value returns the relation to use from
// then on.
void filter_add_names(FilterLocals *l, const uint8_t *s, uint32_t ch)
{
    if (!l->shared || !l->shared->sets)
        return;
    char name[17];
    for (uint32_t i = 0; i < stage_count(s, ch); i++) {
        stage_file(s, ch, i, name);
        if (e_rel_value(l->shared->sets, name))
            continue;
        char idx[16];
        snprintf(idx, sizeof idx, "%d", l->shared->sets->count);
        l->shared->sets = e_rel_set_value(l->shared->sets, name, idx);
    }
}

// Sends every coefficient set of the group (the one-time section after the names).
void filter_load(pf_Frame *f, HlsTaskArgs *a, e_StateRunOnce *)
{
    auto *l = static_cast<FilterLocals *>(f->locals);
    e_Relation *r = l->shared ? l->shared->sets : nullptr;
    e_rel_free(expmod_sendf((int)a->slot, EXPMOD_ERROR_RESET | EXPMOD_DISCARD,
                            "SET LUN=HLSS_AIN CHANNEL=ALL RUN=OFF FILTERING_RUN=OFF"));
    for (int i = 0; r && i < r->count; i++) {
        char file[64];
        snprintf(file, sizeof file, "\\hsfilter\\%s", e_rel_idx_name(r, i));
        RdskFileEntry *e = rdsk_find_file(file, RDSK_QUIET, nullptr);
        if (!e) {
            sys_logf(1, "Hlsqx01: filter coefficient file %s missing", file);
            hls_raise(kSource, __LINE__, ERR_BadRequest);
            return;
        }
        uint32_t size = rdsk_file_size(e, RDSK_QUIET, nullptr);
        const uint8_t *p = rdsk_file_data(e);
        uint16_t length = size >= 2 ? rd_u16(p, 0) : 0, delay = size >= 4 ? rd_u16(p, 2) : 0;
        float gain = size >= 8 ? rd_f32(p, 4) : 0;
        if (length < 1 || length > 64 || size < 8u + 2u * length) {
            sys_logf(1, "Hlsqx01: filter coefficient file %s: bad length %u", file, length);
            hls_raise(kSource, __LINE__, ERR_BadRequest);
            return;
        }
        for (uint32_t t = 0; t < length; t++) {
            int16_t c;
            memcpy(&c, p + 8 + 2 * t, 2);
            e_rel_free(expmod_sendf((int)a->slot, EXPMOD_DETACHED | EXPMOD_ERROR_RESET,
                                    "FILTER_SET_TAP LUN=HLSS_AIN COEFFICIENT_SET=%d TAP_INDEX=%lu TAP_COEFFICIENT=%d", i,
                                    (unsigned long)t, c));
        }
        e_rel_free(expmod_sendf((int)a->slot, EXPMOD_ERROR_RESET | EXPMOD_DISCARD,
                                "FILTER_SET_PARAM LUN=HLSS_AIN COEFFICIENT_SET=%d FILTER_LENGTH=%d FILTER_GAIN=%f "
                                "FILTER_DELAY=%d",
                                i, length, (double)(gain - 1), delay));
    }
}

// The coefficient set of stage i (or -1 after a bad request).
int stage_set(FilterLocals *l, const uint8_t *s, uint32_t ch, uint32_t i)
{
    char name[17];
    const char *v = l->shared && l->shared->sets ? e_rel_value(l->shared->sets, stage_file(s, ch, i, name)) : nullptr;
    if (!v) {
        hls_raise(kSource, __LINE__, ERR_BadRequest);
        return -1;
    }
    return atoi(v);
}

// range_fraction is the product of (gain+1) over the stages. From stage 1 on, the gain is first
// divided by the magnitude of the previous stage's decimation when that is negative. For example,
// stage 0 with gain 0 gives 1. Stage 1 with gain 0.5 and a previous decimation of -2 gives 0.25,
// so the fraction becomes 1.25.
void range_step(HlsBoard *b, FilterLocals *l, uint32_t ch, const uint8_t *s)
{
    float g = l->gain;
    if (l->stage == 0) {
        b->range_fraction[ch] = g + 1;
    } else {
        int32_t prev = stage_decimation(s, ch, l->stage - 1);
        if (prev < 0)
            g /= (float)(-prev);
        b->range_fraction[ch] *= g + 1;
    }
}
} // namespace

extern "C" int HLSQX01_filter_channel(pf_Frame *f)
{
    auto *a = static_cast<HlsTaskArgs *>(f->args);
    auto *l = pf_step_locals<FilterLocals>(f);
    HlsBoard *b = HLSQX01_get_board(a->slot);
    uint8_t *s = hls_settings(a->slot);
    uint32_t ch = a->channel;
    int inst = (int)a->slot;
    switch (f->state) {
    default:
        pf_bad_state(f, kSource, __LINE__);
        return 0;
    case PF_STATE_UNROLL:
        // An unwound task still drops its hold on the shared sets.
        filter_release(l, a->slot);
        return 0;
    case PF_STATE_DESCRIBE:
        return 0;
    case PF_STATE_ENTER:
        if (!b || !s)
            return hls_refuse(f, kSource, __LINE__);
        HLS_AWAIT(hls_require(f, a->rec, "HLS_FILTER_SYNC", inst, "ENTRY", __LINE__));
        HLS_AWAIT(hls_require(f, a->rec, "HLS_FILTER_SYNC", inst, "UP", __LINE__));
        HLS_RUN_ONCE(0, filter_make);
        // Every task takes the slot's block after the one-time section, so all tasks of the slot
        // share the block that section made.
        l->shared = g_filter_shared[a->slot & 31];
        filter_add_names(l, s, ch);
        // All tasks add their names before this meeting, so the set list is complete when
        // filter_load runs.
        HLS_AWAIT(hls_toggle(f, a->rec, "HLS_FILTER_SYNC", inst, __LINE__));
        HLS_RUN_ONCE(0, filter_load);
        // No channel sets its stages until the coefficient sets have been sent.
        HLS_AWAIT(hls_toggle(f, a->rec, "HLS_FILTER_SYNC", inst, __LINE__));
        b->sample_rate[ch] = rd_f32(s, rec_at(ch, HLS_REC_RATE));
        b->decimation[ch] = rd_u32(s, rec_at(ch, HLS_REC_DECIMATION));
        // A decimation of 0 is stored as 1.
        if (b->decimation[ch] == 0)
            b->decimation[ch] = 1;
        HLS_AWAIT(hls_cmd(f, a->slot, 6, __LINE__, "FILTER_CLEAR LUN=HLSS_AIN CHANNEL=%lu FILTER_INDEX=ALL",
                          (unsigned long)ch));
        l->stages = stage_count(s, ch);
        for (l->stage = 0; l->stage < l->stages; l->stage++) {
            l->previous = stage_set(l, s, ch, l->stage);
            // After a failed lookup the remaining stages are not set, and range_fraction covers
            // only the stages already done.
            if (l->previous < 0)
                break;
            HLS_AWAIT(hls_cmd(f, a->slot, 3, __LINE__,
                              "FILTER_SET LUN=HLSS_AIN CHANNEL=%lu FILTER_INDEX=%lu DECIMATION_FACTOR=%ld "
                              "COEFFICIENT_SET=%d",
                              (unsigned long)ch, (unsigned long)l->stage, (long)stage_decimation(s, ch, l->stage),
                              (int)l->previous));
            // Reset so that a GET with no reply, or with no FILTER_GAIN, gives a stage factor of
            // 1.
            l->gain = 0;
            HLS_AWAIT(hls_cmd(f, a->slot, 2, __LINE__, "FILTER_GET_PARAM LUN=HLSS_AIN COEFFICIENT_SET=%d ",
                              (int)l->previous));
            {
                auto *r = reinterpret_cast<e_Relation *>(f->returned);
                if (r)
                    e_rel_float_value(r, "FILTER_GAIN", &l->gain);
                e_rel_free(r);
            }
            range_step(b, l, ch, s);
        }
        // The coefficient sets go with the last task of the slot (a section at this point would
        // free them under a channel whose stages are still being set).
        filter_release(l, a->slot);
        HLS_AWAIT(hls_toggle(f, a->rec, "HLS_FILTER_SYNC", inst, __LINE__));
        e_state_task_release(a->rec, "HLS_FILTER_SYNC", inst);
        pf_step_return(f->task, 0);
        return 0;
    }
}

// ---- start, stop, samples, waits ----

namespace {
// Run mode 1 sends frames to HLSQX01_fill_frames; any other mode captures single samples. The
// master sample clock is set once for the slot.
void start_section(pf_Frame *, HlsTaskArgs *a, e_StateRunOnce *)
{
    HlsBoard *b = HLSQX01_get_board(a->slot);
    if (!b)
        return;
    b->run_mode = a->run_mode;
    b->handler = a->run_mode == 1 ? HLSQX01_fill_frames : HLSQX01_capture_sample;
    e_rel_free(expmod_sendf((int)a->slot, EXPMOD_DISCARD, "SET MASTER_SAMPLE_CLOCK=%d", (int)boards::master_clock()));
}

// Stops data handling for the slot: incoming data goes to HLSQX01_ignore_data.
void stop_section(pf_Frame *, HlsTaskArgs *a, e_StateRunOnce *)
{
    HlsBoard *b = HLSQX01_get_board(a->slot);
    if (!b)
        return;
    b->run_mode = 0;
    b->handler = HLSQX01_ignore_data;
}

struct WaitLocals {
    int ticks;
};

// A timer wake of a channel wait: the last of its ticks ends the wait with a time-out (the
// task returns 0).
void tick_wait(pf_Frame *f, const HlsTaskArgs *a, WaitLocals *l, unsigned long line)
{
    // Only timer wakes count. The slot bit is 0 for slots of 32 and above, so the shift stays in
    // range.
    if (f->task->run_args != (void *)e_st_why_timer || --l->ticks > 0)
        return;
    boards::report_time_out(kSource, a->slot < 32 ? 1u << a->slot : 0, line);
    pf_step_return(f->task, 0);
}
} // namespace

extern "C" int HLSQX01_start_channel(pf_Frame *f)
{
    auto *a = static_cast<HlsTaskArgs *>(f->args);
    HlsBoard *b = HLSQX01_get_board(a->slot);
    uint32_t ch = a->channel;
    int inst = (int)a->slot;
    switch (f->state) {
    default:
        pf_bad_state(f, kSource, __LINE__);
        return 0;
    case PF_STATE_UNROLL:
    case PF_STATE_DESCRIBE:
        return 0;
    case PF_STATE_ENTER:
        // Only run modes 1 (frames) and 2 (samples) are accepted.
        if (!b || (a->run_mode != 1 && a->run_mode != 2))
            return hls_refuse(f, kSource, __LINE__);
        // These requirements are placed without waiting, before the awaited meeting below.
        e_state_task_require(a->rec, "HLS_RUN", inst, a->run_mode == 1 ? "FRAME" : "SAMPLE");
        e_state_task_require(a->rec, "SCLK", 0, "OFF");
        HLS_AWAIT(hls_require(f, a->rec, "HLS_START_SYNC", inst, "ENTRY", __LINE__));
        HLS_AWAIT(hls_require(f, a->rec, "HLS_START_SYNC", inst, "UP", __LINE__));
        HLS_RUN_ONCE(0, start_section);
        HLS_AWAIT(hls_toggle(f, a->rec, "HLS_START_SYNC", inst, __LINE__));
        // Type 5 channels with start_flag get configuration code 145 with value 2; stop sends 145
        // with 0.
        if (b->sm_type[ch] == 5 && a->start_flag && b->sm_config[ch])
            HLS_AWAIT(hls_call_sm(f, HLS_sm_set_config, hls_code(a, 145, 2), __LINE__));
        // The channel's sequence and countdown are reset before it is started, with RUN_PORT equal
        // to the channel number.
        b->sequence[ch] = 0;
        b->countdown[ch] = 0;
        HLS_AWAIT(hls_cmd(f, a->slot, 6, __LINE__, "SET LUN=HLSS_AIN CHANNEL=%lu RUN_PORT=%lu FILTERING_RUN=ON RUN=ON",
                          (unsigned long)ch, (unsigned long)ch));
        HLS_AWAIT(hls_toggle(f, a->rec, "HLS_START_SYNC", inst, __LINE__));
        pf_step_return(f->task, 0);
        return 0;
    }
}

extern "C" int HLSQX01_stop_channel(pf_Frame *f)
{
    auto *a = static_cast<HlsTaskArgs *>(f->args);
    HlsBoard *b = HLSQX01_get_board(a->slot);
    uint32_t ch = a->channel;
    int inst = (int)a->slot;
    switch (f->state) {
    default:
        pf_bad_state(f, kSource, __LINE__);
        return 0;
    case PF_STATE_UNROLL:
    case PF_STATE_DESCRIBE:
        return 0;
    case PF_STATE_ENTER:
        // A missing board ends the task quietly, with no error raised.
        if (!b) {
            pf_step_return(f->task, 0);
            return 0;
        }
        e_state_task_require(a->rec, "HLS_RUN", inst, "STOP");
        // The two toggles surround the one-time section that switches the slot's data handler off
        // before each channel is stopped.
        HLS_AWAIT(hls_toggle(f, a->rec, "HLS_START_SYNC", inst, __LINE__));
        HLS_RUN_ONCE(0, stop_section);
        HLS_AWAIT(hls_toggle(f, a->rec, "HLS_START_SYNC", inst, __LINE__));
        HLS_AWAIT(hls_cmd(f, a->slot, 6, __LINE__, "SET LUN=HLSS_AIN CHANNEL=%lu RUN=OFF FILTERING_RUN=OFF",
                          (unsigned long)ch));
        if (b->sm_type[ch] == 5 && b->sm_config[ch])
            HLS_AWAIT(hls_call_sm(f, HLS_sm_set_config, hls_code(a, 145, 0), __LINE__));
        e_state_task_release(a->rec, "HLS_START_SYNC", inst);
        e_state_task_release(a->rec, "HLS_RUN", inst);
        pf_step_return(f->task, 0);
        return 0;
    }
}

extern "C" int HLSQX01_sample_channel(pf_Frame *f)
{
    auto *a = static_cast<HlsTaskArgs *>(f->args);
    auto *l = pf_step_locals<WaitLocals>(f);
    HlsBoard *b = HLSQX01_get_board(a->slot);
    uint32_t ch = a->channel;
    switch (f->state) {
    // Clears the taken flag, then waits one tick at a time. The task returns the captured count as
    // soon as taken is set, or 0 when the ticks run out. There is no bad-state report, and unknown
    // states just return.
    case PF_STATE_ENTER:
        if (!b || ch >= b->channel_count)
            return hls_refuse(f, kSource, __LINE__);
        b->taken[ch] = 0;
        l->ticks = hls_sample_ticks(b->sample_rate[ch]);
        e_st_wake_every_tick(f, a->rec);
        f->state = 1;
        return 0;
    case 1:
        if (b && b->taken[ch]) {
            pf_step_return(f->task, (int16_t)b->captured[ch].count);
            return 0;
        }
        tick_wait(f, a, l, __LINE__);
        return 0;
    default:
        return 0;
    }
}

extern "C" int HLSQX01_wait_channel(pf_Frame *f)
{
    auto *a = static_cast<HlsTaskArgs *>(f->args);
    auto *l = pf_step_locals<WaitLocals>(f);
    HlsBoard *b = HLSQX01_get_board(a->slot);
    switch (f->state) {
    case PF_STATE_ENTER:
        if (!b || a->channel >= b->channel_count)
            return hls_refuse(f, kSource, __LINE__);
        l->ticks = hls_wait_ticks(a->seconds);
        e_st_wake_every_tick(f, a->rec);
        f->state = 1;
        // Falls through so that a frame already waiting is returned on the first run. The result
        // is the DataFrame pointer, which hls_run_tasks copies into result.
        [[fallthrough]];
    case 1: {
        DataFrame *fr = b ? HLSQX01_read_frame(a->slot, a->channel) : nullptr;
        if (fr) {
            pf_step_return(f->task, (intptr_t)fr);
            return 0;
        }
        tick_wait(f, a, l, __LINE__);
        return 0;
    }
    default:
        return 0;
    }
}

extern "C" int HLS_allow_catch_up(pf_Frame *f)
{
    auto *a = static_cast<HlsTaskArgs *>(f->args);
    auto *l = pf_step_locals<WaitLocals>(f);
    int inst = (int)a->slot;
    switch (f->state) {
    default:
        pf_bad_state(f, kSource, __LINE__);
        return 0;
    case PF_STATE_UNROLL:
    case PF_STATE_DESCRIBE:
        return 0;
    case PF_STATE_ENTER:
        // a->seconds is passed to hls_catch_up_ticks, which scales it by 25/1000; for example, 200
        // gives 6 ticks.
        l->ticks = hls_catch_up_ticks(a->seconds);
        HLS_AWAIT(hls_require(f, a->rec, "HLS_CATCH_UP", inst, "YES", __LINE__));
        e_st_wake_every_tick(f, a->rec);
        f->state = 7;
        return 0;
    case 7:
        // A timer wake takes one tick. Other wakes return while ticks remain. At zero the task
        // stops waking, sets HLS_CATCH_UP to NO and releases it.
        if (f->task->run_args == (void *)e_st_why_timer && --l->ticks > 0)
            return 0;
        if (l->ticks > 0)
            return 0;
        e_st_stop_waking(f, a->rec);
        HLS_AWAIT(hls_require(f, a->rec, "HLS_CATCH_UP", inst, "NO", __LINE__));
        e_state_task_release(a->rec, "HLS_CATCH_UP", inst);
        pf_step_return(f->task, 0);
        return 0;
    }
}

// ---- starters ----

namespace {
// The channels of a selector; false (after a bad request) when it cannot be had.
bool selected_mask(uint32_t slot, uint32_t selector, const HlsBoard *b, uint32_t *mask)
{
    if (selector != 1 && selector != 2) {
        hls_raise(kSource, __LINE__, ERR_BadRequest);
        return false;
    }
    const uint8_t *s = hls_settings(slot);
    if (!s) {
        hls_raise(kSource, __LINE__, ERR_BadRequest);
        return false;
    }
    *mask = rd_u32(s, selector == 1 ? 0 : 4) & ((1u << b->channel_count) - 1);
    return true;
}

// Tasks for the channels of each slot of a mask.
void run_masked(const HlsStart &st, uint32_t slots, uint32_t selector, bool active, void (*fill)(HlsTaskArgs *),
                void (*prepare)(e_StateManager *, HlsTaskArgs *) = nullptr)
{
    // Sized for 32 slots with 16 channels each.
    HlsTaskArgs *list[32 * 16];
    int n = 0;
    for (uint32_t slot = 0; slot < 32; slot++) {
        if (!(slots & (1u << slot)))
            continue;
        HlsBoard *b = HLSQX01_get_board(slot);
        if (!b)
            continue;
        uint32_t mask = 0;
        // active takes the board's active_mask; otherwise the selector's settings word is used,
        // and a slot whose selector fails is skipped.
        if (active)
            mask = b->active_mask;
        else if (!selected_mask(slot, selector, b, &mask))
            continue;
        for (uint32_t ch = 0; ch < b->channel_count; ch++) {
            if (!(mask & (1u << ch)))
                continue;
            // Blocks are zeroed by calloc, then fill adds any extra fields. All blocks are freed
            // once hls_run_tasks returns.
            auto *a = static_cast<HlsTaskArgs *>(calloc(1, sizeof(HlsTaskArgs)));
            if (!a)
                continue;
            a->slot = slot;
            a->channel = ch;
            if (fill)
                fill(a);
            list[n++] = a;
        }
    }
    hls_run_tasks(st, list, n, prepare);
    for (int i = 0; i < n; i++)
        free(list[i]);
}
} // namespace

// Queries every channel of each listed slot, for up to 32 entries. The channels of one entry share
// its version, serial, zero, number and found fields. masks[i] bit ch selects a channel, and all
// channels are selected without masks.
extern "C" void HLSQX01_query_channels(uint32_t count, const uint32_t *slots, char (*versions)[16],
                                       char (*serials)[16], uint16_t *zeros, uint16_t *numbers, const uint32_t *masks,
                                       uint32_t *found, int excitation_off, int configure)
{
    HlsTaskArgs *list[32 * 16];
    int n = 0;
    for (uint32_t i = 0; i < count && i < 32; i++) {
        HlsBoard *b = HLSQX01_get_board(slots[i]);
        if (!b)
            continue;
        for (uint32_t ch = 0; ch < b->channel_count; ch++) {
            auto *a = static_cast<HlsTaskArgs *>(calloc(1, sizeof(HlsTaskArgs)));
            if (!a)
                continue;
            a->slot = slots[i];
            a->channel = ch;
            a->version = versions ? versions[i] : nullptr;
            a->serial = serials ? serials[i] : nullptr;
            a->zero = zeros ? &zeros[i] : nullptr;
            a->number = numbers ? &numbers[i] : nullptr;
            a->found = found ? &found[i] : nullptr;
            a->selected = masks ? (masks[i] >> ch) & 1 : 1;
            a->excitation_off = excitation_off;
            a->configure = configure;
            list[n++] = a;
        }
    }
    hls_run_tasks(HlsStart{"HLSQX01_query_channel", HLSQX01_query_channel, nullptr}, list, n);
    for (int i = 0; i < n; i++)
        free(list[i]);
}

extern "C" void HLSQX01_excite_channels(uint32_t mask, uint32_t selector)
{
    run_masked(HlsStart{"HLSQX01_excite_channel", HLSQX01_excite_channel, "ON"}, mask, selector, false, nullptr);
}

extern "C" void HLSQX01_filter_channels(uint32_t mask, uint32_t selector)
{
    run_masked(HlsStart{"HLSQX01_filter_channel", HLSQX01_filter_channel, "ON"}, mask, selector, false, nullptr);
}

extern "C" void HLSQX01_center_channels(uint32_t mask, uint32_t selector)
{
    run_masked(HlsStart{"HLSQX01_center_channel", HLSQX01_center_channel, "ON"}, mask, selector, false, nullptr);
}

extern "C" void HLSQX01_locate_channels(uint32_t mask, uint32_t selector)
{
    run_masked(HlsStart{"HLSQX01_locate_channel", HLSQX01_locate_channel, "ON"}, mask, selector, false, nullptr);
}

namespace {
// These values reach the task blocks only through the fill callbacks, which take no other input.
// Each starter sets them just before calling run_masked.
uint16_t g_quick;
void set_quick(HlsTaskArgs *a) { a->quick = g_quick; }
uint32_t g_run_mode, g_start_flag;
void set_start(HlsTaskArgs *a)
{
    a->run_mode = g_run_mode;
    a->start_flag = (uint16_t)g_start_flag;
}
// Sets HLS_RUN to FRAME and HLS_START_SYNC to UP for each slot in the new manager, the same modes
// stop_first then requires.
void stop_prepare(e_StateManager *m, HlsTaskArgs *a)
{
    e_state_set_mode(m->current, "HLS_RUN", (int)a->slot, "FRAME");
    e_state_set_mode(m->current, "HLS_START_SYNC", (int)a->slot, "UP");
}
} // namespace

extern "C" void HLSQX01_zero_channels(uint32_t mask, uint16_t quick)
{
    g_quick = quick;
    // Zeroing always uses the second selector word.
    run_masked(HlsStart{"HLSQX01_zero_channel", HLSQX01_zero_channel, "ON"}, mask, 2, false, set_quick);
}

extern "C" void HLSQX01_start_channels(uint32_t mask, uint32_t mode, uint32_t start_flag)
{
    g_run_mode = mode;
    g_start_flag = start_flag;
    // Start runs the channels in each board's active_mask, with SCLK starting OFF.
    run_masked(HlsStart{"HLSQX01_start_channel", HLSQX01_start_channel, "OFF"}, mask, 0, true, set_start);
}

namespace {
// The stop tasks begin where the starts left them: the run mode and the meeting point held.
int stop_first(pf_Frame *f)
{
    auto *a = static_cast<HlsTaskArgs *>(f->args);
    if (f->state == PF_STATE_ENTER) {
        e_state_task_require(a->rec, "HLS_RUN", (int)a->slot, "FRAME");
        e_state_task_require(a->rec, "HLS_START_SYNC", (int)a->slot, "UP");
        f->function = HLSQX01_stop_channel;
    }
    return HLSQX01_stop_channel(f);
}
} // namespace

extern "C" void HLSQX01_stop_channels(uint32_t mask)
{
    run_masked(HlsStart{"HLSQX01_stop_channel", stop_first, "ON"}, mask, 0, true, nullptr, stop_prepare);
    // Once the stop tasks are done, each board in the mask is left with no active channels.
    for (uint32_t slot = 0; slot < 32; slot++)
        if (mask & (1u << slot))
            if (HlsBoard *b = HLSQX01_get_board(slot))
                b->active_mask = 0;
}

namespace {
// A sample in the run mode the slot is in: start, sample, stop.
int sample_with_start(pf_Frame *f)
{
    auto *a = static_cast<HlsTaskArgs *>(f->args);
    switch (f->state) {
    default:
        return 0;
    case PF_STATE_ENTER:
        // Waits for SCLK to be ON, then returns whatever HLSQX01_sample_channel returned.
        HLS_AWAIT(hls_require(f, a->rec, "SCLK", 0, "ON", __LINE__));
        HLS_AWAIT(hls_call(f, HLSQX01_sample_channel, a, __LINE__));
        pf_step_return(f->task, f->returned);
        return 0;
    }
}
} // namespace

extern "C" void HLSQX01_sample_channels(uint32_t mask)
{
    run_masked(HlsStart{"HLSQX01_sample_channel", sample_with_start, "ON"}, mask, 0, true, nullptr);
}

namespace {
// One task per request whose board has the channel.
void run_shunts(const HlsStart &st, uint32_t count, HlsShuntRequest *list)
{
    HlsTaskArgs *tasks[64];
    int n = 0;
    for (uint32_t i = 0; i < count && n < 64; i++) {
        auto *a = static_cast<HlsTaskArgs *>(calloc(1, sizeof(HlsTaskArgs)));
        if (!a)
            continue;
        a->slot = list[i].slot;
        a->channel = list[i].channel;
        a->shunt = &list[i];
        if (!HLSQX01_get_board(a->slot) || a->channel >= HLSQX01_get_board(a->slot)->channel_count) {
            free(a);
            continue;
        }
        tasks[n++] = a;
    }
    hls_run_tasks(st, tasks, n);
    for (int i = 0; i < n; i++)
        free(tasks[i]);
}
} // namespace

extern "C" void HLSQX01_shunt_channels(uint32_t count, HlsShuntRequest *list)
{
    run_shunts(HlsStart{"HLSQX01_shunt_channel", HLSQX01_shunt_channel, "ON"}, count, list);
}

extern "C" void HLSQX01_shunt_install_channels(uint32_t count, HlsShuntRequest *list)
{
    run_shunts(HlsStart{"HLSQX01_shunt_install_channel", HLSQX01_shunt_install_channel, nullptr}, count, list);
}

// ---- the channel report ----

namespace {
// Text equal to one gives 1. A table match gives the board's measured gain at the listed index
// plus the nominal factor; for example, "2/5" gives gains[ch][3] + 0.4. Null or unmatched text
// gives 0.
float stage_factor(const HlsBoard *b, uint32_t ch, const char *text, const char *const (*table)[2], int n,
                   const float *nominal, const char *one)
{
    if (text && strcmp(text, one) == 0)
        return 1;
    for (int i = 0; i < n; i++)
        if (text && strcmp(text, table[i][0]) == 0)
            return b->gains[ch][atoi(table[i][1])] + nominal[i];
    return 0;
}

std::string board_text(uint32_t slot, uint32_t ch, const char *name)
{
    // An empty string stands for no reply or no value of that name.
    e_Relation *r = expmod_sendf((int)slot, EXPMOD_ERROR_RESET, "GET LUN=HLSS_AIN CHANNEL=%d NAME=%s", (int)ch, name);
    const char *v = r ? e_rel_value(r, name) : nullptr;
    std::string s = v ? v : "";
    e_rel_free(r);
    return s;
}

void appendf(std::string &out, const char *fmt, double v)
{
    char b[128];
    snprintf(b, sizeof b, fmt, v);
    out += b;
}
} // namespace

// The text is cleared before any check, so every early return leaves an empty string.
extern "C" void HLSQX01_format_channel_report(uint32_t slot, uint32_t ch, char *text, size_t size)
{
    if (text && size)
        text[0] = 0;
    HlsBoard *b = HLSQX01_get_board(slot);
    if (!b || !text || size == 0)
        return;
    if (ch >= b->channel_count) {
        hls_raise(kSource, __LINE__, ERR_BadRequest);
        return;
    }
    e_Server *sv = hls_server();
    float lo, hi;
    {
        // A range fraction below 1 scales the count limits; for example, 0.5 gives -16384 to
        // 16383. These limits then pass through the channel's cal2 slope and offset to give the
        // full-scale values.
        float fr = b->range_fraction[ch];
        lo = fr < 1 ? ceilf(-32768.0f * fr) : -32768.0f;
        hi = fr < 1 ? floorf(32767.0f * fr) : 32767.0f;
    }
    float fs_min = lo * b->cal2_slope[ch] + b->cal2_offset[ch], fs_max = hi * b->cal2_slope[ch] + b->cal2_offset[ch];
    std::string out;
    // The lock is held only while the board is queried for its attenuator, gain and offset texts.
    if (sv)
        e_sv_legacy_lock(sv);
    appendf(out, "Base1Gain = %g\n", b->gains[ch][0] + 1);
    static const char *const atten1[][2] = {{"1/8", "1"}};
    static const float atten1_nom[] = {0.125f};
    appendf(out, "Atten1 = %g\n", stage_factor(b, ch, board_text(slot, ch, "ATTENUATOR1").c_str(), atten1, 1, atten1_nom, "1/1"));
    static const char *const atten2[][2] = {{"4/5", "4"}, {"2/5", "3"}, {"1/5", "2"}};
    static const float atten2_nom[] = {0.8f, 0.4f, 0.2f};
    appendf(out, "Atten2 = %g\n", stage_factor(b, ch, board_text(slot, ch, "ATTENUATOR2").c_str(), atten2, 3, atten2_nom, "1/1"));
    // 16-channel boards report two gain stages; the others report one, taken from GAIN2 and shown
    // as Gain1.
    if (b->channel_count == 16) {
        static const char *const g1[][2] = {{"2X", "5"}, {"4X", "6"}};
        static const float g1_nom[] = {2, 4};
        appendf(out, "Gain1 = %g\n", stage_factor(b, ch, board_text(slot, ch, "GAIN1").c_str(), g1, 2, g1_nom, "1X"));
        static const char *const g2[][2] = {{"8X", "7"}};
        static const float g2_nom[] = {8};
        appendf(out, "Gain2 = %g\n", stage_factor(b, ch, board_text(slot, ch, "GAIN2").c_str(), g2, 1, g2_nom, "1X"));
    } else {
        static const char *const g2[][2] = {{"2X", "5"},  {"4X", "6"},  {"5X", "7"}, {"8X", "8"},
                                            {"10X", "9"}, {"16X", "10"}, {"32X", "11"}};
        static const float g2_nom[] = {2, 4, 5, 8, 10, 16, 32};
        appendf(out, "Gain1 = %g\n", stage_factor(b, ch, board_text(slot, ch, "GAIN2").c_str(), g2, 7, g2_nom, "1X"));
    }
    out += "Offset = " + board_text(slot, ch, "OFFSET_VOLTAGE") + " volts\n";
    if (sv)
        e_sv_legacy_unlock(sv);
    // Type 5 reports its zero in millivolts and its span from the module data. Bridge types
    // multiply full scale by the excitation volts and by 1000. Everything else is shown in volts.
    if (b->sm_type[ch] == 5 && b->sm_data[ch]) {
        float span;
        memcpy(&span, b->sm_data[ch] + HLS_ITC_SPAN, 4);
        appendf(out, "SMITC D/A Zero = %g mv\n", b->zero_offset[ch] * 1000.0);
        appendf(out, "SMITC D/A Gain = %g\n", span);
        appendf(out, "SMITC FS Max = %g C\n", fs_max);
        appendf(out, "SMITC FS Min = %g C\n", fs_min);
    } else if (hls_sm_is_bridge_type(b->sm_type[ch]) && b->sm_data[ch]) {
        float e = HLSQX01_sm_excitation_volts(slot, ch);
        appendf(out, "SBM Excit = %g volts\n", e);
        appendf(out, "SBM Gain = %g\n", HLSQX01_sm_bridge_gain(slot, ch));
        appendf(out, "SBM Zero = %g mv\n", b->zero_offset[ch] * 1000.0);
        appendf(out, "SBM FS Max = %g mv\n", (double)fs_max * 1000.0 * e);
        appendf(out, "SBM FS Min = %g mv\n", (double)fs_min * 1000.0 * e);
    } else {
        appendf(out, "FS Max = %g volts\n", fs_max);
        appendf(out, "FS Min = %g volts\n", fs_min);
    }
    // snprintf cuts the report to fit size.
    snprintf(text, size, "%s", out.c_str());
}
