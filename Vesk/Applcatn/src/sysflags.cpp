// Error flags, status flags, system options, the application's log calls and the
// emergency shutdown.
#include "applcatn/sysflags.h"

#include <errno.h>
#include <pthread.h>
#include <execinfo.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "applcatn/dioqx01.h"
#include "applcatn/pcmcia.h"
#include "applcatn/rdsk.h"
#include "applcatn/runstat.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysrec.h"
#include "applcatn/sysutls.h"
#include "vesk/e_report.h"
#include "vesk/root.h"

// The running pf tasks of the server core, dumped after every error location.
extern "C" void req_pf_dump_running_tasks(e_Server *sv);

namespace {

std::atomic<e_Server *> g_server{nullptr};
std::atomic<uint8_t *> g_logbook{nullptr};
// The options word starts as it does when the application's state is allocated.
std::atomic<uint32_t> g_options{OPT_Allocated};

enum class Log { Never, Always, First, PcmAccess };
enum class Class { None, Severe, SevereStop, StopCancel, WarmBoot, LogOnly };

struct ErrorBit {
    uint32_t bit;
    const char *name;
    Log log;
    Class cls;
};

constexpr ErrorBit kErrors[] = {
    {ERR_Internal, "ERR_Internal", Log::Always, Class::Severe},
    {ERR_TimeOut, "ERR_TimeOut", Log::Always, Class::Severe},
    {ERR_InvalidConnector, "ERR_InvalidConnector", Log::Always, Class::Severe},
    {ERR_Memory, "ERR_Memory", Log::Always, Class::Severe},
    {ERR_BadRequest, "ERR_BadRequest", Log::Always, Class::Severe},
    {ERR_Calibration, "ERR_Calibration", Log::Always, Class::LogOnly},
    {ERR_RAMDiskFull, "ERR_RAMDiskFull", Log::First, Class::None},
    {ERR_MathException, "ERR_MathException", Log::First, Class::None},
    {ERR_ParityStatus, "ERR_ParityStatus", Log::Always, Class::None},
    {ERR_WarmBoot, "ERR_WarmBoot", Log::Always, Class::WarmBoot},
    {ERR_RainFlow, "ERR_RainFlow", Log::First, Class::None},
    {ERR_BadNVRAM, "ERR_BadNVRAM", Log::Always, Class::StopCancel},
    {ERR_RAMDiskCorrupt, "ERR_RAMDiskCorrupt", Log::Always, Class::SevereStop},
    {ERR_MissedInterrupt, "ERR_MissedInterrupt", Log::Always, Class::Severe},
    {ERR_ParityError, "ERR_ParityError", Log::Always, Class::SevereStop},
    {ERR_PCMDiskFull, "ERR_PCMDiskFull", Log::First, Class::None},
    {ERR_PCMAccess, nullptr, Log::PcmAccess, Class::None},
    {ERR_PCMDataLosses, "ERR_PCMDataLosses", Log::First, Class::None},
    {ERR_DeviceOverFlow, "ERR_DeviceOverFlow", Log::Always, Class::Severe},
    {ERR_QueueOverFlow, "ERR_QueueOverFlow", Log::Always, Class::Severe},
    {ERR_PCMDiskError, "ERR_PCMDiskError", Log::First, Class::None},
    {ERR_ChrChkSumError, "ERR_ChrChkSumError", Log::Always, Class::StopCancel},
    {ERR_BootError, "ERR_BootError", Log::Always, Class::None},
    {ERR_RingBufInterface, "ERR_RingBufInterface", Log::Always, Class::Severe},
    {ERR_CardException, "ERR_CardException", Log::Always, Class::Severe},
    {ERR_RingBufInvalid, "ERR_RingBufInvalid", Log::Always, Class::Severe},
    {ERR_PCMWudCorrupt, "ERR_PCMWudCorrupt", Log::Always, Class::StopCancel},
    {ERR_SmartModuleError, "ERR_SmartModuleError", Log::First, Class::None},
};

const ErrorBit *find_error(uint32_t bit)
{
    for (const ErrorBit &e : kErrors)
        if (e.bit == bit)
            return &e;
    return nullptr;
}

uint32_t word(const uint8_t *rec, uint32_t at) { return rec_get_u32(rec + at); }
void set_word(uint8_t *rec, uint32_t at, uint32_t v) { rec_put_u32(rec + at, v); }

// The two flag words of the LogBook change from the main thread and the link service
// thread at once, so each change is one atomic operation on the stored (little-endian)
// word. The LogBook data lies 4-byte aligned in the store.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "flag words are stored little-endian");
uint32_t *flag_word(uint8_t *lb, uint32_t at) { return reinterpret_cast<uint32_t *>(lb + at); }
uint32_t or_word(uint8_t *lb, uint32_t at, uint32_t mask)
{
    return __atomic_fetch_or(flag_word(lb, at), mask, __ATOMIC_SEQ_CST);
}
uint32_t and_word(uint8_t *lb, uint32_t at, uint32_t mask)
{
    return __atomic_fetch_and(flag_word(lb, at), mask, __ATOMIC_SEQ_CST);
}

void bad_kind(unsigned long line)
{
    sys_report_error(line, SYS_SOURCE, ERR_BadRequest);
}

// What one raised error does to the run request (the test must be wanted).
void act_on_run_request(const ErrorBit &e, bool end_run, uint8_t *lb)
{
    uint8_t *rq = rdsk_runreq();
    if (!rq || !word(rq, RUNREQ_INITIALISE) || e.bit == ERR_Calibration)
        return;
    const uint32_t status_at = LOGBOOK_STATUS_FLAGS;
    if (e.cls == Class::StopCancel) {
        if (word(rq, RUNREQ_RUN))
            set_word(rq, RUNREQ_END_RUN, 1);
        set_word(rq, RUNREQ_PREVIEW, 0);
        set_word(rq, RUNREQ_RUN, 0);
        set_word(rq, RUNREQ_INITIALISE, 0);
        or_word(lb, status_at, STAT_RunRequestChanged);
    } else if (end_run) {
        if (word(rq, RUNREQ_RUN))
            set_word(rq, RUNREQ_END_RUN, 1);
        set_word(rq, RUNREQ_PREVIEW, 0);
        set_word(rq, RUNREQ_RUN, 0);
        or_word(lb, status_at, STAT_RunRequestChanged);
    } else if (e.cls == Class::WarmBoot) {
        uint8_t *rp = rdsk_runparms();
        if (!rp || word(rp, RUNPARMS_RUN_TIME) >= word(rp, RUNPARMS_BUDGET_WINDOW))
            return;
        // An empty budget stays empty instead of wrapping round to four thousand million.
        uint32_t budget = word(rp, RUNPARMS_ERROR_BUDGET);
        if (budget > 0)
            set_word(rp, RUNPARMS_ERROR_BUDGET, --budget);
        if (budget != 0)
            return;
        if (word(lb, status_at) & STAT_RunStarted) {
            set_word(rq, RUNREQ_END_RUN, 1);
            set_word(rq, RUNREQ_RUN, 0);
            set_word(rp, RUNPARMS_ERROR_BUDGET, 1);
        } else {
            set_word(rq, RUNREQ_INITIALISE, 0);
            set_word(rq, RUNREQ_PREVIEW, 0);
            set_word(rq, RUNREQ_RUN, 0);
            set_word(rq, RUNREQ_END_RUN, 0);
        }
        or_word(lb, status_at, STAT_RunRequestChanged);
    }
}

// Raises one error bit; true when it asks for the emergency shutdown.
bool raise_error(uint8_t *lb, uint32_t bit)
{
    const ErrorBit *e = find_error(bit);
    const uint32_t before = word(lb, LOGBOOK_ERROR_FLAGS);
    if (e) {
        if (e->log == Log::Always || (e->log == Log::First && !(before & bit)))
            sys_log(e->name, 0);
        else if (e->log == Log::PcmAccess && !(before & bit))
            or_word(lb, LOGBOOK_STATUS_FLAGS, STAT_RunRequestChanged);
    }
    or_word(lb, LOGBOOK_ERROR_FLAGS, bit);
    if (!e)
        return false;

    bool shutdown = false, end_run = false;
    switch (e->cls) {
    case Class::Severe:
        shutdown = true;
        end_run = (g_options.load() & OPT_SevereEndsRun) != 0;
        break;
    case Class::SevereStop:
        shutdown = end_run = true;
        break;
    default:
        break;
    }
    if (e->cls == Class::Severe || e->cls == Class::SevereStop || e->cls == Class::StopCancel) {
        if (uint8_t *rp = rdsk_runparms())
            set_word(rp, RUNPARMS_ERROR_COUNT, word(rp, RUNPARMS_ERROR_COUNT) + 1);
    }
    act_on_run_request(*e, end_run, lb);
    return shutdown;
}

// The log copy in the data set: the log keyword's data area holds 16385 bytes.
constexpr uint32_t kLogCopySize = LOGBOOK_TEXT_SIZE + 1;

void save_run_data()
{
    sys_convert_i16_stacks();
    uint8_t *config = nullptr;
    uint16_t damage = 0;
    if (RdskFileEntry *e = rdsk_find_file(PCMCIA_CONFIG_NAME, RDSK_QUIET, &damage)) {
        uint16_t size_damage = 0;
        if (!damage && rdsk_file_size(e, RDSK_QUIET, &size_damage) >= PCMCIA_CONFIG_MIN_SIZE && !size_damage)
            config = rdsk_file_data(e);
    }
    if (config && rec_get_u32(config + PCMCIA_STORAGE_ON) != 0) {
        sys_close_run_files();
        sys_save_mirrored_buffers();
        sys_copy_log_to_dataset();
        if (rec_get_u32(config + PCMCIA_COPY_REMOVABLE) == 0)
            Test_make_pcm_removable(nullptr);
        sync();
        rec_put_u32(config + PCMCIA_RUN_DATA_CLOSED, 1);
    } else {
        sys_copy_log_to_dataset();
    }
}

void signal_power_daemon()
{
    // Only the process the pid file names, checked to be the power daemon, is signalled:
    // signalling every process of that name would reach ones the device does not own.
    if (sys_signal_pid_file(SYS_POWERD_PID_FILE, SIGPWR))
        return;
    sys_logf(1, "Power daemon not signalled: no running power daemon in %s", SYS_POWERD_PID_FILE);
}

[[noreturn]] void end_server()
{
    signal_power_daemon();
    e_sv_exit(g_server.load(), 1);
}

thread_local bool t_in_shutdown = false;

// Takes the server lock for the shutdown. The main thread holds it already. Another
// thread may hold it too: board operations on the link service thread keep it while
// they wait for a board, and a time-out there raises a severe error. The lock is not
// recursive, so taking it again would hang the device instead of shutting it down;
// such a thread goes on with the lock it has, and no thread waits for ever.
void take_server_lock(e_Server *sv)
{
    if (!sv || pthread_equal(pthread_self(), sv->main_thread))
        return;
#if defined(__GLIBC__)
    if (sv->lock.__data.__owner == static_cast<int>(gettid()))
        return;
#endif
    struct timespec limit;
    clock_gettime(CLOCK_REALTIME, &limit);
    limit.tv_sec += 10;
    while (pthread_mutex_timedlock(&sv->lock, &limit) == EINTR) {
    }
}

} // namespace

