// The replay channel's value file check over a file of one million numbers, as the
// dialog's "Check File" reads it.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "qemchan.h"

namespace {

// Writes a temporary file of numbers, then times XDSimFileCheck reading all of it on every
// iteration. ValueFile owns the file from construction to destruction.
class ValueFile {
public:
    explicit ValueFile(int count) {
        char name[] = "/tmp/simfile_benchXXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) abort();
        close(fd);
        path_ = name;
        FILE *f = fopen(name, "w");
        if (f == nullptr) abort();
        // Values step by 0.25 from -250 and repeat every 2000 numbers, ten to a line: i = 9 gives
        // -247.75 followed by a newline.
        for (int i = 0; i < count; ++i) fprintf(f, "%g%c", (i % 2000) * 0.25 - 250.0, i % 10 == 9 ? '\n' : ' ');
        fclose(f);
    }
    ~ValueFile() { unlink(path_.c_str()); }
    const char *path() const { return path_.c_str(); }

private:
    std::string path_;
};

void BM_CheckMillionNumbers(benchmark::State &state) {
    const ValueFile file(1000000);
    SimFileStats stats{};
    for (auto _ : state) {
        // Points must equal the count written, so a bad field that stops the read early also skips
        // the run.
        if (XDSimFileCheck(file.path(), &stats) != 1 || stats.Points != 1000000u) state.SkipWithError("check failed");
        benchmark::DoNotOptimize(stats);
    }
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_CheckMillionNumbers)->Unit(benchmark::kMillisecond);

} // namespace
