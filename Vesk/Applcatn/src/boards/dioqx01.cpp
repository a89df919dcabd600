// The DIO board module: board objects with three banks (one on the lite board), the input
// word and pulse counter frames of each bank, counter modes and units, outputs, and the
// recorder interface and GPS clock commands of the board.
#include "applcatn/dioqx01.h"

#include "applcatn/expmod.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysutls.h"
#include "applcatn/vbbqx01.h"
#include "frames.h"
#include "recorder.h"
#include "vbus/e_server.h"
#include "vesk/e_rel.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char kSource[] = "Vesk/Applcatn/Dioqx01";
// A slot of kind kKindFull gets three banks and one of kKindLite gets one. Slots of kKindBusBank
// are only searched to find which banks a vehicle-bus board uses.
constexpr uint32_t kKindFull = 22, kKindLite = 4118, kKindBusBank = 513;
// The same millisecond figure bounds both the wait for a frame and the wait for a sample.
constexpr int kWaitMs = 5000;
// Counter i has the kind bit DIO_KIND_COUNTER0 shifted left by i, so the counter kinds are
// consecutive bits.
constexpr uint32_t counter_bit(uint32_t i) { return static_cast<uint32_t>(DIO_KIND_COUNTER0) << i; }
// Maps a bank index to the LUN name that every bank command sends.
const char *const k_banks[DIO_BANKS] = {"IO_BANK_A", "IO_BANK_B", "IO_BANK_C"};
// Indexed by the board mode code 0 to 4. A code of 5 or more is sent as "OFF" instead.
const char *const k_mode_words[] = {"OFF", "PERIOD", "EDGE", "DUTY", "QUADRATURE_DECODE"};

using boards::board_divider;
using boards::clock_8192;
using boards::each_slot;
using boards::lock;
using boards::send;
using boards::unlock;

// Reports the error bit against the caller's line, which callers pass in as __LINE__ or
// __builtin_LINE().
void raise(unsigned long line, uint32_t bit) { boards::report(kSource, bit, line); }

bool is_dio_kind(uint32_t kind) { return kind == kKindFull || kind == kKindLite; }

// The slot's setup record, checked to hold every bank record of the board.
struct Settings : boards::SlotRecord {
    // The number of banks the record must cover. It has to be set before the record is checked.
    uint32_t banks = 0;
    // The record counts as present only if it holds a full bank record for each bank, that is
    // DIO_BANK_RECORD times 3 bytes on a full board.
    explicit operator bool() const { return p && size >= DIO_BANK_RECORD * banks; }
    // Reads 4 bytes at an offset inside the bank's record with memcpy, so the offset does not need
    // to be aligned.
    uint32_t u32(uint32_t bank, uint32_t at) const
    {
        uint32_t v;
        memcpy(&v, p + DIO_BANK_RECORD * bank + at, 4);
        return v;
    }
    float f32(uint32_t bank, uint32_t at) const
    {
        float v;
        memcpy(&v, p + DIO_BANK_RECORD * bank + at, 4);
        return v;
    }
    // Writes back into the shared record through p. The method can be const because it changes the
    // bytes p points to, not the struct.
    void put_f32(uint32_t bank, uint32_t at, float v) const { memcpy(p + DIO_BANK_RECORD * bank + at, &v, 4); }
    // Offsets of one field inside counter i's sub-record and inside its calibration sub-record,
    // both within the bank record.
    static uint32_t counter(uint32_t i, uint32_t field) { return DIO_REC_COUNTER + DIO_COUNTER_RECORD * i + field; }
    static uint32_t cal(uint32_t i, uint32_t field) { return DIO_REC_CAL + DIO_CAL_SIZE * i + field; }
};

Settings settings_of(uint32_t slot, const DioBoard *b, unsigned long line)
{
    Settings s;
    s.banks = b->bank_count;
    return boards::need_record(slot, s, "Dioqx01", "DIO", kSource, line);
}

bool selector_ok(uint32_t selector, unsigned long line) { return boards::selector_ok(selector, kSource, line); }

// Each DIO board of the mask with its settings record; a board without one is a bad request.
template <class F> void each_recorded(uint32_t mask, F f, unsigned long line = __builtin_LINE())
{
    boards::each_recorded(
        mask, DIOQX01_get_board, [&](uint32_t slot, DioBoard *b) { return settings_of(slot, b, line); }, f);
}

uint32_t kinds_of(const Settings &s, uint32_t bank, uint32_t selector)
{
    // Selector 1 reads the first kind mask and every other selector reads the second. Zeroing
    // always passes 2.
    return s.u32(bank, selector == 1 ? DIO_REC_MASK0 : DIO_REC_MASK1);
}

// Setup mode -> the board mode code it needs.
bool mode_matches(uint32_t setup_mode, uint32_t board_code)
{
    // Index is the setup mode and value is the board code it requires. Setup modes 1 and 2 both
    // need code 1, mode 3 needs 3, mode 4 needs 2 and mode 5 needs 4. Mode 0, or any mode above 5,
    // never matches.
    static const uint32_t needs[6] = {0, 1, 1, 3, 2, 4};
    return setup_mode >= 1 && setup_mode <= 5 && needs[setup_mode] == board_code;
}

// The bank of a board, or a bad request.
DioBank *bank_of(DioBoard *b, uint32_t bank, unsigned long line)
{
    if (bank < b->bank_count)
        return &b->banks[bank];
    raise(line, ERR_BadRequest);
    return nullptr;
}

// A counter of a bank that has counters, or a bad request.
bool counter_of(DioBoard *b, uint32_t bank, uint32_t kind, uint32_t *index, unsigned long line)
{
    if (!DIOQX01_counter_index(kind, index) || DIOQX01_bank_without_counters(b, bank)) {
        raise(line, ERR_BadRequest);
        return false;
    }
    return true;
}

