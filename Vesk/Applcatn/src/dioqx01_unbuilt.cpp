// Stand-in for the DIO board support, which is not built yet: it says so in the log and
// sends nothing. Delete this file when the DIO board support lands.
#include "applcatn/dioqx01.h"
#include "applcatn/sysflags.h"

extern "C" void DIOQX01_stop_gps_timing(int slot, uint16_t quick)
{
    sys_logf(1, "DIOQX01_stop_gps_timing(%d, %u): DIO board support not built, nothing sent", slot,
             static_cast<unsigned>(quick));
}
