// Copies of a transducer channel: how many and with which IDs (dialogs 812 and 813), each
// copy on the next free connector, placed after its source in order.
#include <stdlib.h>
#include <string.h>

#include "format.h"
#include "itemwnd.h"
#include "kivboards.h"
#include "qemapp.h"
#include "qemids.h"
#include "qemlabels.h"
#include "qemlookup.h"
#include "qemupkeep.h"
#include "qem_xdcrrecs.h"

namespace {

// Copies one selected transducer channel into new channels of the same type. OnCopy asks the setup
// how many free connectors the channel could take, and lets CDlgXdcrCopyOpt choose the count, the
// ID scheme and whether each copy gets its own configuration dialog. When per-copy configuration
// is off, CDlgXdcrCopyIDs edits the IDs and QemCopyIdProblem checks every one. Each copy is a byte
// copy of the source, finished by the type library's Copy entry, given its IDs and the next free
// connector in turn, and inserted right after the previous copy. The channel lists and windows are
// updated once at the end, and only if at least one copy was added.
enum : int {
    kTxtNoneSelected = 120,
    kTxtCopyOne = 122,
    kTxtNoConnector = 124,
    kTxtModified = 134,
    kTxtNotApplicable = 183,
    kTxtNoModeConnector = 184,
    kTxtNoSmartConnector = 185,
    kTxtAtLeastOne = 186,
    kTxtAtMost = 187,
    kTxtOnlyFree = 188,
    kTxtIdEmpty = 189,
    kTxtIdUsed = 190,
    kTxtIdTwice = 191,
    kTxtSimFg = 192,
    kTxtSimFile = 193,
    kTxtSimMsg = 194,
};

// Upper bound on copies per command. It is also the number of ID rows in the IDs dialog (edits
// 5001 to 5016), the cap on listed free connectors, and the highest count the options dialog
// starts with.
constexpr int kMaxCopies = 16;

// Why a channel has no free connector for a copy: a universal digital input names its
// hardware mode, a smart high-level channel its module as well.
std::string noConnectorText(const _genchan *source, const char *typeName) {
    // A missing prefix is treated as empty, so strcmp is never given a null.
    const char *prefix = source->Prefix != nullptr ? source->Prefix : "";
    if (strcmp(prefix, "XDMS_UDBIN") == 0 && source->XdcrRec != nullptr) {
        // The mode name is looked up at the array index that UdbInDevArrIdxFromXdcrMode gives for
        // the channel's mode.
        const int at = UdbInDevArrIdxFromXdcrMode(static_cast<const _univdigxdcr *>(source->XdcrRec)->XdcrMode);
        return FormatString(QemText(kTxtNoModeConnector), typeName,
                            QemLabelText(&SharedGlobal, QEM_LBL_DIOModeNames, at));
    }
    // A high-level channel gets the smart text only with a nonzero SmartType; otherwise it falls
    // through to the plain text.
    if (strcmp(prefix, "XDMS_HLSS") == 0 && source->XdcrRec != nullptr &&
        static_cast<const _hlssxdcr *>(source->XdcrRec)->SmartType != 0)
        return FormatString(QemText(kTxtNoSmartConnector), typeName);
    return FormatString(QemText(kTxtNoConnector), typeName);
}
enum : int { kCopies = 4901, kIncrement = 4903, kSame = 4904, kBlank = 4905, kEditSingle = 4906, kHelp = 1001 };
constexpr DWORD kCopyHelp = 1539;

// Looks up the library entry named by the type's prefix followed by op, e.g. the prefix plus Copy.
// A missing entry is reported through CallDLLError before the cast.
template <class Fn> Fn typeEntry(const TBaseModuleEntry &t, const char *op) {
    const std::string name = std::string(t.prefix) + op;
    FARPROC proc = GetProcAddressW(t.lib, name.c_str());
    if (proc == nullptr)
        CallDLLError(name.c_str());
    return reinterpret_cast<Fn>(proc);
}

// The number the copies edit holds, or -1 when it holds none; read quietly while the
// person types, as a field on OK.
long copiesIn(CWnd *dlg, bool quiet) {
    int32_t n = 0;
    // Up to 15 characters are read as a long. A failed read, e.g. of an empty edit, gives -1,
    // which OnOK rejects as fewer than one.
    const bool read = quiet ? QemPeekNumber(dlg, kCopies, 15, "%ld", &n) : QemReadNumber(dlg, kCopies, 15, "%ld", &n);
    return read ? n : -1;
}

// Marker that QemCopyIdProblem returns in place of a message; it is only compared, never shown.
constexpr char kInvalidName[] = "\x01invalid";

// An invalid name is told by the name check itself, in its own words.
void tellCopyIdProblem(CWnd *owner, const std::string &problem, const char *id) {
    // ValidIDName called with 1 shows its own report, while the check in QemCopyIdProblem passes
    // 0.
    if (problem == kInvalidName)
        ValidIDName(id, 1);
    else
        owner->MessageBox(problem.c_str(), "Qem Message", MB_OK | MB_ICONINFORMATION);
}

} // namespace

