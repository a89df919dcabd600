// The bit-wise digital output data modes: one family, three boards. Each input is a
// logical channel that drives one output bit by its output mode; the DIO and universal
// digital boards are written only when a bit an input drives has changed, the processor
// board's register on every call.
#include "modules/bitout.h"

#include <stdio.h>
#include <stdlib.h>

#include "applcatn/dioqx01.h"
#include "applcatn/mpb_e10.h"
#include "applcatn/node.h"
#include "applcatn/slots.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysutls.h"
#include "applcatn/udbqx01.h"
#include "modules/modsupport.h"
#include "modules/setups.h"
#include "vesk/e_sample.h"

namespace {

// Indexes kSources; each public entry point fixes its board here, and the shared setup, process
// and finish branch on it.
enum Board { BOARD_MPB = 0, BOARD_DIO = 1, BOARD_UDB = 2 };

const char *const kSources[] = {"Vesk/Modules/Digbwo", "Vesk/Modules/Diobwo", "Vesk/Modules/Udbbwo"};

// The output word has 1 for an output switched on; the DIO and universal digital boards
// take the states of their output sinks, where a 0 switches the sink on.
void dio_init_on(uint32_t slot, uint32_t bank, uint32_t kind, uint32_t mask, uint32_t word)
{
    // Example: word 0x5 with mask 0x7 passes 0x2, so sinks 0 and 2 get 0 and are switched on while
    // sink 1 stays off.
    DIOQX01_init_outputs(slot, bank, kind, mask, ~word & mask);
}
void dio_set_on(uint32_t slot, uint32_t bank, uint32_t mask, uint32_t word)
{
    DIOQX01_set_outputs(slot, bank, mask, ~word & mask);
}
void udb_excite_on(uint32_t slot, uint8_t kind, uint16_t power_mask, uint16_t mask, uint16_t word)
{
    UDBQX01_set_excitation(slot, kind, power_mask, mask, static_cast<uint16_t>(~word & mask));
}
void udb_set_on(uint32_t slot, uint8_t kind, uint16_t mask, uint16_t word)
{
    UDBQX01_set_outputs(slot, kind, mask, static_cast<uint16_t>(~word & mask));
}

// The default calls: the processor board's functions directly, the other two boards through the
// inverting wrappers above.
const BitOutBoardCalls kBoardCalls = {MPB_E10_init_outputs, MPB_E10_set_outputs, dio_init_on,
                                      dio_set_on,           udb_excite_on,       udb_set_on};
// Every board access goes through this pointer, so a table set by bitout_set_board_calls also
// applies to states already running.
const BitOutBoardCalls *g_calls = &kBoardCalls;

// mask has the one bit of this input; latched is set by modes 3, 4 and 5 at the first true frame
// and is never cleared while the state lives.
struct BitOutputEntry {
    uint32_t mask;
    long mode;
    uint16_t latched;
};

struct BitOutputState {
    BitOutputState *self;
    int board;
    uint32_t n;
    BitOutputEntry *entries;
    DataFrame **frames;
    int slot;
    // word is the wanted output, last what was last written to a DIO or universal board, and used
    // the OR of every input's mask.
    uint32_t word, last, used;
    // The universal board bits whose PowerMode key is nonzero; passed as the power mask at
    // initialization.
    uint16_t power;
    uint32_t bank;
    // phase is what a latched mode 5 bit shows; toggle_counter counts calls down to the next flip
    // and reloads from toggle_count.
    uint16_t phase;
    long toggle_count, toggle_counter;
};

void free_state(BitOutputState *s)
{
    if (!s)
        return;
    free(s->entries);
    free(s->frames);
    s->self = nullptr;
    free(s);
}

// Besides the self check, the state must belong to the board of the entry point; a state handed to
// another board's handler is reported as ERR_Internal.
BitOutputState *checked(void *p, int board, unsigned long line)
{
    auto *s = static_cast<BitOutputState *>(p);
    if (!mod_check_self(s, s ? s->self : nullptr, ModWhere{kSources[board], line}))
        return nullptr;
    if (s->board != board) {
        mod_report(ModWhere{kSources[board], line}, ERR_Internal);
        return nullptr;
    }
    return s;
}

// A frame counts as true when any of its samples is nonzero.
bool any_true(const DataFrame *f)
{
    const auto *x = static_cast<const uint8_t *>(f->samples);
    for (uint32_t k = 0; k < f->count; ++k)
        if (x[k])
            return true;
    return false;
}

// The entry's bit of the output word after one frame with samples.
void apply(BitOutputState *s, BitOutputEntry *e, bool on)
{
    auto set = [&](bool v) { s->word = v ? (s->word | e->mask) : (s->word & ~e->mask); };
    // Mode 1 follows the input and 2 inverts it. Modes 3 and 4 switch the bit on or off at the
    // first true frame and then hold it. Mode 5 switches the bit on at the first true frame and
    // then follows the phase. When two inputs share a bit, the later one in input order decides
    // for this call.
    switch (e->mode) {
    case 1: set(on); break;
    case 2: set(!on); break;
    case 3:
    case 4:
        if (!e->latched && on) {
            set(e->mode == 3);
            e->latched = 1;
        }
        break;
    case 5:
        if (e->latched) {
            set(s->phase != 0);
        } else if (on) {
            set(true);
            e->latched = 1;
        }
        break;
    default: break;  // an unknown mode leaves its bit alone
    }
}

void setup(int board, void *slot_p, Profile *profile, void (*process)(void *, List *), void (*finish)(void *))
{
    const char *src = kSources[board];
    auto *slot = static_cast<ModuleSlot *>(slot_p);
    if (!slot || !profile) {
        mod_report(ModWhere{src, __LINE__}, ERR_BadRequest);
        return;
    }
    auto *s = static_cast<BitOutputState *>(calloc(1, sizeof(BitOutputState)));
    if (!s) {
        mod_report(ModWhere{src, __LINE__}, ERR_Memory);
        return;
    }
    s->self = s;
    s->board = board;
    // Installed only once every key is accepted: a refused set-up leaves nothing to run.
    auto refuse = [&](unsigned long line, uint32_t flag) {
        // A flag of 0 means the failing call has already reported; only the state is freed.
        if (flag)
            mod_report(ModWhere{src, line}, flag);
        free_state(s);
    };
    long long n = 0, init = 0, toggle = 0;
    // Zero inputs are allowed; the arrays below get at least one element, so their pointers are
    // never null.
    if (!mod_key_int(profile, "NumInputChs", 0, FRAME_MAX_INPUTS, &n, ModWhere{src, __LINE__}))
        return refuse(__LINE__, 0);
    s->n = static_cast<uint32_t>(n);
    s->entries = static_cast<BitOutputEntry *>(calloc(s->n ? s->n : 1, sizeof(BitOutputEntry)));
    s->frames = static_cast<DataFrame **>(calloc(s->n ? s->n : 1, sizeof(DataFrame *)));
    if (!s->entries || !s->frames)
        return refuse(__LINE__, ERR_Memory);
    // The universal board has 16 outputs; the others take a 32-bit initial word.
    const long long word_max = board == BOARD_UDB ? 0xFFFF : 0xFFFFFFFFLL;
    if (!mod_key_int(profile, "InitBitState", 0, word_max, &init, ModWhere{src, __LINE__}))
        return refuse(__LINE__, 0);
    // Fewer than one call per phase would never flip it (the counter would run negative).
    if (!mod_key_int(profile, "ToggleCount", 1, 0x7FFFFFFF, &toggle, ModWhere{src, __LINE__}))
        return refuse(__LINE__, 0);
    s->word = s->last = static_cast<uint32_t>(init);
    s->toggle_count = s->toggle_counter = static_cast<long>(toggle);
    // The phase starts at 1, so a latched mode 5 bit shows on until the first flip.
    s->phase = 1;
    for (uint32_t i = 0; i < s->n; ++i) {
        char key[40];
        snprintf(key, sizeof key, "inode.%lu", static_cast<unsigned long>(i));
        static const uint32_t logical[] = {E_SAMPLE_UINT8, E_SAMPLE_INT8};
        if (!mod_input(slot, profile, key, logical, 2, ModWhere{src, __LINE__}))
            return refuse(__LINE__, 0);
        long long bit = 0, mode = 0;
        snprintf(key, sizeof key, "Bit.%lu", static_cast<unsigned long>(i));
        if (!mod_key_int(profile, key, 1, 16, &bit, ModWhere{src, __LINE__}))
            return refuse(__LINE__, 0);
        snprintf(key, sizeof key, "OutputMode.%lu", static_cast<unsigned long>(i));
        if (!mod_key_int(profile, key, -0x7FFFFFFF, 0x7FFFFFFF, &mode, ModWhere{src, __LINE__}))
            return refuse(__LINE__, 0);
        // Bit keys run 1 .. 16, so Bit 3 gives mask 0x4; even a 32-bit output word is driven only
        // on its low 16 bits.
        s->entries[i].mask = 1u << (bit - 1);
        s->entries[i].mode = static_cast<long>(mode);
        s->used |= s->entries[i].mask;
        if (board == BOARD_UDB) {
            snprintf(key, sizeof key, "PowerMode.%lu", static_cast<unsigned long>(i));
            // PowerMode is read only for the universal board; a nonzero value puts this input's
            // bit into the power mask.
            if (mod_long_or_zero(profile, key))
                s->power = static_cast<uint16_t>(s->power | s->entries[i].mask);
        }
    }
    // The Connector key names the board slot; an unknown name refuses the set-up with
    // ERR_BadRequest.
    if (!sys_find_slot(mod_text_or_empty(profile, "Connector"), &s->slot)) {
        sys_logf(1, "%s: no board slot named \"%s\"", src, mod_text_or_empty(profile, "Connector"));
        return refuse(__LINE__, ERR_BadRequest);
    }
    const auto slot_no = static_cast<uint32_t>(s->slot);
    // The board is set to the initial word before the handlers are installed; the DIO board also
    // needs its BankIndex, which is read only here.
    switch (board) {
    case BOARD_MPB: g_calls->mpb_init(slot_no, 1, static_cast<uint16_t>(s->word)); break;
    case BOARD_DIO: {
        long long bank = 0;
        if (!mod_key_int(profile, "BankIndex", 0, 0x7FFFFFFF, &bank, ModWhere{src, __LINE__}))
            return refuse(__LINE__, 0);
        s->bank = static_cast<uint32_t>(bank);
        g_calls->dio_init(slot_no, s->bank, 1, s->used, s->word);
        break;
    }
    default:
        g_calls->udb_excite(slot_no, 0, s->power, static_cast<uint16_t>(s->used), static_cast<uint16_t>(s->word));
        break;
    }
    s->last = s->word;
    slot->state = s;
    slot->process = process;
    slot->finish = finish;
}

void process(int board, void *state, List *work)
{
    BitOutputState *s = checked(state, board, __LINE__);
    if (!s) {
        mod_drain(work);
        return;
    }
    // One frame per input, in input order; a failed take returns without touching the outputs.
    if (!mod_take(work, s->frames, s->n, false, ModWhere{kSources[board], __LINE__}))
        return;
    for (uint32_t i = 0; i < s->n; ++i)
        if (s->frames[i]->count)  // a frame without samples changes nothing
            apply(s, &s->entries[i], any_true(s->frames[i]));
    mod_free_frames(s->frames, s->n);
    // The phase flips after the inputs of the call that ends it were evaluated.
    if (s->toggle_counter-- <= 1) {
        // With ToggleCount 3 the counter reads 3, 2, 1 on successive calls; the third call flips
        // the phase and reloads 3, so a blinking bit holds each state for three calls.
        s->phase = static_cast<uint16_t>(!s->phase);
        s->toggle_counter = s->toggle_count;
    }
    const auto slot_no = static_cast<uint32_t>(s->slot);
    // The processor board's register gets the whole word on every call, changed or not.
    if (board == BOARD_MPB) {
        g_calls->mpb_set(slot_no, static_cast<uint16_t>(s->word));
        return;
    }
    // Only bits that some input drives and that differ from the last write count. Word 0x5 after
    // 0x1 with used 0x7 gives 0x4, and only that bit is passed to the board.
    const uint32_t changed = (s->word ^ s->last) & s->used;
    if (!changed)
        return;
    if (board == BOARD_DIO)
        g_calls->dio_set(slot_no, s->bank, changed, s->word);
    else
        g_calls->udb_set(slot_no, 0, static_cast<uint16_t>(changed), static_cast<uint16_t>(s->word));
    // last moves only after a write, so a difference persists until it is written.
    s->last = s->word;
}

void finish(int board, void *state)
{
    // The outputs keep their last state.
    if (BitOutputState *s = checked(state, board, __LINE__))
        free_state(s);
}

} // namespace

