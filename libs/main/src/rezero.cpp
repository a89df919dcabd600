// Rezeroing the channels of an initialised test and preparing its reference shunt checks.
#include <vector>

#include "devctl.h"
#include "kivboards.h"
#include "kivparms.h"
#include "qemids.h"
#include "tablefiles.h"

using namespace qemmain;

namespace {

void inform(const char *key) { tell(msg(key), QEM_ICON_INFORMATION, QEM_BUTTONS_OK); }

// The refusals the rezero and the reference shunt checks share, from the open node's
// status; false after their information.
bool transducerTaskAllowed(const TSpeKIVTestStatus &status, const char *notInit, const char *running) {
    const TGenKIVRunState &s = status.RunState;
    const char *refusal = nullptr;
    if (s.ResetLock)
        refusal = "TEXT_LINX_RESETLOCK";
    else if (!s.TestInitialized)
        refusal = notInit;
    else if (s.RunPreview || s.RunStarted)
        refusal = running;
    else if (remoteCtrlActive(status))
        refusal = "TEXT_NOTASK_REMOTECTRL";
    if (refusal != nullptr)
        inform(refusal);
    return refusal == nullptr;
}

// The channel's reference shunt index as its type reports it; 0 (or below) for none.
int32_t refShuntIndex(_genchan *c) {
    const TypeOp op = typeOp(SharedGlobal.ChanMods, SharedGlobal.NumChanMods, c->TypeIdx, c->Prefix, "RefShunt");
    int32_t index = 0;
    float value = 0;
    findOp<int32_t (*)(_genchan *, int32_t *, float *)>(op)(c, &index, &value);
    return index > 0 ? index : 0;
}

// The table read from the device holds exactly the channels, in their order: its count
// is one the table can hold and equals theirs, and entry i begins with the ID of
// channel i, ended within its entry.
bool refShuntTableMatches(const std::vector<uint8_t> &table, const std::vector<std::string> &ids) {
    uint32_t count = 0;
    if (!refShuntTableCount(table.data(), static_cast<uint32_t>(table.size()), &count) || count != ids.size())
        return false;
    for (size_t i = 0; i < ids.size(); ++i) {
        const char *entry = reinterpret_cast<const char *>(table.data() + kRefShuntFirst + i * kRefShuntEntrySize);
        const size_t n = strnlen(entry, kRefShuntEntrySize);
        if (n == kRefShuntEntrySize || ids[i] != std::string(entry, n))
            return false;
    }
    return true;
}

const char *firstId(const _genchan *c) { return (c->NumIDs > 0 && c->IDs != nullptr) ? c->IDs[0] : ""; }

// One rezero request per board kind, in the order the device wants them; the kinds after
// the low-level boards get a second's pause before and after.
struct RezeroStep {
    int cds;
    int code; // selector or type code the request takes
    int (*request)(MiStCommObject *, int code, int count, _devList *devices);
    bool pauses;
};

int digPC(MiStCommObject *c, int code, int n, _devList *d) { return RezeroGenDigPCXdcrList(c, code, n, d); }
int hiLev(MiStCommObject *c, int, int n, _devList *d) { return RezeroHiLevXdcrList(c, n, d); }
int loLev(MiStCommObject *c, int, int n, _devList *d) { return RezeroLoLevXdcrList(c, n, d); }
int univDig(MiStCommObject *c, int, int n, _devList *d) { return RezeroUnivDigXdcrList(c, n, d); }
int genVirt(MiStCommObject *c, int code, int n, _devList *d) { return RezeroGenVirtXdcrList(c, code, n, d); }
int genTC(MiStCommObject *c, int code, int n, _devList *d) { return RezeroGenTCXdcrList(c, code, n, d); }
int hlss(MiStCommObject *c, int, int n, _devList *d) { return RezeroHlssXdcrList(c, n, d); }
int bridge(MiStCommObject *c, int, int n, _devList *d) { return RezeroBridgeXdcrList(c, n, d); }

constexpr RezeroStep kRezeroOrder[] = {
    {0, 1, digPC, false},    {1, 0, hiLev, false},    {3, 0, loLev, false},    {10, 2, digPC, true},
    {14, 0, univDig, true},  {4, 107, genVirt, true}, {13, 119, genVirt, true}, {5, 111, genVirt, true},
    {11, 117, genVirt, true}, {6, 108, genVirt, true}, {7, 109, genVirt, true}, {8, 110, genTC, true},
    {9, 113, genTC, true},   {2, 0, hlss, true},      {12, 0, bridge, true},
};

} // namespace

