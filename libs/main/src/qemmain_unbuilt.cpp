// Test, device and data-set commands of the setup document that are not built yet.
#include "kivmstack.h"
#include "main_internal.h"

// Each operation says once that it is not built yet and refuses.
#define UNBUILT(name)                                                              \
    do {                                                                           \
        static bool told = false;                                                  \
        if (!told) {                                                               \
            told = true;                                                           \
            fprintf(stderr, "qemmsmain: %s is not built yet\n", name);           \
        }                                                                          \
    } while (0)

int32_t QemMain::BatchKIVSummary(int32_t, int32_t, int32_t) {
    UNBUILT("QemMain::BatchKIVSummary");
    return 0;
}

int32_t QemMain::BatchKIVProlog(_tstrList *) {
    UNBUILT("QemMain::BatchKIVProlog");
    return 0;
}

int32_t QemMain::VerifyTestSetup(_tstrList **, _tstrList **, _ptrList **, _tstrList **, _tstrList **, _tstrList **, int32_t *, TSpeKIVPCMConfig *, int32_t *, int32_t, int32_t *, int32_t *) {
    UNBUILT("QemMain::VerifyTestSetup");
    return 0;
}

int32_t QemMain::VerifyTestHardware() {
    UNBUILT("QemMain::VerifyTestHardware");
    return 0;
}

int32_t QemMain::DownLoadSimFile(const char *, const char *) {
    UNBUILT("QemMain::DownLoadSimFile");
    return 0;
}

int32_t QemMain::DownLoadStateMap(const char *, int32_t) {
    UNBUILT("QemMain::DownLoadStateMap");
    return 0;
}

int32_t QemMain::DownLoadCatFluid(const char *, int32_t) {
    UNBUILT("QemMain::DownLoadCatFluid");
    return 0;
}

int32_t QemMain::DownLoadCatFlow(const char *, int32_t) {
    UNBUILT("QemMain::DownLoadCatFlow");
    return 0;
}

int32_t QemMain::ChanUsedInCC(const char *, const char *) {
    UNBUILT("QemMain::ChanUsedInCC");
    return 0;
}

int32_t QemMain::ChanUsedInDM(const char *, const char *) {
    UNBUILT("QemMain::ChanUsedInDM");
    return 0;
}

int32_t QemMain::GetUnusedNetChsList(const char *, long, _tstrList **) {
    UNBUILT("QemMain::GetUnusedNetChsList");
    return 0;
}

int32_t QemMain::SaveXdcrChanInfo(const char *, int32_t) {
    UNBUILT("QemMain::SaveXdcrChanInfo");
    return 0;
}

int32_t QemMain::DoGetStatus(TSpeKIVTestStatus *, TGenKIVRunState *, char *, char *, long *) {
    UNBUILT("QemMain::DoGetStatus");
    return 0;
}

int32_t QemMain::DoGetStatus_Main(TSpeKIVTestStatus *, TGenKIVRunState *, char *, char *, long *) {
    UNBUILT("QemMain::DoGetStatus_Main");
    return 0;
}

int32_t QemMain::DoPrepInit_1(int32_t *) {
    UNBUILT("QemMain::DoPrepInit_1");
    return 0;
}

int32_t QemMain::DoPrepInit_2(_netnode *, TKIVTestInitParms *, int32_t *, int32_t) {
    UNBUILT("QemMain::DoPrepInit_2");
    return 0;
}

int32_t QemMain::DoPrepInit_3(uint32_t, TKIVTestInitParms *, const char *, int32_t) {
    UNBUILT("QemMain::DoPrepInit_3");
    return 0;
}

int32_t QemMain::DoInit_Main(TKIVTestInitParms *, const char *, uint16_t, int32_t) {
    UNBUILT("QemMain::DoInit_Main");
    return 0;
}

int32_t QemMain::DoInit() {
    UNBUILT("QemMain::DoInit");
    return 0;
}

int32_t QemMain::_TAPI_Rezero(int32_t, char **) {
    UNBUILT("QemMain::_TAPI_Rezero");
    return 0;
}

int32_t QemMain::DoRefShunt() {
    UNBUILT("QemMain::DoRefShunt");
    return 0;
}

int32_t QemMain::DoAOMFile(char **) {
    UNBUILT("QemMain::DoAOMFile");
    return 0;
}

int32_t QemMain::DoAOMFile_Main(const char *, uint32_t, uint32_t) {
    UNBUILT("QemMain::DoAOMFile_Main");
    return 0;
}

int32_t QemMain::DoRemoteCtrl_Main() {
    UNBUILT("QemMain::DoRemoteCtrl_Main");
    return 0;
}

