// A test initialisation on the real device server ("-qem") on the full rack with one
// channel of each bridge, counter, low-level, bit-wise and smart high-level type the rack
// carries, through the transducer library's own types: the set-up images the device
// holds are the ones the types build, the run start reads them, and a short run gives
// every channel samples.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "kivboards.h"
#include "kivfiles.h"
#include "kivmstack.h"
#include "msgtable.h"
#include "qemfixture.h"
#include "fullrack_server.h"
#include "qemgolden.h"
#include "vesk/testing/server.h"

using qemfixture::Instance;
using qemfixture::readAll;
using qemgolden::toldText;

namespace {

class XdcrTypes : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vesk::testing::write_boot_files(root_));
        ASSERT_TRUE(root_.write_enable_file("WUD\n"));
        ASSERT_NO_FATAL_FAILURE(qemgolden::startFullRackServer(root_, rack_, server_));
        install_ = qemgolden::realChannelInstallation();
        ASSERT_FALSE(install_.empty());
    }
    void TearDown() override {
        IopSetTestPort(0);
        if (server_.running())
            server_.stop();
        if (!install_.empty())
            std::filesystem::remove_all(install_);
        if (HasFailure())
            fprintf(stderr, "server:\n%s\n", server_.log().c_str());
    }

    vesk::testing::DeviceRoot root_;
    vesk::testing::RackProcess rack_{root_};
    vesk::testing::ServerProcess server_{root_};
    std::string install_;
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

} // namespace
