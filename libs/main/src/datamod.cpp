// The data mode list: positions, loading, saving and node changes.
#include "main_internal.h"
#include "qemids.h"
#include "qemlookup.h"

using namespace qemmain;

namespace {

// The device runs a data mode with at most this many inputs.
constexpr int32_t kMaxDataInputs = 256;

OpRef dataOp(const _gendata *d, const char *op) {
    return {SharedGlobal.DataMods, SharedGlobal.NumDataMods, d->TypeIndex, d->Prefix, op};
}

// Frees an item and whatever its type holds. The type's Destroy runs only when the item has a type
// index, so an item whose type was never found is only freed.
void destroyData(_gendata *d) {
    if (d->TypeIndex >= 0)
        callOp(dataOp(d, "Destroy"), d);
    free(d);
}

// Reads a key capped at keep characters, with "Error!" when the key is absent. A value cut to the
// cap is still returned; the only sign of the cut is a warning under cutKey that names the section
// and key.
std::string readLimited(const char *sec, const char *key, uint32_t keep, const char *cutKey, TQEMReadProfileState *p) {
    bool cut = false;
    std::string v = readCut(sec, key, "Error!", keep, p, &cut);
    if (cut)
        logEntry(QEM_LOG_WARNING, msg(cutKey), sec, key);
    return v;
}

// Gives the saved name of the item's trigger. Burst items (TrigSet 2) use the two condition names
// and all others the four mode names. A missing table, or an index outside that range, gives the
// empty string: e.g. TrigCond 3 on a burst item is written as "".
const char *trigName(const _gendata *d) {
    TQemLabels names = d->TrigSet == 2 ? SharedGlobal.TrigCondNames : SharedGlobal.TrigModeNames;
    const int32_t count = d->TrigSet == 2 ? 2 : 4;
    if (names == nullptr || d->TrigCond < 0 || d->TrigCond >= count)
        return "";
    return names[d->TrigCond];
}

} // namespace

// The list itself lives in the shared global, so creating the module starts it empty.
_TAPI_CDataModule::_TAPI_CDataModule() : WndList(nullptr) { SharedGlobal.DataList = nullptr; }
_TAPI_CDataModule::~_TAPI_CDataModule() { DeleteList(); }

void _TAPI_CDataModule::CreateChild() {}
void _TAPI_CDataModule::DestroyChild() {}
void _TAPI_CDataModule::RemoteUpdateWndList() {}

void _TAPI_CDataModule::AddItem(int32_t position, _gendata *record) { listAdd(SharedGlobal.DataList, position, record); }
_gendata *_TAPI_CDataModule::DeleteItem(int32_t position) { return listRemove(SharedGlobal.DataList, position); }
_gendata *_TAPI_CDataModule::GetItem(int32_t position) { return listGet(SharedGlobal.DataList, position); }

// Walks the list counting positions and returns the first position whose ID equals the record's.
// With no match, or a null record, the result is the length of the list: e.g. 5 for a list of five
// items.
long _TAPI_CDataModule::GetPositionByID(_gendata *record) {
    long i = 0;
    for (_gendata *p = SharedGlobal.DataList; p != nullptr; p = p->Next, ++i)
        if (record != nullptr && strcmp(p->ID, record->ID) == 0)
            return i;
    return i;
}

// Detaches the head before freeing, so the shared list is already empty while items are destroyed.
// Then the shared arrays are rebuilt and the window list is told it has no items.
void _TAPI_CDataModule::DeleteList() {
    _gendata *p = SharedGlobal.DataList;
    SharedGlobal.DataList = nullptr;
    while (p != nullptr) {
        _gendata *next = p->Next;
        destroyData(p);
        p = next;
    }
    UpdateGlbDataList(&SharedGlobal);
    if (WndList != nullptr)
        WndList->UpdateWndList(0, nullptr);
}

// A nonzero count with no hardware list loaded is a load error and reads no item. Otherwise
// boundedCount settles the count from the profile, the key and the DataItem_ section prefix.
int32_t _TAPI_CDataModule::GetNumDataItems(TQEMReadProfileState *profile) {
    int32_t n = toInt(readView("Main", "NumDataItems", "0", 16, profile));
    if (n != 0 && SharedGlobal.NumHard == 0) {
        loadError(msg("TEXT_NOHARDWARELIST"), "Main", "NumDataItems");
        return 0;
    }
    return boundedCount(profile, "NumDataItems", "DataItem_", n);
}

