// The set-up, storage, accumulation over runs and finish that the cycle histograms
// ("PVMATR", "RANFLW") share, and the counting of one cycle into a channel's cells.
#include "modules/cyclehist.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <bit>
#include <string>

#include "applcatn/node.h"
#include "applcatn/pcmcia.h"
#include "applcatn/rdsk.h"
#include "applcatn/runstat.h"
#include "applcatn/slots.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_run.h"
#include "applcatn/wud.h"
#include "modules/dmcommon.h"
#include "vbus/e_server.h"
#include "vesk/e_report.h"
#include "vesk/e_sample.h"
#include "vesk/e_yubhist.h"

// Expands to the report location at the line where AT is used, so each report and shutdown names
// its own line.
#define AT ModWhere{CYCLEHIST_SOURCE, __LINE__}

namespace {

// Bytes after the cells of a RAM histogram area: the range block, and PVMATR's two slots.
uint32_t data_extra(int kind) { return kind == CYCLE_PVMATR ? 84u : 76u; }
// Bytes after the cells in the card buffer: PVMATR's slots, then the completion word.
uint32_t buffer_extra(int kind) { return kind == CYCLE_PVMATR ? 12u : 4u; }
// Length of the RAM data and stack areas when PCMStorage is on; the counts then live in calloc'd
// buffers mirrored to card files, not in these areas.
constexpr uint32_t kCardArea = 100;

// Gives 0 for an area that wud_verify_self rejects, so every length comparison in previous_fits
// fails for it. The const_cast is only because the verifier takes a non-const pointer.
uint32_t area_length(const uint8_t *area) { return wud_verify_self(const_cast<uint8_t *>(area)) ? rec_get_u32(area + WUD_AH_LENGTH) : 0; }

// Resolves one of the channel's area pointers. Any failure reported through `failed` gives nullptr
// rather than an area address.
uint8_t *pointed(uint8_t *channel, int index)
{
    uint16_t failed = 0;
    const uint32_t off = WUD_verify_ChanPtrs(channel, index, 1, &failed);
    return failed ? nullptr : wud_area_at(off);
}

// The previous run's areas of one input, when they can carry on this run's counting.
struct Previous {
    // Found by name; previous_fits requires the finder to have set its flag as well.
    uint8_t *channel = nullptr;
    uint8_t *header = nullptr;  // contents
    // The whole area, header included. For RANFLW, `stack` is the second data area that holds the
    // residue stack.
    uint8_t *data = nullptr;
    uint8_t *stack = nullptr;
};

// Fills `p` as it goes and answers true only when the previous run's areas match this set-up
// exactly. The header must carry dims+1 axes and be long enough for them. Each histogram axis must
// have `bins` points. The data area must have this layout's exact length. For RANFLW, the stack
// must fit and its stored count must not exceed `stack_size`. For BinType 2, each named edge area
// must be a histogram area of the edge length. Example: PVMATR, HistType 1, 10 bins gives 12×12 =
// 144 cells, so the data area must be 144*4+84 = 660 bytes.
bool previous_fits(const CycleState *s, const std::string &name, Previous *p)
{
    int flagged = 0;
    p->channel = wud_find_channel_area(name.c_str(), &flagged);
    if (!p->channel || !flagged)
        return false;
    uint8_t *h = pointed(p->channel, WUD_CPTR_HEADER);
    if (!h)
        return false;
    p->header = h + WUD_AREA_HDR;
    // The axis beyond `dims` is the count axis that cycle_setup adds with dm_axis. Its size is
    // included so the axis loop below reads only inside the header area.
    if (rec_get_u16(p->header + CDH_AXES) != s->dims + 1 ||
        area_length(h) < static_cast<uint32_t>(WUD_AREA_HDR) + CDH_AXIS1 + (s->dims + 1) * static_cast<uint32_t>(AXIS_SIZE))
        return false;
    for (int k = 0; k < s->dims; ++k)
        if (rec_get_u32(p->header + CDH_AXIS1 + k * AXIS_SIZE + AXIS_POINTS) != s->bins)
            return false;
    p->data = pointed(p->channel, WUD_CPTR_FIRST_DATA);
    if (!p->data || area_length(p->data) != s->cells * 4 + data_extra(s->kind))
        return false;
    if (s->kind == CYCLE_RANFLW) {
        p->stack = pointed(p->channel, WUD_CPTR_DATA2);
        // A count above `stack_size` would make restore read slots past the stack.
        if (!p->stack || area_length(p->stack) != s->stack_size * 4u + 76u ||
            rec_get_u32(p->stack + WUD_AREA_HDR + RANGE_COUNT) > s->stack_size)
            return false;
    }
    if (s->bin_type == 2) {
        // Edges come from the areas the old header names: they must be whole edge areas.
        for (int k = 0; k < s->dims; ++k) {
            // The axis stores a voted reference to the edge area. The length checked here is the
            // one cycle_setup gives new edge areas: (bins+1)*4+56.
            uint8_t *e = wud_area_at(wud_vote3(p->header + CDH_AXIS1 + k * AXIS_SIZE + AXIS_EDGES, 1, nullptr));
            if (!e || static_cast<int16_t>(rec_get_u16(e + WUD_AH_KIND)) != WUD_KIND_HISTOGRAM ||
                area_length(e) != (s->bins + 1) * 4 + 56)
                return false;
        }
    }
    return true;
}

// Edges not ascending or not finite cannot be searched.
bool edges_ok(const float *e, uint32_t n)
{
    // Edges must be strictly ascending, so duplicates fail: {0, 1, 1} is refused at k=2. A NaN
    // fails both the isfinite test and the comparison.
    for (uint32_t k = 0; k < n; ++k)
        if (!isfinite(e[k]) || (k && !(e[k] > e[k - 1])))
            return false;
    return true;
}

// Accepts null, and a state whose channel array was never allocated. The int16 run-table entry is
// cleared first, so the table does not keep a pointer into slots freed here.
void free_state(CycleState *s)
{
    if (!s)
        return;
    for (uint32_t i = 0; s->ch && i < s->n; ++i) {
        CycleChannel *c = &s->ch[i];
        if (c->i16_index >= 0 && Sys_I16StackRunStat && static_cast<uint32_t>(c->i16_index) < SYS_RUN_TABLE_SIZE)
            Sys_I16StackRunStat->stack[c->i16_index] = nullptr;
        free(c->buffer);
        free(c->stack_buffer);
    }
    free(s->ch);
    free(s->work);
    free(s->edges[0]);
    free(s->edges[1]);
    // `self` is cleared before the block is freed.
    s->self = nullptr;
    free(s);
}

// Creates, writes and closes the component file that mirrors a buffer; its number.
uint32_t mirror_file(uint8_t *buffer, uint32_t length)
{
    WudCardFile card;
    if (wud_card_open(&card) != 0)
        dm_shutdown_at(AT);  // reported as the PC card full
    // The close is attempted even after a failed write, so the handle is always closed.
    bool ok = fwrite(buffer, 1, length, card.file) == length && fflush(card.file) == 0;
    if (fclose(card.file) != 0)
        ok = false;
    if (!ok) {
        wud_return_file_number();
        sys_report_pcm_disk_full(0);
        dm_shutdown_at(AT);
    }
    // From now on a file whose word is still 0 was never written back.
    rec_put_u32(buffer + length - 4, 1);
    return card.number;
}

// Setting -1 makes free_state skip this channel's table entry afterwards.
void clear_i16_entry(CycleChannel *c)
{
    if (c->i16_index >= 0 && Sys_I16StackRunStat && static_cast<uint32_t>(c->i16_index) < SYS_RUN_TABLE_SIZE)
        Sys_I16StackRunStat->stack[c->i16_index] = nullptr;
    c->i16_index = -1;
}

// The residue's values while the run is on: int16 counts for an int16 input.
void slots_to_counts(CycleChannel *c, uint32_t n)
{
    for (uint32_t k = 0; k < n; ++k) {
        const float v = cycle_slot_f32(c->slots + 4 * k);
        const double q = rint((static_cast<double>(v) - c->offset) / c->scale);
        cycle_set_i16(c->slots + 4 * k, static_cast<int16_t>(q > 32767 ? 32767 : q < -32768 ? -32768 : q));
    }
}
// The inverse of slots_to_counts: count*scale+offset. Example: 200*0.01+0.5 gives 2.5.
void slots_to_values(CycleChannel *c, uint32_t n)
{
    for (uint32_t k = 0; k < n; ++k)
        cycle_set_f32(c->slots + 4 * k, static_cast<float>(cycle_slot_i16(c->slots + 4 * k)) * c->scale + c->offset);
}

// PVMATR keeps exactly two slots, the last turning pair. RANFLW keeps its depth in the stack
// area's range count.
uint32_t residue_count(const CycleState *s, const CycleChannel *c)
{
    return s->kind == CYCLE_PVMATR ? 2u : rec_get_u32(c->stack_range + RANGE_COUNT);
}

// The detector and the counting state from the residue (new channels: an empty one).
void restore(const CycleState *s, CycleChannel *c, double hysteresis, bool accumulating)
{
    const uint32_t n = residue_count(s, c);
    const bool i16 = c->in_type == E_SAMPLE_INT16;
    if (i16)
        pv_init_int16(&c->det.i16, static_cast<int32_t>(floor(fabs(hysteresis / c->scale))));
    else
        pv_init_float32(&c->det.f32, static_cast<float>(fabs(hysteresis)));
    // Stored residues are engineering values (cycle_finish converts them back), so an int16
    // detector needs them as counts again.
    if (i16 && accumulating)
        slots_to_counts(c, n);
    c->direction = PV_START;
    c->bottom = 0;
    // With no residue, or only one point, counting starts over. For RANFLW the stack is emptied so
    // the old slots are ignored.
    if (!accumulating || n < 2) {
        // A lone point is no turning point: the counting starts over.
        if (s->kind == CYCLE_RANFLW)
            rec_put_u32(c->stack_range + RANGE_COUNT, 0);
        return;
    }
    const uint8_t *ps = c->slots + 4 * (n - 2), *ls = c->slots + 4 * (n - 1);
    int state = PV_START;
    if (i16) {
        const int16_t p = cycle_slot_i16(ps), l = cycle_slot_i16(ls);
        // A higher penultimate point means the signal was falling from peak p to valley l. Equal
        // points leave the detector at PV_START.
        if (p > l) {
            state = PV_FALLING;
            c->det.i16.valley = l;
            c->det.i16.peak = p;
        } else if (p < l) {
            state = PV_RISING;
            c->det.i16.valley = p;
            c->det.i16.peak = l;
        }
        c->det.i16.state = static_cast<uint32_t>(state);
        c->last_i = p;
    } else {
        const float p = cycle_slot_f32(ps), l = cycle_slot_f32(ls);
        if (p > l) {
            state = PV_FALLING;
            c->det.f32.valley = l;
            c->det.f32.peak = p;
        } else if (p < l) {
            state = PV_RISING;
            c->det.f32.valley = p;
            c->det.f32.peak = l;
        }
        c->det.f32.state = static_cast<uint32_t>(state);
        c->last_f = p;
    }
    // PVMATR keeps no direction; `seen` records only whether the slots hold a real turning pair.
    if (s->kind == CYCLE_PVMATR) {
        c->seen = state != PV_START;
        return;
    }
    c->direction = state;
    // The bottom: how far the ranges grow from the start of the stack.
    auto range = [&](uint32_t k) {
        return i16 ? fabs(static_cast<double>(cycle_slot_i16(c->slots + 4 * k)) - cycle_slot_i16(c->slots + 4 * (k - 1)))
                   : fabs(static_cast<double>(cycle_slot_f32(c->slots + 4 * k)) - cycle_slot_f32(c->slots + 4 * (k - 1)));
    };
    // Counts how many successive ranges keep growing from slot 1 on. Example: slots 0, 1, 4, 0
    // give ranges 1, 3 and 4, so b is 2. Slots 0, 5, 1, 9 give 5 then 4, so b is 0.
    uint32_t b = 0;
    for (uint32_t k = 1; k + 1 < n && range(k + 1) > range(k); ++k)
        ++b;
    c->bottom = b;
}

// Axis label prefixes by dimension and HistType.
const char *const kPrefixes[2][3] = {{"Range ", "Range ", "From "}, {"Mean ", "", "To "}};

} // namespace

