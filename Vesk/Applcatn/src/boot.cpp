// The application boot: brings up the register window, the traps, the indicators, the
// RAM disk store, the options, the slot table from the hardware database and the boards,
// then recovers a test that a power failure or a reset interrupted.
#include "applcatn/boot.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "applcatn/app.h"
#include "applcatn/mpb_e10.h"
#include "applcatn/pcmcia.h"
#include "applcatn/brgqx01.h"
#include "applcatn/llbqx01.h"
#include "applcatn/rdsk.h"
#include "applcatn/wud.h"
#include "applcatn/remote.h"
#include "applcatn/runstat.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/sysutls.h"
#include "applcatn/test_init.h"
#include "applcatn/test_run.h"
#include "vbus/e_server.h"
#include "vbus/sv_legacy.h"
#include "vesk/bdev.h"
#include "vesk/e_sys.h"
#include "vesk/e_tab.h"
#include "vesk/root.h"

extern "C" const char boot_version[] = "veskserver application 1.0";

namespace {

e_Server *g_sv = nullptr;
// Set by the power signal; the tick acts on it.
volatile sig_atomic_t g_power_down = 0;
// Bit n: slot n holds a low level board that needs the code image.
uint32_t g_llb_mask = 0;
// The image itself is the low-level board module's LLB_C50_CodeImage, which it sends.
constexpr size_t kLlbImageSize = LLB_CODE_IMAGE_SIZE;
size_t g_llb_used = 0;

// Hardware status register whose bit 0 reads 0 after the store lost its contents.
constexpr uint32_t kRegStatus = 0x803A;

void on_power_signal(int) { g_power_down = 1; }

// Only async-signal-safe work: the line, the master clock stopped, out. The next boot
// recovers the run as after a power failure.
void trap_common(const char *line, size_t len)
{
    ssize_t r = write(STDERR_FILENO, line, len);
    (void)r;
    if (e_hw_registers)
        e_reg_write16(SYS_REG_CONTROL, static_cast<uint16_t>(sys_control_word() & ~SYS_CTL_RUN));
    _exit(1);
}

void boot_mark_llb(long, int slot, e_Relation *)
{
    if (slot >= 0 && slot < SYS_SLOT_COUNT)
        g_llb_mask |= 1u << slot;
}

const BootKind kFullKinds[] = {
    {"MPBSer", 254, 0, nullptr, 41376}, {"MPB", 255, 1, nullptr, 1024},
    {"Power", 4349, 1, nullptr, 0},      {"HiLev_", 2, 0, nullptr, 1992},
    {"LoLev_", 1, 0, boot_mark_llb, 1384}, {"VBus_", 3, 0, nullptr, 41376},
    {"CatP_", 18, 1, nullptr, 82108},    {"CatE_", 274, 1, nullptr, 41376},
    {"IsoTC_", 17, 1, nullptr, 1032},    {"StdTC_", 21, 1, nullptr, 4104},
    {"HLSS_", 19, 1, nullptr, 7560},     {"MDI_", 20, 1, nullptr, 0},
    {"DIO_", 22, 1, nullptr, 2508},      {"GPS_", 278, 1, nullptr, 41376},
    {"VBM_", 513, 1, nullptr, 41376},    {"UDB_", 24, 1, nullptr, 11552},
    {"Brg_", 23, 1, nullptr, 7368},
};
const BootKind kLiteKinds[] = {
    {"MPBSer", 4350, 1, nullptr, 41376}, {"MPB", 4351, 1, nullptr, 1024},
    {"Power", 4349, 1, nullptr, 0},      {"DIO_", 4118, 1, nullptr, 2508},
    {"GPS_", 4374, 1, nullptr, 41376},   {"Brg_", 4119, 1, nullptr, 7368},
    {"VBM_", 513, 1, nullptr, 41376},    {"HLSS_", 4115, 1, nullptr, 7560},
    {"UDB_", 4120, 1, nullptr, 11552},   {"CatP_", 4114, 1, nullptr, 82108},
    {"CatE_", 4370, 1, nullptr, 41376},
};

uint8_t *runreq() { return rdsk_runreq(); }
uint32_t rr_get(uint32_t field)
{
    uint8_t *r = runreq();
    return r ? rec_get_u32(r + field) : 0;
}
void rr_put(uint32_t field, uint32_t v)
{
    if (uint8_t *r = runreq())
        rec_put_u32(r + field, v);
}
bool status(uint32_t bits) { return sys_test_flags(SYS_STATUS_FLAGS, bits) != 0; }

void raise_run_number()
{
    // The field has 16 bits: past the last number it stays there rather than wrap to 0,
    // which would number the next runs below those already made.
    if (uint8_t *p = rdsk_runparms())
        if (const uint16_t n = rec_get_u16(p + RUNPARMS_RUN_NUMBER); n < 0xFFFFu)
            rec_put_u16(p + RUNPARMS_RUN_NUMBER, static_cast<uint16_t>(n + 1));
}

void read_options()
{
    if (access(e_path("/var/state/warm_reset").c_str(), F_OK) == 0)
        sys_set_flags(SYS_OPTIONS, OPT_WarmReset);
    NvRamSettings nv{};
    sys_read_nvram(&nv);
    if (nv.bytes[NVRAM_CLOCK_8192])
        sys_set_flags(SYS_OPTIONS, OPT_Clock8192);
    if (rec_get_u16(nv.bytes + NVRAM_OPTION10))
        sys_set_flags(SYS_OPTIONS, OPT_NvSetting);
    if (rec_get_u16(nv.bytes + NVRAM_OPTION20))
        sys_set_flags(SYS_OPTIONS, OPT_SevereEndsRun);
    if (rec_get_u16(nv.bytes + NVRAM_OPTION40))
        sys_set_flags(SYS_OPTIONS, OPT_AltCentring);
    sys_set_control(9);
    sys_set_control(5);
    sys_set_control(6);
}

void load_llb_code()
{
    if (!g_llb_mask)
        return;
    FILE *f = fopen(e_path("/Vesk/llb_code.hex").c_str(), "re");
    if (!f) {
        sys_log("ERR_NOFILE : llb_code.hex", 1);
        return;
    }
    g_llb_used = 0;
    bool over = false;
    char line[200];
    while (fgets(line, sizeof line, f)) {
        // ":LLAAAATT<data>CC": only the data bytes are used; a line that is no record or
        // whose length does not fit its text is skipped.
        unsigned count = 0;
        if (line[0] != ':' || sscanf(line + 1, "%2x", &count) != 1 || strlen(line) < 9 + 2 * count)
            continue;
        for (unsigned i = 0; i < count; ++i) {
            unsigned byte = 0;
            if (sscanf(line + 9 + 2 * i, "%2x", &byte) != 1)
                break;
            if (g_llb_used < kLlbImageSize)
                LLB_C50_CodeImage[g_llb_used++] = static_cast<uint8_t>(byte);
            else
                over = true;
        }
    }
    fclose(f);
    if (over)
        sys_logf(1, "llb_code.hex holds more than %zu bytes of code; the rest is not loaded", kLlbImageSize);
}

void init_boards()
{
    uint32_t bus_index = 0;
    uint32_t hls[SYS_SLOT_COUNT];
    uint32_t hls_count = 0;
    app_remote_set_dio_slot(-1);
    for (uint32_t i = 0; i < SYS_SLOT_COUNT; ++i) {
        switch (Sys_SlotArray[i].kind) {
        case 255:
        case 4351: {
            sys_slot_device_stop(static_cast<int>(i));
            uint16_t st = 0;
            MPB_E10_init(i, 0, &st);
            break;
        }
        case 1:
            sys_slot_device_stop(static_cast<int>(i));
            LLBQX01_init(i);
            break;
        case 2:
            sys_slot_device_stop(static_cast<int>(i));
            HLBQX01_init(i);
            break;
        case 3: case 18: case 254: case 274: case 278: case 513: case 4114: case 4350: case 4370: case 4374:
            VBBQX01_init(i, bus_index++);
            break;
        case 17:
        case 21:
            ITBQX01_init(i, bus_index++);
            break;
        case 19:
        case 4115:
            hls[hls_count++] = i;
            break;
        case 20:
            MDIQX01_init(i);
            break;
        case 22:
        case 4118:
            if (app_remote_dio_slot() < 0)
                app_remote_set_dio_slot(static_cast<int>(i));
            DIOQX01_init(i);
            break;
        case 23:
        case 4119:
            BRGQX01_init(i);
            break;
        case 24:
        case 4120:
            UDBQX01_init(i);
            break;
        default:
            break;
        }
    }
    if (hls_count)
        HLSQX01_init(hls_count, hls);
}

// Everything after the slot table: bind, boards, recovery of an interrupted test.
void boot_resume()
{
    sys_clear_flags(SYS_STATUS_FLAGS, 0x5a3e);
    boot_take_run_request();

    uint16_t damage = 0;
    if (!rdsk_verify_checksums(RDSK_QUIET, &damage) || damage) {
        if (uint8_t *lb = sys_logbook())
            rec_put_u32(lb + LOGBOOK_ERROR_FLAGS, rec_get_u32(lb + LOGBOOK_ERROR_FLAGS) | ERR_RAMDiskCorrupt);
        sys_log("ERR_RAMDiskCorrupt", 1);
        for (uint32_t f : {RUNREQ_INITIALISE, RUNREQ_PREVIEW, RUNREQ_RUN})
            rr_put(f, 0);
        rr_put(RUNREQ_END_RUN, 1);
    }
    sys_clear_flags(SYS_OPTIONS, OPT_Allocated);
    sys_set_flags(SYS_STATUS_FLAGS, STAT_BootRecovery);

    boot_connect_slots();
    boot_start_link_service();

    sys_set_control(sys_test_flags(SYS_OPTIONS, OPT_Clock8192) ? 0 : 1);
    sys_set_control(2);
    sys_write_hw_register(SYS_REG_HLB_DIVIDER, 3);
    sys_write_hw_register(SYS_REG_MPB_DIVIDER, 3);
    sys_write_hw_register(SYS_REG_COUNTER_DIVIDER, 1);

    init_boards();

    sys_set_control(4);
    sys_set_led(SYS_LED_YELLOW, SYS_LED_OFF, 0, 0);
    unlink(e_path("/sram/.early_veskserver").c_str());

    if (uint8_t *p = rdsk_runparms()) {
        const uint32_t mode = rec_get_u32(p + RUNPARMS_SYNC_MODE);
        if (mode != 1 && mode != 6) {
            rr_put(RUNREQ_PREVIEW, 0);
            rr_put(RUNREQ_RUN, 0);
            rec_put_u16(p + RUNPARMS_REMOTE_SUSPENDED, 1);
        }
    }

    boot_check_card();

    const bool failed = boot_recover_test() != 0;
    sys_clear_flags(SYS_STATUS_FLAGS, STAT_BootRecovery);
    sys_clear_flags(SYS_ERROR_FLAGS, ERR_PCMAccess);
    if (!failed)
        sys_set_flags(SYS_STATUS_FLAGS, STAT_RunRequestChanged);
}

}  // namespace

