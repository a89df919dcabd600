// Network nodes, the test identification record and the kept foreign sections.
#include "kivmstack.h"
#include "main_internal.h"

using namespace qemmain;

namespace {

// The bounds that both LoadNodeListInit and LoadIden force ConnectTimeout into. The lower test is
// written as !(t >= kMinTimeout), so a NaN also fails it and becomes 2.0.
constexpr float kMinTimeout = 2.0f;
constexpr float kMaxTimeout = 10000.0f;
// These are the only socket buffer sizes a node keeps. Any other value read is replaced by the
// first entry, so 5000 becomes 61440 while 4096 is kept.
constexpr uint32_t kSockBufs[] = {61440, 32768, 16384, 8192, 4096, 2048, 1024};

// Node types 3, 4 and 5 count as master and types 1 and 6 as standalone, matching the texts
// modeText gives them; type 2 is slave.
bool masterMode(uint32_t t) { return t == 3 || t == 4 || t == 5; }
bool aloneMode(uint32_t t) { return t == 1 || t == 6; }

// Shown as a box, or in command-line batch mode kept for the batch's caller.
void noMaster() {
    noticeUnlessBatch(msg("TEXT_NO_NET_MASTER"), QEM_ICON_INFORMATION, "TEXT_CAP_QEMWARN");
}

// Any type outside 1 to 6, including 0 from a zeroed node, gets the undefined text.
const char *modeText(uint32_t t) {
    switch (t) {
    case 1: return msg("TEXT_NETMODE_STANDALONE");
    case 2: return msg("TEXT_NETMODE_SLAVE");
    case 3: return msg("TEXT_NETMODE_MASTER");
    case 4: return msg("TEXT_NETMODE_MASTER_DRVN");
    case 5: return msg("TEXT_NETMODE_MASTER_GPS");
    case 6: return msg("TEXT_NETMODE_STANDALONE_GPS");
    default: return msg("TEXT_NETMODE_UNDEFINED");
    }
}

// calloc zeroes the node, so Next is null, NodeName is empty and the numbers are 0. The node is
// released with free (see freeNodes), and the result is null when allocation fails.
_netnode *newNode() { return static_cast<_netnode *>(calloc(1, sizeof(_netnode))); }

// With no identification module, the table count passed is 0 and the prefix is "". The library
// handle stays null and the name is the bare operation name.
TypeOp idenOp(const char *op) {
    const TBaseModuleEntry *e = SharedGlobal.IdenMod;
    return typeOp(e, e != nullptr ? 1 : 0, 0, e != nullptr ? e->prefix : "", op);
}

// Next is read before free because the node may not be touched afterwards.
void freeNodes(_netnode *head) {
    while (head != nullptr) {
        _netnode *next = head->Next;
        free(head);
        head = next;
    }
}

} // namespace

// The interfaces hold no data: copying them copies nothing.
_TAPI_CUserWndList::_TAPI_CUserWndList() = default;
_TAPI_CUserWndList::_TAPI_CUserWndList(const _TAPI_CUserWndList &) = default;
_TAPI_CUserWndList &_TAPI_CUserWndList::operator=(const _TAPI_CUserWndList &) = default;
_TAPI_CUserWndList::~_TAPI_CUserWndList() = default;
void _TAPI_CUserWndList::UpdateWndList(long, long *) {}
// Always reports the first entry as selected.
int _TAPI_CUserWndList::GetSelIdx() { return 0; }
_TAPI_CIdenWnd::_TAPI_CIdenWnd() = default;
_TAPI_CIdenWnd::_TAPI_CIdenWnd(const _TAPI_CIdenWnd &) = default;
_TAPI_CIdenWnd &_TAPI_CIdenWnd::operator=(const _TAPI_CIdenWnd &) = default;
_TAPI_CIdenWnd::~_TAPI_CIdenWnd() = default;
void _TAPI_CIdenWnd::UpdateIden() {}

// Wnd starts null, so every window update in this module is skipped until one is attached.
_TAPI_CIdenModule::_TAPI_CIdenModule() : Wnd(nullptr) { SharedGlobal.IdenRecord = nullptr; }

// The module owns the shared node list, so destroying it frees the nodes through DeleteNodeList.
_TAPI_CIdenModule::~_TAPI_CIdenModule() { DeleteNodeList(); }

