// The live spectrum of one channel (413, low level 411): frames of samples accumulated
// into a running averaged amplitude spectrum on a log axis, with the mean, the peak,
// the frame count, the half life of the average, and the meter's Scan, Hold and close
// protocol.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "livedlg.h"
#include "qem_xdcrrecs.h"
#include "qemmsvsi.h"
#include "qemutlui.h"

namespace {

// Builds two dialog templates, the second adding a Volts FS group, and registers them during
// static initialization. It then runs a live spectrum: each timer tick reads a frame of samples,
// converts it, shows its mean, feeds it to VSpectrumAccumulate, and turns the returned powers into
// amplitudes drawn on log-decade axes. CDlgGenericSpectrum holds the shared state (sample choice,
// units, hold, timer and close flags, amplitude vector) and the drawing. CDlgTypeSpectrum drives
// each tick through TickStart, PrepareFrame, LiveReadFrame, TickAfterRead, conversion,
// TickSpectrum and RestartTimer. Closing takes two steps: OnCancel only requests it, and the
// dialog ends once a later tick or a failure sets m_TimerStopped. CDlgLoLevSpectrum adds a volts
// full-scale group and reprograms the amplifier when units change.
constexpr UINT IDD_SPECTRUM = 413;
constexpr UINT IDD_LOLEVSPECTRUM = 411;
constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
// Matches the largest entry of kSpectrumSamples, so m_Buffer can hold a frame of any selectable
// size.
constexpr int kFrameMax = 2048;
// Logical span of the plot on both axes: X maps 0..L across the plot width, and Y maps +L/2 to the
// top edge and -L/2 to the bottom edge.
constexpr int L = 32000;
// Replaces zero in SafeLog10 and is the lower bound for every amplitude, so the log of a bin gives
// -32 rather than minus infinity.
constexpr float kFloor = 1e-32f;

// Expands to the controls both templates share. The three arguments label the two units radios and
// the hold radio. The last entry has no trailing comma, so the low-level list can append its own
// items after it.
#define SPECTRUM_COMMON(eng, sig, hold)                                                                            \
    {IDC_STATIC, AfxCtl::Static, SS_CENTER,                                                                        \
     "*** Note : Select the Hold View Mode and then Reset to Enable other Options", 7, 4, 300, 10},                \
        {IDC_SCOPEPLOT, AfxCtl::Static, SS_LEFT, "", 7, 16, 300, 176},                                             \
        {IDC_SPECDC, AfxCtl::Static, SS_LEFT, "", 7, 195, 140, 10},                                                \
        {IDC_SPECPEAK, AfxCtl::Static, SS_LEFT, "", 160, 195, 147, 10},                                            \
        {IDCANCEL, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "Off", 318, 16, 70, 14},                         \
        {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help", 318, 34, 70, 14},                                            \
        {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Frame Averages", 314, 52, 80, 50},                              \
        {IDC_SPECFRAMES, AfxCtl::Static, SS_LEFT, "", 320, 63, 40, 10},                                            \
        {IDC_SPECRESET, AfxCtl::Button, kPush, "&Reset", 356, 61, 34, 13},                                         \
        {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Half Life", 320, 80, 32, 10},                                       \
        {IDC_SPECHALFLIFE, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 352, 78, 38, 13, 0, 15},     \
        {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Samples", 316, 108, 32, 10},                                        \
        {IDC_SCOPESAMPLES, AfxCtl::ComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", 350, 106, 42, 100},    \
        {IDC_GRIDLINES, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Grid Lines", 316, 123, 76, 10},             \
        {IDC_UNITSGROUP, AfxCtl::Button, BS_GROUPBOX, "Units", 314, 137, 80, 34},                                  \
        {IDC_UNITSENG, AfxCtl::Button, kRadio | WS_GROUP, eng, 320, 147, 70, 10},                                  \
        {IDC_UNITSSIG, AfxCtl::Button, kRadio, sig, 320, 158, 70, 10},                                             \
        {IDC_VIEWGROUP, AfxCtl::Button, BS_GROUPBOX, "View Mode", 314, 174, 80, 34},                               \
        {IDC_VIEWSCAN, AfxCtl::Button, kRadio | WS_GROUP, "Scan", 320, 184, 70, 10},                               \
    {                                                                                                              \
        IDC_VIEWHOLD, AfxCtl::Button, kRadio, hold, 320, 195, 70, 10                                               \
    }

const AfxDlgItem kSpectrum[] = {SPECTRUM_COMMON("Engineering", "Signal", "Hold (Options)")};
// Same controls with shorter labels, plus the Volts FS group below the plot, which is why this
// template is taller (244 against 212).
const AfxDlgItem kLoLevSpectrum[] = {
    SPECTRUM_COMMON("Eng", "Volts", "Hold (Opts)"),
    {IDC_VOLTSGROUP, AfxCtl::Button, BS_GROUPBOX, "Volts FS", 7, 210, 300, 28},
    {IDC_VOLTSCNTRLBL, AfxCtl::Static, SS_LEFT, "Cntr", 14, 222, 20, 10},
    {IDC_VOLTSCNTR, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 36, 220, 60, 13, 0, 16},
    {IDC_VOLTSUNIT, AfxCtl::Static, SS_LEFT, "v", 99, 222, 14, 10},
    {IDC_VOLTSAMPLLBL, AfxCtl::Static, SS_LEFT, "Ampl", 130, 222, 22, 10},
    {IDC_VOLTSAMPL, AfxCtl::ComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", 154, 220, 60, 120},
};
#undef SPECTRUM_COMMON

const AfxDlgTemplate kTemplates[] = {
    {IDD_SPECTRUM, "", 400, 212, "Helv", 8, kSpectrum, sizeof kSpectrum / sizeof kSpectrum[0]},
    {IDD_LOLEVSPECTRUM, "", 400, 244, "Helv", 8, kLoLevSpectrum, sizeof kLoLevSpectrum / sizeof kLoLevSpectrum[0]},
};
// The lambda runs once when this translation unit is statically initialized. The bool exists only
// to force the registration call.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

} // namespace

// ---------------------------------------------------------------------------------
// Plain rules

float SafeLog10(float x) { return log10f(x == 0.0f ? kFloor : x); }

// Samples per frame, largest first. m_Choice indexes this table, and the combo box is filled in
// the same order.
const int kSpectrumSamples[4] = {2048, 1024, 512, 256};

// Returns the first index from start whose frame lasts under 5 seconds (samples / rate). Example:
// rate 300 gives 2048/300 = 6.8 s, then 1024/300 = 3.4 s, so the result is 1. A negative start is
// clamped to 0. A rate of zero or less, or a start of 4 or more, falls through to 3.
int SpectrumInitSamples(float rate, int start) {
    for (int i = std::max(start, 0); i < 4; ++i)
        if (rate > 0.0f && kSpectrumSamples[i] / rate < 5.0f) return i;
    return 3;
}

// Bottom is the floor and top the ceiling of the decade logs. Example: min 0.003, max 2 gives
// floor(-2.52) = -3 and ceil(0.30) = 1, so 4 decades. Equal decades are widened to one; min 100
// and max 100 give bottom 1, top 2. More than six decades keep only the top six; 1e-9..10 becomes
// -5..1.
void SpectrumYAxis(float minimum, float maximum, int *bottomDecade, int *topDecade) {
    int bottom = static_cast<int>(floorf(SafeLog10(minimum)));
    const int top = static_cast<int>(ceilf(SafeLog10(maximum)));
    if (bottom == top) bottom = top - 1;
    else if (top - bottom > 6) bottom = top - 6;
    *bottomDecade = bottom;
    *topDecade = top;
}

// Returns -1 for a field that is blank or only spaces and tabs, leaving *halfLife untouched.
// Returns 0 when the field is not an unsigned number or exceeds 100000. Returns 1 after storing
// the value. The 15-character cut matches the LimitText(15) on the edit control.
int SpectrumReadHalfLife(const std::string &typed, unsigned long *halfLife) {
    const std::string text = typed.substr(0, 15);
    if (text.find_first_not_of(" \t") == std::string::npos) return -1;
    // The whole field is the half life, as a field is read: "5abc" is no number of seconds.
    unsigned long long v = 0;
    if (!AfxReadUnsigned(text.c_str(), &v) || v > 100000ull) return 0;
    *halfLife = static_cast<unsigned long>(v);
    return 1;
}

// ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CSpectrumPlotCtrl, CStatic)
ON_WM_PAINT()
END_MESSAGE_MAP()

void CSpectrumPlotCtrl::OnPaint() {
    // The paint DC must still be constructed to validate the update region, even though
    // PaintSpectrum draws through its own client DC.
    CPaintDC dc(this);
    // The frame and its decades show from the start; the trace joins them with the first frame.
    owner_->PaintSpectrum();
}

BEGIN_MESSAGE_MAP(CDlgGenericSpectrum, CDlgCommon)
ON_CBN_SELCHANGE(IDC_SCOPESAMPLES, OnSamplesSel)
ON_BN_CLICKED(IDC_UNITSSIG, OnSigSel)
ON_BN_CLICKED(IDC_UNITSENG, OnEngSel)
ON_BN_CLICKED(IDC_VIEWHOLD, OnHoldSel)
ON_BN_CLICKED(IDC_VIEWSCAN, OnScanSel)
ON_BN_CLICKED(IDC_GRIDLINES, OnGridLinesSel)
ON_BN_CLICKED(IDC_SPECRESET, OnReset)
END_MESSAGE_MAP()

CDlgGenericSpectrum::CDlgGenericSpectrum(UINT templateId, CWnd *parent, const char *chanText, float sampleRate,
                                         TSharedGlobal *shared, int engAvailable, int *failed)
    : CDlgCommon(templateId, parent), m_Rate(sampleRate), m_ChanText(chanText), m_pShared(shared),
      m_pFailed(failed), m_EngAvailable(engAvailable), m_Buffer(new float[kFrameMax]()),
      m_pPlot(new CSpectrumPlotCtrl(this)), m_pReset(new CButton), m_pGrid(new CButton), m_pSignal(new CButton),
      m_pEngineering(new CButton), m_pHold(new CButton), m_pScan(new CButton), m_pHalfLife(new CEdit),
      m_pSamples(new CComboBox) {}

// The dialog owns the frame buffer and every control wrapper created in the constructor. The
// buffer came from new[], so it is released with delete[].
CDlgGenericSpectrum::~CDlgGenericSpectrum() {
    delete[] m_Buffer;
    delete m_pPlot;
    delete m_pReset;
    delete m_pGrid;
    delete m_pSignal;
    delete m_pEngineering;
    delete m_pHold;
    delete m_pScan;
    delete m_pHalfLife;
    delete m_pSamples;
}

// Attaches each template control to its wrapper. Every later EnableWindow or SetCheck call relies
// on this having run.
void CDlgGenericSpectrum::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_SCOPEPLOT, *m_pPlot);
    DDX_Control(dx, IDC_SPECRESET, *m_pReset);
    DDX_Control(dx, IDC_GRIDLINES, *m_pGrid);
    DDX_Control(dx, IDC_UNITSSIG, *m_pSignal);
    DDX_Control(dx, IDC_UNITSENG, *m_pEngineering);
    DDX_Control(dx, IDC_VIEWHOLD, *m_pHold);
    DDX_Control(dx, IDC_VIEWSCAN, *m_pScan);
    DDX_Control(dx, IDC_SPECHALFLIFE, *m_pHalfLife);
    DDX_Control(dx, IDC_SCOPESAMPLES, *m_pSamples);
}

