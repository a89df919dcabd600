// The vehicle bus module client. The module is reached only through its parent board:
// text commands on the control port (answers "code|text"), bus traffic on the data port.
// Command sequences run one after another on the client's pf task; each sequence holds
// the client's pending mark, so that the server's wait for pending operations covers it.
#include "applcatn/sv_vbm.h"

#include "applcatn/sysflags.h"
#include "vbus/sv_app.h"
#include "vbus/sv_expmod2.h"
#include "vesk/e_rel.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

// Assembles four bytes low byte first, so bytes 01 02 00 00 give 0x0201 = 513; the top byte is
// widened to uint32_t before its shift by 24.
uint32_t u32(const unsigned char *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Falls back to "" when the id names no client or the client has no name, so every "%s" in the log
// calls always gets a string.
const char *name_of(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    return c && c->name ? c->name : "";
}

// Frees each entry's request, mask and value, then the array itself; the `t &&` guard lets a null
// table with a nonzero count pass.
void free_table(sv_vbm_periodic *t, int n)
{
    for (int i = 0; t && i < n; i++) {
        free(t[i].request);
        free(t[i].mask);
        free(t[i].value);
    }
    free(t);
}

int command_clock(e_Server *sv, void *arg, void *);

// Installed as the client's kind_free, and sv_vbm_state_of recognises a VBM client by this very
// pointer. The tick hook is removed with the same id argument that sv_vbm_setup added it with.
void free_vbm(void *p)
{
    auto *st = static_cast<sv_vbm_state *>(p);
    if (!st)
        return;
    if (st->sv)
        e_sv_hook_remove(st->sv, &st->sv->tick_hooks, command_clock, reinterpret_cast<void *>(static_cast<intptr_t>(st->id)));
    // Unwinding the task frees the running sequence's own table (its unroll state).
    pf_task_free(st->control);
    // Queued sequences that never started still own their tables (a STOP carries the periodic
    // table it took), so each is freed here.
    for (int i = 0; i < st->queued; i++)
        free_table(st->queue[i].table, st->queue[i].count);
    free_table(st->periodic, st->nperiodic);
    free(st);
}

// Null when the referenced filter no longer exists; callers use this to skip periodic entries
// whose filter is gone.
e_Filter *filter_of(e_Server *sv, e_FilterRef ref) { return e_sv_filter_by_ref(sv, ref); }

void set_active(e_Server *sv, e_FilterRef ref, int active)
{
    if (e_Filter *f = filter_of(sv, ref))
        f->active = active;
}

// Writes two uppercase hex digits per byte and stops once fewer than three chars remain (two
// digits plus terminator). With room 7 and bytes AB 01 FF 10 it gives "AB01FF". With n 0 it gives
// "".
void hex_text(char *out, size_t room, const unsigned char *b, int n)
{
    size_t at = 0;
    out[0] = 0;
    for (int i = 0; i < n && at + 3 <= room; i++, at += 2)
        snprintf(out + at, room - at, "%02X", b[i]);
}

// ---- sequences ----

enum { kResume = 1, kSend = 2 };
// Tells after() what the command just produced was, so the answer to a save or a delete updates
// the slot bookkeeping.
enum { kLastNone, kLastSave, kLastDelete };

// One allocation per started sequence (made in kick). seq is a copy of the queue entry and takes
// over ownership of its table.
struct SequenceArgs {
    sv_vbm_state *st;
    sv_vbm_sequence seq;
};

// pc is the step within the sequence. entry and sub walk a periodic table. last and last_entry
// carry what produce emitted over to after() when the answer comes. The locals come from
// pf_calloc, so pc starts at 0.
struct SequenceLocals {
    int pc, entry, sub, last, last_entry;
};

// The six fixed commands sent first in a CAN configuration, at pc 2 to 7.
const char *const kCanCommands[] = {"HIGH_SPEED=YES", "CAN_MODE=INITIALIZE", "SWC_ENABLE=NO",
                                    "TRANSCIEVER_MODE=NORMAL", "TERMINATION_ENABLE=NO", "LISTEN_ONLY_MODE=NO"};

bool is_can(const sv_vbm_state *st) { return strcmp(st->interface, "CAN") == 0; }

// One periodic entry's commands, sub 0..7.
void entry_command(sv_vbm_state *st, const sv_vbm_periodic &p, int sub, char *text, size_t room)
{
    // Room for two hex digits per byte for up to 4 × SV_VBM_MAX_TRANSMIT bytes plus the
    // terminator; hex_text truncates anything longer.
    char hex[2 * SV_VBM_MAX_TRANSMIT * 4 + 1];
    double rate = st->sv ? st->sv->sample_clock : 0;
    // Sample-clock ticks between transmissions, truncated; a rate of 0 gives 1, and any result
    // below 1 is raised to 1. With sample_clock 1000 and p.rate 4: inc 250, and case 6 gives
    // lrint(250 × 1000 / 1000) = 250.
    unsigned long inc = p.rate > 0 ? static_cast<unsigned long>(rate / p.rate) : 1;
    if (inc < 1)
        inc = 1;
    // Sub 0 to 6 load the request, mask, value, handle and timing of one entry, and sub 7 stores
    // it. The handle is client_id:filter_idx in hex, the same form STOP uses to pick the entry to
    // delete.
    switch (sub) {
    case 0: hex_text(hex, sizeof hex, p.request, p.request_length); snprintf(text, room, "TXM=%s", hex); break;
    case 1: hex_text(hex, sizeof hex, p.mask, p.match_length); snprintf(text, room, "TXMM=%s", hex); break;
    case 2: hex_text(hex, sizeof hex, p.value, p.match_length); snprintf(text, room, "TXMV=%s", hex); break;
    case 3: snprintf(text, room, "TX_HANDLE=%X:%X", static_cast<unsigned>(p.ref.client_id), static_cast<unsigned>(p.ref.filter_idx)); break;
    case 4: snprintf(text, room, "TX_TIMESTAMP=0"); break;
    case 5: snprintf(text, room, "TX_TIMESTAMP_INCREMENT=%lu", inc); break;
    case 6: snprintf(text, room, "PERIODIC_EXPIRATION=%d", rate > 0 ? static_cast<int>(lrint(inc * 1000.0 / rate)) : 0); break;
    default: snprintf(text, room, "SAVE_PERIODIC!"); break;
    }
}

// The next command of the sequence into text; false at its end.
bool produce(sv_vbm_state *st, SequenceArgs *a, SequenceLocals *l, char *text, size_t room)
{
    // Reset on every call, so only the save or delete command's own answer reaches after()'s
    // bookkeeping.
    l->last = kLastNone;
    switch (a->seq.kind) {
    // The final slot query makes free_slots reflect the emptied module; sv_vbm_control_answer
    // parses its answer.
    case SV_VBM_CLEAR: {
        static const char *const cmds[] = {"RUN=NO", "DELETE_ALL_PERIODICS!", "PERIODIC_SLOTS?"};
        if (l->pc >= 3)
            return false;
        snprintf(text, room, "%s", cmds[l->pc++]);
        return true;
    }
    case SV_VBM_RUN: {
        static const char *const cmds[] = {"TIMESTAMP_COUNTER!", "RUN=YES"};
        if (l->pc >= 2)
            return false;
        snprintf(text, room, "%s", cmds[l->pc++]);
        return true;
    }
    // pc 0 to 1 stop and reset the counter. pc 2 to 13 are the CAN setup, pc 14 queries the slots
    // and pc 15 stores the entries. pc 16 to 17 query the slots and set the heartbeat, and pc 18
    // ends. The loop lets a step be skipped without emitting anything.
    case SV_VBM_CONFIGURE:
        for (;;) {
            int pc = l->pc;
            if (pc == 0 || pc == 1) {
                snprintf(text, room, "%s", pc == 0 ? "RUN=NO" : "TIMESTAMP_COUNTER!");
                l->pc++;
                return true;
            }
            if (pc >= 2 && pc < 14) {
                // Only CAN gets the twelve setup commands; every other interface jumps straight to
                // the slot query.
                if (!is_can(st)) {
                    l->pc = 14;
                    continue;
                }
                // k 0 to 5 are the fixed commands, 6 to 10 the bit timing that e_can_bit_timing
                // put in st->timing, and 11 CAN_MODE=NORMAL. For example, pc 8 gives k 6, the
                // prescaler.
                int k = pc - 2;
                const e_CanBitTiming &t = st->timing;
                if (k < 6)
                    snprintf(text, room, "%s", kCanCommands[k]);
                else if (k == 6)
                    snprintf(text, room, "BAUD_RATE_PRESCALER=%d", t.prescaler);
                else if (k == 7)
                    snprintf(text, room, "SYNC_JUMP_WIDTH=%d", t.tsjw);
                else if (k == 8)
                    snprintf(text, room, "TIME_SEGMENT_1=%d", t.tseg1);
                else if (k == 9)
                    snprintf(text, room, "TIME_SEGMENT_2=%d", t.tseg2);
                else if (k == 10)
                    snprintf(text, room, "SAMPLES_PER_BIT=%d", t.samples);
                else
                    snprintf(text, room, "CAN_MODE=NORMAL");
                l->pc++;
                return true;
            }
            // The module's answer to this query sets free_slots before any entry is stored, so pc
            // 15 stops when the module is full.
            if (pc == 14) {
                snprintf(text, room, "PERIODIC_SLOTS?");
                l->pc = 15;
                l->entry = 0;
                l->sub = 0;
                return true;
            }
            if (pc == 15) {
                // The table may have grown or gone since the last step: indices, re-checked.
                if (l->sub == 0) {
                    // Skips entries that plan_periodics left unmarked and entries whose filter has
                    // gone since planning.
                    while (l->entry < st->nperiodic &&
                           !(st->periodic[l->entry].periodic && filter_of(st->sv, st->periodic[l->entry].ref)))
                        l->entry++;
                    // Ends storing when the table runs out or no slot is left. after() counts
                    // free_slots down by one per successful save.
                    if (l->entry >= st->nperiodic || st->free_slots <= 0) {
                        l->pc = 16;
                        continue;
                    }
                    // Cleared until the SAVE_PERIODIC! answer comes back ok, when after() sets it
                    // again; a failed save leaves the entry unmarked.
                    st->periodic[l->entry].periodic = 0;
                } else if (l->entry >= st->nperiodic) {
                    l->pc = 16;
                    continue;
                }
                entry_command(st, st->periodic[l->entry], l->sub, text, room);
                // entry has already moved on by the time the save's answer comes, so last_entry
                // keeps the index that after() must mark.
                if (l->sub == 7) {
                    l->last = kLastSave;
                    l->last_entry = l->entry;
                    l->sub = 0;
                    l->entry++;
                } else {
                    l->sub++;
                }
                return true;
            }
            if (pc == 16 || pc == 17) {
                // The extra argument 10 is ignored by the "PERIODIC_SLOTS?" format. The last slot
                // query refreshes free_slots after the stores.
                snprintf(text, room, pc == 16 ? "PERIODIC_SLOTS?" : "HEARTBEAT_INTERVAL=%d", 10);
                l->pc++;
                return true;
            }
            return false;
        }
    // Works on the table taken when the STOP was queued (seq.table), not on st->periodic, so a
    // configuration queued after it builds its own table undisturbed.
    case SV_VBM_STOP:
        for (;;) {
            if (l->pc == 0) {
                snprintf(text, room, "RUN=NO");
                l->pc = 1;
                l->entry = 0;
                l->sub = 0;
                return true;
            }
            if (l->pc == 1) {
                sv_vbm_periodic *t = a->seq.table;
                if (l->sub == 0) {
                    // Only entries actually stored on the module (periodic set) get the select,
                    // delete and slot-query triplet.
                    while (l->entry < a->seq.count && !t[l->entry].periodic)
                        l->entry++;
                    if (l->entry >= a->seq.count) {
                        l->pc = 2;
                        continue;
                    }
                }
                const sv_vbm_periodic &p = t[l->entry];
                if (l->sub == 0) {
                    snprintf(text, room, "TX_HANDLE=%X:%X", static_cast<unsigned>(p.ref.client_id),
                             static_cast<unsigned>(p.ref.filter_idx));
                    l->sub = 1;
                } else if (l->sub == 1) {
                    snprintf(text, room, "DELETE_PERIODIC!");
                    l->last = kLastDelete;
                    l->sub = 2;
                } else {
                    snprintf(text, room, "PERIODIC_SLOTS?");
                    l->sub = 0;
                    l->entry++;
                }
                return true;
            }
            if (l->pc == 2) {
                snprintf(text, room, "PERIODIC_SLOTS?");
                l->pc = 3;
                return true;
            }
            return false;
        }
    default:
        return false;
    }
}

// Runs on each answer before the next command is produced. A good save marks the entry stored,
// makes its filter inactive and takes one slot. last_entry is range-checked because the table may
// have been taken by a STOP in the meantime.
void after(sv_vbm_state *st, SequenceLocals *l, int ok)
{
    if (l->last == kLastSave) {
        if (ok && l->last_entry < st->nperiodic) {
            sv_vbm_periodic &p = st->periodic[l->last_entry];
            p.periodic = 1;
            set_active(st->sv, p.ref, 0);
            st->free_slots--;
        }
    } else if (l->last == kLastDelete) {
        if (ok)
            st->free_slots++;
        else
            e_sv_logf(st->sv, "DELETE_PERIODIC failed\n");
    }
}

// Frame function of one sequence on the client's task. ENTER and kResume both fall through to
// producing and sending the next command. f->returned on kResume is st->ok, as handed back by
// sv_vbm_command.
int sequence_pf(pf_Frame *f)
{
    auto *a = static_cast<SequenceArgs *>(f->args);
    sv_vbm_state *st = a->st;
    pf_Task *t = f->task;
    switch (f->state) {
    case PF_STATE_ENTER:
        // Locals are allocated once per frame and kept if the frame is entered again.
        if (!f->locals)
            f->locals = pf_calloc(t, sizeof(SequenceLocals));
        st->running = 1;
        e_sv_pending_set(st->sv, st->id);
        break;
    case kResume:
        // Must run before the timeout check, so an answer that arrived still updates the slots.
        after(st, static_cast<SequenceLocals *>(f->locals), static_cast<int>(f->returned));
        if (st->timed_out) {
            // A module that let one command go unanswered answers none of the rest: the
            // sequence ends here and gives the client's pending mark back.
            st->timed_out = 0;
            e_sv_logf(st->sv, "%s: control sequence %d abandoned\n", name_of(st->sv, st->id), a->seq.kind);
            t->run_again = 1;
            pf_return(t, 0, 0);
            return 0;
        }
        break;
    case PF_STATE_UNROLL:
        // Runs when the sequence ends or the task is freed. It releases the table this sequence
        // owns and clears the running flag and the pending mark that ENTER set.
        free_table(a->seq.table, a->seq.count);
        a->seq.table = nullptr;
        a->seq.count = 0;
        st->running = 0;
        e_sv_pending_clear(st->sv, st->id);
        return 0;
    case PF_STATE_DESCRIBE:
        pf_describe(f, "sv_vbm_sequence", __FILE__, __LINE__, "(kind = %d)", a->seq.kind);
        return 0;
    default:
        pf_bad_state(f, __FILE__, __LINE__);
        return 0;
    }
    auto *l = static_cast<SequenceLocals *>(f->locals);
    sv_vbm_command_args cmd;
    cmd.st = st;
    if (!produce(st, a, l, cmd.text, sizeof cmd.text)) {
        // The counters logged here are the ones extended() collects and sv_vbm_reconfigured
        // resets.
        if (a->seq.kind == SV_VBM_STOP) {
            if (st->dropped)
                e_sv_logf(st->sv, "%s TransmitPacketsDropped=%d\n", name_of(st->sv, st->id), st->dropped);
            if (st->arbitration_losses)
                e_sv_logf(st->sv, "%s ArbitrationLosses=%d\n", name_of(st->sv, st->id), st->arbitration_losses);
        }
        t->run_again = 1;
        // A sequence that produced all its commands returns 1; an abandoned one returns 0.
        pf_return(t, 1, 0);
        return 0;
    }
    t->run_again = 1;
    // cmd lives on this function's stack, so its contents are copied into pf_malloc memory before
    // being passed to pf_call.
    auto *copy = static_cast<sv_vbm_command_args *>(pf_malloc(t, sizeof cmd));
    memcpy(copy, &cmd, sizeof cmd);
    pf_call(t, sv_vbm_command, copy, kResume, PF_ARGS_ON_STACK);
    return 0;
}

// Drives the control task only when it is idle. It does not run while the task is already running,
// while a command waits for its answer, or while a command is held for an overdue answer. It is
// called from start, answer and clock paths alike.
void kick(sv_vbm_state *st)
{
    pf_Task *t = st->control;
    if (!t || t->running || st->waiting || st->holding)
        return;
    for (;;) {
        // With no frame left, the previous sequence has finished, so the oldest queued one is
        // taken (first in, first out via memmove) and started.
        if (!t->top) {
            if (st->queued == 0)
                return;
            auto *a = static_cast<SequenceArgs *>(calloc(1, sizeof(SequenceArgs)));
            // On allocation failure the sequence stays queued and is tried again on the next kick.
            if (!a)
                return;
            a->st = st;
            a->seq = st->queue[0];
            memmove(st->queue, st->queue + 1, sizeof(st->queue[0]) * static_cast<size_t>(st->queued - 1));
            st->queued--;
            pf_toplevel_call(t, sequence_pf, a, PF_FREE_ARGS);
        }
        pf_run_with_args(t, nullptr);
        // The task stopped with a frame still on it: sv_vbm_command yielded after sending.
        // Otherwise the sequence ended in this same run and the loop starts the next one.
        if (t->top)
            return; // a command waits for its answer
    }
}

// Each loop tick: a command whose answer is overdue fails, and its task goes on; an
// answer still owed that long after it is given up, and a command held for it goes out.
int command_clock(e_Server *sv, void *arg, void *)
{
    // The hook argument is the client id. When that id no longer names a VBM client, the hook
    // returns 1 instead of 0.
    sv_vbm_state *st = sv_vbm_state_of(sv, static_cast<int>(reinterpret_cast<intptr_t>(arg)));
    if (!st)
        return 1;
    // While an answer is owed no command is waiting (any new one is held), so this tick ends after
    // the owed countdown.
    if (st->owed && --st->owed_ticks <= 0) {
        st->owed = 0;
        if (st->holding) {
            st->holding = 0;
            kick(st);
        }
        return 0;
    }
    // wait_ticks was armed with SV_VBM_COMMAND_TICKS when the command went out. The log reckons
    // each tick as 40 ms.
    if (!st->waiting || --st->wait_ticks > 0)
        return 0;
    e_sv_logf(sv, "%s: no answer to %s within %d ms\n", name_of(sv, st->id), st->command, SV_VBM_COMMAND_TICKS * 40);
    // Clearing waiting lets kick resume sv_vbm_command at kResume, which returns ok 0. sequence_pf
    // then sees timed_out and abandons the sequence.
    st->waiting = 0;
    st->ok = 0;
    st->timed_out = 1;
    // The module may still answer it: that answer is not the next command's.
    st->owed = 1;
    st->owed_ticks = SV_VBM_LATE_TICKS;
    kick(st);
    return 0;
}

// Response hook on the parent's threshold command: once the parent has answered, the module gets a
// CLEAR.
int start_clear(e_Server *sv, void *arg, void *)
{
    if (sv_vbm_state *st = sv_vbm_state_of(sv, static_cast<int>(reinterpret_cast<intptr_t>(arg))))
        sv_vbm_start_sequence(st, SV_VBM_CLEAR);
    return 0;
}

// "v2.1" -> 2.1; false when no number follows the letters.
bool version_ok(const char *v, bool *readable)
{
    *readable = false;
    if (!v)
        return false;
    while (*v && isalpha(static_cast<unsigned char>(*v)))
        v++;
    char *end;
    double x = strtod(v, &end);
    if (end == v || !isfinite(x))
        return false;
    *readable = true;
    return x == 0 || (x >= 1.1 && x < 3);
}

// Sort order for plan_periodics: higher rate first, then longer request, then bytes ascending.
// Among equal requests the fastest sorts first, so the duplicate pass keeps that one: rates 5 and
// 2 for the same bytes keep 5.
bool request_less(const sv_vbm_periodic &a, const sv_vbm_periodic &b)
{
    if (a.rate != b.rate)
        return a.rate > b.rate;
    if (a.request_length != b.request_length)
        return a.request_length > b.request_length;
    int n = a.request_length;
    return n > 0 && memcmp(a.request, b.request, static_cast<size_t>(n)) < 0;
}

// Equal lengths and equal bytes; two empty requests count as the same.
bool same_request(const sv_vbm_periodic &a, const sv_vbm_periodic &b)
{
    return a.request_length == b.request_length &&
           (a.request_length == 0 || memcmp(a.request, b.request, static_cast<size_t>(a.request_length)) == 0);
}

// Null for an empty or null source and on allocation failure; callers tell these apart by the
// lengths.
unsigned char *copy_bytes(const unsigned char *b, int n)
{
    if (n <= 0 || !b)
        return nullptr;
    auto *p = static_cast<unsigned char *>(malloc(static_cast<size_t>(n)));
    if (p)
        memcpy(p, b, static_cast<size_t>(n));
    return p;
}

// Appends one entry. If realloc fails the table is unchanged and the result is false. If a copy
// fails, the entry is still appended with that length set to 0, so entry_command never reads a
// null buffer, and the result is false.
bool add_periodic(sv_vbm_state *st, e_Filter *f, e_FilterRef ref, double rate)
{
    auto *grown = static_cast<sv_vbm_periodic *>(
        realloc(st->periodic, sizeof(sv_vbm_periodic) * static_cast<size_t>(st->nperiodic + 1)));
    if (!grown)
        return false;
    st->periodic = grown;
    sv_vbm_periodic &p = grown[st->nperiodic];
    memset(&p, 0, sizeof p);
    p.rate = rate;
    p.ref = ref;
    p.request = copy_bytes(f->request, f->request_length);
    p.request_length = p.request ? f->request_length : 0;
    p.mask = copy_bytes(f->mask, f->filter_len);
    p.value = copy_bytes(f->value, f->filter_len);
    p.match_length = p.mask && p.value ? f->filter_len : 0;
    st->nperiodic++;
    return (f->request_length <= 0 || p.request) && (f->filter_len <= 0 || (p.mask && p.value));
}

// Plans which entries the module will send by itself. Entries are wanted when their rate is above
// 0 and their filter still exists. The first free_slots of them are marked and made inactive.
// Duplicates get rate 0 and are made inactive as well.
void plan_periodics(sv_vbm_state *st)
{
    sv_vbm_periodic *t = st->periodic;
    int n = st->nperiodic;
    std::stable_sort(t, t + n, request_less);
    // The sort keys on rate first, so equal requests need not be adjacent; each entry is therefore
    // compared with all earlier ones.
    for (int i = 0; i < n; i++)
        for (int j = 0; j < i; j++)
            if (same_request(t[i], t[j])) {
                t[i].rate = 0;
                break;
            }
    int wanted = 0, marked = 0;
    for (int i = 0; i < n; i++) {
        t[i].periodic = 0;
        if (t[i].rate > 0 && filter_of(st->sv, t[i].ref)) {
            wanted++;
            if (marked < st->free_slots) {
                t[i].periodic = 1;
                set_active(st->sv, t[i].ref, 0);
                marked++;
            }
        } else if (t[i].rate == 0) {
            set_active(st->sv, t[i].ref, 0);
        }
    }
    // All or nothing: with free_slots 2 and three wanted entries, the first two are marked above,
    // then all three are unmarked here and their filters made active again.
    if (wanted > st->free_slots)
        for (int i = 0; i < n; i++)
            if (t[i].rate > 0 && filter_of(st->sv, t[i].ref)) {
                t[i].periodic = 0;
                set_active(st->sv, t[i].ref, 1);
            }
}

// Sets the client's src_iface to 0xFFFF, the value sv_vbm_configure writes into each bound
// filter's source.interface, before e_sv_decode handles the bytes.
void decode_to_filters(e_Server *sv, int id, unsigned char *bytes, int n)
{
    if (e_Client *c = e_sv_client(sv, id))
        c->src_iface = 0xFFFF;
    e_sv_decode(sv, id, bytes, n);
}

// Names used in the log for extended codes that are not handled otherwise; null for any other
// code.
const char *extended_name(int code)
{
    switch (code) {
    case 128: return "EPC_CONTINUED";
    case 65: return "EPC_CHECKSUM_ERROR";
    case 127: return "EPC_DROPPED_PACKETS";
    case 129: return "EPC_SENT_MSG_WITH_IFR";
    case 130: return "EPC_SENT_MSG_WITH_IFR_CRC_ERROR";
    case 131: return "EPC_SENT_MSG_WITH_IFR_IVS_ERROR";
    case 132: return "EPC_SENT_MSG_IVS_ERROR";
    case 133: return "EPC_SENT_MSG_CRC_ERROR";
    case 134: return "EPC_MSG_RECEIVED_IVS_ERROR";
    case 135: return "EPC_MSG_RECEIVED_CRC_ERROR";
    case 136: return "EPC_CAN_STATUS_CHANGE";
    case 137: return "EPC_INIT_ABORTED";
    default: return nullptr;
    }
}

// Stores the count as text under key in the client's settings, creating the relation when there is
// none. The result is kept only when non-null.
void count_into_settings(e_Server *sv, int id, const char *key, int count)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return;
    e_Relation *r = e_rel_set_valuef(c->settings ? c->settings : e_rel_new(0, 0), key, "%d", count);
    if (r)
        c->settings = r;
}

