/*
 * Serves the live-display sub-link. After sending its version text, serve reads one request letter
 * at a time, and request parses the rest of that request by letter and kind, logs one line for it
 * and answers from the configured signals, the digital word or a status byte. The setters and
 * readers share every field with the serving thread under mu_. request takes the lock only after
 * the whole request has been read, so a test can configure or inspect the model while a connection
 * waits for input. A failed read, an unknown letter or an oversized buffer ends the connection
 * without an answer.
 */
#include "livereads.h"

#include "wireread.h"

namespace vesk::testing {

namespace {

using wire::le32;
using wire::readByte;
using wire::readText;
using wire::readU32;

// The kinds whose value reads carry a read mode, and whose buffer reads name one channel
// of a board with a sample form word.
bool HasMode(int kind) { return kind == 3 || kind == 9 || kind == 13; }

} // namespace

void LiveReadModel::setSignal(const std::string &board, int channel, Signal s) {
    std::lock_guard<std::mutex> lock(mu_);
    signals_[{board, channel}] = s;
}
void LiveReadModel::setDefault(Signal s) {
    std::lock_guard<std::mutex> lock(mu_);
    default_ = s;
}
void LiveReadModel::setWord(uint16_t word) {
    std::lock_guard<std::mutex> lock(mu_);
    word_ = word;
}
void LiveReadModel::failAt(int request) {
    std::lock_guard<std::mutex> lock(mu_);
    failAt_ = request;
}
std::vector<std::string> LiveReadModel::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}
std::vector<std::string> LiveReadModel::amplifierBlocks() const {
    std::lock_guard<std::mutex> lock(mu_);
    return blocks_;
}
int LiveReadModel::count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return count_;
}
void LiveReadModel::clear() {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.clear();
    blocks_.clear();
    count_ = 0;
    // reads_ is reset too, so the next value read starts again at sample 0 of each signal;
    // signals, the default, the word and the failure number are kept.
    reads_ = 0;
}

// Called only with mu_ held by request. A board and channel never set fall back to default_, and i
// is the sample index passed to Signal::at.
double LiveReadModel::value(const std::string &board, int channel, size_t i) const {
    const auto it = signals_.find({board, channel});
    return (it != signals_.end() ? it->second : default_).at(i);
}

// The application name is not used. The loop ends when reading a letter fails or a request returns
// false; letter[0] exists because the one-byte read succeeded.
void LiveReadModel::serve(const std::string &, FakeDevice::Io &io) {
    io.write(FakeDevice::cstr("v4.8"));
    for (;;) {
        std::string letter;
        if (!io.read(1, &letter) || !request(io, letter[0])) return;
    }
}

// Each device is a board text followed by 32 bytes, read as eight little-endian mask words; bit b
// of word w names channel 32 * w + b, so word 1 holding 0x5 gives channels 32 and 34. One trailing
// byte follows the last device and is read without being checked.
bool LiveReadModel::devices(FakeDevice::Io &io, int count, std::string *line,
                            std::vector<std::pair<std::string, int>> *bits) {
    for (int d = 0; d < count; ++d) {
        std::string board, masks;
        if (!readText(io, &board) || !io.read(32, &masks)) return false;
        for (int w = 0; w < 8; ++w) {
            const uint32_t word = le32(masks.substr(static_cast<size_t>(4 * w), 4));
            for (int b = 0; b < 32; ++b)
                if (word & (1u << b)) {
                    bits->push_back({board, 32 * w + b});
                    *line += " " + board + ":" + std::to_string(32 * w + b);
                }
        }
    }
    std::string end;
    return io.read(1, &end);
}

