// One setup with a computed channel of every type over the simulator's generators and the
// channels of a thermocouple board, taken through the library's item sequences (load in
// reverse reading order, the test library's ordering, rates until stable, Verify, SetRate,
// the batch block), sent to the real "veskserver -qem" with the files the test preparation
// sends (the board's transducer settings among them), on a rack whose thermocouple board
// has an open channel, and run with the loop timer and the master clock stepped. Every
// output node publishes from the first frame on, no error flag comes up, and the channels
// whose values the test can follow from their inputs give them.
#include "soft_fixture.h"

#include <math.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <set>

#include "linkclient.h"
#include "qemmsmain.h"
#include "sim/devices.h"
#include "vesk/testing/server.h"

namespace {

using namespace softtest;
using namespace vesk::linkclient;

constexpr uint32_t kTicks = 0x803C;
constexpr float kTwoPi = 6.28318530718f;

// The generators: the desktop's channel and the device's function generator behind it.
struct Generator {
    ChanSpec chan;
    uint32_t odtype;
    float scale, offset;
    uint32_t period;
};

const Generator kGenerators[] = {
    {{"F1", 32, 1000, 0, 0, 0, 0, "NodeA", -10, 10, "Force", "N"}, 32, 2, 0, 8},
    {{"F2", 32, 1000, 0, 0, 0, 0, "NodeA", 0, 10, "Frequency", "Hz"}, 32, 1, 5, 16},
    {{"F100", 32, 100, 0, 0, 0, 0, "NodeA", -10, 10, "Position", "mm"}, 32, 2, 0, 40},
    {{"I16", 784, 1000, 0, 0, 0, 0, "NodeA", -10, 10, "Torque", "Nm"}, 784, 2, 0, 8},
    // A bit map is a byte channel to the device: the int8 generator stands in for one.
    {{"B8", 264, 1000, 0, 1, 0, 0, "NodeA", 0, 255, "Bitmap", ""}, 776, 2, 0, 8},
    {{"Flat", 32, 1000, 0, 0, 0, 0, "NodeA", -10, 10, "Force", "N"}, 32, 0, 1, 8},
    {{"Temp", 32, 1000, 0, 0, 0, 0, "NodeA", 0, 100, "Temperature", "C"}, 32, 1, 40, 16},
};

// Sample i of a float generator, as the device makes it.
float generator_value(const Generator &g, uint64_t i)
{
    const float phi = static_cast<float>(i % g.period) * (1.0f / static_cast<float>(g.period));
    return g.scale * sinf(kTwoPi * phi) + g.offset;
}

// The thermocouple channels: the board's channel and the temperature the rack gives it.
// The open thermocouple reads -1000000, which the board marks invalid in its validity bytes.
struct Thermocouple {
    ChanSpec chan;
    uint32_t channel;
    float value;
};

const Thermocouple kThermocouples[] = {
    {{"TcA", 32, 10, 0, 0, 0, 1, "NodeA", -200, 1200, "Temperature", "C"}, 0, 25.0f},
    {{"TcOpen", 32, 10, 0, 0, 0, 1, "NodeA", -200, 1200, "Temperature", "C"}, 1, -1000000.0f},
    {{"TcB", 32, 10, 0, 0, 0, 1, "NodeA", -200, 1200, "Temperature", "C"}, 2, 30.0f},
};

std::string rack_file() { return std::string(VESK_SOURCE_DIR) + "/testing/racks/opentc.rack"; }

const Generator &generator(const char *id)
{
    for (const Generator &g : kGenerators)
        if (strcmp(g.chan.id, id) == 0)
            return g;
    throw std::runtime_error(id);
}

// Every type of the library. Inputs are generators, thermocouples (the validity gates, whose
// inputs must carry validity bytes) or earlier outputs; "Never" stays false for the whole
// run, so the run-control channels never act.
const char *const kSetup[] = {
    "Prefix=ENGSCALE\nNumIDs=1\nID_1=Scaled\nInputChs=1\nInputCh_1=I16\n",
    "Prefix=DESKCALC\nNumIDs=1\nID_1=Calc\nDescription_1=Sum\nType_1=Force\nUnits_1=N\nInputChs=1\nInputCh_1=F1\n"
    "InFixExpr=F1 * 2 + F2\n",
    "Prefix=SMOOTH\nNumIDs=1\nID_1=Smooth\nInputChs=1\nInputCh_1=F1\nTapCount=5\n",
    "Prefix=DSAMPLE\nNumIDs=1\nID_1=Down\nInputChs=1\nInputCh_1=Calc\nFactor=10\n",
    "Prefix=USAMPLE\nNumIDs=1\nID_1=Up\nInputChs=1\nInputCh_1=F100\nFactor=4\n",
    "Prefix=TRIG_GEN\nNumIDs=1\nID_1=Gen\nInputChs=1\nInputCh_1=F1\nDelayPeriod=0.01\nOnPeriod=0.02\n"
    "OffPeriod=0.03\n",
    "Prefix=TRIG_GEN\nNumIDs=1\nID_1=Never\nInputChs=1\nInputCh_1=F1\nDelayPeriod=1000\nOnPeriod=1\nOffPeriod=1\n",
    "Prefix=MINTRACK\nNumIDs=1\nID_1=Min\nInputChs=1\nInputCh_1=F1\nResetEnable=FALSE\n",
    "Prefix=MAXTRACK\nNumIDs=1\nID_1=Max\nInputChs=1\nInputCh_1=F1\nResetEnable=TRUE\nTrigChan=Gen\n"
    "TrigCond=On False-True Edge\n",
    "Prefix=RNGTRACK\nNumIDs=1\nID_1=Range\nInputChs=1\nInputCh_1=I16\nResetEnable=TRUE\nTrigChan=Gen\n",
    "Prefix=STATISTICS\nNumIDs=1\nID_1=Rms\nInputChs=1\nInputCh_1=F1\nMode=RMS\nFactor=100\n",
    "Prefix=TRIG_INT\nNumIDs=1\nID_1=User\nInputChs=1\nInputCh_1=F1\nTrigIndex=2\nTrigInvert=0\n",
    "Prefix=TIMETRIG\nNumIDs=1\nID_1=Timed\nInputChs=1\nInputCh_1=Gen\nTrigCond=After True-False Edge\n"
    "UseTrigDelay=1\nDelayPeriod=0.01\nDelayMode=If True Continuously\nUseTrigSustain=1\nSustainPeriod=0.02\n"
    "SustainMode=While True\n",
    "Prefix=BITMTRIG\nNumIDs=1\nID_1=Bits\nInputChs=1\nInputCh_1=B8\nBitmapCheckMode=All Bits in Mask Set\n"
    "Mask=0x03\nInvert=0\n",
    "Prefix=TRIGZERO\nNumIDs=1\nID_1=Zeroed\nInputChs=1\nInputCh_1=F1\nTrigChan=Timed\nTrigCond=When True\n"
    "SuppressionValue=-12\n",
    "Prefix=RUN_STOP\nNumIDs=1\nID_1=Stop\nInputChs=1\nInputCh_1=Never\n",
    "Prefix=RUN_CRASH\nNumIDs=1\nID_1=Crash\nInputChs=1\nInputCh_1=Never\nMode=Simulate BadRequest\n",
    "Prefix=ANOM_DETECT\nNumIDs=1\nID_1=Anom\nInputChs=1\nInputCh_1=F1\nActiveBitMap=15\nFlatLineGate=0.01\n"
    "DriftGate=0.5\nLimit_Max=9.5\nLimit_Min=-9.5\nKurtosis_Max=6\nFactor=100\n",
    "Prefix=ANOM_DETECT\nNumIDs=1\nID_1=FlatAnom\nInputChs=1\nInputCh_1=Flat\nActiveBitMap=1\nFlatLineGate=0.01\n"
    "Factor=10\n",
    "Prefix=TIMEBASE\nNumIDs=1\nID_1=Lagged\nInputChs=1\nInputCh_1=F1\nLag=TRUE\nShiftCount=5\n",
    "Prefix=TIMECHAN\nNumIDs=1\nID_1=Elapsed\nInputChs=1\nInputCh_1=F100\nChanDataType=32\nDoDoubleSum=TRUE\n",
    "Prefix=TIMECHAN\nNumIDs=1\nID_1=Ticks\nInputChs=1\nInputCh_1=F1\nChanDataType=288\n",
    "Prefix=FATDAMAGE\nNumIDs=1\nID_1=Damage\nInputChs=1\nInputCh_1=F1\nFatigueModel=Basic Stress-Life\nHyst=0.5\n"
    "FatigueStrengthCoeff=900\nFatigueStrengthExp=-0.1\nEnduranceLimit=0\nOutputUnits=percent life\n"
    "SumOnTrigTrue=TRUE\nTrigChan=Gen\nFactor=100\n",
    "Prefix=EQUIVLOAD\nNumIDs=2\nID_1=Deq\nID_2=DeqCycles\nInputChs=1\nInputCh_1=F1\n"
    "Description_2=Closed cycles\nType_2=Cycles\nUnits_2=counts\nFS_Min_2=0\nFS_Max_2=1e+07\nHyst=0.2\nSlope=4\n"
    "Factor=100\n",
    "Prefix=CATVFLOW\nNumIDs=1\nID_1=Flow\nInputChs=2\nInputCh_1=F2\nInputCh_2=Temp\nDoPressureCorr=0\n"
    "FileName=device_meter.cal\nFileName2=device_oil.fld\n",
    "Prefix=STATEMAP\nNumIDs=1\nID_1=State\nInputChs=1\nInputCh_1=F100\nFileName=/pc/maps/gears.txt\n"
    "UseDefaultOut=1\nDefaultOut=-1\nLatchPeriod=0.05\n",
    "Prefix=SUMER\nNumIDs=1\nID_1=Sum\nInputChs=1\nInputCh_1=F1\nInitialValue=2\nScaleFactor=0.001\n"
    "DoDoubleSum=TRUE\n",
    "Prefix=SUMER\nNumIDs=1\nID_1=Count\nInputChs=1\nInputCh_1=Ticks\nResetOnSumExceed=TRUE\nSumExceedValue=5000\n"
    "DoDoubleSum=FALSE\n",
    "Prefix=PULSE\nNumIDs=1\nID_1=Rate\nInputChs=1\nInputCh_1=Gen\nFactor=100\nCalScale=60\nMinFreq=0.5\n",
    "Prefix=PULSE\nNumIDs=1\nID_1=Idle\nInputChs=1\nInputCh_1=Never\nFactor=100\nCalScale=60\nMinFreq=0.5\n",
    "Prefix=SGNSPEED\nNumIDs=1\nID_1=Speed\nInputChs=2\nInputCh_1=F2\nInputCh_2=F1\nChkRollover=0\n",
    "Prefix=FLAGGATE\nNumIDs=1\nID_1=GateValid\nInputChs=2\nInputCh_1=TcA\nInputCh_2=TcB\n",
    "Prefix=FLAGGATE\nNumIDs=1\nID_1=GateOpen\nInputChs=3\nInputCh_1=TcA\nInputCh_2=TcOpen\nInputCh_3=TcB\n",
};

// A meter whose K factor is near 100 pulses per unit at every ratio and viscosity.
const char kMeter[] = "Meter\r\nSerial\r\nDate\r\nUnits\r\n10 90\r\n1 100\r\n2 101\r\n\r\n10 50\r\n1 100\r\n2 101\r\n\r\n"
                      "10 20\r\n1 100\r\n2 101";
const char kOil[] = "Oil\r\nSAE 30\r\n40 100\r\n100 11";

// RunParms fields (byte offsets of the 456-byte block) and RunRequest words.
enum : size_t { RP_SYNC_MODE = 0, RP_RUN_NUMBER = 40, RP_LONG_NAME = 48, RP_SHORT_NAME = 304, RP_DATA_NAME = 316 };

void put_u32(std::string &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put_text(std::string &b, size_t at, size_t field, const std::string &t)
{
    std::fill(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + field), '\0');
    b.replace(at, std::min(t.size(), field - 1), t.substr(0, field - 1));
}

void put_f32(std::string &b, size_t at, float v)
{
    uint32_t bits;
    memcpy(&bits, &v, 4);
    put_u32(b, at, bits);
}

// The thermocouple slot's transducer settings as the test preparation sends them: the
// channels in the test's mask, each at 10 samples a second (clock value 10000, a tenth of
// the board's counts, divider 1000 of the 10 kHz master clock), no decimation, no hold,
// calibrated 1:1 to degrees.
std::string thermocouple_settings()
{
    constexpr size_t kRecords = 8, kRecordSize = 108, kCal = 8 + 108 * 8, kCalSize = 20;
    std::string s(1032, '\0');
    uint32_t mask = 0;
    for (const Thermocouple &t : kThermocouples) {
        mask |= 1u << t.channel;
        const size_t r = kRecords + kRecordSize * t.channel, c = kCal + kCalSize * t.channel;
        put_text(s, r, 16, t.chan.id);
        put_text(s, r + 16, 16, t.chan.type);
        put_text(s, r + 32, 16, t.chan.units);
        put_text(s, r + 48, 32, "thermocouple");
        put_f32(s, r + 80, t.chan.rate);
        put_u32(s, r + 84, 10000);
        put_u32(s, r + 88, 1);
        put_f32(s, c, t.chan.fsMin);
        put_f32(s, c + 4, t.chan.fsMax);
        put_f32(s, c + 8, 1.0f);
        put_f32(s, c + 12, 0.0f);
    }
    put_u32(s, 0, mask);
    put_u32(s, 4, mask);
    return s;
}

std::string run_request(bool initialise, bool run)
{
    std::string r(28, '\0');
    put_u32(r, 4, initialise ? 1 : 0);
    put_u32(r, 12, run ? 1 : 0);
    return r;
}

// An output node of the script: its channel ID, node number, sample type and rate.
struct Output {
    std::string id;
    uint32_t node = 0;
    uint32_t type = 32;
    float rate = 0;
    std::string raw;
};

class SoftDevice : public SoftFixture {
protected:
    SoftDevice()
    {
        specs_.clear();
        for (const Generator &g : kGenerators)
            specs_.push_back(g.chan);
        for (const Thermocouple &t : kThermocouples)
            specs_.push_back(t.chan);
    }
    void TearDown() override
    {
        if (server_.running())
            server_.stop();
        SoftFixture::TearDown();
    }

