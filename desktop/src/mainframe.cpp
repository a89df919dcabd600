// The main frame: the MDI window that is also the test document, its start-up
// sequence, its status bar and the private commands of the program.
#include <string.h>

#include <algorithm>

#include "format.h"
#include "mfc/afxdriver.h"
#include "shim.h"
#include "kivmstack.h"
#include "msgtable.h"
#include "qemapp.h"
#include "qemids.h"
#include "qemmsiop.h"

// Runs the program's main MDI window, which owns the test document `doc` and turns that document's
// status calls into status bar updates. OnCreate builds the toolbar and three status panes and
// starts a 250 ms timer. OnTimer's first tick shows the banner and rearms for 2000 ms. The second
// tick removes the banner, loads the communication preferences and posts either the batch command
// or the start-setup command. OnCommand handles these private commands, the recent-setup entries
// and the menu commands. SetStatusMsg drains pending messages but drops user input aimed at the
// frame, so long library work keeps painting without a second document operation starting.
CMainFrame *PMainFrame = nullptr;
// Stays -1 until RunBatchFile copies the frame's batchResult here.
int QemBatchResult = -1;

namespace {

// One timer id serves both start-up phases. The recent-setup ids 33051-33055 equal 33050 + p for
// menu positions p = 1..5 in BuildRecentSetupMenu.
enum : UINT { kTimer = 1, kPane0 = 10001, kPane1 = 10002, kRecentFirst = 33051, kRecentLast = 33055 };

// What pane 0 shows at most of an address, and the room a pane's frame takes.
constexpr int kAddressChars = 24, kPaneMargin = 8;

// Backgrounds for positive communication states, repeating every four: state 1 and state 5 both
// take index (state - 1) % 4 = 0.
const COLORREF kStateColors[4] = {RGB(250, 160, 80), RGB(160, 160, 250), RGB(160, 250, 160), RGB(250, 250, 160)};

// True only when QT_QPA_PLATFORM is exactly "offscreen" and no AfxDriver is current. Batch echoes
// and the translation notice then go to stdout, and a finished batch closes the frame.
bool headless() {
    const char *p = getenv("QT_QPA_PLATFORM");
    return p != nullptr && strcmp(p, "offscreen") == 0 && AfxDriver::current() == nullptr;
}

// Input and commands meant for the frame or a window inside it (its MDI children and
// their lists): these would start another document operation under the running one.
bool userInputForFrame(const MSG &msg, HWND frame) {
    // WM_COMMAND counts as input unless its id is in 241-243, so the private commands OnTimer
    // posts still run while a pump is active.
    const UINT m = msg.message;
    // Keys (0x100-0x109) and mouse messages (0x200-0x20E).
    const bool input = (m >= 0x0100 && m <= 0x0109) || (m >= 0x0200 && m <= 0x020E) ||
                       m == WM_SYSCOMMAND || m == WM_CLOSE ||
                       (m == WM_COMMAND && (LOWORD(msg.wParam) < kCmdOpenStartSetup || LOWORD(msg.wParam) > kCmdRunBatch));
    if (!input)
        return false;
    // Walks up through WS_CHILD parents and answers true on reaching the frame. A top-level window
    // other than the frame, such as a dialog, ends the walk with false, so its input is still
    // delivered. An unmapped handle also gives false.
    for (HWND w = msg.hwnd; w != nullptr;) {
        if (w == frame)
            return true;
        CWnd *obj = CWnd::FromHandle(w);
        if (obj == nullptr || (obj->GetStyle() & WS_CHILD) == 0)
            return false;
        CWnd *parent = obj->GetParent();
        w = parent != nullptr ? parent->m_hWnd : nullptr;
    }
    return false;
}

} // namespace

BEGIN_MESSAGE_MAP(CStatQEM, CStatusBar)
ON_MESSAGE(WM_SETTEXT, OnSetText)
END_MESSAGE_MAP()

LRESULT CStatQEM::OnSetText(WPARAM, LPARAM lParam) {
    // A WM_SETTEXT whose text is exactly "AFX_" is reported as handled and dropped. A null or any
    // other text goes to default handling.
    const char *text = reinterpret_cast<const char *>(lParam);
    if (text != nullptr && strcmp(text, "AFX_") == 0)
        return TRUE;
    return Default();
}

