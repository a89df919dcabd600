// The recorder interface and the GPS clock of the expansion boards that carry them (DIO,
// universal digital and the recorder interface board): the same command sequences on each,
// sent under the server lock. The board module checks its board first.
#pragma once

#include <stdint.h>

#include <source_location>

namespace boards {

// The recorder interface: its clocks before zero, sample rate divider, and enabled.
void recorder_enable(uint32_t slot, uint16_t clocks_before_zero, uint32_t divider);
void recorder_record_mode(uint32_t slot, uint16_t mode);
// Starts the recorder's clock and the board's test; a refused start is a bad request of
// the module named by source.
void recorder_start(uint32_t slot, const char *source,
                    unsigned long line = std::source_location::current().line());
void recorder_stop(uint32_t slot);

// The board's timing from its GPS receiver at the master clock, and back to no drive (a
// quick stop does not reset the board's errors).
void gps_timing_start(uint32_t slot);
void gps_timing_stop(uint32_t slot, uint16_t quick);

} // namespace boards
