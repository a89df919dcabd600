// The zero adjust value dialog (420) and the group calibration summaries (421, 422).
#include <stdio.h>
#include <string.h>

#include <cmath>

#include "chandlg.h"
#include "chantabs.h"
#include "mfc/afxres.h"
#include "qemlookup.h"
#include "qemutlui.h"

namespace {

// IDC_HEADING is shared by both summaries, so one ID serves the tab-stopped caption row in either
// template.
enum : int {
    IDC_HEADING = 15004,
    IDC_RESULTS = 15701,
    IDC_ZERORESULTS = 15702,
    IDC_MOREINFO = 15703,
    IDC_ZEROVALUE = 16101,
    IDC_ZEROUNITS = 16102,
};
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
// LBS_NOTIFY lets a double-click in the results list reach OnMoreInfo; the tab stops form the
// columns.
constexpr DWORD kListStyle = LBS_NOTIFY | LBS_USETABSTOPS | WS_VSCROLL | WS_BORDER | WS_TABSTOP;

const AfxDlgItem kZeroValue[] = {
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Engineering Value to be used for Zero Adjust"},
    {IDC_ZEROVALUE, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 0, 0, 0, 0, 1},
    {IDC_ZEROUNITS, AfxCtl::Static, SS_LEFT, "", 0, 0, 0, 0, 1},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
};
// The heading is a one-row list box above the results list. It gets the same tab stops so the
// caption columns line up with the rows.
const AfxDlgItem kCheckSummary[] = {
    {IDC_HEADING, AfxCtl::ListBox, LBS_USETABSTOPS | LBS_NOINTEGRALHEIGHT, "", 7, 7, 246, 12},
    {IDC_RESULTS, AfxCtl::ListBox, kListStyle, "", 7, 20, 246, 110},
    {IDC_MOREINFO, AfxCtl::Button, kPush, "&More Info", 30, 138, 56, 14},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "Close", 102, 138, 56, 14},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help", 174, 138, 56, 14},
};
const AfxDlgItem kZeroSummary[] = {
    {IDC_HEADING, AfxCtl::ListBox, LBS_USETABSTOPS | LBS_NOINTEGRALHEIGHT, "", 7, 7, 246, 12},
    {IDC_ZERORESULTS, AfxCtl::ListBox, kListStyle, "", 7, 20, 246, 110},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "Close", 102, 138, 56, 14},
};

const AfxDlgTemplate kTemplates[] = {
    {420, "", 220, 0, "Helv", 8, AFX_RES_TABLE(kZeroValue)},
    {421, "Group Calibration Check Summary", 260, 160, "Helv", 8, AFX_RES_TABLE(kCheckSummary)},
    {422, "Group Calibration Zero Adjust Summary", 260, 160, "Helv", 8, AFX_RES_TABLE(kZeroSummary)},
};
// Registers the three templates at static initialisation, before any summary or value dialog is
// created.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Uses the same format switch as the slope plot's deviation line: fixed point with two decimals
// below 1000%, exponent from 1000% up.
std::string Percent(double p) { return FormatString(std::fabs(p) >= 1000.0 ? "%9.2e" : "%6.2f", p); }

// Refills the list and gives back the selected row (row 0 when there was none).
template <typename Fill>
void Refill(CListBox &list, Fill fill) {
    // Keeps the row position, not the item itself. Redraw is off while the list is emptied and
    // refilled.
    const int kept = list.GetCurSel();
    list.SetRedraw(FALSE);
    list.ResetContent();
    fill();
    list.SetRedraw(TRUE);
    list.SetCurSel(kept >= 0 ? kept : 0);
}

} // namespace

// ---------------------------------------------------------------------------------

CDlgZeroAdjustValue::CDlgZeroAdjustValue(CWnd *parent, int count, _ptrList *channels, float *value)
    : CDlgCommon(420, parent), count_(count), channels_(channels), value_(value) {}

BOOL CDlgZeroAdjustValue::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    static_cast<CEdit *>(GetDlgItem(IDC_ZEROVALUE))->LimitText(15);
    // The caption uses the head of the channel list; with no list, first is null.
    const _genchan *first = channels_ != nullptr ? static_cast<const _genchan *>(channels_->data) : nullptr;
    SetWindowText(count_ == 1 ? F("TEXT_CALIBRATION", ChnFirstID(first)).c_str() : "Qem Group Calibration");
    SetDlgItemText(IDC_ZEROVALUE, "0");
    char units[64] = {};
    // Shows the units when every channel shares one, else "(Units vary)".
    SetDlgItemText(IDC_ZEROUNITS, SameGrpChanUnits(channels_, units) ? units : "(Units vary)");
    return TRUE;
}

// On a parse failure this returns 0 with a message, so OnOK leaves the dialog open.
int CDlgZeroAdjustValue::ReadValue() {
    if (!ChnReadFloat(this, IDC_ZEROVALUE, value_)) {
        ChnMessage(this, "Zero adjust engineering value is undefined.");
        return 0;
    }
    return 1;
}

void CDlgZeroAdjustValue::OnOK() {
    if (ReadValue()) EndDialog(IDOK);
}

// ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDlgGrpCalCheckSummary, CDlgCommon)
ON_BN_CLICKED(IDC_MOREINFO, OnMoreInfo)
ON_LBN_DBLCLK(IDC_RESULTS, OnMoreInfo)
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CDlgGrpCalCheckSummary::CDlgGrpCalCheckSummary(CWnd *parent, _ptrList *results, int compare)
    : CDlgCommon(421, parent), results_(results), compare_(compare), m_pHeading(new CResTabCaption(&m_List)),
      m_Face(GetSysColor(COLOR_BTNFACE)) {}

