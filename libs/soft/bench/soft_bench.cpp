// Speed of the computed channel library: compiles of 64-token expressions, and Load,
// SetRate, Verify and BatchKIV over a setup of 500 computed channels.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dcparser.h"
#include "deskcalc.h"
#include "msgtable.h"
#include "qemlabels.h"
#include "qemprofile.h"
#include "qemsoft.h"

// Times the computed-channel library: one benchmark compiles a 64-token DESKCALC expression, and
// the others build 500 items over four shared input channels, either repeating create and load or
// timing one SetRate, Verify or BatchKIV pass over all items. Two tables of types each get one
// static Setup whose profile has one section per item, with keys taken from the table in turn.
// DECLARE_OPS pastes a prefix onto six entry-point names, so DECLARE_OPS(SMOOTH) declares
// SMOOTHInit through SMOOTHSetRate.
#define DECLARE_OPS(P)                                                       \
    extern "C" QEM_API int32_t P##Init(_gensoft *);                          \
    extern "C" QEM_API int32_t P##Destroy(_gensoft *);                       \
    extern "C" QEM_API int32_t P##Load(_gensoft *, TQEMReadProfileState *);  \
    extern "C" QEM_API int32_t P##BatchKIV(_gensoft *);                      \
    extern "C" QEM_API int32_t P##Verify(_gensoft *, HWND);                  \
    extern "C" QEM_API int32_t P##SetRate(_gensoft *, HWND, int32_t);
#define ROW(P, KEYS) {#P, KEYS, P##Init, P##Destroy, P##Load, P##BatchKIV, P##Verify, P##SetRate}

DECLARE_OPS(DESKCALC)
DECLARE_OPS(SMOOTH)
DECLARE_OPS(DSAMPLE)
DECLARE_OPS(MAXTRACK)
DECLARE_OPS(STATISTICS)
DECLARE_OPS(TRIG_GEN)
DECLARE_OPS(TIMETRIG)
DECLARE_OPS(TRIGZERO)
DECLARE_OPS(ANOM_DETECT)
DECLARE_OPS(TIMEBASE)
DECLARE_OPS(TIMECHAN)
DECLARE_OPS(FATDAMAGE)
DECLARE_OPS(EQUIVLOAD)
DECLARE_OPS(CATVFLOW)
DECLARE_OPS(STATEMAP)
DECLARE_OPS(SUMER)
DECLARE_OPS(PULSE)
DECLARE_OPS(SGNSPEED)

