// What every board module does alike: find its board object in a slot, report a fault under
// its own source name, read its slot's setup record, take the server lock around commands,
// let the main loop run while it waits, and speak to the board over its command channel.
// A board module keeps only what its board does differently.
#pragma once

#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "vesk/e_rel.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace boards {

// A default argument of __builtin_LINE() is the caller's line (std::source_location is
// not in every compiler the tree builds with: the fuzz build's clang lacks it).

// A fault of a board operation: the log names the module's source and the line of the
// operation that was called (the caller's line when a core routine reports for it).
inline void report(const char *source, uint32_t flag, unsigned long line = __builtin_LINE())
{
    sys_report_error(line, source, flag);
}

// A record whose self pointer is not its own address.
inline void report_mismatch(const char *source, const void *self, const void *record, unsigned long line)
{
    sys_error_at(line, source);
    sys_log_mismatch(reinterpret_cast<unsigned long>(self), reinterpret_cast<unsigned long>(record));
    sys_set_flags(SYS_ERROR_FLAGS, ERR_Internal);
}

// The board object of a slot of a kind the module drives; null (after the report) when the
// slot is out of range, of another kind or without its object, or the object is broken.
template <class Board, class KindOk>
Board *board_of(uint32_t slot, KindOk kind_ok, const char *source, unsigned long line = __builtin_LINE())
{
    if (slot >= SYS_SLOT_COUNT) {
        report(source, ERR_InvalidConnector, line);
        return nullptr;
    }
    const BoardSlot &s = Sys_SlotArray[slot];
    auto *b = static_cast<Board *>(s.object);
    if (!kind_ok(s.kind) || !b) {
        report(source, ERR_InvalidConnector, line);
        return nullptr;
    }
    if (b->self != b) {
        report_mismatch(source, b->self, b, line);
        return nullptr;
    }
    return b;
}

// A new zeroed board object for a slot of a kind the module drives, its self pointer set;
// null (after the report) for any other slot or when there is no memory. The module puts it
// in the slot once it is made.
template <class Board, class KindOk>
Board *new_board(uint32_t slot, KindOk kind_ok, const char *source, unsigned long line = __builtin_LINE())
{
    if (slot >= SYS_SLOT_COUNT || !kind_ok(Sys_SlotArray[slot].kind)) {
        report(source, ERR_InvalidConnector, line);
        return nullptr;
    }
    auto *b = static_cast<Board *>(calloc(1, sizeof(Board)));
    if (!b) {
        report(source, ERR_Memory, line);
        return nullptr;
    }
    b->self = b;
    return b;
}

// A field of the slot's row of the hardware data base into out (size bytes, always ended),
// or fallback when the row has none.
void row_text(const BoardSlot &s, const char *name, char *out, size_t size, const char *fallback);

// The identity a board module reports of its board: its version and serial texts (whole
// fields), 0 where the protocol keeps a place it no longer uses, and the slot's board number.
// Null arguments are not wanted.
template <class Board>
void board_identity(const Board *b, uint32_t slot, char *version, char *serial, uint16_t *zero, uint16_t *number)
{
    if (version)
        memcpy(version, b->version, sizeof b->version);
    if (serial)
        memcpy(serial, b->serial, sizeof b->serial);
    if (zero)
        *zero = 0;
    if (number)
        *number = Sys_SlotArray[slot].info;
}

// Boards of the mask (bit n for slot n) in ascending order.
template <typename F> void each_slot(uint32_t mask, F f)
{
    for (uint32_t slot = 0; slot < SYS_SLOT_COUNT; slot++)
        if (mask & (1u << slot))
            f(slot);
}

// Each board of the mask that get(slot) finds, with the settings record need(slot, board)
// gives it; a board without its record is left (need has reported it).
template <class Get, class Need, class F> void each_recorded(uint32_t mask, Get get, Need need, F f)
{
    each_slot(mask, [&](uint32_t slot) {
        auto *b = get(slot);
        if (!b)
            return;
        auto s = need(slot, b);
        if (!s)
            return;
        f(slot, b, s);
    });
}

