// The bridge board module: board objects, the frames of the channels, and the commands
// that excite, filter, centre, locate, zero and run the channels.
#include "applcatn/brgqx01.h"
#include "frames.h"

#include "applcatn/expmod.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysutls.h"
#include "vbus/e_server.h"
#include "vesk/e_rel.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// The source name under which this module reports its faults.
const char kSource[] = "Vesk/Applcatn/Brgqx01";
// The two slot kinds of the bridge board: kKindFull boards get 16 channels and kKindLite boards 4
// (see BRGQX01_init).
constexpr uint32_t kKindFull = 23, kKindLite = 4119;
// The wait in milliseconds given to the frame waits and the sample wait.
constexpr int kWaitFrameMs = 7500;
// Counts whose magnitude is above this are taken as out of range by the second and third locate
// passes.
constexpr float kCountLimit = 32439.33f;

// These four tables are indexed by board codes: excitation 0-2, bridge_type 0-2, shunt code 0-4
// and shunt_direction 0-1. The callers check each code's range before they index.
const char *const k_levels[] = {"OFF", "5V", "10V"};
const char *const k_types[] = {"FULL", "HALF", "QUARTER"};
const char *const k_shunts[] = {"OFF", "50K", "100K", "200K", "500K"};
const char *const k_directions[] = {"UPSCALE", "DOWNSCALE"};

// In the order of the board object; the board is asked in the order of k_read_order.
const char *const k_constant_names[BRG_CONSTANTS] = {
    "EXCITATION_5V_OFFSET", "EXCITATION_10V_OFFSET", "GAIN_FACTOR_1X", "GAIN_FACTOR_GAIN1_10X",
    "GAIN_FACTOR_GAIN1_100X", "GAIN_FACTOR_GAIN1_1000X", "GAIN_FACTOR_ATTEN2_1/5", "GAIN_FACTOR_ATTEN2_2/5",
    "GAIN_FACTOR_ATTEN2_4/5", "GAIN_FACTOR_GAIN2_2X", "GAIN_FACTOR_GAIN2_4X", "GAIN_FACTOR_GAIN2_5X",
    "GAIN_FACTOR_GAIN2_8X", "GAIN_FACTOR_GAIN2_10X", "GAIN_FACTOR_GAIN2_16X", "GAIN_FACTOR_GAIN2_32X",
    "GAIN_FACTOR_OFFSET_DAC", "ANALOG_OUT_DAC_SLOPE", "SHUNT_RESISTANCE_50K_OFFSET", "SHUNT_RESISTANCE_100K_OFFSET",
    "SHUNT_RESISTANCE_200K_OFFSET", "SHUNT_RESISTANCE_500K_OFFSET"};
// The analog output slope comes last, and only from boards that have the outputs.
const int k_read_order[BRG_CONSTANTS] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 19, 20, 21, 17};
// Added to what the board reports: it stores deviations from the nominal values.
const float k_constant_nominal[BRG_CONSTANTS] = {5.0f, 10.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                 0,    0,     0, 50000.0f, 100000.0f, 200000.0f, 500000.0f};

using boards::each_slot;
using boards::lock;
using boards::refused;
using boards::unlock;

// Reports a fault at the given line under kSource. Callers pass __LINE__ or the line of their own
// caller.
void raise(unsigned long line, uint32_t bit) { boards::report(kSource, bit, line); }

// The slot's setup record, checked to hold the whole bridge layout (the desktop wrote it).
struct Settings : boards::SlotRecord {
    // A record shorter than BRG_SETTINGS_SIZE counts as none. Testing this before reading keeps
    // the rec and cal reads to records of the full size.
    explicit operator bool() const { return p && size >= BRG_SETTINGS_SIZE; }
    // The offset of a field in channel ch's setup record. Example: field f of channel 2 is at
    // BRG_REC_AT + 2·BRG_REC_SIZE + f.
    uint32_t rec(uint32_t ch, uint32_t field) const { return BRG_REC_AT + BRG_REC_SIZE * ch + field; }
    // The offset of the word-th 4-byte float of channel ch's calibration. Words 0-3 are full-scale
    // min, full-scale max, slope and offset (see load_calibration).
    uint32_t cal(uint32_t ch, uint32_t word) const { return BRG_CAL_AT + BRG_CAL_SIZE * ch + 4 * word; }
};

// The size is not checked here, so callers must test the result as a bool before they read fields.
Settings settings_of(uint32_t slot) { return {boards::slot_record(slot)}; }

// The settings of a slot, or a bad request.
Settings need_settings(uint32_t slot, unsigned long line)
{
    // When the record is short or missing, this logs it and reports a bad request at the caller's
    // line.
    return boards::need_record(slot, Settings{}, "Brgqx01", "bridge", kSource, line);
}

// The channels of a selector; false (after a bad request) when it cannot be had.
bool selected(BrgBoard *b, uint32_t slot, uint32_t selector, uint32_t *mask, unsigned long line, bool allow3 = true)
{
    // The mask of the board's channels. The 32 case avoids a shift by 32, which C++ leaves
    // undefined. Example: a 4-channel board gives 0xF.
    uint32_t all = b->channel_count >= 32 ? 0xFFFFFFFFu : (1u << b->channel_count) - 1;
    // Selector 3 means the channels that shunt requests installed. It needs no settings record.
    if (selector == 3 && allow3) {
        *mask = b->shunt_mask & all;
        return true;
    }
    if (selector != 1 && selector != 2) {
        raise(line, ERR_BadRequest);
        return false;
    }
    Settings s = need_settings(slot, line);
    if (!s)
        return false;
    *mask = s.u32(selector == 1 ? 0 : 4) & all;
    return true;
}

// Each bridge board of the mask with the channels of the selector (3, the shunt channels,
// where allow3) and its settings record; a board without them is a bad request.
template <class F> void each_selected(uint32_t mask, uint32_t selector, bool allow3, F f, unsigned long line = __builtin_LINE())
{
    each_slot(mask, [&](uint32_t slot) {
        BrgBoard *b = BRGQX01_get_board(slot);
        uint32_t sel;
        if (!b || !selected(b, slot, selector, &sel, line, allow3))
            return;
        // The record is read again here because selector 3 never read it in selected(), and f
        // needs it for every selector.
        Settings s = need_settings(slot, line);
        if (!s)
            return;
        f(slot, b, sel, s);
    });
}

void load_calibration(BrgBoard *b, const Settings &s, uint32_t ch)
{
    // The four calibration floats go from the record into the board. Centring, scaling and zeroing
    // read them from the board after this.
    b->fs_min[ch] = s.f32(s.cal(ch, 0));
    b->fs_max[ch] = s.f32(s.cal(ch, 1));
    b->cal_slope[ch] = s.f32(s.cal(ch, 2));
    b->cal_offset[ch] = s.f32(s.cal(ch, 3));
}

// Only the first 8 characters are compared, so any suffix after "QXBRG.02" still matches. These
// boards get banked excitation at init and may give each channel its own excitation level.
bool is_qxbrg02(const BrgBoard *b) { return strncmp(b->serial, "QXBRG.02", 8) == 0; }

// Returns 0 for a slot out of range, and 0 is neither bridge kind.
uint32_t slot_kind(uint32_t slot) { return slot < SYS_SLOT_COUNT ? Sys_SlotArray[slot].kind : 0; }

