// Board channel device of the vehicle-bus board and of the bus-like sources that share its
// operations (CAT ECM and PCM links, processor serial ports, DIO GPS, DIO bus bank). It
// follows the analog pattern: the set-up binds a channel and describes its node from the
// slot's settings file; start hands the board the first frame; poll takes one full frame,
// scales it when the node is float32, and publishes it. Unlike the analog boards a bus
// channel's samples are 1, 2 or 4 bytes wide, and may carry a validity byte each.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "applcatn/frame.h"
#include "applcatn/slots.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/vbbqx01.h"
#include "modules/boardchan.h"
#include "modules/setups.h"
#include "vesk/e_report.h"
#include "vesk/e_sample.h"

namespace {

// Where a channel's records lie depends on the board kind of the slot: the CAT PCM kinds
// keep 254 channels behind a 64-byte head, every other bus board 128 behind 32 bytes.
struct BusLayout {
    uint32_t xdcr_at, amp_at;
};
constexpr uint32_t kXdcrSize = VBB_REC_SIZE;
constexpr uint32_t kAmpSize = VBB_CAL_SIZE;
// The description is the text field that ends where the channel's rate begins; reading
// further would take binary fields for text.
constexpr uint32_t kTextsEnd = VBB_REC_RATE;
constexpr uint32_t kHasValidAt = VBB_REC_STATUS;

BusLayout layout_for(uint32_t kind)
{
    return kind == 18 || kind == 4114 ? BusLayout{64, 74996} : BusLayout{32, 37792};
}

// Bytes per sample of the sample types a bus channel delivers; 0 for any other type.
uint32_t sample_width(long long type)
{
    switch (type) {
    case E_SAMPLE_FLOAT32: case E_SAMPLE_UINT32: case E_SAMPLE_INT32: return 4;
    case E_SAMPLE_UINT16: case E_SAMPLE_INT16: return 2;
    case E_SAMPLE_UINT8: case E_SAMPLE_INT8: return 1;
    default: return 0;
    }
}

struct BusChan {
    BusChan *self;
    uint32_t slot;
    uint32_t channel;
    uint32_t sample_type;
    DataNode *node;
    uint32_t frame_size;
    uint32_t width;    // bytes per sample
    uint16_t has_valid; // frames carry a validity byte per sample
};

BusChan *own(void *state, unsigned long line)
{
    auto *s = static_cast<BusChan *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, ModWhere{BOARDCHAN_SOURCE, line}))
        return nullptr;
    return s;
}

void bus_start(void *state)
{
    BusChan *s = own(state, 400);
    if (!s)
        return;
    const VBBQX01_Board *b = VBBQX01_get_board(s->slot);
    if (!b)
        return; // reported by the board
    // The board writes the channel's samples at its own width into the frames, including
    // this first one, and makes the following ones at that width. A node of another width
    // would be read past the end of its frames (or past this frame written); only a float
    // node is safe, its frames being converted to new 4-byte frames.
    if (s->sample_type != E_SAMPLE_FLOAT32 && b->size[s->channel] != s->width) {
        sys_logf(0, "%s: channel %lu of slot %.7s delivers %u-byte samples, not %lu", BOARDCHAN_SOURCE,
                 static_cast<unsigned long>(s->channel), Sys_SlotArray[s->slot].name, b->size[s->channel],
                 static_cast<unsigned long>(s->width));
        e_report(403, BOARDCHAN_SOURCE, ERR_BadRequest);
        return;
    }
    DataFrame *f = frame_new(s->frame_size, s->width, s->has_valid ? 1 : 0);
    if (!f) {
        e_report(405, BOARDCHAN_SOURCE, ERR_Memory);
        return;
    }
    VBBQX01_set_channel_frame(s->slot, s->channel, f);
    VBBQX01_set_channel_frame_size(s->slot, s->channel, s->frame_size);
    VBBQX01_enable_channels(s->slot, s->channel / 32, 1u << (s->channel % 32));
}

