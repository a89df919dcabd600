// Performance counters of the main loop and the requests that switch, read and load them.
#include "vbus/sv_perf.h"
#include "vbus/sv_http.h"

#include "vesk/e_rel.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/times.h>

// Indexed by counter number; report_section prints k_counter_names[k] for every k below
// PerfCounters, so the table needs one entry per counter.
static const char *const k_counter_names[PerfCounters] = {
    "Idle", "MainLoopWaste", "TimerWaste", "Input", "MessageFiltering", "Framing", "Modules",
};
static const char *const k_event_names[PerfEvents] = {"MainLoops", "BytesInput"};

// Any number outside the table, negative or too large, gives "?" instead of reading past the
// array.
extern "C" const char *e_sv_perf_counter_name(int counter)
{
    return counter >= 0 && counter < PerfCounters ? k_counter_names[counter] : "?";
}

extern "C" const char *e_sv_perf_event_name(int event)
{
    return event >= 0 && event < PerfEvents ? k_event_names[event] : "?";
}

// Takes one sample of the wall clock through e_sv_gettime and of the process and child CPU times
// through times(). The CPU fields keep the units times() reports, so differences between two
// samples stay in those units.
extern "C" void e_sv_perf_now(e_sv_perf_times *t)
{
    struct timeval tv;
    e_sv_gettime(&tv);
    struct tms pt;
    times(&pt);
    t->wall_sec = tv.tv_sec;
    t->wall_usec = tv.tv_usec;
    t->user = static_cast<long>(pt.tms_utime);
    t->system = static_cast<long>(pt.tms_stime);
    t->child_user = static_cast<long>(pt.tms_cutime);
    t->child_system = static_cast<long>(pt.tms_cstime);
}

// The record counts only while monitoring is on, so charge, count and the get request do nothing
// when it is off or was never allocated.
static e_sv_perf *record(e_Server *sv) { return sv && sv->perf_on ? static_cast<e_sv_perf *>(sv->perf) : nullptr; }

// Adds the time passed since p->mark to one counter, then moves the mark to now, so consecutive
// charges split the elapsed time between counters without overlap. Example: mark 10.900000 and now
// 11.100000 add 1 second and -800000 microseconds; the second loop turns that into 0.200000.
extern "C" void e_sv_perf_charge(e_Server *sv, int counter)
{
    e_sv_perf *p = record(sv);
    if (!p || counter < 0 || counter >= PerfCounters)
        return;
    e_sv_perf_times now;
    e_sv_perf_now(&now);
    e_sv_perf_times &c = p->counters[counter];
    c.wall_sec += now.wall_sec - p->mark.wall_sec;
    c.wall_usec += now.wall_usec - p->mark.wall_usec;
    // The microsecond difference can come out negative or push the sum past a second, so both
    // directions are normalised.
    while (c.wall_usec >= 1000000) {
        c.wall_usec -= 1000000;
        c.wall_sec++;
    }
    while (c.wall_usec < 0) {
        c.wall_usec += 1000000;
        c.wall_sec--;
    }
    c.user += now.user - p->mark.user;
    c.system += now.system - p->mark.system;
    c.child_user += now.child_user - p->mark.child_user;
    c.child_system += now.child_system - p->mark.child_system;
    p->mark = now;
}

// Allocates the record on first use and zeroes it on every call, so a reused record also starts
// from nothing. start, mark and report all begin at the same sample. If the allocation fails it
// returns before perf_on is set.
extern "C" void e_sv_perf_reset(e_Server *sv)
{
    if (!sv)
        return;
    e_sv_perf *p = static_cast<e_sv_perf *>(sv->perf);
    if (!p) {
        p = static_cast<e_sv_perf *>(calloc(1, sizeof(e_sv_perf)));
        if (!p)
            return;
        sv->perf = p;
    }
    memset(p, 0, sizeof *p);
    e_sv_perf_now(&p->start);
    p->mark = p->report = p->start;
    sv->perf_on = 1;
}

