// Message maps, the queue and the windows' default handling.
#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

#include <algorithm>

#include "mfc/afxtest.h"

namespace {

struct Seen {
    std::vector<std::string> calls;
};

class BaseWnd : public CWnd {
public:
    Seen *seen = nullptr;
    void OnTimer(UINT_PTR id) { seen->calls.push_back("base timer " + std::to_string(id)); }
    void OnPaint() {
        CPaintDC dc(this);
        seen->calls.push_back("paint");
    }
    void OnCmd241() { seen->calls.push_back("base 241"); }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(BaseWnd, CWnd)
ON_WM_TIMER()
ON_WM_PAINT()
ON_COMMAND(241, OnCmd241)
END_MESSAGE_MAP()

class DerivedWnd : public BaseWnd {
public:
    void OnCmd241() {
        seen->calls.push_back("derived 241");
        // Handlers may re-enter the window by sending it more.
        SendMessage(WM_COMMAND, 242, 0);
    }
    void OnRange(UINT id) { seen->calls.push_back("range " + std::to_string(id)); }
    LRESULT OnPrivate(WPARAM w, LPARAM l) {
        seen->calls.push_back("private " + std::to_string(w) + " " + std::to_string(l));
        return 77;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(DerivedWnd, BaseWnd)
ON_COMMAND(241, OnCmd241)
ON_COMMAND_RANGE(242, 243, OnRange)
ON_MESSAGE(WM_USER + 5, OnPrivate)
END_MESSAGE_MAP()

class DispatchTest : public afxtest::DriverTest {
protected:
    void SetUp() override {
        wnd.seen = &seen;
        ASSERT_TRUE(wnd.Create(nullptr, "main", WS_OVERLAPPEDWINDOW, CRect(0, 0, 200, 100), nullptr, 0));
        drv.pump();
        seen.calls.clear();
    }
    Seen seen;
    DerivedWnd wnd;
};

TEST_F(DispatchTest, DerivedEntriesWinAndBaseEntriesStillServe) {
    wnd.SendMessage(WM_COMMAND, 241, 0);
    wnd.SendMessage(WM_TIMER, 9, 0);
    EXPECT_EQ(wnd.SendMessage(WM_USER + 5, 3, 4), 77);
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"derived 241", "range 242", "base timer 9", "private 3 4"}));
}

TEST_F(DispatchTest, PostedMessagesWaitForThePumpAndPaintComesLast) {
    wnd.Invalidate();
    wnd.PostMessage(WM_COMMAND, 243, 0);
    wnd.PostMessage(WM_TIMER, 1, 0);
    EXPECT_TRUE(seen.calls.empty());
    drv.pump();
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"range 243", "base timer 1", "paint"}));
}

TEST_F(DispatchTest, PeekMessageRemovesOnlyWhatItIsAskedFor) {
    wnd.PostMessage(WM_TIMER, 1, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(DispatchTest, MessagesForADestroyedWindowAreDroppedAndItsHandleIsStale) {
    const HWND h = wnd.m_hWnd;
    wnd.PostMessage(WM_COMMAND, 241, 0);
    wnd.DestroyWindow();
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(wnd.m_hWnd, nullptr);
    drv.pump();
    EXPECT_TRUE(seen.calls.empty());
    EXPECT_FALSE(PostMessage(h, WM_TIMER, 1, 0));
    EXPECT_EQ(SendMessage(h, WM_USER + 5, 0, 0), 0);
}

TEST_F(DispatchTest, DisabledWindowsGetNoInput) {
    wnd.EnableWindow(FALSE);
    wnd.PostMessage(WM_KEYDOWN, VK_SPACE, 1);
    wnd.PostMessage(WM_TIMER, 4, 0);
    drv.pump();
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"base timer 4"}));
}

// PeekMessage sees the layer's queue alone, so that a test's pump stays deterministic.
// What the toolkit holds for the program (a timer's tick, the user's click, a repaint it
// was asked for) comes over when a long operation's pump asks for it: the tick and the
// click as queued messages, which that pump may still hold back, the repaint done.
TEST_F(DispatchTest, TheToolkitHandsOverItsEventsOnlyWhenAPumpAsks) {
    AfxSetTimerSeam(nullptr); // the toolkit's own timers
    wnd.ShowWindow(SW_SHOW);
    drv.pump();
    auto *widget = static_cast<QWidget *>(wnd.GetWidget());
    ASSERT_NE(widget, nullptr);
    struct PaintCount : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *e) override {
            if (e->type() == QEvent::Paint) ++paints;
            return false;
        }
    } count;
    widget->installEventFilter(&count);
    ASSERT_EQ(wnd.SetTimer(7, 0, nullptr), 7u);
    QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3),
                                                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    widget->update();
    const auto drain = [&] {
        std::vector<UINT> pumped;
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            pumped.push_back(msg.message);
            if (msg.message == WM_TIMER) wnd.KillTimer(7);
            if (msg.message != WM_LBUTTONDOWN) DispatchMessage(&msg);
        }
        return pumped;
    };
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(count.paints, 0);
    AfxDeliverToolkitEvents();
    const std::vector<UINT> pumped = drain();
    widget->removeEventFilter(&count);
    EXPECT_EQ(std::count(pumped.begin(), pumped.end(), static_cast<UINT>(WM_LBUTTONDOWN)), 1);
    EXPECT_EQ(std::count(pumped.begin(), pumped.end(), static_cast<UINT>(WM_TIMER)), 1);
    EXPECT_EQ(std::count(seen.calls.begin(), seen.calls.end(), "base timer 7"), 1);
    EXPECT_GE(count.paints, 1);
}

// A window shown and painted while a long operation pumps only the layer's queue is not on
// the screen yet: the window system's word that it is exposed waits with the toolkit.
// Once the toolkit delivers its events the screen shows it; hidden, it is off again.
TEST_F(DispatchTest, AShownWindowReachesTheScreenOnlyOnceTheToolkitDelivers) {
    DerivedWnd other;
    other.seen = &seen;
    ASSERT_TRUE(other.Create(nullptr, "other", WS_OVERLAPPEDWINDOW, CRect(0, 0, 200, 100), nullptr, 0));
    other.ShowWindow(SW_SHOW);
    other.Invalidate();
    other.UpdateWindow();
    drv.pump();
    EXPECT_FALSE(drv.onScreen(other.m_hWnd));
    AfxDeliverToolkitEvents();
    EXPECT_TRUE(drv.onScreen(other.m_hWnd));
    other.ShowWindow(SW_HIDE);
    EXPECT_FALSE(drv.onScreen(other.m_hWnd));
    EXPECT_FALSE(drv.onScreen(nullptr));
    other.DestroyWindow();
}

} // namespace
