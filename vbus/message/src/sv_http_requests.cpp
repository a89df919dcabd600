// The named requests of port 2345 and the server's own inspection and control requests.
//
// A row whose handler is still null belongs to a part of the server that this build does
// not hold yet; the reader answers it like a name that does not exist (404). Install a
// handler by filling in its row.
#include "vbus/req_pf.h"
#include "vbus/req_vbus.h"
#include "sv_internal.h"
#include "vbus/sv_guard.h"
#include "vbus/sv_http.h"
#include "vbus/sv_http_test.h"
#include "vbus/sv_perf.h"
#include "vbus/sv_scheduler.h"
#include "vbus/sm.h"

#include "vesk/e_rel.h"
#include "vesk/e_beneath.h"
#include "vesk/root.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>

extern "C" const e_sv_http_request e_sv_http_requests[E_SV_HTTP_NAMED_REQUESTS] = {
    {"vbusqemserver", e_sv_http_vbusqemserver},
    {"vbusdata", e_sv_http_vbusdata},
    {"textavt", e_sv_http_vbusdata},
    {"vbusdatalog", e_sv_http_vbusdatalog},
    {"textavtlog", e_sv_http_vbusdatalog},
    {"vbusheader", e_sv_http_vbusheader},
    {"avtinfo", e_sv_http_avtinfo},
    {"stop", e_sv_http_stop},
    {"reset", e_sv_http_avtreset},
    {"debug", e_sv_http_debug},
    {"clientinfo", e_sv_http_clientinfo},
    {"reconfig", e_sv_http_reconfig},
    {"deviceproxy", e_sv_http_deviceproxy},
    {"httpproxy", e_sv_http_httpproxy},
    {"scheduler", req_scheduler},
    {"expmod", e_sv_http_expmod},
    {"stoplog", e_sv_http_stoplog},
    {"avtreflash", e_sv_http_avtreflash},
    {"vbusrequest", e_sv_http_vbusrequest},
    {"sendpacket", e_sv_http_sendpacket},
    {"expmodpacket", e_sv_http_expmodpacket},
    {"expmod2packet", e_sv_http_expmod2packet},
    {"dravonclock", e_sv_http_dravonclock},
    {"expmod2requestdebug", e_sv_http_expmod2requestdebug},
    {"smsend", sm_http_smsend},
    {"smpoke", sm_http_smpoke},
    {"smdetect", sm_http_smdetect},
    {"nbtest", e_sv_http_nbtest},
    {"sampleclock", e_sv_http_sampleclock},
    {"teststatus", e_sv_http_teststatus},
    {"teststart", e_sv_http_teststart},
    {"teststop", e_sv_http_teststop},
    {"testftpdir", e_sv_http_testftpdir},
    {"testftpget", e_sv_http_testftpget},
    {"testgetwud", e_sv_http_testgetwud},
    {"realtime", e_sv_http_realtime},
    {"wudsetkeyword", e_sv_http_wudsetkeyword},
    {"testreinit", e_sv_http_testreinit},
    {"testend", e_sv_http_testend},
    {"getversions", e_sv_http_getversions},
    {"interactivetriggers", e_sv_http_interactivetriggers},
    {"packetlog", e_sv_http_packetlog},
    {"packetplay", e_sv_http_packetplay},
    {"timeouttest", e_sv_http_timeouttest},
    {"performanceenable", e_sv_perf_enable_request},
    {"performancedisable", e_sv_perf_disable_request},
    {"getperformance", e_sv_perf_get_request},
    {"setwaste", e_sv_perf_setwaste_request},
    {"pftest", req_pftest},
    {"pfinfo", req_pfinfo},
    {"pftrace", req_pftrace},
    {"rawcall", e_sv_http_rawcall},
    {"clientdb", e_sv_http_clientdb},
    {"deny", e_sv_http_deny},
    {"nothing", e_sv_http_nothing},
};

// The table's rows ordered by name (the first row of a name first), for a binary search
// instead of a comparison with every row.
static const std::array<int, E_SV_HTTP_NAMED_REQUESTS> &rows_by_name()
{
    static const std::array<int, E_SV_HTTP_NAMED_REQUESTS> order = [] {
        std::array<int, E_SV_HTTP_NAMED_REQUESTS> o;
        for (int i = 0; i < E_SV_HTTP_NAMED_REQUESTS; i++)
            o[static_cast<size_t>(i)] = i;
        std::stable_sort(o.begin(), o.end(), [](int a, int b) {
            return strcmp(e_sv_http_requests[a].name, e_sv_http_requests[b].name) < 0;
        });
        return o;
    }();
    return order;
}

