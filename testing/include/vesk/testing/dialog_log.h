// What a dialog test reads back after driving a dialog against the fake device: the
// control requests the device saw, and every message box and notice the user saw.
#pragma once

#include <string>
#include <vector>

#include "devicemodel.h"
#include "mfc/afxdriver.h"
#include "qemhost.h"

namespace vesk::testing {

// The control requests in the order they came.
inline std::vector<std::string> ControlRequests(const DeviceModel &model) {
    std::vector<std::string> out;
    for (const auto &e : model.events())
        out.push_back(e.request);
    return out;
}

// Every box and notice, in the order each kind came: the boxes first, then the notices.
inline std::vector<std::string> BoxAndNoticeTexts(const AfxDriver &drv, const qemhost::Host &host) {
    std::vector<std::string> out;
    for (const auto &b : drv.boxes)
        out.push_back(b.text);
    for (const auto &n : host.notices())
        out.push_back(n.text);
    return out;
}

} // namespace vesk::testing
