// The trigger generator and the interactive trigger: logical outputs the device makes
// by itself, at the rate of their one input.
#include "soft.h"

using namespace soft;

namespace {

// Trigger generator item whose three periods, in seconds, become sample counts through counts.
struct TrigGen {
    static int Init(_gensoft *s) {
        GenSoftInit(s);
        logicalOutput(s, true);
        _trig_gen *p = newParms<_trig_gen>();
        if (p != nullptr) {
            // The defaults of no delay and one-second on and off periods pass each sign check in
            // Verify.
            p->DelayPeriod = 0.0f;
            p->OnPeriod = 1.0f;
            p->OffPeriod = 1.0f;
        }
        s->Parms = p;
        s->SpecText = newSpec();
        return 1;
    }
    static int Copy(_gensoft *src, _gensoft *dst) {
        GenSoftCopy(src, dst);
        copyParms<_trig_gen>(src, dst);
        copyPlainSpec(src, dst);
        return 1;
    }
    static int Destroy(_gensoft *s) {
        destroyPlain(s);
        return 1;
    }
    // Each period is read straight into the settings; text that sscanf cannot parse leaves the
    // field as it was, and Load never fails on bad text, so range errors are left to Verify.
    static int Load(_gensoft *s, TQEMReadProfileState *prof) {
        _trig_gen *p = parms<_trig_gen>(s);
        if (p == nullptr)
            return 0;
        logicalOutput(s, false);
        sscanf(readKey(s, prof, "DelayPeriod", "0.0", 16).c_str(), "%g", &p->DelayPeriod);
        sscanf(readKey(s, prof, "OnPeriod", "1.0", 16).c_str(), "%g", &p->OnPeriod);
        sscanf(readKey(s, prof, "OffPeriod", "1.0", 16).c_str(), "%g", &p->OffPeriod);
        spec(s, p);
        return 1;
    }
    // For the defaults this gives "<input> [Delay:0 On:1 Off:1] secs".
    static void spec(_gensoft *s, const _trig_gen *p) {
        setSpec(s, fmt("%s [Delay:%g On:%g Off:%g] secs", firstInput(s), static_cast<double>(p->DelayPeriod),
                       static_cast<double>(p->OnPeriod), static_cast<double>(p->OffPeriod)));
    }
    // The periods as whole samples at the item's rate; an on or off count of 0 is 1.
    static bool counts(const _gensoft *s, const _trig_gen *p, uint32_t *delay, uint32_t *on, uint32_t *off) {
        // A zero rate gives no counts, and none of the outputs is written.
        if (s->SampleRate == 0.0f)
            return false;
        *delay = periodCount(s->SampleRate, p->DelayPeriod);
        *on = periodCount(s->SampleRate, p->OnPeriod);
        *off = periodCount(s->SampleRate, p->OffPeriod);
        if (*on == 0)
            *on = 1;
        if (*off == 0)
            *off = 1;
        return true;
    }
    static int Save(_gensoft *s, TQEMWriteProfileState *prof) {
        // Null settings save nothing but still count as success.
        if (const _trig_gen *p = parms<_trig_gen>(s)) {
            writeKey(s, prof, "DelayPeriod", fmt("%g", static_cast<double>(p->DelayPeriod)));
            writeKey(s, prof, "OnPeriod", fmt("%g", static_cast<double>(p->OnPeriod)));
            writeKey(s, prof, "OffPeriod", fmt("%g", static_cast<double>(p->OffPeriod)));
        }
        return 1;
    }
    static int FilList(_gensoft *s, FILE *f) {
        const _trig_gen *p = parms<_trig_gen>(s);
        if (p == nullptr || f == nullptr)
            return 1;
        fprintf(f, "    Delay Period    = %g secs\n", static_cast<double>(p->DelayPeriod));
        fprintf(f, "    On Period       = %g secs\n", static_cast<double>(p->OnPeriod));
        fprintf(f, "    Off Period      = %g secs\n", static_cast<double>(p->OffPeriod));
        return 1;
    }
    static int BatchKIV(_gensoft *s) {
        const _trig_gen *p = parms<_trig_gen>(s);
        uint32_t delay = 0, on = 0, off = 0;
        // Without a rate there are no sample counts to give the device.
        if (p == nullptr || !counts(s, p, &delay, &on, &off))
            return 0;
        BatchBlock b(s);
        b.value("DelaySamples", fmt("%lu", static_cast<unsigned long>(delay)));
        b.value("OnSamples", fmt("%lu", static_cast<unsigned long>(on)));
        b.value("OffSamples", fmt("%lu", static_cast<unsigned long>(off)));
        return b.commit();
    }
    // The period sizes are checked against the input's rate first, then the signs, then the node;
    // only the sign checks are gathered in c before the node check.
    static int Verify(_gensoft *s, HWND w) {
        if (!GenSoftVerifyNoMsgChs(w, s))
            return 0;
        const _trig_gen *p = parms<_trig_gen>(s);
        if (p == nullptr)
            return 0;
        Checker c{s, w};
        float r = 0.0f;
        if (GetChanSampRate(firstInput(s), s->Shared, &r)) {
            // The limit is in seconds at the input's rate: r=1000 gives 4.25e6 s, and any period
            // above it returns 0 at once whatever the checker answers.
            const float limit = static_cast<float>(4.25e9 / static_cast<double>(r));
            if (p->DelayPeriod > limit || p->OnPeriod > limit || p->OffPeriod > limit) {
                c.relation(FormatString(msg("TEXT_TRIG_BAD_PERIOD"), firstId(s), static_cast<double>(r),
                                        static_cast<double>(limit)));
                return 0;
            }
        }
        // NaN periods fail too: no count can be made of them.
        if (!(p->DelayPeriod >= 0.0f) && c.setting(msg("TEXT_TRIG_BAD_DELAY"), "DelayPeriod"))
            return 0;
        if (!(p->OnPeriod > 0.0f) && c.setting(msg("TEXT_TRIG_BAD_ON_PERIOD"), "OnPeriod"))
            return 0;
        if (!(p->OffPeriod > 0.0f) && c.setting(msg("TEXT_TRIG_BAD_OFF_PERIOD"), "OffPeriod"))
            return 0;
        // Any setting problem that the checker let pass still fails here, before the node check.
        if (!c.result)
            return 0;
        return GenSoftNodeVerify(w, s);
    }
    static int RefB4Def(_gensoft *s, _ptrList *l) { return GenSoftRefB4Def(s, nullptr, l); }
    static int SetRate(_gensoft *s, HWND, int32_t) {
        SameSampleRates(s->NumInputChs, s->InputChIDs, s->Shared, &s->SampleRate);
        return 1;
    }
    static int UsesChan(_gensoft *, const char *) { return 0; }
};

// Interactive trigger item tied by TrigIndex to one of eight user triggers.
struct TrigInt {
    static int Init(_gensoft *s) {
        GenSoftInit(s);
        logicalOutput(s, true);
        _trig_int *p = newParms<_trig_int>();
        if (p != nullptr) {
            // Index 1 with no inversion; 1 is the lowest index that Verify accepts.
            p->TrigIndex = 1;
            p->TrigInvert = 0;
        }
        s->Parms = p;
        s->SpecText = newSpec();
        return 1;
    }
    static int Copy(_gensoft *src, _gensoft *dst) {
        GenSoftCopy(src, dst);
        copyParms<_trig_int>(src, dst);
        copyPlainSpec(src, dst);
        return 1;
    }
    static int Destroy(_gensoft *s) {
        destroyPlain(s);
        return 1;
    }
    static int Load(_gensoft *s, TQEMReadProfileState *prof) {
        _trig_int *p = parms<_trig_int>(s);
        if (p == nullptr)
            return 0;
        logicalOutput(s, false);
        // %hu writes straight into the unsigned short field; unparsable text keeps the old value,
        // and the range is left to Verify.
        sscanf(readKey(s, prof, "TrigIndex", "1", 16).c_str(), "%hu", &p->TrigIndex);
        sscanf(readKey(s, prof, "TrigInvert", "0", 16).c_str(), "%d", &p->TrigInvert);
        TrigIntSpecText(s);
        return 1;
    }
    static int Save(_gensoft *s, TQEMWriteProfileState *prof) {
        if (const _trig_int *p = parms<_trig_int>(s)) {
            writeKey(s, prof, "TrigIndex", fmt("%hu", p->TrigIndex));
            writeKey(s, prof, "TrigInvert", fmt("%d", p->TrigInvert));
        }
        return 1;
    }
    static int FilList(_gensoft *s, FILE *f) {
        const _trig_int *p = parms<_trig_int>(s);
        if (p == nullptr || f == nullptr)
            return 1;
        fprintf(f, "    Trigger Index   = %hu\n", p->TrigIndex);
        fprintf(f, "    Trigger Invert  = %s\n", p->TrigInvert ? "Yes" : "No");
        return 1;
    }
    static int BatchKIV(_gensoft *s) {
        const _trig_int *p = parms<_trig_int>(s);
        if (p == nullptr)
            return 0;
        BatchBlock b(s);
        b.value("TrigIndex", fmt("%hu", p->TrigIndex));
        b.value("TrigInvert", fmt("%d", p->TrigInvert));
        return b.commit();
    }
    static int Verify(_gensoft *s, HWND w) {
        // The generic checks run first here, so a bad index is reported only once they pass.
        if (!GenSoftVerifyNoMsgChs(w, s) || !GenSoftNodeVerify(w, s))
            return 0;
        const _trig_int *p = parms<_trig_int>(s);
        if (p == nullptr)
            return 0;
        // Accepts 1..8, the same range of slots that UserTrig can mark.
        if (p->TrigIndex < 1 || p->TrigIndex > 8) {
            Checker c{s, w};
            c.setting(FormatString(msg("TEXT_TRIG_INT_BAD_INDEX"), 1, 8), "TrigIndex");
            return 0;
        }
        return 1;
    }
    static int RefB4Def(_gensoft *s, _ptrList *l) { return GenSoftRefB4Def(s, nullptr, l); }
    static int SetRate(_gensoft *s, HWND, int32_t) {
        SameSampleRates(s->NumInputChs, s->InputChIDs, s->Shared, &s->SampleRate);
        return 1;
    }
    static int UsesChan(_gensoft *, const char *) { return 0; }
    // Sets used[TrigIndex-1] to 1, so index 3 marks used[2]; the other slots are left as the
    // caller had them.
    static int UserTrig(_gensoft *s, int32_t *used) {
        const _trig_int *p = parms<_trig_int>(s);
        // Only the eight triggers of the caller's table can be marked.
        if (p == nullptr || used == nullptr || p->TrigIndex < 1 || p->TrigIndex > 8)
            return 0;
        used[p->TrigIndex - 1] = 1;
        return 1;
    }
};

} // namespace

