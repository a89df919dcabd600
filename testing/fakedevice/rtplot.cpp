/*
 * Serves the real-time plot sub-link. serve reads one command byte, looks up the fault configured
 * for that command's running number, and answers from per-channel signals sampled against the
 * injected millisecond clock. 'O' and 'C' maintain active_ and lastPoll_. 'R' reports each active
 * channel's minimum and maximum since its previous poll. A capture is started with 's', read with
 * 'r' once ready, or dropped with 'q', through captures_. Every reply goes through reply, which
 * splits its bytes as pieces_ says, and the test-facing setters and readers share all of this
 * state under mu_.
 */
#include "rtplot.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "wireread.h"

namespace vesk::testing {

namespace {

// The first sample index whose time is after t milliseconds.
uint64_t sampleAfter(uint32_t t, double rate) {
    // Sample k is at k * 1000 / rate ms. At 100 samples per second, t = 25 gives floor(2.5) + 1 =
    // 3, and t = 20 also gives 3, so a sample exactly at t does not count as after it.
    return static_cast<uint64_t>(std::floor(static_cast<double>(t) * rate / 1000.0)) + 1;
}

template <class T> std::string raw(double v) {
    const double lo = static_cast<double>(std::numeric_limits<T>::lowest());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    // Rounded and clamped to the type's range before conversion, so out-of-range values saturate:
    // 300 as uint8_t becomes 255 and -5 becomes 0. The bytes are taken in host order.
    const T x = static_cast<T>(std::clamp(std::round(v), lo, hi));
    return std::string(reinterpret_cast<const char *>(&x), sizeof x);
}

} // namespace

RealTimePlotModel::RealTimePlotModel(std::function<uint32_t()> now) : now_(std::move(now)) {}

void RealTimePlotModel::setChannel(uint32_t index, const Channel &c) {
    std::lock_guard<std::mutex> lock(mu_);
    channels_[index] = c;
}
void RealTimePlotModel::setInUse(bool inUse) {
    std::lock_guard<std::mutex> lock(mu_);
    inUse_ = inUse;
}
void RealTimePlotModel::failAt(int request, Fault fault) {
    std::lock_guard<std::mutex> lock(mu_);
    faults_[request] = fault;
}
void RealTimePlotModel::refuseActivation(uint32_t index) {
    std::lock_guard<std::mutex> lock(mu_);
    refused_.push_back(index);
}
void RealTimePlotModel::setPieces(Pieces pieces) {
    std::lock_guard<std::mutex> lock(mu_);
    pieces_ = pieces;
}
std::vector<std::string> RealTimePlotModel::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}
std::vector<uint32_t> RealTimePlotModel::active() const {
    std::lock_guard<std::mutex> lock(mu_);
    return active_;
}
int RealTimePlotModel::connections() const {
    std::lock_guard<std::mutex> lock(mu_);
    return connections_;
}
// Only the request log is emptied; channels, faults, refusals and the request counter are kept, so
// fault numbers keep counting.
void RealTimePlotModel::clear() {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.clear();
}
// Takes mu_ itself, so it must not be called while mu_ is held.
void RealTimePlotModel::note(const std::string &line) {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(line);
}

// Called with the lock held.
void RealTimePlotModel::reply(FakeDevice::Io &io, const std::string &bytes, size_t head) {
    // head is where the split falls for HeadThenRest; the rest is written only when there is any.
    switch (pieces_) {
    case Pieces::Whole: io.write(bytes); break;
    case Pieces::HeadThenRest:
        io.write(bytes.substr(0, head));
        if (bytes.size() > head) io.write(bytes.substr(head));
        break;
    case Pieces::Bytes:
        for (char c : bytes)
            io.write(std::string(1, c));
        break;
    }
}

// The two state bytes flag a run-mode change and a power fail. It returns true only without a
// fault; on a fault the callers stop here and do not read the command's arguments.
bool RealTimePlotModel::stateBytes(FakeDevice::Io &io, Fault f) {
    std::lock_guard<std::mutex> lock(mu_);
    reply(io, FakeDevice::u8(f == Fault::RunModeChange ? 1 : 0) + FakeDevice::u8(f == Fault::PowerFail ? 1 : 0), 1);
    return f == Fault::None;
}

// Called with the lock held.
std::string RealTimePlotModel::capture(uint32_t index, uint32_t samples, uint32_t startMs) {
    // operator[] inserts a default Channel for an index never set: 100 samples per second, type
    // 32, scale 1 and offset 0.
    const Channel &c = channels_[index];
    const uint64_t first = sampleAfter(startMs, c.rate);
    std::string data;
    for (uint32_t i = 0; i < samples; ++i) {
        const double v = c.signal.at(static_cast<size_t>(first + i));
        // Values are converted to raw counts: v = 2.5 with offset 0.5 and scale 0.01 gives 200.
        const double r = (v - c.offset) / c.scale;
        // Only these six codes send integers; any other code, the default 32 included, sends the
        // unscaled value as a float.
        switch (c.type) {
        case 264: data += raw<uint8_t>(r); break;
        case 272: data += raw<uint16_t>(r); break;
        case 288: data += raw<uint32_t>(r); break;
        case 776: data += raw<int8_t>(r); break;
        case 784: data += raw<int16_t>(r); break;
        case 800: data += raw<int32_t>(r); break;
        default: data += FakeDevice::f32(static_cast<float>(v)); break;
        }
    }
    return data;
}

