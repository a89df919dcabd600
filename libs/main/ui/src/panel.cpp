// The test control panel (929): a poll of the preferred node every 1.5 s enables the
// buttons the device's state allows; a click books a request that the next poll carries
// out with the panel's own link closed, through the document's operations.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "format.h"
#include "kivfiles.h"
#include "kivmstack.h"
#include "main_internal.h"
#include "devctl.h"
#include "mainui.h"
#include "qemutlui.h"

namespace {

// Control numbers of the panel template; kButtons and the message map use the same values.
enum : int {
    IDC_LIGHT = 6004,
    IDC_INITIALIZE = 6341,
    IDC_RUN = 6342,
    IDC_STOP = 6343,
    IDC_END = 6344,
    IDC_RTDISPLAY = 6345,
    IDC_UPLOAD = 6346,
    IDC_RAMPCT = 6347,
    IDC_PCMPCT = 6348,
    IDC_OPENSETUP = 6349,
    IDC_TIME = 6350,
    IDC_PREVIEW = 6351,
    IDC_NETNODE = 6407,
};
// WM_PANELSTART is posted by OnInitDialog and starts the poll timer once the dialog is up.
enum : UINT { IDD_PANEL = 929, WM_PANELSTART = 242 };
constexpr UINT_PTR kTimer = 2;
// The poll timer's ID and its period in milliseconds.
constexpr UINT kPeriod = 1500;

// The command buttons in request order.
enum Command { kOpenSetup, kInitialize, kPreview, kRunCmd, kRTDisplay, kStopCmd, kEndCmd, kUploadCmd, kNetNode, kCount };
// Indexed by Command, so request_[i] and enable_[i] belong to kButtons[i]; this order is also the
// priority carryOut applies.
constexpr int kButtons[kCount] = {IDC_OPENSETUP, IDC_INITIALIZE, IDC_PREVIEW, IDC_RUN,     IDC_RTDISPLAY,
                                  IDC_STOP,      IDC_END,        IDC_UPLOAD,  IDC_NETNODE};

// The PC card words of the status block the panel reads.
enum : uint32_t { kPcmPresent = 484, kPcmTotal = 520, kPcmFree = 528 };

constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
// Exit is IDCANCEL and not in kButtons, so polls never switch it; only OnCancel and carryOut do.
const AfxDlgItem kItems[] = {
    {IDC_OPENSETUP, AfxCtl::Button, kPush, "&Open Setup", 8, 8, 100, 16},
    {IDC_INITIALIZE, AfxCtl::Button, kPush, "&Initialize", 8, 28, 100, 16},
    {IDC_PREVIEW, AfxCtl::Button, kPush, "&Preview", 8, 48, 100, 16},
    {IDC_RUN, AfxCtl::Button, kPush, "&Run", 8, 68, 100, 16},
    {IDC_RTDISPLAY, AfxCtl::Button, kPush, "RT &Display", 8, 88, 100, 16},
    {IDC_STOP, AfxCtl::Button, kPush, "&Stop", 116, 8, 100, 16},
    {IDC_END, AfxCtl::Button, kPush, "&End", 116, 28, 100, 16},
    {IDC_UPLOAD, AfxCtl::Button, kPush, "&Upload", 116, 48, 100, 16},
    {IDC_NETNODE, AfxCtl::Button, kPush, "&Network Node", 116, 68, 100, 16},
    {IDCANCEL, AfxCtl::Button, kPush, "E&xit", 116, 88, 100, 16},
    {IDC_LIGHT, AfxCtl::ListBox, WS_BORDER | LBS_NOINTEGRALHEIGHT, "", 232, 8, 138, 30},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Available Memory %", 228, 42, 146, 64},
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "RAM =", 232, 64, 56, 12},
    {IDC_RAMPCT, AfxCtl::Static, SS_CENTER, "", 292, 64, 76, 12},
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "PCM =", 232, 86, 56, 12},
    {IDC_PCMPCT, AfxCtl::Static, SS_CENTER, "", 292, 86, 76, 12},
    {IDC_TIME, AfxCtl::Static, SS_LEFT, "", 8, 112, 366, 12},
};
const AfxDlgTemplate kTemplates[] = {
    {IDD_PANEL, "Qem Test Control Panel", 382, 130, "Helv", 16, kItems, sizeof kItems / sizeof kItems[0]},
};
// Registers the template during static initialisation, before any panel can be created.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Free bytes as a share of the total, in double: "%5.2f", 0 of nothing.
std::string share(uint32_t free, uint32_t total) {
    // Example: 512 free of 2048 gives "25.00"; a total of 0 gives " 0.00" instead of a division by
    // zero.
    return FormatString("%5.2f", total == 0 ? 0.0 : static_cast<double>(free) * 100.0 / total);
}

