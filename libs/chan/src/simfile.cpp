// The replay channel's value file: numbers separated by white space, each a 32-bit
// float. The check tells how many there are and their range, or where the first field
// that is not a number stands.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "qemchan.h"
#include "shim.h"

QEM_CAPI int XDSimFileCheck(const char *path, SimFileStats *stats) {
    if (stats == nullptr)
        return 0;
    *stats = SimFileStats{};
    if (path == nullptr || path[0] == '\0')
        return 0;
    const std::string name = d2u_path(path);
    // The user names the file: only a regular one is read, and a FIFO must not hold the
    // dialog at open waiting for a writer.
    int fd;
    do
        fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return 0;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
        close(fd);
        return 0;
    }
    FILE *f = fdopen(fd, "r");
    if (f == nullptr) {
        close(fd);
        return 0;
    }
    float v = 0.0f;
    uint32_t field = 0;
    for (;;) {
        const int got = fscanf(f, "%f", &v);
        if (got == EOF)
            break;
        ++field;
        if (got != 1) {
            stats->BadField = field;
            break;
        }
        if (stats->Points == 0) {
            stats->Min = stats->Max = v;
        } else if (v > stats->Max) {
            stats->Max = v;
        } else if (v < stats->Min) {
            stats->Min = v;
        }
        ++stats->Points;
    }
    fclose(f);
    return 1;
}
