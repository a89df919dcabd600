// The anomaly detector "ANOM_DETECT": one byte per block of a float32 channel whose bits
// flag a flat line, a drift of the block mean, a value outside limits and a high kurtosis.
#include <math.h>
#include <stdlib.h>

#include "applcatn/sysflags.h"
#include "modules/modsupport.h"
#include "modules/setups.h"
#include "vesk/e_sample.h"

namespace {

// Names this module in every report made through at().
const char kSource[] = "Vesk/Modules/Anomaly";

// Pairs the module name with the fixed number a call site passes, so each report tells where it
// came from.
ModWhere at(unsigned long line) { return {kSource, line}; }

// These bits both select the tests (the low byte of ActiveBitMap) and flag them in each output
// byte; a block that fails the flat and limit tests gives 5.
enum { kFlat = 1, kDrift = 2, kLimits = 4, kKurtosis = 8 };

// The state of one detector; self points back to the structure so that mod_check_self can refuse a
// pointer that is not, or is no longer, a live state.
struct Anomaly {
    Anomaly *self;
    ModFill out;
    uint32_t block;
    uint32_t left;        // samples left in the block
    uint32_t tests;
    float min, max;
    double sum;
    // The mean of the first complete block when the drift test is on; it is set once and never
    // moves, so drift is measured from the start of the run.
    float reference;
    uint8_t have_reference;
    float limit_min, limit_max;
    uint8_t limit_hit;
    float flat_gate, drift_gate, kurtosis_max;
    float *samples;       // the block, for the kurtosis test
};

// Clearing self before the free makes a later call with the same pointer fail the self check.
void free_state(Anomaly *s)
{
    if (!s)
        return;
    modfill_free(&s->out);
    free(s->samples);
    s->self = nullptr;
    free(s);
}

// Gives the output byte of a just completed block. Flat is flagged when max - min stays strictly
// under the gate, and the first block only records the drift reference. Kurtosis is block * Σd⁴ /
// (Σd²)²: for the block {0, 0, 0, 4} the mean is 1, Σd² = 12, Σd⁴ = 84, and k = 4 * 84 / 144 ≈
// 2.33. A constant block gives k = 0 and never flags.
uint8_t block_bits(Anomaly *s)
{
    uint8_t bits = 0;
    if ((s->tests & kFlat) && s->flat_gate > s->max - s->min)
        bits |= kFlat;
    // block is at least 2 from the set-up, so the division is defined.
    const double mean = s->sum / s->block;
    if (s->tests & kDrift) {
        if (!s->have_reference) {
            s->reference = static_cast<float>(mean);
            s->have_reference = 1;
        } else if (fabs(mean - static_cast<double>(s->reference)) > s->drift_gate) {
            bits |= kDrift;
        }
    }
    if ((s->tests & kLimits) && s->limit_hit)
        bits |= kLimits;
    if (s->tests & kKurtosis) {
        double d2 = 0, d4 = 0;
        for (uint32_t i = 0; i < s->block; ++i) {
            const double d = s->samples[i] - mean;
            d2 += d * d;
            d4 += d * d * d * d;
        }
        const float k = d2 > 0 ? static_cast<float>(s->block * d4 / (d2 * d2)) : 0.0f;
        if (k > s->kurtosis_max)
            bits |= kKurtosis;
    }
    return bits;
}

void anomaly_process(void *state, List *work)
{
    auto *s = static_cast<Anomaly *>(state);
    // A bad state still drains the work list, so its frames are not left queued.
    if (!mod_check_self(s, s ? s->self : nullptr, at(100))) {
        mod_drain(work);
        return;
    }
    DataFrame *f = nullptr;
    if (!mod_take(work, &f, 1, false, at(105)))
        return;
    const auto *in = static_cast<const float *>(f->samples);
    for (uint32_t j = 0; j < f->count; ++j) {
        const float x = in[j];
        // left equals block only at the first sample of a block, where the per-block values start
        // again.
        if (s->left == s->block) {
            s->min = s->max = x;
            s->sum = 0;
            s->limit_hit = 0;
        }
        // min and max are kept only for the flat test, the only place block_bits reads them.
        if (s->tests & kFlat) {
            if (x > s->max)
                s->max = x;
            else if (x < s->min)
                s->min = x;
        }
        s->sum += x;
        if ((s->tests & kLimits) && (x > s->limit_max || x < s->limit_min))
            s->limit_hit = 1;
        if (s->tests & kKurtosis)
            s->samples[s->block - s->left] = x;
        // left is reset before the byte is written, so the next sample opens a new block. A
        // refused put stops the frame's remaining samples, and the frame is still freed below.
        if (--s->left == 0) {
            s->left = s->block;
            if (!modfill_put(&s->out, block_bits(s)))
                break;
        }
    }
    frame_free(f);
}

// A block still incomplete at finish gives no byte; only the bytes of whole blocks already put are
// flushed.
void anomaly_finish(void *state)
{
    auto *s = static_cast<Anomaly *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(120)))
        return;
    modfill_flush(&s->out);
    free_state(s);
}

