// The rezero display of the initialized test: up to 16 channels of the setup resident on
// the device watched live against their prerun rezero values, and the ticked ones rezeroed
// on the device at the engineer's button. The display reads at its own one-shot timer,
// so a quit or a rezero asked for during a scan waits for the next tick.
#include "rezerodisp.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "format.h"
#include "kivmstack.h"
#include "kivparms.h"
#include "main_internal.h"
#include "mainui.h"
#include "msgtable.h"
#include "qemchan.h"
#include "qemmainui.h"
#include "testcmd.h"

namespace {

// Each name ending in 0 is the first id of a 16-row column, and row i uses base + i. The bases lie
// at least 20 apart, so row 15 of one column stays below the next column's base (6561 + 15 = 6576,
// below 6581).
enum : int {
    IDC_HELP = 6001,
    IDC_CHANNELS = 6002,
    IDC_COUNT = 6003,
    IDC_RATE = 6129,
    IDC_ID0 = 6131,
    IDC_UNITS0 = 6231,
    IDC_VIEW = 6250,
    IDC_SCAN = 6253,
    IDC_HOLD = 6254,
    IDC_REZERO = 6560,
    IDC_PRERUN0 = 6561,
    IDC_CURRENT0 = 6581,
    IDC_TICK0 = 6601,
    IDC_AUTO0 = 6621,
};
// The command is posted from OnInitDialog, so the first timer starts only once the modal loop is
// running. kFirstTick is the delay of that first read in ms; later reads use the rate interval.
constexpr UINT kStartCommand = 242;
constexpr UINT_PTR kTimer = 2;
constexpr UINT kFirstTick = 250;
constexpr DWORD kHelpContext = 768;

constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
// Dialog 922 has an extended multi-select list box of channels, a static that shows how many are
// selected, and OK and Cancel.
const AfxDlgItem kSetupItems[] = {
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Display/Rezero Channels", 7, 7, 120, 10},
    {IDC_CHANNELS, AfxCtl::ListBox,
     LBS_NOTIFY | LBS_EXTENDEDSEL | LBS_MULTIPLESEL | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP, "", 7,
     18, 126, 150},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Selected Channels:", 7, 173, 70, 10},
    {IDC_COUNT, AfxCtl::Static, SS_LEFT, "", 80, 173, 40, 10},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 141, 18, 60, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 141, 36, 60, 14},
};

