// Adapter messages framed per second by the vehicle-bus adapter client's reader: a stream of
// time-stamped VPW bus messages (short ones and 0x11 ones with a count byte) arriving in
// 4 KiB reads, with no filter and with one filter that takes every message.
#include "vbus/filter.h"
#include "vbus/sv_app.h"
#include "vbus/sv_avt.h"
#include "vesk/e_rel.h"
#include "vesk/testing/inproc_server.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

namespace {

// Running total of the message lengths handed to the filter's decoder, passed to DoNotOptimize at
// the end so the decoder's work counts as used.
long g_taken = 0;

// Decoder installed on the catch-all filter: adds the message length n to g_taken and returns 1
// for every message.
int take(e_Server *, int, e_SourceRef *, int, e_Filter *, unsigned char *, int n)
{
    g_taken += n;
    return 1;
}

// Every fourth message (i % 4 == 3) takes the 0x11 form of 25 bytes: 0x11, count 23, the stamp
// high byte then low byte, a zero, then 20 payload bytes. The others take 9 bytes. For 4096
// messages that gives 1024 * 25 + 3072 * 9 = 53248 bytes, exactly thirteen 4 KiB reads.
std::vector<unsigned char> stream(int messages)
{
    std::vector<unsigned char> s;
    uint16_t stamp = 0;
    for (int i = 0; i < messages; i++) {
        // The stamp grows by 37 per message and wraps at 16 bits; the first message carries 0x00,
        // 0x25.
        stamp = static_cast<uint16_t>(stamp + 37);
        if (i % 4 == 3) {
            s.insert(s.end(), {0x11, 23, static_cast<unsigned char>(stamp >> 8), static_cast<unsigned char>(stamp), 0});
            for (int k = 0; k < 20; k++)
                s.push_back(static_cast<unsigned char>(i + k));
        } else {
            s.insert(s.end(), {0x08, static_cast<unsigned char>(stamp >> 8), static_cast<unsigned char>(stamp), 0, 0x48,
                               0x6B, 0x10, 0x41, static_cast<unsigned char>(i)});
        }
    }
    return s;
}

void BM_AvtFrames(benchmark::State &state)
{
    char dir[] = "/tmp/avt_bench_XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("mkdtemp");
        return;
    }
    // VESK_ROOT is set before make_server and unset only after free_server, so the server sees the
    // temporary directory for its whole life.
    setenv("VESK_ROOT", dir, 1);
    e_sv_AppHooks h{};
    h.server_error = [](int) {};
    e_sv_install_app(&h);
    e_Server *sv = vesk::testing::make_server();
    e_Client *c = e_sv_new_client(sv, open("/dev/null", O_WRONLY | O_CLOEXEC));
    c->mode = ModeDevice;
    c->name = strdup("VBus_1");
    c->connector = strdup("VBus_1");
    // The id is kept because the client is looked up again by id after sv_avt_setup and before
    // every read; no pointer is held across those calls.
    const int id = c->client_id;
    sv_avt_setup(sv, id);
    c = e_sv_client(sv, id);
    // Interface 7 is also the filter's source interface below, so the filter's source matches this
    // client.
    c->src_iface = 7;
    sv_avt_state_of(sv, id)->time_stamps = 1;
    // Arg(1) adds a second client holding one filter; mask 00 with value 00 takes every message.
    if (state.range(0) > 0) {
        e_Client *o = e_sv_new_client(sv, -1);
        e_Relation *r = e_rel_decode_query_string("connector=VBus_1&interface=VPW&mask=00&value=00", 0);
        if (e_Filter *f = e_sv_append_filter(sv, o->client_id, r, nullptr)) {
            f->decoder = take;
            f->source.interface = 7;
        }
        e_rel_free(r);
        e_sv_rebuild_filter_chains(sv);
    }
    const int messages = 4096;
    std::vector<unsigned char> s = stream(messages);
    for (auto _ : state) {
        for (size_t at = 0; at < s.size(); at += 4096) {
            size_t n = s.size() - at < 4096 ? s.size() - at : 4096;
            c = e_sv_client(sv, id);
            // Each chunk is appended after whatever input the client already holds, and only these
            // fresh bytes are passed to the reader.
            char *fresh = c->input + c->input_length;
            memcpy(fresh, s.data() + at, n);
            c->input_length += static_cast<int>(n);
            sv_avt_reader(sv, id, fresh, static_cast<int>(n));
        }
    }
    // Items are messages, 4096 per iteration; bytes are the 53248 of the stream.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * messages);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
    benchmark::DoNotOptimize(g_taken);
    vesk::testing::free_server(sv);
    unsetenv("VESK_ROOT");
    rmdir(dir);
}
BENCHMARK(BM_AvtFrames)->Arg(0)->Arg(1);

} // namespace
