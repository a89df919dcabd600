// Yub block writing: bytes per second of finishing blocks (header, CRC-32, trailer) and
// handing them to the data file, for the block sizes the writer uses.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "vesk/e_yub.h"

namespace {

ssize_t discard(int, const void *, size_t n) { return ssize_t(n); }

// payload bytes per block; the seam either discards the block or writes a real file.
// With the index on, every block also adds an index entry and every hundredth block
// writes an index block.
void write_blocks(benchmark::State &state, bool to_disk, bool index) {
    const uint32_t payload = uint32_t(state.range(0));
    e_YubServices s{};
    if (!to_disk)
        s.write = discard;
    e_yub_set_services(&s);
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("yub_bench_" + std::to_string(getpid()));
    e_YubFile *f = e_yub_file_new(nullptr, path.c_str());
    if (!f) {
        state.SkipWithError("cannot create the data file");
        return;
    }
    f->index_on = index; // the index is measured with the blocks it describes only when asked
    int slot = e_yub_group_new(f, payload);
    std::vector<unsigned char> samples(payload);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<unsigned char>(i * 31 + 7);
    for (auto _ : state) {
        e_yub_group_append(f, slot, samples.data(), payload);
        if (!e_yub_write_block(f, slot)) {
            state.SkipWithError("block write failed");
            break;
        }
        if (to_disk && f->end_offset > (64u << 20)) {
            state.PauseTiming();
            if (ftruncate(f->fd, 0) == 0)
                f->end_offset = 0;
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (payload + E_YUB_OVERHEAD));
    e_yub_free(f);
    std::filesystem::remove(path);
    e_yub_set_services(nullptr);
}

void BM_YubBlockCrc(benchmark::State &state) { write_blocks(state, false, false); }
void BM_YubBlockToFile(benchmark::State &state) { write_blocks(state, true, false); }
void BM_YubBlockWithIndex(benchmark::State &state) { write_blocks(state, false, true); }

} // namespace

BENCHMARK(BM_YubBlockCrc)->Arg(64)->Arg(1024)->Arg(8192)->Arg(65536);
BENCHMARK(BM_YubBlockToFile)->Arg(1024)->Arg(8192)->Arg(65536);
BENCHMARK(BM_YubBlockWithIndex)->Arg(1024)->Arg(8192);
