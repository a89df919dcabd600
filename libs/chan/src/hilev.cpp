// The high-level board's sixteen voltage inputs, direct (+/-10 V) or through the board's
// voltage divider (+/-20 V), turned into engineering units by a linear calibration.
#include <math.h>
#include <stdlib.h>

#include "xdcrtypes.h"

using namespace chan;
using namespace xdcr;

namespace {

constexpr int kType = 101;
// Each of the sixteen slots gets a transducer block at kXdcrAt + kXdcrSize * slot and a 24-byte
// amplifier block at kAmplAt + kAmplSize * slot in the board image. For slot 15, the amplifier
// block starts at 1608 + 24 * 15 = 1968.
constexpr size_t kXdcrAt = 8, kXdcrSize = KIV_HILEV_XDCR_SIZE, kAmplAt = 1608, kAmplSize = 24;

// Valid only once XDMS_HILEVInit has allocated the record through NewRecord. Every caller below
// assumes XdcrRec holds a _hilevxdcr.
_hilevxdcr *Rec(_genchan *c) { return static_cast<_hilevxdcr *>(c->XdcrRec); }

// Writes at most 256 bytes, terminator included, into the channel's spec buffer, and does nothing
// if there is no buffer. The "[VoltDivider]" tag appears only for XdcrMode 1, so a channel at
// -20000/20000 millivolts through the divider ends with "millivolts [VoltDivider]".
void BuildSpec(_genchan *c) {
    if (c->SpecText == nullptr)
        return;
    snprintf(c->SpecText, 256, "[%s] FS=%g/%g %s %s", DataTypeName(c->ChanDataType).c_str(),
             static_cast<double>(c->FSMin), static_cast<double>(c->FSMax), c->Units,
             Rec(c)->XdcrMode == 1 ? "[VoltDivider]" : "");
}

} // namespace

// Returns null when there is no channel or no record. Otherwise it returns SpecText, which is
// itself null when the channel has no spec buffer.
QEM_CAPI char *XDHiLevBldSpecStr(_genchan *c) {
    if (c == nullptr || c->XdcrRec == nullptr)
        return nullptr;
    BuildSpec(c);
    return c->SpecText;
}

// Returns 0 before touching the block if any pointer is null. The whole block is zeroed first so
// that every field not written below reads as 0. After the header it holds the rate at 80, the two
// decimation stages at 84 and 88, and the prerun-zero mode and value at 92 and 96.
QEM_CAPI int HiLevXdcrConstruct(_genchan *channel, void *record, int32_t decimation, void *block) {
    if (channel == nullptr || record == nullptr || block == nullptr)
        return 0;
    const auto *r = static_cast<const _hilevxdcr *>(record);
    memset(block, 0, kXdcrSize);
    PutHead(block, channel);
    const float rate = channel->SampleRate;
    // Below about one sample a second the board averages over a second stage.
    uint32_t first = 0, second = 1;
    SplitDecimation(decimation, rate, 0.99, 1.0, 1.59, 1.6, &first, &second);
    PutF(block, 80, rate);
    Put32(block, 84, first);
    Put32(block, 88, second);
    PutI(block, 92, r->Gen.PrerunZeroMode);
    PutF(block, 96, r->Gen.PrerunZeroValue);
    return 1;
}

// PutAmpl lays down the range and the linear calibration, then the mode goes at offset 20 of the
// 24-byte block. XdcrFile passes XdcrMode here, so 1 marks the divider.
QEM_CAPI int HiLevAmplConstruct(int mode, float lo, float hi, float slope, float intercept, void *block) {
    if (block == nullptr)
        return 0;
    PutAmpl(block, lo, hi, slope, intercept);
    PutI(block, 20, mode);
    return 1;
}

// ---- operations ----

QEM_CAPI int32_t XDMS_HILEVInit(_genchan *c) {
    if (!NewRecord(c, sizeof(_hilevxdcr), "MS_HILEV"))
        return 0;
    _hilevxdcr *r = Rec(c);
    GenXdcrInit(c, kType, &r->Gen);
    // Data type 32 is one of the three types that XDMS_HILEVLoad accepts when checking (32, 784,
    // 776).
    c->ChanDataType = 32;
    r->XdcrMode = 0;
    snprintf(r->Gen.SigUnits, sizeof r->Gen.SigUnits, "volts");
    return 1;
}

