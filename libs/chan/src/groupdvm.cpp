// The group meter: live values of many channels of one device, read as often as the host
// wants, in signal or engineering units; and the channel name list the group operations
// share.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "chan.h"
#include "qemgroupcal.h"
#include "qemmsiop.h"

using namespace chan;

namespace {

// Upper bound on the count argument to TAPI_GroupDVM_Create, which accepts 1 through 256 channels
// and rejects anything else before touching the device.
constexpr int kMaxMeterChannels = 256;

void Error(const std::string &text) { Notify(QEM_MAIN_WND, text, "TEXT_CAP_QEM", kError); }
void Info(const std::string &text) { Notify(QEM_MAIN_WND, text, "TEXT_CAP_QEM", kInfo); }

// Reads two bytes as a little-endian unsigned 16-bit value: bytes 0x34 then 0x12 at offset give
// 0x1234.
uint16_t U16At(const uint8_t *b, size_t offset) {
    return static_cast<uint16_t>(b[offset] | (b[offset + 1] << 8));
}

} // namespace

// Set holds the per-class card device lists built from the channels. Reading is one scratch buffer
// reused for every class. The three excitation arrays belong to classes 3, 2 and 12. ReadFailed is
// set by TAPI_GroupDVM_Read and tells TAPI_GroupDVM_Destroy to skip stopping acquisition.
struct GroupDvm {
    TSpeKIVCardDevSet *Set;
    TSharedGlobal *Shared;
    _ptrList *Channels;
    _ptrList *ParmLists[KIV_CDS_COUNT];
    float *Reading;
    float *LoLevExcit;
    float *HlssExcit;
    float *BridgeExcit;
    int32_t UnitsMode;
    int32_t ReadFailed;
    // The channel list of the device's resident setup the channels point into, owned.
    _genchan *Resident;
};

// Resolves count blank-separated names against the first ID of each channel in the instance's
// ChanList, and checks that each channel sits on nodeName. Found channels are appended to
// *channels. Returns how many were added. On any error it reports once, destroys the whole list
// (including entries it held before the call) and returns 0.
QEM_CAPI int _TAPI_Group_ParseChannels(TSharedGlobal **instance, int mode, const char *nodeName, int count,
                                       const char *names, _ptrList **channels) {
    if (channels == nullptr)
        return 0;
    TSharedGlobal *g = instance != nullptr ? *instance : nullptr;
    const std::string node = nodeName != nullptr ? nodeName : "";
    std::string text = names != nullptr ? names : "";
    // The trailing blank lets the last name be found like the others: "A B" becomes "A B ", so two
    // finds yield "A" and "B". With count 3, the third find returns npos and reports the
    // shortfall.
    text += ' ';
    size_t at = 0;
    int added = 0;
    std::string error;
    for (int i = 0; i < count && error.empty(); ++i) {
        const size_t blank = text.find(' ', at);
        if (blank == std::string::npos) {
            error = FormatString("TAPI Error: Unable to find %d channels in chs_list", count);
            break;
        }
        const std::string name = text.substr(at, blank - at);
        _genchan *found = nullptr;
        for (_genchan *c = g != nullptr ? g->ChanList : nullptr; c != nullptr && found == nullptr; c = c->Next)
            if (c->NumIDs > 0 && c->IDs != nullptr && c->IDs[0] != nullptr && name == c->IDs[0])
                found = c;
        if (found == nullptr) {
            error = FormatString("TAPI Error: Channel \"%s\" not defined in setup", name.c_str());
            break;
        }
        if (node != found->NodeName) {
            error = FormatString("TAPI Error: Channel \"%s\" not on node %s", name.c_str(), node.c_str());
            break;
        }
        // The cursor must advance before the mode 1 skip below, or a skipped channel would be read
        // again as the next name.
        at = blank + 1;
        // In mode 1, channels that fail the DVM prefix check are consumed but not added, so the
        // result can be smaller than count, or 0 with no error shown.
        if (mode == 1 && !_TAPI_ChkValidDVMChanPrefix(found, 0))
            continue;
        if (PtrListAdd(channels, found) < 0) {
            PtrListDest(channels);
            return 0;
        }
        ++added;
    }
    if (!error.empty()) {
        Error(error);
        PtrListDest(channels);
        return 0;
    }
    return added;
}

