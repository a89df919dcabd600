// What the data modes share: keys, storage types, the Wud channel every data mode writes,
// and the Yub peak-valley helpers with the slice outputs.
#include "modules/dmcommon.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <bit>
#include <string>

#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/wud.h"
#include "modules/modutls.h"
#include "vbus/e_server.h"
#include "vesk/e_report.h"
#include "vesk/e_sample.h"

#define DMCOMMON_SOURCE "Vesk/Modules/Dmcommon"

bool dm_install(ModuleSlot *slot, Profile *profile, void *state, e_YubDatamode **yub, void (*process)(void *, List *),
                void (*finish)(void *), const e_YubOutputOps *yub_ops)
{
    slot->state = state;
    slot->process = process;
    slot->finish = finish;
    e_Server *sv = sys_server();
    // The attach gets a null Yub when no server exists. The slot's state and callbacks are already
    // stored when the attach fails, so a caller that gives up after a false return must clear
    // them, as dm_refuse does.
    return e_yub_datamode_attach(sv ? sv->yub : nullptr, yub_ops, yub, slot, profile) != 0;
}

// A flag of 0 skips the report. The Yub data mode, when given, loses its link to the module's
// state, and all three slot fields are cleared, so nothing further is called through this slot.
void dm_refuse(ModuleSlot *slot, e_YubDatamode *yub, ModWhere at, uint32_t flag)
{
    if (flag)
        mod_report(at, flag);
    if (yub)
        yub->module_private = nullptr;
    slot->state = nullptr;
    slot->process = nullptr;
    slot->finish = nullptr;
}

// Names match exactly and case-sensitively, e.g. "Int16" gives E_SAMPLE_INT16 with 2 bytes. A null
// or unknown name returns false and leaves both outputs untouched.
bool dm_data_type(const char *name, uint32_t *type, uint32_t *size)
{
    static const struct {
        const char *name;
        uint32_t type, size;
    } types[] = {{"Float32", E_SAMPLE_FLOAT32, 4}, {"Int16", E_SAMPLE_INT16, 2}, {"Int8", E_SAMPLE_INT8, 1}};
    for (const auto &t : types)
        if (name && strcmp(name, t.name) == 0) {
            *type = t.type;
            *size = t.size;
            return true;
        }
    return false;
}

// For the integer types, scale = k / (fsmax - fsmin) and offset = -scale times the midpoint, so
// the midpoint of the full scale stores as 0. For example, Int16 with limits -10 and 10 gives
// scale 61895.111 / 20, about 3094.76, and offset 0. Float32 storage gets the identity mapping.
bool dm_float_mapping(uint32_t type, double fsmin, double fsmax, float *scale, float *offset)
{
    if (type == E_SAMPLE_FLOAT32) {
        *scale = 1.0f;
        *offset = 0.0f;
        return true;
    }
    if (type != E_SAMPLE_INT16 && type != E_SAMPLE_INT8)
        return false;
    // Equal limits and NaN both fail the first test, since every comparison with NaN is false. A
    // span that overflows a double fails the isfinite test. Reversed limits pass and give a
    // negative scale.
    if (!(fsmax > fsmin || fsmax < fsmin) || !isfinite(fsmax - fsmin))
        return false;
    const double k = type == E_SAMPLE_INT8 ? 241.77777777777777 : 61895.11111111111;
    *scale = static_cast<float>(k / (fsmax - fsmin));
    *offset = static_cast<float>(-*scale * (fsmax + fsmin) * 0.5);
    return true;
}

