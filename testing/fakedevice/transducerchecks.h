// The device's side of the transducer checks of an initialized test, beside its run-by-run
// min-max record: the smart transducer reset ('L', recorded as "L") and the group reads
// and writes of amplifier blocks ('A', recorded as "A 3 get LL1:5 LL1:6" or
// "A 3 set 2 LL1:5": kind, operation and board:channel of each device bit). A read gives
// each channel a block of its kind's size whose intercept (the float at byte 12) is the
// one set for it, else 0, and whose slope (byte 8) is 1; a write stores the intercepts it
// carries. For the live display: group value reads ('V', "V 3 LL1:0", each channel's value
// as set, else 0), acquisition starts and stops ("S 3 0 LL1:0", "s 3 LL1:0"), the
// measurement clock ("O 1" off, "O 2" on) and the rezero of a group ("0 3 LL1:0"), which
// moves each channel's intercept so that its value reads 0. The shunt calibration of a
// group ('C', "C 1 3 LL1:0 LL2:0 shunt 1 -1": kind of shunt, device kind, the channels and
// each one's shunt) answers each channel's unshunted and shunted readings as set. The
// low-level transducer records of a group ('T' 3, "T 3 2 LL1:8 LL1:10": kind, operation
// and the channels, each channel's 152 bytes taken) are acknowledged; other kinds' are
// not modelled. The reset may be answered only once the desktop's stepped clock has gone
// on by a delay, as the device takes its time to load every board.
#pragma once

#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "datacheck.h"
#include "fakedevice.h"

namespace vesk::testing {

class TransducerChecks : public DataCheckModel {
public:
    void setIntercept(const std::string &board, int channel, float intercept);
    float intercept(const std::string &board, int channel) const;
    void setValue(const std::string &board, int channel, float value);
    void setShunt(const std::string &board, int channel, float unshunted, float shunted);
    // The reset closes the connection unanswered, as a device that never finished it.
    void refuseReset(bool refuse);
    // The reset is answered once the clock has gone on by ms (0: at once). The clock
    // must outlive the model's connections.
    void answerResetAfter(uint32_t ms, SteppedClock *clock);
    // The nth value read from now (1 the next) closes the connection unanswered.
    void failValueRead(int nth);
    std::vector<std::string> requests() const;
    void clear();

    bool handles(char letter) const override {
        return strchr("LAVSsO0CT", letter) != nullptr || DataCheckModel::handles(letter);
    }
    bool serve(char letter, FakeDevice::Io &io, std::string *request, std::string *reply) override;

    // The amplifier block size of a device kind.
    static size_t blockSize(int kind);

private:
    static constexpr size_t kLowLevelRecord = 152;
    bool amplifier(FakeDevice::Io &io, std::string *request, std::string *reply);
    bool group(char letter, FakeDevice::Io &io, std::string *request, std::string *reply);
    bool shunt(FakeDevice::Io &io, std::string *request, std::string *reply);
    bool records(FakeDevice::Io &io, std::string *request, std::string *reply);
    bool reset(std::string *request, std::string *reply);
    // The device list of a group request up to its end byte, as " board:bit" words.
    static bool devices(FakeDevice::Io &io, int count, std::string *line,
                        std::vector<std::pair<std::string, int>> *bits);

    mutable std::mutex mu_;
    std::map<std::pair<std::string, int>, float> intercepts_;
    std::map<std::pair<std::string, int>, float> values_;
    std::map<std::pair<std::string, int>, std::pair<float, float>> shunts_;
    bool refuseReset_ = false;
    uint32_t resetDelay_ = 0;
    SteppedClock *clock_ = nullptr;
    int failValueAt_ = 0;
    std::vector<std::string> requests_;
};

} // namespace vesk::testing
