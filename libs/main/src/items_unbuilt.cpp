// Listing, batch script and verification operations of the item modules that are not built yet.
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

// Each operation has its own static flag from the macro, so each prints its notice to stderr once
// per process and is silent on later calls. Nothing is written to the stream.
void _TAPI_CHardModule::WrtListFile(FILE *) {
    UNBUILT("_TAPI_CHardModule::WrtListFile");
}

void _TAPI_CHardModule::WrtTabDelFile(FILE *) {
    UNBUILT("_TAPI_CHardModule::WrtTabDelFile");
}

// Returns 0 for any pair of lists without looking at either.
int32_t _TAPI_CHardModule::HardListsDiffer(_genhard *, _genhard *) {
    UNBUILT("_TAPI_CHardModule::HardListsDiffer");
    return 0;
}

// Refuses without confirming anything: returns 0, and the timeout and output pointer are not
// touched.
int32_t _TAPI_CHardModule::ConfirmKIVHardList(_genhard *, float, int32_t *) {
    UNBUILT("_TAPI_CHardModule::ConfirmKIVHardList");
    return 0;
}

// Refuses with 0.
int32_t _TAPI_CHardModule::VerifyKIVHardList() {
    UNBUILT("_TAPI_CHardModule::VerifyKIVHardList");
    return 0;
}

void _TAPI_CChanModule::WrtListFile(FILE *) {
    UNBUILT("_TAPI_CChanModule::WrtListFile");
}

// The count pointer is not written, so the caller's value stays as it was.
void _TAPI_CChanModule::BatchKIVList(int32_t *) {
    UNBUILT("_TAPI_CChanModule::BatchKIVList");
}

void _TAPI_CChanModule::VerifyLoad() {
    UNBUILT("_TAPI_CChanModule::VerifyLoad");
}

// Returns 0 without using the window, text or flag.
unsigned long _TAPI_CChanModule::Verify_MPBISR(HWND, const char *, int32_t) {
    UNBUILT("_TAPI_CChanModule::Verify_MPBISR");
    return 0;
}

// Both lists are left as passed.
void _TAPI_CChanModule::FilterFileList(_tstrList **, _tstrList **) {
    UNBUILT("_TAPI_CChanModule::FilterFileList");
}

// Every connection ID is refused with 0.
int32_t _TAPI_CChanModule::ValidNetConnID(_genchan *, int32_t) {
    UNBUILT("_TAPI_CChanModule::ValidNetConnID");
    return 0;
}

// None of the output lists is filled; the result is 0.
int32_t _TAPI_CChanModule::VerifyNetList(const char *, _tstrList **, _tstrList **, _ptrList **) {
    UNBUILT("_TAPI_CChanModule::VerifyNetList");
    return 0;
}

void _TAPI_CChanModule::RunGrpDisplay(int32_t, _netnode *, long, int32_t, _ptrList *, float, int32_t) {
    UNBUILT("_TAPI_CChanModule::RunGrpDisplay");
}

void _TAPI_CChanModule::RunDisplay(int32_t, _netnode *, long, _genchan *, float, int32_t) {
    UNBUILT("_TAPI_CChanModule::RunDisplay");
}

void _TAPI_CChanModule::DispAmplifier(_netnode *, long, _genchan *, float) {
    UNBUILT("_TAPI_CChanModule::DispAmplifier");
}

// Returns 0 without running any calibration option.
int32_t _TAPI_CChanModule::RunCalOptions(int32_t, _netnode *, long, int32_t, _ptrList *, float, int32_t) {
    UNBUILT("_TAPI_CChanModule::RunCalOptions");
    return 0;
}

void _TAPI_CChanModule::SmartModuleOptions(_netnode *, long, int32_t, _ptrList *) {
    UNBUILT("_TAPI_CChanModule::SmartModuleOptions");
}

void _TAPI_CChanModule::RemoteGrpChanDelete(long, long *) {
    UNBUILT("_TAPI_CChanModule::RemoteGrpChanDelete");
}

void _TAPI_CSoftModule::WrtListFile(FILE *) {
    UNBUILT("_TAPI_CSoftModule::WrtListFile");
}

void _TAPI_CSoftModule::BatchKIVList(int32_t *) {
    UNBUILT("_TAPI_CSoftModule::BatchKIVList");
}

// The list and count are left unordered and unchanged; the result is 0.
int32_t _TAPI_CSoftModule::OrderSoftList(_gensoft **, int32_t *, int32_t) {
    UNBUILT("_TAPI_CSoftModule::OrderSoftList");
    return 0;
}

// Both verification passes refuse with 0 and leave their output lists empty of new entries.
int32_t _TAPI_CSoftModule::VerifyList_1(const char *) {
    UNBUILT("_TAPI_CSoftModule::VerifyList_1");
    return 0;
}

int32_t _TAPI_CSoftModule::VerifyList_2(const char *, _tstrList **, _tstrList **, _tstrList **, _tstrList **, int32_t *) {
    UNBUILT("_TAPI_CSoftModule::VerifyList_2");
    return 0;
}

void _TAPI_CSoftModule::VerifyLoad_1(const char *) {
    UNBUILT("_TAPI_CSoftModule::VerifyLoad_1");
}

void _TAPI_CSoftModule::VerifyLoad_2(const char *) {
    UNBUILT("_TAPI_CSoftModule::VerifyLoad_2");
}

void _TAPI_CDataModule::WrtListFile(FILE *) {
    UNBUILT("_TAPI_CDataModule::WrtListFile");
}

// Neither the count nor the flags argument is used.
void _TAPI_CDataModule::BatchKIVList(int32_t *, uint32_t) {
    UNBUILT("_TAPI_CDataModule::BatchKIVList");
}

// Storage is never checked; returns 0.
int32_t _TAPI_CDataModule::CheckPCMStorage(const char *) {
    UNBUILT("_TAPI_CDataModule::CheckPCMStorage");
    return 0;
}

// Every data mode's connection ID is refused with 0.
int32_t _TAPI_CDataModule::ValidNetConnID(_gendata *, int32_t) {
    UNBUILT("_TAPI_CDataModule::ValidNetConnID");
    return 0;
}

// Returns 0 without filling the list or the count.
int32_t _TAPI_CDataModule::VerifyNetList(const char *, _tstrList **, int32_t *) {
    UNBUILT("_TAPI_CDataModule::VerifyNetList");
    return 0;
}

void _TAPI_CDataModule::VerifyLoad() {
    UNBUILT("_TAPI_CDataModule::VerifyLoad");
}