void dm_store_values(uint8_t *dst, const void *src, uint32_t n, uint32_t in_type, uint32_t in_size,
                     uint32_t st_type, float scale, float offset)
{
    // Conversion happens only from float32 input into integer storage. In every other case the
    // bytes are copied as they are, at in_size each, so an integer input keeps its own encoding
    // whatever st_type says.
    if (in_type != E_SAMPLE_FLOAT32 || st_type == E_SAMPLE_FLOAT32) {
        memcpy(dst, src, static_cast<size_t>(n) * in_size);
        return;
    }
    const float *f = static_cast<const float *>(src);
    // A fixed stack buffer of 256 values serves any n without a heap allocation. The int8 path
    // reuses the same buffer.
    int16_t chunk[256];
    for (uint32_t done = 0; done < n;) {
        // k is the smaller of the remainder and 256. For example, n = 600 runs in pieces of 256,
        // 256 and 88.
        const uint32_t k = n - done < 256 ? n - done : 256;
        if (st_type == E_SAMPLE_INT16) {
            modutls_float32_to_int16(chunk, f + done, scale, offset, k);
            // The byte offset into dst is done * 2 for int16 storage and done for int8 storage.
            memcpy(dst + static_cast<size_t>(done) * 2, chunk, static_cast<size_t>(k) * 2);
        } else {
            modutls_float32_to_int8(reinterpret_cast<int8_t *>(chunk), f + done, scale, offset, k);
            memcpy(dst + done, chunk, k);
        }
        done += k;
    }
}

void dm_shutdown_at(ModWhere at)
{
    // The caller's source and line are recorded as the error, so the log names the place whose
    // allocation failed.
    sys_error_at(at.line, at.source);
    sys_emergency_shutdown();
}

uint8_t *dm_channel_area(const char *dm_id, Profile *input, int16_t type_code, const char *dm_name, ModWhere at)
{
    // A null dm_id counts as empty. For example, dm_id "DM1" with input ID "Load" gives
    // "DM1@Load".
    const std::string name = std::string(dm_id ? dm_id : "") + "@" + mod_text_or_empty(input, "ID");
    if (!wud_channel_name_fits(name.c_str())) {
        // A shortened name could be another channel's: refused rather than cut.
        sys_logf(1, "Channel name %s.RN_ too long", name.c_str());
        mod_report(at, ERR_BadRequest);
        return nullptr;
    }
    uint8_t *channel = wud_new_channel_area(name.c_str(), type_code, dm_name);
    // An allocation failure shuts the system down. A name that does not fit instead returns null
    // to the caller.
    if (!channel)
        dm_shutdown_at(at);
    return channel;
}

uint8_t *dm_channel_header(uint8_t *channel, uint16_t axes, ModWhere at)
{
    // One area holds the area header, the channel header up to its first axis, and one axis record
    // per axis.
    uint8_t *area = wud_new_area(static_cast<uint32_t>(WUD_AREA_HDR) + CDH_AXIS1 + axes * static_cast<uint32_t>(AXIS_SIZE));
    if (!area)
        dm_shutdown_at(at);
    // The returned pointer lies past the area header. dm_header_values and dm_axis write through
    // it.
    uint8_t *h = area + WUD_AREA_HDR;
    wud_init_chan_header(h);
    rec_put_u16(h + CDH_AXES, axes);
    // Axis k starts at CDH_AXIS1 + k * AXIS_SIZE, the same offset dm_axis computes.
    for (uint16_t k = 0; k < axes; ++k)
        wud_init_axis(h + CDH_AXIS1 + k * AXIS_SIZE);
    rec_put_u16(area + WUD_AH_KIND, static_cast<uint16_t>(WUD_KIND_CHAN_HEADER));
    wud_add_channel_pointer(area, channel, WUD_CPTR_HEADER);
    return h;
}

void dm_header_values(uint8_t *h, uint32_t type, float scale, float offset, double fsmin, double fsmax,
                      uint32_t area_length)
{
    // Scale and offset are meant to come from dm_float_mapping for the same type. The full-scale
    // limits are narrowed from double to float.
    rec_put_u16(h + CDH_TYPE, static_cast<uint16_t>(type));
    dm_putf(h + CDH_SCALE, scale);
    dm_putf(h + CDH_OFFSET, offset);
    dm_putf(h + CDH_FSMAX, static_cast<float>(fsmax));
    dm_putf(h + CDH_FSMIN, static_cast<float>(fsmin));
    // A full scale replaces the run status bits the initialisation put there.
    if (fsmin < fsmax)
        rec_put_u32(h + CDH_FLAGS, CDH_FLAG_FULL_SCALE);
    // The area length is written whatever the full scale is.
    rec_put_u32(h + CDH_AREA_LENGTH, area_length);
}

