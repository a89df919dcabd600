// The ControlPanel's sample buffers ('B'): each channel gets an empty frame, the board
// fills it, and the samples go out raw, scaled with the calibration set 2 (analog and
// bus channels) or converted with the counter mode's unit (processor board, DIO and
// universal digital counters).
//
// A request may ask for any number of samples; the device holds at most
// kBufferByteLimit bytes of frames at once and refuses a larger request. Everything a
// request names (kind bits, banks, channels, the counters' modes) is checked here before
// a board operation sees it: the board operations treat a bad argument as a fault of the
// device.
#include <string.h>

#include <vector>

#include "applcatn/brgqx01.h"
#include "applcatn/cpnl.h"
#include "applcatn/dioqx01.h"
#include "applcatn/frame.h"
#include "applcatn/hlbqx01.h"
#include "applcatn/hlsqx01.h"
#include "applcatn/itbqx01.h"
#include "applcatn/llbqx01.h"
#include "applcatn/mpb_e10.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysrec.h"
#include "applcatn/udbqx01.h"
#include "applcatn/vbbqx01.h"

namespace {

// 16 MiB: well above the desktop's largest buffers (8000 samples on 16 bridge channels
// are 512 KiB scaled).
constexpr uint64_t kBufferByteLimit = 16u << 20;
constexpr uint32_t kCalibrationSet = 2;
// The sample rate's place in every transducer record but the smart-module and low level
// ones (their layouts carry their own).
constexpr uint32_t kRateAt = 80;
// A processor board counter record's mode word; mode 3 pairs the counter with the next.
constexpr uint32_t kCounterModeAt = 100, kRatioMode = 3;

struct Layout {
    uint8_t kind;
    uint32_t channels, record_size, rate_at;
};
// Transducer records start at 8 on these boards (layouts of the setting records).
const Layout kLayouts[] = {
    {2, 16, 100, 80}, {3, 8, 152, 96}, {5, 8, 108, 80}, {9, 16, 448, 84}, {10, 32, 108, 80}, {13, 16, 440, 80},
};

const Layout *layout_of(uint8_t kind)
{
    for (const Layout &l : kLayouts)
        if (l.kind == kind)
            return &l;
    return nullptr;
}

// A word of the slot's settings; false when the settings do not reach it.
bool settings_word(uint32_t slot, uint64_t at, uint32_t *w)
{
    LinkServerLock lock;
    const uint8_t *set = sys_slot_settings(static_cast<int>(slot));
    if (!set || at + 4 > Sys_SlotArray[slot].settings_size)
        return false;
    *w = rec_get_u32(set + at);
    return true;
}

// The rate float at that place; false when there is none or it is not positive.
bool rate_at(uint32_t slot, uint64_t at, float *rate)
{
    uint32_t w;
    if (!settings_word(slot, at, &w))
        return false;
    memcpy(rate, &w, 4);
    return *rate > 0;
}

// The channel's sample rate from its transducer record; false when there is none.
bool channel_rate(const Layout &l, uint32_t slot, uint32_t channel, float *rate)
{
    return rate_at(slot, 8 + static_cast<uint64_t>(l.record_size) * channel + l.rate_at, rate);
}

// The board object of a slot of a fitting kind, or null (the board operations would take
// a missing one for a fault of the device).
void *board_object(uint8_t link_kind, uint32_t slot)
{
    LinkServerLock lock;
    const BoardSlot &s = Sys_SlotArray[slot];
    return cpnl_kind_fits(link_kind, s.kind) ? s.object : nullptr;
}

// Sends the float32 samples of a frame; samples the frame lacks go out as 0.
void send_floats(LinkConnection *c, const DataFrame *f, uint32_t samples)
{
    std::vector<uint8_t> out(static_cast<size_t>(samples) * 4, 0);
    const auto *v = static_cast<const uint8_t *>(f->samples);
    for (uint32_t i = 0; i < samples && i < f->count; i++) {
        uint32_t w;
        memcpy(&w, v + 4 * static_cast<size_t>(i), 4);
        rec_put_u32(out.data() + 4 * static_cast<size_t>(i), w);
    }
    link_write(c, out.data(), static_cast<uint32_t>(out.size()));
}

// The frame failed (the board operation raised its error): the command ends with 0.
uint16_t failed(LinkConnection *c)
{
    link_write_u8(c, 0);
    return 0;
}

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
    DataFrame *f = wait_frame(kind, slot, ch, static_cast<float>(samples) / rate);
    if (!f)
        return false;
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
    DataFrame *s = scale_frame(kind, slot, ch, f);
    // The thermocouple boards scale in place and give the same frame back.
    if (s != f)
        frame_free(f);
    if (!s)
        return false;
    send_floats(c, s, samples);
    frame_free(s);
    return true;
}

