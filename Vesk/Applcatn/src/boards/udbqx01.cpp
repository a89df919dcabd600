// The universal digital board module: connectors of five channel records each, their
// configuration (excitation, input thresholds, counter modes), frames, values, outputs,
// and the recorder interface and GPS clock commands of the board.
#include "applcatn/udbqx01.h"

#include "applcatn/devtypes.h"
#include "applcatn/expmod.h"
#include "applcatn/link.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysutls.h"
#include "frames.h"
#include "recorder.h"
#include "vbus/e_server.h"
#include "vesk/e_rel.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Name passed to every error report from this file, so each report points back to this board
// module.
const char kSource[] = "Vesk/Applcatn/Udbqx01";
// Board kinds that is_udb_kind accepts; init gives kKindLite four connectors, and kKindFull eight
// or sixteen depending on the daughter board.
constexpr uint32_t kKindFull = 24, kKindLite = 4120;
// Millisecond figure passed to both wait_polls for frame waits and await_samples for single-sample
// runs.
constexpr int kWaitMs = 5000;
// Indexed by kind_index (0 input, 1 pulse, 2 quadrature); each entry is also the prefix of that
// channel's device keys, such as "PULSE_COUNTER_RUN".
const char *const k_kind_names[3] = {"INPUT", "PULSE_COUNTER", "QUADRATURE_COUNTER"};
// Indexed by a connector's excitation setting: 0 sends "5V", 1 sends "12V".
const char *const k_excitations[2] = {"5V", "12V"};
// Indexed by an integration setting from 0 to 7; configure_channels rejects larger settings and
// falls back to entry 0 for them.
const char *const k_periods[8] = {"5242.88MS", "2621.44MS", "1310.72MS", "655.36MS",
                                  "327.68MS",  "163.84MS",  "81.92MS",   "40.96MS"};

using boards::board_divider;
using boards::clock_8192;
using boards::each_slot;
using boards::lock;
using boards::send;
using boards::unlock;

// Reports a bad request or other error bit under kSource, with the caller's line.
void raise(unsigned long line, uint32_t bit) { boards::report(kSource, bit, line); }

bool is_udb_kind(uint32_t kind) { return kind == kKindFull || kind == kKindLite; }

// Connectors are counted from 0 but named from 1: connector 0 gives "IOC1" and connector 15 gives
// "IOC16".
void lun_of(uint32_t connector, char *lun, size_t size) { snprintf(lun, size, "IOC%u", connector + 1); }

// View of a slot's settings record, with offsets computed from the channel layout that init sets
// up.
struct Settings : boards::SlotRecord {
    // A record only counts as present when it has data and is at least UDB_SETTINGS_SIZE bytes
    // long.
    explicit operator bool() const { return p && size >= UDB_SETTINGS_SIZE; }
    int32_t i32(uint32_t at) const { return static_cast<int32_t>(u32(at)); }
    // Selector 1 reads the masks at UDB_SET_MASK0 and any other selector reads UDB_SET_MASK1; word
    // w sits 4*w bytes in, and words 1 to 3 hold the input, pulse and quadrature port bits.
    uint32_t word(uint32_t selector, uint32_t w) const { return u32((selector == 1 ? UDB_SET_MASK0 : UDB_SET_MASK1) + 4 * w); }
    // The channel record and the calibration entry of a channel.
    static uint32_t rec(const UdbChannel &c, uint32_t field)
    {
        // Each kind has its own table of records indexed by port, so pulse port 5 (connector 2,
        // channel 1) is at UDB_SET_PULSE + 5*UDB_REC_SIZE + field.
        static const uint32_t at[3] = {UDB_SET_INPUT, UDB_SET_PULSE, UDB_SET_QUAD};
        return at[c.kind_index] + UDB_REC_SIZE * c.port + field;
    }
    static uint32_t cal(const UdbChannel &c, uint32_t field)
    {
        static const uint32_t at[3] = {UDB_SET_INPUT_CAL, UDB_SET_PULSE_CAL, UDB_SET_QUAD_CAL};
        // Calibration entries use the same port indexing but their own bases and UDB_CAL_SIZE
        // stride.
        return at[c.kind_index] + UDB_CAL_SIZE * c.port + field;
    }
};

// Fetches the slot's settings record, using need_record's handling when it is missing or too
// short, with the caller's line for the report.
Settings settings_of(uint32_t slot, unsigned long line)
{
    return boards::need_record(slot, Settings{}, "Udbqx01", "universal digital", kSource, line);
}

// Gate used by every mask-wide operation before it reads Settings::word with the selector.
bool selector_ok(uint32_t selector, unsigned long line) { return boards::selector_ok(selector, kSource, line); }

// Each universal digital board of the mask with its settings record; a board without one is
// a bad request.
template <class F> void each_recorded(uint32_t mask, F f, unsigned long line = __builtin_LINE())
{
    // Resolves each slot to its settings record with the caller's line, so a missing record is
    // reported where the request came from.
    boards::each_recorded(
        mask, UDBQX01_get_board, [&](uint32_t slot, UdbBoard *) { return settings_of(slot, line); }, f);
}

// A channel is selected when bit port is set in the mask word for its kind. For example, the
// quadrature channel of connector 3 tests bit 3 of words[3], and input channel 1 of connector 3
// tests bit 7 of words[1]. words[0] is never consulted.
bool selected(const uint32_t words[4], const UdbChannel &c) { return (words[c.mask_word] >> c.port) & 1u; }