// A slot is four bytes. A float is stored by its bit pattern so it survives the rec_* byte order.
float cycle_slot_f32(const uint8_t *slot) { return std::bit_cast<float>(rec_get_u32(slot)); }
void cycle_set_f32(uint8_t *slot, float v) { rec_put_u32(slot, std::bit_cast<uint32_t>(v)); }
int16_t cycle_slot_i16(const uint8_t *slot) { return static_cast<int16_t>(rec_get_u16(slot)); }
// The count goes in the first two bytes and the other two are zeroed, so an int16 slot has the
// same size as a float slot.
void cycle_set_i16(uint8_t *slot, int16_t v)
{
    rec_put_u16(slot, static_cast<uint16_t>(v));
    rec_put_u16(slot + 2, 0);
}

// HistType 3 counts the cycle as (from, to); the others count it as (range, mean). Example: a=2,
// b=6 gives range 4 and mean 4. The dims passed along say how many of the coordinates belong to
// the histogram.
void cycle_count_f32(const CycleState *s, CycleChannel *c, float a, float b)
{
    float x[2];
    if (s->hist_type == 3) {
        x[0] = a;
        x[1] = b;
    } else {
        x[0] = fabsf(b - a);
        x[1] = (a + b) * 0.5f;
    }
    const float *coords[2] = {&x[0], &x[1]};
    if (s->bin_type == 1) {
        const EvenAxis *axes[2] = {&c->even[0], &c->even[1]};
        hist_add_even(axes, c->cells, coords, s->dims);
    } else {
        const UserAxis *axes[2] = {&c->user[0], &c->user[1]};
        hist_add_user(axes, c->cells, coords, s->dims);
    }
}

