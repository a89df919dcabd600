// Upkeep of the item lists of the shared global state: counts, flat arrays and the
// repairs that item operations make by name.
#include "qemupkeep.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "glbindex.h"
#include "msgtable.h"
#include "qem_calldll.h"
#include "qem_itemops.h"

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
    // The prefix cut to its field, then the operation, the whole cut to the name's slot:
    // built by hand, as operations are named on every call.
    const char *prefix = typePrefix(table, count, index, recordPrefix);
    size_t used = strnlen(prefix, std::min<size_t>(QEM_MODPREFIX_LEN - 1, sizeof o.name - 1));
    memcpy(o.name, prefix, used);
    const size_t more = strnlen(op, sizeof o.name - 1 - used);
    memcpy(o.name + used, op, more);
    used += more;
    o.name[used] = '\0';
    return o;
}

// A missing operation ends the program, as for CallDLL.
FARPROC procOf(HINSTANCE lib, const char *name) {
    const FARPROC proc = GetProcAddressW(lib, name);
    if (proc == nullptr)
        CallDLLError(name);
    return proc;
}

FARPROC lookUp(const TBaseModuleEntry *table, int32_t count, int32_t index, const char *recordPrefix, const char *op) {
    const Op o = opOf(table, count, index, recordPrefix, op);
    return procOf(o.lib, o.name);
}

// The lists are kept up while a setup loads, item by item: the operations are found once
// per type while the loading thread holds procedure names.
template <class Fn = QEM_ITEMPROC>
Fn findOp(const TBaseModuleEntry *table, int32_t count, int32_t index, const char *recordPrefix, const char *op) {
    return reinterpret_cast<Fn>(FindItemOp(table, count, index, recordPrefix, op, lookUp));
}

// One operation for a pass over a list: consecutive items of one type ask for the same
// operation, which is found again only when the type (or its table) changes.
template <class Fn = QEM_ITEMPROC>
class PassOp {
public:
    explicit PassOp(const char *op) : op_(op) {}
    Fn operator()(const TBaseModuleEntry *table, int32_t count, int32_t index, const char *recordPrefix) {
        if (fn_ == nullptr || table != table_ || count != count_ || index != index_ || recordPrefix != prefix_) {
            fn_ = findOp<Fn>(table, count, index, recordPrefix, op_);
            table_ = table;
            count_ = count;
            index_ = index;
            prefix_ = recordPrefix;
        }
        return fn_;
    }

private:
    const char *op_;
    Fn fn_ = nullptr;
    const TBaseModuleEntry *table_ = nullptr;
    int32_t count_ = 0, index_ = 0;
    const char *prefix_ = nullptr;
};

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

// Frees the arrays of one list and gives it fresh ones with room for `room` entries (at
// least n), or none for an empty list. When memory runs out the caller makes the list
// read as empty rather than leave a count that the arrays cannot back.
template <class... A>
bool reallocArrays(int n, int room, A &...arrays) {
    freeArrays(arrays...);
    if (n == 0)
        return true;
    const size_t entries = static_cast<size_t>(room > n ? room : n);
    const bool ok = (((arrays = static_cast<A>(calloc(entries, sizeof *arrays))) != nullptr) && ...);
    if (!ok)
        freeArrays(arrays...);
    return ok;
}

char *firstId(int32_t numIds, char **ids) {
    return (numIds > 0 && ids != nullptr && ids[0] != nullptr) ? ids[0] : g_noId;
}

// Room left at the end of one list's arrays for items that a load adds one at a time.
// It belongs to exactly the arrays it was made with: every other rebuild forgets it.
struct Room {
    const TSharedGlobal *global = nullptr;
    const void *items = nullptr;
    uint32_t capacity = 0;
};

Room g_chanRoom, g_softRoom, g_dataRoom;