extern "C" const e_sv_http_request *e_sv_http_find_request(const char *name)
{
    if (!name)
        return nullptr;
    const auto &order = rows_by_name();
    auto it = std::lower_bound(order.begin(), order.end(), name,
                               [](int row, const char *n) { return strcmp(e_sv_http_requests[row].name, n) < 0; });
    if (it == order.end() || strcmp(e_sv_http_requests[*it].name, name) != 0)
        return nullptr;
    const e_sv_http_request &r = e_sv_http_requests[*it];
    return r.handler ? &r : nullptr;
}

static const e_Relation *request_of(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    return c ? c->settings : nullptr;
}

static const char *text_or_empty(const char *s) { return s ? s : ""; }

// ---- stop ----

extern "C" int e_sv_http_stop(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    int target = c->fd;
    e_rel_int_value(c->settings, "Connection", &target);
    // The ports, the loop timer, discovery and the boards are the device itself, not
    // something a peer opened: closing one would cut every peer off or stop the ticks.
    if (e_sv_is_builtin_client(sv, target))
        return e_sv_http_error(sv, id, 403, "Client %d belongs to the device", target);
    if (e_sv_client(sv, target))
        e_sv_mark_deleting(sv, target, 1);
    return e_sv_http_ok(sv, id, "OK\r\n");
}

// ---- debug ----

static int debug_exceptor(e_Server *sv, int id, int)
{
    if (e_Client *c = e_sv_client(sv, id)) {
        free(c->name);
        c->name = nullptr;
    }
    e_sv_debug_clients_update(sv);
    e_sv_mark_deleting(sv, id, 4);
    return 0;
}

extern "C" int e_sv_http_debug(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    int level = 0, debug = 0, do_flush = 0;
    e_rel_int_value(c->settings, "Level", &level);
    e_rel_int_value(c->settings, "Debug", &debug);
    e_rel_int_value(c->settings, "DoFlush", &do_flush);
    if (e_sv_stream_clients(sv, id) >= E_SV_STREAM_CLIENTS_MAX || e_sv_descriptors_short(sv))
        return e_sv_http_error(sv, id, 503, "Too many streams");
    char *name = strdup("DEBUG");
    if (!name)
        return e_sv_http_error(sv, id, 500, "Out Of Memory\r\n");
    free(c->name);
    c->name = name;
    c->flags = level;
    c->debug = debug;
    c->do_flush = do_flush;
    c->mode = ModeDebug;
    c->exceptor = debug_exceptor;
    e_sv_debug_clients_update(sv);
    e_sv_http_header(sv, id, 200, "OK", "text/plain\r\n");
    return 0;
}

// ---- clientinfo ----

extern "C" int e_sv_http_clientinfo(e_Server *sv, int id)
{
    e_sv_http_header(sv, id, 200, "OK", "text/plain\r\n");
    for (int i = 0; i < sv->nclients; i++) {
        const e_Client *c = sv->clients[i];
        if (!c)
            continue;
        e_sv_printf(sv, id, "Client: %d\n", i);
        e_sv_printf(sv, id, "  name: %s\n", text_or_empty(c->name));
        e_sv_printf(sv, id, "  Mode: %d (%s)\n", c->mode, e_sv_mode_name(c->mode));
        e_sv_printf(sv, id, "  fd: %d\n", c->fd);
        e_sv_printf(sv, id, "  connector: %s\n", text_or_empty(c->connector));
        e_sv_printf(sv, id, "  tickbase: %ld\n", c->tick_base);
        e_sv_printf(sv, id, "  do_flush: %d\n", c->do_flush);
        e_sv_printf(sv, id, "  debug: %d\n", c->debug);
        e_sv_printf(sv, id, "  flags: 0x%x\n", static_cast<unsigned>(c->flags));
        e_sv_printf(sv, id, "  sink: %p\n", static_cast<void *>(c->sink));
        e_sv_printf(sv, id, "  q: %p\n", static_cast<void *>(c->queue));
        e_sv_printf(sv, id, "  esv: %p\n", static_cast<void *>(c->server));
        e_sv_printf(sv, id, "  db: %p\n", static_cast<void *>(c->settings));
        for (int k = 0; c->settings && k < c->settings->count; k++)
            e_sv_printf(sv, id, "  %s: %s\n", e_rel_idx_name(c->settings, k), e_rel_idx_value(c->settings, k));
        e_sv_printf(sv, id, "\n");
    }
    e_sv_mark_deleting(sv, id, 1);
    return 0;
}