// Vehicle-bus use of a bank: 0 or 1 for the bus channel of the bus bank board that uses
// it, -1 when none does.
int bank_bus_use(uint32_t slot, uint32_t bank)
{
    // Walks every slot for a bus bank board that has an object, and asks that board for its parent
    // and bank. A match needs the parent to equal this slot's name (up to SYS_SLOT_NAME_LEN
    // characters) and the bus bank to equal this bank. bus_bank starts at 0xFFFF, so a board that
    // fills in nothing matches no real bank.
    for (uint32_t s = 0; s < SYS_SLOT_COUNT; s++) {
        if (Sys_SlotArray[s].kind != kKindBusBank || !Sys_SlotArray[s].object)
            continue;
        char interface[64] = "", parent[64] = "";
        uint16_t bus_bank = 0xFFFF, channel = 0;
        VBBQX01_get_interface_info(s, interface, sizeof interface, parent, sizeof parent, &bus_bank, &channel);
        if (parent[0] && strncmp(parent, Sys_SlotArray[slot].name, SYS_SLOT_NAME_LEN) == 0 && bus_bank == bank)
            return channel ? 1 : 0;
    }
    return -1;
}

void write_sink(uint32_t slot, uint32_t bank, uint32_t line, bool on)
{
    send(slot, EXPMOD_DETACHED, "SET LUN=%s CHANNEL=%u OUTPUT_SINK=%s", k_banks[bank], line, on ? "ON" : "OFF");
}

float counter_units(const DioBank &k, uint32_t i, uint32_t count, bool unit_only, bool *ok)
{
    // With unit_only the count is scaled by the unit alone and no offset is added. Otherwise the
    // slope (unit times calibration slope) and the calibrated offset are used.
    float u = k.unit[i];
    float slope = unit_only ? u : k.slope[i];
    float offset = unit_only ? 0.0f : k.offset[i];
    *ok = true;
    switch (k.counter_modes[i]) {
    case 1:
    case 3:
    case 4:
        return static_cast<float>(count) * slope + offset;
    case 2:
        // Mode 2 is inverse: with unit_only and a unit of 5000000, a count of 1000 gives 5000.
        return slope / static_cast<float>(count) + offset;
    case 5:
        // Mode 5 reads the count as signed, so 0xFFFFFFFF becomes -1 before scaling.
        return static_cast<float>(static_cast<int32_t>(count)) * slope + offset;
    default:
        *ok = false;
        return 0;
    }
}

DataFrame *convert_frame(uint32_t slot, uint32_t bank, uint32_t kind, DataFrame *frame, bool unit_only,
                         unsigned long line)
{
    DioBoard *b = DIOQX01_get_board(slot);
    uint32_t i;
    // A bad board, bank or counter kind, or a missing frame, gives null. A counter with no mode
    // loaded reports a bad request and returns the frame unchanged.
    if (!b || !bank_of(b, bank, line) || !counter_of(b, bank, kind, &i, line))
        return nullptr;
    if (!frame) {
        raise(line, ERR_BadRequest);
        return nullptr;
    }
    const DioBank &k = b->banks[bank];
    if (k.counter_modes[i] < 1 || k.counter_modes[i] > 5) {
        raise(line, ERR_BadRequest);
        return frame;
    }
    // The conversion is in place: each 4-byte unsigned count is overwritten by its float value at
    // the same index.
    auto *s = static_cast<uint32_t *>(frame->samples);
    auto *o = static_cast<float *>(frame->samples);
    bool ok;
    for (uint32_t n = 0; n < frame->count; n++)
        o[n] = counter_units(k, i, s[n], unit_only, &ok);
    return frame;
}

// The select, start, sample and stop operations that the shared zeroing sequence calls in turn.
const boards::RunOps k_run = {DIOQX01_select_channels, DIOQX01_start_channels, DIOQX01_sample_channels,
                               DIOQX01_stop_channels};

} // namespace

extern "C" int DIOQX01_counter_index(uint32_t kind, uint32_t *index)
{
    // Succeeds only when the kind equals exactly one counter bit. A mix of bits, or the input
    // kind, gives 0 and leaves index unchanged.
    for (uint32_t i = 0; i < DIO_COUNTERS; i++)
        if (kind == counter_bit(i)) {
            *index = i;
            return 1;
        }
    return 0;
}

// ---- board objects ----

extern "C" void DIOQX01_init(uint32_t slot)
{
    // Returns without doing anything when the slot is not a DIO kind or the board cannot be made.
    auto *b = boards::new_board<DioBoard>(slot, is_dio_kind, kSource);
    if (!b)
        return;
    BoardSlot &s = Sys_SlotArray[slot];
    b->bank_count = s.kind == kKindFull ? 3 : 1;
    boards::row_text(s, "version", b->version, sizeof b->version, "v?.?");
    boards::row_text(s, "serial", b->serial, sizeof b->serial, "");
    // Sets up every bank in the array, even the two a lite board never uses. Their handlers
    // discard data until a start installs real ones.
    for (DioBank &k : b->banks) {
        k.input_handler = DIOQX01_ignore_input;
        k.counter_handler = DIOQX01_ignore_counters;
        k.input_queue = list_new();
        for (uint32_t i = 0; i < DIO_COUNTERS; i++) {
            k.counter_queue[i] = list_new();
            // A unit, slope and calibration slope of 1 make conversions pass counts through
            // unchanged until scaling is loaded.
            k.unit[i] = k.slope[i] = k.cal_slope[i] = 1.0f;
        }
        k.input_decimation = 1;
        k.counter_decimation = 1;
        // Closed frames stop the fill handlers from opening new frames until a frame size is set.
        k.frames_closed = 1;
    }
    b->run_mode = 0;
    // Makes the first configure call send the run-off sequence to this board.
    b->full_configure = 1;
    s.object = b;

    send(slot, EXPMOD_DETACHED, "SET CLOCKS_BEFORE_ZERO=%lu", static_cast<unsigned long>(sys_clocks_before_zero()));
    send(slot, EXPMOD_DETACHED, "SET EXPIRATION_TIME=4");
    // A missing reply or a missing MODEL value leaves the GPS model empty, and then no timing
    // command is sent below.
    e_Relation *r = expmod_sendf(static_cast<int>(slot), 0, "GET LUN=GPS NAME=MODEL");
    const char *model = r ? e_rel_value(r, "MODEL") : nullptr;
    snprintf(b->gps_model, sizeof b->gps_model, "%s", model ? model : "");
    e_rel_free(r);
    r = expmod_sendf(static_cast<int>(slot), 0, "GET NAME=APP_NAME");
    const char *app = r ? e_rel_value(r, "APP_NAME") : nullptr;
    snprintf(b->app_name, sizeof b->app_name, "%s", app ? app : "");
    e_rel_free(r);
    // Boards of the series run one of two firmware applications; anything else cannot be
    // told how its banks are laid out.
    if (strncmp(b->serial, "QX", 2) == 0 && strcmp(b->app_name, "DIO") != 0 && strcmp(b->app_name, "DIO_2VBC") != 0) {
        sys_logf(1, "ERR_DIO_APP_NAME : Invalid name <%s> returned for slot %lu", b->app_name,
                 static_cast<unsigned long>(slot));
        snprintf(b->app_name, sizeof b->app_name, "Invalid!");
    }
    if (b->gps_model[0])
        send(slot, EXPMOD_DETACHED, "SET LUN=TIMING MODE=GPS_NO_DRIVE SYNC_CLOCK_RATE=%lu CLOCK_RUN=OFF",
             clock_8192() ? 98304ul : 100000ul);
}

