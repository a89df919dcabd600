// Three logical channels that act on validity and on the test: "FLAGGATE" opens where no
// input marks its sample invalid, "RUN_STOP" ends the run when its input first turns
// true, and "RUN_CRASH" injects one fault, chosen by its mode, for testing the device's
// error handling.
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "applcatn/rdsk.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_run.h"
#include "modules/modsupport.h"
#include "modules/setups.h"
#include "vesk/e_sample.h"

namespace {

// Each of these names is the source of every report and log line of its channel. It is paired with
// a number that tells the call sites apart, and mod_report hands that number on as the line.
const char kFlaggate[] = "Vesk/Modules/Flaggate";
const char kRunStop[] = "Vesk/Modules/Run_stop";
const char kRunCrash[] = "Vesk/Modules/Run_crash";

// The logical output node (scale 1, offset 0) after "odtype.0" is checked to be 264.
DataNode *logical_output(Profile *p, const char *source)
{
    long long type = 0;
    // A missing or non-numeric "odtype.0", or one outside 0..0xFFFF, has already been reported by
    // mod_key_int, so only null is returned here.
    if (!mod_key_int(p, "odtype.0", 0, 0xFFFF, &type, {source, 400}))
        return nullptr;
    if (type != E_SAMPLE_UINT8) {
        sys_logf(0, "%s: output sample type %lld", source, type);
        mod_report({source, 401}, ERR_BadRequest);
        return nullptr;
    }
    // The profile is passed both as the source of the node number and as the metadata, so the keys
    // picked by the mask are copied into the output node's profile.
    return mod_output(p, "onode.0", E_SAMPLE_UINT8, 1.0f, 0.0f, p, 7220, {source, 402});
}

// ---- FLAGGATE ----

struct Flaggate {
    // Points back at the block itself. mod_check_self refuses a state whose self differs, and the
    // finish functions clear self before freeing.
    Flaggate *self;
    DataNode *node;
    // Numbers the published frames from 0 on. mod_publish advances it only for frames it actually
    // publishes.
    uint32_t sequence;
    // inputs is 1..256, from NumInputChs. frames has that many slots and holds one call's frames
    // from mod_take until mod_free_frames nulls them again.
    uint32_t inputs;
    DataFrame **frames;
};

void flaggate_process(void *state, List *work)
{
    auto *s = static_cast<Flaggate *>(state);
    // A refused state still drains the work list, so the queued frames are freed and not left for
    // the next call.
    if (!mod_check_self(s, s ? s->self : nullptr, {kFlaggate, 100})) {
        mod_drain(work);
        return;
    }
    // same_count makes mod_take refuse frames whose counts differ, which is what lets
    // frames[0]->count stand for every input below. On failure the frames are already freed and
    // reported.
    if (!mod_take(work, s->frames, s->inputs, true, {kFlaggate, 105}))
        return;
    // Every input is checked before the output is allocated, so one input without a validity array
    // refuses the whole call.
    for (uint32_t k = 0; k < s->inputs; ++k)
        if (!s->frames[k]->valid) {
            // Without validity bytes there is nothing to gate on.
            sys_logf(0, "%s: input %lu has no validity bytes", kFlaggate, static_cast<unsigned long>(k));
            mod_free_frames(s->frames, s->inputs);
            mod_report({kFlaggate, 110}, ERR_BadRequest);
            return;
        }
    const uint32_t n = s->frames[0]->count;
    // For n of 0 mod_new_frame still allocates one sample, and mod_publish then frees that frame
    // instead of publishing it.
    if (DataFrame *out = mod_new_frame(n, 1, {kFlaggate, 115})) {
        auto *o = static_cast<uint8_t *>(out->samples);
        for (uint32_t i = 0; i < n; ++i) {
            // A nonzero validity byte on any input closes the gate for that sample. With two
            // inputs whose bytes are 0 and 0 the output is 1; with 0 and 3 it is 0. The inner loop
            // stops at the first nonzero byte.
            uint8_t open = 1;
            for (uint32_t k = 0; k < s->inputs && open; ++k)
                if (s->frames[k]->valid[i])
                    open = 0;
            o[i] = open;
        }
        mod_publish(s->node, out, n, &s->sequence);
    }
    // Runs whether or not the output frame could be allocated, so the input frames never outlive
    // the call.
    mod_free_frames(s->frames, s->inputs);
}

void flaggate_finish(void *state)
{
    auto *s = static_cast<Flaggate *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, {kFlaggate, 200}))
        return;
    // Only the array is freed here, because each process call has already freed and nulled the
    // frames in it.
    free(s->frames);
    s->self = nullptr;
    free(s);
}

// ---- RUN_STOP ----