// ---- reconfig ----

extern "C" int e_sv_http_reconfig(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    e_sv_reconfigure(sv, id, c->settings);
    return e_sv_http_ok(sv, id, "OK\r\n");
}

// ---- httpproxy ----
//
// The connection and the URL client name each other in their kind links; each side checks
// that the other still names it back before touching it, since slots are reused.

static int proxy_url_exceptor(e_Server *sv, int id, int code);
static int proxy_conn_exceptor(e_Server *sv, int id, int code);

static e_Client *proxy_peer(e_Server *sv, int id, e_sv_exceptor_fn peer_exceptor)
{
    e_Client *self = e_sv_client(sv, id);
    e_Client *peer = self ? e_sv_client(sv, self->kind_link) : nullptr;
    if (!peer || peer == self || peer->kind_link != id || peer->exceptor != peer_exceptor)
        return nullptr;
    return peer;
}

static int proxy_url_reader(e_Server *sv, int id, char *bytes, int count)
{
    e_Client *u = e_sv_client(sv, id);
    if (!u)
        return 1;
    e_Client *conn = proxy_peer(sv, id, proxy_conn_exceptor);
    if (!conn)
        e_sv_mark_deleting(sv, id, 4);
    else if (count > 0)
        e_sv_write_queued(sv, conn->client_id, bytes, count);
    u->input_length = 0;
    u->input[0] = '\0';
    return 1;
}

static int proxy_url_exceptor(e_Server *sv, int id, int)
{
    if (e_Client *conn = proxy_peer(sv, id, proxy_conn_exceptor)) {
        conn->kind_link = -1;
        // The connection is made off the loop: one that was never made is the URL that
        // could not be opened, and its peer is owed that answer, not a silent close.
        const e_Client *u = e_sv_client(sv, id);
        if (u->writer == e_sv_http_connected)
            e_sv_http_error(sv, conn->client_id, 404, "Failed for url %s",
                            text_or_empty(e_rel_value(conn->settings, "url")));
        e_sv_mark_deleting(sv, conn->client_id, 1);
    }
    e_sv_mark_deleting(sv, id, 4);
    return 0;
}

static int proxy_conn_exceptor(e_Server *sv, int id, int)
{
    if (e_Client *u = proxy_peer(sv, id, proxy_url_exceptor)) {
        u->kind_link = -1;
        e_sv_mark_deleting(sv, u->client_id, 4);
    }
    e_sv_mark_deleting(sv, id, 4);
    return 0;
}

// The host name is looked up off the loop; the link is made when the answer is in.
static void proxy_linked(e_Server *sv, int id, e_Client *u)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return;
    if (!u) {
        const char *url = e_rel_value(c->settings, "url");
        e_sv_http_error(sv, id, 404, "Failed for url %s", text_or_empty(url));
        e_sv_flush(sv, id);
        return;
    }
    u->kind_link = id;
    u->reader = proxy_url_reader;
    u->exceptor = proxy_url_exceptor;
    c->kind_link = u->client_id;
    c->exceptor = proxy_conn_exceptor;
}

extern "C" int e_sv_http_httpproxy(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    // The far server may hold its answer back for as long as it likes, and the request
    // holds its own connection and the one it opens meanwhile, as a stream does.
    if (e_sv_stream_clients(sv, id) >= E_SV_STREAM_CLIENTS_MAX || e_sv_descriptors_short(sv))
        return e_sv_http_error(sv, id, 503, "Too many streams");
    const char *url = e_rel_value(c->settings, "url");
    if (!url || !sv_url_sendable(url) || !e_sv_http_get_async(sv, id, url, proxy_linked, E_SV_GET_NOT_SELF))
        return e_sv_http_error(sv, id, 404, "Failed for url %s", text_or_empty(url));
    return 0;
}

// ---- nbtest ----

// Opens a file that "nbtest" may send: a plain file beneath its directory.
static int nbtest_open(const char *file)
{
    int fd = e_open_beneath(E_SV_NBTEST_DIR, file, O_RDONLY | O_NONBLOCK, 0);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        return -1;
    }
    return fd;
}

