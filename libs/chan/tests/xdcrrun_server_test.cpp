// A test initialisation and run on the real device server ("-qem") on the full rack with
// high-level and universal digital channels of the transducer library's own types, driven
// through the test library as the desktop drives it: each board's set-up image on the
// device is the one its type builds, the run start reads the set-ups without a refusal,
// and the stored samples are what the rack's boards give.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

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

// The real-types installation with the universal digital, high-level and thermocouple
// types as well.
std::string installation() {
    const std::string dir = qemgolden::realChannelInstallation();
    if (dir.empty())
        return dir;
    std::string res = readAll(dir + "/QemMSRes.ini");
    const std::string last = "Chan_10=DIO_Bitwise_Input XDMS_DIOBWI qemmschn.dll\n";
    const size_t at = res.find(last), count = res.find("NumChanMods=10\n");
    if (at == std::string::npos || count == std::string::npos)
        return "";
    res.insert(at + last.size(), "Chan_11=Universal_Digital XDMS_UDBIN qemmschn.dll\n"
                                 "Chan_12=High_Level XDMS_HILEV qemmschn.dll\n"
                                 "Chan_13=Isolated_Thermocouple XDMS_ISOTC qemmschn.dll\n"
                                 "Chan_14=Thermocouple XDMS_STDTC qemmschn.dll\n"
                                 "Chan_15=DIO_VBM_Parameter XDMS_DIOVBB qemmschn.dll\n"
                                 "Chan_16=DIO_VBM_Message XDDIOVBMMSG qemmschn.dll\n");
    res.replace(count, strlen("NumChanMods=10\n"), "NumChanMods=16\n");
    qemfixture::writeAll(dir + "/QemMSRes.ini", res);
    return dir;
}

float floatAt(const std::string &b, size_t at) {
    float v = 0;
    memcpy(&v, b.data() + at, sizeof v);
    return v;
}

// Whether the bytes hold n float32 samples one after another (from any byte) of which
// each satisfies `fits`, given the offset of its first byte.
bool holdsSamples(const std::string &b, size_t n, const std::function<bool(size_t)> &fits) {
    for (size_t at = 0; at + 4 * n <= b.size(); ++at) {
        size_t k = 0;
        while (k < n && fits(at + 4 * k))
            ++k;
        if (k == n)
            return true;
    }
    return false;
}

