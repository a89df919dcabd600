// ID indexes of the item arrays while a setup loads.
#include "glbindex.h"

#include <string.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

#include "qemupkeep.h"

namespace glbindex {
namespace {

// An open-addressed table of the IDs of one list's arrays: each entry points at the ID
// text inside its item, which lives as long as the item is in the arrays. The table is
// made again whenever the arrays are, so it never outlives what it points at.
struct Entry {
    const char *id = nullptr;
    size_t hash = 0;
    int32_t item = 0;
    int32_t position = 0;
};

// What an index was made from: it answers only for exactly those arrays at that count.
struct ListIndex {
    const void *arrays = nullptr;
    uint32_t count = 0;
    size_t used = 0;
    std::vector<Entry> slots; // a power of two in size, at most half used

    void clear() {
        arrays = nullptr;
        count = 0;
        used = 0;
        std::fill(slots.begin(), slots.end(), Entry{});
    }

    size_t slotOf(size_t hash, const char *id) const {
        const size_t mask = slots.size() - 1;
        size_t at = hash & mask;
        while (slots[at].id != nullptr && (slots[at].hash != hash || strcmp(slots[at].id, id) != 0))
            at = (at + 1) & mask;
        return at;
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
        for (const Entry &e : old)
            if (e.id != nullptr)
                slots[slotOf(e.hash, e.id)] = e;
    }

    // The first item, and in it the first position, that has an ID is the one a scan
    // finds: a later duplicate never replaces it.
    void add(const char *id, int32_t item, int32_t position) {
        if (id == nullptr)
            return;
        grow(used + 1);
        const size_t hash = std::hash<std::string_view>{}(id);
        Entry &e = slots[slotOf(hash, id)];
        if (e.id != nullptr)
            return;
        e = Entry{id, hash, item, position};
        ++used;
    }

    const Entry *find(const char *id) const {
        if (slots.empty())
            return nullptr;
        const Entry &e = slots[slotOf(std::hash<std::string_view>{}(id), id)];
        return e.id != nullptr ? &e : nullptr;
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
void addIds(ListIndex &l, int32_t i, const T *item) {
    if (item == nullptr || item->IDs == nullptr)
        return;
    for (int32_t k = 0; k < item->NumIDs; ++k)
        l.add(item->IDs[k], i, k);
}

void addItem(const TSharedGlobal *g, Kind kind, ListIndex &l, uint32_t i) {
    const auto at = static_cast<int32_t>(i);
    switch (kind) {
    case kChans:
        addIds(l, at, g->ChanItems[i]);
        break;
    case kSofts:
        addIds(l, at, g->SoftItems[i]);
        break;
    case kDatas:
        l.add(g->DataIDs[i], at, 0);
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
    if (l.arrays == nullptr || l.arrays != arraysOf(global, kind) || l.count != countOf(global, kind))
        return -1;
    const Entry *e = l.find(id);
    if (e == nullptr)
        return 0;
    const int32_t i = e->item, k = e->position;
    // An ID changed in place since it was indexed: the arrays answer.
    const char *now = nullptr;
    if (kind == kChans) {
        const _genchan *c = global->ChanItems[i];
        now = c != nullptr && c->IDs != nullptr && k < c->NumIDs ? c->IDs[k] : nullptr;
    } else if (kind == kSofts) {
        const _gensoft *s = global->SoftItems[i];
        now = s != nullptr && s->IDs != nullptr && k < s->NumIDs ? s->IDs[k] : nullptr;
    } else {
        now = global->DataIDs[i];
    }
    if (now != e->id && (now == nullptr || strcmp(now, id) != 0))
        return -1;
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
    for (Kind k : {kChans, kSofts, kDatas})
        rebuilt(global, k);
}
