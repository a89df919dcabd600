// The bridge board channel: strain-gauge or other bridges, or a differential voltage,
// with bridge completion, excitation supply, shunt calibration and a digital filter.
#include <math.h>
#include <stdlib.h>

#include "xdcrtypes.h"

using namespace chan;
using namespace xdcr;

namespace {

// Type code passed to GenXdcrInit, DefaultRate, GenXdcrCheckRate and ExpModValidFilter for this
// board.
constexpr int kType = 118;
// Layout of the download image: 16 transducer blocks of 440 bytes start at byte 8, so slot 15 ends
// at 8 + 16 × 440 = 7048, exactly where the 20-byte amplifier blocks begin; slot s's amplifier
// block sits at 7048 + 20 × s.
constexpr size_t kXdcrAt = 8, kXdcrSize = 440, kAmplAt = 7048, kAmplSize = 20;

// No check is made that XdcrRec is non-null or holds a bridge record; only ChkBridgeExcitCurrent
// and XDBridgeBldSpecStr test it for null before calling this.
_bridgexdcr *Rec(_genchan *c) { return static_cast<_bridgexdcr *>(c->XdcrRec); }

// Maps the profile's ExcitMode to volts: 1 gives 5 V, 2 gives 10 V, and 0 or any other value gives
// 0 V, the same table as GetBridgeExcitVolts.
float ExcitVolts(int mode) { return mode == 1 ? 5.0f : mode == 2 ? 10.0f : 0.0f; }

// Multiplier for the calibration slope when output is proportional to excitation: with 10 V
// excitation a slope of 2 becomes 20; otherwise the slope passes unchanged.
float Factor(const _bridgexdcr *r) { return r->ExcitProportional ? r->Excitation : 1.0f; }

// Copies a filter selection into the block at countAt: a 4-byte stage count, then one 20-byte
// stage per entry holding a 4-byte value and a 16-byte name. A null selection leaves the area as
// the caller zeroed it.
void FillFilter(void *block, size_t countAt, const void *selection) {
    if (selection == nullptr)
        return;
    // The 16-stage entry from its stage count on: count, 16 names, 16 stage values.
    int32_t count = 0;
    memcpy(&count, selection, sizeof count);
    // The count is clamped to 0..16 so it can neither loop negative nor run past the 16 stages; at
    // countAt 84 the last stage ends at 84 + 4 + 16 × 20 = 408, the next field BridgeXdcrConstruct
    // writes.
    if (count < 0)
        count = 0;
    if (count > 16)
        count = 16;
    PutI(block, countAt, count);
    // In the selection the 16 names come first, each QEM_FILTER_WORD bytes, then the 16 values of
    // 4 bytes; the block instead interleaves value and name per stage.
    const auto *names = static_cast<const char *>(selection) + 4;
    const auto *values = names + 16 * QEM_FILTER_WORD;
    for (int i = 0; i < count; ++i) {
        int32_t v = 0;
        memcpy(&v, values + 4 * i, sizeof v);
        PutI(block, countAt + 4 + 20 * static_cast<size_t>(i), v);
        // The buffer is one byte longer than a name, so PutStr receives a terminated string even
        // when the source name fills its whole field.
        char name[QEM_FILTER_WORD + 1] = {};
        memcpy(name, names + QEM_FILTER_WORD * i, QEM_FILTER_WORD);
        PutStr(block, countAt + 8 + 20 * static_cast<size_t>(i), 16, name);
    }
}

} // namespace

