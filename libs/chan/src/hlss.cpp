// The smart-module high-level board channel: a high-level input, optionally through the
// voltage divider or with transducer power, that may carry a smart bridge or thermocouple
// module; its excitation functions, defaults and the module's user data.
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qem_hardmods.h"
#include "qempcfile.h"
#include "xdcrtypes.h"

using namespace chan;
using namespace xdcr;

namespace {

constexpr int kType = 112;
// Sixteen 448-byte transducer blocks from offset 8 end at 8 + 448 * 16 = 7176, so the 24-byte
// amplifier blocks start right after the last transducer block.
constexpr size_t kXdcrAt = 8, kXdcrSize = 448, kAmplAt = 7176, kAmplSize = 24;

_hlssxdcr *Rec(_genchan *c) { return static_cast<_hlssxdcr *>(c->XdcrRec); }
// SmartType 1 to 4 is a bridge module and 5 a thermocouple module (see TCOf). Any other value
// means no smart parameters are used.
bool IsBridge(int type) { return type >= 1 && type <= 4; }
// Returns null unless the type is a bridge and its parameters are allocated, so callers test the
// result in an if-initialiser instead of checking SmartType themselves.
_smartbridgeparms *BridgeOf(_hlssxdcr *r) {
    return IsBridge(r->SmartType) && r->SmartParms != nullptr ? static_cast<_smartbridgeparms *>(r->SmartParms)
                                                               : nullptr;
}
_smarttcparms *TCOf(_hlssxdcr *r) {
    return r->SmartType == 5 && r->SmartParms != nullptr ? static_cast<_smarttcparms *>(r->SmartParms) : nullptr;
}
// The name table has six entries, for smart types 0 to 5.
const char *TypeName(const _genchan *c, int type) {
    return Label(c->Shared != nullptr ? c->Shared->ModuleTypeNames : nullptr, 6, type);
}

// The amplifier slope is scaled by the excitation voltage only for an excitation-proportional
// bridge. At 5 V, slope 1000 goes out as 5000; every other case uses 1.
float Factor(_hlssxdcr *r) {
    const _smartbridgeparms *b = BridgeOf(r);
    return b != nullptr && b->ExcitProportional ? b->Excitation : 1.0f;
}

// The pointer is cleared after freeing, so re-initialising or destroying the record afterwards
// never frees the block twice.
void FreeParms(_hlssxdcr *r) {
    free(r->SmartParms);
    r->SmartParms = nullptr;
}

// The signal limits of the input as it is set up: module kind and its parameter.
void SigLimits(_hlssxdcr *r, float *lo, float *hi) {
    // The second argument to HlssGetSigLimits depends on the module. A thermocouple passes its TC
    // type, a bridge passes its excitation truncated to whole volts (5.0 becomes 5), and a plain
    // input passes its XdcrMode.
    int parm = r->XdcrMode;
    if (const _smarttcparms *t = TCOf(r))
        parm = t->TCType;
    else if (const _smartbridgeparms *b = BridgeOf(r))
        parm = static_cast<int>(b->Excitation);
    HlssGetSigLimits(r->SmartType, parm, lo, hi);
}

} // namespace

// Volts map to a mode code: above 9 V gives 2, above 4 V gives 1, anything else 0.
// GetHlssExcitVolts maps back, so 5 V round-trips as 1 and 10 V as 2, but 7 V is saved as 1 and
// reloads as 5 V.
QEM_CAPI int GetHlssExcitMode(float volts) { return volts > 9.0f ? 2 : volts > 4.0f ? 1 : 0; }
QEM_CAPI float GetHlssExcitVolts(int mode) { return mode == 1 ? 5.0f : mode == 2 ? 10.0f : 0.0f; }

// Both outputs are zeroed first, so a 0 return (no record, or not a bridge) always leaves them at
// 0.
QEM_CAPI int GetHlssExcitParms(void *record, int32_t *scaling, float *excitation) {
    if (scaling != nullptr)
        *scaling = 0;
    if (excitation != nullptr)
        *excitation = 0.0f;
    auto *r = static_cast<_hlssxdcr *>(record);
    const _smartbridgeparms *b = r != nullptr ? BridgeOf(r) : nullptr;
    if (b == nullptr)
        return 0;
    if (scaling != nullptr)
        *scaling = b->ExcitProportional;
    if (excitation != nullptr)
        *excitation = b->Excitation;
    return 1;
}

// Reads the module type at 424 of a transducer block and returns 0 unless it is a bridge type. The
// float is copied out with memcpy, so the byte offset need not be aligned.
QEM_CAPI float GetHlssExcitActual(const void *block) {
    if (block == nullptr)
        return 0.0f;
    const int32_t type = static_cast<int32_t>(Get32(block, 424));
    if (!IsBridge(type))
        return 0.0f;
    float f = 0.0f;
    memcpy(&f, static_cast<const uint8_t *>(block) + 444, sizeof f);
    return f;
}

QEM_CAPI char *XDHlssBldSpecStr(_genchan *c) {
    if (c == nullptr || c->XdcrRec == nullptr)
        return nullptr;
    // A nonzero XdcrMode is labelled 100 KOhm input impedance and mode 0 is labelled 10 MOhm.
    BuildFilteredSpec(c, Rec(c)->BreakFreq, Rec(c)->XdcrMode ? " [100 KOhm Impedance]" : " [10 MOhm Impedance]");
    return c->SpecText;
}

QEM_CAPI int HlssXdcrConstruct(_genchan *channel, void *record, float masterRate, float rate, void *selection,
                               void *block) {
    if (channel == nullptr || record == nullptr || block == nullptr)
        return 0;
    auto *r = static_cast<_hlssxdcr *>(record);
    // The block is zeroed first, so filter entries past the count and module fields for a channel
    // without a module stay 0.
    memset(block, 0, kXdcrSize);
    PutHead(block, channel);
    Put32(block, 80, r->ExcitRange);
    PutF(block, 84, rate);
    // The selection holds an int32 count, then sixteen fixed-width names, then the int32 values.
    // The count is clamped to 0..16. Entry i takes 20 bytes at 92 + 20 * i, value first and then a
    // 16-byte name, so entry 15 ends at 411, just before the field at 412.
    if (selection != nullptr) {
        int32_t count = 0;
        memcpy(&count, selection, sizeof count);
        count = count < 0 ? 0 : count > 16 ? 16 : count;
        PutI(block, 88, count);
        const auto *names = static_cast<const char *>(selection) + 4;
        const auto *values = names + 16 * QEM_FILTER_WORD;
        for (int i = 0; i < count; ++i) {
            int32_t v = 0;
            memcpy(&v, values + 4 * i, sizeof v);
            PutI(block, 92 + 20 * static_cast<size_t>(i), v);
            // The buffer is one byte longer than a name field, so a name filling the whole field
            // is still terminated before PutStr reads it.
            char name[QEM_FILTER_WORD + 1] = {};
            memcpy(name, names + QEM_FILTER_WORD * i, QEM_FILTER_WORD);
            PutStr(block, 96 + 20 * static_cast<size_t>(i), 16, name);
        }
    }
    PutI(block, 412, LowRateCount(masterRate, rate));
    PutI(block, 416, r->Gen.PrerunZeroMode);
    PutF(block, 420, r->Gen.PrerunZeroValue);
    PutI(block, 424, r->SmartType);
    // Offset 428 carries the TC type for a thermocouple module but the excitation mode code for a
    // bridge. Only a bridge fills 432 to 443.
    if (const _smarttcparms *t = TCOf(r)) {
        PutI(block, 428, t->TCType);
    } else if (const _smartbridgeparms *b = BridgeOf(r)) {
        PutI(block, 428, GetHlssExcitMode(b->Excitation));
        PutI(block, 432, b->ExcitProportional);
        PutI(block, 436, b->BridgeType);
        PutF(block, 440, b->BridgeResist);
    }
    return 1;
}

