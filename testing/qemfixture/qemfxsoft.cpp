// Fixture computed channel type "FXSOFT": up to three outputs and eight inputs; its
// rate is the rate of its first input.
#include "fxcommon.h"
#include "qemlookup.h"
#include "qemwin.h"

QEM_CAPI int32_t FXSOFTInit(void *arg) {
    auto *s = static_cast<_gensoft *>(arg);
    s->Parms = fx::newParms();
    s->MaxIDs = 3;
    s->MaxInputChs = 8;
    s->ChanDataType = 32;
    return s->Parms != nullptr;
}
QEM_CAPI int32_t FXSOFTLoad(_gensoft *arg, TQEMReadProfileState *st) {
    auto *s = static_cast<_gensoft *>(arg);
    return fx::load(s->Parms, s->Section, st);
}
QEM_CAPI int32_t FXSOFTSave(_gensoft *arg, TQEMWriteProfileState *st) {
    auto *s = static_cast<_gensoft *>(arg);
    return fx::save(s->Parms, s->Section, st);
}
QEM_CAPI int32_t FXSOFTDestroy(void *arg) {
    auto *s = static_cast<_gensoft *>(arg);
    free(s->Parms);
    s->Parms = nullptr;
    fx::freeIds(s->IDs, s->NumIDs);
    fx::freeIds(s->InputChIDs, s->NumInputChs);
    return 1;
}
QEM_CAPI int32_t FXSOFTSetRate(_gensoft *arg, HWND, int32_t) {
    auto *s = static_cast<_gensoft *>(arg);
    float rate = 0;
    // "drift": a rate that changes at every call and so never settles.
    if (s->Parms != nullptr && strcmp(static_cast<fx::Parms *>(s->Parms)->parm, "drift") == 0) {
        s->SampleRate += 1.0f;
        return 1;
    }
    if (s->NumInputChs > 0 && s->InputChIDs != nullptr && GetChanSampRate(s->InputChIDs[0], s->Shared, &rate))
        s->SampleRate = rate;
    return 1;
}
QEM_CAPI int32_t FXSOFTSetInherit(void *) { return 1; }
QEM_CAPI int32_t FXSOFTFilList(_gensoft *arg, FILE *f) { return fx::list(static_cast<_gensoft *>(arg)->Parms, f); }

// What the ordering, the checks and the batch script of a test call.
QEM_CAPI int32_t FXSOFTBatchKIV(void *arg) {
    auto *s = static_cast<_gensoft *>(arg);
    return fx::batch(s->Parms, "ch", s->NumIDs > 0 ? s->IDs[0] : nullptr, s->Shared ? s->Shared->BatchFile : nullptr);
}
QEM_CAPI int32_t FXSOFTVerify(_gensoft *arg, HWND) { return fx::check(static_cast<_gensoft *>(arg)->Parms, "Verify"); }
QEM_CAPI int32_t FXSOFTUsesChan(_gensoft *, const char *) { return 0; }
// 1 when an input is neither a transducer channel nor an output of a placed record.
QEM_CAPI int32_t FXSOFTRefB4Def(_gensoft *arg, _ptrList *placed) {
    auto *s = static_cast<_gensoft *>(arg);
    for (int32_t i = 0; i < s->NumInputChs && s->InputChIDs != nullptr; ++i) {
        const char *in = s->InputChIDs[i];
        if (ChanIDExists(in, s->Shared))
            continue;
        bool found = false;
        for (_ptrList *e = placed; e != nullptr && !found; e = e->next) {
            const auto *o = static_cast<const _gensoft *>(e->data);
            for (int32_t k = 0; k < o->NumIDs && !found; ++k)
                found = strcmp(o->IDs[k], in) == 0;
        }
        if (!found)
            return 1;
    }
    return 0;
}
