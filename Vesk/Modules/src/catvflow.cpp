// "CATVFLOW": the volume flow per minute of a turbine meter from its pulse frequency,
// with the meter's calibration corrected for the fluid's viscosity at the measured
// temperature (and pressure). Both descriptions are text files the desktop sends.
#include "modules/catvflow.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "applcatn/sysflags.h"
#include "modules/modsupport.h"
#include "modules/setups.h"
#include "vesk/e_sample.h"

namespace {

// Computes the volume flow per minute of a turbine meter, one float sample per input sample, from
// the pulse frequency, the temperature and, optionally, the pressure. Setup reads a fluid file
// with two temperature and viscosity points and a calibration file with curves of K-factor against
// the ratio of frequency to viscosity, each curve for a lower viscosity than the one before. It
// then pads each curve with end points and fits a double-log line of viscosity against absolute
// temperature. For each sample, catvflow_flow finds the viscosity, interpolates the K-factor
// within and between curves, and returns frequency×60/K.
const char kSource[] = "Vesk/Modules/Catvflow";

ModWhere at(unsigned long line) { return {kSource, line}; }

// Lines hold at most 255 characters; a longer one is not of the format.
constexpr size_t kLine = 256;

enum LineResult { kText, kEmpty, kEnd, kTooLong };

// The buffer holds kLine+1 bytes. A line of 256 or more characters is too long. kEnd is returned
// only when nothing was read at the end, so a last line without a newline still counts as text. A
// line of only white space is kEmpty.
LineResult next_line(RdskReader *r, char *buf)
{
    int at_end = 0;
    const size_t n = rdsk_read_line(r, buf, kLine + 1, &at_end);
    if (n > kLine - 1)
        return kTooLong;
    if (n == 0 && at_end)
        return kEnd;
    for (size_t i = 0; i < n; ++i)
        if (!isspace(static_cast<unsigned char>(buf[i])))
            return kText;
    return kEmpty;
}

bool two_numbers(const char *line, double *a, double *b)
{
    // Text after the two numbers is ignored. Infinities and NaN are refused, because they would
    // poison the logarithms that follow.
    return sscanf(line, "%lf %lf", a, b) == 2 && isfinite(*a) && isfinite(*b);
}

double log_linear(const CalibrationCurve *c, uint32_t i, uint32_t j, double r)
{
    // y is linear in log10 of x through points j and i. For example, with x 1 and 10, y 100 and
    // 90, and r = √10, the log fraction is 0.5, which gives 95.
    return c->y[j] + (c->y[i] - c->y[j]) / log10(c->x[i] / c->x[j]) * log10(r / c->x[j]);
}

double z_of(double nu)
{
    const double e = -1.47 - 1.84 * nu - 0.51 * nu * nu;
    // z grows with the viscosity nu. Below an exponent of -709 the correction term is taken as 0
    // instead of being computed.
    return nu + 0.7 + (e < -709 ? 0.0 : exp(e));
}

} // namespace

