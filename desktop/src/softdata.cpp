// The computed channel and data mode windows: their modules, lines, buttons, the Add,
// Edit, Copy and Delete family on their records, and the data modes' memory estimate.
#include <stdlib.h>
#include <string.h>

#include "itemwnd.h"
#include "kivboards.h"
#include "qemapp.h"
#include "qemids.h"
#include "qemupkeep.h"
#include "format.h"

#include <algorithm>

namespace {

// Texts of the program's message table these windows use.
enum : int {
    // Each value is an id looked up through QemText; the Select, Edit and Delete texts are reached
    // through Kind's selectTitle, editWord and deleteQuestion, so one command body serves both
    // windows.
    kTxtHelp = 100,
    kTxtAdd = 101,
    kTxtDel = 102,
    kTxtEdit = 103,
    kTxtCopy = 104,
    kTxtMem = 105,
    kTxtSoftTitle = 110,
    kTxtDataTitle = 111,
    kTxtSoftHeader = 112,
    kTxtDataHeader = 113,
    kTxtNoneSelected = 120,
    kTxtEditOne = 121,
    kTxtCopyOne = 122,
    kTxtNoMasterRate = 123,
    kTxtNoConnector = 124,
    kTxtSelectSoft = 126,
    kTxtSelectData = 127,
    kTxtDeleteSoft = 129,
    kTxtDeleteData = 130,
    kTxtMemory = 131,
    kTxtComputed = 132,
    kTxtDataMode = 133,
    kTxtModified = 134,
};

// Names a module library export by joining the type's prefix and the operation, so prefix
// "MS_DIGBWO" with "Init" asks the library for "MS_DIGBWOInit".
std::string entry(const char *prefix, const char *op) { return std::string(prefix) + op; }

// A rate of exactly zero shows as "?"; other rates print with %g, so 1000 shows "1000", 0.25 shows
// "0.25" and 12500000 shows "1.25e+07".
std::string rateText(float rate) {
    if (rate == 0.0f)
        return "?";
    char buf[64];
    snprintf(buf, sizeof buf, "%g", static_cast<double>(rate));
    return buf;
}

std::string abbrNode(const char *node) {
    // The buffer is zeroed so the result stays terminated, and empty if FormAbbrNetworkNodeID
    // writes nothing.
    char out[KIV_NETCONNID_SIZE] = {};
    FormAbbrNetworkNodeID(out, node, 20);
    return out;
}

// What differs between the two kinds of record.
template <class Rec> struct Kind;

// Computed channels: each record's type comes from SharedGlobal.SoftMods by its TypeIdx, and these
// records never claim a connector.
template <> struct Kind<_gensoft> {
    static TBaseModuleEntry *types() { return SharedGlobal.SoftMods; }
    static int numTypes() { return SharedGlobal.NumSoftMods; }
    static int32_t &typeIndex(_gensoft *r) { return r->TypeIdx; }
    static _TAPI_CSoftModule *module() { return PSoftMod; }
    static constexpr int selectTitle = kTxtSelectSoft, editWord = kTxtComputed, deleteQuestion = kTxtDeleteSoft;
    static bool digitalOut(const _gensoft *) { return false; }
    // Runs after the type's Init in OnAdd, so a new record starts with no ObjectID and with empty
    // long units and description, whatever Init put there.
    static void clearNew(_gensoft *r) {
        r->ObjectID = 0;
        r->LongUnits[0] = '\0';
        r->LongDescription[0] = '\0';
    }
    // The byte copy shares the source's IDs array; clearing the count and pointer before the
    // type's Copy runs leaves the duplicate without the source's ids.
    static void clearCopy(_gensoft *r) {
        r->NumIDs = 0;
        r->IDs = nullptr;
    }
    static void takeConnector(_gensoft *, const char *, const char *) {}
    // Shows the first id, followed by ",.." when there are more, so ids {"a","b"} give "a,.."; a
    // record without ids gives an empty name.
    static std::string name(const _gensoft *r) {
        if (r->NumIDs <= 0 || r->IDs == nullptr)
            return "";
        return std::string(r->IDs[0]) + (r->NumIDs > 1 ? ",.." : "");
    }
    // Brings the shared lists up to date; a changed data mode rate refreshes that window.
    static void upkeep(bool refresh) {
        // UpdateGlbSoftList reports through dataChanged whether data mode rates moved; the data
        // window is redrawn only on a refreshing call, and only when that window exists.
        int dataChanged = 0;
        UpdateGlbSoftList(&SharedGlobal, refresh ? 1 : 0, &dataChanged);
        if (refresh && dataChanged && PDataMod != nullptr)
            PDataMod->RemoteUpdateWndList();
    }
};

// Data modes: each record's type comes from SharedGlobal.DataMods by its TypeIndex, and the
// prefixes listed in digitalOut need a free digital output connector.
template <> struct Kind<_gendata> {
    static TBaseModuleEntry *types() { return SharedGlobal.DataMods; }
    static int numTypes() { return SharedGlobal.NumDataMods; }
    static int32_t &typeIndex(_gendata *r) { return r->TypeIndex; }
    static _TAPI_CDataModule *module() { return PDataMod; }
    static constexpr int selectTitle = kTxtSelectData, editWord = kTxtDataMode, deleteQuestion = kTxtDeleteData;
    static bool digitalOut(const _gendata *r) {
        // A null Prefix compares as an empty string, so such a record is not a digital output.
        const char *p = r->Prefix != nullptr ? r->Prefix : "";
        return strcmp(p, "MS_DIGBWO") == 0 || strcmp(p, "MS_DIOBWO") == 0 || strcmp(p, "MS_UDBBWO") == 0;
    }
    static void clearNew(_gendata *r) { r->ObjectID = 0; }
    // A duplicate must get its own id and connector; a connector of "n/a" marks a mode with no
    // connector and is kept as it is.
    static void clearCopy(_gendata *r) {
        r->ID[0] = '\0';
        if (strcmp(r->Connector, "n/a") != 0)
            r->Connector[0] = '\0';
    }
    static void takeConnector(_gendata *r, const char *node, const char *connector) {
        // snprintf cuts node and connector to the record's fields and always terminates them.
        snprintf(r->NodeName, sizeof r->NodeName, "%s", node);
        snprintf(r->Connector, sizeof r->Connector, "%s", connector);
    }
    static std::string name(const _gendata *r) { return r->ID; }
    static void upkeep(bool) { UpdateGlbDataList(&SharedGlobal); }
};

// Expects the record's type index to lie in [0, numTypes), as OnAdd sets it and byte copies keep
// it.
template <class Rec> TBaseModuleEntry &typeOf(Rec *r) { return Kind<Rec>::types()[Kind<Rec>::typeIndex(r)]; }

// The type's Destroy sees the record while it still exists, so it can release what the record
// holds; only then is the struct itself freed.
template <class Rec> void destroy(Rec *r) {
    TBaseModuleEntry &t = typeOf(r);
    CallDLL(t.lib, entry(t.prefix, "Destroy").c_str(), r);
    free(r);
}

// Opens the type's settings dialog on the record; a nonzero result means the user accepted, which
// Add, Edit and Copy take as the signal to keep the record.
template <class Rec> bool config(Rec *r, CWnd *parent) {
    TBaseModuleEntry &t = typeOf(r);
    return CallDLL3(t.lib, entry(t.prefix, "Config").c_str(), reinterpret_cast<intptr_t>(r),
                    reinterpret_cast<intptr_t>(parent)) != 0;
}

// A byte copy of the source with no next item, given its own data by the type's Copy.
template <class Rec> Rec *copyOf(Rec *source, bool asNewItem) {
    auto *copy = static_cast<Rec *>(malloc(sizeof(Rec)));
    if (copy == nullptr)
        return nullptr;
    memcpy(static_cast<void *>(copy), source, sizeof(Rec));
    // Clearing Next keeps the copy out of the source's list until AddItem places it.
    copy->Next = nullptr;
    // OnCopy asks for a new item and so strips the ids and connector; OnEdit does not, so the
    // edited replacement keeps the original's identity.
    if (asNewItem)
        Kind<Rec>::clearCopy(copy);
    TBaseModuleEntry &t = typeOf(source);
    CallDLL2(t.lib, entry(t.prefix, "Copy").c_str(), reinterpret_cast<intptr_t>(source),
             reinterpret_cast<intptr_t>(copy));
    return copy;
}

// Each command that changes a list marks the document dirty and shows the modified text in status
// slot 1 when the main window exists.
void markModified() {
    IsDirty = 1;
    if (PQemMain != nullptr)
        PQemMain->SetStatusMsg(1, QemText(kTxtModified));
}

// A free digital output connector for the data mode type, or a message and false.
bool freeConnector(CWnd *owner, const TBaseModuleEntry &type, char *node, char *connector) {
    // On success, node and connector hold the free connector found for type.prefix; otherwise the
    // user is told which type has none.
    if (ChkKIVAvailDMNetConn(&SharedGlobal, type.prefix, node, connector))
        return true;
    owner->MessageBox(FormatString(QemText(kTxtNoConnector), type.name).c_str(), "Qem Message", MB_OK | MB_ICONINFORMATION);
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------
// The family of commands.

template <class Rec> void CRecordFrame<Rec>::OnAdd() {
    using K = Kind<Rec>;
    // Without a master sample rate no record is created at all.
    if (SharedGlobal.MasterSampleRate == 0.0f) {
        Message(QemText(kTxtNoMasterRate));
        return;
    }
    int type = 0;
    // The chooser appears unless there is exactly one type; its choice is 1-based with 0 meaning
    // none, so choice 3 selects type 2.
    if (K::numTypes() != 1) {
        int choice = 0;
        CDlgSelectItem dlg(this, K::types(), K::numTypes(), QemText(K::selectTitle), &choice);
        if (dlg.DoModal() != IDOK || choice <= 0)
            return;
        type = choice - 1;
    }
    TBaseModuleEntry &t = K::types()[type];
    char node[QEM_NODENAME_SIZE] = {}, connector[QEM_ITEM_ID_SIZE] = {};
    // calloc zeroes the record, so every field not set below starts empty or null.
    auto *rec = static_cast<Rec *>(calloc(1, sizeof(Rec)));
    if (rec == nullptr)
        return;
    rec->Shared = &SharedGlobal;
    K::typeIndex(rec) = type;
    rec->Prefix = t.prefix;
    // The connector is claimed before Init, so a refusal needs only free, not the type's Destroy.
    if (K::digitalOut(rec) && !freeConnector(this, t, node, connector)) {
        free(rec);
        return;
    }
    // Init fills in the type's defaults; clearNew and the connector come after it so that Init
    // cannot overwrite them.
    CallDLL(t.lib, entry(t.prefix, "Init").c_str(), rec);
    K::clearNew(rec);
    if (K::digitalOut(rec))
        K::takeConnector(rec, node, connector);
    // A cancelled dialog destroys the record through its type, because Init may have given it data
    // of its own.
    if (!config(rec, this)) {
        destroy(rec);
        return;
    }
    const std::vector<long> sel = GetSelItems(true);
    // The new record goes before the first selected line, or at the end when nothing is selected.
    long pos = sel.empty() ? itemCount() : sel.front();
    K::module()->AddItem(static_cast<int32_t>(pos), rec);
    markModified();
    // Sorting by node can move the record, so its position is read back by identity before the
    // list is redrawn with it selected.
    K::module()->SortListByNode();
    pos = K::module()->GetPositionByID(rec);
    K::upkeep(true);
    UpdateWndList(1, &pos);
}

template <class Rec> void CRecordFrame<Rec>::OnEdit() {
    using K = Kind<Rec>;
    const std::vector<long> sel = GetSelItems(false);
    if (sel.empty()) {
        Message(QemText(kTxtNoneSelected));
        return;
    }
    // Edit works on exactly one record.
    if (sel.size() > 1) {
        Message(FormatString(QemText(kTxtEditOne), QemText(K::editWord)));
        return;
    }
    long index = sel.front();
    Rec *source = K::module()->GetItem(static_cast<int32_t>(index));
    if (source == nullptr)
        return;
    // The dialog edits a copy so that a cancel can put the untouched source back.
    Rec *copy = copyOf(source, false);
    if (copy == nullptr)
        return;
    // The source leaves the list while the dialog is open, and the shared lists are rebuilt
    // without it, without refreshing other windows.
    K::module()->DeleteItem(static_cast<int32_t>(index));
    K::upkeep(false);
    const bool accepted = config(copy, this);
    // Accepted: the copy takes the source's index and the source is destroyed. Cancelled: the
    // source returns to that index and the copy is destroyed. Either way, one record is back at
    // index.
    if (accepted) {
        K::module()->AddItem(static_cast<int32_t>(index), copy);
        destroy(source);
        markModified();
    } else {
        K::module()->AddItem(static_cast<int32_t>(index), source);
        destroy(copy);
    }
    // Other windows and this list are refreshed only when the edit was kept.
    K::upkeep(accepted);
    if (accepted)
        UpdateWndList(1, &index);
}

template <class Rec> void CRecordFrame<Rec>::OnCopy() {
    using K = Kind<Rec>;
    const std::vector<long> sel = GetSelItems(false);
    if (sel.empty()) {
        Message(QemText(kTxtNoneSelected));
        return;
    }
    if (sel.size() > 1) {
        Message(QemText(kTxtCopyOne));
        return;
    }
    Rec *source = K::module()->GetItem(static_cast<int32_t>(sel.front()));
    if (source == nullptr)
        return;
    char node[QEM_NODENAME_SIZE] = {}, connector[QEM_ITEM_ID_SIZE] = {};
    // A data mode that needs a connector must find a free one before anything is copied, so
    // failing here leaves nothing to undo.
    if (K::digitalOut(source) && !freeConnector(this, typeOf(source), node, connector))
        return;
    Rec *copy = copyOf(source, true);
    if (copy == nullptr)
        return;
    if (K::digitalOut(copy))
        K::takeConnector(copy, node, connector);
    if (!config(copy, this)) {
        destroy(copy);
        return;
    }
    long pos = sel.front() + 1;
    K::module()->AddItem(static_cast<int32_t>(pos), copy);
    markModified();
    K::upkeep(true);
    UpdateWndList(1, &pos);
}

template <class Rec> void CRecordFrame<Rec>::OnDel() {
    using K = Kind<Rec>;
    const std::vector<long> sel = GetSelItems(false);
    if (sel.empty()) {
        Message(QemText(kTxtNoneSelected));
        return;
    }
    // Names are gathered before any deletion, because the selected positions stop matching once
    // records are removed.
    std::vector<std::string> shown;
    for (long i : sel)
        if (Rec *r = K::module()->GetItem(static_cast<int32_t>(i)))
            shown.push_back(K::name(r));
    const std::string names = QemGatherNames(shown);
    const std::string question =
        FormatString(QemText(K::deleteQuestion), static_cast<int>(sel.size()), names.c_str());
    if (MessageBox(question.c_str(), "Qem Message", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // Each removal shifts the later records up one, so the kth selected index is lowered by k: a
    // selection {2, 5, 7} deletes at 2, 4 and 5. This holds when the selection is in ascending
    // order.
    for (size_t k = 0; k < sel.size(); ++k)
        if (Rec *r = K::module()->DeleteItem(static_cast<int32_t>(sel[k] - static_cast<long>(k))))
            destroy(r);
    markModified();
    K::upkeep(true);
    if (K::module()->GetItem(0) != nullptr) {
        long line = std::max(0L, sel.front() - 1);
        UpdateWndList(1, &line);
    } else {
        UpdateWndList(0, nullptr);
    }
}

template <class Rec> void CRecordFrame<Rec>::RefreshKeepingSelection() {
    // An empty list has nothing to keep selected, so the refresh is skipped.
    if (Kind<Rec>::module()->GetItem(0) != nullptr)
        CItemFrame::RefreshKeepingSelection();
}

// The member bodies are defined in this file, so both kinds are instantiated here for other files
// to link against.
template class CRecordFrame<_gensoft>;
template class CRecordFrame<_gendata>;

// ---------------------------------------------------------------------------------
// The two windows.

namespace {

// The second number in each kind is the list that the message maps below take double-clicks from,
// 4208 and 4209.
const ItemWindowKind kSoftKind{803, 4208, 33039, kTxtSoftTitle, kTxtSoftHeader, 3, 315, 4, true};
const ItemWindowKind kDataKind{802, 4209, 33040, kTxtDataTitle, kTxtDataHeader, 4, 315, 5, true};

// Only the data window gets the memory button, placed first; otherwise both windows share the same
// five buttons.
std::vector<ItemButton> familyButtons(bool withMem) {
    std::vector<ItemButton> b;
    if (withMem)
        b.push_back({kBtnMem, kTxtMem, 250, 22, true});
    b.push_back({kBtnHelp, kTxtHelp, 0, 22, false});
    b.push_back({kBtnAdd, kTxtAdd, 102, 22, false});
    b.push_back({kBtnDel, kTxtDel, 78, 22, true});
    b.push_back({kBtnEdit, kTxtEdit, 54, 22, true});
    b.push_back({kBtnCopy, kTxtCopy, 30, 22, true});
    return b;
}

} // namespace

// The buttons and a list double-click route to the shared commands; a double-click edits.
BEGIN_MESSAGE_MAP(CSoftFrame, CRecordFrame<_gensoft>)
ON_BN_CLICKED(kBtnAdd, OnAdd)
ON_BN_CLICKED(kBtnDel, OnDel)
ON_BN_CLICKED(kBtnEdit, OnEdit)
ON_BN_CLICKED(kBtnCopy, OnCopy)
ON_LBN_DBLCLK(4208, OnEdit)
END_MESSAGE_MAP()

CSoftFrame::CSoftFrame(CSoftModule *m) : CRecordFrame<_gensoft>(kSoftKind, familyButtons(false)), module(m) {}
CSoftFrame::~CSoftFrame() {
    // Tells the owning module that this frame is going away; a null module skips the call.
    if (module != nullptr)
        module->ForgetChild(this);
}

// Builds one tab-separated line per computed channel, in SharedGlobal.SoftList order: abbreviated
// node, name, type name, rate, then what QemAddItemText adds from the spec text.
std::vector<std::string> CSoftFrame::ItemLines() {
    std::vector<std::string> lines;
    for (const _gensoft *s = SharedGlobal.SoftList; s != nullptr; s = s->Next) {
        std::string line = abbrNode(s->NodeName) + "\t" + Kind<_gensoft>::name(s) + "\t" +
                           QemTypeName(SharedGlobal.SoftMods, SharedGlobal.NumSoftMods, s->TypeIdx);
        line += "\t" + rateText(s->SampleRate);
        QemAddItemText(line, s->SpecText);
        lines.push_back(std::move(line));
    }
    return lines;
}

// Letter keys mirror the buttons; any other key does nothing.
void CSoftFrame::OnListKey(UINT key) {
    switch (key) {
    case 'A': OnAdd(); break;
    case 'C': OnCopy(); break;
    case 'D': OnDel(); break;
    case 'E': OnEdit(); break;
    case 'H': OnHelp(); break;
    default: break;
    }
}

BEGIN_MESSAGE_MAP(CDataFrame, CRecordFrame<_gendata>)
ON_BN_CLICKED(kBtnAdd, OnAdd)
ON_BN_CLICKED(kBtnDel, OnDel)
ON_BN_CLICKED(kBtnEdit, OnEdit)
ON_BN_CLICKED(kBtnCopy, OnCopy)
ON_BN_CLICKED(kBtnMem, OnMem)
ON_LBN_DBLCLK(4209, OnEdit)
END_MESSAGE_MAP()

CDataFrame::CDataFrame(CDataModule *m) : CRecordFrame<_gendata>(kDataKind, familyButtons(true)), module(m) {}
CDataFrame::~CDataFrame() {
    if (module != nullptr)
        module->ForgetChild(this);
}

std::vector<std::string> CDataFrame::ItemLines() {
    std::vector<std::string> lines;
    for (const _gendata *d = SharedGlobal.DataList; d != nullptr; d = d->Next) {
        std::string line = abbrNode(d->NodeName) + "\t" + d->ID + "\t" +
                           QemTypeName(SharedGlobal.DataMods, SharedGlobal.NumDataMods, d->TypeIndex);
        // A mode fed by message input has no rate of its own and shows "n/a"; the last column is
        // its input count.
        line += "\t" + (d->MessageInput ? std::string("n/a") : rateText(d->SampleRate));
        line += "\t" + std::to_string(d->NumInputs);
        QemAddItemText(line, d->SpecText);
        lines.push_back(std::move(line));
    }
    return lines;
}

void CDataFrame::OnListKey(UINT key) {
    switch (key) {
    case 'A': OnAdd(); break;
    case 'C': OnCopy(); break;
    case 'D': OnDel(); break;
    case 'E': OnEdit(); break;
    case 'H': OnHelp(); break;
    // Same keys as the computed window, plus M for the memory estimate.
    case 'M': OnMem(); break;
    default: break;
    }
}

void CDataFrame::OnMem() {
    // Asks each selected data mode's library for its Memory figure and reports the sum together
    // with the number of selected modes.
    const std::vector<long> sel = GetSelItems(false);
    if (sel.empty()) {
        Message(QemText(kTxtNoneSelected));
        return;
    }
    // Summed wide: several large data modes pass 4 GiB together.
    uint64_t total = 0;
    for (long i : sel) {
        _gendata *d = module->GetItem(static_cast<int32_t>(i));
        // A position that yields no record adds nothing, but the message still counts it through
        // sel.size().
        if (d == nullptr)
            continue;
        TBaseModuleEntry &t = typeOf(d);
        const std::string name = entry(t.prefix, "Memory");
        // The export is looked up by name here because its Memory call takes an out pointer for
        // the byte count.
        FARPROC proc = GetProcAddressW(t.lib, name.c_str());
        if (proc == nullptr)
            CallDLLError(name.c_str());
        // Each mode reports at most 32 bits; two modes of 3,000,000,000 bytes give 6,000,000,000,
        // which only the 64-bit total can hold.
        uint32_t bytes = 0;
        reinterpret_cast<int32_t (*)(_gendata *, uint32_t *)>(proc)(d, &bytes);
        total += bytes;
    }
    // 40 characters hold the 20 digits of any 64-bit total plus its separators and terminator.
    char text[40];
    SprintCommaQWord(total, text);
    Message(FormatString(QemText(kTxtMemory), static_cast<int>(sel.size()), text));
}