uint8_t *dm_axis(uint8_t *h, int k, const char *label, const char *units)
{
    // k must lie below the axes count given to dm_channel_header, because nothing here checks it.
    uint8_t *a = h + CDH_AXIS1 + k * AXIS_SIZE;
    // snprintf keeps at most AXIS_TEXT_LEN - 1 characters plus the terminator. A null text is
    // written as empty.
    snprintf(reinterpret_cast<char *>(a + AXIS_LABEL), AXIS_TEXT_LEN, "%s", label ? label : "");
    snprintf(reinterpret_cast<char *>(a + AXIS_UNITS), AXIS_TEXT_LEN, "%s", units ? units : "");
    return a;
}

uint8_t *dm_rate_keyword(uint8_t *channel, double rate, ModWhere at)
{
    // One keyword area holds a 20-byte name field followed by a 20-byte value field, matching the
    // two lengths stored next.
    uint8_t *kw = wud_new_area(104);
    if (!kw)
        dm_shutdown_at(at);
    rec_put_u32(kw + WUD_KW_NAME_FIELD, 20);
    rec_put_u32(kw + WUD_KW_VALUE_LENGTH, 20);
    snprintf(reinterpret_cast<char *>(kw + WUD_KW_NAME), 20, "%s", "DM_AcquisitionRate");
    // "%g" gives up to six significant digits. For example, 1024 prints as "1024" and 1234567 as
    // "1.23457e+06".
    snprintf(reinterpret_cast<char *>(kw + WUD_KW_NAME + 20), 20, "%g", rate);
    rec_put_u16(kw + WUD_AH_KIND, static_cast<uint16_t>(WUD_KIND_CHAN_KEYWORD));
    wud_add_channel_pointer(kw, channel, WUD_CPTR_KEYWORDS);
    return kw;
}

// record_bytes carries the running total across calls. Starting at 0, blocks of 100 and then 50
// bytes get offsets 0 and 100 and record lengths 100 and 150.
void dm_card_blocks(uint8_t *d, uint32_t block, uint32_t *record_bytes, uint32_t file_number, uint32_t inputs)
{
    wud_put3(d + WUD_PCM_SEQUENCE, wud_next_sequence_number());
    wud_put3(d + WUD_PCM_BLOCK_BYTES, block);
    wud_put3(d + WUD_PCM_BLOCK_OFFSET, *record_bytes);
    *record_bytes += block;
    wud_put3(d + WUD_PCM_RECORD_LENGTH, *record_bytes);
    wud_put3(d + WUD_PCM_FILE_NUMBER, file_number);
    wud_put3(d + WUD_PCM_INPUTS, inputs);
}

const char *dm_input_label(Profile *input, long label_desc)
{
    // A nonzero label_desc selects the input's "Description", and zero selects its "ID".
    return mod_text_or_empty(input, label_desc ? "Description" : "ID");
}

// A float is stored as its bit pattern through the same u32 writer as the other fields, so dm_getf
// restores it exactly.
void dm_putf(uint8_t *p, float v) { rec_put_u32(p, std::bit_cast<uint32_t>(v)); }
float dm_getf(const uint8_t *p) { return std::bit_cast<float>(rec_get_u32(p)); }
// The sum is unsigned and wraps modulo 2^32.
void dm_add32(uint8_t *p, uint32_t n) { rec_put_u32(p, rec_get_u32(p) + n); }

void dm_count_card_record(const WudDataChain *chain, uint32_t n)
{
    // The range count of the data area and the point count of the first axis both rise by n, which
    // keeps them equal after each append.
    dm_add32(chain->data + WUD_AREA_HDR + RANGE_COUNT, n);
    dm_add32(chain->header + CDH_AXIS1 + AXIS_POINTS, n);
}