class CDlgTestControlPanel;

// The state light: a list box without entries whose whole face is painted in the
// panel's colour.
class CLight : public CListBox {
public:
    // The colour comes from the panel's light(), so the panel must outlive the control, which
    // holds because the control is a member of it.
    explicit CLight(CDlgTestControlPanel *panel) : panel_(panel) {}
    void OnPaint();

private:
    CDlgTestControlPanel *panel_;
    DECLARE_MESSAGE_MAP()
};

// Modal panel holding a link to the preferred node between polls; all device work happens in the
// timer's poll, so only one exchange runs at a time.
class CDlgTestControlPanel : public CDialog {
public:
    CDlgTestControlPanel(CWnd *parent, uint32_t nodeCount, QemMainWin *doc)
        : CDialog(IDD_PANEL, parent), nodes_(nodeCount), doc_(doc), red_(RGB(255, 0, 0)), yellow_(RGB(255, 255, 0)),
          green_(RGB(0, 255, 0)), grey_(RGB(192, 192, 192)), lightCtl_(this) {}

    // Subclasses the template's list box as CLight, so its paint fills it with the current colour.
    void DoDataExchange(CDataExchange *dx) override {
        CDialog::DoDataExchange(dx);
        DDX_Control(dx, IDC_LIGHT, lightCtl_);
    }

    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        // Every flag starts cleared and every command button disabled until the first poll decides
        // what the device allows.
        polls_ = 0;
        for (int i = 0; i < kCount; ++i)
            request_[i] = enable_[i] = false;
        exit_ = endAllowed_ = busy_ = runShown_ = previewShown_ = false;
        for (int id : kButtons)
            GetDlgItem(id)->EnableWindow(FALSE);
        // Posting instead of arming here lets the dialog finish appearing; a timer failure then
        // ends a dialog that already exists.
        PostMessage(WM_PANELSTART);
        return TRUE;
    }

    LRESULT OnStart(WPARAM, LPARAM) {
        arm();
        return 0;
    }

    void OnTimer(UINT_PTR id) {
        if (id == kTimer)
            poll();
    }

    // Exit or the close box: the panel ends at the next poll, so that a device exchange
    // under way is never cut off.
    void OnCancel() override {
        for (int id : kButtons)
            GetDlgItem(id)->EnableWindow(FALSE);
        GetDlgItem(IDCANCEL)->EnableWindow(FALSE);
        exit_ = true;
        closeLink();
        // endAllowed_ is set only when the timer could not be armed; otherwise the next poll, or
        // finish after a running command, ends the dialog on seeing exit_.
        if (endAllowed_)
            EndDialog(IDCANCEL);
    }
    void OnClose() { OnCancel(); }
    // The panel has no OK button: Enter away from a push button must not end it behind
    // Exit's back, with its link to the device still held.
    void OnOK() override {}

    HBRUSH OnCtlColor(CDC *dc, CWnd *wnd, UINT kind) {
        // Only the light gets the state colour; every other control keeps the default handling.
        if (wnd != nullptr && wnd->GetDlgCtrlID() == IDC_LIGHT) {
            CBrush *b = light();
            dc->SetBkColor(b->color);
            return b;
        }
        return CWnd::OnCtlColor(dc, wnd, kind);
    }

    // Clicks only book the request; carryOut runs it at the next poll, so nothing runs in the
    // middle of a device exchange.
    void OnOpenSetup() { request_[kOpenSetup] = true; }
    void OnInitialize() { request_[kInitialize] = true; }
    void OnPreview() { request_[kPreview] = true; }
    void OnRun() { request_[kRunCmd] = true; }
    void OnRTDisplay() { request_[kRTDisplay] = true; }
    void OnStop() { request_[kStopCmd] = true; }
    void OnEnd() { request_[kEndCmd] = true; }
    void OnUpload() { request_[kUploadCmd] = true; }
    void OnNetNode() { request_[kNetNode] = true; }

    // Grey while a command is being started; otherwise red while a preview may be started (an
    // initialized, idle test), yellow during a preview, green during a run, in that priority.
    CBrush *light() {
        if (!busy_ && enable_[kPreview])
            return &red_;
        if (!busy_ && previewShown_)
            return &yellow_;
        if (!busy_ && runShown_)
            return &green_;
        return &grey_;
    }

