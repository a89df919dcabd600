// The whole-test fixture on the real device server ("-qem"): the boot files, a PC card,
// the rack, the server, the library's installation, and a thread stepping the device's
// loop timer and master clock while the library waits; the queried hardware with two
// generators stored by a time history.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "kivmstack.h"
#include "msgtable.h"
#include "qemfixture.h"
#include "qemgolden.h"
#include "qemserver.h"
#include "sim/devices.h"
#include "vesk/testing/server.h"

namespace qemrun {

using qemfixture::Instance;
using qemfixture::readAll;

constexpr uint32_t kTicks = 0x803C;

// What the library told, for a failure's message.
inline std::string told(Instance &in) {
    std::string out;
    for (const auto &n : in.host().notices())
        out += n.text + "\n";
    return out;
}

class TestRun : public ::testing::Test {
protected:
    void boot(const std::string &rack) {
        ASSERT_TRUE(vesk::testing::write_boot_files(root_));
        // A storage device for the Yub data of a run.
        ASSERT_TRUE(root_.write("/var/state/hd_ident", "  function: 4\n"));
        // ... mounted as the PC card.
        ASSERT_TRUE(root_.write("/proc/mounts", "/dev/hda1 /hd vfat rw 0 0\n"));
        std::filesystem::create_directories(root_.path("/hd/Vesk"));
        ASSERT_TRUE(rack_.start(rack));
        qemserver::start(server_);
        if (HasFatalFailure())
            return;
        install_ = qemgolden::hardwareInstallation();
        ASSERT_FALSE(install_.empty());
        // The device's loop timer and master clock go on while the library waits on it.
        ticker_ = std::thread([this] {
            const std::string window = root_.path("/dev/mem");
            while (!stop_) {
                if (!holdClock_)
                    sim_window_poke16(window, kTicks, static_cast<uint16_t>(sim_window_peek16(window, kTicks) + 400));
                if (!server_.step_ticks(1) || !server_.wait_ticks_taken())
                    break;
                ++ticked_;
                usleep(2000);
            }
        });
    }
    void TearDown() override {
        stop_ = true;
        if (ticker_.joinable())
            ticker_.join();
        IopSetTestPort(0);
        if (server_.running())
            server_.stop();
        if (!install_.empty())
            std::filesystem::remove_all(install_);
        if (HasFailure())
            fprintf(stderr, "server:\n%s\n", server_.log().c_str());
    }
    // The queried hardware with two generators stored by a time history; with `slow`, a
    // third between them, c: a sine like a but of 4000 samples a period, whose extremes
    // change from frame to frame of the device.
    void loadRunSetup(Instance &in, bool slow = false) {
        ASSERT_EQ(TAPI_Setup_CommPrefs("127.0.0.1", 5.0f, 61440), 1) << server_.log();
        ASSERT_EQ(TAPI_Setup_HardwareQuery(), 1) << server_.log();
        ASSERT_EQ(TAPI_Setup_SaveToPCFile(in.path("queried.qem").c_str()), 1);
        std::string text = readAll(in.path("queried.qem"));
        for (const auto &[from, to] : {std::pair<std::string, std::string>{"NumChanItems=0", slow ? "NumChanItems=3" : "NumChanItems=2"},
                                       {"NumDataItems=0", "NumDataItems=1"}}) {
            const size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            text.replace(at, from.size(), to);
        }
        const std::string a = "Prefix=XDSIMFG\nNodeName=127.0.0.1\nNumIDs=1\nID_1=a\nConnector=n/a\nSampleRate=1000\n"
                              "FS_Min_1=-10\nFS_Max_1=10\nFGMode=Sine\nScale=2\nOffset=0.5\nPeriodSamples=100\n\n";
        const std::string b = "Prefix=XDSIMFG\nNodeName=127.0.0.1\nNumIDs=1\nID_1=b\nConnector=n/a\nSampleRate=1000\n"
                              "FS_Min_1=-10\nFS_Max_1=10\nFGMode=Square\nPeriodSamples=50\n\n";
        const std::string c = "Prefix=XDSIMFG\nNodeName=127.0.0.1\nNumIDs=1\nID_1=c\nConnector=n/a\nSampleRate=1000\n"
                              "FS_Min_1=-10\nFS_Max_1=10\nFGMode=Sine\nScale=2\nOffset=0.5\nPeriodSamples=4000\n\n";
        text += "\n[ChanItem_1]\n" + a + "[ChanItem_2]\n" + (slow ? c + "[ChanItem_3]\n" : std::string()) + b;
        text += std::string("[DataItem_1]\nPrefix=MS_TIMHIS\nNodeName=127.0.0.1\nID=TH1\n") +
                (slow ? "InputChs=3\nInputCh_1=a\nInputCh_2=c\nInputCh_3=b\n" : "InputChs=2\nInputCh_1=a\nInputCh_2=b\n") +
                "Connector=n/a\nTrigCond=Always On\nTrigChan=\nDataType=Float32\nHaveTimeChan=0\nPCMStorage=1\n\n";
        qemfixture::writeAll(in.path("run.qem"), text);
        ASSERT_EQ(TAPI_Setup_LoadFromPCFile(in.path("run.qem").c_str()), 1) << in.log();
    }
    TGenKIVRunState runState() {
        TSpeKIVTestStatus status{};
        TGenKIVRunState request{};
        long size = -1;
        EXPECT_EQ(TAPI_GetKIV_TestStatus(&status, &request, &size), 1) << server_.log();
        return status.RunState;
    }
    uint16_t runNumber() {
        TSpeKIVTestStatus status{};
        TGenKIVRunState request{};
        long size = -1;
        EXPECT_EQ(TAPI_GetKIV_TestStatus(&status, &request, &size), 1);
        return static_cast<uint16_t>(status.RunParms[40] | status.RunParms[41] << 8);
    }

    vesk::testing::DeviceRoot root_;
    vesk::testing::RackProcess rack_{root_};
    vesk::testing::ServerProcess server_{root_};
    std::string install_;
    std::thread ticker_;
    std::atomic<bool> stop_{false};
    std::atomic<long> ticked_{0}; // ticks the device has taken
    // While set, the thread steps only the loop timer: the master clock keeps its own pace.
    std::atomic<bool> holdClock_{false};
};

} // namespace qemrun