// Sends "CENTER" for the requested limits; a refusal is retried at +-9.5 V and a second
// refusal is reported with the caller's message. False when the channel was not centred.
bool center_one(uint32_t slot, BrgBoard *b, uint32_t ch, const char *second_message, bool ao_message)
{
    // The lock is held across both tries, so no other locked command reaches the board between
    // them.
    lock();
    e_Relation *r = expmod_sendf(static_cast<int>(slot), 0,
                                 "CENTER LUN=BRG_AIN CHANNEL=%d REQUESTED_FS_UPPER_LIMIT=%f REQUESTED_FS_LOWER_LIMIT=%f",
                                 static_cast<int>(ch), static_cast<double>(b->req_upper[ch]),
                                 static_cast<double>(b->req_lower[ch]));
    bool ok = true;
    if (refused(r)) {
        // The analog-output message is logged before the retry, so it appears even when the ±9.5 V
        // retry succeeds. It applies only to full boards with outputs.
        if (ao_message && slot_kind(slot) == kKindFull && b->analog_outputs) {
            sys_logf(1, "ERR_volt_center0 [%s.c%02ld] Analog outputs not centered", Sys_SlotArray[slot].name,
                     static_cast<long>(ch + 1));
            sys_set_flags(SYS_ERROR_FLAGS, ERR_Calibration);
        }
        // The first answer is freed before r is reused. The free after the branches releases
        // whichever answer is current.
        e_rel_free(r);
        r = expmod_sendf(static_cast<int>(slot), 0,
                         "CENTER LUN=BRG_AIN CHANNEL=%d REQUESTED_FS_UPPER_LIMIT=%f REQUESTED_FS_LOWER_LIMIT=%f",
                         static_cast<int>(ch), 9.5, -9.5);
        if (refused(r)) {
            sys_logf(1, "%s [%s.c%02ld]", second_message, Sys_SlotArray[slot].name, static_cast<long>(ch + 1));
            sys_set_flags(SYS_ERROR_FLAGS, ERR_Calibration);
            raise(__LINE__, ERR_Internal);
            ok = false;
        }
    }
    e_rel_free(r);
    unlock();
    return ok;
}

// Reads the board's scale of a channel after centring: volts per count and offset voltage.
// Reads the board's scale of a channel; per volt of excitation when the channel is
// ratiometric and ratio is set. Locating measures volts at the input: its windows are volts,
// and the measured value is divided once, when it is read.
void read_scale(uint32_t slot, BrgBoard *b, uint32_t ch, bool ratio = true)
{
    // Both reads reset the board's error state (last argument 1). A read that fails leaves the
    // earlier value in place.
    lock();
    float v = 0;
    if (BRGQX01_get_channel_float(slot, ch, "OFFSET_VOLTAGE", &v, 1))
        b->offset_voltage[ch] = v;
    if (BRGQX01_get_channel_float(slot, ch, "FILTERED_SCALAR", &v, 1))
        b->volts_per_count[ch] = v;
    unlock();
    // Example: a ratiometric channel on a 10V constant of 10.02 turns 0.0003 V per count into
    // about 0.00002994 per volt of excitation. An excitation of 0 leaves the values in volts.
    if (ratio && b->ratiometric[ch]) {
        float e = BRGQX01_excitation_volts(slot, ch);
        if (e != 0) {
            b->volts_per_count[ch] /= e;
            b->offset_voltage[ch] /= e;
        }
    }
}

// Starts the working channels all at one master clock edge.
const boards::RunOps k_run = {BRGQX01_select_channels, BRGQX01_start_channels, BRGQX01_sample_channels,
                               BRGQX01_stop_channels};

bool channel_ok(const BrgBoard *b, uint32_t ch, unsigned long line)
{
    if (ch >= b->channel_count) {
        raise(line, ERR_BadRequest);
        return false;
    }
    return true;
}

// The channel frames: the bridge board's counts, volts per count as the second scale.
struct Frames : boards::FrameTraits<BrgBoard> {
    static constexpr const char *kSource = ::kSource;
    static constexpr int kWaitMs = kWaitFrameMs;
    static constexpr auto kSlope = &BrgBoard::eng_slope;
    static constexpr auto kOffset = &BrgBoard::eng_offset;
    static constexpr auto kSlope2 = &BrgBoard::volts_per_count;
    static constexpr auto kOffset2 = &BrgBoard::offset_voltage;
    static BrgBoard *board(uint32_t slot) { return BRGQX01_get_board(slot); }
};
using Channels = boards::ChannelFrames<Frames>;

// Both bridge kinds are accepted by new_board and board_of through this test.
bool is_bridge_kind(uint32_t kind) { return kind == kKindFull || kind == kKindLite; }

} // namespace

// ---- board objects ----

extern "C" void BRGQX01_init(uint32_t slot)
{
    // new_board callocs the object, so every field not set below starts at 0.
    auto *b = boards::new_board<BrgBoard>(slot, is_bridge_kind, kSource);
    if (!b)
        return;
    BoardSlot &s = Sys_SlotArray[slot];
    // The full kind has 16 channels. The lite kind, the only other kind accepted, has 4.
    const uint32_t channels = s.kind == kKindFull ? 16 : 4;
    b->channel_count = channels;
    // The queues and the decimation of 1 are set for all BRG_CHANNELS, not only for the board's
    // own channels.
    for (uint32_t ch = 0; ch < BRG_CHANNELS; ch++) {
        b->queue[ch] = list_new();
        b->decimation[ch] = 1;
    }
    b->run_mode = 0;
    b->handler = BRGQX01_ignore_data;
    b->frames_closed = 1;
    b->averaging = 1;
    // The object is placed in the slot before the board is spoken to, so data handled from here on
    // finds the board with its ignore handler.
    s.object = b;

    const unsigned long clock = boards::master_clock();
    // The setup commands use EXPMOD_DISCARD. Their answers are freed without being checked.
    e_rel_free(expmod_sendf(static_cast<int>(slot), EXPMOD_DISCARD, "SET SHUTDOWN=OFF"));
    e_rel_free(expmod_sendf(static_cast<int>(slot), EXPMOD_DISCARD, "SET MASTER_SAMPLE_CLOCK=%lu", clock));
    e_rel_free(expmod_sendf(static_cast<int>(slot), EXPMOD_DISCARD, "SET CLOCKS_BEFORE_ZERO=%lu",
                            static_cast<unsigned long>(sys_clocks_before_zero())));
    e_rel_free(expmod_sendf(static_cast<int>(slot), EXPMOD_DISCARD, "SET LUN=BRG_AIN ADC_RUN=ON"));
    e_rel_free(expmod_sendf(static_cast<int>(slot), EXPMOD_DISCARD, "SET LUN=BRG_AIN EXCITATION_LEVEL=OFF"));
    e_rel_free(expmod_sendf(static_cast<int>(slot), EXPMOD_DISCARD, "SET LUN=BRG_AIN CHANNEL=ALL ATTENUATOR1=1/1"));

    // The version falls back to "v?.?" and the serial to empty when the slot has no row. An empty
    // serial never matches QXBRG.02.
    boards::row_text(s, "version", b->version, sizeof b->version, "v?.?");
    boards::row_text(s, "serial", b->serial, sizeof b->serial, "");
    if (is_qxbrg02(b))
        e_rel_free(expmod_sendf(static_cast<int>(slot), EXPMOD_DISCARD, "SET LUN=BRG_AIN ENABLE_BANKED_EXCITATION=ON"));
    b->analog_outputs = 0;
    // Only a 16-channel board whose db_serial starts with "DBAOB" is given analog outputs.
    if (channels == 16) {
        boards::row_text(s, "db_serial", b->db_serial, sizeof b->db_serial, "");
        if (strncmp(b->db_serial, "DBAOB", 5) == 0)
            b->analog_outputs = 1;
    }
    // Without outputs, the last entry of k_read_order (index 17, ANALOG_OUT_DAC_SLOPE) is not
    // asked for, and that constant stays 0.
    const int count = b->analog_outputs ? BRG_CONSTANTS : BRG_CONSTANTS - 1;
    for (uint32_t ch = 0; ch < channels; ch++) {
        for (int k = 0; k < count; k++) {
            int at = k_read_order[k];
            float v = 0;
            // Example: a board that reports -0.013 for EXCITATION_10V_OFFSET stores 9.987. A
            // failed read leaves the calloc'ed 0, without the nominal added.
            if (BRGQX01_get_channel_float(slot, ch, k_constant_names[at], &v, 0))
                b->constants[ch][at] = v + k_constant_nominal[at];
        }
    }
}