// Only even bins are possible here, since cycle_setup refuses int16 inputs with BinType 2.
// Example: a = -30000, b = 30000 gives a range of 60000. That value is kept as 16 bits, which read
// as signed would be -5536. The mean of -3 and 0 is -1.5, which truncates to -1.
void cycle_count_i16(const CycleState *s, CycleChannel *c, int16_t a, int16_t b)
{
    if (s->bin_type != 1) {
        mod_report(AT, ERR_BadRequest);
        return;
    }
    const FixedAxis *axes[2] = {&c->fixed[0], &c->fixed[1]};
    int16_t x[2];
    const int16_t *coords[2] = {&x[0], &x[1]};
    if (s->hist_type == 3) {
        x[0] = a;
        x[1] = b;
        hist_add_fixed(axes, c->cells, coords, s->dims);
    } else {
        // The range as an unsigned 16-bit number; the mean truncated toward zero.
        x[0] = static_cast<int16_t>(static_cast<uint16_t>(abs(static_cast<int32_t>(b) - a)));
        // The sum is formed in 32 bits, so two large values of the same sign cannot overflow
        // before the halving.
        x[1] = static_cast<int16_t>((static_cast<int32_t>(a) + b) / 2);
        hist_add_fixed_range(axes, c->cells, coords, s->dims);
    }
}

// Confirms through mod_check_self that the block still names itself. Any problem is reported at
// the caller's line and gives nullptr.
CycleState *cycle_checked(void *p, unsigned long line)
{
    auto *s = static_cast<CycleState *>(p);
    return mod_check_self(s, s ? s->self : nullptr, ModWhere{CYCLEHIST_SOURCE, line}) ? s : nullptr;
}

