// The ControlPanel's smart module views of the smart-module high level boards: the module
// query of a group ('j'), one module's characterization block ('k') and the modules'
// indicator lights ('l').
#include <string.h>

#include <string>
#include <vector>

#include "applcatn/cpnl.h"
#include "applcatn/hlsqx01.h"
#include "applcatn/sysdev.h"

namespace {

// Kind 9 is the only kind these three commands accept.
constexpr uint8_t kSmartKind = 9;

// Type 5 modules have 52-byte blocks and all other types 72. This length is how many bytes 'k'
// copies.
uint32_t block_size(uint32_t type) { return type == 5 ? 52 : 72; }
// Board kind 4115 has 4 channels and every other board 16.
uint32_t channel_count(uint32_t board_kind) { return board_kind == 4115 ? 4 : 16; }

uint16_t refuse(LinkConnection *c, char letter, const char *why, unsigned v)
{
    // Returns the LINK_REFUSE result narrowed to 16 bits, so handlers can return it directly.
    return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: '%c' %s %u refused", letter, why, v));
}

// The boards of a group must all be smart-module boards.
bool all_smart(const std::vector<SlotSelection> &list, uint32_t listed)
{
    // The lock is held over the whole loop. An empty group (listed 0) passes.
    LinkServerLock lock;
    for (uint32_t n = 0; n < listed; n++)
        if (!cpnl_kind_fits(kSmartKind, Sys_SlotArray[list[n].slot].kind))
            return false;
    return true;
}

// Collects the whole reply in one string, which is then sent with a single write.
struct Reply {
    std::string bytes;
    void text(const char *t, size_t limit)
    {
        // Appends at most limit bytes, stopping at any NUL, then always adds a NUL. The field is
        // therefore at most limit + 1 bytes.
        bytes.append(t, strnlen(t, limit));
        bytes.push_back('\0');
    }
    void u16(uint16_t v)
    {
        // Sends the low byte first.
        bytes.push_back(static_cast<char>(v));
        bytes.push_back(static_cast<char>(v >> 8));
    }
};

} // namespace