extern "C" BrgBoard *BRGQX01_get_board(uint32_t slot)
{
    return boards::board_of<BrgBoard>(slot, is_bridge_kind, kSource);
}

extern "C" void BRGQX01_get_board_info(uint32_t slot, char *version, char *serial, uint32_t *analog_outputs,
                                       uint16_t *zero, uint16_t *number)
{
    // Nothing is written when the slot has no valid bridge board. Each out pointer may be null.
    BrgBoard *b = BRGQX01_get_board(slot);
    if (!b)
        return;
    boards::board_identity(b, slot, version, serial, zero, number);
    if (analog_outputs)
        *analog_outputs = b->analog_outputs;
}

// ---- frames ----

BOARD_CHANNEL_FRAME_OPERATIONS(BRGQX01, Channels)
BOARD_COUNT_FRAME_OPERATIONS(BRGQX01, Channels)

extern "C" void BRGQX01_enable_channels(uint32_t slot, uint32_t channel_mask)
{
    BrgBoard *b = BRGQX01_get_board(slot);
    // Channels are added to those already enabled, and bits beyond channel_count are dropped.
    if (b)
        b->active_mask |= channel_mask & ((1u << b->channel_count) - 1);
}

extern "C" void BRGQX01_fill_frames(BrgBoard *b, uint32_t channel, uint32_t bytes, const void *data)
{
    boards::fill_counts(b, channel, bytes, data);
}

extern "C" void BRGQX01_capture_sample(BrgBoard *b, uint32_t channel, uint32_t bytes, const void *data)
{
    // Keeps the last whole 16-bit sample of the first packet after captured was cleared. Later
    // packets are ignored until sample_channels clears the flag again. Example: a 7-byte packet
    // gives the sample at bytes 4-5 (7 & ~1 = 6, minus 2).
    if (b->captured[channel] || bytes < 2)
        return;
    const auto *p = static_cast<const uint8_t *>(data);
    int16_t v;
    memcpy(&v, p + ((bytes & ~1u) - 2), 2);
    b->captured_value[channel] = v;
    b->captured[channel] = 1;
}

extern "C" void BRGQX01_ignore_data(BrgBoard *, uint32_t, uint32_t, const void *) {}

extern "C" void BRGQX01_handle_data(uint32_t slot, uint16_t channel, const void *data, uint16_t bytes)
{
    BrgBoard *b = BRGQX01_get_board(slot);
    // The port comes from the board: one beyond the channels indexes nothing.
    if (!b || channel >= b->channel_count)
        return;
    // The handler that start and stop installed decides whether the packet fills frames, is
    // captured or is dropped.
    b->handler(b, channel, bytes, data);
}

// ---- scales ----

// ---- run ----

extern "C" void BRGQX01_start_channels(uint32_t mask, uint32_t mode)
{
    boards::start_boards(mask, mode, kSource, BRGQX01_get_board, [&](uint32_t slot, BrgBoard *b) {
        // Mode 1 sends data into frames and mode 2 into one captured sample per channel.
        // start_boards has already refused other modes and set run_mode.
        b->handler = mode == 1 ? BRGQX01_fill_frames : BRGQX01_capture_sample;
        // The clock is sent again at each start. master_clock reads the option anew on every call,
        // so a change of the 8192 option since init reaches the board.
        e_rel_free(expmod_sendf(static_cast<int>(slot), 6, "SET MASTER_SAMPLE_CLOCK=%lu", boards::master_clock()));
        // Only the enabled channels (active_mask) are run, each on the port of its own number.
        // Each one's sequence and countdown are reset to 0 first.
        for (uint32_t ch = 0; ch < b->channel_count; ch++) {
            if (!(b->active_mask & (1u << ch)))
                continue;
            b->sequence[ch] = 0;
            b->countdown[ch] = 0;
            e_rel_free(expmod_sendf(static_cast<int>(slot), 6,
                                    "SET LUN=BRG_AIN CHANNEL=%d RUN_PORT=%d FILTERING_RUN=ON RUN=ON",
                                    static_cast<int>(ch), static_cast<int>(ch)));
        }
    });
}

extern "C" void BRGQX01_stop_channels(uint32_t mask)
{
    boards::stop_boards(mask, BRGQX01_get_board, [](uint32_t slot, BrgBoard *b) {
        // The handler is switched to ignore before RUN=OFF is sent, so packets that still arrive
        // are dropped. The enabled channels are cleared as well.
        b->handler = BRGQX01_ignore_data;
        e_rel_free(expmod_sendf(static_cast<int>(slot), 6, "SET LUN=BRG_AIN CHANNEL=ALL RUN=OFF FILTERING_RUN=OFF"));
        b->active_mask = 0;
    });
}

extern "C" void BRGQX01_select_channels(uint32_t mask, uint32_t selector)
{
    each_slot(mask, [&](uint32_t slot) {
        BrgBoard *b = BRGQX01_get_board(slot);
        uint32_t m;
        // A board whose selector cannot be had keeps its earlier active_mask.
        if (b && selected(b, slot, selector, &m, __LINE__))
            b->active_mask = m;
    });
}

extern "C" void BRGQX01_sample_channels(uint32_t mask)
{
    // The lowest sample rate among the enabled channels of all boards is handed to the wait. It
    // stays 1e11 when no channel is enabled.
    float lowest = 1e11f;
    uint32_t boards = 0;
    each_slot(mask, [&](uint32_t slot) {
        BrgBoard *b = BRGQX01_get_board(slot);
        if (!b)
            return;
        // The boards that exist are gathered into a mask of their own for the wait.
        boards |= 1u << slot;
        b->all_captured = 0;
        for (uint32_t ch = 0; ch < b->channel_count; ch++) {
            if (!(b->active_mask & (1u << ch)))
                continue;
            b->captured[ch] = 0;
            if (b->sample_rate[ch] < lowest)
                lowest = b->sample_rate[ch];
        }
    });
    boards::await_samples(kSource, boards, lowest, kWaitFrameMs, [](uint32_t slot) {
        // The object is read straight from the slot, because every slot of that mask passed
        // BRGQX01_get_board above.
        auto *b = static_cast<BrgBoard *>(Sys_SlotArray[slot].object);
        bool all = true;
        for (uint32_t ch = 0; ch < b->channel_count; ch++)
            if ((b->active_mask & (1u << ch)) && !b->captured[ch])
                all = false;
        // all_captured is updated for the board at every check, not only when every channel is in.
        b->all_captured = all;
        return all;
    });
}

// ---- commands ----

extern "C" int BRGQX01_get_channel_float(uint32_t slot, uint32_t channel, const char *name, float *out,
                                         uint16_t error_reset)
{
    e_Relation *r = expmod_sendf(static_cast<int>(slot), error_reset ? EXPMOD_ERROR_RESET : 0,
                                 "GET LUN=BRG_AIN CHANNEL=%d NAME=%s", static_cast<int>(channel), name);
    // Nonzero only when the board answered and the answer holds a float under the same name.
    int ok = r && e_rel_float_value(r, name, out);
    e_rel_free(r);
    return ok;
}