void cycle_setup(void *slot_p, Profile *profile, int kind, void (*process)(void *, List *),
                 const e_YubOutputOps *yub_ops)
{
    auto *slot = static_cast<ModuleSlot *>(slot_p);
    if (!slot || !profile) {
        mod_report(AT, ERR_BadRequest);
        return;
    }
    auto *s = static_cast<CycleState *>(calloc(1, sizeof(CycleState)));
    if (!s) {
        mod_report(AT, ERR_Memory);
        return;
    }
    s->self = s;
    s->kind = kind;
    // Installed first: with the Wud output off the Yub output owns (and frees) the state.
    if (dm_install(slot, profile, s, &s->yub, process, cycle_finish, yub_ops)) {
        s->wud_off = 1;
        return;
    }
    // A refused set-up installs nothing: the module is not run.
    auto refuse = [&](unsigned long line, uint32_t flag) {
        // Every failure after install returns through this lambda, which frees the state and
        // everything already hung on it.
        dm_refuse(slot, s->yub, ModWhere{CYCLEHIST_SOURCE, line}, flag);
        free_state(s);
    };
    s->pcm = static_cast<int16_t>(mod_long_or_zero(profile, "PCMStorage") != 0);
    const bool accumulate = mod_long_or_zero(profile, "AccumulateRuns") != 0;
    // Card storage cannot be combined with accumulating over runs.
    if (s->pcm && accumulate)
        return refuse(__LINE__, ERR_BadRequest);
    const long label_desc = mod_long_or_zero(profile, "LabelDesc");
    const double hysteresis = mod_real_or_zero(profile, "Hysteresis");
    const float rate = static_cast<float>(mod_real_or_zero(profile, "SampleRate"));
    // Written as !(rate > 0) so that a NaN rate is refused too.
    if (!(rate > 0) || !isfinite(hysteresis))
        return refuse(__LINE__, ERR_BadRequest);
    s->frame_size = Test_frame_size(rate);
    const long n = mod_long_or_zero(profile, "NumInputChs");
    if (n < 0 || n > FRAME_MAX_INPUTS)
        return refuse(__LINE__, ERR_BadRequest);
    s->n = static_cast<uint32_t>(n);
    // At least one element is allocated, so a module with zero inputs still gets a non-null array.
    s->ch = static_cast<CycleChannel *>(calloc(s->n ? s->n : 1, sizeof(CycleChannel)));
    if (!s->ch)
        return refuse(__LINE__, ERR_Memory);
    for (uint32_t i = 0; i < s->n; ++i)
        s->ch[i].buffer_index = s->ch[i].stack_buffer_index = s->ch[i].i16_index = -1;
    s->hist_type = static_cast<int>(mod_long_or_zero(profile, "HistType"));
    if (s->hist_type < 1 || s->hist_type > 3)
        return refuse(__LINE__, ERR_BadRequest);
    s->dims = s->hist_type == 2 ? 1 : 2;
    // HistType 1 needs separate edges for range and mean. HistType 3 uses one set for both from
    // and to.
    const int edge_sets = s->hist_type == 1 ? 2 : 1;
    const long bins = mod_long_or_zero(profile, "NumBins");
    if (bins < 1 || bins > 0x7FFFFFFF)
        return refuse(__LINE__, ERR_BadRequest);
    s->bins = static_cast<uint32_t>(bins);
    // Each axis gets bins+2 cells: one below the first bin and one above the last. Example: 10
    // bins give 12 cells per axis and 144 cells in two dimensions. The 108 covers the largest
    // extra written to the header length, 84 for PVMATR plus 24 with card storage.
    const uint64_t side = static_cast<uint64_t>(bins) + 2;
    const uint64_t cells = s->dims == 1 ? side : side * side;
    if (cells * 4 + 108 > 0xFFFFFFFFu)
        return refuse(__LINE__, ERR_BadRequest);
    s->cells = static_cast<uint32_t>(cells);
    s->bin_type = static_cast<int>(mod_long_or_zero(profile, "BinType"));
    if (s->bin_type != 1 && s->bin_type != 2)
        return refuse(__LINE__, ERR_BadRequest);
    if (kind == CYCLE_RANFLW) {
        const long stack = mod_long_or_zero(profile, "StackSize");
        // The stack size must fit the uint16 field.
        if (stack < 2 || stack > 65535)
            return refuse(__LINE__, ERR_BadRequest);
        s->stack_size = static_cast<uint16_t>(stack);
    }

    // The previous run's channels, when every input has one that fits.
    const char *id = mod_text_or_empty(profile, "ID");
    Previous prev[FRAME_MAX_INPUTS > 0 ? FRAME_MAX_INPUTS : 1];
    bool accumulating = false;
    const uint8_t *rp = rdsk_runparms();
    const unsigned run = rp ? rec_get_u16(rp + RUNPARMS_RUN_NUMBER) : 0;
    // Accumulation needs a run number of 2 or more and at least one input. One input whose
    // previous channel does not fit makes every channel start new.
    if (accumulate && run >= 2 && s->n) {
        accumulating = true;
        for (uint32_t i = 0; i < s->n && accumulating; ++i) {
            char key[32];
            snprintf(key, sizeof key, "inode.%lu", static_cast<unsigned long>(i));
            DataNode *node = node_get(mod_long_or_zero(profile, key), 0);
            // The channel is looked up as "<datamode ID>@<input ID>", the name a new channel gets.
            const std::string name = std::string(id) + "@" + mod_text_or_empty(node ? node->profile : nullptr, "ID");
            accumulating = node && previous_fits(s, name, &prev[i]);
            // A channel that cannot carry the new run number is refused like a new name,
            // before any channel is renamed.
            if (accumulating && !wud_channel_name_fits(name.c_str())) {
                sys_logf(1, "Channel name %s.RN_%u too long", name.c_str(), run);
                return refuse(__LINE__, ERR_BadRequest);
            }
        }
        if (!accumulating)
            sys_logf(1, "Datamode %s: the previous run's histograms do not fit, starting new", id);
    }

    // User edges: one area per set, shared by the channels; searched in aligned copies.
    uint8_t *edge_area[2] = {nullptr, nullptr};
    if (s->bin_type == 2) {
        for (int k = 0; k < edge_sets; ++k) {
            s->edges[k] = static_cast<float *>(calloc(s->bins + 1, sizeof(float)));
            if (!s->edges[k])
                return refuse(__LINE__, ERR_Memory);
            if (accumulating) {
                // All channels share the edge areas, so the first input's header names them.
                edge_area[k] =
                    wud_area_at(wud_vote3(prev[0].header + CDH_AXIS1 + k * AXIS_SIZE + AXIS_EDGES, 1, nullptr));
                for (uint32_t e = 0; e <= s->bins; ++e)
                    s->edges[k][e] = dm_getf(edge_area[k] + WUD_AREA_HDR + 4 * e);
            } else {
                for (uint32_t e = 0; e <= s->bins; ++e) {
                    char key[40];
                    // Edge e of set k comes from profile key "UBB<k>.<e>"; there are bins+1 edges
                    // per set.
                    snprintf(key, sizeof key, "UBB%d.%lu", k, static_cast<unsigned long>(e));
                    s->edges[k][e] = static_cast<float>(mod_real_or_zero(profile, key));
                }
            }
            if (!edges_ok(s->edges[k], s->bins + 1))
                return refuse(__LINE__, ERR_BadRequest);
        }
        // Only a new start creates edge areas. When accumulating, the previous ones stay
        // referenced by the old headers.
        if (!accumulating)
            for (int k = 0; k < edge_sets; ++k) {
                edge_area[k] = wud_new_area((s->bins + 1) * 4 + 56);
                if (!edge_area[k])
                    dm_shutdown_at(AT);
                rec_put_u16(edge_area[k] + WUD_AH_KIND, static_cast<uint16_t>(WUD_KIND_HISTOGRAM));
                for (uint32_t e = 0; e <= s->bins; ++e)
                    dm_putf(edge_area[k] + WUD_AREA_HDR + 4 * e, s->edges[k][e]);
            }
    }

    // Working space of frame_size+2 four-byte words.
    s->work = static_cast<uint8_t *>(calloc(s->frame_size + 2, 4));
    if (!s->work)
        return refuse(__LINE__, ERR_Memory);

    for (uint32_t i = 0; i < s->n; ++i) {
        CycleChannel *c = &s->ch[i];
        char key[32];
        snprintf(key, sizeof key, "inode.%lu", static_cast<unsigned long>(i));
        DataNode *node = node_get(mod_long_or_zero(profile, key), 0);
        if (!node || !frame_subscribe(slot, node))
            return refuse(__LINE__, ERR_BadRequest);
        c->in_type = node->sample_type;
        if (c->in_type != E_SAMPLE_FLOAT32 && c->in_type != E_SAMPLE_INT16)
            return refuse(__LINE__, ERR_BadRequest);
        // Int16 inputs are counted on fixed-point axes, which have no user-edge form.
        if (c->in_type == E_SAMPLE_INT16 && s->bin_type == 2)
            return refuse(__LINE__, ERR_BadRequest);
        c->scale = node->scale;
        c->offset = node->offset;
        Profile *np = node->profile;

        // Bounds of the even bins.
        char kmin[32], kmax[32];
        snprintf(kmin, sizeof kmin, "HistMin.%lu", static_cast<unsigned long>(i));
        snprintf(kmax, sizeof kmax, "HistMax.%lu", static_cast<unsigned long>(i));
        const float lo = static_cast<float>(mod_real_or_zero(profile, kmin)), hi = static_cast<float>(mod_real_or_zero(profile, kmax));
        // Example: HistMin 0, HistMax 100 and 10 bins give w = 10. The even axis then starts at
        // -10, so cell 0 catches values below the start and cell 11 catches values above 100. On
        // the range axis, HistMin is replaced by 0.
        const float w = (hi - lo) / static_cast<float>(s->bins);
        if (s->bin_type == 1 && (!isfinite(lo) || !isfinite(hi) || !(hi > lo) || !(w > 0)))
            return refuse(__LINE__, ERR_BadRequest);
        for (int k = 0; k < s->dims; ++k) {
            // The range dimension starts at 0; the others at HistMin.
            const bool is_range = s->hist_type != 3 && k == 0;
            const float start = is_range ? 0.0f : lo;
            c->even[k] = EvenAxis{s->bins + 2, start - w, w};
            if (c->in_type == E_SAMPLE_INT16) {
                if (is_range)
                    hist_axis_setup_range(&c->fixed[k], c->scale, 0.0f, hi - lo, static_cast<int32_t>(s->bins));
                else
                    hist_axis_setup_fixed(&c->fixed[k], c->offset, c->scale, lo, hi, static_cast<int32_t>(s->bins));
                // The axis setup is given `bins`; the cell count is then widened to include the
                // two outer cells.
                c->fixed[k].bins = s->bins + 2;
            }
            if (s->bin_type == 2)
                c->user[k] = UserAxis{s->bins + 2, s->edges[s->hist_type == 1 ? k : 0]};
        }

        uint8_t *channel, *h, *data, *stack = nullptr;
        const uint32_t data_len = s->pcm ? kCardArea : s->cells * 4 + data_extra(kind);
        if (accumulating) {
            channel = prev[i].channel;
            char name[WUD_CA_NAME_LEN + 16];
            // The reused channel takes the name "<id>@<input ID>.RN_<run>".
            const int len = snprintf(name, sizeof name, "%s@%s.RN_%u", id, mod_text_or_empty(np, "ID"), run);
            if (len < 0 || len > WUD_CA_NAME_MAX) {
                sys_logf(1, "Channel name %s too long", name);
                return refuse(__LINE__, ERR_BadRequest);
            }
            // The field is zeroed first, so a shorter new name leaves none of the old one behind.
            memset(channel + WUD_CA_NAME, 0, WUD_CA_NAME_LEN);
            memcpy(channel + WUD_CA_NAME, name, static_cast<size_t>(len));
            rec_put_u16(channel + WUD_CA_RUN, static_cast<uint16_t>(run));
            h = prev[i].header;
            data = prev[i].data;
            stack = prev[i].stack;
        } else {
            channel = dm_channel_area(id, np,
                                      static_cast<int16_t>(kind == CYCLE_PVMATR ? (s->pcm ? WUD_TYPE_PVMATR_PCM : WUD_TYPE_PVMATR)
                                                                                : (s->pcm ? WUD_TYPE_RANFLW_PCM : WUD_TYPE_RANFLW)),
                                      kind == CYCLE_PVMATR ? "PVMATR" : "RANFLW", AT);
            if (!channel)
                return refuse(__LINE__, 0);
            h = dm_channel_header(channel, static_cast<uint16_t>(s->dims + 1), AT);
            rec_put_u16(h + CDH_TYPE, static_cast<uint16_t>(E_SAMPLE_UINT32));
            // The length records the cells plus the extra layout bytes, with 24 more when the data
            // lives on the card.
            rec_put_u32(h + CDH_AREA_LENGTH, s->cells * 4 + (s->pcm ? 24u : 0u) + data_extra(kind));
            const char *label = dm_input_label(np, label_desc);
            for (int k = 0; k < s->dims; ++k) {
                const std::string text = std::string(kPrefixes[k][s->hist_type - 1]) + label;
                uint8_t *ax = dm_axis(h, k, text.c_str(), mod_text_or_empty(np, "Units"));
                rec_put_u32(ax + AXIS_POINTS, s->bins);
                rec_put_u32(ax + AXIS_BIN_TYPE, static_cast<uint32_t>(s->bin_type));
                if (s->bin_type == 1) {
                    const bool is_range = s->hist_type != 3 && k == 0;
                    dm_putf(ax + AXIS_START, is_range ? 0.0f : lo);
                    dm_putf(ax + AXIS_STEP, w);
                } else {
                    dm_putf(ax + AXIS_START, 0.0f);
                    dm_putf(ax + AXIS_STEP, 0.0f);
                    uint8_t *e = edge_area[s->hist_type == 1 ? k : 0];
                    // The axis refers to the shared edge area through the area's own self offset.
                    wud_put3(ax + AXIS_EDGES, rec_get_u32(e + WUD_AH_SELF));
                }
            }
            // The axis past the histogram axes describes the counts themselves.
            dm_axis(h, s->dims, mod_text_or_empty(profile, "Dim1Label"), mod_text_or_empty(profile, "Dim1Units"));
            // The cells are counted in place: the data area must put them on a 4-byte
            // boundary, which a few bytes more in the keyword area before it give.
            uint32_t pad = 0;
            if (!s->pcm) {
                // This predicts where the data area's samples will land if it follows the keyword
                // area at the end of the image. The padding rounds that address up to a multiple
                // of 4: a remainder of 1 gives pad 3. The check after allocation refuses the
                // set-up if the prediction missed.
                const uintptr_t next = reinterpret_cast<uintptr_t>(wud_base()) + wud_image_size() + 104 + WUD_DATA_SAMPLES;
                pad = static_cast<uint32_t>((4 - next % 4) % 4);
            }
            uint8_t *kw = wud_new_area(104 + pad);
            if (!kw)
                dm_shutdown_at(AT);
            // The keyword record has a 20-byte name and a 20-byte value. The value is the sample
            // rate printed with %g.
            rec_put_u32(kw + WUD_KW_NAME_FIELD, 20);
            rec_put_u32(kw + WUD_KW_VALUE_LENGTH, 20);
            snprintf(reinterpret_cast<char *>(kw + WUD_KW_NAME), 20, "%s", "DM_AcquisitionRate");
            snprintf(reinterpret_cast<char *>(kw + WUD_KW_NAME + 20), 20, "%g", static_cast<double>(rate));
            rec_put_u16(kw + WUD_AH_KIND, static_cast<uint16_t>(WUD_KIND_CHAN_KEYWORD));
            wud_add_channel_pointer(kw, channel, WUD_CPTR_KEYWORDS);

            data = wud_new_area(data_len);
            if (!data)
                dm_shutdown_at(AT);
            wud_init_range(data + WUD_AREA_HDR);
            // The range block counts cells, not samples.
            rec_put_u32(data + WUD_AREA_HDR + RANGE_COUNT, s->cells);
            if (s->hist_type == 3)
                rec_put_u32(data + WUD_AREA_HDR + RANGE_FLAGS, 4);
            rec_put_u16(data + WUD_AH_KIND, static_cast<uint16_t>(WUD_KIND_DATA));
            if (kind == CYCLE_RANFLW) {
                stack = wud_new_area(s->pcm ? kCardArea : s->stack_size * 4u + 76u);
                if (!stack)
                    dm_shutdown_at(AT);
                wud_init_range(stack + WUD_AREA_HDR);
                rec_put_u16(stack + WUD_AH_KIND, static_cast<uint16_t>(WUD_KIND_DATA2));
            }
        }
        if (kind == CYCLE_RANFLW) {
            c->stack_range = stack + WUD_AREA_HDR;
            // In card mode the RAM stack area records the stack capacity in its range block.
            if (s->pcm)
                rec_put_u32(c->stack_range + RANGE_MAX, s->stack_size);
        }

        if (!s->pcm) {
            c->cells = reinterpret_cast<uint32_t *>(data + WUD_DATA_SAMPLES);
            if (reinterpret_cast<uintptr_t>(c->cells) % 4 != 0)
                return refuse(__LINE__, ERR_Internal);
            if (!accumulating)
                memset(c->cells, 0, static_cast<size_t>(s->cells) * 4);
            // PVMATR's two slots follow the cells in the data area; this accounts for the 8 bytes
            // between 84 and 76. RANFLW's slots are the stack area's samples.
            c->slots = kind == CYCLE_PVMATR ? data + WUD_DATA_SAMPLES + 4 * static_cast<size_t>(s->cells)
                                            : stack + WUD_DATA_SAMPLES;
        } else {
            // The card buffer holds the cells, then PVMATR's two slots, then the completion word
            // that mirror_file sets.
            c->buffer_length = s->cells * 4 + buffer_extra(kind);
            c->buffer = static_cast<uint8_t *>(calloc(c->buffer_length, 1));
            if (!c->buffer)
                return refuse(__LINE__, ERR_Memory);
            c->cells = reinterpret_cast<uint32_t *>(c->buffer);
            c->slots = c->buffer + 4 * static_cast<size_t>(s->cells);
            if (kind == CYCLE_RANFLW) {
                // Room for stack_size slots plus the completion word.
                c->stack_length = s->stack_size * 4u + 4u;
                c->stack_buffer = static_cast<uint8_t *>(calloc(c->stack_length, 1));
                if (!c->stack_buffer)
                    return refuse(__LINE__, ERR_Memory);
                c->slots = c->stack_buffer;
            }
        }
        if (s->pcm) {
            // The run table keeps the buffer with its file number. After a successful overwrite,
            // cycle_finish clears that entry; an entry left standing keeps the buffer alive past
            // cycle_finish.
            c->file_number = mirror_file(c->buffer, c->buffer_length);
            wud_put3(data + WUD_PCM_SEQUENCE, wud_next_sequence_number());
            c->buffer_index = run_register_pcm_buffer(static_cast<int32_t>(c->file_number), c->buffer,
                                                      static_cast<int32_t>(c->buffer_length));
            wud_add_data_bytes(c->buffer_length);
            if (kind == CYCLE_RANFLW) {
                c->stack_file_number = mirror_file(c->stack_buffer, c->stack_length);
                wud_put3(stack + WUD_PCM_SEQUENCE, wud_next_sequence_number());
                c->stack_buffer_index = run_register_pcm_buffer(static_cast<int32_t>(c->stack_file_number),
                                                                c->stack_buffer, static_cast<int32_t>(c->stack_length));
                wud_add_data_bytes(c->stack_length);
            }
        }
        if (kind == CYCLE_PVMATR && !accumulating) {
            // No turning point yet: both slots at the type's largest value (after the
            // card file got its zeros).
            for (int k = 0; k < 2; ++k) {
                if (c->in_type == E_SAMPLE_INT16)
                    cycle_set_i16(c->slots + 4 * k, 32767);
                else
                    cycle_set_f32(c->slots + 4 * k, 3.4028235e38f);
            }
        }
        if (!accumulating) {
            wud_add_channel_pointer(data, channel, WUD_CPTR_FIRST_DATA);
            wud_add_channel_pointer(data, channel, WUD_CPTR_LAST_DATA);
            if (stack)
                wud_add_channel_pointer(stack, channel, WUD_CPTR_DATA2);
        }
        // The flag is set even on a new start, so the next run can continue these channels.
        if (accumulate)
            rec_put_u32(h + CDH_FLAGS, rec_get_u32(h + CDH_FLAGS) | CDH_FLAG_ACCUMULATE);

        restore(s, c, hysteresis, accumulating);
        // Int16 slots are registered with their count pointer and scaling. For PVMATR the count is
        // pv_count, fixed at the two slots.
        if (c->in_type == E_SAMPLE_INT16) {
            c->pv_count = 2;
            uint32_t *count = kind == CYCLE_PVMATR ? &c->pv_count
                                                   : reinterpret_cast<uint32_t *>(c->stack_range + RANGE_COUNT);
            c->i16_index = run_register_i16_stack(reinterpret_cast<int32_t *>(c->slots), count, c->scale, c->offset);
        }
    }
}

