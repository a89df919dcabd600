// The low-level board channel: millivolt inputs with a regulated excitation supply, as a
// differential amplifier or a full, half or quarter bridge, and the checks that guard the
// board's signal, mean and excitation limits.
#include <math.h>
#include <stdlib.h>

#include "xdcrtypes.h"

using namespace chan;
using namespace xdcr;

namespace {

// The type code passed to GenXdcrInit and GetChanSampleRateList. _TAPI_ScaleSigData also treats it
// as a _lolevxdcr record.
constexpr int kType = 102;
// Sets the layout of the image XdcrFile fills: eight 152-byte slot blocks starting at byte 8, then
// 20-byte amplifier blocks. Slot 7's block ends at 8 + 152 * 8 = 1224, which is where the
// amplifier blocks start.
constexpr size_t kXdcrAt = 8, kXdcrSize = 152, kAmplAt = 1224, kAmplSize = 20;
// The ECN number that ChkLoLevECN looks for in the board's logged ECNs.
constexpr uint32_t kEcnSixWire = 1298;

_lolevxdcr *Rec(_genchan *c) { return static_cast<_lolevxdcr *>(c->XdcrRec); }
// The scale used for proportional channels: a proportional channel at 10 V multiplies its
// calibration slope by 10, and any other channel by 1.
float Factor(const _lolevxdcr *r) { return r->ExcitProportional ? r->Excitation : 1.0f; }

// Code written into the slot block: bridge type 3 gives 1, type 2 gives 2, and anything else (0 or
// 1) gives 3.
int BridgeCode(int bridgeType) { return bridgeType == 3 ? 1 : bridgeType == 2 ? 2 : 3; }

// The board channel of a connector: connectors 1-4 are channels 4-7, 5-8 are 0-3.
bool Slot(const char *connector, int32_t *slot) {
    char board[QEM_ITEM_ID_SIZE] = {};
    // The board part of the parse is thrown away; only the slot is returned.
    return LoLevConnIDParse(connector, board, slot) != 0;
}

// Signals of the full-scale ends under the channel's calibration.
void Signals(const _genchan *c, const _genxdcr &b, double *sMin, double *sMax) {
    // Inverts the calibration line e = a * s + i at both full-scale ends. A full scale of
    // -2500..2500 with a = 1000 and i = 0 gives -2.5..2.5. Callers use it only after IsCalibrated.
    const double a = b.CalSlope, i = b.CalIntercept;
    *sMax = (static_cast<double>(c->FSMax) - i) / a;
    *sMin = (static_cast<double>(c->FSMin) - i) / a;
}

} // namespace

// Modes 1..4 give 5, 10, 20 and 22 V. Mode 0, or any mode out of range, gives 0 V, which the
// checks treat as no excitation.
QEM_CAPI float GetLoLevExcitVolts(int mode) {
    static const float volts[] = {0.0f, 5.0f, 10.0f, 20.0f, 22.0f};
    return mode >= 1 && mode <= 4 ? volts[mode] : 0.0f;
}

// Returns the channel's own SpecText buffer, so the pointer is valid only while the channel lives.
QEM_CAPI char *XDLoLevBldSpecStr(_genchan *c) {
    if (c == nullptr || c->XdcrRec == nullptr)
        return nullptr;
    BuildFilteredSpec(c, Rec(c)->BreakFreq);
    return c->SpecText;
}

// Fills one 152-byte slot block at fixed offsets: header, bridge code, excitation mode,
// proportional flag, rate, the optional filter selection and the prerun-zero settings. Returns 0
// only for a null channel, record or block.
QEM_CAPI int LoLevXdcrConstruct(_genchan *channel, void *record, float rate, void *selection, void *block) {
    if (channel == nullptr || record == nullptr || block == nullptr)
        return 0;
    const auto *r = static_cast<const _lolevxdcr *>(record);
    // The block is zeroed first, so the filter fields read as 0 when selection is null.
    memset(block, 0, kXdcrSize);
    PutHead(block, channel);
    PutI(block, 80, BridgeCode(r->BridgeType));
    PutI(block, 84, GetLoLevExcitMode(r->Excitation));
    PutI(block, 88, r->ExcitProportional);
    PutF(block, 96, rate);
    if (selection != nullptr) {
        // The 4-stage row from its stage names on: four names, then four stage numbers.
        const auto *names = static_cast<const char *>(selection);
        const auto *numbers = names + 4 * QEM_FILTER_WORD;
        // Stage number, name, number, name and number are interleaved at offsets 100, 104, 120,
        // 124 and 140. Only three numbers and two names are written.
        uint32_t n[3] = {};
        memcpy(n, numbers, sizeof n);
        // The extra byte keeps a copied name NUL-terminated even when it fills all QEM_FILTER_WORD
        // bytes.
        char name[QEM_FILTER_WORD + 1] = {};
        Put32(block, 100, n[0]);
        memcpy(name, names, QEM_FILTER_WORD);
        PutStr(block, 104, 16, name);
        Put32(block, 120, n[1]);
        memcpy(name, names + QEM_FILTER_WORD, QEM_FILTER_WORD);
        PutStr(block, 124, 16, name);
        Put32(block, 140, n[2]);
    }
    PutI(block, 144, r->Gen.PrerunZeroMode);
    PutF(block, 148, r->Gen.PrerunZeroValue);
    return 1;
}

QEM_CAPI int LoLevAmplConstruct(float lo, float hi, float slope, float intercept, void *block) {
    if (block == nullptr)
        return 0;
    PutAmpl(block, lo, hi, slope, intercept);
    return 1;
}

// ---- checks ----