// Input lines a channel uses: bit 0 line 0, bit 1 line 1.
uint32_t lines_of(const UdbChannel &c) { return c.lines == 2 ? 3u : 1u << c.channel; }

template <typename F> void each_channel(UdbBoard *b, F f)
{
    // Visits only the connectors present on this board, in order, and within each one the five
    // channel slots in layout order: input 0, input 1, pulse 0, pulse 1, quadrature.
    for (uint32_t n = 0; n < b->connector_count; n++)
        for (UdbChannel &c : b->ioc[n].ch)
            f(n, c);
}

// Maps a 0-based kind, connector and channel to the channel's slot in the connector, reporting a
// bad request and returning null when any part is out of range.
UdbChannel *find(UdbBoard *b, uint32_t slot, uint32_t kind_index, uint32_t connector, uint32_t channel,
                 unsigned long line)
{
    if (kind_index > 2) {
        raise(line, ERR_BadRequest);
        return nullptr;
    }
    // Quadrature counters use both input lines, so each connector has only channel 0 of that kind.
    uint32_t limit = kind_index == 2 ? 1 : 2;
    if (connector >= b->connector_count || channel >= limit) {
        sys_logf(1, "Tried to get UDB channel from bad identifier: slot %lu bank %u type %d channel %lu",
                 static_cast<unsigned long>(slot), connector, static_cast<int>(kind_index),
                 static_cast<unsigned long>(channel));
        raise(line, ERR_BadRequest);
        return nullptr;
    }
    // Pulse channel 1 lands in slot 3 and quadrature in slot 4, which matches the kind_index that
    // init gave those slots.
    return &b->ioc[connector].ch[kind_index == 0 ? channel : kind_index == 1 ? 2 + channel : 4];
}

// Public entry used by all per-channel calls; kind is 1-based here (1 input, 2 pulse, 3
// quadrature). A slot without this board returns null with no bad-request report from this
// function.
UdbChannel *channel_of(uint32_t slot, uint32_t kind, uint32_t connector, uint32_t channel, unsigned long line)
{
    UdbBoard *b = UDBQX01_get_board(slot);
    if (!b)
        return nullptr;
    if (kind < 1 || kind > 3) {
        raise(line, ERR_BadRequest);
        return nullptr;
    }
    return find(b, slot, kind - 1, connector, channel, line);
}

// Reinterprets the raw 32-bit word as a float, as mode 4 samples carry float bits.
float as_float(uint32_t bits)
{
    float v;
    memcpy(&v, &bits, 4);
    return v;
}

// The value of a sample: 0 and false when the channel cannot be converted.
float sample_value(const UdbChannel &c, uint32_t s, float slope, float offset, bool *ok)
{
    *ok = true;
    // Quadrature counts are signed, so 0xFFFFFFFF scales as -1.
    if (c.kind_index == 2)
        return static_cast<float>(static_cast<int32_t>(s)) * slope + offset;
    if (c.kind_index == 1) {
        switch (c.mode) {
        case 2:
        case 5:
            // Modes 2 and 5 scale the count linearly. With mode 2's unit of 0.2 and cal_slope 1, a
            // count of 50 gives 10 plus the offset.
            return static_cast<float>(s) * slope + offset;
        case 3:
            // Mode 3 divides, so a larger count gives a smaller value. With slope 5000000, a count
            // of 1000 gives 5000 plus the offset.
            return slope / static_cast<float>(s) + offset;
        case 4:
            return as_float(s) * slope + offset;
        default:
            break;
        }
    }
    *ok = false;
    return 0;
}

// Rewrites a frame of raw samples into floats in the same buffer. unit_only applies just the
// mode's unit, while the full scale uses slope and offset.
DataFrame *convert(uint32_t slot, uint32_t kind, uint32_t connector, uint32_t channel, DataFrame *frame, bool unit_only,
                   unsigned long line)
{
    UdbChannel *c = channel_of(slot, kind, connector, channel, line);
    if (!c)
        return nullptr;
    bool ok;
    // Probe call with dummy numbers, only to learn whether this channel kind and mode can be
    // converted; input channels and unset pulse modes cannot.
    sample_value(*c, 1, 1, 0, &ok);
    if (!ok || !frame) {
        raise(line, ERR_BadRequest);
        return nullptr;
    }
    // Mode 4 samples are already float bits and their unit is 1 with offset 0, so unit-only
    // conversion would leave them unchanged.
    if (unit_only && c->kind_index == 1 && c->mode == 4)
        return frame;
    float slope = unit_only ? c->unit : c->slope, offset = unit_only ? 0.0f : c->offset;
    auto *s = static_cast<uint32_t *>(frame->samples);
    auto *o = static_cast<float *>(frame->samples);
    // Each element is read as an integer before the float is written over the same four bytes, so
    // in-place conversion works one sample at a time.
    for (uint32_t n = 0; n < frame->count; n++)
        o[n] = sample_value(*c, s[n], slope, offset, &ok);
    return frame;
}

// Select, start, sample and stop hooks handed to the shared zeroing run in zero_channels.
const boards::RunOps k_run = {UDBQX01_select_channels, UDBQX01_start_channels, UDBQX01_sample_channels,
                               UDBQX01_stop_channels};

