// The transducer commands of an initialised test on the real device server ("-qem") with
// the full rack and the transducer library's own types: the reference shunt table the
// device keeps is the one the initialisation sent, a rezero reaches the boards of the
// named channels, the analog output calibration file (both formats) carries what the
// device reports for each channel, and the shunt installation switches the bridge's
// shunt in.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "kivboards.h"
#include "kivfiles.h"
#include "kivmstack.h"
#include "kivparms.h"
#include "msgtable.h"
#include "qemfixture.h"
#include "fullrack_server.h"
#include "qemgolden.h"
#include "recordingmain.h"
#include "vesk/testing/server.h"

using qemfixture::Instance;
using qemfixture::readAll;
using qemgolden::toldText;

namespace {

// Two bridges calibrated by their 100 K shunt (inverted) and 50 K shunt, a low-level channel with a reference
// shunt and a smart high-level channel, stored by a time history. The three boards have
// analog outputs (the bridge board's daughter board is an output board).
const char *const kChannels =
    "[ChanItem_1]\nPrefix=XDMS_BRIDGE\nNodeName=127.0.0.1\nNumIDs=1\nID_1=br\nUnits_1=ustrain\nConnector=Brg_3.c03\n"
    "SampleRate=100\nFS_Min_1=-1000\nFS_Max_1=1000\nCalDate=01/02/26\nCalSlope=1000\nCalIntercept=0\n"
    "CalExpSpan=0\nCalSteps=2\nCalMode_1=PreShunt Value\nCalEngValue_1=0\nCalSigValue_1=0\n"
    "CalMode_2=100 KOhm Span\nCalEngValue_2=-875\nCalSigValue_2=0\nPrerunZeroMode=Never\n"
    "Filter=Butterworth 8P\nBreakFreq=15\nExcitMode=1\nExcitProportional=TRUE\nBridge_Type=3\n"
    "Bridge_Resist=350\nGageFactor=2.1\nBridgeFactor=1\nShuntTarget=1\nDoLeadWireCorr=FALSE\n"
    "ExLeadWireOhms=0\n\n"
    "[ChanItem_4]\nPrefix=XDMS_BRIDGE\nNodeName=127.0.0.1\nNumIDs=1\nID_1=b2\nUnits_1=ue\nConnector=Brg_3.c01\n"
    "SampleRate=100\nFS_Min_1=-2000\nFS_Max_1=500\nCalDate=01/02/26\nCalSlope=1000\nCalIntercept=0\n"
    "CalExpSpan=0\nCalSteps=2\nCalMode_1=PreShunt Value\nCalEngValue_1=0\nCalSigValue_1=0\n"
    "CalMode_2=50 KOhm Span\nCalEngValue_2=-1750\nCalSigValue_2=0\nPrerunZeroMode=Never\n"
    "Filter=Butterworth 8P\nBreakFreq=15\nExcitMode=1\nExcitProportional=TRUE\nBridge_Type=3\n"
    "Bridge_Resist=350\nGageFactor=2.1\nBridgeFactor=1\nShuntTarget=0\nDoLeadWireCorr=FALSE\n"
    "ExLeadWireOhms=0\n\n"
    "[ChanItem_2]\nPrefix=XDMS_LOLEV\nNodeName=127.0.0.1\nNumIDs=1\nID_1=ll\nUnits_1=mV\nConnector=LoLev_4.c02\n"
    "SampleRate=100\nFS_Min_1=-0.005\nFS_Max_1=0.005\nCalDate=01/02/26\nCalSlope=1\nCalIntercept=0\nCalSteps=2\n"
    "CalMode_1=Defined Value\nCalEngValue_1=0\nCalSigValue_1=0\nCalMode_2=Defined Span\nCalEngValue_2=1\n"
    "CalSigValue_2=1\nPrerunZeroMode=Never\nExcitMode=2\nExcitProportional=TRUE\nFilter=Butterworth 8P\n"
    "BreakFreq=15\nBridge_Type=1\nBridge_Resist=350\nSixWireShunt=0\nShuntTarget=0\nRefShuntIdx=1\n"
    "DoLeadWireCorr=FALSE\nExLeadWireOhms=0\n\n"
    "[ChanItem_3]\nPrefix=XDMS_HLSS\nNodeName=127.0.0.1\nNumIDs=1\nID_1=hs\nUnits_1=V\nConnector=HLSS_7.c02\n"
    "SampleRate=100\nFS_Min_1=-10\nFS_Max_1=10\nCalDate=01/02/26\nCalSlope=1\nCalIntercept=0\nCalSteps=2\n"
    "CalMode_1=Defined Value\nCalEngValue_1=0\nCalSigValue_1=0\nCalMode_2=Defined Span\nCalEngValue_2=1\n"
    "CalSigValue_2=1\nPrerunZeroMode=Never\nXdcrMode=1\nExcitRange=24\nFilter=Butterworth 8P\nBreakFreq=15\n"
    "SmartType=None\n\n"
    "[DataItem_1]\nPrefix=MS_TIMHIS\nNodeName=127.0.0.1\nID=TH1\nInputChs=4\nInputCh_1=br\nInputCh_2=ll\n"
    "InputCh_3=hs\nInputCh_4=b2\nConnector=n/a\nTrigCond=Always On\nTrigChan=\nDataType=Float32\nHaveTimeChan=0\nPCMStorage=0\n\n";

class Transducers : public qemgolden::FullRackServerTest {
protected:
    // The queried full rack with the channels above, loaded and saved as "rz.qem".
    void loadSetup(Instance &in) {
        IopSetTestPort(KIV_LINK_PORT);
        snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "e2e.bat");
        ASSERT_NO_FATAL_FAILURE(qemgolden::loadQueriedSetup(in, server_, "rz.qem", 4, kChannels));
    }

