// The computed channel list: positions, loading, saving and node changes.
#include "main_internal.h"
#include "qemids.h"
#include "qemlookup.h"

using namespace qemmain;

namespace {

// Packs the module table with its count, the record's type index and prefix, and an operation
// name. This is the lookup key that callOp and findOp take to reach the type's handler.
OpRef softOp(const _gensoft *s, const char *op) {
    return {SharedGlobal.SoftMods, SharedGlobal.NumSoftMods, s->TypeIdx, s->Prefix, op};
}

// The type's Destroy handler runs only for a record with a non-negative type index. The record
// itself is then released with free, so records must come from calloc or malloc, as LoadSections
// makes them.
void destroySoft(_gensoft *s) {
    if (s->TypeIdx >= 0)
        callOp(softOp(s, "Destroy"), s);
    free(s);
}

// The data module's window list is refreshed only when UpdateGlbSoftList reports a change and a
// data module exists.
void softUpkeep(int rates) {
    int dataChanged = 0;
    UpdateGlbSoftList(&SharedGlobal, rates, &dataChanged);
    if (dataChanged && PDataMod != nullptr)
        PDataMod->RemoteUpdateWndList();
}

// Gives count zeroed slots of QEM_ID_SIZE bytes, or null. If slot 3 of 3 fails, freeIds releases
// the two already made, so a caller never holds a partial list.
char **newIdList(int32_t count) {
    auto **ids = static_cast<char **>(calloc(static_cast<size_t>(count), sizeof(char *)));
    for (int32_t i = 0; ids != nullptr && i < count; ++i) {
        ids[i] = static_cast<char *>(calloc(1, QEM_ID_SIZE));
        if (ids[i] == nullptr) {
            freeIds(ids, i);
            return nullptr;
        }
    }
    return ids;
}

// The value comes back cut to keep characters. A cut is logged as a warning under the message key
// cutKey, with section and key, and the cut value is still used.
ProfileText readLimited(const char *sec, const char *key, const char *def, uint32_t keep, const char *cutKey,
                        TQEMReadProfileState *p) {
    bool cut = false;
    const ProfileText v = readCutView(sec, key, def, keep, p, &cut);
    if (cut)
        logEntry(QEM_LOG_WARNING, msg(cutKey), sec, key);
    return v;
}

} // namespace

// The constructor clears the global list head, so the first load starts from an empty list.
// WndList starts null, so list changes skip any window refresh until one is attached.
_TAPI_CSoftModule::_TAPI_CSoftModule() : WndList(nullptr) { SharedGlobal.SoftList = nullptr; }
_TAPI_CSoftModule::~_TAPI_CSoftModule() { DeleteList(); }

void _TAPI_CSoftModule::CreateChild() {}
void _TAPI_CSoftModule::DestroyChild() {}
void _TAPI_CSoftModule::RemoteUpdateWndList() {}

void _TAPI_CSoftModule::AddItem(int32_t position, _gensoft *record) { listAdd(SharedGlobal.SoftList, position, record); }
_gensoft *_TAPI_CSoftModule::DeleteItem(int32_t position) { return listRemove(SharedGlobal.SoftList, position); }
_gensoft *_TAPI_CSoftModule::GetItem(int32_t position) { return listGet(SharedGlobal.SoftList, position); }

// Counts from 0 along the list and returns the index of the first record whose first ID equals
// this record's first ID. With no match, or a record without IDs, the loop runs out and the result
// is the list length, for example 4 for four records.
long _TAPI_CSoftModule::GetPositionByID(_gensoft *record) {
    long i = 0;
    const char *id = (record != nullptr && record->NumIDs > 0 && record->IDs) ? record->IDs[0] : nullptr;
    for (_gensoft *p = SharedGlobal.SoftList; p != nullptr; p = p->Next, ++i)
        if (id != nullptr && p->NumIDs > 0 && p->IDs != nullptr && strcmp(p->IDs[0], id) == 0)
            return i;
    return i;
}

void _TAPI_CSoftModule::DeleteList() {
    // The head is detached first, so the global list reads empty while records are destroyed. Next
    // is saved before each record is freed.
    _gensoft *p = SharedGlobal.SoftList;
    SharedGlobal.SoftList = nullptr;
    while (p != nullptr) {
        _gensoft *next = p->Next;
        destroySoft(p);
        p = next;
    }
    // Emptied with the whole document, the data modes go next.
    softUpkeep(ListsEmptying::active() ? 0 : 1);
    // Tells the window list it now shows no items.
    if (WndList != nullptr)
        WndList->UpdateWndList(0, nullptr);
}

