// The transducer channel list: positions, loading, saving and node changes.
#include "main_internal.h"
#include "qemids.h"
#include "qemlookup.h"
#include "shim.h"

using namespace qemmain;

namespace {

OpRef chanOp(const _genchan *c, const char *op) {
    return {SharedGlobal.ChanMods, SharedGlobal.NumChanMods, c->TypeIdx, c->Prefix, op};
}

// A channel whose TypeIdx is negative has no module type, so no Destroy op is looked up for it and
// only its memory is freed. LoadChanItem sets TypeIdx before anything else can fail, so a channel
// that was partly loaded still reaches its type's Destroy op.
void destroyChan(_genchan *c) {
    if (c->TypeIdx >= 0)
        callOp(chanOp(c, "Destroy"), c);
    free(c);
}

// The list upkeep after a change; changed rates reach the other modules' windows.
void chanUpkeep(int rates) {
    // UpdateGlbChanList reports through two flags whether the soft channel and data mode lists
    // changed. Each other module is asked to refresh its window list only when its flag is set and
    // the module exists.
    int softChanged = 0, dataChanged = 0;
    UpdateGlbChanList(&SharedGlobal, rates, &softChanged, &dataChanged);
    if (softChanged && PSoftMod != nullptr)
        PSoftMod->RemoteUpdateWndList();
    if (dataChanged && PDataMod != nullptr)
        PDataMod->RemoteUpdateWndList();
}

// Reads an ID-like value of at most 12 characters, warning when it had to be cut.
std::string readId(const char *sec, const char *key, const char *cutKey, TQEMReadProfileState *p) {
    // When the key is missing, the value is "Error!". The warning text is looked up by cutKey and
    // names the section and key, so the user can find the field that was shortened.
    bool cut = false;
    std::string v = readCut(sec, key, "Error!", QEM_ID_MAXLEN, p, &cut);
    if (cut)
        logEntry(QEM_LOG_WARNING, msg(cutKey), sec, key);
    return v;
}

// Describes one text field: the key it is read from, the value used when the key is missing, how
// many characters are kept, and the message key for the warning when the text is cut. For example,
// {"Type_1", "Type?", 15, ...} keeps at most 15 characters of the type.
struct TextKey {
    const char *key;
    const char *def;
    uint32_t keep;
    const char *cutKey;
};

// Works like readId, but the length limit comes from the TextKey and the result is a ProfileText
// view instead of a std::string.
ProfileText readText(const char *sec, const TextKey &k, TQEMReadProfileState *p) {
    bool cut = false;
    const ProfileText v = readCutView(sec, k.key, k.def, k.keep, p, &cut);
    if (cut)
        logEntry(QEM_LOG_WARNING, msg(k.cutKey), sec, k.key);
    return v;
}

} // namespace

// The channel list lives in SharedGlobal rather than in this object. The constructor starts that
// list empty, and the destructor frees it through DeleteList, with the same upkeep and window
// refresh that DeleteList does.
_TAPI_CChanModule::_TAPI_CChanModule() : WndList(nullptr) { SharedGlobal.ChanList = nullptr; }
_TAPI_CChanModule::~_TAPI_CChanModule() { DeleteList(); }

void _TAPI_CChanModule::CreateChild() {}
void _TAPI_CChanModule::DestroyChild() {}
void _TAPI_CChanModule::RemoteUpdateWndList() {}
// Always reports success.
int32_t _TAPI_CChanModule::DoInitFSCheck() { return 1; }

void _TAPI_CChanModule::AddItem(int32_t position, _genchan *record) { listAdd(SharedGlobal.ChanList, position, record); }

// Splices a whole chain of records into the list, unlike AddItem, which adds one record. With a
// position of 0 or below, or an empty list, the chain becomes the head and the old list follows
// its last record. Otherwise the chain goes after item position-1. For example, with A,B,C and
// position 2 the list becomes A,B,chain...,C. A position past the end appends the chain after the
// tail. No upkeep runs here.
void _TAPI_CChanModule::AddBlockItems(int32_t position, _genchan *chain) {
    if (chain == nullptr)
        return;
    _genchan *last = listTail(chain);
    _genchan *&head = SharedGlobal.ChanList;
    if (position <= 0 || head == nullptr) {
        last->Next = head;
        head = chain;
        return;
    }
    _genchan *p = listGet(head, position - 1);
    if (p == nullptr)
        p = listTail(head);
    last->Next = p->Next;
    p->Next = chain;
}

