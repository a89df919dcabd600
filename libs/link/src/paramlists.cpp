// The amplifier blocks of every channel of a card device set, one block list per
// transducer kind, for the group meter and the rezero of the test library.
#include <stdlib.h>

#include "kivboards.h"
#include "kivparms.h"
#include "link_internal.h"
#include "qem_items.h"

using namespace kivlink;

namespace {

// Selects which group amplifier reader readRow calls for a row. The DigPC, Virt and TC readers
// also receive the row's code; the other readers do not.
enum class Get { DigPC, UnivDig, HiLev, Hlss, Bridge, LoLev, Virt, TC };

// One transducer kind: the card device set slot it reads, the byte size of each of its channels'
// amplifier blocks, and the reader that fills them.
struct Row {
    int index;     // CDSIndex
    uint32_t size; // amplifier block bytes
    Get get;
    int code; // board selector or transducer type code
};

// In the order create and update visit the kinds.
constexpr Row kRows[] = {
    {0, 20, Get::DigPC, 1},   {10, 20, Get::DigPC, 2}, {14, 20, Get::UnivDig, 0}, {1, 24, Get::HiLev, 0},
    {2, 24, Get::Hlss, 0},    {12, 20, Get::Bridge, 0}, {3, 20, Get::LoLev, 0},   {4, 28, Get::Virt, 107},
    {13, 28, Get::Virt, 119}, {5, 28, Get::Virt, 111}, {11, 28, Get::Virt, 117}, {6, 28, Get::Virt, 108},
    {7, 28, Get::Virt, 109},  {8, 20, Get::TC, 110},   {9, 20, Get::TC, 113},
};

// Passes the device count and device list of the row's slot to the chosen reader, which fills the
// blocks that list's elements already point at. Returns the reader's result, or 0 for a Get value
// the switch does not cover.
int readRow(MiStCommObject *comm, const Row &r, TSpeKIVCardDevSet *set, _ptrList *list) {
    const int n = set->DevCount[r.index];
    _devList *d = set->DevList[r.index];
    switch (r.get) {
    case Get::DigPC: return GetGenDigPCGrpAmplParms(comm, r.code, n, d, list);
    case Get::UnivDig: return GetUnivDigGrpAmplParms(comm, n, d, list);
    case Get::HiLev: return GetHiLevGrpAmplParms(comm, n, d, list);
    case Get::Hlss: return GetHlssGrpAmplParms(comm, n, d, list);
    case Get::Bridge: return GetBridgeGrpAmplParms(comm, n, d, list);
    case Get::LoLev: return GetLoLevGrpAmplParms(comm, n, d, list);
    case Get::Virt: return GetGenVirtGrpAmplParms(comm, r.code, n, d, list);
    case Get::TC: return GetGenTCGrpAmplParms(comm, r.code, n, d, list);
    }
    return 0;
}

// A null shared state gives a null comm, which the readers then receive unchanged.
MiStCommObject *commOf(TSharedGlobal *shared) { return shared != nullptr ? shared->CommLink : nullptr; }

} // namespace

// Every entry of lists is nulled first, so Delete can run after any return. Each kind with
// channels gets one zeroed array of channels × size bytes, with one list element per block; for
// example, 3 virtual channels of 28 bytes give 84 bytes, with elements at offsets 0, 28 and 56. On
// a failure, 0 is returned and the lists already built stay in place for Delete.
int _TAPI_CreateXdcrAmplParmsListArray(TSharedGlobal *shared, TSpeKIVCardDevSet *set, _ptrList **lists) {
    if (set == nullptr || lists == nullptr) return 0;
    for (int i = 0; i < KIV_CDS_COUNT; ++i)
        lists[i] = nullptr;
    MiStCommObject *comm = commOf(shared);
    for (const Row &r : kRows) {
        const int32_t channels = set->ChanCount[r.index];
        if (channels <= 0) continue;
        auto *blocks = static_cast<uint8_t *>(calloc(static_cast<size_t>(channels), r.size));
        if (blocks == nullptr) return 0;
        // The first element owns the block array: delete frees it through that element.
        bool added = true;
        for (int32_t k = 0; k < channels && added; ++k)
            added = PtrListAdd(&lists[r.index], blocks + static_cast<size_t>(k) * r.size) >= 0;
        // A failed add destroys the partial list and frees the array here, because it is not yet
        // certain that a first element holds it.
        if (!added) {
            PtrListDest(&lists[r.index]);
            free(blocks);
            return 0;
        }
        if (!readRow(comm, r, set, lists[r.index])) return 0;
        // Virtual kinds also need MakeGenVirtChanFile after their blocks are read; a failure there
        // ends Create with 0.
        if (r.get == Get::Virt &&
            !MakeGenVirtChanFile(comm, r.code, set->DevCount[r.index], set->DevList[r.index]))
            return 0;
    }
    return 1;
}

// Re-reads into the lists Create built, skipping the same kinds that have no channels. A kind with
// channels but no list ends the update with 0, as does any failing reader.
int _TAPI_UpdateXdcrAmplParmsListArray(TSharedGlobal *shared, TSpeKIVCardDevSet *set, _ptrList **lists) {
    if (set == nullptr || lists == nullptr) return 0;
    MiStCommObject *comm = commOf(shared);
    for (const Row &r : kRows) {
        if (set->ChanCount[r.index] <= 0) continue;
        if (lists[r.index] == nullptr || !readRow(comm, r, set, lists[r.index])) return 0;
    }
    return 1;
}

// Walks each slot's channel list and block list side by side and stops at the end of the shorter
// one. The float at byte 12 of each block goes into the channel's generic transducer CalIntercept.
// A channel with no generic transducer, or a null block, is skipped, but both lists still advance
// so that the pairs stay aligned.
void _TAPI_UpdateCdsFromXdcrParmsListArray(TSharedGlobal *, TSpeKIVCardDevSet *set, _ptrList **lists) {
    if (set == nullptr || lists == nullptr) return;
    for (int i = 0; i < KIV_CDS_COUNT; ++i) {
        _ptrList *block = lists[i];
        for (_ptrList *c = set->ChanList[i]; c != nullptr && block != nullptr; c = c->next, block = block->next) {
            _genxdcr *x = GetGenericXdcr(static_cast<const _genchan *>(c->data));
            if (x == nullptr || block->data == nullptr) continue;
            x->CalIntercept = static_cast<float>(getFloat(static_cast<const uint8_t *>(block->data) + 12));
        }
    }
}

// Frees each kind's whole block array through its first element, then destroys the list. Returns
// KIV_CDS_COUNT whenever lists is non-null.
int _TAPI_DeleteXdcrAmplParmsListArray(TSharedGlobal *, TSpeKIVCardDevSet *, _ptrList **lists) {
    if (lists == nullptr) return 0;
    for (int i = 0; i < KIV_CDS_COUNT; ++i) {
        if (lists[i] == nullptr) continue;
        free(lists[i]->data);
        PtrListDest(&lists[i]);
    }
    return KIV_CDS_COUNT;
}
