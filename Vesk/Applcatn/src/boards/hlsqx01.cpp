// The HLS board module: board objects, their creation at boot, the data path from the
// HLSS_ client to frames and single samples, and the value, range and calibration queries.
#include "applcatn/hlsqx01.h"
#include "frames.h"

#include "applcatn/devtypes.h"
#include "applcatn/expmod.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysutls.h"
#include "vbus/e_server.h"
#include "vbus/sm.h"
#include "vbus/sv_expmod2.h"
#include "vesk/e_rel.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char kSource[] = "Vesk/Applcatn/Hlsqx01";
// Frame wait used by the frame helpers and by HLSQX01_wait_frame_tries.
constexpr int kWaitFrameMs = 7500;

// Gain names read per channel on a 16-channel board; k_gain4 is read on a 4-channel board, so
// gains[c][k] means a different quantity on the two kinds.
const char *const k_gain16[] = {"GAIN_FACTOR_1X",         "GAIN_FACTOR_ATTEN1_1/8", "GAIN_FACTOR_ATTEN2_1/5",
                                "GAIN_FACTOR_ATTEN2_2/5", "GAIN_FACTOR_ATTEN2_4/5", "GAIN_FACTOR_GAIN1_2X",
                                "GAIN_FACTOR_GAIN1_4X",   "GAIN_FACTOR_GAIN2_8X",   "GAIN_FACTOR_OFFSET_DAC",
                                "ANALOG_OUT_DAC_SLOPE",   "EXCITATION_DAC_SLOPE",   "EXCITATION_DAC_OFFSET",
                                "INPUT_OFFSET"};
const char *const k_gain4[] = {"GAIN_FACTOR_1X",         "GAIN_FACTOR_ATTEN1_1/8", "GAIN_FACTOR_ATTEN2_1/5",
                               "GAIN_FACTOR_ATTEN2_2/5", "GAIN_FACTOR_ATTEN2_4/5", "GAIN_FACTOR_GAIN2_2X",
                               "GAIN_FACTOR_GAIN2_4X",   "GAIN_FACTOR_GAIN2_5X",   "GAIN_FACTOR_GAIN2_8X",
                               "GAIN_FACTOR_GAIN2_10X",  "GAIN_FACTOR_GAIN2_16X",  "GAIN_FACTOR_GAIN2_32X",
                               "GAIN_FACTOR_OFFSET_DAC", "EXCITATION_DAC_SLOPE",   "EXCITATION_DAC_OFFSET",
                               "INPUT_OFFSET"};

void raise(unsigned long line, uint32_t bit) { boards::report(kSource, bit, line); }

// Bounded by the board's own channel count, 16 or 4, not by HLS_CHANNELS.
bool channel_ok(const HlsBoard *b, uint32_t channel, unsigned long line)
{
    if (channel < b->channel_count)
        return true;
    raise(line, ERR_BadRequest);
    return false;
}

// The channel frames: the board's counts, calibration set 1 for engineering units.
struct Frames : boards::FrameTraits<HlsBoard> {
    static constexpr const char *kSource = ::kSource;
    static constexpr int kWaitMs = kWaitFrameMs;
    static constexpr auto kSlope = &HlsBoard::cal1_slope;
    static constexpr auto kOffset = &HlsBoard::cal1_offset;
    static constexpr auto kSlope2 = &HlsBoard::cal2_slope;
    static constexpr auto kOffset2 = &HlsBoard::cal2_offset;
    static HlsBoard *board(uint32_t slot) { return HLSQX01_get_board(slot); }
};
using Channels = boards::ChannelFrames<Frames>;

} // namespace

extern "C" int hls_client(uint32_t slot)
{
    // -1 for a slot beyond the table.
    return slot < SYS_SLOT_COUNT ? Sys_SlotArray[slot].client : -1;
}

