// Group calibration: the named channels of one device sorted by the scheme of their two
// calibration steps and calibrated class by class, in parallel where the scheme allows it
// (one shunt pass, one pair of imposed values for a whole class) and by the type's own
// interactive run otherwise. Also the class and single checks, the group zero adjustment
// and the deletion of calibrations, which share the plan, the steps and the full-scale
// follow-up.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "chan.h"
#include "qemgroupcal.h"
#include "qemdates.h"

using namespace chan;

namespace {

// The plan's positions: scheme codes in their processing order.
constexpr const int (&kSchemes)[GROUPCAL_CLASSES] = kGroupCalSchemes;
// Every scheme code that is missing from kSchemes lands at this last plan position. Classes whose
// parallel run is declined are also moved here, and they run one channel at a time after all
// parallel classes.
constexpr int kSerialPos = 14;

// This is a linear search, so a scheme listed twice in the table resolves to its first position.
int PosOf(int scheme) {
    for (int i = 0; i < GROUPCAL_CLASSES; ++i)
        if (kSchemes[i] == scheme)
            return i;
    return kSerialPos;
}

// The CDS kind of a parallel scheme: the last digit names the type (0 low level, 1 high
// level, 2 smart module, 3 CAT PCM, 4 bridge); the shunt schemes 20-22 name low level,
// smart module and bridge.
int KindOfScheme(int scheme) {
    switch (scheme) {
    case 20: return 3;
    case 21: return 2;
    case 22: return 12;
    default: break;
    }
    static const int kByDigit[] = {3, 1, 2, 6, 12};
    // For example, 42 has digit 2 and gives kind 2, and 34 gives kind 12. A negative scheme has a
    // negative remainder and gives -1.
    const int d = scheme % 10;
    return d >= 0 && d < 5 ? kByDigit[d] : -1;
}

std::string TypeName(int kind) {
    switch (kind) {
    case 1: return T("TEXT_XDCR_HILEV_NAME");
    case 2: return T("TEXT_XDCR_HLSS_NAME");
    case 3: return T("TEXT_XDCR_LOLEV_NAME");
    case 12: return T("TEXT_XDCR_BRIDGE_NAME");
    case 6: {
        // Kind 6 is named after virtual hardware code 108, the same code PrepKind and
        // ReadCalValues pass for that kind.
        const char *n = XdcrVirtHardNameStr(108);
        return n != nullptr ? n : "";
    }
    default: return "";
    }
}

// Returns Notify's answer unchanged. Callers treat 0 from a kQuestion prompt as consent and 1 from
// a kInfoOkCancel prompt as OK.
int Ask(const std::string &text, UINT type) { return Notify(QEM_MAIN_WND, text, "TEXT_CAP_QEM", type); }
void Error(const std::string &text) { Ask(text, kError); }

int ListCount(const _ptrList *l) {
    int n = 0;
    for (; l != nullptr; l = l->next)
        ++n;
    return n;
}

// A date of "n/a" counts as uncalibrated here, just like an empty one.
bool Uncalibrated(const _genchan *c) { return c->CalDate[0] == '\0' || strcmp(c->CalDate, "n/a") == 0; }

// Only list nodes are released; the channels they point at belong to the caller.
void FreePlan(GroupCalPlan *plan) {
    for (int i = 0; i < GROUPCAL_CLASSES; ++i) {
        PtrListDest(&plan->Channels[i]);
        plan->Count[i] = 0;
    }
}

// A list whose elements are malloc'd records the list owns.
void FreeRecords(_ptrList **list) {
    // Each record is freed before the nodes are destroyed. After PtrListDest the data pointers can
    // no longer be reached.
    for (_ptrList *p = *list; p != nullptr; p = p->next)
        free(p->data);
    PtrListDest(list);
}

// The channel's spec string, rebuilt by its type.
void RebuildSpec(_genchan *c, int kind) {
    // Kinds 0 and 10 share the digital PC builder, with variant 1 or 2. A kind not listed builds
    // nothing.
    switch (kind) {
    case 0: XDGenDigPCBldSpecStr(1, c); break;
    case 10: XDGenDigPCBldSpecStr(2, c); break;
    case 1: XDHiLevBldSpecStr(c); break;
    case 2: XDHlssBldSpecStr(c); break;
    case 3: XDLoLevBldSpecStr(c); break;
    case 8:
    case 9: XDGenTCBldSpecStr(c); break;
    case 12: XDBridgeBldSpecStr(c); break;
    case 14: XDUnivDigBldSpecStr(c); break;
    case 4:
    case 5:
    case 6:
    case 7:
    case 11:
    case 13: XDVirtualBldSpecStr(c); break;
    default: break;
    }
}

// The full-scale check in its asking mode against the signal limits of the channel's kind.
int FullScaleCheck(_genchan *c, int kind, int *adjusted) {
    // Mode 5 is the asking mode passed to every check below. Kinds with a check of their own
    // return directly, while the rest compute signal limits for the generic check.
    constexpr int kAsk = 5;
    _genxdcr *block = GetGenericXdcr(c);
    void *rec = c->XdcrRec;
    float lo = 0.0f, hi = 0.0f;
    switch (kind) {
    case 0:
    case 10: return GenDigPCFSSigChk(QEM_MAIN_WND, c, rec, kAsk, adjusted);
    case 3: return LoLevFSSigChk(QEM_MAIN_WND, c, block, kAsk, adjusted);
    case 8:
    case 9: return GenTCFSSigChk(QEM_MAIN_WND, c, rec, kAsk, adjusted);
    case 14: return UnivDigFSSigChk(QEM_MAIN_WND, c, rec, kAsk, adjusted);
    case 1: HiLevGetSigLimits(static_cast<const _hilevxdcr *>(rec)->XdcrMode, &lo, &hi); break;
    case 2: {
        const auto *h = static_cast<const _hlssxdcr *>(rec);
        int parm = h->XdcrMode;
        if (h->SmartType == 5 && h->SmartParms != nullptr)
            parm = static_cast<const _smarttcparms *>(h->SmartParms)->TCType;
        else if (IsSmartBridgeType(h->SmartType) && h->SmartParms != nullptr) {
            const float e = static_cast<const _smartbridgeparms *>(h->SmartParms)->Excitation;
            // Truncated toward zero; a value no int holds gives no limits of its own.
            parm = isfinite(e) && fabsf(e) < 2147483520.0f ? static_cast<int>(e) : 0;
        }
        HlssGetSigLimits(h->SmartType, parm, &lo, &hi);
        break;
    }
    case 12:
        lo = -10.0f;
        hi = 10.0f;
        break;
    case 6:
        // A source bit length of n gives an upper limit of 2^n - 1 with a lower limit of 0. For
        // example, 12 bits give 4095.
        hi = static_cast<float>(ldexp(1.0, static_cast<const _genvirtxdcr *>(rec)->SrcDataBitLength) - 1.0);
        break;
    case 4:
    case 5:
    case 7:
    case 11:
    case 13:
        lo = static_cast<const _genvirtxdcr *>(rec)->SigDataMin;
        hi = static_cast<const _genvirtxdcr *>(rec)->SigDataMax;
        break;
    // An unlisted kind reports 1 and leaves `adjusted` untouched, so FollowUp asks nothing for it.
    default: return 1;
    }
    return GenXdcrFSSigChk(QEM_MAIN_WND, c, block, lo, hi, kAsk, adjusted);
}

// What every newly calibrated channel gets: the full-scale check while the user wants
// them, the prerun zero check when the limits moved, and its spec string.
void FollowUp(_genchan *c, int *warnings) {
    const int kind = GetGenXdcrCDSType(c);
    int result = 1, adjusted = 0;
    // The warnings flag is shared by every channel of a run. Once it drops to 0, no later channel
    // gets the full-scale check.
    const bool asked = *warnings == 1;
    if (asked) {
        result = FullScaleCheck(c, kind, &adjusted);
        if (adjusted)
            ChkValidPrerunFS(QEM_MAIN_WND, c, GetGenericXdcr(c), 4);
    }
    // The spec string is rebuilt whether or not the check ran, so the new calibration always shows
    // in it.
    RebuildSpec(c, kind);
    // Only a failed check that made no change prompts. Any answer other than 0 turns off the
    // checks for the rest of the run.
    if (asked && result == 0 && !adjusted && Ask(T("TEXT_CONT_QEM_WARNINGS"), kQuestion) != 0)
        *warnings = 0;
}

// A slope that a calibration may store: finite and from a divisor that is not 0.
bool SlopeOf(float eng, float signal, float *slope) {
    // The slope is written even when it turns out infinite or NaN, so callers must not use it
    // after a false return.
    if (signal == 0.0f)
        return false;
    *slope = eng / signal;
    return isfinite(*slope) != 0;
}

void RejectSlope(const _genchan *c) { Error(F("TEXT_CAL_SLOPE_REJECTED", FirstID(c))); }

// The shared state a step talks through: that of its first channel.
TSharedGlobal *SharedOf(_ptrList *channels) {
    // Channels are assumed to share one global state, so only the first channel's pointer is
    // consulted.
    return channels != nullptr && channels->data != nullptr ? static_cast<_genchan *>(channels->data)->Shared
                                                            : nullptr;
}

// The common opening of a parallel step: wait message, node, rate, card device set and
// the kind's preparation with raw signals, then the control sub-link. On failure
// everything it opened is closed and the set freed.
struct StepSession {
    // This stays null until open() succeeds far enough, and endLink() uses it.
    TSharedGlobal *g = nullptr;
    TSpeKIVCardDevSet set{};
    // This is set once the card lists exist, so close() frees them only once. Both the failure
    // paths and the destructor rely on that.
    bool grouped = false;

