// The pulse counter and the directional velocity.
#include <math.h>

#include "soft.h"

using namespace soft;

namespace {

// Pulse keeps a factor, a calibration scale and a minimum frequency in its _pulse block. Load
// reads them, Verify bounds them, BatchKIV sends them with a reset count derived from all three,
// and SetRate uses the factor.
struct Pulse {
    static int Init(_gensoft *s) {
        GenSoftInit(s);
        _pulse *p = newParms<_pulse>();
        if (p != nullptr) {
            // A master rate of exactly 100000 gives a default factor of 100; any other rate, or no
            // shared state, gives 128.
            p->Factor = s->Shared != nullptr && s->Shared->MasterSampleRate == 100000.0f ? 100 : 128;
            p->CalScale = 1.0f;
            p->MinFreq = 0.5f;
        }
        s->Parms = p;
        s->SpecText = newSpec();
        return 1;
    }
    static int Copy(_gensoft *src, _gensoft *dst) {
        GenSoftCopy(src, dst);
        copyParms<_pulse>(src, dst);
        copyPlainSpec(src, dst);
        return 1;
    }
    static int Destroy(_gensoft *s) {
        destroyPlain(s);
        return 1;
    }
    static int Load(_gensoft *s, TQEMReadProfileState *prof) {
        _pulse *p = parms<_pulse>(s);
        if (p == nullptr)
            return 0;
        s->ChanDataType = 32;
        // Starting from the current factor, text that sscanf cannot parse leaves the factor
        // unchanged. A missing key reads as "0", which Verify refuses, and "5000000000" also ends
        // as 0.
        long factor = p->Factor;
        sscanf(readKey(s, prof, "Factor", "0", 16).c_str(), "%ld", &factor);
        // Beyond 32 bits the factor is as unusable as 0: Verify refuses it.
        p->Factor = factor >= INT32_MIN && factor <= INT32_MAX ? static_cast<int32_t>(factor) : 0;
        // Text that cannot be parsed keeps the value held before the read.
        sscanf(readKey(s, prof, "CalScale", "1.0", 16).c_str(), "%g", &p->CalScale);
        sscanf(readKey(s, prof, "MinFreq", "0.5", 16).c_str(), "%g", &p->MinFreq);
        PulseSpecText(s);
        return 1;
    }
    static int Save(_gensoft *s, TQEMWriteProfileState *prof) {
        if (const _pulse *p = parms<_pulse>(s)) {
            writeKey(s, prof, "Factor", fmt("%ld", static_cast<long>(p->Factor)));
            writeKey(s, prof, "CalScale", fmt("%g", static_cast<double>(p->CalScale)));
            writeKey(s, prof, "MinFreq", fmt("%g", static_cast<double>(p->MinFreq)));
        }
        return 1;
    }
    static int FilList(_gensoft *s, FILE *f) {
        if (const _pulse *p = parms<_pulse>(s); p != nullptr && f != nullptr) {
            fprintf(f, "    Decimate Factor = %ld\n", static_cast<long>(p->Factor));
            fprintf(f, "    Cal Scale       = %g\n", static_cast<double>(p->CalScale));
            fprintf(f, "    Min Freq Limit  = %g Hz\n", static_cast<double>(p->MinFreq));
        }
        return 1;
    }
    static int BatchKIV(_gensoft *s) {
        const _pulse *p = parms<_pulse>(s);
        if (p == nullptr)
            return 0;
        // Lines are only gathered here; a failed ResetCount keeps commit from writing any of them.
        BatchBlock b(s);
        b.value("Factor", fmt("%ld", static_cast<long>(p->Factor)));
        b.value("CalScale", fmt("%g", static_cast<double>(p->CalScale)));
        // Input samples in one period of the minimum frequency. The device refuses 0, and a
        // count beyond 32 bits would reach it cut: neither is written.
        const double count = trunc(static_cast<double>(p->Factor) * static_cast<double>(s->SampleRate) /
                                   static_cast<double>(p->MinFreq));
        // Example: factor 100, rate 1000 and MinFreq 0.5 give 100 * 1000 / 0.5 = 200000. A MinFreq
        // of 0 gives infinity and a NaN fails both comparisons, so both fail the key.
        if (count >= 1.0 && count <= 4294967295.0)
            b.value("ResetCount", fmt("%lu", static_cast<unsigned long>(count)));
        else
            b.fail("ResetCount");
        return b.commit();
    }
    // Without a window each fault is logged, the result falls to 0 and the checks go on. With a
    // window the first fault that asks to stop returns 0.
    static int Verify(_gensoft *s, HWND w) {
        if (!GenSoftVerifyNoMsgChs(w, s))
            return 0;
        Checker c{s, w};
        const _pulse *p = parms<_pulse>(s);
        if (p == nullptr)
            return 0;
        const char *id = firstId(s), *in = firstInput(s);
        int32_t logical = 0;
        // The input must be logical: a found input that is not logical is refused, and an input
        // that cannot be found skips the check.
        if (GetChanIsLogical(in, s->Shared, &logical) && !logical &&
            c.relation(FormatString(msg("TEXT_ARITHMETIC_INVALID"), id, in)))
            return 0;
        float rate = 0.0f;
        // MinFreq may be at most a hundredth of the input rate: at 50 Hz the limit is 0.5, so 0.8
        // is refused.
        if (GetChanSampRate(in, s->Shared, &rate) && p->MinFreq > rate / 100.0f &&
            c.relation(FormatString(msg("TEXT_PULSE_BAD_MIN_FREQ"), id, static_cast<double>(rate),
                                    static_cast<double>(rate / 100.0f)),
                       "MinFreq"))
            return 0;
        // bad lets all three setting faults be logged when there is no window; Verify then returns
        // 0 and skips the node check.
        bool bad = false;
        // Factors up to 9 are refused, including the 0 that Load gives for a missing or oversized
        // value.
        if (p->Factor <= 9) {
            bad = true;
            if (c.setting(msg("TEXT_PULSE_BAD_RATE_FACTOR"), "Factor"))
                return 0;
        }
        if (p->CalScale == 0.0f) {
            bad = true;
            if (c.setting(msg("TEXT_PULSE_CAL_SCALE_ZERO"), "CalScale"))
                return 0;
        }
        // The negated form makes a NaN MinFreq fail as well.
        if (!(p->MinFreq >= 0.001f && p->MinFreq <= 1.0f)) {
            bad = true;
            if (c.setting(FormatString(msg("TEXT_PULSE_MIN_FREQ_OUT"), 0.001, 1.0), "MinFreq"))
                return 0;
        }
        if (bad)
            return 0;
        if (!GenSoftNodeVerify(w, s))
            return 0;
        // A relation fault logged without a window leaves c.result at 0 here.
        return c.result;
    }
    static int RefB4Def(_gensoft *s, _ptrList *l) { return GenSoftRefB4Def(s, nullptr, l); }
    static int SetRate(_gensoft *s, HWND w, int32_t report) {
        const _pulse *p = parms<_pulse>(s);
        // This is the same call as Down::SetRate, with 0 as the direction argument. Without a
        // block nothing is set and 0 is returned.
        return p != nullptr ? GenericSetDecRate(s, 0, p->Factor, w, report) : 0;
    }
    static int UsesChan(_gensoft *, const char *) { return 0; }
};

// SgnSpeed takes two inputs and one flag. Verify requires the second input and checks both types;
// with ChkRollover set it demands type 800 on the second input. SetRate needs both inputs at one
// rate.
struct SgnSpeed {
    static int Init(_gensoft *s) {
        GenSoftInit(s);
        s->Inherits = 1;
        s->MaxInputChs = 2;
        s->Parms = newParms<_sgnspeed>();
        s->SpecText = newSpec();
        return 1;
    }
    static int Copy(_gensoft *src, _gensoft *dst) {
        GenSoftCopy(src, dst);
        copyParms<_sgnspeed>(src, dst);
        copyPlainSpec(src, dst);
        return 1;
    }
    static int Destroy(_gensoft *s) {
        destroyPlain(s);
        return 1;
    }
    // Missing inputs read as "", so callers can format and compare them without null checks.
    static const char *input(const _gensoft *s, int i) {
        return i < s->NumInputChs && s->InputChIDs != nullptr && s->InputChIDs[i] != nullptr ? s->InputChIDs[i] : "";
    }
    static int Load(_gensoft *s, TQEMReadProfileState *prof) {
        _sgnspeed *p = parms<_sgnspeed>(s);
        if (p == nullptr)
            return 0;
        // The 32 stays only when SetInherit finds no data type on the first input, because
        // INH_DTYPE replaces it.
        s->ChanDataType = 32;
        SetInherit(s);
        sscanf(readKey(s, prof, "ChkRollover", "0", 16).c_str(), "%d", &p->ChkRollover);
        SgnSpeedSpecText(s);
        return 1;
    }
    static int Save(_gensoft *s, TQEMWriteProfileState *prof) {
        if (const _sgnspeed *p = parms<_sgnspeed>(s))
            writeKey(s, prof, "ChkRollover", fmt("%d", static_cast<int>(p->ChkRollover)));
        return 1;
    }
    static int FilList(_gensoft *s, FILE *f) {
        if (const _sgnspeed *p = parms<_sgnspeed>(s); p != nullptr && f != nullptr)
            fprintf(f, "    Check Rollover  = %s\n", p->ChkRollover ? "TRUE" : "FALSE");
        return 1;
    }
    static int BatchKIV(_gensoft *s) {
        const _sgnspeed *p = parms<_sgnspeed>(s);
        if (p == nullptr)
            return 0;
        BatchBlock b(s);
        b.value("Chk_Rollover", fmt("%d", static_cast<int>(p->ChkRollover)));
        return b.commit();
    }
    // Returns true only when Verify must stop. An input that cannot be found passes and a logical
    // one is refused. A found type must be 32, or also 800 when int32Allowed is set.
    static bool checkInput(Checker &c, const char *in, bool int32Allowed) {
        int32_t logical = 0, type = 0;
        if (!GetChanIsLogical(in, c.s->Shared, &logical))
            return false;
        if (logical)
            return c.relation(FormatString(msg("TEXT_LOGICAL_INVALID"), firstId(c.s), in));
        if (GetChanDataType(in, c.s->Shared, &type) && type != 32 && !(int32Allowed && type == 800))
            return c.relation(FormatString(msg("TEXT_BAD_ARITH_DTYPE"), firstId(c.s), in, typeName(type, 0).c_str()));
        return false;
    }
    static int Verify(_gensoft *s, HWND w) {
        // Unlike Pulse, the node check runs before any input is looked at.
        if (!GenSoftVerifyNoMsgChs(w, s) || !GenSoftNodeVerify(w, s))
            return 0;
        Checker c{s, w};
        const _sgnspeed *p = parms<_sgnspeed>(s);
        if (p == nullptr)
            return 0;
        // A direction channel is required: without it there is no sign.
        if (s->NumInputChs < 2 && c.relation(FormatString(msg("TEXT_SOFT_FEWINPUTS"), firstId(s), 2)))
            return 0;
        if (checkInput(c, input(s, 0), false) || checkInput(c, input(s, 1), true))
            return 0;
        // This is stricter than checkInput, which also lets type 32 through for the second input.
        if (p->ChkRollover) {
            int32_t type = 0;
            if (!GetChanDataType(input(s, 1), s->Shared, &type)) {
                // A direction channel outside the setup has no type to check: refused, and
                // told, so that the refusal has a reason.
                c.relation(msg("TEXT_SOFTDLG_016"));
                return 0;
            }
            // Without a window the fault is logged as a warning under ChkRollover, and c.result
            // still makes Verify return 0.
            if (type != 800) {
                const std::string text = FormatString("Directional Velocity computed channel <%s> : The data type of "
                                                      "the Speed Channel <%s> is not the required Int32 data type!",
                                                      firstId(s), input(s, 1));
                c.result = 0;
                if (w != nullptr) {
                    notify(w, text);
                    return 0;
                }
                logEntry(s, text, LOG_WARNING, s->Section, "ChkRollover");
            }
        }
        return c.result;
    }
    static int RefB4Def(_gensoft *s, _ptrList *l) { return GenSoftRefB4Def(s, nullptr, l); }
    static int SetRate(_gensoft *s, HWND w, int32_t report) {
        // Speed and direction at two rates give no rate of their own.
        if (!SameSampleRates(s->NumInputChs, s->InputChIDs, s->Shared, &s->SampleRate)) {
            // Whatever rate the failed match left in SampleRate is cleared to 0.
            s->SampleRate = 0.0f;
            // The fault is logged when there is no window, and shown in a window only when report
            // is set.
            rateFault(s, w, report, FormatString(msg("TEXT_BADSOFTRATE"), firstId(s)));
            return 0;
        }
        return 1;
    }
    static int UsesChan(_gensoft *, const char *) { return 0; }
    static int SetInherit(_gensoft *s) {
        const char *in = input(s, 0);
        // Inheritance happens only when GetSoftIDIdx or GetChanIDIdx finds the first input, and it
        // copies only type, units and data type.
        if (*in != '\0' && (GetSoftIDIdx(in, s->Shared) >= 0 || GetChanIDIdx(in, s->Shared) >= 0))
            inheritFrom(s, INH_TYPE | INH_UNITS | INH_DTYPE);
        return 1;
    }
};

} // namespace

QEM_CAPI void PulseSpecText(_gensoft *s) {
    // Example: input X, factor 100 and MinFreq 0.5 give "X@100 [MinFreq=0.5]".
    if (const _pulse *p = parms<_pulse>(s))
        setSpec(s, fmt("%s@%ld [MinFreq=%g]", firstInput(s), static_cast<long>(p->Factor),
                       static_cast<double>(p->MinFreq)));
}

QEM_CAPI void SgnSpeedSpecText(_gensoft *s) {
    // Example: inputs A and B give "A [Sign=B]".
    if (s != nullptr)
        setSpec(s, fmt("%s [Sign=%s]", SgnSpeed::input(s, 0), SgnSpeed::input(s, 1)));
}

// Pulse has no SetInherit, so only the common operations are exported for it.
SOFT_EXPORT_COMMON(PULSE, Pulse)
SOFT_EXPORT_COMMON(SGNSPEED, SgnSpeed)
SOFT_EXPORT_INHERIT(SGNSPEED, SgnSpeed)
