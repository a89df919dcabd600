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

enum : int {
    IDC_GRID = 6127, IDC_PLOT = 6341, IDC_SAMPLES = 6342, IDC_FRAMES = 6343, IDC_HALFLIFE = 6344, IDC_MEAN = 6345,
    IDC_PEAK = 6346,
};
constexpr DWORD kHelpContext = 2565;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
const int kEntries[] = {2048, 1024, 512, 256};
constexpr int kEntryCount = 4;
constexpr size_t kMaxSamples = 2048;
// The options Hold and Reset open and Scan closes again.
const int kOptions[] = {IDC_SAMPLES, IDC_GRID, CDlgRTDisplay::IDC_RESET, IDC_HALFLIFE};

const AfxDlgItem kItems[] = {
    {CDlgRTDisplay::IDC_LABEL1, AfxCtl::Static, SS_LEFT, "", 7, 7, 120, 9},
    {IDC_MEAN, AfxCtl::Static, SS_LEFT, "", 130, 7, 100, 9},
    {IDC_PEAK, AfxCtl::Static, SS_LEFT, "", 234, 7, 104, 9},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT,
     "*** Note : Select the Hold View Mode and then Reset to Enable other Options", 7, 18, 330, 9},
    {IDC_PLOT, AfxCtl::Static, SS_LEFT, "", 7, 30, 330, 190},
    {CDlgRTDisplay::IDC_STARTRUN, AfxCtl::Button, kPush, "Start R&un", 345, 7, 64, 14},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Frame Averages", 345, 24, 64, 66},
    {IDC_FRAMES, AfxCtl::Static, SS_CENTER, "", 351, 35, 52, 9},
    {CDlgRTDisplay::IDC_RESET, AfxCtl::Button, kPush, "&Reset", 351, 46, 52, 13},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Half Life", 351, 62, 52, 9},
    {IDC_HALFLIFE, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 351, 72, 52, 12},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Samples", 347, 94, 62, 9},
    {IDC_SAMPLES, AfxCtl::ComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", 345, 104, 64, 60},
    {IDC_GRID, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Grid Lines", 347, 122, 62, 12},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "View", 345, 137, 64, 40},
    {CDlgRTDisplay::IDC_SCAN, AfxCtl::Button, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, "Scan", 351, 148, 54, 11},
    {CDlgRTDisplay::IDC_HOLD, AfxCtl::Button, BS_AUTORADIOBUTTON, "Hold", 351, 161, 54, 11},
    {CDlgRTDisplay::IDC_SETUP, AfxCtl::Button, kPush | WS_GROUP, "&Setup", 345, 182, 64, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Quit", 345, 199, 64, 14},
    {CDlgRTDisplay::IDC_HELP, AfxCtl::Button, kPush, "&Help", 345, 216, 64, 14},
};
const AfxDlgTemplate kTemplates[] = {
    {CDlgRTSpectrum::IDD, "", 416, 237, "Helv", 8, kItems, sizeof kItems / sizeof kItems[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

} // namespace

BEGIN_MESSAGE_MAP(CRTSpectrumPlotCtrl, CStatic)
ON_WM_PAINT()
END_MESSAGE_MAP()

void CRTSpectrumPlotCtrl::OnPaint() {
    CPaintDC dc(this);
    // The frame and its decades show from the start; the trace joins them with the first block.
    owner_->PaintSpectrumPlot();
}

BEGIN_MESSAGE_MAP(CDlgRTSpectrum, CDlgRTBlockDisplay)
ON_WM_TIMER()
ON_BN_CLICKED(CDlgRTDisplay::IDC_HOLD, OnHoldSpectrum)
ON_BN_CLICKED(CDlgRTDisplay::IDC_SCAN, OnScanSpectrum)
ON_CBN_SELCHANGE(IDC_SAMPLES, OnSamples)
ON_BN_CLICKED(IDC_GRID, OnGrid)
ON_BN_CLICKED(CDlgRTDisplay::IDC_RESET, OnResetSpectrum)
ON_BN_CLICKED(CDlgRTDisplay::IDC_HELP, OnHelp)
END_MESSAGE_MAP()

CDlgRTSpectrum::CDlgRTSpectrum(CWnd *parent, int count, const int32_t *chans, const std::vector<RTDispChanRec> &table,
                               bool canStartRun, int *repeat, int *error)
    : CDlgRTBlockDisplay(IDD, parent, count, chans, table, canStartRun, repeat, error, kMaxSamples), m_Plot(this) {
    m_Background.CreateSolidBrush(QemScreenColour(SharedGlobal.ScopeScreenColor));
    m_TracePen.CreatePen(PS_SOLID, 1, QemTraceColour(SharedGlobal.ScopeTraceColor));
    // The FFT plot's grid is the scope's the other way round: light on black, dark on
    // white, so that its many short decade marks stay visible.
    m_GridPen.CreatePen(PS_SOLID, 1, QemGridColour(SharedGlobal.ScopeScreenColor == 0 ? 64 : 0));
}

CDlgRTSpectrum::~CDlgRTSpectrum() = default;

void CDlgRTSpectrum::DoDataExchange(CDataExchange *dx) {
    CDlgRTDisplay::DoDataExchange(dx);
    DDX_Control(dx, IDC_PLOT, m_Plot);
    DDX_Control(dx, IDC_SAMPLES, m_SamplesList);
}

int CDlgRTSpectrum::ChooseSamples() { return rtdisp::ChooseSamples(kEntries, kEntryCount, m_Rate); }

BOOL CDlgRTSpectrum::OnInitDialog() {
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
    for (int i = 0; i < kEntryCount; ++i) {
        m_SamplesList.AddString(FormatString("%d", kEntries[i]).c_str());
        if (kEntries[i] == m_N)
            m_Entry = i;
    }
    m_SamplesList.SetCurSel(m_Entry);
    m_Grid = SharedGlobal.ScopeGridLines != 0;
    CheckDlgButton(IDC_GRID, m_Grid ? BST_CHECKED : BST_UNCHECKED);
    CheckRadioButton(IDC_SCAN, IDC_HOLD, IDC_SCAN);
    for (int id : kOptions)
        GetDlgItem(id)->EnableWindow(FALSE);
    static_cast<CEdit *>(GetDlgItem(IDC_HALFLIFE))->SetLimitText(15);
    m_HalfLife = 0;
    m_Frames = 0;
    SetDlgItemText(IDC_HALFLIFE, "0");
    SetDlgItemText(IDC_FRAMES, "0");
    VSpectrumReset();
    // Until the first block: the decades up to the full scale's.
    const double fs = std::max(fabs(static_cast<double>(m_FSMin[0])), fabs(static_cast<double>(m_FSMax[0])));
    CalcLogAxis(fs > 0.0 ? fs * 1e-5 : 1e-5, fs > 0.0 ? fs : 1.0);
    m_Pending = m_SamplesChanged = m_DataShown = false;
    m_Period = 100;
    PostMessage(WM_COMMAND, WM_RTSTART);
    return TRUE;
}

void CDlgRTSpectrum::OnTimer(UINT_PTR id) { BlockTick(id); }

void CDlgRTSpectrum::ApplyScanOptions() {
    if (m_SamplesChanged)
        m_N = kEntries[m_Entry];
}

void CDlgRTSpectrum::Update() {
    double sum = 0.0;
    for (int i = 0; i < m_N; ++i)
        sum += m_Values[static_cast<size_t>(i)];
    SetDlgItemText(IDC_MEAN, FormatString("DC = %g", m_N > 0 ? sum / m_N : 0.0).c_str());
    if (VSpectrumAccumulate(m_Values.data(), m_N, m_HalfLife) != 0)
        return;
    const int M = VSpectrumSize();
    const float *powers = VSpectrumAddress();
    if (M <= 0 || powers == nullptr)
        return;
    m_Ampl.assign(static_cast<size_t>(M), 1e-32f);
    float peak = 1e-32f;
    for (int k = 0; k < M; ++k) {
        const float a = sqrtf(fabsf(powers[k]));
        m_Ampl[static_cast<size_t>(k)] = a > 1e-32f ? a : 1e-32f;
        if (m_Ampl[static_cast<size_t>(k)] > peak)
            peak = m_Ampl[static_cast<size_t>(k)];
    }
    ++m_Frames;
    ScaleAndPaint();
    SetDlgItemText(IDC_PEAK, FormatString("Peak Ampl = %g", static_cast<double>(peak)).c_str());
}

void CDlgRTSpectrum::CalcLogAxis(double smallest, double largest) { rtdisp::CalcLogAxis(smallest, largest, &m_Lo, &m_Hi); }

void CDlgRTSpectrum::ScaleAndPaint() {
    if (m_Ampl.empty())
        return;
    float lo = m_Ampl[0], hi = m_Ampl[0];
    for (float a : m_Ampl)
        lo = a < lo ? a : lo, hi = a > hi ? a : hi;
    CalcLogAxis(lo, hi);
    m_DataShown = true;
    PaintSpectrumPlot();
    SetDlgItemText(IDC_FRAMES, FormatString("%d", m_Frames).c_str());
    m_SamplesChanged = false;
}

void CDlgRTSpectrum::PaintSpectrumPlot() {
    CRect rc;
    m_Plot.GetClientRect(&rc);
    const int Wc = rc.Width(), Hc = rc.Height();
    if (Wc <= 0 || Hc <= 0)
        return;
    RTOffscreen plot(&m_Plot, Wc, Hc);
    CDC &dc = plot.dc;
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    dc.FillSolidRect(0, 0, Wc, Hc, face);
    const RECT frame = Frame(Wc, Hc);
    const int fx = frame.left, fr = frame.right, fy = frame.top, fb = frame.bottom;
    auto X = [&](double lx) { return fx + static_cast<int>(lx * (fr - fx) / 32000.0); };
    auto Y = [&](double ly) { return fy + static_cast<int>((16000.0 - ly) * (fb - fy) / 32000.0); };
    CGdiObject *oldPen = dc.SelectStockObject(BLACK_PEN);
    CBrush *oldBrush = dc.SelectObject(&m_Background);
    dc.Rectangle(fx, fy, fr + 1, fb + 1);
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
    const std::string right = FormatString("%g", m_Rate / 2.0);
    dc.DrawText("0", 1, &below, DT_LEFT | DT_TOP | DT_SINGLELINE);
    dc.DrawText(right.c_str(), static_cast<int>(right.size()), &below, DT_RIGHT | DT_TOP | DT_SINGLELINE);
    const std::string top = FormatString("%6.0e ", pow(10.0, m_Hi));
    const std::string bottom = FormatString("%6.0e ", pow(10.0, m_Lo));
    CRect left(0, fy, fx - 2, fb);
    dc.DrawText(top.c_str(), static_cast<int>(top.size()), &left, DT_RIGHT | DT_TOP | DT_SINGLELINE);
    dc.DrawText(bottom.c_str(), static_cast<int>(bottom.size()), &left, DT_RIGHT | DT_BOTTOM | DT_SINGLELINE);
    dc.SelectObject(&title);
    CRect titleRect(fx, fb + 2 + tm.tmHeight, fr, Hc);
    dc.DrawText("Frequency (Hz)", 14, &titleRect, DT_CENTER | DT_TOP | DT_SINGLELINE);
    dc.SelectObject(&titleDown);
    const char *vtitle = "Sine Amplitude";
    const CSize ext = dc.GetTextExtent(vtitle, static_cast<int>(strlen(vtitle)));
    dc.TextOut(th, (fy + fb) / 2 - ext.cx / 2, vtitle, static_cast<int>(strlen(vtitle)));
    dc.SelectObject(oldFont);
    // Ticks and decades in the grid colour; full lines with the grid on.
    const int decades = m_Hi - m_Lo > 0 ? m_Hi - m_Lo : 1;
    const double step = 32000.0 / decades;
    dc.SelectObject(&m_GridPen);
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
            const double y = floor(base + log10(static_cast<double>(j)) * step + 0.5);
            dc.MoveTo(X(0.0), Y(y));
            dc.LineTo(X(32000.0 / 120.0), Y(y));
        }
    }
    // The trace: a marker for the zero-frequency value, then every amplitude.
    dc.SelectObject(&m_TracePen);
    auto yOf = [&](float a) {
        const double y = (log10(static_cast<double>(a)) - m_Hi) * step + 16000.0;
        return y > 16000.0 ? 16000.0 : y < -16000.0 ? -16000.0 : y;
    };
    const size_t M = m_Ampl.size();
    if (M > 0) {
        const double y0 = yOf(m_Ampl[0]);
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
    dc.SelectObject(oldPen);
}

void CDlgRTSpectrum::OnHoldSpectrum() {
    GetDlgItem(IDC_GRID)->EnableWindow(TRUE);
    GetDlgItem(IDC_RESET)->EnableWindow(TRUE);
    OnHold();
}

void CDlgRTSpectrum::OnResetSpectrum() {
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
    if (rtdisp::ReadHalfLife(text.str().c_str(), &v)) {
        m_HalfLife = v;
    } else {
        m_HalfLife = 0;
        SetDlgItemText(IDC_HALFLIFE, "0");
        MessageBox(FormatString("Half Life must be in the range of 0 to 100000! Default to %lu!", m_HalfLife).c_str(),
                   "Qem Message", MB_OK | MB_ICONINFORMATION);
    }
    OnScan();
    for (int id : kOptions)
        GetDlgItem(id)->EnableWindow(FALSE);
}

void CDlgRTSpectrum::OnSamples() {
    const int sel = m_SamplesList.GetCurSel();
    if (sel < 0 || sel >= kEntryCount)
        return;
    m_Entry = sel;
    m_SamplesChanged = true;
}

void CDlgRTSpectrum::OnGrid() { m_Grid = IsDlgButtonChecked(IDC_GRID) == BST_CHECKED; }

void CDlgRTSpectrum::OnHelp() { QemHelp(m_hWnd, kHelpContext, "Could not find help file for that topic."); }

void CDlgRTSpectrum::OnCancel() {
    for (int id : kOptions)
        GetDlgItem(id)->EnableWindow(FALSE);
    CDlgRTDisplay::OnCancel();
}