// Gives a list arrays of one entry per item: items[i] is the i-th item, and fill sets
// its entries in the other arrays. With a room record the arrays keep `spare` more
// entries free for appends; without one, any record of that list is forgotten.
template <class T, class Fill, class... A>
void rebuild(TSharedGlobal *g, glbindex::Kind kind, Room &room, int spare, T *head, uint32_t &size, T **&items,
             Fill fill, A &...arrays) {
    const int n = count(head);
    // A load appends into arrays with room and then sorts its list: the whole update
    // after the sort fills those same arrays again rather than freeing them for fresh
    // ones of the same size. What lies past the count is cleared, as in fresh arrays.
    const bool refill = spare == 0 && n > 0 && items != nullptr && room.global == g && room.items == items &&
                        static_cast<uint32_t>(n) <= room.capacity;
    room = Room{};
    const uint32_t before = size;
    const int capacity = n + spare;
    if (!refill && !reallocArrays(n, capacity, items, arrays...)) {
        size = 0;
        glbindex::rebuilt(g, kind);
        return;
    }
    size = static_cast<uint32_t>(n);
    int i = 0;
    for (T *p = head; p != nullptr; p = p->Next, ++i) {
        items[i] = p;
        fill(i, p);
    }
    for (uint32_t k = size; refill && k < before; ++k) {
        items[k] = nullptr;
        ((arrays[k] = nullptr), ...);
    }
    if (spare > 0 && items != nullptr)
        room = Room{g, items, static_cast<uint32_t>(capacity)};
    glbindex::rebuilt(g, kind);
}

// Adds the item just linked at the tail of its list to the list's arrays, when they are
// exactly the ones the room was made for and end with the item before it.
template <class T, class Fill>
bool append(TSharedGlobal *g, glbindex::Kind kind, Room &room, T *head, uint32_t &size, T **items, T *item, Fill fill) {
    if (item == nullptr || item->Next != nullptr || room.global != g || room.items != items || items == nullptr ||
        size >= room.capacity)
        return false;
    if (size == 0 ? head != item : items[size - 1]->Next != item)
        return false;
    items[size] = item;
    fill(static_cast<int>(size), item);
    ++size;
    glbindex::appended(g, kind);
    return true;
}

void fillChan(TSharedGlobal *g, int i, _genchan *p) {
    g->ChanIDs[i] = firstId(p->NumIDs, p->IDs);
    g->ChanNodeAddrs[i] = p->NodeName;
    g->ChanConnIDs[i] = p->ConnID;
}

void fillSoft(TSharedGlobal *g, int i, _gensoft *p) { g->SoftIDs[i] = firstId(p->NumIDs, p->IDs); }

void fillData(TSharedGlobal *g, int i, _gendata *p) {
    g->DataIDs[i] = p->ID;
    g->DataConnIDs[i] = p->Connector;
    g->DataNodeAddrs[i] = p->NodeName;
}

void rebuildNodes(TSharedGlobal *g) {
    const int n = count(g->NodeList);
    if (!reallocArrays(n, n, g->NodeItems, g->NodeNames)) {
        g->NumNodes = 0;
        return;
    }
    g->NumNodes = static_cast<uint32_t>(n);
    int i = 0;
    for (_netnode *p = g->NodeList; p != nullptr; p = p->Next, ++i) {
        g->NodeItems[i] = p;
        g->NodeNames[i] = p->NodeName;
    }
}

void rebuildHard(TSharedGlobal *g) {
    const int n = count(g->HardList);
    if (!reallocArrays(n, n, g->HardItems, g->HardIDs)) {
        g->NumHard = 0;
        return;
    }
    g->NumHard = static_cast<uint32_t>(n);
    int i = 0;
    for (_genhard *p = g->HardList; p != nullptr; p = p->Next, ++i) {
        g->HardItems[i] = p;
        g->HardIDs[i] = p->BoardID;
    }
}