extern "C" {

// Installs another board call table and returns the previous one so it can be put back; null
// restores the default table.
const BitOutBoardCalls *bitout_set_board_calls(const BitOutBoardCalls *calls)
{
    const BitOutBoardCalls *before = g_calls;
    g_calls = calls ? calls : &kBoardCalls;
    return before;
}

void digbwo_process(void *state, List *work) { process(BOARD_MPB, state, work); }
void digbwo_finish(void *state) { finish(BOARD_MPB, state); }
void digbwo_setup(void *slot, Profile *profile) { setup(BOARD_MPB, slot, profile, digbwo_process, digbwo_finish); }
void diobwo_process(void *state, List *work) { process(BOARD_DIO, state, work); }
void diobwo_finish(void *state) { finish(BOARD_DIO, state); }
void diobwo_setup(void *slot, Profile *profile) { setup(BOARD_DIO, slot, profile, diobwo_process, diobwo_finish); }
void udbbwo_process(void *state, List *work) { process(BOARD_UDB, state, work); }
void udbbwo_finish(void *state) { finish(BOARD_UDB, state); }
void udbbwo_setup(void *slot, Profile *profile) { setup(BOARD_UDB, slot, profile, udbbwo_process, udbbwo_finish); }

// The registered set-up names, each forwarding to its family member's setup.
void setup_MS_DIGBWO(void *slot, Profile *profile) { digbwo_setup(slot, profile); }
void setup_MS_DIOBWO(void *slot, Profile *profile) { diobwo_setup(slot, profile); }
void setup_MS_UDBBWO(void *slot, Profile *profile) { udbbwo_setup(slot, profile); }

} // extern "C"