QEM_CAPI int LoLevFSSigChk(HWND owner, _genchan *c, _genxdcr *block, int mode, int *adjusted) {
    // Lets callers pass null for adjusted.
    int dummy = 0;
    if (adjusted == nullptr)
        adjusted = &dummy;
    *adjusted = 0;
    if (c == nullptr || block == nullptr)
        return 0;
    // An uncalibrated channel has no signal range to test, so it passes.
    if (!IsCalibrated(c))
        return 1;
    // Tests the signal range against ±10 (with a 0.0002 margin) and its mean against ±4.9. On
    // failure, mode decides what happens: 1 returns 0 silently, 3 applies the limited range
    // silently, 2 shows the problem and refuses, 4 applies and shows, 5 asks first. Any other mode
    // returns 0.
    const double a = block->CalSlope, b = block->CalIntercept;
    double sMin = 0, sMax = 0;
    Signals(c, *block, &sMin, &sMax);
    const double m0 = (sMax + sMin) / 2.0, shownMin = sMin, shownMax = sMax;
    // A negative slope reverses the signal ends, so they are swapped to keep sMin below sMax for
    // the limit tests.
    if (a < 0)
        std::swap(sMin, sMax);
    bool upper = false, lower = false, meanHigh = false, meanLow = false;
    if (sMax > 10.0002) {
        upper = true;
        sMax = 10.0;
    }
    if (sMin < -10.0002) {
        lower = true;
        sMin = -10.0;
    }
    double m = (sMax + sMin) / 2.0;
    if (m > 4.9) {
        meanHigh = true;
        m = 4.9;
    } else if (m < -4.9) {
        meanLow = true;
        m = -4.9;
    }
    if (!upper && !lower && !meanHigh && !meanLow)
        return 1;
    // A limited mean keeps one end and moves the other so the span is centred on m. Signals 3..8
    // have a mean of 5.5, limited to 4.9, so sMin becomes 2 * 4.9 - 8 = 1.8.
    if (meanHigh)
        sMin = 2 * m - sMax;
    if (meanLow)
        sMax = 2 * m - sMin;
    // Converts the result back to engineering units, swapping again for a negative slope so that
    // FSMin stays below FSMax.
    double eMin = a * sMin + b, eMax = a * sMax + b;
    if (a < 0)
        std::swap(eMin, eMax);
    auto apply = [&]() {
        c->FSMin = static_cast<float>(eMin);
        c->FSMax = static_cast<float>(eMax);
        *adjusted = 1;
    };
    if (mode == 1)
        return 0;
    if (mode == 3) {
        apply();
        return 1;
    }
    if (mode != 2 && mode != 4 && mode != 5)
        return 0;
    std::string text;
    const char *units = block->SigUnits;
    if (meanHigh || meanLow) {
        // The messages use the values before limiting (m0, shownMin, shownMax), so the user sees
        // what the setup asked for.
        text = F("TEXT_EXCEED_RANGE2", F("TEXT_EXCEED_RANGE1", FirstID(c)).c_str(), m0, units);
        text += F("TEXT_EXCEED_RANGE3", -4.9, 4.9, units);
    }
    if (upper || lower) {
        if (!text.empty())
            text += "\n\n";
        const std::string info = F("TEXT_FULL_SCALE_INFO", FirstID(c));
        if (upper && lower)
            text += F("TEXT_FULL_SCALE_EQUIV", info.c_str(), shownMin, shownMax, units);
        else if (lower)
            text += F("TEXT_MIN_EQUIVALENT", info.c_str(), shownMin, units);
        else
            text += F("TEXT_MAX_EQUIVALENT", info.c_str(), shownMax, units);
        text += F("TEXT_EXCEEDS_SIG_COND", -10.0, 10.0, units, "");
    }
    if (mode == 2) {
        Notify(owner, text, "TEXT_CAP_QEM", kInfo);
        return 0;
    }
    if (mode == 4) {
        text += F("TEXT_EXCEED_RANGE5", eMin, eMax);
        apply();
        Notify(owner, text, "TEXT_CAP_QEM", kInfo);
        return 1;
    }
    text += F("TEXT_EXCEED_RANGE4", eMin, eMax);
    // A 0 from the question is taken as consent, and the limited range is applied.
    if (Notify(owner, text, "TEXT_CAP_QEM", kQuestion) == 0) {
        apply();
        return 1;
    }
    return 0;
}

// Runs only for reportMode 2; any other mode returns 0. Zero excitation fails with the
// differential-amplifier text. A calibrated channel with FSMin < FSMax passes when its signal
// range fits within ± half the excitation, so 10 V allows ±5 V.
QEM_CAPI int ChkLoLevExcitFS(HWND owner, _genchan *c, int reportMode) {
    _lolevxdcr *r = Rec(c);
    if (reportMode != 2)
        return 0;
    if (r->Excitation == 0.0f) {
        TellOrLog(owner, c, T("TEXT_DIFF_AMPL_EXCITE"), kLogWarning, "ExcitMode");
        return 0;
    }
    if (!IsCalibrated(c) || !(c->FSMin < c->FSMax))
        return 1;
    const double h = r->Excitation / 2.0;
    double sMin = 0, sMax = 0;
    Signals(c, r->Gen, &sMin, &sMax);
    if (sMax <= h && sMin >= -h)
        return 1;
    // The message shows the engineering range that ±h maps to: h 5 with slope 1000 and intercept 0
    // gives -5000..5000. Without a window the problem is logged instead.
    const double a = r->Gen.CalSlope, b = r->Gen.CalIntercept;
    if (owner != nullptr)
        Notify(owner,
               F("TEXT_FULL_SCALE_EXCITE", FirstID(c), h, static_cast<double>(r->Excitation), -h * a + b, h * a + b,
                 c->Units),
               "TEXT_CAP_QEM", kInfo);
    else
        Log(c, F("TEXT_FULL_SCALE_EXCEED_INPUT", h, static_cast<double>(r->Excitation)), kLogWarning, "ExcitMode");
    return 0;
}

QEM_CAPI int ChkLoLevExcitCurrent(HWND owner, _genchan *c) {
    _lolevxdcr *r = Rec(c);
    // The current limit in mA falls as excitation rises: up to 5.01 V allows 42, up to 10.01 V
    // allows 29, and anything above allows 21.
    const float limit = r->Excitation <= 5.01f ? 42.0f : r->Excitation <= 10.01f ? 29.0f : 21.0f;
    // Fails when the excitation exceeds what that current can drive into the bridge. 10 V on a
    // 350-ohm type-1 bridge allows 29 * 350 / 1000 = 10.15 V and passes, while 120 ohms allows
    // 3.48 V and fails.
    if (r->Excitation > GetLoLevBridgeMaxExcit(r->BridgeType, r->BridgeResist, limit)) {
        TellOrLog(owner, c, F("TEXT_EXCITE_V_CURRENT", static_cast<double>(r->Excitation), static_cast<double>(limit)),
                  kLogWarning, "ExcitMode");
        return 0;
    }
    return 1;
}

QEM_CAPI int ChkLoLevExcitProp(HWND owner, _genchan *c) {
    _lolevxdcr *r = Rec(c);
    // With a window the text is shown and 0 returned. Without one it is logged, and if
    // auto-correction is on, the proportional flag is cleared and the change logged. A corrected
    // call then returns 1 or -1, depending on passOnCorrect.
    auto refuse = [&](const char *key, bool passOnCorrect) {
        const std::string text = T(key);
        if (owner != nullptr) {
            Notify(owner, text, "TEXT_CAP_QEM", kInfo);
            return 0;
        }
        if (!AutoCorrect(c)) {
            Log(c, text, kLogWarning, "ExcitProportional");
            return 0;
        }
        r->ExcitProportional = 0;
        MarkCorrected(c);
        Log(c, text, kLogAutoSet, "ExcitProportional");
        return passOnCorrect ? 1 : -1;
    };
    if (r->ExcitProportional && r->Excitation == 0.0f) {
        // After a correction, -1 is nonzero, so checking goes on. The cleared flag then skips the
        // over-20 V test, and 1 is returned.
        if (refuse("TEXT_EXCITPROP_NOEXCIT", false) == 0)
            return 0;
    }
    if (r->ExcitProportional && r->Excitation > 20.0f)
        return refuse("TEXT_EXCITPROP_22EXCIT", true);
    return 1;
}

QEM_CAPI int ChkLoLevECN(_genchan *c) {
    // Returns 1 when the channel's board is found by node and connector board and has kEcnSixWire
    // logged.
    const _genhard *h = FindHard(c->Shared, c->NodeName, BoardOf(c->ConnID).c_str());
    return h != nullptr && VerifyECNLogged(h, kEcnSixWire) ? 1 : 0;
}

QEM_CAPI int ChkLoLevSixWireShuntECN(HWND owner, _genchan *c, int warningCaption) {
    // Six-wire shunt is refused on a board with that ECN logged. warningCaption chooses the
    // warning caption over the plain one.
    if (Rec(c)->SixWireShunt && ChkLoLevECN(c)) {
        TellOrLog(owner, c, F("TEXT_LLB_ECN_1298_RESTRICT", FirstID(c), static_cast<int>(kEcnSixWire)), kLogWarning,
                  "SixWireShunt", warningCaption ? "TEXT_CAP_QEMWARN" : "TEXT_CAP_QEM");
        return 0;
    }
    return 1;
}

namespace {

const _filtertable *LlbTable(TSharedGlobal *g, uint32_t *count, int *noneIdx) {
    // A master rate of exactly 100000 Hz selects the standard filter table; any other rate selects
    // the power table. count and noneIdx follow the same choice, so indices match the returned
    // table.
    const bool dec = g->MasterSampleRate == 100000.0f;
    *count = dec ? g->NumLLBStdFilters : g->NumLLBPwrFilters;
    *noneIdx = dec ? NullLLBStdFilterIdx : NullLLBPwrFilterIdx;
    return dec ? g->LLBStdFilters : g->LLBPwrFilters;
}

} // namespace

QEM_CAPI int ChkLoLevBreakFreq(_genchan *c, int rateIndex, int filterIndex) {
    _lolevxdcr *r = Rec(c);
    TSharedGlobal *g = c->Shared;
    uint32_t count = 0;
    int none = -1;
    const _filtertable *table = LlbTable(g, &count, &none);
    // The none filter index is accepted before any range check and clears the break frequency.
    if (filterIndex == none) {
        r->BreakFreq = 0.0f;
        return 1;
    }
    int16_t n = 0;
    const char *const *list = GetChanSampleRateList(g, kType, &n, nullptr);
    if (table == nullptr || list == nullptr || rateIndex < 0 || rateIndex >= n || filterIndex < 0 ||
        static_cast<uint32_t>(filterIndex) >= count)
        return 0;
    // The rate is the parsed text of the chosen list entry and is compared exactly with each row's
    // rate.
    const float rate = strtof(list[rateIndex], nullptr);
    const auto *rows = static_cast<const _filter4entry *>(table[filterIndex].Entries);
    const _filter4entry *def = nullptr;
    for (int i = 0; rows != nullptr && i < table[filterIndex].EntryCount; ++i) {
        if (!(rows[i].SampleRate == rate))
            continue;
        // A stored break frequency that FloatsEqual finds within 0.001 of a row is snapped to that
        // row's exact value.
        if (FloatsEqual(&r->BreakFreq, &rows[i].BreakFreq, 0.001f)) {
            r->BreakFreq = rows[i].BreakFreq;
            return 1;
        }
        if (rows[i].Default)
            def = &rows[i];
    }
    const std::string text = F("TEXT_BREAK_FREQ_INVALID", static_cast<double>(r->BreakFreq));
    // An unmatched value is replaced by the default only with auto-correction on and a default row
    // present; otherwise it is logged as an error.
    if (AutoCorrect(c) && def != nullptr) {
        r->BreakFreq = def->BreakFreq;
        MarkCorrected(c);
        Log(c, text, kLogAutoSet, "BreakFreq");
        return 1;
    }
    Log(c, text, kLogError, "BreakFreq");
    return 0;
}

