// Upkeep of the item lists of the shared global state: counts, flat arrays and the
// repairs that item operations make by name.
#include "qemupkeep.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "msgtable.h"
#include "qem_calldll.h"

namespace {

// An item whose ID list is empty still gets an entry that reads as a text.
char g_noId[1] = "";

// The name of an operation of an item's type, and the library it is looked up in. The
// type's table entry gives both; a record whose index lies outside its table falls back
// on its own prefix pointer, which names the same entry in a sound setup.
struct Op {
    char name[QEM_MODPREFIX_LEN + 32];
    HINSTANCE lib = nullptr;
};

// The type's table entry, or null when the index lies outside the table.
const TBaseModuleEntry *entryOf(const TBaseModuleEntry *table, int32_t count, int32_t index) {
    return (table != nullptr && index >= 0 && index < count) ? &table[index] : nullptr;
}

const char *typePrefix(const TBaseModuleEntry *table, int32_t count, int32_t index, const char *recordPrefix) {
    if (const TBaseModuleEntry *e = entryOf(table, count, index))
        return e->prefix;
    return recordPrefix ? recordPrefix : "";
}

Op opOf(const TBaseModuleEntry *table, int32_t count, int32_t index, const char *recordPrefix, const char *op) {
    Op o;
    if (const TBaseModuleEntry *e = entryOf(table, count, index))
        o.lib = e->lib;
    snprintf(o.name, sizeof o.name, "%.*s%s", QEM_MODPREFIX_LEN - 1, typePrefix(table, count, index, recordPrefix), op);
    return o;
}

int32_t callOp(const Op &op, void *record) {
    return CallDLL(op.lib, op.name, record);
}

template <class Fn>
Fn findOp(const Op &op) {
    FARPROC proc = GetProcAddressW(op.lib, op.name);
    if (proc == nullptr)
        CallDLLError(op.name);
    return reinterpret_cast<Fn>(proc);
}

template <class T>
int count(T *head) {
    int n = 0;
    for (T *p = head; p != nullptr; p = p->Next)
        ++n;
    return n;
}

template <class... A>
void freeArrays(A &...arrays) {
    ((free(arrays), arrays = nullptr), ...);
}

// Frees the arrays of one list and gives it fresh ones of n entries each, or none for an
// empty list. When memory runs out the caller makes the list read as empty rather than
// leave a count that the arrays cannot back.
template <class... A>
bool reallocArrays(int n, A &...arrays) {
    freeArrays(arrays...);
    if (n == 0)
        return true;
    const size_t entries = static_cast<size_t>(n);
    const bool ok = (((arrays = static_cast<A>(calloc(entries, sizeof *arrays))) != nullptr) && ...);
    if (!ok)
        freeArrays(arrays...);
    return ok;
}

char *firstId(int32_t numIds, char **ids) {
    return (numIds > 0 && ids != nullptr && ids[0] != nullptr) ? ids[0] : g_noId;
}

// Gives a list fresh arrays of one entry per item: items[i] is the i-th item, and fill
// sets its entries in the other arrays.
template <class T, class Fill, class... A>
void rebuild(T *head, uint32_t &size, T **&items, Fill fill, A &...arrays) {
    const int n = count(head);
    if (!reallocArrays(n, items, arrays...)) {
        size = 0;
        return;
    }
    size = static_cast<uint32_t>(n);
    int i = 0;
    for (T *p = head; p != nullptr; p = p->Next, ++i) {
        items[i] = p;
        fill(i, p);
    }
}

void rebuildNodes(TSharedGlobal *g) {
    rebuild(
        g->NodeList, g->NumNodes, g->NodeItems, [g](int i, _netnode *p) { g->NodeNames[i] = p->NodeName; },
        g->NodeNames);
}

void rebuildHard(TSharedGlobal *g) {
    rebuild(
        g->HardList, g->NumHard, g->HardItems, [g](int i, _genhard *p) { g->HardIDs[i] = p->BoardID; },
        g->HardIDs);
}

void rebuildChans(TSharedGlobal *g) {
    rebuild(
        g->ChanList, g->NumChan, g->ChanItems,
        [g](int i, _genchan *p) {
            g->ChanIDs[i] = firstId(p->NumIDs, p->IDs);
            g->ChanNodeAddrs[i] = p->NodeName;
            g->ChanConnIDs[i] = p->ConnID;
        },
        g->ChanIDs, g->ChanNodeAddrs, g->ChanConnIDs);
}

void rebuildSofts(TSharedGlobal *g) {
    rebuild(
        g->SoftList, g->NumSoft, g->SoftItems, [g](int i, _gensoft *p) { g->SoftIDs[i] = firstId(p->NumIDs, p->IDs); },
        g->SoftIDs);
}

void rebuildDatas(TSharedGlobal *g) {
    rebuild(
        g->DataList, g->NumData, g->DataItems,
        [g](int i, _gendata *p) {
            g->DataIDs[i] = p->ID;
            g->DataConnIDs[i] = p->Connector;
            g->DataNodeAddrs[i] = p->NodeName;
        },
        g->DataIDs, g->DataConnIDs, g->DataNodeAddrs);
}

void resetHard(TSharedGlobal *g, const char *op) {
    for (_genhard *p = g->HardList; p != nullptr; p = p->Next) {
        if (p->ModuleLoaded != 1)
            continue;
        callOp(opOf(g->HardMods, g->NumHardMods, p->TypeIdx, p->Prefix, op), p);
    }
}

// A rate that cannot be compared (NaN) counts as changed.
bool rateChanged(float before, float after) {
    return !(before == after);
}

} // namespace

