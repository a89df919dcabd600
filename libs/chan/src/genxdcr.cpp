// The generic transducer block: defaults, ID lists, calibration modes and arithmetic.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "chan.h"

namespace chan {

// Keeps the text before the first '.', or the whole string when there is no dot, and then cuts it
// to QEM_ITEM_ID_SIZE - 1 characters so it fits an ID buffer together with its terminator. For
// example, "B3.CH2" gives "B3". A null connector gives an empty string.
std::string BoardOf(const char *connector) {
    if (connector == nullptr)
        return "";
    std::string s(connector);
    const size_t dot = s.find('.');
    if (dot != std::string::npos)
        s.resize(dot);
    if (s.size() > QEM_ITEM_ID_SIZE - 1)
        s.resize(QEM_ITEM_ID_SIZE - 1);
    return s;
}

_genhard *FindHard(TSharedGlobal *shared, const char *node, const char *board) {
    if (shared == nullptr || node == nullptr || board == nullptr)
        return nullptr;
    const int i = GetNetHardIDIdx(node, board, shared);
    // The index comes from the node and board lookup and is trusted only when it is non-negative
    // and below NumHard. A missing HardItems array also gives null rather than a read.
    if (i < 0 || shared->HardItems == nullptr || static_cast<uint32_t>(i) >= shared->NumHard)
        return nullptr;
    return shared->HardItems[i];
}

int32_t Decimation(float masterRate, float rate) {
    // Adding 0.5 before truncation rounds the ratio to the nearest integer. For example, 1000/300
    // = 3.33 gives 3, and 1000/400 = 2.5 gives 3. The negated comparisons also reject NaN (0/0)
    // and infinity (x/0), so those return 0, as do ratios below 0.5 and values too large for
    // int32_t.
    const long double q = static_cast<long double>(masterRate) / static_cast<long double>(rate) + 0.5L;
    if (!(q >= 1.0L) || !(q < 2147483648.0L))
        return 0;
    return static_cast<int32_t>(q);
}

// The steps that carry a value pair: external value (0), defined value (2) and pre-shunt zero (5).
bool IsValueMode(int mode) { return mode == 0 || mode == 2 || mode == 5; }

bool IsShuntSpan(int mode, const _genxdcr *block) { return IsShuntSpanMode(mode, block) != 0; }

// Span steps are the external span (1), the defined span (3) or any mode that IsShuntSpanMode
// accepts for this block.
bool IsSpanMode(int mode, const _genxdcr *block) { return mode == 1 || mode == 3 || IsShuntSpan(mode, block); }

} // namespace chan

using namespace chan;

// The option-name arrays; start-up points them into the text table.
QEM_API char *RC_PrerunZeroMode[5];
QEM_API char *RC_BridgeType[4];
QEM_API char *RC_SimFGMode[4];
QEM_API char *RC_MessageType[2];

// Either pointer may be null, and that half is skipped. The channel's ID list pointer is
// overwritten without being released, so any list it held must be destroyed before this call.
QEM_CAPI void GenXdcrInit(_genchan *channel, int xdcrType, _genxdcr *block) {
    if (channel != nullptr) {
        channel->NodeName[0] = '\0';
        channel->ConnID[0] = '\0';
        channel->Description[0] = '\0';
        channel->Type[0] = '\0';
        channel->Units[0] = '\0';
        channel->CalDate[0] = '\0';
        channel->MaxIDs = 1;
        channel->NumIDs = 0;
        channel->IDs = nullptr;
        channel->SampleRate = 0.0f;
        channel->FSMin = 0.0f;
        channel->FSMax = 0.0f;
        channel->ChanDataType = 32;
        channel->IsMessage = 0;
        channel->IsLogical = 0;
        channel->IsBitmap = 0;
        channel->HasValidFlags = 0;
    }
    if (block != nullptr) {
        block->XdcrType = xdcrType;
        block->SubType = 0;
        block->CalSteps = 0;
        block->PrerunZeroMode = 0;
        block->PrerunZeroValue = 0.0f;
        block->CalSlope = 0.0f;
        block->CalIntercept = 0.0f;
        block->CalExpSpan = 0.0f;
        // Mode -1 matches none of the value or span modes tested in this file, so a reset step
        // counts as neither.
        for (_calstep &s : block->Step)
            s = _calstep{-1, 0.0f, 0.0f};
    }
}