// Sends one OUTPUT_SINK command per present connector in connector_mask, all under the lock. A set
// bit in states turns the sink OFF and a clear bit turns it ON, so mask 0b11 with states 0b01
// gives IOC1 OFF and IOC2 ON.
void write_sinks(uint32_t slot, const UdbBoard *b, uint16_t connector_mask, uint16_t states)
{
    lock();
    for (uint32_t n = 0; n < b->connector_count; n++) {
        if (!(connector_mask & (1u << n)))
            continue;
        char lun[16];
        lun_of(n, lun, sizeof lun);
        send(slot, EXPMOD_DETACHED, "SET LUN=%s OUTPUT_SINK=%s", lun, (states & (1u << n)) ? "OFF" : "ON");
    }
    unlock();
}

} // namespace

// ---- board objects ----

extern "C" void UDBQX01_init(uint32_t slot)
{
    // Returns without doing anything when the slot's kind is not a universal digital board.
    auto *b = boards::new_board<UdbBoard>(slot, is_udb_kind, kSource);
    if (!b)
        return;
    BoardSlot &s = Sys_SlotArray[slot];
    boards::row_text(s, "serial", b->serial, sizeof b->serial, "");
    boards::row_text(s, "version", b->version, sizeof b->version, "v?.?");
    boards::row_text(s, "db_serial", b->db_serial, sizeof b->db_serial, "");
    // Only a daughter serial that begins with "DBUDB" counts, and that doubles the full board to
    // 16 connectors.
    b->daughter = strncmp(b->db_serial, "DBUDB", 5) == 0;
    b->connector_count = s.kind == kKindLite ? 4 : b->daughter ? 16 : 8;
    // Every connector up to UDB_CONNECTORS is set up, including those beyond connector_count, so
    // each channel slot has a queue and a handler.
    for (uint32_t n = 0; n < UDB_CONNECTORS; n++) {
        UdbConnector &k = b->ioc[n];
        k.full_configure = 1;
        for (uint32_t i = 0; i < UDB_CHANNELS; i++) {
            UdbChannel &c = k.ch[i];
            // Slots 0 and 1 are inputs, 2 and 3 pulse counters, 4 the quadrature counter.
            // mask_word then points at settings words 1, 2 and 3.
            c.kind_index = i < 2 ? 0 : i < 4 ? 1 : 2;
            c.kind_name = k_kind_names[c.kind_index];
            c.mask_word = c.kind_index + 1;
            c.channel = i < 4 ? i % 2 : 0;
            // Ports number the channels across the board: connector 2's pulse channel 1 gets port
            // 5, and its quadrature channel gets port 2.
            c.port = c.kind_index == 2 ? n : 2 * n + c.channel;
            c.lines = c.kind_index == 2 ? 2 : 1;
            // Input samples are single bytes and counter samples are 32-bit words; capture_sample
            // and fill_frames step through the data by this size.
            c.sample_size = c.kind_index == 0 ? 1 : 4;
            c.handler = UDBQX01_ignore_data;
            c.queue = list_new();
            c.decimation = 1;
            c.unit = c.slope = c.cal_slope = 1.0f;
            c.frames_closed = 1;
        }
    }
    b->run_mode = 0;
    // The board becomes visible to get_board only now, after every channel is set up, and before
    // the commands below are sent to it.
    s.object = b;

    // Model and application name are read from the device; if there is no reply or value, the
    // field is left empty.
    e_Relation *r = expmod_sendf(static_cast<int>(slot), 0, "GET LUN=GPS NAME=MODEL");
    const char *model = r ? e_rel_value(r, "MODEL") : nullptr;
    snprintf(b->gps_model, sizeof b->gps_model, "%s", model ? model : "");
    e_rel_free(r);
    r = expmod_sendf(static_cast<int>(slot), 0, "GET NAME=APP_NAME");
    const char *app = r ? e_rel_value(r, "APP_NAME") : nullptr;
    snprintf(b->app_name, sizeof b->app_name, "%s", app ? app : "");
    e_rel_free(r);
    // The device is told one clock more than the system's clocks_before_zero.
    send(slot, EXPMOD_DETACHED, "SET CLOCKS_BEFORE_ZERO=%lu",
         static_cast<unsigned long>(sys_clocks_before_zero()) + 1);
    send(slot, EXPMOD_DETACHED, "SET EXPIRATION_TIME=4");
    // Timing is set up only when a GPS model was reported; the sync rate follows the system's
    // choice of the 8192-based clock.
    if (b->gps_model[0])
        send(slot, EXPMOD_DETACHED, "SET LUN=TIMING MODE=GPS_NO_DRIVE SYNC_CLOCK_RATE=%lu CLOCK_RUN=OFF",
             clock_8192() ? 98304ul : 100000ul);
}

extern "C" UdbBoard *UDBQX01_get_board(uint32_t slot)
{
    return boards::board_of<UdbBoard>(slot, is_udb_kind, kSource);
}

extern "C" void UDBQX01_get_board_info(uint32_t slot, char *version, char *serial, uint16_t *zero, uint16_t *number,
                                       char *gps_model, uint32_t *daughter, char *app_name, uint16_t *connectors)
{
    UdbBoard *b = UDBQX01_get_board(slot);
    if (!b)
        return;
    // The optional outputs are each skipped when their pointer is null. gps_model and app_name
    // copy the whole fixed-size field.
    boards::board_identity(b, slot, version, serial, zero, number);
    if (gps_model)
        memcpy(gps_model, b->gps_model, sizeof b->gps_model);
    if (daughter)
        *daughter = b->daughter;
    if (app_name)
        memcpy(app_name, b->app_name, sizeof b->app_name);
    if (connectors)
        *connectors = static_cast<uint16_t>(b->connector_count);
}

