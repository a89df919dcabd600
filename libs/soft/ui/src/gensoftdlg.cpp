// What every computed channel dialog shares: the numbered texts, boxes and help, the
// node combo box, the common base and its variant, the input lists and the entry steps.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "format.h"
#include "qemids.h"
#include "qemlookup.h"
#include "qemlabels.h"
#include "qemutlui.h"
#include "softdlg.h"

namespace {

// Slots the shared String table holds.
constexpr int kSlots = 150;
// The shared table's 150 numbers and, past them, the texts single dialogs add.
constexpr int kAllSlots = 180;

// The numbers the dialogs name their texts by and the keys of the library's message
// file that hold them.
const QemNumberedText kNumbered[] = {
#include "softtexts.inc"
    {kSftMaskUndefined, "TEXT_SOFTDLG_MASK_UNDEF"},
    {kSftHystUndefined, "TEXT_SOFTDLG_HYST_UNDEF"},
    {kSftSlopeUndefined, "TEXT_SOFTDLG_SLOPE_UNDEF"},
    {kSftDownSampleUndefined, "TEXT_SOFTDLG_DSFACTOR_UNDEF"},
    {kSftAnomNone, "TEXT_SOFTDLG_ANOM_NONE"},
    {kSftFlatGateUndefined, "TEXT_SOFTDLG_FLATGATE_UNDEF"},
    {kSftDriftGateUndefined, "TEXT_SOFTDLG_DRIFTGATE_UNDEF"},
    {kSftLimitMinUndefined, "TEXT_SOFTDLG_LIMITMIN_UNDEF"},
    {kSftLimitMaxUndefined, "TEXT_SOFTDLG_LIMITMAX_UNDEF"},
    {kSftKurtosisUndefined, "TEXT_SOFTDLG_KURTOSIS_UNDEF"},
    {kSftWindowUndefined, "TEXT_SOFTDLG_WINDOW_UNDEF"},
    {kSftFileTooBig, "TEXT_SOFTDLG_FILE_TOO_BIG"},
    {kSftFatEUndefined, "TEXT_SOFTDLG_FAT_E_UNDEF"},
    {kSftFatSfpUndefined, "TEXT_SOFTDLG_FAT_SFP_UNDEF"},
    {kSftFatEfpUndefined, "TEXT_SOFTDLG_FAT_EFP_UNDEF"},
    {kSftFatBUndefined, "TEXT_SOFTDLG_FAT_B_UNDEF"},
    {kSftFatCUndefined, "TEXT_SOFTDLG_FAT_C_UNDEF"},
    {kSftFatSpUndefined, "TEXT_SOFTDLG_FAT_SP_UNDEF"},
    {kSftFatPpUndefined, "TEXT_SOFTDLG_FAT_PP_UNDEF"},
    {kSftFatLimitUndefined, "TEXT_SOFTDLG_FAT_LIMIT_UNDEF"},
    {kSftPercentileUndefined, "TEXT_SOFTDLG_PERCENTILE_UNDEF"},
};
// Texts numbered 150 to 179, indexed by number minus 150.
char *g_own[kAllSlots - kSlots];

} // namespace

// Kept inside this library (hidden): every desktop library has a table of this name.
char *String[kSlots];

// Returns the text of a number, or "" when the number is outside 0..179 or its text did not load;
// e.g. 152 comes from g_own[2].
const char *SftString(int number) {
    // Filled at first use: the program loads the message table after the libraries.
    static const bool loaded = [] {
        // The shared table fills String; the dialogs' own texts go to slots of their own.
        static char *all[kAllSlots] = {};
        // Loads all 180 into one array, then splits it; the static guard makes this run once.
        QemLoadNumberedTexts(all, kAllSlots, kNumbered, sizeof kNumbered / sizeof kNumbered[0]);
        for (int i = 0; i < kAllSlots; ++i) {
            if (i < kSlots)
                String[i] = all[i];
            else
                g_own[i - kSlots] = all[i];
        }
        return true;
    }();
    (void)loaded;
    if (number < 0 || number >= kAllSlots)
        return "";
    const char *t = number < kSlots ? String[number] : g_own[number - kSlots];
    return t != nullptr ? t : "";
}

