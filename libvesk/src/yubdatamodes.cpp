// Data mode outputs: the record of one data mode's output in one run, its channels with
// their data groups and converters, appending with the block's leading sample count, the
// stop on a full medium, and the typed sample buffers that find reversals and changes.
#include "vesk/e_yubdm.h"

#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "vesk/e_ts.h"
#include "e_yub_internal.h"
#include "vesk/e_yubhist.h"

// Group payloads are raw native bytes, and get and put below keep a sample in the low-order bytes
// of a 64-bit word, so the build is refused on any other byte order.
static_assert(std::endian::native == std::endian::little, "data group payloads are little-endian");

namespace {

const char kSource[] = "yubdatamodes";
// Server flag raised, once, when an output stops because the medium is full.
constexpr uint32_t kErrPcmDiskFull = 0x10000u;

// Frame length in samples when no hook supplies one: the rate divided by 12.5 and rounded, at
// least 2 and at most 4000000000. 1000 Hz gives 80; 10 Hz gives 0.8, raised to 2; a NaN rate fails
// the test and also gives 2.
uint32_t default_frame_size(float rate) {
    double v = std::nearbyint(double(rate) / 12.5);
    if (!(v >= 2))
        return 2;
    return v > 4e9 ? 4000000000u : uint32_t(v);
}

// Only frame_size_for_rate has a fallback; every other hook is tested for null where it is used.
e_YubFrameHooks g_hooks;

void fill_defaults(e_YubFrameHooks &h) {
    if (!h.frame_size_for_rate)
        h.frame_size_for_rate = default_frame_size;
}

// Fills the default at static initialisation, so frame_size_for_rate is set even if
// e_yub_set_frame_hooks is never called.
struct HooksInit {
    HooksInit() { fill_defaults(g_hooks); }
} g_hooks_init;

// Float types are the codes with nothing in bits 8 to 11; every other code counts as integer here.
bool is_float(e_SampleType t) { return (t & 0xF00) == 0; }

// The setup slot that holds a channel section (its own address, or the channel named by
// its "ID_1" for a copy), for the sample rate lookups that need a slot.
const void *slot_of_section(const e_Relation *setup, const e_Relation *section) {
    if (!setup || !section)
        return nullptr;
    // Setup entries whose value is exactly pointer-sized hold a slot; the one whose relation is
    // this very section is its slot.
    for (int i = 0; i < setup->count; ++i) {
        if (setup->params[i].value_len != int32_t(sizeof(e_Relation *)))
            continue;
        const char *slot = e_rel_idx_value(setup, i);
        if (e_ts_slot_relation(slot) == section)
            return slot;
    }
    // A cloned section matches no slot, so the channel named by its ID_1 is used instead.
    const char *id1 = e_rel_value(section, "ID_1");
    return id1 ? e_ts_find_channel_item(setup, id1, nullptr) : nullptr;
}

// Frees what a channel owns but not the record itself, which sits in dm->channels or dm->extra and
// is freed with those.
void free_channel(e_YubDmChannel *c) {
    if (!c)
        return;
    e_rel_free(c->section);
    free(c->conv);
    e_yub_histogram_free(c->hist);
    e_yub_sample_buf_free(c->sbuf);
    free(c->hist_state);
    free(c->name);
}

// ---- the no-output set ----------------------------------------------------------------

int no_output_setup(e_YubFile *f, void *module_slot, void *profile) {
    // The output is still made, so it is counted and freed like any other; consume_input takes
    // wud_off, which decides whether drain pops the module's frames.
    e_YubDatamode *dm = e_yub_datamode_new(f, module_slot, profile);
    int wud_off = f ? f->wud_off : 0;
    if (dm) {
        dm->no_output = 1;
        dm->consume_input = wud_off;
    }
    // Returns wud_off whether or not the output could be made.
    return wud_off;
}

int no_output_write(e_YubDatamode *dm, void *queue) {
    if (!dm)
        return 0;
    e_yub_datamode_drain(dm, queue);
    return dm->consume_input;
}

int no_output_finish(e_YubDatamode *dm) { return dm ? dm->consume_input : 0; }

} // namespace

// Used when ops are missing or the Yub output is off, and its write is put in place by
// e_yub_datamode_output_full after a full medium.
extern "C" const e_YubOutputOps e_yub_no_output_ops = {no_output_setup, no_output_write, no_output_finish};

extern "C" void e_yub_set_frame_hooks(const e_YubFrameHooks *hooks) {
    // A null pointer resets every hook to null; either way an unset frame_size_for_rate falls back
    // to the default.
    g_hooks = hooks ? *hooks : e_YubFrameHooks{};
    fill_defaults(g_hooks);
}

extern "C" const e_YubFrameHooks *e_yub_frame_hooks(void) { return &g_hooks; }

extern "C" const char *e_yub_frame_hooks_unwired(void) {
    const e_YubFrameHooks &h = g_hooks;
    const struct {
        const char *name;
        bool unwired;
    } entries[] = {
        {"node_get", !h.node_get},
        {"node_transform", !h.node_transform},
        {"frame_subscribe", !h.frame_subscribe},
        {"list_first", !h.list_first},
        {"frame_next", !h.frame_next},
        {"list_pop", !h.list_pop},
        {"frame_samples", !h.frame_samples},
        {"frame_free", !h.frame_free},
        {"prof_get", !h.prof_get},
        {"frame_size_for_rate", h.frame_size_for_rate == default_frame_size},
        {"module_private", !h.module_private},
        {"sample_clock", !h.sample_clock},
    };
    // Returns the first unset hook in table order, or null when all are set; frame_size_for_rate
    // counts as unset while it is still the built-in default.
    for (const auto &e : entries)
        if (e.unwired)
            return e.name;
    return nullptr;
}

