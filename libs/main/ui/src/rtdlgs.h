// The run-time display's dialogs, private to the companion: the channel selection (911).
#pragma once

#include <stdint.h>

#include <span>
#include <string>
#include <vector>

#include "mfc/afxwin.h"
#include "qem_export.h"
#include "qemutlui.h"
#include "rtselect.h"

// Dialog 911: the channels and the mode of the run-time display. OK stores the checked
// selection into *sel; Network Node sets *chooseNode and closes with OK, leaving *sel
// as it was.
class QEM_API CDlgRTChanSelect : public CDialog {
public:
    enum : UINT { IDD = 911 };
    CDlgRTChanSelect(CWnd *parent, RTDispSelection *sel, int32_t *chooseNode, const std::vector<RTDispChanRec> &table,
                     unsigned long nodeCount);

    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    virtual int ValidateSelection();
    void OnSelChange();
    void OnNetNode();
    void OnHelp();

private:
    RTDispSelection *sel_;
    int32_t *chooseNode_;
    const std::vector<RTDispChanRec> &table_;
    unsigned long nodes_;
    CListBoxEx list_;
    DECLARE_MESSAGE_MAP()
};

// A plot's picture drawn in a bitmap of w x h off the screen and shown on its control in
// one copy, so a repaint never shows a half-drawn plot; the bitmap is let go of on the way out.
class RTOffscreen {
public:
    RTOffscreen(CWnd *ctl, int w, int h) : screen_(ctl), w_(w), h_(h) {
        dc.CreateCompatibleDC(&screen_);
        bitmap_.CreateCompatibleBitmap(&screen_, w, h);
        oldBitmap_ = dc.SelectObject(&bitmap_);
    }
    ~RTOffscreen() { dc.SelectObject(oldBitmap_); }
    RTOffscreen(const RTOffscreen &) = delete;
    RTOffscreen &operator=(const RTOffscreen &) = delete;
    void Show() { screen_.BitBlt(0, 0, w_, h_, &dc, 0, 0, SRCCOPY); }

private:
    CClientDC screen_;

public:
    CDC dc;

private:
    CBitmap bitmap_;
    CBitmap *oldBitmap_ = nullptr;
    int w_, h_;
};

// Sixteen rows of one kind of control in a window's template, one per channel, the first
// at top and each next one 11 units lower (the bar chart's and the digital readout's columns).
#define RTDISP_ROW(id, kind, style, x, w, top, h, row)                                                          \
    {(id) + (row), AfxCtl::kind, style, "", x, (top) + 11 * (row), w, h}
#define RTDISP_ROWS(id, kind, style, x, w, top, h)                                                               \
    RTDISP_ROW(id, kind, style, x, w, top, h, 0), RTDISP_ROW(id, kind, style, x, w, top, h, 1),                  \
        RTDISP_ROW(id, kind, style, x, w, top, h, 2), RTDISP_ROW(id, kind, style, x, w, top, h, 3),              \
        RTDISP_ROW(id, kind, style, x, w, top, h, 4), RTDISP_ROW(id, kind, style, x, w, top, h, 5),              \
        RTDISP_ROW(id, kind, style, x, w, top, h, 6), RTDISP_ROW(id, kind, style, x, w, top, h, 7),              \
        RTDISP_ROW(id, kind, style, x, w, top, h, 8), RTDISP_ROW(id, kind, style, x, w, top, h, 9),              \
        RTDISP_ROW(id, kind, style, x, w, top, h, 10), RTDISP_ROW(id, kind, style, x, w, top, h, 11),            \
        RTDISP_ROW(id, kind, style, x, w, top, h, 12), RTDISP_ROW(id, kind, style, x, w, top, h, 13),            \
        RTDISP_ROW(id, kind, style, x, w, top, h, 14), RTDISP_ROW(id, kind, style, x, w, top, h, 15)

