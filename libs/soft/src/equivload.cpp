// The damage equivalent load: the one type with a second output of its own kind.
#include "soft.h"

using namespace soft;

namespace {

// Formats a float as %g after widening it to double, so 3.0f becomes "3" and 0.5f becomes "0.5".
// Save and BatchKIV use it for every float setting.
std::string g(float v) { return fmt("%g", static_cast<double>(v)); }

// Copies a key's text into a fixed char array. snprintf cuts it to size-1 characters and always
// ends it with a terminator, and the same size goes to readKey as its length limit.
void readText(_gensoft *s, TQEMReadProfileState *prof, const char *key, const char *def, char *dest, size_t size) {
    snprintf(dest, size, "%s", readKey(s, prof, key, def, static_cast<uint32_t>(size)).c_str());
}

// Parameters live in an _equivload block held in s->Parms. The first output uses the _gensoft
// fields, while the second output's properties live in Output2.
struct EquivLoad {
    static int Init(_gensoft *s) {
        GenSoftInit(s);
        // MultiOutProps, together with MaxIDs of 2, lets the channel carry a second ID whose
        // properties are Output2.
        s->MultiOutProps = 1;
        s->Inherits = 1;
        s->MaxIDs = 2;
        _equivload *p = newParms<_equivload>();
        // When newParms fails, Parms stays null, and every later callback that needs it returns
        // early. Load, BatchKIV and Verify then return 0, while Save and FilList return 1.
        if (p != nullptr) {
            p->Output2.ChanDataType = 32;
            p->Output2.FSMin = 0.0f;
            p->Output2.FSMax = 10000000.0f;
            snprintf(p->Output2.Type, sizeof p->Output2.Type, "%s", "Cycles");
            snprintf(p->Output2.Units, sizeof p->Output2.Units, "%s", "counts");
            p->Slope = 3.0f;
            p->DownSampleFactor = 100;
        }
        s->Parms = p;
        s->SpecText = newSpec();
        return 1;
    }
    // Copies the base ID lists, then the parameter block, then the plain spec text.
    static int Copy(_gensoft *src, _gensoft *dst) {
        GenSoftCopy(src, dst);
        copyParms<_equivload>(src, dst);
        copyPlainSpec(src, dst);
        return 1;
    }
    static int Destroy(_gensoft *s) {
        destroyPlain(s);
        return 1;
    }
    // Both outputs are forced to data type 32 before SetInherit runs, and SetInherit may then
    // replace the first output's type, units and data type from its input.
    static int Load(_gensoft *s, TQEMReadProfileState *prof) {
        _equivload *p = parms<_equivload>(s);
        if (p == nullptr)
            return 0;
        s->ChanDataType = 32;
        p->Output2.ChanDataType = 32;
        SetInherit(s);
        OutputProps &o = p->Output2;
        // Missing text keys give visible placeholders such as "Units?" rather than empty strings.
        readText(s, prof, "Description_2", "Description?", o.Description, sizeof o.Description);
        readText(s, prof, "Type_2", "Type?", o.Type, sizeof o.Type);
        readText(s, prof, "Units_2", "Units?", o.Units, sizeof o.Units);
        // Both full-scale keys default to "0.0", so a section without them gives 0 to 0, which
        // passes the Min > Max test. A value sscanf cannot parse leaves the field as it was.
        sscanf(readKey(s, prof, "FS_Min_2", "0.0", 32).c_str(), "%g", &o.FSMin);
        sscanf(readKey(s, prof, "FS_Max_2", "0.0", 32).c_str(), "%g", &o.FSMax);
        // A bad full scale does not stop the reads below. Hyst, Slope and Factor are still loaded,
        // but the function returns 0 without building the spec text.
        bool ok = true;
        if (o.FSMin > o.FSMax) {
            logEntry(s, "Invalid Full Scale values (Min > Max)!", LOG_ERROR, s->Section, nullptr);
            ok = false;
        }
        sscanf(readKey(s, prof, "Hyst", "0.0", 16).c_str(), "%g", &p->Hyst);
        sscanf(readKey(s, prof, "Slope", "3.0", 16).c_str(), "%g", &p->Slope);
        // factor starts as the current divider, so a "Factor" text that sscanf cannot parse keeps
        // it. For example, a stored 100 survives the text "abc".
        long factor = p->DownSampleFactor;
        sscanf(readKey(s, prof, "Factor", "100", 16).c_str(), "%ld", &factor);
        // Beyond 32 bits the factor is as unusable as one below 2: Verify refuses 0.
        p->DownSampleFactor = factor >= INT32_MIN && factor <= INT32_MAX ? static_cast<int32_t>(factor) : 0;
        if (!ok)
            return 0;
        // The spec text is rebuilt only after a load that passed the full-scale check.
        EquivLoadSpecText(s);
        return 1;
    }
    // A null parameter block still returns 1, so a save is not refused. ChanDataType_2 is written,
    // but Load does not read it back and forces 32.
    static int Save(_gensoft *s, TQEMWriteProfileState *prof) {
        const _equivload *p = parms<_equivload>(s);
        if (p == nullptr)
            return 1;
        const OutputProps &o = p->Output2;
        writeKey(s, prof, "ChanDataType_2", fmt("%d", static_cast<int>(o.ChanDataType)));
        writeKey(s, prof, "Description_2", o.Description);
        writeKey(s, prof, "Type_2", o.Type);
        writeKey(s, prof, "Units_2", o.Units);
        writeKey(s, prof, "FS_Min_2", g(o.FSMin));
        writeKey(s, prof, "FS_Max_2", g(o.FSMax));
        writeKey(s, prof, "Hyst", g(p->Hyst));
        writeKey(s, prof, "Slope", g(p->Slope));
        writeKey(s, prof, "Factor", fmt("%ld", static_cast<long>(p->DownSampleFactor)));
        return 1;
    }
    // Full-scale lines use Output2's units, while Hysteresis is printed with s->Units, the first
    // output's units.
    static int FilList(_gensoft *s, FILE *f) {
        const _equivload *p = parms<_equivload>(s);
        if (p == nullptr || f == nullptr)
            return 1;
        const OutputProps &o = p->Output2;
        fprintf(f, "    Data Type2      = %s\n", typeName(o.ChanDataType, 0).c_str());
        fprintf(f, "    Description2    = %s\n", o.Description);
        fprintf(f, "    Type2           = %s\n", o.Type);
        fprintf(f, "    Units2          = %s\n", o.Units);
        fprintf(f, "    Full Scale Min2 = %g %s\n", static_cast<double>(o.FSMin), o.Units);
        fprintf(f, "    Full Scale Max2 = %g %s\n", static_cast<double>(o.FSMax), o.Units);
        fprintf(f, "    Hysteresis      = %g %s\n", static_cast<double>(p->Hyst), s->Units);
        fprintf(f, "    Damage Slope    = %g\n", static_cast<double>(p->Slope));
        fprintf(f, "    DownSampleFactor= %ld\n", static_cast<long>(p->DownSampleFactor));
        return 1;
    }
    static int BatchKIV(_gensoft *s) {
        const _equivload *p = parms<_equivload>(s);
        if (p == nullptr)
            return 0;
        const OutputProps &o = p->Output2;
        // BatchBlock gathers the named values, and commit returns the overall result. StackSize is
        // fixed at 1024, and odtype.1 carries the second output's data type.
        BatchBlock b(s);
        b.quoted("Description2", o.Description);
        b.quoted("Type2", o.Type);
        b.quoted("Units2", o.Units);
        b.value("FSMin2", g(o.FSMin));
        b.value("FSMax2", g(o.FSMax));
        b.value("Hysteresis", g(p->Hyst));
        b.value("Slope", g(p->Slope));
        b.value("DownSampleFactor", fmt("%ld", static_cast<long>(p->DownSampleFactor)));
        b.value("StackSize", fmt("%u", 1024u));
        b.value("InputSampleRate", g(p->InputSampleRate));
        b.value("odtype.1", fmt("%d", static_cast<int>(o.ChanDataType)));
        return b.commit();
    }
    // Checks run in order: message-channel inputs, network node, arithmetic input, then each
    // setting. Each setting is reported only when wrong, and c.setting returning true ends the
    // check with 0.
    static int Verify(_gensoft *s, HWND w) {
        if (!GenSoftVerifyNoMsgChs(w, s) || !GenSoftNodeVerify(w, s))
            return 0;
        Checker c{s, w};
        if (checkArithInput(c, {32}))
            return 0;
        const _equivload *p = parms<_equivload>(s);
        if (p == nullptr)
            return 0;
        const char *id = firstId(s);
        // Only a negative hysteresis is refused; 0 is accepted.
        if (p->Hyst < 0.0f && c.setting(FormatString(msg("TEXT_BAD_HYST"), id), "Hyst"))
            return 0;
        // The bounds are inclusive: 1 and 20 pass, and so does the default of 3. A slope of 0.5 or
        // 21 is reported with both limits in the message.
        if ((p->Slope < 1.0f || p->Slope > 20.0f) &&
            c.setting(FormatString(msg("TEXT_BAD_DAMAGE_SLOPE"), id, 1.0, 20.0), "Slope"))
            return 0;
        // The section holds the divider under "Factor".
        if (p->DownSampleFactor <= 1 &&
            c.setting(FormatString("Computed channel <%s> : The Down Sample Factor must be a positive integer "
                                   "greater than 1!",
                                   id),
                      "Factor"))
            return 0;
        // When no step stopped the check, c.result carries whatever the checker recorded along the
        // way.
        return c.result;
    }
    static int RefB4Def(_gensoft *s, _ptrList *l) { return GenSoftRefB4Def(s, nullptr, l); }
    // The SameSampleRates result is not tested. If it finds no rate, in stays 0 and the output
    // rate is 0. Example: an input at 1000 with a factor of 100 gives 10, and InputSampleRate
    // keeps 1000 for BatchKIV.
    static int SetRate(_gensoft *s, HWND, int32_t) {
        _equivload *p = parms<_equivload>(s);
        float in = 0.0f;
        SameSampleRates(s->NumInputChs, s->InputChIDs, s->Shared, &in);
        s->SampleRate = in;
        if (p != nullptr && in > 0.0f) {
            p->InputSampleRate = in;
            // A divider of 0 (before Verify refuses it) gives no output rate.
            s->SampleRate = p->DownSampleFactor != 0 ? in / static_cast<float>(p->DownSampleFactor) : 0.0f;
        }
        return 1;
    }
    static int UsesChan(_gensoft *, const char *) { return 0; }
    // Only the first input is consulted, and an empty one changes nothing. An input found by
    // GetSoftIDIdx passes its type, units and data type, and s->SampleRate becomes the input rate.
    // One found by GetChanIDIdx also passes those, plus its rate when GetChanSampRate answers.
    static int SetInherit(_gensoft *s) {
        _equivload *p = parms<_equivload>(s);
        const char *in = firstInput(s);
        if (p == nullptr || *in == '\0')
            return 1;
        if (GetSoftIDIdx(in, s->Shared) >= 0) {
            inheritFrom(s, INH_TYPE | INH_UNITS | INH_DTYPE);
            p->InputSampleRate = s->SampleRate;
        } else if (GetChanIDIdx(in, s->Shared) >= 0) {
            inheritFrom(s, INH_TYPE | INH_UNITS | INH_DTYPE);
            float r = 0.0f;
            if (GetChanSampRate(in, s->Shared, &r))
                p->InputSampleRate = r;
        }
        return 1;
    }
};

} // namespace

// Example: input "X" with Slope 3 and Hyst 0.5 gives "X [Slope=3 : Hyst=0.5]". Without parameters
// the spec is left untouched.
QEM_CAPI void EquivLoadSpecText(_gensoft *s) {
    if (const _equivload *p = parms<_equivload>(s))
        setSpec(s, fmt("%s [Slope=%g : Hyst=%g]", firstInput(s), static_cast<double>(p->Slope),
                       static_cast<double>(p->Hyst)));
}

SOFT_EXPORT_COMMON(EQUIVLOAD, EquivLoad)
SOFT_EXPORT_INHERIT(EQUIVLOAD, EquivLoad)
