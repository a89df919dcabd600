// The strip chart (907-910 by channel count): every 25 ms poll is one pixel column of
// each channel's strip, from its minimum to its maximum; the newest column alone is drawn
// on the screen where the mode allows, else the whole strip through a bitmap.
#include <vector>

#include "kivmstack.h"
#include "qemmsmain.h"
#include "qemutlui.h"
#include "rtdlgs.h"
#include "rtgeom.h"

namespace {

// Channel i (0 to 3) uses IDC_STRIP1 + i for its strip and IDC_AXIS1 + i for its axis; the plot
// mode radios must stay consecutive in Normal, Scroll, Mixed order, since the code reaches them as
// IDC_NORMAL + mode - 1.
enum : int {
    IDC_STRIP1 = 6301, IDC_AXIS1 = 6321, IDC_NORMAL = 6331, IDC_SCROLL = 6332, IDC_MIXED = 6333,
    IDC_MODEGROUP = 6334, IDC_GRIDS = 6335,
};
constexpr DWORD kHelpContext = 2562;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr int kPlotHeight = 204; // dialog units shared by the channels' blocks
constexpr int kMediumWeight = 500; // the axis font: a medium weight, between normal and semibold

// The template of n channels: per channel its title over its axis and strip areas.
std::vector<AfxDlgItem> stripItems(int n) {
    std::vector<AfxDlgItem> items;
    // Each channel gets an equal share of the height: for 2 channels a block of 102, so channel
    // 1's title is at 109 and its strip at 120, 83 high.
    const int block = kPlotHeight / n;
    for (int i = 0; i < n; ++i) {
        const int top = 7 + i * block, stripTop = top + 11, stripH = block - 19;
        items.push_back({CDlgRTDisplay::IDC_LABEL1 + i, AfxCtl::Static, SS_LEFT, "", 58, top, 282, 9});
        // The axis area starts 5 units above its strip and is 10 taller, so the labels at the
        // strip's top and bottom edges have room.
        items.push_back({IDC_AXIS1 + i, AfxCtl::Static, SS_LEFT, "", 7, stripTop - 5, 49, stripH + 10});
        items.push_back({IDC_STRIP1 + i, AfxCtl::Static, SS_LEFT, "", 58, stripTop, 282, stripH});
    }
    const AfxDlgItem buttons[] = {
        {CDlgRTDisplay::IDC_STARTRUN, AfxCtl::Button, kPush, "Start R&un", 348, 7, 64, 14},
        {CDlgRTDisplay::IDC_SETUP, AfxCtl::Button, kPush, "&Setup", 348, 25, 64, 14},
        {IDCANCEL, AfxCtl::Button, kPush, "Quit", 348, 43, 64, 14},
        {CDlgRTDisplay::IDC_HELP, AfxCtl::Button, kPush, "&Help", 348, 61, 64, 14},
        {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "View", 348, 80, 64, 40},
        {CDlgRTDisplay::IDC_SCAN, AfxCtl::Button, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, "Scan", 354, 91, 54,
         11},
        {CDlgRTDisplay::IDC_HOLD, AfxCtl::Button, BS_AUTORADIOBUTTON, "Hold", 354, 104, 54, 11},
        {IDC_MODEGROUP, AfxCtl::Button, BS_GROUPBOX, "Plot Mode", 348, 124, 64, 53},
        {IDC_NORMAL, AfxCtl::Button, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, "Normal", 354, 135, 54, 11},
        {IDC_SCROLL, AfxCtl::Button, BS_AUTORADIOBUTTON, "Scroll", 354, 148, 54, 11},
        {IDC_MIXED, AfxCtl::Button, BS_AUTORADIOBUTTON, "Mixed", 354, 161, 54, 11},
        {IDC_GRIDS, AfxCtl::Button, BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP, "Show Grids", 350, 183, 62, 12},
    };
    items.insert(items.end(), std::begin(buttons), std::end(buttons));
    return items;
}

// The item vectors are static because the registered templates point into their data, which must
// outlive registration; ids 907 to 910 serve 1 to 4 channels.
const bool g_registered = [] {
    static const std::vector<AfxDlgItem> items[4] = {stripItems(1), stripItems(2), stripItems(3), stripItems(4)};
    static const AfxDlgTemplate templates[] = {
        {907, "", 420, 218, "Helv", 8, items[0].data(), items[0].size()},
        {908, "", 420, 218, "Helv", 8, items[1].data(), items[1].size()},
        {909, "", 420, 218, "Helv", 8, items[2].data(), items[2].size()},
        {910, "", 420, 218, "Helv", 8, items[3].data(), items[3].size()},
    };
    AfxRegisterTemplates(templates, sizeof templates / sizeof templates[0]);
    return true;
}();

// Picks the template for 1 to 4 channels; the constructor caps m_Count at 4 separately.
int clampCount(int count) { return count < 1 ? 1 : count > 4 ? 4 : count; }

} // namespace