extern "C" {

const char *catvflow_read_fluid(CatvflowModel *m, RdskReader *r)
{
    char line[kLine + 1];
    double t[2], nu[2];
    // Of four lines, the first two are only checked for length. The third and fourth each hold a
    // temperature and a viscosity.
    for (int k = 0; k < 4; ++k) {
        const LineResult l = next_line(r, line);
        if (l == kTooLong)
            return "a fluid line is too long";
        if (k < 2)
            continue;
        if (l != kText || !two_numbers(line, &t[k - 2], &nu[k - 2]))
            return "a fluid point is not two numbers";
    }
    // Equal temperatures would make log10(k2/k1) zero in the fit.
    if (t[0] == t[1])
        return "the fluid's two temperatures are equal";
    if (!(nu[0] > 0) || !(nu[1] > 0))
        return "a fluid viscosity is not above 0";
    m->t1 = t[0];
    m->t2 = t[1];
    m->nu1 = nu[0];
    m->nu2 = nu[1];
    return nullptr;
}

const char *catvflow_read_calibration(CatvflowModel *m, RdskReader *r)
{
    char line[kLine + 1];
    // Skips four header lines. After them, each curve is a header line holding a value and the
    // curve's viscosity, then its points up to an empty line. A further empty line or the end of
    // the file ends the list of curves.
    for (int k = 0; k < 4; ++k)
        if (next_line(r, line) == kTooLong)
            return "a calibration line is too long";
    m->count = 0;
    for (;;) {
        LineResult l = next_line(r, line);
        if (l == kTooLong)
            return "a calibration line is too long";
        if (l != kText)
            break;
        if (m->count == CATVFLOW_CURVES)
            return "more than 10 curves";
        CalibrationCurve *c = &m->curves[m->count];
        memset(c, 0, sizeof *c);
        if (!two_numbers(line, &c->header, &c->viscosity))
            return "a curve header is not two numbers";
        if (!(c->viscosity > 0))
            return "a curve viscosity is not above 0";
        if (m->count > 0 && !(c->viscosity < m->curves[m->count - 1].viscosity))
            return "the curve viscosities do not fall";
        for (;;) {
            l = next_line(r, line);
            if (l == kTooLong)
                return "a calibration line is too long";
            if (l != kText)
                break;
            if (c->n == CATVFLOW_POINTS)
                return "more than 30 points in a curve";
            double x = 0, y = 0;
            if (!two_numbers(line, &x, &y))
                return "a curve point is not two numbers";
            if (!(x > 0))
                return "a ratio is not above 0";
            // c->x[c->n] is still the previous point here. Points are stored from index 1 upward,
            // which leaves index 0 and index n+1 free for catvflow_prepare_curves.
            if (c->n > 0 && !(x > c->x[c->n]))
                return "the ratios of a curve do not rise";
            ++c->n;
            c->x[c->n] = x;
            c->y[c->n] = y;
        }
        if (c->n < 2)
            return "a curve of fewer than 2 points";
        ++m->count;
        if (l == kEnd)
            break;
    }
    // catvflow_prepare_curves and catvflow_kfactor take count-1 as an unsigned index, so they rely
    // on at least one curve; this check makes it three.
    if (m->count < 3)
        return "fewer than 3 curves";
    return nullptr;
}

void catvflow_prepare_curves(CatvflowModel *m)
{
    const uint32_t last = m->count - 1;
    for (uint32_t k = last; k >= 1; --k) {
        CalibrationCurve *c = &m->curves[k];
        // Each lower-viscosity curve gets a first point at the first ratio of the curve before it,
        // with its K-factor extrapolated from its own first two points.
        c->x[0] = m->curves[k - 1].x[1];
        c->y[0] = log_linear(c, 1, 2, c->x[0]);
    }
    CalibrationCurve *c0 = &m->curves[0];
    // The first curve reaches down to a ratio of 0.01.
    c0->x[0] = 0.01;
    c0->y[0] = log_linear(c0, 1, 2, 0.01);
    for (uint32_t k = 0; k < last; ++k) {
        CalibrationCurve *c = &m->curves[k];
        const CalibrationCurve *next = &m->curves[k + 1];
        // Each curve except the last ends at the last point of the next curve. The last curve is
        // held flat out to a ratio of 10000, so ratios beyond a curve still find a value.
        c->x[c->n + 1] = next->x[next->n];
        c->y[c->n + 1] = next->y[next->n];
    }
    CalibrationCurve *cl = &m->curves[last];
    cl->x[cl->n + 1] = 10000;
    cl->y[cl->n + 1] = cl->y[cl->n];
}

int catvflow_fit_viscosity(CatvflowModel *m, double pressure)
{
    if (m->pressure_correction) {
        // With pressure correction, each fluid viscosity is scaled by exp(p × nu^0.09565 ×
        // 9.616e-6) before the fit.
        m->nu1p = m->nu1 * exp(pressure * pow(m->nu1, 0.09565) * 9.616e-6);
        m->nu2p = m->nu2 * exp(pressure * pow(m->nu2, 0.09565) * 9.616e-6);
    } else {
        m->nu1p = m->nu1;
        m->nu2p = m->nu2;
    }
    const double z1 = z_of(m->nu1p), z2 = z_of(m->nu2p);
    const double k1 = m->t1 + 273.15, k2 = m->t2 + 273.15;
    // Solves log10(log10(z)) = a − b × log10(T in kelvin) through both points. Returns 0 when the
    // line is not finite; for example, a viscosity of 0.1 gives z ≈ 0.99, and log10 of its
    // negative log10 is undefined.
    m->b = log10(log10(z1) / log10(z2)) / log10(k2 / k1);
    m->a = log10(log10(z1)) + m->b * log10(k1);
    return isfinite(m->a) && isfinite(m->b);
}

double catvflow_viscosity_at(const CatvflowModel *m, double temperature)
{
    // Inverts the fitted line: z from the temperature, then the viscosity from z, with a second
    // correction term.
    const double z = pow(10.0, pow(10.0, m->a - m->b * log10(temperature + 273.15)));
    const double u = z - 0.7;
    const double e = -0.7489 - 3.295 * u + 0.6119 * u * u - 0.3193 * u * u * u;
    return u - (e < -709 ? 0.0 : exp(e));
}

double catvflow_curve_kfactor(const CatvflowModel *m, uint32_t curve, double r)
{
    const CalibrationCurve *c = &m->curves[curve];
    // A ratio below the padded first point gives 0, which catvflow_flow turns into zero flow. A
    // ratio past the last padded point gives -1.
    if (c->x[0] > r)
        return 0;
    for (uint32_t i = 0; i <= c->n + 1; ++i) {
        if (r == c->x[i])
            return c->y[i];
        if (c->x[i] > r)
            return log_linear(c, i - 1, i, r);
    }
    return -1;
}

double catvflow_kfactor(const CatvflowModel *m, double v, double r)
{
    const uint32_t last = m->count - 1;
    // Curves are ordered by falling viscosity. At or below the lowest viscosity the last curve is
    // used; at or above the highest, the first.
    if (v <= m->curves[last].viscosity)
        return catvflow_curve_kfactor(m, last, r);
    if (v >= m->curves[0].viscosity)
        return catvflow_curve_kfactor(m, 0, r);
    for (uint32_t k = 1; k < last; ++k)
        if (v == m->curves[k].viscosity)
            return catvflow_curve_kfactor(m, k, r);
    uint32_t k = last;
    // Walks up from the last curve to the first one whose viscosity is at least v, so v lies
    // between curve k and curve k+1.
    while (k > 0 && !(m->curves[k].viscosity >= v))
        --k;
    if (k == last)
        return -1;  // not a number: no curve holds it
    const double k1 = catvflow_curve_kfactor(m, k, r), k2 = catvflow_curve_kfactor(m, k + 1, r);
    if (k1 == -1 || k2 == -1)
        return -1;
    const double v1 = m->curves[k].viscosity, v2 = m->curves[k + 1].viscosity;
    // Interpolates in log10 of viscosity. For example, with v1 = 100, v2 = 10 and v = 31.6, the
    // weight is 0.5, which lands midway between the two K-factors.
    return k2 + (k1 - k2) * log10(v / v2) / log10(v1 / v2);
}

float catvflow_flow(CatvflowModel *m, double f, double t, double p)
{
    // Compared as the float32 sample it came from: -273.15 as a float32 lies just above
    // the double -273.15.
    if (static_cast<float>(t) <= -273.15f)
        return 2000000.0f;
    // With pressure correction, the viscosity line is refitted for every sample's pressure, which
    // changes the shared model.
    if (m->pressure_correction)
        catvflow_fit_viscosity(m, p);
    const double nu = catvflow_viscosity_at(m, t);
    const double k = catvflow_kfactor(m, nu, f / nu);
    if (k == 0)
        return 0.0f;
    // A ratio that no curve covers gives 1000000 as the flow value.
    if (k == -1)
        return 1000000.0f;
    // Pulses per second × 60 / pulses per unit volume. For example, 100 Hz with K = 600 gives 10
    // per minute.
    return static_cast<float>(f * 60 / k);
}

} // extern "C"

