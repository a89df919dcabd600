// The test identification and network node window: the identification text with Edit
// ID, the node list with Add, Edit, Delete and Import, and the node dialog. Every node
// change is carried into the other item lists, whose items belong to a node.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "format.h"
#include "itemwnd.h"
#include "kivboards.h"
#include "kivmstack.h"
#include "qem_iden.h"
#include "qemapp.h"
#include "qemupkeep.h"

namespace {

// Text numbers looked up through QemText for this window, its node dialog and their messages.
enum : int {
    kTxtHelp = 100,
    kTxtAdd = 101,
    kTxtDel = 102,
    kTxtEdit = 103,
    kTxtModified = 134,
    kTxtIdenTitle = 140,
    kTxtIdenCaption = 141,
    kTxtNodeHeader = 142,
    kTxtEditId = 143,
    kTxtImport = 144,
    kTxtNoNodes = 145,
    kTxtEditOneNode = 146,
    kTxtDeleteAll = 147,
    kTxtDeleteNodes = 148,
    kTxtImportTitle = 150,
    kTxtNoGpsMaster = 151,
    kTxtTimeoutRange = 152,
    kTxtNoAddress = 153,
    kTxtNotUnique = 154,
    kTxtNoBufSize = 155,
    kTxtNoMode = 156,
    kTxtModeFirst = 157, // 157-162: modes 1 to 6
    kTxtUndefined = 163,
};

// This menu command is checked from construction of the frame until its destruction.
constexpr UINT kViewCommand = 33036;
constexpr DWORD kHelpContext = 1;
constexpr int kColumns = 3;
// A common file dialog filter: description and pattern pairs, each ending in NUL, with an extra
// NUL at the end of the list.
const char kSetupFilter[] = "Test setup (*.qem)\0*.qem\0\0";

// Dialog 819's controls.
enum : int {
    kTimeout = 2300,
    kBufSize = 2301,
    kAddress = 2302,
    kStandAlone = 5202,
    kSlave = 5203,
    kMaster = 5204,
    kDravonMaster = 5205,
    kGpsMaster = 5206,
    kGpsStandAlone = 5207,
    kDlgHelp = 1001,
};
constexpr DWORD kDlgHelpContext = 641;
// Inclusive range for ValidateNodeConfig: 2 and 10000 pass, 1.5 fails.
constexpr float kTimeoutMin = 2, kTimeoutMax = 10000;

// Modes 3, 4 and 5 count as masters. OnAdd and ValidateNodeConfig use this to keep new masters
// from sitting beside old ones.
bool masterKind(uint32_t mode) { return mode == 3 || mode == 4 || mode == 5; }

// Modes 1 to 6 map to consecutive texts, e.g. mode 4 gives text 160. Any other value, 0 included,
// gives kTxtUndefined.
const char *modeText(uint32_t mode) {
    return mode >= 1 && mode <= 6 ? QemText(kTxtModeFirst + static_cast<int>(mode) - 1) : QemText(kTxtUndefined);
}

// Four tab-separated columns: abbreviated name, mode text, timeout with %g and buffer size, e.g.
// timeout 30 and size 65536 end in "\t30\t65536".
std::string nodeLine(const _netnode *n) {
    char abbr[KIV_NETCONNID_SIZE] = {};
    FormAbbrNetworkNodeID(abbr, n->NodeName, 20);
    return FormatString("%s\t%s\t%g\t%lu", abbr, modeText(n->NodeType), static_cast<double>(n->ConnectTimeout),
                        static_cast<unsigned long>(n->SockBufsize));
}

// Every item list after a node was renamed or deleted: the module's change, its list
// upkeep and its window.
void carryNodeChange(const char *oldName, const char *newName) {
    // A null newName means the node was deleted.
    const bool deleted = newName == nullptr;
    // Each module present updates its items first, then its global list is rebuilt, then its
    // window. The channel and software rebuilds are told about deletions through the flag 1.
    if (PHardMod != nullptr) {
        deleted ? PHardMod->PropagateNodeDelete(oldName) : PHardMod->PropagateNodeEdit(oldName, newName);
        UpdateGlbHardList(&SharedGlobal);
        PHardMod->RemoteUpdateWndList();
    }
    if (PChanMod != nullptr) {
        deleted ? PChanMod->PropagateNodeDelete(oldName) : PChanMod->PropagateNodeEdit(oldName, newName);
        UpdateGlbChanList(&SharedGlobal, deleted ? 1 : 0, nullptr, nullptr);
        PChanMod->RemoteUpdateWndList();
    }
    if (PSoftMod != nullptr) {
        deleted ? PSoftMod->PropagateNodeDelete(oldName) : PSoftMod->PropagateNodeEdit(oldName, newName);
        UpdateGlbSoftList(&SharedGlobal, deleted ? 1 : 0, nullptr);
        PSoftMod->RemoteUpdateWndList();
    }
    if (PDataMod != nullptr) {
        deleted ? PDataMod->PropagateNodeDelete(oldName) : PDataMod->PropagateNodeEdit(oldName, newName);
        UpdateGlbDataList(&SharedGlobal);
        PDataMod->RemoteUpdateWndList();
    }
}

} // namespace

// ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CEditIden, CEdit)
ON_WM_SETFOCUS()
END_MESSAGE_MAP()

void CEditIden::OnSetFocus(CWnd *old) {
    CEdit::OnSetFocus(old);
    // The read-only identification text never keeps focus: it goes to the frame, whose OnSetFocus
    // moves it on to the node list.
    if (CWnd *parent = GetParent())
        parent->SetFocus();
}

BEGIN_MESSAGE_MAP(CListBoxNet, CListBoxEx)
ON_WM_CHAR()
END_MESSAGE_MAP()

void CListBoxNet::OnChar(UINT key, UINT, UINT) {
    // Characters below 256 are uppercased and sent to the frame, so 'a' works like 'A'. The
    // character is not passed on to CListBoxEx.
    if (frame_ != nullptr && key < 256)
        frame_->DispatchNodeKey(static_cast<UINT>(toupper(static_cast<int>(key))));
}

BEGIN_MESSAGE_MAP(CIdenFrame, CMDIChildWnd)
ON_WM_CREATE()
ON_WM_GETMINMAXINFO()
ON_WM_SIZE()
ON_WM_SETFOCUS()
ON_BN_CLICKED(kBtnHelp, OnHelp)
ON_BN_CLICKED(kBtnEditId, OnEditId)
ON_BN_CLICKED(kBtnAdd, OnAdd)
ON_BN_CLICKED(kBtnEdit, OnEdit)
ON_BN_CLICKED(kBtnDel, OnDel)
ON_BN_CLICKED(kBtnImport, OnImport)
ON_LBN_DBLCLK(kNodeList, OnEdit)
END_MESSAGE_MAP()

CIdenFrame::CIdenFrame(CIdenModule *m)
    : module(m), nodeList(this), idenCaption(&idenText), nodeCaption(&nodeList) {
    // The starting minimum; QemFitLeastSize in OnCreate replaces it from the font size.
    minTrackX_ = GetSystemMetrics(SM_CXMINTRACK);
    minTrackY_ = GetSystemMetrics(SM_CYMINTRACK);
    if (PMainFrame != nullptr && PMainFrame->GetMenu() != nullptr)
        PMainFrame->GetMenu()->CheckMenuItem(kViewCommand, MF_BYCOMMAND | MF_CHECKED);
}

CIdenFrame::~CIdenFrame() {
    if (module != nullptr)
        module->ForgetChild(this);
    if (PMainFrame != nullptr && PMainFrame->GetMenu() != nullptr)
        PMainFrame->GetMenu()->CheckMenuItem(kViewCommand, MF_BYCOMMAND | MF_UNCHECKED);
}

BOOL CIdenFrame::PreCreateWindow(CREATESTRUCT &cs) {
    // Removing these styles keeps MFC from adding a document name to the title, which OnCreate
    // sets from kTxtIdenTitle.
    cs.style &= ~(FWS_ADDTOTITLE | FWS_PREFIXTITLE);
    return CMDIChildWnd::PreCreateWindow(cs);
}

