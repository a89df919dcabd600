// The data-set dialogs' tests: an instance of the test library through the host with the
// utility dialogs installed (the library's messages become scripted boxes), a main
// window, and the windowed document in place of the instance's own.
#pragma once

#include <string>

#include "mfc/afxtest.h"
#include "msgtable.h"
#include "qemfixture.h"
#include "qemmainui.h"
#include "qemutlui.h"

namespace wudui {

class WindowedDoc : public QemMainWin {
public:
    WindowedDoc() : previous_(PQemMain) { PQemMain = this; }
    ~WindowedDoc() override { PQemMain = previous_; }
    WindowedDoc(const WindowedDoc &) = delete;
    WindowedDoc &operator=(const WindowedDoc &) = delete;
    using QemMainWin::AskRunDescription;
    using QemMainWin::AskUploadOtherNodes;
    using QemMainWin::ChooseUploadPath;
    using QemMainWin::ChooseUploadRuns;
    int32_t SetStatusMsg(long pane, const char *text) override {
        if (pane == 2)
            status = text != nullptr ? text : "";
        return 1;
    }
    // Texts are not offered for viewing here: the file is what counts.
    int32_t DisplayTextFile(const char *file, int32_t) override {
        shown.push_back(file != nullptr ? file : "");
        return 1;
    }
    std::string status;
    std::vector<std::string> shown;

private:
    QemMain *previous_;
};

class WudUiTest : public afxtest::DriverTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(in.loaded()) << in.error();
        ASSERT_EQ(QemUtlUiInstall(), 1);
        ASSERT_TRUE(mainWnd.Create(nullptr, "Qem", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 400, 300), nullptr, 0));
        app.m_pMainWnd = &mainWnd;
        SharedGlobal.MainWnd = mainWnd.m_hWnd;
        drv.pump();
    }
    void TearDown() override {
        SharedGlobal.MainWnd = nullptr;
        mainWnd.DestroyWindow();
        SetUserNotifyProc(nullptr);
        SetInitKIVWaitProc(nullptr);
        SetExitKIVWaitProc(nullptr);
        SetInitKIVWaitMsgProc(nullptr);
        SetExitKIVWaitMsgProc(nullptr);
        afxtest::DriverTest::TearDown();
    }
    // The texts of the boxes shown so far, one a line.
    std::string boxes() const {
        std::string all;
        for (const auto &b : drv.boxes)
            all += b.text + "\n";
        return all;
    }

    qemfixture::Instance in;
    CWinApp app;
    CWnd mainWnd;
    WindowedDoc doc;
};

} // namespace wudui