// Returns 0 for a slot that holds no universal digital board.
extern "C" uint32_t UDBQX01_get_bank_count(uint32_t slot)
{
    UdbBoard *b = UDBQX01_get_board(slot);
    return b ? b->connector_count : 0;
}

extern "C" UdbChannel *UDBQX01_get_channel(uint32_t slot, uint32_t kind, uint32_t connector, uint32_t channel)
{
    return channel_of(slot, kind, connector, channel, __LINE__);
}

// ---- frames ----

extern "C" void UDBQX01_set_channel_frame_size(uint32_t slot, uint32_t kind, uint32_t connector, uint32_t channel,
                                               uint32_t samples)
{
    // Setting a frame size reopens frames on the channel, while flush_channel closes them again.
    if (UdbChannel *c = channel_of(slot, kind, connector, channel, __LINE__)) {
        c->frame_size = samples;
        c->frames_closed = 0;
    }
}

extern "C" void UDBQX01_set_channel_frame(uint32_t slot, uint32_t kind, uint32_t connector, uint32_t channel,
                                          DataFrame *frame)
{
    UdbChannel *c = channel_of(slot, kind, connector, channel, __LINE__);
    if (c && boards::frame_ok(frame, kSource, __LINE__))
        boards::put_fill(&c->fill, frame);
}

extern "C" void UDBQX01_flush_channel(uint32_t slot, uint32_t kind, uint32_t connector, uint32_t channel)
{
    // Drops the queued and partly filled frames, then marks frames closed, which the fill_frames
    // path gets through fill_samples.
    if (UdbChannel *c = channel_of(slot, kind, connector, channel, __LINE__)) {
        frame_drop_all(c->queue, &c->fill);
        c->frames_closed = 1;
    }
}

extern "C" DataFrame *UDBQX01_read_frame(uint32_t slot, uint32_t kind, uint32_t connector, uint32_t channel)
{
    UdbChannel *c = channel_of(slot, kind, connector, channel, __LINE__);
    if (!c)
        return nullptr;
    // Takes the next full frame from the channel's queue, or null when none is waiting, and
    // updates the channel's sequence.
    return frame_take_full(c->queue, &c->sequence);
}

extern "C" DataFrame *UDBQX01_wait_frame(uint32_t slot, uint32_t kind, uint32_t connector, uint32_t channel,
                                         float timeout_seconds)
{
    // The channel is checked before each read: a wait for one that is not there ends at once.
    if (!channel_of(slot, kind, connector, channel, __LINE__))
        return nullptr;
    // Polls read_frame until a frame arrives or the poll count runs out. The second lambda stops
    // the wait early if the channel's board disappears from the slot.
    return boards::poll_frame(
        kSource, slot, boards::wait_polls(timeout_seconds, kWaitMs),
        [&] { return UDBQX01_read_frame(slot, kind, connector, channel); },
        [&] { return !channel_of(slot, kind, connector, channel, __LINE__); }, __LINE__);
}

// ---- scales and values ----

extern "C" void UDBQX01_get_channel_scale(uint32_t slot, uint32_t kind, uint32_t connector, uint32_t channel,
                                          float *slope, float *offset)
{
    // The outputs are left untouched when the channel is not found.
    if (UdbChannel *c = channel_of(slot, kind, connector, channel, __LINE__)) {
        *slope = c->slope;
        *offset = c->offset;
    }
}

extern "C" DataFrame *UDBQX01_scale_frame(uint32_t slot, uint32_t kind, uint32_t connector, uint32_t channel,
                                          DataFrame *frame)
{
    // Full scale: raw count times unit times cal_slope plus offset.
    return convert(slot, kind, connector, channel, frame, false, __LINE__);
}

extern "C" DataFrame *UDBQX01_convert_frame(uint32_t slot, uint32_t kind, uint32_t connector, uint32_t channel,
                                            DataFrame *frame)
{
    // Unit only: no calibration slope and no offset.
    return convert(slot, kind, connector, channel, frame, true, __LINE__);
}

extern "C" float UDBQX01_get_channel_value(uint32_t slot, uint32_t kind, uint32_t connector, uint32_t channel)
{
    UdbChannel *c = channel_of(slot, kind, connector, channel, __LINE__);
    if (!c)
        return 0;
    // Input channels report the low byte of the last sample times the unit, which
    // load_channel_scaling sets to 1 for them.
    if (c->kind_index == 0)
        return static_cast<float>(c->last_value & 0xFFu) * c->unit;
    bool ok;
    // Counters use the unit alone with no offset, so zero_channels can work out the offset from
    // this value.
    float v = sample_value(*c, c->last_value, c->unit, 0, &ok);
    return ok ? v : 0.0f;
}

extern "C" void UDBQX01_load_channel_scaling(uint32_t mask, uint32_t selector)
{
    if (!selector_ok(selector, __LINE__))
        return;
    // For each selected channel the unit comes from the counter mode, and the calibrated slope is
    // unit times cal_slope. With mode 2 and cal_slope 1.5, the slope is 0.3.
    each_recorded(mask, [&](uint32_t, UdbBoard *b, Settings &s) {
        uint32_t words[4];
        for (uint32_t w = 0; w < 4; w++)
            words[w] = s.word(selector, w);
        each_channel(b, [&](uint32_t, UdbChannel &c) {
            if (!selected(words, c))
                return;
            if (c.kind_index == 1) {
                uint32_t mode = s.u32(Settings::rec(c, UDB_REC_MODE));
                switch (mode) {
                case 2:
                    c.unit = 0.2f;
                    break;
                case 3:
                    c.unit = 5000000.0f;
                    break;
                case 4:
                    c.unit = 1.0f;
                    break;
                case 5:
                    c.unit = s.f32(Settings::rec(c, UDB_REC_RATE));
                    break;
                default:
                    break;
                }
                // An unknown mode keeps the channel's previous mode and unit, but the calibration
                // below is still loaded.
                if (mode >= 2 && mode <= 5)
                    c.mode = mode;
            } else {
                c.unit = 1.0f;
            }
            c.cal_slope = s.f32(Settings::cal(c, UDB_CAL_SLOPE));
            c.offset = s.f32(Settings::cal(c, UDB_CAL_OFFSET));
            c.slope = c.unit * c.cal_slope;
        });
    });
}

