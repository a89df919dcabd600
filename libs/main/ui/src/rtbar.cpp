// The bar chart (906): one bar per chosen channel over its full scale, the current
// poll's range solid, the range since the last reset as a hatched band.
#include "kivmstack.h"
#include "mfc/afxres.h"
#include "qemmsmain.h"
#include "qemutlui.h"
#include "rtdlgs.h"
#include "rtgeom.h"

namespace {

// Row i of each column uses base + i for up to 16 bars.
enum : int { IDC_FSMIN1 = 6261, IDC_FSMAX1 = 6281, IDC_BAR1 = 6301 };
constexpr DWORD kHelpContext = 2561;


// The four row columns below share the last two arguments, 20 and 9, of RTDISP_ROWS.
#define RT_ROWS(id, kind, style, x, w) RTDISP_ROWS(id, kind, style, x, w, 20, 9)

const AfxDlgItem kItems[] = {
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "FSMin", 66, 8, 50, 9},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "FSMax", 306, 8, 50, 9},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Units", 360, 8, 40, 9},
    RT_ROWS(CDlgRTDisplay::IDC_LABEL1, Static, SS_LEFT, 7, 56),
    RT_ROWS(IDC_FSMIN1, Static, SS_RIGHT, 66, 50),
    RT_ROWS(IDC_BAR1, Static, SS_LEFT, 120, 182),
    RT_ROWS(IDC_FSMAX1, Static, SS_LEFT, 306, 50),
    RTDISP_MINMAX_TAIL(360, 40, 20, 9, 408),
};
#undef RT_ROWS
const AfxDlgTemplate kTemplate{CDlgRTBarChart::IDD, "", 476, 198, "Helv", 8, AFX_RES_TABLE(kItems)};
// Registered during static initialisation, before the dialog can be created.
const bool g_registered = (AfxRegisterTemplates(&kTemplate, 1), true);

} // namespace

BEGIN_MESSAGE_MAP(CRTBarPlotCtrl, CStatic)
ON_WM_PAINT()
END_MESSAGE_MAP()

void CRTBarPlotCtrl::OnPaint() {
    // A CPaintDC has to be made so the paint region is validated, even though drawing goes through
    // PaintBar's offscreen plot.
    CPaintDC dc(this);
    // An empty bar until its channel has a reading.
    if (owner_ != nullptr)
        owner_->PaintBar(index_, false);
}

BEGIN_MESSAGE_MAP(CDlgRTBarChart, CDlgRTMinMaxDisplay)
ON_BN_CLICKED(CDlgRTDisplay::IDC_HELP, OnHelp)
END_MESSAGE_MAP()

CDlgRTBarChart::CDlgRTBarChart(CWnd *parent, int count, const int32_t *chans, const std::vector<RTDispChanRec> &table,
                               bool canStartRun, int *repeat, int *error)
    : CDlgRTMinMaxDisplay(IDD, parent, count, chans, table, canStartRun, repeat, error) {
    // The pens and brushes live as long as the window: a tick only selects them.
    const rtdisp::BarColours c = rtdisp::BarColoursOf(SharedGlobal.RTDispTraceColor, SharedGlobal.RTDispScreenColor);
    // Band and bar share one colour each, as pen and brush, and the background brush fills the
    // whole plot first.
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
    CDlgRTMinMaxDisplay::DoDataExchange(dx);
    // Only the first m_Count bar controls are subclassed. OnInitDialog hides the rest.
    for (int i = 0; i < m_Count; ++i)
        DDX_Control(dx, IDC_BAR1 + i, m_Bars[i]);
}

BOOL CDlgRTBarChart::OnInitDialog() {
    CDlgRTMinMaxDisplay::OnInitDialog();
    CRect rc;
    GetDlgItem(IDC_BAR1)->GetClientRect(&rc);
    // Every bar control has the same size, so the first one's client rectangle sets m_W and m_H as
    // inclusive maximum coordinates. For example, a client area 273 wide gives m_W = 272, and
    // drawing spans 0..272.
    m_W = rc.Width() - 1;
    m_H = rc.Height() - 1;
    for (int i = 0; i < m_Count; ++i) {
        SetDlgItemText(IDC_FSMIN1 + i, FormatValue(m_FSMin[i], m_Limit[i], m_Decimals[i]).c_str());
        SetDlgItemText(IDC_FSMAX1 + i, FormatValue(m_FSMax[i], m_Limit[i], m_Decimals[i]).c_str());
    }
    for (int i = m_Count; i < 16; ++i)
        GetDlgItem(IDC_BAR1 + i)->ShowWindow(SW_HIDE);
    return TRUE;
}

void CDlgRTBarChart::PaintBar(int channel, bool empty) {
    // Nothing is drawn for an out-of-range row, a zero-sized plot, or a bar whose window does not
    // exist yet.
    if (channel < 0 || channel >= m_Count || m_W <= 0 || m_H <= 0)
        return;
    // Without a valid reset range there is nothing to band, so only the background is drawn.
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
        // BarRects turns full scale, the reset range and the current range into the band and bar
        // rectangles, plus an optional triangle marker.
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
    // The original pen and brush are put back before the offscreen DC goes away.
    dc.SelectObject(oldBrush);
    dc.SelectObject(oldPen);
}

void CDlgRTBarChart::OnHelp() { QemHelp(m_hWnd, kHelpContext, "Could not find help file for that topic."); }