int CIdenFrame::OnCreate(LPCREATESTRUCT cs) {
    // The font and character cell are measured first, because every control size below is given in
    // these units.
    QemListFontInit(this, font_, charH_, charW_);
    const CRect none(0, 0, 0, 0);
    const DWORD push = WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON;
    // Every control starts with an empty rectangle and OnSize places it. Any failed creation
    // returns -1, and the window is not created.
    if (!idenCaption.Create(WS_CHILD | WS_VISIBLE, none, this, kItemCaption) ||
        !idenText.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY, none, this,
                         kIdenText) ||
        !help.Create(QemText(kTxtHelp), push, none, this, kBtnHelp) ||
        !editId.Create(QemText(kTxtEditId), push, none, this, kBtnEditId) ||
        !nodeCaption.Create(WS_CHILD | WS_VISIBLE | LBS_USETABSTOPS, none, this, kItemCaption) ||
        !nodeList.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | LBS_NOTIFY | LBS_USETABSTOPS |
                             LBS_MULTIPLESEL | LBS_EXTENDEDSEL,
                         none, this, kNodeList) ||
        !importBtn.Create(QemText(kTxtImport), push, none, this, kBtnImport) ||
        !add.Create(QemText(kTxtAdd), push, none, this, kBtnAdd) ||
        !del.Create(QemText(kTxtDel), push, none, this, kBtnDel) ||
        !edit.Create(QemText(kTxtEdit), push, none, this, kBtnEdit))
        return -1;
    idenText.LimitText(4095);
    // The base frame is created only after all child controls exist.
    if (CMDIChildWnd::OnCreate(cs) == -1)
        return -1;
    for (CWnd *w : std::initializer_list<CWnd *>{&idenCaption, &idenText, &help, &editId, &nodeCaption, &nodeList,
                                                 &importBtn, &add, &del, &edit})
        w->SetFont(&font_);
    // charW_ becomes QemButtonUnit's result for these button widths in character units, the same
    // widths OnSize uses.
    charW_ = QemButtonUnit(charW_, {{&help, 22}, {&editId, 28}, {&importBtn, 27}, {&add, 22}, {&del, 22}, {&edit, 22}});
    QemFitLeastSize(this, charW_, charH_, 315, 150, minTrackX_, minTrackY_);
    // Set only now: OnSize returns at once before this, and the call below does the first layout.
    created_ = true;
    SetWindowText(QemText(kTxtIdenTitle));
    CRect client;
    GetClientRect(&client);
    OnSize(SIZE_RESTORED, client.Width(), client.Height());
    UpdateIden();
    long first = 0;
    UpdateWndList(SharedGlobal.NodeList != nullptr ? 1 : 0, &first);
    return 0;
}

void CIdenFrame::OnGetMinMaxInfo(MINMAXINFO *info) {
    CMDIChildWnd::OnGetMinMaxInfo(info);
    info->ptMinTrackSize = POINT{minTrackX_, minTrackY_};
}

void CIdenFrame::OnSetFocus(CWnd *old) {
    CMDIChildWnd::OnSetFocus(old);
    if (IsWindow(nodeList.m_hWnd))
        nodeList.SetFocus();
}

// All positions are in sevenths of a character cell. For example, cw 7, ch 14 and cx 400 put the
// identification caption at x 10, y 20 with width 380 and height 16, and Edit at x 370 to 392, the
// last of four buttons at the bottom right.
void CIdenFrame::OnSize(UINT type, int cx, int cy) {
    CMDIChildWnd::OnSize(type, cx, cy);
    if (!created_ || type == SIZE_MINIMIZED)
        return;
    const int cw = charW_, ch = charH_;
    idenCaption.MoveWindow(cw * 10 / 7, ch * 10 / 7, cx - cw * 20 / 7, ch * 8 / 7);
    idenText.MoveWindow(cw * 10 / 7, ch * 20 / 7, cx - cw * 20 / 7, cy / 2 - ch * 35 / 7);
    help.MoveWindow(cw * 10 / 7, cy - ch * 25 / 7, cw * 22 / 7, ch * 16 / 7);
    editId.MoveWindow(cx / 2 - cw * 14 / 7, cy - ch * 25 / 7, cw * 28 / 7, ch * 16 / 7);
    nodeCaption.MoveWindow(cw * 10 / 7, cy / 2 - ch * 5 / 7, cx - cw * 20 / 7, ch * 8 / 7);
    nodeList.MoveWindow(cw * 10 / 7, cy / 2 + ch * 5 / 7, cx - cw * 20 / 7, cy / 2 - ch * 35 / 7);
    importBtn.MoveWindow(cx - cw * 107 / 7, cy - ch * 25 / 7, cw * 27 / 7, ch * 16 / 7);
    add.MoveWindow(cx - cw * 78 / 7, cy - ch * 25 / 7, cw * 22 / 7, ch * 16 / 7);
    del.MoveWindow(cx - cw * 54 / 7, cy - ch * 25 / 7, cw * 22 / 7, ch * 16 / 7);
    edit.MoveWindow(cx - cw * 30 / 7, cy - ch * 25 / 7, cw * 22 / 7, ch * 16 / 7);
}