// ---- configuration ----

extern "C" void UDBQX01_configure_channels(uint32_t mask, uint32_t selector)
{
    // First pass: connectors not yet configured get SHUTDOWN=OFF, and their flag is cleared so
    // that this is sent only once until the flag is set again.
    if (!selector_ok(selector, __LINE__))
        return;
    bool any = false;
    lock();
    each_slot(mask, [&](uint32_t slot) {
        UdbBoard *b = UDBQX01_get_board(slot);
        if (!b)
            return;
        any = true;
        for (uint32_t n = 0; n < b->connector_count; n++) {
            if (!b->ioc[n].full_configure)
                continue;
            char lun[16];
            lun_of(n, lun, sizeof lun);
            send(slot, EXPMOD_DISCARD, "SET LUN=%s SHUTDOWN=OFF", lun);
            b->ioc[n].full_configure = 0;
        }
    });
    unlock();
    // The pause is taken once, and only when at least one board in the mask was found.
    if (any)
        e_sv_msleep(50);

    // Second pass per board: check each connector's selected channels against one another, then
    // send their settings.
    each_recorded(mask, [&](uint32_t slot, UdbBoard *b, Settings &s) {
        uint32_t words[4];
        for (uint32_t w = 0; w < 4; w++)
            words[w] = s.word(selector, w);
        for (uint32_t n = 0; n < b->connector_count; n++) {
            UdbConnector &k = b->ioc[n];
            bool first = true;
            uint32_t lines_set = 0, lines_used = 0;
            for (UdbChannel &c : k.ch) {
                // Unselected pulse counters fall back to mode 0, which leaves them unconvertible
                // until they are configured again.
                if (!selected(words, c)) {
                    if (c.kind_index == 1) {
                        c.mode = 0;
                        c.mode_word = "PERIOD";
                    }
                    continue;
                }
                uint32_t excitation = s.u32(Settings::rec(c, UDB_REC_EXCITATION));
                // The first selected channel on a connector sets its excitation, and any later one
                // that differs is a bad request, because the connector has one supply.
                if (first) {
                    k.excitation = excitation;
                    first = false;
                } else if (excitation != k.excitation) {
                    raise(__LINE__, ERR_BadRequest);
                }
                for (uint32_t line = 0; line < 2; line++) {
                    if (!(lines_of(c) & (1u << line)))
                        continue;
                    uint32_t tmode = s.u32(Settings::rec(c, UDB_REC_THRESHOLD_MODE));
                    uint32_t period = s.u32(Settings::rec(c, UDB_REC_INTEGRATION));
                    int32_t upper = s.i32(Settings::rec(c, UDB_REC_UPPER));
                    int32_t lower = s.i32(Settings::rec(c, UDB_REC_LOWER));
                    lines_used |= 1u << line;
                    if (!(lines_set & (1u << line))) {
                        lines_set |= 1u << line;
                        k.threshold_mode[line] = tmode;
                        k.integration[line] = period;
                        k.upper[line] = upper;
                        k.lower[line] = lower;
                        // Fixed thresholds must be ordered and lie in -5000..5000 in steps of 10:
                        // upper 2500 and lower -2500 pass, while 2505 is rejected.
                        if (tmode != 0) {
                            if (upper <= lower)
                                raise(__LINE__, ERR_BadRequest);
                            for (int32_t v : {upper, lower})
                                if (v < -5000 || v > 5000 || v % 10 != 0)
                                    raise(__LINE__, ERR_BadRequest);
                        } else if (period > 7) {
                            raise(__LINE__, ERR_BadRequest);
                        }
                    } else if ((tmode != 0) != (k.threshold_mode[line] != 0) ||
                               (tmode == 0 && period != k.integration[line]) ||
                               (tmode != 0 && (upper != k.upper[line] || lower != k.lower[line]))) {
                        raise(__LINE__, ERR_BadRequest);
                    }
                }
                // The raw divider setting goes through board_divider, and the result is sent as
                // the sample rate divider.
                c.divider = board_divider(s.u32(Settings::rec(c, UDB_REC_DIVIDER)));
                c.rate = s.f32(Settings::rec(c, UDB_REC_RATE));
                c.decimation = s.u32(Settings::rec(c, UDB_REC_DECIMATION));
                if (c.kind_index == 1) {
                    uint32_t mode = s.u32(Settings::rec(c, UDB_REC_MODE));
                    // Modes 2 to 4 run the counter in PERIOD mode and mode 5 in EVENT mode, while
                    // any other value is a bad request and leaves the mode unchanged.
                    if (mode >= 2 && mode <= 4) {
                        c.mode = mode;
                        c.mode_word = "PERIOD";
                    } else if (mode == 5) {
                        c.mode = mode;
                        c.mode_word = "EVENT";
                    } else {
                        raise(__LINE__, ERR_BadRequest);
                    }
                }
            }
            // An out-of-range excitation is reset to 0 so that the k_excitations lookup below
            // stays within the table.
            if (k.excitation > 1) {
                raise(__LINE__, ERR_BadRequest);
                k.excitation = 0;
            }

            char lun[16];
            lun_of(n, lun, sizeof lun);
            // All commands for one connector go out under a single lock.
            lock();
            for (UdbChannel &c : k.ch) {
                if (!selected(words, c))
                    continue;
                // Only pulse counters get a mode_word in this file, so it is the only kind sent a
                // mode command here.
                if (c.mode_word)
                    send(slot, EXPMOD_DETACHED | EXPMOD_ERROR_RESET, "SET LUN=%s CHANNEL=%lu %s_MODE=%s", lun,
                         static_cast<unsigned long>(c.channel), c.kind_name, c.mode_word);
                send(slot, EXPMOD_DETACHED | EXPMOD_ERROR_RESET, "SET LUN=%s CHANNEL=%lu %s_SAMPLE_RATE_DIVIDER=%lu", lun,
                     static_cast<unsigned long>(c.channel), c.kind_name, static_cast<unsigned long>(c.divider));
            }
            // Excitation and thresholds are sent only when a selected channel uses a line, and
            // only for the lines actually used.
            if (lines_used) {
                send(slot, EXPMOD_DETACHED | EXPMOD_ERROR_RESET, "SET LUN=%s EXCITATION=%s", lun,
                     k_excitations[k.excitation]);
                for (unsigned long line = 0; line < 2; line++) {
                    if (!(lines_used & (1u << line)))
                        continue;
                    bool fixed = k.threshold_mode[line] != 0;
                    send(slot, EXPMOD_DETACHED | EXPMOD_ERROR_RESET, "SET LUN=%s CHANNEL=%lu INPUT_THRESHOLD_MODE=%s",
                         lun, line, fixed ? "FIXED" : "PROPORTIONAL");
                    if (fixed) {
                        send(slot, EXPMOD_DETACHED | EXPMOD_ERROR_RESET,
                             "SET LUN=%s CHANNEL=%lu INPUT_LOWER_THRESHOLD_VOLTAGE=%ld", lun, line,
                             static_cast<long>(k.lower[line]));
                        send(slot, EXPMOD_DETACHED | EXPMOD_ERROR_RESET,
                             "SET LUN=%s CHANNEL=%lu INPUT_UPPER_THRESHOLD_VOLTAGE=%ld", lun, line,
                             static_cast<long>(k.upper[line]));
                    } else {
                        send(slot, EXPMOD_DETACHED | EXPMOD_ERROR_RESET,
                             "SET LUN=%s CHANNEL=%lu INPUT_THRESHOLD_INTEGRATION_PERIOD=%s", lun, line,
                             k_periods[k.integration[line] < 8 ? k.integration[line] : 0]);
                    }
                }
            }
            unlock();
        }
        lock();
        // Once per board, after all of its connectors, an OUTPUT_ERROR query is sent to IOC1 with
        // the error reset flag, and the reply is freed unread.
        e_rel_free(expmod_sendf(static_cast<int>(slot), EXPMOD_ERROR_RESET, "GET LUN=%s NAME=OUTPUT_ERROR", "IOC1"));
        unlock();
    });
}