struct RunStop {
    RunStop *self;
    DataNode *node;
    uint32_t sequence;
    // 1 from setup until the first true input sample, then 0 for the rest of the channel's life.
    uint8_t armed;
    // Set only when this channel wrote the remote-suspended word, so finish clears a suspension
    // this channel made and no other.
    uint8_t suspended_here;
};

void request_stop(RunStop *s)
{
    // When no run has started nothing is written, yet the caller still disarms, so a later true
    // sample does not try again.
    if (!sys_test_flags(SYS_STATUS_FLAGS, STAT_RunStarted))
        return;
    if (uint8_t *rp = rdsk_runparms()) {
        // In remote mode the run parameters are marked suspended unless they already are.
        if (rec_get_u16(rp + RUNPARMS_REMOTE_MODE) != 0 && rec_get_u16(rp + RUNPARMS_REMOTE_SUSPENDED) == 0) {
            rec_put_u16(rp + RUNPARMS_REMOTE_SUSPENDED, 1);
            s->suspended_here = 1;
        }
    }
    if (uint8_t *rq = rdsk_runreq())
        rec_put_u32(rq + RUNREQ_RUN, 0);
    sys_set_flags(SYS_STATUS_FLAGS, STAT_RunRequestChanged);
}

void run_stop_process(void *state, List *work)
{
    auto *s = static_cast<RunStop *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, {kRunStop, 100})) {
        mod_drain(work);
        return;
    }
    DataFrame *f = nullptr;
    if (!mod_take(work, &f, 1, false, {kRunStop, 105}))
        return;
    const uint32_t n = f->count;
    if (DataFrame *out = mod_new_frame(n, 1, {kRunStop, 110})) {
        const auto *in = static_cast<const uint8_t *>(f->samples);
        auto *o = static_cast<uint8_t *>(out->samples);
        for (uint32_t i = 0; i < n; ++i) {
            // The output is the armed state after each sample. Input 0,0,1,0 gives 1,1,0,0, and
            // the stop is requested once, at the third sample.
            if (in[i] && s->armed) {
                request_stop(s);
                s->armed = 0;
            }
            o[i] = s->armed;
        }
        mod_publish(s->node, out, n, &s->sequence);
    }
    frame_free(f);
}

void run_stop_finish(void *state)
{
    auto *s = static_cast<RunStop *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, {kRunStop, 200}))
        return;
    // Clears the suspension only if request_stop set it.
    if (s->suspended_here)
        if (uint8_t *rp = rdsk_runparms())
            rec_put_u16(rp + RUNPARMS_REMOTE_SUSPENDED, 0);
    s->self = nullptr;
    free(s);
}

// ---- RUN_CRASH ----

struct RunCrash {
    RunCrash *self;
    DataNode *node;
    uint32_t sequence;
    // 1..8 from RunCrasherMode. In fire, 7 falls to the default case and does nothing.
    int32_t mode;
    uint8_t fired;
};

void fire(const RunCrash *s)
{
    switch (s->mode) {
    // Mode 1 raises ERR_BadRequest through the normal channel report.
    case 1:
        mod_report({kRunCrash, 150}, ERR_BadRequest);
        break;
    case 2: case 3: case 4: case 5: case 6:
        // Faults of the server process itself are not provoked on this device.
        sys_logf(1, "%s: fault %ld is not provoked", kRunCrash, static_cast<long>(s->mode));
        break;
    case 8: {
        // The square root of -1 leaves nothing behind, not even the math error.
        const int saved = errno;
        // volatile makes the sqrt call really run, so the compiler can neither fold it into a
        // constant nor drop its unused result.
        volatile double minus_one = -1.0;
        volatile double r = sqrt(minus_one);
        (void)r;
        errno = saved;
        break;
    }
    default:
        break;
    }
}

void run_crash_process(void *state, List *work)
{
    auto *s = static_cast<RunCrash *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, {kRunCrash, 100})) {
        mod_drain(work);
        return;
    }
    DataFrame *f = nullptr;
    if (!mod_take(work, &f, 1, false, {kRunCrash, 105}))
        return;
    const uint32_t n = f->count;
    if (DataFrame *out = mod_new_frame(n, 1, {kRunCrash, 110})) {
        const auto *in = static_cast<const uint8_t *>(f->samples);
        auto *o = static_cast<uint8_t *>(out->samples);
        bool fire_now = false;
        for (uint32_t i = 0; i < n; ++i) {
            // The output is 1 until the first true sample and 0 from that sample on; input 0,1,1
            // gives 1,0,0. fired never resets, so fire runs at most once per channel.
            if (in[i] && !s->fired) {
                s->fired = 1;
                fire_now = true;
            }
            o[i] = s->fired ? 0 : 1;
        }
        mod_publish(s->node, out, n, &s->sequence);
        // Fired after the frame is out, so that what led up to the fault reaches the
        // data modes before the shutdown saves them.
        if (fire_now)
            fire(s);
    }
    frame_free(f);
}

