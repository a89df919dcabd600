// The run-time display window base: the real-time plot link's life, the tick timer, the
// device's status bytes and the buttons every display window has.
#include <stdio.h>

#include "format.h"
#include "kivboards.h"
#include "kivmstack.h"
#include "main_internal.h"
#include "mainui.h"
#include "qemmainui.h"
#include "rtdlgs.h"
#include "rtformat.h"
#include "rtwindows.h"

namespace {

// Milliseconds to the first tick after Start; every later tick is armed by RestartUpdateTimer at
// m_Period.
constexpr UINT kFirstTick = 250;
using mainui::kCaption;
// OpenLink asks this when the link reports itself in use; any answer but Yes aborts the start.
const char kInUse[] =
    "The Kiv Run Time Display interface is either in use by another application, or was not properly closed by some "
    "application (which can result from a communications interruption). If another application is using the Kiv "
    "Run Time Display interface and you continue here, then the data displayed will be incorrect for both "
    "applications. Do you want to continue with starting the Run Time Display?";

} // namespace

BEGIN_MESSAGE_MAP(CDlgRTDisplay, CDialog)
ON_BN_CLICKED(CDlgRTDisplay::IDC_HOLD, OnHold)
ON_BN_CLICKED(CDlgRTDisplay::IDC_SCAN, OnScan)
ON_BN_CLICKED(CDlgRTDisplay::IDC_SETUP, OnSetup)
ON_BN_CLICKED(CDlgRTDisplay::IDC_STARTRUN, OnStartRun)
END_MESSAGE_MAP()

CDlgRTDisplay::CDlgRTDisplay(UINT templateId, CWnd *parent, int updateKind, int count, const int32_t *chans,
                             const std::vector<RTDispChanRec> &table, bool canStartRun, int *repeat, int *error)
    : CDialog(templateId, parent), m_UpdateKind(updateKind), m_Count(count < 0 ? 0 : count > 16 ? 16 : count),
      m_pChans(chans), m_Table(table), m_CanStartRun(canStartRun), m_pRepeat(repeat), m_pError(error) {}

CDlgRTDisplay::~CDlgRTDisplay() { delete[] m_pSamples; }

// The constructor clamps m_Count to 0..16, so a count of 20 binds sixteen labels and a count of -3
// binds none.
void CDlgRTDisplay::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    for (int i = 0; i < m_Count; ++i)
        DDX_Control(dx, IDC_LABEL1 + i, m_Labels[i]);
}

BOOL CDlgRTDisplay::OnInitDialog() {
    CDialog::OnInitDialog();
    m_Aborted = m_CloseRequested = m_Hold = m_TimerRunning = false;
    *m_pError = 0;
    *m_pRepeat = 0;
    GetDlgItem(IDC_STARTRUN)->EnableWindow(m_CanStartRun ? TRUE : FALSE);
    for (int i = 0; i < m_Count; ++i) {
        FullScale(Chan(i), &m_FSMin[i], &m_FSMax[i]);
        CalcFormat(m_FSMin[i], m_FSMax[i], &m_Limit[i], &m_Decimals[i]);
    }
    return TRUE;
}

// A record with no span (min equal to max) and a nonzero unitRange is taken as 0..1. For example,
// fsMin = fsMax = 5 with unitRange 1 gives 0..1, while with unitRange 0 it stays 5..5.
void CDlgRTDisplay::FullScale(const RTDispChanRec &rec, float *lo, float *hi) const {
    *lo = rec.fsMin;
    *hi = rec.fsMax;
    if (rec.fsMin == rec.fsMax && rec.unitRange != 0)
        *lo = 0.0f, *hi = 1.0f;
}

void CDlgRTDisplay::SetDisplayCaption() {
    char abbr[64] = {};
    const char *node = qemmain::openNodeName();
    FormAbbrNetworkNodeID(abbr, node != nullptr ? node : "", 32);
    SetWindowText(FormatString("Run Time Display for Kiv Test [%s]", abbr).c_str());
}

void CDlgRTDisplay::CalcFormat(float fsMin, float fsMax, float *limit, int *decimals) {
    rtdisp::CalcFormat(fsMin, fsMax, limit, decimals);
}

