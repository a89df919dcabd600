// The message log data mode: each input's bytes go unchanged into its own component file;
// the Wud channel counts the bytes, frames and complete messages stored. The Yub side
// writes every message with its time: per block an absolute time first, then time steps
// and sizes as base-128 numbers.
#include "modules/msglog.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "applcatn/node.h"
#include "applcatn/runstat.h"
#include "applcatn/slots.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/wud.h"
#include "modules/dmcommon.h"
#include "modules/modutls.h"
#include "modules/setups.h"
#include "vesk/e_sample.h"

// Report location for this file: each use carries the source name and the line it appears on.
#define AT ModWhere{MSGLOG_SOURCE, __LINE__}

namespace {

// The header area: a ChannelDataHeader of one axis, then the frames and messages stored.
constexpr uint32_t MSG_HEADER_AREA = 204, MSG_DATA_AREA = 100;
// The frame counter sits right after the single axis block of the channel header, and the message
// counter comes 4 bytes later; both are 32-bit words bumped with dm_add32.
constexpr uint32_t MSG_FRAMES = static_cast<uint32_t>(CDH_AXIS1) + static_cast<uint32_t>(AXIS_SIZE);
constexpr uint32_t MSG_MESSAGES = MSG_FRAMES + 4;

// One input's storage: its channel area, the channel header (past the header area's own head), the
// data area, the card file its bytes go to, and the run table index of that file (-1 until
// registered).
struct MsgInput {
    uint8_t *channel, *header, *data;
    WudCardFile card;
    int32_t file_index;
};

// self points back at the state itself so checked can recognise it. write_error is sticky for the
// whole run. wud_off is set when only the Yub output runs; the inputs are then never set up.
struct MsglogState {
    MsglogState *self;
    uint32_t n;
    MsgInput *in;
    uint16_t write_error;
    e_YubDatamode *yub;
    int wud_off;
};

void free_state(MsglogState *s)
{
    if (!s)
        return;
    // s->in may be null even with n set, since setup stores n before the array is allocated and
    // refuses on an allocation failure.
    for (uint32_t i = 0; s->in && i < s->n; ++i) {
        MsgInput *m = &s->in[i];
        if (m->card.file) {
            wud_card_close(&m->card);
            // The run table slot is cleared only for a registered index inside the table, so it
            // keeps no closed file.
            if (m->file_index >= 0 && Sys_PCMRunFileStat && static_cast<uint32_t>(m->file_index) < SYS_RUN_TABLE_SIZE)
                Sys_PCMRunFileStat->files[m->file_index] = nullptr;
        }
    }
    free(s->in);
    s->self = nullptr;
    free(s);
}

// Gives the state back only when mod_check_self accepts it together with its self field; line is
// the caller's, for the report.
MsglogState *checked(void *p, unsigned long line)
{
    auto *s = static_cast<MsglogState *>(p);
    return mod_check_self(s, s ? s->self : nullptr, ModWhere{MSGLOG_SOURCE, line}) ? s : nullptr;
}

// Little-endian 16-bit read: bytes 0x34 0x12 give 0x1234.
uint32_t get16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }

// Subscribes input i under "inode.<i>" (UINT8 samples only) and builds its channel area, its
// one-axis header area and its data area, then opens its card file. It returns false for a
// refusal; failed allocations and card opens go to dm_shutdown_at instead.
bool setup_input(MsglogState *s, ModuleSlot *slot, Profile *profile, uint32_t i, long label_desc)
{
    MsgInput *m = &s->in[i];
    char key[32];
    snprintf(key, sizeof key, "inode.%lu", static_cast<unsigned long>(i));
    static const uint32_t bytes_only[] = {E_SAMPLE_UINT8};
    DataNode *node = mod_input(slot, profile, key, bytes_only, 1, AT);
    if (!node)
        return false;
    Profile *np = node->profile;
    m->channel = dm_channel_area(mod_text_or_empty(profile, "ID"), np, WUD_TYPE_MESSAGE_PCM, "MESSAGE", AT);
    if (!m->channel)
        return false;
    uint8_t *ha = wud_new_area(MSG_HEADER_AREA);
    if (!ha)
        dm_shutdown_at(AT);
    // Header fields are written past the area head, while ha keeps the area start for the kind and
    // the channel pointer.
    m->header = ha + WUD_AREA_HDR;
    wud_init_chan_header(m->header);
    wud_init_axis(m->header + CDH_AXIS1);
    rec_put_u16(m->header + CDH_AXES, 1);
    rec_put_u16(m->header + CDH_TYPE, static_cast<uint16_t>(node->sample_type));
    dm_putf(m->header + CDH_SCALE, node->scale);
    dm_putf(m->header + CDH_OFFSET, node->offset);
    rec_put_u32(m->header + CDH_AREA_LENGTH, MSG_DATA_AREA);
    uint8_t *ax = dm_axis(m->header, 0, dm_input_label(np, label_desc), mod_text_or_empty(np, "Units"));
    const bool clock8192 = sys_test_flags(SYS_OPTIONS, OPT_Clock8192) != 0;
    // The axis step is one clock tick: 1/8192 with the Clock8192 option, else 1/10000.
    dm_putf(ax + AXIS_STEP, clock8192 ? 1.0f / 8192.0f : 1.0f / 10000.0f);
    // Node profile keys are copied to channel keywords under other names (MsgType becomes
    // MessageType). The length includes the terminating NUL.
    static const struct {
        const char *keyword, *from;
    } kws[] = {{"MessageType", "MsgType"}, {"MessageClass", "MsgClass"}, {"Connector", "Connector"},
               {"HardInterface", "HardInterface"}, {"BaudRate", "BaudRate"}};
    for (const auto &k : kws)
        if (const char *v = prof_get(np, k.from))
            wud_set_channel_keyword(m->channel, k.keyword, v, static_cast<uint32_t>(strlen(v) + 1));
    rec_put_u16(ha + WUD_AH_KIND, static_cast<uint16_t>(WUD_KIND_CHAN_HEADER));
    wud_add_channel_pointer(ha, m->channel, WUD_CPTR_HEADER);

    m->data = wud_new_area(MSG_DATA_AREA);
    if (!m->data)
        dm_shutdown_at(AT);
    wud_init_range(m->data + WUD_AREA_HDR);
    if (wud_card_open(&m->card) != 0)
        dm_shutdown_at(AT);  // the number given back and the PC card full reported
    wud_put3(m->data + WUD_PCM_SEQUENCE, wud_next_sequence_number());
    // The index is kept so free_state can clear the run table slot.
    m->file_index = run_register_file(m->card.file);
    rec_put_u16(m->data + WUD_AH_KIND, static_cast<uint16_t>(WUD_KIND_DATA));
    // The single data area is both the first and the last data area of the channel.
    wud_add_channel_pointer(m->data, m->channel, WUD_CPTR_FIRST_DATA);
    wud_add_channel_pointer(m->data, m->channel, WUD_CPTR_LAST_DATA);
    return true;
}

// The Yub state of a channel, in its hist_state (freed with it): the time of the last
// message written, and the bytes of a message still going on, kept at its tail.
struct MsgYub {
    // capacity counts the bytes room at the tail. It starts at 1, the size of the declared array,
    // and realloc adds want bytes past the struct.
    uint64_t last;
    uint32_t pending, capacity;
    uint8_t bytes[1];
};

// Context for one walk over a frame. failed is set once an append does not fit.
struct YubWalk {
    e_YubDatamode *dm;
    e_YubDmChannel *ch;
    int failed;
};

// An empty piece always succeeds. A failed append reports the message as not fitting its block.
bool yub_append(YubWalk *w, e_YubBuf *b, const void *p, uint32_t n)
{
    if (n && !e_yub_buf_append(b, p, n)) {
        e_yub_error(w->dm->file, MSGLOG_SOURCE, __LINE__, "M", "Datamode %s: message does not fit its block",
                    w->dm->id);
        w->failed = 1;
        return false;
    }
    return true;
}

