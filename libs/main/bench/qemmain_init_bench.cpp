// Test initialisation of a large setup (2000 transducer channels, 500 computed channels,
// 500 data modes on four nodes) against the fake device's model on loopback: the first
// checks, each node's verification, script and downloads, and the initialise request with
// its wait. The hardware comparison with the devices is left out (it is the hardware
// list's own); the time history of the device waits is stepped, not spent.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "devicemodel.h"
#include "fakedevice.h"
#include "kivmstack.h"
#include "msgtable.h"
#include "qemmsmain.h"
#include "../../../testing/qemfixture/scratchinstall.h"
#include "shim.h"

// Their addresses go into g_types below, so each library's entry point stays linked in and its
// item type can be found by name.
extern "C" int32_t FXHARDInit(void *);
extern "C" int32_t FXCHANInit(void *);
extern "C" int32_t FXSOFTInit(void *);
extern "C" int32_t FXDATAInit(void *);
extern "C" int32_t QEMIDENInit(void *);
// Start-up reads the filter tables through the transducer library.
extern "C" int LoadKIVFilters(TSharedGlobal *);
// The MPB hardware type, used by the MS_MPB items in the setup and registered as Hard_2 in
// QemMSRes.ini.
extern "C" int32_t MS_MPBInit(void *);
extern "C" int32_t GENDATAVerify(_gendata *, HWND);

namespace {

// Read through volatile in the null checks of BM_InitLargeSetup, so those checks cannot be folded
// away and the references to the libraries remain.
int32_t (*volatile const g_types[])(void *) = {FXHARDInit, FXCHANInit, FXSOFTInit, FXDATAInit, QEMIDENInit,
                                               MS_MPBInit};
int (*volatile const g_filters)(TSharedGlobal *) = LoadKIVFilters;
int32_t (*volatile const g_generic)(_gendata *, HWND) = GENDATAVerify;

// Answers yes to every question the load and the initialisation ask, so neither waits for a user.
int quiet(HWND, const char *, const char *, UINT) { return QEM_ANSWER_YES; }

// Aborts when the file cannot be opened, so the benchmark never runs on missing input.
void put(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr)
        abort();
    fputs(text.c_str(), f);
    fclose(f);
}

// Each node gets two hardware items: an FXHARD connector CON<i> as HardItem_<i+1> and an MS_MPB
// item MPB<i> as HardItem_<i+5>, hence NumHardItems=8. Items are spread by i % 4, so channel 1
// goes on n2 and channel 4 on n1. Computed channel i reads C<i>, and data mode i reads C<i> and
// S<i>, so softs and datas must not exceed chans. Only the first node has NodeType 3.
std::string bigSetup(int chans, int softs, int datas) {
    const char *nodes[] = {"n1", "n2", "n3", "n4"};
    std::string s = "[Main]\nQEMVersion=V3.9.0\nFileVersion=1.2\nTargetKIV=Vesk\nNumNetNodes=4\n"
                    "MasterSampleRate=100000\nNumHardItems=8\n";
    s += "NumChanItems=" + std::to_string(chans) + "\nNumSoftItems=" + std::to_string(softs) +
         "\nNumDataItems=" + std::to_string(datas) + "\n\n";
    for (int i = 0; i < 4; ++i)
        s += "[NetNode_" + std::to_string(i + 1) + "]\nNodeName=" + nodes[i] + "\nNodeType=" + (i ? "2" : "3") +
             "\nConnectTimeout=10\nSockBufsize=61440\n\n[HardItem_" + std::to_string(i + 1) +
             "]\nPrefix=FXHARD\nNodeName=" + nodes[i] + "\nID=CON" + std::to_string(i) + "\n\n[HardItem_" +
             std::to_string(i + 5) + "]\nPrefix=MS_MPB\nNodeName=" + nodes[i] + "\nID=MPB" + std::to_string(i) +
             "\nCode=v4.8\nSN=QXMPB.12-0001\nPCMCardState=0\n\n";
    for (int i = 1; i <= chans; ++i)
        s += "[ChanItem_" + std::to_string(i) + "]\nPrefix=FXCHAN\nNodeName=" + nodes[i % 4] + "\nNumIDs=1\nID_1=C" +
             std::to_string(i) + "\nConnector=CON" + std::to_string(i % 4) +
             ".c01\nSampleRate=1000\nDescription_1=Channel\nType_1=Force\nUnits_1=kN\nFS_Min_1=-1\nFS_Max_1=1\n\n";
    for (int i = 1; i <= softs; ++i)
        s += "[SoftItem_" + std::to_string(i) + "]\nPrefix=FXSOFT\nNodeName=" + nodes[i % 4] + "\nNumIDs=1\nID_1=S" +
             std::to_string(i) + "\nInputChs=1\nInputCh_1=C" + std::to_string(i) + "\n\n";
    for (int i = 1; i <= datas; ++i)
        s += "[DataItem_" + std::to_string(i) + "]\nPrefix=FXDATA\nNodeName=" + nodes[i % 4] + "\nID=D" +
             std::to_string(i) + "\nInputChs=2\nInputCh_1=C" + std::to_string(i) + "\nInputCh_2=S" +
             std::to_string(i) + "\n\n";
    return s;
}