// The first message byte selects the handling. Codes 1 to 4 log the rest as text at a level, 5 and
// 7 count and store arbitration losses and drops, 6 is ignored, and 15 decodes an empty message.
// Anything else, including an empty message (code −1), is logged in hex with its name.
void extended(e_Server *sv, sv_vbm_state *st, const unsigned char *packet, int length, const unsigned char *msg, int n)
{
    const char *name = name_of(sv, st->id);
    int code = n > 0 ? msg[0] : -1;
    static const char *const levels[] = {"INFO", "WARN", "DEBUG", "ERROR"};
    if (code >= 1 && code <= 4) {
        e_sv_logf(sv, "%s %s: %.*s\n", name, levels[code - 1], n - 1, reinterpret_cast<const char *>(msg + 1));
        return;
    }
    if (code == 5) {
        st->arbitration_losses++;
        count_into_settings(sv, st->id, "ArbitrationLosses", st->arbitration_losses);
        return;
    }
    if (code == 6)
        return;
    if (code == 7) {
        st->dropped++;
        count_into_settings(sv, st->id, "TxPacketsDropped", st->dropped);
        return;
    }
    if (code == 15) {
        decode_to_filters(sv, st->id, nullptr, 0);
        return;
    }
    const char *what = extended_name(code);
    char prefix[160];
    snprintf(prefix, sizeof prefix, "%s %s [", name, what ? what : "Unknown extended packet");
    e_sv_log_timestamp(sv);
    e_sv_log_hex(sv, prefix, msg, n, "]");
    e_sv_log_hex(sv, " in [", packet, length, "]\n");
}

} // namespace

