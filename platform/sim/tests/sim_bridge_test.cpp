// The bridge board model's shunts (what the server's shunt calibration measures) and the
// samples its running channels send as the master clock moves.
#include "sim/expboard.h"
#include "sim/expmod.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

std::string ask(SimExpBoard &board, const std::string &command)
{
    std::string out = board.feed(sim_packet(0xFF03, command));
    std::string last;
    for (const SimPacket &p : sim_split_packets(out))
        last = sim_packet_text(p);
    return last;
}

TEST(SimBridgeShunt, ShuntMovesTheInputByWhatTheExcitedBridgeGives)
{
    struct Case {
        const char *level;       // "EXCITATION_LEVEL"
        const char *exc_offset;  // the board's deviation of that excitation
        const char *shunt, *shunt_offset, *direction;
        double ohms;             // bridge arms
        double volts;            // the input's move
    } cases[] = {
        {"10V", "0", "100K", "0", "DOWNSCALE", 350, -10.0 * 350 / (2 * (350 + 200000.0))},
        {"10V", "0", "100K", "0", "UPSCALE", 350, 10.0 * 350 / (2 * (350 + 200000.0))},
        {"5V", "0", "50K", "0", "UPSCALE", 120, 5.0 * 120 / (2 * (120 + 100000.0))},
        {"5V", "0.02", "200K", "-150", "DOWNSCALE", 1000, -5.02 * 1000 / (2 * (1000 + 2 * 199850.0))},
        {"10V", "-0.1", "500K", "25", "UPSCALE", 350, 9.9 * 350 / (2 * (350 + 2 * 500025.0))},
        {"10V", "0", "OFF", "0", "UPSCALE", 350, 0},  // switched out
        {"OFF", "0", "100K", "0", "UPSCALE", 350, 0}, // no excitation, nothing to shunt
        {"10V", "0", "100K", "0", "UPSCALE", 0, 0},   // no bridge on the channel
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.level) + " " + c.shunt + " " + c.direction);
        SimExpBoard board;
        board.bridge_ohms[4] = c.ohms;
        board.set("BRG_AIN", "EXCITATION_5V_OFFSET", c.exc_offset, 4);
        board.set("BRG_AIN", "EXCITATION_10V_OFFSET", c.exc_offset, 4);
        for (const char *k : {"SHUNT_RESISTANCE_50K_OFFSET", "SHUNT_RESISTANCE_100K_OFFSET",
                              "SHUNT_RESISTANCE_200K_OFFSET", "SHUNT_RESISTANCE_500K_OFFSET"})
            board.set("BRG_AIN", k, c.shunt_offset, 4);
        EXPECT_EQ(ask(board, std::string("SET LUN=BRG_AIN EXCITATION_LEVEL=") + c.level + " CHANNEL=4"), "ERRNO=OK");
        EXPECT_EQ(ask(board, std::string("SET LUN=BRG_AIN CHANNEL=4 SHUNT_DIRECTION=") + c.direction), "ERRNO=OK");
        EXPECT_EQ(ask(board, std::string("SET LUN=BRG_AIN CHANNEL=4 SHUNT=") + c.shunt), "ERRNO=OK");
        EXPECT_NEAR(board.shunt_volts(4), c.volts, 1e-12);
        // Only the shunted channel moves.
        EXPECT_EQ(board.shunt_volts(3), 0.0);
        EXPECT_EQ(board.shunt_volts(5), 0.0);
    }
}

TEST(SimBridgeShunt, CountsFollowTheShuntInAndOut)
{
    SimExpBoard board;
    board.input_volts[0] = 0.01;
    board.input_volts[1] = 0.01;
    ask(board, "SET LUN=BRG_AIN EXCITATION_LEVEL=10V CHANNEL=0");
    ask(board, "SET LUN=BRG_AIN EXCITATION_LEVEL=10V CHANNEL=1");
    // A window of +-20 mV, as the server's locate step asks for small signals.
    ASSERT_EQ(ask(board, "CENTER LUN=BRG_AIN CHANNEL=0 REQUESTED_FS_UPPER_LIMIT=0.02 REQUESTED_FS_LOWER_LIMIT=-0.02"),
              "ERRNO=OK");
    const double per_count = 0.04 / 65535.0;
    const int16_t before = board.count_of(0);
    EXPECT_NEAR(before * per_count, 0.01, per_count);
    const double shift = 10.0 * 350 / (2 * (350 + 200000.0)); // about 8.7 mV
    ask(board, "SET LUN=BRG_AIN CHANNEL=0 SHUNT_DIRECTION=DOWNSCALE");
    ask(board, "SET LUN=BRG_AIN CHANNEL=0 SHUNT=100K");
    EXPECT_NEAR(board.count_of(0) * per_count, 0.01 - shift, per_count);
    // The samples the running channel sends carry the shunted input.
    ask(board, "SET LUN=BRG_AIN CHANNEL=0 RUN_PORT=7");
    ask(board, "SET LUN=BRG_AIN CHANNEL=0 RUN=ON");
    std::string data = board.clock(4);
    std::vector<SimPacket> packets = sim_split_packets(data);
    ASSERT_EQ(packets.size(), 1u);
    ASSERT_EQ(packets[0].port, 7);
    ASSERT_EQ(packets[0].payload.size(), 4u + 8u);
    for (size_t i = 4; i < packets[0].payload.size(); i += 2) {
        const auto lo = static_cast<uint8_t>(packets[0].payload[i]), hi = static_cast<uint8_t>(packets[0].payload[i + 1]);
        EXPECT_EQ(static_cast<int16_t>(lo | hi << 8), board.count_of(0));
    }
    ask(board, "SET LUN=BRG_AIN CHANNEL=0 SHUNT=OFF");
    EXPECT_EQ(board.count_of(0), before);
    EXPECT_EQ(board.shunt_volts(1), 0.0);
}

