// The channel frames of the board modules: each channel fills frames of its board's samples,
// full frames wait in the channel's queue until the run (or the ControlPanel) takes them,
// numbered in turn. Every board record names its frame fields alike (frame_size, queue,
// fill and sequence per channel, frames_closed for the board), so one core serves them all:
// the slot and channel checks, the frame the caller hands in, reads and waits, the flush,
// the scales, the fillers and the wait for one sample of each board.
#pragma once

#include "board.h"

#include "applcatn/frame.h"
#include "vbus/e_server.h"
#include "vbus/filter.h"

#include <stdint.h>
#include <string.h>

namespace boards {

// A board's waits poll this often.
constexpr int kPollMs = 50;

// Polls of a wait for a frame: the time-out and the module's margin.
inline unsigned wait_polls(float timeout_seconds, int margin_ms)
{
    const unsigned ms = timeout_seconds > 0 ? static_cast<unsigned>(timeout_seconds * 1000.0f) : 0;
    return (ms + static_cast<unsigned>(margin_ms)) / kPollMs;
}

// A wait for the slot's board that ran out.
inline void report_time_out(const char *source, uint32_t slots, unsigned long line)
{
    sys_error_at(line, source);
    sys_log_bad_slots(slots);
    sys_set_flags(SYS_ERROR_FLAGS, ERR_TimeOut);
}

// Waits for read() to give a frame, letting the main loop run between tries; gives up
// quietly once ended() says the frame can no longer come, with a time-out after the polls.
template <class Read, class Ended>
DataFrame *poll_frame(const char *source, uint32_t slot, unsigned polls, Read read, Ended ended, unsigned long line)
{
    for (unsigned i = 0; i < polls; i++) {
        if (DataFrame *f = read())
            return f;
        if (ended())
            return nullptr;
        yield_pass();
        e_sv_msleep(kPollMs);
    }
    report_time_out(source, slot < 32 ? 1u << slot : 0, line);
    return nullptr;
}

// Lets the main loop run until taken(slot) holds for every board of the mask, for the period
// of the rate and the module's margin; true when each took its sample. A mask without a
// board is a bad request; boards that never take their sample, a time-out.
template <class Taken>
bool await_samples(const char *source, uint32_t boards, float rate, int margin_ms, Taken taken,
                   unsigned long line = __builtin_LINE())
{
    if (!boards) {
        report(source, ERR_BadRequest, line);
        return false;
    }
    // A rate of 0 (or none) has no period to wait beyond the margin.
    const double period = rate > 0 ? 1.0 / rate : 0.0;
    const unsigned whole = period < 4e6 ? static_cast<unsigned>(period) : 4000000u;
    const unsigned polls = (whole * 1000u + static_cast<unsigned>(margin_ms)) / kPollMs;
    for (unsigned i = 0; i < polls; i++) {
        yield_pass();
        each_slot(boards, [&](uint32_t slot) {
            if (taken(slot))
                boards &= ~(1u << slot);
        });
        if (!boards)
            return true;
        e_sv_msleep(kPollMs);
    }
    report_time_out(source, boards, line);
    return false;
}

// A frame the caller hands in for a channel to fill; none, or one whose self pointer is
// wrong, is refused after the report.
inline bool frame_ok(const DataFrame *frame, const char *source, unsigned long line)
{
    if (!frame) {
        report(source, ERR_BadRequest, line);
        return false;
    }
    if (frame->self != frame) {
        report_mismatch(source, frame->self, frame, line);
        return false;
    }
    return true;
}

// The channel fills frame from now on; the frame it was filling is freed.
inline void put_fill(DataFrame **fill, DataFrame *frame)
{
    if (*fill && *fill != frame)
        frame_free(*fill);
    *fill = frame;
}

// A board whose scans are no longer taken after a data error, met while waiting for its
// sample: said once, and not waited for (true, as if taken).
inline bool data_error_ends_wait(const char *source, uint32_t slot, unsigned long line = __builtin_LINE())
{
    sys_error_at(line, source);
    sys_log_bad_slots(1u << slot);
    sys_set_flags(SYS_ERROR_FLAGS, ERR_RingBufInvalid);
    return true;
}

// Takes one sample on each board of the mask that get(slot) finds: ready(board) readies the
// board for it and gives the rate it samples at, and the wait (as await_samples) is for the
// lowest rate.
template <class Get, class Ready, class Taken>
bool sample_boards(const char *source, uint32_t mask, int margin_ms, Get get, Ready ready, Taken taken,
                   unsigned long line = __builtin_LINE())
{
    uint32_t boards = 0;
    float lowest = 1e11f;
    each_slot(mask, [&](uint32_t slot) {
        auto *b = get(slot);
        if (!b)
            return;
        boards |= 1u << slot;
        const float rate = ready(b);
        if (rate < lowest)
            lowest = rate;
    });
    return await_samples(source, boards, lowest, margin_ms, taken, line);
}

// Where the samples of one channel go.
struct FillTarget {
    DataFrame **fill;
    List *queue;
    uint16_t closed;
    uint32_t frame_size;
    uint32_t decimation;
    uint32_t *countdown;
};

// Samples of one size into the channel's fill frame: one block copy without decimation, else
// one sample kept in every `decimation`; full frames go to the queue.
inline void fill_samples(const FillTarget &t, uint32_t size, const uint8_t *p, uint32_t bytes)
{
    bytes -= bytes % size;
    while (bytes > 0) {
        DataFrame *f = *t.fill;
        if (!f) {
            if (t.closed || t.frame_size == 0)
                return;
            f = frame_new(t.frame_size, size, 0);
            if (!f)
                return;
            *t.fill = f;
        }
        auto *dst = static_cast<uint8_t *>(f->samples);
        uint32_t used;
        if (t.decimation < 2) {
            uint32_t room = (f->capacity - f->count) * size;
            used = bytes < room ? bytes : room;
            memcpy(dst + static_cast<size_t>(f->count) * size, p, used);
            f->count += used / size;
        } else {
            used = 0;
            while (used < bytes && f->count < f->capacity) {
                if (*t.countdown == 0) {
                    memcpy(dst + static_cast<size_t>(f->count) * size, p + used, size);
                    f->count++;
                    *t.countdown = t.decimation - 1;
                } else {
                    (*t.countdown)--;
                }
                used += size;
            }
        }
        p += used;
        bytes -= used;
        if (f->count >= f->capacity) {
            list_append(t.queue, f);
            *t.fill = nullptr;
        }
    }
}

// A block of int16 counts of one channel of a board that decimates each channel on its own.
template <class Board> void fill_counts(Board *b, uint32_t ch, uint32_t bytes, const void *data)
{
    fill_samples({&b->fill[ch], b->queue[ch], b->frames_closed, b->frame_size[ch], b->decimation[ch], &b->countdown[ch]},
                 2, static_cast<const uint8_t *>(data), bytes);
}

// One int16 count onto a channel's frames of a board that splits scans; full frames go to
// the queue. False when the frames are closed (or no frame could be had).
template <class Board> bool append_count(Board *b, uint32_t ch, int16_t count)
{
    DataFrame *f = b->fill[ch];
    if (!f) {
        if (b->frames_closed || b->frame_size[ch] == 0)
            return false;
        f = frame_new(b->frame_size[ch], 2, 0);
        if (!f)
            return false;
        b->fill[ch] = f;
    }
    static_cast<int16_t *>(f->samples)[f->count] = count;
    if (++f->count >= f->capacity) {
        list_append(b->queue[ch], f);
        b->fill[ch] = nullptr;
    }
    return true;
}

// The boards whose scans come through their slot's reader device (the high- and low-level
// boards) run the channels of their active mask, each flagged in running[].

// The channels of the active mask run from a start, their frames numbered from 0 again.
template <class Board, size_t N> void start_running(Board *b, uint16_t (&running)[N])
{
    for (uint32_t ch = 0; ch < N; ch++) {
        running[ch] = (b->active_mask >> ch) & 1u;
        if (running[ch])
            b->sequence[ch] = 0;
    }
}

// The reader stops, and with it the run and every channel.
template <class Board, size_t N> void stop_running(Board *b, uint32_t slot, uint16_t (&running)[N])
{
    sys_slot_device_stop(static_cast<int>(slot));
    b->run_mode = 0;
    b->active_mask = 0;
    memset(running, 0, sizeof running);
}

// After a reset the board needs its reader run for a moment before its scans are good; the
// module drops the scans that run left.
inline void prime_reader(uint32_t slot)
{
    sys_slot_device_start(static_cast<int>(slot));
    e_sv_msleep(10);
    sys_slot_device_stop(static_cast<int>(slot));
}

// A new frame of int16 counts scaled to floats; count and sequence kept.
DataFrame *scale_counts(const DataFrame *frame, float slope, float offset);
// A new int8 frame of the high byte of each int16 count; count and sequence kept.
DataFrame *counts_to_int8(const DataFrame *frame);

// Takes count scans of a data source's queue (popping each) for a board whose handler runs
// on whole scans: the scans before the zero clock are skipped, scans shorter than need are
// dropped (said once, as "<module>: slot <n>: ..."), every decimation-th goes to the
// handler, and after a data error none.
template <class Board>
void take_scans(Board *b, uint32_t &skip, uint32_t slot, int count, e_DataQueue *queue, int need, const char *module)
{
    for (int i = 0; i < count; i++) {
        const uint8_t *scan = dataq_scan(queue, 0);
        if (!scan)
            return;
        if (b->data_error) {
            // Nothing more is used until the next start.
        } else if (skip > 0) {
            skip--;
        } else if (queue->framesize < need) {
            static bool told = false;
            if (!told) {
                told = true;
                sys_logf(1, "%s: slot %u: scans of %d bytes cannot hold %d, dropped", module, slot, queue->framesize,
                         need);
            }
        } else if (b->decimation < 2) {
            b->handler(b, scan);
        } else if (b->countdown == 0) {
            b->countdown = b->decimation - 1;
            b->handler(b, scan);
        } else {
            b->countdown--;
        }
        dataq_pop_scan(queue);
    }
}

// What a board module tells the channel-frame core. A module's traits derive from this and
// give Board, kSource (its name in reports), kWaitMs (the margin of a wait for a frame) and
// board(slot) (its checked board of a slot); the rest they give only where they differ.
template <class B> struct FrameTraits {
    using Board = B;
    static uint32_t channels(const B *b) { return b->channel_count; }
    // A frame handed in for a channel.
    static void took_frame(B *, const DataFrame *) {}
    // A board that stopped delivering after a data error: its frames are refused, its waits end.
    static bool halted(const B *) { return false; }
    static void refuse(uint32_t) {}
};

// The channel-frame operations of a board module, each checking the slot and channel first.
// The engineering scale is kSlope and kOffset; boards of int16 counts also have the second
// set, kSlope2 and kOffset2.
template <class T> struct ChannelFrames {
    using Board = typename T::Board;

    // The board of the slot with the channel checked; null after the report.
    static Board *board(uint32_t slot, uint32_t ch, unsigned long line)
    {
        Board *b = T::board(slot);
        if (!b)
            return nullptr;
        if (ch >= T::channels(b)) {
            report(T::kSource, ERR_BadRequest, line);
            return nullptr;
        }
        return b;
    }

    static void set_size(uint32_t slot, uint32_t ch, uint32_t samples, unsigned long line = __builtin_LINE())
    {
        if (Board *b = board(slot, ch, line)) {
            b->frame_size[ch] = samples;
            b->frames_closed = 0;
        }
    }

    // The caller's empty frame for the channel to fill; one it filled before is freed.
    static void set_frame(uint32_t slot, uint32_t ch, DataFrame *frame, unsigned long line = __builtin_LINE())
    {
        Board *b = board(slot, ch, line);
        if (!b)
            return;
        if (!frame_ok(frame, T::kSource, line))
            return;
        put_fill(&b->fill[ch], frame);
        T::took_frame(b, frame);
    }

    static DataFrame *read(uint32_t slot, uint32_t ch, unsigned long line = __builtin_LINE())
    {
        Board *b = board(slot, ch, line);
        if (!b)
            return nullptr;
        if (T::halted(b)) {
            T::refuse(slot);
            return nullptr;
        }
        return frame_take_full(b->queue[ch], &b->sequence[ch]);
    }

    static DataFrame *wait(uint32_t slot, uint32_t ch, float timeout_seconds, unsigned long line = __builtin_LINE())
    {
        return poll_frame(
            T::kSource, slot, wait_polls(timeout_seconds, T::kWaitMs), [&] { return read(slot, ch, line); },
            [&] {
                const Board *b = T::board(slot);
                return !b || ch >= T::channels(b) || T::halted(b);
            },
            line);
    }

    // Frees the channel's queue and fill frame; no frames are made until a size is set again.
    static void flush(uint32_t slot, uint32_t ch, unsigned long line = __builtin_LINE())
    {
        if (Board *b = board(slot, ch, line)) {
            frame_drop_all(b->queue[ch], &b->fill[ch]);
            b->frames_closed = 1;
        }
    }

    static void get_scale(uint32_t slot, uint32_t ch, float *slope, float *offset, unsigned long line = __builtin_LINE())
    {
        const Board *b = board(slot, ch, line);
        if (!b)
            return;
        if (slope)
            *slope = (b->*T::kSlope)[ch];
        if (offset)
            *offset = (b->*T::kOffset)[ch];
    }

    // A new frame of floats of a frame of the channel's counts, scaled with set 1 or 2.
    static DataFrame *scale_frame(uint32_t slot, uint32_t ch, uint32_t set, const DataFrame *frame,
                                  unsigned long line = __builtin_LINE())
    {
        const Board *b = board(slot, ch, line);
        if (!b)
            return nullptr;
        if ((set != 1 && set != 2) || !frame) {
            report(T::kSource, ERR_BadRequest, line);
            return nullptr;
        }
        return set == 1 ? scale_counts(frame, (b->*T::kSlope)[ch], (b->*T::kOffset)[ch])
                        : scale_counts(frame, (b->*T::kSlope2)[ch], (b->*T::kOffset2)[ch]);
    }

    static DataFrame *frame_to_int8(uint32_t slot, uint32_t ch, const DataFrame *frame,
                                    unsigned long line = __builtin_LINE())
    {
        if (!board(slot, ch, line))
            return nullptr;
        if (!frame) {
            report(T::kSource, ERR_BadRequest, line);
            return nullptr;
        }
        return counts_to_int8(frame);
    }
};

} // namespace boards

