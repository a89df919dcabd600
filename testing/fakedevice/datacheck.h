// The device's min-max record of the channels a time history data mode tracked, run by
// run ('D' with the run number): each request is recorded as "D <run>" and answered with
// the run's entries in the order they were set, each the device's 48 bytes (the channel
// text in 32, then full scale and data minimum and maximum as floats).
#pragma once

#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "devicemodel.h"

namespace vesk::testing {

class DataCheckModel : public DeviceModel::Extension {
public:
    struct Entry {
        std::string text; // "XDMS_LOLEV@ID.suffix": cut to 31 characters on the wire
        float fsMin, fsMax, dataMin, dataMax;
    };
    void setRun(uint16_t run, std::vector<Entry> entries);
    // Raw 48-byte records of a run, sent as they stand (for texts without an end).
    void setRawRun(uint16_t run, std::vector<std::string> records);

    bool handles(char letter) const override { return letter == 'D'; }
    bool serve(char letter, FakeDevice::Io &io, std::string *request, std::string *reply) override;

    static std::string record(const Entry &e);

private:
    mutable std::mutex mu_;
    std::map<uint16_t, std::vector<std::string>> runs_;
};

} // namespace vesk::testing
