// The calibration dialogs: options (400) and the slope plot of a calibration check (401).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>

#include "chandlg.h"
#include "mfc/afxres.h"
#include "qemutlui.h"

namespace {

// Resource IDs of the two templates registered below; CDlgCalOptions and CDlgCalSlopePlot pass
// them to CDlgCommon, so each must match an entry in kTemplates.
constexpr UINT IDD_CALOPTIONS = 400;
constexpr UINT IDD_CALSLOPEPLOT = 401;
// Control IDs shared by the templates and the message maps. IDC_OPTCHECK to IDC_OPTLOOP must stay
// consecutive (15603 to 15606), because CheckRadioButton selects across that ID range.
enum : int {
    IDC_CALOPTHEAD = 15601,
    IDC_OPTCHECK = 15603,
    IDC_OPTDELETE = 15604,
    IDC_OPTZERO = 15605,
    IDC_OPTLOOP = 15606,
    IDC_LOOPCOUNT = 15607,
    IDC_COLHEAD1 = 15704,
    IDC_COLHEAD2 = 15705,
    IDC_PLOT = 16201,
    IDC_SLOPE1 = 16202,
    IDC_ICPT1 = 16203,
    IDC_SLOPE2 = 16204,
    IDC_ICPT2 = 16205,
    IDC_SLOPEUNITS = 16206,
    IDC_ICPTUNITS = 16207,
    IDC_MAXDEV = 16208,
    IDC_NOTE = 16209,
};
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;

// WS_GROUP on the first radio starts the group that the three radios after it join, so the four
// act as one set of choices.
const AfxDlgItem kOptions[] = {
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Calibration(s) Defined"},
    {IDC_CALOPTHEAD, AfxCtl::Static, SS_LEFT, ""},
    {IDC_OPTCHECK, AfxCtl::Button, kRadio | WS_GROUP, "Check Calibration"},
    {IDC_OPTDELETE, AfxCtl::Button, kRadio, "Delete Calibration"},
    {IDC_OPTZERO, AfxCtl::Button, kRadio, "Zero Adjust Calibration"},
    {IDC_OPTLOOP, AfxCtl::Button, kRadio, "Shunt Calibration Loop =", 0, 0, 0, 0, 1},
    {IDC_LOOPCOUNT, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 0, 0, 0, 0, 1},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help"},
};

// The layout is in dialog units: a deviation line, the plot, then a two-column table of slope and
// intercept with their units, a note row and the buttons.
const AfxDlgItem kSlopePlot[] = {
    {IDC_MAXDEV, AfxCtl::Static, SS_LEFT, "", 7, 6, 316, 10},
    {IDC_PLOT, AfxCtl::Static, SS_LEFT, "", 7, 20, 316, 160},
    {IDC_COLHEAD1, AfxCtl::Static, SS_LEFT, "", 75, 186, 80, 10},
    {IDC_COLHEAD2, AfxCtl::Static, SS_LEFT, "", 160, 186, 80, 10},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Slope", 7, 198, 64, 10},
    {IDC_SLOPE1, AfxCtl::Static, SS_LEFT, "", 75, 198, 80, 10},
    {IDC_SLOPE2, AfxCtl::Static, SS_LEFT, "", 160, 198, 80, 10},
    {IDC_SLOPEUNITS, AfxCtl::Static, SS_LEFT, "", 245, 198, 78, 10},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Intercept", 7, 210, 64, 10},
    {IDC_ICPT1, AfxCtl::Static, SS_LEFT, "", 75, 210, 80, 10},
    {IDC_ICPT2, AfxCtl::Static, SS_LEFT, "", 160, 210, 80, 10},
    {IDC_ICPTUNITS, AfxCtl::Static, SS_LEFT, "", 245, 210, 78, 10},
    {IDC_NOTE, AfxCtl::Static, SS_LEFT, "", 7, 224, 316, 10},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 105, 240, 50, 14},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help", 175, 240, 50, 14},
};

