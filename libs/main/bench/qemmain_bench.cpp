// Reading and writing a large setup: 2000 transducer channels, 500 computed channels and
// 500 data modes on four nodes. Every loaded item runs the list upkeep, so loading grows
// with the square of the list lengths.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "msgtable.h"
#include "qemmsmain.h"

// The item types are found by name in the process; naming one entry of each library
// keeps the linker from dropping it.
extern "C" int32_t FXHARDInit(void *);
extern "C" int32_t FXCHANInit(void *);
extern "C" int32_t FXSOFTInit(void *);
extern "C" int32_t FXDATAInit(void *);
extern "C" int32_t QEMIDENInit(void *);

namespace {

int32_t (*volatile const g_types[])(void *) = {FXHARDInit, FXCHANInit, FXSOFTInit, FXDATAInit, QEMIDENInit};

std::string g_dir;

int quiet(HWND, const char *, const char *, UINT) { return QEM_ANSWER_NO; }

void put(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr)
        abort();
    fputs(text.c_str(), f);
    fclose(f);
}

std::string bigSetup(int chans, int softs, int datas) {
    const char *nodes[] = {"n1", "n2", "n3", "n4"};
    std::string s = "[Main]\nQEMVersion=V3.9.0\nFileVersion=1.2\nTargetKIV=Vesk\nNumNetNodes=4\n"
                    "MasterSampleRate=100000\nNumHardItems=4\n";
    s += "NumChanItems=" + std::to_string(chans) + "\nNumSoftItems=" + std::to_string(softs) +
         "\nNumDataItems=" + std::to_string(datas) + "\n\n";
    for (int i = 0; i < 4; ++i)
        s += "[NetNode_" + std::to_string(i + 1) + "]\nNodeName=" + nodes[i] + "\nNodeType=" + (i ? "2" : "3") +
             "\nConnectTimeout=10\nSockBufsize=61440\n\n[HardItem_" + std::to_string(i + 1) +
             "]\nPrefix=FXHARD\nNodeName=" + nodes[i] + "\nID=CON" + std::to_string(i) + "\n\n";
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

void start() {
    if (!g_dir.empty() || g_types[0] == nullptr)
        return;
    char cwd[4096];
    char tmpl[] = "/tmp/qemmainbench.XXXXXX";
    if (getcwd(cwd, sizeof cwd) == nullptr || mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0)
        abort();
    g_dir = tmpl;
    put(g_dir + "/QemMSRes.ini", "[HardMods]\nNumHardMods=1\nHard_1=Board FXHARD x\n[ChanMods]\nNumChanMods=1\n"
                                 "Chan_1=Channel FXCHAN x\n[SoftMods]\nNumSoftMods=1\nSoft_1=Calc FXSOFT x\n"
                                 "[DataMods]\nNumDataMods=1\nData_1=Data FXDATA x\n[IdenStyle]\nIden__=Ident QEMIDEN x\n");
    put(g_dir + "/QemMS.ini", "[Defaults]\nNetworkAddr=127.0.0.1\nSetCommOnFileOpen=0\n");
    SetUserNotifyProc(quiet);
    TAPI_Set_InstallDir(g_dir.c_str());
    if (TAPI_Instance_Create() == nullptr)
        abort();
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "bench.bat");
    put(g_dir + "/big.qem", bigSetup(2000, 500, 500));
}

void BM_LoadLargeSetup(benchmark::State &state) {
    start();
    const std::string file = g_dir + "/big.qem";
    for (auto _ : state) {
        int32_t hardLoaded = 0;
        if (!PQemMain->ExecFileOpen(file.c_str(), nullptr, hardLoaded, 0) || SharedGlobal.NumChan != 2000 ||
            SharedGlobal.NumSoft != 500 || SharedGlobal.NumData != 500)
            state.SkipWithError("the setup did not load whole");
    }
}
BENCHMARK(BM_LoadLargeSetup)->Unit(benchmark::kMillisecond);

void BM_SaveLargeSetup(benchmark::State &state) {
    start();
    int32_t hardLoaded = 0;
    const std::string file = g_dir + "/big.qem";
    if (!PQemMain->ExecFileOpen(file.c_str(), nullptr, hardLoaded, 0))
        state.SkipWithError("the setup did not load");
    const std::string out = g_dir + "/saved.qem";
    for (auto _ : state)
        if (!PQemMain->FileWrite(out.c_str()))
            state.SkipWithError("the setup was not written");
}
BENCHMARK(BM_SaveLargeSetup)->Unit(benchmark::kMillisecond);

} // namespace
