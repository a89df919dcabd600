// "FATDAMAGE": a running fatigue damage total from a load, stress or strain channel: the
// reversals counted by rainflow as they arrive, each closed cycle's damage from a
// stress-life or strain-life curve, and once every DownSampleFactor input samples the
// total plus what the still open cycles would add if the history closed now.
#include "modules/fatdamage.h"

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

const char kSource[] = "Vesk/Modules/Fatigue";

// Builds the location for reports, from this module's source name and the given line.
ModWhere at(unsigned long line) { return {kSource, line}; }

// The range the curve gives at damage x: k1 * x^-b + k2 * x^-c.
double curve(const StrainLifeTable *t, double x)
{
    return t->k1 * pow(x, -t->b) + t->k2 * pow(x, -t->c);
}

// The curve's derivative in x, used for the Newton steps.
double slope(const StrainLifeTable *t, double x)
{
    return -t->b * t->k1 * pow(x, -t->b - 1) - t->c * t->k2 * pow(x, -t->c - 1);
}

} // namespace

// Fills the table that turns a range back into damage. It takes log10 of the range in 1500 even
// steps from the curve at uf / 1e15 up to the curve at uf. Each entry stores log10 of the damage
// that Newton's method finds for that range. The function returns 0 when the constants are not
// finite, uf is not positive, the curve does not rise, any entry fails to converge, or the check
// below fails. The lookup reads entry[1500], so STRAIN_LIFE_ENTRIES must be at least 1501.
extern "C" int fatdamage_build_table(StrainLifeTable *t, double uf, double sf, double sfp, double b, double e,
                                     double efp, double c)
{
    t->b = b;
    t->c = c;
    t->k1 = 2 * pow(2 * uf, b) * sfp / (e * sf);
    t->k2 = 2 * pow(2 * uf, c) * efp / sf;
    t->entries = STRAIN_LIFE_ENTRIES;
    if (!isfinite(t->k1) || !isfinite(t->k2) || !(uf > 0))
        return 0;
    // Example: uf 1 gives x_low 1e-15, so the table spans 15 decades of damage.
    const double x_low = uf / 1e15;
    t->low_end = log10(curve(t, x_low));
    t->high_end = log10(curve(t, uf));
    t->low_damage = log10(x_low);
    t->high_damage = log10(uf);
    t->step = (t->high_end - t->low_end) / 1500;
    // A curve that does not rise with the damage has no inverse.
    if (!isfinite(t->low_end) || !isfinite(t->high_end) || !(t->step > 0))
        return 0;
    int ok = 1;
    // Each search starts from the previous entry's damage, since the ranges rise step by step.
    // After a step that went invalid, the search restarts from x_low.
    double x = x_low;
    for (uint32_t i = 0; i < STRAIN_LIFE_ENTRIES; ++i) {
        const double y = pow(10.0, t->low_end + i * t->step);
        bool found = false;
        // Up to 20 Newton steps, stopping at a relative miss below 1e-12.
        for (int test = 0; test < 21; ++test) {
            const double g = curve(t, x);
            if (fabs(y - g) / y < 1e-12) {
                found = true;
                break;
            }
            if (test == 20)
                break;
            x = x + (y - g) / slope(t, x);
            // A step below zero has left the curve: the power of a negative damage is not
            // a number.
            if (!(x > 0) || !isfinite(x))
                break;
        }
        // A failed entry is zeroed, but the loop still runs through every entry before returning
        // 0.
        if (!found || !(x > 0) || !isfinite(x)) {
            ok = 0;
            t->entry[i] = 0;
            if (!(x > 0) || !isfinite(x))
                x = x_low;
            continue;
        }
        t->entry[i] = log10(x);
    }
    if (!ok)
        return 0;
    // Check: for damage uf, uf/10, … down to uf/1e14, the table's answer must be within 1e-4 of
    // the damage the curve was evaluated at.
    double n = 1;
    for (int k = 0; k < 15; ++k, n *= 10) {
        const double want = uf / n;
        const double got = fatdamage_table_damage(t, curve(t, want));
        if (!(fabs(got - want) / want < 1e-4))
            return 0;
    }
    return 1;
}