void cycle_finish(void *state)
{
    CycleState *s = cycle_checked(state, __LINE__);
    if (!s)
        return;
    // A nonzero finish means the Yub output has taken the state, so nothing here may free it.
    if (s->yub && s->yub->ops.finish(s->yub) != 0)
        return;  // the Yub output owns the record now
    for (uint32_t i = 0; !s->wud_off && i < s->n; ++i) {
        CycleChannel *c = &s->ch[i];
        if (c->in_type == E_SAMPLE_INT16) {
            // Stored residues are always engineering values.
            slots_to_values(c, residue_count(s, c));
            clear_i16_entry(c);
        } else if (c->in_type != E_SAMPLE_FLOAT32) {
            mod_report(AT, ERR_BadRequest);
        }
        if (!s->pcm)
            continue;
        // Describes the data mirror and the stack mirror together. PVMATR has no stack buffer, so
        // its second entry is skipped.
        struct {
            uint32_t number;
            uint8_t *buffer;
            uint32_t length;
            int32_t index;
        } const mirrors[2] = {{c->file_number, c->buffer, c->buffer_length, c->buffer_index},
                              {c->stack_file_number, c->stack_buffer, c->stack_length, c->stack_buffer_index}};
        for (const auto &m : mirrors) {
            if (!m.buffer)
                continue;
            // The whole buffer is written, including the completion word now set to 1.
            if (!wud_card_overwrite(m.number, m.buffer, m.length)) {
                mod_report(AT, ERR_PCMDiskError);
                continue;  // the entry stays for an emergency shutdown to try again
            }
            if (m.index >= 0 && Sys_PCMRunFileStat && static_cast<uint32_t>(m.index) < SYS_RUN_TABLE_SIZE)
                Sys_PCMRunFileStat->buffer[m.index] = nullptr;
        }
    }
    // The Yub record no longer points at the state freed below.
    if (s->yub)
        s->yub->module_private = nullptr;
    // Buffers still registered (a failed write) must outlive us for the shutdown.
    for (uint32_t i = 0; s->ch && i < s->n; ++i) {
        CycleChannel *c = &s->ch[i];
        if (Sys_PCMRunFileStat && c->buffer_index >= 0 && Sys_PCMRunFileStat->buffer[c->buffer_index] == c->buffer)
            c->buffer = nullptr;
        if (Sys_PCMRunFileStat && c->stack_buffer_index >= 0 &&
            Sys_PCMRunFileStat->buffer[c->stack_buffer_index] == c->stack_buffer)
            c->stack_buffer = nullptr;
    }
    free_state(s);
}

