// The spectrum (915): blocks of one channel captured by the device, averaged by the
// spectrum library, drawn as amplitudes over frequency on a logarithmic scale.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "format.h"
#include "kivmstack.h"
#include "qemids.h"
#include "qemmsmain.h"
#include "qemmsvsi.h"
#include "qemutlui.h"
#include "rtblock.h"
#include "rtdlgs.h"

namespace {

enum : int { IDC_FRAMES = 6343, IDC_HALFLIFE = 6344, IDC_MEAN = 6345, IDC_PEAK = 6346 };
constexpr DWORD kHelpContext = 2565;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
// Sample counts for the Samples choice; ApplyScanOptions picks one by m_Entry, and the largest
// equals kMaxSamples.
const int kEntries[] = {2048, 1024, 512, 256};
constexpr size_t kMaxSamples = 2048;
// The options Hold and Reset open and Scan closes again.
const int kOptions[] = {CDlgRTBlockDisplay::IDC_SAMPLES, CDlgRTBlockDisplay::IDC_GRID, CDlgRTDisplay::IDC_RESET,
                        IDC_HALFLIFE};

// Layout in dialog units: the plot fills the left, the buttons and options stand in a column from
// x = 345.
const AfxDlgItem kItems[] = {
    {CDlgRTDisplay::IDC_LABEL1, AfxCtl::Static, SS_LEFT, "", 7, 7, 120, 9},
    {IDC_MEAN, AfxCtl::Static, SS_LEFT, "", 130, 7, 100, 9},
    {IDC_PEAK, AfxCtl::Static, SS_LEFT, "", 234, 7, 104, 9},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT,
     "*** Note : Select the Hold View Mode and then Reset to Enable other Options", 7, 18, 330, 9},
    {CDlgRTBlockDisplay::IDC_PLOT, AfxCtl::Static, SS_LEFT, "", 7, 30, 330, 190},
    {CDlgRTDisplay::IDC_STARTRUN, AfxCtl::Button, kPush, "Start R&un", 345, 7, 64, 14},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Frame Averages", 345, 24, 64, 66},
    {IDC_FRAMES, AfxCtl::Static, SS_CENTER, "", 351, 35, 52, 9},
    {CDlgRTDisplay::IDC_RESET, AfxCtl::Button, kPush, "&Reset", 351, 46, 52, 13},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Half Life", 351, 62, 52, 9},
    {IDC_HALFLIFE, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 351, 72, 52, 12},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Samples", 347, 94, 62, 9},
    {CDlgRTBlockDisplay::IDC_SAMPLES, AfxCtl::ComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", 345, 104, 64,
     60},
    {CDlgRTBlockDisplay::IDC_GRID, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Grid Lines", 347, 122, 62, 12},
    RTDISP_VIEW_ROWS(345, 64, 137, 182, 17),
};
const AfxDlgTemplate kTemplates[] = {
    {CDlgRTSpectrum::IDD, "", 416, 237, "Helv", 8, kItems, sizeof kItems / sizeof kItems[0]},
};
// Registers the template during static initialisation of this file; the bool exists only to make
// the lambda run.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

} // namespace

// Hold, Scan and Reset reach the spectrum's own handlers, which wrap the base class's OnHold and
// OnScan.
BEGIN_MESSAGE_MAP(CDlgRTSpectrum, CDlgRTBlockDisplay)
ON_BN_CLICKED(CDlgRTDisplay::IDC_HOLD, OnHoldSpectrum)
ON_BN_CLICKED(CDlgRTDisplay::IDC_SCAN, OnScanSpectrum)
ON_BN_CLICKED(CDlgRTDisplay::IDC_RESET, OnResetSpectrum)
ON_BN_CLICKED(CDlgRTDisplay::IDC_HELP, OnHelp)
END_MESSAGE_MAP()

// The FFT plot's grid is the scope's the other way round: light on black, dark on white,
// so that its many short decade marks stay visible.
CDlgRTSpectrum::CDlgRTSpectrum(CWnd *parent, int count, const int32_t *chans, const std::vector<RTDispChanRec> &table,
                               bool canStartRun, int *repeat, int *error)
    : CDlgRTBlockDisplay(IDD, parent, count, chans, table, canStartRun, repeat, error, kMaxSamples, kEntries,
                         QemGridColour(SharedGlobal.ScopeScreenColor == TRACE_BLACK ? TRACE_WHITE : TRACE_BLACK)),
      m_Plot(this) {}

CDlgRTSpectrum::~CDlgRTSpectrum() = default;

void CDlgRTSpectrum::DoDataExchange(CDataExchange *dx) {
    CDlgRTBlockDisplay::DoDataExchange(dx);
    // Binds the plot control so that PaintSpectrumPlot can read its client size.
    DDX_Control(dx, IDC_PLOT, m_Plot);
}

