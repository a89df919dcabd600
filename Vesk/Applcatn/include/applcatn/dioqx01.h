// The DIO board: the operations of other parts that reach it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Stops the GPS-locked sample clock of the DIO board in the slot; quick (nonzero) sends
// the commands without waiting for their replies.
void DIOQX01_stop_gps_timing(int slot, uint16_t quick);

// Output bits of a bank (bit set: output on). init_outputs takes output kind 1 only and
// sets the used bits' sinks from the word; set_outputs sets the sinks of the masked bits.
void DIOQX01_init_outputs(int slot, int bank, uint32_t kind, uint32_t mask, uint32_t word);
void DIOQX01_set_outputs(int slot, int bank, uint32_t mask, uint32_t word);

#ifdef __cplusplus
}
#endif