extern "C" {

uint16_t cpnl_smart_query(LinkConnection *c, uint8_t)
{
    uint8_t kind, count, option;
    if (link_read_u8(c, &kind) < 0 || link_read_u8(c, &count) < 0)
        return 0;
    std::vector<SlotSelection> list(count ? count : 1);
    uint32_t mask = 0, listed = 0;
    if (!cpnl_read_group_listed(c, count, list.data(), &mask, &listed))
        return 0;
    // The option byte comes after the group. Every field is read before any refusal.
    if (link_read_u8(c, &option) < 0)
        return 0;
    if (kind != kSmartKind)
        return refuse(c, 'j', "kind", kind);
    if (!all_smart(list, listed))
        return refuse(c, 'j', "group with a board of another kind, count", count);

    std::vector<uint32_t> slots(listed), masks(listed), found(listed, 0);
    // Each board gets a fixed 16-byte version and serial slot, with one spare slot. The buffers
    // are zeroed and viewed as arrays of char[16].
    std::vector<char> version_texts(static_cast<size_t>(listed) * 16 + 16, 0), serial_texts(version_texts.size(), 0);
    auto *versions = reinterpret_cast<char(*)[16]>(version_texts.data());
    auto *serials = reinterpret_cast<char(*)[16]>(serial_texts.data());
    std::vector<uint16_t> zeros(listed, 0), numbers(listed, 0);
    for (uint32_t n = 0; n < listed; n++) {
        slots[n] = list[n].slot;
        masks[n] = list[n].mask[0];
    }
    HLSQX01_query_channels(listed, slots.data(), versions, serials, zeros.data(), numbers.data(),
                           masks.data(), found.data(), option, option);

    Reply r;
    for (uint32_t n = 0; n < listed; n++) {
        const uint32_t slot = slots[n];
        uint32_t board_kind;
        uint16_t has_settings;
        {
            LinkServerLock lock;
            board_kind = Sys_SlotArray[slot].kind;
            has_settings = Sys_SlotArray[slot].has_settings;
        }
        // The name depends on the board kind, with board kind 4115 getting the other name.
        r.text(board_kind == 4115 ? "HLSVL01" : "HLSQX01", 8);
        r.text(versions[n], 16);
        r.text(serials[n], 16);
        // The desktop takes the second word for "the card file holds this slot", as in the
        // inventory's entries; the board's own number means nothing to it.
        r.u16(zeros[n]);
        r.u16(has_settings);
        // For each channel, a module that is missing or not found answers a single zero word.
        // Otherwise the reply is the type word, the name (up to 31 bytes from the block start), a
        // second text at offset 44 or 64 depending on the type (up to 15 bytes), a length word and
        // the text.
        for (uint32_t ch = 0; ch < channel_count(board_kind); ch++) {
            uint32_t type = 0;
            uint8_t *data = nullptr;
            char *text = nullptr;
            char model[8];
            if (!(found[n] & (1u << ch)) || !HLSQX01_get_smart_module(slot, ch, &type, &data, &text, model) ||
                !data || !text) {
                r.u16(0);
                continue;
            }
            const char *block = reinterpret_cast<const char *>(data);
            r.u16(static_cast<uint16_t>(type));
            r.text(block, 31);
            r.text(block + (type == 5 ? 44 : 64), 15);
            const size_t len = strlen(text);
            // The length is capped at 0xFFFF, and the text that follows is cut to the same limit.
            r.u16(static_cast<uint16_t>(len > 0xFFFF ? 0xFFFF : len));
            r.text(text, 0xFFFF);
        }
    }
    link_write(c, r.bytes.data(), static_cast<uint32_t>(r.bytes.size()));
    return static_cast<uint16_t>(link_connected(c));
}

uint16_t cpnl_smart_block(LinkConnection *c, uint8_t)
{
    uint8_t kind;
    if (link_read_u8(c, &kind) < 0)
        return 0;
    int slot;
    if (!cpnl_read_slot(c, &slot))
        return 0;
    uint8_t channel;
    uint32_t type;
    if (link_read_u8(c, &channel) < 0 || link_read_u32(c, &type) < 0)
        return 0;
    if (kind != kSmartKind)
        return refuse(c, 'k', "kind", kind);
    // Only module types 1 to 5 are accepted.
    if (type == 0 || type > 5)
        return refuse(c, 'k', "module type", type);
    uint32_t board_kind;
    {
        LinkServerLock lock;
        board_kind = Sys_SlotArray[slot].kind;
    }
    if (!cpnl_kind_fits(kSmartKind, board_kind) || channel >= channel_count(board_kind))
        return refuse(c, 'k', "channel", channel);
    std::vector<uint8_t> block;
    {
        // The block is copied under the lock, with its length taken from the type.
        LinkServerLock lock;
        uint8_t *data = nullptr;
        if (HLSQX01_find_smart_module(static_cast<uint32_t>(slot), channel, type, &data) && data)
            block.assign(data, data + block_size(type));
    }
    // Flag 1 is followed by the block. Flag 0 is sent alone.
    link_write_u8(c, block.empty() ? 0 : 1);
    link_write(c, block.data(), static_cast<uint32_t>(block.size()));
    return static_cast<uint16_t>(link_connected(c));
}

uint16_t cpnl_smart_lights(LinkConnection *c, uint8_t)
{
    uint8_t value_count, count, mode;
    if (link_read_u8(c, &value_count) < 0 || link_read_u8(c, &count) < 0 || link_read_u8(c, &mode) < 0)
        return 0;
    std::vector<SlotSelection> list(count ? count : 1);
    uint32_t mask = 0, listed = 0;
    if (!cpnl_read_group_listed(c, count, list.data(), &mask, &listed))
        return 0;
    // The vector holds at least one element, so it stays valid when value_count is 0.
    std::vector<uint32_t> values(value_count ? value_count : 1, 0);
    // Mode 0 brings a value per slot; the light is on/off only, so they are read and unused.
    if (mode == 0)
        for (uint32_t i = 0; i < value_count; i++)
            if (link_read_u32(c, &values[i]) < 0)
                return 0;
    // The count is refused only after the request has been read, so a refused request has still
    // been read whole.
    if (value_count == 0)
        return refuse(c, 'l', "value count", 0);
    if (!all_smart(list, listed))
        return refuse(c, 'l', "group with a board of another kind, count", count);
    uint32_t selected = 0;
    for (uint32_t n = 0; n < listed; n++) {
        uint32_t board_kind;
        {
            LinkServerLock lock;
            board_kind = Sys_SlotArray[list[n].slot].kind;
        }
        const uint32_t channels = channel_count(board_kind);
        // Only bits 0 to 15 are compared against the board's channels.
        if (list[n].mask[0] & ~((1u << channels) - 1) & 0xFFFFu)
            return refuse(c, 'l', "channel beyond the board, mask", list[n].mask[0]);
        for (uint32_t ch = 0; ch < channels; ch++)
            if (list[n].mask[0] & (1u << ch))
                selected++;
    }
    // For example, masks that select 5 channels with a value count of 4 are refused. Because of
    // this check, slot_index below stays within values.
    if (selected > value_count)
        return refuse(c, 'l', "channels beyond the value count", selected);

    bool ok = true;
    uint32_t slot_index = 0;
    for (uint32_t n = 0; n < listed; n++)
        for (uint32_t ch = 0; ch < 16; ch++) {
            if (!(list[n].mask[0] & (1u << ch)))
                continue;
            const int r = HLSQX01_run_smart_led(list[n].slot, ch, mode != 0 ? 1 : 0);
            if (!r)
                ok = false;
            // Each selected channel's success lands in the next word, in selection order. Words
            // not reached stay zero.
            if (mode != 0)
                values[slot_index] = r ? 1 : 0;
            slot_index++;
        }
    if (mode != 0) {
        // All value_count words are sent, least significant byte first, including those no channel
        // filled.
        std::vector<uint8_t> out(static_cast<size_t>(value_count) * 4);
        for (uint32_t i = 0; i < value_count; i++)
            for (int k = 0; k < 4; k++)
                out[4 * i + k] = static_cast<uint8_t>(values[i] >> (8 * k));
        link_write(c, out.data(), static_cast<uint32_t>(out.size()));
    }
    // The last byte is 1 only if every light call returned nonzero.
    link_write_u8(c, ok ? 1 : 0);
    return static_cast<uint16_t>(link_connected(c));
}

} // extern "C"
