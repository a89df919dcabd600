// The time base shifter and the elapsed time channel.
#include "soft.h"

using namespace soft;

// Element 0 is the count of types that follow, here 2. Load compares the output type with elements
// 1 to that count, so 32 and 288 are allowed.
QEM_CAPI const int32_t TimeChanDataTypes[3] = {2, 32, 288};

namespace {

// Only exactly "TRUE" counts as true.
bool isTrue(const std::string &v) { return v == "TRUE"; }
const char *trueFalse(int32_t v) { return v ? "TRUE" : "FALSE"; }

struct TimeBase {
    static int Init(_gensoft *s) {
        GenSoftInit(s);
        // TimeBase inherits all properties from its input, through SetInherit with INH_ALL.
        s->Inherits = 1;
        _timebase *p = newParms<_timebase>();
        if (p != nullptr) {
            // By default the signal lags by one sample.
            p->Lag = 1;
            p->ShiftCount = 1;
        }
        s->Parms = p;
        s->SpecText = newSpec();
        return 1;
    }
    static int Copy(_gensoft *src, _gensoft *dst) {
        GenSoftCopy(src, dst);
        copyParms<_timebase>(src, dst);
        copyPlainSpec(src, dst);
        return 1;
    }
    static int Destroy(_gensoft *s) {
        destroyPlain(s);
        return 1;
    }
    static int Load(_gensoft *s, TQEMReadProfileState *prof) {
        _timebase *p = parms<_timebase>(s);
        if (p == nullptr)
            return 0;
        // Inheritance is refreshed before the keys are read, so the channel takes its input's
        // properties on every load.
        SetInherit(s);
        p->Lag = isTrue(readKey(s, prof, "Lag", "TRUE", 16)) ? 1 : 0;
        // Text that does not parse leaves ShiftCount unchanged. Verify allows only 1 to 1000.
        sscanf(readKey(s, prof, "ShiftCount", "1", 16).c_str(), "%hd", &p->ShiftCount);
        TimeBaseSpecText(s);
        return 1;
    }
    static int Save(_gensoft *s, TQEMWriteProfileState *prof) {
        if (const _timebase *p = parms<_timebase>(s)) {
            writeKey(s, prof, "Lag", trueFalse(p->Lag));
            writeKey(s, prof, "ShiftCount", fmt("%hd", p->ShiftCount));
        }
        return 1;
    }
    static int FilList(_gensoft *s, FILE *f) {
        if (const _timebase *p = parms<_timebase>(s); p != nullptr && f != nullptr) {
            fprintf(f, "    Lead/Lag        = %s\n", p->Lag ? "Lag" : "Lead");
            fprintf(f, "    Shift Count     = %hd (samples)\n", p->ShiftCount);
        }
        return 1;
    }
    static int BatchKIV(_gensoft *s) {
        const _timebase *p = parms<_timebase>(s);
        if (p == nullptr)
            return 0;
        BatchBlock b(s);
        // The device shifts back for a negative count.
        const int shift = p->Lag ? -static_cast<int>(p->ShiftCount) : static_cast<int>(p->ShiftCount);
        b.value("ShiftCount", fmt("%d", shift));
        return b.commit();
    }
    static int Verify(_gensoft *s, HWND w) {
        if (!GenSoftVerifyNoMsgChs(w, s))
            return 0;
        Checker c{s, w};
        const _timebase *p = parms<_timebase>(s);
        // Without parms the count is taken as 0, which falls outside 1..1000 and is reported. The
        // message is given 1000 as the upper bound.
        const int16_t n = p != nullptr ? p->ShiftCount : 0;
        if ((n < 1 || n > 1000) && c.setting(FormatString(msg("TEXT_BADSHIFTCOUNT"), 1000), "ShiftCount"))
            return 0;
        // The node check only clears the result, so the shift count message is still raised before
        // it.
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

struct TimeChan {
    static int Init(_gensoft *s) {
        GenSoftInit(s);
        // The elapsed time channel starts as type 288, one of the types Load accepts.
        s->ChanDataType = 288;
        _timechan *p = newParms<_timechan>();
        if (p != nullptr)
            p->DoDoubleSum = 1;
        s->Parms = p;
        s->SpecText = newSpec();
        return 1;
    }
    static int Copy(_gensoft *src, _gensoft *dst) {
        GenSoftCopy(src, dst);
        copyParms<_timechan>(src, dst);
        copyPlainSpec(src, dst);
        return 1;
    }
    static int Destroy(_gensoft *s) {
        destroyPlain(s);
        return 1;
    }
    static int Load(_gensoft *s, TQEMReadProfileState *prof) {
        _timechan *p = parms<_timechan>(s);
        if (p == nullptr)
            return 0;
        bool good = true;
        // An older setup names its output type in its own key: it always meant seconds.
        if (!readKey(s, prof, "DataType", "", 16).empty()) {
            s->ChanDataType = 32;
        } else {
            // good starts false and becomes true if ChanDataType matches any listed type. For
            // example, 288 passes, while 800 is logged as invalid.
            good = false;
            for (int32_t i = 1; i <= TimeChanDataTypes[0]; ++i)
                good = good || TimeChanDataTypes[i] == s->ChanDataType;
            if (!good)
                logEntry(s, msg("TEXT_INVALID_COMPCHAN_TYPE"), LOG_ERROR, s->Section, "ChanDataType");
        }
        // DoDoubleSum is read even when the type is refused, but the spec text is rebuilt only for
        // a valid type.
        p->DoDoubleSum = isTrue(readKey(s, prof, "DoDoubleSum", "TRUE", 16)) ? 1 : 0;
        if (!good)
            return 0;
        TimeChanSpecText(s);
        return 1;
    }
    static int Save(_gensoft *s, TQEMWriteProfileState *prof) {
        if (const _timechan *p = parms<_timechan>(s))
            writeKey(s, prof, "DoDoubleSum", trueFalse(p->DoDoubleSum));
        return 1;
    }
    static int FilList(_gensoft *s, FILE *f) {
        if (const _timechan *p = parms<_timechan>(s); p != nullptr && f != nullptr)
            fprintf(f, "    Do Double Sum   = %s\n", trueFalse(p->DoDoubleSum));
        return 1;
    }
    static int BatchKIV(_gensoft *s) {
        const _timechan *p = parms<_timechan>(s);
        if (p == nullptr)
            return 0;
        BatchBlock b(s);
        // The output type is sent as its numeric code.
        b.value("DataType", fmt("%d", static_cast<int>(s->ChanDataType)));
        b.value("DoDoubleSum", fmt("%d", static_cast<int>(p->DoDoubleSum)));
        return b.commit();
    }
    static int Verify(_gensoft *s, HWND w) {
        // The elapsed time channel has no settings of its own to check, only the shared channel
        // and node checks.
        return GenSoftVerifyNoMsgChs(w, s) && GenSoftNodeVerify(w, s) ? 1 : 0;
    }
    static int RefB4Def(_gensoft *s, _ptrList *l) { return GenSoftRefB4Def(s, nullptr, l); }
    static int SetRate(_gensoft *s, HWND, int32_t) {
        SameSampleRates(s->NumInputChs, s->InputChIDs, s->Shared, &s->SampleRate);
        return 1;
    }
    static int UsesChan(_gensoft *, const char *) { return 0; }
};

} // namespace

QEM_CAPI void TimeBaseSpecText(_gensoft *s) {
    // For example, this gives "Ch1 Lag@5 ", with a trailing space.
    if (const _timebase *p = s != nullptr ? parms<_timebase>(s) : nullptr)
        setSpec(s, fmt("%s %s@%hd ", firstInput(s), p->Lag ? "Lag" : "Lead", p->ShiftCount));
}
QEM_CAPI void TimeChanSpecText(_gensoft *s) {
    if (const _timechan *p = s != nullptr ? parms<_timechan>(s) : nullptr) {
        // DoDoubleSum shows in the spec only for float32 output (type 32).
        const bool dbl = s->ChanDataType == 32 && p->DoDoubleSum;
        setSpec(s, fmt("Time[%s] [%s%s]", firstInput(s), typeName(s->ChanDataType, 1).c_str(), dbl ? " DoDoubleSum" : ""));
    }
}

SOFT_EXPORT_COMMON(TIMEBASE, TimeBase)
SOFT_EXPORT_INHERIT(TIMEBASE, TimeBase)
SOFT_EXPORT_COMMON(TIMECHAN, TimeChan)
