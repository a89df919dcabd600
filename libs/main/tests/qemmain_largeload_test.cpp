// A large generated setup loads to the same records every time: the file written back,
// the load's log and the rates and units the computed channels and data modes settled on
// are kept as a golden file. The setup mixes two nodes, channels on boards whose
// connectors are taken twice, IDs used twice, and chains of computed channels that
// inherit units and rates from each other, listed in their reading order and against it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "qemfixture.h"
#include "qemgolden.h"

using qemfixture::Instance;
using qemfixture::readAll;

namespace {

// The golden installation with the computed channel library's samplers and scaler too.
std::string installation() {
    const std::string dir = qemgolden::realChannelInstallation();
    if (dir.empty())
        return dir;
    std::string res = readAll(dir + "/QemMSRes.ini");
    const std::string old = "NumSoftMods=2\n";
    const std::string last = "Soft_2=Smoothing SMOOTH qemmssft.dll\n";
    const size_t at = res.find(old), lat = res.find(last);
    if (at == std::string::npos || lat == std::string::npos)
        return "";
    res.insert(lat + last.size(), "Soft_3=Down_Sample DSAMPLE qemmssft.dll\nSoft_4=Eng_Scale ENGSCALE qemmssft.dll\n");
    res.replace(at, old.size(), "NumSoftMods=4\n");
    qemfixture::writeAll(dir + "/QemMSRes.ini", res);
    return dir;
}

struct Sections {
    std::string text;
    int count = 0;
    void add(const char *kind, const std::string &body) {
        text += std::string("[") + kind + "_" + std::to_string(++count) + "]\n" + body + "\n";
    }
};

const char *const kNodes[] = {"nodeA", "nodeB"};
const char *const kUnits[] = {"kN", "mm", "V", "degC"};
const char *const kRates[] = {"1000", "500", "2000", "250"};
const char *const kSoftTypes[] = {"SMOOTH", "DSAMPLE", "ENGSCALE", "FXSOFT"};

std::string fixtureChan(const std::string &id, int i, const std::string &connector) {
    return std::string("Prefix=FXCHAN\nNodeName=") + kNodes[i % 2] + "\nNumIDs=1\nID_1=" + id +
           "\nConnector=" + connector + "\nSampleRate=" + kRates[i % 4] + "\nDescription_1=Channel " + id +
           "\nType_1=Type" + std::to_string(i % 3) + "\nUnits_1=" + kUnits[i % 4] + "\nFS_Min_1=-" +
           std::to_string(i + 1) + "\nFS_Max_1=" + std::to_string(i + 1) + "\n";
}

// A low-level channel on a board's connector; the boards have eight each.
std::string lowLevelChan(const std::string &id, const std::string &connector) {
    return "Prefix=XDMS_LOLEV\nNodeName=nodeA\nNumIDs=1\nID_1=" + id + "\nUnits_1=mV\nConnector=" + connector +
           "\nSampleRate=100\nFS_Min_1=-0.005\nFS_Max_1=0.005\nCalDate=01/02/26\nCalSlope=1\nCalIntercept=0\n"
           "CalSteps=2\nCalMode_1=Defined Value\nCalEngValue_1=0\nCalSigValue_1=0\nCalMode_2=Defined Span\n"
           "CalEngValue_2=1\nCalSigValue_2=1\nPrerunZeroMode=Never\nExcitMode=2\nExcitProportional=TRUE\n"
           "Filter=Butterworth 8P\nBreakFreq=15\nBridge_Type=1\nBridge_Resist=350\nSixWireShunt=0\nShuntTarget=0\n"
           "RefShuntIdx=0\nDoLeadWireCorr=FALSE\nExLeadWireOhms=0\n";
}

std::string softBody(const std::string &id, const std::string &node, int type, const std::string &input) {
    return std::string("Prefix=") + kSoftTypes[type] + "\nNodeName=" + node + "\nNumIDs=1\nID_1=" + id +
           "\nDescription_1=Computed " + id + "\nType_1=Own\nUnits_1=own\nFS_Min_1=-1\nFS_Max_1=1\nInputChs=1\n"
           "InputCh_1=" + input + "\nTapCount=5\nFactor=2\n";
}

std::string history(const std::string &id, const std::string &node, const std::vector<std::string> &inputs) {
    std::string s = "Prefix=MS_TIMHIS\nNodeName=" + node + "\nID=" + id + "\nInputChs=" + std::to_string(inputs.size()) + "\n";
    for (size_t i = 0; i < inputs.size(); ++i)
        s += "InputCh_" + std::to_string(i + 1) + "=" + inputs[i] + "\n";
    return s + "Connector=n/a\nTrigCond=Always On\nTrigChan=\nDataType=Float32\nHaveTimeChan=0\nPCMStorage=0\n";
}

// With faults, some items repeat an earlier ID and are refused, which ends the load
// before the checks of the whole setup; without, the checks run and order the lists.
std::string largeSetup(bool faults) {
    Sections hard, chans, softs, datas;
    hard.add("HardItem", "Prefix=FXHARD\nNodeName=nodeA\nID=CON1\nCode=1.0\nSN=42.01\nFxParm=board\n");
    hard.add("HardItem", "Prefix=FXHARD\nNodeName=nodeB\nID=CON2\nCode=1.0\nSN=42.02\nFxParm=board\n");
    hard.add("HardItem", "Prefix=MS_LOLEV\nNodeName=nodeA\nID=LoLev_4\nCode=v1.0\nSN=LLB-0105\nBadCharData=0\n");
    hard.add("HardItem", "Prefix=MS_LOLEV\nNodeName=nodeA\nID=LoLev_5\nCode=v1.0\nSN=LLB-0106\nBadCharData=0\n");
    // Fixture channels of both nodes; every ninth is on a taken connector, every
    // seventeenth may reuse an earlier ID.
    for (int i = 0; i < 96; ++i) {
        const std::string id = faults && i % 17 == 16 ? "C" + std::to_string(i - 5) : "C" + std::to_string(i);
        const std::string connector = i % 9 == 8 ? "busy" : (i % 2 ? "CON2.c" : "CON1.c") + std::to_string(i % 8 + 1);
        chans.add("ChanItem", fixtureChan(id, i, connector));
    }
    // Low-level channels: the second board's connectors are each asked for twice.
    for (int i = 0; i < 24; ++i) {
        const std::string board = i < 8 ? "LoLev_4" : "LoLev_5";
        chans.add("ChanItem", lowLevelChan("L" + std::to_string(i), board + ".c0" + std::to_string(i % 8 + 1)));
    }
    // Chains of four computed channels: even chains in reading order, odd ones against it;
    // the chains of the two nodes interleave in the file.
    std::vector<std::string> chainEnds;
    for (int chain = 0; chain < 18; ++chain) {
        const int source = chain * 5 % 90;
        const std::string node = chain % 3 == 2 ? "nodeA" : kNodes[source % 2];
        const std::string input = chain % 3 == 2 ? "L" + std::to_string(chain % 8) : "C" + std::to_string(source);
        std::vector<std::string> bodies;
        for (int link = 0; link < 4; ++link) {
            const std::string id = "S" + std::to_string(chain) + "_" + std::to_string(link);
            const std::string from = link == 0 ? input : "S" + std::to_string(chain) + "_" + std::to_string(link - 1);
            bodies.push_back(softBody(id, node, (chain + link) % 4, from));
        }
        if (chain % 2)
            std::reverse(bodies.begin(), bodies.end());
        for (const auto &b : bodies)
            softs.add("SoftItem", b);
        chainEnds.push_back("S" + std::to_string(chain) + "_3");
    }
    if (faults) {
        softs.add("SoftItem", softBody("S0_1", "nodeA", 0, "C0"));      // an ID used twice
        softs.add("SoftItem", softBody("Lost", "nodeB", 1, "Nowhere")); // an input nobody has
    }
    for (int i = 0; i < 30; ++i) {
        const int chain = i % 18;
        const int source = chain * 5 % 90;
        const std::string node = chain % 3 == 2 ? "nodeA" : kNodes[source % 2];
        const std::string chanIn = chain % 3 == 2 ? "L" + std::to_string(chain % 8) : "C" + std::to_string(source);
        datas.add("DataItem", history("TH" + std::to_string(i), node, {i % 2 ? chanIn : chainEnds[chain]}));
    }
    return qemfixture::setup("MasterSampleRate=100000\nNumHardItems=" + std::to_string(hard.count) +
                                 "\nNumNetNodes=2\nNumChanItems=" + std::to_string(chans.count) +
                                 "\nNumSoftItems=" + std::to_string(softs.count) +
                                 "\nNumDataItems=" + std::to_string(datas.count) + "\n",
                             qemfixture::node(1, "nodeA") + qemfixture::node(2, "nodeB", 2) + hard.text +
                                 chans.text + softs.text + datas.text);
}

// What the load settled on that the written file does not show.
std::string num(double v) {
    char b[32];
    snprintf(b, sizeof b, "%g", v);
    return b;
}

std::string settled() {
    std::string out;
    for (_gensoft *s = SharedGlobal.SoftList; s != nullptr; s = s->Next)
        out += std::string("soft ") + s->NodeName + " " + (s->NumIDs > 0 ? s->IDs[0] : "") +
               " rate=" + num(s->SampleRate) + " units=" + s->Units + " type=" + s->Type + " fs=" + num(s->FSMin) +
               ".." + num(s->FSMax) + " dtype=" + std::to_string(s->ChanDataType) + "\n";
    for (_gendata *d = SharedGlobal.DataList; d != nullptr; d = d->Next)
        out += std::string("data ") + d->NodeName + " " + d->ID + " rate=" + num(d->SampleRate) + "\n";
    return out;
}

std::string withoutDir(std::string text, const std::string &dir) {
    for (size_t at = text.find(dir); at != std::string::npos; at = text.find(dir, at))
        text.replace(at, dir.size(), "<dir>");
    return text;
}

TEST(LargeLoad, LoadsToTheSameRecordsAsBefore) {
    void *chn = dlopen(QEMMSCHN_PATH, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(chn, nullptr) << dlerror();
    const std::string install = installation();
    ASSERT_FALSE(install.empty());
    const struct Case {
        bool faults;
        const char *golden;
        const char *told; // what the log must hold for the case to be the one meant
    } cases[] = {
        {true, "large_setup_faults.txt", "TEXT_XDCR_COMP_CHAN_ID_USED"},
        {false, "large_setup.txt", "TEXT_COMPCHAN_LIST_REORDERED"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.golden);
        Instance in(true, install, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
        ASSERT_TRUE(in.loaded()) << in.error();
        ASSERT_NE(in.handle(), nullptr);
        ASSERT_EQ(in.open("large.qem", largeSetup(c.faults)), 1) << in.log();
        const std::string log = in.log();
        EXPECT_NE(log.find("TEXT_HARDW_CONN_UNAVAIL"), std::string::npos);
        EXPECT_NE(log.find(c.told), std::string::npos);
        const std::string loaded = settled();
        ASSERT_EQ(in.save("saved.qem"), 1);
        const std::string got = "---- settled\n" + loaded + "---- log\n" + withoutDir(log, in.dir()) +
                                "---- written\n" + withoutDir(readAll(in.path("saved.qem")), in.dir());
        const std::string golden = std::string(QEMMAIN_TESTS_DIR) + "/golden/" + c.golden;
        if (getenv("VESK_WRITE_GOLDEN") != nullptr)
            qemfixture::writeAll(golden, got);
        EXPECT_EQ(got, readAll(golden));
    }
    std::filesystem::remove_all(install);
    dlclose(chn);
}

} // namespace
