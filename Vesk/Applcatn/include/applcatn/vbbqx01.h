// The VBus board layer: the operations of other parts that reach it.
#pragma once

#include "vbus/filter.h"

#ifdef __cplusplus
extern "C" {
#endif

// Takes count ready scans of a callback client's queue for the board in the slot (it
// pops them).
void VBBQX01_route_data(int board_slot, int count, e_DataQueue *queue);

#ifdef __cplusplus
}
#endif
