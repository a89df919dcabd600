// Preparation of the filtered analog kinds (smart-module high level, bridge, low level):
// the filters are chosen and their files copied to the device before anything is sent,
// calibration runs use the calibration filters and rate, the excitation can scale the
// amplifier slope and can be read back once the blocks are in place.
#include <string.h>

#include <functional>
#include <vector>

#include "chan.h"
#include "hwverify.h"
#include "kivfiles.h"

using namespace chan;

namespace {

// A filter lookup of one channel: its own filter, or the calibration filter with the
// calibration rate.
using OwnLookup = int (*)(HWND, float, TSharedGlobal *, const char *, const char *, float, float, void **);
using CalLookup = int (*)(HWND, float, TSharedGlobal *, const char *, float *, void **);

// The filter name and break frequency read from a channel's transducer record, which are passed to
// the kind's own-filter lookup.
struct FilterRecord {
    const char *name;
    float breakFreq;
};

// Each Prep* function fills one of these, and PrepFiltered calls its members in a fixed order: own
// or cal lookups and copy, checks once the link is open, build per channel, sendXdcr, sendAmpl,
// then readXdcr and actualOf only when actual values are asked for.
struct FiltKind {
    const char *name;
    // The device kind passed to FormGenCardDevMember to gather this kind's boards and channels.
    int code;
    // The bytes of one channel's transducer block and amplifier block. PrepFiltered allocates
    // ChanCount of each.
    size_t xdcrSize;
    size_t amplSize;
    OwnLookup own;
    CalLookup cal;
    std::function<int(TSharedGlobal *, void *)> copy;
    std::function<FilterRecord(const _genchan *)> filterOf;
    std::function<bool(TSharedGlobal *, const TSpeKIVCardDevMember &)> checks;
    std::function<bool(_genchan *, float masterRate, float rate, void *selection, int rawSignal, void *xb, void *ab)>
        build;
    std::function<int(MiStCommObject *, int, _devList *, _ptrList *)> sendXdcr;
    std::function<int(MiStCommObject *, int, _devList *, _ptrList *)> sendAmpl;
    std::function<int(MiStCommObject *, int, _devList *, _ptrList *)> readXdcr;
    std::function<float(const void *block)> actualOf;
};

// The filters of every channel in list order; a selection is copied to the device the
// first time it appears (in calibration mode only the first channel's). 0 on the first
// failure.
bool ChooseFilters(const FiltKind &k, TSharedGlobal *g, const TSpeKIVCardDevMember &m, float masterRate,
                   bool useCal, std::vector<void *> &sel, float &calRate) {
    // sel holds one slot per channel, so the walk stops at whichever ends first, the list or sel.
    size_t i = 0;
    for (_ptrList *e = m.ChanList; e != nullptr && i < sel.size(); e = e->next, ++i) {
        auto *c = static_cast<_genchan *>(e->data);
        if (c == nullptr)
            return false;
        // In calibration mode every channel's lookup writes calRate, and only the first channel's
        // selection is copied to the device.
        if (useCal) {
            if (!k.cal(QEM_MAIN_WND, masterRate, g, FirstID(c), &calRate, &sel[i]))
                return false;
            if (i == 0 && !k.copy(g, sel[0]))
                return false;
            continue;
        }
        const FilterRecord f = k.filterOf(c);
        if (!k.own(QEM_MAIN_WND, masterRate, g, FirstID(c), f.name, c->SampleRate, f.breakFreq, &sel[i]))
            return false;
        // Selections are compared as pointers, and the same table entry always yields the same
        // pointer. For example, three channels where the first and third choose one entry lead to
        // two copies.
        bool seen = false;
        for (size_t j = 0; j < i && !seen; ++j)
            seen = sel[j] == sel[i];
        if (!seen && !k.copy(g, sel[i]))
            return false;
    }
    return true;
}

int PrepFiltered(const FiltKind &k, TSpeKIVCardDevSet *set, int rawSignal, float masterRate, int skipCheck,
                 bool useCal, float *actual) {
    TSpeKIVCardDevMember m{};
    if (set != nullptr)
        FormGenCardDevMember(set, k.code, &m);
    // A set with no devices or no channels is reported as an internal error under the kind's name.
    if (m.DevCount == 0 || m.ChanList == nullptr) {
        PrepMsg(F("TEXT_QEM_INTERNAL_ERROR", k.name));
        return 0;
    }
    auto *first = static_cast<_genchan *>(m.ChanList->data);
    TSharedGlobal *g = first != nullptr ? first->Shared : nullptr;
    if (g == nullptr)
        return 0;
    const size_t n = static_cast<size_t>(m.ChanCount);
    std::vector<void *> sel(n, nullptr);
    float calRate = 0.0f;
    // The filters are chosen and copied before the control link opens, so a failed lookup returns
    // without touching the link. After the link opens, every exit goes through CloseAndReport.
    if (!ChooseFilters(k, g, m, masterRate, useCal, sel, calRate))
        return 0;
    if (!ControlLinkOpen(g, 1))
        return 0;
    if (!skipCheck && !k.checks(g, m)) {
        CloseAndReport(g);
        return 0;
    }
    // Zero-filled blocks, with one slice per channel. The pointer lists point into these vectors,
    // which live until the lists are destroyed.
    std::vector<uint8_t> xdcr(n * k.xdcrSize), ampl(n * k.amplSize);
    _ptrList *xlist = nullptr, *alist = nullptr;
    bool ok = true;
    size_t i = 0;
    for (_ptrList *e = m.ChanList; ok && e != nullptr && i < n; e = e->next, ++i) {
        auto *c = static_cast<_genchan *>(e->data);
        void *xb = &xdcr[i * k.xdcrSize];
        void *ab = &ampl[i * k.amplSize];
        // Calibration builds every channel at calRate instead of its own SampleRate. When a build
        // fails, its blocks are still added to the lists and the loop stops at the next test.
        ok = k.build(c, masterRate, useCal ? calRate : c->SampleRate, sel[i], rawSignal, xb, ab);
        PtrListAdd(&xlist, xb);
        PtrListAdd(&alist, ab);
    }
    if (ok)
        ok = k.sendXdcr(g->CommLink, m.DevCount, m.DevList, xlist) != 0;
    if (ok)
        ok = k.sendAmpl(g->CommLink, m.DevCount, m.DevList, alist) != 0;
    // actual must have room for ChanCount floats. The values are read from the transducer blocks
    // after the read-back call.
    if (ok && actual != nullptr) {
        ok = k.readXdcr(g->CommLink, m.DevCount, m.DevList, xlist) != 0;
        for (size_t j = 0; ok && j < n; ++j)
            actual[j] = k.actualOf(&xdcr[j * k.xdcrSize]);
    }
    PtrListDest(&xlist);
    PtrListDest(&alist);
    CloseAndReport(g);
    return ok ? 1 : 0;
}

// memcpy reads a float at any byte offset without an aligned access. The bridge uses offset 436
// and low level uses offset 92.
float FloatAt(const void *block, size_t offset) {
    float f = 0.0f;
    memcpy(&f, static_cast<const uint8_t *>(block) + offset, sizeof f);
    return f;
}

// The board's channels, taken from the cursor by the set bits of the mask.
std::vector<_genchan *> BoardChannels(_ptrList *&at, uint32_t bits) {
    std::vector<_genchan *> out;
    for (int i = 0; i < __builtin_popcount(bits); ++i) {
        out.push_back(at != nullptr ? static_cast<_genchan *>(at->data) : nullptr);
        if (at != nullptr)
            at = at->next;
    }
    return out;
}

// These pass the same kind numbers, 1 and 2, that Load16StageFilterTable and Load4StageFilterTable
// accept. For low level, the selection is the StageName array returned by Get4StageFilterEntry.
int CopyHls(TSharedGlobal *g, void *selection) { return FTP16StageFilters(g, 1, selection); }
int CopyLlb(TSharedGlobal *g, void *selection) {
    return FTP4StageFilters(g, 2, static_cast<const char *>(selection));
}

// The slope scaled by the excitation in volts when the channel asks for it.
void ScaleByExcitation(Ampl &a, int scaling, float volts) {
    if (scaling)
        a.slope = a.slope * volts;
}

} // namespace

