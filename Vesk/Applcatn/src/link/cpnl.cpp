// The ControlPanel session loop, its letter table, the status block ('?'), the run state
// ('r') and the group form of the board commands.
#include "applcatn/cpnl.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>

#include "applcatn/pcmcia.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/sysutls.h"
#include "vesk/e_sys.h"
#include "vesk/root.h"

namespace {

// Mask of bits lo..hi inclusive: range(1, 15) sets bits 1 to 15.
constexpr uint32_t range(int lo, int hi)
{
    uint32_t m = 0;
    for (int i = lo; i <= hi; i++)
        m |= 1u << i;
    return m;
}
// Mask of the listed bits: bits({9, 13}) is (1 << 9) | (1 << 13).
constexpr uint32_t bits(std::initializer_list<int> values)
{
    uint32_t m = 0;
    for (int v : values)
        m |= 1u << v;
    return m;
}

// Every command letter of the protocol with the sub bytes the interpreter reads for it.
// A letter whose handler is null belongs to commands this device does not serve yet; it
// is refused like an unknown letter.
const CpnlLetter kLetters[] = {
    {'!', 0, cpnl_device_command},
    {'?', 0, cpnl_status},
    {'@', 0, cpnl_logbook},
    {'0', 0, cpnl_zero_group},
    {'a', bits({2, 3, 9, 13}), cpnl_amplifier_info},
    {'A', range(1, 15), cpnl_amplifier_records},
    {'b', bits({11, 15}), cpnl_bank_settings},
    {'B', range(1, 15), cpnl_buffer},
    {'c', bits({9, 13}), cpnl_shunt_install},
    {'C', 0, cpnl_shunt_calibration},
    {'d', 0, cpnl_restore_outputs},
    {'D', 0, cpnl_data_check},
    {'E', bits({3, 9, 13}), cpnl_calibration},
    {'h', 0, cpnl_board_block},
    {'H', 0, cpnl_inventory},
    {'i', 0, cpnl_slot_identifier},
    {'I', 0, cpnl_board_memory},
    {'j', 0, cpnl_smart_query},
    {'J', 0, cpnl_ecn_record},
    {'k', 0, cpnl_smart_block},
    {'l', bits({9}), cpnl_smart_lights},
    {'L', 0, cpnl_load_setup},
    {'M', 0, cpnl_ramdisk_memory},
    {'N', 0, cpnl_nvram},
    {'o', 0, cpnl_output_boards},
    {'O', 0, cpnl_measure_clock},
    {'p', 0, cpnl_suspend},
    {'P', 0, cpnl_run_parms},
    {'q', 0, cpnl_resource_files},
    {'Q', 0, cpnl_board_list},
    {'r', 0, cpnl_run_state},
    {'R', 0, cpnl_run_request},
    {'s', 0, cpnl_stop_group},
    {'S', 0, cpnl_start_group},
    {'t', 0, cpnl_user_triggers},
    {'T', range(1, 15), cpnl_transducer_records},
    {'u', bits({1, 2, 4, 5, 6}), cpnl_dataset},
    {'U', 0, cpnl_file_stream},
    {'v', bits({1, 11, 15}), cpnl_digital_io},
    {'V', range(1, 15), cpnl_live_values},
    {'w', bits({9}), cpnl_smart_write},
    {'W', 0, cpnl_clock},
    {'x', bits({11, 15}), cpnl_clear_counter},
    {'X', bits({2, 3}), cpnl_board_registers},
    {'Z', 0, cpnl_storage},
};
// Checked at compile time, so a row lost or added fails the build.
static_assert(sizeof kLetters / sizeof kLetters[0] == 45, "the protocol has 45 letters");

// Bytes of a file system in 512-byte blocks, as the status block counts them.
uint32_t card_bytes(uint64_t blocks)
{
    // Example: 8,388,608 blocks are 4 GiB, one byte more than 32 bits hold, so they show as
    // 0xFFFFFFFF.
    const uint64_t bytes = blocks * 512u;
    // The record holds 32 bits; a larger card shows as full scale rather than wrapping.
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

bool first_component_exists()
{
    char name[64];
    // The card data set's component number 0, written with five digits.
    snprintf(name, sizeof name, "%swud%05lu.wuc", PCMCIA_CARD_DIR, 0ul);
    const std::string path = e_path(name);
    struct stat st;
    // stat is tried up to three times before the file counts as absent.
    for (int attempt = 0; attempt < 3; attempt++)
        if (stat(path.c_str(), &st) == 0)
            return true;
    return false;
}

} // namespace

extern "C" {

// The status bits reported one per word, in this order, by 'r' and '?'.
const uint32_t cpnl_run_state_bits[CPNL_RUN_STATE_WORDS] = {
    STAT_BootRecovery, STAT_TestInitialised, STAT_Preview, STAT_RunStarted,
    STAT_PostRun,      STAT_RunRequestChanged, STAT_PowerDown};

const CpnlLetter *cpnl_letters(int *count)
{
    if (count)
        *count = static_cast<int>(sizeof kLetters / sizeof kLetters[0]);
    return kLetters;
}

const CpnlLetter *cpnl_find_letter(uint8_t letter)
{
    // Linear search over the 45 rows; a letter not in the table gives null.
    for (const CpnlLetter &l : kLetters)
        if (static_cast<uint8_t>(l.letter) == letter)
            return &l;
    return nullptr;
}

void cpnl_main(LinkConnection *c)
{
    for (;;) {
        uint8_t letter;
        // A read failure or a zero letter ends the session.
        if (link_read_u8(c, &letter) < 0 || letter == 0)
            return;
        const CpnlLetter *l = cpnl_find_letter(letter);
        if (!l || !l->handler) {
            LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: letter 0x%02X refused", letter);
            return;
        }
        uint8_t sub = 0;
        // Only letters with a sub mask read a sub byte; it must be below 32 and one of the mask's
        // bits, else the session ends with a refusal.
        if (l->subs) {
            if (link_read_u8(c, &sub) < 0)
                return;
            if (sub >= 32 || !(l->subs & (1u << sub))) {
                LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: '%c' sub byte %u refused", l->letter, sub);
                return;
            }
        }
        // A handler returning 0, or a dropped link, ends the loop; otherwise the next letter is
        // read.
        if (l->handler(c, sub) == 0 || !link_connected(c))
            return;
    }
}

int cpnl_find_slot(const char *name)
{
    int slot = -1;
    // A name sys_find_slot does not know gives -1.
    return sys_find_slot(name, &slot) ? slot : -1;
}

int cpnl_read_slot(LinkConnection *c, int *slot)
{
    char name[CPNL_SLOT_NAME_LIMIT + 1];
    // Names of up to CPNL_SLOT_NAME_LIMIT characters; the buffer holds one more for the
    // terminator.
    if (link_read_string(c, name, CPNL_SLOT_NAME_LIMIT) < 0)
        return 0;
    const int found = cpnl_find_slot(name);
    if (found < 0)
        return LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: slot name \"%.64s\" refused", name);
    *slot = found;
    return 1;
}

int cpnl_read_group(LinkConnection *c, uint8_t count, SlotSelection *entries, uint32_t *slot_mask)
{
    if (count == 0)
        return LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: group of 0 boards refused");
    uint32_t mask = 0;
    // Entries run until an empty name, which may come before count entries; a name past count is
    // refused. Each name is followed by the words of its mask.
    for (uint32_t n = 0;; n++) {
        char name[CPNL_SLOT_NAME_LIMIT + 1];
        if (link_read_string(c, name, CPNL_SLOT_NAME_LIMIT) < 0)
            return 0;
        if (name[0] == '\0')
            break;
        if (n >= count)
            return LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: group entry beyond its count %u refused", count);
        // In a group list "*" names the processor board.
        const int slot = strcmp(name, "*") == 0 ? 0 : cpnl_find_slot(name);
        if (slot < 0)
            return LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: slot name \"%.64s\" refused", name);
        // slot_mask gets one bit per named slot; a repeated name sets the same bit again.
        mask |= 1u << slot;
        entries[n].slot = static_cast<uint32_t>(slot);
        for (uint32_t &w : entries[n].mask)
            if (link_read_u32(c, &w) < 0)
                return 0;
    }
    *slot_mask = mask;
    return 1;
}