    // The desktop's half: every item through its sequences, the Softmode blocks after
    // the generators' lines, the device names of the referenced files.
    std::string script()
    {
        std::ofstream("device_meter.cal", std::ios::binary) << kMeter;
        std::ofstream("device_oil.fld", std::ios::binary) << kOil;
        // Every reader before what it reads: the order has to come from the ordering.
        for (auto it = std::rbegin(kSetup); it != std::rend(kSetup); ++it) {
            if (load(*it) == nullptr) {
                ADD_FAILURE() << *it;
                return "";
            }
        }
        if (!order())
            return "";
        std::vector<_gensoft *> items;
        for (_gensoft *s = g_->SoftList; s != nullptr; s = s->Next)
            items.push_back(s);
        settleRates();
        std::string out = "SHL_set engine.0 (PROF_create)\n";
        int dev = 0;
        for (const Generator &g : kGenerators) {
            const std::string v = std::string("ch_") + g.chan.id;
            char b[64];
            auto f = [&](float x) {
                snprintf(b, sizeof b, "%g", static_cast<double>(x));
                return std::string(b);
            };
            for (const std::string &l : {"SHL_set " + v + " (PROF_create)", "PROF_set %" + v + " onode.0 (LINX_create)",
                                         "PROF_set %" + v + " odtype.0 " + std::to_string(g.odtype),
                                         "PROF_set %" + v + " ID.0 " + g.chan.id,
                                         "PROF_set %" + v + " SampleRate " + f(g.chan.rate),
                                         "PROF_set %" + v + " FSMin " + f(g.chan.fsMin),
                                         "PROF_set %" + v + " FSMax " + f(g.chan.fsMax),
                                         "PROF_set %" + v + " FGMode Sine", "PROF_set %" + v + " Scale " + f(g.scale),
                                         "PROF_set %" + v + " Offset " + f(g.offset),
                                         "PROF_set %" + v + " PeriodSamples " + std::to_string(g.period),
                                         "PROF_set %" + v + " Drift 0", "PROF_set %" + v + " Decay 1",
                                         "PROF_set %" + v + " DutyCycle 50", "PROF_set %" + v + " Cycles 1000000",
                                         "PROF_set %engine.0 Dev" + std::to_string(dev) + "Init (MODULE_address XDSIMFG)",
                                         "PROF_set %engine.0 Dev" + std::to_string(dev) + "Profile %" + v})
                out += l + "\n";
            ++dev;
        }
        // The board channels: their ID and rate before the node, which makes them outputs
        // the test captures too.
        for (const Thermocouple &t : kThermocouples) {
            const std::string v = std::string("ch_") + t.chan.id;
            for (const std::string &l : {"SHL_set " + v + " (PROF_create)", "PROF_set %" + v + " NumIDs 1",
                                         "PROF_set %" + v + " ID.0 " + t.chan.id,
                                         "PROF_set %" + v + " SampleRate 10",
                                         "PROF_set %" + v + " onode.0 (LINX_create)",
                                         "PROF_set %" + v + " odtype.0 32", "PROF_set %" + v + " Connector IsoTC_8",
                                         "PROF_set %" + v + " DeviceID " + std::to_string(t.channel),
                                         "PROF_set %" + v + " FSMin -200", "PROF_set %" + v + " FSMax 1200",
                                         "PROF_set %engine.0 Dev" + std::to_string(dev) + "Init (MODULE_address XDMS_ISOTC)",
                                         "PROF_set %engine.0 Dev" + std::to_string(dev) + "Profile %" + v})
                out += l + "\n";
            ++dev;
        }
        _tstrList *flowFiles = nullptr, *fluidFiles = nullptr, *mapFiles = nullptr;
        int32_t flowCount = 0, fluidCount = 0, mapCount = 0;
        int module = 0;
        for (_gensoft *s : items) {
            SCOPED_TRACE(s->IDs[0]);
            EXPECT_EQ(verify(s, kWindow), 1);
            if (strcmp(s->Prefix, "CATVFLOW") == 0) {
                fn<int32_t (*)(_gensoft *, _tstrList **, int32_t *)>("CATVFLOWFileRef")(s, &flowFiles, &flowCount);
                fn<int32_t (*)(_gensoft *, _tstrList **, int32_t *)>("CATVFLOWFileRef2")(s, &fluidFiles, &fluidCount);
            }
            if (strcmp(s->Prefix, "STATEMAP") == 0)
                fn<int32_t (*)(_gensoft *, _tstrList **, int32_t *)>("STATEMAPFileRef")(s, &mapFiles, &mapCount);
            EXPECT_EQ(setRate(s, kWindow, 1), 1);
            int wrote = 0;
            out += softmode(s, module++, &wrote);
            EXPECT_EQ(wrote, 1);
        }
        for (_tstrList **l : {&flowFiles, &fluidFiles, &mapFiles})
            fn<void (*)(_tstrList **)>("TStrListDest")(l);
        unlink("device_meter.cal");
        unlink("device_oil.fld");
        EXPECT_TRUE(host_.notices().empty()) << host_.notices()[0].text;
        out += "PROF_set %engine.0 NumDevices " + std::to_string(dev) + "\nPROF_set %engine.0 NumModules " +
               std::to_string(module) + "\nPROF_set %engine.0 PipeFrameSize_5x 0\nLINX_setup %engine.0\n";
        return out;
    }