QEM_CAPI int HlssAmplConstruct(int mode, float lo, float hi, float slope, float intercept, void *block) {
    if (block == nullptr)
        return 0;
    PutAmpl(block, lo, hi, slope, intercept);
    PutI(block, 20, mode);
    return 1;
}

// Returns 0 for a null record. Otherwise the limits follow the module and parameter chosen in
// SigLimits.
QEM_CAPI int HlssFSSigChk(HWND window, _genchan *channel, void *record, int mode, int *adjusted) {
    auto *r = static_cast<_hlssxdcr *>(record);
    if (r == nullptr)
        return 0;
    float lo = 0.0f, hi = 0.0f;
    SigLimits(r, &lo, &hi);
    return GenXdcrFSSigChk(window, channel, &r->Gen, lo, hi, mode, adjusted);
}

// ---- smart module parameters ----

// A bridge module corrects for its leads exactly when its calibration shunts through
// them (never with a six-wire shunt), which is what the lead-wire check accepts: a
// module's settings never refuse the calibration they came with.
namespace {
int LeadWireCorrFor(const _genxdcr &gen, int sixWire) {
    int shunt = 0, defined = 0, external = 0;
    CalUsesSpanStep(&gen, &shunt, &defined, &external);
    return shunt && !sixWire ? 1 : 0;
}
} // namespace

// The old parameters are always freed and SubType reset, so SmartType must already hold the new
// module type. Type 0, or any value outside 1 to 5, leaves no parameters and still returns 1. Only
// an allocation failure returns 0.
QEM_CAPI int InitHlssSmartModParms(_genchan *c) {
    _hlssxdcr *r = Rec(c);
    FreeParms(r);
    r->Gen.SubType = 0;
    if (r->SmartType == 5) {
        auto *t = static_cast<_smarttcparms *>(calloc(1, sizeof(_smarttcparms)));
        if (t == nullptr)
            return 0;
        // A thermocouple module starts at TC type 3 with data type 32 and Celsius units. Data type
        // 32 is the only one LoadHlssXdcrKeys accepts for this module.
        t->TCType = 3;
        r->SmartParms = t;
        c->ChanDataType = 32;
        snprintf(r->Gen.SigUnits, sizeof r->Gen.SigUnits, "C");
        return 1;
    }
    if (!IsBridge(r->SmartType))
        return 1;
    auto *b = static_cast<_smartbridgeparms *>(calloc(1, sizeof(_smartbridgeparms)));
    if (b == nullptr)
        return 0;
    int32_t bridgeType = 0, upDown = 0;
    float ohms = 0.0f;
    // The bridge type, shunt direction and resistance come from parsing the module's serial
    // number. The resistance is kept only for types 3 and 4.
    ParseSmartBridgeSN(r->SmartModSN, &bridgeType, &upDown, &ohms);
    b->ShuntTarget = upDown != 0 ? 1 : 0;
    if (r->SmartType == 3 || r->SmartType == 4)
        b->BridgeResist = ohms;
    // Both tables are indexed by SmartType 1 to 4, so entry 0 is never read. Type 4 starts as
    // bridge type 1 with factor 4, but LoadSmartParms then reads its bridge type from the file.
    static const int kTypes[] = {0, 1, 2, 3, 1};
    static const float kFactors[] = {0.0f, 4.0f, 2.0f, 1.0f, 4.0f};
    b->BridgeType = kTypes[r->SmartType];
    b->BridgeFactor = kFactors[r->SmartType];
    // SubType becomes 201 to 204 for bridges. It stays 0 for thermocouples and plain inputs.
    r->Gen.SubType = 200 + r->SmartType;
    b->ExcitProportional = 1;
    b->SixWire = 0;
    // Excitation stays 0 here. It is set by LoadSmartParms from ExcitMode or by
    // SetHlssSmartModDefaults.
    b->Excitation = 0.0f;
    b->DoLeadWireCorr = LeadWireCorrFor(r->Gen, b->SixWire);
    b->ExLeadWireOhms = 0.0f;
    b->Reserved = 1;
    b->GageFactor = 2.0f;
    r->SmartParms = b;
    return 1;
}

QEM_CAPI int ChkHlssBridgeExcitCurrent(HWND window, _genchan *c, float excitation, int bridgeType, float resistance) {
    const float load = bridgeType == 1 ? resistance : 2.0f * resistance * 25000.0f / (resistance + 25000.0f);
    std::string text;
    if (!(load > 0.0f) || excitation * 1000.0f / load > 50.0f)
        text = F("TEXT_BRG_OVER_CURRENT", static_cast<double>(excitation), Label(RC_BridgeType, 4, bridgeType),
                 static_cast<double>(resistance), 50.0);
    else if (excitation > 5.01f && resistance < 150.0f)
        text = F("TEXT_SM_EXCITE_RESIST_BAD", static_cast<double>(excitation), static_cast<double>(resistance));
    else
        return 1;
    // The message goes to the window when one is given, and is logged otherwise.
    TellOrLog(window, c, text, kLogError, "ExcitMode");
    return 0;
}

