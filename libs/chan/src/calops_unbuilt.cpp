// The transducer types' calibration operations that the group calibration, zero
// adjustment and checks call and that are not built yet (high-level, thermocouple,
// universal digital types). Each says once that it is
// missing and refuses: nothing is calibrated, no check record is made, no spec string
// changes.
#include <stdio.h>

#include "chan.h"

namespace {
// Prints the notice only while the flag it is handed is still false, then sets it, so a caller
// that keeps one flag gets one line on standard error however often it calls.
void MissingCalOp(bool &told, const char *name) {
    if (!told)
        fprintf(stderr, "qemmschn: %s is not available in this build\n", name);
    told = true;
}
} // namespace

// Each function that expands this gets its own function-local static flag, so each one names
// itself at most once per process, and the functions do not silence each other.
#define QEM_CAL_UNBUILT(name)                                                                                          \
    static bool told = false;                                                                                          \
    MissingCalOp(told, name)

// Nothing is run and 0 is returned whatever the request holds.
QEM_CAPI int HiLevCalRun(CalRunShortRequest) {
    QEM_CAL_UNBUILT("HiLevCalRun");
    return 0;
}

QEM_CAPI int GenTCCalRun(CalRunRequest) {
    QEM_CAL_UNBUILT("GenTCCalRun");
    return 0;
}

QEM_CAPI int UnivDigCalRun(CalRunShortRequest) {
    QEM_CAL_UNBUILT("UnivDigCalRun");
    return 0;
}

// No check record is made: the caller gets null for any channel, node or settings.
QEM_CAPI CalCheckResult *HiLevCalCheck(_genchan *, struct _netnode *, long, void *, float, int) {
    QEM_CAL_UNBUILT("HiLevCalCheck");
    return nullptr;
}

QEM_CAPI CalCheckResult *GenTCCalCheck(_genchan *, struct _netnode *, long, void *, float, int) {
    QEM_CAL_UNBUILT("GenTCCalCheck");
    return nullptr;
}

QEM_CAPI CalCheckResult *UnivDigCalCheck(_genchan *, struct _netnode *, long, void *, float, int) {
    QEM_CAL_UNBUILT("UnivDigCalCheck");
    return nullptr;
}

// No values are read or written through the pointers given; 0 is returned.
QEM_CAPI int GetGrpHiLevCalValues(HWND, TSharedGlobal *, TSpeKIVCardDevSet *, float, float *, int) {
    QEM_CAL_UNBUILT("GetGrpHiLevCalValues");
    return 0;
}

QEM_CAPI int HiLevGrpZeroAdj(ZeroAdjRequest) {
    QEM_CAL_UNBUILT("HiLevGrpZeroAdj");
    return 0;
}

QEM_CAPI int UnivDigGrpZeroAdj(ZeroAdjRequest) {
    QEM_CAL_UNBUILT("UnivDigGrpZeroAdj");
    return 0;
}

QEM_CAPI int GenTCGrpZeroAdj(TypedZeroAdjRequest) {
    QEM_CAL_UNBUILT("GenTCGrpZeroAdj");
    return 0;
}

// When a pointer is given it is cleared, so the caller reads "nothing adjusted" rather than
// whatever it held before; a null pointer is accepted.
QEM_CAPI int GenTCFSSigChk(HWND, _genchan *, void *, int, int *adjusted) {
    QEM_CAL_UNBUILT("GenTCFSSigChk");
    if (adjusted != nullptr)
        *adjusted = 0;
    return 0;
}

QEM_CAPI int UnivDigFSSigChk(HWND, _genchan *, void *, int, int *adjusted) {
    QEM_CAL_UNBUILT("UnivDigFSSigChk");
    if (adjusted != nullptr)
        *adjusted = 0;
    return 0;
}

// No spec string is built: null is returned and the channel is left unchanged.
QEM_CAPI char *XDHiLevBldSpecStr(_genchan *) {
    QEM_CAL_UNBUILT("XDHiLevBldSpecStr");
    return nullptr;
}

QEM_CAPI char *XDGenTCBldSpecStr(_genchan *) {
    QEM_CAL_UNBUILT("XDGenTCBldSpecStr");
    return nullptr;
}

QEM_CAPI char *XDUnivDigBldSpecStr(_genchan *) {
    QEM_CAL_UNBUILT("XDUnivDigBldSpecStr");
    return nullptr;
}

