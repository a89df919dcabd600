// The ControlPanel's channel diagnostics ('a', 'E'), shunt calibration ('C') and shunt
// installation ('c'), and the DIO bank settings ('b' 11).
#include <string.h>

#include <vector>

#include "applcatn/brgqx01.h"
#include "applcatn/cpnl.h"
#include "applcatn/dioqx01.h"
#include "applcatn/hlbqx01.h"
#include "applcatn/hlsqx01.h"
#include "applcatn/llbqx01.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/udbqx01.h"

namespace {

// kReportLimit sizes the zeroed text buffer for a channel report. The two bank values say where
// each bank's 60 settings bytes go: bank b lands at b × 836 in the slot's settings, so bank 2
// starts at byte 1672.
enum { kReportLimit = 2048, kDioBankSettings = 60, kDioBankStride = 836 };

// Formats the refusal from the command letter, the reason and one number. It returns the
// LINK_REFUSE result narrowed to 16 bits, so a handler can return it directly.
uint16_t refuse(LinkConnection *c, char letter, const char *why, unsigned long v)
{
    return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: '%c' %s %lu refused", letter, why, v));
}

uint32_t board_kind_of(int slot)
{
    // The lock is held only for this one read and released on return. Callers pass a slot from
    // cpnl_read_slot or from a group list.
    LinkServerLock lock;
    return Sys_SlotArray[slot].kind;
}

// Channels of a board of the family (4 on the lite smart-module and bridge boards).
uint32_t channels_of(uint8_t kind, uint32_t board_kind)
{
    // Kind 3 always has 8 channels, whatever the board kind. For the other kinds, board kinds 4115
    // and 4119 give 4 channels and every other board gives 16.
    if (kind == 3)
        return 8;
    return board_kind == 4115 || board_kind == 4119 ? 4 : 16;
}

void put_f32(std::vector<uint8_t> &out, float v)
{
    // The float's bit pattern is copied through memcpy and then sent least significant byte first,
    // whatever the host order. For example, 1.0f (0x3F800000) goes out as 00 00 80 3F.
    uint32_t w;
    memcpy(&w, &v, 4);
    for (int k = 0; k < 4; k++)
        out.push_back(static_cast<uint8_t>(w >> (8 * k)));
}
void put_u32(std::vector<uint8_t> &out, uint32_t w)
{
    // Sends the word least significant byte first, the same order put_f32 uses.
    for (int k = 0; k < 4; k++)
        out.push_back(static_cast<uint8_t>(w >> (8 * k)));
}

// Reads slot name and channel byte of a single-channel letter of the kind.
bool read_channel(LinkConnection *c, char letter, uint8_t kind, int *slot, uint8_t *channel)
{
    // A failed read returns false without a refusal: the connection itself has failed.
    if (!cpnl_read_slot(c, slot) || link_read_u8(c, channel) < 0)
        return false;
    const uint32_t bk = board_kind_of(*slot);
    // The channel must lie below the board's count. Kind 9 on board kind 4115, for example,
    // accepts channels 0 to 3 only.
    if (!cpnl_kind_fits(kind, bk) || *channel >= channels_of(kind, bk)) {
        // The refused value packs the board kind above the channel byte. Board kind 4115 (0x1013)
        // with channel 5 gives 0x101305.
        refuse(c, letter, "board kind and channel", static_cast<unsigned long>(bk) << 8 | *channel);
        return false;
    }
    return true;
}

// One record per selected channel. selected_channels sets the slot and channel, the request sets
// the shunt, option and value, and the board calls fill the results, status and extra. Records are
// zero-initialised, so any the board does not fill answer zeros.
struct ShuntChannelRecord {
    uint32_t slot;
    int8_t shunt;
    float result1, result2, result3;
    uint8_t channel, option;
    float value;
    int16_t status;
    uint32_t extra;
};

// The selected channels of a group, board after board, channel 0 upwards by mask word 0.
bool selected_channels(LinkConnection *c, char letter, uint8_t kind, const std::vector<SlotSelection> &list,
                       uint32_t listed, uint32_t total, std::vector<ShuntChannelRecord> &recs)
{
    for (uint32_t n = 0; n < listed; n++) {
        const uint32_t bk = board_kind_of(static_cast<int>(list[n].slot));
        if (!cpnl_kind_fits(kind, bk)) {
            refuse(c, letter, "board kind", bk);
            return false;
        }
        const uint32_t channels = channels_of(kind, bk);
        // Mask bits above the board's channels are refused. With 4 channels only 0xF is allowed,
        // so a mask of 0x13 is refused.
        if (list[n].mask[0] & ~((1u << channels) - 1)) {
            refuse(c, letter, "channel beyond the board, mask", list[n].mask[0]);
            return false;
        }
        // Records follow list order, and within a board they go from channel 0 upwards. The
        // callers read each channel's request data in this same order.
        for (uint32_t ch = 0; ch < channels; ch++)
            if (list[n].mask[0] & (1u << ch)) {
                // The check comes before the push, so recs never holds more than total records.
                if (recs.size() >= total) {
                    refuse(c, letter, "channels beyond the channel total", total);
                    return false;
                }
                ShuntChannelRecord r{};
                r.slot = list[n].slot;
                r.channel = static_cast<uint8_t>(ch);
                recs.push_back(r);
            }
    }
    return true;
}

// Whether the board can take the record's shunt selector: the board operations take a
// selector outside its range, or a shunt on a smart module that is no bridge, for a fault
// of the device. calibrating: 'C' (the smart-module boards calibrate with shunts 1 and 2
// only; 'c' may also switch a shunt off).
bool shunt_fits(uint8_t kind, const ShuntChannelRecord &r, bool calibrating)
{
    // Only the magnitude is checked, so selectors -3 and 3 are treated alike.
    const int mag = r.shunt < 0 ? -r.shunt : r.shunt;
    switch (kind) {
    case 3: return mag >= 1 && mag <= 8;
    // For kind 13, selector 0 is accepted both when calibrating and when installing.
    case 13: return mag <= 4;
    case 9: {
        // The lock covers the read of the board object and its module types.
        LinkServerLock lock;
        const auto *b = static_cast<const HlsBoard *>(Sys_SlotArray[r.slot].object);
        // A missing board object, a channel beyond the board's count, or a module that is not a
        // bridge type rejects the selector.
        if (!b || r.channel >= b->channel_count || !hls_sm_is_bridge_type(b->sm_type[r.channel]))
            return false;
        // Calibration takes only magnitudes 1 and 2. Installation accepts any magnitude on a
        // bridge module.
        return !calibrating || (mag >= 1 && mag <= 2);
    }
    default: return false;
    }
}

// A board's shunt requests for the records: each record's slot, channel and shunt selector
// (in the request's field for it), the rest zero.
template <class Request, auto Selector> std::vector<Request> requests_of(const std::vector<ShuntChannelRecord> &recs)
{
    // Each request is value-initialised before its slot, channel and selector are set. Selector is
    // a pointer to member, so the same code fills BrgShuntRequest::code or
    // HlsShuntRequest::selection.
    std::vector<Request> req(recs.size());
    for (size_t i = 0; i < recs.size(); i++) {
        req[i] = Request{};
        req[i].slot = recs[i].slot;
        req[i].*Selector = recs[i].shunt;
        req[i].channel = recs[i].channel;
    }
    return req;
}

} // namespace