    template <typename Prep>
    bool open(_ptrList *channels, _netnode *node, int nodeIndex, int kind, float *rate, int *skip, Prep prep) {
        // The steps run in this order: wait message, node open, rate setup if needed, card lists,
        // the kind's preparation, then the control link. A caller that gets true must call
        // endLink() to report and close the node.
        g = SharedOf(channels);
        if (g == nullptr)
            return false;
        void *wait = nullptr;
        InitKIVWaitMsg(&wait, F("TEXT_CHAN_CALIB_SETUP", TypeName(kind).c_str()).c_str());
        if (NetNodeOpen(node, nodeIndex, g, 1) != 0) {
            ExitKIVWaitMsg(wait);
            return false;
        }
        bool ok = true;
        // A rate of 0 means no setup has been prepared. A fresh setup also resets skip to 0, and
        // both values flow back to the caller through the pointers.
        if (*rate == 0.0f) {
            int state = 0;
            ok = PrepKIVSetupTask(g, rate, 1, &state, 1) != 0;
            if (ok)
                *skip = 0;
        }
        CreateCardDevLists(channels, &set);
        grouped = true;
        // A failed rate setup skips the preparation, but the card lists are still freed on that
        // path.
        ok = ok && prep(&set, *rate, *skip) != 0;
        if (!ok) {
            ExitKIVWaitMsg(wait);
            NetNodeClose(g);
            close();
            return false;
        }
        ok = ControlLinkOpen(g, 1) != 0;
        ExitKIVWaitMsg(wait);
        if (!ok) {
            NetNodeClose(g);
            close();
        }
        return ok;
    }
    // Reports and closes the control link, then closes the node. The card lists stay alive so the
    // caller can still read Positions afterwards.
    void endLink() {
        CloseAndReport(g);
        NetNodeClose(g);
    }
    void close() {
        if (grouped)
            FreeCardDevLists(&set);
        grouped = false;
    }
    ~StepSession() { close(); }
};

// Only five kinds have a group preparation. Any other kind returns 0, which makes
// StepSession::open fail.
int PrepKind(int kind, TSpeKIVCardDevSet *set, float rate, int skip) {
    switch (kind) {
    case 1: return PrepGrpHiLevXdcr(set, 1, rate, skip);
    case 2: return PrepGrpHlssXdcr(set, 1, rate, skip, 1, nullptr);
    case 3: return PrepGrpLoLevXdcr(set, 1, rate, skip, 1, nullptr);
    case 12: return PrepGrpBridgeXdcr(set, 1, rate, skip, 1, nullptr);
    case 6: return PrepGrpGenVirtXdcr(set, 108, 1, rate, skip);
    default: return 0;
    }
}

// The parallel shunt calibration of one class, all of one type (CDS kind 3, 2 or 12).
int Shunt(int kind, int count, _ptrList *channels, _netnode *node, int nodeIndex, int32_t *flags, int planConfirmed,
          int checkFlag, float rate, int skip, ShuntLoopLog *loopLog) {
    StepSession s;
    if (!s.open(channels, node, nodeIndex, kind, &rate, &skip,
                [&](TSpeKIVCardDevSet *set, float r, int k) { return PrepKind(kind, set, r, k); }))
        return 0;
    const int n = s.set.ChanCount[kind];
    // The vector always has at least one element, so items.data() is never null even when the set
    // is empty.
    std::vector<GroupShuntItem> items(static_cast<size_t>(n > 0 ? n : 1));
    void *lastRecord = nullptr;
    int j = 0;
    for (_ptrList *e = s.set.ChanList[kind]; e != nullptr && j < n; e = e->next, ++j) {
        auto *c = static_cast<_genchan *>(e->data);
        const _genxdcr *b = GetGenericXdcr(c);
        GroupShuntItem &it = items[static_cast<size_t>(j)];
        it = GroupShuntItem{};
        it.Channel = c;
        for (int st = 0; st < 2; ++st) {
            const _calstep &step = b->Step[st];
            if (step.Mode == 5) {
                it.ZeroStep = st;
                it.ZeroEngValue = step.EngValue;
            } else if (IsShuntSpan(step.Mode, b)) {
                it.ShuntStep = st;
                it.ShuntEngValue = step.EngValue;
                // The shunt number counts from mode 6. For example, a step with mode 7 selects
                // shunt 1.
                it.ShuntNumber = step.Mode - 6;
            }
        }
        // The type routine gets the record of the last channel in the set as its template.
        lastRecord = c->XdcrRec;
    }
    int result = 0;
    if (n > 0) {
        if (kind == 3)
            result = GetLoLevCalShunt(lastRecord, s.g, &s.set, items.data(), 1, checkFlag, s.g->LLBShuntCalModePref,
                                      planConfirmed, loopLog);
        else if (kind == 2)
            result = GetHlssCalShunt(lastRecord, s.g, &s.set, items.data(), 1, checkFlag, planConfirmed, loopLog);
        else
            result = GetBridgeCalShunt(lastRecord, s.g, &s.set, items.data(), 1, checkFlag, planConfirmed, loopLog);
    }
    // The hardware session is closed before any result is applied, so it ends even if every slope
    // is rejected.
    s.endLink();
    char today[16] = "";
    GetCurrDate(today, nullptr);
    for (int i = 0; i < n; ++i) {
        const GroupShuntItem &it = items[static_cast<size_t>(i)];
        if (!it.Accepted)
            continue;
        _genchan *c = it.Channel;
        _genxdcr *b = GetGenericXdcr(c);
        float slope = 0.0f;
        // For example, shunt eng 1000 with signal 2.0 and factor 1 gives slope 500. A zero signal
        // of 0.01 with zero eng 0 then gives intercept 0 - 500 * 0.01 = -5.
        if (!SlopeOf(it.ShuntEngValue, it.ShuntSignal * it.SignalFactor, &slope)) {
            RejectSlope(c);
            continue;
        }
        // Positions maps the set's order back to the channel's place in the caller's class list.
        // Without a map the set index is used as is, and out-of-range places are not flagged.
        const int32_t at = s.set.Positions[kind] != nullptr ? s.set.Positions[kind][i] : i;
        if (at >= 0 && at < count)
            flags[at] = 1;
        b->CalSlope = slope;
        // Masking with 1 keeps the stored step index at 0 or 1 whatever the item holds.
        b->Step[it.ZeroStep & 1].SigValue = it.ZeroSignal;
        b->Step[it.ShuntStep & 1].SigValue = it.ShuntSignal;
        b->CalIntercept = it.ZeroEngValue - slope * it.ZeroSignal;
        b->CalExpSpan = fabsf(it.ShuntEngValue);
        snprintf(c->CalDate, sizeof c->CalDate, "%s", today);
    }
    return result;
}

int ReadCalValues(int kind, TSharedGlobal *g, TSpeKIVCardDevSet *set, float *values, int several) {
    switch (kind) {
    case 1: return GetGrpHiLevCalValues(QEM_MAIN_WND, g, set, 0.0f, values, several);
    case 2: return GetGrpHlssCalValues(g, set, 0.0f, values, several);
    case 3: return GetGrpLoLevCalValues(g, set, 0.0f, values, several);
    case 12: return GetGrpBridgeCalValues(g, set, 0.0f, values, several);
    case 6: return GetGrpGenVirtCalValues(QEM_MAIN_WND, g, 108, set, 0.0f, values, several);
    default: return 0;
    }
}

// " [Eng Value = %g %s]" when every channel's step is an External Value of one value.
std::string ValueText(_ptrList *list, int step, const std::string &units) {
    // Returns an empty string when the channels disagree on that step, and the caller then tries
    // the other step.
    float v = 0.0f;
    if (!SameGrpChanEngCal(list, step, &v))
        return "";
    return FormatString(" [Eng Value = %g %s]", static_cast<double>(v), units.c_str());
}

} // namespace

