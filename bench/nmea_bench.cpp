// NMEA sentences per second through both parsers for a fixed mix of checksummed RMC, GGA,
// GLL and GSV sentences: gpsport's scanner as the serial host calls it (one sentence per
// call, bytes with their stamps), and the DIO board's parser on each line. The counter
// "allocs_per_sentence" counts heap allocations made while parsing (it must stay 0), so
// the figures compare with an allocation-free parser's.
#include "../plugins/gpsport/src/gpsport.cpp"
#include "applcatn/sv_diogps.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

static std::atomic<long> g_allocs{0};
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NMEA_BENCH_SANITIZED 1
#endif
#endif
#if !defined(NMEA_BENCH_SANITIZED) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" void *__libc_malloc(size_t);
// Counts every allocation of the process (the benchmark's own set-up included, which is
// why the counter reads the difference across the timed loop). A sanitizer's allocator
// owns malloc and starts before anything of ours: there the counter stays 0.
extern "C" void *malloc(size_t n)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
#endif

namespace {

std::string with_sum(const std::string &body)
{
    unsigned s = 0;
    for (char ch : body)
        s ^= static_cast<unsigned char>(ch);
    char tail[8];
    snprintf(tail, sizeof tail, "*%02X\r\n", s);
    return "$" + body + tail;
}

std::vector<std::string> mix()
{
    return {with_sum("GPRMC,123519,A,4807.038,N,01131.000,W,022.4,084.4,230394,003.1,W"),
            with_sum("GPGGA,123520,4807.038,N,01131.000,W,1,08,0.9,545.4,M,46.9,M,,"),
            with_sum("GPGLL,4916.45,N,12311.12,W,123521,A"),
            with_sum("GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00")};
}

void BM_GpsportSentences(benchmark::State &state)
{
    void *h = nullptr;
    e_ser_init(&h, -1, -1, 1000.0);
    const std::vector<std::string> lines = mix();
    std::vector<std::vector<uint32_t>> stamps;
    for (const std::string &l : lines)
        stamps.emplace_back(l.size(), 100u);
    long sentences = 0;
    const long before = g_allocs.load();
    for (auto _ : state) {
        for (size_t i = 0; i < lines.size(); i++) {
            e_Relation *out = nullptr;
            int consumed = 0;
            e_ser_reader(h, 100, reinterpret_cast<const unsigned char *>(lines[i].data()), stamps[i].data(),
                         static_cast<int>(lines[i].size()), &out, &consumed);
            benchmark::DoNotOptimize(out);
        }
        sentences += static_cast<long>(lines.size());
    }
    const long allocs = g_allocs.load() - before;
    state.counters["sentences_per_s"] = benchmark::Counter(static_cast<double>(sentences), benchmark::Counter::kIsRate);
    state.counters["allocs_per_sentence"] = sentences ? static_cast<double>(allocs) / static_cast<double>(sentences) : 0;
    e_ser_fini(h);
}
BENCHMARK(BM_GpsportSentences);

void BM_DioSentences(benchmark::State &state)
{
    sv_gps_state st;
    memset(&st, 0, sizeof st);
    sv_gps_set_rate(&st, 10000, 1);
    const std::vector<std::string> lines = mix();
    long sentences = 0;
    const long before = g_allocs.load();
    for (auto _ : state) {
        for (const std::string &l : lines) {
            // A new time text each time, so that the time of day is taken every sentence.
            st.time_text[0] = 0;
            benchmark::DoNotOptimize(sv_gps_parse_sentence(&st, l.data(), static_cast<int>(l.size())));
        }
        sentences += static_cast<long>(lines.size());
    }
    const long allocs = g_allocs.load() - before;
    state.counters["sentences_per_s"] = benchmark::Counter(static_cast<double>(sentences), benchmark::Counter::kIsRate);
    state.counters["allocs_per_sentence"] = sentences ? static_cast<double>(allocs) / static_cast<double>(sentences) : 0;
}
BENCHMARK(BM_DioSentences);

} // namespace