uint16_t refused(LinkConnection *c, const char *why, unsigned kind)
{
    return static_cast<uint16_t>(LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'B' kind %u: %s refused", kind, why));
}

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
    if (!board_object(kind, s))
        return refused(c, "board of another kind or not set up", kind);
    // The lite smart-module and bridge boards have four channels, the isolated thermocouple
    // board (which kind 10 names too) eight.
    const uint32_t channels = board_kind == 4115 || board_kind == 4119 ? 4 : board_kind == 17 ? 8 : l.channels;
    if (ch >= channels)
        return refused(c, "channel", kind);
    // Frame plus the scaled copy, or the frame with its extra bytes for thermocouples.
    const uint64_t bytes = static_cast<uint64_t>(samples) * (thermocouple ? 5 : 6);
    if (samples == 0 || bytes > kBufferByteLimit)
        return refused(c, "sample count", kind);
    float rate;
    if (!channel_rate(l, s, ch, &rate))
        return refused(c, "channel without a rate", kind);
    DataFrame *f = frame_new(samples, thermocouple ? 4 : 2, thermocouple ? 1 : 0);
    if (!f)
        return refused(c, "buffer", kind);
    set_frame(kind, s, ch, f);
    if (!send_channel(c, kind, s, ch, samples, rate, raw != 0 && !thermocouple)) {
        link_write_u8(c, 0);
        return 0;
    }
    return static_cast<uint16_t>(link_connected(c));
}

uint16_t high_level_group(LinkConnection *c, const Layout &l)
{
    uint8_t count;
    uint32_t total, samples;
    uint16_t raw;
    if (link_read_u8(c, &count) < 0 || link_read_u32(c, &total) < 0 || link_read_u32(c, &samples) < 0 ||
        link_read_u16(c, &raw) < 0)
        return 0;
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
            const BoardSlot &b = Sys_SlotArray[list[n].slot];
            if (!cpnl_kind_fits(2, b.kind) || !b.object)
                return refused(c, "board of another kind or not set up", 2);
        }
        for (uint32_t ch = 0; ch < l.channels; ch++)
            if (list[n].mask[0] & (1u << ch))
                chans.push_back({list[n].slot, ch});
    }
    if (chans.size() > total)
        return refused(c, "more channels than the channel total", 2);
    const uint64_t bytes = static_cast<uint64_t>(samples) * 2 * chans.size() + static_cast<uint64_t>(samples) * 4;
    if (samples == 0 || bytes > kBufferByteLimit)
        return refused(c, "sample count", 2);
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
    for (const Channel &ch : chans) {
        DataFrame *f = frame_new(samples, 2, 0);
        if (!f)
            return refused(c, "buffer", 2);
        set_frame(2, ch.slot, ch.ch, f);
    }
    for (const Channel &ch : chans)
        if (!send_channel(c, 2, ch.slot, ch.ch, samples, first, raw != 0)) {
            link_write_u8(c, 0);
            return 0;
        }
    return static_cast<uint16_t>(link_connected(c));
}


// The byte cap of a request holding these frames at once.
bool within_cap(uint64_t bytes) { return bytes > 0 && bytes <= kBufferByteLimit; }