namespace {

// Releases whatever a meter holds, tolerating a partly built one because every field starts null.
// Parameter lists and card lists are released before the Set itself. The channel list is destroyed
// only when owned. The resident channel list goes last.
void FreeMeter(GroupDvm *m, bool ownList) {
    if (m == nullptr)
        return;
    if (m->Set != nullptr) {
        _TAPI_DeleteXdcrAmplParmsListArray(m->Shared, m->Set, m->ParmLists);
        FreeCardDevLists(m->Set);
        delete m->Set;
    }
    delete[] m->Reading;
    delete[] m->LoLevExcit;
    delete[] m->HlssExcit;
    delete[] m->BridgeExcit;
    if (ownList)
        PtrListDest(&m->Channels);
    ChanDeleteListInit(m->Shared, &m->Resident);
    delete m;
}

// Returns a zeroed array sized to the class's channel count, or nullptr when the class is empty;
// Read then passes 0.0f as that class's excitation.
float *ExcitArray(const TSpeKIVCardDevSet *set, int index) {
    const int n = set->ChanCount[index];
    return n > 0 ? new float[static_cast<size_t>(n)]() : nullptr;
}

} // namespace

// Builds a meter on an already parsed channel list, taking the shared instance from the first
// channel. It opens the node and builds card lists. With a resident setup, it also reads amplifier
// parameters over a briefly opened control link. It then sizes buffers, prepares transducers
// (which fill the excitation arrays) and starts acquisition. On success the control link stays
// open for Destroy to close. The unnamed long parameters are ignored.
QEM_CAPI GroupDvm *_TAPI_GroupDVM_Create(int ownList, long, _ptrList **channels, _netnode *node, long nodeIndex, long,
                                         float rate, int resident) {
    _ptrList *list = channels != nullptr ? *channels : nullptr;
    auto *first = list != nullptr ? static_cast<_genchan *>(list->data) : nullptr;
    if (first == nullptr || first->Shared == nullptr) {
        if (ownList && channels != nullptr)
            PtrListDest(channels);
        return nullptr;
    }
    // Value-initialised so every pointer is null and FreeMeter can run on any failure below.
    auto *m = new GroupDvm{};
    m->Shared = first->Shared;
    m->UnitsMode = 1;
    m->Set = new TSpeKIVCardDevSet{};
    TSharedGlobal *g = m->Shared;
    void *wait = nullptr;
    InitKIVWaitMsg(&wait, T("TEXT_XDCR_DISPLAY_SETUP").c_str());
    bool ok = NetNodeOpen(node, static_cast<int>(nodeIndex), g, 1) == 0;
    if (ok) {
        CreateCardDevLists(list, m->Set);
        if (resident) {
            ok = ControlLinkOpen(g, 1) != 0;
            if (ok) {
                ok = _TAPI_CreateXdcrAmplParmsListArray(g, m->Set, m->ParmLists) != 0 &&
                     _TAPI_UpdateXdcrAmplParmsListArray(g, m->Set, m->ParmLists) != 0;
                if (ok)
                    _TAPI_UpdateCdsFromXdcrParmsListArray(g, m->Set, m->ParmLists);
                const uint32_t status = ControlLinkClose(g);
                if (status != 0) {
                    SortOutCommError(g, status);
                    ok = false;
                }
            }
        }
    }
    // Reading must hold the largest class, since Read reuses it per class: counts 3 and 7 give 7
    // floats; all-empty classes still get 1.
    if (ok) {
        int most = 0;
        for (int i = 0; i < KIV_CDS_COUNT; ++i)
            most = m->Set->ChanCount[i] > most ? m->Set->ChanCount[i] : most;
        m->Reading = new float[static_cast<size_t>(most > 0 ? most : 1)]();
        m->LoLevExcit = ExcitArray(m->Set, 3);
        m->HlssExcit = ExcitArray(m->Set, 2);
        m->BridgeExcit = ExcitArray(m->Set, 12);
        ok = PrepMiStXdcrs(m->Set, 0, rate, resident, 0, m->LoLevExcit, m->HlssExcit, m->BridgeExcit) != 0;
    }
    if (ok) {
        ok = ControlLinkOpen(g, 1) != 0;
        // If acquisition does not start, the link just opened is closed and reported here.
        if (ok && !StartDataAcquisition(g->CommLink, m->Set, 0)) {
            CloseAndReport(g);
            ok = false;
        }
    }
    ExitKIVWaitMsg(wait);
    // On failure the node is closed. An owned list is handed to FreeMeter for destruction, and the
    // caller's pointer is cleared so it is not freed twice.
    if (!ok) {
        NetNodeClose(g);
        // A meter that is not made frees the list it was given to own.
        if (ownList)
            m->Channels = list;
        FreeMeter(m, ownList != 0);
        if (ownList && channels != nullptr)
            *channels = nullptr;
        return nullptr;
    }
    // On success ownership moves to the meter and the caller's pointer is cleared.
    if (ownList) {
        m->Channels = list;
        *channels = nullptr;
    }
    return m;
}

