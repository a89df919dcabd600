// Reading a realistic set of filter families, and the consistency checks of every
// channel of a 2000-channel setup (the checks compare each channel with its peers).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "msgtable.h"
#include "qemchan.h"
#include "qemlabels.h"

namespace {

// Installed with SetUserNotifyProc before each benchmark, so every user notification the library
// raises is answered with 1 and nothing is shown.
int silent(HWND, const char *, const char *, UINT) { return 1; }

template <size_t N>
void copyTo(char (&field)[N], const std::string &text) {
    // Copies at most N-1 bytes and always terminates the field; with N = 8, the text "B12.c016" (8
    // characters) keeps 7 and gets '\0' at index 7. Bytes after the terminator are left as they
    // were.
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    memcpy(field, text.data(), n);
    field[n] = '\0';
}

// Writes the text in binary. If the file cannot be opened it returns quietly, and no error reaches
// the caller.
void put(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// Six filters per family, forty entries each; the 16-stage entries use four stages of
// 64 coefficients.
struct FilterSet {
    // Temporary directory made by mkdtemp; the destructor removes it with everything under it.
    std::string dir;
    // Four identical six-entry tables, one for each family pointer the load benchmark sets in
    // TSharedGlobal.
    std::vector<_filtertable> fam[4];
    FilterSet() {
        char tmpl[] = "/tmp/chanbenchXXXXXX";
        dir = mkdtemp(tmpl);
        mkdir((dir + "/sfilter").c_str(), 0700);
        mkdir((dir + "/hsfilter").c_str(), 0700);
        // The leading 64 matches the 64 coefficient lines appended next. The same s.cof file is
        // named by every stage of the sixteen-stage entries.
        std::string cof = "64 0 1.0\n";
        for (int i = 0; i < 64; ++i) cof += "0.015\n";
        put(dir + "/hsfilter/s.cof", cof);
        const char *names[] = {"None", "Butterworth_8P", "Bessel_4P", "Bessel_8P", "Elliptic_6P", "Cheby_6P"};
        for (int f = 0; f < 6; ++f) {
            // Each table opens with a comment line and the filter's name; both the four-stage and
            // the sixteen-stage text start from it.
            std::string four = std::string("; filter table\n") + names[f] + "\n";
            std::string sixteen = four;
            for (int e = 0; e < 40; ++e) {
                char line[256];
                // The flag is "y" only when e is a multiple of 4. For e = 1 the line reads "200 n
                // 20 ST1 1 ST2 2 ST3 3 ST4 4".
                snprintf(line, sizeof line, "%d %s %g ST1 %d ST2 %d ST3 %d ST4 %d\n", 100 * (e + 1), e % 4 ? "n" : "y",
                         10.0 * (e + 1), e, e + 1, e + 2, e + 3);
                four += line;
                // For e = 0 the line reads "100 y n 10 s.cof -2 s.cof 2 s.cof 1 s.cof 1".
                snprintf(line, sizeof line, "%d %s n %g s.cof -2 s.cof 2 s.cof 1 s.cof 1\n", 100 * (e + 1),
                         e % 4 ? "n" : "y", 10.0 * (e + 1));
                sixteen += line;
            }
            // The same names, f0.tbl to f5.tbl, are written under both sfilter and hsfilter.
            const std::string file = "f" + std::to_string(f) + ".tbl";
            put(dir + "/sfilter/" + file, four);
            put(dir + "/hsfilter/" + file, sixteen);
            // Only FileName is set; the `{}` initialiser zeroes every other field of the entry.
            for (auto &v : fam) {
                _filtertable t{};
                snprintf(t.FileName, sizeof t.FileName, "%s", file.c_str());
                v.push_back(t);
            }
        }
    }
    ~FilterSet() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void BM_LoadKIVFilters(benchmark::State &state) {
    SetUserNotifyProc(silent);
    FilterSet set;
    // g is declared after set, so it is destroyed first and never outlives the vectors its family
    // pointers refer to.
    auto g = std::make_unique<TSharedGlobal>();
    snprintf(g->Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s", set.dir.c_str());
    g->LLBStdFilters = set.fam[0].data();
    g->LLBPwrFilters = set.fam[1].data();
    g->HLSStdFilters = set.fam[2].data();
    g->HLSPwrFilters = set.fam[3].data();
    // Each count must equal the six entries pushed into every family.
    g->NumLLBStdFilters = g->NumLLBPwrFilters = g->NumHLSStdFilters = g->NumHLSPwrFilters = 6;
    for (auto _ : state) {
        if (LoadKIVFilters(g.get()) != 1) state.SkipWithError("the families did not load");
    }
    // Called once, after the timed loop, on whatever the last load left in g.
    DelKIVFilters(g.get());
}
BENCHMARK(BM_LoadKIVFilters)->Unit(benchmark::kMillisecond);

// 2000 channels on one node: high-level, low-level, bridge and pulse counters on their
// boards, every one consistent with its peers.
struct Setup {
    std::unique_ptr<TSharedGlobal> g = std::make_unique<TSharedGlobal>();
    std::vector<_genchan> chans;
    // One zeroed buffer per channel, sized for a bridge record plus 64 bytes, serves as XdcrRec
    // for every kind.
    std::vector<std::vector<unsigned char>> recs;
    std::vector<char *> ids;
    // Pointers into chans. They stay valid because chans is resized once, before any address is
    // taken.
    std::vector<_genchan *> table;
    std::vector<_genhard> boards;
    std::vector<_genhard *> hard;
    // Channel i takes prefixes[i % 4]. The vector is never changed after construction, so the
    // data() pointers handed out stay valid.
    std::vector<std::string> prefixes = {"XDMS_HILEV", "XDMS_LOLEV", "XDMS_BRIDGE", "XDMS_DIGPC"};
    explicit Setup(int n) {
        AssignSetupKeyStrings(g.get());
        g->MasterSampleRate = 100000;
        chans.resize(static_cast<size_t>(n));
        recs.resize(static_cast<size_t>(n), std::vector<unsigned char>(sizeof(_bridgexdcr) + 64, 0));
        // For n = 2000 this gives 125 + 8 = 133 boards, more than the boards B0 to B124 that
        // channels name.
        boards.resize(static_cast<size_t>(n / 16 + 8));
        for (size_t b = 0; b < boards.size(); ++b) {
            _genhard &h = boards[b];
            memset(&h, 0, sizeof h);
            copyTo(h.BoardID, "B" + std::to_string(b));
            snprintf(h.NodeName, sizeof h.NodeName, "Node1");
            snprintf(h.SerialNum, sizeof h.SerialNum, "QX.01-12");
            // Every board carries the bridge prefix, whatever kind of channel sits on it.
            h.Prefix = prefixes[2].data();
            hard.push_back(&h);
        }
        g->HardItems = hard.data();
        g->NumHard = static_cast<uint32_t>(hard.size());
        for (int i = 0; i < n; ++i) {
            _genchan &c = chans[static_cast<size_t>(i)];
            const int kind = i % 4;
            c.Prefix = prefixes[static_cast<size_t>(kind)].data();
            c.XdcrRec = recs[static_cast<size_t>(i)].data();
            c.Shared = g.get();
            c.NumIDs = 1;
            ids.push_back(static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE)));
            // The length of the digits + 2 covers the 'C' and the terminator. For i = 42 it copies
            // the four bytes of "C42\0".
            memcpy(ids.back(), ("C" + std::to_string(i)).c_str(), std::to_string(i).size() + 2);
            c.IDs = &ids.back();
            snprintf(c.NodeName, sizeof c.NodeName, "Node1");
            // Sixteen channels per board, with connectors numbered 1 to 16.
            const int board = i / 16, conn = i % 16 + 1;
            const std::string b = "B" + std::to_string(board);
            // For i = 3, conn 4 gives "B0.c05". For i = 1, conn 2 gives "B0.c3". For i = 10, conn
            // 11 gives "B0.c11".
            if (kind == 3)
                copyTo(c.ConnID, b + ".c0" + std::to_string(conn % 8 + 1));
            else if (kind == 1)
                copyTo(c.ConnID, b + ".c" + std::to_string(conn % 8 + 1));
            else
                copyTo(c.ConnID, b + (conn < 10 ? ".c0" : ".c") + std::to_string(conn));
            c.SampleRate = 100;
            table.push_back(&c);
        }
        g->ChanItems = table.data();
        g->NumChan = static_cast<uint32_t>(table.size());
    }
    ~Setup() {
        for (char *p : ids) free(p);
    }
};

// Each iteration runs, on every channel, the check chosen by its prefix and sums the results.
// DoNotOptimize keeps that sum from being discarded.
void BM_ConsistencyChecksOfEveryChannel(benchmark::State &state) {
    SetUserNotifyProc(silent);
    Setup s(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int ok = 0;
        for (_genchan *c : s.table) {
            const std::string p = c->Prefix;
            // Anything not matched by the first three prefixes, here only XDMS_DIGPC, goes to the
            // pulse-counter check.
            if (p == "XDMS_HILEV") ok += ChkHiLevConsistent(nullptr, c, 0);
            else if (p == "XDMS_LOLEV") ok += ChkLoLevConsistent(nullptr, c, 3, 0);
            else if (p == "XDMS_BRIDGE") ok += ChkBridgeConsistent(nullptr, c, 0);
            else ok += ChkMpbDigPCConsistent(nullptr, c, 0);
        }
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_ConsistencyChecksOfEveryChannel)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace

// ---- the bridge, counter, low-level, bit-wise and smart-module types ----

#include "xdcrtypes.h"

namespace {

// The entry points of one channel type. In every row of kRows exactly one of analog and digital is
// set, and keys is appended to the type's section after the shared calibration keys.
struct TypeRow {
    const char *prefix;
    const char *conn;
    int32_t (*init)(_genchan *);
    int32_t (*destroy)(_genchan *);
    int32_t (*load)(_genchan *, TQEMReadProfileState *, int32_t);
    int32_t (*save)(_genchan *, TQEMWriteProfileState *);
    int32_t (*batch)(_genchan *);
    int32_t (*analog)(_genchan *, int32_t, int32_t, void *);
    int32_t (*digital)(_genchan *, int32_t, void *);
    const char *keys;
};

// Calibration keys written into every section ahead of the row's own keys.
const char kCal[] = "CalDate=01/02/26\nCalSlope=2\nCalIntercept=1\nCalSteps=2\nCalMode_1=Defined Value\n"
                    "CalEngValue_1=0\nCalSigValue_1=0\nCalMode_2=Defined Span\nCalEngValue_2=2\nCalSigValue_2=1\n"
                    "PrerunZeroMode=Never\n";

// Six rows; channel i uses row i % 6.
const TypeRow kRows[] = {
    {"XDMS_BRIDGE", "B1.c01", XDMS_BRIDGEInit, XDMS_BRIDGEDestroy, XDMS_BRIDGELoad, XDMS_BRIDGESave,
     XDMS_BRIDGEBatchKIV, XDMS_BRIDGEXdcrFile, nullptr, "ExcitMode=2\nBridge_Type=1\nBridge_Resist=350\n"},
    {"XDMS_DIGPC", "M1.c02", XDMS_DIGPCInit, XDMS_DIGPCDestroy, XDMS_DIGPCLoad, XDMS_DIGPCSave, XDMS_DIGPCBatchKIV,
     nullptr, XDMS_DIGPCXdcrFile, "XdcrMode=Pulse Rate\n"},
    {"XDMS_LOLEV", "L1.c02", XDMS_LOLEVInit, XDMS_LOLEVDestroy, XDMS_LOLEVLoad, XDMS_LOLEVSave, XDMS_LOLEVBatchKIV,
     XDMS_LOLEVXdcrFile, nullptr, "ExcitMode=2\nBridge_Type=3\nBridge_Resist=350\nLeadWireOhms=1\n"},
    {"XDMS_DIGBWI", "M1.bwi", XDMS_DIGBWIInit, XDMS_DIGBWIDestroy, XDMS_DIGBWILoad, XDMS_DIGBWISave,
     XDMS_DIGBWIBatchKIV, nullptr, XDMS_DIGBWIXdcrFile, "Bit_1=4\n"},
    {"XDMS_DIOBWI", "D1.abwi", XDMS_DIOBWIInit, XDMS_DIOBWIDestroy, XDMS_DIOBWILoad, XDMS_DIOBWISave,
     XDMS_DIOBWIBatchKIV, nullptr, XDMS_DIOBWIXdcrFile, "Bit_1=12\n"},
    {"XDMS_HLSS", "H1.c03", XDMS_HLSSInit, XDMS_HLSSDestroy, XDMS_HLSSLoad, XDMS_HLSSSave, XDMS_HLSSBatchKIV,
     XDMS_HLSSXdcrFile, nullptr, "SmartType=Full Bridge\nSmartModSN=FB-D-350-7\nExcitMode=2\nBridge_Resist=350\n"},
};

// 2000 channels, the types in turn, each with its own section of one setup file.
struct TypeSetup {
    std::unique_ptr<TSharedGlobal> g = std::make_unique<TSharedGlobal>();
    std::vector<_genchan *> chans;
    std::vector<std::string> sections;
    std::string path;
    explicit TypeSetup(int n) {
        SetUserNotifyProc(silent);
        AssignSetupKeyStrings(g.get());
        g->MasterSampleRate = 100000.0f;
        g->FileIsCurrent = 1;
        char tmpl[] = "/tmp/xdcrbenchXXXXXX";
        // mkstemp creates the file only to reserve a unique name. The descriptor is closed at
        // once, and put later overwrites the file.
        const int fd = mkstemp(tmpl);
        if (fd >= 0)
            close(fd);
        path = tmpl;
        std::string text;
        sections.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            // For i = 7 this picks row 1 (XDMS_DIGPC) and the section ChanItem_8.
            const TypeRow &r = kRows[i % (sizeof kRows / sizeof kRows[0])];
            sections.push_back("ChanItem_" + std::to_string(i + 1));
            text += "[" + sections.back() + "]\n" + kCal + r.keys;
            auto *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
            // Shared is set before the type's init runs on the zeroed channel.
            c->Shared = g.get();
            r.init(c);
            c->NumIDs = 1;
            c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
            c->IDs[0] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
            snprintf(c->IDs[0], QEM_ITEM_ID_SIZE, "C%d", i);
            snprintf(c->ConnID, sizeof c->ConnID, "%s", r.conn);
            c->SampleRate = 100.0f;
            c->FSMin = -10.0f;
            c->FSMax = 10.0f;
            chans.push_back(c);
        }
        // The whole file is written once, after every section has been appended.
        put(path, text);
        // Section pointers are taken only after the loop. Short strings keep their text inline, so
        // a string that moved would take its data() with it.
        for (size_t i = 0; i < chans.size(); ++i)
            chans[i]->Section = sections[i].data();
    }
    ~TypeSetup() {
        for (size_t i = 0; i < chans.size(); ++i) {
            // Each channel is destroyed through the same row that initialised it, then freed; the
            // setup file is unlinked last.
            rowOf(i).destroy(chans[i]);
            free(chans[i]);
        }
        unlink(path.c_str());
    }
    static const TypeRow &rowOf(size_t i) { return kRows[i % (sizeof kRows / sizeof kRows[0])]; }
};

// Each iteration opens a fresh read profiler on the setup file and loads every channel from it. If
// the profiler cannot be created, the loop stops.
void BM_TypesLoad(benchmark::State &state) {
    TypeSetup s(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TQEMReadProfileState *read = nullptr;
        if (!CreateQEMReadProfiler(0, s.path.c_str(), 4096, &read))
            break;
        for (size_t i = 0; i < s.chans.size(); ++i)
            benchmark::DoNotOptimize(TypeSetup::rowOf(i).load(s.chans[i], read, 1));
        DestroyQEMReadProfiler(read);
    }
}
BENCHMARK(BM_TypesLoad)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_TypesSaveBatchImage(benchmark::State &state) {
    TypeSetup s(static_cast<int>(state.range(0)));
    // The batch text goes to /dev/null, so the timing includes formatting but no real file output.
    // The sink is closed after the loop.
    FILE *sink = fopen("/dev/null", "w");
    // One 8192-byte image buffer, shared by every channel and iteration.
    std::vector<uint8_t> image(8192, 0);
    for (auto _ : state) {
        TQEMWriteProfileState *write = nullptr;
        if (!CreateQEMWriteProfiler(4096, &write))
            break;
        // BatchFile points at the sink only while the profiler is live. It is cleared before the
        // next profiler is made and before the sink is closed.
        s.g->BatchFile = sink;
        for (size_t i = 0; i < s.chans.size(); ++i) {
            const TypeRow &r = TypeSetup::rowOf(i);
            r.save(s.chans[i], write);
            r.batch(s.chans[i]);
            // Rows with an analog writer get (0, 1). The others get the digital writer with 8.
            if (r.analog != nullptr)
                r.analog(s.chans[i], 0, 1, image.data());
            else
                r.digital(s.chans[i], 8, image.data());
        }
        s.g->BatchFile = nullptr;
        DestroyQEMWriteProfiler(write);
    }
    fclose(sink);
}
BENCHMARK(BM_TypesSaveBatchImage)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace
