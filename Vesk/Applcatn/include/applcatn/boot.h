// The application boot and its timer work: what the server calls once at start-up in
// application mode and on every loop-timer tick (boot_startup, app_timer_tick in app.h).
#pragma once

#include <stdint.h>

#include "applcatn/sysdev.h"
#include "vesk/e_rel.h"

#ifdef __cplusplus
extern "C" {
#endif

// One entry of a board kind table: the first whose name is a prefix of the database's
// board name wins.
typedef struct BootKind {
    const char *prefix;
    uint32_t kind;
    uint16_t list_flag;
    void (*on_boot)(long address, int slot, e_Relation *row);
    uint32_t settings_size;
} BootKind;

// The kind table of the edition (2: lite, else the full one); its entry count in *count.
const BootKind *boot_kind_table(int edition, int *count);
// The entry for a board name in that table, or null.
const BootKind *boot_find_kind(int edition, const char *name);

// Fills the slot table from the hardware database "/var/state/hw.txt" (fatal when it
// cannot be read). Returns the number of slots filled.
int boot_read_hardware_database(int edition);
// Makes the slot settings files after a format and marks the slots that have one.
void boot_check_slot_files(int formatted);
// Binds every slot to the server client of its name; fatal when one cannot be bound.
void boot_connect_slots(void);
// 1 once the power-down signal arrived.
int boot_power_down_pending(void);
// The boot's repair of the data set, before anything reads it: a trim of the RAM image
// that a power failure cut short is finished, and then the set is repaired
// (wud_mount_repair), unless the trim stands unfinished. The bytes the repair cut off.
uint32_t boot_repair_data_set(void);
// Before the boot's end-of-run work: a card copy that a range write or a copy made between
// runs left out of date (run data closed, no end of run pending) is brought up to date, so
// that the end-of-run work counts no run for it.
void boot_update_stale_copy(void);
// The run request as the boot takes it over (its first recovery step): a run in progress
// leaves its end-of-run work pending, and full storage takes back the request for a test.
void boot_take_run_request(void);
// The test the run request asks for, brought back (the boot's last recovery step):
// initialised, its end-of-run work done and its interrupted run started again. A test no
// longer asked for whose data set on the card still has end-of-run work pending is brought
// up for that work alone and ended again. 1 when the test asked for did not initialise.
int boot_recover_test(void);
// Applies the run request of the RAM disk.
void app_run_request(void);
// Adds one to the run number of the run parameters.
void app_raise_run_number(void);

// Ends the start-up on a fatal error: the message and the system error text go to
// "/tmp/eserver.log" and standard error, and the server exits with status 1.
void boot_fatal(const char *message) __attribute__((noreturn));
// The version text of the boot line.
extern const char boot_version[];

// Starts the link service thread once (link_service.cpp).
void boot_start_link_service(void);

// ---- the board modules' initialisers that the boot calls per slot ----
void LLBQX01_init(uint32_t slot);
void HLBQX01_init(uint32_t slot);
void VBBQX01_init(uint32_t slot, uint32_t index);
void ITBQX01_init(uint32_t slot, uint32_t index);
void HLSQX01_init(uint32_t count, const uint32_t *slots);
void MDIQX01_init(uint32_t slot);
void DIOQX01_init(uint32_t slot);
void UDBQX01_init(uint32_t slot);

#ifdef __cplusplus
}
#endif
