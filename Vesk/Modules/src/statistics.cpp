// "STATISTICS": one statistic per block of DownSampleFactor float32 samples (mean,
// standard deviation, RMS, kurtosis, skewness or a percentile).
#include <math.h>
#include <stdlib.h>

#include <algorithm>

#include "applcatn/sysflags.h"
#include "modules/modsupport.h"
#include "modules/setups.h"
#include "vesk/e_sample.h"

namespace {

const char kSource[] = "Vesk/Modules/Statistics";

ModWhere at(unsigned long line) { return {kSource, line}; }

// Per-instance state. n is the block length, and missing is how many samples the current block
// still lacks, where a value equal to n means a new block starts. block keeps raw samples only for
// the modes that need them. sum and squares are kept only as keep_sum and keep_squares say.
struct Statistics {
    Statistics *self;
    ModFill out;
    uint32_t n;
    uint32_t missing;
    uint32_t mode;
    uint32_t percentile;
    float *block;
    uint8_t keep_sum, keep_squares;
    double sum, squares;
};

// Ascending order; a NaN sorts after every number so that the order stays total (a
// sort given an inconsistent order may read outside the block).
bool before(float a, float b)
{
    if (isnan(a))
        return false;
    if (isnan(b))
        return true;
    return a < b;
}

// Computes the chosen statistic on a completed block: Mode 0 mean, 1 sample standard deviation, 2
// RMS, 3 kurtosis, 4 skewness, 5 percentile. The mean is computed in every mode but used only in
// the modes that keep the sum.
float statistic(Statistics *s)
{
    const uint32_t n = s->n;
    const double mean = s->sum / n;
    if (s->mode == 0)
        return static_cast<float>(mean);
    if (s->mode == 2) {
        const double ms = s->squares / n;
        // RMS falls back to 0 when the mean square is not positive, which also covers a NaN.
        return ms > 0 ? static_cast<float>(sqrt(ms)) : 0.0f;
    }
    if (s->mode == 5) {
        // Sorting reorders block in place. This does no harm, because the next block is written
        // again from position 0.
        std::sort(s->block, s->block + n, before);
        // The ends are returned directly. At 100, h would be n-1 and block[i+1] would read one
        // past the block.
        if (s->percentile == 0)
            return s->block[0];
        if (s->percentile >= 100)
            return s->block[n - 1];
        // Interpolates linearly between neighbours. With n = 10 and Percentile 25, h = 2.25, so
        // the result is block[2] + 0.25 * (block[3] - block[2]). Below 100, h < n-1, so i+1 stays
        // inside the block.
        const double h = static_cast<double>(n - 1) * s->percentile / 100.0;
        const uint32_t i = static_cast<uint32_t>(h);
        return static_cast<float>(s->block[i] + (h - i) * (static_cast<double>(s->block[i + 1]) - s->block[i]));
    }
    // Central moment sums in long double around the block mean, shared by modes 1, 3 and 4.
    long double d2 = 0, d3 = 0, d4 = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const long double d = s->block[i] - static_cast<long double>(mean);
        d2 += d * d;
        d3 += d * d * d;
        d4 += d * d * d * d;
    }
    // A constant block, or a NaN in d2, gives 0 instead of a division by zero.
    if (!(d2 > 0))
        return 0.0f;
    // n is at least 2 from setup, so n-1 is never zero. Kurtosis is n*sum(d^4)/sum(d^2)^2 with no
    // 3 subtracted. Skewness is sum(d^3)/sqrt(sum(d^2)^3/n), the third central moment over the 1.5
    // power of the second.
    switch (s->mode) {
    case 1: return static_cast<float>(sqrtl(d2 / (n - 1)));
    case 3: return static_cast<float>(n * d4 / (d2 * d2));
    default: return static_cast<float>(d3 / sqrtl(d2 * d2 * d2 / n));
    }
}

