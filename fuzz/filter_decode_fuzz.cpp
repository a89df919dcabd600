// fuzz-libs: vbusmsg
// Fuzz entry point for the message filters: the first line is a consumer's filter settings
// (a query string, as an HTTP stream request or a board module would give them; "|" starts
// another filter tried on its own), the rest is packets from a source, each a length byte, a
// time step byte and the packet. Every filter is set up, each of its bit fields is taken out
// of every packet, and the consumer's whole sink is decoded into its data queue.
#include "vbus/filter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

char g_dir[] = "/tmp/filter_fuzz_XXXXXX";
void remove_dir() { rmdir(g_dir); }

e_Server *server()
{
    static e_Server *sv = [] {
        // Files named by the settings are looked up inside an empty device tree.
        if (mkdtemp(g_dir)) {
            setenv("VESK_ROOT", g_dir, 1);
            atexit(remove_dir);
        }
        e_Server *s = e_sv_create();
        if (s)
            pthread_mutex_lock(&s->lock);
        return s;
    }();
    return sv;
}

int report_time_base(e_Server *, int, e_Relation *settings) { return settings ? 1 : 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    e_Server *sv = server();
    if (!sv)
        return 0;
    const char *text = reinterpret_cast<const char *>(data);
    size_t nl = 0;
    while (nl < size && data[nl] != '\n')
        nl++;
    std::string settings(text, nl);
    std::vector<std::vector<unsigned char>> packets;
    std::vector<int> steps;
    for (size_t at = nl + 1; at + 2 <= size;) {
        size_t len = data[at];
        int step = data[at + 1];
        at += 2;
        if (len > size - at)
            len = size - at;
        packets.emplace_back(data + at, data + at + len);
        steps.push_back(step);
        at += len;
    }

    // Each filter on its own: set-up and extraction at any bit position and length.
    for (size_t from = 0; from <= settings.size();) {
        size_t bar = settings.find('|', from);
        if (bar == std::string::npos)
            bar = settings.size();
        std::string one = settings.substr(from, bar - from);
        e_Filter f;
        memset(&f, 0, sizeof f);
        if (!e_sv_filter_setup(sv, &f, e_rel_decode_query_string(one.c_str(), 0))) {
            std::vector<unsigned char> raw(static_cast<size_t>(f.rawout_size) + 1);
            for (auto p : packets) {
                float v;
                filter_extract(sv, &f, p.data(), static_cast<int>(p.size()), raw.data(), &v);
                filter_match(&f, p.data(), static_cast<int>(p.size()));
            }
        }
        filter_free(&f);
        from = bar + 1;
    }

    // The first filter's settings as a consumer's, decoded from a source with a time base.
    e_Client *s = e_sv_new_client(sv, -1);
    e_Client *o = e_sv_new_client(sv, -1);
    if (s && o) {
        int src = s->client_id, own = o->client_id;
        s->connector = strdup("VBus_1");
        s->src_iface = 0xFFFF;
        s->sample_clock = 1000;
        s->bound_channels = 1;
        s->configure = report_time_base;
        s->requests = e_sv_request_ring_new();
        std::string first = settings.substr(0, settings.find('|'));
        e_Relation *r = e_rel_decode_query_string(first.c_str(), 0);
        e_sv_setup_filters(sv, own, r);
        e_rel_free(r);
        e_sv_rebuild_filter_chains(sv);
        int stamp = 0;
        for (size_t i = 0; i < packets.size(); i++) {
            e_Client *c = e_sv_client(sv, src);
            if (!c)
                break;
            stamp += steps[i];
            c->time_stamp = stamp;
            e_sv_decode(sv, src, packets[i].data(), static_cast<int>(packets[i].size()));
            e_Client *oc = e_sv_client(sv, own);
            if (oc && oc->queue)
                for (int n = dataq_ready_count(oc->queue); n > 0; n--)
                    dataq_pop_scan(oc->queue);
        }
    }
    if (o)
        e_sv_delete_client(sv, o->client_id);
    if (s)
        e_sv_delete_client(sv, s->client_id);
    e_sv_rebuild_filter_chains(sv);
    return 0;
}