BEGIN_MESSAGE_MAP(CRTStripPlotCtrl, CStatic)
ON_WM_PAINT()
END_MESSAGE_MAP()

void CRTStripPlotCtrl::OnPaint() {
    // The paint DC is made before anything else so the update region is validated even when there
    // is no owner.
    CPaintDC dc(this);
    if (owner_ == nullptr)
        return;
    // The axis control draws its labels, the strip control its stored columns once data has
    // started; PaintAxis and PaintStrip draw through their own bitmaps, not through dc.
    if (axis_)
        owner_->PaintAxis(index_);
    else if (owner_->DataStarted())
        owner_->PaintStrip(index_);
    else
        owner_->DrawEmptyStrip(index_, dc); // the frame and grid until the first poll
}

BEGIN_MESSAGE_MAP(CDlgRTStripChart, CDlgRTDisplay)
ON_WM_TIMER()
ON_BN_CLICKED(IDC_GRIDS, OnGrid)
ON_BN_CLICKED(IDC_NORMAL, OnMode)
ON_BN_CLICKED(IDC_SCROLL, OnMode)
ON_BN_CLICKED(IDC_MIXED, OnMode)
ON_BN_CLICKED(CDlgRTDisplay::IDC_HELP, OnHelp)
END_MESSAGE_MAP()