// The options template gives a height of 0 while the slope plot gives a full 330 by 262 size.
const AfxDlgTemplate kTemplates[] = {
    {IDD_CALOPTIONS, "", 230, 0, "Helv", 8, AFX_RES_TABLE(kOptions)},
    {IDD_CALSLOPEPLOT, "", 330, 262, "Helv", 8, AFX_RES_TABLE(kSlopePlot)},
};
// The templates are registered during static initialisation, before either dialog can be created;
// the bool only exists to run the lambda.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// A single channel gets a caption from the message table naming its first ID; any other count gets
// the fixed group caption.
std::string CalCaption(int count, const _genchan *first) {
    return count == 1 ? F("TEXT_CALIBRATION", ChnFirstID(first)) : std::string("Qem Group Calibration");
}

} // namespace

// ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDlgCalOptions, CDlgCommon)
ON_BN_CLICKED(IDC_OPTCHECK, OnRadio)
ON_BN_CLICKED(IDC_OPTDELETE, OnRadio)
ON_BN_CLICKED(IDC_OPTZERO, OnRadio)
ON_BN_CLICKED(IDC_OPTLOOP, OnRadio)
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
END_MESSAGE_MAP()

CDlgCalOptions::CDlgCalOptions(CWnd *parent, int count, _genchan *first, int loopClass, int *option, long *loops)
    : CDlgCommon(IDD_CALOPTIONS, parent), count_(count), first_(first), loopClass_(loopClass), option_(option),
      loops_(loops) {}

BOOL CDlgCalOptions::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    static_cast<CEdit *>(GetDlgItem(IDC_LOOPCOUNT))->LimitText(15);
    // The caption names the channel ("Qem Calibration : <%s>") as the message table spells it.
    SetWindowText(CalCaption(count_, first_).c_str());
    // Maps the stored option (1 check, 2 delete, 3 zero adjust, 4 loop) to a radio button. Option
    // 4 falls back to Check when loopClass_ is 0, since the loop button is disabled then. Any
    // other value also selects Check.
    int radio = IDC_OPTCHECK;
    switch (*option_) {
    case 2: radio = IDC_OPTDELETE; break;
    case 3: radio = IDC_OPTZERO; break;
    case 4: radio = loopClass_ != 0 ? IDC_OPTLOOP : IDC_OPTCHECK; break;
    default: break;
    }
    CheckRadioButton(IDC_OPTCHECK, IDC_OPTLOOP, radio);
    if (loopClass_ != 0) {
        SetDlgItemText(IDC_LOOPCOUNT, FormatString("%ld", *loops_).c_str());
    } else {
        // Without a loop class the loop radio is disabled and no count is shown, so ReadOption can
        // never reach the loop branch.
        GetDlgItem(IDC_OPTLOOP)->EnableWindow(FALSE);
        SetDlgItemText(IDC_LOOPCOUNT, "");
    }
    // The count edit is usable only while the loop radio is selected; OnRadio keeps it in step
    // when the user changes the selection.
    GetDlgItem(IDC_LOOPCOUNT)->EnableWindow(radio == IDC_OPTLOOP);
    if (count_ == 1)
        SetDlgItemText(IDC_CALOPTHEAD, FormatString("Calibration Date = %s", first_ != nullptr ? first_->CalDate : "").c_str());
    else
        SetDlgItemText(IDC_CALOPTHEAD, FormatString("Channels Selected = %ld", static_cast<long>(count_)).c_str());
    return TRUE;
}

void CDlgCalOptions::OnRadio() {
    GetDlgItem(IDC_LOOPCOUNT)->EnableWindow(IsDlgButtonChecked(IDC_OPTLOOP) == BST_CHECKED);
}

// Writes the selected radio back to *option_. Only the loop choice validates input and sets
// *loops_. A return of 0 means a message was shown and the dialog must stay open.
int CDlgCalOptions::ReadOption() {
    if (IsDlgButtonChecked(IDC_OPTCHECK) == BST_CHECKED) {
        *option_ = 1;
    } else if (IsDlgButtonChecked(IDC_OPTZERO) == BST_CHECKED) {
        *option_ = 3;
    } else if (IsDlgButtonChecked(IDC_OPTDELETE) == BST_CHECKED) {
        *option_ = 2;
    } else if (IsDlgButtonChecked(IDC_OPTLOOP) == BST_CHECKED) {
        *option_ = 4;
        int32_t n = 0;
        // Reads up to 15 characters as "%ld". If the edit does not parse, *loops_ keeps its old
        // value.
        if (!QemReadNumber(this, IDC_LOOPCOUNT, 15, "%ld", &n)) {
            ChnMessage(this, "The Shunt Loop Count is not defined.");
            return 0;
        }
        // Only counts from 1 to 1000 are accepted; 0 or 1001, for example, are rejected and leave
        // *loops_ unchanged.
        if (n < 1 || n > 1000) {
            ChnMessage(this, "The Shunt Loop Count is limited to the range of 1 to 1000.");
            return 0;
        }
        *loops_ = n;
    }
    return 1;
}

