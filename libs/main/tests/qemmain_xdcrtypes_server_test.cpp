// A test initialisation on the real device server ("-qem") on the full rack with one
// channel of each bridge, counter, low-level, bit-wise and smart high-level type the rack
// carries, through the transducer library's own types: the set-up images the device
// holds are the ones the types build, the run start reads them, and a short run gives
// every channel samples. On the same rack the desktop's view of the DIO counters, a bridge
// reading and the run numbers is the device's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kivboards.h"
#include "kivfiles.h"
#include "kivmstack.h"
#include "kivparms.h"
#include "msgtable.h"
#include "qemfixture.h"
#include "fullrack_server.h"
#include "qemgolden.h"
#include "vesk/testing/server.h"

using qemfixture::Instance;
using qemfixture::readAll;
using qemgolden::toldText;

namespace qemmain_xdcrtypes_server_test {

// The types come from the installation alone: no transducer library loaded ahead of it.
class XdcrTypes : public qemgolden::FullRackServerTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(writeBootFiles());
        ASSERT_NO_FATAL_FAILURE(qemgolden::startFullRackServer(root_, rack_, server_));
        ASSERT_NO_FATAL_FAILURE(installTypes(qemgolden::realChannelInstallation, false));
    }
};

// One channel of each type the full rack carries, stored by a time history.
const char *const kChannels =
    "[ChanItem_1]\nPrefix=XDMS_BRIDGE\nNodeName=127.0.0.1\nNumIDs=1\nID_1=br\nConnector=Brg_3.c03\n"
    "SampleRate=100\nFS_Min_1=-1000\nFS_Max_1=1000\nCalDate=01/02/26\nCalSlope=1000\nCalIntercept=0\n"
    "CalExpSpan=0\nCalSteps=2\nCalMode_1=Defined Value\nCalEngValue_1=0\nCalSigValue_1=0\n"
    "CalMode_2=Defined Span\nCalEngValue_2=1000\nCalSigValue_2=1\nPrerunZeroMode=Never\n"
    "Filter=Butterworth 8P\nBreakFreq=15\nExcitMode=1\nExcitProportional=TRUE\nBridge_Type=3\n"
    "Bridge_Resist=350\nGageFactor=2.1\nBridgeFactor=1\nShuntTarget=1\nDoLeadWireCorr=FALSE\n"
    "ExLeadWireOhms=0\n\n"
    "[ChanItem_2]\nPrefix=XDMS_LOLEV\nNodeName=127.0.0.1\nNumIDs=1\nID_1=ll\nConnector=LoLev_4.c02\n"
    "SampleRate=100\nFS_Min_1=-0.005\nFS_Max_1=0.005\nCalDate=01/02/26\nCalSlope=1\nCalIntercept=0\nCalSteps=2\nCalMode_1=Defined Value\nCalEngValue_1=0\n"
    "CalSigValue_1=0\nCalMode_2=Defined Span\nCalEngValue_2=1\nCalSigValue_2=1\nPrerunZeroMode=Never\nExcitMode=2\nExcitProportional=TRUE\n"
    "Filter=Butterworth 8P\nBreakFreq=15\nBridge_Type=1\nBridge_Resist=350\nSixWireShunt=0\nShuntTarget=0\n"
    "DoLeadWireCorr=FALSE\nExLeadWireOhms=0\n\n"
    "[ChanItem_3]\nPrefix=XDMS_HLSS\nNodeName=127.0.0.1\nNumIDs=1\nID_1=hs\nConnector=HLSS_7.c02\n"
    "SampleRate=100\nFS_Min_1=-10\nFS_Max_1=10\nCalDate=01/02/26\nCalSlope=1\nCalIntercept=0\nCalSteps=2\nCalMode_1=Defined Value\nCalEngValue_1=0\n"
    "CalSigValue_1=0\nCalMode_2=Defined Span\nCalEngValue_2=1\nCalSigValue_2=1\nPrerunZeroMode=Never\nXdcrMode=1\n"
    "ExcitRange=24\nFilter=Butterworth 8P\nBreakFreq=15\nSmartType=None\n\n"
    "[ChanItem_4]\nPrefix=XDMS_DIGPC\nNodeName=127.0.0.1\nNumIDs=1\nID_1=pc\nConnector=MPB_0.c02\n"
    "SampleRate=100\nFS_Min_1=0\nFS_Max_1=1000\nCalDate=01/02/26\nCalSlope=1\nCalIntercept=0\nCalSteps=2\nCalMode_1=Defined Value\nCalEngValue_1=0\n"
    "CalSigValue_1=0\nCalMode_2=Defined Span\nCalEngValue_2=1\nCalSigValue_2=1\nPrerunZeroMode=Never\n"
    "XdcrMode=Pulse Rate\n\n"
    "[ChanItem_5]\nPrefix=XDMS_DIOPC\nNodeName=127.0.0.1\nNumIDs=1\nID_1=dp\nConnector=DIO_5.bpc3\n"
    "SampleRate=100\nFS_Min_1=0\nFS_Max_1=1000\nCalDate=01/02/26\nCalSlope=1\nCalIntercept=0\nCalSteps=2\nCalMode_1=Defined Value\nCalEngValue_1=0\n"
    "CalSigValue_1=0\nCalMode_2=Defined Span\nCalEngValue_2=1\nCalSigValue_2=1\nPrerunZeroMode=Never\n"
    "XdcrMode=Pulse Rate\n\n"
    "[ChanItem_6]\nPrefix=XDMS_DIGBWI\nNodeName=127.0.0.1\nNumIDs=2\nID_1=b1\nID_2=b2\nConnector=MPB_0.bwi\n"
    "SampleRate=100\nBit_1=1\nBit_2=4\n\n"
    "[ChanItem_7]\nPrefix=XDMS_DIOBWI\nNodeName=127.0.0.1\nNumIDs=2\nID_1=d1\nID_2=d2\nConnector=DIO_5.cbwi\n"
    "SampleRate=100\nBit_1=12\nBit_2=7\n\n"
    "[DataItem_1]\nPrefix=MS_TIMHIS\nNodeName=127.0.0.1\nID=TH1\nInputChs=9\nInputCh_1=br\nInputCh_2=ll\n"
    "InputCh_3=hs\nInputCh_4=pc\nInputCh_5=dp\nInputCh_6=b1\nInputCh_7=b2\nInputCh_8=d1\nInputCh_9=d2\n"
    "Connector=n/a\nTrigCond=Always On\nTrigChan=\nDataType=Float32\nHaveTimeChan=0\nPCMStorage=0\n\n";

