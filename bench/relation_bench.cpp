// Relation lookups: get by name on lists of 10 and 100 entries (linear scan).
#include "vesk/e_rel.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Builds a relation of n entries named name_0 to name_(n-1), each holding i * 7 as decimal text,
// so entry 3 is name_3 with value 21. Each set's returned relation replaces r, and that last one
// is what the caller frees.
e_Relation *make_list(int n)
{
    e_Relation *r = e_rel_new(n, n * 16);
    for (int i = 0; i < n; i++)
        r = e_rel_set_valuef(r, ("name_" + std::to_string(i)).c_str(), "%d", i * 7);
    return r;
}

// range(0): entries; range(1): 0 first entry, 1 middle, 2 last, 3 absent.
void BM_RelValueByName(benchmark::State &state)
{
    int n = static_cast<int>(state.range(0));
    e_Relation *r = make_list(n);
    // Maps range(1) to an entry index, and -1 stands for a name that is not there: for 10 entries
    // this gives 0, 5, 9 and -1, so "name_0", "name_5", "name_9" and "absent".
    int which[] = {0, n / 2, n - 1, -1};
    std::string name = which[state.range(1)] < 0 ? "absent" : "name_" + std::to_string(which[state.range(1)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(e_rel_value(r, name.c_str()));
    e_rel_free(r);
}
BENCHMARK(BM_RelValueByName)->ArgsProduct({{10, 100}, {0, 1, 2, 3}});

void BM_RelIntValue(benchmark::State &state)
{
    int n = static_cast<int>(state.range(0));
    e_Relation *r = make_list(n);
    // Always the last entry, name_9 or name_99, so every read goes to the far end of the list.
    std::string name = "name_" + std::to_string(n - 1);
    int v = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(e_rel_int_value(r, name.c_str(), &v));
        benchmark::DoNotOptimize(v);
    }
    e_rel_free(r);
}
BENCHMARK(BM_RelIntValue)->Arg(10)->Arg(100);

} // namespace