// Interpolates log10 damage linearly in log10 range. A range below the table gives 0, and so does
// a range whose log is not a number, such as a negative range. A range at or above the top gives
// uf. Example: a = 2.25 gives 10^(entry[2] + 0.25 * (entry[3] - entry[2])).
extern "C" double fatdamage_table_damage(const StrainLifeTable *t, double range)
{
    const double a = (log10(range) - t->low_end) / t->step;
    if (!(a >= 0))
        return 0;
    if (a >= 1500)
        return pow(10.0, t->high_damage);
    const auto i = static_cast<uint32_t>(floor(a));
    return pow(10.0, t->entry[i] + (a - i) * (t->entry[i + 1] - t->entry[i]));
}

namespace {

// countdown is the number of input samples left before the next output. overflow stays set once
// the rainflow stack has filled. damage sums closed cycles only.
struct Fatigue {
    Fatigue *self;
    ModFill out;
    uint32_t factor;
    uint32_t countdown;
    uint8_t gated;
    float *gate_buffer;
    uint32_t frame_samples;     // the input frame size the buffers hold
    uint8_t strain;
    double k, p;                // stress-life
    float threshold;
    StrainLifeTable *table;     // strain-life
    float hysteresis;
    PeakValleyStateF32 detector;
    float *reversals;
    float *points;
    RainflowStack stack;
    uint8_t overflow;
    double damage;
    RainflowResidue residue;
};

// Rainflow callback for each closed cycle's range. Under stress-life, a range below threshold adds
// nothing.
void add_damage(void *user, float range)
{
    auto *s = static_cast<Fatigue *>(user);
    if (s->strain)
        s->damage += fatdamage_table_damage(s->table, range);
    else if (range >= s->threshold)
        s->damage += s->k * pow(static_cast<double>(range), s->p);
}

struct ResidueSum {
    Fatigue *s;
    double damage;
};

// Runs add_damage, then puts the total back. This way the open cycles' damage lands only in
// r->damage, and the open cycles, which are counted again at every output, never enter the running
// total.
void add_residue(void *user, float range)
{
    auto *r = static_cast<ResidueSum *>(user);
    const double before = r->s->damage;
    add_damage(r->s, range);
    r->damage += r->s->damage - before;
    r->s->damage = before;
}

void free_state(Fatigue *s)
{
    if (!s)
        return;
    modfill_free(&s->out);
    free(s->table);
    free(s->gate_buffer);
    free(s->reversals);
    free(s->points);
    free(s->residue.sequence);
    free(s->residue.reversals);
    free(s->residue.work);
    s->self = nullptr;
    free(s);
}

// The peak-valley detector turns samples into reversals, and rainflow counts the closed cycles
// through add_damage. A full stack logs its error only the first time but sets the error flag each
// time.
void count(Fatigue *s, const float *in, uint32_t n)
{
    const uint32_t r = pv_extract_float32(&s->detector, s->reversals, in, n);
    const int result = rainflow_feed(&s->stack, s->reversals, r, add_damage, s);
    if (result == RAINFLOW_FULL) {
        if (!s->overflow)
            sys_error_at(160, kSource);
        s->overflow = 1;
        sys_set_flags(SYS_ERROR_FLAGS, ERR_RainFlow);
    } else if (result == RAINFLOW_EQUAL_START) {
        mod_report(at(165), ERR_Internal);
    }
}

// Outputs the closed total plus the open cycles' share, negated once the stack has overflowed. If
// the residue count fails, no sample goes out for this step.
void output_sample(Fatigue *s)
{
    ResidueSum r{s, 0};
    if (rainflow_count_residue(&s->stack, s->hysteresis, &s->residue, add_residue, &r) != 0) {
        mod_report(at(170), ERR_Internal);
        return;
    }
    const float v = static_cast<float>(s->damage + r.damage);
    modfill_put(&s->out, s->overflow ? -v : v);
}

// Takes the input frame, plus the gate frame when gated. Chunks end where countdown runs out, so
// an output lands every factor samples across frame boundaries. Example: factor 4 and frames of 10
// give chunks 4, 4, 2 with outputs after samples 4 and 8, and countdown 2 carries over. With a
// gate, only samples whose gate byte is nonzero are counted, but every sample counts down.
void fatdamage_process(void *state, List *work)
{
    auto *s = static_cast<Fatigue *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(100))) {
        mod_drain(work);
        return;
    }
    DataFrame *f[2] = {nullptr, nullptr};
    const uint32_t frames = s->gated ? 2 : 1;
    if (!mod_take(work, f, frames, true, at(105)))
        return;
    // The reversal and gate buffers hold one frame of the input's rate.
    if (f[0]->count > s->frame_samples) {
        sys_logf(0, "%s: input frame of %lu samples, at most %lu expected", kSource,
                 static_cast<unsigned long>(f[0]->count), static_cast<unsigned long>(s->frame_samples));
        mod_free_frames(f, frames);
        mod_report(at(110), ERR_Internal);
        return;
    }
    const auto *in = static_cast<const float *>(f[0]->samples);
    const auto *gate = s->gated ? static_cast<const uint8_t *>(f[1]->samples) : nullptr;
    uint32_t j = 0;
    while (j < f[0]->count) {
        const uint32_t left = f[0]->count - j;
        const uint32_t chunk = left < s->countdown ? left : s->countdown;
        s->countdown -= chunk;
        if (!modfill_open(&s->out))
            break;
        if (gate) {
            uint32_t m = 0;
            for (uint32_t i = 0; i < chunk; ++i)
                if (gate[j + i])
                    s->gate_buffer[m++] = in[j + i];
            if (m > 0)
                count(s, s->gate_buffer, m);
        } else {
            count(s, in + j, chunk);
        }
        j += chunk;
        if (s->countdown == 0) {
            s->countdown = s->factor;
            output_sample(s);
        }
    }
    mod_free_frames(f, frames);
}

