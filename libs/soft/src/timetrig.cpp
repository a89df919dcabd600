// The timed trigger and the bitmap trigger.
#include <math.h>

#include "soft.h"

using namespace soft;

namespace {

// Reads a label key; a text matching no label is logged and gives -1.
int16_t readLabel(_gensoft *s, TQEMReadProfileState *prof, const char *key, int table, const char *what, bool *ok) {
    // The default handed to readKey is the table's first label, and 32 caps the text read;
    // labelIndex then maps that text back to its position in the table.
    const std::string text = readKey(s, prof, key, firstLabel(s, table), 32);
    const int idx = labelIndex(s, table, text);
    // A failed lookup still returns -1 below, so the caller stores it; Load learns of the failure
    // only through ok and then returns 0.
    if (idx < 0) {
        logEntry(s, FormatString("%s <%s> is invalid!", what, text.c_str()), LOG_ERROR, s->Section, key);
        *ok = false;
    }
    return static_cast<int16_t>(idx);
}

// v starts as the current value, so when sscanf cannot parse the text (for example "abc") the
// field keeps what it held; the default text goes to readKey.
int readInt(_gensoft *s, TQEMReadProfileState *prof, const char *key, const char *def, int current) {
    int v = current;
    sscanf(readKey(s, prof, key, def, 16).c_str(), "%d", &v);
    return v;
}

// Same rule as readInt but with %g: an unparsable text leaves current unchanged, while "2.5" gives
// 2.5f.
float readFloat(_gensoft *s, TQEMReadProfileState *prof, const char *key, const char *def, float current) {
    float v = current;
    sscanf(readKey(s, prof, key, def, 16).c_str(), "%g", &v);
    return v;
}

// Timed trigger item; its static members are exported through SOFT_EXPORT_COMMON below, and each
// reaches the settings through parms<_timetrig>, which may be null.
struct TimeTrig {
    static int Init(_gensoft *s) {
        GenSoftInit(s);
        logicalOutput(s, true);
        // The trigger condition, delay mode and sustain mode each start at label 1; both enables
        // and both periods keep what newParms gives them.
        _timetrig *p = newParms<_timetrig>();
        if (p != nullptr) {
            p->TrigCond = 1;
            p->DelayMode = 1;
            p->SustainMode = 1;
        }
        s->Parms = p;
        s->SpecText = newSpec();
        return 1;
    }
    static int Copy(_gensoft *src, _gensoft *dst) {
        GenSoftCopy(src, dst);
        copyParms<_timetrig>(src, dst);
        copyPlainSpec(src, dst);
        return 1;
    }
    static int Destroy(_gensoft *s) {
        destroyPlain(s);
        return 1;
    }
    // Every key is read before the check of ok, so each bad label is logged in one pass; on any
    // bad label the partly loaded settings stay and 0 is returned without rebuilding the spec
    // text.
    static int Load(_gensoft *s, TQEMReadProfileState *prof) {
        _timetrig *p = parms<_timetrig>(s);
        if (p == nullptr)
            return 0;
        logicalOutput(s, false);
        bool ok = true;
        p->TrigCond = readLabel(s, prof, "TrigCond", LBL_TRIGCOND, "Trigger condition", &ok);
        p->UseTrigDelay = readInt(s, prof, "UseTrigDelay", "0", p->UseTrigDelay);
        // With delay off, the period and mode are reset rather than kept, so Save, the listing and
        // the batch block later show 0 and mode 1 instead of stale values.
        if (p->UseTrigDelay) {
            p->DelayPeriod = readFloat(s, prof, "DelayPeriod", "0.0", p->DelayPeriod);
            p->DelayMode = readLabel(s, prof, "DelayMode", LBL_DELAYMODE, "Trigger delay mode", &ok);
        } else {
            p->DelayPeriod = 0.0f;
            p->DelayMode = 1;
        }
        // The sustain keys follow the same rule as the delay keys above.
        p->UseTrigSustain = readInt(s, prof, "UseTrigSustain", "0", p->UseTrigSustain);
        if (p->UseTrigSustain) {
            p->SustainPeriod = readFloat(s, prof, "SustainPeriod", "0.0", p->SustainPeriod);
            p->SustainMode = readLabel(s, prof, "SustainMode", LBL_SUSTAINMODE, "Trigger sustain mode", &ok);
        } else {
            p->SustainPeriod = 0.0f;
            p->SustainMode = 1;
        }
        if (!ok)
            return 0;
        spec(s, p);
        return 1;
    }
    // Builds text such as "<input> [Delay=0.5 : mode] [Sustain=n/a]"; a disabled part shows n/a
    // whatever its stored period.
    static void spec(_gensoft *s, const _timetrig *p) {
        const std::string delay = p->UseTrigDelay ? fmt("[Delay=%g : %s]", static_cast<double>(p->DelayPeriod),
                                                        labelText(s, LBL_DELAYMODE, p->DelayMode))
                                                  : std::string("[Delay=n/a]");
        const std::string sustain = p->UseTrigSustain
                                        ? fmt("[Sustain=%g : %s]", static_cast<double>(p->SustainPeriod),
                                              labelText(s, LBL_SUSTAINMODE, p->SustainMode))
                                        : std::string("[Sustain=n/a]");
        setSpec(s, fmt("%s %s %s", firstInput(s), delay.c_str(), sustain.c_str()));
    }
    // All seven keys are written even when a feature is off, so a disabled delay saves
    // DelayPeriod=0 and the label for mode 1 as set by Load; null settings still count as success.
    static int Save(_gensoft *s, TQEMWriteProfileState *prof) {
        const _timetrig *p = parms<_timetrig>(s);
        if (p == nullptr)
            return 1;
        writeKey(s, prof, "TrigCond", labelText(s, LBL_TRIGCOND, p->TrigCond));
        writeKey(s, prof, "UseTrigDelay", fmt("%d", p->UseTrigDelay));
        writeKey(s, prof, "DelayPeriod", fmt("%g", static_cast<double>(p->DelayPeriod)));
        writeKey(s, prof, "DelayMode", labelText(s, LBL_DELAYMODE, p->DelayMode));
        writeKey(s, prof, "UseTrigSustain", fmt("%d", p->UseTrigSustain));
        writeKey(s, prof, "SustainPeriod", fmt("%g", static_cast<double>(p->SustainPeriod)));
        writeKey(s, prof, "SustainMode", labelText(s, LBL_SUSTAINMODE, p->SustainMode));
        return 1;
    }
    static int FilList(_gensoft *s, FILE *f) {
        const _timetrig *p = parms<_timetrig>(s);
        if (p == nullptr || f == nullptr)
            return 1;
        listLine(f, "Trigger Cond", labelText(s, LBL_TRIGCOND, p->TrigCond));
        listLine(f, "Enable Delay", p->UseTrigDelay ? "Yes" : "No");
        listLine(f, "Delay Period", fmt("%g secs", static_cast<double>(p->DelayPeriod)));
        listLine(f, "Delay Mode", labelText(s, LBL_DELAYMODE, p->DelayMode));
        listLine(f, "Enable Sustain", p->UseTrigSustain ? "Yes" : "No");
        listLine(f, "Sustain Period", fmt("%g secs", static_cast<double>(p->SustainPeriod)));
        listLine(f, "Sustain Mode", labelText(s, LBL_SUSTAINMODE, p->SustainMode));
        return 1;
    }
    // Periods go to the device as sample counts, which periodCount makes from the item's rate.
    static int BatchKIV(_gensoft *s) {
        const _timetrig *p = parms<_timetrig>(s);
        if (p == nullptr)
            return 0;
        const uint32_t delay = periodCount(s->SampleRate, p->DelayPeriod);
        const uint32_t sustain = periodCount(s->SampleRate, p->SustainPeriod);
        BatchBlock b(s);
        b.value("TriggerMode", fmt("%hd", p->TrigCond));
        b.value("DelayCount", fmt("%lu", static_cast<unsigned long>(delay)));
        b.value("DelayMode", fmt("%hd", p->DelayMode));
        // A sustain count of 0 is sent as 1, while the delay count is sent as it is, so a delay of
        // 0 stays 0.
        b.value("SustainCount", fmt("%lu", static_cast<unsigned long>(sustain == 0 ? 1 : sustain)));
        b.value("SustainMode", fmt("%hd", p->SustainMode));
        return b.commit();
    }
    // Returns true only when a relation problem was reported and the checker asked to stop;
    // returns false when the count fits and is nonzero.
    static bool checkCount(Checker &c, float r, float period, const char *what, const char *key) {
        const float product = r * period;
        // Rounds to nearest: r=1000 and period=2.3456 give 2345.6 and a count of 2346. With r=1e6
        // and period=5000 the count is 5e9, too big, and the message offers 4294967296/1e6, about
        // 4294.97 s, as the limit.
        const float count = static_cast<float>(floor(static_cast<double>(product) + 0.5));
        _gensoft *s = c.s;
        // A count of 2^32 or more does not fit the device's 32-bit counter (2^32 itself
        // would wrap to 0).
        if (static_cast<double>(count) > 4294967295.0)
            return c.relation(FormatString(msg("TEXT_TIMETRIG_PERIOD2BIG"), firstId(s), what, static_cast<double>(period),
                                           4294967296.0 / static_cast<double>(r), static_cast<double>(r)),
                              key);
        // The zero test uses periodCount, not the rounded count above, so it reports whatever
        // periodCount yields at this rate.
        if (periodCount(r, period) == 0)
            return c.relation(FormatString(msg("TEXT_TIMETRIG_PERIODZERO"), firstId(s), what,
                                           static_cast<double>(period), static_cast<double>(r)),
                              key);
        return false;
    }
    // Checks run in order: the input must be logical, each enabled period positive, their counts
    // must fit at the sample rate, and then the node check; c.result gathers the outcome.
    static int Verify(_gensoft *s, HWND w) {
        if (!GenSoftVerifyNoMsgChs(w, s))
            return 0;
        const _timetrig *p = parms<_timetrig>(s);
        if (p == nullptr)
            return 0;
        Checker c{s, w};
        const char *in = firstInput(s);
        int32_t logical = 0;
        // Only a channel whose kind can be looked up and is not logical is reported; a channel the
        // lookup cannot find passes here.
        if (GetChanIsLogical(in, s->Shared, &logical) && !logical &&
            c.relation(FormatString(msg("TEXT_ARITHMETIC_INVALID"), firstId(s), in)))
            return 0;
        // A bad delay period does not stop the sustain check, so both problems can be reported
        // together; whatever the checker answers, a bad period returns 0 once both checks are
        // done.
        bool periods = true;
        // The negated test also rejects NaN, which a "<= 0" test would let through.
        if (p->UseTrigDelay && !(p->DelayPeriod > 0.0f)) {
            periods = false;
            if (c.setting(msg("TEXT_BAD_DELAYPERIOD"), "DelayPeriod"))
                return 0;
        }
        if (p->UseTrigSustain && !(p->SustainPeriod > 0.0f)) {
            periods = false;
            if (c.setting(msg("TEXT_BAD_SUSTAINPERIOD"), "SustainPeriod"))
                return 0;
        }
        if (!periods)
            return 0;
        const float r = s->SampleRate;
        // With no known rate (0 or below) the count limits cannot be worked out and are skipped.
        if (r > 0.0f) {
            if (p->UseTrigDelay && checkCount(c, r, p->DelayPeriod, "Delay", "DelayPeriod"))
                return 0;
            if (p->UseTrigSustain && checkCount(c, r, p->SustainPeriod, "Sustain", "SustainPeriod"))
                return 0;
        }
        if (!GenSoftNodeVerify(w, s))
            return 0;
        return c.result;
    }
    static int RefB4Def(_gensoft *s, _ptrList *l) { return GenSoftRefB4Def(s, nullptr, l); }
    // The item's rate is the common rate of its inputs as SameSampleRates gives it; that call's
    // result is ignored and 1 is returned.
    static int SetRate(_gensoft *s, HWND, int32_t) {
        SameSampleRates(s->NumInputChs, s->InputChIDs, s->Shared, &s->SampleRate);
        return 1;
    }
    // The item names no channel besides its inputs, so it claims no id.
    static int UsesChan(_gensoft *, const char *) { return 0; }
};

// Bitmap trigger item, built the same way as TimeTrig but over _bitmtrig settings.
struct BitmTrig {
    static int Init(_gensoft *s) {
        GenSoftInit(s);
        logicalOutput(s, true);
        _bitmtrig *p = newParms<_bitmtrig>();
        if (p != nullptr) {
            p->BitmapCheckMode = 1;
            // The default mask 0xFF is the top of the 1..255 range that Verify accepts.
            p->Mask = 0xFF;
            p->Invert = 1;
        }
        s->Parms = p;
        s->SpecText = newSpec();
        return 1;
    }
    static int Copy(_gensoft *src, _gensoft *dst) {
        GenSoftCopy(src, dst);
        copyParms<_bitmtrig>(src, dst);
        copyPlainSpec(src, dst);
        return 1;
    }
    static int Destroy(_gensoft *s) {
        destroyPlain(s);
        return 1;
    }
    // Unlike TimeTrig, an invalid mode is stored as -1 and Load goes on reading Mask and Invert
    // before it returns 0.
    static int Load(_gensoft *s, TQEMReadProfileState *prof) {
        _bitmtrig *p = parms<_bitmtrig>(s);
        if (p == nullptr)
            return 0;
        logicalOutput(s, false);
        bool ok = true;
        const std::string mode = readKey(s, prof, "BitmapCheckMode", firstLabel(s, LBL_BITMAPMODE), 32);
        const int idx = labelIndex(s, LBL_BITMAPMODE, mode);
        if (idx < 0) {
            logEntry(s, FormatString("The Bitmap Check Mode <%s> is invalid!", mode.c_str()), LOG_ERROR, s->Section,
                     "BitmapCheckMode");
            ok = false;
        }
        p->BitmapCheckMode = static_cast<int16_t>(idx);
        unsigned mask = p->Mask;
        // The text must start with "0x": "0x1F" gives 31, while "1F" or "255" matches nothing and
        // leaves the old mask.
        if (sscanf(readKey(s, prof, "Mask", "0xFF", 16).c_str(), "0x%X", &mask) == 1)
            p->Mask = mask;
        p->Invert = readInt(s, prof, "Invert", "1", p->Invert);
        if (!ok)
            return 0;
        BitmTrigSpecText(s);
        return 1;
    }
    static int Save(_gensoft *s, TQEMWriteProfileState *prof) {
        const _bitmtrig *p = parms<_bitmtrig>(s);
        if (p == nullptr)
            return 1;
        writeKey(s, prof, "BitmapCheckMode", labelText(s, LBL_BITMAPMODE, p->BitmapCheckMode));
        // Saved in hex so that Load's "0x%X" reads it back: a mask of 255 is written "0xFF".
        writeKey(s, prof, "Mask", fmt("0x%X", static_cast<unsigned>(p->Mask)));
        writeKey(s, prof, "Invert", fmt("%d", p->Invert));
        return 1;
    }
    static int FilList(_gensoft *s, FILE *f) {
        const _bitmtrig *p = parms<_bitmtrig>(s);
        if (p == nullptr || f == nullptr)
            return 1;
        fprintf(f, "    Bitmap Chk Mode = %s\n", labelText(s, LBL_BITMAPMODE, p->BitmapCheckMode));
        fprintf(f, "    Bitmap Mask     = 0x%X\n", static_cast<unsigned>(p->Mask));
        fprintf(f, "    Invert Logic    = %s\n", p->Invert ? "Yes" : "No");
        return 1;
    }
    static int BatchKIV(_gensoft *s) {
        const _bitmtrig *p = parms<_bitmtrig>(s);
        if (p == nullptr)
            return 0;
        BatchBlock b(s);
        b.value("BitmapCheckMode", fmt("%hd", p->BitmapCheckMode));
        // The batch block carries the mask in decimal, so 0xFF goes out as "255".
        b.value("Mask", fmt("%lu", static_cast<unsigned long>(p->Mask)));
        b.value("DoInvert", fmt("%d", p->Invert));
        return b.commit();
    }
    // The two channel checks stop only when the checker asks; a mask outside 1..255 returns 0
    // whatever the checker answers.
    static int Verify(_gensoft *s, HWND w) {
        if (!GenSoftVerifyNoMsgChs(w, s))
            return 0;
        const _bitmtrig *p = parms<_bitmtrig>(s);
        if (p == nullptr)
            return 0;
        Checker c{s, w};
        const char *in = firstInput(s);
        int32_t bitmap = 0, type = 0;
        if (GetChanIsBitmap(in, s->Shared, &bitmap) && !bitmap &&
            c.relation(FormatString(msg("TEXT_BITMAP_ONLY_VALID"), firstId(s), in)))
            return 0;
        // The input must have data type 264; a type that cannot be looked up is not reported.
        if (GetChanDataType(in, s->Shared, &type) && type != 264 &&
            c.relation(FormatString(msg("TEXT_BAD_BITMAP_DTYPE"), firstId(s), in, typeName(type, 0).c_str())))
            return 0;
        if (p->Mask < 0x1 || p->Mask > 0xFF) {
            c.setting(FormatString(msg("TEXT_BAD_MASK"), firstId(s), 1, 255), "Mask");
            return 0;
        }
        if (!GenSoftNodeVerify(w, s))
            return 0;
        return c.result;
    }
    static int RefB4Def(_gensoft *s, _ptrList *l) { return GenSoftRefB4Def(s, nullptr, l); }
    static int SetRate(_gensoft *s, HWND, int32_t) {
        SameSampleRates(s->NumInputChs, s->InputChIDs, s->Shared, &s->SampleRate);
        return 1;
    }
    static int UsesChan(_gensoft *, const char *) { return 0; }
};

} // namespace

// Rebuilds the timed trigger's spec text from its current settings; a null item or null settings
// leave it unchanged.
QEM_CAPI void TimeTrigSpecText(_gensoft *s) {
    if (const _timetrig *p = s != nullptr ? parms<_timetrig>(s) : nullptr)
        TimeTrig::spec(s, p);
}
SOFT_EXPORT_COMMON(TIMETRIG, TimeTrig)
QEM_CAPI void BitmTrigSpecText(_gensoft *s) {
    // Unlike TimeTrigSpecText, s itself is not tested before parms is called.
    if (const _bitmtrig *p = parms<_bitmtrig>(s))
        setSpec(s, fmt("%s [%s:Mask=0x%X:Invert=%s]", firstInput(s), labelText(s, LBL_BITMAPMODE, p->BitmapCheckMode),
                       static_cast<unsigned>(p->Mask), p->Invert ? "Yes" : "No"));
}

SOFT_EXPORT_COMMON(BITMTRIG, BitmTrig)
