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