class XdcrRun : public qemgolden::FullRackServerTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(writeBootFiles());
        // A PC card for the run's data.
        ASSERT_TRUE(root_.write("/var/state/hd_ident", "  function: 4\n"));
        ASSERT_TRUE(root_.write("/proc/mounts", "/dev/hda1 /hd vfat rw 0 0\n"));
        std::filesystem::create_directories(root_.path("/hd/Vesk"));
        ASSERT_NO_FATAL_FAILURE(qemgolden::startFullRackServer(root_, rack_, server_, [](std::string &rack) {
            // The standard thermocouple board's first channel of bank B reads 22.5 degrees.
            const std::string std_tc = "/dev/vesk/stc9\t32\t21.0\t";
            const size_t tc = rack.find(std_tc);
            ASSERT_NE(tc, std::string::npos);
            rack.replace(tc, std_tc.size(), "/dev/vesk/stc9\t32\t21.0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,22.5\t");
        }, keep_vbm_));
        ASSERT_NO_FATAL_FAILURE(installTypes(installation));
    }

    // The high-level board's inputs in volts from now on, written for the rack process,
    // which says when its board has them.
    void inputs(const std::string &volts) {
        const std::string path = root_.path("/dev/vesk/hlb1.inputs");
        {
            std::ofstream(path + ".new") << volts;
        }
        ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
        for (int i = 0; i < 2000; ++i) {
            std::ifstream taken(path + ".taken");
            std::stringstream text;
            text << taken.rdbuf();
            if (text.str() == volts)
                return;
            usleep(5000);
        }
        FAIL() << "the rack did not take " << volts;
    }

    _genchan *channel(const char *id) {
        for (_genchan *c = SharedGlobal.ChanList; c != nullptr; c = c->Next)
            if (c->NumIDs > 0 && strcmp(c->IDs[0], id) == 0)
                return c;
        return nullptr;
    }
    // What the device's PC card holds, in bytes.
    uintmax_t cardBytes() {
        uintmax_t total = 0;
        std::error_code ec;
        for (const auto &e : std::filesystem::recursive_directory_iterator(root_.path("/hd/Vesk"), ec))
            if (e.is_regular_file(ec))
                total += e.file_size(ec);
        return total;
    }
    std::string deviceFile(const char *name) {
        void *data = nullptr;
        uint32_t size = 0;
        if (!MemBufFromKIVFile(&SharedGlobal, &data, &size, name))
            return "";
        std::string out(static_cast<const char *>(data), size);
        free(data);
        return out;
    }
    // Starts the run, lets the device's clocks (which run on their own) go until the PC
    // card holds `bytes` more than the start wrote, stops it, fetches the data set and
    // ends the test, without a refused request or an emergency shutdown; the data set.
    std::string runFor(Instance &in, uintmax_t bytes) {
        EXPECT_EQ(TAPI_Test_RunStart("types"), 1) << toldText(in) << server_.log();
        TSpeKIVTestStatus status{};
        TGenKIVRunState request{};
        long dataSize = -1;
        EXPECT_EQ(TAPI_GetKIV_TestStatus(&status, &request, &dataSize), 1);
        EXPECT_EQ(status.RunState.RunStarted, 1u);
        const uintmax_t started = cardBytes();
        for (int i = 0; i < 600 && cardBytes() < started + bytes; ++i)
            usleep(50000);
        EXPECT_EQ(TAPI_Test_RunStop(), 1) << toldText(in) << server_.log();
        EXPECT_EQ(TAPI_Test_GetDataFile(in.path("run.wud").c_str()), 1) << toldText(in);
        EXPECT_EQ(TAPI_Test_End(), 1) << toldText(in);
        EXPECT_EQ(server_.log().find("ERR_BadRequest"), std::string::npos) << server_.log();
        EXPECT_EQ(server_.log().find("mergency"), std::string::npos) << server_.log();
        return readAll(in.path("run.wud"));
    }
    // The board's set-up image on the device equals what the channels' type builds into a
    // zeroed image of that size (slot by the card device set's connector rule), and is not
    // all zeros.
    void sameImage(const char *file, size_t size, const char *prefix, int index, std::vector<const char *> ids) {
        SCOPED_TRACE(file);
        const std::string device = deviceFile(file);
        ASSERT_EQ(device.size(), size);
        std::string expected(size, '\0');
        using XdcrFile = int32_t (*)(_genchan *, int32_t, int32_t, void *);
        for (const char *id : ids) {
            char board[KIV_CONNID_SIZE] = {};
            int32_t slot = -1;
            ASSERT_NE(channel(id), nullptr) << id;
            ASSERT_TRUE(GenXdcrConnIDParse(index, channel(id)->ConnID, board, &slot));
            ASSERT_EQ(type<XdcrFile>(std::string(prefix) + "XdcrFile")(channel(id), 1, slot, expected.data()), 1);
        }
        EXPECT_EQ(device, expected);
        EXPECT_NE(device, std::string(size, '\0'));
    }
    template <typename F>
    F type(const std::string &name) {
        return reinterpret_cast<F>(dlsym(chn_, name.c_str()));
    }

    bool keep_vbm_ = false;
};

const char *const kCal = "CalDate=01/02/26\nCalSteps=2\nCalMode_1=Defined Value\nCalEngValue_1=0\nCalSigValue_1=0\n"
                         "CalMode_2=Defined Span\nCalEngValue_2=1\nCalSigValue_2=1\nPrerunZeroMode=Never\n";

