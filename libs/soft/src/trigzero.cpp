// The triggered zero suppression: its input passed through, reset to a value when a
// logical trigger channel meets its condition.
#include <math.h>

#include "soft.h"

using namespace soft;

namespace {

// The input's data type decides how the value is read and written: Flt32 when the item
// has not exactly one input or the input is not known yet.
int32_t valueType(const _gensoft *s) {
    // The result starts as 32 and is set back to 32 after a failed lookup, so any value the lookup
    // may have written on failure never reaches the caller.
    int32_t type = 32;
    // The input count is tested first, so the type lookup runs only for an item with exactly one
    // input.
    if (s->NumInputChs != 1 || !GetChanDataType(firstInput(s), s->Shared, &type))
        type = 32;
    return type;
}

// The value's bits, 0 for a text that is refused or does not read (then false).
bool parseValue(const char *text, int32_t type, uint32_t *out) {
    *out = 0;
    // Text with '.' or '-' is refused before sscanf, because %lu would accept a minus sign and
    // wrap it to a large value. For example "5" gives 5, while "-1" and "2.5" give false with bits
    // 0. The UINT32_MAX test matters where long is wider than 32 bits. Trailing characters after
    // the digits are not checked, so "12abc" reads as 12.
    if (type == 288) {
        unsigned long v = 0;
        if (strchr(text, '.') != nullptr || strchr(text, '-') != nullptr || sscanf(text, "%lu", &v) != 1 ||
            v > UINT32_MAX)
            return false;
        *out = static_cast<uint32_t>(v);
        return true;
    }
    // A signed value is stored as its 32-bit two's complement pattern: "-1" gives 0xFFFFFFFF and
    // reads back as -1 in valueText. Only '.' is refused here, so a leading minus is accepted.
    if (type == 800) {
        long v = 0;
        if (strchr(text, '.') != nullptr || sscanf(text, "%ld", &v) != 1 || v < INT32_MIN || v > INT32_MAX)
            return false;
        *out = static_cast<uint32_t>(static_cast<int32_t>(v));
        return true;
    }
    // Every other type reads as a float. memcpy moves the float's bytes into the word unchanged,
    // so the bits give the same float back when copied out again.
    float f = 0.0f;
    if (sscanf(text, "%f", &f) != 1)
        return false;
    memcpy(out, &f, sizeof *out);
    return true;
}
// The failure flag is dropped: text that does not read gives 0, because the three-argument form
// zeroes the output first.
uint32_t parseValue(const char *text, int32_t type) {
    uint32_t bits = 0;
    parseValue(text, type, &bits);
    return bits;
}

// This reverses parseValue for the same type. %g keeps six significant digits, so bits read from
// "3.14159265" print as "3.14159".
std::string valueText(uint32_t bits, int32_t type) {
    if (type == 288)
        return fmt("%lu", static_cast<unsigned long>(bits));
    if (type == 800)
        return fmt("%ld", static_cast<long>(static_cast<int32_t>(bits)));
    float f;
    memcpy(&f, &bits, sizeof f);
    return fmt("%g", static_cast<double>(f));
}

// Parses the text kept from the setup file by the input's current type.
void refreshValue(_gensoft *s) {
    // The text is parsed again under whatever type the input has now. For example "2.5" becomes 0
    // under type 800, where '.' is refused, but becomes the bits of 2.5 under the float reading.
    // This is why Load, Check and SetInherit call it after anything that may change the input.
    _trigzero *p = parms<_trigzero>(s);
    if (p != nullptr)
        p->SuppressionValue = parseValue(p->SuppressionText, valueType(s));
}

// The stored text is passed through parse and format, so saving, listing and batch output show the
// value as the current type reads it: "007" comes out as "7", and text the type refuses comes out
// as "0". Missing parms give an empty string.
std::string currentText(_gensoft *s) {
    _trigzero *p = parms<_trigzero>(s);
    if (p == nullptr)
        return "";
    const int32_t type = valueType(s);
    return valueText(parseValue(p->SuppressionText, type), type);
}

// The handlers hold no state of their own; every setting lives in the _trigzero block that Init
// places in s->Parms, and each handler tolerates a missing block.
struct TrigZero {
    static int Init(_gensoft *s) {
        GenSoftInit(s);
        s->Inherits = 1;
        // If the block cannot be made, Init still succeeds with a null Parms; the later handlers
        // then skip their work or return their failure value.
        _trigzero *p = newParms<_trigzero>();
        if (p != nullptr) {
            p->TrigCond = 1;
            snprintf(p->SuppressionText, sizeof p->SuppressionText, "%s", "0");
        }
        s->Parms = p;
        s->SpecText = newSpec();
        return 1;
    }
    static int Copy(_gensoft *src, _gensoft *dst) {
        GenSoftCopy(src, dst);
        copyParms<_trigzero>(src, dst);
        copyPlainSpec(src, dst);
        return 1;
    }
    static int Destroy(_gensoft *s) {
        destroyPlain(s);
        return 1;
    }
    static int Load(_gensoft *s, TQEMReadProfileState *prof) {
        _trigzero *p = parms<_trigzero>(s);
        if (p == nullptr)
            return 0;
        bool ok = true;
        // A missing key gives an empty channel, which Load accepts; Check later reports that the
        // channel is undefined.
        std::string id = readKey(s, prof, "TrigChan", "", 256);
        if (id.empty()) {
            p->TrigChan[0] = '\0';
        } else {
            // The ID is cut so that it and its terminator fit in TrigChan. Loading continues with
            // only a warning.
            if (id.size() > QEM_ITEM_ID_SIZE - 1) {
                id.resize(QEM_ITEM_ID_SIZE - 1);
                logEntry(s, "Trigger channel ID field exceeds storage capacity and has been truncated!", LOG_WARNING,
                         s->Section, "TrigChan");
            }
            snprintf(p->TrigChan, sizeof p->TrigChan, "%s", id.c_str());
            if (!ValidIDName(p->TrigChan, 0)) {
                logEntry(s, FormatString("Trigger channel ID <%s> is invalid!", p->TrigChan), LOG_ERROR, s->Section,
                         "TrigChan");
                // An invalid ID is stored anyway, and the remaining keys are still read, so one
                // load logs every fault before it returns 0.
                ok = false;
            }
        }
        const std::string cond = readKey(s, prof, "TrigCond", firstLabel(s, LBL_TRIGCOND), 32);
        const int idx = labelIndex(s, LBL_TRIGCOND, cond);
        // An unknown label leaves a negative index in TrigCond, and that index is what Save and
        // the listing pass to labelText.
        p->TrigCond = static_cast<int16_t>(idx);
        if (idx < 0) {
            logEntry(s, FormatString("Trigger condition <%s> is invalid!", cond.c_str()), LOG_ERROR, s->Section,
                     "TrigCond");
            ok = false;
        }
        // The raw text, up to 16 characters, is kept as written. Text the type refuses is not a
        // load error; it simply makes the value 0.
        const std::string value = readKey(s, prof, "SuppressionValue", "0", 16);
        snprintf(p->SuppressionText, sizeof p->SuppressionText, "%s", value.c_str());
        refreshValue(s);
        if (!ok)
            return 0;
        // The spec text is set only when every key was accepted.
        spec(s, p);
        return 1;
    }
    static void spec(_gensoft *s, const _trigzero *p) {
        // This produces text such as "F1 [Reset to 0 on T1]", with the value shown as the current
        // type reads it.
        setSpec(s, fmt("%s [Reset to %s on %s]", firstInput(s), currentText(s).c_str(), p->TrigChan));
    }
    static int Save(_gensoft *s, TQEMWriteProfileState *prof) {
        const _trigzero *p = parms<_trigzero>(s);
        if (p == nullptr)
            return 1;
        writeKey(s, prof, "TrigChan", p->TrigChan);
        writeKey(s, prof, "TrigCond", labelText(s, LBL_TRIGCOND, p->TrigCond));
        // The normalised text is written rather than the raw text kept from the file.
        writeKey(s, prof, "SuppressionValue", currentText(s));
        return 1;
    }
    static int FilList(_gensoft *s, FILE *f) {
        const _trigzero *p = parms<_trigzero>(s);
        if (p == nullptr || f == nullptr)
            return 1;
        fprintf(f, "    Trigger Chan    = %s\n", p->TrigChan);
        fprintf(f, "    Trigger Cond    = %s\n", labelText(s, LBL_TRIGCOND, p->TrigCond));
        fprintf(f, "    Supp Value      = %s\n", currentText(s).c_str());
        return 1;
    }
    static int BatchKIV(_gensoft *s) {
        const _trigzero *p = parms<_trigzero>(s);
        if (p == nullptr)
            return 0;
        BatchBlock b(s);
        b.node("bnode", p->TrigChan);
        // The trigger mode is sent as its numeric index, not as its label.
        b.value("TriggerMode", fmt("%hd", p->TrigCond));
        b.value("SuppValue", currentText(s));
        return b.commit();
    }
    // The setup dialog runs the same check with warnOnly set.
    static int Check(_gensoft *s, HWND w, bool warnOnly) {
        if (!GenSoftVerifyNoMsgChs(w, s))
            return 0;
        _trigzero *p = parms<_trigzero>(s);
        if (p == nullptr)
            return 0;
        // The value is re-parsed first, so it matches the input type that checkArithInput examines
        // next. That type list is the set of types parseValue reads in distinct ways.
        refreshValue(s);
        Checker c{s, w};
        if (checkArithInput(c, {32, 800, 288}))
            return 0;
        int32_t logical = 0;
        // A failed logical lookup is reported through the undefined-channel message, with its
        // caption chosen by warnOnly.
        if (!GetChanIsLogical(p->TrigChan, s->Shared, &logical)) {
            // The result is kept from before the report so that the dialog's warn-only run can
            // undo the effect the report had on it.
            const int before = c.result;
            if (c.relation(FormatString(msg("TEXT_TRACKER_TRIG_UNDEF"), firstId(s), p->TrigChan), "TrigChan",
                           warnOnly ? "TEXT_CAP_QEMWARN" : "TEXT_CAP_QEM", !warnOnly))
                return 0;
            // Told, not held against the channel.
            if (warnOnly)
                c.result = before;
        } else if (!logical &&
                   c.relation(FormatString(msg("TEXT_TRIG_NOT_LOGICAL"), firstId(s), p->TrigChan), "TrigChan")) {
            return 0;
        }
        // The node check runs last, only after every channel check has passed.
        if (!GenSoftNodeVerify(w, s))
            return 0;
        return c.result;
    }
    static int Verify(_gensoft *s, HWND w) { return Check(s, w, false); }
    static int RefB4Def(_gensoft *s, _ptrList *l) {
        const _trigzero *p = parms<_trigzero>(s);
        return GenSoftRefB4Def(s, p != nullptr ? p->TrigChan : nullptr, l);
    }
    // The item takes its rate from its inputs first. An existing trigger channel must then have
    // exactly that rate, or the rate drops to 0 and a fault is raised. A trigger channel whose
    // rate cannot be found raises no fault here.
    static int SetRate(_gensoft *s, HWND w, int32_t report) {
        SameSampleRates(s->NumInputChs, s->InputChIDs, s->Shared, &s->SampleRate);
        const _trigzero *p = parms<_trigzero>(s);
        float trig = 0.0f;
        if (p != nullptr && GetChanSampRate(p->TrigChan, s->Shared, &trig) && trig != s->SampleRate) {
            s->SampleRate = 0.0f;
            rateFault(s, w, report, FormatString(msg("TEXT_BADTRIGRATE"), firstId(s)));
            return 0;
        }
        return 1;
    }
    static int UsesChan(_gensoft *s, const char *id) {
        const _trigzero *p = parms<_trigzero>(s);
        // This is an exact, case-sensitive match, and only against the trigger channel.
        return p != nullptr && id != nullptr && strcmp(p->TrigChan, id) == 0 ? 1 : 0;
    }
    static int SetInherit(_gensoft *s) {
        inheritFrom(s, INH_ALL);
        // Inheriting can change the input type, so the value is read again under the new type.
        refreshValue(s);
        return 1;
    }
};

} // namespace

