// The ControlPanel's live values ('V'), digital outputs and inputs ('v'), smart module
// writes ('w'), counter clearing ('x') and board register set-ups ('X'), and the part
// lookups of the setting records.
#include <string.h>

#include <vector>

#include "applcatn/brgqx01.h"
#include "applcatn/cpnl.h"
#include "applcatn/dioqx01.h"
#include "applcatn/hlbqx01.h"
#include "applcatn/hlsqx01.h"
#include "applcatn/itbqx01.h"
#include "applcatn/llbqx01.h"
#include "applcatn/mpb_e10.h"
#include "applcatn/sysdev.h"
#include "applcatn/udbqx01.h"
#include "applcatn/vbbqx01.h"

namespace {

// kSmartTextLimit caps the text of a 'w' request, and its buffer holds one byte more.
// kRegisterImageSize is the exact byte count of the register image that an 'X' request for kind 3
// carries.
enum { kSmartTextLimit = 2042, kRegisterImageSize = 95 };

// The kinds that the default branch of the 'V' handler samples through VBBQX01; any other kind
// that reaches that branch is refused.
bool bus_family(uint8_t kind) { return kind == 4 || kind == 6 || kind == 7 || kind == 8 || kind == 12 || kind == 14; }

// Logs the refusal with its two numbers and returns the LINK_REFUSE result narrowed to uint16_t,
// so a handler can return it directly.
uint16_t refuse(LinkConnection *c, const char *what, unsigned a, unsigned b)
{
    return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: %s %u %u refused", what, a, b));
}

// The channels of a board where the first mask word can name more than the board has: the
// lite smart-module and bridge boards have four, the isolated thermocouple board eight. 32
// where every channel the reply loops over exists.
uint32_t board_channels(uint8_t kind, uint32_t board)
{
    // For example, kind 9 on board 4115 gives 4, so a first mask word of 0x1F is refused while
    // 0x0F passes; kind 5 on board 17 gives 8.
    switch (kind) {
    case 9:
    case 13: return board == 4115 || board == 4119 ? 4 : 32;
    case 5:
    case 10: return board == 17 ? 8 : 32;
    default: return 32;
    }
}

// Reads a slot name whose board must belong to the kind's family.
bool read_board(LinkConnection *c, uint8_t kind, char letter, int *slot)
{
    // The slot's board kind is copied under the server lock and checked after the lock is let go.
    // A slot that cpnl_kind_fits rejects is refused with the request's letter.
    if (!cpnl_read_slot(c, slot))
        return false;
    uint32_t k;
    {
        LinkServerLock lock;
        k = Sys_SlotArray[*slot].kind;
    }
    if (!cpnl_kind_fits(kind, k)) {
        LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: '%c' kind %u on board kind %lu refused", letter, kind,
                    static_cast<unsigned long>(k));
        return false;
    }
    return true;
}

// The connection state is the handler's result, so a link that dropped during the reply returns 0.
uint16_t done(LinkConnection *c) { return static_cast<uint16_t>(link_connected(c)); }

} // namespace

