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

#include <memory>
#include <string>
#include <vector>

#include "msgtable.h"
#include "qemchan.h"
#include "qemlabels.h"

namespace {

int silent(HWND, const char *, const char *, UINT) { return 1; }

template <size_t N>
void copyTo(char (&field)[N], const std::string &text) {
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    memcpy(field, text.data(), n);
    field[n] = '\0';
}

void put(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// Six filters per family, forty entries each; the 16-stage entries use four stages of
// 64 coefficients.
struct FilterSet {
    std::string dir;
    std::vector<_filtertable> fam[4];
    FilterSet() {
        char tmpl[] = "/tmp/chanbenchXXXXXX";
        dir = mkdtemp(tmpl);
        mkdir((dir + "/sfilter").c_str(), 0700);
        mkdir((dir + "/hsfilter").c_str(), 0700);
        std::string cof = "64 0 1.0\n";
        for (int i = 0; i < 64; ++i) cof += "0.015\n";
        put(dir + "/hsfilter/s.cof", cof);
        const char *names[] = {"None", "Butterworth_8P", "Bessel_4P", "Bessel_8P", "Elliptic_6P", "Cheby_6P"};
        for (int f = 0; f < 6; ++f) {
            std::string four = std::string("; filter table\n") + names[f] + "\n";
            std::string sixteen = four;
            for (int e = 0; e < 40; ++e) {
                char line[256];
                snprintf(line, sizeof line, "%d %s %g ST1 %d ST2 %d ST3 %d ST4 %d\n", 100 * (e + 1), e % 4 ? "n" : "y",
                         10.0 * (e + 1), e, e + 1, e + 2, e + 3);
                four += line;
                snprintf(line, sizeof line, "%d %s n %g s.cof -2 s.cof 2 s.cof 1 s.cof 1\n", 100 * (e + 1),
                         e % 4 ? "n" : "y", 10.0 * (e + 1));
                sixteen += line;
            }
            const std::string file = "f" + std::to_string(f) + ".tbl";
            put(dir + "/sfilter/" + file, four);
            put(dir + "/hsfilter/" + file, sixteen);
            for (auto &v : fam) {
                _filtertable t{};
                snprintf(t.FileName, sizeof t.FileName, "%s", file.c_str());
                v.push_back(t);
            }
        }
    }
    ~FilterSet() {
        std::string cmd = "rm -rf " + dir;
        (void)!system(cmd.c_str());
    }
};

void BM_LoadKIVFilters(benchmark::State &state) {
    SetUserNotifyProc(silent);
    FilterSet set;
    auto g = std::make_unique<TSharedGlobal>();
    snprintf(g->Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s", set.dir.c_str());
    g->LLBStdFilters = set.fam[0].data();
    g->LLBPwrFilters = set.fam[1].data();
    g->HLSStdFilters = set.fam[2].data();
    g->HLSPwrFilters = set.fam[3].data();
    g->NumLLBStdFilters = g->NumLLBPwrFilters = g->NumHLSStdFilters = g->NumHLSPwrFilters = 6;
    for (auto _ : state) {
        if (LoadKIVFilters(g.get()) != 1) state.SkipWithError("the families did not load");
    }
    DelKIVFilters(g.get());
}
BENCHMARK(BM_LoadKIVFilters)->Unit(benchmark::kMillisecond);

// 2000 channels on one node: high-level, low-level, bridge and pulse counters on their
// boards, every one consistent with its peers.
struct Setup {
    std::unique_ptr<TSharedGlobal> g = std::make_unique<TSharedGlobal>();
    std::vector<_genchan> chans;
    std::vector<std::vector<unsigned char>> recs;
    std::vector<char *> ids;
    std::vector<_genchan *> table;
    std::vector<_genhard> boards;
    std::vector<_genhard *> hard;
    std::vector<std::string> prefixes = {"XDMS_HILEV", "XDMS_LOLEV", "XDMS_BRIDGE", "XDMS_DIGPC"};
    explicit Setup(int n) {
        AssignSetupKeyStrings(g.get());
        g->MasterSampleRate = 100000;
        chans.resize(static_cast<size_t>(n));
        recs.resize(static_cast<size_t>(n), std::vector<unsigned char>(sizeof(_bridgexdcr) + 64, 0));
        boards.resize(static_cast<size_t>(n / 16 + 8));
        for (size_t b = 0; b < boards.size(); ++b) {
            _genhard &h = boards[b];
            memset(&h, 0, sizeof h);
            copyTo(h.BoardID, "B" + std::to_string(b));
            snprintf(h.NodeName, sizeof h.NodeName, "Node1");
            snprintf(h.SerialNum, sizeof h.SerialNum, "QX.01-12");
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
            memcpy(ids.back(), ("C" + std::to_string(i)).c_str(), std::to_string(i).size() + 2);
            c.IDs = &ids.back();
            snprintf(c.NodeName, sizeof c.NodeName, "Node1");
            const int board = i / 16, conn = i % 16 + 1;
            const std::string b = "B" + std::to_string(board);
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

void BM_ConsistencyChecksOfEveryChannel(benchmark::State &state) {
    SetUserNotifyProc(silent);
    Setup s(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int ok = 0;
        for (_genchan *c : s.table) {
            const std::string p = c->Prefix;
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