namespace {

int LoadSmartParms(_genchan *c, Keys &k, int check) {
    _hlssxdcr *r = Rec(c);
    // A thermocouple module reads only its TC type, then runs the full-scale and prerun checks
    // against the thermocouple's own limits.
    if (_smarttcparms *t = TCOf(r)) {
        // Any number round-trips; nothing indexes a table with it.
        t->TCType = k.getInt("TCType", "0", 0);
        if (check) {
            if (IsCalibrated(c)) {
                float lo = 0.0f, hi = 0.0f;
                TCGetSigLimits(t->TCType, &lo, &hi);
                int adjusted = 0;
                if (!GenXdcrFSSigChk(nullptr, c, &r->Gen, lo, hi, 1, &adjusted))
                    Log(c, F("TEXT_FULL_SCALE_EXCEEDS", static_cast<double>(lo), static_cast<double>(hi), r->Gen.SigUnits),
                        kLogWarning, nullptr);
            }
            if (!ChkValidPrerunFS(nullptr, c, &r->Gen, 1))
                Log(c, T("TEXT_PREZERO_FS_BAD"), kLogWarning, "PrerunZeroValue");
        }
        return 1;
    }
    _smartbridgeparms *b = BridgeOf(r);
    if (b == nullptr)
        return 1;
    // When checking, only modes 1 and 2 (5 V and 10 V) are accepted. An unchecked load turns any
    // other mode into 0 V through GetHlssExcitVolts.
    const int mode = k.getInt("ExcitMode", "0", -1);
    if (check && mode != 1 && mode != 2) {
        Log(c, F("TEXT_EXCITATION_MODE_INVALID", FormatString("mode <%d>", mode).c_str()), kLogError, "ExcitMode");
        return 0;
    }
    b->Excitation = GetHlssExcitVolts(mode);
    // Only type 4 reads its bridge type from the file. Types 1 to 3 keep the value
    // InitHlssSmartModParms took from the table.
    if (r->SmartType == 4)
        b->BridgeType = k.getInt("Bridge_Type", "Error!", -1);
    b->BridgeResist = k.getFloat("Bridge_Resist", "0.0");
    b->GageFactor = k.getFloat("GageFactor", "2.0");
    b->BridgeFactor = k.getFloat("BridgeFactor", "1.0");
    int result = 1;
    if (check) {
        // A bad bridge type ends the load at once. A bad resistance only sets the result to 0 and
        // reading goes on.
        if (b->BridgeType < 1 || b->BridgeType > 3) {
            Log(c, F("TEXT_BADBRIDGETYPE", b->BridgeType), kLogError, "Bridge_Type");
            return 0;
        }
        if (b->BridgeResist < 100.0f || b->BridgeResist > 10000.0f) {
            Log(c, F("TEXT_BADBRIDGERESIST", 100.0, 10000.0), kLogError, "Bridge_Resist");
            result = 0;
        }
    }
    if (r->SmartType == 4)
        b->ShuntTarget = k.getInt("ShuntTarget", "0", 0) != 0 ? 1 : 0;
    // An explicit true or false in the file wins. A missing or unreadable value (a negative parse)
    // falls back to whether the calibration uses the shunt.
    const int lw = ParseTrueFalse(k.get("DoLeadWireCorr", "", 16));
    b->DoLeadWireCorr = lw >= 0 ? lw : (CalUsesKIVShunt(&r->Gen) ? 1 : 0);
    b->ExLeadWireOhms = 0.0f;
    b->ExLeadWireOhms = k.getFloat("ExLeadWireOhms", "0.0");
    if (check) {
        if (b->DoLeadWireCorr && b->ExLeadWireOhms < 0.0f)
            Log(c, F("TEXT_BADLEADWIREOHMS", 0.0), kLogWarning, "ExLeadWireOhms");
        // Added lead ohms are forced to 0 when correction is off, but only in checked loads.
        if (!b->DoLeadWireCorr)
            b->ExLeadWireOhms = 0.0f;
        // An over-current problem is reported but does not fail the load.
        ChkHlssBridgeExcitCurrent(nullptr, c, b->Excitation, b->BridgeType, b->BridgeResist);
        // The local flag stands in for ExcitProportional, so this check cannot change the bridge's
        // stored setting during a load.
        int prop = 1;
        StrValidShuntCalDef(nullptr, c, &r->Gen, &prop, b->BridgeType);
        StrValidLeadWireCorr(nullptr, c, &r->Gen, b->SixWire, &b->DoLeadWireCorr);
    }
    return result;
}

} // namespace

// SmartType must already be set, because InitHlssSmartModParms builds the parameters from it. The
// smart parameters are loaded after the general keys, the excitation range and the filter, and the
// full-scale check runs last, once the module's limits are known.
QEM_CAPI int LoadHlssXdcrKeys(_genchan *c, TQEMReadProfileState *state, int32_t check) {
    _hlssxdcr *r = Rec(c);
    Keys k{c, state};
    int result = 1;
    // The serial is read from the file only if the record has none. LoadHlssSmartUserData fills it
    // from the module before calling here, so the hardware's serial wins.
    if (r->SmartModSN[0] == '\0')
        snprintf(r->SmartModSN, sizeof r->SmartModSN, "%s", k.get("SmartModSN", "", 32).c_str());
    if (!InitHlssSmartModParms(c))
        return 0;
    // A thermocouple module accepts only data type 32. Plain inputs and bridges accept 32, 784 or
    // 776.
    if (check && !(r->SmartType == 5 ? c->ChanDataType == 32 : InList(c->ChanDataType, {32, 784, 776}))) {
        Log(c, T("TEXT_INVALID_XDUCER_TYPE"), kLogError, "ChanDataType");
        result = 0;
    }
    if (!GenXdcrLoad(c, &r->Gen, state, check))
        result = 0;
    // Transducer power is used only without a smart module, and 0 means off, so the range checks
    // are skipped for 0.
    if (r->SmartType != 0) {
        r->ExcitRange = 0;
    } else {
        r->ExcitRange = static_cast<uint32_t>(strtoul(k.get("ExcitRange", "0", 16).c_str(), nullptr, 10));
        if (check && r->ExcitRange != 0) {
            const uint32_t v = r->ExcitRange;
            // On the Lite board only 4 to 15 or 24 are accepted; elsewhere 3 to 28. For example,
            // 24 passes both, and 3 passes only on the full board.
            if (Hlss_Is_Vesk_Lite(c)) {
                if (!((v >= 4 && v <= 15) || v == 24)) {
                    Log(c, F("TEXT_BAD_HLSS_VL_EXCIT_RNG", 4, 15, 24), kLogError, "ExcitRange");
                    result = 0;
                }
            } else if (v < 3 || v > 28) {
                Log(c, F("TEXT_BAD_HLSS_EXCIT_RNG", 3, 28), kLogError, "ExcitRange");
                result = 0;
            }
        }
    }
    const int mode = k.getInt("XdcrMode", "0", 0);
    r->XdcrMode = mode > 1 ? 1 : mode < 0 ? 0 : mode;
    snprintf(r->Filter, sizeof r->Filter, "%s", k.get("Filter", "", sizeof r->Filter).c_str());
    r->BreakFreq = k.getFloat("BreakFreq", "0.0");
    // ExpModValidFilter receives the break frequency by pointer, so it may adjust the value just
    // read.
    if (check && !ExpModValidFilter(c, kType, r->Filter, &r->BreakFreq))
        result = 0;
    if (r->SmartType != 0 && !LoadSmartParms(c, k, check))
        result = 0;
    if (check && IsCalibrated(c)) {
        float lo = 0.0f, hi = 0.0f;
        SigLimits(r, &lo, &hi);
        int adjusted = 0;
        if (!GenXdcrFSSigChk(nullptr, c, &r->Gen, lo, hi, 1, &adjusted))
            Log(c, F("TEXT_FULL_SCALE_EXCEEDS", static_cast<double>(lo), static_cast<double>(hi), r->Gen.SigUnits),
                kLogWarning, nullptr);
    }
    if (check && !ChkValidPrerunFS(nullptr, c, &r->Gen, 1))
        Log(c, T("TEXT_PREZERO_FS_BAD"), kLogWarning, "PrerunZeroValue");
    if (result)
        XDHlssBldSpecStr(c);
    return result;
}

// A new record starts with data type 784 in volts, with no smart module until XDMS_HLSSLoad sets
// SmartType.
QEM_CAPI int32_t XDMS_HLSSInit(_genchan *c) {
    if (!NewRecord(c, sizeof(_hlssxdcr), "MS_HLSS"))
        return 0;
    GenXdcrInit(c, kType, &Rec(c)->Gen);
    c->ChanDataType = 784;
    snprintf(Rec(c)->Gen.SigUnits, sizeof Rec(c)->Gen.SigUnits, "volts");
    return 1;
}

