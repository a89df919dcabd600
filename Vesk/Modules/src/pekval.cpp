// The peak-valley sequence data mode ("MS_PEKVAL"): the turning points of each input, the
// last stored value always the extreme still pending, in the RAM disk (a chain of data
// areas) or in a component file of its own per channel, and through the Yub output.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "applcatn/node.h"
#include "applcatn/pcmcia.h"
#include "applcatn/runstat.h"
#include "applcatn/slots.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_run.h"
#include "applcatn/wud.h"
#include "modules/dmcommon.h"
#include "modules/modutls.h"
#include "modules/setups.h"
#include "vbus/e_server.h"
#include "vesk/e_report.h"
#include "vesk/e_sample.h"

#define PEKVAL_SOURCE "Vesk/Modules/Pekval"
#define AT ModWhere{PEKVAL_SOURCE, __LINE__}

namespace {

constexpr uint32_t kMinCapacity = 2048;
// A card data area: its range block, three words left alone, the sequence number three times.
constexpr uint32_t kCardArea = 100;

struct PekvalChannel {
    union {
        PeakValleyStateF32 f32;
        PeakValleyStateI16 i16;
        PeakValleyStateI8 i8;
    } det;
    WudDataChain chain;     // RAM: the areas; PC card: chain.data is the card data area
    uint8_t *last;          // RAM: the stored pending value
    uint32_t capacity;      // values per buffer (PC card)
    uint32_t fill;          // values in the buffer, the pending one included (PC card)
    uint32_t total;         // values stored, the pending one included; 0 until the first sample
    uint32_t in_type, in_size;
    uint32_t st_type, st_size;
    float scale, offset;    // float32 input to stored integer
    WudCardFile card;
    uint8_t *buffer;
    int32_t file_index;
};

struct PekvalState {
    PekvalState *self;
    uint32_t n;
    PekvalChannel *ch;
    uint32_t frame_size;
    uint8_t *work;          // frame size + 1 values of any input type
    uint8_t *conv;          // frame size + 1 stored values
    int16_t failed;
    int16_t pcm;
    e_YubDatamode *yub;
    int wud_off;
};

void free_state(PekvalState *s)
{
    if (!s)
        return;
    for (uint32_t i = 0; s->ch && i < s->n; ++i) {
        PekvalChannel *c = &s->ch[i];
        free(c->buffer);
        if (c->card.file) {
            wud_card_close(&c->card);
            if (c->file_index >= 0 && Sys_PCMRunFileStat && static_cast<uint32_t>(c->file_index) < SYS_RUN_TABLE_SIZE)
                Sys_PCMRunFileStat->files[c->file_index] = nullptr;
        }
    }
    free(s->ch);
    free(s->work);
    free(s->conv);
    s->self = nullptr;
    free(s);
}

// Writes the buffer's first count values to the card file. False after a failure: the
// file is cut back to the counted values and every channel of the data mode stops.
bool write_buffer(PekvalState *s, PekvalChannel *c, uint32_t count)
{
    const uint32_t bytes = count * c->st_size;
    if (wud_card_append(&c->card, c->buffer, bytes) != bytes || !wud_card_end_record(&c->card, bytes)) {
        s->failed = 1;
        return false;
    }
    dm_add32(c->chain.data + WUD_AREA_HDR + RANGE_COUNT, count);
    dm_add32(c->chain.header + CDH_AXIS1 + AXIS_POINTS, count);
    wud_add_data_bytes(bytes);
    return true;
}

// Stores one extraction: out[0] replaces the pending value, out[1..r] are appended. The
// first samples of the run make the first pending value: until then the channel holds no
// value at all, so that a run ended before its first sample stores no turning point.
void store(PekvalState *s, PekvalChannel *c, const uint8_t *out, uint32_t r)
{
    dm_store_values(s->conv, out, r + 1, c->in_type, c->in_size, c->st_type, c->scale, c->offset);
    const uint8_t *v = s->conv;
    if (!s->pcm) {
        if (!c->chain.data)
            return;
        uint32_t done = 0, room = 0;
        if (c->total == 0) {
            uint8_t *dst = wud_chain_space(&c->chain, &room);
            if (!dst)
                return;
            memcpy(dst, v, c->st_size);
            c->last = dst;
            c->total = 1;
            if (!wud_chain_commit(&c->chain, 1))
                return;
        } else {
            memcpy(c->last, v, c->st_size);
        }
        while (done < r) {
            uint8_t *dst = wud_chain_space(&c->chain, &room);
            if (!dst)
                return;
            const uint32_t k = r - done < room ? r - done : room;
            memcpy(dst, v + static_cast<size_t>(1 + done) * c->st_size, static_cast<size_t>(k) * c->st_size);
            c->last = dst + static_cast<size_t>(k - 1) * c->st_size;
            done += k;
            c->total += k;
            if (!wud_chain_commit(&c->chain, k))
                return;
        }
        return;
    }
    // Once the first samples came, the buffer always holds the pending value: it is
    // written out only when a later value needs its room.
    if (c->total == 0) {
        c->fill = 1;
        c->total = 1;
    }
    memcpy(c->buffer + static_cast<size_t>(c->fill - 1) * c->st_size, v, c->st_size);
    uint32_t done = 0;
    while (done < r) {
        if (c->fill == c->capacity) {
            if (!write_buffer(s, c, c->capacity))
                return;
            c->fill = 0;
        }
        const uint32_t room = c->capacity - c->fill;
        const uint32_t k = r - done < room ? r - done : room;
        memcpy(c->buffer + static_cast<size_t>(c->fill) * c->st_size, v + static_cast<size_t>(1 + done) * c->st_size,
               static_cast<size_t>(k) * c->st_size);
        c->fill += k;
        c->total += k;
        done += k;
    }
}

bool setup_channel(PekvalState *s, ModuleSlot *slot, Profile *profile, uint32_t i, double hysteresis,
                   float rate, uint32_t float_type, uint32_t float_size)
{
    PekvalChannel *c = &s->ch[i];
    c->file_index = -1;
    char key[32];
    snprintf(key, sizeof key, "inode.%ld", static_cast<long>(i));
    DataNode *node = node_get(mod_long_or_zero(profile, key), 0);
    if (!node || !frame_subscribe(slot, node)) {
        mod_report(AT, ERR_BadRequest);
        return false;
    }
    Profile *np = node->profile;
    c->in_type = node->sample_type;
    switch (c->in_type) {
    case E_SAMPLE_FLOAT32: c->in_size = 4; break;
    case E_SAMPLE_INT16: c->in_size = 2; break;
    case E_SAMPLE_INT8: c->in_size = 1; break;
    default: mod_report(AT, ERR_BadRequest); return false;
    }
    const double fsmin = mod_real_or_zero(np, "FSMin"), fsmax = mod_real_or_zero(np, "FSMax");
    float hscale = node->scale, hoffset = node->offset;
    if (c->in_type == E_SAMPLE_FLOAT32) {
        c->st_type = float_type;
        c->st_size = float_size;
        if (!dm_float_mapping(float_type, fsmin, fsmax, &c->scale, &c->offset)) {
            mod_report(AT, ERR_BadRequest);
            return false;
        }
        hscale = 1.0f / c->scale;
        hoffset = -c->offset / c->scale;
    } else {
        c->st_type = c->in_type;
        c->st_size = c->in_size;
    }

    uint8_t *channel = dm_channel_area(mod_text_or_empty(profile, "ID"), np,
                                       static_cast<int16_t>(s->pcm ? WUD_TYPE_PEKVAL_PCM : WUD_TYPE_PEKVAL),
                                       "PEKVAL", AT);
    if (!channel)
        return false;
    uint8_t *h = dm_channel_header(channel, 2, AT);
    uint32_t area_length = kCardArea, capacity = 0;
    if (s->pcm) {
        c->capacity = s->frame_size;
        c->buffer = static_cast<uint8_t *>(calloc(c->capacity, c->st_size));
        if (!c->buffer) {
            mod_report(AT, ERR_Memory);
            return false;
        }
    } else {
        capacity = s->frame_size < kMinCapacity ? kMinCapacity : s->frame_size;
        const uint64_t length = WUD_DATA_SAMPLES + static_cast<uint64_t>(capacity) * c->st_size;
        if (length > 0xFFFFFFFFu) {
            mod_report(AT, ERR_BadRequest);
            return false;
        }
        area_length = static_cast<uint32_t>(length);
    }
    dm_header_values(h, c->st_type, hscale, hoffset, fsmin, fsmax, area_length);
    dm_axis(h, 0, mod_text_or_empty(profile, "Dim1Label"), mod_text_or_empty(profile, "Dim1Units"));
    dm_axis(h, 1, dm_input_label(np, mod_long_or_zero(profile, "LabelDesc")), mod_text_or_empty(np, "Units"));
    dm_rate_keyword(channel, rate, AT);

    uint8_t *d = wud_chain_start(&c->chain, channel, h, area_length, c->st_size, capacity);
    if (!d)
        dm_shutdown_at(AT);
    if (s->pcm) {
        if (wud_card_open(&c->card) != 0)
            dm_shutdown_at(AT);
        wud_put3(d + WUD_PCM_SEQUENCE, wud_next_sequence_number());
        c->file_index = run_register_file(c->card.file);
    }

    const double hyst = fabs(hysteresis);
    switch (c->in_type) {
    case E_SAMPLE_FLOAT32:
        pv_init_float32(&c->det.f32, static_cast<float>(hyst));
        break;
    case E_SAMPLE_INT16:
        pv_init_int16(&c->det.i16, static_cast<int32_t>(floor(fabs(hysteresis / node->scale))));
        break;
    default:
        pv_init_int8(&c->det.i8, static_cast<int16_t>(floor(fabs(hysteresis / node->scale))));
        break;
    }
    // No value is stored before the first sample makes the pending one (store): a run cut
    // before it holds no turning point that never happened.
    return true;
}

PekvalState *checked(void *p, unsigned long line)
{
    auto *s = static_cast<PekvalState *>(p);
    return mod_check_self(s, s ? s->self : nullptr, ModWhere{PEKVAL_SOURCE, line}) ? s : nullptr;
}

} // namespace

