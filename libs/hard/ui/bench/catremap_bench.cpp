// A Cat PCM module's 254 channels, made from another data base, moved onto the rows of a
// 254-row data base that lists their parameters in the opposite order, Yes answered.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "benchwindow.h"
#include "qem_global.h"
#include "qem_hardmods.h"
#include "qem_items.h"
#include "qem_xdcrrecs.h"
#include "qemlists.h"
#include "qemutlui.h"

// The remap entry of the hardware library, called directly so that each timed iteration is a
// single call.
QEM_CAPI int RemapCatPCMChannels(CWnd *owner, _genhard *item, const _hardinterface *iface, int32_t *remapped,
                                 int32_t *deleted, long **positions);

namespace {

// Matches both the new data base's row count and its dataframesize column.
constexpr int kChannels = 254;
// One array serves as the Prefix of every channel.
char kCatPcm[] = "XDMS_CATPCM";

// Builds the module, its interface and a 254-channel list once, on the members WindowInstall
// provides, and writes the new data base file that the remap reads.
struct Setup : vesk_bench::WindowInstall {
    _genhard module{};
    _hardinterface iface{};
    // The interface's only checksum, 77, differs from each channel's DBChecksum of 1.
    uint32_t checksum = 77;
    std::vector<_genchan> chans = std::vector<_genchan>(kChannels);
    std::vector<_genvirtxdcr> recs = std::vector<_genvirtxdcr>(kChannels);

    Setup() : WindowInstall("catremapbench") {
        std::filesystem::create_directories(dir + "/CatP_db/PCM");
        std::ofstream db(dir + "/CatP_db/PCM/new.txt", std::ios::binary);
        db << "id\tinterface\tdescription\tunits\toffset\tscale\tmin\tmax\tdataformat\tbitpos\tbitlength\t"
              "dataframesize\tframerate\tsrcbitsize\tavtcal\tsigunits\r\n";
        // Row r has id pr and describes "Parameter 253-r", so the parameter order is the reverse
        // of the channels'. Bit positions start at 48 and step by 16, so row 2 sits at bit 80.
        for (int r = 0; r < kChannels; ++r)
            db << "p" << r << "\tPCM\tParameter " << (kChannels - 1 - r) << "\tkPa\t0\t1\t0\t100\tULSB\t"
               << 48 + 16 * r << "\t16\t254\t97.5\t12\t1\tA/D Counts\r\n";
        db.close();
        snprintf(module.BoardID, sizeof module.BoardID, "CP1");
        snprintf(module.NodeName, sizeof module.NodeName, "10.0.0.1");
        module.Shared = &g;
        snprintf(iface.Name, sizeof iface.Name, "PCM");
        // "new" is the interface's one data base, matching the file name written above.
        TStrListAdd(&iface.DBs, "new");
        iface.NumDBs = 1;
        iface.Checksums = &checksum;
        for (int i = 0; i < kChannels; ++i) {
            chans[i].XdcrRec = &recs[i];
            chans[i].Prefix = kCatPcm;
            snprintf(chans[i].NodeName, sizeof chans[i].NodeName, "10.0.0.1");
            // Channels are also chained through Next. The vector is sized once and never grows, so
            // the pointers to its elements stay valid.
            chans[i].Next = i + 1 < kChannels ? &chans[i + 1] : nullptr;
        }
        g.ChanList = chans.data();
        g.NumChan = kChannels;
        // Fills every record before the first iteration.
        reset();
    }
    ~Setup() {
        TStrListDest(&iface.DBs);
        std::filesystem::remove_all(dir);
        main.DestroyWindow();
        app.m_pMainWnd = nullptr;
    }
    // Every channel back on its old data base and connector.
    void reset() {
        for (int i = 0; i < kChannels; ++i) {
            _genvirtxdcr &r = recs[i];
            // Clearing the whole record first drops anything the previous remap wrote into it.
            r = _genvirtxdcr{};
            // Connectors run from CP1.v001 to CP1.v254.
            snprintf(chans[i].ConnID, sizeof chans[i].ConnID, "CP1.v%03d", i + 1);
            snprintf(r.HardInterface, sizeof r.HardInterface, "PCM");
            snprintf(r.DataBase, sizeof r.DataBase, "old");
            r.DBChecksum = 1;
            // Channel i names "Parameter i", which sits at row 253-i of the new data base.
            snprintf(r.PCMAVTName, sizeof r.PCMAVTName, "Parameter %d", i);
            r.SrcDataBitLength = 12;
            snprintf(r.DataFormat, sizeof r.DataFormat, "ULSB");
            snprintf(r.Gen.SigUnits, sizeof r.Gen.SigUnits, "A/D Counts");
        }
    }
};

void BM_RemapCatPcm254(benchmark::State &state) {
    Setup s;
    for (auto _ : state) {
        // Resetting the channels and setting the IDYES answer happen outside the timing, so each
        // timed call starts from the same old state.
        state.PauseTiming();
        s.reset();
        s.driver.answerBox(IDYES);
        state.ResumeTiming();
        int32_t moved = 0, gone = 0;
        long *drop = nullptr;
        RemapCatPCMChannels(&s.main, &s.module, &s.iface, &moved, &gone, &drop);
        // drop starts as nullptr, and free does nothing when the remap leaves it that way.
        free(drop);
        // The iteration counts only when all 254 channels are reported moved.
        if (moved != kChannels)
            state.SkipWithError("not every channel was moved");
    }
}
BENCHMARK(BM_RemapCatPcm254)->Unit(benchmark::kMillisecond);

} // namespace