// The type is found by the section's Prefix key in the table of data mode types. A negative result
// is logged here and makes the caller skip the section.
int32_t _TAPI_CDataModule::GetDataType(const char *section, TQEMReadProfileState *profile) {
    const std::string_view prefix = readView(section, "Prefix", "Error!", 16, profile);
    const int32_t t = findType(SharedGlobal.DataMods, SharedGlobal.NumDataMods, prefix);
    if (t < 0)
        loadError(FormatString(msg("TEXT_DATAUNAVAIL"), std::string(prefix).c_str()), section, "Prefix");
    return t;
}

// Fills a zeroed item from one section. Every check clears ok instead of returning, so all faults
// of a section are logged in one pass. At the end a failed item is destroyed and counted, and 0
// tells the caller not to keep it. The type's Init runs before any key is read, so the checks
// below see what it set, such as MaxInputs.
int32_t _TAPI_CDataModule::LoadDataItem(const char *nodeName, _gendata *d, const char *section, int32_t typeIndex,
                                        TQEMReadProfileState *p) {
    TSharedGlobal &g = SharedGlobal;
    int32_t ok = 1;
    d->Next = nullptr;
    d->TypeIndex = typeIndex;
    d->Shared = &g;
    d->Prefix = g.DataMods[typeIndex].prefix;
    callOp(dataOp(d, "Init"), d);
    copyText(d->NodeName, sizeof d->NodeName, nodeName);
    d->ObjectID = 0;

    const std::string id = readLimited(section, "ID", QEM_ID_MAXLEN, "TEXT_ID_FIELD_EXCEEDS_CAP", p);
    copyText(d->ID, sizeof d->ID, id);
    if (!ValidIDName(id.c_str(), 0)) {
        logEntry(QEM_LOG_ERROR, FormatString(msg("TEXT_DATAMODE_ID_NAME_INVALID"), id.c_str()), section, "ID");
        ok = 0;
    } else if (DataIDExists(id.c_str(), &g)) {
        logEntry(QEM_LOG_ERROR, FormatString(msg("TEXT_DATAMODE_ID_NAME_USED"), id.c_str()), section, "ID");
        ok = 0;
    }

    const int32_t inputs = toInt(readView(section, "InputChs", "0", 16, p));
    // Inputs must number 1 to 256 and, when Init set a maximum, no more than that maximum. For
    // example, 300, 0, or 12 against a MaxInputs of 8 are each an error and leave the item with no
    // inputs.
    if (inputs <= 0 || inputs > kMaxDataInputs || (d->MaxInputs != 0 && d->MaxInputs < inputs)) {
        logEntry(QEM_LOG_ERROR, FormatString(msg("TEXT_NUM_INPUT_CHANS_INVALID"), inputs), section, "InputChs");
        d->NumInputs = 0;
        ok = 0;
    } else {
        d->Inputs = static_cast<char **>(calloc(static_cast<size_t>(inputs), sizeof(char *)));
        if (d->Inputs == nullptr)
            return 0;
        // NumInputs follows the strings made so far, so after a failed allocation it counts only
        // those strings.
        for (int32_t i = 0; i < inputs; ++i) {
            d->Inputs[i] = static_cast<char *>(calloc(1, QEM_ID_SIZE));
            if (d->Inputs[i] == nullptr) {
                d->NumInputs = i;
                return 0;
            }
        }
        d->NumInputs = inputs;
        for (int32_t i = 0; i < inputs; ++i) {
            const std::string key = numberedName("InputCh_", i + 1);
            const std::string in = readLimited(section, key.c_str(), QEM_ID_MAXLEN, "TEXT_INPUT_ID_FIELD_EXCEEDS_CAP", p);
            copyText(d->Inputs[i], QEM_ID_SIZE, in);
            if (!ValidIDName(in.c_str(), 0)) {
                logEntry(QEM_LOG_ERROR, FormatString(msg("TEXT_DATAMODE_INPUT_NAME_INVALID"), in.c_str()), section,
                         key.c_str());
                ok = 0;
            } else if (d->DataStorage) {
                for (int32_t k = 0; k < i; ++k)
                    if (strcmp(d->Inputs[k], d->Inputs[i]) == 0)
                        logEntry(QEM_LOG_WARNING,
                                 FormatString(msg("TEXT_DATAMODE_INPUT_DUPLICATED"), in.c_str(), static_cast<long>(k + 1)),
                                 section, key.c_str());
            }
        }
    }

    copyText(d->Connector, sizeof d->Connector, readView(section, "Connector", "n/a", QEM_ITEM_ID_SIZE, p));
    int32_t valid = 0;
    // The type's AvailConn judges the connector just read. An invalid connector is an error; a
    // valid one that is not available is only a warning.
    const int32_t avail = findOp<int32_t (*)(_gendata *, int32_t *)>(dataOp(d, "AvailConn"))(d, &valid);
    if (!valid) {
        logEntry(QEM_LOG_ERROR, FormatString(msg("TEXT_HARDW_CONN_INVALID"), d->Connector), section, "Connector");
        ok = 0;
    } else if (avail == 0) {
        logEntry(QEM_LOG_WARNING, FormatString(msg("TEXT_HARDW_CONN_UNAVAIL"), d->Connector), section, "Connector");
    }

    // The type's SetRate runs once the inputs and connector are in the item.
    callOp(dataOp(d, "SetRate"), d);

    const bool burst = d->TrigSet == 2;
    TQemLabels names = burst ? g.TrigCondNames : g.TrigModeNames;
    const int32_t count = burst ? 2 : 4;
    // The default is the first name of the table, so a missing key picks index 0. A name not in
    // the table is an error and also leaves index 0. With TrigSet 0 the key is still read, but
    // index 0 is kept whatever it says.
    const std::string cond = readKey(section, "TrigCond", names != nullptr ? names[0] : "", 32, p);
    int32_t index = -1;
    for (int32_t i = 0; names != nullptr && i < count; ++i)
        if (cond == names[i])
            index = i;
    if (d->TrigSet == 0)
        index = 0;
    if (index < 0) {
        logEntry(QEM_LOG_ERROR, msg("TEXT_INVALID_TRIG_COND"), section, "TrigCond");
        ok = 0;
        index = 0;
    }
    d->TrigCond = index;
    d->TrigChan[0] = '\0';
    // A trigger channel is read only for burst items, or for TrigSet 1 with a condition other than
    // the first; otherwise TrigChan stays empty.
    if ((d->TrigSet == 1 && index != 0) || burst) {
        const std::string chan = readLimited(section, "TrigChan", QEM_ID_MAXLEN, "TEXT_TRIG_FIELD_EXCEEDS_CAP", p);
        copyText(d->TrigChan, sizeof d->TrigChan, chan);
        if (!ValidIDName(chan.c_str(), 0)) {
            logEntry(QEM_LOG_ERROR, FormatString(msg("TEXT_TRIG_CHAN_NAME_INVALID"), chan.c_str()), section, "TrigChan");
            ok = 0;
        }
    }

    // Section is set only while the type's Load runs, so that Load can read its own keys from this
    // section.
    d->Section = const_cast<char *>(section);
    // When Init left MaxInputs at 0, the input count read earlier can be checked only after Load
    // has set it. For example, Load giving 8 against 16 inputs is an error.
    const bool maxFromLoad = d->MaxInputs == 0;
    if (!findOp<int32_t (*)(_gendata *, TQEMReadProfileState *)>(dataOp(d, "Load"))(d, p))
        ok = 0;
    // The section name belongs to the caller's loop: no item keeps pointing at it.
    d->Section = nullptr;
    if (maxFromLoad && d->MaxInputs < d->NumInputs) {
        logEntry(QEM_LOG_ERROR, FormatString(msg("TEXT_NUM_INPUT_CHANS_INVALID"), d->NumInputs), section, "InputChs");
        ok = 0;
    }
    // ObjectID is 0 when the key is absent.
    d->ObjectID = toInt(readView(section, "ObjectID", "0", 16, p));

    if (!ok) {
        destroyData(d);
        ++g.LoadFailures;
        const std::string text = FormatString(msg("TEXT_DATAMODE_LOAD_ABORT"), section);
        logEntry(QEM_LOG_WARNING, text, section, nullptr);
        noticeUnlessBatch(text, QEM_ICON_ERROR);
        return 0;
    }
    return 1;
}

