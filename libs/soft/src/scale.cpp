// The engineering scaler and the smoothing filter.
#include "soft.h"

using namespace soft;

namespace {

// EngScale has no parameter block: Parms stays nullptr through Init and Copy, and there are no
// keys to save, list or batch. The spec text shows only the first input's data type and the fixed
// Flt32 output.
struct EngScale {
    static int Init(_gensoft *s) {
        GenSoftInit(s);
        s->Inherits = 1;
        s->Parms = nullptr;
        s->SpecText = newSpec();
        return 1;
    }
    static int Copy(_gensoft *src, _gensoft *dst) {
        GenSoftCopy(src, dst);
        // Parms is set to nullptr rather than copied, because this type never allocates a block.
        dst->Parms = nullptr;
        copyPlainSpec(src, dst);
        return 1;
    }
    static int Destroy(_gensoft *s) {
        destroyPlain(s);
        return 1;
    }
    static int Load(_gensoft *s, TQEMReadProfileState *) {
        EngScaleSpecText(s);
        return 1;
    }
    static int Save(_gensoft *, TQEMWriteProfileState *) { return 1; }
    static int FilList(_gensoft *, FILE *) { return 1; }
    static int BatchKIV(_gensoft *) { return 1; }
    static int Verify(_gensoft *s, HWND w) { // EngScaleVerifyInput
        if (!GenSoftVerifyNoMsgChs(w, s))
            return 0;
        Checker c{s, w};
        // A logical first input, or a found data type outside the six listed codes, ends Verify
        // when the checker says to stop. An input that cannot be found passes.
        if (checkArithInput(c, {776, 784, 800, 264, 272, 288}))
            return 0;
        // A node fault only clears the result, so a logged input fault and a node fault can both
        // be reported.
        if (!GenSoftNodeVerify(w, s))
            c.result = 0;
        return c.result;
    }
    static int RefB4Def(_gensoft *s, _ptrList *l) { return GenSoftRefB4Def(s, nullptr, l); }
    static int SetRate(_gensoft *s, HWND, int32_t) {
        // The result of the rate match is ignored: SetRate always returns 1 and never reports a
        // rate fault.
        SameSampleRates(s->NumInputChs, s->InputChIDs, s->Shared, &s->SampleRate);
        return 1;
    }
    static int UsesChan(_gensoft *, const char *) { return 0; }
    static int SetInherit(_gensoft *s) { // EngScaleInherit
        float lo = 0, hi = 0;
        // The full scale is looked up first so that the output type is set to 32 only when the
        // input exposes a full scale. The data type itself is not inherited.
        const bool found = GetChanFS(firstInput(s), s->Shared, &lo, &hi) != 0;
        inheritFrom(s, INH_TYPE | INH_UNITS | INH_FS | INH_LOGICAL);
        if (found)
            s->ChanDataType = 32;
        return 1;
    }
};

struct Smooth {
    static int Init(_gensoft *s) {
        GenSoftInit(s);
        s->Inherits = 1;
        _smooth *p = newParms<_smooth>();
        // 3 taps is the smallest length that Verify accepts.
        if (p != nullptr)
            p->TapCount = 3;
        s->Parms = p;
        s->SpecText = newSpec();
        return 1;
    }
    static int Copy(_gensoft *src, _gensoft *dst) {
        GenSoftCopy(src, dst);
        copyParms<_smooth>(src, dst);
        copyPlainSpec(src, dst);
        return 1;
    }
    static int Destroy(_gensoft *s) {
        destroyPlain(s);
        return 1;
    }
    static int Load(_gensoft *s, TQEMReadProfileState *prof) {
        _smooth *p = parms<_smooth>(s);
        if (p == nullptr)
            return 0;
        // %hd reads into the 16-bit TapCount; text that cannot be parsed keeps the previous count.
        sscanf(readKey(s, prof, "TapCount", "3", 16).c_str(), "%hd", &p->TapCount);
        SmoothSpecText(s);
        return 1;
    }
    static int Save(_gensoft *s, TQEMWriteProfileState *prof) {
        if (const _smooth *p = parms<_smooth>(s))
            writeKey(s, prof, "TapCount", fmt("%hd", p->TapCount));
        return 1;
    }
    static int FilList(_gensoft *s, FILE *f) {
        if (const _smooth *p = parms<_smooth>(s); p != nullptr && f != nullptr)
            fprintf(f, "    Filter Length   = %hd (samples)\n", p->TapCount);
        return 1;
    }
    static int BatchKIV(_gensoft *s) {
        const _smooth *p = parms<_smooth>(s);
        if (p == nullptr)
            return 0;
        BatchBlock b(s);
        b.value("TapCount", fmt("%hd", p->TapCount));
        return b.commit();
    }
    static int Verify(_gensoft *s, HWND w) { // SmoothVerifyInput
        if (!GenSoftVerifyNoMsgChs(w, s))
            return 0;
        Checker c{s, w};
        const _smooth *p = parms<_smooth>(s);
        const char *in = firstInput(s);
        int32_t logical = 0;
        // The tap count and the data type are checked only when the input is found and is not
        // logical.
        if (GetChanIsLogical(in, s->Shared, &logical)) {
            if (logical) {
                if (c.relation(FormatString(msg("TEXT_LOGICAL_INVALID"), firstId(s), in)))
                    return 0;
            } else {
                // Without a block the count reads as 0 and is refused.
                const int16_t taps = p != nullptr ? p->TapCount : 0;
                // The length must be odd and from 3 to 201, so 5 passes while 4 and 203 are
                // refused. stop is false, so even with a window Verify goes on to the data type
                // check.
                if (taps < 3 || taps > 201 || taps % 2 == 0)
                    c.setting(FormatString(msg("TEXT_BADSMOOTHCOUNT"), 201), "TapCount", false);
                // Only data types 32 and 784 are accepted.
                if (checkDataType(c, {32, 784}))
                    return 0;
            }
        }
        if (!GenSoftNodeVerify(w, s))
            c.result = 0;
        return c.result;
    }
    static int RefB4Def(_gensoft *s, _ptrList *l) { return GenSoftRefB4Def(s, nullptr, l); }
    static int SetRate(_gensoft *s, HWND, int32_t) {
        SameSampleRates(s->NumInputChs, s->InputChIDs, s->Shared, &s->SampleRate);
        return 1;
    }
    static int UsesChan(_gensoft *, const char *) { return 0; }
    static int SetInherit(_gensoft *s) {
        inheritFrom(s, INH_ALL);
        return 1;
    }
};

} // namespace

QEM_CAPI void EngScaleSpecText(_gensoft *s) {
    int32_t type = 0;
    // An input whose type cannot be found shows as "?", giving "X : ? --> Flt32".
    const std::string name = GetChanDataType(firstInput(s), s->Shared, &type) ? typeName(type, 1) : "?";
    setSpec(s, fmt("%s : %s --> Flt32", firstInput(s), name.c_str()));
}

QEM_CAPI void SmoothSpecText(_gensoft *s) {
    // Example: input X with 5 taps gives "X Length=5 ".
    if (const _smooth *p = s != nullptr ? parms<_smooth>(s) : nullptr)
        setSpec(s, fmt("%s Length=%hd ", firstInput(s), p->TapCount));
}

SOFT_EXPORT_COMMON(ENGSCALE, EngScale)
SOFT_EXPORT_INHERIT(ENGSCALE, EngScale)
SOFT_EXPORT_COMMON(SMOOTH, Smooth)
SOFT_EXPORT_INHERIT(SMOOTH, Smooth)
