// Reading and writing a large setup: 2000 transducer channels, 500 computed channels and
// 500 data modes on four nodes. Loading should cost the same per item at any size: the
// setups of 200 to 20,000 items show it beside a plain read of the same files.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kivmstack.h"
#include "msgtable.h"
#include "qemmsmain.h"
#include "../../../testing/qemfixture/scratchinstall.h"
#include "qemupkeep.h"

// The item types are found by name in the process; naming one entry of each library
// keeps the linker from dropping it.
extern "C" int32_t FXHARDInit(void *);
extern "C" int32_t FXCHANInit(void *);
extern "C" int32_t FXSOFTInit(void *);
extern "C" int32_t FXDATAInit(void *);
extern "C" int32_t QEMIDENInit(void *);
// Start-up reads the filter tables through the transducer library.
extern "C" int LoadKIVFilters(TSharedGlobal *);
// The generic data mode checks of the load are found by name in the data mode library.
extern "C" int32_t GENDATAVerify(_gendata *, HWND);

namespace {

int32_t (*volatile const g_types[])(void *) = {FXHARDInit, FXCHANInit, FXSOFTInit, FXDATAInit, QEMIDENInit};
int (*volatile const g_filters)(TSharedGlobal *) = LoadKIVFilters;
int32_t (*volatile const g_generic)(_gendata *, HWND) = GENDATAVerify;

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
    if (!g_dir.empty() || g_types[0] == nullptr || g_filters == nullptr || g_generic == nullptr)
        return;
    char cwd[4096];
    char tmpl[] = "/tmp/qemmainbench.XXXXXX";
    if (getcwd(cwd, sizeof cwd) == nullptr || mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0)
        abort();
    g_dir = tmpl;
    // Every CI run executes the benchmarks once; their scratch setups must not pile up.
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_dir, ec);
    });
    put(g_dir + "/QemMSRes.ini", "[HardMods]\nNumHardMods=1\nHard_1=Board FXHARD x\n[ChanMods]\nNumChanMods=1\n"
                                 "Chan_1=Channel FXCHAN x\n[SoftMods]\nNumSoftMods=1\nSoft_1=Calc FXSOFT x\n"
                                 "[DataMods]\nNumDataMods=1\nData_1=Data FXDATA x\n[IdenStyle]\nIden__=Ident QEMIDEN x\n"
                                 + std::string(qemfixture::kScratchFilterFamilies));
    if (!qemfixture::writeScratchFilterTables(g_dir))
        abort();
                                 
    put(g_dir + "/QemMS.ini", "[Defaults]\nNetworkAddr=127.0.0.1\nSetCommOnFileOpen=0\n");
    SetUserNotifyProc(quiet);
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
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

// Setups of n items in the large setup's proportions (two thirds transducer channels, a
// sixth computed channels, a sixth data modes). "per_item" is the time of one item; the
// plain yardstick reads the same file and cuts it into sections and keys, building no
// item.
std::string sizedSetup(int items) {
    const int chans = items * 2 / 3, softs = items / 6;
    const std::string file = g_dir + "/items" + std::to_string(items) + ".qem";
    if (access(file.c_str(), R_OK) != 0) {
        const std::string text = bigSetup(chans, softs, items - chans - softs);
        put(file, text);
        put(file + ".main", text.substr(0, text.find("\n\n") + 1));
    }
    return file;
}

// The document reads a setup of at most 5000 sections and the largest of these has
// more. This document's read step is the document's own on the setup's [Main] section
// alone (log, version, target), and the profile it hands on holds the whole file.
class RoomyMain : public QemMain {
public:
    TQEMReadProfileState *InitLogFile(int32_t import, const char *file, char *logName) override {
        TQEMReadProfileState *head = QemMain::InitLogFile(import, (std::string(file) + ".main").c_str(), logName);
        if (head == nullptr)
            return nullptr;
        DestroyQEMReadProfiler(head);
        TQEMReadProfileState *all = nullptr;
        if (CreateQEMReadProfiler(1, file, 25000, &all))
            return all;
        DestroyQEMReadProfiler(all);
        fclose(SharedGlobal.LogFile);
        SharedGlobal.LogFile = nullptr;
        return nullptr;
    }
};

