// The live meter of one channel (410, low level 402): a window timer reads the value,
// the base formats and paints it; Scan and Hold, the units choice, the rate bar and the
// close protocol that never ends the dialog while a read may be under way.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "kivparms.h"
#include "livedlg.h"
#include "qem_xdcrrecs.h"
#include "qemutlui.h"

namespace {

// The two template ids name the entries registered below; every type meter but the low-level one
// opens the first, and the low-level meter opens the second.
constexpr UINT IDD_DVM = 410;
constexpr UINT IDD_LOLEVDVM = 402;
// WS_GROUP is added only on the first radio of each pair, so Units and View Mode form two separate
// radio groups that toggle independently.
constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;

// The controls both templates share; the three arguments are the captions that differ, so the
// low-level template can use its shorter labels.
#define DVM_COMMON(eng, sig, hold)                                                                                 \
    {IDC_DVMPLOT, AfxCtl::Static, SS_LEFT, "", 7, 7, 214, 44},                                                     \
        {IDC_DVMUNITS, AfxCtl::Static, SS_LEFT, "", 7, 54, 214, 18},                                               \
        {IDC_UNITSGROUP, AfxCtl::Button, BS_GROUPBOX, "Units", 7, 76, 104, 40},                                    \
        {IDC_UNITSENG, AfxCtl::Button, kRadio | WS_GROUP, eng, 14, 88, 90, 10},                                    \
        {IDC_UNITSSIG, AfxCtl::Button, kRadio, sig, 14, 101, 90, 10},                                              \
        {IDC_VIEWGROUP, AfxCtl::Button, BS_GROUPBOX, "View Mode", 117, 76, 104, 40},                               \
        {IDC_VIEWSCAN, AfxCtl::Button, kRadio | WS_GROUP, "Scan", 124, 88, 90, 10},                                \
        {IDC_VIEWHOLD, AfxCtl::Button, kRadio, hold, 124, 101, 90, 10},                                            \
        {IDC_STATIC, AfxCtl::Static, SS_CENTER, "Rate", 227, 7, 24, 10},                                           \
        {IDC_RATEBAR, AfxCtl::ScrollBar, SBS_VERT, "", 233, 19, 12, 97},                                           \
        {IDCANCEL, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, "Off", 257, 7, 50, 14},               \
    {                                                                                                              \
        IDC_HELPBTN, AfxCtl::Button, kPush, "&Help", 257, 26, 50, 14                                               \
    }

const AfxDlgItem kDvm[] = {DVM_COMMON("Engineering", "Signal", "Hold (Options)")};
// The common controls plus the Volts FS group beneath them, which is why this template is 154 high
// against 122.
const AfxDlgItem kLoLevDvm[] = {
    DVM_COMMON("Eng", "Volts", "Hold (Opts)"),
    {IDC_VOLTSGROUP, AfxCtl::Button, BS_GROUPBOX, "Volts FS", 7, 120, 214, 28},
    {IDC_VOLTSCNTRLBL, AfxCtl::Static, SS_LEFT, "Cntr", 14, 132, 20, 10},
    {IDC_VOLTSCNTR, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 36, 130, 56, 13, 0, 16},
    {IDC_VOLTSUNIT, AfxCtl::Static, SS_LEFT, "v", 95, 132, 14, 10},
    {IDC_VOLTSAMPLLBL, AfxCtl::Static, SS_LEFT, "Ampl", 118, 132, 22, 10},
    {IDC_VOLTSAMPL, AfxCtl::ComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", 142, 130, 60, 120},
};
#undef DVM_COMMON

const AfxDlgTemplate kTemplates[] = {
    {IDD_DVM, "", 314, 122, "Helv", 8, kDvm, sizeof kDvm / sizeof kDvm[0]},
    {IDD_LOLEVDVM, "", 314, 154, "Helv", 8, kLoLevDvm, sizeof kLoLevDvm / sizeof kLoLevDvm[0]},
};
// The lambda runs once, while this file's statics are initialised; the bool exists only to give
// the registration a place to run.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// The format factor in engineering units, and for the low-level meter in both units. DvmExp
// multiplies the larger limit magnitude by it: a full scale of 100 gives r = 999 and three
// decimals.
constexpr float kEngFactor = 9.99f;

} // namespace

// ---------------------------------------------------------------------------------
// Plain rules

DvmFormat DvmExp(float lower, float upper, float factor) {
    DvmFormat f;
    // Only the larger magnitude matters, so -0.01..0.005 is formatted like a range of 0.01.
    const float m = fabsf(lower) > fabsf(upper) ? fabsf(lower) : fabsf(upper);
    float r = factor * m;
    // The bound is stored before the loop below scales r, so it stays in the caller's units;
    // DvmValueText multiplies it by the multiplier to compare it with a scaled value.
    f.bound = r;
    // A range of nothing (or of no number) never reaches one digit: exponent form.
    if (!(r > 0.0f) || !isfinite(r) || r >= 10000000.0f) {
        f.fixed = 0;
    } else if (r >= 100000.0f) {
        f.decimals = 0;
    } else if (r >= 1.0f) {
        // One decimal fewer per decade, keeping roughly six significant digits: r = 999 gives
        // "%8.3f".
        f.decimals = r < 10.0f ? 5 : r < 100.0f ? 4 : r < 1000.0f ? 3 : r < 10000.0f ? 2 : 1;
    } else {
        f.decimals = 5;
        // Brings a small range up to one digit before the point. Example: limits -0.01..0.005 with
        // factor 9.99 give r = 0.0999; two passes make r = 9.99, exponent -2 and multiplier 100,
        // with five decimals.
        while (r < 1.0f) {
            --f.exponent;
            f.multiplier *= 10.0f;
            r *= 10.0f;
        }
    }
    return f;
}

// The caller has already multiplied the value by f.multiplier; continuing the DvmExp example,
// 0.004 arrives as 0.4 and gives " 0.40000  E-02".
std::string DvmValueText(const DvmFormat &f, float value) {
    char text[64];
    if (!f.fixed) {
        snprintf(text, sizeof text, "%11.4e", static_cast<double>(value));
        return text;
    }
    // The bound moved into the same scaled units as the value: 0.0999 * 100 = 9.99, so 10.5 shows
    // "++++++" and -10.5 shows the dashes.
    const float b = f.bound * f.multiplier;
    static const char *const kFixed[6] = {"%8.0f", "%8.1f", "%8.2f", "%8.3f", "%8.4f", "%8.5f"};
    if (value > b) snprintf(text, sizeof text, "++++++");
    else if (value < -b) snprintf(text, sizeof text, "- - - - - -");
    else snprintf(text, sizeof text, kFixed[std::clamp(f.decimals, 0, 5)], static_cast<double>(value));
    char exp[16];
    // "%+03d" turns -2 into "-02", so "  E-02" is six characters, the same as the blank text;
    // UpdateGenDvm relies on that width.
    if (f.exponent != 0) snprintf(exp, sizeof exp, "  E%+03d", f.exponent);
    else snprintf(exp, sizeof exp, "      ");
    return std::string(text) + exp;
}

// Line steps are 20 ms and page steps 200 ms; SB_THUMBPOSITION takes the released thumb position.
// Codes such as SB_THUMBTRACK and SB_ENDSCROLL give -1, so dragging changes nothing until the
// thumb is released.
int DvmScrollInterval(UINT code, int pos, int current) {
    int next;
    switch (code) {
    case SB_LINEUP: next = current - 20; break;
    case SB_LINEDOWN: next = current + 20; break;
    case SB_PAGEUP: next = current - 200; break;
    case SB_PAGEDOWN: next = current + 200; break;
    case SB_THUMBPOSITION: next = pos; break;
    case SB_TOP: next = 10; break;
    case SB_BOTTOM: next = 1000; break;
    default: return -1;
    }
    // Keeps the result in the bar's range: 990 plus a line down gives 1010, which becomes 1000.
    return std::clamp(next, 10, 1000);
}

// Descending amplitudes; index 0 is a 10 V half range. VoltsFSGroup::Amplitude indexes this table
// by amplIndex.
const int kLoLevAmplitudes[13] = {10000, 5000, 2000, 1000, 500, 200, 100, 50, 20, 10, 5, 2, 1};

// From 1000 mV up the text is in volts: 2000 gives "2 v" and 500 gives "500 mv".
std::string LoLevAmplText(int millivolts) {
    char text[32];
    if (millivolts >= 1000) snprintf(text, sizeof text, "%g v", millivolts / 1000.0);
    else snprintf(text, sizeof text, "%g mv", static_cast<double>(millivolts));
    return text;
}

// ---------------------------------------------------------------------------------
// The displays

BEGIN_MESSAGE_MAP(CDvmPlotCtrl, CStatic)
ON_WM_PAINT()
END_MESSAGE_MAP()

void CDvmPlotCtrl::OnPaint() {
    // The paint DC is built even when nothing is drawn, because it validates the update region;
    // without it WM_PAINT would keep arriving.
    CPaintDC dc(this);
    // Before the first value there is nothing to draw.
    if (!owner_->Painted()) return;
    // Both displays are redrawn from the texts the dialog stores, not from a new read.
    owner_->PaintDvm();
    owner_->PaintUnits();
}

BEGIN_MESSAGE_MAP(CDvmUnitsCtrl, CStatic)
ON_WM_PAINT()
END_MESSAGE_MAP()

void CDvmUnitsCtrl::OnPaint() {
    CPaintDC dc(this);
    if (!owner_->Painted()) return;
    owner_->PaintUnits();
}

// ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDlgGenericDVM, CDlgCommon)
ON_BN_CLICKED(IDC_UNITSSIG, OnSigSel)
ON_BN_CLICKED(IDC_UNITSENG, OnEngSel)
ON_BN_CLICKED(IDC_VIEWHOLD, OnHoldSel)
ON_BN_CLICKED(IDC_VIEWSCAN, OnScanSel)
ON_WM_VSCROLL()
END_MESSAGE_MAP()

CDlgGenericDVM::CDlgGenericDVM(UINT templateId, CWnd *parent, const char *chanText, TSharedGlobal *shared,
                               int engAvailable, int *failed)
    : CDlgCommon(templateId, parent), m_ChanText(chanText), m_pShared(shared), m_pFailed(failed),
      m_EngAvailable(engAvailable), m_pValue(new CDvmPlotCtrl(this)), m_pUnits(new CDvmUnitsCtrl(this)),
      m_pSignal(new CButton), m_pEngineering(new CButton), m_pHold(new CButton), m_pScan(new CButton),
      m_pRate(new CScrollBar) {}

CDlgGenericDVM::~CDlgGenericDVM() {
    delete m_pValue;
    delete m_pUnits;
    delete m_pSignal;
    delete m_pEngineering;
    delete m_pHold;
    delete m_pScan;
    delete m_pRate;
}

void CDlgGenericDVM::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_DVMPLOT, *m_pValue);
    DDX_Control(dx, IDC_DVMUNITS, *m_pUnits);
    DDX_Control(dx, IDC_UNITSSIG, *m_pSignal);
    DDX_Control(dx, IDC_UNITSENG, *m_pEngineering);
    DDX_Control(dx, IDC_VIEWHOLD, *m_pHold);
    DDX_Control(dx, IDC_VIEWSCAN, *m_pScan);
    DDX_Control(dx, IDC_RATEBAR, *m_pRate);
}

