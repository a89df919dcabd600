// Fixture hardware board type "FXHARD".
#include "fxcommon.h"
#include "qemlists.h"

// Returns 0 when the parameter block cannot be allocated; the later calls read ModRec and expect
// it set.
QEM_CAPI int32_t FXHARDInit(void *arg) {
    auto *h = static_cast<_genhard *>(arg);
    h->ModRec = fx::newParms();
    return h->ModRec != nullptr;
}
QEM_CAPI int32_t FXHARDLoad(_genhard *arg, TQEMReadProfileState *s) {
    auto *h = static_cast<_genhard *>(arg);
    return fx::load(h->ModRec, h->Section, s);
}
// The smart flag is neither read nor written; only the parameter is saved.
QEM_CAPI int32_t FXHARDSave(_genhard *arg, int32_t *smart, TQEMWriteProfileState *s) {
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
// These checks and resets always succeed for fixture boards.
QEM_CAPI int32_t FXHARDChkLoadX(void *) { return 1; }
QEM_CAPI int32_t FXHARDResetInAvail(void *) { return 1; }
QEM_CAPI int32_t FXHARDResetOutAvail(void *) { return 1; }
QEM_CAPI int32_t FXHARDFilList(_genhard *arg, FILE *f) { return fx::list(static_cast<_genhard *>(arg)->ModRec, f); }

// What the hardware comparison, take-over and the checks of a test call.
QEM_CAPI int32_t FXHARDCompare(_genhard *a, _genhard *b) {
    // Boards count as equal (1) only when both blocks exist and hold the same parameter. A missing
    // block makes them differ.
    const auto *pa = static_cast<fx::Parms *>(static_cast<_genhard *>(a)->ModRec);
    const auto *pb = static_cast<fx::Parms *>(static_cast<_genhard *>(b)->ModRec);
    return (pa != nullptr && pb != nullptr && strcmp(pa->parm, pb->parm) == 0) ? 1 : 0;
}
QEM_CAPI int32_t FXHARDChk4Run(void *h) { return fx::check(static_cast<_genhard *>(h)->ModRec, "Chk4Run"); }
// Appends a tab and the parameter with no line end, so the caller controls the rest of the row.
QEM_CAPI int32_t FXHARDTabDelList(_genhard *h, FILE *f) {
    const auto *p = static_cast<fx::Parms *>(static_cast<_genhard *>(h)->ModRec);
    if (p != nullptr && f != nullptr)
        fprintf(f, "\t%s", p->parm);
    return 1;
}
// Copies the whole 64-byte field, terminator included. The target is left untouched when either
// block is missing, and the result is 1 either way.
QEM_CAPI int32_t FXHARDCopyConfig(_genhard *from, _genhard *to, int32_t) {
    auto *pf = static_cast<fx::Parms *>(static_cast<_genhard *>(from)->ModRec);
    auto *pt = static_cast<fx::Parms *>(static_cast<_genhard *>(to)->ModRec);
    if (pf != nullptr && pt != nullptr)
        memcpy(pt->parm, pf->parm, sizeof pt->parm);
    return 1;
}