// Record callback. A record with more set is only kept: its payload joins pending. The last record
// writes the whole message as a time step, a size and the pending bytes followed by this payload.
// Returning 1 stops the walk.
int yub_record(void *user, uint64_t t, int more, const uint8_t *payload, uint32_t length)
{
    auto *w = static_cast<YubWalk *>(user);
    e_YubDmChannel *ch = w->ch;
    auto *y = static_cast<MsgYub *>(ch->hist_state);
    if (more) {
        // The sum is taken in 64 bits so pending plus length cannot wrap. Growth doubles: pending
        // 100 plus length 60 over capacity 128 gives want 320.
        if (y->pending + static_cast<uint64_t>(length) > y->capacity) {
            const uint64_t want = 2 * (static_cast<uint64_t>(y->pending) + length);
            void *p = want <= 0x7FFFFFFFu ? realloc(y, sizeof(MsgYub) + want) : nullptr;
            if (!p) {
                e_yub_error(w->dm->file, MSGLOG_SOURCE, __LINE__, "M", "Datamode %s: no memory for a message",
                            w->dm->id);
                return 1;
            }
            // realloc may move the struct, so hist_state is updated along with y.
            ch->hist_state = y = static_cast<MsgYub *>(p);
            y->capacity = static_cast<uint32_t>(want);
        }
        memcpy(y->bytes + y->pending, payload, length);
        y->pending += length;
        return 0;
    }
    e_YubFile *f = w->dm->file;
    e_YubBuf *b = e_yub_group_buf(f, ch->group_slot);
    if (!b)
        return 1;
    const uint64_t size = static_cast<uint64_t>(y->pending) + length;
    // Worst case for a message: an 8-byte absolute time, two varints of the longest size, and the
    // bytes.
    const uint64_t need = 8 + 2 * MSGLOG_VARINT_MAX + size;
    // A message that does not fit the rest of the block starts the next one.
    if (b->used && b->capacity - b->used < need) {
        if (!e_yub_write_block(f, ch->group_slot) || !(b = e_yub_group_buf(f, ch->group_slot)))
            return 1;
    }
    // An empty block, whether the first or a freshly started one, opens with t as 8 little-endian
    // bytes. last is set to t, so the block's first step is 0.
    if (b->used == 0) {
        uint8_t abs[8];
        for (int k = 0; k < 8; ++k)
            abs[k] = static_cast<uint8_t>(t >> (8 * k));
        if (!yub_append(w, b, abs, 8))
            return 1;
        y->last = t;
    }
    uint8_t head[2 * MSGLOG_VARINT_MAX];
    // Example: last 700 and t 1000 give step 300, stored as 0x82 0x2C.
    size_t h = msglog_put_varint(head, t - y->last);
    h += msglog_put_varint(head + h, size);
    y->last = t;
    if (!yub_append(w, b, head, static_cast<uint32_t>(h)) || !yub_append(w, b, y->bytes, y->pending) ||
        !yub_append(w, b, payload, length))
        return 1;
    // pending is cleared only after the whole message is in the block. out_count counts messages,
    // not bytes.
    y->pending = 0;
    ch->out_count += 1;
    // A block is written once it holds more than 8192 bytes, not only when it is full.
    if (b->used > 8192 && !e_yub_write_block(f, ch->group_slot))
        return 1;
    return 0;
}

} // namespace

extern "C" {

// The Yub output hooks handed to dm_install: setup, write per work list, finish.
const e_YubOutputOps msglog_yub_ops = {msglog_yub_setup, msglog_yub_write, msglog_yub_finish};

// Base-128 with the most significant group first. Every byte but the last has 0x80 set: 300 gives
// 0x82 0x2C, and 0 gives the single byte 0x00. The buffer needs room for MSGLOG_VARINT_MAX bytes.
size_t msglog_put_varint(uint8_t *buffer, uint64_t value)
{
    uint8_t groups[MSGLOG_VARINT_MAX];
    size_t n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value);
    for (size_t k = 0; k < n; ++k)
        buffer[k] = static_cast<uint8_t>(groups[n - 1 - k] | (k + 1 < n ? 0x80 : 0));
    return n;
}

// Each record opens with a little-endian word: its low 15 bits are the whole record length, head
// included, and MSGLOG_MORE marks a record continued by the next. Only records without that flag
// end a message, so they are the ones counted. The walk stops at the first bad length, and a null
// buffer gives 0.
uint32_t msglog_count_messages(const uint8_t *bytes, size_t n)
{
    uint32_t messages = 0;
    size_t pos = 0;
    // pos never passes n, because a length is accepted only when it is at most n - pos.
    while (bytes && n - pos >= MSGLOG_HEAD) {
        const uint32_t word = get16(bytes + pos);
        const uint32_t length = word & 0x7FFF;
        // A record shorter than its head would never move the walk on.
        if (length < MSGLOG_HEAD || length > n - pos)
            break;
        if (!(word & MSGLOG_MORE))
            ++messages;
        pos += length;
    }
    return messages;
}

