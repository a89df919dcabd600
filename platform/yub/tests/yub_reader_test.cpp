// Our Yub reader: block census with damage, metadata parse, tags, channels, id maps, and
// the decoder interpreter with the forms the device writes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "yub/yub.h"

namespace {

// Appends v as four bytes, most significant first, so block header and trailer words are
// big-endian while payload values built with le are little-endian.
void put32(std::string &s, uint32_t v) {
    for (int k = 24; k >= 0; k -= 8)
        s.push_back(char(v >> k));
}

// Builds one framed block: a length word, the group, a fixed marker word, the payload, a CRC-32
// word and the same length word again, so the length is payload plus 20 for the five words; with
// checksum false the CRC word is written as 0.
std::string block(uint32_t group, const std::string &payload, bool checksum = true) {
    std::string b;
    put32(b, uint32_t(payload.size() + 20));
    put32(b, group);
    put32(b, 0x51EDA7A0);
    b += payload;
    // The CRC covers every byte appended so far (length, group, marker and payload) but not the
    // trailing length word, so changing any earlier byte makes the block fail its check.
    put32(b, checksum ? uint32_t(crc32(0L, reinterpret_cast<const Bytef *>(b.data()), uInt(b.size()))) : 0);
    put32(b, uint32_t(payload.size() + 20));
    return b;
}

// Returns the native in-memory bytes of v, used to build decoder payloads in the device's byte
// order.
template <typename T> std::string le(T v) {
    std::string s(sizeof v, '\0');
    memcpy(s.data(), &v, sizeof v); // this machine is little-endian, as the device
    return s;
}

// Owns a context and a file opened from memory for one test; file stays null when the bytes are
// refused, which is how tests observe rejection.
struct Reader {
    yub_Context *ctx = yub_context_new();
    yub_File *file = nullptr;
    explicit Reader(const std::string &bytes) { file = yub_file_open_mem(ctx, bytes.data(), bytes.size()); }
    // The file is released before the context it was opened in, and only when opening succeeded.
    ~Reader() {
        if (file)
            yub_release(file);
        yub_context_done(ctx);
    }
};

// The metadata is split across two group-0 blocks: kMeta1 opens the yub element and leaves it
// unclosed, and kMeta2 continues it, so only their joined text is a whole document.
const char kMeta1[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<yub version=\"1.0\">\n"
                      " <tag id=\"core:version\">1.0</tag>\n <tag id=\"kelto:log\" group=\"2\"/>\n";
const char kMeta2[] = " <ch id=\"4\" name=\"A&amp;B\" private=\"base\"/>\n <test id=\"0\">\n"
                      "  <ch id=\"5\" base=\"4\" group=\"9\" name=\"A&amp;B.RN_1\"/>\n </test>\n";

// Layout: metadata, a log block without checksum, 37 junk bytes, more metadata, a data block, four
// stray bytes, then a block whose CRC no longer matches.
TEST(YubReader, CensusSkipsDamageAndJoinsTheMetadata) {
    std::string file = block(0, kMeta1) + block(2, "log one\n", false) + std::string(37, 'Z') + block(0, kMeta2) +
                       block(9, "data") + "tail";
    std::string bad_crc = block(9, "other");
    // Byte 14 lies inside the payload, since the header is 12 bytes, so flipping one bit there
    // breaks the CRC without touching the framing.
    bad_crc[14] ^= 0x40;
    file += bad_crc;
    Reader r(file);
    ASSERT_NE(r.file, nullptr);
    // Only the four intact blocks count; the junk, the stray tail and the corrupted block are all
    // skipped.
    ASSERT_EQ(yub_file_block_count(r.file), 4u);
    EXPECT_EQ(yub_file_block(r.file, 1)->checksum, 0u); // accepted without a checksum
    // Block 2 starts after the first metadata block, the 28-byte log block (8 payload bytes plus
    // 20) and the 37 junk bytes.
    EXPECT_EQ(yub_file_block(r.file, 2)->offset, block(0, kMeta1).size() + 28 + 37);
    // The four tail bytes and the corrupted block are adjacent, so they form one run, giving two
    // runs with the junk.
    EXPECT_EQ(yub_file_damaged_runs(r.file), 2u);
    EXPECT_EQ(yub_file_damaged_bytes(r.file), 37u + 4u + bad_crc.size());

    // Groups 0, 2 and 9 appear, so the largest group id is 9; an empty map, as for decoders here,
    // reports -1.
    EXPECT_EQ(yub_id_map_get_max_id(yub_file_group_ids(r.file)), 9);
    EXPECT_EQ(yub_id_map_get_max_id(yub_file_channel_ids(r.file)), 5);
    EXPECT_EQ(yub_id_map_get_max_id(yub_file_test_ids(r.file)), 0);
    EXPECT_EQ(yub_id_map_get_max_id(yub_file_decoder_ids(r.file)), -1);

    // The tag declares group 2, so its text comes from the group-2 block; the caller frees the
    // returned string, and an unknown tag gives null.
    char *log = yub_get_tag(r.file, "kelto:log");
    EXPECT_STREQ(log, "log one\n");
    free(log);
    char *missing = yub_get_tag(r.file, "core:nothing");
    EXPECT_EQ(missing, nullptr);

    // Channels come out in document order, the base channel before the one inside the test
    // element, then null.
    yub_Iterator *it = yub_get_all_channels(r.file);
    auto *base = static_cast<yub_Channel *>(yub_iterator_next(it));
    auto *run = static_cast<yub_Channel *>(yub_iterator_next(it));
    EXPECT_EQ(yub_iterator_next(it), nullptr);
    ASSERT_TRUE(base && run);
    EXPECT_STREQ(yub_get_name(base), "A&B");
    EXPECT_EQ(yub_get_id(run), 5);
    // The attribute name comes from the context, and the value is returned as written, "9".
    EXPECT_STREQ(yub_xml_get_attribute_s(yub_channel_xml(run), yub_context_group_attribute(r.ctx)), "9");
    yub_release(it);
}

// Each case must make opening fail: excessive nesting, entity declarations, a second root, a
// malformed tag, or a file with no group-0 metadata block at all.
TEST(YubReader, HostileMetadataIsRefused) {
    std::string deep = "<yub>";
    for (int i = 0; i < 400; ++i)
        deep += "<a>";
    const std::pair<const char *, std::string> cases[] = {
        {"too deep", deep},
        {"entity declaration",
         "<?xml version=\"1.0\"?><!DOCTYPE yub [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;\">]><yub>&b;"},
        {"two roots", "<yub></yub><yub>"},
        {"broken tag", "<yub><tag id=\"x\"</yub>"},
        {"no metadata", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        // The empty case uses a lone group-5 data block so the file has blocks but no metadata.
        Reader r(c.second.empty() ? block(5, "data") : block(0, c.second));
        EXPECT_EQ(r.file, nullptr);
    }
    // Never-closed elements at the end are closed by the reader.
    Reader ok(block(0, "<yub><test id=\"3\"><tag id=\"t\">v</tag>"));
    ASSERT_NE(ok.file, nullptr);
    EXPECT_EQ(yub_id_map_get_max_id(yub_file_test_ids(ok.file)), 3);
}

struct Sample {
    std::vector<double> v;
    std::string raw;
};

// Parses the program, runs it over payload and collects every emitted sample; result is the run's
// return, or -2 when the XML or the decoder could not be built.
std::vector<Sample> run_decoder(const std::string &xml, const std::string &payload, long *result) {
    yub_Context *ctx = yub_context_new();
    yub_Xml *doc = yub_xml_parse_string(ctx, xml.c_str());
    yub_Decoder *d = doc ? yub_decoder_new(ctx, doc) : nullptr;
    std::vector<Sample> out;
    *result = -2;
    if (d) {
        *result = yub_decoder_run(
            d, payload.data(), payload.size(),
            [](void *user, const yub_Sample *s) {
                Sample x;
                // Values and raw bytes are copied into the vector so the test owns them after the
                // callback returns.
                x.v.assign(s->v, s->v + s->count);
                if (s->raw)
                    x.raw.assign(reinterpret_cast<const char *>(s->raw), s->raw_len);
                static_cast<std::vector<Sample> *>(user)->push_back(x);
                return 0;
            },
            &out);
        // Release order is decoder, then document, then context.
        yub_release(d);
    }
    if (doc)
        yub_release(doc);
    yub_context_done(ctx);
    return out;
}

// One program and payload with the expected samples; each want row is a prefix of that sample's
// values, and raws are checked only when given.
struct DecodeCase {
    const char *name;
    std::string xml;
    std::string payload;
    std::vector<std::vector<double>> want; // v0, v1, ... per sample
    std::vector<std::string> raws;
};

TEST(YubReader, DecodesTheFormsTheDeviceWrites) {
    // v0 is read once as a start value, and the loop without an end steps v0 by one per sample
    // until the payload runs out; payload 40, -3, 7 gives (40,-3) and (41,7).
    const std::string sequential =
        "<decoder id=\"2\"><read var=\"v0\" bits=\"64\" type=\"uint\" endian=\"little\"/>"
        "<loop var=\"v0\"><read var=\"v1\" bits=\"16\" type=\"int\" endian=\"little\"/><sample/></loop></decoder>";
    // Nested loops over the two bin counts give v1 the outer index and v2 the inner one, so four
    // counts 5..8 map to (0,0), (0,1), (1,0), (1,1).
    const std::string histogram =
        "<decoder id=\"3\"><read var=\"dimcount\" bits=\"32\" type=\"uint\" endian=\"little\"/>"
        "<read var=\"bincount1\" bits=\"32\" type=\"uint\" endian=\"little\"/>"
        "<read var=\"bincount2\" bits=\"32\" type=\"uint\" endian=\"little\"/>"
        "<loop var=\"v1\" start=\"0\" end=\"{$bincount1}\"><loop var=\"v2\" start=\"0\" end=\"{$bincount2}\">"
        "<read var=\"v0\" bits=\"32\" type=\"uint\" endian=\"little\"/><sample/></loop></loop></decoder>";
    // Each record is a base-128 time step then a base-128 size, high bit meaning more bytes
    // follow; 0x81 0x48 gives 1*128 + 72 = 200, so v0 goes 1000, 1003, 1203, and v1 reads size raw
    // bytes, leaving its value NaN.
    const std::string message =
        "<decoder id=\"4\">\n <read var=\"v0\" bits=\"64\" type=\"uint\" endian=\"little\"/>\n <loop>\n"
        "  <set var=\"delta\" value=\"0\"/>\n  <loop var=\"done\" start=\"0\" increment=\"0\" end=\"1\">\n"
        "   <read var=\"t\" bits=\"8\" type=\"uint\" endian=\"little\"/>\n"
        "   <set var=\"delta\" value=\"{($delta * 128) + ($t &amp; 127)}\"/>\n"
        "   <set var=\"done\" value=\"{!($t &amp; 128)}\"/>\n  </loop>\n"
        "  <set var=\"v0\" value=\"{$v0 + $delta}\"/>\n  <set var=\"size\" value=\"0\"/>\n"
        "  <loop var=\"done\" start=\"0\" increment=\"0\" end=\"1\">\n"
        "   <read var=\"t\" bits=\"8\" type=\"uint\" endian=\"little\"/>\n"
        "   <set var=\"size\" value=\"{($size * 0x80) + ($t &amp; 127)}\"/>\n"
        "   <set var=\"done\" value=\"{!($t &amp; 128)}\"/>\n  </loop>\n"
        "  <read var=\"v1\" octets=\"{$size}\" type=\"raw\"/>\n  <sample/>\n </loop>\n</decoder>";
    // Each burst holds a start time, a start v2, a count and a step; a zero step turns v2 into
    // 0.5, and the inner loop runs v0 from start up to start + count, excluding the end, so count
    // 2 yields times 10 and 11.
    const std::string burst =
        "<decoder id=\"5\"><loop><read var=\"v0\" bits=\"64\" type=\"uint\" endian=\"little\"/>"
        "<read var=\"v2\" bits=\"32\" type=\"int\" endian=\"little\"/>"
        "<read var=\"count\" bits=\"32\" type=\"int\" endian=\"little\"/>"
        "<read var=\"inc\" bits=\"8\" type=\"int\" endian=\"little\"/>"
        "<if condition=\"{$inc == 0}\"><set var=\"v2\" value=\"0.5\"/></if>"
        "<set var=\"end\" value=\"{$v0 + $count}\"/>"
        "<loop var=\"v0\" end=\"{$end}\"><read var=\"v1\" bits=\"32\" type=\"float\" endian=\"little\"/><sample/>"
        "<set var=\"v2\" value=\"{$v2 + $inc}\"/></loop></loop></decoder>";
    // v1 carries the previous edge and v2 the current one, and the loop var v0 starts at 0 when
    // unset, so edges -1, 0, 1 give bins (0,-1,0) and (1,0,1).
    const std::string bins =
        "<decoder id=\"6\"><read var=\"v1\" bits=\"32\" type=\"float\" endian=\"little\"/>"
        "<loop var=\"v0\"><read var=\"v2\" bits=\"32\" type=\"float\" endian=\"little\"/><sample/>"
        "<set var=\"v1\" value=\"{$v2}\"/></loop></decoder>";

    const DecodeCase cases[] = {
        {"sequential", sequential, le<uint64_t>(40) + le<int16_t>(-3) + le<int16_t>(7), {{40, -3}, {41, 7}}, {}},
        {"sequential empty", sequential, le<uint64_t>(9), {}, {}},
        {"histogram 2x2", histogram,
         le<uint32_t>(2) + le<uint32_t>(2) + le<uint32_t>(2) + le<uint32_t>(5) + le<uint32_t>(6) + le<uint32_t>(7) +
             le<uint32_t>(8),
         {{5, 0, 0}, {6, 0, 1}, {7, 1, 0}, {8, 1, 1}},
         {}},
        // Steps 3 and 200 (two bytes: 0x81 0x48), sizes 2 and 1.
        {"message", message,
         le<uint64_t>(1000) + std::string("\x03\x02hi", 4) + std::string("\x81\x48\x01!", 4),
         {{1003, NAN}, {1203, NAN}},
         {"hi", "!"}},
        {"burst", burst,
         le<uint64_t>(10) + le<int32_t>(0) + le<int32_t>(2) + le<int8_t>(0) + le<float>(1.5f) + le<float>(2.5f),
         {{10, 1.5, 0.5}, {11, 2.5, 0.5}},
         {}},
        {"bin table", bins, le<float>(-1) + le<float>(0) + le<float>(1), {{0, -1, 0}, {1, 0, 1}}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        long result = 0;
        auto got = run_decoder(c.xml, c.payload, &result);
        // The run returns the number of samples emitted on success.
        ASSERT_EQ(result, long(c.want.size()));
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_GE(got[i].v.size(), c.want[i].size()) << i;
            for (size_t k = 0; k < c.want[i].size(); ++k) {
                // NaN never compares equal, so expected NaN values are checked with isnan instead.
                if (std::isnan(c.want[i][k])) {
                    EXPECT_TRUE(std::isnan(got[i].v[k])) << i << "," << k;
                } else {
                    EXPECT_DOUBLE_EQ(got[i].v[k], c.want[i][k]) << i << "," << k;
                }
            }
            if (!c.raws.empty()) {
                EXPECT_EQ(got[i].raw, c.raws[i]) << i;
            }
        }
    }
    // A payload cut inside a sample is refused, not read beyond its end.
    long result = 0;
    // A count of 1 followed by one byte leaves a 16-bit read half filled; in the second case the
    // size byte asks for 5 raw bytes when only 2 remain.
    run_decoder(sequential, le<uint64_t>(1) + "\x01", &result);
    EXPECT_EQ(result, -1);
    run_decoder(message, le<uint64_t>(1) + std::string("\x01\x05xy", 4), &result);
    EXPECT_EQ(result, -1);
}

TEST(YubReader, BadOrRunawayProgramsFailCleanly) {
    // Every entry is well-formed XML, so parsing succeeds, but each holds an invalid width, type,
    // endianness, missing size, unknown element, malformed expression or wrong root, and building
    // the decoder must fail.
    const char *invalid[] = {
        "<decoder><read var=\"a\" bits=\"12\" type=\"uint\"/></decoder>",
        "<decoder><read var=\"a\" bits=\"16\" type=\"float\"/></decoder>",
        "<decoder><read var=\"a\" type=\"raw\"/></decoder>",
        "<decoder><read var=\"a\" bits=\"8\" type=\"uint\" endian=\"middle\"/></decoder>",
        "<decoder><jump/></decoder>",
        "<decoder><set var=\"a\" value=\"{1 +}\"/></decoder>",
        "<decoder><set var=\"a\" value=\"{((((1)))\"/></decoder>",
        "<decoder><if condition=\"{$}\"/></decoder>",
        "<notdecoder/>",
    };
    yub_Context *ctx = yub_context_new();
    for (const char *x : invalid) {
        yub_Xml *doc = yub_xml_parse_string(ctx, x);
        ASSERT_NE(doc, nullptr) << x;
        EXPECT_EQ(yub_decoder_new(ctx, doc), nullptr) << x;
        yub_release(doc);
    }
    yub_context_done(ctx);
    long result = 0;
    // Never ends by itself and reads nothing: the step budget stops it.
    run_decoder("<decoder><loop var=\"x\" start=\"0\" increment=\"0\" end=\"1\"><set var=\"y\" value=\"1\"/></loop></decoder>",
                "", &result);
    EXPECT_EQ(result, -1);
    // Division by zero and a failed value check.
    run_decoder("<decoder><set var=\"y\" value=\"{1 / 0}\"/></decoder>", "", &result);
    EXPECT_EQ(result, -1);
    // A value attribute on a read turns it into a check: reading 8 where 7 is required stops the
    // run with -1.
    run_decoder("<decoder><read var=\"s\" bits=\"8\" type=\"uint\" value=\"7\"/></decoder>", "\x08", &result);
    EXPECT_EQ(result, -1);
}

TEST(YubReader, EqualProgramsShareASignature) {
    yub_Context *ctx = yub_context_new();
    auto sig = [&](const char *x) {
        yub_Xml *doc = yub_xml_parse_string(ctx, x);
        yub_Decoder *d = doc ? yub_decoder_new(ctx, doc) : nullptr;
        uint32_t s = yub_decoder_signature(d);
        if (d)
            yub_release(d);
        if (doc)
            yub_release(doc);
        return s;
    };
    // a and b differ only in id and whitespace, c only in the read width, d only in signedness.
    const char *a = "<decoder id=\"0\">\n <loop var=\"v0\">\n  <read var=\"v1\" bits=\"16\" type=\"int\"/>\n  <sample/>\n </loop>\n</decoder>";
    const char *b = "<decoder id=\"7\"><loop var=\"v0\"><read var=\"v1\" bits=\"16\" type=\"int\"/><sample/></loop></decoder>";
    const char *c = "<decoder id=\"0\"><loop var=\"v0\"><read var=\"v1\" bits=\"32\" type=\"int\"/><sample/></loop></decoder>";
    const char *d = "<decoder id=\"0\"><loop var=\"v0\"><read var=\"v1\" bits=\"16\" type=\"uint\"/><sample/></loop></decoder>";
    EXPECT_NE(sig(a), 0u);
    // The signature ignores the id and whitespace but changes with the width or type of a read.
    EXPECT_EQ(sig(a), sig(b));
    EXPECT_NE(sig(a), sig(c));
    EXPECT_NE(sig(a), sig(d));
    EXPECT_NE(sig(c), sig(d));
    yub_context_done(ctx);
}

} // namespace