namespace {

struct Catvflow {
    Catvflow *self;
    DataNode *node;
    uint32_t sequence;
    CatvflowModel model;
};

void catvflow_process(void *state, List *work)
{
    auto *s = static_cast<Catvflow *>(state);
    // Even when the state fails the check, the queued frames are drained, so they do not pile up.
    if (!mod_check_self(s, s ? s->self : nullptr, at(100))) {
        mod_drain(work);
        return;
    }
    DataFrame *f[3] = {nullptr, nullptr, nullptr};
    // Inputs arrive in order: frequency, temperature, then pressure when correction is on.
    const uint32_t inputs = s->model.pressure_correction ? 3 : 2;
    if (!mod_take(work, f, inputs, true, at(105)))
        return;
    const uint32_t n = f[0]->count;
    if (DataFrame *out = mod_new_frame(n, 4, at(110))) {
        const auto *freq = static_cast<const float *>(f[0]->samples);
        const auto *temp = static_cast<const float *>(f[1]->samples);
        const auto *pres = inputs == 3 ? static_cast<const float *>(f[2]->samples) : nullptr;
        auto *o = static_cast<float *>(out->samples);
        for (uint32_t i = 0; i < n; ++i)
            o[i] = catvflow_flow(&s->model, freq[i], temp[i], pres ? pres[i] : 0.0);
        mod_publish(s->node, out, n, &s->sequence);
    }
    // The input frames are freed whether or not an output frame could be made.
    mod_free_frames(f, inputs);
}

void catvflow_finish(void *state)
{
    auto *s = static_cast<Catvflow *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(200)))
        return;
    // self is cleared before freeing, so a repeated finish fails the self check.
    s->self = nullptr;
    free(s);
}