// 'B' 1: a processor board counter, or in ratio mode the counter and the next one
// combined.
uint16_t processor_counter(LinkConnection *c)
{
    int slot;
    if (!cpnl_read_slot(c, &slot))
        return 0;
    uint32_t bit, samples;
    if (link_read_u32(c, &bit) < 0 || link_read_u32(c, &samples) < 0)
        return 0;
    const uint32_t s = static_cast<uint32_t>(slot);
    auto *b = static_cast<MPB_E10_Board *>(board_object(1, s));
    uint32_t j, at, size;
    if (!b)
        return refused(c, "board of another kind or not set up", 1);
    if (!MPB_E10_counter_index(bit, &j) || !cpnl_xdcr_part(j + 2, &at, &size))
        return refused(c, "channel kind bit", 1);
    float rate;
    uint32_t mode = 0;
    if (!rate_at(s, at + kRateAt, &rate) || !settings_word(s, at + kCounterModeAt, &mode))
        return refused(c, "counter without a rate", 1);
    const bool ratio = mode == kRatioMode;
    uint32_t board_mode;
    {
        LinkServerLock lock;
        board_mode = b->modes[j];
    }
    // The board combines a pair only when it runs the counter in ratio mode too.
    if (ratio && (j + 1 >= MPB_COUNTERS || board_mode != kRatioMode))
        return refused(c, "ratio counter not set up", 1);
    if (!within_cap(static_cast<uint64_t>(samples) * 4 * (ratio ? 3 : 1)))
        return refused(c, "sample count", 1);
    const float wait = static_cast<float>(samples) / rate;
    DataFrame *fa = frame_new(samples, 4, 0);
    DataFrame *fb = ratio ? frame_new(samples, 4, 0) : nullptr;
    if (!fa || (ratio && !fb)) {
        frame_free(fa);
        frame_free(fb);
        return refused(c, "buffer", 1);
    }
    MPB_E10_set_channel_frame(s, bit, fa);
    if (ratio)
        MPB_E10_set_channel_frame(s, bit * 2, fb);
    DataFrame *a = MPB_E10_wait_frame(s, bit, wait);
    DataFrame *bf = ratio ? MPB_E10_wait_frame(s, bit * 2, wait) : nullptr;
    if (!a || (ratio && !bf)) {
        frame_free(a);
        frame_free(bf);
        return failed(c);
    }
    DataFrame *out = a;
    if (ratio) {
        out = MPB_E10_convert_ratio_frames(s, bit, a, bf);
        frame_free(a);
        frame_free(bf);
        if (!out)
            return failed(c);
    } else {
        MPB_E10_convert_counter_frame(s, bit, a);
    }
    send_floats(c, out, samples);
    frame_free(out);
    return static_cast<uint16_t>(link_connected(c));
}

// 'B' 11: a DIO counter of one bank.
uint16_t dio_counter(LinkConnection *c)
{
    int slot;
    if (!cpnl_read_slot(c, &slot))
        return 0;
    uint8_t bank;
    uint32_t bit, samples;
    if (link_read_u8(c, &bank) < 0 || link_read_u32(c, &bit) < 0 || link_read_u32(c, &samples) < 0)
        return 0;
    const uint32_t s = static_cast<uint32_t>(slot);
    auto *b = static_cast<DioBoard *>(board_object(11, s));
    if (!b)
        return refused(c, "board of another kind or not set up", 11);
    uint32_t i, at, size;
    if (!DIOQX01_counter_index(bit, &i) || !cpnl_dio_counter_ready(s, bank, i, 1))
        return refused(c, "bank or counter", 11);
    float rate;
    if (!cpnl_xdcr_bank_part(bank, i + 2, &at, &size) || !rate_at(s, at + kRateAt, &rate))
        return refused(c, "counter without a rate", 11);
    if (!within_cap(static_cast<uint64_t>(samples) * 4))
        return refused(c, "sample count", 11);
    DataFrame *f = frame_new(samples, 4, 0);
    if (!f)
        return refused(c, "buffer", 11);
    DIOQX01_set_channel_frame(s, bank, bit, f);
    DataFrame *got = DIOQX01_wait_frame(s, bank, bit, static_cast<float>(samples) / rate);
    if (!got)
        return failed(c);
    DataFrame *out = DIOQX01_convert_counter_frame(s, bank, bit, got);
    if (!out) {
        frame_free(got);
        return failed(c);
    }
    send_floats(c, out, samples);
    frame_free(out);
    return static_cast<uint16_t>(link_connected(c));
}