// Stops are running sums of the column widths: widths 40, 60 and 30 give stops 40, 100 and 130.
void CIdenFrame::SetNodeTabStops(const int *widths, int *stops) {
    stops[0] = widths[0];
    for (int i = 1; i < kColumns; ++i)
        stops[i] = stops[i - 1] + widths[i];
}

int CIdenFrame::nodeCount() const {
    int n = 0;
    for (const _netnode *p = SharedGlobal.NodeList; p != nullptr; p = p->Next)
        ++n;
    return n;
}

// count and selection are list line indices to select. The lists are refilled with redraw off, and
// the header is added after redraw is back on.
void CIdenFrame::UpdateWndList(long count, long *selection) {
    nodeList.SetRedraw(FALSE);
    nodeCaption.SetRedraw(FALSE);
    nodeList.ResetContent();
    nodeCaption.ResetContent();
    std::vector<std::string> lines;
    for (const _netnode *n = SharedGlobal.NodeList; n != nullptr; n = n->Next) {
        lines.push_back(nodeLine(n));
        nodeList.AddString(lines.back().c_str());
    }
    const char *header = QemText(kTxtNodeHeader);
    std::vector<int> widths = QemColumnWidths(&nodeList, font_, lines, header, kColumns);
    int stops[kColumns] = {};
    SetNodeTabStops(widths.data(), stops);
    nodeList.SetTabStops(kColumns, stops);
    nodeCaption.SetTabStops(kColumns, stops);
    nodeList.SetRedraw(TRUE);
    nodeCaption.SetRedraw(TRUE);
    nodeCaption.AddString(header);
    const bool any = !lines.empty();
    if (any) {
        // A blank spacer line follows the last node. Selecting it makes Add and Import append,
        // because its index equals the node count. With no nodes there is no spacer and no
        // selection.
        nodeList.AddString(" ");
        std::vector<int> sel;
        for (long i = 0; selection != nullptr && i < count; ++i)
            sel.push_back(static_cast<int>(selection[i]));
        nodeList.SetSelState(static_cast<int>(sel.size()), sel.data());
    }
    // Delete and Edit need at least one node; Add and Import stay enabled.
    del.EnableWindow(any);
    edit.EnableWindow(any);
    SetFocus();
    nodeList.SetFocus();
}

void CIdenFrame::UpdateIden() {
    idenCaption.ResetContent();
    idenCaption.AddString(QemText(kTxtIdenCaption));
    idenText.SetWindowText("");
    auto *rec = static_cast<_geniden *>(SharedGlobal.IdenRecord);
    // With no record or no identification module, the text stays empty.
    if (rec == nullptr || SharedGlobal.IdenMod == nullptr)
        return;
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    if (stream == nullptr)
        return;
    // The module's prefix+"FilList" writes the record's text into a memory stream.
    const std::string name = std::string(SharedGlobal.IdenMod->prefix) + "FilList";
    FARPROC proc = GetProcAddressW(SharedGlobal.IdenMod->lib, name.c_str());
    if (proc == nullptr)
        CallDLLError(name.c_str());
    reinterpret_cast<int32_t (*)(void *, FILE *)>(proc)(rec, stream);
    // The stream must be closed before text and size are read; open_memstream sets them on fflush
    // or fclose, and the buffer is then the caller's to free.
    fclose(stream);
    // An edit ends its lines in CR LF.
    std::string shown;
    for (size_t i = 0; text != nullptr && i < size; ++i) {
        if (text[i] == '\n')
            shown += '\r';
        shown += text[i];
    }
    free(text);
    idenText.SetWindowText(shown.c_str());
}

