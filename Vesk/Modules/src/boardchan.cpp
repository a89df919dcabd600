// Board channel devices of the analog boards: bridge, high level, smart-module high level,
// low level and thermocouple. One pattern for all: the set-up binds a board channel and
// describes its node from the slot's settings file; start hands the board the first frame;
// poll takes one full frame, converts it to the node's sample type and publishes it.
#include "modules/boardchan.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "applcatn/brgqx01.h"
#include "applcatn/frame.h"
#include "applcatn/hlbqx01.h"
#include "applcatn/hlsqx01.h"
#include "applcatn/itbqx01.h"
#include "applcatn/llbqx01.h"
#include "applcatn/slots.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/sysutls.h"
#include "modules/setups.h"
#include "vesk/e_report.h"
#include "vesk/e_sample.h"

namespace {

// Thermocouple board kinds: the kind selects where the amplifier records lie.
enum : uint32_t { KIND_ISOTC = 17, KIND_STDTC = 21 };

// What differs between the analog members.
struct Member {
    // Offsets and strides in the slot's settings file. Channel n's transducer record starts at
    // xdcr_at + xdcr_size * n and is xdcr_size bytes long; its amplifier record starts at amp_at +
    // amp_size * n.
    uint32_t xdcr_at, xdcr_size, amp_at, amp_size;
    bool thermocouple; // 4-byte samples with validity bytes, float32 only, scaled in place
    // "AOMType" of the node, or null when the channel cannot drive an analog output.
    const char *(*aom_type)(int slot);
    // The board calls all take the board slot index and the channel number given by DeviceID.
    void (*set_frame_size)(uint32_t slot, uint32_t channel, uint32_t samples);
    void (*set_frame)(uint32_t slot, uint32_t channel, DataFrame *frame);
    void (*enable)(uint32_t slot, uint32_t mask);
    DataFrame *(*read)(uint32_t slot, uint32_t channel);
    void (*flush)(uint32_t slot, uint32_t channel);
    void (*scale)(uint32_t slot, uint32_t channel, float *slope, float *offset);
    // set is passed through as given; the callers here always pass 1.
    DataFrame *(*to_float)(uint32_t slot, uint32_t channel, uint32_t set, DataFrame *frame);
    // Null for the thermocouple, whose set-up admits float32 only, so bc_poll never calls it.
    DataFrame *(*to_int8)(uint32_t slot, uint32_t channel, DataFrame *frame);
};

// For members whose channels never drive an analog output.
const char *no_aom(int) { return nullptr; }

// A bridge channel gives AOMType "3" only on a board that reports analog outputs.
const Member kBridge = {8,
                        440,
                        7048,
                        20,
                        false,
                        [](int slot) -> const char * {
                            return BRGQX01_has_analog_outputs(static_cast<uint32_t>(slot)) ? "3" : nullptr;
                        },
                        BRGQX01_set_channel_frame_size,
                        BRGQX01_set_channel_frame,
                        BRGQX01_enable_channels,
                        BRGQX01_read_frame,
                        BRGQX01_flush_channel,
                        BRGQX01_get_channel_scale,
                        BRGQX01_scale_frame,
                        BRGQX01_frame_to_int8};

const Member kHighLevel = {8,
                           100,
                           1608,
                           24,
                           false,
                           no_aom,
                           HLBQX01_set_channel_frame_size,
                           HLBQX01_set_channel_frame,
                           HLBQX01_enable_channels,
                           HLBQX01_read_frame,
                           HLBQX01_flush_channel,
                           HLBQX01_get_channel_scale,
                           HLBQX01_scale_frame,
                           HLBQX01_frame_to_int8};

// The lite board (4115) has no analog outputs.
const Member kSmartHighLevel = {8,
                                448,
                                7176,
                                24,
                                false,
                                [](int slot) -> const char * {
                                    // Only a full smart-module board gives AOMType "2".
                                    return Sys_SlotArray[slot].kind == HLS_KIND_FULL ? "2" : nullptr;
                                },
                                HLSQX01_set_channel_frame_size,
                                HLSQX01_set_channel_frame,
                                HLSQX01_enable_channels,
                                HLSQX01_read_frame,
                                HLSQX01_flush_channel,
                                HLSQX01_get_channel_scale,
                                [](uint32_t slot, uint32_t channel, uint32_t set, DataFrame *f) {
                                    // Adapts the member's unsigned set to the int this board's
                                    // call takes.
                                    return HLSQX01_scale_frame(slot, channel, static_cast<int>(set), f);
                                },
                                HLSQX01_frame_to_int8};

// A low level channel always gives AOMType "1".
const Member kLowLevel = {8,
                          152,
                          1224,
                          20,
                          false,
                          [](int) -> const char * { return "1"; },
                          LLBQX01_set_channel_frame_size,
                          LLBQX01_set_channel_frame,
                          LLBQX01_enable_channels,
                          LLBQX01_read_frame,
                          LLBQX01_flush_channel,
                          LLBQX01_get_channel_scale,
                          LLBQX01_scale_frame,
                          LLBQX01_frame_to_int8};

// amp_at is the isolated board's; the standard board's records lie at 3464.
const Member kThermocouple = {8,
                              108,
                              872,
                              20,
                              true,
                              no_aom,
                              ITBQX01_set_channel_frame_size,
                              ITBQX01_set_channel_frame,
                              ITBQX01_enable_channels,
                              ITBQX01_read_frame,
                              ITBQX01_flush_channel,
                              ITBQX01_get_channel_scale,
                              ITBQX01_scale_frame,
                              nullptr};

// One bound board channel; self makes a stale or foreign pointer fail the check in own.
struct BoardChan {
    BoardChan *self;
    const Member *member;
    uint32_t slot;
    uint32_t channel;
    uint32_t sample_type;
    uint32_t board_kind;
    DataNode *node;
    uint32_t frame_size;
};

// Gives the state only when its self check passes, reported under the given number.
BoardChan *own(void *state, unsigned long line)
{
    auto *s = static_cast<BoardChan *>(state);
    if (!mod_check_self(s, s ? s->self : nullptr, ModWhere{BOARDCHAN_SOURCE, line}))
        return nullptr;
    return s;
}

// Hands the board an empty frame first, then the frame size, and enables the channel bit last, so
// the channel runs only once it has both. Thermocouple frames take 4-byte samples, the others
// 2-byte counts.
void bc_start(void *state)
{
    BoardChan *s = own(state, 200);
    if (!s)
        return;
    const Member &m = *s->member;
    DataFrame *f = m.thermocouple ? frame_new(s->frame_size, 4, 1) : frame_new(s->frame_size, 2, 0);
    // When the frame cannot be made, nothing is set or enabled on the board.
    if (!f) {
        e_report(205, BOARDCHAN_SOURCE, ERR_Memory);
        return;
    }
    m.set_frame(s->slot, s->channel, f);
    m.set_frame_size(s->slot, s->channel, s->frame_size);
    m.enable(s->slot, 1u << s->channel);
}

// Returns 1 when a frame was published and 0 otherwise: no full frame yet, a bad state or a failed
// conversion. int16 frames are published as read; float32 and int8 ones are converted into a new
// frame, and the board's frame is freed either way.
int bc_poll(void *state)
{
    BoardChan *s = own(state, 220);
    if (!s)
        return 0;
    const Member &m = *s->member;
    DataFrame *f = m.read(s->slot, s->channel);
    if (!f)
        return 0;
    if (m.thermocouple) {
        // Converted in place: the same frame comes back.
        if (!m.to_float(s->slot, s->channel, 1, f)) {
            // A failed thermocouple conversion frees the frame and publishes nothing.
            frame_free(f);
            return 0;
        }
    } else if (s->sample_type != E_SAMPLE_INT16) {
        DataFrame *out = s->sample_type == E_SAMPLE_FLOAT32 ? m.to_float(s->slot, s->channel, 1, f)
                                                            : m.to_int8(s->slot, s->channel, f);
        frame_free(f);
        if (!out)
            return 0; // reported by the board
        f = out;
    }
    frame_publish(s->node, f);
    return 1;
}

void bc_stop(void *state)
{
    // Stopping only flushes the channel; the state lives on until bc_free.
    if (BoardChan *s = own(state, 250))
        s->member->flush(s->slot, s->channel);
}

void bc_free(void *state)
{
    // Freed without the self check, so it also takes a state that setup_member has not installed;
    // null is ignored.
    auto *s = static_cast<BoardChan *>(state);
    if (!s)
        return;
    s->self = nullptr;
    free(s);
}

// The set-up of every analog member; line is where its failures are reported from.
void setup_member(void *vslot, Profile *p, const Member &m, unsigned long line)
{
    auto *slot = static_cast<DeviceSlot *>(vslot);
    const ModWhere at{BOARDCHAN_SOURCE, line};
    if (!slot || !p) {
        mod_report(at, ERR_BadRequest);
        return;
    }
    int index = 0;
    long long channel = 0, type = 0;
    uint32_t frame_size = 0;
    // DeviceID is the channel, 0 .. 31, as it also selects the bit passed to enable.
    if (!boardchan_slot(p, &index, at) || !mod_key_int(p, "DeviceID", 0, 31, &channel, at) ||
        !mod_frame_size(p, &frame_size, at) || !mod_key_int(p, "odtype.0", 0, 0xFFFF, &type, at))
        return;
    const uint32_t kind = Sys_SlotArray[index].kind;
    // Every member delivers float32, and the non-thermocouple ones also int16 and int8. A
    // thermocouple instead needs a slot of the isolated or standard thermocouple kind.
    bool type_ok = type == E_SAMPLE_FLOAT32;
    if (!m.thermocouple)
        type_ok = type_ok || type == E_SAMPLE_INT16 || type == E_SAMPLE_INT8;
    else if (kind != KIND_ISOTC && kind != KIND_STDTC) {
        sys_logf(0, "%s: slot %s is of board kind %lu, no thermocouple board", at.source, Sys_SlotArray[index].name,
                 static_cast<unsigned long>(kind));
        // Failures after the reads report one to four numbers past the base, so each has its own
        // number.
        e_report(line + 1, BOARDCHAN_SOURCE, ERR_BadRequest);
        return;
    }
    if (!type_ok) {
        sys_logf(0, "%s: sample type %lld is not delivered by this channel", at.source, type);
        e_report(line + 2, BOARDCHAN_SOURCE, ERR_BadRequest);
        return;
    }
    // Example: low level channel 2 has its transducer record at 8 + 152 * 2 = 312, 152 bytes long,
    // and its amplifier record at 1224 + 20 * 2 = 1264. On a standard thermocouple board, channel
    // 2's amplifier record is at 3464 + 20 * 2 = 3504.
    const uint64_t n = static_cast<uint64_t>(channel);
    const uint64_t amp_at = (m.thermocouple && kind == KIND_STDTC ? 3464 : m.amp_at) + m.amp_size * n;
    // Value-initialized; boardchan_records sets only the record pointers and size, so bus_record
    // stays false here and the 16-byte ID layout applies.
    ChanRecords rec{};
    if (!boardchan_records(index, m.xdcr_at + m.xdcr_size * n, m.xdcr_size, amp_at, &rec,
                           ModWhere{BOARDCHAN_SOURCE, line + 3}))
        return;
    // The board's own check of the channel number comes before anything is changed.
    float slope = 1.0f, offset = 0.0f;
    if (!m.thermocouple) {
        // A mark no board gives: a slope left as it was means that the board refused the
        // channel (reported there).
        const uint32_t mark = 0x7FC0DEADu;
        memcpy(&slope, &mark, sizeof slope);
        m.scale(static_cast<uint32_t>(index), static_cast<uint32_t>(channel), &slope, &offset);
        if (memcmp(&slope, &mark, sizeof slope) == 0)
            return;
    }
    auto *s = static_cast<BoardChan *>(calloc(1, sizeof(BoardChan)));
    if (!s) {
        e_report(line + 4, BOARDCHAN_SOURCE, ERR_Memory);
        return;
    }
    s->self = s;
    s->member = &m;
    s->slot = static_cast<uint32_t>(index);
    s->channel = static_cast<uint32_t>(channel);
    s->sample_type = static_cast<uint32_t>(type);
    s->board_kind = kind;
    s->frame_size = frame_size;
    // The node is made with a NaN scale and offset 0; for the non-thermocouple members the board's
    // slope and offset replace them below.
    s->node = mod_output(p, "onode.0", s->sample_type, NAN, 0.0f, nullptr, 0, at);
    if (!s->node) {
        bc_free(s);
        return;
    }
    boardchan_describe(s->node, &rec);
    // A slope of 0.001 per count becomes 0.256 per int8 step; int16 and float32 keep the board's
    // slope.
    if (!m.thermocouple) {
        // An int8 sample is the high byte of the board's int16 count.
        s->node->scale = type == E_SAMPLE_INT8 ? slope * 256.0f : slope;
        s->node->offset = offset;
    }
    // Only channels that can drive an analog output get AOMType and a copy of the slot profile's
    // keys on their node.
    if (const char *aom = m.aom_type(index)) {
        prof_set(s->node->profile, "AOMType", aom);
        prof_copy_keys(s->node->profile, p, 10);
    }
    // The handlers are installed last, so a refused set-up leaves the device slot as it was.
    slot->state = s;
    slot->start = bc_start;
    slot->poll = bc_poll;
    slot->stop = bc_stop;
    slot->free = bc_free;
}

// A copy of a NUL-terminated text of at most size bytes.
void set_text(Profile *p, const char *key, const uint8_t *text, size_t size)
{
    char buf[512];
    size_t n = strnlen(reinterpret_cast<const char *>(text), size);
    // Longer texts are cut to 511 characters so the terminator fits; a text with no NUL within
    // size ends after size bytes.
    if (n >= sizeof buf)
        n = sizeof buf - 1;
    memcpy(buf, text, n);
    buf[n] = '\0';
    prof_set(p, key, buf);
}

void set_real(Profile *p, const char *key, const uint8_t *at)
{
    // The four bytes are read as a float bit pattern and written in %g form, so 10.5 becomes
    // "10.5".
    const uint32_t bits = rec_get_u32(at);
    float v;
    memcpy(&v, &bits, sizeof v);
    char buf[48];
    snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
    prof_set(p, key, buf);
}

} // namespace