// Validates count and opens the named node to read the test status. When a test is initialised, it
// loads the resident channel list and temporarily puts it in the instance so names resolve against
// it. It then either refuses while the device is busy and reads the rate, or prepares a setup task
// that yields the rate. The node is closed before the inner create reopens it.
QEM_CAPI GroupDvm *TAPI_GroupDVM_Create(TSharedGlobal **instance, const char *nodeName, int count,
                                        const char *names) {
    if (count < 1 || count > kMaxMeterChannels) {
        Error(FormatString("DVM channel count must be between 1 and %d", kMaxMeterChannels));
        return nullptr;
    }
    TSharedGlobal *g = instance != nullptr ? *instance : nullptr;
    if (g == nullptr)
        return nullptr;
    _netnode *node = nullptr;
    int index = -1;
    SetupNetNodeByName(g, nodeName, &node, &index);
    if (NetNodeOpen(node, index, g, 1) != 0)
        return nullptr;
    TSpeKIVTestStatus status{};
    TSpeKIVErrStatus errors{};
    bool ok = ControlLinkOpen(g, 1) != 0;
    if (ok) {
        ok = ReadKIVStatus(g->CommLink, &status, &errors, 1) != 0;
        // The device's other error flags are shown, not dropped.
        if (ok)
            InformKIVErrStat(&errors, 0, 0, 0);
        const uint32_t closing = ControlLinkClose(g);
        if (closing != 0)
            SortOutCommError(g, closing);
    }
    if (!ok) {
        NetNodeClose(g);
        return nullptr;
    }
    const bool resident = status.RunState.TestInitialized != 0;
    _genchan *own = g->ChanList;
    _genchan *loaded = nullptr;
    if (resident) {
        // The instance's own list is set aside; it is restored right after parsing whatever the
        // outcome.
        g->ChanList = nullptr;
        if (!LoadInitChanList(g, &loaded, nullptr, nullptr)) {
            g->ChanList = own;
            Error("Unable to load Vesk resident setup file");
            NetNodeClose(g);
            return nullptr;
        }
        g->ChanList = loaded;
    }
    _ptrList *list = nullptr;
    const int found = _TAPI_Group_ParseChannels(instance, 1, nodeName, count, names, &list);
    g->ChanList = own;
    // Shared cleanup: the parsed list, the loaded list (still null when not resident) and the
    // node.
    auto fail = [&] {
        PtrListDest(&list);
        ChanDeleteListInit(g, &loaded);
        NetNodeClose(g);
        return static_cast<GroupDvm *>(nullptr);
    };
    if (found == 0)
        return fail();
    float rate = 0.0f;
    if (resident) {
        const TGenKIVRunState &rs = status.RunState;
        bool refused = false;
        // Every blocking condition is checked and reported, not only the first.
        if (rs.ResetLock != 0) {
            Info("Can't do DVMS right now (StatusKIV.RunState.ResetLock)");
            refused = true;
        }
        if (rs.RunStarted != 0 || rs.RunPreview != 0) {
            Info("Can't do DVMS right now (StatusKIV.RunState.Run || StatusKIV.RunState.Preview)");
            refused = true;
        }
        if (rs.PostRunTasks != 0) {
            Info("Can't do DVMS right now (StatusKIV.RunState.PostRunTasks)");
            refused = true;
        }
        // Treats RunParms bytes 4-5 and 6-7 as 16-bit flags; refuses when the first is set and the
        // second is clear, as the message states.
        if (U16At(status.RunParms, 4) != 0 && U16At(status.RunParms, 6) == 0) {
            Info("Can't do DVMS right now (StatusKIV.RunParms.RemoteControl && !StatusKIV.RunParms.RemoteSuspend)");
            refused = true;
        }
        if (refused)
            return fail();
        // No smart transducer reset: the device answers it by loading the whole setup into
        // every board again, which centres and zeroes every bridge of the test.
        ok = ControlLinkOpen(g, 1) != 0;
        if (ok) {
            ok = GetKIVRate(g->CommLink, &rate) != 0;
            CloseAndReport(g);
        }
        NetNodeClose(g);
        if (!ok)
            return fail();
    } else {
        InitKIVWait();
        int reason = 0;
        ok = PrepKIVSetupTask(g, &rate, 0, &reason, 1) != 0;
        NetNodeClose(g);
        ExitKIVWait();
        if (!ok)
            return fail();
    }
    // Mode 1 makes the meter own the list; on failure the inner create has already freed it and
    // cleared list.
    GroupDvm *m = _TAPI_GroupDVM_Create(1, found, &list, node, index, 1, rate, resident ? 1 : 0);
    // The meter's channels point into the resident list: it lives as long as the meter.
    if (m == nullptr)
        ChanDeleteListInit(g, &loaded);
    else
        m->Resident = loaded;
    return m;
}