void statistics_process(void *state, List *work)
{
    auto *s = static_cast<Statistics *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(100))) {
        mod_drain(work);
        return;
    }
    DataFrame *f = nullptr;
    if (!mod_take(work, &f, 1, false, at(105)))
        return;
    const auto *in = static_cast<const float *>(f->samples);
    uint32_t j = 0;
    // Fills the current block in chunks, so a block may span frames. With n = 4 and frames of 3
    // samples, the first frame leaves missing at 1; the second completes that block with one
    // sample and starts the next with two.
    while (j < f->count) {
        // Sums restart only when a new block begins, so a partial block keeps its totals between
        // frames.
        if (s->missing == s->n)
            s->sum = s->squares = 0;
        const uint32_t left = f->count - j;
        const uint32_t chunk = left < s->missing ? left : s->missing;
        const uint32_t pos = s->n - s->missing;
        for (uint32_t i = 0; i < chunk; ++i) {
            const float x = in[j + i];
            if (s->keep_sum)
                s->sum += x;
            if (s->keep_squares)
                s->squares += static_cast<double>(x) * x;
            if (s->block)
                s->block[pos + i] = x;
        }
        j += chunk;
        s->missing -= chunk;
        if (s->missing == 0) {
            s->missing = s->n;
            // missing is reset before the put. If the filler refuses, the rest of this frame is
            // dropped, but the next frame starts a fresh block.
            if (!modfill_put(&s->out, statistic(s)))
                break;
        }
    }
    frame_free(f);
}

void statistics_finish(void *state)
{
    auto *s = static_cast<Statistics *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, at(200)))
        return;
    modfill_flush(&s->out);
    free(s->block);
    s->self = nullptr;
    free(s);
}

} // namespace

extern "C" void setup_STATISTICS(void *vslot, Profile *p)
{
    auto *slot = static_cast<ModuleSlot *>(vslot);
    if (!slot || !p) {
        mod_report(at(300), ERR_BadRequest);
        return;
    }
    long long factor = 0, type = 0, mode = 0, percentile = 0;
    uint32_t frame_size = 0;
    if (!mod_key_int(p, "DownSampleFactor", 2, 0x1000000, &factor, at(305)) ||
        !mod_frame_size(p, &frame_size, at(306)) || !mod_key_int(p, "odtype.0", 0, 0xFFFF, &type, at(307)) ||
        !mod_key_int(p, "Mode", INT32_MIN, INT32_MAX, &mode, at(308)))
        return;
    // Only the low 8 bits of Mode count: 261 becomes 5, and -1 becomes 255, which is refused.
    mode &= 0xFF;
    if (type != E_SAMPLE_FLOAT32 || mode > 5) {
        sys_logf(0, "%s: output sample type %lld, Mode %lld", kSource, type, mode);
        mod_report(at(310), ERR_BadRequest);
        return;
    }
    if (mode == 5 && !mod_key_int(p, "Percentile", 0, 100, &percentile, at(315)))
        return;
    auto *s = static_cast<Statistics *>(calloc(1, sizeof(Statistics)));
    // Only standard deviation, kurtosis, skewness and percentile need the individual samples.
    const bool keep_block = mode == 1 || mode == 3 || mode == 4 || mode == 5;
    if (s && keep_block)
        s->block = static_cast<float *>(calloc(static_cast<size_t>(factor), sizeof(float)));
    if (!s || (keep_block && !s->block)) {
        free(s);
        mod_report(at(320), ERR_Memory);
        return;
    }
    s->self = s;
    static const uint32_t kFloat[] = {E_SAMPLE_FLOAT32};
    DataNode *node = nullptr;
    if (!mod_input(slot, p, "inode.0", kFloat, 1, at(325)) ||
        !(node = mod_output(p, "onode.0", E_SAMPLE_FLOAT32, 1.0f, 0.0f, nullptr, 0, at(330)))) {
        free(s->block);
        free(s);
        return;
    }
    // Pairs of output-node key and module key. The module's ID.0 becomes ID on the output node,
    // and the rest keep their names; keys absent from the module profile are not set.
    const char *meta[][2] = {{"ID", "ID.0"}, {"Units", "Units"}, {"Type", "Type"},
                             {"Description", "Description"}, {"FSMin", "FSMin"}, {"FSMax", "FSMax"}};
    for (const auto &k : meta)
        if (const char *v = prof_get(p, k[1]))
            prof_set(node->profile, k[0], v);
    modfill_init(&s->out, node, frame_size, 4, at(335));
    s->n = s->missing = static_cast<uint32_t>(factor);
    s->mode = static_cast<uint32_t>(mode);
    s->percentile = static_cast<uint32_t>(percentile);
    // Mean, deviation, kurtosis and skewness need the sum; RMS needs only the squares; the
    // percentile needs neither.
    s->keep_sum = mode != 2 && mode != 5;
    s->keep_squares = mode == 2;
    slot->state = s;
    slot->process = statistics_process;
    slot->finish = statistics_finish;
}
