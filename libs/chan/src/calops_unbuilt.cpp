// The transducer types' calibration operations that the group calibration, zero
// adjustment and checks call and that are not built yet. Each says once that it is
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

QEM_CAPI int GenDigPCCalRun(CounterCalRunRequest) {
    QEM_CAL_UNBUILT("GenDigPCCalRun");
    return 0;
}

QEM_CAPI int HiLevCalRun(CalRunShortRequest) {
    QEM_CAL_UNBUILT("HiLevCalRun");
    return 0;
}

QEM_CAPI int HlssCalRun(CalRunRequest) {
    QEM_CAL_UNBUILT("HlssCalRun");
    return 0;
}

QEM_CAPI int LoLevCalRun(LoLevCalRunArgs) {
    QEM_CAL_UNBUILT("LoLevCalRun");
    return 0;
}

QEM_CAPI int GenTCCalRun(CalRunRequest) {
    QEM_CAL_UNBUILT("GenTCCalRun");
    return 0;
}

QEM_CAPI int BridgeCalRun(CalRunRequest) {
    QEM_CAL_UNBUILT("BridgeCalRun");
    return 0;
}

QEM_CAPI int UnivDigCalRun(CalRunShortRequest) {
    QEM_CAL_UNBUILT("UnivDigCalRun");
    return 0;
}

QEM_CAPI int GenVirtCalRun(CalRunShortRequest) {
    QEM_CAL_UNBUILT("GenVirtCalRun");
    return 0;
}

QEM_CAPI CalCheckResult *GenDigPCCalCheck(int, _genchan *, struct _netnode *, long, void *, float, int) {
    QEM_CAL_UNBUILT("GenDigPCCalCheck");
    return nullptr;
}

QEM_CAPI CalCheckResult *HiLevCalCheck(_genchan *, struct _netnode *, long, void *, float, int) {
    QEM_CAL_UNBUILT("HiLevCalCheck");
    return nullptr;
}

QEM_CAPI CalCheckResult *HlssCalCheck(_genchan *, struct _netnode *, long, void *, float, int) {
    QEM_CAL_UNBUILT("HlssCalCheck");
    return nullptr;
}

QEM_CAPI CalCheckResult *LoLevCalCheck(_genchan *, struct _netnode *, long, void *, float, int) {
    QEM_CAL_UNBUILT("LoLevCalCheck");
    return nullptr;
}

QEM_CAPI CalCheckResult *GenTCCalCheck(_genchan *, struct _netnode *, long, void *, float, int) {
    QEM_CAL_UNBUILT("GenTCCalCheck");
    return nullptr;
}

QEM_CAPI CalCheckResult *BridgeCalCheck(_genchan *, struct _netnode *, long, void *, float, int) {
    QEM_CAL_UNBUILT("BridgeCalCheck");
    return nullptr;
}

QEM_CAPI CalCheckResult *UnivDigCalCheck(_genchan *, struct _netnode *, long, void *, float, int) {
    QEM_CAL_UNBUILT("UnivDigCalCheck");
    return nullptr;
}

QEM_CAPI CalCheckResult *GenVirtCalCheck(_genchan *, struct _netnode *, long, void *, float, int) {
    QEM_CAL_UNBUILT("GenVirtCalCheck");
    return nullptr;
}

QEM_CAPI int GetGrpHiLevCalValues(HWND, TSharedGlobal *, TSpeKIVCardDevSet *, float, float *, int) {
    QEM_CAL_UNBUILT("GetGrpHiLevCalValues");
    return 0;
}

QEM_CAPI int GetGrpHlssCalValues(TSharedGlobal *, TSpeKIVCardDevSet *, float, float *, int) {
    QEM_CAL_UNBUILT("GetGrpHlssCalValues");
    return 0;
}

QEM_CAPI int GetGrpLoLevCalValues(TSharedGlobal *, TSpeKIVCardDevSet *, float, float *, int) {
    QEM_CAL_UNBUILT("GetGrpLoLevCalValues");
    return 0;
}

QEM_CAPI int GetGrpBridgeCalValues(TSharedGlobal *, TSpeKIVCardDevSet *, float, float *, int) {
    QEM_CAL_UNBUILT("GetGrpBridgeCalValues");
    return 0;
}

