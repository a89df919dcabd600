// The thermocouple banks' time stamps: the server restarts the board's counter before it
// starts the banks, and its data queue places every sample by that stamp.
#include "sim/expboard.h"
#include "sim/expmod.h"
#include "sim/tcboard.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <utility>
#include <vector>

namespace {

void command(SimExpBoard &board, const std::string &text) { board.feed(sim_packet(0xFF03, text)); }

// (port, stamp, first value) of each data packet.
struct Sample {
    uint16_t port;
    uint32_t stamp;
    float first;
    bool operator==(const Sample &o) const { return port == o.port && stamp == o.stamp && first == o.first; }
};

std::vector<Sample> samples(std::string out)
{
    std::vector<Sample> s;
    for (const SimPacket &p : sim_split_packets(out)) {
        if (p.payload.size() < 8)
            continue;
        const auto *b = reinterpret_cast<const unsigned char *>(p.payload.data());
        float v;
        memcpy(&v, b + 4, 4);
        s.push_back({p.port, b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24, v});
    }
    return s;
}

TEST(SimThermocoupleBanks, StampsCountFromTheCounterRestart)
{
    struct Case {
        const char *what;
        int channels;
        std::vector<std::string> start;
        std::vector<Sample> expected;
    } cases[] = {
        {"isolated board restarted",
         8,
         {"SET RUN=OFF", "SET TIMESTAMP_COUNTER=0", "SET RUN_PORT=1 RUN=ON"},
         {{1, 1000, 25}, {1, 2000, 25}}},
        {"standard board restarted",
         32,
         {"SET TIMESTAMP_COUNTER=0", "SET LUN=BANK_A RUN_PORT=1 RUN=ON", "SET LUN=BANK_B RUN_PORT=2 RUN=ON"},
         {{1, 1000, 25}, {2, 1000, 21}, {1, 2000, 25}, {2, 2000, 21}}},
        // Started without a restart: the counter runs on from the board's power-up.
        {"isolated board not restarted", 8, {"SET RUN_PORT=1 RUN=ON"}, {{1, 6000, 25}, {1, 7000, 25}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SimExpBoard board(c.channels);
        SimThermocoupleBanks banks(board, c.channels);
        banks.temperatures[0] = 25;
        banks.temperatures[16] = 21;
        // The board has been up a while, idle, before the server starts its banks.
        EXPECT_TRUE(banks.clock(5000).empty());
        for (const std::string &t : c.start)
            command(board, t);
        EXPECT_EQ(samples(banks.clock(2000)), c.expected);
    }
}

} // namespace
