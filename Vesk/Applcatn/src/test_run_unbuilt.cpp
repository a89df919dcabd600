// Stand-in for the data-set writer's global keyword, which is not built yet: the run
// keywords are left out and the log says so. Weak so that the writer's own definition
// replaces it; delete this file when the data-set writer lands.
#include <stdint.h>

#include "applcatn/sysflags.h"

extern "C" __attribute__((weak)) void *wud_set_keyword(void *, const char *name, const void *, uint32_t)
{
    sys_logf(0, "wud_set_keyword(%s): data-set writer not built, keyword left out", name ? name : "(null)");
    return nullptr;
}
