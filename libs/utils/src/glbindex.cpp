// ID indexes of the item arrays while a setup loads.
#include "glbindex.h"

#include <string.h>

#include <algorithm>
#include <type_traits>
#include <vector>

#include "qemupkeep.h"
#include "shorthash.h"

namespace glbindex {

uint32_t Key::hash() {
    if (!hashed_) {
        size_t length = 0;
        hash_ = static_cast<uint32_t>(qemutl::shortTextHash(id_, &length));
        hashed_ = true;
    }
    return hash_;
}

namespace {

// What each list's index is made from: the array it answers for, its count, and the ID
// an array entry has now (the text that an index entry stands for).
template <Kind K>
struct List;

template <>
struct List<kChans> {
    static const void *arrays(const TSharedGlobal *g) { return g->ChanItems; }
    static uint32_t count(const TSharedGlobal *g) { return g->NumChan; }
    static const char *liveId(const TSharedGlobal *g, int32_t i, int32_t k) {
        const _genchan *c = g->ChanItems[i];
        return c != nullptr && c->IDs != nullptr && k < c->NumIDs ? c->IDs[k] : nullptr;
    }
};

template <>
struct List<kSofts> {
    static const void *arrays(const TSharedGlobal *g) { return g->SoftItems; }
    static uint32_t count(const TSharedGlobal *g) { return g->NumSoft; }
    static const char *liveId(const TSharedGlobal *g, int32_t i, int32_t k) {
        const _gensoft *s = g->SoftItems[i];
        return s != nullptr && s->IDs != nullptr && k < s->NumIDs ? s->IDs[k] : nullptr;
    }
};

template <>
struct List<kDatas> {
    static const void *arrays(const TSharedGlobal *g) { return g->DataIDs; }
    static uint32_t count(const TSharedGlobal *g) { return g->NumData; }
    static const char *liveId(const TSharedGlobal *g, int32_t i, int32_t) { return g->DataIDs[i]; }
};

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

// Stands for "no arrays": an index that answers for nothing, or that is still to be
// made, holds it, and no list's arrays are ever at its address.
const char kNoArrays = 0;

// What an index was made from: it answers only for exactly those arrays at that count.
struct ListIndex {
    const void *arrays = &kNoArrays;
    uint32_t count = 0;
    size_t used = 0;
    bool pending = false; // made at the first lookup, as a load deletes the lists it finds
    std::vector<Entry> slots; // a power of two in size, at most half used
    // The table as the lookups read it: kept beside the vector so that a probe neither
    // works out the size nor goes through the vector.
    Entry *table = nullptr;
    size_t mask = 0;

    void forget() {
        arrays = &kNoArrays;
        count = 0;
        used = 0;
        pending = false;
    }

    void clear() {
        forget();
        std::fill(slots.begin(), slots.end(), Entry{});
    }

    // The slot of the ID, or the free slot that ends its run. An entry whose hash agrees
    // but whose item has another ID now leaves a doubt: the ID may have changed in place.
    template <Kind K>
    Probe probe(const TSharedGlobal *g, uint32_t hash, const char *id, size_t *at) const {
        const Entry *const t = table;
        const size_t m = mask;
        bool doubt = false;
        for (size_t i = hash & m;; i = (i + 1) & m) {
            const Entry &e = t[i];
            if (e.item < 0) {
                *at = i;
                return doubt ? Probe::kDoubt : Probe::kFree;
            }
            if (e.hash != hash)
                continue;
            const char *now = List<K>::liveId(g, e.item, e.position);
            if (now != nullptr && (now == id || strcmp(now, id) == 0)) {
                *at = i;
                return Probe::kFound;
            }
            doubt = true;
        }
    }

    // Room for `wanted` entries at most half the table: at least 64 slots, doubled as
    // needed, the entries placed again in the order they stand.
    void grow(size_t wanted) {
        size_t size = slots.empty() ? 64 : slots.size();
        while (size < 2 * wanted)
            size *= 2;
        if (size == slots.size())
            return;
        std::vector<Entry> old;
        old.swap(slots);
        slots.assign(size, Entry{});
        table = slots.data();
        mask = size - 1;
        for (const Entry &e : old) {
            if (e.item < 0)
                continue;
            size_t at = e.hash & mask;
            while (table[at].item >= 0)
                at = (at + 1) & mask;
            table[at] = e;
        }
    }