QEM_CAPI int HiLevXdcrCopy(_genchan *source, _genchan *target) {
    return CopyRecord(source, target, sizeof(_hilevxdcr)) ? 1 : 0;
}
QEM_CAPI int32_t XDMS_HILEVCopy(_genchan *s, _genchan *t, int32_t) { return HiLevXdcrCopy(s, t); }
QEM_CAPI int HiLevXdcrDestroy(_genchan *c) {
    FreeRecord(c);
    return 1;
}
QEM_CAPI int32_t XDMS_HILEVDestroy(_genchan *c) { return HiLevXdcrDestroy(c); }

QEM_CAPI int32_t XDMS_HILEVLoad(_genchan *c, TQEMReadProfileState *state, int32_t check) {
    _hilevxdcr *r = Rec(c);
    Keys k{c, state};
    int result = 1;
    // A bad data type sets the result to 0 but loading goes on, so every later problem is still
    // read and logged in the same pass.
    if (check && !InList(c->ChanDataType, {32, 784, 776})) {
        Log(c, T("TEXT_INVALID_XDUCER_TYPE"), kLogError, "ChanDataType");
        result = 0;
    }
    if (!GenXdcrLoad(c, &r->Gen, state, check))
        result = 0;
    const int mode = k.getInt("XdcrMode", "0", 0);
    // The mode is clamped to 0 or 1: a stored 5 becomes 1 and a stored -3 becomes 0.
    r->XdcrMode = mode > 1 ? 1 : mode < 0 ? 0 : mode;
    // Only calibrated channels are compared against the limits of the chosen input range. An
    // overrun is only a warning and leaves the result unchanged.
    if (check && IsCalibrated(c)) {
        float lo = 0.0f, hi = 0.0f;
        HiLevGetSigLimits(r->XdcrMode, &lo, &hi);
        int adjusted = 0;
        if (!GenXdcrFSSigChk(nullptr, c, &r->Gen, lo, hi, 1, &adjusted))
            Log(c, F("TEXT_FULL_SCALE_EXCEEDS", static_cast<double>(lo), static_cast<double>(hi), r->Gen.SigUnits),
                kLogWarning, nullptr);
    }
    if (check && !ChkValidPrerunFS(nullptr, c, &r->Gen, 1))
        Log(c, T("TEXT_PREZERO_FS_BAD"), kLogWarning, "PrerunZeroValue");
    // The spec string is rebuilt only after a load with no errors.
    if (result == 1)
        BuildSpec(c);
    return result;
}

QEM_CAPI int32_t XDMS_HILEVSave(_genchan *c, TQEMWriteProfileState *state) {
    _hilevxdcr *r = Rec(c);
    GenXdcrSave(c, &r->Gen, state);
    WriteQEMProfileString(c->Section, "XdcrMode", FormatString("%d", r->XdcrMode).c_str(), state);
    return 1;
}

QEM_CAPI int32_t XDMS_HILEVFilList(_genchan *c, FILE *f) {
    GenXdcrFilList(c, &Rec(c)->Gen, f);
    if (f != nullptr)
        fprintf(f, "    Voltage Divider = %s\n", Rec(c)->XdcrMode == 1 ? "Yes" : "No");
    return 1;
}

QEM_CAPI int32_t XDMS_HILEVBatchKIV(_genchan *c) {
    Batch lines(c);
    char board[QEM_ITEM_ID_SIZE] = {};
    int32_t channel = 0;
    // A connector that will not parse marks the Connector field as failed, but DeviceID is still
    // written with whatever channel number the parse left (0 if none).
    if (!HiLevConnIDParse(c->ConnID, board, &channel))
        lines.fail("Connector");
    lines.value("DeviceID", FormatString("%d", channel));
    return lines.commit(true, &Rec(c)->Gen, 1.0f);
}

QEM_CAPI int32_t XDMS_HILEVXdcrFile(_genchan *c, int32_t, int32_t slot, void *image) {
    // Slots 0 to 15 match the sixteen inputs. The slot's bit is ORed into the first word of the
    // image, so slot 3 sets 0x8.
    if (image == nullptr || slot < 0 || slot > 15)
        return 0;
    _hilevxdcr *r = Rec(c);
    const TSharedGlobal *g = c->Shared;
    Or32(image, 0, 1u << slot);
    auto *bytes = static_cast<uint8_t *>(image);
    const size_t n = static_cast<size_t>(slot);
    // The decimation comes from the master rate and the channel rate. The master rate is taken as
    // 0 when the channel has no shared globals.
    HiLevXdcrConstruct(c, r, Decimation(g != nullptr ? g->MasterSampleRate : 0.0f, c->SampleRate),
                       bytes + kXdcrAt + kXdcrSize * n);
    // For an uncalibrated channel, slope 0 and intercept FSMax are written back into the record
    // itself, not just the block, so the stored calibration changes too.
    if (!IsCalibrated(c)) {
        r->Gen.CalSlope = 0.0f;
        r->Gen.CalIntercept = c->FSMax;
    }
    HiLevAmplConstruct(r->XdcrMode, c->FSMin, c->FSMax, r->Gen.CalSlope, r->Gen.CalIntercept,
                       bytes + kAmplAt + kAmplSize * n);
    return 1;
}

