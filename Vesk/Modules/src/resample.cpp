// "DSAMPLE" keeps every Factor-th sample of a channel; "USAMPLE" repeats each sample
// Factor times. The count and the partly filled frame run on across input frames.
#include <stdlib.h>

#include "applcatn/sysflags.h"
#include "modules/modsupport.h"
#include "modules/setups.h"

namespace {

// Changes a channel's rate by a whole factor: down-sampling keeps one sample in Factor, and
// up-sampling repeats each sample Factor times. setup binds one input and one output of the same
// type and installs resample_process and resample_finish. Each frame is read at the output width
// and fed, sample by sample, into a filling output that resample_finish flushes before freeing.
const char kSource[] = "Vesk/Modules/Resample";

ModWhere at(unsigned long line) { return {kSource, line}; }

struct Resample {
    Resample *self;
    ModFill out;
    uint32_t factor;
    uint32_t countdown;  // down-sampling: samples until the next one kept
    bool up;
};

// Up-sampling puts each input sample factor times, and down-sampling keeps a sample whenever
// countdown reaches 1; a failed put drops the rest of the frame.
template <class T>
void resample(Resample *s, const T *in, uint32_t n)
{
    if (s->up) {
        for (uint32_t j = 0; j < n; ++j)
            for (uint32_t k = 0; k < s->factor; ++k)
                if (!modfill_put(&s->out, in[j]))
                    return;
        return;
    }
    for (uint32_t j = 0; j < n; ++j) {
        // Because countdown starts at 1, the first sample is kept. With factor 3 and frames of 4
        // samples, indexes 0 and 3 are kept; countdown is then 3, so the next frame keeps its
        // third sample, overall index 6. Factor 1 keeps every sample.
        if (s->countdown == 1) {
            s->countdown = s->factor;
            if (!modfill_put(&s->out, in[j]))
                return;
        } else {
            --s->countdown;
        }
    }
}

void resample_process(void *state, List *work)
{
    auto *s = static_cast<Resample *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(100))) {
        mod_drain(work);
        return;
    }
    DataFrame *f = nullptr;
    if (!mod_take(work, &f, 1, false, at(105)))
        return;
    // Width 1 is read as 8-bit samples and width 2 as 16-bit; every other width is read as 32
    // bits.
    switch (s->out.width) {
    case 1: resample(s, static_cast<const uint8_t *>(f->samples), f->count); break;
    case 2: resample(s, static_cast<const uint16_t *>(f->samples), f->count); break;
    default: resample(s, static_cast<const uint32_t *>(f->samples), f->count); break;
    }
    frame_free(f);
}

void resample_finish(void *state)
{
    auto *s = static_cast<Resample *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(120)))
        return;
    // Publishes any samples still waiting in a partly filled output frame before the state is
    // freed.
    modfill_flush(&s->out);
    s->self = nullptr;
    free(s);
}

void setup(void *vslot, Profile *p, bool up, unsigned long line)
{
    auto *slot = static_cast<ModuleSlot *>(vslot);
    if (!slot || !p) {
        mod_report(at(line), ERR_BadRequest);
        return;
    }
    long long factor = 0, type = 0;
    uint32_t frame_size = 0;
    // A factor of 0 would never keep a sample (or would repeat none).
    if (!mod_key_int(p, "Factor", 1, UINT32_MAX, &factor, at(line + 1)) || !mod_frame_size(p, &frame_size, at(line + 2)) ||
        !mod_key_int(p, "odtype.0", 0, 0xFFFF, &type, at(line + 3)))
        return;
    const uint32_t width = mod_sample_width(static_cast<uint32_t>(type));
    if (!width) {
        sys_logf(0, "%s: output sample type %lld", kSource, type);
        mod_report(at(line + 4), ERR_BadRequest);
        return;
    }
    auto *s = static_cast<Resample *>(calloc(1, sizeof(Resample)));
    if (!s) {
        mod_report(at(line + 5), ERR_Memory);
        return;
    }
    s->self = s;
    // The samples are copied as they are: the input must be of the output's type.
    const uint32_t same = static_cast<uint32_t>(type);
    DataNode *in = mod_input(slot, p, "inode.0", &same, 1, at(line + 6));
    // The output takes over the input's scale and offset, because the samples pass through
    // unchanged; with no input, no output is taken and the state is freed.
    DataNode *node = in ? mod_output(p, "onode.0", same, in->scale, in->offset, p, 7220, at(line + 7)) : nullptr;
    if (!node) {
        free(s);
        return;
    }
    modfill_init(&s->out, node, frame_size, width, at(line + 8));
    s->factor = static_cast<uint32_t>(factor);
    // Makes the very first input sample the first one kept when down-sampling.
    s->countdown = 1;
    s->up = up;
    slot->state = s;
    slot->process = resample_process;
    slot->finish = resample_finish;
}

} // namespace

extern "C" {

void setup_DSAMPLE(void *vslot, Profile *p) { setup(vslot, p, false, 200); }
void setup_USAMPLE(void *vslot, Profile *p) { setup(vslot, p, true, 300); }

} // extern "C"
