// The bit-wise digital output data modes ("MS_DIGBWO", "MS_DIOBWO", "MS_UDBBWO"): logical
// input channels drive output bits of the processor board, a DIO bank or a universal
// digital board. They store nothing.
//
// The board calls go through one table so that tests can record them; it starts at the
// boards' own functions.
#pragma once

#include <stdint.h>

#include "applcatn/frame.h"
#include "applcatn/prof.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BitOutBoardCalls {
    void (*mpb_init)(uint32_t slot, uint32_t kind, uint16_t word);
    void (*mpb_set)(uint32_t slot, uint16_t word);
    void (*dio_init)(uint32_t slot, uint32_t bank, uint32_t kind, uint16_t mask, uint16_t word);
    void (*dio_set)(uint32_t slot, uint32_t bank, uint16_t mask, uint16_t word);
    void (*udb_excite)(uint32_t slot, uint8_t bank, uint16_t power_mask, uint16_t mask, uint16_t word);
    void (*udb_set)(uint32_t slot, uint8_t bank, uint16_t mask, uint16_t word);
} BitOutBoardCalls;

// Replaces the board calls (null: the boards' own again); the table in force before.
const BitOutBoardCalls *bitout_set_board_calls(const BitOutBoardCalls *calls);

void digbwo_setup(void *slot, Profile *profile);
void digbwo_process(void *state, List *work);
void digbwo_finish(void *state);
void diobwo_setup(void *slot, Profile *profile);
void diobwo_process(void *state, List *work);
void diobwo_finish(void *state);
void udbbwo_setup(void *slot, Profile *profile);
void udbbwo_process(void *state, List *work);
void udbbwo_finish(void *state);

#ifdef __cplusplus
}
#endif