namespace {

// One row per channel type: the keys of its profile section, the channel ID wired as its single
// input, and its six entry points.
struct Type {
    const char *prefix, *keys, *input;
    int32_t (*init)(_gensoft *);
    int32_t (*destroy)(_gensoft *);
    int32_t (*load)(_gensoft *, TQEMReadProfileState *);
    int32_t (*batch)(_gensoft *);
    int32_t (*verify)(_gensoft *, HWND);
    int32_t (*setRate)(_gensoft *, HWND, int32_t);
};

// TIMETRIG takes the logical channel L1 and TRIGZERO takes I32; the other types take F1.
const Type kTypes[] = {
    {"DESKCALC", "InFixExpr=F1 * 2 + sin(F2) ^ 2 - F1 / 3\n", "F1", DESKCALCInit, DESKCALCDestroy, DESKCALCLoad,
     DESKCALCBatchKIV, DESKCALCVerify, DESKCALCSetRate},
    {"SMOOTH", "TapCount=5\n", "F1", SMOOTHInit, SMOOTHDestroy, SMOOTHLoad, SMOOTHBatchKIV, SMOOTHVerify, SMOOTHSetRate},
    {"DSAMPLE", "Factor=10\n", "F1", DSAMPLEInit, DSAMPLEDestroy, DSAMPLELoad, DSAMPLEBatchKIV, DSAMPLEVerify,
     DSAMPLESetRate},
    {"MAXTRACK", "ResetEnable=TRUE\nTrigChan=L1\nTrigCond=On False-True Edge\n", "F1", MAXTRACKInit, MAXTRACKDestroy,
     MAXTRACKLoad, MAXTRACKBatchKIV, MAXTRACKVerify, MAXTRACKSetRate},
    {"STATISTICS", "Mode=RMS\nFactor=100\n", "F1", STATISTICSInit, STATISTICSDestroy, STATISTICSLoad,
     STATISTICSBatchKIV, STATISTICSVerify, STATISTICSSetRate},
    {"TRIG_GEN", "OnPeriod=0.5\n", "F1", TRIG_GENInit, TRIG_GENDestroy, TRIG_GENLoad, TRIG_GENBatchKIV, TRIG_GENVerify,
     TRIG_GENSetRate},
    {"TIMETRIG", "UseTrigDelay=1\nDelayPeriod=0.1\n", "L1", TIMETRIGInit, TIMETRIGDestroy, TIMETRIGLoad,
     TIMETRIGBatchKIV, TIMETRIGVerify, TIMETRIGSetRate},
    {"TRIGZERO", "TrigChan=L1\nSuppressionValue=-3\n", "I32", TRIGZEROInit, TRIGZERODestroy, TRIGZEROLoad,
     TRIGZEROBatchKIV, TRIGZEROVerify, TRIGZEROSetRate},
};
// Fills a Type row from a prefix, its keys and its input ID.
#define TYPE(P, KEYS, INPUT) {#P, KEYS, INPUT, P##Init, P##Destroy, P##Load, P##BatchKIV, P##Verify, P##SetRate}
// The anomaly detector and the later types (files are not opened without a window).
const Type kTypes2[] = {
    TYPE(ANOM_DETECT, "ActiveBitMap=15\nFlatLineGate=0.1\nDriftGate=1\nLimit_Max=5\nLimit_Min=-5\nKurtosis_Max=4\n", "F1"),
    TYPE(TIMEBASE, "Lag=TRUE\nShiftCount=5\n", "F1"),
    TYPE(TIMECHAN, "DataType=Flt32\n", "F1"),
    TYPE(FATDAMAGE, "FatigueModel=Basic Stress-Life\nFatigueStrengthCoeff=900\nFatigueStrengthExp=-0.1\n"
                    "SumOnTrigTrue=TRUE\nTrigChan=L1\n", "F1"),
    TYPE(EQUIVLOAD, "Description_2=Cycles\nFS_Max_2=1e7\nSlope=4\n", "F1"),
    TYPE(CATVFLOW, "FileName=/pc/meter.cal\nFileName2=/pc/oil.fld\n", "F1"),
    TYPE(STATEMAP, "FileName=/pc/map.txt\nLatchPeriod=0.5\n", "F1"),
    TYPE(SUMER, "ResetOnSumExceed=TRUE\nSumExceedValue=100\n", "F1"),
    TYPE(PULSE, "Factor=100\nMinFreq=0.5\n", "L1"),
    TYPE(SGNSPEED, "ChkRollover=1\n", "F1"),
};

// 500 items; the profiler is created with kItems + 1.
constexpr int kItems = 500;

// Returns 1 for every notification, so library messages do not stop the run.
int silent(HWND, const char *, const char *, UINT) { return 1; }

// Item i uses type(i), cycling through the table: with eight types, item 9 uses row 1 (SMOOTH).
struct Setup {
    const Type *types;
    int numTypes;
    const Type &type(int i) const { return types[i % numTypes]; }
    TSharedGlobal g{};
    std::vector<_genchan> chans;
    std::vector<std::string> names;
    std::vector<char *> ids, nodes;
    std::vector<_genchan *> ptrs;
    std::vector<_gensoft> items;
    std::vector<std::string> sections;
    std::vector<std::vector<char *>> idLists;
    TQEMReadProfileState *read = nullptr;
    // /dev/null serves as both the log file and, during BatchKIV, the batch file.
    FILE *sink = fopen("/dev/null", "w");

    Setup(const Type *table, int count) : types(table), numTypes(count) {
        SetUserNotifyProc(silent);
        AssignSetupKeyStrings(&g);
        g.MasterSampleRate = 100000;
        g.LogFile = sink;
        const struct {
            const char *id;
            int32_t type, logical;
        } spec[] = {{"F1", 32, 0}, {"F2", 32, 0}, {"L1", 264, 1}, {"I32", 800, 0}};
        chans.resize(4);
        for (size_t i = 0; i < chans.size(); ++i) {
            names.push_back(spec[i].id);
            chans[i].ChanDataType = spec[i].type;
            chans[i].IsLogical = spec[i].logical;
            chans[i].SampleRate = 1000;
        }
        // Pointers are taken only after names and chans are filled, so no later push_back can move
        // what they point at.
        for (size_t i = 0; i < chans.size(); ++i) {
            ids.push_back(names[i].data());
            nodes.push_back(chans[i].NodeName);
            ptrs.push_back(&chans[i]);
        }
        // IDs point into ids only once ids is complete, for the same reason.
        for (size_t i = 0; i < chans.size(); ++i) {
            chans[i].NumIDs = 1;
            chans[i].IDs = &ids[i];
        }
        g.NumChan = static_cast<int32_t>(chans.size());
        g.ChanItems = ptrs.data();
        g.ChanIDs = ids.data();
        g.ChanNodeAddrs = nodes.data();

        std::string file;
        // Section i is named SoftItem_<i+1> and holds type(i)'s keys, matching the Section that
        // create assigns to item i.
        for (int i = 0; i < kItems; ++i) {
            sections.push_back("SoftItem_" + std::to_string(i + 1));
            file += "[" + sections.back() + "]\n" + type(i).keys + "\n";
        }
        // The profile text goes to a mkstemp file, which is unlinked right after
        // CreateQEMReadProfiler returns.
        char path[] = "/tmp/soft_benchXXXXXX";
        const int fd = mkstemp(path);
        if (fd >= 0) {
            if (write(fd, file.data(), file.size()) < 0)
                perror("write");
            close(fd);
        }
        CreateQEMReadProfiler(1, path, kItems + 1, &read);
        unlink(path);
        items.resize(kItems);
        idLists.resize(kItems);
    }

