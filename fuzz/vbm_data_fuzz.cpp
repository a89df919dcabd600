// Fuzz entry point for the bus module client's data port: the first byte picks J1708 or
// CAN and how the rest splits into data packets and control answers, which the client's
// decoders take as its parent board would hand them (length field first, no pad).
// Sanitizers judge.
#include "applcatn/sv_vbm.h"
#include "vbus/sv_app.h"
#include "vbus/sv_expmod2.h"
#include "vesk/e_rel.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

char g_dir[] = "/tmp/vbm_fuzz_XXXXXX";
void remove_dir() { rmdir(g_dir); }

struct Rig {
    e_Server *sv = nullptr;
    int id = -1;
};

Rig &rig()
{
    static Rig r = [] {
        Rig x;
        if (mkdtemp(g_dir)) {
            setenv("VESK_ROOT", g_dir, 1);
            atexit(remove_dir);
        }
        e_sv_AppHooks h{};
        h.server_error = [](int) {};
        h.legacy_error = [](int, int) {};
        e_sv_install_app(&h);
        x.sv = e_sv_create();
        if (!x.sv)
            return x;
        pthread_mutex_lock(&x.sv->lock);
        e_Client *p = e_sv_new_client(x.sv, -1);
        p->name = strdup("Brg_1");
        p->connector = strdup("Brg_1");
        sv_expmod2_setup(x.sv, p->client_id);
        e_Client *c = e_sv_new_client(x.sv, -1);
        c->name = strdup("VBM_1");
        c->connector = strdup("VBM_1");
        c->settings = e_rel_decode_query_string("module_address=VBM0&parent=Brg_1&interface=CAN", 47);
        if (sv_vbm_setup(x.sv, c->client_id))
            x.id = c->client_id;
        return x;
    }();
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Rig &r = rig();
    sv_vbm_state *st = r.sv ? sv_vbm_state_of(r.sv, r.id) : nullptr;
    if (!st || size < 1)
        return 0;
    st->j1708 = data[0] & 1;
    snprintf(st->command, sizeof st->command, "%s", data[0] & 2 ? "PERIODIC_SLOTS?" : "RUN=NO");
    size_t at = 1;
    while (at < size) {
        size_t n = 1 + data[at] % 90;
        bool control = data[at] & 0x80;
        at++;
        if (n > size - at)
            n = size - at;
        std::vector<unsigned char> p(8 + n);
        const int len = static_cast<int>(p.size());
        p[0] = static_cast<unsigned char>((len - 2) & 0xFF);
        p[1] = static_cast<unsigned char>((len - 2) >> 8);
        int port = control ? st->control_port : st->data_port;
        p[2] = static_cast<unsigned char>(port & 0xFF);
        p[3] = static_cast<unsigned char>(port >> 8);
        if (control) {
            // An answer has no stamp: the text starts at offset 4.
            memcpy(p.data() + 4, data + at, n);
            sv_vbm_control_answer(r.sv, 0, nullptr, r.id, nullptr, p.data(), 4 + static_cast<int>(n));
        } else {
            memcpy(p.data() + 8, data + at, n);
            sv_vbm_decode_data(r.sv, r.id, p.data(), len);
        }
        at += n;
        if (n == 0)
            break;
    }
    return 0;
}
