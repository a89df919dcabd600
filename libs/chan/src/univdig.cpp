// The universal digital board's inputs: per bank two digital inputs, two pulse counter
// inputs and one quadrature decoder, each channel in one of six input modes with the
// input threshold, integration period and sensor power the board applies.
#include <math.h>
#include <stdlib.h>

#include "xdcrtypes.h"

using namespace chan;
using namespace xdcr;

namespace {

// The transducer type number passed to GenXdcrInit, GenXdcrCheckRate and DefaultRate.
constexpr int kType = 120;
// Entry counts of the mode, threshold, integration period and power label lists that Label and
// LabelIndex search.
constexpr int kModes = 6, kThresholds = 4, kPeriods = 8, kPowers = 2;
// Thresholds are in millivolts. They must be whole multiples of 20 between -2500 and 2500, with
// the lower below the upper.
constexpr int kThreshStep = 20, kThreshMin = -2500, kThreshMax = 2500;
// kBlock is the byte size of one transducer block and kAmpl the stride of one amplifier block in
// the image that XDMS_UDBINXdcrFile fills.
constexpr size_t kBlock = KIV_UNIVDIG_XDCR_SIZE, kAmpl = 20;

_univdigxdcr *Rec(_genchan *c) { return static_cast<_univdigxdcr *>(c->XdcrRec); }

// Each label list comes from the shared globals and is null when the channel has none.
TQemLabels Modes(const _genchan *c) { return c->Shared != nullptr ? c->Shared->PulseModeNames3 : nullptr; }
TQemLabels Thresholds(const _genchan *c) { return c->Shared != nullptr ? c->Shared->ThresholdNames2 : nullptr; }
TQemLabels Periods(const _genchan *c) { return c->Shared != nullptr ? c->Shared->TimeoutNames : nullptr; }
TQemLabels Powers(const _genchan *c) { return c->Shared != nullptr ? c->Shared->SupplyNames : nullptr; }

// Modes are stored 1-based but the label list is 0-based, so mode 3 reads label 2.
const char *ModeName(const _genchan *c, int mode) { return Label(Modes(c), kModes, mode - 1); }

// Gives the signal units of modes 1 to 6. Any other mode, such as the -1 stored by a failed load,
// gives null, and callers then keep the units they already had.
const char *SigUnitsOf(int mode) {
    switch (mode) {
    case 1:
        return "logic";
    case 2:
        return "usecs";
    case 3:
    case 5:
        return "Hz";
    case 4:
        return "ratio";
    case 6:
        return "counts";
    default:
        return nullptr;
    }
}

// Kind (1 digital input, 2 pulse counter, 3 quadrature decoder, 0 bitwise outputs) and
// index of the channel's connector; false when it does not parse.
bool Connector(const _genchan *c, int32_t *kind, int32_t *index) {
    // kind and index are set to -1 first, so they hold -1 unless the parser writes them. The board
    // ID the parser fills is discarded.
    char board[QEM_ITEM_ID_SIZE] = {};
    *kind = -1;
    *index = -1;
    return UdbDigConnIDParse(c->ConnID, board, kind, index) != 0;
}

// The sample types the board delivers from each kind of connector: the digital inputs
// bytes only, the pulse counters floats or, in the period and rate modes, counts, the
// quadrature decoders floats or signed counts. A setup the board would refuse fails here.
bool ConnectorTakesDataType(int kind, int dataType, int mode) {
    switch (kind) {
    case 1:
        return dataType == 264;
    case 2:
        return dataType == 32 || (dataType == 288 && (mode == 2 || mode == 5));
    case 3:
        return dataType == 32 || dataType == 800;
    default:
        return true;
    }
}

bool DataTypeSuitsConnector(const _genchan *c, int mode) {
    int32_t kind = 0, index = 0;
    // An unparsable connector passes here, and so does kind 0. This test only judges the data type
    // against the connector.
    return !Connector(c, &kind, &index) || ConnectorTakesDataType(kind, c->ChanDataType, mode);
}

void BuildSpec(_genchan *c) {
    if (c->SpecText == nullptr)
        return;
    // SpecText is taken to hold 256 bytes. A frequency channel, for example, reads like "[<data
    // type> : Frequency] FS=0/50000 Hz".
    snprintf(c->SpecText, 256, "[%s : %s] FS=%g/%g %s", DataTypeName(c->ChanDataType).c_str(),
             ModeName(c, Rec(c)->XdcrMode), static_cast<double>(c->FSMin), static_cast<double>(c->FSMax), c->Units);
}

// A message over the owner, or in log mode a setup log entry of the level with or without
// the channel's section.
[[maybe_unused]] void Report(HWND owner, _genchan *c, const std::string &text, int level, const char *key, bool section,
            const char *caption = "TEXT_CAP_QEM") {
    // A non-null owner means an interactive check with a message box. A null owner means a
    // load-time check written to the setup log.
    if (owner != nullptr)
        Notify(owner, text, caption, kInfo);
    else
        LogQEMSetupEntry(c->Shared, text.c_str(), level, section ? c->Section : nullptr, key);
}

} // namespace

