// The utility, device link and transducer libraries loaded through the host with their
// dialog companions, a main window, and the driver that answers the boxes.
#pragma once

#include "mfc/afxtest.h"
#include "qemhost.h"
#include "qemutlui.h"

namespace chnuitest {

class ChnUiTest : public afxtest::DriverTest {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host.load({QEMMSUTL_PATH, KIVMSTACK_PATH, QEMMSCHN_PATH, QEMMSUTLUI_PATH, QEMMSCHNUI_PATH}, &error))
            << error;
        ASSERT_TRUE(host.loadAllMessages());
        ASSERT_TRUE(host.loadMessages(QEMMSCHN_MESSAGE_FILE));
        ASSERT_TRUE(mainWnd.Create(nullptr, "Qem", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 400, 300), nullptr, 0));
        app.m_pMainWnd = &mainWnd;
        drv.pump();
    }
    void TearDown() override {
        mainWnd.DestroyWindow();
        afxtest::DriverTest::TearDown();
    }

    qemhost::Host host;
    CWinApp app;
    CWnd mainWnd;
};

} // namespace chnuitest
