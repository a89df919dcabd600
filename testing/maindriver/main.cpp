// vesk_maindriver: the main job's desktop session against a running "veskserver -qem".
//
//   vesk_maindriver [--address A] [--port P] [--root VESK_ROOT] [--yubinfo PATH]
//                   [--no-card] [--poll-ms N]
//
// The address defaults to VESK_LINK_ADDRESS (the address the server listens on), else
// 127.0.0.1. The device's own timer runs; the driver waits --poll-ms (default 40, one
// timer tick) between status polls. The setup names the unit by that address (its node
// name). Exit status 0 when the whole job passed, 1 otherwise.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <iostream>
#include <string>

#include "linkjob.h"

int main(int argc, char **argv)
{
    vesk::linkjob::Options o;
    if (const char *a = getenv("VESK_LINK_ADDRESS"); a && *a)
        o.address = a;
    long poll_ms = 40;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "vesk_maindriver: " << arg << " needs a value\n";
                exit(2);
            }
            return argv[++i];
        };
        if (arg == "--address")
            o.address = value();
        else if (arg == "--port")
            o.port = static_cast<uint16_t>(strtoul(value().c_str(), nullptr, 10));
        else if (arg == "--root")
            o.root = value();
        else if (arg == "--yubinfo")
            o.yubinfo = value();
        else if (arg == "--no-card")
            o.card = false;
        else if (arg == "--poll-ms")
            poll_ms = strtol(value().c_str(), nullptr, 10);
        else {
            std::cerr << "vesk_maindriver: unknown argument " << arg << "\n";
            return 2;
        }
    }
    // The desktop names the unit by the address it reaches it at.
    o.node_name = o.address;
    o.step = [poll_ms] {
        struct timespec t = {poll_ms / 1000, (poll_ms % 1000) * 1000000};
        nanosleep(&t, nullptr);
    };
    o.out = &std::cout;
    const vesk::linkjob::Result r = vesk::linkjob::run(o);
    if (!r.ok) {
        std::cout << "driver: FAILED with " << r.errors.size() << " error(s)\n";
        return 1;
    }
    std::cout << "driver: the main job passed\n";
    return 0;
}
