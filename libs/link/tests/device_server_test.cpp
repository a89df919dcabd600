// The link library against the real device server ("-qem") on the default rack: the node
// open and its socket parameters, the status, the settings, run parameters, run request
// and clock round trips, the log copy, the file delete and the reset.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "kivmstack.h"
#include "qemhost.h"
#include "vesk/testing/server.h"

namespace {

using vesk::testing::DeviceRoot;
using vesk::testing::ServerProcess;

uint32_t u32At(const std::string &s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(s.at(at + static_cast<size_t>(i)));
    return v;
}

class DeviceServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The main job's default rack, its boards played by simrack.
        ASSERT_TRUE(vesk::testing::write_boot_files(root_));
        ASSERT_TRUE(rack_.start());
        ASSERT_TRUE(server_.start({"-no-fork", "-qem", "-db", "/Vesk/hw.db"}));
        ASSERT_TRUE(server_.wait_listening()) << server_.log();
        ASSERT_TRUE(server_.wait_log("BOOT_v4.8")) << server_.log();
        // The link port may take a moment more on a loaded machine.
        int fd = -1;
        for (int i = 0; i < 200 && (fd = vesk::testing::connect_tcp(KIV_LINK_PORT)) < 0; ++i)
            usleep(50000);
        ASSERT_GE(fd, 0) << server_.log();
        close(fd);
        IopSetTestPort(KIV_LINK_PORT);
        IopSetRequestCap(0);
        std::string error;
        ASSERT_TRUE(host_.load({QEMMSUTL_PATH, KIVMSTACK_PATH}, &error)) << error;
        ASSERT_TRUE(host_.loadAllMessages());
        ASSERT_TRUE(host_.installRecordingHooks());
        shared_ = std::make_unique<TSharedGlobal>();
        snprintf(shared_->Paths[4], QEM_PATH_LEN, "%s", "/opt/qem");
        ASSERT_NE(CreateMiStCommObject(shared_.get()), nullptr);
        snprintf(shared_->CommPrefs->NetworkAddr, sizeof shared_->CommPrefs->NetworkAddr, "127.0.0.1");
        shared_->CommPrefs->ConnectTimeout = 5.0f;
        shared_->CommPrefs->SockBufsize = 61440;
        shared_->MasterSampleRate = 100000.0f;
    }
    void TearDown() override {
        if (shared_ && shared_->CommLink != nullptr) {
            CloseSubLink(shared_.get());
            NetNodeClose(shared_.get());
        }
        if (shared_)
            FreeMiStCommObject(shared_.get());
        DestroyNetworkObject();
        IopSetTestPort(0);
        if (server_.running())
            server_.stop();
    }

    // The node opened by the preference and its control sub-link.
    void open() {
        ASSERT_EQ(NetNodePrefOpen(shared_.get(), 0), 0) << server_.log();
        ASSERT_EQ(ControlLinkOpen(shared_.get(), 0), 1) << server_.log();
    }
    MiStCommObject *comm() { return shared_->CommLink; }
    bool noticed(const std::string &part) const {
        for (const auto &n : host_.notices())
            if (n.text.find(part) != std::string::npos)
                return true;
        return false;
    }

    DeviceRoot root_;
    vesk::testing::RackProcess rack_{root_};
    ServerProcess server_{root_};
    qemhost::Host host_;
    std::unique_ptr<TSharedGlobal> shared_;
};

// The device starts without socket parameters: the first open writes the read time-out
// and the buffer size into the non-volatile file; a second open finds them and writes
// nothing.
TEST_F(DeviceServer, FirstOpenStoresTheSocketParametersTheSecondWritesNothing) {
    ASSERT_EQ(NetNodePrefOpen(shared_.get(), 0), 0) << server_.log();
    const std::string nv = root_.read("/Vesk/nvfram.fil");
    ASSERT_GE(nv.size(), 35u) << server_.log();
    EXPECT_EQ(u32At(nv, 27), 10000u);
    EXPECT_EQ(u32At(nv, 31), 61440u);
    struct stat first {};
    ASSERT_EQ(stat(root_.path("/Vesk/nvfram.fil").c_str(), &first), 0);
    NetNodeClose(shared_.get());
    DestroyNetworkObject();

    ASSERT_EQ(NetNodePrefOpen(shared_.get(), 0), 0) << server_.log();
    struct stat second {};
    ASSERT_EQ(stat(root_.path("/Vesk/nvfram.fil").c_str(), &second), 0);
    EXPECT_EQ(second.st_mtim.tv_sec, first.st_mtim.tv_sec);
    EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
    EXPECT_EQ(root_.read("/Vesk/nvfram.fil"), nv);
    EXPECT_TRUE(host_.notices().empty());
}