// ---- Yub output ----

CycleYub *cycle_yub(e_YubDmChannel *ch) { return static_cast<CycleYub *>(ch->hist_state); }

// Sets up one Yub histogram channel per input. A channel whose histogram cannot be built, has more
// than two axes, or cannot be added is reported and skipped. When no datamode record is made, the
// result is the file's wud_off flag, or 0 without a file.
int cycle_yub_setup(e_YubFile *f, void *slot, void *profile)
{
    e_YubDatamode *dm = e_yub_datamode_new(f, slot, profile);
    if (!dm)
        return f ? f->wud_off : 0;
    const int inputs = e_yub_count_inputs(f, dm->id);
    for (int i = 0; i < inputs; ++i) {
        char *name = nullptr;
        e_yub_input_channel(f, dm->section, i, nullptr, &name, nullptr, nullptr);
        e_YubHistogram *h = e_yub_histogram_setup(f, dm->section, i);
        const int dims = h ? h->axis_count : 0;
        // The channel holds total_bins + dims + 1 four-byte words. Two axes is the most that
        // cycle_yub_point fills.
        if (!h || dims > 2 || !e_yub_datamode_add_channel(dm, i, static_cast<int>((h->total_bins + dims + 1) * 4))) {
            e_yub_histogram_free(h);
            e_yub_error(f, CYCLEHIST_SOURCE, __LINE__, "R", "Corrupt channel %s, datamode %s", name ? name : "", dm->id);
            free(name);
            continue;
        }
        free(name);
        e_YubDmChannel *ch = &dm->channels[dm->channel_count - 1];
        ch->hist = h;
        // The points are float32 engineering values.
        for (int k = 0; k < dims; ++k) {
            h->axes[k].type = E_SAMPLE_FLOAT32;
            h->axes[k].scale = 1.0f;
            h->axes[k].offset = 0.0f;
        }
        // Freed with the channel's record.
        auto *y = static_cast<CycleYub *>(calloc(1, sizeof(CycleYub)));
        if (!y) {
            e_yub_error(f, CYCLEHIST_SOURCE, __LINE__, "M", "Datamode %s: channel %s", dm->id,
                        ch->name ? ch->name : "");
            continue;
        }
        ch->hist_state = y;
        e_YubSampleDesc xf{};
        // The input's scale and offset go to to_float, which turns raw samples into floats.
        e_yub_datamode_input_transform(dm, ch, &xf);
        y->scale = xf.scale;
        y->offset = xf.offset;
        y->to_float = e_convert_fn(ch->in.type & 0xFFFF, E_SAMPLE_FLOAT32);
        y->direction = PV_START;
        // The sample buffer uses the datamode's hysteresis for this channel. A failure is
        // reported, but the channel is kept.
        ch->sbuf = e_yub_sample_buf_new(f ? f->server : nullptr, ch->in.type, e_yub_datamode_hysteresis(dm, ch), 0);
        if (!ch->sbuf)
            e_yub_error(f, CYCLEHIST_SOURCE, __LINE__, "R", "Corrupt channel %s, datamode %s",
                        ch->name ? ch->name : "", dm->id);
    }
    return dm->consume_input;
}