std::vector<long> CIdenFrame::GetSelectedNodes(bool withSpacer) const {
    std::vector<long> out;
    const int n = nodeList.GetSelCount();
    if (n <= 0)
        return out;
    std::vector<int> items(static_cast<size_t>(n));
    const int got = nodeList.GetSelItems(n, items.data());
    for (int i = 0; i < got; ++i)
        out.push_back(items[static_cast<size_t>(i)]);
    // Without the spacer, the last index is dropped when it is the spacer line, so Edit and Delete
    // only see node lines.
    if (!withSpacer && !out.empty() && out.back() == nodeList.GetCount() - 1 && SharedGlobal.NodeList != nullptr)
        out.pop_back();
    return out;
}

// Keeps the spacer too, so a selected spacer stays selected after the refresh.
void CIdenFrame::RefreshKeepingSelection() {
    std::vector<long> sel = GetSelectedNodes(true);
    UpdateWndList(static_cast<long>(sel.size()), sel.data());
}

void CIdenFrame::DispatchNodeKey(UINT key) {
    switch (key) {
    case 'A': OnAdd(); break;
    case 'D': OnDel(); break;
    case 'E': OnEdit(); break;
    case 'H': OnHelp(); break;
    case 'I': OnEditId(); break;
    case 'M': OnImport(); break;
    default: break;
    }
}

// Sets IsDirty and shows the modified text in status pane 1.
void CIdenFrame::markModified() {
    IsDirty = 1;
    if (PQemMain != nullptr)
        PQemMain->SetStatusMsg(1, QemText(kTxtModified));
}

void CIdenFrame::OnHelp() { QemHelp(m_hWnd, kHelpContext, QemText(125)); }

void CIdenFrame::OnEditId() {
    TBaseModuleEntry *type = SharedGlobal.IdenMod;
    // Without an identification module there is nothing to edit.
    if (type == nullptr)
        return;
    auto *rec = static_cast<_geniden *>(SharedGlobal.IdenRecord);
    if (rec == nullptr) {
        // On first use the record is zeroed, given its section and the shared globals, and stored
        // before prefix+"Init" runs on it.
        rec = static_cast<_geniden *>(calloc(1, sizeof(_geniden)));
        if (rec == nullptr)
            return;
        rec->Section = "IdenInfo";
        rec->Shared = &SharedGlobal;
        SharedGlobal.IdenRecord = rec;
        CallDLL(type->lib, (std::string(type->prefix) + "Init").c_str(), rec);
    }
    // prefix+"Config" gets the record and this window; a nonzero result marks the setup modified.
    // The text is refreshed either way.
    if (CallDLL3(type->lib, (std::string(type->prefix) + "Config").c_str(), reinterpret_cast<intptr_t>(rec),
                 reinterpret_cast<intptr_t>(static_cast<CWnd *>(this))) != 0)
        markModified();
    UpdateIden();
}

void CIdenFrame::OnAdd() {
    auto *node = static_cast<_netnode *>(calloc(1, sizeof(_netnode)));
    if (node == nullptr)
        return;
    // A new node takes its timeout and buffer size from the comm preferences when they exist;
    // otherwise these stay zero.
    if (const MiStCommPrefs *prefs = SharedGlobal.CommPrefs) {
        node->ConnectTimeout = prefs->ConnectTimeout;
        node->SockBufsize = prefs->SockBufsize;
    }
    // The first node gets mode 1. A later one gets 3 unless a listed node is already a master,
    // then 2; e.g. nodes in modes 2 and 4 make the new node 2.
    if (SharedGlobal.NodeList == nullptr) {
        node->NodeType = 1;
    } else {
        node->NodeType = 3;
        for (const _netnode *n = SharedGlobal.NodeList; n != nullptr; n = n->Next)
            if (masterKind(n->NodeType))
                node->NodeType = 2;
    }
    CDlgGetNetNodeConfig dlg(this, node, SharedGlobal.Paths[QEM_PATH_USERINI], 0);
    if (dlg.DoModal() != IDOK) {
        // A cancelled dialog frees the node, and nothing changes.
        free(node);
        return;
    }
    const std::vector<long> sel = GetSelectedNodes(true);
    // Inserted before the first selected line, or at the end when nothing is selected.
    long index = sel.empty() ? nodeCount() : sel.front();
    module->CheckNewNodeType(node);
    module->AddItem(static_cast<int32_t>(index), node);
    UpdateGlbNodeList(&SharedGlobal);
    UpdateWndList(1, &index);
    markModified();
}

