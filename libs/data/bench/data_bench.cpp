// Load, Save and BatchKIV of the largest histogram data modes: a time-at-level of six
// user-defined dimensions of 256 bins and a rainflow of 256 inputs at 500 bins.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qemdata.h"
#include "qemlabels.h"
#include "qemprofile.h"

// C-linkage entries of the two types under test, called directly rather than looked up by name.
extern "C" QEM_API int32_t TIMLEVInit(_gendata *);
extern "C" QEM_API int32_t TIMLEVDestroy(_gendata *);
extern "C" QEM_API int32_t TIMLEVLoad(_gendata *, TQEMReadProfileState *);
extern "C" QEM_API int32_t TIMLEVSave(_gendata *, TQEMWriteProfileState *);
extern "C" QEM_API int32_t TIMLEVBatchKIV(_gendata *);
extern "C" QEM_API int32_t RANFLWInit(_gendata *);
extern "C" QEM_API int32_t RANFLWDestroy(_gendata *);
extern "C" QEM_API int32_t RANFLWLoad(_gendata *, TQEMReadProfileState *);
extern "C" QEM_API int32_t RANFLWSave(_gendata *, TQEMWriteProfileState *);
extern "C" QEM_API int32_t RANFLWBatchKIV(_gendata *);

namespace {

// One data mode type's operations, plus its prefix, input count, profile section text and whether
// a failed load ends the run.
struct Case {
    int32_t (*init)(_gendata *);
    int32_t (*destroy)(_gendata *);
    int32_t (*load)(_gendata *, TQEMReadProfileState *);
    int32_t (*save)(_gendata *, TQEMWriteProfileState *);
    int32_t (*batch)(_gendata *);
    char prefix[16];
    int inputs;
    std::string section;
    bool mustLoad;
};

// Six dimensions of 256 user-defined bins, each with 257 upper bin bounds from 0 to 256 (j runs to
// 256 inclusive). mustLoad is false because the whole histogram is refused, as the comment in run
// notes.
Case timlev() {
    Case c{TIMLEVInit, TIMLEVDestroy, TIMLEVLoad, TIMLEVSave, TIMLEVBatchKIV, "TIMLEV", 6, "", false};
    c.section = "BinType=User Defined\n";
    char line[64];
    for (int d = 0; d < 6; ++d) {
        snprintf(line, sizeof line, "NumBins.%d=256\n", d);
        c.section += line;
        for (int j = 0; j <= 256; ++j) {
            snprintf(line, sizeof line, "D%d_UBB%d=%d\n", d, j, j);
            c.section += line;
        }
    }
    return c;
}

// 500 bins over 256 inputs, each with the bounds -1 and 1. This section must load.
Case ranflw() {
    Case c{RANFLWInit, RANFLWDestroy, RANFLWLoad, RANFLWSave, RANFLWBatchKIV, "RANFLW", 256, "NumBins=500\n", true};
    char line[64];
    for (int i = 1; i <= 256; ++i) {
        snprintf(line, sizeof line, "LoHistBound_%d=-1\nHiHistBound_%d=1\n", i, i);
        c.section += line;
    }
    return c;
}

void run(benchmark::State &state, Case c) {
    TSharedGlobal g{};
    AssignSetupKeyStrings(&g);
    // Batch and log output go to /dev/null, so writing them costs no disk I/O.
    FILE *sink = fopen("/dev/null", "w");
    g.BatchFile = sink;
    g.LogFile = sink;
    // mkstemp replaces the XXXXXX and creates the file that the profile reader opens on each
    // iteration.
    char path[] = "/tmp/data_benchXXXXXX";
    const int fd = mkstemp(path);
    const std::string text = "[DataItem_1]\n" + c.section;
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        state.SkipWithError("temporary file");
        return;
    }
    close(fd);
    char section[] = "DataItem_1";
    // The input IDs are formatted once; each iteration copies them into newly allocated Inputs.
    std::vector<char *> ids;
    for (int i = 0; i < c.inputs; ++i) {
        ids.push_back(static_cast<char *>(calloc(1, 13)));
        snprintf(ids.back(), 13, "IN%d", i);
    }
    // Each iteration opens a reader on the file, runs Init, load, save into a fresh writer, and
    // BatchKIV, then destroys the item and the reader.
    for (auto _ : state) {
        TQEMReadProfileState *read = nullptr;
        CreateQEMReadProfiler(1, path, 16, &read);
        _gendata d{};
        d.Shared = &g;
        d.Prefix = c.prefix;
        d.Section = section;
        c.init(&d);
        snprintf(d.ID, sizeof d.ID, "%s", "B1");
        d.NumInputs = c.inputs;
        d.Inputs = static_cast<char **>(calloc(static_cast<size_t>(c.inputs), sizeof(char *)));
        for (int i = 0; i < c.inputs; ++i) {
            d.Inputs[i] = static_cast<char *>(calloc(1, 13));
            memcpy(d.Inputs[i], ids[static_cast<size_t>(i)], 13);
        }
        // Six dimensions of 256 bins pass each dimension's limit and are refused by the
        // limit on the whole histogram: that check is part of what is measured.
        if (!c.load(&d, read) && c.mustLoad) {
            state.SkipWithError("the section does not load");
            c.destroy(&d);
            DestroyQEMReadProfiler(read);
            break;
        }
        TQEMWriteProfileState *write = nullptr;
        CreateQEMWriteProfiler(16, &write);
        c.save(&d, write);
        DestroyQEMWriteProfiler(write);
        // DoNotOptimize keeps the batch call and its result from being optimized away.
        benchmark::DoNotOptimize(c.batch(&d));
        c.destroy(&d);
        DestroyQEMReadProfiler(read);
    }
    // After the loop, the formatted IDs are freed, the temporary file is removed and the sink is
    // closed.
    for (char *id : ids)
        free(id);
    unlink(path);
    fclose(sink);
}

// Each benchmark builds its Case once and passes it by value into run.
void BM_Timlev6x256(benchmark::State &state) { run(state, timlev()); }
void BM_Ranflw256x500(benchmark::State &state) { run(state, ranflw()); }
BENCHMARK(BM_Timlev6x256);
BENCHMARK(BM_Ranflw256x500);

} // namespace
