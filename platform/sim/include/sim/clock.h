// The processor board's master sample clock in the simulated register window.
//
// Attached to the window file, a thread keeps the tick counter register (0x803C) moving
// with real time while the run bit (0x04) of the control register (0x8028) is set: at
// 98304 Hz when bit 0x01 is set, else 100000 Hz, divided by the divider register (0x802E)
// plus one (so 8192 or 10000 ticks a second once the clock is programmed). The counter
// wraps at 65536. The count follows the monotonic clock: a read of the counter through the
// board device interface brings it up to now, and the thread only keeps it moving for
// readers of the window file, so a thread the host schedules late loses no time
// (VESK_SIM_CLOCK_LATE_MS makes it that late on purpose). With VESK_SIM_CLOCK=manual, or
// once frozen, it moves only when a test steps it. Mapping the window through the board
// device interface attaches it.
#pragma once

#include <stdint.h>

#include <string>

// Attaches the clock to the window file at that host path (created when missing); a
// window attached before is let go. 0, or -1 with errno.
int sim_clock_attach(const std::string &window_host_path);
void sim_clock_detach();
// Frozen: the counter stands still except for sim_clock_step. Time before the freeze
// still counts.
void sim_clock_freeze(bool frozen);
// The time the count follows, in microseconds of any steady origin: a test's stepped
// clock; nullptr gives the monotonic clock back.
using SimClockTime = uint64_t (*)();
void sim_clock_set_time_source(SimClockTime now_us);
// The thread comes round ms later than it would (as VESK_SIM_CLOCK_LATE_MS says at attach).
void sim_clock_set_late(unsigned ms);
// Advances the counter by ticks (modulo 65536) when the run bit is set. The ticks
// applied (0 while the clock is stopped), or -1 when no window is attached.
long sim_clock_step(uint32_t ticks);
// The tick rate the registers select now, 0 while the run bit is clear or no window is
// attached.
double sim_clock_rate();
