/*
 * Builds the 'Q' answer: every board ID as its own text, an empty text ending the list, then one
 * kind byte per board in the same order.
 */
#include "boardlist.h"

#include "fakedevice.h"

namespace vesk::testing {

std::string boardListAnswer(const std::vector<ListedBoard> &boards) {
    std::string b;
    for (const auto &board : boards)
        b += FakeDevice::cstr(board.id);
    b += FakeDevice::cstr("");
    for (const auto &board : boards)
        b += FakeDevice::u8(board.kind);
    return b;
}

} // namespace vesk::testing