QEM_CAPI int32_t XDMS_HILEVSetUnAvail(_genchan *c) {
    _genhard *h = BoardOfChannel(c, "MS_HILEV");
    const int n = ConnNumber(c->ConnID);
    // Connectors 1 to 16 map to Avail[0] to Avail[15]. Any other number, or a missing board or
    // table, is ignored and the call still returns 1.
    if (h != nullptr && h->Avail != nullptr && n >= 1 && n <= 16)
        h->Avail[n - 1] = 0;
    return 1;
}

QEM_CAPI int32_t XDMS_HILEVChk4Run(_genchan *c) {
    // Both checks must pass. Because of the short-circuit, board consistency is not checked at all
    // when the calibration check fails.
    return CheckGoodCal(QEM_MAIN_WND, c, Rec(c)->Gen.CalExpSpan) && ChkHiLevConsistent(QEM_MAIN_WND, c, 0) ? 1 : 0;
}

QEM_CAPI int32_t XDMS_HILEVChkLoadX(_genchan *c) { return ChkHiLevConsistent(nullptr, c, 0) ? 1 : 0; }

QEM_CAPI int32_t XDMS_HILEVAvailConn(_genchan *c, int32_t *wellFormed) {
    // The local stands in for a null wellFormed, so callers may skip that output.
    int32_t dummy = 0;
    if (wellFormed == nullptr)
        wellFormed = &dummy;
    // A free network connector counts as available and well formed. Otherwise the result is 0, and
    // wellFormed only says whether the connector ID at least parses.
    if (MatchAvailHiLevNetConn(c->Shared, c->NodeName, c->ConnID)) {
        *wellFormed = 1;
        return 1;
    }
    char board[QEM_ITEM_ID_SIZE] = {};
    int32_t channel = 0;
    *wellFormed = HiLevConnIDParse(c->ConnID, board, &channel) ? 1 : 0;
    return 0;
}

QEM_CAPI int32_t XDMS_HILEVCheckRate(_genchan *c) { return GenXdcrCheckRate(c, kType); }

// ---- templates of the setup dialog ----

QEM_CAPI int SetHiLevDefaultRate(_genchan *c) {
    // The rate is taken from a close matching channel mode when there is one, and otherwise from
    // the type's default rate.
    if (const _genchan *m = FindCloseChanMode(c); m != nullptr) {
        c->SampleRate = m->SampleRate;
        return 1;
    }
    c->SampleRate = DefaultRate(c->Shared, kType);
    return 1;
}

QEM_CAPI int SetHiLevDefaultConfig(int index, const char *text, _genchan *c) {
    _hilevxdcr *r = Rec(c);
    r->Gen.CalSteps = 2;
    SetDescription(c, text);
    // Indexes 1 and 2 set a millivolt voltage channel with slope 1000, so the 1 V second step
    // reads 1000 mV. Index 1 is direct at ±10000 mV; index 2 uses the divider at ±20000 mV. Any
    // other index only gets the description, ID and rate.
    if (index == 1 || index == 2) {
        snprintf(c->Type, sizeof c->Type, "Voltage");
        snprintf(c->Units, sizeof c->Units, "millivolts");
        r->Gen.CalSlope = 1000.0f;
        r->Gen.CalIntercept = 0.0f;
        r->Gen.Step[0] = {2, 0.0f, 0.0f};
        r->Gen.Step[1] = {3, 1000.0f, 1.0f};
        r->XdcrMode = index == 1 ? 0 : 1;
        c->FSMin = index == 1 ? -10000.0f : -20000.0f;
        c->FSMax = index == 1 ? 10000.0f : 20000.0f;
        SetToday(c);
    }
    // The result reports only whether a new default ID was made. The rate is set either way.
    const int haveID = NewDefaultID(c, "hilev_%lu") ? 1 : 0;
    SetHiLevDefaultRate(c);
    return haveID;
}