void run_crash_finish(void *state)
{
    auto *s = static_cast<RunCrash *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, {kRunCrash, 200}))
        return;
    s->self = nullptr;
    free(s);
}

template <class S>
S *logical_setup(ModuleSlot *slot, Profile *p, const char *source)
{
    // A null slot or profile is reported here, which is why setup_RUN_CRASH may pass a null
    // profile through.
    if (!slot || !p) {
        mod_report({source, 300}, ERR_BadRequest);
        return nullptr;
    }
    uint32_t frame_size = 0;
    // SampleRate must parse as a valid rate, or the channel is not set up.
    if (!mod_frame_size(p, &frame_size, {source, 305}))
        return nullptr;
    // calloc zeroes sequence, armed, fired, mode and suspended_here, so only the fields set below
    // and by the callers need values.
    auto *s = static_cast<S *>(calloc(1, sizeof(S)));
    if (!s) {
        mod_report({source, 310}, ERR_Memory);
        return nullptr;
    }
    s->self = s;
    // Only "inode.0" is subscribed, with any sample type accepted. On failure the block is freed
    // before any slot field is set.
    if (!mod_input(slot, p, "inode.0", nullptr, 0, {source, 315}) || !(s->node = logical_output(p, source))) {
        free(s);
        return nullptr;
    }
    return s;
}

} // namespace

extern "C" {

void setup_FLAGGATE(void *vslot, Profile *p)
{
    auto *slot = static_cast<ModuleSlot *>(vslot);
    if (!slot || !p) {
        mod_report({kFlaggate, 300}, ERR_BadRequest);
        return;
    }
    long long inputs = 0;
    uint32_t frame_size = 0;
    // NumInputChs is limited to 1..256, which bounds both the frames array and the "inode.N" keys
    // read below.
    if (!mod_key_int(p, "NumInputChs", 1, 256, &inputs, {kFlaggate, 305}) ||
        !mod_frame_size(p, &frame_size, {kFlaggate, 306}))
        return;
    auto *s = static_cast<Flaggate *>(calloc(1, sizeof(Flaggate)));
    if (s)
        s->frames = static_cast<DataFrame **>(calloc(static_cast<size_t>(inputs), sizeof(DataFrame *)));
    // When the array allocation fails, s is freed as well. free of null does nothing, so one path
    // covers both failures.
    if (!s || !s->frames) {
        free(s);
        mod_report({kFlaggate, 310}, ERR_Memory);
        return;
    }
    s->self = s;
    s->inputs = static_cast<uint32_t>(inputs);
    bool ok = true;
    for (uint32_t k = 0; k < s->inputs && ok; ++k) {
        // The longest key, "inode.255", has 9 characters and fits the buffer.
        char key[32];
        snprintf(key, sizeof key, "inode.%lu", static_cast<unsigned long>(k));
        ok = mod_input(slot, p, key, nullptr, 0, {kFlaggate, 315}) != nullptr;
    }
    // The loop stops at the first input that fails. Either failure frees both allocations before
    // the slot is touched.
    if (!ok || !(s->node = logical_output(p, kFlaggate))) {
        free(s->frames);
        free(s);
        return;
    }
    // The slot gets its state and functions only after every input and the output are in place.
    slot->state = s;
    slot->process = flaggate_process;
    slot->finish = flaggate_finish;
}

void setup_RUN_STOP(void *vslot, Profile *p)
{
    auto *slot = static_cast<ModuleSlot *>(vslot);
    RunStop *s = logical_setup<RunStop>(slot, p, kRunStop);
    if (!s)
        return;
    // Armed from the start, so the first true sample requests the stop.
    s->armed = 1;
    slot->state = s;
    slot->process = run_stop_process;
    slot->finish = run_stop_finish;
}

void setup_RUN_CRASH(void *vslot, Profile *p)
{
    auto *slot = static_cast<ModuleSlot *>(vslot);
    long long mode = 0;
    // With a null profile the key is skipped, and logical_setup reports the null profile instead.
    if (p && !mod_key_int(p, "RunCrasherMode", 1, 8, &mode, {kRunCrash, 320}))
        return;
    RunCrash *s = logical_setup<RunCrash>(slot, p, kRunCrash);
    if (!s)
        return;
    s->mode = static_cast<int32_t>(mode);
    slot->state = s;
    slot->process = run_crash_process;
    slot->finish = run_crash_finish;
}

} // extern "C"