// Looks the Connector key up among the board slots. A missing key is logged as "(none)" and, like
// an unknown name, reported as ERR_BadRequest.
bool boardchan_slot(Profile *p, int *slot, ModWhere at)
{
    const char *name = p ? prof_get(p, "Connector") : nullptr;
    if (!name || !sys_find_slot(name, slot)) {
        sys_logf(0, "%s: no board slot \"%s\"", at.source, name ? name : "(none)");
        mod_report(at, ERR_BadRequest);
        return false;
    }
    return true;
}

bool boardchan_records(int slot, uint64_t xdcr_at, uint32_t xdcr_size, uint64_t amp_at, ChanRecords *out,
                       ModWhere at)
{
    uint32_t size = 0;
    const uint8_t *data = sys_slot_settings_sized(slot, &size);
    if (!data) {
        sys_logf(0, "%s: slot %.7s has no settings file", at.source, Sys_SlotArray[slot].name);
        mod_report(at, ERR_BadRequest);
        return false;
    }
    // The sums are 64-bit, so large offsets cannot wrap. The amplifier record needs 8 bytes, the
    // two floats FSMin and FSMax.
    if (xdcr_at + xdcr_size > size || amp_at + 8 > size) {
        sys_logf(0, "%s: the channel's records lie beyond the %lu bytes of slot %.7s's settings", at.source,
                 static_cast<unsigned long>(size), Sys_SlotArray[slot].name);
        mod_report(at, ERR_BadRequest);
        return false;
    }
    // The pointers point into the slot's settings data; nothing is copied.
    out->xdcr = data + xdcr_at;
    out->xdcr_size = xdcr_size;
    out->amp = data + amp_at;
    return true;
}

