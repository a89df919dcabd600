// The peak-valley slice data mode ("MS_PVSLICE"): at every turning point of the master
// (the first input) the value of every input at that sample, so that value k of every
// channel belongs to the master's turning point k; the last stored value of each is the
// one at the master's pending extreme. RAM areas, or one card file shared by all inputs in
// records of one block per input. The Yub slice output is shared (dmcommon.cpp).
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "applcatn/node.h"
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
#include "vesk/e_crash.h"
#include "vesk/e_report.h"
#include "vesk/e_sample.h"

#define PVSLICE_SOURCE "Vesk/Modules/Pvslice"
#define AT ModWhere{PVSLICE_SOURCE, __LINE__}

namespace {

constexpr uint32_t kMinCapacity = 2048;

struct SliceChannel {
    WudDataChain chain;     // RAM: the areas; PC card: chain.data is the card data area
    uint8_t *last;          // RAM: the stored pending value
    uint32_t fill;          // PC card: values in the block, the pending one included
    uint32_t total;         // values stored, the pending one included; 0 until the first sample
    uint32_t in_type, in_size;
    uint32_t st_type, st_size;
    float scale, offset;
    uint64_t valley_sample, peak_sample;  // the input's values at the master's extremes
    uint8_t *buffer;        // PC card: one block
};

struct SliceState {
    SliceState *self;
    uint32_t n;
    SliceChannel *ch;
    union {
        PeakValleyFindStateF32 f32;
        PeakValleyFindStateI16 i16;
        PeakValleyFindStateI8 i8;
    } det;
    uint32_t frame_size;
    uint32_t capacity;
    int32_t *positions;
    uint8_t *values, *conv;
    DataFrame **frames;
    int16_t pcm, failed;
    WudCardFile card;
    int32_t file_index;
    uint32_t file_number;
    uint32_t record_bytes;
    e_YubDatamode *yub;
    int wud_off;
};

uint32_t type_size(uint32_t type)
{
    switch (type) {
    case E_SAMPLE_FLOAT32: case E_SAMPLE_UINT32: case E_SAMPLE_INT32: return 4;
    case E_SAMPLE_UINT16: case E_SAMPLE_INT16: return 2;
    case E_SAMPLE_UINT8: case E_SAMPLE_INT8: return 1;
    default: return 0;
    }
}

void free_state(SliceState *s)
{
    if (!s)
        return;
    for (uint32_t i = 0; s->ch && i < s->n; ++i)
        free(s->ch[i].buffer);
    if (s->card.file) {
        wud_card_close(&s->card);
        if (s->file_index >= 0 && Sys_PCMRunFileStat && static_cast<uint32_t>(s->file_index) < SYS_RUN_TABLE_SIZE)
            Sys_PCMRunFileStat->files[s->file_index] = nullptr;
    }
    free(s->ch);
    free(s->positions);
    free(s->values);
    free(s->conv);
    free(s->frames);
    s->self = nullptr;
    free(s);
}

// Stores one call's values of an input (stored type): v[0] replaces the pending value,
// v[1..r] are appended. PC card: true when the block was full and went to the file. The
// master's first samples make the first pending value: until then the input holds no value
// at all, so that a run ended before its first sample stores no turning point.
bool store(SliceState *s, SliceChannel *c, const uint8_t *v, uint32_t r)
{
    if (!s->pcm) {
        if (!c->chain.data)
            return false;
        uint32_t done = 0, room = 0;
        if (c->total == 0) {
            uint8_t *dst = wud_chain_space(&c->chain, &room);
            if (!dst)
                return false;
            memcpy(dst, v, c->st_size);
            c->last = dst;
            c->total = 1;
            if (!wud_chain_commit(&c->chain, 1))
                return false;
        } else {
            memcpy(c->last, v, c->st_size);
        }
        while (done < r) {
            uint8_t *dst = wud_chain_space(&c->chain, &room);
            if (!dst)
                return false;
            const uint32_t k = r - done < room ? r - done : room;
            memcpy(dst, v + static_cast<size_t>(1 + done) * c->st_size, static_cast<size_t>(k) * c->st_size);
            c->last = dst + static_cast<size_t>(k - 1) * c->st_size;
            done += k;
            c->total += k;
            if (!wud_chain_commit(&c->chain, k))
                return false;
        }
        return false;
    }
    bool wrote = false;
    if (c->total == 0) {
        c->fill = 1;
        c->total = 1;
    }
    memcpy(c->buffer + static_cast<size_t>(c->fill - 1) * c->st_size, v, c->st_size);
    uint32_t done = 0;
    while (done < r) {
        if (c->fill == s->capacity) {
            // The block goes to the record being written; the pending value moves on.
            wud_card_append(&s->card, c->buffer, static_cast<size_t>(s->capacity) * c->st_size);
            wrote = true;
            c->fill = 0;
        }
        const uint32_t room = s->capacity - c->fill;
        const uint32_t k = r - done < room ? r - done : room;
        memcpy(c->buffer + static_cast<size_t>(c->fill) * c->st_size, v + static_cast<size_t>(1 + done) * c->st_size,
               static_cast<size_t>(k) * c->st_size);
        c->fill += k;
        c->total += k;
        done += k;
    }
    return wrote;
}

// Adds counts (sign -1: takes them back) to every input's data area and header.
void add_counts(SliceState *s, const uint32_t *counts, uint32_t sign)
{
    for (uint32_t i = 0; i < s->n; ++i)
        dm_count_card_record(&s->ch[i].chain, sign * counts[i]);
}

// Ends a record of every input's block. Its counts grow before it goes to the card: a
// power failure between the two then leaves counts the card falls short of, which the end
// of run cuts back to the whole records the file holds, a padded last block by its real
// count. Counted after, a record the card held whole would stay uncounted for good.
void end_record(SliceState *s, const uint32_t *counts)
{
    add_counts(s, counts, 1u);
    e_crash_point("pvslice.record.counted");
    if (!wud_card_end_record(&s->card, s->record_bytes)) {
        // The file is cut back to its last good record: so are the counts.
        add_counts(s, counts, 0u - 1u);
        s->failed = 1;
        return;
    }
    for (uint32_t i = 0; i < s->n; ++i)
        wud_add_data_bytes(s->capacity * s->ch[i].st_size);
}

bool setup_channel(SliceState *s, ModuleSlot *slot, Profile *profile, uint32_t i, double hysteresis, float rate,
                   uint32_t float_type, uint32_t float_size, bool time_channel, uint32_t time_type)
{
    SliceChannel *c = &s->ch[i];
    char key[32];
    snprintf(key, sizeof key, "inode.%ld", static_cast<long>(i));
    DataNode *node = node_get(mod_long_or_zero(profile, key), 0);
    if (!node || !frame_subscribe(slot, node)) {
        mod_report(AT, ERR_BadRequest);
        return false;
    }
    Profile *np = node->profile;
    c->in_type = node->sample_type;
    c->in_size = type_size(c->in_type);
    const bool master_ok = c->in_type == E_SAMPLE_FLOAT32 || c->in_type == E_SAMPLE_INT16 || c->in_type == E_SAMPLE_INT8;
    if (c->in_size == 0 || (i == 0 && !master_ok)) {
        mod_report(AT, ERR_BadRequest);
        return false;
    }
    const double fsmin = mod_real_or_zero(np, "FSMin"), fsmax = mod_real_or_zero(np, "FSMax");
    float hscale = node->scale, hoffset = node->offset;
    if (c->in_type == E_SAMPLE_FLOAT32) {
        c->st_type = time_channel ? time_type : float_type;
        c->st_size = time_channel ? 4 : float_size;
        if (time_channel && time_type != E_SAMPLE_FLOAT32) {
            mod_report(AT, ERR_BadRequest);  // no float32-to-uint32 storage
            return false;
        }
        if (!dm_float_mapping(c->st_type, fsmin, fsmax, &c->scale, &c->offset)) {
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
                                       static_cast<int16_t>(s->pcm ? WUD_TYPE_PVSLICE_PCM : WUD_TYPE_PEKVAL), "PVSLICE", AT);
    if (!channel)
        return false;
    uint8_t *h = dm_channel_header(channel, 2, AT);
    uint32_t area_length = WUD_PCM_AREA_LENGTH, capacity = 0;
    if (!s->pcm) {
        capacity = s->capacity;
        const uint64_t length = WUD_DATA_SAMPLES + static_cast<uint64_t>(capacity) * c->st_size;
        if (length > 0xFFFFFFFFu) {
            mod_report(AT, ERR_BadRequest);
            return false;
        }
        area_length = static_cast<uint32_t>(length);
    } else {
        c->buffer = static_cast<uint8_t *>(calloc(s->capacity, c->st_size));
        if (!c->buffer) {
            mod_report(AT, ERR_Memory);
            return false;
        }
    }
    dm_header_values(h, c->st_type, hscale, hoffset, fsmin, fsmax, area_length);
    dm_axis(h, 0, mod_text_or_empty(profile, i == 0 ? "MasterDim1Label" : "SlaveDim1Label"), mod_text_or_empty(profile, "Dim1Units"));
    dm_axis(h, 1, dm_input_label(np, mod_long_or_zero(profile, "LabelDesc")), mod_text_or_empty(np, "Units"));
    dm_rate_keyword(channel, rate, AT);
    uint8_t *d = wud_chain_start(&c->chain, channel, h, area_length, c->st_size, capacity);
    if (!d)
        dm_shutdown_at(AT);
    if (s->pcm) {
        dm_card_blocks(d, s->capacity * c->st_size, &s->record_bytes, s->file_number, s->n);
    }
    if (i == 0) {
        const double hyst = fabs(hysteresis);
        const double counts = floor(fabs(hysteresis / node->scale));
        if (c->in_type == E_SAMPLE_FLOAT32)
            pv_find_init_float32(&s->det.f32, static_cast<float>(hyst));
        else if (c->in_type == E_SAMPLE_INT16)
            pv_find_init_int16(&s->det.i16, static_cast<int32_t>(counts > 2147483647.0 ? 2147483647.0 : counts));
        else
            pv_find_init_int8(&s->det.i8, static_cast<int16_t>(counts > 32767 ? 32767 : counts));
    }
    // No value is stored before the master's first sample makes the pending one (store): a
    // run cut before it holds no turning point that never happened.
    return true;
}

SliceState *checked(void *p, unsigned long line)
{
    auto *s = static_cast<SliceState *>(p);
    return mod_check_self(s, s ? s->self : nullptr, ModWhere{PVSLICE_SOURCE, line}) ? s : nullptr;
}

void pvslice_process(void *state, List *work)
{
    SliceState *s = checked(state, __LINE__);
    if (!s) {
        mod_drain(work);
        return;
    }
    if (s->yub && work && s->yub->ops.write(s->yub, work) != 0)
        return;
    if (s->wud_off || s->n == 0) {
        mod_drain(work);
        return;
    }
    // Every input's values are read at the master's positions: a shorter frame would be
    // read past its end.
    if (!mod_take(work, s->frames, s->n, true, AT))
        return;
    DataFrame *master = s->frames[0];
    const uint32_t count = master->count;
    if (count > s->frame_size || count == 0) {
        if (count)
            mod_report(AT, ERR_Internal);  // larger than the buffers made at set-up
        mod_free_frames(s->frames, s->n);
        return;
    }
    uint32_t r, mstate;
    int32_t vp, pp;
    switch (s->ch[0].in_type) {
    case E_SAMPLE_FLOAT32:
        r = pv_find_float32(&s->det.f32, s->positions, static_cast<const float *>(master->samples), count);
        mstate = s->det.f32.state, vp = s->det.f32.valley_position, pp = s->det.f32.peak_position;
        break;
    case E_SAMPLE_INT16:
        r = pv_find_int16(&s->det.i16, s->positions, static_cast<const int16_t *>(master->samples), count);
        mstate = s->det.i16.state, vp = s->det.i16.valley_position, pp = s->det.i16.peak_position;
        break;
    default:
        r = pv_find_int8(&s->det.i8, s->positions, static_cast<const int8_t *>(master->samples), count);
        mstate = s->det.i8.state, vp = s->det.i8.valley_position, pp = s->det.i8.peak_position;
        break;
    }
    uint32_t wrote[FRAME_MAX_INPUTS > 0 ? FRAME_MAX_INPUTS : 1] = {};
    bool any = false;
    for (uint32_t i = 0; i < s->n; ++i) {
        SliceChannel *c = &s->ch[i];
        const uint8_t *x = static_cast<const uint8_t *>(s->frames[i]->samples);
        if (s->failed || !c->chain.data)
            continue;
        const size_t z = c->in_size;
        auto at = [&](int32_t p, uint8_t *dst) {
            if (p >= 0)
                memcpy(dst, x + static_cast<size_t>(p) * z, z);
            else
                memcpy(dst, p == -1 ? &c->valley_sample : &c->peak_sample, z);
        };
        if (r > 0)
            at(s->positions[0], s->values);
        if (vp >= 0)
            memcpy(&c->valley_sample, x + static_cast<size_t>(vp) * z, z);
        if (pp >= 0)
            memcpy(&c->peak_sample, x + static_cast<size_t>(pp) * z, z);
        const uint8_t *pending = mstate == PV_RISING    ? reinterpret_cast<const uint8_t *>(&c->peak_sample)
                                 : mstate == PV_FALLING ? reinterpret_cast<const uint8_t *>(&c->valley_sample)
                                                       : x + static_cast<size_t>(count - 1) * z;
        if (r == 0) {
            memcpy(s->values, pending, z);
        } else {
            for (uint32_t k = 1; k < r; ++k)
                at(s->positions[k], s->values + k * z);
            memcpy(s->values + static_cast<size_t>(r) * z, pending, z);
        }
        dm_store_values(s->conv, s->values, r + 1, c->in_type, c->in_size, c->st_type, c->scale, c->offset);
        if (store(s, c, s->conv, r)) {
            wrote[i] = s->capacity;
            any = true;
        }
    }
    if (any && s->pcm && !s->failed)
        end_record(s, wrote);
    mod_free_frames(s->frames, s->n);
}

void pvslice_finish(void *state)
{
    SliceState *s = checked(state, __LINE__);
    if (!s)
        return;
    if (s->yub && s->yub->ops.finish(s->yub) != 0)
        return;  // the Yub output owns the record now
    bool all = s->n > 0 && !s->wud_off && s->pcm && s->card.file && !s->failed && s->ch[0].fill > 0;
    for (uint32_t i = 0; all && i < s->n; ++i)
        all = s->ch[i].chain.data != nullptr;
    if (all) {
        // The last record: whole blocks, their unused tails zero.
        uint32_t counts[FRAME_MAX_INPUTS > 0 ? FRAME_MAX_INPUTS : 1] = {};
        for (uint32_t i = 0; i < s->n; ++i) {
            SliceChannel *c = &s->ch[i];
            memset(c->buffer + static_cast<size_t>(c->fill) * c->st_size, 0,
                   static_cast<size_t>(s->capacity - c->fill) * c->st_size);
            wud_card_append(&s->card, c->buffer, static_cast<size_t>(s->capacity) * c->st_size);
            counts[i] = c->fill;
        }
        end_record(s, counts);
    }
    if (s->yub)
        s->yub->module_private = nullptr;
    free_state(s);
}

} // namespace

extern "C" void setup_MS_PVSLICE(void *slot_p, Profile *profile)
{
    auto *slot = static_cast<ModuleSlot *>(slot_p);
    if (!slot || !profile) {
        mod_report(AT, ERR_BadRequest);
        return;
    }
    auto *s = static_cast<SliceState *>(calloc(1, sizeof(SliceState)));
    if (!s) {
        mod_report(AT, ERR_Memory);
        return;
    }
    s->self = s;
    s->file_index = -1;
    // Installed first: with the Wud output off the Yub output owns (and frees) the state.
    if (dm_install(slot, profile, s, &s->yub, pvslice_process, pvslice_finish, &dm_slice_yub_ops)) {
        s->wud_off = 1;
        return;
    }
    auto refuse = [&](unsigned long line, uint32_t flag) {
        dm_refuse(slot, s->yub, ModWhere{PVSLICE_SOURCE, line}, flag);
        free_state(s);
    };
    s->pcm = static_cast<int16_t>(mod_long_or_zero(profile, "PCMStorage") != 0);
    const long n = mod_long_or_zero(profile, "NumInputChs");
    if (n < 1 || n > FRAME_MAX_INPUTS)
        return refuse(__LINE__, ERR_BadRequest);
    s->n = static_cast<uint32_t>(n);
    s->ch = static_cast<SliceChannel *>(calloc(s->n, sizeof(SliceChannel)));
    s->frames = static_cast<DataFrame **>(calloc(s->n, sizeof(DataFrame *)));
    if (!s->ch || !s->frames)
        return refuse(__LINE__, ERR_Memory);
    const double hysteresis = mod_real_or_zero(profile, "Hysteresis");
    const float rate = static_cast<float>(mod_real_or_zero(profile, "SampleRate"));
    if (!(rate > 0) || !isfinite(hysteresis))
        return refuse(__LINE__, ERR_BadRequest);
    s->frame_size = Test_frame_size(rate);
    uint32_t float_type = 0, float_size = 0;
    if (!dm_data_type(mod_text_or_empty(profile, "DataType"), &float_type, &float_size))
        return refuse(__LINE__, ERR_BadRequest);
    const bool have_time = mod_long_or_zero(profile, "HaveTimeChan") != 0;
    uint32_t time_type = 0;
    if (have_time) {
        time_type = static_cast<uint32_t>(mod_long_or_zero(profile, "TimeDataType"));
        if (time_type != E_SAMPLE_FLOAT32 && time_type != E_SAMPLE_UINT32)
            return refuse(__LINE__, ERR_BadRequest);
    }
    if (s->pcm) {
        // The number the shared file will get once every input is set up.
        s->file_number = wud_next_file_number();
        wud_return_file_number();
    }
    s->capacity = s->pcm ? s->frame_size : (s->frame_size < kMinCapacity ? kMinCapacity : s->frame_size);
    for (uint32_t i = 0; i < s->n; ++i)
        if (!setup_channel(s, slot, profile, i, hysteresis, rate, float_type, float_size, have_time && i == s->n - 1,
                           time_type))
            return refuse(__LINE__, 0);
    if (s->pcm) {
        if (wud_card_open(&s->card) != 0)
            dm_shutdown_at(AT);
        s->file_index = run_register_file(s->card.file);
        for (uint32_t i = 0; i < s->n; ++i)
            wud_put3(s->ch[i].chain.data + WUD_PCM_RECORD_LENGTH, s->record_bytes);
    }
    s->positions = static_cast<int32_t *>(calloc(s->frame_size + 1, sizeof(int32_t)));
    s->values = static_cast<uint8_t *>(calloc(s->frame_size + 1, 4));
    s->conv = static_cast<uint8_t *>(calloc(s->frame_size + 1, 4));
    if (!s->positions || !s->values || !s->conv)
        return refuse(__LINE__, ERR_Memory);
}