// The display's 16 rows and its buttons, made once.
const std::vector<AfxDlgItem> &displayItems() {
    // The lambda runs once. Because the vector is a function-local static, the data() pointer put
    // into the registered template stays valid for the rest of the program.
    static const std::vector<AfxDlgItem> items = [] {
        std::vector<AfxDlgItem> v;
        // Row i sits at y = 20 + 11 * i, so row 15 is at 185.
        const int top = 20, h = 11;
        v.push_back({IDC_STATIC, AfxCtl::Static, SS_LEFT, "Channel ID", 7, 7, 60, 10});
        // The (A) box below is a plain BS_CHECKBOX without a tab stop, so a click does not toggle
        // it. Only CheckDlgButton in OnInitDialog sets it, while the (B) box is an auto check box
        // the engineer ticks.
        v.push_back({IDC_STATIC, AfxCtl::Static, SS_CENTER, "(A)", 70, 7, 16, 10});
        v.push_back({IDC_STATIC, AfxCtl::Static, SS_CENTER, "(B)", 88, 7, 30, 10});
        v.push_back({IDC_STATIC, AfxCtl::Static, SS_RIGHT, "Prerun Value", 120, 7, 56, 10});
        v.push_back({IDC_STATIC, AfxCtl::Static, SS_RIGHT, "Current Value", 180, 7, 60, 10});
        v.push_back({IDC_STATIC, AfxCtl::Static, SS_LEFT, "Units", 248, 7, 50, 10});
        for (int i = 0; i < kRezeroRows; ++i) {
            const int y = top + i * h;
            v.push_back({IDC_ID0 + i, AfxCtl::Static, SS_LEFT, "", 7, y, 60, 10});
            v.push_back({IDC_AUTO0 + i, AfxCtl::Button, BS_CHECKBOX, "", 74, y, 10, 10});
            v.push_back({IDC_TICK0 + i, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "==>", 88, y, 30, 10});
            v.push_back({IDC_PRERUN0 + i, AfxCtl::Static, SS_RIGHT, "", 120, y, 56, 10});
            v.push_back({IDC_CURRENT0 + i, AfxCtl::Static, SS_RIGHT, "", 180, y, 60, 10});
            v.push_back({IDC_UNITS0 + i, AfxCtl::Static, SS_LEFT, "", 248, y, 50, 10});
        }
        // With 16 rows this is 20 + 176 + 4 = 200, and the two-line note ends at 234 + 20 = 254,
        // inside the template height of 262.
        const int below = top + kRezeroRows * h + 4;
        v.push_back({IDC_VIEW, AfxCtl::Button, BS_GROUPBOX, "View", 7, below, 90, 28});
        // WS_GROUP here starts the Scan/Hold radio group, and WS_GROUP on the Rezero button ends
        // it, so CheckRadioButton and the arrow keys treat just these two as one set.
        v.push_back({IDC_SCAN, AfxCtl::Button, BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, "Scan", 13, below + 12, 38, 10});
        v.push_back({IDC_HOLD, AfxCtl::Button, BS_AUTORADIOBUTTON | WS_TABSTOP, "Hold", 55, below + 12, 38, 10});
        v.push_back({IDC_STATIC, AfxCtl::Static, SS_LEFT, "Rate", 104, below + 4, 30, 10});
        v.push_back({IDC_RATE, AfxCtl::ScrollBar, SBS_HORZ | WS_TABSTOP, "", 104, below + 14, 90, 10});
        v.push_back({IDC_REZERO, AfxCtl::Button, kPush | WS_GROUP, "&Rezero (B)", 204, below + 2, 94, 14});
        v.push_back({IDC_STATIC, AfxCtl::Static, SS_LEFT,
                     " (A) - Indicates Auto rezero set for next run\n (B) - Select channels for Button rezero", 7,
                     below + 34, 190, 20});
        v.push_back({IDCANCEL, AfxCtl::Button, kPush, "Quit", 204, below + 20, 45, 14});
        v.push_back({IDC_HELP, AfxCtl::Button, kPush, "&Help", 253, below + 20, 45, 14});
        return v;
    }();
    return items;
}

// Both templates are registered during static initialisation, before any DoModal of 922 or 921 can
// ask for them. The array is static, so its storage outlives this initialiser.
const bool g_registered = [] {
    static const AfxDlgTemplate templates[] = {
        {CDlgRezeroSetup::IDD, "Rezero Display Setup", 210, 188, "Helv", 8, kSetupItems,
         sizeof kSetupItems / sizeof kSetupItems[0]},
        {CDlgRezeroDisplay::IDD, "Initialized Kiv Test Transducer Display", 305, 262, "Helv", 8,
         displayItems().data(), displayItems().size()},
    };
    AfxRegisterTemplates(templates, sizeof templates / sizeof templates[0]);
    return true;
}();

using mainui::kCaption;
const char kNotInit[] = "Test must be initialized before running the rezero display.";
const char kRunning[] = "Rezero display cannot be run while a test is running.";
const char kNoChannels[] = "There are no applicable transducer channels defined in the test!";
const char kSetupWait[] = "Rezero Display Setup in Progress";
const char kDisplaying[] = "Displaying initialized test transducer signals ...";

// The message box is owned by the owner's window when it has one, and otherwise by the active
// window. It returns the button pressed, which RezeroSelected checks against IDOK.
int tell(CWnd *owner, const std::string &text, UINT type = MB_OK | MB_ICONINFORMATION) {
    HWND wnd = owner != nullptr && owner->m_hWnd != nullptr ? owner->m_hWnd : ::GetActiveWindow();
    return ::MessageBox(wnd, text.c_str(), kCaption, type);
}

using mainui::FirstId;

