// Reading a desktop's request off the wire, as every responder of the fake device does:
// little-endian words and NUL-terminated texts, each read failing when the desktop closed
// before it was whole.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fakedevice.h"

namespace vesk::testing::wire {

inline uint32_t le32(const std::string &b, size_t at = 0) {
    uint32_t v = 0;
    for (size_t i = 4; i-- > 0;)
        v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}

// A text up to its NUL, at most limit bytes; a longer one is refused.
inline bool readText(FakeDevice::Io &io, std::string *text, size_t limit = 64) {
    text->clear();
    while (text->size() < limit) {
        std::string one;
        if (!io.read(1, &one))
            return false;
        if (one[0] == '\0')
            return true;
        *text += one;
    }
    return false;
}

inline bool readByte(FakeDevice::Io &io, int *v) {
    std::string b;
    if (!io.read(1, &b))
        return false;
    *v = static_cast<uint8_t>(b[0]);
    return true;
}

inline bool readU16(FakeDevice::Io &io, uint16_t *v) {
    std::string b;
    if (!io.read(2, &b))
        return false;
    *v = static_cast<uint16_t>(static_cast<uint8_t>(b[0]) | (static_cast<uint8_t>(b[1]) << 8));
    return true;
}

inline bool readU32(FakeDevice::Io &io, uint32_t *v) {
    std::string b;
    if (!io.read(4, &b))
        return false;
    *v = le32(b);
    return true;
}

} // namespace vesk::testing::wire