    // The setup's computed channels through the test library's ordering, as the desktop
    // orders them before a test: it must move them, and afterwards every computed input
    // comes from an earlier item.
    bool order()
    {
        SharedGlobal.SoftMods = g_->SoftMods;
        SharedGlobal.NumSoftMods = g_->NumSoftMods;
        int32_t ordered = 0, reordered = 0;
        {
            _TAPI_CSoftModule module;
            ordered = module.OrderSoftList(&g_->SoftList, &reordered, 1);
        }
        SharedGlobal.SoftMods = nullptr;
        SharedGlobal.NumSoftMods = 0;
        updateSofts();
        EXPECT_EQ(ordered, 1);
        EXPECT_EQ(reordered, 1);
        std::set<std::string> defined;
        size_t count = 0;
        for (_gensoft *s = g_->SoftList; s != nullptr; s = s->Next, ++count) {
            for (int32_t i = 0; i < s->NumInputChs; ++i)
                if (chan(s->InputChIDs[i]) == nullptr && !defined.count(s->InputChIDs[i])) {
                    ADD_FAILURE() << s->IDs[0] << " reads " << s->InputChIDs[i] << " before it is made";
                    return false;
                }
            for (int32_t i = 0; i < s->NumIDs; ++i)
                defined.insert(s->IDs[i]);
        }
        EXPECT_EQ(count, std::size(kSetup));
        return ordered == 1 && count == std::size(kSetup);
    }