// The document with the hardware comparison answered.
class BenchDoc : public QemMain {
public:
    int32_t VerifyTestHardware() override { return 1; }
};

// The scratch directory becomes the working directory, so relative paths such as the batch file
// "bench.bat" land in it and are removed with it at the end.
void BM_InitLargeSetup(benchmark::State &state) {
    char tmpl[] = "/tmp/qeminitbench.XXXXXX";
    if (g_types[0] == nullptr || g_filters == nullptr || g_generic == nullptr || mkdtemp(tmpl) == nullptr ||
        chdir(tmpl) != 0)
        abort();
    const std::string dir = tmpl;
    // Registers each item type under the prefix the setup uses, together with the scratch filter
    // families that start-up reads.
    put(dir + "/QemMSRes.ini", "[HardMods]\nNumHardMods=2\nHard_1=Board FXHARD x\nHard_2=MPB MS_MPB x\n"
                               "[ChanMods]\nNumChanMods=1\nChan_1=Channel FXCHAN x\n[SoftMods]\nNumSoftMods=1\n"
                               "Soft_1=Calc FXSOFT x\n[DataMods]\nNumDataMods=1\nData_1=Data FXDATA x\n"
                               "[IdenStyle]\nIden__=Ident QEMIDEN x\n"
                               + std::string(qemfixture::kScratchFilterFamilies));
    if (!qemfixture::writeScratchFilterTables(dir))
        abort();
                               
    put(dir + "/QemMS.ini", "[Defaults]\nNetworkAddr=127.0.0.1\nSetCommOnFileOpen=0\n");
    SetUserNotifyProc(quiet);
    // Process attach, then the install directory, then the instance; the instance is created only
    // after the scratch files are in place.
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    TAPI_Set_InstallDir(dir.c_str());
    if (TAPI_Instance_Create() == nullptr)
        abort();
    BenchDoc doc;
    // The instance's own document is saved here and put back before the instance is destroyed,
    // because doc is a local that dies with this function.
    QemMain *own = PQemMain;
    PQemMain = &doc;
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "bench.bat");
    put(dir + "/big.qem", bigSetup(2000, 500, 500));
    // Locks the network to loopback; the lock is released after the instance is destroyed.
    TAPI_Unix_LockNetwork("127.0.0.1");
    vesk::testing::FakeDevice device;
    vesk::testing::DeviceModel model;
    // The model answers the fake device's requests, and the link is pointed at the fake device's
    // port instead of a real device.
    device.set_responder(&model);
    IopSetTestPort(device.port());
    {
        // Scoped so that the stepped clock ends before the responder is detached and the test port
        // is reset.
        vesk::testing::SteppedClock clock{&device};
        int32_t hardLoaded = 0;
        if (!doc.ExecFileOpen((dir + "/big.qem").c_str(), nullptr, hardLoaded, 0)) {
            state.SkipWithError("the setup did not load");
        } else {
            IsDirty = 0;
            // The loopback address is set after the load, so the loaded setup cannot replace it
            // before initialisation.
            snprintf(SharedGlobal.CommPrefs->NetworkAddr, sizeof SharedGlobal.CommPrefs->NetworkAddr, "127.0.0.1");
            for (auto _ : state) {
                {
                    // Reset under the model's mutex before each pass, so every DoInit starts from
                    // the same model state while the device thread may be reading it.
                    std::lock_guard<std::mutex> lock(model.mutex());
                    model.state().run[1] = 0;
                }
                if (!doc.DoInit()) {
                    state.SkipWithError("the test was not initialised");
                    // Stops further passes once one initialisation fails.
                    break;
                }
            }
        }
    }
    device.set_responder(nullptr);
    IopSetTestPort(0);
    PQemMain = own;
    TAPI_Instance_Destroy();
    TAPI_Unix_LockNetwork(nullptr);
    // Leaves the directory before it is removed; a failure here is ignored because the removal is
    // attempted anyway.
    if (chdir("/") != 0) {
    }
    const std::string rm = "rm -rf " + dir;
    (void)!system(rm.c_str());
}
// Fixed at three passes, since each pass runs a whole initialisation.
BENCHMARK(BM_InitLargeSetup)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
