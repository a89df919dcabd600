/*
 * Reads one channel's full-scale request from the connection: a kind byte, the board text, a
 * channel byte and, for kinds 9 and 13, a sub-code byte. It records each request as a line,
 * refuses the chosen one, and answers with the minimum and maximum set for that board and channel.
 * All state sits under one mutex.
 */
#include "fullscales.h"

#include "wireread.h"

namespace vesk::testing {

void FullScaleReads::setFullScale(const std::string &board, int channel, float minimum, float maximum) {
    std::lock_guard<std::mutex> lock(mu_);
    scales_[{board, channel}] = {minimum, maximum};
}

// Counts from the next read: 1 refuses the next one, 2 the one after it. Zero or less refuses
// none.
void FullScaleReads::refuseRead(int nth) {
    std::lock_guard<std::mutex> lock(mu_);
    refuseAt_ = nth;
}

std::vector<std::string> FullScaleReads::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

bool FullScaleReads::serveOwn(char, FakeDevice::Io &io, std::string *request, std::string *reply) {
    int kind = 0, channel = 0, sub = -1;
    std::string board;
    if (!wire::readByte(io, &kind) || !wire::readText(io, &board) || !wire::readByte(io, &channel))
        return false;
    // The smart and bridge cards' reads carry which of their answers is asked for.
    if ((kind == 9 || kind == 13) && !wire::readByte(io, &sub))
        return false;
    std::string line = "a " + std::to_string(kind) + " " + board + " " + std::to_string(channel);
    if (sub >= 0)
        line += " " + std::to_string(sub);
    std::lock_guard<std::mutex> lock(mu_);
    // With 2 set, the first read takes it to 1 and is answered, and the second takes it to 0 and
    // is refused. The count then stays 0, so later reads pass.
    const bool refused = refuseAt_ > 0 && --refuseAt_ == 0;
    *request = refused ? "a refused" : line;
    requests_.push_back(*request);
    if (refused)
        return false;
    const auto it = scales_.find({board, channel});
    // A channel never set answers a full scale of 0 to 0.
    const std::pair<float, float> fs = it != scales_.end() ? it->second : std::pair<float, float>{0, 0};
    // Only the full scale is modelled; the channel text of sub-code 2 is empty.
    if (sub == 2) {
        *reply = FakeDevice::cstr("");
        return true;
    }
    *reply = kind == 3 ? FakeDevice::f32(0) + FakeDevice::f32(0) + FakeDevice::f32(0) + FakeDevice::f32(0) : "";
    *reply += FakeDevice::f32(fs.first) + FakeDevice::f32(fs.second);
    return true;
}

} // namespace vesk::testing