// ---- the exports and steps ----

QEM_CAPI void _TAPI_GroupCal_CountCalClasses(_ptrList *channels, GroupCalPlan *plan) {
    // The plan must start zeroed. A channel is counted only when it was actually added to its
    // position's list.
    if (plan == nullptr)
        return;
    for (_ptrList *p = channels; p != nullptr; p = p->next) {
        auto *c = static_cast<_genchan *>(p->data);
        const int at = PosOf(GenXdcrCalModeClass(c->Prefix, GetGenericXdcr(c)));
        if (PtrListAdd(&plan->Channels[at], c) >= 0)
            ++plan->Count[at];
    }
}

QEM_CAPI void _TAPI_GroupCal_ConfirmExtParallel(GroupCalPlan *plan) {
    if (plan == nullptr)
        return;
    // For each external class, a single channel moves to the serial list without a question. With
    // two or more channels, an answer of 0 keeps the class parallel. For example, three channels
    // of scheme 31 ask the two-value question with 3 and the high-level name, and a non-zero
    // answer appends all three to the serial list.
    for (int scheme : {40, 41, 42, 44, 43, 30, 31, 32, 34, 33}) {
        const int at = PosOf(scheme);
        const int n = plan->Count[at];
        if (n == 0)
            continue;
        if (n >= 2) {
            const char *key = scheme >= 40 ? "TEXT_XDCR_1EXT_PARALLEL_CAL" : "TEXT_XDCR_2EXT_PARALLEL_CAL";
            if (Ask(F(key, n, TypeName(KindOfScheme(scheme)).c_str()), kQuestion) == 0)
                continue;
        }
        for (_ptrList *p = plan->Channels[at]; p != nullptr; p = p->next)
            if (PtrListAdd(&plan->Channels[kSerialPos], p->data) >= 0)
                ++plan->Count[kSerialPos];
        PtrListDest(&plan->Channels[at]);
        plan->Count[at] = 0;
    }
}

