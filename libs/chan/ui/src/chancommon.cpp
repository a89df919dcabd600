// What every channel dialog shares: texts, boxes, help, number reading, the common
// base, the list selection and the setup entry's front and page loop.
#include <stdio.h>
#include <string.h>

#include <cmath>

#include "chandlg.h"
#include "chantabs.h"
#include "qemutlui.h"

namespace {

// The numbers the dialogs name their texts by, and the keys of the library's table.
const QemNumberedText kNumbered[] = {
    {kTextCaption, "TEXT_CAP_QEM"},
    {kTextWarnCaption, "TEXT_CAP_QEMWARN"},
    {kTextStrainWarning, "TEXT_DLG_STRAIN_WARNING"},
    {kTextDefined, "TEXT_DLG_DEFINED"},
    {kTextChecked, "TEXT_DLG_CHECKED"},
    {kTextBoardKind, "TEXT_DLG_BOARD_KIND"},
    {4, "TEXT_DLG_NO_TIMER"},
    {35, "TEXT_DLG_NO_HELP"},
    {102, "TEXT_DLG_DVM_CAPTION"},
    {103, "TEXT_DLG_SCOPE_CAPTION"},
    {125, "TEXT_DLG_VOLTSFS_RANGE"},
};
// Text numbers from 0 to 499 can hold a loaded text; any other number reads as empty.
constexpr int kSlots = 500;

const AfxDlgItem kListSelect[] = {
    {IDC_LISTSELECT, AfxCtl::ListBox, LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, "", 8, 8, 200, 100},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 50, 114, 50, 14},
    {IDCANCEL, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "Cancel", 116, 114, 50, 14},
};
// Template 429 has a blank caption because CDlgListSelect sets its title at run time.
const AfxDlgTemplate kTemplates[] = {
    {429, "", 216, 136, "Helv", 8, kListSelect, sizeof kListSelect / sizeof kListSelect[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

} // namespace

const char *ChnString(int number) {
    // Loaded at first use: the program loads the message table after the libraries.
    static char *slots[kSlots] = {};
    // A function-local static is initialised once, on the first call, so the table is loaded only
    // then.
    static const bool loaded = [] {
        QemLoadNumberedTexts(slots, kSlots, kNumbered, sizeof kNumbered / sizeof kNumbered[0]);
        return true;
    }();
    (void)loaded;
    // A number that is out of range or was never loaded gives an empty string, not a null pointer.
    if (number < 0 || number >= kSlots || slots[number] == nullptr) return "";
    return slots[number];
}

// The owner is the given window, else the active window, else the main window. When none of these
// exists the result is null.
HWND ChnOwner(CWnd *wnd) {
    if (wnd != nullptr && wnd->m_hWnd != nullptr) return wnd->m_hWnd;
    if (HWND active = ::GetActiveWindow()) return active;
    CWnd *main = AfxGetMainWnd();
    return main != nullptr ? main->m_hWnd : nullptr;
}

int ChnMessage(CWnd *owner, const std::string &text, ChnBox kind) {
    struct Look {
        int caption;
        UINT type;
    };
    // The rows are indexed by the ChnBox value, so their order must follow that enum and kind must
    // lie within its five values.
    static const Look kLooks[] = {
        {kTextCaption, MB_OK | MB_ICONINFORMATION},
        {kTextCaption, MB_OK | MB_ICONEXCLAMATION},
        {kTextCaption, MB_YESNO | MB_ICONQUESTION},
        {kTextWarnCaption, MB_OK | MB_ICONINFORMATION},
        {kTextCaption, MB_OK | MB_ICONSTOP},
    };
    const Look &l = kLooks[static_cast<int>(kind)];
    return ::MessageBox(ChnOwner(owner), text.c_str(), ChnString(l.caption), l.type);
}

// The list's pixel width is converted into dialog units and split by the shares. Example: if 1000
// units map to 1500 px, perUnit is 1.5; a 300 px list with share 0.5 gives 300/1.5*0.5 = 100
// units. The heading gets the same stops, so its columns line up with the list's.
void ChnListTabStops(CDialog *dlg, CListBox &list, CListBox *heading, std::initializer_list<double> shares) {
    CRect px;
    list.GetClientRect(&px);
    CRect thousand(0, 0, 1000, 0);
    dlg->MapDialogRect(&thousand);
    const double perUnit = thousand.Width() / 1000.0;
    std::vector<int> stops;
    for (double s : shares) stops.push_back(perUnit > 0.0 ? static_cast<int>(px.Width() / perUnit * s) : 0);
    list.SetTabStops(static_cast<int>(stops.size()), stops.data());
    if (heading != nullptr) heading->SetTabStops(static_cast<int>(stops.size()), stops.data());
}

void ChnHelp(CWnd *owner, DWORD context) { QemHelp(ChnOwner(owner), context, T("TEXT_DLG_NO_HELP").c_str()); }

// %g keeps six significant digits, so 1234567 becomes "1.23457e+06".
std::string ChnG(double value) {
    char buf[64];
    snprintf(buf, sizeof buf, "%g", value);
    return buf;
}

// A limit of 0 or less keeps the whole text; otherwise the text is cut to at most limit bytes.
std::string ChnItemText(CWnd *dlg, int id, int limit) {
    CString t;
    dlg->GetDlgItemText(id, t);
    std::string s = t.str();
    if (limit > 0 && static_cast<int>(s.size()) > limit) s.resize(static_cast<size_t>(limit));
    return s;
}

bool ChnReadFloat(CWnd *dlg, int id, float *out, int limit) {
    return QemReadNumber(dlg, id, limit, "%f", out);
}

// snprintf always terminates the copy, so text longer than size-1 bytes is cut short.
void ChnCopy(char *dest, size_t size, const std::string &text) {
    if (dest == nullptr || size == 0) return;
    snprintf(dest, size, "%s", text.c_str());
}

const char *ChnFirstID(const _genchan *c) { return chan::FirstID(c); }

// ---------------------------------------------------------------------------------

CDlgCommon::CDlgCommon(UINT templateId, CWnd *parent) : CDialog(templateId, parent) {}
CDlgCommon::~CDlgCommon() = default;

// ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDlgListSelect, CDlgCommon)
ON_LBN_DBLCLK(IDC_LISTSELECT, OnDblClk)
END_MESSAGE_MAP()

CDlgListSelect::CDlgListSelect(CWnd *parent, int count, const char *const *texts, const char *title, int *chosen)
    : CDlgCommon(429, parent), count_(count), texts_(texts), title_(title != nullptr ? title : ""), chosen_(chosen) {}

BOOL CDlgListSelect::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    SetWindowText(title_.c_str());
    auto *list = static_cast<CListBox *>(GetDlgItem(IDC_LISTSELECT));
    for (int i = 0; i < count_ && texts_ != nullptr; ++i) list->AddString(texts_[i]);
    // The first row is preselected, so OK without a click returns row 0.
    if (list->GetCount() > 0) list->SetCurSel(0);
    return TRUE;
}

void CDlgListSelect::OnOK() {
    // GetCurSel gives -1 when no row is selected.
    if (chosen_ != nullptr) *chosen_ = static_cast<CListBox *>(GetDlgItem(IDC_LISTSELECT))->GetCurSel();
    EndDialog(IDOK);
}

void CDlgListSelect::OnDblClk() { OnOK(); }

// ---------------------------------------------------------------------------------

int ChanConfigRun(const ChanConfigFamily &f, _genchan *c, int mode, const char *orderNode, const char *orderConn) {
    if (c == nullptr) return 0;
    int page2 = 0;
    // Mode 1 creates a new channel. It first needs a free connection, then a default chosen from
    // the list.
    if (mode == 1) {
        const int found = f.nextConnOf != nullptr ? f.nextConnOf(c) : f.nextConn(c->Shared, c->NodeName, c->ConnID);
        if (!found) {
            ChnMessage(nullptr, F("TEXT_DLG_NO_CONN_AVAIL", ChanTypeName(c)));
            return 0;
        }
        int row = 0;
        CDlgListSelect select(nullptr, f.defaultCount, f.defaults, T("TEXT_DLG_SELECT_DEFAULT").c_str(),
                              &row);
        if (select.DoModal() != IDOK) return 0;
        // Row 0, a cancelled pick and any row outside the defaults all leave the channel blank and
        // send it through page 2.
        if (row > 0 && row < f.defaultCount) {
            f.setDefault(row, f.defaults[row], c);
            f.check(ChnOwner(nullptr), c);
        } else {
            // A blank channel has to pass through page 2.
            page2 = 1;
        }
    }
    return ChanPageLoop(f, c, page2, orderNode, orderConn);
}

const char *ChanTypeName(const _genchan *c) {
    const TSharedGlobal *g = c != nullptr ? c->Shared : nullptr;
    if (g == nullptr || g->ChanMods == nullptr || c->TypeIdx < 0 || c->TypeIdx >= g->NumChanMods) return "";
    const char *name = g->ChanMods[c->TypeIdx].name;
    return name != nullptr ? name : "";
}

// page1 may set page2, and page2 may set back to return to page 1. A cancel on either page returns
// 0 without building the spec, and f.spec runs only after a complete pass.
int ChanPageLoop(const ChanConfigFamily &f, _genchan *c, int page2, const char *orderNode, const char *orderConn) {
    for (;;) {
        if (f.page1(c, &page2, orderNode, orderConn) != IDOK) return 0;
        int back = 0;
        if (page2 == 0) break;
        if (f.page2(c, &back, &page2) != IDOK) return 0;
        if (back == 0) break;
    }
    f.spec(c);
    return 1;
}