// Returns 1 when excitation and bridge pass, 0 otherwise. With a window, each problem is shown and
// the call fails without changing the record; without one, the proportional-excitation conflict is
// cleared when AutoCorrect allows and logged either way.
QEM_CAPI int ChkBridgeExcitCurrent(HWND window, _genchan *channel, int bridgeType, float excitation,
                                   float resistance) {
    if (channel == nullptr || channel->XdcrRec == nullptr)
        return 0;
    _bridgexdcr *r = Rec(channel);
    // Proportional output with no excitation would make Factor scale the calibration slope by
    // zero.
    if (r->ExcitProportional && excitation == 0.0f) {
        const std::string text = T("TEXT_EXCITPROP_NOEXCIT");
        if (window != nullptr) {
            Notify(window, text, "TEXT_CAP_QEM", kInfo);
            return 0;
        }
        if (!AutoCorrect(channel)) {
            Log(channel, text, kLogWarning, "ExcitProportional");
            return 0;
        }
        // Once the flag is cleared, checking goes on to the bridge current rather than returning.
        r->ExcitProportional = 0;
        MarkCorrected(channel);
        Log(channel, text, kLogAutoSet, "ExcitProportional");
    }
    // Type 0 has no bridge to draw current, so only the proportional check applies.
    if (bridgeType == 0)
        return 1;
    // Type 1 loads the supply with the bridge resistance alone; other types with twice the bridge
    // resistance in parallel with 25 kΩ. For 120 Ω: 120 × 25000 / 25120 ≈ 119.4, doubled ≈ 238.9
    // Ω.
    const float effective = bridgeType == 1 ? resistance : 2.0f * (resistance * 25000.0f / (resistance + 25000.0f));
    std::string text;
    // Current in mA is volts × 1000 / ohms and over 51 fails: 10 V on a 120 Ω type 1 bridge gives
    // 83.3 mA and fails, on 350 Ω 28.6 mA passes. A zero, negative or NaN effective resistance
    // also fails.
    if (!(effective > 0.0f) || excitation * 1000.0f / effective > 51.0f) {
        // The type is range-checked before indexing the four labels, since callers may pass any
        // type.
        const char *name = bridgeType >= 0 && bridgeType < 4 && RC_BridgeType[bridgeType] != nullptr
                               ? RC_BridgeType[bridgeType]
                               : "";
        text = F("TEXT_BRG_OVER_CURRENT", static_cast<double>(excitation), name, static_cast<double>(resistance),
                 51.0);
    } else if (excitation > 5.01f && resistance < 150.0f) {
        text = F("TEXT_SM_EXCITE_RESIST_BAD", static_cast<double>(excitation), static_cast<double>(resistance));
    } else {
        return 1;
    }
    TellOrLog(window, channel, text, kLogError, "ExcitMode");
    return 0;
}

// Rebuilds the channel's spec text with the bridge break frequency and returns channel->SpecText;
// null for a channel without a record.
QEM_CAPI char *XDBridgeBldSpecStr(_genchan *channel) {
    if (channel == nullptr || channel->XdcrRec == nullptr)
        return nullptr;
    BuildFilteredSpec(channel, Rec(channel)->BreakFreq);
    return channel->SpecText;
}

// Writes one 440-byte transducer block, zeroed first so unset fields and unused filter stages read
// 0: header, rate, filter stages from 84 to 408, low-rate count and the bridge settings up to byte
// 436. Excitation goes in as the value GetBridgeExcitMode gives for the volts.
QEM_CAPI int BridgeXdcrConstruct(_genchan *channel, void *record, float masterRate, float rate, void *selection,
                                 void *block) {
    if (channel == nullptr || record == nullptr || block == nullptr)
        return 0;
    const auto *r = static_cast<const _bridgexdcr *>(record);
    memset(block, 0, kXdcrSize);
    PutHead(block, channel);
    PutF(block, 80, rate);
    FillFilter(block, 84, selection);
    PutI(block, 408, LowRateCount(masterRate, rate));
    PutI(block, 412, r->Gen.PrerunZeroMode);
    PutF(block, 416, r->Gen.PrerunZeroValue);
    PutI(block, 420, GetBridgeExcitMode(r->Excitation));
    PutI(block, 424, r->ExcitProportional);
    PutI(block, 428, r->BridgeType);
    PutF(block, 432, r->BridgeResist);
    return 1;
}

// Fills one amplifier block from the full-scale range, slope and intercept; only a null block
// fails.
QEM_CAPI int BridgeAmplConstruct(float lo, float hi, float slope, float intercept, void *block) {
    if (block == nullptr)
        return 0;
    PutAmpl(block, lo, hi, slope, intercept);
    return 1;
}