// The View group (Scan, Hold) at `view` and the Setup, Quit and Help buttons from `setup` on,
// `step` apart, in a window's button column at x, w wide.
#define RTDISP_VIEW_ROWS(x, w, view, setup, step)                                                               \
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "View", x, view, w, 40},                                           \
        {CDlgRTDisplay::IDC_SCAN, AfxCtl::Button, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, "Scan", (x) + 6,      \
         (view) + 11, (w) - 10, 11},                                                                             \
        {CDlgRTDisplay::IDC_HOLD, AfxCtl::Button, BS_AUTORADIOBUTTON, "Hold", (x) + 6, (view) + 24, (w) - 10, 11}, \
        {CDlgRTDisplay::IDC_SETUP, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, "&Setup", x, setup, w, 14}, \
        {IDCANCEL, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "Quit", x, (setup) + (step), w, 14},              \
        {CDlgRTDisplay::IDC_HELP, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "&Help", x, (setup) + 2 * (step), w, 14}

// The units column (its channel rows from top, h high) and the button column at buttonsX
// of a window that polls its channels' minimum and maximum.
#define RTDISP_MINMAX_TAIL(unitsX, unitsW, top, h, buttonsX)                                                     \
    RTDISP_ROWS(CDlgRTMinMaxDisplay::IDC_UNITS1, Static, SS_LEFT, unitsX, unitsW, top, h),                       \
        {CDlgRTDisplay::IDC_STARTRUN, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "Start R&un", buttonsX, 7, 60, 14}, \
        {CDlgRTDisplay::IDC_RESET, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "&Reset", buttonsX, 25, 60, 14},   \
        RTDISP_VIEW_ROWS(buttonsX, 60, 43, 89, 18)

// The common base of the run-time display windows: the chosen channels with their value
// formats, the device's real-time plot link opened at start and closed at the end, the
// one-shot update timer, Scan and Hold, Setup and Start Run. A window ends only from its
// timer tick (or a start that failed), so a device exchange is never cut off.
class QEM_API CDlgRTDisplay : public CDialog {
public:
    enum UpdateKind { kMinMax = 1, kBlocks = 2 };
    enum : int {
        IDC_STARTRUN = 6251, IDC_RESET = 6252, IDC_SCAN = 6253, IDC_HOLD = 6254, IDC_SETUP = 6255,
        IDC_HELP = 6001, IDC_LABEL1 = 6131,
    };
    enum : UINT { WM_RTSTART = 242 };
    static constexpr UINT_PTR kTimer = 2;

    CDlgRTDisplay(UINT templateId, CWnd *parent, int updateKind, int count, const int32_t *chans,
                  const std::vector<RTDispChanRec> &table, bool canStartRun, int *repeat, int *error);
    ~CDlgRTDisplay() override;