// Finds the index of the channel's rate in the list (the last match within 0.001) and the filter
// whose name matches over the whole Filter field. It then checks the break frequency against both.
// An unlisted rate returns 0 without logging.
QEM_CAPI int ChkLoLevRateFilter(_genchan *c) {
    _lolevxdcr *r = Rec(c);
    TSharedGlobal *g = c->Shared;
    if (g == nullptr)
        return 0;
    int16_t n = 0;
    const char *const *list = GetChanSampleRateList(g, kType, &n, nullptr);
    int rateIdx = -1;
    for (int i = 0; list != nullptr && i < n; ++i) {
        const float v = strtof(list[i], nullptr);
        if (FloatsEqual(&c->SampleRate, &v, 0.001f))
            rateIdx = i;
    }
    if (rateIdx < 0)
        return 0;
    uint32_t count = 0;
    int none = -1;
    const _filtertable *table = LlbTable(g, &count, &none);
    int filterIdx = -1;
    for (uint32_t i = 0; table != nullptr && i < count; ++i)
        if (strncmp(table[i].Name, r->Filter, sizeof r->Filter) == 0)
            filterIdx = static_cast<int>(i);
    if (filterIdx < 0) {
        Log(c, F("TEXT_INVALID_DIG_FILT_TYPE", r->Filter), kLogError, "Filter");
        return 0;
    }
    return ChkLoLevBreakFreq(c, rateIdx, filterIdx);
}

// ---- operations ----

QEM_CAPI int32_t XDMS_LOLEVInit(_genchan *c) {
    // The record is created under the name "MS_LOLEV". Its defaults are a proportional type-1
    // bridge of 350 ohms, with lead-wire correction and volts as signal units.
    if (!NewRecord(c, sizeof(_lolevxdcr), "MS_LOLEV"))
        return 0;
    _lolevxdcr *r = Rec(c);
    GenXdcrInit(c, kType, &r->Gen);
    c->ChanDataType = 32;
    r->ExcitProportional = 1;
    r->BridgeType = 1;
    r->BridgeResist = 350.0f;
    r->DoLeadWireCorr = 1;
    snprintf(r->Gen.SigUnits, sizeof r->Gen.SigUnits, "volts");
    return 1;
}

QEM_CAPI int LoLevXdcrCopy(_genchan *source, _genchan *target) {
    return CopyRecord(source, target, sizeof(_lolevxdcr)) ? 1 : 0;
}
QEM_CAPI int32_t XDMS_LOLEVCopy(_genchan *s, _genchan *t, int32_t) { return LoLevXdcrCopy(s, t); }
QEM_CAPI int LoLevXdcrDestroy(_genchan *c) {
    FreeRecord(c);
    return 1;
}
QEM_CAPI int32_t XDMS_LOLEVDestroy(_genchan *c) { return LoLevXdcrDestroy(c); }

