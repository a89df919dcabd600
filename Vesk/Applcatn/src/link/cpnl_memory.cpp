// The ControlPanel's board memory commands: the characterization block a board holds
// ('h'), the characterization block in a board's EEPROM ('I') and the engineering change
// record ('J', in the EEPROM or, for listed boards, in the hardware database).
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "applcatn/cpnl.h"
#include "applcatn/eeprom.h"
#include "applcatn/hlbqx01.h"
#include "applcatn/llbqx01.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysrec.h"
#include "vbus/e_server.h"
#include "vesk/bdev.h"
#include "vesk/e_rel.h"

namespace {

// Characterization block sizes by the desktop's board kind ('I'); 0 for no kind.
uint32_t block_size_by_link_kind(uint8_t kind)
{
    // Link kinds 4, 6, 7, 8, 12 and 14 share the 32-byte block that block_size_by_board_kind gives
    // every bus board. Any kind not listed gets 0, which cpnl_board_memory refuses.
    switch (kind) {
    case 1: return 20;
    case 2: return 356;
    case 3: return 1788;
    case 5:
    case 10: return 34;
    case 9: return 1248;
    case 11: return 76;
    case 13: return 1464;
    case 15: return 100;
    case 4:
    case 6:
    case 7:
    case 8:
    case 12:
    case 14: return 32;
    default: return 0;
    }
}

// Characterization block sizes by BoardKind ('h'); 0 for boards that hold none.
uint32_t block_size_by_board_kind(uint32_t kind)
{
    // Most sizes are shared by two BoardKind values, the same pairs cpnl_kind_fits accepts for one
    // link kind. Bus boards fall through to the default and get 32 bytes.
    switch (kind) {
    case 2: return 356;
    case 1: return 1788;
    case 17:
    case 21: return 34;
    case 19:
    case 4115: return 1248;
    case 22:
    case 4118: return 76;
    case 23:
    case 4119: return 1464;
    default: return cpnl_bus_board(kind) ? 32 : 0;
    }
}

// The record sits 7680 bytes into a board's device. It holds the name at 0, a tag at 16, the entry
// count as a u32 at 24, and then 8-byte entries (number, value) from 28.
constexpr unsigned long kEcnAt = 7680;
constexpr uint32_t kEcnHead = 28;
constexpr uint32_t kEcnMaxEntries = 60;
constexpr uint32_t kEcnMaxSize = kEcnHead + 8 * kEcnMaxEntries;  // 508: up to 8188 of the device
const char kEcnName[] = "Kelto_ECNRecord";

// Each board memory device spans 8192 bytes (1 << 13), so device 3 starts at 24576.
unsigned long device_address(int device) { return static_cast<unsigned long>(device) << 13; }

// The EEPROM device an identifier names: 0-7 directly, 8 and above the slot's address.
// -1 when it names no board with a board memory.
int device_of(uint32_t id)
{
    if (id < 8)
        return static_cast<int>(id);
    // id - 8 is unsigned, but ids below 8 have already returned, so it cannot wrap.
    if (id - 8 >= SYS_SLOT_COUNT)
        return -1;
    // The slot is read under the server lock. Its address is accepted only in 0-7, the same range
    // that ids below 8 name directly.
    LinkServerLock lock;
    const BoardSlot &s = Sys_SlotArray[id - 8];
    if (s.kind == 0 || s.address < 0 || s.address > 7)
        return -1;
    return s.address;
}

// Adds every byte but the last four and compares the sum with the u32 stored in those four; a
// 20-byte block sums bytes 0-15 against bytes 16-19. A block under four bytes fails.
bool checksum_right(const std::vector<uint8_t> &block)
{
    if (block.size() < 4)
        return false;
    uint32_t sum = 0;
    for (size_t i = 0; i < block.size() - 4; i++)
        sum += block[i];
    return rec_get_u32(block.data() + block.size() - 4) == sum;
}

// Each command handler returns whether the connection is still up, as a 16-bit value.
uint16_t done(LinkConnection *c) { return static_cast<uint16_t>(link_connected(c)); }

// The slot's "ecns" list as an ECN record (at most 60 entries).
std::vector<uint8_t> ecn_record_from_list(const char *list)
{
    std::vector<uint8_t> rec(kEcnHead, 0);
    // Copies the name with its terminating NUL (16 bytes). Bytes 20-23 of the header stay zero.
    memcpy(rec.data(), kEcnName, sizeof kEcnName);
    memcpy(rec.data() + 16, "V1.0", 4);
    uint32_t count = 0;
    const char *p = list ? list : "";
    // Entries are comma-separated, and at most 60 are taken; the rest of the list is ignored.
    while (*p && count < kEcnMaxEntries) {
        const char *end = strchr(p, ',');
        const std::string entry(p, end ? static_cast<size_t>(end - p) : strlen(p));
        p = end ? end + 1 : p + strlen(p);
        const size_t semi = entry.find(';');
        // An empty entry, as between two adjacent commas, is skipped after the cursor has moved
        // past it and is not counted.
        if (entry.empty())
            continue;
        // The number is the entry's leading decimal digits. An entry without a semicolon gets a
        // value of 0.
        const uint32_t number = static_cast<uint32_t>(strtoul(entry.c_str(), nullptr, 10));
        const unsigned long ymd = semi == std::string::npos ? 0 : strtoul(entry.c_str() + semi + 1, nullptr, 10);
        // The value after the semicolon is rotated by pairs of digits: 123456 gives 34*10000 +
        // 56*100 + 12 = 345612. Only the low six digits count.
        const uint32_t date =
            static_cast<uint32_t>((ymd / 100 % 100) * 10000 + (ymd % 100) * 100 + (ymd / 10000) % 100);
        uint8_t e[8];
        rec_put_u32(e, number);
        rec_put_u32(e + 4, date);
        rec.insert(rec.end(), e, e + 8);
        count++;
    }
    // The count is stored only after all entries are appended.
    rec_put_u32(rec.data() + 24, count);
    return rec;
}

void send_block(LinkConnection *c, const std::vector<uint8_t> &b)
{
    link_write(c, b.data(), static_cast<uint32_t>(b.size()));
}

} // namespace

