// The processor board's PC card as the device serves it on the control link: its file
// status, its purge and the card I/O test, with the failures a test can inject. Set on
// a device model (DeviceModel::setPcCard), it answers the model's 'Z' requests.
#pragma once

#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "fakedevice.h"

namespace vesk::testing {

class PcCardModel {
public:
    struct State {
        uint32_t files = 0;      // files on the card
        uint32_t fileBytes = 0;  // bytes of each file
        bool purgeFails = false; // a purge reports an I/O error (the card keeps its files)
        // The I/O test: start refusals per mode (1 write, 2 read, 3 read with verify),
        // blocks done per status poll, device ticks per block, polls that still report
        // busy once the blocks are done, a card file error from this many blocks on
        // (0: none), the verify failures a mode 3 poll reports, and the status poll
        // (counted from 1 over the whole test) on which the device drops the link.
        bool refuse[4] = {false, false, false, false};
        uint32_t blocksPerPoll = 10;
        uint32_t ticksPerBlock = 100;
        uint32_t busyPolls = 0;
        uint32_t errorAtBlock = 0;
        uint32_t errorCode = 0;
        uint32_t verifyFailures = 0;
        uint32_t dropAtPoll = 0;
        uint32_t overshoot = 0; // blocks a finished phase reports beyond those asked for
    };
    State &state() { return state_; }
    std::mutex &mutex() { return mu_; }

    // What the desktop asked, one line each: "status 0 50", "purge 1", "start 1 256 38 1234"
    // (mode, block size, count, tag), "poll 1 abort 0" (mode, the abort word it sent; a
    // poll answered with an error has no abort word: "poll 1").
    std::vector<std::string> requests() const;
    uint32_t polls() const;

    // Serves request `op` of the 'Z' family after its drive name; false closes the link.
    bool serve(uint8_t op, FakeDevice::Io &io);

private:
    void log(std::string line);

    mutable std::mutex mu_;
    State state_;
    std::vector<std::string> requests_;
    int mode_ = 0;         // mode of the test started last; 0 none
    uint32_t blocks_ = 0;  // blocks of that test
    uint32_t done_ = 0;
    uint32_t busyLeft_ = 0;
    uint32_t polls_ = 0;
    bool aborted_ = false;
};

} // namespace vesk::testing