    // Each item is reset, initialized by its type, and then given a calloc'd ID "C<i>" and input
    // ID; snprintf keeps both within the 13-byte buffers.
    void create() {
        for (int i = 0; i < kItems; ++i) {
            _gensoft &s = items[static_cast<size_t>(i)];
            s = _gensoft{};
            s.Shared = &g;
            type(i).init(&s);
            char *id = static_cast<char *>(calloc(1, 13));
            snprintf(id, 13, "C%d", i);
            char *in = static_cast<char *>(calloc(1, 13));
            snprintf(in, 13, "%s", type(i).input);
            s.NumIDs = 1;
            s.IDs = static_cast<char **>(calloc(1, sizeof(char *)));
            s.IDs[0] = id;
            s.NumInputChs = 1;
            s.InputChIDs = static_cast<char **>(calloc(1, sizeof(char *)));
            s.InputChIDs[0] = in;
            s.Section = sections[static_cast<size_t>(i)].data();
        }
    }
    void load() {
        for (int i = 0; i < kItems; ++i)
            type(i).load(&items[static_cast<size_t>(i)], read);
    }
    void destroy() {
        for (int i = 0; i < kItems; ++i)
            type(i).destroy(&items[static_cast<size_t>(i)]);
    }
};

// Built on the first call and kept for the life of the process, so its profile is parsed once.
Setup &setup() {
    static Setup s(kTypes, sizeof kTypes / sizeof kTypes[0]);
    return s;
}

// The expression alternates " * F2" on odd i and " + 1.5" on even i after "-F1"; NumTokens is
// checked only after the timed loop.
void BM_Compile64Tokens(benchmark::State &state) {
    Setup &s = setup();
    // 32 operands, 31 binary operators and a unary minus: 64 tokens.
    std::string expr = "-F1";
    for (int i = 1; i < 32; ++i)
        expr += (i % 2) ? " * F2" : " + 1.5";
    char id[] = "Calc";
    char *idList[] = {id};
    _gensoft item{};
    item.Shared = &s.g;
    DESKCALCInit(&item);
    item.NumIDs = 1;
    item.IDs = idList;
    // Parms holds the _deskcalc block only after DESKCALCInit has run.
    _deskcalc *b = static_cast<_deskcalc *>(item.Parms);
    snprintf(b->InFixExpr, sizeof b->InFixExpr, "%s", expr.c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(DeskCalcCompile(nullptr, &item, b, 0));
    if (b->NumTokens != 64)
        state.SkipWithError("the expression is not 64 tokens long");
    // IDs points at the local array, so it is detached before DESKCALCDestroy runs.
    item.NumIDs = 0;
    item.IDs = nullptr;
    DESKCALCDestroy(&item);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Compile64Tokens);

Setup &setup2() {
    static Setup s(kTypes2, sizeof kTypes2 / sizeof kTypes2[0]);
    return s;
}
using SetupFn = Setup &(*)();

// Create and load are timed; destroy runs with timing paused so each iteration starts from fresh
// items.
template <SetupFn Get>
void BM_Load500(benchmark::State &state) {
    Setup &s = Get();
    for (auto _ : state) {
        s.create();
        s.load();
        state.PauseTiming();
        s.destroy();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_Load500<setup>)->Name("BM_Load500");
BENCHMARK(BM_Load500<setup2>)->Name("BM_Load500_LaterTypes");

// Phase 0 times SetRate, 1 Verify and 2 BatchKIV; one untimed SetRate pass runs first, and the
// items are built and destroyed once per run, outside the loop.
template <int Phase, SetupFn Get>
void BM_Phase500(benchmark::State &state) {
    Setup &s = Get();
    s.create();
    s.load();
    for (int i = 0; i < kItems; ++i)
        s.type(i).setRate(&s.items[static_cast<size_t>(i)], nullptr, 0);
    for (auto _ : state) {
        for (int i = 0; i < kItems; ++i) {
            _gensoft *item = &s.items[static_cast<size_t>(i)];
            if (Phase == 0)
                s.type(i).setRate(item, nullptr, 0);
            else if (Phase == 1)
                s.type(i).verify(item, nullptr);
            else {
                // BatchFile is set only around each batch call and cleared right after it.
                s.g.BatchFile = s.sink;
                s.type(i).batch(item);
                s.g.BatchFile = nullptr;
            }
        }
    }
    s.destroy();
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_Phase500<0, setup>)->Name("BM_SetRate500");
BENCHMARK(BM_Phase500<1, setup>)->Name("BM_Verify500");
BENCHMARK(BM_Phase500<2, setup>)->Name("BM_BatchKIV500");
BENCHMARK(BM_Phase500<0, setup2>)->Name("BM_SetRate500_LaterTypes");
BENCHMARK(BM_Phase500<1, setup2>)->Name("BM_Verify500_LaterTypes");
BENCHMARK(BM_Phase500<2, setup2>)->Name("BM_BatchKIV500_LaterTypes");

} // namespace