namespace {
// Position 0 is left out of the total. Its channels run serially before everything else, and
// neither the order dialog nor the rate preparation counts them.
int PlanTotal(const GroupCalPlan *plan) {
    int total = 0;
    for (int i = 1; i < GROUPCAL_CLASSES; ++i)
        total += plan->Count[i];
    return total;
}
} // namespace

QEM_CAPI int _TAPI_GroupCal_ConfirmOrder(HWND owner, const GroupCalPlan *plan, int checkFlag, int loops) {
    if (plan == nullptr)
        return 0;
    // With one channel or none beyond position 0 and no shunt loop, nothing is shown and the order
    // counts as confirmed.
    if (PlanTotal(plan) <= 1 && loops == 0)
        return 1;
    const std::string check = checkFlag ? T("TEXT_CHECK") : "";
    std::string text = loops != 0 ? F("TEXT_ORDERED_CAL1", static_cast<long>(loops)) : T("TEXT_ORDERED_CAL2");
    static const char *const kShunt[] = {"TEXT_ORDERED_CAL_LOSHUNT", "TEXT_ORDERED_CAL_HLSS_SHUNT",
                                         "TEXT_ORDERED_CAL_BRIDGE_SHUNT"};
    for (int i = 0; i < 3; ++i)
        if (plan->Count[1 + i] != 0)
            text += F(kShunt[i], plan->Count[1 + i], check.c_str());
    for (int at = 4; at < kSerialPos; ++at) {
        const int n = plan->Count[at];
        if (n == 0)
            continue;
        // External classes at positions 4 to 13 are described as two external values when their
        // scheme is below 40, and as an external value with a defined span otherwise.
        const char *key = kSchemes[at] < 40 ? "TEXT_ORDERED_CAL_EXTEXT" : "TEXT_ORDERED_CAL_EXTDEF";
        text += F(key, n, TypeName(KindOfScheme(kSchemes[at])).c_str(), check.c_str());
    }
    if (plan->Count[kSerialPos] != 0)
        text += F("TEXT_ORDERED_CAL_SERIAL", plan->Count[kSerialPos], check.c_str());
    if (loops != 0)
        text += T("TEXT_STOP_SHUNTCAL_LOOP");
    return Notify(owner, text, "TEXT_CAP_QEM", kInfoOkCancel) == 1 ? 1 : 0;
}

// The node is opened only for the rate preparation and is closed again before returning.
QEM_CAPI int _TAPI_GroupCal_PrepSetup(_netnode *node, int nodeIndex, TSharedGlobal *g, float *rate) {
    InitKIVWait();
    int result = 0;
    if (NetNodeOpen(node, nodeIndex, g, 1) == 0) {
        int state = 0;
        result = PrepKIVSetupTask(g, rate, 1, &state, 1) != 0 ? 1 : 0;
        NetNodeClose(g);
    }
    ExitKIVWait();
    return result;
}