// Returns text to show for the first problem with ids[index], the invalid-name marker, or an empty
// string when the ID may be used. The checks run in order: empty, invalid name, already a channel
// or soft ID in the setup, then equal to an earlier entry. copyNumber only appears in the
// messages.
std::string QemCopyIdProblem(const std::vector<std::string> &ids, size_t index, int copyNumber) {
    const std::string &id = ids[index];
    if (id.empty())
        return FormatString(QemText(kTxtIdEmpty), copyNumber);
    if (!ValidIDName(id.c_str(), 0))
        return kInvalidName;
    if (ChanIDExists(id.c_str(), &SharedGlobal) || SoftIDExists(id.c_str(), &SharedGlobal))
        return FormatString(QemText(kTxtIdUsed), copyNumber);
    // Only entries before index are compared, so a duplicate is reported at its second occurrence.
    for (size_t k = 0; k < index; ++k)
        if (ids[k] == id)
            return FormatString(QemText(kTxtIdTwice), copyNumber);
    return "";
}

// ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDlgXdcrCopyOpt, CDialog)
ON_EN_UPDATE(kCopies, OnCopiesUpdate)
ON_BN_CLICKED(kHelp, OnHelp)
END_MESSAGE_MAP()

CDlgXdcrCopyOpt::CDlgXdcrCopyOpt(CWnd *parent, int freeConnectors, int *copies, int *idsMode, int *editSingle)
    : CDlgKeepCursor(812, parent), free_(freeConnectors), copies_(copies), idsMode_(idsMode), editSingle_(editSingle) {}

BOOL CDlgXdcrCopyOpt::OnInitDialog() {
    CDialog::OnInitDialog();
    CenterWindow();
    // 15 characters, the same width copiesIn reads.
    static_cast<CEdit *>(GetDlgItem(kCopies))->LimitText(15);
    // The suggested count can exceed the limit when many connectors are free, so the edit starts
    // at no more than 16.
    SetDlgItemText(kCopies, FormatString("%d", std::min(*copies_, kMaxCopies)).c_str());
    // idsMode_ holds the control ID of one of the three radio buttons, which lie in the range
    // kIncrement to kBlank.
    CheckRadioButton(kIncrement, kBlank, *idsMode_);
    CheckDlgButton(kEditSingle, *editSingle_ ? BST_CHECKED : BST_UNCHECKED);
    // Run once so the edit-single box starts enabled or disabled to match the starting count.
    OnCopiesUpdate();
    return TRUE;
}

// Per-copy configuration can only be chosen for exactly one copy; an unreadable edit gives -1 and
// disables it.
void CDlgXdcrCopyOpt::OnCopiesUpdate() { GetDlgItem(kEditSingle)->EnableWindow(copiesIn(this, true) == 1); }

void CDlgXdcrCopyOpt::OnHelp() { QemHelp(m_hWnd, kCopyHelp, QemText(125)); }

void CDlgXdcrCopyOpt::OnOK() {
    const long n = copiesIn(this, false);
    std::string problem;
    // An unreadable count (-1) also fails here. Example: with free_ 5, a count of 8 passes the
    // limit of 16 but fails the free check.
    if (n < 1)
        problem = QemText(kTxtAtLeastOne);
    else if (n > kMaxCopies)
        problem = FormatString(QemText(kTxtAtMost), kMaxCopies);
    else if (n > free_)
        problem = FormatString(QemText(kTxtOnlyFree), free_);
    if (!problem.empty()) {
        MessageBox(problem.c_str(), "Qem Message", MB_OK | MB_ICONINFORMATION);
        return;
    }
    *copies_ = static_cast<int>(n);
    *idsMode_ = IsDlgButtonChecked(kBlank) ? kBlank : IsDlgButtonChecked(kSame) ? kSame : kIncrement;
    *editSingle_ = IsDlgButtonChecked(kEditSingle) && n == 1 ? 1 : 0;
    CDialog::OnOK();
}

CDlgXdcrCopyIDs::CDlgXdcrCopyIDs(CWnd *parent, int copies, std::vector<std::string> *ids,
                                 const std::vector<std::string> *connectors)
    : CDialog(813, parent), copies_(copies), ids_(ids), connectors_(connectors) {}