// Mode rules by data type: 264 only in mode 1, 800 only in mode 6, 32 in every mode but 1, and 288
// in every mode except 3, 4 and 6. Any other data type is not restricted here.
QEM_CAPI int UnivDigDataTypeValid(int dataType, int mode) {
    switch (dataType) {
    case 32:
        return mode != 1;
    case 264:
        return mode == 1;
    case 288:
        return mode != 3 && mode != 4 && mode != 6;
    case 800:
        return mode == 6;
    default:
        return 1;
    }
}

QEM_CAPI int UnivDigXlatXdcrMode(TSharedGlobal *shared, const char *name) {
    // Turns a mode label into its 1-based mode. A null argument gives 0, and so does a name for
    // which LabelIndex returns -1.
    return shared != nullptr && name != nullptr ? LabelIndex(shared->PulseModeNames3, kModes, name) + 1 : 0;
}

QEM_CAPI int UnivDigVerify_Power_Thresholds(HWND owner, _genchan *c) {
    if (c == nullptr || c->XdcrRec == nullptr)
        return 0;
    const _univdigxdcr *r = Rec(c);
    int result = 1;
    // Power must be label index 0 or 1. An interactive check stops at the first fault. In log mode
    // the threshold checks still run, so every fault gets logged.
    if (r->OutputPower != 0 && r->OutputPower != 1) {
        Report(owner, c, F("TEXT_UDB_BAD_POWER", c->ConnID), 4, nullptr, false);
        if (owner != nullptr)
            return 0;
        result = 0;
    }
    // A proportional threshold fails in both modes, even when the power check passed.
    if (r->ThresholdMode == 0) {
        Report(owner, c, T("TEXT_UDB_PROPORTIONAL_BAD"), kLogWarning, "ThresholdMode", true);
        return 0;
    }
    const int lo = r->LowerThreshold, hi = r->UpperThreshold;
    // The TTL defaults of 800 and 1800 pass. 810 fails the step rule, and equal thresholds fail lo
    // < hi. In log mode, result may already be 0 from the power check.
    if (lo % kThreshStep == 0 && hi % kThreshStep == 0 && hi <= kThreshMax && lo >= kThreshMin && lo < hi)
        return result;
    Report(owner, c, F("TEXT_UDB_THRESH_LIMITS", c->ConnID, kThreshMin, kThreshMax, kThreshStep), 4, nullptr, false);
    return 0;
}

QEM_CAPI char *XDUnivDigBldSpecStr(_genchan *c) {
    if (c == nullptr || c->XdcrRec == nullptr)
        return nullptr;
    // The returned pointer is the channel's own buffer and is null if the channel has none.
    BuildSpec(c);
    return c->SpecText;
}

QEM_CAPI int UnivDigFSSigChk(HWND owner, _genchan *c, void *record, int mode, int *adjusted) {
    auto *r = static_cast<_univdigxdcr *>(record);
    if (r == nullptr)
        return 0;
    float lo = 0.0f, hi = 0.0f;
    // The given record, which need not be the channel's own, is checked against the signal limits
    // of its own mode.
    UnivDigGetSigLimits(r->XdcrMode, &lo, &hi);
    return GenXdcrFSSigChk(owner, c, &r->Gen, lo, hi, mode, adjusted);
}