namespace {

int RunSerial(_ptrList *channels, _netnode *node, int nodeIndex, float rate, int skip, int *warnings, int *any) {
    for (_ptrList *p = channels; p != nullptr; p = p->next) {
        auto *c = static_cast<_genchan *>(p->data);
        const int kind = GetGenXdcrCDSType(c);
        // Kinds outside 0 to 14 are skipped without a message. The default case below covers the
        // remaining virtual kinds 4 to 7, 11 and 13.
        if (kind < 0 || kind > 14)
            continue;
        void *rec = c->XdcrRec;
        const int pref = c->Shared != nullptr ? c->Shared->LLBShuntCalModePref : 0;
        int ok = 0;
        switch (kind) {
        case 0:
        case 10: ok = GenDigPCCalRun({kind == 0 ? 1 : 2, c, node, nodeIndex, rec, rate, skip}); break;
        case 1: ok = HiLevCalRun({c, node, nodeIndex, rec, rate, skip}); break;
        case 2: ok = HlssCalRun({c, node, nodeIndex, rec, 0, rate, skip, 0}); break;
        case 3: ok = LoLevCalRun({c, node, nodeIndex, rec, 0, rate, skip, 0, pref}); break;
        case 8:
        case 9: ok = GenTCCalRun({c, node, nodeIndex, rec, 0, rate, skip, 0}); break;
        case 12: ok = BridgeCalRun({c, node, nodeIndex, rec, 0, rate, skip, 0}); break;
        case 14: ok = UnivDigCalRun({c, node, nodeIndex, rec, rate, skip}); break;
        default: ok = GenVirtCalRun({c, node, nodeIndex, rec, rate, skip}); break;
        }
        // The first failed run stops the remaining channels. Channels already calibrated keep
        // their results and their follow-up.
        if (!ok)
            return 0;
        *any = 1;
        FollowUp(c, warnings);
    }
    return 1;
}

// One parallel class: its scheme's step, then the follow-up of every channel it calibrated.
int RunClass(int scheme, int count, _ptrList *channels, _netnode *node, int nodeIndex, int planConfirmed, float rate,
             int skip, int *warnings, int *any) {
    const int kind = KindOfScheme(scheme);
    // Flags index the channels in class-list order, which is also the order the Positions map
    // points into. At least one element is kept so data() stays valid.
    std::vector<int32_t> flags(static_cast<size_t>(count > 0 ? count : 1), 0);
    int result = 0;
    if (scheme >= 20 && scheme <= 22)
        result = Shunt(kind, count, channels, node, nodeIndex, flags.data(), planConfirmed, 0, rate, skip, nullptr);
    else if ((scheme >= 30 && scheme <= 34) || (scheme >= 40 && scheme <= 44))
        result = _TAPI_GroupCal_External(kind, scheme, count, channels, node, nodeIndex, flags.data(), planConfirmed,
                                         0, rate, skip, nullptr);
    else
        return 0;
    int j = 0;
    for (_ptrList *p = channels; p != nullptr && j < count; p = p->next, ++j)
        if (flags[static_cast<size_t>(j)] == 1) {
            *any = 1;
            FollowUp(static_cast<_genchan *>(p->data), warnings);
        }
    return result;
}

} // namespace

QEM_CAPI int _TAPI_GroupCal_DoRunCals(GroupCalPlan *plan, _netnode *node, int nodeIndex, TSharedGlobal *g,
                                      float rate, int skip) {
    // The order is position 0 serially, then the rate preparation and order confirmation, then
    // each parallel class, then the serial list. The return value reports whether any channel was
    // calibrated, not whether every step succeeded.
    if (plan == nullptr)
        return 0;
    int any = 0, ok = 1, warnings = 1, planConfirmed = 1;
    const int total = PlanTotal(plan);
    if (plan->Count[0] != 0)
        ok = RunSerial(plan->Channels[0], node, nodeIndex, rate, skip, &warnings, &any);
    if (ok && rate == 0.0f && total != 0) {
        ok = _TAPI_GroupCal_PrepSetup(node, nodeIndex, g, &rate);
        if (ok)
            skip = 0;
    }
    if (ok)
        ok = _TAPI_GroupCal_ConfirmOrder(QEM_MAIN_WND, plan, 0, 0);
    // One channel means ConfirmOrder showed no dialog, so the class steps are told that no plan
    // was confirmed.
    if (total == 1)
        planConfirmed = 0;
    for (int at = 1; at < kSerialPos && ok; ++at)
        if (plan->Count[at] != 0)
            ok = RunClass(kSchemes[at], plan->Count[at], plan->Channels[at], node, nodeIndex, planConfirmed, rate,
                          skip, &warnings, &any);
    // The result of the final serial pass is not checked, because only `any` is returned.
    if (ok && plan->Count[kSerialPos] != 0)
        RunSerial(plan->Channels[kSerialPos], node, nodeIndex, rate, skip, &warnings, &any);
    return any;
}

namespace {

// Finds and opens the node, checks the device (no initialised test, the setup's master
// rate) and closes it again.
bool CheckDevice(TSharedGlobal *g, const char *nodeName, _netnode **node, int *index, float *rate) {
    // The node is found by name and then opened only to prepare the setup, and it is closed before
    // returning. The index and rate are written for the caller's later steps.
    InitKIVWait();
    SetupNetNodeByName(g, nodeName, node, index);
    if (NetNodeOpen(*node, *index, g, 1) != 0) {
        ExitKIVWait();
        return false;
    }
    int state = 0;
    const bool ok = PrepKIVSetupTask(g, rate, 0, &state, 1) != 0;
    NetNodeClose(g);
    ExitKIVWait();
    return ok;
}

} // namespace

