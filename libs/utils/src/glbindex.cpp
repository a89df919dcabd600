// ID indexes of the item arrays while a setup loads.
#include "glbindex.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "qemupkeep.h"
#include "shorthash.h"

namespace glbindex {
namespace {

// The ID an array entry has now: the text that an index entry stands for.
const char *liveId(const TSharedGlobal *g, Kind kind, int32_t i, int32_t k) {
    switch (kind) {
    case kChans: {
        const _genchan *c = g->ChanItems[i];
        return c != nullptr && c->IDs != nullptr && k < c->NumIDs ? c->IDs[k] : nullptr;
    }
    case kSofts: {
        const _gensoft *s = g->SoftItems[i];
        return s != nullptr && s->IDs != nullptr && k < s->NumIDs ? s->IDs[k] : nullptr;
    }
    case kDatas:
        return g->DataIDs[i];
    }
    return nullptr;
}

uint32_t idHash(const char *id) {
    size_t length = 0;
    return static_cast<uint32_t>(qemutl::shortTextHash(id, &length));
}

// An open-addressed table of the IDs of one list's arrays. An entry holds the ID's hash
// and where the ID stands (item and position), not the text: a load looks IDs up
// thousands of times in tables of many thousand entries, and small entries keep more of
// the table at hand. The text is read from the item when the hashes agree. The table is
// made again whenever the arrays are, so it never outlives what it points at.
struct Entry {
    uint32_t hash = 0;
    int32_t item = -1; // -1: a free slot
    int32_t position = 0;
};

enum class Probe { kFound, kFree, kDoubt };

// What an index was made from: it answers only for exactly those arrays at that count.
struct ListIndex {
    const void *arrays = nullptr;
    uint32_t count = 0;
    size_t used = 0;
    bool pending = false; // made at the first lookup, as a load deletes the lists it finds
    std::vector<Entry> slots; // a power of two in size, at most half used

    void clear() {
        arrays = nullptr;
        count = 0;
        used = 0;
        pending = false;
        std::fill(slots.begin(), slots.end(), Entry{});
    }

    // The slot of the ID, or the free slot that ends its run. An entry whose hash agrees
    // but whose item has another ID now leaves a doubt: the ID may have changed in place.
    Probe probe(const TSharedGlobal *g, Kind kind, uint32_t hash, const char *id, size_t *at) const {
        const size_t mask = slots.size() - 1;
        bool doubt = false;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Entry &e = slots[i];
            if (e.item < 0) {
                *at = i;
                return doubt ? Probe::kDoubt : Probe::kFree;
            }
            if (e.hash != hash)
                continue;
            const char *now = liveId(g, kind, e.item, e.position);
            if (now != nullptr && strcmp(now, id) == 0) {
                *at = i;
                return Probe::kFound;
            }
            doubt = true;
        }
    }

    void grow(size_t wanted) {
        size_t size = slots.empty() ? 64 : slots.size();
        while (size < 2 * wanted)
            size *= 2;
        if (size == slots.size())
            return;
        std::vector<Entry> old;
        old.swap(slots);
        slots.assign(size, Entry{});
        const size_t mask = size - 1;
        for (const Entry &e : old) {
            if (e.item < 0)
                continue;
            size_t at = e.hash & mask;
            while (slots[at].item >= 0)
                at = (at + 1) & mask;
            slots[at] = e;
        }
    }

    // The first item, and in it the first position, that has an ID is the one a scan
    // finds: a later duplicate never replaces it.
    void add(const TSharedGlobal *g, Kind kind, const char *id, int32_t item, int32_t position) {
        if (id == nullptr)
            return;
        grow(used + 1);
        const uint32_t hash = idHash(id);
        size_t at = 0;
        if (probe(g, kind, hash, id, &at) == Probe::kFound)
            return;
        slots[at] = Entry{hash, item, position};
        ++used;
    }
};

struct State {
    TSharedGlobal *global = nullptr;
    ListIndex lists[3];
};

State g_state;

const void *arraysOf(const TSharedGlobal *g, Kind kind) {
    switch (kind) {
    case kChans:
        return g->ChanItems;
    case kSofts:
        return g->SoftItems;
    case kDatas:
        return g->DataIDs;
    }
    return nullptr;
}

uint32_t countOf(const TSharedGlobal *g, Kind kind) {
    switch (kind) {
    case kChans:
        return g->NumChan;
    case kSofts:
        return g->NumSoft;
    case kDatas:
        return g->NumData;
    }
    return 0;
}

template <class T>
void addIds(const TSharedGlobal *g, Kind kind, ListIndex &l, int32_t i, const T *item) {
    if (item == nullptr || item->IDs == nullptr)
        return;
    for (int32_t k = 0; k < item->NumIDs; ++k)
        l.add(g, kind, item->IDs[k], i, k);
}

void addItem(const TSharedGlobal *g, Kind kind, ListIndex &l, uint32_t i) {
    const auto at = static_cast<int32_t>(i);
    switch (kind) {
    case kChans:
        addIds(g, kind, l, at, g->ChanItems[i]);
        break;
    case kSofts:
        addIds(g, kind, l, at, g->SoftItems[i]);
        break;
    case kDatas:
        l.add(g, kind, g->DataIDs[i], at, 0);
        break;
    }
}

bool ours(const TSharedGlobal *g) { return g != nullptr && g == g_state.global; }

} // namespace

void rebuilt(TSharedGlobal *global, Kind kind) {
    if (!ours(global))
        return;
    ListIndex &l = g_state.lists[kind];
    l.clear();
    l.arrays = arraysOf(global, kind);
    l.count = l.arrays != nullptr ? countOf(global, kind) : 0;
    for (uint32_t i = 0; i < l.count; ++i)
        addItem(global, kind, l, i);
}

void appended(TSharedGlobal *global, Kind kind) {
    if (!ours(global))
        return;
    ListIndex &l = g_state.lists[kind];
    const uint32_t n = countOf(global, kind);
    // Only an index that was current before this item can be carried on.
    if (l.arrays != arraysOf(global, kind) || n != l.count + 1) {
        rebuilt(global, kind);
        return;
    }
    addItem(global, kind, l, n - 1);
    l.count = n;
}

int find(const TSharedGlobal *global, Kind kind, const char *id, int32_t *item, int32_t *position) {
    if (!ours(global) || id == nullptr)
        return -1;
    const ListIndex &l = g_state.lists[kind];
    if (l.pending)
        rebuilt(const_cast<TSharedGlobal *>(global), kind);
    if (l.arrays == nullptr || l.arrays != arraysOf(global, kind) || l.count != countOf(global, kind))
        return -1;
    if (l.slots.empty())
        return 0;
    size_t at = 0;
    switch (l.probe(global, kind, idHash(id), id, &at)) {
    case Probe::kFree:
        return 0;
    case Probe::kDoubt:
        // An ID changed in place since it was indexed: the arrays answer.
        return -1;
    case Probe::kFound:
        break;
    }
    const int32_t i = l.slots[at].item, k = l.slots[at].position;
    *item = i;
    *position = k;
    return 1;
}

} // namespace glbindex

QEM_CAPI void IndexGlbLists(TSharedGlobal *global, int on) {
    using namespace glbindex;
    for (ListIndex &l : g_state.lists) {
        l.clear();
        std::vector<Entry>().swap(l.slots);
    }
    g_state.global = on ? global : nullptr;
    if (global == nullptr || !on)
        return;
    // A setup's read starts by deleting the lists it finds: each index is made when it is
    // first asked, or when its list is rebuilt or grows, whichever comes first.
    for (ListIndex &l : g_state.lists)
        l.pending = true;
}