void _TAPI_CIdenModule::CreateChild() {}
void _TAPI_CIdenModule::DestroyChild() {}
void _TAPI_CIdenModule::RemoteUpdateWndList() {}

// With two or more nodes, every standalone type (1 or 6) is forced to slave and *changed becomes
// 1; a master is then looked for among the corrected types. A lone node counts as master unless it
// is a slave. For example, [1, 3] becomes [2, 3] with no notice, while a lone [2] gives the
// no-master notice. Afterwards each GPS master node (type 5) is logged under its section name,
// counted from 1 as SaveIden numbers them.
void _TAPI_CIdenModule::CheckNodeTypes(int32_t *changed) {
    if (changed != nullptr)
        *changed = 0;
    _netnode *head = SharedGlobal.NodeList;
    if (head == nullptr)
        return;
    bool master = false;
    if (head->Next != nullptr) {
        for (_netnode *n = head; n != nullptr; n = n->Next) {
            if (aloneMode(n->NodeType)) {
                n->NodeType = 2;
                if (changed != nullptr)
                    *changed = 1;
            }
            master = master || masterMode(n->NodeType);
        }
    } else {
        master = head->NodeType != 2;
    }
    if (!master)
        noMaster();
    int i = 1;
    for (_netnode *n = head; n != nullptr; n = n->Next, ++i) {
        if (n->NodeType != 5)
            continue;
        const std::string section = numberedName("NetNode_", i);
        logEntry(QEM_LOG_WARNING, "The GPS Master Network Mode is not supported in this release!", section.c_str(),
                 "NodeType");
    }
}

// Checks a node that is not yet in the list. If the list has nodes, their standalone types become
// slave, a standalone new node becomes slave, and a master new node is demoted to slave when the
// list already holds a master: with [3] in the list, a new 4 becomes 2. For an empty list, any
// type but 2 counts as master. No change flag is reported.
void _TAPI_CIdenModule::CheckNewNodeType(_netnode *node) {
    if (node == nullptr)
        return;
    bool master = false;
    if (SharedGlobal.NodeList != nullptr) {
        for (_netnode *n = SharedGlobal.NodeList; n != nullptr; n = n->Next) {
            if (aloneMode(n->NodeType))
                n->NodeType = 2;
            master = master || masterMode(n->NodeType);
        }
        if (aloneMode(node->NodeType))
            node->NodeType = 2;
        else if (masterMode(node->NodeType)) {
            if (master)
                node->NodeType = 2;
            else
                master = true;
        }
    } else {
        master = node->NodeType != 2;
    }
    if (!master)
        noMaster();
}

// The comparison is exact and case-sensitive. A null name is never a duplicate, and the first
// match returns 1.
int32_t _TAPI_CIdenModule::CheckDuplicateNodeName(const char *name) {
    for (_netnode *n = SharedGlobal.NodeList; name != nullptr && n != nullptr; n = n->Next)
        if (strcmp(n->NodeName, name) == 0)
            return 1;
    return 0;
}

// Positions count from 0. AddItem puts the node first for a position of 0 or less, or when the
// list is empty, and past the end it appends. DeleteItem returns the unlinked node with Next null,
// or null when out of range, and the caller then owns it.
void _TAPI_CIdenModule::AddItem(int32_t position, _netnode *node) { listAdd(SharedGlobal.NodeList, position, node); }
_netnode *_TAPI_CIdenModule::DeleteItem(int32_t position) { return listRemove(SharedGlobal.NodeList, position); }
_netnode *_TAPI_CIdenModule::GetItem(int32_t position) { return listGet(SharedGlobal.NodeList, position); }

// The head is cleared before UpdateGlbNodeList is called, so that call never sees the freed nodes.
void _TAPI_CIdenModule::DeleteNodeList() {
    freeNodes(SharedGlobal.NodeList);
    SharedGlobal.NodeList = nullptr;
    UpdateGlbNodeList(&SharedGlobal);
    if (Wnd != nullptr)
        Wnd->UpdateWndList(0, nullptr);
}

