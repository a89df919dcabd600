// The test run: starting a run or a preview from the setup's batch script, the run loop
// that the timer tick drives pass by pass, stopping the run and ending the test; and the
// two records through which the desktop steers a test, RunParms and RunRequest.
//
// Device and module slots, their states and the node table live from Test_start to
// Test_stop. Everything runs on the main thread under the server lock.
#pragma once

#include <stdint.h>

#include "applcatn/prof.h"
#include "applcatn/slots.h"
#include "applcatn/sysrec.h"

#ifdef __cplusplus
extern "C" {
#endif

// "\system\RunParms": the fields that sysrec.h does not name yet (little-endian).
enum {
    RUNPARMS_REMOTE_MODE = 4,        // u16
    RUNPARMS_REMOTE_SUSPENDED = 6,   // u16
    RUNPARMS_REMOTE_INPUT = 8,       // u8, 1-based
    RUNPARMS_RUN_OUTPUT = 12,        // u8 output numbers, 0 none
    RUNPARMS_ERROR_OUTPUT = 13,
    RUNPARMS_RAMDISK_OUTPUT = 14,
    RUNPARMS_CARD_OUTPUT = 15,
    RUNPARMS_RAMDISK_THRESHOLD = 16, // float32 percent
    RUNPARMS_CARD_THRESHOLD = 20,    // float32 percent
    RUNPARMS_USER_TRIGGERS = 32,     // 8 bytes
    RUNPARMS_AREA_COUNT = 44,        // u32
    RUNPARMS_LONG_NAME = 48,         // char[256]
    RUNPARMS_LONG_NAME_LEN = 256,
    RUNPARMS_SHORT_NAME = 304,       // char[12]
    RUNPARMS_SHORT_NAME_LEN = 12,
    RUNPARMS_DATA_NAME = 316,        // char[12]
    RUNPARMS_DATA_NAME_LEN = 12,
    RUNPARMS_DESCRIPTION = 328,      // char[64]
    RUNPARMS_DESCRIPTION_LEN = 64,
    RUNPARMS_LAST_RTD = 392,         // u32 store offsets and sizes kept by the device
    RUNPARMS_DESC_OFFSET = 396,
    RUNPARMS_DESC_LENGTH = 400,
    RUNPARMS_SETUP_OFFSET = 404,
    RUNPARMS_SETUP_SIZE = 408,
    RUNPARMS_HARDITEM_OFFSET = 412,
    RUNPARMS_SHUNT_OFFSET = 416,
    RUNPARMS_SHUNT_SIZE = 420,
    RUNPARMS_PREVIEW = 440           // u32
};

// Synchronisation modes (RunParms offset 0).
enum {
    SYNC_INTERNAL = 1,
    SYNC_SLAVE = 2,
    SYNC_MASTER = 3,
    SYNC_DRAVON_MASTER = 4,
    SYNC_GPS_MASTER = 5,
    SYNC_GPS = 6
};

// Source path of the run control in error locations.
#define TEST_SOURCE "Vesk/Applcatn/Test_ap"

// The board slots that take part in the test, one mask of slot indexes per group of
// board kinds. Test initialisation rebuilds them; the run start and stop read them.
typedef struct TestSlotMasks {
    uint32_t all;        // every slot with a settings file
    uint32_t mpb;        // processor board (255)
    uint32_t llb;        // low level boards (1)
    uint32_t hlb;        // high level boards (2)
    uint32_t bus1;       // bus boards, first group
    uint32_t bus2;       // bus boards, second group
    uint32_t tc1;        // thermocouple boards, first group (17)
    uint32_t tc2;        // thermocouple boards, second group (21)
    uint32_t hls;        // HLS boards
    uint32_t dio;        // DIO boards
    uint32_t brg;        // bridge boards
    uint32_t udb;        // UDB boards
} TestSlotMasks;
extern TestSlotMasks Test_slot_masks;

// ---- the run ----
// Starts a run (preview 0) or a preview (nonzero). 1 when the devices were started; 0
// when the start gave up (reported).
int Test_start(int preview);
// One pass of the run loop.
void Test_run_pass(void);
// Stops the run or preview in progress.
void Test_stop(void);
// Ends the test.
void Test_end(void);

// ---- run state the modules and the plot read ----
// The engine profile's "PipeFrameSize_5x" of the run being set up (frame sizing).
uint16_t Test_pipe_frame_size_5x(void);
// Samples per frame for a sample rate in this run (frame_size_for_rate with the run's
// five-times setting).
uint32_t Test_frame_size(float rate);
// Seconds of master clock the run has counted.
uint32_t Test_run_time(void);
uint32_t Test_device_count(void);
uint32_t Test_module_count(void);
DeviceSlot *Test_device_slots(void);
ModuleSlot *Test_module_slots(void);

// The run number of RunParms (0 when the record is not there).
uint16_t Test_run_number(void);
// 1 from the start of a preview to the end of its stop: a preview puts nothing on the PC
// card, so the data set writer keeps no room there for what it adds meanwhile.
int Test_previewing(void);

// Test builds give module types of their own here: a module whose engine profile entry
// "Mod%luInit" equals the name exactly has that set-up called instead of a registry
// entry (at most 8 names; a null set-up removes the name). Production code registers
// nothing, and no registry handle text can equal a registered name that is not "0x...".
void Test_register_setup(const char *name, void (*setup)(void *slot, Profile *profile));

#ifdef __cplusplus
}
#endif