    virtual int RestartUpdateTimer();
    virtual void SetDisplayCaption();
    virtual void CalcFormat(float fsMin, float fsMax, float *limit, int *decimals);
    virtual std::string FormatValue(float value, float limit, int decimals);
    virtual void AbortDisplay();

    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnCancel() override;
    void OnHold();
    void OnScan();
    void OnSetup();
    void OnStartRun();

protected:
    // The start on command 242: the link, the in-use question, the channels switched on
    // (min/max windows) and the first tick's timer.
    void Start();
    // Opens the link and asks when another user holds it; false when it did not open or
    // the user stopped.
    bool OpenLink();
    // Switches the min/max channels on, in order; false (error flag set) at the first
    // refusal.
    bool ActivateChannels();
    // Ends the window's plot session on the device, when it began one, and closes the
    // link; the link's status word.
    int32_t CloseLink();
    // The first steps of a tick: the timer off; false when the display ended (aborted).
    bool TickStart();
    // The last step: the end when aborted, else the next tick's timer.
    void TickEnd();
    // A real-time request's outcome: false, and the display ended with the error flag
    // set, on a link failure or a device status byte.
    bool DeviceOk(int result, uint8_t runModeChange, uint8_t powerFail);
    // Lets the user's clicks reach the window in the middle of a tick.
    void PumpMessages();
    // A block capture of the window is dropped (Start Run stops reading).
    virtual void ClearCapture() {}
    // The full scale the window draws a channel against: equal limits with the unit
    // range flag are 0 to 1.
    void FullScale(const RTDispChanRec &rec, float *lo, float *hi) const;
    const RTDispChanRec &Chan(int i) const { return m_Table[static_cast<size_t>(m_pChans[i])]; }
    // Widens a channel's extremes since the last reset by a poll's minimum and maximum (the
    // first poll after a reset sets them); *newMin and *newMax say which of the two moved.
    static void WidenSinceReset(float min, float max, float *resetMin, float *resetMax, int *valid, bool *newMin,
                                bool *newMax) {
        *newMin = *newMax = false;
        if (!*valid) {
            *valid = 1;
            *resetMin = min, *resetMax = max;
            *newMin = *newMax = true;
            return;
        }
        if (min < *resetMin)
            *resetMin = min, *newMin = true;
        if (max > *resetMax)
            *resetMax = max, *newMax = true;
    }

    int m_UpdateKind;
    int m_Count;
    const int32_t *m_pChans;
    const std::vector<RTDispChanRec> &m_Table;
    bool m_CanStartRun;
    int *m_pRepeat;
    int *m_pError;
    float *m_pSamples = nullptr; // the window's sample buffer, when it asks for one
    UINT m_Period = 100;
    bool m_Aborted = false, m_CloseRequested = false, m_Hold = false, m_TimerRunning = false;
    bool m_LinkOpen = false;
    bool m_Session = false; // past the in-use question: what the link switches on is the window's
    float m_FSMin[16] = {}, m_FSMax[16] = {}, m_Limit[16] = {};
    int m_Decimals[16] = {};
    CStatic m_Labels[16];
    DECLARE_MESSAGE_MAP()
};

// The windows that poll their channels' minimum and maximum (digital readout, bar chart):
// the poll on each tick, each channel's extremes since the last reset widened by it, and
// Reset taken at the next tick; each window only says how it shows a channel's reading
// and how it clears it.
class QEM_API CDlgRTMinMaxDisplay : public CDlgRTDisplay {
public:
    enum : int { IDC_UNITS1 = 6231 };
    CDlgRTMinMaxDisplay(UINT templateId, CWnd *parent, int count, const int32_t *chans,
                        const std::vector<RTDispChanRec> &table, bool canStartRun, int *repeat, int *error);

    BOOL OnInitDialog() override;
    void OnCancel() override;
    virtual void ResetDisplay();
    void OnTimer(UINT_PTR id);
    void OnReset();

protected:
    // A channel's poll that read (*newMin and *newMax: its extremes since reset moved).
    virtual void ShowReading(int channel, bool newMin, bool newMax) = 0;
    // A channel's reading taken off the window at a reset, before the extremes are dropped.
    virtual void ClearReading(int channel) = 0;

    float m_Min[16] = {}, m_Max[16] = {}, m_ResetMin[16] = {}, m_ResetMax[16] = {};
    int m_ResetValid[16] = {};
    bool m_ResetRequested = false, m_DataShown = false;
    DECLARE_MESSAGE_MAP()
};

// Dialog 905: each channel's minimum and maximum of the last poll and since the last
// reset, as numbers.
class QEM_API CDlgRTDigital : public CDlgRTMinMaxDisplay {
public:
    enum : UINT { IDD = 905 };
    CDlgRTDigital(CWnd *parent, int count, const int32_t *chans, const std::vector<RTDispChanRec> &table,
                  bool canStartRun, int *repeat, int *error);