int32_t QemMain::DoRemoteCtrl() {
    UNBUILT("QemMain::DoRemoteCtrl");
    return 0;
}

int32_t QemMain::DoPrepRun_1(int32_t, int32_t, uint16_t *, int32_t *, int32_t, int32_t *) {
    UNBUILT("QemMain::DoPrepRun_1");
    return 0;
}

int32_t QemMain::DoRun_Main(uint16_t, const char *, int32_t) {
    UNBUILT("QemMain::DoRun_Main");
    return 0;
}

int32_t QemMain::DoRun(int32_t, const char *) {
    UNBUILT("QemMain::DoRun");
    return 0;
}

int32_t QemMain::DoPrepShunts_1(TSpeKIVTestStatus *) {
    UNBUILT("QemMain::DoPrepShunts_1");
    return 0;
}

int32_t QemMain::DoShunts_Main(TSpeKIVTestStatus *, _ptrList *) {
    UNBUILT("QemMain::DoShunts_Main");
    return 0;
}

int32_t QemMain::DoShunts() {
    UNBUILT("QemMain::DoShunts");
    return 0;
}

int32_t QemMain::DoGetUserTrig(int32_t *, int32_t *) {
    UNBUILT("QemMain::DoGetUserTrig");
    return 0;
}

int32_t QemMain::DoSetUserTrig(int32_t *) {
    UNBUILT("QemMain::DoSetUserTrig");
    return 0;
}

int32_t QemMain::DoPrepStop_1(int32_t *, TSpeKIVErrStatus *, TSpeKIVTestStatus *, int32_t *, int32_t) {
    UNBUILT("QemMain::DoPrepStop_1");
    return 0;
}

int32_t QemMain::DoStop_Main(TSpeKIVTestStatus *, int32_t) {
    UNBUILT("QemMain::DoStop_Main");
    return 0;
}

int32_t QemMain::DoStop() {
    UNBUILT("QemMain::DoStop");
    return 0;
}

int32_t QemMain::DoPrepEnd_1(int32_t) {
    UNBUILT("QemMain::DoPrepEnd_1");
    return 0;
}

int32_t QemMain::DoEnd_Main() {
    UNBUILT("QemMain::DoEnd_Main");
    return 0;
}

int32_t QemMain::DoEnd() {
    UNBUILT("QemMain::DoEnd");
    return 0;
}

int32_t QemMain::DoEndFromInit() {
    UNBUILT("QemMain::DoEndFromInit");
    return 0;
}

int32_t QemMain::RemoteCtrlChange(int32_t) {
    UNBUILT("QemMain::RemoteCtrlChange");
    return 0;
}






int32_t QemMain::DoGetSetup(const char *) {
    UNBUILT("QemMain::DoGetSetup");
    return 0;
}

int32_t QemMain::DoClearKIVRdsk() {
    UNBUILT("QemMain::DoClearKIVRdsk");
    return 0;
}

int32_t QemMain::DoFormat() {
    UNBUILT("QemMain::DoFormat");
    return 0;
}

int32_t QemMain::DoReset() {
    UNBUILT("QemMain::DoReset");
    return 0;
}

int32_t QemMain::DoSetKIVRate(float) {
    UNBUILT("QemMain::DoSetKIVRate");
    return 0;
}

int32_t QemMain::DoSetResetOpts(int32_t, int32_t) {
    UNBUILT("QemMain::DoSetResetOpts");
    return 0;
}

int32_t QemMain::DoSetKIVAOMInvert(int32_t) {
    UNBUILT("QemMain::DoSetKIVAOMInvert");
    return 0;
}

int32_t QemMain::DoSetKIVDigitalIO(uint16_t) {
    UNBUILT("QemMain::DoSetKIVDigitalIO");
    return 0;
}

int32_t QemMain::DoGetKIVRate(float *) {
    UNBUILT("QemMain::DoGetKIVRate");
    return 0;
}

int32_t QemMain::DoGetResetOpts(int32_t *, int32_t *) {
    UNBUILT("QemMain::DoGetResetOpts");
    return 0;
}

int32_t QemMain::DoGetKIVAOMInvert(int32_t *) {
    UNBUILT("QemMain::DoGetKIVAOMInvert");
    return 0;
}

int32_t QemMain::DoGetKIVDigitalIO(uint16_t *) {
    UNBUILT("QemMain::DoGetKIVDigitalIO");
    return 0;
}

int32_t QemMain::DoSetClock() {
    UNBUILT("QemMain::DoSetClock");
    return 0;
}

int32_t QemMain::DoDiagnostic(const char *) {
    UNBUILT("QemMain::DoDiagnostic");
    return 0;
}