    // The first item, and in it the first position, that has an ID is the one a scan
    // finds: a later duplicate never replaces it.
    template <Kind K>
    void add(const TSharedGlobal *g, const char *id, int32_t item, int32_t position) {
        if (id == nullptr)
            return;
        if (2 * (used + 1) > slots.size())
            grow(used + 1);
        Key key(id);
        const uint32_t hash = key.hash();
        size_t at = 0;
        if (probe<K>(g, hash, id, &at) == Probe::kFound)
            return;
        table[at] = Entry{hash, item, position};
        ++used;
    }
};

struct State {
    TSharedGlobal *global = nullptr;
    ListIndex lists[3];
};

State g_state;

template <Kind K, class T>
void addIds(const TSharedGlobal *g, ListIndex &l, int32_t i, const T *item) {
    if (item == nullptr || item->IDs == nullptr)
        return;
    for (int32_t k = 0; k < item->NumIDs; ++k)
        l.add<K>(g, item->IDs[k], i, k);
}

template <Kind K>
void addItem(const TSharedGlobal *g, ListIndex &l, uint32_t i) {
    const auto at = static_cast<int32_t>(i);
    if constexpr (K == kChans)
        addIds<K>(g, l, at, g->ChanItems[i]);
    else if constexpr (K == kSofts)
        addIds<K>(g, l, at, g->SoftItems[i]);
    else
        l.add<K>(g, g->DataIDs[i], at, 0);
}

bool ours(const TSharedGlobal *g) { return g != nullptr && g == g_state.global; }

// Calls f with the list kind as a constant of its own type, for the templates per kind.
template <class F>
void forKind(Kind kind, F f) {
    switch (kind) {
    case kChans:
        f(std::integral_constant<Kind, kChans>{});
        break;
    case kSofts:
        f(std::integral_constant<Kind, kSofts>{});
        break;
    case kDatas:
        f(std::integral_constant<Kind, kDatas>{});
        break;
    }
}

template <Kind K>
void rebuild(const TSharedGlobal *global) {
    ListIndex &l = g_state.lists[K];
    l.clear();
    const void *arrays = List<K>::arrays(global);
    if (arrays == nullptr)
        return;
    // A table even for a list without IDs: the lookups then meet a free slot at once.
    l.grow(1);
    l.arrays = arrays;
    l.count = List<K>::count(global);
    for (uint32_t i = 0; i < l.count; ++i)
        addItem<K>(global, l, i);
}

template <Kind K>
void append(const TSharedGlobal *global) {
    ListIndex &l = g_state.lists[K];
    const uint32_t n = List<K>::count(global);
    // Only an index that was current before this item can be carried on.
    if (l.arrays != List<K>::arrays(global) || n != l.count + 1) {
        rebuild<K>(global);
        return;
    }
    addItem<K>(global, l, n - 1);
    l.count = n;
}

} // namespace

void rebuilt(TSharedGlobal *global, Kind kind) {
    if (ours(global))
        forKind(kind, [global](auto k) { rebuild<decltype(k)::value>(global); });
}

void appended(TSharedGlobal *global, Kind kind) {
    if (ours(global))
        forKind(kind, [global](auto k) { append<decltype(k)::value>(global); });
}

template <Kind K>
int find(const TSharedGlobal *global, Key &key, int32_t *item, int32_t *position) {
    const char *const id = key.id();
    if (!ours(global) || id == nullptr)
        return -1;
    const ListIndex &l = g_state.lists[K];
    // An index still to be made, or one that answers for no arrays, never holds the
    // arrays of a list: one comparison tells that the index answers.
    if (l.arrays != List<K>::arrays(global) || l.count != List<K>::count(global)) {
        if (!l.pending)
            return -1;
        rebuild<K>(global);
        if (l.arrays != List<K>::arrays(global) || l.count != List<K>::count(global))
            return -1;
    }
    size_t at = 0;
    switch (l.probe<K>(global, key.hash(), id, &at)) {
    case Probe::kFree:
        return 0;
    case Probe::kDoubt:
        // An ID changed in place since it was indexed: the arrays answer.
        return -1;
    case Probe::kFound:
        break;
    }
    *item = l.table[at].item;
    *position = l.table[at].position;
    return 1;
}

template int find<kChans>(const TSharedGlobal *, Key &, int32_t *, int32_t *);
template int find<kSofts>(const TSharedGlobal *, Key &, int32_t *, int32_t *);
template int find<kDatas>(const TSharedGlobal *, Key &, int32_t *, int32_t *);

} // namespace glbindex

QEM_CAPI void IndexGlbLists(TSharedGlobal *global, int on) {
    using namespace glbindex;
    for (ListIndex &l : g_state.lists) {
        l.forget();
        std::vector<Entry>().swap(l.slots);
        l.table = nullptr;
        l.mask = 0;
    }
    g_state.global = on ? global : nullptr;
    if (global == nullptr || !on)
        return;
    // A setup's read starts by deleting the lists it finds: each index is made when it is
    // first asked, or when its list is rebuilt or grows, whichever comes first.
    for (ListIndex &l : g_state.lists)
        l.pending = true;
}
