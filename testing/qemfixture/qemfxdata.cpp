// Fixture data mode types: "FXDATA" takes up to 16 inputs and triggers from the
// standard set; "FXDATALATE" learns its maximum of 4 inputs only in its Load.
#include "fxcommon.h"
#include "qemwin.h"

namespace {
// Shared Init of both types: it allocates the zeroed parameter block that Load, Save, the checks
// and Destroy all reach through Params, and returns 0 when the allocation fails. FXDATALATE passes
// 0, so its MaxInputs stays 0 until its Load runs.
int32_t init(void *arg, int32_t maxInputs) {
    auto *d = static_cast<_gendata *>(arg);
    d->Params = fx::newParms();
    d->MaxInputs = maxInputs;
    d->TrigSet = 1;
    // The generic data mode checks judge the inputs as a time history's (any type).
    d->Kind = 1;
    fx::copyField(d->BoardType, sizeof d->BoardType, "FXHARD");
    return d->Params != nullptr;
}
// Connector "bad" gives *valid 0 and returns 1. "busy" gives *valid 1 and returns 0. Any other
// name gives 1 for both.
int32_t availConn(void *arg, int32_t *valid) {
    auto *d = static_cast<_gendata *>(arg);
    *valid = strcmp(d->Connector, "bad") != 0;
    return strcmp(d->Connector, "busy") != 0;
}
// fx::load returns 0 for a missing block or section, and for FxFail=1. In that last case the
// parameter has already been read into the block.
int32_t load(void *arg, TQEMReadProfileState *s) {
    auto *d = static_cast<_gendata *>(arg);
    return fx::load(d->Params, d->Section, s);
}
int32_t save(void *arg, TQEMWriteProfileState *s) {
    auto *d = static_cast<_gendata *>(arg);
    return fx::save(d->Params, d->Section, s);
}
// Nulling Params, and freeIds emptying Inputs and zeroing NumInputs, make a second Destroy free
// nothing.
int32_t destroy(void *arg) {
    auto *d = static_cast<_gendata *>(arg);
    free(d->Params);
    d->Params = nullptr;
    fx::freeIds(d->Inputs, d->NumInputs);
    return 1;
}
} // namespace

QEM_CAPI int32_t FXDATAInit(void *arg) { return init(arg, 16); }
QEM_CAPI int32_t FXDATAAvailConn(_gendata *arg, int32_t *valid) { return availConn(arg, valid); }
QEM_CAPI int32_t FXDATASetRate(void *) { return 1; }
QEM_CAPI int32_t FXDATALoad(_gendata *arg, TQEMReadProfileState *s) { return load(arg, s); }
QEM_CAPI int32_t FXDATASave(_gendata *arg, TQEMWriteProfileState *s) { return save(arg, s); }
QEM_CAPI int32_t FXDATADestroy(void *arg) { return destroy(arg); }
QEM_CAPI int32_t FXDATASetUnAvail(void *) { return 1; }
QEM_CAPI int32_t FXDATAFilList(_gendata *arg, FILE *f) { return fx::list(static_cast<_gendata *>(arg)->Params, f); }

QEM_CAPI int32_t FXDATALATEInit(void *arg) { return init(arg, 0); }
QEM_CAPI int32_t FXDATALATEAvailConn(_gendata *arg, int32_t *valid) { return availConn(arg, valid); }
QEM_CAPI int32_t FXDATALATESetRate(void *) { return 1; }
QEM_CAPI int32_t FXDATALATELoad(_gendata *arg, TQEMReadProfileState *s) {
    // Set before the load, so the limit of 4 holds even when Load refuses the item.
    static_cast<_gendata *>(arg)->MaxInputs = 4;
    return load(arg, s);
}
QEM_CAPI int32_t FXDATALATESave(_gendata *arg, TQEMWriteProfileState *s) { return save(arg, s); }
QEM_CAPI int32_t FXDATALATEDestroy(void *arg) { return destroy(arg); }
QEM_CAPI int32_t FXDATALATESetUnAvail(void *) { return 1; }
QEM_CAPI int32_t FXDATALATEFilList(_gendata *arg, FILE *f) { return fx::list(static_cast<_gendata *>(arg)->Params, f); }

// What the checks and the batch script of a test call; the parameter "pcm" makes the
// data mode store on the PC card.
namespace {
// With ID "DM1" and parameter "x", this writes "PROF_set %dm_DM1 FxParm x". It returns 0 with no
// shared block or batch file, or when the parameter is "nobatch".
int32_t batchData(_gendata *d) {
    return fx::batch(d->Params, "dm", d->ID, d->Shared != nullptr ? d->Shared->BatchFile : nullptr);
}
// *pcm is written only when both it and the block exist; otherwise the caller's value stays.
// Verify refuses only for the parameter "failVerify".
int32_t verifyData(_gendata *d, int32_t *pcm) {
    const auto *p = static_cast<fx::Parms *>(d->Params);
    if (pcm != nullptr && p != nullptr)
        *pcm = strcmp(p->parm, "pcm") == 0;
    return fx::check(d->Params, "Verify");
}
} // namespace
QEM_CAPI int32_t FXDATABatchKIV(_gendata *d) { return batchData(static_cast<_gendata *>(d)); }
QEM_CAPI int32_t FXDATAVerify(_gendata *d, HWND, int32_t *pcm) { return verifyData(static_cast<_gendata *>(d), pcm); }
// The int argument is ignored. Only the parameter "failChkLoadX" makes this check return 0.
QEM_CAPI int32_t FXDATAChkLoadX(_gendata *d, int32_t) { return fx::check(static_cast<_gendata *>(d)->Params, "ChkLoadX"); }
QEM_CAPI int32_t FXDATALATEBatchKIV(_gendata *d) { return batchData(static_cast<_gendata *>(d)); }
QEM_CAPI int32_t FXDATALATEVerify(_gendata *d, HWND, int32_t *pcm) { return verifyData(static_cast<_gendata *>(d), pcm); }
QEM_CAPI int32_t FXDATALATEChkLoadX(_gendata *d, int32_t) { return fx::check(static_cast<_gendata *>(d)->Params, "ChkLoadX"); }
