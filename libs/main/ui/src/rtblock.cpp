/*
 * Pure helpers for the real-time displays, with no shared state. BlockValues turns a raw sample
 * block into floats, ScopeRange picks the vertical range, ScopeScale maps it onto a logical frame
 * of ±16000, and ScopeTrace cuts the scaled samples into polylines clipped to that frame. The
 * other functions choose a sample count, pick label decimals from a full scale, and bound a
 * logarithmic axis to whole decades. ReadHalfLife reads a half-life field.
 */
#include "rtblock.h"

#include <math.h>
#include <string.h>

#include "format.h"
#include "qemutlui.h"
#include "testcmd.h"

namespace rtdisp {

int ChooseSamples(const int *entries, int count, double rate) {
    if (count <= 0)
        return 0;
    // The search starts at entry 2. It returns the first entry whose entries[i] / rate is below
    // 2.01; for {0, 0, 4000, 2000, 400} at rate 1000 that is 2000. A non-positive rate, or fewer
    // than three entries, gives the last entry.
    for (int i = 2; i < count; ++i)
        if (rate > 0.0 && entries[i] / rate < 2.01)
            return entries[i];
    return entries[count - 1];
}

bool BlockValues(int32_t type, const uint8_t *raw, size_t samples, float scale, float offset, float *out) {
    auto scaled = [&](double v) { return static_cast<float>(v * scale + offset); };
    for (size_t i = 0; i < samples; ++i) {
        // Each type code reads its own width and signedness at offsets 1, 2 or 4 bytes per sample.
        // Only the float case skips scale and offset. An unknown code returns false at the first
        // sample, and zero samples return true for any code.
        switch (type) {
        case 32: out[i] = qemmain::getLEF32(raw + 4 * i); break;
        case 264: out[i] = scaled(raw[i]); break;
        case 776: out[i] = scaled(static_cast<int8_t>(raw[i])); break;
        case 272: out[i] = scaled(qemmain::getLE16(raw + 2 * i)); break;
        case 784: out[i] = scaled(static_cast<int16_t>(qemmain::getLE16(raw + 2 * i))); break;
        case 288: out[i] = scaled(qemmain::getLE32(raw + 4 * i)); break;
        case 800: out[i] = scaled(static_cast<int32_t>(qemmain::getLE32(raw + 4 * i))); break;
        default: return false;
        }
    }
    return true;
}

void ScopeRange(const float *values, size_t n, bool autoscale, float fsMin, float fsMax, double *lo, double *hi) {
    *lo = fsMin;
    *hi = fsMax;
    if (!autoscale)
        return;
    // NaN samples are skipped. If none are left, the full scale stays.
    bool any = false;
    double a = 0.0, b = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double v = values[i];
        if (std::isnan(v))
            continue;
        if (!any || v < a)
            a = v;
        if (!any || v > b)
            b = v;
        any = true;
    }
    if (!any)
        return;
    if (b > a) {
        *lo = a, *hi = b;
        return;
    }
    // A flat trace gets a tiny band around its value. Full scale -10..10 gives d = 1e-7, so a
    // value of 3 spans 3 ± 1e-7.
    const double d = (static_cast<double>(fsMax) - fsMin) / 2e8;
    *lo = a - d;
    *hi = a + d;
}

void ScopeScale(double lo, double hi, double *scale, double *offset) {
    // hi maps to 16000 and lo to -16000. For lo 0 and hi 100, scale is 320 and offset is -16000. A
    // degenerate range puts lo at 0 unscaled.
    if (hi > lo) {
        *scale = 32000.0 / (hi - lo);
        *offset = 16000.0 - hi * *scale;
    } else {
        *scale = 1.0;
        *offset = -lo;
    }
}