// Returns whatever listRemove unlinks. destroyChan is not called here.
_genchan *_TAPI_CChanModule::DeleteItem(int32_t position) { return listRemove(SharedGlobal.ChanList, position); }
_genchan *_TAPI_CChanModule::GetItem(int32_t position) { return listGet(SharedGlobal.ChanList, position); }

// Matches channels by their first ID only. The result is the zero-based index of the first match.
// When nothing matches, or the record has no IDs, the loop runs to the end and returns the list
// length, so a list of 3 gives 3.
long _TAPI_CChanModule::GetPositionByID(_genchan *record) {
    long i = 0;
    _genchan *p = SharedGlobal.ChanList;
    const char *id = (record != nullptr && record->NumIDs > 0 && record->IDs) ? record->IDs[0] : nullptr;
    for (; p != nullptr; p = p->Next, ++i)
        if (id != nullptr && p->NumIDs > 0 && p->IDs != nullptr && strcmp(p->IDs[0], id) == 0)
            return i;
    return i;
}

void _TAPI_CChanModule::DeleteList() {
    // The head is cleared before any item is destroyed, so the Destroy ops see a list that is
    // already empty rather than one whose items are being freed.
    _genchan *p = SharedGlobal.ChanList;
    SharedGlobal.ChanList = nullptr;
    while (p != nullptr) {
        _genchan *next = p->Next;
        destroyChan(p);
        p = next;
    }
    // Emptied with the whole document, the computed channels and data modes go next:
    // their rates are not worked out again only to be deleted.
    chanUpkeep(ListsEmptying::active() ? 0 : 1);
    // The window list is refreshed with a count of 0.
    if (WndList != nullptr)
        WndList->UpdateWndList(0, nullptr);
}

// A non-zero count is refused when no hardware is loaded: the load error is reported and no
// channel sections are read. Otherwise boundedCount is given the count and the "ChanItem_" prefix,
// and its result is the number the loader uses.
int32_t _TAPI_CChanModule::GetNumChanItems(TQEMReadProfileState *profile) {
    int32_t n = toInt(readView("Main", "NumChanItems", "0", 16, profile));
    if (n != 0 && SharedGlobal.NumHard == 0) {
        loadError(msg("TEXT_NOHARDWARELIST"), "Main", "NumChanItems");
        return 0;
    }
    return boundedCount(profile, "NumChanItems", "ChanItem_", n);
}

// The prefix, at most 16 characters, is matched against the loaded channel module types. When no
// type matches, the result is negative and a load error names the prefix; LoadSections then skips
// that section.
int32_t _TAPI_CChanModule::GetChanType(const char *section, TQEMReadProfileState *profile) {
    const std::string_view prefix = readView(section, "Prefix", "Error!", 16, profile);
    const int32_t t = findType(SharedGlobal.ChanMods, SharedGlobal.NumChanMods, prefix);
    if (t < 0)
        loadError(FormatString(msg("TEXT_CHANUNAVAIL"), std::string(prefix).c_str()), section, "Prefix");
    return t;
}

