// The wait and progress displays, driven through the utility library's functions.
#include "shim.h"
#include "ui_fixture.h"

namespace {

// This is the id of the basic display's bar control, whose draw log the tests read.
constexpr int kBar = 10204;

class Progress : public uitest::UiTest {
protected:
    // The user presses the display's button 2; the next Update's pump takes it.
    void pressButton2(void *handle) {
        // The messages are posted rather than sent, so nothing happens until the next Update pumps
        // the queue.
        const HWND b = GetDlgItem(wndOf(handle), IDCANCEL);
        PostMessage(b, WM_LBUTTONDOWN, 0, 0);
        PostMessage(b, WM_LBUTTONUP, 0, 0);
    }
    std::vector<AfxDrawOp> barOps(void *handle, int bar = kBar) { return AfxDrawLog(GetDlgItem(wndOf(handle), bar)); }
    // The client rect's left is 0, so right is the bar's full width.
    int barWidth(void *handle, int bar = kBar) {
        RECT rc;
        GetClientRect(GetDlgItem(wndOf(handle), bar), &rc);
        return rc.right;
    }
};

TEST_F(Progress, BasicDisplayOpensCentredWithItsCaption) {
    void *h = nullptr;
    ASSERT_EQ(CreateBasicProgress(&h, "Loading setup"), 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(textOf(wndOf(h)), "Loading setup");
    // A new display shows "0%" before any update.
    EXPECT_EQ(itemText(h, 10203), "0%");
    EXPECT_EQ(itemText(h, IDCANCEL), "Abort");
    RECT rc;
    GetWindowRect(wndOf(h), &rc);
    // The display is centred by the same rule as CenterWindow, with the window's own size.
    EXPECT_EQ(rc.left, (GetSystemMetrics(SM_CXSCREEN) - (rc.right - rc.left)) / 2);
    EXPECT_EQ(rc.top, (GetSystemMetrics(SM_CYSCREEN) - (rc.bottom - rc.top)) / 2);
    // Destroy returns 1 when no abort happened. Compare the 0 after an abort below.
    EXPECT_EQ(DestroyBasicProgress(h), 1);
}

TEST_F(Progress, TheSamePercentDrawsOnce) {
    void *h = nullptr;
    CreateBasicProgress(&h, "x");
    EXPECT_EQ(UpdateBasicProgress(h, 40), 1);
    EXPECT_EQ(UpdateBasicProgress(h, 40), 1);
    // The repeated 40 adds no second drawing, and only a change of percent draws again.
    EXPECT_EQ(barOps(h).size(), 1u);
    EXPECT_EQ(itemText(h, 10203), "40%");
    EXPECT_EQ(UpdateBasicProgress(h, 41), 1);
    EXPECT_EQ(barOps(h).size(), 2u);
    DestroyBasicProgress(h);
}

// The bar's right edge is width × share, truncated. With a width of 200, 7% gives 14. At 0% a
// full-width white rectangle is drawn instead of a blue one.
TEST_F(Progress, BarWidthAndColourFollowThePercent) {
    struct Case {
        int percent;
        COLORREF brush;
        double share;
    };
    const Case cases[] = {{40, RGB(0, 0, 255), 0.40}, {100, RGB(0, 0, 255), 1.0}, {0, RGB(255, 255, 255), 1.0},
                          {7, RGB(0, 0, 255), 0.07}};
    void *h = nullptr;
    CreateBasicProgress(&h, "x");
    const int width = barWidth(h);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.percent);
        // The log is cleared first, so exactly one operation comes from this update.
        AfxClearDrawLog(GetDlgItem(wndOf(h), kBar));
        ASSERT_EQ(UpdateBasicProgress(h, c.percent), 1);
        const auto ops = barOps(h);
        ASSERT_EQ(ops.size(), 1u);
        EXPECT_EQ(ops[0].kind, AfxDrawOp::Rectangle);
        EXPECT_EQ(ops[0].brush, c.brush);
        EXPECT_EQ(ops[0].rect.left, 0);
        EXPECT_EQ(ops[0].rect.right, static_cast<int>(width * c.share));
    }
    DestroyBasicProgress(h);
}

