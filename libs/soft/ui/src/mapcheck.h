// The state mapper's map file check: the verdict of the reader the test preparation
// uses, and the listing of the first 32 entries the check dialog shows.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "qem_statemapfile.h"

namespace sftui {

struct MapCheck {
    qemtables::StateMapResult result = qemtables::StateMapResult::Empty;
    int entry = 0; // the entry at fault, from 1
    int count = 0; // the good entries read before the end or the fault
    std::string listing; // one line per listed entry, each ended by CR LF
};

inline MapCheck checkMapText(const std::string &text) {
    MapCheck c;
    std::vector<uint8_t> table;
    c.result = qemtables::convertStateMap(text, &table, &c.entry, &c.count);
    // The table holds little-endian floats, three to an entry.
    auto at = [&](size_t i) {
        const uint32_t bits = static_cast<uint32_t>(table[i]) | static_cast<uint32_t>(table[i + 1]) << 8 |
                              static_cast<uint32_t>(table[i + 2]) << 16 | static_cast<uint32_t>(table[i + 3]) << 24;
        float v;
        memcpy(&v, &bits, 4);
        return static_cast<double>(v);
    };
    char line[160];
    for (size_t i = 0; i + 12 <= table.size(); i += 12) {
        snprintf(line, sizeof line, "%3d)  %g <= in < %g : out = %g\r\n", static_cast<int>(i / 12 + 1), at(i),
                 at(i + 4), at(i + 8));
        c.listing += line;
    }
    return c;
}

} // namespace sftui
