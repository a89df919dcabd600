// The amplifier state reads of the analog cards for the device model's control sub-link
// ('a', recorded as "a 13 BR1 2 1": board kind, board, channel from 0 and, for the
// smart and bridge cards, the sub-code): the full scale a channel's amplifier gives, as set (0..0
// when not), in the reply of its kind: a low-level card's two gains, offset and fine
// adjust (zeros) before the full scale, the others the full scale alone. A read can be
// refused: the connection closes unanswered ("a refused"). Every other request goes to the
// next extension.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "chained.h"
#include "devicemodel.h"

namespace vesk::testing {

class FullScaleReads : public ChainedExtension {
public:
    explicit FullScaleReads(DeviceModel::Extension *next = nullptr) : ChainedExtension("a", next) {}

    void setFullScale(const std::string &board, int channel, float minimum, float maximum);
    // The nth read from now (1 the next) is refused.
    void refuseRead(int nth);
    std::vector<std::string> requests() const;

private:
    bool serveOwn(char letter, FakeDevice::Io &io, std::string *request, std::string *reply) override;
    mutable std::mutex mu_;
    std::map<std::pair<std::string, int>, std::pair<float, float>> scales_;
    int refuseAt_ = 0;
    std::vector<std::string> requests_;
};

} // namespace vesk::testing