extern "C" uint8_t *hls_settings(uint32_t slot)
{
    // Null when the slot has no name, the settings file is absent or shorter than
    // HLS_SETTINGS_SIZE; callers may write through the pointer to change the settings in place.
    if (slot >= SYS_SLOT_COUNT || !Sys_SlotArray[slot].name[0])
        return nullptr;
    char file[64];
    snprintf(file, sizeof file, "\\system\\.%.*s", SYS_SLOT_NAME_LEN - 1, Sys_SlotArray[slot].name);
    RdskFileEntry *e = rdsk_find_file(file, RDSK_QUIET, nullptr);
    if (!e || rdsk_file_size(e, RDSK_QUIET, nullptr) < HLS_SETTINGS_SIZE)
        return nullptr;
    return rdsk_file_data(e);
}

extern "C" HlsBoard *HLSQX01_get_board(uint32_t slot)
{
    // Both the 16- and the 4-channel kinds are accepted.
    return boards::board_of<HlsBoard>(
        slot, [](uint32_t kind) { return kind == HLS_KIND_FULL || kind == HLS_KIND_LITE; }, kSource);
}

// ---- boot ----

static void send_wait(uint32_t slot, const char *fmt, unsigned long value, bool with_value)
{
    // Without a value the text is passed through "%s", so no percent sign in it is taken as a
    // conversion; the response is freed unread.
    e_Relation *r = with_value ? expmod_sendf((int)slot, EXPMOD_DISCARD, fmt, value)
                               : expmod_sendf((int)slot, EXPMOD_DISCARD, "%s", fmt);
    e_rel_free(r);
}

extern "C" void HLSQX01_init(uint32_t count, const uint32_t *slots)
{
    uint32_t made = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t slot = slots[i];
        // A slot beyond the table is skipped silently; a slot of the wrong kind is reported.
        if (slot >= SYS_SLOT_COUNT)
            continue;
        BoardSlot &s = Sys_SlotArray[slot];
        if (s.kind != HLS_KIND_FULL && s.kind != HLS_KIND_LITE) {
            raise(__LINE__, ERR_InvalidConnector);
            continue;
        }
        auto *b = static_cast<HlsBoard *>(calloc(1, sizeof(HlsBoard)));
        if (!b) {
            raise(__LINE__, ERR_Memory);
            // Failing here stops the loop, and the boards made so far are not queried at the end.
            return;
        }
        b->self = b;
        // The full kind has 16 channels, the lite kind 4.
        b->channel_count = s.kind == HLS_KIND_FULL ? 16 : 4;
        const char *v = s.row ? e_rel_value(s.row, "version") : nullptr;
        snprintf(b->version, sizeof b->version, "%s", v && v[0] ? v : "v?.?");
        const char *sn = s.row ? e_rel_value(s.row, "serial") : nullptr;
        snprintf(b->serial, sizeof b->serial, "%s", sn ? sn : "");
        // All HLS_CHANNELS entries are set up, whatever the channel count.
        for (uint32_t c = 0; c < HLS_CHANNELS; c++) {
            b->queue[c] = list_new();
            b->decimation[c] = 1;
            b->range_fraction[c] = 1;
        }
        b->run_mode = 0;
        // Data arriving before a channel is started is dropped by this handler.
        b->handler = HLSQX01_ignore_data;
        b->averaging = 1;
        b->frames_closed = 1;
        s.object = b;
        made |= 1u << slot;

        send_wait(slot, "SET SHUTDOWN=OFF", 0, false);
        // Master sample clock and clocks before zero are sent before the converter is run.
        send_wait(slot, "SET MASTER_SAMPLE_CLOCK=%lu", boards::master_clock(), true);
        send_wait(slot, "SET CLOCKS_BEFORE_ZERO=%lu", sys_clocks_before_zero(), true);
        send_wait(slot, "SET LUN=HLSS_AIN ADC_RUN=ON", 0, false);
        send_wait(slot, "SET LUN=HLSS_AIN EXCITATION_MASTER_ON=ON", 0, false);
        send_wait(slot, "SET LUN=HLSS_AIN CHANNEL=ALL EXCITATION_VOLTAGE=0", 0, false);

        const char *const *names = b->channel_count == 16 ? k_gain16 : k_gain4;
        // Thirteen names on a 16-channel board, sixteen on a 4-channel one, matching the two
        // tables; a missing response leaves the gain at 0 from calloc.
        int n = b->channel_count == 16 ? 13 : 16;
        for (uint32_t c = 0; c < b->channel_count; c++)
            for (int k = 0; k < n; k++) {
                e_Relation *r = expmod_sendf((int)slot, 0, "GET LUN=HLSS_AIN CHANNEL=%u NAME=%s", c, names[k]);
                if (r)
                    e_rel_float_value(r, names[k], &b->gains[c][k]);
                e_rel_free(r);
            }
    }
    // The modules of every channel: found with the excitation off, then configured.
    uint32_t list[SYS_SLOT_COUNT];
    uint32_t n = 0;
    // The made boards are listed in slot order.
    for (uint32_t s = 0; s < SYS_SLOT_COUNT; s++)
        if (made & (1u << s))
            list[n++] = s;
    if (n)
        HLSQX01_query_channels(n, list, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
}

