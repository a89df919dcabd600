// The installation and setup of the golden batch lines: the fixture's installation with
// the transducer library's function generator, bus message, low-level and smart
// high-level channel types and the computed channel library's smoothing filter.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qemfixture.h"

namespace qemgolden {

// The item-type libraries an instance on the installation loads beyond the fixture's
// (which include the transducer library).
inline std::vector<std::string> libraries(std::vector<std::string> more = {}) { return more; }

// A copy of the fixture's installation that also registers the device-known types of the
// transducer library; the caller removes it.
inline std::string installation() {
    char tmpl[] = "/tmp/qemgolden.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return "";
    const std::string dir = tmpl;
    std::filesystem::copy(std::string(QEMFIXTURE_DIR) + "/install", dir, std::filesystem::copy_options::recursive |
                                                                            std::filesystem::copy_options::overwrite_existing);
    std::string res = qemfixture::readAll(dir + "/QemMSRes.ini");
    auto replace = [&res](const std::string &from, const std::string &to) {
        const size_t at = res.find(from);
        if (at != std::string::npos)
            res.replace(at, from.size(), to);
    };
    replace("NumChanMods=1\n", "NumChanMods=5\n");
    replace("Chan_1=Fixture_Channel FXCHAN qemfxchan.dll\n",
            "Chan_1=Fixture_Channel FXCHAN qemfxchan.dll\nChan_2=Function_Generator XDSIMFG qemmschn.dll\n"
            "Chan_3=Bus_Message XDVBUSMSG qemmschn.dll\nChan_4=Low_Level XDMS_LOLEV qemmschn.dll\n"
            "Chan_5=Smart_High_Level XDMS_HLSS qemmschn.dll\n");
    replace("NumSoftMods=1\n", "NumSoftMods=2\n");
    replace("Soft_1=Fixture_Calc FXSOFT qemfxsoft.dll\n",
            "Soft_1=Fixture_Calc FXSOFT qemfxsoft.dll\nSoft_2=Smoothing SMOOTH qemmssft.dll\n");
    qemfixture::writeAll(dir + "/QemMSRes.ini", res);
    return dir;
}

inline std::string setup() {
    return qemfixture::setup(
        "MasterSampleRate=100000\nNumHardItems=1\nNumNetNodes=1\nNumChanItems=2\nNumSoftItems=1\nNumDataItems=1\n",
        qemfixture::node(1, "nodeA") + qemfixture::hardware() +
            "[ChanItem_1]\nPrefix=XDSIMFG\nNodeName=nodeA\nNumIDs=1\nID_1=a\nConnector=n/a\nSampleRate=1000\n"
            "Description_1=Generator a\nType_1=Voltage\nUnits_1=V\nFS_Min_1=-10\nFS_Max_1=10\nFGMode=Sine\nScale=2\n"
            "Offset=0.5\nPeriodSamples=100\nCycles=1000000\n\n"
            "[ChanItem_2]\nPrefix=XDSIMFG\nNodeName=nodeA\nNumIDs=1\nID_1=b\nConnector=n/a\nSampleRate=1000\n"
            "Description_1=Generator b\nType_1=Voltage\nUnits_1=V\nFS_Min_1=-10\nFS_Max_1=10\nFGMode=Square\n"
            "Scale=1\nOffset=0\nPeriodSamples=50\nCycles=1000000\n\n"
            "[SoftItem_1]\nPrefix=SMOOTH\nNodeName=nodeA\nNumIDs=1\nID_1=s\nDescription_1=Smoothed a\n"
            "Type_1=Voltage\nUnits_1=V\nFS_Min_1=-10\nFS_Max_1=10\nInputChs=1\nInputCh_1=a\nTapCount=5\n\n"
            "[DataItem_1]\nPrefix=MS_TIMHIS\nNodeName=nodeA\nID=TH1\nInputChs=3\nInputCh_1=a\nInputCh_2=b\n"
            "InputCh_3=s\nConnector=n/a\nTrigCond=Always On\nTrigChan=\nDataType=Float32\nHaveTimeChan=0\n"
            "PCMStorage=0\n\n");
}

// The same installation with the types of the hardware module library registered
// beside the fixture's board, as a query of real boards needs them.
inline std::string hardwareInstallation() {
    static const char *const kHardTypes[] = {"MS_MPB",    "VL_PWR",    "MS_DIO",    "MS_UDB",    "MS_MDI",
                                             "MS_HLSS",   "MS_HILEV",  "MS_LOLEV",  "MS_BRIDGE", "MS_ISOTC",
                                             "MS_STDTC",  "MS_VBUS",   "MS_CATPCM", "MS_CATECM", "MS_MPBSER",
                                             "MS_DIOGPS", "MS_DIOVBB"};
    const std::string dir = installation();
    if (dir.empty())
        return dir;
    std::string res = qemfixture::readAll(dir + "/QemMSRes.ini");
    std::string hard = "[HardMods]\nNumHardMods=" + std::to_string(1 + std::size(kHardTypes)) +
                       "\nHard_1=Fixture_Board FXHARD qemfxhard.dll\n";
    int n = 2;
    for (const char *t : kHardTypes)
        hard += "Hard_" + std::to_string(n++) + "=" + t + " " + t + " qemmshrd.dll\n";
    const std::string old = "[HardMods]\nNumHardMods=1\nHard_1=Fixture_Board FXHARD qemfxhard.dll\n";
    const size_t at = res.find(old);
    if (at == std::string::npos)
        return "";
    res.replace(at, old.size(), hard);
    qemfixture::writeAll(dir + "/QemMSRes.ini", res);
    return dir;
}

// The hardware installation with the transducer library's bridge, counter and bit-wise
// types registered too, as a test initialisation on real boards needs their images and
// batch lines.
inline std::string realChannelInstallation() {
    const std::string dir = hardwareInstallation();
    if (dir.empty())
        return dir;
    std::string res = qemfixture::readAll(dir + "/QemMSRes.ini");
    const std::string old = "NumChanMods=5\n";
    const std::string last = "Chan_5=Smart_High_Level XDMS_HLSS qemmschn.dll\n";
    const size_t at = res.find(old), lat = res.find(last);
    if (at == std::string::npos || lat == std::string::npos)
        return "";
    res.insert(lat + last.size(), "Chan_6=Bridge XDMS_BRIDGE qemmschn.dll\n"
                                  "Chan_7=Pulse_Counter XDMS_DIGPC qemmschn.dll\n"
                                  "Chan_8=DIO_Pulse_Counter XDMS_DIOPC qemmschn.dll\n"
                                  "Chan_9=Bitwise_Input XDMS_DIGBWI qemmschn.dll\n"
                                  "Chan_10=DIO_Bitwise_Input XDMS_DIOBWI qemmschn.dll\n");
    res.replace(at, old.size(), "NumChanMods=10\n");
    qemfixture::writeAll(dir + "/QemMSRes.ini", res);
    return dir;
}

// A calibrated pulse counter of the transducer library on connector c02 of the processor
// board "MPB_0" of node "nodeA".
inline std::string counterChannel(int n, const std::string &id, const std::string &rate) {
    return "[ChanItem_" + std::to_string(n) + "]\nPrefix=XDMS_DIGPC\nNodeName=nodeA\nNumIDs=1\nID_1=" + id +
           "\nConnector=MPB_0.c02\nSampleRate=" + rate +
           "\nFS_Min_1=0\nFS_Max_1=1000\nCalDate=01/02/26\nCalSlope=1\nCalIntercept=0\nCalSteps=2\n"
           "CalMode_1=Defined Value\nCalEngValue_1=0\nCalSigValue_1=0\nCalMode_2=Defined Span\nCalEngValue_2=1\n"
           "CalSigValue_2=1\nPrerunZeroMode=Never\nXdcrMode=Pulse Rate\n\n";
}
// The processor board "MPB_0" of node "nodeA" as the setup's hardware item n.
inline std::string processorBoard(int n, const std::string &extra = "") {
    return "[HardItem_" + std::to_string(n) + "]\nPrefix=MS_MPB\nNodeName=nodeA\nID=MPB_0\nCode=v4.8\nSN=QXMPB.01-1\n" +
           extra + "\n";
}

} // namespace qemgolden
