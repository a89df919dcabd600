// Minimal HTTP/1.0 GET client.
#include "vesk/e_http.h"
#include "vesk/e_file.h"
#include "vesk/e_url.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kLine = 2048;

// Closes fd but keeps the errno of the failure that led here, and returns -1 so callers can return
// its result directly.
int fail_close(int fd)
{
    int e = errno;
    close(fd);
    errno = e;
    return -1;
}

// A request line must stay one line: no blanks, no control bytes.
bool path_ok(const char *path)
{
    // Bytes are read unsigned so that 0x80 and above pass; space, tab, CR, LF and the other
    // controls fail, so a path cannot end the request line or add header lines.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path); *p; p++)
        if (*p <= ' ' || *p == 0x7f)
            return false;
    return true;
}

// A negative fd passes through as null. If no stream can be made, the descriptor is closed here,
// so the caller never ends up owning it.
FILE *stream_or_close(int fd)
{
    if (fd < 0)
        return nullptr;
    FILE *f = http_stream(fd);
    if (!f)
        fail_close(fd);
    return f;
}

} // namespace

void http_client_init(void) {}

int http_connect(const char *host, int port)
{
    if (!host || port < 0 || port > 65535)
        return -1;
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = nullptr;
    // Only the first address getaddrinfo returns is tried. The port is not given to the lookup; it
    // is written into the copied address below.
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res)
        return -1;
    struct sockaddr_storage addr;
    memset(&addr, 0, sizeof addr);
    socklen_t len = 0;
    int family = res->ai_family;
    // The length checks keep memcpy inside the address that getaddrinfo returned; any other family
    // leaves len 0 and fails.
    if (family == AF_INET && res->ai_addrlen >= sizeof(sockaddr_in)) {
        auto *a = reinterpret_cast<sockaddr_in *>(&addr);
        memcpy(a, res->ai_addr, sizeof *a);
        a->sin_port = htons(static_cast<uint16_t>(port));
        len = sizeof *a;
    } else if (family == AF_INET6 && res->ai_addrlen >= sizeof(sockaddr_in6)) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&addr);
        memcpy(a, res->ai_addr, sizeof *a);
        a->sin6_port = htons(static_cast<uint16_t>(port));
        len = sizeof *a;
    }
    freeaddrinfo(res);
    if (!len)
        return -1;
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int rc;
    // connect is retried when a signal interrupts it.
    do
        rc = connect(fd, reinterpret_cast<sockaddr *>(&addr), len);
    while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return fail_close(fd);
    return fd;
}

FILE *http_stream(int fd)
{
    if (fd < 0)
        return nullptr;
    // On fdopen failure the socket is shut down but left open, with errno kept; closing it is up
    // to the caller, as stream_or_close does.
    FILE *f = fdopen(fd, "r+");
    if (!f) {
        int e = errno;
        shutdown(fd, SHUT_RDWR);
        errno = e;
    }
    return f;
}

FILE *http_open_stream(const char *host, int port) { return stream_or_close(http_connect(host, port)); }

// Loops over short reads and EINTR, and returns less than len only at end of stream or on a read
// error.
size_t http_read_full(int fd, void *buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        ssize_t n = read(fd, static_cast<char *>(buf) + got, len - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// Reads one byte per call, so nothing after the line is taken from the socket and the body stays
// for the caller. The line keeps its '\n'. A line longer than size-1 is cut and its rest comes
// back on the next call. 0 means end of stream.
int http_read_line(int fd, char *buf, int size)
{
    if (!buf || size <= 0)
        return -1;
    int n = 0;
    while (n < size - 1) {
        char c;
        if (http_read_full(fd, &c, 1) != 1)
            break;
        buf[n++] = c;
        if (c == '\n')
            break;
    }
    buf[n] = 0;
    return n;
}

namespace {

// "HTTP/1.0 200 OK" gives 200; a line without a number after the first word gives -1.
int parse_status_line(const char *line)
{
    char proto[32];
    int code = 0;
    if (sscanf(line, "%31s %d", proto, &code) != 2)
        return -1;
    return code;
}

bool is_blank_line(const char *line) { return line[0] == '\r' || line[0] == '\n'; }

} // namespace

// Skips header lines up to the blank one, leaving fd at the first body byte; end of stream before
// that blank line gives -1.
int http_read_status(int fd)
{
    char line[kLine];
    if (http_read_line(fd, line, sizeof line) <= 0)
        return -1;
    int code = parse_status_line(line);
    if (code == -1)
        return -1;
    for (;;) {
        if (http_read_line(fd, line, sizeof line) <= 0)
            return -1;
        if (is_blank_line(line))
            return code;
    }
}

// On any failure the stream is closed here, so the caller must not close it again; on success it
// stands at the body.
int http_read_status_stream(FILE *f)
{
    if (!f)
        return -1;
    char line[kLine];
    fseek(f, 0, SEEK_CUR); // switches an "r+" stream to reading; a socket refuses the seek harmlessly
    int code = fgets(line, sizeof line, f) ? parse_status_line(line) : -1;
    if (code == -1) {
        fclose(f);
        return -1;
    }
    for (;;) {
        if (!fgets(line, sizeof line, f)) {
            fclose(f);
            return -1;
        }
        if (is_blank_line(line))
            return code;
    }
}

int http_get(const char *host, int port, const char *path, int *status)
{
    if (!path || !path_ok(path))
        return -1;
    int fd = http_connect(host, port);
    if (fd < 0)
        return -1;
    // For path "/x" the request is "GET /x HTTP/1.0\r\n\r\n", written in three parts with no
    // header lines.
    const char *parts[] = {"GET ", path, " HTTP/1.0\r\n\r\n"};
    for (const char *p : parts) {
        size_t n = strlen(p);
        if (e_write_full(fd, p, n) != n)
            return fail_close(fd);
    }
    int code = http_read_status(fd);
    // *status is set even when no status could be read, and then holds -1.
    if (status)
        *status = code;
    if (code < 0)
        return fail_close(fd);
    // Success hands the caller a socket that now stands at the body.
    return fd;
}

FILE *http_get_stream(const char *host, int port, const char *path, int *status)
{
    return stream_or_close(http_get(host, port, path, status));
}

int http_open_url(const char *url, int *status)
{
    char host[256];
    // Stays 80 unless e_url_split sets another port.
    int port = 80;
    const char *path = nullptr;
    if (e_url_split(url, host, sizeof host, &port, &path) != 0)
        return -1;
    return http_get(host, port, path, status);
}

FILE *http_fopen_url(const char *url, int *status) { return stream_or_close(http_open_url(url, status)); }