// Nodes are appended to *list as they are made, so on a 0 result the caller must still free *list
// with DeleteNodeListInit. *nodeCount is set to the bounded count before the sections are read, so
// after a failure it can exceed the nodes actually read. The result is 1 only when every counted
// section gave a named node.
int32_t _TAPI_CIdenModule::LoadNodeListInit(const char *file, uint32_t nodeNumber, uint32_t *nodeCount,
                                            _netnode **list) {
    if (list == nullptr || nodeCount == nullptr)
        return 0;
    TQEMReadProfileState *p = nullptr;
    // Called on the failure path too, with whatever the create call left in p.
    if (!CreateQEMReadProfiler(1, file, 5000, &p)) {
        DestroyQEMReadProfiler(p);
        return 0;
    }
    // A missing key reads as "", which converts to 0, so no list is loaded.
    const int32_t announced = toInt(readKey("Main", "NumNetNodes", "", 256, p));
    // The device's copy is peer input: its count never runs past the sections it holds.
    const int32_t n = boundedCount(p, "NumNetNodes", "NetNode_", announced);
    // *nodeCount and *list are left untouched when the copy holds no count.
    if (n <= 0) {
        DestroyQEMReadProfiler(p);
        return 0;
    }
    *nodeCount = static_cast<uint32_t>(n);
    int32_t result = 1;
    // Sections are numbered from 1, as SaveIden writes them.
    for (int32_t i = 1; i <= n; ++i) {
        _netnode *node = newNode();
        if (node == nullptr) {
            result = 0;
            break;
        }
        // The node is linked before its section is read, so a failure below still leaves it in
        // *list for the caller to free.
        listAppend(*list, node);
        const std::string section = numberedName("NetNode_", i);
        const char *sec = section.c_str();
        const std::string name = readKey(sec, "NodeName", "", 256, p);
        // A section without a name stops the read with a 0 result; the nodes before it stay in the
        // list.
        if (name.empty()) {
            result = 0;
            break;
        }
        copyText(node->NodeName, sizeof node->NodeName, name);
        // The defaults give a standalone node (type 1), a timeout of 0 that is raised to 2.0
        // below, and a buffer of 0 that becomes 61440.
        node->NodeType = static_cast<uint32_t>(toLong(readKey(sec, "NodeType", "1", 16, p)));
        node->ConnectTimeout = toFloat(readKey(sec, "ConnectTimeout", "0", 16, p));
        node->SockBufsize = static_cast<uint32_t>(toLong(readKey(sec, "SockBufsize", "0", 16, p)));
        // The node whose number is this device's own takes its address, timeout and buffer size
        // from the local link preferences, not from the copy. This happens only when those
        // preferences exist.
        if (static_cast<uint32_t>(i) == nodeNumber && SharedGlobal.CommPrefs != nullptr) {
            copyText(node->NodeName, sizeof node->NodeName, SharedGlobal.CommPrefs->NetworkAddr);
            node->ConnectTimeout = SharedGlobal.CommPrefs->ConnectTimeout;
            node->SockBufsize = SharedGlobal.CommPrefs->SockBufsize;
        }
        // The same corrections as a setup read: a peer's values never reach the link unchecked.
        if (!(node->ConnectTimeout >= kMinTimeout))
            node->ConnectTimeout = kMinTimeout;
        // Too-large timeouts are capped: 20000 becomes 10000.
        if (node->ConnectTimeout > kMaxTimeout)
            node->ConnectTimeout = kMaxTimeout;
        bool known = false;
        for (uint32_t s : kSockBufs)
            known = known || s == node->SockBufsize;
        if (!known)
            node->SockBufsize = kSockBufs[0];
    }
    // Runs whether the loop finished or stopped early.
    DestroyQEMReadProfiler(p);
    return result;
}

// A null argument is ignored. The caller's pointer is cleared, so a second call frees nothing.
void _TAPI_CIdenModule::DeleteNodeListInit(_netnode **list) {
    if (list == nullptr)
        return;
    freeNodes(*list);
    *list = nullptr;
}

// The type's Destroy operation runs before free so the type can release its own data. The record
// came from calloc in LoadIden, hence free.
void _TAPI_CIdenModule::DeleteIden() {
    auto *rec = static_cast<_geniden *>(SharedGlobal.IdenRecord);
    if (rec != nullptr) {
        callOp(idenOp("Destroy"), rec);
        free(rec);
        SharedGlobal.IdenRecord = nullptr;
    }
    if (Wnd != nullptr)
        Wnd->UpdateIden();
}

