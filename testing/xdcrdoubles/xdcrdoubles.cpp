/*
 * Stands in for the transducer block builders and calibration routines with C-linkage functions
 * that append a text line per call to one shared log and return answers a test has scripted
 * beforehand. The block builders zero the caller's block and write an ID, decimation and rate, or
 * the amplifier floats, in little-endian byte order. The calibration doubles look up a
 * per-operation result, which defaults to 1, and apply a scripted slope, intercept, zero shift,
 * shunt answers and queued value sets. Tests call the XdcrDoubles setters before driving the code
 * under test, read the log through XdcrDoublesLog, and clear state with XdcrDoublesReset and
 * XdcrDoublesResetCal, which cover separate sets of globals.
 */
#include "xdcrdoubles.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "format.h"
#include "qem_hardmods.h"
#include "qemchan.h"

namespace {

// Grows until XdcrDoublesReset; each recorded call appends a newline-terminated line, and a few
// entry points add a prefix line or per-item lines.
std::string g_log;
// Returned by UnivDigVerify_Power_Thresholds; 1 by default and after reset.
int g_powerCheck = 1;
// Stored without ownership; GenVirtXdcrHardIF hands it out only for channels whose record names a
// hardware interface.
_hardinterface *g_iface = nullptr;
// Copied into GenVirtXdcrConstruct's out-parameter on every call.
int g_overridden = 0;

// Writes the least significant byte first whatever the host byte order, so 0x01020304 at offset 16
// fills bytes 16..19 with 04 03 02 01; offset+4 must not exceed the block.
void Put32(void *block, size_t offset, uint32_t v) {
    auto *b = static_cast<uint8_t *>(block);
    for (int i = 0; i < 4; ++i)
        b[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
// memcpy moves the float's bit pattern into an integer without aliasing it, so 1.0f (0x3F800000)
// is stored as bytes 00 00 80 3F.
void PutF(void *block, size_t offset, float f) {
    uint32_t v = 0;
    memcpy(&v, &f, 4);
    Put32(block, offset, v);
}
// Falls back to an empty string for a null channel, zero IDs or a null ID array, so strncpy and
// the log formatting always get a valid string.
const char *Id(const _genchan *c) { return c != nullptr && c->NumIDs > 0 && c->IDs != nullptr ? c->IDs[0] : ""; }

// Transducer block: the first ID in 16 bytes, the decimation factor, the sample rate.
int Xdcr(const char *op, _genchan *c, size_t size, int32_t decimation, void *block) {
    // Zeroing first keeps byte 15 zero, so the ID stays terminated even when strncpy cuts a long
    // ID to 15 characters; the block must hold at least 24 bytes.
    memset(block, 0, size);
    strncpy(static_cast<char *>(block), Id(c), 15);
    Put32(block, 16, static_cast<uint32_t>(decimation));
    // A null channel gives a rate of 0.
    PutF(block, 20, c != nullptr ? c->SampleRate : 0.0f);
    // For example "HiLevXdcrConstruct CH1 4" for a channel whose first ID is CH1 and decimation 4.
    g_log += FormatString("%s %s %d\n", op, Id(c), decimation);
    return 1;
}

// Amplifier block: the five common words, then the range code where there is one.
int Ampl(const char *op, int range, float lo, float hi, float slope, float intercept, size_t size, void *block) {
    // Sizes are 20 for UnivDig, 24 for HiLev and 28 for GenVirt.
    memset(block, 0, size);
    PutF(block, 0, lo);
    PutF(block, 4, hi);
    PutF(block, 8, slope);
    PutF(block, 12, intercept);
    PutF(block, 16, intercept);
    // Only blocks longer than 20 bytes get the range code, so UnivDig blocks never carry one and
    // GenVirt blocks get 0 at offset 20 with bytes 24..27 left zero.
    if (size > 20)
        Put32(block, 20, static_cast<uint32_t>(range));
    // The range code is not logged.
    g_log += FormatString("%s %g %g %g %g\n", op, static_cast<double>(lo), static_cast<double>(hi),
                          static_cast<double>(slope), static_cast<double>(intercept));
    return 1;
}

} // namespace

// The pointer stays valid only until the next append to the log or a reset.
QEM_CAPI const char *XdcrDoublesLog(void) { return g_log.c_str(); }
// Clears the log and construct-side state only; calibration scripts survive until
// XdcrDoublesResetCal.
QEM_CAPI void XdcrDoublesReset(void) {
    g_log.clear();
    g_powerCheck = 1;
    g_iface = nullptr;
    g_overridden = 0;
}
QEM_CAPI void XdcrDoublesSetPowerCheck(int answer) { g_powerCheck = answer; }

// The second argument is ignored, as in HiLevXdcrConstruct.
QEM_CAPI int UnivDigXdcrConstruct(_genchan *channel, void *, int32_t decimation, void *block) {
    return Xdcr("UnivDigXdcrConstruct", channel, KIV_UNIVDIG_XDCR_SIZE, decimation, block);
}
QEM_CAPI int UnivDigAmplConstruct(float lo, float hi, float slope, float intercept, void *block) {
    return Ampl("UnivDigAmplConstruct", 0, lo, hi, slope, intercept, 20, block);
}
QEM_CAPI int HiLevXdcrConstruct(_genchan *channel, void *, int32_t decimation, void *block) {
    return Xdcr("HiLevXdcrConstruct", channel, KIV_HILEV_XDCR_SIZE, decimation, block);
}
QEM_CAPI int HiLevAmplConstruct(int range, float lo, float hi, float slope, float intercept, void *block) {
    return Ampl("HiLevAmplConstruct", range, lo, hi, slope, intercept, 24, block);
}
// Logs the channel, then returns whatever XdcrDoublesSetPowerCheck last set.
QEM_CAPI int UnivDigVerify_Power_Thresholds(HWND, _genchan *channel) {
    g_log += FormatString("UnivDigVerify_Power_Thresholds %s\n", Id(channel));
    return g_powerCheck;
}
QEM_CAPI const char *XdcrVirtHardNameStr(int) { return nullptr; }



// Both values are kept until XdcrDoublesReset, which sets them back to null and 0.
QEM_CAPI void XdcrDoublesSetVirtIface(void *iface, int overridden) {
    g_iface = static_cast<_hardinterface *>(iface);
    g_overridden = overridden;
}
QEM_CAPI struct _hardinterface *GenVirtXdcrHardIF(_genchan *channel) {
    // A null channel or null XdcrRec yields null before the interface name is read.
    const auto *r = channel != nullptr ? static_cast<const _genvirtxdcr *>(channel->XdcrRec) : nullptr;
    // An empty HardInterface string gives null even when an interface has been set.
    return r != nullptr && r->HardInterface[0] != '\0' ? g_iface : nullptr;
}
// overridden must be non-null; the interface argument is ignored.
QEM_CAPI int GenVirtXdcrConstruct(_genchan *channel, struct _hardinterface *, int32_t decimation, void *block,
                                  int32_t *overridden) {
    *overridden = g_overridden;
    return Xdcr("GenVirtXdcrConstruct", channel, KIV_GENVIRT_XDCR_SIZE, decimation, block);
}
QEM_CAPI int GenVirtAmplConstruct(_genchan *, float lo, float hi, float slope, float intercept, void *block) {
    return Ampl("GenVirtAmplConstruct", 0, lo, hi, slope, intercept, 28, block);
}

// ---- the calibration operations: recorded, with scripted results ----

namespace {

// Keyed by the exact operation name, such as "HiLevCalRun"; any name not present counts as 1.
std::map<std::string, int> g_results;
// Consumed front first, one set per Values call.
std::deque<std::vector<float>> g_values;
struct ShuntAnswer {
    float zero, shunt, factor;
    int accepted;
};
// Keyed by position in the caller's items array, not by channel.
std::map<int, ShuntAnswer> g_shunts;
// The same defaults are restored by XdcrDoublesResetCal.
float g_calSlope = 2.0f, g_calIntercept = 1.0f, g_zeroShift = 0.5f;
int g_fsResult = 1, g_fsAdjusted = 0;

int ResultOf(const char *op) {
    auto it = g_results.find(op);
    return it != g_results.end() ? it->second : 1;
}

// The log line ends with extra, e.g. "LoLevCalRun CH1 1000 0 check 1 noprompt 0 range 2".
int Run(const char *op, _genchan *c, void *record, double rate, int skip, const std::string &extra = "") {
    g_log += FormatString("%s %s %g %d%s\n", op, Id(c), rate, skip, extra.c_str());
    const int r = ResultOf(op);
    // A zero result leaves the record untouched; otherwise the record is treated as a _genxdcr and
    // the channel must be non-null, since its CalDate is written.
    if (r && record != nullptr) {
        auto *b = static_cast<_genxdcr *>(record);
        b->CalSlope = g_calSlope;
        b->CalIntercept = g_calIntercept;
        snprintf(c->CalDate, sizeof c->CalDate, "run");
    }
    return r;
}

// A zero result yields null; otherwise the caller owns a malloc'd result holding the channel, the
// record as given, and the scripted slope and intercept.
CalCheckResult *Check(const char *op, _genchan *c, void *record, double rate, int skip) {
    g_log += FormatString("%s %s %g %d\n", op, Id(c), rate, skip);
    if (!ResultOf(op))
        return nullptr;
    auto *r = static_cast<CalCheckResult *>(malloc(sizeof(CalCheckResult)));
    *r = CalCheckResult{c, static_cast<_genxdcr *>(record), g_calSlope, g_calIntercept};
    return r;
}

// The first device-set argument is ignored; set supplies the count, and values must hold
// set->ChanCount[kind] floats.
int Values(const char *op, TSpeKIVCardDevSet *, float *values, int kind, TSpeKIVCardDevSet *set, int noPrompt) {
    g_log += FormatString("%s %d\n", op, noPrompt);
    std::vector<float> v;
    if (!g_values.empty()) {
        v = g_values.front();
        g_values.pop_front();
    }
    // Missing entries become 0 and surplus queued values are dropped: a queued {1, 2} with three
    // channels gives 1, 2, 0, and an empty queue gives all zeros.
    for (int i = 0; i < set->ChanCount[kind]; ++i)
        values[i] = static_cast<size_t>(i) < v.size() ? v[static_cast<size_t>(i)] : 0.0f;
    return ResultOf(op);
}

// Returns the scripted result whatever the items hold; items must hold set->ChanCount[kind]
// entries.
int Shunts(const char *op, int kind, TSpeKIVCardDevSet *set, ShuntStepResult *items, int check, int noPrompt) {
    g_log += FormatString("%s check %d noprompt %d\n", op, check, noPrompt);
    for (int i = 0; i < set->ChanCount[kind]; ++i) {
        ShuntStepResult &it = items[i];
        // Logs the caller's inputs for each item before any scripted outputs are written.
        g_log += FormatString("  %s zero %d shunt %d number %d eng %g %g\n", Id(it.Channel), it.ZeroStep, it.ShuntStep,
                              it.ShuntNumber, static_cast<double>(it.ZeroEngValue),
                              static_cast<double>(it.ShuntEngValue));
        auto s = g_shunts.find(i);
        // Items without a scripted answer keep their output fields as the caller left them.
        if (s == g_shunts.end())
            continue;
        it.ZeroSignal = s->second.zero;
        it.ShuntSignal = s->second.shunt;
        it.SignalFactor = s->second.factor;
        it.Accepted = s->second.accepted;
    }
    return ResultOf(op);
}

// A zero result returns before any channel or the results list is touched.
int Zero(const char *op, int kind, TSpeKIVCardDevSet *set, int noPrompt, float target, _ptrList **results) {
    g_log += FormatString("%s kind %d noprompt %d target %g\n", op, kind, noPrompt, static_cast<double>(target));
    const int r = ResultOf(op);
    if (!r)
        return 0;
    int j = 0;
    // Stops at the end of the list or after ChanCount entries, whichever comes first.
    for (_ptrList *e = set->ChanList[kind]; e != nullptr && j < set->ChanCount[kind]; e = e->next, ++j) {
        auto *c = static_cast<_genchan *>(e->data);
        // Each channel needs a non-null XdcrRec; with shift 0.5 an intercept of 1.0 becomes 1.5,
        // and a second run makes it 2.0.
        static_cast<_genxdcr *>(c->XdcrRec)->CalIntercept += g_zeroShift;
        auto *z = static_cast<ZeroAdjResult *>(malloc(sizeof(ZeroAdjResult)));
        *z = ZeroAdjResult{c, g_zeroShift};
        // Each appended ZeroAdjResult is malloc'd here and records the channel and the shift
        // applied.
        PtrListAdd(results, z);
    }
    return r;
}

// adjusted must be non-null; both outputs come from XdcrDoublesSetFullScale whatever the channel
// or mode.
int FullScale(const char *op, _genchan *c, int mode, int *adjusted) {
    g_log += FormatString("%s %s %d\n", op, Id(c), mode);
    *adjusted = g_fsAdjusted;
    return g_fsResult;
}

char *Spec(const char *op, _genchan *c) {
    g_log += FormatString("%s %s\n", op, Id(c));
    // Returns the channel's own SpecText, or null for a null channel.
    return c != nullptr ? c->SpecText : nullptr;
}

} // namespace

// Setting 0 makes that operation fail; the name must match the logged operation name exactly.
QEM_CAPI void XdcrDoublesSetResult(const char *op, int result) { g_results[op] = result; }
// Copies count floats into one new set at the back of the queue.
QEM_CAPI void XdcrDoublesPushValues(const float *values, int count) {
    g_values.emplace_back(values, values + count);
}
// Overwrites any earlier answer for the same index.
QEM_CAPI void XdcrDoublesSetShunt(int index, float zeroSignal, float shuntSignal, float factor, int accepted) {
    g_shunts[index] = ShuntAnswer{zeroSignal, shuntSignal, factor, accepted};
}
QEM_CAPI void XdcrDoublesSetCal(float slope, float intercept) {
    g_calSlope = slope;
    g_calIntercept = intercept;
}
QEM_CAPI void XdcrDoublesSetZeroShift(float shift) { g_zeroShift = shift; }
QEM_CAPI void XdcrDoublesSetFullScale(int result, int adjusted) {
    g_fsResult = result;
    g_fsAdjusted = adjusted;
}
// Everything the calibration doubles were told goes back to its default.
QEM_CAPI void XdcrDoublesResetCal(void) {
    // Neither the log nor the construct-side state is touched here.
    g_results.clear();
    g_values.clear();
    g_shunts.clear();
    g_calSlope = 2.0f;
    g_calIntercept = 1.0f;
    g_zeroShift = 0.5f;
    g_fsResult = 1;
    g_fsAdjusted = 0;
}

QEM_CAPI int GenDigPCCalRun(CounterCalRunRequest r) {
    // Appends the counter kind to the log line, e.g. " kind 1".
    return Run("GenDigPCCalRun", r.Channel, r.Record, r.MasterRate, r.SkipCheck, FormatString(" kind %d", r.Kind));
}
QEM_CAPI int HiLevCalRun(CalRunShortRequest r) {
    return Run("HiLevCalRun", r.Channel, r.Record, r.MasterRate, r.SkipCheck);
}
QEM_CAPI int HlssCalRun(CalRunRequest r) {
    return Run("HlssCalRun", r.Channel, r.Record, r.MasterRate, r.SkipCheck,
               FormatString(" check %d noprompt %d", r.CheckFlag, r.NoPrompt));
}
QEM_CAPI int LoLevCalRun(LoLevCalRunArgs r) {
    return Run("LoLevCalRun", r.Channel, r.Record, r.MasterRate, r.SkipCheck,
               FormatString(" check %d noprompt %d range %d", r.CheckFlag, r.NoPrompt, r.ShuntRangeMode));
}
QEM_CAPI int GenTCCalRun(CalRunRequest r) {
    return Run("GenTCCalRun", r.Channel, r.Record, r.MasterRate, r.SkipCheck);
}
QEM_CAPI int BridgeCalRun(CalRunRequest r) {
    return Run("BridgeCalRun", r.Channel, r.Record, r.MasterRate, r.SkipCheck);
}
QEM_CAPI int UnivDigCalRun(CalRunShortRequest r) {
    return Run("UnivDigCalRun", r.Channel, r.Record, r.MasterRate, r.SkipCheck);
}
QEM_CAPI int GenVirtCalRun(CalRunShortRequest r) {
    return Run("GenVirtCalRun", r.Channel, r.Record, r.MasterRate, r.SkipCheck);
}
QEM_CAPI CalCheckResult *GenDigPCCalCheck(int kind, _genchan *c, struct _netnode *, long, void *rec, float rate,
                                          int skip) {
    // The kind goes on its own line, so each call adds two log lines.
    g_log += FormatString("kind %d\n", kind);
    return Check("GenDigPCCalCheck", c, rec, rate, skip);
}
// Each generated function logs and looks up its result under its own name through the stringized
// argument.
#define XD_CHECK(name)                                                                                                 \
    QEM_CAPI CalCheckResult *name(_genchan *c, struct _netnode *, long, void *rec, float rate, int skip) {            \
        return Check(#name, c, rec, rate, skip);                                                                       \
    }
XD_CHECK(HiLevCalCheck)
XD_CHECK(HlssCalCheck)
XD_CHECK(LoLevCalCheck)
XD_CHECK(GenTCCalCheck)
XD_CHECK(BridgeCalCheck)
XD_CHECK(UnivDigCalCheck)
XD_CHECK(GenVirtCalCheck)
#undef XD_CHECK

QEM_CAPI int GetGrpHiLevCalValues(HWND, TSharedGlobal *, TSpeKIVCardDevSet *set, float, float *values, int noPrompt) {
    // The set is passed as both the ignored first argument and the count source; the kind index is
    // fixed per function.
    return Values("GetGrpHiLevCalValues", set, values, 1, set, noPrompt);
}
QEM_CAPI int GetGrpHlssCalValues(TSharedGlobal *, TSpeKIVCardDevSet *set, float, float *values, int noPrompt) {
    return Values("GetGrpHlssCalValues", set, values, 2, set, noPrompt);
}
QEM_CAPI int GetGrpLoLevCalValues(TSharedGlobal *, TSpeKIVCardDevSet *set, float, float *values, int noPrompt) {
    return Values("GetGrpLoLevCalValues", set, values, 3, set, noPrompt);
}
QEM_CAPI int GetGrpBridgeCalValues(TSharedGlobal *, TSpeKIVCardDevSet *set, float, float *values, int noPrompt) {
    return Values("GetGrpBridgeCalValues", set, values, 12, set, noPrompt);
}
QEM_CAPI int GetGrpGenVirtCalValues(HWND, TSharedGlobal *, int, TSpeKIVCardDevSet *set, float, float *values,
                                    int noPrompt) {
    return Values("GetGrpGenVirtCalValues", set, values, 6, set, noPrompt);
}
QEM_CAPI int GetLoLevCalShunt(void *, TSharedGlobal *, TSpeKIVCardDevSet *set, ShuntStepResult *items, int, int check,
                              int range, int noPrompt, ShuntCheckReport *) {
    // The range goes on its own line ahead of the shunt lines.
    g_log += FormatString("range %d\n", range);
    return Shunts("GetLoLevCalShunt", 3, set, items, check, noPrompt);
}
QEM_CAPI int GetHlssCalShunt(void *, TSharedGlobal *, TSpeKIVCardDevSet *set, ShuntStepResult *items, int, int check,
                             int noPrompt, ShuntCheckReport *) {
    return Shunts("GetHlssCalShunt", 2, set, items, check, noPrompt);
}
QEM_CAPI int GetBridgeCalShunt(void *, TSharedGlobal *, TSpeKIVCardDevSet *set, ShuntStepResult *items, int,
                               int check, int noPrompt, ShuntCheckReport *) {
    return Shunts("GetBridgeCalShunt", 12, set, items, check, noPrompt);
}
QEM_CAPI int GenDigPCGrpZeroAdj(CounterZeroAdjRequest r) {
    // Kind 1 selects list index 0; any other kind selects 10.
    return Zero("GenDigPCGrpZeroAdj", r.Kind == 1 ? 0 : 10, r.Set, r.NoPrompt, r.Target, r.Results);
}
QEM_CAPI int HiLevGrpZeroAdj(ZeroAdjRequest r) {
    return Zero("HiLevGrpZeroAdj", 1, r.Set, r.NoPrompt, r.Target, r.Results);
}
QEM_CAPI int HlssGrpZeroAdj(ZeroAdjRequest r) {
    return Zero("HlssGrpZeroAdj", 2, r.Set, r.NoPrompt, r.Target, r.Results);
}
QEM_CAPI int LoLevGrpZeroAdj(ZeroAdjRequest r) {
    return Zero("LoLevGrpZeroAdj", 3, r.Set, r.NoPrompt, r.Target, r.Results);
}
QEM_CAPI int BridgeGrpZeroAdj(ZeroAdjRequest r) {
    return Zero("BridgeGrpZeroAdj", 12, r.Set, r.NoPrompt, r.Target, r.Results);
}
QEM_CAPI int UnivDigGrpZeroAdj(ZeroAdjRequest r) {
    return Zero("UnivDigGrpZeroAdj", 14, r.Set, r.NoPrompt, r.Target, r.Results);
}
QEM_CAPI int GenTCGrpZeroAdj(TypedZeroAdjRequest r) {
    // TypeCode 110 selects list index 8; any other code selects 9.
    return Zero("GenTCGrpZeroAdj", r.TypeCode == 110 ? 8 : 9, r.Set, r.NoPrompt, r.Target, r.Results);
}
QEM_CAPI int GenVirtGrpZeroAdj(TypedZeroAdjRequest r) {
    // The list index comes from CDSIndexFromXdcrType for the given type code.
    return Zero("GenVirtGrpZeroAdj", CDSIndexFromXdcrType(r.TypeCode), r.Set, r.NoPrompt, r.Target, r.Results);
}
QEM_CAPI int GenDigPCFSSigChk(HWND, _genchan *c, void *, int mode, int *adjusted) {
    return FullScale("GenDigPCFSSigChk", c, mode, adjusted);
}
QEM_CAPI int LoLevFSSigChk(HWND, _genchan *c, _genxdcr *, int mode, int *adjusted) {
    return FullScale("LoLevFSSigChk", c, mode, adjusted);
}
QEM_CAPI int GenTCFSSigChk(HWND, _genchan *c, void *, int mode, int *adjusted) {
    return FullScale("GenTCFSSigChk", c, mode, adjusted);
}
QEM_CAPI int UnivDigFSSigChk(HWND, _genchan *c, void *, int mode, int *adjusted) {
    return FullScale("UnivDigFSSigChk", c, mode, adjusted);
}
QEM_CAPI char *XDGenDigPCBldSpecStr(int kind, _genchan *c) {
    // The kind goes on its own line before the spec line.
    g_log += FormatString("kind %d\n", kind);
    return Spec("XDGenDigPCBldSpecStr", c);
}
QEM_CAPI char *XDHiLevBldSpecStr(_genchan *c) { return Spec("XDHiLevBldSpecStr", c); }
QEM_CAPI char *XDHlssBldSpecStr(_genchan *c) { return Spec("XDHlssBldSpecStr", c); }
QEM_CAPI char *XDLoLevBldSpecStr(_genchan *c) { return Spec("XDLoLevBldSpecStr", c); }
QEM_CAPI char *XDGenTCBldSpecStr(_genchan *c) { return Spec("XDGenTCBldSpecStr", c); }
QEM_CAPI char *XDBridgeBldSpecStr(_genchan *c) { return Spec("XDBridgeBldSpecStr", c); }
QEM_CAPI char *XDUnivDigBldSpecStr(_genchan *c) { return Spec("XDUnivDigBldSpecStr", c); }
QEM_CAPI char *XDVirtualBldSpecStr(_genchan *c) { return Spec("XDVirtualBldSpecStr", c); }