int32_t _TAPI_CSoftModule::GetNumSoftItems(TQEMReadProfileState *profile) {
    // Computed items need the hardware list loaded first. A nonzero count with no hardware is a
    // load error, and no items are read.
    int32_t n = toInt(readView("Main", "NumSoftItems", "0", 16, profile));
    if (n != 0 && SharedGlobal.NumHard == 0) {
        loadError(msg("TEXT_NOHARDWARELIST"), "Main", "NumSoftItems");
        return 0;
    }
    return boundedCount(profile, "NumSoftItems", "SoftItem_", n);
}

int32_t _TAPI_CSoftModule::GetSoftType(const char *section, TQEMReadProfileState *profile) {
    // Reads the section's Prefix, with "Error!" when it is missing, and looks it up among the
    // loaded types. A negative result is logged and returned, so LoadSections skips the section.
    const std::string_view prefix = readView(section, "Prefix", "Error!", 16, profile);
    const int32_t t = findType(SharedGlobal.SoftMods, SharedGlobal.NumSoftMods, prefix);
    if (t < 0)
        loadError(FormatString(msg("TEXT_SOFTUNAVAIL"), std::string(prefix).c_str()), section, "Prefix");
    return t;
}

// Fills a zeroed record from one section and returns 1 only if every check passed. After most
// errors reading goes on so that each problem is logged; only a failed ID-list allocation returns
// at once, and the caller then destroys the record.
int32_t _TAPI_CSoftModule::LoadSoftItem(const char *nodeName, _gensoft *s, const char *section, int32_t typeIndex,
                                        TQEMReadProfileState *p) {
    TSharedGlobal &g = SharedGlobal;
    int32_t ok = 1;
    s->Next = nullptr;
    // Type index and prefix are set before Init so that softOp can find this type's handler.
    s->TypeIdx = typeIndex;
    s->Prefix = g.SoftMods[typeIndex].prefix;
    s->Shared = &g;
    callOp(softOp(s, "Init"), s);
    copyText(s->NodeName, sizeof s->NodeName, nodeName);
    s->ObjectID = 0;
    s->LongUnits[0] = '\0';
    s->LongDescription[0] = '\0';

    const int32_t numIds = toInt(readView(section, "NumIDs", "0", 16, p));
    // MaxIDs is read after Init has run. Any count outside 1..MaxIDs, including the default 0,
    // fails the item and leaves no ID list.
    if (numIds <= 0 || numIds > s->MaxIDs) {
        logEntry(QEM_LOG_ERROR, FormatString(msg("TEXT_INVALID_NUMBER_OF_IDS"), numIds), section, "NumIDs");
        s->NumIDs = 0;
        ok = 0;
    } else {
        s->IDs = newIdList(numIds);
        if (s->IDs == nullptr)
            return 0;
        s->NumIDs = numIds;
        // IDs are read from ID_1 to ID_n. Each is copied even when invalid, so the record keeps
        // what the file held.
        for (int32_t i = 0; i < numIds; ++i) {
            const std::string key = numberedName("ID_", i + 1);
            const std::string id(readLimited(section, key.c_str(), "Error!", QEM_ID_MAXLEN, "TEXT_ID_FIELD_EXCEEDS_CAP", p));
            copyText(s->IDs[i], QEM_ID_SIZE, id);
            if (!ValidIDName(id.c_str(), 0)) {
                logEntry(QEM_LOG_ERROR, FormatString(msg("TEXT_COMPCHAN_ID_NAME_INVALID"), id.c_str()), section,
                         key.c_str());
                ok = 0;
                // An invalid name skips the duplicate check.
                continue;
            }
            // An ID counts as used if a hardware channel or a loaded computed channel already has
            // it, or an earlier ID of this same record does. For example, ID_2 equal to ID_1 fails
            // the item.
            bool used = ChanIDExists(id.c_str(), &g) || SoftIDExists(id.c_str(), &g);
            for (int32_t k = 0; k < i && !used; ++k)
                used = strcmp(s->IDs[k], id.c_str()) == 0;
            if (used) {
                logEntry(QEM_LOG_ERROR, FormatString(msg("TEXT_XDCR_COMP_CHAN_ID_USED"), id.c_str()), section,
                         key.c_str());
                ok = 0;
            }
        }
    }

    copyText(s->Description, sizeof s->Description,
             readLimited(section, "Description_1", "Description?", 63, "TEXT_DESC_FIELD_EXCEEDS_CAP", p));
    copyText(s->Type, sizeof s->Type, readLimited(section, "Type_1", "Type?", 15, "TEXT_MEAS_TYPE_EXCEEDS_CAP", p));
    copyText(s->Units, sizeof s->Units, readLimited(section, "Units_1", "Units?", 15, "TEXT_UNIT_FIELD_EXCEEDS_CAP", p));
    const std::string_view dtype = readView(section, "ChanDataType", "", 16, p);
    // ChanDataType is set only when the key is present; otherwise it keeps the value left by Init
    // or calloc.
    if (!dtype.empty())
        s->ChanDataType = toInt(dtype);
    s->FSMin = toFloat(readView(section, "FS_Min_1", "0", 32, p));
    s->FSMax = toFloat(readView(section, "FS_Max_1", "0", 32, p));
    // Equal limits pass, so the defaults of 0 and 0 are accepted; only a minimum above the maximum
    // fails.
    if (s->FSMin > s->FSMax) {
        logEntry(QEM_LOG_ERROR, msg("TEXT_INVALID_FULL_SCALE_VALUES"), section, nullptr);
        ok = 0;
    }

    const int32_t inputs = toInt(readView(section, "InputChs", "0", 16, p));
    // Input channels are read from InputCh_1 to InputCh_n. Only their names are checked here, with
    // no test that each exists or is unique.
    if (inputs <= 0 || inputs > s->MaxInputChs) {
        logEntry(QEM_LOG_ERROR, FormatString(msg("TEXT_NUM_INPUT_CHANS_INVALID"), inputs), section, "InputChs");
        s->NumInputChs = 0;
        ok = 0;
    } else {
        s->InputChIDs = newIdList(inputs);
        if (s->InputChIDs == nullptr)
            return 0;
        s->NumInputChs = inputs;
        for (int32_t i = 0; i < inputs; ++i) {
            const std::string key = numberedName("InputCh_", i + 1);
            const std::string id(
                readLimited(section, key.c_str(), "Error!", QEM_ID_MAXLEN, "TEXT_INPUT_ID_FIELD_EXCEEDS_CAP", p));
            copyText(s->InputChIDs[i], QEM_ID_SIZE, id);
            if (!ValidIDName(id.c_str(), 0)) {
                logEntry(QEM_LOG_ERROR, FormatString(msg("TEXT_COMPCHAN_INPUTCHN_NAME_INVALID"), id.c_str()), section,
                         key.c_str());
                ok = 0;
            }
        }
    }

    // The type's Load handler reads its own keys from this section name.
    s->Section = const_cast<char *>(section);
    // A zero from the handler fails the item but does not stop the remaining reads.
    if (!findOp<int32_t (*)(_gensoft *, TQEMReadProfileState *)>(softOp(s, "Load"))(s, p))
        ok = 0;
    // These keys are read after the handler, with 0 and empty defaults. LongDescription is cut at
    // 201 characters and LongUnits at 101.
    s->ObjectID = toInt(readView(section, "ObjectID", "0", 16, p));
    copyText(s->LongDescription, sizeof s->LongDescription, readView(section, "LongDescription", "", 201, p));
    copyText(s->LongUnits, sizeof s->LongUnits, readView(section, "LongUnits", "", 101, p));
    return ok;
}

