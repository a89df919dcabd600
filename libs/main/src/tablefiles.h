// The table files a test initialisation converts on the PC before the device gets them:
// simulation values and state maps (text to little-endian floats; the state map's
// reader is shared with the desktop's map check), and the reference shunt file with the
// check of the table the device reports back.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qem_statemapfile.h"

namespace qemmain {

using qemtables::appendF32;
using qemtables::nextField;
using qemtables::scanFloat;
using qemtables::kStateMapMaxEntries;
using qemtables::StateMapResult;
using qemtables::convertStateMap;

enum class SimResult { Ok, BadField, Empty };

// Simulation values: every number of the text as a 32-bit float. badField receives the
// number (from 1) of the first field that is not a number.
inline SimResult convertSimText(const std::string &text, std::vector<uint8_t> *out, unsigned long *badField) {
    out->clear();
    size_t pos = 0;
    unsigned long field = 0;
    for (;;) {
        float v = 0.0f;
        bool end = false;
        ++field;
        if (!scanFloat(text, &pos, &v, &end)) {
            if (end)
                break;
            *badField = field;
            return SimResult::BadField;
        }
        appendF32(out, v);
    }
    return out->empty() ? SimResult::Empty : SimResult::Ok;
}

// ---- reference shunt file ----

constexpr size_t kRefShuntEntrySize = 120;
constexpr uint32_t kRefShuntMaxEntries = 32767;
constexpr uint32_t kRefShuntMaxTable = 2 + static_cast<uint32_t>(kRefShuntEntrySize) * kRefShuntMaxEntries;

struct RefShuntFileEntry {
    std::string chanId; // cut to 12 characters
    std::string second; // cut to 18 characters
    uint32_t value;
};

// A 16-bit count, then one zero-filled 120-byte entry each (ID at 0, second text at 13,
// value at 32), the total rounded up to a multiple of 4. Empty when there are more
// entries than the count can hold.
inline std::vector<uint8_t> buildRefShuntFile(const std::vector<RefShuntFileEntry> &entries) {
    if (entries.size() > kRefShuntMaxEntries)
        return {};
    size_t size = 2 + kRefShuntEntrySize * entries.size();
    size = (size + 3) & ~static_cast<size_t>(3);
    std::vector<uint8_t> b(size, 0);
    b[0] = static_cast<uint8_t>(entries.size());
    b[1] = static_cast<uint8_t>(entries.size() >> 8);
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t *e = b.data() + 2 + kRefShuntEntrySize * i;
        memcpy(e, entries[i].chanId.data(), entries[i].chanId.size() < 12 ? entries[i].chanId.size() : 12);
        memcpy(e + 13, entries[i].second.data(), entries[i].second.size() < 18 ? entries[i].second.size() : 18);
        for (int k = 0; k < 4; ++k)
            e[32 + k] = static_cast<uint8_t>(entries[i].value >> (8 * k));
    }
    return b;
}

// The table the device reports: its size at most 2 + 120 x 32767 and its count within
// what the size holds. False for a table that cannot be read as entries.
inline bool refShuntTableCount(const uint8_t *table, uint32_t size, uint32_t *count) {
    if (size < 2 || size > kRefShuntMaxTable || table == nullptr)
        return false;
    const uint32_t n = static_cast<uint32_t>(table[0] | (table[1] << 8));
    if (n > (size - 2) / kRefShuntEntrySize)
        return false;
    *count = n;
    return true;
}

} // namespace qemmain
