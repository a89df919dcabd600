// The anomaly detector: the setup of the device's window tests.
#include "soft.h"

using namespace soft;

namespace {

// Each set bit of ActiveBitMap turns on one test: Load reads, Save writes, FilList and BatchKIV
// list, and Verify checks only that test's settings. A clear bit leaves those fields as they were.
enum { ANOM_FLAT = 0x1, ANOM_DRIFT = 0x2, ANOM_LIMITS = 0x4, ANOM_KURTOSIS = 0x8 };

// Reads a key as a float. A text that sscanf cannot read leaves the current value in place, so a
// bad entry does not wipe the setting.
float readFloat(_gensoft *s, TQEMReadProfileState *prof, const char *key, float current) {
    float v = current;
    sscanf(readKey(s, prof, key, "0.0", 32).c_str(), "%g", &v);
    return v;
}

// The anomaly detector's type operations. Each one works on the _anom_detect block at the head of
// the record's Parms. When that block is missing, the readers return early: Load and BatchKIV
// return 0, and the others return 1.
struct AnomDetect {
    static int Init(_gensoft *s) {
        GenSoftInit(s);
        s->Inherits = 1;
        s->IsBitmap = 1;
        s->ChanDataType = 264;
        snprintf(s->Units, sizeof s->Units, "%s", "logic");
        snprintf(s->Type, sizeof s->Type, "%s", "Bitmap Logical");
        s->FSMin = 0.0f;
        // 255 is the largest value an 8-bit bitmap can hold. Load then lowers it to the bitmap
        // that the selected tests can actually set.
        s->FSMax = 255.0f;
        _anom_detect *p = newParms<_anom_detect>();
        // The default window of 100 matches the default text that Load reads for Factor, so a
        // setup without the key keeps the same window.
        if (p != nullptr)
            p->Factor = 100;
        s->Parms = p;
        s->SpecText = newSpec();
        return 1;
    }
    static int Copy(_gensoft *src, _gensoft *dst) {
        GenSoftCopy(src, dst);
        copyParms<_anom_detect>(src, dst);
        copyPlainSpec(src, dst);
        return 1;
    }
    static int Destroy(_gensoft *s) {
        destroyPlain(s);
        return 1;
    }
    static int Load(_gensoft *s, TQEMReadProfileState *prof) {
        _anom_detect *p = parms<_anom_detect>(s);
        if (p == nullptr)
            return 0;
        // Load sets the type, the range floor and the inherited input rate again, so a loaded
        // record does not depend on what Init set.
        s->ChanDataType = 264;
        s->FSMin = 0.0f;
        SetInherit(s);
        unsigned short map = 0;
        // The value is read as unsigned short and then narrowed to 8 bits. Any value above 255
        // keeps only its low bits, so 257 becomes 1 (flat line only).
        sscanf(readKey(s, prof, "ActiveBitMap", "0", 16).c_str(), "%hu", &map);
        p->ActiveBitMap = static_cast<uint8_t>(map);
        // The output's full scale is the largest bitmap the selected tests can set.
        s->FSMax = static_cast<float>(p->ActiveBitMap);
        // Example: a map of 0x5 (flat line and limits) gives FSMax 5 and reads FlatLineGate,
        // Limit_Max and Limit_Min. The drift and kurtosis fields keep their old values.
        if (p->ActiveBitMap & ANOM_FLAT)
            p->FlatLineGate = readFloat(s, prof, "FlatLineGate", p->FlatLineGate);
        if (p->ActiveBitMap & ANOM_DRIFT)
            p->DriftGate = readFloat(s, prof, "DriftGate", p->DriftGate);
        if (p->ActiveBitMap & ANOM_LIMITS) {
            p->Limit_Max = readFloat(s, prof, "Limit_Max", p->Limit_Max);
            p->Limit_Min = readFloat(s, prof, "Limit_Min", p->Limit_Min);
        }
        if (p->ActiveBitMap & ANOM_KURTOSIS)
            p->Kurtosis_Max = readFloat(s, prof, "Kurtosis_Max", p->Kurtosis_Max);
        // The value starts from the current window, so a text that sscanf cannot read keeps it.
        // The long is range-checked below before it is stored.
        long factor = p->Factor;
        sscanf(readKey(s, prof, "Factor", "100", 16).c_str(), "%ld", &factor);
        // A window beyond 32 bits is as unusable as one below 2: Verify refuses 0.
        p->Factor = factor >= INT32_MIN && factor <= INT32_MAX ? static_cast<int32_t>(factor) : 0;
        // SpecText is rebuilt last, after SetInherit and the key reads.
        AnomDetectSpecText(s);
        return 1;
    }
    // Only the keys of the selected tests are written, so turning a test off drops its gate from
    // the file. Returns 1 even without a block.
    static int Save(_gensoft *s, TQEMWriteProfileState *prof) {
        const _anom_detect *p = parms<_anom_detect>(s);
        if (p == nullptr)
            return 1;
        writeKey(s, prof, "ActiveBitMap", fmt("%hu", static_cast<unsigned short>(p->ActiveBitMap)));
        if (p->ActiveBitMap & ANOM_FLAT)
            writeKey(s, prof, "FlatLineGate", fmt("%g", static_cast<double>(p->FlatLineGate)));
        if (p->ActiveBitMap & ANOM_DRIFT)
            writeKey(s, prof, "DriftGate", fmt("%g", static_cast<double>(p->DriftGate)));
        if (p->ActiveBitMap & ANOM_LIMITS) {
            writeKey(s, prof, "Limit_Max", fmt("%g", static_cast<double>(p->Limit_Max)));
            writeKey(s, prof, "Limit_Min", fmt("%g", static_cast<double>(p->Limit_Min)));
        }
        if (p->ActiveBitMap & ANOM_KURTOSIS)
            writeKey(s, prof, "Kurtosis_Max", fmt("%g", static_cast<double>(p->Kurtosis_Max)));
        writeKey(s, prof, "Factor", fmt("%ld", static_cast<long>(p->Factor)));
        return 1;
    }
    static int FilList(_gensoft *s, FILE *f) {
        const _anom_detect *p = parms<_anom_detect>(s);
        if (p == nullptr || f == nullptr)
            return 1;
        // The bitmap is printed in hex, so 0x5 means flat line plus limits.
        fprintf(f, "    Active Bit Map  = 0x%x\n", static_cast<unsigned>(p->ActiveBitMap));
        if (p->ActiveBitMap & ANOM_FLAT)
            fprintf(f, "    Flat Line Gate  = %g\n", static_cast<double>(p->FlatLineGate));
        if (p->ActiveBitMap & ANOM_DRIFT)
            fprintf(f, "    Drift Gate      = %g\n", static_cast<double>(p->DriftGate));
        if (p->ActiveBitMap & ANOM_LIMITS) {
            fprintf(f, "    Limit Max       = %g\n", static_cast<double>(p->Limit_Max));
            fprintf(f, "    Limit Min       = %g\n", static_cast<double>(p->Limit_Min));
        }
        if (p->ActiveBitMap & ANOM_KURTOSIS)
            fprintf(f, "    Kurtosis Max    = %g\n", static_cast<double>(p->Kurtosis_Max));
        fprintf(f, "    DownSampleFactor= %ld\n", static_cast<long>(p->Factor));
        return 1;
    }
    // The batch key names differ from the profile keys (LimitMax, not Limit_Max). BatchKIV also
    // sends InputSampleRate, which SetRate and SetInherit fill rather than Load.
    static int BatchKIV(_gensoft *s) {
        const _anom_detect *p = parms<_anom_detect>(s);
        if (p == nullptr)
            return 0;
        BatchBlock b(s);
        b.value("ActiveBitMap", fmt("%hu", static_cast<unsigned short>(p->ActiveBitMap)));
        if (p->ActiveBitMap & ANOM_FLAT)
            b.value("FlatLineGate", fmt("%g", static_cast<double>(p->FlatLineGate)));
        if (p->ActiveBitMap & ANOM_DRIFT)
            b.value("DriftGate", fmt("%g", static_cast<double>(p->DriftGate)));
        if (p->ActiveBitMap & ANOM_LIMITS) {
            b.value("LimitMax", fmt("%g", static_cast<double>(p->Limit_Max)));
            b.value("LimitMin", fmt("%g", static_cast<double>(p->Limit_Min)));
        }
        if (p->ActiveBitMap & ANOM_KURTOSIS)
            b.value("KurtosisMax", fmt("%g", static_cast<double>(p->Kurtosis_Max)));
        b.value("DownSampleFactor", fmt("%ld", static_cast<long>(p->Factor)));
        b.value("InputSampleRate", fmt("%g", static_cast<double>(p->InputSampleRate)));
        return b.commit();
    }
    // The generic checks run first, then the input check, then each selected test's setting in the
    // order of the bits. A true answer from c.setting ends Verify with 0. Otherwise the checks go
    // on, and c.result is the answer.
    static int Verify(_gensoft *s, HWND w) {
        if (!GenSoftVerifyNoMsgChs(w, s) || !GenSoftNodeVerify(w, s))
            return 0;
        Checker c{s, w};
        if (checkArithInput(c, {32}))
            return 0;
        const _anom_detect *p = parms<_anom_detect>(s);
        if (p == nullptr)
            return 0;
        const char *id = firstId(s);
        auto bad = [&](const char *text, const char *key) {
            return c.setting(FormatString(text, id), key);
        };
        if (p->ActiveBitMap == 0 &&
            bad("Anomaly Detect channel <%s> : There are no Anomaly Detection options selected!", "ActiveBitMap"))
            return 0;
        if ((p->ActiveBitMap & ANOM_FLAT) && p->FlatLineGate < 0.0f &&
            bad("Anomaly Detect channel <%s> : The Flat Line Range Gate must be 0.0 or greater!", "FlatLineGate"))
            return 0;
        if ((p->ActiveBitMap & ANOM_DRIFT) && p->DriftGate < 0.0f &&
            bad("Anomaly Detect channel <%s> : The Drift Mean Gate must be 0.0 or greater!", "DriftGate"))
            return 0;
        // The negated form also refuses equal limits (5 and 5) and any limit that is NaN, since
        // every comparison with NaN is false.
        if ((p->ActiveBitMap & ANOM_LIMITS) && !(p->Limit_Min < p->Limit_Max) &&
            bad("Anomaly Detect channel <%s> : The Maximum Limit must exceed the Minimum Limit!", "Limit_Max"))
            return 0;
        if ((p->ActiveBitMap & ANOM_KURTOSIS) && p->Kurtosis_Max < 0.0f &&
            bad("Anomaly Detect channel <%s> : The Kurtosis Maximum must be 0.0 or greater!", "Kurtosis_Max"))
            return 0;
        // This also catches the 0 that Load stores for a window beyond 32 bits.
        if (p->Factor <= 1 &&
            bad("Computed channel <%s> : The Window Samples must be a positive integer greater than 1!", "Factor"))
            return 0;
        return c.result;
    }
    static int RefB4Def(_gensoft *s, _ptrList *l) { return GenSoftRefB4Def(s, nullptr, l); }
    // Never fails. The record takes whatever rate SameSampleRates leaves, and its return value is
    // not used. Example: inputs at 1000 Hz with Factor 100 give InputSampleRate 1000 and an output
    // rate of 10 Hz. A rate of 0 leaves InputSampleRate untouched.
    static int SetRate(_gensoft *s, HWND, int32_t) {
        _anom_detect *p = parms<_anom_detect>(s);
        float rate = 0.0f;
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
    // Only fills InputSampleRate. A transducer channel input gives its own sample rate. An input
    // that is an output ID of a record in the shared soft list gives this record's current
    // SampleRate. An input found in neither place changes nothing.
    static int SetInherit(_gensoft *s) {
        _anom_detect *p = parms<_anom_detect>(s);
        if (p == nullptr)
            return 1;
        const char *in = firstInput(s);
        if (GetChanIDIdx(in, s->Shared) >= 0) {
            float rate = 0.0f;
            if (GetChanSampRate(in, s->Shared, &rate))
                p->InputSampleRate = rate;
        } else {
            for (_gensoft *o = s->Shared != nullptr ? s->Shared->SoftList : nullptr; o != nullptr; o = o->Next)
                for (int32_t i = 0; i < o->NumIDs && o->IDs != nullptr; ++i)
                    if (o->IDs[i] != nullptr && strcmp(o->IDs[i], in) == 0) {
                        p->InputSampleRate = s->SampleRate;
                        return 1;
                    }
        }
        return 1;
    }
};

} // namespace

// The summary line is just the first input's ID.
QEM_CAPI void AnomDetectSpecText(_gensoft *s) { setSpec(s, firstInput(s)); }

SOFT_EXPORT_COMMON(ANOM_DETECT, AnomDetect)
SOFT_EXPORT_INHERIT(ANOM_DETECT, AnomDetect)
