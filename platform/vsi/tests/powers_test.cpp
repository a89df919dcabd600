/*
 * Checks the spectrum library's C calls against frames whose spectrum is known in closed form:
 * constants, sines on and between bins, sums of them, level steps for the running average, and
 * rejected frames. The fixture resets the library's single shared state before and after each
 * test, so no test sees another's average. Take feeds a frame and asserts that it was accepted and
 * that the result holds n / 2 powers. Amp turns power k of the last result into an amplitude. Most
 * tests sweep every frame length the library accepts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "qemmsvsi.h"

namespace {

// Samples a cosine that completes `bin` cycles over n samples. An integer bin lands exactly on
// that transform bin, and a fractional one such as k + 0.5 falls between two bins. The result is
// rounded to float, as real frames are.
std::vector<float> Sine(int n, double amplitude, double bin, double phase, double offset = 0.0) {
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t>(i)] = static_cast<float>(offset + amplitude * std::cos(2.0 * M_PI * bin * i / n + phase));
    return x;
}

// The square root of a power is the amplitude of a sine on that bin. Only valid after a successful
// Take, because the address is null while the size is 0.
double Amp(int k) {
    return std::sqrt(static_cast<double>(VSpectrumAddress()[k]));
}

class Spectrum : public ::testing::Test {
protected:
    // The state is one per process, so a reset on both sides keeps averages from leaking between
    // tests.
    void SetUp() override { VSpectrumReset(); }
    void TearDown() override { VSpectrumReset(); }
    // ASSERT inside a helper ends only this helper on failure; the calling test then goes on with
    // the previous result.
    void Take(const std::vector<float> &x, unsigned long halfLife = 0) {
        ASSERT_EQ(VSpectrumAccumulate(x.data(), static_cast<int>(x.size()), halfLife), 0);
        ASSERT_EQ(VSpectrumSize(), static_cast<int>(x.size()) / 2);
    }
};

TEST_F(Spectrum, NothingBeforeTheFirstFrameAndAfterReset) {
    EXPECT_EQ(VSpectrumSize(), 0);
    EXPECT_EQ(VSpectrumAddress(), nullptr);
    Take(Sine(64, 1.0, 3, 0.0));
    EXPECT_NE(VSpectrumAddress(), nullptr);
    VSpectrumReset();
    EXPECT_EQ(VSpectrumSize(), 0);
    EXPECT_EQ(VSpectrumAddress(), nullptr);
}

// The mean goes to bin 0 as its square, so Amp(0) reads |c|. Removing the mean before windowing
// leaves the other bins near zero at every length from 2 to 2048.
TEST_F(Spectrum, ConstantIsAllInBinZeroForEveryLength) {
    for (const float c : {2.5f, -0.75f}) {
        for (int n = 2; n <= 2048; ++n) {
            SCOPED_TRACE(n);
            Take(std::vector<float>(static_cast<size_t>(n), c));
            EXPECT_NEAR(Amp(0), std::fabs(c), 1e-6 * std::fabs(c));
            double rest = 0.0;
            for (int k = 1; k < n / 2; ++k) rest = std::max(rest, Amp(k));
            ASSERT_LT(rest, 1e-6 * std::fabs(c));
        }
    }
}

// A sine on a bin reads its amplitude there, whatever its phase, and half of it in the
// neighbours the window spreads it to.
TEST_F(Spectrum, SineOnABinReadsItsAmplitudeForEveryLength) {
    const double amplitude = 3.0;
    for (int n = 4; n <= 2048; ++n) {
        const int m = n / 2;
        // Bins 1, about a third of the way up, and m - 1, the edges and the middle of the range.
        for (const int k : {1, std::max(1, m / 3), m - 1}) {
            for (const double phase : {0.0, 1.1, -2.5}) {
                SCOPED_TRACE(testing::Message() << "n " << n << " bin " << k << " phase " << phase);
                Take(Sine(n, amplitude, k, phase));
                ASSERT_NEAR(Amp(k), amplitude, 1e-5 * amplitude);
                // The Hann window spreads a bin into its two neighbours at half amplitude.
                // Neighbours outside 1 .. m - 1 are not checked.
                if (k - 1 > 0) {
                    ASSERT_NEAR(Amp(k - 1), amplitude / 2, 1e-5 * amplitude);
                }
                if (k + 1 < m) {
                    ASSERT_NEAR(Amp(k + 1), amplitude / 2, 1e-5 * amplitude);
                }
                double rest = 0.0;
                for (int j = 1; j < m; ++j) {
                    if (std::abs(j - k) > 1) rest = std::max(rest, Amp(j));
                }
                ASSERT_LT(rest, 1e-5 * amplitude);
            }
        }
    }
}

TEST_F(Spectrum, OffsetAndTwoSinesAreSeparated) {
    for (int n = 16; n <= 2048; ++n) {
        SCOPED_TRACE(n);
        // The bins are far apart, so their windowed spread does not overlap: n = 16 gives bins 2
        // and 6.
        const int k1 = n / 8, k2 = 3 * n / 8;
        std::vector<float> x = Sine(n, 2.0, k1, 0.3, 1.5);
        const std::vector<float> y = Sine(n, 0.5, k2, -1.0);
        for (size_t i = 0; i < x.size(); ++i) x[i] += y[i];
        Take(x);
        ASSERT_NEAR(Amp(0), 1.5, 1e-5);
        ASSERT_NEAR(Amp(k1), 2.0, 2e-5);
        ASSERT_NEAR(Amp(k2), 0.5, 1e-5);
    }
}

TEST_F(Spectrum, SineBetweenBinsPeaksNearItsAmplitude) {
    for (int n = 16; n <= 2048; ++n) {
        SCOPED_TRACE(n);
        // k + 0.5 puts the sine midway between two bins, where the window's scalloping loss is
        // largest, about 0.85 of the amplitude for Hann.
        const int k = std::max(2, n / 6);
        Take(Sine(n, 1.0, k + 0.5, 0.7));
        double peak = 0.0;
        for (int j = 1; j < n / 2; ++j) peak = std::max(peak, Amp(j));
        EXPECT_GE(peak, 0.84);
        EXPECT_LE(peak, 1.0);
    }
}

// The average of the powers: after h frames of a new level the power is half-way from
// the old one.
TEST_F(Spectrum, StepIsHalfWayAfterTheHalfLife) {
    const int n = 256, k = 10;
    const double a = 1.0, b = 3.0;
    for (const unsigned long h : {1ul, 2ul, 7ul, 50ul}) {
        SCOPED_TRACE(h);
        VSpectrumReset();
        Take(Sine(n, a, k, 0.0), h);
        EXPECT_NEAR(Amp(k), a, 1e-5);
        for (unsigned long i = 0; i < h; ++i) Take(Sine(n, b, k, 0.0), h);
        // Compares power rather than amplitude: with a = 1 and b = 3 the average of the powers is
        // (1 + 9) / 2 = 5 after h frames.
        EXPECT_NEAR(VSpectrumAddress()[k], (a * a + b * b) / 2, 1e-4);
    }
}

TEST_F(Spectrum, HalfLifeZeroFollowsAtOnceAndTooLongCountsAsTheLongest) {
    Take(Sine(128, 1.0, 5, 0.0), 0);
    Take(Sine(128, 4.0, 5, 0.0), 0);
    EXPECT_NEAR(Amp(5), 4.0, 1e-5);

    std::vector<float> longest, beyond;
    // Half lives above 100000 clamp to 100000, so all three give identical results.
    for (const unsigned long h : {100000ul, 100001ul, 4000000000ul}) {
        VSpectrumReset();
        Take(Sine(128, 1.0, 5, 0.0), h);
        Take(Sine(128, 4.0, 5, 0.0), h);
        std::vector<float> &into = h == 100000ul ? longest : beyond;
        into.assign(VSpectrumAddress(), VSpectrumAddress() + VSpectrumSize());
        if (h != 100000ul) {
            EXPECT_EQ(beyond, longest) << h;
        }
    }
    // At the longest half life the weight is 1 - 2^(-1/100000), about 6.93e-6. One frame of power
    // 16 after power 1 moves the average by 15 times that, to about 1.0001.
    EXPECT_GT(longest[5], 1.0f);
    EXPECT_LT(longest[5], 1.001f);
}

// A reset or a new frame length starts the average again from the next frame.
TEST_F(Spectrum, ResetAndNewLengthRestartTheAverage) {
    Take(Sine(128, 1.0, 5, 0.0), 1000);
    VSpectrumReset();
    Take(Sine(128, 4.0, 5, 0.0), 1000);
    EXPECT_NEAR(Amp(5), 4.0, 1e-5);
    // A new length starts the average again, as does the return to 128 below, because the stored
    // frame length differs from n.
    Take(Sine(256, 2.0, 9, 0.0), 1000);
    EXPECT_NEAR(Amp(9), 2.0, 1e-5);
    Take(Sine(128, 0.5, 5, 0.0), 1000);
    EXPECT_NEAR(Amp(5), 0.5, 1e-5);
}

TEST_F(Spectrum, BadFramesChangeNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Half life 3 with a 64-sample frame gives 32 powers. These are kept and compared after each
    // rejected call.
    Take(Sine(64, 2.0, 4, 0.0), 3);
    const std::vector<float> before(VSpectrumAddress(), VSpectrumAddress() + VSpectrumSize());
    std::vector<float> good = Sine(2048, 5.0, 4, 0.0);
    std::vector<float> big(2049, 1.0f);
    std::vector<float> withNan = good, withInf = good, withMinusInf = good;
    withNan[100] = nan;
    withInf[0] = inf;
    withMinusInf[2047] = -inf;
    struct Case {
        const char *what;
        const float *x;
        int n;
    } const cases[] = {
        {"null", nullptr, 64},        {"one sample", good.data(), 1}, {"none", good.data(), 0},
        {"negative", good.data(), -4}, {"2049", big.data(), 2049},    {"NaN", withNan.data(), 2048},
        {"inf", withInf.data(), 2048}, {"-inf", withMinusInf.data(), 2048},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VSpectrumAccumulate(c.x, c.n, 3), 1) << c.what;
        // Each rejected call leaves the size and the powers exactly as they were.
        ASSERT_EQ(VSpectrumSize(), 32) << c.what;
        EXPECT_EQ(std::vector<float>(VSpectrumAddress(), VSpectrumAddress() + 32), before) << c.what;
    }
    // The average goes on from where the bad frames left it.
    Take(Sine(64, 2.0, 4, 0.0), 3);
    // The bad calls left the average at power 4; averaging in the same frame keeps it at 4, so the
    // amplitude stays 2.
    EXPECT_NEAR(Amp(4), 2.0, 1e-5);
}

} // namespace