extern "C" void UDBQX01_enable_channels(uint32_t slot, uint32_t word, uint32_t mask)
{
    UdbBoard *b = UDBQX01_get_board(slot);
    if (!b)
        return;
    // Only the input, pulse and quadrature words (1 to 3) can be enabled; bits are ORed in, and
    // none are cleared.
    if (word < 1 || word > 3) {
        raise(__LINE__, ERR_BadRequest);
        return;
    }
    b->active[word] |= mask;
}

extern "C" void UDBQX01_select_channels(uint32_t mask, uint32_t selector)
{
    if (!selector_ok(selector, __LINE__))
        return;
    each_recorded(mask, [&](uint32_t, UdbBoard *b, Settings &s) {
        // Unlike enable_channels, this replaces the active words with the ones from the settings
        // record.
        for (uint32_t w = 1; w < 4; w++)
            b->active[w] = s.word(selector, w);
    });
}

// ---- run ----

extern "C" void UDBQX01_start_channels(uint32_t mask, uint32_t mode)
{
    // Each active channel restarts its sequence and countdown. Its handler is set by the run mode:
    // mode 1 fills frames, and any other mode captures single samples.
    boards::start_boards(mask, mode, kSource, UDBQX01_get_board, [&](uint32_t slot, UdbBoard *b) {
        for (uint32_t n = 0; n < b->connector_count; n++) {
            char lun[16];
            lun_of(n, lun, sizeof lun);
            bool started = false;
            for (UdbChannel &c : b->ioc[n].ch) {
                if (!selected(b->active, c))
                    continue;
                c.sequence = 0;
                c.countdown = 0;
                c.handler = mode == 1 ? UDBQX01_fill_frames : UDBQX01_capture_sample;
                // The port number packs kind, connector and channel: a pulse counter (kind 1) on
                // connector 2, channel 1, gets 256 + 32 + 1 = 289.
                send(slot, EXPMOD_ERROR_RESET | EXPMOD_DISCARD, "SET LUN=%s CHANNEL=%lu %s_PORT=%d %s_RUN=ON", lun,
                     static_cast<unsigned long>(c.channel), c.kind_name,
                     static_cast<int>(c.kind_index * 256 + n * 16 + c.channel), c.kind_name);
                started = true;
            }
            // The connector's timestamp counter is reset only when at least one of its channels
            // was started.
            if (started)
                send(slot, EXPMOD_DETACHED | EXPMOD_ERROR_RESET, "SET LUN=%s TIMESTAMP_COUNTER=0", lun);
        }
    });
}

