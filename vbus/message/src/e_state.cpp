// The state manager and the pf functions of the tasks it serves.
#include "vbus/e_state.h"
#include "vbus/sm.h"
#include "vbus/sv_app.h"
#include "vbus/sv_expmod2.h"

#include "vesk/e_rel.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Source name used in assertion and error messages, frame descriptions and the run-once exception.
static const char E_STATE_SOURCE[] = "vbus/message/e_state.c";

// Name of the exception raised in the first task of a run-once group; its data is the group's
// e_StateRunOnce.
const char E_STATE_EXECUTE_RUN_ONCE[] = "_execute_run_once_";
// Run argument the tick hook passes when it resumes a task. e_st_delay compares the pointer, not
// the text, to tell a tick from any other wake.
const char e_st_why_timer[] = "timer";

// Misuse of names, instances and modes is a programming error: the process ends.
#define E_STATE_ASSERT(cond)                                                                              \
    do {                                                                                                  \
        if (!(cond)) {                                                                                    \
            fprintf(stderr, "%s:%d: assertion failed: %s\n", E_STATE_SOURCE, __LINE__, #cond);            \
            abort();                                                                                      \
        }                                                                                                 \
    } while (0)

// A mode's index in its list is the value stored in the state bits, e.g. "FRAME" of HLS_RUN is 2
// and "YES" of SM_REQ is 1.
static const char *const modes_off_on[] = {"OFF", "ON"};
static const char *const modes_run[] = {"STOP", "SAMPLE", "FRAME"};
static const char *const modes_sync[] = {"UP", "DOWN", "ENTRY"};
static const char *const modes_no_yes[] = {"NO", "YES"};
static const e_StateModes m_off_on = {2, modes_off_on};
static const e_StateModes m_run = {3, modes_run};
static const e_StateModes m_sync = {3, modes_sync};
static const e_StateModes m_no_yes = {2, modes_no_yes};

// State table: name, instance count, modes and optional transition callback. The null-named entry
// ends every loop. Bits are laid out in table order, instance by instance, 2 bits per instance:
// SCLK 0–1, HLS_RUN instance i at 2+2i, SM_REQ starting at 386, 1410 bits in all.
const e_StateDef e_state_defs[] = {
    {"SCLK", 1, &m_off_on, sv_legacy_sclk_transition},
    {"HLS_RUN", 32, &m_run, nullptr},
    {"HLS_START_SYNC", 32, &m_sync, nullptr},
    {"HLS_QUERY_SYNC", 32, &m_sync, nullptr},
    {"HLS_FILTER_SYNC", 32, &m_sync, nullptr},
    {"HLS_CATCH_UP", 32, &m_no_yes, nullptr},
    {"HLS_EXPIRATION", 32, &m_off_on, nullptr},
    {"SM_REQ", 512, &m_no_yes, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

// Zero until e_state_build_map runs. Every state set is sized from it, so the map must be built
// before the first new_set.
int e_state_num_bits = 0;
// One entry per bit; every bit of an instance holds the same location, so any set bit leads back
// to its whole instance.
static e_StateLoc *e_state_bit_map = nullptr;

// The bits that hold the mode count itself: 2 for two modes as for three.
static int bit_length(int n)
{
    int b = 0;
    while (n > 0) {
        b++;
        n >>= 1;
    }
    return b;
}

// Builds the map once; later calls return at once. Both passes walk the table in the same order as
// e_state_find_bits, so the two agree on each instance's first bit.
extern "C" void e_state_build_map(void)
{
    if (e_state_bit_map)
        return;
    int total = 0;
    for (const e_StateDef *d = e_state_defs; d->name; d++)
        total += bit_length(d->modes->number) * d->num_in_system;
    e_StateLoc *map = (e_StateLoc *)calloc((size_t)total, sizeof *map);
    E_STATE_ASSERT(map != nullptr);
    int bit = 0;
    for (const e_StateDef *d = e_state_defs; d->name; d++) {
        int nb = bit_length(d->modes->number);
        for (int i = 0; i < d->num_in_system; i++) {
            int first = bit;
            for (int k = 0; k < nb; k++)
                map[bit++] = e_StateLoc{first, nb, i, d};
        }
    }
    e_state_bit_map = map;
    e_state_num_bits = total;
}

// Builds the map on first use. The index must be below e_state_num_bits.
extern "C" const e_StateLoc *e_state_bit_loc(int bit)
{
    e_state_build_map();
    E_STATE_ASSERT((bit) < e_state_num_bits);
    return &e_state_bit_map[bit];
}

// ---- bit operations ----

extern "C" int e_state_find_bits(e_StateLoc *loc, const char *name, int instance)
{
    // Adds up the bits of earlier table entries, then offsets by the instance, e.g. SM_REQ
    // instance 5 gives 386 + 5*2 = 396. An unknown name or an instance outside 0..count-1 ends the
    // process. Returns the instance.
    int sum = 0;
    for (const e_StateDef *d = e_state_defs; d->name; d++) {
        int nb = bit_length(d->modes->number);
        if (strcmp(d->name, name) == 0) {
            E_STATE_ASSERT(instance >= 0 && instance < d->num_in_system);
            loc->first_bit = sum + instance * nb;
            loc->num_bits = nb;
            loc->instance = instance;
            loc->state = d;
            return instance;
        }
        sum += nb * d->num_in_system;
    }
    fprintf(stderr, "%s: unknown state \"%s\"\n", E_STATE_SOURCE, name);
    abort();
}

// Stores the low num_bits of value, lowest bit at first_bit; higher bits are dropped, e.g. 5 into
// 2 bits stores 1.
extern "C" void e_state_bits_set(e_Bitset *b, const e_StateLoc *loc, int value)
{
    E_STATE_ASSERT(loc->num_bits < (int)sizeof(value) * 8);
    for (int i = 0; i < loc->num_bits; i++)
        bitset_set(b, loc->first_bit + i, (value >> i) & 1);
}

// Rebuilds the value from the instance's bits, lowest bit first, mirroring e_state_bits_set.
extern "C" int e_state_bits_get(const e_Bitset *b, const e_StateLoc *loc)
{
    E_STATE_ASSERT(loc->num_bits < (int)sizeof(int) * 8);
    int v = 0;
    for (int i = 0; i < loc->num_bits; i++)
        v |= bitset_get(b, loc->first_bit + i) << i;
    return v;
}

// The index of a mode name in the instance's mode list; a name not in the list ends the process.
static int mode_index(const e_StateLoc *loc, const char *mode)
{
    const e_StateModes *m = loc->state->modes;
    for (int i = 0; i < m->number; i++)
        if (strcmp(m->names[i], mode) == 0)
            return i;
    fprintf(stderr, "%s: state \"%s\" has no mode \"%s\"\n", E_STATE_SOURCE, loc->state->name, mode);
    abort();
}

extern "C" void e_state_bits_set_mode(e_Bitset *b, const e_StateLoc *loc, const char *mode)
{
    e_state_bits_set(b, loc, mode_index(loc, mode));
}

// Two bits can hold 3 even where a state has only two modes, so a value with no name ends the
// process.
extern "C" const char *e_state_bits_get_mode(const e_Bitset *b, const e_StateLoc *loc)
{
    int value = e_state_bits_get(b, loc);
    E_STATE_ASSERT(value < loc->state->modes->number);
    return loc->state->modes->names[value];
}

// The instance must already be in one of the two modes; it is switched to the other.
extern "C" void e_state_bits_toggle_mode(e_Bitset *b, const e_StateLoc *loc, const char *mode1, const char *mode2)
{
    int v = e_state_bits_get(b, loc), m1 = mode_index(loc, mode1), m2 = mode_index(loc, mode2);
    E_STATE_ASSERT(v == m1 || v == m2);
    e_state_bits_set(b, loc, v == m2 ? m1 : m2);
}

// The name-based calls look up the location on every call, then use the location-based operation.
extern "C" void e_state_set_mode(e_Bitset *b, const char *name, int instance, const char *mode)
{
    e_StateLoc loc;
    e_state_find_bits(&loc, name, instance);
    e_state_bits_set_mode(b, &loc, mode);
}

extern "C" const char *e_state_get_mode(const e_Bitset *b, const char *name, int instance)
{
    e_StateLoc loc;
    e_state_find_bits(&loc, name, instance);
    return e_state_bits_get_mode(b, &loc);
}

extern "C" void e_state_set_value(e_Bitset *b, const char *name, int instance, int value)
{
    e_StateLoc loc;
    e_state_find_bits(&loc, name, instance);
    e_state_bits_set(b, &loc, value);
}

extern "C" int e_state_get_value(const e_Bitset *b, const char *name, int instance)
{
    e_StateLoc loc;
    e_state_find_bits(&loc, name, instance);
    return e_state_bits_get(b, &loc);
}

extern "C" void e_state_toggle_mode(e_Bitset *b, const char *name, int instance, const char *mode1, const char *mode2)
{
    e_StateLoc loc;
    e_state_find_bits(&loc, name, instance);
    e_state_bits_toggle_mode(b, &loc, mode1, mode2);
}

// Sets or clears every bit of the instance. It is used for masks and the held set, not for values.
static void loc_bits(e_Bitset *b, const e_StateLoc *loc, int value)
{
    for (int i = 0; i < loc->num_bits; i++)
        bitset_set(b, loc->first_bit + i, value);
}

// Whether any bit of the instance is set in b, i.e. whether a mask covers that instance.
static bool loc_any(const e_Bitset *b, const e_StateLoc *loc)
{
    for (int i = 0; i < loc->num_bits; i++)
        if (bitset_get(b, loc->first_bit + i))
            return true;
    return false;
}

// ---- managers and records ----

static e_Bitset *new_set()
{
    // Empty set with one bit per state bit. A failed allocation ends the process.
    e_Bitset *b = bitset_new(e_state_num_bits);
    E_STATE_ASSERT(b != nullptr);
    return b;
}

namespace {
// Records that reached the same run-once section with the same desired state, gathered for one
// joint run.
struct RunOnceGroup {
    int count;
    int capacity;
    e_StateTask **records;
};
}  // namespace

namespace {
// One per e_state_hold_until and the argument of its release hook. e_state_manager_free clears
// manager so a later hook call does nothing.
struct HoldRelease {
    e_StateManager *manager;  // null once the manager is gone
    e_StateLoc loc;
};
}  // namespace

// The run-once table keeps the group pointer as the raw bytes of a relation value; memcpy reads it
// back without relying on alignment.
static RunOnceGroup *group_at(const e_Relation *r, int i)
{
    RunOnceGroup *g = nullptr;
    memcpy(&g, e_rel_idx_value(r, i), sizeof g);
    return g;
}

// Frees each group and its record array, then empties the table so no value points at freed
// memory.
static void run_once_free_groups(e_StateManager *m)
{
    if (!m->run_once)
        return;
    for (int i = 0; i < m->run_once->count; i++) {
        RunOnceGroup *g = group_at(m->run_once, i);
        if (g) {
            free(g->records);
            free(g);
        }
    }
    e_rel_clear(m->run_once);
}

// Builds the bit map first so new_set has its size. hold_counts has one slot per bit, but only an
// instance's first bit is used. The manager task runs once at once in PF_STATE_ENTER, which adds
// its pass hook; its args are freed with its frame.
extern "C" e_StateManager *e_state_manager_new(e_Server *sv)
{
    e_state_build_map();
    e_StateManager *m = (e_StateManager *)calloc(1, sizeof *m);
    E_STATE_ASSERT(m != nullptr);
    m->server = sv;
    m->current = new_set();
    m->held = new_set();
    m->run_once = e_rel_new(0, 1024);
    m->hold_counts = (int *)calloc((size_t)e_state_num_bits, sizeof(int));
    E_STATE_ASSERT(m->run_once != nullptr && m->hold_counts != nullptr);
    m->task = pf_task_new("state manager");
    e_StateManagerArgs *a = (e_StateManagerArgs *)malloc(sizeof *a);
    E_STATE_ASSERT(m->task && a);
    a->server = sv;
    a->manager = m;
    pf_toplevel_call(m->task, e_state_manager, a, PF_FREE_ARGS);
    pf_run_with_args(m->task, nullptr);
    return m;
}

// Records are appended and live until e_state_manager_free, which also frees their pf tasks. The
// array grows before it is full: from capacity 0 to 2, then at two records to 4, then 6, and so
// on.
extern "C" e_StateTask *e_state_task_new(e_StateManager *m, pf_Task *task)
{
    e_StateTask *t = (e_StateTask *)calloc(1, sizeof *t);
    E_STATE_ASSERT(t != nullptr);
    t->manager = m;
    t->desired = new_set();
    t->desired_mask = new_set();
    t->granted = new_set();
    t->granted_mask = new_set();
    t->task = task;
    if (m->ntasks + 1 >= m->capacity) {
        int cap = m->ntasks * 2 + 2;
        e_StateTask **grown = (e_StateTask **)realloc(m->tasks, sizeof *grown * (size_t)cap);
        E_STATE_ASSERT(grown != nullptr);
        m->tasks = grown;
        m->capacity = cap;
    }
    m->tasks[m->ntasks++] = t;
    return t;
}

// Each HoldRelease is only marked manager-less here, not freed, so a release hook that still runs
// finds a null manager and returns.
extern "C" void e_state_manager_free(e_StateManager *m)
{
    if (!m)
        return;
    for (int i = 0; i < m->ntasks; i++) {
        e_StateTask *t = m->tasks[i];
        pf_task_free(t->task);
        bitset_free(t->desired);
        bitset_free(t->desired_mask);
        bitset_free(t->granted);
        bitset_free(t->granted_mask);
        free(t);
    }
    pf_task_free(m->task);
    for (int i = 0; i < m->nholds; i++)
        ((HoldRelease *)m->holds[i])->manager = nullptr;
    free(m->holds);
    free(m->hold_counts);
    free(m->tasks);
    bitset_free(m->current);
    bitset_free(m->held);
    run_once_free_groups(m);
    e_rel_free(m->run_once);
    free(m);
}

// Only records what the task wants: the desired value plus the instance's whole mask. The manager
// acts on it once the task waits in e_st_wait.
extern "C" void e_state_task_require(e_StateTask *t, const char *name, int instance, const char *mode)
{
    e_StateLoc loc;
    e_state_find_bits(&loc, name, instance);
    e_state_bits_set_mode(t->desired, &loc, mode);
    loc_bits(t->desired_mask, &loc, 1);
}

// The instance must already be required by this record. Only the desired value changes, and it
// must be one of the two modes.
extern "C" void e_state_task_toggle(e_StateTask *t, const char *name, int instance, const char *mode1,
                                    const char *mode2)
{
    e_StateLoc loc;
    e_state_find_bits(&loc, name, instance);
    E_STATE_ASSERT(e_state_bits_get(t->desired_mask, &loc));
    e_state_bits_toggle_mode(t->desired, &loc, mode1, mode2);
}

// Clears want and grant alike, so the instance no longer limits this task or counts as granted to
// it in e_state_compute_next.
extern "C" void e_state_task_release(e_StateTask *t, const char *name, int instance)
{
    e_StateLoc loc;
    e_state_find_bits(&loc, name, instance);
    loc_bits(t->desired, &loc, 0);
    loc_bits(t->desired_mask, &loc, 0);
    loc_bits(t->granted, &loc, 0);
    loc_bits(t->granted_mask, &loc, 0);
}

// Whether the state s equals the record's desired values on its desired mask.
static bool satisfies(const e_Bitset *s, const e_StateTask *t)
{
    // Compares bit by bit on the desired mask only; bits outside it never matter.
    for (int b = bitset_first_set(t->desired_mask); b >= 0; b = bitset_next_set(t->desired_mask, b + 1))
        if (bitset_get(s, b) != bitset_get(t->desired, b))
            return false;
    return true;
}

extern "C" int e_state_task_satisfied(e_StateTask *t)
{
    return satisfies(t->manager->current, t) ? 1 : 0;
}

// OR of every record's granted mask; the caller owns the new set.
extern "C" e_Bitset *e_state_granted_union(e_StateManager *m)
{
    e_Bitset *u = new_set();
    for (int i = 0; i < m->ntasks; i++)
        bitset_or(u, m->tasks[i]->granted_mask);
    return u;
}

// Held bits are taken out of the candidates in e_state_compute_next, so the instance keeps its
// present value. e_state_unhold clears the bits whatever hold_counts says.
extern "C" void e_state_hold(e_StateManager *m, const char *name, int instance)
{
    e_StateLoc loc;
    e_state_find_bits(&loc, name, instance);
    loc_bits(m->held, &loc, 1);
}

extern "C" void e_state_unhold(e_StateManager *m, const char *name, int instance)
{
    e_StateLoc loc;
    e_state_find_bits(&loc, name, instance);
    loc_bits(m->held, &loc, 0);
}

// Removes h by moving the last entry into its place; the order of holds is not kept.
static void hold_forget(e_StateManager *m, HoldRelease *h)
{
    for (int i = 0; i < m->nholds; i++)
        if (m->holds[i] == h) {
            m->holds[i] = m->holds[--m->nholds];
            return;
        }
}

// Releases one hold: the count at the instance's first bit drops and the held bits are cleared
// only at zero, so two holds on one instance keep it held until both are released.
static int e_state_hold_release_hook(e_Server *, void *arg, void *)
{
    HoldRelease *h = (HoldRelease *)arg;
    e_StateManager *m = h->manager;
    if (!m)
        return 1;
    hold_forget(m, h);
    h->manager = nullptr;
    if (--m->hold_counts[h->loc.first_bit] <= 0) {
        m->hold_counts[h->loc.first_bit] = 0;
        loc_bits(m->held, &h->loc, 0);
    }
    return 1;
}

// Holds the instance now and counts the hold. The hook added to hooks releases it when those hooks
// are called, not when the task moves on.
extern "C" void e_state_hold_until(e_StateTask *t, const char *name, int instance, e_Hook **hooks)
{
    e_StateManager *m = t->manager;
    HoldRelease *h = (HoldRelease *)malloc(sizeof *h);
    void **grown = (void **)realloc(m->holds, sizeof(void *) * (size_t)(m->nholds + 1));
    E_STATE_ASSERT(h && grown);
    m->holds = grown;
    m->holds[m->nholds++] = h;
    h->manager = m;
    e_state_find_bits(&h->loc, name, instance);
    loc_bits(m->held, &h->loc, 1);
    m->hold_counts[h->loc.first_bit]++;
    e_sv_hook_add(m->server, hooks, e_state_hold_release_hook, h, 1);
}

// The desired state becomes the granted one, which e_state_compute_next treats as what this task
// now relies on. The pf task is resumed only if it still has a frame and is not already running.
extern "C" void e_state_task_wake(e_StateTask *t)
{
    t->waiting = 0;
    bitset_copy(t->granted, t->desired);
    bitset_copy(t->granted_mask, t->desired_mask);
    if (t->task && t->task->top && !t->task->running)
        pf_run_with_args(t->task, nullptr);
}

// Candidates are bits a record wants but was not granted, or wants with a value other than its
// grant; held bits are dropped. The caller owns the returned set, a copy of current with the
// chosen changes.
extern "C" e_Bitset *e_state_compute_next(e_StateManager *m)
{
    e_Bitset *cand = new_set();
    e_Bitset *tmp = new_set();
    for (int i = 0; i < m->ntasks; i++) {
        e_StateTask *t = m->tasks[i];
        bitset_copy(tmp, t->granted);
        bitset_xor(tmp, t->desired);
        bitset_and(tmp, t->desired_mask);
        bitset_or(cand, tmp);
        bitset_copy(tmp, t->granted_mask);
        bitset_not(tmp);
        bitset_and(tmp, t->desired_mask);
        bitset_or(cand, tmp);
    }
    bitset_copy(tmp, m->held);
    bitset_not(tmp);
    bitset_and(cand, tmp);

    e_Bitset *next = bitset_clone(m->current);
    e_Bitset *forced = new_set();
    E_STATE_ASSERT(next != nullptr);
    // Instances that some record was granted: keep them as they are when one of those
    // records still wants the present value, else force what they want.
    for (int b = bitset_first_set(cand); b >= 0;) {
        const e_StateLoc *loc = e_state_bit_loc(b);
        int cur = e_state_bits_get(m->current, loc);
        int want = -1;
        bool keep = false, granted_somewhere = false;
        for (int i = 0; i < m->ntasks; i++) {
            e_StateTask *t = m->tasks[i];
            if (!loc_any(t->granted_mask, loc))
                continue;
            granted_somewhere = true;
            if (!loc_any(t->desired_mask, loc))
                continue;
            int v = e_state_bits_get(t->desired, loc);
            if (v == cur) {
                keep = true;
            } else if (want >= 0 && want != v) {
                fprintf(stderr, "%s: two tasks hold state %s %d and want %d and %d\n", E_STATE_SOURCE,
                        loc->state->name, loc->instance, want, v);
                abort();
            } else {
                want = v;
            }
        }
        if (granted_somewhere) {
            if (keep) {
                loc_bits(cand, loc, 0);
            } else if (want >= 0) {
                loc_bits(forced, loc, 1);
                e_state_bits_set(next, loc, want);
            }
        }
        // The search resumes after the instance, so each instance is looked at once however many
        // of its bits are set.
        b = bitset_next_set(cand, loc->first_bit + loc->num_bits);
    }
    // Whole instances.
    for (int b = bitset_first_set(cand); b >= 0;) {
        const e_StateLoc *loc = e_state_bit_loc(b);
        loc_bits(cand, loc, 1);
        b = bitset_next_set(cand, loc->first_bit + loc->num_bits);
    }
    // The free bits.
    bitset_copy(tmp, forced);
    bitset_not(tmp);
    bitset_and(cand, tmp);
    // Records are tried in array order: a record's wants are applied to the bits still free only
    // when its whole desired state then holds. The bits it took leave the candidates, so a later
    // record cannot undo them.
    e_Bitset *trial = new_set();
    for (int i = 0; i < m->ntasks; i++) {
        e_StateTask *t = m->tasks[i];
        bitset_copy(tmp, t->desired_mask);
        bitset_and(tmp, cand);
        if (!bitset_any(tmp))
            continue;
        bitset_copy(trial, next);
        for (int b = bitset_first_set(tmp); b >= 0; b = bitset_next_set(tmp, b + 1))
            bitset_set(trial, b, bitset_get(t->desired, b));
        if (satisfies(trial, t)) {
            bitset_copy(next, trial);
            bitset_not(tmp);
            bitset_and(cand, tmp);
        }
    }
    bitset_free(trial);
    bitset_free(forced);
    bitset_free(tmp);
    bitset_free(cand);
    return next;
}

// ---- run-once sections ----

static void e_state_register_run_once(e_StateManager *m, e_StateTask *t)
{
    // The group key joins the desired bits, the desired mask, the section name and the 4-byte
    // section number. Only records matching on all four share a group and run together.
    const uint32_t *dw, *mw;
    int dn, mn;
    bitset_words(t->desired, &dw, &dn);
    bitset_words(t->desired_mask, &mw, &mn);
    int sn = (int)strlen(t->run_once_name);
    int klen = dn + mn + sn + 4;
    unsigned char *key = (unsigned char *)malloc((size_t)klen);
    E_STATE_ASSERT(key != nullptr);
    memcpy(key, dw, (size_t)dn);
    memcpy(key + dn, mw, (size_t)mn);
    memcpy(key + dn + mn, t->run_once_name, (size_t)sn);
    int32_t number = t->run_once_number;
    memcpy(key + dn + mn + sn, &number, 4);

    RunOnceGroup *g = nullptr;
    for (int i = 0; i < m->run_once->count && !g; i++) {
        const e_Parameter &p = m->run_once->params[i];
        if (p.name_len == klen && memcmp(e_rel_idx_name(m->run_once, i), key, (size_t)klen) == 0)
            g = group_at(m->run_once, i);
    }
    if (!g) {
        g = (RunOnceGroup *)calloc(1, sizeof *g);
        E_STATE_ASSERT(g != nullptr);
        m->run_once = e_rel_set_raw(m->run_once, key, klen, &g, (int)sizeof g);
        E_STATE_ASSERT(m->run_once != nullptr);
    }
    // The relation keeps its own copy of the key, which is freed here either way.
    free(key);
    if (g->count == g->capacity) {
        int cap = g->count * 2 + 2;
        e_StateTask **grown = (e_StateTask **)realloc(g->records, sizeof *grown * (size_t)cap);
        E_STATE_ASSERT(grown != nullptr);
        g->records = grown;
        g->capacity = cap;
    }
    g->records[g->count++] = t;
    // Name and number are cleared so the record is not registered again. The task stays waiting
    // until e_state_run_run_once wakes it in the same round.
    t->run_once_name = nullptr;
    t->run_once_number = 0;
}

static void e_state_run_run_once(e_StateManager *m)
{
    // Waking may register new sections (a task that reaches its next meeting point at once):
    // the groups of this round are taken out of the table first.
    int n = m->run_once->count;
    RunOnceGroup **groups = (RunOnceGroup **)malloc(sizeof *groups * (size_t)(n ? n : 1));
    E_STATE_ASSERT(groups != nullptr);
    for (int i = 0; i < n; i++)
        groups[i] = group_at(m->run_once, i);
    e_rel_clear(m->run_once);
    for (int i = 0; i < n; i++) {
        RunOnceGroup *g = groups[i];
        // Per group: one value per record, taken from each and reset to 0. The exception is raised
        // in the first record's task before any record is woken; ro goes with the exception and
        // the task array with its cleanup list.
        e_StateRunOnce *ro = (e_StateRunOnce *)malloc(sizeof *ro + sizeof(int) * (size_t)g->count);
        pf_Task **tasks = (pf_Task **)malloc(sizeof *tasks * (size_t)g->count);
        E_STATE_ASSERT(ro && tasks);
        ro->count = g->count;
        ro->tasks = tasks;
        for (int k = 0; k < g->count; k++) {
            tasks[k] = g->records[k]->task;
            ro->values[k] = g->records[k]->run_once_value;
            g->records[k]->run_once_value = 0;
        }
        pf_CleanupList *cl = pf_cleanup_list_add(nullptr, tasks, free);
        pf_task_raise_data(g->records[0]->task, E_STATE_EXECUTE_RUN_ONCE, ro, E_STATE_SOURCE, __LINE__,
                           PF_EXC_FREE_DATA | PF_EXC_EXTERNAL, cl);
        for (int k = 0; k < g->count; k++)
            e_state_task_wake(g->records[k]);
        free(g->records);
        free(g);
    }
    free(groups);
}

// ---- the manager task ----

extern "C" int e_st_run_task_hook(e_Server *, void *arg, void *)
{
    pf_Task *task = (pf_Task *)arg;
    if (!task || !task->top)
        return 1;
    if (!task->running)
        pf_run_with_args(task, nullptr);
    return task->top ? 0 : 1;
}

// The manager's one resting state; each resume is one round.
enum { MGR_ROUND = 1 };

// Clears yielded and stays in MGR_ROUND, so the next pass hook call starts a new round.
static void mgr_wait(pf_Frame *f)
{
    pf_trace_output(f, 1, "Waiting until end of main loop.");
    f->state = MGR_ROUND;
    f->task->yielded = nullptr;
}

// A round changes the state as far as the waiting records allow, then wakes every waiting record
// it satisfies. Transitions run for each changed instance in bit order, before current is updated,
// so they see the old state in the manager.
extern "C" int e_state_manager(pf_Frame *f)
{
    e_StateManagerArgs *a = (e_StateManagerArgs *)f->args;
    e_StateManager *m = a->manager;
    pf_Task *t = f->task;
    switch (f->state) {
    case PF_STATE_ENTER:
        pf_trace_output(f, 1, "e_state_manager starting");
        e_sv_hook_add(a->server, &a->server->pass_hooks, e_st_run_task_hook, t, 0);
        mgr_wait(f);
        return 0;
    case MGR_ROUND: {
        bool any_alive = false, any_waiting = false;
        for (int i = 0; i < m->ntasks; i++) {
            if (m->tasks[i]->task && m->tasks[i]->task->top)
                any_alive = true;
            if (m->tasks[i]->waiting)
                any_waiting = true;
        }
        // No record still has a running task, which includes having no records at all: the manager
        // returns and its frame ends.
        if (!any_alive) {
            t->run_again = 1;
            pf_return(t, 0, 0);
            return 0;
        }
        if (!any_waiting) {
            pf_trace_output(f, 1, "Nothing to do this time around.");
            mgr_wait(f);
            return 0;
        }
        e_Bitset *next = e_state_compute_next(m);
        bool changed = !bitset_equal(next, m->current);
        if (!changed) {
            pf_trace_output(f, 1, "Couldn't make a state change.");
        } else {
            pf_trace_output(f, 1, "Changing state.");
            e_Bitset *diff = bitset_clone(next);
            E_STATE_ASSERT(diff != nullptr);
            bitset_xor(diff, m->current);
            for (int b = bitset_first_set(diff); b >= 0;) {
                e_StateLoc loc = *e_state_bit_loc(b);
                if (loc.state->transition)
                    loc.state->transition(m, &loc, e_state_bits_get(m->current, &loc), e_state_bits_get(next, &loc));
                b = bitset_next_set(diff, loc.first_bit + loc.num_bits);
            }
            bitset_free(diff);
            bitset_copy(m->current, next);
        }
        bitset_free(next);
        bool satisfied_any = false;
        for (int i = 0; i < m->ntasks; i++) {
            e_StateTask *r = m->tasks[i];
            if (!r->waiting)
                continue;
            const char *desc = r->task && r->task->description ? r->task->description : "";
            // Records in a run-once section are only grouped here and woken together below; the
            // others are woken at once.
            if (satisfies(m->current, r)) {
                satisfied_any = true;
                if (r->run_once_name) {
                    pf_trace_output(f, 1, "Registering run once section in task %p (%s).", (void *)r->task, desc);
                    e_state_register_run_once(m, r);
                } else {
                    pf_trace_output(f, 1, "Waking up task %p (%s).", (void *)r->task, desc);
                    e_state_task_wake(r);
                }
            } else if (changed) {
                pf_trace_output(f, 1, "Task %p (%s) can't run, still waiting.", (void *)r->task, desc);
            }
        }
        if (m->run_once->count > 0)
            e_state_run_run_once(m);
        // Woken tasks may already wait on new requirements, so the round runs again at once rather
        // than on the next pass.
        if (satisfied_any) {
            f->state = MGR_ROUND;
            t->run_again = 1;
            return 0;
        }
        mgr_wait(f);
        return 0;
    }
    // Takes out the pass hook added at entry and marks the manager done.
    case PF_STATE_UNROLL:
        e_sv_hook_remove(a->server, &a->server->pass_hooks, e_st_run_task_hook, t);
        m->done = 1;
        return 0;
    case PF_STATE_DESCRIBE:
        pf_describe(f, "e_state_manager", E_STATE_SOURCE, __LINE__, "(manager = %p, tasks = %d)", (void *)m,
                    m->ntasks);
        return 0;
    default:
        pf_bad_state(f, E_STATE_SOURCE, __LINE__);
        return 0;
    }
}

// ---- waits ----

enum { ST_RESUME = 1, ST_CALLED };

// The frame's args are the record itself. The task waits until e_state_task_wake clears waiting,
// then returns to its caller and runs again in the same pass.
extern "C" int e_st_wait(pf_Frame *f)
{
    e_StateTask *t = (e_StateTask *)f->args;
    switch (f->state) {
    case PF_STATE_ENTER:
        t->waiting = 1;
        f->state = ST_RESUME;
        return 0;
    case ST_RESUME:
        if (t->waiting)
            return 0;
        f->task->run_again = 1;
        pf_return(f->task, 0, 0);
        return 0;
    case PF_STATE_UNROLL:
    case PF_STATE_DESCRIBE:
        return 0;
    default:
        pf_bad_state(f, E_STATE_SOURCE, __LINE__);
        return 0;
    }
}

// Tick hook with the same rules as e_st_run_task_hook, except that it resumes with e_st_why_timer
// as run args.
static int e_st_timer_hook(e_Server *, void *arg, void *)
{
    e_StateTask *t = (e_StateTask *)arg;
    if (!t->task || !t->task->top)
        return 1;
    if (!t->task->running)
        pf_run_with_args(t->task, (void *)e_st_why_timer);
    return t->task->top ? 0 : 1;
}

static void e_st_timer_hook_remove(void *arg)
{
    e_StateTask *t = (e_StateTask *)arg;
    e_Server *sv = t->manager->server;
    e_sv_hook_remove(sv, &sv->tick_hooks, e_st_timer_hook, t);
}

// The frame's cleanup removes the tick hook when the frame goes, so the hook never outlives the
// wait.
extern "C" void e_st_wake_every_tick(pf_Frame *f, e_StateTask *t)
{
    e_Server *sv = t->manager->server;
    e_sv_hook_add(sv, &sv->tick_hooks, e_st_timer_hook, t, 0);
    pf_cleanup_add(f, t, e_st_timer_hook_remove);
}

// Takes the hook off now and drops the cleanup so it is not removed twice.
extern "C" void e_st_stop_waking(pf_Frame *f, e_StateTask *t)
{
    e_st_timer_hook_remove(t);
    pf_cleanup_remove(f, t, e_st_timer_hook_remove);
}

// Rounds up to whole ticks at 25 ticks per 1000 ms: 100 ms gives (2500+975)/1000 = 3, 1 ms gives
// 1, and 0 gives 0.
extern "C" int e_st_delay_ticks(int ms)
{
    return (ms * 25 + 975) / 1000;
}

// The tick hook is added on the record in a->task. Runs for any other reason do not count down.
// With a count of 0 from the start, the delay returns at once.
extern "C" int e_st_delay(pf_Frame *f)
{
    e_StDelayArgs *a = (e_StDelayArgs *)f->args;
    pf_Task *t = f->task;
    int *left = (int *)f->locals;
    switch (f->state) {
    case PF_STATE_ENTER:
        f->locals = left = (int *)pf_calloc(t, sizeof(int));
        *left = e_st_delay_ticks(a->ms);
        e_st_wake_every_tick(f, a->task);
        break;
    case ST_RESUME:
        if (t->run_args == (void *)e_st_why_timer)
            (*left)--;
        break;
    case PF_STATE_UNROLL:
    case PF_STATE_DESCRIBE:
        return 0;
    default:
        pf_bad_state(f, E_STATE_SOURCE, __LINE__);
        return 0;
    }
    if (*left <= 0) {
        t->run_again = 1;
        pf_return(t, 0, 0);
        return 0;
    }
    f->state = ST_RESUME;
    return 0;
}

// ---- board commands ----

namespace {
// port is the board request to wait for; outstanding tells unroll whether that request must still
// be cancelled.
struct CmdLocals {
    int port;
    int outstanding;
    e_Relation *response;
};
}  // namespace

// Sends the command (a null command is sent as empty). A detached command or a port of 0 returns 0
// at once. Otherwise the task sleeps until the response hook resumes it and returns the response
// relation as its result. Unroll frees command, so it must be heap memory.
extern "C" int e_st_expmod_cmd_pf(pf_Frame *f)
{
    e_StExpmodCmdArgs *a = (e_StExpmodCmdArgs *)f->args;
    pf_Task *t = f->task;
    CmdLocals *l = (CmdLocals *)f->locals;
    switch (f->state) {
    case PF_STATE_ENTER:
        f->locals = l = (CmdLocals *)pf_calloc(t, sizeof *l);
        l->port = sv_expmod2_send_command(a->server, a->client_id, a->flags, a->command ? a->command : "");
        if ((a->flags & EXPMOD2_DETACHED) || l->port == 0) {
            t->run_again = 1;
            pf_return(t, 0, 0);
            return 0;
        }
        sv_expmod2_add_response_hook(a->server, a->client_id, l->port, e_st_run_task_hook, t, 0);
        l->outstanding = 1;
        f->state = ST_RESUME;
        return 0;
    case ST_RESUME:
        if (!sv_expmod2_request_done(a->server, a->client_id, l->port))
            return 0;
        l->response = sv_expmod2_take_response(a->server, a->client_id, l->port);
        l->outstanding = 0;
        t->run_again = 1;
        pf_return(t, (intptr_t)l->response, 0);
        return 0;
    case PF_STATE_UNROLL:
        free(a->command);
        a->command = nullptr;
        if (l && l->outstanding)
            sv_expmod2_cancel_request(a->server, a->client_id, l->port);
        else if (l && (a->flags & EXPMOD2_DISCARD))
            l->response = e_rel_free(l->response);
        return 0;
    case PF_STATE_DESCRIBE:
        pf_describe(f, "e_st_expmod_cmd_pf", E_STATE_SOURCE, __LINE__, "(client_id = %d)", a->client_id);
        return 0;
    default:
        pf_bad_state(f, E_STATE_SOURCE, __LINE__);
        return 0;
    }
}

// Runs one GET through e_st_expmod_cmd_pf. Its args come from the task's pf_malloc and its command
// from e_strdupf, which that frame frees. A float named a->name in the response goes into
// destination; a null response leaves destination as it was.
extern "C" int e_st_expmod_get_float_pf(pf_Frame *f)
{
    e_StExpmodFloatArgs *a = (e_StExpmodFloatArgs *)f->args;
    pf_Task *t = f->task;
    switch (f->state) {
    case PF_STATE_ENTER: {
        e_StExpmodCmdArgs *c = (e_StExpmodCmdArgs *)pf_malloc(t, sizeof *c);
        c->server = a->server;
        c->client_id = a->client_id;
        c->flags = a->error_reset ? EXPMOD2_ERROR_RESET : 0;
        c->command = e_strdupf("GET LUN=HLSS_AIN CHANNEL=%d NAME=%s", a->channel, a->name);
        t->run_again = 1;
        pf_call(t, e_st_expmod_cmd_pf, c, ST_CALLED, PF_ARGS_ON_STACK);
        return 0;
    }
    case ST_CALLED: {
        e_Relation *r = (e_Relation *)f->returned;
        if (r && a->destination)
            e_rel_float_value(r, a->name, a->destination);
        e_rel_free(r);
        pf_trace_output(f, 4, "got %s = %f", a->name, a->destination ? (double)*a->destination : 0.0);
        t->run_again = 1;
        pf_return(t, 0, 0);
        return 0;
    }
    case PF_STATE_UNROLL:
    case PF_STATE_DESCRIBE:
        return 0;
    default:
        pf_bad_state(f, E_STATE_SOURCE, __LINE__);
        return 0;
    }
}

// ---- smart module requests under the manager ----

namespace {
// instance is the SM_REQ instance of a client and module; request_id is the queued request;
// cleanup_needed tells unroll to cancel it.
struct SmLocals {
    int instance;
    int request_id;
    int cleanup_needed;
};
}  // namespace

// Zero-fills first, so general and flags start at 0.
extern "C" void e_st_sm_command_args(e_StSmArgs *a, e_StateTask *t, int client_id, int sm_id,
                                     const unsigned char *bytes, int length, int timeout, int retries,
                                     e_Hook **error_hooks)
{
    memset(a, 0, sizeof *a);
    a->task = t;
    a->client_id = client_id;
    a->sm_id = sm_id;
    a->bytes = bytes;
    a->length = length;
    a->timeout = timeout;
    a->retries = retries;
    a->error_hooks = error_hooks;
}

extern "C" void e_st_sm_general_args(e_StSmArgs *a, e_StateTask *t, int client_id, int sm_id, int type, void *data,
                                     sm_callback_fn callback, int retries, int flags, e_Hook **error_hooks)
{
    memset(a, 0, sizeof *a);
    a->task = t;
    a->client_id = client_id;
    a->sm_id = sm_id;
    a->general = 1;
    a->type = type;
    a->data = data;
    a->callback = callback;
    a->retries = retries;
    a->flags = flags;
    a->error_hooks = error_hooks;
}

// Resume points after the grant wait and after the completion wait.
enum { SM_ST_GRANTED = 1, SM_ST_FINISHED };

// Unless detached: require SM_REQ YES and wait to be granted, queue the request, then hold the
// instance and require NO. The hold stops the manager from moving it to NO before the request's
// hooks fire. Example: client 2, module 5 gives instance 2*16 + 5 = 37; an instance of 512 or more
// ends the process.
extern "C" int e_st_sm_do_internal(pf_Frame *f)
{
    e_StSmArgs *a = (e_StSmArgs *)f->args;
    pf_Task *t = f->task;
    SmLocals *l = (SmLocals *)f->locals;
    e_Server *sv = a->task->manager->server;
    switch (f->state) {
    case PF_STATE_ENTER:
        f->locals = l = (SmLocals *)pf_calloc(t, sizeof *l);
        l->instance = a->sm_id + 16 * a->client_id;
        if (!(a->flags & SM_DETACHED)) {
            e_state_task_require(a->task, "SM_REQ", l->instance, "YES");
            t->run_again = 1;
            pf_call(t, e_st_wait, a->task, SM_ST_GRANTED, 0);
            return 0;
        }
        // A detached request skips the state wait and queues at once.
        [[fallthrough]];
    case SM_ST_GRANTED:
        if (a->general)
            l->request_id = sm_queue_request(sv, a->client_id, a->sm_id, a->type, a->data, a->callback, a->retries,
                                             a->flags);
        else
            l->request_id = sm_queue_command(sv, a->client_id, a->sm_id, a->bytes, a->length, a->timeout, a->retries);
        if (a->flags & SM_DETACHED) {
            t->run_again = 1;
            pf_return(t, 0, 0);
            return 0;
        }
        l->cleanup_needed = 1;
        if (!sm_request_done(sv, a->client_id, a->sm_id, l->request_id)) {
            e_Hook **hooks = sm_request_hooks(sv, a->client_id, a->sm_id, l->request_id);
            if (hooks)
                e_state_hold_until(a->task, "SM_REQ", l->instance, hooks);
            e_state_task_require(a->task, "SM_REQ", l->instance, "NO");
            t->run_again = 1;
            pf_call(t, e_st_wait, a->task, SM_ST_FINISHED, 0);
            return 0;
        }
        // A request already done needs no hold or wait.
        [[fallthrough]];
    case SM_ST_FINISHED: {
        e_state_task_release(a->task, "SM_REQ", l->instance);
        l->cleanup_needed = 0;
        sm_Request *r = sm_find_done_request(sv, a->client_id, a->sm_id, l->request_id);
        if (r && r->error != 0 && a->error_hooks)
            e_sv_hooks_call(sv, a->error_hooks, r);
        // With this flag set, the done request is discarded and the caller gets null instead of
        // it.
        if (a->flags & 8) {
            sm_discard_request(sv, a->client_id, a->sm_id, l->request_id);
            r = nullptr;
        }
        t->run_again = 1;
        pf_return(t, (intptr_t)r, 0);
        return 0;
    }
    // Cancels a request that was queued but not yet finished.
    case PF_STATE_UNROLL:
        if (l && l->cleanup_needed)
            sm_cancel_request(sv, a->client_id, a->sm_id, l->request_id);
        return 0;
    case PF_STATE_DESCRIBE:
        pf_describe(f, "e_st_sm_do_internal", E_STATE_SOURCE, __LINE__, "(c%d s%d)", a->client_id, a->sm_id);
        return 0;
    default:
        pf_bad_state(f, E_STATE_SOURCE, __LINE__);
        return 0;
    }
}

// Sets general itself, whatever the args builder set, and makes e_st_sm_do_internal the frame
// function, so later resumes go there directly.
extern "C" int e_st_sm_do_request(pf_Frame *f)
{
    ((e_StSmArgs *)f->args)->general = 0;
    f->function = e_st_sm_do_internal;
    return e_st_sm_do_internal(f);
}

extern "C" int e_st_sm_do_general_request(pf_Frame *f)
{
    ((e_StSmArgs *)f->args)->general = 1;
    f->function = e_st_sm_do_internal;
    return e_st_sm_do_internal(f);
}

// ---- the sample clock ----

extern "C" void sv_legacy_sclk_transition(e_StateManager *m, e_StateLoc *, int, int new_value)
{
    // Called by the manager when SCLK changes: a non-zero new value turns the clock on, zero turns
    // it off, each traced only when the manager task has tracers.
    if (new_value) {
        if (m->task && m->task->tracers)
            pf_trace_text(m->task, 1, "vbus/message/sv_legacy", 27, "Turning sample clock ON");
        e_sv_app_set_control(4);
    } else {
        if (m->task && m->task->tracers)
            pf_trace_text(m->task, 1, "vbus/message/sv_legacy", 30, "Turning sample clock OFF");
        e_sv_app_set_control(5);
    }
}
