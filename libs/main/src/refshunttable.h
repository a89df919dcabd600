// The reference shunt table a test keeps in the device's RAM disk memory: a signed 16-bit
// entry count, then that many entries of 120 bytes, each beginning with the
// NUL-terminated ID of its channel.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace qemmain {

constexpr uint32_t kRefShuntEntrySize = 120;
constexpr uint32_t kRefShuntMaxEntries = 32767;
constexpr uint32_t kRefShuntMaxTable = 2 + kRefShuntEntrySize * kRefShuntMaxEntries;

// A table size the status reports that can be read at all: room for the count, at most
// the largest table there can be.
bool refShuntTableSizeValid(uint32_t size);

// True when the table holds exactly the channels, in their order: its count fits the
// table and equals theirs, and entry i begins with ids[i].
bool refShuntTableMatches(const uint8_t *table, size_t size, const std::vector<std::string> &ids);

} // namespace qemmain