extern "C" {

uint16_t cpnl_amplifier_info(LinkConnection *c, uint8_t kind)
{
    int slot;
    uint8_t ch;
    // read_channel has already refused or lost the connection, so nothing more is written here.
    if (!read_channel(c, 'a', kind, &slot, &ch))
        return 0;
    // Only kinds 9 and 13 send a request byte. Every other kind is handled as request 1.
    uint8_t request = 1;
    if ((kind == 9 || kind == 13) && link_read_u8(c, &request) < 0)
        return 0;
    if (request != 1 && request != 2)
        return refuse(c, 'a', "request", request);
    const uint32_t s = static_cast<uint32_t>(slot);
    std::vector<uint8_t> out;
    if (kind == 3) {
        float v[6] = {};
        // Kind 3 answers six status floats (24 bytes), whatever the request byte is.
        LLBQX01_get_channel_status(s, ch, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        for (float f : v)
            put_f32(out, f);
    } else if (request == 2) {
        // A bridge module's report reads its excitation and gain, which exist only once the
        // module was configured; the board would take their absence for a fault of the device.
        if (kind == 9) {
            bool configured = true;
            {
                LinkServerLock lock;
                const auto *b = static_cast<const HlsBoard *>(Sys_SlotArray[s].object);
                // Config byte 129 is read only when the board object exists. Without a board
                // object the channel counts as unconfigured.
                const int excitation = b ? hls_sm_config_byte(s, ch, 129) : 0;
                // Modules that are not bridges always pass. A bridge module passes only when that
                // byte is 1 or 2.
                configured = b && (!hls_sm_is_bridge_type(b->sm_type[ch]) || excitation == 1 || excitation == 2);
            }
            if (!configured)
                return refuse(c, 'a', "report of an unconfigured bridge module, channel", ch);
        }
        std::vector<char> text(kReportLimit, 0);
        if (kind == 9)
            HLSQX01_format_channel_report(s, ch, text.data(), text.size());
        else
            BRGQX01_format_channel_report(s, ch, text.data(), text.size());
        // Forces a terminator in case the formatter filled the whole 2048 bytes.
        text.back() = '\0';
        link_write_string(c, text.data());
        // The text reply returns here, so the binary write at the end is skipped.
        return static_cast<uint16_t>(link_connected(c));
    } else {
        float low = 0, high = 0;
        // Kind 2 uses the HLB board, kind 9 the HLS board, and any other kind the BRG board. The
        // reply is 8 bytes: low, then high.
        if (kind == 2)
            HLBQX01_get_channel_range(s, ch, &low, &high);
        else if (kind == 9)
            HLSQX01_get_channel_range(s, ch, &low, &high);
        else
            BRGQX01_get_channel_range(s, ch, &low, &high);
        put_f32(out, low);
        put_f32(out, high);
    }
    link_write(c, out.data(), static_cast<uint32_t>(out.size()));
    return static_cast<uint16_t>(link_connected(c));
}

uint16_t cpnl_calibration(LinkConnection *c, uint8_t kind)
{
    int slot;
    uint8_t ch;
    if (!read_channel(c, 'E', kind, &slot, &ch))
        return 0;
    // The calibration of set 2 exists only while a run has started.
    if (!(sys_test_flags(SYS_STATUS_FLAGS, STAT_RunStarted) & STAT_RunStarted))
        return refuse(c, 'E', "without a started run, kind", kind);
    // The values start at zero. factor is filled and sent only for kind 3, so the reply is 12
    // bytes for kind 3 and 8 bytes otherwise.
    float slope = 0, offset = 0, factor = 0;
    std::vector<uint8_t> out;
    if (kind == 3)
        LLBQX01_get_channel_calibration(slot, ch, &slope, &offset, &factor);
    else if (kind == 9)
        HLSQX01_get_channel_calibration(slot, ch, &slope, &offset);
    else
        BRGQX01_get_channel_calibration(slot, ch, &slope, &offset);
    put_f32(out, slope);
    put_f32(out, offset);
    if (kind == 3)
        put_f32(out, factor);
    link_write(c, out.data(), static_cast<uint32_t>(out.size()));
    return static_cast<uint16_t>(link_connected(c));
}

uint16_t cpnl_shunt_calibration(LinkConnection *c, uint8_t)
{
    // mode is used only by the low level board call.
    uint8_t mode, kind, count;
    uint16_t total;
    if (link_read_u8(c, &mode) < 0 || link_read_u8(c, &kind) < 0 || link_read_u8(c, &count) < 0 ||
        link_read_u16(c, &total) < 0)
        return 0;
    // The list holds at least one element, so list.data() stays valid when count is 0.
    std::vector<SlotSelection> list(count ? count : 1);
    uint32_t mask = 0, listed = 0;
    if (!cpnl_read_group_listed(c, count, list.data(), &mask, &listed))
        return 0;
    // The kind is checked only after the whole group has been read from the link.
    if (kind != 3 && kind != 9 && kind != 13)
        return refuse(c, 'C', "kind", kind);
    // The low level calibration runs one channel per board.
    if (total < count || (kind == 3 && total != count))
        return refuse(c, 'C', "channel total", total);
    std::vector<ShuntChannelRecord> recs;
    if (!selected_channels(c, 'C', kind, list, listed, total, recs))
        return 0;
    // Each record takes a channel byte, a shunt byte, an option byte and a float (7 bytes). They
    // arrive in the order selected_channels built the records.
    for (ShuntChannelRecord &r : recs) {
        uint8_t ch, shunt, option;
        float value;
        if (link_read_u8(c, &ch) < 0 || link_read_u8(c, &shunt) < 0 || link_read_u8(c, &option) < 0 ||
            link_read_f32(c, &value) < 0)
            return 0;
        // A channel byte that does not match the record's channel means the request and the
        // selection disagree, so the request is refused.
        if (ch != r.channel)
            return refuse(c, 'C', "channel byte out of step", ch);
        // The byte is read as signed, so 0xFE becomes selector -2.
        r.shunt = static_cast<int8_t>(shunt);
        r.option = option;
        r.value = value;
        if (!shunt_fits(kind, r, true))
            return refuse(c, 'C', "shunt selector for the channel", static_cast<unsigned long>(shunt) << 8 | ch);
    }
    const uint32_t n = static_cast<uint32_t>(recs.size());
    // With no selected channels, no board is called and the reply is all zeros.
    if (kind == 13 && n) {
        std::vector<BrgShuntRequest> req = requests_of<BrgShuntRequest, &BrgShuntRequest::code>(recs);
        // The BRG and low level calls take the group mask. The HLS call takes none.
        BRGQX01_shunt_channels(mask, n, req.data());
        for (uint32_t i = 0; i < n; i++) {
            recs[i].result1 = req[i].resistance;
            recs[i].result2 = req[i].value_on;
            recs[i].result3 = req[i].value_off;
        }
    } else if (kind == 9 && n) {
        std::vector<HlsShuntRequest> req = requests_of<HlsShuntRequest, &HlsShuntRequest::selection>(recs);
        HLSQX01_shunt_channels(n, req.data());
        for (uint32_t i = 0; i < n; i++) {
            recs[i].result1 = req[i].shunt_value;
            recs[i].result2 = req[i].with_shunt;
            recs[i].result3 = req[i].without_shunt;
        }
    } else if (n) {
        std::vector<LLBQX01_ShuntItem> items(n);
        for (uint32_t i = 0; i < n; i++) {
            items[i] = LLBQX01_ShuntItem{};
            items[i].slot = recs[i].slot;
            items[i].selector = recs[i].shunt;
            items[i].channel = recs[i].channel;
            items[i].internal = recs[i].option;
            items[i].resistance = recs[i].value;
        }
        LLBQX01_shunt_channels(mask, n, items.data(), mode);
        for (uint32_t i = 0; i < n; i++) {
            recs[i].result1 = items[i].shunt_value;
            recs[i].result2 = items[i].with_shunt;
            recs[i].result3 = items[i].without_shunt;
            // Only kind 3 fills status and extra. extra carries the bit pattern of the float
            // limit.
            recs[i].status = items[i].limited;
            memcpy(&recs[i].extra, &items[i].limit, 4);
        }
    }
    // Every record of the channel total; those no channel filled answer zeros.
    recs.resize(total);
    std::vector<uint8_t> out;
    // Each record is 18 bytes: three floats, a 16-bit status and a 32-bit extra.
    out.reserve(static_cast<size_t>(total) * 18);
    for (const ShuntChannelRecord &r : recs) {
        // The reply order is result1, result3, result2: the shunt value, then the value without
        // the shunt, then the value with it.
        put_f32(out, r.result1);
        put_f32(out, r.result3);
        put_f32(out, r.result2);
        out.push_back(static_cast<uint8_t>(r.status));
        out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(r.status) >> 8));
        put_u32(out, r.extra);
    }
    link_write(c, out.data(), static_cast<uint32_t>(out.size()));
    return static_cast<uint16_t>(link_connected(c));
}