extern "C" uint32_t BRGQX01_bridge_type_code(uint32_t setup_type)
{
    // Setup types 0 and 1 both map to FULL, 2 to HALF and 3 to QUARTER (indexes of k_types). A bad
    // type is reported and still gives 0.
    switch (setup_type) {
    case 0:
    case 1:
        return 0;
    case 2:
        return 1;
    case 3:
        return 2;
    default:
        raise(__LINE__, ERR_BadRequest);
        return 0;
    }
}

// Example: -12 to 3 becomes -10 to 3 and returns 1. The order of lower and upper is not checked.
extern "C" int BRGQX01_clamp_limits(float *lower, float *upper)
{
    int clamped = 0;
    if (*lower < -10.0f) {
        *lower = -10.0f;
        clamped = 1;
    }
    if (*upper > 10.0f) {
        *upper = 10.0f;
        clamped = 1;
    }
    return clamped;
}

extern "C" float BRGQX01_excitation_volts(uint32_t slot, uint32_t channel)
{
    BrgBoard *b = BRGQX01_get_board(slot);
    if (!b || !channel_ok(b, channel, __LINE__))
        return 0;
    // Codes 1 and 2 give the board's own 5V and 10V constants (nominal plus deviation), not
    // exactly 5 and 10. Code 0 gives 0.
    switch (b->excitation[channel]) {
    case 1:
        return b->constants[channel][BRG_K_EXC5];
    case 2:
        return b->constants[channel][BRG_K_EXC10];
    default:
        return 0;
    }
}

extern "C" void BRGQX01_sync(uint32_t mask)
{
    each_slot(mask, [&](uint32_t slot) {
        if (!BRGQX01_get_board(slot))
            return;
        lock();
        // A read of GAIN_FACTOR_1X on channel 0 with the error reset. Its answer is freed unread.
        // Excite, rezero and shunt install end with this.
        e_rel_free(expmod_sendf(static_cast<int>(slot), EXPMOD_ERROR_RESET,
                                "GET LUN=BRG_AIN CHANNEL=%d NAME=GAIN_FACTOR_1X", 0));
        unlock();
    });
}

extern "C" void BRGQX01_excite_channels(uint32_t mask, uint32_t selector)
{
    each_selected(mask, selector, true, [&](uint32_t slot, BrgBoard *b, uint32_t sel, Settings &s) {
        lock();
        int level = -1;
        for (uint32_t ch = 0; ch < b->channel_count; ch++) {
            if (!(sel & (1u << ch)))
                continue;
            // Only the low byte of the excitation word is the code. A code above 2 is a bad
            // request, and that channel is sent nothing.
            uint8_t code = static_cast<uint8_t>(s.u32(s.rec(ch, BRG_REC_EXCITATION)) & 0xFF);
            if (code > 2) {
                raise(__LINE__, ERR_BadRequest);
                continue;
            }
            b->excitation[ch] = code;
            b->ratiometric[ch] = static_cast<uint16_t>(s.u32(s.rec(ch, BRG_REC_RATIOMETRIC)) & 0xFFFF);
            int this_level = code;
            // Boards other than QXBRG.02 take one level for all selected channels: the first
            // channel's code sets it. Example: codes 2, 2, 1 send 10V to the first two channels
            // and nothing to the third, which is a bad request.
            if (!is_qxbrg02(b)) {
                if (level < 0) {
                    level = code;
                } else if (code != level) {
                    raise(__LINE__, ERR_BadRequest);
                    continue;
                }
                this_level = level;
            }
            // Each channel is sent shunt off, then bridge type, then level, all under one lock.
            e_rel_free(expmod_sendf(static_cast<int>(slot), 3, "SET LUN=BRG_AIN CHANNEL=%d SHUNT=OFF", static_cast<int>(ch)));
            b->bridge_type[ch] = static_cast<uint8_t>(BRGQX01_bridge_type_code(s.u32(s.rec(ch, BRG_REC_BRIDGE_TYPE))));
            e_rel_free(expmod_sendf(static_cast<int>(slot), 3, "SET LUN=BRG_AIN CHANNEL=%d BRIDGE_TYPE=%s",
                                    static_cast<int>(ch), k_types[b->bridge_type[ch]]));
            if (this_level == 0)
                e_rel_free(expmod_sendf(static_cast<int>(slot), 3, "SET LUN=BRG_AIN EXCITATION_LEVEL=OFF CHANNEL=%d",
                                        static_cast<int>(ch)));
            else
                e_rel_free(expmod_sendf(static_cast<int>(slot), 3, "SET LUN=BRG_AIN EXCITATION_LEVEL=%s CHANNEL=%d",
                                        k_levels[this_level], static_cast<int>(ch)));
        }
        unlock();
        // The volts each selected channel's excitation gives are written back into its setup
        // record after the lock is released.
        for (uint32_t ch = 0; ch < b->channel_count; ch++)
            if (sel & (1u << ch))
                s.put_f32(s.rec(ch, BRG_REC_EXCITATION_VOLTS), BRGQX01_excitation_volts(slot, ch));
    });
    // Runs once for the whole mask, after every board has been set.
    BRGQX01_sync(mask);
}