TEST_F(Progress, AbortAsksAndOnlyYesAborts) {
    void *h = nullptr;
    CreateBasicProgress(&h, "x");
    pressButton2(h);
    drv.answerBox(IDNO);
    // The update that takes the press still returns 1 after a No.
    EXPECT_EQ(UpdateBasicProgress(h, 10), 1);
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text, "Abort : Are you sure?");
    EXPECT_EQ(drv.boxes[0].caption, "Qem Message");
    EXPECT_EQ(drv.boxes[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(UpdateBasicProgress(h, 11), 1);

    // Escape reaches the same question.
    PostMessage(GetDlgItem(wndOf(h), IDCANCEL), WM_KEYDOWN, VK_ESCAPE, 1);
    drv.answerBox(IDYES);
    // The update that pumps the Yes still returns 1, and only later updates return 0.
    EXPECT_EQ(UpdateBasicProgress(h, 12), 1); // the abort shows from the next call on
    EXPECT_EQ(UpdateBasicProgress(h, 13), 0);
    EXPECT_EQ(UpdateBasicProgress(h, 14), 0);
    EXPECT_TRUE(IsWindow(wndOf(h))); // only the caller closes the display

    // A second press asks nothing.
    pressButton2(h);
    drv.pump();
    // Both questions so far were recorded, and the press after the abort added none.
    EXPECT_EQ(drv.boxes.size(), 2u);
    // After an abort, Destroy returns 0.
    EXPECT_EQ(DestroyBasicProgress(h), 0);
}

TEST_F(Progress, EveryDisplayAsksItsOwnQuestion) {
    struct Case {
        const char *name;
        std::function<void *()> create;
        int (*update)(void *, int);
        int (*destroy)(void *);
        const char *question;
    };
    const Case cases[] = {
        {"ftp",
         [] {
             void *h = nullptr;
             CreateFTPProgress(&h, 10, "Upload", "a", "b");
             return h;
         },
         UpdateFTPProgress, DestroyFTPProgress, "Abort file transfer : Are you sure?"},
        {"pcmio",
         [] {
             void *h = nullptr;
             CreatePCMIOProgress(&h, "Card");
             return h;
         },
         UpdatePCMIOProgress, DestroyPCMIOProgress, "Abort I/O test : Are you sure?"},
        {"wait",
         [] {
             void *h = nullptr;
             CreateWaitProgress(&h, 10, "Waiting", 1);
             return h;
         },
         UpdateWaitProgress, DestroyWaitProgress, "Abort : Are you sure?"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        drv.boxes.clear();
        void *h = c.create();
        pressButton2(h);
        drv.answerBox(IDYES);
        // The same rule holds for each display: the pumping update returns 1 and the next returns
        // 0, with one question whose text depends on the kind of display.
        EXPECT_EQ(c.update(h, 5), 1);
        EXPECT_EQ(c.update(h, 6), 0);
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_EQ(drv.boxes[0].text, c.question);
        EXPECT_EQ(c.destroy(h), 0);
    }
}

TEST_F(Progress, ExitNeedsNoConfirmationAndTheBarIsAlwaysFull) {
    void *h = nullptr;
    ASSERT_EQ(CreateWaitForExit(&h, "Running analysis"), 1);
    EXPECT_EQ(textOf(wndOf(h)), "Running analysis");
    EXPECT_EQ(itemText(h, IDCANCEL), "Exit");
    const int width = barWidth(h);
    // Value 0 draws blue and value 1 draws red. The red bar is checked to reach the full width.
    EXPECT_EQ(UpdateWaitForExit(h, 0), 1);
    EXPECT_EQ(UpdateWaitForExit(h, 1), 1);
    auto ops = barOps(h);
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].brush, RGB(0, 0, 255));
    EXPECT_EQ(ops[1].brush, RGB(255, 0, 0));
    EXPECT_EQ(ops[1].rect.right, width);
    pressButton2(h);
    EXPECT_EQ(UpdateWaitForExit(h, 0), 1); // the press is taken by this call's pump
    // The exit display returns 0 after a press without asking any question.
    EXPECT_EQ(UpdateWaitForExit(h, 0), 0);
    EXPECT_TRUE(drv.boxes.empty());
    EXPECT_EQ(DestroyWaitForExit(h), 0);
}