// Writes the histogram block into an empty group buffer first, so the counts exist before they are
// located. Gives nullptr while no buffer or histogram is available.
uint32_t *cycle_yub_counts(e_YubDatamode *dm, e_YubDmChannel *ch)
{
    e_YubBuf *b = e_yub_group_buf(dm->file, ch->group_slot);
    if (!b || !ch->hist)
        return nullptr;
    if (b->used == 0)
        e_yub_histogram_write(dm, ch->hist, ch, static_cast<uint32_t>(e_yub_histogram_block_len(ch->hist)));
    return b->used ? e_yub_histogram_counts(b, 0, ch->hist) : nullptr;
}

// Points the axes at the caller's arrays only for this call and clears them afterwards, so the
// histogram keeps no pointer to them.
void cycle_yub_add(e_YubDatamode *dm, e_YubDmChannel *ch, float *xs0, float *xs1, uint32_t n)
{
    e_YubHistogram *h = ch->hist;
    if (!h || n == 0)
        return;
    uint32_t *counts = cycle_yub_counts(dm, ch);
    h->axes[0].samples = xs0;
    h->axes[0].count = n;
    if (h->axis_count > 1) {
        h->axes[1].samples = xs1;
        h->axes[1].count = n;
    }
    e_yub_histogram_add(dm, h, nullptr, n, counts);
    for (int k = 0; k < h->axis_count; ++k) {
        h->axes[k].samples = nullptr;
        h->axes[k].count = 0;
    }
    // The channel's output count follows the histogram's running total.
    ch->out_count = h->total;
}

void cycle_yub_to_float(const e_YubDmChannel *ch, const void *values, float *out, uint32_t n)
{
    const CycleYub *y = static_cast<const CycleYub *>(ch->hist_state);
    // Without a converter the output is zero-filled, not left as it was.
    if (y && y->to_float)
        y->to_float(nullptr, values, out, n, y->scale, y->offset);
    else
        memset(out, 0, static_cast<size_t>(n) * sizeof(float));
}

// Example: a = 2, b = -4 gives range 6 and mean -1. In range-only mode the second coordinate is
// always 0. An unknown mode is reported and gives false.
bool cycle_yub_point(e_YubDatamode *dm, int mode, float a, float b, float *xs)
{
    switch (mode) {
    case E_YUB_HIST_RANGE_MEAN: xs[0] = fabsf(b - a); xs[1] = (a + b) * 0.5f; return true;
    case E_YUB_HIST_RANGE_ONLY: xs[0] = fabsf(b - a); xs[1] = 0.0f; return true;
    case E_YUB_HIST_FROM_TO: xs[0] = a; xs[1] = b; return true;
    default:
        e_yub_error(dm ? dm->file : nullptr, CYCLEHIST_SOURCE, __LINE__, "I", "Unknown histogram subtype");
        return false;
    }
}
