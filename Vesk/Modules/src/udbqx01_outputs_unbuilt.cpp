// Stand-in for the outputs of the universal digital board, whose support is not built yet: the call is
// refused, so a setup that drives universal digital board outputs cannot run as if the bits were switched.
// Delete this file when the universal digital board support defines these calls.
#include "applcatn/udbqx01.h"
#include "applcatn/sysflags.h"

namespace {

void refuse(const char *name, unsigned long line)
{
    static bool told = false;
    if (!told)
        sys_logf(1, "%s: universal digital board support not built, nothing switched", name);
    told = true;
    sys_error_at(line, "Vesk/Modules/udbqx01_outputs_unbuilt");
    sys_set_flags(SYS_ERROR_FLAGS, ERR_BadRequest);
}

} // namespace

extern "C" void UDBQX01_set_excitation(int, uint8_t, uint16_t, uint16_t, uint16_t)
{
    refuse("UDBQX01_set_excitation", __LINE__);
}

extern "C" void UDBQX01_set_outputs(int, uint8_t, uint16_t, uint16_t)
{
    refuse("UDBQX01_set_outputs", __LINE__);
}
