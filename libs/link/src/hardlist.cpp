// The list of a device's boards as hardware module records, filled by the board queries;
// whether a board is on the device; whether an engineering change is logged for a board.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "format.h"
#include "kivboards.h"
#include "link_internal.h"
#include "qem_hardmods.h"
#include "shared_tables.h"

using namespace kivlink;

namespace {

// Byte offset in the non-volatile memory image read by GetKIVNvRamMem; any nonzero value there
// selects the 98304 rate, and zero selects 100000.
constexpr size_t kRateFlag = 12; // in the non-volatile block

// Returns a zeroed record, so Next is null and ModuleLoaded is 0 until a query loads the board, or
// null when allocation fails. snprintf truncates the node and board texts to their fields. TypeIdx
// -1 marks that no module type is bound yet; bindType sets it later.
_genhard *newRecord(TSharedGlobal *shared, const char *node, const char *board) {
    auto *h = static_cast<_genhard *>(calloc(1, sizeof(_genhard)));
    if (h == nullptr) return nullptr;
    snprintf(h->NodeName, sizeof h->NodeName, "%s", node);
    snprintf(h->BoardID, sizeof h->BoardID, "%s", board);
    h->Shared = shared;
    h->TypeIdx = -1;
    return h;
}

} // namespace

// Runs the module's Destroy operation on a record only when its module was loaded and its type
// index yields an entry, then frees the record. Records that failed before Init are just freed.
// The shared table is taken from the head record, which works because QueryKIVHardModList builds
// every record of a list with one shared pointer. Leaves *list null and returns the same pointer;
// a null list pointer is returned untouched.
_genhard **DestKIVHardModList(_genhard **list) {
    if (list == nullptr) return list;
    _genhard *h = *list;
    TSharedGlobal *shared = h != nullptr ? h->Shared : nullptr;
    while (h != nullptr) {
        // Saved before free, since the record cannot be read afterwards.
        _genhard *next = h->Next;
        const TBaseModuleEntry *entry = hardModEntry(shared, h->TypeIdx);
        if (entry != nullptr && h->ModuleLoaded)
            CallDLL(entry->lib, (std::string(entry->prefix) + "Destroy").c_str(), h);
        free(h);
        h = next;
    }
    *list = nullptr;
    return list;
}

// A null ids returns 1 without touching list or rate, and missing arguments return 0. The function
// reads the rate from NVRAM and builds one record per ID in ID order. It queries kind 0 boards one
// at a time, collects kind 9 boards for one batched smart query, and drops any other kind. It then
// restores the master rate. kinds must hold one byte per ID. On failure the caller gets an empty
// list and a zero rate.
int QueryKIVHardModList(TSharedGlobal *shared, _tstrList *ids, const uint8_t *kinds, _genhard **list, float *rate,
                        int interactive, FILE *log, int *step) {
    if (ids == nullptr) return 1;
    if (shared == nullptr || shared->CommLink == nullptr || shared->CommLink->Network == nullptr || kinds == nullptr ||
        list == nullptr || rate == nullptr)
        return 0;
    MiStCommObject *comm = shared->CommLink;
    *rate = 0;
    uint8_t nv[KIV_NVRAM_SIZE];
    // An NVRAM read failure returns 0 before the master rate is swapped, so there is nothing to
    // restore; *rate stays 0 and *list is untouched.
    if (!GetKIVNvRamMem(comm, nv)) return 0;
    *rate = nv[kRateFlag] != 0 ? 98304.0f : 100000.0f;
    // The board kinds take their defaults from the master rate; during the query it is
    // the device's own.
    const float saved = shared->MasterSampleRate;
    // Every later path reaches the restore at the end, so the shared rate differs only while the
    // boards are queried.
    shared->MasterSampleRate = *rate;

    const char *node = comm->Network->Address();
    int result = 1;
    *list = nullptr;
    // tail always points at the link to fill next, so records append in the order of the ID list.
    _genhard **tail = list;
    std::vector<uint8_t> kindOf;
    size_t n = 0;
    // n advances with e, so kindOf[i] belongs to the i-th record and kinds is read at the ID's own
    // index.
    for (_tstrList *e = ids; e != nullptr; e = e->next, ++n) {
        _genhard *h = newRecord(shared, node, e->text);
        // The records built so far stay linked so the cleanup at the end frees them; result 0 also
        // skips the query loop.
        if (h == nullptr) {
            result = 0;
            break;
        }
        *tail = h;
        tail = &h->Next;
        kindOf.push_back(kinds[n]);
    }

    _ptrList *smart = nullptr;
    _devList *devices = nullptr;
    int smartCount = 0;
    // link holds the address of the pointer to the current record, so a record can be unlinked by
    // rewriting *link without tracking a previous node.
    _genhard **link = list;
    for (size_t i = 0; result == 1 && *link != nullptr; ++i) {
        _genhard *h = *link;
        if (kindOf[i] == 0) {
            result = QueryHardBoard(comm, h, interactive, log, step);
        } else if (kindOf[i] == 9) {
            PtrListAdd(&smart, h);
            DevListAdd(&devices, h->BoardID, 0, 0xFFFFu);
            ++smartCount;
        } else {
            notify("Support for Smart Modules is limited to HLSS boards in function <QueryKIVHardModList()>!",
                   "TEXT_CAP_QEMINTERR", kErrorOk);
            // An unfilled record has no type prefix, which every later comparison reads;
            // the board leaves the list instead.
            *link = h->Next;
            free(h);
            // continue skips the advance below, because *link already holds the next record.
            continue;
        }
        link = &h->Next;
    }
    // Runs only if every kind 0 board succeeded and at least one kind 9 board was collected.
    if (result == 1 && smartCount > 0)
        result = QuerySmartHardBoardSet(comm, 1, 9, smartCount, devices, smart, interactive, log, step);
    // The helper lists are freed on every path, while the records they refer to stay owned by
    // *list.
    PtrListDest(&smart);
    DevListDest(&devices);
    shared->MasterSampleRate = saved;
    // The whole list is destroyed, including boards that loaded, so a partly queried list never
    // reaches the caller.
    if (result == 0) {
        DestKIVHardModList(list);
        *rate = 0;
    }
    return result;
}

