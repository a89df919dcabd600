/*
 * Models a device's boards for its control sub-link. Tests build StackBoard entries with the
 * static factories, which fill in each board type's module answer, and then add them. For each
 * control request, handles counts the letter and may arm a one-shot refusal. The serve that
 * follows either consumes that refusal, or reads the request's arguments, records it as a text
 * line along with any received block, and builds the reply from the stored boards. All shared
 * state sits behind one mutex. serve reads from io without holding it and takes it only for board
 * and size lookups and for recording.
 */
#include "boardstack.h"

#include <stdio.h>

#include "wireread.h"

namespace vesk::testing {

namespace {

using F = FakeDevice;

using wire::readByte;
using wire::readText;
using wire::readU16;
using wire::readU32;

// Lower-case hex with no prefix or padding, used for the 'T' line's first mask word; for example,
// 1023 gives "3ff".
std::string hex(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

// An ECN record without entries.
std::string emptyEcn() {
    // The record's tag is padded with NULs to 16 bytes, then followed by the version text and two
    // zero 32-bit words.
    std::string b = "Kelto_ECNRecord";
    b.resize(16, '\0');
    return b + "V1.0" + F::u32(0) + F::u32(0);
}

} // namespace

StackBoard BoardStack::processor(const std::string &id) {
    // The braces follow StackBoard's field order: id, kind, model, version, serial, answer, slot,
    // banks, word, charData, locks, lock. The processor sits in slot 1 and takes no DIO records.
    StackBoard b{id, 0, "MPBQX01", "v4.8", "QX.01-0001", {}, 1, 0, 0, {}, false, {0, 0}};
    // No PC card: its presence word, then the card's model, serial and format texts.
    b.answer = F::u16(0) + F::cstr("") + F::cstr("") + F::cstr("");
    return b;
}

StackBoard BoardStack::dio(const std::string &id, const std::vector<std::pair<bool, bool>> &modules, bool lite) {
    // A lite board takes one DIO configuration record and a full one takes three. The same count
    // sets how many bank entries the answer carries.
    StackBoard b{id, 0, lite ? "DIOVL01" : "DIOQX01", "v1.5", lite ? "VL.02-0001" : "QX.02-0001", {}, 2, lite ? 1 : 3, 0, {}, false, {0, 0}};
    // Characterisation data good, entry valid, GPS model, firmware type, then the two
    // module positions of each bank.
    b.answer = F::u16(0) + F::u16(1) + F::cstr("") + F::cstr("DIO");
    for (int bank = 0; bank < b.banks; ++bank) {
        // Banks beyond the given list report no module in either position. For example, a full
        // board given only {true, false} answers 1,0 then 0,0 and 0,0.
        const auto m = static_cast<size_t>(bank) < modules.size() ? modules[static_cast<size_t>(bank)]
                                                                   : std::pair<bool, bool>{false, false};
        b.answer += F::u16(m.first ? 1 : 0) + F::u16(m.second ? 1 : 0);
    }
    return b;
}

StackBoard BoardStack::udb(const std::string &id, uint16_t daughter) {
    // The daughter board type comes third, after the same two leading words as the DIO answer, and
    // before the two texts.
    StackBoard b{id, 0, "UDBQX01", "v1.0ir7", "QX.03-0001", {}, 3, 0, 0, {}, false, {0, 0}};
    b.answer = F::u16(0) + F::u16(1) + F::u16(daughter) + F::cstr("") + F::cstr("UDB");
    return b;
}

StackBoard BoardStack::lowLevel(const std::string &id) {
    StackBoard b{id, 0, "LLBQX01", "n/a", "QX.04-0001", {}, 4, 0, 0, {}, false, {0, 0}};
    // Characterisation data good, entry valid.
    b.answer = F::u16(0) + F::u16(1);
    return b;
}

StackBoard BoardStack::bridge(const std::string &id, uint16_t daughter) {
    // Unlike the other boards, the bridge answer puts the daughter board type first, before the
    // two status words.
    StackBoard b{id, 0, "BRGQX01", "v1.1", "QX.05-0001", {}, 5, 0, 0, {}, false, {0, 0}};
    b.answer = F::u16(daughter) + F::u16(0) + F::u16(1);
    return b;
}

StackBoard BoardStack::smartHighLevel(const std::string &id) {
    // Kind 9 marks it as a smart-module board in the 'Q' list, so its answer is given through 'j'
    // rather than 'H'.
    StackBoard b{id, 9, "HLSQX01", "v1.10", "QX.06-0001", {}, 6, 0, 0, {}, false, {0, 0}};
    // Characterisation data good, entry valid, then no module on any of the 16 channels.
    b.answer = F::u16(0) + F::u16(1);
    for (int c = 0; c < 16; ++c) b.answer += F::u16(0);
    return b;
}

// Boards keep insertion order, which is the order 'Q' lists them in. A duplicate ID is stored too,
// but find only ever returns the first one.
void BoardStack::add(StackBoard board) {
    std::lock_guard<std::mutex> lock(mu_);
    boards_.push_back(std::move(board));
}

// The per-letter counts are reset along with the refusals and boards, so after this a refusal's
// count starts again from 1.
void BoardStack::clear() {
    std::lock_guard<std::mutex> lock(mu_);
    boards_.clear();
    requests_.clear();
    blocks_.clear();
    seen_.clear();
    refuse_.clear();
    xdcrSizes_.clear();
}

// Each letter holds one refusal, and a second call replaces its count. nth is compared with the
// letter's running count in handles, so refuse('H', 2) lets the first 'H' through and refuses the
// second.
void BoardStack::refuse(char letter, int nth) {
    std::lock_guard<std::mutex> lock(mu_);
    refuse_[letter] = nth;
}

// This overrides the 'T' block size for that board ID. A write must then send exactly that many
// bytes, and a read is answered with that many zero bytes.
void BoardStack::xdcrBlockSize(const std::string &board, size_t size) {
    std::lock_guard<std::mutex> lock(mu_);
    xdcrSizes_[board] = size;
}

// The copy is taken under the lock, so the caller gets a snapshot that later requests do not
// change.
std::vector<std::string> BoardStack::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

std::vector<std::string> BoardStack::blocks() const {
    std::lock_guard<std::mutex> lock(mu_);
    return blocks_;
}

// Every call counts the letter, including letters the stack does not serve, so a refusal's nth
// counts all requests of that letter asked about here.
bool BoardStack::handles(char letter) const {
    std::lock_guard<std::mutex> lock(mu_);
    const int n = ++seen_[letter];
    const auto it = refuse_.find(letter);
    // refusing_ is a one-shot flag left for the serve that follows; it is mutable because handles
    // is const. A letter due for refusal is claimed even if the stack would not otherwise serve
    // it.
    refusing_ = it != refuse_.end() && it->second == n;
    if (refusing_) return true;
    switch (letter) {
    case 'Q': case 'H': case 'j': case 'i': case 'J': case 'h': case 'I': case 'b': case 'T': case 'v': return true;
    default: return false;
    }
}

// Called with the lock held.
const StackBoard *BoardStack::find(const std::string &id) const {
    for (const StackBoard &b : boards_)
        if (b.id == id) return &b;
    return nullptr;
}

// Returning false ends the connection without a reply. That happens on a refusal, on a short read
// of the arguments, on an unknown letter, or when a 'b' names a board the stack lacks.
bool BoardStack::serve(char letter, FakeDevice::Io &io, std::string *request, std::string *reply) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // A refusal reads none of the request's arguments. It only records "<letter> refused" and
        // clears the flag, so the next request of that letter is served again.
        if (refusing_) {
            refusing_ = false;
            *request = std::string(1, letter) + " refused";
            requests_.push_back(*request);
            return false;
        }
    }
    std::string line(1, letter), board, block;
    std::vector<std::string> smart;
    int kind = 0, op = 0, count = 0, bank = 0;
    size_t ownGet = 0; // a board of its own block size: a read answers an empty block
    uint16_t mask = 0, value = 0;
    uint32_t word = 0;
    switch (letter) {
    case 'Q': break;
    case 'H':
    case 'i':
    case 'h':
        // 'H', 'i' and 'h' carry only the board ID.
        if (!readText(io, &board)) return false;
        line += " " + board;
        break;
    case 'I':
        // The trailing op byte is read so that it is consumed, but it is not recorded.
        if (!readByte(io, &kind) || !readU32(io, &word) || !readByte(io, &op)) return false;
        line += " " + std::to_string(kind) + " " + std::to_string(word);
        break;
    case 'j': {
        std::string masks, end, mode;
        // Each of the count smart boards comes with its ID and 32 mask bytes, and the masks are
        // read and discarded. Two single bytes end the request.
        if (!readByte(io, &kind) || !readByte(io, &count)) return false;
        line += " " + std::to_string(kind);
        for (int d = 0; d < count; ++d) {
            std::string id;
            if (!readText(io, &id) || !io.read(32, &masks)) return false;
            line += " " + id;
            smart.push_back(id);
        }
        if (!io.read(1, &end) || !io.read(1, &mode)) return false;
        break;
    }
    case 'J':
        if (!readU32(io, &word) || !readByte(io, &op)) return false;
        line += " " + std::to_string(word);
        break;
    case 'b':
        if (!readByte(io, &kind) || !readText(io, &board)) return false;
        line += " " + std::to_string(kind) + " " + board;
        // With kind 15, count stays 0, so after the mask and value no records are read. Any other
        // kind reads one 60-byte record per bank of the named board; for example, a full DIO board
        // sends 180 bytes.
        if (kind == 15) {
            if (!readU16(io, &mask) || !readU16(io, &value)) return false;
            line += " " + std::to_string(mask) + " " + std::to_string(value);
        } else {
            std::lock_guard<std::mutex> lock(mu_);
            const StackBoard *b = find(board);
            // A board the stack lacks takes no records: the device would wait for them.
            if (b == nullptr) return false;
            count = b->banks;
        }
        if (count > 0 && !io.read(60u * static_cast<size_t>(count), &block)) return false;
        break;
    case 'T': {
        std::string masks, end;
        // Only single-device requests are accepted; any other count ends the connection
        // unanswered.
        if (!readByte(io, &kind) || !readByte(io, &op) || !readByte(io, &count) || count != 1 ||
            !readText(io, &board) || !io.read(32, &masks) || !io.read(1, &end))
            return false;
        uint32_t first = 0;
        // The first four mask bytes form a little-endian word; for example, bytes ff 03 00 00 give
        // 0x3ff, recorded as "3ff".
        for (int i = 3; i >= 0; --i) first = (first << 8) | static_cast<uint8_t>(masks[static_cast<size_t>(i)]);
        line += " " + std::to_string(kind) + " " + board + " " + hex(first);
        // A counter's block (mask 4 and up) is longer than a bit-wise one; a universal
        // digital input's (kind 15) is longer still.
        size_t size = kind == 15 ? 124 : first >= 4 ? 104 : 12;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // A size set by xdcrBlockSize wins over the kind and mask rule. It also sets ownGet,
            // so that a read is answered with that many zero bytes.
            const auto own = xdcrSizes_.find(board);
            if (own != xdcrSizes_.end()) size = ownGet = own->second;
        }
        // Only op 2 carries a block to read. Op 1 is the read, which sends nothing more.
        if (op == 2 && !io.read(size, &block)) return false;
        break;
    }
    case 'v':
        if (!readByte(io, &kind) || !readText(io, &board)) return false;
        line += " " + std::to_string(kind) + " " + board;
        // Kind 11 adds a bank byte. Kind 15 carries a channel index, mask and value and is always
        // a write. Other kinds give a word, where 1 means a value to set follows and anything else
        // is a read.
        if (kind == 11) {
            if (!readByte(io, &bank)) return false;
            line += " " + std::to_string(bank);
        }
        if (kind == 15) {
            uint16_t index = 0;
            if (!readU16(io, &index) || !readU16(io, &mask) || !readU16(io, &value)) return false;
            line += " " + std::to_string(index) + " mask " + std::to_string(mask) + " set " + std::to_string(value);
        } else {
            if (!readU32(io, &word)) return false;
            if (word == 1) {
                if (!readU16(io, &value)) return false;
                line += " set " + std::to_string(value);
            } else {
                line += " get";
            }
        }
        break;
    default: return false;
    }
    *request = line;
    // The reply is built from boards_ through find, so everything from here on runs under the
    // lock.
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(line);
    // Only 'b' and 'T' fill block, so blocks() and requests() do not line up one to one.
    if (!block.empty()) blocks_.push_back(block);
    const StackBoard *b = board.empty() ? nullptr : find(board);
    switch (letter) {
    case 'Q': {
        std::vector<ListedBoard> listed;
        // The list is built in the order add stored the boards, with each board's own kind byte.
        for (const StackBoard &s : boards_) listed.push_back({s.id, s.kind});
        *reply = boardListAnswer(listed);
        break;
    }
    case 'H':
        // An unknown board answers an empty model, which the desktop refuses.
        *reply = b == nullptr ? F::cstr("")
                              : F::cstr(b->model) + F::cstr(b->version) + F::cstr(b->serial) + b->answer;
        break;
    case 'j':
        // Each named ID gets an 'H'-style answer in request order. An ID the stack lacks gets a
        // single empty text, like an unknown 'H'.
        for (const std::string &id : smart) {
            const StackBoard *s = find(id);
            *reply += s == nullptr ? F::cstr("") : F::cstr(s->model) + F::cstr(s->version) + F::cstr(s->serial) + s->answer;
        }
        break;
    // A board the stack lacks answers slot 0.
    case 'i': *reply = F::u32(b != nullptr ? b->slot : 0); break;
    // Stored data is sent after a 1 flag. An unknown board, or one with empty charData, answers a
    // lone 0.
    case 'h':
        *reply = b == nullptr || b->charData.empty() ? F::u8(0) : F::u8(1) + b->charData;
        break;
    case 'I': {
        // 'I' finds its board by the slot in the request word, not by ID. If several boards share
        // a slot, the last one in the list wins.
        const StackBoard *bySlot = nullptr;
        for (const StackBoard &s : boards_)
            if (s.slot == word) bySlot = &s;
        *reply = bySlot == nullptr || !bySlot->locks ? F::u8(0) : F::u8(1) + F::u8(bySlot->lock[0]) + F::u8(bySlot->lock[1]);
        break;
    }
    case 'J': {
        // Every 'J' gets the same answer whatever word it names: a 1 flag, the record's byte
        // length, then the empty ECN record.
        const std::string ecn = emptyEcn();
        *reply = F::u8(1) + F::u32(static_cast<uint32_t>(ecn.size())) + ecn;
        break;
    }
    case 'v':
        // Only a read of a kind other than 15 returns the board's stored word, or 0 for an unknown
        // board. Writes are acknowledged with 0 and leave the stored word as it is.
        if (kind != 15 && word != 1) {
            *reply = F::u16(b != nullptr ? b->word : 0);
            break;
        }
        *reply = F::u8(0);
        break;
    // ownGet is 0 unless xdcrBlockSize named this board, so by default a read answers an empty
    // string. Any op other than 1 gets the one-byte 0 acknowledgement.
    case 'T':
        // A read answers the records alone, a write its acknowledgement.
        *reply = op == 1 ? std::string(ownGet, '\0') : F::u8(0);
        break;
    default: *reply = F::u8(0); break;
    }
    return true;
}

} // namespace vesk::testing