// Builds a _ptrList holding each channel of the vector and returns nullptr for an empty one. Both
// callers release it with PtrListDest once the card device lists built from it are freed.
_ptrList *listOf(const std::vector<_genchan *> &channels) {
    _ptrList *list = nullptr;
    for (_genchan *c : channels)
        PtrListAdd(&list, c);
    return list;
}

// A nonzero link status from closing the control panel is passed to SortOutCommError. The result
// says whether the close went cleanly, though DoRezero does not use it.
bool closePanel(QemMain *doc) {
    const int32_t link = doc->CloseControlPanel();
    if (link != 0)
        SortOutCommError(&SharedGlobal, static_cast<uint32_t>(link));
    return link == 0;
}

} // namespace

// ---- formats and rules ----

void RezeroValueFormat(float fsMin, float fsMax, float *limit, int *decimals) {
    // The limit is 9.99 times the larger magnitude of the full scale. For full scale -50..100 it
    // is 999, which the loop divides to 99.9, 9.99 and 0.999, giving 6 - 3 = 3 decimals.
    const float a = fabsf(fsMin), b = fabsf(fsMax);
    float l = 9.99f * (a > b ? a : b);
    *limit = l;
    // Written as a negation so that a NaN limit, or a zero full scale, takes the exponent form.
    if (!(l >= 1.0f)) {
        *decimals = -1;
    } else if (l >= 10000000.0f) {
        *decimals = -1;
    } else if (l >= 100000.0f) {
        *decimals = 0;
    } else {
        int d = 6;
        while (l >= 1.0f) {
            --d;
            l /= 10.0f;
        }
        *decimals = d;
    }
}

std::string RezeroValueText(float value, float limit, int decimals) {
    // Values past either side of the limit show as overflow text instead of digits. A NaN fails
    // both tests and reaches the format below.
    if (value > limit)
        return "++++++";
    if (value < -limit)
        return "- - - - - -";
    const double v = value;
    // Decimals 0 to 5 give a fixed form 8 wide with a sign space, so 12.3456 at 3 decimals becomes
    // "  12.346". -1 and any other value give the exponent form with 4 decimals.
    switch (decimals) {
    case 0: return FormatString("% 8.0f", v);
    case 1: return FormatString("% 8.1f", v);
    case 2: return FormatString("% 8.2f", v);
    case 3: return FormatString("% 8.3f", v);
    case 4: return FormatString("% 8.4f", v);
    case 5: return FormatString("% 8.5f", v);
    default: return FormatString("% 11.4e", v);
    }
}

bool RezeroAutoNextRun(int32_t prerunMode, uint32_t runs) {
    // Modes 0 and 1 never show (A). Mode 2 shows it only before the first run (runs == 0), so mode
    // 2 with runs 3 gives false. Every other mode shows it.
    return prerunMode != 0 && prerunMode != 1 && !(prerunMode == 2 && runs > 0);
}

UINT RezeroRateInterval(UINT code, int position, UINT interval) {
    // The arithmetic is signed, so 100 with SB_PAGEUP gives -100 and clamps to 10 instead of
    // wrapping. SB_THUMBTRACK falls to default, so dragging changes nothing until the thumb is
    // released. For example, 900 with SB_PAGEDOWN gives 1100, which clamps to 1000.
    int next = static_cast<int>(interval);
    switch (code) {
    case SB_LINEUP: next -= 20; break;
    case SB_LINEDOWN: next += 20; break;
    case SB_PAGEUP: next -= 200; break;
    case SB_PAGEDOWN: next += 200; break;
    case SB_THUMBPOSITION: next = position; break;
    case SB_TOP: next = 10; break;
    case SB_BOTTOM: next = 1000; break;
    default: return interval;
    }
    return static_cast<UINT>(next < 10 ? 10 : next > 1000 ? 1000 : next);
}

// ---- dialog 922 ----

BEGIN_MESSAGE_MAP(CDlgRezeroSetup, CDialog)
ON_LBN_SELCHANGE(IDC_CHANNELS, OnSelChange)
END_MESSAGE_MAP()

