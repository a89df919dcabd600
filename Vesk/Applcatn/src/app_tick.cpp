// The application's timer work: power-down, run requests, the run loop and indicators.
#include <stdio.h>
#include <string.h>

#include <string>

#include "applcatn/app.h"
#include "applcatn/boot.h"
#include "applcatn/pcmcia.h"
#include "applcatn/rdsk.h"
#include "applcatn/remote.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/sysutls.h"
#include "applcatn/test_init.h"
#include "applcatn/test_run.h"
#include "vesk/root.h"

namespace {

// Counts timer ticks. The checks done every fourth tick use g_ticks % 4; since 2^32 divides by 4,
// that spacing holds across the wrap to 0.
uint32_t g_ticks = 0;

// Reads a run request field, or 0 when there is no run request record, so a missing record reads
// as no request.
uint32_t rr_get(uint32_t field)
{
    const uint8_t *r = rdsk_runreq();
    return r ? rec_get_u32(r + field) : 0;
}
// Without a run request record, the write is dropped.
void rr_put(uint32_t field, uint32_t v)
{
    if (uint8_t *r = rdsk_runreq())
        rec_put_u32(r + field, v);
}
bool status(uint32_t bits) { return sys_test_flags(SYS_STATUS_FLAGS, bits) != 0; }

// Clearing the changed flag after the call keeps app_timer_tick, which runs its request check
// after remote_control, from running the same request a second time.
void apply_request_now()
{
    sys_set_flags(SYS_STATUS_FLAGS, STAT_RunRequestChanged);
    app_run_request();
    sys_clear_flags(SYS_STATUS_FLAGS, STAT_RunRequestChanged);
}

// A remote start takes the next run number; a start the device refused gives it back, or
// the retry every fourth tick would use up a number each time without a run.
void start_remote_run()
{
    uint8_t *p = rdsk_runparms();
    const uint16_t before = p ? rec_get_u16(p + RUNPARMS_RUN_NUMBER) : 0;
    app_raise_run_number();
    apply_request_now();
    if (p && !status(STAT_RunStarted | STAT_PostRun))
        rec_put_u16(p + RUNPARMS_RUN_NUMBER, before);
}

// The remote-control input becomes the run request.
void remote_control()
{
    uint8_t *p = rdsk_runparms();
    if (!p || !status(STAT_TestInitialised) || rec_get_u16(p + RUNPARMS_REMOTE_MODE) == 0)
        return;
    const bool suspended = rec_get_u16(p + RUNPARMS_REMOTE_SUSPENDED) != 0;
    const bool busy = status(STAT_RunStarted | STAT_PostRun);
    // Outside slave sync, the input drives the request. An input of 2, or a suspension, leaves the
    // request as it is.
    if (rec_get_u32(p + RUNPARMS_SYNC_MODE) != SYNC_SLAVE) {
        const int input = app_remote_io(0);
        if (input != 2 && !suspended) {
            rr_put(RUNREQ_RUN, static_cast<uint32_t>(input));
            if (input && !busy) {
                start_remote_run();
            } else if (!input && status(STAT_RunStarted)) {
                apply_request_now();
            }
        }
    } else if (!busy && !suspended) {
        rr_put(RUNREQ_RUN, 1);
        start_remote_run();
    }
    // A pending suspend request becomes the stored suspended word. From then on it blocks both
    // branches above.
    if (status(STAT_SuspendRequested)) {
        rec_put_u16(p + RUNPARMS_REMOTE_SUSPENDED, 1);
        sys_clear_flags(SYS_STATUS_FLAGS, STAT_SuspendRequested);
    }
}

// Lights LEDs 0 to 2, logs the reason, ends any run or preview with an end-run request, then makes
// the server exit with 1.
void power_down()
{
    sys_set_flags(SYS_STATUS_FLAGS, STAT_PowerDown);
    for (int i = 0; i < 3; ++i)
        sys_set_led(i, SYS_LED_ON, 0, 0);
    sys_write_led_file();
    sys_log("", 0);
    std::string reason = "(no reason indicated)";
    // fgets keeps at most 63 characters of the first line, cut at the first CR or LF. An empty or
    // missing file keeps the default reason.
    if (FILE *f = fopen(e_path("/var/state/power_pd_reason").c_str(), "re")) {
        char line[64];
        if (fgets(line, sizeof line, f)) {
            line[strcspn(line, "\r\n")] = '\0';
            reason = line;
        }
        fclose(f);
    }
    sys_logf(1, "Power down event: %s", reason.c_str());
    sys_log_power_status();
    if (status(STAT_RunStarted | STAT_Preview)) {
        rr_put(RUNREQ_END_RUN, 1);
        Test_stop();
    }
    e_sv_exit(sys_server(), 1);
}

// Cases in priority order. Not initialised: green steady, yellow off. Initialised and idle: yellow
// blinks 1024/1024. Waiting for the clock: both blink 512/512. Running: yellow keeps the 64/64
// blink app_timer_tick set. Red is on for any error flag bit.
void indicators()
{
    if (!status(STAT_TestInitialised)) {
        sys_set_led(SYS_LED_GREEN, SYS_LED_ON, 0, 0);
        sys_set_led(SYS_LED_YELLOW, SYS_LED_OFF, 0, 0);
    } else if (!status(STAT_RunStarted | STAT_Preview)) {
        sys_set_led(SYS_LED_GREEN, SYS_LED_ON, 0, 0);
        sys_set_led(SYS_LED_YELLOW, SYS_LED_BLINK, 1024, 1024);
    } else if (status(STAT_WaitingForClock)) {
        sys_set_led(SYS_LED_GREEN, SYS_LED_BLINK, 512, 512);
        sys_set_led(SYS_LED_YELLOW, SYS_LED_BLINK, 512, 512);
    } else {
        sys_set_led(SYS_LED_GREEN, SYS_LED_ON, 0, 0);
    }
    sys_set_led(SYS_LED_RED, sys_test_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu) ? SYS_LED_ON : SYS_LED_OFF, 0, 0);
    sys_write_led_file();
}

}  // namespace

