// The statistics channel: one statistic of a float32 input per window of samples.
#include "soft.h"

using namespace soft;

// The profile text of each mode, indexed by the Mode value. Load matches these names exactly, and
// Save writes them back.
QEM_CAPI const char *const StatModeNames[6] = {"Mean",     "Standard Deviation", "RMS",
                                               "Kurtosis", "Skewness",           "Xth-Percentile"};

namespace {

// Index of "Xth-Percentile". Only this mode loads, saves, lists, sends and checks Percentile.
constexpr int kPercentileMode = 5;

// An out-of-range Mode gives an empty name. Load does not match an empty name, so it reads back as
// mode 0 (Mean).
const char *modeName(int32_t mode) { return (mode >= 0 && mode <= 5) ? StatModeNames[mode] : ""; }

struct Statistics {
    static int Init(_gensoft *s) {
        GenSoftInit(s);
        // This marks the channel as inheriting. SetInherit takes type and units from the first
        // input and reads its sample rate.
        s->Inherits = 1;
        _statistics *p = newParms<_statistics>();
        if (p != nullptr) {
            p->Mode = 0;
            // Defaults are a 50th percentile and a window of 100 samples.
            p->Percentile = 50;
            p->InputSampleRate = 0.0f;
            p->Factor = 100;
        }
        s->Parms = p;
        s->SpecText = newSpec();
        return 1;
    }
    static int Copy(_gensoft *src, _gensoft *dst) {
        GenSoftCopy(src, dst);
        copyParms<_statistics>(src, dst);
        copyPlainSpec(src, dst);
        return 1;
    }
    static int Destroy(_gensoft *s) {
        destroyPlain(s);
        return 1;
    }
    static int Load(_gensoft *s, TQEMReadProfileState *prof) {
        _statistics *p = parms<_statistics>(s);
        if (p == nullptr)
            return 0;
        s->ChanDataType = 32;
        SetInherit(s);
        // Missing or unknown mode text falls back to Mean (0). If several names matched, the last
        // one would win.
        const std::string mode = readKey(s, prof, "Mode", "", 32);
        p->Mode = 0;
        for (int i = 0; i < 6; ++i)
            if (mode == StatModeNames[i])
                p->Mode = i;
        // The value is read as a long and clamped to int32_t. For example, "3000000000" becomes
        // INT32_MAX, which Verify then refuses as above 100. If parsing fails, value keeps the
        // current Percentile, so the field is unchanged.
        long value = p->Percentile;
        if (p->Mode == kPercentileMode && sscanf(readKey(s, prof, "Percentile", "50", 16).c_str(), "%ld", &value) == 1)
            p->Percentile = static_cast<int32_t>(value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : value);
        value = p->Factor;
        if (sscanf(readKey(s, prof, "Factor", "100", 16).c_str(), "%ld", &value) == 1)
            p->Factor = static_cast<int32_t>(value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : value);
        StatisticsSpecText(s);
        return 1;
    }
    static int Save(_gensoft *s, TQEMWriteProfileState *prof) {
        const _statistics *p = parms<_statistics>(s);
        if (p == nullptr)
            return 1;
        writeKey(s, prof, "Mode", modeName(p->Mode));
        // Percentile is saved only in percentile mode, so setups for other modes do not carry it.
        if (p->Mode == kPercentileMode)
            writeKey(s, prof, "Percentile", fmt("%ld", static_cast<long>(p->Percentile)));
        writeKey(s, prof, "Factor", fmt("%ld", static_cast<long>(p->Factor)));
        return 1;
    }
    static int FilList(_gensoft *s, FILE *f) {
        const _statistics *p = parms<_statistics>(s);
        if (p == nullptr || f == nullptr)
            return 1;
        fprintf(f, "    Statistic Mode  = %s\n", modeName(p->Mode));
        if (p->Mode == kPercentileMode)
            fprintf(f, "    Xth Percentile  = %ld\n", static_cast<long>(p->Percentile));
        fprintf(f, "    DownSampleFactor= %ld\n", static_cast<long>(p->Factor));
        return 1;
    }
    static int BatchKIV(_gensoft *s) {
        const _statistics *p = parms<_statistics>(s);
        if (p == nullptr)
            return 0;
        BatchBlock b(s);
        b.value("Mode", fmt("%ld", static_cast<long>(p->Mode)));
        if (p->Mode == kPercentileMode)
            b.value("Percentile", fmt("%ld", static_cast<long>(p->Percentile)));
        b.value("DownSampleFactor", fmt("%ld", static_cast<long>(p->Factor)));
        // The rate sent here is the one last stored by SetRate or SetInherit, not the output rate.
        b.value("InputSampleRate", fmt("%g", static_cast<double>(p->InputSampleRate)));
        return b.commit();
    }
    static int Verify(_gensoft *s, HWND w) { // StatisticsVerifyInput
        if (!GenSoftVerifyNoMsgChs(w, s) || !GenSoftNodeVerify(w, s))
            return 0;
        const _statistics *p = parms<_statistics>(s);
        if (p == nullptr)
            return 0;
        Checker c{s, w};
        if (checkArithInput(c, {32}))
            return 0;
        // StatisticsCheckValues
        if (p->Mode == kPercentileMode && (p->Percentile < 0 || p->Percentile > 100) &&
            c.setting(FormatString("Statistics channel <%s> : The Xth-Percentile value must be in the range of 0 to 100!",
                                   firstId(s)),
                      "Percentile"))
            return 0;
        // A window must hold at least two samples, so a Factor of 1 or less is refused.
        if (p->Factor <= 1 &&
            c.setting(FormatString("Computed channel <%s> : The Window Samples must be a positive integer greater than 1!",
                                   firstId(s)),
                      "Factor"))
            return 0;
        return c.result;
    }
    static int RefB4Def(_gensoft *s, _ptrList *l) { return GenSoftRefB4Def(s, nullptr, l); }
    static int SetRate(_gensoft *s, HWND, int32_t) { // StatisticsRate
        _statistics *p = parms<_statistics>(s);
        float rate = 0.0f;
        // rate starts at 0, so if SameSampleRates writes nothing the channel ends up with no rate.
        SameSampleRates(s->NumInputChs, s->InputChIDs, s->Shared, &rate);
        s->SampleRate = rate;
        if (p != nullptr && rate > 0.0f) {
            p->InputSampleRate = rate;
            // A window below one sample has no output rate (Verify refuses it).
            s->SampleRate = p->Factor >= 1 ? rate / static_cast<float>(p->Factor) : 0.0f;
        }
        return 1;
    }
    static int UsesChan(_gensoft *, const char *) { return 0; }
    static int SetInherit(_gensoft *s) { // StatisticsInherit
        inheritFrom(s, INH_TYPE | INH_UNITS);
        _statistics *p = parms<_statistics>(s);
        float rate = 0.0f;
        // GetChanIDIdx confirms the first input exists before its sample rate is read.
        if (p != nullptr && GetChanIDIdx(firstInput(s), s->Shared) >= 0 && GetChanSampRate(firstInput(s), s->Shared, &rate))
            p->InputSampleRate = rate;
        return 1;
    }
};

} // namespace

QEM_CAPI void StatisticsSpecText(_gensoft *s) {
    const _statistics *p = s != nullptr ? parms<_statistics>(s) : nullptr;
    if (p == nullptr)
        return;
    // For example, this gives "Ch1 Mode=Mean", or "Ch1 Mode=Xth-Percentile=90" in percentile mode.
    std::string spec = fmt("%s Mode=%s", firstInput(s), modeName(p->Mode));
    if (p->Mode == kPercentileMode)
        spec += fmt("=%ld", static_cast<long>(p->Percentile));
    setSpec(s, spec);
}

SOFT_EXPORT_COMMON(STATISTICS, Statistics)
SOFT_EXPORT_INHERIT(STATISTICS, Statistics)