// This returns 1 when the text reads under the item's current type, with the bits in *value (0 on
// refusal). A null argument returns 0 and leaves *value untouched.
QEM_CAPI int32_t TrigZeroParseValue(_gensoft *s, const char *text, uint32_t *value) {
    if (s == nullptr || text == nullptr || value == nullptr)
        return 0;
    return parseValue(text, valueType(s), value) ? 1 : 0;
}
QEM_CAPI void TrigZeroFormatValue(_gensoft *s, uint32_t value, char *text, size_t size) {
    if (s != nullptr && text != nullptr && size > 0)
        snprintf(text, size, "%s", valueText(value, valueType(s)).c_str());
}
QEM_CAPI void TrigZeroSpecText(_gensoft *s) {
    // A null item or missing parms leaves the spec text unchanged.
    if (const _trigzero *p = s != nullptr ? parms<_trigzero>(s) : nullptr)
        TrigZero::spec(s, p);
}
// The setup dialog's check: a trigger channel that names no channel is only a warning
// there; the check before a test still refuses it.
QEM_CAPI int32_t TRIGZEROVerifyDialog(_gensoft *s, HWND window) {
    return s != nullptr ? TrigZero::Check(s, window, true) : 0;
}
SOFT_EXPORT_COMMON(TRIGZERO, TrigZero)
SOFT_EXPORT_INHERIT(TRIGZERO, TrigZero)