BOOL CDlgGenericSpectrum::OnInitDialog() {
    // The base call runs DoDataExchange, which attaches the wrappers used below.
    CDialog::OnInitDialog();
    m_pHalfLife->LimitText(15);
    // The caller's failure flag starts cleared; only TickFailed sets it.
    if (m_pFailed != nullptr) *m_pFailed = 0;
    // Milliseconds between ticks after the first one; the first tick is armed at 250 ms in
    // OnCommand.
    m_Interval = 50;
    m_CloseRequest = m_Hold = m_TimerStopped = m_TimerRunning = 0;
    m_HalfLife = 0;
    m_Frames = 0;
    m_Painted = m_Blank = 0;
    // Both change flags start set, so the first tick loads the frame size and, on the low-level
    // dialog, programs the amplifier.
    m_SamplesChanged = m_UnitsChanged = 1;
    m_EngUnits = m_EngAvailable ? 1 : 0;
    const int screen = m_pShared != nullptr ? m_pShared->ScopeScreenColor : TRACE_BLACK;
    m_Back = QemScreenColour(screen);
    // The spectrum's grid stands out from its background the other way round from the
    // scope's: light on black, dark on white.
    m_Grid = screen == TRACE_BLACK ? RGB(170, 170, 170) : RGB(85, 85, 85);
    m_Trace = QemTraceColour(m_pShared != nullptr ? m_pShared->ScopeTraceColor : TRACE_RED);
    // Searching from index 2 means only 512 or 256 samples can be chosen at start: 512 when
    // 512/rate is under 5 seconds, otherwise 256.
    SetInitSamples(2);
    for (int n : kSpectrumSamples) m_pSamples->AddString(FormatString("%ld", static_cast<long>(n)).c_str());
    m_pSamples->SetCurSel(m_Choice);
    m_GridLines = m_pShared != nullptr && m_pShared->ScopeGridLines != 0;
    m_pGrid->SetCheck(m_GridLines);
    m_pScan->SetCheck(1);
    // Scan is the starting mode, so every option stays disabled until Hold enables Grid and Reset,
    // and Reset enables the rest.
    m_pSamples->EnableWindow(FALSE);
    m_pGrid->EnableWindow(FALSE);
    (m_EngUnits ? m_pEngineering : m_pSignal)->SetCheck(1);
    m_pEngineering->EnableWindow(FALSE);
    m_pSignal->EnableWindow(FALSE);
    m_pReset->EnableWindow(FALSE);
    m_pHalfLife->EnableWindow(FALSE);
    SetDlgItemText(IDC_SPECHALFLIFE, FormatString("%lu", m_HalfLife).c_str());
    SetDlgItemText(IDC_SPECFRAMES, FormatString("%lu", m_Frames).c_str());
    DoCaption();
    // Clears any accumulated spectrum before the first frame is added.
    VSpectrumReset();
    // Posted rather than called, so the timer is armed only after the dialog has finished
    // initializing. OnCommand picks it up.
    PostMessage(WM_COMMAND, kLiveStartCommand);
    return TRUE;
}