// Fills the caller's zeroed record from one section. It returns 1 only when every check passed.
// Most failures only log and clear ok, so that all the problems in a section are reported. A
// failed allocation returns 0 at once. TypeIdx and Prefix are set before Init so that chanOp can
// find the type's ops.
int32_t _TAPI_CChanModule::LoadChanItem(const char *nodeName, _genchan *c, const char *section, int32_t typeIndex,
                                        TQEMReadProfileState *p) {
    TSharedGlobal &g = SharedGlobal;
    int32_t ok = 1;
    c->Next = nullptr;
    c->TypeIdx = typeIndex;
    c->Prefix = g.ChanMods[typeIndex].prefix;
    c->Shared = &g;
    callOp(chanOp(c, "Init"), c);
    copyText(c->NodeName, sizeof c->NodeName, nodeName);
    c->ObjectID = 0;
    c->LongUnits[0] = '\0';
    c->LongDescription[0] = '\0';

    const int32_t numIds = toInt(readView(section, "NumIDs", "0", 16, p));
    // The count must be between 1 and MaxIDs, and the only thing that runs on the record before
    // this check is the type's Init op. When the count is out of range, the record keeps NumIDs 0
    // and no ID array is created.
    if (numIds <= 0 || numIds > c->MaxIDs) {
        logEntry(QEM_LOG_ERROR, FormatString(msg("TEXT_INVALID_NUM_ID_NAMES"), numIds), section, "NumIDs");
        c->NumIDs = 0;
        ok = 0;
    } else {
        c->IDs = static_cast<char **>(calloc(static_cast<size_t>(numIds), sizeof(char *)));
        if (c->IDs == nullptr)
            return 0;
        for (int32_t i = 0; i < numIds; ++i) {
            // If a slot allocation fails, NumIDs is set to the number of slots that were
            // allocated, so NumIDs never reaches past what exists.
            c->IDs[i] = static_cast<char *>(calloc(1, QEM_ID_SIZE));
            if (c->IDs[i] == nullptr) {
                c->NumIDs = i;
                return 0;
            }
        }
        c->NumIDs = numIds;
        // Every ID is copied into its slot, even an invalid one. An invalid ID skips the duplicate
        // check. A valid ID must not already be used by a channel or a soft channel, or appear
        // earlier in this same item. For example, ID_1 "T1" and ID_2 "T1" make ID_2 an error.
        for (int32_t i = 0; i < numIds; ++i) {
            const std::string key = numberedName("ID_", i + 1);
            const std::string id = readId(section, key.c_str(), "TEXT_ID_FIELD_EXCEEDS_CAP", p);
            copyText(c->IDs[i], QEM_ID_SIZE, id);
            if (!ValidIDName(id.c_str(), 0)) {
                logEntry(QEM_LOG_ERROR, FormatString(msg("TEXT_XDCR_CHAN_ID_INVALID"), id.c_str()), section, key.c_str());
                ok = 0;
                continue;
            }
            bool used = ChanIDExists(id.c_str(), &g) || SoftIDExists(id.c_str(), &g);
            for (int32_t k = 0; k < i && !used; ++k)
                used = strcmp(c->IDs[k], id.c_str()) == 0;
            if (used) {
                logEntry(QEM_LOG_ERROR, FormatString(msg("TEXT_XDCR_COMP_CHAN_ID_USED"), id.c_str()), section,
                         key.c_str());
                ok = 0;
            }
        }
    }

    copyText(c->ConnID, sizeof c->ConnID, readView(section, "Connector", "n/a", QEM_ITEM_ID_SIZE, p));
    // When a file read as format "1.1" is loaded into format "1.2", the connector ID is
    // translated. LoadModified is set, so the loaded document counts as changed.
    if (!g.FileIsCurrent && strcmp(g.ReadFileVersion, "1.1") == 0 && strcmp(g.FileVersion, "1.2") == 0) {
        XlatV1p0ConnID(c->ConnID);
        g.LoadModified = 1;
    }
    int32_t valid = 0;
    // The AvailConn op sets valid for the connector and returns whether the connector is free. An
    // invalid connector fails the load, while an unavailable one only warns.
    const int32_t avail = findOp<int32_t (*)(_genchan *, int32_t *)>(chanOp(c, "AvailConn"))(c, &valid);
    if (!valid) {
        logEntry(QEM_LOG_ERROR, FormatString(msg("TEXT_HARDW_CONN_INVALID"), c->ConnID), section, "Connector");
        ok = 0;
    } else if (avail == 0) {
        logEntry(QEM_LOG_WARNING, FormatString(msg("TEXT_HARDW_CONN_UNAVAIL"), c->ConnID), section, "Connector");
    }

    c->SampleRate = toFloat(readView(section, "SampleRate", "0", 16, p));
    if (!callOp(chanOp(c, "CheckRate"), c)) {
        logEntry(QEM_LOG_ERROR, FormatString(msg("TEXT_INVALID_SAMPLE_RATE"), static_cast<double>(c->SampleRate)),
                 section, "SampleRate");
        ok = 0;
    }

    // The descriptive texts are cut to 63, 15 and 15 characters, with a warning when they are cut.
    copyText(c->Description, sizeof c->Description,
             readText(section, {"Description_1", "Description?", 63, "TEXT_DESC_FIELD_EXCEEDS_CAP"}, p));
    copyText(c->Type, sizeof c->Type, readText(section, {"Type_1", "Type?", 15, "TEXT_MEAS_TYPE_EXCEEDS_CAP"}, p));
    copyText(c->Units, sizeof c->Units, readText(section, {"Units_1", "Units?", 15, "TEXT_UNIT_FIELD_EXCEEDS_CAP"}, p));
    const std::string_view dtype = readView(section, "ChanDataType", "", 16, p);
    // ChanDataType is only overwritten when the key is present. Otherwise it keeps whatever the
    // record held after Init.
    if (!dtype.empty())
        c->ChanDataType = toInt(dtype);
    c->FSMin = toFloat(readView(section, "FS_Min_1", "0", 32, p));
    c->FSMax = toFloat(readView(section, "FS_Max_1", "0", 32, p));

    // The type's Load op finds the section through c->Section, so the field points at the caller's
    // section name only for this call.
    c->Section = const_cast<char *>(section);
    if (!findOp<int32_t (*)(_genchan *, TQEMReadProfileState *, int32_t)>(chanOp(c, "Load"))(c, p, 1))
        ok = 0;
    // The section name belongs to the caller's loop: no item keeps pointing at it.
    c->Section = nullptr;
    // These keys are read after the type's Load op. LongDescription is read with a limit of 201
    // and LongUnits with a limit of 101.
    c->ObjectID = toInt(readView(section, "ObjectID", "0", 16, p));
    c->TransducerID = toInt(readView(section, "TransducerID", "0", 16, p));
    copyText(c->LongDescription, sizeof c->LongDescription, readView(section, "LongDescription", "", 201, p));
    copyText(c->LongUnits, sizeof c->LongUnits, readView(section, "LongUnits", "", 101, p));
    return ok;
}