// Reads the identification record first, then the nodes, then makes a fallback node when none were
// read, checks the node types, and finally updates the window and status line.
void _TAPI_CIdenModule::LoadIden(TQEMReadProfileState *profile) {
    TSharedGlobal &g = SharedGlobal;
    // IdenDefined defaults to 0, so a profile without it gets no identification record.
    if (toLong(readKey("Main", "IdenDefined", "0", 16, profile)) != 0) {
        const std::string prefix = readKey("IdenInfo", "Prefix", "Error!", 16, profile);
        // When no identification module is loaded, or its prefix differs from the one saved, the
        // error is logged and shown and no record is made.
        if (g.IdenMod == nullptr || prefix != g.IdenMod->prefix) {
            loadError(FormatString(msg("TEXT_IDENUNAVAIL"), prefix.c_str()), "IdenInfo", "Prefix");
        } else {
            // The record is published in the shared state, with Section and Shared set, before
            // Init and Load run. ObjectID is zeroed after Init and then read from the file after
            // Load, so the saved value overrides anything Init or Load put there.
            auto *rec = static_cast<_geniden *>(calloc(1, sizeof(_geniden)));
            if (rec != nullptr) {
                rec->Section = "IdenInfo";
                rec->Shared = &g;
                g.IdenRecord = rec;
                callOp(idenOp("Init"), rec);
                rec->ObjectID = 0;
                // Load's return value is not looked at.
                findOp<int32_t (*)(void *, TQEMReadProfileState *)>(idenOp("Load"))(rec, profile);
                rec->ObjectID = toLong(readKey("IdenInfo", "ObjectID", "0", 16, profile));
                if (Wnd != nullptr)
                    Wnd->UpdateIden();
            }
        }
    }

    // The count is bounded in the same way as in LoadNodeListInit. A missing key gives no nodes
    // and leads to the fallback node below.
    const int32_t announced = toInt(readKey("Main", "NumNetNodes", "", 256, profile));
    const int32_t n = boundedCount(profile, "NumNetNodes", "NetNode_", announced);
    for (int32_t i = 1; i <= n; ++i) {
        _netnode *node = newNode();
        // If allocation fails, reading stops; the nodes appended so far stay.
        if (node == nullptr)
            break;
        const std::string section = numberedName("NetNode_", i);
        const char *sec = section.c_str();
        copyText(node->NodeName, sizeof node->NodeName, readKey(sec, "NodeName", "Error!", 256, profile));
        // The check runs before this node is appended, so it compares only with earlier nodes. A
        // duplicate is reported but still kept.
        if (CheckDuplicateNodeName(node->NodeName)) {
            logEntry(QEM_LOG_ERROR, msg("TEXT_NODE_DUP_ON_LOAD"), sec, "NodeName");
            noticeUnlessBatch(msg("TEXT_NODE_DUP_ON_LOAD"), QEM_ICON_ERROR, "TEXT_CAP_QEMWARN");
        }
        node->NodeType = static_cast<uint32_t>(toLong(readKey(sec, "NodeType", "1", 16, profile)));
        // A missing timeout defaults to 10.0 and passes unchanged. A NaN or anything below 2
        // becomes 2.0 and anything above 10000 becomes 10000, both with a warning that names the
        // bounds: 0.5 becomes 2.0 and 15000 becomes 10000.
        float t = toFloat(readKey(sec, "ConnectTimeout", "10.0", 16, profile));
        if (!(t >= kMinTimeout) || t > kMaxTimeout) {
            t = t > kMaxTimeout ? kMaxTimeout : kMinTimeout;
            logEntry(QEM_LOG_WARNING,
                     FormatString(msg("TEXT_CONNECT_TIMEOUT"), static_cast<double>(kMinTimeout),
                                  static_cast<double>(kMaxTimeout)),
                     sec, "ConnectTimeout");
        }
        node->ConnectTimeout = t;
        // The value is compared as a long before it is narrowed, so only exactly listed sizes are
        // kept. Anything else becomes 61440 with a warning.
        const long buf = toLong(readKey(sec, "SockBufsize", "0", 16, profile));
        bool known = false;
        for (uint32_t s : kSockBufs)
            known = known || static_cast<long>(s) == buf;
        node->SockBufsize = known ? static_cast<uint32_t>(buf) : kSockBufs[0];
        if (!known)
            logEntry(QEM_LOG_WARNING, msg("TEXT_SOCKBUFSIZE_SET"), sec, "SockBufsize");
        // UpdateGlbNodeList is called after every append, not once after the loop.
        listAppend(g.NodeList, node);
        UpdateGlbNodeList(&g);
    }
    // With no nodes, one standalone node is made from the link preferences (left blank without
    // them). The user is told, and the document is marked modified so that the new node gets
    // saved.
    if (g.NodeList == nullptr) {
        _netnode *node = newNode();
        if (node != nullptr) {
            if (g.CommPrefs != nullptr) {
                copyText(node->NodeName, sizeof node->NodeName, g.CommPrefs->NetworkAddr);
                node->ConnectTimeout = g.CommPrefs->ConnectTimeout;
                node->SockBufsize = g.CommPrefs->SockBufsize;
            }
            node->NodeType = 1;
            listAppend(g.NodeList, node);
            UpdateGlbNodeList(&g);
        }
        noticeUnlessBatch(msg("TEXT_NO_NODE_SETUP"), QEM_ICON_INFORMATION, "TEXT_CAP_QEMWARN");
        IsDirty = 1;
    }
    // A type that CheckNodeTypes corrected also marks the document modified.
    int32_t changed = 0;
    CheckNodeTypes(&changed);
    if (changed)
        IsDirty = 1;
    if (Wnd != nullptr) {
        long sel = 0;
        Wnd->UpdateWndList(g.NodeList != nullptr ? 1 : 0, &sel);
    }
    // The modified status is shown only when a main window exists.
    if (IsDirty && PQemMain != nullptr)
        PQemMain->SetStatusMsg(1, msg("TEXT_MODIFIED"));
}