    // The lines the rack's board at a reader device path was sent from line `from` on.
    std::vector<std::string> transcript(const std::string &device, size_t from = 0) {
        std::ifstream f(root_.path(device + ".transcript"));
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(f, line))
            lines.push_back(line);
        if (from >= lines.size())
            return {};
        return {lines.begin() + static_cast<long>(from), lines.end()};
    }

    // A file of the device's RAM disk.
    static std::string deviceFile(const char *path) {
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

};

// Profile text as sections of keys.
std::map<std::string, std::map<std::string, std::string>> profile(const std::string &text) {
    std::map<std::string, std::map<std::string, std::string>> out;
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
        } else if (const size_t eq = line.find('='); eq != std::string::npos) {
            out[section][line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return out;
}

std::string g(float v) {
    char b[64];
    snprintf(b, sizeof b, "%g", static_cast<double>(v));
    return b;
}

TEST_F(Transducers, RefShuntRezeroOutputFileAndShunts) {
    Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
    ASSERT_TRUE(in.loaded()) << in.error();
    qemfixture::RecordingMain doc;
    ASSERT_NO_FATAL_FAILURE(loadSetup(in));
    in.host().scriptAnswers({QEM_ANSWER_NO});
    ASSERT_EQ(TAPI_Test_Initialize(), 1) << toldText(in) << in.log();

    // Reference shunts: the device's table names the low-level channel, the only one with
    // a reference shunt; the checks are prepared on the open link.
    in.host().clearRecords();
    ASSERT_EQ(PQemMain->OpenNetwork(), 1);
    EXPECT_EQ(PQemMain->DoRefShunt(), 1) << toldText(in) << server_.log();
    PQemMain->CloseNetwork();
    EXPECT_EQ(toldText(in), "");
    const auto pane = doc.pane(2);
    EXPECT_NE(std::find(pane.begin(), pane.end(), "Reference shunt checks ..."), pane.end());

    // Rezero touches the named channels and no other: nothing reaches the boards while an
    // ID is refused, and the other bridge on the board is never centred or zeroed again.
    char br[] = "br", hs[] = "hs", b2[] = "b2", nosuch[] = "nosuch";
    auto zeroes = [&](const std::string &device, size_t from, const char *channel) {
        size_t n = 0;
        for (const auto &l : transcript(device, from))
            n += (l.rfind("REZERO ", 0) == 0 || l.rfind("CENTER ", 0) == 0) && l.find(channel) != std::string::npos
                     ? 1
                     : 0;
        return n;
    };
    // The bridge board's image: its channels' amplifier blocks of 20 bytes from 7048 hold
    // the calibration the board's zero changes.
    const std::string image = deviceFile("\\xdcr\\test.Brg_3");
    ASSERT_EQ(image.size(), 7368u);
    auto amplifier = [](const std::string &img, int channel) { return img.substr(7048 + 20 * channel, 20); };
    struct Case {
        std::vector<char *> ids;
        int32_t result;
        bool b2, br, hs; // Brg_3 channel 0, Brg_3 channel 2, HLSS_7 channel 1 zeroed
    } cases[] = {
        {{br, nosuch}, 0, false, false, false},
        {{br, hs}, 1, false, true, true},
        {{nosuch, b2}, 0, false, false, false},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(std::string(c.ids[0]) + "," + c.ids[1]);
        const size_t brgAt = transcript("/dev/vesk/brg3").size(), hlsAt = transcript("/dev/vesk/hls7").size();
        in.host().clearRecords();
        EXPECT_EQ(TAPI_Test_PrerunRezero(static_cast<int32_t>(c.ids.size()), c.ids.data()), c.result)
            << toldText(in) << server_.log();
        if (c.result == 0) {
            EXPECT_NE(toldText(in).find("Channel \"nosuch\" doesn't exist"), std::string::npos) << toldText(in);
        }
        EXPECT_EQ(zeroes("/dev/vesk/brg3", brgAt, "CHANNEL=0") > 0, c.b2)
            << ::testing::PrintToString(transcript("/dev/vesk/brg3", brgAt));
        EXPECT_EQ(zeroes("/dev/vesk/brg3", brgAt, "CHANNEL=2") > 0, c.br)
            << ::testing::PrintToString(transcript("/dev/vesk/brg3", brgAt));
        EXPECT_EQ(zeroes("/dev/vesk/hls7", hlsAt, "CHANNEL=1") > 0, c.hs)
            << ::testing::PrintToString(transcript("/dev/vesk/hls7", hlsAt));
    }
    // The zeroed channel's calibration moved and stays with the test; the other bridge's
    // did not.
    {
        const std::string zeroed = deviceFile("\\xdcr\\test.Brg_3");
        ASSERT_EQ(zeroed.size(), image.size());
        EXPECT_NE(amplifier(zeroed, 2), amplifier(image, 2));
        EXPECT_EQ(amplifier(zeroed, 0), amplifier(image, 0));
        // Its offset (the block's fourth word) now maps the 2.5 V at the rack's input, at
        // 1000 units a volt, to zero.
        float offset = 0;
        memcpy(&offset, zeroed.data() + 7048 + 20 * 2 + 12, 4);
        EXPECT_NEAR(offset, -2500.0f, 1.0f);
    }
    EXPECT_EQ(server_.log().find("ERR_BadRequest"), std::string::npos) << server_.log();

    // Out of batch mode from here on: the refusals are shown.
    SharedGlobal.Paths[QEM_PATH_BATCH][0] = '\0';
    // The analog output file needs a running test.
    char given[] = "given.aom";
    char *names[] = {given};
    in.host().clearRecords();
    EXPECT_EQ(TAPI_Test_SaveAOMFile(names), 0);
    EXPECT_NE(toldText(in).find("Test must be running to save the Analog Outputs"), std::string::npos) << toldText(in);
    ASSERT_EQ(TAPI_Test_RunStart("rz"), 1) << toldText(in) << server_.log();

    // What the device reports for each channel's output, read directly.
    struct Expected {
        const char *id, *units, *connector;
        float scale, offset, fsMin, fsMax;
    } expected[] = {{"ll", "mV", "LoLev_4.c02", 0, 0, -0.005f, 0.005f},
                    {"hs", "V", "HLSS_7.c02", 0, 0, -10, 10},
                    {"b2", "ue", "Brg_3.c01", 0, 0, -2000, 500},
                    {"br", "ustrain", "Brg_3.c03", 0, 0, -1000, 1000}};
    ASSERT_EQ(PQemMain->OpenNetwork(), 1);
    ASSERT_EQ(PQemMain->OpenControlPanel(), 1);
    float factor = 0;
    ASSERT_EQ(GetLoLevAOMParms(SharedGlobal.CommLink, "LoLev_4.c02", &expected[0].scale, &expected[0].offset, &factor),
              1);
    expected[0].scale *= factor;
    ASSERT_EQ(GetHlssAOMParms(SharedGlobal.CommLink, "HLSS_7.c02", &expected[1].scale, &expected[1].offset), 1);
    for (Expected *e : {&expected[2], &expected[3]})
        ASSERT_EQ(GetBridgeAOMParms(SharedGlobal.CommLink, e->connector, &e->scale, &e->offset), 1);
    PQemMain->CloseControlPanel();
    PQemMain->CloseNetwork();
    EXPECT_NE(expected[3].scale, 0.0f);
    auto volts = [](const Expected &e, float eng) { return e.scale == 0 ? 0.0f : (eng - e.offset) / e.scale; };

    // Profile format: the sections in kind order, every value from the device.
    SharedGlobal.AOMFileFormatPref = 1;
    in.host().clearRecords();
    ASSERT_EQ(TAPI_Test_SaveAOMFile(names), 1) << toldText(in) << server_.log();
    EXPECT_FALSE(std::filesystem::exists(in.path("given.aom")));
    const std::string aom = readAll(in.path("rz.aom"));
    ASSERT_FALSE(aom.empty());
    auto p = profile(aom);
    EXPECT_EQ(p["Main"]["SetupFile"], std::string(SharedGlobal.Paths[QEM_PATH_WORKDIR]) + "/rz.qem");
    EXPECT_EQ(p["Main"]["NumXdcrChs"], "4");
    int n = 0;
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.id);
        auto &s = p["XdcrCh_" + std::to_string(++n)];
        EXPECT_EQ(s["ID"], e.id);
        EXPECT_EQ(s["Units"], e.units);
        EXPECT_EQ(s["NodeName"], "127.0.0.1");
        EXPECT_EQ(s["Connector"], e.connector);
        EXPECT_EQ(s["Scale"], g(e.scale));
        EXPECT_EQ(s["Offset"], g(e.offset));
        EXPECT_EQ(s["Eng_FSMin"], g(e.fsMin));
        EXPECT_EQ(s["Eng_FSMax"], g(e.fsMax));
        EXPECT_EQ(s["Volts_FSMin"], g(volts(e, e.fsMin)));
        EXPECT_EQ(s["Volts_FSMax"], g(volts(e, e.fsMax)));
    }
    EXPECT_EQ(p.count("XdcrCh_5"), 0u);

    // Tab-delimited format: the same channels as lines, byte for byte.
    SharedGlobal.AOMFileFormatPref = 2;
    in.host().clearRecords();
    ASSERT_EQ(TAPI_Test_SaveAOMFile(names), 1) << toldText(in) << server_.log();
    std::string want = "SetupFile=" + p["Main"]["SetupFile"] + "\nRunNumber=" + p["Main"]["RunNumber"] +
                       "\nNumXdcrChs=4\n\nID\tUnits\tNodeName\tConnector\tEng_FSMin\tEng_FSMax\tScale\tOffset\t"
                       "Volts_FSMin\tVolts_FSMax\t\n";
    for (const Expected &e : expected) {
        want += std::string(e.id) + "\t" + e.units + "\t127.0.0.1\t" + e.connector + "\t";
        for (float v : {e.fsMin, e.fsMax, e.scale, e.offset, volts(e, e.fsMin), volts(e, e.fsMax)})
            want += g(v) + "\t";
        want += "\n";
    }
    EXPECT_EQ(readAll(in.path("rz.aox")), want);

    // Shunts: each bridge's shunt of its calibration goes in, the inverted one upscale.
    const size_t shuntFrom = transcript("/dev/vesk/brg3").size();
    in.host().clearRecords();
    in.host().scriptAnswers({QEM_ANSWER_YES});
    ASSERT_EQ(TAPI_Test_InstallShunts(), 1) << toldText(in) << server_.log();
    EXPECT_NE(toldText(in).find("Ready to install 2 shunt calibration resistors"), std::string::npos) << toldText(in);
    std::vector<std::string> shunts;
    for (const auto &l : transcript("/dev/vesk/brg3", shuntFrom))
        if (l.find("SHUNT") != std::string::npos)
            shunts.push_back(l);
    EXPECT_EQ(shunts, (std::vector<std::string>{"SET LUN=BRG_AIN CHANNEL=0 SHUNT_DIRECTION=DOWNSCALE",
                                                "SET LUN=BRG_AIN CHANNEL=0 SHUNT=50K",
                                                "SET LUN=BRG_AIN CHANNEL=2 SHUNT_DIRECTION=UPSCALE",
                                                "SET LUN=BRG_AIN CHANNEL=2 SHUNT=100K"}));

    ASSERT_EQ(TAPI_Test_RunStop(), 1) << toldText(in) << server_.log();
    ASSERT_EQ(TAPI_Test_End(), 1) << toldText(in);
    EXPECT_EQ(server_.log().find("ERR_BadRequest"), std::string::npos) << server_.log();
    EXPECT_EQ(server_.log().find("mergency"), std::string::npos) << server_.log();
}

} // namespace
