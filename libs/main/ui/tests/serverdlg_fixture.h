// What the dialog tests on the real device server share: the windowed document that
// reads the device's state without a window of its own, and the main window the dialogs
// open on with the driver that answers them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "mfc/afxtest.h"
#include "qemmainui.h"
#include "qemutlui.h"
#include "testcmd.h"

namespace serverdlg {

// The windowed document in place of the instance's while it lives, the status bar
// dropped.
class Doc : public QemMainWin {
public:
    Doc() : previous_(PQemMain) { PQemMain = this; }
    ~Doc() override { PQemMain = previous_; }
    Doc(const Doc &) = delete;
    Doc &operator=(const Doc &) = delete;
    int32_t SetStatusMsg(long, const char *) override { return 1; }
    using QemMainWin::DoStop;

protected:
    // The tests read the device's state through the status command: no window for it.
    int32_t ShowKIVStatus(const TSpeKIVTestStatus *, const TGenKIVRunState *, const char *, const char *,
                          long) override {
        return 1;
    }

private:
    QemMain *previous_;
};

// The main window with the utility dialogs installed, so that every message is a box the
// driver answers. A fixture takes it as a second base and closes it in its TearDown.
class DialogHost {
protected:
    // Call it under ASSERT_NO_FATAL_FAILURE.
    void openMainWindow() {
        ASSERT_EQ(QemUtlUiInstall(), 1);
        ASSERT_TRUE(
            mainWnd.Create(nullptr, "Qem", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 400, 300), nullptr, 0));
        app.m_pMainWnd = &mainWnd;
        SharedGlobal.MainWnd = mainWnd.m_hWnd;
    }
    // Destroys the window and fails the test on whatever the driver found wrong.
    void closeMainWindow() {
        if (mainWnd.m_hWnd != nullptr)
            mainWnd.DestroyWindow();
        std::string all;
        for (const auto &f : drv.failures)
            all += f + "\n";
        EXPECT_TRUE(drv.failures.empty()) << all;
    }

    AfxDriver drv;
    CWinApp app;
    CWnd mainWnd;
};

} // namespace serverdlg
