// The time history data mode ("MS_TIMHIS"): every sample of its inputs, each input one
// channel of the Wud data set (a chain of data areas in the RAM disk, or with PC card
// storage one block per record of a component file shared by all inputs), and the same
// inputs through the data mode output of the Yub writer.
//
// The channel contents that every data mode writes (ChannelDataHeader, AxisDescription,
// keyword areas, the range block) are laid out in applcatn/wud.h.
#pragma once

#include "applcatn/frame.h"
#include "applcatn/prof.h"
#include "vesk/e_yubdm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TIMHIS_SOURCE "Vesk/Modules/Timhis"

// The registered set-up (slot: the data mode's ModuleSlot). setup_MS_TIMHIS of
// modules/setups.h is the same function.
void timhis_setup(void *slot, Profile *profile);
// One frame per input in input order; consumes them all. Null work list: the finish
// flush of a partly filled record.
void timhis_process(void *state, List *work);
void timhis_finish(void *state);

// The Yub output operations of the time history, in the order the attach call takes.
int timhis_yub_setup(e_YubFile *f, void *slot, void *profile);
int timhis_yub_write(e_YubDatamode *dm, void *work);
int timhis_yub_finish(e_YubDatamode *dm);
extern const e_YubOutputOps timhis_yub_ops;

// The calibration of a board channel for the analog output keywords. The board support
// defines them; until it is built, stand-ins refuse (ERR_BadRequest) and give 0.
int LLBQX01_get_channel_calibration(int slot, int channel, float *slope, float *offset, float *factor);
int HLSQX01_get_channel_calibration(int slot, int channel, float *slope, float *offset);
int BRGQX01_get_channel_calibration(int slot, int channel, float *slope, float *offset);

#ifdef __cplusplus
}
#endif