QEM_CAPI int InitQEMChanMode(int typeIndex, TSharedGlobal *global, _genchan **record) {
    if (record == nullptr)
        return 0;
    *record = nullptr;
    if (global == nullptr || global->ChanMods == nullptr || typeIndex < 0 || typeIndex >= global->NumChanMods)
        return 0;
    auto *chan = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
    if (chan == nullptr)
        return 0;
    *record = chan;
    chan->Next = nullptr;
    chan->Shared = global;
    chan->TypeIdx = typeIndex;
    chan->Prefix = global->ChanMods[typeIndex].prefix;
    callOp(opOf(global->ChanMods, global->NumChanMods, typeIndex, chan->Prefix, "Init"), chan);
    // The type's Init fills these from its defaults; a new channel starts without them.
    chan->ObjectID = 0;
    chan->TransducerID = 0;
    chan->LongUnits[0] = '\0';
    chan->LongDescription[0] = '\0';
    return 1;
}

QEM_CAPI void DestQEMChanMode(_genchan *record) {
    if (record == nullptr)
        return;
    const TSharedGlobal *g = record->Shared;
    const Op op = g ? opOf(g->ChanMods, g->NumChanMods, record->TypeIdx, record->Prefix, "Destroy")
                    : opOf(nullptr, 0, 0, record->Prefix, "Destroy");
    callOp(op, record);
    free(record);
}

QEM_CAPI void ResetHardInAvail(TSharedGlobal *global) {
    if (global != nullptr)
        resetHard(global, "ResetInAvail");
}

QEM_CAPI void ResetHardOutAvail(TSharedGlobal *global) {
    if (global != nullptr)
        resetHard(global, "ResetOutAvail");
}

QEM_CAPI void SetChanConnectAvail(TSharedGlobal *global) {
    if (global == nullptr)
        return;
    ResetHardInAvail(global);
    for (_genchan *p = global->ChanList; p != nullptr; p = p->Next)
        callOp(opOf(global->ChanMods, global->NumChanMods, p->TypeIdx, p->Prefix, "SetUnAvail"), p);
}

QEM_CAPI void SetDataConnectAvail(TSharedGlobal *global) {
    if (global == nullptr)
        return;
    ResetHardOutAvail(global);
    for (_gendata *p = global->DataList; p != nullptr; p = p->Next) {
        if (strcmp(p->Connector, "n/a") == 0)
            continue;
        callOp(opOf(global->DataMods, global->NumDataMods, p->TypeIndex, p->Prefix, "SetUnAvail"), p);
    }
}

QEM_CAPI void UpdateGlbNodeList(TSharedGlobal *global) {
    if (global != nullptr)
        rebuildNodes(global);
}

QEM_CAPI void UpdateGlbHardList(TSharedGlobal *global) {
    if (global == nullptr)
        return;
    rebuildHard(global);
    SetChanConnectAvail(global);
    SetDataConnectAvail(global);
}