// Stored unchecked and used by every later Read and GetSatLimits call.
QEM_CAPI int TAPI_GroupDVM_SetUnitsMode(GroupDvm *meter, int unitsMode) {
    if (meter == nullptr)
        return 0;
    meter->UnitsMode = unitsMode;
    return 1;
}

// For each non-empty class, reads raw signal values into Reading and scales each into values. Each
// value lands at the class's position table entry, or at j when there is none. With Positions[k] =
// {4, 0}, Reading[0] goes to values[4]. On a read failure, values may be partly written and
// ReadFailed is set.
QEM_CAPI int TAPI_GroupDVM_Read(GroupDvm *meter, float *values) {
    if (meter == nullptr || values == nullptr)
        return 0;
    TSpeKIVCardDevSet *set = meter->Set;
    for (int k = 0; k < KIV_CDS_COUNT; ++k) {
        if (set->ChanCount[k] == 0)
            continue;
        if (!_TAPI_ReadSigData(meter->Reading, set, meter->Shared, k)) {
            meter->ReadFailed = 1;
            return 0;
        }
        // Only classes 3, 2 and 12 carry excitation; all others scale with 0.0f.
        const float *excit = k == 3 ? meter->LoLevExcit : k == 2 ? meter->HlssExcit : k == 12 ? meter->BridgeExcit
                                                                                          : nullptr;
        int j = 0;
        for (_ptrList *e = set->ChanList[k]; e != nullptr && j < set->ChanCount[k]; e = e->next, ++j) {
            const int32_t at = set->Positions[k] != nullptr ? set->Positions[k][j] : j;
            values[at] = _TAPI_ScaleSigData(static_cast<_genchan *>(e->data), meter->Reading[j], meter->UnitsMode,
                                            excit != nullptr ? excit[j] : 0.0f);
        }
    }
    return 1;
}

// Fills limits with the same position mapping as Read. It stops at the first channel whose limits
// cannot be read, leaving earlier entries written. Empty classes contribute nothing because j < 0
// fails at once.
QEM_CAPI int TAPI_GroupDVM_GetSatLimits(GroupDvm *meter, float *minimums, float *maximums) {
    if (meter == nullptr || minimums == nullptr || maximums == nullptr)
        return 0;
    TSpeKIVCardDevSet *set = meter->Set;
    for (int k = 0; k < KIV_CDS_COUNT; ++k) {
        int j = 0;
        for (_ptrList *e = set->ChanList[k]; e != nullptr && j < set->ChanCount[k]; e = e->next, ++j) {
            const int32_t at = set->Positions[k] != nullptr ? set->Positions[k][j] : j;
            if (!_TAPI_GetChanSatLimits(meter->UnitsMode, static_cast<_genchan *>(e->data), &minimums[at],
                                        &maximums[at]))
                return 0;
        }
    }
    return 1;
}

// Exposes the meter's internals; the pointers stay valid only while the meter lives, and
// ReadFailed is given by address so other code can mark a failure.
QEM_CAPI int _TAPI_GroupDVM_Parts(GroupDvm *meter, GroupDvmParts *parts) {
    if (meter == nullptr || parts == nullptr)
        return 0;
    *parts = GroupDvmParts{meter->Shared,    meter->Set,         meter->LoLevExcit,
                           meter->HlssExcit, meter->BridgeExcit, &meter->ReadFailed};
    return 1;
}

// Returns the stop result, or 0 when a failed read skipped stopping. The control link and node are
// closed and the meter freed in every case.
QEM_CAPI int TAPI_GroupDVM_Destroy(GroupDvm *meter) {
    if (meter == nullptr)
        return 0;
    TSharedGlobal *g = meter->Shared;
    int result = 0;
    if (!meter->ReadFailed)
        result = StopDataAcquisition(g->CommLink, meter->Set);
    CloseAndReport(g);
    NetNodeClose(g);
    FreeMeter(meter, true);
    return result;
}