// Reads sections DataItem_1 to DataItem_n and appends each loaded item at the end of the shared
// list. With onlyNode, a section is taken only when its NodeName equals onlyNode, and that name is
// stored. A section of unknown type, or one that fails to load, is skipped; a failed allocation
// ends the loop.
void _TAPI_CDataModule::LoadSections(TQEMReadProfileState *profile, const char *onlyNode) {
    TSharedGlobal &g = SharedGlobal;
    const int32_t n = GetNumDataItems(profile);
    ListAppender<_gendata> append(g.DataList);
    for (int32_t i = 1; i <= n; ++i) {
        const std::string section = numberedName("DataItem_", i);
        const char *sec = heldSectionName(section, profile);
        if (onlyNode != nullptr && readKey(sec, "NodeName", "", 256, profile) != onlyNode)
            continue;
        const int32_t type = GetDataType(sec, profile);
        if (type < 0)
            continue;
        std::string node = onlyNode != nullptr ? onlyNode : readKey(sec, "NodeName", "", 256, profile);
        // An item saved with no node name gets the prefsAddress() value.
        if (node.empty())
            node = prefsAddress();
        auto *d = static_cast<_gendata *>(calloc(1, sizeof(_gendata)));
        if (d == nullptr)
            break;
        if (!LoadDataItem(node.c_str(), d, sec, type, profile))
            continue;
        append(d);
        // The number of sections still to read, n - i, goes with each added item: e.g. 0 for the
        // last section.
        UpdateGlbDataAdded(&g, d, n - i);
    }
    // Sorted as SortListByNode sorts, without its upkeep first: the upkeep right after
    // rebuilds the arrays and marks every connector again, in the sorted order.
    listSortByNode(g.DataList);
    UpdateGlbDataList(&g);
    // The window list is told whether any item exists, starting at position 0.
    if (WndList != nullptr) {
        long first = 0;
        WndList->UpdateWndList(g.DataList != nullptr ? 1 : 0, &first);
    }
}

