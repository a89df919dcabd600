// Stream decoders and the metadata of the setup's data modes: the data mode table, the
// decoder forms with their de-duplication, the channel and dimension metadata, and the
// bin edge tables of the histogram data modes.
#include "vesk/e_yubdm.h"

#include <bit>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vesk/e_ts.h"
#include "e_yub_internal.h"
#include "vesk/e_yubhist.h"
#include "yub/yub.h"

// The bin edge floats are appended to their groups straight from memory, so the build stops on any
// host whose native byte order is not little-endian.
static_assert(std::endian::native == std::endian::little, "bin edges are stored in native order");

namespace {

// Source name passed to every e_yub_error call in this file.
const char kSource[] = "yubdatamodes";

// Rows give type, decoder form, kind, type name and whether the Mode value is appended to the type
// tag. e_yub_datamode_info finds a row by exact, case-sensitive match. Rows of form NONE never get
// a decoder, and kind NO_OUTPUT makes e_yub_datamode_metadata skip the section entirely.
const e_YubDatamodeInfo kTable[] = {
    {"_histogram_bin", E_YUB_FORM_BIN_TABLE, E_YUB_KIND_UNKNOWN, nullptr, 0},
    {"BRSHIS", E_YUB_FORM_BURST, E_YUB_KIND_BURST, "burst_history", 0},
    {"EVSLICE", E_YUB_FORM_SEQUENTIAL, E_YUB_KIND_SEQUENTIAL, "event_slice", 0},
    {"MSGLOG", E_YUB_FORM_MESSAGE, E_YUB_KIND_MESSAGE, "message_log", 0},
    {"PEKVAL", E_YUB_FORM_SEQUENTIAL, E_YUB_KIND_SEQUENTIAL, "peak_valley", 0},
    {"PVMATR", E_YUB_FORM_HISTOGRAM, E_YUB_KIND_HISTOGRAM, "peak_valley_matrix", 1},
    {"PVSLICE", E_YUB_FORM_SEQUENTIAL, E_YUB_KIND_SEQUENTIAL, "peak_valley_slice", 0},
    {"RANFLW", E_YUB_FORM_HISTOGRAM, E_YUB_KIND_HISTOGRAM, "rainflow", 1},
    {"TAL_1D", E_YUB_FORM_HISTOGRAM, E_YUB_KIND_HISTOGRAM, "time_at_level", 0},
    {"TIMHIS", E_YUB_FORM_SEQUENTIAL, E_YUB_KIND_SEQUENTIAL, "time_history", 0},
    {"TIMLEV", E_YUB_FORM_HISTOGRAM, E_YUB_KIND_HISTOGRAM, "time_at_level", 0},
    {"DIGBWO", E_YUB_FORM_NONE, E_YUB_KIND_NO_OUTPUT, nullptr, 0},
    {"DIOBWO", E_YUB_FORM_NONE, E_YUB_KIND_NO_OUTPUT, nullptr, 0},
    {"UDBBWO", E_YUB_FORM_NONE, E_YUB_KIND_NO_OUTPUT, nullptr, 0},
};

// Prewritten message program, appended as is, so its one-space indent ignores the Render depth and
// it always reads little-endian. After a 64-bit start value, each record holds two varints whose
// 7-bit groups come most significant first, each byte with bit 7 set meaning more follow. Bytes
// 0x81 0x05 give delta 1*128+5 = 133. The delta advances v0, then size octets are read raw into
// v1.
const char kMessageBody[] =
    " <read var=\"v0\" bits=\"64\" type=\"uint\" endian=\"little\"/>\n <loop>\n  <set var=\"delta\" value=\"0\"/>\n"
    "  <loop var=\"done\" start=\"0\" increment=\"0\" end=\"1\">\n   <read var=\"t\" bits=\"8\" type=\"uint\" "
    "endian=\"little\"/>\n   <set var=\"delta\" value=\"{($delta * 128) + ($t &amp; 127)}\"/>\n   <set "
    "var=\"done\" value=\"{!($t &amp; 128)}\"/>\n  </loop>\n  <set var=\"v0\" value=\"{$v0 + $delta}\"/>\n  <set "
    "var=\"size\" value=\"0\"/>\n  <loop var=\"done\" start=\"0\" increment=\"0\" end=\"1\">\n   <read var=\"t\" "
    "bits=\"8\" type=\"uint\" endian=\"little\"/>\n   <set var=\"size\" value=\"{($size * 0x80) + ($t &amp; "
    "127)}\"/>\n   <set var=\"done\" value=\"{!($t &amp; 128)}\"/>\n  </loop>\n  <read var=\"v1\" "
    "octets=\"{$size}\" type=\"raw\"/>\n  <sample/>\n </loop>\n";

// Every writer below returns early unless this holds.
bool active(const e_YubFile *f) { return f && !f->yub_off; }

using Attrs = std::vector<std::pair<std::string, std::string>>;

// Renders decoder programs with the layout rules of the metadata writer, starting at a
// given depth, so that the same text serves the signature check and the file.
struct Render {
    // Accumulated program text.
    std::string s;
    // Current nesting; each level indents one space, capped at eight.
    int depth;
    explicit Render(int d) : depth(d) {}
    void indent() {
        int n = depth > 8 ? 8 : depth;
        if (n > 0)
            s.append(size_t(n), ' ');
    }
    // Elements at depth 1 are preceded by a blank line, separating top-level decoders in the
    // output.
    void start(const char *name, const Attrs &attrs) {
        if (depth == 1)
            s += "\n";
        indent();
        s += "<";
        s += name;
        for (const auto &a : attrs)
            s += " " + a.first + "=\"" + a.second + "\"";
    }
    // Raises depth after the tag so children indent one more space.
    void open(const char *name, const Attrs &attrs = {}) {
        start(name, attrs);
        s += ">\n";
        ++depth;
    }
    void empty(const char *name, const Attrs &attrs = {}) {
        start(name, attrs);
        s += "/>\n";
    }
    // Lowers depth before indenting so the closing tag lines up with its opening tag.
    void close(const char *name) {
        --depth;
        indent();
        s += "</";
        s += name;
        s += ">\n";
    }
    void read(const std::string &var, int bits, const char *type, const char *endian) {
        empty("read", {{"var", var}, {"bits", std::to_string(bits)}, {"type", type}, {"endian", endian}});
    }
};

// The form rendered with this id; false when the form cannot be written for T and B.
bool render_form(Render &r, unsigned id, const char *t, int bits, int count, e_YubDecoderForm form, const char *e) {
    // Every form except MESSAGE needs a type and a whole number of bytes, so bits 12 or 0 are
    // refused before anything is rendered.
    if (form != E_YUB_FORM_MESSAGE && (!t || bits <= 0 || bits % 8 != 0))
        return false;
    // NONE renders nothing, and a histogram needs at least one dimension.
    if (form == E_YUB_FORM_NONE || (form == E_YUB_FORM_HISTOGRAM && count < 1))
        return false;
    r.open("decoder", {{"id", std::to_string(id)}});
    switch (form) {
    // One 64-bit start index, then a loop over v0 reading one value per sample.
    case E_YUB_FORM_SEQUENTIAL:
        r.read("v0", 64, "uint", e);
        r.open("loop", {{"var", "v0"}});
        r.read("v1", bits, t, e);
        r.empty("sample");
        r.close("loop");
        break;
    // The first edge goes into v1 before the loop; each later edge goes into v2 and is sampled
    // before v1 takes it. Each sample therefore pairs the previous edge (v1) with the current one
    // (v2), which make_bin_channel exposes as dims 1 and 2.
    case E_YUB_FORM_BIN_TABLE:
        r.read("v1", bits, t, e);
        r.open("loop", {{"var", "v0"}});
        r.read("v2", bits, t, e);
        r.empty("sample");
        r.empty("set", {{"var", "v1"}, {"value", "{$v2}"}});
        r.close("loop");
        break;
    // Header of a 32-bit dimcount and one 32-bit bin count per dimension, then count nested loops
    // v1..vcount, each running from 0 to its own bin count. The innermost loop reads one value.
    // With count 2, v1 spans bincount1 and v2 spans bincount2.
    case E_YUB_FORM_HISTOGRAM:
        r.read("dimcount", 32, "uint", e);
        for (int k = 1; k <= count; ++k)
            r.read(std::string("bincount").append(std::to_string(k)), 32, "uint", e);
        for (int k = 1; k <= count; ++k)
            r.open("loop", {{"var", std::string("v").append(std::to_string(k))},
                            {"start", "0"},
                            {"end", std::string("{$bincount").append(std::to_string(k)).append("}")}});
        r.read("v0", bits, t, e);
        r.empty("sample");
        for (int k = 1; k <= count; ++k)
            r.close("loop");
        break;
    // Each burst record holds a 64-bit start, a 32-bit v2, a 32-bit count and an 8-bit step. A
    // step of 0 fixes v2 at 0.5. Otherwise v2 grows by the step per sample. With start 100 and
    // count 3, end is 103.
    case E_YUB_FORM_BURST:
        r.open("loop");
        r.read("v0", 64, "uint", e);
        r.read("v2", 32, "int", e);
        r.read("count", 32, "int", e);
        r.read("inc", 8, "int", e);
        r.open("if", {{"condition", "{$inc == 0}"}});
        r.empty("set", {{"var", "v2"}, {"value", "0.5"}});
        r.close("if");
        r.empty("set", {{"var", "end"}, {"value", "{$v0 + $count}"}});
        r.open("loop", {{"var", "v0"}, {"end", "{$end}"}});
        r.read("v1", bits, t, e);
        r.empty("sample");
        r.empty("set", {{"var", "v2"}, {"value", "{$v2 + $inc}"}});
        r.close("loop");
        r.close("loop");
        break;
    case E_YUB_FORM_MESSAGE:
        r.s += kMessageBody;
        break;
    default:
        return false;
    }
    r.close("decoder");
    return true;
}

// Compares only the prefix length, so an empty prefix matches any string.
bool starts_with(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// "HaveTimeChan" as the desktop program writes flags.
bool flag_set(const char *v) {
    long n;
    if (yubw::parse_long(v, &n))
        return n != 0;
    return v && (strcasecmp(v, "true") == 0 || strcasecmp(v, "yes") == 0);
}

// The slot of the channel section named by input i, or null.
const void *input_slot(e_YubFile *f, const e_Relation *dm, int i, const char **id_text, int *number) {
    std::string key = yubw::format("InputCh_%d", i + 1);
    const char *in = e_rel_value(dm, key.c_str());
    if (id_text)
        *id_text = in;
    if (!in || !*in || !f->setup)
        return nullptr;
    return e_ts_find_channel_item(f->setup, in, number);
}

// Created at most once per file: a nonnegative bin_channel means it already exists. The bin table
// decoder is registered with count 0. Dims 0 to 2 of the private bin channel take v0, v1 and v2 of
// that decoder. The bin axis channels of write_bin_axes name this channel as their base.
long make_bin_channel(e_YubFile *f) {
    if (f->bin_channel >= 0)
        return f->bin_channel;
    f->bin_decoder = e_yub_register_decoder(f, "_histogram_bin", "float", 32, 0, E_YUB_FORM_BIN_TABLE);
    f->bin_channel = long(f->next_channel++);
    e_yub_xml_open(f, "ch", "id%u", unsigned(f->bin_channel), "private%s", "bin", nullptr);
    e_yub_xml_tag(f, "core:description", "%s", "Generic histogram bin min/max values lookup table");
    for (int k = 0; k < 3; ++k)
        e_yub_dim(f, k, nullptr, nullptr, 0.0, 0.0, f->bin_decoder, k);
    e_yub_xml_close(f, "ch");
    return f->bin_channel;
}

// An empty label is treated like a missing one.
const char *channel_label(const e_Relation *ch, int n) {
    std::string key = yubw::format("ID_%d", n);
    const char *v = e_rel_value(ch, key.c_str());
    return v && *v ? v : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Tables

extern "C" const e_YubKeyMap e_yub_channel_map[] = {
    {"ID_%d", "kelto:input_channel"},
    {"Description_1", "core:description"},
    {"Prefix", nullptr},
    {"NumIDs", nullptr},
    {"SampleRate", nullptr},
    {"FS_Min_1", nullptr},
    {"FS_Max_1", nullptr},
    {"Units_1", nullptr},
    {nullptr, nullptr},
};

// Map for the min dimension of each histogram axis; unlike the channel map it keeps the full-scale
// range as tags.
extern "C" const e_YubKeyMap e_yub_bin_axis_map[] = {
    {"Description_1", "core:description"},
    {"FS_Min_1", "kelto:range_min"},
    {"FS_Max_1", "kelto:range_max"},
    {"NumIDs", nullptr},
    {"Units_1", nullptr},
    {nullptr, nullptr},
};

// A linear scan over kTable; a null or unlisted type yields null.
extern "C" const e_YubDatamodeInfo *e_yub_datamode_info(const char *type) {
    if (!type)
        return nullptr;
    for (const auto &row : kTable)
        if (strcmp(row.type, type) == 0)
            return &row;
    return nullptr;
}

// Unlisted types come back as UNKNOWN, which e_yub_datamode_metadata reports in its default case
// after writing the channel.
extern "C" int e_yub_datamode_kind(const char *type) {
    const e_YubDatamodeInfo *row = e_yub_datamode_info(type);
    return row ? row->kind : E_YUB_KIND_UNKNOWN;
}

// Any other spelling, including null, yields "UNKNOWN".
extern "C" const char *e_yub_mode_name(const char *mode) {
    if (mode && strcmp(mode, "Range-Mean") == 0)
        return "range_mean";
    if (mode && strcmp(mode, "Range Only") == 0)
        return "range_only";
    if (mode && strcmp(mode, "To-From") == 0)
        return "from_to";
    return "UNKNOWN";
}

// Bits 8–11 of the sample code select the class, and the low eight bits give the width used
// elsewhere. Other classes yield null, which makes decoder registration fail.
extern "C" const char *e_yub_xml_type(e_SampleType code) {
    switch (code & 0xF00) {
    case 0: return "float";
    case 0x100: return "uint";
    case 0x300: return "int";
    default: return nullptr;
    }
}

// The Prefix value loses a leading "MS_", so "MS_TIMHIS" gives "TIMHIS". The result points into
// the section's own value.
extern "C" const char *e_yub_datamode_type(e_YubFile *, const e_Relation *section) {
    const char *prefix = section ? e_rel_value(section, "Prefix") : nullptr;
    if (!prefix)
        return nullptr;
    return starts_with(prefix, "MS_") ? prefix + 3 : prefix;
}

// ---------------------------------------------------------------------------------------
// Decoders

extern "C" long e_yub_register_decoder(e_YubFile *f, const char *type, const char *xml_type, int bits, int count,
                                       e_YubDecoderForm form) {
    // An inactive file or a missing type registers nothing and returns -1.
    if (!active(f) || !type)
        return -1;
    // A key such as "TIMHIS:int:16:0" is built from type, XML type, width and count. Keys over 127
    // characters are refused rather than shortened.
    std::string key = yubw::format("%s:%s:%d:%d", type, xml_type ? xml_type : "", bits, count);
    if (key.size() > 127)
        return -1;
    // An exact key match reuses the decoder without rendering anything.
    for (int i = 0; i < f->decoder_count; ++i)
        if (key == f->decoders[i].key)
            return long(f->decoders[i].id);
    // Byte order defaults to little-endian when the file sets none.
    const char *e = f->byte_order ? f->byte_order : "little";
    // The check copy is rendered apart from the metadata buffer, so that metadata that
    // could not be written out yet is never reset away.
    e_yub_write_block(f, f->xml_slot);
    // Every probe is rendered with id 0 at depth 0. Programs that are identical apart from their
    // final id and indent therefore give the same signature.
    Render probe(0);
    // A form that cannot be rendered leaves the table untouched.
    if (!render_form(probe, 0, xml_type, bits, count, form, e))
        return -1;
    yub_Xml *xml = yub_xml_parse_string(f->yub, probe.s.c_str());
    if (!xml) {
        yubw::log(f, "e_yub_register_decoder: yub_xml_parse_string() failed\n");
        return -1;
    }
    yub_Decoder *dec = yub_decoder_new(f->yub, xml);
    if (!dec) {
        yub_release(xml);
        yubw::log(f, "e_yub_register_decoder: yub_decoder_new() failed\n");
        return -1;
    }
    // Only the signature is kept; both parsed objects are released at once.
    uint32_t signature = yub_decoder_signature(dec);
    yub_release(dec);
    yub_release(xml);
    // A new key with the same program, such as two sequential types of equal width, shares the
    // older decoder. The record's key is overwritten, so the exact-key check then matches only the
    // latest key.
    for (int i = 0; i < f->decoder_count; ++i)
        if (f->decoders[i].signature == signature) {
            snprintf(f->decoders[i].key, sizeof f->decoders[i].key, "%s", key.c_str());
            return long(f->decoders[i].id);
        }
    // Capacity grows 0, 2, 6, 14 and so on. On failure the old table stays valid and the count
    // unchanged.
    if (f->decoder_count == f->decoder_capacity) {
        int cap = f->decoder_capacity * 2 + 2;
        void *p = realloc(f->decoders, sizeof(e_YubDecoderRec) * size_t(cap));
        if (!p) {
            e_yub_error(f, kSource, __LINE__, "M", "decoder table");
            return -1;
        }
        f->decoders = static_cast<e_YubDecoderRec *>(p);
        f->decoder_capacity = cap;
    }
    e_YubDecoderRec &rec = f->decoders[f->decoder_count++];
    memset(&rec, 0, sizeof rec);
    snprintf(rec.key, sizeof rec.key, "%s", key.c_str());
    // Ids come from next_decoder, not from the table index.
    rec.id = f->next_decoder++;
    rec.signature = signature;
    // Rendered again at the current metadata depth with the real id. The probe succeeded with the
    // same arguments, so the result is not checked.
    Render real(f->xml_depth);
    render_form(real, rec.id, xml_type, bits, count, form, e);
    e_yub_xml(f, "%s", real.s.c_str());
    return long(rec.id);
}

extern "C" long e_yub_register_datamode_decoder(e_YubFile *f, const char *type, e_SampleType sample_type, int count) {
    const e_YubDatamodeInfo *row = e_yub_datamode_info(type);
    // Modes of form NONE and unlisted types get no decoder.
    if (!row || row->form == E_YUB_FORM_NONE)
        return -1;
    const char *t = e_yub_xml_type(sample_type);
    // The low byte of the sample code is its width in bits. Unlike render_form, this path also
    // requires a known type for MESSAGE modes.
    int bits = sample_type & 0xFF;
    if (!t || bits % 8 != 0)
        return -1;
    return e_yub_register_decoder(f, type, t, bits, count, row->form);
}

// ---------------------------------------------------------------------------------------
// Channels, tags, dimensions

extern "C" int e_yub_input_channel(e_YubFile *f, const e_Relation *dm, int i, const char **id_text, char **name,
                                   const e_Relation **ch_section, int *number) {
    // Cleared first, so the caller may free *name after any return.
    if (name)
        *name = nullptr;
    if (!f || !dm || i < 0)
        return 0;
    // The section needs both an ID and a Prefix.
    const char *id = e_rel_value(dm, "ID");
    const char *type = e_yub_datamode_type(f, dm);
    if (!id || !type)
        return 0;
    std::string key = yubw::format("InputCh_%d", i + 1);
    const char *in = e_rel_value(dm, key.c_str());
    if (!in || !*in)
        return 0;
    int n = 0;
    const void *slot = nullptr;
    // The setup lookup runs only when a section or number is wanted. A missing slot fails only if
    // the section is asked for; otherwise number becomes 0.
    if (ch_section || number) {
        slot = f->setup ? e_ts_find_channel_item(f->setup, in, &n) : nullptr;
        if (ch_section && !slot)
            return 0;
    }
    if (ch_section)
        *ch_section = e_ts_slot_relation(slot);
    if (number)
        *number = n;
    if (id_text)
        *id_text = in;
    if (name) {
        // A TIMLEV channel is named by the data mode ID alone, while others use "ID@input". The
        // string comes from strdup and the caller frees it.
        std::string text = strcmp(type, "TIMLEV") == 0 ? std::string(id) : yubw::format("%s@%s", id, in);
        *name = strdup(text.c_str());
        if (!*name) {
            e_yub_error(f, kSource, __LINE__, "M", "input channel name");
            return 0;
        }
    }
    return 1;
}

extern "C" int e_yub_count_inputs(e_YubFile *f, const char *dm_id) {
    if (!f || !f->setup || !dm_id)
        return 0;
    const e_Relation *dm = e_ts_slot_relation(e_ts_find_data_item(f->setup, dm_id));
    if (!dm)
        return 0;
    int n = 0;
    // Counting stops at the first missing or empty input: InputCh_1, InputCh_2 and InputCh_4 give
    // 2.
    for (;; ++n) {
        std::string key = yubw::format("InputCh_%d", n + 1);
        const char *v = e_rel_value(dm, key.c_str());
        if (!v || !*v)
            break;
    }
    return n;
}

extern "C" e_SampleType e_yub_output_type(e_YubFile *, const e_Relation *dm, const e_Relation *ch) {
    long type;
    // Without a numeric ChanDataType the result is 0, a width of 0 that render_form later refuses.
    if (!ch || !yubw::parse_long(e_rel_value(ch, "ChanDataType"), &type))
        return 0;
    // With a time channel, the input with the highest number is found. sscanf returns 1 only when
    // nothing follows the number, so "InputCh_3x" is ignored. When that last input is this
    // channel's ID_1, the channel keeps its own type and DataType is not consulted.
    if (dm && flag_set(e_rel_value(dm, "HaveTimeChan"))) {
        int best = 0;
        const char *last = nullptr;
        for (int k = 0; k < dm->count; ++k) {
            int num;
            char tail;
            if (sscanf(e_rel_idx_name(dm, k), "InputCh_%d%c", &num, &tail) == 1 && num > best) {
                best = num;
                last = e_rel_idx_value(dm, k);
            }
        }
        const char *id1 = e_rel_value(ch, "ID_1");
        if (last && id1 && strcmp(last, id1) == 0)
            return e_SampleType(type);
    }
    // Only float32 channels can be narrowed by the section's DataType; every other type is kept.
    if (type != E_SAMPLE_FLOAT32)
        return e_SampleType(type);
    const char *want = dm ? e_rel_value(dm, "DataType") : nullptr;
    if (want && strcmp(want, "Int8") == 0)
        return E_SAMPLE_INT8;
    if (want && strcmp(want, "Int16") == 0)
        return E_SAMPLE_INT16;
    return E_SAMPLE_FLOAT32;
}

extern "C" void e_yub_datamode_tags(e_YubFile *f, const e_Relation *dm, const e_Relation *ch,
                                    const e_YubKeyMap *map, int n, e_SampleType st) {
    if (!active(f))
        return;
    if (dm) {
        // A zero sample type is derived from the section and channel.
        if (st == 0)
            st = e_yub_output_type(f, dm, ch);
        const char *id = e_rel_value(dm, "ID");
        e_yub_xml_tag(f, "kelto:datamode_name", "%s", id ? id : "");
        const char *type = e_yub_datamode_type(f, dm);
        const e_YubDatamodeInfo *row = e_yub_datamode_info(type);
        if (row && row->type_name) {
            if (row->has_mode)
                e_yub_xml_tag(f, "kelto:datamode_type", "%s/%s", row->type_name,
                              e_yub_mode_name(e_rel_value(dm, "Mode")));
            else
                e_yub_xml_tag(f, "kelto:datamode_type", "%s", row->type_name);
        }
        // The width tag is written only for a nonzero width, and the format tag only for a nonzero
        // code.
        if (st & 0xFF)
            e_yub_xml_tag(f, "kelto:data_bits", "%d", int(st & 0xFF));
        const char *t = e_yub_xml_type(st);
        if (t && st)
            e_yub_xml_tag(f, "kelto:data_format", "%s", t);
    }
    if (!ch)
        return;
    if (!map)
        map = e_yub_channel_map;
    for (int k = 0; k < ch->count; ++k) {
        const char *key = e_rel_idx_name(ch, k);
        // VB_ keys are never written, and of the Cal keys only CalDate is.
        if (starts_with(key, "VB_"))
            continue;
        if (starts_with(key, "Cal") && strcmp(key, "CalDate") != 0)
            continue;
        const e_YubKeyMap *hit = nullptr;
        // The first matching pattern wins, and "%d" is replaced once, so n = 2 turns "ID_%d" into
        // "ID_2".
        for (const e_YubKeyMap *m = map; m->pattern; ++m) {
            std::string pattern = m->pattern;
            size_t at = pattern.find("%d");
            if (at != std::string::npos)
                pattern.replace(at, 2, std::to_string(n));
            if (pattern == key) {
                hit = m;
                break;
            }
        }
        if (hit && !hit->tag)
            continue;
        std::string tag = hit ? std::string(hit->tag) : std::string("qem:") + key;
        e_yub_xml_tag(f, tag.c_str(), "%s", e_rel_idx_value(ch, k));
    }
}

// The dim element is left open for the caller to add tags and close. The result reflects all
// metadata errors so far, not just this call's.
extern "C" int e_yub_dim_open(e_YubFile *f, int index, const char *label, const char *units, double scale,
                              double offset, long decoder, int value) {
    if (!active(f))
        return 0;
    e_yub_xml_open(f, "dim", "index%d", long(index), nullptr);
    if (label)
        e_yub_xml_tag(f, "core:label", "%s", label);
    if (units)
        e_yub_xml_tag(f, "core:units", "%s", units);
    // A scale of 0 means no transform; callers pass 0 when no calibration applies.
    if (scale != 0.0)  // a NaN scale is not 0 either
        e_yub_xml_empty(f, "xform", "scale%g", scale, "offset%g", offset, nullptr);
    // Decoder -1 omits the data reference.
    if (decoder != -1)
        e_yub_xml_empty(f, "data", "decoder%d", decoder, "v%d", long(value), nullptr);
    return f->xml_errors == 0;
}

// e_yub_dim_open followed by closing the dim at once.
extern "C" int e_yub_dim(e_YubFile *f, int index, const char *label, const char *units, double scale, double offset,
                         long decoder, int value) {
    if (!active(f))
        return 0;
    e_yub_dim_open(f, index, label, units, scale, offset, decoder, value);
    e_yub_xml_close(f, "dim");
    return f->xml_errors == 0;
}

// ---------------------------------------------------------------------------------------
// Metadata of the data modes

namespace {

// One bin edge channel per axis, each with its own group holding the edges.
void write_bin_axes(e_YubFile *f, const e_Relation *sec, const char *id, bool timlev, int i, e_YubHistogram *h) {
    for (int j = 0; j < h->axis_count; ++j) {
        // TIMLEV takes axis j from input j; every other mode takes all axes from input i.
        int input = timlev ? j : i;
        char *axname = nullptr;
        // Reported but not fatal; the axis name then starts with "#bin_".
        if (!e_yub_input_channel(f, sec, input, nullptr, &axname, nullptr, nullptr))
            e_yub_error(f, kSource, __LINE__, "R", "Datamode %s: No input channel %d", id, input);
        const e_YubHistAxis &a = h->axes[j];
        // Pending metadata is written out before the edge group, so the group follows it in the
        // output.
        e_yub_write_block(f, f->xml_slot);
        // Four bytes per float edge and bins+1 edges, so 10 bins need 44 bytes.
        uint32_t bytes = 4 * (a.bins + 1);
        int g = e_yub_group_new(f, bytes);
        if (g < 0) {
            e_yub_error(f, kSource, __LINE__, "M", "Datamode %s: bin edge group", id);
            free(axname);
            continue;
        }
        e_yub_group_append(f, g, a.edges, bytes);
        e_yub_write_block(f, g);
        std::string name = yubw::format("%s#bin_%d", axname ? axname : "", j);
        // Each axis consumes the next channel id and names the bin channel as base, so
        // make_bin_channel must have run first.
        e_yub_xml_empty(f, "ch", "id%u", unsigned(f->next_channel++), "base%u", unsigned(f->bin_channel), "group%d",
                        e_yub_group_number(f, g), "name%s", name.c_str(), "private%s", "bin", nullptr);
        e_yub_group_free(f, g);
        free(axname);
    }
}

// Writes dim 0 (time or sequence), dim 1 (the value, calibrated when integer) and for bursts dim
// 2.
void write_sequential_dims(e_YubFile *f, const e_Relation *sec, const char *type, int kind, const char *id_text,
                           const e_Relation *ch, int n, e_SampleType st, double rate, long g) {
    const char *label = "Time";
    const char *units = "secs";
    if (strcmp(type, "TIMHIS") == 0) {
        const char *trig = e_rel_value(sec, "TrigCond");
        // A TIMHIS mode with any trigger other than "Always On" labels its time axis as collection
        // time.
        if (trig && strcmp(trig, "Always On") != 0)
            label = "Collection Time";
    } else if (strcmp(type, "PEKVAL") == 0) {
        label = "PV Sequence";
        units = nullptr;
    } else if (strcmp(type, "PVSLICE") == 0 || strcmp(type, "EVSLICE") == 0) {
        const char *first = e_rel_value(sec, "InputCh_1");
        // The first input of a slice mode is the sequence channel; any other input is a slave.
        label = first && id_text && strcmp(first, id_text) == 0 ? "PV Sequence" : "PV Slave";
        units = nullptr;
    }
    e_yub_xml_tag(f, "core:schema", "%s", kind == E_YUB_KIND_BURST ? "kelto:burst" : "kelto:sequential");
    // For bursts and TIMHIS, sample indexes become seconds, so a rate of 100 gives a scale of
    // 0.01.
    double scale0 = (kind == E_YUB_KIND_BURST || strcmp(type, "TIMHIS") == 0) ? 1.0 / rate : 1.0;
    e_yub_dim(f, 0, label, units, scale0, 0.0, g, 0);
    double slope, intercept, scale1 = 0.0, offset1 = 0.0;
    // Calibration applies only to integer classes; float data keeps scale 0 and thus no transform.
    if ((st & 0xF00) && yubw::parse_number(e_rel_value(ch, "CalSlope"), &slope) &&
        yubw::parse_number(e_rel_value(ch, "CalIntercept"), &intercept)) {
        scale1 = slope;
        offset1 = intercept;
    }
    // Left open so the range tags land inside dim 1.
    e_yub_dim_open(f, 1, channel_label(ch, n), e_rel_value(ch, "Units_1"), scale1, offset1, g, 1);
    double v;
    if (yubw::parse_number(e_rel_value(ch, "FS_Min_1"), &v))
        e_yub_xml_tag(f, "core:range_min", "%g", v);
    if (yubw::parse_number(e_rel_value(ch, "FS_Max_1"), &v))
        e_yub_xml_tag(f, "core:range_max", "%g", v);
    e_yub_xml_close(f, "dim");
    if (kind == E_YUB_KIND_BURST)
        e_yub_dim(f, 2, "Burst Index", nullptr, 1.0, 0.0, g, 2);
}

// Writes the count dim 0 and, per axis, a min and a max dim indexing the bin edge channels.
void write_histogram_dims(e_YubFile *f, const e_Relation *sec, const char *id, const char *type, bool timlev,
                          const e_Relation *ch, int n, int count, int mode, long first_bin, long g) {
    e_yub_xml_tag(f, "core:schema", "%s", strcmp(type, "RANFLW") == 0 ? "kelto:rainflow" : "kelto:histogram");
    // A nonzero mode labels the counts as cycles; dim 0 has no transform.
    e_yub_dim(f, 0, mode != 0 ? "Cycles" : "Counts", nullptr, 0.0, 0.0, g, 0);
    const e_Relation *axis_ch = ch;
    int axis_n = n;
    // Two dims per axis: odd ones are the lower edge, even ones the upper. With count 2, dims 1 to
    // 4 are axis 0 min, axis 0 max, axis 1 min and axis 1 max.
    for (int o = 1; o <= 2 * count; ++o) {
        int a = (o - 1) / 2;
        bool lower = (o % 2) == 1;
        const char *prefix = "";
        if (mode == 2)
            prefix = "Range ";
        else if (mode == 3)
            prefix = a == 0 ? "From " : "To ";
        else if (mode == 1)
            prefix = a == 0 ? "Range " : "Mean ";
        // TIMLEV switches to axis a's own input at its min dim, and the max dim reuses it. On
        // failure the previous channel stays in use.
        if (timlev && lower) {
            const e_Relation *c = nullptr;
            int num = 0;
            if (e_yub_input_channel(f, sec, a, nullptr, nullptr, &c, &num)) {
                axis_ch = c;
                axis_n = num;
            } else {
                e_yub_error(f, kSource, __LINE__, "R", "Datamode %s: No input channel %d", id, a);
            }
        }
        const char *d = channel_label(axis_ch, axis_n);
        if (!d)
            d = "";
        e_yub_xml_open(f, "dim", "index%d", long(o), nullptr);
        e_yub_xml_tag(f, "core:description", "Axis %d Bin %s (%s)", a, lower ? "Min" : "Max", d);
        const char *units = e_rel_value(axis_ch, "Units_1");
        if (units)
            e_yub_xml_tag(f, "core:units", "%s", units);
        if (g != -1)
            e_yub_xml_empty(f, "data", "decoder%d", g, "v%d", long(a + 1), nullptr);
        // The bin channels were created consecutively from first_bin, so axis a's edges are
        // channel first_bin+a. Dim 1 of that channel is the previous edge and dim 2 the current
        // one.
        e_yub_xml_empty(f, "xform", "index_ch%d", first_bin + a, "index_dim%d", long(lower ? 1 : 2), nullptr);
        e_yub_xml_tag(f, "core:label", "%s%s", prefix, d);
        // Axis tags are written once per axis, on the min dim.
        if (lower)
            e_yub_datamode_tags(f, nullptr, axis_ch, e_yub_bin_axis_map, axis_n, 0);
        e_yub_xml_close(f, "dim");
    }
}

} // namespace

extern "C" void e_yub_datamode_metadata(e_YubFile *f, const e_Relation *sec) {
    if (!active(f) || !sec)
        return;
    const char *id = e_rel_value(sec, "ID");
    if (!id)
        id = "";
    const char *type = e_yub_datamode_type(f, sec);
    int kind = e_yub_datamode_kind(type);
    if (kind == E_YUB_KIND_NO_OUTPUT)
        return;
    bool timlev = type && strcmp(type, "TIMLEV") == 0;
    // One output channel per input, ending at the first input without a slot or channel section.
    for (int i = 0;; ++i) {
        const char *id_text = nullptr;
        int n = 0;
        const void *slot = input_slot(f, sec, i, &id_text, &n);
        char *name = nullptr;
        const e_Relation *ch = nullptr;
        if (!slot || !e_yub_input_channel(f, sec, i, nullptr, &name, &ch, nullptr))
            break;
        // Non-histogram modes keep count 2, which only enters the decoder key.
        int count = 2, mode = 0;
        e_SampleType st = 0;
        long first_bin = -1;
        if (kind == E_YUB_KIND_HISTOGRAM) {
            // The bin channel is ensured before any bin axis channel names it as base.
            make_bin_channel(f);
            e_YubHistogram *h = e_yub_histogram_setup(f, sec, i);
            if (!h) {
                e_yub_error(f, kSource, __LINE__, "R", "Datamode %s: hist returned NULL", id);
                free(name);
                break;
            }
            count = h->axis_count;
            mode = h->mode;
            // The first bin axis id is recorded before write_bin_axes consumes ids.
            first_bin = long(f->next_channel);
            write_bin_axes(f, sec, id, timlev, i, h);
            e_yub_histogram_free(h);
            // Histogram counts are always written as 32-bit unsigned values.
            st = E_SAMPLE_UINT32;
        }
        // The data channel takes its id only after the bin axis channels.
        uint32_t chid = f->next_channel++;
        // A failed channel record is reported, and the metadata is written anyway.
        if (!e_yub_channel_add(f, name, chid, chid))
            e_yub_error(f, kSource, __LINE__, "M", "Datamode %s: channel record", id);
        if (st == 0)
            st = e_yub_output_type(f, sec, ch);
        long g = e_yub_register_datamode_decoder(f, type, st, count);
        e_yub_xml_open(f, "ch", "id%u", unsigned(chid), "name%s", name, "private%s", "base", nullptr);
        e_yub_datamode_tags(f, sec, ch, e_yub_channel_map, n, st);
        double rate = e_ts_sample_rate(f->setup, slot);
        if (kind != E_YUB_KIND_MESSAGE)
            e_yub_xml_tag(f, "core:sample_rate", "%g", rate);
        switch (kind) {
        case E_YUB_KIND_SEQUENTIAL:
        case E_YUB_KIND_BURST:
            write_sequential_dims(f, sec, type, kind, id_text, ch, n, st, rate, g);
            break;
        case E_YUB_KIND_HISTOGRAM:
            write_histogram_dims(f, sec, id, type, timlev, ch, n, count, mode, first_bin, g);
            break;
        case E_YUB_KIND_MESSAGE: {
            const e_YubFrameHooks *hooks = e_yub_frame_hooks();
            // Message times are ticks of the server clock, 10000 per second when no hook or a
            // nonpositive clock is given, so a tick is 0.0001 s.
            int clock = hooks->sample_clock ? hooks->sample_clock(f->server) : 10000;
            e_yub_xml_tag(f, "core:schema", "%s", "kelto:message");
            e_yub_dim(f, 0, "Time", "secs", 1.0 / (clock > 0 ? clock : 10000), 0.0, g, 0);
            e_yub_dim(f, 1, channel_label(ch, n), nullptr, 0.0, 0.0, g, 1);
            break;
        }
        default:
            e_yub_error(f, kSource, __LINE__, "R", "Unknown Datamode: %s (%s)", id, type ? type : "");
            break;
        }
        e_yub_xml_close(f, "ch");
        free(name);
        if (timlev)
            break;  // one channel covers every input
    }
    // Overflow of the metadata buffer is reported once, after all inputs.
    if (f->slots[f->xml_slot].buf.overflow)
        e_yub_error(f, kSource, __LINE__, "O", "Output error in datamode: %s (%s)", id, type ? type : "");
}

extern "C" int e_yub_write_datamodes(e_YubFile *f) {
    if (!active(f))
        return 1;
    const e_Relation *setup = f->setup;
    // Only DataItem_ entries whose value is pointer-sized are taken as data mode sections.
    for (int i = 0; setup && i < setup->count; ++i) {
        if (!starts_with(e_rel_idx_name(setup, i), "DataItem_") ||
            setup->params[i].value_len != int32_t(sizeof(e_Relation *)))
            continue;
        const e_Relation *sec = e_ts_slot_relation(e_rel_idx_value(setup, i));
        if (!sec)
            continue;
        const char *node = e_rel_value(sec, "NodeName");
        // Sections are filtered by node only when both the file and the section name one;
        // otherwise every section is written.
        if (!f->node_name || !node || strcmp(node, f->node_name) == 0)
            e_yub_datamode_metadata(f, sec);
    }
    // Metadata still buffered is written out. The result is 1 in every case, even for an inactive
    // file.
    e_yub_flush(f);
    return 1;
}