// Reads sections SoftItem_1 to SoftItem_n, appending each good item at the list tail. When
// onlyNode is given, only sections whose NodeName matches it are read.
void _TAPI_CSoftModule::LoadSections(TQEMReadProfileState *profile, const char *onlyNode) {
    TSharedGlobal &g = SharedGlobal;
    const int32_t n = GetNumSoftItems(profile);
    ListAppender<_gensoft> append(g.SoftList);
    for (int32_t i = 1; i <= n; ++i) {
        const std::string section = numberedName("SoftItem_", i);
        const char *sec = heldSectionName(section, profile);
        if (onlyNode != nullptr && readKey(sec, "NodeName", "", 256, profile) != onlyNode)
            continue;
        const int32_t type = GetSoftType(sec, profile);
        if (type < 0)
            continue;
        std::string node = onlyNode != nullptr ? onlyNode : readKey(sec, "NodeName", "", 256, profile);
        // A section without NodeName belongs to the preferred address.
        if (node.empty())
            node = prefsAddress();
        auto *s = static_cast<_gensoft *>(calloc(1, sizeof(_gensoft)));
        // A failed allocation stops the load; items already appended stay in the list.
        if (s == nullptr)
            break;
        if (!LoadSoftItem(node.c_str(), s, sec, type, profile)) {
            destroySoft(s);
            // A failed item is destroyed, counted in LoadFailures, announced and logged, and the
            // loop goes on with the next section.
            ++g.LoadFailures;
            const std::string text = FormatString(msg("TEXT_COMPUTED_CHANNEL_ABORT"), sec);
            noticeUnlessBatch(text, QEM_ICON_ERROR);
            logEntry(QEM_LOG_WARNING, text, sec, nullptr);
            continue;
        }
        append(s);
        // n - i is the number of sections still to come, for example 0 after the last.
        UpdateGlbSoftAdded(&g, s, n - i);
    }
    // Sorting and the upkeep run once after all sections, not per item.
    SortListByNode();
    softUpkeep(0);
}