void rebuildChans(TSharedGlobal *g, int spare = 0) {
    rebuild(
        g, glbindex::kChans, g_chanRoom, spare, g->ChanList, g->NumChan, g->ChanItems,
        [g](int i, _genchan *p) { fillChan(g, i, p); }, g->ChanIDs, g->ChanNodeAddrs, g->ChanConnIDs);
}

void rebuildSofts(TSharedGlobal *g, int spare = 0) {
    rebuild(
        g, glbindex::kSofts, g_softRoom, spare, g->SoftList, g->NumSoft, g->SoftItems,
        [g](int i, _gensoft *p) { fillSoft(g, i, p); }, g->SoftIDs);
}

void rebuildDatas(TSharedGlobal *g, int spare = 0) {
    rebuild(
        g, glbindex::kDatas, g_dataRoom, spare, g->DataList, g->NumData, g->DataItems,
        [g](int i, _gendata *p) { fillData(g, i, p); }, g->DataIDs, g->DataConnIDs, g->DataNodeAddrs);
}

// Room for the items still to come, and never less than the list has: a load that adds
// more than it announced still grows its arrays by doubling.
int spareFor(uint32_t size, int more) {
    const int have = static_cast<int>(size) + 1;
    return more > have ? more : have;
}

void resetHard(TSharedGlobal *g, const char *op) {
    for (_genhard *p = g->HardList; p != nullptr; p = p->Next) {
        if (p->ModuleLoaded != 1)
            continue;
        findOp(g->HardMods, g->NumHardMods, p->TypeIdx, p->Prefix, op)(p);
    }
}

// A rate that cannot be compared (NaN) counts as changed.
bool rateChanged(float before, float after) {
    return !(before == after);
}

using MarkOp = PassOp<>;
using RateOp = PassOp<int32_t (*)(_gensoft *, HWND, int32_t)>;

void markChan(TSharedGlobal *g, _genchan *p, MarkOp &op) { op(g->ChanMods, g->NumChanMods, p->TypeIdx, p->Prefix)(p); }

void markData(TSharedGlobal *g, _gendata *p, MarkOp &op) {
    if (strcmp(p->Connector, "n/a") != 0)
        op(g->DataMods, g->NumDataMods, p->TypeIndex, p->Prefix)(p);
}

void inherit(TSharedGlobal *g, _gensoft *p, MarkOp &op) {
    if (p->Inherits)
        op(g->SoftMods, g->NumSoftMods, p->TypeIdx, p->Prefix)(p);
}

// 1 when the computed channel's rate changed.
bool setSoftRate(TSharedGlobal *g, _gensoft *p, RateOp &op) {
    const float before = p->SampleRate;
    op(g->SoftMods, g->NumSoftMods, p->TypeIdx, p->Prefix)(p, QEM_OWNER_DEFAULT, 0);
    return rateChanged(before, p->SampleRate);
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
    findOp(global->ChanMods, global->NumChanMods, typeIndex, chan->Prefix, "Init")(chan);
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
    if (g != nullptr)
        findOp(g->ChanMods, g->NumChanMods, record->TypeIdx, record->Prefix, "Destroy")(record);
    else
        findOp(nullptr, 0, 0, record->Prefix, "Destroy")(record);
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
    MarkOp op("SetUnAvail");
    for (_genchan *p = global->ChanList; p != nullptr; p = p->Next)
        markChan(global, p, op);
}

