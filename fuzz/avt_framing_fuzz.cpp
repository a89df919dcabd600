// fuzz-libs: vbusmsg vesk_sim
// Fuzz entry point for the vehicle-bus adapter's byte stream. The first byte picks the
// interface the client believes the adapter runs (bits 0-1: none, VPW, CAN, PWM), whether
// time stamps are on (bit 2) and a filter that takes every bus message (bit 3); the second
// sets the chunk sizes; the rest arrives in those chunks through the client's reader. After
// every chunk no whole message may be left unparsed, the input buffer stays inside its
// capacity, and every packet handed to the filters lies inside the message it came from.
#include "vbus/filter.h"
#include "vbus/sv_app.h"
#include "vbus/sv_avt.h"
#include "vesk/e_rel.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

char g_dir[] = "/tmp/avt_framing_fuzz_XXXXXX";
void remove_dir() { rmdir(g_dir); }

struct Fixture {
    e_Server *sv = nullptr;
    int id = -1;
    int owner = -1;
};

size_t g_packet_bytes = 0;

int count_packet(e_Server *, int, e_SourceRef *, int, e_Filter *, unsigned char *p, int n)
{
    // Reading every byte lets the address sanitizer see a packet that runs past its message.
    for (int i = 0; i < n; i++)
        g_packet_bytes += p[i] & 1;
    return 1;
}

Fixture &fixture()
{
    static Fixture fx = [] {
        Fixture f;
        if (mkdtemp(g_dir)) {
            setenv("VESK_ROOT", g_dir, 1);
            atexit(remove_dir);
        }
        e_sv_AppHooks h{};
        h.server_error = [](int) {};
        e_sv_install_app(&h);
        f.sv = e_sv_create();
        if (!f.sv)
            return f;
        pthread_mutex_lock(&f.sv->lock);
        e_Client *c = e_sv_new_client(f.sv, open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (!c)
            return f;
        c->mode = ModeDevice;
        c->name = strdup("VBus_1");
        c->connector = strdup("VBus_1");
        f.id = c->client_id;
        if (!sv_avt_setup(f.sv, f.id))
            f.id = -1;
        if (e_Client *o = e_sv_new_client(f.sv, -1)) {
            f.owner = o->client_id;
            e_Relation *r = e_rel_decode_query_string("connector=VBus_1&mask=00&value=00", 0);
            if (e_Filter *flt = e_sv_append_filter(f.sv, f.owner, r, nullptr))
                flt->decoder = count_packet;
            e_rel_free(r);
        }
        return f;
    }();
    return fx;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fixture &f = fixture();
    if (!f.sv || f.id < 0 || size < 2)
        return 0;
    static const unsigned short ifaces[] = {0xFFFF, 7, 16, 6};
    e_Client *c = e_sv_client(f.sv, f.id);
    sv_avt_state *st = sv_avt_state_of(f.sv, f.id);
    if (!c || !st)
        abort();
    c->input_length = 0;
    c->src_iface = ifaces[data[0] & 3];
    c->kind_counter = -1;
    c->time_stamp = 0;
    c->handler_state = 0;
    st->time_stamps = (data[0] >> 2) & 1;
    st->report_errors = 1;
    // The filter follows the interface so that its chain takes the client's messages.
    if (e_Client *o = e_sv_client(f.sv, f.owner); o && o->sink && o->sink->filter_count > 0)
        o->sink->filter[0].source.interface = (data[0] & 8) ? c->src_iface : 0xFFFE;
    f.sv->filters_changed = 1;
    const size_t chunk = 1 + data[1] % 64;
    for (size_t at = 2; at < size; at += chunk) {
        size_t n = size - at < chunk ? size - at : chunk;
        c = e_sv_client(f.sv, f.id);
        int room = c->input_capacity - 1 - c->input_length;
        if (room <= 0)
            abort(); // the reader must never leave its buffer full
        if (static_cast<int>(n) > room)
            n = static_cast<size_t>(room);
        char *fresh = c->input + c->input_length;
        memcpy(fresh, data + at, n);
        c->input_length += static_cast<int>(n);
        c->input[c->input_length] = 0;
        sv_avt_reader(f.sv, f.id, fresh, static_cast<int>(n));
        c = e_sv_client(f.sv, f.id);
        st = sv_avt_state_of(f.sv, f.id);
        if (!c || !st || c->input_length < 0 || c->input_length >= c->input_capacity)
            abort();
        if (c->input_length > 0) {
            std::vector<unsigned char> rest(c->input, c->input + c->input_length);
            int offset = 0;
            if (sv_avt_message_length(st, c->src_iface == 16, rest.data(), static_cast<int>(rest.size()), &offset) != 0)
                abort();
        }
    }
    return 0;
}