std::string CDlgRTDisplay::FormatValue(float value, float limit, int decimals) {
    return rtdisp::FormatValue(value, limit, decimals);
}

// When SetTimer gets no timer, the user is told and 0 is returned; TickEnd then aborts the window.
int CDlgRTDisplay::RestartUpdateTimer() {
    if (SetTimer(kTimer, m_Period) == 0) {
        MessageBox("No timer is available for Qem usage!", kCaption, MB_OK | MB_ICONERROR);
        return 0;
    }
    m_TimerRunning = true;
    return 1;
}

BOOL CDlgRTDisplay::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (LOWORD(wParam) == WM_RTSTART && lParam == 0) {
        Start();
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

bool CDlgRTDisplay::OpenLink() {
    if (!PQemMain->OpenRTPlotComm())
        return false;
    // Set as soon as the port opens, so the port is closed later even when the user declines to
    // share it.
    m_LinkOpen = true;
    if (PQemMain->RTPlotCommInUse() != 0 && MessageBox(kInUse, kCaption, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return false;
    // CloseLink sends the end command only when this is set, that is, when the link was free or
    // the user agreed to share it.
    m_Session = true;
    return true;
}

int32_t CDlgRTDisplay::CloseLink() {
    // A link left without its end command leaves the channels switched on on a device
    // that keeps them, and every later display would be asked whether to share them. A
    // user who declined to share never began a session: what is on belongs to another.
    if (m_Session)
        RTPlotLinkEnd(&SharedGlobal);
    // Both flags are cleared before the close, so a second CloseLink sends no second end command;
    // callers pass a nonzero result to SortOutCommError.
    m_Session = false;
    m_LinkOpen = false;
    return PQemMain->CloseRTPlotComm();
}

bool CDlgRTDisplay::ActivateChannels() {
    if (m_UpdateKind != kMinMax)
        return true;
    for (int i = 0; i < m_Count; ++i) {
        // Stops at the first channel the device refuses and sets *m_pError, so that AbortDisplay
        // shows its error message.
        if (SetRTDispMinMaxChanActive(&SharedGlobal, 1, static_cast<uint32_t>(m_pChans[i])) == 0) {
            *m_pError = 1;
            return false;
        }
    }
    return true;
}

void CDlgRTDisplay::Start() {
    if (!OpenLink() || !ActivateChannels()) {
        AbortDisplay();
        return;
    }
    if (SetTimer(kTimer, kFirstTick) == 0) {
        MessageBox("No timer is available for Qem usage!", kCaption, MB_OK | MB_ICONERROR);
        AbortDisplay();
        return;
    }
    m_TimerRunning = true;
}

// TickStart and TickEnd bracket every tick. Killing the timer first keeps a slow tick from being
// re-entered. A Cancel seen since the last tick becomes AbortDisplay here, and false means the
// tick must do nothing more.
bool CDlgRTDisplay::TickStart() {
    KillTimer(kTimer);
    m_TimerRunning = false;
    if (m_Aborted) {
        AbortDisplay();
        return false;
    }
    return true;
}

void CDlgRTDisplay::TickEnd() {
    if (m_CloseRequested)
        return;
    // A Cancel that came during the tick (for example through PumpMessages) or a failed re-arm
    // ends the window.
    if (m_Aborted || !RestartUpdateTimer())
        AbortDisplay();
}

// A read is accepted only when result is nonzero and neither status byte is set. A result of 0
// aborts with only the general error box. Result 1 with powerFail 1 shows the power message, and
// the run mode message wins when both bytes are set.
bool CDlgRTDisplay::DeviceOk(int result, uint8_t runModeChange, uint8_t powerFail) {
    if (result != 0 && runModeChange == 0 && powerFail == 0)
        return true;
    if (result != 0)
        MessageBox(runModeChange != 0 ? "Aborting on Kiv run mode change!" : "Aborting on Kiv power shut down!",
                   kCaption, MB_OK | MB_ICONINFORMATION);
    *m_pError = 1;
    AbortDisplay();
    return false;
}

void CDlgRTDisplay::PumpMessages() {
    MSG msg;
    // Stops once a close is requested, so nothing more is dispatched to a window that is ending.
    while (!m_CloseRequested && ::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (!::IsDialogMessage(m_hWnd, &msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessage(&msg);
        }
    }
}

void CDlgRTDisplay::AbortDisplay() {
    // Runs at most once: m_CloseRequested is set below before OnCancel, which then ends the
    // dialog.
    if (m_CloseRequested)
        return;
    const int32_t link = m_LinkOpen ? CloseLink() : 0;
    // SortOutCommError reports a failed close instead of the general box; the general box shows
    // only when *m_pError is set.
    if (link != 0)
        SortOutCommError(&SharedGlobal, static_cast<uint32_t>(link));
    else if (*m_pError != 0)
        MessageBox("An abort or error has occurred in the run time display interface.", kCaption,
                   MB_OK | MB_ICONERROR);
    m_CloseRequested = true;
    ::MessageBeep(MB_OK);
    OnCancel();
}

void CDlgRTDisplay::OnCancel() {
    GetDlgItem(IDC_SCAN)->EnableWindow(FALSE);
    GetDlgItem(IDC_HOLD)->EnableWindow(FALSE);
    m_Aborted = true;
    // Without a close request this only flags the abort. The dialog then ends at the next
    // TickStart or TickEnd, after AbortDisplay has closed the link.
    if (m_CloseRequested)
        EndDialog(IDCANCEL);
}

void CDlgRTDisplay::OnHold() { m_Hold = true; }
void CDlgRTDisplay::OnScan() { m_Hold = false; }

void CDlgRTDisplay::OnSetup() {
    *m_pRepeat = 1;
    OnCancel();
}

void CDlgRTDisplay::OnStartRun() {
    if (!m_CanStartRun || m_CloseRequested)
        return;
    m_Hold = true;
    ClearCapture();
    const int32_t link = CloseLink();
    // Ends the window at once with no error box or beep: with m_CloseRequested set, OnCancel calls
    // EndDialog.
    auto fail = [this] {
        m_CloseRequested = true;
        OnCancel();
    };
    if (link != 0) {
        SortOutCommError(&SharedGlobal, static_cast<uint32_t>(link));
        m_Hold = false;
        fail();
        return;
    }
    PQemMain->CloseNetwork();
    if (!PQemMain->DoRun(0, nullptr)) {
        // The device goes on previewing: the window shows it again on its own link.
        fail();
        return;
    }
    // Disabled once the run has started, so a second run cannot be started from this window.
    m_CanStartRun = false;
    GetDlgItem(IDC_STARTRUN)->EnableWindow(FALSE);
    // A link that was opened but declined as shared is closed without the end command, since no
    // session began.
    if (!PQemMain->OpenNetwork() || !OpenLink()) {
        if (m_LinkOpen)
            CloseLink();
        fail();
        return;
    }
    if (!ActivateChannels()) {
        AbortDisplay();
        return;
    }
    m_Hold = false;
}

// ---- the windows by mode ----

namespace rtdisp {

bool RunDisplayWindow(CWnd *parent, const RTDispSelection &sel, const std::vector<RTDispChanRec> &table,
                      bool canStartRun, int *repeat, int *error) {
    // Each mode's window runs modally on the stack and its DoModal result is ignored; the outcome
    // reaches the caller only through *repeat and *error.
    if (sel.mode == kDigital) {
        CDlgRTDigital dlg(parent, sel.count, sel.index, table, canStartRun, repeat, error);
        dlg.DoModal();
        return true;
    }
    if (sel.mode == kBarChart) {
        CDlgRTBarChart dlg(parent, sel.count, sel.index, table, canStartRun, repeat, error);
        dlg.DoModal();
        return true;
    }
    if (sel.mode == kScope) {
        CDlgRTScope dlg(parent, sel.count, sel.index, table, canStartRun, repeat, error);
        dlg.DoModal();
        return true;
    }
    if (sel.mode == kStripChart) {
        CDlgRTStripChart dlg(parent, sel.count, sel.index, table, canStartRun, repeat, error);
        dlg.DoModal();
        return true;
    }
    if (sel.mode == kSpectrum) {
        CDlgRTSpectrum dlg(parent, sel.count, sel.index, table, canStartRun, repeat, error);
        dlg.DoModal();
        return true;
    }
    return false;
}

} // namespace rtdisp