// Reads the keys in a fixed order, validating each group when check is set. A failure up to the
// filter check stops before the bridge keys are read, and a bad Bridge_Type returns at once. Later
// failures only clear result, so the rest is still read and checked.
QEM_CAPI int32_t XDMS_LOLEVLoad(_genchan *c, TQEMReadProfileState *state, int32_t check) {
    _lolevxdcr *r = Rec(c);
    Keys k{c, state};
    int result = 1;
    if (check && !InList(c->ChanDataType, {32, 784, 776})) {
        Log(c, T("TEXT_INVALID_XDUCER_TYPE"), kLogError, "ChanDataType");
        result = 0;
    }
    if (!GenXdcrLoad(c, &r->Gen, state, check))
        result = 0;
    if (check && IsCalibrated(c)) {
        int adjusted = 0;
        // Mode 1 only tests the range; the full scale is not changed here, only a warning logged.
        if (!LoLevFSSigChk(nullptr, c, &r->Gen, 1, &adjusted))
            Log(c, F("TEXT_FULL_SCALE_VALS_EXCEED_LL", -10.0, 10.0, -4.9, 4.9), kLogWarning, nullptr);
        if (!ChkValidPrerunFS(nullptr, c, &r->Gen, 1))
            Log(c, T("TEXT_PREZERO_FS_BAD"), kLogWarning, "PrerunZeroValue");
    }
    const int mode = k.getInt("ExcitMode", "2", -1);
    // Only the exact text TRUE sets the flag.
    r->ExcitProportional = k.get("ExcitProportional", "FALSE", 16) == "TRUE" ? 1 : 0;
    if (check && (mode < 0 || mode > 4)) {
        Log(c, F("TEXT_EXCITATION_MODE_INVALID", FormatString("mode <%d>", mode).c_str()), kLogError, "ExcitMode");
        result = 0;
    } else {
        // Without check, an out-of-range mode still reaches GetLoLevExcitVolts and becomes 0 V.
        // The proportional check runs after Excitation is set because it tests both together; its
        // result is ignored.
        r->Excitation = GetLoLevExcitVolts(mode);
        if (check)
            ChkLoLevExcitProp(nullptr, c);
    }
    snprintf(r->Filter, sizeof r->Filter, "%s", k.get("Filter", "", sizeof r->Filter).c_str());
    r->BreakFreq = k.getFloat("BreakFreq", "0.0");
    if (check && !ChkLoLevRateFilter(c))
        result = 0;
    if (result == 0)
        return 0;
    r->BridgeType = k.getInt("Bridge_Type", "Error!", -1);
    r->BridgeResist = k.getFloat("Bridge_Resist", "0.0");
    if (check) {
        if (r->BridgeType < 0 || r->BridgeType > 3) {
            Log(c, F("TEXT_BADBRIDGETYPE", r->BridgeType), kLogError, "Bridge_Type");
            return 0;
        }
        // Bridge types 1-3 need 100..10000 ohms. Type 0 has its resistance forced to 0 below.
        if (r->BridgeType >= 1 && (r->BridgeResist < 100.0f || r->BridgeResist > 10000.0f)) {
            Log(c, F("TEXT_BADBRIDGERESIST", 100.0, 10000.0), kLogError, "Bridge_Resist");
            result = 0;
        }
    }
    if (r->BridgeType == 0)
        r->BridgeResist = 0.0f;
    r->SixWireShunt = k.getInt("SixWireShunt", "0", 0);
    r->ShuntTarget = k.getInt("ShuntTarget", "0", 0) != 0 ? 1 : 0;
    const int lw = ParseTrueFalse(k.get("DoLeadWireCorr", "", 16));
    // When ParseTrueFalse gives a negative result, correction defaults on only if the calibration
    // uses the shunt and six-wire shunt is off.
    r->DoLeadWireCorr = lw >= 0 ? lw : (CalUsesKIVShunt(&r->Gen) && !r->SixWireShunt ? 1 : 0);
    r->ExLeadWireOhms = 0.0f;
    const std::string ex = k.get("ExLeadWireOhms", "", 16);
    if (!ex.empty()) {
        r->ExLeadWireOhms = strtof(ex.c_str(), nullptr);
    } else {
        // The older key held the lead resistance without the 0.185 ohms of the board's own wiring.
        const std::string old = k.get("LeadWireOhms", "", 16);
        char *end = nullptr;
        const float v = strtof(old.c_str(), &end);
        // The old value is used only when its text starts with a number: 0.5 becomes 0.685.
        if (end != old.c_str())
            r->ExLeadWireOhms = v + 0.185f;
    }
    if (check) {
        // Type 0 never uses lead-wire correction, and without correction the add-on ohms are
        // cleared.
        if (r->BridgeType == 0)
            r->DoLeadWireCorr = 0;
        else if (r->DoLeadWireCorr && r->ExLeadWireOhms < 0.0f) {
            Log(c, F("TEXT_BADLEADWIREOHMS", 0.0), kLogError, "ExLeadWireOhms");
            result = 0;
        }
        if (!r->DoLeadWireCorr)
            r->ExLeadWireOhms = 0.0f;
    }
    r->RefShuntIdx = k.getInt("RefShuntIdx", "0", -1);
    if (check) {
        // The range 0..8 matches the nine shunt names XDMS_LOLEVFilList and XDMS_LOLEVRefShunt
        // pass to Label.
        if (r->RefShuntIdx < 0 || r->RefShuntIdx > 8) {
            Log(c, T("TEXT_BADREFSHUNTIDX"), kLogError, "RefShuntIdx");
            result = 0;
        }
        // These checks run only for their messages and logging; their results do not change
        // result.
        ChkLoLevExcitCurrent(nullptr, c);
        StrValidShuntCalDef(nullptr, c, &r->Gen, &r->ExcitProportional, r->BridgeType);
        StrValidLeadWireCorr(nullptr, c, &r->Gen, r->SixWireShunt, &r->DoLeadWireCorr);
        ChkLoLevExcitFS(nullptr, c, 2);
        ChkLoLevSixWireShuntECN(nullptr, c, 1);
    }
    // The spec text is rebuilt only after a successful load.
    if (result)
        XDLoLevBldSpecStr(c);
    return result;
}

// Writes this type's keys after the generic ones into c->Section, which must be set. Excitation is
// saved as its mode, and a zero break frequency as empty text.
QEM_CAPI int32_t XDMS_LOLEVSave(_genchan *c, TQEMWriteProfileState *state) {
    _lolevxdcr *r = Rec(c);
    GenXdcrSave(c, &r->Gen, state);
    auto put = [&](const char *key, const std::string &v) { WriteQEMProfileString(c->Section, key, v.c_str(), state); };
    put("ExcitMode", FormatString("%d", GetLoLevExcitMode(r->Excitation)));
    put("ExcitProportional", TrueFalse(r->ExcitProportional));
    put("Filter", r->Filter);
    put("BreakFreq", r->BreakFreq != 0.0f ? FormatString("%g", static_cast<double>(r->BreakFreq)) : "");
    put("Bridge_Type", FormatString("%d", r->BridgeType));
    put("Bridge_Resist", FormatString("%g", static_cast<double>(r->BridgeResist)));
    put("SixWireShunt", FormatString("%d", r->SixWireShunt));
    put("ShuntTarget", FormatString("%d", r->ShuntTarget));
    put("DoLeadWireCorr", TrueFalse(r->DoLeadWireCorr));
    put("ExLeadWireOhms", FormatString("%g", static_cast<double>(r->ExLeadWireOhms)));
    put("RefShuntIdx", FormatString("%d", r->RefShuntIdx));
    return 1;
}

// With no file only the generic part runs. Bridge type 0 prints n/a for resistance and correction.
QEM_CAPI int32_t XDMS_LOLEVFilList(_genchan *c, FILE *f) {
    _lolevxdcr *r = Rec(c);
    GenXdcrFilList(c, &r->Gen, f);
    if (f == nullptr)
        return 1;
    TSharedGlobal *g = c->Shared;
    fprintf(f, "    Filter Type     = %s\n", r->Filter);
    fprintf(f, "    \"Break Freq\"    = %s Hz\n",
            r->BreakFreq != 0.0f ? FormatString("%g", static_cast<double>(r->BreakFreq)).c_str() : "n/a");
    fprintf(f, "    Excit Range     = %g volts\n", static_cast<double>(r->Excitation));
    fprintf(f, "    Excit Prop      = %s\n", TrueFalse(r->ExcitProportional));
    fprintf(f, "    Bridge Type     = %s\n", Label(RC_BridgeType, 4, r->BridgeType));
    if (r->BridgeType == 0) {
        fprintf(f, "    Bridge Resist   = n/a\n    DoLeadwire Corr = n/a\n");
    } else {
        fprintf(f, "    Bridge Resist   = %g Ohms\n", static_cast<double>(r->BridgeResist));
        fprintf(f, "    DoLeadwire Corr = %s\n", TrueFalse(r->DoLeadWireCorr));
    }
    if (r->DoLeadWireCorr)
        fprintf(f, "    AddOn Leadwires = %g Ohms\n", static_cast<double>(r->ExLeadWireOhms));
    else
        fprintf(f, "    AddOn Leadwires = n/a\n");
    fprintf(f, "    Reference Shunt = %s\n", Label(g != nullptr ? g->ShuntValueNames : nullptr, 9, r->RefShuntIdx));
    fprintf(f, "    Shunt Target    = %s\n", Label(g != nullptr ? g->ShuntTargetNames : nullptr, 2, r->ShuntTarget));
    fprintf(f, "    6 Wire Shunt    = %s\n", r->SixWireShunt ? "Yes" : "No");
    return 1;
}

QEM_CAPI int32_t XDMS_LOLEVBatchKIV(_genchan *c) {
    _lolevxdcr *r = Rec(c);
    Batch b(c);
    int32_t slot = 0;
    // An unparsed connector marks Connector as failed, yet DeviceID is still given slot 0. The
    // commit scales by Factor.
    if (!Slot(c->ConnID, &slot))
        b.fail("Connector");
    b.value("DeviceID", FormatString("%d", slot));
    return b.commit(true, &r->Gen, Factor(r));
}

QEM_CAPI int32_t XDMS_LOLEVFilterList(_genchan *c, TFilterFileList *out) {
    if (out == nullptr)
        return 1;
    out->Count = 0;
    _lolevxdcr *r = Rec(c);
    TSharedGlobal *g = c->Shared;
    void *sel = nullptr;
    if (g == nullptr || !GetLLBFilterParms(nullptr, g->MasterSampleRate, g, FirstID(c), r->Filter, c->SampleRate,
                                           r->BreakFreq, &sel) ||
        sel == nullptr)
        return 1;
    // Names point into the selection returned by GetLLBFilterParms. Count stays 0 when there is no
    // selection.
    out->Count = 2;
    out->Names[0] = static_cast<const char *>(sel);
    out->Names[1] = static_cast<const char *>(sel) + QEM_FILTER_WORD;
    return 1;
}

// Sets the slot's bit in the image's first word, then fills that slot's transducer and amplifier
// blocks. Slot 2 sets bit value 4, with its blocks at 8 + 152 * 2 = 312 and 1224 + 20 * 2 = 1264.
QEM_CAPI int32_t XDMS_LOLEVXdcrFile(_genchan *c, int32_t window, int32_t slot, void *image) {
    if (image == nullptr || slot < 0 || slot > 7)
        return 0;
    _lolevxdcr *r = Rec(c);
    TSharedGlobal *g = c->Shared;
    Or32(image, 0, 1u << slot);
    void *sel = nullptr;
    GetLLBFilterParms(reinterpret_cast<HWND>(static_cast<intptr_t>(window)), g != nullptr ? g->MasterSampleRate : 0.0f,
                      g, FirstID(c), r->Filter, c->SampleRate, r->BreakFreq, &sel);
    auto *bytes = static_cast<uint8_t *>(image);
    LoLevXdcrConstruct(c, r, c->SampleRate, sel, bytes + kXdcrAt + kXdcrSize * static_cast<size_t>(slot));
    // An uncalibrated channel gets slope 0 and intercept FSMax in its own record before the
    // amplifier block is built.
    if (!IsCalibrated(c)) {
        r->Gen.CalSlope = 0.0f;
        r->Gen.CalIntercept = c->FSMax;
    }
    // The amplifier slope includes the excitation factor: slope 1000 at 10 V proportional becomes
    // 10000.
    LoLevAmplConstruct(c->FSMin, c->FSMax, r->Gen.CalSlope * Factor(r), r->Gen.CalIntercept,
                       bytes + kAmplAt + kAmplSize * static_cast<size_t>(slot));
    return 1;
}

QEM_CAPI int32_t XDMS_LOLEVSetUnAvail(_genchan *c) {
    _genhard *h = BoardOfChannel(c, "MS_LOLEV");
    const int n = ConnNumber(c->ConnID);
    // Connector numbers 1..8 clear entries 0..7 of the board's availability array.
    if (h != nullptr && h->Avail != nullptr && n >= 1 && n <= 8)
        h->Avail[n - 1] = 0;
    return 1;
}

