// The integrator: a sum with an optional gate, triggered reset or reset at a limit.
#include <math.h>

#include "soft.h"

using namespace soft;

namespace {

// The TRUE/FALSE text used by the profile and the listing. Load compares with exactly "TRUE", so
// any other text reads as off.
const char *tf(int32_t v) { return v ? "TRUE" : "FALSE"; }

// The limit goes to the device as one decimal number, the whole text.
bool isDecimalNumber(const char *text) {
    // The empty string is refused here because strtod on "" returns 0 with end at the terminator,
    // which the checks below would pass.
    if (*text == '\0')
        return false;
    char *end = nullptr;
    const double v = strtod(text, &end);
    // strtod must consume the whole text and give a finite value. For example, "12abc" fails on
    // end, and "1e999" fails as infinite.
    if (*end != '\0' || !isfinite(v))
        return false;
    // The character list also refuses forms strtod accepts, such as "0x1A", "inf", "nan" or
    // leading spaces.
    for (const char *c = text; *c != '\0'; ++c)
        if (!(isdigit(static_cast<unsigned char>(*c)) || *c == '.' || *c == '-' || *c == '+' || *c == 'e' || *c == 'E'))
            return false;
    return true;
}

// Static hooks for the integrator, handed to SOFT_EXPORT_COMMON, plus check and usesTrig, which
// the dialog entry point and several hooks share.
struct Sumer {
    static int Init(_gensoft *s) {
        GenSoftInit(s);
        _sumer *p = newParms<_sumer>();
        if (p != nullptr) {
            p->ScaleFactor = 1.0f;
            // Load replaces TrigCond only when triggered reset is on; otherwise this default
            // stays.
            p->TrigCond = 1;
            p->DoDoubleSum = 1;
        }
        s->Parms = p;
        s->SpecText = newSpec();
        return 1;
    }
    static int Copy(_gensoft *src, _gensoft *dst) {
        GenSoftCopy(src, dst);
        copyParms<_sumer>(src, dst);
        copyPlainSpec(src, dst);
        return 1;
    }
    static int Destroy(_gensoft *s) {
        destroyPlain(s);
        return 1;
    }
    // The trigger channel matters when either triggered reset or sum-while-true is on. This test
    // decides whether TrigChan is loaded, saved, listed, sent, checked for rate and reported by
    // RefB4Def and UsesChan.
    static bool usesTrig(const _sumer *p) { return p->ResetEnable || p->SumOnTrigTrue; }
    static int Load(_gensoft *s, TQEMReadProfileState *prof) {
        _sumer *p = parms<_sumer>(s);
        if (p == nullptr)
            return 0;
        sscanf(readKey(s, prof, "InitialValue", "0.0", 16).c_str(), "%g", &p->InitialValue);
        sscanf(readKey(s, prof, "ScaleFactor", "1.0", 16).c_str(), "%g", &p->ScaleFactor);
        p->ResetEnable = readKey(s, prof, "ResetEnable", "FALSE", 16) == "TRUE" ? 1 : 0;
        p->ResetOnSumExceed = readKey(s, prof, "ResetOnSumExceed", "FALSE", 16) == "TRUE" ? 1 : 0;
        // The limit is kept as text and read only when its option is on; otherwise the field keeps
        // its old content.
        if (p->ResetOnSumExceed)
            snprintf(p->SumExceedValue, sizeof p->SumExceedValue, "%s",
                     readKey(s, prof, "SumExceedValue", "", 32).c_str());
        p->SumOnTrigTrue = readKey(s, prof, "SumOnTrigTrue", "FALSE", 16) == "TRUE" ? 1 : 0;
        bool ok = true;
        // A failed trigger read is recorded, but loading goes on so the remaining keys are still
        // read and logged.
        if (usesTrig(p))
            ok = readTrigChan(s, prof, p->TrigChan, true);
        if (p->ResetEnable) {
            // -1 stands until the condition text matches a label. The default text is the first
            // label, so a missing key picks index 0.
            p->TrigCond = -1;
            const std::string cond = readKey(s, prof, "TrigCond", firstLabel(s, LBL_TRIGCOND), 32);
            const int idx = labelIndex(s, LBL_TRIGCOND, cond);
            if (idx < 0) {
                logEntry(s, FormatString("Trigger condition <%s> is invalid!", cond.c_str()), LOG_ERROR, s->Section,
                         "TrigCond");
                ok = false;
            } else {
                p->TrigCond = static_cast<int16_t>(idx);
            }
        }
        p->DoDoubleSum = readKey(s, prof, "DoDoubleSum", "TRUE", 16) == "TRUE" ? 1 : 0;
        // On failure the spec text is left as it was.
        if (!ok)
            return 0;
        spec(s, p);
        return 1;
    }
    static void spec(_gensoft *s, const _sumer *p) {
        std::string text = firstInput(s);
        int32_t type = 0;
        // ScaleFactor and DoDoubleSum appear in the spec only when the first input is float32
        // (type 32).
        if (GetChanDataType(firstInput(s), s->Shared, &type) && type == 32) {
            text += fmt(" ScaleFactor=%g", static_cast<double>(p->ScaleFactor));
            if (p->DoDoubleSum)
                text += " [DoDoubleSum]";
        }
        if (p->SumOnTrigTrue)
            text += fmt(" [Sum when %s True]", p->TrigChan);
        if (p->ResetEnable)
            text += fmt(" [Reset on %s]", p->TrigChan);
        if (p->ResetOnSumExceed)
            text += fmt(" [Reset on Sum Exceeds <%s>]", p->SumExceedValue);
        setSpec(s, text);
    }
    static int Save(_gensoft *s, TQEMWriteProfileState *prof) {
        const _sumer *p = parms<_sumer>(s);
        if (p == nullptr)
            return 1;
        writeKey(s, prof, "InitialValue", fmt("%g", static_cast<double>(p->InitialValue)));
        writeKey(s, prof, "ScaleFactor", fmt("%g", static_cast<double>(p->ScaleFactor)));
        writeKey(s, prof, "ResetEnable", tf(p->ResetEnable));
        writeKey(s, prof, "ResetOnSumExceed", tf(p->ResetOnSumExceed));
        if (p->ResetOnSumExceed)
            writeKey(s, prof, "SumExceedValue", p->SumExceedValue);
        writeKey(s, prof, "SumOnTrigTrue", tf(p->SumOnTrigTrue));
        if (usesTrig(p))
            writeKey(s, prof, "TrigChan", p->TrigChan);
        if (p->ResetEnable)
            writeKey(s, prof, "TrigCond", labelText(s, LBL_TRIGCOND, p->TrigCond));
        writeKey(s, prof, "DoDoubleSum", tf(p->DoDoubleSum));
        return 1;
    }
    static int FilList(_gensoft *s, FILE *f) {
        const _sumer *p = parms<_sumer>(s);
        if (p == nullptr || f == nullptr)
            return 1;
        fprintf(f, "    Initial Value   = %g %s\n", static_cast<double>(p->InitialValue), s->Units);
        fprintf(f, "    Scale Factor    = %g\n", static_cast<double>(p->ScaleFactor));
        fprintf(f, "    Triggered Reset = %s\n", tf(p->ResetEnable));
        // When reset at a limit is on, the listing shows the limit text in place of TRUE.
        fprintf(f, "    Reset Sum Exceed= %s\n", p->ResetOnSumExceed ? p->SumExceedValue : "FALSE");
        fprintf(f, "    Triggered Sum   = %s\n", tf(p->SumOnTrigTrue));
        fprintf(f, "    Trigger Chan    = %s\n", usesTrig(p) ? p->TrigChan : "n/a");
        fprintf(f, "    Trigger Cond    = %s\n", p->ResetEnable ? labelText(s, LBL_TRIGCOND, p->TrigCond) : "n/a");
        fprintf(f, "    Do Double Sum   = %s\n", tf(p->DoDoubleSum));
        return 1;
    }
    static int BatchKIV(_gensoft *s) {
        const _sumer *p = parms<_sumer>(s);
        if (p == nullptr)
            return 0;
        BatchBlock b(s);
        b.value("InitialValue", fmt("%g", static_cast<double>(p->InitialValue)));
        b.value("ScaleFactor", fmt("%g", static_cast<double>(p->ScaleFactor)));
        b.value("ResetEnable", fmt("%d", static_cast<int>(p->ResetEnable)));
        b.value("SumOnTrue", fmt("%d", static_cast<int>(p->SumOnTrigTrue)));
        b.value("ResetOnExceed", fmt("%d", static_cast<int>(p->ResetOnSumExceed)));
        if (usesTrig(p))
            b.node("bnode", p->TrigChan);
        if (p->ResetEnable)
            b.value("TriggerMode", fmt("%hd", p->TrigCond));
        if (p->ResetOnSumExceed) {
            // Verify reads only the leading number: anything after it never reaches the device.
            if (isDecimalNumber(p->SumExceedValue))
                b.value("SumExceedValue", p->SumExceedValue);
            else
                b.fail("SumExceedValue");
        }
        b.value("DoDoubleSum", fmt("%d", static_cast<int>(p->DoDoubleSum)));
        return b.commit();
    }
    static int Verify(_gensoft *s, HWND w) { return check(s, w, false); }
    // The dialog's form tells of a trigger that names no channel without holding it
    // against the channel, and runs the trigger rules and the node check both.
    static int check(_gensoft *s, HWND w, bool dialog) {
        if (!GenSoftVerifyNoMsgChs(w, s))
            return 0;
        Checker c{s, w};
        const _sumer *p = parms<_sumer>(s);
        if (p == nullptr)
            return 0;
        const char *id = firstId(s), *in = firstInput(s);
        int32_t logical = 0, type = 0;
        // The data type is read only when the input's logical flag is known and false. Types 32,
        // 288 and 800 are accepted, and the output takes the input's type. If the type stays 0,
        // the limit checks below use the float rule.
        if (GetChanIsLogical(in, s->Shared, &logical)) {
            if (logical) {
                if (c.relation(FormatString(msg("TEXT_LOGICAL_INVALID"), id, in)))
                    return 0;
            } else if (GetChanDataType(in, s->Shared, &type)) {
                if (type != 32 && type != 288 && type != 800 &&
                    c.relation(FormatString(msg("TEXT_BAD_ARITH_DTYPE"), id, in, typeName(type, 0).c_str())))
                    return 0;
                s->ChanDataType = type;
            }
        }
        if (usesTrig(p)) {
            // Reset at a limit is refused together with either trigger option.
            if (p->ResetOnSumExceed && c.setting(msg("TEXT_SUMER_EXCEED_RESET_OPT"), "ResetOnSumExceed"))
                return 0;
            int32_t trigLogical = 0;
            if (!GetChanIsLogical(p->TrigChan, s->Shared, &trigLogical)) {
                // In the dialog, a trigger channel that is not defined still raises its message,
                // but the earlier result is restored afterwards so the dialog check does not fail
                // on it.
                const int before = c.result;
                if (c.relation(FormatString("Integrator computed channel <%s> : Trigger channel <%s> is not defined!",
                                            id, p->TrigChan),
                               "TrigChan", dialog ? "TEXT_CAP_QEMWARN" : "TEXT_CAP_QEM", !dialog))
                    return 0;
                if (dialog)
                    c.result = before;
            } else if (!trigLogical &&
                       c.relation(FormatString(msg("TEXT_TRIG_NOT_LOGICAL"), id, p->TrigChan), "TrigChan")) {
                return 0;
            }
        } else if (p->ResetOnSumExceed) {
            // The limit rules depend on the input type. For 288 and 800 there may be no '.' and
            // the value must be positive. Any other type needs a float above 0, which NaN also
            // fails. For example, "0" with type 288 gives strtoul 0, which is reported as not
            // positive.
            const char *v = p->SumExceedValue;
            const bool fractional = strchr(v, '.') != nullptr;
            const char *fault = nullptr;
            if (type == 288) {
                if (fractional)
                    fault = "TEXT_SUMER_EXCEED_BAD_INT";
                else if (strtoul(v, nullptr, 10) == 0)
                    fault = "TEXT_SUMER_EXCEED_NOT_POS";
            } else if (type == 800) {
                if (fractional)
                    fault = "TEXT_SUMER_EXCEED_BAD_INT";
                else if (atoi(v) <= 0)
                    fault = "TEXT_SUMER_EXCEED_NOT_POS";
            } else if (!(static_cast<float>(strtod(v, nullptr)) > 0.0f)) {
                fault = "TEXT_SUMER_EXCEED_NOT_POS";
            }
            if (fault != nullptr && c.setting(msg(fault), "SumExceedValue"))
                return 0;
        }
        if (usesTrig(p) && p->TrigChan[0] == '\0' &&
            c.setting(msg("TEXT_SUMER_TRIGGER_EMPTY"), "TrigChan", !dialog))
            return 0;
        // Summing while true together with triggered reset needs condition 3; the message names
        // label 3.
        if (p->SumOnTrigTrue && p->ResetEnable && p->TrigCond != 3 &&
            c.setting(FormatString(msg("TEXT_SUMER_INTEGRATE_RESET"), labelText(s, LBL_TRIGCOND, 3)), "TrigCond",
                      !dialog))
            return 0;
        // The node check runs last and only clears the result, so the messages above are all
        // raised first.
        if (!GenSoftNodeVerify(w, s))
            c.result = 0;
        return c.result;
    }
    static int RefB4Def(_gensoft *s, _ptrList *l) {
        const _sumer *p = parms<_sumer>(s);
        // The trigger channel joins the reference check only when usesTrig holds.
        return GenSoftRefB4Def(s, p != nullptr && usesTrig(p) ? p->TrigChan : nullptr, l);
    }
    static int SetRate(_gensoft *s, HWND w, int32_t report) {
        SameSampleRates(s->NumInputChs, s->InputChIDs, s->Shared, &s->SampleRate);
        const _sumer *p = parms<_sumer>(s);
        float trig = 0.0f;
        // The trigger must run at the same rate as the inputs. A mismatch clears the rate and
        // returns 0. If the trigger's rate cannot be read, no comparison is made.
        if (p != nullptr && usesTrig(p) && GetChanSampRate(p->TrigChan, s->Shared, &trig) && trig != s->SampleRate) {
            s->SampleRate = 0.0f;
            rateFault(s, w, report, FormatString(msg("TEXT_BADTRIGRATE"), firstId(s)));
            return 0;
        }
        return 1;
    }
    static int UsesChan(_gensoft *s, const char *id) {
        const _sumer *p = parms<_sumer>(s);
        // Only an exact match with the used trigger channel counts.
        return p != nullptr && id != nullptr && usesTrig(p) && strcmp(p->TrigChan, id) == 0 ? 1 : 0;
    }
};

} // namespace

