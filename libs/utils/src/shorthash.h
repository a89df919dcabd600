// A quick hash of a short text (an operation name, an item ID). Such texts of one family
// share their start and differ in their end: the first and the last eight characters and
// the length are taken and mixed so that a difference anywhere reaches every bit, a few
// steps for any text, where a hash of every character cost a setup load more than the
// lookups it served.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace qemutl {

inline uint64_t shortTextHash(const char *text, size_t *length) {
    const size_t n = strlen(text);
    *length = n;
    // Two loads that overlap or meet cover every character of a text of up to 16.
    uint64_t head = 0, tail = 0;
    if (n >= 8) {
        memcpy(&head, text, 8);
        memcpy(&tail, text + n - 8, 8);
    } else if (n >= 4) {
        uint32_t first = 0, last = 0;
        memcpy(&first, text, 4);
        memcpy(&last, text + n - 4, 4);
        head = first;
        tail = last;
    } else if (n > 0) {
        head = static_cast<unsigned char>(text[0]) | static_cast<unsigned char>(text[n / 2]) << 8 |
               static_cast<unsigned char>(text[n - 1]) << 16;
    }
    uint64_t h = head * 0x9e3779b97f4a7c15ULL ^ tail ^ (static_cast<uint64_t>(n) << 56);
    h ^= h >> 32;
    h *= 0xff51afd7ed558ccdULL;
    return h ^ (h >> 29);
}

} // namespace qemutl