// The window a channel is centred on, from the range in volts its setup asks for (in either
// order): scaled by the excitation (1 where the channel is not ratiometric), clamped to what
// the board reaches by clamp(&low, &high), and widened by 1 % about its middle.
template <class Clamp> void centre_window(float lo, float hi, float excitation, Clamp clamp, float *low, float *high)
{
    if (lo > hi) {
        const float t = lo;
        lo = hi;
        hi = t;
    }
    lo *= excitation;
    hi *= excitation;
    clamp(&lo, &hi);
    const float mid = (hi + lo) / 2, half = (hi - lo) * 0.505f;
    *low = mid - half;
    *high = mid + half;
}

// The server lock, which a board command holds while it waits for the board's answer.
void lock();
void unlock();

// Starts each board of the mask that get(slot) finds in a run mode: 1 fills frames, 2 takes
// one sample at a time; start(slot, board) gives the board its commands under the server
// lock. Any other mode is a bad request of each board, which stays as it is.
template <class Get, class Start>
void start_boards(uint32_t mask, uint32_t mode, const char *source, Get get, Start start,
                  unsigned long line = __builtin_LINE())
{
    each_slot(mask, [&](uint32_t slot) {
        auto *b = get(slot);
        if (!b)
            return;
        if (mode != 1 && mode != 2) {
            report(source, ERR_BadRequest, line);
            return;
        }
        b->run_mode = mode;
        lock();
        start(slot, b);
        unlock();
    });
}

// The run operations of a module whose boards start over their command channel.
struct RunOps {
    void (*select)(uint32_t mask, uint32_t selector);
    void (*start)(uint32_t mask, uint32_t mode);
    void (*sample)(uint32_t mask);
    void (*stop)(uint32_t mask);
};

// Starts the boards of the mask in the mode together: the master clock is held while each
// is started.
void start_synchronised(uint32_t mask, uint32_t mode, const RunOps &ops);

// The measure of a zero: the boards of the mask run the channels of their selector 2 from
// a synchronised start until each has taken one sample, and stop.
void sample_zero_channels(uint32_t mask, const RunOps &ops);

// Stops each board of the mask that get(slot) finds: out of its run mode, stop(slot, board)
// gives it its commands under the server lock.
template <class Get, class Stop> void stop_boards(uint32_t mask, Get get, Stop stop)
{
    each_slot(mask, [&](uint32_t slot) {
        auto *b = get(slot);
        if (!b)
            return;
        b->run_mode = 0;
        lock();
        stop(slot, b);
        unlock();
    });
}
// One pass of the main loop, for a module that waits on the board's data.
void yield_pass();

bool clock_8192();
// The master sample clock in Hz.
unsigned long master_clock();
// Clock divider fields of a setup count timing clock ticks; the boards count master clock
// ticks.
uint32_t board_divider(uint32_t field);

// A command to the board whose answer is not wanted.
void send(uint32_t slot, int flags, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// The board answered with an error number other than "OK".
bool refused(const e_Relation *answer);
// Selector 1 or 2 of a setup's channel masks; else a bad request.
bool selector_ok(uint32_t selector, const char *source, unsigned long line = __builtin_LINE());

// A slot's setup record on the RAM disk ("\system\.<slot name>"), read and written in place
// with explicit sizes.
struct SlotRecord {
    uint8_t *p = nullptr;
    uint32_t size = 0;
    uint32_t u32(uint32_t at) const
    {
        uint32_t v;
        memcpy(&v, p + at, 4);
        return v;
    }
    uint16_t u16(uint32_t at) const
    {
        uint16_t v;
        memcpy(&v, p + at, 2);
        return v;
    }
    float f32(uint32_t at) const
    {
        float v;
        memcpy(&v, p + at, 4);
        return v;
    }
    void put_f32(uint32_t at, float v) const { memcpy(p + at, &v, 4); }
};

// The record of a slot; empty when the slot has no name or no record.
SlotRecord slot_record(uint32_t slot);

// A board's view of its record (a SlotRecord that says, as a bool, whether the record holds
// the whole layout of that board); when it does not, "<module>: slot <n> has no <what>
// settings record" is logged and the request is a bad one.
template <class Settings>
Settings need_record(uint32_t slot, Settings s, const char *module, const char *what, const char *source,
                     unsigned long line = __builtin_LINE())
{
    static_cast<SlotRecord &>(s) = slot_record(slot);
    if (!s) {
        sys_logf(1, "%s: slot %u has no %s settings record", module, slot, what);
        report(source, ERR_BadRequest, line);
    }
    return s;
}

} // namespace boards
