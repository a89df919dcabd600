// The event slice data mode ("EVSLICE"): at every sample where the master (the first
// input) differs from its previous sample, one sample of every input, stored as the time
// history stores its channels. Its Yub output is the slice output in its event form.
#pragma once

#include <stdint.h>

#include "applcatn/frame.h"
#include "applcatn/prof.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EVSLICE_SOURCE "Vesk/Modules/Event_slice"

void evslice_setup(void *slot, Profile *profile);
void evslice_process(void *state, List *work);
void evslice_finish(void *state);

// The positions (written to positions, room for count) of the samples that differ from the
// sample before them, compared as raw 4-, 2- or 1-byte values; *last carries the previous
// value from call to call (in its low bytes). On the first call (first non-zero) the first
// sample only sets *last, and is itself an event when store_init is non-zero. The number
// of positions written.
uint32_t evslice_find_changes_32(int32_t *positions, const void *samples, uint32_t count, uint32_t *last, int first,
                                 int store_init);
uint32_t evslice_find_changes_16(int32_t *positions, const void *samples, uint32_t count, uint32_t *last, int first,
                                 int store_init);
uint32_t evslice_find_changes_8(int32_t *positions, const void *samples, uint32_t count, uint32_t *last, int first,
                                int store_init);

#ifdef __cplusplus
}
#endif