// Both files, checked; false when refused (reported).
bool catvflow_read_files(Catvflow *s, Profile *p)
{
    const char *why = nullptr;
    // The fluid file is read first. The calibration file is opened only when the fluid file
    // passed, and a reader is closed before the next file is opened.
    RdskReader *r = mod_open_file(p, "FileVesk2", "\\catfluid\\", at(400));
    if (!r)
        return false;
    why = catvflow_read_fluid(&s->model, r);
    rdsk_close(r);
    if (!why) {
        if (!(r = mod_open_file(p, "FileVesk", "\\catflow\\", at(405))))
            return false;
        why = catvflow_read_calibration(&s->model, r);
        rdsk_close(r);
    }
    if (why) {
        sys_logf(0, "%s: %s", kSource, why);
        mod_report(at(410), ERR_BadRequest);
        return false;
    }
    return true;
}

} // namespace

extern "C" void setup_CATVFLOW(void *vslot, Profile *p)
{
    auto *slot = static_cast<ModuleSlot *>(vslot);
    if (!slot || !p) {
        mod_report(at(300), ERR_BadRequest);
        return;
    }
    long long pressure = 0, type = 0;
    uint32_t frame_size = 0;
    // Any non-zero DoPressureCorr enables the correction and adds the third input.
    if (!mod_key_int(p, "DoPressureCorr", INT32_MIN, INT32_MAX, &pressure, at(305)) ||
        !mod_frame_size(p, &frame_size, at(306)) || !mod_key_int(p, "odtype.0", 0, 0xFFFF, &type, at(307)))
        return;
    if (type != E_SAMPLE_FLOAT32) {
        sys_logf(0, "%s: output sample type %lld", kSource, type);
        mod_report(at(310), ERR_BadRequest);
        return;
    }
    auto *s = static_cast<Catvflow *>(calloc(1, sizeof(Catvflow)));
    if (!s) {
        mod_report(at(315), ERR_Memory);
        return;
    }
    s->self = s;
    s->model.pressure_correction = pressure != 0;
    static const uint32_t kFloat[] = {E_SAMPLE_FLOAT32};
    if (!mod_input(slot, p, "inode.0", kFloat, 1, at(320)) || !mod_input(slot, p, "inode.1", kFloat, 1, at(321)) ||
        (pressure && !mod_input(slot, p, "inode.2", kFloat, 1, at(322))) || !catvflow_read_files(s, p)) {
        free(s);
        return;
    }
    // Padding needs the checked curves, so it runs only after both files have been read.
    catvflow_prepare_curves(&s->model);
    // The line at no pressure must exist, whether it is kept or refitted per sample.
    if (!catvflow_fit_viscosity(&s->model, 0)) {
        sys_logf(0, "%s: the fluid points give no viscosity line", kSource);
        free(s);
        mod_report(at(330), ERR_BadRequest);
        return;
    }
    if (!(s->node = mod_output(p, "onode.0", E_SAMPLE_FLOAT32, NAN, 0.0f, p, 7220, at(335)))) {
        free(s);
        return;
    }
    // The slot receives its state only after every check has passed; each refusal before this
    // frees s.
    slot->state = s;
    slot->process = catvflow_process;
    slot->finish = catvflow_finish;
}
