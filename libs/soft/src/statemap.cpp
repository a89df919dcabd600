// The state mapper: a map file on the PC, a default output and a latch period.
#include <math.h>

#include "soft.h"

using namespace soft;

namespace {

// The largest latch count, in samples, that Verify accepts. A larger count is refused, and the
// message gives kLatchMax / rate as the longest period in seconds. For example, at 1000 samples/s
// that is 1000 s.
constexpr int64_t kLatchMax = 1000000;

// floor(rate * period + 0.5) in double, as a 64-bit count; periods no setup can hold
// (NaN, beyond 64 bits) count as the largest, which Verify refuses.
int64_t latchCount(float rate, float period) {
    // The product is taken in double so the float inputs do not round early. For example, rate 100
    // and period 0.025 give floor(2.5 + 0.5) = 3. Rate 100 and period 0.004 give floor(0.9) = 0,
    // which is the case Verify reports as a latch of zero samples.
    const double c = floor(static_cast<double>(rate) * static_cast<double>(period) + 0.5);
    // The negated range test also catches NaN, because every comparison with NaN is false. The
    // ±9.2e18 bounds sit inside the int64_t range, so the cast below stays defined.
    if (!(c >= -9.2e18 && c <= 9.2e18))
        return INT64_MAX;
    return static_cast<int64_t>(c);
}

// Static hooks for the state mapper, handed to SOFT_EXPORT_COMMON. Each takes the generic channel
// record and works on its _statemap parms.
struct StateMap {
    static int Init(_gensoft *s) {
        GenSoftInit(s);
        // newParms may return null. Init still stores the pointer and reports success, so the
        // other hooks each test parms for null before use.
        _statemap *p = newParms<_statemap>();
        if (p != nullptr)
            p->UseDefaultOut = 1;
        s->Parms = p;
        s->SpecText = newSpec();
        return 1;
    }
    static int Copy(_gensoft *src, _gensoft *dst) {
        GenSoftCopy(src, dst);
        copyParms<_statemap>(src, dst);
        copyPlainSpec(src, dst);
        return 1;
    }
    static int Destroy(_gensoft *s) {
        destroyPlain(s);
        return 1;
    }
    static int Load(_gensoft *s, TQEMReadProfileState *prof) {
        _statemap *p = parms<_statemap>(s);
        if (p == nullptr)
            return 0;
        // snprintf cuts the value to the size of FileName and always ends it with a terminator.
        snprintf(p->FileName, sizeof p->FileName, "%s", readKey(s, prof, "FileName", "", 1025).c_str());
        // If the text does not parse, sscanf leaves the field unchanged. A bad value therefore
        // keeps what Init or an earlier load put there, for this key and the next two.
        sscanf(readKey(s, prof, "UseDefaultOut", "1", 16).c_str(), "%d", &p->UseDefaultOut);
        sscanf(readKey(s, prof, "DefaultOut", "0.0", 32).c_str(), "%g", &p->DefaultOut);
        sscanf(readKey(s, prof, "LatchPeriod", "0.0", 32).c_str(), "%g", &p->LatchPeriod);
        // The spec text is rebuilt after loading so it shows the file name just read.
        spec(s, p);
        return 1;
    }
    static void spec(_gensoft *s, const _statemap *p) {
        std::string text = fmt("%s File=", firstInput(s));
        // The length test guards the unsigned subtraction. For example, if SOFT_SPECTEXT_SIZE were
        // 64 and the prefix 10 characters, at most 53 characters of the name would be appended. If
        // the prefix already fills the space, nothing is appended.
        text += std::string(p->FileName).substr(0, SOFT_SPECTEXT_SIZE - 1 > text.size() ? SOFT_SPECTEXT_SIZE - 1 - text.size() : 0);
        setSpec(s, text);
    }
    static int Save(_gensoft *s, TQEMWriteProfileState *prof) {
        const _statemap *p = parms<_statemap>(s);
        if (p == nullptr)
            return 1;
        writeKey(s, prof, "FileName", p->FileName);
        writeKey(s, prof, "UseDefaultOut", fmt("%d", static_cast<int>(p->UseDefaultOut)));
        writeKey(s, prof, "DefaultOut", fmt("%g", static_cast<double>(p->DefaultOut)));
        writeKey(s, prof, "LatchPeriod", fmt("%g", static_cast<double>(p->LatchPeriod)));
        return 1;
    }
    static int FilList(_gensoft *s, FILE *f) {
        const _statemap *p = parms<_statemap>(s);
        if (p == nullptr || f == nullptr)
            return 1;
        fprintf(f, "    Map FileName    = %s\n", p->FileName);
        fprintf(f, "    Use Default Out = %s\n", p->UseDefaultOut ? "Yes" : "No");
        fprintf(f, "    Default Out     = %g\n", static_cast<double>(p->DefaultOut));
        fprintf(f, "    Latch Period    = %g (secs)\n", static_cast<double>(p->LatchPeriod));
        return 1;
    }
    static int BatchKIV(_gensoft *s) {
        const _statemap *p = parms<_statemap>(s);
        if (p == nullptr)
            return 0;
        BatchBlock b(s);
        // The device is given a numbered file name built from MapFileNum, not FileName. For
        // example, MapFileNum 3 gives "fil3.smb".
        b.value("FileVesk", fmt("fil%d.smb", static_cast<int>(p->MapFileNum)));
        b.value("UseDefaultOut", fmt("%d", static_cast<int>(p->UseDefaultOut)));
        b.value("DefaultOut", fmt("%g", static_cast<double>(p->DefaultOut)));
        // Only the low 32 bits of the count are sent. When the sample rate is positive, Verify
        // limits the count to kLatchMax, which fits in 32 bits.
        const uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(latchCount(s->SampleRate, p->LatchPeriod)));
        b.value("LatchCount", fmt("%lu", static_cast<unsigned long>(low)));
        return b.commit();
    }
    static int Verify(_gensoft *s, HWND w) {
        if (!GenSoftNodeVerify(w, s) || !GenSoftVerifyNoMsgChs(w, s))
            return 0;
        Checker c{s, w};
        // A true result from checkArithInput ends the check as failed. Only type 32 inputs are
        // listed as accepted.
        if (checkArithInput(c, {32}))
            return 0;
        const _statemap *p = parms<_statemap>(s);
        if (p == nullptr)
            return 0;
        // The device's mapper writes float32 only.
        if (s->ChanDataType != 32 && c.setting(msg("TEXT_INVALID_COMPCHAN_TYPE"), "ChanDataType"))
            return 0;
        // bad collects the setting faults, so a missing file and a negative period are both
        // reported before the check fails. A true result from c.setting stops the check at once.
        bool bad = false;
        if (p->FileName[0] == '\0') {
            bad = true;
            if (c.setting(msg("TEXT_STATE_MAPPER_NOFILE"), "FileName"))
                return 0;
        }
        if (p->LatchPeriod < 0.0f) {
            bad = true;
            if (c.setting(msg("TEXT_BADLATCHPERIOD"), "LatchPeriod"))
                return 0;
        }
        if (bad)
            return 0;
        // With no positive sample rate the period cannot be turned into a count, so both latch
        // checks are skipped.
        if (s->SampleRate > 0.0f) {
            // Compared in 64 bits: a huge period must not wrap below the limit.
            const int64_t count = latchCount(s->SampleRate, p->LatchPeriod);
            // For example, rate 1000 and period 2000 give a count of 2,000,000, above the limit. A
            // positive period that rounds to zero samples, such as 0.004 s at 100/s, gets the zero
            // message. A period of exactly 0 gets neither message.
            const double rate = static_cast<double>(s->SampleRate), period = static_cast<double>(p->LatchPeriod);
            if (count > kLatchMax) {
                if (c.relation(FormatString(msg("TEXT_STATE_MAPPER_LATCH2BIG"), firstId(s), period,
                                            static_cast<double>(kLatchMax) / rate, rate),
                               "LatchPeriod"))
                    return 0;
            } else if (count == 0 && p->LatchPeriod > 0.0f &&
                       c.relation(FormatString(msg("TEXT_STATE_MAPPER_LATCHZERO"), firstId(s), period, rate),
                                  "LatchPeriod")) {
                return 0;
            }
        }
        // Returns the result the checker has gathered from any messages that did not stop the
        // check.
        return c.result;
    }
    static int RefB4Def(_gensoft *s, _ptrList *l) { return GenSoftRefB4Def(s, nullptr, l); }
    // The rate changes only when SameSampleRates reports success. Otherwise the previous
    // SampleRate stays.
    static int SetRate(_gensoft *s, HWND, int32_t) {
        float rate = 0.0f;
        if (SameSampleRates(s->NumInputChs, s->InputChIDs, s->Shared, &rate))
            s->SampleRate = rate;
        return 1;
    }
    static int UsesChan(_gensoft *, const char *) { return 0; }
};

} // namespace

// Null-tolerant entry point: nothing happens without a channel or its parms.
QEM_CAPI void StateMapSpecText(_gensoft *s) {
    if (const _statemap *p = s != nullptr ? parms<_statemap>(s) : nullptr)
        StateMap::spec(s, p);
}
SOFT_EXPORT_COMMON(STATEMAP, StateMap)
QEM_CAPI int32_t STATEMAPFileRef(_gensoft *s, _tstrList **list, int32_t *count) {
    _statemap *p = s != nullptr ? parms<_statemap>(s) : nullptr;
    // MapFileNum is handed to fileRef by address, and BatchKIV later builds the device file name
    // from it. With no parms this returns 1.
    return p != nullptr ? fileRef(p->FileName, list, count, &p->MapFileNum) : 1;
}
