// A recorded adapter stream played by simreplay into the real veskserver: the adapter is
// the server's first command-line device ("VBus_1"), and a packet log on port 2345 shows
// every bus message the filters got, with its time.
#include "vesk/testing/server.h"
#include "sim/replay.h"
#include "vesk/testing/helper_process.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char **environ;

namespace {

using vesk::testing::ServerTest;

// The recording is found through the source tree given at build time, so the test does not depend
// on the working directory.
const std::string kRecording = std::string(VESK_SOURCE_DIR) + "/testing/recordings/avt_vpw.rec";

using Helper = vesk::testing::HelperProcess;

TEST(AvtRecording, ParsesIntoTheAdapterBytes)
{
    std::vector<SimChunk> chunks;
    std::string error;
    ASSERT_TRUE(sim_replay_load(kRecording, &chunks, &error)) << error;
    // The recording holds 18 timed chunks; the first is the two-byte status 91 07, and the last is
    // due 61 ms after the start.
    ASSERT_EQ(chunks.size(), 18u);
    EXPECT_EQ(chunks[0].bytes, std::string("\x91\x07", 2));
    EXPECT_EQ(chunks.back().at_ms, 61u);
    // The sum is 2+3+3+9+9+11+3+42+23+26 = 131 bytes, the same count the replay reports as "played
    // 131" in the server test below.
    EXPECT_EQ(sim_replay_bytes(chunks).size(), 2u + 3 + 3 + 9 + 9 + 11 + 3 + 6 * 7 + 23 + 26);
    // Each malformed text must fail with its exact message; lines count from 1, and a time lower
    // than the previous line's is refused.
    struct Bad {
        const char *text;
        const char *error;
    } bad[] = {{"10 9", "line 1: bad hex byte"}, {"5 00\n4 00", "line 2: time goes back"},
               {"x 00", "line 1: no time"}, {"0 \"abc", "line 1: unterminated text"}};
    for (auto &b : bad) {
        EXPECT_FALSE(sim_replay_parse(b.text, &chunks, &error)) << b.text;
        EXPECT_EQ(error, b.error);
    }
    // A trailing \x with no hex digits after it makes the parse fail.
    ASSERT_TRUE(sim_replay_parse("0 \"$GP\\r\\n\" 41 \\x\n", &chunks, &error) == false);
    // Inside quotes, \r, \n and \x7e become bytes; a bare token such as 41 is a hex byte, so the
    // chunk reads "$GP\r\n~A".
    ASSERT_TRUE(sim_replay_parse("0 \"$GP\\r\\n\\x7e\" 41", &chunks, &error)) << error;
    EXPECT_EQ(chunks[0].bytes, "$GP\r\n~A");
    // The result is 12 bytes: 09 00, then the 1 as 01 00, then 0x01020304 low byte first as 04 03
    // 02 01, then the text with its terminating zero.
    EXPECT_EQ(sim_replay_reader_packet(1, 0x01020304, "abc"), std::string("\x09\x00\x01\x00\x04\x03\x02\x01"
                                                                          "abc\x00",
                                                                          12));
}

class AvtReplay : public ServerTest {};

TEST_F(AvtReplay, RecordedStreamDecodesByteExact)
{
    // The replay helper is started before the server so the node exists when the server opens it;
    // --wait-stdin holds the stream back until play() is called.
    Helper replay;
    ASSERT_TRUE(replay.start(root().root(), VESK_SIMREPLAY_PATH,
                             {"--speed", "0", "--wait-stdin", "--node", "/dev/avt0", kRecording}));
    ASSERT_TRUE(start_server({"/dev/avt0"}));
    int fd = vesk::testing::connect_tcp(2345);
    ASSERT_GE(fd, 0);
    // A mask and value of 00 let every message through, so each bus message the adapter reports
    // should show up in the log.
    std::string req = "GET /packetlog?connector=VBus_1&interface=VPW&mask=00&value=00&active=1 HTTP/1.0\r\n\r\n";
    ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    std::string got;
    // The lambda polls in 100 ms steps for at most 20 s and appends whatever arrives to got; it
    // stops early on end of file or a read error, and returns whether the text was seen.
    auto read_until = [&](const std::string &text) {
        char buf[4096];
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 100) == 1) {
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0)
                    break;
                got.append(buf, static_cast<size_t>(n));
            }
        }
        return got.find(text) != std::string::npos;
    };
    // The blank line ends the HTTP header, which means the packet-log filter is in place before
    // any recorded byte is played.
    ASSERT_TRUE(read_until("\r\n\r\n")) << got;
    ASSERT_TRUE(replay.play());
    // The record with 20 data bytes breaks after the 16th with a bare newline; the record as a
    // whole ends with CRLF.
    const std::string last = "RX 6.558300: C0 C1 C2 C3 C4 C5 C6 C7 C8 C9 CA CB CC CD CE CF\nD0 D1 D2 D3\r\n";
    ASSERT_TRUE(read_until(last)) << got << server().log();
    std::string body = got.substr(got.find("\r\n\r\n") + 4);
    std::string rx;
    // Only RX records are kept, so other lines in the body do not disturb the comparison; at
    // resumes at each record's CRLF.
    for (size_t at = 0; (at = body.find("RX ", at)) != std::string::npos;) {
        size_t end = body.find("\r\n", at);
        rx += body.substr(at, end + 2 - at);
        at = end;
    }
    // Two records carry the same time, 6.555100. The stamp jump that the server logs as a
    // regression (0x8020 after 0x0010) does not stop the records after it.
    EXPECT_EQ(rx, "RX 0.010000: 68 6A F1 01 00\r\n"
                  "RX 0.020000: 48 6B 10 41 00\r\n"
                  "RX 0.030000: 48 6B 10 41 0C 1A F8\r\n"
                  "RX 1.638400: 48 6B 10\r\n"
                  "RX 3.276800: 48 6B 11\r\n"
                  "RX 4.915200: 48 6B 12\r\n"
                  "RX 6.552000: 48 6B 13\r\n"
                  "RX 6.555100: 48 6B 14\r\n"
                  "RX 6.555100: 48 6B 15\r\n"
                  "RX 6.556700: A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF\nB0 B1\r\n" +
                      last);
    EXPECT_TRUE(server().wait_log("VBus_1 error: Transmit message too long"));
    EXPECT_TRUE(server().wait_log("[22 0E 05]"));
    EXPECT_TRUE(server().wait_log("VBus_1 Time regression: 0x8020 < 0x0010"));
    // 131 is the total byte count worked out from the chunks in the parse test.
    EXPECT_EQ(replay.line(), "played 131");
    close(fd);
}