extern "C" void BRGQX01_filter_channels(uint32_t mask, uint32_t selector)
{
    // Selector 3 is not allowed for filtering.
    each_selected(mask, selector, false, [&](uint32_t slot, BrgBoard *b, uint32_t sel, Settings &s) {
        auto stages_of = [&](uint32_t ch) -> int {
            uint32_t n = s.u32(s.rec(ch, BRG_REC_STAGES));
            // A count above BRG_MAX_STAGES is logged and reported and gives -1, so the stage loops
            // do not run for that channel.
            if (n > BRG_MAX_STAGES) {
                sys_logf(1, "Brgqx01: slot %u channel %u names %u filter stages", slot, ch, n);
                raise(__LINE__, ERR_BadRequest);
                return -1;
            }
            return static_cast<int>(n);
        };
        auto stage_name = [&](uint32_t ch, int i) {
            // A stage's name is the text, up to 16 bytes, that starts 4 bytes into its stage
            // entry. The first 4 bytes are its decimation factor (stage_factor).
            const char *p = reinterpret_cast<const char *>(s.p + s.rec(ch, BRG_REC_STAGE_AT + BRG_REC_STAGE_SIZE * i) + 4);
            return std::string(p, strnlen(p, 16));
        };
        auto stage_factor = [&](uint32_t ch, int i) {
            return static_cast<int32_t>(s.u32(s.rec(ch, BRG_REC_STAGE_AT + BRG_REC_STAGE_SIZE * i)));
        };
        // Coefficient sets by first use.
        e_Relation *sets = e_rel_new(0, 0);
        // Each distinct stage name among the selected channels gets the next coefficient set
        // number, in order of first use. Example: channels with stages A,B and B,C give A=0, B=1,
        // C=2, so each file is loaded once.
        int next = 0;
        std::vector<std::string> order;
        for (uint32_t ch = 0; ch < b->channel_count; ch++) {
            if (!(sel & (1u << ch)))
                continue;
            int n = stages_of(ch);
            for (int i = 0; i < n; i++) {
                std::string name = stage_name(ch, i);
                if (sets && !e_rel_value(sets, name.c_str())) {
                    sets = e_rel_set_valuef(sets, name.c_str(), "%d", next++);
                    order.push_back(name);
                }
            }
        }
        lock();
        // The board's channels are stopped before coefficients are loaded.
        e_rel_free(expmod_sendf(static_cast<int>(slot), 6, "SET LUN=BRG_AIN CHANNEL=ALL RUN=OFF FILTERING_RUN=OFF"));
        for (int k = 0; sets && k < next; k++) {
            const std::string &name = order[static_cast<size_t>(k)];
            // A filter file on the RAM disk holds a 16-bit length, a 16-bit delay and a float
            // gain, then that many 16-bit taps.
            std::string file = "\\hsfilter\\" + name;
            RdskFileEntry *e = rdsk_find_file(file.c_str(), RDSK_QUIET, nullptr);
            if (!e) {
                sys_logf(1, "Brgqx01: no filter file %s", file.c_str());
                raise(__LINE__, ERR_BadRequest);
                continue;
            }
            const uint8_t *d = rdsk_file_data(e);
            uint32_t size = rdsk_file_size(e, RDSK_QUIET, nullptr);
            uint16_t length = 0, delay = 0;
            float gain = 0;
            if (size >= 8) {
                memcpy(&length, d, 2);
                memcpy(&delay, d + 2, 2);
                memcpy(&gain, d + 4, 4);
            }
            // A file is refused when it is shorter than its 8-byte head, has 0 or more than 64
            // taps, or is shorter than its taps. Example: 10 taps need at least 28 bytes. A
            // refused set keeps its number.
            if (size < 8 || length == 0 || length > 64 || size < 8u + 2u * length) {
                sys_logf(1, "Brgqx01: filter file %s is not a filter of 1 to 64 taps", file.c_str());
                raise(__LINE__, ERR_BadRequest);
                continue;
            }
            for (int t = 0; t < length; t++) {
                int16_t tap;
                memcpy(&tap, d + 8 + 2 * t, 2);
                e_rel_free(expmod_sendf(static_cast<int>(slot), 3,
                                        "FILTER_SET_TAP LUN=BRG_AIN COEFFICIENT_SET=%d TAP_INDEX=%d TAP_COEFFICIENT=%d", k,
                                        t, tap));
            }
            // The board is given the gain minus 1. The read-back below adds the 1 again.
            e_rel_free(expmod_sendf(static_cast<int>(slot), 6,
                                    "FILTER_SET_PARAM LUN=BRG_AIN COEFFICIENT_SET=%d FILTER_LENGTH=%d FILTER_GAIN=%f "
                                    "FILTER_DELAY=%d",
                                    k, length, static_cast<double>(gain - 1.0f), delay));
        }
        for (uint32_t ch = 0; ch < b->channel_count; ch++) {
            if (!(sel & (1u << ch)))
                continue;
            b->sample_rate[ch] = s.f32(s.rec(ch, BRG_REC_RATE));
            uint32_t dec = s.u32(s.rec(ch, BRG_REC_DECIMATION));
            // The rate and decimation come from the channel's record. A decimation of 0 is taken
            // as 1.
            b->decimation[ch] = dec ? dec : 1;
            // All of the channel's stages are cleared before they are set again from index 0.
            e_rel_free(expmod_sendf(static_cast<int>(slot), 3, "FILTER_CLEAR LUN=BRG_AIN CHANNEL=%d FILTER_INDEX=ALL",
                                    static_cast<int>(ch)));
            int n = stages_of(ch);
            int32_t prev = 0;
            for (int i = 0; i < n; i++) {
                const char *set = sets ? e_rel_value(sets, stage_name(ch, i).c_str()) : nullptr;
                // A name missing from sets gives coefficient set 0.
                int cs = set ? atoi(set) : 0;
                int32_t d = stage_factor(ch, i);
                e_rel_free(expmod_sendf(static_cast<int>(slot), 3,
                                        "FILTER_SET LUN=BRG_AIN CHANNEL=%d FILTER_INDEX=%d DECIMATION_FACTOR=%ld "
                                        "COEFFICIENT_SET=%d",
                                        static_cast<int>(ch), i, static_cast<long>(d), cs));
                // The set's stored gain is read back to build the channel's overall filter gain.
                e_Relation *r =
                    expmod_sendf(static_cast<int>(slot), EXPMOD_ERROR_RESET, "FILTER_GET_PARAM LUN=BRG_AIN COEFFICIENT_SET=%d ", cs);
                float g = 0;
                if (r)
                    e_rel_float_value(r, "FILTER_GAIN", &g);
                e_rel_free(r);
                // filter_gain is the product of (g + 1) over the stages, where a stage after one
                // with a negative factor d first has its g divided by -d. Example: reads of 0.5
                // then 0.2, with a first factor of -2, give 1.5 × 1.1 = 1.65.
                if (i == 0) {
                    b->filter_gain[ch] = g + 1.0f;
                } else {
                    if (prev < 0)
                        g /= static_cast<float>(-prev);
                    b->filter_gain[ch] *= g + 1.0f;
                }
                prev = d;
            }
        }
        // The lock covers all loading and setting. sets is freed after it is released.
        unlock();
        e_rel_free(sets);
    });
}

extern "C" void BRGQX01_rezero_channels(uint32_t mask, uint32_t selector)
{
    // Only selector 1 is taken, and it does not pick channels: working_mask, from the last
    // centring or locate, picks them.
    if (selector != 1) {
        raise(__LINE__, ERR_BadRequest);
        return;
    }
    each_slot(mask, [&](uint32_t slot) {
        BrgBoard *b = BRGQX01_get_board(slot);
        if (!b)
            return;
        lock();
        for (uint32_t ch = 0; ch < b->channel_count; ch++)
            if (b->working_mask & (1u << ch))
                e_rel_free(expmod_sendf(static_cast<int>(slot), 3, "REZERO LUN=BRG_AIN CHANNEL=%d", static_cast<int>(ch)));
        unlock();
    });
    BRGQX01_sync(mask);
}

extern "C" void BRGQX01_center_channels(uint32_t mask, uint32_t selector)
{
    each_selected(mask, selector, true, [&](uint32_t slot, BrgBoard *b, uint32_t sel, Settings &s) {
        // working_mask records the channels centred here, for the rezero and the read-back below.
        b->working_mask = sel;
        for (uint32_t ch = 0; ch < b->channel_count; ch++) {
            if (!(sel & (1u << ch)))
                continue;
            load_calibration(b, s, ch);
            float slope = b->cal_slope[ch];
            // A channel with slope 0 gets a ±2 V request but is sent no CENTER. It is still in
            // working_mask, so its scale is read below.
            if (slope == 0) {
                b->req_lower[ch] = -2.0f;
                b->req_upper[ch] = 2.0f;
                continue;
            }
            // The window is the calibrated full scale turned back into volts. Example: fs_min 0,
            // fs_max 100, offset 0 and slope 50 give 0..2 V. Without ratiometric scaling, the 1 %
            // widening makes that -0.01..2.01 V.
            boards::centre_window((b->fs_min[ch] - b->cal_offset[ch]) / slope,
                                  (b->fs_max[ch] - b->cal_offset[ch]) / slope,
                                  b->ratiometric[ch] ? BRGQX01_excitation_volts(slot, ch) : 1.0f,
                                  BRGQX01_clamp_limits, &b->req_lower[ch], &b->req_upper[ch]);
        }
        for (uint32_t ch = 0; ch < b->channel_count; ch++)
            if ((sel & (1u << ch)) && b->cal_slope[ch] != 0)
                center_one(slot, b, ch, "ERR_volt_center1", true);
    });
    // Rezero runs on the centred channels before their limits and scale are read.
    BRGQX01_rezero_channels(mask, 1);
    each_slot(mask, [&](uint32_t slot) {
        BrgBoard *b = static_cast<BrgBoard *>(Sys_SlotArray[slot].object);
        // The board is checked here by hand, without a report, so a slot that failed above is
        // passed over quietly.
        if (!b || b->self != b || (slot_kind(slot) != kKindFull && slot_kind(slot) != kKindLite))
            return;
        for (uint32_t ch = 0; ch < b->channel_count; ch++) {
            if (!(b->working_mask & (1u << ch)))
                continue;
            lock();
            float v = 0;
            if (BRGQX01_get_channel_float(slot, ch, "ACTUAL_FS_UPPER_LIMIT", &v, 1))
                b->actual_upper[ch] = v;
            if (BRGQX01_get_channel_float(slot, ch, "ACTUAL_FS_LOWER_LIMIT", &v, 1))
                b->actual_lower[ch] = v;
            unlock();
            read_scale(slot, b, ch);
            // Calibration is folded into the volt scale: units = counts × volts_per_count × slope
            // + offset_voltage × slope + cal_offset.
            b->eng_slope[ch] = b->volts_per_count[ch] * b->cal_slope[ch];
            b->eng_offset[ch] = b->offset_voltage[ch] * b->cal_slope[ch] + b->cal_offset[ch];
            if (b->analog_outputs) {
                lock();
                if (BRGQX01_get_channel_float(slot, ch, "ANALOG_OUT_GAIN", &v, 1))
                    b->ao_gain[ch] = v;
                if (BRGQX01_get_channel_float(slot, ch, "ANALOG_OUT_OFFSET_VOLTAGE", &v, 1))
                    b->ao_offset[ch] = v;
                // System option 64 inverts the outputs of channels with a negative slope.
                int invert = sys_test_flags(SYS_OPTIONS, 64u) && b->cal_slope[ch] < 0 ? 1 : 0;
                // The inversion is sent for every centred channel of a board with outputs. It is 0
                // where the option is off or the slope is not negative.
                e_rel_free(expmod_sendf(static_cast<int>(slot), 6, "SET LUN=BRG_AIN CHANNEL=%d ANALOG_OUT_INVERT=%d",
                                        static_cast<int>(ch), invert));
                unlock();
            }
        }
    });
}