void CIdenFrame::OnEdit() {
    const std::vector<long> sel = GetSelectedNodes(false);
    // Exactly one node must be selected; the spacer does not count.
    if (sel.empty()) {
        MessageBox(QemText(kTxtNoNodes), "Qem Message", MB_OK | MB_ICONINFORMATION);
        return;
    }
    if (sel.size() > 1) {
        MessageBox(QemText(kTxtEditOneNode), "Qem Message", MB_OK | MB_ICONINFORMATION);
        return;
    }
    long index = sel.front();
    _netnode *old = module->GetItem(static_cast<int32_t>(index));
    if (old == nullptr)
        return;
    // The dialog edits a copy, so a cancel leaves the original as it was.
    auto *copy = static_cast<_netnode *>(malloc(sizeof(_netnode)));
    if (copy == nullptr)
        return;
    *copy = *old;
    copy->Next = nullptr;
    // Out of the list while the dialog runs, so that its own name is not taken.
    module->DeleteItem(static_cast<int32_t>(index));
    UpdateGlbNodeList(&SharedGlobal);
    CDlgGetNetNodeConfig dlg(this, copy, SharedGlobal.Paths[QEM_PATH_USERINI], 1);
    const bool accepted = dlg.DoModal() == IDOK;
    if (accepted) {
        // The rename is carried to the other lists while old is still valid, because it reads
        // old->NodeName.
        if (strcmp(old->NodeName, copy->NodeName) != 0)
            carryNodeChange(old->NodeName, copy->NodeName);
        module->CheckNewNodeType(copy);
        module->AddItem(static_cast<int32_t>(index), copy);
        free(old);
        markModified();
    } else {
        module->AddItem(static_cast<int32_t>(index), old);
        free(copy);
    }
    // Rebuilt on both paths because the node was out of the list during the dialog.
    UpdateGlbNodeList(&SharedGlobal);
    if (accepted)
        UpdateWndList(1, &index);
}