// ---- the parts of the client ----

extern "C" sv_vbm_state *sv_vbm_state_of(e_Server *sv, int id)
{
    // Identifies a VBM client by its kind_free pointer; returns null for any other kind of client.
    e_Client *c = e_sv_client(sv, id);
    return c && c->kind_free == free_vbm ? static_cast<sv_vbm_state *>(c->kind_record) : nullptr;
}

// Appends to a queue of at most SV_VBM_QUEUE sequences; a full queue drops the new one with a log
// line. Each queue entry owns its table.
extern "C" void sv_vbm_start_sequence(sv_vbm_state *st, int kind)
{
    if (st->queued == SV_VBM_QUEUE) {
        e_sv_logf(st->sv, "%s: control sequence %d dropped, %d already waiting\n", name_of(st->sv, st->id), kind,
                  st->queued);
        return;
    }
    sv_vbm_sequence &q = st->queue[st->queued++];
    q.kind = kind;
    q.table = nullptr;
    q.count = 0;
    if (kind == SV_VBM_STOP) {
        // The stop takes down the table of today; a configuration made before it runs
        // starts its own.
        q.table = st->periodic;
        q.count = st->nperiodic;
        st->periodic = nullptr;
        st->nperiodic = 0;
    }
    kick(st);
}

// Frame function sending one command and yielding until sv_vbm_control_answer or command_clock
// clears waiting. output_state is a state number no other case uses, so the default branch can
// describe the answer.
extern "C" int sv_vbm_command(pf_Frame *f)
{
    auto *a = static_cast<sv_vbm_command_args *>(f->args);
    sv_vbm_state *st = a->st;
    switch (f->state) {
    case PF_STATE_ENTER:
        f->output_state = PF_STATE_OUTPUT + __LINE__;
        // The held frame returns in state kSend. When the owed answer comes or is given up,
        // holding is cleared and kick reruns the frame at kSend.
        if (st->owed) {
            // The module answers in order and names no command in its answers: while the
            // answer of a command that timed out may still come, a new command would take
            // it for its own. It goes out once that answer came or was given up.
            st->holding = 1;
            f->state = kSend;
            return 0;
        }
        [[fallthrough]];
    case kSend:
        // st->command keeps the text so the answer handler knows what it answers (PERIODIC_SLOTS?
        // is parsed) and can name it in logs.
        snprintf(st->command, sizeof st->command, "%s", a->text);
        st->answer[0] = 0;
        st->ok = 0;
        st->code = -1;
        // If the parent cannot send, the command returns 0 at once, without waiting.
        if (!sv_expmod2_send_on_port(st->sv, st->parent, st->control_port, a->text)) {
            f->task->run_again = 1;
            pf_return(f->task, 0, 0);
            return 0;
        }
        st->waiting = 1;
        st->wait_ticks = SV_VBM_COMMAND_TICKS;
        f->state = kResume;
        return 0; // yields until the answer comes
    case kResume:
        f->task->run_again = 1;
        pf_return(f->task, st->ok, 0);
        return 0;
    case PF_STATE_UNROLL:
        return 0;
    case PF_STATE_DESCRIBE:
        pf_describe(f, "sv_vbm_command", __FILE__, __LINE__, "(command = %s)", a->text);
        return 0;
    default:
        if (f->state == f->output_state) {
            pf_describe(f, "sv_vbm_command", __FILE__, __LINE__, "RESPONSE: %s", st->answer);
            return 0;
        }
        pf_bad_state(f, __FILE__, __LINE__);
        return 0;
    }
}