bool LiveReadModel::request(FakeDevice::Io &io, char letter) {
    std::string line(1, letter);
    std::string reply;
    int kind = 0;
    if (!readByte(io, &kind)) return false;
    line += " " + std::to_string(kind);
    std::vector<std::pair<std::string, int>> bits;
    // Deferred so that every wire read while parsing happens without holding mu_.
    std::unique_lock<std::mutex> lock(mu_, std::defer_lock);
    switch (letter) {
    case 'V': {
        int mode = 0, count = 0;
        // Kinds 3, 9 and 13 carry a mode byte before the device count.
        if (HasMode(kind)) {
            if (!readByte(io, &mode)) return false;
            line += " " + std::to_string(mode);
        }
        if (!readByte(io, &count) || !devices(io, count, &line, &bits)) return false;
        lock.lock();
        // Every device bit of one read uses the same sample index, reads_, which counts value
        // requests rather than values: on the third 'V' request each bit gets sample 2 of its
        // signal.
        for (const auto &b : bits) reply += FakeDevice::f32(static_cast<float>(value(b.first, b.second, reads_)));
        ++reads_;
        break;
    }
    case 'B': {
        std::string board;
        uint32_t channel = 0, samples = 0;
        int sub = 0, index = 0;
        // In the group form only the first device bit gives the board and channel of the buffer,
        // and an empty device list closes the connection.
        if (kind == 2 || kind == 4 || kind == 6 || kind == 7 || kind == 8 || kind == 12 || kind == 14) {
            // The group form of one device: count, channels, samples[, form], devices.
            int count = 0;
            uint32_t channels = 0;
            if (!readByte(io, &count) || !readU32(io, &channels) || !readU32(io, &samples)) return false;
            if (kind == 2) {
                std::string form;
                if (!io.read(2, &form)) return false;
            }
            if (!devices(io, count, &line, &bits) || bits.empty()) return false;
            board = bits[0].first;
            channel = static_cast<uint32_t>(bits[0].second);
        } else if (kind == 15) {
            uint32_t half = 0;
            if (!readText(io, &board) || !readByte(io, &sub) || !readByte(io, &index) || !readU32(io, &half) ||
                !readU32(io, &samples))
                return false;
            // The channel is built from a pair index and a half: index 3 and half 1 give channel
            // 7.
            channel = static_cast<uint32_t>(index * 2) + half;
            line += " " + board + ":" + std::to_string(channel);
        } else if (kind == 1 || kind == 11) {
            int bank = 0;
            // Kind 11 adds a bank byte, which is read and not used.
            if (!readText(io, &board) || (kind == 11 && !readByte(io, &bank)) || !readU32(io, &channel) ||
                !readU32(io, &samples))
                return false;
            line += " " + board + ":" + std::to_string(channel);
        } else {
            if (!readText(io, &board) || !readU32(io, &channel) || !readU32(io, &samples)) return false;
            if (HasMode(kind)) {
                std::string form;
                if (!io.read(2, &form)) return false;
            }
            line += " " + board + ":" + std::to_string(channel);
        }
        line += " " + std::to_string(samples);
        // More than 1048576 samples closes the connection before the request is logged or counted.
        if (samples > 1u << 20) return false;
        lock.lock();
        // Buffer samples run from 0 to samples - 1 and do not depend on reads_.
        for (uint32_t i = 0; i < samples; ++i)
            reply += FakeDevice::f32(static_cast<float>(value(board, static_cast<int>(channel), i)));
        break;
    }
    case 'v': {
        std::string board;
        int bank = 0;
        uint32_t size = 0;
        if (!readText(io, &board) || (kind == 11 && !readByte(io, &bank)) || !readU32(io, &size)) return false;
        line += " " + board;
        lock.lock();
        // The size and bank are read but do not change the reply, which is always the two-byte
        // word.
        reply = FakeDevice::u16(word_);
        break;
    }
    case 's':
    case 'S':
    case 'A': {
        int option = 0, count = 0;
        // Only 'S' and 'A' carry an option byte; 's' goes straight to the device count.
        if (letter != 's') {
            if (!readByte(io, &option)) return false;
            line += " " + std::to_string(option);
        }
        if (!readByte(io, &count) || !devices(io, count, &line, &bits)) return false;
        std::string block;
        // An amplifier request carries a 20-byte block after the devices, which is kept as
        // received.
        if (letter == 'A' && !io.read(20, &block)) return false;
        lock.lock();
        if (letter == 'A') blocks_.push_back(block);
        reply = FakeDevice::u8(0);
        break;
    }
    default: return false;
    }
    // Only requests that were fully parsed get here, so only they are counted and logged; count_
    // runs across all connections until clear.
    ++count_;
    requests_.push_back(line);
    // The failing request is still counted and logged, but its reply is never written. A failAt_
    // of 0 never matches, because count_ is already at least 1 here.
    if (failAt_ != 0 && count_ == failAt_) return false;
    // Unlocked before writing, so the network write does not hold mu_.
    lock.unlock();
    io.write(reply);
    return true;
}

} // namespace vesk::testing
