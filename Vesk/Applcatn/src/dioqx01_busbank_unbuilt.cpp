// Stand-in for the bus bank board's interface information, which comes with the vehicle
// bus board module: it says so once and names no parent, so that no DIO bank counts as
// used by a bus. Delete this file when that module lands.
#include "applcatn/sysflags.h"

#include <stdint.h>

extern "C" void VBBQX01_get_interface_info(uint32_t slot, char *, char *parent, uint16_t *, uint16_t *)
{
    static bool told = false;
    if (!told) {
        told = true;
        sys_logf(1, "VBBQX01_get_interface_info(%u): vehicle bus board support not built", slot);
    }
    if (parent)
        parent[0] = '\0';
}
