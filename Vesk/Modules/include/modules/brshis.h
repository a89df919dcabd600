// The burst history data mode ("BRSHIS"): whenever its trigger channel becomes true it
// keeps a burst of every input around that moment, a pre-trigger part from a ring of
// recent samples and a post-trigger part after it. A number of bursts per run, or in Max
// Bursts mode the bursts that deviate most from a reference value. Bursts go into RAM
// data areas, or into a component file per input buffered in memory (DRAM buffering) or
// in the file itself (PC card buffering). The Yub side detects its own bursts and writes
// them as segments.
#pragma once

#include <stdint.h>

#include "applcatn/frame.h"
#include "applcatn/prof.h"
#include "vesk/e_yubdm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BRSHIS_SOURCE "Vesk/Modules/Brshis"

// Fields of a burst data area's contents after the range block (BurstReference): the
// pre-trigger samples, the ring index of the burst's first sample and the 64-bit sample
// number (high word, low word) of that sample since set-up.
enum {
    BRSHIS_REF_PRE = 20,
    BRSHIS_REF_RING = 24,
    BRSHIS_REF_HIGH = 28,
    BRSHIS_REF_LOW = 32,
    BRSHIS_SAMPLES = 36,       // RAM: the burst's ring
    BRSHIS_CARD_SEQUENCE = 48  // PC card: the sequence number three times
};
// The segment header of a burst in a Yub block: start sample (int64), offset from the
// trigger (int32), samples (uint32), one byte 1.
enum { BRSHIS_SEGMENT_HEADER = 17 };

void brshis_setup(void *slot, Profile *profile);
void brshis_process(void *state, List *work);
void brshis_finish(void *state);

int brshis_yub_setup(e_YubFile *f, void *slot, void *profile);
int burst_run(e_YubDatamode *dm, void *work);
int brshis_yub_finish(e_YubDatamode *dm);
extern const e_YubOutputOps brshis_yub_ops;

#ifdef __cplusplus
}
#endif
