// The table files a test initialisation converts on the PC before the device gets them:
// simulation values and state maps (text to little-endian floats; the state map's
// reader is shared with the desktop's map check), and the reference shunt file with the
// check of the table the device reports back.
#pragma once

#include <stddef.h>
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

constexpr int kRefShuntMaxChecks = 10;

// One channel's reference shunt history as the device's RAM disk and a data set keep it,
// little-endian. It is read and written field by field at these offsets, never as it lies
// in memory.
struct RefShuntRecord {
    char chanId[13];                      // zero-terminated
    char units[19];                       // zero-terminated
    float shuntResist;                    // kilohms
    int16_t checkCount;                   // 0 to kRefShuntMaxChecks
    int16_t runs[kRefShuntMaxChecks];     // the run each check was made before
    int16_t valid[kRefShuntMaxChecks];    // 1 valid, 0 suspect
    uint8_t unread[2];
    float spans[kRefShuntMaxChecks];      // engineering units
};
static_assert(sizeof(RefShuntRecord) == 120 && offsetof(RefShuntRecord, units) == 13 &&
              offsetof(RefShuntRecord, shuntResist) == 32 && offsetof(RefShuntRecord, checkCount) == 36 &&
              offsetof(RefShuntRecord, runs) == 38 && offsetof(RefShuntRecord, valid) == 58 &&
              offsetof(RefShuntRecord, spans) == 80);

// The block: a 16-bit record count, then the records from byte 2.
struct [[gnu::packed]] RefShuntBlock {
    int16_t count;
    RefShuntRecord records[];
};
static_assert(sizeof(RefShuntBlock) == 2 && offsetof(RefShuntBlock, records) == 2);

constexpr size_t kRefShuntEntrySize = sizeof(RefShuntRecord);
constexpr size_t kRefShuntFirst = offsetof(RefShuntBlock, records);
constexpr uint32_t kRefShuntMaxEntries = 32767;
constexpr uint32_t kRefShuntMaxTable =
    static_cast<uint32_t>(kRefShuntFirst) + static_cast<uint32_t>(kRefShuntEntrySize) * kRefShuntMaxEntries;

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
    size_t size = kRefShuntFirst + kRefShuntEntrySize * entries.size();
    size = (size + 3) & ~static_cast<size_t>(3);
    std::vector<uint8_t> b(size, 0);
    b[0] = static_cast<uint8_t>(entries.size());
    b[1] = static_cast<uint8_t>(entries.size() >> 8);
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t *e = b.data() + kRefShuntFirst + kRefShuntEntrySize * i;
        memcpy(e, entries[i].chanId.data(), entries[i].chanId.size() < 12 ? entries[i].chanId.size() : 12);
        memcpy(e + offsetof(RefShuntRecord, units), entries[i].second.data(),
               entries[i].second.size() < 18 ? entries[i].second.size() : 18);
        for (size_t k = 0; k < 4; ++k)
            e[offsetof(RefShuntRecord, shuntResist) + k] = static_cast<uint8_t>(entries[i].value >> (8 * k));
    }
    return b;
}

// The table the device reports: its size at most 2 + 120 x 32767 and its count within
// what the size holds. False for a table that cannot be read as entries.
inline bool refShuntTableCount(const uint8_t *table, uint32_t size, uint32_t *count) {
    if (size < 2 || size > kRefShuntMaxTable || table == nullptr)
        return false;
    const uint32_t n = static_cast<uint32_t>(table[0] | (table[1] << 8));
    if (n > (size - kRefShuntFirst) / kRefShuntEntrySize)
        return false;
    *count = n;
    return true;
}

} // namespace qemmain