// The transducer record is read with ID at 0, Type at 16, Units at 32 and Description from 48 to
// the end of the record. The amplifier record gives FSMin at 0 and FSMax at 4.
void boardchan_describe(DataNode *node, const ChanRecords *r)
{
    Profile *p = node->profile;
    // A bus channel's ID fills the 32 bytes before its units, so its record has no room
    // for a type: the second half of a long ID is no type.
    set_text(p, "ID", r->xdcr, r->bus_record ? 32 : 16);
    set_text(p, "Units", r->xdcr + 32, 16);
    set_text(p, "Type", r->bus_record ? reinterpret_cast<const uint8_t *>("") : r->xdcr + 16, 16);
    // A record of 48 bytes or fewer gives an empty description.
    set_text(p, "Description", r->xdcr + 48, r->xdcr_size > 48 ? r->xdcr_size - 48 : 0);
    set_real(p, "FSMin", r->amp);
    set_real(p, "FSMax", r->amp + 4);
}

extern "C" {

// The bases lie ten apart and setup_member uses up to base + 4, so the members' report numbers
// stay apart.
void setup_XDMS_BRIDGE(void *slot, Profile *profile) { setup_member(slot, profile, kBridge, 100); }
void setup_XDMS_HILEV(void *slot, Profile *profile) { setup_member(slot, profile, kHighLevel, 110); }
void setup_XDMS_HLSS(void *slot, Profile *profile) { setup_member(slot, profile, kSmartHighLevel, 120); }
void setup_XDMS_LOLEV(void *slot, Profile *profile) { setup_member(slot, profile, kLowLevel, 130); }
void setup_XDMS_ISOTC(void *slot, Profile *profile) { setup_member(slot, profile, kThermocouple, 140); }

} // extern "C"
