// The XML metadata of a Yub file (group 0): the small XML writer, the standard metadata
// of a new file, byte blocks stored under a tag, and the test run operations.
#include "vesk/e_yub.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "e_yub_internal.h"

namespace {

// The local time a "%T" tag and the stop time are written with.
constexpr char kTagTime[] = "%Y-%m-%dT%H:%M:%S%z";

// Element text: &, < and > become entities. Attribute values also get their quotes
// replaced, so that no value from a setup can end an attribute or open an element.
std::string escape(const std::string &in, bool attribute) {
    // Counts the characters that need an entity first, so input with none is returned as it is
    // without building a copy.
    size_t extra = 0;
    for (char c : in)
        if (c == '&' || c == '<' || c == '>' || (attribute && (c == '"' || c == '\'')))
            ++extra;
    if (!extra)
        return in;
    std::string out;
    // Each entity adds at most five bytes over the character it replaces ("&quot;" and "&apos;"
    // add five, "&amp;" four, "&lt;" and "&gt;" three), so this reserve is an upper bound: "a<b"
    // has extra 1, reserves 8 and yields the 6-byte "a&lt;b".
    out.reserve(in.size() + extra * 5);
    for (char c : in) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            if (attribute) { out += "&quot;"; break; }
            out += c;
            break;
        case '\'':
            if (attribute) { out += "&apos;"; break; }
            out += c;
            break;
        default: out += c;
        }
    }
    return out;
}

// Every public entry point checks this first: a null file, or one whose yub_off is nonzero, is
// left untouched and the call returns 0.
bool active(const e_YubFile *f) { return f && !f->yub_off; }

// True until the first XML error; in this file xml_errors is only ever increased, so after one
// error every later ok check fails too.
bool ok(const e_YubFile *f) { return f->xml_errors == 0; }

// Writes the pending block of every data group (all but the metadata and the index).
bool flush_data_groups(e_YubFile *f) {
    // Skips the metadata and index slots and any slot without a buffer in use; a failed write does
    // not stop the loop, so the other groups are still attempted and the result is false if any
    // failed.
    bool all = true;
    for (int i = 0; i < f->slot_count; ++i)
        if (i != f->xml_slot && i != f->index_slot && f->slots[i].buf.in_use && !e_yub_write_block(f, i))
            all = false;
    return all;
}

// An empty line before an element that is a direct child of the root.
void child_gap(e_YubFile *f) {
    if (f->xml_depth == 1)
        e_yub_xml(f, "\n");
}

} // namespace

extern "C" int e_yub_vxml(e_YubFile *f, const char *fmt, va_list ap) {
    // Once any error is recorded, later writes are dropped and return 0, so the metadata ends at
    // the first failure; a new failure records the format, cut to 128 characters.
    if (!active(f) || f->xml_errors)
        return 0;
    if (e_yub_group_vprintf(f, f->xml_slot, fmt, ap))
        return 1;
    e_yub_xml_fail(f, "e_yub_xml(fmt=\"%.128s\")", fmt);
    return 0;
}

extern "C" int e_yub_xml(e_YubFile *f, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = e_yub_vxml(f, fmt, ap);
    va_end(ap);
    return r;
}

extern "C" int e_yub_xml_printf(e_YubFile *f, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = e_yub_vxml(f, fmt, ap);
    va_end(ap);
    return r;
}

// The newline is attempted even when the text failed, but the error check in e_yub_vxml then drops
// it; the result is 1 only if both parts were written.
extern "C" int e_yub_xml_line(e_YubFile *f, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = e_yub_vxml(f, fmt, ap);
    va_end(ap);
    return e_yub_xml(f, "\n") && r;
}

extern "C" int e_yub_xml_fail(e_YubFile *f, const char *fmt, ...) {
    if (!f)
        return 0;
    // Only the first failure's message is kept, truncated to the size of xml_error; later ones
    // only raise the count, whose new value is returned, so a call with a file never returns 0.
    if (f->xml_errors == 0) {
        va_list ap;
        va_start(ap, fmt);
        std::string msg = yubw::vformat(fmt, ap);
        va_end(ap);
        snprintf(f->xml_error, sizeof f->xml_error, "%s", msg.c_str());
    }
    return ++f->xml_errors;
}