extern "C" {

// The application's error reporter: the location in the log, then the error bit, which
// may end in the emergency shutdown.
void sys_report_error(unsigned long line, const char *source, uint32_t flag)
{
    sys_error_at(line, source);
    sys_set_flags(SYS_ERROR_FLAGS, flag);
}

void sys_set_server(e_Server *sv)
{
    g_server.store(sv);
    e_set_error_reporter(sys_report_error);
}
e_Server *sys_server(void) { return g_server.load(); }

void sys_map_logbook(uint8_t *logbook)
{
    g_logbook.store(logbook);
    e_sv_logbook_attach(logbook);
    // Error reports of every layer reach the application's log and, once a LogBook is
    // attached, its error word.
    e_set_error_reporter(sys_report_error);
}

uint8_t *sys_logbook(void) { return g_logbook.load(); }

void sys_format_logbook(uint8_t *lb)
{
    if (!lb)
        return;
    memset(lb, 0, LOGBOOK_SIZE);
    // The empty ring the server log expects: one new line, never wrapped.
    lb[LOGBOOK_TEXT] = '\n';
    lb[LOGBOOK_TEXT + 1] = '\0';
    rec_put_u32(lb + LOGBOOK_OLDEST, LOGBOOK_TEXT_SIZE);
    rec_put_u32(lb + LOGBOOK_WRITE_POS, 1);
    lb[LOGBOOK_GUARD] = 0;
}

const char *sys_error_name(uint32_t bit)
{
    const ErrorBit *e = find_error(bit);
    return e ? e->name : nullptr;
}

uint32_t sys_test_flags(int kind, uint32_t mask)
{
    switch (kind) {
    case SYS_ERROR_FLAGS:
    case SYS_STATUS_FLAGS: {
        const uint8_t *lb = g_logbook.load();
        if (!lb)
            return 0;
        return word(lb, kind == SYS_ERROR_FLAGS ? LOGBOOK_ERROR_FLAGS : LOGBOOK_STATUS_FLAGS) & mask;
    }
    case SYS_OPTIONS:
        return g_options.load() & mask;
    default:
        bad_kind(101);
        return 0;
    }
}

void sys_set_flags(int kind, uint32_t mask)
{
    if (kind == SYS_OPTIONS) {
        g_options.fetch_or(mask);
        return;
    }
    if (kind != SYS_ERROR_FLAGS && kind != SYS_STATUS_FLAGS) {
        bad_kind(126);
        return;
    }
    uint8_t *lb = g_logbook.load();
    if (!lb)
        return;
    if (kind == SYS_STATUS_FLAGS) {
        or_word(lb, LOGBOOK_STATUS_FLAGS, mask);
        return;
    }
    // Callers pass one bit; a mask of several is taken bit by bit, lowest first, and the
    // shutdown (if any asked for it) comes after all of them are recorded.
    bool shutdown = false;
    for (uint32_t rest = mask; rest;) {
        const uint32_t bit = rest & (~rest + 1);
        rest &= ~bit;
        shutdown = raise_error(lb, bit) || shutdown;
    }
    if (shutdown)
        sys_emergency_shutdown();
}

void sys_clear_flags(int kind, uint32_t mask)
{
    if (kind == SYS_OPTIONS) {
        g_options.fetch_and(~mask);
        return;
    }
    if (kind != SYS_ERROR_FLAGS && kind != SYS_STATUS_FLAGS) {
        bad_kind(158);
        return;
    }
    uint8_t *lb = g_logbook.load();
    if (!lb)
        return;
    const uint32_t at = kind == SYS_ERROR_FLAGS ? LOGBOOK_ERROR_FLAGS : LOGBOOK_STATUS_FLAGS;
    and_word(lb, at, ~mask);
}

void sys_mark_error_flags(uint32_t mask)
{
    if (uint8_t *lb = g_logbook.load())
        or_word(lb, LOGBOOK_ERROR_FLAGS, mask);
}

uint32_t sys_take_error_flags(void)
{
    uint8_t *lb = g_logbook.load();
    return lb ? __atomic_exchange_n(flag_word(lb, LOGBOOK_ERROR_FLAGS), 0u, __ATOMIC_SEQ_CST) : 0;
}

// ---- log ----

void sys_log(const char *text, int stamp)
{
    e_Server *sv = g_server.load();
    if (stamp & 0xFFFF)
        e_sv_log_timestamp(sv);
    e_sv_logf(sv, "%s\n", text ? text : "");
}

void sys_vlogf(int stamp, const char *fmt, va_list ap)
{
    // No format logs an empty line, as an empty format would.
    if (fmt == nullptr) {
        sys_log("", stamp);
        return;
    }
    char small[1024];
    va_list again;
    va_copy(again, ap);
    const int n = vsnprintf(small, sizeof small, fmt, ap);
    if (n < 0) {
        va_end(again);
        sys_log("sys_logf failed to format log message!", stamp);
        return;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(again);
        sys_log(small, stamp);
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(big.data(), big.size(), fmt, again);
    va_end(again);
    sys_log(big.c_str(), stamp);
}

void sys_logf(int stamp, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    sys_vlogf(stamp, fmt, ap);
    va_end(ap);
}

void sys_error_at(unsigned long line, const char *source)
{
    char text[68]; // the location line is at most 67 characters
    snprintf(text, sizeof text, "ERR_@ File %s Line %lu", source ? source : "?", line);
    sys_log(text, 1);
    sys_log_backtrace();
    sys_log_power_status();
}

void sys_log_mismatch(unsigned long a, unsigned long b)
{
    sys_logf(0, "0x%lX != 0x%lX", a, b);
}

void sys_log_bad_slots(uint32_t mask)
{
    for (int i = 0; i < SYS_SLOT_COUNT; ++i)
        if (mask & (1u << i))
            sys_logf(0, "ERR_BA_%hd : Slot %.*s", Sys_SlotArray[i].address, SYS_SLOT_NAME_LEN - 1,
                     Sys_SlotArray[i].name);
}

void sys_log_backtrace(void)
{
    sys_log("Stack:", 0);
    void *frames[129];
    const int n = backtrace(frames, 129);
    for (int i = 1; i < n; ++i) // the innermost frame is this function
        sys_logf(0, "%p", frames[i]);
    req_pf_dump_running_tasks(g_server.load());
}

void sys_copy_log_to_dataset(void)
{
    uint8_t *lb = g_logbook.load();
    uint8_t *base = rdsk_base();
    if (!lb || !base)
        return;
    const uint32_t at = word(lb, LOGBOOK_LOG_OFFSET);
    if (at == 0 || !(word(lb, LOGBOOK_STATUS_FLAGS) & STAT_TestInitialised))
        return;
    // The offset comes from the battery-backed record: it must name bytes of the store
    // that lie behind the header, or nothing is written.
    const uint32_t used = rdsk_vote_used();
    if (at < RDSK_FORMATTED_USED || static_cast<uint64_t>(at) + kLogCopySize > used || used > rdsk_device_size()) {
        sys_logf(1, "Log copy skipped: keyword offset 0x%lX outside the RAM disk", static_cast<unsigned long>(at));
        return;
    }
    const char *older = nullptr, *newer = nullptr;
    e_sv_logbook_text(g_server.load(), &older, &newer);
    if (!older || !newer)
        return;
    uint8_t *out = base + at;
    size_t n = strnlen(older, LOGBOOK_TEXT_SIZE);
    memcpy(out, older, n);
    const size_t m = strnlen(newer, LOGBOOK_TEXT_SIZE - n);
    memcpy(out + n, newer, m);
    out[n + m] = '\0';
}

// ---- the emergency shutdown ----

void sys_emergency_shutdown(void)
{
    // A fault raised while this thread is already shutting down must not start the work
    // over (or wait for the lock it holds): it goes straight to the end.
    if (t_in_shutdown)
        end_server();
    t_in_shutdown = true;

    take_server_lock(g_server.load());
    sys_set_flags(SYS_STATUS_FLAGS, STAT_Shutdown);
    sys_set_control(5);

    if (sys_test_flags(SYS_STATUS_FLAGS, STAT_RunStarted)) {
        if (const uint8_t *rp = rdsk_runparms()) {
            char gps[RUNPARMS_GPS_SLOT_LEN + 1];
            memcpy(gps, rp + RUNPARMS_GPS_SLOT, RUNPARMS_GPS_SLOT_LEN);
            gps[RUNPARMS_GPS_SLOT_LEN] = '\0';
            int slot = -1;
            if (gps[0] && sys_find_slot(gps, &slot))
                DIOQX01_stop_gps_timing(slot, 1);
        }
    }

    sys_set_led(SYS_LED_GREEN, SYS_LED_ON, 0, 0);
    sys_set_led(SYS_LED_YELLOW, SYS_LED_ON, 0, 0);
    sys_set_led(SYS_LED_RED, SYS_LED_ON, 0, 0);
    sys_write_led_file();

    if (sys_test_flags(SYS_STATUS_FLAGS, STAT_TestInitialised))
        save_run_data();

    sys_set_led(SYS_LED_GREEN, SYS_LED_OFF, 0, 0);
    sys_set_led(SYS_LED_YELLOW, SYS_LED_OFF, 0, 0);
    sys_write_led_file();

    end_server();
}

void sys_emergency_shutdown_action(e_Server *sv, int)
{
    if (sv && !g_server.load())
        g_server.store(sv);
    sys_emergency_shutdown();
}

} // extern "C"
