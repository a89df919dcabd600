// The live scope of one channel (412, low level 403): the latest frame of samples as a
// trace against time, with auto scale, grid lines, the prerun value line, the samples
// per frame, the units and the meter's Scan, Hold and close protocol.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "livedlg.h"
#include "qem_xdcrrecs.h"
#include "qemutlui.h"

namespace {

constexpr UINT IDD_SCOPE = 412;
constexpr UINT IDD_LOLEVSCOPE = 403;
constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;
constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr int kFrameMax = 1000;
constexpr int L = 32000;

#define SCOPE_COMMON(eng, sig, hold)                                                                               \
    {IDC_STATIC, AfxCtl::Static, SS_CENTER, "*** Note : Select the Hold View Mode to Enable other Options", 7, 4,   \
     300, 10},                                                                                                     \
        {IDC_SCOPEPLOT, AfxCtl::Static, SS_LEFT, "", 7, 16, 300, 176},                                             \
        {IDCANCEL, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "Off", 318, 16, 70, 14},                         \
        {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help", 318, 34, 70, 14},                                            \
        {IDC_AUTOSCALE, AfxCtl::Button, kCheck, "Auto Scale", 316, 56, 76, 10},                                    \
        {IDC_GRIDLINES, AfxCtl::Button, kCheck, "Grid Lines", 316, 69, 76, 10},                                    \
        {IDC_PRERUNLINE, AfxCtl::Button, kCheck, "Prerun Value", 316, 82, 76, 10},                                 \
        {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Samples", 316, 99, 32, 10},                                         \
        {IDC_SCOPESAMPLES, AfxCtl::ComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", 350, 97, 42, 100},     \
        {IDC_UNITSGROUP, AfxCtl::Button, BS_GROUPBOX, "Units", 314, 114, 80, 36},                                  \
        {IDC_UNITSENG, AfxCtl::Button, kRadio | WS_GROUP, eng, 320, 125, 70, 10},                                  \
        {IDC_UNITSSIG, AfxCtl::Button, kRadio, sig, 320, 137, 70, 10},                                             \
        {IDC_VIEWGROUP, AfxCtl::Button, BS_GROUPBOX, "View Mode", 314, 155, 80, 36},                               \
        {IDC_VIEWSCAN, AfxCtl::Button, kRadio | WS_GROUP, "Scan", 320, 166, 70, 10},                               \
    {                                                                                                              \
        IDC_VIEWHOLD, AfxCtl::Button, kRadio, hold, 320, 178, 70, 10                                               \
    }

const AfxDlgItem kScope[] = {SCOPE_COMMON("Engineering", "Signal", "Hold (Options)")};
const AfxDlgItem kLoLevScope[] = {
    SCOPE_COMMON("Eng", "Volts", "Hold (Opts)"),
    {IDC_VOLTSGROUP, AfxCtl::Button, BS_GROUPBOX, "Volts FS", 7, 196, 300, 28},
    {IDC_VOLTSCNTRLBL, AfxCtl::Static, SS_LEFT, "Cntr", 14, 208, 20, 10},
    {IDC_VOLTSCNTR, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 36, 206, 60, 13, 0, 16},
    {IDC_VOLTSUNIT, AfxCtl::Static, SS_LEFT, "v", 99, 208, 14, 10},
    {IDC_VOLTSAMPLLBL, AfxCtl::Static, SS_LEFT, "Ampl", 130, 208, 22, 10},
    {IDC_VOLTSAMPL, AfxCtl::ComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", 154, 206, 60, 120},
};
#undef SCOPE_COMMON

const AfxDlgTemplate kTemplates[] = {
    {IDD_SCOPE, "", 400, 198, "Helv", 8, kScope, sizeof kScope / sizeof kScope[0]},
    {IDD_LOLEVSCOPE, "", 400, 230, "Helv", 8, kLoLevScope, sizeof kLoLevScope / sizeof kLoLevScope[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

} // namespace

// ---------------------------------------------------------------------------------
// Plain rules

const int kScopeSamples[6] = {1000, 500, 200, 100, 50, 20};

// Scans kScopeSamples from index start and returns the first count whose frame lasts under 5
// seconds at rate. For example, at rate 150, 1000/150 = 6.7 s fails and 500/150 = 3.3 s passes,
// giving index 1. A negative start counts as 0. A rate of zero or less, a start past 5, or no
// passing count all give 5, which is 20 samples.
int ScopeInitSamples(float rate, int start) {
    for (int i = std::max(start, 0); i < 6; ++i)
        if (rate > 0.0f && kScopeSamples[i] / rate < 5.0f) return i;
    return 5;
}

// Only swaps the argument order of ScopeAxisLabel, so every label in the scope is formatted the
// same way.
std::string ScopeYLabel(int decimals, float value) { return ScopeAxisLabel(value, decimals); }

// Produces the linear map y' = sample * scale + offset into L units, where +L/2 is the top of the
// frame and -L/2 the bottom. In auto mode maximum lands on the top and minimum on the bottom: with
// minimum 0 and maximum 10, scale is 3200 and offset is -16000, so a sample of 5 sits at 0, the
// middle. A flat auto frame gets scale 1 and offset -maximum, which draws the constant at the
// middle.
void ScopeYMap(bool autoScale, float minimum, float maximum, float lower, float upper, float *scale, float *offset) {
    if (autoScale) {
        if (maximum > minimum) {
            *scale = L / (maximum - minimum);
            *offset = L / 2 - *scale * maximum;
        } else {
            *scale = 1.0f;
            *offset = -maximum;
        }
        return;
    }
    const float span = upper - lower;
    // A fixed range of nothing, or of no number, is drawn as a flat frame.
    if (!(span > 0.0f) || !isfinite(span) || !isfinite(L / span)) {
        *scale = 1.0f;
        *offset = isfinite(upper) ? -upper : 0.0f;
        return;
    }
    *scale = L / span;
    *offset = L / 2 - *scale * upper;
}

// Both bounds are strict, so a prerun value exactly at low or high is not drawn. A NaN value is
// never visible.
bool ScopePrerunVisible(float value, float low, float high) { return value > low && value < high; }

// Turns a frame into polylines in L units. Sample i sits at x = (i+1)*L/count, so the last sample
// lands on the right edge x = L and the first sits one step in. Segments leaving ±L/2 are cut at
// the border by linear interpolation. Runs shorter than two points are dropped, because a polyline
// needs two. An empty or negative count gives no runs.
std::vector<std::vector<POINT>> ScopeTrace(const float *samples, int count, float scale, float offset) {
    std::vector<std::vector<POINT>> out;
    if (count <= 0) return out;
    // For example, count 200 gives a step of 160 units per sample.
    const double step = static_cast<double>(L) / count;
    const double edge = L / 2;
    std::vector<POINT> run;
    auto flush = [&] {
        if (run.size() >= 2) out.push_back(run);
        run.clear();
    };
    auto pt = [](double x, double y) { return POINT{static_cast<LONG>(x), static_cast<LONG>(y)}; };
    bool havePrev = false;
    double px = 0.0, py = 0.0;
    for (int i = 0; i < count; ++i) {
        const double x = (i + 1) * step;
        double y = static_cast<double>(samples[i]) * scale + offset;
        // A non-finite sample, or a finite one that scale and offset turn into NaN, ends the
        // current run and forgets the previous point. The line then restarts fresh at the next
        // good sample.
        if (!std::isfinite(static_cast<double>(samples[i])) || std::isnan(y)) {
            flush();
            havePrev = false;
            continue;
        }
        // Limited before it becomes an integer: a huge sample is at the limit.
        y = std::clamp(y, -1000000.0, 1000000.0);
        // An infinite y from an overflowing product has already been clamped to ±1e6, so it counts
        // as outside and keeps cross() finite.
        const bool in = y >= -edge && y <= edge;
        // After a gap only an in-range point starts a run. An outside point just becomes the
        // previous point, so the next sample can find where the line enters.
        if (!havePrev) {
            if (in) run.push_back(pt(x, y));
        } else {
            const bool prevIn = py >= -edge && py <= edge;
            // Gives the x where the segment from (px,py) to (x,y) meets the level bound. It is
            // only called when the segment spans bound, so y differs from py. For example, (160,0)
            // to (320,32000) meets 16000 at x = 240.
            auto cross = [&](double bound) { return px + (bound - py) * (x - px) / (y - py); };
            if (prevIn && in) {
                run.push_back(pt(x, y));
            } else if (prevIn && !in) {
                const double b = y > edge ? edge : -edge;
                run.push_back(pt(cross(b), b));
                flush();
            } else if (!prevIn && in) {
                const double b = py > edge ? edge : -edge;
                run.push_back(pt(cross(b), b));
                run.push_back(pt(x, y));
            } else if ((py > edge) != (y > edge)) {
                // From above to below or back: the part between the two crossings.
                const double b0 = py > edge ? edge : -edge, b1 = -b0;
                run.push_back(pt(cross(b0), b0));
                run.push_back(pt(cross(b1), b1));
                flush();
            }
        }
        // Every finite point, inside or outside, becomes the previous point for the next crossing
        // test.
        havePrev = true;
        px = x;
        py = y;
    }
    flush();
    return out;
}

// ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CScopePlotCtrl, CStatic)
ON_WM_PAINT()
END_MESSAGE_MAP()

void CScopePlotCtrl::OnPaint() {
    // Constructing the CPaintDC begins and ends painting, which validates the update region so
    // WM_PAINT is not sent again. PaintScope draws through its own client DC.
    CPaintDC dc(this);
    // The frame and its scale show from the start; the trace joins them with the first frame.
    owner_->PaintScope();
}

BEGIN_MESSAGE_MAP(CDlgGenericScope, CDlgCommon)
ON_CBN_SELCHANGE(IDC_SCOPESAMPLES, OnSamplesSel)
ON_BN_CLICKED(IDC_UNITSSIG, OnSigSel)
ON_BN_CLICKED(IDC_UNITSENG, OnEngSel)
ON_BN_CLICKED(IDC_VIEWHOLD, OnHoldSel)
ON_BN_CLICKED(IDC_VIEWSCAN, OnScanSel)
ON_BN_CLICKED(IDC_AUTOSCALE, OnAutoScaleSel)
ON_BN_CLICKED(IDC_GRIDLINES, OnGridLinesSel)
ON_BN_CLICKED(IDC_PRERUNLINE, OnPrerunLineSel)
END_MESSAGE_MAP()

CDlgGenericScope::CDlgGenericScope(UINT templateId, CWnd *parent, const char *chanText, float sampleRate,
                                   TSharedGlobal *shared, int engAvailable, int prerunAvailable, float prerunValue,
                                   int *failed)
    : CDlgCommon(templateId, parent), m_Rate(sampleRate), m_ChanText(chanText), m_pShared(shared),
      m_pFailed(failed), m_EngAvailable(engAvailable), m_PrerunAvailable(prerunAvailable),
      m_PrerunValue(prerunValue), m_Buffer(new float[kFrameMax]()), m_pPlot(new CScopePlotCtrl(this)),
      m_pAuto(new CButton), m_pGrid(new CButton), m_pPrerun(new CButton), m_pSignal(new CButton),
      m_pEngineering(new CButton), m_pHold(new CButton), m_pScan(new CButton), m_pSamples(new CComboBox) {}

// The dialog owns the sample buffer and every control wrapper made in the constructor, and frees
// them here.
CDlgGenericScope::~CDlgGenericScope() {
    delete[] m_Buffer;
    delete m_pPlot;
    delete m_pAuto;
    delete m_pGrid;
    delete m_pPrerun;
    delete m_pSignal;
    delete m_pEngineering;
    delete m_pHold;
    delete m_pScan;
    delete m_pSamples;
}

// Subclasses each template control into its wrapper. CDialog::OnInitDialog runs this exchange, so
// no m_p control wrapper may be used before that base call.
void CDlgGenericScope::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_SCOPEPLOT, *m_pPlot);
    DDX_Control(dx, IDC_AUTOSCALE, *m_pAuto);
    DDX_Control(dx, IDC_GRIDLINES, *m_pGrid);
    DDX_Control(dx, IDC_PRERUNLINE, *m_pPrerun);
    DDX_Control(dx, IDC_UNITSSIG, *m_pSignal);
    DDX_Control(dx, IDC_UNITSENG, *m_pEngineering);
    DDX_Control(dx, IDC_VIEWHOLD, *m_pHold);
    DDX_Control(dx, IDC_VIEWSCAN, *m_pScan);
    DDX_Control(dx, IDC_SCOPESAMPLES, *m_pSamples);
}

// Resets the state and loads colours and option checks from the shared settings, falling back to
// defaults when shared is null. The dialog opens in Scan with the options locked, then posts
// kLiveStartCommand so the first timer is armed after the dialog is shown. All four change flags
// start at 1 so the first frame loads samples, limits, amplitude and units.
BOOL CDlgGenericScope::OnInitDialog() {
    CDialog::OnInitDialog();
    // Set to 0 here and to 1 only by TickFailed, so the caller can tell whether the scope closed
    // because a frame failed.
    if (m_pFailed != nullptr) *m_pFailed = 0;
    // The gap in milliseconds between later frames. The first frame waits 250 ms, set in
    // OnCommand.
    m_Interval = 50;
    m_CloseRequest = m_Hold = m_Closable = m_TimerRunning = m_Painted = m_Blank = 0;
    m_SamplesChanged = m_LimitsChanged = m_AmplChanged = m_UnitsChanged = 1;
    m_EngUnits = m_EngAvailable ? 1 : 0;
    const int screen = m_pShared != nullptr ? m_pShared->ScopeScreenColor : TRACE_BLACK;
    m_Back = QemScreenColour(screen);
    m_Grid = QemGridColour(screen);
    m_Trace = QemTraceColour(m_pShared != nullptr ? m_pShared->ScopeTraceColor : TRACE_RED);
    // The search starts at index 2, so the opening count is at most 200 samples, never 1000 or
    // 500.
    SetInitSamples(2);
    for (int n : kScopeSamples) m_pSamples->AddString(FormatString("%ld", static_cast<long>(n)).c_str());
    m_pSamples->SetCurSel(m_Selection);
    m_AutoScale = m_pShared != nullptr && m_pShared->ScopeAutoScale != 0;
    m_GridLines = m_pShared != nullptr && m_pShared->ScopeGridLines != 0;
    m_PrerunLine = m_pShared != nullptr && m_pShared->ScopePrerunLine != 0;
    m_pAuto->SetCheck(m_AutoScale);
    m_pGrid->SetCheck(m_GridLines);
    m_pPrerun->SetCheck(m_PrerunLine);
    m_pScan->SetCheck(1);
    // The options stay disabled until OnHoldSel unlocks them.
    m_pSamples->EnableWindow(FALSE);
    m_pAuto->EnableWindow(FALSE);
    m_pGrid->EnableWindow(FALSE);
    m_pPrerun->EnableWindow(FALSE);
    (m_EngUnits ? m_pEngineering : m_pSignal)->SetCheck(1);
    m_pSignal->EnableWindow(FALSE);
    m_pEngineering->EnableWindow(FALSE);
    DoCaption();
    // Handled by OnCommand, which arms the first timer.
    PostMessage(WM_COMMAND, kLiveStartCommand);
    return TRUE;
}

void CDlgGenericScope::DoCaption() {
    // The caption is ChnString(103), then the channel text (empty when null), then a closing
    // bracket.
    SetWindowText((std::string(ChnString(103)) + (m_ChanText != nullptr ? m_ChanText : "") + "]").c_str());
}

void CDlgGenericScope::SetInitSamples(int start) { m_Selection = ScopeInitSamples(m_Rate, start); }

// text must hold at least 32 chars, the limit passed to ChnCopy.
void CDlgGenericScope::FormatYAxisStr(char *text, float value) { ChnCopy(text, 32, ScopeYLabel(m_YDecimals, value)); }

// Only the decimal count is kept, in m_YDecimals, for every later y label. The bound is discarded.
void CDlgGenericScope::SetYAxisFormat(float lower, float upper) {
    float bound = 0.0f;
    GrpDvmExp(lower, upper, 9.99f, &bound, &m_YDecimals);
}

BOOL CDlgGenericScope::OnCommand(WPARAM wParam, LPARAM lParam) {
    // Only the posted start command, with lParam 0, is checked. When LiveArmTimer fails it is
    // consumed here. When arming succeeds, and for any other command, the base handler runs.
    if (LOWORD(wParam) == kLiveStartCommand && lParam == 0 && !LiveArmTimer(this, 250, m_TimerRunning, m_Closable))
        return TRUE;
    return CDialog::OnCommand(wParam, lParam);
}

// Re-arms the one-shot timer for m_Interval ms; TickStart kills it on each tick.
void CDlgGenericScope::RestartTimer() { LiveArmTimer(this, static_cast<UINT>(m_Interval), m_TimerRunning, m_Closable); }

// Ignored if signal units are already chosen. The plot blanks at once, and the flags make the next
// frame reload units, limits and amplitude. Since Hold reads no frames, the plot stays blank until
// OnScanSel clears m_Blank.
void CDlgGenericScope::OnSigSel() {
    if (!m_EngUnits) return;
    m_EngUnits = 0;
    m_Blank = 1;
    PaintScope();
    m_AmplChanged = m_UnitsChanged = m_LimitsChanged = 1;
}

// Mirror of OnSigSel for engineering units, with the same blanking and reload flags.
void CDlgGenericScope::OnEngSel() {
    if (m_EngUnits) return;
    m_EngUnits = 1;
    m_Blank = 1;
    PaintScope();
    m_AmplChanged = m_UnitsChanged = m_LimitsChanged = 1;
}

// Hold stops frame reading, because TickAfterRead then re-arms the timer without a read, and
// unlocks the options. Engineering is only enabled when the channel offers it.
void CDlgGenericScope::OnHoldSel() {
    m_Hold = 1;
    m_pSignal->EnableWindow(TRUE);
    m_pEngineering->EnableWindow(m_EngAvailable ? TRUE : FALSE);
    m_pSamples->EnableWindow(TRUE);
    m_pAuto->EnableWindow(TRUE);
    m_pGrid->EnableWindow(TRUE);
    m_pPrerun->EnableWindow(TRUE);
}

// Clearing m_Blank here is the only way a plot blanked by a unit change shows traces again.
void CDlgGenericScope::OnScanSel() {
    m_Hold = 0;
    m_Blank = 0;
    m_pSignal->EnableWindow(FALSE);
    m_pEngineering->EnableWindow(FALSE);
    m_pSamples->EnableWindow(FALSE);
    m_pAuto->EnableWindow(FALSE);
    m_pGrid->EnableWindow(FALSE);
    m_pPrerun->EnableWindow(FALSE);
}

// A selection outside the six counts is ignored. The new count takes effect at the next frame in
// OnTimer.
void CDlgGenericScope::OnSamplesSel() {
    const int sel = m_pSamples->GetCurSel();
    if (sel < 0 || sel >= 6) return;
    m_Selection = sel;
    m_SamplesChanged = 1;
}

// Raises m_LimitsChanged so the next frame rebuilds the y map for the new mode.
void CDlgGenericScope::OnAutoScaleSel() {
    m_AutoScale = m_pAuto->GetCheck();
    m_LimitsChanged = 1;
}
// Grid and prerun choices only change what the next paint draws; no reload is needed.
void CDlgGenericScope::OnGridLinesSel() { m_GridLines = m_pGrid->GetCheck(); }
void CDlgGenericScope::OnPrerunLineSel() { m_PrerunLine = m_pPrerun->GetCheck(); }

// Locks every control and records the request. The dialog ends only when m_Closable is set.
// Otherwise TickAfterRead sees m_CloseRequest on the next tick, sets m_Closable and calls back
// here, so the close waits for the timer.
void CDlgGenericScope::OnCancel() {
    m_pSignal->EnableWindow(FALSE);
    m_pEngineering->EnableWindow(FALSE);
    m_pScan->EnableWindow(FALSE);
    m_pHold->EnableWindow(FALSE);
    m_pSamples->EnableWindow(FALSE);
    m_pAuto->EnableWindow(FALSE);
    m_pGrid->EnableWindow(FALSE);
    m_pPrerun->EnableWindow(FALSE);
    m_CloseRequest = 1;
    if (m_Closable) {
        MessageBeep(MB_OK);
        EndDialog(IDCANCEL);
    }
}

// In auto mode the frame's own minimum and maximum become the y range. A flat frame gets
// ±(m_Upper-m_Lower)/2e8 about its value so the labelled range stays nonzero: limits 0..100 give
// ±5e-7. Otherwise the fixed limits are used. The change flags are cleared after painting, so they
// last exactly one frame.
void CDlgGenericScope::UpdateGenScope() {
    if (m_AutoActive) {
        m_FrameMin = m_FrameMax = m_Buffer[0];
        for (int i = 0; i < m_Samples; ++i) {
            m_FrameMin = std::min(m_FrameMin, m_Buffer[i]);
            m_FrameMax = std::max(m_FrameMax, m_Buffer[i]);
        }
        if (m_FrameMax > m_FrameMin) {
            m_YLow = m_FrameMin;
            m_YHigh = m_FrameMax;
        } else {
            const float half = (m_Upper - m_Lower) / 2e8f;
            m_YLow = m_FrameMax - half;
            m_YHigh = m_FrameMax + half;
        }
    } else {
        m_YLow = m_Lower;
        m_YHigh = m_Upper;
    }
    m_Painted = 1;
    PaintScope();
    m_SamplesChanged = m_LimitsChanged = m_AmplChanged = m_UnitsChanged = 0;
}

// Scales the range by m_DisplayScale, which is 1000 for millivolts. ReadableScopeRange then widens
// the ends, judging with the same label format that is drawn.
void CDlgGenericScope::LabelledYRange(float *low, float *high) const {
    double lo = m_DisplayScale * m_YLow, hi = m_DisplayScale * m_YHigh;
    ReadableScopeRange(&lo, &hi, m_YDecimals, [this](double v) { return ScopeYLabel(m_YDecimals, static_cast<float>(v)); });
    *low = static_cast<float>(lo);
    *high = static_cast<float>(hi);
}

// Each label recomputes the whole labelled range and keeps only its own end.
std::string CDlgGenericScope::TopLabel() const {
    float low, high;
    LabelledYRange(&low, &high);
    return ScopeYLabel(m_YDecimals, high);
}

std::string CDlgGenericScope::BottomLabel() const {
    float low, high;
    LabelledYRange(&low, &high);
    return ScopeYLabel(m_YDecimals, low);
}

// Draws into a memory bitmap and copies it to the plot in one blit. It does nothing before the
// control is subclassed or when the control has no size. While m_Blank is set only the button-face
// background shows. The trace appears only after UpdateGenScope sets m_Painted.
void CDlgGenericScope::PaintScope() {
    if (m_pPlot->m_hWnd == nullptr) return;
    m_pPlot->GetClientRect(&m_PlotRect);
    const int W = m_PlotRect.Width(), H = m_PlotRect.Height();
    if (W <= 0 || H <= 0) return;
    CClientDC screen(m_pPlot);
    CDC dc;
    dc.CreateCompatibleDC(&screen);
    CBitmap bitmap;
    bitmap.CreateCompatibleBitmap(&screen, W, H);
    CBitmap *oldBitmap = dc.SelectObject(&bitmap);
    dc.FillSolidRect(0, 0, W, H, GetSysColor(COLOR_BTNFACE));
    if (!m_Blank) {
        // The areas in device pixels; each maps 32000 units across and 32000 up.
        const int left = W * 15 / 100, width = W * 84 / 100;
        // The plot takes 84% of the height centred at 43%, and the time band 15% centred at 92.5%.
        // For example, with H = 300: plotH = 252, plotTop = 3, bandH = 45 and bandTop = 255.
        const int plotH = H * 84 / 100, plotTop = H * 43 / 100 - plotH / 2;
        const int bandH = H * 15 / 100, bandTop = H * 925 / 1000 - bandH / 2;
        // X maps 0..L onto left..left+width. Y flips the axis, so +L/2 is plotTop, 0 is the middle
        // and -L/2 is the frame's bottom.
        const auto X = [&](double x) { return left + static_cast<int>(x * width / L); };
        const auto Y = [&](double y) { return plotTop + plotH / 2 - static_cast<int>(y * plotH / L); };
        CFont fixed, label, turned;
        // Font sizes follow the control height but never drop below 9 pixels.
        const int fixedPx = std::max(9, H / 22);
        fixed.CreateFont(-fixedPx, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Courier");
        label.CreateFont(-(fixedPx * 11 / 10), 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
        turned.CreateFont(-(fixedPx * 11 / 10), 0, -900, -900, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
        CFont *oldFont = dc.SelectObject(&label);
        dc.SetBkMode(TRANSPARENT);
        dc.SetTextColor(RGB(0, 0, 0));
        // Bottom band: the time axis.
        RECT bottom{left, bandTop, left + width, bandTop + bandH};
        dc.DrawText(CString("milliseconds"), &bottom, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP);
        dc.SelectObject(&fixed);
        dc.DrawText(CString(FormatString("%g", 0.0)), &bottom, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP);
        // The frame's length in milliseconds: 200 samples at 1000 per second read 200. A zero rate
        // reads 0.
        const double ms = m_Rate > 0.0f ? m_Samples * 1000.0 / m_Rate : 0.0;
        dc.DrawText(CString(FormatString("%g", ms)), &bottom, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP);
        // Left band: the units turned, the range's labels and ticks.
        // A range whose ends would read alike is labelled wider about its middle.
        float lowShown, highShown;
        LabelledYRange(&lowShown, &highShown);
        char text[32];
        FormatYAxisStr(text, highShown);
        RECT top{0, plotTop, left - 2, plotTop + fixedPx + 2};
        dc.DrawText(CString(text), &top, DT_RIGHT | DT_SINGLELINE | DT_NOCLIP);
        FormatYAxisStr(text, lowShown);
        RECT low{0, plotTop + plotH - fixedPx - 2, left - 2, plotTop + plotH};
        dc.DrawText(CString(text), &low, DT_RIGHT | DT_SINGLELINE | DT_NOCLIP);
        // Quarter ticks are drawn only for a fixed range; an auto range changes with every frame.
        if (!m_AutoActive) {
            for (int q : {1, 2, 3}) {
                RECT tick{0, plotTop + plotH * q / 4 - fixedPx / 2, left, plotTop + plotH * q / 4 + fixedPx};
                dc.DrawText(CString("- "), &tick, DT_RIGHT | DT_SINGLELINE | DT_NOCLIP);
            }
        }
        dc.SelectObject(&turned);
        const CSize ext = dc.GetTextExtent(CString(m_UnitsText));
        // Turned a quarter clockwise, the text runs down with its glyphs left of the origin.
        dc.TextOut(fixedPx * 2, plotTop + plotH / 2 - ext.cx / 2, CString(m_UnitsText));
        dc.SelectObject(oldFont);
        // The plot frame.
        CPen black(PS_SOLID, 0, RGB(0, 0, 0));
        CBrush back(m_Back);
        CPen *oldPen = dc.SelectObject(&black);
        CBrush *oldBrush = dc.SelectObject(&back);
        dc.Rectangle(left, plotTop, left + width, plotTop + plotH);
        // Vertical lines fall every 3200 units, a tenth of the width. Horizontal lines are drawn
        // only for a fixed range, at nine levels from -12800 to 12800.
        if (m_GridLines) {
            CPen grid(PS_SOLID, 0, m_Grid);
            dc.SelectObject(&grid);
            for (int i = 1; i <= 9; ++i) {
                dc.MoveTo(X(i * 3200), Y(L / 2));
                dc.LineTo(X(i * 3200), Y(-L / 2));
            }
            if (!m_AutoActive)
                for (int i = 1; i <= 9; ++i) {
                    dc.MoveTo(X(0), Y((i - 5) * 3200));
                    dc.LineTo(X(L), Y((i - 5) * 3200));
                }
            dc.SelectObject(&black);
        }
        // The map is rebuilt on every auto frame, or when fixed limits change. Otherwise the
        // previous m_YScale and m_YOffset are kept, including for repaints from OnPaint.
        if (m_AutoActive || m_LimitsChanged)
            ScopeYMap(m_AutoActive != 0, m_FrameMin, m_FrameMax, m_Lower, m_Upper, &m_YScale, &m_YOffset);
        // The prerun line needs engineering units and a value inside the range being shown. The
        // clamp keeps it on the frame.
        if (m_PrerunLine && m_EngActive && m_PrerunAvailable && ScopePrerunVisible(m_PrerunValue, m_YLow, m_YHigh)) {
            CPen prerun(PS_DASHDOT, 0, RGB(0x80, 0x80, 0x80));
            dc.SelectObject(&prerun);
            const double y = std::clamp(static_cast<double>(m_PrerunValue) * m_YScale + m_YOffset, -16000.0, 16000.0);
            dc.MoveTo(X(0), Y(y));
            dc.LineTo(X(L), Y(y));
            dc.SelectObject(&black);
        }
        if (m_Painted) {
            CPen trace(PS_SOLID, 0, m_Trace);
            dc.SelectObject(&trace);
            // m_XStep is stored for other users; ScopeTrace computes its own step from the count.
            m_XStep = static_cast<float>(L) / m_Samples;
            for (const auto &run : ScopeTrace(m_Buffer, m_Samples, m_YScale, m_YOffset)) {
                std::vector<POINT> pts;
                pts.reserve(run.size());
                for (const POINT &p : run) pts.push_back(POINT{X(p.x), Y(p.y)});
                dc.Polyline(pts.data(), static_cast<int>(pts.size()));
            }
            dc.SelectObject(&black);
        }
        dc.SelectObject(oldPen);
        dc.SelectObject(oldBrush);
    }
    // The blit runs even when blank, so a blanked plot is wiped.
    screen.BitBlt(0, 0, W, H, &dc, 0, 0, SRCCOPY);
    // The original bitmap is selected back before the local CBitmap is destroyed.
    dc.SelectObject(oldBitmap);
}

// The timer is one-shot: it is killed here and re-armed only at the end of a frame, so ticks never
// stack up behind a slow read. Other timer ids return false.
bool CDlgGenericScope::TickStart(UINT_PTR id) {
    if (id != kLiveTimer) return false;
    KillTimer(kLiveTimer);
    m_TimerRunning = 0;
    return TickAfterRead();
}

// Runs before and after each read. It returns true only when neither a close nor Hold is pending.
// A pending close sets m_Closable so OnCancel really ends the dialog.
bool CDlgGenericScope::TickAfterRead() {
    if (m_CloseRequest) {
        m_Closable = 1;
        OnCancel();
        return false;
    }
    if (m_Hold) {
        RestartTimer();
        return false;
    }
    return true;
}

// Marks the failure for the caller and closes at once, without waiting for another tick.
void CDlgGenericScope::TickFailed() {
    if (m_pFailed != nullptr) *m_pFailed = 1;
    m_Closable = 1;
    OnCancel();
}

// ---------------------------------------------------------------------------------
// One type's scope

BEGIN_MESSAGE_MAP(CDlgTypeScope, CDlgGenericScope)
ON_WM_TIMER()
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
END_MESSAGE_MAP()

CDlgTypeScope::CDlgTypeScope(UINT templateId, CWnd *parent, const LiveChannel &channel, int engAvailable,
                             int prerunAvailable, int *failed)
    : CDlgGenericScope(templateId, parent, ChnFirstID(channel.chan), channel.chan->SampleRate, channel.shared,
                       engAvailable, prerunAvailable, channel.gen()->PrerunZeroValue, failed),
      m_Live(channel) {}

// Until the first frame loads limits, the range comes from the channel's full scale in engineering
// units or from LiveSigLimits in signal units. m_EngUnits was set by the base.
BOOL CDlgTypeScope::OnInitDialog() {
    CDlgGenericScope::OnInitDialog();
    ::CenterWindow(m_hWnd);
    // The scale the plot opens with, until the first frame brings the one it reads with.
    if (m_EngUnits) {
        m_YLow = m_Live.chan->FSMin;
        m_YHigh = m_Live.chan->FSMax;
    } else {
        LiveSigLimits(m_Live, &m_YLow, &m_YHigh);
    }
    SetYAxisFormat(m_YLow, m_YHigh);
    ChnCopy(m_UnitsText, sizeof m_UnitsText, m_EngUnits ? m_Live.chan->Units : m_Live.gen()->SigUnits);
    return TRUE;
}

void CDlgTypeScope::OnHelp() { ChnHelp(this, LiveDvmHelp(m_Live) + 3); }

// Loads the units text and limits only when their flags are raised, and always succeeds. The
// display scale stays 1, so the axis format uses the plain limits.
bool CDlgTypeScope::PrepareFrame() {
    if (m_UnitsChanged) {
        m_DisplayScale = 1.0f;
        ChnCopy(m_UnitsText, sizeof m_UnitsText, m_EngActive ? m_Live.chan->Units : m_Live.gen()->SigUnits);
    }
    if (m_LimitsChanged) {
        m_DisplayScale = 1.0f;
        if (m_EngActive) {
            m_Lower = m_Live.chan->FSMin;
            m_Upper = m_Live.chan->FSMax;
        } else {
            LiveSigLimits(m_Live, &m_Lower, &m_Upper);
        }
        SetYAxisFormat(m_Lower * m_DisplayScale, m_Upper * m_DisplayScale);
    }
    return true;
}

// Each tick applies a pending sample count and snapshots the auto and unit choices for the whole
// frame. It then prepares and reads the frame, and checks again for a close or Hold. Engineering
// frames are converted before the update, and the timer is re-armed last.
void CDlgTypeScope::OnTimer(UINT_PTR id) {
    if (!TickStart(id)) return;
    if (m_SamplesChanged) {
        m_Samples = kScopeSamples[m_Selection];
        // The frame length in seconds passed to the read: 200 samples at 1000 per second gives
        // 0.2.
        m_FrameTime = m_Rate > 0.0f ? m_Samples / m_Rate : 0.0f;
    }
    m_AutoActive = m_AutoScale;
    m_EngActive = m_EngUnits;
    // A failed preparation or read closes the scope through TickFailed and leaves the timer
    // disarmed.
    if (!PrepareFrame() || !LiveReadFrame(m_Live, static_cast<uint32_t>(m_Samples), m_Buffer, m_FrameTime)) {
        TickFailed();
        return;
    }
    // A close or Hold requested before the read completed drops this frame.
    if (!TickAfterRead()) return;
    if (m_EngActive)
        for (int i = 0; i < m_Samples; ++i) m_Buffer[i] = LiveConvert(m_Live, 1, m_Buffer[i]);
    UpdateGenScope();
    RestartTimer();
}

namespace {
// Builds a LiveChannel for the constructors below. Types without excitation or board kind get 0
// for both.
LiveChannel Live(LiveType type, _genchan *c, void *record, TSharedGlobal *shared, float excitation = 0.0f,
                 int boardKind = 0) {
    return LiveChannel{type, c, record, shared, excitation, boardKind};
}
} // namespace

CDlgHiLevScope::CDlgHiLevScope(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared, int engAvailable,
                               int prerunAvailable, int *failed)
    : CDlgTypeScope(IDD_SCOPE, parent, Live(LiveType::HiLev, c, record, shared), engAvailable, prerunAvailable,
                    failed) {}
CDlgGenTCScope::CDlgGenTCScope(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared, int engAvailable,
                               int prerunAvailable, int *failed)
    : CDlgTypeScope(IDD_SCOPE, parent, Live(LiveType::GenTC, c, record, shared), engAvailable, prerunAvailable,
                    failed) {}
CDlgGenVirtScope::CDlgGenVirtScope(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared,
                                   int engAvailable, int prerunAvailable, int *failed)
    : CDlgTypeScope(IDD_SCOPE, parent, Live(LiveType::GenVirt, c, record, shared), engAvailable, prerunAvailable,
                    failed) {}
CDlgUnivDigScope::CDlgUnivDigScope(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared,
                                   int engAvailable, int prerunAvailable, int *failed)
    : CDlgTypeScope(IDD_SCOPE, parent, Live(LiveType::UnivDig, c, record, shared), engAvailable, prerunAvailable,
                    failed) {}
// Hlss and Bridge are the high-level scopes that pass an excitation to the channel.
CDlgHlssScope::CDlgHlssScope(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared, int engAvailable,
                             int prerunAvailable, float excitation, int *failed)
    : CDlgTypeScope(IDD_SCOPE, parent, Live(LiveType::Hlss, c, record, shared, excitation), engAvailable,
                    prerunAvailable, failed) {}
CDlgBridgeScope::CDlgBridgeScope(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared, int engAvailable,
                                 int prerunAvailable, float excitation, int *failed)
    : CDlgTypeScope(IDD_SCOPE, parent, Live(LiveType::Bridge, c, record, shared, excitation), engAvailable,
                    prerunAvailable, failed) {}
// Only this type passes a board kind to the channel.
CDlgGenDigPCScope::CDlgGenDigPCScope(CWnd *parent, int boardKind, _genchan *c, void *record, TSharedGlobal *shared,
                                     int engAvailable, int prerunAvailable, int *failed)
    : CDlgTypeScope(IDD_SCOPE, parent, Live(LiveType::GenDigPC, c, record, shared, 0.0f, boardKind), engAvailable,
                    prerunAvailable, failed) {}

// ---------------------------------------------------------------------------------
// The low-level scope

BEGIN_MESSAGE_MAP(CDlgLoLevScope, CDlgTypeScope)
ON_CBN_SELCHANGE(IDC_VOLTSAMPL, OnAmplSel)
END_MESSAGE_MAP()

CDlgLoLevScope::CDlgLoLevScope(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared, int engAvailable,
                               int prerunAvailable, float excitation, int *failed)
    : CDlgTypeScope(IDD_LOLEVSCOPE, parent, Live(LiveType::LoLev, c, record, shared, excitation), engAvailable,
                    prerunAvailable, failed),
      m_pVolts(new VoltsFSGroup) {}

// The Volts FS group is owned by this dialog alone.
CDlgLoLevScope::~CDlgLoLevScope() { delete m_pVolts; }

// Bound after the base so the Volts FS controls are subclassed in the same exchange.
void CDlgLoLevScope::DoDataExchange(CDataExchange *dx) {
    CDlgTypeScope::DoDataExchange(dx);
    m_pVolts->Bind(dx);
}

// The Volts FS group opens to match the units the base chose.
BOOL CDlgLoLevScope::OnInitDialog() {
    CDlgTypeScope::OnInitDialog();
    m_pVolts->Init(m_EngUnits != 0);
    return TRUE;
}

void CDlgLoLevScope::GetVoltsFSCenter() { m_pVolts->ReadCenter(); }
void CDlgLoLevScope::ShowVoltsFSCenter() { m_pVolts->ShowCenter(); }
int CDlgLoLevScope::CheckVoltsFSRange() { return m_pVolts->Check(this) ? 1 : 0; }

// The guard repeats the base's, so the Volts FS group switches only on a real change of units.
void CDlgLoLevScope::OnSigSel() {
    if (!m_EngUnits) return;
    CDlgTypeScope::OnSigSel();
    m_pVolts->ToSignal();
}

void CDlgLoLevScope::OnEngSel() {
    if (m_EngUnits) return;
    CDlgTypeScope::OnEngSel();
    m_pVolts->ToEngineering();
}

// The Volts range is editable only in Hold with signal units.
void CDlgLoLevScope::OnHoldSel() {
    CDlgTypeScope::OnHoldSel();
    if (!m_EngUnits) m_pVolts->EnableRange(TRUE);
}

// When KeepHold returns true the dialog stays in Hold and nothing else changes. Leaving Hold in
// signal units raises the limit and amplitude flags, so the next frame reprograms the range.
void CDlgLoLevScope::OnScanSel() {
    if (!m_EngUnits && m_pVolts->KeepHold(this, m_pScan, m_pHold))
        return;
    CDlgTypeScope::OnScanSel();
    m_pVolts->EnableRange(FALSE);
    if (!m_EngUnits) m_LimitsChanged = m_AmplChanged = 1;
}

// An empty selection is ignored. A new amplitude makes the next frame reload units, limits and the
// channel program.
void CDlgLoLevScope::OnAmplSel() {
    if (m_pVolts->ampl->GetCurSel() < 0) return;
    m_LimitsChanged = m_UnitsChanged = m_AmplChanged = 1;
    m_pVolts->AmplitudeChosen();
}

// The range is locked before the base records the close.
void CDlgLoLevScope::OnCancel() {
    m_pVolts->EnableRange(FALSE);
    CDlgTypeScope::OnCancel();
}

// Millivolts apply only in signal units, and then labels are scaled by 1000: a range of
// -0.01..0.01 V reads -10..10. Engineering uses the calibration slope and intercept with full
// scale limits; signal units use an identity map over the Volts FS range. A failed LoLevProgram
// returns false, and OnTimer then closes the scope.
bool CDlgLoLevScope::PrepareFrame() {
    const bool mv = !m_EngActive && m_pVolts->millivolts;
    if (m_UnitsChanged) {
        m_DisplayScale = mv ? 1000.0f : 1.0f;
        ChnCopy(m_UnitsText, sizeof m_UnitsText,
                m_EngActive ? m_Live.chan->Units : (m_pVolts->millivolts ? "millivolts" : "volts"));
    }
    if (m_LimitsChanged || m_AmplChanged) {
        if (m_EngActive) {
            m_AmplSlope = m_Live.gen()->CalSlope;
            m_AmplOffset = m_Live.gen()->CalIntercept;
            m_Lower = m_Live.chan->FSMin;
            m_Upper = m_Live.chan->FSMax;
        } else {
            m_AmplSlope = 1.0f;
            m_AmplOffset = 0.0f;
            m_pVolts->ReadCenter();
            m_Lower = m_pVolts->Lower();
            m_Upper = m_pVolts->Upper();
        }
        // Set again here so a limits change alone, without a units change, still formats the axis
        // with the right scale.
        m_DisplayScale = mv ? 1000.0f : 1.0f;
    }
    if (m_LimitsChanged) SetYAxisFormat(m_Lower * m_DisplayScale, m_Upper * m_DisplayScale);
    if (m_AmplChanged && !LoLevProgram(m_Live, m_Lower, m_Upper, m_AmplSlope, m_AmplOffset, 1)) return false;
    return true;
}
