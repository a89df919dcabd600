// The "scheduler" request of port 2345: the device fetches a list of times and URLs from
// another web server, calls each URL when its time has come, and fetches the next part of
// the list when the current one is used up. The requesting connection stays open and gets
// a running report.
//
// The scheduler is the handler of its connection, run once per loop-timer tick; the list
// and the actions come over outgoing HTTP connections whose kind link names the scheduler
// connection. Everything runs on the main loop.
#pragma once

#include "vbus/e_server.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _e_Relation e_Relation;

enum {
    // Ticks between two looks at the clock (a check every 26 ticks).
    E_SV_SCHEDULER_TICK_DIVIDER = 25,
    // Entries one fetch keeps; the lines beyond are reported and dropped, and the next
    // fetch ("after=" the last event) brings them again. A peer's list never grows the
    // device's memory without bound.
    E_SV_SCHEDULE_ENTRIES_MAX = 256,
    // Characters of the "url" parameter that go into a schedule fetch.
    E_SV_SCHEDULER_URL_CUT = 256
};

// The kind record of a scheduler connection.
typedef struct sv_Schedule {
    int tick_divider;
    int countdown;             // calls left until the next check
    unsigned long next_event;  // seconds since 1970; 0 = none
    unsigned long after;       // time of the last event (the start time at first)
    int reader;                // client id of the running schedule or action connection, -1
    int status;                // HTTP status of that connection; -2 while it runs
    e_Relation *schedule;      // name = time, value = action URL
    int next_entry;            // entries before it have been looked at (each is used once)
    char *action_url;          // the URL of the next event
    int verbose;
    int abort_on_close;
    int resolving;             // the next connection's host name is being looked up
    char *fetching;            // its URL
} sv_Schedule;

// The handler: once from the request dispatch, then once per tick while the state is not 0.
int req_scheduler(e_Server *sv, int id);
// Readers of the outgoing schedule and action connections; both return 0.
int scheduler_schedule_reader(e_Server *sv, int id, char *bytes, int count);
int scheduler_action_reader(e_Server *sv, int id, char *bytes, int count);
// Exceptor of both kinds of outgoing connection (end of file or error); returns 0.
int scheduler_exceptor(e_Server *sv, int id, int code);
// Exceptor of the scheduler connection itself; returns 0.
int scheduler_client_exceptor(e_Server *sv, int id, int code);

#ifdef __cplusplus
}
#endif