// Two high-level channels (direct input, one with slope 2 and intercept 1) and a channel
// of each of the universal board's three connector kinds (an input line, a pulse counter,
// a quadrature counter), stored by a time history.
std::string channels() {
    std::string s;
    auto item = [&s](int n, const std::string &body) {
        s += "[ChanItem_" + std::to_string(n) + "]\nNodeName=127.0.0.1\nNumIDs=1\n" + body + kCal + "\n";
    };
    item(1, "Prefix=XDMS_HILEV\nID_1=h1\nConnector=HiLev_1.c01\nSampleRate=100\nFS_Min_1=-10\nFS_Max_1=10\n"
            "CalSlope=2\nCalIntercept=1\nXdcrMode=0\n");
    item(2, "Prefix=XDMS_HILEV\nID_1=h2\nConnector=HiLev_1.c02\nSampleRate=100\nFS_Min_1=-10\nFS_Max_1=10\n"
            "CalSlope=1\nCalIntercept=0\nXdcrMode=0\n");
    item(3, "Prefix=XDMS_UDBIN\nID_1=ud\nConnector=UDB_6.di01A\nSampleRate=100\nChanDataType=264\nFS_Min_1=0\n"
            "FS_Max_1=1\nCalSlope=1\nCalIntercept=0\nXdcrMode=Bitwise Input\nThresholdMode=TTL\nLowerThreshold=800\nUpperThreshold=1800\n");
    item(4, "Prefix=XDMS_UDBIN\nID_1=up\nConnector=UDB_6.pc02A\nSampleRate=100\nFS_Min_1=0\nFS_Max_1=1000\n"
            "CalSlope=1\nCalIntercept=0\nXdcrMode=Frequency\nThresholdMode=TTL\nLowerThreshold=800\nUpperThreshold=1800\n");
    item(5, "Prefix=XDMS_UDBIN\nID_1=uq\nConnector=UDB_6.qd03\nSampleRate=100\nChanDataType=800\nFS_Min_1=-100000\n"
            "FS_Max_1=100000\nCalSlope=1\nCalIntercept=0\nXdcrMode=Quad Decoder\nThresholdMode=TTL\n"
            "LowerThreshold=800\nUpperThreshold=1800\n");
    s += "[DataItem_1]\nPrefix=MS_TIMHIS\nNodeName=127.0.0.1\nID=TH1\nInputChs=5\nInputCh_1=h1\nInputCh_2=h2\n"
         "InputCh_3=ud\nInputCh_4=up\nInputCh_5=uq\nConnector=n/a\nTrigCond=Always On\nTrigChan=\nDataType=Float32\n"
         "HaveTimeChan=0\nPCMStorage=1\n\n";
    return s;
}

TEST_F(XdcrRun, HighLevelAndUniversalDigitalSetUpsRunOnTheRack) {
    Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
    ASSERT_TRUE(in.loaded()) << in.error();
    IopSetTestPort(KIV_LINK_PORT);
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "run.bat");
    ASSERT_NO_FATAL_FAILURE(qemgolden::loadQueriedSetup(in, server_, "types.qem", 5, channels()));
    for (const char *id : {"h1", "h2", "ud", "up", "uq"})
        ASSERT_NE(channel(id), nullptr) << id;
    ASSERT_NO_FATAL_FAILURE(inputs("3,-2"));

    in.host().scriptAnswers({QEM_ANSWER_NO});
    ASSERT_EQ(TAPI_Test_Initialize(), 1) << toldText(in) << in.log();
    EXPECT_EQ(server_.log().find("ERR_BadRequest"), std::string::npos) << server_.log();
    EXPECT_EQ(server_.log().find("mergency"), std::string::npos) << server_.log();

    // Each board's set-up image on the device is the one its channels' type builds into a
    // zeroed image of that size.
    ASSERT_EQ(NetNodePrefOpen(&SharedGlobal, 1), 0);
    ASSERT_NO_FATAL_FAILURE(sameImage("\\xdcr\\test.HiLev_1", 1992, "XDMS_HILEV", 1, {"h1", "h2"}));

    const std::string udb = deviceFile("\\xdcr\\test.UDB_6");
    ASSERT_EQ(udb.size(), 11552u);
    std::string expected(udb.size(), '\0');
    using UdbFile = int32_t (*)(_genchan *, int32_t, void *);
    for (const char *id : {"ud", "up", "uq"}) {
        char board[KIV_CONNID_SIZE] = {};
        int32_t kind = -1, index = -1;
        ASSERT_TRUE(UdbDigConnIDParse(channel(id)->ConnID, board, &kind, &index));
        ASSERT_EQ(type<UdbFile>("XDMS_UDBINXdcrFile")(channel(id), static_cast<int32_t>(1u << index), expected.data()),
                  1);
    }
    EXPECT_EQ(udb, expected);
    EXPECT_NE(udb, std::string(udb.size(), '\0'));
    NetNodeClose(&SharedGlobal);

    // The run start reads every set-up; the run goes for a few blocks of samples (a block
    // of the five channels is 40 samples of each, 680 bytes).
    const std::string data = runFor(in, 4 * 680);
    // The stored blocks hold 40 samples of each channel. The high-level inputs of 3 V and
    // -2 V: h1 in its calibration (2 x 3 + 1), h2 as read.
    auto run = [&](float value) {
        return holdsSamples(data, 40, [&](size_t at) { return floatAt(data, at) == value; });
    };
    EXPECT_TRUE(run(7.0f));
    EXPECT_TRUE(run(-2.0f));
    // The universal board's input line toggles with every sample; its channel stores one
    // byte a sample.
    std::string toggling;
    for (int k = 0; k < 20; ++k)
        toggling += std::string("\0\1", 2);
    EXPECT_NE(data.find(toggling), std::string::npos);
    // Its counter counts evenly, and the frequency channel gives the inverse of the count
    // in clock units: the reciprocals of the samples step evenly.
    EXPECT_TRUE(holdsSamples(
        data, 38,
        [&](size_t at) {
            const double a = floatAt(data, at), b = floatAt(data, at + 4), c = floatAt(data, at + 8);
            return std::isfinite(a) && a > 0 && b > 0 && c > 0 && b < a &&
                   fabs((1 / c - 1 / b) - (1 / b - 1 / a)) < 1e-6 * (1 / c);
        }));
    // The quadrature counter's counts as read (int32): they step evenly.
    auto int32At = [&](size_t at) {
        int32_t v = 0;
        memcpy(&v, data.data() + at, sizeof v);
        return static_cast<int64_t>(v);
    };
    EXPECT_TRUE(holdsSamples(data, 38, [&](size_t at) {
        const int64_t step = int32At(at + 4) - int32At(at);
        return step != 0 && int32At(at + 8) - int32At(at + 4) == step;
    }));
}