QEM_CAPI int BridgeFSSigChk(HWND window, _genchan *channel, void *record, int mode, int *adjusted) {
    // The bridge input's signal window is fixed at -10 to 10 in the record's signal units; mode is
    // passed on as the action.
    return GenXdcrFSSigChk(window, channel, static_cast<_genxdcr *>(record), -10.0f, 10.0f, mode, adjusted);
}

// Allocates the record and sets defaults: a 350 Ω type 1 bridge with proportional excitation, gage
// factor 2, bridge factor 4 and volts as signal units.
QEM_CAPI int32_t XDMS_BRIDGEInit(_genchan *c) {
    if (!NewRecord(c, sizeof(_bridgexdcr), "MS_BRIDGE"))
        return 0;
    _bridgexdcr *r = Rec(c);
    GenXdcrInit(c, kType, &r->Gen);
    c->ChanDataType = 784;
    r->ExcitProportional = 1;
    r->BridgeType = 1;
    r->BridgeResist = 350.0f;
    r->DoLeadWireCorr = 1;
    r->Reserved = 1;
    r->GageFactor = 2.0f;
    r->BridgeFactor = 4.0f;
    snprintf(r->Gen.SigUnits, sizeof r->Gen.SigUnits, "volts");
    return 1;
}

QEM_CAPI int BridgeXdcrCopy(_genchan *source, _genchan *target) {
    return CopyRecord(source, target, sizeof(_bridgexdcr)) ? 1 : 0;
}
QEM_CAPI int BridgeXdcrDestroy(_genchan *c) {
    FreeRecord(c);
    return 1;
}
QEM_CAPI int32_t XDMS_BRIDGECopy(_genchan *source, _genchan *target, int32_t) { return BridgeXdcrCopy(source, target); }
QEM_CAPI int32_t XDMS_BRIDGEDestroy(_genchan *c) { return BridgeXdcrDestroy(c); }

// Row index of the excitation choice to volts: 0, 5 or 10; rows outside 0..2 give 0.
QEM_CAPI float GetBridgeExcitVolts(int row) {
    static const float kVolts[3] = {0.0f, 5.0f, 10.0f};
    return row >= 0 && row < 3 ? kVolts[row] : 0.0f;
}