    // The output nodes of the computed channels, numbered as the script creates nodes.
    static std::vector<Output> outputs(const std::string &script)
    {
        std::vector<Output> out;
        std::map<std::string, std::vector<std::string>> ids;
        std::map<std::string, float> rates;
        std::map<std::string, uint32_t> types;
        const std::regex id(R"(^PROF_set %(\S+) ID\.(\d+) (\S+)$)"), rate(R"(^PROF_set %(\S+) SampleRate (\S+)$)"),
            create(R"(^PROF_set %(\S+) onode\.(\d+) \(LINX_create\)$)"), type(R"(^PROF_set %(\S+) odtype\.0 (\d+)$)");
        std::istringstream in(script);
        uint32_t node = 0;
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_match(line, m, id))
                ids[m[1]].push_back(m[3]);
            else if (std::regex_match(line, m, rate))
                rates[m[1]] = std::stof(m[2]);
            else if (std::regex_match(line, m, type) && !out.empty() && out.back().id == ids[m[1]].front())
                out.back().type = static_cast<uint32_t>(std::stoul(m[2]));
            else if (std::regex_match(line, m, create)) {
                const size_t k = std::stoul(m[2]);
                if (m[1].str().rfind("ch_", 0) == 0 && node >= std::size(kGenerators))
                    out.push_back({ids[m[1]].at(k), node, 32, rates[m[1]], ""});
                ++node;
            }
        }
        return out;
    }

    // The files the test preparation sends for the script: the PC files with their
    // tail under the names the script gives, the state map as float32 triples.
    std::vector<std::pair<std::string, std::string>> ramdisk_files(const std::string &script)
    {
        const std::string tail = "\r\n\r\n\r\nFile = C:\\setups\\";
        const float map[] = {-10, 0, 1, 0, 10, 2};
        std::vector<std::pair<std::string, std::string>> files;
        std::istringstream in(script);
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (!std::regex_match(line, m, std::regex(R"(^PROF_set %ch_(\S+) FileVesk(2?) (\S+)$)")))
                continue;
            if (m[1] == "Flow" && m[2] == "")
                files.emplace_back("\\catflow\\" + m[3].str(), kMeter + tail + "device_meter.cal");
            else if (m[1] == "Flow")
                files.emplace_back("\\catfluid\\" + m[3].str(), kOil + tail + "device_oil.fld");
            else if (m[1] == "State")
                files.emplace_back("\\statemap\\" + m[3].str(),
                                   std::string(reinterpret_cast<const char *>(map), sizeof map));
        }
        return files;
    }

    void step(bool clock)
    {
        if (clock) {
            const std::string window = root_.path("/dev/mem");
            sim_window_poke16(window, kTicks, static_cast<uint16_t>(sim_window_peek16(window, kTicks) + 400));
        }
        ASSERT_TRUE(server_.step_ticks(1));
        ASSERT_TRUE(server_.wait_ticks_taken());
    }

    // Polls the status (a loop tick before each) until the condition holds; every error
    // flag the device raises fails the test.
    bool until(ControlPanel &cp, const char *what, const std::function<bool(const Status &)> &cond)
    {
        for (int i = 0; i < 500; ++i) {
            step(false);
            const Status s = cp.status();
            EXPECT_EQ(s.error_flags, 0u) << what << ": " << error_flag_names(s.error_flags) << "\n" << server_.log();
            if (cond(s))
                return true;
        }
        ADD_FAILURE() << "the device did not reach: " << what << "\n" << server_.log();
        return false;
    }

    vesk::testing::DeviceRoot root_;
    vesk::testing::ServerProcess server_{root_};
    vesk::testing::RackProcess rack_{root_};
};