extern "C" void trap_sigsegv(int)
{
    static const char line[] = "Signal Trap of SIGSEGV\n";
    trap_common(line, sizeof line - 1);
}

extern "C" void trap_sigill(int)
{
    static const char line[] = "Signal Trap of SIGILL\n";
    trap_common(line, sizeof line - 1);
}

extern "C" const BootKind *boot_kind_table(int edition, int *count)
{
    if (edition == 2) {
        *count = static_cast<int>(sizeof kLiteKinds / sizeof kLiteKinds[0]);
        return kLiteKinds;
    }
    *count = static_cast<int>(sizeof kFullKinds / sizeof kFullKinds[0]);
    return kFullKinds;
}

extern "C" const BootKind *boot_find_kind(int edition, const char *name)
{
    int n = 0;
    const BootKind *t = boot_kind_table(edition, &n);
    for (int i = 0; i < n && name; ++i)
        if (strncmp(name, t[i].prefix, strlen(t[i].prefix)) == 0)
            return &t[i];
    return nullptr;
}

extern "C" void boot_fatal(const char *message)
{
    const char *why = strerror(errno);
    if (FILE *f = fopen(e_path("/tmp/eserver.log").c_str(), "we+")) {
        fprintf(f, "%s: %s\n", message, why);
        fclose(f);
    }
    fprintf(stderr, "%s: %s\n", message, why);
    e_sv_exit(g_sv, 1);
}

