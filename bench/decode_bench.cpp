// Packets decoded per second for a consumer with 1, 10 and 100 channels of one source:
// the chain lookup, the value decoders, the data queue and the updater, as every incoming
// bus packet pays them. Half the packets carry a channel, half carry none.
//
// BM_DecodeBefore runs the same packets through the decoding path as it stood before its
// speed work (decode_frozen.cpp), on the same kind of server in the same run: the ratio of
// BM_DecodeBefore's time to BM_Decode's is the speed-up. On a shared machine, interleave
// and repeat, and compare medians of CPU time:
//   decode_bench --benchmark_filter=Decode --benchmark_repetitions=5
//                --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include "decode_frozen.h"
#include "vbus/filter.h"
#include "vesk/testing/inproc_server.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

int report_time_base(e_Server *, int, e_Relation *settings) { return settings ? 1 : 0; }

template <bool Before>
void decode_run(benchmark::State &state)
{
    const int nfilters = static_cast<int>(state.range(0));
    char dir[] = "/tmp/decode_bench_XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("mkdtemp");
        return;
    }
    setenv("VESK_ROOT", dir, 1);
    std::string ram = std::string(dir) + "/ram";
    mkdir(ram.c_str(), 0755);
    std::string table = ram + "/bench.txt";
    FILE *t = fopen(table.c_str(), "w");
    fprintf(t, "description\tconnector\tmask\tvalue\tbitpos\tbitlength\tdataformat\toutputformat\n");
    for (int i = 0; i < nfilters; i++)
        fprintf(t, "ch%d\tVBus_1\tFFFF\t%04X\t16\t16\tUMSB\tF\n", i, i);
    fclose(t);

    e_Server *sv = vesk::testing::make_server();
    e_Client *s = e_sv_new_client(sv, -1);
    e_Client *o = e_sv_new_client(sv, -1);
    int src = s->client_id, own = o->client_id;
    s->connector = strdup("VBus_1");
    s->src_iface = 0xFFFF;
    s->sample_clock = 10000;
    s->bound_channels = 1;
    s->configure = report_time_base;
    e_Relation *r = e_rel_decode_query_string("ChannelFile=bench.txt&Rate=100", 0);
    if (!e_sv_setup_filters(sv, own, r)) {
        state.SkipWithError("filter set-up");
        return;
    }
    e_rel_free(r);
    e_sv_rebuild_filter_chains(sv);

    std::vector<std::vector<unsigned char>> packets;
    for (int i = 0; i < 2 * nfilters; i++) {
        int v = i < nfilters ? i : 0x8000 + i; // the second half matches no channel
        packets.push_back({static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v), 0x12, 0x34});
    }
    e_DataQueue *q = e_sv_client(sv, own)->queue;
    uint32_t stamp = 0;
    size_t k = 0;
    for (auto _ : state) {
        s->time_stamp = static_cast<int>(stamp);
        auto &p = packets[k];
        if constexpr (Before) {
            decode_frozen::decode(sv, src, p.data(), static_cast<int>(p.size()));
            for (int n = decode_frozen::ready_count(q); n > 0; n--)
                decode_frozen::pop_scan(q);
        } else {
            e_sv_decode(sv, src, p.data(), static_cast<int>(p.size()));
            for (int n = dataq_ready_count(q); n > 0; n--)
                dataq_pop_scan(q);
        }
        if (++k == packets.size())
            k = 0;
        stamp += 5;
    }
    state.SetItemsProcessed(state.iterations());
    e_sv_delete_client(sv, own);
    e_sv_delete_client(sv, src);
    vesk::testing::free_server(sv);
    unlink(table.c_str());
    rmdir(ram.c_str());
    rmdir(dir);
}
void BM_Decode(benchmark::State &state) { decode_run<false>(state); }
void BM_DecodeBefore(benchmark::State &state) { decode_run<true>(state); }
BENCHMARK(BM_Decode)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_DecodeBefore)->Arg(1)->Arg(10)->Arg(100);

// Baseline: a plain loop over the same packets that picks the channel by its two key
// bytes and extracts the same 16-bit field as a float into the channel's place.
void BM_PlainExtract(benchmark::State &state)
{
    const int nfilters = static_cast<int>(state.range(0));
    std::vector<std::vector<unsigned char>> packets;
    for (int i = 0; i < 2 * nfilters; i++) {
        int v = i < nfilters ? i : 0x8000 + i;
        packets.push_back({static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v), 0x12, 0x34});
    }
    std::vector<float> record(static_cast<size_t>(nfilters));
    size_t k = 0;
    for (auto _ : state) {
        const unsigned char *p = packets[k].data();
        benchmark::DoNotOptimize(p);
        const unsigned key = unsigned(p[0]) << 8 | p[1];
        if (key < static_cast<unsigned>(nfilters))
            record[key] = static_cast<float>(unsigned(p[2]) << 8 | p[3]);
        benchmark::ClobberMemory();
        if (++k == packets.size())
            k = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainExtract)->Arg(1)->Arg(10)->Arg(100);

} // namespace