private:
    void arm() {
        // Without a timer nothing would poll or end the panel, so it closes right after the
        // warning.
        if (SetTimer(kTimer, kPeriod) == 0) {
            mainui::Box(this, mainui::Text("TEXT_PANEL_NOTIMER"), MB_OK | MB_ICONWARNING);
            endAllowed_ = true;
            EndDialog(IDCANCEL);
        }
    }
    void closeLink() {
        if (linkOpen_) {
            NetNodeClose(&SharedGlobal);
            linkOpen_ = false;
        }
    }
    void repaintLight() {
        lightCtl_.Invalidate();
        lightCtl_.UpdateWindow();
    }
    // Lets clicks made while the panel worked reach it (they only book requests).
    void pump() {
        MSG msg;
        while (::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // A tick already queued for the panel is dropped so poll cannot start again inside
            // itself; finish re-arms the timer.
            if (msg.message == WM_TIMER && msg.hwnd == m_hWnd)
                continue;
            if (!::IsDialogMessage(m_hWnd, &msg)) {
                ::TranslateMessage(&msg);
                ::DispatchMessage(&msg);
            }
        }
    }
    // Touches only buttons whose state differs, which also brings back the buttons carryOut
    // disabled.
    void applyEnables() {
        for (int i = 0; i < kCount; ++i) {
            CWnd *b = GetDlgItem(kButtons[i]);
            if ((b->IsWindowEnabled() != FALSE) != enable_[i])
                b->EnableWindow(enable_[i] ? TRUE : FALSE);
        }
    }

    // Reads the device's state on the panel's own link; false when the poll failed.
    bool read(TSpeKIVTestStatus *status, bool *dataFile) {
        *dataFile = false;
        if (!linkOpen_) {
            qemmain::WaitCursor cursor(true);
            if (NetNodePrefOpen(&SharedGlobal, 0) == 0) {
                linkOpen_ = true;
                failures_ = 0;
            } else {
                // The first failed open is retried silently at the next poll; from the second in a
                // row the engineer is asked, and No fails the poll, which ends the panel. Yes
                // returns true with no link, so the poll disables the buttons and tries again.
                ++failures_;
                cursor.off();
                if (failures_ >= 2 &&
                    mainui::Box(this, mainui::Text("TEXT_PANEL_RETRY"), MB_YESNO | MB_ICONQUESTION) != IDYES)
                    return false;
            }
        }
        if (!linkOpen_)
            return true;
        // A control link that will not open drops the node link too; returning true keeps the
        // panel, which reopens both at the next poll.
        if (!ControlLinkOpen(&SharedGlobal, 1)) {
            NetNodeClose(&SharedGlobal);
            linkOpen_ = false;
            return true;
        }
        TSpeKIVErrStatus errors{};
        bool good = ReadKIVStatus(SharedGlobal.CommLink, status, &errors, 1) != 0;
        if (good)
            InformKIVErrStat(&errors, 0, 0, 0);
        // The control link is closed and its error reported whatever the status read gave.
        const uint32_t link = ControlLinkClose(&SharedGlobal);
        if (link != 0)
            SortOutCommError(&SharedGlobal, link);
        if (good) {
            char name[256] = {};
            // A failing file check fails the whole poll and so ends the panel.
            good = ChkKIVFileExists(&SharedGlobal, 1, name) != 0;
            // Only the last extension counts, in any case: "run1.WUD" is a data file, "run1" and
            // "run1.wud.bak" are not.
            const char *dot = strrchr(name, '.');
            *dataFile = good && dot != nullptr && strcasecmp(dot + 1, "wud") == 0;
        }
        return good;
    }

    void poll() {
        // The timer stays stopped for the whole poll, including a command carryOut runs, and
        // finish re-arms it, so polls never overlap.
        KillTimer(kTimer);
        if (exit_) {
            EndDialog(IDCANCEL);
            return;
        }
        ++polls_;
        // The shown flags are worked out afresh from this poll's state.
        runShown_ = previewShown_ = false;
        TSpeKIVTestStatus status{};
        bool dataFile = false;
        bool failed = !read(&status, &dataFile);
        // With no link every button goes off; finish ends the panel only when read failed or Exit
        // was pressed, otherwise the next poll retries.
        if (failed || !linkOpen_) {
            for (bool &e : enable_)
                e = false;
            applyEnables();
            repaintLight();
            finish(failed);
            return;
        }
        const TGenKIVRunState &s = status.RunState;
        // Network Node is offered only with more than one node.
        const bool several = nodes_ > 1;
        // Fills enable_ from index 0 in Command order, so eight values cover Open Setup through
        // Upload. keepNode false turns Network Node off; true turns it on with several nodes and
        // otherwise leaves it as it was, which stays false with one node.
        auto set = [&](std::initializer_list<bool> on, bool keepNode) {
            int i = 0;
            for (bool v : on)
                enable_[i++] = v;
            if (!keepNode)
                enable_[kNetNode] = false;
            else if (several)
                enable_[kNetNode] = true;
        };
        bool shutdown = false;
        // The first matching state wins: run-state change or power failure, preview, run,
        // initialized test, post-run tasks, then idle. Example: an initialized test enables
        // Preview, Run, End and Upload with a wud file; idle enables Open Setup, Initialize once a
        // setup path is set, and Upload with a wud file.
        if (s.RunStateChange != 0 || s.PowerFail != 0) {
            set({false, false, false, false, false, false, false, false}, false);
            shutdown = s.PowerFail != 0;
        } else if (s.RunPreview != 0) {
            previewShown_ = true;
            set({false, false, false, true, true, true, false, false}, true);
        } else if (s.RunStarted != 0) {
            runShown_ = true;
            set({false, false, false, false, true, true, false, false}, true);
        } else if (s.TestInitialized != 0) {
            set({false, false, true, true, false, false, true, dataFile}, true);
        } else if (s.PostRunTasks != 0) {
            set({false, false, false, false, false, false, true, false}, true);
        } else {
            set({true, SharedGlobal.Paths[QEM_PATH_SETUP][0] != '\0', false, false, false, false, false, dataFile},
                false);
        }
        // A power failure ends the panel after the warning, with its link closed.
        if (shutdown) {
            mainui::Box(this, mainui::Text("TEXT_PANEL_SHUTDOWN"), MB_OK | MB_ICONWARNING);
            finish(true);
            return;
        }
        applyEnables();
        repaintLight();
        // Lets clicks made since the last poll book their requests before carryOut looks at them.
        pump();
        // The memory shares change only for an initialized test; at other times the fields keep
        // their last text.
        if (s.TestInitialized != 0) {
            SetDlgItemText(IDC_RAMPCT, share(status.RamDiskFree, status.RamDiskSize).c_str());
            SetDlgItemText(IDC_PCMPCT, qemmain::statusWord(status, kPcmPresent) != 0
                                           ? share(qemmain::statusWord(status, kPcmFree),
                                                   qemmain::statusWord(status, kPcmTotal))
                                                 .c_str()
                                           : "");
        }
        // Run time in seconds, little-endian in the run parameters. Example: 3725 s gives
        // "001:02:05"; hours wrap after 999.
        const uint32_t seconds = qemmain::getLE32(status.RunParms + qemmain::runparms::RunTime);
        const std::string clock =
            FormatString("%03u:%02u:%02u", (seconds / 3600) % 1000, (seconds / 60) % 60, seconds % 60);
        if (previewShown_)
            SetDlgItemText(IDC_TIME, FormatString("Preview Time = %s", clock.c_str()).c_str());
        else if (runShown_)
            SetDlgItemText(IDC_TIME, FormatString("Run Time = %s", clock.c_str()).c_str());
        else
            SetDlgItemText(IDC_TIME, "");
        carryOut();
        finish(false);
    }

    // At most one booked request per poll, the first in button order; one whose button
    // is disabled now is dropped.
    void carryOut() {
        // Example: Run and Stop both booked: Run goes this poll (lower index) and Stop stays
        // booked for the next one.
        int which = -1;
        for (int i = 0; i < kCount && which < 0; ++i)
            if (request_[i])
                which = i;
        if (which < 0)
            return;
        request_[which] = false;
        // A request whose button this poll disabled is cleared without running.
        if (!enable_[which])
            return;
        // With busy_ set the light turns grey and every button, Exit too, is off while pending
        // messages are handled, so clicks in the pump book nothing new.
        busy_ = true;
        for (int id : kButtons)
            GetDlgItem(id)->EnableWindow(FALSE);
        GetDlgItem(IDCANCEL)->EnableWindow(FALSE);
        repaintLight();
        pump();
        busy_ = false;
        // While the command runs (its questions, the run-time display) the light shows
        // the state the poll found. A preview's run-time display opens inside the command
        // once the preview has started: the light shows the preview from the start.
        if (which == kPreview) {
            enable_[kPreview] = false;
            previewShown_ = true;
        }
        repaintLight();
        // The panel's link is released before the document's operation runs; the next poll opens
        // it again.
        closeLink();
        switch (which) {
        case kOpenSetup: doc_->FileOpen(); break;
        case kInitialize: doc_->DoInit(); break;
        case kPreview: doc_->DoRun(1, nullptr); break;
        case kRunCmd: doc_->DoRun(0, nullptr); break;
        case kRTDisplay: doc_->DoRTDisplay(); break;
        case kStopCmd: doc_->DoStop(); break;
        case kEndCmd: doc_->DoEnd(); break;
        case kUploadCmd: doc_->DoUpload(this, nullptr); break;
        case kNetNode: doc_->ControlNetNode(); break;
        default: break;
        }
        // Until the next poll reads the device, the light follows the command just given; Stop
        // clears both flags.
        if (which == kRunCmd)
            runShown_ = true;
        else if (which == kPreview)
            previewShown_ = true;
        else if (which == kStopCmd)
            runShown_ = previewShown_ = false;
        // Exit comes back unless it was already pressed; the command buttons stay off until the
        // next poll's applyEnables.
        CWnd *exitButton = GetDlgItem(IDCANCEL);
        if (!exit_)
            exitButton->EnableWindow(TRUE);
        exitButton->SetFocus();
    }

    // A failed poll or a pending exit ends the panel with its link closed; otherwise the next poll
    // is scheduled.
    void finish(bool failed) {
        if (failed || exit_) {
            closeLink();
            EndDialog(IDCANCEL);
            return;
        }
        arm();
    }

    // Node count from the node list load; decides whether Network Node is offered.
    uint32_t nodes_;
    QemMainWin *doc_;
    int polls_ = 0;
    int failures_ = 0;
    bool linkOpen_ = false;
    // exit_: Exit was pressed; endAllowed_: OnCancel may end at once; busy_: a command is being
    // started; runShown_ and previewShown_ choose the light and the time line.
    bool exit_ = false, endAllowed_ = false, busy_ = false, runShown_ = false, previewShown_ = false;
    bool request_[kCount] = {}, enable_[kCount] = {};
    CBrush red_, yellow_, green_, grey_;
    CLight lightCtl_;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CLight, CListBox)
