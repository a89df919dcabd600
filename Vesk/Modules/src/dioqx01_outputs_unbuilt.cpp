// Stand-in for the initial outputs of the DIO board, whose support is not built yet: the
// call is refused, so a setup that drives DIO outputs cannot run as if the bits were
// switched (DIOQX01_set_outputs has its stand-in beside the remote control's). Delete
// this file when the DIO board support defines the call.
#include "applcatn/dioqx01.h"
#include "applcatn/sysflags.h"

namespace {

void refuse(const char *name, unsigned long line)
{
    static bool told = false;
    if (!told)
        sys_logf(1, "%s: DIO board support not built, nothing switched", name);
    told = true;
    sys_error_at(line, "Vesk/Modules/dioqx01_outputs_unbuilt");
    sys_set_flags(SYS_ERROR_FLAGS, ERR_BadRequest);
}

} // namespace

extern "C" void DIOQX01_init_outputs(int, int, uint32_t, uint32_t, uint32_t)
{
    refuse("DIOQX01_init_outputs", __LINE__);
}