CDlgRTStripChart::CDlgRTStripChart(CWnd *parent, int count, const int32_t *chans,
                                   const std::vector<RTDispChanRec> &table, bool canStartRun, int *repeat, int *error)
    : CDlgRTDisplay(static_cast<UINT>(IDD_ONE + clampCount(count) - 1), parent, kMinMax, count > 4 ? 4 : count, chans,
                    table, canStartRun, repeat, error),
      m_Mode(SharedGlobal.RTDispStripMode), m_Grid(SharedGlobal.RTDispGridLines != 0),
      m_Divisions(m_Count <= 2 ? 10 : 4) {
    // The grid is a darker grey on a black screen and a lighter grey on any other.
    const bool black = SharedGlobal.RTDispScreenColor == TRACE_BLACK;
    m_Background.CreateSolidBrush(QemScreenColour(SharedGlobal.RTDispScreenColor));
    m_GridPen.CreatePen(PS_SOLID, 1, black ? RGB(85, 85, 85) : RGB(170, 170, 170));
    m_TracePen.CreatePen(PS_SOLID, 1, QemTraceColour(SharedGlobal.RTDispTraceColor));
    m_AxisFont.CreateFont(14, 0, 0, 0, kMediumWeight, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    // All four controls of each kind are attached, but DoDataExchange binds only m_Count of them;
    // an unbound one has a null m_hWnd, which the drawing methods check.
    for (int i = 0; i < 4; ++i) {
        m_Strips[i].Attach(this, i, false);
        m_Axes[i].Attach(this, i, true);
    }
}

CDlgRTStripChart::~CDlgRTStripChart() = default;

void CDlgRTStripChart::DoDataExchange(CDataExchange *dx) {
    CDlgRTDisplay::DoDataExchange(dx);
    for (int i = 0; i < m_Count; ++i) {
        DDX_Control(dx, IDC_STRIP1 + i, m_Strips[i]);
        DDX_Control(dx, IDC_AXIS1 + i, m_Axes[i]);
    }
}

BOOL CDlgRTStripChart::OnInitDialog() {
    CDlgRTDisplay::OnInitDialog();
    ::CenterWindow(m_hWnd);
    SetDisplayCaption();
    CRect strip, axis;
    // m_W and m_H are the last pixel's coordinates: a client area 283 wide gives m_W 282, and
    // bitmaps are m_W + 1 wide; the first strip stands for all, since the template gives each the
    // same size.
    GetDlgItem(IDC_STRIP1)->GetClientRect(&strip);
    m_W = strip.Width() - 1;
    m_H = strip.Height() - 1;
    GetDlgItem(IDC_STRIP1)->GetWindowRect(&strip);
    GetDlgItem(IDC_AXIS1)->GetWindowRect(&axis);
    // The strip's top inside its axis control, in pixels, so the axis ticks line up with the
    // strip's top, middle and bottom.
    m_AxisOffset = strip.top - axis.top;
    // One buffer entry per column 0 to m_W - 1, and at least one.
    const size_t columns = m_W > 0 ? static_cast<size_t>(m_W) : 1;
    for (int i = 0; i < m_Count; ++i) {
        m_Labels[i].SetWindowText((std::string(Chan(i).name) + " (" + Chan(i).units + ")").c_str());
        m_Top[i].assign(columns, 0);
        m_Bottom[i].assign(columns, 0);
    }
    // The cursor starts at the last column, so the first tick moves it to 0.
    m_Cursor = m_W > 0 ? m_W - 1 : 0;
    m_Wrapped = m_DataStarted = m_FullRedraw = false;
    m_AxesPending = true;
    m_ModeChanged = m_GridChanged = false;
    CheckDlgButton(IDC_GRIDS, m_Grid ? BST_CHECKED : BST_UNCHECKED);
    // Only a stored mode of 1 to 3 checks a radio; any other value checks none, and then
    // StripDrawOf draws only on a full redraw.
    if (m_Mode >= rtdisp::kStripNormal && m_Mode <= rtdisp::kStripMixed)
        CheckRadioButton(IDC_NORMAL, IDC_MIXED, IDC_NORMAL + m_Mode - 1);
    m_Period = 25;
    CheckRadioButton(IDC_SCAN, IDC_HOLD, IDC_SCAN);
    PostMessage(WM_COMMAND, WM_RTSTART);
    return TRUE;
}

// Grid and mode changes are only recorded here; the next tick that draws applies them and sets a
// full redraw.
void CDlgRTStripChart::OnGrid() {
    m_PendingGrid = IsDlgButtonChecked(IDC_GRIDS) == BST_CHECKED;
    m_GridChanged = true;
}

void CDlgRTStripChart::OnMode() {
    // With several buttons checked the last wins; with none, m_PendingMode keeps its earlier
    // value.
    for (int m = rtdisp::kStripNormal; m <= rtdisp::kStripMixed; ++m)
        if (IsDlgButtonChecked(IDC_NORMAL + m - 1) == BST_CHECKED)
            m_PendingMode = m;
    m_ModeChanged = true;
}

void CDlgRTStripChart::OnTimer(UINT_PTR id) {
    if (id != kTimer || !TickStart())
        return;
    // Hold or a strip without size reads nothing from the device.
    if (m_Hold || m_W <= 0 || m_H <= 0) {
        TickEnd();
        return;
    }
    if (m_AxesPending) {
        for (int i = 0; i < m_Count; ++i)
            PaintAxis(i);
        m_AxesPending = false;
    }
    uint8_t change = 0, powerFail = 0;
    const int read = ReadRTDispMinMaxChs(&SharedGlobal, m_Count, m_Min, m_Max, &change, &powerFail);
    if (!DeviceOk(read, change, powerFail))
        return;
    PumpMessages();
    if (m_Aborted || m_Hold) {
        TickEnd();
        return;
    }
    // Until the first column is stored, a tick where any channel lacks a reading is skipped
    // entirely, so every strip starts from a real reading.
    if (!m_DataStarted) {
        for (int i = 0; i < m_Count; ++i)
            if (!(m_Max[i] >= m_Min[i])) {
                TickEnd();
                return;
            }
    }
    if (m_GridChanged) {
        m_Grid = m_PendingGrid;
        m_GridChanged = false;
        m_FullRedraw = true;
    }
    if (m_ModeChanged) {
        m_Mode = m_PendingMode;
        m_ModeChanged = false;
        m_FullRedraw = true;
    }
    // With m_W 282, cursor 281 moves to 0 and before becomes 281.
    m_Cursor = m_Cursor + 1 >= m_W ? 0 : m_Cursor + 1;
    const int before = m_Cursor == 0 ? m_W - 1 : m_Cursor - 1;
    for (int i = 0; i < m_Count && !m_Aborted; ++i) {
        const size_t c = static_cast<size_t>(m_Cursor), b = static_cast<size_t>(before);
        // A channel without a reading repeats its previous column, so its trace continues level.
        if (!(m_Max[i] >= m_Min[i])) {
            m_Top[i][c] = m_Top[i][b];
            m_Bottom[i][c] = m_Bottom[i][b];
        } else {
            const rtdisp::StripColumn col = rtdisp::StripColumnOf(m_H, m_FSMin[i], m_FSMax[i], m_Min[i], m_Max[i]);
            m_Top[i][c] = col.top;
            m_Bottom[i][c] = col.bottom;
        }
        // The decision depends only on state shared by all channels, so each channel is drawn the
        // same way within a tick.
        const rtdisp::StripDraw d = rtdisp::StripDrawOf(m_Mode, m_FullRedraw, m_Cursor, m_W, m_Wrapped);
        if (d.whole)
            PaintStrip(i);
        else if (d.column)
            DrawColumn(i, d.x);
    }
    // After the last column is filled the buffer holds a full sweep; m_Wrapped tells StripStartOf
    // so.
    if (m_Cursor == m_W - 1)
        m_Wrapped = true;
    // Cleared only after every channel is drawn, so a full redraw covers them all.
    m_FullRedraw = false;
    m_DataStarted = true;
    TickEnd();
}

// Draws straight on the screen through a client DC: the cursor's column at the x that StripDrawOf
// gave.
void CDlgRTStripChart::DrawColumn(int channel, int x) {
    CRTStripPlotCtrl &ctl = m_Strips[channel];
    if (ctl.m_hWnd == nullptr)
        return;
    CClientDC dc(&ctl);
    CPen *old = dc.SelectObject(&m_TracePen);
    const size_t c = static_cast<size_t>(m_Cursor);
    dc.MoveTo(x, m_Top[channel][c]);
    dc.LineTo(x, m_Bottom[channel][c]);
    dc.SelectObject(old);
}

void CDlgRTStripChart::PaintStrip(int channel) {
    if (channel < 0 || channel >= m_Count || m_W <= 0 || m_H <= 0)
        return;
    CRTStripPlotCtrl &ctl = m_Strips[channel];
    if (ctl.m_hWnd == nullptr)
        return;
    // A bitmap of m_W + 1 by m_H + 1 covers pixels 0 to m_W and 0 to m_H.
    RTOffscreen plot(&ctl, m_W + 1, m_H + 1);
    CDC &dc = plot.dc;
    CGdiObject *oldPen = dc.SelectStockObject(BLACK_PEN);
    CBrush *oldBrush = dc.SelectObject(&m_Background);
    DrawFrameAndGrid(dc);
    dc.SelectObject(&m_TracePen);
    const int start = rtdisp::StripStartOf(m_Mode, m_Cursor, m_W, m_Wrapped);
    // Walks the buffer from start, wrapping at m_W, drawing at x = 0, 1, ...: unwrapped with start
    // 0 and cursor 5, columns 0 to 5 are drawn at x 0 to 5.
    for (int x = 0, k = start;; ++x) {
        dc.MoveTo(x, m_Top[channel][static_cast<size_t>(k)]);
        dc.LineTo(x, m_Bottom[channel][static_cast<size_t>(k)]);
        // Ends at the cursor, the newest column; x >= m_W caps the walk at m_W + 1 columns.
        if (k == m_Cursor || x >= m_W)
            break;
        k = k + 1 >= m_W ? 0 : k + 1;
    }
    plot.Show();
    dc.SelectObject(oldBrush);
    dc.SelectObject(oldPen);
}

// Draws the frame and grid straight on the paint DC, with no bitmap.
void CDlgRTStripChart::DrawEmptyStrip(int channel, CDC &dc) {
    if (channel < 0 || channel >= m_Count || m_W <= 0 || m_H <= 0)
        return;
    CGdiObject *oldPen = dc.SelectStockObject(BLACK_PEN);
    CBrush *oldBrush = dc.SelectObject(&m_Background);
    DrawFrameAndGrid(dc);
    dc.SelectObject(oldBrush);
    dc.SelectObject(oldPen);
}

void CDlgRTStripChart::DrawFrameAndGrid(CDC &dc) {
    dc.SelectStockObject(BLACK_PEN);
    dc.SelectObject(&m_Background);
    // Rectangle leaves out its right and bottom edges, so the outline sits on pixels 0 to m_W and
    // 0 to m_H.
    dc.Rectangle(0, 0, m_W + 1, m_H + 1);
    if (m_Grid) {
        // Inside the outline: a grid line never paints over the strip's frame.
        dc.SelectObject(&m_GridPen);
        for (int k = 1; k <= 9; ++k) {
            const int x = rtdisp::StripGridX(m_W, k);
            dc.MoveTo(x, 1);
            dc.LineTo(x, m_H);
        }
        // m_Divisions is 10 for one or two channels and 4 for three or four, giving 9 or 3
        // horizontal lines.
        for (int k = 1; k < m_Divisions; ++k) {
            const int y = rtdisp::StripGridY(m_H, m_Divisions, k);
            dc.MoveTo(1, y);
            dc.LineTo(m_W, y);
        }
    }
}

// The axis shows the full-scale maximum at the strip's top, the midpoint at its middle and the
// minimum at its bottom, each with an 8-pixel tick at the right edge.
void CDlgRTStripChart::PaintAxis(int channel) {
    if (channel < 0 || channel >= m_Count)
        return;
    CRTStripPlotCtrl &ctl = m_Axes[channel];
    if (ctl.m_hWnd == nullptr)
        return;
    CRect rc;
    ctl.GetClientRect(&rc);
    const int w = rc.Width(), h = rc.Height();
    if (w <= 0 || h <= 0)
        return;
    RTOffscreen plot(&ctl, w, h);
    CDC &dc = plot.dc;
    // The button-face fill makes the axis match the dialog around it.
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    dc.FillSolidRect(0, 0, w, h, face);
    CGdiObject *oldPen = dc.SelectStockObject(BLACK_PEN);
    CFont *oldFont = dc.SelectObject(&m_AxisFont);
    dc.SetTextColor(RGB(0, 0, 0));
    dc.SetBkColor(face);
    // With a full scale of -10 to 10 the labels read 10, 0 and -10.
    const float values[3] = {m_FSMax[channel], (m_FSMax[channel] + m_FSMin[channel]) / 2.0f, m_FSMin[channel]};
    const int ticks[3] = {m_AxisOffset, m_AxisOffset + m_H / 2, m_AxisOffset + m_H};
    for (int k = 0; k < 3; ++k) {
        dc.MoveTo(w - 8, ticks[k]);
        dc.LineTo(w, ticks[k]);
        // Each label sits right-aligned 10 pixels left of the edge, in a 16-pixel box centred on
        // its tick.
        CRect text(0, ticks[k] - 8, w - 10, ticks[k] + 8);
        const std::string t = FormatValue(values[k], m_Limit[channel], m_Decimals[channel]);
        dc.DrawText(t.c_str(), static_cast<int>(t.size()), &text, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    }
    plot.Show();
    dc.SelectObject(oldFont);
    dc.SelectObject(oldPen);
}

void CDlgRTStripChart::OnHelp() { QemHelp(m_hWnd, kHelpContext, "Could not find help file for that topic."); }

// The plot mode and grid controls are disabled before the base cancel runs.
void CDlgRTStripChart::OnCancel() {
    for (int id : {IDC_NORMAL, IDC_SCROLL, IDC_MIXED, IDC_GRIDS})
        GetDlgItem(id)->EnableWindow(FALSE);
    CDlgRTDisplay::OnCancel();
}