extern "C" {

int pekval_yub_setup(e_YubFile *f, void *slot, void *profile);
int pekval_yub_write(e_YubDatamode *dm, void *work);
int pekval_yub_finish(e_YubDatamode *dm);
const e_YubOutputOps pekval_yub_ops = {pekval_yub_setup, pekval_yub_write, pekval_yub_finish};

static void pekval_process(void *state, List *work)
{
    PekvalState *s = checked(state, __LINE__);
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
        PekvalChannel *c = &s->ch[i];
        auto *f = static_cast<DataFrame *>(work ? list_pop(work) : nullptr);
        if (!f)
            break;
        if (f->count > s->frame_size) {
            // Larger than the work buffer sized at set-up.
            mod_report(AT, ERR_Internal);
        } else if (f->count && c->chain.data && !s->failed) {
            uint32_t r;
            switch (c->in_type) {
            case E_SAMPLE_FLOAT32:
                r = pv_extract_float32(&c->det.f32, reinterpret_cast<float *>(s->work),
                                       static_cast<const float *>(f->samples), f->count);
                break;
            case E_SAMPLE_INT16:
                r = pv_extract_int16(&c->det.i16, reinterpret_cast<int16_t *>(s->work),
                                     static_cast<const int16_t *>(f->samples), f->count);
                break;
            default:
                r = pv_extract_int8(&c->det.i8, reinterpret_cast<int8_t *>(s->work),
                                    static_cast<const int8_t *>(f->samples), f->count);
                break;
            }
            store(s, c, s->work, r);
        }
        frame_free(f);
    }
    mod_drain(work);
}