QEM_CAPI int GetGrpGenVirtCalValues(HWND, TSharedGlobal *, int, TSpeKIVCardDevSet *, float, float *, int) {
    QEM_CAL_UNBUILT("GetGrpGenVirtCalValues");
    return 0;
}

QEM_CAPI int GetLoLevCalShunt(void *, TSharedGlobal *, TSpeKIVCardDevSet *, ShuntStepResult *, int, int, int, int, void *) {
    QEM_CAL_UNBUILT("GetLoLevCalShunt");
    return 0;
}

QEM_CAPI int GetHlssCalShunt(void *, TSharedGlobal *, TSpeKIVCardDevSet *, ShuntStepResult *, int, int, int, void *) {
    QEM_CAL_UNBUILT("GetHlssCalShunt");
    return 0;
}

QEM_CAPI int GetBridgeCalShunt(void *, TSharedGlobal *, TSpeKIVCardDevSet *, ShuntStepResult *, int, int, int, void *) {
    QEM_CAL_UNBUILT("GetBridgeCalShunt");
    return 0;
}

QEM_CAPI int GenDigPCGrpZeroAdj(CounterZeroAdjRequest) {
    QEM_CAL_UNBUILT("GenDigPCGrpZeroAdj");
    return 0;
}

QEM_CAPI int HiLevGrpZeroAdj(ZeroAdjRequest) {
    QEM_CAL_UNBUILT("HiLevGrpZeroAdj");
    return 0;
}

QEM_CAPI int HlssGrpZeroAdj(ZeroAdjRequest) {
    QEM_CAL_UNBUILT("HlssGrpZeroAdj");
    return 0;
}

QEM_CAPI int LoLevGrpZeroAdj(ZeroAdjRequest) {
    QEM_CAL_UNBUILT("LoLevGrpZeroAdj");
    return 0;
}

QEM_CAPI int BridgeGrpZeroAdj(ZeroAdjRequest) {
    QEM_CAL_UNBUILT("BridgeGrpZeroAdj");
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

QEM_CAPI int GenVirtGrpZeroAdj(TypedZeroAdjRequest) {
    QEM_CAL_UNBUILT("GenVirtGrpZeroAdj");
    return 0;
}

QEM_CAPI int GenDigPCFSSigChk(HWND, _genchan *, void *, int, int *adjusted) {
    QEM_CAL_UNBUILT("GenDigPCFSSigChk");
    if (adjusted != nullptr)
        *adjusted = 0;
    return 0;
}

QEM_CAPI int LoLevFSSigChk(HWND, _genchan *, void *, int, int *adjusted) {
    QEM_CAL_UNBUILT("LoLevFSSigChk");
    if (adjusted != nullptr)
        *adjusted = 0;
    return 0;
}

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

QEM_CAPI void XDGenDigPCBldSpecStr(int, _genchan *) {
    QEM_CAL_UNBUILT("XDGenDigPCBldSpecStr");
}

QEM_CAPI void XDHiLevBldSpecStr(_genchan *) {
    QEM_CAL_UNBUILT("XDHiLevBldSpecStr");
}

QEM_CAPI void XDHlssBldSpecStr(_genchan *) {
    QEM_CAL_UNBUILT("XDHlssBldSpecStr");
}

QEM_CAPI void XDLoLevBldSpecStr(_genchan *) {
    QEM_CAL_UNBUILT("XDLoLevBldSpecStr");
}

QEM_CAPI void XDGenTCBldSpecStr(_genchan *) {
    QEM_CAL_UNBUILT("XDGenTCBldSpecStr");
}

QEM_CAPI void XDBridgeBldSpecStr(_genchan *) {
    QEM_CAL_UNBUILT("XDBridgeBldSpecStr");
}

QEM_CAPI void XDUnivDigBldSpecStr(_genchan *) {
    QEM_CAL_UNBUILT("XDUnivDigBldSpecStr");
}

QEM_CAPI void XDVirtualBldSpecStr(_genchan *) {
    QEM_CAL_UNBUILT("XDVirtualBldSpecStr");
}
