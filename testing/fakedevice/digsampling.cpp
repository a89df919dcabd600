#include "digsampling.h"

#include <stdio.h>

#include "wireread.h"

namespace vesk::testing {

namespace {

// The device list of one connector: its board, then eight mask words and the list's end.
bool readDevices(FakeDevice::Io &io, std::string *board, uint32_t *first) {
    int count = 0;
    std::string masks, end;
    if (!wire::readByte(io, &count) || count != 1 || !wire::readText(io, board) || !io.read(32, &masks) ||
        !io.read(1, &end))
        return false;
    *first = 0;
    for (int i = 3; i >= 0; --i) *first = (*first << 8) | static_cast<uint8_t>(masks[static_cast<size_t>(i)]);
    return true;
}

std::string hex(uint32_t v) {
    char s[16];
    snprintf(s, sizeof s, "%x", v);
    return s;
}

} // namespace

std::vector<std::string> DigitalSampling::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

void DigitalSampling::amplifierBlockSize(const std::string &board, size_t size) {
    std::lock_guard<std::mutex> lock(mu_);
    amplifierSizes_[board] = size;
}

bool DigitalSampling::serveOwn(char letter, FakeDevice::Io &io, std::string *request, std::string *reply) {
    if (letter == 'O') {
        // The measurement clock, switched off and on around the starts that need it.
        int on = 0;
        if (!wire::readByte(io, &on)) return false;
        *request = on == 1 ? "O on" : "O off";
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(*request);
        *reply = std::string(1, '\1');
        return true;
    }
    int kind = 0, option = 0, op = 0;
    std::string board, block;
    uint32_t first = 0;
    if (!wire::readByte(io, &kind)) return false;
    if (letter == 'S' && !wire::readByte(io, &option)) return false;
    if (letter == 'A' && !wire::readByte(io, &op)) return false;
    if (!readDevices(io, &board, &first)) return false;
    // A set amplifier block: range, slope and intercept, five floats, unless the board's
    // blocks are of another size.
    size_t ampSize = 20;
    {
        std::lock_guard<std::mutex> lock(mu_);
        const auto own = amplifierSizes_.find(board);
        if (own != amplifierSizes_.end()) ampSize = own->second;
    }
    if (letter == 'A' && op == 2 && !io.read(ampSize, &block)) return false;
    std::string line(1, letter);
    line += " " + std::to_string(kind) + " " + board + " " + hex(first);
    if (letter == 'S') line += " option " + std::to_string(option);
    {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(line);
    }
    *request = line;
    // A start, a stop or a setting answers 0 when done, as the device does.
    *reply = std::string(1, '\0');
    return true;
}

} // namespace vesk::testing
