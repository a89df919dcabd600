#include "ramdisk.h"

#include <stdio.h>

#include "fakedevice.h"

namespace vesk::testing {

std::string ramDiskListing(const std::map<std::string, std::string> &files,
                           const std::map<std::string, std::string> &damage) {
    // Entries follow each other from the disk's first entry, each a 64-byte head and
    // its data.
    unsigned long offset = 0x400;
    std::string out;
    for (const auto &[path, content] : files) {
        const std::string name = path.empty() || path.size() > 63 ? "*** ??? ***" : path;
        const auto d = damage.find(path);
        char line[160];
        snprintf(line, sizeof line, "%s %#010lx %ld [%s]", name.c_str(), offset, static_cast<long>(content.size()),
                 d != damage.end() ? d->second.c_str() : "");
        out += FakeDevice::cstr(line);
        offset += 64 + content.size();
    }
    return out;
}

}  // namespace vesk::testing
