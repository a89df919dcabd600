// Stand-in for the VBus board layer, which is not built yet. The scans it would take are
// dropped (and said so once) so that the callback client's queue keeps running. Delete
// this file when the board layer lands.
#include "applcatn/sysflags.h"
#include "applcatn/vbbqx01.h"

extern "C" void VBBQX01_route_data(int board_slot, int count, e_DataQueue *queue)
{
    static bool told = false;
    if (!told) {
        told = true;
        sys_logf(1, "VBBQX01_route_data: slot %d: board layer not built, decoded scans dropped", board_slot);
    }
    for (int i = 0; i < count; i++)
        dataq_pop_scan(queue);
}
