// The trigger gate "TRIGGER": passes a group of channels through only where a logical
// trigger channel lets them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "applcatn/sysflags.h"
#include "modules/modsupport.h"
#include "modules/setups.h"
#include "vesk/e_sample.h"

namespace {

const char kSource[] = "Vesk/Modules/Trigger";

ModWhere at(unsigned long line) { return {kSource, line}; }

// Gate passes samples whose trigger byte is nonzero. Trigger passes everything from the first
// nonzero byte on, across frames. One Shot passes only the first sample of each run of nonzero
// bytes.
enum Cond { kGate, kTrigger, kOneShot };

struct GateInput {
    DataNode *node;
    uint32_t width;
};

// self is checked on every call and cleared before the state is freed.
struct TriggerState {
    TriggerState *self;
    Cond cond;
    uint32_t n;
    GateInput *inputs;
    // For Trigger, whether it has fired; it is never cleared after setup. For One Shot, whether
    // the last trigger byte seen was nonzero.
    uint8_t latch;
    DataFrame **frames; // trigger frame, then one per input: scratch of one call
};

// Handles a state whose arrays were never allocated, so setup can call it on any partial state.
void free_state(TriggerState *s)
{
    if (!s)
        return;
    free(s->inputs);
    free(s->frames);
    s->self = nullptr;
    free(s);
}

// Copies the samples whose pass byte is nonzero; the number copied.
template <class T>
uint32_t copy_passed(T *dst, const T *src, const uint8_t *pass, uint32_t count)
{
    // Compacts the passed samples to the front. Example: pass 0,1,1,0 copies src[1] and src[2] and
    // returns 2.
    uint32_t k = 0;
    for (uint32_t j = 0; j < count; ++j)
        if (pass[j])
            dst[k++] = src[j];
    return k;
}

// Widths other than 1 and 2 are copied as 4-byte words. Width 0 is refused at setup.
uint32_t copy_by_width(uint32_t width, void *dst, const void *src, const uint8_t *pass, uint32_t count)
{
    switch (width) {
    case 1: return copy_passed(static_cast<uint8_t *>(dst), static_cast<const uint8_t *>(src), pass, count);
    case 2: return copy_passed(static_cast<uint16_t *>(dst), static_cast<const uint16_t *>(src), pass, count);
    default: return copy_passed(static_cast<uint32_t *>(dst), static_cast<const uint32_t *>(src), pass, count);
    }
}

void trigger_process(void *state, List *work)
{
    auto *s = static_cast<TriggerState *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(100))) {
        mod_drain(work);
        return;
    }
    DataFrame **frames = s->frames;
    // Takes the trigger frame and one frame per input together.
    if (!mod_take(work, frames, s->n + 1, true, at(105)))
        return;
    DataFrame *trig = frames[0];
    const uint32_t count = trig->count;
    const auto *t = static_cast<const uint8_t *>(trig->samples);
    // Which samples pass, worked out once so that every input is gated alike; the
    // trigger frame's own buffer is not ours to change.
    uint8_t stack_pass[512];
    // Frames of up to 512 samples use the stack buffer. Longer frames use a heap buffer that is
    // freed at the end.
    uint8_t *pass = count <= sizeof stack_pass ? stack_pass : static_cast<uint8_t *>(malloc(count));
    if (!pass) {
        mod_free_frames(frames, s->n + 1);
        mod_report(at(115), ERR_Memory);
        return;
    }
    bool whole = false;
    uint8_t latch = s->latch;
    switch (s->cond) {
    case kGate:
        for (uint32_t j = 0; j < count; ++j)
            pass[j] = t[j] != 0;
        break;
    case kTrigger:
        // Once latched before this frame, no pass bytes are worked out and every input frame goes
        // on unchanged.
        if (latch) {
            whole = true;
            break;
        }
        for (uint32_t j = 0; j < count; ++j) {
            // Example: trigger 0,0,1,0 with the latch clear gives pass 0,0,1,1, and the latch
            // stays set for later frames.
            latch |= t[j] != 0;
            pass[j] = latch;
        }
        break;
    case kOneShot:
        for (uint32_t j = 0; j < count; ++j) {
            const uint8_t now = t[j] != 0;
            // Example: trigger 0,1,1,0,1 with the latch clear gives pass 0,1,0,0,1. The latch
            // carries the last byte into the next frame, so a run that spans frames passes only
            // once.
            pass[j] = now && !latch;
            latch = now;
        }
        break;
    }
    s->latch = latch;
    for (uint32_t i = 0; i < s->n; ++i) {
        DataFrame *in = frames[i + 1];
        // The scratch slot is cleared so no frame is held after the call.
        frames[i + 1] = nullptr;
        GateInput &g = s->inputs[i];
        if (whole) {
            // Once triggered the frame itself goes on: our reference passes to the node.
            in->sequence = 0;
            frame_publish(g.node, in);
            continue;
        }
        // The frame is sized for all samples but published with only the k that passed, which may
        // be 0.
        DataFrame *out = mod_new_frame(count, g.width, at(150));
        // A failed allocation drops this input's frame for this call; the other inputs still go
        // on.
        if (!out) {
            frame_free(in);
            continue;
        }
        const uint32_t k = copy_by_width(g.width, out->samples, in->samples, pass, count);
        // Each published frame gets a fresh counter of 0.
        uint32_t sequence = 0;
        mod_publish(g.node, out, k, &sequence);
        frame_free(in);
    }
    if (pass != stack_pass)
        free(pass);
    // The trigger frame is freed last, after every input has been gated with its pass bytes.
    frame_free(trig);
    frames[0] = nullptr;
}

