// The state manager: board operations that run one pf task per channel say which modes of
// which shared states (the sample clock, an HLS board's run mode and meeting points, a
// smart module's exclusive use) they need and wait; the manager, a pf task of its own run
// at the end of every main loop pass, computes a state that satisfies as many of them as
// it can, switches what changed and wakes them. Tasks that meet at one point may let the
// first of them act for all (run-once sections, the exception "_execute_run_once_").
//
// Everything runs on the main thread under the server lock. Wrong state or mode names and
// instances are programming errors and end the process.
#pragma once

#include <stdint.h>

#include "vbus/e_server.h"
#include "vbus/pf.h"
#include "vesk/e_bitset.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct e_StateManager e_StateManager;
typedef struct e_StateTask e_StateTask;
typedef struct e_StateDef e_StateDef;

typedef struct e_StateModes {
    int number;
    const char *const *names;
} e_StateModes;

typedef struct e_StateLoc {
    int first_bit;
    int num_bits;
    int instance;
    const e_StateDef *state;
} e_StateLoc;

typedef void (*e_state_transition_fn)(e_StateManager *m, e_StateLoc *loc, int old_value, int new_value);

struct e_StateDef {
    const char *name;
    int num_in_system;
    const e_StateModes *modes;
    e_state_transition_fn transition;
};

// The table, ended by an entry with a null name.
extern const e_StateDef e_state_defs[];
// Set with the bit map on the first e_state_manager_new (or e_state_build_map).
extern int e_state_num_bits;
void e_state_build_map(void);
const e_StateLoc *e_state_bit_loc(int bit);

struct e_StateManager {
    e_Server *server;
    pf_Task *task;
    e_Bitset *current;
    e_Bitset *held;
    e_Relation *run_once;  // binary key -> pointer to a group
    int ntasks;
    int capacity;
    e_StateTask **tasks;
    int done;
    // Holds tied to hook lists, counted per instance (by its first bit), so that the first
    // request of several on one module to finish does not lift the others' holds; and the
    // records of those holds, let go of when the manager goes before their lists are called.
    int *hold_counts;
    void **holds;
    int nholds;
};

struct e_StateTask {
    e_StateManager *manager;
    e_Bitset *desired;
    e_Bitset *desired_mask;
    e_Bitset *granted;
    e_Bitset *granted_mask;
    int waiting;
    int run_once_number;
    int run_once_value;
    const char *run_once_name;
    pf_Task *task;
};

// The data of "_execute_run_once_": the group's tasks in group order and their values.
typedef struct e_StateRunOnce {
    int count;
    pf_Task **tasks;
    int values[];
} e_StateRunOnce;

extern const char E_STATE_EXECUTE_RUN_ONCE[];  // "_execute_run_once_"
extern const char e_st_why_timer[];            // run argument of a timer wake-up

// ---- managers and task records ----
e_StateManager *e_state_manager_new(e_Server *sv);
e_StateTask *e_state_task_new(e_StateManager *m, pf_Task *task);
void e_state_manager_free(e_StateManager *m);
void e_state_task_require(e_StateTask *t, const char *name, int instance, const char *mode);
void e_state_task_toggle(e_StateTask *t, const char *name, int instance, const char *mode1, const char *mode2);
void e_state_task_release(e_StateTask *t, const char *name, int instance);
int e_state_task_satisfied(e_StateTask *t);
e_Bitset *e_state_granted_union(e_StateManager *m);
void e_state_hold(e_StateManager *m, const char *name, int instance);
void e_state_unhold(e_StateManager *m, const char *name, int instance);
void e_state_hold_until(e_StateTask *t, const char *name, int instance, e_Hook **hooks);
// Wakes a record: granted := desired, waiting cleared, its task run once.
void e_state_task_wake(e_StateTask *t);
// The next state (new bit set, the caller's).
e_Bitset *e_state_compute_next(e_StateManager *m);

// ---- bit operations ----
int e_state_find_bits(e_StateLoc *loc, const char *name, int instance);
void e_state_bits_set(e_Bitset *b, const e_StateLoc *loc, int value);
int e_state_bits_get(const e_Bitset *b, const e_StateLoc *loc);
void e_state_bits_set_mode(e_Bitset *b, const e_StateLoc *loc, const char *mode);
const char *e_state_bits_get_mode(const e_Bitset *b, const e_StateLoc *loc);
void e_state_bits_toggle_mode(e_Bitset *b, const e_StateLoc *loc, const char *mode1, const char *mode2);
void e_state_set_mode(e_Bitset *b, const char *name, int instance, const char *mode);
const char *e_state_get_mode(const e_Bitset *b, const char *name, int instance);
void e_state_set_value(e_Bitset *b, const char *name, int instance, int value);
int e_state_get_value(const e_Bitset *b, const char *name, int instance);
void e_state_toggle_mode(e_Bitset *b, const char *name, int instance, const char *mode1, const char *mode2);

// ---- pf functions for channel tasks ----
typedef struct e_StateManagerArgs {
    e_Server *server;
    e_StateManager *manager;
} e_StateManagerArgs;
int e_state_manager(pf_Frame *f);

// Waits until the manager satisfies the record (require first); for pf functions that
// call it with pf_call and the record as argument (not freed).
int e_st_wait(pf_Frame *f);

typedef struct e_StDelayArgs {
    e_StateTask *task;
    int ms;
} e_StDelayArgs;
int e_st_delay(pf_Frame *f);
// Ticks a delay of ms milliseconds waits.
int e_st_delay_ticks(int ms);

typedef struct e_StExpmodCmdArgs {
    e_Server *server;
    int client_id;
    unsigned flags;
    char *command;  // heap; freed when the frame leaves
} e_StExpmodCmdArgs;
int e_st_expmod_cmd_pf(pf_Frame *f);

typedef struct e_StExpmodFloatArgs {
    e_Server *server;
    int client_id;
    int channel;
    const char *name;
    float *destination;
    int error_reset;
} e_StExpmodFloatArgs;
int e_st_expmod_get_float_pf(pf_Frame *f);

struct sm_Request;
typedef void (*sm_callback_fn)(struct sm_Request *r);

typedef struct e_StSmArgs {
    e_StateTask *task;
    int client_id;
    int sm_id;
    int general;
    int retries;
    e_Hook **error_hooks;
    int type;
    void *data;
    sm_callback_fn callback;
    int flags;
    const unsigned char *bytes;
    int length;
    int timeout;
} e_StSmArgs;
int e_st_sm_do_internal(pf_Frame *f);
// Fill the record for a command or a general request (the caller owns the record).
void e_st_sm_command_args(e_StSmArgs *a, e_StateTask *t, int client_id, int sm_id, const unsigned char *bytes,
                          int length, int timeout, int retries, e_Hook **error_hooks);
void e_st_sm_general_args(e_StSmArgs *a, e_StateTask *t, int client_id, int sm_id, int type, void *data,
                          sm_callback_fn callback, int retries, int flags, e_Hook **error_hooks);
int e_st_sm_do_request(pf_Frame *f);
int e_st_sm_do_general_request(pf_Frame *f);

void e_st_wake_every_tick(pf_Frame *f, e_StateTask *t);
void e_st_stop_waking(pf_Frame *f, e_StateTask *t);
// Runs the task given as argument (end-of-pass and response hooks); 1 when it is idle.
int e_st_run_task_hook(e_Server *sv, void *task, void *event);

// The transition of "SCLK": switches the device's sample clock through the application.
void sv_legacy_sclk_transition(e_StateManager *m, e_StateLoc *loc, int old_value, int new_value);

#ifdef __cplusplus
}
#endif
