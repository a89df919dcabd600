// vesk_maindriver: the main job's run on a booted "veskserver -qem", through the test
// library's host functions.
//
//   vesk_maindriver [--setup FILE] [--root VESK_ROOT] [--yubinfo PATH] [--work DIR]
//                   [--continue] [--poll-ms N]
//
// The setup defaults to testing/mainjob/generators.qem. The device is reached at
// VESK_LINK_ADDRESS, else 127.0.0.1. --continue runs the test the desktop program already
// initialised on the device. The device's own timer runs; the driver waits --poll-ms
// (default 40, one timer tick) between status polls. The working directory (default: a
// new scratch directory, removed after) receives the user ini file and the data sets.
// Exit status 0 when the whole job passed, 1 otherwise.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "maindriver.h"

int main(int argc, char **argv)
{
    vesk::maindriver::Options o;
    o.setup = MAINJOB_SETUP;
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
        if (arg == "--setup")
            o.setup = value();
        else if (arg == "--root")
            o.root = value();
        else if (arg == "--yubinfo")
            o.yubinfo = value();
        else if (arg == "--work")
            o.work = value();
        else if (arg == "--continue")
            o.continue_test = true;
        else if (arg == "--poll-ms")
            poll_ms = strtol(value().c_str(), nullptr, 10);
        else {
            std::cerr << "vesk_maindriver: unknown argument " << arg << "\n";
            return 2;
        }
    }
    std::string scratch;
    if (o.work.empty()) {
        char tmpl[] = "/tmp/vesk-mainjob-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            std::cerr << "vesk_maindriver: no scratch directory: " << strerror(errno) << "\n";
            return 1;
        }
        o.work = scratch = tmpl;
    }
    o.setup = std::filesystem::absolute(o.setup).string();
    o.install = o.work + "/install";
    std::string why;
    if (!vesk::maindriver::make_installation(o.install, &why)) {
        std::cerr << "vesk_maindriver: " << why << "\n";
        return 1;
    }
    o.libraries = vesk::maindriver::built_libraries();
    o.step = [poll_ms] {
        struct timespec t = {poll_ms / 1000, (poll_ms % 1000) * 1000000};
        nanosleep(&t, nullptr);
    };
    o.out = &std::cout;
    std::cout << "main job: the test library drives " << o.setup << " on the device at " << o.address << "\n";
    const vesk::maindriver::Result r = vesk::maindriver::run(o);
    if (!scratch.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(scratch, ec);
    }
    if (!r.ok) {
        std::cout << "main job: the run FAILED with " << r.errors.size() << " error(s)\n";
        return 1;
    }
    std::cout << "main job: the run passed\n";
    return 0;
}