QEM_CAPI void SetDataConnectAvail(TSharedGlobal *global) {
    if (global == nullptr)
        return;
    ResetHardOutAvail(global);
    MarkOp op("SetUnAvail");
    for (_gendata *p = global->DataList; p != nullptr; p = p->Next)
        markData(global, p, op);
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

QEM_CAPI void UpdateGlbChanAdded(TSharedGlobal *global, _genchan *chan, int more) {
    if (global == nullptr)
        return;
    // Connector marks only ever take a connector: marking the new channel on top of the
    // marks of the others is what marking them all again gives.
    if (append(global, glbindex::kChans, g_chanRoom, global->ChanList, global->NumChan, global->ChanItems, chan,
               [global](int i, _genchan *p) { fillChan(global, i, p); })) {
        MarkOp op("SetUnAvail");
        markChan(global, chan, op);
        return;
    }
    rebuildChans(global, spareFor(global->NumChan, more));
    SetChanConnectAvail(global);
}

QEM_CAPI void UpdateGlbSoftAdded(TSharedGlobal *global, _gensoft *soft, int more) {
    if (global == nullptr)
        return;
    // The channels before it are as their inputs had them; the new one takes its units
    // and rate from those. The passes over the whole list after the load settle the rest.
    if (append(global, glbindex::kSofts, g_softRoom, global->SoftList, global->NumSoft, global->SoftItems, soft,
               [global](int i, _gensoft *p) { fillSoft(global, i, p); })) {
        MarkOp inheritOp("SetInherit");
        RateOp rateOp("SetRate");
        inherit(global, soft, inheritOp);
        setSoftRate(global, soft, rateOp);
        return;
    }
    rebuildSofts(global, spareFor(global->NumSoft, more));
    UpdateGlbSoftInherit(global);
    if (global->SoftList != nullptr)
        UpdateGlbSoftRates(global, nullptr);
}

QEM_CAPI void UpdateGlbDataAdded(TSharedGlobal *global, _gendata *data, int more) {
    if (global == nullptr)
        return;
    if (append(global, glbindex::kDatas, g_dataRoom, global->DataList, global->NumData, global->DataItems, data,
               [global](int i, _gendata *p) { fillData(global, i, p); })) {
        MarkOp op("SetUnAvail");
        markData(global, data, op);
        return;
    }
    rebuildDatas(global, spareFor(global->NumData, more));
    SetDataConnectAvail(global);
}

QEM_CAPI void UpdateGlbSoftInherit(TSharedGlobal *global) {
    if (global == nullptr)
        return;
    MarkOp op("SetInherit");
    for (_gensoft *p = global->SoftList; p != nullptr; p = p->Next)
        inherit(global, p, op);
}

QEM_CAPI void UpdateGlbSoftRates(TSharedGlobal *global, int *changed) {
    if (changed)
        *changed = 0;
    if (global == nullptr)
        return;
    RateOp op("SetRate");
    for (_gensoft *p = global->SoftList; p != nullptr; p = p->Next)
        if (setSoftRate(global, p, op) && changed)
            *changed = 1;
}

QEM_CAPI void UpdateGlbDataRates(TSharedGlobal *global, int *changed) {
    if (changed)
        *changed = 0;
    if (global == nullptr)
        return;
    // The generic rule lives in the data mode library: the first type's library has it.
    // It is found at its first use, as a missing one ends the program only when called.
    const HINSTANCE lib = (global->DataMods != nullptr && global->NumDataMods > 0) ? global->DataMods[0].lib : nullptr;
    using SetRate = int32_t (*)(_gendata *, HWND, int32_t);
    SetRate setRate = nullptr;
    for (_gendata *p = global->DataList; p != nullptr; p = p->Next) {
        if (p->OwnRate)
            continue;
        const float before = p->SampleRate;
        if (setRate == nullptr)
            setRate = reinterpret_cast<SetRate>(procOf(lib, "GENDATASetRate"));
        // The generic rule is the data mode library's own, on its record type.
        setRate(p, QEM_OWNER_DEFAULT, 0);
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
        findOp(global->DataMods, global->NumDataMods, p->TypeIndex, p->Prefix, "SetRate")(p);
        int32_t flag = 0;
        findOp<int32_t (*)(_gendata *, HWND, int32_t *)>(global->DataMods, global->NumDataMods, p->TypeIndex, p->Prefix,
                                                         "Verify")(p, QEM_OWNER_DEFAULT, &flag);
    }
}
