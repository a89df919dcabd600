// The group edit engine over 2000 bridge channels on the window layer (offscreen): the
// rate and filter edit and the full scale edit, each dialog answered with OK.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "chandlg.h"
#include "benchwindow.h"
#include "msgtable.h"
#include "qemlabels.h"
#include "qemutlui.h"
#include "vesk/testing/hard_table.h"

// Each channel is passed to this before its XdcrRec is read as a _bridgexdcr and filled in, so
// that record has to exist once the call returns.
QEM_CAPI int32_t XDMS_BRIDGEInit(_genchan *c);

namespace {

// 2000 channels at 16 a board come to 125 boards, br0 to br124, because 124 * 16 = 1984 < 2000 but
// 125 * 16 is not.
constexpr int kChannels = 2000;
constexpr int kPerBoard = 16; // as the bridge boards carry them

// The filter vectors' data() pointers are stored in g, so none of the four may grow once those
// pointers are taken.
struct Setup : vesk_bench::WindowInstall {
    std::vector<_filtertable> hlsStd, hlsPwr, llbStd, llbPwr;
    std::vector<std::unique_ptr<_genchan>> chans;
    std::vector<std::string> ids;
    vesk::testing::HardTable boards{&g};
    _ptrList *list = nullptr;

    Setup() : WindowInstall("grpeditbench") {
        AssignSetupKeyStrings(&g);
        g.MasterSampleRate = 100000.0f;
        // The directories and tables are written before LoadKIVFilters runs; b.tbl's 200 matches
        // the break frequency every channel is given.
        mkdir((dir + "/sfilter").c_str(), 0755);
        mkdir((dir + "/hsfilter").c_str(), 0755);
        std::ofstream(dir + "/hsfilter/one.cof") << "1 0 1.0\n1.0\n";
        std::ofstream(dir + "/sfilter/n.tbl") << "None\n1000 y 0 A 1 B 2 C 3 D 4\n";
        std::ofstream(dir + "/sfilter/b.tbl") << "Butterworth_8P\n1000 y 200 A 1 B 2 C 3 D 4\n";
        std::ofstream(dir + "/hsfilter/n.tbl") << "None\n1000 y n 0\n";
        std::ofstream(dir + "/hsfilter/b.tbl") << "Butterworth_8P\n1000 y n 200 one.cof 1\n";
        // Each of the four tables gets the same two entries, n.tbl as "None" and b.tbl as
        // "Butterworth 8P", which is why each count is set to 2.
        for (auto *v : {&hlsStd, &hlsPwr, &llbStd, &llbPwr}) {
            for (const char *f : {"n.tbl", "b.tbl"}) {
                _filtertable t{};
                snprintf(t.FileName, sizeof t.FileName, "%s", f);
                snprintf(t.IniName, sizeof t.IniName, "%s", f[0] == 'n' ? "None" : "Butterworth 8P");
                v->push_back(t);
            }
        }
        g.HLSStdFilters = hlsStd.data();
        g.HLSPwrFilters = hlsPwr.data();
        g.LLBStdFilters = llbStd.data();
        g.LLBPwrFilters = llbPwr.data();
        g.NumHLSStdFilters = g.NumHLSPwrFilters = g.NumLLBStdFilters = g.NumLLBPwrFilters = 2;
        // A failed load is only reported, and the benchmark runs on.
        if (!LoadKIVFilters(&g)) fprintf(stderr, "grpedit_bench: filters not loaded\n");
        // The boards the channels are on, in the hardware list as a loaded setup has them
        // (every connector taken by a channel): an edit checks each channel's board.
        for (int b = 0; b * kPerBoard < kChannels; ++b)
            boards.addFree("MS_BRIDGE", "Node1", ("br" + std::to_string(b)).c_str(), {});
        for (int i = 0; i < kChannels; ++i) {
            auto c = std::make_unique<_genchan>();
            c->Shared = &g;
            c->Prefix = const_cast<char *>("XDMS_BRIDGE");
            XDMS_BRIDGEInit(c.get());
            c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
            c->IDs[0] = static_cast<char *>(calloc(1, QEM_ID_SIZE));
            snprintf(c->IDs[0], QEM_ID_SIZE, "b%d", i);
            c->NumIDs = 1;
            snprintf(c->NodeName, sizeof c->NodeName, "Node1");
            // Channel i sits on board i / 16 at connector i % 16 + 1; for example i = 37 gives
            // "br2.c06", matching the boards added above.
            snprintf(c->ConnID, sizeof c->ConnID, "br%d.c%02d", i / kPerBoard, i % kPerBoard + 1);
            c->SampleRate = 1000.0f;
            c->FSMin = -100.0f;
            c->FSMax = 100.0f;
            auto *r = static_cast<_bridgexdcr *>(c->XdcrRec);
            snprintf(r->Filter, sizeof r->Filter, "Butterworth 8P");
            r->BreakFreq = 200.0f;
            r->Excitation = 5.0f;
            // The list holds raw pointers only, and chans owns every channel for the life of
            // Setup.
            PtrListAdd(&list, c.get());
            chans.push_back(std::move(c));
        }
    }
};

// Built on first use after the window layer starts, and never deleted, so every benchmark shares
// the same channels.
Setup &setup() {
    static Setup *s = [] {
        vesk_bench::startWindowLayer("grpedit_bench");
        return new Setup;
    }();
    return *s;
}

void BM_BridgeGroupEdit(benchmark::State &state) {
    Setup &s = setup();
    const int option = static_cast<int>(state.range(0));
    // The rate edit answers dialog 478; any other option answers 408.
    const UINT dialog = option == kGrpRate ? 478 : 408;
    int accepted = 0;
    for (auto _ : state) {
        // The OK handler is registered again before each edit, then the edit raises the dialog and
        // the handler closes it.
        s.driver.onDialog(dialog, [&s](CDialog &d) { s.driver.click(d, IDOK); });
        accepted += BridgeXdcrGrpEdit(s.list, option);
    }
    // Each edit must count as accepted: after 10 iterations, accepted must be 10. A recorded
    // driver failure is reported in preference to the generic message.
    if (accepted != static_cast<int>(state.iterations()) || !s.driver.failures.empty())
        state.SkipWithError(s.driver.failures.empty() ? "an edit was not accepted" : s.driver.failures[0].c_str());
    state.SetItemsProcessed(state.iterations() * kChannels);
}
BENCHMARK(BM_BridgeGroupEdit)->Arg(kGrpRate)->Arg(kGrpFullScale)->Unit(benchmark::kMillisecond);

} // namespace