CDlgRezeroSetup::CDlgRezeroSetup(CWnd *parent, const std::vector<_genchan *> &channels, int32_t *count,
                                 std::vector<int> *indices)
    : CDialog(IDD, parent), m_Channels(channels), m_pCount(count), m_pIndices(indices) {}

void CDlgRezeroSetup::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    // DDX_Control subclasses the list box into m_List. CDialog::OnInitDialog runs this exchange,
    // so m_List is live before FillChannelPick fills it.
    DDX_Control(dx, IDC_CHANNELS, m_List);
}

BOOL CDlgRezeroSetup::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    // The list is filled with the selection held in *m_pIndices, so reopening the dialog shows the
    // previous choice. OnSelChange then shows its count.
    mainui::FillChannelPick(&m_List, m_Channels, *m_pIndices);
    OnSelChange();
    return TRUE;
}

void CDlgRezeroSetup::OnSelChange() { mainui::ShowPickCount(this, IDC_COUNT, &m_List); }

int CDlgRezeroSetup::ValidateAndStore() {
    const int n = m_List.GetSelCount();
    // Returning 0 keeps the dialog open. *m_pCount and *m_pIndices are written only once both
    // bounds pass.
    if (n <= 0) {
        tell(this, "There are no channels selected!");
        return 0;
    }
    if (n > kRezeroRows) {
        tell(this, FormatString("The Rezero display is limited to a maximum of %d channels.", kRezeroRows));
        return 0;
    }
    std::vector<int> chosen(static_cast<size_t>(n));
    const int got = m_List.GetSelItems(n, chosen.data());
    // A negative GetSelItems result leaves an empty selection instead of a negative size.
    chosen.resize(static_cast<size_t>(got > 0 ? got : 0));
    *m_pCount = static_cast<int32_t>(chosen.size());
    *m_pIndices = chosen;
    return 1;
}

void CDlgRezeroSetup::OnOK() {
    if (ValidateAndStore())
        CDialog::OnOK();
}

// ---- dialog 921 ----

BEGIN_MESSAGE_MAP(CDlgRezeroDisplay, CDialog)
ON_COMMAND(kStartCommand, OnStart)
ON_WM_TIMER()
ON_WM_HSCROLL()
ON_WM_VSCROLL()
ON_BN_CLICKED(IDC_SCAN, OnScan)
ON_BN_CLICKED(IDC_HOLD, OnHold)
ON_BN_CLICKED(IDC_REZERO, OnRezero)
ON_BN_CLICKED(IDC_HELP, OnHelp)
END_MESSAGE_MAP()

CDlgRezeroDisplay::CDlgRezeroDisplay(CWnd *parent, const std::vector<_genchan *> &channels, TSpeKIVCardDevSet *set,
                                     _ptrList **lists, uint32_t runs, const char *setupName, int32_t *failed)
    : CDialog(IDD, parent), m_Channels(channels), m_pSet(set), m_pLists(lists), m_nRuns(runs),
      m_sSetup(setupName != nullptr ? setupName : ""), m_pFailed(failed) {}

void CDlgRezeroDisplay::DoDataExchange(CDataExchange *dx) { CDialog::DoDataExchange(dx); }

BOOL CDlgRezeroDisplay::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    // These match the scroll position of 200 and the Scan radio set below. The flags start clear
    // on every show.
    m_nInterval = 200;
    m_bHold = m_bQuit = m_bClose = m_bRezero = false;
    *m_pFailed = 0;
    for (int i = 0; i < kRezeroRows; ++i) {
        // Rows past the chosen channels have their controls disabled. The (A) box needs no
        // disabling because it never takes clicks.
        if (static_cast<size_t>(i) >= m_Channels.size()) {
            for (int id : {IDC_ID0, IDC_PRERUN0, IDC_CURRENT0, IDC_UNITS0, IDC_TICK0})
                GetDlgItem(id + i)->EnableWindow(FALSE);
            continue;
        }
        const _genchan *c = m_Channels[static_cast<size_t>(i)];
        SetDlgItemText(IDC_ID0 + i, FirstId(c));
        SetDlgItemText(IDC_UNITS0 + i, c->Units);
        // The row's limit and decimals must be set before the prerun value below is formatted with
        // them.
        ChooseValueFormat(i, c->FSMin, c->FSMax);
        const _genxdcr *x = GetGenericXdcr(c);
        const int32_t mode = x != nullptr ? x->PrerunZeroMode : 0;
        // A channel with no generic transducer counts as mode 0. Its prerun value stays blank and
        // its tick is disabled, so RezeroSelected can never pick it.
        if (mode != 0) {
            SetDlgItemText(IDC_PRERUN0 + i, FormatDisplayValue(i, x->PrerunZeroValue).c_str());
            CheckDlgButton(IDC_AUTO0 + i, RezeroAutoNextRun(mode, m_nRuns) ? BST_CHECKED : BST_UNCHECKED);
        } else {
            GetDlgItem(IDC_TICK0 + i)->EnableWindow(FALSE);
        }
    }
    CheckRadioButton(IDC_SCAN, IDC_HOLD, IDC_SCAN);
    auto *rate = static_cast<CScrollBar *>(GetDlgItem(IDC_RATE));
    // The range 10..1000 matches the clamp of RezeroRateInterval, so the thumb position and
    // m_nInterval stay in step.
    rate->SetScrollRange(10, 1000);
    rate->SetScrollPos(200);
    SetCaption();
    // Posted instead of started here, so OnStart arms the first timer from the modal loop after
    // the dialog is up.
    PostMessage(WM_COMMAND, kStartCommand, 0);
    return TRUE;
}

void CDlgRezeroDisplay::SetCaption() {
    SetWindowText(FormatString("Initialized Kiv Test [%s] Transducer Display", m_sSetup.c_str()).c_str());
}

void CDlgRezeroDisplay::ChooseValueFormat(int row, float fsMin, float fsMax) {
    if (row >= 0 && row < kRezeroRows)
        RezeroValueFormat(fsMin, fsMax, &m_Limit[row], &m_Decimals[row]);
}

std::string CDlgRezeroDisplay::FormatDisplayValue(int row, float value) {
    return row >= 0 && row < kRezeroRows ? RezeroValueText(value, m_Limit[row], m_Decimals[row]) : "";
}

void CDlgRezeroDisplay::OnStart() { RestartTimer(kFirstTick); }

void CDlgRezeroDisplay::RestartTimer(UINT ms) {
    // SetTimer returns 0 on failure. The display then warns and is destroyed, with m_bClose set,
    // because no further tick would come.
    if (SetTimer(kTimer, ms) != 0)
        return;
    ::MessageBox(m_hWnd, "No timer is available for Qem usage!", kCaption, MB_OK | MB_ICONWARNING);
    m_bClose = true;
    DestroyWindow();
}

void CDlgRezeroDisplay::OnTimer(UINT_PTR id) {
    if (id != kTimer)
        return;
    // Killing the timer first makes it one-shot. While Tick pumps messages, no second WM_TIMER can
    // re-enter Tick, and Tick re-arms the timer itself when done.
    KillTimer(kTimer);
    Tick();
}