QEM_CAPI int RezeroXdcrs(TSpeKIVCardDevSet *set, TSpeKIVCardDevSet *second, _ptrList **lists) {
    if (set == nullptr)
        return 0;
    for (const RezeroStep &step : kRezeroOrder) {
        if (set->DevCount[step.cds] <= 0)
            continue;
        if (step.pauses)
            TickWait(1000);
        const int ok = step.request(SharedGlobal.CommLink, step.code, set->DevCount[step.cds], set->DevList[step.cds]);
        if (step.pauses)
            TickWait(1000);
        if (!ok)
            return 0;
    }
    if (lists != nullptr)
        return _TAPI_UpdateXdcrAmplParmsListArray(&SharedGlobal, second, lists);
    return 1;
}

int32_t QemMain::_TAPI_Rezero(int32_t count, char **ids) {
    if (count < 0 || (count > 0 && ids == nullptr))
        return 0;
    TSpeKIVTestStatus status{};
    TSpeKIVErrStatus errors{};
    if (!ReadKIVRunStatus(&status, &errors, 1) ||
        !transducerTaskAllowed(status, "TEXT_NOREZERO_INIT", "TEXT_NOREZERO_RUN"))
        return 0;
    // No transducer reset first: the device answers it by loading the whole setup into
    // every board again, which centres and zeroes every channel of the test. The zero
    // request below centres the named channels itself, and only those.
    ResidentChannels resident;
    if (!resident.load())
        return 0;
    std::vector<_genchan *> kept;
    for (_ptrList *e = resident.list(); e != nullptr; e = e->next) {
        auto *c = static_cast<_genchan *>(e->data);
        if (GetGenXdcrCDSType(c) != -1)
            kept.push_back(c);
    }
    if (kept.empty()) {
        inform("TEXT_NOTESTXDCR_CHS");
        return 0;
    }
    _ptrList *selection = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        const char *id = ids[i] != nullptr ? ids[i] : "";
        _genchan *found = nullptr;
        for (_genchan *c : kept)
            if (strcmp(firstId(c), id) == 0) {
                found = c;
                break;
            }
        if (found == nullptr) {
            notify(FormatString(msg("TEXT_REZERO_NOCHANNEL"), id), QEM_ICON_ERROR, QEM_BUTTONS_OK);
            PtrListDest(&selection);
            return 0;
        }
        PtrListAdd(&selection, found);
    }
    TSpeKIVCardDevSet set{};
    CreateCardDevLists(selection, &set);
    SetStatusMsg(2, msg("TEXT_REZEROREQUEST"));
    _ptrList *lists[KIV_CDS_COUNT] = {};
    int32_t ok = 0;
    {
        WaitCursor cursor(true);
        if (OpenControlPanel()) {
            if (_TAPI_CreateXdcrAmplParmsListArray(&SharedGlobal, &set, lists))
                ok = RezeroXdcrs(&set, nullptr, nullptr) ? 1 : 0;
            closeControlPanel(this);
        }
        SetStatusMsg(2, msg("TEXT_NONE"));
    }
    _TAPI_DeleteXdcrAmplParmsListArray(&SharedGlobal, &set, lists);
    FreeCardDevLists(&set);
    PtrListDest(&selection);
    return ok;
}