// Reads the bridge section from the profile. With check set it validates as it goes; errors
// accumulate so several can be logged in one pass, though some stop the load early. Returns 0 on
// any error, 1 after rebuilding the spec text.
QEM_CAPI int32_t XDMS_BRIDGELoad(_genchan *c, TQEMReadProfileState *state, int32_t check) {
    _bridgexdcr *r = Rec(c);
    Keys k{c, state};
    bool error = false;
    // Data types 32, 784 and 776 are accepted; XDMS_BRIDGEInit gives new channels 784.
    if (check && !InList(c->ChanDataType, {32, 784, 776})) {
        Log(c, T("TEXT_INVALID_XDUCER_TYPE"), kLogError, "ChanDataType");
        error = true;
    }
    if (!GenXdcrLoad(c, &r->Gen, state, check))
        error = true;
    // A full-scale conflict with the ±10 window is only a warning here: action 1 reports without
    // adjusting the limits.
    if (check && IsCalibrated(c)) {
        int adjusted = 0;
        if (!GenXdcrFSSigChk(nullptr, c, &r->Gen, -10.0f, 10.0f, 1, &adjusted))
            Log(c, F("TEXT_FULL_SCALE_EXCEEDS", -10.0, 10.0, r->Gen.SigUnits), kLogWarning, nullptr);
    }
    if (check && !ChkValidPrerunFS(nullptr, c, &r->Gen, 1))
        Log(c, T("TEXT_PREZERO_FS_BAD"), kLogWarning, "PrerunZeroValue");
    snprintf(r->Filter, sizeof r->Filter, "%s", k.get("Filter", "", sizeof r->Filter).c_str());
    r->BreakFreq = k.getFloat("BreakFreq", "0.0");
    // ExpModValidFilter receives BreakFreq by pointer and may change it.
    if (check && !ExpModValidFilter(c, kType, r->Filter, &r->BreakFreq))
        error = true;
    const int mode = k.getInt("ExcitMode", "0", -1);
    // Only modes 0..2 are valid, giving 0, 5 or 10 V.
    if (check && (mode < 0 || mode > 2)) {
        Log(c, F("TEXT_EXCITATION_MODE_INVALID", FormatString("mode <%d>", mode).c_str()), kLogError, "ExcitMode");
        error = true;
    }
    // Excitation is set only when everything so far passed; after any error the load returns
    // before reading the bridge fields, leaving them as they were.
    if (!error)
        r->Excitation = ExcitVolts(mode);
    if (error)
        return 0;
    // Only the exact text TRUE turns proportional excitation on; any other value, lower case
    // included, reads as off.
    r->ExcitProportional = k.get("ExcitProportional", "FALSE") == "TRUE" ? 1 : 0;
    r->BridgeType = k.getInt("Bridge_Type", "Error!", -1);
    r->BridgeResist = k.getFloat("Bridge_Resist", "0.0");
    r->GageFactor = k.getFloat("GageFactor", "2.0");
    r->BridgeFactor = k.getFloat("BridgeFactor", "1.0");
    // A type outside 0..3 fails at once, since later steps index labels and choose behaviour by
    // type.
    if (check && (r->BridgeType < 0 || r->BridgeType > 3)) {
        Log(c, F("TEXT_BADBRIDGETYPE", r->BridgeType), kLogError, "Bridge_Type");
        return 0;
    }
    // Resistance limits apply only to bridge types 1..3; the error is recorded but loading
    // continues so that lead-wire and shunt problems are logged too, then 0 is returned.
    if (check && r->BridgeType >= 1 && r->BridgeType <= 3 &&
        (r->BridgeResist < 100.0f || r->BridgeResist > 10000.0f)) {
        Log(c, F("TEXT_BADBRIDGERESIST", 100.0, 10000.0), kLogError, "Bridge_Resist");
        error = true;
    }
    // Type 0 has no bridge, so its resistance is forced to 0 even without check.
    if (r->BridgeType == 0)
        r->BridgeResist = 0.0f;
    r->ShuntTarget = k.getInt("ShuntTarget", "0", 0) != 0 ? 1 : 0;
    // When the key gives a negative ParseTrueFalse result, correction defaults on only for a
    // calibration using the KIV shunt without a six-wire shunt.
    const int lw = ParseTrueFalse(k.get("DoLeadWireCorr", ""));
    r->DoLeadWireCorr = lw >= 0 ? lw : (CalUsesKIVShunt(&r->Gen) && !r->SixWireShunt ? 1 : 0);
    r->ExLeadWireOhms = k.getFloat("ExLeadWireOhms", "0.0");
    // These run with no window, so findings go to the log and, where auto-correction is on,
    // ExcitProportional or DoLeadWireCorr may be changed in place; their return values do not
    // affect the load result.
    if (check) {
        if (r->BridgeType == 0)
            r->DoLeadWireCorr = 0;
        // Negative lead-wire ohms only warn; the value is kept.
        if (r->DoLeadWireCorr && r->ExLeadWireOhms < 0.0f)
            Log(c, F("TEXT_BADLEADWIREOHMS", 0.0), kLogWarning, "ExLeadWireOhms");
        if (!r->DoLeadWireCorr)
            r->ExLeadWireOhms = 0.0f;
        ChkBridgeExcitCurrent(nullptr, c, r->BridgeType, r->Excitation, r->BridgeResist);
        StrValidShuntCalDef(nullptr, c, &r->Gen, &r->ExcitProportional, r->BridgeType);
        StrValidLeadWireCorr(nullptr, c, &r->Gen, r->SixWireShunt, &r->DoLeadWireCorr);
    }
    if (error)
        return 0;
    XDBridgeBldSpecStr(c);
    return 1;
}