extern "C" void app_run_request(void)
{
    // Initialises only once a request asks for it and no test is initialised yet.
    if (rr_get(RUNREQ_INITIALISE) && !status(STAT_TestInitialised)) {
        Test_initialize_new(static_cast<int>(rr_get(RUNREQ_RUN)));
        NvRamSettings nv{};
        sys_read_nvram(&nv);
    }
    if (const uint8_t *p = rdsk_runparms())
        if (status(STAT_TestInitialised) && rec_get_u16(p + RUNPARMS_REMOTE_MODE) != 0 &&
            rec_get_u32(p + RUNPARMS_SYNC_MODE) != SYNC_SLAVE)
            app_remote_reset();
    // End-of-run work left undone (the card took no more bytes) is tried again first: a run
    // starts only once the run before it is counted.
    const bool pending = rr_get(RUNREQ_END_RUN) && status(STAT_PostRun) && status(STAT_TestInitialised) &&
                         !status(STAT_RunStarted | STAT_Preview);
    if (pending)
        Test_endrun();
    // A post-run state also blocks the start, so the end-run retry above must clear it first.
    if (rr_get(RUNREQ_PREVIEW) || rr_get(RUNREQ_RUN)) {
        if (!status(STAT_RunStarted | STAT_PostRun | STAT_Preview)) {
            sys_set_led(SYS_LED_YELLOW, SYS_LED_ON, 0, 0);
            Test_start(static_cast<int>(rr_get(RUNREQ_PREVIEW)));
        }
    } else if (status(STAT_RunStarted | STAT_Preview)) {
        sys_set_led(SYS_LED_YELLOW, SYS_LED_ON, 0, 0);
        rr_put(RUNREQ_END_RUN, 1);
        Test_stop();
    }
    const bool idle = status(STAT_TestInitialised) && !status(STAT_RunStarted | STAT_Preview);
    // Skipped when the retry above already ran Test_endrun in this call, so the end-run work runs
    // at most once per call.
    if (!pending && rr_get(RUNREQ_END_RUN) && idle)
        Test_endrun();
    // Once the initialise request is withdrawn and nothing is active, the test ends.
    if (!rr_get(RUNREQ_INITIALISE) && status(STAT_TestInitialised) &&
        !status(STAT_RunStarted | STAT_PostRun | STAT_Preview))
        Test_end();
}

extern "C" void app_timer_tick(void)
{
    ++g_ticks;
    const bool fourth = g_ticks % 4 == 0;
    // Power-down is checked only every fourth tick and never once a shutdown is flagged.
    if (fourth && boot_power_down_pending() && !status(STAT_Shutdown))
        power_down();
    if (fourth)
        remote_control();
    if (status(STAT_RunRequestChanged)) {
        app_run_request();
        sys_clear_flags(SYS_STATUS_FLAGS, STAT_RunRequestChanged);
    }
    // A run or preview gets a pass on every tick. The card speed test steps only when neither is
    // active.
    if (status(STAT_RunStarted | STAT_Preview)) {
        // A run waiting for the master clock still needs its passes: the pass is what
        // sees the clock start and ends the wait.
        if (!status(STAT_WaitingForClock))
            sys_set_led(SYS_LED_YELLOW, SYS_LED_BLINK, 64, 64);
        Test_run_pass();
    } else if (status(STAT_CardSpeedTest)) {
        sys_set_led(SYS_LED_YELLOW, SYS_LED_BLINK, 64, 64);
        pcm_test_step();
    }
    if (fourth)
        indicators();
}