static void pekval_finish(void *state)
{
    PekvalState *s = checked(state, __LINE__);
    if (!s)
        return;
    if (s->yub && s->yub->ops.finish(s->yub) != 0)
        return;  // the Yub output owns the record now
    if (!s->wud_off && s->pcm)
        for (uint32_t i = 0; i < s->n && !s->failed; ++i) {
            PekvalChannel *c = &s->ch[i];
            if (c->fill && c->chain.data && c->card.file)
                write_buffer(s, c, c->fill);
        }
    if (s->yub)
        s->yub->module_private = nullptr;
    free_state(s);
}

void setup_MS_PEKVAL(void *slot_p, Profile *profile)
{
    auto *slot = static_cast<ModuleSlot *>(slot_p);
    if (!slot || !profile) {
        mod_report(AT, ERR_BadRequest);
        return;
    }
    auto *s = static_cast<PekvalState *>(calloc(1, sizeof(PekvalState)));
    if (!s) {
        mod_report(AT, ERR_Memory);
        return;
    }
    s->self = s;
    // Installed first: with the Wud output off the Yub output owns (and frees) the state.
    if (dm_install(slot, profile, s, &s->yub, pekval_process, pekval_finish, &pekval_yub_ops)) {
        s->wud_off = 1;
        return;
    }
    // Refusals leave nothing installed: the module is not run.
    auto refuse = [&](unsigned long line, uint32_t flag) {
        dm_refuse(slot, s->yub, ModWhere{PEKVAL_SOURCE, line}, flag);
        free_state(s);
    };
    s->pcm = static_cast<int16_t>(mod_long_or_zero(profile, "PCMStorage") != 0);
    const long n = mod_long_or_zero(profile, "NumInputChs");
    if (n < 0 || n > FRAME_MAX_INPUTS)
        return refuse(__LINE__, ERR_BadRequest);
    s->n = static_cast<uint32_t>(n);
    s->ch = static_cast<PekvalChannel *>(calloc(s->n ? s->n : 1, sizeof(PekvalChannel)));
    if (!s->ch)
        return refuse(__LINE__, ERR_Memory);
    const double hysteresis = mod_real_or_zero(profile, "Hysteresis");
    const float rate = static_cast<float>(mod_real_or_zero(profile, "SampleRate"));
    if (!(rate > 0) || !isfinite(hysteresis))
        return refuse(__LINE__, ERR_BadRequest);
    s->frame_size = Test_frame_size(rate);
    s->work = static_cast<uint8_t *>(calloc(s->frame_size + 1, 4));
    s->conv = static_cast<uint8_t *>(calloc(s->frame_size + 1, 4));
    if (!s->work || !s->conv)
        return refuse(__LINE__, ERR_Memory);
    uint32_t float_type = 0, float_size = 0;
    if (!dm_data_type(mod_text_or_empty(profile, "DataType"), &float_type, &float_size))
        return refuse(__LINE__, ERR_BadRequest);
    for (uint32_t i = 0; i < s->n; ++i)
        if (!setup_channel(s, slot, profile, i, hysteresis, rate, float_type, float_size))
            return refuse(__LINE__, 0);
}

