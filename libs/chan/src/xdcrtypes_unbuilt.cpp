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

QEM_CAPI int UnivDigXdcrConstruct(_genchan *, void *, int32_t, void *) {
    QEM_UNBUILT("UnivDigXdcrConstruct");
    return 0;
}
QEM_CAPI int UnivDigAmplConstruct(float, float, float, float, void *) {
    QEM_UNBUILT("UnivDigAmplConstruct");
    return 0;
}
QEM_CAPI int HiLevXdcrConstruct(_genchan *, void *, int32_t, void *) {
    QEM_UNBUILT("HiLevXdcrConstruct");
    return 0;
}
QEM_CAPI int HiLevAmplConstruct(int, float, float, float, float, void *) {
    QEM_UNBUILT("HiLevAmplConstruct");
    return 0;
}
QEM_CAPI int GenTCXdcrConstruct(_genchan *, void *, int32_t, void *) {
    QEM_UNBUILT("GenTCXdcrConstruct");
    return 0;
}
QEM_CAPI int GenTCAmplConstruct(float, float, float, float, void *) {
    QEM_UNBUILT("GenTCAmplConstruct");
    return 0;
}
QEM_CAPI int UnivDigVerify_Power_Thresholds(HWND, _genchan *) {
    QEM_UNBUILT("UnivDigVerify_Power_Thresholds");
    return 0;
}
QEM_CAPI const char *XdcrGenTCHardNameStr(int) {
    QEM_UNBUILT("XdcrGenTCHardNameStr");
    return nullptr;
}
