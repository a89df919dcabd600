// The installation and setup of the golden batch lines: the fixture's installation with
// a function generator, a bus message, a low-level and a smart high-level channel type
// and the computed channel library's smoothing filter.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qemfixture.h"

namespace qemgolden {

// A copy of the fixture's installation that also registers the device-known types; the
// caller removes it. The function generator is the transducer library's own: an instance
// on this installation loads it (libraries()).
// The item-type libraries an instance on the installation loads beyond the fixture's.
inline std::vector<std::string> libraries(std::vector<std::string> more = {}) {
    more.insert(more.begin(), QEMMSCHN_PATH);
    return more;
}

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
            "Chan_3=Bus_Message XDVBUSMSG qemfxchan.dll\nChan_4=Low_Level XDMS_LOLEV qemfxchan.dll\n"
            "Chan_5=Smart_High_Level XDMS_HLSS qemfxchan.dll\n");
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

// The hardware installation with the transducer library's own bridge, counter, low-level,
// bit-wise and smart high-level types in place of the fixture's, as a test initialisation
// on real boards needs their images and batch lines.
inline std::string realChannelInstallation() {
    const std::string dir = hardwareInstallation();
    if (dir.empty())
        return dir;
    std::string res = qemfixture::readAll(dir + "/QemMSRes.ini");
    const std::string old = "NumChanMods=5\n";
    const std::string types = "Chan_4=Low_Level XDMS_LOLEV qemfxchan.dll\nChan_5=Smart_High_Level XDMS_HLSS qemfxchan.dll\n";
    const size_t at = res.find(old), tat = res.find(types);
    if (at == std::string::npos || tat == std::string::npos)
        return "";
    res.replace(tat, types.size(),
                "Chan_4=Low_Level XDMS_LOLEV qemmschn.dll\nChan_5=Smart_High_Level XDMS_HLSS qemmschn.dll\n"
                "Chan_6=Bridge XDMS_BRIDGE qemmschn.dll\nChan_7=Pulse_Counter XDMS_DIGPC qemmschn.dll\n"
                "Chan_8=DIO_Pulse_Counter XDMS_DIOPC qemmschn.dll\nChan_9=Bitwise_Input XDMS_DIGBWI qemmschn.dll\n"
                "Chan_10=DIO_Bitwise_Input XDMS_DIOBWI qemmschn.dll\n");
    res.replace(at, old.size(), "NumChanMods=10\n");
    qemfixture::writeAll(dir + "/QemMSRes.ini", res);
    // The filter tables the installation lists, which the real types read at start-up:
    // a Butterworth 8P at 100 samples per second on each.
    std::filesystem::create_directories(dir + "/sfilter");
    std::filesystem::create_directories(dir + "/hsfilter");
    for (const char *f : {"/sfilter/llbstd1.flt", "/sfilter/llbpwr1.flt"})
        qemfixture::writeAll(dir + f, "Butterworth_8P\n100 y 15 A 1 B 2 C 3 D 4\n");
    for (const char *f : {"/hsfilter/hlsstd1.flt", "/hsfilter/hlspwr1.flt"})
        qemfixture::writeAll(dir + f, "Butterworth_8P\n100 y n 15 one.cof 1\n");
    // ... and the "None" table each family needs.
    qemfixture::writeAll(dir + "/sfilter/none.flt", "None\n100 y 0 A 1 B 2 C 3 D 4\n");
    qemfixture::writeAll(dir + "/hsfilter/none.flt", "None\n100 y n 0\n");
    for (const char *family : {"LLBStd", "LLBPwr", "HLSStd", "HLSPwr"}) {
        const std::string key = std::string("Num") + family + "Filters=1\n";
        const size_t n = res.find(key);
        if (n == std::string::npos)
            return "";
        res.replace(n, key.size(),
                    std::string("Num") + family + "Filters=2\n" + family + "Filter_2=None None none.flt\n");
    }
    qemfixture::writeAll(dir + "/QemMSRes.ini", res);
    qemfixture::writeAll(dir + "/hsfilter/one.cof", "1 0 1.0\n1.0\n");
    for (const char *stage : {"A", "B", "C", "D"})
        qemfixture::writeAll(dir + "/sfilter/" + stage, "1 0 1.0\n1.0\n");
    return dir;
}

} // namespace qemgolden
