// The scope (914): blocks of one channel captured by the device, drawn as a time trace
// against the full scale or, with Auto Scale, against the block's own extremes.
#include <string.h>

#include <string>

#include "format.h"
#include "kivmstack.h"
#include "qemids.h"
#include "qemmsmain.h"
#include "qemutlui.h"
#include "rtblock.h"
#include "rtdlgs.h"

namespace {

enum : int { IDC_AUTOSCALE = 6128 };
constexpr DWORD kHelpContext = 2564;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
// The sample counts the Samples list offers, in list order; ApplyScanOptions takes m_N from the
// selected entry's position, so the list and this array must keep the same order.
const int kEntries[] = {1000, 500, 200, 100, 50, 20};
constexpr size_t kMaxSamples = 1000;
// The options Hold opens and Scan closes again.
const int kOptions[] = {CDlgRTBlockDisplay::IDC_SAMPLES, IDC_AUTOSCALE, CDlgRTBlockDisplay::IDC_GRID};

// The scope's dialog template in dialog units; the IDC_PLOT static is bound to m_Plot in
// DoDataExchange and drawn over entirely by PaintScopePlot.
const AfxDlgItem kItems[] = {
    {CDlgRTDisplay::IDC_LABEL1, AfxCtl::Static, SS_LEFT, "", 7, 7, 200, 9},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "*** Note : Select the Hold View Mode to Enable other Options", 7, 18,
     300, 9},
    {CDlgRTBlockDisplay::IDC_PLOT, AfxCtl::Static, SS_LEFT, "", 7, 30, 330, 190},
    {CDlgRTDisplay::IDC_STARTRUN, AfxCtl::Button, kPush, "Start R&un", 345, 7, 64, 14},
    {IDC_AUTOSCALE, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Auto Scale", 347, 27, 62, 12},
    {CDlgRTBlockDisplay::IDC_GRID, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Grid Lines", 347, 41, 62, 12},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Samples", 347, 57, 62, 9},
    {CDlgRTBlockDisplay::IDC_SAMPLES, AfxCtl::ComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", 345, 67, 64,
     80},
    RTDISP_VIEW_ROWS(345, 64, 86, 132, 18),
};
const AfxDlgTemplate kTemplates[] = {
    {CDlgRTScope::IDD, "", 416, 227, "Helv", 8, kItems, sizeof kItems / sizeof kItems[0]},
};
// Registers the template while the namespace's constants are initialised, so it is known before
// any CDlgRTScope is built with IDD.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

} // namespace

BEGIN_MESSAGE_MAP(CDlgRTScope, CDlgRTBlockDisplay)
ON_BN_CLICKED(CDlgRTDisplay::IDC_HOLD, OnHoldScope)
ON_BN_CLICKED(CDlgRTDisplay::IDC_SCAN, OnScanScope)
ON_BN_CLICKED(IDC_AUTOSCALE, OnAutoScale)
ON_BN_CLICKED(CDlgRTDisplay::IDC_HELP, OnHelp)
END_MESSAGE_MAP()

CDlgRTScope::CDlgRTScope(CWnd *parent, int count, const int32_t *chans, const std::vector<RTDispChanRec> &table,
                         bool canStartRun, int *repeat, int *error)
    : CDlgRTBlockDisplay(IDD, parent, count, chans, table, canStartRun, repeat, error, kMaxSamples, kEntries,
                         QemGridColour(SharedGlobal.ScopeScreenColor)),
      m_Plot(this) {}

CDlgRTScope::~CDlgRTScope() = default;

void CDlgRTScope::DoDataExchange(CDataExchange *dx) {
    CDlgRTBlockDisplay::DoDataExchange(dx);
    DDX_Control(dx, IDC_PLOT, m_Plot);
}

// The decimals stored here are used by every axis text and by MakeRangeReadable, so they are
// recomputed whenever the full scale or auto scale changes.
void CDlgRTScope::CalcAxisFormat(float fsMin, float fsMax) { m_AxisDecimals = rtdisp::ScopeAxisDecimals(fsMin, fsMax); }

std::string CDlgRTScope::FormatScopeAxisValue(float value) {
    return rtdisp::FormatScopeAxisValue(value, m_AxisDecimals);
}

// Adjusts m_Lo and m_Hi in place so their axis texts read well, formatting through the scope's own
// decimals; CalcAxisFormat must have run first.
void CDlgRTScope::MakeRangeReadable() {
    ReadableScopeRange(&m_Lo, &m_Hi, m_AxisDecimals, [this](double v) { return FormatScopeAxisValue(static_cast<float>(v)); });
}

BOOL CDlgRTScope::OnInitDialog() {
    CDlgRTBlockDisplay::OnInitDialog();
    // The decimals are set before the range is made readable, because MakeRangeReadable formats
    // with them.
    CalcAxisFormat(m_FSMin[0], m_FSMax[0]);
    m_Lo = m_FSMin[0], m_Hi = m_FSMax[0];
    MakeRangeReadable();
    // The checkbox state and the active flag both start from the shared setting; m_AutoActive is
    // what drawing uses, m_AutoScale follows the checkbox at once.
    m_AutoScale = m_AutoActive = SharedGlobal.ScopeAutoScale != 0;
    CheckDlgButton(IDC_AUTOSCALE, m_AutoScale ? BST_CHECKED : BST_UNCHECKED);
    // The window opens in Scan, so the Hold-only options start disabled.
    EnableOptions(false);
    m_AutoChanged = false;
    return TRUE;
}

void CDlgRTScope::EnableOptions(bool on) {
    for (int id : kOptions)
        GetDlgItem(id)->EnableWindow(on ? TRUE : FALSE);
}

