// The ControlPanel's sample buffers ('B') of the analog boards: each channel gets an
// empty frame, the board fills it, and the samples go out raw or scaled with the
// calibration set 2.
//
// A request may ask for any number of samples; the device holds at most
// kBufferByteLimit bytes of frames at once and refuses a larger request.
#include <string.h>

#include <vector>

#include "applcatn/brgqx01.h"
#include "applcatn/cpnl.h"
#include "applcatn/frame.h"
#include "applcatn/hlbqx01.h"
#include "applcatn/hlsqx01.h"
#include "applcatn/itbqx01.h"
#include "applcatn/llbqx01.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysrec.h"

namespace {

// 16 MiB: well above the desktop's largest buffers (8000 samples on 16 bridge channels
// are 512 KiB scaled).
constexpr uint64_t kBufferByteLimit = 16u << 20;
// The calibration set every scaled frame is made with; a raw reply skips the scaling and so never
// uses it.
constexpr uint32_t kCalibrationSet = 2;

// One board kind's setting layout: its channel count, the bytes of each transducer record and
// where that record's sample rate lies in it.
struct Layout {
    uint8_t kind;
    uint32_t channels, record_size, rate_at;
};
// Transducer records start at 8 on these boards (layouts of the setting records).
const Layout kLayouts[] = {
    {2, 16, 100, 80}, {3, 8, 152, 96}, {5, 8, 108, 80}, {9, 16, 448, 84}, {10, 32, 108, 80}, {13, 16, 440, 80},
};

// A linear search of the table; a kind not listed gives nullptr, which cpnl_buffer refuses as not
// served on this device.
const Layout *layout_of(uint8_t kind)
{
    for (const Layout &l : kLayouts)
        if (l.kind == kind)
            return &l;
    return nullptr;
}

// The channel's sample rate from its transducer record; false when there is none.
bool channel_rate(const Layout &l, uint32_t slot, uint32_t channel, float *rate)
{
    // The lock covers both the settings pointer and the slot's settings size, so the bounds check
    // and the read see the same record.
    LinkServerLock lock;
    const uint8_t *set = sys_slot_settings(static_cast<int>(slot));
    // Kind 3, channel 2: 8 + 152 * 2 + 96 = 408. The sum is done in 64 bits so that a large
    // channel number cannot wrap past the bounds check.
    const uint64_t at = 8 + static_cast<uint64_t>(l.record_size) * channel + l.rate_at;
    if (!set || at + 4 > Sys_SlotArray[slot].settings_size)
        return false;
    // The rate is stored as the bits of a float. A zero, a negative value or a NaN fails the test
    // below and counts as no rate.
    const uint32_t w = rec_get_u32(set + at);
    memcpy(rate, &w, 4);
    return *rate > 0;
}

// Kinds 2, 3, 9 and 13 have their own drivers. Every other kind the table lets through (5 and 10,
// the thermocouple kinds) goes to the ITBQX01 calls.
void set_frame(uint8_t kind, uint32_t slot, uint32_t ch, DataFrame *f)
{
    switch (kind) {
    case 2: HLBQX01_set_channel_frame(slot, ch, f); break;
    case 3: LLBQX01_set_channel_frame(slot, ch, f); break;
    case 9: HLSQX01_set_channel_frame(slot, ch, f); break;
    case 13: BRGQX01_set_channel_frame(slot, ch, f); break;
    default: ITBQX01_set_channel_frame(slot, ch, f); break;
    }
}

DataFrame *wait_frame(uint8_t kind, uint32_t slot, uint32_t ch, float seconds)
{
    switch (kind) {
    case 2: return HLBQX01_wait_frame(slot, ch, seconds);
    case 3: return LLBQX01_wait_frame(slot, ch, seconds);
    case 9: return HLSQX01_wait_frame(slot, ch, seconds);
    case 13: return BRGQX01_wait_frame(slot, ch, seconds);
    default: return ITBQX01_wait_frame(slot, ch, seconds);
    }
}

DataFrame *scale_frame(uint8_t kind, uint32_t slot, uint32_t ch, DataFrame *f)
{
    switch (kind) {
    case 2: return HLBQX01_scale_frame(slot, ch, kCalibrationSet, f);
    case 3: return LLBQX01_scale_frame(slot, ch, kCalibrationSet, f);
    case 9: return HLSQX01_scale_frame(slot, ch, static_cast<int>(kCalibrationSet), f);
    case 13: return BRGQX01_scale_frame(slot, ch, kCalibrationSet, f);
    default: return ITBQX01_scale_frame(slot, ch, kCalibrationSet, f);
    }
}

// Waits for the channel's frame and sends it; false when the wait or the scaling failed.
bool send_channel(LinkConnection *c, uint8_t kind, uint32_t slot, uint32_t ch, uint32_t samples, float rate,
                  bool raw)
{
    // The wait lasts as long as the samples take: 8000 samples at 1000 Hz wait 8 s. channel_rate
    // has already made sure the rate is above 0.
    DataFrame *f = wait_frame(kind, slot, ch, static_cast<float>(samples) / rate);
    if (!f)
        return false;
    // A raw reply sends each int16 sample low byte first. The buffer is sized from the request, so
    // a shorter frame leaves zeros at its end and the reply is always samples * 2 bytes.
    if (raw) {
        std::vector<uint8_t> out(static_cast<size_t>(samples) * 2, 0);
        const auto *in = static_cast<const int16_t *>(f->samples);
        for (uint32_t i = 0; i < samples && i < f->count; i++) {
            out[2 * i] = static_cast<uint8_t>(in[i]);
            out[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(in[i]) >> 8);
        }
        frame_free(f);
        link_write(c, out.data(), static_cast<uint32_t>(out.size()));
        return true;
    }
    // Scaling makes a new frame, and the waited one is freed whether or not that works. The reply
    // is then samples * 4 bytes, padded with zeros in the same way.
    DataFrame *s = scale_frame(kind, slot, ch, f);
    frame_free(f);
    if (!s)
        return false;
    std::vector<uint8_t> out(static_cast<size_t>(samples) * 4, 0);
    const auto *v = static_cast<const float *>(s->samples);
    for (uint32_t i = 0; i < samples && i < s->count; i++) {
        uint32_t w;
        memcpy(&w, &v[i], 4);
        rec_put_u32(out.data() + 4 * i, w);
    }
    frame_free(s);
    link_write(c, out.data(), static_cast<uint32_t>(out.size()));
    return true;
}

uint16_t refused(LinkConnection *c, const char *why, unsigned kind)
{
    return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'B' kind %u: %s refused", kind, why));
}

// It reads the slot, the channel and the sample count, then the raw flag for every kind but the
// thermocouples. A failed read returns 0 without writing any reply.
uint16_t single(LinkConnection *c, uint8_t kind, const Layout &l)
{
    int slot;
    if (!cpnl_read_slot(c, &slot))
        return 0;
    uint32_t ch, samples;
    uint16_t raw = 0;
    if (link_read_u32(c, &ch) < 0 || link_read_u32(c, &samples) < 0)
        return 0;
    const bool thermocouple = kind == 5 || kind == 10;
    if (!thermocouple && link_read_u16(c, &raw) < 0)
        return 0;
    const uint32_t s = static_cast<uint32_t>(slot);
    uint32_t board_kind;
    {
        LinkServerLock lock;
        board_kind = Sys_SlotArray[s].kind;
    }
    if (!cpnl_kind_fits(kind, board_kind))
        return refused(c, "board of another kind", kind);
    if (ch >= l.channels)
        return refused(c, "channel", kind);
    // Frame plus the scaled copy, or the frame with its extra bytes for thermocouples.
    const uint64_t bytes = static_cast<uint64_t>(samples) * (thermocouple ? 5 : 6);
    // A count of 0 is refused. 8000 samples need 8000 * 6 = 48000 bytes, far below the limit.
    if (samples == 0 || bytes > kBufferByteLimit)
        return refused(c, "sample count", kind);
    float rate;
    if (!channel_rate(l, s, ch, &rate))
        return refused(c, "channel without a rate", kind);
    // Thermocouple samples take 4 bytes each and the others 2.
    DataFrame *f = frame_new(samples, thermocouple ? 4 : 2, thermocouple ? 1 : 0);
    if (!f)
        return refused(c, "buffer", kind);
    // The board now holds the frame. send_channel frees whatever the wait hands back.
    set_frame(kind, s, ch, f);
    // When the wait or the scaling fails, a single 0 byte ends the reply and 0 is returned.
    if (!send_channel(c, kind, s, ch, samples, rate, raw != 0 && !thermocouple)) {
        link_write_u8(c, 0);
        return 0;
    }
    return static_cast<uint16_t>(link_connected(c));
}

// Reads a group request for kind 2: the board count, the channel total, the sample count and the
// raw flag, then the listed boards.
uint16_t high_level_group(LinkConnection *c, const Layout &l)
{
    uint8_t count;
    uint32_t total, samples;
    uint16_t raw;
    if (link_read_u8(c, &count) < 0 || link_read_u32(c, &total) < 0 || link_read_u32(c, &samples) < 0 ||
        link_read_u16(c, &raw) < 0)
        return 0;
    // The vector holds at least one entry, so data() is usable even when the count is 0.
    std::vector<SlotSelection> list(count ? count : 1);
    uint32_t mask = 0, listed = 0;
    if (!cpnl_read_group_listed(c, count, list.data(), &mask, &listed))
        return 0;
    if (total == 0)
        return refused(c, "channel total 0", 2);
    struct Channel {
        uint32_t slot, ch;
    };
    std::vector<Channel> chans;
    for (uint32_t n = 0; n < listed; n++) {
        {
            LinkServerLock lock;
            if (!cpnl_kind_fits(2, Sys_SlotArray[list[n].slot].kind))
                return refused(c, "board of another kind", 2);
        }
        // Only the low l.channels bits of each board's mask count: a mask of 0x5 selects channels
        // 0 and 2.
        for (uint32_t ch = 0; ch < l.channels; ch++)
            if (list[n].mask[0] & (1u << ch))
                chans.push_back({list[n].slot, ch});
    }
    if (chans.size() > total)
        return refused(c, "more channels than the channel total", 2);
    // The reply needs 2 bytes a sample for each channel's frame plus one 4-byte scaled copy. 8000
    // samples on 16 channels come to 256000 + 32000 = 288000 bytes.
    const uint64_t bytes = static_cast<uint64_t>(samples) * 2 * chans.size() + static_cast<uint64_t>(samples) * 4;
    if (samples == 0 || bytes > kBufferByteLimit)
        return refused(c, "sample count", 2);
    // All channels must share the first channel's rate, because that one rate sets every wait.
    // With no channel selected, nothing is armed or sent and only the connection state comes back.
    float first = 0;
    for (size_t i = 0; i < chans.size(); i++) {
        float rate;
        if (!channel_rate(l, chans[i].slot, chans[i].ch, &rate))
            return refused(c, "channel without a rate", 2);
        if (i == 0)
            first = rate;
        else if (rate != first)
            return refused(c, "mixed rates", 2);
    }
    // Every channel gets its frame before the first wait, so no wait holds up the arming of a
    // later channel.
    for (const Channel &ch : chans) {
        DataFrame *f = frame_new(samples, 2, 0);
        if (!f)
            return refused(c, "buffer", 2);
        set_frame(2, ch.slot, ch.ch, f);
    }
    // Channels are sent in list order. The first failure ends the reply with a 0 byte.
    for (const Channel &ch : chans)
        if (!send_channel(c, 2, ch.slot, ch.ch, samples, first, raw != 0)) {
            link_write_u8(c, 0);
            return 0;
        }
    return static_cast<uint16_t>(link_connected(c));
}

} // namespace

// Kind 2 takes the group path over several boards; every other kind in the table serves one
// channel of one slot.
extern "C" uint16_t cpnl_buffer(LinkConnection *c, uint8_t kind)
{
    const Layout *l = layout_of(kind);
    if (!l)
        return static_cast<uint16_t>(
            LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'B' kind %u not served on this device", kind));
    return kind == 2 ? high_level_group(c, *l) : single(c, kind, *l);
}