void perItem(benchmark::State &state, int items) {
    state.SetItemsProcessed(state.iterations() * items);
    state.counters["per_item"] =
        benchmark::Counter(items, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SetupPlainRead(benchmark::State &state) {
    start();
    const int items = static_cast<int>(state.range(0));
    const std::string file = sizedSetup(items);
    char *line = nullptr;
    size_t cap = 0;
    for (auto _ : state) {
        FILE *f = fopen(file.c_str(), "re");
        if (f == nullptr) {
            state.SkipWithError("open failed");
            break;
        }
        size_t sections = 0, keys = 0;
        for (ssize_t n; (n = getline(&line, &cap, f)) > 0;) {
            const std::string_view text(line, static_cast<size_t>(n));
            if (text[0] == '[')
                ++sections;
            else if (const size_t eq = text.find('='); eq != std::string_view::npos)
                keys += text.substr(0, eq).size() != 0;
        }
        fclose(f);
        benchmark::DoNotOptimize(sections);
        benchmark::DoNotOptimize(keys);
    }
    free(line);
    perItem(state, items);
}
BENCHMARK(BM_SetupPlainRead)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_LoadSetup(benchmark::State &state) {
    start();
    const int items = static_cast<int>(state.range(0));
    const std::string file = sizedSetup(items);
    RoomyMain roomy;
    QemMain *const document = PQemMain;
    PQemMain = &roomy;
    for (auto _ : state) {
        int32_t hardLoaded = 0;
        if (!roomy.ExecFileOpen(file.c_str(), nullptr, hardLoaded, 0) ||
            static_cast<int>(SharedGlobal.NumChan + SharedGlobal.NumSoft + SharedGlobal.NumData) != items)
            state.SkipWithError("the setup did not load whole");
    }
    PQemMain = document;
    perItem(state, items);
}
BENCHMARK(BM_LoadSetup)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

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

// 500 computed channels, each reading the next, listed in reverse of their reading
// order: every pass of the ordering places one more.
void BM_OrderSoftListReverse(benchmark::State &state) {
    start();
    std::string text = "[Main]\nQEMVersion=V3.9.0\nFileVersion=1.2\nTargetKIV=Vesk\nNumNetNodes=1\n"
                       "MasterSampleRate=100000\nNumHardItems=1\nNumChanItems=1\nNumSoftItems=500\n\n"
                       "[NetNode_1]\nNodeName=n1\nNodeType=3\n\n[HardItem_1]\nPrefix=FXHARD\nNodeName=n1\nID=CON0\n\n"
                       "[ChanItem_1]\nPrefix=FXCHAN\nNodeName=n1\nNumIDs=1\nID_1=T\nConnector=CON0.c01\nSampleRate=1000\n\n";
    // Built with append: gcc 12 at -O3 warns falsely of an overlap in operator+ on a literal.
    for (int i = 1; i <= 500; ++i) {
        text.append("[SoftItem_").append(std::to_string(i)).append("]\nPrefix=FXSOFT\nNodeName=n1\nNumIDs=1\nID_1=S");
        text.append(std::to_string(i)).append("\nInputChs=1\nInputCh_1=");
        if (i == 500)
            text.append("T");
        else
            text.append("S").append(std::to_string(i + 1));
        text.append("\n\n");
    }
    put(g_dir + "/reverse.qem", text);
    int32_t hardLoaded = 0;
    if (!PQemMain->ExecFileOpen((g_dir + "/reverse.qem").c_str(), nullptr, hardLoaded, 0) || SharedGlobal.NumSoft != 500) {
        state.SkipWithError("the setup did not load whole");
        return;
    }
    // The load's own check ordered the list: the reverse order is made again for each run.
    std::vector<_gensoft *> reverse;
    for (_gensoft *p = SharedGlobal.SoftList; p != nullptr; p = p->Next)
        reverse.insert(reverse.begin(), p);
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < reverse.size(); ++i)
            reverse[i]->Next = i + 1 < reverse.size() ? reverse[i + 1] : nullptr;
        _gensoft *head = reverse[0];
        state.ResumeTiming();
        int32_t reordered = 0;
        if (!PSoftMod->OrderSoftList(&head, &reordered, 1) || !reordered)
            state.SkipWithError("the list was not ordered");
        SharedGlobal.SoftList = head;
    }
}
BENCHMARK(BM_OrderSoftListReverse)->Unit(benchmark::kMillisecond);

// The batch script lines of the large setup's first node.
void BM_BatchLargeSetup(benchmark::State &state) {
    start();
    int32_t hardLoaded = 0;
    if (!PQemMain->ExecFileOpen((g_dir + "/big.qem").c_str(), nullptr, hardLoaded, 0)) {
        state.SkipWithError("the setup did not load");
        return;
    }
    SharedGlobal.CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "n1", 5000, 61440);
    FILE *f = fopen("/dev/null", "w");
    SharedGlobal.BatchFile = f;
    for (auto _ : state) {
        int32_t dev = 0, mod = 0;
        if (!PChanMod->BatchKIVList(&dev) || !PSoftMod->BatchKIVList(&mod) || !PDataMod->BatchKIVList(&mod, 0))
            state.SkipWithError("lines were refused");
    }
    SharedGlobal.BatchFile = nullptr;
    fclose(f);
    SharedGlobal.CommLink->Network = nullptr;
    DestroyNetworkObject();
}
BENCHMARK(BM_BatchLargeSetup)->Unit(benchmark::kMillisecond);

} // namespace
