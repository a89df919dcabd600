// The whole data set of a RAM image that remote RAM disk storage trimmed: the head stays
// at the start of the image, the bytes trimmed from behind it lie only in the card's
// component file 0 (at their own offsets), and the newer tail follows the head in the
// image. Read field by field (copy 0), free of the device's code: the power failure rig
// and the data-mode fixture both put a trimmed set back together with it.
#pragma once

#include <stdint.h>

#include <string>

#include "vesk/testing/wud_set.h"

namespace vesk::testing {

// The head, the displaced bytes from the card copy where they lie behind the head, then
// the rest of the image. The image as it is when nothing was trimmed; empty when the card
// copy is shorter than the head and the displacement.
inline std::string untrimmed_data_set(const std::string &ramFile, const std::string &cardCopy)
{
    // The state area (the header's eighth pointer) holds the head's length at 56 and the
    // displacement at 68, copy 0 of each first.
    const uint32_t sa = wud_at32(ramFile, 88 + 7 * 4);
    const uint32_t head = sa ? wud_at32(ramFile, sa + 56ull) : 0, disp = sa ? wud_at32(ramFile, sa + 68ull) : 0;
    if (disp == 0 || head == 0 || head > ramFile.size())
        return ramFile;
    if (cardCopy.size() < static_cast<uint64_t>(head) + disp)
        return {};
    std::string set;
    set.reserve(ramFile.size() + disp);
    set.append(ramFile, 0, head).append(cardCopy, head, disp).append(ramFile, head);
    return set;
}

} // namespace vesk::testing
