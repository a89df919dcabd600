// fuzz-libs: vbusmsg
// Fuzz entry point for the expansion-board command channel: the first byte chooses the
// flags of the commands outstanding on the channel, the rest is what a board sends,
// handed to the channel's reader in pieces whose sizes come from the input. At the end
// every control port's response is taken as a relation and the request table dumped.
#include "vbus/sv_app.h"
#include "vbus/sv_expmod2.h"
#include "vesk/e_rel.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace {

char g_dir[] = "/tmp/expmod_fuzz_XXXXXX";
void remove_dir() { rmdir(g_dir); }
void quiet_error(int) {}
int data_handler(e_Server *, int, char *bytes, int count)
{
    // The router reads the data after the time stamp; touch every byte it was handed.
    volatile unsigned sum = 0;
    for (int i = 0; i < count; i++)
        sum = sum + static_cast<unsigned char>(bytes[i]);
    return 1;
}

e_Server *server()
{
    static e_Server *sv = [] {
        if (mkdtemp(g_dir)) {
            setenv("VESK_ROOT", g_dir, 1);
            atexit(remove_dir);
        }
        // The server's log of the junk it is fed (a hex dump of each oversized packet, some
        // 18 MB over the replay's inputs) goes nowhere: in a test run its volume alone,
        // read by ctest on a busy machine, held the replay up past its time limit.
        // Sanitizer reports are written to descriptor 2 itself, not through this stream.
        if (FILE *quiet = fopen("/dev/null", "w"))
            stderr = quiet;
        e_sv_AppHooks h{};
        h.server_error = quiet_error;
        h.legacy_error = [](int, int) {};
        e_sv_install_app(&h);
        e_Server *s = e_sv_create();
        if (s)
            pthread_mutex_lock(&s->lock);
        return s;
    }();
    return sv;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    e_Server *sv = server();
    if (!sv || size < 1)
        return 0;
    e_Client *c = e_sv_new_client(sv, -1);
    if (!c)
        return 0;
    int id = c->client_id;
    c->mode = ModeDevice;
    c->board_slot = 1;
    c->data_handler = data_handler;
    sv_expmod2_setup(sv, id);
    const unsigned flags = data[0];
    for (int n = 0; n < 6; n++)
        sv_expmod2_send_command(sv, id, (flags >> n) & 1 ? EXPMOD2_ERROR_RESET : (n & 1 ? EXPMOD2_DETACHED : 0),
                                "GET NAME=X");
    size_t at = 1;
    while (at < size) {
        c = e_sv_client(sv, id);
        if (!c)
            break;
        size_t piece = 1 + data[at] % 97;
        at++;
        int room = c->input_capacity - c->input_length;
        size_t n = piece < size - at ? piece : size - at;
        if (static_cast<int>(n) > room)
            n = static_cast<size_t>(room);
        memcpy(c->input + c->input_length, data + at, n);
        c->input_length += static_cast<int>(n);
        c->input[c->input_length] = '\0';
        at += n;
        sv_expmod2_reader(sv, id, c->input + c->input_length - n, static_cast<int>(n));
        if (n == 0)
            break;
    }
    for (int n = 0; n < EXPMOD2_PORTS; n++)
        e_rel_free(sv_expmod2_take_response(sv, id, 0xFF00 + n));
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (e_Client *out = null_fd >= 0 ? e_sv_new_client(sv, null_fd) : nullptr) {
        sv_expmod2_dump_requests(sv, out->client_id, id);
        e_sv_delete_client(sv, out->client_id);
    } else if (null_fd >= 0) {
        close(null_fd);
    }
    if (e_sv_client(sv, id))
        e_sv_delete_client(sv, id);
    return 0;
}