// Writes the general fields, then the bridge keys Load reads. Excitation is written back as a
// mode, which Load turns into volts again, and a zero break frequency as an empty string.
QEM_CAPI int32_t XDMS_BRIDGESave(_genchan *c, TQEMWriteProfileState *state) {
    _bridgexdcr *r = Rec(c);
    GenXdcrSave(c, &r->Gen, state);
    auto put = [&](const char *key, const std::string &v) { WriteQEMProfileString(c->Section, key, v.c_str(), state); };
    put("Filter", r->Filter);
    put("BreakFreq", r->BreakFreq != 0.0f ? FormatString("%g", static_cast<double>(r->BreakFreq)) : "");
    put("ExcitMode", FormatString("%d", GetBridgeExcitMode(r->Excitation)));
    put("ExcitProportional", TrueFalse(r->ExcitProportional));
    put("Bridge_Type", FormatString("%d", r->BridgeType));
    put("Bridge_Resist", FormatString("%g", static_cast<double>(r->BridgeResist)));
    put("GageFactor", FormatString("%g", static_cast<double>(r->GageFactor)));
    put("BridgeFactor", FormatString("%g", static_cast<double>(r->BridgeFactor)));
    put("ShuntTarget", FormatString("%d", r->ShuntTarget));
    put("DoLeadWireCorr", TrueFalse(r->DoLeadWireCorr));
    put("ExLeadWireOhms", FormatString("%g", static_cast<double>(r->ExLeadWireOhms)));
    return 1;
}

// Lists the bridge settings after the general ones; with no file only the general part runs and 1
// is returned.
QEM_CAPI int32_t XDMS_BRIDGEFilList(_genchan *c, FILE *f) {
    _bridgexdcr *r = Rec(c);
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
    // Types 0 and below have no bridge, so resistance and factors are listed as n/a.
    if (r->BridgeType <= 0) {
        fprintf(f, "    Bridge Resist   = n/a\n    Gage Factor     = n/a\n    Bridge Factor   = n/a\n"
                   "    DoLeadwire Corr = n/a\n");
    } else {
        fprintf(f, "    Bridge Resist   = %g Ohms\n", static_cast<double>(r->BridgeResist));
        fprintf(f, "    Gage Factor     = %g\n", static_cast<double>(r->GageFactor));
        fprintf(f, "    Bridge Factor   = %g\n", static_cast<double>(r->BridgeFactor));
        fprintf(f, "    DoLeadwire Corr = %s\n", TrueFalse(r->DoLeadWireCorr));
    }
    if (r->DoLeadWireCorr)
        fprintf(f, "    AddOn Leadwires = %g Ohms\n", static_cast<double>(r->ExLeadWireOhms));
    else
        fprintf(f, "    AddOn Leadwires = n/a\n");
    // The shunt target is labelled from two shared names; without shared data Label gets a null
    // table.
    fprintf(f, "    Shunt Target    = %s\n", Label(g != nullptr ? g->ShuntTargetNames : nullptr, 2, r->ShuntTarget));
    return 1;
}

// Prepares a batch entry: the connector's channel number becomes DeviceID and the calibration is
// committed with the excitation factor. A connector that does not parse is marked failed, yet the
// value and commit still run with channel 0.
QEM_CAPI int32_t XDMS_BRIDGEBatchKIV(_genchan *c) {
    _bridgexdcr *r = Rec(c);
    Batch b(c);
    char board[QEM_ITEM_ID_SIZE] = {};
    int32_t channel = 0;
    if (!BridgeConnIDParse(c->ConnID, board, &channel))
        b.fail("Connector");
    b.value("DeviceID", FormatString("%d", channel));
    return b.commit(true, &r->Gen, Factor(r));
}

QEM_CAPI int32_t XDMS_BRIDGEFilterList(_genchan *c, TFilterFileList *out) {
    _bridgexdcr *r = Rec(c);
    return HlsFilterList(c, r->Filter, r->BreakFreq, out);
}

