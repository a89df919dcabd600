// An ended test's data set on the real device server ("-qem") stays uploadable after a
// bridge channel the test never had is calibrated by its internal shunt: the calibration
// sends the channel's filter to the device, which puts it behind the data set in its RAM
// disk, and the upload after it gives the same file as the one before it.
#include "qemrun_fixture.h"

#include <dlfcn.h>
#include <string.h>

#include <string>
#include <vector>

#include "qemchan.h"

using qemfixture::Instance;
using qemfixture::readAll;
using qemrun::TestRun;
using qemrun::told;

namespace {

// A full bridge of 350 ohms on the bridge board's first channel, calibrated by its
// 100 K shunt.
const char kBridge[] =
    "[ChanItem_3]\nPrefix=XDMS_BRIDGE\nNodeName=127.0.0.1\nNumIDs=1\nID_1=br\nUnits_1=ustrain\n"
    "Connector=Brg_3.c01\nSampleRate=100\nFS_Min_1=-2500\nFS_Max_1=2500\nCalDate=01/02/26\nCalSlope=1000\n"
    "CalIntercept=0\nCalExpSpan=0\nCalSteps=2\nCalMode_1=PreShunt Value\nCalEngValue_1=0\nCalSigValue_1=0\n"
    "CalMode_2=100 KOhm Span\nCalEngValue_2=-436\nCalSigValue_2=0\nPrerunZeroMode=Never\n"
    "Filter=Butterworth 8P\nBreakFreq=15\nExcitMode=1\nExcitProportional=TRUE\nBridge_Type=1\n"
    "Bridge_Resist=350\nGageFactor=2\nBridgeFactor=4\nShuntTarget=0\nSixWireShunt=0\nDoLeadWireCorr=FALSE\n"
    "ExLeadWireOhms=0\n\n";

// The names of the device's RAM-disk files in store order, read from the tree: the chain of
// 148-byte entry heads from the root (next entry at 12, name at 24).
std::vector<std::string> ramDiskNames(const std::string &disk) {
    const auto word = [&](uint64_t at) -> uint32_t {
        if (at + 4 > disk.size())
            return 0;
        return static_cast<uint8_t>(disk[at]) | static_cast<uint8_t>(disk[at + 1]) << 8 |
               static_cast<uint8_t>(disk[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(disk[at + 3])) << 24;
    };
    std::vector<std::string> names;
    for (uint64_t at = word(84 + 12); at != 0 && at + 148 <= disk.size();) {
        names.emplace_back(disk.c_str() + at + 24, strnlen(disk.c_str() + at + 24, 32));
        const uint32_t next = word(at + 12);
        at = next > at ? next : 0;
    }
    return names;
}

class CalUpload : public TestRun {
protected:
    void SetUp() override {
        // The transducer library first: the host finds operations by name over every loaded
        // library, and the fixture's channel library keeps aliases of some types.
        chn_ = dlopen(QEMMSCHN_PATH, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(chn_, nullptr) << dlerror();
        ASSERT_NO_FATAL_FAILURE(boot(vesk::testing::RackProcess::default_rack()));
        // The bridge type of the transducer library beside the queried hardware's.
        std::filesystem::remove_all(install_);
        install_ = qemgolden::realChannelInstallation();
        ASSERT_FALSE(install_.empty());
    }
    void TearDown() override {
        TestRun::TearDown();
        if (chn_ != nullptr)
            dlclose(chn_);
    }
    _genchan *channel(const char *id) {
        for (_genchan *c = SharedGlobal.ChanList; c != nullptr; c = c->Next)
            if (c->NumIDs > 0 && strcmp(c->IDs[0], id) == 0)
                return c;
        return nullptr;
    }
    void *chn_ = nullptr;
};

TEST_F(CalUpload, EndedTestUploadsTheSameFileAfterAShuntCalibration) {
    Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
    ASSERT_TRUE(in.loaded()) << in.error();
    IopSetTestPort(KIV_LINK_PORT);
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "e2e.bat");
    ASSERT_NO_FATAL_FAILURE(loadRunSetup(in));

    // A test run on the PC card, stopped and ended without an upload.
    in.host().scriptAnswers({QEM_ANSWER_NO});
    ASSERT_EQ(TAPI_Test_Initialize(), 1) << told(in);
    ASSERT_EQ(TAPI_Test_RunStart("cal"), 1) << told(in);
    const long from = ticked_;
    while (ticked_ < from + 300 && !stop_)
        usleep(1000);
    ASSERT_EQ(TAPI_Test_RunStop(), 1) << told(in);
    ASSERT_EQ(TAPI_Test_End(), 1) << told(in);
    ASSERT_EQ(runState().TestInitialized, 0u);

    // The upload before any calibration.
    ASSERT_EQ(TAPI_Test_GetDataFile(in.path("before.wud").c_str()), 1) << told(in) << server_.log();
    const std::string before = readAll(in.path("before.wud"));
    ASSERT_FALSE(before.empty());
    const std::vector<std::string> stored = ramDiskNames(root_.read("/dev/ramdisk"));
    ASSERT_FALSE(stored.empty());
    ASSERT_EQ(stored.back().rfind("\\data\\", 0), 0u) << stored.back();

    // A bridge channel added to the setup and calibrated by its internal shunt.
    std::string text = readAll(in.path("run.qem"));
    const size_t count = text.find("NumChanItems=2");
    ASSERT_NE(count, std::string::npos);
    text.replace(count, strlen("NumChanItems=2"), "NumChanItems=3");
    qemfixture::writeAll(in.path("cal.qem"), text + "\n" + kBridge);
    ASSERT_EQ(TAPI_Setup_LoadFromPCFile(in.path("cal.qem").c_str()), 1) << in.log();
    _genchan *br = channel("br");
    ASSERT_NE(br, nullptr) << in.log();
    auto *gen = static_cast<_genxdcr *>(br->XdcrRec);
    const float slope = gen->CalSlope;
    in.host().clearRecords();
    const auto calRun = reinterpret_cast<decltype(&BridgeCalRun)>(dlsym(chn_, "BridgeCalRun"));
    ASSERT_NE(calRun, nullptr) << dlerror();
    EXPECT_EQ(calRun(CalRunRequest{br, nullptr, 0, br->XdcrRec, 0, 0.0f, 0, 1}), 1) << told(in) << server_.log();
    EXPECT_NE(gen->CalSlope, slope);
    // The calibration left a file of its own behind the data set.
    const std::vector<std::string> after = ramDiskNames(root_.read("/dev/ramdisk"));
    ASSERT_GT(after.size(), stored.size());
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + static_cast<long>(stored.size())), stored);
    EXPECT_NE(after.back().rfind("\\data\\", 0), 0u) << after.back();

    // The upload after it is the same file.
    in.host().clearRecords();
    ASSERT_EQ(TAPI_Test_GetDataFile(in.path("after.wud").c_str()), 1) << told(in) << server_.log();
    EXPECT_EQ(readAll(in.path("after.wud")), before);
    EXPECT_EQ(told(in).find("corrupt"), std::string::npos) << told(in);
    EXPECT_EQ(server_.log().find("refused"), std::string::npos) << server_.log();

    // A new test still starts on the device: the ended test's files go (the card's too,
    // when asked).
    ASSERT_EQ(TAPI_Setup_LoadFromPCFile(in.path("run.qem").c_str()), 1) << in.log();
    in.host().scriptAnswers({QEM_ANSWER_YES});
    EXPECT_EQ(TAPI_Test_Initialize(), 1) << told(in) << server_.log();
    EXPECT_EQ(runState().TestInitialized, 1u);
}

} // namespace
