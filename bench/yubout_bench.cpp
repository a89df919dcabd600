// Yub data mode outputs: samples per second through append with conversion (float32
// stored as int16 at full scale, and float32 as it is), and histogram adds over one and
// two axes of 64 bins.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <zlib.h>

#include "vesk/e_ts.h"
#include "vesk/e_yub.h"
#include "vesk/e_yubdm.h"
#include "vesk/e_yubhist.h"

namespace {

// Reports all n bytes as written without writing them, so only the conversion and block work is
// measured.
ssize_t sink_write(int, const void *, size_t n) { return ssize_t(n); }
void quiet_log(e_Server *, const char *) {}
void quiet_stamp(e_Server *) {}

// Looks the name up in the std::map given as the profile. It returns null when the name is absent,
// and the map here holds only ID.
const char *profile_get(void *profile, const char *name) {
    auto *p = static_cast<std::map<std::string, std::string> *>(profile);
    auto it = p->find(name);
    return it == p->end() ? nullptr : it->second.c_str();
}

// One output with one channel, its blocks written to a sink.
struct Output {
    e_YubFile *f = nullptr;
    e_YubDatamode *dm = nullptr;
    std::map<std::string, std::string> profile{{"ID", "B1"}};
    // The write, log and timestamp services and the frame hooks are installed before the file and
    // the data mode are made, and the map goes to e_yub_datamode_new as the profile.
    explicit Output(const char *data_type) {
        e_YubServices s{};
        s.write = sink_write;
        s.log = quiet_log;
        s.log_timestamp = quiet_stamp;
        e_yub_datamode_services(&s);
        e_yub_set_services(&s);
        e_YubFrameHooks h{};
        h.prof_get = profile_get;
        e_yub_set_frame_hooks(&h);
        f = e_yub_file_new(nullptr, "/dev/null");
        if (!f)
            return;
        f->channel_buf_size = 8192;
        // Defines one float channel CH1 at 1000 Hz with a ±10 range, and a data item B1 that reads
        // CH1 and stores it as the given DataType.
        std::string text = "[ChanItem_1]\nID_1=CH1\nChanDataType=32\nSampleRate=1000\nFS_Min_1=-10\nFS_Max_1=10\n"
                           "[DataItem_B1]\nID=B1\nPrefix=MS_TIMHIS\nInputCh_1=CH1\nDataType=";
        text += data_type;
        text += "\n";
        f->setup = e_ts_parse(text.data(), text.size());
        e_yub_write_datamodes(f);
        dm = e_yub_datamode_new(f, nullptr, &profile);
        // If the data mode is null or the channel is not added, the output stays without a
        // transform, and append_samples then skips on the null dm or on a channel count other than
        // 1.
        if (dm && e_yub_datamode_add_channel(dm, 0, -1))
            e_yub_datamode_write_xform(dm, &dm->channels[0]);
    }
    // Clears the hooks and the services after the file is freed, so the next Output installs its
    // own.
    ~Output() {
        e_yub_free(f);
        e_yub_set_frame_hooks(nullptr);
        e_yub_set_services(nullptr);
    }
};

void append_samples(benchmark::State &state, const char *data_type) {
    Output out(data_type);
    if (!out.dm || out.dm->channel_count != 1) {
        state.SkipWithError("no output");
        return;
    }
    // range(0) samples of 10 sin(0.01 i), which reach the ±10 full scale that Int16 is mapped
    // onto.
    std::vector<float> samples(size_t(state.range(0)));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(10.0 * std::sin(double(i) * 0.01));
    for (auto _ : state) {
        // Each iteration appends the whole vector to channel 0, and the returned pointer is kept
        // live with DoNotOptimize.
        void *at = e_yub_datamode_append(out.dm, 0, samples.data(), uint32_t(samples.size()));
        benchmark::DoNotOptimize(at);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_AppendFloatAsInt16(benchmark::State &state) { append_samples(state, "Int16"); }
void BM_AppendFloat(benchmark::State &state) { append_samples(state, "Float32"); }
// Baseline: CRC-32 over the same float samples' bytes.
void BM_Crc32SameBytes(benchmark::State &state) {
    std::vector<float> samples(size_t(state.range(0)));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(10.0 * std::sin(double(i) * 0.01));
    for (auto _ : state) {
        // Covers the same bytes the append reads: 80 samples are 320 bytes.
        uLong c = crc32(0L, reinterpret_cast<const Bytef *>(samples.data()), uInt(samples.size() * sizeof(float)));
        benchmark::DoNotOptimize(c);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Crc32SameBytes)->Arg(80)->Arg(800);
BENCHMARK(BM_AppendFloatAsInt16)->Arg(80)->Arg(800);
BENCHMARK(BM_AppendFloat)->Arg(80)->Arg(800);

// A histogram of `axes` axes of 64 even bins from -10 to 10 (66 with under- and overflow).
e_YubHistogram *histogram(int axes) {
    // calloc zeroes every field not set here. total_bins becomes the product of the axes' bins: 66
    // for one axis and 4356 for two.
    auto *h = static_cast<e_YubHistogram *>(calloc(1, sizeof(e_YubHistogram)));
    h->axis_count = axes;
    h->weight = 1;
    h->total_bins = 1;
    h->axes = static_cast<e_YubHistAxis *>(calloc(size_t(axes), sizeof(e_YubHistAxis)));
    for (int a = 0; a < axes; ++a) {
        e_YubHistAxis &x = h->axes[a];
        x.bins = 66;
        x.type = E_SAMPLE_FLOAT32;
        x.scale = 1.0f;
        // 67 edges bound 66 bins. The infinite ends catch underflow and overflow, and inner edges
        // 1 to 65 step by 20/64 = 0.3125, from -10 to 10.
        x.edges = static_cast<float *>(malloc(sizeof(float) * 67));
        x.edges[0] = -std::numeric_limits<float>::infinity();
        x.edges[66] = std::numeric_limits<float>::infinity();
        for (int k = 1; k < 66; ++k)
            x.edges[k] = -10.0f + 20.0f * float(k - 1) / 64.0f;
        h->total_bins *= 66;
    }
    return h;
}

// 1024 samples on each axis, with a different frequency on each axis. Their amplitude of 9.9 keeps
// every sample between edges[1] and edges[65].
void BM_HistogramAdd(benchmark::State &state) {
    int axes = int(state.range(0));
    const uint32_t n = 1024;
    e_YubHistogram *h = histogram(axes);
    auto samples = std::vector<std::vector<float>>(size_t(axes), std::vector<float>(n, 0.0f));
    for (int a = 0; a < axes; ++a)
        for (uint32_t i = 0; i < n; ++i)
            samples[size_t(a)][i] = float(9.9 * std::sin(double(i) * (0.013 + 0.007 * a)));
    // One counter for each bin of the whole histogram.
    std::vector<uint32_t> counts(size_t(h->total_bins));
    // The data mode is zeroed except for its id.
    e_YubDatamode dm{};
    dm.id = const_cast<char *>("B1");
    for (auto _ : state) {
        for (int a = 0; a < axes; ++a) {
            h->axes[a].samples = samples[size_t(a)].data();
            h->axes[a].count = n;
        }
        e_yub_histogram_add(&dm, h, nullptr, n, counts.data());
        benchmark::DoNotOptimize(counts.data());
    }
    // The axes point into vectors owned by this function, so the pointers are cleared before the
    // histogram is freed.
    for (int a = 0; a < axes; ++a)
        h->axes[a].samples = nullptr;
    e_yub_histogram_free(h);
    // Counts 1024 samples an iteration, whether there is one axis or two.
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_HistogramAdd)->Arg(1)->Arg(2);

} // namespace
