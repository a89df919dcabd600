// The time history data mode: set-up, processing and finish of "MS_TIMHIS" and its Yub
// output operations.
#include "modules/timhis.h"
#include "vesk/e_crash.h"
#include "vesk/e_sample.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <bit>
#include <string>

#include "applcatn/node.h"
#include "applcatn/pcmcia.h"
#include "applcatn/rdsk.h"
#include "applcatn/slots.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/runstat.h"
#include "applcatn/test_run.h"
#include "applcatn/wud.h"
#include "modules/dmcommon.h"
#include "modules/modsupport.h"
#include "modules/modutls.h"
#include "modules/setups.h"
#include "vbus/e_server.h"
#include "vesk/root.h"
#include "vesk/e_report.h"

// Samples go into the data set as they lie in memory: the device and every host we
// build for are little-endian, which is the data set's byte order.
static_assert(std::endian::native == std::endian::little);

namespace {

// Samples per RAM data area at the least: small frames share an area.
constexpr uint32_t kMinCapacity = 2048;

// One input channel's state. Float nodes may be stored as integers through conv_scale and
// conv_offset, while node_scale and node_offset are the node's own and turn integer extremes into
// engineering units. reblock, write_pos and free_samples gather frames into whole card blocks in
// trigger mode. last_count is the sample count of the block last written, or 0 when a frame was
// only buffered.
struct TimhisInput {
    // The channel's data areas; chain.data is null once the input stores nothing more.
    WudDataChain chain;
    uint32_t frame_size;
    uint32_t node_type, node_size;
    uint32_t stored_type, stored_size;
    float conv_scale, conv_offset;
    float node_scale, node_offset;
    DataFrame *reblock;
    uint32_t write_pos, free_samples;
    uint32_t last_count;
    // Running extremes in the node's type; every node type fits a double exactly.
    double min, max;
};

// Module record. self guards against a stale or foreign pointer, n is the input count, conv is one
// scratch block shared by all inputs for card writes, and file_index is the card file's run table
// slot, -1 until the file is registered.
struct TimhisState {
    TimhisState *self;
    uint32_t n;
    TimhisInput *inputs;
    uint8_t *conv;
    uint16_t trigger, track, pcm;
    WudCardFile card;
    int32_t file_index;
    uint32_t file_number;
    e_YubDatamode *yub;
    int wud_off;   // the Wud output is off (no module work at all)
};

// Reports the location and then shuts the system down; used where an allocation or the card open
// failed and nothing can go on.
[[noreturn]] void shutdown_at(unsigned long line)
{
    sys_error_at(line, TIMHIS_SOURCE);
    sys_emergency_shutdown();
}

// Stores the float's bit pattern as a 32-bit record field, so it gets the same byte order as the
// other fields.
void putf(uint8_t *p, float v) { rec_put_u32(p, std::bit_cast<uint32_t>(v)); }


// snprintf cuts the text to size - 1 bytes and terminates it, so the field never overruns.
void copy_text(uint8_t *field, const char *s, size_t size)
{
    snprintf(reinterpret_cast<char *>(field), size, "%s", s);
}

// Largest and smallest value of a node type, for the running extremes.
bool type_limits(uint32_t type, double *lo, double *hi)
{
    // The set-up seeds min with the upper limit and max with the lower one, so the first tracked
    // frame replaces both. An unknown type is refused.
    switch (type) {
    case E_SAMPLE_FLOAT32: *lo = -3.4028234663852886e38; *hi = 3.4028234663852886e38; return true;
    case E_SAMPLE_UINT8: *lo = 0; *hi = 255; return true;
    case E_SAMPLE_UINT16: *lo = 0; *hi = 65535; return true;
    case E_SAMPLE_UINT32: *lo = 0; *hi = 4294967295.0; return true;
    case E_SAMPLE_INT8: *lo = -128; *hi = 127; return true;
    case E_SAMPLE_INT16: *lo = -32768; *hi = 32767; return true;
    case E_SAMPLE_INT32: *lo = -2147483648.0; *hi = 2147483647; return true;
    default: return false;
    }
}

// Minimum and maximum of count >= 1 samples of a node type.
void minmax_of(uint32_t type, const void *s, uint32_t count, double *mn, double *mx)
{
    // Any type not listed is read as int32.
    switch (type) {
    case E_SAMPLE_FLOAT32: { float a, b; minmax_float32(static_cast<const float *>(s), count, &a, &b); *mn = a; *mx = b; break; }
    case E_SAMPLE_UINT8: { uint8_t a, b; minmax_uint8(static_cast<const uint8_t *>(s), count, &a, &b); *mn = a; *mx = b; break; }
    case E_SAMPLE_UINT16: { uint16_t a, b; minmax_uint16(static_cast<const uint16_t *>(s), count, &a, &b); *mn = a; *mx = b; break; }
    case E_SAMPLE_UINT32: { uint32_t a, b; minmax_uint32(static_cast<const uint32_t *>(s), count, &a, &b); *mn = a; *mx = b; break; }
    case E_SAMPLE_INT8: { int8_t a, b; minmax_int8(static_cast<const int8_t *>(s), count, &a, &b); *mn = a; *mx = b; break; }
    case E_SAMPLE_INT16: { int16_t a, b; minmax_int16(static_cast<const int16_t *>(s), count, &a, &b); *mn = a; *mx = b; break; }
    default: { int32_t a, b; minmax_int32(static_cast<const int32_t *>(s), count, &a, &b); *mn = a; *mx = b; break; }
    }
}

void track_samples(TimhisInput *in, const void *samples, uint32_t count)
{
    if (count == 0)
        return;
    double mn, mx;
    minmax_of(in->node_type, samples, count, &mn, &mx);
    // The extremes only widen; a frame inside the range so far changes nothing.
    if (mn < in->min)
        in->min = mn;
    if (mx > in->max)
        in->max = mx;
}

// Writes the extremes into the channel header. Integer nodes are turned into engineering units
// with the node's scale and offset, while float samples are written as they are.
void write_minmax(TimhisInput *in)
{
    float lo, hi;
    if (in->node_type == E_SAMPLE_FLOAT32) {
        lo = static_cast<float>(in->min);
        hi = static_cast<float>(in->max);
    } else {
        lo = in->node_scale * static_cast<float>(in->min) + in->node_offset;
        hi = in->node_scale * static_cast<float>(in->max) + in->node_offset;
        // A negative, zero or NaN scale reverses the order, so the two are swapped: scale -2,
        // offset 0, min 1 and max 5 give -2 and -10, written as lo -10 and hi -2.
        if (!(in->node_scale > 0)) {
            const float t = lo;
            lo = hi;
            hi = t;
        }
    }
    putf(in->chain.header + CDH_MIN, lo);
    putf(in->chain.header + CDH_MAX, hi);
}

// Stores n samples of the input's node type as its stored type at dst (any alignment).
// False for a stored type this data mode does not convert to.
bool store_samples(const TimhisInput *in, uint8_t *dst, const void *src, uint32_t n)
{
    // Float nodes are converted only to float32, int16 or int8. For other nodes the set-up made
    // the stored type equal to the node type, so dm_store_values copies them.
    if (in->node_type == E_SAMPLE_FLOAT32 && in->stored_type != E_SAMPLE_FLOAT32 &&
        in->stored_type != E_SAMPLE_INT16 && in->stored_type != E_SAMPLE_INT8)
        return false;
    dm_store_values(dst, src, n, in->node_type, in->node_size, in->stored_type, in->conv_scale, in->conv_offset);
    return true;
}

void free_state(TimhisState *s)
{
    // Null is a no-op. The card file is not touched here, because timhis_finish closes it first.
    if (!s)
        return;
    if (s->inputs) {
        for (uint32_t i = 0; i < s->n; ++i)
            if (s->inputs[i].reblock)
                frame_free(s->inputs[i].reblock);
        free(s->inputs);
    }
    free(s->conv);
    // Cleared before free, so checked rejects the record if it is used again.
    s->self = nullptr;
    free(s);
}

// Returns the record or null. A null record is reported as a bad request. A record whose self does
// not match has both addresses logged and sets the internal error flag.
TimhisState *checked(void *p, unsigned long line)
{
    auto *s = static_cast<TimhisState *>(p);
    if (!s) {
        e_report(line, TIMHIS_SOURCE, ERR_BadRequest);
        return nullptr;
    }
    if (s->self != s) {
        sys_error_at(line, TIMHIS_SOURCE);
        sys_log_mismatch(reinterpret_cast<unsigned long>(s), reinterpret_cast<unsigned long>(s->self));
        sys_set_flags(SYS_ERROR_FLAGS, ERR_Internal);
        return nullptr;
    }
    return s;
}

// The AOM keywords of an input whose channel drives an analog output.
bool aom_keywords(TimhisInput *in, Profile *np, uint8_t **last_keyword)
{
    int slot = -1;
    if (!sys_find_slot(mod_text_or_empty(np, "Connector"), &slot)) {
        e_report(__LINE__, TIMHIS_SOURCE, ERR_BadRequest);
        return false;
    }
    unsigned long kind = 0;
    sscanf(mod_text_or_empty(np, "AOMType"), "%lu", &kind);
    const int channel = static_cast<int>(mod_long_or_zero(np, "DeviceID"));
    float slope = 0, offset = 0, factor = 1;
    bool ok = false;
    switch (kind) {
    case 1:
        ok = LLBQX01_get_channel_calibration(slot, channel, &slope, &offset, &factor) != 0;
        // Kind 1 gives its slope in two parts, and their product is the slope used.
        slope *= factor;
        break;
    case 2: ok = HLSQX01_get_channel_calibration(slot, channel, &slope, &offset) != 0; break;
    case 3: ok = BRGQX01_get_channel_calibration(slot, channel, &slope, &offset) != 0; break;
    default: e_report(__LINE__, TIMHIS_SOURCE, ERR_BadRequest); return false;
    }
    if (!ok)
        return false;
    const struct {
        const char *name;
        float value;
    } kws[] = {{"DM_EngAtP10VAO", 10 * slope}, {"DM_EngAtZeroAO", offset}};
    for (auto &k : kws) {
        // If no area can be had, the system stops.
        uint8_t *a = wud_new_area(100);
        if (!a)
            shutdown_at(__LINE__);
        rec_put_u32(a + WUD_KW_NAME_FIELD, 16);
        rec_put_u32(a + WUD_KW_VALUE_LENGTH, 20);
        copy_text(a + WUD_KW_NAME, k.name, 16);
        // The value text takes the 20 bytes after the 16-byte name, printed with %g and cut to 19
        // characters.
        snprintf(reinterpret_cast<char *>(a + WUD_KW_NAME + 16), 20, "%g", static_cast<double>(k.value));
        // Each keyword is chained after the one before and becomes the new tail, so the keywords
        // keep their order after the rate keyword.
        wud_chain_after(a, *last_keyword);
        *last_keyword = a;
    }
    (void)in;
    return true;
}

// One input's Wud channel. False when the set-up must end (reported).
bool setup_input(TimhisState *s, ModuleSlot *slot, Profile *profile, uint32_t i, const char *id, float rate,
                 uint32_t float_type, uint32_t float_size, uint16_t have_time, uint32_t time_type,
                 uint16_t label_desc, uint32_t *record_offset, uint32_t *max_conv)
{
    // Sets up input i: subscribes the slot to node "inode.i", builds its channel area and header,
    // picks the stored type and, on the card, places the input's block in the record. Each failure
    // is reported either by the callee or here.
    TimhisInput *in = &s->inputs[i];
    char key[32];
    snprintf(key, sizeof key, "inode.%ld", static_cast<long>(i));
    DataNode *node = node_get(mod_long_or_zero(profile, key), 0);
    if (!node)
        return false;
    if (!frame_subscribe(slot, node))
        return false;
    in->node_scale = node->scale;
    in->node_offset = node->offset;
    Profile *np = node->profile;

    uint8_t *channel = dm_channel_area(id, np, s->pcm ? WUD_TYPE_TIMHIS_PCM : WUD_TYPE_TIMHIS, "TIMHIS",
                                       ModWhere{TIMHIS_SOURCE, __LINE__});
    if (!channel)
        return false;
    uint8_t *h = dm_channel_header(channel, 2, ModWhere{TIMHIS_SOURCE, __LINE__});
    const double fsmax = mod_real_or_zero(np, "FSMax"), fsmin = mod_real_or_zero(np, "FSMin");
    in->node_type = node->sample_type;
    in->node_size = wud_sample_size(in->node_type, 0);
    if (in->node_size == 0) {
        e_report(__LINE__, TIMHIS_SOURCE, ERR_BadRequest);
        return false;
    }
    float hscale = in->node_scale, hoffset = in->node_offset;
    if (in->node_type == E_SAMPLE_FLOAT32) {
        // The time channel, when there is one, is the last input, and it takes TimeDataType
        // instead of DataType.
        const bool time_channel = have_time && i == s->n - 1;
        in->stored_type = time_channel ? time_type : float_type;
        in->stored_size = time_channel ? 4 : float_size;
        if (in->stored_type != E_SAMPLE_FLOAT32 && in->stored_type != E_SAMPLE_INT8 &&
            in->stored_type != E_SAMPLE_INT16) {
            e_report(__LINE__, TIMHIS_SOURCE, ERR_BadRequest);
            return false;
        }
        // No range to spread over the integers: the scale would be infinite.
        if (!dm_float_mapping(in->stored_type, fsmin, fsmax, &in->conv_scale, &in->conv_offset)) {
            e_report(__LINE__, TIMHIS_SOURCE, ERR_BadRequest);
            return false;
        }
        // The header holds the inverse of the mapping, so a reader gets engineering units back.
        // Since stored = v*conv_scale + conv_offset, v = stored/conv_scale -
        // conv_offset/conv_scale; a conv_scale of 100 with offset 0 gives a header scale of 0.01.
        hscale = 1.0f / in->conv_scale;
        hoffset = -in->conv_offset / in->conv_scale;
        if (s->pcm && in->stored_type != E_SAMPLE_FLOAT32 && in->stored_size > *max_conv)
            *max_conv = in->stored_size;
    } else {
        in->stored_type = in->node_type;
        in->stored_size = in->node_size;
    }

    in->frame_size = Test_frame_size(rate);
    uint32_t area_length = WUD_PCM_AREA_LENGTH, capacity = 0;
    if (!s->pcm) {
        // A RAM area holds at least kMinCapacity samples, and more when a frame is bigger. With
        // frames of 512 int16 samples the capacity is 2048 and the area is WUD_DATA_SAMPLES + 4096
        // bytes; more than 0x7FFFFFFF bytes is refused. Card channels keep the fixed PCM area
        // length and a capacity of 0.
        capacity = in->frame_size < kMinCapacity ? kMinCapacity : in->frame_size;
        const uint64_t length = WUD_DATA_SAMPLES + static_cast<uint64_t>(capacity) * in->stored_size;
        if (length > 0x7FFFFFFFu) {
            e_report(__LINE__, TIMHIS_SOURCE, ERR_BadRequest);
            return false;
        }
        area_length = static_cast<uint32_t>(length);
    }
    dm_header_values(h, in->stored_type, hscale, hoffset, fsmin, fsmax, area_length);
    if (s->track)
        rec_put_u32(h + CDH_FLAGS, rec_get_u32(h + CDH_FLAGS) | CDH_FLAG_MINMAX);
    uint8_t *ax1 = dm_axis(h, 0, mod_text_or_empty(profile, "Dim1Label"), mod_text_or_empty(profile, "Dim1Units"));
    // The first axis is time, with one step per sample of 1/rate seconds.
    putf(ax1 + AXIS_STEP, 1.0f / rate);
    // The second axis is named by the node's description when LabelDesc is set, and by its ID
    // otherwise.
    dm_axis(h, 1, mod_text_or_empty(np, label_desc ? "Description" : "ID"), mod_text_or_empty(np, "Units"));
    uint8_t *kw = dm_rate_keyword(channel, rate, ModWhere{TIMHIS_SOURCE, __LINE__});
    // Only a node whose profile has AOMType gets the AOM keywords, chained after the rate keyword.
    if (prof_get(np, "AOMType") && !aom_keywords(in, np, &kw))
        return false;

    uint8_t *d = wud_chain_start(&in->chain, channel, h, area_length, in->stored_size, capacity);
    if (!d)
        shutdown_at(__LINE__);
    // On the card, each record holds one block of frame_size stored samples per input.
    // record_offset is passed by address through every input, and its final value is written as
    // every channel's record length once all inputs are set up.
    if (s->pcm) {
        const uint32_t block = in->frame_size * in->stored_size;
        dm_card_blocks(d, block, record_offset, s->file_number, s->n);
        // In trigger mode, frames are gathered in reblock until a whole block is full.
        if (s->trigger) {
            in->reblock = frame_new(in->frame_size, in->node_size, 0);
            if (!in->reblock)
                return false;
            in->write_pos = 0;
            in->free_samples = in->reblock->capacity;
        }
    }

    if (s->track) {
        double lo, hi;
        if (!type_limits(in->node_type, &lo, &hi)) {
            e_report(__LINE__, TIMHIS_SOURCE, ERR_BadRequest);
            return false;
        }
        in->min = hi;
        in->max = lo;
    }
    return true;
}

// The RAM disk path of one frame: converted as it goes into the channel's chain, which
// stops taking samples once the RAM disk is full (it raised its flag).
void store_in_ram(TimhisInput *in, const uint8_t *samples, uint32_t count)
{
    uint32_t done = 0, room = 0;
    while (done < count) {
        uint8_t *dst = wud_chain_space(&in->chain, &room);
        if (!dst)
            return;
        // Each pass fills as much of the current area as is free: 1000 samples with 300 free store
        // 300 and go on with the next space. A null space or a failed commit drops the rest of the
        // frame.
        const uint32_t n = count - done < room ? count - done : room;
        if (!store_samples(in, dst, samples + static_cast<size_t>(done) * in->node_size, n)) {
            e_report(__LINE__, TIMHIS_SOURCE, ERR_BadRequest);
            return;
        }
        done += n;
        if (!wud_chain_commit(&in->chain, n))
            return;
    }
}

// The PC card path of one frame (or of the finish flush, frame null). Returns the bytes
// written.
uint32_t store_on_card(TimhisState *s, TimhisInput *in, DataFrame *frame, bool flush)
{
    const uint8_t *block = nullptr;
    uint32_t count = 0;
    const uint8_t *rest = nullptr;
    uint32_t rest_count = 0;
    // In trigger mode the block comes from reblock. A frame smaller than the free room is only
    // copied in: nothing is written, last_count becomes 0 and the caller ends no record.
    if (s->trigger && in->reblock) {
        uint8_t *buf = static_cast<uint8_t *>(in->reblock->samples);
        // The finish flush writes whatever reblock holds, padded to a whole block; an empty buffer
        // writes nothing.
        if (flush) {
            count = in->reblock->capacity - in->free_samples;
            if (count == 0)
                return 0;
            block = buf;
        } else {
            const uint32_t fc = frame->count;
            const uint8_t *fs = static_cast<const uint8_t *>(frame->samples);
            if (fc < in->free_samples) {
                memcpy(buf + static_cast<size_t>(in->write_pos) * in->node_size, fs,
                       static_cast<size_t>(fc) * in->node_size);
                in->write_pos += fc;
                in->free_samples -= fc;
                in->last_count = 0;
                return 0;
            }
            // A frame that fills the room closes the block, and what is over is kept in rest. With
            // capacity 512, 400 samples held and a frame of 200, 112 samples complete the block
            // and 88 are carried into the emptied buffer.
            memcpy(buf + static_cast<size_t>(in->write_pos) * in->node_size, fs,
                   static_cast<size_t>(in->free_samples) * in->node_size);
            rest = fs + static_cast<size_t>(in->free_samples) * in->node_size;
            rest_count = fc - in->free_samples;
            block = buf;
            count = in->reblock->capacity;
        }
        in->write_pos = 0;
        in->free_samples = in->reblock->capacity;
    } else {
        // Without trigger mode each frame is one block as it comes, and the flush has nothing to
        // do.
        if (!frame)
            return 0;
        block = static_cast<const uint8_t *>(frame->samples);
        count = frame->count;
    }
    if (count > in->frame_size) {
        // A frame longer than the record's block would overrun its neighbour's block.
        e_report(__LINE__, TIMHIS_SOURCE, ERR_Internal);
        return 0;
    }
    // The block always fills its whole place in the record; what the frame does not hold
    // is padding from a zeroed buffer.
    const size_t block_bytes = static_cast<size_t>(in->frame_size) * in->stored_size;
    // conv serves for both the conversion and the padding: 300 int16 samples in a 512-sample block
    // fill 600 bytes, and the other 424 stay zero. A full block in the node's type is written
    // straight from the frame.
    uint8_t *out = s->conv;
    const bool convert = in->node_type == E_SAMPLE_FLOAT32 && in->stored_type != E_SAMPLE_FLOAT32;
    if (convert || count < in->frame_size) {
        if (!out) {
            e_report(__LINE__, TIMHIS_SOURCE, ERR_Internal);
            return 0;
        }
        memset(out, 0, block_bytes);
        if (!store_samples(in, out, block, count)) {
            e_report(__LINE__, TIMHIS_SOURCE, ERR_BadRequest);
            return 0;
        }
    } else {
        out = const_cast<uint8_t *>(block);
    }
    uint32_t written = 0;
    // A short append counts as nothing written.
    if (wud_card_append(&s->card, out, block_bytes) == block_bytes)
        written = static_cast<uint32_t>(block_bytes);
    // The extremes come from the samples in the node's type, before conversion.
    if (s->track && count)
        track_samples(in, block, count);
    // The carried samples start the next block; write_pos and free_samples were reset above.
    if (rest_count) {
        if (rest_count > in->reblock->capacity) {
            e_report(__LINE__, TIMHIS_SOURCE, ERR_Internal);
        } else {
            memcpy(in->reblock->samples, rest, static_cast<size_t>(rest_count) * in->node_size);
            in->write_pos = rest_count;
            in->free_samples -= rest_count;
        }
    }
    in->last_count = count;
    return written;
}

} // namespace

