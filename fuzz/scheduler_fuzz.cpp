// Fuzz target: the scheduler's readers of what another web server sends (the schedule
// list with its head, or an action's reply), fed in pieces as the main loop reads them,
// then the scheduler's own steps over the list that came of it.
//
// The first byte chooses the reader, the verbosity and the size of the pieces; the rest is
// what the web server sends. Host lookups fail in this target, so no action leaves the
// process.
#include "vbus/e_server.h"
#include "vbus/sv_http.h"
#include "vbus/sv_scheduler.h"
#include "vesk/e_rel.h"

#include <fcntl.h>
#include <netdb.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

extern "C" int getaddrinfo(const char *, const char *, const struct addrinfo *, struct addrinfo **res)
{
    if (res)
        *res = nullptr;
    return EAI_FAIL;
}

static e_Server *g_sv;
static char g_dir[] = "/tmp/vesk-sched-fuzz-XXXXXX";

static void init()
{
    char *dir = mkdtemp(g_dir);
    if (!dir)
        abort();
    // Nothing the scheduler does writes a file: the tree stays empty and goes at the end.
    atexit([] { rmdir(g_dir); });
    setenv("VESK_ROOT", dir, 1);
    g_sv = e_sv_create();
    if (!g_sv)
        abort();
}

static void drain(int fd)
{
    char buf[4096];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

// A slot on one end of a new socket pair; the other end goes to *peer.
static e_Client *new_slot(int *peer)
{
    int sp[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sp) < 0)
        return nullptr;
    e_Client *c = e_sv_new_client(g_sv, sp[0]);
    if (!c) {
        close(sp[0]);
        close(sp[1]);
        return nullptr;
    }
    *peer = sp[1];
    return c;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!g_sv)
        init();
    if (size == 0 || size > 65536)
        return 0;
    const uint8_t mode = data[0];
    const bool action = mode & 1;
    const int verbose = (mode >> 1) & 3;
    const size_t piece = (mode >> 3) ? static_cast<size_t>(mode >> 3) * 37 : size;
    const char *in = reinterpret_cast<const char *>(data + 1);
    size_t n = size - 1;

    int sched_peer = -1, reader_peer = -1;
    e_Client *s = new_slot(&sched_peer);
    if (!s)
        return 0;
    const int sid = s->client_id;
    std::string query = "url=http://schedule.invalid/list&Verbose=" + std::to_string(verbose);
    s->settings = e_rel_decode_query_string(query.c_str(), 0);
    s->handler = req_scheduler;
    s->handler_state = 0;
    req_scheduler(g_sv, sid);

    e_Client *r = new_slot(&reader_peer);
    sv_Schedule *rec = (s = e_sv_client(g_sv, sid)) ? static_cast<sv_Schedule *>(s->kind_record) : nullptr;
    if (r && rec) {
        // As the scheduler opens its outgoing connections.
        const int rid = r->client_id;
        r->reader = action ? scheduler_action_reader : scheduler_schedule_reader;
        r->exceptor = scheduler_exceptor;
        r->kind_link = sid;
        rec->reader = rid;
        rec->status = -2;
        s->handler_state = action ? 2 : 4;
        // As e_sv_read_client hands the bytes over.
        for (size_t off = 0; off < n;) {
            r = e_sv_client(g_sv, rid);
            if (!r || r->deleting)
                break;
            int room = r->input_capacity - r->input_length - 1;
            if (room <= 0) {
                e_sv_mark_deleting(g_sv, rid, 4);
                break;
            }
            size_t take = n - off < piece ? n - off : piece;
            if (take > static_cast<size_t>(room))
                take = static_cast<size_t>(room);
            char *fresh = r->input + r->input_length;
            memcpy(fresh, in + off, take);
            r->input_length += static_cast<int>(take);
            r->input[r->input_length] = '\0';
            off += take;
            r->reader(g_sv, rid, fresh, static_cast<int>(take));
            drain(sched_peer);
        }
        if ((r = e_sv_client(g_sv, rid)) && !r->deleting)
            scheduler_exceptor(g_sv, rid, 0);
        if (g_sv->deletions_pending)
            e_sv_process_deletions(g_sv);
        // The scheduler's ticks: the list is walked and the first event's action tried.
        for (int t = 0; t < 26 * 8; t++) {
            g_sv->ticks_pending = 1;
            e_sv_ticks(g_sv);
            if (g_sv->deletions_pending)
                e_sv_process_deletions(g_sv);
            drain(sched_peer);
        }
    }
    for (int id = 0; id < g_sv->nclients; id++)
        if (g_sv->clients[id])
            e_sv_delete_client(g_sv, id);
    close(sched_peer);
    if (reader_peer >= 0)
        close(reader_peer);
    return 0;
}