extern "C" int32_t e_yub_datamode_reserve(const e_YubDatamode *dm) { return dm ? dm->reserve : 0; }

// Fills only these four members of s; the rest stay as they were.
extern "C" void e_yub_datamode_services(e_YubServices *s) {
    if (!s)
        return;
    s->write_datamodes = e_yub_write_datamodes;
    s->datamode_reserve = e_yub_datamode_reserve;
    s->datamode_sample_counts = e_yub_datamode_sample_counts;
    s->datamode_free = e_yub_datamode_free;
}

// ---------------------------------------------------------------------------------------
// Sample type ranges

extern "C" float e_yub_type_min(e_SampleType code) {
    // Only the low 12 bits choose the type, so flags above them are ignored; float types give
    // infinities and unknown codes 0.
    switch (code & 0xFFF) {
    case E_SAMPLE_FLOAT32:
    case E_SAMPLE_FLOAT64: return -std::numeric_limits<float>::infinity();
    case E_SAMPLE_UINT8:
    case E_SAMPLE_UINT16:
    case E_SAMPLE_UINT32:
    case E_SAMPLE_UINT64: return 0.0f;
    case E_SAMPLE_INT8: return -128.0f;
    case E_SAMPLE_INT16: return -32768.0f;
    case E_SAMPLE_INT32: return -2147483648.0f;
    case E_SAMPLE_INT64: return -9223372036854775808.0f;
    default: return 0.0f;
    }
}

extern "C" float e_yub_type_max(e_SampleType code) {
    switch (code & 0xFFF) {
    case E_SAMPLE_FLOAT32:
    case E_SAMPLE_FLOAT64: return std::numeric_limits<float>::infinity();
    case E_SAMPLE_UINT8: return 255.0f;
    case E_SAMPLE_UINT16: return 65535.0f;
    case E_SAMPLE_UINT32: return 4294967296.0f;
    case E_SAMPLE_UINT64: return 18446744073709551616.0f;
    case E_SAMPLE_INT8: return 127.0f;
    case E_SAMPLE_INT16: return 32767.0f;
    case E_SAMPLE_INT32: return 2147483648.0f;
    case E_SAMPLE_INT64: return 9223372036854775808.0f;
    default: return 0.0f;
    }
}

// ---------------------------------------------------------------------------------------
// Outputs

extern "C" e_YubDatamode *e_yub_datamode_new(e_YubFile *f, void *module_slot, void *profile) {
    if (!f)
        return nullptr;
    // Without prof_get, or without an ID in the profile, no output is made and an error is
    // reported.
    const char *id = g_hooks.prof_get ? g_hooks.prof_get(profile, "ID") : nullptr;
    if (!id) {
        e_yub_error(f, kSource, __LINE__, "I", "e_yub_datamode_new(): module profile has no ID");
        return nullptr;
    }
    auto *dm = static_cast<e_YubDatamode *>(calloc(1, sizeof(e_YubDatamode)));
    bool ok = dm != nullptr;
    if (ok) {
        dm->file = f;
        dm->consume_input = f->wud_off;
        dm->profile = profile;
        dm->module_slot = module_slot;
        dm->id = strdup(id);
        // The section is a copy of the setup's data item for this ID, or an empty relation when
        // there is none, so dm->section is set on success.
        const e_Relation *sec = f->setup ? e_ts_slot_relation(e_ts_find_data_item(f->setup, id)) : nullptr;
        dm->section = sec ? e_rel_clone(sec) : e_rel_new(0, 0);
        const char *type = e_yub_datamode_type(f, dm->section);
        dm->type = strdup(type ? type : "");
        int inputs = e_yub_count_inputs(f, id);
        // Room for twice the inputs to start with, 6 for 3 inputs; add_channel grows it further.
        dm->channel_capacity = inputs > 0 ? 2 * inputs : 2;
        dm->channels = static_cast<e_YubDmChannel *>(calloc(size_t(dm->channel_capacity), sizeof(e_YubDmChannel)));
        dm->extra = static_cast<e_YubDmChannel *>(calloc(1, sizeof(e_YubDmChannel)));
        ok = dm->id && dm->section && dm->type && dm->channels && dm->extra;
    }
    // The file's output array grows as 2*capacity+2: 0, 2, 6, 14.
    if (ok && f->datamode_count == f->datamode_capacity) {
        int cap = f->datamode_capacity * 2 + 2;
        void *p = realloc(f->datamodes, sizeof(e_YubDatamode *) * size_t(cap));
        if (p) {
            f->datamodes = static_cast<e_YubDatamode **>(p);
            f->datamode_capacity = cap;
        } else {
            ok = false;
        }
    }
    // calloc zeroed every field, so e_yub_datamode_free takes a record built only in part, or
    // null.
    if (!ok) {
        e_yub_datamode_free(dm);
        e_yub_error(f, kSource, __LINE__, "M", "e_yub_datamode_new(%s)", id);
        return nullptr;
    }
    // Taken last: the private record is freed with the output, so a failed output must
    // not have held it.
    if (g_hooks.module_private)
        dm->module_private = g_hooks.module_private(module_slot);
    f->datamodes[f->datamode_count++] = dm;
    return dm;
}

