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


int32_t QemMain::DoInit() {
    UNBUILT("QemMain::DoInit");
    return 0;
}

int32_t QemMain::DoUpload(void *, const char *) {
    UNBUILT("QemMain::DoUpload");
    return 0;
}

int32_t QemMain::UploadWUCFile(void *, _netnode *, long, TWUCFileUploadInfo *) {
    UNBUILT("QemMain::UploadWUCFile");
    return 0;
}

int32_t QemMain::DoUpload_Main(void *, _netnode *, long, uint32_t, const char *) {
    UNBUILT("QemMain::DoUpload_Main");
    return 0;
}

int32_t QemMain::DoWUCConsolidate(void *, const char *, const char *) {
    UNBUILT("QemMain::DoWUCConsolidate");
    return 0;
}

int32_t QemMain::DoChainXlatMuxFrames() {
    UNBUILT("QemMain::DoChainXlatMuxFrames");
    return 0;
}

int32_t QemMain::WUDQuickView(const char *, FILE *, const char *) {
    UNBUILT("QemMain::WUDQuickView");
    return 0;
}

int32_t QemMain::WUDXlatMuxFrames(const char *, int32_t) {
    UNBUILT("QemMain::WUDXlatMuxFrames");
    return 0;
}