QEM_CAPI int _TAPI_GroupCal_External(int kind, int scheme, int count, _ptrList *channels, _netnode *node,
                                     int nodeIndex, int32_t *flags, int, int, float rate, int skip, ShuntLoopLog *) {
    // All flags are cleared first, so every channel that is not flagged below counts as not
    // calibrated.
    if (flags == nullptr || count <= 0)
        return 0;
    for (int i = 0; i < count; ++i)
        flags[i] = 0;
    const bool two = scheme >= 30 && scheme <= 34;
    StepSession s;
    if (!s.open(channels, node, nodeIndex, kind, &rate, &skip,
                [&](TSpeKIVCardDevSet *set, float r, int k) { return PrepKind(kind, set, r, k); }))
        return 0;
    // Prompts appear only for two or more channels; a single channel is read without asking.
    const int several = count >= 2 ? 1 : 0;
    const int n = s.set.ChanCount[kind];
    _ptrList *members = s.set.ChanList[kind];
    std::vector<float> x1(static_cast<size_t>(n > 0 ? n : 1), 0.0f), x2(x1.size(), 0.0f);
    const std::string name = TypeName(kind);
    char units[QEM_UNITS_SIZE] = "";
    std::string unitText = SameGrpChanUnits(members, units) ? units : "(units vary)";
    int ok = n > 0 ? 1 : 0;
    if (ok && several) {
        // The prompt shows the one shared engineering value. It is taken from step 0 when the
        // channels agree there and from step 1 otherwise.
        std::string value = ValueText(members, 0, unitText);
        if (value.empty())
            value = ValueText(members, 1, unitText);
        ok = Ask(F(two ? "TEXT_IMPOSE_1ST_EXTVAL" : "TEXT_IMPOSE_ONLY_EXTVAL", value.c_str(), count, name.c_str()),
                 kInfoOkCancel) == 1;
    }
    if (ok)
        ok = ReadCalValues(kind, s.g, &s.set, x1.data(), several);
    if (ok && two) {
        if (several)
            ok = Ask(F("TEXT_IMPOSE_2ND_EXTVAL", ValueText(members, 1, unitText).c_str(), count, name.c_str()),
                     kInfoOkCancel) == 1;
        if (ok)
            ok = ReadCalValues(kind, s.g, &s.set, x2.data(), several);
    }
    // The link is closed before results are computed, as in the shunt step.
    s.endLink();
    if (!ok)
        return 0;
    char today[16] = "";
    GetCurrDate(today, nullptr);
    int j = 0;
    for (_ptrList *e = members; e != nullptr && j < n; e = e->next, ++j) {
        auto *c = static_cast<_genchan *>(e->data);
        _genxdcr *b = GetGenericXdcr(c);
        const float a = x1[static_cast<size_t>(j)];
        if (two) {
            const float d = x2[static_cast<size_t>(j)] - a;
            if (d == 0.0f) {
                Error(F("TEXT_EXTEXTCAL_SIGVAL_EQUAL", FirstID(c)));
                continue;
            }
            // This is the two-point case. For example, eng 0 and 100 with readings 0.5 and 2.5
            // give slope 50, intercept 0 - 50 * 0.5 = -25 and span 100. Equal readings are
            // rejected above with their own message.
            const float e2 = b->Step[1].EngValue - b->Step[0].EngValue;
            float slope = 0.0f;
            if (!SlopeOf(e2, d, &slope)) {
                RejectSlope(c);
                continue;
            }
            b->CalSlope = slope;
            b->Step[0].SigValue = a;
            b->Step[1].SigValue = x2[static_cast<size_t>(j)];
            b->CalIntercept = b->Step[0].EngValue - slope * a;
            b->CalExpSpan = fabsf(e2);
        } else {
            // The defined span is in step 0 when that step has mode 3 and in step 1 otherwise. For
            // example, a defined eng 100 at sig 4 gives slope 25, and a reading of 0.2 for eng 0
            // then gives intercept -5.
            const int def = b->Step[0].Mode == 3 ? 0 : 1;
            float slope = 0.0f;
            if (!SlopeOf(b->Step[def].EngValue, b->Step[def].SigValue, &slope)) {
                RejectSlope(c);
                continue;
            }
            b->CalSlope = slope;
            b->Step[1 - def].SigValue = a;
            b->CalIntercept = b->Step[1 - def].EngValue - slope * a;
            b->CalExpSpan = 0.0f;
        }
        snprintf(c->CalDate, sizeof c->CalDate, "%s", today);
        const int32_t at = s.set.Positions[kind] != nullptr ? s.set.Positions[kind][j] : j;
        if (at >= 0 && at < count)
            flags[at] = 1;
    }
    // The return value is 1 here even if some channels were rejected; only their flags stay 0.
    return ok;
}

QEM_CAPI int TAPI_GroupCal_RunCals(TSharedGlobal **instance, const char *nodeName, int count, const char *names) {
    TSharedGlobal *g = instance != nullptr ? *instance : nullptr;
    if (count <= 0 || g == nullptr)
        return 0;
    _netnode *node = nullptr;
    int index = -1;
    float rate = 0.0f;
    if (!CheckDevice(g, nodeName, &node, &index, &rate))
        return 0;
    _ptrList *list = nullptr;
    if (_TAPI_Group_ParseChannels(instance, 2, nodeName, count, names, &list) == 0)
        return 0;
    // Any channel with a non-empty date, including "n/a", refuses the whole run before anything is
    // calibrated.
    for (_ptrList *p = list; p != nullptr; p = p->next)
        if (static_cast<_genchan *>(p->data)->CalDate[0] != '\0') {
            PtrListDest(&list);
            return 0;
        }
    GroupCalPlan plan{};
    _TAPI_GroupCal_CountCalClasses(list, &plan);
    _TAPI_GroupCal_ConfirmExtParallel(&plan);
    const int any = _TAPI_GroupCal_DoRunCals(&plan, node, index, g, rate, 0);
    FreePlan(&plan);
    PtrListDest(&list);
    return any;
}

// ---- checks ----