// Reads ChanItem_1 up to the bounded count. When onlyNode is given, only sections whose NodeName
// equals it are loaded. Sections of an unknown type are skipped, and a section with an empty node
// name gets prefsAddress. A failed item is destroyed, counted in LoadFailures, shown unless in
// batch mode, and logged, and the loop goes on. A failed allocation stops the loop.
void _TAPI_CChanModule::LoadSections(TQEMReadProfileState *profile, const char *onlyNode) {
    TSharedGlobal &g = SharedGlobal;
    const int32_t n = GetNumChanItems(profile);
    ListAppender<_genchan> append(g.ChanList);
    for (int32_t i = 1; i <= n; ++i) {
        const std::string section = numberedName("ChanItem_", i);
        const char *sec = heldSectionName(section, profile);
        if (onlyNode != nullptr && readKey(sec, "NodeName", "", 256, profile) != onlyNode)
            continue;
        const int32_t type = GetChanType(sec, profile);
        if (type < 0)
            continue;
        std::string node = onlyNode != nullptr ? onlyNode : readKey(sec, "NodeName", "", 256, profile);
        if (node.empty())
            node = prefsAddress();
        auto *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
        if (c == nullptr)
            break;
        if (!LoadChanItem(node.c_str(), c, sec, type, profile)) {
            // The label is the section name and its ID_1, cut to 255 characters, for example
            // "ChanItem_4 T12".
            const std::string label = (section + " " + readKey(sec, "ID_1", "Error!", 16, profile)).substr(0, 255);
            destroyChan(c);
            ++g.LoadFailures;
            const std::string text = FormatString(msg("TEXT_CHAN_MODULE_ABORT"), label.c_str());
            noticeUnlessBatch(text, QEM_ICON_ERROR);
            logEntry(QEM_LOG_WARNING, text, sec, nullptr);
            continue;
        }
        append(c);
        // UpdateGlbChanAdded is told how many sections are still left to read, n - i.
        UpdateGlbChanAdded(&g, c, n - i);
    }
    // Sorted as SortListByNode sorts, without its upkeep first: the upkeep right after
    // rebuilds the arrays and marks every connector again, in the sorted order.
    listSortByNode(g.ChanList);
    chanUpkeep(0);
    // The window list is told whether any channel is present.
    if (WndList != nullptr) {
        long first = 0;
        WndList->UpdateWndList(g.ChanList != nullptr ? 1 : 0, &first);
    }
}