// Same layout as msglog_count_messages. It passes each payload, its time and its more flag to fn.
// It returns -1 for a malformed record, fn's nonzero value to stop, and 0 at the end. Up to 2
// trailing bytes are ignored; 3 or more that fall short of a head are an error.
int msglog_walk_records(const uint8_t *bytes, size_t n, MsglogRecordFn fn, void *user)
{
    size_t pos = 0;
    while (bytes && n - pos >= 3) {
        if (n - pos < MSGLOG_HEAD)
            return -1;
        const uint8_t *r = bytes + pos;
        const uint32_t word = get16(r);
        const uint32_t length = word & 0x7FFF;
        if (length < MSGLOG_HEAD || length > n - pos)
            return -1;
        // The time is two 32-bit words, the high one first at offset 2 and the low one at offset
        // 6.
        const uint64_t t = static_cast<uint64_t>(rec_get_u32(r + 2)) << 32 | rec_get_u32(r + 6);
        if (const int rc = fn(user, t, (word & MSGLOG_MORE) != 0, r + MSGLOG_HEAD, length - MSGLOG_HEAD))
            return rc;
        pos += length;
    }
    return 0;
}

// With the Wud output off, dm_install's nonzero result ends setup before any input exists.
// Otherwise every refusal goes through refuse, which hands the slot to dm_refuse and frees the
// state.
void msglog_setup(void *slot_p, Profile *profile)
{
    auto *slot = static_cast<ModuleSlot *>(slot_p);
    if (!slot || !profile) {
        mod_report(AT, ERR_BadRequest);
        return;
    }
    auto *s = static_cast<MsglogState *>(calloc(1, sizeof(MsglogState)));
    if (!s) {
        mod_report(AT, ERR_Memory);
        return;
    }
    s->self = s;
    if (dm_install(slot, profile, s, &s->yub, msglog_process, msglog_finish, &msglog_yub_ops)) {
        s->wud_off = 1;
        return;
    }
    auto refuse = [&](unsigned long line, uint32_t flag) {
        dm_refuse(slot, s->yub, ModWhere{MSGLOG_SOURCE, line}, flag);
        free_state(s);
    };
    // The streams live only in their component files.
    if (mod_long_or_zero(profile, "PCMStorage") == 0) {
        sys_logf(1, "%s: message logs need PC card storage", MSGLOG_SOURCE);
        return refuse(__LINE__, ERR_BadRequest);
    }
    long long n = 0;
    if (!mod_key_int(profile, "NumInputChs", 0, FRAME_MAX_INPUTS, &n, AT))
        return refuse(__LINE__, 0);
    s->n = static_cast<uint32_t>(n);
    // At least one element is allocated, so zero inputs still give a non-null array.
    s->in = static_cast<MsgInput *>(calloc(s->n ? s->n : 1, sizeof(MsgInput)));
    if (!s->in)
        return refuse(__LINE__, ERR_Memory);
    // Every index starts at -1 before any input is set up, so a refusal part way through leaves no
    // stray slot for free_state to clear.
    for (uint32_t i = 0; i < s->n; ++i)
        s->in[i].file_index = -1;
    const long label_desc = mod_long_or_zero(profile, "LabelDesc");
    for (uint32_t i = 0; i < s->n; ++i)
        if (!setup_input(s, slot, profile, i, label_desc))
            return refuse(__LINE__, 0);
}