namespace {
// At static destruction both tables are freed.
struct Unload {
    ~Unload() {
        QemFreeNumberedTexts(String, kSlots);
        QemFreeNumberedTexts(g_own, kAllSlots - kSlots);
    }
} g_unload;

// Owner for message boxes: the given window if it has a handle, else the active window, else the
// main window, else none.
HWND ownerOf(CWnd *wnd) {
    if (wnd != nullptr && wnd->m_hWnd != nullptr)
        return wnd->m_hWnd;
    if (HWND active = ::GetActiveWindow())
        return active;
    CWnd *main = AfxGetMainWnd();
    return main != nullptr ? main->m_hWnd : nullptr;
}

// Measures first and then writes; the copy is needed because the measuring call uses up its
// va_list. E.g. "%d" with 42 gives n = 2, a 3-byte buffer for the terminator, then a 2-character
// string. An error or empty result gives "".
std::string vformat(const char *format, va_list args) {
    va_list again;
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (n <= 0)
        return "";
    std::string out(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Truncates to size - 1 characters and terminates whenever size is above zero.
void copyText(char *dest, size_t size, const std::string &text) { snprintf(dest, size, "%s", text.c_str()); }
} // namespace

// caption is a text number, as is every caption in these helpers.
int SftMessage(CWnd *owner, const std::string &text, int caption, UINT type) {
    return ::MessageBox(ownerOf(owner), text.c_str(), SftString(caption), type);
}

// The text of number is the format for the further arguments.
std::string SftFormat(int number, ...) {
    va_list args;
    va_start(args, number);
    std::string out = vformat(SftString(number), args);
    va_end(args);
    return out;
}

void SftHelp(CWnd *owner, DWORD context) { QemHelp(ownerOf(owner), context, SftString(kSftNoHelp)); }

// A limit of zero or less keeps the whole text; otherwise it is cut to limit bytes.
std::string SftItemText(CWnd *dlg, int id, int limit) {
    CString t;
    dlg->GetDlgItemText(id, t);
    std::string s = t.str();
    if (limit > 0 && s.size() > static_cast<size_t>(limit))
        s.resize(static_cast<size_t>(limit));
    return s;
}

// Lists the first NumNodes nodes of the linked node list and selects the item's node; an item with
// no node gets the first node, copied into its name. Returns 0 after an error box only when the
// item names a node not in the list.
QEM_CAPI int32_t GenSoftNodeSetup(_gensoft *item, CComboBox *combo) {
    TSharedGlobal *g = item->Shared;
    bool notFound = item->NodeName[0] != '\0';
    int select = -1;
    combo->ResetContent();
    _netnode *node = g != nullptr ? g->NodeList : nullptr;
    for (uint32_t i = 0; g != nullptr && i < g->NumNodes && node != nullptr; ++i, node = node->Next) {
        combo->AddString(node->NodeName);
        if (strcmp(node->NodeName, item->NodeName) == 0) {
            notFound = false;
            select = static_cast<int>(i);
        }
    }
    if (notFound) {
        ::MessageBox(::GetActiveWindow(), "Computed Channel has a Node Name that is not in the node list!",
                     "Qem Development Error", MB_OK | MB_ICONERROR);
        return 0;
    }
    if (select >= 0) {
        combo->SetCurSel(select);
    } else {
        combo->SetCurSel(0);
        CString t;
        combo->GetWindowText(t);
        copyText(item->NodeName, sizeof item->NodeName, t.str());
    }
    return 1;
}

// Copies the combo's text into the item; an empty name shows message 103 and returns 0.
QEM_CAPI int32_t GenSoftNode_OK(_gensoft *item, CComboBox *combo) {
    CString t;
    combo->GetWindowText(t);
    copyText(item->NodeName, sizeof item->NodeName, t.str());
    if (item->NodeName[0] == '\0') {
        ::MessageBox(::GetActiveWindow(), SftString(103), SftString(kSftCaption), MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    return 1;
}

// Replaces the item's ID list with one entry before checking it, so a rejected ID stays in the
// item. Only the variant refuses an empty ID with message 13; an ID already used by a channel or
// computed channel gives message 14 or 23.
bool SftTakeOutputID(CWnd *dlg, _gensoft *item, bool variant) {
    DeleteChanList(&item->NumIDs, item->IDs);
    item->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
    item->IDs[0] = static_cast<char *>(calloc(1, QEM_ID_SIZE));
    item->NumIDs = 1;
    copyText(item->IDs[0], QEM_ID_SIZE, SftItemText(dlg, IDC_SOFT_ID, QEM_ID_MAXLEN));
    const char *id = item->IDs[0];
    if (variant && id[0] == '\0') {
        SftMessage(dlg, SftString(13));
        return false;
    }
    if (!ValidIDName(id, 1))
        return false;
    if (ChanIDExists(id, item->Shared) || SoftIDExists(id, item->Shared)) {
        SftMessage(dlg, SftString(variant ? 14 : 23));
        return false;
    }
    return true;
}

// With report false it checks silently, so the rate display can call it while the user types.
bool SftInputWord(CWnd *dlg, int id, std::string *word, bool report) {
    *word = SftFirstWord(SftItemText(dlg, id, 32));
    if (word->empty()) {
        if (report)
            SftMessage(dlg, SftString(15));
        return false;
    }
    return ValidIDName(word->c_str(), report ? 1 : 0) != 0;
}

// The old input list is dropped only after the word passes; MakeChanList gets a writable,
// terminated copy of it.
bool SftTakeInput(CWnd *dlg, _gensoft *item, int id, bool report) {
    std::string text;
    if (!SftInputWord(dlg, id, &text, report))
        return false;
    DeleteChanList(&item->NumInputChs, item->InputChIDs);
    item->InputChIDs = nullptr;
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    return MakeChanList(1, buf.data(), &item->NumInputChs, &item->InputChIDs) != 0;
}

// While typing, a window that reads, is above zero and fits int32_t, together with an input that
// takes, sets the factor and the item's input, calls setRate and shows the item's rate; anything
// else shows "? Hz".
void SftShowWindowRate(CWnd *dlg, _gensoft *item, int rateId, int32_t *factor,
                       int32_t (*setRate)(_gensoft *, HWND, int32_t)) {
    uint32_t window = 0;
    if (QemPeekNumber(dlg, IDC_SOFT_PARM, 16, "%lu", &window) && window != 0 &&
        window <= static_cast<uint32_t>(INT32_MAX) && SftTakeInput(dlg, item, IDC_SOFT_INPUT, false)) {
        *factor = static_cast<int32_t>(window);
        setRate(item, nullptr, 0);
        dlg->SetDlgItemText(rateId, (FormatString("%g", item->SampleRate) + " Hz").c_str());
    } else {
        dlg->SetDlgItemText(rateId, "? Hz");
    }
}

// Max is read before min; equal values pass, min above max gives message 97.
bool SftReadFullScale(CWnd *dlg, int minId, int maxId, float *lo, float *hi) {
    if (!QemReadNumber(dlg, maxId, 16, "%g", hi)) {
        SftMessage(dlg, SftString(24));
        return false;
    }
    if (!QemReadNumber(dlg, minId, 16, "%g", lo)) {
        SftMessage(dlg, SftString(25));
        return false;
    }
    if (*lo > *hi) {
        SftMessage(dlg, SftString(97));
        return false;
    }
    return true;
}

// Warns only when there are inputs and at least one is not defined.
void SftWarnUndefinedInputs(CWnd *dlg, _gensoft *item) {
    if (item->NumInputChs > 0 && !AllIDsExist(item->NumInputChs, item->InputChIDs, item->Shared))
        SftMessage(dlg, SftString(kSftInputUndefined), kSftWarnCaption);
}

// The row of the stored input at index is selected; a stored input no longer offered is appended
// with "  ?" so it still shows, and an index outside the list selects nothing.
void SftFillInputCombo(CComboBox &combo, _gensoft *item, const SftInputFilter &filter, int index) {
    combo.ResetContent();
    TSharedGlobal *g = item->Shared;
    const char *first = index >= 0 && index < item->NumInputChs ? item->InputChIDs[index] : nullptr;
    int chosen = -1;
    auto add = [&](const char *id, int32_t dataType, float rate) {
        const int row = combo.AddString(QemInputEntryText(id, dataType, rate).str().c_str());
        if (first != nullptr && strcmp(id, first) == 0)
            chosen = row;
    };
    for (uint32_t i = 0; g != nullptr && i < g->NumChan; ++i) {
        const _genchan *c = g->ChanItems[i];
        if (strcmp(c->NodeName, item->NodeName) != 0 || c->IsMessage)
            continue;
        if (!filter.take(c->ChanDataType, c->IsLogical, c->IsBitmap, c->HasValidFlags))
            continue;
        for (int k = 0; k < c->NumIDs; ++k)
            add(c->IDs[k], c->ChanDataType, c->SampleRate);
    }
    for (uint32_t i = 0; g != nullptr && i < g->NumSoft; ++i) {
        const _gensoft *s = g->SoftItems[i];
        if (s == item || strcmp(s->NodeName, item->NodeName) != 0 || s->IsMessage)
            continue;
        for (int k = 0; k < s->NumIDs; ++k) {
            int32_t type = s->ChanDataType;
            GetChanDataType(s->IDs[k], g, &type);
            if (filter.take(type, s->IsLogical, s->IsBitmap, s->HasValidFlags))
                add(s->IDs[k], type, s->SampleRate);
        }
    }
    if (first != nullptr && chosen < 0)
        chosen = combo.AddString((std::string(first) + "  ?").c_str());
    combo.SetCurSel(chosen);
}

// Only logical channels of the item's node; a stored trigger not offered is appended as it is, and
// an empty one selects nothing.
void SftFillTriggerList(CComboBox &combo, _gensoft *item, const char *trigger) {
    combo.ResetContent();
    TSharedGlobal *g = item->Shared;
    const char *stored = trigger != nullptr ? trigger : "";
    int chosen = -1;
    auto add = [&](const char *id) {
        const int row = combo.AddString(id);
        if (stored[0] != '\0' && strcmp(id, stored) == 0)
            chosen = row;
    };
    for (uint32_t i = 0; g != nullptr && i < g->NumChan; ++i) {
        const _genchan *c = g->ChanItems[i];
        if (strcmp(c->NodeName, item->NodeName) != 0 || c->IsMessage || !c->IsLogical)
            continue;
        for (int k = 0; k < c->NumIDs; ++k)
            add(c->IDs[k]);
    }
    for (uint32_t i = 0; g != nullptr && i < g->NumSoft; ++i) {
        const _gensoft *s = g->SoftItems[i];
        if (s == item || strcmp(s->NodeName, item->NodeName) != 0 || s->IsMessage || !s->IsLogical)
            continue;
        for (int k = 0; k < s->NumIDs; ++k)
            add(s->IDs[k]);
    }
    if (stored[0] != '\0' && chosen < 0)
        chosen = combo.AddString(stored);
    combo.SetCurSel(chosen);
}

// cond is 1-based, so cond 1 selects the first name and 0 selects nothing.
void SftFillCondList(CComboBox &combo, TSharedGlobal *shared, int cond) {
    TQemLabels names = QemLabelsOf(shared, QEM_LBL_TrigCond3Names);
    for (int i = 0; names != nullptr && i < 3 && names[i] != nullptr; ++i)
        combo.AddString(names[i]);
    combo.SetCurSel(cond - 1);
}

// No condition selection stores 0; no trigger selection stores an empty name.
void SftTakeTrigger(CWnd *dlg, CComboBox &cond, CComboBox &trig, int trigId, int16_t *trigCond, char *trigChan,
                    size_t size) {
    *trigCond = static_cast<int16_t>(cond.GetCurSel() + 1);
    snprintf(trigChan, size, "%s", trig.GetCurSel() >= 0 ? SftItemText(dlg, trigId, QEM_ID_MAXLEN).c_str() : "");
    ValidString(trigChan, 0);
}

void SftDescribeFromInput(CWnd *dlg, TSharedGlobal *shared) {
    const std::string id = SftFirstWord(SftItemText(dlg, IDC_SOFT_INPUT, 32));
    char *desc = nullptr;
    if (!id.empty() && GetChanDesc(id.c_str(), shared, &desc) && desc != nullptr)
        dlg->SetDlgItemText(IDC_SOFT_DESC, desc);
}

// symmetric sets min to minus max, e.g. max 5 gives -5; nothing changes when the input is empty or
// has no full scale.
void SftFullScaleFromInput(CWnd *dlg, TSharedGlobal *shared, bool symmetric) {
    const std::string id = SftFirstWord(SftItemText(dlg, IDC_SOFT_INPUT, 32));
    float lo = 0.0f, hi = 0.0f;
    if (id.empty() || !GetChanFS(id.c_str(), shared, &lo, &hi))
        return;
    dlg->SetDlgItemText(IDC_SOFT_FSMAX, FormatString("%g", hi).c_str());
    dlg->SetDlgItemText(IDC_SOFT_FSMIN, FormatString("%g", symmetric ? -hi : lo).c_str());
}

// specText runs only after OK.
int SftRunConfig(CDialog &dlg, _gensoft *item, void (*specText)(_gensoft *)) {
    if (dlg.DoModal() != IDOK)
        return 0;
    specText(item);
    return 1;
}

// ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDlgGenSoft, CDialog)
ON_CBN_SELCHANGE(IDC_SOFT_NODE, OnSelChangeNetNode)
ON_BN_CLICKED(IDC_SOFT_HELP, OnHelp)
END_MESSAGE_MAP()

CDlgGenSoft::CDlgGenSoft(UINT templateId, CWnd *parent, _gensoft *item, int noFullScale)
    : CDialog(templateId, parent), m_pItem(item), m_pShared(item->Shared), m_NoFullScale(noFullScale) {
    // Controls bound by DoDataExchange; the full-scale edits are created only when noFullScale is
    // 0.
    m_pNetNode = new CComboBox;
    m_pID = new CEdit;
    m_pDesc = new CEdit;
    m_pType = new CComboBox;
    m_pUnits = new CEdit;
    if (!m_NoFullScale) {
        m_pFSMax = new CEdit;
        m_pFSMin = new CEdit;
    }
}

CDlgGenSoft::~CDlgGenSoft() {
    delete m_pNetNode;
    delete m_pID;
    delete m_pDesc;
    delete m_pType;
    delete m_pUnits;
    delete m_pFSMax;
    delete m_pFSMin;
}

void CDlgGenSoft::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_SOFT_NODE, *m_pNetNode);
    DDX_Control(dx, IDC_SOFT_ID, *m_pID);
    DDX_Control(dx, IDC_SOFT_DESC, *m_pDesc);
    DDX_Control(dx, IDC_SOFT_TYPE, *m_pType);
    DDX_Control(dx, IDC_SOFT_UNITS, *m_pUnits);
    if (!m_NoFullScale) {
        DDX_Control(dx, IDC_SOFT_FSMAX, *m_pFSMax);
        DDX_Control(dx, IDC_SOFT_FSMIN, *m_pFSMin);
    }
}

// Ends the dialog with IDCANCEL when the item's node is not in the node list.
BOOL CDlgGenSoft::OnInitDialog() {
    CDialog::OnInitDialog();
    if (!GenSoftNodeSetup(m_pItem, m_pNetNode)) {
        EndDialog(IDCANCEL);
        return FALSE;
    }
    m_pID->LimitText(12);
    m_pDesc->LimitText(63);
    m_pUnits->LimitText(15);
    m_pType->LimitText(15);
    if (m_pItem->NumIDs > 0)
        m_pID->SetWindowText(m_pItem->IDs[0]);
    m_pDesc->SetWindowText(m_pItem->Description);
    // A PULSE item gets the rate quantity names; a stored type not among them is added so it can
    // stay shown.
    const bool pulse = m_pItem->Prefix != nullptr && strcmp(m_pItem->Prefix, "PULSE") == 0;
    const int table = pulse ? QEM_LBL_RateQuantityNames : QEM_LBL_QuantityNames;
    TQemLabels names = QemLabelsOf(m_pShared, table);
    bool known = false;
    for (int i = 0; names != nullptr && i < QEM_LABEL_SLOTS[table] && names[i] != nullptr; ++i) {
        m_pType->AddString(names[i]);
        known = known || strcmp(names[i], m_pItem->Type) == 0;
    }
    if (m_pItem->Type[0] != '\0') {
        if (!known)
            m_pType->AddString(m_pItem->Type);
        m_pType->SetWindowText(m_pItem->Type);
    }
    m_pUnits->SetWindowText(m_pItem->Units);
    if (!m_NoFullScale) {
        char buf[64];
        m_pFSMax->LimitText(15);
        m_pFSMin->LimitText(15);
        snprintf(buf, sizeof buf, "%g", static_cast<double>(m_pItem->FSMax));
        m_pFSMax->SetWindowText(buf);
        snprintf(buf, sizeof buf, "%g", static_cast<double>(m_pItem->FSMin));
        m_pFSMin->SetWindowText(buf);
    }
    return TRUE;
}

// Closes only when CheckAndSave returns nonzero.
void CDlgGenSoft::OnOK() {
    if (CheckAndSave())
        EndDialog(IDOK);
}

// Node, ID, description, type and units, then full scale unless it is off; each text is cut to its
// field's limit.
int CDlgGenSoft::CheckCommonFields() {
    if (!GenSoftNode_OK(m_pItem, m_pNetNode))
        return 0;
    if (!SftTakeOutputID(this, m_pItem, false))
        return 0;
    copyText(m_pItem->Description, sizeof m_pItem->Description, SftItemText(this, IDC_SOFT_DESC, 63));
    copyText(m_pItem->Type, sizeof m_pItem->Type, SftItemText(this, IDC_SOFT_TYPE, 15));
    copyText(m_pItem->Units, sizeof m_pItem->Units, SftItemText(this, IDC_SOFT_UNITS, 15));
    ValidString(m_pItem->Description, 0);
    ValidString(m_pItem->Type, 0);
    ValidString(m_pItem->Units, 0);
    if (m_NoFullScale)
        return 1;
    return SftReadFullScale(this, IDC_SOFT_FSMIN, IDC_SOFT_FSMAX, &m_pItem->FSMin, &m_pItem->FSMax) ? 1 : 0;
}

// Inputs belong to a node, so a real change drops the input list before FillInputList refills it.
void CDlgGenSoft::OnSelChangeNetNode() {
    const std::string node = SftItemText(this, IDC_SOFT_NODE, QEM_NODENAME_SIZE - 1);
    if (node.empty() || node == m_pItem->NodeName)
        return;
    copyText(m_pItem->NodeName, sizeof m_pItem->NodeName, node);
    DeleteChanList(&m_pItem->NumInputChs, m_pItem->InputChIDs);
    m_pItem->InputChIDs = nullptr;
    FillInputList();
}

void CDlgGenSoft::OnHelp() { SftHelp(this, m_HelpContext); }

// ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDlgGenSoftVariant, CDialog)
ON_CBN_SELCHANGE(IDC_SOFT_NODE, OnSelChangeNetNode)
ON_BN_CLICKED(IDC_SOFT_HELP, OnHelp)
END_MESSAGE_MAP()

CDlgGenSoftVariant::CDlgGenSoftVariant(UINT templateId, CWnd *parent, _gensoft *item, DWORD helpContext)
    : CDialog(templateId, parent), m_pItem(item), m_pShared(item->Shared), m_HelpContext(helpContext) {
    m_pNetNode = new CComboBox;
    m_pID = new CEdit;
    m_pDesc = new CEdit;
}

CDlgGenSoftVariant::~CDlgGenSoftVariant() {
    delete m_pNetNode;
    delete m_pID;
    delete m_pDesc;
}

void CDlgGenSoftVariant::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_SOFT_NODE, *m_pNetNode);
    DDX_Control(dx, IDC_SOFT_ID, *m_pID);
    DDX_Control(dx, IDC_SOFT_DESC, *m_pDesc);
}

