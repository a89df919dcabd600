/*
 * Turns the master clock's ticks into thermocouple sample packets. Each call to clock adds its
 * ticks to a carried remainder and emits one round per whole ticks_per_sample, with one packet for
 * each bank whose RUN is ON, holding that bank's slice of temperatures. The stamp counts ticks and
 * starts again from 0 once the board's stamp_resets changes. A ticks_per_sample of 0 emits
 * nothing.
 */
#include "sim/tcboard.h"

#include "sim/expmod.h"

#include <stdlib.h>
#include <string.h>

// Floats are copied raw, 4 bytes each, in host byte order.
std::string sim_tc_packet(uint16_t port, uint32_t stamp, const std::vector<float> &values)
{
    std::string data(values.size() * 4, '\0');
    if (!values.empty())
        memcpy(data.data(), values.data(), data.size());
    return sim_data_packet(port, stamp, data);
}

SimThermocoupleBanks::SimThermocoupleBanks(const SimExpBoard &board, int channels) : board_(board), channels_(channels) {}

std::string SimThermocoupleBanks::clock(uint32_t ticks)
{
    std::string out;
    // A counter restarted since the last call: the samples keep their pace, their stamps
    // count from 0 again.
    if (board_.stamp_resets != resets_seen_) {
        resets_seen_ = board_.stamp_resets;
        stamp_ = 0;
    }
    if (ticks_per_sample == 0)
        return out;
    // Leftover ticks carry over: with 4 ticks per sample, clock(10) sends 2 rounds and keeps 2.
    pending_ += ticks;
    while (pending_ >= ticks_per_sample) {
        pending_ -= ticks_per_sample;
        // The stamp advances before sending, so the first round after a reset carries
        // ticks_per_sample, not 0.
        stamp_ += ticks_per_sample;
        struct Bank {
            const char *lun;
            int first, count;
        } banks[2] = {{"BOARD", 0, 8}, {"BOARD", 0, 0}};
        int n = 1;
        if (channels_ > 8) {
            banks[0] = {"BANK_A", 0, 16};
            banks[1] = {"BANK_B", 16, 16};
            n = 2;
        }
        for (int i = 0; i < n; i++) {
            if (board_.get(banks[i].lun, "RUN") != "ON")
                continue;
            // atoi gives port 0 when RUN_PORT is not a number.
            const int port = atoi(board_.get(banks[i].lun, "RUN_PORT").c_str());
            std::vector<float> v(static_cast<size_t>(banks[i].count));
            for (int k = 0; k < banks[i].count; k++)
                v[static_cast<size_t>(k)] = temperatures[banks[i].first + k];
            out += sim_tc_packet(static_cast<uint16_t>(port), stamp_, v);
        }
    }
    return out;
}
