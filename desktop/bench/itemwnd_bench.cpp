// The channel window's rebuild and the sort by connector on 2000 channels of 4 nodes.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "benchtoken.h"
#include "itemwnd.h"
#include "qemapp.h"
#include "qemupkeep.h"

// Gives the three channel-type entry points C linkage and default visibility, so they are exported
// under these exact names and can be found by name at run time.
#define DOUBLE extern "C" __attribute__((visibility("default")))

// The one channel type of the bench: it owns nothing.
DOUBLE int32_t QWBENCHInit(_genchan *) { return 1; }
DOUBLE int32_t QWBENCHDestroy(_genchan *) { return 1; }
DOUBLE int32_t QWBENCHSetUnAvail(_genchan *) { return 1; }

namespace {

constexpr int kNodes = 4;
const int kChannels = vesk_bench::sized(2000, 100);

// Builds one running program in a fresh temporary folder: windows, four nodes, kChannels channels
// and the channel window. `ok` stays false if any step before the window cast fails, and both
// benchmarks then skip.
struct Program {
    Program() {
        char tmpl[] = "/tmp/qemmsbench.XXXXXX";
        dir = mkdtemp(tmpl) != nullptr ? tmpl : "/tmp";
        mkdir((dir + "/run").c_str(), 0700);
        // These variables are set before AfxWinInit so the toolkit starts offscreen and keeps its
        // runtime and configuration files inside the temporary folder.
        setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (chdir(dir.c_str()) != 0)
            return;
        static char name[] = "itemwnd_bench";
        char *argv[] = {name, nullptr};
        AfxWinInit(1, argv);
        app.programDir = QEMMS_DIR;
        if (!app.InitInstance() || PMainFrame == nullptr)
            return;
        // The program's channel-module table is saved and replaced by the single bench type. The
        // destructor puts the saved table back.
        saved = SharedGlobal.ChanMods;
        savedCount = SharedGlobal.NumChanMods;
        snprintf(type.name, sizeof type.name, "%s", "Bench Input");
        snprintf(type.prefix, sizeof type.prefix, "%s", "QWBENCH");
        SharedGlobal.ChanMods = &type;
        SharedGlobal.NumChanMods = 1;
        PIdenMod->DeleteNodeList();
        for (int n = 0; n < kNodes; ++n) {
            auto *node = static_cast<_netnode *>(calloc(1, sizeof(_netnode)));
            snprintf(node->NodeName, sizeof node->NodeName, "10.0.0.%d", n + 1);
            PIdenMod->AddItem(n, node);
        }
        UpdateGlbNodeList(&SharedGlobal);
        // Spread over the nodes and boards in an order the sort has to undo.
        for (int i = 0; i < kChannels; ++i) {
            _genchan *c = nullptr;
            InitQEMChanMode(0, &SharedGlobal, &c);
            const int k = (i * 7919) % kChannels;
            snprintf(c->NodeName, sizeof c->NodeName, "10.0.0.%d", k % kNodes + 1);
            snprintf(c->ConnID, sizeof c->ConnID, "%d.c%d", k / 64 + 1, k % 64);
            // Each channel gets one ID, CH0000 to CH1999, allocated here with calloc and freed by
            // the destructor.
            c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
            c->IDs[0] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
            snprintf(c->IDs[0], QEM_ITEM_ID_SIZE, "CH%04d", k);
            c->NumIDs = 1;
            c->SampleRate = 100;
            PChanMod->AddItem(i, c);
        }
        // The global channel list is rebuilt from the added items before CreateChild opens the
        // window. If the child is not a CChanFrame, `ok` stays false.
        UpdateGlbChanList(&SharedGlobal, 0, nullptr, nullptr);
        PChanMod->CreateChild();
        frame = dynamic_cast<CChanFrame *>(PChanMod->WndList);
        ok = frame != nullptr;
    }
    // Teardown releases the bench's own ID allocations before DeleteList, restores the module
    // table, then closes the main window and removes the folder.
    ~Program() {
        if (PChanMod != nullptr) {
            for (_genchan *c = SharedGlobal.ChanList; c != nullptr; c = c->Next) {
                free(c->IDs[0]);
                free(c->IDs);
                c->IDs = nullptr;
                c->NumIDs = 0;
            }
            PChanMod->DeleteList();
            SharedGlobal.ChanMods = saved;
            SharedGlobal.NumChanMods = savedCount;
        }
        if (PMainFrame != nullptr && IsWindow(PMainFrame->m_hWnd))
            PMainFrame->DestroyWindow();
        app.ExitInstance();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
    CQemApp app;
    TBaseModuleEntry type{};
    TBaseModuleEntry *saved = nullptr;
    int32_t savedCount = 0;
    CChanFrame *frame = nullptr;
    bool ok = false;
};

// This is a function-local static, so the program is built on the first benchmark's first call,
// shared by both benchmarks, and destroyed at exit.
Program &program() {
    static Program p;
    return p;
}

void BM_ChanUpdateWndList(benchmark::State &state) {
    Program &p = program();
    if (!p.ok) {
        state.SkipWithError("the program did not start");
        return;
    }
    long first = 0;
    for (auto _ : state)
        p.frame->UpdateWndList(1, &first);
    // The window is expected to hold one entry more than the number of channels.
    if (p.frame->list.GetCount() != kChannels + 1)
        state.SkipWithError("the window does not show every channel");
}
BENCHMARK(BM_ChanUpdateWndList)->Unit(benchmark::kMillisecond);

void BM_ChanSortByConnector(benchmark::State &state) {
    Program &p = program();
    if (!p.ok) {
        state.SkipWithError("the program did not start");
        return;
    }
    for (auto _ : state) {
        // The reversal is excluded from timing. Since the previous round left the list sorted,
        // reversing it gives the sort a descending list every round.
        state.PauseTiming();
        // Reversed again, so that each round sorts a list out of order.
        _genchan *reversed = nullptr;
        for (_genchan *c = SharedGlobal.ChanList; c != nullptr;) {
            _genchan *next = c->Next;
            c->Next = reversed;
            reversed = c;
            c = next;
        }
        SharedGlobal.ChanList = reversed;
        state.ResumeTiming();
        QemSortChansByConnector();
    }
    // Each node's connectors come out in byte order.
    for (const _genchan *c = SharedGlobal.ChanList; c != nullptr && c->Next != nullptr; c = c->Next)
        if (strcmp(c->NodeName, c->Next->NodeName) == 0 && strcmp(c->ConnID, c->Next->ConnID) > 0) {
            state.SkipWithError("the sort left connectors out of order");
            return;
        }
}
BENCHMARK(BM_ChanSortByConnector)->Unit(benchmark::kMillisecond);

} // namespace