QEM_CAPI int32_t XDMS_LOLEVAvailConn(_genchan *c, int32_t *wellFormed) {
    int32_t dummy = 0;
    if (wellFormed == nullptr)
        wellFormed = &dummy;
    // Returns 1 when the connector is free on the node. Otherwise it returns 0, and wellFormed
    // tells whether the connector text at least parses.
    if (MatchAvailLoLevNetConn(c->Shared, c->NodeName, c->ConnID)) {
        *wellFormed = 1;
        return 1;
    }
    int32_t slot = 0;
    *wellFormed = Slot(c->ConnID, &slot) ? 1 : 0;
    return 0;
}

QEM_CAPI int32_t XDMS_LOLEVCheckRate(_genchan *c) { return GenXdcrCheckRate(c, kType); }

QEM_CAPI int32_t XDMS_LOLEVChk4Run(_genchan *c) {
    _lolevxdcr *r = Rec(c);
    TSharedGlobal *g = c->Shared;
    const float master = g != nullptr ? g->MasterSampleRate : 0.0f;
    void *sel = nullptr;
    float calRate = 0.0f;
    // Checks run in order and stop at the first failure, each reporting to the main window, so
    // later checks never run after one fails.
    if (!GetLLBFilterParms(QEM_MAIN_WND, master, g, FirstID(c), r->Filter, c->SampleRate, r->BreakFreq, &sel) ||
        !GetLLBCalFilterParms(QEM_MAIN_WND, master, g, FirstID(c), &calRate, &sel) ||
        !CheckGoodCal(QEM_MAIN_WND, c, r->Gen.CalExpSpan) || !ChkLoLevExcitCurrent(QEM_MAIN_WND, c) ||
        !StrValidShuntCalDef(QEM_MAIN_WND, c, &r->Gen, &r->ExcitProportional, r->BridgeType) ||
        !StrValidLeadWireCorr(QEM_MAIN_WND, c, &r->Gen, r->SixWireShunt, &r->DoLeadWireCorr) ||
        !ChkLoLevSixWireShuntECN(QEM_MAIN_WND, c, 0) || !ChkLoLevExcitFS(QEM_MAIN_WND, c, 2) ||
        !ChkLoLevConsistent(QEM_MAIN_WND, c, 3, 0))
        return 0;
    return 1;
}

QEM_CAPI int32_t XDMS_LOLEVChkLoadX(_genchan *c) { return ChkLoLevConsistent(nullptr, c, 3, 0) ? 1 : 0; }

QEM_CAPI int32_t XDMS_LOLEVRefShunt(_genchan *c, int32_t *index, float *value) {
    const int i = Rec(c)->RefShuntIdx;
    if (index != nullptr)
        *index = i;
    if (value != nullptr) {
        TSharedGlobal *g = c->Shared;
        *value = i < 1 ? 0.0f : strtof(Label(g != nullptr ? g->ShuntValueNames : nullptr, 9, i), nullptr);
    }
    return 1;
}

QEM_CAPI int LoLevDispAmpl(_genchan *c, _netnode *node, long nodeArg, float masterRate) {
    TSharedGlobal *g = c->Shared;
    void *wait = nullptr;
    InitKIVWaitMsg(&wait, F("TEXT_CHAN_DISPLAY_SETUP", T("TEXT_XDCR_LOLEV_NAME").c_str()).c_str());
    // The wait message is closed on every path, and the node is closed on every path after it
    // opens.
    if (NetNodeOpen(node, static_cast<int>(nodeArg), g, 1) != 0) {
        ExitKIVWaitMsg(wait);
        return 0;
    }
    if (!PrepLoLevXdcr(c, 0, masterRate, 0, 0, nullptr) || !ControlLinkOpen(g, 1)) {
        ExitKIVWaitMsg(wait);
        NetNodeClose(g);
        return 0;
    }
    float gain1 = 0, gain2 = 0, offset = 0, fine = 0, lo = 0, hi = 0;
    const int ok = ReadLoLevAmpl(g->CommLink, c->ConnID, &gain1, &gain2, &offset, &fine, &lo, &hi);
    ExitKIVWaitMsg(wait);
    if (ok) {
        // Limits are shown in engineering units when calibrated and in signal units otherwise.
        // Offset and fine are shown times 1000.
        const char *units = IsCalibrated(c) ? c->Units : Rec(c)->Gen.SigUnits;
        const std::string text =
            F("TEXT_GAIN1_GAIN2_ETC", static_cast<double>(gain1), static_cast<double>(gain2),
              static_cast<double>(offset) * 1000.0, static_cast<double>(fine) * 1000.0, static_cast<double>(lo), units,
              static_cast<double>(hi), units);
        UserNotify(QEM_MAIN_WND, text.c_str(), FirstID(c), 1);
    }
    CloseAndReport(g);
    NetNodeClose(g);
    return ok;
}

QEM_CAPI int32_t XDMS_LOLEVDispAmpl(_genchan *c, _netnode *node, long nodeArg, float masterRate) {
    return LoLevDispAmpl(c, node, nodeArg, masterRate);
}

QEM_CAPI int LOLEVELGrpCalPrep(TSpeKIVCardDevSet *set, float masterRate) {
    return PrepGrpLoLevXdcr(set, 1, masterRate, 1, 1, nullptr);
}

// ---- presets ----