// ---------------------------------------------------------------------------------
// The document's status operations.

int32_t CMainFrame::Document::SetStatusMsg(long pane, const char *text) {
    // Each of the four document operations forwards to the frame and reports 1 whatever happened.
    frame_->SetStatusMsg(pane, text);
    return 1;
}

int32_t CMainFrame::Document::SetStatusCommStat(long state) {
    frame_->SetStatusCommStat(state);
    return 1;
}

int32_t CMainFrame::Document::NotifyVersionTranslate(const char *text) {
    // With no display, the notice is printed and flushed at once, so a process reading the pipe
    // sees it before the batch goes on. A null text prints as empty.
    if (headless()) {
        printf("setup translated: %s\n", text != nullptr ? text : "");
        fflush(stdout);
        return 1;
    }
    CDlgVersXlatMsg dlg(frame_, text);
    dlg.DoModal();
    return 1;
}

void CMainFrame::Document::SetStatusTitle() {
    const char *file = SharedGlobal.Paths[QEM_PATH_SETUP];
    // Falls back to the literal format when text 4 is absent, and uses text 414 (or "") when no
    // setup path is set. Example: setup "C:\t.set" gives "Qem <KIVName> [C:\t.set]".
    const std::string title =
        FormatString(MessageTable[4] != nullptr ? MessageTable[4] : "Qem %s [%s]", KIVName,
                     file[0] != '\0' ? file : (MessageTable[414] != nullptr ? MessageTable[414] : ""));
    frame_->SetWindowText(title.c_str());
}

// ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CMainFrame, CMDIFrameWnd)
ON_WM_CREATE()
ON_WM_TIMER()
ON_WM_CLOSE()
ON_WM_DESTROY()
ON_MESSAGE(WM_SETTEXT, OnSetText)
ON_WM_INITMENUPOPUP()
ON_WM_MENUSELECT()
END_MESSAGE_MAP()

CMainFrame::CMainFrame() : doc(this) { PMainFrame = this; }

// Clears each global only while it still points at this frame or its document, so a pointer set
// later by another owner is left alone.
CMainFrame::~CMainFrame() {
    if (PMainFrame == this)
        PMainFrame = nullptr;
    if (PQemMain == &doc)
        PQemMain = nullptr;
}

// Places the frame at the screen's top-left corner, sized to the full-screen client metrics.
BOOL CMainFrame::PreCreateWindow(CREATESTRUCT &cs) {
    cs.x = 0;
    cs.y = 0;
    cs.cx = GetSystemMetrics(SM_CXFULLSCREEN);
    cs.cy = GetSystemMetrics(SM_CYFULLSCREEN);
    return CMDIFrameWnd::PreCreateWindow(cs);
}

// A pane as wide as what it shows in the bar's own font, and never narrower than its
// classic width in pixels: a number of characters (an address) or a text.
int CMainFrame::paneWidth(int classic, int chars, const char *text) {
    // Starts from the classic width, which is also the result when no DC is available. Example: 24
    // digits measuring 170 px give max(100, 170 + 8) = 178.
    int width = classic;
    CDC *dc = status.GetDC();
    if (dc == nullptr)
        return width;
    TEXTMETRIC tm;
    if (chars > 0 && dc->GetTextMetrics(&tm)) {
        // Measures a run of '0's and also chars × average width and keeps the larger, since a
        // font's digits can be wider than its average character.
        const std::string digits(static_cast<size_t>(chars), '0');
        const int digitWidth = dc->GetTextExtent(digits.c_str(), chars).cx;
        width = std::max(width, std::max(digitWidth, chars * static_cast<int>(tm.tmAveCharWidth)) + kPaneMargin);
    }
    if (text != nullptr)
        width = std::max(width, static_cast<int>(dc->GetTextExtent(text, static_cast<int>(strlen(text))).cx) + kPaneMargin);
    status.ReleaseDC(dc);
    return width;
}