extern "C" void UDBQX01_stop_channels(uint32_t mask)
{
    boards::stop_boards(mask, UDBQX01_get_board, [](uint32_t slot, UdbBoard *b) {
        // Every channel is stopped and its data ignored, whether or not it was active.
        memset(b->active, 0, sizeof b->active);
        each_channel(b, [&](uint32_t n, UdbChannel &c) {
            c.handler = UDBQX01_ignore_data;
            char lun[16];
            lun_of(n, lun, sizeof lun);
            send(slot, EXPMOD_DETACHED | EXPMOD_ERROR_RESET, "SET LUN=%s CHANNEL=%d %s_RUN=OFF", lun,
                 static_cast<int>(c.channel), c.kind_name);
        });
    });
}

extern "C" void UDBQX01_sample_channels(uint32_t mask)
{
    // The lowest rate among the active channels is passed to await_samples; 1e11 is the starting
    // value when nothing is lower.
    float lowest = 1e11f;
    uint32_t boards = 0;
    each_slot(mask, [&](uint32_t slot) {
        UdbBoard *b = UDBQX01_get_board(slot);
        if (!b)
            return;
        // Only slots that hold this board go into the bit mask, so the lambda below can cast the
        // slot object without a check.
        boards |= 1u << slot;
        each_channel(b, [&](uint32_t, UdbChannel &c) {
            if (!selected(b->active, c))
                return;
            // Clearing captured arms capture_sample for one new value per channel.
            c.captured = 0;
            if (c.rate < lowest)
                lowest = c.rate;
        });
    });
    // A mask without a universal digital board has nothing to wait for.
    if (!boards)
        return;
    // await_samples is given a check that a board is done once every active channel has captured a
    // value.
    boards::await_samples(kSource, boards, lowest, kWaitMs, [](uint32_t slot) {
        auto *b = static_cast<UdbBoard *>(Sys_SlotArray[slot].object);
        bool all = true;
        each_channel(b, [&](uint32_t, UdbChannel &c) {
            if (selected(b->active, c) && !c.captured)
                all = false;
        });
        return all;
    });
}

extern "C" void UDBQX01_zero_channels(uint32_t mask)
{
    // Scaling is reloaded from the selector-2 masks first, so the modes, units and cal_slope used
    // below are current.
    UDBQX01_load_channel_scaling(mask, 2);
    each_recorded(mask, [&](uint32_t slot, UdbBoard *b, Settings &s) {
        // Quadrature ports equal connector numbers, so bit n of word 3 clears connector n's
        // counter before sampling.
        uint32_t quad = s.word(2, 3);
        for (uint32_t n = 0; n < b->connector_count; n++)
            if (quad & (1u << n))
                UDBQX01_clear_quadrature_counter(slot, n);
    });
    // Runs one sampling pass through k_run, leaving each active channel's last_value captured.
    boards::sample_zero_channels(mask, k_run);
    each_recorded(mask, [&](uint32_t slot, UdbBoard *b, Settings &s) {
        uint32_t words[4];
        for (uint32_t w = 0; w < 4; w++)
            words[w] = s.word(2, w);
        each_channel(b, [&](uint32_t n, UdbChannel &c) {
            if (c.kind_index == 0 || !selected(words, c))
                return;
            float value = UDBQX01_get_channel_value(slot, c.kind_index + 1, n, c.channel);
            // The offset is set so that the present reading scales to the zero setting: offset =
            // zero - value*cal_slope. For example, zero 0, value 10 and cal_slope 2 give -20, and
            // the full scale then gives 10*2 - 20 = 0.
            s.put_f32(Settings::cal(c, UDB_CAL_OFFSET), s.f32(Settings::rec(c, UDB_REC_ZERO)) - value * c.cal_slope);
        });
    });
}

// ---- outputs ----

extern "C" void UDBQX01_set_excitation(uint32_t slot, uint8_t output_kind, uint16_t mask_12v, uint16_t connector_mask,
                                       uint16_t states)
{
    UdbBoard *b = UDBQX01_get_board(slot);
    if (!b)
        return;
    // Only output kind 0 is accepted.
    if (output_kind != 0) {
        raise(__LINE__, ERR_BadRequest);
        return;
    }
    lock();
    // Unconfigured connectors in the mask are brought out of shutdown first, as configure_channels
    // does.
    for (uint32_t n = 0; n < b->connector_count; n++) {
        if (!(connector_mask & (1u << n)) || !b->ioc[n].full_configure)
            continue;
        char lun[16];
        lun_of(n, lun, sizeof lun);
        send(slot, EXPMOD_DISCARD, "SET LUN=%s SHUTDOWN=OFF", lun);
        b->ioc[n].full_configure = 0;
    }
    for (uint32_t n = 0; n < b->connector_count; n++) {
        if (!(connector_mask & (1u << n)))
            continue;
        char lun[16];
        lun_of(n, lun, sizeof lun);
        // A set bit in mask_12v selects 12V for that connector and a clear bit selects 5V. The
        // sink states then follow under a separate lock.
        send(slot, EXPMOD_DETACHED | EXPMOD_ERROR_RESET, "SET LUN=%s EXCITATION=%s", lun,
             (mask_12v & (1u << n)) ? "12V" : "5V");
    }
    unlock();
    write_sinks(slot, b, connector_mask, states);
}