extern "C" DioBoard *DIOQX01_get_board(uint32_t slot)
{
    return boards::board_of<DioBoard>(slot, is_dio_kind, kSource);
}

extern "C" void DIOQX01_get_board_info(uint32_t slot, char *version, char *serial, uint16_t *zero, uint16_t *number,
                                       char *gps_model, char *app_name)
{
    DioBoard *b = DIOQX01_get_board(slot);
    if (!b)
        return;
    // The copies use the full size of the board's fields, so the caller's buffers must be at least
    // that large.
    boards::board_identity(b, slot, version, serial, zero, number);
    if (gps_model)
        memcpy(gps_model, b->gps_model, sizeof b->gps_model);
    if (app_name)
        memcpy(app_name, b->app_name, sizeof b->app_name);
    // The identity is only read: a board whose firmware cannot be used says so by its
    // application name "Invalid!", which the asker shows; the device itself is fine.
    if (strcmp(b->app_name, "Invalid!") == 0)
        sys_logf(1, "Dioqx01: slot %lu runs no usable application, reported as \"Invalid!\"",
                 static_cast<unsigned long>(slot));
}

extern "C" uint32_t DIOQX01_get_bank_count(uint32_t slot)
{
    DioBoard *b = DIOQX01_get_board(slot);
    return b ? b->bank_count : 0;
}

extern "C" int DIOQX01_usable(uint32_t slot)
{
    // Slots out of range or of another kind count as usable. A full board counts as usable when it
    // has no object yet or when its application name is not "Invalid!".
    if (slot >= SYS_SLOT_COUNT || Sys_SlotArray[slot].kind != kKindFull)
        return 1;
    const auto *b = static_cast<const DioBoard *>(Sys_SlotArray[slot].object);
    return !b || b->bank_count == 1 || strncmp(b->app_name, "Invalid!", sizeof b->app_name) != 0;
}

extern "C" int DIOQX01_bank_without_counters(DioBoard *b, uint32_t bank)
{
    // A single-bank board always has counters. Under "DIO" only bank 0 has them, and under
    // "DIO_2VBC" banks 0 and 1 do.
    if (b->bank_count == 1)
        return 0;
    if (strcmp(b->app_name, "DIO") == 0)
        return bank != 0;
    if (strcmp(b->app_name, "DIO_2VBC") == 0)
        return bank == 2;
    // Any other application name reports an error and treats the bank as having no counters: a bad
    // request for "Invalid!" and an internal error for anything else.
    raise(__LINE__, strcmp(b->app_name, "Invalid!") == 0 ? ERR_BadRequest : ERR_Internal);
    return 1;
}

// ---- frames ----

extern "C" void DIOQX01_set_channel_frame_size(uint32_t slot, uint32_t bank, uint32_t kind, uint32_t samples)
{
    DioBoard *b = DIOQX01_get_board(slot);
    DioBank *k = b ? bank_of(b, bank, __LINE__) : nullptr;
    if (!k)
        return;
    uint32_t i;
    if (kind == DIO_KIND_INPUT)
        k->input_frame_size = samples;
    else if (DIOQX01_counter_index(kind, &i))
        k->counter_frame_size[i] = samples;
    else {
        raise(__LINE__, ERR_BadRequest);
        return;
    }
    // Setting any frame size reopens frames for the whole bank, input and counters alike.
    k->frames_closed = 0;
}

extern "C" void DIOQX01_set_channel_frame(uint32_t slot, uint32_t bank, uint32_t kind, DataFrame *frame)
{
    DioBoard *b = DIOQX01_get_board(slot);
    DioBank *k = b ? bank_of(b, bank, __LINE__) : nullptr;
    if (!k)
        return;
    if (!frame) {
        raise(__LINE__, ERR_BadRequest);
        return;
    }
    // A frame whose self pointer does not point back to it is logged and flagged as an internal
    // error, and it is not installed.
    if (frame->self != frame) {
        sys_error_at(__LINE__, kSource);
        sys_log_mismatch(reinterpret_cast<unsigned long>(frame->self), reinterpret_cast<unsigned long>(frame));
        sys_set_flags(SYS_ERROR_FLAGS, ERR_Internal);
        return;
    }
    uint32_t i;
    DataFrame **fill;
    if (kind == DIO_KIND_INPUT) {
        fill = &k->input_fill;
    } else if (DIOQX01_counter_index(kind, &i)) {
        fill = &k->counter_fill[i];
        // Every counter shares one capacity, and the frame set last decides it. The counter fill
        // uses this capacity as the point at which it queues all frames of the bank.
        k->counter_frame_capacity = frame->capacity;
    } else {
        raise(__LINE__, ERR_BadRequest);
        return;
    }
    // Replaces the frame being filled and frees the old one, unless the same frame is set again.
    if (*fill && *fill != frame)
        frame_free(*fill);
    *fill = frame;
}

