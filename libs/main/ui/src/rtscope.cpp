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

enum : int { IDC_GRID = 6127, IDC_AUTOSCALE = 6128, IDC_PLOT = 6341, IDC_SAMPLES = 6342 };
constexpr DWORD kHelpContext = 2564;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
const int kEntries[] = {1000, 500, 200, 100, 50, 20};
constexpr int kEntryCount = 6;
constexpr size_t kMaxSamples = 1000;

const AfxDlgItem kItems[] = {
    {CDlgRTDisplay::IDC_LABEL1, AfxCtl::Static, SS_LEFT, "", 7, 7, 200, 9},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "*** Note : Select the Hold View Mode to Enable other Options", 7, 18,
     300, 9},
    {IDC_PLOT, AfxCtl::Static, SS_LEFT, "", 7, 30, 330, 190},
    {CDlgRTDisplay::IDC_STARTRUN, AfxCtl::Button, kPush, "Start R&un", 345, 7, 64, 14},
    {IDC_AUTOSCALE, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Auto Scale", 347, 27, 62, 12},
    {IDC_GRID, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Grid Lines", 347, 41, 62, 12},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Samples", 347, 57, 62, 9},
    {IDC_SAMPLES, AfxCtl::ComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", 345, 67, 64, 80},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "View", 345, 86, 64, 40},
    {CDlgRTDisplay::IDC_SCAN, AfxCtl::Button, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, "Scan", 351, 97, 54, 11},
    {CDlgRTDisplay::IDC_HOLD, AfxCtl::Button, BS_AUTORADIOBUTTON, "Hold", 351, 110, 54, 11},
    {CDlgRTDisplay::IDC_SETUP, AfxCtl::Button, kPush | WS_GROUP, "&Setup", 345, 132, 64, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Quit", 345, 150, 64, 14},
    {CDlgRTDisplay::IDC_HELP, AfxCtl::Button, kPush, "&Help", 345, 168, 64, 14},
};
const AfxDlgTemplate kTemplates[] = {
    {CDlgRTScope::IDD, "", 416, 227, "Helv", 8, kItems, sizeof kItems / sizeof kItems[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

} // namespace

BEGIN_MESSAGE_MAP(CRTScopePlotCtrl, CStatic)
ON_WM_PAINT()
END_MESSAGE_MAP()

void CRTScopePlotCtrl::OnPaint() {
    CPaintDC dc(this);
    // The frame and its scale show from the start; the trace joins them with the first block.
    owner_->PaintScopePlot();
}

BEGIN_MESSAGE_MAP(CDlgRTScope, CDlgRTBlockDisplay)
ON_WM_TIMER()
ON_BN_CLICKED(CDlgRTDisplay::IDC_HOLD, OnHoldScope)
ON_BN_CLICKED(CDlgRTDisplay::IDC_SCAN, OnScanScope)
ON_CBN_SELCHANGE(IDC_SAMPLES, OnSamples)
ON_BN_CLICKED(IDC_AUTOSCALE, OnAutoScale)
ON_BN_CLICKED(IDC_GRID, OnGrid)
ON_BN_CLICKED(CDlgRTDisplay::IDC_HELP, OnHelp)
END_MESSAGE_MAP()

CDlgRTScope::CDlgRTScope(CWnd *parent, int count, const int32_t *chans, const std::vector<RTDispChanRec> &table,
                         bool canStartRun, int *repeat, int *error)
    : CDlgRTBlockDisplay(IDD, parent, count, chans, table, canStartRun, repeat, error, kMaxSamples), m_Plot(this) {
    m_Background.CreateSolidBrush(QemScreenColour(SharedGlobal.ScopeScreenColor));
    m_TracePen.CreatePen(PS_SOLID, 1, QemTraceColour(SharedGlobal.ScopeTraceColor));
    m_GridPen.CreatePen(PS_SOLID, 1, QemGridColour(SharedGlobal.ScopeScreenColor));
}

CDlgRTScope::~CDlgRTScope() = default;

void CDlgRTScope::DoDataExchange(CDataExchange *dx) {
    CDlgRTDisplay::DoDataExchange(dx);
    DDX_Control(dx, IDC_PLOT, m_Plot);
    DDX_Control(dx, IDC_SAMPLES, m_SamplesList);
}

int CDlgRTScope::ChooseSamples() { return rtdisp::ChooseSamples(kEntries, kEntryCount, m_Rate); }

void CDlgRTScope::CalcAxisFormat(float fsMin, float fsMax) { m_AxisDecimals = rtdisp::ScopeAxisDecimals(fsMin, fsMax); }

std::string CDlgRTScope::FormatScopeAxisValue(float value) {
    return rtdisp::FormatScopeAxisValue(value, m_AxisDecimals);
}

BOOL CDlgRTScope::OnInitDialog() {
    CDlgRTDisplay::OnInitDialog();
    ::CenterWindow(m_hWnd);
    SetDisplayCaption();
    if (m_Count > 0) {
        m_Labels[0].SetWindowText(Chan(0).name);
        m_Rate = Chan(0).rate;
        m_Type = Chan(0).type;
    }
    m_Size = GetDataTypeSize(m_Type);
    m_N = ChooseSamples();
    CalcAxisFormat(m_FSMin[0], m_FSMax[0]);
    m_Lo = m_FSMin[0], m_Hi = m_FSMax[0];
    rtdisp::ReadableScopeRange(&m_Lo, &m_Hi, m_AxisDecimals);
    for (int i = 0; i < kEntryCount; ++i) {
        m_SamplesList.AddString(FormatString("%d", kEntries[i]).c_str());
        if (kEntries[i] == m_N)
            m_Entry = i;
    }
    m_SamplesList.SetCurSel(m_Entry);
    m_Grid = SharedGlobal.ScopeGridLines != 0;
    m_AutoScale = m_AutoActive = SharedGlobal.ScopeAutoScale != 0;
    CheckDlgButton(IDC_GRID, m_Grid ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(IDC_AUTOSCALE, m_AutoScale ? BST_CHECKED : BST_UNCHECKED);
    CheckRadioButton(IDC_SCAN, IDC_HOLD, IDC_SCAN);
    EnableOptions(false);
    m_Pending = m_SamplesChanged = m_AutoChanged = m_DataShown = false;
    m_Period = 100;
    PostMessage(WM_COMMAND, WM_RTSTART);
    return TRUE;
}

void CDlgRTScope::EnableOptions(bool on) {
    for (int id : {IDC_SAMPLES, IDC_AUTOSCALE, IDC_GRID})
        GetDlgItem(id)->EnableWindow(on ? TRUE : FALSE);
}

void CDlgRTScope::OnTimer(UINT_PTR id) { BlockTick(id); }

void CDlgRTScope::ApplyScanOptions() {
    if (m_SamplesChanged)
        m_N = kEntries[m_Entry];
    m_AutoActive = IsDlgButtonChecked(IDC_AUTOSCALE) == BST_CHECKED;
    if (m_AutoChanged)
        CalcAxisFormat(m_FSMin[0], m_FSMax[0]);
}

void CDlgRTScope::ScaleAndPaint() {
    rtdisp::ScopeRange(m_Values.data(), static_cast<size_t>(m_N), m_AutoActive, m_FSMin[0], m_FSMax[0], &m_Lo, &m_Hi);
    rtdisp::ReadableScopeRange(&m_Lo, &m_Hi, m_AxisDecimals);
    rtdisp::ScopeScale(m_Lo, m_Hi, &m_Scale, &m_Offset);
    m_DataShown = true;
    PaintScopePlot();
    m_SamplesChanged = m_AutoChanged = false;
}

void CDlgRTScope::PaintScopePlot() {
    CRect rc;
    m_Plot.GetClientRect(&rc);
    const int Wc = rc.Width(), Hc = rc.Height();
    if (Wc <= 0 || Hc <= 0 || m_N <= 0)
        return;
    RTOffscreen plot(&m_Plot, Wc, Hc);
    CDC &dc = plot.dc;
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    dc.FillSolidRect(0, 0, Wc, Hc, face);
    // The frame and its logical coordinates: 0..32000 across, -16000..16000 upwards.
    const RECT frame = Frame(Wc, Hc);
    const int fx = frame.left, fr = frame.right, fy = frame.top, fb = frame.bottom;
    auto X = [&](long lx) { return fx + static_cast<int>(lx * (fr - fx) / 32000); };
    auto Y = [&](long ly) { return fy + static_cast<int>((16000 - ly) * (fb - fy) / 32000); };
    CGdiObject *oldPen = dc.SelectStockObject(BLACK_PEN);
    CBrush *oldBrush = dc.SelectObject(&m_Background);
    dc.Rectangle(fx, fy, fr + 1, fb + 1);
    // Texts: the fixed font for values, a bold Arial a tenth higher for the titles.
    CGdiObject *oldFont = dc.SelectStockObject(SYSTEM_FIXED_FONT);
    TEXTMETRIC tm{};
    dc.GetTextMetrics(&tm);
    CFont title, titleDown;
    const int th = static_cast<int>(tm.tmHeight * 1.1);
    title.CreateFont(th, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    titleDown.CreateFont(th, 0, 2700, 2700, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    dc.SetTextColor(RGB(0, 0, 0));
    dc.SetBkColor(face);
    CRect below(fx, fb + 2, fr, Hc);
    const std::string right = FormatString("%g", m_Rate > 0 ? m_N * 1000.0 / m_Rate : 0.0);
    dc.DrawText("0", 1, &below, DT_LEFT | DT_TOP | DT_SINGLELINE);
    dc.DrawText(right.c_str(), static_cast<int>(right.size()), &below, DT_RIGHT | DT_TOP | DT_SINGLELINE);
    const std::string top = TopLabel();
    const std::string bottom = BottomLabel();
    CRect left(0, fy, fx - 2, fb);
    dc.DrawText(top.c_str(), static_cast<int>(top.size()), &left, DT_RIGHT | DT_TOP | DT_SINGLELINE);
    dc.DrawText(bottom.c_str(), static_cast<int>(bottom.size()), &left, DT_RIGHT | DT_BOTTOM | DT_SINGLELINE);
    if (!m_AutoActive) {
        for (long ly : {8000L, 0L, -8000L}) {
            CRect mark(0, Y(ly) - tm.tmHeight / 2, fx - 2, Y(ly) + tm.tmHeight / 2);
            dc.DrawText("- ", 2, &mark, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
        }
    }
    dc.SelectObject(&title);
    CRect titleRect(fx, fb + 2 + tm.tmHeight, fr, Hc);
    dc.DrawText("milliseconds", 12, &titleRect, DT_CENTER | DT_TOP | DT_SINGLELINE);
    dc.SelectObject(&titleDown);
    const char *units = m_Count > 0 ? Chan(0).units : "";
    const CSize ext = dc.GetTextExtent(units, static_cast<int>(strlen(units)));
    dc.TextOut(th, (fy + fb) / 2 - ext.cx / 2, units, static_cast<int>(strlen(units)));
    dc.SelectObject(oldFont);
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
    const size_t traced = m_DataShown ? static_cast<size_t>(m_N) : 0;
    for (const auto &piece : rtdisp::ScopeTrace(m_Values.data(), traced, m_Scale, m_Offset)) {
        dc.MoveTo(X(piece[0].x), Y(piece[0].y));
        if (piece.size() == 1)
            dc.LineTo(X(piece[0].x) + 1, Y(piece[0].y));
        for (size_t i = 1; i < piece.size(); ++i)
            dc.LineTo(X(piece[i].x), Y(piece[i].y));
    }
    plot.Show();
    dc.SelectObject(oldBrush);
    dc.SelectObject(oldPen);
}

void CDlgRTScope::OnHoldScope() {
    EnableOptions(true);
    OnHold();
}

void CDlgRTScope::OnScanScope() {
    EnableOptions(false);
    OnScan();
}

void CDlgRTScope::OnSamples() {
    const int sel = m_SamplesList.GetCurSel();
    if (sel < 0 || sel >= kEntryCount)
        return;
    m_Entry = sel;
    m_SamplesChanged = true;
}

void CDlgRTScope::OnAutoScale() {
    m_AutoScale = IsDlgButtonChecked(IDC_AUTOSCALE) == BST_CHECKED;
    m_AutoChanged = true;
}

void CDlgRTScope::OnGrid() { m_Grid = IsDlgButtonChecked(IDC_GRID) == BST_CHECKED; }

void CDlgRTScope::OnHelp() { QemHelp(m_hWnd, kHelpContext, "Could not find help file for that topic."); }

void CDlgRTScope::OnCancel() {
    EnableOptions(false);
    CDlgRTDisplay::OnCancel();
}
