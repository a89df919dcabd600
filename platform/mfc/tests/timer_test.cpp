// Timers on the stepped clock: ticks, coalescing, killing, refusal and timer procedures.
#include "mfc/afxtest.h"

namespace {

// Tests window timers on the driver's stepped clock. drv.advance moves time forward and delivers
// the WM_TIMER ticks that fall due, and Ticking records them through its message map. Timers given
// a procedure deliver their ticks there instead. Each test gets a fresh Ticking window from the
// fixture, and drv.activeTimers counts the timers still alive after a kill or a window's
// destruction.
class Ticking : public CWnd {
public:
    std::vector<UINT_PTR> ticks;
    bool oneShot = false;
    void OnTimer(UINT_PTR id) {
        ticks.push_back(id);
        // A one-shot timer re-armed after each tick, as the live windows poll.
        if (oneShot) {
            KillTimer(id);
            SetTimer(id, 1500);
        }
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(Ticking, CWnd)
ON_WM_TIMER()
END_MESSAGE_MAP()

class Timers : public afxtest::DriverTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(wnd.Create(nullptr, "t", WS_OVERLAPPEDWINDOW, CRect(0, 0, 10, 10), nullptr, 0));
    }
    Ticking wnd;
};

TEST_F(Timers, TicksArriveWhenTheClockPassesThem) {
    // On success, SetTimer returns the timer's own id.
    ASSERT_EQ(wnd.SetTimer(1, 100), 1u);
    ASSERT_EQ(wnd.SetTimer(2, 250), 2u);
    drv.advance(99);
    EXPECT_TRUE(wnd.ticks.empty());
    drv.advance(1);
    EXPECT_EQ(wnd.ticks, (std::vector<UINT_PTR>{1}));
    // At 250 ms, timer 1 has ticked at 100 and 200, and timer 2 has ticked at 250, which gives {1,
    // 1, 2}.
    drv.advance(150);
    EXPECT_EQ(wnd.ticks, (std::vector<UINT_PTR>{1, 1, 2}));
    // A long step gives one tick per timer, as queued ticks merge.
    wnd.ticks.clear();
    drv.advance(10000);
    EXPECT_EQ(wnd.ticks, (std::vector<UINT_PTR>{1, 2}));
}

TEST_F(Timers, KilledTimersStopAndTheirQueuedTickIsDropped) {
    wnd.SetTimer(7, 10);
    drv.advance(10);
    ASSERT_EQ(wnd.ticks.size(), 1u);
    EXPECT_TRUE(wnd.KillTimer(7));
    // The timer is gone after the first kill, so the second finds nothing.
    EXPECT_FALSE(wnd.KillTimer(7));
    drv.advance(100);
    EXPECT_EQ(wnd.ticks.size(), 1u);
    EXPECT_EQ(drv.activeTimers(), 0u);
}

TEST_F(Timers, OneShotTimersReArmFromTheirTick) {
    wnd.oneShot = true;
    wnd.SetTimer(3, 1500);
    // The tick at 1500 kills the timer and sets it again with a 1500 ms period, so the next tick
    // is due at 3000. At 2999 there is still one tick, and one more millisecond brings the second.
    drv.advance(1500);
    drv.advance(1499);
    EXPECT_EQ(wnd.ticks.size(), 1u);
    drv.advance(1);
    EXPECT_EQ(wnd.ticks.size(), 2u);
}

TEST_F(Timers, RefusedTimersReturnZeroAndNeverTick) {
    drv.refuseTimers(true);
    // While timers are refused, SetTimer returns 0 and nothing is scheduled.
    EXPECT_EQ(wnd.SetTimer(1, 10), 0u);
    drv.advance(1000);
    EXPECT_TRUE(wnd.ticks.empty());
    drv.refuseTimers(false);
    EXPECT_EQ(wnd.SetTimer(1, 10), 1u);
}

TEST_F(Timers, DestroyingTheWindowEndsItsTimers) {
    wnd.SetTimer(1, 10);
    wnd.SetTimer(2, 10);
    EXPECT_EQ(drv.activeTimers(), 2u);
    wnd.DestroyWindow();
    EXPECT_EQ(drv.activeTimers(), 0u);
    drv.advance(100);
}

std::vector<UINT_PTR> g_procTicks;
void timerProc(HWND, UINT message, UINT_PTR id, DWORD) {
    EXPECT_EQ(message, static_cast<UINT>(WM_TIMER));
    g_procTicks.push_back(id);
}

TEST_F(Timers, TimerProceduresTakeTheirTicks) {
    g_procTicks.clear();
    // With a procedure, the tick goes to timerProc instead of OnTimer.
    wnd.SetTimer(5, 20, timerProc);
    drv.advance(20);
    EXPECT_EQ(g_procTicks, (std::vector<UINT_PTR>{5}));
    EXPECT_TRUE(wnd.ticks.empty());
}

} // namespace