extern "C" void DIOQX01_flush_channel(uint32_t slot, uint32_t bank, uint32_t kind)
{
    DioBoard *b = DIOQX01_get_board(slot);
    DioBank *k = b ? bank_of(b, bank, __LINE__) : nullptr;
    if (!k)
        return;
    uint32_t i;
    if (kind == DIO_KIND_INPUT)
        frame_drop_all(k->input_queue, &k->input_fill);
    else if (DIOQX01_counter_index(kind, &i))
        frame_drop_all(k->counter_queue[i], &k->counter_fill[i]);
    else {
        raise(__LINE__, ERR_BadRequest);
        return;
    }
    // After a flush the bank stays closed, so fill handlers start no new frames until a frame size
    // is set again.
    k->frames_closed = 1;
}

extern "C" DataFrame *DIOQX01_read_frame(uint32_t slot, uint32_t bank, uint32_t kind)
{
    DioBoard *b = DIOQX01_get_board(slot);
    DioBank *k = b ? bank_of(b, bank, __LINE__) : nullptr;
    if (!k)
        return nullptr;
    uint32_t i;
    if (kind == DIO_KIND_INPUT)
        return frame_take_full(k->input_queue, &k->input_sequence);
    if (DIOQX01_counter_index(kind, &i))
        return frame_take_full(k->counter_queue[i], &k->counter_sequence[i]);
    raise(__LINE__, ERR_BadRequest);
    return nullptr;
}

extern "C" DataFrame *DIOQX01_wait_frame(uint32_t slot, uint32_t bank, uint32_t kind, float timeout_seconds)
{
    uint32_t i;
    // Only counter kinds can be waited for. The input kind is rejected here, even though reading a
    // frame does accept it.
    if (!DIOQX01_counter_index(kind, &i)) {
        raise(__LINE__, ERR_BadRequest);
        return nullptr;
    }
    return boards::poll_frame(
        kSource, slot, boards::wait_polls(timeout_seconds, kWaitMs),
        [&] { return DIOQX01_read_frame(slot, bank, kind); },
        [&] {
            DioBoard *b = DIOQX01_get_board(slot);
            // The poll ends early once the board is gone or the bank no longer exists.
            return !b || bank >= b->bank_count;
        },
        __LINE__);
}

// ---- scales ----

extern "C" void DIOQX01_get_counter_scale(uint32_t slot, uint32_t bank, uint32_t kind, float *slope, float *offset)
{
    DioBoard *b = DIOQX01_get_board(slot);
    uint32_t i;
    // On any failure the slope and offset outputs are left untouched.
    if (!b || !bank_of(b, bank, __LINE__) || !counter_of(b, bank, kind, &i, __LINE__))
        return;
    *slope = b->banks[bank].slope[i];
    *offset = b->banks[bank].offset[i];
}

extern "C" DataFrame *DIOQX01_scale_counter_frame(uint32_t slot, uint32_t bank, uint32_t kind, DataFrame *frame)
{
    return convert_frame(slot, bank, kind, frame, false, __LINE__);
}

extern "C" DataFrame *DIOQX01_convert_counter_frame(uint32_t slot, uint32_t bank, uint32_t kind, DataFrame *frame)
{
    return convert_frame(slot, bank, kind, frame, true, __LINE__);
}

extern "C" void DIOQX01_load_channel_scaling(uint32_t mask, uint32_t selector)
{
    if (!selector_ok(selector, __LINE__))
        return;
    // Boards that are in the mask but have no settings record are reported as bad requests inside
    // each_recorded.
    each_recorded(mask, [&](uint32_t, DioBoard *b, Settings &s) {
        for (uint32_t bank = 0; bank < b->bank_count; bank++) {
            DioBank &k = b->banks[bank];
            uint32_t kinds = kinds_of(s, bank, selector);
            for (uint32_t i = 0; i < DIO_COUNTERS; i++) {
                if (!(kinds & counter_bit(i)))
                    continue;
                uint32_t mode = s.u32(bank, Settings::counter(i, DIO_CREC_MODE));
                // The unit comes from the setup mode: 0.2 for modes 1 and 3, 5000000 for mode 2,
                // the counter's configured rate for mode 4 and 1 for mode 5. Any other mode keeps
                // the old unit and mode, but the calibration below is still loaded.
                switch (mode) {
                case 1:
                case 3:
                    k.unit[i] = 0.2f;
                    break;
                case 2:
                    k.unit[i] = 5000000.0f;
                    break;
                case 4:
                    k.unit[i] = s.f32(bank, Settings::counter(i, DIO_CREC_RATE));
                    break;
                case 5:
                    k.unit[i] = 1.0f;
                    break;
                default:
                    break;
                }
                if (mode >= 1 && mode <= 5)
                    k.counter_modes[i] = mode;
                k.cal_slope[i] = s.f32(bank, Settings::cal(i, DIO_CAL_SLOPE));
                k.offset[i] = s.f32(bank, Settings::cal(i, DIO_CAL_OFFSET));
                // The slope is the unit times the calibration slope. For example, mode 1 with a
                // calibration slope of 2 gives 0.4.
                k.slope[i] = k.unit[i] * k.cal_slope[i];
            }
        }
    });
}

// ---- configuration ----