QEM_CAPI void TrigGenSpecText(_gensoft *s) {
    if (const _trig_gen *p = s != nullptr ? parms<_trig_gen>(s) : nullptr)
        TrigGen::spec(s, p);
}
// Returns 0 without writing anything when any pointer is null or the rate is zero; otherwise it
// fills all three counts and returns 1.
QEM_CAPI int32_t TrigGenSampleCounts(_gensoft *s, uint32_t *delay, uint32_t *on, uint32_t *off) {
    const _trig_gen *p = s != nullptr ? parms<_trig_gen>(s) : nullptr;
    if (p == nullptr || delay == nullptr || on == nullptr || off == nullptr)
        return 0;
    return TrigGen::counts(s, p, delay, on, off) ? 1 : 0;
}
// Gives text such as "<input> [TrigIndex=3 Inverted]"; without inversion the suffix is empty.
QEM_CAPI void TrigIntSpecText(_gensoft *s) {
    if (const _trig_int *p = s != nullptr ? parms<_trig_int>(s) : nullptr)
        setSpec(s, fmt("%s [TrigIndex=%hu%s]", firstInput(s), p->TrigIndex, p->TrigInvert ? " Inverted" : ""));
}
SOFT_EXPORT_COMMON(TRIG_GEN, TrigGen)
SOFT_EXPORT_COMMON(TRIG_INT, TrigInt)
QEM_CAPI int32_t TRIG_INTUserTrig(_gensoft *s, int32_t *used) { return TrigInt::UserTrig(s, used); }
