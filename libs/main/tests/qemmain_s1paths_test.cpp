// Paths of the test commands on the fake device with the transducer library's own channel
// types: at initialisation the processor board's interrupt rate question, bit-wise digital
// outputs under remote control, the PC card preparation with a card, ending a test the
// device still holds and the filter files sent; the shunt numbers of the setup's records.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "devicemodel.h"
#include "fakedevice.h"
#include "kivmstack.h"
#include "qem_xdcrrecs.h"
#include "qemfixture.h"
#include "qemgolden.h"
#include "recordingmain.h"
#include "testcmd.h"

using qemfixture::Instance;
using qemfixture::writeAll;
using vesk::testing::DeviceModel;
using vesk::testing::FakeDevice;
using vesk::testing::SteppedClock;

namespace {

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The hardware comparison with the devices is the hardware list's own: here it passes.
class PathsDoc : public qemfixture::RecordingMain {
public:
    int32_t VerifyTestHardware() override { return 1; }
};

// The processor board of node "nodeA"; a model number up to 9 in the serial number makes
// it a Razaruz board.
std::string mpb(int model, const std::string &card = "PCMCardState=0\n") {
    char sn[32];
    snprintf(sn, sizeof sn, "QXMPB.%02d-0001", model);
    return std::string("Prefix=MS_MPB\nNodeName=nodeA\nID=MPB_0\nCode=v4.8\nSN=") + sn + "\n" + card;
}
const char *const kLowLevelBoard = "Prefix=MS_LOLEV\nNodeName=nodeA\nID=LoLev_4\nCode=v1.0\nSN=LLB-0105\nBadCharData=0\n";

const char *const kBridgeBoard = "Prefix=MS_BRIDGE\nNodeName=nodeA\nID=Brg_3\nCode=v1.0\nSN=QXBRG.02-1\nBadCharData=0\n"
                                 "DaughterBoard=1\n";
const char *const kSmartBoard = "Prefix=MS_HLSS\nNodeName=nodeA\nID=HLSS_7\nCode=v1.2\nSN=QXHLS.01-5\nBadCharData=0\n"
                                "SmartIndex_1=1\nSmartType_1=Full Bridge\nSmartIndex_2=2\nSmartType_2=Half Bridge\n";
// The smart modules of the board's first two channels, as the hardware lists them.
const char *const kSmartItems = "\n[SmartItem_1]\nSN=SMSTRFxU1-1234\nCode=1.0\n\n[SmartItem_2]\nSN=SMSTRHxDZ-1234\nCode=1.0\n";

// A generator that a time history stores, so that every setup has a data mode.
const char *const kGenerator = "Prefix=XDSIMFG\nNodeName=nodeA\nNumIDs=1\nID_1=a\nConnector=n/a\nSampleRate=100\n"
                               "FS_Min_1=-10\nFS_Max_1=10\nFGMode=Sine\nScale=2\nOffset=0.5\nPeriodSamples=100\n";
const char *const kLowLevel =
    "Prefix=XDMS_LOLEV\nNodeName=nodeA\nNumIDs=1\nID_1=ll\nUnits_1=mV\nConnector=LoLev_4.c02\nSampleRate=100\n"
    "FS_Min_1=-0.005\nFS_Max_1=0.005\nCalDate=01/02/26\nCalSlope=1\nCalIntercept=0\nCalSteps=2\n"
    "CalMode_1=Defined Value\nCalEngValue_1=0\nCalSigValue_1=0\nCalMode_2=Defined Span\nCalEngValue_2=1\n"
    "CalSigValue_2=1\nPrerunZeroMode=Never\nExcitMode=2\nExcitProportional=TRUE\nFilter=Butterworth 8P\n"
    "BreakFreq=15\nBridge_Type=1\nBridge_Resist=350\nSixWireShunt=0\nShuntTarget=0\nRefShuntIdx=0\n"
    "DoLeadWireCorr=FALSE\nExLeadWireOhms=0\n";
// A processor board pulse counter at a sample rate.
std::string counter(int rate) {
    return "Prefix=XDMS_DIGPC\nNodeName=nodeA\nNumIDs=1\nID_1=pc\nConnector=MPB_0.c02\nSampleRate=" +
           std::to_string(rate) +
           "\nFS_Min_1=0\nFS_Max_1=1000\nCalDate=01/02/26\nCalSlope=1\nCalIntercept=0\nCalSteps=2\n"
           "CalMode_1=Defined Value\nCalEngValue_1=0\nCalSigValue_1=0\nCalMode_2=Defined Span\nCalEngValue_2=1\n"
           "CalSigValue_2=1\nPrerunZeroMode=Never\nXdcrMode=Pulse Rate\n";
}
std::string history(const std::string &id, const std::vector<std::string> &inputs, int pcm = 0) {
    std::string s = "Prefix=MS_TIMHIS\nNodeName=nodeA\nID=" + id + "\nInputChs=" + std::to_string(inputs.size()) + "\n";
    for (size_t i = 0; i < inputs.size(); ++i)
        s += "InputCh_" + std::to_string(i + 1) + "=" + inputs[i] + "\n";
    return s + "Connector=n/a\nTrigCond=Always On\nTrigChan=\nDataType=Float32\nHaveTimeChan=0\nPCMStorage=" +
           std::to_string(pcm) + "\n";
}
// A bit-wise digital output of the processor board on line 2, driven by a bit-wise input
// on line 3.
const char *const kBitInput =
    "Prefix=XDMS_DIGBWI\nNodeName=nodeA\nNumIDs=1\nID_1=b1\nConnector=MPB_0.bwi\nSampleRate=100\nBit_1=3\n";
const char *const kBitOutput = "Prefix=MS_DIGBWO\nNodeName=nodeA\nID=OUT1\nInputChs=1\nInputCh_1=b1\nConnector=MPB_0.bwo\n"
                               "TrigCond=Always On\nTrigChan=\nBit_1=2 1 0\n";

// A one-node setup of these sections (bodies without their header lines).
std::string setup(const std::vector<std::string> &hard, const std::vector<std::string> &chans,
                  const std::vector<std::string> &data) {
    std::string s = qemfixture::node(1, "nodeA");
    auto add = [&s](const char *kind, const std::vector<std::string> &items) {
        int n = 0;
        for (const auto &body : items)
            s += std::string("[") + kind + "_" + std::to_string(++n) + "]\n" + body + "\n";
    };
    add("HardItem", hard);
    add("ChanItem", chans);
    add("DataItem", data);
    return qemfixture::setup("MasterSampleRate=100000\nNumHardItems=" + std::to_string(hard.size()) +
                                 "\nNumNetNodes=1\nNumChanItems=" + std::to_string(chans.size()) +
                                 "\nNumDataItems=" + std::to_string(data.size()) + "\n",
                             s);
}

// The transducer library's types (loaded first, so that its names are the ones found) on
// the hardware library's boards, against the fake device's model.
class Paths : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(chn_, nullptr) << dlerror();
        ASSERT_FALSE(install_.empty());
        in = std::make_unique<Instance>(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
        ASSERT_TRUE(in->loaded()) << in->error();
        doc = std::make_unique<PathsDoc>();
        in->host().setStrict(true);
        device.set_responder(&model);
        IopSetTestPort(device.port());
        MiStCommPrefs *p = SharedGlobal.CommPrefs;
        snprintf(p->NetworkAddr, sizeof p->NetworkAddr, "127.0.0.1");
        p->ConnectTimeout = 10.0f;
        p->SockBufsize = 61440;
        // The device's clock and the host's agree.
        struct tm t {};
        t.tm_year = 126;
        t.tm_mday = 1;
        t.tm_hour = 12;
        in->host().setWallClock(timegm(&t));
        std::lock_guard<std::mutex> lock(model.mutex());
        const int clock[9] = {0, 0, 12, 1, 0, 4, 126, 0, 0};
        memcpy(model.state().clock, clock, sizeof clock);
    }
    void TearDown() override {
        NetNodeClose(&SharedGlobal);
        IopSetTestPort(0);
        device.set_responder(nullptr);
        if (in != nullptr) {
            in->host().resetWallClock();
            for (const auto &n : in->host().unscripted())
                ADD_FAILURE() << "unscripted question: " << n.text;
        }
        doc.reset();
        in.reset();
    }
    ~Paths() override {
        std::error_code ec;
        if (!install_.empty())
            std::filesystem::remove_all(install_, ec);
        if (chn_ != nullptr)
            dlclose(chn_);
    }
    // Opens the setup, sets the settings the cases rely on and leaves the device without
    // an initialised test.
    void open(const std::string &text) {
        ASSERT_EQ(in->open("paths.qem", text), 1) << in->log();
        ASSERT_NE(in->log().find("Errors = 0,"), std::string::npos) << in->log();
        IsDirty = 0;
        TSharedGlobal &g = SharedGlobal;
        g.Paths[QEM_PATH_BATCH][0] = '\0';
        g.VerifyCtrlStep = 0;
        g.UnusedChanWarnMode = 0;
        g.ClockDelta = 10.0f;
        g.RemoteControlMode = 0;
        g.DIO_RemoteControlMode = 0;
        g.DoRemoteRamDisk = 0;
        in->host().clearRecords();
        model.clearEvents();
        std::lock_guard<std::mutex> lock(model.mutex());
        model.state().run[1] = 0;
    }
    std::vector<std::string> told() const {
        std::vector<std::string> out;
        for (const auto &n : in->host().notices())
            out.push_back(qemfixture::RecordingMain::plain(n.text));
        return out;
    }
    bool toldOf(const std::string &part) const {
        for (const auto &t : told())
            if (contains(t, part))
                return true;
        return false;
    }
    void expectBalancedWait() {
        int depth = 0;
        for (const auto &c : in->host().hookCalls())
            depth += c.hook == "InitKIVWait" ? 1 : c.hook == "ExitKIVWait" ? -1 : 0;
        EXPECT_EQ(depth, 0);
    }

