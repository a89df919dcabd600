// Plays a recording (sim/replay.h) to a server as an instrument or adapter would:
//
//   simreplay [--speed X] [--packets PORT] [--clock RATE] [--wait-stdin]
//             (--node DEVICE_PATH | --pty DEVICE_PATH) RECORDING
//
// --node listens at the board reader node's host path (under VESK_ROOT) and plays to the
// server that opens it; --pty makes a pseudo-terminal and puts a link to it at the device
// path, as a serial port. "ready" is printed once the server may open it, "played N" after
// the last chunk. With --wait-stdin the play starts at the first line on standard input
// and the program ends when standard input closes; otherwise it ends when the peer goes.
// What the server writes is read and dropped. --packets wraps every chunk as a packet of
// the serial reader device on that port, stamped with the master clock (--clock, 10000).
#include "sim/devices.h"
#include "sim/replay.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

int usage()
{
    fprintf(stderr, "usage: simreplay [--speed X] [--packets PORT] [--clock RATE] [--wait-stdin] "
                    "(--node DEVICE_PATH | --pty DEVICE_PATH) RECORDING\n");
    return 2;
}

std::string host_path(const std::string &device_path)
{
    const char *root = getenv("VESK_ROOT");
    return std::string(root ? root : "") + device_path;
}

bool wait_line()
{
    char ch;
    for (;;) {
        ssize_t n = read(0, &ch, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (ch == '\n')
            return true;
    }
}

// Drops what the peer writes until it goes or (with stdin) standard input closes.
void hold(int fd, bool on_stdin)
{
    char buf[4096];
    for (;;) {
        struct pollfd p[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(p, on_stdin ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[0].revents) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EIO))
                return;
        }
        if (on_stdin && p[1].revents) {
            ssize_t n = read(0, buf, sizeof buf);
            if (n <= 0)
                return;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    SimReplayOptions o;
    std::string node, pty, recording;
    bool wait_stdin = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        const char *v = nullptr;
        if (a == "--speed" && (v = next()))
            o.speed = atof(v);
        else if (a == "--packets" && (v = next())) {
            o.packets = true;
            o.port = static_cast<uint16_t>(atoi(v));
        } else if (a == "--clock" && (v = next()))
            o.clock_rate = atof(v);
        else if (a == "--wait-stdin")
            wait_stdin = true;
        else if (a == "--node" && (v = next()))
            node = v;
        else if (a == "--pty" && (v = next()))
            pty = v;
        else if (a[0] != '-' && recording.empty())
            recording = a;
        else
            return usage();
    }
    if (recording.empty() || node.empty() == pty.empty() || !(o.speed >= 0))
        return usage();
    std::vector<SimChunk> chunks;
    std::string error;
    if (!sim_replay_load(recording, &chunks, &error)) {
        fprintf(stderr, "simreplay: %s\n", error.c_str());
        return 1;
    }
    int fd = -1;
    if (!node.empty()) {
        int l = sim_reader_listen(host_path(node));
        if (l < 0) {
            perror("simreplay: listen");
            return 1;
        }
        printf("ready\n");
        fflush(stdout);
        fd = accept(l, nullptr, nullptr);
        close(l);
        if (fd < 0) {
            perror("simreplay: accept");
            return 1;
        }
    } else {
        fd = posix_openpt(O_RDWR | O_NOCTTY);
        if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
            perror("simreplay: pty");
            return 1;
        }
        std::string link = host_path(pty);
        unlink(link.c_str());
        if (symlink(ptsname(fd), link.c_str()) != 0) {
            perror("simreplay: link");
            return 1;
        }
        printf("ready\n");
        fflush(stdout);
    }
    if (wait_stdin && !wait_line())
        return 0;
    long n = sim_replay_play(fd, chunks, o);
    if (n < 0) {
        perror("simreplay: write");
        return 1;
    }
    printf("played %ld\n", n);
    fflush(stdout);
    hold(fd, wait_stdin);
    close(fd);
    return 0;
}
