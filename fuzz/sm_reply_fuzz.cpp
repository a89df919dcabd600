// fuzz-libs: vbusmsg
// Fuzz entry point for what smart modules send back: the first byte picks the reader (a bare
// command, the status and CRC votes, the read of every stored datum), the rest arrives as
// module bytes, with a timer tick after every byte whose low three bits are all set. Then
// the same bytes are unpacked as a packed relation and parsed as user data text, and both
// are packed and formatted into small buffers.
#include "vbus/sm.h"
#include "vbus/sv_app.h"
#include "vesk/e_rel.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

char g_dir[] = "/tmp/sm_reply_fuzz_XXXXXX";
void remove_dir() { rmdir(g_dir); }

struct Fixture {
    e_Server *sv = nullptr;
    int id = -1;
};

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
        if (f.sv) {
            pthread_mutex_lock(&f.sv->lock);
            e_Client *c = e_sv_new_client(f.sv, open("/dev/null", O_WRONLY | O_CLOEXEC));
            if (c) {
                c->mode = ModeDevice;
                f.id = c->client_id;
            }
        }
        return f;
    }();
    return fx;
}

void clear_module(sm_Module *m)
{
    free(m->code_version);
    free(m->code_build_date);
    free(m->factory_data);
    e_rel_free(m->factory);
    free(m->user_data);
    e_rel_free(m->user);
    memset(m, 0, sizeof *m);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fixture &fx = fixture();
    if (!fx.sv || fx.id < 0 || size < 1)
        return 0;
    static const unsigned char req[] = {'b', 0, 0, 0xFF, 0xFF};
    unsigned char *resp = nullptr;
    int resp_len = 0;
    sm_Module m{};
    m.status = 6;
    sm_CommandArgs ca{fx.sv, fx.id, 1, req, 5, &resp, &resp_len, 4};
    sm_ModuleArgs ma{fx.sv, fx.id, 1, &m, 4};
    pf_Task *t = pf_task_new("fuzz");
    switch (data[0] % 3) {
    case 0:
        pf_toplevel_call(t, sm_do_command, &ca, 0);
        break;
    case 1:
        pf_toplevel_call(t, sm_detect_crc, &ma, 0);
        break;
    default:
        pf_toplevel_call(t, sm_read_data, &ma, 0);
        break;
    }
    pf_run_with_args(t, nullptr);
    for (size_t i = 1; i < size && t->top; i++) {
        pf_run_with_args(t, (void *)(intptr_t)(SM_RUN_BYTE + data[i]));
        if ((data[i] & 7) == 7 && t->top)
            pf_run_with_args(t, (void *)(intptr_t)SM_RUN_TICK);
    }
    for (int i = 0; i < 64 && t->top; i++)
        pf_run_with_args(t, (void *)(intptr_t)SM_RUN_TICK);
    pf_task_free(t);
    free(resp);
    clear_module(&m);

    e_Relation *r = sm_unpack_relation(data + 1, (int)(size - 1));
    unsigned char packed[64];
    char text[64];
    sm_pack_relation(r, packed, sizeof packed);
    sm_format_relation(r, text, sizeof text);
    e_rel_free(r);
    // A length of 0 means a NUL-terminated text: the copy always ends in one.
    const std::string copy(reinterpret_cast<const char *>(data + 1), size - 1);
    r = sm_parse_relation(copy.c_str(), (int)copy.size());
    sm_pack_relation(r, packed, sizeof packed);
    sm_format_relation(r, text, sizeof text);
    e_rel_free(r);
    return 0;
}