// Adds the channel to the download image in slot 0..15: sets bit slot in the 32-bit word at byte 0
// (slot 3 sets 0x8), then writes the transducer and amplifier blocks. window carries an HWND as an
// integer.
QEM_CAPI int32_t XDMS_BRIDGEXdcrFile(_genchan *c, int32_t window, int32_t slot, void *image) {
    if (image == nullptr || slot < 0 || slot > 15)
        return 0;
    _bridgexdcr *r = Rec(c);
    TSharedGlobal *g = c->Shared;
    const float master = g != nullptr ? g->MasterSampleRate : 0.0f;
    Or32(image, 0, 1u << slot);
    void *sel = nullptr;
    GetHLSFilterParms(reinterpret_cast<HWND>(static_cast<intptr_t>(window)), master, g, FirstID(c), r->Filter,
                      c->SampleRate, r->BreakFreq, &sel);
    auto *bytes = static_cast<uint8_t *>(image);
    // The selection GetHLSFilterParms put in sel is what BridgeXdcrConstruct copies into the stage
    // area.
    BridgeXdcrConstruct(c, r, master, c->SampleRate, sel, bytes + kXdcrAt + kXdcrSize * static_cast<size_t>(slot));
    // An uncalibrated channel is downloaded with slope 0 and intercept FSMax; these are written
    // into the channel's own record, so they remain after the call.
    if (!IsCalibrated(c)) {
        r->Gen.CalSlope = 0.0f;
        r->Gen.CalIntercept = c->FSMax;
    }
    // With proportional excitation the slope is scaled: slope 0.5 at 10 V downloads as 5.
    BridgeAmplConstruct(c->FSMin, c->FSMax, r->Gen.CalSlope * Factor(r), r->Gen.CalIntercept,
                        bytes + kAmplAt + kAmplSize * static_cast<size_t>(slot));
    return 1;
}

// Connector numbers 1..16 map to Avail entries 0..15; other numbers or a missing board leave
// availability unchanged.
QEM_CAPI int32_t XDMS_BRIDGESetUnAvail(_genchan *c) {
    _genhard *h = BoardOfChannel(c, "MS_BRIDGE");
    const int n = ConnNumber(c->ConnID);
    if (h != nullptr && h->Avail != nullptr && n >= 1 && n <= 16)
        h->Avail[n - 1] = 0;
    return 1;
}

// Returns 1 when the connector matches an available bridge connection; otherwise 0, with
// *wellFormed telling whether the connector text at least parses. A null wellFormed is pointed at
// a local so both paths can write it.
QEM_CAPI int32_t XDMS_BRIDGEAvailConn(_genchan *c, int32_t *wellFormed) {
    int32_t dummy = 0;
    if (wellFormed == nullptr)
        wellFormed = &dummy;
    if (MatchAvailBridgeNetConn(c->Shared, c->NodeName, c->ConnID)) {
        *wellFormed = 1;
        return 1;
    }
    char board[QEM_ITEM_ID_SIZE] = {};
    int32_t channel = 0;
    *wellFormed = BridgeConnIDParse(c->ConnID, board, &channel) ? 1 : 0;
    return 0;
}

QEM_CAPI int32_t XDMS_BRIDGECheckRate(_genchan *c) { return GenXdcrCheckRate(c, kType); }

// Runs the pre-run checks in order and stops at the first failure, each reporting in the main
// window; later checks then do not run. The calibration filter lookup receives its selection in
// the same sel.
QEM_CAPI int32_t XDMS_BRIDGEChk4Run(_genchan *c) {
    _bridgexdcr *r = Rec(c);
    TSharedGlobal *g = c->Shared;
    const float master = g != nullptr ? g->MasterSampleRate : 0.0f;
    void *sel = nullptr;
    float calRate = 0.0f;
    if (!GetHLSFilterParms(QEM_MAIN_WND, master, g, FirstID(c), r->Filter, c->SampleRate, r->BreakFreq, &sel) ||
        !GetHLSCalFilterParms(QEM_MAIN_WND, master, g, FirstID(c), &calRate, &sel) ||
        !CheckGoodCal(QEM_MAIN_WND, c, r->Gen.CalExpSpan) ||
        !ChkBridgeExcitCurrent(QEM_MAIN_WND, c, r->BridgeType, r->Excitation, r->BridgeResist) ||
        !StrValidShuntCalDef(QEM_MAIN_WND, c, &r->Gen, &r->ExcitProportional, r->BridgeType) ||
        !StrValidLeadWireCorr(QEM_MAIN_WND, c, &r->Gen, r->SixWireShunt, &r->DoLeadWireCorr) ||
        !ChkBridgeConsistent(QEM_MAIN_WND, c, 0))
        return 0;
    return 1;
}