extern "C" const char *e_yub_xml_indent(const e_YubFile *f) {
    // One space per depth level, capped at eight, returned as a pointer into the static string so
    // nothing is allocated: depth 3 gives spaces + 5, the last three spaces.
    static const char spaces[] = "        ";
    if (!f || f->xml_depth <= 0)
        return "";
    int n = f->xml_depth > 8 ? 8 : f->xml_depth;
    return spaces + 8 - n;
}

extern "C" int e_yub_xml_text(e_YubFile *f, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The whole formatted result is escaped, so characters that come from the format itself become
    // entities too.
    std::string text = yubw::vformat(fmt, ap);
    va_end(ap);
    return e_yub_xml(f, "%s", escape(text, false).c_str());
}

// Reads descriptor and value pairs up to a null pointer, writing each as an attribute; callers
// check ok(f) rather than this result, which is 1 only when a content item ends the element.
extern "C" int _e_yub_xml_attributes(e_YubFile *f, const char *name, va_list ap) {
    if (!active(f))
        return 0;
    for (;;) {
        if (f->xml_errors)
            return 0;
        const char *fmt = va_arg(ap, const char *);
        if (!fmt)
            return 0;
        // A descriptor is a key followed by exactly one conversion at its very end: "id%d" passes,
        // while "id", "id%" and "a%dx" fail this test.
        const char *pct = strchr(fmt, '%');
        if (!pct || pct[1] == 0 || pct[2] != 0) {
            e_yub_xml_fail(f, "_e_yub_xml_attributes(element=\"%.128s\"), missing %%", name);
            return 0;
        }
        int keylen = int(pct - fmt);
        // An empty key ("%s" alone) makes the value the element's text: the start tag is closed,
        // the value written, "</name" begun, xml_depth lowered and the list not read further.
        bool content = keylen == 0;
        if (content)
            e_yub_xml(f, ">");
        else
            e_yub_xml(f, " %.*s=\"", keylen, fmt);
        switch (pct[1]) {
        // Each conversion fixes the type read from the list: %d takes a long, which is why callers
        // pass 0L and 32L, %u an unsigned, %g and %f a double; %g keeps ten significant digits.
        case 'd': e_yub_xml(f, "%ld", va_arg(ap, long)); break;
        case 'u': e_yub_xml(f, "%u", va_arg(ap, unsigned)); break;
        case 'g': e_yub_xml(f, "%.10g", va_arg(ap, double)); break;
        case 'f': e_yub_xml(f, "%f", va_arg(ap, double)); break;
        case 's': {
            const char *v = va_arg(ap, const char *);
            // A null string is written as empty; values in attributes also get their quotes
            // escaped, element text does not.
            e_yub_xml(f, "%s", escape(v ? v : "", !content).c_str());
            break;
        }
        default:
            // The argument's type is unknown, so nothing after it can be read safely:
            // the recorded error ends the list here.
            e_yub_xml_fail(f, "_e_yub_xml_attributes(element=\"%.128s\"), bad %%%c", name, pct[1]);
            return 0;
        }
        if (content) {
            e_yub_xml(f, "</%s", name);
            f->xml_depth--;
            return 1;
        }
        e_yub_xml(f, "\"");
    }
}

extern "C" int e_yub_xml_open(e_YubFile *f, const char *name, ...) {
    if (!active(f) || !name)
        return 0;
    child_gap(f);
    // A leading '*' marks an inline element: its start tag ends without a newline and xml_depth is
    // not raised, so the caller writes its text on the same line and closes it with the same
    // starred name.
    bool inline_el = name[0] == '*';
    const char *el = inline_el ? name + 1 : name;
    e_yub_xml(f, "%s<%s", e_yub_xml_indent(f), el);
    va_list ap;
    va_start(ap, name);
    _e_yub_xml_attributes(f, el, ap);
    va_end(ap);
    if (inline_el) {
        e_yub_xml(f, ">");
    } else {
        e_yub_xml(f, ">\n");
        f->xml_depth++;
    }
    return ok(f);
}

