// Stand-ins for the processor board's data takers, which are not built yet: the scans
// are dropped and the log says so once. Delete this file when the board lands.
#include "applcatn/mpb_e10.h"
#include "applcatn/sysflags.h"

extern "C" void MPB_E10_handle_counter_data(uint32_t slot, const void *, int)
{
    static bool told = false;
    if (!told) {
        told = true;
        sys_logf(1, "MPB_E10_handle_counter_data: board support not built, data of slot %u dropped", slot);
    }
}

extern "C" void MPB_E10_handle_input_data(uint32_t slot, const void *, int)
{
    static bool told = false;
    if (!told) {
        told = true;
        sys_logf(1, "MPB_E10_handle_input_data: board support not built, data of slot %u dropped", slot);
    }
}