    void DoDataExchange(CDataExchange *dx) override;
    void OnHelp();

protected:
    void ShowReading(int channel, bool newMin, bool newMax) override;
    void ClearReading(int channel) override;

private:
    DECLARE_MESSAGE_MAP()
};

class CDlgRTBarChart;

// A bar of the bar chart: repaints its channel once the window has drawn data.
class QEM_API CRTBarPlotCtrl : public CStatic {
public:
    CRTBarPlotCtrl() = default;
    void Attach(CDlgRTBarChart *owner, int index) { owner_ = owner, index_ = index; }
    void OnPaint();

private:
    CDlgRTBarChart *owner_ = nullptr;
    int index_ = 0;
    DECLARE_MESSAGE_MAP()
};

// Dialog 906: one horizontal bar per channel over its full scale, with the hatched band
// of its extremes since the last reset.
class QEM_API CDlgRTBarChart : public CDlgRTMinMaxDisplay {
public:
    enum : UINT { IDD = 906 };
    CDlgRTBarChart(CWnd *parent, int count, const int32_t *chans, const std::vector<RTDispChanRec> &table,
                   bool canStartRun, int *repeat, int *error);
    ~CDlgRTBarChart() override;

    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    virtual void PaintBar(int channel, bool empty);
    void OnHelp();
    bool DataShown() const { return m_DataShown; }
    // The bar area's size less one, as the window measured it at opening.
    int BarWidth() const { return m_W; }
    int BarHeight() const { return m_H; }

protected:
    void ShowReading(int channel, bool, bool) override { PaintBar(channel, false); }
    void ClearReading(int channel) override { PaintBar(channel, true); }

private:
    int m_W = 0, m_H = 0;
    CRTBarPlotCtrl m_Bars[16];
    CPen m_BandPen, m_BarPen;
    CBrush m_BandBrush, m_BarBrush, m_Background;
    DECLARE_MESSAGE_MAP()
};

class CDlgRTStripChart;

// A strip or axis area of the strip chart: repaints its channel once data started.
class QEM_API CRTStripPlotCtrl : public CStatic {
public:
    CRTStripPlotCtrl() = default;
    void Attach(CDlgRTStripChart *owner, int index, bool axis) { owner_ = owner, index_ = index, axis_ = axis; }
    void OnPaint();

private:
    CDlgRTStripChart *owner_ = nullptr;
    int index_ = 0;
    bool axis_ = false;
    DECLARE_MESSAGE_MAP()
};

// Dialogs 907-910 (one to four channels): each channel's minimum and maximum of every
// 25 ms poll as one pixel column of its strip, in Normal, Scroll or Mixed mode.
class QEM_API CDlgRTStripChart : public CDlgRTDisplay {
public:
    enum : UINT { IDD_ONE = 907 };
    CDlgRTStripChart(CWnd *parent, int count, const int32_t *chans, const std::vector<RTDispChanRec> &table,
                     bool canStartRun, int *repeat, int *error);
    ~CDlgRTStripChart() override;

    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnCancel() override;
    virtual void DrawColumn(int channel, int x);
    virtual void PaintStrip(int channel);
    virtual void PaintAxis(int channel);
    // The strip's outline and grid before the first poll, into the strip's paint.
    void DrawEmptyStrip(int channel, CDC &dc);
    void OnTimer(UINT_PTR id);
    void OnGrid();
    void OnMode();
    void OnHelp();
    bool DataStarted() const { return m_DataStarted; }
    int StripWidth() const { return m_W; }
    int StripHeight() const { return m_H; }
    int Cursor() const { return m_Cursor; }

private:
    int m_Mode, m_PendingMode = 0;
    bool m_Grid, m_PendingGrid = false;
    bool m_ModeChanged = false, m_GridChanged = false;
    bool m_FullRedraw = false, m_AxesPending = true, m_DataStarted = false, m_Wrapped = false;
    int m_W = 0, m_H = 0, m_AxisOffset = 0, m_Cursor = 0, m_Divisions;
    std::vector<int> m_Top[4], m_Bottom[4];
    float m_Min[16] = {}, m_Max[16] = {};
    void DrawFrameAndGrid(CDC &dc);
    CRTStripPlotCtrl m_Strips[4], m_Axes[4];
    CPen m_TracePen, m_GridPen;
    CBrush m_Background;
    CFont m_AxisFont;
    DECLARE_MESSAGE_MAP()
};

