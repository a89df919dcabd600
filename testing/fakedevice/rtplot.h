// A model of the device's real-time plot sub-link ("RealTimePlot") for the fake device:
// the in-use question, channel activation, the extremes of the active channels since
// the previous poll, and block captures of one channel. Each channel index has a
// signal, a sample rate and a sample type; time is the test's stepped clock, so a poll
// covers the samples whose times passed since the last one and a capture of N samples
// is ready once N sample periods passed since its start.
//
// Failures are asked for by request number (from 1, every request of every connection
// counted): the run-mode-change or power-fail status byte on a request that has them,
// or the connection cut after reading the request.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakedevice.h"
#include "livesignal.h"

namespace vesk::testing {

class RealTimePlotModel {
public:
    struct Channel {
        Signal signal;
        double rate = 100.0; // samples per second
        int32_t type = 32;   // sample type code
        float scale = 1.0f, offset = 0.0f; // raw integer samples to values
    };
    enum class Fault { None, RunModeChange, PowerFail, Cut };
    // How a reply goes to the network: whole, its head (the state bytes, or a capture's
    // ready byte) apart from the rest, or one byte at a time.
    enum class Pieces { Whole, HeadThenRest, Bytes };

    // The clock in milliseconds (the test's stepped clock).
    explicit RealTimePlotModel(std::function<uint32_t()> now);

    void setChannel(uint32_t index, const Channel &c);
    void setInUse(bool inUse);
    void failAt(int request, Fault fault);
    // Refuses activation ('O' answers 0) of this channel index.
    void refuseActivation(uint32_t index);
    void setPieces(Pieces pieces);

    // What the desktop asked, one line per request: "?", "O 3", "C 3", "R", "s 3 200",
    // "r 3", "q 3", "0" (the end command), "end" when the connection closed.
    std::vector<std::string> requests() const;
    // The active channels of the open link in the order they were switched on (a new
    // link starts with none).
    std::vector<uint32_t> active() const;
    int connections() const;
    void clear();

    // Serves one connection after its version was sent.
    void serve(FakeDevice::Io &io);

private:
    bool stateBytes(FakeDevice::Io &io, Fault f);
    void reply(FakeDevice::Io &io, const std::string &bytes, size_t head);
    void note(const std::string &line);
    std::string capture(uint32_t index, uint32_t samples, uint32_t startMs);

    mutable std::mutex mu_;
    std::function<uint32_t()> now_;
    std::map<uint32_t, Channel> channels_;
    std::map<uint32_t, uint32_t> lastPoll_; // per active channel: the time its extremes start
    std::vector<uint32_t> active_;
    struct Capture {
        uint32_t samples, start;
    };
    std::map<uint32_t, Capture> captures_;
    std::map<int, Fault> faults_;
    std::vector<uint32_t> refused_;
    std::vector<std::string> requests_;
    bool inUse_ = false;
    Pieces pieces_ = Pieces::Whole;
    int count_ = 0;
    int connections_ = 0;
};

} // namespace vesk::testing
