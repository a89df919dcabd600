// Input and output of client slots, listeners, outgoing HTTP connections, data sources and
// the discovery socket.
#include "sv_internal.h"
#include "vbus/sv_guard.h"
#include "vbus/sv_perf.h"

#include "vesk/bdev.h"
#include "vesk/e_http.h"
#include "vesk/e_rel.h"
#include "vesk/e_url.h"
#include "vbus/sv_app.h"
#include "vesk/root.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

ssize_t sv_fd_read(const e_Client *c, void *bytes, size_t length)
{
    return c->dev_fd ? e_dev_read(c->fd, bytes, length) : read(c->fd, bytes, length);
}

ssize_t sv_fd_write(const e_Client *c, const void *bytes, size_t length)
{
    if (c->dev_fd)
        return e_dev_write(c->fd, bytes, length);
    ssize_t n = send(c->fd, bytes, length, MSG_NOSIGNAL);
    if (n >= 0 || errno != ENOTSOCK)
        return n;
    // A pipe or file: hold SIGPIPE back for this write and swallow the one it raised, so
    // that a vanished reader ends this client only.
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    n = write(c->fd, bytes, length);
    int saved = errno;
    if (n < 0 && saved == EPIPE) {
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return n;
}

void sv_fd_close(e_Client *c)
{
    if (c->fd < 0)
        return;
    if (c->dev_fd)
        e_dev_close(c->fd);
    else
        close(c->fd);
    c->fd = -1;
    c->dev_fd = 0;
}

char *sv_format(char *buf, size_t size, int *len, int *heap, const char *fmt, va_list ap)
{
    *heap = 0;
    *len = 0;
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(buf, size, fmt, copy);
    va_end(copy);
    if (n < 0)
        return nullptr;
    if (static_cast<size_t>(n) < size) {
        *len = n;
        return buf;
    }
    char *big = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    if (!big)
        return nullptr;
    va_copy(copy, ap);
    int m = vsnprintf(big, static_cast<size_t>(n) + 1, fmt, copy);
    va_end(copy);
    if (m != n) {
        free(big);
        return nullptr;
    }
    *heap = 1;
    *len = n;
    return big;
}

// ---- reading ----

extern "C" int e_sv_read_client(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c || c->fd < 0)
        return 0;
    int room = c->input_capacity - c->input_length - 1;
    if (c->read_limit < room)
        room = c->read_limit;
    if (room <= 0 && c->read_limit > 0) {
        fputs("BUFFER OVERFLOW on client read", stderr);
        // A board reader in application mode goes through the board error path of the main
        // loop; any other slot (a network peer above all) ends alone and never the server.
        if (sv->app_mode && c->mode == ModeDevice && c->board_slot >= 0)
            return 0;
        e_sv_logf(sv, "%T: client %d [%s] filled its input buffer, closed\n", id, c->name ? c->name : "");
        e_sv_mark_deleting(sv, id, 4);
        e_sv_select_flags(sv, id, 2);
        return 1;
    }
    ssize_t n = 0;
    bool tried = room > 0;
    if (tried) {
        n = sv_fd_read(c, c->input + c->input_length, static_cast<size_t>(room));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return 1;
    }
    if (n > 0) {
        c->input_length += static_cast<int>(n);
        c->input[c->input_length] = '\0';
        if (sv->perf_on)
            e_sv_perf_count(sv, PerfBytesInput, static_cast<unsigned>(n));
    }
    if (!c->reader) {
        // Nobody would ever take the end of file of a slot with neither reader nor exceptor;
        // left alone it keeps the descriptor readable and the loop spinning.
        if (tried && n < 1) {
            if (c->exceptor)
                c->exceptor(sv, id, n == 0 ? 0 : 2);
            else
                e_sv_mark_deleting(sv, id, 4);
        }
        return 1;
    }
    if (tried && n < 1 && c->exceptor) {
        c->exceptor(sv, id, n == 0 ? 0 : 2);
        return 1;
    }
    char *fresh = c->input + c->input_length - (n > 0 ? n : 0);
    int r = c->reader(sv, id, fresh, static_cast<int>(n));
    if (r >= 0)
        return 1;
    c = e_sv_client(sv, id);
    if (c && c->exceptor) {
        c->exceptor(sv, id, 2);
        return 1;
    }
    fputs("Fatal exception reading client", stderr);
    return 0;
}