class CDlgRTBlockDisplay;

// The plot area of a block window: repaints the window's plot, its frame and scale from
// the start and the trace once a block arrived.
class QEM_API CRTBlockPlotCtrl : public CStatic {
public:
    explicit CRTBlockPlotCtrl(CDlgRTBlockDisplay *owner) : owner_(owner) {}
    void OnPaint();

private:
    CDlgRTBlockDisplay *owner_;
    DECLARE_MESSAGE_MAP()
};

// The windows that capture blocks of their one channel (scope, spectrum): the capture
// started, read, stopped on Hold and restarted on Scan, the same for both, with the
// block lengths offered, the grid option and the plot's frame, end values and titles;
// each window only says what a block that arrived becomes, which options Scan applies
// first and what its plot shows.
class QEM_API CDlgRTBlockDisplay : public CDlgRTDisplay {
public:
    enum : int { IDC_GRID = 6127, IDC_PLOT = 6341, IDC_SAMPLES = 6342 };
    // entries: the block lengths the Samples list offers, the longest first; grid: the
    // colour of the grid lines.
    CDlgRTBlockDisplay(UINT templateId, CWnd *parent, int count, const int32_t *chans,
                       const std::vector<RTDispChanRec> &table, bool canStartRun, int *repeat, int *error,
                       size_t maxSamples, std::span<const int> entries, COLORREF grid);

    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    virtual int ChooseSamples();
    // Draws the plot area.
    virtual void PaintPlot() = 0;
    void OnTimer(UINT_PTR id);
    void OnSamples();
    void OnGrid();
    bool DataShown() const { return m_DataShown; }
    int Samples() const { return m_N; }
    // The plot frame inside the plot area, in its client pixels.
    static RECT Frame(int Wc, int Hc) { return RECT{Wc * 15 / 100, Hc / 100, Wc * 99 / 100, Hc * 85 / 100}; }

protected:
    // One timer tick of the capture.
    void BlockTick(UINT_PTR id);
    // A block arrived and stands in m_Values (m_N of them).
    virtual void BlockArrived() = 0;
    // In Scan, before the next block is asked for: the options the user changed.
    virtual void ApplyScanOptions() = 0;
    void ClearCapture() override { m_Pending = false; }
    // The plot area's face and, inside it, the frame on the window's background; the stock
    // black pen and the background brush stay selected, the ones they replaced out.
    RECT DrawPlotFrame(CDC &dc, int Wc, int Hc, CGdiObject **oldPen, CBrush **oldBrush);
    // The values at the frame's ends in the fixed font: "0" and `right` below it, `top`
    // and `bottom` left of it. The fixed font stays selected; its metrics and the font it
    // replaced out.
    void DrawPlotValues(CDC &dc, const RECT &frame, int Hc, const std::string &right, const std::string &top,
                        const std::string &bottom, TEXTMETRIC *tm, CGdiObject **oldFont);
    // The titles in a bold Arial a tenth higher than the fixed font, `across` below the
    // values and `up` turned along the left edge; then oldFont is selected again.
    void DrawPlotTitles(CDC &dc, const RECT &frame, int Hc, const TEXTMETRIC &tm, const char *across, const char *up,
                        CGdiObject *oldFont);

    double m_Rate = 0.0;
    int32_t m_Type = 0;
    int m_Size = 0, m_N = 0, m_Entry = 0;
    bool m_Pending = false, m_SamplesChanged = false;
    bool m_Grid = false, m_DataShown = false;
    std::span<const int> m_Entries;
    std::vector<float> m_Values;
    std::vector<uint8_t> m_Raw;
    CComboBox m_SamplesList;
    CBrush m_Background;
    CPen m_TracePen, m_GridPen;
    DECLARE_MESSAGE_MAP()
};