extern "C" int boot_read_hardware_database(int edition)
{
    e_Tab *t = tab_open(e_path("/var/state/hw.txt").c_str());
    if (!t)
        boot_fatal("Couldn't read hardware database (/var/state/hw.txt)");
    // The board's name column: "tcename" on the device, "name" in the simulator's list.
    const char *name_col = tab_column_index(t, "tcename") >= 0 ? "tcename" : "name";
    const bool has_visible = tab_column_index(t, "tcevisible") >= 0;
    int used = 0;
    bool told = false;
    for (int line = 1; tab_goto_line(t, line); ++line) {
        const char *name = tab_cell(t, name_col);
        const BootKind *k = boot_find_kind(edition, name);
        if (!k)
            continue;
        if (has_visible) {
            const char *v = tab_cell(t, "tcevisible");
            if (v && *v && strtol(v, nullptr, 10) == 0)
                continue;
        }
        if (used >= SYS_SLOT_COUNT) {
            if (!told)
                sys_logf(1, "Hardware database lists more than %d boards; board %s and later are left out",
                         SYS_SLOT_COUNT, name);
            told = true;
            continue;
        }
        BoardSlot &s = Sys_SlotArray[used];
        const char *addr = tab_cell(t, "address");
        s.address = static_cast<int16_t>(addr ? strtol(addr, nullptr, 10) : 0);
        s.client = -1;
        s.kind = k->kind;
        snprintf(s.name, sizeof s.name, "%s", name);
        s.list_flag = k->list_flag;
        s.row = tab_current_entry(t);
        if (k->on_boot)
            k->on_boot(s.address, used, s.row);
        s.settings_size = k->settings_size;
        ++used;
    }
    tab_close(t);
    return used;
}