// Returns 1 when the text is a whole decimal number that fits the input type. For example,
// "4294967296" with type 288 gives 0, "-3000000000" with type 800 gives 0, and any finite number
// passes for other types.
QEM_CAPI int32_t SumerExceedValueReads(const char *text, int32_t inputType) {
    if (text == nullptr || !isDecimalNumber(text))
        return 0;
    // The 32-bit inputs compare the sum with the value at their own width.
    const double v = strtod(text, nullptr);
    if (inputType == 288)
        return v >= 0.0 && v <= 4294967295.0 ? 1 : 0;
    if (inputType == 800)
        return v >= -2147483648.0 && v <= 2147483647.0 ? 1 : 0;
    return 1;
}
QEM_CAPI void SumerSpecText(_gensoft *s) {
    if (const _sumer *p = s != nullptr ? parms<_sumer>(s) : nullptr)
        Sumer::spec(s, p);
}
// The setup dialog's check: a trigger channel that names no channel is only a warning
// there; the check before a test still refuses it.
QEM_CAPI int32_t SUMERVerifyDialog(_gensoft *s, HWND window) {
    // A null channel fails the check.
    return s != nullptr ? Sumer::check(s, window, true) : 0;
}
SOFT_EXPORT_COMMON(SUMER, Sumer)
