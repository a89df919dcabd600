// The virtual channels' group add on the window layer (offscreen): a vehicle bus data
// base of 2000 rows listed in its selection view, every field read from the file, and
// one row or all of the module's connectors made into channels; and the checksum the
// add takes of a 10 MB data base.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "benchwindow.h"
#include "qem_hardmods.h"
#include "qemlabels.h"
#include "qempcfile.h"
#include "qemupkeep.h"
#include "qemutlui.h"
#include "vesk/testing/hard_table.h"
#include "virtdlg.h"

// The benchmark counts channels only when this returns 1; it then adds count to the total made and
// frees the chain from head along Next.
QEM_CAPI int32_t XDMS_VBUSGroupAdd(int32_t typeIndex, TSharedGlobal *shared, _genchan **head, int32_t *count);

namespace {

// Rows written to the data base; the view handler below records a failure unless exactly this many
// are listed.
constexpr int kRows = 2000;
// Also the larger argument, so that run selects as many rows as the board has connectors.
constexpr int kConnectors = 128; // a vehicle bus module's

// Built once per process: the data base file under dir, one virtual board whose single interface
// names that data base, and a single channel module type in g.
struct Setup : vesk_bench::WindowInstall {
    _hardinterface iface{};
    uint32_t checksum = 0;
    vesk::testing::HardTable boards{&g};
    // g.ChanMods points into this array, which lives as long as the Setup; setup() never deletes
    // it.
    TBaseModuleEntry types[1] = {};

    Setup() : WindowInstall("virtaddbench") {
        AssignSetupKeyStrings(&g);
        g.MasterSampleRate = 100000.0f;
        std::filesystem::create_directories(dir + "/VBus_db/CAN");
        std::ofstream db(dir + "/VBus_db/CAN/big.txt");
        db << "description\tinterface\tunits\tdataformat\tbitlength\tbitpos\toffset\tscale\tmask\tvalue\tid\t"
              "measurand\tmin\tmax\texpires\tinvalid\trequest\trequestwait\n";
        for (int i = 0; i < kRows; ++i)
            db << "Parameter " << i << "\tCAN\tkPa\tU\t16\t" << (i % 4) * 16 << "\t0\t0.125\t0x00FFFF00\t0x00F"
               << 10000 + i << "\tP" << i << "\tPressure\t\t\t2\t\t0x18EA00FE\t0.5\n";
        // Closed so the rows are on disk before any add reads the file.
        db.close();

        // The interface name and the single data base name repeat the directory and file names
        // written above.
        snprintf(iface.Name, sizeof iface.Name, "CAN");
        TStrListAdd(&iface.DBs, "big");
        iface.NumDBs = 1;
        iface.Checksums = &checksum;
        _genhard *board = boards.addVirtual("MS_VBUS", "Node1", "VB1", kConnectors);
        auto &mod = *vesk::testing::HardTable::mod<_virtmod>(board);
        mod.KindCode = 1;
        PtrListAdd(&mod.Interfaces, &iface);
        mod.NumInterfaces = 1;
        snprintf(types[0].name, sizeof types[0].name, "XDMS_VBUS");
        snprintf(types[0].prefix, sizeof types[0].prefix, "XDMS_VBUS");
        g.ChanMods = types;
        g.NumChanMods = 1;
    }
};

Setup &setup() {
    static Setup *s = [] {
        vesk_bench::startWindowLayer("virtadd_bench");
        auto *made = new Setup;
        // atexit takes a lambda without captures, so the directory is kept in a static the lambda
        // can reach.
        static std::string scratch = made->dir;
        atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch, ignored);
        });
        return made;
    }();
    return *s;
}

// The view lists all rows; the first `chosen` are taken.
void BM_VehicleBusGroupAdd(benchmark::State &state) {
    Setup &s = setup();
    const int chosen = static_cast<int>(state.range(0));
    int made = 0;
    for (auto _ : state) {
        // Registered before each add: when the selection view opens, it checks the row count,
        // selects the first chosen rows and presses OK.
        s.driver.onDialog(IDD_VIRTDBVIEW, [&s, chosen](CDialog &d) {
            auto *list = static_cast<CListCtrl *>(d.GetDlgItem(IDC_VIRTDBROWS));
            if (list->GetItemCount() != kRows) s.driver.failures.push_back("not every row listed");
            for (int r = 0; r < chosen; ++r) list->SetItemState(r, LVIS_SELECTED, LVIS_SELECTED);
            s.driver.click(d, IDOK);
        });
        _genchan *head = nullptr;
        int32_t count = 0;
        if (XDMS_VBUSGroupAdd(0, &s.g, &head, &count) == 1) made += count;
        for (_genchan *c = head; c != nullptr;) {
            _genchan *next = c->Next;
            DestQEMChanMode(c);
            c = next;
        }
    }
    // Each iteration must make chosen channels: with argument 128 and 50 iterations, made must
    // reach 6400.
    if (made != chosen * static_cast<int>(state.iterations()) || !s.driver.failures.empty())
        state.SkipWithError(s.driver.failures.empty() ? "a row was not added" : s.driver.failures[0].c_str());
    // Items are the rows listed, not the rows chosen.
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_VehicleBusGroupAdd)->Arg(1)->Arg(kConnectors)->Unit(benchmark::kMillisecond);

void BM_DataBaseChecksum(benchmark::State &state) {
    Setup &s = setup();
    const std::string path = s.dir + "/VBus_db/CAN/ten.txt";
    constexpr size_t kSize = 10u << 20;
    {
        std::string bytes(kSize, '\0');
        // The bytes run from 0 to 250; for i = 2 the byte is 262 % 251 = 11.
        for (size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<char>(i * 131 % 251);
        // Written once per run, outside the timed loop.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    int32_t sum = 0;
    for (auto _ : state) {
        sum = GetPCFileChecksum(path.c_str());
        benchmark::DoNotOptimize(sum);
    }
    // A zero sum is taken as no checksum.
    if (sum == 0) state.SkipWithError("no checksum");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}
BENCHMARK(BM_DataBaseChecksum)->Unit(benchmark::kMillisecond);

} // namespace