int CMainFrame::OnCreate(LPCREATESTRUCT cs) {
    if (CMDIFrameWnd::OnCreate(cs) == -1)
        return -1;
    // A failed toolbar or status bar creation returns -1, which aborts the frame's creation.
    if (!toolbar.CreateEx(this, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY) ||
        !toolbar.LoadToolBar(801))
        return -1;
    toolbar.EnableDocking(CBRS_ALIGN_ANY);
    EnableDocking(CBRS_ALIGN_ANY);
    DockControlBar(&toolbar);
    const UINT panes[] = {kPane0, kPane1, ID_SEPARATOR};
    if (!status.Create(this) || !status.SetIndicators(panes, 3))
        return -1;
    // Pane 0 holds 24 address characters, the limit SetStatusCommStat cuts to. Pane 1 fits the
    // TEXT_MODIFIED text. Pane 2 stretches for messages.
    status.SetPaneInfo(0, kPane0, SBPS_NORMAL, paneWidth(100, kAddressChars, nullptr));
    status.SetPaneInfo(1, kPane1, SBPS_NORMAL, paneWidth(60, 0, _get_string_entry("TEXT_MODIFIED")));
    status.SetPaneInfo(2, ID_SEPARATOR, SBPS_STRETCH, 200);
    for (int i = 0; i < 3; ++i)
        status.SetPaneText(i, "");
    // SB_SETBKCOLOR returns the previous colour, so setting a colour and then restoring it
    // captures the bar's own default. SetCommStateColor uses that default for negative states.
    defaultStatusColor = static_cast<COLORREF>(status.SendMessage(SB_SETBKCOLOR, 0, GetSysColor(COLOR_BTNFACE)));
    status.SendMessage(SB_SETBKCOLOR, 0, defaultStatusColor);
    // Keeps MFC from greying menu items that have no handler.
    m_bAutoMenuEnable = FALSE;
    doc.SetStatusTitle();
    // Without a timer start-up could never proceed, so creation fails.
    if (SetTimer(kTimer, 250) == 0) {
        MessageBox("No timer is available for Qem usage!", "Qem Message", MB_OK | MB_ICONWARNING);
        return -1;
    }
    return 0;
}

// A two-step state machine: bannerShown marks the first tick and startupDone the second. After the
// second tick the timer stays killed, and other timer ids are ignored.
void CMainFrame::OnTimer(UINT_PTR id) {
    if (id != kTimer)
        return;
    if (!bannerShown) {
        KillTimer(kTimer);
        InitKIVWait();
        banner = new CDlgInitQEM;
        banner->Create(810, this);
        banner->ShowWindow(SW_SHOW);
        bannerShown = true;
        // Keeps the banner up for 2000 ms. The window already exists at this point, so a failure
        // ends the process instead of returning.
        if (SetTimer(kTimer, 2000) == 0) {
            MessageBox("No timer is available for Qem usage!", "Qem Message", MB_OK | MB_ICONWARNING);
            ::exit(1);
        }
    } else if (!startupDone) {
        KillTimer(kTimer);
        if (banner != nullptr) {
            banner->DestroyWindow();
            delete banner;
            banner = nullptr;
        }
        LoadCommPrefs();
        SetStatusCommStat(-1);
        startupDone = true;
        ExitKIVWait();
        // A batch takes precedence over a setup file. Posting lets OnTimer return before the long
        // operation starts.
        if (SharedGlobal.Paths[QEM_PATH_BATCH][0] != '\0')
            PostMessage(WM_COMMAND, kCmdRunBatch, 0);
        else if (SharedGlobal.Paths[QEM_PATH_SETUP][0] != '\0')
            PostMessage(WM_COMMAND, kCmdOpenStartSetup, 0);
    }
}

