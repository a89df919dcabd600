// Remote control, status outputs and external synchronisation: the remote-control input
// that starts and stops runs, the four status outputs (run, error, RAM disk low, PC card
// low), the Dravon recorder interface and the GPS-locked sample clock.
//
// Main thread under the server lock.
#pragma once

#include <stdint.h>

// The board operations used here.
#include "applcatn/dioqx01.h"
#include "applcatn/mdiqx01.h"
#include "applcatn/udbqx01.h"

#ifdef __cplusplus
extern "C" {
#endif

// The remote-control input: 1 active, 0 inactive, 2 unknown (no input to read, an input
// number outside 1-16, or a DIO input between its samples); the status outputs are
// updated on every call. reset: the DIO input is asked at this call.
int app_remote_io(int reset);
// The next call of app_remote_io asks the DIO input.
void app_remote_reset(void);
// The remote-control DIO slot: the first DIO board's slot (set at boot); -1 without one.
int app_remote_dio_slot(void);
void app_remote_set_dio_slot(int slot);

// The Dravon recorder interface named by "\dravon\config". 1 when it was found and
// programmed, else 0.
int dravon_configure(void);
void dravon_start(void);
void dravon_stop(void);
void dravon_set_record_mode(uint32_t mode);

// The GPS-locked sample clock of the GPS board named in the run parameters.
void gps_timing_start(void);
void gps_timing_stop(void);

#ifdef __cplusplus
}
#endif