QEM_CAPI void GenXdcrCopy(_genchan *target, const _genchan *source) {
    if (target == nullptr || source == nullptr || target->NumIDs <= 0) {
        if (target != nullptr && target->NumIDs <= 0)
            target->IDs = nullptr;
        return;
    }
    // The ID count comes from the target, which must already hold it. Each of those slots gets its
    // own zeroed QEM_ITEM_ID_SIZE buffer. Slots past the source's count, or slots whose buffer
    // allocation failed, stay empty or null, and longer source IDs are truncated to fit.
    const int n = target->NumIDs;
    char **ids = static_cast<char **>(calloc(static_cast<size_t>(n), sizeof(char *)));
    for (int i = 0; ids != nullptr && i < n; ++i) {
        ids[i] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
        const char *from = (source->IDs != nullptr && i < source->NumIDs) ? source->IDs[i] : nullptr;
        if (ids[i] != nullptr && from != nullptr)
            snprintf(ids[i], QEM_ITEM_ID_SIZE, "%s", from);
    }
    target->IDs = ids;
    // If the array itself could not be allocated, the count drops to 0 so that later code never
    // walks a null list.
    if (ids == nullptr)
        target->NumIDs = 0;
}

QEM_CAPI void GenXdcrDestroy(_genchan *channel) {
    if (channel == nullptr)
        return;
    if (channel->NumIDs != 0) {
        // A copy of the count is handed to DeleteChanList so that it cannot change the channel's
        // own field; both fields are cleared afterwards either way.
        int n = channel->NumIDs;
        DeleteChanList(&n, channel->IDs);
    }
    channel->NumIDs = 0;
    channel->IDs = nullptr;
}

// ---- calibration modes ----

QEM_CAPI int GetNumCalModes(const _genxdcr *block) {
    if (block == nullptr)
        return 5;
    // The type checks come before the subtype check. For example, type 102 gives 15 modes even if
    // its SubType is in 201-204. A null block is treated like an ordinary one and gives 5.
    if (block->XdcrType == 102)
        return 15;
    if (block->XdcrType == 118)
        return 11;
    if (block->SubType >= 201 && block->SubType <= 204)
        return 9;
    return 5;
}

QEM_CAPI TQemLabels GetCalModeStrArray(TSharedGlobal *shared, const _genxdcr *block) {
    if (shared == nullptr)
        return nullptr;
    // Only 11 and 9 have label arrays of their own. Both 5 and 15 fall through to CalModeNames1.
    switch (GetNumCalModes(block)) {
    case 11:
        return shared->CalModeNames2;
    case 9:
        return shared->CalModeNames3;
    default:
        return shared->CalModeNames1;
    }
}

QEM_CAPI float GetShuntResistFromIdx(TSharedGlobal *shared, const _genxdcr *block, int shuntIndex) {
    const int first = Get1stShuntCalIdx(block);
    const int modes = GetNumCalModes(block);
    // The shunt index counts from the first shunt mode, so valid values run from 0 to modes -
    // first - 1. Any index outside that range gives 0.
    if (first < 0 || shuntIndex < 0 || shuntIndex >= modes - first)
        return 0.0f;
    TQemLabels names = GetCalModeStrArray(shared, block);
    if (names == nullptr || names[first + shuntIndex] == nullptr)
        return 0.0f;
    // The resistance is read as the leading number of the mode's label. For example, a label
    // beginning "120" yields 120.0f, and a label without a leading number yields 0.
    return strtof(names[first + shuntIndex], nullptr);
}

QEM_CAPI void CalUsesSpanStep(const _genxdcr *block, int *usesShuntSpan, int *usesDefinedSpan,
                              int *usesExternalSpan) {
    // Each flag is an OR over all steps. Output pointers may be null individually, and a null
    // block reports 0 for all three.
    int shunt = 0, defined = 0, external = 0;
    if (block != nullptr) {
        for (const _calstep &s : block->Step) {
            shunt |= IsShuntSpan(s.Mode, block) ? 1 : 0;
            defined |= s.Mode == 3 ? 1 : 0;
            external |= s.Mode == 1 ? 1 : 0;
        }
    }
    if (usesShuntSpan != nullptr)
        *usesShuntSpan = shunt;
    if (usesDefinedSpan != nullptr)
        *usesDefinedSpan = defined;
    if (usesExternalSpan != nullptr)
        *usesExternalSpan = external;
}

