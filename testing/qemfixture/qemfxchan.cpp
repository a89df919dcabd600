// Fixture transducer channel type "FXCHAN": up to four IDs; the connector "bad" is no
// connector, "busy" one that is taken; a rate must be positive.
#include "fxcommon.h"

QEM_CAPI int32_t FXCHANInit(void *arg) {
    auto *c = static_cast<_genchan *>(arg);
    c->XdcrRec = fx::newParms();
    c->MaxIDs = 4;
    c->ChanDataType = 32;
    fx::copyField(c->HardType, sizeof c->HardType, "FXHARD");
    return c->XdcrRec != nullptr;
}
QEM_CAPI int32_t FXCHANAvailConn(_genchan *arg, int32_t *valid) {
    auto *c = static_cast<_genchan *>(arg);
    *valid = strcmp(c->ConnID, "bad") != 0;
    return strcmp(c->ConnID, "busy") != 0;
}
QEM_CAPI int32_t FXCHANCheckRate(void *arg) { return static_cast<_genchan *>(arg)->SampleRate > 0; }
QEM_CAPI int32_t FXCHANLoad(_genchan *arg, TQEMReadProfileState *s, int32_t) {
    auto *c = static_cast<_genchan *>(arg);
    const int32_t ok = fx::load(c->XdcrRec, c->Section, s);
    // The parameter "logical" or "message" makes the channel a logical or a message
    // channel, as the data modes that need one of those inputs ask.
    if (ok) {
        const char *parm = static_cast<fx::Parms *>(c->XdcrRec)->parm;
        c->IsLogical = strcmp(parm, "logical") == 0;
        c->IsMessage = strcmp(parm, "message") == 0;
        // Fixture channels count as calibrated unless their parameter says "uncal".
        fx::copyField(c->CalDate, sizeof c->CalDate, strcmp(parm, "uncal") == 0 ? "" : "01/02/2026");
    }
    return ok;
}
QEM_CAPI int32_t FXCHANSave(_genchan *arg, TQEMWriteProfileState *s) {
    auto *c = static_cast<_genchan *>(arg);
    return fx::save(c->XdcrRec, c->Section, s);
}
QEM_CAPI int32_t FXCHANDestroy(void *arg) {
    auto *c = static_cast<_genchan *>(arg);
    free(c->XdcrRec);
    c->XdcrRec = nullptr;
    fx::freeIds(c->IDs, c->NumIDs);
    return 1;
}
QEM_CAPI int32_t FXCHANSetUnAvail(void *) { return 1; }
QEM_CAPI int32_t FXCHANFilList(_genchan *arg, FILE *f) { return fx::list(static_cast<_genchan *>(arg)->XdcrRec, f); }

// What the checks and the batch script of a test call.
QEM_CAPI int32_t FXCHANChkLoadX(void *arg) { return fx::check(static_cast<_genchan *>(arg)->XdcrRec, "ChkLoadX"); }
QEM_CAPI int32_t FXCHANChk4Run(void *arg) { return fx::check(static_cast<_genchan *>(arg)->XdcrRec, "Chk4Run"); }
QEM_CAPI int32_t FXCHANBatchKIV(_genchan *arg) {
    auto *c = static_cast<_genchan *>(arg);
    return fx::batch(c->XdcrRec, "ch", c->NumIDs > 0 ? c->IDs[0] : nullptr, c->Shared ? c->Shared->BatchFile : nullptr);
}
