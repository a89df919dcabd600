// A benchmark that runs among the tests only has to show that it still runs: its figures
// mean nothing there (sanitizers, a token time). The tests set VESK_BENCH_TOKEN, and each
// benchmark then takes a small size of its work and the fewest iterations it allows; every
// benchmark still runs and still checks what it read or wrote.
#pragma once

#include <cstdlib>

namespace vesk_bench {

inline bool token() {
    static const bool on = std::getenv("VESK_BENCH_TOKEN") != nullptr;
    return on;
}

// `full` in a measuring run, `small` in a token one.
template <class T>
T sized(T full, T small) {
    return token() ? small : full;
}

} // namespace vesk_bench