ON_WM_PAINT()
END_MESSAGE_MAP()

void CLight::OnPaint() {
    // The whole client area is filled from light(), so the list box never shows entries or its own
    // background.
    CPaintDC dc(this);
    CRect rc;
    GetClientRect(&rc);
    dc.FillRect(&rc, panel_->light());
}

BEGIN_MESSAGE_MAP(CDlgTestControlPanel, CDialog)
ON_MESSAGE(WM_PANELSTART, OnStart)
ON_WM_TIMER()
ON_WM_CLOSE()
ON_WM_CTLCOLOR()
ON_BN_CLICKED(IDC_OPENSETUP, OnOpenSetup)
ON_BN_CLICKED(IDC_INITIALIZE, OnInitialize)
ON_BN_CLICKED(IDC_PREVIEW, OnPreview)
ON_BN_CLICKED(IDC_RUN, OnRun)
ON_BN_CLICKED(IDC_RTDISPLAY, OnRTDisplay)
ON_BN_CLICKED(IDC_STOP, OnStop)
ON_BN_CLICKED(IDC_END, OnEnd)
ON_BN_CLICKED(IDC_UPLOAD, OnUpload)
ON_BN_CLICKED(IDC_NETNODE, OnNetNode)
END_MESSAGE_MAP()

} // namespace

// Reads the node count over the network behind a wait cursor; without a readable list no panel
// opens and 0 is returned, otherwise 1 once the modal panel closes.
int32_t QemMainWin::DoPanel() {
    qemmain::WaitCursor cursor(true);
    int32_t initialized = 0;
    // count stays 1 when the load does not set it.
    uint32_t number = 0, count = 1;
    _netnode *list = nullptr;
    bool read = false;
    if (OpenNetwork()) {
        read = LoadInitNodeList(&initialized, &number, &count, &list) != 0;
        CloseNetwork();
    }
    cursor.off();
    // Only the count goes on to the panel.
    if (PIdenMod != nullptr)
        PIdenMod->DeleteNodeListInit(&list);
    if (!read)
        return 0;
    CDlgTestControlPanel panel(mainui::MainWindow(), count, this);
    panel.DoModal();
    return 1;
}
