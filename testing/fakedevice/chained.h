// A device model extension that serves the requests of its own letters and hands every
// other to the next extension of its chain, so each piece names its letters once.
#pragma once

#include <string>
#include <string_view>

#include "devicemodel.h"

namespace vesk::testing {

class ChainedExtension : public DeviceModel::Extension {
public:
    bool handles(char letter) const final {
        return owns(letter) || (next_ != nullptr && next_->handles(letter));
    }
    bool serve(char letter, FakeDevice::Io &io, std::string *request, std::string *reply) final {
        if (owns(letter)) return serveOwn(letter, io, request, reply);
        return next_ != nullptr && next_->serve(letter, io, request, reply);
    }

protected:
    ChainedExtension(const char *letters, DeviceModel::Extension *next) : letters_(letters), next_(next) {}
    virtual bool serveOwn(char letter, FakeDevice::Io &io, std::string *request, std::string *reply) = 0;

private:
    bool owns(char letter) const {
        return letter != '\0' && std::string_view(letters_).find(letter) != std::string_view::npos;
    }
    const char *letters_;
    DeviceModel::Extension *next_;
};

} // namespace vesk::testing