// Checks consistency only, with no window.
QEM_CAPI int32_t XDMS_BRIDGEChkLoadX(_genchan *c) { return ChkBridgeConsistent(nullptr, c, 0) ? 1 : 0; }

// Reads the channel information from the board and shows it: opens the node, prepares the channel,
// opens the control link, reads up to 1024 characters. Each failure undoes only the steps that
// succeeded before it, and the wait message is closed on every path.
QEM_CAPI int BridgeDispAmpl(_genchan *c, _netnode *node, long nodeArg, float masterRate) {
    TSharedGlobal *g = c->Shared;
    void *wait = nullptr;
    InitKIVWaitMsg(&wait, F("TEXT_CHAN_DISPLAY_SETUP", T("TEXT_XDCR_BRIDGE_NAME").c_str()).c_str());
    if (NetNodeOpen(node, static_cast<int>(nodeArg), g, 1) != 0) {
        ExitKIVWaitMsg(wait);
        return 0;
    }
    if (!PrepBridgeXdcr(c, 0, masterRate, 0, 0, nullptr) || !ControlLinkOpen(g, 1)) {
        ExitKIVWaitMsg(wait);
        NetNodeClose(g);
        return 0;
    }
    // One byte beyond the 1024 the read may fill keeps the text terminated.
    char text[1025] = {};
    const int ok = ReadBridgeChanInfo(g->CommLink, c->ConnID, 1024, text);
    ExitKIVWaitMsg(wait);
    if (ok)
        UserNotify(QEM_MAIN_WND, text, FirstID(c), 1);
    CloseAndReport(g);
    NetNodeClose(g);
    return ok;
}

QEM_CAPI int32_t XDMS_BRIDGEDispAmpl(_genchan *c, _netnode *node, long nodeArg, float masterRate) {
    return BridgeDispAmpl(c, node, nodeArg, masterRate);
}

// Copies rate, filter and break frequency from the channel FindCloseChanMode returns, if it has a
// record; otherwise applies the default rate and a default filter. Always returns 1.
QEM_CAPI int SetBridgeDefaultRate(_genchan *c) {
    _bridgexdcr *r = Rec(c);
    if (const _genchan *m = FindCloseChanMode(c); m != nullptr && m->XdcrRec != nullptr) {
        const auto *mr = static_cast<const _bridgexdcr *>(m->XdcrRec);
        c->SampleRate = m->SampleRate;
        memcpy(r->Filter, mr->Filter, sizeof r->Filter);
        r->BreakFreq = mr->BreakFreq;
        return 1;
    }
    TSharedGlobal *g = c->Shared;
    c->SampleRate = DefaultRate(g, kType);
    // A master rate of exactly 100000 selects the standard filter table and index, any other rate
    // the power table; without shared data there is no table.
    const bool dec = g != nullptr && g->MasterSampleRate == 100000.0f;
    const int idx = dec ? BW8HLSStdFilterIdx : BW8HLSPwrFilterIdx;
    const _filtertable *table = g != nullptr ? (dec ? g->HLSStdFilters : g->HLSPwrFilters) : nullptr;
    const uint32_t count = g != nullptr ? (dec ? g->NumHLSStdFilters : g->NumHLSPwrFilters) : 0;
    // The default index is checked against the table's count; out of range, or with no table,
    // filter and break frequency stay as they were.
    if (table != nullptr && idx >= 0 && static_cast<uint32_t>(idx) < count) {
        snprintf(r->Filter, sizeof r->Filter, "%s", table[idx].Name);
        r->BreakFreq = ExpModDefBreakFreq(g, idx, c->SampleRate);
    }
    return 1;
}

