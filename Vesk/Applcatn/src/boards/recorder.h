// The recorder interface and the GPS clock of the expansion boards that carry them (DIO,
// universal digital and the recorder interface board): the same command sequences on each,
// sent under the server lock. The board module checks its board first.
#pragma once

#include <stdint.h>

namespace boards {

// The recorder interface: its clocks before zero, sample rate divider, and enabled.
void recorder_enable(uint32_t slot, uint16_t clocks_before_zero, uint32_t divider);
void recorder_record_mode(uint32_t slot, uint16_t mode);
// Starts the recorder's clock and the board's test; a refused start is a bad request of
// the module named by source.
void recorder_start(uint32_t slot, const char *source,
                    unsigned long line = __builtin_LINE());
void recorder_stop(uint32_t slot);

// The board's timing from its GPS receiver at the master clock, and back to no drive (a
// quick stop does not reset the board's errors).
void gps_timing_start(uint32_t slot);
void gps_timing_stop(uint32_t slot, uint16_t quick);

} // namespace boards

// The exported recorder interface and GPS clock operations of a board module whose names
// begin with PREFIX, as its header declares them (PREFIX_dravon_enable, _dravon_set_record_mode,
// _dravon_start, _dravon_stop and _start_gps_timing): each checks the board with GET_BOARD
// first and reports under SOURCE.
#define BOARD_RECORDER_OPERATIONS(PREFIX, GET_BOARD, SOURCE)                                         \
    extern "C" void PREFIX##_dravon_enable(uint32_t slot, uint16_t clocks_before_zero, uint32_t divider) \
    {                                                                                                \
        if (GET_BOARD(slot))                                                                         \
            boards::recorder_enable(slot, clocks_before_zero, divider);                              \
    }                                                                                                \
    extern "C" void PREFIX##_dravon_set_record_mode(uint32_t slot, uint16_t mode)                    \
    {                                                                                                \
        if (GET_BOARD(slot))                                                                         \
            boards::recorder_record_mode(slot, mode);                                                \
    }                                                                                                \
    extern "C" void PREFIX##_dravon_start(uint32_t slot)                                             \
    {                                                                                                \
        if (GET_BOARD(slot))                                                                         \
            boards::recorder_start(slot, SOURCE);                                                    \
    }                                                                                                \
    extern "C" void PREFIX##_dravon_stop(uint32_t slot)                                              \
    {                                                                                                \
        if (GET_BOARD(slot))                                                                         \
            boards::recorder_stop(slot);                                                             \
    }                                                                                                \
    extern "C" void PREFIX##_start_gps_timing(uint32_t slot)                                         \
    {                                                                                                \
        if (GET_BOARD(slot))                                                                         \
            boards::gps_timing_start(slot);                                                          \
    }
