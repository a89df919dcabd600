// The universal digital board: the operations of other parts that reach it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Output connectors of bank 0 (bit set: output on). set_excitation switches the masked
// connectors' excitation to 12 V (bit set in power_mask) or 5 V, then sets their outputs
// from the word; set_outputs sets the masked outputs from the word.
void UDBQX01_set_excitation(int slot, uint8_t bank, uint16_t power_mask, uint16_t mask, uint16_t word);
void UDBQX01_set_outputs(int slot, uint8_t bank, uint16_t mask, uint16_t word);

#ifdef __cplusplus
}
#endif