// ---- the Yub side ----

const void *dm_yub_pending(const e_YubSampleBuf *b)
{
    // kept[k - 1] holds the value under index -k: -1 the last sample, -2 the peak, -3 the valley.
    switch (b->state) {
    // State 1 selects the peak and state 2 the valley. Any other state selects the last sample.
    case 1: return &b->kept[1];
    case 2: return &b->kept[2];
    default: return &b->kept[0];
    }
}

long dm_yub_reversals(e_YubSampleBuf *b, const void *samples, uint32_t count, void **values, uint32_t *cap,
                      uint32_t size)
{
    // A null buffer, null samples or an empty input return 0 without calling process.
    if (!b || !samples || count == 0)
        return 0;
    const uint32_t n = b->process(b, samples, count, nullptr);
    // The capacity doubles past the need, so n = 9 with a capacity of 8 grows to 20 entries. When
    // realloc fails, -1 is returned with values and cap unchanged, and the processed positions are
    // never gathered.
    if (n + 1 > *cap) {
        const uint32_t want = 2 * (n + 1);
        void *p = realloc(*values, static_cast<size_t>(want) * size);
        if (!p)
            return -1;
        *values = p;
        *cap = want;
    }
    // The pending positions are read after process has updated them.
    const int32_t three[3] = {b->cur, b->peak, b->valley};
    b->gather(samples, *values, b->indices, n, b->kept, three);
    return static_cast<long>(n);
}

// ---- the slice outputs ("PVSLICE", "EVSLICE") ----

namespace {

// These are the modes handed to e_yub_sample_buf_new. EVSLICE with StoreInitState set nonzero gets
// SLICE_EVENT_INIT.
enum { SLICE_PV = 0, SLICE_EVENT = 1, SLICE_EVENT_INIT = 2 };

} // namespace

int dm_slice_yub_setup(e_YubFile *f, void *slot, void *profile)
{
    e_YubDatamode *dm = e_yub_datamode_new(f, slot, profile);
    // Without a data mode, the file's wud_off is returned, or 0 when there is no file.
    if (!dm)
        return f ? f->wud_off : 0;
    const int inputs = e_yub_count_inputs(f, dm->id);
    int mode = SLICE_PV;
    // With no inputs the type is never checked, and no channel is added.
    if (inputs > 0) {
        const char *type = dm->type ? dm->type : "";
        if (strcmp(type, "PVSLICE") == 0) {
            mode = SLICE_PV;
        } else if (strcmp(type, "EVSLICE") == 0) {
            int init = 0;
            // The key counts only when it is read successfully and is nonzero. A missing key gives
            // plain event mode.
            mode = e_rel_int_value(dm->section, "StoreInitState", &init) && init ? SLICE_EVENT_INIT : SLICE_EVENT;
        } else {
            e_yub_error(f, DMCOMMON_SOURCE, __LINE__, "R", "Corrupt datamode %s - unknown type %s", dm->id, type);
            // An unknown type is reported and ends the setup before any channel is added.
            return dm->consume_input;
        }
    }
    for (int i = 0; i < inputs; ++i) {
        char *name = nullptr;
        e_yub_input_channel(f, dm->section, i, nullptr, &name, nullptr, nullptr);
        e_YubDmChannel *ch = nullptr;
        if (e_yub_datamode_add_channel(dm, i, -1)) {
            // The channel just added is the last one in the array.
            ch = &dm->channels[dm->channel_count - 1];
            e_yub_datamode_write_xform(dm, ch);
            // Only peak-valley slicing uses the channel's hysteresis. Event slicing gets 0.
            const double hyst = mode == SLICE_PV ? e_yub_datamode_hysteresis(dm, ch) : 0.0;
            ch->sbuf = e_yub_sample_buf_new(f ? f->server : nullptr, ch->in.type, hyst, mode);
        }
        // A channel that could not be added, or that got no sample buffer, is reported by name.
        // The loop still goes on to the next input.
        if (!ch || !ch->sbuf)
            e_yub_error(f, DMCOMMON_SOURCE, __LINE__, "R", "Corrupt channel %s, datamode %s", name ? name : "", dm->id);
        // The name set by e_yub_input_channel is freed here on each pass.
        free(name);
    }
    return dm->consume_input;
}

