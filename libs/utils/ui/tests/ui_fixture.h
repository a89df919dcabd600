// The utility libraries loaded through the host with the dialogs installed, a main
// window, and the driver that answers the boxes.
#pragma once

#include "mfc/afxtest.h"
#include "msgtable.h"
#include "qemhost.h"
#include "shim.h"
#include "qemutlui.h"

namespace uitest {

// Gives each test the two libraries loaded through the host with their messages, the dialogs
// installed, and a visible 400x300 main window set as the application's main window. TearDown puts
// the library hooks back to their defaults before the window and driver go.
class UiTest : public afxtest::DriverTest {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host.load({QEMMSUTL_PATH, QEMMSUTLUI_PATH}, &error)) << error;
        ASSERT_TRUE(host.loadMessages());
        ASSERT_EQ(QemUtlUiInstall(), 1);
        ASSERT_TRUE(mainWnd.Create(nullptr, "Qem", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 400, 300), nullptr, 0));
        app.m_pMainWnd = &mainWnd;
        // Handles pending window events so that the main window is shown before the test starts.
        drv.pump();
    }
    void TearDown() override {
        // Back to the defaults, so that nothing outlives the displays' library.
        SetUserNotifyProc(nullptr);
        SetInitKIVWaitProc(nullptr);
        SetExitKIVWaitProc(nullptr);
        SetInitKIVWaitMsgProc(nullptr);
        SetExitKIVWaitMsgProc(nullptr);
        SetCreateBasicProgressProc(nullptr);
        SetUpdateBasicProgressProc(nullptr);
        SetDestroyBasicProgressProc(nullptr);
        SetCreateWaitForExitProc(nullptr);
        SetUpdateWaitForExitProc(nullptr);
        SetDestroyWaitForExitProc(nullptr);
        SetCreateWaitProgressProc(nullptr);
        SetUpdateWaitProgressProc(nullptr);
        SetDestroyWaitProgressProc(nullptr);
        SetCreateFTPProgressProc(nullptr);
        SetUpdateFTPProgressProc(nullptr);
        SetDestroyFTPProgressProc(nullptr);
        SetCreatePCMIOProgressProc(nullptr);
        SetUpdatePCMIOProgressProc(nullptr);
        SetAuxInfoPCMIOProgressProc(nullptr);
        SetAuxInfo2PCMIOProgressProc(nullptr);
        SetDestroyPCMIOProgressProc(nullptr);
        // Profile writes are turned off again, the headless default.
        TAPI_Unix_EnableProfileWrites(0);
        mainWnd.DestroyWindow();
        afxtest::DriverTest::TearDown();
    }
    // The handles that the dialog create functions return are CDialog pointers.
    static HWND wndOf(void *handle) { return static_cast<CDialog *>(handle)->m_hWnd; }
    static std::string textOf(HWND wnd) {
        CString t;
        CWnd::FromHandle(wnd)->GetWindowText(t);
        return t.str();
    }
    // The window text of one item of the dialog behind a handle.
    static std::string itemText(void *handle, int id) { return textOf(GetDlgItem(wndOf(handle), id)); }

    qemhost::Host host;
    CWinApp app;
    CWnd mainWnd;
};

} // namespace uitest