TEST_F(XdcrTypes, InitialiseAndRun) {
    Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
    ASSERT_TRUE(in.loaded()) << in.error();
    IopSetTestPort(KIV_LINK_PORT);
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "e2e.bat");
    ASSERT_NO_FATAL_FAILURE(qemgolden::loadQueriedSetup(in, server_, "types.qem", 7, kChannels));

    in.host().scriptAnswers({QEM_ANSWER_NO});
    ASSERT_EQ(TAPI_Test_Initialize(), 1) << toldText(in) << in.log();
    EXPECT_EQ(server_.log().find("ERR_BadRequest"), std::string::npos) << server_.log();
    EXPECT_EQ(server_.log().find("mergency"), std::string::npos) << server_.log();

    // Each analog board's set-up image on the device is the one its channel's type builds
    // into a zeroed image of that size.
    ASSERT_EQ(NetNodePrefOpen(&SharedGlobal, 1), 0);
    const struct {
        const char *prefix;
        int index;
        const char *file;
    } boards[] = {{"XDMS_BRIDGE", 12, "\\xdcr\\test.Brg_3"},
                  {"XDMS_LOLEV", 3, "\\xdcr\\test.LoLev_4"},
                  {"XDMS_HLSS", 2, "\\xdcr\\test.HLSS_7"}};
    for (const auto &b : boards) {
        SCOPED_TRACE(b.prefix);
        void *data = nullptr;
        uint32_t size = 0;
        ASSERT_TRUE(MemBufFromKIVFile(&SharedGlobal, &data, &size, b.file));
        const std::string device(static_cast<const char *>(data), size);
        free(data);
        _genchan *c = SharedGlobal.ChanList;
        while (c != nullptr && strcmp(c->Prefix, b.prefix) != 0)
            c = c->Next;
        ASSERT_NE(c, nullptr);
        char board[KIV_CONNID_SIZE] = {};
        int32_t slot = -1;
        ASSERT_TRUE(GenXdcrConnIDParse(b.index, c->ConnID, board, &slot));
        using XdcrFile = int32_t (*)(_genchan *, int32_t, int32_t, void *);
        auto build = reinterpret_cast<XdcrFile>(in.host().find((std::string(b.prefix) + "XdcrFile").c_str()));
        ASSERT_NE(build, nullptr);
        std::string expected(size, '\0');
        ASSERT_EQ(build(c, 1, slot, expected.data()), 1);
        EXPECT_EQ(device, expected);
        EXPECT_NE(device, std::string(size, '\0'));
    }
    NetNodeClose(&SharedGlobal);

    // The run start reads every set-up: the run goes, stops and ends without a refused
    // request or an emergency shutdown.
    ASSERT_EQ(TAPI_Test_RunStart("types"), 1) << toldText(in) << server_.log();
    TSpeKIVTestStatus status{};
    TGenKIVRunState request{};
    long dataSize = -1;
    ASSERT_EQ(TAPI_GetKIV_TestStatus(&status, &request, &dataSize), 1);
    EXPECT_EQ(status.RunState.RunStarted, 1u);
    ASSERT_EQ(TAPI_Test_RunStop(), 1) << toldText(in) << server_.log();
    ASSERT_EQ(TAPI_Test_End(), 1) << toldText(in);
    EXPECT_EQ(server_.log().find("ERR_BadRequest"), std::string::npos) << server_.log();
    EXPECT_EQ(server_.log().find("mergency"), std::string::npos) << server_.log();
}

}  // namespace qemmain_xdcrtypes_server_test