// Events are 32-bit counts and wrap on overflow; events outside the table are ignored.
extern "C" void e_sv_perf_count(e_Server *sv, int event, unsigned n)
{
    if (e_sv_perf *p = record(sv))
        if (event >= 0 && event < PerfEvents)
            p->events[event] += n;
}

// ---- the requests ----

extern "C" int e_sv_perf_enable_request(e_Server *sv, int id)
{
    // Read before the reset, which always sets perf_on on success, so the reply can tell a restart
    // from a first start.
    bool was_on = sv->perf_on && sv->perf;
    e_sv_perf_reset(sv);
    // Still off after a reset only when the record could not be allocated.
    if (!sv->perf_on)
        return e_sv_http_error(sv, id, 500, "Out Of Memory\r\n");
    return e_sv_http_text_reply(sv, id, 200, "OK",
                                was_on ? "Performance monitoring reset" : "Performance monitoring enabled");
}

// The record is freed rather than kept, so a later enable allocates and zeroes a new one.
extern "C" int e_sv_perf_disable_request(e_Server *sv, int id)
{
    if (!sv->perf_on)
        return e_sv_http_text_reply(sv, id, 404, "AlreadyDisabled", "Performance monitoring already disabled");
    sv->perf_on = 0;
    free(sv->perf);
    sv->perf = nullptr;
    return e_sv_http_text_reply(sv, id, 200, "OK", "Performance monitoring disabled");
}

// A share in percent; a period with nothing in it shows 0 instead of a division by zero.
static double pct(double part, double whole) { return whole > 0 ? 100.0 * part / whole : 0.0; }

// Prints one report: a heading with elapsed wall time, process time and CPU figure, one line per
// counter and one per event. With base null the counters are shown as accumulated; otherwise the
// base snapshot is subtracted first, giving the change over the period. Each share is taken of the
// period's own totals.
static void report_section(e_Server *sv, int id, const char *heading, const e_sv_perf_times &now,
                           const e_sv_perf_times &from, const e_sv_perf_times *counters,
                           const e_sv_perf_times *base, const uint32_t *events, const uint32_t *base_events)
{
    // Example of the borrow: now 12.100000 and from 10.300000 give 2 seconds and -200000, which
    // become 1.800000.
    long es = now.wall_sec - from.wall_sec, eu = now.wall_usec - from.wall_usec;
    if (eu < 0) {
        eu += 1000000;
        es--;
    }
    double e = static_cast<double>(es) + eu / 1e6;
    unsigned long u = static_cast<unsigned long>(now.user - from.user);
    unsigned long s = static_cast<unsigned long>(now.system - from.system);
    unsigned long pt = u + s;
    // Process time is printed as pt / 100 with a two-digit remainder, and the CPU figure as pt
    // divided by the elapsed wall seconds.
    e_sv_printf(sv, id, heading, static_cast<unsigned long>(es), static_cast<unsigned long>(eu), pt / 100, pt % 100,
                e > 0 ? static_cast<double>(pt) / e : 0.0);
    for (int k = 0; k < PerfCounters; k++) {
        long ws = counters[k].wall_sec, wu = counters[k].wall_usec;
        long cu = counters[k].user, cs = counters[k].system;
        if (base) {
            ws -= base[k].wall_sec;
            wu -= base[k].wall_usec;
            if (wu < 0) {
                wu += 1000000;
                ws--;
            }
            cu -= base[k].user;
            cs -= base[k].system;
        }
        double wall = static_cast<double>(ws) + wu / 1e6;
        unsigned long cp = static_cast<unsigned long>(cu + cs);
        e_sv_printf(sv, id,
                    "%30s: wall %lu.%06lu (%.2f%%) process %lu (%.2f%%) user %lu (%.2f%%) system %lu (%.2f%%)\r\n",
                    k_counter_names[k], static_cast<unsigned long>(ws), static_cast<unsigned long>(wu), pct(wall, e), cp,
                    pct(static_cast<double>(cp), static_cast<double>(pt)), static_cast<unsigned long>(cu),
                    pct(static_cast<double>(cu), static_cast<double>(u)), static_cast<unsigned long>(cs),
                    pct(static_cast<double>(cs), static_cast<double>(s)));
    }
    e_sv_printf(sv, id, "\r\n");
    for (int k = 0; k < PerfEvents; k++) {
        // Unsigned subtraction, so a count that wrapped since the snapshot still gives the right
        // difference modulo 2^32.
        uint32_t n = events[k] - (base_events ? base_events[k] : 0);
        e_sv_printf(sv, id, "%30s: counts %lu (%.2f per second)\r\n", k_event_names[k], static_cast<unsigned long>(n),
                    e > 0 ? n / e : 0.0);
    }
}