QEM_CAPI int UnivDigXdcrConstruct(_genchan *channel, void *record, int32_t decimation, void *block) {
    if (channel == nullptr || record == nullptr || block == nullptr)
        return 0;
    const auto *r = static_cast<const _univdigxdcr *>(record);
    // Every field not written below stays zero in the block.
    memset(block, 0, kBlock);
    PutHead(block, channel);
    const float rate = channel->SampleRate;
    // The board's counters hold about five (or 3.2) seconds of master ticks.
    uint32_t first = 0, second = 1;
    // Splits the decimation into two counter factors. If SplitDecimation does not set them, first
    // and second keep 0 and 1.
    SplitDecimation(decimation, rate, 4.9, 5.0, 3.1, 3.2, &first, &second);
    // The offsets after the header are fixed: the rate at 80, the two factors at 84 and 88, then
    // one 4-byte field each from 92 to 120, with the upper threshold before the lower.
    PutF(block, 80, rate);
    Put32(block, 84, first);
    Put32(block, 88, second);
    PutI(block, 92, r->Gen.PrerunZeroMode);
    PutF(block, 96, r->Gen.PrerunZeroValue);
    PutI(block, 100, r->XdcrMode);
    PutI(block, 104, r->OutputPower);
    PutI(block, 108, r->ThresholdMode);
    PutI(block, 112, r->ThresholdIntPeriodOption);
    PutI(block, 116, r->UpperThreshold);
    PutI(block, 120, r->LowerThreshold);
    return 1;
}

QEM_CAPI int UnivDigAmplConstruct(float lo, float hi, float slope, float intercept, void *block) {
    if (block == nullptr)
        return 0;
    // Writes the full-scale range and the calibration slope and intercept into the amplifier
    // block.
    PutAmpl(block, lo, hi, slope, intercept);
    return 1;
}

QEM_CAPI int ChkUnivDigRateWarn(HWND owner, _genchan *c) {
    // Only mode 5 has a minimum rate. Other modes, null channels and channels without a record
    // pass.
    if (c == nullptr || c->XdcrRec == nullptr || Rec(c)->XdcrMode != 5)
        return 1;
    const TSharedGlobal *g = c->Shared;
    // The minimum is 5 Hz at a 100000 master rate and 3.2 Hz otherwise. The 0.1 margin lets a 4.95
    // Hz rate pass against the 5 Hz minimum.
    const float minimum = g != nullptr && g->MasterSampleRate == 100000.0f ? 5.0f : 3.2f;
    if (c->SampleRate > minimum - 0.1f)
        return 1;
    const std::string text =
        F("TEXT_UDB_WARN_RATE_RATE", c->ConnID, static_cast<double>(c->SampleRate), static_cast<double>(minimum));
    if (owner != nullptr)
        Notify(owner, text, "TEXT_CAP_QEMWARN", kInfo);
    else
        Log(c, text, kLogWarning, "SampleRate");
    // Returns 0 after a warning and 1 otherwise. Both callers in this file ignore the result, so
    // the warning never blocks loading or running.
    return 0;
}

// ---- operations ----

QEM_CAPI int32_t XDMS_UDBINInit(_genchan *c) {
    // The record is allocated first because everything below writes into it. On failure, no field
    // is set.
    if (!NewRecord(c, sizeof(_univdigxdcr), "MS_UDB"))
        return 0;
    _univdigxdcr *r = Rec(c);
    GenXdcrInit(c, kType, &r->Gen);
    // The defaults are mode 3 (frequency): float data, Hz units, TTL thresholds of 800 and 1800
    // mV, and sensor power index 0.
    c->ChanDataType = 32;
    snprintf(r->Gen.SigUnits, sizeof r->Gen.SigUnits, "Hz");
    r->XdcrMode = 3;
    r->ThresholdMode = 1;
    r->ThresholdIntPeriodOption = 1;
    r->UpperThreshold = 1800;
    r->LowerThreshold = 800;
    r->OutputPower = 0;
    return 1;
}

QEM_CAPI int UnivDigXdcrCopy(_genchan *source, _genchan *target) {
    // Copies the whole record, size given here, from source to target.
    return CopyRecord(source, target, sizeof(_univdigxdcr)) ? 1 : 0;
}
QEM_CAPI int32_t XDMS_UDBINCopy(_genchan *s, _genchan *t, int32_t) { return UnivDigXdcrCopy(s, t); }
QEM_CAPI int UnivDigXdcrDestroy(_genchan *c) {
    FreeRecord(c);
    return 1;
}
QEM_CAPI int32_t XDMS_UDBINDestroy(_genchan *c) { return UnivDigXdcrDestroy(c); }

