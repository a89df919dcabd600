// The equivalent load "EQUIVLOAD": the reversals of a float32 load channel counted by
// rainflow, published at a lower rate as the constant-amplitude equivalent range
// S_eq = (sum of S^m / N)^(1/m) over every cycle since the run began, and N.
#include <float.h>
#include <math.h>
#include <stdlib.h>

#include "applcatn/sysflags.h"
#include "applcatn/test_run.h"
#include "modules/modsupport.h"
#include "modules/modutls.h"
#include "modules/rainflow.h"
#include "modules/setups.h"
#include "vesk/e_sample.h"

namespace {

const char kSource[] = "Vesk/Modules/Equivload";

ModWhere at(unsigned long line) { return {kSource, line}; }

struct Equivload {
    Equivload *self;
    // out[0] carries the equivalent range and out[1] the cycle count N.
    ModFill out[2];
    // Each output sample covers factor input samples. countdown holds how many input samples
    // remain before the next output.
    int32_t factor;
    uint32_t countdown;
    float hysteresis;
    float slope;
    // The detector reduces each piece to its reversals in scratch, which has room for
    // scratch_samples + 1 values.
    PeakValleyStateF32 detector;
    float *scratch;
    uint32_t scratch_samples;   // the largest piece the scratch takes
    // points is the storage of the rainflow stack and holds StackSize floats.
    float *points;
    RainflowStack stack;
    // damage and cycles total only the cycles the stack has closed since the run began. result
    // keeps the last equivalent range while the sum is still 0.
    double damage;
    double cycles;
    double result;
    // overflow is set once the stack fills, and from then on out[0] is negated.
    uint16_t overflow;
    // The residue arrays are work space for counting the open stack at each output.
    RainflowResidue residue;
};

struct Sums {
    double damage;
    double cycles;
    float slope;
};

// A range raised to the slope is added per cycle. For example, range 2 with slope 3 adds 8.
void add_cycle(void *user, float range)
{
    auto *s = static_cast<Sums *>(user);
    s->damage += pow(static_cast<double>(range), static_cast<double>(s->slope));
    s->cycles += 1;
}

void free_state(Equivload *s)
{
    // The setup also calls this on a partly built state whose pointers calloc zeroed.
    if (!s)
        return;
    modfill_free(&s->out[0]);
    modfill_free(&s->out[1]);
    free(s->scratch);
    free(s->points);
    free(s->residue.sequence);
    free(s->residue.reversals);
    free(s->residue.work);
    s->self = nullptr;
    free(s);
}

// Counts the reversals of one piece into the stack.
void count_piece(Equivload *s, const float *in, uint32_t n)
{
    const uint32_t r = pv_extract_float32(&s->detector, s->scratch, in, n);
    Sums sums{0, 0, s->slope};
    // The cycles closed by this piece are summed locally and then added to the totals.
    const int result = rainflow_feed(&s->stack, s->scratch, r, add_cycle, &sums);
    s->damage += sums.damage;
    s->cycles += sums.cycles;
    if (result == RAINFLOW_FULL) {
        // The error line is logged only at the first overflow. The flag is set on every overflow.
        if (!s->overflow)
            sys_error_at(150, kSource);
        s->overflow = 1;
        sys_set_flags(SYS_ERROR_FLAGS, ERR_RainFlow);
    } else if (result == RAINFLOW_EQUAL_START) {
        mod_report(at(155), ERR_Internal);
    }
}

// One output sample of each output from the stored sums and the residue counted closed.
void output_sample(Equivload *s)
{
    Sums residue{0, 0, s->slope};
    // The residue's sums stay local, so the stored totals keep only the closed cycles.
    if (rainflow_count_residue(&s->stack, s->hysteresis, &s->residue, add_cycle, &residue) != 0)
        mod_report(at(170), ERR_Internal);
    const double n = s->cycles + residue.cycles;
    const double sum = s->damage + residue.damage;
    // While no cycle has been counted the sum is 0, and the previous result stands, starting at 0.
    // For example, ranges 2 and 4 with slope 3 give (72 / 2)^(1/3), about 3.30.
    if (sum > 0)
        s->result = pow(sum / n, 1.0 / static_cast<double>(s->slope));
    const float value = static_cast<float>(s->result);
    // A negative equivalent range marks that the stack has overflowed since the run began.
    modfill_put(&s->out[0], s->overflow ? -value : value);
    modfill_put(&s->out[1], static_cast<float>(n));
}

void equivload_process(void *state, List *work)
{
    auto *s = static_cast<Equivload *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(100))) {
        mod_drain(work);
        return;
    }
    DataFrame *f = nullptr;
    if (!mod_take(work, &f, 1, false, at(105)))
        return;
    // The scratch was sized for the input's frames at set-up: a larger frame would
    // overrun it.
    if (f->count > s->scratch_samples) {
        sys_logf(0, "%s: input frame of %lu samples, at most %lu expected", kSource,
                 static_cast<unsigned long>(f->count), static_cast<unsigned long>(s->scratch_samples));
        frame_free(f);
        mod_report(at(110), ERR_Internal);
        return;
    }
    const auto *in = static_cast<const float *>(f->samples);
    uint32_t j = 0;
    // The frame is cut at output boundaries so that each output covers exactly factor samples. For
    // example, factor 100 with countdown 30 and a 250-sample frame gives pieces of 30, 100, 100
    // and 20, with three outputs and countdown 80 left over.
    while (j < f->count) {
        const uint32_t left = f->count - j;
        const uint32_t piece = left < s->countdown ? left : s->countdown;
        count_piece(s, in + j, piece);
        j += piece;
        s->countdown -= piece;
        if (s->countdown == 0) {
            s->countdown = static_cast<uint32_t>(s->factor);
            output_sample(s);
        }
    }
    frame_free(f);
}