// CopyRecord duplicates the bytes, including the SmartParms pointer. The pointer is cleared so the
// target never shares the source's block, then copied deeply with the size chosen by the source's
// SmartType. If malloc fails, the target is left with no parameters and 0 is returned.
QEM_CAPI int HlssXdcrCopy(_genchan *source, _genchan *target) {
    if (!CopyRecord(source, target, sizeof(_hlssxdcr)))
        return 0;
    auto *t = Rec(target);
    const auto *s = static_cast<const _hlssxdcr *>(source->XdcrRec);
    t->SmartParms = nullptr;
    if (s->SmartParms != nullptr) {
        const size_t size = s->SmartType == 5 ? sizeof(_smarttcparms) : sizeof(_smartbridgeparms);
        t->SmartParms = malloc(size);
        if (t->SmartParms == nullptr)
            return 0;
        memcpy(t->SmartParms, s->SmartParms, size);
    }
    return 1;
}

QEM_CAPI int HlssXdcrDestroy(_genchan *c) {
    // The smart parameters are freed before the record that points to them.
    if (c->XdcrRec != nullptr)
        FreeParms(Rec(c));
    FreeRecord(c);
    return 1;
}

QEM_CAPI int32_t XDMS_HLSSCopy(_genchan *s, _genchan *t, int32_t) { return HlssXdcrCopy(s, t); }
QEM_CAPI int32_t XDMS_HLSSDestroy(_genchan *c) { return HlssXdcrDestroy(c); }

// Both outputs are reset first. The result is 1 only when the connector's board is an MS_HLSS
// board with a module record and connector 1 to 16 has a smart module. The serial returned is a
// pointer into that module record, not a copy. The board word is filled even when the connector
// has no module.
QEM_CAPI int GetHlssConnSmartModSN(const char *connector, const char *node, TSharedGlobal *shared, char **serial,
                                   int32_t *boardWord) {
    if (serial != nullptr)
        *serial = nullptr;
    if (boardWord != nullptr)
        *boardWord = 0;
    _genhard *h = FindHard(shared, node, BoardOf(connector).c_str());
    if (h == nullptr || h->Prefix == nullptr || strcmp(h->Prefix, "MS_HLSS") != 0 || h->ModRec == nullptr)
        return 0;
    auto *m = static_cast<_hlssmod *>(h->ModRec);
    if (boardWord != nullptr)
        *boardWord = m->Lite;
    const int n = ConnNumber(connector);
    if (n >= 1 && n <= 16 && m->SmartType[n - 1] != 0 && m->Smart[n - 1] != nullptr) {
        if (serial != nullptr)
            *serial = m->Smart[n - 1]->SerialNum;
        return 1;
    }
    return 0;
}

// A copied channel takes the serial of the module actually fitted at its connector. It keeps its
// old serial when there is none.
QEM_CAPI int32_t XDMS_HLSSPostCopy(_genchan *c) {
    char *serial = nullptr;
    GetHlssConnSmartModSN(c->ConnID, c->NodeName, c->Shared, &serial, nullptr);
    if (serial != nullptr)
        snprintf(Rec(c)->SmartModSN, sizeof Rec(c)->SmartModSN, "%s", serial);
    return 1;
}

QEM_CAPI int32_t XDMS_HLSSLoad(_genchan *c, TQEMReadProfileState *state, int32_t check) {
    Keys k{c, state};
    // The stored type name is looked up in the six-entry name table. An unknown name (negative
    // index) becomes 0, so no smart module. This must happen before LoadHlssXdcrKeys builds the
    // parameters from it.
    const int type = LabelIndex(c->Shared != nullptr ? c->Shared->ModuleTypeNames : nullptr, 6, k.get("SmartType", "0", 32));
    Rec(c)->SmartType = type < 0 ? 0 : type;
    return LoadHlssXdcrKeys(c, state, check);
}

QEM_CAPI int32_t XDMS_HLSSSave(_genchan *c, TQEMWriteProfileState *state) {
    _hlssxdcr *r = Rec(c);
    GenXdcrSave(c, &r->Gen, state);
    auto put = [&](const char *key, const std::string &v) { WriteQEMProfileString(c->Section, key, v.c_str(), state); };
    put("XdcrMode", FormatString("%d", r->XdcrMode));
    // As in the load, transducer power is written only for a channel without a module, and the
    // smart keys only for a module.
    if (r->SmartType == 0)
        put("ExcitRange", FormatString("%lu", static_cast<unsigned long>(r->ExcitRange)));
    put("Filter", r->Filter);
    // A break frequency of 0 is saved as an empty value.
    put("BreakFreq", r->BreakFreq != 0.0f ? FormatString("%g", static_cast<double>(r->BreakFreq)) : "");
    // The type is saved by name, the form XDMS_HLSSLoad looks up.
    put("SmartType", TypeName(c, r->SmartType));
    if (r->SmartType == 0)
        return 1;
    put("SmartModSN", r->SmartModSN);
    if (const _smarttcparms *t = TCOf(r)) {
        put("TCType", FormatString("%d", t->TCType));
    } else if (const _smartbridgeparms *b = BridgeOf(r)) {
        // Excitation is saved as a mode code, so 5 V is written as 1 and reloaded as 5 V.
        put("ExcitMode", FormatString("%d", GetHlssExcitMode(b->Excitation)));
        if (r->SmartType == 4)
            put("Bridge_Type", FormatString("%d", b->BridgeType));
        put("Bridge_Resist", FormatString("%g", static_cast<double>(b->BridgeResist)));
        put("GageFactor", FormatString("%g", static_cast<double>(b->GageFactor)));
        put("BridgeFactor", FormatString("%g", static_cast<double>(b->BridgeFactor)));
        if (r->SmartType == 4)
            put("ShuntTarget", FormatString("%d", b->ShuntTarget));
        put("DoLeadWireCorr", TrueFalse(b->DoLeadWireCorr));
        put("ExLeadWireOhms", FormatString("%g", static_cast<double>(b->ExLeadWireOhms)));
    }
    return 1;
}

QEM_CAPI int32_t XDMS_HLSSFilList(_genchan *c, FILE *f) {
    _hlssxdcr *r = Rec(c);
    GenXdcrFilList(c, &r->Gen, f);
    // With no file, only the general listing runs.
    if (f == nullptr)
        return 1;
    TSharedGlobal *g = c->Shared;
    fprintf(f, "    Voltage Divider = %s\n", r->XdcrMode == 1 ? "Yes" : "No");
    fprintf(f, "    Filter Type     = %s\n", r->Filter);
    fprintf(f, "    \"Break Freq\"    = %s Hz\n",
            r->BreakFreq != 0.0f ? FormatString("%g", static_cast<double>(r->BreakFreq)).c_str() : "n/a");
    if (r->SmartType == 0)
        fprintf(f, "    Xdcr Power      = %lu volts\n", static_cast<unsigned long>(r->ExcitRange));
    fprintf(f, "    Smart Type      = %s\n", TypeName(c, r->SmartType));
    if (r->SmartType == 0)
        return 1;
    fprintf(f, "    Smart Module SN = %s\n", r->SmartModSN);
    if (const _smarttcparms *t = TCOf(r)) {
        fprintf(f, "    TC Type         = %s\n", Label(g != nullptr ? g->TCTypeNames : nullptr, 5, t->TCType));
    } else if (const _smartbridgeparms *b = BridgeOf(r)) {
        fprintf(f, "    Excit Range     = %g volts\n", static_cast<double>(b->Excitation));
        fprintf(f, "    Bridge Type     = %s\n", Label(RC_BridgeType, 4, b->BridgeType));
        fprintf(f, "    Bridge Resist   = %g Ohms\n", static_cast<double>(b->BridgeResist));
        fprintf(f, "    Gage Factor     = %g\n", static_cast<double>(b->GageFactor));
        fprintf(f, "    Bridge Factor   = %g\n", static_cast<double>(b->BridgeFactor));
        fprintf(f, "    DoLeadwire Corr = %s\n", TrueFalse(b->DoLeadWireCorr));
        if (b->DoLeadWireCorr)
            fprintf(f, "    AddOn Leadwires = %g Ohms\n", static_cast<double>(b->ExLeadWireOhms));
        else
            fprintf(f, "    AddOn Leadwires = n/a\n");
        fprintf(f, "    Shunt Target    = %s\n", Label(g != nullptr ? g->ShuntTargetNames : nullptr, 2, b->ShuntTarget));
    }
    return 1;
}

