// The application's side of the Yub writer: it lives in libvesk, which knows nothing of
// the server, the error word, frames, nodes, module slots or profiles, and reaches them
// through the services and frame hooks filled here, in one place. Functions whose types
// match are installed as they are; the others need the conversion of the opaque pointers
// the writer passes, which a cast of the function pointer must not stand in for.
#include "applcatn/yub_hooks.h"

#include <unistd.h>

#include "applcatn/frame.h"
#include "applcatn/node.h"
#include "applcatn/prof.h"
#include "applcatn/slots.h"
#include "applcatn/sysflags.h"
#include "applcatn/test_run.h"
#include "vbus/e_server.h"
#include "vesk/e_yub.h"
#include "vesk/e_yubdm.h"

extern "C" void app_install_yub_services(void)
{
    e_YubServices s{};
    e_sv_yub_services(&s);
    // The data modes describe themselves in every new file's metadata.
    e_yub_datamode_services(&s);
    s.set_flags = sys_set_flags;
    s.test_flags = [](int word, uint32_t bits) { return sys_test_flags(word, bits) != 0 ? 1 : 0; };
    s.error_at = sys_error_at;
    s.client_serial = app_client_serial;
    s.write = ::write;
    e_yub_set_services(&s);

    e_YubFrameHooks h{};
    h.node_get = [](int n) -> void * { return node_get(n, 0); };
    h.node_transform = [](void *node, e_SampleType *type, float *scale, float *offset) {
        auto *d = static_cast<DataNode *>(node);
        *type = static_cast<e_SampleType>(d->sample_type);
        *scale = d->scale;
        *offset = d->offset;
    };
    h.frame_subscribe = [](void *slot, void *node) -> void * {
        return frame_subscribe(static_cast<ModuleSlot *>(slot), static_cast<DataNode *>(node));
    };
    h.list_first = [](void *q) { return list_first(static_cast<List *>(q)); };
    h.frame_next = [](void *f) -> void * { return static_cast<DataFrame *>(f)->link; };
    h.list_pop = [](void *q) { return list_pop(static_cast<List *>(q)); };
    h.frame_samples = [](void *f, uint32_t *n) -> const void * {
        auto *fr = static_cast<DataFrame *>(f);
        *n = fr->count;
        return fr->samples;
    };
    h.frame_free = [](void *f) { frame_free(static_cast<DataFrame *>(f)); };
    h.prof_get = [](void *p, const char *name) -> const char * { return prof_get(static_cast<Profile *>(p), name); };
    // Frames of the outputs are sized like those of the run being set up.
    h.frame_size_for_rate = Test_frame_size;
    h.module_private = [](void *slot) { return static_cast<ModuleSlot *>(slot)->state; };
    h.sample_clock = [](e_Server *sv) { return sv && sv->sample_clock > 0 ? sv->sample_clock : 10000; };
    e_yub_set_frame_hooks(&h);
}