void equivload_finish(void *state)
{
    auto *s = static_cast<Equivload *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(200)))
        return;
    modfill_flush(&s->out[0]);
    modfill_flush(&s->out[1]);
    free_state(s);
}

} // namespace

extern "C" void setup_EQUIVLOAD(void *vslot, Profile *p)
{
    auto *slot = static_cast<ModuleSlot *>(vslot);
    if (!slot || !p) {
        mod_report(at(300), ERR_BadRequest);
        return;
    }
    long long factor = 0, type0 = 0, type1 = 0, stack = 0;
    double hysteresis = 0, slope = 0;
    float in_rate = 0;
    uint32_t frame_size = 0;
    // DownSampleFactor must be at least 2. A failing key returns before any allocation.
    if (!mod_key_int(p, "DownSampleFactor", 2, INT32_MAX, &factor, at(305)) || !mod_frame_size(p, &frame_size, at(306)) ||
        !mod_key_int(p, "odtype.0", 0, 0xFFFF, &type0, at(307)) || !mod_key_int(p, "odtype.1", 0, 0xFFFF, &type1, at(308)) ||
        !mod_key_real(p, "Hysteresis", &hysteresis, at(309)) || !mod_key_real(p, "Slope", &slope, at(310)) ||
        // The start pushes two points; a larger stack than memory allows is refused too.
        !mod_key_int(p, "StackSize", 2, 0x1000000, &stack, at(311)) ||
        !mod_key_rate(p, "InputSampleRate", &in_rate, at(312)))
        return;
    // Both outputs must be float32, because only float values are written to them.
    if (type0 != E_SAMPLE_FLOAT32 || type1 != E_SAMPLE_FLOAT32) {
        sys_logf(0, "%s: output sample types %lld, %lld", kSource, type0, type1);
        mod_report(at(315), ERR_BadRequest);
        return;
    }
    // The exponent divides the result's root; a negative hysteresis would confirm equal
    // values as reversals.
    if (!(slope > 0) || hysteresis < 0) {
        sys_logf(0, "%s: Slope %g, Hysteresis %g", kSource, slope, hysteresis);
        mod_report(at(320), ERR_BadRequest);
        return;
    }
    auto *s = static_cast<Equivload *>(calloc(1, sizeof(Equivload)));
    if (!s) {
        mod_report(at(325), ERR_Memory);
        return;
    }
    s->self = s;
    const uint32_t n = static_cast<uint32_t>(stack);
    // The scratch is sized from the frame size at the input rate.
    s->scratch_samples = Test_frame_size(in_rate);
    s->scratch = static_cast<float *>(malloc(sizeof(float) * (s->scratch_samples + 1)));
    s->points = static_cast<float *>(calloc(n, sizeof(float)));
    // The residue arrays hold n + 1, n + 2 and n + 1 floats, sized from the stack size.
    s->residue.sequence = static_cast<float *>(malloc(sizeof(float) * (n + 1)));
    s->residue.reversals = static_cast<float *>(malloc(sizeof(float) * (n + 2)));
    s->residue.work = static_cast<float *>(malloc(sizeof(float) * (n + 1)));
    if (!s->scratch || !s->points || !s->residue.sequence || !s->residue.reversals || !s->residue.work) {
        free_state(s);
        mod_report(at(330), ERR_Memory);
        return;
    }
    static const uint32_t kFloat[] = {E_SAMPLE_FLOAT32};
    DataNode *out0 = nullptr, *out1 = nullptr;
    if (!mod_input(slot, p, "inode.0", kFloat, 1, at(335)) ||
        !(out0 = mod_output(p, "onode.0", E_SAMPLE_FLOAT32, 1.0f, 0.0f, p, 7220, at(340))) ||
        !(out1 = mod_output(p, "onode.1", E_SAMPLE_FLOAT32, 1.0f, 0.0f, nullptr, 0, at(341)))) {
        free_state(s);
        return;
    }
    // The second output is described by the module's keys of its own.
    const char *second[][2] = {{"ID", "ID.1"},     {"Units", "Units2"}, {"Type", "Type2"},
                               {"Description", "Description2"}, {"FSMin", "FSMin2"}, {"FSMax", "FSMax2"}};
    // Each key of the second output that is present, such as "Units2", is copied onto its profile
    // under the plain name. Absent keys keep what mod_output set.
    for (const auto &k : second)
        if (const char *v = prof_get(p, k[1]))
            prof_set(out1->profile, k[0], v);
    modfill_init(&s->out[0], out0, frame_size, 4, at(345));
    modfill_init(&s->out[1], out1, frame_size, 4, at(346));
    s->factor = static_cast<int32_t>(factor);
    s->countdown = static_cast<uint32_t>(factor);
    s->hysteresis = static_cast<float>(hysteresis);
    s->slope = static_cast<float>(slope);
    // The detector and the residue count use the same hysteresis.
    pv_init_float32(&s->detector, s->hysteresis);
    rainflow_init(&s->stack, s->points, n);
    // The slot gets the state only after all allocations and nodes have succeeded.
    slot->state = s;
    slot->process = equivload_process;
    slot->finish = equivload_finish;
}
