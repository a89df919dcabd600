// Fixture hardware board type "FXHARD".
#include "fxcommon.h"

QEM_CAPI int32_t FXHARDInit(void *arg) {
    auto *h = static_cast<_genhard *>(arg);
    h->ModRec = fx::newParms();
    return h->ModRec != nullptr;
}
QEM_CAPI int32_t FXHARDLoad(void *arg, TQEMReadProfileState *s) {
    auto *h = static_cast<_genhard *>(arg);
    return fx::load(h->ModRec, h->Section, s);
}
QEM_CAPI int32_t FXHARDSave(void *arg, int32_t *smart, TQEMWriteProfileState *s) {
    auto *h = static_cast<_genhard *>(arg);
    (void)smart;
    return fx::save(h->ModRec, h->Section, s);
}
QEM_CAPI int32_t FXHARDDestroy(void *arg) {
    auto *h = static_cast<_genhard *>(arg);
    free(h->ModRec);
    h->ModRec = nullptr;
    return 1;
}
QEM_CAPI int32_t FXHARDChkLoadX(void *) { return 1; }
QEM_CAPI int32_t FXHARDResetInAvail(void *) { return 1; }
QEM_CAPI int32_t FXHARDResetOutAvail(void *) { return 1; }
QEM_CAPI int32_t FXHARDFilList(void *arg, FILE *f) { return fx::list(static_cast<_genhard *>(arg)->ModRec, f); }
