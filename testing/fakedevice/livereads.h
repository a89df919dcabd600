// A model of the device's control sub-link for the live displays: single values and
// groups of values ('V'), sample buffers ('B'), the bit-wise digital word ('v'), and the
// stop ('s'), start ('S') and amplifier ('A') requests, which it records in order. Every
// value comes from a signal: one per board and channel (the channel of a buffer read,
// the bit of a device mask in a value read, counted from 0 across the mask's words),
// else the default signal. A value read takes the signal at the count of value reads so
// far; a buffer read gives samples 0 to n - 1.
//
// A failure is asked for by the request's number (from 1, all requests of all
// connections counted): that request is read and the connection closed without an
// answer.
#pragma once

#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fakedevice.h"
#include "livesignal.h"

namespace vesk::testing {

class LiveReadModel : public FakeDevice::Responder {
public:
    void setSignal(const std::string &board, int channel, Signal s);
    void setDefault(Signal s);
    void setWord(uint16_t word);
    // 0: never.
    void failAt(int request);

    // The requests received, one line each: "V 13 BRG1:2", "B 3 LLB1:4 512", "v 1 MPB1",
    // "s 3 LLB1:4", "A 3 2 LLB1:4", "S 3 0 LLB1:4" (kind, then mode or option where the
    // request has one, then board:bit of each device bit, or board:channel).
    std::vector<std::string> requests() const;
    // The amplifier blocks received, in order.
    std::vector<std::string> amplifierBlocks() const;
    int count() const;
    void clear();

    void serve(const std::string &application, FakeDevice::Io &io) override;

private:
    bool request(FakeDevice::Io &io, char letter);
    bool devices(FakeDevice::Io &io, int count, std::string *line, std::vector<std::pair<std::string, int>> *bits);
    double value(const std::string &board, int channel, size_t i) const;

    mutable std::mutex mu_;
    std::map<std::pair<std::string, int>, Signal> signals_;
    Signal default_;
    uint16_t word_ = 0;
    int failAt_ = 0;
    int count_ = 0;
    size_t reads_ = 0;
    std::vector<std::string> requests_;
    std::vector<std::string> blocks_;
};

} // namespace vesk::testing
