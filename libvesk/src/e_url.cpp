#include "vesk/e_url.h"

#include <cstring>

extern "C" int e_url_split(const char *url, char *host, size_t host_size, int *port, const char **path)
{
    static const char scheme[] = "http://";
    // The host is cleared first, so after a failure it reads as empty.
    if (host && host_size)
        host[0] = '\0';
    if (!url || !host || strncmp(url, scheme, sizeof scheme - 1) != 0)
        return -1;
    const char *h = url + sizeof scheme - 1;
    const char *slash = strchr(h, '/');
    const char *end = slash ? slash : h + strlen(h);
    // A colon after the first slash belongs to the path.
    const char *colon = static_cast<const char *>(memchr(h, ':', static_cast<size_t>(end - h)));
    const char *host_end = colon ? colon : end;
    const size_t host_len = static_cast<size_t>(host_end - h);
    // The host must be non-empty and must fit with its terminating zero.
    if (host_len == 0 || host_len >= host_size)
        return -1;
    long p = 80;
    if (colon) {
        if (colon + 1 == end)
            return -1;
        p = 0;
        for (const char *d = colon + 1; d < end; d++) {
            if (*d < '0' || *d > '9')
                return -1;
            p = p * 10 + (*d - '0');
            if (p > 65535)
                return -1;
        }
        if (p == 0)
            return -1;
    }
    memcpy(host, h, host_len);
    host[host_len] = '\0';
    if (port)
        *port = static_cast<int>(p);
    if (path)
        *path = slash ? slash : "/";
    return 0;
}
