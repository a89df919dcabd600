// The device's virtual hardware data bases for the device model's control sub-link: the
// resource listing ('q' with the folder's number 1-5, recorded as "q 1") names the ".txt"
// files one folder below "/usr/setup/databases/VBus", "CATP", "CATE", "MPBSer" or "GPS"
// among the model's RAM disk files, in path order, then their sizes. The desktop fetches
// each through the sub-link's file stream ('U' with offset, piece size and path,
// recorded as "U <path>"; then lengths in three copies, each answered with that many
// bytes of the model's file, until a zero length, acknowledged). A number outside 1-5
// or a stream of a file the model lacks closes the connection unanswered ("q 7 refused",
// "U <path> refused"), as the device refuses them. Every other request goes to the next
// extension (a board stack, for the hardware query).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "chained.h"
#include "devicemodel.h"

namespace vesk::testing {

class DataBaseFiles : public ChainedExtension {
public:
    explicit DataBaseFiles(const DeviceModel &model, DeviceModel::Extension *next = nullptr)
        : ChainedExtension("qU", next), model_(model) {}

    // The device path of a data base: "/usr/setup/databases/VBus/<iface>/<name>.txt".
    static std::string path(int folder, const std::string &iface, const std::string &name);

    std::vector<std::string> requests() const;

private:
    bool serveOwn(char letter, FakeDevice::Io &io, std::string *request, std::string *reply) override;
    bool stream(FakeDevice::Io &io, std::string *request, std::string *reply);
    void record(const std::string &request);

    const DeviceModel &model_;
    mutable std::mutex mu_;
    std::vector<std::string> requests_;
};

} // namespace vesk::testing
