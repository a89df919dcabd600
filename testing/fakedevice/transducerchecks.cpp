/*
 * Answers the desktop's transducer-check requests, keyed by the request's letter: 'D' goes to
 * DataCheckModel, and every other letter goes to a handler that reads the request's bytes through
 * wire and devices(), records it as one text line in requests_, and builds the reply from the
 * intercepts, values and shunts the test set. A handler that returns false leaves the request
 * unanswered. All shared state is under mu_. reset() reads its delay and clock under the lock,
 * then waits on the SteppedClock with the lock released.
 */
#include "transducerchecks.h"

#include <string.h>

#include <chrono>
#include <thread>

#include "wireread.h"

namespace vesk::testing {

void TransducerChecks::setIntercept(const std::string &board, int channel, float intercept) {
    std::lock_guard<std::mutex> lock(mu_);
    intercepts_[{board, channel}] = intercept;
}

// A channel that was never set, written or rezeroed reads 0, the same default the amplifier read
// reports.
float TransducerChecks::intercept(const std::string &board, int channel) const {
    std::lock_guard<std::mutex> lock(mu_);
    const auto it = intercepts_.find({board, channel});
    return it != intercepts_.end() ? it->second : 0.0f;
}

void TransducerChecks::setValue(const std::string &board, int channel, float value) {
    std::lock_guard<std::mutex> lock(mu_);
    values_[{board, channel}] = value;
}

void TransducerChecks::setShunt(const std::string &board, int channel, float unshunted, float shunted) {
    std::lock_guard<std::mutex> lock(mu_);
    shunts_[{board, channel}] = {unshunted, shunted};
}

// group() counts this down on each 'V' request; 0 or a negative value never fails a read.
void TransducerChecks::failValueRead(int nth) {
    std::lock_guard<std::mutex> lock(mu_);
    failValueAt_ = nth;
}

void TransducerChecks::refuseReset(bool refuse) {
    std::lock_guard<std::mutex> lock(mu_);
    refuseReset_ = refuse;
}

// With ms 0 or a null clock, reset() answers at once.
void TransducerChecks::answerResetAfter(uint32_t ms, SteppedClock *clock) {
    std::lock_guard<std::mutex> lock(mu_);
    resetDelay_ = ms;
    clock_ = clock;
}

std::vector<std::string> TransducerChecks::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

void TransducerChecks::clear() {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.clear();
}

// The high-level and smart high-level boards' blocks are longer; the virtual kinds'
// are not modelled.
size_t TransducerChecks::blockSize(int kind) { return kind == 2 || kind == 9 ? 24 : 20; }

// A letter not matched here reaches group(), which serves 'V', 'S', 's', 'O' and '0'.
bool TransducerChecks::serve(char letter, FakeDevice::Io &io, std::string *request, std::string *reply) {
    if (letter == 'D')
        return DataCheckModel::serve(letter, io, request, reply);
    if (letter == 'A')
        return amplifier(io, request, reply);
    if (letter == 'C')
        return shunt(io, request, reply);
    if (letter == 'T')
        return records(io, request, reply);
    if (letter == 'L')
        return reset(request, reply);
    return group(letter, io, request, reply);
}

// The reset is recorded before the refusal check, so a refused reset still shows "L" in
// requests().
bool TransducerChecks::reset(std::string *request, std::string *reply) {
    *request = "L";
    uint32_t delay = 0;
    SteppedClock *clock = nullptr;
    {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(*request);
        if (refuseReset_)
            return false;
        delay = resetDelay_;
        clock = clock_;
    }
    // The wait runs with mu_ released, so setters and requests() are not blocked during the hold.
    if (delay != 0 && clock != nullptr) {
        // The clock ends the hold: it moves to the answer's time when the desktop waits
        // long enough, or drops it when the desktop gave up first.
        clock->answerAt(clock->now() + delay);
        // The 20 s real-time limit keeps the device thread from hanging when the clock never takes
        // the answer.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (clock->answerPending() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // This runs whether the wait ended because the answer was taken or because the limit
        // passed.
        clock->answerAt(0);
    }
    *reply = FakeDevice::u8(0);
    return true;
}

bool TransducerChecks::records(FakeDevice::Io &io, std::string *request, std::string *reply) {
    int kind = 0, op = 0, count = 0;
    // Only kind 3 is modelled; any other kind returns false before the device list is read.
    if (!wire::readByte(io, &kind) || !wire::readByte(io, &op) || !wire::readByte(io, &count) || kind != 3)
        return false;
    std::string line = "T " + std::to_string(kind) + " " + std::to_string(op);
    std::vector<std::pair<std::string, int>> bits;
    std::string blocks;
    // Each listed channel carries 152 bytes, which are read and discarded; two channels consume
    // 304 bytes.
    if (!devices(io, count, &line, &bits) || !io.read(bits.size() * kLowLevelRecord, &blocks))
        return false;
    *request = line;
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(line);
    *reply = FakeDevice::u8(0);
    return true;
}

bool TransducerChecks::amplifier(FakeDevice::Io &io, std::string *request, std::string *reply) {
    int kind = 0, op = 0, count = 0;
    if (!wire::readByte(io, &kind) || !wire::readByte(io, &op) || !wire::readByte(io, &count))
        return false;
    // Operation 1 is a read ("get"); any other operation is recorded as "set" followed by its
    // number.
    std::string line = "A " + std::to_string(kind) + (op == 1 ? " get" : " set " + std::to_string(op));
    std::vector<std::pair<std::string, int>> bits;
    if (!devices(io, count, &line, &bits))
        return false;
    const size_t size = blockSize(kind);
    *request = line;
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(line);
    // Gives one zero-filled block per channel in device-list order; two kind-2 channels give 2 x
    // 24 = 48 bytes.
    if (op == 1) {
        for (const auto &b : bits) {
            std::string block(size, '\0');
            block.replace(8, 4, FakeDevice::f32(1.0f));
            const auto it = intercepts_.find(b);
            block.replace(12, 4, FakeDevice::f32(it != intercepts_.end() ? it->second : 0.0f));
            *reply += block;
        }
        return true;
    }
    // Of each block, only the little-endian float at byte 12 is kept, its bits copied into a
    // float. A short block returns false after earlier channels were already stored.
    for (const auto &b : bits) {
        std::string block;
        if (!io.read(size, &block))
            return false;
        float v = 0;
        const uint32_t raw = wire::le32(block, 12);
        memcpy(&v, &raw, sizeof v);
        intercepts_[b] = v;
    }
    *reply = FakeDevice::u8(0);
    return true;
}

// Each device is a NUL-terminated board name followed by 32 mask bytes: 8 words of 32 bits, 256
// channels. Bit b of word w is channel 32w+b, so word 0 = 0x60 yields channels 5 and 6.
bool TransducerChecks::devices(FakeDevice::Io &io, int count, std::string *line,
                               std::vector<std::pair<std::string, int>> *bits) {
    for (int d = 0; d < count; ++d) {
        std::string board, masks;
        if (!wire::readText(io, &board) || !io.read(32, &masks))
            return false;
        for (int w = 0; w < 8; ++w) {
            const uint32_t word = wire::le32(masks, static_cast<size_t>(4 * w));
            for (int b = 0; b < 32; ++b)
                if (word & (1u << b)) {
                    bits->push_back({board, 32 * w + b});
                    *line += " " + board + ":" + std::to_string(32 * w + b);
                }
        }
    }
    std::string end;
    // The end byte must arrive, but its value is not checked.
    return io.read(1, &end);
}

bool TransducerChecks::group(char letter, FakeDevice::Io &io, std::string *request, std::string *reply) {
    int kind = 0;
    if (!wire::readByte(io, &kind))
        return false;
    std::string line = std::string(1, letter) + " " + std::to_string(kind);
    // 'O' carries only its kind byte and no device list.
    if (letter == 'O') {
        *request = line;
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(line);
        // The device answers the clock switch with 1.
        *reply = FakeDevice::u8(1);
        return true;
    }
    int mode = 0, count = 0;
    // The start's option, and the read mode of the kinds whose value reads carry one.
    const bool hasMode = letter == 'S' || (letter == 'V' && (kind == 3 || kind == 9 || kind == 13));
    if (hasMode) {
        if (!wire::readByte(io, &mode))
            return false;
        line += " " + std::to_string(mode);
    }
    std::vector<std::pair<std::string, int>> bits;
    if (!wire::readByte(io, &count) || !devices(io, count, &line, &bits))
        return false;
    *request = line;
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(line);
    if (letter == 'V') {
        // With failValueRead(2), the first 'V' decrements the count to 1 and is answered; the
        // second reaches 0 and returns false, already recorded.
        if (failValueAt_ > 0 && --failValueAt_ == 0)
            return false;
        for (const auto &b : bits) {
            const auto it = values_.find(b);
            reply->append(FakeDevice::f32(it != values_.end() ? it->second : 0.0f));
        }
        return true;
    }
    // The intercept becomes the negated set value, e.g. value 2.5 gives intercept -2.5; values_
    // itself is unchanged.
    if (letter == '0')
        for (const auto &b : bits) {
            const auto it = values_.find(b);
            intercepts_[b] = -(it != values_.end() ? it->second : 0.0f);
        }
    *reply = FakeDevice::u8(0);
    return true;
}

bool TransducerChecks::shunt(FakeDevice::Io &io, std::string *request, std::string *reply) {
    int sub = 0, kind = 0, count = 0;
    uint16_t channels = 0;
    if (!wire::readByte(io, &sub) || !wire::readByte(io, &kind) || !wire::readByte(io, &count) ||
        !wire::readU16(io, &channels))
        return false;
    std::string line = "C " + std::to_string(sub) + " " + std::to_string(kind);
    std::vector<std::pair<std::string, int>> bits;
    // The count of channels in the header must equal the bits the masks select, or the request
    // fails.
    if (!devices(io, count, &line, &bits) || bits.size() != channels)
        return false;
    line += " shunt";
    // Each channel sends a 7-byte record; only byte 1 is used, read as signed, so 0xFF is recorded
    // as -1.
    for (size_t i = 0; i < bits.size(); ++i) {
        std::string r;
        if (!io.read(7, &r))
            return false;
        line += " " + std::to_string(static_cast<int8_t>(r[1]));
    }
    *request = line;
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(line);
    for (const auto &b : bits) {
        const auto it = shunts_.find(b);
        const std::pair<float, float> v = it != shunts_.end() ? it->second : std::pair<float, float>{0.0f, 0.0f};
        *reply += FakeDevice::f32(0.0f) + FakeDevice::f32(v.first) + FakeDevice::f32(v.second) + FakeDevice::u16(0) +
                  FakeDevice::u32(0);
    }
    return true;
}

} // namespace vesk::testing
