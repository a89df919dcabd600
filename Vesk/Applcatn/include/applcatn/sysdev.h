// System utilities that talk to the processor board and to Linux: the master sample
// clock registers, the non-volatile settings, the system clock, the indicators, the
// storage card and the board slot table. (The control word, the indicator setters, the
// slot lookup and the pid-file signal are declared in sysutls.h.)
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applcatn/sysutls.h"
#include "vesk/e_rel.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- processor board registers (16-bit, offsets in the register window) ----
enum {
    SYS_REG_CONTROL = 0x8028,
    SYS_REG_CLOCK_DIVIDER = 0x802E,   // 11: 98304 Hz / 12, 9: 100000 Hz / 10
    SYS_REG_MPB_DIVIDER = 0x8030,
    SYS_REG_HLB_DIVIDER = 0x8032,
    SYS_REG_COUNTER_DIVIDER = 0x8034,
    SYS_REG_TICKS = 0x803C            // master sample rate ticks, wrapping at 65536
};

// Control word bits.
enum {
    SYS_CTL_BINARY = 0x01,    // 98304 Hz base (8192 Hz master clock)
    SYS_CTL_EXTERNAL = 0x02,  // external clock source
    SYS_CTL_RUN = 0x04,       // the master clock runs
    SYS_CTL_DRIVE = 0x08,
    SYS_CTL_GATE = 0x10,
    SYS_CTL_BIT5 = 0x20
};

// The control word as last written to the register.
uint16_t sys_control_word(void);
// Follows the run bit: set by code 4, cleared by code 5; 1 when the server starts.
extern int sys_control_bit2;

// Ticks since *last (modulo 65536); the new count is stored in *last.
uint16_t sys_msr_ticks(uint16_t *last);
// Writes value - 1 to the register.
void sys_write_hw_register(uint32_t offset, uint16_t value);
// Nothing for board addresses 0 to 7; another address is a bad request.
void sys_board_address_hook(long address, long value);
// CLOCKS_BEFORE_ZERO for the boards: 10240 with the 8192 Hz option, else 10000.
uint32_t sys_clocks_before_zero(void);
// DSP cycles per low-level board output: 122880 with the 8192 Hz option, else 100000.
uint32_t sys_llb_cycle_budget(void);

// ---- non-volatile settings "/Vesk/nvfram.fil" ----
enum {
    NVRAM_SIZE = 91,
    NVRAM_OLD_SIZE = 25,
    NVRAM_CLOCK_8192 = 12,     // u8 0/1
    NVRAM_FLAG13 = 13,         // u8 0/1
    NVRAM_OPTION10 = 14,       // u16 0/1
    NVRAM_OPTION20 = 16,       // u16 0/1
    NVRAM_OUTPUTS = 23,        // u16, default 992
    NVRAM_OPTION40 = 25,       // u16 0/1 (91-byte form)
    NVRAM_VALUE1 = 27,         // u32 10000..50000, default 30000
    NVRAM_VALUE2 = 31,         // u32 2048..61440, default 61440
    NVRAM_DESKTOP_TAIL = 35
};
typedef struct NvRamSettings {
    uint8_t bytes[NVRAM_SIZE];  // little-endian, as in the file
} NvRamSettings;

// Reads and repairs the settings; 1 when the file was missing or bad (ERR_BadNVRAM
// raised, defaults written), else 0.
int sys_read_nvram(NvRamSettings *record);
// Replaces the file with the 91 bytes and copies the two values into the non-volatile
// values. 1, or 0 when the file could not be written (ERR_Internal).
int sys_write_nvram(const NvRamSettings *record);
// sys_write_nvram in its two halves, for a link thread that must not hold the server lock
// while the file goes to the disk (a sync can take seconds, and the main loop waits for
// that lock while clocked devices run). sys_store_nvram only replaces the file: 1, or 0
// with the reason in *error. sys_apply_nvram, under the lock, copies the two values and
// reports a file that was not stored as sys_write_nvram does; its result is sys_write_nvram's.
int sys_store_nvram(const NvRamSettings *record, int *error);
int sys_apply_nvram(const NvRamSettings *record, int stored, int error);
// The three non-volatile values (0: value 1, 1 and 2: value 2).
uint32_t sys_nv_value(int i);