QEM_CAPI int32_t XDMS_HLSSBatchKIV(_genchan *c) {
    Batch b(c);
    char board[QEM_ITEM_ID_SIZE] = {};
    int32_t channel = 0;
    if (!HlssConnIDParse(c->ConnID, board, &channel))
        b.fail("Connector");
    b.value("DeviceID", FormatString("%d", channel));
    return b.commit(true, &Rec(c)->Gen, 1.0f);
}

QEM_CAPI int32_t XDMS_HLSSFilterList(_genchan *c, TFilterFileList *out) {
    _hlssxdcr *r = Rec(c);
    return HlsFilterList(c, r->Filter, r->BreakFreq, out);
}

// The window handle arrives as an int32 and is widened to HWND. If GetHLSFilterParms leaves the
// selection null, HlssXdcrConstruct writes no filter entries. The amplifier slope is scaled by
// Factor, so a proportional bridge at 5 V sends five times the stored slope.
QEM_CAPI int32_t XDMS_HLSSXdcrFile(_genchan *c, int32_t window, int32_t slot, void *image) {
    if (image == nullptr || slot < 0 || slot > 15)
        return 0;
    _hlssxdcr *r = Rec(c);
    TSharedGlobal *g = c->Shared;
    const float master = g != nullptr ? g->MasterSampleRate : 0.0f;
    Or32(image, 0, 1u << slot);
    void *sel = nullptr;
    GetHLSFilterParms(reinterpret_cast<HWND>(static_cast<intptr_t>(window)), master, g, FirstID(c), r->Filter,
                      c->SampleRate, r->BreakFreq, &sel);
    auto *bytes = static_cast<uint8_t *>(image);
    HlssXdcrConstruct(c, r, master, c->SampleRate, sel, bytes + kXdcrAt + kXdcrSize * static_cast<size_t>(slot));
    // An uncalibrated channel gets slope 0 and intercept FSMax written into its record, not only
    // into the amplifier block.
    if (!IsCalibrated(c)) {
        r->Gen.CalSlope = 0.0f;
        r->Gen.CalIntercept = c->FSMax;
    }
    HlssAmplConstruct(r->XdcrMode, c->FSMin, c->FSMax, r->Gen.CalSlope * Factor(r), r->Gen.CalIntercept,
                      bytes + kAmplAt + kAmplSize * static_cast<size_t>(slot));
    return 1;
}

QEM_CAPI int32_t XDMS_HLSSSetUnAvail(_genchan *c) {
    _genhard *h = BoardOfChannel(c, "MS_HLSS");
    const int n = ConnNumber(c->ConnID);
    // Connectors 1 to 16 map to Avail[0] to Avail[15]. Anything else is ignored and the call still
    // returns 1.
    if (h != nullptr && h->Avail != nullptr && n >= 1 && n <= 16)
        h->Avail[n - 1] = 0;
    return 1;
}

QEM_CAPI int32_t XDMS_HLSSAvailConn(_genchan *c, int32_t *wellFormed) {
    int32_t dummy = 0;
    if (wellFormed == nullptr)
        wellFormed = &dummy;
    // A free network connector counts as available and well formed. Otherwise the result is 0, and
    // wellFormed only says whether the connector ID parses.
    if (MatchAvailHlssNetConn(32755, c->Shared, c->NodeName, c->ConnID)) {
        *wellFormed = 1;
        return 1;
    }
    char board[QEM_ITEM_ID_SIZE] = {};
    int32_t channel = 0;
    *wellFormed = HlssConnIDParse(c->ConnID, board, &channel) ? 1 : 0;
    return 0;
}

QEM_CAPI int32_t XDMS_HLSSCheckRate(_genchan *c) { return GenXdcrCheckRate(c, kType); }

// There are three mismatches: a module is fitted but the channel has none; the fitted serial
// differs from the stored one; or the channel expects a module and none is fitted. Any of them
// returns 0, shown in a dialog when there is a window and logged otherwise.
QEM_CAPI int ChkHlssSmartModHardware(HWND window, _genchan *c) {
    _hlssxdcr *r = Rec(c);
    char *present = nullptr;
    GetHlssConnSmartModSN(c->ConnID, c->NodeName, c->Shared, &present, nullptr);
    std::string text;
    if (present != nullptr && r->SmartType == 0)
        text = F("TEXT_SM_HARD2_MISMATCH", c->ConnID);
    else if (present != nullptr && strcmp(present, r->SmartModSN) != 0)
        text = F("TEXT_SM_HARD1_MISMATCH_EX", r->SmartModSN, c->ConnID, present);
    else if (present == nullptr && r->SmartType != 0)
        text = F("TEXT_SM_HARD1_MISMATCH", r->SmartModSN, c->ConnID);
    else
        return 1;
    if (window != nullptr)
        Notify(window, text, "TEXT_CAP_QEM", kInfo);
    else
        LogQEMSetupEntry(c->Shared, text.c_str(), 4, nullptr, "SmartModSN");
    return 0;
}

QEM_CAPI int ChkHlssPrerunZero(HWND window, _genchan *c, int warning) {
    _hlssxdcr *r = Rec(c);
    // The check is skipped when prerun zero is off, for the divider, for any smart module, and for
    // uncalibrated channels.
    if (r->Gen.PrerunZeroMode == 0 || r->XdcrMode == 1 || (r->SmartType >= 1 && r->SmartType <= 5) ||
        !IsCalibrated(c))
        return 1;
    // m is the larger of |(FS - intercept) / slope| over both full-scale ends. With slope 1000 and
    // ±10000 full scale, m = 10 and a warning is issued with 10 - m = 0. With ±1000, m = 1, which
    // is below 2, and the call returns 1.
    const double a = r->Gen.CalSlope, b = r->Gen.CalIntercept;
    const double m = fmax(fabs((c->FSMax - b) / a), fabs((c->FSMin - b) / a));
    if (m < 2.0)
        return 1;
    const std::string text = F("TEXT_CALERR_ON_REZERO", FirstID(c), 10.0 - m);
    if (window != nullptr)
        Notify(window, text, warning ? "TEXT_CAP_QEMWARN" : "TEXT_CAP_QEM", kInfo);
    else
        LogQEMSetupEntry(c->Shared, text.c_str(), 4, nullptr, "PrerunZeroMode");
    return 0;
}