// ---- writing ----

// A socket switched to blocking writes carries a send time limit: its EAGAIN means the
// peer took nothing for that long, not "try again".
static bool timed_out_blocking(const e_Client *c)
{
    if (c->dev_fd)
        return false;
    int flags = fcntl(c->fd, F_GETFL);
    return flags >= 0 && !(flags & O_NONBLOCK);
}

extern "C" int e_sv_flush(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c || c->fd < 0)
        return 0;
    for (int part = 0; part < 2 && c->out.count > 0; part++) {
        int span;
        const unsigned char *p = sv_ring_head_span(&c->out, &span);
        ssize_t n = sv_fd_write(c, p, static_cast<size_t>(span));
        if (n < 0) {
            if (errno == EINTR || (errno == EAGAIN && !timed_out_blocking(c)))
                break;
            if (errno == EAGAIN) {
                e_sv_logf(sv, "%T: client %d [%s] took nothing within its write time limit, closed\n", id,
                          c->name ? c->name : "");
                // Whatever is still written to it before it goes must not wait again.
                fcntl(c->fd, F_SETFL, fcntl(c->fd, F_GETFL) | O_NONBLOCK);
            }
            e_sv_mark_deleting(sv, id, 4);
            return 0;
        }
        sv_ring_drop(&c->out, static_cast<int>(n));
        if (n < span && timed_out_blocking(c)) {
            // A blocking write comes back short only when its time limit ran out.
            errno = EAGAIN;
            e_sv_logf(sv, "%T: client %d [%s] took nothing within its write time limit, closed\n", id,
                      c->name ? c->name : "");
            fcntl(c->fd, F_SETFL, fcntl(c->fd, F_GETFL) | O_NONBLOCK);
            e_sv_mark_deleting(sv, id, 4);
            return 0;
        }
        if (n < span)
            break;
    }
    if (c->out.count == 0)
        e_sv_select_flags(sv, id, 8);
    return 1;
}

// The end of a device's short-write wait budget, counted from now.
static struct timespec wait_deadline(const e_Server *sv)
{
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    int wait_ms = sv->device_write_wait_ms > 0 ? sv->device_write_wait_ms : 0;
    deadline.tv_sec += wait_ms / 1000;
    deadline.tv_nsec += (wait_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

// Waits until the device descriptor takes more bytes, for at most what is left of its
// budget. Only this one descriptor is watched: the rest of the server stays as it was.
static bool device_wait(e_Client *c, struct timespec *deadline)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long ms = (deadline->tv_sec - now.tv_sec) * 1000 + (deadline->tv_nsec - now.tv_nsec) / 1000000;
    if (ms <= 0)
        return false;
    struct pollfd p = {c->fd, POLLOUT, 0};
    int r;
    while ((r = poll(&p, 1, static_cast<int>(ms))) < 0 && errno == EINTR) {
    }
    return r > 0 && (p.revents & POLLOUT);
}

extern "C" int e_sv_write(e_Server *sv, int id, const void *bytes, int length)
{
    e_Client *c = e_sv_client(sv, id);
    if (c && c->fd < 0 && c->connecting && length > 0)
        return sv_ring_put(&c->out, bytes, length) ? 1 : 0;
    if (!c || c->fd < 0)
        return 0;
    if (length <= 0)
        return 1;
    const char *p = static_cast<const char *>(bytes);
    // The wait budget starts at the first short write, so a write that goes out whole costs
    // no clock reading.
    struct timespec deadline = {0, 0};
    bool waiting = false;
    for (int attempt = 0; attempt < 1000000; attempt++) {
        if (c->out.count > 0) {
            if (!e_sv_flush(sv, id))
                break;
            if (c->out.count > 0) {
                if (!sv_ring_put(&c->out, p, length))
                    break;
                e_sv_select_flags(sv, id, 4);
                return 1;
            }
        }
        ssize_t n = sv_fd_write(c, p, static_cast<size_t>(length));
        if (n < 0) {
            if (errno != EINTR && errno != EAGAIN)
                break;
            n = 0;
        }
        if (n == length) {
            e_sv_select_flags(sv, id, 8);
            return 1;
        }
        if (c->mode != ModeDevice)
            break;
        p += n;
        length -= static_cast<int>(n);
        if (sv_ring_put(&c->out, p, length)) {
            e_sv_select_flags(sv, id, 4);
            return 1;
        }
        // A device that never drains would hold the whole server here; it gets a bounded
        // wait and then counts as failed.
        if (!waiting) {
            deadline = wait_deadline(sv);
            waiting = true;
        }
        if (!device_wait(c, &deadline)) {
            e_sv_logf(sv, "%T: device client %d [%s] takes no output, write failed\n", id, c->name ? c->name : "");
            break;
        }
    }
    e_sv_mark_deleting(sv, id, 4);
    return 0;
}

extern "C" int e_sv_write_queued(e_Server *sv, int id, const void *bytes, int length)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    if (length <= 0)
        return 1;
    if (sv_ring_room(&c->out) >= length) {
        sv_ring_put(&c->out, bytes, length);
        e_sv_select_flags(sv, id, 4);
        return 1;
    }
    if (!e_sv_flush(sv, id))
        return 0;
    if (sv_ring_room(&c->out) >= length) {
        sv_ring_put(&c->out, bytes, length);
        e_sv_select_flags(sv, id, 4);
        return 1;
    }
    return e_sv_write(sv, id, bytes, length);
}