// Writes two reports: one since monitoring started, and one since the previous get. The second
// report uses the report snapshot, so the first get after a reset shows the same interval in both.
extern "C" int e_sv_perf_get_request(e_Server *sv, int id)
{
    e_sv_perf *p = record(sv);
    if (!p)
        return e_sv_http_text_reply(sv, id, 404, "MonitoringDisabled", "Performance monitoring disabled");
    e_sv_perf_times now;
    e_sv_perf_now(&now);
    e_sv_http_text_header(sv, id, 200, "OK");
    report_section(sv, id,
                   "Cumulative performance monitoring data for %lu.%06lu seconds (%lu.%02lu process time, %.2f%% "
                   "CPU):\r\n\r\n",
                   now, p->start, p->counters, nullptr, p->events, nullptr);
    report_section(sv, id,
                   "\r\nUpdated performance monitoring data for %lu.%06lu seconds (%lu.%02lu process time, %.2f%% "
                   "CPU):\r\n\r\n",
                   now, p->report, p->counters, p->report_counters, p->events, p->report_events);
    // The baseline moves only after both reports are written, so the next get's updated section
    // covers exactly the time between the two gets.
    p->report = now;
    memcpy(p->report_counters, p->counters, sizeof p->counters);
    memcpy(p->report_events, p->events, sizeof p->events);
    e_sv_mark_deleting(sv, id, 1);
    return 0;
}

// A waste count from a parameter: a whole number from 0 up; anything else counts as 0.
static unsigned waste_value(const e_Relation *req, const char *name)
{
    // A parameter that is missing or negative gives 0.
    int v = 0;
    if (!e_rel_int_value(req, name, &v) || v < 0)
        return 0;
    return static_cast<unsigned>(v);
}

// TimerPercent, when present, replaces the Timer parameter. It is scaled as a share of
// E_SV_PERF_TIMER_FULL; 50 gives half of it, truncated. Both values are then capped at
// E_SV_PERF_WASTE_MAX, and the reply shows the capped values that get stored.
extern "C" int e_sv_perf_setwaste_request(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    const e_Relation *req = c ? c->settings : nullptr;
    unsigned main_loop = waste_value(req, "MainLoop");
    unsigned timer = waste_value(req, "Timer");
    double percent;
    if (e_rel_double_value(req, "TimerPercent", &percent)) {
        double steps = percent / 100.0 * E_SV_PERF_TIMER_FULL;
        // Kept inside what the count can hold; a negative share wastes nothing.
        if (!(steps > 0))
            timer = 0;
        else if (steps >= static_cast<double>(UINT_MAX))
            timer = UINT_MAX;
        else
            timer = static_cast<unsigned>(steps);
    }
    if (main_loop > E_SV_PERF_WASTE_MAX)
        main_loop = E_SV_PERF_WASTE_MAX;
    if (timer > E_SV_PERF_WASTE_MAX)
        timer = E_SV_PERF_WASTE_MAX;
    e_sv_http_text_header(sv, id, 200, "OK");
    e_sv_printf(sv, id, "Main loop waste set to %lu\n", static_cast<unsigned long>(main_loop));
    e_sv_printf(sv, id, "Timer waste set to %lu\n", static_cast<unsigned long>(timer));
    // Stored only after both lines are printed; the server reads these fields in place.
    sv->timer_waste = timer;
    sv->main_loop_waste = main_loop;
    e_sv_mark_deleting(sv, id, 1);
    return 0;
}