// Decoder of the control port filter. The answer text starts after the packet's first four bytes
// and is cut to SV_VBM_TEXT − 1 chars.
extern "C" int sv_vbm_control_answer(e_Server *sv, int, e_SourceRef *, int owner_id, e_Filter *, unsigned char *packet,
                                     int length)
{
    sv_vbm_state *st = sv_vbm_state_of(sv, owner_id);
    if (!st || !packet || length <= 4)
        return -1;
    int plen = std::min(length - 4, SV_VBM_TEXT - 1);
    char text[SV_VBM_TEXT];
    memcpy(text, packet + 4, static_cast<size_t>(plen));
    text[plen] = 0;
    const char *name = name_of(sv, owner_id);
    if (!st->waiting) {
        // No command waits: the answer of one that timed out, which must not count for
        // the command after it (held meanwhile), or one nobody asked for.
        if (st->owed) {
            e_sv_logf(sv, "%s: answer %s to %s came after its time limit, dropped\n", name, text, st->command);
            st->owed = 0;
            if (st->holding) {
                st->holding = 0;
                kick(st);
            }
        } else {
            e_sv_logf(sv, "%s: answer %s with no command waiting, dropped\n", name, text);
        }
        return 1;
    }
    // An answer is readable when it starts with an int-range number directly followed by '|'. "0|"
    // is ok and "5|x" is readable but not ok. "OK" is unreadable, and its code stays −1.
    char *end;
    long code = strtol(text, &end, 10);
    const char *bar = strchr(text, '|');
    bool readable = end != text && *end == '|' && code >= -2147483647L && code <= 2147483647L;
    snprintf(st->answer, sizeof st->answer, "%s", text);
    st->code = readable ? static_cast<int>(code) : -1;
    if (strcmp(st->command, "PERIODIC_SLOTS?") == 0) {
        int slots = 0;
        char tail;
        // bar is non-null whenever readable, since *end is '|'. " %d %c" returning 1 means a
        // single integer with nothing but spaces after it: "0|12" gives 12, while "0|12x" fails
        // and gives 0. J1708 always gets 0 slots, so nothing is planned as periodic there.
        if (!readable || sscanf(bar + 1, " %d %c", &slots, &tail) != 1 || slots < 0) {
            e_sv_logf(sv, "%s: %s failed (%s)\n", name, st->command, text);
            slots = 0;
        }
        st->free_slots = st->j1708 ? 0 : slots;
    } else if (bar && bar[1] != 0) {
        // at is the offset of '|' in the packet, since the text began at byte 4; the hex dump
        // starts at the bar.
        int at = 4 + static_cast<int>(bar - text);
        char prefix[256];
        snprintf(prefix, sizeof prefix, "%s: %s got unexpected result (len=%d, pp-msg = %d) [", name, st->command, length,
                 at);
        e_sv_log_hex(sv, prefix, packet + at, length - at, "]\n");
    }
    if (!readable || code != 0) {
        char prefix[400];
        snprintf(prefix, sizeof prefix, "%s Unexpected response: %s (from %s) [", name, text, st->command);
        e_sv_log_timestamp(sv);
        e_sv_log_hex(sv, prefix, packet, length, "]\n");
    }
    // Only code 0 is ok. Clearing waiting before kick lets sv_vbm_command resume at kResume.
    st->ok = readable && code == 0;
    st->waiting = 0;
    kick(st);
    return 1;
}

