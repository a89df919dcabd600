// Operations of the transducer types that the core calls and that are not built yet.
// Each says once that it is missing and refuses, so that nothing is sent with a block
// that nobody filled.
#include <stdio.h>

#include "chan.h"

namespace {
void Missing(bool &told, const char *name) {
    if (!told)
        fprintf(stderr, "qemmschn: %s is not available in this build\n", name);
    told = true;
}
} // namespace

#define QEM_UNBUILT(name)                                                                                              \
    static bool told = false;                                                                                          \
    Missing(told, name)

QEM_CAPI const char *XdcrVirtHardNameStr(int) {
    QEM_UNBUILT("XdcrVirtHardNameStr");
    return nullptr;
}
QEM_CAPI struct _hardinterface *GenVirtXdcrHardIF(_genchan *) {
    QEM_UNBUILT("GenVirtXdcrHardIF");
    return nullptr;
}
QEM_CAPI int GenVirtXdcrConstruct(_genchan *, struct _hardinterface *, int32_t, void *, int32_t *overridden) {
    QEM_UNBUILT("GenVirtXdcrConstruct");
    if (overridden != nullptr)
        *overridden = 0;
    return 0;
}
QEM_CAPI int GenVirtAmplConstruct(_genchan *, float, float, float, float, void *) {
    QEM_UNBUILT("GenVirtAmplConstruct");
    return 0;
}
