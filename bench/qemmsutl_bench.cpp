// Costs of the desktop utility calls that run per item: the lookup behind every call
// by name (never cached) and the filling of a message text.
#include <benchmark/benchmark.h>

#include "format.h"
#include "qem_calldll.h"

namespace {

void BM_LookupByName(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(GetProcAddressW(nullptr, "FreeQEMBaseModules"));
}
BENCHMARK(BM_LookupByName);

void BM_LookupMissingName(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(GetProcAddressW(nullptr, "XDMS_BRIDGENoSuchOperation"));
}
BENCHMARK(BM_LookupMissingName);

void BM_FormatMessage(benchmark::State &state) {
    const char *format = "ID (%s) exceeds maximum allowable length of (%d) chars.";
    for (auto _ : state)
        benchmark::DoNotOptimize(FormatString(format, "CHANNEL_0001", 12));
}
BENCHMARK(BM_FormatMessage);

} // namespace