// The Yub output sees the work list first, and a nonzero result returns without draining it here.
// The frames then pair with the inputs in order; frames beyond n are drained, and a short list
// ends the loop.
void msglog_process(void *state, List *work)
{
    MsglogState *s = checked(state, __LINE__);
    if (!s) {
        mod_drain(work);
        return;
    }
    if (s->yub && work && s->yub->ops.write(s->yub, work) != 0)
        return;
    if (s->wud_off) {
        mod_drain(work);
        return;
    }
    for (uint32_t i = 0; i < s->n; ++i) {
        auto *frame = static_cast<DataFrame *>(list_pop(work));
        if (!frame)
            break;
        MsgInput *m = &s->in[i];
        const uint32_t length = frame->count;
        // After a write error, frames are still freed but nothing more is counted or stored.
        if (m->data && !s->write_error && length) {
            wud_card_append(&m->card, frame->samples, length);
            if (!wud_card_end_record(&m->card, length)) {
                // Cut back to the bytes counted; no input stores more this run.
                s->write_error = 1;
            } else {
                // Each stored frame adds its bytes to the range count, the axis points and the
                // run's data bytes, 1 to the frame counter, and its finished messages to the
                // message counter.
                dm_add32(m->data + WUD_AREA_HDR + RANGE_COUNT, length);
                dm_add32(m->header + CDH_AXIS1 + AXIS_POINTS, length);
                wud_add_data_bytes(length);
                dm_add32(m->header + MSG_FRAMES, 1);
                dm_add32(m->header + MSG_MESSAGES,
                         msglog_count_messages(static_cast<const uint8_t *>(frame->samples), length));
            }
        }
        frame_free(frame);
    }
    mod_drain(work);
}

// The Yub output finishes first. The state is freed here only when it does not keep the record.
void msglog_finish(void *state)
{
    MsglogState *s = checked(state, __LINE__);
    if (!s)
        return;
    if (s->yub && s->yub->ops.finish(s->yub) != 0)
        return;  // the Yub output owns the record now
    if (s->yub)
        s->yub->module_private = nullptr;
    free_state(s);
}

// ---- Yub output ----

int msglog_yub_setup(e_YubFile *f, void *slot, void *profile)
{
    // Without a datamode the result is the file's wud_off, or 0 without a file. A channel whose
    // creation or MsgYub allocation fails is reported, and the second kind is left without
    // hist_state.
    e_YubDatamode *dm = e_yub_datamode_new(f, slot, profile);
    if (!dm)
        return f ? f->wud_off : 0;
    const int inputs = e_yub_count_inputs(f, dm->id);
    for (int i = 0; i < inputs; ++i) {
        if (!e_yub_datamode_add_channel(dm, i, -1)) {
            e_yub_error(f, MSGLOG_SOURCE, __LINE__, "R", "Corrupt channel %d, datamode %s", i, dm->id);
            continue;
        }
        e_YubDmChannel *ch = &dm->channels[dm->channel_count - 1];
        auto *y = static_cast<MsgYub *>(calloc(1, sizeof(MsgYub)));
        if (!y) {
            e_yub_error(f, MSGLOG_SOURCE, __LINE__, "M", "Datamode %s: channel %d", dm->id, i);
            continue;
        }
        y->capacity = sizeof y->bytes;
        ch->hist_state = y;
    }
    return dm->consume_input;
}

// Frames pair with channels in order, and a frame is taken even for a skipped channel. in_count
// counts bytes. Pending bytes stay in hist_state across calls, so a message may span frames.
int msglog_yub_write(e_YubDatamode *dm, void *work)
{
    if (!dm)
        return 0;
    const e_YubFrameHooks *hk = e_yub_frame_hooks();
    void *frame = work && hk->list_first ? hk->list_first(work) : nullptr;
    for (int c = 0; frame && c < dm->channel_count; ++c) {
        e_YubDmChannel *ch = &dm->channels[c];
        uint32_t count = 0;
        const void *bytes = hk->frame_samples ? hk->frame_samples(frame, &count) : nullptr;
        frame = hk->frame_next ? hk->frame_next(frame) : nullptr;
        if (!ch->hist_state || !bytes)
            continue;
        ch->in_count += count;
        YubWalk w{dm, ch, 0};
        if (msglog_walk_records(static_cast<const uint8_t *>(bytes), count, yub_record, &w) < 0)
            e_yub_error(dm->file, MSGLOG_SOURCE, __LINE__, "I", "Improper Message Format");
    }
    e_yub_datamode_drain(dm, work);
    e_yub_datamode_output_full(dm);
    return dm->consume_input;
}

// Nothing is flushed: a message whose last record never came stays in pending unwritten.
int msglog_yub_finish(e_YubDatamode *dm)
{
    return dm ? dm->consume_input : 0;
}

// C entry point for the MSGLOG module.
void setup_MSGLOG(void *slot, Profile *profile) { msglog_setup(slot, profile); }

} // extern "C"
