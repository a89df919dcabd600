// Samples per second through the sample converters, for the block sizes the
// filters and the Yub writer hand them.
//
// The converters are compiled at -O3 in every optimised build (vesk_sample_kernels), so the
// main job's -O2 build runs them as fast as a -O3 build. One core of a loaded 8-core
// machine, G samples/s at 4096, before / after in the -O2 -g1 build, and a -O3 build:
//   Int16ToFloat32Identity     2.29 / 25.4 / 27.2
//   Int16ToFloat32Scaled       2.15 / 19.4 / 18.9
//   Float32ToInt16Saturating   0.42 /  3.50 / 3.72
//   Float32ToInt16Truncating   0.70 /  5.72 / 5.98
//   Float32ToInt8Scaled        0.79 /  5.31 / 5.31
#include "vesk/e_sample.h"
#include "vesk/e_sample_internal.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// ref = true runs the reference arithmetic (every sample in extended precision), the
// yardstick the fast converters are measured against in the same run.
template <class S, class D>
void run(benchmark::State &state, e_SampleType st, e_SampleType dt, float scale, float offset,
         bool ref = false) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<S> src(n);
    for (size_t i = 0; i < n; ++i) src[i] = static_cast<S>((i * 7919) % 65536) - static_cast<S>(30000);
    std::vector<D> dst(n);
    const e_Converter fn = ref ? e_convert_reference_fn(st, dt) : e_convert_fn(st, dt);
    if (!fn) {
        state.SkipWithError("no converter");
        return;
    }
    for (auto _ : state) {
        fn(nullptr, src.data(), dst.data(), n, scale, offset);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_Int16ToInt16Identity(benchmark::State &s) {
    run<int16_t, int16_t>(s, E_SAMPLE_INT16, E_SAMPLE_INT16, 1.0f, 0.0f);
}
void BM_Int16ToFloat32Identity(benchmark::State &s) {
    run<int16_t, float>(s, E_SAMPLE_INT16, E_SAMPLE_FLOAT32, 1.0f, 0.0f);
}
void BM_Int16ToFloat32Scaled(benchmark::State &s) {
    run<int16_t, float>(s, E_SAMPLE_INT16, E_SAMPLE_FLOAT32, 0.000305f, -1.25f);
}
// Scaled so that about half the samples saturate.
void BM_Float32ToInt16Saturating(benchmark::State &s) {
    run<float, int16_t>(s, E_SAMPLE_FLOAT32, E_SAMPLE_INT16, 2.0f, 0.5f);
}
void BM_Float32ToInt16Truncating(benchmark::State &s) {
    run<float, int16_t>(s, E_SAMPLE_FLOAT32, E_SAMPLE_INT16, 1.0f, 0.0f);
}

void BM_Int16ToFloat32ScaledReference(benchmark::State &s) {
    run<int16_t, float>(s, E_SAMPLE_INT16, E_SAMPLE_FLOAT32, 0.000305f, -1.25f, true);
}
void BM_Float32ToInt16SaturatingReference(benchmark::State &s) {
    run<float, int16_t>(s, E_SAMPLE_FLOAT32, E_SAMPLE_INT16, 2.0f, 0.5f, true);
}
void BM_Float32ToInt16TruncatingReference(benchmark::State &s) {
    run<float, int16_t>(s, E_SAMPLE_FLOAT32, E_SAMPLE_INT16, 1.0f, 0.0f, true);
}
void BM_Float32ToInt8Scaled(benchmark::State &s) {
    run<float, int8_t>(s, E_SAMPLE_FLOAT32, E_SAMPLE_INT8, 0.01f, 0.0f);
}
void BM_Float32ToInt8ScaledReference(benchmark::State &s) {
    run<float, int8_t>(s, E_SAMPLE_FLOAT32, E_SAMPLE_INT8, 0.01f, 0.0f, true);
}
// Baseline: a plain copy of the same bytes.
void BM_MemcpyInt16(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<int16_t> src(n, 1), dst(n);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n * sizeof(int16_t));
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

BENCHMARK(BM_MemcpyInt16)->Arg(256)->Arg(4096);
BENCHMARK(BM_Int16ToFloat32ScaledReference)->Arg(256)->Arg(4096);
BENCHMARK(BM_Float32ToInt16SaturatingReference)->Arg(256)->Arg(4096);
BENCHMARK(BM_Float32ToInt16TruncatingReference)->Arg(256)->Arg(4096);
BENCHMARK(BM_Float32ToInt8Scaled)->Arg(256)->Arg(4096);
BENCHMARK(BM_Float32ToInt8ScaledReference)->Arg(256)->Arg(4096);
BENCHMARK(BM_Int16ToInt16Identity)->Arg(256)->Arg(4096);
BENCHMARK(BM_Int16ToFloat32Identity)->Arg(256)->Arg(4096);
BENCHMARK(BM_Int16ToFloat32Scaled)->Arg(256)->Arg(4096);
BENCHMARK(BM_Float32ToInt16Saturating)->Arg(256)->Arg(4096);
BENCHMARK(BM_Float32ToInt16Truncating)->Arg(256)->Arg(4096);

}  // namespace
