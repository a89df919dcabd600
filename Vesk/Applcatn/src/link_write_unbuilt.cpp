// Stand-in for the link service's 32-bit writer, which is not built yet: the values meant
// for the control panel are dropped, and that is said once. Delete this file when the
// link service lands.
#include "applcatn/sysflags.h"
#include "applcatn/udbqx01.h"

extern "C" void link_write_u32(struct LinkConnection *, uint32_t)
{
    static bool told = false;
    if (!told) {
        told = true;
        sys_logf(1, "link_write_u32: link service not built, value dropped");
    }
}