// The samples of one clock's data packets, by port.
std::map<int, std::vector<int16_t>> samples_by_port(std::string data)
{
    std::map<int, std::vector<int16_t>> out;
    for (const SimPacket &p : sim_split_packets(data))
        for (size_t i = 4; i + 1 < p.payload.size(); i += 2) {
            const auto lo = static_cast<uint8_t>(p.payload[i]), hi = static_cast<uint8_t>(p.payload[i + 1]);
            out[p.port].push_back(static_cast<int16_t>(lo | hi << 8));
        }
    return out;
}

// Every running channel sends one sample per decimation of the ticks (the rest carried to
// the next clock), each the count of its input as the board stands when the clock moves:
// what changed between two clocks (input, centring, shunt, decimation) shows in the next
// stretch whole and in the one before not at all, on the changed channel alone.
TEST(SimBridgeSamples, EachStretchCarriesTheCountOfItsOwnClock)
{
    struct Case {
        const char *what;
        const char *command; // sent between the clocks (none: the change is the input's)
        double volts;        // the new input of channel 2 when no command is sent
        int decimation;      // channel 2's after the change
    } cases[] = {
        {"input", nullptr, -0.75, 1},
        {"centred", "CENTER LUN=BRG_AIN CHANNEL=2 REQUESTED_FS_UPPER_LIMIT=0.5 REQUESTED_FS_LOWER_LIMIT=-1.5", 0.25, 1},
        {"shunted", "SET LUN=BRG_AIN CHANNEL=2 SHUNT=50K", 0.25, 1},
        {"decimated", "FILTER_SET LUN=BRG_AIN CHANNEL=2 FILTER_INDEX=0 DECIMATION_FACTOR=3 COEFFICIENT_SET=0", 0.25, 3},
    };
    constexpr int kChannels = 16;
    constexpr uint32_t kTicks = 200;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SimExpBoard board;
        for (int ch = 0; ch < kChannels; ch++) {
            board.input_volts[static_cast<size_t>(ch)] = 0.1 * ch - 0.55;
            ask(board, "SET LUN=BRG_AIN CHANNEL=" + std::to_string(ch) + " RUN_PORT=" + std::to_string(ch));
        }
        board.input_volts[2] = 0.25;
        ask(board, "SET LUN=BRG_AIN EXCITATION_LEVEL=10V CHANNEL=2");
        ask(board, "SET LUN=BRG_AIN CHANNEL=2 SHUNT_DIRECTION=UPSCALE");
        ask(board, "SET LUN=BRG_AIN CHANNEL=ALL RUN=ON");
        std::vector<int16_t> before(kChannels);
        for (int ch = 0; ch < kChannels; ch++)
            before[static_cast<size_t>(ch)] = board.count_of(ch);
        auto first = samples_by_port(board.clock(kTicks));
        if (c.command)
            EXPECT_EQ(ask(board, c.command), "ERRNO=OK");
        else
            board.input_volts[2] = c.volts;
        const int16_t after = board.count_of(2);
        // A decimation moves the pace, not the count.
        if (c.decimation == 1) {
            ASSERT_NE(after, before[2]);
        }
        auto second = samples_by_port(board.clock(kTicks));
        for (int ch = 0; ch < kChannels; ch++) {
            SCOPED_TRACE(ch);
            const auto &a = first[ch], &b = second[ch];
            ASSERT_EQ(a.size(), kTicks);
            const size_t want = ch == 2 && c.decimation > 1 ? kTicks / c.decimation : kTicks;
            ASSERT_EQ(b.size(), want);
            for (int16_t v : a)
                ASSERT_EQ(v, before[static_cast<size_t>(ch)]);
            for (int16_t v : b)
                ASSERT_EQ(v, ch == 2 ? after : before[static_cast<size_t>(ch)]);
        }
    }
}

} // namespace