extern "C" {

int cpnl_xdcr_part(uint32_t part, uint32_t *at, uint32_t *size)
{
    // Part 0 is at 8 and part 1 at 20, each 12 bytes. Parts 2 to 9 are 104 bytes each from 32, so
    // part 9 sits at 760 and ends at 864, where the first amplifier part begins.
    if (part > 9)
        return 0;
    *at = part == 0 ? 8 : part == 1 ? 20 : 32 + 104 * (part - 2);
    *size = part < 2 ? 12 : 104;
    return 1;
}

int cpnl_ampl_part(uint32_t part, uint32_t *at, uint32_t *size)
{
    // Parts 0 and 1 have no amplifier block and return 0. Part 9 sits at 864 + 140 = 1004 and ends
    // at 1024.
    if (part < 2 || part > 9)
        return 0;
    *at = 864 + 20 * (part - 2);
    *size = 20;
    return 1;
}

int cpnl_xdcr_bank_part(uint32_t bank, uint32_t part, uint32_t *at, uint32_t *size)
{
    if (part > 7 || bank >= 3)
        return 0;
    *at = bank * 836 + (part == 0 ? 68 : part == 1 ? 80 : 92 + 104 * (part - 2));
    *size = part < 2 ? 12 : 104;
    return 1;
}

int cpnl_ampl_bank_part(uint32_t bank, uint32_t part, uint32_t *at, uint32_t *size)
{
    if (part < 2 || part > 7 || bank >= 3)
        return 0;
    *at = bank * 836 + 716 + 20 * (part - 2);
    *size = 20;
    return 1;
}

uint16_t cpnl_live_values(LinkConnection *c, uint8_t kind)
{
    uint8_t mode = 1;
    // Only kinds 3, 9 and 13 carry a mode byte; every other kind keeps mode 1.
    if ((kind == 3 || kind == 9 || kind == 13) && link_read_u8(c, &mode) < 0)
        return 0;
    uint8_t count;
    if (link_read_u8(c, &count) < 0)
        return 0;
    // The list gets at least one element, so data() is usable when count is 0.
    std::vector<SlotSelection> list(count ? count : 1);
    uint32_t m = 0, listed = 0;
    if (!cpnl_read_group_listed(c, count, list.data(), &m, &listed))
        return 0;
    // The mode is checked only after the whole slot list has been read, so the request is consumed
    // whatever the mode.
    if (mode != 1 && mode != 2)
        return refuse(c, "'V' kind and mode", kind, mode);
    {
        LinkServerLock lock;
        // Every listed slot is checked under a single lock before any board is sampled. One bad
        // slot refuses the whole request, and no values are sent.
        for (uint32_t n = 0; n < listed; n++) {
            const uint32_t board = Sys_SlotArray[list[n].slot].kind;
            if (!cpnl_kind_fits(kind, board))
                return refuse(c, "'V' kind and slot", kind, list[n].slot);
            // The board functions take a channel beyond the board for a fault of the device.
            const uint32_t limit = board_channels(kind, board);
            // With a limit of 4, a mask of 0x1F shifts to 1 and is refused.
            if (limit < 32 && (list[n].mask[0] >> limit) != 0)
                return refuse(c, "'V' channel beyond the board, slot", list[n].slot, list[n].mask[0]);
        }
    }

    std::vector<float> out;
    // Pushes value(ch) for each set bit from `from` up to `to` - 1, so the reply runs slot by slot
    // and, within a slot, by ascending channel.
    auto channels = [&](uint32_t word, uint32_t from, uint32_t to, auto &&value) {
        for (uint32_t ch = from; ch < to; ch++)
            if (word & (1u << ch))
                out.push_back(value(ch));
    };
    switch (kind) {
    case 1:
        // A counter without a mode has no value the board could give.
        for (uint32_t n = 0; n < listed; n++) {
            LinkServerLock lock;
            const auto *b = static_cast<const MPB_E10_Board *>(Sys_SlotArray[list[n].slot].object);
            // Counter j is asked for by mask bit 2 + j. A slot with no board object, or a mode
            // outside 1 to 4, refuses the request.
            for (uint32_t j = 0; j < MPB_COUNTERS; j++)
                if ((list[n].mask[0] & (4u << j)) && (!b || b->modes[j] < 1 || b->modes[j] > 4))
                    return refuse(c, "'V' 1 counter without a mode", list[n].slot, j);
        }
        for (uint32_t n = 0; n < listed; n++) {
            // 0x3FC keeps bits 2 to 9. The samples come packed in bit order, and i advances only
            // on a set bit: for kinds 0x14, bit 2 takes values[0] and bit 4 takes values[1].
            const uint32_t slot = list[n].slot, kinds = list[n].mask[0] & 0x3FCu;
            float values[8] = {};
            // When sampling fails, zeros are sent, so the reply still holds one value per set bit.
            if (kinds && !MPB_E10_sample_channels(slot, kinds, values))
                memset(values, 0, sizeof values);
            uint32_t i = 0;
            for (uint32_t j = 0; j < 8; j++)
                if (kinds & (4u << j)) {
                    MPB_E10_unscale_values(slot, 4u << j, 1, &values[i]);
                    out.push_back(values[i++]);
                }
        }
        break;
    case 2:
        // One sample of the whole group mask m, then per-slot reads of channels 0 to 15, each
        // unscaled in place.
        HLBQX01_sample_channels(m);
        for (uint32_t n = 0; n < listed; n++)
            channels(list[n].mask[0], 0, 16, [&](uint32_t ch) {
                float v = HLBQX01_get_channel_value(list[n].slot, ch);
                HLBQX01_unscale_value(list[n].slot, ch, &v);
                return v;
            });
        break;
    case 3:
        // Mode 1 samples and mode 2 locates. Kinds 9 and 13 also pass mode - 1, that is 0 or 1, to
        // their value reads.
        if (mode == 1)
            LLBQX01_sample_channels(m);
        else
            LLBQX01_locate_channels(m, 2);
        for (uint32_t n = 0; n < listed; n++)
            channels(list[n].mask[0], 0, 8, [&](uint32_t ch) {
                float v = LLBQX01_get_channel_value(list[n].slot, ch);
                LLBQX01_unscale_value(list[n].slot, ch, &v);
                return v;
            });
        break;
    case 5:
    case 10:
        ITBQX01_sample_channels(m);
        for (uint32_t n = 0; n < listed; n++)
            channels(list[n].mask[0], 0, kind == 5 ? 8 : 32,
                     [&](uint32_t ch) { return ITBQX01_get_channel_value(list[n].slot, ch); });
        break;
    case 9:
        if (mode == 1)
            HLSQX01_sample_channels(m);
        else
            HLSQX01_locate_channels(m, 2);
        for (uint32_t n = 0; n < listed; n++)
            channels(list[n].mask[0], 0, 16, [&](uint32_t ch) {
                return HLSQX01_get_channel_value(static_cast<uint16_t>(mode - 1), list[n].slot, ch);
            });
        break;
    case 11:
        // Every counter asked for must be readable before the board is asked at all.
        for (uint32_t n = 0; n < listed; n++) {
            uint32_t banks;
            {
                LinkServerLock lock;
                const auto *d = static_cast<const DioBoard *>(Sys_SlotArray[list[n].slot].object);
                banks = d ? d->bank_count : 0;
            }
            if (!banks)
                return refuse(c, "'V' 11 board not set up, slot", list[n].slot, 0);
            // Bits 2 to 7 of each bank's mask word are counters 0 to 5. The bank loop stops at the
            // slot's bank count or at CPNL_MASK_WORDS, whichever is lower.
            for (uint32_t b = 0; b < banks && b < CPNL_MASK_WORDS; b++)
                for (uint32_t bit = 2; bit < 8; bit++)
                    if ((list[n].mask[b] & (1u << bit)) && !cpnl_dio_counter_ready(list[n].slot, b, bit - 2, 1))
                        return refuse(c, "'V' 11 counter of bank", b, bit);
        }
        // The board is sampled only once every counter asked for has passed its check. Each value
        // is read by the counter's own bit, 1u << bit.
        DIOQX01_sample_channels(m);
        for (uint32_t n = 0; n < listed; n++) {
            const uint32_t banks = DIOQX01_get_bank_count(list[n].slot);
            for (uint32_t b = 0; b < banks && b < CPNL_MASK_WORDS; b++)
                channels(list[n].mask[b], 2, 8,
                         [&](uint32_t bit) { return DIOQX01_get_counter_value(list[n].slot, b, 1u << bit); });
        }
        break;
    case 13:
        if (mode == 1)
            BRGQX01_sample_channels(m);
        else
            BRGQX01_locate_channels(m, 2);
        for (uint32_t n = 0; n < listed; n++)
            channels(list[n].mask[0], 0, 16, [&](uint32_t ch) {
                return BRGQX01_get_channel_value(static_cast<uint16_t>(mode - 1), list[n].slot, ch);
            });
        break;
    case 15:
        UDBQX01_sample_channels(m);
        // The board module writes its values itself, entry by entry.
        for (uint32_t n = 0; n < listed; n++)
            UDBQX01_send_channel_values(c, list[n].slot, list[n].mask);
        // Kind 15 has already written its entries, so it returns before the float reply below.
        return done(c);
    default:
        if (!bus_family(kind))
            return refuse(c, "'V' kind", kind, 0);
        VBBQX01_sample_channels(m);
        for (uint32_t n = 0; n < listed; n++) {
            const uint32_t k = Sys_SlotArray[list[n].slot].kind;
            // Kinds 18 and 4114 have 254 channels, the rest 128. Channel ch is bit ch % 32 of mask
            // word ch / 32, so channel 200 is bit 8 of word 6.
            const uint32_t total = k == 18 || k == 4114 ? 254 : 128;
            for (uint32_t ch = 0; ch < total; ch++)
                if (list[n].mask[ch / 32] & (1u << (ch % 32))) {
                    float v = VBBQX01_get_channel_value(list[n].slot, ch);
                    VBBQX01_unscale_value(list[n].slot, ch, &v);
                    out.push_back(v);
                }
        }
        break;
    }
    // Each float's bits are written least significant byte first: 1.0f, which is 0x3F800000, goes
    // out as 00 00 80 3F.
    std::vector<uint8_t> bytes(out.size() * 4);
    for (size_t i = 0; i < out.size(); i++) {
        uint32_t w;
        memcpy(&w, &out[i], 4);
        for (int k = 0; k < 4; k++)
            bytes[4 * i + k] = static_cast<uint8_t>(w >> (8 * k));
    }
    link_write(c, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return done(c);
}

uint16_t cpnl_digital_io(LinkConnection *c, uint8_t kind)
{
    int slot;
    if (!read_board(c, kind, 'v', &slot))
        return 0;
    const uint32_t s = static_cast<uint32_t>(slot);
    // Kind 15 takes a bank, a mask and states as three u16 fields, accepts bank 0 only and replies
    // with a 0 byte.
    if (kind == 15) {
        uint16_t bank, mask, states;
        if (link_read_u16(c, &bank) < 0 || link_read_u16(c, &mask) < 0 || link_read_u16(c, &states) < 0)
            return 0;
        if (bank != 0)
            return refuse(c, "'v' 15 bank", bank, 0);
        UDBQX01_set_outputs(s, 0, mask, states);
        link_write_u8(c, 0);
        return done(c);
    }
    uint8_t bank = 0;
    // Only kind 11 carries a bank byte; kind 1 keeps bank 0.
    if (kind == 11 && link_read_u8(c, &bank) < 0)
        return 0;
    uint32_t op;
    if (link_read_u32(c, &op) < 0)
        return 0;
    if (op != 1 && op != 2)
        return refuse(c, "'v' kind and operation", kind, op);
    // The bank is checked against the board's count only after the operation is known to be valid.
    if (kind == 11 && bank >= DIOQX01_get_bank_count(s))
        return refuse(c, "'v' 11 bank", bank, 0);
    uint16_t word = 0;
    // Only the set operation, op 1, carries an output word.
    if (op == 1 && link_read_u16(c, &word) < 0)
        return 0;
    if (kind == 1) {
        if (op == 1) {
            MPB_E10_set_outputs_cmd(s, 0, word);
            link_write_u8(c, 0);
        } else {
            uint16_t in = 0;
            // A failed input sample is reported as 0.
            if (!MPB_E10_sample_channels(s, MPB_KIND_INPUT, &in))
                in = 0;
            link_write_u16(c, in);
        }
    } else {
        if (op == 1) {
            // Mask 255 is passed here, where kind 15 takes its mask from the desktop.
            DIOQX01_set_outputs(s, bank, 255, word);
            link_write_u8(c, 0);
        } else {
            // Only this slot is sampled, through the bit 1u << s.
            DIOQX01_sample_channels(1u << s);
            link_write_u16(c, DIOQX01_get_input_state(s, bank, DIO_KIND_INPUT));
        }
    }
    return done(c);
}

uint16_t cpnl_smart_write(LinkConnection *c, uint8_t kind)
{
    int slot;
    if (!read_board(c, kind, 'w', &slot))
        return 0;
    uint8_t channel;
    if (link_read_u8(c, &channel) < 0)
        return 0;
    std::vector<char> text(kSmartTextLimit + 1);
    // The text is read before the channel check, so a refused request still has all its fields
    // consumed.
    if (link_read_string(c, text.data(), kSmartTextLimit) < 0)
        return 0;
    if (channel >= HLS_CHANNELS)
        return refuse(c, "'w' 9 channel", channel, 0);
    // The board's result as the desktop reads it: 1 when the module took the data.
    link_write_u8(c, static_cast<uint8_t>(HLSQX01_run_smart_write(static_cast<uint32_t>(slot), channel, text.data())));
    return done(c);
}

uint16_t cpnl_clear_counter(LinkConnection *c, uint8_t kind)
{
    int slot;
    if (!read_board(c, kind, 'x', &slot))
        return 0;
    uint8_t bank;
    uint32_t value;
    if (link_read_u8(c, &bank) < 0 || link_read_u32(c, &value) < 0)
        return 0;
    const uint32_t s = static_cast<uint32_t>(slot);
    if (kind == 11) {
        uint32_t index;
        // The counter kind in value must map to a counter index, and that counter must pass the
        // readiness check with 0 as its last argument, where 'V' uses 1.
        if (!DIOQX01_counter_index(value, &index) || !cpnl_dio_counter_ready(s, bank, index, 0))
            return refuse(c, "'x' 11 bank and counter kind", bank, value);
        DIOQX01_clear_counter(s, bank, value);
    } else {
        // Every kind other than 11 is treated as the kind 15 board here and clears the bank's
        // quadrature counter.
        if (bank >= UDBQX01_get_bank_count(s))
            return refuse(c, "'x' 15 bank", bank, 0);
        UDBQX01_clear_quadrature_counter(s, bank);
    }
    // A cleared counter is acknowledged with 1, where the other handlers send 0.
    link_write_u8(c, 1);
    return done(c);
}

uint16_t cpnl_board_registers(LinkConnection *c, uint8_t kind)
{
    // Kind 2 is the high level board, kind 3 the low level board.
    int slot;
    if (!read_board(c, kind, 'X', &slot))
        return 0;
    const uint32_t s = static_cast<uint32_t>(slot);
    if (kind == 3) {
        uint8_t image[kRegisterImageSize];
        if (link_read(c, image, sizeof image) < 0)
            return 0;
        // Checked here, before the board runs, so a bad image is the desktop's refusal
        // and not a fault of the device.
        if (!LLBQX01_register_image_ok(image))
            return refuse(c, "'X' 3 register image of slot", s, 0);
        LLBQX01_load_register_image(s, image);
    } else {
        // The record starts zeroed, and only the divider and range mask come from the desktop.
        HLBQX01_ClockRecord r{};
        if (link_read_u16(c, &r.divider) < 0 || link_read_u16(c, &r.range_mask) < 0)
            return 0;
        // A record that HLBQX01_clock_record_ok rejects is refused before any register is set, and
        // the refusal carries the divider.
        if (!HLBQX01_clock_record_ok(&r))
            return refuse(c, "'X' 2 divider of slot", s, r.divider);
        HLBQX01_set_clock_registers(s, &r);
    }
    link_write_u8(c, 0);
    return done(c);
}

} // extern "C"
