// Test initialisation against the real device server ("-qem") on the default rack: the
// queried hardware with two function generators stored by a time history is initialised
// through the host's C function, and the device's files are what was sent.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>

#include <filesystem>

#include "kivfiles.h"
#include "kivmstack.h"
#include "qemfixture.h"
#include "qemgolden.h"
#include "qemserver.h"
#include "shim.h"
#include "vesk/testing/server.h"

using qemfixture::Instance;
using qemfixture::readAll;

namespace {

// The desktop's pauses step the device's loop timer instead of spending time: each pause
// between two polls is one tick the device has taken before the next poll.
struct TickClock {
    vesk::testing::ServerProcess *server;
    static DWORD now(void *) {
        return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
    }
    static void wait(void *self, DWORD) {
        auto *c = static_cast<TickClock *>(self);
        // A server that does not take its tick makes the command fail, not the test hang.
        c->server->step_ticks(1);
        c->server->wait_ticks_taken(std::chrono::seconds(2));
    }
    static int waitFd(void *, int fd, short events, DWORD ms) {
        struct pollfd p = {fd, events, 0};
        const int n = poll(&p, 1, static_cast<int>(ms));
        return n < 0 ? -1 : (n == 0 ? 0 : p.revents);
    }
};

class InitServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vesk::testing::write_boot_files(root_));
        qemserver::writeDataBases(root_);
        // Data sets as Wud files only: no Yub stream, which would need a card.
        if (wudOnly_) {
            ASSERT_TRUE(root_.write_enable_file("WUD\n"));
        }
        ASSERT_TRUE(rack_.start());
        qemserver::start(server_);
        if (HasFatalFailure())
            return;
        install_ = qemgolden::hardwareInstallation();
        ASSERT_FALSE(install_.empty());
    }
    void TearDown() override {
        IopSetTestPort(0);
        if (server_.running())
            server_.stop();
        if (!install_.empty())
            std::filesystem::remove_all(install_);
    }
    // Loads the queried hardware with two function generators stored by a time history.
    void loadGenerators(Instance &in) {
        IopSetTestPort(KIV_LINK_PORT);
        snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "e2e.bat");
        ASSERT_EQ(TAPI_Setup_CommPrefs("127.0.0.1", 5.0f, 61440), 1) << server_.log();
        ASSERT_EQ(TAPI_Setup_HardwareQuery(), 1) << server_.log();
        ASSERT_EQ(TAPI_Setup_SaveToPCFile(in.path("queried.qem").c_str()), 1);
        const std::string text = qemserver::withGenerators(readAll(in.path("queried.qem")));
        ASSERT_FALSE(text.empty());
        qemfixture::writeAll(in.path("run.qem"), text);
        ASSERT_EQ(TAPI_Setup_LoadFromPCFile(in.path("run.qem").c_str()), 1) << in.log();
        SharedGlobal.RemoteControlMode = 0;
        SharedGlobal.DIO_RemoteControlMode = 0;
    }
    // The host's C function, with the device's loop stepped once before each poll.
    int32_t initialize() {
        TickClock ticks{&server_};
        const TQemClock clock = {TickClock::now, TickClock::wait, TickClock::waitFd, &ticks};
        TAPI_Unix_SetClock(&clock);
        const int32_t result = TAPI_Test_Initialize();
        TAPI_Unix_SetClock(nullptr);
        return result;
    }
    bool wudOnly_ = true;
    vesk::testing::DeviceRoot root_;
    vesk::testing::RackProcess rack_{root_};
    vesk::testing::ServerProcess server_{root_};
    std::string install_;
};

TEST_F(InitServer, GeneratorsIntoATimeHistory) {
    Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
    ASSERT_TRUE(in.loaded()) << in.error();
    ASSERT_NE(in.handle(), nullptr);
    loadGenerators(in);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(initialize(), 1) << server_.log();
    // What the unattended steps kept from the screen is no box.
    for (const auto &n : in.host().notices())
        if (n.shown)
            ADD_FAILURE() << "told: " << n.text;

    // What the device holds is what was sent.
    ASSERT_EQ(NetNodePrefOpen(&SharedGlobal, 1), 0);
    auto deviceFile = [](const char *path) {
        void *data = nullptr;
        uint32_t size = 0;
        std::string out;
        if (MemBufFromKIVFile(&SharedGlobal, &data, &size, path))
            out.assign(static_cast<const char *>(data), size);
        free(data);
        return out;
    };
    const std::string script = deviceFile("\\batch\\test.bat");
    EXPECT_NE(script.find("LINX_setup %engine.0"), std::string::npos) << script;
    EXPECT_NE(script.find("MODULE_load XDSIMFG xdsimfg"), std::string::npos) << script;
    EXPECT_EQ(deviceFile("\\last\\test.rtd"), std::string(72, '\0'));
    EXPECT_EQ(deviceFile("\\batch\\test.rtd").size(), 2u * 52u);
    EXPECT_EQ(deviceFile("\\pcmcia\\config").size(), 76u);
    EXPECT_EQ(deviceFile("\\refshunt\\test.rsc"), std::string(4, '\0'));
    EXPECT_FALSE(deviceFile("\\setup\\test.qem").empty());
    // The device's test is initialised, with the run parameters that were sent.
    ASSERT_EQ(ControlLinkOpen(&SharedGlobal, 1), 1);
    TGenKIVRunState state{};
    EXPECT_EQ(GetKIVRunState(SharedGlobal.CommLink, &state), 1);
    uint8_t parms[KIV_RUNPARMS_SIZE] = {};
    EXPECT_EQ(GetKIVRunParms(SharedGlobal.CommLink, parms), 1);
    ControlLinkClose(&SharedGlobal);
    NetNodeClose(&SharedGlobal);
    // The device's words count when nonzero.
    EXPECT_NE(state.TestInitialized, 0u);
    EXPECT_EQ(state.RunStarted, 0u);
    EXPECT_EQ(state.PostRunTasks, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(parms + 48)), "run");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(parms + 304)), "test");
}

// With data sets written as Yub streams and no storage device to take them, the device
// drops the initialise request and says why in its status flags: the host that called
// the C function is told so at once, not after the device wait ran out.
class InitServerWithoutCard : public InitServer {
protected:
    InitServerWithoutCard() { wudOnly_ = false; }
};

TEST_F(InitServerWithoutCard, TheDeviceReasonIsTold) {
    Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
    ASSERT_TRUE(in.loaded()) << in.error();
    loadGenerators(in);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(initialize(), 0) << server_.log();
    std::string texts;
    for (const auto &n : in.host().notices())
        texts += n.text + "\n";
    EXPECT_NE(texts.find("Test initialize has been aborted by the KIV!"), std::string::npos) << texts;
    EXPECT_NE(texts.find("PCMAccessError"), std::string::npos) << texts;
    EXPECT_EQ(texts.find("timed out on a KIV control task"), std::string::npos) << texts;
}

} // namespace