void CDlgGenericSpectrum::DoCaption() {
    SetWindowText((std::string("Cumulative Spectrum Analyzer [") + (m_ChanText != nullptr ? m_ChanText : "") + "]")
                      .c_str());
}

void CDlgGenericSpectrum::SetInitSamples(int start) { m_Choice = SpectrumInitSamples(m_Rate, start); }

void CDlgGenericSpectrum::SetYAxisFormat(float minimum, float maximum) {
    SpectrumYAxis(minimum, maximum, &m_BottomDecade, &m_TopDecade);
    m_YBottom = powf(10.0f, static_cast<float>(m_BottomDecade));
    m_YTop = powf(10.0f, static_cast<float>(m_TopDecade));
}

BOOL CDlgGenericSpectrum::OnCommand(WPARAM wParam, LPARAM lParam) {
    // The posted start command carries lParam 0. If LiveArmTimer returns false, the command is
    // consumed here; otherwise it continues to the base handler.
    if (LOWORD(wParam) == kLiveStartCommand && lParam == 0 && !LiveArmTimer(this, 250, m_TimerRunning, m_TimerStopped))
        return TRUE;
    return CDialog::OnCommand(wParam, lParam);
}

void CDlgGenericSpectrum::RestartTimer() { LiveArmTimer(this, static_cast<UINT>(m_Interval), m_TimerRunning, m_TimerStopped); }

