// The DIO, universal digital and recorder interface firmware chosen by a rack row's kind:
// their answers, refusals of units they do not have, and the data they send.
#include "sim/digboards.h"
#include "sim/expmod.h"
#include "sim/rack.h"

#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace sim_digboards_test {

SimRackBoard spec(const char *kind, const char *app = "", const char *gps = "", const char *db = "")
{
    SimRackBoard b;
    b.kind = kind;
    b.app_name = app;
    b.gps_model = gps;
    b.db_serial = db;
    return b;
}

// The answer lines of one command, the ERRNO last.
std::vector<std::string> ask(SimExpBoard &board, const std::string &command)
{
    // The command goes to the board as one packet on port 0xFF01. feed returns the reply bytes at
    // once, which are split back into packets and turned into text lines in the order sent.
    std::string out = board.feed(sim_packet(0xFF01, command));
    std::vector<std::string> lines;
    for (const SimPacket &p : sim_split_packets(out))
        lines.push_back(sim_packet_text(p));
    return lines;
}

TEST(SimDigitalBoards, KindChoosesTheFirmware)
{
    // Each kind pairs a unit its firmware accepts with the next one it refuses with ERRNO=3. For
    // example, kind 22 takes IO_BANK_C but not IO_BANK_D, kind 4118 stops at IO_BANK_A, and kind
    // 24 at IOC8.
    struct Case {
        const char *kind;
        const char *ok_unit, *bad_unit;
    } cases[] = {{"22", "IO_BANK_C", "IO_BANK_D"}, {"4118", "IO_BANK_A", "IO_BANK_B"},
                 {"24", "IOC8", "IOC9"},           {"4120", "IOC4", "IOC5"},
                 {"20", "MDINTF", "IO_BANK_A"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        SimExpBoard board;
        board.firmware = sim_make_firmware(board, spec(c.kind));
        // The assertion stops the case before ask would reach a board with no firmware.
        ASSERT_NE(board.firmware, nullptr);
        EXPECT_EQ(ask(board, std::string("SET LUN=") + c.ok_unit + " SHUTDOWN=OFF").back(), "ERRNO=OK");
        EXPECT_EQ(ask(board, std::string("SET LUN=") + c.bad_unit + " SHUTDOWN=OFF").back(), "ERRNO=3");
    }
    SimExpBoard bridge;
    // Kind 23 gets no firmware at all, so sim_make_firmware returns null.
    EXPECT_EQ(sim_make_firmware(bridge, spec("23")), nullptr);
    SimExpBoard daughter;
    // With a daughter-board serial, kind 24 accepts IOC16, although IOC9 is refused without one.
    daughter.firmware = sim_make_firmware(daughter, spec("24", "", "", "DBUDB-3"));
    EXPECT_EQ(ask(daughter, "SET LUN=IOC16 SHUTDOWN=OFF").back(), "ERRNO=OK");
}

TEST(SimDigitalBoards, DioReportsItsApplicationAndSendsScansOnItsPorts)
{
    SimExpBoard board;
    board.firmware = sim_make_firmware(board, spec("22", "DIO_2VBC", "GPS18x"));
    // The cast holds only because kind 22 builds a SimDioFirmware. It gives the test direct access
    // to the banks' state.
    auto &fw = static_cast<SimDioFirmware &>(*board.firmware);
    EXPECT_EQ(ask(board, "GET NAME=APP_NAME"), (std::vector<std::string>{"APP_NAME=DIO_2VBC", "ERRNO=OK"}));
    EXPECT_EQ(ask(board, "GET LUN=GPS NAME=MODEL").front(), "MODEL=GPS18x");
    // Pulse counter on IO_BANK_B: a divider of 100, channel 4 preset to 7, sent on port 257.
    ask(board, "SET LUN=IO_BANK_B PULSE_COUNTER_SAMPLE_RATE_DIVIDER=100");
    ask(board, "SET LUN=IO_BANK_B CHANNEL=4 PULSE_COUNTER_REGISTER=7");
    ask(board, "SET LUN=IO_BANK_B PULSE_COUNTER_PORT=257 PULSE_COUNTER_RUN=ON");
    ask(board, "SET LUN=IO_BANK_B INPUT_SAMPLE_RATE_DIVIDER=50");
    // The input word is set before the input run starts. It should come out little-endian, 0x01
    // and then 0x80.
    fw.bank[1].input_word = 0x8001;
    ask(board, "SET LUN=IO_BANK_B INPUT_PORT=1 INPUT_RUN=ON");
    // 300 ticks at a divider of 100 give 3 counter scans, and at a divider of 50 give 6 input
    // words.
    std::string out = board.clock(300);
    std::string carry = out;
    size_t scans = 0, words = 0;
    for (const SimPacket &p : sim_split_packets(carry)) {
        // The first 4 bytes of each payload are the time stamp, so the data start at offset 4.
        std::string data = p.payload.substr(4);
        if (p.port == 257) {
            ASSERT_EQ(data.size() % 24, 0u);
            uint32_t count;
            // Each scan is 24 bytes long, and channel 4's count sits at offset 16. Only the first
            // scan of each packet is checked: it should be 7 plus 5 for every scan in earlier
            // packets.
            memcpy(&count, data.data() + 16, 4);
            EXPECT_EQ(count, 7u + 5u * static_cast<uint32_t>(scans));
            scans += data.size() / 24;
        } else if (p.port == 1) {
            EXPECT_EQ(static_cast<unsigned char>(data[0]), 0x01);
            EXPECT_EQ(static_cast<unsigned char>(data[1]), 0x80);
            words += data.size() / 2;
        }
    }
    EXPECT_EQ(scans, 3u);
    EXPECT_EQ(words, 6u);
    // A sink value other than ON is refused. ON is stored as text, and bank[0] is IO_BANK_A just
    // as bank[1] is IO_BANK_B.
    EXPECT_EQ(ask(board, "SET LUN=IO_BANK_A CHANNEL=2 OUTPUT_SINK=MAYBE").back(), "ERRNO=3");
    ask(board, "SET LUN=IO_BANK_A CHANNEL=2 OUTPUT_SINK=ON");
    EXPECT_EQ(fw.bank[0].sinks[2], "ON");
}

// A period counter's first word is a count of clock ticks, which a device divides by: it
// is never 0, from the first sample on. An event counter starts at its register.
TEST(SimDigitalBoards, UniversalCountersSendPeriodsAndEvents)
{
    struct Case {
        const char *mode;
        uint32_t first;
        size_t bytes; // per sample
    } cases[] = {{"PERIOD", 1, 8}, {"EVENT", 0, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        SimExpBoard board;
        board.firmware = sim_make_firmware(board, spec("24"));
        ASSERT_EQ(ask(board, "SET LUN=IOC1 CHANNEL=0 PULSE_COUNTER_SAMPLE_RATE_DIVIDER=100").back(), "ERRNO=OK");
        // The mode is set after the divider and before the run, with each step checked.
        ASSERT_EQ(ask(board, std::string("SET LUN=IOC1 CHANNEL=0 PULSE_COUNTER_MODE=") + c.mode).back(), "ERRNO=OK");
        ASSERT_EQ(ask(board, "SET LUN=IOC1 CHANNEL=0 PULSE_COUNTER_PORT=300 PULSE_COUNTER_RUN=ON").back(), "ERRNO=OK");
        // 300 ticks at a divider of 100 give the 3 samples expected.
        std::string out = board.clock(300);
        std::vector<uint32_t> counts;
        for (const SimPacket &p : sim_split_packets(out)) {
            ASSERT_EQ(p.port, 300);
            const std::string data = p.payload.substr(4);
            ASSERT_EQ(data.size() % c.bytes, 0u);
            // Only the first 4-byte word of each sample is read. A period sample carries a second
            // word that is skipped.
            for (size_t at = 0; at < data.size(); at += c.bytes) {
                uint32_t n;
                memcpy(&n, data.data() + at, 4);
                counts.push_back(n);
            }
        }
        ASSERT_EQ(counts.size(), 3u);
        for (size_t k = 0; k < counts.size(); k++)
            EXPECT_EQ(counts[k], c.first + k);
    }
}

// "SET ... TIMESTAMP_COUNTER=0" restarts the board's time stamps from 0, whichever unit
// it names: the data that follow carry the ticks since, and a GPS edge keeps its place in
// the board's time.
TEST(SimDigitalBoards, TheTimeStampCounterRestartsOnItsReset)
{
    struct Case {
        const char *name, *kind;
        std::vector<std::string> setup;
        const char *reset;
        std::set<uint32_t> stamps; // of the data sent in the 1200 ticks after the reset
    } cases[] = {
        {"dio inputs", "22",
         {"SET LUN=IO_BANK_B INPUT_SAMPLE_RATE_DIVIDER=50", "SET LUN=IO_BANK_B INPUT_PORT=1 INPUT_RUN=ON"},
         "SET LUN=IO_BANK_B TIMESTAMP_COUNTER=0", {1200}},
        {"udb counter", "24",
         {"SET LUN=IOC1 CHANNEL=0 PULSE_COUNTER_SAMPLE_RATE_DIVIDER=100",
          "SET LUN=IOC1 CHANNEL=0 PULSE_COUNTER_PORT=5 PULSE_COUNTER_RUN=ON"},
         "SET LUN=IOC1 TIMESTAMP_COUNTER=0", {1200}},
        // A heartbeat every 100 ticks and a PPS edge every 1000: the next one was 500 ticks
        // ahead at the reset, and still is.
        {"gps timing", "22",
         {"SET LUN=BOARD HEARTBEAT_INTERVAL=10", "SET LUN=GPS RX_PORT=300 RUN=ON"},
         "SET LUN=GPS TIMESTAMP_COUNTER=0", {500, 1200}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SimExpBoard board;
        board.firmware = sim_make_firmware(board, spec(c.kind, "DIO_2VBC", "GPS18x"));
        ASSERT_NE(board.firmware, nullptr);
        // Only the GPS case gets PPS edges, set up before any command is sent.
        if (std::string(c.name) == "gps timing")
            static_cast<SimDioFirmware &>(*board.firmware).gps_pps(1000, 1000);
        for (const std::string &cmd : c.setup)
            ASSERT_EQ(ask(board, cmd).back(), "ERRNO=OK") << cmd;
        // The reset comes 5500 ticks in, so the next PPS edge at 6000 is 500 ticks away, matching
        // the stamp 500 expected.
        board.clock(5500);
        ASSERT_EQ(ask(board, c.reset).back(), "ERRNO=OK");
        std::string out = board.clock(1200);
        std::set<uint32_t> stamps;
        // The set drops duplicates, so {1200} means every packet from the 1200 ticks after the
        // reset carries the stamp 1200.
        for (const SimPacket &p : sim_split_packets(out)) {
            ASSERT_GE(p.payload.size(), 4u);
            uint32_t stamp;
            memcpy(&stamp, p.payload.data(), 4);
            stamps.insert(stamp);
        }
        EXPECT_EQ(stamps, c.stamps);
    }
}

TEST(SimDigitalBoards, RecorderInterfaceRefusesTheStartOnDemand)
{
    SimExpBoard board;
    board.firmware = sim_make_firmware(board, spec("20"));
    // The reference reaches the recorder held inside the kind-20 firmware, so its flags can be
    // changed between commands.
    auto &rec = static_cast<SimMdiFirmware &>(*board.firmware).recorder;
    EXPECT_EQ(ask(board, "TEST_START").back(), "ERRNO=OK");
    rec.refuse_test_start = true;
    EXPECT_EQ(ask(board, "TEST_START").back(), "ERRNO=3");
    // The count includes the refused start, so refusing a start still counts as a call.
    EXPECT_EQ(rec.test_starts, 2);
    // The number in the command is stored as an integer on the recorder.
    ask(board, "SET CLOCKS_BEFORE_ZERO=10240");
    EXPECT_EQ(rec.clocks_before_zero, 10240);
}

TEST(SimDigitalBoards, RackRowsCarryApplicationAndGpsModel)
{
    char dir[] = "/tmp/simdig-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/rack.tab";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // A header row names the tab-separated columns, followed by one data row.
    fputs("name\tkind\tdevice\tapp_name\tgps_model\nDIO_4\t22\t/dev/vesk/dio4\tDIO\tGPS18x\n", f);
    fclose(f);
    std::vector<SimRackBoard> boards;
    std::string error;
    ASSERT_TRUE(sim_rack_read(path, &boards, &error)) << error;
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0].app_name, "DIO");
    EXPECT_EQ(boards[0].gps_model, "GPS18x");
    remove(path.c_str());
    rmdir(dir);
}

}  // namespace sim_digboards_test