extern "C" int e_yub_datamode_attach(e_YubFile *f, const e_YubOutputOps *ops, e_YubDatamode **out, void *module_slot,
                                     void *profile) {
    if (out)
        *out = nullptr;
    if (!f) {
        // No Yub file could be opened: no output, and the module keeps its own storage
        // unless the server switched that off too.
        int wud_off = 0, yub_off = 0;
        e_yub_services()->output_switches(nullptr, &wud_off, &yub_off);
        return wud_off;
    }
    // With no ops or the Yub output off, the no-output set takes over, so the module still gets a
    // setup call and wud_off back.
    if (!ops || f->yub_off)
        ops = &e_yub_no_output_ops;
    int before = f->datamode_count;
    int r = ops->setup ? ops->setup(f, module_slot, profile) : 0;
    // Setup may or may not make an output; only one appended during this call gets the ops and is
    // handed back.
    if (f->datamode_count > before) {
        e_YubDatamode *dm = f->datamodes[f->datamode_count - 1];
        dm->ops = *ops;
        if (out)
            *out = dm;
    }
    return r;
}

extern "C" void e_yub_datamode_init_channel(e_YubDatamode *dm, e_YubDmChannel *ch, const e_Relation *section) {
    if (!dm || !ch)
        return;
    e_YubFile *f = dm->file;
    // A second init drops the earlier copy; a null section leaves the channel with none and the
    // rate looked up for a null slot.
    e_rel_free(ch->section);
    ch->section = section ? e_rel_clone(section) : nullptr;
    ch->sample_rate = e_ts_sample_rate(f->setup, slot_of_section(f->setup, section));
    ch->frame_samples = g_hooks.frame_size_for_rate(float(ch->sample_rate));
    long type;
    ch->in.type = section && yubw::parse_long(e_rel_value(section, "ChanDataType"), &type) ? e_SampleType(type) : E_SAMPLE_FLOAT32;
    // Bytes per sample from the bit width in the low 8 bits, rounded up: 16 bits give 2, 12 give
    // 2, 1 gives 1.
    ch->in.bytes = uint32_t(((ch->in.type & 0xFF) + 7) / 8);
    ch->in.offset = 0.0f;
    ch->in.scale = 1.0f;
    // The input converter starts as a same-type conversion with scale 1 and offset 0, until
    // e_yub_datamode_convert_to picks another target.
    ch->in_conv = e_convert_fn(ch->in.type, ch->in.type);
    ch->conv_type = ch->in.type;
    // A channel without "ChanDataType" is stored as it comes (float32).
    ch->out.type = e_yub_output_type(f, dm->section, section);
    // An output type of 0 means none was set, and the input type is kept.
    if (ch->out.type == 0)
        ch->out.type = ch->in.type;
    ch->out.bytes = uint32_t(((ch->out.type & 0xFF) + 7) / 8);
    ch->out.offset = 0.0f;
    ch->out.scale = 1.0f;
    ch->out_conv = e_convert_fn(ch->in.type, ch->out.type);
    // A missing converter is reported but the channel is still set up; append refuses samples for
    // a channel without out_conv.
    if (!ch->in_conv || !ch->out_conv)
        e_yub_error(f, kSource, __LINE__, "R", "Datamode %s: channel %s: sample types %d to %d cannot be converted",
                    dm->id, ch->name ? ch->name : "", int(ch->in.type), int(ch->out.type));
    // Id and slot -1 mark a channel without a data group yet; e_yub_datamode_sample_counts skips
    // such channels.
    ch->id = uint32_t(-1);
    ch->group_slot = -1;
    ch->input_number = -1;
}

extern "C" void e_yub_datamode_setup_channel_sbuf(e_YubDatamode *dm, int index, int size) {
    if (!dm || index < 0 || index >= dm->channel_count)
        return;
    e_YubFile *f = dm->file;
    e_YubDmChannel *ch = &dm->channels[index];
    uint64_t bytes = uint64_t(size);
    // A negative size asks for the default: one frame of output samples plus 32 bytes, doubled
    // until it reaches channel_buf_size. Float32 with 80-sample frames gives 352, and with
    // channel_buf_size 4096 it grows 704, 1408, 2816, 5632.
    if (size < 0) {
        bytes = uint64_t(ch->out.bytes) * ch->frame_samples + 32;
        if (f->channel_buf_size > 0)
            while (bytes < uint64_t(f->channel_buf_size))
                bytes *= 2;
    }
    // The size plus E_YUB_OVERHEAD must still fit 32 bits.
    if (bytes > UINT32_MAX - E_YUB_OVERHEAD) {
        e_yub_error(f, kSource, __LINE__, "I", "Datamode %s: channel %s: buffer of %llu bytes", dm->id, ch->name,
                    (unsigned long long)bytes);
        return;
    }
    e_YubChannel *rec = e_yub_channel_find(f, ch->name);
    if (!rec) {
        e_yub_error(f, kSource, __LINE__, "I", "FATAL e_yub_datamode_setup_channel_sbuf %s: ch=%s, ch_gr=NULL", dm->id,
                    ch->name ? ch->name : "");
        return;
    }
    // A record without a group gets a new fixed-size one; one that has a group keeps its buffer
    // and takes the file's next group number.
    e_YubBuf *b = e_yub_group_buf(f, rec->group_slot);
    if (!b) {
        int slot = e_yub_group_new(f, uint32_t(bytes));
        if (slot < 0) {
            e_yub_error(f, kSource, __LINE__, "M", "Datamode %s: data group of %s", dm->id, ch->name);
            return;
        }
        f->slots[slot].buf.growable = 0;
        rec->group_slot = slot;
    } else {
        e_yub_buf_set_group(b, f->next_group++);
    }
    ch->id = rec->id;
    ch->group_slot = rec->group_slot;
    e_yub_debug_hook();
}