TEST_F(DeviceServer, StatusAndSettingsRoundTrips) {
    open();
    // The status twice: the second read finds nothing new to report.
    TSpeKIVTestStatus st{};
    TSpeKIVErrStatus err{};
    ASSERT_EQ(ReadKIVStatus(comm(), &st, &err, 1), 1) << server_.log();
    ASSERT_EQ(ReadKIVStatus(comm(), &st, &err, 1), 1) << server_.log();
    EXPECT_TRUE(host_.notices().empty()) << host_.notices()[0].text;

    // Non-volatile settings: what is set is read back.
    ASSERT_EQ(SetKIVResetOpts(comm(), 1, 0), 1) << server_.log();
    uint32_t a = 7, b = 7;
    ASSERT_EQ(GetKIVResetOpts(comm(), &a, &b), 1);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 0u);
    ASSERT_EQ(SetKIVAOMInvert(comm(), 1), 1);
    uint32_t invert = 0;
    ASSERT_EQ(GetKIVAOMInvert(comm(), &invert), 1);
    EXPECT_EQ(invert, 1u);

    // Run parameters: the device keeps its own seven words at 392 and takes the rest.
    uint8_t before[KIV_RUNPARMS_SIZE];
    ASSERT_EQ(GetKIVRunParms(comm(), before), 1);
    uint8_t parms[KIV_RUNPARMS_SIZE];
    for (size_t i = 0; i < sizeof parms; ++i)
        parms[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(SetKIVRunParms(comm(), parms), 1) << server_.log();
    uint8_t after[KIV_RUNPARMS_SIZE];
    ASSERT_EQ(GetKIVRunParms(comm(), after), 1);
    for (size_t i = 0; i < sizeof after; ++i) {
        if (i >= 392 && i < 420)
            EXPECT_EQ(after[i], before[i]) << "device byte " << i;
        else
            EXPECT_EQ(after[i], parms[i]) << "byte " << i;
    }

    // The run request as written, but for the words 0, 5 and 6 the device sets from its
    // own state; the run state of a device without a setup.
    uint8_t request[KIV_RUNREQUEST_SIZE];
    memset(request, 0x5A, sizeof request);
    ASSERT_EQ(SetKIVRunRequest(comm(), request), 1);
    uint8_t back[KIV_RUNREQUEST_SIZE] = {};
    ASSERT_EQ(GetKIVRunRequest(comm(), back), 1);
    EXPECT_EQ(memcmp(back + 4, request + 4, 16), 0);
    EXPECT_EQ(u32At(std::string(reinterpret_cast<char *>(back), sizeof back), 0), 0u);
    EXPECT_EQ(u32At(std::string(reinterpret_cast<char *>(back), sizeof back), 24), 0u);
    TGenKIVRunState state{};
    ASSERT_EQ(GetKIVRunState(comm(), &state), 1);
    EXPECT_EQ(state.TestInitialized, 0u);

    // The clock as set, to the second.
    struct tm set {};
    set.tm_year = 126;
    set.tm_mon = 11;
    set.tm_mday = 12;
    set.tm_hour = 10;
    set.tm_min = 20;
    set.tm_sec = 30;
    timegm(&set); // the day of the year goes on the wire
    ASSERT_EQ(SetKIVTime(comm(), &set), 1) << server_.log();
    struct tm got {};
    int outOfRange = 1;
    ASSERT_EQ(GetKIVTime(comm(), &got, &outOfRange), 1);
    EXPECT_EQ(outOfRange, 0);
    EXPECT_EQ(got.tm_year, 126);
    EXPECT_EQ(got.tm_mon, 11);
    EXPECT_EQ(got.tm_mday, 12);
    EXPECT_EQ(got.tm_hour, 10);
    EXPECT_EQ(got.tm_min, 20);
    EXPECT_LE(got.tm_sec - 30, 2);
}

TEST_F(DeviceServer, LogCopyHoldsTheLogBook) {
    open();
    const std::string path = ::testing::TempDir() + "device_log_" + std::to_string(getpid()) + ".txt";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CopyKIVLog2PCFile(shared_.get(), f), 1) << server_.log();
    fclose(f);
    FILE *r = fopen(path.c_str(), "r");
    ASSERT_NE(r, nullptr);
    std::string copied;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, r)) > 0;)
        copied.append(buf, n);
    fclose(r);
    remove(path.c_str());
    EXPECT_NE(copied.find("<** LogBook Start **>"), std::string::npos) << copied;
    EXPECT_NE(copied.find("BOOT_v4.8"), std::string::npos) << copied;
    EXPECT_NE(copied.find("<** LogBook End **>"), std::string::npos) << copied;
    // The slot table after the log book names the rack's boards, not the invisible one.
    const std::string slots = copied.substr(copied.find("<** LogBook End **>"));
    EXPECT_NE(slots.find("Brg_3"), std::string::npos) << slots;
    EXPECT_EQ(slots.find("Brg_4"), std::string::npos) << slots;
    EXPECT_TRUE(host_.notices().empty());
}

TEST_F(DeviceServer, FileDeleteAndReset) {
    open();
    EXPECT_EQ(ClearKIVFiles(comm()), 1) << server_.log();

    // The reset ends the server process; the library only waits for it.
    EXPECT_EQ(ResetKIV(comm()), 1);
    EXPECT_GE(server_.wait_exit(), 0) << server_.log();
}

} // namespace