BOOL CDlgRTSpectrum::OnInitDialog() {
    CDlgRTBlockDisplay::OnInitDialog();
    // The options stay disabled until Hold and then Reset enable them.
    for (int id : kOptions)
        GetDlgItem(id)->EnableWindow(FALSE);
    static_cast<CEdit *>(GetDlgItem(IDC_HALFLIFE))->SetLimitText(15);
    m_HalfLife = 0;
    m_Frames = 0;
    SetDlgItemText(IDC_HALFLIFE, "0");
    SetDlgItemText(IDC_FRAMES, "0");
    // Clears the averaged spectrum, so the first block starts a new average.
    VSpectrumReset();
    // Until the first block: the decades up to the full scale's.
    const double fs = std::max(fabs(static_cast<double>(m_FSMin[0])), fabs(static_cast<double>(m_FSMax[0])));
    // Example: a full scale of ±10 gives an axis from 1e-4 to 10; a zero full scale falls back to
    // 1e-5 to 1.
    CalcLogAxis(fs > 0.0 ? fs * 1e-5 : 1e-5, fs > 0.0 ? fs : 1.0);
    return TRUE;
}

void CDlgRTSpectrum::ApplyScanOptions() {
    // The new sample count applies only after the choice changed; ScaleAndPaint clears the flag
    // once a frame is drawn.
    if (m_SamplesChanged)
        m_N = kEntries[m_Entry];
}

void CDlgRTSpectrum::Update() {
    double sum = 0.0;
    for (int i = 0; i < m_N; ++i)
        sum += m_Values[static_cast<size_t>(i)];
    // With no samples the DC label shows 0 rather than dividing by zero.
    SetDlgItemText(IDC_MEAN, FormatString("DC = %g", m_N > 0 ? sum / m_N : 0.0).c_str());
    // A nonzero result drops this block: no frame is counted and nothing is drawn.
    if (VSpectrumAccumulate(m_Values.data(), m_N, m_HalfLife) != 0)
        return;
    const int M = VSpectrumSize();
    const float *powers = VSpectrumAddress();
    if (M <= 0 || powers == nullptr)
        return;
    m_Ampl.assign(static_cast<size_t>(M), 1e-32f);
    float peak = 1e-32f;
    for (int k = 0; k < M; ++k) {
        // Amplitude is the root of the power; the 1e-32 floor keeps log10 finite for zero bins.
        const float a = sqrtf(fabsf(powers[k]));
        m_Ampl[static_cast<size_t>(k)] = a > 1e-32f ? a : 1e-32f;
        if (m_Ampl[static_cast<size_t>(k)] > peak)
            peak = m_Ampl[static_cast<size_t>(k)];
    }
    // Counted before painting so the frame label drawn in ScaleAndPaint includes this frame.
    ++m_Frames;
    ScaleAndPaint();
    SetDlgItemText(IDC_PEAK, FormatString("Peak Ampl = %g", static_cast<double>(peak)).c_str());
}

// Writes the axis ends to m_Lo and m_Hi, which the plot uses as powers of ten.
void CDlgRTSpectrum::CalcLogAxis(double smallest, double largest) { rtdisp::CalcLogAxis(smallest, largest, &m_Lo, &m_Hi); }

void CDlgRTSpectrum::ScaleAndPaint() {
    if (m_Ampl.empty())
        return;
    float lo = m_Ampl[0], hi = m_Ampl[0];
    for (float a : m_Ampl)
        lo = a < lo ? a : lo, hi = a > hi ? a : hi;
    // The axis follows each frame's own smallest and largest amplitude.
    CalcLogAxis(lo, hi);
    m_DataShown = true;
    PaintSpectrumPlot();
    SetDlgItemText(IDC_FRAMES, FormatString("%d", m_Frames).c_str());
    m_SamplesChanged = false;
}