QEM_CAPI int _TAPI_GroupCal_CheckClass(int kind, int scheme, int count, _ptrList *channels, _netnode *node,
                                       int nodeIndex, int planConfirmed, _ptrList **records, float rate, int skip,
                                       ShuntLoopLog *loopLog) {
    // Each channel's block and date are snapshotted, the class is calibrated in check mode, the
    // new slope and intercept of each flagged channel are recorded, and every snapshot is then
    // restored. A check therefore leaves all stored calibrations unchanged.
    if (records == nullptr || count <= 0)
        return 0;
    struct Saved {
        _genchan *c;
        _genxdcr block;
        char date[sizeof(_genchan::CalDate)];
    };
    std::vector<Saved> saved;
    for (_ptrList *p = channels; p != nullptr; p = p->next) {
        auto *c = static_cast<_genchan *>(p->data);
        // A channel of a type without the generic block has no calibration to check.
        if (GetGenericXdcr(c) == nullptr)
            return 0;
        Saved s{c, *GetGenericXdcr(c), {}};
        memcpy(s.date, c->CalDate, sizeof s.date);
        saved.push_back(s);
    }
    std::vector<int32_t> flags(static_cast<size_t>(count), 0);
    // A shunt scheme is accepted only with its matching kind: 20 with 3, 21 with 2 and 22 with 12.
    // Any other pair returns 0 before the hardware is touched.
    const bool shunt = (scheme == 20 && kind == 3) || (scheme == 21 && kind == 2) || (scheme == 22 && kind == 12);
    const bool external = (scheme >= 30 && scheme <= 34) || (scheme >= 40 && scheme <= 44);
    if (!shunt && !external)
        return 0;
    const int result =
        shunt ? Shunt(kind, count, channels, node, nodeIndex, flags.data(), planConfirmed, 1, rate, skip, loopLog)
              : _TAPI_GroupCal_External(kind, scheme, count, channels, node, nodeIndex, flags.data(), planConfirmed,
                                        1, rate, skip, loopLog);
    // Snapshots follow the channel list and flags follow the same positions, so index i refers to
    // the same channel in both.
    for (size_t i = 0; i < saved.size() && i < flags.size(); ++i) {
        if (flags[i] != 1)
            continue;
        auto *r = static_cast<GroupCalCheckRecord *>(malloc(sizeof(GroupCalCheckRecord)));
        if (r == nullptr)
            continue;
        _genxdcr *b = GetGenericXdcr(saved[i].c);
        *r = GroupCalCheckRecord{saved[i].c, b, b->CalSlope, b->CalIntercept};
        if (PtrListAdd(records, r) < 0)
            free(r);
    }
    for (const Saved &s : saved) {
        *GetGenericXdcr(s.c) = s.block;
        memcpy(s.c->CalDate, s.date, sizeof s.date);
    }
    return result;
}

QEM_CAPI int _TAPI_GroupCal_CheckCals(_ptrList *channels, _netnode *node, int nodeIndex, _ptrList **records,
                                      float rate, int skip) {
    if (records == nullptr)
        return 0;
    // The first failure returns 0. Records added before it stay in the caller's list, and a record
    // that cannot be added is freed here.
    for (_ptrList *p = channels; p != nullptr; p = p->next) {
        auto *c = static_cast<_genchan *>(p->data);
        const int kind = GetGenXdcrCDSType(c);
        void *rec = c->XdcrRec;
        CalCheckResult *r = nullptr;
        switch (kind) {
        case 0:
        case 10: r = GenDigPCCalCheck(kind == 0 ? 1 : 2, c, node, nodeIndex, rec, rate, skip); break;
        case 1: r = HiLevCalCheck(c, node, nodeIndex, rec, rate, skip); break;
        case 2: r = HlssCalCheck(c, node, nodeIndex, rec, rate, skip); break;
        case 3: r = LoLevCalCheck(c, node, nodeIndex, rec, rate, skip); break;
        case 8:
        case 9: r = GenTCCalCheck(c, node, nodeIndex, rec, rate, skip); break;
        case 12: r = BridgeCalCheck(c, node, nodeIndex, rec, rate, skip); break;
        case 14: r = UnivDigCalCheck(c, node, nodeIndex, rec, rate, skip); break;
        case 4:
        case 5:
        case 6:
        case 7:
        case 11:
        case 13: r = GenVirtCalCheck(c, node, nodeIndex, rec, rate, skip); break;
        default: return 0;
        }
        if (r == nullptr)
            return 0;
        if (PtrListAdd(records, r) < 0) {
            free(r);
            return 0;
        }
    }
    return 1;
}

// ---- zero adjustment ----

