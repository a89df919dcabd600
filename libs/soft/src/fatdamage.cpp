// The fatigue damage channel: one of three life models, an optional gate channel.
#include "soft.h"

using namespace soft;

// A model's stored number is its position here: 0 Load-Life, 1 Stress-Life, 2 Strain-Life.
// Profiles store the label, and BatchKIV sends the number.
QEM_CAPI const char *const FatDamageModels[3] = {"Basic Load-Life", "Basic Stress-Life", "Basic Strain-Life"};
// Output unit labels, in the same order as kUnitsFactor.
QEM_CAPI const char *const FatDamageUnits[3] = {"damage", "percent life", "microdamage"};

namespace {

// These are references to the exported arrays, so local lookups and outside users read one table.
const char *const (&kModels)[3] = FatDamageModels;
const char *const (&kUnits)[3] = FatDamageUnits;
// Multiplier sent as UnitsFactor for each units index: "damage" 1, "percent life" 100,
// "microdamage" 1000000.
const double kUnitsFactor[3] = {1.0, 100.0, 1000000.0};
// Positions in FatDamageModels; eachConstant and check switch on these after clampIndex.
enum { MODEL_LOAD = 0, MODEL_STRESS = 1, MODEL_STRAIN = 2 };

// Needs an exact match. Unknown or empty text gives 0, so a missing FatigueModel key selects Basic
// Load-Life and a missing OutputUnits key selects "damage".
int labelOf(const char *const (&table)[3], const std::string &text) {
    for (int i = 0; i < 3; ++i)
        if (text == table[i])
            return i;
    return 0;
}
// Guards table indexing against stored values outside 0..2. For example, 5 or -1 read as 0.
int clampIndex(int32_t i) { return i >= 0 && i < 3 ? i : 0; }

// key is the profile key, device the name sent by BatchKIV, and listing the FilList format for one
// constant.
struct Constant {
    const char *key, *device, *listing;
    int index; // into the model's array
};
// Strain-life keeps E, sf', ef', b, c; its keys go E, sf', b, ef', c.
const Constant kStrain[5] = {{"ElasticModulus", "E", "    Elastic Modulus = %g\n", 0},
                             {"FatigueStrengthCoeff", "sfp", "    sfp             = %g\n", 1},
                             {"FatigueStrengthExp", "b", "    b               = %g\n", 3},
                             {"FatigueDuctilityCoeff", "efp", "    efp             = %g\n", 2},
                             {"FatigueDuctilityExp", "c", "    c               = %g\n", 4}};
// Both basic models use these keys over the same slots: 0 coefficient, 1 exponent, 2 endurance
// limit, for StressLife as for LoadLife.
const Constant kBasic[3] = {{"FatigueStrengthCoeff", "sfp", "    sfp             = %g\n", 0},
                            {"FatigueStrengthExp", "b", "    b               = %g\n", 1},
                            {"EnduranceLimit", "EnduranceLimit", "    Endurance Limit = %g\n", 2}};

// The selected model's constants with their array.
template <class F> void eachConstant(_fatdamage *p, F f) {
    // Only the selected model's array is visited. The other arrays keep their values in memory but
    // are not loaded, saved, listed or sent. An out-of-range model takes the Load-Life branch.
    switch (clampIndex(p->FatigueModel)) {
    case MODEL_STRAIN:
        for (const Constant &c : kStrain)
            f(c, p->StrainLife[c.index]);
        break;
    case MODEL_STRESS:
        for (const Constant &c : kBasic)
            f(c, p->StressLife[c.index]);
        break;
    default:
        for (const Constant &c : kBasic)
            f(c, p->LoadLife[c.index]);
        break;
    }
}

std::string g(float v) { return fmt("%g", static_cast<double>(v)); }

struct FatDamage {
    // Defaults set here: full scale 0 to 1000000, a divider of 100 and a scale factor of 1.
    static int Init(_gensoft *s) {
        GenSoftInit(s);
        s->Inherits = 1;
        snprintf(s->Type, sizeof s->Type, "%s", "Fatigue Damage");
        // Init keeps the fixed units text while the index says "damage": Load sets both.
        snprintf(s->Units, sizeof s->Units, "%s", "microdamage");
        s->FSMin = 0.0f;
        s->FSMax = 1000000.0f;
        _fatdamage *p = newParms<_fatdamage>();
        if (p != nullptr) {
            p->DownSampleFactor = 100;
            p->ScaleFactor = 1.0f;
        }
        s->Parms = p;
        s->SpecText = newSpec();
        return 1;
    }
    static int Copy(_gensoft *src, _gensoft *dst) {
        GenSoftCopy(src, dst);
        copyParms<_fatdamage>(src, dst);
        copyPlainSpec(src, dst);
        return 1;
    }
    static int Destroy(_gensoft *s) {
        destroyPlain(s);
        return 1;
    }
    static int Load(_gensoft *s, TQEMReadProfileState *prof) {
        _fatdamage *p = parms<_fatdamage>(s);
        if (p == nullptr)
            return 0;
        s->ChanDataType = 32;
        SetInherit(s);
        // The model must be set before eachConstant, since eachConstant picks the array from it.
        // Reading constants first would fill the previous model's array.
        p->FatigueModel = labelOf(kModels, readKey(s, prof, "FatigueModel", "", 32));
        sscanf(readKey(s, prof, "Hyst", "0.0", 16).c_str(), "%g", &p->Hyst);
        // The callback writes through the float reference. A missing key gives 0.0, which check
        // refuses for every coefficient and exponent.
        eachConstant(p, [&](const Constant &c, float &v) { sscanf(readKey(s, prof, c.key, "0.0", 16).c_str(), "%g", &v); });
        sscanf(readKey(s, prof, "ScaleFactor", "1.0", 16).c_str(), "%g", &p->ScaleFactor);
        // labelOf keeps the index within 0..2, so kUnits is indexed safely, and the units text and
        // index are set together.
        p->OutputUnits = labelOf(kUnits, readKey(s, prof, "OutputUnits", "", 32));
        snprintf(s->Units, sizeof s->Units, "%s", kUnits[p->OutputUnits]);
        // Only the exact text "TRUE" turns summing on; "True" or "1" read as off.
        p->SumOnTrigTrue = readKey(s, prof, "SumOnTrigTrue", "FALSE", 16) == "TRUE" ? 1 : 0;
        bool ok = true;
        // readTrigChan runs only when summing. Its failure makes Load return 0, but only after
        // Factor is still read.
        if (p->SumOnTrigTrue)
            ok = readTrigChan(s, prof, p->TrigChan, true);
        long factor = p->DownSampleFactor;
        sscanf(readKey(s, prof, "Factor", "100", 16).c_str(), "%ld", &factor);
        // Beyond 32 bits the factor is as unusable as one below 2: Verify refuses 0.
        p->DownSampleFactor = factor >= INT32_MIN && factor <= INT32_MAX ? static_cast<int32_t>(factor) : 0;
        if (!ok)
            return 0;
        spec(s, p);
        return 1;
    }
    // Example: input "X", stress-life, Hyst 2 and trigger "T" give "X [Model=Basic Stress-Life :
    // Hyst=2] [Sum when T True]".
    static void spec(_gensoft *s, const _fatdamage *p) {
        std::string text = fmt("%s [Model=%s : Hyst=%g]", firstInput(s), kModels[clampIndex(p->FatigueModel)],
                               static_cast<double>(p->Hyst));
        if (p->SumOnTrigTrue)
            text += fmt(" [Sum when %s True]", p->TrigChan);
        setSpec(s, text);
    }
    static int Save(_gensoft *s, TQEMWriteProfileState *prof) {
        _fatdamage *p = parms<_fatdamage>(s);
        if (p == nullptr)
            return 1;
        // Labels are written, not indexes, so an out-of-range model is saved as Basic Load-Life.
        // TrigChan is written only when summing, so a trigger name is not saved while summing is
        // off.
        writeKey(s, prof, "FatigueModel", kModels[clampIndex(p->FatigueModel)]);
        writeKey(s, prof, "Hyst", g(p->Hyst));
        eachConstant(p, [&](const Constant &c, float &v) { writeKey(s, prof, c.key, g(v)); });
        writeKey(s, prof, "ScaleFactor", g(p->ScaleFactor));
        writeKey(s, prof, "OutputUnits", kUnits[clampIndex(p->OutputUnits)]);
        writeKey(s, prof, "SumOnTrigTrue", p->SumOnTrigTrue ? "TRUE" : "FALSE");
        if (p->SumOnTrigTrue)
            writeKey(s, prof, "TrigChan", p->TrigChan);
        writeKey(s, prof, "Factor", fmt("%ld", static_cast<long>(p->DownSampleFactor)));
        return 1;
    }
    static int FilList(_gensoft *s, FILE *f) {
        _fatdamage *p = parms<_fatdamage>(s);
        if (p == nullptr || f == nullptr)
            return 1;
        fprintf(f, "    Fatigue Model   = %s\n", kModels[clampIndex(p->FatigueModel)]);
        fprintf(f, "    Hysteresis      = %g\n", static_cast<double>(p->Hyst));
        eachConstant(p, [&](const Constant &c, float &v) { fprintf(f, c.listing, static_cast<double>(v)); });
        fprintf(f, "    Scale Factor    = %g\n", static_cast<double>(p->ScaleFactor));
        fprintf(f, "    Output Units    = %s\n", kUnits[clampIndex(p->OutputUnits)]);
        fprintf(f, "    SumOnTrigTrue   = %s\n", p->SumOnTrigTrue ? "TRUE" : "FALSE");
        if (p->SumOnTrigTrue)
            fprintf(f, "    Trigger Chan    = %s\n", p->TrigChan);
        fprintf(f, "    DownSampleFactor= %ld\n", static_cast<long>(p->DownSampleFactor));
        return 1;
    }
    static int BatchKIV(_gensoft *s) {
        _fatdamage *p = parms<_fatdamage>(s);
        if (p == nullptr)
            return 0;
        BatchBlock b(s);
        // The model goes out as its clamped index, and the units as their multiplier, e.g. 100 for
        // "percent life". The trigger becomes the "bnode" node only when summing.
        b.value("FatigueModel", fmt("%ld", static_cast<long>(clampIndex(p->FatigueModel))));
        b.value("Hysteresis", g(p->Hyst));
        eachConstant(p, [&](const Constant &c, float &v) { b.value(c.device, g(v)); });
        b.value("ScaleFactor", g(p->ScaleFactor));
        b.value("UnitsFactor", fmt("%g", kUnitsFactor[clampIndex(p->OutputUnits)]));
        b.value("SumOnTrue", fmt("%d", static_cast<int>(p->SumOnTrigTrue)));
        if (p->SumOnTrigTrue)
            b.node("bnode", p->TrigChan);
        b.value("DownSampleFactor", fmt("%ld", static_cast<long>(p->DownSampleFactor)));
        b.value("StackSize", fmt("%u", 1024u));
        b.value("InputSampleRate", g(p->InputSampleRate));
        return b.commit();
    }
    // The warning flag is the setup dialog's: it turns an undefined trigger into a warning.
    static int check(_gensoft *s, HWND w, bool warn) {
        // Checks run in order: inputs, arithmetic input, trigger, hysteresis, the model's
        // constants, then the divider. The first step that stops returns 0.
        if (!GenSoftVerifyNoMsgChs(w, s) || !GenSoftNodeVerify(w, s))
            return 0;
        Checker c{s, w};
        if (checkArithInput(c, {32}))
            return 0;
        _fatdamage *p = parms<_fatdamage>(s);
        if (p == nullptr)
            return 0;
        const char *id = firstId(s);
        // If GetChanIsLogical cannot answer for the trigger, it is reported as undefined. In
        // dialog mode the warning caption is used and c.result is put back, so the outcome is
        // unchanged. If it answers that the channel is not logical, this is always reported as
        // refused.
        if (p->SumOnTrigTrue) {
            int32_t logical = 0;
            if (!GetChanIsLogical(p->TrigChan, s->Shared, &logical)) {
                const int before = c.result;
                if (c.relation(FormatString(msg("TEXT_TRACKER_TRIG_UNDEF"), id, p->TrigChan), "TrigChan",
                               warn ? "TEXT_CAP_QEMWARN" : "TEXT_CAP_QEM", !warn))
                    return 0;
                // Told, not held against the channel.
                if (warn)
                    c.result = before;
            } else if (!logical && c.relation(FormatString(msg("TEXT_TRIG_NOT_LOGICAL"), id, p->TrigChan), "TrigChan")) {
                return 0;
            }
        }
        // Reports only when the fault holds. Chained with ||, only the first failing constant is
        // reported, and the ones after it are not checked.
        auto bad = [&](bool fault, const char *text, const char *key) {
            return fault && c.setting(FormatString(text, id), key);
        };
        if (bad(p->Hyst < 0.0f, "Fatigue Damage channel <%s> : Hysteresis level must be 0 or greater!", "Hyst"))
            return 0;
        static const char *const kLimit = "Fatigue Damage channel <%s> : Endurance Limit must be either greater than "
                                          "0.0, or exactly 0.0 to indicate that there is no Endurence Limit!";
        static const char *const kExpB = "Fatigue Damage channel <%s> : Exponent <b> must be less than 0.0!";
        // Strain slots follow kStrain's order: v[3] is b and v[2] is ef'. Both exponents must be
        // below 0, and E, sf' and ef' above 0.
        switch (clampIndex(p->FatigueModel)) {
        case MODEL_STRAIN: {
            const float *v = p->StrainLife;
            if (bad(v[0] <= 0.0f, "Fatigue Damage channel <%s> : Coefficient <E> must be greater than 0.0!",
                    "ElasticModulus") ||
                bad(v[1] <= 0.0f, "Fatigue Damage channel <%s> : Coefficient <sf'> must be greater than 0.0!",
                    "FatigueStrengthCoeff") ||
                bad(v[3] >= 0.0f, kExpB, "FatigueStrengthExp") ||
                bad(v[2] <= 0.0f, "Fatigue Damage channel <%s> : Coefficient <ef'> must be greater than 0.0!",
                    "FatigueDuctilityCoeff") ||
                bad(v[4] >= 0.0f, "Fatigue Damage channel <%s> : Exponent <c> must be less than 0.0!",
                    "FatigueDuctilityExp"))
                return 0;
            break;
        }
        case MODEL_STRESS: {
            const float *v = p->StressLife;
            // The endurance limit accepts exactly 0, meaning none, and refuses only negatives. The
            // coefficient must be above 0 and b below 0.
            if (bad(v[0] <= 0.0f, "Fatigue Damage channel <%s> : Coefficient <S'> must be greater than 0.0!",
                    "FatigueStrengthCoeff") ||
                bad(v[1] >= 0.0f, kExpB, "FatigueStrengthExp") || bad(v[2] < 0.0f, kLimit, "EnduranceLimit"))
                return 0;
            break;
        }
        default: {
            const float *v = p->LoadLife;
            if (bad(v[0] <= 0.0f, "Fatigue Damage channel <%s> : Coefficient <P'> must be greater than 0.0!",
                    "FatigueStrengthCoeff") ||
                bad(v[1] >= 0.0f, kExpB, "FatigueStrengthExp") || bad(v[2] < 0.0f, kLimit, "EnduranceLimit"))
                return 0;
            break;
        }
        }
        // The section holds the divider under "Factor".
        if (bad(p->DownSampleFactor <= 1,
                "Computed channel <%s> : The Down Sample Factor must be a positive integer greater than 1!", "Factor"))
            return 0;
        return c.result;
    }
    // A test run uses strict mode, where an undefined trigger counts against the channel.
    static int Verify(_gensoft *s, HWND w) { return check(s, w, false); }
    // The trigger joins the reference check only while summing, so an unused trigger name cannot
    // block ordering.
    static int RefB4Def(_gensoft *s, _ptrList *l) {
        const _fatdamage *p = parms<_fatdamage>(s);
        return GenSoftRefB4Def(s, p != nullptr && p->SumOnTrigTrue ? p->TrigChan : nullptr, l);
    }
    static int SetRate(_gensoft *s, HWND w, int32_t report) {
        _fatdamage *p = parms<_fatdamage>(s);
        float in = 0.0f;
        SameSampleRates(s->NumInputChs, s->InputChIDs, s->Shared, &in);
        s->SampleRate = in;
        if (in == 0.0f || p == nullptr)
            return 1;
        p->InputSampleRate = in;
        // A divider of 0 (before Verify refuses it) gives no output rate, not a division by 0.
        s->SampleRate = p->DownSampleFactor != 0 ? in / static_cast<float>(p->DownSampleFactor) : 0.0f;
        float trig = 0.0f;
        // The trigger rate is compared with the input rate, not the divided output rate. With
        // input 1000 and factor 100, a trigger at 1000 passes, while one at 100 zeroes the output
        // rate, reports and returns 0.
        if (p->SumOnTrigTrue && s->NumIDs > 0 && GetChanSampRate(p->TrigChan, s->Shared, &trig) &&
            trig != p->InputSampleRate) {
            s->SampleRate = 0.0f;
            rateFault(s, w, report, FormatString(msg("TEXT_BADTRIGRATE"), firstId(s)), NOTE_INFO);
            return 0;
        }
        return 1;
    }
    // Claims the trigger only while summing, and only by exact name match.
    static int UsesChan(_gensoft *s, const char *id) {
        const _fatdamage *p = parms<_fatdamage>(s);
        return p != nullptr && id != nullptr && p->SumOnTrigTrue && strcmp(p->TrigChan, id) == 0 ? 1 : 0;
    }
    // Only the data type is taken from the first input. Type and Units stay as Init and Load set
    // them.
    static int SetInherit(_gensoft *s) {
        _fatdamage *p = parms<_fatdamage>(s);
        const char *in = firstInput(s);
        if (p == nullptr || *in == '\0')
            return 1;
        if (GetSoftIDIdx(in, s->Shared) >= 0) {
            int32_t t = 0;
            if (GetChanDataType(in, s->Shared, &t))
                s->ChanDataType = t;
            p->InputSampleRate = s->SampleRate;
        } else if (GetChanIDIdx(in, s->Shared) >= 0) {
            int32_t t = 0;
            float r = 0.0f;
            if (GetChanDataType(in, s->Shared, &t))
                s->ChanDataType = t;
            if (GetChanSampRate(in, s->Shared, &r))
                p->InputSampleRate = r;
        }
        return 1;
    }
};

} // namespace

// Safe to call with a null channel or missing parameters; the spec is then left as is.
QEM_CAPI void FatDamageSpecText(_gensoft *s) {
    if (const _fatdamage *p = s != nullptr ? parms<_fatdamage>(s) : nullptr)
        FatDamage::spec(s, p);
}
// The setup dialog's check: a trigger channel that names no channel is only a warning
// there; the check before a test still refuses it.
QEM_CAPI int32_t FATDAMAGEVerifyDialog(_gensoft *s, HWND window) {
    return s != nullptr ? FatDamage::check(s, window, true) : 0;
}
SOFT_EXPORT_COMMON(FATDAMAGE, FatDamage)
SOFT_EXPORT_INHERIT(FATDAMAGE, FatDamage)