extern "C" int e_yub_datamode_add_channel(e_YubDatamode *dm, int input, int size) {
    if (!dm)
        return 0;
    e_YubFile *f = dm->file;
    char *name = nullptr;
    const e_Relation *section = nullptr;
    // On success the channel owns name; it is freed here only when the table cannot grow.
    if (!e_yub_input_channel(f, dm->section, input, nullptr, &name, &section, nullptr))
        return 0;
    if (dm->channel_count == dm->channel_capacity) {
        int cap = dm->channel_capacity * 2 + 2;
        void *p = realloc(dm->channels, sizeof(e_YubDmChannel) * size_t(cap));
        if (!p) {
            free(name);
            e_yub_error(f, kSource, __LINE__, "M", "Datamode %s: channel table", dm->id);
            return 0;
        }
        dm->channels = static_cast<e_YubDmChannel *>(p);
        // The new entries are zeroed so free_channel and init_channel find null pointers in them.
        memset(dm->channels + dm->channel_capacity, 0, sizeof(e_YubDmChannel) * size_t(cap - dm->channel_capacity));
        dm->channel_capacity = cap;
    }
    int index = dm->channel_count++;
    e_YubDmChannel *ch = &dm->channels[index];
    ch->name = name;
    e_yub_datamode_init_channel(dm, ch, section);
    ch->input_number = input;
    e_yub_datamode_check_node_type(dm, ch);
    // A size of 0 leaves the channel without a data group for now.
    if (size != 0)
        e_yub_datamode_setup_channel_sbuf(dm, index, size);
    // Each channel adds its size plus 1024, saturating at INT32_MAX; the default size -1 adds
    // 1023.
    int64_t reserve = int64_t(dm->reserve) + size + 1024;
    dm->reserve = reserve > INT32_MAX ? INT32_MAX : int32_t(reserve);
    // Only an output that consumes input subscribes its channels' nodes, and this choice sets the
    // queue order e_yub_datamode_channel_frame expects.
    if (dm->consume_input && g_hooks.frame_subscribe)
        g_hooks.frame_subscribe(dm->module_slot, e_yub_datamode_input_node(dm, ch));
    return 1;
}

extern "C" int e_yub_datamode_check_node_type(e_YubDatamode *dm, e_YubDmChannel *ch) {
    if (!dm || !ch)
        return 0;
    // Without a transform hook or a node the type cannot be checked, and the channel is accepted.
    void *node = g_hooks.node_transform ? e_yub_datamode_input_node(dm, ch) : nullptr;
    if (!node)
        return 1;
    e_SampleType node_type = 0;
    float scale = 1.0f, offset = 0.0f;
    g_hooks.node_transform(node, &node_type, &scale, &offset);
    // Only bit widths are compared, so signed and unsigned of one width pass; a node type of 0 is
    // taken as unknown and passes.
    if (!node_type || (node_type & 0xFF) == (ch->in.type & 0xFF))
        return 1;
    // The frames carry samples of their node's type: a converter for another width would
    // read past the end of every frame, or store garbage, so the channel converts nothing.
    e_yub_error(dm->file, kSource, __LINE__, "R", "Datamode %s: channel %s: node type %d, ChanDataType %d", dm->id,
                ch->name ? ch->name : "", int(node_type), int(ch->in.type));
    ch->in_conv = nullptr;
    ch->out_conv = nullptr;
    return 0;
}

extern "C" void *e_yub_datamode_input_node(e_YubDatamode *dm, const e_YubDmChannel *ch) {
    if (!dm || !ch || !g_hooks.prof_get || !g_hooks.node_get)
        return nullptr;
    // The profile key is "inode.N" for input N, or "bnode" for a channel without an input; its
    // value must be a node number from 0 to INT_MAX.
    std::string key = ch->input_number >= 0 ? yubw::format("inode.%d", ch->input_number) : std::string("bnode");
    long number;
    if (!yubw::parse_long(g_hooks.prof_get(dm->profile, key.c_str()), &number) || number < 0 || number > INT_MAX)
        return nullptr;
    return g_hooks.node_get(int(number));
}

extern "C" void e_yub_get_input_transform(e_YubDatamode *dm, const e_YubDmChannel *ch, e_YubSampleDesc *out) {
    if (!out)
        return;
    out->offset = 0.0f;
    out->scale = 1.0f;
    // Float inputs, and every failure below, leave scale 1 and offset 0.
    if (!dm || !ch || is_float(ch->in.type))
        return;
    void *node = e_yub_datamode_input_node(dm, ch);
    if (!node) {
        e_yub_error(dm->file, kSource, __LINE__, "I", "e_yub_get_input_transform(sdm=%s, ch=%s), NULL inode", dm->id,
                    ch->name ? ch->name : "");
        return;
    }
    e_SampleType type = ch->in.type;
    float scale = 1.0f, offset = 0.0f;
    // node_transform may also write type, but only scale and offset are kept.
    if (g_hooks.node_transform)
        g_hooks.node_transform(node, &type, &scale, &offset);
    out->offset = offset;
    out->scale = scale;
}