// IdenDefined is written first and decides whether LoadIden reads the IdenInfo section. Section is
// reset to "IdenInfo" before the type's Save runs, and ObjectID is written after it, matching the
// order in which LoadIden reads them back.
void _TAPI_CIdenModule::SaveIden(TQEMWriteProfileState *profile) {
    TSharedGlobal &g = SharedGlobal;
    auto *rec = static_cast<_geniden *>(g.IdenRecord);
    writeKey(profile, "Main", "IdenDefined", rec != nullptr ? "1" : "0");
    if (rec != nullptr) {
        writeKey(profile, "IdenInfo", "Prefix", g.IdenMod != nullptr ? g.IdenMod->prefix : "");
        rec->Section = "IdenInfo";
        findOp<int32_t (*)(void *, TQEMWriteProfileState *)>(idenOp("Save"))(rec, profile);
        writeKey(profile, "IdenInfo", "ObjectID", FormatString("%ld", rec->ObjectID));
    }
    // The count comes from g.NumNodes, not from the loop below, and sections are numbered from 1.
    writeKey(profile, "Main", "NumNetNodes", FormatString("%d", static_cast<int>(g.NumNodes)));
    int i = 1;
    for (_netnode *n = g.NodeList; n != nullptr; n = n->Next, ++i) {
        const std::string section = numberedName("NetNode_", i);
        const char *sec = section.c_str();
        writeKey(profile, sec, "NodeName", n->NodeName);
        writeKey(profile, sec, "NodeType", FormatString("%d", static_cast<int>(n->NodeType)));
        // "%f" writes six decimals, so 10 is saved as "10.000000". That text is not a plain whole
        // number, so toFloat hands it to strtof on the next load.
        writeKey(profile, sec, "ConnectTimeout", FormatString("%f", static_cast<double>(n->ConnectTimeout)));
        writeKey(profile, sec, "SockBufsize", FormatString("%d", static_cast<int>(n->SockBufsize)));
    }
}

