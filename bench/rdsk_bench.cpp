// The RAM disk store's hot paths: the vote of a triple word, finding a file at the end of
// a long chain, and growing the last file (the data set during a run).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "applcatn/rdsk.h"
#include "vesk/testing/ramdisk_tree.h"

namespace {

// A mounted 4 MB store in a private device tree with the given number of user files.
class Store {
public:
    explicit Store(int files)
    {
        root_ = vesk::testing::make_ramdisk_tree("vesk-rdsk-bench", 4 << 20);
        if (root_.empty() || rdsk_map("/dev/ramdisk") != RDSK_MAP_OK)
            abort();
        rdsk_mount(0, nullptr);
        for (int i = 0; i < files; ++i) {
            char name[32];
            snprintf(name, sizeof name, "\\setup\\file%04d.qem", i);
            rdsk_create(name);
            rdsk_extend(64);
        }
    }
    ~Store()
    {
        rdsk_unmap();
        vesk::testing::remove_tree(root_);
    }

private:
    std::string root_;
};

void BM_VoteTriple(benchmark::State &state)
{
    Store store(0);
    uint8_t *triple = rdsk_base() + RDSK_HDR_USED;
    for (auto _ : state)
        benchmark::DoNotOptimize(rdsk_validate_3rword(triple, RDSK_QUIET, nullptr));
}
BENCHMARK(BM_VoteTriple);

void BM_FindLastOfChain(benchmark::State &state)
{
    const int files = static_cast<int>(state.range(0));
    Store store(files);
    char name[32];
    snprintf(name, sizeof name, "\\setup\\file%04d.qem", files - 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(rdsk_find_file(name, RDSK_QUIET, nullptr));
    state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(BM_FindLastOfChain)->Arg(10)->Arg(100)->Arg(1000);

void BM_ExtendAndShrinkDataSet(benchmark::State &state)
{
    Store store(static_cast<int>(state.range(0)));
    RdskFileEntry *data = rdsk_create("\\data\\run.wud");
    for (auto _ : state) {
        benchmark::DoNotOptimize(rdsk_extend(1024));
        rdsk_shrink(data, 1024);
    }
}
BENCHMARK(BM_ExtendAndShrinkDataSet)->Arg(10)->Arg(100);

} // namespace