void CIdenFrame::OnDel() {
    const std::vector<long> sel = GetSelectedNodes(false);
    if (sel.empty()) {
        MessageBox(QemText(kTxtNoNodes), "Qem Message", MB_OK | MB_ICONINFORMATION);
        return;
    }
    // A selection covering every node is refused, so at least one node always remains.
    if (static_cast<int>(sel.size()) >= nodeCount()) {
        MessageBox(QemText(kTxtDeleteAll), "Qem Message", MB_OK | MB_ICONINFORMATION);
        return;
    }
    if (MessageBox(FormatString(QemText(kTxtDeleteNodes), static_cast<int>(sel.size())).c_str(), "Qem Message",
                   MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    for (size_t k = 0; k < sel.size(); ++k) {
        _netnode *n = module->DeleteItem(static_cast<int32_t>(sel[k] - static_cast<long>(k)));
        if (n == nullptr)
            continue;
        // Items on the deleted node go from the other lists before its memory is freed.
        carryNodeChange(n->NodeName, nullptr);
        free(n);
    }
    int32_t changed = 0;
    module->CheckNodeTypes(&changed);
    UpdateGlbNodeList(&SharedGlobal);
    long line = std::max(0L, sel.front() - 1);
    UpdateWndList(1, &line);
    markModified();
}

void CIdenFrame::OnImport() {
    char file[QEM_PATH_LEN] = {};
    if (!GetSourceFileNameSized(SharedGlobal.Paths[QEM_PATH_SETUPDIR], file, sizeof file, kSetupFilter, 1,
                                QemText(kTxtImportTitle), "qem"))
        return;
    if (PQemMain == nullptr)
        return;
    char logName[QEM_PATH_LEN] = {};
    // Opens the chosen setup file for reading and fills logName; null ends the import.
    TQEMReadProfileState *profile = PQemMain->InitLogFile(1, file, logName);
    if (profile == nullptr)
        return;
    // A node read from the file is placed like one added by hand. Then each item module present
    // gets a window if it has none, and imports that node's items from the same profile.
    if (_netnode *node = module->AddNodeToList(profile)) {
        const std::vector<long> sel = GetSelectedNodes(true);
        long index = sel.empty() ? nodeCount() : sel.front();
        module->CheckNewNodeType(node);
        module->AddItem(static_cast<int32_t>(index), node);
        UpdateGlbNodeList(&SharedGlobal);
        UpdateWndList(1, &index);
        // A copy of the name for the imports below.
        const std::string name = node->NodeName;
        if (PHardMod != nullptr) {
            if (PHardMod->WndList == nullptr)
                PHardMod->CreateChild();
            PHardMod->ImportNode(name.c_str(), profile);
        }
        if (PChanMod != nullptr) {
            if (PChanMod->WndList == nullptr)
                PChanMod->CreateChild();
            PChanMod->ImportNode(name.c_str(), profile);
        }
        if (PSoftMod != nullptr) {
            if (PSoftMod->WndList == nullptr)
                PSoftMod->CreateChild();
            PSoftMod->ImportNode(name.c_str(), profile);
        }
        if (PDataMod != nullptr) {
            if (PDataMod->WndList == nullptr)
                PDataMod->CreateChild();
            PDataMod->ImportNode(name.c_str(), profile);
        }
        markModified();
    }
    // Runs whenever the profile was opened, even when no node was read.
    PQemMain->ValidateXModAndCloseLog(1, profile, logName);
}

// ---------------------------------------------------------------------------------
// Dialog 819.

BEGIN_MESSAGE_MAP(CDlgGetNetNodeConfig, CDialog)
ON_BN_CLICKED(kDlgHelp, OnHelp)
END_MESSAGE_MAP()

CDlgGetNetNodeConfig::CDlgGetNetNodeConfig(CWnd *parent, _netnode *node, const char *iniPath, int editing)
    : CDialog(819, parent), node_(node), ini_(iniPath != nullptr ? iniPath : ""), editing_(editing) {}

// The timeout edit is limited to 15 characters, the same length ValidateNodeConfig reads.
BOOL CDlgGetNetNodeConfig::OnInitDialog() {
    CDialog::OnInitDialog();
    CenterWindow();
    SetDlgItemText(kTimeout, FormatString("%g", static_cast<double>(node_->ConnectTimeout)).c_str());
    static_cast<CEdit *>(GetDlgItem(kTimeout))->LimitText(15);
    auto *sizes = static_cast<CComboBox *>(GetDlgItem(kBufSize));
    int chosen = 0;
    // Up to 7 buffer names, ending at the first null. The selection is the last name whose leading
    // number equals SockBufsize, else the first; e.g. names "8192" and "65536" with size 65536
    // select 1.
    for (int i = 0; SharedGlobal.SockBufNames != nullptr && i < 7 && SharedGlobal.SockBufNames[i] != nullptr; ++i) {
        sizes->AddString(SharedGlobal.SockBufNames[i]);
        if (strtoul(SharedGlobal.SockBufNames[i], nullptr, 10) == node_->SockBufsize)
            chosen = i;
    }
    sizes->SetCurSel(chosen);
    const uint32_t mode = node_->NodeType;
    // With other nodes listed, the two stand-alone modes are disabled. Modes other than 3, 4 and 5
    // are shown as slave. An edited node is out of the list, so when it is the only node all modes
    // are offered.
    if (SharedGlobal.NodeList != nullptr) {
        CheckDlgButton(mode == 3 ? kMaster : mode == 4 ? kDravonMaster : mode == 5 ? kGpsMaster : kSlave, BST_CHECKED);
        GetDlgItem(kStandAlone)->EnableWindow(FALSE);
        GetDlgItem(kGpsStandAlone)->EnableWindow(FALSE);
    } else {
        const int radios[] = {kStandAlone, kSlave, kMaster, kDravonMaster, kGpsMaster, kGpsStandAlone};
        if (mode >= 1 && mode <= 6)
            CheckDlgButton(radios[mode - 1], BST_CHECKED);
    }
    // GPS master can never be chosen. A node in mode 5 is told so and moved to mode 3 on the node
    // itself.
    GetDlgItem(kGpsMaster)->EnableWindow(FALSE);
    if (mode == 5) {
        MessageBox(QemText(kTxtNoGpsMaster), "Qem Message", MB_OK | MB_ICONINFORMATION);
        CheckDlgButton(kGpsMaster, BST_UNCHECKED);
        node_->NodeType = 3;
        CheckDlgButton(kMaster, BST_CHECKED);
    }
    ReadIniNodeAddresses();
    // When editing, the address box shows the node's current name.
    if (editing_)
        SetDlgItemText(kAddress, node_->NodeName);
    return TRUE;
}

void CDlgGetNetNodeConfig::ReadIniNodeAddresses() {
    addresses_ = ReadNetNodeAddresses(ini_.c_str());
    FillAddressCombo();
}

void CDlgGetNetNodeConfig::FillAddressCombo() {
    auto *combo = static_cast<CComboBox *>(GetDlgItem(kAddress));
    combo->ResetContent();
    for (const std::string &a : addresses_)
        combo->AddString(a.c_str());
}

void CDlgGetNetNodeConfig::OnHelp() {
    QemHelp(m_hWnd, kDlgHelpContext, QemText(125));
}

// Each check stops at its first failure with a message and returns 0. The node is written only
// after all checks pass, so a failed OK leaves it as it was.
int CDlgGetNetNodeConfig::ValidateNodeConfig() {
    float timeout = 0;
    if (!QemReadNumber(this, kTimeout, 15, "%g", &timeout) || timeout < kTimeoutMin || timeout > kTimeoutMax) {
        MessageBox(FormatString(QemText(kTxtTimeoutRange), static_cast<double>(kTimeoutMin),
                                static_cast<double>(kTimeoutMax))
                       .c_str(),
                   "Qem Message", MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    char address[256] = {};
    GetDlgItemText(kAddress, address, sizeof address);
    // A control character would break the ini and setup lines the name is written to.
    const bool control = std::any_of(address, address + strlen(address),
                                     [](char c) { return iscntrl(static_cast<unsigned char>(c)) != 0; });
    if (address[0] == '\0' || control) {
        MessageBox(QemText(kTxtNoAddress), "Qem Message", MB_OK | MB_ICONWARNING);
        return 0;
    }
    // The edited node is out of the list, so its own unchanged name is not a duplicate.
    if (_TAPI_CIdenModule *mod = PIdenMod; mod != nullptr && mod->CheckDuplicateNodeName(address)) {
        MessageBox(QemText(kTxtNotUnique), "Qem Message", MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    char size[32] = {};
    GetDlgItemText(kBufSize, size, sizeof size);
    uint32_t bufsize = 0;
    // The buffer size must read as a number.
    if (size[0] == '\0' || !QemReadNumber(size, "%lu", &bufsize)) {
        MessageBox(QemText(kTxtNoBufSize), "Qem Message", MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    // The first checked radio in this order decides the mode; none checked is refused.
    const std::pair<int, uint32_t> order[] = {{kMaster, 3}, {kDravonMaster, 4}, {kGpsMaster, 5},
                                              {kSlave, 2},  {kStandAlone, 1},   {kGpsStandAlone, 6}};
    uint32_t mode = 0;
    for (const auto &[id, m] : order)
        if (IsDlgButtonChecked(id)) {
            mode = m;
            break;
        }
    if (mode == 0) {
        MessageBox(QemText(kTxtNoMode), "Qem Message", MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    node_->ConnectTimeout = timeout;
    // snprintf cuts a name longer than NodeName and always ends it with a NUL.
    snprintf(node_->NodeName, sizeof node_->NodeName, "%s", address);
    node_->SockBufsize = bufsize;
    node_->NodeType = mode;
    // Choosing a master mode turns every listed master into a slave (2).
    if (masterKind(mode))
        for (_netnode *n = SharedGlobal.NodeList; n != nullptr; n = n->Next)
            if (masterKind(n->NodeType))
                n->NodeType = 2;
    return 1;
}

void CDlgGetNetNodeConfig::OnOK() {
    // The dialog closes only after ValidateNodeConfig accepts; otherwise it stays open for
    // correction.
    if (ValidateNodeConfig() == 1)
        CDialog::OnOK();
}