BOOL CDlgXdcrCopyIDs::OnInitDialog() {
    CDialog::OnInitDialog();
    CenterWindow();
    for (int r = 0; r < kMaxCopies; ++r) {
        // Row r uses edit 5001+r for the ID and static 5021+r for the connector. Rows beyond the
        // copy count stay empty and disabled.
        auto *edit = static_cast<CEdit *>(GetDlgItem(5001 + r));
        edit->LimitText(12);
        if (r < copies_) {
            // Rows past the end of either vector are left blank instead of reading out of range.
            if (static_cast<size_t>(r) < connectors_->size())
                SetDlgItemText(5021 + r, (*connectors_)[static_cast<size_t>(r)].c_str());
            if (static_cast<size_t>(r) < ids_->size())
                SetDlgItemText(5001 + r, (*ids_)[static_cast<size_t>(r)].c_str());
        } else {
            edit->EnableWindow(FALSE);
        }
    }
    return TRUE;
}

void CDlgXdcrCopyIDs::OnOK() {
    for (int r = 0; r < copies_ && static_cast<size_t>(r) < ids_->size(); ++r) {
        char text[16] = {};
        // 13 bytes take at most the 12 characters LimitText allows, plus the terminator.
        GetDlgItemText(5001 + r, text, 13);
        (*ids_)[static_cast<size_t>(r)] = text;
        const std::string problem = QemCopyIdProblem(*ids_, static_cast<size_t>(r), r + 1);
        if (!problem.empty()) {
            tellCopyIdProblem(this, problem, text);
            // Focus goes to the failing row and the dialog stays open; rows already read keep
            // their new text in ids_.
            GetDlgItem(5001 + r)->SetFocus();
            return;
        }
    }
    CDialog::OnOK();
}

// ---------------------------------------------------------------------------------