    void *chn_ = dlopen(QEMMSCHN_PATH, RTLD_NOW | RTLD_GLOBAL);
    std::string install_ = qemgolden::realChannelInstallation();
    std::unique_ptr<Instance> in;
    std::unique_ptr<PathsDoc> doc;
    FakeDevice device;
    DeviceModel model;
    SteppedClock clock{&device};
};

// The processor board's interrupt rate: a Razaruz board whose pulse counters run above
// 1024 interrupts a second asks before the test is initialised (not in batch mode); the
// other boards are not asked.
TEST_F(Paths, InterruptRateQuestion) {
    struct Case {
        const char *name;
        int model;   // of the processor board
        int rate;    // of its pulse counter
        bool batch;
        std::deque<int> answers;
        int result;
        bool asked;
    } cases[] = {
        {"2000 a second, Yes", 8, 2000, false, {QEM_ANSWER_YES}, 1, true},
        {"2000 a second, No", 8, 2000, false, {QEM_ANSWER_NO}, 0, true},
        {"1000 a second", 8, 1000, false, {}, 1, false},
        {"batch mode", 8, 2000, true, {}, 1, false},
        {"not a Razaruz board", 12, 2000, false, {}, 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        open(setup({mpb(c.model)}, {kGenerator, counter(c.rate)}, {history("TH1", {"a"}), history("TH2", {"pc"})}));
        if (c.batch)
            snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "paths.bat");
        in->host().scriptAnswers(c.answers);
        EXPECT_EQ(doc->DoInit(), c.result) << ::testing::PrintToString(told());
        EXPECT_EQ(toldOf("MPB Digital Inputs or Pulse Counters at sample rates above 1024 Hz"), c.asked)
            << ::testing::PrintToString(told());
        EXPECT_EQ(model.runRequests().size(), c.result ? 1u : 0u);
        expectBalancedWait();
    }
}