// The first channel's buffer alone decides the slice positions. Every channel, the first included,
// gathers its own samples at those positions, so the values stay aligned across channels. The
// frames in work are taken in channel order.
int dm_slice_yub_write(e_YubDatamode *dm, void *work)
{
    if (!dm)
        return 0;
    const e_YubFrameHooks *hk = e_yub_frame_hooks();
    // Missing list hooks give no frame, and the call goes straight to draining.
    void *frame = work && hk->list_first ? hk->list_first(work) : nullptr;
    e_YubSampleBuf *first = dm->channel_count > 0 ? dm->channels[0].sbuf : nullptr;
    uint32_t count0 = 0;
    const void *samples0 = frame && hk->frame_samples ? hk->frame_samples(frame, &count0) : nullptr;
    if (first && samples0 && count0) {
        const uint32_t n = first->process(first, samples0, count0, nullptr);
        // The first channel's pending positions, before its own gather moves them on.
        const int32_t three[3] = {first->cur, first->peak, first->valley};
        // The frame moves on once per channel, so channel c reads the c-th frame. The loop ends
        // early when the list runs out.
        for (int c = 0; frame && c < dm->channel_count; ++c) {
            e_YubDmChannel *ch = &dm->channels[c];
            uint32_t count = 0;
            const void *samples = hk->frame_samples ? hk->frame_samples(frame, &count) : nullptr;
            frame = hk->frame_next ? hk->frame_next(frame) : nullptr;
            if (!ch->sbuf || !samples || count < count0)
                continue;  // positions of the first channel would lie beyond this frame
            // Growth doubles past the need, in units of the channel's input bytes. A failed
            // realloc skips this channel for this call only and keeps the old buffer.
            if (n + 1 > ch->conv_capacity) {
                void *p = realloc(ch->conv, static_cast<size_t>(2 * (n + 1)) * ch->in.bytes);
                if (!p)
                    continue;
                ch->conv = p;
                ch->conv_capacity = 2 * (n + 1);
            }
            // Each channel uses its own kept values with the first channel's indices and pending
            // positions.
            ch->sbuf->gather(samples, ch->conv, first->indices, n, ch->sbuf->kept, three);
            if (n)
                e_yub_datamode_append(dm, c, ch->conv, n);
            // in_count rises by the whole frame even when n is 0. dm_slice_yub_finish tests it on
            // the first channel.
            ch->in_count += count;
        }
    }
    // The drain and the output check run even when no frame was processed.
    e_yub_datamode_drain(dm, work);
    e_yub_datamode_output_full(dm);
    return dm->consume_input;
}

int dm_slice_yub_finish(e_YubDatamode *dm)
{
    if (!dm)
        return 0;
    // Only PVSLICE whose first channel saw input appends a final value per channel. EVSLICE
    // appends nothing at finish.
    if (dm->channel_count > 0 && dm->type && strcmp(dm->type, "PVSLICE") == 0 && dm->channels[0].in_count &&
        dm->channels[0].sbuf) {
        // The value of every channel at the first channel's pending extreme.
        const int state = dm->channels[0].sbuf->state;
        // The state maps to kept[] as in dm_yub_pending, so state 2 picks kept[2], the valley.
        const int k = state == 1 ? 1 : state == 2 ? 2 : 0;
        for (int c = 0; c < dm->channel_count; ++c)
            if (dm->channels[c].sbuf)
                e_yub_datamode_append(dm, c, &dm->channels[c].sbuf->kept[k], 1);
    }
    return dm->consume_input;
}

// The hooks are listed in the order setup, write, finish.
const e_YubOutputOps dm_slice_yub_ops = {dm_slice_yub_setup, dm_slice_yub_write, dm_slice_yub_finish};