// The dialog closes only when ReadOption accepts the input; otherwise it stays open with the
// message shown.
void CDlgCalOptions::OnOK() {
    if (ReadOption()) EndDialog(IDOK);
}

void CDlgCalOptions::OnHelp() { ChnHelp(this, 2816); }

// ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CCalPlotCtrl, CStatic)
ON_WM_PAINT()
END_MESSAGE_MAP()

void CCalPlotCtrl::OnPaint() {
    // The CPaintDC validates the update region. The drawing itself is done by the owner's DrawPlot
    // through its own client DC.
    CPaintDC dc(this);
    owner_->DrawPlot();
}

BEGIN_MESSAGE_MAP(CDlgCalSlopePlot, CDlgCommon)
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
END_MESSAGE_MAP()

CDlgCalSlopePlot::CDlgCalSlopePlot(CWnd *parent, CalCheckResult *result, int compare)
    : CDlgCommon(IDD_CALSLOPEPLOT, parent), m_pResult(result), m_Compare(compare), m_Plot(this) {}

// Subclassing the plot static routes its WM_PAINT to CCalPlotCtrl::OnPaint. Until this attaches
// m_hWnd, DrawPlot returns early.
void CDlgCalSlopePlot::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_PLOT, m_Plot);
}

BOOL CDlgCalSlopePlot::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    _genchan *c = m_pResult->Channel;
    _genxdcr *x = m_pResult->Block;
    int zeroAdj = 0;
    float adjustment = 0.0f;
    // The zero-adjust flag and amount come from the channel's calibration date and block, and are
    // used only for the note line.
    GenXdcrCalcZeroAdj(c->CalDate, x, &zeroAdj, &adjustment);
    const float dev = GenXdcrMaxCalDev(x->CalSlope, x->CalIntercept, m_pResult->Slope, m_pResult->Intercept, c->FSMin,
                                       c->FSMax);
    // Expresses the deviation as a percent of full scale. For example, dev 0.5 with FSMin -10 and
    // FSMax 10 gives a span of 20 and 2.5%. A zero span reports 0% rather than dividing.
    const double span = static_cast<double>(c->FSMax) - c->FSMin;
    const double percent = span != 0.0 ? dev * 100.0 / span : 0.0;
    TSharedGlobal *g = c->Shared;
    // Without a shared global, the trace is red on a black screen.
    m_Trace = QemTraceColour(g != nullptr ? g->ScopeTraceColor : TRACE_RED);
    m_Back = QemScreenColour(g != nullptr ? g->ScopeScreenColor : TRACE_BLACK);
    // In compare mode the columns read Manual and AVT; otherwise the defined and checked labels
    // come from the message table.
    m_Name1 = m_Compare ? "Manual" : ChnString(kTextDefined);
    m_Name2 = m_Compare ? "AVT" : ChnString(kTextChecked);
    SetDlgItemText(IDC_COLHEAD1, m_Name1.c_str());
    SetDlgItemText(IDC_COLHEAD2, m_Name2.c_str());
    SetWindowText(FormatString("Qem Calibration Check : <%s>", ChnFirstID(c)).c_str());
    SetDlgItemText(IDC_SLOPE1, ChnG(x->CalSlope).c_str());
    SetDlgItemText(IDC_ICPT1, ChnG(x->CalIntercept).c_str());
    SetDlgItemText(IDC_SLOPE2, ChnG(m_pResult->Slope).c_str());
    SetDlgItemText(IDC_ICPT2, ChnG(m_pResult->Intercept).c_str());
    SetDlgItemText(IDC_SLOPEUNITS, FormatString("%s / %s", c->Units, x->SigUnits).c_str());
    SetDlgItemText(IDC_ICPTUNITS, c->Units);
    // The note appears only when the defined intercept includes a zero adjustment and this is not
    // an AVT comparison.
    if (zeroAdj && !m_Compare)
        SetDlgItemText(IDC_NOTE, FormatString("*%s Intercept based on Cal Zero Adjust of %g %s", m_Name1.c_str(),
                                              static_cast<double>(adjustment), c->Units)
                                     .c_str());
    // Below 1000% the value uses fixed point, so 2.5 becomes "  2.50"; from 1000% up it switches
    // to an exponent, so 12345 becomes " 1.23e+04".
    const std::string pct = FormatString(std::fabs(percent) >= 1000.0 ? "%9.2e" : "%6.2f", percent);
    SetDlgItemText(IDC_MAXDEV,
                   FormatString("Max Deviation = %g %s (%s%%)", static_cast<double>(dev), c->Units, pct.c_str()).c_str());
    DrawPlot();
    return TRUE;
}