// Isolated thermocouple channels on the first two channels of the isolated board and a
// standard one on the standard board, type T at the types' fastest rate, stored by a time
// history.
std::string thermocouples() {
    std::string s;
    auto item = [&s](int n, const std::string &body) {
        s += "[ChanItem_" + std::to_string(n) + "]\nNodeName=127.0.0.1\nNumIDs=1\nSampleRate=5\nFS_Min_1=-200\n"
             "FS_Max_1=400\nCalSlope=1\nCalIntercept=0\nTCType=1\n" + body + kCal + "\n";
    };
    item(1, "Prefix=XDMS_ISOTC\nID_1=i1\nConnector=IsoTC_8.t01\n");
    item(2, "Prefix=XDMS_ISOTC\nID_1=i2\nConnector=IsoTC_8.t02\n");
    item(3, "Prefix=XDMS_STDTC\nID_1=s1\nConnector=StdTC_9.a01\n");
    item(4, "Prefix=XDMS_STDTC\nID_1=s2\nConnector=StdTC_9.b01\n");
    s += "[DataItem_1]\nPrefix=MS_TIMHIS\nNodeName=127.0.0.1\nID=TH1\nInputChs=4\nInputCh_1=i1\nInputCh_2=i2\n"
         "InputCh_3=s1\nInputCh_4=s2\nConnector=n/a\nTrigCond=Always On\nTrigChan=\nDataType=Float32\nHaveTimeChan=0\n"
         "PCMStorage=1\n\n";
    return s;
}

// The initialisation reads the thermocouple set-ups as the types write them, and a run of
// them stores what the rack's boards read, with no data flow error at its start.
TEST_F(XdcrRun, ThermocoupleSetUpsInitialiseAndRunOnTheRack) {
    Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
    ASSERT_TRUE(in.loaded()) << in.error();
    IopSetTestPort(KIV_LINK_PORT);
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "run.bat");
    ASSERT_NO_FATAL_FAILURE(qemgolden::loadQueriedSetup(in, server_, "types.qem", 4, thermocouples()));

    in.host().scriptAnswers({QEM_ANSWER_NO});
    ASSERT_EQ(TAPI_Test_Initialize(), 1) << toldText(in) << in.log();
    ASSERT_EQ(NetNodePrefOpen(&SharedGlobal, 1), 0);
    ASSERT_NO_FATAL_FAILURE(sameImage("\\xdcr\\test.IsoTC_8", 1032, "XDMS_ISOTC", 8, {"i1", "i2"}));
    ASSERT_NO_FATAL_FAILURE(sameImage("\\xdcr\\test.StdTC_9", 4104, "XDMS_STDTC", 9, {"s1", "s2"}));
    NetNodeClose(&SharedGlobal);

    // The run goes for a few blocks: at 5 Hz a block holds two samples of each channel,
    // in the time history's order: i1 and i2 on the isolated board's first two channels
    // (25 and 30 degrees on the rack), s1 on the standard board's first (21).
    const std::string data = runFor(in, 300);
    std::string block;
    for (float v : {25.0f, 25.0f, 30.0f, 30.0f, 21.0f, 21.0f, 22.5f, 22.5f})
        block.append(reinterpret_cast<const char *>(&v), sizeof v);
    const size_t first = data.find(block);
    ASSERT_NE(first, std::string::npos) << data.size();
    // From the first block on, nothing but whole blocks: no sample of a scan the device
    // took for stale or invalid.
    size_t blocks = 0;
    for (size_t at = first; at + block.size() <= data.size() && data.compare(at, block.size(), block) == 0;
         at += block.size())
        ++blocks;
    EXPECT_GE(blocks, 8u);
    EXPECT_EQ(first + blocks * block.size(), data.size());
}