extern "C" void DIOQX01_configure_channels(uint32_t mask, uint32_t selector)
{
    if (!selector_ok(selector, __LINE__))
        return;
    bool switched = false;
    // First phase: each board still flagged for a full configure gets its banks' shutdown, input
    // and counter runs switched off once, and the flag is cleared. The 50 ms pause follows only if
    // some board was switched.
    each_slot(mask, [&](uint32_t slot) {
        DioBoard *b = DIOQX01_get_board(slot);
        if (!b || !b->full_configure)
            return;
        lock();
        for (uint32_t bank = 0; bank < b->bank_count; bank++) {
            send(slot, EXPMOD_DISCARD, "SET LUN=%s SHUTDOWN=OFF", k_banks[bank]);
            send(slot, EXPMOD_DISCARD, "SET LUN=%s INPUT_RUN=OFF", k_banks[bank]);
            if (!DIOQX01_bank_without_counters(b, bank))
                send(slot, EXPMOD_DISCARD, "SET LUN=%s PULSE_COUNTER_RUN=OFF", k_banks[bank]);
        }
        unlock();
        b->full_configure = 0;
        switched = true;
    });
    if (switched)
        e_sv_msleep(50);

    each_recorded(mask, [&](uint32_t slot, DioBoard *b, Settings &s) {
        for (uint32_t bank = 0; bank < b->bank_count; bank++) {
            DioBank &k = b->banks[bank];
            const char *lun = k_banks[bank];
            uint32_t kinds = kinds_of(s, bank, selector);
            k.output_mask = static_cast<uint16_t>(s.u32(bank, DIO_REC_OUTPUT_MASK) & 0xFFFFu);
            uint32_t threshold = s.u32(bank, DIO_REC_THRESHOLD);
            uint32_t excitation = s.u32(bank, DIO_REC_EXCITATION);
            // A threshold outside 1 to 4800 is reported as a bad request, but configuration still
            // goes on with it.
            if (threshold < 1 || threshold > 4800)
                raise(__LINE__, ERR_BadRequest);
            bool input = (kinds & DIO_KIND_INPUT) != 0;
            if (input) {
                k.input_divider = board_divider(s.u32(bank, DIO_REC_INPUT_DIVIDER));
                k.input_rate = s.f32(bank, DIO_REC_INPUT_RATE);
                k.input_decimation = s.u32(bank, DIO_REC_INPUT_DECIMATION);
            }
            bool counters = !DIOQX01_bank_without_counters(b, bank);
            bool any_counter = false;
            for (uint32_t i = 0; i < DIO_COUNTERS; i++) {
                if (!(kinds & counter_bit(i)))
                    continue;
                uint32_t divider = board_divider(s.u32(bank, Settings::counter(i, DIO_CREC_DIVIDER)));
                uint32_t decimation = s.u32(bank, Settings::counter(i, DIO_CREC_DECIMATION));
                // The first selected counter sets the bank's shared divider, rate and decimation.
                // Each later counter must have the same divider and decimation.
                if (!any_counter) {
                    k.counter_divider = divider;
                    k.counter_rate = s.f32(bank, Settings::counter(i, DIO_CREC_RATE));
                    k.counter_decimation = decimation;
                    any_counter = true;
                } else if (divider != k.counter_divider || decimation != k.counter_decimation) {
                    raise(__LINE__, ERR_BadRequest);
                }
                uint32_t mode = s.u32(bank, Settings::counter(i, DIO_CREC_MODE));
                if (!mode_matches(mode, s.u32(bank, DIO_REC_BOARD_MODE + 4 * i)))
                    raise(__LINE__, ERR_BadRequest);
                uint32_t source = s.u32(bank, DIO_REC_SOURCE + 4 * i);
                // A counter whose source line is one of the bank's outputs is rejected. Sources of
                // 16 or more are not checked.
                if (source < 16 && (k.output_mask & (1u << source)))
                    raise(__LINE__, ERR_BadRequest);
                if (decimation > 1)
                    raise(__LINE__, ERR_BadRequest);
                k.counter_modes[i] = mode;
            }

            // A bank that no bus board uses gets its excitation and its threshold, the latter sent
            // as five sixths of the setup value (2400 becomes 2000). A bank used by a bus must
            // keep excitation 12 and threshold 2500, and it must have no outputs on the bus's
            // lines: 0 to 3 for bus 0 and 4 to 7 for bus 1.
            int bus = bank_bus_use(slot, bank);
            lock();
            if (bus < 0) {
                send(slot, EXPMOD_DETACHED | EXPMOD_ERROR_RESET, "SET LUN=%s EXCITATION=%lu", lun,
                     static_cast<unsigned long>(excitation));
                send(slot, EXPMOD_DETACHED | EXPMOD_ERROR_RESET, "SET LUN=%s INPUT_THRESHOLD_VOLTAGE=%lu", lun,
                     static_cast<unsigned long>(threshold * 5 / 6));
            } else {
                if (excitation != 12 || threshold != 2500)
                    raise(__LINE__, ERR_BadRequest);
                if (k.output_mask & (bus == 0 ? 0x0Fu : 0xF0u))
                    raise(__LINE__, ERR_BadRequest);
            }
            unlock();
            lock();
            // Turns the sink off on every line that is not an output, skipping the four lines the
            // bus owns.
            for (uint32_t line = 0; line < 8; line++) {
                if ((bus == 0 && line < 4) || (bus == 1 && line >= 4))
                    continue;
                if (!(k.output_mask & (1u << line)))
                    write_sink(slot, bank, line, false);
            }
            unlock();

            lock();
            if (input)
                send(slot, EXPMOD_DETACHED | EXPMOD_ERROR_RESET, "SET LUN=%s INPUT_SAMPLE_RATE_DIVIDER=%lu", lun,
                     static_cast<unsigned long>(k.input_divider));
            if (counters) {
                if (any_counter)
                    send(slot, EXPMOD_DETACHED | EXPMOD_ERROR_RESET, "SET LUN=%s PULSE_COUNTER_SAMPLE_RATE_DIVIDER=%lu",
                         lun, static_cast<unsigned long>(k.counter_divider));
                // The sources and modes change while the master clock is held.
                bool held = sys_control_bit2 != 0;
                if (held)
                    sys_set_control(5);
                // The sources and modes are sent for every counter of the bank, not just the
                // selected ones.
                for (uint32_t i = 0; i < DIO_COUNTERS; i++)
                    send(slot, EXPMOD_DETACHED | EXPMOD_ERROR_RESET, "SET LUN=%s CHANNEL=%d PULSE_COUNTER_SOURCE=%lu",
                         lun, static_cast<int>(i),
                         static_cast<unsigned long>(s.u32(bank, DIO_REC_SOURCE + 4 * i)));
                for (uint32_t i = 0; i < DIO_COUNTERS; i++) {
                    uint32_t code = s.u32(bank, DIO_REC_BOARD_MODE + 4 * i);
                    send(slot, EXPMOD_DETACHED | EXPMOD_ERROR_RESET, "SET LUN=%s CHANNEL=%d PULSE_COUNTER_MODE=%s",
                         lun, static_cast<int>(i), code < 5 ? k_mode_words[code] : "OFF");
                }
                if (held)
                    sys_set_control(4);
            }
            unlock();
        }
        lock();
        for (uint32_t bank = 0; bank < b->bank_count; bank++) {
            // Reads each bank's output error with an error reset and discards the reply.
            e_Relation *r = expmod_sendf(static_cast<int>(slot), EXPMOD_ERROR_RESET, "GET LUN=%s NAME=OUTPUT_ERROR",
                                         k_banks[bank]);
            e_rel_free(r);
        }
        unlock();
    });
}

