// The program in one process under the window layer's driver: each test starts it anew
// in a scratch directory with scratch XDG folders, from the built installation.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mfc/afxtest.h"
#include "qemapp.h"

namespace {

// Each test starts the program anew; the window companions stay loaded between them, as
// they would in one program, so their tables are registered once.
const bool g_companionsKept = [] {
    for (const char *lib : {"libqemmsutlui.so", "libkivmstackui.so", "libqemmshrdui.so", "libqemmschnui.so",
                            "libqemmssftui.so", "libqemmsdatui.so", "libqemidenui.so", "libqemmsmainui.so"})
        dlopen((std::string(QEMMS_DIR) + "/" + lib).c_str(), RTLD_NOW | RTLD_GLOBAL);
    return true;
}();

class ProgramTest : public afxtest::DriverTest {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qemmsframe.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        scratch_ = tmpl;
        mkdir((scratch_ + "/run").c_str(), 0700);
        mkdir((scratch_ + "/config").c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", (scratch_ + "/run").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (scratch_ + "/config").c_str(), 1);
        // The automation object stays off the user's own bus.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        char cwd[4096];
        oldCwd_ = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
        ASSERT_EQ(chdir(scratch_.c_str()), 0);
    }
    void TearDown() override {
        if (app_ != nullptr)
            endProgram();
        if (chdir(oldCwd_.c_str()) != 0) {
        }
        std::filesystem::remove_all(scratch_);
        DriverTest::TearDown();
    }
    // Starts the program with the arguments and takes it through its start-up timer.
    bool start(std::vector<const char *> args = {}, bool throughStartup = true) {
        args_ = args;
        app_ = new CQemApp;
        app_->argc = static_cast<int>(args_.size());
        app_->argv = args_.data();
        app_->programDir = QEMMS_DIR;
        if (!app_->InitInstance())
            return false;
        frame_ = PMainFrame;
        if (throughStartup) {
            drv.advance(250);
            drv.advance(2000);
        }
        return frame_ != nullptr;
    }
    // Ends the program as its exit does; a test may start it again.
    void endProgram() {
        if (PMainFrame != nullptr && IsWindow(PMainFrame->m_hWnd))
            PMainFrame->DestroyWindow();
        PQemMain = nullptr;
        app_->ExitInstance();
        delete app_;
        app_ = nullptr;
        frame_ = nullptr;
    }
    // The texts of the boxes shown, in order.
    std::vector<std::string> boxTexts() const {
        std::vector<std::string> out;
        for (const auto &b : drv.boxes)
            out.push_back(b.text);
        return out;
    }
    std::string scratch_, oldCwd_;
    std::vector<const char *> args_;
    CQemApp *app_ = nullptr;
    CMainFrame *frame_ = nullptr;
};

} // namespace
