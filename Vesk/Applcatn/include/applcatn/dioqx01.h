// The DIO board: the operations of other parts that reach it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Stops the GPS-locked sample clock of the DIO board in the slot; quick (nonzero) sends
// the commands without waiting for their replies.
void DIOQX01_stop_gps_timing(int slot, uint16_t quick);

#ifdef __cplusplus
}
#endif