QEM_CAPI int CalUsesDefinesOnly(const _genchan *channel) {
    const _genxdcr *b = GetGenericXdcr(channel);
    if (b == nullptr)
        return 0;
    // Modes 0 to 3 pass, and so does the reset mode -1, since the test is only an upper bound.
    return (b->Step[0].Mode <= 3 && b->Step[1].Mode <= 3) ? 1 : 0;
}

QEM_CAPI int GenXdcrCalModeClass(const char *typePrefix, const _genxdcr *block) {
    if (block == nullptr)
        return 50;
    int extValue = 0, defValue = 0, defSpan = 0, preShunt = 0, shuntSpan = 0;
    // The mode tests run in this order, so a mode equal to 0, 2, 3 or 5 is never counted as a
    // shunt span. Mode 1, the external span, is not counted at all, so any step pair that uses it
    // ends as class 50.
    for (const _calstep &s : block->Step) {
        if (s.Mode == 0)
            ++extValue;
        else if (s.Mode == 2)
            ++defValue;
        else if (s.Mode == 3)
            ++defSpan;
        else if (s.Mode == 5)
            ++preShunt;
        else if (IsShuntSpan(s.Mode, block))
            ++shuntSpan;
    }
    static const char *const kCols[] = {"XDMS_LOLEV", "XDMS_HILEV", "XDMS_HLSS", "XDMS_CATPCM", "XDMS_BRIDGE"};
    int col = -1;
    for (int i = 0; i < 5; ++i)
        if (typePrefix != nullptr && strcmp(typePrefix, kCols[i]) == 0)
            col = i;
    // Two defined steps give class 10 for every type prefix. The remaining classes depend on the
    // prefix column. For example, an XDMS_HLSS block with modes 0 and 3 has column 2 and gets 40 +
    // 2 = 42. A prefix not in the list gives 50.
    if (defValue + defSpan == 2)
        return 10;
    if (shuntSpan == 1 && preShunt == 1) {
        static const int k[] = {20, 50, 21, 50, 22};
        return col < 0 ? 50 : k[col];
    }
    if (extValue == 2)
        return col < 0 ? 50 : 30 + col;
    if (extValue == 1 && defSpan == 1)
        return col < 0 ? 50 : 40 + col;
    return 50;
}

// Only the computed calibration results and the date are cleared. The step definitions stay in
// place, so the same steps can be run again.
QEM_CAPI void GenXdcrCalDel(_genchan *channel, _genxdcr *block) {
    if (block != nullptr) {
        block->CalSlope = 0.0f;
        block->CalIntercept = 0.0f;
        block->CalExpSpan = 0.0f;
    }
    if (channel != nullptr)
        channel->CalDate[0] = '\0';
}

QEM_CAPI float GenXdcrMaxCalDev(double slope1, double intercept1, double slope2, double intercept2, double eng1,
                                double eng2) {
    double worst = 0.0;
    for (double e : {eng1, eng2}) {
        const double x = (e - intercept1) / slope1;
        const double d = fabs((slope2 - slope1) * x + intercept2 - intercept1);
        // Once a NaN is stored it stays, because later comparisons against NaN are false.
        if (d > worst || isnan(d))
            worst = d;
    }
    return static_cast<float>(worst);
}

QEM_CAPI void GenXdcrCalcZeroAdj(const char *calDate, const _genxdcr *block, int *applies, float *adjustment) {
    int a = 0;
    float adj = 0.0f;
    const size_t n = calDate != nullptr ? strlen(calDate) : 0;
    // Adjustment applies only when the cal date ends with '~'. In every other case both outputs
    // are 0.
    if (block != nullptr && n > 0 && calDate[n - 1] == '~') {
        a = 1;
        float sig[2] = {0, 0}, eng[2] = {0, 0};
        int points = 0;
        float slope = 0.0f;
        for (const _calstep &s : block->Step) {
            if (IsValueMode(s.Mode)) {
                if (points < 2) {
                    sig[points] = s.SigValue;
                    eng[points] = s.EngValue;
                    ++points;
                }
            } else if (IsSpanMode(s.Mode, block)) {
                // A span step gives slope = eng / sig. When there are two value points, their
                // secant replaces it below.
                slope = s.EngValue / s.SigValue;
            }
        }
        if (points == 2)
            slope = (eng[1] - eng[0]) / (sig[1] - sig[0]);
        const float tableIntercept = eng[0] - slope * sig[0];
        // The adjustment is the stored intercept minus the intercept implied by the step table.
        // For example, a value step (sig 0, eng 0) and a span step (eng 100, sig 2) give slope 50
        // and a table intercept of 0, so a stored CalIntercept of 1.5 gives 1.5. With one value
        // point and no span, the slope stays 0 and the table intercept is that point's eng value.
        adj = block->CalIntercept - tableIntercept;
    }
    if (applies != nullptr)
        *applies = a;
    if (adjustment != nullptr)
        *adjustment = adj;
}