// The display is created for 10 seconds, and the bar shows the elapsed share, (10 - remaining) /
// 10. With 4 remaining it shows 60%, so right = width × 60 / 100. With nothing elapsed it draws
// full white. Alert 0 draws blue and alert 1 draws red.
TEST_F(Progress, TimedWaitShowsTheRemainingTimeAndTheElapsedShare) {
    struct Case {
        int alert;
        int remaining;
        COLORREF brush;
        int share;
    };
    const Case cases[] = {{0, 10, RGB(255, 255, 255), 100}, {0, 4, RGB(0, 0, 255), 60}, {1, 7, RGB(255, 0, 0), 30},
                          {1, 0, RGB(255, 0, 0), 100}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.remaining);
        void *h = nullptr;
        ASSERT_EQ(CreateWaitProgress(&h, 10, "Waiting for the device", c.alert), 1);
        EXPECT_EQ(textOf(wndOf(h)), "Waiting for the device");
        const int width = barWidth(h);
        ASSERT_EQ(UpdateWaitProgress(h, c.remaining), 1);
        EXPECT_EQ(itemText(h, 10207), "Wait time remaining = " + std::to_string(c.remaining) + " seconds");
        const auto ops = barOps(h);
        ASSERT_EQ(ops.size(), 1u);
        EXPECT_EQ(ops[0].brush, c.brush);
        EXPECT_EQ(ops[0].rect.right, static_cast<int>(width * c.share / 100.0));
        // The same remaining time draws nothing new.
        EXPECT_EQ(UpdateWaitProgress(h, c.remaining), 1);
        EXPECT_EQ(barOps(h).size(), 1u);
        EXPECT_EQ(DestroyWaitProgress(h), 1);
    }
}

TEST_F(Progress, TimedWaitOfNoLengthCountsAsElapsed) {
    void *h = nullptr;
    // A total of 0 with 0 remaining draws a full bar, as if the whole time had passed.
    ASSERT_EQ(CreateWaitProgress(&h, 0, "x", 0), 1);
    EXPECT_EQ(UpdateWaitProgress(h, 0), 1);
    EXPECT_EQ(barOps(h).at(0).rect.right, barWidth(h));
    DestroyWaitProgress(h);
}

TEST_F(Progress, FileTransferShowsItsTextsAndTheByteCount) {
    void *h = nullptr;
    ASSERT_EQ(CreateFTPProgress(&h, 1234567, "Uploading", "\\hd\\run1.wud", "C:\\data\\run1.wud"), 1);
    EXPECT_EQ(textOf(wndOf(h)), "Uploading");
    EXPECT_EQ(itemText(h, 10252), "\\hd\\run1.wud");
    EXPECT_EQ(itemText(h, 10253), "C:\\data\\run1.wud");
    // The byte count is shown with thousands separators, so 1234567 becomes 1,234,567.
    EXPECT_EQ(itemText(h, 10251), "Bytes to transfer = 1,234,567");
    EXPECT_EQ(UpdateFTPProgress(h, 50), 1);
    EXPECT_EQ(itemText(h, 10254), "50%");
    EXPECT_EQ(barOps(h, 10255).size(), 1u);
    EXPECT_EQ(DestroyFTPProgress(h), 1);
}

TEST_F(Progress, PcCardDisplayShowsTitleAndInformationLines) {
    void *h = nullptr;
    ASSERT_EQ(CreatePCMIOProgress(&h, "Card test"), 1);
    // The caption is fixed, and the text given at creation goes to item 10202.
    EXPECT_EQ(textOf(wndOf(h)), "PC Card I/O Test Progress");
    EXPECT_EQ(itemText(h, 10202), "Card test");
    EXPECT_EQ(AuxInfoPCMIOProgress(h, "Writing"), 1);
    EXPECT_EQ(AuxInfo2PCMIOProgress(h, "Block 3"), 1);
    EXPECT_EQ(itemText(h, 10205), "Writing");
    EXPECT_EQ(itemText(h, 10206), "Block 3");
    EXPECT_EQ(DestroyPCMIOProgress(h), 1);
}

