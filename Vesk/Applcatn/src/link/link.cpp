// The link transport: the listening socket, the one client, and the wire elements.
#include "applcatn/link.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "applcatn/sysflags.h"
#include "vbus/e_server.h"

namespace {

void say(const char *text) { fputs(text, stderr); }

// The wire is little-endian whatever the host is.
void put_le(uint8_t *p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get_le(const uint8_t *p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++)
        v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

// Waits for the client socket to be ready for `events` (POLLIN or POLLOUT). Another
// desktop connecting meanwhile wins: the client is dropped, even when it became ready in
// the same moment, and so it is at a read and at a write that waits for a desktop that
// stopped reading. False when the client was dropped.
bool wait_client(LinkConnection *c, short events)
{
    for (;;) {
        struct pollfd p[2] = {{c->client_fd, events, 0}, {c->listen_fd, POLLIN, 0}};
        const nfds_t count = c->listen_fd >= 0 ? 2 : 1;
        if (poll(p, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            link_drop(c);
            return false;
        }
        if (count == 2 && (p[1].revents & POLLIN)) {
            link_drop(c);
            return false;
        }
        // Readiness, an error or a hang-up: the read or write that follows tells which.
        if (p[0].revents)
            return true;
    }
}

// The wait after an accept that failed for want of descriptors or memory, or on a
// connection that broke on its way in: long enough not to spin, short for a desktop.
constexpr int k_accept_retry_ms = 100;

// An accept error that no wait mends: the listening socket itself is gone or was never
// one. Everything else (descriptors or memory short, the network errors a pending
// connection hands on) passes.
bool listener_broken(int err) { return err == EBADF || err == ENOTSOCK || err == EINVAL || err == EFAULT; }

[[noreturn]] void fail_start(const char *why)
{
    if (why)
        say(why);
    e_sv_exit(sys_server(), 1);
}

} // namespace

extern "C" {

int link_listen(const char *address, uint16_t port)
{
    struct sockaddr_in at;
    memset(&at, 0, sizeof at);
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    if (address && *address && inet_pton(AF_INET, address, &at.sin_addr) != 1) {
        fprintf(stderr, "Unusable %s \"%s\"\n", LINK_ADDRESS_ENV, address);
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        say("Error creating socket\n");
        return -1;
    }
    const int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) {
        say("Error in setsockopt(SO_REUSEADDR)\n");
        close(fd);
        return -1;
    }
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&at), sizeof at) < 0) {
        say("Error in bind\n");
        close(fd);
        return -1;
    }
    if (listen(fd, LINK_BACKLOG) < 0) {
        say("Error in listen\n");
        close(fd);
        return -1;
    }
    return fd;
}

int link_open(LinkConnection *c, const char *address, uint16_t port)
{
    c->client_fd = -1;
    c->lost = 1;
    c->listen_fd = link_listen(address, port);
    return c->listen_fd < 0 ? -1 : 0;
}

LinkConnection *link_init(void)
{
    signal(SIGPIPE, SIG_IGN);
    LinkConnection *c = static_cast<LinkConnection *>(calloc(1, sizeof *c));
    if (!c)
        fail_start("Error allocating connection struct memory\n");
    if (link_open(c, getenv(LINK_ADDRESS_ENV), LINK_PORT) < 0)
        fail_start(nullptr);
    return c;
}

uint16_t link_local_port(const LinkConnection *c)
{
    struct sockaddr_in at;
    socklen_t len = sizeof at;
    if (c->listen_fd < 0 || getsockname(c->listen_fd, reinterpret_cast<struct sockaddr *>(&at), &len) < 0)
        return 0;
    return ntohs(at.sin_port);
}

int link_pair(LinkConnection *c, int *peer)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) < 0)
        return -1;
    c->listen_fd = -1;
    c->client_fd = fds[0];
    c->lost = 0;
    *peer = fds[1];
    return 0;
}

void link_close(LinkConnection *c)
{
    link_drop(c);
    if (c->listen_fd >= 0)
        close(c->listen_fd);
    c->listen_fd = -1;
}

void link_reap_children(void)
{
    for (;;) {
        const pid_t pid = waitpid(-1, nullptr, WNOHANG);
        if (pid > 0)
            continue;
        if (pid < 0 && errno == EINTR)
            continue;
        return;
    }
}

