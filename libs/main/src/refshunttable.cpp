// The reference shunt table check: the table comes from the device and is read only
// within the bytes that were read.
#include "refshunttable.h"

#include <string.h>

namespace qemmain {

bool refShuntTableSizeValid(uint32_t size) { return size >= 2 && size <= kRefShuntMaxTable; }

bool refShuntTableMatches(const uint8_t *table, size_t size, const std::vector<std::string> &ids) {
    if (table == nullptr || size < 2 || size > kRefShuntMaxTable)
        return false;
    const int16_t count = static_cast<int16_t>(table[0] | table[1] << 8);
    if (count < 0 || static_cast<size_t>(count) > (size - 2) / kRefShuntEntrySize)
        return false;
    if (static_cast<size_t>(count) != ids.size())
        return false;
    for (size_t i = 0; i < ids.size(); ++i) {
        const char *entry = reinterpret_cast<const char *>(table + 2 + i * kRefShuntEntrySize);
        const size_t n = strnlen(entry, kRefShuntEntrySize);
        if (n == kRefShuntEntrySize || ids[i] != std::string(entry, n))
            return false;
    }
    return true;
}

} // namespace qemmain
