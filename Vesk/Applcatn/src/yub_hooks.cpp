// The application's side of the Yub data mode outputs: they live in libvesk, which knows
// nothing of frames, nodes, module slots or profiles, and reach them through these hooks.
#include "applcatn/yub_hooks.h"

#include "applcatn/frame.h"
#include "applcatn/node.h"
#include "applcatn/prof.h"
#include "applcatn/slots.h"
#include "applcatn/test_run.h"
#include "vbus/e_server.h"
#include "vesk/e_yubdm.h"

namespace {

void *hk_node_get(int n) { return node_get(n, 0); }

void hk_node_transform(void *node, e_SampleType *type, float *scale, float *offset)
{
    auto *d = static_cast<DataNode *>(node);
    *type = static_cast<e_SampleType>(d->sample_type);
    *scale = d->scale;
    *offset = d->offset;
}

void *hk_subscribe(void *slot, void *node)
{
    return frame_subscribe(static_cast<ModuleSlot *>(slot), static_cast<DataNode *>(node));
}

void *hk_list_first(void *q) { return list_first(static_cast<List *>(q)); }
void *hk_frame_next(void *f) { return static_cast<DataFrame *>(f)->link; }
void *hk_list_pop(void *q) { return list_pop(static_cast<List *>(q)); }

const void *hk_samples(void *f, uint32_t *n)
{
    auto *fr = static_cast<DataFrame *>(f);
    *n = fr->count;
    return fr->samples;
}

void hk_frame_free(void *f) { frame_free(static_cast<DataFrame *>(f)); }

const char *hk_prof_get(void *p, const char *name) { return prof_get(static_cast<Profile *>(p), name); }

// Frames of the outputs are sized like those of the run being set up.
uint32_t hk_frame_size(float rate) { return Test_frame_size(rate); }

void *hk_private(void *slot) { return static_cast<ModuleSlot *>(slot)->state; }

int hk_sample_clock(e_Server *sv) { return sv && sv->sample_clock > 0 ? sv->sample_clock : 10000; }

} // namespace

extern "C" void app_install_yub_frame_hooks(void)
{
    e_YubFrameHooks h{};
    h.node_get = hk_node_get;
    h.node_transform = hk_node_transform;
    h.frame_subscribe = hk_subscribe;
    h.list_first = hk_list_first;
    h.frame_next = hk_frame_next;
    h.list_pop = hk_list_pop;
    h.frame_samples = hk_samples;
    h.frame_free = hk_frame_free;
    h.prof_get = hk_prof_get;
    h.frame_size_for_rate = hk_frame_size;
    h.module_private = hk_private;
    h.sample_clock = hk_sample_clock;
    e_yub_set_frame_hooks(&h);
}