QEM_CAPI void UpdateGlbChanList(TSharedGlobal *global, int rates, int *softRateChanged, int *dataRateChanged) {
    if (softRateChanged)
        *softRateChanged = 0;
    if (dataRateChanged)
        *dataRateChanged = 0;
    if (global == nullptr)
        return;
    rebuildChans(global);
    SetChanConnectAvail(global);
    if (!rates)
        return;
    if (global->SoftList != nullptr) {
        UpdateGlbSoftInherit(global);
        UpdateGlbSoftRates(global, softRateChanged);
    }
    if (global->DataList != nullptr)
        UpdateGlbDataRates(global, dataRateChanged);
}

QEM_CAPI void UpdateGlbSoftList(TSharedGlobal *global, int rates, int *dataRateChanged) {
    if (dataRateChanged)
        *dataRateChanged = 0;
    if (global == nullptr)
        return;
    rebuildSofts(global);
    UpdateGlbSoftInherit(global);
    if (global->SoftList != nullptr) {
        int ignored = 0; // a computed channel's own rate change is not reported here
        UpdateGlbSoftRates(global, &ignored);
    }
    if (global->DataList != nullptr && rates)
        UpdateGlbDataRates(global, dataRateChanged);
}

QEM_CAPI void UpdateGlbDataList(TSharedGlobal *global) {
    if (global == nullptr)
        return;
    rebuildDatas(global);
    SetDataConnectAvail(global);
}

QEM_CAPI void UpdateGlbSoftInherit(TSharedGlobal *global) {
    if (global == nullptr)
        return;
    for (_gensoft *p = global->SoftList; p != nullptr; p = p->Next) {
        if (!p->Inherits)
            continue;
        callOp(opOf(global->SoftMods, global->NumSoftMods, p->TypeIdx, p->Prefix, "SetInherit"), p);
    }
}

QEM_CAPI void UpdateGlbSoftRates(TSharedGlobal *global, int *changed) {
    if (changed)
        *changed = 0;
    if (global == nullptr)
        return;
    for (_gensoft *p = global->SoftList; p != nullptr; p = p->Next) {
        const float before = p->SampleRate;
        const Op op = opOf(global->SoftMods, global->NumSoftMods, p->TypeIdx, p->Prefix, "SetRate");
        findOp<int32_t (*)(_gensoft *, HWND, int32_t)>(op)(p, QEM_OWNER_DEFAULT, 0);
        if (changed && rateChanged(before, p->SampleRate))
            *changed = 1;
    }
}

QEM_CAPI void UpdateGlbDataRates(TSharedGlobal *global, int *changed) {
    if (changed)
        *changed = 0;
    if (global == nullptr)
        return;
    Op op;
    snprintf(op.name, sizeof op.name, "%s", "GENDATASetRate");
    // The generic rule lives in the data mode library: the first type's library has it.
    op.lib = (global->DataMods != nullptr && global->NumDataMods > 0) ? global->DataMods[0].lib : nullptr;
    for (_gendata *p = global->DataList; p != nullptr; p = p->Next) {
        if (p->OwnRate)
            continue;
        const float before = p->SampleRate;
        // The generic rule is the data mode library's own, on its record type.
        findOp<int32_t (*)(_gendata *, HWND, int32_t)>(op)(p, QEM_OWNER_DEFAULT, 0);
        if (changed && rateChanged(before, p->SampleRate))
            *changed = 1;
    }
}

QEM_CAPI void UpdateDMFrameRateDepends(TSharedGlobal *global) {
    if (global == nullptr)
        return;
    for (_gendata *p = global->DataList; p != nullptr; p = p->Next) {
        const char *prefix = typePrefix(global->DataMods, global->NumDataMods, p->TypeIndex, p->Prefix);
        if (strcmp(prefix, "MS_DIGBWO") != 0 && strcmp(prefix, "MS_DIOBWO") != 0 && strcmp(prefix, "MS_UDBBWO") != 0)
            continue;
        callOp(opOf(global->DataMods, global->NumDataMods, p->TypeIndex, p->Prefix, "SetRate"), p);
        int32_t flag = 0;
        const Op verify = opOf(global->DataMods, global->NumDataMods, p->TypeIndex, p->Prefix, "Verify");
        findOp<int32_t (*)(_gendata *, HWND, int32_t *)>(verify)(p, QEM_OWNER_DEFAULT, &flag);
    }
}