extern "C" int e_yub_xml_empty(e_YubFile *f, const char *name, ...) {
    if (!active(f) || !name)
        return 0;
    child_gap(f);
    e_yub_xml(f, "%s<%s", e_yub_xml_indent(f), name);
    va_list ap;
    va_start(ap, name);
    _e_yub_xml_attributes(f, name, ap);
    va_end(ap);
    e_yub_xml(f, "/>\n");
    return ok(f);
}

extern "C" int e_yub_xml_close(e_YubFile *f, const char *name) {
    if (!active(f) || !name)
        return 0;
    if (name[0] == '*')
        return e_yub_xml(f, "</%s>\n", name + 1);
    // Depth drops before the indent is taken, so the end tag lines up with its start tag, which
    // was written before the open raised the depth.
    f->xml_depth--;
    return e_yub_xml(f, "%s</%s>\n", e_yub_xml_indent(f), name);
}

extern "C" int e_yub_xml_comment(e_YubFile *f, const char *fmt, ...) {
    if (!active(f))
        return 0;
    va_list ap;
    va_start(ap, fmt);
    std::string text = yubw::vformat(fmt, ap);
    va_end(ap);
    // Comments go in even after an XML error; they cannot unbalance the document.
    return e_yub_group_printf(f, f->xml_slot, "\n<!--%s-->\n", text.c_str());
}

extern "C" int e_yub_xml_tag(e_YubFile *f, const char *id, const char *fmt, ...) {
    if (!active(f) || !id || !fmt)
        return 0;
    // The id is escaped as an attribute and the value as text; unlike the element writers, no
    // blank line is added before a tag at root depth.
    e_yub_xml(f, "%s<tag id=\"%s\">", e_yub_xml_indent(f), escape(id, true).c_str());
    std::string value;
    // Only a format of exactly "%T" means the current local time, and then no argument is read.
    if (strcmp(fmt, "%T") == 0) {
        value = yubw::local_time(kTagTime);
    } else {
        va_list ap;
        va_start(ap, fmt);
        value = yubw::vformat(fmt, ap);
        va_end(ap);
    }
    e_yub_xml(f, "%s</tag>\n", escape(value, false).c_str());
    return ok(f);
}

extern "C" int e_yub_xml_tag_for(e_YubFile *f, long test, long ch, long dim, const char *id, const char *fmt, ...) {
    if (!active(f) || !id || !fmt)
        return 0;
    e_yub_xml(f, "%s<tag", e_yub_xml_indent(f));
    // A value of -1 leaves that attribute out: test 2, ch -1 and dim 0 give <tag test="2" dim="0"
    // id="...">.
    if (test != -1)
        e_yub_xml(f, " test=\"%ld\"", test);
    if (ch != -1)
        e_yub_xml(f, " ch=\"%ld\"", ch);
    if (dim != -1)
        e_yub_xml(f, " dim=\"%ld\"", dim);
    va_list ap;
    va_start(ap, fmt);
    std::string value = yubw::vformat(fmt, ap);
    va_end(ap);
    e_yub_xml(f, " id=\"%s\">%s</tag>\n", escape(id, true).c_str(), escape(value, false).c_str());
    return ok(f);
}

// ---------------------------------------------------------------------------------------
// Standard metadata and tagged byte blocks

