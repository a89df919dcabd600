// The digital boards' sampling of one connector for the device model's control sub-link:
// the sampling start ('S') and stop ('s'), the counters' amplifier block ('A') and the
// measurement clock switch around a start ('O'), recorded in order and acknowledged. Every other request goes to the next extension
// (a board stack, for the board queries and the transducer blocks before a start).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "chained.h"
#include "devicemodel.h"

namespace vesk::testing {

class DigitalSampling : public ChainedExtension {
public:
    explicit DigitalSampling(DeviceModel::Extension *next = nullptr) : ChainedExtension("SsAO", next) {}

    // The requests, one line each: "S 1 MPB1 2 option 0", "s 1 MPB1 2", "A 1 MPB1 8"
    // (kind, board and its first mask word in hex; the start's option), "O off", "O on".
    std::vector<std::string> requests() const;
    // The board's amplifier blocks ('A') are `size` bytes instead of the counters' 20
    // (the virtual modules' 28, for instance).
    void amplifierBlockSize(const std::string &board, size_t size);

private:
    bool serveOwn(char letter, FakeDevice::Io &io, std::string *request, std::string *reply) override;
    mutable std::mutex mu_;
    std::vector<std::string> requests_;
    std::map<std::string, size_t> amplifierSizes_;
};

} // namespace vesk::testing