QEM_CAPI int32_t XDMS_HLSSChk4Run(_genchan *c) {
    _hlssxdcr *r = Rec(c);
    TSharedGlobal *g = c->Shared;
    const float master = g != nullptr ? g->MasterSampleRate : 0.0f;
    void *sel = nullptr;
    float calRate = 0.0f;
    // The checks stop at the first failure, hardware first. The same selection pointer is handed
    // to both filter calls.
    if (!ChkHlssSmartModHardware(QEM_MAIN_WND, c) ||
        !GetHLSFilterParms(QEM_MAIN_WND, master, g, FirstID(c), r->Filter, c->SampleRate, r->BreakFreq, &sel) ||
        !GetHLSCalFilterParms(QEM_MAIN_WND, master, g, FirstID(c), &calRate, &sel) ||
        !CheckGoodCal(QEM_MAIN_WND, c, r->Gen.CalExpSpan))
        return 0;
    if (_smartbridgeparms *b = BridgeOf(r)) {
        // For bridges, these checks receive ExcitProportional and DoLeadWireCorr by pointer, so a
        // run check may change the stored bridge settings.
        if (!StrValidShuntCalDef(QEM_MAIN_WND, c, &r->Gen, &b->ExcitProportional, b->BridgeType) ||
            !StrValidLeadWireCorr(QEM_MAIN_WND, c, &r->Gen, b->SixWire, &b->DoLeadWireCorr))
            return 0;
    }
    return ChkHlssConsistent(QEM_MAIN_WND, c, 0) ? 1 : 0;
}

QEM_CAPI int32_t XDMS_HLSSChkLoadX(_genchan *c) {
    // The results of the hardware and prerun-zero checks are ignored here. They only log; the
    // consistency check alone decides.
    ChkHlssSmartModHardware(nullptr, c);
    ChkHlssPrerunZero(nullptr, c, 1);
    return ChkHlssConsistent(nullptr, c, 0) ? 1 : 0;
}

// Opens the node, prepares the transducer and opens the control link, then reads up to 1024
// characters into a 1025-byte buffer so the text stays terminated. The wait message is closed on
// every path, and the node is closed after any step that opened it.
QEM_CAPI int HlssDispAmpl(_genchan *c, _netnode *node, long nodeArg, float masterRate) {
    TSharedGlobal *g = c->Shared;
    void *wait = nullptr;
    InitKIVWaitMsg(&wait, F("TEXT_CHAN_DISPLAY_SETUP", T("TEXT_XDCR_HLSS_NAME").c_str()).c_str());
    if (NetNodeOpen(node, static_cast<int>(nodeArg), g, 1) != 0) {
        ExitKIVWaitMsg(wait);
        return 0;
    }
    if (!PrepHlssXdcr(c, 0, masterRate, 0, 0, nullptr) || !ControlLinkOpen(g, 1)) {
        ExitKIVWaitMsg(wait);
        NetNodeClose(g);
        return 0;
    }
    char text[1025] = {};
    const int ok = ReadHlssChanInfo(g->CommLink, c->ConnID, 1024, text);
    ExitKIVWaitMsg(wait);
    if (ok)
        UserNotify(QEM_MAIN_WND, text, FirstID(c), 1);
    CloseAndReport(g);
    NetNodeClose(g);
    return ok;
}

QEM_CAPI int32_t XDMS_HLSSDispAmpl(_genchan *c, _netnode *node, long nodeArg, float masterRate) {
    return HlssDispAmpl(c, node, nodeArg, masterRate);
}

// ---- defaults ----

QEM_CAPI int SetHlssDefaultRate(_genchan *c) {
    _hlssxdcr *r = Rec(c);
    const bool tc = r->SmartType == 5;
    // Only channels without a thermocouple module copy the rate, filter and break frequency from a
    // close channel mode that has a record.
    if (!tc) {
        if (const _genchan *m = FindCloseChanMode(c); m != nullptr && m->XdcrRec != nullptr) {
            const auto *mr = static_cast<const _hlssxdcr *>(m->XdcrRec);
            c->SampleRate = m->SampleRate;
            r->BreakFreq = mr->BreakFreq;
            memcpy(r->Filter, mr->Filter, sizeof r->Filter);
            return 1;
        }
    }
    TSharedGlobal *g = c->Shared;
    // Without shared globals nothing else is set and 0 is returned.
    if (g == nullptr)
        return 0;
    // The first rate above the threshold wins: 0.99 for thermocouples and 99 for the rest. If none
    // qualifies, the rate stays as it was.
    const float threshold = tc ? 0.99f : 99.0f;
    int16_t n = 0;
    const char *const *list = GetChanSampleRateList(g, kType, &n, nullptr);
    // From the next-to-last ("0.2") towards the fastest.
    for (int i = n - 2; list != nullptr && i >= 0; --i) {
        const float v = strtof(list[i], nullptr);
        if (v > threshold) {
            c->SampleRate = v;
            break;
        }
    }
    // A master rate of exactly 100000 selects the standard filter table, and anything else the
    // power table. The last entry of that table is chosen, and its default break frequency is
    // worked out for the rate just picked.
    const bool dec = g->MasterSampleRate == 100000.0f;
    const _filtertable *table = dec ? g->HLSStdFilters : g->HLSPwrFilters;
    const uint32_t count = dec ? g->NumHLSStdFilters : g->NumHLSPwrFilters;
    if (table != nullptr && count > 0) {
        snprintf(r->Filter, sizeof r->Filter, "%s", table[count - 1].Name);
        r->BreakFreq = ExpModDefBreakFreq(g, static_cast<int>(count - 1), c->SampleRate);
    }
    return 1;
}

QEM_CAPI int SetHlssDefaultConfig(int kind, const char *description, _genchan *c) {
    _hlssxdcr *r = Rec(c);
    _genxdcr &gen = r->Gen;
    gen.CalSteps = 2;
    SetDescription(c, description);
    // Kind 1 is direct at ±10000 mV and kind 2 the divider at ±80000 mV. Kind 3 is an acceleration
    // channel in g's with transducer power 24, left uncalibrated with slope 0 and an empty cal
    // date, at ±100. Other kinds only get the description, ID and rate.
    if (kind == 1 || kind == 2) {
        snprintf(c->Units, sizeof c->Units, "millivolts");
        snprintf(c->Type, sizeof c->Type, "Voltage");
        gen.CalSlope = 1000.0f;
        gen.CalIntercept = 0.0f;
        gen.Step[0] = {2, 0.0f, 0.0f};
        gen.Step[1] = {3, 1000.0f, 1.0f};
        SetToday(c);
        r->XdcrMode = kind == 1 ? 0 : 1;
        c->FSMin = kind == 1 ? -10000.0f : -80000.0f;
        c->FSMax = -c->FSMin;
    } else if (kind == 3) {
        snprintf(c->Units, sizeof c->Units, "g's");
        snprintf(c->Type, sizeof c->Type, "Acceleration");
        r->ExcitRange = 24;
        gen.CalSlope = 0.0f;
        gen.CalIntercept = 0.0f;
        gen.Step[0].Mode = 0;
        gen.Step[0].EngValue = 0.0f;
        gen.Step[1] = {3, 1.0f, 0.1f};
        c->FSMin = -100.0f;
        c->FSMax = 100.0f;
        c->CalDate[0] = '\0';
    }
    // The result reports only whether a new default ID was made. The rate is set either way.
    const int haveID = NewDefaultID(c, "hilevss_%lu") ? 1 : 0;
    SetHlssDefaultRate(c);
    return haveID;
}

