// Preparation of the virtual channels of a node (each tied to an interface of its virtual
// module and, for the CAT links, to the interface's data base) and of every kind of a
// card device set.
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "chan.h"
#include "hwverify.h"
#include "kivboards.h"
#include "qem_hardmods.h"
#include "qempcfile.h"
#include "qemmsiop.h"
#include "virtdb.h"

using namespace chan;

namespace {

// The number of device mask bits scanned for one device: 254 for type 108 and 128 for the others,
// held 32 to a mask word.
uint32_t ModuleBits(int xdcrType) { return xdcrType == 108 ? 254u : 128u; }

// Counts the set bits among the first bits of the mask, reading word i / 32 and bit i % 32; a
// first word of 0b101 gives 2.
int SetBitsOf(const _devList *d, uint32_t bits) {
    int n = 0;
    for (uint32_t i = 0; i < bits; ++i)
        if (d->mask[i / 32] & (1u << (i % 32)))
            ++n;
    return n;
}

// Never null, so message formatting always gets a string.
const char *HardName(int xdcrType) {
    const char *n = XdcrVirtHardNameStr(xdcrType);
    return n != nullptr ? n : "";
}

// The interface's first data base name, or an empty string when it has none.
const char *FirstDB(const _hardinterface *hw) {
    return hw->DBs != nullptr && hw->DBs->text != nullptr ? hw->DBs->text : "";
}

// The desktop's copy of the CAT data base against the checksum the channel stored; a
// copy that cannot be read asks nothing.
bool DataBaseQuestion(TSharedGlobal *g, int xdcrType, const _hardinterface *hw, const _genvirtxdcr *r) {
    char path[QEM_PATH_LEN + 128];
    // When no path can be built, nothing is asked and preparation goes on.
    if (!VirtDataBaseFile(VirtKindOfXdcrType(xdcrType), g, hw->Name, FirstDB(hw), path, sizeof path, nullptr, 0))
        return true;
    const uint32_t sum = static_cast<uint32_t>(GetPCFileChecksum(path));
    // A checksum of 0 (a copy that cannot be read) or one equal to the stored checksum needs no
    // question. Otherwise only a Yes answer lets preparation go on.
    if (sum == 0 || sum == r->DBChecksum)
        return true;
    return Notify(QEM_MAIN_WND, F("TEXT_GENVIRT_DIFFCURR_DBCHKSUM", HardName(xdcrType), r->DataBase), "TEXT_CAP_QEM",
                  kQuestion) == QEM_ANSWER_YES;
}

// Walks the device list and the channel list together: each device takes as many channels as its
// mask has set bits, so the channel list must follow device order. The first failed check ends the
// whole group with false.
bool VirtChecks(TSharedGlobal *g, const TSpeKIVCardDevMember &m, int xdcrType) {
    const char *hard = HardName(xdcrType);
    bool asked = false;
    _ptrList *at = m.ChanList;
    for (_devList *d = m.DevList; d != nullptr; d = d->next) {
        std::vector<_genchan *> chans;
        for (int i = 0; i < SetBitsOf(d, ModuleBits(xdcrType)); ++i) {
            // A channel list shorter than the masks is padded with null, and the checks below turn
            // that into failure.
            chans.push_back(at != nullptr ? static_cast<_genchan *>(at->data) : nullptr);
            if (at != nullptr)
                at = at->next;
        }
        // A device with no set bits, or whose first channel is null, fails the group.
        if (chans.empty() || chans[0] == nullptr)
            return false;
        // The check finds the board by node name; the open network's address names the
        // same node only when the node is called by its address.
        if (xdcrType == 107 && !ChkVehBusECN(QEM_MAIN_WND, chans[0]->NodeName, d->id, g))
            return false;
        // The first channel's node name and hardware type stand for the device in both hardware
        // checks.
        if (!VerifyChanBoardHardware(g, chans[0]->NodeName, d->id, chans[0]->HardType))
            return false;
        for (_genchan *c : chans) {
            if (c == nullptr || c->XdcrRec == nullptr)
                return false;
            const auto *r = static_cast<const _genvirtxdcr *>(c->XdcrRec);
            // Every channel must match the device's first channel in sample rate and in having
            // valid flags.
            if (!(c->SampleRate == chans[0]->SampleRate)) {
                PrepMsg(F("TEXT_GENVIRT_BADRATES", d->id, hard));
                return false;
            }
            if (c->HasValidFlags != chans[0]->HasValidFlags) {
                PrepMsg(F("TEXT_GENVIRT_BADINVFLAGS", d->id, hard));
                return false;
            }
            const _hardinterface *hw = GenVirtXdcrHardIF(c);
            if (hw == nullptr) {
                PrepMsg(F("TEXT_GENVIRT_NOCONFIG", hard, r->HardInterface, FirstID(c)));
                return false;
            }
            // Only types 108 and 109 are tied to a data base; the other types need only their
            // interface.
            if (xdcrType != 108 && xdcrType != 109)
                continue;
            // The interface must carry exactly one data base, with the name and checksum the
            // channel stored.
            if (hw->NumDBs != 1 || strcmp(FirstDB(hw), r->DataBase) != 0) {
                PrepMsg(F("TEXT_GENVIRT_BADDBFILE", hard, r->DataBase, FirstID(c)));
                return false;
            }
            if (hw->Checksums == nullptr || hw->Checksums[0] != r->DBChecksum) {
                PrepMsg(F("TEXT_GENVIRT_BADDBCHKSUM", hard, r->DataBase, FirstID(c)));
                return false;
            }
            // The desktop copy question is asked at most once per call, across all devices.
            if (!asked) {
                asked = true;
                if (!DataBaseQuestion(g, xdcrType, hw, r))
                    return false;
            }
        }
    }
    return true;
}

} // namespace