// Sets up a new channel: kind 1 a millivolt voltage input with no bridge, kinds 2..5 microstrain
// bridges from the table; any other kind only gets two calibration steps, description, a default
// ID and the default rate. Returns 1 when a default ID was made.
QEM_CAPI int SetBridgeDefaultConfig(int kind, const char *description, _genchan *c) {
    _bridgexdcr *r = Rec(c);
    r->Gen.CalSteps = 2;
    SetDescription(c, description);
    const int haveID = NewDefaultID(c, "bridge_%lu") ? 1 : 0;
    // Finds a calibration mode by label among the 11 mode names for this record.
    auto mode = [&](const char *name) { return LabelIndex(GetCalModeStrArray(c->Shared, &r->Gen), 11, name); };
    if (kind == 1) {
        snprintf(c->Units, sizeof c->Units, "millivolts");
        snprintf(c->Type, sizeof c->Type, "Voltage");
        r->BridgeType = 0;
        r->BridgeResist = 350.0f;
        r->Excitation = 0.0f;
        r->ExcitProportional = 0;
        r->DoLeadWireCorr = 0;
        r->ShuntTarget = 0;
        r->SixWireShunt = 0;
        r->GageFactor = 2.0f;
        r->BridgeFactor = 1.0f;
        // With slope 1000 and intercept 0, full scale ±10000 maps back to exactly ±10 signal, the
        // window BridgeFSSigChk allows.
        r->Gen.CalSlope = 1000.0f;
        r->Gen.CalIntercept = 0.0f;
        r->Gen.Step[0] = {mode("Defined Value"), 0.0f, 0.0f};
        r->Gen.Step[1] = {mode("Defined Span"), 1000.0f, 1.0f};
        c->FSMin = -10000.0f;
        c->FSMax = 10000.0f;
        SetToday(c);
    } else if (kind >= 2 && kind <= 5) {
        // Rows for kinds 2..5. Each passes the current check: type 1 draws 28.6 mA at 10 V on 350
        // Ω and 41.7 mA at 5 V on 120 Ω.
        static const struct {
            float excit;
            int type;
            float ohms, factor;
            const char *step2;
            float shunt;
        } kinds[] = {{10.0f, 1, 350.0f, 4.0f, "100 KOhm Span", 100000.0f},
                     {10.0f, 3, 350.0f, 1.0f, "100 KOhm Span", 100000.0f},
                     {5.0f, 1, 120.0f, 4.0f, "50 KOhm Span", 50000.0f},
                     {5.0f, 3, 120.0f, 1.0f, "50 KOhm Span", 50000.0f}};
        const auto &k = kinds[kind - 2];
        snprintf(c->Units, sizeof c->Units, "microstrain");
        snprintf(c->Type, sizeof c->Type, "Strain");
        c->FSMin = -2500.0f;
        c->FSMax = 2500.0f;
        r->ExcitProportional = 1;
        r->DoLeadWireCorr = 1;
        r->ShuntTarget = 0;
        r->SixWireShunt = 0;
        r->GageFactor = 2.0f;
        r->Excitation = k.excit;
        r->BridgeType = k.type;
        r->BridgeResist = k.ohms;
        r->BridgeFactor = k.factor;
        r->Gen.Step[0].Mode = mode("PreShunt Value");
        r->Gen.Step[0].EngValue = 0.0f;
        r->Gen.Step[1].Mode = mode(k.step2);
        // The second step's engineering value is the strain a shunt of the row's ohms gives, with
        // gage factor 2 and the row's bridge factor.
        r->Gen.Step[1].EngValue = GetEquivShuntStrain(0, k.ohms, k.shunt, 2.0f, k.factor);
    }
    // Rate and filter are set last, for every kind.
    SetBridgeDefaultRate(c);
    return haveID;
}