void CChanFrame::OnCopy() {
    const std::vector<long> sel = GetSelItems(false);
    if (sel.empty()) {
        Message(QemText(kTxtNoneSelected));
        return;
    }
    if (sel.size() > 1) {
        Message(QemText(kTxtCopyOne));
        return;
    }
    const long index = sel.front();
    _genchan *source = module->GetItem(static_cast<int32_t>(index));
    if (source == nullptr)
        return;
    const TBaseModuleEntry &type = SharedGlobal.ChanMods[source->TypeIdx];
    _tstrList *freeList = nullptr;
    // A negative result means copying does not apply to this channel, and zero means no connector
    // is free. freeList is collected and released before either case is handled, so it is freed on
    // every path.
    const int n = GetNetXdcrMaxCopies(&SharedGlobal, source, &freeList, kMaxCopies);
    std::vector<std::string> connectors;
    for (_tstrList *p = freeList; p != nullptr && connectors.size() < kMaxCopies; p = p->next)
        connectors.push_back(p->text);
    TStrListDest(&freeList);
    if (n < 0) {
        Message(QemText(kTxtNotApplicable));
        return;
    }
    if (n == 0) {
        Message(noConnectorText(source, type.name));
        return;
    }
    // Defaults: as many copies as free connectors up to 16, incremented IDs, and a configuration
    // dialog per copy.
    int copies = std::min(n, kMaxCopies), idsMode = kIncrement, editSingle = 1;
    {
        CDlgXdcrCopyOpt dlg(this, n, &copies, &idsMode, &editSingle);
        if (dlg.DoModal() != IDOK)
            return;
    }
    std::vector<std::string> ids;
    // ids holds copies × NumIDs entries, copy by copy. In increment mode, copy 0 applies
    // IncrIDSuffix to the source IDs and each later copy applies it to the previous copy's IDs
    // kept in working. Example: 3 copies of a 2-ID channel give 6 IDs, and entries 2 and 3 belong
    // to copy 2.
    std::vector<std::string> working(static_cast<size_t>(source->NumIDs));
    for (int c = 0; c < copies; ++c)
        for (int j = 0; j < source->NumIDs; ++j) {
            if (idsMode == kIncrement) {
                char id[QEM_ITEM_ID_SIZE] = {};
                snprintf(id, sizeof id, "%s", c == 0 ? source->IDs[j] : working[static_cast<size_t>(j)].c_str());
                IncrIDSuffix(id);
                working[static_cast<size_t>(j)] = id;
                ids.push_back(id);
            } else {
                // Same mode repeats the source IDs and blank mode leaves them empty. With per-copy
                // configuration on, they go to the Config dialog without the checks below.
                ids.push_back(idsMode == kSame ? source->IDs[j] : "");
            }
        }
    if (!editSingle) {
        CDlgXdcrCopyIDs dlg(this, copies, &ids, &connectors);
        if (dlg.DoModal() != IDOK)
            return;
        // The dialog shows one row per copy; a channel of several IDs has more, and none
        // of them may go into the setup unchecked.
        for (size_t i = 0; i < ids.size(); ++i) {
            const std::string problem =
                QemCopyIdProblem(ids, i, static_cast<int>(i) / std::max(1, static_cast<int>(source->NumIDs)) + 1);
            if (!problem.empty()) {
                tellCopyIdProblem(this, problem, ids[i].c_str());
                return;
            }
        }
    }
    using CopyProc = int32_t (*)(_genchan *, _genchan *, int32_t);
    using ConfigProc = int32_t (*)(_genchan *, int32_t, const char *, const char *);
    size_t nextId = 0, nextConn = 0;
    long last = -1;
    for (int c = 0; c < copies; ++c) {
        // A failed allocation stops the loop; copies already added stay.
        auto *rec = static_cast<_genchan *>(malloc(sizeof(_genchan)));
        if (rec == nullptr)
            break;
        memcpy(static_cast<void *>(rec), source, sizeof(_genchan));
        // A real calibration date survives only when the type's CalUsesDefinesOnly returns nonzero
        // for the copy. An empty date or n/a is kept as is.
        if (rec->CalDate[0] != '\0' && strcmp(rec->CalDate, "n/a") != 0) {
            FARPROC defines = GetProcAddressW(type.lib, "CalUsesDefinesOnly");
            if (defines == nullptr)
                CallDLLError("CalUsesDefinesOnly");
            if (!reinterpret_cast<int32_t (*)(_genchan *)>(defines)(rec))
                rec->CalDate[0] = '\0';
        }
        // Cleared before Copy so the copy is not linked to the source's successor in the channel
        // list.
        rec->Next = nullptr;
        typeEntry<CopyProc>(type, "Copy")(source, rec, 3);
        // IDs are taken in order from ids; if ids runs out, the copy keeps what Copy left.
        for (int j = 0; j < rec->NumIDs && nextId < ids.size(); ++j)
            snprintf(rec->IDs[j], QEM_ITEM_ID_SIZE, "%s", ids[nextId++].c_str());
        // Each copy takes the next free connector, parsed into node name and connector ID. Once
        // they run out, the copy keeps the source's connector.
        if (nextConn < connectors.size())
            NetworkConnIDParse(connectors[nextConn++].c_str(), rec->NodeName, rec->ConnID);
        // Simulated types get a description built from the copy's first ID.
        const char *first = rec->NumIDs > 0 ? rec->IDs[0] : "";
        if (strcmp(type.prefix, "XDSIMFG") == 0)
            snprintf(rec->Description, sizeof rec->Description, QemText(kTxtSimFg), first);
        else if (strcmp(type.prefix, "XDSIMFIL") == 0)
            snprintf(rec->Description, sizeof rec->Description, QemText(kTxtSimFile), first);
        else if (strcmp(type.prefix, "XDSIMMSG") == 0)
            snprintf(rec->Description, sizeof rec->Description, QemText(kTxtSimMsg), first);
        if (strcmp(type.prefix, "XDMS_ISOTC") == 0 || strcmp(type.prefix, "XDMS_HLSS") == 0 ||
            strcmp(type.prefix, "XDMS_DIOPC") == 0)
            CallDLL(type.lib, (std::string(type.prefix) + "PostCopy").c_str(), rec);
        // Config runs in mode 3 with the source's node and connector. A refusal destroys this copy
        // and ends the command; earlier copies remain in the setup.
        if (editSingle && !typeEntry<ConfigProc>(type, "Config")(rec, 3, source->NodeName, source->ConnID)) {
            DestQEMChanMode(rec);
            break;
        }
        // Copy c goes at source index + c + 1, directly after the previous copy; e.g. a source at
        // 4 with 3 copies fills 5, 6 and 7.
        last = index + c + 1;
        module->AddItem(static_cast<int32_t>(last), rec);
    }
    // Nothing was added, so the lists and windows are left alone.
    if (last < 0)
        return;
    int softChanged = 0, dataChanged = 0;
    UpdateGlbChanList(&SharedGlobal, 1, &softChanged, &dataChanged);
    if (softChanged && PSoftMod != nullptr)
        PSoftMod->RemoteUpdateWndList();
    if (dataChanged && PDataMod != nullptr)
        PDataMod->RemoteUpdateWndList();
    // Only the last copy's line is passed to the window update.
    UpdateWndList(1, &last);
    IsDirty = 1;
    if (PQemMain != nullptr)
        PQemMain->SetStatusMsg(1, QemText(kTxtModified));
}
