// The simulated bridge board's data as the master clock moves: 1, 4 and 16 channels
// running at the full master clock, one second of ticks a pass, in the loop timer's
// steps. Items are samples sent: the time per sample should stay flat with the number of
// channels, and one second of the whole board must take well under a second, or the
// board falls behind the clock and its answers to commands wait behind its data.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <string>

#include "benchtoken.h"
#include "sim/expboard.h"
#include "sim/expmod.h"

namespace {

void BM_BridgeBoardClock(benchmark::State &state)
{
    const int running = static_cast<int>(state.range(0));
    SimExpBoard board;
    for (int ch = 0; ch < running; ch++) {
        board.input_volts[static_cast<size_t>(ch)] = 0.1 * ch - 0.5;
        const std::string c = std::to_string(ch);
        board.feed(sim_packet(0xFF03, "SET LUN=BRG_AIN CHANNEL=" + c + " RUN_PORT=" + c + " RUN=ON"));
    }
    // The loop timer's 25 steps a second at the master clock of 10000 ticks a second.
    const uint32_t steps = vesk_bench::sized(25u, 2u), per_step = board.master_clock / 25;
    uint64_t bytes = 0;
    for (auto _ : state)
        for (uint32_t i = 0; i < steps; i++)
            bytes += board.clock(per_step).size();
    const uint64_t samples = static_cast<uint64_t>(state.iterations()) * steps * per_step * running;
    // Eight bytes of header a packet of up to eight samples: nothing may go missing.
    if (bytes < samples * 2 || bytes > samples * 3)
        state.SkipWithError("the board did not send one sample a tick per channel");
    state.SetItemsProcessed(static_cast<int64_t>(samples));
}
BENCHMARK(BM_BridgeBoardClock)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

} // namespace