extern "C" int e_sv_vprintf(e_Server *sv, int id, const char *fmt, va_list ap)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c || c->fd < 0 || !c->out.buf)
        return -1;
    int span;
    char *tail = sv_ring_tail_span(&c->out, &span);
    if (span > 0) {
        va_list copy;
        va_copy(copy, ap);
        int n = vsnprintf(tail, static_cast<size_t>(span), fmt, copy);
        va_end(copy);
        if (n < 0)
            return 0;
        if (n < span) {
            sv_ring_commit(&c->out, n);
            e_sv_select_flags(sv, id, 4);
            return 1;
        }
    }
    char buf[1024];
    int len, heap;
    char *text = sv_format(buf, sizeof buf, &len, &heap, fmt, ap);
    if (!text)
        return 0;
    int r = e_sv_write_queued(sv, id, text, len);
    if (heap)
        free(text);
    return r;
}

extern "C" int e_sv_printf(e_Server *sv, int id, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = e_sv_vprintf(sv, id, fmt, ap);
    va_end(ap);
    return r;
}

// Bytes as upper-case hexadecimal pairs, a blank between them and a newline after every
// 16th byte. Shared by the client output and the log.
char *sv_hex_text(const void *bytes, int count)
{
    if (count < 0)
        count = 0;
    char *s = static_cast<char *>(malloc(static_cast<size_t>(count) * 3 + 1));
    if (!s)
        return nullptr;
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    static const char digits[] = "0123456789ABCDEF";
    char *o = s;
    for (int i = 0; i < count; i++) {
        *o++ = digits[b[i] >> 4];
        *o++ = digits[b[i] & 15];
        if (i + 1 < count)
            *o++ = (i + 1) % 16 == 0 ? '\n' : ' ';
    }
    *o = '\0';
    return s;
}

extern "C" int e_sv_printf_hex(e_Server *sv, int id, const char *prefix, const void *bytes, int count,
                               const char *suffix)
{
    char *hex = sv_hex_text(bytes, count);
    if (!hex)
        return 0;
    int r = e_sv_printf(sv, id, "%s%s%s", prefix ? prefix : "", hex, suffix ? suffix : "");
    free(hex);
    return r;
}

extern "C" void e_sv_discard_output(e_Server *sv, int id)
{
    if (e_Client *c = e_sv_client(sv, id))
        sv_ring_drop(&c->out, c->out.count);
}

// ---- listeners ----

