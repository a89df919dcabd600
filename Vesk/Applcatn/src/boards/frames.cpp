// The channel frames of the board modules (see frames.h).
#include "frames.h"

namespace boards {

// An empty input still gets a one-sample frame, since frame_new is asked for at least 1, and count
// 0 is copied over; a count of 200 with slope 0.01 and offset -5 gives -3.0.
DataFrame *scale_counts(const DataFrame *frame, float slope, float offset)
{
    DataFrame *out = frame_new(frame->count ? frame->count : 1, 4, 0);
    if (!out)
        return nullptr;
    const auto *in = static_cast<const int16_t *>(frame->samples);
    auto *o = static_cast<float *>(out->samples);
    for (uint32_t i = 0; i < frame->count; i++)
        o[i] = static_cast<float>(in[i]) * slope + offset;
    out->count = frame->count;
    out->sequence = frame->sequence;
    return out;
}

DataFrame *counts_to_int8(const DataFrame *frame)
{
    DataFrame *out = frame_new(frame->count ? frame->count : 1, 1, 0);
    if (!out)
        return nullptr;
    const auto *in = static_cast<const int16_t *>(frame->samples);
    auto *o = static_cast<int8_t *>(out->samples);
    // The shift keeps the high byte, so a count of 0x1234 gives 0x12.
    for (uint32_t i = 0; i < frame->count; i++)
        o[i] = static_cast<int8_t>(in[i] >> 8);
    out->count = frame->count;
    out->sequence = frame->sequence;
    return out;
}

} // namespace boards