extern "C" void boot_check_slot_files(int formatted)
{
    char file[RDSK_NAME_LEN];
    for (int i = 0; i < SYS_SLOT_COUNT; ++i) {
        BoardSlot &s = Sys_SlotArray[i];
        if (!s.kind)
            continue;
        // A name too long for a RAM-disk file name would give a cut name: another slot's file.
        int n = snprintf(file, sizeof file, "\\system\\.%s", s.name);
        if (n < 0 || n >= static_cast<int>(sizeof file)) {
            s.has_settings = 0;
            continue;
        }
        if (formatted && s.settings_size && rdsk_create(file)) {
            if (void *d = rdsk_extend(s.settings_size))
                memset(d, 0, s.settings_size);
        }
        s.has_settings = rdsk_find_file(file, RDSK_QUIET, nullptr) ? 1 : 0;
    }
}

extern "C" void boot_connect_slots(void)
{
    for (int i = 0; i < SYS_SLOT_COUNT; ++i) {
        BoardSlot &s = Sys_SlotArray[i];
        if (!s.kind)
            continue;
        if (s.kind == 1 || s.kind == 2 || s.kind == 255 || s.kind == 4351)
            sys_board_address_hook(s.address, 0);
        // The power board and the CAT ECM link (whose channels the CAT client of the same
        // board serves) have no device type, so no client of their own: nothing to bind, and
        // no reason to stop the device. Their slot keeps client -1.
        if (!app_find_device_type(s.name))
            continue;
        const int id = e_sv_set_connector_slot(g_sv, s.name, i);
        if (id < 0)
            boot_fatal("Couldn't connect to client");
        s.client = static_cast<int16_t>(id);
    }
}