uint16_t cpnl_shunt_install(LinkConnection *c, uint8_t kind)
{
    uint8_t count;
    uint16_t total;
    // Unlike 'C', no mode or kind byte is read here: the kind comes from the caller's argument.
    if (link_read_u8(c, &count) < 0 || link_read_u16(c, &total) < 0)
        return 0;
    std::vector<SlotSelection> list(count ? count : 1);
    uint32_t mask = 0, listed = 0;
    if (!cpnl_read_group_listed(c, count, list.data(), &mask, &listed))
        return 0;
    std::vector<ShuntChannelRecord> recs;
    if (!selected_channels(c, 'c', kind, list, listed, total, recs))
        return 0;
    for (ShuntChannelRecord &r : recs) {
        uint32_t w;
        // One 32-bit word per record. Only its low byte is used, taken as a signed selector.
        if (link_read_u32(c, &w) < 0)
            return 0;
        r.shunt = static_cast<int8_t>(w & 0xFF);
        if (!shunt_fits(kind, r, false))
            return refuse(c, 'c', "shunt selector for the channel", (w & 0xFFu) << 8 | r.channel);
    }
    const uint32_t n = static_cast<uint32_t>(recs.size());
    if (kind == 13 && n) {
        std::vector<BrgShuntRequest> req = requests_of<BrgShuntRequest, &BrgShuntRequest::code>(recs);
        BRGQX01_shunt_install_channels(mask, n, req.data());
    } else if (n) {
        std::vector<HlsShuntRequest> req = requests_of<HlsShuntRequest, &HlsShuntRequest::selection>(recs);
        HLSQX01_shunt_install_channels(n, req.data());
    }
    // A single zero byte acknowledges the request. The board results are not reported.
    link_write_u8(c, 0);
    return static_cast<uint16_t>(link_connected(c));
}