// ---- smart-module high level ----

QEM_CAPI int PrepGrpHlssXdcr(TSpeKIVCardDevSet *set, int rawSignal, float masterRate, int skipCheck, int calMode,
                             float *actual) {
    // Smart-module high level is device kind 112 with 24-byte amplifier blocks, and uses the
    // high-level filter families.
    FiltKind k;
    k.name = "PrepGrpHlssXdcr";
    k.code = 112;
    k.xdcrSize = KIV_HLSS_XDCR_SIZE;
    k.amplSize = 24;
    k.own = GetHLSFilterParms;
    k.cal = GetHLSCalFilterParms;
    k.copy = CopyHls;
    k.filterOf = [](const _genchan *c) {
        const auto *r = static_cast<const _hlssxdcr *>(c->XdcrRec);
        return FilterRecord{r->Filter, r->BreakFreq};
    };
    // The hardware check works on the whole set, so the lambda captures the set pointer.
    k.checks = [set](TSharedGlobal *g, const TSpeKIVCardDevMember &) {
        return VerifyHlssChanHardware(g, set) != 0;
    };
    k.build = [](_genchan *c, float master, float rate, void *sel, int raw, void *xb, void *ab) {
        auto *r = static_cast<_hlssxdcr *>(c->XdcrRec);
        // The range comes from SmartParms when it is present. Type 5 stores an int32. Bridge types
        // store a float, which is truncated, so 2.9 gives range 2. Any other type uses XdcrMode.
        int range = r->XdcrMode;
        if (r->SmartType == 5 && r->SmartParms != nullptr) {
            int32_t v = 0;
            memcpy(&v, r->SmartParms, sizeof v);
            range = v;
        } else if (IsSmartBridgeType(r->SmartType) && r->SmartParms != nullptr) {
            float v = 0.0f;
            memcpy(&v, r->SmartParms, sizeof v);
            range = static_cast<int>(v);
        }
        float lo = 0.0f, hi = 0.0f;
        HlssGetSigLimits(r->SmartType, range, &lo, &hi);
        Ampl a = AmplOf(c, raw, lo, hi);
        int32_t scaling = 0;
        float volts = 0.0f;
        GetHlssExcitParms(r, &scaling, &volts);
        ScaleByExcitation(a, scaling, volts);
        return HlssXdcrConstruct(c, r, master, rate, sel, xb) != 0 &&
               HlssAmplConstruct(r->XdcrMode, a.lo, a.hi, a.slope, a.intercept, ab) != 0;
    };
    k.sendXdcr = SetHlssGrpXdcrParms;
    k.sendAmpl = SetHlssGrpAmplParms;
    k.readXdcr = GetHlssGrpXdcrParms;
    k.actualOf = [](const void *b) { return GetHlssExcitActual(b); };
    return PrepFiltered(k, set, rawSignal, masterRate, skipCheck, calMode != 0, actual);
}