uint16_t cpnl_run_state(LinkConnection *c, uint8_t)
{
    uint8_t request;
    if (link_read_u8(c, &request) < 0)
        return 0;
    // Only request 1 is served; any other ends the session with a refusal.
    if (request != 1)
        return static_cast<uint16_t>(
            LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'r' request %u refused", request));
    const uint32_t status = sys_test_flags(SYS_STATUS_FLAGS, 0xFFFFFFFFu);
    uint8_t reply[CPNL_RUN_STATE_WORDS * 4];
    for (int i = 0; i < CPNL_RUN_STATE_WORDS; i++)
        rec_put_u32(reply + 4 * i, status & cpnl_run_state_bits[i]);
    link_write(c, reply, sizeof reply);
    return static_cast<uint16_t>(link_connected(c));
}

uint16_t cpnl_status(LinkConnection *c, uint8_t)
{
    uint8_t block[CPNL_STATUS_SIZE];
    memset(block, 0, sizeof block);

    const uint32_t status = sys_test_flags(SYS_STATUS_FLAGS, 0xFFFFFFFFu);
    const bool initialised = (status & STAT_TestInitialised) != 0;
    for (int i = 0; i < CPNL_RUN_STATE_WORDS; i++)
        rec_put_u32(block + 4 * i, (status & cpnl_run_state_bits[i]) ? 1 : 0);

    // The card's file system, when its data directory opens.
    uint32_t total_blocks = 0, free_blocks = 0;
    if (DIR *dir = opendir(e_path(PCMCIA_CARD_DIR).c_str())) {
        // A directory that opens but yields no counts leaves both at 0, which later clears the
        // file count and byte total.
        if (e_fs_blocks(dirfd(dir), &free_blocks, &total_blocks) != 0)
            total_blocks = free_blocks = 0;
        closedir(dir);
    }

    uint32_t count = 0, total = 0, verified = 0, mismatch = 0;
    bool have_config = false;
    bool storage_on = false;
    {
        // The lock is held while the run parameters, the card configuration and the ramdisk counts
        // are read, so they are taken together.
        LinkServerLock lock;
        if (const uint8_t *rp = rdsk_runparms())
            memcpy(block + CPNL_STATUS_RUNPARMS, rp, RUNPARMS_SIZE);
        if (uint8_t *config = pcm_config_data()) {
            have_config = true;
            // The card sizes are stored into the configuration record itself before it is copied,
            // so the block carries current figures; with no record they go straight into the
            // block's copy area.
            rec_put_u32(config + PCMCIA_WORD36, card_bytes(total_blocks));
            rec_put_u32(config + PCMCIA_WORD44, card_bytes(free_blocks));
            memcpy(block + CPNL_STATUS_CONFIG, config, CPNL_STATUS_CONFIG_SIZE);
            count = rec_get_u32(config + PCMCIA_FILE_COUNT);
            total = rec_get_u32(config + PCMCIA_BYTE_TOTAL);
            storage_on = rec_get_u32(config + PCMCIA_STORAGE_ON) != 0;
        } else {
            rec_put_u32(block + CPNL_STATUS_CONFIG + PCMCIA_WORD36, card_bytes(total_blocks));
            rec_put_u32(block + CPNL_STATUS_CONFIG + PCMCIA_WORD44, card_bytes(free_blocks));
        }
        if (storage_on)
            verified = pcm_check_magic(initialised ? 1 : 0) ? 1 : 0;
        const uint32_t size = rdsk_base() ? rdsk_vote_total() : 0;
        const uint32_t used = rdsk_base() ? rdsk_vote_used() : 0;
        rec_put_u32(block + CPNL_STATUS_RAMDISK_SIZE, size);
        // Free space is clamped to 0 when used exceeds size.
        rec_put_u32(block + CPNL_STATUS_RAMDISK_FREE, size > used ? size - used : 0);
    }
    // Before a test, the configured file count is checked against the card: a count with no first
    // component, or none with one present, is a mismatch.
    if (!initialised && total_blocks != 0 && have_config) {
        const bool found = first_component_exists();
        mismatch = (count != 0 && !found) || (count == 0 && found) ? 1 : 0;
    }
    // On a mismatch or an unreadable card the file count and byte total are reported as 0.
    if (mismatch || total_blocks == 0)
        count = total = 0;

    rec_put_u32(block + CPNL_STATUS_ERRORS, sys_take_error_flags());
    rec_put_u32(block + CPNL_STATUS_MISMATCH, mismatch);
    rec_put_u32(block + CPNL_STATUS_FILE_COUNT, count);
    rec_put_u32(block + CPNL_STATUS_BYTE_TOTAL, total);
    rec_put_u32(block + CPNL_STATUS_VERIFIED, verified);
    link_write(c, block, sizeof block);
    return static_cast<uint16_t>(link_connected(c));
}

} // extern "C"