extern "C" void e_yub_datamode_input_transform(e_YubDatamode *dm, const e_YubDmChannel *ch, e_YubSampleDesc *out) {
    e_yub_get_input_transform(dm, ch, out);
}

extern "C" void e_yub_datamode_write_xform(e_YubDatamode *dm, e_YubDmChannel *ch) {
    if (!dm || !ch)
        return;
    e_YubSampleDesc d{};
    e_yub_get_input_transform(dm, ch, &d);
    double scale = d.scale, offset = d.offset;
    double lo, hi;
    // A float input stored as integers gets scaling from a finite full scale FS_Min_1 to FS_Max_1;
    // equal bounds are skipped, as they would divide by zero.
    if (is_float(ch->in.type) && !is_float(ch->out.type) && yubw::parse_finite(e_rel_value(ch->section, "FS_Min_1"), &lo) &&
        yubw::parse_finite(e_rel_value(ch->section, "FS_Max_1"), &hi) && hi != lo) {
        double m0 = e_yub_type_min(ch->out.type), m1 = e_yub_type_max(ch->out.type);
        // 17/18 of the integer range spans the full scale, leaving head room at both ends.
        double g = (m1 - m0 + 1) * 17.0 / 18.0 / (hi - lo);
        // For int16 and full scale 0 to 10: range 65536, g = 65536*17/18/10 ≈ 6189.5, out.offset ≈
        // -30947.6; the xform then records scale ≈ 1.6157e-4 and offset 5, which undo g and the
        // offset.
        ch->out.scale = float(g);
        ch->out.offset = float(-(lo + hi) * g / 2);
        scale = 1.0 / g;
        offset = (lo + hi) / 2;
    }
    // No xform is written for a channel with a histogram or a float output, or when the transform
    // is the identity.
    if (ch->hist || is_float(ch->out.type))
        return;
    if (scale == 1.0 && offset == 0.0)
        return;
    e_yub_xml_empty(dm->file, "xform", "ch%u", unsigned(ch->id), "dim%d", 1L, "scale%g", scale, "offset%g", offset,
                    nullptr);
}

extern "C" double e_yub_datamode_hysteresis(e_YubDatamode *dm, const e_YubDmChannel *ch) {
    if (!dm || !ch)
        return 0.0;
    double hyst = 0.0;
    // A missing or non-finite Hyst counts as 0.
    if (!yubw::parse_finite(e_rel_value(dm->section, "Hyst"), &hyst))
        hyst = 0.0;
    e_YubSampleDesc d{};
    // Hyst is in input units and is turned into raw units: Hyst 0.5 with input scale 0.01 gives
    // 50.
    e_yub_get_input_transform(dm, ch, &d);
    // A zero scale would make every hysteresis infinite; the raw value is the better guess.
    return d.scale != 0.0f ? hyst / double(d.scale) : hyst;
}

extern "C" void *e_yub_datamode_channel_frame(e_YubDatamode *dm, void *queue, int c, e_YubFrameWalk *walk) {
    if (!dm || c < 0 || c >= dm->channel_count || !queue || !g_hooks.list_first)
        return nullptr;
    // Subscribed by this output, the queue holds one frame per channel in channel order;
    // subscribed by the module, one per input in input order, the refused inputs' too.
    const int input = dm->channels[c].input_number;
    const int at = dm->consume_input || input < 0 ? c : input;
    e_YubFrameWalk from = {nullptr, 0};
    // Without a caller's walk a local one is used, so the search starts at the queue head each
    // time.
    e_YubFrameWalk &w = walk ? *walk : from;
    // Channels follow their inputs' order, so a walk goes on from where it stands; one
    // that would have to go back starts over.
    if (!w.frame || at < w.at) {
        w.frame = g_hooks.list_first(queue);
        w.at = 0;
    }
    // Stepping stops at a null frame, so a queue shorter than expected gives null.
    while (w.frame && w.at < at) {
        w.frame = g_hooks.frame_next ? g_hooks.frame_next(w.frame) : nullptr;
        ++w.at;
    }
    return w.frame;
}

