// Stand-ins for the PC card storage calls of the ControlPanel until the card storage is
// built: each says once in the log that it is missing and refuses (no magic match, the
// card copy not written, no speed test). Delete this file when they land.
#include <string.h>

#include "applcatn/pcmcia.h"
#include "applcatn/sysflags.h"

namespace {
void unbuilt(bool *told, const char *what)
{
    if (*told)
        return;
    *told = true;
    sys_logf(1, "%s: not built, refused", what);
}
#define UNBUILT(name)             \
    do {                          \
        static bool told = false; \
        unbuilt(&told, name);     \
    } while (0)
} // namespace

extern "C" int pcm_check_magic(int)
{
    UNBUILT("pcm_check_magic");
    return 0;
}
extern "C" int pcm_write_range(uint32_t, uint32_t)
{
    UNBUILT("pcm_write_range");
    return 0;
}
extern "C" void pcm_test_setup(int, uint32_t, uint32_t, uint32_t) { UNBUILT("pcm_test_setup"); }
extern "C" void pcm_test_results(PcmTestResults *out)
{
    UNBUILT("pcm_test_results");
    if (out)
        memset(out, 0, sizeof *out);
}
extern "C" void pcm_test_request_stop(void) { UNBUILT("pcm_test_request_stop"); }