class CDlgRTScope;

// The scope's plot area: its frame and scale, and the last block once one arrived.
class QEM_API CRTScopePlotCtrl : public CRTBlockPlotCtrl {
public:
    using CRTBlockPlotCtrl::CRTBlockPlotCtrl;
};

// Dialog 914: one channel's captured blocks as a time trace.
class QEM_API CDlgRTScope : public CDlgRTBlockDisplay {
public:
    enum : UINT { IDD = 914 };
    CDlgRTScope(CWnd *parent, int count, const int32_t *chans, const std::vector<RTDispChanRec> &table,
                bool canStartRun, int *repeat, int *error);
    ~CDlgRTScope() override;

    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnCancel() override;
    virtual std::string FormatScopeAxisValue(float value);
    virtual void PaintScopePlot();
    virtual void CalcAxisFormat(float fsMin, float fsMax);
    virtual void ScaleAndPaint();
    void PaintPlot() override { PaintScopePlot(); }
    void OnHoldScope();
    void OnScanScope();
    void OnAutoScale();
    void OnHelp();
    // The scale's labels at the top and the bottom of the frame, as drawn.
    std::string TopLabel() { return FormatScopeAxisValue(static_cast<float>(m_Hi)); }
    std::string BottomLabel() { return FormatScopeAxisValue(static_cast<float>(m_Lo)); }

protected:
    void BlockArrived() override { ScaleAndPaint(); }
    void ApplyScanOptions() override;

private:
    void EnableOptions(bool on);
    // Widens the shown range where its ends would read alike in the axis's own labels.
    void MakeRangeReadable();
    bool m_AutoScale = false, m_AutoActive = false, m_AutoChanged = false;
    double m_Lo = 0.0, m_Hi = 0.0, m_Scale = 1.0, m_Offset = 0.0;
    int m_AxisDecimals = -1;
    CRTScopePlotCtrl m_Plot;
    DECLARE_MESSAGE_MAP()
};

// The spectrum's plot area: its frame and decades, and the current spectrum once one was
// drawn.
class QEM_API CRTSpectrumPlotCtrl : public CRTBlockPlotCtrl {
public:
    using CRTBlockPlotCtrl::CRTBlockPlotCtrl;
};

// Dialog 915: the averaged amplitude spectrum of one channel's captured blocks on a
// logarithmic scale.
class QEM_API CDlgRTSpectrum : public CDlgRTBlockDisplay {
public:
    enum : UINT { IDD = 915 };
    CDlgRTSpectrum(CWnd *parent, int count, const int32_t *chans, const std::vector<RTDispChanRec> &table,
                   bool canStartRun, int *repeat, int *error);
    ~CDlgRTSpectrum() override;

    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnCancel() override;
    virtual void PaintSpectrumPlot();
    virtual void CalcLogAxis(double smallest, double largest);
    virtual void ScaleAndPaint();
    void PaintPlot() override { PaintSpectrumPlot(); }
    void OnHoldSpectrum();
    void OnScanSpectrum();
    void OnResetSpectrum();
    void OnHelp();
    const std::vector<float> &Amplitudes() const { return m_Ampl; }
    unsigned long HalfLife() const { return m_HalfLife; }
    int Frames() const { return m_Frames; }

protected:
    void BlockArrived() override { Update(); }
    void ApplyScanOptions() override;

private:
    void Update();
    int m_Frames = 0, m_Lo = 0, m_Hi = 1;
    unsigned long m_HalfLife = 0;
    std::vector<float> m_Ampl;
    CRTSpectrumPlotCtrl m_Plot;
    DECLARE_MESSAGE_MAP()
};