// 'B' 15: a universal digital channel: inputs (kind 1) as bytes widened to floats, pulse
// (2) and quadrature (3) counters converted with their unit.
uint16_t universal_channel(LinkConnection *c)
{
    int slot;
    if (!cpnl_read_slot(c, &slot))
        return 0;
    uint8_t kind, bank;
    uint32_t ch, samples;
    if (link_read_u8(c, &kind) < 0 || link_read_u8(c, &bank) < 0 || link_read_u32(c, &ch) < 0 ||
        link_read_u32(c, &samples) < 0)
        return 0;
    const uint32_t s = static_cast<uint32_t>(slot);
    auto *b = static_cast<UdbBoard *>(board_object(15, s));
    if (!b)
        return refused(c, "board of another kind or not set up", 15);
    if (kind < 1 || kind > 3)
        return refused(c, "channel kind", 15);
    {
        LinkServerLock lock;
        if (bank >= b->connector_count || ch >= (kind == 3 ? 1u : 2u))
            return refused(c, "bank or channel", 15);
        // A pulse counter converts only in a mode the board was set up with.
        const uint32_t mode = b->ioc[bank].ch[2 + ch].mode;
        if (kind == 2 && (mode < 2 || mode > 5))
            return refused(c, "pulse counter without a mode", 15);
    }
    // Input and pulse counter records by port (two a connector), quadrature by connector.
    const uint64_t at = kind == 1 ? 32 + 124 * (2 * bank + ch) : kind == 2 ? 4640 + 124 * (2 * bank + ch)
                                                                           : 9248 + 124 * bank;
    float rate;
    if (!rate_at(s, at + kRateAt, &rate))
        return refused(c, "channel without a rate", 15);
    const uint32_t size = kind == 1 ? 1 : 4;
    if (!within_cap(static_cast<uint64_t>(samples) * (size + 4)))
        return refused(c, "sample count", 15);
    DataFrame *f = frame_new(samples, size, 0);
    if (!f)
        return refused(c, "buffer", 15);
    UDBQX01_set_channel_frame(s, kind, bank, ch, f);
    DataFrame *got = UDBQX01_wait_frame(s, kind, bank, ch, static_cast<float>(samples) / rate);
    if (!got)
        return failed(c);
    if (kind == 1) {
        std::vector<uint8_t> out(static_cast<size_t>(samples) * 4, 0);
        const auto *in = static_cast<const uint8_t *>(got->samples);
        for (uint32_t i = 0; i < samples && i < got->count; i++) {
            const float v = static_cast<float>(in[i]);
            uint32_t w;
            memcpy(&w, &v, 4);
            rec_put_u32(out.data() + 4 * static_cast<size_t>(i), w);
        }
        frame_free(got);
        link_write(c, out.data(), static_cast<uint32_t>(out.size()));
        return static_cast<uint16_t>(link_connected(c));
    }
    DataFrame *out = UDBQX01_convert_frame(s, kind, bank, ch, got);
    if (!out) {
        frame_free(got);
        return failed(c);
    }
    send_floats(c, out, samples);
    frame_free(out);
    return static_cast<uint16_t>(link_connected(c));
}

bool bus_family(uint8_t kind) { return kind == 4 || kind == 6 || kind == 7 || kind == 8 || kind == 12 || kind == 14; }

