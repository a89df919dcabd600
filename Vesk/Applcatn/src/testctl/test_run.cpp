// The test run: run start, the run loop, run stop and the test end.
#include "applcatn/test_run.h"
#include "applcatn/expmod.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <string>

#include "applcatn/frame.h"
#include "applcatn/node.h"
#include "applcatn/pcmcia.h"
#include "applcatn/prof.h"
#include "applcatn/rdsk.h"
#include "applcatn/remote.h"
#include "applcatn/runstat.h"
#include "applcatn/shell.h"
#include "applcatn/sv_diogps.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/sysutls.h"
#include "applcatn/test_boards.h"
#include "applcatn/test_init.h"
#include "applcatn/wud.h"
#include "vbus/e_server.h"
#include "vbus/filter.h"
#include "vbus/sv_legacy.h"
#include "vesk/e_sys.h"
#include "vesk/e_yub.h"
#include "vesk/e_crash.h"
#include "vesk/e_report.h"

// Runs a test from start to stop on the globals declared here. Test_start loads and configures the
// boards, runs the batch script, builds the device and module slots from the engine profile it
// names, resets and starts the boards and arms the master clock. Test_run_pass is then called
// repeatedly: it polls the devices, feeds queued frames to ready modules and turns clock ticks
// into whole seconds of run time. Test_stop halts the clock and boards, finishes and frees the
// slots and closes the run's data, and Test_end clears every status flag and drops the yub file.
TestSlotMasks Test_slot_masks;