// ---- bridge ----

QEM_CAPI int PrepGrpBridgeXdcr(TSpeKIVCardDevSet *set, int rawSignal, float masterRate, int skipCheck, int calMode,
                               float *actual) {
    FiltKind k;
    k.name = "PrepGrpBridgeXdcr";
    k.code = 118;
    k.xdcrSize = KIV_BRIDGE_XDCR_SIZE;
    k.amplSize = 20;
    k.own = GetHLSFilterParms;
    k.cal = GetHLSCalFilterParms;
    k.copy = CopyHls;
    k.filterOf = [](const _genchan *c) {
        const auto *r = static_cast<const _bridgexdcr *>(c->XdcrRec);
        return FilterRecord{r->Filter, r->BreakFreq};
    };
    // Each board is verified with the node of its first channel, using the low 16 mask bits. Then
    // every channel must pass the bridge consistency check, and the first failure names its board.
    k.checks = [](TSharedGlobal *g, const TSpeKIVCardDevMember &m) {
        _ptrList *at = m.ChanList;
        for (_devList *d = m.DevList; d != nullptr; d = d->next) {
            const std::vector<_genchan *> chans = BoardChannels(at, d->mask[0] & 0xFFFFu);
            if (chans.empty() || chans[0] == nullptr ||
                !VerifyChanBoardHardware(g, chans[0]->NodeName, d->id, "MS_BRIDGE"))
                return false;
        }
        for (_ptrList *e = m.ChanList; e != nullptr; e = e->next) {
            auto *c = static_cast<_genchan *>(e->data);
            if (!ChkBridgeConsistent(QEM_MAIN_WND, c, 1)) {
                PrepMsg(F("TEXT_BRIDGE_BADEXCIT", BoardOf(c->ConnID).c_str()));
                return false;
            }
        }
        return true;
    };
    k.build = [](_genchan *c, float master, float rate, void *sel, int raw, void *xb, void *ab) {
        auto *r = static_cast<_bridgexdcr *>(c->XdcrRec);
        Ampl a = AmplOf(c, raw, -10.0f, 10.0f);
        ScaleByExcitation(a, r->ExcitProportional, r->Excitation);
        return BridgeXdcrConstruct(c, r, master, rate, sel, xb) != 0 &&
               BridgeAmplConstruct(a.lo, a.hi, a.slope, a.intercept, ab) != 0;
    };
    k.sendXdcr = SetBridgeGrpXdcrParms;
    // Calibration passes 0 and normal runs pass 1 as the first argument of the amplifier send.
    const int centre = calMode ? 0 : 1;
    k.sendAmpl = [centre](MiStCommObject *comm, int n, _devList *d, _ptrList *l) {
        return SetBridgeGrpAmplParms(centre, comm, n, d, l);
    };
    k.readXdcr = GetBridgeGrpXdcrParms;
    // The actual excitation is read back from offset 436 of each bridge transducer block.
    k.actualOf = [](const void *b) { return FloatAt(b, 436); };
    return PrepFiltered(k, set, rawSignal, masterRate, skipCheck, calMode != 0, actual);
}