int bus_poll(void *state)
{
    BusChan *s = own(state, 420);
    if (!s)
        return 0;
    DataFrame *f = VBBQX01_read_frame(s->slot, s->channel);
    if (!f)
        return 0;
    if (s->sample_type == E_SAMPLE_FLOAT32) {
        // A float channel is scaled in place; a channel of another type comes back as a
        // new frame, and the one read is then no longer needed.
        DataFrame *out = VBBQX01_scale_frame(s->slot, s->channel, 1, f);
        if (out != f)
            frame_free(f);
        if (!out)
            return 0; // reported by the board
        f = out;
    }
    frame_publish(s->node, f);
    return 1;
}

void bus_stop(void *state)
{
    if (BusChan *s = own(state, 450))
        VBBQX01_flush_channel(s->slot, s->channel);
}

void bus_free(void *state)
{
    auto *s = static_cast<BusChan *>(state);
    if (!s)
        return;
    s->self = nullptr;
    free(s);
}

} // namespace

extern "C" void setup_XDMS_VBUS(void *vslot, Profile *p)
{
    constexpr unsigned long line = 300;
    auto *slot = static_cast<DeviceSlot *>(vslot);
    const ModWhere at{BOARDCHAN_SOURCE, line};
    if (!slot || !p) {
        mod_report(at, ERR_BadRequest);
        return;
    }
    int index = 0;
    long long channel = 0, type = 0;
    uint32_t frame_size = 0;
    if (!boardchan_slot(p, &index, at) || !mod_key_int(p, "DeviceID", 0, VBB_CHANNELS_MAX - 1, &channel, at) ||
        !mod_frame_size(p, &frame_size, at) || !mod_key_int(p, "odtype.0", 0, 0xFFFF, &type, at))
        return;
    const uint32_t width = sample_width(type);
    if (width == 0) {
        sys_logf(0, "%s: sample type %lld is not delivered by a bus channel", at.source, type);
        e_report(line + 2, BOARDCHAN_SOURCE, ERR_BadRequest);
        return;
    }
    const BusLayout l = layout_for(Sys_SlotArray[index].kind);
    const uint64_t n = static_cast<uint64_t>(channel);
    ChanRecords rec{};
    // The whole record must lie in the file: the validity word sits near its end.
    if (!boardchan_records(index, l.xdcr_at + kXdcrSize * n, kXdcrSize, l.amp_at + kAmpSize * n, &rec,
                           ModWhere{BOARDCHAN_SOURCE, line + 3}))
        return;
    const uint32_t has_valid = rec_get_u32(rec.xdcr + kHasValidAt);
    rec.xdcr_size = kTextsEnd;
    rec.bus_record = true;
    // A slope left as the mark means that the board refused the channel (reported there).
    float slope = 0.0f, offset = 0.0f;
    const uint32_t mark = 0x7FC0DEADu;
    memcpy(&slope, &mark, sizeof slope);
    VBBQX01_get_channel_scale(static_cast<uint32_t>(index), static_cast<uint32_t>(channel), &slope, &offset);
    if (memcmp(&slope, &mark, sizeof slope) == 0)
        return;
    auto *s = static_cast<BusChan *>(calloc(1, sizeof(BusChan)));
    if (!s) {
        e_report(line + 4, BOARDCHAN_SOURCE, ERR_Memory);
        return;
    }
    s->self = s;
    s->slot = static_cast<uint32_t>(index);
    s->channel = static_cast<uint32_t>(channel);
    s->sample_type = static_cast<uint32_t>(type);
    s->frame_size = frame_size;
    s->width = width;
    s->has_valid = has_valid != 0 ? 1 : 0;
    s->node = mod_output(p, "onode.0", s->sample_type, NAN, 0.0f, nullptr, 0, at);
    if (!s->node) {
        bus_free(s);
        return;
    }
    boardchan_describe(s->node, &rec);
    s->node->scale = slope;
    s->node->offset = offset;
    slot->state = s;
    slot->start = bus_start;
    slot->poll = bus_poll;
    slot->stop = bus_stop;
    slot->free = bus_free;
}
