// Fuzz target: the HTTP request reader and everything it dispatches, fed as the main loop
// feeds it (a client slot on a socket pair, read in the reader's own read sizes), plus the
// query string and Base64 decoders on their own.
//
// The first byte chooses the kind of connection (port 2345 or the web port) and how many
// loop-timer ticks follow; the rest is what the browser sends. The target's server has no
// network: host lookups fail here, so no request can reach out of the process.
#include "vbus/e_server.h"
#include "vbus/sv_http.h"
#include "vesk/e_rel.h"
#include "vesk/testing/webpeer.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

extern "C" int getaddrinfo(const char *, const char *, const struct addrinfo *, struct addrinfo **res)
{
    if (res)
        *res = nullptr;
    return EAI_FAIL;
}

static e_Server *g_sv;
static int g_handoff_peer = -1;

static void init()
{
    static char dir[] = "/tmp/vesk-http-fuzz-XXXXXX";
    if (!mkdtemp(dir))
        abort();
    setenv("VESK_ROOT", dir, 1);
    std::string hd = std::string(dir) + "/hd";
    mkdir(hd.c_str(), 0755);
    int f = open((hd + "/seed.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (f >= 0) {
        if (write(f, "0123456789abcdef", 16) != 16)
            abort();
        close(f);
    }
    g_sv = e_sv_create();
    if (!g_sv)
        abort();
    int hs[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, hs) < 0)
        abort();
    g_sv->handoff_fd = hs[0];
    g_handoff_peer = hs[1];
    e_sv_http_compile_routes();
}

// Takes whatever was handed over, closing the descriptors that came with it.
static void drain_handoff()
{
    std::string bytes;
    std::vector<int> fds;
    while (vesk::testing::recv_handoff(g_handoff_peer, MSG_DONTWAIT, &bytes, &fds) > 0)
        for (int fd : fds)
            close(fd);
}

static void drain(int fd)
{
    char buf[4096];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

// Every client the input made (the connection, debug and proxy clients) goes away.
static void clear_clients()
{
    for (int id = 0; id < g_sv->nclients; id++)
        if (g_sv->clients[id])
            e_sv_delete_client(g_sv, id);
}

static void feed(const uint8_t *data, size_t size, bool web, int ticks)
{
    int sp[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) < 0)
        return;
    fcntl(sp[0], F_SETFL, O_NONBLOCK);
    fcntl(sp[1], F_SETFL, O_NONBLOCK);
    e_Client *c = e_sv_new_client(g_sv, sp[0]);
    if (!c) {
        close(sp[0]);
        close(sp[1]);
        return;
    }
    int id = c->client_id;
    (web ? e_sv_http_web_accept : e_sv_http_accept)(g_sv, id);
    size_t off = 0;
    for (int round = 0; round < 4096; round++) {
        if (off < size) {
            ssize_t w = write(sp[1], data + off, size - off);
            if (w > 0)
                off += static_cast<size_t>(w);
        } else if (round > 0 && (round & 1)) {
            shutdown(sp[1], SHUT_WR); // the browser is done: end of file reaches the reader
        }
        for (int i = 0; i < 64; i++) {
            e_Client *cl = e_sv_client(g_sv, id);
            if (!cl || cl->fd < 0 || cl->deleting >= 4)
                break;
            struct pollfd p = {cl->fd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0)
                break;
            e_sv_read_client(g_sv, id);
        }
        if (g_sv->deletions_pending)
            e_sv_process_deletions(g_sv);
        drain(sp[1]);
        drain_handoff();
        e_Client *cl = e_sv_client(g_sv, id);
        if (!cl || cl->fd < 0 || (off == size && round > 2))
            break;
    }
    // Ticks run the handlers that wait, and the budget step when it runs out.
    for (int t = 0; t < ticks; t++) {
        g_sv->ticks_pending = 1;
        e_sv_ticks(g_sv);
        if (g_sv->deletions_pending)
            e_sv_process_deletions(g_sv);
        drain(sp[1]);
    }
    drain_handoff();
    clear_clients();
    close(sp[1]);
    // What a request set for the server as a whole is put back for the next input.
    g_sv->timer_waste = g_sv->main_loop_waste = 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!g_sv)
        init();
    if (size == 0 || size > 65536)
        return 0;
    uint8_t mode = data[0];
    const uint8_t *rest = data + 1;
    size_t n = size - 1;

    // The decoders alone, on the same bytes.
    std::string text(reinterpret_cast<const char *>(rest), n);
    if (!text.empty())
        e_rel_free(e_rel_decode_query_string(text.data(), static_cast<int>(text.size())));
    std::string b64(text.c_str());
    e_sv_http_base64_decode(b64.data());

    feed(rest, n, (mode & 1) != 0, (mode >> 1) & 7);
    return 0;
}
