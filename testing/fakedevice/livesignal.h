// A test signal of the fake device: an offset and a sine whose frequency is counted in
// cycles per sample, so that a frame of N samples holds a whole number of periods when
// the frequency is k / N. Sample i of a read is the signal at i.
#pragma once

#include <cmath>
#include <cstddef>

namespace vesk::testing {

struct Signal {
    double offset = 0.0;
    double amplitude = 0.0;
    double cyclesPerSample = 0.0;
    double phase = 0.0; // radians

    double at(size_t i) const {
        return offset + amplitude * std::sin(2.0 * M_PI * cyclesPerSample * static_cast<double>(i) + phase);
    }
    static Signal constant(double value) { return Signal{value, 0.0, 0.0, 0.0}; }
};

} // namespace vesk::testing