extern "C" void DIOQX01_enable_channels(uint32_t slot, uint32_t bank, uint32_t kind_mask)
{
    DioBoard *b = DIOQX01_get_board(slot);
    // Adds to the active kinds, whereas selecting channels replaces them.
    if (DioBank *k = b ? bank_of(b, bank, __LINE__) : nullptr)
        k->active_kinds |= kind_mask;
}

extern "C" void DIOQX01_select_channels(uint32_t mask, uint32_t selector)
{
    if (!selector_ok(selector, __LINE__))
        return;
    each_recorded(mask, [&](uint32_t, DioBoard *b, Settings &s) {
        for (uint32_t bank = 0; bank < b->bank_count; bank++)
            b->banks[bank].active_kinds = kinds_of(s, bank, selector);
    });
}

// ---- outputs ----

extern "C" void DIOQX01_init_outputs(uint32_t slot, uint32_t bank, uint32_t kind, uint32_t line_mask, uint32_t state)
{
    if (kind != DIO_KIND_OUTPUTS) {
        raise(__LINE__, ERR_BadRequest);
        return;
    }
    DIOQX01_set_outputs(slot, bank, line_mask, state);
}

extern "C" void DIOQX01_set_outputs(uint32_t slot, uint32_t bank, uint32_t line_mask, uint32_t state)
{
    DioBoard *b = DIOQX01_get_board(slot);
    DioBank *k = b ? bank_of(b, bank, __LINE__) : nullptr;
    if (!k)
        return;
    k->output_state = static_cast<uint16_t>(k->output_mask & ~state);
    uint32_t lines = line_mask & k->output_mask & 0xFFu;
    lock();
    for (uint32_t line = 0; line < 8; line++)
        if (lines & (1u << line))
            write_sink(slot, bank, line, (k->output_state & (1u << line)) != 0);
    unlock();
}

// ---- run ----

extern "C" void DIOQX01_start_channels(uint32_t mask, uint32_t mode)
{
    boards::start_boards(mask, mode, kSource, DIOQX01_get_board, [&](uint32_t slot, DioBoard *b) {
        for (uint32_t bank = 0; bank < b->bank_count; bank++) {
            DioBank &k = b->banks[bank];
            const char *lun = k_banks[bank];
            if (k.active_kinds & DIO_KIND_INPUT) {
                k.input_sequence = 0;
                k.input_countdown = 0;
                // Run mode 1 fills frames. Any other mode only captures the latest value for
                // sampling.
                k.input_handler = mode == 1 ? DIOQX01_fill_input : DIOQX01_capture_input;
                send(slot, EXPMOD_DETACHED | EXPMOD_ERROR_RESET, "SET LUN=%s TIMESTAMP_COUNTER=0", lun);
                send(slot, EXPMOD_ERROR_RESET | EXPMOD_DISCARD, "SET LUN=%s INPUT_PORT=%d INPUT_RUN=ON", lun,
                     static_cast<int>(bank));
            }
            if (DIOQX01_bank_without_counters(b, bank))
                continue;
            k.active_counter_count = 0;
            for (uint32_t i = 0; i < DIO_COUNTERS; i++) {
                if (!(k.active_kinds & counter_bit(i)))
                    continue;
                // Keeps a compact list of the active counters. For example, kind bits for counters
                // 0 and 2 give the list {0, 2} with a count of 2.
                k.active_counters[k.active_counter_count++] = i;
                k.counter_sequence[i] = 0;
            }
            k.counter_fill_position = 0;
            k.counter_countdown = 0;
            if (k.active_counter_count) {
                k.counter_handler = mode == 1 ? DIOQX01_fill_counters : DIOQX01_capture_counters;
                send(slot, EXPMOD_DETACHED | EXPMOD_ERROR_RESET, "SET LUN=%s TIMESTAMP_COUNTER=0", lun);
                // Counter data is sent on port 256 plus the bank, and input data on the bank
                // number itself.
                send(slot, EXPMOD_ERROR_RESET | EXPMOD_DISCARD, "SET LUN=%s PULSE_COUNTER_PORT=%d PULSE_COUNTER_RUN=ON",
                     lun, static_cast<int>(256 + bank));
            }
        }
    });
}