// Reads the connection until the text has come (at most 20 s); what came.
std::string read_until(int fd, std::string &got, const std::string &text)
{
    char buf[4096];
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) == 1) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
    }
    return got;
}

TEST_F(AvtReplay, SimulatedAdapterIsSwitchedToCanAndItsMessagesReachTheFilters)
{
    Helper adapter;
    ASSERT_TRUE(adapter.start(root().root(), VESK_SIMAVT_PATH, {"--node", "/dev/avt0"}));
    ASSERT_TRUE(start_server({"/dev/avt0"}));
    int fd = vesk::testing::connect_tcp(2345);
    ASSERT_GE(fd, 0);
    std::string req = "GET /packetlog?connector=VBus_1&interface=CAN&baudrate=500000&mask=00&value=00&active=1 "
                      "HTTP/1.0\r\n\r\n";
    ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    std::string got;
    ASSERT_NE(read_until(fd, got, "\r\n\r\n").find("\r\n\r\n"), std::string::npos) << got;
    // The server switched the adapter to CAN (16) and sent its set-up; the adapter answered
    // all of it, time stamps included.
    ASSERT_TRUE(adapter.say("interface 16"));
    ASSERT_EQ(adapter.line(), "ok") << server().log();
    ASSERT_TRUE(adapter.say("clock 256"));
    ASSERT_EQ(adapter.line(), "ok");
    ASSERT_TRUE(adapter.say("bus 07 E8 03 41 0C 1A"));
    ASSERT_EQ(adapter.line(), "ok");
    ASSERT_TRUE(adapter.say("send 22 0E 05"));
    ASSERT_EQ(adapter.line(), "ok");
    ASSERT_TRUE(adapter.say("clock 384"));
    ASSERT_EQ(adapter.line(), "ok");
    ASSERT_TRUE(adapter.say("bus 07 E8 03 41 0D"));
    ASSERT_EQ(adapter.line(), "ok");
    const std::string want = "RX 0.025600: 07 E8 03 41 0C 1A\r\nRX 0.038400: 07 E8 03 41 0D\r\n";
    read_until(fd, got, want);
    EXPECT_NE(got.find(want), std::string::npos) << got << server().log();
    EXPECT_TRUE(server().wait_log("VBus_1 error: Transmit message too long"));
    close(fd);
}

} // namespace
