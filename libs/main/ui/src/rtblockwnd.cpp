// The scope and spectrum windows' shared part: their opening with the Samples list and the
// grid option, and their plot area's face, frame, end values and titles.
#include <string.h>

#include <string>

#include "format.h"
#include "kivmstack.h"
#include "qemids.h"
#include "qemmsmain.h"
#include "rtblock.h"
#include "rtdlgs.h"

// The plot control does no drawing of its own; every paint is passed on to the window that owns
// it.
BEGIN_MESSAGE_MAP(CRTBlockPlotCtrl, CStatic)
ON_WM_PAINT()
END_MESSAGE_MAP()

void CRTBlockPlotCtrl::OnPaint() {
    // The paint DC must be built even though PaintPlot is not given it: its construction and
    // destruction begin and end the paint and validate the area, so Windows stops resending
    // WM_PAINT.
    CPaintDC dc(this);
    // The frame and its scale show from the start; the trace joins them with the first block.
    owner_->PaintPlot();
}

BEGIN_MESSAGE_MAP(CDlgRTBlockDisplay, CDlgRTDisplay)
ON_WM_TIMER()
ON_CBN_SELCHANGE(IDC_SAMPLES, OnSamples)
ON_BN_CLICKED(IDC_GRID, OnGrid)
END_MESSAGE_MAP()

void CDlgRTBlockDisplay::DoDataExchange(CDataExchange *dx) {
    CDlgRTDisplay::DoDataExchange(dx);
    DDX_Control(dx, IDC_SAMPLES, m_SamplesList);
}

int CDlgRTBlockDisplay::ChooseSamples() {
    // For example, entries {8192, 4096, 2048, 1024} at 1000 Hz last 8.192, 4.096, 2.048 and 1.024
    // s. Checking from 2048 on, 2048 is not under 2.01 s, so 1024 is chosen.
    return rtdisp::ChooseSamples(m_Entries.data(), static_cast<int>(m_Entries.size()), m_Rate);
}

BOOL CDlgRTBlockDisplay::OnInitDialog() {
    CDlgRTDisplay::OnInitDialog();
    ::CenterWindow(m_hWnd);
    SetDisplayCaption();
    // With no channel, rate and type keep their defaults, and the first tick ends the display with
    // the error flag because BlockTick refuses m_Count < 1.
    if (m_Count > 0) {
        m_Labels[0].SetWindowText(Chan(0).name);
        m_Rate = Chan(0).rate;
        m_Type = Chan(0).type;
    }
    // Bytes per sample. The tick asks for m_N times this, and a size of 0 also ends the display at
    // the first tick.
    m_Size = GetDataTypeSize(m_Type);
    m_N = ChooseSamples();
    for (size_t i = 0; i < m_Entries.size(); ++i) {
        m_SamplesList.AddString(FormatString("%d", m_Entries[i]).c_str());
        if (m_Entries[i] == m_N)
            m_Entry = static_cast<int>(i);
    }
    m_SamplesList.SetCurSel(m_Entry);
    m_Grid = SharedGlobal.ScopeGridLines != 0;
    CheckDlgButton(IDC_GRID, m_Grid ? BST_CHECKED : BST_UNCHECKED);
    CheckRadioButton(IDC_SCAN, IDC_HOLD, IDC_SCAN);
    // Nothing is pending yet, so the first Scan tick starts a capture rather than reading one.
    m_Pending = m_SamplesChanged = m_DataShown = false;
    m_Period = 100;
    // The start waits in the queue until the window has finished opening.
    PostMessage(WM_COMMAND, WM_RTSTART);
    return TRUE;
}

void CDlgRTBlockDisplay::OnTimer(UINT_PTR id) { BlockTick(id); }

void CDlgRTBlockDisplay::OnSamples() {
    const int sel = m_SamplesList.GetCurSel();
    if (sel < 0 || sel >= static_cast<int>(m_Entries.size()))
        return;
    // m_N is not touched here, so a capture already asked for keeps the length it was started
    // with.
    m_Entry = sel;
    m_SamplesChanged = true;
}

void CDlgRTBlockDisplay::OnGrid() { m_Grid = IsDlgButtonChecked(IDC_GRID) == BST_CHECKED; }

RECT CDlgRTBlockDisplay::DrawPlotFrame(CDC &dc, int Wc, int Hc, CGdiObject **oldPen, CBrush **oldBrush) {
    dc.FillSolidRect(0, 0, Wc, Hc, GetSysColor(COLOR_BTNFACE));
    const RECT frame = Frame(Wc, Hc);
    *oldPen = dc.SelectStockObject(BLACK_PEN);
    *oldBrush = dc.SelectObject(&m_Background);
    // Rectangle leaves out its right and bottom edges, so one is added to draw the frame's last
    // column and row. For example, Frame(200, 100) is {30, 1, 198, 85}, and the border reaches x
    // 198.
    dc.Rectangle(frame.left, frame.top, frame.right + 1, frame.bottom + 1);
    return frame;
}

void CDlgRTBlockDisplay::DrawPlotValues(CDC &dc, const RECT &frame, int Hc, const std::string &right,
                                        const std::string &top, const std::string &bottom, TEXTMETRIC *tm,
                                        CGdiObject **oldFont) {
    *oldFont = dc.SelectStockObject(SYSTEM_FIXED_FONT);
    *tm = TEXTMETRIC{};
    dc.GetTextMetrics(tm);
    dc.SetTextColor(RGB(0, 0, 0));
    dc.SetBkColor(GetSysColor(COLOR_BTNFACE));
    CRect below(frame.left, frame.bottom + 2, frame.right, Hc);
    dc.DrawText("0", 1, &below, DT_LEFT | DT_TOP | DT_SINGLELINE);
    dc.DrawText(right.c_str(), static_cast<int>(right.size()), &below, DT_RIGHT | DT_TOP | DT_SINGLELINE);
    CRect left(0, frame.top, frame.left - 2, frame.bottom);
    dc.DrawText(top.c_str(), static_cast<int>(top.size()), &left, DT_RIGHT | DT_TOP | DT_SINGLELINE);
    dc.DrawText(bottom.c_str(), static_cast<int>(bottom.size()), &left, DT_RIGHT | DT_BOTTOM | DT_SINGLELINE);
}

void CDlgRTBlockDisplay::DrawPlotTitles(CDC &dc, const RECT &frame, int Hc, const TEXTMETRIC &tm, const char *across,
                                        const char *up, CGdiObject *oldFont) {
    CFont title, titleDown;
    const int th = static_cast<int>(tm.tmHeight * 1.1);
    title.CreateFont(th, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    // An escapement and orientation of 2700 tenths of a degree turn this font to 270 degrees, so
    // the text runs down the screen.
    titleDown.CreateFont(th, 0, 2700, 2700, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    dc.SelectObject(&title);
    CRect titleRect(frame.left, frame.bottom + 2 + tm.tmHeight, frame.right, Hc);
    dc.DrawText(across, static_cast<int>(strlen(across)), &titleRect, DT_CENTER | DT_TOP | DT_SINGLELINE);
    dc.SelectObject(&titleDown);
    const CSize ext = dc.GetTextExtent(up, static_cast<int>(strlen(up)));
    // Turned text advances along y, so the extent's cx is its height on screen; starting half of
    // it above the frame's middle centres it.
    dc.TextOut(th, (frame.top + frame.bottom) / 2 - ext.cx / 2, up, static_cast<int>(strlen(up)));
    // Both title fonts are deleted when this returns, so the DC must hold another font before
    // then.
    dc.SelectObject(oldFont);
}