void CDlgCalSlopePlot::OnHelp() { ChnHelp(this, m_Compare ? 2822 : 2820); }

// Picks the axis label decimals from the larger magnitude times 9.99. FSMax 10 gives e = 99.9 and
// 5 - 1 = 4 decimals; 5000 gives e = 49950 and 1 decimal. An e from 100000 upwards gives 0
// decimals, and an e below 1 or of 1e7 and above gives -1, meaning exponent format.
void CDlgCalSlopePlot::SetAxisDigits(float a, float b) {
    const double e = std::max(std::fabs(static_cast<double>(a)), std::fabs(static_cast<double>(b))) * 9.99;
    if (e < 1.0 || e >= 10000000.0) m_Digits = -1;
    else if (e >= 100000.0) m_Digits = 0;
    else m_Digits = 5 - static_cast<int>(std::floor(std::log10(e)));
}

// Uses fixed format when the digit count is 0 to 5 and the value is under that count's limit, else
// "%+9.2e"; text must hold 32 bytes.
void CDlgCalSlopePlot::FormatAxisValue(char *text, float value) {
    static const double kLimit[6] = {9999999.9, 99999.9, 9999.99, 999.999, 99.9999, 9.99999};
    static const char *const kFixed[6] = {"%+8.0f", "%+8.1f", "%+8.2f", "%+8.3f", "%+8.4f", "%+8.5f"};
    const double v = value;
    if (m_Digits >= 0 && m_Digits <= 5 && std::fabs(v) < kLimit[m_Digits])
        snprintf(text, 32, kFixed[m_Digits], v);
    else
        snprintf(text, 32, "%+9.2e", v);
}