extern "C" int boot_power_down_pending(void) { return g_power_down != 0; }

extern "C" uint32_t boot_repair_data_set(void)
{
    // While a trim stands unfinished the image behind the head is half moved: the repair
    // would take what the card alone can make whole again for areas never made whole, and
    // cut it off.
    return pcm_finish_trim() ? wud_mount_repair() : 0;
}

extern "C" void boot_update_stale_copy(void)
{
    // Run data closed with no end of run pending: the last run ended, and its end-of-run
    // work was done. A copy left out of date since (a range write of the ControlPanel, the
    // copy of a new data set) holds no run that ended abnormally.
    const uint8_t *c = pcm_config_data();
    if (!c || !rec_get_u32(c + PCMCIA_STORAGE_ON) || rec_get_u32(c + PCMCIA_COPY_REMOVABLE) ||
        !rec_get_u32(c + PCMCIA_RUN_DATA_CLOSED) || rr_get(RUNREQ_END_RUN) || rr_get(RUNREQ_RUN))
        return;
    sys_log("PC card: the copy of the data set was left out of date between runs; it is written again", 1);
    Test_make_pcm_removable(nullptr);
}

extern "C" void boot_take_run_request(void)
{
    if (rr_get(RUNREQ_INITIALISE) && rr_get(RUNREQ_RUN))
        rr_put(RUNREQ_END_RUN, 1);
    if (sys_test_flags(SYS_ERROR_FLAGS, ERR_RAMDiskFull | ERR_PCMDiskFull))
        for (uint32_t f : {RUNREQ_INITIALISE, RUNREQ_PREVIEW, RUNREQ_RUN})
            rr_put(f, 0);
}

extern "C" int boot_recover_test(void)
{
    // A test that full storage or an error that cancels the test took back still owes the
    // run the power failure cut short its end-of-run work (on the card: its count as an
    // abnormal run, the copy brought up to date). Only an initialised test does it, and the
    // desktop's next test starts on a new data set: the test is brought up on its data set
    // for that work alone, starts nothing and ends again. Not on a RAM disk that is corrupt
    // or full: the work needs room there, and an initialisation without the data set would
    // make one.
    const bool work_only = !rr_get(RUNREQ_INITIALISE) && rr_get(RUNREQ_END_RUN) &&
                           !sys_test_flags(SYS_ERROR_FLAGS, ERR_RAMDiskFull | ERR_RAMDiskCorrupt) &&
                           pcm_storage_enabled() && wud_file();
    if (!rr_get(RUNREQ_INITIALISE) && !work_only)
        return 0;
    bool failed = false;
    sys_log("\n**RESET_TEST_Start", 1);
    rr_put(RUNREQ_PREVIEW, 0);
    if (work_only)
        rr_put(RUNREQ_RUN, 0);
    Test_initialize(static_cast<int>(rr_get(RUNREQ_RUN)) || work_only);
    if (status(STAT_TestInitialised)) {
        boot_update_stale_copy();
        Test_endrun();
        if (work_only) {
            // Not done (the card still takes no more bytes, say): the request stays, and
            // the next boot tries again.
            sys_log(status(STAT_PostRun) ? "BOOT: the ended test's end-of-run work is still to be done"
                                         : "BOOT: the ended test's end-of-run work is done",
                    1);
        } else if (rr_get(RUNREQ_RUN) && status(STAT_PostRun)) {
            // The interrupted run is not counted yet (the card takes no more bytes, say):
            // a run started over it would end normally and the count would be lost for
            // good. The desktop starts the next run; its request has the work done first.
            sys_log("BOOT: the end-of-run work is still to be done: the run is not started again", 1);
            rr_put(RUNREQ_RUN, 0);
        } else if (rr_get(RUNREQ_RUN)) {
            if (sys_test_flags(SYS_OPTIONS, OPT_WarmReset)) {
                sys_set_flags(SYS_STATUS_FLAGS, STAT_StoppedByErrorReset);
                sys_log("BOOT_TestRunStopped_on_ErrorReset", 1);
            } else {
                sys_set_flags(SYS_STATUS_FLAGS, STAT_StoppedByPowerFail);
                sys_log("BOOT_TestRunStopped_on_PowerFail", 1);
            }
            raise_run_number();
            Test_start(0);
        }
    } else if (!work_only) {
        failed = true;
    }
    if (!rr_get(RUNREQ_INITIALISE))
        Test_end();
    sys_log("\n**RESET_TEST_End\n", 1);
    return failed ? 1 : 0;
}