extern "C" void BRGQX01_load_channel_scaling(uint32_t mask, uint32_t selector)
{
    each_selected(mask, selector, false, [&](uint32_t, BrgBoard *b, uint32_t sel, Settings &s) {
        // Enables the selected channels and copies their calibration without speaking to the
        // board.
        b->active_mask = sel;
        for (uint32_t ch = 0; ch < b->channel_count; ch++)
            if (sel & (1u << ch))
                load_calibration(b, s, ch);
    });
}

extern "C" void BRGQX01_locate_channels(uint32_t mask, uint32_t selector)
{
    BRGQX01_stop_channels(mask);
    uint32_t boards = 0;
    each_slot(mask, [&](uint32_t slot) {
        BrgBoard *b = BRGQX01_get_board(slot);
        uint32_t sel;
        if (b && selected(b, slot, selector, &sel, __LINE__)) {
            // working_mask holds the channels not yet located. A board with none is left out of
            // boards.
            b->working_mask = sel;
            if (sel)
                boards |= 1u << slot;
        }
    });
    // The frame length chosen for each slot and channel is kept here for the wait that follows.
    uint32_t frames_n[SYS_SLOT_COUNT][BRG_CHANNELS] = {};
    // Up to three passes, while some board has an unlocated channel. Pass 0 centres on ±1 V, and
    // later passes centre on the last measured volts.
    for (int pass = 0; pass < 3 && boards; pass++) {
        each_slot(boards, [&](uint32_t slot) {
            auto *b = static_cast<BrgBoard *>(Sys_SlotArray[slot].object);
            for (uint32_t ch = 0; ch < b->channel_count; ch++) {
                if (!(b->working_mask & (1u << ch)))
                    continue;
                float lower = -1.0f, upper = 1.0f;
                if (pass > 0) {
                    float v = b->measured_volts[ch];
                    float a = fabsf(v);
                    // Above 0.975 V the full ±10 V window is used. Otherwise the half width grows
                    // with the level. Example: 0.03 V gives a step of 0.02, so 0.01..0.05 V.
                    if (a > 0.975f) {
                        lower = -10.0f;
                        upper = 10.0f;
                    } else {
                        float step = a < 0.02f ? 0.01f : a < 0.05f ? 0.02f : a < 0.15f ? 0.05f : 0.1f;
                        lower = v - step;
                        upper = v + step;
                    }
                }
                BRGQX01_clamp_limits(&lower, &upper);
                b->req_lower[ch] = lower;
                b->req_upper[ch] = upper;
                center_one(slot, b, ch, "ERR_volt_center2", false);
            }
        });
        BRGQX01_rezero_channels(boards, 1);
        each_slot(boards, [&](uint32_t slot) {
            auto *b = static_cast<BrgBoard *>(Sys_SlotArray[slot].object);
            Settings s = settings_of(slot);
            for (uint32_t ch = 0; ch < b->channel_count; ch++) {
                if (!(b->working_mask & (1u << ch)))
                    continue;
                // Locating keeps the scale in volts at the input, not per volt of excitation.
                read_scale(slot, b, ch, false);
                float rate = s ? s.f32(s.rec(ch, BRG_REC_RATE)) : 2.0f;
                // The frame length is the rate in samples, held to 2..100. Example: 37.5 gives 37
                // samples, and no record gives 2.
                long n = rate >= 100.0f ? 100 : rate <= 2.0f ? 2 : static_cast<long>(rate);
                frames_n[slot][ch] = static_cast<uint32_t>(n);
                DataFrame *f = frame_new(static_cast<uint32_t>(n), 2, 0);
                if (f)
                    BRGQX01_set_channel_frame(slot, ch, f);
            }
            b->active_mask = b->working_mask;
        });
        // Mode 1, so the started channels fill the frames set above.
        boards::start_synchronised(boards, 1, k_run);
        bool timed_out = false;
        each_slot(boards, [&](uint32_t slot) {
            auto *b = static_cast<BrgBoard *>(Sys_SlotArray[slot].object);
            Settings s = settings_of(slot);
            for (uint32_t ch = 0; ch < b->channel_count && !timed_out; ch++) {
                if (!(b->working_mask & (1u << ch)))
                    continue;
                uint32_t n = frames_n[slot][ch];
                float rate = s ? s.f32(s.rec(ch, BRG_REC_RATE)) : 0;
                // The wait is the frame length over the rate. Example: 37 samples at 37.5 gives
                // about 0.99. It is 0 with no rate.
                DataFrame *f = BRGQX01_wait_frame(slot, ch, rate > 0 ? static_cast<float>(n) / rate : 0.0f);
                if (!f) {
                    // A missing frame ends the waits of every board, and after this loop it ends
                    // the locate.
                    timed_out = true;
                    return;
                }
                double sum = 0;
                const auto *smp = static_cast<const int16_t *>(f->samples);
                for (uint32_t i = 0; i < f->count; i++)
                    sum += smp[i];
                float a = f->count ? static_cast<float>(sum / f->count) : 0.0f;
                frame_free(f);
                // The mean count, times volts per count, plus the offset gives the measured volts.
                float v = a * b->volts_per_count[ch] + b->offset_voltage[ch];
                b->measured_volts[ch] = v;
                bool located = false;
                // Pass 0 counts a channel as located only between 0.15 and 0.975 V in magnitude.
                // Pass 1 accepts any reading within the count limit and 10.1 V. Pass 2 accepts
                // all, logging those beyond.
                if (pass == 0) {
                    located = fabsf(v) >= 0.15f && fabsf(v) <= 0.975f;
                } else if (pass == 1) {
                    located = fabsf(a) <= kCountLimit && fabsf(v) <= 10.1f;
                } else {
                    located = true;
                    if (fabsf(a) > kCountLimit || fabsf(v) > 10.1f) {
                        sys_logf(1, "ERR_volt_locate1 [%s.c%02ld] @ %g volts", Sys_SlotArray[slot].name,
                                 static_cast<long>(ch + 1), static_cast<double>(v));
                        sys_set_flags(SYS_ERROR_FLAGS, ERR_Calibration);
                    }
                }
                if (located)
                    b->working_mask &= ~(1u << ch);
            }
        });
        if (timed_out)
            return;
        BRGQX01_stop_channels(boards);
        // Boards whose channels are all located drop out of the next pass.
        each_slot(boards, [&](uint32_t slot) {
            if (!static_cast<BrgBoard *>(Sys_SlotArray[slot].object)->working_mask)
                boards &= ~(1u << slot);
        });
    }
    // A board still unlocated after three passes is an internal fault.
    if (boards)
        raise(__LINE__, ERR_Internal);
}

