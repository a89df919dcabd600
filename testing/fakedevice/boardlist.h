// The boards a device model lists when asked for its hardware ('Q'): their IDs with the
// kind byte of each (0 for a board the device answers queries of, else a smart-module
// board), in the device's order.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace vesk::testing {

struct ListedBoard {
    std::string id;
    uint8_t kind = 0;
};

// The 'Q' answer: each ID with its NUL, an empty one, then one kind byte per board.
std::string boardListAnswer(const std::vector<ListedBoard> &boards);

} // namespace vesk::testing