// ---- frames ----

BOARD_CHANNEL_FRAME_OPERATIONS(HLSQX01, Channels)

extern "C" unsigned HLSQX01_wait_frame_tries(float timeout_seconds)
{
    return boards::wait_polls(timeout_seconds, kWaitFrameMs);
}

extern "C" void HLSQX01_fill_frames(HlsBoard *b, uint32_t channel, uint32_t bytes, const void *data)
{
    boards::fill_counts(b, channel, bytes, data);
}

extern "C" void HLSQX01_capture_sample(HlsBoard *b, uint32_t channel, uint32_t bytes, const void *data)
{
    // Only the first data of a channel is taken until taken is cleared, and fewer than 2 bytes are
    // ignored.
    if (b->taken[channel] || bytes < 2)
        return;
    int16_t v;
    // The last whole 16-bit sample: 7 bytes read the sample at bytes 4 and 5.
    memcpy(&v, static_cast<const uint8_t *>(data) + ((bytes & ~1u) - 2), 2);
    b->captured[channel].count = v;
    b->taken[channel] = 1;
}

extern "C" void HLSQX01_ignore_data(HlsBoard *, uint32_t, uint32_t, const void *) {}

extern "C" void HLSQX01_handle_data(uint32_t slot, uint16_t channel, const void *data, uint16_t bytes)
{
    HlsBoard *b = HLSQX01_get_board(slot);
    // The port comes from the board: one beyond the channels indexes nothing.
    if (!b || channel >= b->channel_count)
        return;
    // The handler set for the channel decides whether the data fills frames, is captured or is
    // dropped.
    b->handler(b, channel, bytes, data);
}

extern "C" void HLSQX01_enable_channels(uint32_t slot, uint32_t channel_mask)
{
    HlsBoard *b = HLSQX01_get_board(slot);
    if (b)
        b->active_mask |= channel_mask & ((1u << b->channel_count) - 1);
}

// ---- scales and values ----

extern "C" DataFrame *HLSQX01_scale_frame(uint32_t slot, uint32_t channel, int set, DataFrame *in)
{
    return Channels::scale_frame(slot, channel, static_cast<uint32_t>(set), in);
}

extern "C" DataFrame *HLSQX01_frame_to_int8(uint32_t slot, uint32_t channel, DataFrame *in)
{
    return Channels::frame_to_int8(slot, channel, in);
}

extern "C" float HLSQX01_get_channel_value(uint16_t measured, uint32_t slot, uint32_t channel)
{
    HlsBoard *b = HLSQX01_get_board(slot);
    if (!b || !channel_ok(b, channel, __LINE__))
        return 0;
    // An unmeasured value is the captured count through the second calibration set.
    if (!measured)
        return (float)(int16_t)b->captured[channel].count * b->cal2_slope[channel] + b->cal2_offset[channel];
    float v = b->captured[channel].value;
    if (hls_sm_is_bridge_type(b->sm_type[channel]) && b->per_excitation[channel]) {
        float g = HLSQX01_sm_bridge_gain(slot, channel), e = HLSQX01_sm_excitation_volts(slot, channel);
        // A bridge channel read per excitation has the zero offset removed and is divided by
        // bridge gain and excitation; either being zero gives 0.
        v = g != 0 && e != 0 ? (v - b->zero_offset[channel]) / g / e : 0;
    }
    return v;
}