// ---- low level ----

QEM_CAPI int PrepGrpLoLevXdcr(TSpeKIVCardDevSet *set, int rawSignal, float masterRate, int skipCheck, int calMode,
                              float *actual) {
    FiltKind k;
    k.name = "PrepGrpLoLevXdcr";
    k.code = 102;
    k.xdcrSize = KIV_LOLEV_XDCR_SIZE;
    k.amplSize = 20;
    k.own = GetLLBFilterParms;
    k.cal = GetLLBCalFilterParms;
    k.copy = CopyLlb;
    k.filterOf = [](const _genchan *c) {
        const auto *r = static_cast<const _lolevxdcr *>(c->XdcrRec);
        return FilterRecord{r->Filter, r->BreakFreq};
    };
    // Every board is verified with its first channel's node, using the low 8 mask bits. Every
    // other channel on the board must then match that first channel in rate, filter name and break
    // frequency, and excitation, checked in that order. The first mismatch is reported with the
    // board id.
    k.checks = [](TSharedGlobal *g, const TSpeKIVCardDevMember &m) {
        _ptrList *at = m.ChanList;
        for (_devList *d = m.DevList; d != nullptr; d = d->next) {
            const std::vector<_genchan *> chans = BoardChannels(at, d->mask[0] & 0xFFu);
            if (chans.empty() || chans[0] == nullptr ||
                !VerifyChanBoardHardware(g, chans[0]->NodeName, d->id, "MS_LOLEV"))
                return false;
            const _genchan *ref = chans[0];
            const auto *rr = static_cast<const _lolevxdcr *>(ref->XdcrRec);
            for (size_t i = 1; i < chans.size(); ++i) {
                const _genchan *c = chans[i];
                if (c == nullptr)
                    return false;
                const auto *r = static_cast<const _lolevxdcr *>(c->XdcrRec);
                const char *key = nullptr;
                if (!(c->SampleRate == ref->SampleRate))
                    key = "TEXT_LOLEV_BADRATES";
                else if (strncmp(r->Filter, rr->Filter, sizeof r->Filter) != 0 || !(r->BreakFreq == rr->BreakFreq))
                    key = "TEXT_LOLEV_BADFILTERS";
                else if (!(r->Excitation == rr->Excitation))
                    key = "TEXT_LOLEV_BADEXCIT";
                if (key != nullptr) {
                    PrepMsg(F(key, d->id));
                    return false;
                }
            }
        }
        return true;
    };
    // The master rate is not used, since the low-level transducer block is built from the
    // channel's rate alone.
    k.build = [](_genchan *c, float, float rate, void *sel, int raw, void *xb, void *ab) {
        auto *r = static_cast<_lolevxdcr *>(c->XdcrRec);
        Ampl a = AmplOf(c, raw, -10.0f, 10.0f);
        ScaleByExcitation(a, r->ExcitProportional, r->Excitation);
        return LoLevXdcrConstruct(c, r, rate, sel, xb) != 0 &&
               LoLevAmplConstruct(a.lo, a.hi, a.slope, a.intercept, ab) != 0;
    };
    k.sendXdcr = SetLoLevGrpXdcrParms;
    const int centre = calMode ? 0 : 1;
    k.sendAmpl = [centre](MiStCommObject *comm, int n, _devList *d, _ptrList *l) {
        return SetLoLevGrpAmplParms(centre, comm, n, d, l);
    };
    k.readXdcr = GetLoLevGrpXdcrParms;
    k.actualOf = [](const void *b) { return FloatAt(b, 92); };
    // The device's default calibration filters are used only when the setting asks for them.
    bool useCal = false;
    // The channels are gathered here only to read the setting from the first channel. Without it,
    // calibration runs keep the channels' own filters and rates, though the amplifier send still
    // gets 0.
    if (calMode && set != nullptr) {
        TSpeKIVCardDevMember m{};
        FormGenCardDevMember(set, 102, &m);
        const _genchan *first = m.ChanList != nullptr ? static_cast<const _genchan *>(m.ChanList->data) : nullptr;
        useCal = first != nullptr && first->Shared != nullptr && first->Shared->UseDefaultLLBCalFilters != 0;
    }
    return PrepFiltered(k, set, rawSignal, masterRate, skipCheck, useCal, actual);
}

// ---- single channels ----

QEM_CAPI int PrepHlssXdcr(_genchan *channel, int rawSignal, float masterRate, int skipCheck, int calMode,
                          float *actual) {
    // Each single-channel form passes its arguments unchanged to the matching group form through
    // Single.
    return Single(channel, [&](TSpeKIVCardDevSet *s) {
        return PrepGrpHlssXdcr(s, rawSignal, masterRate, skipCheck, calMode, actual);
    });
}
QEM_CAPI int PrepBridgeXdcr(_genchan *channel, int rawSignal, float masterRate, int skipCheck, int calMode,
                            float *actual) {
    return Single(channel, [&](TSpeKIVCardDevSet *s) {
        return PrepGrpBridgeXdcr(s, rawSignal, masterRate, skipCheck, calMode, actual);
    });
}
QEM_CAPI int PrepLoLevXdcr(_genchan *channel, int rawSignal, float masterRate, int skipCheck, int calMode,
                           float *actual) {
    return Single(channel, [&](TSpeKIVCardDevSet *s) {
        return PrepGrpLoLevXdcr(s, rawSignal, masterRate, skipCheck, calMode, actual);
    });
}