QEM_CAPI int32_t XDMS_UDBINLoad(_genchan *c, TQEMReadProfileState *state, int32_t check) {
    _univdigxdcr *r = Rec(c);
    Keys k{c, state};
    // Generic fields load first. Later failures clear result, but loading carries on so the record
    // is always filled.
    int result = GenXdcrLoad(c, &r->Gen, state, check) ? 1 : 0;
    // A missing key defaults to the "Frequency" label. A name not in the mode list stores mode -1.
    const std::string name = k.get("XdcrMode", "Frequency", 32);
    const int idx = LabelIndex(Modes(c), kModes, name);
    r->XdcrMode = idx >= 0 ? idx + 1 : -1;
    const int dt = c->ChanDataType;
    // Only a load with check set validates the mode and data type. An unchecked load keeps
    // whatever it read.
    if (check) {
        if (r->XdcrMode == -1) {
            Log(c, F("TEXT_INVALID_TRANS_OUTMODE", name.c_str()), kLogError, "XdcrMode");
            result = 0;
        } else if (!UnivDigDataTypeValid(dt, r->XdcrMode) || !DataTypeSuitsConnector(c, r->XdcrMode)) {
            Log(c, T("TEXT_BAD_PCMODE_DTYPE"), kLogError, "XdcrMode");
            result = 0;
        }
    }
    // With mode -1, the signal units stay as GenXdcrLoad left them.
    if (const char *units = SigUnitsOf(r->XdcrMode); units != nullptr)
        snprintf(r->Gen.SigUnits, sizeof r->Gen.SigUnits, "%s", units);
    // A channel counts as logical only in mode 1 with data type 264.
    c->IsLogical = r->XdcrMode == 1 && dt == 264 ? 1 : 0;
    const int th = LabelIndex(Thresholds(c), kThresholds, k.get("ThresholdMode", ""));
    // A label that is not found falls back to threshold index 3. For the integration period, the
    // fallback is index 1.
    r->ThresholdMode = th >= 0 ? th : 3;
    const int period = LabelIndex(Periods(c), kPeriods, k.get("ThresholdIntPeriodOption", ""));
    r->ThresholdIntPeriodOption = period >= 0 ? period : 1;
    // Missing thresholds load as 0 mV. The checked verify below then rejects them, because lo < hi
    // fails.
    r->LowerThreshold = k.getInt("LowerThreshold", "0", 0);
    r->UpperThreshold = k.getInt("UpperThreshold", "0", 0);
    // The board has no proportional threshold: such a setup is moved to TTL whatever the
    // caller asked for, so that it can still run.
    if (r->ThresholdMode == 0) {
        r->ThresholdMode = 1;
        r->LowerThreshold = 800;
        r->UpperThreshold = 1800;
        MarkCorrected(c);
        Log(c, T("TEXT_UDB_PROPORTIONAL_TTL"), kLogAutoSet, "ThresholdMode");
    }
    const int power = LabelIndex(Powers(c), kPowers, k.get("OutputPower", ""));
    r->OutputPower = power >= 0 ? power : 0;
    if (check) {
        // Called with no owner, so faults go to the setup log. Its result does not change this
        // function's result.
        UnivDigVerify_Power_Thresholds(nullptr, c);
        // The full-scale range is compared with the mode's signal limits only for a calibrated
        // channel, and a mismatch only logs a warning.
        if (IsCalibrated(c)) {
            float lo = 0.0f, hi = 0.0f;
            UnivDigGetSigLimits(r->XdcrMode, &lo, &hi);
            int adjusted = 0;
            if (!GenXdcrFSSigChk(nullptr, c, &r->Gen, lo, hi, 1, &adjusted))
                Log(c, F("TEXT_FULL_SCALE_EXCEEDS", static_cast<double>(lo), static_cast<double>(hi), r->Gen.SigUnits),
                    kLogWarning, nullptr);
        }
        if (!ChkValidPrerunFS(nullptr, c, &r->Gen, 1))
            Log(c, T("TEXT_PREZERO_FS_BAD"), kLogWarning, "PrerunZeroValue");
    }
    // Runs on every load, checked or not, and logs a warning when a mode 5 rate is too low.
    ChkUnivDigRateWarn(nullptr, c);
    // A failed load leaves the spec text as it was.
    if (result == 1)
        BuildSpec(c);
    return result;
}