// A window that counts its paints and has an edit to type into.
class OtherWindow : public CWnd {
public:
    int paints = 0;
    void OnPaint() {
        // CPaintDC's construction and destruction end the paint, so the window does not keep
        // getting WM_PAINT.
        CPaintDC dc(this);
        ++paints;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(OtherWindow, CWnd)
ON_WM_PAINT()
END_MESSAGE_MAP()

const AfxDlgItem kEditItems[] = {{100, AfxCtl::Edit, WS_TABSTOP, ""}};
const AfxDlgTemplate kEditDialog[] = {{9101, "Other", 0, 0, nullptr, 0, kEditItems, 1}};

// While a display is up, the pump in Update throws away input meant for other windows but still
// lets their paints through, and it leaves the queue empty.
TEST_F(Progress, TypingIntoAnotherWindowIsLostButItRepaints) {
    AfxRegisterTemplates(kEditDialog, 1);
    CDialog other(9101, nullptr);
    ASSERT_TRUE(other.Create(9101, nullptr));
    OtherWindow painted;
    ASSERT_TRUE(painted.Create(nullptr, "plot", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 100, 100), nullptr, 0));
    drv.pump();
    const int before = painted.paints;

    void *h = nullptr;
    CreateBasicProgress(&h, "x");
    const HWND edit = GetDlgItem(other.m_hWnd, 100);
    // The lParam holds a repeat count of 1 and 'a' in bits 16 to 23.
    PostMessage(edit, WM_KEYDOWN, 'A', static_cast<LPARAM>(1 | ('a' << 16)));
    PostMessage(other.m_hWnd, WM_LBUTTONDOWN, 0, 0);
    painted.Invalidate();
    EXPECT_EQ(UpdateBasicProgress(h, 20), 1);
    EXPECT_EQ(textOf(edit), "");
    EXPECT_EQ(painted.paints, before + 1);
    MSG msg;
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
    DestroyBasicProgress(h);

    // Without a display up the same typing arrives.
    drv.type(edit, "a");
    EXPECT_EQ(textOf(edit), "a");
}

TEST_F(Progress, WaitMessageTakesCursorAndCaptureAndGivesThemBack) {
    SetCursor(nullptr);
    SetCapture(mainWnd.m_hWnd);
    void *h = nullptr;
    ASSERT_EQ(InitKIVWaitMsg(&h, "Contacting the device"), 1);
    EXPECT_EQ(textOf(wndOf(h)), "Qem : Please Wait");
    EXPECT_EQ(itemText(h, 10101), "Contacting the device");
    EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_WAIT));
    EXPECT_EQ(GetCapture(), wndOf(h));
    ASSERT_EQ(ExitKIVWaitMsg(h), 1);
    // The cursor in place before the wait is restored, and when there was none the arrow is used.
    // The capture goes back to the window that held it.
    EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_ARROW)); // no cursor before: the arrow
    EXPECT_EQ(GetCapture(), mainWnd.m_hWnd);
    ReleaseCapture();
}

// While a timed wait exists, the cursor is the arrow and no window has the capture. Destroy
// restores both.
TEST_F(Progress, TimedWaitTakesTheArrowAndReleasesTheCaptureWhileItExists) {
    SetCursor(LoadCursor(nullptr, IDC_WAIT));
    SetCapture(mainWnd.m_hWnd);
    void *h = nullptr;
    CreateWaitProgress(&h, 5, "x", 0);
    EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_ARROW));
    EXPECT_EQ(GetCapture(), nullptr);
    DestroyWaitProgress(h);
    EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_WAIT));
    EXPECT_EQ(GetCapture(), mainWnd.m_hWnd);
    ReleaseCapture();
    SetCursor(LoadCursor(nullptr, IDC_ARROW));
}

TEST_F(Progress, WaitCursorCapturesTheActiveWindow) {
    mainWnd.ShowWindow(SW_SHOW);
    ASSERT_EQ(InitKIVWait(), 1);
    EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_WAIT));
    // The capture goes to the active window, so the main window is shown first.
    EXPECT_EQ(GetCapture(), mainWnd.m_hWnd);
    ASSERT_EQ(ExitKIVWait(), 1);
    EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_ARROW));
    EXPECT_EQ(GetCapture(), nullptr);
}