// 'B' 4, 6, 7, 8, 12, 14: the group form of the bus boards; float32 channels go out as
// the board gave them, the others scaled.
uint16_t bus_group(LinkConnection *c, uint8_t kind)
{
    uint8_t count;
    uint32_t total, samples;
    if (link_read_u8(c, &count) < 0 || link_read_u32(c, &total) < 0 || link_read_u32(c, &samples) < 0)
        return 0;
    std::vector<SlotSelection> list(count ? count : 1);
    uint32_t mask = 0, listed = 0;
    if (!cpnl_read_group_listed(c, count, list.data(), &mask, &listed))
        return 0;
    if (total == 0)
        return refused(c, "channel total 0", kind);
    struct Channel {
        uint32_t slot, ch, size;
    };
    std::vector<Channel> chans;
    uint64_t bytes = static_cast<uint64_t>(samples) * 5; // the scaled copy of one frame
    float first = 0;
    for (uint32_t n = 0; n < listed; n++) {
        const uint32_t slot = list[n].slot;
        auto *b = static_cast<VBBQX01_Board *>(board_object(kind, slot));
        if (!b)
            return refused(c, "board of another kind or not set up", kind);
        uint32_t board_kind, channel_count;
        {
            LinkServerLock lock;
            board_kind = Sys_SlotArray[slot].kind;
            channel_count = b->channel_count;
        }
        // The CAT PCM boards take the wide layout whatever kind byte lists them.
        const bool wide = board_kind == 18 || board_kind == 4114;
        const uint32_t channels = wide ? 254 : 128, t_at = wide ? 64 : 32;
        for (uint32_t ch = 0; ch < channels; ch++) {
            if (!(list[n].mask[ch / 32] & (1u << (ch % 32))))
                continue;
            if (chans.size() >= total)
                return refused(c, "more channels than the channel total", kind);
            uint32_t size;
            {
                LinkServerLock lock;
                size = ch < channel_count ? b->size[ch] : 0;
            }
            if (size == 0)
                return refused(c, "channel without a sample type", kind);
            float rate;
            if (!rate_at(slot, t_at + 295 * static_cast<uint64_t>(ch) + kRateAt, &rate))
                return refused(c, "channel without a rate", kind);
            if (chans.empty())
                first = rate;
            else if (rate != first)
                return refused(c, "mixed rates", kind);
            bytes += static_cast<uint64_t>(samples) * (size + 1);
            chans.push_back({slot, ch, size});
        }
    }
    if (samples == 0 || bytes > kBufferByteLimit)
        return refused(c, "sample count", kind);
    for (const Channel &ch : chans) {
        DataFrame *f = frame_new(samples, ch.size, 1);
        if (!f)
            return refused(c, "buffer", kind);
        VBBQX01_set_channel_frame(ch.slot, ch.ch, f);
    }
    const float wait = static_cast<float>(samples) / first;
    for (const Channel &ch : chans) {
        DataFrame *f = VBBQX01_wait_frame(ch.slot, ch.ch, wait);
        if (!f)
            return failed(c);
        // A float32 channel comes back as the same frame, unchanged.
        DataFrame *out = VBBQX01_scale_frame(ch.slot, ch.ch, kCalibrationSet, f);
        if (out != f)
            frame_free(f);
        if (!out)
            return failed(c);
        send_floats(c, out, samples);
        frame_free(out);
    }
    return static_cast<uint16_t>(link_connected(c));
}

} // namespace

extern "C" int cpnl_dio_counter_ready(uint32_t slot, uint32_t bank, uint32_t index, int need_mode)
{
    auto *b = static_cast<DioBoard *>(board_object(11, slot));
    if (!b || index >= DIO_COUNTERS)
        return 0;
    LinkServerLock lock;
    if (bank >= b->bank_count)
        return 0;
    // Which banks carry counters depends on the firmware; one the board does not know has
    // none the desktop can read.
    const bool counters = b->bank_count == 1 || (strcmp(b->app_name, "DIO") == 0 && bank == 0) ||
                          (strcmp(b->app_name, "DIO_2VBC") == 0 && bank != 2);
    const uint32_t mode = b->banks[bank].counter_modes[index];
    return counters && (!need_mode || (mode >= 1 && mode <= 5));
}

extern "C" uint16_t cpnl_buffer(LinkConnection *c, uint8_t kind)
{
    switch (kind) {
    case 1: return processor_counter(c);
    case 11: return dio_counter(c);
    case 15: return universal_channel(c);
    default: break;
    }
    if (bus_family(kind))
        return bus_group(c, kind);
    const Layout *l = layout_of(kind);
    if (!l)
        return static_cast<uint16_t>(
            LINK_REFUSE(c, CPNL_SOURCE, "ControlPanel: 'B' kind %u not served on this device", kind));
    return kind == 2 ? high_level_group(c, *l) : single(c, kind, *l);
}