// Big-endian base-128 number: each byte gives 7 bits, and a set top bit means more follow. 0x05
// gives 5 with 1 byte used; 0x81 0x00 gives 128 with 2 used. Returns 0 when the data ends or more
// than SV_VBM_MAX_DELTA_GROUPS bytes would be needed.
extern "C" int sv_vbm_delta(const unsigned char *p, const unsigned char *end, uint32_t *delta)
{
    uint32_t v = 0;
    for (int i = 0; i < SV_VBM_MAX_DELTA_GROUPS; i++) {
        if (p + i >= end)
            return 0;
        v = (v << 7) | (p[i] & 0x7Fu);
        if (!(p[i] & 0x80)) {
            *delta = v;
            return i + 1;
        }
    }
    return 0;
}

// Splits one bus message into parameter/data pairs, each decoded with the same 1-byte prefix, or
// 2-byte prefix when the second byte is 255. A pid below 128 has one data byte, 128 to 191 have
// two, and 192 or more end the split. For {80 54 10 84 01 02} it decodes {80 54 10} then {80 84 01
// 02}.
extern "C" void sv_vbm_j1708_split(e_Server *sv, int id, const unsigned char *b, int n)
{
    if (n < 1)
        return;
    int prefix = n >= 2 && b[1] == 255 ? 2 : 1;
    unsigned char out[2 + 1 + 2];
    memcpy(out, b, static_cast<size_t>(prefix));
    for (int i = prefix; i < n;) {
        int pid = b[i];
        if (pid >= 192)
            return;
        int dl = pid < 128 ? 1 : 2;
        if (i + 1 + dl > n)
            return;
        memcpy(out + prefix, b + i, static_cast<size_t>(1 + dl));
        decode_to_filters(sv, id, out, prefix + 1 + dl);
        // Decoding may remove the client, and then the rest of the split stops.
        if (!sv_vbm_state_of(sv, id))
            return;
        i += 1 + dl;
    }
}

