// Reading a channel table of 100, 1,000 and 10,000 rows: stepped row by row into named
// entries (as the device file and the hardware database are read), read whole into rows
// (as a filter configuration is), and the plain yardstick beside them: the same file read
// line by line and cut at its tabs, with no relation built. "per_row" is the time of one
// row; it should stay flat as the table grows. On a busy machine run them with
// --benchmark_repetitions and read the "min" lines.
#include "vesk/e_rel.h"
#include "vesk/e_tab.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

std::string table_text(int rows)
{
    std::string s = "name\tdevice\tconnector\trate\tgain\toffset\tunits\tmin\tmax\n";
    char line[160];
    for (int i = 1; i <= rows; i++) {
        snprintf(line, sizeof line, "C%d\tLINX\tCON%d.c%02d\t1000\t1.5\t0.25\tkN\t-10\t10\n", i, i % 16, i % 32);
        s += line;
    }
    return s;
}

// The table file of the given size, written once into a scratch directory and removed
// with it at the end of the benchmark.
struct TableFile {
    std::string dir;
    std::string path;
    explicit TableFile(int rows)
    {
        char tmpl[] = "/tmp/tab_bench_XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        dir = tmpl;
        path = dir + "/chan.tab";
        const std::string text = table_text(rows);
        FILE *f = fopen(path.c_str(), "w");
        if (!f || fwrite(text.data(), 1, text.size(), f) != text.size()) {
            path.clear();
        }
        if (f)
            fclose(f);
    }
    ~TableFile()
    {
        if (!dir.empty()) {
            unlink((dir + "/chan.tab").c_str());
            rmdir(dir.c_str());
        }
    }
};

// Each round frees the whole table and reads it again at once: the allocator's default
// would hand the freed top of the heap back to the system every round and take it back
// on the next, a cost of the loop rather than of reading a table (a program reads its
// table once). The heap is kept, for the yardstick as for the readers.
void keep_heap()
{
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
}

double fastest(const std::vector<double> &v)
{
    double m = v.empty() ? 0 : v[0];
    for (double x : v)
        m = x < m ? x : m;
    return m;
}

void per_row(benchmark::State &state, int rows)
{
    state.SetItemsProcessed(state.iterations() * rows);
    state.counters["per_row"] =
        benchmark::Counter(rows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_TablePlainSplit(benchmark::State &state)
{
    keep_heap();
    const int rows = static_cast<int>(state.range(0));
    TableFile file(rows);
    if (file.path.empty()) {
        state.SkipWithError("no table file");
        return;
    }
    std::vector<std::string_view> cells;
    char *line = nullptr;
    size_t cap = 0;
    for (auto _ : state) {
        FILE *f = fopen(file.path.c_str(), "re");
        if (!f) {
            state.SkipWithError("open failed");
            break;
        }
        size_t total = 0;
        for (ssize_t n; (n = getline(&line, &cap, f)) > 0;) {
            cells.clear();
            std::string_view rest(line, static_cast<size_t>(n));
            while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r'))
                rest.remove_suffix(1);
            for (size_t tab; (tab = rest.find('\t')) != std::string_view::npos; rest.remove_prefix(tab + 1))
                cells.push_back(rest.substr(0, tab));
            cells.push_back(rest);
            total += cells.size();
        }
        fclose(f);
        benchmark::DoNotOptimize(total);
    }
    free(line);
    per_row(state, rows);
}
BENCHMARK(BM_TablePlainSplit)->Arg(100)->Arg(1000)->Arg(10000)->ComputeStatistics("min", fastest);

// Every row in order as its named entry, one cell looked up by name.
void BM_TableStepRows(benchmark::State &state)
{
    keep_heap();
    const int rows = static_cast<int>(state.range(0));
    TableFile file(rows);
    if (file.path.empty()) {
        state.SkipWithError("no table file");
        return;
    }
    for (auto _ : state) {
        e_Tab *t = tab_open(file.path.c_str());
        if (!t) {
            state.SkipWithError("open failed");
            break;
        }
        int seen = 0;
        for (int row = 1; tab_goto_line(t, row); row++) {
            e_Relation *e = tab_current_entry(t);
            benchmark::DoNotOptimize(e_rel_value(e, "rate"));
            e_rel_free(e);
            seen++;
        }
        tab_close(t);
        if (seen != rows) {
            state.SkipWithError("rows were lost");
            break;
        }
    }
    per_row(state, rows);
}
BENCHMARK(BM_TableStepRows)->Arg(100)->Arg(1000)->Arg(10000)->ComputeStatistics("min", fastest);

// The whole table into its stored rows, then each row made current in turn.
void BM_TableReadFile(benchmark::State &state)
{
    keep_heap();
    const int rows = static_cast<int>(state.range(0));
    TableFile file(rows);
    if (file.path.empty()) {
        state.SkipWithError("no table file");
        return;
    }
    for (auto _ : state) {
        e_Tab *t = tab_open(file.path.c_str());
        if (!t || !tab_read_file(t) || t->row_count != rows + 1) {
            tab_close(t);
            state.SkipWithError("the table was not read whole");
            break;
        }
        for (int row = 1; row <= rows; row++)
            if (!tab_goto_line(t, row)) {
                state.SkipWithError("a row was lost");
                break;
            }
        tab_close(t);
    }
    per_row(state, rows);
}
BENCHMARK(BM_TableReadFile)->Arg(100)->Arg(1000)->Arg(10000)->ComputeStatistics("min", fastest);

} // namespace