void _TAPI_CSoftModule::LoadList(TQEMReadProfileState *profile) {
    LoadSections(profile, nullptr);
    // Each round settles at least one more channel of a chain that reads in list order,
    // so a list of n settles within n + 1; a type whose rate never settles must not hold
    // the load for ever.
    const int rounds = static_cast<int>(SharedGlobal.NumSoft) + 1;
    // changed starts at 1, so at least one round runs. With NumSoft 3 there are at most 4 rounds,
    // and a round that reports no change ends the loop early.
    int changed = 1;
    for (int round = 0; round < rounds && changed; ++round) {
        changed = 0;
        UpdateGlbSoftRates(&SharedGlobal, &changed);
        UpdateGlbSoftInherit(&SharedGlobal);
    }
    // Still changed after the last round means the rates did not settle; the warning gives the
    // round count.
    if (changed)
        logEntry(QEM_LOG_WARNING, FormatString(msg("TEXT_SOFTRATE_UNSETTLED"), rounds), nullptr, nullptr);
    if (WndList != nullptr) {
        long first = 0;
        // The window list is told whether any items exist.
        WndList->UpdateWndList(SharedGlobal.SoftList != nullptr ? 1 : 0, &first);
    }
}

void _TAPI_CSoftModule::ImportNode(const char *nodeName, TQEMReadProfileState *profile) {
    // An empty or null node name imports nothing.
    if (nodeName == nullptr || nodeName[0] == '\0')
        return;
    // Sections of this node are appended to the existing list.
    LoadSections(profile, nodeName);
    if (WndList != nullptr) {
        long first = 0;
        WndList->UpdateWndList(SharedGlobal.SoftList != nullptr ? 1 : 0, &first);
    }
}

void _TAPI_CSoftModule::SaveList(TQEMWriteProfileState *w) {
    TSharedGlobal &g = SharedGlobal;
    // Sections are numbered from 1 in list order with the keys LoadSoftItem reads, so a saved list
    // loads back in the same order.
    writeKey(w, "Main", "NumSoftItems", FormatString("%d", static_cast<int>(g.NumSoft)));
    int i = 1;
    for (_gensoft *s = g.SoftList; s != nullptr; s = s->Next, ++i) {
        const std::string section = numberedName("SoftItem_", i);
        const char *sec = section.c_str();
        writeKey(w, sec, "Prefix", s->Prefix != nullptr ? s->Prefix : "");
        writeKey(w, sec, "NodeName", s->NodeName);
        writeKey(w, sec, "NumIDs", FormatString("%d", s->NumIDs));
        for (int32_t k = 0; k < s->NumIDs && s->IDs != nullptr; ++k)
            writeKey(w, sec, numberedName("ID_", k + 1).c_str(), s->IDs[k]);
        writeKey(w, sec, "Description_1", s->Description);
        writeKey(w, sec, "Type_1", s->Type);
        writeKey(w, sec, "Units_1", s->Units);
        writeKey(w, sec, "ChanDataType", FormatString("%d", s->ChanDataType));
        // "%g" keeps six significant digits, so 123456.7 is written as 123457.
        writeKey(w, sec, "FS_Min_1", FormatString("%g", static_cast<double>(s->FSMin)));
        writeKey(w, sec, "FS_Max_1", FormatString("%g", static_cast<double>(s->FSMax)));
        writeKey(w, sec, "InputChs", FormatString("%d", s->NumInputChs));
        for (int32_t k = 0; k < s->NumInputChs && s->InputChIDs != nullptr; ++k)
            writeKey(w, sec, numberedName("InputCh_", k + 1).c_str(), s->InputChIDs[k]);
        // The type's Save handler writes its own keys under the same section, between the common
        // keys and ObjectID.
        s->Section = const_cast<char *>(sec);
        findOp<int32_t (*)(_gensoft *, TQEMWriteProfileState *)>(softOp(s, "Save"))(s, w);
        writeKey(w, sec, "ObjectID", FormatString("%ld", static_cast<long>(s->ObjectID)));
        writeKey(w, sec, "LongDescription", s->LongDescription);
        writeKey(w, sec, "LongUnits", s->LongUnits);
    }
}

void _TAPI_CSoftModule::SortListByNode() {
    // The global list is updated with rates 0 and no change flag before the records are reordered
    // by node.
    UpdateGlbSoftList(&SharedGlobal, 0, nullptr);
    listSortByNode(SharedGlobal.SoftList);
}

void _TAPI_CSoftModule::PropagateNodeDelete(const char *nodeName) {
    // Each record of the deleted node is removed and released through destroySoft.
    listDropNode(SharedGlobal.SoftList, nodeName, destroySoft);
}

void _TAPI_CSoftModule::PropagateNodeEdit(const char *oldName, const char *newName) {
    // Records on oldName are moved to newName.
    listRename(SharedGlobal.SoftList, oldName, newName);
}