extern "C" void e_yub_datamode_convert_input_frames(e_YubDatamode *dm, void *queue) {
    if (!dm)
        return;
    e_YubFrameWalk walk = {nullptr, 0};
    // One walk serves all channels, so the queue is traversed once, in order.
    for (int c = 0; c < dm->channel_count; ++c) {
        e_YubDmChannel *ch = &dm->channels[c];
        void *frame = e_yub_datamode_channel_frame(dm, queue, c, &walk);
        // A missing frame is reported and ends conversion for the remaining channels.
        if (!frame) {
            e_yub_error(dm->file, kSource, __LINE__, "I", "e_yub_datamode_convert_input_frames(), NULL frame");
            break;
        }
        uint32_t n = 0;
        const void *samples = g_hooks.frame_samples ? g_hooks.frame_samples(frame, &n) : nullptr;
        if (!samples)
            n = 0;
        ch->conv_count = 0;
        if (n > ch->conv_capacity) {
            // Capacity counts samples, grown to twice the frame: 100 samples with capacity 0 give
            // room for 200.
            uint64_t cap = 2 * uint64_t(n);
            // Sized by what the converter writes: a wider type than the input's would
            // otherwise run past the end.
            const size_t width = size_t(((ch->conv_type & E_SAMPLE_BITS_MASK) + 7) / 8);
            void *p = cap <= UINT32_MAX ? realloc(ch->conv, size_t(cap) * width) : nullptr;
            if (!p) {
                e_yub_error(dm->file, kSource, __LINE__, "M", "Datamode %s: converted samples of %s", dm->id,
                            ch->name ? ch->name : "");
                n = 0;
            } else {
                ch->conv = p;
                ch->conv_capacity = uint32_t(cap);
            }
        }
        // conv_count stays 0 for a channel without a converter, for an empty frame, or after a
        // failed allocation.
        if (n && ch->in_conv) {
            ch->in_conv(nullptr, samples, ch->conv, n, ch->in.scale, ch->in.offset);
            ch->conv_count = n;
        }
    }
    // Frames are released after conversion, so the converted samples live on only in ch->conv.
    e_yub_datamode_drain(dm, queue);
}

extern "C" int e_yub_datamode_convert_to(e_YubDmChannel *ch, e_SampleType type) {
    if (!ch)
        return 0;
    // The type bits above 0xFFFF are dropped before the converter is chosen.
    ch->in_conv = e_convert_fn(ch->in.type & 0xFFFF, type);
    ch->conv_type = type;
    // The array's capacity counts samples of the old type; the next frame sizes it anew.
    free(ch->conv);
    ch->conv = nullptr;
    ch->conv_capacity = 0;
    ch->conv_count = 0;
    return ch->in_conv != nullptr;
}

extern "C" void *e_yub_datamode_append(e_YubDatamode *dm, int c, const void *samples, uint32_t n) {
    if (!dm || c < 0 || c >= dm->channel_count)
        return nullptr;
    e_YubFile *f = dm->file;
    e_YubDmChannel *ch = &dm->channels[c];
    e_YubBuf *b = e_yub_group_buf(f, ch->group_slot);
    // Without a converter the room would reach the file unfilled.
    if (!b || (samples && n && !ch->out_conv))
        return nullptr;
    uint64_t need = uint64_t(n) * ch->out.bytes;
    // Each block opens with 8 bytes, the little-endian out_count of the channel at that moment,
    // that is the samples it had output before this block.
    auto start_block = [&]() -> bool {
        uint8_t count[8];
        for (int k = 0; k < 8; ++k)
            count[k] = uint8_t(ch->out_count >> (8 * k));
        return e_yub_buf_append(b, count, sizeof count);
    };
    // An empty buffer gets its count before any samples; a failure is taken as a full medium.
    if (b->used == 0 && !start_block()) {
        f->disk_full = 1;
        return nullptr;
    }
    // When the samples do not fit, the block is written, the emptied buffer gets a new count and
    // is reserved for all of need; any failure marks the medium full and returns null.
    if (uint64_t(b->capacity) - b->used < need) {
        if (!e_yub_write_block(f, ch->group_slot) || !(b = e_yub_group_buf(f, ch->group_slot)) || b->used != 0 ||
            !start_block()) {
            f->disk_full = 1;
            return nullptr;
        }
        if (need > UINT32_MAX || !e_yub_buf_reserve(b, uint32_t(need))) {
            f->disk_full = 1;
            return nullptr;
        }
    }
    // The room starts after the bytes in use, 12 bytes into data; with samples null the caller
    // fills it itself.
    uint8_t *at = b->data + 12 + b->used;
    b->used += uint32_t(need);
    if (samples && n && ch->out_conv)
        ch->out_conv(nullptr, samples, at, n, ch->out.scale, ch->out.offset);
    // out_count grows by n even when the caller fills the room, so the next block's count includes
    // these samples.
    ch->out_count += n;
    return at;
}

extern "C" void e_yub_datamode_drain(e_YubDatamode *dm, void *queue) {
    // Frames are popped and freed only when this output consumes input; otherwise they stay for
    // the module.
    if (!dm || !dm->consume_input || !queue || !g_hooks.list_pop)
        return;
    while (void *frame = g_hooks.list_pop(queue))
        if (g_hooks.frame_free)
            g_hooks.frame_free(frame);
}

extern "C" int e_yub_datamode_output_full(e_YubDatamode *dm) {
    if (!dm || !dm->file)
        return 0;
    e_YubFile *f = dm->file;
    if (!f->disk_full)
        return 0;
    const e_YubServices *s = e_yub_services();
    // The flag is raised only if no output has raised it yet.
    if (!s->test_flags(0, kErrPcmDiskFull))
        s->set_flags(0, kErrPcmDiskFull);
    // Each output logs and switches once: write becomes no_output_write, so later writes only
    // drain, and this test keeps the message from repeating.
    if (dm->ops.write != no_output_write) {
        yubw::log_stamp(f);
        yubw::log(f, "Output media full, stopping datamode %s\n", dm->id ? dm->id : "");
        dm->ops.write = no_output_write;
    }
    return f->disk_full;
}