// 'b' 15: powers the banks of the mask at the levels their bits choose. The board keeps no
// output state to restore, so the outputs of those banks are written off (sinks open),
// the state they have after power-up.
static uint16_t universal_power(LinkConnection *c, int slot, uint32_t bk)
{
    uint16_t banks, levels;
    // Both words are read before the board is checked, so a refused request has still been read
    // whole.
    if (link_read_u16(c, &banks) < 0 || link_read_u16(c, &levels) < 0)
        return 0;
    bool ready;
    {
        LinkServerLock lock;
        // The board kind and the presence of the board object are checked together under one hold
        // of the lock.
        ready = cpnl_kind_fits(15, bk) && Sys_SlotArray[slot].object;
    }
    if (!ready)
        return refuse(c, 'b', "board kind", bk);
    UDBQX01_set_excitation(static_cast<uint32_t>(slot), 0, levels, banks, 0xFFFF);
    link_write_u8(c, 0);
    return static_cast<uint16_t>(link_connected(c));
}

uint16_t cpnl_bank_settings(LinkConnection *c, uint8_t kind)
{
    int slot;
    if (!cpnl_read_slot(c, &slot))
        return 0;
    const uint32_t bk = board_kind_of(slot);
    // Kind 15 is handed off before the kind 11 checks.
    if (kind == 15)
        return universal_power(c, slot, bk);
    if (kind != 11)
        return refuse(c, 'b', "kind", kind);
    if (!cpnl_kind_fits(kind, bk))
        return refuse(c, 'b', "board kind", bk);
    // Board kind 4118 has one bank and other boards three. Three banks means 180 bytes are read.
    const uint32_t banks = bk == 4118 ? 1 : 3;
    std::vector<uint8_t> bytes(static_cast<size_t>(banks) * kDioBankSettings);
    // The settings are read in full before the slot's settings are looked at.
    if (link_read(c, bytes.data(), static_cast<uint32_t>(bytes.size())) < 0)
        return 0;
    {
        LinkServerLock lock;
        uint8_t *set = sys_slot_settings(slot);
        // need is the start of the last bank plus its 60 bytes, worked out in 64 bits. For three
        // banks that is 2 × 836 + 60 = 1732.
        const uint64_t need = static_cast<uint64_t>(banks - 1) * kDioBankStride + kDioBankSettings;
        if (!set || need > Sys_SlotArray[slot].settings_size)
            return refuse(c, 'b', "slot without bank settings", static_cast<unsigned long>(slot));
        // Only each bank's first 60 bytes are written. The bytes between banks stay as they were.
        for (uint32_t b = 0; b < banks; b++)
            memcpy(set + kDioBankStride * b, bytes.data() + kDioBankSettings * b, kDioBankSettings);
    }
    link_write_u8(c, 0);
    return static_cast<uint16_t>(link_connected(c));
}

} // extern "C"