// Every flag is reset and both change flags are set, so the first tick loads limits and units
// before anything is shown.
BOOL CDlgGenericDVM::OnInitDialog() {
    CDialog::OnInitDialog();
    if (m_pFailed != nullptr) *m_pFailed = 0;
    m_Interval = 100;
    m_CloseRequest = m_Hold = m_Closable = m_TimerRunning = m_Painted = m_Blank = 0;
    m_LimitsChanged = m_UnitsChanged = 1;
    // Engineering units are chosen at the start whenever the caller offers them.
    m_EngUnits = m_EngAvailable ? 1 : 0;
    m_pScan->SetCheck(1);
    (m_EngUnits ? m_pEngineering : m_pSignal)->SetCheck(1);
    // The units radios stay disabled while scanning; only OnHoldSel enables them.
    m_pSignal->EnableWindow(FALSE);
    m_pEngineering->EnableWindow(FALSE);
    // The same 10..1000 range that DvmScrollInterval clamps to, so the bar position and m_Interval
    // stay equal.
    m_pRate->SetScrollRange(10, 1000);
    m_pRate->SetScrollPos(m_Interval);
    DoCaption();
    // The timer is armed from a posted command, after the dialog is shown. A control notification
    // carries its window in lParam, so testing lParam == 0 in OnCommand separates the post from a
    // control with the same id.
    PostMessage(WM_COMMAND, kLiveStartCommand);
    return TRUE;
}

