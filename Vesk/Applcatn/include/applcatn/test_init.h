// Test initialisation: turns a setup that the desktop uploaded into the RAM disk into a
// test that can run. Opens the Yub output, creates the Wud data set with the setup's
// records, prepares the PC card copy when that storage is chosen, works out which board
// slots take part and prepares their channels and the synchronisation, and marks the
// test initialised.
//
// Main thread, under the server lock.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Initialises the test; quick (a run is about to be resumed) skips the channel
// preparation of the LLB, HLS and bridge boards. 1 when the test is initialised; 0 when
// it gave up (the run request's run and initialise words are cleared and the failure is
// logged or flagged).
int Test_initialize(int quick);

// Initialises a new test that a peer asked for (not the boot's re-initialisation after a
// reset, which goes on with its data set): an ended test's data set still on the RAM disk
// and its card files go first (Test_reinitialize), so that the new one starts from a
// header of its own. When that data set cannot go (it is not the last RAM-disk file) the
// initialisation gives up. Then as Test_initialize.
int Test_initialize_new(int quick);

// Stores the power daemon's state as the keyword "DF_PowerStatus_%d" (run start).
void test_power_status_keyword(int run);

// The store offset of "[HardItem_1]" in the setup copy of the data set that begins at
// store offset setup_offset and holds RunParms' setup size bytes; 0 when absent.
uint32_t find_hard_item(uint32_t setup_offset);

#ifdef __cplusplus
}
#endif
