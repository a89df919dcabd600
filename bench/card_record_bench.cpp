// One record of a data mode's component file in the run loop: appended, handed to the
// card (flushed) and, in the synced form, also written through to the medium (fdatasync)
// before the counts take it in. The two forms side by side are what syncing the card
// before every count would cost the run loop; the directory is the machine's disk under
// /tmp, not the device's PC card.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "applcatn/wud.h"
#include "vesk/testing/ramdisk_tree.h"

namespace {

void BM_CardRecord(benchmark::State &state)
{
    const size_t bytes = static_cast<size_t>(state.range(0));
    const bool synced = state.range(1) != 0;
    const std::string root = vesk::testing::make_ramdisk_tree("vesk-card-bench", 4096);
    if (root.empty())
        abort();
    mkdir((root + "/hd").c_str(), 0755);
    mkdir((root + "/hd/Vesk").c_str(), 0755);
    WudCardFile card{wud_card_create(1), 1, 0, 0};
    if (!card.file)
        abort();
    const std::vector<uint8_t> record(bytes, 0x5A);
    uint32_t count = 0;
    int64_t records = 0;
    for (auto _ : state) {
        // A file of a long run: started anew now and then so that the disk is not filled.
        if (card.good_bytes > (64u << 20)) {
            state.PauseTiming();
            if (ftruncate(fileno(card.file), 0) != 0 || fseek(card.file, 0, SEEK_SET) != 0)
                abort();
            card.good_bytes = 0;
            state.ResumeTiming();
        }
        wud_card_append(&card, record.data(), record.size());
        if (!wud_card_end_record(&card, static_cast<uint32_t>(bytes)))
            abort();
        if (synced && fdatasync(fileno(card.file)) != 0)
            abort();
        count += static_cast<uint32_t>(bytes / 4);
        benchmark::DoNotOptimize(count);
        ++records;
    }
    state.SetBytesProcessed(records * static_cast<int64_t>(bytes));
    wud_card_close(&card);
    vesk::testing::remove_tree(root);
}
// Record bytes (a time history of 8 inputs with 128- and 1024-sample frames of 4 bytes,
// and 64 KiB), not synced and synced. The run loop waits for the sync, so the wall time
// is the measure.
BENCHMARK(BM_CardRecord)
    ->ArgsProduct({{4096, 32768, 65536}, {0, 1}})
    ->ArgNames({"bytes", "sync"})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