extern "C" void UDBQX01_set_outputs(uint32_t slot, uint8_t output_kind, uint16_t connector_mask, uint16_t states)
{
    UdbBoard *b = UDBQX01_get_board(slot);
    if (!b)
        return;
    if (output_kind != 0) {
        raise(__LINE__, ERR_BadRequest);
        return;
    }
    write_sinks(slot, b, connector_mask, states);
}

extern "C" void UDBQX01_clear_quadrature_counter(uint32_t slot, uint32_t connector)
{
    UdbBoard *b = UDBQX01_get_board(slot);
    // find checks that the connector exists, and reports a bad request if it does not.
    if (!b || !find(b, slot, 2, connector, 0, __LINE__))
        return;
    char lun[16];
    lun_of(connector, lun, sizeof lun);
    lock();
    send(slot, EXPMOD_ERROR_RESET | EXPMOD_DISCARD, "SET LUN=%s QUADRATURE_COUNTER_REGISTER=0", lun);
    unlock();
}

extern "C" void UDBQX01_send_channel_values(struct LinkConnection *link, uint32_t slot, const uint32_t mask[4])
{
    UdbBoard *b = UDBQX01_get_board(slot);
    if (!b || !mask)
        return;
    // Writes one word per selected channel, in connector order and then slot order, each being the
    // float bits of its current value.
    each_channel(b, [&](uint32_t n, UdbChannel &c) {
        if (!selected(mask, c))
            return;
        float v = UDBQX01_get_channel_value(slot, c.kind_index + 1, n, c.channel);
        uint32_t bits;
        memcpy(&bits, &v, 4);
        link_write_u32(link, bits);
    });
}

// ---- recorder interface and GPS clock (as on the DIO board) ----

BOARD_RECORDER_OPERATIONS(UDBQX01, UDBQX01_get_board, kSource)

extern "C" void UDBQX01_stop_gps_timing(uint32_t slot, uint16_t quick)
{
    // gps_timing_stop is called only when the slot holds this board.
    if (UDBQX01_get_board(slot))
        boards::gps_timing_stop(slot, quick);
}

// ---- data ----

extern "C" void UDBQX01_ignore_data(UdbChannel *, uint32_t, const void *) {}

// Frame-mode handler: cuts the incoming bytes into samples of sample_size and hands them to
// fill_samples with the channel's frame state and decimation.
extern "C" void UDBQX01_fill_frames(UdbChannel *c, uint32_t bytes, const void *data)
{
    boards::fill_samples({&c->fill, c->queue, c->frames_closed, c->frame_size, c->decimation, &c->countdown},
                          c->sample_size, static_cast<const uint8_t *>(data), bytes);
}

extern "C" void UDBQX01_capture_sample(UdbChannel *c, uint32_t bytes, const void *data)
{
    // Only the first delivery after sample_channels clears captured is kept, and a block shorter
    // than one sample is ignored.
    if (c->captured || bytes < c->sample_size)
        return;
    // A pulse counter in mode 0 or 1 has no value to read, but it is still marked as captured so
    // the sampling wait can finish.
    if (c->kind_index == 1 && c->mode < 2) {
        c->captured = 1;
        return;
    }
    // Points at the last whole sample. With 10 bytes of 4-byte samples, 10 - 2 - 4 = 4 selects
    // bytes 4 to 7, and the 2 trailing bytes are dropped.
    const auto *p = static_cast<const uint8_t *>(data) + (bytes - bytes % c->sample_size) - c->sample_size;
    if (c->sample_size == 1)
        c->last_value = *p;
    else
        memcpy(&c->last_value, p, 4);
    c->captured = 1;
}

extern "C" void UDBQX01_handle_data(uint32_t slot, uint32_t connector, uint32_t kind_index, uint32_t channel,
                                    const void *data, int bytes)
{
    UdbBoard *b = UDBQX01_get_board(slot);
    if (!b || !data || bytes <= 0)
        return;
    // Only the low 8 bits of the connector are used to find the channel.
    UdbChannel *c = find(b, slot, kind_index, connector & 0xFFu, channel, __LINE__);
    if (!c)
        return;
    // Anything other than a pulse counter in modes 2 to 4 passes its bytes to the handler
    // unchanged.
    if (c->kind_index != 1 || c->mode < 2 || c->mode > 4) {
        c->handler(c, static_cast<uint32_t>(bytes), data);
        return;
    }
    // Period counters send pairs of words; the first is the period count, the second the
    // board's own value.
    const auto *p = static_cast<const uint8_t *>(data);
    // Mode 4 takes the second word of each pair, which sample_value reads as float bits, while
    // modes 2 and 3 take the first. A trailing part of a pair is dropped: 20 bytes give 2 pairs.
    const uint32_t pairs = static_cast<uint32_t>(bytes) / 8, pick = c->mode == 4 ? 4 : 0;
    // A block of the board's 16-bit length fits one piece.
    static thread_local uint8_t kept[4 * 8192];
    // Picked words are copied into pieces of at most 8192, so the handler always sees one 4-byte
    // word per pair.
    for (uint32_t at = 0; at < pairs;) {
        uint32_t n = pairs - at < 8192 ? pairs - at : 8192;
        for (uint32_t i = 0; i < n; i++)
            memcpy(kept + 4 * i, p + 8 * (at + i) + pick, 4);
        c->handler(c, 4 * n, kept);
        at += n;
    }
}