std::vector<std::vector<POINT>> ScopeTrace(const float *values, size_t n, double scale, double offset) {
    std::vector<std::vector<POINT>> pieces;
    std::vector<POINT> piece;
    auto flush = [&] {
        if (!piece.empty())
            pieces.push_back(std::move(piece));
        piece.clear();
    };
    bool have = false;
    double px = 0.0, py = 0.0;
    for (size_t i = 0; i < n; ++i) {
        // Sample i is placed at (i + 1) * 32000 / n, so the last sample lands on 32000.
        const double x = (static_cast<double>(i) + 1.0) * 32000.0 / static_cast<double>(n);
        const double raw = static_cast<double>(values[i]) * scale + offset;
        if (std::isnan(raw)) {
            flush();
            have = false;
            continue;
        }
        // Clamping to ±1e6 keeps lround within LONG before clipping.
        const double y = raw > 1e6 ? 1e6 : raw < -1e6 ? -1e6 : raw;
        const bool inside = y >= -16000.0 && y <= 16000.0;
        auto at = [](double ax, double ay) {
            return POINT{static_cast<LONG>(lround(ax)), static_cast<LONG>(lround(ay))};
        };
        if (!have) {
            if (inside)
                piece.push_back(at(x, y));
        } else {
            const bool wasInside = py >= -16000.0 && py <= 16000.0;
            // The edges the segment crosses, in the order it meets them.
            auto cross = [&](double edge) { return px + (x - px) * (edge - py) / (y - py); };
            if (wasInside && inside) {
                if (piece.empty())
                    piece.push_back(at(px, py));
                piece.push_back(at(x, y));
            } else if (wasInside) {
                const double edge = y > 16000.0 ? 16000.0 : -16000.0;
                if (piece.empty())
                    piece.push_back(at(px, py));
                piece.push_back(at(cross(edge), edge));
                flush();
            } else if (inside) {
                const double edge = py > 16000.0 ? 16000.0 : -16000.0;
                piece.push_back(at(cross(edge), edge));
                piece.push_back(at(x, y));
            } else if ((py > 16000.0) != (y > 16000.0)) {
                // From above the frame to below it, or back: the part between the edges.
                const double first = py > 16000.0 ? 16000.0 : -16000.0, second = -first;
                piece.push_back(at(cross(first), first));
                piece.push_back(at(cross(second), second));
                flush();
            }
        }
        have = true;
        px = x, py = y;
    }
    flush();
    return pieces;
}

int DecimalsOfLimit(float l) {
    // These thresholds match RezeroValueFormat, so 999 gives 3. Anything below 1, and NaN, gives
    // the exponent form -1.
    return l >= 10000000.0f ? -1 : l >= 100000.0f ? 0 : l >= 10000.0f ? 1 : l >= 1000.0f ? 2 : l >= 100.0f ? 3
         : l >= 10.0f ? 4 : l >= 1.0f ? 5 : -1;
}

int ScopeAxisDecimals(float fsMin, float fsMax) {
    const float a = fabsf(fsMin), b = fabsf(fsMax);
    return DecimalsOfLimit(9.99f * (a > b ? a : b));
}

void CalcLogAxis(double smallest, double largest, int *lo, int *hi) {
    // Amplitudes are at least 1e-32; anything else is held to a range an int takes.
    auto decade = [](double v, bool up) {
        const double e = up ? ceil(log10(v)) : floor(log10(v));
        return static_cast<int>(e > 64.0 ? 64.0 : e >= -64.0 ? e : -64.0); // NaN: -64
    };
    *lo = decade(smallest, false);
    *hi = decade(largest, true);
    // The axis covers at least one decade and at most six. For 1e-5..1e3 the decades -5 and 3 are
    // cut to -3..3, and for 100..100 the result is 1..2.
    if (*lo >= *hi)
        *lo = *hi - 1;
    if (*hi - *lo > 6)
        *lo = *hi - 6;
}

bool ReadHalfLife(const char *text, unsigned long *value) {
    // The whole field is the half life, as a field is read: "5abc" is no number of seconds.
    unsigned long long v = 0;
    // On false, *value is left untouched.
    if (text == nullptr || !AfxReadUnsigned(text, &v) || v > 100000u)
        return false;
    *value = v;
    return true;
}

} // namespace rtdisp