extern "C" {

// Handles 'h'. It reads a slot name and answers a found byte followed by the block, which is empty
// when no slot matched.
uint16_t cpnl_board_block(LinkConnection *c, uint8_t)
{
    char name[CPNL_SLOT_NAME_LIMIT + 1];
    if (link_read_string(c, name, CPNL_SLOT_NAME_LIMIT) < 0)
        return 0;
    std::vector<uint8_t> block;
    bool found = false;
    {
        LinkServerLock lock;
        int slot = -1;
        // The scan does not stop at the first match, so the last matching slot wins. The name must
        // be non-empty and shorter than SYS_SLOT_NAME_LEN.
        for (int n = 0; n < SYS_SLOT_COUNT; n++)
            if (Sys_SlotArray[n].kind != 0 && name[0] &&
                strncmp(Sys_SlotArray[n].name, name, SYS_SLOT_NAME_LEN) == 0 && strlen(name) < SYS_SLOT_NAME_LEN)
                slot = n;
        if (slot >= 0) {
            found = true;
            const BoardSlot &s = Sys_SlotArray[slot];
            // A matched slot whose kind holds no block still answers found = 1, followed by an
            // empty block.
            block.assign(block_size_by_board_kind(s.kind), 0);
            if (s.kind == 1 && s.object) {
                if (LLBQX01_Board *b = LLBQX01_get_board(static_cast<uint32_t>(slot)))
                    memcpy(block.data(), b->chr, LLB_CHR_SIZE);
            } else if (s.kind == 2 && s.object) {
                if (HLBQX01_Board *b = HLBQX01_get_board(static_cast<uint32_t>(slot)))
                    memcpy(block.data(), b->memory, HLB_MEMORY_SIZE);
            } else if (!block.empty() && s.address >= 0 && s.address <= 7) {
                // The other board modules keep no copy of the block: the board's memory
                // holds the one they read at start-up.
                if (!eeprom_read(device_address(s.address), block.size(), block.data()))
                    std::fill(block.begin(), block.end(), 0);
            }
        }
    }
    // The reply is built under the lock but sent only after the lock is released.
    link_write_u8(c, found ? 1 : 0);
    send_block(c, block);
    return done(c);
}

// Handles 'I'. The request is a kind byte, a u32 id and an op byte, and every op answers a status
// byte first.
uint16_t cpnl_board_memory(LinkConnection *c, uint8_t)
{
    uint8_t kind, op;
    uint32_t id;
    if (link_read_u8(c, &kind) < 0 || link_read_u32(c, &id) < 0 || link_read_u8(c, &op) < 0)
        return 0;
    const uint32_t size = block_size_by_link_kind(kind);
    if (size == 0)
        return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'I' kind %u refused", kind));
    if (op < 1 || op > 5)
        return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'I' operation %u refused", op));
    // An id naming no board still gets each op's reply, with status 0. In that case at is computed
    // from device 0 but is used only when device >= 0.
    const int device = device_of(id);
    const unsigned long at = device_address(device < 0 ? 0 : device);
    std::vector<uint8_t> block(size);
    switch (op) {
    case 1:
        if (device < 0 || !eeprom_read(at, size, block.data())) {
            link_write_u8(c, 0);
            break;
        }
        link_write_u8(c, 1);
        send_block(c, block);
        // A read answers 1, then the block, then whether its checksum holds. The block is sent
        // even when the checksum fails.
        link_write_u8(c, checksum_right(block) ? 1 : 0);
        break;
    case 2:
        // The block is read from the link before the device is checked. A request for an unknown
        // board therefore still consumes its data and keeps the stream in step.
        if (link_read(c, block.data(), size) < 0)
            return 0;
        link_write_u8(c, device >= 0 && eeprom_write(at, size, block.data()) ? 1 : 0);
        break;
    case 3:
        // The whole device and no further: the next device is another board's memory.
        link_write_u8(c, device >= 0 && eeprom_erase(at, E_EEPROM_SIZE) ? 1 : 0);
        break;
    case 4: {
        if (device < 0 || !eeprom_set_params(at)) {
            link_write_u8(c, 0);
            break;
        }
        // Waits 100 ms before reading the parameters back. The first 1 reports that setting them
        // worked; the second byte is 1 only if they read back as 0 and 8.
        e_sv_msleep(100);
        link_write_u8(c, 1);
        uint16_t first = 1, second = 0;
        link_write_u8(c, eeprom_get_params(at, &first, &second) && first == 0 && second == 8 ? 1 : 0);
        break;
    }
    case 5: {
        uint16_t first = 0, second = 0;
        if (device < 0 || !eeprom_get_params(at, &first, &second)) {
            link_write_u8(c, 0);
            break;
        }
        link_write_u8(c, 1);
        // Only the low byte of each parameter is sent.
        link_write_u8(c, static_cast<uint8_t>(first));
        link_write_u8(c, static_cast<uint8_t>(second));
        break;
    }
    }
    return done(c);
}

// Handles 'J'. The request is a u32 id and an op byte.
uint16_t cpnl_ecn_record(LinkConnection *c, uint8_t)
{
    uint32_t id;
    uint8_t op;
    if (link_read_u32(c, &id) < 0 || link_read_u8(c, &op) < 0)
        return 0;

    // Listed boards keep their change list in the hardware database.
    bool listed = false;
    std::string list;
    // Id 0 looks at slot 0, and ids from 8 look at slot id - 8. Ids 1-7 never count as listed.
    if (id == 0 || (id >= 8 && id - 8 < SYS_SLOT_COUNT)) {
        LinkServerLock lock;
        const BoardSlot &s = Sys_SlotArray[id == 0 ? 0 : id - 8];
        if (s.list_flag) {
            listed = true;
            const char *v = s.row ? e_rel_value(s.row, "ecns") : nullptr;
            list = v ? v : "";
        }
    }
    if (listed) {
        // A listed board allows only reading. The reply is 1, the record size as a u32, then the
        // record built from the slot's "ecns" value.
        if (op != 1)
            return static_cast<uint16_t>(
                LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'J' operation %u on a listed board refused", op));
        const std::vector<uint8_t> rec = ecn_record_from_list(list.c_str());
        link_write_u8(c, 1);
        link_write_u32(c, static_cast<uint32_t>(rec.size()));
        send_block(c, rec);
        return done(c);
    }

    const int device = device_of(id);
    // Uses the same fallback as in 'I': device 0's address is computed for an unknown id but never
    // used.
    const unsigned long at = device_address(device < 0 ? 0 : device) + kEcnAt;
    if (op == 1) {
        std::vector<uint8_t> rec(kEcnHead);
        if (device < 0 || !eeprom_read(at, kEcnHead, rec.data())) {
            link_write_u8(c, 0);
            return done(c);
        }
        // A stored count above 60 is taken as 0, so only the header is read again.
        uint32_t count = rec_get_u32(rec.data() + 24);
        if (count > kEcnMaxEntries)
            count = 0;
        rec.resize(kEcnHead + 8 * count);
        // Reads again from the start: the header plus the entries. A count of 3 reads 28 + 24 = 52
        // bytes.
        if (!eeprom_read(at, rec.size(), rec.data())) {
            link_write_u8(c, 0);
            return done(c);
        }
        // Compares the 15 name characters without the NUL. On a mismatch the bytes are still sent,
        // but the count reads as zero.
        if (memcmp(rec.data(), kEcnName, 15) != 0)
            rec_put_u32(rec.data() + 24, 0);
        link_write_u8(c, 1);
        link_write_u32(c, static_cast<uint32_t>(rec.size()));
        send_block(c, rec);
        return done(c);
    }
    if (op == 2) {
        // A write sends a u32 size followed by that many bytes.
        uint32_t size;
        if (link_read_u32(c, &size) < 0)
            return 0;
        // The record area ends at the device's last byte.
        if (size > kEcnMaxSize)
            return static_cast<uint16_t>(
                LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'J' record of %lu bytes refused", (unsigned long)size));
        // A size of 0 reads no data from the link.
        std::vector<uint8_t> rec(size);
        if (size && link_read(c, rec.data(), size) < 0)
            return 0;
        // The record is consumed before the device is checked, so the stream stays in step for an
        // unknown board.
        link_write_u8(c, device >= 0 && eeprom_write(at, size, rec.data()) ? 1 : 0);
        return done(c);
    }
    // Any op other than 1 or 2 is refused.
    return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'J' operation %u refused", op));
}

} // extern "C"