extern "C" float BRGQX01_get_channel_value(uint16_t raw, uint32_t slot, uint32_t channel)
{
    BrgBoard *b = BRGQX01_get_board(slot);
    if (!b || !channel_ok(b, channel, __LINE__))
        return 0;
    // raw 0 gives the last captured sample in volts at the input. Other values give the locate's
    // measured volts, divided by the excitation where the channel is ratiometric.
    if (raw == 0)
        return static_cast<float>(b->captured_value[channel]) * b->volts_per_count[channel] +
               b->offset_voltage[channel];
    float v = b->measured_volts[channel];
    if (b->ratiometric[channel]) {
        float e = BRGQX01_excitation_volts(slot, channel);
        if (e != 0)
            v /= e;
    }
    return v;
}

extern "C" void BRGQX01_unscale_value(uint32_t slot, uint32_t channel, float *value)
{
    BrgBoard *b = BRGQX01_get_board(slot);
    if (!b || !channel_ok(b, channel, __LINE__))
        return;
    *value = b->cal_slope[channel] == 0 ? 0 : (*value - b->cal_offset[channel]) / b->cal_slope[channel];
}

extern "C" void BRGQX01_zero_channels(uint32_t mask, uint16_t quick)
{
    uint32_t full = mask;
    // The quick path centres selector 2 and takes one sample. A board is finished here only when
    // none of its calibrated selected channels is beyond 32439 counts.
    if (quick) {
        BRGQX01_center_channels(mask, 2);
        boards::sample_zero_channels(mask, k_run);
        each_selected(mask, 2, true, [&](uint32_t slot, BrgBoard *b, uint32_t sel, Settings &s) {
            b->active_mask = sel;
            for (uint32_t ch = 0; ch < b->channel_count; ch++)
                if ((sel & (1u << ch)) && b->cal_slope[ch] != 0 && abs(b->captured_value[ch]) > 32439)
                    return; // out of range: the full path finds its range first
            for (uint32_t ch = 0; ch < b->channel_count; ch++) {
                if (!(sel & (1u << ch)) || b->cal_slope[ch] == 0)
                    continue;
                // Example: captured 1000, eng_slope 0.05, eng_offset 2, cal_slope 50, cal_offset 0
                // give e = 52 units, unscaled to 1.04. With a zero of 0, the new offset is -52.
                float e = static_cast<float>(b->captured_value[ch]) * b->eng_slope[ch] + b->eng_offset[ch];
                BRGQX01_unscale_value(slot, ch, &e);
                float zero = s.f32(s.rec(ch, BRG_REC_ZERO));
                // The new offset goes only into the record. The board's cal_offset changes at the
                // next load_calibration.
                s.put_f32(s.cal(ch, 3), zero - e * b->cal_slope[ch]);
            }
            full &= ~(1u << slot);
        });
    }
    if (!full)
        return;
    // The remaining boards locate selector 2 and take their offset from the measured value.
    BRGQX01_locate_channels(full, 2);
    each_selected(full, 2, true, [&](uint32_t slot, BrgBoard *b, uint32_t sel, Settings &s) {
        for (uint32_t ch = 0; ch < b->channel_count; ch++) {
            if (!(sel & (1u << ch)) || b->cal_slope[ch] == 0)
                continue;
            float zero = s.f32(s.rec(ch, BRG_REC_ZERO));
            s.put_f32(s.cal(ch, 3), zero - BRGQX01_get_channel_value(1, slot, ch) * b->cal_slope[ch]);
        }
    });
}

extern "C" void BRGQX01_get_channel_range(uint32_t slot, uint32_t channel, float *low, float *high)
{
    BrgBoard *b = BRGQX01_get_board(slot);
    if (!b || !channel_ok(b, channel, __LINE__))
        return;
    float g = b->filter_gain[channel];
    double lo = -32768, hi = 32767;
    // A filter gain below 1 shrinks the reachable counts: 0.5 gives -16384..16383. At 1 or more,
    // the full 16-bit range stays. The ends are sorted because a negative slope swaps them.
    if (g < 1.0f) {
        lo = ceil(-32768.0 * g);
        hi = floor(32767.0 * g);
    }
    float a = static_cast<float>(lo) * b->eng_slope[channel] + b->eng_offset[channel];
    float c = static_cast<float>(hi) * b->eng_slope[channel] + b->eng_offset[channel];
    *low = a < c ? a : c;
    *high = a < c ? c : a;
}

extern "C" int BRGQX01_get_channel_calibration(int slot, int channel, float *slope, float *offset)
{
    BrgBoard *b = slot < 0 ? nullptr : BRGQX01_get_board(static_cast<uint32_t>(slot));
    if (!b || channel < 0 || !channel_ok(b, static_cast<uint32_t>(channel), __LINE__))
        return 0;
    float s = b->cal_slope[channel];
    if (b->ratiometric[channel]) {
        float e = BRGQX01_excitation_volts(static_cast<uint32_t>(slot), static_cast<uint32_t>(channel));
        if (e != 0)
            s /= e;
    }
    // With output gain G and offset O: slope = s/G and offset = cal_offset − O·s/G. A gain of 0
    // gives slope 0 and offset cal_offset.
    float k = b->ao_gain[channel] != 0 ? 1.0f / b->ao_gain[channel] : 0.0f;
    *slope = k * s;
    *offset = b->cal_offset[channel] - k * b->ao_offset[channel] * s;
    return 1;
}

extern "C" int BRGQX01_has_analog_outputs(uint32_t slot)
{
    BrgBoard *b = BRGQX01_get_board(slot);
    // True only for a 16-channel board that init found to have outputs.
    return b && b->channel_count == 16 && b->analog_outputs ? 1 : 0;
}

// ---- shunt calibration ----

static_assert(sizeof(BrgShuntRequest) == 36, "the control panel's shunt request is 36 bytes");

namespace {

// Sets code and direction of every request on its board; false after a bad request.
bool install_shunts(uint32_t mask, uint32_t count, BrgShuntRequest *requests)
{
    lock();
    for (uint32_t i = 0; i < count; i++) {
        BrgShuntRequest &r = requests[i];
        // Every request must name a slot of the mask. The first bad request ends the loop with the
        // lock released, and earlier requests stay installed.
        if (r.slot >= SYS_SLOT_COUNT || !(mask & (1u << r.slot))) {
            unlock();
            raise(__LINE__, ERR_BadRequest);
            return false;
        }
        BrgBoard *b = BRGQX01_get_board(r.slot);
        // The sign of code gives the direction (negative DOWNSCALE, else UPSCALE). Its magnitude
        // 0-4 picks OFF or a resistor.
        int code = r.code < 0 ? -r.code : r.code;
        if (!b || !channel_ok(b, r.channel, __LINE__) || code > 4) {
            if (b && code > 4)
                raise(__LINE__, ERR_BadRequest);
            unlock();
            return false;
        }
        // Installed channels join shunt_mask, which selector 3 reads.
        b->shunt_mask |= 1u << r.channel;
        b->shunt_code[r.channel] = static_cast<uint8_t>(code);
        b->shunt_direction[r.channel] = r.code < 0 ? 0 : 1;
        e_rel_free(expmod_sendf(static_cast<int>(r.slot), 3, "SET LUN=BRG_AIN CHANNEL=%d SHUNT_DIRECTION=%s", r.channel,
                                k_directions[b->shunt_direction[r.channel]]));
        e_rel_free(expmod_sendf(static_cast<int>(r.slot), 6, "SET LUN=BRG_AIN CHANNEL=%d SHUNT=%s", r.channel,
                                k_shunts[code]));
    }
    unlock();
    return true;
}

} // namespace