// The exported channel-frame operations of the board module whose names begin with PREFIX,
// as its header declares them: PREFIX_set_channel_frame_size, _set_channel_frame,
// _read_frame, _wait_frame, _flush_channel and _get_channel_scale, each a call into
// CHANNELS (its ChannelFrames). Their faults are reported at the line that names them.
#define BOARD_CHANNEL_FRAME_OPERATIONS(PREFIX, CHANNELS)                                                  \
    extern "C" void PREFIX##_set_channel_frame_size(uint32_t slot, uint32_t channel, uint32_t samples)    \
    {                                                                                                     \
        CHANNELS::set_size(slot, channel, samples);                                                       \
    }                                                                                                     \
    extern "C" void PREFIX##_set_channel_frame(uint32_t slot, uint32_t channel, DataFrame *frame)         \
    {                                                                                                     \
        CHANNELS::set_frame(slot, channel, frame);                                                        \
    }                                                                                                     \
    extern "C" DataFrame *PREFIX##_read_frame(uint32_t slot, uint32_t channel)                            \
    {                                                                                                     \
        return CHANNELS::read(slot, channel);                                                             \
    }                                                                                                     \
    extern "C" DataFrame *PREFIX##_wait_frame(uint32_t slot, uint32_t channel, float timeout_seconds)     \
    {                                                                                                     \
        return CHANNELS::wait(slot, channel, timeout_seconds);                                            \
    }                                                                                                     \
    extern "C" void PREFIX##_flush_channel(uint32_t slot, uint32_t channel)                               \
    {                                                                                                     \
        CHANNELS::flush(slot, channel);                                                                   \
    }                                                                                                     \
    extern "C" void PREFIX##_get_channel_scale(uint32_t slot, uint32_t channel, float *slope, float *offset) \
    {                                                                                                     \
        CHANNELS::get_scale(slot, channel, slope, offset);                                                \
    }

// The exported operations on frames of counts of such a module: PREFIX_scale_frame (set 1
// or 2) and PREFIX_frame_to_int8.
#define BOARD_COUNT_FRAME_OPERATIONS(PREFIX, CHANNELS)                                                    \
    extern "C" DataFrame *PREFIX##_scale_frame(uint32_t slot, uint32_t channel, uint32_t set, DataFrame *frame) \
    {                                                                                                     \
        return CHANNELS::scale_frame(slot, channel, set, frame);                                          \
    }                                                                                                     \
    extern "C" DataFrame *PREFIX##_frame_to_int8(uint32_t slot, uint32_t channel, DataFrame *frame)       \
    {                                                                                                     \
        return CHANNELS::frame_to_int8(slot, channel, frame);                                             \
    }