extern "C" int e_sv_http_nbtest(e_Server *sv, int id)
{
    const e_Relation *req = request_of(sv, id);
    int bufsize = 10000;
    e_rel_int_value(req, "BufSize", &bufsize);
    if (bufsize == 0)
        bufsize = 10000;
    char *buf = bufsize > 0 ? static_cast<char *>(malloc(static_cast<size_t>(bufsize))) : nullptr;
    if (!buf)
        return e_sv_http_error(sv, id, 404, "Out of memory");
    const char *dowrite = e_rel_value(req, "DoWrite");
    auto write_fn = dowrite && dowrite[0] == '1' ? e_sv_write : e_sv_write_queued;
    int fd = nbtest_open(e_rel_value(req, "File"));
    if (fd < 0) {
        free(buf);
        return e_sv_http_error(sv, id, 404, "Can't open file");
    }
    struct stat st;
    if (fstat(fd, &st) < 0) {
        close(fd);
        free(buf);
        return e_sv_http_error(sv, id, 404, "Couldn't stat file");
    }
    long size = static_cast<long>(st.st_size);
    e_sv_printf(sv, id, "HTTP/1.0 200 OK\r\n");
    e_sv_printf(sv, id, "Content-Length: %ld\r\n", size);
    e_sv_printf(sv, id, "Content-type: %s\r\n\r\n", "application/octet-stream");
    long sent = 0;
    while (sent < size) {
        long chunk = 1;
        // A one-byte buffer could never draw a non-zero chunk.
        if (bufsize > 1)
            do
                chunk = rand() % bufsize;
            while (chunk == 0);
        // Never more than announced, even when the file grows meanwhile.
        if (chunk > size - sent)
            chunk = size - sent;
        ssize_t got = read(fd, buf, static_cast<size_t>(chunk));
        if (got <= 0) {
            fprintf(stderr, "nbtest read failed, got = %ld, toread = %ld, error = %s\n", static_cast<long>(got), chunk,
                    got < 0 ? strerror(errno) : "end of file");
            break;
        }
        if (!write_fn(sv, id, buf, static_cast<int>(got))) {
            fprintf(stderr, "nbtest write of %ld bytes FAILED\n", static_cast<long>(got));
            break;
        }
        sent += got;
    }
    close(fd);
    free(buf);
    e_sv_mark_deleting(sv, id, 1);
    return 0;
}

// ---- timeouttest ----

extern "C" int e_sv_http_timeouttest(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    switch (c->handler_state) {
    case 0: {
        // It holds its connection for as long as the peer asks: a stream like any other.
        if (e_sv_stream_clients(sv, id) >= E_SV_STREAM_CLIENTS_MAX || e_sv_descriptors_short(sv))
            return e_sv_http_error(sv, id, 503, "Too many streams");
        e_sv_http_header(sv, id, 200, "OK", "text/plain\r\n");
        e_sv_printf(sv, id, "Timeout test\r\n");
        int timeout;
        if (e_rel_int_value(c->settings, "Timeout", &timeout)) {
            e_sv_printf(sv, id, "Setting timeout to %d\r\n", timeout);
            c->handler_budget = timeout;
        }
        c->handler_state = 1;
        break;
    }
    case 1:
        e_sv_printf(sv, id, "Timeout now %d\r\n", c->handler_budget);
        break;
    case -1:
        e_sv_printf(sv, id, "CLEANUP, Timeout = %d\r\n", c->handler_budget);
        c->handler_state = 0;
        break;
    default:
        c->handler_state = 0;
        return 0;
    }
    // The point of the test is to watch the count go down, line by line.
    e_sv_flush(sv, id);
    return 0;
}

// ---- clientdb ----

// Every tag that the server or its clients read off a client's relation.
static bool is_server_tag(const char *tag)
{
    static const char *const kTags[] = {"AbortOnClose", "ChannelFile", "ChannelMap", "Clock",      "Connection",
                                        "Debug",        "DoFlush",     "File",       "Format",     "Level",
                                        "NewRunNumber", "Timeout",     "Verbose",    "connector",  "device",
                                        "gps_model",    "host",        "interface",  "module_address", "parent",
                                        "path",         "rate",        "serial",     "url",        "version"};
    for (const char *t : kTags)
        if (strcmp(t, tag) == 0)
            return true;
    return false;
}

