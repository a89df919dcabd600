// The hardware board list: positions, loading, saving and node changes.
#include "main_internal.h"
#include "qemids.h"

using namespace qemmain;

namespace {

// Bundles the shared hardware module table and its count with the item's type index, its prefix
// and an operation name. This is the form `callOp` and `findOp` take to reach that module's
// routine for the item.
OpRef hardOp(const _genhard *h, const char *op) {
    return {SharedGlobal.HardMods, SharedGlobal.NumHardMods, h->TypeIdx, h->Prefix, op};
}

// Items come from `calloc`, so they end with `free`. `Destroy` runs only once `Init` has run,
// which is when `LoadHardItem` sets `ModuleLoaded`, and only when the type index is valid. An item
// that never reached `Init` is just freed.
void destroyHard(_genhard *h) {
    if (h->ModuleLoaded && h->TypeIdx >= 0)
        callOp(hardOp(h, "Destroy"), h);
    free(h);
}

// The head is cleared before the walk, so the caller's list is empty even while items are being
// destroyed. `next` is saved first because `destroyHard` frees `p`.
void freeHardList(_genhard *&head) {
    _genhard *p = head;
    head = nullptr;
    while (p != nullptr) {
        _genhard *next = p->Next;
        destroyHard(p);
        p = next;
    }
}

} // namespace

// Starts with an empty shared list and a sample rate of 0. `GetNumHardItems` and `LoadList` later
// fill the rate in from the setup.
_TAPI_CHardModule::_TAPI_CHardModule() : WndList(nullptr) {
    SharedGlobal.HardList = nullptr;
    SharedGlobal.MasterSampleRate = 0;
}

// Passes update 1, so the shared globals and any window list are refreshed after the items are
// freed.
_TAPI_CHardModule::~_TAPI_CHardModule() { DeleteList(&SharedGlobal.HardList, 1); }

void _TAPI_CHardModule::CreateChild() {}
void _TAPI_CHardModule::DestroyChild() {}
void _TAPI_CHardModule::RemoteUpdateWndList() {}

void _TAPI_CHardModule::AddItem(int32_t position, _genhard *record) { listAdd(SharedGlobal.HardList, position, record); }
_genhard *_TAPI_CHardModule::DeleteItem(int32_t position) { return listRemove(SharedGlobal.HardList, position); }
_genhard *_TAPI_CHardModule::GetItem(int32_t position) { return listGet(SharedGlobal.HardList, position); }

long _TAPI_CHardModule::GetPositionFromSelIdx(long selection) {
    long line = 0, position = 0;
    const _genhard *prev = nullptr;
    for (const _genhard *p = SharedGlobal.HardList; p != nullptr; prev = p, p = p->Next, ++position) {
        if (prev != nullptr && strcmp(prev->NodeName, p->NodeName) != 0) {
            if (line == selection)
                return -1;
            ++line;
        }
        if (line == selection)
            return position;
        ++line;
    }
    return position;
}

// `head` may be null, and then only the update part runs. With `update` set, the globals are
// rebuilt and the window list redrawn.
void _TAPI_CHardModule::DeleteList(_genhard **head, int32_t update) {
    if (head != nullptr)
        freeHardList(*head);
    if (update) {
        UpdateGlbHardList(&SharedGlobal);
        if (WndList != nullptr)
            WndList->UpdateWndList(0, nullptr);
    }
}

// Returns how many hardware sections to load. A count of 0 returns 0 without checking the rate.
// Otherwise the rate must be exactly one of the two accepted values. Any other value is reset to
// 0, logged against Main/MasterSampleRate, and no items load. The final count comes from
// `boundedCount` with the key and the section prefix.
int32_t _TAPI_CHardModule::GetNumHardItems(TQEMReadProfileState *profile) {
    TSharedGlobal &g = SharedGlobal;
    g.MasterSampleRate = 0;
    g.MasterSampleRate = toFloat(readView("Main", "MasterSampleRate", "0.0", 16, profile));
    const int32_t n = toInt(readView("Main", "NumHardItems", "0", 256, profile));
    if (n == 0)
        return 0;
    if (g.MasterSampleRate != 100000.0f && g.MasterSampleRate != 98304.0f) {
        g.MasterSampleRate = 0;
        loadError(msg("TEXT_MASTER_SAMPRATE_UNDEF"), "Main", "MasterSampleRate");
        return 0;
    }
    return boundedCount(profile, "NumHardItems", "HardItem_", n);
}

