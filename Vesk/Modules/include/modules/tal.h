// The time-at-level data modes: "TAL_1D" keeps a level histogram per input, "TIMLEV" one
// histogram over all its inputs together (one axis per input). The counts live in the
// RAM disk's data area, or in memory mirrored into a component file on the PC card; with
// "AccumulateRuns" later runs add to the same channel.
#pragma once

#include "applcatn/frame.h"
#include "applcatn/prof.h"
#include "vesk/e_yubdm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TAL1D_SOURCE "Vesk/Modules/Tal_1d"
#define TALMD_SOURCE "Vesk/Modules/Tal_md"

void tal1d_setup(void *slot, Profile *profile);
void tal1d_process(void *state, List *work);
void tal1d_finish(void *state);
void timlev_setup(void *slot, Profile *profile);
void timlev_process(void *state, List *work);
void timlev_finish(void *state);

int tal_yub_setup(e_YubFile *f, void *slot, void *profile);
int tal_yub_write(e_YubDatamode *dm, void *work);
int tal_yub_finish(e_YubDatamode *dm);
extern const e_YubOutputOps tal_yub_ops;

#ifdef __cplusplus
}
#endif