void CDlgRTSpectrum::PaintSpectrumPlot() {
    CRect rc;
    m_Plot.GetClientRect(&rc);
    // A plot with no area, such as a minimised one, is not drawn.
    const int Wc = rc.Width(), Hc = rc.Height();
    if (Wc <= 0 || Hc <= 0)
        return;
    RTOffscreen plot(&m_Plot, Wc, Hc);
    CDC &dc = plot.dc;
    CGdiObject *oldPen, *oldFont;
    CBrush *oldBrush;
    const RECT frame = DrawPlotFrame(dc, Wc, Hc, &oldPen, &oldBrush);
    const int fx = frame.left, fr = frame.right, fy = frame.top, fb = frame.bottom;
    // The plot works in units of 0 to 32000 across; e.g. on a frame 300 pixels wide X(16000) is fx
    // + 150.
    auto X = [&](double lx) { return fx + static_cast<int>(lx * (fr - fx) / 32000.0); };
    // Vertical units run from -16000 at the bottom to 16000 at the top.
    auto Y = [&](double ly) { return fy + static_cast<int>((16000.0 - ly) * (fb - fy) / 32000.0); };
    TEXTMETRIC tm;
    // The x axis ends at half the rate; the y labels are the axis's top and bottom powers of ten.
    DrawPlotValues(dc, frame, Hc, FormatString("%g", m_Rate / 2.0), FormatString("%6.0e ", pow(10.0, m_Hi)),
                   FormatString("%6.0e ", pow(10.0, m_Lo)), &tm, &oldFont);
    DrawPlotTitles(dc, frame, Hc, tm, "Frequency (Hz)", "Sine Amplitude", oldFont);
    // Ticks and decades in the grid colour; full lines with the grid on.
    const int decades = m_Hi - m_Lo > 0 ? m_Hi - m_Lo : 1;
    const double step = 32000.0 / decades;
    dc.SelectObject(&m_GridPen);
    // Nine ticks a tenth of the width apart; without the grid they are 800 units tall.
    for (int k = 1; k <= 9; ++k) {
        dc.MoveTo(X(k * 3200.0), Y(-16000.0));
        dc.LineTo(X(k * 3200.0), m_Grid ? Y(16000.0) : Y(-16000.0 + 800.0));
    }
    for (int e = 0; e < decades; ++e) {
        const double base = -16000.0 + e * step;
        if (e > 0) {
            dc.MoveTo(X(0.0), Y(floor(base + 0.5)));
            dc.LineTo(m_Grid ? X(32000.0) : X(32000.0 / 60.0), Y(floor(base + 0.5)));
        }
        for (int j = 2; j <= 9; ++j) {
            // Minor ticks at log10(j) of a decade; e.g. j = 2 lies about 1926 units above the
            // decade's base when step is 6400.
            const double y = floor(base + log10(static_cast<double>(j)) * step + 0.5);
            dc.MoveTo(X(0.0), Y(y));
            dc.LineTo(X(32000.0 / 120.0), Y(y));
        }
    }
    // The trace: a marker for the zero-frequency value, then every amplitude.
    dc.SelectObject(&m_TracePen);
    auto yOf = [&](float a) {
        // The top is 10^m_Hi; e.g. with m_Hi 1 and step 6400 an amplitude of 0.1 lands at 3200,
        // and anything off the axis is held at its edge.
        const double y = (log10(static_cast<double>(a)) - m_Hi) * step + 16000.0;
        return y > 16000.0 ? 16000.0 : y < -16000.0 ? -16000.0 : y;
    };
    const size_t M = m_Ampl.size();
    if (M > 0) {
        const double y0 = yOf(m_Ampl[0]);
        // A small triangle and short stub mark the zero-frequency level at the left edge, before
        // the trace restarts there.
        dc.MoveTo(X(0), Y(y0));
        dc.LineTo(X(500), Y(y0 + 500));
        dc.LineTo(X(500), Y(y0 - 500));
        dc.LineTo(X(0), Y(y0));
        dc.LineTo(X(800), Y(y0));
        dc.MoveTo(X(0), Y(y0));
        for (size_t k = 0; k < M; ++k)
            dc.LineTo(X(static_cast<double>(k) * 32000.0 / static_cast<double>(M)), Y(yOf(m_Ampl[k])));
    }
    plot.Show();
    dc.SelectObject(oldBrush);
    // Restores the brush and pen DrawPlotFrame replaced.
    dc.SelectObject(oldPen);
}

void CDlgRTSpectrum::OnHoldSpectrum() {
    // Samples and Half Life stay disabled until Reset.
    GetDlgItem(IDC_GRID)->EnableWindow(TRUE);
    GetDlgItem(IDC_RESET)->EnableWindow(TRUE);
    OnHold();
}

void CDlgRTSpectrum::OnResetSpectrum() {
    // Averaging restarts from nothing; the half life and sample count may only change now, while
    // no average is held.
    VSpectrumReset();
    m_Frames = 0;
    SetDlgItemText(IDC_FRAMES, "0");
    GetDlgItem(IDC_HALFLIFE)->EnableWindow(TRUE);
    GetDlgItem(IDC_SAMPLES)->EnableWindow(TRUE);
    SetDlgItemText(IDC_MEAN, "");
    SetDlgItemText(IDC_PEAK, "");
}

void CDlgRTSpectrum::OnScanSpectrum() {
    CString text;
    GetDlgItemText(IDC_HALFLIFE, text);
    unsigned long v = 0;
    // Read before OnScan so the value holds for the coming frames; unreadable text falls back to
    // 0, shown in the box.
    if (rtdisp::ReadHalfLife(text.str().c_str(), &v)) {
        m_HalfLife = v;
    } else {
        m_HalfLife = 0;
        SetDlgItemText(IDC_HALFLIFE, "0");
        // The message reports m_HalfLife, already set to 0.
        MessageBox(FormatString("Half Life must be in the range of 0 to 100000! Default to %lu!", m_HalfLife).c_str(),
                   "Qem Message", MB_OK | MB_ICONINFORMATION);
    }
    OnScan();
    // Disabled after OnScan, so scanning never runs with editable options.
    for (int id : kOptions)
        GetDlgItem(id)->EnableWindow(FALSE);
}

void CDlgRTSpectrum::OnHelp() { QemHelp(m_hWnd, kHelpContext, "Could not find help file for that topic."); }

void CDlgRTSpectrum::OnCancel() {
    // Leaves the options disabled before the base class closes the window.
    for (int id : kOptions)
        GetDlgItem(id)->EnableWindow(FALSE);
    CDlgRTDisplay::OnCancel();
}