QEM_CAPI float GetLoLevDefaultBreakFreq(TSharedGlobal *g, int filterIndex, float rate) {
    if (g == nullptr)
        return 0.0f;
    uint32_t count = 0;
    int none = -1;
    const _filtertable *table = LlbTable(g, &count, &none);
    if (table == nullptr || filterIndex < 0 || static_cast<uint32_t>(filterIndex) >= count)
        return 0.0f;
    const auto *rows = static_cast<const _filter4entry *>(table[filterIndex].Entries);
    // Returns the first default row with a positive break frequency at exactly this rate, or 0
    // when there is none or the arguments are bad.
    for (int i = 0; rows != nullptr && i < table[filterIndex].EntryCount; ++i)
        if (rows[i].SampleRate == rate && rows[i].BreakFreq > 0.0f && rows[i].Default)
            return rows[i].BreakFreq;
    return 0.0f;
}

QEM_CAPI int SetLoLevDefaultRate(_genchan *c) {
    _lolevxdcr *r = Rec(c);
    // Copies rate, break frequency and filter from the channel FindCloseChanMode returns, when it
    // has a record.
    if (const _genchan *m = FindCloseChanMode(c); m != nullptr && m->XdcrRec != nullptr) {
        const auto *mr = static_cast<const _lolevxdcr *>(m->XdcrRec);
        c->SampleRate = m->SampleRate;
        r->BreakFreq = mr->BreakFreq;
        memcpy(r->Filter, mr->Filter, sizeof r->Filter);
        return 1;
    }
    TSharedGlobal *g = c->Shared;
    if (g == nullptr)
        return 0;
    // The smallest listed rate above 99 Hz.
    int16_t n = 0;
    const char *const *list = GetChanSampleRateList(g, kType, &n, nullptr);
    float best = 0.0f;
    for (int i = 0; list != nullptr && i < n; ++i) {
        const float v = strtof(list[i], nullptr);
        // A list of 50, 100 and 200 gives 100. With no rate above 99 the rate stays 0.
        if (v > 99.0f && (best == 0.0f || v < best))
            best = v;
    }
    c->SampleRate = best;
    uint32_t count = 0;
    int none = -1;
    const _filtertable *table = LlbTable(g, &count, &none);
    if (table != nullptr && count > 0) {
        // Takes the table's last filter and its default break frequency at the chosen rate.
        snprintf(r->Filter, sizeof r->Filter, "%s", table[count - 1].Name);
        r->BreakFreq = GetLoLevDefaultBreakFreq(g, static_cast<int>(count - 1), best);
    }
    return 1;
}

// Preset 1 is a ±10000 mV voltage input with slope 1000. Presets 2-5 are strain bridges: 2 and 3
// at 10 V, 350 ohms and shunt 80000, and 4 and 5 at 5 V, 120 ohms and 40000, using bridge types 1
// and 3 in turn. Preset 6 is ±100 g with slope 0. Other values set only description, ID and rate.
QEM_CAPI int SetLoLevDefaultConfig(_genchan *c, int preset, const char *name) {
    _lolevxdcr *r = Rec(c);
    _genxdcr &gen = r->Gen;
    gen.CalSteps = 2;
    SetDescription(c, name);
    auto strain = [&](float excit, int type, float ohms, int mode, float shunt) {
        snprintf(c->Type, sizeof c->Type, "Strain");
        snprintf(c->Units, sizeof c->Units, "microstrain");
        c->FSMin = -2500.0f;
        c->FSMax = 2500.0f;
        r->Excitation = excit;
        r->ExcitProportional = 1;
        r->BridgeType = type;
        r->BridgeResist = ohms;
        gen.Step[0].Mode = 5;
        gen.Step[0].EngValue = 0.0f;
        gen.Step[1].Mode = mode;
        // GetEquivShuntStrain gets 2.0, plus 4.0 for bridge type 1 and 1.0 for the others.
        gen.Step[1].EngValue = GetEquivShuntStrain(0, ohms, shunt, 2.0f, type == 1 ? 4.0f : 1.0f);
        r->DoLeadWireCorr = 1;
        r->ShuntTarget = 0;
        r->SixWireShunt = 0;
    };
    switch (preset) {
    case 1:
        snprintf(c->Type, sizeof c->Type, "Voltage");
        snprintf(c->Units, sizeof c->Units, "millivolts");
        c->FSMin = -10000.0f;
        c->FSMax = 10000.0f;
        r->Excitation = 22.0f;
        r->ExcitProportional = 0;
        r->BridgeType = 0;
        gen.Step[0] = {2, 0.0f, 0.0f};
        gen.Step[1] = {3, 1000.0f, 1.0f};
        gen.CalSlope = 1000.0f;
        gen.CalIntercept = 0.0f;
        SetToday(c);
        break;
    case 2:
        strain(10.0f, 1, 350.0f, 10, 80000.0f);
        break;
    case 3:
        strain(10.0f, 3, 350.0f, 10, 80000.0f);
        break;
    case 4:
        strain(5.0f, 1, 120.0f, 9, 40000.0f);
        break;
    case 5:
        strain(5.0f, 3, 120.0f, 9, 40000.0f);
        break;
    case 6:
        snprintf(c->Type, sizeof c->Type, "Acceleration");
        snprintf(c->Units, sizeof c->Units, "g's");
        c->FSMin = -100.0f;
        c->FSMax = 100.0f;
        r->Excitation = 10.0f;
        r->BridgeType = 0;
        gen.Step[0].Mode = 0;
        gen.Step[0].EngValue = 0.0f;
        gen.Step[1] = {3, 1.0f, 0.0325f};
        gen.CalSlope = 0.0f;
        gen.CalIntercept = 0.0f;
        break;
    default:
        break;
    }
    // With every number taken the channel gets no ID rather than a second "lolev_999".
    const int haveID = NewDefaultID(c, "lolev_%lu") ? 1 : 0;
    // The rate is set even when no ID was found; only the ID result is returned.
    SetLoLevDefaultRate(c);
    return haveID;
}