extern "C" {

// The Yub output's entry points, handed to dm_install.
const e_YubOutputOps timhis_yub_ops = {timhis_yub_setup, timhis_yub_write, timhis_yub_finish};

// Reads the profile and sets up every input. On the card it then opens the file, registers it with
// the run and writes each channel's record length.
void timhis_setup(void *slot_p, Profile *profile)
{
    auto *slot = static_cast<ModuleSlot *>(slot_p);
    if (!slot || !profile) {
        e_report(__LINE__, TIMHIS_SOURCE, ERR_BadRequest);
        return;
    }
    // Plain allocation: with the Wud output off the Yub output frees the record itself.
    auto *s = static_cast<TimhisState *>(calloc(1, sizeof(TimhisState)));
    if (!s) {
        e_report(__LINE__, TIMHIS_SOURCE, ERR_Memory);
        return;
    }
    s->self = s;
    s->file_index = -1;
    // A non-zero return means the Wud output is off. The record is then kept only so that process
    // and finish can pass work on or free it.
    if (dm_install(slot, profile, s, &s->yub, timhis_process, timhis_finish, &timhis_yub_ops)) {
        s->wud_off = 1;
        return;
    }

    s->pcm = static_cast<uint16_t>(mod_long_or_zero(profile, "PCMStorage"));
    s->trigger = static_cast<uint16_t>(mod_long_or_zero(profile, "TriggerMode"));
    const long n = mod_long_or_zero(profile, "NumInputChs");
    // The count must lie in 0..FRAME_MAX_INPUTS.
    if (n < 0 || n > FRAME_MAX_INPUTS) {
        e_report(__LINE__, TIMHIS_SOURCE, ERR_BadRequest);
        return;
    }
    s->n = static_cast<uint32_t>(n);
    // At least one element is allocated, so zero inputs still give a non-null array.
    s->inputs = static_cast<TimhisInput *>(calloc(s->n ? s->n : 1, sizeof(TimhisInput)));
    if (!s->inputs) {
        e_report(__LINE__, TIMHIS_SOURCE, ERR_Memory);
        return;
    }
    const float rate = static_cast<float>(mod_real_or_zero(profile, "SampleRate"));
    const uint16_t label_desc = static_cast<uint16_t>(mod_long_or_zero(profile, "LabelDesc"));
    s->track = static_cast<uint16_t>(mod_long_or_zero(profile, "TrackMinMax"));
    // This also refuses a NaN rate.
    if (!(rate > 0)) {
        e_report(__LINE__, TIMHIS_SOURCE, ERR_BadRequest);
        return;
    }

    uint32_t float_type, float_size;
    if (!dm_data_type(mod_text_or_empty(profile, "DataType"), &float_type, &float_size)) {
        e_report(__LINE__, TIMHIS_SOURCE, ERR_BadRequest);
        return;
    }
    const uint16_t have_time = static_cast<uint16_t>(mod_long_or_zero(profile, "HaveTimeChan"));
    uint32_t time_type = 0;
    if (have_time) {
        time_type = static_cast<uint32_t>(mod_long_or_zero(profile, "TimeDataType"));
        // The time channel is only float32 or uint32.
        if (time_type != E_SAMPLE_FLOAT32 && time_type != E_SAMPLE_UINT32) {
            e_report(__LINE__, TIMHIS_SOURCE, ERR_BadRequest);
            return;
        }
    }
    if (s->pcm) {
        // The number the component file will get once every input is set up.
        s->file_number = wud_next_file_number();
        wud_return_file_number();
    }
    uint32_t max_conv = 0, record_offset = 0;
    const char *id = mod_text_or_empty(profile, "ID");
    for (uint32_t i = 0; i < s->n; ++i)
        if (!setup_input(s, slot, profile, i, id, rate, float_type, float_size, have_time, time_type, label_desc,
                         &record_offset, &max_conv))
            return;

    if (s->pcm) {
        if (wud_card_open(&s->card) != 0)
            shutdown_at(__LINE__);
        s->file_index = run_register_file(s->card.file);
        // Every block's place is known only now, so the full record length goes to each channel
        // here.
        for (uint32_t i = 0; i < s->n; ++i)
            wud_put3(s->inputs[i].chain.data + WUD_PCM_RECORD_LENGTH, record_offset);
        // Every block that is converted or padded goes through the one buffer.
        uint32_t largest = 0;
        for (uint32_t i = 0; i < s->n; ++i) {
            const uint32_t b = s->inputs[i].frame_size * s->inputs[i].stored_size;
            if (b > largest)
                largest = b;
        }
        // Sized for the largest block of any input, at least 1 byte; there is no buffer when there
        // are no inputs.
        if (s->n) {
            s->conv = static_cast<uint8_t *>(malloc(largest ? largest : 1));
            if (!s->conv) {
                e_report(__LINE__, TIMHIS_SOURCE, ERR_Memory);
                return;
            }
        }
        (void)max_conv;
    }
}

// Handles one round of frames, one frame per input in input order, or the finish flush when work
// is null. The Yub output sees the work first, and a non-zero answer ends the call. In RAM mode
// each frame goes into its channel. In card mode each input adds its block to the current record,
// and the record is ended once all inputs have written.
void timhis_process(void *state, List *work)
{
    TimhisState *s = checked(state, __LINE__);
    if (!s)
        return;
    // With the Wud output off and no Yub output, the frames are only freed.
    if (s->yub && work) {
        if (s->yub->ops.write(s->yub, work) != 0)
            return;
    } else if (s->wud_off) {
        while (DataFrame *f = work ? static_cast<DataFrame *>(list_pop(work)) : nullptr)
            frame_free(f);
        return;
    }
    if (s->wud_off)
        return;
    uint32_t written = 0;
    uint32_t last = 0;
    for (uint32_t i = 0; i < s->n; ++i) {
        TimhisInput *in = &s->inputs[i];
        DataFrame *frame = work ? static_cast<DataFrame *>(list_pop(work)) : nullptr;
        // Fewer frames than inputs end the round early.
        if (work && !frame)
            break;
        // An input whose chain stopped, or any input after a card write error, drops its frame.
        if (!in->chain.data || s->card.write_error) {
            if (frame)
                frame_free(frame);
            continue;
        }
        if (s->pcm) {
            // The flush (frame null) matters only in trigger mode, where reblock may still hold
            // samples.
            if (frame || s->trigger)
                written += store_on_card(s, in, frame, frame == nullptr);
            // last keeps the count of the last storing input; 0 means its frame was only buffered,
            // so no record ends this round.
            last = in->last_count;
        } else if (frame) {
            store_in_ram(in, static_cast<const uint8_t *>(frame->samples), frame->count);
            // RAM channels update their header extremes at each frame, while card channels do so
            // only after a record ends.
            if (s->track && frame->count) {
                track_samples(in, frame->samples, frame->count);
                write_minmax(in);
            }
        }
        if (frame)
            frame_free(frame);
    }
    // Frames beyond the inputs (a misrouted subscription) are not kept either.
    while (DataFrame *f = work ? static_cast<DataFrame *>(list_pop(work)) : nullptr)
        frame_free(f);
    // There is nothing to end in RAM mode, after a write error, when no block was written or when
    // no file is open.
    if (!s->pcm || s->card.write_error || last == 0 || !s->card.file)
        return;
    // The card area holds no samples: only its counts and the header's grow. They grow
    // before the record goes to the card: a power failure between the two then leaves
    // counts the card falls short of, which the end of run cuts back to the whole records
    // the file holds, each block by its real count. Counted after, a record the card held
    // whole would stay uncounted for good: nothing on the card says how many of a block's
    // samples are padding.
    auto count = [s](uint32_t sign) {
        // sign is 1 or 0u - 1u, the largest uint32_t, so sign times last_count wraps to 2^32 -
        // last_count, the modular negative of the count added first.
        for (uint32_t i = 0; i < s->n; ++i)
            if (s->inputs[i].chain.data)
                dm_count_card_record(&s->inputs[i].chain, sign * s->inputs[i].last_count);
    };
    count(1u);
    e_crash_point("timhis.record.counted");
    if (!wud_card_end_record(&s->card, written)) {
        // The file is cut back to its last good record: so are the counts.
        count(0u - 1u);
        return;
    }
    for (uint32_t i = 0; i < s->n; ++i) {
        TimhisInput *in = &s->inputs[i];
        if (!in->chain.data)
            continue;
        // Every record adds a full block per storing input, padding included.
        wud_add_data_bytes(in->frame_size * in->stored_size);
        if (s->track)
            write_minmax(in);
    }
}

// Ends the module: lets the Yub output finish, flushes partial trigger blocks as a last record,
// closes the card file and frees the record.
void timhis_finish(void *state)
{
    TimhisState *s = checked(state, __LINE__);
    if (!s)
        return;
    if (s->yub) {
        if (s->yub->ops.finish(s->yub) != 0)
            return;  // the Yub output owns the record now
    } else if (s->wud_off) {
        free_state(s);
        return;
    }
    if (s->pcm && s->trigger)
        timhis_process(s, nullptr);
    if (s->card.file) {
        wud_card_close(&s->card);
        // The run table slot is cleared only when the table exists and the index is in range.
        if (s->file_index >= 0 && Sys_PCMRunFileStat && static_cast<uint32_t>(s->file_index) < SYS_RUN_TABLE_SIZE)
            Sys_PCMRunFileStat->files[s->file_index] = nullptr;
    }
    // The Yub output keeps no pointer to the freed record.
    if (s->yub)
        s->yub->module_private = nullptr;
    free_state(s);
}

// ---- Yub output ----

int timhis_yub_setup(e_YubFile *f, void *slot, void *profile)
{
    e_YubDatamode *dm = e_yub_datamode_new(f, slot, profile);
    if (!dm)
        return f ? f->wud_off : 0;
    const int inputs = e_yub_count_inputs(f, dm->id);
    for (int i = 0; i < inputs; ++i)
        if (e_yub_datamode_add_channel(dm, i, -1))
            e_yub_datamode_write_xform(dm, &dm->channels[dm->channel_count - 1]);
    return dm->consume_input;
}

int timhis_yub_write(e_YubDatamode *dm, void *work)
{
    if (!dm)
        return 0;
    if (!work)
        return dm->consume_input;
    auto *frame = static_cast<DataFrame *>(list_first(static_cast<List *>(work)));
    // Frames are matched to channels in list order, and a channel's in_count grows only when its
    // append succeeds. Extra frames or channels are left unmatched.
    for (int c = 0; frame && c < dm->channel_count; ++c) {
        if (e_yub_datamode_append(dm, c, frame->samples, frame->count))
            dm->channels[c].in_count += frame->count;
        frame = frame->link;
    }
    // The work list is drained here, and then the full output buffers are written.
    e_yub_datamode_drain(dm, work);
    e_yub_datamode_output_full(dm);
    return dm->consume_input;
}

int timhis_yub_finish(e_YubDatamode *dm)
{
    // There is nothing to finish; null gives 0.
    return dm ? dm->consume_input : 0;
}

void setup_MS_TIMHIS(void *slot, Profile *profile)
{
    // Entry point named for the module type; all the work is in timhis_setup.
    timhis_setup(slot, profile);
}

} // extern "C"