// Bytes 4 to 7 hold the base stamp, then records follow from offset 8. Each record has a header
// (low 6 bits give length n), n message bytes and a delta. The top two header bits pick the
// handling: 00 is logged as unhandled, 01 and 10 are bus data (10 is also split for J1708), and 11
// is extended. Returns 0 only for a malformed record.
extern "C" int sv_vbm_decode_data(e_Server *sv, int id, const unsigned char *packet, int length)
{
    sv_vbm_state *st = sv_vbm_state_of(sv, id);
    e_Client *c = e_sv_client(sv, id);
    if (!st || !c || !packet || length < 9)
        return 1;
    uint32_t stamp = u32(packet + 4);
    c->time_stamp = static_cast<int>(stamp);
    c->kind_counter = c->time_stamp;
    const unsigned char *end = packet + length;
    int at = 8;
    while (at < length) {
        int h = packet[at];
        int n = h & 0x3F;
        const unsigned char *msg = packet + at + 1;
        uint32_t delta = 0;
        // The length is checked against what remains before the delta is read after the message
        // bytes. n is at most 63, which fits copy.
        int used = n <= length - at - 1 ? sv_vbm_delta(msg + n, end, &delta) : 0;
        if (!used) {
            char line[160];
            snprintf(line, sizeof line, "%s: Malformed message at offset %d", name_of(sv, id), at);
            e_sv_log(sv, line);
            e_sv_log_hex(sv, "Malformed message [\n", packet, length, "\n]\n");
            return 0;
        }
        // The filters may need the bytes in place; a copy keeps the packet as it came.
        unsigned char copy[64];
        memcpy(copy, msg, static_cast<size_t>(n));
        if (h < 0x40) {
            char prefix[160];
            snprintf(prefix, sizeof prefix, "%s Unhandled packet:[", name_of(sv, id));
            e_sv_log_hex(sv, prefix, packet + at, n + 1, "]\n");
        } else if (h < 0xC0) {
            decode_to_filters(sv, id, copy, n);
            // The split reads msg, the bytes as received, because the filters may have changed
            // copy.
            if (h >= 0x80 && (st = sv_vbm_state_of(sv, id)) && st->j1708)
                sv_vbm_j1708_split(sv, id, msg, n);
        } else {
            extended(sv, st, packet, length, msg, n);
        }
        // Handlers may remove the client, so state and client are looked up again before they are
        // used.
        st = sv_vbm_state_of(sv, id);
        c = e_sv_client(sv, id);
        if (!st || !c)
            return 1;
        // Each message is decoded with the stamp in effect so far; its trailing delta moves the
        // stamp on for the next message.
        stamp += delta;
        c->time_stamp = static_cast<int>(stamp);
        c->kind_counter = c->time_stamp;
        at += 1 + n + used;
    }
    return 1;
}