extern "C" int e_sv_listen_tcp(e_Server *sv, const char *name, int port, e_sv_accept_fn on_accept)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, e_sv_protocol_number("tcp"));
    if (fd < 0)
        return -1;
    int one = 1, buf = 60000;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) {
        close(fd);
        return -1;
    }
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 || listen(fd, 1) < 0) {
        close(fd);
        return -1;
    }
    e_Client *c = e_sv_new_client(sv, fd);
    if (!c || !(c->name = strdup(name ? name : ""))) {
        if (c)
            e_sv_delete_client(sv, c->client_id);
        else
            close(fd);
        return -1;
    }
    c->reader = e_sv_accept;
    c->mode = ModeListener;
    c->read_limit = 0;
    c->on_accept = on_accept;
    c->may_shutdown = 0;
    return fd;
}

extern "C" int e_sv_accept(e_Server *sv, int id, char *, int)
{
    e_Client *l = e_sv_client(sv, id);
    if (!l)
        return 0;
    struct sockaddr_in peer;
    socklen_t len = sizeof peer;
    // Non-blocking from the start: the same descriptor flags without two more calls.
    int fd = accept4(l->fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Descriptors running short: a connection that never finished its request line gives
    // way, the oldest first, so that a peer who sends a whole request is still served.
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && e_sv_evict_half_open(sv))
        fd = accept4(l->fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Nothing gave way: the peer stays queued, and a listener left readable would wake
    // every pass only to fail again. It waits out of the read set until a descriptor may
    // have come free.
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
        e_sv_select_flags(sv, id, 2);
        sv->accepts_paused = 1;
        return 0;
    }
    while (fd >= e_sv_descriptors_max() - E_SV_FD_RESERVE / 2 && e_sv_evict_half_open(sv)) {
        int low = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (low >= 0 && low < fd) {
            close(fd);
            fd = low;
        } else if (low >= 0) {
            close(low);
        }
    }
    if (fd < 0)
        return 0;
    e_Client *c = e_sv_new_client(sv, fd);
    if (!c) {
        close(fd);
        return 0;
    }
    c->read_limit = c->input_capacity;
    if (l->on_accept)
        l->on_accept(sv, c->client_id);
    return 1;
}

void sv_resume_accepts(e_Server *sv)
{
    if (!sv->accepts_paused)
        return;
    sv->accepts_paused = 0;
    for (int id = sv_next_client(sv, -1); id >= 0; id = sv_next_client(sv, id))
        if (sv->clients[id]->reader == e_sv_accept)
            e_sv_select_flags(sv, id, 1);
}

// ---- outgoing HTTP ----

static int send_get(e_Server *sv, e_Client *c)
{
    int one = 1;
    setsockopt(c->fd, e_sv_protocol_number("tcp"), TCP_NODELAY, &one, sizeof one);
    const char *path = e_rel_value(c->settings, "path");
    const char *host = e_rel_value(c->settings, "host");
    if (!path || !*path)
        path = "/";
    e_sv_printf(sv, c->client_id, "GET %s HTTP/1.0\r\nHost:%s\r\n\r\n", path, host ? host : "");
    e_sv_flush(sv, c->client_id);
    return 1;
}

int sv_url_sendable(const char *url)
{
    if (!url || !*url)
        return 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(url); *p; p++)
        if (*p <= ' ' || *p == 0x7f)
            return 0;
    return 1;
}

extern "C" e_Client *e_sv_http_get(e_Server *sv, const char *url)
{
    if (!sv_url_sendable(url))
        return nullptr;
    // The server has always refused host names of 128 characters or more.
    char host_buf[128];
    int port = 80;
    const char *path_in_url = nullptr;
    if (e_url_split(url, host_buf, sizeof host_buf, &port, &path_in_url) != 0)
        return nullptr;
    const std::string host = host_buf, path = path_in_url;
    struct addrinfo hints, *res = nullptr;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    char service[16];
    snprintf(service, sizeof service, "%d", port);
    if (getaddrinfo(host.c_str(), service, &hints, &res) != 0 || !res)
        return nullptr;
    e_Client *c = sv_http_get_at(sv, res, host.c_str(), path.c_str());
    freeaddrinfo(res);
    return c;
}

