// ControlPanel: the command interpreter of the control sub-link. One letter, then the
// letter's request fields, then its reply; a change answers one byte 0, a read answers
// its data only, and no reply ever carries an error: faults set ErrorFlags bits, which
// the desktop reads (and thereby clears) with the next '?'.
//
// A request the device cannot serve (unknown letter, sub byte, request byte or slot name)
// is refused with link_refuse: logged, ERR_BadRequest marked, the connection closed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applcatn/link.h"

#ifdef __cplusplus
extern "C" {
#endif

// Source path of the ControlPanel in error locations.
#define CPNL_SOURCE "Vesk/Applcatn/Cpnl_ap"

// A command handler: reads the rest of its request, writes its reply and returns the
// session state: nonzero to read the next letter, 0 to end the session (a read failed,
// the request was refused, or the connection is gone). sub is the byte the interpreter
// read after the letter (0 for letters without one).
typedef uint16_t (*CpnlHandler)(LinkConnection *c, uint8_t sub);

// One command letter. subs: bit n set when sub byte n is accepted (n < 32); 0 when the
// interpreter reads no sub byte for the letter. A letter without a handler is refused.
typedef struct CpnlLetter {
    char letter;
    uint32_t subs;
    CpnlHandler handler;
} CpnlLetter;

// The letter table (45 letters); the entry of a letter, or null.
const CpnlLetter *cpnl_letters(int *count);
const CpnlLetter *cpnl_find_letter(uint8_t letter);

// ---- shared request elements ----
enum { CPNL_SLOT_NAME_LIMIT = 64, CPNL_MASK_WORDS = 8 };

// One board of a group list: its slot number and eight channel mask words (bit c of word
// w selects channel 32 w + c).
typedef struct SlotSelection {
    uint32_t slot;
    uint32_t mask[CPNL_MASK_WORDS];
} SlotSelection;

// The slot number of a slot name (exact, case-sensitive), or -1 for no slot.
int cpnl_find_slot(const char *name);
// Reads a slot name and looks it up. 1 with *slot set; 0 when the read failed or the
// name names no slot (refused).
int cpnl_read_slot(LinkConnection *c, int *slot);
// Reads the list of a group command whose count byte the caller has read: count entries
// of a slot name and eight mask words, then the empty name that ends the list. entries
// holds count elements. 1 with the entries and *slot_mask (bit n for every slot n
// listed) filled; 0 when a read failed or the list was refused (count 0, an unknown
// slot name, more entries than the count).
int cpnl_read_group(LinkConnection *c, uint8_t count, SlotSelection *entries, uint32_t *slot_mask);

// ---- the status block and the run state ----
enum {
    CPNL_STATUS_SIZE = 588,
    CPNL_STATUS_RUNPARMS = 28,
    CPNL_STATUS_CONFIG = 484,
    CPNL_STATUS_CONFIG_SIZE = 76,
    CPNL_STATUS_RAMDISK_SIZE = 560,
    CPNL_STATUS_RAMDISK_FREE = 564,
    CPNL_STATUS_ERRORS = 568,
    CPNL_STATUS_MISMATCH = 572,
    CPNL_STATUS_FILE_COUNT = 576,
    CPNL_STATUS_BYTE_TOTAL = 580,
    CPNL_STATUS_VERIFIED = 584,
    CPNL_RUN_STATE_WORDS = 7
};
// The StatusFlags bit of each run state word, in word order.
extern const uint32_t cpnl_run_state_bits[CPNL_RUN_STATE_WORDS];

// ---- handlers of the letters (one file per family) ----
uint16_t cpnl_status(LinkConnection *c, uint8_t sub);        // '?'
uint16_t cpnl_run_state(LinkConnection *c, uint8_t sub);     // 'r'
uint16_t cpnl_device_command(LinkConnection *c, uint8_t sub);  // '!'
uint16_t cpnl_run_parms(LinkConnection *c, uint8_t sub);     // 'P'
uint16_t cpnl_run_request(LinkConnection *c, uint8_t sub);   // 'R'
uint16_t cpnl_suspend(LinkConnection *c, uint8_t sub);       // 'p'
uint16_t cpnl_user_triggers(LinkConnection *c, uint8_t sub); // 't'
uint16_t cpnl_nvram(LinkConnection *c, uint8_t sub);         // 'N'
uint16_t cpnl_measure_clock(LinkConnection *c, uint8_t sub); // 'O'
uint16_t cpnl_restore_outputs(LinkConnection *c, uint8_t sub);  // 'd'
uint16_t cpnl_ramdisk_memory(LinkConnection *c, uint8_t sub);   // 'M'
uint16_t cpnl_data_check(LinkConnection *c, uint8_t sub);    // 'D'
uint16_t cpnl_resource_files(LinkConnection *c, uint8_t sub);   // 'q'
uint16_t cpnl_dataset(LinkConnection *c, uint8_t sub);       // 'u' (sub 1, 2, 4, 5, 6)
uint16_t cpnl_file_stream(LinkConnection *c, uint8_t sub);   // 'U'
uint16_t cpnl_clock(LinkConnection *c, uint8_t sub);         // 'W'
uint16_t cpnl_storage(LinkConnection *c, uint8_t sub);       // 'Z'
uint16_t cpnl_logbook(LinkConnection *c, uint8_t sub);       // '@'
uint16_t cpnl_board_list(LinkConnection *c, uint8_t sub);    // 'Q'
uint16_t cpnl_output_boards(LinkConnection *c, uint8_t sub); // 'o'
uint16_t cpnl_inventory(LinkConnection *c, uint8_t sub);     // 'H'
uint16_t cpnl_slot_identifier(LinkConnection *c, uint8_t sub);  // 'i'
uint16_t cpnl_board_block(LinkConnection *c, uint8_t sub);   // 'h'
uint16_t cpnl_board_memory(LinkConnection *c, uint8_t sub);  // 'I'
uint16_t cpnl_ecn_record(LinkConnection *c, uint8_t sub);    // 'J'
// 'T' and 'A': the sub byte is the board kind of the desktop (LinkBoardKind).
uint16_t cpnl_transducer_records(LinkConnection *c, uint8_t kind);  // 'T'
uint16_t cpnl_amplifier_records(LinkConnection *c, uint8_t kind);   // 'A'
uint16_t cpnl_start_group(LinkConnection *c, uint8_t sub);   // 'S'
uint16_t cpnl_stop_group(LinkConnection *c, uint8_t sub);    // 's'
uint16_t cpnl_zero_group(LinkConnection *c, uint8_t sub);    // '0'
uint16_t cpnl_load_setup(LinkConnection *c, uint8_t sub);    // 'L'
// The sub byte of these is the desktop's board kind.
uint16_t cpnl_live_values(LinkConnection *c, uint8_t kind);     // 'V'
uint16_t cpnl_digital_io(LinkConnection *c, uint8_t kind);      // 'v'
uint16_t cpnl_smart_write(LinkConnection *c, uint8_t kind);     // 'w'
uint16_t cpnl_clear_counter(LinkConnection *c, uint8_t kind);   // 'x'
uint16_t cpnl_board_registers(LinkConnection *c, uint8_t kind); // 'X'
uint16_t cpnl_buffer(LinkConnection *c, uint8_t kind);          // 'B'
uint16_t cpnl_smart_query(LinkConnection *c, uint8_t sub);      // 'j'
uint16_t cpnl_smart_block(LinkConnection *c, uint8_t sub);      // 'k'
uint16_t cpnl_smart_lights(LinkConnection *c, uint8_t sub);     // 'l'
uint16_t cpnl_amplifier_info(LinkConnection *c, uint8_t kind);  // 'a'
uint16_t cpnl_calibration(LinkConnection *c, uint8_t kind);     // 'E'
uint16_t cpnl_shunt_calibration(LinkConnection *c, uint8_t sub);  // 'C'
uint16_t cpnl_shunt_install(LinkConnection *c, uint8_t kind);   // 'c'
uint16_t cpnl_bank_settings(LinkConnection *c, uint8_t kind);   // 'b'

// The place (*at, *size) of a record part in the setting records of a board without
// banks (transducer parts 0-9, amplifier parts 2-9) and with banks (bank 0-2; transducer
// parts 0-7, amplifier parts 2-7). 0 for a part or bank outside them.
int cpnl_xdcr_part(uint32_t part, uint32_t *at, uint32_t *size);
int cpnl_ampl_part(uint32_t part, uint32_t *at, uint32_t *size);
int cpnl_xdcr_bank_part(uint32_t bank, uint32_t part, uint32_t *at, uint32_t *size);
int cpnl_ampl_bank_part(uint32_t bank, uint32_t part, uint32_t *at, uint32_t *size);

// What a board configuration with this channel selector (1: the setup's channels, 2: the
// last command's) would take for a severe error, which ends in the emergency shutdown, in
// the settings set (size bytes) of the slot's board of the desktop's kind (LinkBoardKind;
// DIO, bridge and low level boards are checked): the reason as a static text, or null when
// they are fit. A request that would leave such settings behind is refused instead.
const char *cpnl_unfit_settings(uint8_t link_kind, int slot, const uint8_t *set, size_t size, uint32_t selector);

// 1 when a board of BoardKind board_kind belongs to the family the desktop's board kind
// (LinkBoardKind 1-15) names; the board commands refuse a board listed under another kind.
int cpnl_kind_fits(uint8_t link_kind, uint32_t board_kind);
// 1 when a board of BoardKind board_kind is one of the bus boards (LinkBoardKind 4, 6-8,
// 12 and 14).
int cpnl_bus_board(uint32_t board_kind);
// 1 when counter index (0-5) of the IO bank of the DIO board in the slot can be used: the
// board is set up, the bank carries counters on the board's firmware and (with need_mode,
// to read values) the counter has a mode. The DIO operations take any other counter for a
// fault of the device.
int cpnl_dio_counter_ready(uint32_t slot, uint32_t bank, uint32_t index, int need_mode);
// Reads the group list of a board command whose count byte the caller has read (as
// cpnl_read_group) into entries (count elements); *listed the number of entries filled.
int cpnl_read_group_listed(LinkConnection *c, uint8_t count, SlotSelection *entries, uint32_t *slot_mask,
                           uint32_t *listed);

#ifdef __cplusplus
}

// The shutdown that '!' "RESET" and "FORMAT" end in (the emergency shutdown; null puts
// it back). Tests and fuzzing record it instead of leaving the process.
void cpnl_set_shutdown(void (*shutdown)(void));
#endif