extern "C" void DIOQX01_stop_channels(uint32_t mask)
{
    boards::stop_boards(mask, DIOQX01_get_board, [](uint32_t slot, DioBoard *b) {
        for (uint32_t bank = 0; bank < b->bank_count; bank++) {
            DioBank &k = b->banks[bank];
            // Clearing the active kinds and going back to the ignore handlers means data still
            // arriving after the stop is dropped.
            k.active_kinds = 0;
            k.active_counter_count = 0;
            k.input_handler = DIOQX01_ignore_input;
            k.counter_handler = DIOQX01_ignore_counters;
            send(slot, EXPMOD_DETACHED | EXPMOD_ERROR_RESET, "SET LUN=%s INPUT_RUN=OFF", k_banks[bank]);
            if (!DIOQX01_bank_without_counters(b, bank))
                send(slot, EXPMOD_ERROR_RESET | EXPMOD_DISCARD, "SET LUN=%s PULSE_COUNTER_RUN=OFF", k_banks[bank]);
        }
    });
}

extern "C" void DIOQX01_sample_channels(uint32_t mask)
{
    float lowest = 1e11f;
    uint32_t boards = 0;
    each_slot(mask, [&](uint32_t slot) {
        DioBoard *b = DIOQX01_get_board(slot);
        if (!b)
            return;
        boards |= 1u << slot;
        for (uint32_t bank = 0; bank < b->bank_count; bank++) {
            DioBank &k = b->banks[bank];
            bool input = (k.active_kinds & DIO_KIND_INPUT) != 0;
            bool counters = (k.active_kinds & DIO_KIND_COUNTERS) != 0;
            // A bank with nothing active of a stream counts as already captured for that stream.
            // The wait uses the lowest rate among the active streams.
            k.input_captured = input ? 0 : 1;
            k.counters_captured = counters ? 0 : 1;
            if (input && k.input_rate < lowest)
                lowest = k.input_rate;
            if (counters && k.counter_rate < lowest)
                lowest = k.counter_rate;
        }
    });
    // A mask without a DIO board has nothing to wait for.
    if (!boards)
        return;
    // The wait ends once every bank of every board in the mask has captured both its input and its
    // counters.
    boards::await_samples(kSource, boards, lowest, kWaitMs, [](uint32_t slot) {
        auto *b = static_cast<DioBoard *>(Sys_SlotArray[slot].object);
        for (uint32_t bank = 0; bank < b->bank_count; bank++)
            if (!b->banks[bank].input_captured || !b->banks[bank].counters_captured)
                return false;
        return true;
    });
}

// ---- values ----

extern "C" uint16_t DIOQX01_get_input_state(uint32_t slot, uint32_t bank, uint32_t kind)
{
    DioBoard *b = DIOQX01_get_board(slot);
    DioBank *k = b ? bank_of(b, bank, __LINE__) : nullptr;
    if (!k)
        return 0;
    if (kind != DIO_KIND_INPUT) {
        raise(__LINE__, ERR_BadRequest);
        return 0;
    }
    return k->last_input;
}

extern "C" float DIOQX01_get_counter_value(uint32_t slot, uint32_t bank, uint32_t kind)
{
    DioBoard *b = DIOQX01_get_board(slot);
    uint32_t i;
    if (!b || !bank_of(b, bank, __LINE__) || !counter_of(b, bank, kind, &i, __LINE__))
        return 0;
    bool ok;
    // Reports the value in units only, without the calibration slope or offset.
    float v = counter_units(b->banks[bank], i, b->banks[bank].last_counts[i], true, &ok);
    if (!ok)
        raise(__LINE__, ERR_BadRequest);
    return v;
}

extern "C" void DIOQX01_unscale_value(uint32_t slot, uint32_t bank, uint32_t kind, float *value)
{
    DioBoard *b = DIOQX01_get_board(slot);
    uint32_t i;
    if (!b || !bank_of(b, bank, __LINE__) || !counter_of(b, bank, kind, &i, __LINE__))
        return;
    const DioBank &k = b->banks[bank];
    *value = (*value - k.offset[i]) / k.cal_slope[i];
}

extern "C" void DIOQX01_clear_counter(uint32_t slot, uint32_t bank, uint32_t kind)
{
    DioBoard *b = DIOQX01_get_board(slot);
    uint32_t i;
    if (!b || !bank_of(b, bank, __LINE__) || !counter_of(b, bank, kind, &i, __LINE__))
        return;
    lock();
    send(slot, EXPMOD_ERROR_RESET | EXPMOD_DISCARD, "SET LUN=%s CHANNEL=%d PULSE_COUNTER_REGISTER=0", k_banks[bank],
         static_cast<int>(i));
    unlock();
}

extern "C" void DIOQX01_zero_channels(uint32_t mask)
{
    // Zeroing loads scaling with selector 2, clears the registers of mode 5 counters, takes one
    // sample through the run operations, and then sets each offset.
    DIOQX01_load_channel_scaling(mask, 2);
    each_recorded(mask, [&](uint32_t slot, DioBoard *b, Settings &s) {
        for (uint32_t bank = 0; bank < b->bank_count; bank++) {
            uint32_t kinds = kinds_of(s, bank, 2);
            for (uint32_t i = 0; i < DIO_COUNTERS; i++)
                if ((kinds & counter_bit(i)) && s.u32(bank, Settings::counter(i, DIO_CREC_MODE)) == 5)
                    DIOQX01_clear_counter(slot, bank, counter_bit(i));
        }
    });
    boards::sample_zero_channels(mask, k_run);
    each_recorded(mask, [&](uint32_t slot, DioBoard *b, Settings &s) {
        for (uint32_t bank = 0; bank < b->bank_count; bank++) {
            uint32_t kinds = kinds_of(s, bank, 2);
            if (DIOQX01_bank_without_counters(b, bank))
                continue;
            for (uint32_t i = 0; i < DIO_COUNTERS; i++) {
                if (!(kinds & counter_bit(i)))
                    continue;
                float value = DIOQX01_get_counter_value(slot, bank, counter_bit(i));
                float zero = s.f32(bank, Settings::counter(i, DIO_CREC_ZERO));
                // The offset is written into the settings record, not the bank, so that the zero
                // value is read back. For example, zero 0, value 10 and calibration slope 2 give
                // -20.
                s.put_f32(bank, Settings::cal(i, DIO_CAL_OFFSET), zero - value * b->banks[bank].cal_slope[i]);
            }
        }
    });
}

// ---- recorder interface and GPS clock ----