e_Client *sv_http_get_at(e_Server *sv, const struct addrinfo *ai, const char *host, const char *path)
{
    int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int r = fd < 0 ? -1 : connect(fd, ai->ai_addr, ai->ai_addrlen);
    int err = errno;
    if (fd < 0)
        return nullptr;
    if (r < 0 && err != EINPROGRESS) {
        close(fd);
        return nullptr;
    }
    e_Client *c = e_sv_new_client(sv, fd);
    if (!c) {
        close(fd);
        return nullptr;
    }
    c->settings = e_rel_new(0, 0);
    if (c->settings)
        c->settings = e_rel_set_value(c->settings, "host", host);
    if (c->settings)
        c->settings = e_rel_set_value(c->settings, "path", path);
    if (r < 0) {
        e_sv_select_flags(sv, c->client_id, 20);
        c->writer = e_sv_http_connected;
        return c;
    }
    send_get(sv, c);
    return c;
}

extern "C" int e_sv_http_connected(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    int err = 0;
    socklen_t len = sizeof err;
    int q = getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &err, &len);
    e_sv_select_flags(sv, id, 9);
    if (q < 0 || err != 0)
        return 0;
    // Connected: from here on the ordinary flush drains the output, so the request goes
    // out once.
    c->writer = nullptr;
    return send_get(sv, c);
}

extern "C" int e_sv_http_status(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c || !strstr(c->input, "\r\n"))
        return 0;
    if (strncmp(c->input, "HTTP/", 5) != 0)
        return -1;
    char version[32], reason[256];
    unsigned status = 0;
    if (sscanf(c->input, "%31s %u %255[^\r\n]", version, &status, reason) < 2)
        return 0;
    return static_cast<int>(status);
}

// ---- sources ----