// Options changed during Hold take effect here: the sample count from the list position, auto
// scale from the checkbox, and the axis decimals only when auto scale was toggled.
void CDlgRTScope::ApplyScanOptions() {
    if (m_SamplesChanged)
        m_N = kEntries[m_Entry];
    m_AutoActive = IsDlgButtonChecked(IDC_AUTOSCALE) == BST_CHECKED;
    if (m_AutoChanged)
        CalcAxisFormat(m_FSMin[0], m_FSMax[0]);
}

// The range comes from the block's extremes with auto scale or from the full scale, is rounded to
// readable values, and then gives the scale and offset that map a value to logical units; the
// change flags are cleared only after painting.
void CDlgRTScope::ScaleAndPaint() {
    rtdisp::ScopeRange(m_Values.data(), static_cast<size_t>(m_N), m_AutoActive, m_FSMin[0], m_FSMax[0], &m_Lo, &m_Hi);
    MakeRangeReadable();
    rtdisp::ScopeScale(m_Lo, m_Hi, &m_Scale, &m_Offset);
    m_DataShown = true;
    PaintScopePlot();
    m_SamplesChanged = m_AutoChanged = false;
}

void CDlgRTScope::PaintScopePlot() {
    CRect rc;
    m_Plot.GetClientRect(&rc);
    const int Wc = rc.Width(), Hc = rc.Height();
    // An empty client area or no samples leaves the plot undrawn.
    if (Wc <= 0 || Hc <= 0 || m_N <= 0)
        return;
    RTOffscreen plot(&m_Plot, Wc, Hc);
    CDC &dc = plot.dc;
    CGdiObject *oldPen, *oldFont;
    CBrush *oldBrush;
    // The frame and its logical coordinates: 0..32000 across, -16000..16000 upwards.
    const RECT frame = DrawPlotFrame(dc, Wc, Hc, &oldPen, &oldBrush);
    const int fx = frame.left, fr = frame.right, fy = frame.top, fb = frame.bottom;
    // X maps 0..32000 onto the frame's width: with a frame from 10 to 330, lx 16000 gives 10 +
    // 16000 * 320 / 32000 = 170; Y maps 16000 to the top and -16000 to the bottom, so ly 0 lands
    // in the middle.
    auto X = [&](long lx) { return fx + static_cast<int>(lx * (fr - fx) / 32000); };
    auto Y = [&](long ly) { return fy + static_cast<int>((16000 - ly) * (fb - fy) / 32000); };
    TEXTMETRIC tm;
    // The time axis spans m_N samples at m_Rate per second, in milliseconds: 500 samples at 10000
    // per second give 50; a rate of 0 shows 0.
    DrawPlotValues(dc, frame, Hc, FormatString("%g", m_Rate > 0 ? m_N * 1000.0 / m_Rate : 0.0), TopLabel(),
                   BottomLabel(), &tm, &oldFont);
    // The side marks at a quarter, half and three quarters of the height are drawn only against
    // the full scale.
    if (!m_AutoActive) {
        for (long ly : {8000L, 0L, -8000L}) {
            CRect mark(0, Y(ly) - tm.tmHeight / 2, fx - 2, Y(ly) + tm.tmHeight / 2);
            dc.DrawText("- ", 2, &mark, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
        }
    }
    DrawPlotTitles(dc, frame, Hc, tm, "milliseconds", m_Count > 0 ? Chan(0).units : "", oldFont);
    // Vertical lines at tenths of the width (k * 3200 of 32000); horizontal ones from -12800 to
    // 12800 in steps of 3200, only without auto scale.
    if (m_Grid) {
        dc.SelectObject(&m_GridPen);
        for (long k = 1; k <= 9; ++k) {
            dc.MoveTo(X(k * 3200), fy + 1);
            dc.LineTo(X(k * 3200), fb);
            if (!m_AutoActive) {
                dc.MoveTo(fx + 1, Y((k - 5) * 3200));
                dc.LineTo(fr, Y((k - 5) * 3200));
            }
        }
    }
    dc.SelectObject(&m_TracePen);
    // Until a block has been shown, no samples are traced.
    const size_t traced = m_DataShown ? static_cast<size_t>(m_N) : 0;
    for (const auto &piece : rtdisp::ScopeTrace(m_Values.data(), traced, m_Scale, m_Offset)) {
        dc.MoveTo(X(piece[0].x), Y(piece[0].y));
        // A piece of one point gets a one-pixel line, since LineTo leaves out its end point and
        // nothing would show.
        if (piece.size() == 1)
            dc.LineTo(X(piece[0].x) + 1, Y(piece[0].y));
        for (size_t i = 1; i < piece.size(); ++i)
            dc.LineTo(X(piece[i].x), Y(piece[i].y));
    }
    plot.Show();
    dc.SelectObject(oldBrush);
    dc.SelectObject(oldPen);
}

// Hold enables the options before the base handler runs; Scan disables them again.
void CDlgRTScope::OnHoldScope() {
    EnableOptions(true);
    OnHold();
}

void CDlgRTScope::OnScanScope() {
    EnableOptions(false);
    OnScan();
}

// Only the checkbox state and the change flag are recorded here; m_AutoActive, which drawing uses,
// changes in ApplyScanOptions.
void CDlgRTScope::OnAutoScale() {
    m_AutoScale = IsDlgButtonChecked(IDC_AUTOSCALE) == BST_CHECKED;
    m_AutoChanged = true;
}

void CDlgRTScope::OnHelp() { QemHelp(m_hWnd, kHelpContext, "Could not find help file for that topic."); }

void CDlgRTScope::OnCancel() {
    EnableOptions(false);
    CDlgRTDisplay::OnCancel();
}
