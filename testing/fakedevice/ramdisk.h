// The device's RAM disk listing ('D' "*"): one line per file in RAM-disk order with its
// name, entry offset, length and the letters of its damaged fields in brackets.
#pragma once

#include <map>
#include <string>

namespace vesk::testing {

// files: device path to content; damage: device path to the letters (P, L, S, N, C) of
// its damaged fields. The lines as the device sends them, each a NUL-terminated text,
// without the closing empty text.
std::string ramDiskListing(const std::map<std::string, std::string> &files,
                           const std::map<std::string, std::string> &damage);

}  // namespace vesk::testing