extern "C" void BRGQX01_shunt_install_channels(uint32_t mask, uint32_t count, BrgShuntRequest *requests)
{
    bool ok = true;
    // Every board of the mask must exist before any request is installed.
    each_slot(mask, [&](uint32_t slot) { ok = ok && BRGQX01_get_board(slot); });
    if (!ok || !install_shunts(mask, count, requests))
        return;
    BRGQX01_sync(mask);
}

extern "C" void BRGQX01_shunt_channels(uint32_t mask, uint32_t count, BrgShuntRequest *requests)
{
    each_slot(mask, [&](uint32_t slot) {
        // shunt_mask is cleared so that only this call's requests make up selector 3.
        if (BrgBoard *b = BRGQX01_get_board(slot))
            b->shunt_mask = 0;
    });
    if (!install_shunts(mask, count, requests))
        return;
    BRGQX01_sync(mask);
    // The shunted reading: locate selector 3, then take each request's measured value.
    BRGQX01_locate_channels(mask, 3);
    for (uint32_t i = 0; i < count; i++)
        requests[i].value_on = BRGQX01_get_channel_value(1, requests[i].slot, requests[i].channel);
    lock();
    for (uint32_t i = 0; i < count; i++) {
        BrgBoard *b = BRGQX01_get_board(requests[i].slot);
        if (!b)
            continue;
        // The shunts are switched off for the second locate. shunt_mask stays, so selector 3 picks
        // the same channels.
        b->shunt_code[requests[i].channel] = 0;
        e_rel_free(expmod_sendf(static_cast<int>(requests[i].slot), 6, "SET LUN=BRG_AIN CHANNEL=%d SHUNT=%s",
                                requests[i].channel, "OFF"));
    }
    unlock();
    BRGQX01_sync(mask);
    BRGQX01_locate_channels(mask, 3);
    for (uint32_t i = 0; i < count; i++) {
        BrgShuntRequest &r = requests[i];
        r.value_off = BRGQX01_get_channel_value(1, r.slot, r.channel);
        BrgBoard *b = BRGQX01_get_board(r.slot);
        int code = r.code < 0 ? -r.code : r.code;
        // The resistance is the board's constant for the request's resistor. Example: code 2 reads
        // the 100K constant. Code 0 gives 0.
        r.resistance = b && code >= 1 ? b->constants[r.channel][BRG_K_SHUNT50K + code - 1] : 0.0f;
    }
}

// ---- channel report ----

namespace {

// The setting a board reports for a gain stage as its factor: the nominal value plus the
// board's deviation for it; 0 for a setting outside the list.
double stage_factor(const BrgBoard *b, uint32_t ch, const char *value, const char *const *names, const double *nominal,
                    const int *constant, int n)
{
    if (!value)
        return 0;
    // Example: GAIN2 reported as "8X" gives 8 plus constant 12 (GAIN_FACTOR_GAIN2_8X). A name
    // whose constant index is -1 gives the nominal alone.
    for (int i = 0; i < n; i++)
        if (strcmp(value, names[i]) == 0)
            return constant[i] < 0 ? nominal[i] : nominal[i] + b->constants[ch][constant[i]];
    return 0;
}

} // namespace

extern "C" void BRGQX01_format_channel_report(uint32_t slot, uint32_t ch, char *text, size_t size)
{
    if (!text || size == 0)
        return;
    // The text is emptied first, so a bad slot or channel leaves it empty.
    text[0] = '\0';
    BrgBoard *b = BRGQX01_get_board(slot);
    if (!b || !channel_ok(b, ch, __LINE__))
        return;
    std::string out;
    char line[256];
    float e = BRGQX01_excitation_volts(slot, ch);
    snprintf(line, sizeof line, "Excit = %g volts\n", static_cast<double>(e));
    out += line;
    // Base1Gain adds 1 to the GAIN_FACTOR_1X constant, whose nominal is 0.
    snprintf(line, sizeof line, "Base1Gain = %g\n", static_cast<double>(b->constants[ch][BRG_K_GAIN1X] + 1.0f));
    out += line;
    static const char *const a2[] = {"1/1", "4/5", "2/5", "1/5"};
    static const double a2n[] = {1, 0.8, 0.4, 0.2};
    // Each triple of tables pairs a setting's name with its nominal factor and the index of its
    // deviation constant, -1 for none.
    static const int a2k[] = {-1, 8, 7, 6};
    static const char *const g1[] = {"1X", "10X", "100X", "1000X"};
    static const double g1n[] = {1, 10, 100, 1000};
    static const int g1k[] = {-1, 3, 4, 5};
    static const char *const g2[] = {"1X", "2X", "4X", "5X", "8X", "10X", "16X", "32X"};
    static const double g2n[] = {1, 2, 4, 5, 8, 10, 16, 32};
    static const int g2k[] = {-1, 9, 10, 11, 12, 13, 14, 15};
    lock();
    auto get = [&](const char *name) {
        e_Relation *r = expmod_sendf(static_cast<int>(slot), EXPMOD_ERROR_RESET, "GET LUN=BRG_AIN CHANNEL=%d NAME=%s",
                                     static_cast<int>(ch), name);
        const char *v = r ? e_rel_value(r, name) : nullptr;
        std::string value = v ? v : "";
        bool have = v != nullptr;
        e_rel_free(r);
        return std::make_pair(have, value);
    };
    auto at1 = get("ATTENUATOR1");
    // Atten1 is 1 only for "1/1". Any other or missing answer prints 0.
    snprintf(line, sizeof line, "Atten1 = %g\n", at1.second == "1/1" ? 1.0 : 0.0);
    out += line;
    auto at2 = get("ATTENUATOR2");
    snprintf(line, sizeof line, "Atten2 = %g\n", stage_factor(b, ch, at2.first ? at2.second.c_str() : nullptr, a2, a2n, a2k, 4));
    out += line;
    auto gn1 = get("GAIN1");
    snprintf(line, sizeof line, "Gain1 = %g\n", stage_factor(b, ch, gn1.first ? gn1.second.c_str() : nullptr, g1, g1n, g1k, 4));
    out += line;
    auto gn2 = get("GAIN2");
    snprintf(line, sizeof line, "Gain2 = %g\n", stage_factor(b, ch, gn2.first ? gn2.second.c_str() : nullptr, g2, g2n, g2k, 8));
    out += line;
    auto off = get("OFFSET_VOLTAGE");
    // The offset is printed as the board's own text, empty when it did not answer.
    out += "Offset = " + off.second + " volts\n";
    unlock();
    float g = b->filter_gain[ch];
    double lo = -32768, hi = 32767;
    if (g < 1.0f) {
        lo = ceil(-32768.0 * g);
        hi = floor(32767.0 * g);
    }
    // Full scale is shown in millivolts. Example: 32767 counts at 0.0001 V per count, offset 0 and
    // a ratiometric 10 V give 32767 mV.
    double scale = b->ratiometric[ch] ? e : 1.0;
    snprintf(line, sizeof line, "FS Max = %g mv\n",
             (hi * b->volts_per_count[ch] + b->offset_voltage[ch]) * 1000.0 * scale);
    out += line;
    snprintf(line, sizeof line, "FS Min = %g mv\n",
             (lo * b->volts_per_count[ch] + b->offset_voltage[ch]) * 1000.0 * scale);
    out += line;
    // The report is cut to size bytes and always ended.
    snprintf(text, size, "%s", out.c_str());
}
