// Stand-in for the lookup of a device client's serial number, which is not built yet: the
// Yub writer then finds no node name for the unit (said so once). Delete this file when
// the lookup lands.
#include "applcatn/sysflags.h"
#include "applcatn/yub_hooks.h"

extern "C" const char *app_client_serial(e_Server *, const char *qemname, int)
{
    static bool told = false;
    if (!told) {
        told = true;
        sys_logf(1, "app_client_serial(%s): not built, the unit has no node name", qemname ? qemname : "");
    }
    return nullptr;
}