namespace qemmain_xdcrtypes_server_test {

// The device's RAM disk file at a path, read over the link.
std::string deviceFile(const char *path) {
    if (NetNodePrefOpen(&SharedGlobal, 1) != 0)
        return "";
    void *data = nullptr;
    uint32_t size = 0;
    std::string out;
    if (MemBufFromKIVFile(&SharedGlobal, &data, &size, path))
        out.assign(static_cast<const char *>(data), size);
    free(data);
    NetNodeClose(&SharedGlobal);
    return out;
}

// The desktop and the device give the same answer about the same hardware: the DIO banks
// whose counters channels may use, a bridge channel's located voltage, and the numbers of
// the runs.
TEST_F(XdcrTypes, DesktopAndDeviceAgree) {
    Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
    ASSERT_TRUE(in.loaded()) << in.error();
    IopSetTestPort(KIV_LINK_PORT);
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "e2e.bat");
    ASSERT_NO_FATAL_FAILURE(qemgolden::loadQueriedSetup(in, server_, "agree.qem", 7, kChannels));
    in.host().scriptAnswers({QEM_ANSWER_NO});
    ASSERT_EQ(TAPI_Test_Initialize(), 1) << toldText(in) << in.log();

    // A bridge channel's located voltage, per volt of the excitation the device applied,
    // is what the rack puts on its input (2.5 V on channel 2). The locate takes the
    // channels the last request named: the rezero names this one.
    char br[] = "br";
    char *ids[] = {br};
    ASSERT_EQ(TAPI_Test_PrerunRezero(1, ids), 1) << toldText(in) << server_.log();
    const std::string settings = deviceFile("\\system\\.Brg_3");
    ASSERT_GE(settings.size(), 8u + 440u * 3u);
    float excitation = 0;
    memcpy(&excitation, settings.data() + 8 + 440 * 2 + 436, 4);
    ASSERT_GT(excitation, 0.0f);
    ASSERT_EQ(PQemMain->OpenNetwork(), 1);
    ASSERT_EQ(PQemMain->OpenControlPanel(), 1);
    float located = 0;
    EXPECT_EQ(GetBridgeVoltage(SharedGlobal.CommLink, "Brg_3.c03", 2, &located), 1);
    PQemMain->CloseControlPanel();
    PQemMain->CloseNetwork();
    EXPECT_NEAR(located, 2.5f / excitation, 0.01f);