bool CDlgRezeroDisplay::Pump() {
    MSG msg;
    // Draining the queue mid-scan lets Quit, Hold, Rezero and the rate bar act between device
    // types. IsDialogMessage keeps keyboard navigation working. The loop stops as soon as OnCancel
    // sets m_bQuit.
    while (!m_bQuit && ::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (!::IsDialogMessage(m_hWnd, &msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessage(&msg);
        }
    }
    return !m_bQuit;
}

void CDlgRezeroDisplay::Tick() {
    // A quit waits for this tick. A pending rezero runs even under hold, and a failed one sets
    // *m_pFailed, so DoRezero neither stops acquisition nor reopens the setup dialog. A hold with
    // nothing pending only re-arms the timer, without reading.
    if (m_bQuit) {
        Close();
        return;
    }
    if (m_bRezero) {
        m_bRezero = false;
        if (!RezeroSelected()) {
            *m_pFailed = 1;
            Close();
            return;
        }
    } else if (m_bHold) {
        RestartTimer(m_nInterval);
        return;
    }
    // A scan after a rezero under hold shows the new values once: only a hold that comes
    // during the scan stops it.
    const bool heldBefore = m_bHold;
    // A type with more than 256 channels counts as a read failure instead of overrunning this
    // buffer.
    float values[256];
    for (int t = 0; t < KIV_CDS_COUNT; ++t) {
        const int n = m_pSet->ChanCount[t];
        if (n > 0) {
            if (n > static_cast<int>(sizeof values / sizeof values[0]) ||
                !_TAPI_ReadSigData(values, m_pSet, &SharedGlobal, t)) {
                *m_pFailed = 1;
                Close();
                return;
            }
            _ptrList *block = m_pLists[t];
            int k = 0;
            // The parameter list m_pLists[t] is walked in step with the type's channel list. Each
            // block supplies a slope at byte 8 and an intercept at byte 12, read little-endian,
            // and a missing block leaves 1 and 0. For example, raw 0.5 with slope 2 and intercept
            // -0.1 shows 0.9.
            for (_ptrList *c = m_pSet->ChanList[t]; c != nullptr && k < n; c = c->next, ++k) {
                const uint8_t *b = block != nullptr ? static_cast<const uint8_t *>(block->data) : nullptr;
                if (block != nullptr)
                    block = block->next;
                float slope = 1.0f, intercept = 0.0f;
                if (b != nullptr) {
                    slope = qemmain::getLEF32(b + 8);
                    intercept = qemmain::getLEF32(b + 12);
                }
                // Rows are found by matching channel pointers, so the device list order need not
                // follow the row order.
                for (size_t row = 0; row < m_Channels.size(); ++row)
                    if (m_Channels[row] == c->data)
                        SetDlgItemText(IDC_CURRENT0 + static_cast<int>(row),
                                       FormatDisplayValue(static_cast<int>(row), values[k] * slope + intercept).c_str());
            }
        }
        // The buttons stay usable during a scan; a quit ends it at once, a hold after
        // this type.
        if (!Pump()) {
            Close();
            return;
        }
        // A hold clicked during this scan stops it after the current type. A hold already set
        // before a rezero lets that scan finish once.
        if (m_bHold && !heldBefore) {
            RestartTimer(m_nInterval);
            return;
        }
    }
    RestartTimer(m_nInterval);
}

void CDlgRezeroDisplay::Close() {
    // Setting m_bClose makes OnCancel end the dialog instead of only flagging the quit.
    m_bClose = true;
    OnCancel();
}

// Quit and Esc arrive here with m_bClose false. They only disable the buttons and set m_bQuit, and
// the next Tick, or the pump inside one, calls Close, which re-enters this method to kill the
// timer and end the dialog.
void CDlgRezeroDisplay::OnCancel() {
    for (int id : {IDC_SCAN, IDC_HOLD, IDC_REZERO})
        GetDlgItem(id)->EnableWindow(FALSE);
    m_bQuit = true;
    if (m_bClose) {
        ::MessageBeep(MB_OK);
        KillTimer(kTimer);
        EndDialog(IDCANCEL);
    }
}

// Enter must not leave the display past its closing step.
void CDlgRezeroDisplay::OnOK() {}

// These handlers only set flags. Tick acts on them at its next run.
void CDlgRezeroDisplay::OnScan() { m_bHold = false; }
void CDlgRezeroDisplay::OnHold() { m_bHold = true; }
void CDlgRezeroDisplay::OnRezero() { m_bRezero = true; }
void CDlgRezeroDisplay::OnHelp() { QemHelp(m_hWnd, kHelpContext, "Could not find help file for that topic."); }

void CDlgRezeroDisplay::OnHScroll(UINT code, UINT pos, CScrollBar *bar) {
    // Only the rate bar is handled. The new interval takes effect at the next RestartTimer.
    if (bar == nullptr || bar->m_hWnd != GetDlgItem(IDC_RATE)->m_hWnd)
        return;
    m_nInterval = RezeroRateInterval(code, static_cast<int>(pos), m_nInterval);
    bar->SetScrollPos(static_cast<int>(m_nInterval));
}

// Vertical messages are routed to the same check, which ignores any bar other than the rate bar.
void CDlgRezeroDisplay::OnVScroll(UINT code, UINT pos, CScrollBar *bar) { OnHScroll(code, pos, bar); }

// Returns 1 when nothing is ticked or the engineer declines, and the display goes on. It returns 0
// only when a device step fails, which closes the display as failed.
int CDlgRezeroDisplay::RezeroSelected() {
    GetDlgItem(IDC_REZERO)->EnableWindow(FALSE);
    std::vector<_genchan *> ticked;
    for (size_t i = 0; i < m_Channels.size() && i < static_cast<size_t>(kRezeroRows); ++i)
        if (IsDlgButtonChecked(IDC_TICK0 + static_cast<int>(i)) == BST_CHECKED)
            ticked.push_back(m_Channels[i]);
    if (ticked.empty()) {
        tell(this, "There are no channels selected for rezeroing.");
        GetDlgItem(IDC_REZERO)->EnableWindow(TRUE);
        return 1;
    }
    const std::string ask = FormatString(
        "There are %d channels selected for rezeroing. Ensure that the selected transducers are stable and in the "
        "desired state for rezeroing.\n\n Are you ready to proceed with the rezero?",
        static_cast<int>(ticked.size()));
    if (tell(this, ask, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) {
        GetDlgItem(IDC_REZERO)->EnableWindow(TRUE);
        return 1;
    }
    void *waitMsg = nullptr;
    InitKIVWaitMsg(&waitMsg, "Transducer Rezero in Progress");
    _ptrList *list = listOf(ticked);
    TSpeKIVCardDevSet chosen{};
    CreateCardDevLists(list, &chosen);
    // Each step runs only if the one before succeeded: stop acquisition, rezero the ticked
    // channels, report calibration errors, then restart acquisition. If a step fails, acquisition
    // may be left stopped, which is why DoRezero then skips its own stop.
    int result = StopDataAcquisition(SharedGlobal.CommLink, m_pSet);
    if (result)
        result = RezeroXdcrs(&chosen, m_pSet, m_pLists);
    if (result) {
        ReportCalibrationErrors(&SharedGlobal);
        result = StartDataAcquisition(SharedGlobal.CommLink, m_pSet, 0);
    }
    // The chosen card lists, the pointer list and the wait message are released on every path that
    // reached them. The button is enabled again on every path.
    FreeCardDevLists(&chosen);
    PtrListDest(&list);
    ExitKIVWaitMsg(waitMsg);
    GetDlgItem(IDC_REZERO)->EnableWindow(TRUE);
    return result != 0 ? 1 : 0;
}

// ---- the command ----

int32_t QemMainWin::DoRezero() {
    TSharedGlobal &g = SharedGlobal;
    CWnd *owner = CWnd::FromHandle(::GetActiveWindow());
    void *waitMsg = nullptr;
    InitKIVWaitMsg(&waitMsg, kSetupWait);
    bool waiting = true;
    // The wait message opened above is closed exactly once, whichever return path is taken.
    auto endWait = [&] {
        if (waiting)
            ExitKIVWaitMsg(waitMsg);
        waiting = false;
    };
    TSpeKIVTestStatus status{};
    TSpeKIVErrStatus errors{};
    if (!ReadKIVRunStatus(&status, &errors, 1)) {
        endWait();
        return 0;
    }
    if (const char *refusal = mainui::RunStateRefusal(status, kNotInit, kRunning)) {
        endWait();
        tell(owner, refusal);
        return 0;
    }
    // strnlen bounds the name to the field's room, so a name that fills the field without a
    // terminator still reads correctly. ".qem" is then appended for the caption.
    const std::string setup =
        std::string(reinterpret_cast<const char *>(status.RunParms + qemmain::runparms::DeviceSetupName),
                    strnlen(reinterpret_cast<const char *>(status.RunParms + qemmain::runparms::DeviceSetupName),
                            qemmain::runparms::TestNameRoom)) +
        ".qem";
    // This 16-bit little-endian run number decides the (A) indicator through RezeroAutoNextRun.
    const uint32_t runs = qemmain::getLE16(status.RunParms + qemmain::runparms::RunNumber);
    // No smart transducer reset, as in the rezero command: the device answers it by
    // loading the whole setup into every board again, which centres and zeroes every
    // bridge of the test, not only the channels the rezero is asked for.
    _genchan *head = nullptr;
    _ptrList *all = nullptr;
    // The destructor frees the pointer list and the channel chain on every return, including after
    // the loop ends.
    struct FreeChannels {
        _genchan **head;
        _ptrList **all;
        ~FreeChannels() {
            PtrListDest(all);
            ChanDeleteListInit(&SharedGlobal, head);
        }
    } freeChannels{&head, &all};
    if (!LoadInitChanList(&g, &head, &all, qemmain::openNodeName())) {
        endWait();
        return 0;
    }
    std::vector<_genchan *> applicable;
    // Only channels with a device type other than -1 are offered.
    for (_ptrList *e = all; e != nullptr; e = e->next)
        if (GetGenXdcrCDSType(static_cast<const _genchan *>(e->data)) != -1)
            applicable.push_back(static_cast<_genchan *>(e->data));
    endWait();
    if (applicable.empty()) {
        tell(owner, kNoChannels);
        return 0;
    }
    int32_t count = 0;
    std::vector<int> indices;
    // The first choice is the first 16 applicable channels, at most. Later rounds keep whatever
    // the setup dialog last stored in count and indices.
    for (int i = 0; i < kRezeroRows && static_cast<size_t>(i) < applicable.size(); ++i)
        indices.push_back(i);
    count = static_cast<int32_t>(indices.size());
    CWnd *main = mainui::MainWindow();
    // The setup dialog reopens after each display until it is cancelled or a display fails.
    for (;;) {
        CDlgRezeroSetup setupDlg(main, applicable, &count, &indices);
        if (setupDlg.DoModal() != IDOK)
            break;
        SetStatusMsg(2, kDisplaying);
        std::vector<_genchan *> chosen;
        std::vector<int> ordered = indices;
        // Sorting makes the display rows follow the applicable order, whatever order the list box
        // returned the selection in.
        std::sort(ordered.begin(), ordered.end());
        for (int i : ordered)
            chosen.push_back(applicable[static_cast<size_t>(i)]);
        _ptrList *list = listOf(chosen);
        TSpeKIVCardDevSet set{};
        CreateCardDevLists(list, &set);
        _ptrList *lists[KIV_CDS_COUNT] = {};
        int32_t failed = 0;
        {
            qemmain::WaitCursor cursor(true);
            bool ok = OpenControlPanel() != 0;
            // The panel is closed below only if it was opened. The parameter arrays are deleted
            // whether or not acquisition started.
            const bool opened = ok;
            ok = ok && _TAPI_CreateXdcrAmplParmsListArray(&g, &set, lists) != 0;
            ok = ok && StartDataAcquisition(g.CommLink, &set, 0) != 0;
            cursor.off();
            if (ok) {
                CDlgRezeroDisplay display(main, chosen, &set, lists, runs, setup.c_str(), &failed);
                display.DoModal();
                // After a failed display the device state is left as the failure left it, and only
                // a clean quit stops acquisition here.
                if (failed == 0) {
                    qemmain::WaitCursor stopping(true);
                    StopDataAcquisition(g.CommLink, &set);
                }
            }
            _TAPI_DeleteXdcrAmplParmsListArray(&g, &set, lists);
            if (opened)
                closePanel(this);
        }
        FreeCardDevLists(&set);
        PtrListDest(&list);
        SetStatusMsg(2, "");
        if (failed != 0)
            break;
    }
    return 1;
}
