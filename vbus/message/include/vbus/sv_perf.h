// Performance counters of the main loop: every stretch of the loop is charged, by wall time
// and by process time, to one of seven counters, and passes and input bytes are counted.
// Monitoring is off until "performanceenable"; the main loop charges only while it is on.
#pragma once

#include "vbus/e_server.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum e_sv_perf_counter {
    PerfIdle = 0,
    PerfMainLoopWaste = 1,
    PerfTimerWaste = 2,
    PerfInput = 3,
    PerfMessageFiltering = 4,
    PerfFraming = 5,
    PerfModules = 6,
    PerfCounters = 7
};

enum e_sv_perf_event { PerfMainLoops = 0, PerfBytesInput = 1, PerfEvents = 2 };

// Process times are in clock ticks of 1/100 second.
typedef struct e_sv_perf_times {
    long wall_sec, wall_usec;
    long user, system, child_user, child_system;
} e_sv_perf_times;

typedef struct e_sv_perf {
    e_sv_perf_times start;  // of the cumulative period (wall and process times)
    e_sv_perf_times mark;   // the last charge
    e_sv_perf_times counters[PerfCounters];
    uint32_t events[PerfEvents];
    e_sv_perf_times report; // start of the period since the last report
    e_sv_perf_times report_counters[PerfCounters];
    uint32_t report_events[PerfEvents];
} e_sv_perf;

// Names of the counters and events as the report prints them.
const char *e_sv_perf_counter_name(int counter);
const char *e_sv_perf_event_name(int event);

// Adds the time since the mark to the counter and moves the mark to now.
void e_sv_perf_charge(e_Server *sv, int counter);
// Makes (or zeroes) the record, sets every period start to now and switches monitoring on.
void e_sv_perf_reset(e_Server *sv);
// Adds n to an event count while monitoring is on.
void e_sv_perf_count(e_Server *sv, int event, unsigned n);

// Now, as the record keeps it (the server's wall clock seam and times()).
void e_sv_perf_now(e_sv_perf_times *t);

// "performanceenable", "performancedisable", "getperformance", "setwaste".
int e_sv_perf_enable_request(e_Server *sv, int id);
int e_sv_perf_disable_request(e_Server *sv, int id);
int e_sv_perf_get_request(e_Server *sv, int id);
int e_sv_perf_setwaste_request(e_Server *sv, int id);

// Empty loop steps per timer tick that stand for 100 percent of the processor.
#define E_SV_PERF_TIMER_FULL 656122.6875
// The most steps "setwaste" lets either waste take: half a tick's worth, so that a pass and
// a tick always keep time for their own work and ticks never pile up behind the waste.
#define E_SV_PERF_WASTE_MAX 328061u

#ifdef __cplusplus
}
#endif