namespace {

// ---- run state ----
uint32_t g_device_count;
uint32_t g_module_count;
DeviceSlot *g_devices;
ModuleSlot *g_modules;
uint16_t g_pipe_5x;

// Master clock bookkeeping.
uint32_t g_ticks_per_second = 10000;
uint32_t g_accumulator;
uint16_t g_tick_reference;
bool g_clock_seen;
bool g_last_read_zero;
bool g_no_clock_running;
struct timeval g_no_clock_start;
// Microseconds since g_no_clock_start; reset to 0 whenever a tick read returns ticks.
long long g_no_clock_elapsed; // microseconds, as last measured by a pass
uint32_t g_run_time;
char *g_elapsed_keyword; // value of "DF_ElapsedTimeRun_%hu" (20 bytes), or null
// A preview is being started or goes on: nothing it makes goes to the PC card.
bool g_previewing;

// Set-ups that test builds register by name.
struct ExtraSetup {
    char name[32];
    void (*setup)(void *, Profile *);
};
// Filled by Test_register_setup; a null setup marks a free entry, so at most eight names are held
// at once.
ExtraSetup g_extra[8];

// Returns the setup registered under text, or null for null text or an unknown name, so callers
// fall back to treating text as an address for the shell.
void (*extra_setup(const char *text))(void *, Profile *)
{
    if (!text)
        return nullptr;
    for (const ExtraSetup &e : g_extra)
        if (e.setup && strcmp(e.name, text) == 0)
            return e.setup;
    return nullptr;
}

uint8_t *runparms() { return rdsk_runparms(); }

uint32_t sync_mode()
{
    const uint8_t *p = runparms();
    // With no run-parameter record the mode reads as SYNC_INTERNAL.
    return p ? rec_get_u32(p + RUNPARMS_SYNC_MODE) : static_cast<uint32_t>(SYNC_INTERNAL);
}

std::string short_name()
{
    return rdsk_runparms_text(RUNPARMS_SHORT_NAME, RUNPARMS_SHORT_NAME_LEN);
}

// Keeps the run time both here and in the ram disk's run-parameter record, when that record
// exists.
void set_run_time(uint32_t seconds)
{
    g_run_time = seconds;
    if (uint8_t *p = runparms())
        rec_put_u32(p + RUNPARMS_RUN_TIME, seconds);
}

e_YubFile *yub()
{
    e_Server *sv = sys_server();
    return sv ? sv->yub : nullptr;
}

// False when there is no server, so keywords are then still written.
bool wud_off()
{
    e_Server *sv = sys_server();
    return sv && sv->wud_off;
}

void locked_finish_pending()
{
    if (e_Server *sv = sys_server()) {
        e_sv_legacy_lock(sv);
        e_sv_finish_pending_ops(sv);
        e_sv_legacy_unlock(sv);
    }
}

// A profile key holding a decimal count; false when absent or not a count.
bool engine_count(Profile *engine, const char *key, uint32_t limit, uint32_t *out)
{
    const char *text = prof_get(engine, key);
    if (!text)
        return false;
    char *end = nullptr;
    const unsigned long v = strtoul(text, &end, 10);
    // Rejects empty text, trailing characters, text starting with a minus sign and values above
    // limit; e.g. "12x" or "-1" give false.
    if (end == text || *end || text[0] == '-' || v > limit)
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// True when the address text names nothing ("0x0", empty, or no hexadecimal number).
bool zero_address(const char *text)
{
    if (!text)
        return true;
    char *end = nullptr;
    // Base 16 accepts an optional "0x" prefix, so "0x0" and "0" both give 0 and count as naming
    // nothing.
    const unsigned long long v = strtoull(text, &end, 16);
    return end == text || v == 0;
}

// The engine profile's key of device or module i: kind "Dev" or "Mod", then i, then what
// ("Init" or "Profile").
const char *slot_key(Profile *engine, const char *kind, uint32_t i, const char *what)
{
    char key[40];
    // For example kind "Dev", i 3 and what "Init" give the key "Dev3Init".
    snprintf(key, sizeof key, "%s%lu%s", kind, static_cast<unsigned long>(i), what);
    return prof_get(engine, key);
}

// The profile that the batch made for device or module i; null when the key names none
// (reported with line) or the shell knows no such profile.
Profile *slot_profile(Profile *engine, const char *kind, uint32_t i, unsigned long line)
{
    const char *text = slot_key(engine, kind, i, "Profile");
    if (zero_address(text)) {
        e_report(line, TEST_SOURCE, ERR_BadRequest);
        return nullptr;
    }
    return shell_lookup_profile(text);
}

// ---- board steps, each family only when it has boards in the test ----
const TestSlotMasks &M() { return Test_slot_masks; }
// Both thermocouple and bus boards are handled as one mask per family, so either half being set
// runs the step.
uint32_t tc_mask() { return M().tc1 | M().tc2; }
uint32_t bus_mask() { return M().bus1 | M().bus2; }

// Moves the settings of the test's slots between the setup's transducer files and their
// working copies (load: into the working copies). Every slot of the test had its transducer
// file at the initialisation; one that copies nothing now lost a file since, and the run
// goes on with that board's settings as they were, so the log says which slots.
void copy_test_slot_settings(bool load)
{
    // Example: all 0x05 and copied 0x01, with slot 2 having settings, give missed 0x04 and the log
    // line "Slot settings not loaded for slots 0x00000004"; slots without settings are never
    // counted as missed.
    const uint32_t all = M().all;
    const uint32_t copied = load ? sys_load_slot_settings(all) : sys_save_slot_settings(all);
    uint32_t missed = 0;
    for (int i = 0; i < SYS_SLOT_COUNT; ++i)
        if ((all & (1u << i)) && Sys_SlotArray[i].settings_size && !(copied & (1u << i)))
            missed |= 1u << i;
    if (missed)
        sys_logf(0, "Slot settings not %s for slots 0x%08lX", load ? "loaded" : "saved",
                 static_cast<unsigned long>(missed));
}

void configure_boards()
{
    if (M().mpb) MPB_E10_configure_channels(M().mpb, 1);
    if (M().dio) DIOQX01_configure_channels(M().dio, 1);
    if (M().udb) UDBQX01_configure_channels(M().udb, 1);
    if (M().hlb) HLBQX01_configure_channels(M().hlb, 1);
    if (M().hls) {
        // Only the expiration-time call is made under the server's legacy lock; Test_start sets it
        // to 4 again once the start is done.
        if (e_Server *sv = sys_server()) e_sv_legacy_lock(sv);
        HLSQX01_set_expiration_time(M().hls, 0);
        if (e_Server *sv = sys_server()) e_sv_legacy_unlock(sv);
        HLSQX01_excite_channels(M().hls, 1);
        HLSQX01_filter_channels(M().hls, 1);
    }
    if (M().brg) {
        BRGQX01_excite_channels(M().brg, 1);
        BRGQX01_filter_channels(M().brg, 1);
    }
    if (M().llb) {
        LLBQX01_configure_channels(M().llb, 1);
        LLBQX01_filter_channels(M().llb, 1, 1);
    }
    // The ITB and VBB calls take the combined mask rather than one board's slot mask.
    if (tc_mask()) ITBQX01_configure_channels(tc_mask(), 1);
    if (bus_mask()) VBBQX01_configure_channels(bus_mask(), 1);
}

void scale_boards()
{
    if (M().mpb) MPB_E10_load_channel_scaling(M().mpb, 1);
    if (M().dio) DIOQX01_load_channel_scaling(M().dio, 1);
    if (M().udb) UDBQX01_load_channel_scaling(M().udb, 1);
    if (M().hlb) HLBQX01_load_channel_scaling(M().hlb, 1);
    if (M().hls) HLSQX01_center_channels(M().hls, 1);
    if (M().brg) BRGQX01_center_channels(M().brg, 1);
    if (M().llb) LLBQX01_center_channels(M().llb, 1);
    if (tc_mask()) ITBQX01_load_channel_scaling(tc_mask(), 1);
    if (bus_mask()) VBBQX01_load_channel_scaling(bus_mask(), 1);
}

void stop_boards()
{
    if (M().mpb) MPB_E10_stop_channels(M().mpb);
    if (M().dio) DIOQX01_stop_channels(M().dio);
    if (M().udb) UDBQX01_stop_channels(M().udb);
    if (M().hlb) HLBQX01_stop_channels(M().hlb);
    if (M().hls) HLSQX01_stop_channels(M().hls);
    if (M().brg) BRGQX01_stop_channels(M().brg);
    if (M().llb) LLBQX01_stop_channels(M().llb);
    if (tc_mask()) ITBQX01_stop_channels(tc_mask());
    if (bus_mask()) VBBQX01_stop_channels(bus_mask());
}

void start_boards()
{
    if (M().mpb) MPB_E10_start_channels(M().mpb, 1, 1);
    if (M().dio) DIOQX01_start_channels(M().dio, 1);
    if (M().udb) UDBQX01_start_channels(M().udb, 1);
    if (M().hlb) HLBQX01_start_channels(M().hlb, 1, 1);
    if (M().hls) HLSQX01_start_channels(M().hls, 1, 1);
    if (M().brg) BRGQX01_start_channels(M().brg, 1);
    if (M().llb) LLBQX01_start_channels(M().llb, 1, 1);
    if (tc_mask()) ITBQX01_start_channels(tc_mask(), 1);
    if (bus_mask()) VBBQX01_start_channels(bus_mask(), 1);
}

// The low-level reset of the register-mapped boards.
void reset_boards()
{
    // The green and yellow LEDs are swapped for the length of the reset and swapped back after it.
    sys_set_led(SYS_LED_GREEN, SYS_LED_OFF, 0, 0);
    sys_set_led(SYS_LED_YELLOW, SYS_LED_ON, 0, 0);
    if (M().mpb) MPB_E10_prepare_reset(M().mpb);
    if (M().hlb) HLBQX01_prepare_reset(M().hlb);
    // The control value depends on the OPT_Clock8192 option: 0 when it is set, 1 otherwise.
    sys_set_control(sys_test_flags(SYS_OPTIONS, OPT_Clock8192) ? 0 : 1);
    // A failed LLB FPGA reset is reported but the reset still goes on to end_reset for every board
    // family.
    if (M().llb && !LLBQX01_reset_fpga(M().llb)) {
        sys_log("LLB FPGA reset failed! (ECN 1239 is required for LLB operation)", 0);
        e_report(2803, TEST_SOURCE, ERR_Internal);
    }
    sys_set_led(SYS_LED_GREEN, SYS_LED_ON, 0, 0);
    sys_set_led(SYS_LED_YELLOW, SYS_LED_OFF, 0, 0);
    if (M().mpb) MPB_E10_end_reset(M().mpb);
    if (M().hlb) HLBQX01_end_reset(M().hlb);
    if (M().llb) LLBQX01_end_reset(M().llb);
}

void set_run_requests(uint32_t preview, uint32_t run)
{
    if (uint8_t *rq = rdsk_runreq()) {
        rec_put_u32(rq + RUNREQ_PREVIEW, preview);
        rec_put_u32(rq + RUNREQ_RUN, run);
    }
}

long long micros_between(const struct timeval &a, const struct timeval &b)
{
    // Example: a {10 s, 999900 us} and b {11 s, 100 us} give 1000000 - 999800 = 200 microseconds.
    return (static_cast<long long>(b.tv_sec) - a.tv_sec) * 1000000LL + (b.tv_usec - a.tv_usec);
}

void reset_no_clock_timer()
{
    g_no_clock_running = false;
    g_no_clock_elapsed = 0;
}

void free_nodes()
{
    // The node table is only freed while holding node_table_sem.
    sem_wait(&node_table_sem);
    node_table_free();
    sem_post(&node_table_sem);
}

// Frees the slots, their states and subscriptions (finishing the modules first when
// asked) and, when asked, the node table.
void free_run(bool call_finish, bool nodes)
{
    // Modules without a work list were never set up (or were left out of a preview) and are
    // skipped, so their finish is not called.
    for (uint32_t i = 0; g_modules && i < g_module_count; ++i) {
        ModuleSlot *m = &g_modules[i];
        if (!m->work)
            continue;
        // finish is only called when the caller asks and the module has both a finish callback and
        // a state.
        if (call_finish && m->finish && m->state)
            m->finish(m->state);
        // Subscriptions are only freed when the slot still points at itself, the same integrity
        // check the run loop makes.
        if (m->self == m)
            frame_free_subscriptions(m);
        // Frames still queued in the work list are freed before the list itself.
        while (auto *f = static_cast<DataFrame *>(list_pop(m->work)))
            frame_free(f);
        list_free(m->work);
        m->work = nullptr;
    }
    free(g_modules);
    g_modules = nullptr;
    g_module_count = 0;
    for (uint32_t i = 0; g_devices && i < g_device_count; ++i) {
        DeviceSlot *d = &g_devices[i];
        // Each device's free callback gets its state, when both exist.
        if (d->free && d->state)
            d->free(d->state);
    }
    free(g_devices);
    g_devices = nullptr;
    g_device_count = 0;
    if (nodes)
        free_nodes();
}

// Sets every device and module up from the engine profile the script named. False when
// the start must give up (reported).
bool set_up_slots(bool preview)
{
    Profile *engine = shell_engine_profile();
    uint32_t devices = 0, modules = 0, five = 0;
    // The counts are capped at 4096 devices, 65536 modules and a 5x pipe frame size of 0xFFFF; any
    // key missing or out of range ends the start.
    if (!engine || !engine_count(engine, "NumDevices", 4096, &devices) ||
        !engine_count(engine, "NumModules", 65536, &modules) ||
        !engine_count(engine, "PipeFrameSize_5x", 0xFFFF, &five)) {
        sys_log("Test start: the batch script named no engine profile with the device and module counts", 0);
        e_report(1830, TEST_SOURCE, ERR_BadRequest);
        return false;
    }
    g_pipe_5x = static_cast<uint16_t>(five);
    // At least one device slot is allocated so g_devices is non-null even for zero devices, while
    // g_device_count stays 0.
    g_devices = static_cast<DeviceSlot *>(calloc(devices ? devices : 1, sizeof(DeviceSlot)));
    if (!g_devices) {
        e_report(1837, TEST_SOURCE, ERR_Memory);
        return false;
    }
    g_device_count = devices;
    // With zero modules g_modules stays null and the module loops do nothing.
    if (modules) {
        g_modules = static_cast<ModuleSlot *>(calloc(modules, sizeof(ModuleSlot)));
        if (!g_modules) {
            e_report(1843, TEST_SOURCE, ERR_Memory);
            return false;
        }
        g_module_count = modules;
    }
    if (!node_table_create())
        return false;
    // All devices are set up before any module, each with its own profile that is deleted right
    // after its setup call whether that succeeded or not.
    for (uint32_t i = 0; i < devices; ++i) {
        DeviceSlot *d = &g_devices[i];
        d->self = d;
        const char *init = slot_key(engine, "Dev", i, "Init");
        if (zero_address(init)) {
            e_report(1877, TEST_SOURCE, ERR_BadRequest);
            return false;
        }
        // Any failure returns with the slots filled so far; Test_start then frees them with
        // free_run.
        Profile *p = slot_profile(engine, "Dev", i, 1882);
        if (!p)
            return false;
        const bool called = shell_call_setup(init, d, p);
        prof_delete(p);
        if (!called)
            return false;
    }
    for (uint32_t i = 0; i < modules; ++i) {
        ModuleSlot *m = &g_modules[i];
        m->self = m;
        const char *init = slot_key(engine, "Mod", i, "Init");
        // A name registered with Test_register_setup takes precedence; only otherwise must the
        // init text be a nonzero address for the shell to call.
        void (*own)(void *, Profile *) = extra_setup(init);
        if (!own && zero_address(init)) {
            e_report(1907, TEST_SOURCE, ERR_BadRequest);
            return false;
        }
        Profile *p = slot_profile(engine, "Mod", i, 1913);
        if (!p)
            return false;
        // A preview stores nothing: a module that keeps data in the data set or writes it
        // to the PC card takes no part. One whose profile does not say that it stores
        // nothing ("DataStorage" 0) is taken to store: set up, a data mode would add its
        // areas to the last run's data set.
        const char *storage = prof_get(p, "DataStorage");
        const char *card = prof_get(p, "PCMStorage");
        // Example: "DataStorage" absent means stores; "DataStorage" "0" with "PCMStorage" absent
        // or "0" means it does not store.
        const bool stores =
            !storage || strtol(storage, nullptr, 10) != 0 || (card && strtol(card, nullptr, 10) != 0);
        bool called = true;
        // Only a module that gets a work list takes part in the run passes and in free_run, so a
        // storing module in a preview is left out entirely.
        if (!(stores && preview)) {
            m->work = list_new();
            if (!m->work) {
                prof_delete(p);
                return false;
            }
            if (own)
                own(m, p);
            else
                called = shell_call_setup(init, m, p);
        }
        prof_delete(p);
        if (!called)
            return false;
    }
    // Profiles are released here only on success; on failure Test_start releases them.
    shell_release_profiles();
    return true;
}

const char *mode_word(uint32_t mode)
{
    // Each word ends in a space so it prefixes the start log line, e.g. "Master TEST_RunStart #7";
    // unknown modes add nothing.
    switch (mode) {
    case SYNC_SLAVE: return "Slave ";
    case SYNC_MASTER: return "Master ";
    case SYNC_DRAVON_MASTER: return "Dravon Master ";
    case SYNC_GPS_MASTER: return "GPS Master ";
    case SYNC_GPS: return "GPS ";
    default: return "";
    }
}

} // namespace

extern "C" {

uint16_t Test_pipe_frame_size_5x(void) { return g_pipe_5x; }
int Test_previewing(void) { return g_previewing ? 1 : 0; }
// Uses the 5x pipe frame size read by the last start, which is 0 from the start of Test_start
// until set_up_slots reads it.
uint32_t Test_frame_size(float rate) { return frame_size_for_rate(rate, g_pipe_5x); }
uint32_t Test_run_time(void) { return g_run_time; }
uint32_t Test_device_count(void) { return g_device_count; }
uint32_t Test_module_count(void) { return g_module_count; }
DeviceSlot *Test_device_slots(void) { return g_devices; }
ModuleSlot *Test_module_slots(void) { return g_modules; }

void Test_register_setup(const char *name, void (*setup)(void *slot, Profile *profile))
{
    // Null names, names of 32 or more characters and names starting with "0x" are refused, so a
    // registered name never reads as a hexadecimal address text.
    if (!name || strlen(name) >= sizeof g_extra[0].name || strncmp(name, "0x", 2) == 0)
        return;
    for (ExtraSetup &e : g_extra)
        if (e.setup && strcmp(e.name, name) == 0) {
            e.setup = setup;
            return;
        }
    if (!setup)
        return;
    // A new name goes into the first free entry; when all eight are taken it is dropped without
    // notice.
    for (ExtraSetup &e : g_extra)
        if (!e.setup) {
            strcpy(e.name, name);
            e.setup = setup;
            return;
        }
}

uint16_t Test_run_number(void)
{
    const uint8_t *p = runparms();
    // Reads 0 when there is no run-parameter record.
    return p ? rec_get_u16(p + RUNPARMS_RUN_NUMBER) : 0;
}

int Test_start(int preview)
{
    const uint16_t n = Test_run_number();
    const bool run = preview == 0;
    g_previewing = !run;
    if (run)
        sys_logf(1, "\nPREP_RunStart #%u", n);
    else
        sys_logf(1, "\nPREP_PreviewStart #%u", n + 1u);

    if (!rdsk_verify_checksums(RDSK_REPORT, nullptr)) {
        e_report(1760, TEST_SOURCE, ERR_RAMDiskCorrupt);
        return 0;
    }
    // The PC card run-file counters are cleared for previews as well as runs.
    if (Sys_PCMRunFileStat) {
        Sys_PCMRunFileStat->file_count = 0;
        Sys_PCMRunFileStat->buffer_count = 0;
    }
    if (run && pcm_storage_enabled() && !pcm_prepare_run_start())
        return 0;

    // Whatever a start that gave up left behind goes now.
    if (g_devices || g_modules)
        free_run(false, true);
    set_run_time(0);
    g_accumulator = 0;
    g_elapsed_keyword = nullptr;
    g_pipe_5x = 0;
    node_reset_count();

    // Slot settings are loaded into the working copies before the boards are configured and saved
    // back after scaling.
    copy_test_slot_settings(true);
    configure_boards();

    e_YubFile *y = yub();
    if (run) {
        if (y) {
            e_yub_test_start(y, n);
            e_yub_test_groups(y);
            e_yub_xml_tag(y, "core:test_count", "%u", n);
            const std::string desc = rdsk_runparms_text(RUNPARMS_DESCRIPTION, RUNPARMS_DESCRIPTION_LEN);
            e_yub_xml_tag(y, "core:description", "%s", desc.c_str());
        }
        // The re-zero report; with no re-zeroed channel it holds the run number only.
        char text[32];
        // With no re-zeroed channel the report is only "Run# <n>\r\n", e.g. "Run# 7\r\n", kept as
        // a keyword with its terminator.
        snprintf(text, sizeof text, "Run# %hu\r\n", n);
        if (!wud_off()) {
            char name[32];
            snprintf(name, sizeof name, "DF_XdcrRezero_%hu", n);
            wud_set_keyword(nullptr, name, text, static_cast<uint32_t>(strlen(text) + 1));
        }
        std::string flat = text;
        // Each CRLF becomes "; " for the XML tag, so "Run# 7\r\n" becomes "Run# 7; ".
        for (size_t at; (at = flat.find("\r\n")) != std::string::npos;)
            flat.replace(at, 2, "; ");
        if (y)
            e_yub_xml_tag(y, "kelto:transducer_rezero", "%s", flat.c_str());
    }

    scale_boards();
    copy_test_slot_settings(false);

    // A stop caused by an error reset or power fail carries over as the matching Continues flag
    // for this run; both Stopped flags are then cleared.
    const bool error_reset = sys_test_flags(SYS_STATUS_FLAGS, STAT_StoppedByErrorReset) != 0;
    const bool power_fail = sys_test_flags(SYS_STATUS_FLAGS, STAT_StoppedByPowerFail) != 0;
    if (error_reset)
        sys_set_flags(SYS_STATUS_FLAGS, STAT_ContinuesErrorReset);
    else
        sys_clear_flags(SYS_STATUS_FLAGS, STAT_ContinuesErrorReset);
    if (power_fail)
        sys_set_flags(SYS_STATUS_FLAGS, STAT_ContinuesPowerFail);
    else
        sys_clear_flags(SYS_STATUS_FLAGS, STAT_ContinuesPowerFail);
    sys_clear_flags(SYS_STATUS_FLAGS, STAT_StoppedByErrorReset | STAT_StoppedByPowerFail);

    stop_boards();
    locked_finish_pending();

    // The batch path is built from the short name, e.g. "\batch\T1.bat" for short name "T1".
    const std::string batch = "\\batch\\" + short_name() + ".bat";
    if (!shell_run_batch(batch.c_str())) {
        shell_release_profiles();
        return 0;
    }
    if (!set_up_slots(!run)) {
        shell_release_profiles();
        free_run(false, true);
        return 0;
    }
    if (run && y)
        e_yub_test_channels(y);

    // The Dravon master is stopped before the board reset and started again after it, with record
    // mode only for a real run.
    sys_set_control(5);
    const bool dravon = sync_mode() == SYNC_DRAVON_MASTER;
    if (dravon)
        dravon_stop();
    linux_yield();
    reset_boards();
    linux_poke_mpb_serial();
    if (dravon) {
        if (run)
            dravon_set_record_mode(1);
        dravon_start();
    }

    // The tick rate follows the same OPT_Clock8192 option as reset_boards; reading the tick
    // counter here discards ticks counted so far.
    g_ticks_per_second = sys_test_flags(SYS_OPTIONS, OPT_Clock8192) ? 8192u : 10000u;
    g_accumulator = 0;
    (void)sys_msr_ticks(&g_tick_reference);

    // Devices start before the boards so their start callbacks run before any board channel is
    // started.
    for (uint32_t i = 0; i < g_device_count; ++i)
        if (g_devices[i].start)
            g_devices[i].start(g_devices[i].state);

    // With a server, boards start under the legacy lock after the filter chains are rebuilt and
    // pending operations finished, and before the legacy reconfigure.
    if (e_Server *sv = sys_server()) {
        e_sv_legacy_lock(sv);
        e_sv_rebuild_filter_chains(sv);
        e_sv_finish_pending_ops(sv);
        start_boards();
        e_sv_legacy_reconfigure(sv);
        e_sv_legacy_unlock(sv);
    } else {
        start_boards();
    }

    if (run) {
        char name[40];
        snprintf(name, sizeof name, "DF_ElapsedTimeRun_%hu", n);
        // The reader takes the run keywords by their fixed 24-byte name fields; the run loop
        // rewrites the 20-byte value in place.
        static const char kElapsed[20] = "0";
        if (wud_base())
            g_elapsed_keyword = reinterpret_cast<char *>(
                wud_keyword_value(wud_add_keyword_sized(kElapsed, sizeof kElapsed, name, 24, sizeof kElapsed, 0)));
        test_power_status_keyword(n);
        char when[64];
        const time_t now = time(nullptr);
        struct tm local;
        // The start time is local time in ISO 8601 form with a numeric offset; if it cannot be
        // formatted, a fixed error text is stored instead.
        if (!localtime_r(&now, &local) || strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S%z", &local) == 0)
            snprintf(when, sizeof when, "Failed to format date!");
        if (y)
            e_yub_xml_tag(y, "core:start_time", "%s", when);
        if (!wud_off()) {
            snprintf(name, sizeof name, "DF_StartRunTime_%hu", n);
            const uint32_t length = static_cast<uint32_t>(strlen(when) + 1);
            if (wud_base())
                wud_add_keyword_sized(when, length, name, 24, length, 0);
        }
    }

    const uint32_t mode = sync_mode();
    if (run)
        sys_logf(1, "%sTEST_RunStart #%u", mode_word(mode), n);
    else
        sys_logf(1, "%sTEST_PreviewStart #%u", mode_word(mode), n + 1u);
    if (run && y)
        e_yub_test_start_done(y);

    locked_finish_pending();
    if (M().hls) {
        if (e_Server *sv = sys_server()) e_sv_legacy_lock(sv);
        HLSQX01_set_expiration_time(M().hls, 4);
        if (e_Server *sv = sys_server()) e_sv_legacy_unlock(sv);
    }

    // Rows are indexed by synchronisation mode and each row's three codes go to sys_set_control in
    // order.
    static const int kCodes[7][3] = {{0, 0, 0},   {10, 6, 2}, {10, 6, 3}, {10, 7, 2},
                                     {10, 7, 2}, {11, 6, 3}, {11, 6, 3}};
    // Modes outside SYNC_INTERNAL to SYNC_GPS end the start with a report.
    if (mode < SYNC_INTERNAL || mode > SYNC_GPS) {
        sys_logf(0, "Test start: synchronisation mode %lu", static_cast<unsigned long>(mode));
        e_report(2132, TEST_SOURCE, ERR_BadRequest);
        return 0;
    }
    for (int code : kCodes[mode])
        sys_set_control(code);

    expmod_wait_idle();
    // Clock tracking restarts here so the first pass waits for the clock again.
    g_clock_seen = false;
    g_last_read_zero = false;
    reset_no_clock_timer();
    if (mode == SYNC_GPS_MASTER || mode == SYNC_GPS)
        gps_timing_start();
    sys_set_control(4);

    // The Preview flag set here is what Test_stop reads to tell a preview from a run.
    sys_set_flags(SYS_STATUS_FLAGS, run ? STAT_RunStarted : STAT_Preview);
    e_msleep(5);
    (void)sys_msr_ticks(&g_tick_reference);
    return 1;
}

void Test_run_pass(void)
{
    if (sys_test_flags(SYS_STATUS_FLAGS, STAT_Shutdown))
        return;
    uint32_t ticks = 0;
    // Until the first nonzero tick read the pass only sets STAT_WaitingForClock and returns,
    // without polling devices or modules.
    if (!g_clock_seen) {
        ticks = sys_msr_ticks(&g_tick_reference);
        if (ticks == 0) {
            sys_set_flags(SYS_STATUS_FLAGS, STAT_WaitingForClock);
            return;
        }
        g_clock_seen = true;
        sys_clear_flags(SYS_STATUS_FLAGS, STAT_WaitingForClock);
        reset_no_clock_timer();
        g_last_read_zero = false;
    } else if (g_last_read_zero && g_no_clock_running && g_no_clock_elapsed > 1000) {
        set_run_requests(0, 0);
        sys_set_flags(SYS_STATUS_FLAGS, STAT_RunRequestChanged);
        sys_log("** No MSR Clock", 0);
        return;
    }

    for (uint32_t i = 0; i < g_device_count; ++i) {
        DeviceSlot *d = &g_devices[i];
        // A slot that no longer points at itself is reported and ends the pass before any later
        // slot is handled.
        if (d->self != d) {
            sys_log_mismatch(reinterpret_cast<unsigned long>(d->self), reinterpret_cast<unsigned long>(d));
            e_report(2221, TEST_SOURCE, ERR_Internal);
            return;
        }
        if (d->poll)
            d->poll(d->state);
    }

    for (uint32_t i = 0; i < g_module_count; ++i) {
        ModuleSlot *m = &g_modules[i];
        if (!m->work)
            continue;
        if (m->self != m) {
            sys_log_mismatch(reinterpret_cast<unsigned long>(m->self), reinterpret_cast<unsigned long>(m));
            e_report(2235, TEST_SOURCE, ERR_Internal);
            return;
        }
        // A module is processed only when every subscribed bit is ready and it has a process
        // callback.
        if (memcmp(m->ready, m->subscribed, sizeof m->ready) != 0 || !m->process)
            continue;
        for (FrameSubscription *s = m->first_sub; s; s = s->module_next) {
            if (s->self != s) {
                sys_log_mismatch(reinterpret_cast<unsigned long>(s->self), reinterpret_cast<unsigned long>(s));
                e_report(2244, TEST_SOURCE, ERR_Internal);
                return;
            }
            // Each subscription passes at most one frame per pass, and its ready bit is cleared
            // once its queue is empty; word & 7 selects one of the eight ready words.
            if (void *f = list_pop(s->queue))
                list_append(m->work, f);
            if (!list_first(s->queue))
                m->ready[s->word & 7] &= ~s->bit;
        }
        m->process(m->state, m->work);
        // process must consume the whole work list; frames left in it are reported and freed.
        if (list_first(m->work)) {
            e_report(2258, TEST_SOURCE, ERR_Internal);
            while (auto *f = static_cast<DataFrame *>(list_pop(m->work)))
                frame_free(f);
        }
    }

    uint32_t now_ticks = sys_msr_ticks(&g_tick_reference);
    struct timeval now;
    // The first zero read starts the no-clock timer; later zero reads measure it and, past 1000
    // microseconds, read the counter once more before the next pass judges the clock lost.
    if (now_ticks) {
        reset_no_clock_timer();
    } else if (!g_no_clock_running) {
        e_sv_gettime(&g_no_clock_start);
        g_no_clock_running = true;
        g_no_clock_elapsed = 0;
    } else {
        e_sv_gettime(&now);
        g_no_clock_elapsed = micros_between(g_no_clock_start, now);
        if (g_no_clock_elapsed > 1000) {
            now_ticks = sys_msr_ticks(&g_tick_reference);
            if (now_ticks)
                reset_no_clock_timer();
        }
    }
    g_last_read_zero = now_ticks == 0;
    // ticks holds the first read only in the pass where the clock was first seen; otherwise it is
    // just this pass's read.
    ticks += now_ticks;

    g_accumulator += ticks;
    // Whole seconds move from the accumulator to the run time; e.g. at 10000 ticks per second,
    // 9500 + 1200 = 10700 adds one second and leaves 700.
    while (g_accumulator >= g_ticks_per_second) {
        set_run_time(g_run_time + 1);
        g_accumulator -= g_ticks_per_second;
        // The elapsed-time keyword is only rewritten during a run, never during a preview, and
        // never past its 20 bytes.
        if (g_elapsed_keyword && sys_test_flags(SYS_STATUS_FLAGS, STAT_RunStarted))
            snprintf(g_elapsed_keyword, 20, "%lu", static_cast<unsigned long>(g_run_time));
    }
}

void Test_stop(void)
{
    // The Preview flag must be read before the status flags are cleared on the next line.
    const bool preview = sys_test_flags(SYS_STATUS_FLAGS, STAT_Preview) != 0;
    const bool run = !preview;
    // Finishing modules may still add areas, which a preview never puts on the card.
    g_previewing = preview;
    sys_clear_flags(SYS_STATUS_FLAGS, STAT_RunStarted | STAT_WaitingForClock | STAT_Preview);
    e_crash_point("test.stop.begun");
    // The Dravon record mode and GPS timing are turned off to match how Test_start turned them on.
    const uint32_t mode = sync_mode();
    if (mode == SYNC_DRAVON_MASTER)
        dravon_set_record_mode(0);
    if (mode == SYNC_GPS_MASTER || mode == SYNC_GPS)
        gps_timing_stop();
    for (int code : {5, 10, 6, 2, 4})
        sys_set_control(code);
    stop_boards();
    locked_finish_pending();

    for (uint32_t i = 0; g_devices && i < g_device_count; ++i)
        if (g_devices[i].stop)
            g_devices[i].stop(g_devices[i].state);

    sys_log(run ? "TEST_RunStop" : "TEST_PreviewRunStop", 1);
    e_YubFile *y = yub();
    // The elapsed time goes into the yub file before free_run calls the module finish callbacks.
    if (run && y) {
        e_yub_release_crisis_buffer(y);
        e_yub_test_stop_begin(y);
        e_yub_xml_tag(y, "core:elapsed_time", "%lu", static_cast<unsigned long>(g_run_time));
    }

    // Modules are finished here, but the node table is kept until after the yub test stop and
    // freed separately.
    free_run(true, false);
    g_elapsed_keyword = nullptr;

    if (run && y) {
        e_yub_test_stop(y);
        e_yub_debug_hook();
    }
    free_nodes();
    if (run) {
        sys_copy_log_to_dataset();
        if (const char *gps = sv_gps_start_time(); gps && *gps) {
            char name[40];
            snprintf(name, sizeof name, "DF_GPSStartTimeRun_%hu", Test_run_number());
            // Unlike the other keywords, the GPS start time is stored without its terminating
            // zero.
            wud_set_keyword(nullptr, name, gps, static_cast<uint32_t>(strlen(gps)));
            sv_gps_clear_start_time();
        }
        uint8_t *config = pcm_config_data();
        // With PC card storage on, the run data is marked closed and not yet copied to removable
        // media, the store order is applied and then the card is made removable; the crash points
        // mark each stage.
        if (config && rec_get_u32(config + PCMCIA_STORAGE_ON)) {
            rec_put_u32(config + PCMCIA_COPY_REMOVABLE, 0);
            rec_put_u32(config + PCMCIA_RUN_DATA_CLOSED, 1);
            e_store_order();
            e_crash_point("test.stop.closed");
            Test_make_pcm_removable(nullptr);
            e_crash_point("test.stop.copied");
        }
    }
    g_previewing = false;
}

void Test_end(void)
{
    g_previewing = false;
    // Every status flag is cleared, including any left by the run.
    sys_clear_flags(SYS_STATUS_FLAGS, 0xFFFFFFFFu);
    sys_log("\nTEST_End", 1);
    if (e_Server *sv = sys_server()) {
        // The yub pointer is cleared so yub() returns null until a new yub file is attached to the
        // server.
        e_yub_free(sv->yub);
        sv->yub = nullptr;
    }
}

} // extern "C"