void CDlgGenericSpectrum::OnSamplesSel() {
    const int sel = m_pSamples->GetCurSel();
    // Rejects CB_ERR (-1) and any index outside the table. The new size takes effect on the next
    // tick, through m_SamplesChanged.
    if (sel < 0 || sel >= 4) return;
    m_Choice = sel;
    m_SamplesChanged = 1;
}

void CDlgGenericSpectrum::OnSigSel() {
    // Ignores a click on the units already in force. m_Blank stays set until Scan is chosen, so
    // the plot shows only its background instead of a trace in the old units.
    if (!m_EngUnits) return;
    m_EngUnits = 0;
    m_Blank = 1;
    PaintSpectrum();
    m_UnitsChanged = 1;
}

void CDlgGenericSpectrum::OnEngSel() {
    if (m_EngUnits) return;
    m_EngUnits = 1;
    m_Blank = 1;
    PaintSpectrum();
    m_UnitsChanged = 1;
}

void CDlgGenericSpectrum::OnHoldSel() {
    // In Hold, ticks still read a frame, but TickAfterRead rearms the timer and returns false, so
    // nothing is accumulated or drawn.
    m_Hold = 1;
    m_pGrid->EnableWindow(TRUE);
    m_pReset->EnableWindow(TRUE);
}

void CDlgGenericSpectrum::OnScanSel() {
    // A blank field (-1) keeps the current half life. A bad or out-of-range entry (0) resets it to
    // 0, shows 0 in the field and reports the range. A good entry (1) is stored.
    unsigned long typed = m_HalfLife;
    const int read = SpectrumReadHalfLife(ChnItemText(this, IDC_SPECHALFLIFE), &typed);
    if (read == 1) {
        m_HalfLife = typed;
    } else if (read == 0) {
        m_HalfLife = 0;
        SetDlgItemText(IDC_SPECHALFLIFE, "0");
        ChnMessage(this, F("TEXT_DLG_HALFLIFE_RANGE", 0ul), ChnBox::Info);
    }
    m_Hold = 0;
    m_Blank = 0;
    m_pSignal->EnableWindow(FALSE);
    m_pEngineering->EnableWindow(FALSE);
    m_pSamples->EnableWindow(FALSE);
    m_pGrid->EnableWindow(FALSE);
    m_pReset->EnableWindow(FALSE);
    m_pHalfLife->EnableWindow(FALSE);
}

void CDlgGenericSpectrum::OnGridLinesSel() { m_GridLines = m_pGrid->GetCheck(); }

void CDlgGenericSpectrum::OnReset() {
    // Starts a new average. The engineering radio is enabled only when engineering units are
    // available for this channel.
    VSpectrumReset();
    m_Frames = 0;
    SetDlgItemText(IDC_SPECFRAMES, "0");
    m_pHalfLife->EnableWindow(TRUE);
    m_pSignal->EnableWindow(TRUE);
    m_pEngineering->EnableWindow(m_EngAvailable ? TRUE : FALSE);
    m_pSamples->EnableWindow(TRUE);
    SetDlgItemText(IDC_SPECDC, "");
    SetDlgItemText(IDC_SPECPEAK, "");
}

// The Off button maps to IDCANCEL. The first call only disables the controls and records the
// request. The next tick sees m_CloseRequest, sets m_TimerStopped and calls OnCancel again, and
// that second call ends the dialog.
void CDlgGenericSpectrum::OnCancel() {
    m_pSignal->EnableWindow(FALSE);
    m_pEngineering->EnableWindow(FALSE);
    m_pScan->EnableWindow(FALSE);
    m_pHold->EnableWindow(FALSE);
    m_pSamples->EnableWindow(FALSE);
    m_pGrid->EnableWindow(FALSE);
    m_pReset->EnableWindow(FALSE);
    m_pHalfLife->EnableWindow(FALSE);
    m_CloseRequest = 1;
    if (m_TimerStopped) {
        MessageBeep(MB_OK);
        EndDialog(IDCANCEL);
    }
}