// Fetches the device's full board list and sets *found when an ID equals board exactly. found may
// be null, and the dummy keeps the writes valid. The return value reports only whether the list
// query worked; a failed query leaves found 0 and, with notifyUser set, still shows the empty-slot
// message. A null board never matches and is shown as empty text.
int HardBoardExists(MiStCommObject *comm, const char *board, int *found, int notifyUser) {
    int dummy = 0;
    if (found == nullptr) found = &dummy;
    *found = 0;
    _tstrList *ids = nullptr;
    uint8_t *kinds = nullptr;
    // kinds is requested only because QueryKIVHardList refuses a null kinds pointer; both lists
    // are freed below.
    const int result = QueryKIVHardList(comm, &ids, &kinds);
    if (result && board != nullptr)
        for (_tstrList *e = ids; e != nullptr; e = e->next)
            if (strcmp(e->text, board) == 0) *found = 1;
    TStrListDest(&ids);
    free(kinds);
    if (*found == 0 && notifyUser)
        notify(FormatString(text("TEXT_EMPTYMISTSLOT"), board != nullptr ? board : ""), "TEXT_CAP_QEM", kErrorOk);
    return result;
}

// Returns 1 only when the board's loaded module reports an ECN list that contains ecn. An unloaded
// board, a missing type entry or a null list yields 0. The operation is found by the type prefix
// plus ECNInfo and fills list through the pointer passed as its second argument.
int VerifyECNLogged(const _genhard *board, uint32_t ecn) {
    if (board == nullptr || !board->ModuleLoaded) return 0;
    const TBaseModuleEntry *entry = hardModEntry(board->Shared, board->TypeIdx);
    if (entry == nullptr) return 0;
    const std::string name = std::string(entry->prefix) + "ECNInfo";
    auto info = reinterpret_cast<QEM_ITEMPROC2>(GetProcAddressW(entry->lib, name.c_str()));
    if (info == nullptr) CallDLLError(name.c_str());
    _ecninfo *list = nullptr;
    info(reinterpret_cast<intptr_t>(board), reinterpret_cast<intptr_t>(&list));
    if (list == nullptr) return 0;
    // The scan stops at QEM_ECN_MAX entries whatever Count reports.
    const uint32_t count = list->Count < QEM_ECN_MAX ? list->Count : QEM_ECN_MAX;
    for (uint32_t i = 0; i < count; ++i)
        if (list->Entry[i].Number == ecn) return 1;
    return 0;
}
