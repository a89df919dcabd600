// The device link library's table work: grouping a node's channels into card device sets
// (256 and 2000 channels) and checking a connector against the free connectors of 32
// high-level boards.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "kivboards.h"
#include "qem_hardmods.h"

namespace {

// Builds n zeroed channel records in a deque, because emplace_back at a deque's end keeps earlier
// elements in place and the pointer list holds their addresses. Prefix points into this object's
// own strings, so a copy of Channels would still point at the original's strings.
struct Channels {
    std::deque<_genchan> chans;
    std::string hilev = "XDMS_HILEV", lolev = "XDMS_LOLEV", vbus = "XDMS_VBUS";
    _ptrList *list = nullptr;
    explicit Channels(int n) {
        for (int i = 0; i < n; ++i) {
            _genchan &c = chans.emplace_back();
            memset(&c, 0, sizeof c);
            // Index mod 3 picks the kind, and the board number wraps at 100. For example, i=3
            // gives HLB0.c04, i=1 gives LLB0.c02 and i=5 gives VB0.v006.
            const int kind = i % 3;
            if (kind == 0) {
                c.Prefix = hilev.data();
                snprintf(c.ConnID, sizeof c.ConnID, "HLB%d.c%02d", (i / 16) % 100, i % 16 + 1);
            } else if (kind == 1) {
                c.Prefix = lolev.data();
                snprintf(c.ConnID, sizeof c.ConnID, "LLB%d.c%02d", (i / 8) % 100, i % 8 + 1);
            } else {
                c.Prefix = vbus.data();
                snprintf(c.ConnID, sizeof c.ConnID, "VB%d.v%03d", (i / 128) % 100, i % 128 + 1);
            }
            // The list only gets the record's address; the deque keeps ownership of the record.
            PtrListAdd(&list, &c);
        }
    }
    ~Channels() { PtrListDest(&list); }
};

void BM_CreateCardDevLists(benchmark::State &state) {
    Channels c(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A fresh set is built and freed in each pass, so the timed work includes both creating
        // and releasing the lists.
        TSpeKIVCardDevSet set;
        CreateCardDevLists(c.list, &set);
        benchmark::DoNotOptimize(set.TotalChans);
        FreeCardDevLists(&set);
    }
}
BENCHMARK(BM_CreateCardDevLists)->Arg(256)->Arg(2000);

void BM_MatchAvailHiLev32Boards(benchmark::State &state) {
    std::vector<_genhard> boards(32);
    std::vector<std::vector<int32_t>> avail(32, std::vector<int32_t>(16, 1));
    std::vector<_genhard *> table;
    std::string prefix = "MS_HILEV";
    for (int i = 0; i < 32; ++i) {
        memset(&boards[i], 0, sizeof boards[i]);
        boards[i].Prefix = prefix.data();
        snprintf(boards[i].NodeName, sizeof boards[i].NodeName, "10.0.0.%d", i % 4);
        snprintf(boards[i].BoardID, sizeof boards[i].BoardID, "HLB%d", i);
        // Points into avail, whose inner vectors are fully sized up front and never grow, so these
        // pointers stay valid for the whole run.
        boards[i].Avail = avail[static_cast<size_t>(i)].data();
        table.push_back(&boards[i]);
    }
    // Holds raw pointers into table and boards, which are locals that outlive every call in the
    // loop.
    auto shared = std::make_unique<TSharedGlobal>();
    shared->HardItems = table.data();
    shared->NumHard = 32;
    for (auto _ : state)
        benchmark::DoNotOptimize(MatchAvailHiLevNetConn(shared.get(), "10.0.0.3", "HLB31.c16"));
}
BENCHMARK(BM_MatchAvailHiLev32Boards);

} // namespace