void CDlgGenericDVM::DoCaption() {
    SetWindowText((std::string(ChnString(102)) + (m_ChanText != nullptr ? m_ChanText : "") + "]").c_str());
}

BOOL CDlgGenericDVM::OnCommand(WPARAM wParam, LPARAM lParam) {
    // The first tick comes after 250 ms whatever the rate. When arming fails, LiveArmTimer has
    // destroyed the window, so the command must not reach CDialog.
    if (LOWORD(wParam) == kLiveStartCommand && lParam == 0 && !LiveArmTimer(this, 250, m_TimerRunning, m_Closable))
        return TRUE;
    return CDialog::OnCommand(wParam, lParam);
}

// Each re-arm uses the current m_Interval, so a rate-bar change takes effect at the next tick.
void CDlgGenericDVM::RestartTimer() { LiveArmTimer(this, static_cast<UINT>(m_Interval), m_TimerRunning, m_Closable); }

void CDlgGenericDVM::SetDvmExp(float lower, float upper, float factor) { m_Format = DvmExp(lower, upper, factor); }

void CDlgGenericDVM::UpdateGenDvm(float value) {
    if (m_UnitsChanged) PaintUnits();
    const std::string text = DvmValueText(m_Format, value);
    ChnCopy(m_ValueText, sizeof m_ValueText, text);
    // The fixed form ends in its six characters of exponent text.
    ChnCopy(m_ExpText, sizeof m_ExpText, m_Format.fixed && text.size() >= 6 ? text.substr(text.size() - 6) : "");
    PaintDvm();
}

// Draws into a memory bitmap and copies it to the control in one BitBlt. The 32000-unit square
// mapping makes font sizes and positions proportions of the control's size.
void CDlgGenericDVM::Paint(CWnd &ctl, const char *text, bool value) {
    // Nothing is drawn before DoDataExchange has attached the control, or while it has no area.
    if (ctl.m_hWnd == nullptr) return;
    CRect rc;
    ctl.GetClientRect(&rc);
    if (rc.Width() <= 0 || rc.Height() <= 0) return;
    CClientDC screen(&ctl);
    CDC dc;
    dc.CreateCompatibleDC(&screen);
    CBitmap bitmap;
    bitmap.CreateCompatibleBitmap(&screen, rc.Width(), rc.Height());
    CBitmap *oldBitmap = dc.SelectObject(&bitmap);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    constexpr int L = 32000;
    dc.SetMapMode(MM_ANISOTROPIC);
    dc.SetWindowExt(L, L);
    dc.SetViewportExt(rc.Width(), rc.Height());
    CPen pen(PS_SOLID, 0, face);
    CBrush brush(face);
    CPen *oldPen = dc.SelectObject(&pen);
    CBrush *oldBrush = dc.SelectObject(&brush);
    // The background is always filled, so with m_Blank set or an empty text the display is
    // cleared.
    dc.Rectangle(0, 0, L, L);
    if (!m_Blank && text[0] != '\0') {
        // The font fills most of the control's height, narrowed where the text would not
        // fit its width.
        const int lineLog = value ? L * 80 / 100 : L * 85 / 100;
        int height = lineLog;
        CFont font;
        font.CreateFont(-height, 0, 0, 0, value ? 600 : 300, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
        CFont *oldFont = dc.SelectObject(&font);
        CSize ext = dc.GetTextExtent(CString(text));
        const int room = value ? L * 88 / 100 : L * 96 / 100;
        CFont narrow;
        if (ext.cx > room) {
            // The height shrinks by room / width so the text just fits; the extent is measured
            // again because the position depends on it.
            height = static_cast<int>(static_cast<long long>(height) * room / ext.cx);
            narrow.CreateFont(-height, 0, 0, 0, value ? 600 : 300, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
            dc.SelectObject(&narrow);
            ext = dc.GetTextExtent(CString(text));
        }
        dc.SetBkColor(face);
        dc.SetTextColor(RGB(0, 0, 0));
        dc.SetBkMode(OPAQUE);
        const int y = (L - ext.cy) / 2;
        // The value is right-aligned at 90% of the width so its digits stay in place from tick to
        // tick; the units text is centred.
        const int x = value ? L * 9 / 10 - ext.cx - 15 : (L - ext.cx) / 2;
        dc.TextOut(x, y, CString(text));
        dc.SelectObject(oldFont);
    }
    dc.SelectObject(oldPen);
    dc.SelectObject(oldBrush);
    // Mapping goes back to MM_TEXT before the copy so the source coordinates are device pixels
    // matching rc.
    dc.SetMapMode(MM_TEXT);
    screen.BitBlt(0, 0, rc.Width(), rc.Height(), &dc, 0, 0, SRCCOPY);
    // The bitmap is deselected before it and the DC are destroyed.
    dc.SelectObject(oldBitmap);
}

void CDlgGenericDVM::PaintDvm() { Paint(*m_pValue, m_ValueText, true); }
void CDlgGenericDVM::PaintUnits() { Paint(*m_pUnits, m_UnitsText, false); }

// Does nothing if signal units are already chosen. Otherwise the display is blanked and both
// change flags are set; since this radio is enabled only in Hold, the next value shown after Scan
// is read in the new units.
void CDlgGenericDVM::OnSigSel() {
    if (!m_EngUnits) return;
    m_EngUnits = 0;
    m_Blank = 1;
    PaintDvm();
    PaintUnits();
    m_UnitsChanged = m_LimitsChanged = 1;
}

void CDlgGenericDVM::OnEngSel() {
    if (m_EngUnits) return;
    m_EngUnits = 1;
    m_Blank = 1;
    PaintDvm();
    PaintUnits();
    m_UnitsChanged = m_LimitsChanged = 1;
}

void CDlgGenericDVM::OnHoldSel() {
    m_Hold = 1;
    m_pSignal->EnableWindow(TRUE);
    m_pEngineering->EnableWindow(m_EngAvailable ? TRUE : FALSE);
}

// Clearing m_Blank lets the next tick, which reloads limits because of the change flags, show a
// value again.
void CDlgGenericDVM::OnScanSel() {
    m_Hold = 0;
    m_Blank = 0;
    m_pSignal->EnableWindow(FALSE);
    m_pEngineering->EnableWindow(FALSE);
}

void CDlgGenericDVM::OnVScroll(UINT code, UINT pos, CScrollBar *) {
    // Starts from the bar's position, which OnInitDialog and this handler keep equal to
    // m_Interval.
    const int next = DvmScrollInterval(code, static_cast<int>(pos), m_pRate->GetScrollPos());
    if (next < 0) return;
    m_pRate->SetScrollPos(next);
    m_Interval = next;
}

// Closing is a request: the dialog ends here only when m_Closable is set. Otherwise the next tick
// sees m_CloseRequest in TickAfterRead, sets m_Closable, does not re-arm, and calls this again to
// end.
void CDlgGenericDVM::OnCancel() {
    m_pSignal->EnableWindow(FALSE);
    m_pEngineering->EnableWindow(FALSE);
    m_pScan->EnableWindow(FALSE);
    m_pHold->EnableWindow(FALSE);
    m_CloseRequest = 1;
    if (m_Closable) {
        MessageBeep(MB_OK);
        EndDialog(IDCANCEL);
    }
}

// The timer is one-shot. It is killed at each tick and re-armed only by TickShow or the Hold path,
// so a slow read never overlaps the next tick. Other timer ids are ignored.
bool CDlgGenericDVM::TickStart(UINT_PTR id) {
    if (id != kLiveTimer) return false;
    KillTimer(kLiveTimer);
    m_TimerRunning = 0;
    return TickAfterRead();
}

// OnTimer runs this check again after the read. On a close request the timer stays off; in Hold it
// keeps ticking at the current interval without reading.
bool CDlgGenericDVM::TickAfterRead() {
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

// The failure is reported through m_pFailed when one was given, and the dialog closes at once.
void CDlgGenericDVM::TickFailed() {
    if (m_pFailed != nullptr) *m_pFailed = 1;
    m_Closable = 1;
    OnCancel();
}

// The units text is copied only after a change. Clearing the flags before re-arming stops the next
// tick from reloading limits, and m_Painted lets the paint handlers draw.
void CDlgGenericDVM::TickShow(float value, const char *units) {
    if (m_UnitsChanged) ChnCopy(m_UnitsText, sizeof m_UnitsText, units);
    UpdateGenDvm(value);
    m_LimitsChanged = m_UnitsChanged = 0;
    m_Painted = 1;
    RestartTimer();
}

// ---------------------------------------------------------------------------------
// One type's meter

BEGIN_MESSAGE_MAP(CDlgTypeDVM, CDlgGenericDVM)
ON_WM_TIMER()
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
END_MESSAGE_MAP()

CDlgTypeDVM::CDlgTypeDVM(UINT templateId, CWnd *parent, const LiveChannel &channel, int engAvailable, int *failed)
    : CDlgGenericDVM(templateId, parent, ChnFirstID(channel.chan), channel.shared, engAvailable, failed),
      m_Live(channel) {
    // Signal limits are read once here; LoadLimits reads them again for the kinds whose limits
    // follow a mode.
    LiveSigLimits(m_Live, &m_SigLower, &m_SigUpper);
}

BOOL CDlgTypeDVM::OnInitDialog() {
    CDlgGenericDVM::OnInitDialog();
    ::CenterWindow(m_hWnd);
    return TRUE;
}

void CDlgTypeDVM::OnHelp() { ChnHelp(this, LiveDvmHelp(m_Live)); }

// Engineering units use the channel's full scale with kEngFactor; signal units use the type's
// limits and LiveSigFactor. The base types always have a display scale of 1.
bool CDlgTypeDVM::LoadLimits() {
    m_DisplayScale = 1.0f;
    float factor = kEngFactor;
    if (m_EngUnits) {
        m_Lower = m_Live.chan->FSMin;
        m_Upper = m_Live.chan->FSMax;
    } else {
        // The digital kinds' limits follow their mode, read at each change.
        if (m_Live.type == LiveType::UnivDig || m_Live.type == LiveType::GenDigPC || m_Live.type == LiveType::Bridge)
            LiveSigLimits(m_Live, &m_SigLower, &m_SigUpper);
        m_Lower = m_SigLower;
        m_Upper = m_SigUpper;
        factor = LiveSigFactor(m_Live);
    }
    SetDvmExp(m_Lower * m_DisplayScale, m_Upper * m_DisplayScale, factor);
    return true;
}

void CDlgTypeDVM::OnTimer(UINT_PTR id) {
    if (!TickStart(id)) return;
    // Limits load before the read so the format used for this value matches the chosen units.
    if (m_LimitsChanged && !LoadLimits()) {
        TickFailed();
        return;
    }
    float value = 0.0f;
    if (!LiveReadValue(m_Live, &value)) {
        TickFailed();
        return;
    }
    if (!TickAfterRead()) return;
    // The multiplier is applied here because DvmValueText expects a scaled value: with multiplier
    // 100, 0.004 becomes 0.4.
    value = LiveConvert(m_Live, m_EngUnits, value) * m_Format.multiplier * m_DisplayScale;
    TickShow(value, UnitsNow());
}

const char *CDlgTypeDVM::UnitsNow() const { return m_EngUnits ? m_Live.chan->Units : m_Live.gen()->SigUnits; }

namespace {
// Excitation and board kind default to 0 for the types that do not use them.
LiveChannel Live(LiveType type, _genchan *c, void *record, TSharedGlobal *shared, float excitation = 0.0f,
                 int boardKind = 0) {
    return LiveChannel{type, c, record, shared, excitation, boardKind};
}
} // namespace

// Every type meter but the low-level one opens the shared IDD_DVM template; the types differ only
// in the LiveType they pass.
CDlgHiLevDVM::CDlgHiLevDVM(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared, int engAvailable,
                           int *failed)
    : CDlgTypeDVM(IDD_DVM, parent, Live(LiveType::HiLev, c, record, shared), engAvailable, failed) {}
CDlgGenTCDVM::CDlgGenTCDVM(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared, int engAvailable,
                           int *failed)
    : CDlgTypeDVM(IDD_DVM, parent, Live(LiveType::GenTC, c, record, shared), engAvailable, failed) {}
CDlgGenVirtDVM::CDlgGenVirtDVM(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared, int engAvailable,
                               int *failed)
    : CDlgTypeDVM(IDD_DVM, parent, Live(LiveType::GenVirt, c, record, shared), engAvailable, failed) {}
CDlgUnivDigDVM::CDlgUnivDigDVM(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared, int engAvailable,
                               int *failed)
    : CDlgTypeDVM(IDD_DVM, parent, Live(LiveType::UnivDig, c, record, shared), engAvailable, failed) {}
CDlgHlssDVM::CDlgHlssDVM(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared, int engAvailable,
                         float excitation, int *failed)
    : CDlgTypeDVM(IDD_DVM, parent, Live(LiveType::Hlss, c, record, shared, excitation), engAvailable, failed) {}
CDlgBridgeDVM::CDlgBridgeDVM(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared, int engAvailable,
                             float excitation, int *failed)
    : CDlgTypeDVM(IDD_DVM, parent, Live(LiveType::Bridge, c, record, shared, excitation), engAvailable, failed) {}
CDlgGenDigPCDVM::CDlgGenDigPCDVM(CWnd *parent, int boardKind, _genchan *c, void *record, TSharedGlobal *shared,
                                 int engAvailable, int *failed)
    : CDlgTypeDVM(IDD_DVM, parent, Live(LiveType::GenDigPC, c, record, shared, 0.0f, boardKind), engAvailable,
                  failed) {}

// ---------------------------------------------------------------------------------
// The low-level meter

BEGIN_MESSAGE_MAP(CDlgLoLevDVM, CDlgTypeDVM)
ON_CBN_SELCHANGE(IDC_VOLTSAMPL, OnAmplSel)
END_MESSAGE_MAP()

CDlgLoLevDVM::CDlgLoLevDVM(CWnd *parent, _genchan *c, void *record, TSharedGlobal *shared, int engAvailable,
                           float excitation, int *failed)
    : CDlgTypeDVM(IDD_LOLEVDVM, parent, Live(LiveType::LoLev, c, record, shared, excitation), engAvailable, failed),
      m_pVolts(new VoltsFSGroup) {}

CDlgLoLevDVM::~CDlgLoLevDVM() { delete m_pVolts; }

void CDlgLoLevDVM::DoDataExchange(CDataExchange *dx) {
    CDlgTypeDVM::DoDataExchange(dx);
    // The Volts FS controls are bound after the common ones so the group can use them from
    // OnInitDialog on.
    m_pVolts->Bind(dx);
}

BOOL CDlgLoLevDVM::OnInitDialog() {
    CDlgTypeDVM::OnInitDialog();
    // The group starts from the units the base has just chosen, off and empty in engineering
    // units.
    m_pVolts->Init(m_EngUnits != 0);
    return TRUE;
}

float CDlgLoLevDVM::Center() const { return m_pVolts->center; }
void CDlgLoLevDVM::GetVoltsFSCenter() { m_pVolts->ReadCenter(); }
void CDlgLoLevDVM::ShowVoltsFSCenter() { m_pVolts->ShowCenter(); }
int CDlgLoLevDVM::CheckVoltsFSRange() { return m_pVolts->Check(this) ? 1 : 0; }

// The early return repeats the base check so that ToSignal runs only on an actual change.
void CDlgLoLevDVM::OnSigSel() {
    if (!m_EngUnits) return;
    CDlgTypeDVM::OnSigSel();
    m_pVolts->ToSignal();
}

void CDlgLoLevDVM::OnEngSel() {
    if (m_EngUnits) return;
    CDlgTypeDVM::OnEngSel();
    m_pVolts->ToEngineering();
}

void CDlgLoLevDVM::OnHoldSel() {
    CDlgTypeDVM::OnHoldSel();
    // The range may be edited only in Hold and only in signal units.
    if (!m_EngUnits) m_pVolts->EnableRange(TRUE);
}

void CDlgLoLevDVM::OnScanSel() {
    // KeepHold may refuse Scan for a range the amplifier cannot take; Hold stays on and the group
    // stays enabled.
    if (!m_EngUnits && m_pVolts->KeepHold(this, m_pScan, m_pHold))
        return;
    CDlgTypeDVM::OnScanSel();
    m_pVolts->EnableRange(FALSE);
    // The edited range goes to the amplifier at the next tick, through LoadLimits.
    if (!m_EngUnits) m_LimitsChanged = 1;
}

void CDlgLoLevDVM::OnAmplSel() {
    // No selection: nothing changes.
    if (m_pVolts->ampl->GetCurSel() < 0) return;
    // A new amplitude can switch between volts and millivolts, so the units text is reloaded as
    // well as the limits.
    m_LimitsChanged = m_UnitsChanged = 1;
    m_pVolts->AmplitudeChosen();
}

void CDlgLoLevDVM::OnCancel() {
    m_pVolts->EnableRange(FALSE);
    CDlgTypeDVM::OnCancel();
}

const char *CDlgLoLevDVM::UnitsNow() const {
    if (m_EngUnits) return m_Live.chan->Units;
    return m_pVolts->millivolts ? "millivolts" : "volts";
}

// Engineering units use the record's calibration and the channel's full scale; signal units use
// slope 1, offset 0 and centre ± amplitude. Example: centre 500 mV with the 500 mV amplitude gives
// 0..1 V. In millivolts the display scale of 1000 makes the format range 0..1000, and r = 9990
// gives two decimals.
bool CDlgLoLevDVM::LoadLimits() {
    if (m_EngUnits) {
        m_AmplSlope = m_Live.gen()->CalSlope;
        m_AmplOffset = m_Live.gen()->CalIntercept;
        m_Lower = m_Live.chan->FSMin;
        m_Upper = m_Live.chan->FSMax;
        m_DisplayScale = 1.0f;
    } else {
        m_AmplSlope = 1.0f;
        m_AmplOffset = 0.0f;
        m_pVolts->ReadCenter();
        m_Lower = m_pVolts->Lower();
        m_Upper = m_pVolts->Upper();
        m_DisplayScale = m_pVolts->millivolts ? 1000.0f : 1.0f;
    }
    SetDvmExp(m_Lower * m_DisplayScale, m_Upper * m_DisplayScale, kEngFactor);
    // The amplifier is programmed in volts with start mode 0 for single values; a failure makes
    // OnTimer end the dialog through TickFailed.
    return LoLevProgram(m_Live, m_Lower, m_Upper, m_AmplSlope, m_AmplOffset, 0);
}