// The heading control is created in the constructor and owned by the dialog.
CDlgGrpCalCheckSummary::~CDlgGrpCalCheckSummary() { delete m_pHeading; }

void CDlgGrpCalCheckSummary::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_RESULTS, m_List);
    DDX_Control(dx, IDC_HEADING, *m_pHeading);
}

BOOL CDlgGrpCalCheckSummary::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    // The tab stops are fractions of the list width, applied to both the heading and the list.
    ChnListTabStops(this, m_List, m_pHeading, {0.30, 0.50, 0.725});
    m_pHeading->AddString("Channel ID\tMaxDev(%)\tMaxDev(Eng)\tUnits");
    FillList();
    return TRUE;
}

void CDlgGrpCalCheckSummary::FillList() {
    Refill(m_List, [this] {
        // Adds one row per result in list order; OnMoreInfo relies on row i being the i-th node.
        for (_ptrList *p = results_; p != nullptr; p = p->next) {
            const auto *r = static_cast<const CalCheckResult *>(p->data);
            const _genchan *c = r->Channel;
            const _genxdcr *x = r->Block;
            const float dev = GenXdcrMaxCalDev(x->CalSlope, x->CalIntercept, r->Slope, r->Intercept, c->FSMin, c->FSMax);
            const double span = static_cast<double>(c->FSMax) - c->FSMin;
            // Uses the same percent-of-span rule as the slope plot: a zero span reports 0.
            const double pct = span != 0.0 ? dev * 100.0 / span : 0.0;
            m_List.AddString(FormatString("%s\t%s\t%g\t%s", ChnFirstID(c), Percent(pct).c_str(),
                                          static_cast<double>(dev), c->Units)
                                 .c_str());
        }
    });
}

// Walks the results list to the selected row and opens its slope plot modally, then returns focus
// to the list.
void CDlgGrpCalCheckSummary::OnMoreInfo() {
    const int row = m_List.GetCurSel();
    if (row < 0) return;
    _ptrList *p = results_;
    for (int i = 0; p != nullptr && i < row; ++i) p = p->next;
    if (p == nullptr) return;
    GenXdcrCalChkInfo(static_cast<CalCheckResult *>(p->data), compare_);
    m_List.SetFocus();
}

void CDlgGrpCalCheckSummary::OnHelp() { ChnHelp(this, 2821); }

HBRUSH CDlgGrpCalCheckSummary::OnCtlColor(CDC *dc, CWnd *wnd, UINT kind) {
    // The heading is painted with the button-face brush so it reads as a caption rather than a
    // list.
    if (wnd != nullptr && wnd->GetDlgCtrlID() == IDC_HEADING) return &m_Face;
    return CWnd::OnCtlColor(dc, wnd, kind);
}

// ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDlgGrpZeroAdjSummary, CDlgCommon)
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CDlgGrpZeroAdjSummary::CDlgGrpZeroAdjSummary(CWnd *parent, _ptrList *channels, _ptrList *results)
    : CDlgCommon(422, parent), channels_(channels), results_(results), m_pHeading(new CResTabCaption(&m_List)),
      m_Face(GetSysColor(COLOR_BTNFACE)) {}

CDlgGrpZeroAdjSummary::~CDlgGrpZeroAdjSummary() { delete m_pHeading; }

void CDlgGrpZeroAdjSummary::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_ZERORESULTS, m_List);
    DDX_Control(dx, IDC_HEADING, *m_pHeading);
}

BOOL CDlgGrpZeroAdjSummary::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    ChnListTabStops(this, m_List, m_pHeading, {0.33, 0.67});
    m_pHeading->AddString("Channel ID\tZero Adjustment\tUnits");
    FillByChannels();
    return TRUE;
}

namespace {
// One row holds the channel's first ID, the adjustment and the channel's units.
std::string ZeroLine(const TZeroAdjRecord *r) {
    return FormatString("%s\t%g\t%s", ChnFirstID(r->Channel), static_cast<double>(r->Adjustment), r->Channel->Units);
}
} // namespace

// Lists the records in the order of the results list.
void CDlgGrpZeroAdjSummary::FillByResults() {
    Refill(m_List, [this] {
        for (_ptrList *p = results_; p != nullptr; p = p->next)
            m_List.AddString(ZeroLine(static_cast<const TZeroAdjRecord *>(p->data)).c_str());
    });
}

// Lists the records in channel order, matching by first ID. A channel with no record is left out,
// and where IDs repeat the first matching record is used.
void CDlgGrpZeroAdjSummary::FillByChannels() {
    Refill(m_List, [this] {
        for (_ptrList *c = channels_; c != nullptr; c = c->next) {
            const char *id = ChnFirstID(static_cast<const _genchan *>(c->data));
            for (_ptrList *p = results_; p != nullptr; p = p->next) {
                const auto *r = static_cast<const TZeroAdjRecord *>(p->data);
                if (strcmp(ChnFirstID(r->Channel), id) == 0) {
                    m_List.AddString(ZeroLine(r).c_str());
                    break;
                }
            }
        }
    });
}

// The heading is painted with the same button-face brush as in the check summary.
HBRUSH CDlgGrpZeroAdjSummary::OnCtlColor(CDC *dc, CWnd *wnd, UINT kind) {
    if (wnd != nullptr && wnd->GetDlgCtrlID() == IDC_HEADING) return &m_Face;
    return CWnd::OnCtlColor(dc, wnd, kind);
}