// Draws into an off-screen bitmap and copies it to the control with one BitBlt, so each repaint
// lands in one step. It runs from OnInitDialog and on every paint of the control.
void CDlgCalSlopePlot::DrawPlot() {
    if (m_Plot.m_hWnd == nullptr) return;
    _genchan *c = m_pResult->Channel;
    _genxdcr *x = m_pResult->Block;
    CRect rc;
    m_Plot.GetClientRect(&rc);
    if (rc.Width() <= 0 || rc.Height() <= 0) return;
    CClientDC screen(&m_Plot);
    CDC dc;
    dc.CreateCompatibleDC(&screen);
    CBitmap bitmap;
    bitmap.CreateCompatibleBitmap(&screen, rc.Width(), rc.Height());
    CBitmap *oldBitmap = dc.SelectObject(&bitmap);
    dc.FillSolidRect(0, 0, rc.Width(), rc.Height(), GetSysColor(COLOR_BTNFACE));

    // A 32000 by 32000 logical space is stretched anisotropically onto the control, so every
    // position below is a fraction of L whatever the control's shape.
    constexpr int L = 32000;
    dc.SetMapMode(MM_ANISOTROPIC);
    dc.SetWindowExt(L, L);
    dc.SetViewportExt(rc.Width(), rc.Height());
    // The plot box starts at 15% across and is 84% of L on each side. With L = 32000, plotTop =
    // 13760 - 13440 = 320 and plotBottom = 27200. The bottom band then begins at 29600 - 2400 =
    // 27200, right under the box.
    const int x0 = L * 15 / 100, w = L * 84 / 100;
    const int bandH = L * 15 / 100;
    const int plotTop = L * 43 / 100 - w / 2, plotBottom = plotTop + w;
    const int bottomTop = L * 925 / 1000 - bandH / 2;

    // Bold Arial in proportion to the control: 16 points for a band 100 pixels high.
    const int pixelBand = rc.Height() * 15 / 100;
    // The integer steps run in order. A 160 px control gives pixelBand 24, then 384/100 = 3,
    // 288/72 = 4 and 4/2 = 2, so the floor of 8 px applies. fontLog is then 8 * 32000 / 160 = 1600
    // logical units.
    const int fontPx = std::max(8, 16 * pixelBand / 100 * 96 / 72 / 2);
    const int fontLog = fontPx * L / rc.Height();
    CFont font, vfont;
    font.CreateFont(-fontLog, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    // An escapement of -900 turns the text a quarter turn clockwise, so the units read downwards
    // in the left band.
    vfont.CreateFont(-fontLog, 0, -900, -900, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    CFont *oldFont = dc.SelectObject(&font);
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(RGB(0, 0, 0));

    // The signal range under the defined calibration.
    const bool defined = x->CalSlope != 0.0f;
    // With a zero defined slope both limits stay 0 and drawable below is false, so no trace is
    // drawn.
    double sLo = 0.0, sHi = 0.0;
    if (defined) {
        // Inverts e = slope * s + intercept at the two full-scale ends. The swap keeps sLo below
        // sHi when the slope is negative.
        sLo = (c->FSMin - x->CalIntercept) / static_cast<double>(x->CalSlope);
        sHi = (c->FSMax - x->CalIntercept) / static_cast<double>(x->CalSlope);
        if (sLo > sHi) std::swap(sLo, sHi);
    }
    // Bottom band: signal units and the signal limits.
    RECT bottom{x0, bottomTop, x0 + w, bottomTop + bandH};
    // The same band holds three texts: the units centred, the low signal limit at the left and the
    // high limit at the right.
    dc.DrawText(CString(x->SigUnits), &bottom, DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_NOCLIP);
    dc.DrawText(CString(ChnG(sLo)), &bottom, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOCLIP);
    dc.DrawText(CString(ChnG(sHi)), &bottom, DT_RIGHT | DT_SINGLELINE | DT_VCENTER | DT_NOCLIP);

    // Left band: the units written downwards, the full scale limits and their ticks.
    char label[32];
    RECT left{0, plotTop, x0, plotBottom};
    // Both full-scale labels share the decimals chosen from the two ends, so they line up.
    SetAxisDigits(c->FSMin, c->FSMax);
    FormatAxisValue(label, c->FSMin);
    // The label rows end half a font height left of the box and sit level with its bottom and top
    // edges.
    RECT lowRow{0, plotBottom - fontLog, x0 - fontLog / 2, plotBottom};
    dc.DrawText(CString(std::string(label) + " "), &lowRow, DT_RIGHT | DT_SINGLELINE | DT_NOCLIP);
    FormatAxisValue(label, c->FSMax);
    RECT highRow{0, plotTop, x0 - fontLog / 2, plotTop + fontLog};
    dc.DrawText(CString(std::string(label) + " "), &highRow, DT_RIGHT | DT_SINGLELINE | DT_NOCLIP);
    // Dash ticks mark the bottom, middle and top of the scale.
    for (int y : {plotBottom - fontLog, (plotTop + plotBottom) / 2 - fontLog / 2, plotTop}) {
        RECT tick{0, y, x0, y + fontLog};
        dc.DrawText(CString("- "), &tick, DT_RIGHT | DT_SINGLELINE | DT_NOCLIP);
    }
    dc.SelectObject(&vfont);
    {
        const CSize ext = dc.GetTextExtent(CString(c->Units));
        // The extent runs along the text, which runs down the band.
        const int along = ext.cx * rc.Width() / rc.Height();
        dc.TextOut(fontLog, (plotTop + plotBottom) / 2 - along / 2, CString(c->Units));
    }
    (void)left;
    dc.SelectObject(&font);

    // Plot area.
    CPen frame(PS_SOLID, 0, RGB(0, 0, 0));
    CBrush back(m_Back);
    CPen *oldPen = dc.SelectObject(&frame);
    CBrush *oldBrush = dc.SelectObject(&back);
    // The frame is filled with the screen colour m_Back through the selected brush.
    dc.Rectangle(x0, plotTop, x0 + w, plotBottom);
    const double eLo = c->FSMin, eHi = c->FSMax;
    // px and py divide by both ranges, so a zero slope or an empty or reversed range skips the
    // traces entirely.
    const bool drawable = defined && sHi > sLo && eHi > eLo;
    // These map signal and engineering values into the box, with engineering values increasing
    // upwards.
    const auto px = [&](double s) { return x0 + static_cast<int>((s - sLo) / (sHi - sLo) * w); };
    const auto py = [&](double e) { return plotBottom - static_cast<int>((e - eLo) / (eHi - eLo) * w); };
    const int lineH = fontLog + fontLog / 4;
    if (drawable) {
        CPen first(PS_SOLID, 0, m_Trace);
        dc.SelectObject(&first);
        // Because sLo and sHi come from the same inversion, the defined line runs from corner to
        // corner of the box.
        const double s1 = (eLo - x->CalIntercept) / x->CalSlope, s2 = (eHi - x->CalIntercept) / x->CalSlope;
        dc.MoveTo(px(s1), py(eLo));
        dc.LineTo(px(s2), py(eHi));
        dc.SetTextColor(m_Trace);
        // The names stack below the top edge: the first one line down, the second one line under
        // it.
        RECT n1{x0, plotTop + lineH, x0 + w, plotTop + 2 * lineH};
        dc.DrawText(CString(m_Name1), &n1, DT_CENTER | DT_SINGLELINE | DT_NOCLIP);
        const double cs = m_pResult->Slope, ci = m_pResult->Intercept;
        if (cs != 0.0) {
            // The checked line's full-scale signal range is clipped to the defined range, and the
            // line is drawn only where they overlap. Its ends therefore stay inside the box.
            double c1 = (eLo - ci) / cs, c2 = (eHi - ci) / cs;
            if (c1 > c2) std::swap(c1, c2);
            const double lo = std::max(c1, sLo), hi = std::min(c2, sHi);
            if (lo < hi) {
                CPen second(PS_DOT, 0, m_Second);
                dc.SelectObject(&second);
                dc.MoveTo(px(lo), py(cs * lo + ci));
                dc.LineTo(px(hi), py(cs * hi + ci));
                dc.SetTextColor(m_Second);
                RECT n2{x0, plotTop + 2 * lineH, x0 + w, plotTop + 3 * lineH};
                dc.DrawText(CString(m_Name2), &n2, DT_CENTER | DT_SINGLELINE | DT_NOCLIP);
                dc.SelectObject(&frame);
            }
        }
        // The frame pen is reselected before the local pens go out of scope, so the DC never holds
        // a destroyed pen.
        dc.SelectObject(&frame);
    }
    // Restores the DC's original objects so the pens, brush and fonts can be freed when this
    // function returns.
    dc.SelectObject(oldPen);
    dc.SelectObject(oldBrush);
    dc.SelectObject(oldFont);
    dc.SetMapMode(MM_TEXT);
    screen.BitBlt(0, 0, rc.Width(), rc.Height(), &dc, 0, 0, SRCCOPY);
    // The bitmap is deselected before its CBitmap is destroyed.
    dc.SelectObject(oldBitmap);
}

// Returns without a dialog when the result, its channel or its block is missing. The plot runs
// modally over the main window, and the result stays with the caller.
QEM_CAPI void GenXdcrCalChkInfo(CalCheckResult *result, int compare) {
    if (result == nullptr || result->Channel == nullptr || result->Block == nullptr) return;
    auto *dlg = new CDlgCalSlopePlot(AfxGetMainWnd(), result, compare);
    dlg->DoModal();
    delete dlg;
}
