// The main processor board (kinds 255, and 4351 for the lite board): its digital input
// word and 8 pulse counters, programmed through the register window.
#pragma once

#include <stdint.h>

#include "applcatn/frame.h"
#include "applcatn/test_boards.h"

#ifdef __cplusplus
extern "C" {
#endif

void MPB_E10_handle_counter_data(uint32_t slot, const void *data, int bytes);
void MPB_E10_handle_input_data(uint32_t slot, const void *data, int bytes);

#ifdef __cplusplus
}
#endif