void RealTimePlotModel::serve(FakeDevice::Io &io) {
    {
        // The device forgets the channels and captures of a closed plot link.
        std::lock_guard<std::mutex> lock(mu_);
        // Every new connection is counted and starts with no active channels or captures.
        ++connections_;
        active_.clear();
        captures_.clear();
    }
    for (;;) {
        std::string letter;
        uint32_t ch = 0, n = 0;
        if (!io.read(1, &letter)) {
            note("end");
            return;
        }
        Fault fault = Fault::None;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // count_ is bumped for every command letter on every connection and is never reset,
            // and faults are keyed by that number.
            auto it = faults_.find(++count_);
            if (it != faults_.end())
                fault = it->second;
        }
        const char l = letter[0];
        // On a cut only the letter has been read; its arguments stay unread.
        if (fault == Fault::Cut) {
            note(std::string(1, l) + " cut");
            return;
        }
        switch (l) {
        case 0: {
            // The end command: the session's channels and captures are off, and the
            // desktop has nothing more to ask on this link than to close it.
            note("0");
            {
                std::lock_guard<std::mutex> lock(mu_);
                active_.clear();
                captures_.clear();
            }
            std::string more;
            // One more byte is read only to record whether the desktop sent anything after the end
            // command before closing.
            note(io.read(1, &more) ? "after the end " + more : "end");
            return;
        }
        case '?': {
            note("?");
            std::lock_guard<std::mutex> lock(mu_);
            reply(io, FakeDevice::u8(inUse_ ? 1 : 0), 1);
            break;
        }
        case 'O':
        case 'C': {
            if (!wire::readU32(io, &ch))
                return;
            note(std::string(1, l) + " " + std::to_string(ch));
            std::lock_guard<std::mutex> lock(mu_);
            // A refused index answers 0 to both 'O' and 'C'. A repeated 'O' adds the channel
            // again, and 'C' removes every copy of it.
            const bool refused = std::find(refused_.begin(), refused_.end(), ch) != refused_.end();
            if (l == 'O' && !refused) {
                active_.push_back(ch);
                // The first poll after activation covers the samples since activation.
                lastPoll_[ch] = now_();
            } else if (l == 'C') {
                active_.erase(std::remove(active_.begin(), active_.end(), ch), active_.end());
            }
            reply(io, FakeDevice::u8(refused ? 0 : 1), 1);
            break;
        }
        case 'R': {
            note("R");
            if (fault != Fault::None) {
                stateBytes(io, fault);
                break;
            }
            std::string out = FakeDevice::u8(0) + FakeDevice::u8(0);
            {
                std::lock_guard<std::mutex> lock(mu_);
                const uint32_t now = now_();
                for (uint32_t ch : active_) {
                    const Channel &c = channels_[ch];
                    const uint64_t from = sampleAfter(lastPoll_[ch], c.rate), to = sampleAfter(now, c.rate);
                    // With no sample since the last poll, the pair stays (1, 0), lowest above
                    // highest. At 100 samples per second, a last poll at 20 ms and now 25 ms give
                    // from = to = 3 and so no reading; now 45 ms covers samples 3 and 4.
                    float lo = 1.0f, hi = 0.0f; // no sample since the last poll: no reading
                    for (uint64_t k = from; k < to; ++k) {
                        const float v = static_cast<float>(c.signal.at(static_cast<size_t>(k)));
                        if (k == from || v < lo)
                            lo = v;
                        if (k == from || v > hi)
                            hi = v;
                    }
                    // Each poll restarts the window for the next one.
                    lastPoll_[ch] = now;
                    out += FakeDevice::f32(lo) + FakeDevice::f32(hi);
                }
                reply(io, out, 2);
            }
            break;
        }
        case 's': {
            note("s");
            if (!stateBytes(io, fault))
                break;
            if (!wire::readU32(io, &ch) || !wire::readU32(io, &n))
                return;
            {
                std::lock_guard<std::mutex> lock(mu_);
                // The log line is replaced once the arguments are read; if reading them fails, it
                // stays "s".
                requests_.back() = "s " + std::to_string(ch) + " " + std::to_string(n);
                // A new capture of the same channel replaces the earlier one and starts now.
                captures_[ch] = Capture{n, now_()};
                reply(io, FakeDevice::u8(1), 1);
            }
            break;
        }
        case 'r': {
            note("r");
            if (!stateBytes(io, fault))
                break;
            if (!wire::readU32(io, &ch))
                return;
            std::lock_guard<std::mutex> lock(mu_);
            requests_.back() = "r " + std::to_string(ch);
            auto it = captures_.find(ch);
            const Channel &c = channels_[ch];
            // Ready once the elapsed milliseconds reach samples * 1000 / rate: 200 samples at 100
            // per second need 2000 ms. An unknown or unready capture answers 0 and is kept.
            if (it == captures_.end() ||
                static_cast<double>(now_() - it->second.start) < it->second.samples * 1000.0 / c.rate) {
                reply(io, FakeDevice::u8(0), 1);
                break;
            }
            reply(io, FakeDevice::u8(1) + FakeDevice::f32(c.scale) + FakeDevice::f32(c.offset) +
                          capture(ch, it->second.samples, it->second.start), 1);
            captures_.erase(it);
            break;
        }
        case 'q': {
            note("q");
            if (!stateBytes(io, fault))
                break;
            if (!wire::readU32(io, &ch))
                return;
            std::lock_guard<std::mutex> lock(mu_);
            requests_.back() = "q " + std::to_string(ch);
            // Answers 1 whether or not a capture existed.
            captures_.erase(ch);
            reply(io, FakeDevice::u8(1), 1);
            break;
        }
        default:
            // An unknown letter is logged and ends the connection.
            note(std::string("unknown ") + l);
            return;
        }
    }
}

} // namespace vesk::testing