// Reads a non-negative gate; a negative one is logged and reported one number after the read's
// own.
bool gate(Profile *p, const char *key, float *out, unsigned long line)
{
    double v = 0;
    if (!mod_key_real(p, key, &v, at(line)))
        return false;
    if (v < 0) {
        sys_logf(0, "%s: \"%s\" %g is negative", kSource, key, v);
        mod_report(at(line + 1), ERR_BadRequest);
        return false;
    }
    *out = static_cast<float>(v);
    return true;
}

} // namespace

extern "C" void setup_ANOM_DETECT(void *vslot, Profile *p)
{
    auto *slot = static_cast<ModuleSlot *>(vslot);
    if (!slot || !p) {
        mod_report(at(300), ERR_BadRequest);
        return;
    }
    long long block = 0, type = 0, bitmap = 0;
    uint32_t frame_size = 0;
    if (!mod_key_int(p, "DownSampleFactor", 2, 0x1000000, &block, at(305)) || !mod_frame_size(p, &frame_size, at(306)) ||
        !mod_key_int(p, "odtype.0", 0, 0xFFFF, &type, at(307)) ||
        !mod_key_int(p, "ActiveBitMap", INT32_MIN, INT32_MAX, &bitmap, at(308)))
        return;
    // Only uint8 output is accepted, and at least one bit of the low byte must be set.
    if (type != E_SAMPLE_UINT8 || (bitmap & 0xFF) == 0) {
        sys_logf(0, "%s: output sample type %lld, ActiveBitMap %lld", kSource, type, bitmap);
        mod_report(at(310), ERR_BadRequest);
        return;
    }
    auto *s = static_cast<Anomaly *>(calloc(1, sizeof(Anomaly)));
    if (!s) {
        mod_report(at(315), ERR_Memory);
        return;
    }
    s->self = s;
    s->tests = static_cast<uint32_t>(bitmap) & 0xFF;
    s->block = s->left = static_cast<uint32_t>(block);
    double lo = 0, hi = 0;
    // Each gate is read only for an enabled test, and the chain stops at the first failed read.
    bool ok = (!(s->tests & kFlat) || gate(p, "FlatLineGate", &s->flat_gate, 320)) &&
              (!(s->tests & kDrift) || gate(p, "DriftGate", &s->drift_gate, 322)) &&
              (!(s->tests & kKurtosis) || gate(p, "KurtosisMax", &s->kurtosis_max, 324)) &&
              (!(s->tests & kLimits) ||
               (mod_key_real(p, "LimitMin", &lo, at(326)) && mod_key_real(p, "LimitMax", &hi, at(327))));
    // Without the limit test both limits stay 0 and are never compared.
    s->limit_min = static_cast<float>(lo);
    s->limit_max = static_cast<float>(hi);
    if (ok && (s->tests & kKurtosis)) {
        // The block buffer exists only for the kurtosis test, one float per sample of a block.
        s->samples = static_cast<float *>(malloc(sizeof(float) * s->block));
        if (!s->samples) {
            mod_report(at(330), ERR_Memory);
            ok = false;
        }
    }
    static const uint32_t kFloat[] = {E_SAMPLE_FLOAT32};
    DataNode *node = nullptr;
    ok = ok && mod_input(slot, p, "inode.0", kFloat, 1, at(335)) &&
         (node = mod_output(p, "onode.0", E_SAMPLE_UINT8, 1.0f, 0.0f, p, 7220, at(340))) != nullptr;
    // A refused set-up frees its state and leaves the slot untouched, so nothing is installed.
    if (!ok) {
        free_state(s);
        return;
    }
    // The output filler is set up and the handlers installed only after every key and node was
    // accepted.
    modfill_init(&s->out, node, frame_size, 1, at(345));
    slot->state = s;
    slot->process = anomaly_process;
    slot->finish = anomaly_finish;
}
