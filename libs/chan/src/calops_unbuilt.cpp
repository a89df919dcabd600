// The transducer types' calibration operations that the group calibration, zero
// adjustment and checks call and that are not built yet (high-level, thermocouple,
// universal digital and virtual types). Each says once that it is
// missing and refuses: nothing is calibrated, no check record is made, no spec string
// changes.
#include <stdio.h>

#include "chan.h"

namespace {
void MissingCalOp(bool &told, const char *name) {
    if (!told)
        fprintf(stderr, "qemmschn: %s is not available in this build\n", name);
    told = true;
}
} // namespace

#define QEM_CAL_UNBUILT(name)                                                                                          \
    static bool told = false;                                                                                          \
    MissingCalOp(told, name)

QEM_CAPI int GenVirtCalRun(CalRunShortRequest) {
    QEM_CAL_UNBUILT("GenVirtCalRun");
    return 0;
}

QEM_CAPI CalCheckResult *GenVirtCalCheck(_genchan *, struct _netnode *, long, void *, float, int) {
    QEM_CAL_UNBUILT("GenVirtCalCheck");
    return nullptr;
}

QEM_CAPI int GetGrpGenVirtCalValues(HWND, TSharedGlobal *, int, TSpeKIVCardDevSet *, float, float *, int) {
    QEM_CAL_UNBUILT("GetGrpGenVirtCalValues");
    return 0;
}

QEM_CAPI int GenVirtGrpZeroAdj(TypedZeroAdjRequest) {
    QEM_CAL_UNBUILT("GenVirtGrpZeroAdj");
    return 0;
}

QEM_CAPI char *XDVirtualBldSpecStr(_genchan *) {
    QEM_CAL_UNBUILT("XDVirtualBldSpecStr");
    return nullptr;
}