QEM_CAPI int SetHlssSmartModDefaults(_genchan *c) {
    _hlssxdcr *r = Rec(c);
    _genxdcr &gen = r->Gen;
    gen.CalSteps = 2;
    // The suffix is a copy: the stored serial number stays whole for the hardware check.
    const char *dash = strrchr(r->SmartModSN, '-');
    // Up to six characters after the last dash are kept. A serial without a dash leaves the suffix
    // empty, so a thermocouple ID is just "smitc_".
    char suffix[7] = {};
    if (dash != nullptr)
        snprintf(suffix, sizeof suffix, "%s", dash + 1);
    std::string id;
    if (_smarttcparms *t = TCOf(r)) {
        id = std::string("smitc_") + suffix;
        t->TCType = 3;
        r->ExcitRange = 0;
        r->XdcrMode = 0;
        snprintf(c->Units, sizeof c->Units, "C");
        SetDescription(c, "Qem default SMITC config");
        snprintf(c->Type, sizeof c->Type, "Temperature");
        gen.CalSlope = 1.0f;
        gen.CalIntercept = 0.0f;
        gen.Step[0] = {2, 0.0f, 0.0f};
        gen.Step[1] = {2, 1.0f, 1.0f};
        c->FSMin = -40.0f;
        c->FSMax = 100.0f;
        SetToday(c);
    } else if (_smartbridgeparms *b = BridgeOf(r)) {
        static const char *const kForms[] = {"", "smfb_", "smhb_", "smqb_", "smb_"};
        static const float kFactors[] = {0.0f, 4.0f, 2.0f, 1.0f, 4.0f};
        // The ID prefix follows SmartType 1 to 4. The final ID is cut to 12 characters, so with a
        // suffix "1234" a type-1 bridge gets "smfb_1234".
        id = std::string(kForms[r->SmartType]) + suffix;
        // A type-3 bridge keeps the resistance that InitHlssSmartModParms parsed from the serial.
        // The other bridges default to 350 Ω.
        if (r->SmartType != 3)
            b->BridgeResist = 350.0f;
        b->BridgeFactor = kFactors[r->SmartType];
        b->Excitation = 5.0f;
        b->ExLeadWireOhms = 0.0f;
        b->GageFactor = 2.0f;
        r->ExcitRange = 0;
        r->XdcrMode = 0;
        snprintf(c->Units, sizeof c->Units, "microstrain");
        SetDescription(c, "Qem default SBM config");
        snprintf(c->Type, sizeof c->Type, "Strain");
        gen.CalSlope = 1000.0f;
        gen.CalIntercept = 0.0f;
        gen.Step[0].Mode = 5;
        gen.Step[0].EngValue = 0.0f;
        // Above 200 Ω the span step uses shunt mode 8, and otherwise 7. The shunt's index is
        // counted from the first shunt step, and the engineering value is the strain that this
        // shunt resistance is equivalent to on the bridge.
        gen.Step[1].Mode = b->BridgeResist > 200.0f ? 8 : 7;
        const int first = Get1stShuntCalIdx(&gen);
        const float shunt = GetShuntResistFromIdx(c->Shared, &gen, gen.Step[1].Mode - first) * 1000.0f;
        gen.Step[1].EngValue = GetEquivShuntStrain(b->ShuntTarget, b->BridgeResist, shunt, b->GageFactor,
                                                   b->BridgeFactor);
        b->DoLeadWireCorr = LeadWireCorrFor(gen, b->SixWire);
        c->FSMin = -4000.0f;
        c->FSMax = 4000.0f;
        c->CalDate[0] = '\0';
    } else {
        return 0;
    }
    // The old identity is replaced by exactly one new ID. An allocation failure returns 0 with the
    // IDs only partly rebuilt.
    GenXdcrDestroy(c);
    c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
    if (c->IDs == nullptr)
        return 0;
    c->IDs[0] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
    if (c->IDs[0] == nullptr)
        return 0;
    snprintf(c->IDs[0], QEM_ITEM_ID_SIZE, "%.12s", id.c_str());
    c->NumIDs = 1;
    c->ObjectID = 0;
    c->TransducerID = 0;
    c->LongDescription[0] = '\0';
    c->LongUnits[0] = '\0';
    return 1;
}

// ---- smart module user data ----

QEM_CAPI int GetSmartUserDataTextLen(_ptrList *list) {
    int n = 0;
    for (_ptrList *e = list; e != nullptr; e = e->next) {
        const auto *kv = static_cast<const _keyvalue *>(e->data);
        if (kv != nullptr)
            n += static_cast<int>(strlen(kv->key != nullptr ? kv->key : "") + strlen(kv->value != nullptr ? kv->value : "")) + 4;
    }
    return n;
}

QEM_CAPI int ProgHlssSmartModule(_genchan *c, const char *text, TSharedGlobal *shared, int32_t *verified,
                                 int32_t *status) {
    // Both outputs start at 0, so a failed hardware check reports verified 0 and status 0.
    if (verified != nullptr)
        *verified = 0;
    if (status != nullptr)
        *status = 0;
    _ptrList *list = nullptr;
    PtrListAdd(&list, c);
    TSpeKIVCardDevSet set{};
    // The card and device lists are built for this one channel and freed before anything is
    // written.
    CreateCardDevLists(list, &set);
    const int ok = VerifyHlssChanHardware(shared, &set);
    FreeCardDevLists(&set);
    PtrListDest(&list);
    if (verified != nullptr)
        *verified = ok ? 1 : 0;
    // When the hardware does not verify, the call returns 1 with verified 0 and writes nothing.
    if (!ok)
        return 1;
    int32_t st = 0;
    const int r = HlssSmartUserDataWrite(shared != nullptr ? shared->CommLink : nullptr, c->ConnID, text, &st);
    if (status != nullptr)
        *status = st;
    // A successful write that reports status 0 triggers a notice that the module's programming was
    // not verified.
    if (r && st == 0)
        Notify(QEM_MAIN_WND, F("TEXT_PROG_SM_NOVERIFY", c->ConnID), "TEXT_CAP_QEM", kError);
    return r;
}

namespace {

// A pair a setup file cannot carry reads back as something else: left out.
bool Carried(const _keyvalue *kv) {
    // Refused are a missing or empty key, a key holding a line break or '=', and a value holding a
    // line break.
    if (kv == nullptr || kv->key == nullptr || kv->value == nullptr || kv->key[0] == '\0')
        return false;
    if (strpbrk(kv->key, "\r\n=") != nullptr || strpbrk(kv->value, "\r\n") != nullptr)
        return false;
    const size_t vl = strlen(kv->value);
    // A key starting with '[' and a value ending with ']' would write a line that reads as a
    // section header.
    return !(kv->key[0] == '[' && vl != 0 && kv->value[vl - 1] == ']');
}

// Once a path is set, the file is removed on every return path. The path is cleared when mkstemp
// fails, because then no file exists.
struct TempFile {
    std::string path;
    ~TempFile() {
        if (!path.empty())
            unlink(path.c_str());
    }
};

} // namespace