// An unknown prefix, including the "Error!" default when the key is missing, is logged and gives a
// negative index. `LoadSections` then skips the section.
int32_t _TAPI_CHardModule::GetHardType(const char *section, TQEMReadProfileState *profile) {
    const std::string_view prefix = readView(section, "Prefix", "Error!", 16, profile);
    const int32_t t = findType(SharedGlobal.HardMods, SharedGlobal.NumHardMods, prefix);
    if (t < 0)
        loadError(FormatString(msg("TEXT_HARDMOD_UNAVAIL"), std::string(prefix).c_str()), section, "Prefix");
    return t;
}

// `typeIndex` must be a valid index because it indexes `HardMods` directly. `ModuleLoaded` starts
// at 0 so that `destroyHard` skips `Destroy` until `Init` has run.
void _TAPI_CHardModule::AssignGenericHard(_genhard *h, int32_t typeIndex) {
    h->Next = nullptr;
    h->ModuleLoaded = 0;
    h->SpecText = nullptr;
    h->TypeIdx = typeIndex;
    h->Shared = &SharedGlobal;
    h->Prefix = SharedGlobal.HardMods[typeIndex].prefix;
}

// Order matters here. The ID is read, and translated when needed, before `Init`. `ModuleLoaded` is
// set right after `Init`, so later teardown calls `Destroy`. `Section` points at the caller's name
// only for the length of the `Load` call.
void _TAPI_CHardModule::LoadHardItem(_genhard *h, const char *section, TQEMReadProfileState *p) {
    TSharedGlobal &g = SharedGlobal;
    copyText(h->BoardID, sizeof h->BoardID, readView(section, "ID", "Error!", QEM_ITEM_ID_SIZE, p));
    // The ID is translated only when the file is not current and was read as version 1.1 while the
    // program writes 1.2. `LoadModified` records that the loaded setup changed.
    if (!g.FileIsCurrent && strcmp(g.ReadFileVersion, "1.1") == 0 && strcmp(g.FileVersion, "1.2") == 0) {
        XlatV1p0ConnID(h->BoardID);
        g.LoadModified = 1;
    }
    callOp(hardOp(h, "Init"), h);
    h->ModuleLoaded = 1;
    copyText(h->CodeVersion, sizeof h->CodeVersion, readView(section, "Code", "???", 16, p));
    copyText(h->SerialNum, sizeof h->SerialNum, readView(section, "SN", "???", 16, p));
    h->Section = const_cast<char *>(section);
    findOp<int32_t (*)(_genhard *, TQEMReadProfileState *)>(hardOp(h, "Load"))(h, p);
    // The caller's section name ends with its loop: no item keeps pointing at it.
    h->Section = nullptr;
}

// With `onlyNode` set, only sections whose `NodeName` equals it are loaded. They are appended to
// the existing list. The item goes on the list before it loads, so the list owns it from then on.
// A failed allocation ends the loop. An empty node name falls back to `prefsAddress()`. The sort
// and the global refresh run once, after every section.
void _TAPI_CHardModule::LoadSections(TQEMReadProfileState *profile, const char *onlyNode) {
    const int32_t n = GetNumHardItems(profile);
    for (int32_t i = 1; i <= n; ++i) {
        const std::string section = numberedName("HardItem_", i);
        const char *sec = section.c_str();
        if (onlyNode != nullptr && readKey(sec, "NodeName", "", 256, profile) != onlyNode)
            continue;
        const int32_t type = GetHardType(sec, profile);
        if (type < 0)
            continue;
        auto *h = static_cast<_genhard *>(calloc(1, sizeof(_genhard)));
        if (h == nullptr)
            break;
        AssignGenericHard(h, type);
        listAppend(SharedGlobal.HardList, h);
        std::string node = onlyNode != nullptr ? onlyNode : readKey(sec, "NodeName", "", 256, profile);
        if (node.empty())
            node = prefsAddress();
        copyText(h->NodeName, sizeof h->NodeName, node);
        LoadHardItem(h, sec, profile);
    }
    SortListByNode();
    UpdateGlbHardList(&SharedGlobal);
}