extern "C" int e_yub_write_header(e_YubFile *f) {
    if (!active(f))
        return 0;
    // The root element opened below is left open at depth 1, so the test elements written later
    // become its children.
    e_yub_xml_line(f, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    e_yub_xml_open(f, "yub", "version%s", "1.0", "xmlns%s", E_YUB_XMLNS, nullptr);
    e_yub_xml_comment(f, " YUB format standard definitions: ");
    e_yub_xml_comment(f, " YUB stream decoder: ");
    e_yub_xml_open(f, "decoder", "id%d", 0L, nullptr);
    e_yub_xml_open(f, "loop", nullptr);
    struct Row {
        const char *var, *value;
    };
    // Only the syncword row carries a fixed value attribute; rows with a null value describe
    // fields read without a check.
    static const Row head[] = {{"size", nullptr}, {"group", nullptr}, {"syncword", "0x51EDA7A0"}};
    for (const Row &r : head) {
        if (r.value)
            e_yub_xml_empty(f, "read", "var%s", r.var, "bits%d", 32L, "type%s", "uint", "endian%s", "big",
                            "value%s", r.value, nullptr);
        else
            e_yub_xml_empty(f, "read", "var%s", r.var, "bits%d", 32L, "type%s", "uint", "endian%s", "big", nullptr);
    }
    // The payload length is the block size less the five 32-bit fields read around it (size,
    // group, syncword, checksum, size2: 5 × 4 = 20 bytes), and size2 must repeat size.
    e_yub_xml_empty(f, "read", "var%s", "payload", "octets%s", "{$size - 20}", "type%s", "raw", nullptr);
    e_yub_xml_empty(f, "read", "var%s", "checksum", "bits%d", 32L, "type%s", "uint", "endian%s", "big", nullptr);
    e_yub_xml_empty(f, "read", "var%s", "size2", "bits%d", 32L, "type%s", "uint", "endian%s", "big", "value%s",
                    "{$size}", nullptr);
    e_yub_xml_close(f, "loop");
    e_yub_xml_close(f, "decoder");
    e_yub_xml_empty(f, "tag", "id%s", "yub:xml_metadata", "group%d", 0L, "format%s", "text/xml", nullptr);
    e_yub_xml_comment(f, " YUB index block decoder:  v0=offset, v1=group ");
    e_yub_xml_open(f, "decoder", "id%d", 1L, nullptr);
    e_yub_xml_open(f, "loop", nullptr);
    e_yub_xml_empty(f, "read", "var%s", "v0", "bits%d", 64L, "type%s", "uint", "endian%s", "big", nullptr);
    e_yub_xml_empty(f, "read", "var%s", "v1", "bits%d", 32L, "type%s", "uint", "endian%s", "big", nullptr);
    e_yub_xml_empty(f, "sample", nullptr);
    e_yub_xml_close(f, "loop");
    e_yub_xml_close(f, "decoder");
    e_yub_xml_empty(f, "tag", "id%s", "yub:block_index", "group%d", 1L, "decoder%d", 1L, nullptr);
    e_yub_xml_comment(f, " Stream-specific definitions begin here: ");
    e_yub_xml_comment(f, "\n Element Reference:\n     ch = channel\n    dim = dimension\n  xform = transform\n");
    e_yub_xml_tag(f, "core:version", "%s", "1.0");
    e_yub_xml_tag(f, "kelto:version", "%s", "1.0");
    e_yub_xml_empty(f, "tag", "id%s", "kelto:log", "group%d", 2L, "format%s", "text/plain", nullptr);
    // Decoder ids 0 and 1 are used above, so the next decoder gets id 2; the result needs both no
    // XML error and a successful flush.
    int flushed = e_yub_flush(f);
    f->next_decoder = 2;
    return ok(f) && flushed;
}

extern "C" int e_yub_tag_data(e_YubFile *f, const char *id, const char *format, const void *bytes, size_t n) {
    // The size check keeps n plus the 64 extra bytes and E_YUB_OVERHEAD within 32 bits; bytes may
    // be null only when n is 0.
    if (!active(f) || !id || !format || (!bytes && n) || n > UINT32_MAX - 64 - E_YUB_OVERHEAD)
        return 0;
    int slot = e_yub_group_new(f, uint32_t(n + 64));
    if (slot < 0)
        return 0;
    // The tag naming the new group is written before its bytes; if that fails, the group is freed
    // and nothing else happens.
    e_yub_xml_empty(f, "tag", "id%s", id, "group%d", e_yub_group_number(f, slot), "format%s", format, nullptr);
    int result = 0;
    if (ok(f)) {
        // The metadata is flushed before the data block is written; the group is freed once
        // created on every path, and the second flush runs even after a failed step, its result
        // joined with theirs.
        result = e_yub_flush(f) && e_yub_group_append(f, slot, bytes, uint32_t(n)) && e_yub_write_block(f, slot);
        e_yub_group_free(f, slot);
        result = e_yub_flush(f) && result;
    } else {
        e_yub_group_free(f, slot);
    }
    return result;
}

// ---------------------------------------------------------------------------------------
// Test runs

extern "C" int e_yub_test_start(e_YubFile *f, int run_number) {
    if (!active(f))
        return 0;
    // The metadata written so far goes out as its own block before the test element is opened.
    f->run_number = run_number;
    int written = e_yub_write_block(f, f->xml_slot);
    // Test ids come from next_test, raised once per start; e_yub_test_stop_begin reopens the same
    // id with next_test - 1.
    e_yub_xml_open(f, "test", "id%u", unsigned(f->next_test), nullptr);
    f->next_test++;
    return written && ok(f);
}

extern "C" int e_yub_test_groups(e_YubFile *f) {
    if (!active(f))
        return 0;
    // Channel ids continue from next_channel across tests; in this file it is only raised, so no
    // id is handed out twice.
    for (int i = 0; i < f->channel_count; ++i)
        f->channels[i].id = f->next_channel++;
    return ok(f);
}

extern "C" int e_yub_test_channels(e_YubFile *f) {
    if (!active(f))
        return 0;
    for (int i = 0; i < f->channel_count; ++i) {
        const e_YubChannel &c = f->channels[i];
        if (!e_yub_group_buf(f, c.group_slot))
            continue;
        // The run number is appended to the name: channel "temp" in run 7 is written as
        // "temp.RN_7".
        std::string name = yubw::format("%s.RN_%d", c.name, f->run_number);
        e_yub_xml_empty(f, "ch", "id%u", unsigned(c.id), "base%u", unsigned(c.base_id), "group%d",
                        e_yub_group_number(f, c.group_slot), "name%s", name.c_str(), nullptr);
    }
    const e_YubServices *s = e_yub_services();
    int64_t reserve = 0;
    if (s->datamode_reserve)
        for (int i = 0; i < f->datamode_count; ++i)
            reserve += s->datamode_reserve(f->datamodes[i]);
    // A negative total, or one that would push crisis_size past INT32_MAX, is clamped to the
    // largest value that fits: with crisis_size 1000, reserve becomes INT32_MAX - 1000.
    if (reserve < 0 || reserve > INT32_MAX - int64_t(f->crisis_size))
        reserve = INT32_MAX - int64_t(f->crisis_size);
    // new_size appears only in the failure message; the buffer call itself takes the reserve.
    int32_t new_size = int32_t(f->crisis_size + reserve);
    if (!create_crisis_buffer(f, int32_t(reserve), "a")) {
        yubw::log_stamp(f);
        yubw::log(f, "Couldn't create %d-byte crisis buffer\n", int(new_size));
        return 0;
    }
    return ok(f);
}

extern "C" int e_yub_test_start_done(e_YubFile *f) {
    if (!active(f))
        return 0;
    e_yub_xml_close(f, "test");
    int written = e_yub_write_block(f, f->xml_slot);
    return written && ok(f);
}

extern "C" int e_yub_test_stop_begin(e_YubFile *f) {
    if (!active(f))
        return 0;
    e_yub_xml(f, "\n");
    e_yub_xml_open(f, "test", "id%u", unsigned(f->next_test - 1), nullptr);
    return ok(f);
}

extern "C" int e_yub_test_stop(e_YubFile *f) {
    if (!f)
        return 0;
    // The last data blocks reach the file before the metadata that counts their samples:
    // a crash between the two then leaves data without counts, never counts without data.
    // Counts of blocks that could not be written are left out for the same reason.
    const bool data_flushed = f->yub_off || flush_data_groups(f);
    const e_YubServices *s = e_yub_services();
    // Each data mode is freed and the count reset even when the file is off or the data flush
    // failed; only the sample counts are skipped then.
    for (int i = 0; i < f->datamode_count; ++i) {
        if (!f->yub_off && data_flushed && s->datamode_sample_counts)
            s->datamode_sample_counts(f->datamodes[i]);
        if (s->datamode_free)
            s->datamode_free(f->datamodes[i]);
        else
            free(f->datamodes[i]);
        f->datamodes[i] = nullptr;
    }
    f->datamode_count = 0;
    if (f->yub_off)
        return 0;
    e_yub_xml_tag(f, "core:stop_time", "%s", yubw::local_time(kTagTime).c_str());
    e_yub_xml_close(f, "test");
    int flushed = e_yub_flush(f);
    int written = e_yub_write_block(f, f->xml_slot);
    return data_flushed && flushed && written && ok(f);
}