// The DIO board's bank A as a vehicle bus module needs it: 12 V output power, a 2500 mV
// threshold.
void busBank(std::string &qem) {
    for (const auto &[from, to] : {std::pair<std::string, std::string>{"InputThreshold_1=1800", "InputThreshold_1=2500"},
                                   {"OutputPower_1=5", "OutputPower_1=12"}}) {
        const size_t at = qem.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        qem.replace(at, from.size(), to);
    }
}

// The full rack with its vehicle bus module on the DIO board's first bank.
class XdcrRunVbm : public XdcrRun {
protected:
    XdcrRunVbm() { keep_vbm_ = true; }
};

// A high-level channel and two input lines of the DIO board's bank A beside the bus module
// (on its connectors 5-8), stored by a time history.
std::string besideTheBus() {
    return std::string("[ChanItem_1]\nNodeName=127.0.0.1\nNumIDs=1\nPrefix=XDMS_HILEV\nID_1=h1\n"
                       "Connector=HiLev_1.c01\nSampleRate=100\nFS_Min_1=-10\nFS_Max_1=10\nCalSlope=1\n"
                       "CalIntercept=0\nXdcrMode=0\n") +
           kCal + "\n" +
           "[ChanItem_2]\nPrefix=XDMS_DIOBWI\nNodeName=127.0.0.1\nNumIDs=2\nID_1=d1\nID_2=d2\n"
           "Connector=DIO_5.abwi\nSampleRate=100\nBit_1=1\nBit_2=2\n\n"
           "[DataItem_1]\nPrefix=MS_TIMHIS\nNodeName=127.0.0.1\nID=TH1\nInputChs=3\nInputCh_1=h1\n"
           "InputCh_2=d1\nInputCh_3=d2\nConnector=n/a\nTrigCond=Always On\nTrigChan=\nDataType=Float32\n"
           "HaveTimeChan=0\nPCMStorage=1\n\n";
}

// The queried rack with its bus module initialises and runs once the bus module's bank is
// set up for it, and the DIO board's image gives the device the bank's 12 V and 2500 mV.
TEST_F(XdcrRunVbm, QueriedRackWithTheBusModuleRuns) {
    Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
    ASSERT_TRUE(in.loaded()) << in.error();
    IopSetTestPort(KIV_LINK_PORT);
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "run.bat");
    ASSERT_NO_FATAL_FAILURE(qemgolden::loadQueriedSetup(in, server_, "types.qem", 2, besideTheBus(), busBank));
    in.host().scriptAnswers({QEM_ANSWER_NO});
    ASSERT_EQ(TAPI_Test_Initialize(), 1) << toldText(in) << in.log();
    EXPECT_EQ(server_.log().find("ERR_BadRequest"), std::string::npos) << server_.log();
    ASSERT_EQ(NetNodePrefOpen(&SharedGlobal, 1), 0);
    const std::string dio = deviceFile("\\xdcr\\test.DIO_5");
    NetNodeClose(&SharedGlobal);
    ASSERT_GE(dio.size(), 12u);
    uint32_t power = 0, threshold = 0;
    memcpy(&power, dio.data() + 4, 4);
    memcpy(&threshold, dio.data() + 8, 4);
    EXPECT_EQ(power, 12u);
    EXPECT_EQ(threshold, 2500u);
    runFor(in, 4 * 500);
}

// The bus module's CAN interface as the set-up describes it, 500 kbit/s, actively queried.
void busInterface(std::string &qem) {
    ASSERT_NO_FATAL_FAILURE(busBank(qem));
    const size_t vbm = qem.find("ID=VBM_15\n");
    ASSERT_NE(vbm, std::string::npos);
    const std::string none = "NumHardInterfaces=0\n";
    const size_t at = qem.find(none, vbm);
    ASSERT_NE(at, std::string::npos);
    qem.replace(at, none.size(),
                "NumHardInterfaces=1\nHardInterface_1=CAN\nNumDataBases_1=0\nPassiveMode_1=0\nQueryRate_1=10\n"
                "SrcAddrOverride_1=0\nBaudRate_1=500000\n");
    const std::string items = "NumDataItems=1";
    qem.replace(qem.find(items), items.size(), "NumDataItems=2");
}