void CDlgGenericSpectrum::UpdateGenSpectrum() {
    // The Y axis is rescaled to the current amplitudes' range on every frame. With no amplitudes
    // the previous axis is kept.
    if (!m_Ampl.empty()) {
        m_AmplMin = m_AmplMax = m_Ampl[0];
        for (float a : m_Ampl) {
            if (a > m_AmplMax) m_AmplMax = a;
            else if (a < m_AmplMin) m_AmplMin = a;
        }
        SetYAxisFormat(m_AmplMin, m_AmplMax);
    }
    PaintSpectrum();
    SetDlgItemText(IDC_SPECFRAMES, FormatString("%lu", m_Frames).c_str());
    // Both change flags are cleared only after a frame has been drawn, so the low-level dialog
    // keeps reprogramming the amplifier until then.
    m_SamplesChanged = m_UnitsChanged = 0;
    m_Painted = 1;
}

void CDlgGenericSpectrum::PaintSpectrum() {
    // OnSigSel and OnEngSel can call this before the plot control has a window.
    if (m_pPlot->m_hWnd == nullptr) return;
    m_pPlot->GetClientRect(&m_PlotRect);
    const int W = m_PlotRect.Width(), H = m_PlotRect.Height();
    if (W <= 0 || H <= 0) return;
    // Drawing goes into a memory bitmap that is copied to the screen in one BitBlt, so the plot is
    // never seen half drawn.
    CClientDC screen(m_pPlot);
    CDC dc;
    dc.CreateCompatibleDC(&screen);
    CBitmap bitmap;
    bitmap.CreateCompatibleBitmap(&screen, W, H);
    CBitmap *oldBitmap = dc.SelectObject(&bitmap);
    dc.FillSolidRect(0, 0, W, H, GetSysColor(COLOR_BTNFACE));
    const int size = static_cast<int>(m_Ampl.size());
    // When blank, only the button-face fill is copied to the screen.
    if (!m_Blank) {
        // Left margin is 15% and plot width 84% of W; for W = 600 that is left 90 and width 504.
        // The plot is 84% of H, centred at 43%, and the label band is 15% of H, centred at 92.5%.
        const int left = W * 15 / 100, width = W * 84 / 100;
        const int plotH = H * 84 / 100, plotTop = H * 43 / 100 - plotH / 2;
        const int bandH = H * 15 / 100, bandTop = H * 925 / 1000 - bandH / 2;
        const auto X = [&](double x) { return left + static_cast<int>(x * width / L); };
        const auto Y = [&](double y) { return plotTop + plotH / 2 - static_cast<int>(y * plotH / L); };
        CFont fixed, title, turned;
        // Label height scales as H/22 but is never below 9 pixels.
        const int fixedPx = std::max(9, H / 22);
        fixed.CreateFont(-fixedPx, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Courier");
        title.CreateFont(-(fixedPx * 11 / 10), 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
        // An escapement of -900 tenths of a degree turns the text a quarter turn. That is why
        // ext.cx, the length of the text, is used below to centre it vertically.
        turned.CreateFont(-(fixedPx * 11 / 10), 0, -900, -900, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
        CFont *oldFont = dc.SelectObject(&title);
        dc.SetBkMode(TRANSPARENT);
        dc.SetTextColor(RGB(0, 0, 0));
        RECT bottom{left, bandTop, left + width, bandTop + bandH};
        dc.DrawText(CString("Frequency (Hz)"), &bottom, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP);
        dc.SelectObject(&fixed);
        dc.DrawText(CString(FormatString("%g", 0.0)), &bottom, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP);
        // The X axis runs from 0 to half the sample rate.
        dc.DrawText(CString(FormatString("%g", m_Rate / 2.0)), &bottom,
                    DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP);
        RECT top{0, plotTop, left - 2, plotTop + fixedPx + 2};
        dc.DrawText(CString(FormatString("%6.0e ", static_cast<double>(m_YTop))), &top,
                    DT_RIGHT | DT_SINGLELINE | DT_NOCLIP);
        RECT low{0, plotTop + plotH - fixedPx - 2, left - 2, plotTop + plotH};
        dc.DrawText(CString(FormatString("%6.0e ", static_cast<double>(m_YBottom))), &low,
                    DT_RIGHT | DT_SINGLELINE | DT_NOCLIP);
        dc.SelectObject(&turned);
        const CSize ext = dc.GetTextExtent(CString("Sine Amplitude"));
        dc.TextOut(fixedPx * 2, plotTop + plotH / 2 - ext.cx / 2, CString("Sine Amplitude"));
        dc.SelectObject(oldFont);

        CPen black(PS_SOLID, 0, RGB(0, 0, 0));
        CBrush back(m_Back);
        CPen *oldPen = dc.SelectObject(&black);
        CBrush *oldBrush = dc.SelectObject(&back);
        // Filled with the screen colour brush and outlined with the black pen.
        dc.Rectangle(left, plotTop, left + width, plotTop + plotH);
        // D is logical units per decade, with at least one decade; 4 decades give D = 8000.
        const int decades = std::max(1, m_TopDecade - m_BottomDecade);
        const double D = static_cast<double>(L) / decades;
        const auto unit = [](double v) { return static_cast<int>(floor(v + 0.5)); };
        CPen grid(PS_SOLID, 0, m_Grid);
        dc.SelectObject(&grid);
        // Nine short ticks at tenths of the width (3200 = L/10), rising 800 units from the bottom
        // edge.
        for (int i = 1; i <= 9; ++i) {
            dc.MoveTo(X(i * 3200), Y(-L / 2));
            dc.LineTo(X(i * 3200), Y(-L / 2 + 800));
        }
        // Each decade gets a major tick 533 units long at its lower boundary, skipped at the
        // bottom edge, and minor ticks 266 long at log10(j). With D = 8000, j = 2 sits about 2408
        // units above the decade base.
        for (int e = 0; e < decades; ++e) {
            const double base = e * D - L / 2;
            if (e != 0) {
                dc.MoveTo(X(0), Y(unit(base)));
                dc.LineTo(X(533), Y(unit(base)));
            }
            for (int j = 2; j <= 9; ++j) {
                const int y = unit(base + SafeLog10(static_cast<float>(j)) * D);
                dc.MoveTo(X(0), Y(y));
                dc.LineTo(X(266), Y(y));
            }
        }
        // Full-height verticals at the tenths and full-width horizontals at the inner decade
        // boundaries.
        if (m_GridLines) {
            for (int i = 1; i <= 9; ++i) {
                dc.MoveTo(X(i * 3200), Y(L / 2));
                dc.LineTo(X(i * 3200), Y(-L / 2));
            }
            for (int e = 1; e < decades; ++e) {
                dc.MoveTo(X(0), Y(unit(e * D - L / 2)));
                dc.LineTo(X(L), Y(unit(e * D - L / 2)));
            }
        }
        if (size > 0) {
            // Logical units per bin; 256 bins give 125, so the last bin lands at 31875.
            m_XScale = static_cast<float>(L) / size;
            // The scale spreads the decade span over L, and the offset puts log10(m_YTop) at +L/2.
            // Example: top 10, bottom 1e-3 gives scale 8000 and offset 8000, so 1e-3 maps to
            // -16000, the bottom edge.
            m_YScale = L / (SafeLog10(m_YTop) - SafeLog10(m_YBottom));
            m_YOffset = L / 2 - SafeLog10(m_YTop) * m_YScale;
            const auto yOf = [&](float a) {
                const double y = static_cast<double>(SafeLog10(a)) * m_YScale + m_YOffset;
                // A non-finite log is drawn at the centre line. The inner clamp keeps the
                // double-to-int conversion in range, and the outer clamp pins the trace to the
                // plot edges.
                return std::clamp(std::isfinite(y) ? static_cast<int>(std::clamp(y, -1e6, 1e6)) : 0, -16000, 16000);
            };
            CPen trace(PS_SOLID, 0, m_Trace);
            dc.SelectObject(&trace);
            const int y0 = yOf(m_Ampl[0]);
            // A small arrowhead with a tail at the left edge marks the level of the first bin.
            const POINT marker[] = {{X(0), Y(y0)},         {X(500), Y(y0 + 500)}, {X(500), Y(y0 - 500)},
                                    {X(0), Y(y0)},         {X(800), Y(y0)}};
            dc.Polyline(marker, 5);
            std::vector<POINT> pts;
            pts.reserve(static_cast<size_t>(size) + 1);
            pts.push_back({X(0), Y(y0)});
            for (int i = 0; i < size; ++i) pts.push_back({X(i * static_cast<double>(m_XScale)), Y(yOf(m_Ampl[static_cast<size_t>(i)]))});
            dc.Polyline(pts.data(), static_cast<int>(pts.size()));
        }
        dc.SelectObject(oldPen);
        dc.SelectObject(oldBrush);
    }
    screen.BitBlt(0, 0, W, H, &dc, 0, 0, SRCCOPY);
    // The original bitmap is restored before the local bitmap is destroyed. Pens and brushes are
    // restored only in the non-blank branch because only it selects them.
    dc.SelectObject(oldBitmap);
}

bool CDlgGenericSpectrum::TickStart(UINT_PTR id) {
    // Timer ids other than kLiveTimer are left to the caller. Killing the timer makes each tick
    // single-shot; RestartTimer rearms it at the end of a tick or while in Hold.
    if (id != kLiveTimer) return false;
    KillTimer(kLiveTimer);
    m_TimerRunning = 0;
    return TickAfterRead();
}

bool CDlgGenericSpectrum::TickAfterRead() {
    // Ends through the virtual OnCancel, so the low-level override also runs. That second call
    // sees m_TimerStopped and closes the dialog.
    if (m_CloseRequest) {
        m_TimerStopped = 1;
        OnCancel();
        return false;
    }
    if (m_Hold) {
        RestartTimer();
        return false;
    }
    return true;
}

void CDlgGenericSpectrum::TickFailed() {
    // A failed read or preparation reports failure to the caller and closes through the same
    // two-step path.
    if (m_pFailed != nullptr) *m_pFailed = 1;
    m_TimerStopped = 1;
    OnCancel();
}

void CDlgGenericSpectrum::TickSpectrum() {
    // The mean of the converted samples is shown as DC before accumulation. m_Samples is never
    // zero here, because the first tick always loads it from the table.
    double sum = 0.0f;
    for (int i = 0; i < m_Samples; ++i) sum += m_Buffer[i];
    const float mean = static_cast<float>(sum / m_Samples);
    SetDlgItemText(IDC_SPECDC, FormatString("DC = %g", static_cast<double>(mean)).c_str());
    // A nonzero result skips drawing and does not count the frame; the caller still rearms the
    // timer.
    if (VSpectrumAccumulate(m_Buffer, m_Samples, m_HalfLife) != 0) return;
    const int size = VSpectrumSize();
    const float *powers = VSpectrumAddress();
    // Every bin starts at kFloor, so a null power address still leaves drawable amplitudes.
    m_Ampl.assign(static_cast<size_t>(std::max(size, 0)), kFloor);
    float peak = kFloor;
    for (int i = 0; i < size && powers != nullptr; ++i) {
        // Amplitude is the square root of the power's magnitude, floored at kFloor so its log
        // stays finite.
        const float a = std::max(sqrtf(fabsf(powers[i])), kFloor);
        m_Ampl[static_cast<size_t>(i)] = a;
        peak = std::max(peak, a);
    }
    ++m_Frames;
    UpdateGenSpectrum();
    SetDlgItemText(IDC_SPECPEAK, FormatString("Peak Ampl = %g", static_cast<double>(peak)).c_str());
}

// ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDlgTypeSpectrum, CDlgGenericSpectrum)
ON_WM_TIMER()
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
END_MESSAGE_MAP()

CDlgTypeSpectrum::CDlgTypeSpectrum(UINT templateId, CWnd *parent, const LiveChannel &channel, int engAvailable,
                                   int *failed)
    : CDlgGenericSpectrum(templateId, parent, ChnFirstID(channel.chan), channel.chan->SampleRate, channel.shared,
                          engAvailable, failed),
      m_Live(channel) {}

BOOL CDlgTypeSpectrum::OnInitDialog() {
    // The base runs first so m_EngUnits is known before the limits are chosen.
    CDlgGenericSpectrum::OnInitDialog();
    ::CenterWindow(m_hWnd);
    // Until the first frame: the decades up to the channel's full scale.
    float lower = m_Live.chan->FSMin, upper = m_Live.chan->FSMax;
    if (!m_EngUnits) LiveSigLimits(m_Live, &lower, &upper);
    const float fs = std::max(fabsf(lower), fabsf(upper));
    // The starting axis spans about five decades below the larger full-scale magnitude; ±10 gives
    // roughly 1e-4..10. It is skipped when that magnitude is zero or not finite.
    if (fs > 0.0f && std::isfinite(fs)) SetYAxisFormat(fs * 1e-5f, fs);
    return TRUE;
}

void CDlgTypeSpectrum::OnHelp() { ChnHelp(this, m_Live.type == LiveType::LoLev ? 2310 : 2311); }

void CDlgTypeSpectrum::OnTimer(UINT_PTR id) {
    if (!TickStart(id)) return;
    // The sample count and frame duration are refreshed only after a change of choice.
    if (m_SamplesChanged) {
        m_Samples = kSpectrumSamples[m_Choice];
        m_FrameTime = m_Rate > 0.0f ? m_Samples / m_Rate : 0.0f;
    }
    // Snapshots the units, so PrepareFrame and the conversion below use one setting even if the
    // user switches units during the tick.
    m_EngFrame = m_EngUnits;
    // A failure in either preparing or reading the frame closes the dialog with the failure flag
    // set.
    if (!PrepareFrame() || !LiveReadFrame(m_Live, static_cast<uint32_t>(m_Samples), m_Buffer, m_FrameTime)) {
        TickFailed();
        return;
    }
    // Close and Hold are checked only after a frame has been read.
    if (!TickAfterRead()) return;
    for (int i = 0; i < m_Samples; ++i) m_Buffer[i] = LiveConvert(m_Live, m_EngFrame, m_Buffer[i]);
    TickSpectrum();
    RestartTimer();
}

namespace {
// Bundles the channel for LiveChannel. Only the isolated-excitation types pass a nonzero
// excitation.
LiveChannel Live(LiveType type, _genchan *c, void *record, TSharedGlobal *shared, float excitation = 0.0f) {
    return LiveChannel{type, c, record, shared, excitation, 0};
}
} // namespace

// Every type but low level uses the standard template; Hlss and Bridge also pass their excitation.
CDlgHiLevSpectrum::CDlgHiLevSpectrum(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared,
                                     int engAvailable, int *failed)
    : CDlgTypeSpectrum(IDD_SPECTRUM, parent, Live(LiveType::HiLev, c, record, shared), engAvailable, failed) {}
CDlgGenTCSpectrum::CDlgGenTCSpectrum(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared,
                                     int engAvailable, int *failed)
    : CDlgTypeSpectrum(IDD_SPECTRUM, parent, Live(LiveType::GenTC, c, record, shared), engAvailable, failed) {}
CDlgGenVirtSpectrum::CDlgGenVirtSpectrum(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared,
                                         int engAvailable, int *failed)
    : CDlgTypeSpectrum(IDD_SPECTRUM, parent, Live(LiveType::GenVirt, c, record, shared), engAvailable, failed) {}
CDlgHlssSpectrum::CDlgHlssSpectrum(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared, int engAvailable,
                                   float excitation, int *failed)
    : CDlgTypeSpectrum(IDD_SPECTRUM, parent, Live(LiveType::Hlss, c, record, shared, excitation), engAvailable,
                       failed) {}
CDlgBridgeSpectrum::CDlgBridgeSpectrum(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared,
                                       int engAvailable, float excitation, int *failed)
    : CDlgTypeSpectrum(IDD_SPECTRUM, parent, Live(LiveType::Bridge, c, record, shared, excitation), engAvailable,
                       failed) {}

// ---------------------------------------------------------------------------------
// The low-level spectrum

BEGIN_MESSAGE_MAP(CDlgLoLevSpectrum, CDlgTypeSpectrum)
ON_CBN_SELCHANGE(IDC_VOLTSAMPL, OnAmplSel)
END_MESSAGE_MAP()

CDlgLoLevSpectrum::CDlgLoLevSpectrum(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared,
                                     int engAvailable, float excitation, int *failed)
    : CDlgTypeSpectrum(IDD_LOLEVSPECTRUM, parent, Live(LiveType::LoLev, c, record, shared, excitation), engAvailable,
                       failed),
      m_pVolts(new VoltsFSGroup) {}

CDlgLoLevSpectrum::~CDlgLoLevSpectrum() { delete m_pVolts; }

void CDlgLoLevSpectrum::DoDataExchange(CDataExchange *dx) {
    CDlgTypeSpectrum::DoDataExchange(dx);
    // The volts group binds its controls after the base controls.
    m_pVolts->Bind(dx);
}

BOOL CDlgLoLevSpectrum::OnInitDialog() {
    CDlgTypeSpectrum::OnInitDialog();
    // Runs after the base so the group starts in the units the dialog chose.
    m_pVolts->Init(m_EngUnits != 0);
    return TRUE;
}

void CDlgLoLevSpectrum::ReadCenter() { m_pVolts->ReadCenter(); }
void CDlgLoLevSpectrum::ShowCenter() { m_pVolts->ShowCenter(); }
int CDlgLoLevSpectrum::ChkVoltsFS() { return m_pVolts->Check(this) ? 1 : 0; }

void CDlgLoLevSpectrum::OnSigSel() {
    // Repeats the base check so ToSignal runs only on a real change of units.
    if (!m_EngUnits) return;
    CDlgTypeSpectrum::OnSigSel();
    m_pVolts->ToSignal();
}

void CDlgLoLevSpectrum::OnEngSel() {
    if (m_EngUnits) return;
    CDlgTypeSpectrum::OnEngSel();
    m_pVolts->ToEngineering();
}

void CDlgLoLevSpectrum::OnReset() {
    CDlgTypeSpectrum::OnReset();
    // After Reset, the range controls are editable only in signal units.
    if (!m_EngUnits) m_pVolts->EnableRange(TRUE);
}

void CDlgLoLevSpectrum::OnScanSel() {
    // In signal units KeepHold can keep Hold in force, given the two radios; when it does, the
    // dialog stays in Hold unchanged.
    if (!m_EngUnits && m_pVolts->KeepHold(this, m_pScan, m_pHold))
        return;
    CDlgTypeSpectrum::OnScanSel();
    m_pVolts->EnableRange(FALSE);
    // Back in Scan with signal units, the next tick reprograms the amplifier, since the range may
    // have been edited.
    if (!m_EngUnits) m_UnitsChanged = 1;
}

void CDlgLoLevSpectrum::OnAmplSel() {
    // Ignores a cleared selection; otherwise the amplifier is reprogrammed on the next tick.
    if (m_pVolts->ampl->GetCurSel() < 0) return;
    m_UnitsChanged = 1;
    m_pVolts->AmplitudeChosen();
}

void CDlgLoLevSpectrum::OnCancel() {
    // Runs on both calls of the two-step close.
    m_pVolts->EnableRange(FALSE);
    CDlgTypeSpectrum::OnCancel();
}

bool CDlgLoLevSpectrum::PrepareFrame() {
    float slope = 1.0f, offset = 0.0f;
    // Engineering frames use the channel's calibration and full scale. Signal frames use slope 1,
    // offset 0 and the range typed in the volts group.
    if (m_EngFrame) {
        slope = m_Live.gen()->CalSlope;
        offset = m_Live.gen()->CalIntercept;
        m_LowRange = m_Live.chan->FSMin;
        m_HighRange = m_Live.chan->FSMax;
    } else {
        m_pVolts->ReadCenter();
        m_LowRange = m_pVolts->Lower();
        m_HighRange = m_pVolts->Upper();
    }
    // Until a spectrum is shown the amplifier is set again on every tick.
    if (m_UnitsChanged && !LoLevProgram(m_Live, m_LowRange, m_HighRange, slope, offset, 1)) return false;
    return true;
}