QEM_CAPI int32_t XDMS_UDBINSave(_genchan *c, TQEMWriteProfileState *state) {
    _univdigxdcr *r = Rec(c);
    GenXdcrSave(c, &r->Gen, state);
    // Each setting is saved as its label, the same text Load looks up. The mode shifts back by one
    // through ModeName.
    WriteQEMProfileString(c->Section, "XdcrMode", ModeName(c, r->XdcrMode), state);
    WriteQEMProfileString(c->Section, "ThresholdMode", Label(Thresholds(c), kThresholds, r->ThresholdMode), state);
    WriteQEMProfileString(c->Section, "ThresholdIntPeriodOption",
                          Label(Periods(c), kPeriods, r->ThresholdIntPeriodOption), state);
    // Thresholds are saved as decimal text, which Load reads back with getInt.
    WriteQEMProfileString(c->Section, "LowerThreshold", FormatString("%d", r->LowerThreshold).c_str(), state);
    WriteQEMProfileString(c->Section, "UpperThreshold", FormatString("%d", r->UpperThreshold).c_str(), state);
    WriteQEMProfileString(c->Section, "OutputPower", Label(Powers(c), kPowers, r->OutputPower), state);
    return 1;
}

QEM_CAPI int32_t XDMS_UDBINFilList(_genchan *c, FILE *f) {
    _univdigxdcr *r = Rec(c);
    // The generic listing receives f even when it is null. Only the fields below are skipped in
    // that case.
    GenXdcrFilList(c, &r->Gen, f);
    if (f == nullptr)
        return 1;
    fprintf(f, "    Xdcr Mode       = %s\n", ModeName(c, r->XdcrMode));
    fprintf(f, "    Threshold Mode  = %s\n", Label(Thresholds(c), kThresholds, r->ThresholdMode));
    fprintf(f, "    Integration Per = %s\n", Label(Periods(c), kPeriods, r->ThresholdIntPeriodOption));
    fprintf(f, "    Lower Threshold = %d millivolts\n", r->LowerThreshold);
    fprintf(f, "    Upper Threshold = %d millivolts\n", r->UpperThreshold);
    fprintf(f, "    Out Power Mode  = %s\n", Label(Powers(c), kPowers, r->OutputPower));
    return 1;
}

QEM_CAPI int32_t XDMS_UDBINBatchKIV(_genchan *c) {
    Batch lines(c);
    int32_t kind = 0, index = 0;
    // The board refuses an input set up on its bitwise outputs.
    if (!Connector(c, &kind, &index) || kind < 1 || kind > 3)
        lines.fail("Connector");
    const bool quad = kind == 3;
    // Digital inputs and pulse counters come two per bank, so index 5 is bank 2, sub-device 1. A
    // quadrature decoder has a bank of its own at sub-device 0.
    lines.value("BankIndex", FormatString("%d", quad ? index : index / 2));
    lines.value("DevArrIdx", FormatString("%d", kind));
    lines.value("SubDevID", FormatString("%d", quad ? 0 : index % 2));
    lines.value("XdcrMode", FormatString("%d", Rec(c)->XdcrMode));
    return lines.commit(true, &Rec(c)->Gen, 1.0f);
}