int32_t QemMain::RunRefShuntChecks(uint16_t, _ptrList *, TSpeKIVCardDevSet *, uint32_t, uint8_t *, uint32_t) {
    SetStatusMsg(2, msg("TEXT_REFSHUNTREQUEST"));
    // The checks themselves run in the windowed program's dialog between these two.
    if (OpenControlPanel())
        closeControlPanel(this);
    return 1;
}

int32_t QemMain::DoRefShunt() {
    void *waitMsg = nullptr;
    InitKIVWaitMsg(&waitMsg, msg("TEXT_REFSHUNTSETUP"));
    bool waitOpen = true;
    auto endWait = [&]() {
        if (waitOpen)
            ExitKIVWaitMsg(waitMsg);
        waitOpen = false;
    };
    TSpeKIVTestStatus status{};
    TSpeKIVErrStatus errors{};
    if (!ReadKIVRunStatus(&status, &errors, 1)) {
        endWait();
        return 0;
    }
    bool allowed = transducerTaskAllowed(status, "TEXT_NOREFSHUNT_INIT", "TEXT_NOREFSHUNT_RUN");
    if (allowed && statusWord(status, pcmword::Storage) != 0 && statusWord(status, pcmword::Accessible) == 0) {
        inform("TEXT_NOREFSHUNT_NOPCM");
        allowed = false;
    }
    if (!allowed) {
        endWait();
        return 0;
    }
    ResidentChannels resident;
    if (!resident.load()) {
        endWait();
        return 0;
    }
    _ptrList *selection = nullptr;
    std::vector<std::string> ids;
    for (_ptrList *e = resident.list(); e != nullptr; e = e->next) {
        auto *c = static_cast<_genchan *>(e->data);
        if (c->Prefix != nullptr && strcmp(c->Prefix, "XDMS_LOLEV") == 0 && refShuntIndex(c) != 0) {
            PtrListAdd(&selection, c);
            ids.emplace_back(firstId(c));
        }
    }
    if (selection == nullptr) {
        endWait();
        inform("TEXT_NOTESTXDCR_CHS");
        return 0;
    }
    TSpeKIVCardDevSet set{};
    CreateCardDevLists(selection, &set);
    float rate = 0;
    bool ok = OpenControlPanel() != 0;
    if (ok) {
        ok = GetKIVRate(SharedGlobal.CommLink, &rate) != 0;
        closeControlPanel(this);
    }
    if (ok && set.ChanCount[3] > 0) {
        using Prep = int (*)(TSpeKIVCardDevSet *, float);
        auto prep = reinterpret_cast<Prep>(chanLibEntry("LOLEVELGrpCalPrep"));
        if (prep == nullptr)
            CallDLLError("LOLEVELGrpCalPrep");
        ok = prep(&set, rate) != 0;
    }
    // The table's place and size come from the device: read only a size a table can have.
    const uint32_t size = getLE32(status.RunParms + runparms::RefShuntSize);
    const uint32_t offset = getLE32(status.RunParms + 416);
    std::vector<uint8_t> table;
    if (ok && size >= 2 && size <= kRefShuntMaxTable) {
        table.assign(size, 0);
        ok = OpenControlPanel() != 0;
        if (ok) {
            ok = MemBufFromRdskMem(SharedGlobal.CommLink, 0, table.data(), size, offset) != 0;
            closeControlPanel(this);
        }
    }
    endWait();
    // A size no table can have leaves the table empty, which matches no channel.
    if (ok && !refShuntTableMatches(table, ids)) {
        notify(msg("TEXT_QEM_IE_DOREFSHUNT"), QEM_ICON_ERROR, QEM_BUTTONS_OK);
        ok = false;
    }
    if (ok) {
        const uint16_t run = static_cast<uint16_t>(getLE16(status.RunParms + runparms::RunNumber) + 1u);
        ok = RunRefShuntChecks(run, selection, &set, offset, table.data(), static_cast<uint32_t>(table.size())) != 0;
    }
    FreeCardDevLists(&set);
    PtrListDest(&selection);
    SetStatusMsg(2, msg("TEXT_NONE"));
    return ok ? 1 : 0;
}