void link_wait_client(LinkConnection *c)
{
    link_reap_children();
    if (c->client_fd != -1)
        return;
    int fd;
    bool told = false;
    for (;;) {
        fd = accept4(c->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            break;
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (listener_broken(errno))
            fail_start("Error in accept\n");
        // Descriptors or memory short, or a connection that failed on its way in: the
        // desktop gets its turn once they are back, and the server goes on meanwhile.
        if (!told)
            fprintf(stderr, "Error in accept: %s, trying again\n", strerror(errno));
        told = true;
        e_sv_msleep(k_accept_retry_ms);
    }
    // Replies go out in many small writes (a value, a record, a piece at a time): held
    // back until the desktop acknowledges the first, each reply would wait for its
    // delayed acknowledgement.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    c->client_fd = fd;
    c->lost = 0;
}

void link_drop(LinkConnection *c)
{
    if (!c)
        return;
    if (c->client_fd >= 0)
        close(c->client_fd);
    c->client_fd = -1;
    c->lost = 1;
}

int link_connected(const LinkConnection *c) { return c && !c->lost ? 1 : 0; }

int32_t link_read(LinkConnection *c, void *buffer, uint32_t n)
{
    if (!c)
        return -1;
    if (c->lost || c->client_fd < 0) {
        c->lost = 1;
        return -1;
    }
    if (n == 0)
        return 0;
    uint8_t *p = static_cast<uint8_t *>(buffer);
    uint32_t got = 0;
    while (got < n) {
        if (!wait_client(c, POLLIN))
            return -1;
        ssize_t r;
        do {
            r = read(c->client_fd, p + got, n - got);
        } while (r < 0 && errno == EINTR);
        if (r <= 0) {
            link_drop(c);
            return -1;
        }
        got += static_cast<uint32_t>(r);
    }
    return static_cast<int32_t>(n);
}

static int read_le(LinkConnection *c, uint32_t *v, int bytes)
{
    uint8_t b[4];
    if (link_read(c, b, static_cast<uint32_t>(bytes)) < 0)
        return -1;
    *v = get_le(b, bytes);
    return bytes;
}

int link_read_u8(LinkConnection *c, uint8_t *v)
{
    uint32_t w = 0;
    const int r = read_le(c, &w, 1);
    if (r > 0)
        *v = static_cast<uint8_t>(w);
    return r;
}

int link_read_u16(LinkConnection *c, uint16_t *v)
{
    uint32_t w = 0;
    const int r = read_le(c, &w, 2);
    if (r > 0)
        *v = static_cast<uint16_t>(w);
    return r;
}

int link_read_u32(LinkConnection *c, uint32_t *v) { return read_le(c, v, 4); }

int link_read_i32(LinkConnection *c, int32_t *v)
{
    uint32_t w = 0;
    const int r = read_le(c, &w, 4);
    if (r > 0)
        *v = static_cast<int32_t>(w);
    return r;
}

int link_read_f32(LinkConnection *c, float *v)
{
    uint32_t w = 0;
    const int r = read_le(c, &w, 4);
    if (r > 0)
        memcpy(v, &w, sizeof w);
    return r;
}

int link_read_string(LinkConnection *c, char *buffer, uint32_t n)
{
    uint32_t i = 0;
    buffer[0] = '\0';
    while (i < n) {
        char ch;
        if (link_read(c, &ch, 1) < 0) {
            buffer[i] = '\0';
            return -1;
        }
        buffer[i] = ch;
        if (ch == '\0')
            return static_cast<int>(i);
        i++;
    }
    buffer[n] = '\0';
    return static_cast<int>(n);
}

int32_t link_write(LinkConnection *c, const void *data, uint32_t n)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint32_t done = 0;
    while (c && !c->lost && c->client_fd >= 0 && done < n) {
        ssize_t w = send(c->client_fd, p + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_client(c, POLLOUT))
                break;
            continue;
        }
        if (w <= 0) {
            link_drop(c);
            break;
        }
        done += static_cast<uint32_t>(w);
    }
    return static_cast<int32_t>(n);
}

static void write_le(LinkConnection *c, uint32_t v, int bytes)
{
    uint8_t b[4];
    put_le(b, v, bytes);
    link_write(c, b, static_cast<uint32_t>(bytes));
}

void link_write_u8(LinkConnection *c, uint8_t v) { write_le(c, v, 1); }
void link_write_u16(LinkConnection *c, uint16_t v) { write_le(c, v, 2); }
void link_write_u32(LinkConnection *c, uint32_t v) { write_le(c, v, 4); }
void link_write_i32(LinkConnection *c, int32_t v) { write_le(c, static_cast<uint32_t>(v), 4); }
void link_write_f32(LinkConnection *c, float v)
{
    uint32_t w;
    memcpy(&w, &v, sizeof w);
    write_le(c, w, 4);
}

void link_write_string(LinkConnection *c, const char *text)
{
    if (!text)
        text = "";
    link_write(c, text, static_cast<uint32_t>(strlen(text) + 1));
}

void link_write_line(LinkConnection *c, const char *text)
{
    link_write_string(c, text);
    link_write(c, "\n", 2);
}

int link_refuse(LinkConnection *c, const char *source, unsigned long line, const char *fmt, ...)
{
    sys_error_at(line, source);
    va_list ap;
    va_start(ap, fmt);
    sys_vlogf(0, fmt, ap);
    va_end(ap);
    sys_mark_error_flags(ERR_BadRequest);
    link_drop(c);
    return 0;
}

} // extern "C"

LinkServerLock::LinkServerLock() { e_sv_legacy_lock(sys_server()); }
LinkServerLock::~LinkServerLock() { e_sv_legacy_unlock(sys_server()); }