// Opens a source path for reading and writing: device nodes through the board device
// layer, anything else as a file that is created when missing but never truncated (a
// recorded source file named here must survive being named). -1 on failure.
static int open_source(const char *path, int *dev)
{
    *dev = 0;
    if (strncmp(path, "/dev/", 5) == 0) {
        int fd = e_dev_open(path, O_RDWR);
        *dev = fd >= 0;
        return fd;
    }
    return open(e_path(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
}

// ---- data sources named by URL ----
//
// The host is looked up off the loop, as for the loop's other outgoing names, and the loop
// makes the connection: a name server that does not answer holds this source only, not
// the start-up. A helper slot reads the answer's head; then the source's slot takes the
// descriptor, and its reader the body, as it would a file's bytes. What the source is sent
// meanwhile (an adapter's reset) waits in its output ring.

namespace {

struct WaitingSource {
    e_Server *sv;
    int id;
    std::string url;
};
// Sources made before the start-up let them connect. Never destroyed: the process's one.
std::vector<WaitingSource> &g_waiting_sources = *new std::vector<WaitingSource>;
bool g_sources_started = false;

// A new slot becomes the data source of that name; only an HTTP stream may be shut down.
void make_source(e_Client *c, const char *name, int http)
{
    c->src_id = static_cast<unsigned short>(c->client_id);
    c->src_iface = 0xFFFF;
    c->name = strdup(name ? name : "");
    c->connector = strdup(name ? name : "");
    c->mode = ModeDevice;
    c->may_shutdown = http;
}

[[noreturn]] void source_failed(e_Server *sv) { e_sv_fatal_exit(sv, "Couldn't open data source/sink URL"); }

// The source slot a head slot reads for, while it still waits for its connection.
e_Client *source_of(e_Server *sv, const e_Client *head)
{
    e_Client *c = head ? e_sv_client(sv, head->kind_link) : nullptr;
    return c && c->connecting && c->fd < 0 ? c : nullptr;
}

// Offset of the body: after the first line past the status line that begins with a line
// end; -1 while the head is not complete.
int body_offset(const char *in, int n)
{
    const char *end = in + n;
    for (const char *nl = static_cast<const char *>(memchr(in, '\n', static_cast<size_t>(n))); nl;
         nl = static_cast<const char *>(memchr(nl + 1, '\n', static_cast<size_t>(end - nl - 1)))) {
        const char *line = nl + 1;
        if (line >= end)
            return -1;
        if (*line == '\r' || *line == '\n') {
            const char *last = static_cast<const char *>(memchr(line, '\n', static_cast<size_t>(end - line)));
            return last ? static_cast<int>(last + 1 - in) : -1;
        }
    }
    return -1;
}

int source_head_reader(e_Server *sv, int id, char *, int)
{
    e_Client *h = e_sv_client(sv, id);
    if (!h)
        return 0;
    e_Client *c = source_of(sv, h);
    if (!c) {
        h->input_length = 0;
        e_sv_mark_deleting(sv, id, 4);
        return 0;
    }
    const int body = body_offset(h->input, h->input_length);
    if (body < 0) {
        if (h->input_length >= h->input_capacity)
            source_failed(sv);
        return 0;
    }
    char protocol[32];
    int status = -1;
    if (sscanf(h->input, "%31s %d", protocol, &status) != 2 || status < 0)
        source_failed(sv);
    // The descriptor changes slots; the helper goes without closing it.
    const int fd = h->fd;
    e_sv_select_flags(sv, id, 42);
    if (fd < sv->fd_map_size && sv->fd_map[fd] == id)
        sv->fd_map[fd] = -1;
    h->fd = -1;
    e_sv_mark_deleting(sv, id, 4);
    c->fd = fd;
    c->connecting = 0;
    e_sv_select_flags(sv, c->client_id, c->out.count > 0 ? 21 : 17);
    const int rest = std::min(h->input_length - body, c->input_capacity - c->input_length);
    h->input_length = 0;
    if (rest <= 0 || !c->reader)
        return 0;
    memcpy(c->input + c->input_length, h->input + body, static_cast<size_t>(rest));
    c->input_length += rest;
    c->input[c->input_length] = '\0';
    c->reader(sv, c->client_id, c->input + c->input_length - rest, rest);
    return 0;
}

int source_head_exceptor(e_Server *sv, int id, int)
{
    if (source_of(sv, e_sv_client(sv, id)))
        source_failed(sv);
    e_sv_mark_deleting(sv, id, 4);
    return -1;
}

void source_linked(e_Server *sv, int id, e_Client *u)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c || !c->connecting) {
        if (u)
            e_sv_mark_deleting(sv, u->client_id, 4);
        return;
    }
    if (!u)
        source_failed(sv);
    free(u->name);
    u->name = strdup("_SourceHead");
    u->kind_link = id;
    u->reader = source_head_reader;
    u->exceptor = source_head_exceptor;
}

void connect_source(e_Server *sv, int id, const char *url)
{
    if (!e_sv_http_get_async(sv, id, url, source_linked, 0))
        source_failed(sv);
}

int add_url_source(e_Server *sv, const char *url, const char *name)
{
    char host[128];
    int port = 80;
    const char *path = nullptr;
    if (!sv_url_sendable(url) || e_url_split(url, host, sizeof host, &port, &path) != 0)
        source_failed(sv);
    e_Client *c = e_sv_new_client(sv, -1);
    if (!c)
        e_sv_fatal_exit(sv, "%s: couldn't open %s\n", name, url);
    make_source(c, name, 1);
    c->connecting = 1;
    if (g_sources_started)
        connect_source(sv, c->client_id, url);
    else
        g_waiting_sources.push_back({sv, c->client_id, url});
    return c->client_id;
}

} // namespace

void sv_start_sources(e_Server *sv)
{
    g_sources_started = true;
    std::vector<WaitingSource> waiting;
    waiting.swap(g_waiting_sources);
    for (const WaitingSource &w : waiting) {
        e_Client *c = w.sv == sv ? e_sv_client(sv, w.id) : nullptr;
        if (c && c->connecting)
            connect_source(sv, w.id, w.url.c_str());
    }
}