// Like the base but with only node, ID and description, and it centres itself.
BOOL CDlgGenSoftVariant::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    if (!GenSoftNodeSetup(m_pItem, m_pNetNode)) {
        EndDialog(IDCANCEL);
        return FALSE;
    }
    m_pID->LimitText(12);
    m_pDesc->LimitText(63);
    if (m_pItem->NumIDs > 0)
        m_pID->SetWindowText(m_pItem->IDs[0]);
    m_pDesc->SetWindowText(m_pItem->Description);
    return TRUE;
}

void CDlgGenSoftVariant::OnOK() {
    if (CheckAndSave())
        EndDialog(IDOK);
}

// The ID is checked as the variant, so an empty ID is refused with its own message.
int CDlgGenSoftVariant::CheckNodeAndID() {
    if (!GenSoftNode_OK(m_pItem, m_pNetNode))
        return 0;
    return SftTakeOutputID(this, m_pItem, true) ? 1 : 0;
}

// As in CDlgGenSoft, a changed node drops the inputs and refills the list.
void CDlgGenSoftVariant::OnSelChangeNetNode() {
    const std::string node = SftItemText(this, IDC_SOFT_NODE, QEM_NODENAME_SIZE - 1);
    if (node.empty() || node == m_pItem->NodeName)
        return;
    copyText(m_pItem->NodeName, sizeof m_pItem->NodeName, node);
    DeleteChanList(&m_pItem->NumInputChs, m_pItem->InputChIDs);
    m_pItem->InputChIDs = nullptr;
    FillInputList();
}

void CDlgGenSoftVariant::OnHelp() { SftHelp(this, m_HelpContext); }
