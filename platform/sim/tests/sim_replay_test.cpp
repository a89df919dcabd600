// simreplay on a serial port: the recording's bytes come out of the pseudo-terminal it
// links at the device path, as they were recorded, or packed as the serial reader's packets.
#include "sim/replay.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

extern char **environ;

namespace sim_replay_test {

namespace fs = std::filesystem;

// Collects bytes until at least want have come, a poll waits 10 seconds with nothing, or read
// returns 0 or an error; the result may be shorter than want, or longer, since each read takes up
// to 256 bytes.
std::string read_for(int fd, size_t want)
{
    std::string got;
    char buf[256];
    struct pollfd p = {fd, POLLIN, 0};
    while (got.size() < want && poll(&p, 1, 10000) == 1) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

TEST(SimReplay, PlaysThroughAPseudoTerminal)
{
    char tmpl[] = "/tmp/vesk-replay-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string root = tmpl;
    fs::create_directories(root + "/dev");
    std::string rec = root + "/gps.rec";
    // The third line's quoted text and the hex bytes 41 0D 0A join into "07.038,N*3A\r\n", which
    // completes the second sentence in want.
    std::ofstream(rec) << "# two sentences, the second split\n"
                          "0 \"$GPGLL,4807.038,N,01131.000,E*1D\\r\\n\"\n"
                          "5 \"$GPGLL,48\"\n"
                          "9 \"07.038,N*3\" 41 0D 0A\n";
    const std::string want = "$GPGLL,4807.038,N,01131.000,E*1D\r\n$GPGLL,4807.038,N*3A\r\n";
    for (bool packets : {false, true}) {
        SCOPED_TRACE(packets);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        setenv("VESK_ROOT", root.c_str(), 1);
        std::string prog = VESK_SIMREPLAY_PATH;
        // With --wait-stdin, the test writes a byte to stdin only after the port is in raw mode.
        std::vector<const char *> argv = {prog.c_str(), "--wait-stdin", "--speed", "0", "--pty", "/dev/ttyS0"};
        if (packets)
            argv.insert(argv.end(), {"--packets", "1", "--clock", "1000"});
        argv.push_back(rec.c_str());
        argv.push_back(nullptr);
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &fa, nullptr, const_cast<char **>(argv.data()), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        // The child already holds its own copy of the environment, so unsetting here only keeps
        // the variable from leaking into later tests.
        unsetenv("VESK_ROOT");
        close(out[1]);
        close(in[0]);
        // The port is opened only after "ready", once the pty should be linked at the device path.
        EXPECT_EQ(read_for(out[0], 6), "ready\n");
        int port = open((root + "/dev/ttyS0").c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(port, 0);
        struct termios t;
        ASSERT_EQ(tcgetattr(port, &t), 0);
        // Raw mode stops the line discipline from turning "\r" into "\n" or holding bytes until a
        // line ends, either of which would change what is read.
        cfmakeraw(&t);
        ASSERT_EQ(tcsetattr(port, TCSANOW, &t), 0);
        ASSERT_EQ(write(in[1], "\n", 1), 1);
        if (!packets) {
            EXPECT_EQ(read_for(port, want.size()), want);
        } else {
            // There is one packet for each recorded line, stamped with that line's time (0, 5 and
            // 9); the first 34 bytes of want are exactly the first sentence, "\r\n" included.
            std::string p = sim_replay_reader_packet(1, 0, want.substr(0, 34)) +
                            sim_replay_reader_packet(1, 5, "$GPGLL,48") +
                            sim_replay_reader_packet(1, 9, "07.038,N*3A\r\n");
            EXPECT_EQ(read_for(port, p.size()), p);
        }
        close(in[1]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        close(port);
        close(out[0]);
    }
    fs::remove_all(root);
}

}  // namespace sim_replay_test
