// The thermocouple banks of a simulated thermocouple board: while the board's store says a
// bank runs ("RUN=ON", on the port of "RUN_PORT"), every ticks_per_sample master clock
// ticks the bank sends one data packet holding a float per channel (8 on the isolated
// board, 16 per bank on the standard one; bank B on the second port), stamped with the
// board's time stamp counter, which "SET TIMESTAMP_COUNTER=0" restarts. An open
// thermocouple reads -1000000.
#pragma once

#include "sim/expboard.h"

#include <stdint.h>

#include <string>
#include <vector>

// One bank packet: the time stamp, then the values as little-endian floats.
std::string sim_tc_packet(uint16_t port, uint32_t stamp, const std::vector<float> &values);

class SimThermocoupleBanks {
public:
    SimThermocoupleBanks(const SimExpBoard &board, int channels);
    float temperatures[32] = {};
    uint32_t ticks_per_sample = 1000;
    // The packets that fall due in the next ticks.
    std::string clock(uint32_t ticks);

private:
    const SimExpBoard &board_;
    int channels_;
    uint32_t pending_ = 0, stamp_ = 0, resets_seen_ = 0;
};