// Decoder of the data port filter; whatever sv_vbm_decode_data returns, it returns 1.
extern "C" int sv_vbm_data(e_Server *sv, int, e_SourceRef *, int owner_id, e_Filter *, unsigned char *packet, int length)
{
    sv_vbm_decode_data(sv, owner_id, packet, length);
    return 1;
}

// The layout is the 2-byte length, the port (both low byte first), four zero bytes, the header
// 0x40|n (type 01, as sv_vbm_decode_data reads it), then the data. len counts everything after the
// length field. For n 3, len is 10 and total 12; for n 2, len is 9 and a pad byte makes total 12.
extern "C" int sv_vbm_transmit_packet(int data_port, const unsigned char *bytes, int n, unsigned char *out)
{
    if (n < 0 || n > SV_VBM_MAX_TRANSMIT)
        return 0;
    int len = n + 7;
    out[0] = static_cast<unsigned char>(len & 0xFF);
    out[1] = static_cast<unsigned char>(len >> 8);
    out[2] = static_cast<unsigned char>(data_port & 0xFF);
    out[3] = static_cast<unsigned char>((data_port >> 8) & 0xFF);
    memset(out + 4, 0, 4);
    out[8] = static_cast<unsigned char>(0x40 | n);
    if (n)
        memcpy(out + 9, bytes, static_cast<size_t>(n));
    int total = 2 + len;
    if (len & 1)
        out[total++] = 0;
    return total;
}

// The client's request_sender: frames the bytes for the data port and writes them to the parent.
// Returns 1 only when the write reports bytes written.
extern "C" int sv_vbm_send_request(e_Server *sv, int id, const char *bytes, int length)
{
    sv_vbm_state *st = sv_vbm_state_of(sv, id);
    if (!st)
        return 0;
    unsigned char out[SV_VBM_MAX_TRANSMIT + 10];
    int total = sv_vbm_transmit_packet(st->data_port, reinterpret_cast<const unsigned char *>(bytes), length, out);
    if (!total) {
        e_sv_logf(sv, "%s: request of %d bytes not sent, a bus message holds at most %d\n", name_of(sv, id), length,
                  SV_VBM_MAX_TRANSMIT);
        return 0;
    }
    return e_sv_write(sv, st->parent, out, total) > 0 ? 1 : 0;
}

// Builds the client's state from its settings: module_address, interface and parent, which must be
// an expansion board client. The ports are the client id plus fixed bases. Any earlier kind record
// is freed, then the callbacks, tick hook and two port filters are installed before the parent is
// told to enable the module.
extern "C" int sv_vbm_setup(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c)
        return 0;
    const char *name = c->name ? c->name : "";
    const char *address = c->settings ? e_rel_value(c->settings, "module_address") : nullptr;
    const char *iface = c->settings ? e_rel_value(c->settings, "interface") : nullptr;
    const char *parent_name = c->settings ? e_rel_value(c->settings, "parent") : nullptr;
    if (!address || !iface || !parent_name) {
        e_sv_logf(sv, "%s: setup_vbm_client error; missing module_address, interface, or module_parent\n", name);
        return 0;
    }
    int parent = e_sv_find_client(sv, parent_name);
    if (parent < 0 || !sv_expmod2_is_expmod2_client(sv, parent)) {
        e_sv_logf(sv, "%s: parent %s is no expansion board client\n", name, parent_name);
        return 0;
    }
    // The length checks against the fixed arrays are made before anything is allocated, so a
    // refusal leaves the client untouched.
    if (strlen(address) >= sizeof(((sv_vbm_state *)nullptr)->module_address) ||
        strlen(iface) >= sizeof(((sv_vbm_state *)nullptr)->interface)) {
        e_sv_logf(sv, "%s: setup_vbm_client error; module_address or interface too long\n", name);
        return 0;
    }
    if (!c->requests)
        c->requests = e_sv_request_ring_new();
    auto *st = static_cast<sv_vbm_state *>(calloc(1, sizeof(sv_vbm_state)));
    if (!st || !c->requests) {
        free(st);
        return 0;
    }
    st->sv = sv;
    st->id = id;
    st->parent = parent;
    st->control_port = id + SV_VBM_CONTROL_BASE;
    st->data_port = id + SV_VBM_DATA_BASE;
    snprintf(st->module_address, sizeof st->module_address, "%s", address);
    snprintf(st->interface, sizeof st->interface, "%s", iface);
    st->j1708 = strcmp(iface, "J1708") == 0;
    st->control = pf_task_new("VBM_Control");
    if (c->kind_free)
        c->kind_free(c->kind_record);
    c->kind_record = st;
    c->kind_free = free_vbm;
    c->configure = sv_vbm_configure;
    c->reconfigured = sv_vbm_reconfigured;
    c->request_sender = sv_vbm_send_request;
    e_sv_hook_add(sv, &sv->tick_hooks, command_clock, reinterpret_cast<void *>(static_cast<intptr_t>(id)), 0);

    struct {
        const char *description;
        int port;
        e_sv_decoder_fn decoder;
    } ports[] = {{"VBM Control Port", st->control_port, sv_vbm_control_answer},
                 {"VBM Data Port", st->data_port, sv_vbm_data}};
    for (const auto &p : ports) {
        char value[16];
        // The port as it lies in the packet: low byte first.
        snprintf(value, sizeof value, "0x0000%.04X", ((p.port & 0xFF) << 8) | ((p.port >> 8) & 0xFF));
        e_Filter *f = e_sv_append_filter(sv, id, nullptr, "description", p.description, "mask", "0x0000FFFF", "value",
                                         value, nullptr);
        if (!f)
            return 0;
        f->source.connector = static_cast<uint16_t>(parent);
        f->source.interface = static_cast<uint16_t>(p.port);
        f->decoder = p.decoder;
        f->initialized = 1;
    }
    e_sv_rebuild_filter_chains(sv);
    // The answers ("0|" and the like) carry no time stamp of the parent's.
    if (!sv_expmod2_text_port(sv, parent, st->control_port))
        e_sv_logf(sv, "%s: parent %s carries too many modules; their answers pass as its data\n", name, parent_name);

    // Only the threshold command's reply has a hook. If its send returns port 0, no CLEAR is
    // started.
    sv_expmod2_send_commandf(sv, parent, EXPMOD2_DETACHED, "SET %s VBM_DATA_PORT=%d VBM_CONTROL_PORT=%d VBM_ENABLE=YES",
                             st->module_address, st->data_port, st->control_port);
    int port = sv_expmod2_send_commandf(sv, parent, EXPMOD2_DETACHED | EXPMOD2_ERROR_RESET,
                                        "SET %s INPUT_THRESHOLD_VOLTAGE=2500", st->module_address);
    if (port)
        sv_expmod2_add_response_hook(sv, parent, port, start_clear, reinterpret_cast<void *>(static_cast<intptr_t>(id)), 0);
    return 1;
}

