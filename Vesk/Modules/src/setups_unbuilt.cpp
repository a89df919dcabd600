// Stand-ins for the set-ups of module types that are not built yet. A script that uses
// such a type must not run as if the type were there: the set-up reports that the type
// is not available through the failed set-up path (ERR_BadRequest, which ends in the
// emergency shutdown). When a type is built, delete its line here.
#include "applcatn/sysflags.h"
#include "modules/setups.h"

namespace {

void unavailable(const char *types, unsigned long line)
{
    sys_logf(1, "Module type %s is not available on this device", types);
    sys_error_at(line, "Vesk/Modules/Registry");
    sys_set_flags(SYS_ERROR_FLAGS, ERR_BadRequest);
}

} // namespace

#define UNBUILT(fn, types) \
    extern "C" void fn(void *, Profile *) { unavailable(types, __LINE__); }

UNBUILT(setup_XDMS_VBUS, "XDMS_VBUS/XDMS_CATECM/XDMS_CATPCM/XDMS_MPBSER/XDMS_DIOGPS/XDMS_DIOVBB")