// Beside the high-level and DIO channels, a J1939 engine speed parameter on the bus
// module's CAN interface (stored by a time history of its own) and the module's bus
// message channel.
std::string onTheBus() {
    return besideTheBus() +
           "[ChanItem_3]\nPrefix=XDMS_DIOVBB\nNodeName=127.0.0.1\nNumIDs=1\nID_1=rpm\nConnector=VBM_15.v001\n"
           "SampleRate=10\nFS_Min_1=0\nFS_Max_1=8000\nCalSlope=1\nCalIntercept=0\n" + std::string(kCal) +
           "VB_SigUnits=rpm\nVB_HardInterface=CAN\nVB_DataBase=j1939.txt\nVB_DBChecksum=1A2B3C\n"
           "VB_AcceptMask=0x00FFFF00\nVB_AcceptValue=0x00F00400\nVB_Request=0x18EA00F9\nVB_DataFormatStr=U16\n"
           "VB_DataBitLength=16\nVB_DataBitPosition=24\nVB_DataFrameSize=12\nVB_DataFrameRate=50\n"
           "VB_SigDataType=784\nVB_SigDataOffset=0\nVB_SigDataScale=0.125\nVB_SigDataMin=0\n"
           "VB_SigDataMax=8031.88\nVB_ActiveQuery=1\nVB_QueryRate=10\nVB_Expires=1.5\nVB_RequestWait=0.2\n"
           "VB_Invalid=8191.88\n\n"
           "[ChanItem_4]\nPrefix=XDDIOVBMMSG\nNodeName=127.0.0.1\nNumIDs=1\nID_1=msg\nConnector=VBM_15\n"
           "VB_HardInterface=CAN\n\n"
           "[DataItem_2]\nPrefix=MS_TIMHIS\nNodeName=127.0.0.1\nID=TH2\nInputChs=1\nInputCh_1=rpm\n"
           "Connector=n/a\nTrigCond=Always On\nTrigChan=\nDataType=Float32\nHaveTimeChan=0\nPCMStorage=1\n\n";
}

// The bus module's parameter and message channels: the parameter's image reaches the
// device as its type builds it, and the test initialises, runs and ends without a refusal
// (the simulated module carries no bus traffic, so there are no samples to look at).
TEST_F(XdcrRunVbm, BusModuleParameterAndMessageChannelsRun) {
    Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
    ASSERT_TRUE(in.loaded()) << in.error();
    IopSetTestPort(KIV_LINK_PORT);
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "run.bat");
    ASSERT_NO_FATAL_FAILURE(qemgolden::loadQueriedSetup(in, server_, "types.qem", 4, onTheBus(), busInterface));
    for (const char *id : {"h1", "d1", "rpm", "msg"})
        ASSERT_NE(channel(id), nullptr) << id;
    in.host().scriptAnswers({QEM_ANSWER_NO});
    ASSERT_EQ(TAPI_Test_Initialize(), 1) << toldText(in) << in.log();
    EXPECT_EQ(server_.log().find("ERR_BadRequest"), std::string::npos) << server_.log();
    EXPECT_EQ(server_.log().find("mergency"), std::string::npos) << server_.log();

    // The module's image is the one the parameter's type builds into a zeroed image, its
    // first slot (connector "v001") filled.
    ASSERT_EQ(NetNodePrefOpen(&SharedGlobal, 1), 0);
    const std::string device = deviceFile("\\xdcr\\test.VBM_15");
    NetNodeClose(&SharedGlobal);
    ASSERT_EQ(device.size(), 41376u);
    std::string expected(device.size(), '\0');
    using FileEx = int32_t (*)(_genchan *, int32_t, int32_t, void *, int32_t *);
    int32_t overridden = -1;
    ASSERT_EQ(type<FileEx>("XDMS_DIOVBBXdcrFileEx")(channel("rpm"), 0, 0, expected.data(), &overridden), 1);
    EXPECT_EQ(device, expected);
    EXPECT_NE(device, std::string(device.size(), '\0'));

    runFor(in, 4 * 500);
    // The module client took the run's parameter: its interface, rate and firmware.
    EXPECT_EQ(server_.log().find("not supported"), std::string::npos) << server_.log();
    EXPECT_EQ(server_.log().find("e_can_bit_timing failed"), std::string::npos) << server_.log();
}

} // namespace
