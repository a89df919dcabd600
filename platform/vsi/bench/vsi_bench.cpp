// The accumulator at its longest frame against a bare FFTW transform of the same length,
// so the two figures of one run can be compared (the accumulator should stay within 4x).
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <vector>

#include "qemmsvsi.h"

namespace {

constexpr int kN = 2048;

std::vector<float> Frame() {
    std::vector<float> x(kN);
    for (int i = 0; i < kN; ++i) x[static_cast<size_t>(i)] = static_cast<float>(0.3 + std::sin(0.05 * i) + 0.1 * std::cos(1.3 * i));
    return x;
}

void BM_Accumulate2048(benchmark::State &state) {
    const std::vector<float> x = Frame();
    VSpectrumReset();
    for (auto _ : state) {
        benchmark::DoNotOptimize(VSpectrumAccumulate(x.data(), kN, 10));
        benchmark::DoNotOptimize(VSpectrumAddress());
    }
}
BENCHMARK(BM_Accumulate2048);

void BM_BareFftw2048(benchmark::State &state) {
    double *in = fftw_alloc_real(kN);
    fftw_complex *out = fftw_alloc_complex(kN / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(kN, in, out, FFTW_ESTIMATE);
    const std::vector<float> x = Frame();
    for (auto _ : state) {
        for (int i = 0; i < kN; ++i) in[i] = x[static_cast<size_t>(i)];
        fftw_execute(plan);
        benchmark::DoNotOptimize(out[1][0]);
    }
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
}
BENCHMARK(BM_BareFftw2048);

} // namespace