QEM_CAPI int32_t XDMS_UDBINXdcrFile(_genchan *c, int32_t, void *image) {
    int32_t kind = 0, index = 0;
    Connector(c, &kind, &index);
    // Bitwise outputs (kind 0) and unparsable connectors (kind -1) get an error message and
    // nothing is written to the image.
    if (kind < 1 || kind > 3) {
        UserNotify(QEM_MAIN_WND, T("TEXT_UDB_ILLEGAL_DEVARRIDX").c_str(), T("TEXT_CAP_QEMINTERR").c_str(), 1);
        return 0;
    }
    // The bound is 16 for quadrature decoders and 32 for the other kinds, matching the channel
    // mask's bit range.
    if (image == nullptr || index < 0 || index >= (kind == 3 ? 16 : 32))
        return 0;
    // The per-kind start of the transducer blocks and of the amplifier blocks in the image,
    // indexed by kind 1 to 3. Entry 0 is not used.
    static const size_t xdcrAt[4] = {0, 32, 4640, 9248}, amplAt[4] = {0, 4000, 8608, 11232};
    auto *bytes = static_cast<uint8_t *>(image);
    const size_t i = static_cast<size_t>(index);
    // Sets the channel's bit in the kind's 32-bit mask at byte 4 * kind. For example, pulse
    // counter 5 sets bit 5 of the word at byte 8, and its blocks go to 4640 + 5 * kBlock and 8608
    // + 100.
    Or32(image, 4 * static_cast<size_t>(kind), 1u << index);
    const TSharedGlobal *g = c->Shared;
    // Without shared globals, the master rate passed to Decimation is 0.
    const int32_t d = Decimation(g != nullptr ? g->MasterSampleRate : 0.0f, c->SampleRate);
    _univdigxdcr *r = Rec(c);
    UnivDigXdcrConstruct(c, r, d, bytes + xdcrAt[kind] + kBlock * i);
    UnivDigAmplConstruct(c->FSMin, c->FSMax, r->Gen.CalSlope, r->Gen.CalIntercept, bytes + amplAt[kind] + kAmpl * i);
    return 1;
}

QEM_CAPI int32_t XDMS_UDBINSetUnAvail(_genchan *c) {
    // The suffix from the first '.' picks the connector. A connector without a '.' leaves
    // availability unchanged.
    const char *dot = strchr(c->ConnID, '.');
    _genhard *h = dot != nullptr ? BoardOfChannel(c, "MS_UDB") : nullptr;
    if (h == nullptr || h->Avail == nullptr)
        return 1;
    const std::string suffix = dot;
    // The Avail layout is pulse counters at 0 to 31, quadrature decoders at 32 to 47 and digital
    // inputs at 48 to 79. For example, ".di03B" matches n = 5 and clears Avail[53], and ".qd04"
    // clears Avail[35].
    for (int n = 0; n < 32; ++n) {
        const char half = static_cast<char>('A' + n % 2);
        if (suffix == FormatString("%s%02d%c", ".di", n / 2 + 1, half))
            h->Avail[n + 48] = 0;
        if (n < 16 && suffix == FormatString("%s%02d", ".qd", n + 1))
            h->Avail[n + 32] = 0;
        if (suffix == FormatString("%s%02d%c", ".pc", n / 2 + 1, half))
            h->Avail[n] = 0;
    }
    return 1;
}

QEM_CAPI int32_t XDMS_UDBINChk4Run(_genchan *c) {
    _univdigxdcr *r = Rec(c);
    // The checks run in order and the first failure stops the run check. The rate check at the end
    // only warns.
    if (!CheckGoodCal(QEM_MAIN_WND, c, r->Gen.CalExpSpan) || !UnivDigVerify_Power_Thresholds(QEM_MAIN_WND, c))
        return 0;
    if (!DataTypeSuitsConnector(c, r->XdcrMode)) {
        Notify(QEM_MAIN_WND, F("TEXT_UDB_CHAN_DTYPE", FirstID(c), T("TEXT_BAD_PCMODE_DTYPE").c_str()),
               "TEXT_CAP_QEM", kInfo);
        return 0;
    }
    if (!ChkUdbDigAllConsistent(QEM_MAIN_WND, c, 0))
        return 0;
    ChkUnivDigRateWarn(QEM_MAIN_WND, c);
    return 1;
}

QEM_CAPI int32_t XDMS_UDBINChkLoadX(_genchan *c) {
    // Consistency across the board's channels is only logged here, so this check always returns 1.
    ChkUdbDigAllConsistent(nullptr, c, 1);
    return 1;
}

QEM_CAPI int32_t XDMS_UDBINAvailConn(_genchan *c, int32_t *wellFormed) {
    int32_t dummy = 0;
    if (wellFormed == nullptr)
        wellFormed = &dummy;
    // A connector is well-formed only if it parses and is not kind 0. Only a well-formed connector
    // is checked for availability on the node.
    int32_t kind = 0, index = 0;
    *wellFormed = Connector(c, &kind, &index) && kind != 0 ? 1 : 0;
    return *wellFormed && MatchAvailUdbDigNetConn(c->Shared, "XDMS_UDBIN", kind, c->NodeName, c->ConnID) ? 1 : 0;
}