extern "C" int e_sv_http_clientdb(e_Server *sv, int id)
{
    const e_Relation *req = request_of(sv, id);
    const char *name = e_rel_value(req, "client");
    const char *tag = e_rel_value(req, "tag");
    const char *value = e_rel_value(req, "value");
    e_Client *target = nullptr;
    for (int i = 0; name && tag && value && i < sv->nclients && !target; i++)
        if (sv->clients[i] && sv->clients[i]->name && strcmp(sv->clients[i]->name, name) == 0)
            target = sv->clients[i];
    if (!target)
        return e_sv_http_error(sv, id, 404, "No such client");
    // As with "stop": the ports, the loop timer, discovery and the boards are the device
    // itself. A board's "device" tag, for one, is the node its reopen opens read-write.
    if (e_sv_is_builtin_client(sv, target->client_id))
        return e_sv_http_error(sv, id, 403, "Client %d belongs to the device", target->client_id);
    // Tags the server reads off a client steer what it opens, fetches or keeps; a peer
    // tags only for its own bookkeeping.
    if (is_server_tag(tag))
        return e_sv_http_error(sv, id, 403, "Tag %.64s belongs to the server", tag);
    // What a peer may pin on a client that outlives its request is bounded: a long tag or
    // value, or a new tag on a client that already holds its share, is refused.
    if (strlen(tag) + strlen(value) > E_SV_CLIENTDB_TEXT_MAX ||
        (target->settings && !e_rel_value(target->settings, tag) && target->settings->count >= E_SV_CLIENTDB_TAGS_MAX))
        return e_sv_http_error(sv, id, 413, "Tag refused: at most %d tags of %d bytes per client",
                               E_SV_CLIENTDB_TAGS_MAX, E_SV_CLIENTDB_TEXT_MAX);
    // The names and the value live in the request relation, which may be the target's own.
    std::string t(tag), v(value);
    e_Relation *r = target->settings ? target->settings : e_rel_new(0, 512);
    r = r ? e_rel_set_value(r, t.c_str(), v.c_str()) : nullptr;
    target->settings = r;
    if (!r)
        return e_sv_http_error(sv, id, 500, "Out Of Memory\r\n");
    e_sv_http_header(sv, id, 200, "OK", "text/plain\r\n");
    e_sv_printf(sv, id, "OK\r\n");
    e_sv_mark_deleting(sv, id, 4);
    return 0;
}

// ---- deny ----

static int b64_value(unsigned char ch)
{
    if (ch >= 'A' && ch <= 'Z')
        return ch - 'A';
    if (ch >= 'a' && ch <= 'z')
        return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9')
        return ch - '0' + 52;
    if (ch == '+')
        return 62;
    if (ch == '/')
        return 63;
    return -1;
}

extern "C" char *e_sv_http_base64_decode(char *text)
{
    if (!text)
        return text;
    unsigned char *in = reinterpret_cast<unsigned char *>(text);
    unsigned char *out = in;
    unsigned bits = 0;
    int nbits = 0, place = 0;
    for (; *in; in++) {
        if (*in == '=') {
            if (place < 2) {
                text[0] = '\0';
                return text;
            }
            break;
        }
        int v = b64_value(*in);
        if (v < 0) {
            text[0] = '\0';
            return text;
        }
        bits = (bits << 6) | static_cast<unsigned>(v);
        nbits += 6;
        if (nbits >= 8) {
            nbits -= 8;
            *out++ = static_cast<unsigned char>(bits >> nbits);
            bits &= (1u << nbits) - 1;
        }
        place = (place + 1) % 4;
    }
    *out = '\0';
    return text;
}

extern "C" int e_sv_http_deny(e_Server *sv, int id)
{
    const e_Relation *req = request_of(sv, id);
    e_sv_http_header(sv, id, 401, "Authentication Failure",
                     "text/plain\r\nConnection: close\r\nWWW-authenticate: basic realm=\"Vesk\"\r\n");
    e_sv_printf(sv, id, "Insufficient authorization for the requested operation\r\n");
    for (int i = 0; req && i < req->count; i++)
        e_sv_printf(sv, id, "db %s=>%s\n", e_rel_idx_name(req, i), e_rel_idx_value(req, i));
    const char *auth = e_rel_value(req, "=Authorization");
    if (auth && strncasecmp(auth, "basic", 5) == 0 && isspace(static_cast<unsigned char>(auth[5]))) {
        const char *w = auth + 5;
        while (*w && isspace(static_cast<unsigned char>(*w)))
            w++;
        size_t n = 0;
        while (w[n] && !isspace(static_cast<unsigned char>(w[n])))
            n++;
        std::string word(w, n);
        e_sv_printf(sv, id, "BASIC AUTH BASE64: %s\n", word.c_str());
        e_sv_printf(sv, id, "BASIC AUTH: %s\n", e_sv_http_base64_decode(word.data()));
    }
    e_sv_mark_deleting(sv, id, 4);
    return 0;
}

// ---- nothing ----

extern "C" int e_sv_http_nothing(e_Server *sv, int id)
{
    e_sv_http_header(sv, id, 200, "OK", "text/plain\r\n");
    e_sv_printf(sv, id, "OK\r\n\r\n");
    e_sv_mark_deleting(sv, id, 4);
    return 0;
}
