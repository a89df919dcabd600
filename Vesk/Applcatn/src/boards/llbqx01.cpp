// The low-level board module: board objects, the register image and its programming over
// the byte mailbox, the DSP program download, the FIFO reset, and the scan handler that
// drops, decimates and splits the 160-byte blocks into per-channel frames.
#include "applcatn/llbqx01.h"
#include "frames.h"
#include "llbqx01_internal.h"

#include "applcatn/devtypes.h"
#include "applcatn/eeprom.h"
#include "applcatn/hlbqx01.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "vbus/e_server.h"
#include "vesk/bdev.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Code image sent to the boards byte by byte by LLBQX01_download_program: only the first 128 bytes
// when neither filters nor timing changed, otherwise all LLB_CODE_IMAGE_SIZE bytes.
uint8_t LLB_C50_CodeImage[LLB_CODE_IMAGE_SIZE];

namespace llb {

const char kSource[] = "Vesk/Applcatn/Llbqx01";

void raise(unsigned long line, uint32_t bit) { boards::report(kSource, bit, line); }

// Register image words are little-endian, low byte first. put_img16 writes them the same way, so
// 2048 is stored as 0x00 followed by 0x08.
uint16_t img16(const LLBQX01_Board *b, uint32_t at) { return static_cast<uint16_t>(b->image[at] | (b->image[at + 1] << 8)); }
void put_img16(LLBQX01_Board *b, uint32_t at, uint32_t v)
{
    b->image[at] = static_cast<uint8_t>(v);
    b->image[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Offset of a field inside channel ch's record. The records follow one another from
// LLB_IMG_CHANNELS, each LLB_IMG_CH_SIZE bytes long.
uint32_t ch_at(uint32_t ch, uint32_t field) { return LLB_IMG_CHANNELS + LLB_IMG_CH_SIZE * ch + field; }

// The returned record is tested as a boolean by LLBQX01_load_register_image, which writes the
// rates only when a record was found.
Settings settings_of(uint32_t slot, unsigned long line)
{
    return boards::need_record(slot, Settings{}, "Llbqx01", "low-level", kSource, line);
}

// Each filter is cleared and left with 4 taps, only the first of which is nonzero. The filter
// names are not touched here.
void set_pass_through(LLBQX01_Board *b)
{
    for (auto &f : b->filter) {
        memset(&f, 0, sizeof f);
        f.taps = 4;
        f.coef[0] = 32767;
    }
}

} // namespace llb

using namespace llb;

namespace {

// Slot kind this module accepts, checked by both LLBQX01_init and LLBQX01_get_board.
constexpr uint32_t kKind = 1;
// kRounds bounds every polling loop on the mailbox. kWaitMs is handed to the frame and sampling
// helpers.
constexpr int kWaitMs = 5000, kRounds = 1000;
// A ready board shows one of these two values in its mailbox and switches to the other once it has
// taken a byte.
constexpr uint8_t kReadyA = 0xAA, kReadyB = 0x55;

bool channel_ok(uint32_t channel, unsigned long line)
{
    if (channel < LLB_CHANNELS)
        return true;
    raise(line, ERR_BadRequest);
    return false;
}

// No kind check is made here, so callers use it only on slots that boards_of or LLBQX01_get_board
// has already accepted.
LLBQX01_Board *object_of(uint32_t slot) { return static_cast<LLBQX01_Board *>(Sys_SlotArray[slot].object); }

uint8_t mailbox_byte(const LLBQX01_Board *b) { return static_cast<uint8_t>(e_reg_read16(b->mailbox) & 0xFF); }

void busy(int n)
{
    // The board needs a moment between the writes; the loop must not be optimised away.
    for (int i = 0; i < n; i++)
        __asm__ __volatile__("" ::: "memory");
}

// One byte to each board of the mask at once; false when a board was not ready, answered
// with an error or did not answer.
bool mailbox_send(uint32_t mask, const uint8_t bytes[SYS_SLOT_COUNT])
{
    // For each slot, the ready value that should appear once the byte is taken. A board now
    // showing 0xAA is expected to switch to 0x55, and the reverse.
    uint8_t expect[SYS_SLOT_COUNT] = {};
    bool ok = true;
    each_slot(mask, [&](uint32_t slot) {
        LLBQX01_Board *b = object_of(slot);
        uint8_t r = mailbox_byte(b);
        // One board that is not ready fails the whole send before any byte is written, so no board
        // receives a byte the others missed.
        if (r != kReadyA && r != kReadyB)
            ok = false;
        expect[slot] = r == kReadyA ? kReadyB : kReadyA;
    });
    if (!ok)
        return false;
    // The pauses before and after the write give the boards time to see the byte before polling
    // starts.
    busy(123);
    each_slot(mask, [&](uint32_t slot) { e_reg_write16(object_of(slot)->mailbox, bytes[slot]); });
    busy(1230);
    uint32_t waiting = mask;
    // Boards leave the waiting mask as they switch value. A reply of 0x99 or 0x66 from any board
    // ends the send at once. If kRounds runs out with bits still set, the result is false.
    for (int round = 0; round < kRounds && waiting; round++) {
        bool failed = false;
        each_slot(waiting, [&](uint32_t slot) {
            uint8_t r = mailbox_byte(object_of(slot));
            if (r == expect[slot])
                waiting &= ~(1u << slot);
            else if (r == 0x99 || r == 0x66)
                failed = true;
        });
        if (failed)
            return false;
    }
    return waiting == 0;
}

bool send_command(uint32_t mask, uint8_t c)
{
    // Every slot gets the same byte, 0x20 ORed with the command, so command 9 goes out as 0x29.
    uint8_t bytes[SYS_SLOT_COUNT];
    memset(bytes, 0x20 | c, sizeof bytes);
    return mailbox_send(mask, bytes);
}

bool send_bytes(uint32_t mask, const uint8_t d[SYS_SLOT_COUNT])
{
    // A byte travels as two mailbox sends: the high nibble tagged with 0x40, then the bare low
    // nibble. For example, 0xA7 is sent as 0x4A and then 0x07.
    uint8_t hi[SYS_SLOT_COUNT], lo[SYS_SLOT_COUNT];
    for (uint32_t i = 0; i < SYS_SLOT_COUNT; i++) {
        hi[i] = static_cast<uint8_t>(0x40 | (d[i] >> 4));
        lo[i] = static_cast<uint8_t>(d[i] & 0x0F);
    }
    return mailbox_send(mask, hi) && mailbox_send(mask, lo);
}

bool send_byte_all(uint32_t mask, uint8_t d)
{
    uint8_t bytes[SYS_SLOT_COUNT];
    memset(bytes, d, sizeof bytes);
    return send_bytes(mask, bytes);
}

bool send_words(uint32_t mask, const uint16_t w[SYS_SLOT_COUNT])
{
    // The high byte goes first. Each byte is itself split into nibbles, so one word costs four
    // mailbox sends.
    uint8_t hi[SYS_SLOT_COUNT], lo[SYS_SLOT_COUNT];
    for (uint32_t i = 0; i < SYS_SLOT_COUNT; i++) {
        hi[i] = static_cast<uint8_t>(w[i] >> 8);
        lo[i] = static_cast<uint8_t>(w[i]);
    }
    return send_bytes(mask, hi) && send_bytes(mask, lo);
}

bool send_word_all(uint32_t mask, uint16_t w)
{
    // The same word goes to every slot of the mask.
    uint16_t words[SYS_SLOT_COUNT];
    for (auto &x : words)
        x = w;
    return send_words(mask, words);
}

// The boards of the mask that have a good object; the rest are reported.
uint32_t boards_of(uint32_t mask)
{
    uint32_t boards = 0;
    each_slot(mask, [&](uint32_t slot) {
        if (LLBQX01_get_board(slot))
            boards |= 1u << slot;
    });
    return boards;
}

// kT0 and kT1 are indexed by three times a channel's gain code plus the shunt kind. kRange and
// kGain are indexed by a code from 0 to 2, and kMode by the mode from 0 to 3.
constexpr uint32_t kT0[9] = {0x10000, 0x1000000, 0x100, 0x10000, 0x10000, 0x100, 0x10000, 0x10000, 0x100};
constexpr uint32_t kT1[9] = {0x10000, 0x1000000, 0x1, 0x10000, 0x100, 0x1, 0x10000, 0x100, 0x1};
constexpr uint16_t kRange[3] = {0x2000, 0x2200, 0x2100};
constexpr uint16_t kGain[3] = {0x1050, 0x0488, 0x0800};
constexpr uint16_t kMode[4] = {0, 0x0C01, 0x0C02, 0x0C20};

// Fills the 25-byte block for command 9. Bytes 0-3 and 4-7 hold two 32-bit values low byte first.
// Byte 8 holds the excitation bit. Each channel then takes two bytes from offset 9.
void register_block(const LLBQX01_Board *b, uint8_t out[25])
{
    memset(out, 0, 25);
    const uint8_t r1 = b->image[LLB_IMG_BREG1], r2 = b->image[LLB_IMG_BREG2];
    // With no shunt resistor selected, bytes 0-7 stay zero. Otherwise the low 3 bits of BREG2 pick
    // the channel d and the upper bits the kind k. For example, BREG2 = 0x0A gives d = 2 and k =
    // 1. If channel 2 has gain code 2, then i = 7, a = (0x10000 << 2) | r1 and c = 0x100 << 2.
    if (r1) {
        const uint32_t d = r2 & 7u, k = r2 >> 3;
        const uint32_t g = b->image[ch_at(d, LLB_IMG_GAIN_CODE)];
        const uint32_t i = 3 * g + k;
        // Indexes past the tables leave the first eight bytes zero.
        if (i < 9) {
            const uint32_t a = (kT0[i] << d) | r1, c = kT1[i] << d;
            for (int j = 0; j < 4; j++) {
                out[j] = static_cast<uint8_t>(a >> (8 * j));
                out[4 + j] = static_cast<uint8_t>(c >> (8 * j));
            }
        }
    }
    // One-hot from the low 3 bits of BREG3, so an excitation of 2 gives 0x04.
    out[8] = static_cast<uint8_t>(1u << (b->image[LLB_IMG_BREG3] & 7u));
    for (uint32_t n = 0; n < LLB_CHANNELS; n++) {
        const uint32_t range = b->image[ch_at(n, LLB_IMG_RANGE)], mode = b->image[ch_at(n, LLB_IMG_MODE)];
        const uint32_t gain = b->image[ch_at(n, LLB_IMG_GAIN_CODE)];
        // Codes outside the tables add nothing to the word. A nonzero mode replaces the gain word,
        // while mode 0 uses the gain code's word. Bit 14 is set when the channel is inverted.
        uint16_t w = range < 3 ? kRange[range] : 0;
        w = static_cast<uint16_t>(w | (mode ? (mode < 4 ? kMode[mode] : 0) : (gain < 3 ? kGain[gain] : 0)));
        if (b->image[ch_at(n, LLB_IMG_INVERT)])
            w |= 0x4000;
        out[9 + 2 * n] = static_cast<uint8_t>(w);
        out[10 + 2 * n] = static_cast<uint8_t>(w >> 8);
    }
}

// Waits until every board of the mask shows a ready value.
bool wait_ready(uint32_t mask)
{
    // Succeeds only when every board of the mask shows a ready value in the same round. Returns
    // false after kRounds rounds.
    for (int round = 0; round < kRounds; round++) {
        bool all = true;
        each_slot(mask, [&](uint32_t slot) {
            uint8_t r = mailbox_byte(object_of(slot));
            if (r != kReadyA && r != kReadyB)
                all = false;
        });
        if (all)
            return true;
    }
    return false;
}

uint16_t fifo_reset(const LLBQX01_Board *b)
{
    // Writes 1 to the reset register, waits 5 ms, then returns the status word, which callers
    // compare with LLB_FIFO_GOOD.
    e_reg_write16(b->mailbox + LLB_REG_FIFO_RESET, 1);
    e_sv_msleep(5);
    return e_reg_read16(b->mailbox + LLB_REG_FIFO_STATUS);
}

int board_revision(const LLBQX01_Board *b)
{
    // Characterisation bytes 6 and 7 are read as two decimal digits, so '0' and '3' give 3. Any
    // non-digit gives 0, which LLBQX01_reset_fpga treats like a low revision.
    const uint8_t a = b->chr[6], c = b->chr[7];
    if (a < '0' || a > '9' || c < '0' || c > '9')
        return 0;
    return (a - '0') * 10 + (c - '0');
}

// The channel frames: the board's counts, a fixed number of channels, volts as the second
// scale.
struct Frames : boards::FrameTraits<LLBQX01_Board> {
    static constexpr const char *kSource = llb::kSource;
    static constexpr int kWaitMs = ::kWaitMs;
    // These member pointers tell the frame helper where the board keeps its two sets of scale
    // factors.
    static constexpr auto kSlope = &LLBQX01_Board::eng_slope;
    static constexpr auto kOffset = &LLBQX01_Board::eng_offset;
    static constexpr auto kSlope2 = &LLBQX01_Board::volt_slope;
    static constexpr auto kOffset2 = &LLBQX01_Board::volt_offset;
    static uint32_t channels(const LLBQX01_Board *) { return LLB_CHANNELS; }
    static LLBQX01_Board *board(uint32_t slot) { return LLBQX01_get_board(slot); }
};
using Channels = boards::ChannelFrames<Frames>;

} // namespace

extern "C" void LLBQX01_init(uint32_t slot)
{
    // A slot outside the array or of another kind is reported and left without an object.
    if (slot >= SYS_SLOT_COUNT || Sys_SlotArray[slot].kind != kKind) {
        raise(__LINE__, ERR_InvalidConnector);
        return;
    }
    // calloc zeroes the object, so every field not set below starts at zero. If the allocation
    // fails, the function returns with no report and no object.
    auto *b = static_cast<LLBQX01_Board *>(calloc(1, sizeof(LLBQX01_Board)));
    if (!b)
        return;
    BoardSlot &s = Sys_SlotArray[slot];
    b->self = b;
    b->boot_word = slot;
    const uint16_t address = static_cast<uint16_t>(s.address);
    // The mailbox address comes from the low 3 bits of the slot's address, and reg2 and reg3 lie
    // at fixed offsets from it.
    b->mailbox = LLB_REG_BLOCK + LLB_REG_STRIDE * (address & 7u);
    b->reg2 = b->mailbox + 0x102;
    b->reg3 = b->mailbox + 0x104;
    // Each board's EEPROM area starts at its address's low 3 bits times 8192, so address 5 starts
    // at 0xA000.
    const unsigned long base = static_cast<unsigned long>(address & 7u) << 13;
    HLBQX01_nop();
    // A failed read leaves the buffer filled with 0xFF rather than stale data.
    if (!eeprom_read(base, LLB_CHR_SIZE, b->chr))
        memset(b->chr, 0xFF, sizeof b->chr);
    if (!eeprom_read(base + LLB_ECN_AT, LLB_ECN_SIZE, b->ecn))
        memset(b->ecn, 0xFF, sizeof b->ecn);
    HLBQX01_nop();
    // The checksum is the byte sum up to LLB_CHR_CHECKSUM, compared with the 4-byte value that
    // follows, read in native byte order. Both are taken before the identity is cut, so the cut
    // cannot change the comparison.
    uint32_t sum = 0, stored;
    for (uint32_t i = 0; i < LLB_CHR_CHECKSUM; i++)
        sum += b->chr[i];
    memcpy(&stored, b->chr + LLB_CHR_CHECKSUM, 4);
    // The identity is reported as text: it ends inside its field whatever the memory holds.
    b->chr[LLB_CHR_IDENTITY_SIZE - 1] = 0;
    // A bad checksum is flagged and logged, but setup goes on.
    if (sum != stored) {
        b->chr_bad = 1;
        sys_error_at(__LINE__, kSource);
        sys_log_bad_slots(1u << slot);
        sys_set_flags(SYS_ERROR_FLAGS, ERR_ChrChkSumError);
    }
    for (auto &q : b->queue)
        q = list_new();
    // Defaults: frames closed, no scan decimation, averaging on.
    b->frames_closed = 1;
    b->scan_decimation = 1;
    b->averaging = 1;
    for (uint32_t ch = 0; ch < LLB_CHANNELS; ch++) {
        b->cal_slope[ch] = 1.0f;
        b->filter_gain[ch] = 1.0f;
        // Starting register values lie inside the ranges that LLBQX01_register_image_ok enforces.
        // 4032 is 63 × 64, which meets the gain DAC's multiple-of-64 rule.
        b->image[ch_at(ch, LLB_IMG_GAIN_CODE)] = 2;
        put_img16(b, ch_at(ch, LLB_IMG_OFFSET_DAC), 2048);
        put_img16(b, ch_at(ch, LLB_IMG_GAIN_DAC), 4032);
    }
    b->image[LLB_IMG_BREG1] = b->image[LLB_IMG_BREG2] = b->image[LLB_IMG_BREG3] = 0;
    // The object must be in the slot array before programming, because boards_of and object_of
    // both find it there.
    s.object = b;
    set_pass_through(b);
    // The result is ignored, so a board that fails to take its registers still keeps its object.
    LLBQX01_program_registers(1u << slot);
}

extern "C" LLBQX01_Board *LLBQX01_get_board(uint32_t slot)
{
    return boards::board_of<LLBQX01_Board>(slot, [](uint32_t kind) { return kind == kKind; }, kSource);
}

extern "C" void LLBQX01_get_board_info(uint32_t slot, char *version, char *serial, uint16_t *chr_bad, uint16_t *number)
{
    // A slot without a valid board leaves every output untouched.
    LLBQX01_Board *b = LLBQX01_get_board(slot);
    if (!b)
        return;
    // Copies four bytes including the terminator. The serial buffer must hold
    // LLB_CHR_IDENTITY_SIZE bytes, ended by the zero set in LLBQX01_init.
    if (version)
        memcpy(version, "n/a", 4);
    if (serial)
        memcpy(serial, b->chr, LLB_CHR_IDENTITY_SIZE);
    if (chr_bad)
        *chr_bad = static_cast<uint16_t>(b->chr_bad);
    if (number)
        *number = Sys_SlotArray[slot].info;
}

// ---- registers ----

extern "C" int LLBQX01_set_channel_register(uint32_t slot, uint32_t channel, uint32_t reg, uint32_t value)
{
    // Only the register image changes here. Nothing reaches the board until
    // LLBQX01_program_registers. Returns 1 on success; a bad channel, register or value returns 0.
    LLBQX01_Board *b = LLBQX01_get_board(slot);
    if (!b || !channel_ok(channel, __LINE__))
        return 0;
    bool ok = true;
    switch (reg) {
    case LLB_CREG_MODE: ok = value <= 3; if (ok) b->image[ch_at(channel, LLB_IMG_MODE)] = static_cast<uint8_t>(value); break;
    case LLB_CREG_GAIN_CODE: ok = value <= 2; if (ok) b->image[ch_at(channel, LLB_IMG_GAIN_CODE)] = static_cast<uint8_t>(value); break;
    case LLB_CREG_RANGE: ok = value <= 2; if (ok) b->image[ch_at(channel, LLB_IMG_RANGE)] = static_cast<uint8_t>(value); break;
    case LLB_CREG_INVERT: ok = value <= 1; if (ok) b->image[ch_at(channel, LLB_IMG_INVERT)] = static_cast<uint8_t>(value); break;
    case LLB_CREG_OFFSET_DAC: ok = value <= 4095; if (ok) put_img16(b, ch_at(channel, LLB_IMG_OFFSET_DAC), value); break;
    case LLB_CREG_FINE_DAC: ok = value <= 4095; if (ok) put_img16(b, ch_at(channel, LLB_IMG_FINE_DAC), value); break;
    case LLB_CREG_GAIN_DAC:
        // The range is checked before rounding down to a multiple of 64, so 1000 is stored as 960
        // and 128 stays 128.
        ok = value >= 128 && value <= 4032;
        if (ok)
            put_img16(b, ch_at(channel, LLB_IMG_GAIN_DAC), value & ~63u);
        break;
    default: ok = false; break;
    }
    if (!ok)
        raise(__LINE__, ERR_BadRequest);
    return ok;
}

extern "C" int LLBQX01_set_board_register(uint32_t slot, uint32_t reg, uint32_t value)
{
    LLBQX01_Board *b = LLBQX01_get_board(slot);
    if (!b)
        return 0;
    bool ok = true;
    switch (reg) {
    case LLB_BREG_SHUNT:
        // Zero selects no resistor, and 1 to 8 set a single bit (3 gives 0x04). This keeps to the
        // one-bit rule of LLBQX01_register_image_ok.
        ok = value <= 8;
        if (ok)
            b->image[LLB_IMG_BREG1] = static_cast<uint8_t>(value ? 1u << (value - 1) : 0);
        break;
    case LLB_BREG_SHUNT_CHANNEL:
        // Channel in bits 0-2, kind 0..2 in bits 3-4.
        ok = value < 24;
        if (ok)
            b->image[LLB_IMG_BREG2] = static_cast<uint8_t>(value);
        break;
    case LLB_BREG_EXCITATION:
        ok = value <= 4;
        if (ok)
            b->image[LLB_IMG_BREG3] = static_cast<uint8_t>(value);
        break;
    default: ok = false; break;
    }
    if (!ok)
        raise(__LINE__, ERR_BadRequest);
    return ok;
}

extern "C" int LLBQX01_program_registers(uint32_t mask)
{
    // The sequence is: command 9 with the 25-byte block sent from its last byte down, command 11,
    // three command-and-word pairs per channel, command 13 with the excitation, then command 12
    // with its two low bits swapped. The first failed send returns 0 and leaves the rest unsent.
    const uint32_t boards = boards_of(mask);
    if (!boards)
        return 0;
    uint8_t block[SYS_SLOT_COUNT][25] = {};
    each_slot(boards, [&](uint32_t slot) { register_block(object_of(slot), block[slot]); });
    if (!send_command(boards, 9))
        return 0;
    uint8_t bytes[SYS_SLOT_COUNT] = {};
    for (int i = 24; i >= 0; i--) {
        each_slot(boards, [&](uint32_t slot) { bytes[slot] = block[slot][i]; });
        if (!send_bytes(boards, bytes))
            return 0;
    }
    if (!send_command(boards, 11))
        return 0;
    uint16_t words[SYS_SLOT_COUNT] = {};
    for (uint32_t n = 0; n < LLB_CHANNELS; n++) {
        struct Step {
            uint8_t command;
            uint32_t field, extra;
        } steps[] = {{8, LLB_IMG_OFFSET_DAC, 0}, {7, LLB_IMG_GAIN_DAC, 0}, {8, LLB_IMG_FINE_DAC, 8}};
        for (const Step &st : steps) {
            each_slot(boards, [&](uint32_t slot) {
                const LLBQX01_Board *b = object_of(slot);
                // Channel in the low bits, the 12-bit value shifted up by 4, and 8 added for the
                // fine DAC. For example, channel 3 with offset 2048 gives 0x8003.
                words[slot] = static_cast<uint16_t>(n | (img16(b, ch_at(n, st.field)) << 4) | st.extra);
            });
            if (!send_command(boards, st.command) || !send_words(boards, words))
                return 0;
        }
    }
    each_slot(boards, [&](uint32_t slot) { bytes[slot] = object_of(slot)->image[LLB_IMG_BREG3]; });
    if (!send_command(boards, 13) || !send_bytes(boards, bytes))
        return 0;
    each_slot(boards, [&](uint32_t slot) {
        const uint8_t e = object_of(slot)->image[LLB_IMG_BREG3];
        // Swaps bits 0 and 1 of the excitation, so 1 becomes 2, 2 becomes 1, and 3 stays 3.
        bytes[slot] = static_cast<uint8_t>(((e & 1u) << 1) | ((e >> 1) & 1u));
    });
    if (!send_command(boards, 12) || !send_bytes(boards, bytes))
        return 0;
    // Returns 0 when any slot of the mask had no board, even if the others were programmed.
    return boards == mask ? 1 : 0;
}

extern "C" int LLBQX01_restart_boards(uint32_t mask)
{
    const uint32_t boards = boards_of(mask);
    // The result of command 6 is not checked. Every board's FIFO is still reset even after one
    // fails, and only then does the function return 0.
    if (!boards || !wait_ready(boards))
        return 0;
    send_command(boards, 6);
    e_sv_msleep(5);
    bool fifo_ok = true;
    each_slot(boards, [&](uint32_t slot) {
        if (fifo_reset(object_of(slot)) != LLB_FIFO_GOOD) {
            fifo_ok = false;
            raise(__LINE__, ERR_Internal);
        }
    });
    if (!fifo_ok)
        return 0;
    return send_command(boards, 4) ? 1 : 0;
}

extern "C" int LLBQX01_download_program(uint32_t mask, uint32_t timing)
{
    const uint32_t boards = boards_of(mask);
    if (!boards)
        return 0;
    // Loaded names are cleared on every board before anything is sent, and note() restores them
    // only after a complete download. An aborted download therefore always counts as a change next
    // time.
    bool filters_changed = false, timing_changed = false;
    each_slot(boards, [&](uint32_t slot) {
        LLBQX01_Board *b = object_of(slot);
        for (int k = 0; k < 2; k++)
            if (strncmp(b->filter_name[k], b->loaded_name[k], LLB_FILTER_NAME) != 0 || b->filter_dec[k] != b->loaded_dec[k])
                filters_changed = true;
        if (b->loaded_timing != timing)
            timing_changed = true;
        memset(b->loaded_name, 0, sizeof b->loaded_name);
    });
    auto note = [&] {
        each_slot(boards, [&](uint32_t slot) {
            LLBQX01_Board *b = object_of(slot);
            memcpy(b->loaded_name, b->filter_name, sizeof b->loaded_name);
            memcpy(b->loaded_dec, b->filter_dec, sizeof b->loaded_dec);
            b->loaded_timing = timing;
        });
    };
    // With nothing changed, only the first 128 bytes of the code image follow the restart and the
    // two words.
    if (!filters_changed && !timing_changed) {
        if (!LLBQX01_restart_boards(boards) || !send_word_all(boards, 0x0800) || !send_word_all(boards, 63))
            return 0;
        for (uint32_t i = 0; i < 128; i++)
            if (!send_byte_all(boards, LLB_C50_CodeImage[i]))
                return 0;
        note();
        return boards == mask ? 1 : 0;
    }
    // Each board gets 64 words, 32 per filter half. With n taps and q = n / 4, three loop counts
    // of q - 1 and a remainder of n - 3q - 1 split the taps into four parts. Four RAM addresses
    // are spaced q apart. For n = 4: q = 1, words 16-19 are all 0, and word 25 is base + 31.
    uint16_t table[SYS_SLOT_COUNT][64] = {};
    each_slot(boards, [&](uint32_t slot) {
        const LLBQX01_Board *b = object_of(slot);
        uint16_t *t = table[slot];
        for (int half = 0; half < 2; half++) {
            uint16_t *w = t + 32 * half;
            const uint32_t n = b->filter[half].taps, q = n / 4;
            const uint32_t base = half ? 0x9000 : 0x8000, ram = half ? 0x0E00 : 0x0C00;
            for (uint32_t k = 0; k < 8; k++) {
                w[2 * k] = static_cast<uint16_t>(base + k);
                w[2 * k + 1] = static_cast<uint16_t>(base + k + 8 * (n - 1));
            }
            w[16] = w[17] = w[18] = static_cast<uint16_t>(q - 1);
            w[19] = static_cast<uint16_t>(n - 3 * q - 1);
            for (uint32_t k = 0; k < 4; k++)
                w[20 + k] = static_cast<uint16_t>(ram + k * q);
            w[24] = static_cast<uint16_t>(base);
            w[25] = static_cast<uint16_t>(base - 1 + 8 * n);
            w[26] = static_cast<uint16_t>(half ? 203 : 186);
            // The stored decimation is sent less one.
            w[27] = static_cast<uint16_t>(img16(b, half ? LLB_IMG_DEC1 : LLB_IMG_DEC0) - 1);
            w[28] = static_cast<uint16_t>(half ? img16(b, LLB_IMG_RESERVED0) : (timing ? img16(b, LLB_IMG_SLACK) : 0));
            w[29] = w[30] = w[31] = 0;
        }
    });
    // After the full code image come the 64 table words. Coefficients follow only when the filters
    // changed.
    if (!LLBQX01_restart_boards(boards) || !send_word_all(boards, 0x0800) ||
        !send_word_all(boards, filters_changed ? 2047 : 1023))
        return 0;
    for (uint32_t i = 0; i < LLB_CODE_IMAGE_SIZE; i++)
        if (!send_byte_all(boards, LLB_C50_CodeImage[i]))
            return 0;
    uint16_t words[SYS_SLOT_COUNT] = {};
    for (int k = 0; k < 64; k++) {
        each_slot(boards, [&](uint32_t slot) { words[slot] = table[slot][k]; });
        if (!send_words(boards, words))
            return 0;
    }
    if (filters_changed) {
        for (int half = 0; half < 2; half++) {
            // Coefficients go out newest first and are padded with zeros to LLB_TAPS_MAX. For 4
            // taps: k = 0 sends coef[3], k = 3 sends coef[0], and later k send 0.
            for (int k = 0; k < LLB_TAPS_MAX; k++) {
                each_slot(boards, [&](uint32_t slot) {
                    const LLBQX01_Filter &f = object_of(slot)->filter[half];
                    const int n = f.taps;
                    words[slot] = k < n ? static_cast<uint16_t>(f.coef[n - 1 - k]) : 0;
                });
                if (!send_words(boards, words))
                    return 0;
            }
        }
    }
    note();
    return boards == mask ? 1 : 0;
}

extern "C" int LLBQX01_reset_fpga(uint32_t mask)
{
    // Slots are handled in order. The first problem returns 0, leaving later slots of the mask
    // without a FIFO reset.
    for (uint32_t slot = 0; slot < SYS_SLOT_COUNT; slot++) {
        if (!(mask & (1u << slot)))
            continue;
        LLBQX01_Board *b = LLBQX01_get_board(slot);
        if (!b)
            return 0;
        // A board at revision 3 or below, which includes unreadable revisions, is reset only when
        // sys_ecn_logged accepts its ECN data.
        if (board_revision(b) <= 3 && !sys_ecn_logged(b->ecn, sizeof b->ecn, 1239))
            return 0;
        const uint16_t status = fifo_reset(b);
        if (status != LLB_FIFO_GOOD) {
            // The status goes into the log in hex, with the slot name cut to SYS_SLOT_NAME_LEN - 1
            // characters.
            sys_logf(0, "ERR_LLB_fifo [%.*s] = 0x%04hx", SYS_SLOT_NAME_LEN - 1, Sys_SlotArray[slot].name, status);
            return 0;
        }
    }
    return 1;
}

extern "C" void LLBQX01_end_reset(uint32_t mask)
{
    each_slot(mask, [](uint32_t slot) {
        LLBQX01_Board *b = LLBQX01_get_board(slot);
        if (!b)
            return;
        // LLBQX01_handle_data discards the next scan from each board before the reader is primed.
        b->scans_to_skip = 1;
        boards::prime_reader(slot);
    });
}

extern "C" int LLBQX01_register_image_ok(const uint8_t *image)
{
    // Refused whole: a decimation of 0 divides the rates, and a register outside its
    // range would reach the board as some other setting.
    bool ok = image != nullptr;
    auto u16 = [&](uint32_t at) { return static_cast<uint32_t>(image[at] | (image[at + 1] << 8)); };
    if (ok) {
        ok = u16(LLB_IMG_DEC0) != 0 && u16(LLB_IMG_DEC1) != 0 && image[LLB_IMG_BREG3] <= 4 && image[LLB_IMG_BREG2] < 24;
        const uint32_t r1 = image[LLB_IMG_BREG1];
        // r1 & (r1 - 1) is zero only for 0 or a power of two. For example, 0x04 passes and 0x06
        // gives 0x04 and is refused.
        ok = ok && (r1 & (r1 - 1)) == 0; // none or one resistor
        for (uint32_t n = 0; ok && n < LLB_CHANNELS; n++) {
            const uint32_t g = u16(ch_at(n, LLB_IMG_GAIN_DAC));
            ok = image[ch_at(n, LLB_IMG_GAIN_CODE)] <= 2 && image[ch_at(n, LLB_IMG_RANGE)] <= 2 &&
                 image[ch_at(n, LLB_IMG_MODE)] <= 3 && image[ch_at(n, LLB_IMG_INVERT)] <= 1 &&
                 u16(ch_at(n, LLB_IMG_OFFSET_DAC)) <= 4095 && u16(ch_at(n, LLB_IMG_FINE_DAC)) <= 4095 && g >= 128 &&
                 g <= 4032 && (g & 63u) == 0;
        }
    }
    return ok ? 1 : 0;
}

extern "C" void LLBQX01_load_register_image(uint32_t slot, const uint8_t *image)
{
    LLBQX01_Board *b = LLBQX01_get_board(slot);
    if (!b)
        return;
    // A bad image is refused whole and leaves the board's current image in place.
    if (!LLBQX01_register_image_ok(image)) {
        raise(__LINE__, ERR_BadRequest);
        return;
    }
    auto u16 = [&](uint32_t at) { return static_cast<uint32_t>(image[at] | (image[at + 1] << 8)); };
    memcpy(b->image, image, LLB_IMAGE_SIZE);
    // A programming failure is flagged, but the new image stays in the board object.
    if (!LLBQX01_program_registers(1u << slot)) {
        sys_error_at(__LINE__, kSource);
        sys_log_bad_slots(1u << slot);
        sys_set_flags(SYS_ERROR_FLAGS, ERR_TimeOut);
    }
    if (Settings s = settings_of(slot, __LINE__)) {
        // Rate is the base clock divided by both decimations, so 10000 / 5 / 4 gives 500. The same
        // rate is written to every channel's record.
        const float rate = (clock_8192() ? 8192.0f : 10000.0f) / static_cast<float>(u16(LLB_IMG_DEC0)) /
                           static_cast<float>(u16(LLB_IMG_DEC1));
        for (uint32_t ch = 0; ch < LLB_CHANNELS; ch++)
            s.put_f32(Settings::rec(ch, LLB_REC_RATE), rate);
    }
    // After a new image, decimation goes back to 1, both loaded filter names are marked
    // "Def_none", and the filters are reset to pass-through.
    b->scan_decimation = 1;
    for (int k = 0; k < 2; k++)
        snprintf(b->loaded_name[k], LLB_FILTER_NAME, "Def_none");
    set_pass_through(b);
}

// ---- frames ----

BOARD_CHANNEL_FRAME_OPERATIONS(LLBQX01, Channels)
BOARD_COUNT_FRAME_OPERATIONS(LLBQX01, Channels)

extern "C" void LLBQX01_enable_channels(uint32_t slot, uint32_t channel_mask)
{
    // Bits are only added, never cleared, and only the low eight bits count.
    if (LLBQX01_Board *b = LLBQX01_get_board(slot))
        b->active_mask |= channel_mask & 0xFFu;
}

// ---- run ----

extern "C" void LLBQX01_start_channels(uint32_t mask, uint32_t mode, uint32_t timing)
{
    const uint32_t boards = boards_of(mask);
    // Every board of the mask is stopped before the download.
    each_slot(boards, [](uint32_t slot) { sys_slot_device_stop(static_cast<int>(slot)); });
    if (!boards)
        return;
    // A failed download is flagged, yet the boards are still started.
    if (!LLBQX01_download_program(boards, timing)) {
        sys_error_at(__LINE__, kSource);
        sys_log_bad_slots(boards);
        sys_set_flags(SYS_ERROR_FLAGS, ERR_TimeOut);
    }
    each_slot(boards, [&](uint32_t slot) {
        LLBQX01_Board *b = object_of(slot);
        boards::start_running(b, b->running);
        b->phase = 0;
        b->run_mode = mode;
        b->scans_to_skip = 0;
        sys_slot_device_start(static_cast<int>(slot));
    });
    if (mode == 2)
        yield_pass();
}

extern "C" void LLBQX01_stop_channels(uint32_t mask)
{
    each_slot(mask, [](uint32_t slot) {
        LLBQX01_Board *b = LLBQX01_get_board(slot);
        if (!b)
            return;
        boards::stop_running(b, slot, b->running);
    });
}

extern "C" void LLBQX01_sample_channels(uint32_t mask)
{
    // The first lambda clears the sampled flag and hands back the board's rate. The second reports
    // when LLBQX01_handle_data has set the flag again.
    boards::sample_boards(
        kSource, mask, kWaitMs, LLBQX01_get_board,
        [](LLBQX01_Board *b) {
            b->sampled = 0;
            return b->sample_rate;
        },
        [](uint32_t slot) { return object_of(slot)->sampled != 0; });
}

extern "C" void LLBQX01_handle_data(uint32_t slot, const void *scan)
{
    // Main thread only: every board's block passes through this one copy.
    static int16_t block[LLB_BLOCK_SCANS][LLB_CHANNELS];
    LLBQX01_Board *b = LLBQX01_get_board(slot);
    if (!b || !scan)
        return;
    // The block is copied before the skip test, so a skipped scan still passes through the shared
    // buffer.
    memcpy(block, scan, sizeof block);
    if (b->scans_to_skip > 0) {
        b->scans_to_skip--;
        return;
    }
    uint32_t kept = LLB_BLOCK_SCANS;
    const uint32_t d = b->scan_decimation;
    // Keeps every d-th scan from phase and compacts them in place. Phase carries into the next
    // block. For a 10-scan block with d = 3 and phase 0, scans 0, 3, 6 and 9 are kept, and phase
    // becomes 3 + 9 - 10 = 2.
    if (d >= 2) {
        kept = 0;
        uint32_t at = b->phase;
        uint32_t last = 0;
        for (; at < LLB_BLOCK_SCANS; at += d) {
            if (kept != at)
                memcpy(block[kept], block[at], sizeof block[0]);
            kept++;
            last = at;
        }
        // When no scan falls inside the block, phase just shrinks by the block size and nothing is
        // stored.
        b->phase = kept ? d + last - LLB_BLOCK_SCANS : b->phase - LLB_BLOCK_SCANS;
        if (!kept)
            return;
    }
    // In run mode 1, counts go to the frames of running channels only.
    if (b->run_mode == 1) {
        for (uint32_t ch = 0; ch < LLB_CHANNELS; ch++) {
            if (!b->running[ch])
                continue;
            for (uint32_t k = 0; k < kept; k++)
                // Closed frames drop the rest of the block.
                if (!boards::append_count(b, ch, block[k][ch]))
                    break;
        }
    } else if (!b->sampled) {
        // Only the first block after each LLBQX01_sample_channels call is stored. Later blocks are
        // ignored until the flag is cleared.
        for (uint32_t ch = 0; ch < LLB_CHANNELS; ch++) {
            if (b->averaging) {
                int32_t sum = 0;
                for (uint32_t k = 0; k < kept; k++)
                    sum += block[k][ch];
                // Integer division truncates toward zero, so a sum of -7 over 2 scans stores -3.
                b->last[ch] = static_cast<int16_t>(sum / static_cast<int32_t>(kept));
            } else {
                b->last[ch] = block[kept - 1][ch];
            }
        }
        b->sampled = 1;
    }
}