// A null stream is ignored. The identification record is listed by its type's FilList operation;
// nodes are numbered from 1 and their types shown as mode texts.
void _TAPI_CIdenModule::WrtListFile(FILE *stream) {
    if (stream == nullptr)
        return;
    TSharedGlobal &g = SharedGlobal;
    fputs("*** Qem Test ID Section\n\n", stream);
    if (g.IdenRecord != nullptr) {
        findOp<int32_t (*)(void *, FILE *)>(idenOp("FilList"))(g.IdenRecord, stream);
        fputs("\n", stream);
    } else {
        fputs("  [Not Defined]\n\n", stream);
    }
    fputs("*** Qem Network Node Section\n\n", stream);
    fprintf(stream, "  Number of Network Nodes = %d\n\n", static_cast<int>(g.NumNodes));
    int i = 1;
    for (_netnode *n = g.NodeList; n != nullptr; n = n->Next, ++i) {
        fprintf(stream, "  Node #%d\n", i);
        fprintf(stream, "    Node Name          = %s\n", n->NodeName);
        fprintf(stream, "    Node Type          = %s\n", modeText(n->NodeType));
        fprintf(stream, "    Connect Timeout    = %f\n", static_cast<double>(n->ConnectTimeout));
        fprintf(stream, "    Socket Buffer Size = %d\n", static_cast<int>(n->SockBufsize));
        fputs("\n", stream);
    }
}

// Any kept sections are replaced by copies of the profile's apart sections. Each section's keys
// and values go into separate lists in the same order. A null section name is stored as "".
void _TAPI_CIdenModule::LoadForeignSections(TQEMReadProfileState *profile) {
    if (profile == nullptr)
        return;
    if (SharedGlobal.ForeignSections != nullptr)
        DeleteForeignSections();
    auto *f = static_cast<TForeignSections *>(calloc(1, sizeof(TForeignSections)));
    if (f == nullptr)
        return;
    // With no apart sections, an empty record with Count 0 and null arrays is still published.
    const uint32_t n = profile->apartCount;
    if (n > 0) {
        f->Names = static_cast<char **>(calloc(n, sizeof(char *)));
        f->Keys = static_cast<_strList **>(calloc(n, sizeof(_strList *)));
        f->Values = static_cast<_strList **>(calloc(n, sizeof(_strList *)));
        // The record is published so that DeleteForeignSections frees it. Count is still 0 there,
        // so only the arrays that were allocated are freed.
        if (f->Names == nullptr || f->Keys == nullptr || f->Values == nullptr) {
            SharedGlobal.ForeignSections = f;
            DeleteForeignSections();
            return;
        }
        for (uint32_t i = 0; i < n; ++i) {
            // Count is raised before each entry is filled, so it always covers every entry
            // started.
            f->Count = i + 1;
            f->Names[i] = strdup(profile->apartNames[i] != nullptr ? profile->apartNames[i] : "");
            for (_strList *k = profile->apartKeys[i]; k != nullptr; k = k->next)
                StrListAdd(&f->Keys[i], k->text);
            for (_strList *v = profile->apartValues[i]; v != nullptr; v = v->next)
                StrListAdd(&f->Values[i], v->text);
        }
    }
    SharedGlobal.ForeignSections = f;
}

// Keys and values are written in pairs; once either list ends, the rest of that section is
// skipped. Returns the number of sections, or 0 when none were loaded.
int32_t _TAPI_CIdenModule::SaveForeignSections(TQEMWriteProfileState *profile) {
    TForeignSections *f = SharedGlobal.ForeignSections;
    if (f == nullptr)
        return 0;
    for (uint32_t i = 0; i < f->Count; ++i) {
        _strList *k = f->Keys[i];
        _strList *v = f->Values[i];
        for (; k != nullptr && v != nullptr; k = k->next, v = v->next)
            WriteQEMProfileSBCSStr(f->Names[i], k->text, v->text, profile);
    }
    return static_cast<int32_t>(f->Count);
}

// The null checks on the arrays let this free the partly built record that LoadForeignSections
// hands over when an allocation fails.
void _TAPI_CIdenModule::DeleteForeignSections() {
    TForeignSections *f = SharedGlobal.ForeignSections;
    if (f == nullptr)
        return;
    for (uint32_t i = 0; i < f->Count; ++i) {
        if (f->Names != nullptr)
            free(f->Names[i]);
        if (f->Keys != nullptr)
            StrListDest(&f->Keys[i]);
        if (f->Values != nullptr)
            StrListDest(&f->Values[i]);
    }
    free(f->Names);
    free(f->Keys);
    free(f->Values);
    free(f);
    SharedGlobal.ForeignSections = nullptr;
}
