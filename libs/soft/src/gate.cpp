// The valid data gate, the test run stopper and the test run crasher.
#include "soft.h"

using namespace soft;

// A crash mode number is its 1-based position here. Load matches profile text exactly, and
// crashLabel maps a number back.
const char *RunCrasherModeLabels[8] = {
    "Simulate BadRequest", "Illegal Memory Address", "Infinite Loop",        "Memory Allocation",
    "Redundant Memory Free", "Stack Corruption",     "Math : Divide by Zero", "Math : Sqrt of -1.0",
};

namespace {

// Out-of-range modes give an empty label, e.g. 0 or 9. Mode 1 gives the first label.
const char *crashLabel(int32_t mode) { return (mode >= 1 && mode <= 8) ? RunCrasherModeLabels[mode - 1] : ""; }

// One logical output and, for the run controls, one word of parameters.
template <class P>
int initLogical(_gensoft *s, int32_t maxInputs) {
    // With P void no parameter block is made, so Parms stays null.
    GenSoftInit(s);
    logicalOutput(s, true);
    s->MaxInputChs = maxInputs;
    s->Parms = nullptr;
    if constexpr (!std::is_void_v<P>)
        s->Parms = newParms<P>();
    s->SpecText = newSpec();
    return 1;
}

// The run controls take a logical input.
int verifyRunControl(_gensoft *s, HWND w) {
    // A non-logical input is refused only when GetChanIsLogical answers. An input it cannot answer
    // for passes this step, and the node check follows.
    if (!GenSoftVerifyNoMsgChs(w, s))
        return 0;
    Checker c{s, w};
    const char *in = firstInput(s);
    int32_t logical = 0;
    if (GetChanIsLogical(in, s->Shared, &logical) && !logical &&
        c.relation(FormatString(msg("TEXT_ARITHMETIC_INVALID"), firstId(s), in)))
        return 0;
    if (!GenSoftNodeVerify(w, s))
        return 0;
    return c.result;
}

// Takes up to 256 inputs and has no parameter block, so Save, FilList and BatchKIV write nothing
// and return 1.
struct FlagGate {
    static int Init(_gensoft *s) { return initLogical<void>(s, 256); }
    static int Copy(_gensoft *src, _gensoft *dst) {
        GenSoftCopy(src, dst);
        // The gate owns no parameter block, so none is carried over.
        dst->Parms = nullptr;
        copyPlainSpec(src, dst);
        return 1;
    }
    static int Destroy(_gensoft *s) {
        destroyPlain(s);
        return 1;
    }
    static int Load(_gensoft *s, TQEMReadProfileState *) {
        logicalOutput(s, false);
        FlagGateSpecText(s);
        return 1;
    }
    static int Save(_gensoft *, TQEMWriteProfileState *) { return 1; }
    static int FilList(_gensoft *, FILE *) { return 1; }
    static int BatchKIV(_gensoft *) { return 1; }
    static int Verify(_gensoft *s, HWND w) {
        if (!GenSoftVerifyNoMsgChs(w, s))
            return 0;
        // Every input must support valid flags. The first one that does not is reported and
        // returns 0, while inputs whose flag query fails are let through.
        for (int32_t i = 0; i < s->NumInputChs && s->InputChIDs != nullptr; ++i) {
            int32_t flags = 0;
            const char *in = s->InputChIDs[i];
            if (in != nullptr && GetChanHasValidFlags(in, s->Shared, &flags) && !flags) {
                Checker c{s, w};
                c.relation(FormatString(msg("TEXT_VALGATE_NOINVALID"), firstId(s), in));
                return 0;
            }
        }
        return GenSoftNodeVerify(w, s);
    }
    static int RefB4Def(_gensoft *s, _ptrList *l) { return GenSoftRefB4Def(s, nullptr, l); }
    // All inputs must share one rate. Otherwise the rate becomes 0 and the problem is shown in the
    // dialog when a window is given and reporting is on, else logged. Either way the function
    // returns 0.
    static int SetRate(_gensoft *s, HWND w, int32_t report) {
        if (SameSampleRates(s->NumInputChs, s->InputChIDs, s->Shared, &s->SampleRate))
            return 1;
        s->SampleRate = 0.0f;
        const std::string text = FormatString(msg("TEXT_BADSOFTRATE"), firstId(s));
        if (w != nullptr && report)
            notify(w, text);
        else
            logEntry(s, text, LOG_RELATION, nullptr, nullptr);
        return 0;
    }
    static int UsesChan(_gensoft *, const char *) { return 0; }
};

// One template serves both run controls. if constexpr limits the Mode handling to _run_crash,
// while _run_stop keeps an empty block.
template <class P>
struct RunControl {
    static int Init(_gensoft *s) {
        initLogical<P>(s, 1);
        // Mode 1 is the first label, which is also Load's default when the key is missing.
        if constexpr (std::is_same_v<P, _run_crash>) {
            if (auto *p = parms<_run_crash>(s))
                p->Mode = 1;
        }
        return 1;
    }
    static int Copy(_gensoft *src, _gensoft *dst) {
        GenSoftCopy(src, dst);
        copyParms<P>(src, dst);
        copyPlainSpec(src, dst);
        return 1;
    }
    static int Destroy(_gensoft *s) {
        destroyPlain(s);
        return 1;
    }
    static int Load(_gensoft *s, TQEMReadProfileState *prof) {
        logicalOutput(s, false);
        if constexpr (std::is_same_v<P, _run_crash>) {
            _run_crash *p = parms<_run_crash>(s);
            if (p == nullptr)
                return 0;
            // A missing key reads as the first label, i.e. mode 1. Unmatched text leaves -1, which
            // is logged under the "Mode" key and returns 0 before the spec is set.
            const std::string mode = readKey(s, prof, "Mode", RunCrasherModeLabels[0], 32);
            p->Mode = -1;
            for (int i = 0; i < 8; ++i)
                if (mode == RunCrasherModeLabels[i])
                    p->Mode = i + 1;
            if (p->Mode < 0) {
                logEntry(s, FormatString("The Run Crasher Mode <%s> is invalid!", mode.c_str()), LOG_ERROR, s->Section,
                         "Mode");
                return 0;
            }
            RunCrashSpecText(s);
        } else {
            (void)prof;
            RunStopSpecText(s);
        }
        return 1;
    }
    static int Save(_gensoft *s, TQEMWriteProfileState *prof) {
        if constexpr (std::is_same_v<P, _run_crash>) {
            if (const _run_crash *p = parms<_run_crash>(s))
                writeKey(s, prof, "Mode", crashLabel(p->Mode));
        } else {
            (void)s;
            (void)prof;
        }
        return 1;
    }
    static int FilList(_gensoft *s, FILE *f) {
        if constexpr (std::is_same_v<P, _run_crash>) {
            if (const _run_crash *p = parms<_run_crash>(s); p != nullptr && f != nullptr)
                fprintf(f, "    Run Crash Mode  = %s\n", crashLabel(p->Mode));
        } else {
            (void)s;
            (void)f;
        }
        return 1;
    }
    static int BatchKIV(_gensoft *s) {
        if constexpr (std::is_same_v<P, _run_crash>) {
            const _run_crash *p = parms<_run_crash>(s);
            if (p == nullptr)
                return 0;
            BatchBlock b(s);
            // The mode is sent narrowed to short.
            b.value("RunCrasherMode", fmt("%hd", static_cast<short>(p->Mode)));
            return b.commit();
        } else {
            (void)s;
            return 1;
        }
    }
    static int Verify(_gensoft *s, HWND w) { return verifyRunControl(s, w); }
    static int RefB4Def(_gensoft *s, _ptrList *l) { return GenSoftRefB4Def(s, nullptr, l); }
    // The result is ignored; the single input's rate is taken when SameSampleRates finds one.
    static int SetRate(_gensoft *s, HWND, int32_t) {
        SameSampleRates(s->NumInputChs, s->InputChIDs, s->Shared, &s->SampleRate);
        return 1;
    }
    static int UsesChan(_gensoft *, const char *) { return 0; }
};

using RunStop = RunControl<_run_stop>;
using RunCrash = RunControl<_run_crash>;

} // namespace

// Example: one input "A" gives "A", three inputs starting with "A" give "Chs=3, A, ...", and no
// inputs give an empty spec.
QEM_CAPI void FlagGateSpecText(_gensoft *s) {
    if (s->NumInputChs == 1)
        setSpec(s, firstInput(s));
    else if (s->NumInputChs > 1)
        setSpec(s, fmt("Chs=%d, %s, ...", s->NumInputChs, firstInput(s)));
    else
        setSpec(s, "");
}
QEM_CAPI void RunStopSpecText(_gensoft *s) { setSpec(s, firstInput(s)); }
QEM_CAPI void RunCrashSpecText(_gensoft *s) {
    const _run_crash *p = parms<_run_crash>(s);
    // Without parameters the mode is 0, whose label is empty, giving e.g. "X []".
    setSpec(s, fmt("%s [%s]", firstInput(s), crashLabel(p != nullptr ? p->Mode : 0)));
}

SOFT_EXPORT_COMMON(FLAGGATE, FlagGate)
SOFT_EXPORT_COMMON(RUN_STOP, RunStop)
SOFT_EXPORT_COMMON(RUN_CRASH, RunCrash)