extern "C" void app_raise_run_number(void) { raise_run_number(); }



extern "C" void boot_startup(e_Server *sv)
{
    g_sv = sv;
    sys_set_server(sv);
    e_map_hw_registers();
    signal(SIGPWR, on_power_signal);
    struct rlimit core {};
    if (getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0) {
        signal(SIGSEGV, trap_sigsegv);
        signal(SIGILL, trap_sigill);
    }

    sys_set_led(SYS_LED_GREEN, SYS_LED_ON, 0, 0);
    sys_set_led(SYS_LED_YELLOW, SYS_LED_ON, 0, 0);
    sys_set_led(SYS_LED_RED, SYS_LED_OFF, 0, 0);
    sys_write_led_file();

    switch (rdsk_map("/dev/ramdisk")) {
    case RDSK_MAP_OK:
        break;
    case RDSK_MAP_SMALL:
        boot_fatal("Qem ramdisk is not of a useful size (at least 1MB)");
    default:
        boot_fatal("Failed to open Qem ramdisk");
    }
    // The run tables through which the data modes hand their storage to the shutdown.
    if (!Sys_PCMRunFileStat &&
        !(Sys_PCMRunFileStat = static_cast<SysPCMRunFileStat *>(calloc(1, sizeof(SysPCMRunFileStat)))))
        boot_fatal("Failed to allocate Sys_PCMRunFileStat");
    if (!Sys_I16StackRunStat &&
        !(Sys_I16StackRunStat = static_cast<SysI16StackRunStat *>(calloc(1, sizeof(SysI16StackRunStat)))))
        boot_fatal("Failed to allocate Sys_I16StackRunStat");
    sys_set_flags(SYS_OPTIONS, OPT_Allocated);

    read_options();
    sv->sample_clock = sys_test_flags(SYS_OPTIONS, OPT_Clock8192) ? 8192 : 10000;

    const int force = (e_reg_read16(kRegStatus) & 1) == 0;
    uint16_t requested = 0;
    const int formatted = rdsk_mount(force, &requested);
    sys_map_logbook(rdsk_logbook());
    if (!rdsk_logbook() || !rdsk_runreq() || !rdsk_runparms())
        boot_fatal("Failed to allocate gsm");
    if (sys_test_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu))
        sys_set_led(SYS_LED_RED, SYS_LED_ON, 0, 0);
    if (formatted || requested)
        sys_log("\nCTRL_RamDiskFormat", 0);
    if (const uint32_t cut = rdsk_mount_cut())
        sys_logf(1, "RDSK: %lu bytes that no file held given back: an update of the store was cut short",
                 static_cast<unsigned long>(cut));
    if (!formatted)
        boot_repair_data_set();
    sys_log("", 0);
    sys_logf(1, "BOOT_%s (%s)", "v4.8", boot_version);

    if (sys_test_flags(SYS_OPTIONS, OPT_WarmReset)) {
        sys_log("BOOT_SoftReset", 1);
        sys_set_flags(SYS_ERROR_FLAGS, ERR_WarmBoot);
    } else {
        sys_log("BOOT_PowerFail", 1);
    }

    boot_read_hardware_database(sv->edition);
    boot_check_slot_files(formatted);
    load_llb_code();
    boot_resume();
}