static void count_range(const HlsBoard *b, uint32_t channel, float *lo, float *hi)
{
    float f = b->range_fraction[channel];
    // A fraction below 1 narrows the count range: 0.5 gives -16384 to 16383.
    if (f < 1) {
        *lo = ceilf(-32768.0f * f);
        *hi = floorf(32767.0f * f);
    } else {
        *lo = -32768.0f;
        *hi = 32767.0f;
    }
}

extern "C" void HLSQX01_get_channel_range(uint32_t slot, uint32_t channel, float *low, float *high)
{
    HlsBoard *b = HLSQX01_get_board(slot);
    if (!b || !channel_ok(b, channel, __LINE__))
        return;
    float lo, hi;
    count_range(b, channel, &lo, &hi);
    // The count range mapped through the first calibration set; a negative slope swaps the ends.
    float a = lo * b->cal1_slope[channel] + b->cal1_offset[channel];
    float z = hi * b->cal1_slope[channel] + b->cal1_offset[channel];
    *low = a < z ? a : z;
    *high = a < z ? z : a;
}

extern "C" int HLSQX01_get_channel_calibration(int slot, int channel, float *slope, float *offset)
{
    HlsBoard *b = HLSQX01_get_board((uint32_t)slot);
    if (!b || channel < 0 || !channel_ok(b, (uint32_t)channel, __LINE__))
        return 0;
    // Only a 16-channel board has the analog output gains used below.
    if (b->channel_count != 16) {
        raise(__LINE__, ERR_BadRequest);
        return 0;
    }
    float a = b->eng_slope[channel], o = b->eng_offset[channel];
    // Per excitation only the slope is divided by the excitation volts.
    if (hls_sm_is_bridge_type(b->sm_type[channel]) && b->per_excitation[channel]) {
        float e = HLSQX01_sm_excitation_volts((uint32_t)slot, (uint32_t)channel);
        if (e != 0)
            a /= e;
    }
    // A type 5 module applies its factor and addend on top: offset * factor + addend and slope *
    // factor.
    if (b->sm_type[channel] == 5) {
        o = o * b->tc_factor[channel] + b->tc_addend[channel];
        a = a * b->tc_factor[channel];
    }
    float g = b->ao_gain[channel];
    if (g == 0) {
        // No analog output gain was read: nothing scales these samples.
        raise(__LINE__, ERR_Calibration);
        return 0;
    }
    *slope = a / g;
    *offset = o - a * b->ao_offset[channel] / g;
    return 1;
}

extern "C" void HLSQX01_set_expiration_time(uint32_t mask, uint32_t value)
{
    for (uint32_t s = 0; s < SYS_SLOT_COUNT; s++)
        if (mask & (1u << s)) {
            if (!HLSQX01_get_board(s))
                continue;
            // Slots without a board of these kinds are skipped; the response is freed unread.
            e_rel_free(expmod_sendf((int)s, EXPMOD_DISCARD, "SET EXPIRATION_TIME=%d", (int)value));
        }
}

// ---- the HLSS_ client ----

extern "C" int sv_hlss_data(e_Server *sv, int id, char *packet, int)
{
    e_Client *c = e_sv_client(sv, id);
    if (!c || c->board_slot < 0)
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(packet);
    // Little-endian header: bytes 0 and 1 the length, 2 and 3 the port, the payload from byte 8; a
    // length of 26 gives 20 payload bytes, and a length below 6 gives none.
    unsigned length = p[0] | (p[1] << 8);
    unsigned port = p[2] | (p[3] << 8);
    int bytes = length >= 6 ? (int)length - 6 : 0;
    // The port is passed as the channel; HLSQX01_handle_data drops ports beyond the board's
    // channels.
    HLSQX01_handle_data((uint32_t)c->board_slot, (uint16_t)port, p + 8, (uint16_t)bytes);
    return 1;
}

extern "C" int sv_hlss_setup(e_Server *sv, int id)
{
    // The base setup runs first; the data handler is then replaced before the module table is made
    // and each module's handler started.
    if (!sv_expmod2_setup(sv, id))
        return 0;
    e_Client *c = e_sv_client(sv, id);
    c->data_handler = sv_hlss_data;
    if (!sm_table_new(sv, id, SM_MODULES))
        return 0;
    for (int i = 0; i < SM_MODULES; i++)
        sm_start_handler(sv, id, i);
    return 1;
}