// ---- system clock ----
// UTC; 11 bytes on the wire in this order (years and day of the year little-endian).
typedef struct ClockRecord {
    uint8_t second, minute, hour, mday, month, wday;
    uint16_t year;   // since 1900
    uint16_t yday;   // 0..365
    uint8_t isdst;
} ClockRecord;
enum { CLOCK_RECORD_SIZE = 11 };
void sys_clock_pack(const ClockRecord *record, uint8_t out[CLOCK_RECORD_SIZE]);
void sys_clock_unpack(const uint8_t in[CLOCK_RECORD_SIZE], ClockRecord *record);
void sys_get_clock(ClockRecord *record);
// Sets the system time from second, minute, hour, day of the year and year, then runs
// "/sbin/hwclock --systohc --utc". 1, or 0 for a record out of range or a failure.
int sys_set_clock(const ClockRecord *record);

// ---- indicators ----
void sys_led(int indicator, int mode, int on_time, int off_time);

// ---- storage card ----
typedef struct StorageInfo {
    char product[44];
    char second[24];
    char fs_kind[16];
} StorageInfo;
// 1 when "/hd" is mounted and the card identifies itself as a storage card (function 4).
int sys_get_storage_info(StorageInfo *info);
// The file system type of a mount point (the caller frees it), or null.
char *sys_mount_type(const char *mount_point);
// The card's product text into out (size bytes); 1 when the card reports function 4.
int sys_read_card_identity(char *out, size_t size);
void sys_clear_card_files(void);
uint32_t sys_count_card_files(int all);
// Sizes of "wud%05lu.wuc" for first .. first + count - 1 (0 when missing) into sizes
// (count entries, or null); the number found, their total in *total.
uint32_t sys_card_file_sizes(uint32_t first, uint32_t count, uint32_t *total, uint32_t *sizes);
// When the RAM disk holds no user files: copies every file of "/hd/testcmd/" whose name
// does not begin with "." into the RAM disk, its first "_" standing for "\" ("setup_x"
// becomes "\setup\x"). 1 when all were copied; 0 at the first failure, when user files
// exist or when the directory is missing.
int sys_restore_test_files(void);

// ---- engineering change records and board slots ----
// 1 when the record (length bytes of a board memory) carries the tag and lists ecn.
int sys_ecn_logged(const uint8_t *record, size_t length, uint32_t ecn);

enum { SYS_SLOT_COUNT = 32, SYS_SLOT_NAME_LEN = 8 };
typedef struct BoardSlot {
    char name[SYS_SLOT_NAME_LEN];   // at most 7 characters; empty for no board
    uint32_t kind;                  // BoardKind
    int16_t address;                // registers at 0x8000 + 0x1000 x address
    uint16_t info;                  // reported by get_board_info
    int16_t client;                 // server client of the slot's reader
    int16_t message;                // number in "ERR_BA_%hd : Slot %s"
    e_Relation *row;                // the slot's hardware database row
    void *object;                   // the board module's object
    uint32_t settings_size;         // bytes of the slot's settings
    uint16_t list_flag;             // from the board kind table; reported to the desktop
    uint16_t has_settings;          // 1 when the RAM disk holds the slot's settings file
} BoardSlot;
extern BoardSlot Sys_SlotArray[SYS_SLOT_COUNT];

// The data of the RAM-disk file "\system\." and the slot's name, or null.
uint8_t *sys_slot_settings(int index);
// The same with the file's size in bytes (0 with null): readers of records whose place
// comes from a setup check them against it.
uint8_t *sys_slot_settings_sized(int index, uint32_t *size);
int sys_name_has_prefix(const char *prefix, const char *text);
// Device control requests 2 (start) and 1 (stop) on the slot's reader client; the
// request's result. A slot index outside the table is a bad request.
int sys_slot_device_start(int index);
int sys_slot_device_stop(int index);

// ---- slot settings and the setup's transducer files ----
// The setup's transducer file of a slot is "\xdcr\<short setup name>.<slot name>".
// Load copies the slot's settings size in bytes from it into the slot's settings file
// "\system\.<slot name>"; save copies them back. Slots outside the mask, without a
// name or with settings size 0 are skipped, and so are slots either of whose files is
// missing; a file shorter than the settings size is logged and skipped (nothing is
// copied half). The result is the mask of the slots copied.
uint32_t sys_load_slot_settings(uint32_t slot_mask);
uint32_t sys_save_slot_settings(uint32_t slot_mask);
// The slot's test setup transducer file as load would copy it (its first settings size
// bytes), or null when load would copy nothing for the slot.
const uint8_t *sys_slot_setup_settings(int index);

// ---- the Yub output of a test ----
// When the RAM disk holds the setup "\setup\<short setup name>.qem", frees the server's
// Yub output and opens a new one for the long setup name and that setup text under
// "/hd/yub"; a resumed file whose test count is above 1 sets the run number to that
// count, so that run numbers go on across restarts. Without the setup file the output
// stays as it is. 1 when the server holds an open Yub output afterwards, else 0.
int sys_open_yub_output(void);

#ifdef __cplusplus
}
#endif
