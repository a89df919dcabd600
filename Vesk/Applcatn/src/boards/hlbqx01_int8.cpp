// The high-level board's int8 frames: the channel devices store a high-level channel in
// one byte per sample by keeping the high byte of each int16 count.
#include "applcatn/hlbqx01.h"

#include "applcatn/sysflags.h"
#include "vesk/e_report.h"

extern "C" DataFrame *HLBQX01_frame_to_int8(uint32_t slot, uint32_t channel, DataFrame *frame)
{
    if (!HLBQX01_get_board(slot))
        return nullptr;
    if (channel >= HLB_CHANNELS || !frame) {
        e_report(__LINE__, "Vesk/Applcatn/Hlbqx01", ERR_BadRequest);
        return nullptr;
    }
    DataFrame *out = frame_new(frame->count ? frame->count : 1, 1, 0);
    if (!out)
        return nullptr;
    const auto *in = static_cast<const int16_t *>(frame->samples);
    auto *o = static_cast<int8_t *>(out->samples);
    for (uint32_t i = 0; i < frame->count; i++)
        o[i] = static_cast<int8_t>(in[i] >> 8);
    out->count = frame->count;
    out->sequence = frame->sequence;
    return out;
}
