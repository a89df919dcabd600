// The bar chart (906): one bar per chosen channel over its full scale, the current
// poll's range solid, the range since the last reset as a hatched band.
#include "kivmstack.h"
#include "qemmsmain.h"
#include "qemutlui.h"
#include "rtdlgs.h"
#include "rtgeom.h"

namespace {

enum : int { IDC_FSMIN1 = 6261, IDC_FSMAX1 = 6281, IDC_BAR1 = 6301, IDC_UNITS1 = 6231 };
constexpr DWORD kHelpContext = 2561;

constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;

#define RT_ROWS(id, kind, style, x, w) RTDISP_ROWS(id, kind, style, x, w, 20, 9)

const AfxDlgItem kItems[] = {
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "FSMin", 66, 8, 50, 9},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "FSMax", 306, 8, 50, 9},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Units", 360, 8, 40, 9},
    RT_ROWS(CDlgRTDisplay::IDC_LABEL1, Static, SS_LEFT, 7, 56),
    RT_ROWS(IDC_FSMIN1, Static, SS_RIGHT, 66, 50),
    RT_ROWS(IDC_BAR1, Static, SS_LEFT, 120, 182),
    RT_ROWS(IDC_FSMAX1, Static, SS_LEFT, 306, 50),
    RT_ROWS(IDC_UNITS1, Static, SS_LEFT, 360, 40),
    {CDlgRTDisplay::IDC_STARTRUN, AfxCtl::Button, kPush, "Start R&un", 408, 7, 60, 14},
    {CDlgRTDisplay::IDC_RESET, AfxCtl::Button, kPush, "&Reset", 408, 25, 60, 14},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "View", 408, 43, 60, 40},
    {CDlgRTDisplay::IDC_SCAN, AfxCtl::Button, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, "Scan", 414, 54, 50, 11},
    {CDlgRTDisplay::IDC_HOLD, AfxCtl::Button, BS_AUTORADIOBUTTON, "Hold", 414, 67, 50, 11},
    {CDlgRTDisplay::IDC_SETUP, AfxCtl::Button, kPush | WS_GROUP, "&Setup", 408, 89, 60, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Quit", 408, 107, 60, 14},
    {CDlgRTDisplay::IDC_HELP, AfxCtl::Button, kPush, "&Help", 408, 125, 60, 14},
};
#undef RT_ROWS
const AfxDlgTemplate kTemplates[] = {
    {CDlgRTBarChart::IDD, "", 476, 198, "Helv", 8, kItems, sizeof kItems / sizeof kItems[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

} // namespace

BEGIN_MESSAGE_MAP(CRTBarPlotCtrl, CStatic)
ON_WM_PAINT()
END_MESSAGE_MAP()

void CRTBarPlotCtrl::OnPaint() {
    CPaintDC dc(this);
    // An empty bar until its channel has a reading.
    if (owner_ != nullptr)
        owner_->PaintBar(index_, false);
}

BEGIN_MESSAGE_MAP(CDlgRTBarChart, CDlgRTDisplay)
ON_WM_TIMER()
ON_BN_CLICKED(CDlgRTDisplay::IDC_RESET, OnReset)
ON_BN_CLICKED(CDlgRTDisplay::IDC_HELP, OnHelp)
END_MESSAGE_MAP()

CDlgRTBarChart::CDlgRTBarChart(CWnd *parent, int count, const int32_t *chans, const std::vector<RTDispChanRec> &table,
                               bool canStartRun, int *repeat, int *error)
    : CDlgRTDisplay(IDD, parent, kMinMax, count, chans, table, canStartRun, repeat, error) {
    // The pens and brushes live as long as the window: a tick only selects them.
    const rtdisp::BarColours c = rtdisp::BarColoursOf(SharedGlobal.RTDispTraceColor, SharedGlobal.RTDispScreenColor);
    m_BandPen.CreatePen(PS_SOLID, 1, c.band);
    m_BandBrush.CreateHatchBrush(HS_BDIAGONAL, c.band);
    m_BarPen.CreatePen(PS_SOLID, 1, c.bar);
    m_BarBrush.CreateSolidBrush(c.bar);
    m_Background.CreateSolidBrush(c.background);
    for (int i = 0; i < 16; ++i)
        m_Bars[i].Attach(this, i);
}

CDlgRTBarChart::~CDlgRTBarChart() = default;

void CDlgRTBarChart::DoDataExchange(CDataExchange *dx) {
    CDlgRTDisplay::DoDataExchange(dx);
    for (int i = 0; i < m_Count; ++i)
        DDX_Control(dx, IDC_BAR1 + i, m_Bars[i]);
}

BOOL CDlgRTBarChart::OnInitDialog() {
    CDlgRTDisplay::OnInitDialog();
    ::CenterWindow(m_hWnd);
    SetDisplayCaption();
    CRect rc;
    GetDlgItem(IDC_BAR1)->GetClientRect(&rc);
    m_W = rc.Width() - 1;
    m_H = rc.Height() - 1;
    for (int i = 0; i < m_Count; ++i) {
        m_Labels[i].SetWindowText(Chan(i).name);
        SetDlgItemText(IDC_UNITS1 + i, Chan(i).units);
        SetDlgItemText(IDC_FSMIN1 + i, FormatValue(m_FSMin[i], m_Limit[i], m_Decimals[i]).c_str());
        SetDlgItemText(IDC_FSMAX1 + i, FormatValue(m_FSMax[i], m_Limit[i], m_Decimals[i]).c_str());
        m_ResetValid[i] = 0;
    }
    for (int i = m_Count; i < 16; ++i)
        GetDlgItem(IDC_BAR1 + i)->ShowWindow(SW_HIDE);
    m_Period = 100;
    m_ResetRequested = m_DataShown = false;
    CheckRadioButton(IDC_SCAN, IDC_HOLD, IDC_SCAN);
    PostMessage(WM_COMMAND, WM_RTSTART);
    return TRUE;
}

void CDlgRTBarChart::OnTimer(UINT_PTR id) {
    if (id != kTimer || !TickStart())
        return;
    if (m_ResetRequested)
        ResetDisplay();
    if (!m_Hold) {
        uint8_t change = 0, powerFail = 0;
        const int read = ReadRTDispMinMaxChs(&SharedGlobal, m_Count, m_Min, m_Max, &change, &powerFail);
        if (!DeviceOk(read, change, powerFail))
            return;
        for (int i = 0; i < m_Count; ++i) {
            PumpMessages();
            if (m_Aborted || m_Hold)
                break;
            // A maximum below the minimum (or a NaN) is the device's "no reading".
            if (!(m_Max[i] >= m_Min[i]))
                continue;
            bool newMin, newMax;
            WidenSinceReset(m_Min[i], m_Max[i], &m_ResetMin[i], &m_ResetMax[i], &m_ResetValid[i], &newMin, &newMax);
            PaintBar(i, false);
        }
        m_DataShown = true;
    }
    TickEnd();
}

void CDlgRTBarChart::PaintBar(int channel, bool empty) {
    if (channel < 0 || channel >= m_Count || m_W <= 0 || m_H <= 0)
        return;
    empty = empty || !m_ResetValid[channel];
    CRTBarPlotCtrl &ctl = m_Bars[channel];
    if (ctl.m_hWnd == nullptr)
        return;
    RTOffscreen plot(&ctl, m_W + 1, m_H + 1);
    CDC &dc = plot.dc;
    CGdiObject *oldPen = dc.SelectStockObject(BLACK_PEN);
    CBrush *oldBrush = dc.SelectObject(&m_Background);
    dc.Rectangle(0, 0, m_W + 1, m_H + 1);
    if (!empty) {
        const rtdisp::BarShapes s = rtdisp::BarRects(m_W, m_H, m_FSMin[channel], m_FSMax[channel], m_ResetMin[channel],
                                                     m_ResetMax[channel], m_Min[channel], m_Max[channel]);
        dc.SelectObject(&m_BandPen);
        dc.SelectObject(&m_BandBrush);
        dc.Rectangle(&s.band);
        dc.SelectObject(&m_BarPen);
        dc.SelectObject(&m_BarBrush);
        dc.Rectangle(&s.bar);
        if (s.marker)
            dc.Polygon(s.triangle, 3);
    }
    plot.Show();
    dc.SelectObject(oldBrush);
    dc.SelectObject(oldPen);
}

void CDlgRTBarChart::ResetDisplay() {
    for (int i = 0; i < m_Count; ++i)
        PaintBar(i, true);
    for (int i = 0; i < m_Count; ++i)
        m_ResetValid[i] = 0;
    m_ResetRequested = false;
}

void CDlgRTBarChart::OnReset() { m_ResetRequested = true; }

void CDlgRTBarChart::OnHelp() { QemHelp(m_hWnd, kHelpContext, "Could not find help file for that topic."); }

void CDlgRTBarChart::OnCancel() {
    GetDlgItem(IDC_RESET)->EnableWindow(FALSE);
    CDlgRTDisplay::OnCancel();
}