QEM_CAPI void GenXdcrZeroAdjInfo(HWND window, const TZeroAdjRecord *record) {
    if (record == nullptr || record->Channel == nullptr)
        return;
    const std::string caption = F("TEXT_CALIBRATION", FirstID(record->Channel));
    const std::string text =
        F("TEXT_ZERO_ADJ_COMPLETE", static_cast<double>(record->Adjustment), record->Channel->Units);
    UserNotify(window, text.c_str(), caption.c_str(), kInfo);
}

// ---- arithmetic of shunts and lead wires ----

QEM_CAPI float GetEquivShuntStrain(int positive, float armResistance, float shuntResistance, float gaugeFactor,
                                   float bridgeFactor) {
    // Computes R / ((R + Rs) * GF) / BF and scales it to microstrain. For example, R 350, Rs
    // 174650, GF 2 and BF 1 give 350 / 350000 = 0.001, which returns 1000. A zero `positive` flips
    // the sign.
    float t = armResistance / ((armResistance + shuntResistance) * gaugeFactor);
    t = t / bridgeFactor;
    if (positive == 0)
        t = -t;
    return t * 1000000.0f;
}

QEM_CAPI float GetShuntMillivolts(int positive, float armResistance, float shuntResistance, float excitationVolts) {
    const long double r = armResistance, rs = shuntResistance;
    // The result is in millivolts and is computed in long double. For example, R 350, Rs 99825 and
    // 10 V give 1000 * 10 * 350 / 400000 = 8.75.
    long double mv = 1000.0L * excitationVolts * r / (2.0L * r + 4.0L * rs);
    if (positive == 0)
        mv = -mv;
    return static_cast<float>(mv);
}

QEM_CAPI float GetLeadWireCorrFactor(int bridgeType, float bridgeResistance, float shuntResistance,
                                     float leadResistance) {
    const double r = bridgeResistance, rs = shuntResistance, rl = leadResistance;
    const double k = bridgeType == 1 ? 2.0 : 3.0;
    // Bridge type 1 uses two lead resistances in the loaded arm and every other type uses three.
    // With zero lead resistance both ratios are R / (R + 2Rs), so the factor is exactly 1.
    return static_cast<float>((r / (r + 2.0 * rs)) / ((r + k * rl) / (r + 2.0 * rs + 3.0 * rl)));
}

// For R 350 and lead 5, type 1 gives 350 / 360 = 0.972, and any other type gives 700 / 710 =
// 0.986.
QEM_CAPI float GetDesenseFactor(int bridgeType, float bridgeResistance, float leadResistance) {
    const double r = bridgeResistance, rl = leadResistance;
    if (bridgeType == 1)
        return static_cast<float>(r / (r + rl + rl));
    return static_cast<float>(2.0 * r / (2.0 * r + rl + rl));
}

// With b equal to c, d is returned unchanged. With b and c both 0, the ratio is a / a.
QEM_CAPI float ScaleByLeadWireRatio(float a, float b, float c, float d) { return d * (a + 2.0f * c) / (a + 2.0f * b); }

// The multi-point calibration is a wizard of the windowed companion; without it there is
// nothing to run.
namespace {
// The pointer stays null until SetMPExtCalProc is called. Until then MPExtCalRun returns 0 and
// never writes offset or slope.
TMPExtCalProc g_mpExtCal = nullptr;
}
QEM_CAPI void SetMPExtCalProc(TMPExtCalProc proc) { g_mpExtCal = proc; }
QEM_CAPI int MPExtCalRun(_genchan *channel, TMPCalReader reader, float *offset, float *slope) {
    return g_mpExtCal != nullptr ? g_mpExtCal(channel, reader, offset, slope) : 0;
}
