// A recorded adapter stream played by simreplay into the real veskserver: the adapter is
// the server's first command-line device ("VBus_1"), and a packet log on port 2345 shows
// every bus message the filters got, with its time.
#include "vesk/testing/server.h"
#include "sim/replay.h"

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

extern char **environ;

namespace {

using vesk::testing::ServerTest;

const std::string kRecording = std::string(VESK_SOURCE_DIR) + "/testing/recordings/avt_vpw.rec";

// simreplay on a reader node, started with its standard input and output on pipes.
class Replay {
public:
    bool start(const std::string &root, const std::string &node, const std::string &recording)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        setenv("VESK_ROOT", root.c_str(), 1);
        std::string prog = VESK_SIMREPLAY_PATH;
        const char *argv[] = {prog.c_str(), "--speed", "0", "--wait-stdin", "--node", node.c_str(),
                              recording.c_str(), nullptr};
        int rc = posix_spawn(&pid_, prog.c_str(), &fa, nullptr, const_cast<char **>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        unsetenv("VESK_ROOT");
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        return rc == 0 && line() == "ready";
    }
    ~Replay()
    {
        if (to_ >= 0)
            close(to_);
        if (from_ >= 0)
            close(from_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool play() { return write(to_, "\n", 1) == 1; }
    // One line of its output, within 10 s.
    std::string line()
    {
        std::string s;
        char ch;
        struct pollfd p = {from_, POLLIN, 0};
        while (poll(&p, 1, 10000) == 1 && read(from_, &ch, 1) == 1 && ch != '\n')
            s += ch;
        return s;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

TEST(AvtRecording, ParsesIntoTheAdapterBytes)
{
    std::vector<SimChunk> chunks;
    std::string error;
    ASSERT_TRUE(sim_replay_load(kRecording, &chunks, &error)) << error;
    ASSERT_EQ(chunks.size(), 18u);
    EXPECT_EQ(chunks[0].bytes, std::string("\x91\x07", 2));
    EXPECT_EQ(chunks.back().at_ms, 61u);
    EXPECT_EQ(sim_replay_bytes(chunks).size(), 2u + 3 + 3 + 9 + 9 + 11 + 3 + 6 * 7 + 23 + 26);
    struct Bad {
        const char *text;
        const char *error;
    } bad[] = {{"10 9", "line 1: bad hex byte"}, {"5 00\n4 00", "line 2: time goes back"},
               {"x 00", "line 1: no time"}, {"0 \"abc", "line 1: unterminated text"}};
    for (auto &b : bad) {
        EXPECT_FALSE(sim_replay_parse(b.text, &chunks, &error)) << b.text;
        EXPECT_EQ(error, b.error);
    }
    ASSERT_TRUE(sim_replay_parse("0 \"$GP\\r\\n\" 41 \\x\n", &chunks, &error) == false);
    ASSERT_TRUE(sim_replay_parse("0 \"$GP\\r\\n\\x7e\" 41", &chunks, &error)) << error;
    EXPECT_EQ(chunks[0].bytes, "$GP\r\n~A");
    EXPECT_EQ(sim_replay_reader_packet(1, 0x01020304, "abc"), std::string("\x09\x00\x01\x00\x04\x03\x02\x01"
                                                                          "abc\x00",
                                                                          12));
}

class AvtReplay : public ServerTest {};

TEST_F(AvtReplay, RecordedStreamDecodesByteExact)
{
    Replay replay;
    ASSERT_TRUE(replay.start(root().root(), "/dev/avt0", kRecording));
    ASSERT_TRUE(start_server({"/dev/avt0"}));
    int fd = vesk::testing::connect_tcp(2345);
    ASSERT_GE(fd, 0);
    std::string req = "GET /packetlog?connector=VBus_1&interface=VPW&mask=00&value=00&active=1 HTTP/1.0\r\n\r\n";
    ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    std::string got;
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
    ASSERT_TRUE(read_until("\r\n\r\n")) << got;
    ASSERT_TRUE(replay.play());
    const std::string last = "RX 6.558300: C0 C1 C2 C3 C4 C5 C6 C7 C8 C9 CA CB CC CD CE CF\nD0 D1 D2 D3\r\n";
    ASSERT_TRUE(read_until(last)) << got << server().log();
    std::string body = got.substr(got.find("\r\n\r\n") + 4);
    std::string rx;
    for (size_t at = 0; (at = body.find("RX ", at)) != std::string::npos;) {
        size_t end = body.find("\r\n", at);
        rx += body.substr(at, end + 2 - at);
        at = end;
    }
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
    EXPECT_EQ(replay.line(), "played 131");
    close(fd);
}

} // namespace