// ---- Yub output ----

int pekval_yub_setup(e_YubFile *f, void *slot, void *profile)
{
    e_YubDatamode *dm = e_yub_datamode_new(f, slot, profile);
    if (!dm)
        return f ? f->wud_off : 0;
    const int inputs = e_yub_count_inputs(f, dm->id);
    for (int i = 0; i < inputs; ++i) {
        e_YubDmChannel *ch = nullptr;
        if (e_yub_datamode_add_channel(dm, i, -1)) {
            ch = &dm->channels[dm->channel_count - 1];
            e_yub_datamode_write_xform(dm, ch);
            ch->sbuf = e_yub_sample_buf_new(f ? f->server : nullptr, ch->in.type,
                                            e_yub_datamode_hysteresis(dm, ch), 0);
        }
        if (!ch || !ch->sbuf)
            e_yub_error(f, PEKVAL_SOURCE, __LINE__, "R", "Corrupt channel %s, datamode %s",
                        ch && ch->name ? ch->name : "", dm->id);
    }
    return dm->consume_input;
}

int pekval_yub_write(e_YubDatamode *dm, void *work)
{
    if (!dm)
        return 0;
    const e_YubFrameHooks *hk = e_yub_frame_hooks();
    void *frame = work && hk->list_first ? hk->list_first(work) : nullptr;
    for (int c = 0; frame && c < dm->channel_count; ++c) {
        e_YubDmChannel *ch = &dm->channels[c];
        uint32_t count = 0;
        const void *samples = hk->frame_samples ? hk->frame_samples(frame, &count) : nullptr;
        ch->in_count += count;
        const long n = dm_yub_reversals(ch->sbuf, samples, count, &ch->conv, &ch->conv_capacity, ch->in.bytes);
        if (n > 0)
            e_yub_datamode_append(dm, c, ch->conv, static_cast<uint32_t>(n));
        frame = hk->frame_next ? hk->frame_next(frame) : nullptr;
    }
    e_yub_datamode_drain(dm, work);
    e_yub_datamode_output_full(dm);
    return dm->consume_input;
}

int pekval_yub_finish(e_YubDatamode *dm)
{
    if (!dm)
        return 0;
    for (int c = 0; c < dm->channel_count; ++c) {
        e_YubDmChannel *ch = &dm->channels[c];
        if (ch->in_count && ch->sbuf)
            e_yub_datamode_append(dm, c, dm_yub_pending(ch->sbuf), 1);
    }
    return dm->consume_input;
}

} // extern "C"
