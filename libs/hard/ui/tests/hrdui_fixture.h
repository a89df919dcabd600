// The hardware dialogs' tests: the utility, link and hardware libraries and the dialog
// companion loaded through the host as the program loads them, a main window, the fake
// device on loopback (its device model with a board stack) under the stepped clock,
// and hardware items made through their kind's operations, as the hardware window
// makes them.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include <memory>
#include <string>
#include <vector>

#include "boardstack.h"
#include "devicemodel.h"
#include "fakedevice.h"
#include "hardui.h"
#include "kivmstack.h"
#include "mfc/afxtest.h"
#include "msgtable.h"
#include "qem_calldll.h"
#include "qem_global.h"
#include "qem_hardmods.h"
#include "qemhost.h"
#include "vesk/testing/dialog_log.h"
#include "qemmsiop.h"
#include "qemprofile.h"

namespace hrduitest {

using qemhost::Host;
using vesk::testing::BoardStack;
using vesk::testing::DeviceModel;
using vesk::testing::FakeDevice;
using vesk::testing::SteppedClock;

constexpr const char *kNode = "127.0.0.1";
using ConfigProc = int32_t (*)(_genhard *);

// The device wait state as the board task drives it.
inline int g_waitBegun = 0, g_waitEnded = 0;
inline int WaitBegin() { return ++g_waitBegun, 1; }
inline int WaitEnd() { return ++g_waitEnded, 1; }

// The utility, link and hardware libraries and the dialog companion loaded through the
// host as the program loads them, their messages, the recording hooks, and a main window
// with the companions installed: the start-up of every hardware dialog test.
inline void LoadHardUi(Host &host, AfxDriver &drv, CWinApp &app, CWnd &mainWnd) {
    std::string error;
    ASSERT_TRUE(host.load({QEMMSUTL_PATH, QEMMSUTLUI_PATH, KIVMSTACK_PATH, QEMMSHRD_PATH, QEMMSHRDUI_PATH}, &error))
        << error;
    ASSERT_TRUE(host.loadAllMessages());
    ASSERT_TRUE(host.loadMessages(QEMMSHRD_MESSAGE_FILE));
    ASSERT_TRUE(host.installRecordingHooks());
    ASSERT_TRUE(mainWnd.Create(nullptr, "Qem", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 400, 300), nullptr, 0));
    app.m_pMainWnd = &mainWnd;
    drv.pump();
    ASSERT_EQ(QemUtlUiInstall(), 1);
    ASSERT_EQ(Host::function<int (*)()>("HardUiInstall")(), 1);
}

// A setup of the hardware kinds (each its own prefix) on the one node, at 100 kHz, with
// its communication object made; the caller keeps the kinds and the node alive.
inline void MakeHardSetup(std::unique_ptr<TSharedGlobal> &g, std::vector<TBaseModuleEntry> &mods, _netnode &node,
                          std::initializer_list<const char *> kinds, int32_t connectTimeout) {
    g = std::make_unique<TSharedGlobal>();
    g->MasterSampleRate = 100000.0f;
    Host::function<void (*)(TSharedGlobal *)>("AssignSetupKeyStrings")(g.get());
    for (const char *k : kinds) {
        TBaseModuleEntry &e = mods.emplace_back();
        snprintf(e.name, sizeof e.name, "%s", k);
        snprintf(e.prefix, sizeof e.prefix, "%s", k);
    }
    g->HardMods = mods.data();
    g->NumHardMods = static_cast<int32_t>(mods.size());
    snprintf(node.NodeName, sizeof node.NodeName, "%s", kNode);
    node.ConnectTimeout = connectTimeout;
    node.SockBufsize = 61440;
    g->NodeList = &node;
    g->NumNodes = 1;
    ASSERT_NE(CreateMiStCommObject(g.get()), nullptr);
}

class HardDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        IopSetTestPort(device.port());
        device.set_responder(&model);
        model.setExtension(&stack);
        ASSERT_NO_FATAL_FAILURE(LoadHardUi(host, drv, app, mainWnd));
        g_waitBegun = g_waitEnded = 0;
        SetInitKIVWaitProc(WaitBegin);
        SetExitKIVWaitProc(WaitEnd);
        ASSERT_NO_FATAL_FAILURE(MakeHardSetup(g, mods, node,
                                              {"MS_HILEV", "MS_LOLEV", "MS_HLSS", "MS_BRIDGE", "MS_MDI", "MS_DIO",
                                               "MS_VBUS", "MS_CATPCM", "MS_CATECM", "MS_MPBSER", "MS_DIOGPS", "MS_DIOVBB"},
                                              10));
    }
    void TearDown() override {
        std::string all;
        for (const auto &f : drv.failures)
            all += f + "\n";
        EXPECT_TRUE(drv.failures.empty()) << all;
        for (_genhard *h : items) {
            if (h->ModuleLoaded)
                CallDLL(nullptr, (std::string(h->Prefix) + "Destroy").c_str(), h);
            free(h);
        }
        if (g && g->CommLink != nullptr) {
            CloseSubLink(g.get());
            NetNodeClose(g.get());
            FreeMiStCommObject(g.get());
            DestroyNetworkObject();
            g->CommLink = nullptr;
        }
        SetInitKIVWaitProc(nullptr);
        SetExitKIVWaitProc(nullptr);
        SetUserNotifyProc(nullptr);
        mainWnd.DestroyWindow();
        app.m_pMainWnd = nullptr;
        model.setExtension(nullptr);
        device.set_responder(nullptr);
        IopSetTestPort(0);
        host.unload();
    }

    static ConfigProc config(const char *prefix) {
        return Host::function<ConfigProc>((std::string(prefix) + "Config").c_str());
    }

    // An item of the kind on the device's node, Init run, as the setup holds it after a
    // query of this board.
    _genhard *item(const char *prefix, const vesk::testing::StackBoard &board) {
        auto *h = static_cast<_genhard *>(calloc(1, sizeof(_genhard)));
        snprintf(h->BoardID, sizeof h->BoardID, "%s", board.id.c_str());
        snprintf(h->NodeName, sizeof h->NodeName, "%s", kNode);
        snprintf(h->CodeVersion, sizeof h->CodeVersion, "%s", board.version.c_str());
        snprintf(h->SerialNum, sizeof h->SerialNum, "%s", board.serial.c_str());
        for (size_t i = 0; i < mods.size(); ++i)
            if (strcmp(mods[i].prefix, prefix) == 0) {
                h->TypeIdx = static_cast<int32_t>(i);
                h->Prefix = mods[i].prefix;
            }
        h->Shared = g.get();
        h->Section = section;
        items.push_back(h);
        EXPECT_EQ(CallDLL(nullptr, (std::string(prefix) + "Init").c_str(), h), 1);
        h->ModuleLoaded = 1;
        return h;
    }

    // A copy of the item, as the hardware window hands an entry one.
    _genhard *copyOf(_genhard *h) {
        auto *c = static_cast<_genhard *>(calloc(1, sizeof(_genhard)));
        memcpy(c, h, sizeof(_genhard));
        c->Next = nullptr;
        items.push_back(c);
        EXPECT_EQ(CallDLL2(nullptr, (std::string(h->Prefix) + "Copy").c_str(), reinterpret_cast<intptr_t>(h),
                           reinterpret_cast<intptr_t>(c)),
                  1);
        return c;
    }
    // The item's keys as its kind's Save writes them.
    std::string saved(_genhard *h) {
        TQEMWriteProfileState *state = nullptr;
        EXPECT_EQ(CreateQEMWriteProfiler(64, &state), 1);
        int32_t count = 0;
        auto save = Host::function<int32_t (*)(_genhard *, int32_t *, TQEMWriteProfileState *)>(
            (std::string(h->Prefix) + "Save").c_str());
        EXPECT_EQ(save(h, &count, state), 1);
        const std::string path = tempPath();
        EXPECT_EQ(FlushQEMWriteProfiler(path.c_str(), state), 1);
        DestroyQEMWriteProfiler(state);
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        unlink(path.c_str());
        return ss.str();
    }
    // A new item of the kind loaded from the keys.
    _genhard *loaded(const char *prefix, const std::string &keys) {
        _genhard *h = item(prefix, BoardStack::lowLevel("B1"));
        const std::string path = tempPath();
        std::ofstream(path) << keys;
        TQEMReadProfileState *state = nullptr;
        EXPECT_EQ(CreateQEMReadProfiler(0, path.c_str(), 64, &state), 1);
        auto load = Host::function<int32_t (*)(_genhard *, TQEMReadProfileState *)>((std::string(prefix) + "Load").c_str());
        EXPECT_EQ(load(h, state), 1);
        DestroyQEMReadProfiler(state);
        unlink(path.c_str());
        return h;
    }
    // A fresh installation folder with the given folders beneath it, made the setup's
    // installation; the caller removes it.
    std::string installRoot(std::initializer_list<const char *> folders) {
        std::string root = tempPath();
        unlink(root.c_str());
        for (const char *f : folders)
            std::filesystem::create_directories(root + "/" + f);
        snprintf(g->Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s", root.c_str());
        return root;
    }
    static std::string tempPath() {
        char path[] = "/tmp/hrduiXXXXXX";
        const int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        if (fd >= 0)
            close(fd);
        return path;
    }

    std::vector<std::string> requests() const { return vesk::testing::ControlRequests(model); }
    // Every box and notice, in the order each kind came.
    std::vector<std::string> boxTexts() const { return vesk::testing::BoxAndNoticeTexts(drv, host); }

public:
    FakeDevice device;
    SteppedClock clock{&device};
    DeviceModel model;
    BoardStack stack;
    Host host;
    AfxDriver drv;
    CWinApp app;
    CWnd mainWnd;
    std::unique_ptr<TSharedGlobal> g;
    std::vector<TBaseModuleEntry> mods;
    _netnode node{};
    std::vector<_genhard *> items;
    char section[16] = "HardItem_1";
};

} // namespace hrduitest