BOARD_RECORDER_OPERATIONS(DIOQX01, DIOQX01_get_board, kSource)

extern "C" void DIOQX01_stop_gps_timing(int slot, uint16_t quick)
{
    if (slot >= 0 && DIOQX01_get_board(static_cast<uint32_t>(slot)))
        boards::gps_timing_stop(static_cast<uint32_t>(slot), quick);
}

// ---- data ----

extern "C" void DIOQX01_ignore_input(DioBoard *, uint32_t, uint32_t, const void *) {}
// Installed while a bank is stopped, so arriving data is discarded.
extern "C" void DIOQX01_ignore_counters(DioBoard *, uint32_t, uint32_t, const void *) {}

extern "C" void DIOQX01_fill_input(DioBoard *b, uint32_t bank, uint32_t bytes, const void *data)
{
    DioBank &k = b->banks[bank];
    // Input samples are 2 bytes each and are queued through the bank's shared fill state,
    // decimation and countdown.
    boards::fill_samples({&k.input_fill, k.input_queue, k.frames_closed, k.input_frame_size, k.input_decimation,
                           &k.input_countdown},
                          2, static_cast<const uint8_t *>(data), bytes);
}

extern "C" void DIOQX01_capture_input(DioBoard *b, uint32_t bank, uint32_t bytes, const void *data)
{
    DioBank &k = b->banks[bank];
    if (k.input_captured || bytes < 2)
        return;
    // Takes the last whole 2-byte sample of the first packet after sampling was requested. For
    // example, 7 bytes gives (7 & ~1) - 2 = 4, so bytes 4 and 5 are used.
    memcpy(&k.last_input, static_cast<const uint8_t *>(data) + (bytes & ~1u) - 2, 2);
    k.input_captured = 1;
}

extern "C" void DIOQX01_capture_counters(DioBoard *b, uint32_t bank, uint32_t scans, const void *data)
{
    DioBank &k = b->banks[bank];
    if (k.counters_captured || scans == 0)
        return;
    const auto *p = static_cast<const uint8_t *>(data);
    for (uint32_t n = 0; n < k.active_counter_count; n++) {
        uint32_t i = k.active_counters[n];
        // Only the first scan is read, and counter i's count sits at byte 4*i of it.
        memcpy(&k.last_counts[i], p + 4 * i, 4);
    }
    k.counters_captured = 1;
}

// The active counters' frames fill in step, one count each per scan; the shared position
// decides when they are full together.
extern "C" void DIOQX01_fill_counters(DioBoard *b, uint32_t bank, uint32_t scans, const void *data)
{
    DioBank &k = b->banks[bank];
    const auto *p = static_cast<const uint8_t *>(data);
    for (uint32_t s = 0; s < scans; s++, p += DIO_SCAN_SIZE) {
        // The point at which frames are queued is the shared capacity or, if that is 0, the
        // capacity of the first frame in use. For example, with a shared capacity of 100 and
        // frames of 100 and 150 samples, both are queued after 100 scans.
        uint32_t limit = k.counter_frame_capacity;
        bool any = false, full = false;
        for (uint32_t n = 0; n < k.active_counter_count; n++) {
            uint32_t i = k.active_counters[n];
            DataFrame *f = k.counter_fill[i];
            if (!f) {
                // A counter with no frame gets a new one only while frames are open and its size
                // is set. Otherwise it is skipped for this scan.
                if (k.frames_closed || k.counter_frame_size[i] == 0)
                    continue;
                f = frame_new(k.counter_frame_size[i], 4, 0);
                if (!f)
                    continue;
                k.counter_fill[i] = f;
            }
            if (!limit)
                limit = f->capacity;
            if (f->count < f->capacity) {
                memcpy(static_cast<uint8_t *>(f->samples) + 4 * static_cast<size_t>(f->count), p + 4 * i, 4);
                f->count++;
            }
            full = full || f->count >= f->capacity;
            any = true;
        }
        // When no active counter has a frame, the rest of the scans are dropped.
        if (!any)
            return;
        if (++k.counter_fill_position >= limit || full) {
            for (uint32_t n = 0; n < k.active_counter_count; n++) {
                uint32_t i = k.active_counters[n];
                if (DataFrame *f = k.counter_fill[i]) {
                    // A frame larger than the shared capacity is handed on short; the
                    // reader counts it full, so its unfilled samples must read as 0.
                    if (f->count < f->capacity)
                        memset(static_cast<uint8_t *>(f->samples) + 4 * static_cast<size_t>(f->count), 0,
                               4 * static_cast<size_t>(f->capacity - f->count));
                    list_append(k.counter_queue[i], f);
                    k.counter_fill[i] = nullptr;
                }
            }
            k.counter_fill_position = 0;
        }
    }
}

extern "C" void DIOQX01_handle_input_data(uint32_t slot, uint32_t bank, const void *data, int bytes)
{
    DioBoard *b = DIOQX01_get_board(slot);
    // The bank comes from the board's port: one beyond the banks indexes nothing.
    if (!b || bank >= b->bank_count || bytes <= 0 || !data)
        return;
    // The byte count is cut to 16 bits when it is passed to the handler.
    b->banks[bank].input_handler(b, bank, static_cast<uint16_t>(bytes), data);
}

extern "C" void DIOQX01_handle_counter_data(uint32_t slot, uint32_t bank, const void *data, int bytes)
{
    DioBoard *b = DIOQX01_get_board(slot);
    if (!b || bank >= b->bank_count || bytes < 0 || !data)
        return;
    // A trailing partial scan is logged and reported, but the whole scans before it are still
    // passed on. Zero bytes passes zero scans.
    if (bytes % DIO_SCAN_SIZE != 0) {
        sys_logf(1, "Incomplete Pulse Counter scan, size = %d", bytes);
        raise(__LINE__, ERR_Internal);
    }
    b->banks[bank].counter_handler(b, bank, static_cast<uint32_t>(bytes) / DIO_SCAN_SIZE, data);
}