namespace {

int ZeroAdjKind(int kind, TSpeKIVCardDevSet *set, _netnode *node, int nodeIndex, int several, float target,
                _ptrList **records, float rate, int skip) {
    const ZeroAdjRequest z{set, node, nodeIndex, several, target, records, rate, skip};
    switch (kind) {
    case 0:
    case 10:
        return GenDigPCGrpZeroAdj({kind == 0 ? 1 : 2, set, node, nodeIndex, several, target, records, rate, skip});
    case 1: return HiLevGrpZeroAdj(z);
    case 2: return HlssGrpZeroAdj(z);
    case 3: return LoLevGrpZeroAdj(z);
    case 12: return BridgeGrpZeroAdj(z);
    case 14: return UnivDigGrpZeroAdj(z);
    case 8:
    // The two thermocouple kinds pass codes of their own: 110 for kind 8 and 113 for kind 9.
    case 9: return GenTCGrpZeroAdj({set, node, nodeIndex, kind == 8 ? 110 : 113, several, target, records, rate, skip});
    default: break;
    }
    static const int kVirtCodes[KIV_CDS_COUNT] = {0, 0, 0, 0, 107, 111, 108, 109, 0, 0, 0, 117, 0, 119, 0};
    // A zero entry means no virtual code exists for that kind, and such a kind returns 0.
    if (kind >= 0 && kind < KIV_CDS_COUNT && kVirtCodes[kind] != 0)
        return GenVirtGrpZeroAdj({set, node, nodeIndex, kVirtCodes[kind], several, target, records, rate, skip});
    return 0;
}

int DoZeroAdjust(_ptrList *channels, _netnode *node, int nodeIndex, TSharedGlobal *g, float rate, int skip,
                 float target, int *result) {
    TSpeKIVCardDevSet set{};
    CreateCardDevLists(channels, &set);
    // When a rate has to be prepared and that fails, the card lists are freed and `result` reports
    // 0.
    if (rate == 0.0f) {
        if (!_TAPI_GroupCal_PrepSetup(node, nodeIndex, g, &rate)) {
            FreeCardDevLists(&set);
            if (result != nullptr)
                *result = 0;
            return 0;
        }
        skip = 0;
    }
    const int several = set.TotalChans > 1 ? 1 : 0;
    int warnings = 1, ret = 0, last = 0;
    _ptrList *records = nullptr;
    for (int k = 0; k < KIV_CDS_COUNT; ++k) {
        if (set.ChanCount[k] == 0)
            continue;
        last = ZeroAdjKind(k, &set, node, nodeIndex, several, target, &records, rate, skip);
        // In batch mode warnings are switched off before the first follow-up, so no full-scale
        // checks are asked.
        if (BatchMode(g))
            warnings = 0;
        if (!last)
            continue;
        int j = 0;
        for (_ptrList *e = set.ChanList[k]; e != nullptr && j < set.ChanCount[k]; e = e->next, ++j) {
            ret = 1;
            FollowUp(static_cast<_genchan *>(e->data), &warnings);
        }
    }
    // The information dialog is shown only when exactly one record came back and only outside
    // batch mode.
    if (!BatchMode(g) && ListCount(records) == 1)
        GenXdcrZeroAdjInfo(QEM_MAIN_WND, static_cast<const TZeroAdjRecord *>(records->data));
    FreeRecords(&records);
    FreeCardDevLists(&set);
    // `result` carries only the outcome of the last kind tried, while the return value tells
    // whether any channel got a follow-up.
    if (result != nullptr)
        *result = last;
    return ret;
}

} // namespace

QEM_CAPI int _TAPI_GroupCal_DoZeroAdjust(_ptrList *channels, _netnode *node, int nodeIndex, TSharedGlobal *shared,
                                         float rate, int skip, float target, int *result) {
    return DoZeroAdjust(channels, node, nodeIndex, shared, rate, skip, target, result);
}

QEM_CAPI int TAPI_GroupCal_ZeroAdjust(TSharedGlobal **instance, float target, const char *nodeName, int count,
                                      const char *names) {
    TSharedGlobal *g = instance != nullptr ? *instance : nullptr;
    if (count <= 0 || g == nullptr)
        return 0;
    _ptrList *list = nullptr;
    if (_TAPI_Group_ParseChannels(instance, 2, nodeName, count, names, &list) == 0)
        return 0;
    _netnode *node = nullptr;
    int index = -1;
    float rate = 0.0f;
    int result = 0;
    // Channels are parsed before the device is checked, and the list is freed on every path after
    // parsing. The first uncalibrated channel stops the whole adjustment with an error naming it.
    if (CheckDevice(g, nodeName, &node, &index, &rate)) {
        const _genchan *bad = nullptr;
        for (_ptrList *p = list; p != nullptr && bad == nullptr; p = p->next)
            if (Uncalibrated(static_cast<const _genchan *>(p->data)))
                bad = static_cast<const _genchan *>(p->data);
        if (bad != nullptr)
            Error(FormatString("Cannot rezero uncalibrated channel %s", FirstID(bad)));
        else
            result = DoZeroAdjust(list, node, index, g, rate, 0, target, nullptr);
    }
    PtrListDest(&list);
    return result;
}

// ---- deletion ----

QEM_CAPI int _TAPI_GroupCal_DoDeleteCals(int count, _ptrList *channels, HWND owner) {
    if (channels == nullptr)
        return 0;
    const TSharedGlobal *g = static_cast<const _genchan *>(channels->data)->Shared;
    // Confirmation is asked only when VerifyCtrlStep is set, and any answer other than 0 cancels
    // without touching a channel.
    if (g != nullptr && g->VerifyCtrlStep != 0 &&
        Notify(owner, F("TEXT_DELETE_CHANNEL_CALS", count), "TEXT_CAP_QEM", kQuestion) != 0)
        return 0;
    for (_ptrList *p = channels; p != nullptr; p = p->next) {
        auto *c = static_cast<_genchan *>(p->data);
        // Every listed channel loses its results and date and then gets its spec string rebuilt.
        // The step definitions remain.
        GenXdcrCalDel(c, GetGenericXdcr(c));
        RebuildSpec(c, GetGenXdcrCDSType(c));
    }
    return 1;
}

QEM_CAPI int TAPI_GroupCal_DeleteCals(TSharedGlobal **instance, const char *nodeName, int count, const char *names) {
    if (count <= 0)
        return 0;
    _ptrList *list = nullptr;
    const int n = _TAPI_Group_ParseChannels(instance, 0, nodeName, count, names, &list);
    int result = 0;
    // A single uncalibrated channel, or an empty parse, means nothing is deleted and 0 is
    // returned.
    bool calibrated = n > 0;
    for (_ptrList *p = list; p != nullptr && calibrated; p = p->next)
        calibrated = !Uncalibrated(static_cast<const _genchan *>(p->data));
    if (calibrated)
        result = _TAPI_GroupCal_DoDeleteCals(n, list, QEM_MAIN_WND);
    PtrListDest(&list);
    return result;
}