void trigger_finish(void *state)
{
    auto *s = static_cast<TriggerState *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(200)))
        return;
    free_state(s);
}

} // namespace

extern "C" void setup_TRIGGER(void *vslot, Profile *p)
{
    auto *slot = static_cast<ModuleSlot *>(vslot);
    if (!slot || !p) {
        mod_report(at(300), ERR_BadRequest);
        return;
    }
    // TrigCond must be exactly "Gate", "Trigger" or "One Shot". A missing key is refused too.
    const char *cond = prof_get(p, "TrigCond");
    Cond c;
    if (cond && strcmp(cond, "Gate") == 0)
        c = kGate;
    else if (cond && strcmp(cond, "Trigger") == 0)
        c = kTrigger;
    else if (cond && strcmp(cond, "One Shot") == 0)
        c = kOneShot;
    else {
        sys_logf(0, "%s: TrigCond \"%s\"", kSource, cond ? cond : "(none)");
        mod_report(at(310), ERR_BadRequest);
        return;
    }
    long long n = 0;
    // One input is left for the trigger node, which takes frames[0].
    if (!mod_key_int(p, "NumInputChs", 1, FRAME_MAX_INPUTS - 1, &n, at(315)))
        return;
    auto *s = static_cast<TriggerState *>(calloc(1, sizeof(TriggerState)));
    if (s) {
        s->self = s;
        s->inputs = static_cast<GateInput *>(calloc(static_cast<size_t>(n), sizeof(GateInput)));
        s->frames = static_cast<DataFrame **>(calloc(static_cast<size_t>(n) + 1, sizeof(DataFrame *)));
    }
    // free_state copes with whichever allocation failed.
    if (!s || !s->inputs || !s->frames) {
        free_state(s);
        mod_report(at(320), ERR_Memory);
        return;
    }
    s->cond = c;
    s->n = static_cast<uint32_t>(n);
    // The trigger is a byte per sample: a wider node would be read as bytes of its samples.
    static const uint32_t kTriggerTypes[] = {E_SAMPLE_UINT8, E_SAMPLE_INT8};
    // Registered before the inode keys. trigger_process reads frames[0] as the trigger and
    // frames[i+1] as inode.i.
    if (!mod_input(slot, p, "bnode", kTriggerTypes, 2, at(330))) {
        free_state(s);
        return;
    }
    for (uint32_t i = 0; i < s->n; ++i) {
        char key[32];
        snprintf(key, sizeof key, "inode.%lu", static_cast<unsigned long>(i));
        DataNode *in = mod_input(slot, p, key, nullptr, 0, at(340));
        if (!in) {
            free_state(s);
            return;
        }
        // The sample width in bytes. 0 means a type that copy_by_width cannot gate.
        s->inputs[i].width = mod_sample_width(in->sample_type);
        if (!s->inputs[i].width) {
            sys_logf(0, "%s: input %lu is of sample type %lu", kSource, static_cast<unsigned long>(i),
                     static_cast<unsigned long>(in->sample_type));
            mod_report(at(345), ERR_BadRequest);
            free_state(s);
            return;
        }
        snprintf(key, sizeof key, "onode.%lu", static_cast<unsigned long>(i));
        // Each output inherits its input's sample type, scale, offset and profile, since only
        // samples are dropped.
        s->inputs[i].node = mod_output(p, key, in->sample_type, in->scale, in->offset, in->profile, 3252, at(350));
        if (!s->inputs[i].node) {
            free_state(s);
            return;
        }
    }
    s->latch = 0;
    slot->state = s;
    slot->process = trigger_process;
    slot->finish = trigger_finish;
}