// Applies only to clients whose name starts with "VBM_". It scans every client's sink filters
// whose source.connector is this client. Each usable filter is counted as bound, and a new active
// one is added to the periodic table with its requestrate (0 when absent, invalid or negative).
extern "C" int sv_vbm_configure(e_Server *sv, int id, e_Relation *settings)
{
    e_Client *c = e_sv_client(sv, id);
    sv_vbm_state *st = sv_vbm_state_of(sv, id);
    if (!c || !st || !c->name || strncmp(c->name, "VBM_", 4) != 0)
        return 0;
    c->sample_clock = static_cast<float>(sv->sample_clock);
    const char *name = c->name;
    const char *requested = settings ? e_rel_value(settings, "Interface") : nullptr;
    if (requested && strcmp(requested, st->interface) != 0) {
        e_sv_logf(sv, "%s: Requested %s interface not supported, only %s\n", name, requested, st->interface);
        return 0;
    }
    double rate = 0;
    bool have_rate = false;
    int count = 0, fresh = 0;
    for (int k = 0; k < sv->nclients; k++) {
        e_Client *o = sv->clients[k];
        if (!o || !o->sink)
            continue;
        for (int i = 0; i < o->sink->filter_count; i++) {
            e_Filter *f = &o->sink->filter[i];
            if (f->source.connector != id)
                continue;
            const char *fi = f->interface ? f->interface : "";
            if (strcmp(fi, st->interface) != 0) {
                e_sv_logf(sv, "%s: Requested %s interface not supported\n", name, fi);
                continue;
            }
            double baud = 0;
            const char *baud_text = f->db ? e_rel_value(f->db, "baudrate") : nullptr;
            if (baud_text && !e_rel_double_value(f->db, "baudrate", &baud))
                baud = 0;
            if (strcmp(fi, "VPW") == 0 && baud > 0 && baud != 10400) {
                e_sv_logf(sv, "%s: Only 10400 baud supported for VPW, not %g\n", name, baud);
                continue;
            }
            // The first CAN filter with a baudrate text sets rate. A later one that is positive
            // and differs by more than 1 is skipped: 500000 then 250000 skips the second, while
            // 500000 then 500000.5 keeps it and takes 500000.5.
            if (strcmp(fi, "CAN") == 0 && baud_text) {
                if (!have_rate) {
                    rate = baud;
                    have_rate = true;
                } else if (baud > 0 && fabs(baud - rate) > 1) {
                    e_sv_logf(sv, "%s: Channel '%s' - baudrate '%s' conflicts with previous %g setting\n", name,
                              f->description ? f->description : "", baud_text, rate);
                    continue;
                } else {
                    rate = baud;
                }
            }
            f->source.interface = 0xFFFF;
            count++;
            if (f->initialized == 0) {
                fresh++;
                f->initialized = 1;
                if (f->active) {
                    double r = 0;
                    if (!f->db || !e_rel_double_value(f->db, "requestrate", &r) || !isfinite(r) || r < 0)
                        r = 0;
                    if (!add_periodic(st, f, e_FilterRef{static_cast<int16_t>(k), static_cast<int16_t>(i)}, r)) {
                        sys_error_at(334, "vbus/message/sv_vbm");
                        sys_set_flags(SYS_ERROR_FLAGS, ERR_Memory);
                    }
                }
            }
        }
    }
    // With no channels bound any more, a STOP clears the module. With nothing new, nothing is
    // reconfigured. On the first binding the stamps start over.
    int had = c->bound_channels;
    c->bound_channels = count;
    if (count == 0) {
        if (had > 0)
            sv_vbm_start_sequence(st, SV_VBM_STOP);
        return 1;
    }
    if (fresh == 0)
        return 1;
    if (had <= 0) {
        c->kind_counter = -1;
        c->time_stamp = 0;
    }
    plan_periodics(st);
    const char *version = c->settings ? e_rel_value(c->settings, "version") : nullptr;
    bool readable;
    // An unsupported version is logged and reported to the server, but configuration goes on.
    if (!version_ok(version, &readable)) {
        const char *serial = c->settings ? e_rel_value(c->settings, "serial") : nullptr;
        e_sv_logf(sv, "%s: %s version %s not supported by this release", name, serial ? serial : "",
                  version ? version : "");
        e_sv_app_server_error(4);
    }
    e_sv_requests_flush(sv, id);
    // CAN timing must be computed before CONFIGURE is queued, because produce reads st->timing at
    // pc 8 to 12.
    if (is_can(st) && !e_can_bit_timing(sv, id, settings, rate, &st->timing)) {
        e_sv_logf(sv, "%s: e_can_bit_timing failed, baudrate=%g\n", name, rate);
        return 0;
    }
    sv_vbm_start_sequence(st, SV_VBM_CONFIGURE);
    return 1;
}

// Resets the stamps and the counters the STOP sequence logs. With no bound channels it queues a
// STOP and returns 0; otherwise it queues a RUN.
extern "C" int sv_vbm_reconfigured(e_Server *sv, int id)
{
    e_Client *c = e_sv_client(sv, id);
    sv_vbm_state *st = sv_vbm_state_of(sv, id);
    if (!c || !st)
        return 0;
    c->time_stamp = 0;
    c->kind_counter = 0;
    st->dropped = 0;
    st->arbitration_losses = 0;
    if (c->bound_channels <= 0) {
        sv_vbm_start_sequence(st, SV_VBM_STOP);
        return 0;
    }
    sv_vbm_start_sequence(st, SV_VBM_RUN);
    return 1;
}