void _TAPI_CDataModule::LoadList(TQEMReadProfileState *profile) { LoadSections(profile, nullptr); }

void _TAPI_CDataModule::ImportNode(const char *nodeName, TQEMReadProfileState *profile) {
    // Only sections that name the node are imported: an empty name matches none.
    if (nodeName != nullptr && nodeName[0] != '\0')
        LoadSections(profile, nodeName);
}

// Writes the items in list order as DataItem_1 onward, with the keys that LoadSections reads back;
// the count written is g.NumData. The type's Save writes its own keys into the section while
// Section points at it, and Section is cleared again afterwards.
void _TAPI_CDataModule::SaveList(TQEMWriteProfileState *w) {
    TSharedGlobal &g = SharedGlobal;
    writeKey(w, "Main", "NumDataItems", FormatString("%d", static_cast<int>(g.NumData)));
    int i = 1;
    for (_gendata *d = g.DataList; d != nullptr; d = d->Next, ++i) {
        const std::string section = numberedName("DataItem_", i);
        const char *sec = section.c_str();
        writeKey(w, sec, "Prefix", d->Prefix != nullptr ? d->Prefix : "");
        writeKey(w, sec, "NodeName", d->NodeName);
        writeKey(w, sec, "ID", d->ID);
        writeKey(w, sec, "InputChs", FormatString("%d", d->NumInputs));
        for (int32_t k = 0; k < d->NumInputs && d->Inputs != nullptr; ++k)
            writeKey(w, sec, numberedName("InputCh_", k + 1).c_str(), d->Inputs[k]);
        writeKey(w, sec, "Connector", d->Connector);
        writeKey(w, sec, "TrigCond", trigName(d));
        writeKey(w, sec, "TrigChan", d->TrigChan);
        d->Section = const_cast<char *>(sec);
        findOp<int32_t (*)(_gendata *, TQEMWriteProfileState *)>(dataOp(d, "Save"))(d, w);
        d->Section = nullptr;
        writeKey(w, sec, "ObjectID", FormatString("%ld", static_cast<long>(d->ObjectID)));
    }
}

// Rebuilds the shared arrays first, then sorts the list by node.
void _TAPI_CDataModule::SortListByNode() {
    UpdateGlbDataList(&SharedGlobal);
    listSortByNode(SharedGlobal.DataList);
}

// Removes the node's items, handing destroyData to free each one, so each type's Destroy runs.
void _TAPI_CDataModule::PropagateNodeDelete(const char *nodeName) {
    listDropNode(SharedGlobal.DataList, nodeName, destroyData);
}

void _TAPI_CDataModule::PropagateNodeEdit(const char *oldName, const char *newName) {
    // Items of oldName are moved to newName.
    listRename(SharedGlobal.DataList, oldName, newName);
}
