// Script builders for the smart-module commands of a smart-module high-level board: the
// hardware check the desktop makes of channels on one board (board list 'Q', smart board
// query 'j' with the board's modules, parent slot 'i', ECN block 'J'), a module's user data
// write ('w'), the LED control ('l') and a module's characterization block ('k').
// Connectors are numbered from 1 as in their IDs; the wire carries them from 0.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "fakedevice.h"

namespace vesk::testing::smart {

// A module on a connector: its type (1-5), serial number, code and user data text.
struct Module {
    int conn;
    uint16_t type;
    std::string serial;
    std::string code = "v1.0";
    std::string text;
};

// The device list entry of one board with the connectors' bits in its first word.
inline std::string devices(const std::string &board, const std::vector<int> &conns) {
    uint32_t word = 0;
    for (int c : conns) word |= 1u << (c - 1);
    std::string s = FakeDevice::cstr(board) + FakeDevice::u32(word);
    for (int w = 1; w < 8; ++w) s += FakeDevice::u32(0);
    return s;
}

// The module answer of a board of `channels` connectors holding the modules.
inline std::string moduleAnswer(const std::vector<Module> &modules, int channels = 16) {
    std::string s = FakeDevice::u16(0) + FakeDevice::u16(1);
    for (int c = 1; c <= channels; ++c) {
        const Module *m = nullptr;
        for (const Module &x : modules)
            if (x.conn == c) m = &x;
        if (m == nullptr) {
            s += FakeDevice::u16(0);
            continue;
        }
        s += FakeDevice::u16(m->type) + FakeDevice::cstr(m->serial) + FakeDevice::cstr(m->code) +
             FakeDevice::u16(static_cast<uint16_t>(m->text.size())) + FakeDevice::cstr(m->text);
    }
    return s;
}

inline FakeDevice::Script &hardwareCheck(FakeDevice::Script &s, const std::string &board, const std::vector<int> &conns,
                                         const std::vector<Module> &modules) {
    std::string ecn = "Kelto_ECNRecord";
    ecn.resize(16, '\0');
    ecn += "V1.0" + FakeDevice::u32(0) + FakeDevice::u32(0);
    return s.expect("Q")
        .send(FakeDevice::cstr(board) + FakeDevice::cstr("") + FakeDevice::u8(9))
        .expect("j" + FakeDevice::u8(9) + FakeDevice::u8(1) + devices(board, conns) + FakeDevice::u8(0) +
                FakeDevice::u8(0))
        .send(FakeDevice::cstr("HLSQX01") + FakeDevice::cstr("v1.10") + FakeDevice::cstr("QX.01-2") +
              moduleAnswer(modules))
        .expect("i" + FakeDevice::cstr(board))
        .send(FakeDevice::u32(3))
        .expect("J" + FakeDevice::u32(3) + FakeDevice::u8(1))
        .send(FakeDevice::u8(1) + FakeDevice::u32(static_cast<uint32_t>(ecn.size())) + ecn);
}

inline FakeDevice::Script &userDataWrite(FakeDevice::Script &s, const std::string &board, int conn,
                                         const std::string &text, uint8_t status) {
    return s.expect("w" + FakeDevice::u8(9) + FakeDevice::cstr(board) + FakeDevice::u8(static_cast<uint8_t>(conn - 1)) +
                    FakeDevice::cstr(text))
        .send(FakeDevice::u8(status));
}

// LEDs on (direction 1: the device answers the words) or off (direction 0: the desktop
// sends them back).
inline FakeDevice::Script &led(FakeDevice::Script &s, int direction, const std::string &board,
                               const std::vector<int> &conns, const std::vector<uint32_t> &words, uint8_t status) {
    std::string request = "l" + FakeDevice::u8(9) + FakeDevice::u8(static_cast<uint8_t>(words.size())) +
                          FakeDevice::u8(1) + FakeDevice::u8(static_cast<uint8_t>(direction)) + devices(board, conns) +
                          FakeDevice::u8(0);
    std::string wordBytes;
    for (uint32_t w : words) wordBytes += FakeDevice::u32(w);
    if (direction == 0) return s.expect(request + wordBytes).send(FakeDevice::u8(status));
    return s.expect(request).send(wordBytes + FakeDevice::u8(status));
}

inline FakeDevice::Script &charData(FakeDevice::Script &s, const std::string &board, int conn, uint32_t kind,
                                    uint8_t status, const std::string &block) {
    return s.expect("k" + FakeDevice::u8(9) + FakeDevice::cstr(board) + FakeDevice::u8(static_cast<uint8_t>(conn - 1)) +
                    FakeDevice::u32(kind))
        .send(FakeDevice::u8(status) + (status != 0 ? block : std::string()));
}

} // namespace vesk::testing::smart