QEM_CAPI int PrepGrpGenVirtXdcr(TSpeKIVCardDevSet *set, int xdcrType, int rawSignal, float masterRate,
                                int skipCheck) {
    KindOps k;
    k.name = "PrepGrpGenVirtXdcr";
    k.xdcrSize = KIV_GENVIRT_XDCR_SIZE;
    k.amplSize = 28;
    long overridden = 0;
    TSharedGlobal *shared = nullptr;
    // The lambdas capture locals by reference, so the count gathered in build is the one
    // afterBuild reports. They are only valid during this call.
    k.checks = [&](TSharedGlobal *g, const TSpeKIVCardDevMember &m) { return VirtChecks(g, m, xdcrType); };
    k.build = [&](_genchan *c, int32_t dec, int raw, void *xb, void *ab) {
        const auto *r = static_cast<const _genvirtxdcr *>(c->XdcrRec);
        if (r == nullptr)
            return false;
        shared = c->Shared;
        // With skipCheck, the transducer block is filled by GetGenVirtXdcrParms through the
        // setup's comm link instead of being constructed, and no overrides are counted.
        if (skipCheck) {
            if (shared == nullptr || !GetGenVirtXdcrParms(shared->CommLink, xdcrType, c->ConnID, xb))
                return false;
        } else {
            int32_t over = 0;
            if (!GenVirtXdcrConstruct(c, GenVirtXdcrHardIF(c), dec, xb, &over))
                return false;
            // Counts the channels whose construction reported an override; afterBuild reports the
            // total once.
            overridden += over != 0 ? 1 : 0;
        }
        float lo = r->SigDataMin, hi = r->SigDataMax;
        // For type 108 the signal runs from 0 to the largest value of the source bits, e.g. 0 to
        // 65535 for 16 bits; a length outside 1 to 127 gives 0 to 0.
        if (xdcrType == 108) {
            lo = 0.0f;
            hi = r->SrcDataBitLength > 0 && r->SrcDataBitLength < 128
                     ? static_cast<float>(ldexp(1.0, r->SrcDataBitLength) - 1.0)
                     : 0.0f;
        }
        const Ampl a = AmplOf(c, raw, lo, hi);
        return GenVirtAmplConstruct(c, a.lo, a.hi, a.slope, a.intercept, ab) != 0;
    };
    k.afterBuild = [&] {
        if (overridden != 0)
            PrepMsg(F("TEXT_ACTIVE_QUERY", overridden));
    };
    // The send callbacks capture the type by value.
    k.sendXdcr = [xdcrType](MiStCommObject *comm, int n, _devList *d, _ptrList *l) {
        return SetGenVirtGrpXdcrParms(comm, xdcrType, n, d, l);
    };
    k.sendAmpl = [xdcrType](MiStCommObject *comm, int n, _devList *d, _ptrList *l) {
        return SetGenVirtGrpAmplParms(comm, xdcrType, n, d, l);
    };
    // Stays zeroed when set is null.
    TSpeKIVCardDevMember m{};
    if (set != nullptr)
        FormGenCardDevMember(set, xdcrType, &m);
    return PrepGroup(k, m, rawSignal, masterRate, skipCheck);
}

QEM_CAPI int PrepGenVirtXdcr(_genchan *channel, int rawSignal, float masterRate, int skipCheck) {
    // The channel's own transducer type chooses the group preparation.
    const int type = XdcrTypeOf(channel);
    return Single(channel, [&](TSpeKIVCardDevSet *s) {
        return PrepGrpGenVirtXdcr(s, type, rawSignal, masterRate, skipCheck);
    });
}

QEM_CAPI int PrepMiStXdcrs(TSpeKIVCardDevSet *set, int rawSignal, float masterRate, int skipCheck, int calMode,
                           float *loLevExcit, float *hlssExcit, float *bridgeExcit) {
    if (set == nullptr)
        return 0;
    // A type whose index is negative counts as absent.
    auto has = [set](int code) {
        const int idx = CDSIndexFromXdcrType(code);
        return idx >= 0 && set->ChanCount[idx] != 0;
    };
    // Each kind present in the set is prepared in the fixed order below. The first failure returns
    // 0, and the later kinds are not prepared. Types 105 and 115 share one preparation, told apart
    // by 1 and 2.
    if (has(105) && !PrepGrpGenDigPCXdcr(1, set, rawSignal, masterRate, skipCheck))
        return 0;
    if (has(115) && !PrepGrpGenDigPCXdcr(2, set, rawSignal, masterRate, skipCheck))
        return 0;
    if (has(120) && !PrepGrpUnivDigXdcr(set, rawSignal, masterRate, skipCheck))
        return 0;
    if (has(101) && !PrepGrpHiLevXdcr(set, rawSignal, masterRate, skipCheck))
        return 0;
    if (has(112) && !PrepGrpHlssXdcr(set, rawSignal, masterRate, skipCheck, calMode, hlssExcit))
        return 0;
    if (has(118) && !PrepGrpBridgeXdcr(set, rawSignal, masterRate, skipCheck, calMode, bridgeExcit))
        return 0;
    if (has(102) && !PrepGrpLoLevXdcr(set, rawSignal, masterRate, skipCheck, calMode, loLevExcit))
        return 0;
    for (int tc : {110, 113})
        if (has(tc) && !PrepGrpGenTCXdcr(set, tc, rawSignal, masterRate, skipCheck))
            return 0;
    // The virtual kinds come last, in this order, each through PrepGrpGenVirtXdcr.
    for (int v : {107, 119, 111, 117, 108, 109})
        if (has(v) && !PrepGrpGenVirtXdcr(set, v, rawSignal, masterRate, skipCheck))
            return 0;
    return 1;
}
