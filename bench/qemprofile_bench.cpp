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

// A new empty file of our own; empty when none could be made.
std::string make_temp(FILE **out = nullptr) {
    char tmpl[] = "/tmp/qemprofbenchXXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0)
        return {};
    if (!out) {
        close(fd);
        return tmpl;
    }
    *out = fdopen(fd, "w");
    if (!*out) {
        close(fd);
        unlink(tmpl);
        return {};
    }
    return tmpl;
}

std::string make_setup(int sections) {
    FILE *f = nullptr;
    std::string path = make_temp(&f);
    if (path.empty())
        return path;
    fprintf(f, "[Main]\nVersion=4.8\n");
    for (int s = 0; s < sections; ++s) {
        fprintf(f, "\n[ChanItem_C%d]\n", s);
        for (int k = 0; k < kKeys; ++k)
            fprintf(f, "Key%d=value %d of channel %d\n", k, k, s);
    }
    if (fclose(f) != 0) {
        unlink(path.c_str());
        return {};
    }
    return path;
}

// Reading every key of every section in file order, as the item libraries load.
void BM_ReadSetupInFileOrder(benchmark::State &state) {
    const int sections = static_cast<int>(state.range(0));
    const std::string path = make_setup(sections);
    if (path.empty()) {
        state.SkipWithError("cannot write the setup file");
        return;
    }
    char value[64], section[32], key[16];
    for (auto _ : state) {
        TQEMReadProfileState *st = nullptr;
        if (!CreateQEMReadProfiler(0, path.c_str(), 10000, &st)) {
            DestroyQEMReadProfiler(st);
            state.SkipWithError("cannot read the setup file");
            break;
        }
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
    const std::string path = make_temp();
    if (path.empty()) {
        state.SkipWithError("cannot make the setup file");
        return;
    }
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
        const int written = FlushQEMWriteProfiler(path.c_str(), st);
        DestroyQEMWriteProfiler(st);
        if (!written) {
            state.SkipWithError("cannot write the setup file");
            break;
        }
    }
    unlink(path.c_str());
    state.SetComplexityN(sections);
}
BENCHMARK(BM_WriteSetup)->RangeMultiplier(4)->Range(256, 4096)->Complexity(benchmark::oN);

}  // namespace
