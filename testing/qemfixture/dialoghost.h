// The main window the dialogs of a started test library open on, with the utility dialogs
// installed so that every message is a box the driver answers. The windowed tests of
// every library that run against a device share it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "mfc/afxtest.h"
#include "qemmsmain.h"
#include "qemutlui.h"

namespace serverdlg {

// A fixture takes it as a second base and closes it in its TearDown.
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
