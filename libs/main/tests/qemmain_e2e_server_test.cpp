// The test library driven by a host through its C functions against the real device
// server ("-qem") on the default rack: the link preferences, the hardware query with its
// instructions file and the device's data bases, a setup of two function generators
// stored by a time history, the check without a device and the hardware check.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "kivmstack.h"
#include "qemfixture.h"
#include "qemgolden.h"
#include "qemserver.h"
#include "vesk/testing/server.h"

using qemfixture::Instance;
using qemfixture::readAll;

namespace {

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vesk::testing::write_boot_files(root_));
        qemserver::writeDataBases(root_);
        ASSERT_TRUE(rack_.start());
        qemserver::start(server_);
        if (HasFatalFailure())
            return;
        install_ = qemgolden::hardwareInstallation();
        ASSERT_FALSE(install_.empty());
        // The fixture's installation carries data bases of its own for the channel dialogs;
        // here the installation starts without any, so what is found after a query is what
        // the device gave.
        for (const char *kind : {"VBus_db", "CatP_db", "CatE_db", "MSer_db", "DGPS_db"}) {
            std::filesystem::remove_all(install_ + "/" + kind);
            std::filesystem::create_directories(install_ + "/" + kind);
        }
    }
    void TearDown() override {
        IopSetTestPort(0);
        if (server_.running())
            server_.stop();
        if (!install_.empty())
            std::filesystem::remove_all(install_);
    }
    vesk::testing::DeviceRoot root_;
    vesk::testing::RackProcess rack_{root_};
    vesk::testing::ServerProcess server_{root_};
    std::string install_;
};

TEST_F(EndToEnd, QuerySetupAndChecks) {
    Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
    ASSERT_TRUE(in.loaded()) << in.error();
    ASSERT_NE(in.handle(), nullptr);
    IopSetTestPort(KIV_LINK_PORT);
    // A host has no one to answer: information and questions are not shown.
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "e2e.bat");

    ASSERT_EQ(TAPI_Setup_CommPrefs("127.0.0.1", 5.0f, 61440), 1) << server_.log();
    ASSERT_EQ(TAPI_Setup_HardwareQuery(), 1) << server_.log();
    EXPECT_FLOAT_EQ(SharedGlobal.MasterSampleRate, 100000.0f);
    std::vector<std::string> boards;
    for (_genhard *h = SharedGlobal.HardList; h != nullptr; h = h->Next)
        boards.push_back(std::string(h->Prefix) + " " + h->BoardID);
    EXPECT_EQ(boards, (std::vector<std::string>{"MS_MPB MPB_0", "MS_BRIDGE Brg_3", "MS_DIO DIO_5"}));
    EXPECT_EQ(TAPI_Setup_IsModified(), 1);
    const std::string instructions = readAll(in.path("Vesk_FirmwareUpdateInfo.txt"));
    EXPECT_NE(instructions.find("*** For Network Node 127.0.0.1 :"), std::string::npos) << instructions;
    EXPECT_EQ(readAll(install_ + "/VBus_db/CAN/j1939.txt"), "J1939 data base\n");
    EXPECT_EQ(readAll(install_ + "/MSer_db/Serial/ascii.txt"), "serial data base\n");
    EXPECT_EQ(readAll(install_ + "/DGPS_db/NMEA/gga.txt"), "GPS data base\n");
    EXPECT_FALSE(std::filesystem::exists(install_ + "/CatP_db/PCM"));

    // The queried hardware with two generators stored by a time history.
    ASSERT_EQ(TAPI_Setup_SaveToPCFile(in.path("queried.qem").c_str()), 1);
    const std::string text = qemserver::withGenerators(readAll(in.path("queried.qem")));
    ASSERT_FALSE(text.empty());
    qemfixture::writeAll(in.path("run.qem"), text);
    ASSERT_EQ(TAPI_Setup_LoadFromPCFile(in.path("run.qem").c_str()), 1) << in.log();
    EXPECT_EQ(SharedGlobal.NumChan, 2u);
    EXPECT_EQ(SharedGlobal.NumData, 1u);
    EXPECT_NE(in.log().find("Errors = 0, Warnings = 0"), std::string::npos) << in.log();

    EXPECT_EQ(TAPI_Setup_VerifyForInitialize_NoComm(), 1);
    EXPECT_EQ(PHardMod->VerifyKIVHardList(), 1) << server_.log();
    // What the unattended steps kept from the screen is no box.
    for (const auto &n : in.host().notices())
        if (n.shown)
            ADD_FAILURE() << "told: " << n.text;
}

// The data bases of the device again: equal files leave nothing behind, a changed one
// replaces the installed one (a host proceeds), a folder name that is not plain is
// skipped, and a link placed in the installation is not followed.
TEST_F(EndToEnd, DataBasesFetchedAgain) {
    ASSERT_TRUE(root_.write("/usr/setup/databases/VBus/bad.name/x.txt", "hostile\n"));
    std::filesystem::create_directories(install_ + "/elsewhere");
    std::filesystem::create_symlink(install_ + "/elsewhere", install_ + "/DGPS_db/NMEA");
    Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
    ASSERT_TRUE(in.loaded()) << in.error();
    ASSERT_NE(in.handle(), nullptr);
    IopSetTestPort(KIV_LINK_PORT);
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "e2e.bat");
    ASSERT_EQ(TAPI_Setup_CommPrefs("127.0.0.1", 5.0f, 61440), 1) << server_.log();
    PQemMain->FileInitNew();
    ASSERT_EQ(PQemMain->OpenNetwork(), 1);
    ASSERT_EQ(PQemMain->OpenControlPanel(), 1);
    EXPECT_EQ(PHardMod->UploadVirtResFiles(1), 1);
    EXPECT_EQ(readAll(install_ + "/VBus_db/CAN/j1939.txt"), "J1939 data base\n");
    EXPECT_FALSE(std::filesystem::exists(install_ + "/VBus_db/bad.name"));
    // Equal: no scratch file stays.
    EXPECT_EQ(PHardMod->UploadVirtResFiles(1), 1);
    EXPECT_FALSE(std::filesystem::exists(install_ + "/VBus_db/CAN/j1939.tmp"));
    // Changed on the device: the installed file is replaced.
    ASSERT_TRUE(root_.write("/usr/setup/databases/VBus/CAN/j1939.txt", "J1939 data base, second edition\n"));
    EXPECT_EQ(PHardMod->UploadVirtResFiles(1), 1);
    EXPECT_EQ(readAll(install_ + "/VBus_db/CAN/j1939.txt"), "J1939 data base, second edition\n");
    EXPECT_FALSE(std::filesystem::exists(install_ + "/VBus_db/CAN/j1939.tmp"));
    // A link where the interface folder belongs: refused, nothing written through it.
    EXPECT_EQ(PHardMod->UploadVirtResFiles(5), 0);
    EXPECT_FALSE(std::filesystem::exists(install_ + "/elsewhere/gga.txt"));
    EXPECT_FALSE(std::filesystem::exists(install_ + "/elsewhere/gga.tmp"));
    PQemMain->CloseControlPanel();
    PQemMain->CloseNetwork();
}

} // namespace