    // Run numbers: the run the desktop reads in the status is the run the device writes
    // into its data set, and the second run follows the first.
    for (uint16_t run : {1, 2}) {
        SCOPED_TRACE(run);
        ASSERT_EQ(TAPI_Test_RunStart("agree"), 1) << toldText(in) << server_.log();
        TSpeKIVTestStatus status{};
        TGenKIVRunState request{};
        long dataSize = -1;
        ASSERT_EQ(TAPI_GetKIV_TestStatus(&status, &request, &dataSize), 1);
        const uint16_t desktop = static_cast<uint16_t>(status.RunParms[40] | status.RunParms[41] << 8);
        EXPECT_EQ(desktop, run);
        ASSERT_EQ(TAPI_Test_RunStop(), 1) << toldText(in) << server_.log();
        std::ifstream rd(root_.path("/dev/ramdisk"), std::ios::binary);
        const std::string disk((std::istreambuf_iterator<char>(rd)), std::istreambuf_iterator<char>());
        EXPECT_NE(disk.find("DF_XdcrRezero_" + std::to_string(desktop) + '\0'), std::string::npos);
        EXPECT_EQ(disk.find("DF_XdcrRezero_" + std::to_string(desktop + 1) + '\0'), std::string::npos);
    }
    // DIO counters. The rack's DIO board runs "DIO_2VBC": the device counts on banks A and
    // B, and sets up the counters of those banks only; the desktop lends bank A to
    // vehicle-bus modules and offers channels bank B alone.
    _genhard *dio = nullptr;
    for (uint32_t i = 0; i < SharedGlobal.NumHard; ++i)
        if (strcmp(SharedGlobal.HardItems[i]->BoardID, "DIO_5") == 0)
            dio = SharedGlobal.HardItems[i];
    ASSERT_NE(dio, nullptr);
    ASSERT_NE(dio->Avail, nullptr);
    std::ifstream t(root_.path("/dev/vesk/dio5.transcript"));
    const std::string sent((std::istreambuf_iterator<char>(t)), std::istreambuf_iterator<char>());
    int32_t lent = 0;
    GetDIOFirmwareVBB_Banks(dio, nullptr, &lent);
    EXPECT_EQ(lent, 1);
    const char *const banks[] = {"IO_BANK_A", "IO_BANK_B", "IO_BANK_C"};
    const bool counting[] = {true, true, false};
    for (int b = 0; b < 3; ++b) {
        SCOPED_TRACE(banks[b]);
        const bool deviceCounts =
            sent.find(std::string("SET LUN=") + banks[b] + " PULSE_COUNTER_RUN=OFF") != std::string::npos;
        EXPECT_EQ(deviceCounts, counting[b]) << sent;
        for (int c = 0; c < 6; ++c) {
            if (b == 1 && c == 2)
                continue; // the setup's counter channel holds bank B's third counter
            EXPECT_EQ(dio->Avail[b * 26 + c] != 0, deviceCounts && b >= lent) << c;
        }
    }

    ASSERT_EQ(TAPI_Test_End(), 1) << toldText(in);
    EXPECT_EQ(server_.log().find("mergency"), std::string::npos) << server_.log();
}

}  // namespace qemmain_xdcrtypes_server_test
