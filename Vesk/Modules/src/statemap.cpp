// "STATEMAP": maps a float32 channel onto states by a table of value bands from a RAM-disk
// file; optionally a new state must persist for LatchCount samples before it shows.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "applcatn/rdsk.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "modules/modsupport.h"
#include "modules/setups.h"
#include "vesk/e_sample.h"

namespace {

const char kSource[] = "Vesk/Modules/Statemap";

ModWhere at(unsigned long line) { return {kSource, line}; }

// One band of the table: an input x with lower <= x < upper maps to value.
struct StateMapEntry {
    float lower, upper, value;
};

// Per-instance state. current is the state being output, candidate the state mapped from the
// latest sample, and counter how many further samples have repeated it. first marks that no sample
// has been mapped yet. All of these carry across frames.
struct Statemap {
    Statemap *self;
    DataNode *node;
    uint32_t sequence;
    uint8_t use_default;
    float default_out;
    uint32_t count;
    StateMapEntry *entries;
    float current;
    uint32_t latch;
    float candidate;
    uint32_t counter;
    uint8_t first;
};

// Returns the value of the first band that contains x, so earlier records win where bands overlap.
// A NaN fails both comparisons and matches no band. With no match, the result is default_out when
// UseDefaultOut was nonzero; otherwise it is current, which holds the last shown state.
float state_of(const Statemap *s, float x)
{
    for (uint32_t k = 0; k < s->count; ++k)
        if (s->entries[k].lower <= x && x < s->entries[k].upper)
            return s->entries[k].value;
    return s->use_default ? s->default_out : s->current;
}

// Without latching, each output is the mapped state. With latching, the very first sample shows at
// once. After that, a differing state becomes the candidate with counter 0 and shows only when the
// counter reaches latch. With latch 3, samples mapping to A,B,B,B,B output A,A,A,A,B: the second
// to fourth B raise the counter to 1, 2 and 3.
template <bool Latched>
void statemap_process(void *state, List *work)
{
    auto *s = static_cast<Statemap *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(100))) {
        mod_drain(work);
        return;
    }
    DataFrame *f = nullptr;
    if (!mod_take(work, &f, 1, false, at(105)))
        return;
    const uint32_t n = f->count;
    // If the output frame cannot be made, nothing is published for this frame and the state is
    // unchanged, but the input frame is still freed.
    if (DataFrame *out = mod_new_frame(n, 4, at(110))) {
        const auto *in = static_cast<const float *>(f->samples);
        auto *o = static_cast<float *>(out->samples);
        for (uint32_t i = 0; i < n; ++i) {
            const float c = state_of(s, in[i]);
            if constexpr (!Latched) {
                s->current = c;
            } else if (s->first) {
                s->candidate = s->current = c;
                s->first = 0;
            } else if (c != s->candidate) {
                s->candidate = c;
                s->counter = 0;
            } else if (c != s->current && ++s->counter >= s->latch) {
                s->current = c;
                s->counter = 0;
            }
            o[i] = s->current;
        }
        mod_publish(s->node, out, n, &s->sequence);
    }
    frame_free(f);
}

void statemap_finish(void *state)
{
    auto *s = static_cast<Statemap *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(200)))
        return;
    free(s->entries);
    s->self = nullptr;
    free(s);
}

// Reads a 32-bit word through rec_get_u32 and reinterprets its bits as a float; memcpy does the
// reinterpretation without breaking aliasing rules.
float float_at(const uint8_t *p)
{
    const uint32_t bits = rec_get_u32(p);
    float v;
    memcpy(&v, &bits, 4);
    return v;
}

// The table's records from the file: a positive whole number of three-word records (a
// trailing part of a word is ignored). False when refused (reported).
bool read_table(Statemap *s, Profile *p)
{
    RdskReader *r = mod_open_file(p, "FileVesk", "\\statemap\\", at(400));
    if (!r)
        return false;
    // Only whole 4-byte words count. 36 or 38 bytes give 9 words and 3 records; 40 bytes give 10
    // words and are refused.
    const uint32_t words = r->length / 4;
    if (words == 0 || words % 3 != 0) {
        sys_logf(0, "%s: state table of %lu bytes", kSource, static_cast<unsigned long>(r->length));
        rdsk_close(r);
        mod_report(at(405), ERR_BadRequest);
        return false;
    }
    s->count = words / 3;
    s->entries = static_cast<StateMapEntry *>(calloc(s->count, sizeof(StateMapEntry)));
    if (!s->entries) {
        rdsk_close(r);
        mod_report(at(410), ERR_Memory);
        return false;
    }
    for (uint32_t k = 0; k < s->count; ++k) {
        // Record k starts at byte 12k and holds lower, upper and value in that order.
        const uint8_t *rec = r->data + static_cast<size_t>(k) * 12;
        s->entries[k] = {float_at(rec), float_at(rec + 4), float_at(rec + 8)};
    }
    rdsk_close(r);
    return true;
}

} // namespace

extern "C" void setup_STATEMAP(void *vslot, Profile *p)
{
    auto *slot = static_cast<ModuleSlot *>(vslot);
    if (!slot || !p) {
        mod_report(at(300), ERR_BadRequest);
        return;
    }
    long long latch = 0, type = 0, use_default = 0;
    double default_out = 0;
    uint32_t frame_size = 0;
    // A LatchCount of 0 selects the unlatched variant, and any nonzero UseDefaultOut enables the
    // default.
    if (!mod_key_int(p, "LatchCount", 0, UINT32_MAX, &latch, at(305)) ||
        !mod_key_int(p, "odtype.0", 0, 0xFFFF, &type, at(306)) || !mod_frame_size(p, &frame_size, at(307)) ||
        !mod_key_int(p, "UseDefaultOut", INT32_MIN, INT32_MAX, &use_default, at(308)) ||
        !mod_key_real(p, "DefaultOut", &default_out, at(309)))
        return;
    if (type != E_SAMPLE_FLOAT32) {
        sys_logf(0, "%s: output sample type %lld", kSource, type);
        mod_report(at(310), ERR_BadRequest);
        return;
    }
    auto *s = static_cast<Statemap *>(calloc(1, sizeof(Statemap)));
    if (!s) {
        mod_report(at(315), ERR_Memory);
        return;
    }
    s->self = s;
    static const uint32_t kFloat[] = {E_SAMPLE_FLOAT32};
    // The input is checked first, then the table is read, then the output is made. On any failure,
    // entries may still be null from calloc, which free accepts.
    if (!mod_input(slot, p, "inode.0", kFloat, 1, at(320)) || !read_table(s, p) ||
        !(s->node = mod_output(p, "onode.0", E_SAMPLE_FLOAT32, NAN, 0.0f, p, 7220, at(325)))) {
        free(s->entries);
        free(s);
        return;
    }
    s->use_default = use_default != 0;
    s->default_out = static_cast<float>(default_out);
    // Both start at DefaultOut, so before any sample the shown and pending states are equal.
    s->current = s->candidate = s->default_out;
    s->latch = static_cast<uint32_t>(latch);
    s->first = 1;
    slot->state = s;
    slot->process = s->latch == 0 ? statemap_process<false> : statemap_process<true>;
    slot->finish = statemap_finish;
}
