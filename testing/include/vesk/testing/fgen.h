// The device's function generator as the tests compute it: the phase steps by 1 / period
// from 0, exactly in float, so a stored or captured value equals the generator's bit for bit.
#pragma once

#include <math.h>
#include <stdint.h>

namespace vesk::testing {

inline float fgen_value(bool sine, float scale, float offset, uint32_t period, uint64_t i)
{
    constexpr float kTwoPi = 6.28318530718f;
    const float phi = static_cast<float>(i % period) * (1.0f / static_cast<float>(period));
    if (sine)
        return scale * sinf(kTwoPi * phi) + offset;
    return phi <= 0.5f ? offset - scale : offset + scale;
}

} // namespace vesk::testing

#include <vector>

namespace vesk::testing {

// The generator's first n values as the device makes them for any period: its phase is a
// float that grows by the step and wraps at 1, so with a step that is not exact in binary
// the edges of a square wave wander by a sample from period to period.
inline std::vector<float> fgen_sequence(bool sine, float scale, float offset, double period, double duty_percent,
                                        size_t n)
{
    constexpr float kTwoPi = 6.28318530718f;
    const float step = static_cast<float>(1.0 / period);
    const float duty = static_cast<float>(duty_percent / 100.0);
    std::vector<float> out;
    out.reserve(n);
    float phase = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        const float phi = phase;
        out.push_back(sine ? scale * sinf(kTwoPi * phi) + offset : (phi <= duty ? offset - scale : offset + scale));
        phase = phi + step;
        if (phase >= 1.0f)
            phase -= 1.0f;
    }
    return out;
}

} // namespace vesk::testing