extern "C" void e_yub_datamode_sample_counts(e_YubDatamode *dm) {
    if (!dm || !dm->file)
        return;
    for (int c = 0; c < dm->channel_count; ++c) {
        const e_YubDmChannel &ch = dm->channels[c];
        // A channel without a data group (id -1) gets no tags, and an out_count of UINT64_MAX
        // writes no output count.
        if (ch.id == uint32_t(-1))
            continue;
        e_yub_xml_tag_for(dm->file, -1, long(ch.id), -1, "core:input_samples", "%llu", (unsigned long long)ch.in_count);
        if (ch.out_count != UINT64_MAX)
            e_yub_xml_tag_for(dm->file, -1, long(ch.id), -1, "core:output_samples", "%llu",
                              (unsigned long long)ch.out_count);
    }
}

extern "C" void e_yub_datamode_free(e_YubDatamode *dm) {
    if (!dm)
        return;
    for (int c = 0; c < dm->channel_count; ++c)
        free_channel(&dm->channels[c]);
    free_channel(dm->extra);
    free(dm->extra);
    free(dm->channels);
    free(dm->id);
    free(dm->type);
    e_rel_free(dm->section);
    // The module's private record is freed here only when this output consumes input.
    if (dm->consume_input)
        free(dm->module_private);
    free(dm);
}

// ---------------------------------------------------------------------------------------
// Typed sample buffers

namespace {

// Reads a T from the low-order bytes of a 64-bit word; put stores one there with the other bytes
// zero. These words carry state from one call to the next whatever the sample type.
template <class T>
T get(uint64_t s) {
    T v;
    memcpy(&v, &s, sizeof v);
    return v;
}

template <class T>
uint64_t put(T v) {
    uint64_t s = 0;
    memcpy(&s, &v, sizeof v);
    return s;
}

// Whether a - b (a >= b) exceeds the hysteresis, in arithmetic that cannot overflow.
template <class T>
bool beyond(T a, T b, const e_YubSampleBuf *buf) {
    // Floats compare directly; integers widen to __int128, which holds any difference of two
    // 64-bit values, as INT64_MAX minus INT64_MIN does not fit int64.
    if constexpr (std::is_floating_point_v<T>) {
        T h;
        memcpy(&h, &buf->hyst, sizeof h);
        return a - b > h;
    } else if constexpr (std::is_signed_v<T>) {
        return (__int128)a - (__int128)b > (__int128)buf->hyst.i64;
    } else {
        return (__int128)a - (__int128)b > (__int128)buf->hyst.u64;
    }
}

bool reserve_indices(e_YubSampleBuf *b, uint32_t n) {
    // count is reset on every call, so results cover only the current samples; the index array
    // only grows, to n.
    b->count = 0;
    if (n <= b->capacity)
        return true;
    void *p = realloc(b->indices, sizeof(int32_t) * size_t(n));
    if (!p)
        return false;
    b->indices = static_cast<int32_t *>(p);
    b->capacity = n;
    return true;
}

template <class T>
uint32_t find_reversals(e_YubSampleBuf *b, const void *samples, uint32_t n, void *out) {
    // State 0 is a fresh buffer, 3 a direction not yet known, 1 a rise toward a peak, 2 a fall
    // toward a valley; an extreme is recorded only once the signal has moved back from it by more
    // than the hysteresis.
    if (!samples || n == 0 || n > uint32_t(INT32_MAX) || !reserve_indices(b, n))
        return 0;
    const T *x = static_cast<const T *>(samples);
    T *o = static_cast<T *>(out);
    T mx = get<T>(b->max), mn = get<T>(b->min);
    int state = b->state;
    // Kept in locals in the loop: the index stores could otherwise alias the record.
    int32_t cur, peak, valley;
    if (state == 0) {
        cur = peak = valley = 0;
        mx = mn = x[0];
        state = 3;
    } else {
        // On a later call -1, -2 and -3 stand for the previous call's cur, peak and valley, which
        // gather resolves from its kept values.
        cur = -1;
        peak = -2;
        valley = -3;
    }
    // Indices are always stored; values only when out is given.
    auto record = [&](int32_t index, T value) {
        if (o)
            o[b->count] = value;
        b->indices[b->count++] = index;
    };
    // With hysteresis 1 and samples 0, 3, 2, 0.5: 0 starts state 3; 3 is more than 1 above valley
    // 0, so index 0 (value 0) is recorded and state 1 begins; 2 is only 1 below peak 3; 0.5 is 2.5
    // below, so index 1 (value 3) is recorded and state 2 begins at index 3.
    for (uint32_t k = 0; k < n; ++k) {
        int32_t i = int32_t(k);
        T v = x[k];
        if (state == 2 || state == 3) {
            if (v < mn) {
                mn = v;
                valley = i;
                cur = i;
            } else if (v >= mn && beyond<T>(v, mn, b)) {
                record(valley, mn);
                cur = i;
                peak = i;
                mx = v;
                state = 1;
            } else if (state == 3) {
                cur = i;
            }
        }
        // A sample that switches from 3 to 1 in the first block also goes through this one, where
        // it equals the new peak and cannot reverse.
        if (state == 1 || state == 3) {
            if (v > mx) {
                mx = v;
                peak = i;
                cur = i;
            } else if (v <= mx && beyond<T>(mx, v, b)) {
                record(peak, mx);
                cur = i;
                valley = i;
                mn = v;
                state = 2;
            } else if (state == 3) {
                cur = i;
            }
        }
    }
    b->cur = cur;
    b->peak = peak;
    b->valley = valley;
    // last is kept too, so a later change search starts from this call's final sample.
    b->last = put<T>(x[n - 1]);
    b->state = state;
    b->max = put<T>(mx);
    b->min = put<T>(mn);
    return b->count;
}

template <class T>
uint32_t record_changes(e_YubSampleBuf *b, const void *samples, uint32_t n, void *out) {
    if (!samples || n == 0 || n > uint32_t(INT32_MAX) || !reserve_indices(b, n))
        return 0;
    const T *x = static_cast<const T *>(samples);
    T *o = static_cast<T *>(out);
    T prev = get<T>(b->last);
    if (b->state == 0) {
        // Mode 2 seeds prev with the negation of the first sample, which differs from any value,
        // so a fresh buffer's first sample is recorded; other modes skip it. Samples 5, 5, 7, 7, 5
        // give indices 2 and 4 in mode 1, and 0, 2 and 4 in mode 2.
        prev = b->change_mode == 2 ? T(!x[0]) : x[0];
        b->state = 1;
    }
    for (uint32_t k = 0; k < n; ++k) {
        T v = x[k];
        if (v != prev) {  // a NaN differs from everything, itself included
            if (o)
                o[b->count] = v;
            b->indices[b->count++] = int32_t(k);
        }
        prev = v;
    }
    b->last = put<T>(prev);
    return b->count;
}

template <class T>
uint32_t process(e_YubSampleBuf *b, const void *samples, uint32_t n, void *out) {
    if (!b)
        return 0;
    // change_mode 0 finds reversals; any other mode records changes.
    return b->change_mode == 0 ? find_reversals<T>(b, samples, n, out) : record_changes<T>(b, samples, n, out);
}

template <class T>
void gather(const void *samples, void *out, const int32_t *indices, uint32_t count, const void *kept,
            const int32_t *three) {
    const auto *x = static_cast<const uint8_t *>(samples);
    auto *o = static_cast<uint8_t *>(out);
    const auto *keep = static_cast<const uint64_t *>(kept);
    // Indices from 0 up read the samples, -1 to -3 read kept slots 0 to 2, and anything else gives
    // zero bytes.
    auto value_at = [&](int32_t index, uint8_t *dst) {
        if (index >= 0 && x)
            memcpy(dst, x + size_t(index) * sizeof(T), sizeof(T));
        else if (index >= -3 && index <= -1 && keep)
            memcpy(dst, &keep[-index - 1], sizeof(T));
        else
            memset(dst, 0, sizeof(T));
    };
    for (uint32_t k = 0; o && indices && k < count; ++k)
        value_at(indices[k], o + size_t(k) * sizeof(T));
    // The next kept values are gathered into a local array first, because three may point at old
    // kept slots that must be read before they are overwritten.
    if (three && kept) {
        uint64_t next[3] = {};
        for (int j = 0; j < 3; ++j)
            value_at(three[j], reinterpret_cast<uint8_t *>(&next[j]));
        memcpy(const_cast<void *>(kept), next, sizeof next);
    }
}

template <class T>
void bind(e_YubSampleBuf *b) {
    b->process = process<T>;
    b->record_changes = record_changes<T>;
    b->gather = gather<T>;
    T h{};
    // The hysteresis is converted once from double to the sample type and stored in the form
    // beyond reads.
    e_convert(nullptr, &b->hysteresis, E_SAMPLE_FLOAT64, &h, b->type, 1, 1.0f, 0.0f);
    if constexpr (std::is_floating_point_v<T>)
        memcpy(&b->hyst, &h, sizeof h);
    else if constexpr (std::is_signed_v<T>)
        b->hyst.i64 = int64_t(h);
    else
        b->hyst.u64 = uint64_t(h);
}

} // namespace