// After a load that contains an "XDMS_MPBSER" channel, a tip about the format change is shown,
// except in batch mode or when NoTip_MPBSerial_Format in the user INI is non-zero. Only a Cancel
// answer writes "1" there, so any other answer leaves the tip to appear on the next load.
void _TAPI_CChanModule::LoadList(TQEMReadProfileState *profile) {
    LoadSections(profile, nullptr);
    bool serial = false;
    for (_genchan *c = SharedGlobal.ChanList; c != nullptr; c = c->Next)
        serial = serial || (c->Prefix != nullptr && strcmp(c->Prefix, "XDMS_MPBSER") == 0);
    if (!serial || batchMode())
        return;
    char tip[16];
    GetPrivateProfileString("NewFeatureTips", "NoTip_MPBSerial_Format", "0", tip, sizeof tip,
                            SharedGlobal.Paths[QEM_PATH_USERINI]);
    if (toLong(tip) != 0)
        return;
    if (notify(msg("TEXT_MPBSERIAL_FORMAT_CHANGE"), QEM_ICON_ERROR, QEM_BUTTONS_OKCANCEL, "TEXT_TIP_QEM") ==
        QEM_ANSWER_CANCEL)
        WritePrivateProfileString("NewFeatureTips", "NoTip_MPBSerial_Format", "1", SharedGlobal.Paths[QEM_PATH_USERINI]);
}

void _TAPI_CChanModule::ImportNode(const char *nodeName, TQEMReadProfileState *profile) {
    // Only sections that name the node are imported: an empty name matches none.
    if (nodeName != nullptr && nodeName[0] != '\0')
        LoadSections(profile, nodeName);
}

void _TAPI_CChanModule::SaveList(TQEMWriteProfileState *w) {
    TSharedGlobal &g = SharedGlobal;
    // The count comes from g.NumChan, while the sections are numbered by walking ChanList. The two
    // must agree, because the loader reads only NumChanItems sections.
    writeKey(w, "Main", "NumChanItems", FormatString("%d", static_cast<int>(g.NumChan)));
    int i = 1;
    for (_genchan *c = g.ChanList; c != nullptr; c = c->Next, ++i) {
        const std::string section = numberedName("ChanItem_", i);
        const char *sec = section.c_str();
        // The keys match the ones LoadChanItem reads. A null Prefix is written as an empty value.
        writeKey(w, sec, "Prefix", c->Prefix != nullptr ? c->Prefix : "");
        writeKey(w, sec, "NodeName", c->NodeName);
        writeKey(w, sec, "NumIDs", FormatString("%d", c->NumIDs));
        for (int32_t k = 0; k < c->NumIDs && c->IDs != nullptr; ++k)
            writeKey(w, sec, numberedName("ID_", k + 1).c_str(), c->IDs[k]);
        writeKey(w, sec, "Connector", c->ConnID);
        writeKey(w, sec, "SampleRate", FormatString("%g", static_cast<double>(c->SampleRate)));
        writeKey(w, sec, "Description_1", c->Description);
        writeKey(w, sec, "Type_1", c->Type);
        writeKey(w, sec, "Units_1", c->Units);
        writeKey(w, sec, "ChanDataType", FormatString("%d", c->ChanDataType));
        // FS values are written with %15.8e, so 2.5 becomes "2.50000000e+00".
        writeKey(w, sec, "FS_Min_1", FormatString("%15.8e", static_cast<double>(c->FSMin)));
        writeKey(w, sec, "FS_Max_1", FormatString("%15.8e", static_cast<double>(c->FSMax)));
        // As in loading, the type's Save op finds its section only through c->Section during the
        // call.
        c->Section = const_cast<char *>(sec);
        findOp<int32_t (*)(_genchan *, TQEMWriteProfileState *)>(chanOp(c, "Save"))(c, w);
        c->Section = nullptr;
        writeKey(w, sec, "ObjectID", FormatString("%ld", static_cast<long>(c->ObjectID)));
        writeKey(w, sec, "TransducerID", FormatString("%ld", static_cast<long>(c->TransducerID)));
        writeKey(w, sec, "LongDescription", c->LongDescription);
        writeKey(w, sec, "LongUnits", c->LongUnits);
    }
}

// Unlike LoadSections, the upkeep runs here before the sort, with rates 0, and no window list is
// told about the change.
void _TAPI_CChanModule::SortListByNode() {
    UpdateGlbChanList(&SharedGlobal, 0, nullptr, nullptr);
    listSortByNode(SharedGlobal.ChanList);
}

void _TAPI_CChanModule::PropagateNodeDelete(const char *nodeName) {
    // Every channel on the node is dropped, with DestQEMChanMode given as the callback for each
    // item. No upkeep runs here.
    listDropNode(SharedGlobal.ChanList, nodeName, [](_genchan *c) { DestQEMChanMode(c); });
}

void _TAPI_CChanModule::PropagateNodeEdit(const char *oldName, const char *newName) {
    listRename(SharedGlobal.ChanList, oldName, newName);
}
