// Remote control, status outputs and external synchronisation: the remote-control input
// that starts and stops runs, the four status outputs (run, error, RAM disk low, PC card
// low), the Dravon recorder interface and the GPS-locked sample clock.
//
// Main thread under the server lock.
#pragma once

#include <stdint.h>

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

// ---- board operations of the DIO, MDI and UDB families used here ----
// bank 0 is IO bank A; the masked outputs take the sink states of word.
void DIOQX01_set_outputs(int slot, int bank, uint32_t mask, uint32_t word);
void DIOQX01_start_gps_timing(int slot);
void DIOQX01_dravon_stop(int slot);
void DIOQX01_dravon_enable(int slot, uint32_t clocks_before_zero, uint32_t divider);
void DIOQX01_dravon_start(int slot);
void DIOQX01_dravon_set_record_mode(int slot, uint32_t mode);
void MDIQX01_dravon_stop(int slot);
void MDIQX01_dravon_set_clock(int slot, uint32_t clocks_before_zero, uint32_t divider);
void MDIQX01_dravon_start(int slot);
void MDIQX01_dravon_set_record_mode(int slot, uint32_t mode);
void UDBQX01_dravon_stop(int slot);
void UDBQX01_dravon_enable(int slot, uint32_t clocks_before_zero, uint32_t divider);
void UDBQX01_dravon_start(int slot);
void UDBQX01_dravon_set_record_mode(int slot, uint32_t mode);

#ifdef __cplusplus
}
#endif