// Sends the partly filled output frame before freeing the state.
void fatdamage_finish(void *state)
{
    auto *s = static_cast<Fatigue *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(200)))
        return;
    modfill_flush(&s->out);
    free_state(s);
}

bool key_real(Profile *p, const char *key, double *v, unsigned long line) { return mod_key_real(p, key, v, at(line)); }

} // namespace

// Every key must be present. FatigueModel 2 selects strain-life, which needs E, efp and c; any
// other value selects stress-life, which needs EnduranceLimit. A nonzero SumOnTrue turns on the
// gate input. The output must be Float32. The slot gets its process and finish only after every
// step has succeeded.
extern "C" void setup_FATDAMAGE(void *vslot, Profile *p)
{
    auto *slot = static_cast<ModuleSlot *>(vslot);
    if (!slot || !p) {
        mod_report(at(300), ERR_BadRequest);
        return;
    }
    long long gated = 0, factor = 0, type = 0, model = 0, stack = 0;
    double hysteresis = 0, sf = 0, uf = 0, sfp = 0, b = 0, limit = 0, e = 0, efp = 0, c = 0;
    float in_rate = 0;
    uint32_t frame_size = 0;
    if (!mod_key_int(p, "SumOnTrue", INT32_MIN, INT32_MAX, &gated, at(305)) ||
        !mod_key_int(p, "DownSampleFactor", 2, INT32_MAX, &factor, at(306)) ||
        !mod_frame_size(p, &frame_size, at(307)) || !mod_key_rate(p, "InputSampleRate", &in_rate, at(308)) ||
        !mod_key_int(p, "odtype.0", 0, 0xFFFF, &type, at(309)) ||
        !mod_key_int(p, "FatigueModel", INT32_MIN, INT32_MAX, &model, at(310)) ||
        !key_real(p, "Hysteresis", &hysteresis, 311) || !key_real(p, "ScaleFactor", &sf, 312) ||
        !key_real(p, "UnitsFactor", &uf, 313) || !key_real(p, "sfp", &sfp, 314) || !key_real(p, "b", &b, 315) ||
        // The start pushes two points.
        !mod_key_int(p, "StackSize", 2, 0x1000000, &stack, at(316)))
        return;
    const bool strain = model == 2;
    if (strain ? (!key_real(p, "E", &e, 317) || !key_real(p, "efp", &efp, 318) || !key_real(p, "c", &c, 319))
               : !key_real(p, "EnduranceLimit", &limit, 320))
        return;
    if (type != E_SAMPLE_FLOAT32) {
        sys_logf(0, "%s: output sample type %lld", kSource, type);
        mod_report(at(325), ERR_BadRequest);
        return;
    }
    auto *s = static_cast<Fatigue *>(calloc(1, sizeof(Fatigue)));
    if (!s) {
        mod_report(at(330), ERR_Memory);
        return;
    }
    s->self = s;
    s->strain = strain;
    // The model's constants as float32 keys give them.
    const double fsfp = static_cast<float>(sfp), fb = static_cast<float>(b);
    if (strain) {
        s->table = static_cast<StrainLifeTable *>(calloc(1, sizeof(StrainLifeTable)));
        if (!s->table) {
            free_state(s);
            mod_report(at(335), ERR_Memory);
            return;
        }
        // Constants that make the curve infinite or not a number (E of 0) are refused
        // here rather than reported as a curve that does not converge.
        const double fe = static_cast<float>(e);
        const double k1 = 2 * pow(2 * uf, fb) * fsfp / (fe * sf), k2 = 2 * pow(2 * uf, static_cast<float>(c)) * static_cast<float>(efp) / sf;
        if (!isfinite(k1) || !isfinite(k2)) {
            sys_logf(0, "%s: strain-life constants are not finite", kSource);
            free_state(s);
            mod_report(at(340), ERR_BadRequest);
            return;
        }
        if (!fatdamage_build_table(s->table, uf, sf, fsfp, fb, fe, static_cast<float>(efp), static_cast<float>(c))) {
            sys_logf(0, "%s: the strain-life curve gives no table", kSource);
            free_state(s);
            mod_report(at(345), ERR_Internal);
            return;
        }
    } else {
        // Damage per cycle is k * range^p = uf * (sf * range / sfp)^p. Example: b = -0.1 gives p =
        // 10, and sf = sfp gives k = uf.
        s->p = -1 / fb;
        s->k = uf * pow(sf / fsfp, s->p);
        // The endurance limit in the input's units, scaled by ScaleFactor.
        s->threshold = static_cast<float>(static_cast<float>(limit) * sf);
        if (!isfinite(s->p) || !isfinite(s->k)) {
            sys_logf(0, "%s: stress-life constants are not finite", kSource);
            free_state(s);
            mod_report(at(350), ERR_BadRequest);
            return;
        }
    }
    const auto n = static_cast<uint32_t>(stack);
    s->frame_samples = Test_frame_size(in_rate);
    // The reversal buffer holds one frame plus one, and the gate buffer one frame. The stack holds
    // n points, and the residue buffers n + 1, n + 2 and n + 1.
    s->reversals = static_cast<float *>(malloc(sizeof(float) * (s->frame_samples + 1)));
    s->gate_buffer = gated ? static_cast<float *>(malloc(sizeof(float) * s->frame_samples)) : nullptr;
    s->points = static_cast<float *>(calloc(n, sizeof(float)));
    s->residue.sequence = static_cast<float *>(malloc(sizeof(float) * (n + 1)));
    s->residue.reversals = static_cast<float *>(malloc(sizeof(float) * (n + 2)));
    s->residue.work = static_cast<float *>(malloc(sizeof(float) * (n + 1)));
    if (!s->reversals || (gated && !s->gate_buffer) || !s->points || !s->residue.sequence || !s->residue.reversals ||
        !s->residue.work) {
        free_state(s);
        mod_report(at(355), ERR_Memory);
        return;
    }
    static const uint32_t kFloat[] = {E_SAMPLE_FLOAT32};
    static const uint32_t kLogical[] = {E_SAMPLE_UINT8, E_SAMPLE_INT8};
    DataNode *node = nullptr;
    // The load channel must be Float32, and the gate UInt8 or Int8. The output is Float32 with
    // scale 1 and offset 0.
    if (!mod_input(slot, p, "inode.0", kFloat, 1, at(360)) ||
        (gated && !mod_input(slot, p, "bnode", kLogical, 2, at(361))) ||
        !(node = mod_output(p, "onode.0", E_SAMPLE_FLOAT32, 1.0f, 0.0f, p, 7220, at(365)))) {
        free_state(s);
        return;
    }
    // Output frames of frame_size samples, 4 bytes each.
    modfill_init(&s->out, node, frame_size, 4, at(370));
    // The first output comes after factor input samples.
    s->factor = s->countdown = static_cast<uint32_t>(factor);
    s->gated = gated != 0;
    s->hysteresis = static_cast<float>(hysteresis);
    pv_init_float32(&s->detector, s->hysteresis);
    rainflow_init(&s->stack, s->points, n);
    slot->state = s;
    slot->process = fatdamage_process;
    slot->finish = fatdamage_finish;
}