// The table maps notify types to box styles and answers: 257 gives an error box with OK, 1026
// Yes/No, 1028 Yes/No/Cancel, and 0x303 an information box with OK/Cancel.
TEST_F(Progress, UserNotifyIsAMessageBoxWithTheLibrarysAnswers) {
    struct Case {
        UINT type;
        int answer;
        UINT mb;
        int result;
    };
    const Case cases[] = {
        {257, IDOK, MB_ICONERROR | MB_OK, QEM_ANSWER_OK},
        {1026, IDYES, MB_ICONQUESTION | MB_YESNO, QEM_ANSWER_YES},
        {1026, IDNO, MB_ICONQUESTION | MB_YESNO, QEM_ANSWER_NO},
        {1028, IDCANCEL, MB_ICONQUESTION | MB_YESNOCANCEL, QEM_ANSWER_CANCEL},
        {1028, IDNO, MB_ICONQUESTION | MB_YESNOCANCEL, QEM_ANSWER_NO},
        {1028, IDYES, MB_ICONQUESTION | MB_YESNOCANCEL, QEM_ANSWER_YES},
        {0x303, IDCANCEL, MB_ICONINFORMATION | MB_OKCANCEL, QEM_ANSWER_CANCEL},
    };
    mainWnd.ShowWindow(SW_SHOW);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        drv.boxes.clear();
        drv.answerBox(c.answer);
        EXPECT_EQ(UserNotify(QEM_OWNER_DEFAULT, "Save the setup?", "Qem Message", c.type), c.result);
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_EQ(drv.boxes[0].type, c.mb);
        EXPECT_EQ(drv.boxes[0].text, "Save the setup?");
        EXPECT_EQ(drv.boxes[0].owner, mainWnd.m_hWnd); // the placeholder owner gives way to the active window
    }
}

} // namespace

namespace {

// A display polled from a window timer while the utility library's clock runs on the
// same stepped time: the count-down follows the ticks, never the wall clock.
struct SteppedClock {
    // This is the stepped time in milliseconds. wait and waitFd advance it by the requested span
    // instead of sleeping, and waitFd always reports 0.
    DWORD now = 0;
    static DWORD read(void *c) { return static_cast<SteppedClock *>(c)->now; }
    static void wait(void *c, DWORD ms) { static_cast<SteppedClock *>(c)->now += ms; }
    static int waitFd(void *c, int, short, DWORD ms) {
        static_cast<SteppedClock *>(c)->now += ms;
        return 0;
    }
};

class Poller : public CWnd {
public:
    void *display = nullptr;
    DWORD started = 0;
    std::vector<int> results;
    void OnTimer(UINT_PTR) {
        // The remaining seconds are 10 minus the whole seconds elapsed since started. So after
        // 4000 ms of ticks, 10 - 4 = 6 remain.
        const int left = 10 - static_cast<int>((GetTickCount() - started) / 1000);
        results.push_back(UpdateWaitProgress(display, left));
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(Poller, CWnd)
ON_WM_TIMER()
END_MESSAGE_MAP()

TEST_F(Progress, TimedWaitFollowsTheSteppedClock) {
    SteppedClock clock;
    // The clock is installed before the display is created and removed with nullptr at the end, so
    // later tests get the default clock.
    const TQemClock seam{SteppedClock::read, SteppedClock::wait, SteppedClock::waitFd, &clock};
    TAPI_Unix_SetClock(&seam);
    // Each drv.advance also moves the library's clock, keeping both on the same time.
    drv.onAdvance = [&](unsigned ms) { clock.now += ms; };
    Poller poller;
    ASSERT_TRUE(poller.Create(nullptr, "poll", WS_OVERLAPPEDWINDOW, CRect(0, 0, 10, 10), nullptr, 0));
    CreateWaitProgress(&poller.display, 10, "Waiting", 0);
    poller.started = GetTickCount();
    ASSERT_EQ(poller.SetTimer(1, 1000), 1u);
    // Each 1000 ms step fires the timer once, giving four updates with 9, 8, 7 and 6 seconds left.
    for (int i = 0; i < 4; ++i)
        drv.advance(1000);
    EXPECT_EQ(poller.results, (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(itemText(poller.display, 10207), "Wait time remaining = 6 seconds");
    EXPECT_EQ(DestroyWaitProgress(poller.display), 1);
    TAPI_Unix_SetClock(nullptr);
}

} // namespace