// Bit-wise digital outputs of the processor board: refused whatever bits they use while
// the board's remote control drives outputs; without it, their bits must be outputs.
TEST_F(Paths, BitOutputsAndRemoteControl) {
    struct Case {
        const char *name;
        int16_t remote;
        uint16_t word; // bit n-1 set: line n is an output
        int result;
        const char *told;
    } cases[] = {
        {"remote control", 1, 0x3C2, 0,
         "Bitwise Digital Output channel <OUT1> : This Bitwise Digital Output data mode is not available when the "
         "Remote Control option is enabled"},
        {"no remote control, bit 2 an output", 0, 0x002, 1, nullptr},
        {"no remote control, bit 2 an input", 0, 0x3C0, 0,
         "Bitwise Digital Output channel <OUT1> : At least 1 Digital Output bit [2] is defined as an input bit"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        open(setup({mpb(12)}, {kGenerator, kBitInput}, {history("TH1", {"a"}), kBitOutput}));
        TSharedGlobal &g = SharedGlobal;
        g.RemoteControlMode = c.remote;
        g.RemoteRunStopInBit = 1;
        g.RemoteRunningOutBit = 7;
        g.RemoteAlarmOutBit = 8;
        g.RemoteRAMMemLowOutBit = 9;
        g.RemotePCMMemLowOutBit = 10;
        {
            std::lock_guard<std::mutex> lock(model.mutex());
            model.state().nvram[23] = static_cast<char>(c.word & 0xff);
            model.state().nvram[24] = static_cast<char>(c.word >> 8);
        }
        EXPECT_EQ(doc->DoInit(), c.result) << ::testing::PrintToString(told());
        if (c.told != nullptr) {
            EXPECT_TRUE(toldOf(c.told)) << ::testing::PrintToString(told());
        }
        EXPECT_EQ(model.runRequests().size(), c.result ? 1u : 0u);
        if (c.result) {
            EXPECT_EQ(model.file("\\xdcr\\test.MPB_0").size(), 1024u);
        }
        expectBalancedWait();
    }
}

// Storage on the PC card: the card is purged before the test is initialised, after a
// question when it holds files and the settings ask for it; a purge that fails or a No
// leaves the test uninitialised.
TEST_F(Paths, CardIsPurged) {
    struct Case {
        const char *name;
        uint32_t files;
        int16_t verifyPurge;
        bool purgeFails;
        std::deque<int> answers;
        int result;
        std::vector<std::string> told; // the hardware library's texts by their keys here
        bool purged;
    } cases[] = {
        {"empty card", 0, 1, false, {}, 1, {}, true},
        {"files, no question asked", 3, 0, false, {}, 1, {}, true},
        {"files, Yes", 3, 1, false, {QEM_ANSWER_YES}, 1, {"TEXT_PCMCIA_PURGE"}, true},
        {"files, No", 3, 1, false, {QEM_ANSWER_NO}, 0, {"TEXT_PCMCIA_PURGE"}, false},
        {"purge fails", 0, 1, true, {}, 0, {"TEXT_PCMCIA_PURGE_FAIL"}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        open(setup({mpb(12, "PCMCardState=3\nPCMModelNum=CARD\nPCMSerialNum=SN1\nPCMFormat=FAT\n")}, {kGenerator},
                   {history("TH1", {"a"}, 1)}));
        SharedGlobal.VerifyInitPCMPurge = c.verifyPurge;
        {
            std::lock_guard<std::mutex> lock(model.mutex());
            model.state().card_files = c.files;
            model.state().purge_fails = c.purgeFails;
        }
        in->host().scriptAnswers(c.answers);
        EXPECT_EQ(doc->DoInit(), c.result) << ::testing::PrintToString(told());
        EXPECT_EQ(told(), c.told);
        int purges = 0;
        for (const auto &e : model.events())
            purges += e.request == "Z 4" ? 1 : 0;
        EXPECT_EQ(purges, c.purged ? 1 : 0);
        EXPECT_EQ(model.runRequests().size(), c.result ? 1u : 0u);
        if (c.result) {
            EXPECT_EQ(model.file("\\pcmcia\\config").substr(0, 4), FakeDevice::u32(1));
        }
        expectBalancedWait();
    }
}

// A test the device still holds is ended first: after a question naming its setup, or
// without one in batch mode; No initialises nothing.
TEST_F(Paths, EndsTheTestTheDeviceHolds) {
    struct Case {
        const char *name;
        bool batch;
        std::deque<int> answers;
        int result;
        bool asked;
    } cases[] = {
        {"Yes", false, {QEM_ANSWER_YES}, 1, true},
        {"No", false, {QEM_ANSWER_NO}, 0, true},
        {"batch mode", true, {}, 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        open(setup({mpb(12)}, {kGenerator}, {history("TH1", {"a"})}));
        if (c.batch)
            snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "paths.bat");
        {
            std::lock_guard<std::mutex> lock(model.mutex());
            model.state().run[1] = 1;
            model.state().runParms.replace(48, 7, std::string("oldtest", 7));
        }
        in->host().scriptAnswers(c.answers);
        EXPECT_EQ(doc->DoInit(), c.result) << ::testing::PrintToString(told());
        EXPECT_EQ(toldOf("The test setup <oldtest.qem> is already initialized!"), c.asked)
            << ::testing::PrintToString(told());
        // The end's request (initialised 0) comes before the new initialisation's.
        const auto requests = model.runRequests();
        ASSERT_EQ(requests.size(), c.result ? 2u : 0u);
        if (c.result) {
            EXPECT_EQ(requests[0].substr(4, 4), FakeDevice::u32(0));
            EXPECT_EQ(requests[1].substr(4, 4), FakeDevice::u32(1));
        }
        expectBalancedWait();
    }
}

// The filter files of the low-level and smart high-level channels go to the device's
// "\sfilter" and "\hsfilter" folders as tap blocks: tap count, second count, the taps'
// sum as f32, then the taps in 1/32767 (a high-level filter's taps scaled to a whole gain).
TEST_F(Paths, FilterFilesSent) {
    writeAll(install_ + "/sfilter/A", "2 0 1.0\n0.25 0.75\n");
    writeAll(install_ + "/hsfilter/one.cof", "2 0 1.2\n0.3 0.9\n");
    const std::string highLevel =
        "Prefix=XDMS_HLSS\nNodeName=nodeA\nNumIDs=1\nID_1=hs\nUnits_1=V\nConnector=HLSS_7.c03\nSampleRate=100\n"
        "FS_Min_1=-10\nFS_Max_1=10\nCalDate=01/02/26\nCalSlope=1\nCalIntercept=0\nCalSteps=2\n"
        "CalMode_1=Defined Value\nCalEngValue_1=0\nCalSigValue_1=0\nCalMode_2=Defined Span\nCalEngValue_2=1\n"
        "CalSigValue_2=1\nPrerunZeroMode=Never\nXdcrMode=1\nExcitRange=24\nFilter=Butterworth 8P\nBreakFreq=15\n"
        "SmartType=None\n";
    open(setup({mpb(12), kLowLevelBoard, kSmartBoard + std::string(kSmartItems)},
               {kGenerator, kLowLevel, highLevel}, {history("TH1", {"a", "ll", "hs"})}));
    // (the tip about the board's missing engineering change: no)
    in->host().scriptAnswers({QEM_ANSWER_NO});
    ASSERT_EQ(doc->DoInit(), 1) << ::testing::PrintToString(told());
    auto sum = [](float v) {
        uint32_t bits;
        memcpy(&bits, &v, 4);
        return FakeDevice::u32(bits);
    };
    const std::string head = FakeDevice::u16(2) + FakeDevice::u16(0);
    EXPECT_EQ(model.file("\\sfilter\\A"),
              head + sum(32767.0f / 32768.0f) + FakeDevice::u16(8192) + FakeDevice::u16(24575));
    EXPECT_EQ(model.file("\\sfilter\\B"),
              FakeDevice::u16(1) + FakeDevice::u16(0) + sum(32767.0f / 32768.0f) + FakeDevice::u16(32767));
    EXPECT_EQ(model.file("\\hsfilter\\one.cof"),
              head + sum(32767.0f / 32768.0f) + FakeDevice::u16(8192) + FakeDevice::u16(24575));
}

// A filter file that is missing or whose gain is not its taps' sum stops the
// initialisation before the transducer images and the run request.
TEST_F(Paths, FilterFileFaults) {
    struct Case {
        const char *name;
        const char *content; // of "sfilter/B"; null: missing
        const char *told;
    } cases[] = {
        {"missing", nullptr, "sfilter"},
        {"gain not the taps' sum", "1 0 2.0\n1.0\n", "The Gain value is not equal to the sum of the Tap coefficients"},
        {"no taps", "3 0 1.0\n1.0\n", "sfilter"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(install_ + "/sfilter/B");
        if (c.content != nullptr)
            writeAll(install_ + "/sfilter/B", c.content);
        open(setup({mpb(12), kLowLevelBoard}, {kGenerator, kLowLevel}, {history("TH1", {"a", "ll"})}));
        model.putFile("\\xdcr\\test.LoLev_4", "");
        EXPECT_EQ(doc->DoInit(), 0);
        EXPECT_TRUE(toldOf(c.told)) << ::testing::PrintToString(told());
        EXPECT_EQ(model.file("\\xdcr\\test.LoLev_4"), "");
        EXPECT_TRUE(model.runRequests().empty());
        expectBalancedWait();
    }
}


// The shunt installation of the bridge and smart high-level channels of the loaded setup's
// own records: one request per board kind (bridge first), each channel's shunt number
// counted from its type's first shunt span mode and negative where the shunt goes to the
// other arm (the bridge's "ShuntTarget", the smart module's serial number).
std::string bridge(const char *id, const char *connector, const char *span, int target) {
    return std::string("Prefix=XDMS_BRIDGE\nNodeName=nodeA\nNumIDs=1\nID_1=") + id + "\nUnits_1=ue\nConnector=" +
           connector +
           "\nSampleRate=100\nFS_Min_1=-1000\nFS_Max_1=1000\nCalDate=01/02/26\nCalSlope=1000\nCalIntercept=0\n"
           "CalExpSpan=0\nCalSteps=2\nCalMode_1=PreShunt Value\nCalEngValue_1=0\nCalSigValue_1=0\nCalMode_2=" +
           span +
           "\nCalEngValue_2=-875\nCalSigValue_2=0\nPrerunZeroMode=Never\nFilter=Butterworth 8P\nBreakFreq=15\n"
           "ExcitMode=1\nExcitProportional=TRUE\nBridge_Type=3\nBridge_Resist=350\nGageFactor=2.1\nBridgeFactor=1\n"
           "ShuntTarget=" +
           std::to_string(target) + "\nDoLeadWireCorr=FALSE\nExLeadWireOhms=0\n";
}
std::string smartBridge(const char *id, const char *connector, const char *type, const char *serial, const char *span) {
    return std::string("Prefix=XDMS_HLSS\nNodeName=nodeA\nNumIDs=1\nID_1=") + id + "\nUnits_1=ue\nConnector=" +
           connector +
           "\nSampleRate=100\nFS_Min_1=-1000\nFS_Max_1=1000\nCalDate=01/02/26\nCalSlope=1000\nCalIntercept=0\n"
           "CalExpSpan=0\nCalSteps=2\nCalMode_1=PreShunt Value\nCalEngValue_1=0\nCalSigValue_1=0\nCalMode_2=" +
           span +
           "\nCalEngValue_2=-875\nCalSigValue_2=0\nPrerunZeroMode=Never\nXdcrMode=0\nExcitRange=0\n"
           "Filter=Butterworth 8P\nBreakFreq=15\nSmartType=" +
           type + "\nSmartModSN=" + serial + "\nExcitMode=1\nBridge_Resist=350\nGageFactor=2.1\nBridgeFactor=1\nDoLeadWireCorr=FALSE\n"
                  "ExLeadWireOhms=0\n";
}
// The shunt request of one board: kind, one board, the channel count, the board with its
// channel mask words, then the shunt numbers.
std::string shuntRequest(uint8_t kind, const std::string &board, uint32_t mask, std::vector<int32_t> numbers) {
    std::string r = "c" + FakeDevice::u8(kind) + FakeDevice::u8(1) +
                    FakeDevice::u16(static_cast<uint16_t>(numbers.size())) + FakeDevice::cstr(board) +
                    FakeDevice::u32(mask) + std::string(7 * 4, '\0') + FakeDevice::u8(0);
    for (int32_t n : numbers)
        r += FakeDevice::u32(static_cast<uint32_t>(n));
    return r;
}

TEST_F(Paths, ShuntNumbersOfTheSetupsRecords) {
    open(setup({mpb(12), kBridgeBoard, kSmartBoard + std::string(kSmartItems)},
               {kGenerator, bridge("b2", "Brg_3.c01", "50 KOhm Span", 0), bridge("br", "Brg_3.c03", "100 KOhm Span", 1),
                smartBridge("h1", "HLSS_7.c01", "Full Bridge", "SMSTRFxU1-1234", "100 KOhm Span"),
                smartBridge("h2", "HLSS_7.c02", "Half Bridge", "SMSTRHxDZ-1234", "50 KOhm Span")},
               {history("TH1", {"a", "b2", "br", "h1", "h2"})}));
    ASSERT_EQ(doc->OpenNetwork(), 1);
    _ptrList *list = nullptr;
    _genchan *h2 = nullptr;
    for (_genchan *c = SharedGlobal.ChanList; c != nullptr; c = c->Next)
        if (strcmp(c->Prefix, "XDSIMFG") != 0) {
            PtrListAdd(&list, c);
            if (strcmp(c->IDs[0], "h2") == 0)
                h2 = c;
        }
    ASSERT_NE(h2, nullptr);
    const std::string bridges = shuntRequest(13, "Brg_3", 0x5, {1, -2});
    device.add(FakeDevice::Script()
                   .open("ControlPanel")
                   .expect(bridges)
                   .send(FakeDevice::u8(0))
                   .expect(shuntRequest(9, "HLSS_7", 0x3, {-2, 1}))
                   .send(FakeDevice::u8(0)));
    TSpeKIVTestStatus status{};
    EXPECT_EQ(doc->DoShunts_Main(&status, list), 1) << ::testing::PrintToString(told());
    // A smart channel whose module is no bridge fails its group, after the bridges'.
    auto *smart = static_cast<_hlssxdcr *>(h2->XdcrRec);
    const int32_t type = smart->SmartType;
    smart->SmartType = 5;
    device.add(FakeDevice::Script().open("ControlPanel").expect(bridges).send(FakeDevice::u8(0)).stall());
    EXPECT_EQ(doc->DoShunts_Main(&status, list), 0);
    // ... and nothing of the smart group was sent.
    // (the device records a session when the desktop has closed it)
    std::vector<std::string> installs;
    for (int i = 0; i < 1000 && installs.size() < 2; ++i) {
        installs.clear();
        for (const auto &c : device.sessions())
            if (c.finished && contains(c.received, bridges))
                installs.push_back(c.received);
        if (installs.size() < 2)
            usleep(2000);
    }
    ASSERT_EQ(installs.size(), 2u);
    EXPECT_EQ(installs[1].substr(installs[1].size() - bridges.size()), bridges);
    smart->SmartType = type;
    PtrListDest(&list);
    doc->CloseNetwork();
    EXPECT_EQ(device.failures(), "");
}

} // namespace