extern "C" e_YubSampleBuf *e_yub_sample_buf_new(e_Server *sv, e_SampleType type, double hysteresis, int change_mode) {
    auto *b = static_cast<e_YubSampleBuf *>(calloc(1, sizeof(e_YubSampleBuf)));
    if (!b)
        return nullptr;
    b->server = sv;
    b->type = type;
    b->hysteresis = hysteresis;
    b->change_mode = change_mode;
    // The type must match in full, with no flag bits; any other code frees the record and returns
    // null.
    switch (type) {
    case E_SAMPLE_FLOAT32: bind<float>(b); break;
    case E_SAMPLE_FLOAT64: bind<double>(b); break;
    case E_SAMPLE_UINT8: bind<uint8_t>(b); break;
    case E_SAMPLE_UINT16: bind<uint16_t>(b); break;
    case E_SAMPLE_UINT32: bind<uint32_t>(b); break;
    case E_SAMPLE_UINT64: bind<uint64_t>(b); break;
    case E_SAMPLE_INT8: bind<int8_t>(b); break;
    case E_SAMPLE_INT16: bind<int16_t>(b); break;
    case E_SAMPLE_INT32: bind<int32_t>(b); break;
    case E_SAMPLE_INT64: bind<int64_t>(b); break;
    default:
        free(b);
        return nullptr;
    }
    return b;
}

extern "C" void e_yub_sample_buf_free(e_YubSampleBuf *b) {
    if (!b)
        return;
    // Frees the index array and the record; the server it points to is left alone.
    free(b->indices);
    free(b);
}
