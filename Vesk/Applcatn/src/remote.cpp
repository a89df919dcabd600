// Remote control, status outputs and external synchronisation.
#include "applcatn/remote.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "applcatn/boot.h"
#include "applcatn/dioqx01.h"
#include "applcatn/expmod.h"
#include "applcatn/pcmcia.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_run.h"
#include "vesk/bdev.h"
#include "vesk/e_sys.h"
#include "vesk/root.h"

namespace {

// Processor board digital input and output registers.
constexpr uint32_t kRegInputs = 0x8036;
constexpr uint32_t kRegOutputs = 0x8038;
constexpr int kDioEvery = 16;

int g_dio_slot = -1;
int g_dio_countdown = 0;   // calls until the DIO input is asked again
int g_blink_countdown = 0;
bool g_blink_phase = false;
int g_dravon_slot = -1;
uint32_t g_dravon_kind = 0;

// True when any of the given bits is set in the system status flags.
bool status(uint32_t bits) { return sys_test_flags(SYS_STATUS_FLAGS, bits) != 0; }

// Reads a run-parameter float stored as its raw 32-bit pattern and copies the bits into a float;
// memcpy reinterprets them without a numeric conversion.
float parm_float(const uint8_t *p, uint32_t at)
{
    const uint32_t bits = rec_get_u32(p + at);
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

// Input and output numbers count from 1; anything outside 1-16 names nothing.
bool valid_number(unsigned n) { return n >= 1 && n <= 16; }

int read_dio_input(int slot, unsigned n)
{
    // The board counts channels from 0, so input number n asks for channel n-1; input 1 reads
    // channel 0.
    e_Relation *r = expmod_sendf(slot, 0, "GET LUN=IO_BANK_A CHANNEL=%d NAME=INPUT_PIN", static_cast<int>(n) - 1);
    if (!r)
        return 2;
    const char *v = e_rel_value(r, "INPUT_PIN");
    // Yields 1 for any non-zero reply, 0 for zero, and 2 (unknown) when there is no reply or the
    // value is empty, the same 2 that app_remote_io returns when it has no reading.
    const int result = v && *v ? (strtol(v, nullptr, 10) != 0 ? 1 : 0) : 2;
    e_rel_free(r);
    return result;
}

// Free share of the card's file system in percent; 0 when it cannot be read.
double card_free_percent()
{
    const int fd = open(e_path(PCMCIA_CARD_DIR).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    uint32_t avail = 0, total = 1;
    // When the directory cannot be opened or read, or reports zero blocks, the result falls back
    // to 0/1 and gives 0 percent, which is below any positive threshold and so turns the card
    // output on.
    if (fd < 0 || e_fs_blocks(fd, &avail, &total) != 0 || total == 0) {
        avail = 0;
        total = 1;
    }
    if (fd >= 0)
        close(fd);
    return avail * 100.0 / total;
}

uint16_t output_enable_mask()
{
    NvRamSettings nv{};
    sys_read_nvram(&nv);
    return rec_get_u16(nv.bytes + NVRAM_OUTPUTS);
}

void drive_outputs(const uint8_t *p, uint16_t remote_mode)
{
    uint32_t used = 0, bits = 0;
    // Outputs are numbered by a byte in the run parameters. Number 3 sets bit 2 (0x4) in used, and
    // also in bits when on. Invalid numbers are skipped, and a number shared by two outputs is on
    // if either is on.
    auto output = [&](uint32_t at, bool on) {
        const unsigned m = p[at];
        if (!valid_number(m))
            return;
        used |= 1u << (m - 1);
        if (on)
            bits |= 1u << (m - 1);
    };
    bool run_on = status(STAT_RunRequestChanged);
    // While a run is started, the run output blinks. A countdown of 0 flips the phase and reloads
    // 4, so the phase changes every fifth call.
    if (status(STAT_RunStarted)) {
        if (g_blink_countdown == 0) {
            g_blink_phase = !g_blink_phase;
            g_blink_countdown = 4;
        } else {
            --g_blink_countdown;
        }
        run_on = g_blink_phase;
    }
    output(RUNPARMS_RUN_OUTPUT, run_on);
    output(RUNPARMS_ERROR_OUTPUT, sys_test_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu) != 0);
    const uint32_t total = rdsk_vote_total();
    const uint32_t in_use = rdsk_vote_used();
    // Total 200 and 50 in use gives 75 percent free. A zero total, or more in use than the total,
    // gives 0, so the output comes on.
    const double ram_free = total && in_use <= total ? (total - in_use) * 100.0 / total : 0.0;
    output(RUNPARMS_RAMDISK_OUTPUT, ram_free < parm_float(p, RUNPARMS_RAMDISK_THRESHOLD));
    if (pcm_storage_enabled())
        output(RUNPARMS_CARD_OUTPUT, card_free_percent() < parm_float(p, RUNPARMS_CARD_THRESHOLD));
    // With no valid output numbers configured, nothing is written to either the register or the
    // board.
    if (!used)
        return;
    if (remote_mode == 1) {
        // Every register bit not set in bits is written as 0, including outputs not in used, and
        // only bits enabled in the NVRAM output mask can be set.
        e_reg_write16(kRegOutputs, static_cast<uint16_t>(bits & output_enable_mask()));
    } else {
        const int slot = app_remote_dio_slot();
        if (slot >= 0)
            DIOQX01_set_outputs(slot, 0, used, ~bits & used);
    }
}

bool is_mdi(uint32_t kind) { return kind == 20; }
bool is_dio(uint32_t kind) { return kind == 22 || kind == 4118; }

int gps_slot()
{
    // The slot name is looked up afresh on each call; an empty or unknown name gives -1, and
    // nothing is sent.
    const std::string name = rdsk_runparms_text(RUNPARMS_GPS_SLOT, RUNPARMS_GPS_SLOT_LEN);
    int slot = -1;
    return !name.empty() && sys_find_slot(name.c_str(), &slot) ? slot : -1;
}

}  // namespace

extern "C" {

void app_remote_reset(void) { g_dio_countdown = 0; }

int app_remote_dio_slot(void) { return g_dio_slot; }

// Any slot outside the slot table stores -1, which disables DIO reads and DIO outputs.
void app_remote_set_dio_slot(int slot) { g_dio_slot = slot >= 0 && slot < SYS_SLOT_COUNT ? slot : -1; }

int app_remote_io(int reset)
{
    const uint8_t *p = rdsk_runparms();
    if (!p)
        return 2;
    const uint16_t mode = rec_get_u16(p + RUNPARMS_REMOTE_MODE);
    const unsigned n = p[RUNPARMS_REMOTE_INPUT];
    int result = 2;
    if (mode == 1) {
        if (valid_number(n))
            result = (e_reg_read16(kRegInputs) >> (n - 1)) & 1;
    } else if (app_remote_dio_slot() >= 0) {
        if (reset)
            g_dio_countdown = 0;
        // After each DIO read, the next 16 calls return 2 without asking the board, and the 17th
        // reads again; reset forces a read on this call.
        if (g_dio_countdown > 0) {
            --g_dio_countdown;
        } else {
            g_dio_countdown = kDioEvery;
            if (valid_number(n))
                result = read_dio_input(app_remote_dio_slot(), n);
        }
    }
    // Outputs are driven on every call, including calls that skip the input read.
    drive_outputs(p, mode);
    return result;
}

int dravon_configure(void)
{
    // Cleared first so that a failed configuration leaves start, stop and record mode doing
    // nothing.
    g_dravon_slot = -1;
    g_dravon_kind = 0;
    uint16_t damage = 0;
    RdskFileEntry *e = rdsk_find_file("\\dravon\\config", RDSK_QUIET, &damage);
    const uint32_t size = e && !damage ? rdsk_file_size(e, RDSK_QUIET, &damage) : 0;
    // The file needs the two 32-bit words plus at least one name byte. For size 20, 12 name bytes
    // are copied; at most 31 are kept so the zeroed array stays terminated.
    if (!e || damage || size < 9)
        return 0;
    const uint8_t *d = rdsk_file_data(e);
    const uint32_t clocks = rec_get_u32(d);
    const uint32_t divider = rec_get_u32(d + 4);
    char name[32] = {};
    memcpy(name, d + 8, size - 8 < sizeof name - 1 ? size - 8 : sizeof name - 1);
    int slot = -1;
    if (!sys_find_slot(name, &slot) || slot < 0)
        return 0;
    g_dravon_slot = slot;
    g_dravon_kind = Sys_SlotArray[slot].kind;
    if (is_mdi(g_dravon_kind)) {
        // The board is stopped before its clock is changed.
        MDIQX01_dravon_stop(slot);
        MDIQX01_dravon_set_clock(slot, clocks, divider);
    } else if (is_dio(g_dravon_kind)) {
        DIOQX01_dravon_stop(slot);
        DIOQX01_dravon_enable(slot, clocks, divider);
    } else {
        UDBQX01_dravon_stop(slot);
        UDBQX01_dravon_enable(slot, clocks, divider);
    }
    return 1;
}

void dravon_start(void)
{
    if (g_dravon_slot < 0)
        return;
    if (is_mdi(g_dravon_kind))
        MDIQX01_dravon_start(g_dravon_slot);
    else if (is_dio(g_dravon_kind))
        DIOQX01_dravon_start(g_dravon_slot);
    else
        UDBQX01_dravon_start(g_dravon_slot);
}

void dravon_stop(void)
{
    if (g_dravon_slot < 0)
        return;
    if (is_mdi(g_dravon_kind))
        MDIQX01_dravon_stop(g_dravon_slot);
    else if (is_dio(g_dravon_kind))
        DIOQX01_dravon_stop(g_dravon_slot);
}

void dravon_set_record_mode(uint32_t mode)
{
    if (g_dravon_slot < 0)
        return;
    if (is_mdi(g_dravon_kind))
        MDIQX01_dravon_set_record_mode(g_dravon_slot, mode);
    else if (is_dio(g_dravon_kind))
        DIOQX01_dravon_set_record_mode(g_dravon_slot, mode);
    else
        UDBQX01_dravon_set_record_mode(g_dravon_slot, mode);
}

void gps_timing_start(void)
{
    const int slot = gps_slot();
    if (slot >= 0)
        DIOQX01_start_gps_timing(slot);
}

void gps_timing_stop(void)
{
    const int slot = gps_slot();
    if (slot >= 0)
        DIOQX01_stop_gps_timing(slot, 0);
}

}  // extern "C"