BOOL CMainFrame::OnCommand(WPARAM wParam, LPARAM lParam) {
    const UINT id = LOWORD(wParam);
    if (id == kCmdOpenStartSetup) {
        int32_t hardLoaded = 0;
        char file[QEM_PATH_LEN];
        // Opens a private copy of the shared setup path rather than the shared buffer itself.
        memcpy(file, SharedGlobal.Paths[QEM_PATH_SETUP], sizeof file);
        document->ExecFileOpen(file, nullptr, hardLoaded, 0);
        return TRUE;
    }
    if (id == kCmdCommState) {
        // For command 242, lParam carries the communication state.
        SetStatusCommStat(static_cast<long>(lParam));
        return TRUE;
    }
    if (id == kCmdRunBatch) {
        RunBatchFile();
        return TRUE;
    }
    // The recent-setup entries are checked before the general menu commands. Anything unclaimed
    // falls through to MFC.
    if (id >= kRecentFirst && id <= kRecentLast) {
        OpenRecentSetup(id);
        return TRUE;
    }
    if (OnMenuCommand(id))
        return TRUE;
    return CMDIFrameWnd::OnCommand(wParam, lParam);
}

void CMainFrame::SetStatusMsg(long pane, const char *text) {
    // In a headless batch, non-empty pane-2 messages are also echoed to stdout.
    if (headless() && SharedGlobal.Paths[QEM_PATH_BATCH][0] != '\0' && pane == 2 && text != nullptr && text[0] != '\0') {
        printf("status: %s\n", text);
        fflush(stdout);
    }
    // Saves the cursor and mouse capture because dispatching other messages may change them. Both
    // are restored after the pump, with the arrow as the default cursor.
    const HCURSOR cursor = GetCursor();
    const HWND capture = GetCapture();
    if (pane >= 0 && pane < 3 && IsWindow(status.m_hWnd)) {
        status.SetPaneText(static_cast<int>(pane), text != nullptr ? text : "", TRUE);
        status.UpdateWindow();
    }
    // busy is raised only for the duration of the pump.
    ++busy;
    // Painting, timers and progress displays go on while the library works; what the
    // user does to the frame and its children is kept from them below.
    AfxDeliverToolkitEvents();
    MSG msg;
    // Drains the queue once. Filtered input is removed, not requeued, so a click made during a
    // long operation is lost. The active non-frame window's dialog messages go through
    // IsDialogMessage for keyboard navigation.
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (userInputForFrame(msg, m_hWnd))
            continue;
        const HWND active = GetActiveWindow();
        if (active != nullptr && active != m_hWnd && IsDialogMessage(active, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    --busy;
    SetCursor(cursor != nullptr ? cursor : LoadCursor(nullptr, IDC_ARROW));
    if (capture != nullptr)
        ::SetCapture(capture);
    else
        ReleaseCapture();
}

void CMainFrame::SetStatusCommStat(long state) {
    const TSharedGlobal &g = SharedGlobal;
    std::string text;
    // A state at or below zero shows the configured address; a positive state shows the live
    // network's address. Example: a 30-character host name shows its first 24 characters.
    if (state <= 0) {
        if (g.CommPrefs != nullptr)
            text = g.CommPrefs->NetworkAddr;
    } else if (g.CommLink != nullptr && g.CommLink->Network != nullptr) {
        text = g.CommLink->Network->Address();
    }
    if (text.size() > kAddressChars)
        text.resize(kAddressChars);
    // The colour is set before the text because SetStatusMsg repaints immediately.
    SetCommStateColor(state);
    SetStatusMsg(0, text.c_str());
}

void CMainFrame::SetCommStateColor(long state) {
    if (!IsWindow(status.m_hWnd))
        return;
    // Negative states keep the default colour, zero gets its own fixed colour, and positive states
    // cycle through kStateColors.
    COLORREF color = defaultStatusColor;
    if (state == 0)
        color = RGB(250, 160, 160);
    else if (state > 0)
        color = kStateColors[(state - 1) % 4];
    status.SendMessage(SB_SETBKCOLOR, 0, color);
}

// Reads the communication preferences from the user ini path.
void CMainFrame::LoadCommPrefs() { LoadKIVCommPrefs(&SharedGlobal, SharedGlobal.Paths[QEM_PATH_USERINI]); }

int CMainFrame::ExecBatchCommands(FILE *file, char *line, const char *logPath, int *exitFlag) {
    QemBatchHost host;
    // The window handle lets the batch post command 242 back to this frame.
    host.doc = document;
    host.mainWnd = m_hWnd;
    return QemExecBatchCommands(host, file, line, logPath, exitFlag);
}

int CMainFrame::RunBatchFile() {
    TSharedGlobal &g = SharedGlobal;
    int exitFlag = 0;
    FILE *file = fopen(g.Paths[QEM_PATH_BATCH], "r");
    if (file != nullptr) {
        // Deletes any old log first. For a name not ending in ".bat" the log path is "", nothing
        // is removed and no log is written.
        const std::string log = QemBatchLogPath(g.Paths[QEM_PATH_BATCH]);
        if (!log.empty())
            remove(log.c_str());
        std::vector<char> line(kBatchLineSize);
        // batchResult is 1 when every command succeeded and 0 when any failed or the file could
        // not be opened.
        batchResult = ExecBatchCommands(file, line.data(), log.c_str(), &exitFlag) ? 1 : 0;
        fclose(file);
    } else {
        batchResult = 0;
        printf("batch: cannot open %s\n", g.Paths[QEM_PATH_BATCH]);
        fflush(stdout);
    }
    QemBatchResult = batchResult;
    if (exitFlag || headless()) {
        // Keeps the handle because OnClose may destroy the frame. If Cancel or a failed save left
        // the frame open, a headless run destroys it anyway.
        const HWND self = m_hWnd;
        const bool ends = headless();
        OnClose(); // the frame may be gone after this
        // Nobody can answer the close's question here: the program ends after its batch.
        if (ends && IsWindow(self))
            CWnd::FromHandle(self)->DestroyWindow();
    } else {
        // Clears the batch path so the batch counts as done for the checks that read it.
        g.Paths[QEM_PATH_BATCH][0] = '\0';
    }
    return 1;
}

void CMainFrame::OpenRecentSetup(UINT command) {
    // Uses the last recent-setup popup shown, or the frame's menu otherwise.
    CMenu *menu = recentMenu != nullptr ? recentMenu : GetMenu();
    if (menu == nullptr)
        return;
    char text[267] = {};
    // Item texts carry a 3-character "&N " prefix, which is skipped. Example: "&2 C:\a.set" opens
    // "C:\a.set". Shorter texts are ignored.
    if (menu->GetMenuString(command, text, sizeof text, MF_BYCOMMAND) < 3)
        return;
    // The open proceeds only when PreFileOpenChk allows it.
    if (!document->PreFileOpenChk())
        return;
    int32_t hardLoaded = 0;
    document->ExecFileOpen(text + 3, nullptr, hardLoaded, 0);
}

namespace {
// "MRUSetupCount", held to what the submenu can show.
int recentCount() {
    char text[17] = {};
    GetPrivateProfileString("MRUSetupFiles", "MRUSetupCount", "0", text, sizeof text,
                            SharedGlobal.Paths[QEM_PATH_USERINI]);
    // Reads the count through short and clamps it to 0..5 to match the five command ids. Example:
    // "9" gives 5, "-1" gives 0, and non-numbers give 0.
    int n = static_cast<short>(atoi(text));
    return n < 0 ? 0 : (n > 5 ? 5 : n);
}
} // namespace

// Rebuilds the submenu from scratch. With no entries it shows a single "NoName" item.
int CMainFrame::BuildRecentSetupMenu() {
    if (recentMenu == nullptr)
        return 0;
    const int count = recentCount();
    while (recentMenu->GetMenuItemCount() > 0)
        recentMenu->DeleteMenu(0, MF_BYPOSITION);
    if (count == 0) {
        recentMenu->AppendMenu(MF_STRING, kRecentFirst, "NoName");
        return 1;
    }
    const char *ini = SharedGlobal.Paths[QEM_PATH_USERINI];
    std::vector<short> position(count + 1, 0);
    // Reads MRUSetupIndex_k as entry k's display position.
    for (int k = 1; k <= count; ++k) {
        char text[17] = {};
        GetPrivateProfileString("MRUSetupFiles", FormatString("MRUSetupIndex_%hd", static_cast<short>(k)).c_str(), "0",
                                text, sizeof text, ini);
        position[k] = static_cast<short>(atoi(text));
    }
    int appended = 0;
    // For each position, the first entry holding it becomes "&p name" with id 33050 + p. Missing
    // positions are skipped, and later duplicates are ignored. Example: count 2, Index_1 = 2,
    // Index_2 = 1 gives "&1 <Name_2>" (33051), then "&2 <Name_1>" (33052).
    for (int p = 1; p <= count; ++p) {
        for (int k = 1; k <= count; ++k) {
            if (position[k] != p)
                continue;
            char name[261] = {};
            GetPrivateProfileString("MRUSetupFiles", FormatString("MRUSetupName_%hd", static_cast<short>(k)).c_str(),
                                    "", name, sizeof name, ini);
            const std::string item = FormatString("&%hd ", static_cast<short>(p)) + name;
            recentMenu->AppendMenu(MF_STRING, static_cast<UINT_PTR>(33050 + p), item.c_str());
            ++appended;
            break;
        }
    }
    return appended;
}

void CMainFrame::OnInitMenuPopup(CMenu *popup, UINT index, BOOL sysMenu) {
    CMDIFrameWnd::OnInitMenuPopup(popup, index, sysMenu);
    if (popup == nullptr || popup->GetMenuItemCount() == 0)
        return;
    // In the popup whose first item is 33001, the last item is enabled only while the recent list
    // is non-empty. A popup that starts with a recent-setup id is remembered and rebuilt each time
    // it opens.
    if (popup->GetMenuItemID(0) == 33001) {
        const UINT last = popup->GetMenuItemCount() - 1;
        popup->EnableMenuItem(last, MF_BYPOSITION | (recentCount() != 0 ? MF_ENABLED : MF_GRAYED));
    } else if (popup->GetMenuItemID(0) >= kRecentFirst && popup->GetMenuItemID(0) <= kRecentLast) {
        recentMenu = popup;
        BuildRecentSetupMenu();
    }
}

void CMainFrame::OnMenuSelect(UINT item, UINT flags, HMENU menu) {
    CMDIFrameWnd::OnMenuSelect(item, flags, menu);
    // Flags of 0xFFFF signal that the menu closed, so the command prompt is cleared from pane 2.
    if (flags == 0xFFFF && IsWindow(status.m_hWnd))
        status.SetPaneText(2, "");
}

LRESULT CMainFrame::OnSetText(WPARAM, LPARAM lParam) {
    const char *text = reinterpret_cast<const char *>(lParam);
    // Uses the same "AFX_" filter as the status bar.
    if (text != nullptr && strcmp(text, "AFX_") == 0)
        return TRUE;
    return Default();
}

void CMainFrame::OnClose() {
    // Cancel, or a Yes whose save fails, keeps the frame open.
    if (IsDirty) {
        const char *file = SharedGlobal.Paths[QEM_PATH_SETUP];
        const std::string q =
            file[0] != '\0'
                ? FormatString("Setup file <%s>\nhas not been saved since it was last modified.\n\nSave this file before "
                               "continuing?",
                               file)
                : std::string("This untitled setup file has not been saved since it was started.\n\nSave this file "
                              "before continuing?");
        const int answer = MessageBox(q.c_str(), "Qem Message", MB_YESNOCANCEL | MB_ICONQUESTION);
        if (answer == IDCANCEL)
            return;
        if (answer == IDYES && !document->FileSave())
            return;
    }
    CWinApp *app = AfxGetApp();
    // Closes any help session before the frame goes away.
    WinHelp(m_hWnd, app != nullptr ? app->m_pszHelpFilePath : nullptr, HELP_QUIT, 0);
    CMDIFrameWnd::OnClose();
}

void CMainFrame::OnDestroy() {
    // Destroys the banner when the frame closes during the first two seconds. Killing the timer
    // stops ticks from reaching a dying window.
    if (banner != nullptr) {
        banner->DestroyWindow();
        delete banner;
        banner = nullptr;
    }
    KillTimer(kTimer);
    CWnd::OnDestroy();
}
