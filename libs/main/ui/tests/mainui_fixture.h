// The test library's dialogs under test: the library started with the fixture's
// installation (as its own tests start it), the utility dialogs installed so that every
// message is a box the driver answers, a main window, the windowed document in place
// of the instance's, and the fake device's model behind the link on the stepped clock
// (the driver's timers step it too).
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "devicemodel.h"
#include "fakedevice.h"
#include "kivmstack.h"
#include "mfc/afxtest.h"
#include "msgtable.h"
#include "qemfixture.h"
#include "qemmainui.h"
#include "qemmsiop.h"
#include "qemutlui.h"
#include "rtselect.h"
#include "testctl_fixture.h"

namespace mainuitest {

using vesk::testing::DeviceModel;
using vesk::testing::FakeDevice;
using vesk::testing::SteppedClock;

// A text without the key mark of the message table.
inline std::string plain(const std::string &text) { return qemfixture::RecordingMain::plain(text); }
inline bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A displayable channel of the run-time display's table, sampled at 100 Hz as floats.
inline RTDispChanRec rtChan(const char *name, float lo, float hi, const char *units, int16_t unitRange = 0) {
    RTDispChanRec r{};
    snprintf(r.name, sizeof r.name, "%s", name);
    snprintf(r.units, sizeof r.units, "%s", units);
    r.fsMin = lo, r.fsMax = hi, r.rate = 100.0f, r.type = 32, r.unitRange = unitRange;
    return r;
}

// The windowed document with the status bar recorded; it stands in for the instance's
// document while it lives, as the desktop program's does.
class WinDoc : public QemMainWin {
public:
    WinDoc() : previous_(PQemMain) { PQemMain = this; }
    ~WinDoc() override { PQemMain = previous_; }
    WinDoc(const WinDoc &) = delete;
    WinDoc &operator=(const WinDoc &) = delete;

    int32_t SetStatusMsg(long pane, const char *text) override {
        status.emplace_back(pane, plain(text != nullptr ? text : ""));
        return 1;
    }
    std::string last(long pane) const {
        for (auto it = status.rbegin(); it != status.rend(); ++it)
            if (it->first == pane)
                return it->second;
        return "(none)";
    }
    std::vector<std::string> pane(long which) const {
        std::vector<std::string> out;
        for (const auto &s : status)
            if (s.first == which)
                out.push_back(s.second);
        return out;
    }

    std::vector<std::pair<long, std::string>> status;

private:
    QemMain *previous_;
};

// The setup the device keeps for the initialized test: its text at 1000 in the memory.
inline void storeSetup(DeviceModel::State &s, const std::string &text) {
    s.memory = std::string(1000, '\0') + text;
    s.runParms.replace(KIV_RUNPARMS_SETUPOFFSET, 4, FakeDevice::u32(1000));
    s.runParms.replace(KIV_RUNPARMS_SETUPSIZE, 4, FakeDevice::u32(static_cast<uint32_t>(text.size())));
    s.runParms.replace(KIV_RUNPARMS_SETUPHEADSIZE, 4, FakeDevice::u32(static_cast<uint32_t>(text.size())));
}

template <class Doc = WinDoc> class MainUiTestOf : public afxtest::DriverTest {
protected:
    // The dialog of the template as the gallery's PNG, opened by `open`.
    void shot(UINT id, const char *name, const std::function<void()> &open) {
        SCOPED_TRACE(name);
        const std::string path = QemGalleryRender(drv, id, name, open);
        ASSERT_FALSE(path.empty());
        EXPECT_GT(std::filesystem::file_size(path), 1000u);
    }
    void SetUp() override {
        ASSERT_FALSE(install_.empty());
        in = std::make_unique<qemfixture::Instance>(true, install_);
        ASSERT_TRUE(in->loaded()) << in->error();
        ASSERT_NE(in->handle(), nullptr);
        ASSERT_EQ(QemUtlUiInstall(), 1);
        ASSERT_TRUE(mainWnd.Create(nullptr, "Qem", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 400, 300), nullptr, 0));
        app.m_pMainWnd = &mainWnd;
        SharedGlobal.MainWnd = mainWnd.m_hWnd;
        doc = std::make_unique<Doc>();
        {
            std::lock_guard<std::mutex> lock(model.mutex());
            model.state().nvram = DeviceModel::nvBlock();
        }
        device.set_responder(&model);
        IopSetTestPort(device.port());
        MiStCommPrefs *p = SharedGlobal.CommPrefs;
        snprintf(p->NetworkAddr, sizeof p->NetworkAddr, "127.0.0.1");
        p->ConnectTimeout = 5.0f;
        p->SockBufsize = 61440;
        SharedGlobal.VerifyCtrlStep = 0;
        drv.onAdvance = [this](unsigned ms) { clock.advance(ms); };
        drv.pump();
    }
    void TearDown() override {
        if (SharedGlobal.CommLink != nullptr)
            NetNodeClose(&SharedGlobal);
        IopSetTestPort(0);
        device.set_responder(nullptr);
        EXPECT_EQ(device.failures(), "");
        drv.onAdvance = nullptr;
        doc.reset();
        if (mainWnd.m_hWnd != nullptr)
            mainWnd.DestroyWindow();
        if (SharedGlobal.LogFile != nullptr) {
            fclose(SharedGlobal.LogFile);
            SharedGlobal.LogFile = nullptr;
        }
        in.reset();
        afxtest::DriverTest::TearDown();
    }
    ~MainUiTestOf() override {
        std::error_code ec;
        if (!install_.empty())
            std::filesystem::remove_all(install_, ec);
    }

    // The device model's state changed under its lock, as the link's thread reads it.
    void changeDevice(const std::function<void(DeviceModel::State &)> &change) {
        std::lock_guard<std::mutex> lock(model.mutex());
        change(model.state());
    }
    void storeSetup(const std::string &text) {
        changeDevice([&](DeviceModel::State &s) { mainuitest::storeSetup(s, text); });
    }

    // The texts of the boxes shown so far, without key marks.
    std::vector<std::string> boxTexts() const {
        std::vector<std::string> out;
        for (const auto &b : drv.boxes)
            out.push_back(plain(b.text));
        return out;
    }
    bool told(const std::string &part) const {
        for (const auto &t : boxTexts())
            if (contains(t, part))
                return true;
        return false;
    }
    // The requests the device saw, as the model names them ("ControlPanel ?", ...).
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        for (const auto &e : model.events())
            out.push_back(e.application + " " + e.request);
        return out;
    }
    static std::string text(CWnd &dlg, int id) {
        CString t;
        dlg.GetDlgItemText(id, t);
        return t.str();
    }
    static std::string caption(CWnd &w) {
        CString t;
        w.GetWindowText(t);
        return t.str();
    }
    bool enabled(CWnd &dlg, int id) const { return drv.enabled(dlg.GetDlgItem(id)->m_hWnd); }
    int check(CWnd &dlg, int id) const { return drv.check(dlg.GetDlgItem(id)->m_hWnd); }

    std::string install_ = testctl::ctlInstallation();
    std::unique_ptr<qemfixture::Instance> in;
    CWinApp app;
    CWnd mainWnd;
    std::unique_ptr<Doc> doc;
    FakeDevice device;
    DeviceModel model;
    SteppedClock clock{&device};
};

using MainUiTest = MainUiTestOf<>;

} // namespace mainuitest
