/*
 * Answers the 'D' request for a run, named by a two-byte little-endian number. Each stored record
 * of that run follows a 1 byte, and a 0 byte ends the answer, so an unknown run answers the 0
 * alone.
 */
#include "datacheck.h"

namespace vesk::testing {

std::string DataCheckModel::record(const Entry &e) {
    // The text is cut to 31 characters and NUL-padded to 32, so it always ends in a NUL before the
    // four floats.
    std::string text = e.text.substr(0, 31);
    text.resize(32, '\0');
    return text + FakeDevice::f32(e.fsMin) + FakeDevice::f32(e.fsMax) + FakeDevice::f32(e.dataMin) +
           FakeDevice::f32(e.dataMax);
}

void DataCheckModel::setRun(uint16_t run, std::vector<Entry> entries) {
    std::vector<std::string> records;
    for (const Entry &e : entries)
        records.push_back(record(e));
    setRawRun(run, std::move(records));
}

void DataCheckModel::setRawRun(uint16_t run, std::vector<std::string> records) {
    std::lock_guard<std::mutex> lock(mu_);
    // A later call for the same run replaces its records.
    runs_[run] = std::move(records);
}

bool DataCheckModel::serve(char, FakeDevice::Io &io, std::string *request, std::string *reply) {
    std::string word;
    if (!io.read(2, &word))
        return false;
    const uint16_t run = static_cast<uint16_t>(static_cast<uint8_t>(word[0]) | (static_cast<uint8_t>(word[1]) << 8));
    *request = "D " + std::to_string(run);
    std::lock_guard<std::mutex> lock(mu_);
    const auto it = runs_.find(run);
    if (it != runs_.end())
        for (const std::string &r : it->second)
            reply->append(FakeDevice::u8(1)).append(r);
    reply->append(FakeDevice::u8(0));
    return true;
}

} // namespace vesk::testing
