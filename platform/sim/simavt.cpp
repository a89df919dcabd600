// The simulated vehicle-bus adapter (sim/avtadapter.h) for a server in another process:
//
//   simavt [--firmware V] [--loader] --node DEVICE_PATH
//
// listens at the board reader node's host path (under VESK_ROOT), prints "ready", and
// plays the adapter for the server that opens the node until standard input closes or the
// server goes. Lines on standard input make the adapter speak:
//   bus HEX...      a bus message with these data bytes (stamped when stamps are on)
//   send HEX...     raw bytes
//   clock N         the adapter's time counter for the next bus messages
//   interface N     waits (at most 10 s) until the server has switched it to interface N
//                   and everything it sent is answered
// Each line is answered with "ok" (or "error") once done.
#include "sim/avtadapter.h"
#include "sim/devices.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

bool hex_bytes(std::istringstream &in, std::vector<uint8_t> *out)
{
    std::string word;
    while (in >> word) {
        char *end = nullptr;
        unsigned long v = strtoul(word.c_str(), &end, 16);
        if (!end || *end || v > 0xFF)
            return false;
        out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::string node;
    long firmware = 0x43;
    bool loader = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--node" && i + 1 < argc)
            node = argv[++i];
        else if (a == "--firmware" && i + 1 < argc)
            firmware = strtol(argv[++i], nullptr, 0);
        else if (a == "--loader")
            loader = true;
        else
        {
            node.clear();
            break;
        }
    }
    if (node.empty() || firmware < 0 || firmware > 255) {
        fprintf(stderr, "usage: simavt [--firmware V] [--loader] --node DEVICE_PATH\n");
        return 2;
    }
    const char *root = getenv("VESK_ROOT");
    std::string host = std::string(root ? root : "") + node;
    int l = sim_reader_listen(host);
    if (l < 0) {
        perror("simavt: listen");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    int fd = accept(l, nullptr, nullptr);
    close(l);
    if (fd < 0) {
        perror("simavt: accept");
        return 1;
    }
    SimAvtAdapter adapter(host, fd);
    adapter.set_firmware(static_cast<uint8_t>(firmware));
    adapter.set_boot_in_loader(loader);
    adapter.start();
    std::string line;
    char ch;
    for (;;) {
        ssize_t n = read(0, &ch, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (ch != '\n') {
            line += ch;
            continue;
        }
        std::istringstream in(line);
        line.clear();
        std::string verb;
        in >> verb;
        std::vector<uint8_t> bytes;
        bool ok = false;
        if (verb == "bus" && hex_bytes(in, &bytes))
            ok = adapter.send_bus(bytes);
        else if (verb == "send" && hex_bytes(in, &bytes))
            ok = adapter.send(bytes);
        else if (verb == "clock") {
            long v = -1;
            in >> v;
            ok = v >= 0 && v <= 0xFFFF;
            if (ok)
                adapter.set_clock(static_cast<uint16_t>(v));
        } else if (verb == "interface") {
            int want = -1;
            in >> want;
            for (int i = 0; i < 1000 && !ok; i++) {
                ok = adapter.interface_code() == want && adapter.idle();
                if (!ok)
                    usleep(10000);
            }
        }
        printf("%s\n", ok ? "ok" : "error");
        fflush(stdout);
    }
    adapter.stop();
    return 0;
}
