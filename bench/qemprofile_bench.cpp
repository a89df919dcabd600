// Setup files hold thousands of item sections and are read item by item, key by key,
// in file order; the whole read must grow linearly with the setup's size.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "qemprofile.h"

namespace {

constexpr int kKeys = 12;

std::string make_setup(int sections) {
    char tmpl[] = "/tmp/qemprofbenchXXXXXX";
    int fd = mkstemp(tmpl);
    FILE *f = fdopen(fd, "w");
    fprintf(f, "[Main]\nVersion=4.8\n");
    for (int s = 0; s < sections; ++s) {
        fprintf(f, "\n[ChanItem_C%d]\n", s);
        for (int k = 0; k < kKeys; ++k)
            fprintf(f, "Key%d=value %d of channel %d\n", k, k, s);
    }
    fclose(f);
    return tmpl;
}

// Reading every key of every section in file order, as the item libraries load.
void BM_ReadSetupInFileOrder(benchmark::State &state) {
    const int sections = static_cast<int>(state.range(0));
    const std::string path = make_setup(sections);
    char value[64], section[32], key[16];
    for (auto _ : state) {
        TQEMReadProfileState *st = nullptr;
        CreateQEMReadProfiler(0, path.c_str(), 10000, &st);
        for (int s = 0; s < sections; ++s) {
            snprintf(section, sizeof section, "ChanItem_C%d", s);
            for (int k = 0; k < kKeys; ++k) {
                snprintf(key, sizeof key, "Key%d", k);
                GetQEMProfileString(section, key, "", value, sizeof value, st);
            }
        }
        DestroyQEMReadProfiler(st);
    }
    unlink(path.c_str());
    state.SetComplexityN(sections);
}
BENCHMARK(BM_ReadSetupInFileOrder)->RangeMultiplier(4)->Range(256, 4096)->Complexity(benchmark::oN);

// Building and writing a whole setup, as a save does.
void BM_WriteSetup(benchmark::State &state) {
    const int sections = static_cast<int>(state.range(0));
    char tmpl[] = "/tmp/qemprofbenchXXXXXX";
    close(mkstemp(tmpl));
    char value[64], section[32], key[16];
    for (auto _ : state) {
        TQEMWriteProfileState *st = nullptr;
        CreateQEMWriteProfiler(10000, &st);
        for (int s = 0; s < sections; ++s) {
            snprintf(section, sizeof section, "ChanItem_C%d", s);
            for (int k = 0; k < kKeys; ++k) {
                snprintf(key, sizeof key, "Key%d", k);
                snprintf(value, sizeof value, "value %d of channel %d", k, s);
                WriteQEMProfileString(section, key, value, st);
            }
        }
        FlushQEMWriteProfiler(tmpl, st);
        DestroyQEMWriteProfiler(st);
    }
    unlink(tmpl);
    state.SetComplexityN(sections);
}
BENCHMARK(BM_WriteSetup)->RangeMultiplier(4)->Range(256, 4096)->Complexity(benchmark::oN);

}  // namespace
