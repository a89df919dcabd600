// The frame filler of the digital boards (DIO input words, universal digital channels):
// samples of one size go into the channel's fill frame, one block copy without
// decimation, else one sample kept in every `decimation`; full frames go to the queue.
#pragma once

#include "applcatn/frame.h"

#include <stdint.h>
#include <string.h>

namespace digital {

struct FillTarget {
    DataFrame **fill;
    List *queue;
    uint16_t closed;
    uint32_t frame_size;
    uint32_t decimation;
    uint32_t *countdown;
};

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

// The oldest full frame of a queue, numbered with the channel's next sequence number.
inline DataFrame *take_frame(List *queue, uint32_t *sequence, void (*mismatch)(unsigned long, unsigned long))
{
    auto *f = static_cast<DataFrame *>(list_pop(queue));
    if (!f)
        return nullptr;
    f->count = f->capacity;
    f->sequence = (*sequence)++;
    f->link = nullptr;
    if (f->self != f)
        mismatch(reinterpret_cast<unsigned long>(f->self), reinterpret_cast<unsigned long>(f));
    return f;
}

inline void drain(List *queue, DataFrame **fill)
{
    while (auto *f = static_cast<DataFrame *>(list_pop(queue)))
        frame_free(f);
    if (*fill) {
        frame_free(*fill);
        *fill = nullptr;
    }
}

} // namespace digital
