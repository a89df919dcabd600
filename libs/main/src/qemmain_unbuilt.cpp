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

// Each function here expands the macro into its own body, so each gets its own static flag. The
// first call prints that function's name to stderr and later calls print nothing. Every call
// returns 0 without reading any parameter, which is why the parameters are left unnamed.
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

// The FILE pointer passed in is never written to; the single message always goes to stderr.
int32_t QemMain::WUDQuickView(const char *, FILE *, const char *) {
    UNBUILT("QemMain::WUDQuickView");
    return 0;
}

// Returns 0 on every call, including the first one, which also prints.
int32_t QemMain::WUDXlatMuxFrames(const char *, int32_t) {
    UNBUILT("QemMain::WUDXlatMuxFrames");
    return 0;
}