// Rebuilds the channel from the user data stored on the connector's smart module. The pairs are
// written to a temporary profile file under one ChanItem_1 section and read back through the
// normal profile reader and LoadHlssXdcrKeys. The result is 1 only when the data carry a nonzero
// master rate and the transducer keys load.
QEM_CAPI int LoadHlssSmartUserData(const char *netConnID, _genchan *c, int32_t *rateMatch) {
    if (rateMatch != nullptr)
        *rateMatch = 0;
    if (netConnID == nullptr || c == nullptr)
        return 0;
    char node[KIV_NETCONNID_SIZE] = {}, connector[KIV_NETCONNID_SIZE] = {};
    NetworkConnIDParse(netConnID, node, connector);
    _genhard *h = FindHard(c->Shared, node, BoardOf(connector).c_str());
    char *serial = nullptr;
    GetHlssConnSmartModSN(connector, node, c->Shared, &serial, nullptr);
    const _smartmod *mod = nullptr;
    if (serial != nullptr && h != nullptr) {
        const auto *m = static_cast<const _hlssmod *>(h->ModRec);
        const int n = ConnNumber(connector);
        // The module is indexed only when a serial was found, and GetHlssConnSmartModSN finds one
        // only for connectors 1 to 16.
        mod = m->Smart[n - 1];
    }
    if (mod == nullptr || mod->CharData == nullptr)
        return 0;
    // Device data go to a private file of our own, never to a fixed name others could plant.
    const char *dir = getenv("TMPDIR");
    TempFile tmp;
    tmp.path = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/qemsmartXXXXXX";
    // mkstemp replaces the XXXXXX in the string's own buffer, so the path then names the created
    // file.
    const int fd = mkstemp(tmp.path.data());
    if (fd < 0) {
        tmp.path.clear();
        PCFilOpenErrMsg("__smart_mod_user_data_parms__.tmp");
        return 0;
    }
    fchmod(fd, 0600);
    FILE *f = fdopen(fd, "w");
    if (f == nullptr) {
        // When fdopen fails, the descriptor is still open and must be closed here. After success,
        // fclose closes it.
        close(fd);
        PCFilOpenErrMsg(tmp.path.c_str());
        return 0;
    }
    // Every write is checked, and so is fclose, since buffered data may fail to reach the file
    // only when it is closed.
    bool ok = fprintf(f, "[%s]\n", "ChanItem_1") > 0;
    for (_ptrList *e = mod->CharData; ok && e != nullptr; e = e->next) {
        const auto *kv = static_cast<const _keyvalue *>(e->data);
        if (Carried(kv))
            ok = fprintf(f, "%s=%s\n", kv->key, kv->value) > 0;
    }
    if (fclose(f) != 0)
        ok = false;
    if (!ok) {
        PCFilWriteErrMsg(tmp.path.c_str());
        return 0;
    }
    TQEMReadProfileState *state = nullptr;
    if (!CreateQEMReadProfiler(0, tmp.path.c_str(), 64, &state) || state == nullptr) {
        // A failed read still hands back its state.
        DestroyQEMReadProfiler(state);
        return 0;
    }
    char section[] = "ChanItem_1";
    // The size is capped at 256 so the reader never writes past the 257-byte buffer.
    auto get = [&](const char *key, const char *def, uint32_t size) {
        char buf[257] = {};
        GetQEMProfileString(section, key, def, buf, size > 256 ? 256 : size, state);
        return std::string(buf);
    };
    // Data without the expected format tag are refused before the channel is touched.
    if (get("Format", "", 32) != "QemIniChanFile_v1") {
        DestroyQEMReadProfiler(state);
        return 0;
    }
    // The channel gets a fresh record, and its section is pointed at ChanItem_1 so that
    // LoadHlssXdcrKeys reads the temporary file. The caller's section is put back before the
    // return.
    XDMS_HLSSInit(c);
    char *const callerSection = c->Section;
    c->Section = section;
    snprintf(c->NodeName, sizeof c->NodeName, "%s", node);
    snprintf(c->ConnID, sizeof c->ConnID, "%.12s", connector);
    // The module type comes from the hardware, not the data, and anything outside 0 to 5 becomes
    // 0.
    Rec(c)->SmartType = GetHlssSmartTypeFromNetConnID(c->Shared, node, connector);
    if (Rec(c)->SmartType < 0 || Rec(c)->SmartType > 5)
        Rec(c)->SmartType = 0;
    c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
    if (c->IDs != nullptr) {
        c->IDs[0] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
        if (c->IDs[0] != nullptr) {
            // A missing ID reads back as "Error!".
            snprintf(c->IDs[0], QEM_ITEM_ID_SIZE, "%s", get("ID_1", "Error!", QEM_ITEM_ID_SIZE).c_str());
            c->NumIDs = 1;
        }
    }
    const float master = strtof(get("MasterSampleRate", "0.0", 32).c_str(), nullptr);
    // A missing or zero master rate fails the result but reading goes on. rateMatch is set when
    // the stored rate equals the current master rate.
    int result = master != 0.0f ? 1 : 0;
    if (rateMatch != nullptr && c->Shared != nullptr && master == c->Shared->MasterSampleRate)
        *rateMatch = 1;
    c->SampleRate = strtof(get("SampleRate", "0.0", 32).c_str(), nullptr);
    snprintf(c->Description, sizeof c->Description, "%s", get("Description_1", "", sizeof c->Description).c_str());
    snprintf(c->Type, sizeof c->Type, "%s", get("Type_1", "", sizeof c->Type).c_str());
    snprintf(c->Units, sizeof c->Units, "%s", get("Units_1", "Units?", sizeof c->Units).c_str());
    if (const std::string dt = get("ChanDataType", "", 32); !dt.empty())
        c->ChanDataType = atoi(dt.c_str());
    c->FSMin = strtof(get("FS_Min_1", "0", 32).c_str(), nullptr);
    c->FSMax = strtof(get("FS_Max_1", "0", 32).c_str(), nullptr);
    // The serial is set from the module before the keys load, so LoadHlssXdcrKeys keeps it instead
    // of reading one from the data. The load is unchecked (check 0).
    snprintf(Rec(c)->SmartModSN, sizeof Rec(c)->SmartModSN, "%s", mod->SerialNum);
    if (!LoadHlssXdcrKeys(c, state, 0))
        result = 0;
    c->ObjectID = static_cast<int32_t>(strtol(get("ObjectID", "0", 32).c_str(), nullptr, 10));
    c->TransducerID = static_cast<int32_t>(strtol(get("TransducerID", "0", 32).c_str(), nullptr, 10));
    snprintf(c->LongDescription, sizeof c->LongDescription, "%s", get("LongDescription", "", 201).c_str());
    snprintf(c->LongUnits, sizeof c->LongUnits, "%s", get("LongUnits", "", 101).c_str());
    DestroyQEMReadProfiler(state);
    c->Section = callerSection;
    // On failure the new transducer record is destroyed again.
    if (!result)
        HlssXdcrDestroy(c);
    return result;
}
