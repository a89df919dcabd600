// Spectra on FFTW: a periodic Hann window over the frame less its mean, one real
// transform in double, powers scaled so that a sine's bin reads its squared amplitude,
// and an exponential running average whose weight halves every half life.
#include "qemmsvsi.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

constexpr int kMaxFrame = 2048;
constexpr unsigned long kMaxHalfLife = 100000;

// A plan for one frame length with its own arrays and window, made the first time that
// length comes and kept: planning costs far more than a transform.
struct Plan {
    fftw_plan plan = nullptr;
    double *in = nullptr;
    fftw_complex *out = nullptr;
    std::vector<double> window;
    double windowSum = 0.0;
};

struct State {
    std::array<Plan, kMaxFrame + 1> plans{};
    std::vector<double> average; // powers in double, so long averages do not drift
    std::vector<float> result;
    int frame = 0;               // length of the frames being averaged, 0 after a reset

    ~State() {
        for (Plan &p : plans) {
            if (p.plan != nullptr) fftw_destroy_plan(p.plan);
            fftw_free(p.in);
            fftw_free(p.out);
        }
        fftw_cleanup();
    }

    Plan &planFor(int n) {
        Plan &p = plans[static_cast<size_t>(n)];
        if (p.plan == nullptr) {
            p.in = fftw_alloc_real(static_cast<size_t>(n));
            p.out = fftw_alloc_complex(static_cast<size_t>(n / 2 + 1));
            p.plan = fftw_plan_dft_r2c_1d(n, p.in, p.out, FFTW_ESTIMATE);
            p.window.resize(static_cast<size_t>(n));
            p.windowSum = 0.0;
            for (int i = 0; i < n; ++i) {
                const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / n);
                p.window[static_cast<size_t>(i)] = w;
                p.windowSum += w;
            }
        }
        return p;
    }
};

State &St() {
    static State state;
    return state;
}

} // namespace

extern "C" void VSpectrumReset(void) {
    State &s = St();
    s.average.clear();
    s.result.clear();
    s.frame = 0;
}

extern "C" int VSpectrumAccumulate(const float *x, int n, unsigned long halfLife) {
    if (x == nullptr || n < 2 || n > kMaxFrame) return 1;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(x[i])) return 1;
        sum += x[i];
    }
    State &s = St();
    Plan &p = s.planFor(n);
    const double mean = sum / n;
    for (int i = 0; i < n; ++i) p.in[i] = (x[i] - mean) * p.window[static_cast<size_t>(i)];
    fftw_execute(p.plan);

    const int m = n / 2;
    const bool first = s.frame != n || s.average.empty();
    double alpha = 1.0;
    if (halfLife > 0) alpha = 1.0 - std::exp2(-1.0 / static_cast<double>(std::min(halfLife, kMaxHalfLife)));
    if (first) s.average.assign(static_cast<size_t>(m), 0.0);
    s.result.resize(static_cast<size_t>(m));
    // a = 2|X| / S, so a squared is |X| squared times this.
    const double scale = 4.0 / (p.windowSum * p.windowSum);
    double *avg = s.average.data();
    float *out = s.result.data();
    for (int k = 0; k < m; ++k) {
        const double power = k == 0 ? mean * mean : (p.out[k][0] * p.out[k][0] + p.out[k][1] * p.out[k][1]) * scale;
        avg[k] = first ? power : avg[k] + alpha * (power - avg[k]);
        out[k] = static_cast<float>(avg[k]);
    }
    s.frame = n;
    return 0;
}

extern "C" int VSpectrumSize(void) {
    return static_cast<int>(St().result.size());
}

extern "C" float *VSpectrumAddress(void) {
    State &s = St();
    return s.result.empty() ? nullptr : s.result.data();
}