extern "C" int e_sv_add_source(e_Server *sv, const char *path, const char *name)
{
    int fd = -1, dev = 0;
    if (path && strcmp(path, "-") == 0) {
        fd = STDIN_FILENO;
        if (fcntl(fd, F_GETFD) < 0)
            e_sv_fatal_exit(sv, "%s: couldn't open %s\n", name, path);
    } else if (path && strncmp(path, "http://", 7) == 0) {
        return add_url_source(sv, path, name);
    } else if (path) {
        fd = open_source(path, &dev);
        if (fd < 0)
            return -1;
    }
    e_Client *c = e_sv_new_client(sv, fd);
    if (!c) {
        if (path) {
            if (dev)
                e_dev_close(fd);
            else if (fd != STDIN_FILENO)
                close(fd);
            e_sv_fatal_exit(sv, "%s: couldn't open %s\n", name, path);
        }
        e_sv_fatal_exit(sv, "%s: couldn't add connection\n", name);
    }
    c->dev_fd = dev;
    make_source(c, name, 0);
    return c->client_id;
}

extern "C" void e_sv_reopen_connection(e_Server *sv, int id)
{
    if (e_sv_try_reopen_connection(sv, id) == 0) {
        e_sv_logf(sv, "e_sv_reopen_connection FAILED: client_id %d\n", id);
        e_sv_app_server_error(2);
    }
}

extern "C" int e_sv_try_reopen_connection(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c || !c->settings)
        return -1;
    e_sv_select_flags(sv, id, 42);
    if (c->fd >= 0 && c->fd < sv->fd_map_size && sv->fd_map[c->fd] == id)
        sv->fd_map[c->fd] = -1;
    sv_fd_close(c);
    const char *path = e_rel_value(c->settings, "device");
    int dev = 0;
    int fd = path && *path ? open_source(path, &dev) : -1;
    if (fd < 0 || fd >= FD_SETSIZE || (fd < sv->fd_map_size && sv->fd_map[fd] >= 0 && sv->fd_map[fd] != id)) {
        if (fd >= 0)
            dev ? e_dev_close(fd) : close(fd);
        return 0;
    }
    c->fd = fd;
    c->dev_fd = dev;
    e_sv_select_flags(sv, id, 17);
    c->input_length = 0;
    c->input[0] = '\0';
    return 1;
}

extern "C" int e_sv_device_exceptor(e_Server *sv, int id, int code)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return -1;
    if (c->board_slot < 0) {
        e_sv_mark_deleting(sv, id, 4);
        return -1;
    }
    int error = 1;
    if (c->fd < 0 || e_dev_ioctl(c->fd, E_DEV_GET_ERROR, &error) < 0)
        error = 1;
    e_sv_logf(sv, "e_sv_device_exceptor: %s, client %d, slot %d [%s]\n", code ? "I/O Error" : "EOF", id, c->board_slot,
              c->connector ? c->connector : "");
    e_sv_app_legacy_error(c->board_slot, error);
    e_sv_reopen_connection(sv, id);
    return 1;
}

// ---- discovery ----

extern "C" int e_sv_listen_discovery(e_Server *sv, int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, e_sv_protocol_number("udp"));
    if (fd < 0)
        return -1;
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) < 0) {
        close(fd);
        return -1;
    }
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        close(fd);
        return -1;
    }
    e_Client *c = e_sv_new_client(sv, fd);
    if (!c) {
        close(fd);
        return -1;
    }
    c->name = strdup("DISCOVERY");
    c->mode = ModeListener;
    c->read_limit = 0;
    c->may_shutdown = 0;
    c->reader = e_sv_discovery_reader;
    return fd;
}

extern "C" int e_sv_discovery_reader(e_Server *sv, int id, char *, int)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 1;
    char buf[129];
    memset(buf, 0, sizeof buf);
    struct sockaddr_storage from;
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(c->fd, buf, 128, 0, reinterpret_cast<sockaddr *>(&from), &len);
    if (n >= 11 && memcmp(buf, "GET /serial", 11) == 0 && sv->serial)
        sendto(c->fd, sv->serial, sv->serial_length, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&from), len);
    c->input_length = 0;
    return 1;
}