QEM_CAPI int32_t XDMS_UDBINCheckRate(_genchan *c) { return GenXdcrCheckRate(c, kType); }

// ---- defaults for the setup dialog ----

QEM_CAPI int SetUnivDigDefaultRate(_genchan *c) {
    // A nearby channel's rate takes precedence over the type default.
    if (const _genchan *m = FindCloseChanMode(c); m != nullptr) {
        c->SampleRate = m->SampleRate;
        return 1;
    }
    c->SampleRate = DefaultRate(c->Shared, kType);
    return 1;
}

QEM_CAPI int SetUnivDigDefaultConfig(int kind, const char *description, _genchan *c) {
    _univdigxdcr *r = Rec(c);
    _genxdcr &gen = r->Gen;
    // Two-point calibration with unit slope and zero intercept. Kinds 1 to 3 and unknown kinds
    // keep it. Kinds 4 to 6 adjust it below.
    gen.CalSteps = 2;
    SetDescription(c, description);
    gen.CalSlope = 1.0f;
    gen.CalIntercept = 0.0f;
    gen.Step[0] = {2, 0.0f, 0.0f};
    gen.Step[1] = {3, 1.0f, 1.0f};
    static const struct {
        int mode;
        const char *prefix, *units, *quantity;
        float lo, hi;
        int dataType;
    } kinds[] = {{1, "udbin", "logic", "Logical", 0.0f, 1.0f, 264},
                 {3, "udbpc", "Hz", "Frequency", 0.0f, 50000.0f, 32},
                 {5, "udbpc", "Hz", "Frequency", 0.0f, 1000000.0f, 288},
                 {2, "udbpc", "msecs", "Time", 0.0f, 3000.0f, 288},
                 {4, "udbpc", "%", "Duty Cycle", 0.0f, 100.0f, 32},
                 {6, "udbqd", "degrees", "Rotation", -1000000.0f, 1000000.0f, 800}};
    // kind indexes this table 1-based, and its order differs from the mode numbers: kind 2 is mode
    // 3, kind 3 is mode 5, kind 4 is mode 2 (time) and kind 5 is mode 4 (duty cycle).
    const bool known = kind >= 1 && kind <= 6;
    const char *prefix = "udbin";
    if (known) {
        const auto &k = kinds[kind - 1];
        prefix = k.prefix;
        r->XdcrMode = k.mode;
        snprintf(c->Units, sizeof c->Units, "%s", k.units);
        snprintf(c->Type, sizeof c->Type, "%s", k.quantity);
        c->FSMin = k.lo;
        c->FSMax = k.hi;
        c->ChanDataType = k.dataType;
        // Time turns microseconds into milliseconds (slope 0.001, so 1000 µs gives 1 ms). Duty
        // cycle turns the ratio into percent (a ratio of 1 gives 100). Rotation is 360 / 1024 =
        // 0.3515625 degrees per count.
        if (kind == 4) {
            gen.CalSlope = 0.001f;
            gen.Step[1].SigValue = 1000.0f;
        } else if (kind == 5) {
            gen.CalSlope = 100.0f;
            gen.Step[1].EngValue = 100.0f;
        } else if (kind == 6) {
            gen.CalSlope = 0.3515625f;
            gen.Step[1].EngValue = 360.0f;
            gen.Step[1].SigValue = 1024.0f;
        }
        // Logical inputs get "n/a" as calibration date. Every other kind gets the current date.
        if (kind == 1)
            snprintf(c->CalDate, sizeof c->CalDate, "n/a");
        else
            SetToday(c);
        if (const char *units = SigUnitsOf(r->XdcrMode); units != nullptr)
            snprintf(gen.SigUnits, sizeof gen.SigUnits, "%s", units);
        c->IsLogical = kind == 1 ? 1 : 0;
    }
    // The "%%" leaves "%lu" in the pattern, giving for example "udbpc_%lu". An unknown kind still
    // gets a "udbin" ID but keeps its other fields. The result reports only whether an ID was
    // made.
    const int haveID = NewDefaultID(c, FormatString("%s_%%lu", prefix).c_str()) ? 1 : 0;
    SetUnivDigDefaultRate(c);
    return haveID;
}