int32_t _TAPI_CHardModule::LoadList(TQEMReadProfileState *profile) {
    // The count is read twice (once here, once by the section loop): only "NumHardItems"
    // 0 tells the caller that the setup has no hardware.
    if (toInt(readView("Main", "NumHardItems", "0", 256, profile)) == 0) {
        SharedGlobal.MasterSampleRate = toFloat(readView("Main", "MasterSampleRate", "0.0", 16, profile));
        return 0;
    }
    // Loads every node's sections into the shared list, then redraws the window list once.
    LoadSections(profile, nullptr);
    if (WndList != nullptr)
        WndList->UpdateWndList(0, nullptr);
    // `i` numbers list positions after the sort. `SaveList` numbers sections the same way.
    int i = 1;
    for (_genhard *h = SharedGlobal.HardList; h != nullptr; h = h->Next, ++i) {
        if (!h->ModuleLoaded)
            continue;
        // The checks log against the item's section, named for as long as they run.
        const std::string section = numberedName("HardItem_", i);
        h->Section = const_cast<char *>(section.c_str());
        callOp(hardOp(h, "ChkLoadX"), h);
        h->Section = nullptr;
    }
    return 1;
}

void _TAPI_CHardModule::ImportNode(const char *nodeName, TQEMReadProfileState *profile) {
    if (nodeName == nullptr || nodeName[0] == '\0')
        return;
    // Appends the node's items to those already listed. The window list is redrawn with -1 rather
    // than the 0 that `LoadList` uses.
    LoadSections(profile, nodeName);
    if (WndList != nullptr)
        WndList->UpdateWndList(-1, nullptr);
}

// Writes every item's common keys, but only loaded items get their module's `Save`. `smart` is
// passed to each `Save` call in turn, and its final value is written as `NumSmartItems` after the
// loop. Sections are numbered from 1 in list order.
void _TAPI_CHardModule::SaveList(TQEMWriteProfileState *w) {
    TSharedGlobal &g = SharedGlobal;
    writeKey(w, "Main", "HardNameVesk", "Unknown");
    writeKey(w, "Main", "MasterSampleRate", FormatString("%g", static_cast<double>(g.MasterSampleRate)));
    // The count comes from `g.NumHard`, not from this loop.
    writeKey(w, "Main", "NumHardItems", FormatString("%d", static_cast<int>(g.NumHard)));
    int32_t smart = 0;
    int i = 1;
    for (_genhard *h = g.HardList; h != nullptr; h = h->Next, ++i) {
        const std::string section = numberedName("HardItem_", i);
        const char *sec = section.c_str();
        writeKey(w, sec, "Prefix", h->Prefix != nullptr ? h->Prefix : "");
        writeKey(w, sec, "NodeName", h->NodeName);
        writeKey(w, sec, "ID", h->BoardID);
        writeKey(w, sec, "Code", h->CodeVersion);
        writeKey(w, sec, "SN", h->SerialNum);
        if (h->ModuleLoaded) {
            h->Section = const_cast<char *>(sec);
            findOp<int32_t (*)(_genhard *, int32_t *, TQEMWriteProfileState *)>(hardOp(h, "Save"))(h, &smart, w);
            h->Section = nullptr;
        }
    }
    writeKey(w, "Main", "NumSmartItems", FormatString("%d", smart));
}

void _TAPI_CHardModule::SortListByNode() {
    // The globals are refreshed before the list is reordered by node name.
    UpdateGlbHardList(&SharedGlobal);
    listSortByNode(SharedGlobal.HardList);
}

void _TAPI_CHardModule::PropagateNodeDelete(const char *nodeName) {
    // `destroyHard` is passed so that each dropped item gets its module's `Destroy` and is freed.
    listDropNode(SharedGlobal.HardList, nodeName, destroyHard);
}

void _TAPI_CHardModule::PropagateNodeEdit(const char *oldName, const char *newName) {
    // Items under `oldName` are moved to `newName` in place. No module operation runs.
    listRename(SharedGlobal.HardList, oldName, newName);
}
