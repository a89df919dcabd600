// Files of a device's RAM disk as the device tree holds it ("/dev/ramdisk"), read from
// outside the device and independently of its store code: the chain of entries from the
// root entry, each a 148-byte head (next entry at 12, name at 24, data size at 120, copy 0
// of each) and then its data. Header only.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>

namespace vesk::testing {

namespace ramdisk_image_detail {

inline uint32_t word(const std::string &disk, uint64_t at)
{
    if (at + 4 > disk.size())
        return 0;
    return static_cast<uint8_t>(disk[at]) | static_cast<uint8_t>(disk[at + 1]) << 8 |
           static_cast<uint8_t>(disk[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(disk[at + 3])) << 24;
}

constexpr uint64_t kRoot = 84, kHead = 148;

// Calls f(entry offset, name) for each entry after the root, in the chain's order, until f
// returns true; that entry's offset, or 0. The chain only goes forward.
template <class F>
uint64_t find_entry(const std::string &disk, F f)
{
    for (uint64_t at = word(disk, kRoot + 12); at > kRoot && at + kHead <= disk.size();) {
        const std::string name(disk.c_str() + at + 24, strnlen(disk.c_str() + at + 24, 32));
        const uint32_t next = word(disk, at + 12);
        if (f(at, name, next))
            return at;
        at = next > at ? next : 0;
    }
    return 0;
}

inline std::string data_of(const std::string &disk, uint64_t at)
{
    const uint32_t size = word(disk, at + 120);
    return at != 0 && at + kHead + size <= disk.size() ? disk.substr(at + kHead, size) : std::string();
}

} // namespace ramdisk_image_detail

// The data of the file of that name; empty when no entry has it.
inline std::string ramdisk_file(const std::string &disk, const std::string &name)
{
    using namespace ramdisk_image_detail;
    return data_of(disk, find_entry(disk, [&](uint64_t, const std::string &n, uint32_t) { return n == name; }));
}

// The data of the last file (the data set while a test is on the device); empty when the
// store holds no file beside its root.
inline std::string ramdisk_last_file(const std::string &disk)
{
    using namespace ramdisk_image_detail;
    return data_of(disk, find_entry(disk, [](uint64_t at, const std::string &, uint32_t next) { return next <= at; }));
}

} // namespace vesk::testing
