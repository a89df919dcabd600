// The type "XDMS_FAKE": a high-level record whose operations are the generic transducer
// operations and nothing else, so that a test reaches them as the channel list does.
#include <stdlib.h>
#include <string.h>

#include "qemchan.h"

namespace {
_hilevxdcr *rec(_genchan *c) { return static_cast<_hilevxdcr *>(c->XdcrRec); }
} // namespace

// Every operation under the prefix "XDMS_FAKE" (no name of the transducer library's own:
// the look-up by name is global).
#define FAKE_TYPE(PREFIX) \
QEM_CAPI int32_t PREFIX##Init(_genchan *c) { \
    snprintf(c->HardType, sizeof c->HardType, "MS_HILEV"); \
    c->XdcrRec = calloc(1, sizeof(_hilevxdcr)); \
    c->SpecText = static_cast<char *>(calloc(1, 256)); \
    if (c->XdcrRec == nullptr || c->SpecText == nullptr) \
        return 0; \
    GenXdcrInit(c, 101, &rec(c)->Gen); \
    c->ChanDataType = 32; \
    snprintf(rec(c)->Gen.SigUnits, sizeof rec(c)->Gen.SigUnits, "volts"); \
    return 1; \
} \
 \
QEM_CAPI int32_t PREFIX##Copy(_genchan *source, _genchan *target, int32_t) { \
    GenXdcrCopy(target, source); \
    target->XdcrRec = malloc(sizeof(_hilevxdcr)); \
    target->SpecText = static_cast<char *>(malloc(256)); \
    if (target->XdcrRec == nullptr || target->SpecText == nullptr) \
        return 0; \
    memcpy(target->XdcrRec, source->XdcrRec, sizeof(_hilevxdcr)); \
    memcpy(target->SpecText, source->SpecText, 256); \
    return 1; \
} \
 \
QEM_CAPI int32_t PREFIX##Destroy(_genchan *c) { \
    GenXdcrDestroy(c); \
    free(c->XdcrRec); \
    free(c->SpecText); \
    c->XdcrRec = nullptr; \
    c->SpecText = nullptr; \
    return 1; \
} \
 \
QEM_CAPI int32_t PREFIX##Load(_genchan *c, TQEMReadProfileState *state, int32_t verify) { \
    return GenXdcrLoad(c, &rec(c)->Gen, state, verify); \
} \
 \
QEM_CAPI int32_t PREFIX##Save(_genchan *c, TQEMWriteProfileState *state) { \
    GenXdcrSave(c, &rec(c)->Gen, state); \
    return 1; \
} \
 \
QEM_CAPI int32_t PREFIX##FilList(_genchan *c, FILE *f) { \
    GenXdcrFilList(c, &rec(c)->Gen, f); \
    return 1; \
} \
 \
QEM_CAPI int32_t PREFIX##BatchKIV(_genchan *c) { \
    GenXdcrBatchKIV(c, &rec(c)->Gen, 1.0f); \
    return 1; \
} \
 \
QEM_CAPI int32_t PREFIX##CheckRate(_genchan *c) { return GenXdcrCheckRate(c, 101); }

FAKE_TYPE(XDMS_FAKE)