// Value checks of the captured blocks, from the first sample of the run on.
template <class T>
std::vector<T> values(const Output &o)
{
    std::vector<T> v(o.raw.size() / sizeof(T));
    memcpy(v.data(), o.raw.data(), v.size() * sizeof(T));
    return v;
}

TEST_F(SoftDevice, EveryTypeRunsOnTheDeviceAndItsOutputsFollowTheirInputs)
{
    const std::string batch = script();
    ASSERT_FALSE(batch.empty());
    std::vector<Output> outs = outputs(batch);
    // The equivalent load has two outputs; the thermocouples are captured too.
    ASSERT_EQ(outs.size(), std::size(kSetup) + 1 + std::size(kThermocouples));
    const auto files = ramdisk_files(batch);
    ASSERT_EQ(files.size(), 3u) << batch;

    ASSERT_TRUE(vesk::testing::write_boot_files(root_, vesk::testing::kEmptyHardwareDatabase, 4u << 20));
    ASSERT_TRUE(root_.write("/var/state/hd_ident", "  function: 4\n"));
    ASSERT_TRUE(rack_.start(rack_file()));
    ASSERT_TRUE(server_.start({"-no-fork", "-qem", "-db", "/Vesk/hw.db"}, {{"VESK_SIM_CLOCK", "manual"}}));
    ASSERT_TRUE(server_.wait_listening()) << server_.log();
    ASSERT_TRUE(server_.wait_log("BOOT_v4.8")) << server_.log();

    Connection c = [&] {
        for (int i = 0;; ++i) {
            try {
                return Connection::tcp("127.0.0.1", kPort);
            } catch (const LinkError &) {
                if (i > 200)
                    throw;
            }
            step(false);
        }
    }();
    {
        FileTransfer ft(c);
        ft.open_app();
        std::string config(76, '\0');
        put_u32(config, 48, 1);
        put_u32(config, 52, 1);
        std::string setup;
        for (size_t i = 0; i < std::size(kSetup); ++i)
            setup += "[SoftItem_" + std::to_string(i + 1) + "]\n" + kSetup[i];
        std::vector<std::pair<std::string, std::string>> all = {{"\\setup\\every.qem", setup},
                                                                {"\\batch\\every.bat", batch},
                                                                {"\\refshunt\\every.rsc", "shunts\r\n"},
                                                                {"\\pcmcia\\config", config},
                                                                {"\\xdcr\\every.IsoTC_8", thermocouple_settings()}};
        all.insert(all.end(), files.begin(), files.end());
        for (const auto &[name, bytes] : all) {
            ft.put(name, bytes, 1024);
            ASSERT_EQ(ft.get(name, 4096), bytes) << name;
        }
        ft.end();
    }
    ControlPanel cp(c);
    cp.open();
    cp.status();  // flags from before the test
    std::string rp = cp.run_parms();
    put_u32(rp, RP_SYNC_MODE, 1);
    rp[RP_RUN_NUMBER] = 1;
    rp[RP_RUN_NUMBER + 1] = 0;
    put_text(rp, RP_LONG_NAME, 256, "Every computed channel type");
    put_text(rp, RP_SHORT_NAME, 12, "every");
    put_text(rp, RP_DATA_NAME, 12, "every");
    cp.set_run_parms(rp);
    cp.set_run_request(run_request(true, false));
    ASSERT_TRUE(until(cp, "test initialised", [](const Status &s) { return s.initialised() && !s.changing(); }));
    // The master clock stands until the captures are armed: no sample is made before.
    cp.set_run_request(run_request(true, true));
    ASSERT_TRUE(until(cp, "run started", [](const Status &s) { return s.running() && !s.changing(); }));
    cp.end();

    RealTimePlot rt(c);
    rt.open_app();
    for (Output &o : outs) {
        // About 0.4 s of each output, at least 4 samples.
        const uint32_t n = std::max<uint32_t>(4, static_cast<uint32_t>(o.rate * 0.4f));
        const auto [stop, armed] = rt.start_capture(o.node, n);
        ASSERT_TRUE(stop.clear() && armed == 1) << o.id;
        o.raw.assign(n, '\0');
    }
    std::set<std::string> waiting;
    for (const Output &o : outs)
        waiting.insert(o.id);
    // The thermocouple board's data comes from simrack, a process of its own that follows
    // the master clock when it looks at it: once the generators' outputs are in, each step
    // leaves it time to send what is due (its own pace, not a time-out the test could step).
    for (int i = 0; i < 1000 && !waiting.empty(); ++i) {
        step(true);
        if (i >= 100)
            usleep(10000);
        for (Output &o : outs) {
            if (!waiting.count(o.id))
                continue;
            const uint32_t n = static_cast<uint32_t>(o.raw.size());
            const Capture cap = rt.read_capture(o.node, n, sample_size_of(o.type));
            ASSERT_TRUE(cap.stop.clear()) << o.id;
            if (cap.ready) {
                o.raw = cap.raw;
                waiting.erase(o.id);
            }
        }
    }
    for (const std::string &id : waiting)
        ADD_FAILURE() << "output " << id << " did not publish";
    rt.end();

    ControlPanel cp2(c);
    cp2.open();
    const Status during = cp2.status();
    EXPECT_EQ(during.error_flags, 0u) << error_flag_names(during.error_flags) << "\n" << server_.log();
    EXPECT_TRUE(during.running());
    cp2.set_run_request(run_request(true, false));
    until(cp2, "run stopped", [](const Status &s) { return !s.running() && !s.post_run() && !s.changing(); });
    cp2.set_run_request(run_request(false, false));
    until(cp2, "test ended", [](const Status &s) { return !s.initialised() && !s.changing(); });
    cp2.end();
    if (!waiting.empty())
        return;

    auto out = [&](const char *id) -> const Output & {
        for (const Output &o : outs)
            if (o.id == id)
                return o;
        throw std::runtime_error(id);
    };
    const Generator &f1 = generator("F1"), &f2 = generator("F2"), &f100 = generator("F100");

    // The trigger pattern: 10 samples off, then 20 on and 30 off.
    {
        const std::vector<uint8_t> v = values<uint8_t>(out("Gen"));
        for (size_t k = 0; k < v.size(); ++k)
            ASSERT_EQ(v[k], k >= 10 && (k - 10) % 50 < 20 ? 1 : 0) << k;
    }
    // The run controls stay armed (1) while their input stays false.
    for (const char *id : {"Stop", "Crash"})
        for (uint8_t b : values<uint8_t>(out(id)))
            ASSERT_EQ(b, 1) << id;
    // RMS of a sine of amplitude 2 over whole periods; 12.5 closed cycles per block of 100.
    for (float r : values<float>(out("Rms")))
        EXPECT_NEAR(r, 1.41421f, 1e-4f);
    {
        const std::vector<float> v = values<float>(out("DeqCycles"));
        for (size_t k = 0; k < v.size(); ++k)
            EXPECT_NEAR(v[k], 12.5 * static_cast<double>(k + 1), 1.0) << k;
    }
    // The thermocouples read the rack's temperatures, the open one the board's open value.
    for (const Thermocouple &t : kThermocouples)
        for (float v : values<float>(out(t.chan.id)))
            ASSERT_EQ(v, t.value) << t.chan.id;
    // The validity gates: open while no input marks its sample invalid; one open
    // thermocouple among valid ones closes the gate for every sample.
    for (const auto &[id, want] : {std::pair{"GateValid", 1}, std::pair{"GateOpen", 0}}) {
        const std::vector<uint8_t> v = values<uint8_t>(out(id));
        ASSERT_GE(v.size(), 4u) << id;
        for (size_t k = 0; k < v.size(); ++k)
            ASSERT_EQ(v[k], want) << id << " " << k;
    }
    // A flat input sets the flat-line bit in every block.
    for (uint8_t b : values<uint8_t>(out("FlatAnom")))
        EXPECT_EQ(b, 1);
    // A lag of 5 starts with five copies of the first sample.
    {
        const std::vector<float> v = values<float>(out("Lagged"));
        for (size_t k = 0; k < v.size(); ++k)
            ASSERT_EQ(v[k], generator_value(f1, k < 5 ? 0 : k - 5)) << k;
    }
    // Elapsed time at 100 Hz from 0.
    {
        const std::vector<float> v = values<float>(out("Elapsed"));
        ASSERT_GE(v.size(), 8u);
        for (size_t k = 0; k < v.size(); ++k)
            ASSERT_NEAR(v[k], 0.01 * static_cast<double>(k), 1e-6) << k;
    }
    // The sum: the initial value and the scaled inputs, summed in double.
    {
        const std::vector<float> v = values<float>(out("Sum"));
        double sum = 2;
        for (size_t k = 0; k < v.size(); ++k) {
            sum += static_cast<double>(0.001f * generator_value(f1, k));
            ASSERT_EQ(v[k], static_cast<float>(sum)) << k;
        }
    }
    // The signed speed: the speed with the sign of the position's motion; the first
    // sample follows the second.
    {
        const std::vector<float> v = values<float>(out("Speed"));
        ASSERT_GE(v.size(), 2u);
        float sign = 1;
        for (size_t k = 1; k < v.size(); ++k) {
            const float before = generator_value(f1, k - 1), now = generator_value(f1, k);
            sign = now > before ? 1.0f : now < before ? -1.0f : sign;
            ASSERT_EQ(v[k], sign * generator_value(f2, k)) << k;
        }
        EXPECT_EQ(v[0], (v[1] < 0 ? -1.0f : 1.0f) * generator_value(f2, 0));
    }
    // The state map with a latch of 5 samples: a new band shows after five more in it.
    {
        const std::vector<float> v = values<float>(out("State"));
        float current = 0, candidate = 0;
        uint32_t counter = 0;
        for (size_t k = 0; k < v.size(); ++k) {
            const float x = generator_value(f100, k);
            const float band = x >= -10 && x < 0 ? 1.0f : x >= 0 && x < 10 ? 2.0f : -1.0f;
            if (k == 0) {
                current = candidate = band;
            } else if (band != candidate) {
                candidate = band;
                counter = 0;
            } else if (band != current && ++counter >= 5) {
                current = band;
                counter = 0;
            }
            ASSERT_EQ(v[k], current) << k;
        }
    }
    // The pulse rates: 1000 / 50 x 60 per minute from the first output on (the trigger
    // pattern's second rising edge comes at sample 60), and the floor, 0.5 Hz in pulses
    // per minute, for an input without pulses.
    for (const auto &[id, want] : {std::pair{"Rate", 1200.0f}, std::pair{"Idle", 30.0f}}) {
        const std::vector<float> v = values<float>(out(id));
        ASSERT_GE(v.size(), 4u) << id;
        for (size_t k = 0; k < v.size(); ++k)
            EXPECT_FLOAT_EQ(v[k], want) << id << " " << k;
    }
    // The flowmeter follows its inputs: equal frequency and temperature give equal flow
    // (the inputs repeat every 16 samples), and the flow is not constant. Near 40 C the
    // oil is thicker than the first curve's viscosity, whose ratios reach down to 0.01.
    {
        const std::vector<float> v = values<float>(out("Flow"));
        ASSERT_GE(v.size(), 32u);
        std::set<float> seen;
        for (size_t k = 0; k < v.size(); ++k) {
            // About 60 x 5 Hz / 100.
            ASSERT_GT(v[k], 2.0f) << k;
            ASSERT_LT(v[k], 4.0f) << k;
            seen.insert(v[k]);
            if (k >= 16) {
                ASSERT_EQ(v[k], v[k - 16]) << k;
            }
        }
        EXPECT_GT(seen.size(), 4u);
    }
    EXPECT_EQ(server_.log().find("ERR_"), std::string::npos) << server_.log();
}

} // namespace
