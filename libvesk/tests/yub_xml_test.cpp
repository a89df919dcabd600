// XML metadata of the Yub writer: the standard metadata, escaping, the attribute list,
// error suppression, tagged byte blocks and the test run operations.
#include "vesk/testing/yub_test_util.h"

using namespace yubtest;

namespace {

// Exact XML text a freshly written file carries as its first metadata. Decoder 0 frames every
// block as size, group, sync word, a payload of size - 20 bytes, a checksum and size again. That
// is five 4-byte fields, so a 120-byte block holds 100 payload bytes. Decoder 1 reads index
// entries of a 64-bit offset and a 32-bit group. The root element is left open: the writer's depth
// is still 1 after the header.
const char kStandardMetadata[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<yub version=\"1.0\" xmlns=\"urn:vesk:yub:1.0\">\n"
    "\n<!-- YUB format standard definitions: -->\n"
    "\n<!-- YUB stream decoder: -->\n"
    "\n <decoder id=\"0\">\n"
    "  <loop>\n"
    "   <read var=\"size\" bits=\"32\" type=\"uint\" endian=\"big\"/>\n"
    "   <read var=\"group\" bits=\"32\" type=\"uint\" endian=\"big\"/>\n"
    "   <read var=\"syncword\" bits=\"32\" type=\"uint\" endian=\"big\" value=\"0x51EDA7A0\"/>\n"
    "   <read var=\"payload\" octets=\"{$size - 20}\" type=\"raw\"/>\n"
    "   <read var=\"checksum\" bits=\"32\" type=\"uint\" endian=\"big\"/>\n"
    "   <read var=\"size2\" bits=\"32\" type=\"uint\" endian=\"big\" value=\"{$size}\"/>\n"
    "  </loop>\n"
    " </decoder>\n"
    "\n <tag id=\"yub:xml_metadata\" group=\"0\" format=\"text/xml\"/>\n"
    "\n<!-- YUB index block decoder:  v0=offset, v1=group -->\n"
    "\n <decoder id=\"1\">\n"
    "  <loop>\n"
    "   <read var=\"v0\" bits=\"64\" type=\"uint\" endian=\"big\"/>\n"
    "   <read var=\"v1\" bits=\"32\" type=\"uint\" endian=\"big\"/>\n"
    "   <sample/>\n"
    "  </loop>\n"
    " </decoder>\n"
    "\n <tag id=\"yub:block_index\" group=\"1\" decoder=\"1\"/>\n"
    "\n<!-- Stream-specific definitions begin here: -->\n"
    "\n<!--\n Element Reference:\n     ch = channel\n    dim = dimension\n  xform = transform\n-->\n"
    " <tag id=\"core:version\">1.0</tag>\n"
    " <tag id=\"kelto:version\">1.0</tag>\n"
    "\n <tag id=\"kelto:log\" group=\"2\" format=\"text/plain\"/>\n";

using YubXml = YubHandleFixture;

TEST_F(YubXml, StandardMetadataOfAFreshFile) {
    ASSERT_TRUE(e_yub_write_header(f_));
    // Ids 0 and 1 go to the two standard decoders, so the first decoder registered later gets 2.
    EXPECT_EQ(f_->next_decoder, 2u);
    // Depth 1 means only the root element is open, so later elements go inside it.
    EXPECT_EQ(f_->xml_depth, 1);
    std::string file = slurp(path_);
    ASSERT_GT(file.size(), 20u);
    // Block header layout: size at offset 0, group at 4, sync word at 8, payload from 12.
    ASSERT_EQ(be32(file, 4), 0u); // group 0
    // The payload starts at offset 12 and its length is the block size minus the 20 framing bytes.
    EXPECT_EQ(file.substr(12, be32(file, 0) - 20), kStandardMetadata);

    View v(path_);
    ASSERT_NE(v.file, nullptr);
    EXPECT_EQ(v.tag("core:version"), "1.0");
    EXPECT_EQ(v.tag("kelto:version"), "1.0");
    // Only the two standard decoders are declared, so the highest id in the reader's map is 1.
    EXPECT_EQ(yub_id_map_get_max_id(yub_file_decoder_ids(v.file)), 1);

    // Decoder 0 describes the block framing: it walks the whole file, and a wrong sync
    // word makes it fail.
    yub_Decoder *d0 = yub_file_decoder(v.file, 0);
    ASSERT_NE(d0, nullptr);
    // With no sample callback, the decoder loops over every block of the whole file and returns 0
    // on success.
    EXPECT_EQ(yub_decoder_run(d0, file.data(), file.size(), nullptr, nullptr), 0);
    std::string bad = file;
    // Byte 9 lies inside the first block's sync word field (bytes 8 to 11). Flipping one bit
    // breaks the value check, so the run returns -1.
    bad[9] ^= 1;
    EXPECT_EQ(yub_decoder_run(d0, bad.data(), bad.size(), nullptr, nullptr), -1);
    yub_release(d0);
}

TEST_F(YubXml, IndexDecoderReadsTheIndexBlock) {
    ASSERT_TRUE(e_yub_write_header(f_));
    for (int i = 0; i < 120; ++i) {
        // Each data block gets its own group slot, which is written and freed before the next one
        // is made.
        int slot = e_yub_group_new(f_, 16);
        ASSERT_TRUE(e_yub_group_printf(f_, slot, "block %d", i));
        ASSERT_TRUE(e_yub_write_block(f_, slot));
        e_yub_group_free(f_, slot);
    }
    View v(path_);
    ASSERT_NE(v.file, nullptr);
    EXPECT_EQ(yub_file_damaged_bytes(v.file), 0u);
    yub_Decoder *d1 = yub_file_decoder(v.file, 1);
    ASSERT_NE(d1, nullptr);
    size_t index_blocks = 0;
    // Only blocks of group 1 are index blocks. Their payload is fed to decoder 1.
    for (size_t i = 0; i < yub_file_block_count(v.file); ++i) {
        const yub_BlockInfo *b = yub_file_block(v.file, i);
        if (b->group != 1)
            continue;
        ++index_blocks;
        size_t n = 0;
        const uint8_t *p = yub_file_block_payload(v.file, i, &n);
        struct Check {
            yub_File *file;
            size_t bad = 0;
        } check{v.file};
        // Each sample from decoder 1 is one index entry: v[0] is the block offset and v[1] its
        // group.
        long samples = yub_decoder_run(
            d1, p, n,
            [](void *user, const yub_Sample *s) {
                auto *c = static_cast<Check *>(user);
                // Every entry names a block that really starts there with that group.
                bool ok = false;
                for (size_t k = 0; k < yub_file_block_count(c->file); ++k) {
                    const yub_BlockInfo *b = yub_file_block(c->file, k);
                    // The reader hands out sample values as doubles, so the block fields are
                    // converted before the compare.
                    if (double(b->offset) == s->v[0] && double(b->group) == s->v[1])
                        ok = true;
                }
                c->bad += ok ? 0 : 1;
                return 0;
            },
            &check);
        // The test expects exactly 100 entries in the single index block, fewer than the 120 data
        // blocks written.
        EXPECT_EQ(samples, 100);
        EXPECT_EQ(check.bad, 0u);
    }
    EXPECT_EQ(index_blocks, 1u);
    yub_release(d1);
}

// One value with its two expected escapings. Element text leaves quotes alone, while attribute
// values also escape both quote characters.
struct EscapeCase {
    const char *value;
    const char *text_form;  // as element text
    const char *attr_form;  // as attribute value
};

TEST_F(YubXml, TextAndAttributesAreEscaped) {
    const EscapeCase cases[] = {
        {"plain", "plain", "plain"},
        {"a<b & c>d", "a&lt;b &amp; c&gt;d", "a&lt;b &amp; c&gt;d"},
        {"say \"hi\" it's", "say \"hi\" it's", "say &quot;hi&quot; it&apos;s"},
        {"\"/><evil x=\"", "\"/&gt;&lt;evil x=\"", "&quot;/&gt;&lt;evil x=&quot;"},
    };
    // Depth 2 gives the two-space indentation seen in the expected lines.
    f_->xml_depth = 2;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        // Clearing the metadata buffer makes pending() show only the output of the next call.
        e_yub_buf_reset(&f_->slots[f_->xml_slot].buf, 0);
        ASSERT_TRUE(e_yub_xml_tag(f_, "core:description", "%s", c.value));
        EXPECT_EQ(pending(), std::string("  <tag id=\"core:description\">") + c.text_form + "</tag>\n");
        e_yub_buf_reset(&f_->slots[f_->xml_slot].buf, 0);
        // Attributes come as pairs of a "name%conversion" format and its value, ended by nullptr.
        ASSERT_TRUE(e_yub_xml_empty(f_, "ch", "id%u", 7u, "name%s", c.value, nullptr));
        EXPECT_EQ(pending(), std::string("  <ch id=\"7\" name=\"") + c.attr_form + "\"/>\n");
    }
    e_yub_buf_reset(&f_->slots[f_->xml_slot].buf, 0);
    // The 3 and 12 become test and ch attributes placed before id; -1 adds no attribute. The
    // largest unsigned 64-bit value is printed in full.
    ASSERT_TRUE(e_yub_xml_tag_for(f_, 3, 12, -1, "core:input_samples", "%llu", 18446744073709551615ull));
    EXPECT_EQ(pending(), "  <tag test=\"3\" ch=\"12\" id=\"core:input_samples\">18446744073709551615</tag>\n");
}

TEST_F(YubXml, ChannelNameFromTheSetupCannotBreakTheMetadata) {
    ASSERT_TRUE(e_yub_write_header(f_));
    // The value closes the name attribute and opens a test element if written raw. Escaping must
    // keep it as plain text.
    const char *hostile = "x\"/><test id=\"999\"><tag id=\"y";
    // private="base" marks this as a base channel declaration, the form the run tests look for.
    ASSERT_TRUE(e_yub_xml_open(f_, "ch", "id%u", 5u, "name%s", hostile, "private%s", "base", nullptr));
    ASSERT_TRUE(e_yub_xml_tag(f_, "core:description", "%s", "</ch></yub>"));
    ASSERT_TRUE(e_yub_xml_close(f_, "ch"));
    ASSERT_TRUE(e_yub_flush(f_));
    View v(path_);
    ASSERT_NE(v.file, nullptr);
    yub_Iterator *it = yub_get_all_channels(v.file);
    auto *ch = static_cast<yub_Channel *>(yub_iterator_next(it));
    ASSERT_NE(ch, nullptr);
    EXPECT_STREQ(yub_get_name(ch), hostile);
    // A single channel comes back, so the text inside the name created no extra element.
    EXPECT_EQ(yub_iterator_next(it), nullptr);
    yub_release(it);
    // No test element was parsed out of the escaped name.
    EXPECT_EQ(yub_id_map_count(yub_file_test_ids(v.file)), 0u);
    EXPECT_EQ(v.tag("core:description"), "</ch></yub>");
}

// The first three formats end with a "missing %" message: no conversion, two conversions, or text
// after the conversion. An unsupported conversion is reported as "bad %x".
TEST_F(YubXml, AttributeListErrorsStopTheMetadata) {
    struct Case {
        const char *format;
        const char *message;
    } cases[] = {
        {"name", "_e_yub_xml_attributes(element=\"ch\"), missing %"},
        {"name%s%s", "_e_yub_xml_attributes(element=\"ch\"), missing %"},
        {"name%sx", "_e_yub_xml_attributes(element=\"ch\"), missing %"},
        {"name%x", "_e_yub_xml_attributes(element=\"ch\"), bad %x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        // The error state is cleared for each case, because a recorded error suppresses all later
        // output.
        f_->xml_errors = 0;
        f_->xml_error[0] = 0;
        e_yub_buf_reset(&f_->slots[f_->xml_slot].buf, 0);
        // The second attribute pair is the broken one, so the whole element is refused and nothing
        // is appended.
        EXPECT_FALSE(e_yub_xml_empty(f_, "ch", "id%u", 1u, c.format, "v", "base%u", 2u, nullptr));
        EXPECT_EQ(f_->xml_errors, 1);
        EXPECT_STREQ(f_->xml_error, c.message);
        // Later text is suppressed, the first message kept; comments still go in.
        std::string before = pending();
        // While an error is recorded, element output is dropped and the buffer stays as it was.
        EXPECT_FALSE(e_yub_xml_tag(f_, "core:description", "%s", "later"));
        EXPECT_EQ(pending(), before);
        // Each further failure raises the count, here to 2, but only the first message is kept.
        EXPECT_EQ(e_yub_xml_fail(f_, "second"), 2);
        EXPECT_STREQ(f_->xml_error, c.message);
        // Comments are still appended while errors are recorded.
        EXPECT_TRUE(e_yub_xml_comment(f_, " note "));
        EXPECT_EQ(pending(), before + "\n<!-- note -->\n");
        // With errors recorded, the start of a run cannot report success together with a zero
        // error count.
        EXPECT_FALSE(e_yub_test_start(f_, 1) && f_->xml_errors == 0);
    }
}

// A metadata buffer that cannot take more text records one XML error naming the format,
// and the run operations then report failure.
TEST_F(YubXml, AppendFailureIsRecordedOnce) {
    f_->xml_depth = 1;
    // A set overflow flag makes every append to the metadata buffer fail.
    f_->slots[f_->xml_slot].buf.overflow = 1;
    EXPECT_FALSE(e_yub_xml(f_, "<%s>", "x"));
    EXPECT_EQ(f_->xml_errors, 1);
    // The recorded message names the format string of the append that failed.
    EXPECT_STREQ(f_->xml_error, "e_yub_xml(fmt=\"<%s>\")");
    EXPECT_FALSE(e_yub_xml_tag(f_, "core:description", "%s", "later"));
    EXPECT_EQ(f_->xml_errors, 1);  // suppressed, not failed again
    EXPECT_STREQ(f_->xml_error, "e_yub_xml(fmt=\"<%s>\")");
    // Resetting the buffer leaves the recorded error in place, so the run start still fails.
    e_yub_buf_reset(&f_->slots[f_->xml_slot].buf, 0);
    EXPECT_FALSE(e_yub_test_start(f_, 1));
}

TEST_F(YubXml, LongTagValueIsWrittenWhole) {
    std::string value(5000, 'v');
    // A single '<' placed far inside a 5000-character value must still be escaped, and no part of
    // the value may be dropped.
    value[1023] = '<';
    f_->xml_depth = 1;
    ASSERT_TRUE(e_yub_xml_tag(f_, "core:description", "%s", value.c_str()));
    std::string want = value;
    // The one character becomes the four of "&lt;", so the expected text grows by 3.
    want.replace(1023, 1, "&lt;");
    EXPECT_EQ(pending(), " <tag id=\"core:description\">" + want + "</tag>\n");
}

TEST_F(YubXml, IndentationFollowsDepthUpToEight) {
    // Depth maps to one space per level. Zero and negative depths give no indentation, and depths
    // above 8 are capped at eight spaces.
    const std::pair<int, const char *> cases[] = {{-1, ""}, {0, ""}, {1, " "}, {3, "   "}, {8, "        "}, {9, "        "}};
    for (const auto &c : cases) {
        f_->xml_depth = c.first;
        EXPECT_STREQ(e_yub_xml_indent(f_), c.second) << c.first;
    }
}

TEST_F(YubXml, ElementForms) {
    f_->xml_depth = 1;
    // Content form: the element is complete on one line and the depth stays.
    ASSERT_TRUE(e_yub_xml_open(f_, "label", "%s", "a&b", nullptr));
    EXPECT_EQ(f_->xml_depth, 1);
    // Inline element and its close: no indentation and no depth change.
    ASSERT_TRUE(e_yub_xml_open(f_, "*units", nullptr));
    ASSERT_TRUE(e_yub_xml(f_, "secs"));
    ASSERT_TRUE(e_yub_xml_close(f_, "*units"));
    ASSERT_TRUE(e_yub_xml_open(f_, "dim", "index%d", 1L, nullptr));
    // %g prints 0.1 in short form, while %f prints 2.5 with six decimals.
    ASSERT_TRUE(e_yub_xml_empty(f_, "xform", "scale%g", 0.1, "offset%f", 2.5, nullptr));
    ASSERT_TRUE(e_yub_xml_close(f_, "dim"));
    // printf appends raw text with no indentation or escaping.
    ASSERT_TRUE(e_yub_xml_printf(f_, "<!-- %d -->\n", 5));
    // Each element opened at depth 1 starts after a blank line. Children of dim sit at depth 2
    // with two spaces, and the close returns to one.
    EXPECT_EQ(pending(),
              "\n <label>a&amp;b</label>\n"
              "\n <units>secs</units>\n"
              "\n <dim index=\"1\">\n"
              "  <xform scale=\"0.1\" offset=\"2.500000\"/>\n"
              " </dim>\n"
              "<!-- 5 -->\n");
    EXPECT_EQ(f_->xml_depth, 1);
}

TEST_F(YubXml, TaggedByteBlockGoesToItsOwnGroup) {
    ASSERT_TRUE(e_yub_write_header(f_));
    // 30 bytes that include a NUL and a 0xff byte, so the value must be carried as bytes and not
    // as a C string.
    std::string bytes("[Section]\nkey=value\n\0\xff binary", 30);
    ASSERT_TRUE(e_yub_tag_data(f_, "kelto:qem_setup", "application/qem", bytes.data(), bytes.size()));
    // The group slot used for the bytes, slot 3, is empty again once the call returns.
    EXPECT_EQ(f_->slots[3].buf.in_use, 0u); // its slot is free again
    View v(path_);
    ASSERT_NE(v.file, nullptr);
    yub_Iterator *it = yub_get_tags(v.file);
    std::string value;
    // -2 cannot be a real group, so a tag that is not found shows up in the group check.
    long group = -2;
    while (void *p = yub_iterator_next(it)) {
        auto *t = static_cast<yub_Tag *>(p);
        if (std::string(yub_tag_get_id(t)) == "kelto:qem_setup") {
            group = yub_tag_get_group(t);
            size_t n = 0;
            // The reader returns a fresh buffer of n bytes, which the caller frees.
            uint8_t *b = yub_tag_get_value_b(v.file, t, &n);
            value.assign(reinterpret_cast<char *>(b), n);
            free(b);
        }
    }
    yub_release(it);
    // Groups 0, 1 and 2 are declared by the standard metadata, so the byte block gets group 3.
    EXPECT_EQ(group, 3);
    EXPECT_EQ(value, bytes);
    // The metadata naming the group reaches the file before the group's block.
    size_t at = 0;
    while (at < yub_file_block_count(v.file) && yub_file_block(v.file, at)->group != 3)
        ++at;
    // at > 0 makes sure there is a preceding block to inspect. at below the count makes sure a
    // group 3 block was found.
    ASSERT_GT(at, 0u);
    ASSERT_LT(at, yub_file_block_count(v.file));
    size_t n = 0;
    const uint8_t *prev = yub_file_block_payload(v.file, at - 1, &n);
    EXPECT_EQ(yub_file_block(v.file, at - 1)->group, 0u);
    // The block right before the data is a metadata block, in group 0, that names the tag.
    EXPECT_NE(std::string(reinterpret_cast<const char *>(prev), n).find("kelto:qem_setup"), std::string::npos);
}

// Data mode outputs seen by the run operations: a reserve and a free count.
struct FakeOutputs {
    static inline int freed = 0, counted = 0;
    static int32_t reserve(const e_YubDatamode *) { return 3000; }
    static void counts(e_YubDatamode *) { ++counted; }
    static void release(e_YubDatamode *dm) {
        ++freed;
        // Frees the 8-byte blocks that add_outputs allocates, so the writer's call to
        // datamode_free owns their release.
        free(dm);
    }
};

class YubRuns : public YubXml {
protected:
    void SetUp() override {
        YubXml::SetUp();
        FakeOutputs::freed = FakeOutputs::counted = 0;
        // Copies the fixture's services and replaces only the three data mode hooks before
        // installing them.
        e_YubServices s = services_;
        s.datamode_reserve = FakeOutputs::reserve;
        s.datamode_sample_counts = FakeOutputs::counts;
        s.datamode_free = FakeOutputs::release;
        install(s);
    }
    // Appends n allocated outputs directly to the writer's table, as a setup would before channels
    // are written.
    void add_outputs(int n) {
        for (int i = 0; i < n; ++i)
            f_->datamodes[f_->datamode_count++] = static_cast<e_YubDatamode *>(malloc(8));
    }
    // One run as the test control drives it, with data in every channel's group.
    void run(int number) {
        ASSERT_TRUE(e_yub_test_start(f_, number));
        ASSERT_TRUE(e_yub_test_groups(f_));
        ASSERT_TRUE(e_yub_xml_tag(f_, "core:test_count", "%d", number));
        add_outputs(2);
        for (int i = 0; i < f_->channel_count; ++i) {
            e_YubChannel &c = f_->channels[i];
            // A channel without a group gets a new slot. One that already has a slot is given the
            // next group number, so each run writes into fresh groups.
            if (c.group_slot < 0)
                c.group_slot = e_yub_group_new(f_, 64);
            else
                e_yub_buf_set_group(e_yub_group_buf(f_, c.group_slot), f_->next_group++);
            ASSERT_GE(c.group_slot, 0);
        }
        ASSERT_TRUE(e_yub_test_channels(f_));
        ASSERT_TRUE(e_yub_xml_tag(f_, "core:start_time", "%s", "now"));
        ASSERT_TRUE(e_yub_test_start_done(f_));
        for (int i = 0; i < f_->channel_count; ++i)
            ASSERT_TRUE(e_yub_group_printf(f_, f_->channels[i].group_slot, "run %d data %d", number, i));
        ASSERT_TRUE(e_yub_release_crisis_buffer(f_));
        ASSERT_TRUE(e_yub_test_stop_begin(f_));
        ASSERT_TRUE(e_yub_xml_tag(f_, "core:elapsed_time", "%lu", 12ul));
        ASSERT_TRUE(e_yub_test_stop(f_));
        ASSERT_TRUE(create_crisis_buffer(f_, E_YUB_CRISIS_INITIAL, "w"));
    }
};

TEST_F(YubRuns, TwoRunsGetNewChannelIdsOverTheSameBases) {
    ASSERT_TRUE(e_yub_write_header(f_));
    ASSERT_TRUE(create_crisis_buffer(f_, E_YUB_CRISIS_INITIAL, "w"));
    for (const char *name : {"DM1@Strain", "DM1@Load"}) {
        // Each base channel's id is passed for both id parameters. The private="base" element
        // declares it in the metadata.
        uint32_t id = f_->next_channel++;
        ASSERT_NE(e_yub_channel_add(f_, name, id, id), nullptr);
        ASSERT_TRUE(e_yub_xml_open(f_, "ch", "id%u", id, "name%s", name, "private%s", "base", nullptr));
        ASSERT_TRUE(e_yub_xml_close(f_, "ch"));
    }
    ASSERT_NO_FATAL_FAILURE(run(1));
    // After run 1, each of the two outputs has been counted once and freed once.
    EXPECT_EQ(FakeOutputs::freed, 2);
    EXPECT_EQ(FakeOutputs::counted, 2);
    // Stopping the run empties the output table.
    EXPECT_EQ(f_->datamode_count, 0);
    ASSERT_NO_FATAL_FAILURE(run(2));
    // Runs are numbered from 0, so two runs leave the next test number at 2.
    EXPECT_EQ(f_->next_test, 2u);

    View v(path_);
    ASSERT_NE(v.file, nullptr);
    EXPECT_EQ(yub_file_damaged_bytes(v.file), 0u);
    const yub_IdMap *tests = yub_file_test_ids(v.file);
    EXPECT_EQ(yub_id_map_count(tests), 2u);
    EXPECT_EQ(yub_id_map_get_max_id(tests), 1);
    struct Seen {
        long id, base;
        std::string name;
        long group;
    };
    std::vector<Seen> run_channels;
    yub_Iterator *it = yub_get_all_channels(v.file);
    while (void *p = yub_iterator_next(it)) {
        auto *c = static_cast<yub_Channel *>(p);
        const yub_XmlElement *x = yub_channel_xml(c);
        // Skips elements without a base attribute, which leaves only the per-run channels.
        if (!yub_xml_get_attribute(x, "base"))
            continue;
        EXPECT_STREQ(yub_xml_get_name(yub_xml_parent(x)), "test");
        run_channels.push_back({yub_get_id(c), atol(yub_xml_get_attribute(x, "base")), yub_get_name(c),
                                atol(yub_xml_get_attribute(x, "group"))});
    }
    yub_release(it);
    ASSERT_EQ(run_channels.size(), 4u);
    // The base channels have ids 0 and 1. Run 1 adds ids 2 and 3 in groups 3 and 4, and run 2 adds
    // ids 4 and 5 in groups 5 and 6. Each name is the base name plus ".RN_" and the run number.
    const Seen want[] = {{2, 0, "DM1@Strain.RN_1", 3}, {3, 1, "DM1@Load.RN_1", 4},
                         {4, 0, "DM1@Strain.RN_2", 5}, {5, 1, "DM1@Load.RN_2", 6}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(run_channels[i].id, want[i].id) << i;
        EXPECT_EQ(run_channels[i].base, want[i].base) << i;
        EXPECT_EQ(run_channels[i].name, want[i].name) << i;
        EXPECT_EQ(run_channels[i].group, want[i].group) << i;
        size_t n = 0;
        uint8_t *data = yub_file_group_bytes(v.file, uint32_t(want[i].group), &n);
        ASSERT_NE(data, nullptr) << i;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(data), n),
                  "run " + std::to_string(i / 2 + 1) + " data " + std::to_string(i % 2));
        free(data);
    }
    // Each run's test element appears twice: start section and end section.
    std::string xml = yub_file_xml_text(v.file, nullptr);
    // Counts occurrences, allowing overlaps, by restarting the search one character after each
    // hit.
    auto count = [&](const std::string &what) {
        size_t n = 0;
        for (size_t at = xml.find(what); at != std::string::npos; at = xml.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("<test id=\"0\">"), 2u);
    EXPECT_EQ(count("<test id=\"1\">"), 2u);
    // Two test elements per run, each closed, gives four closing tags.
    EXPECT_EQ(count("</test>"), 4u);
    EXPECT_NE(xml.find("<tag id=\"core:stop_time\">"), std::string::npos);
}

TEST_F(YubRuns, TestStartGrowsTheCrisisBufferByTheOutputsReserve) {
    ASSERT_TRUE(create_crisis_buffer(f_, E_YUB_CRISIS_INITIAL, "w"));
    ASSERT_TRUE(e_yub_test_start(f_, 1));
    add_outputs(2);
    ASSERT_TRUE(e_yub_test_channels(f_));
    // Two outputs with a reserve of 3000 each grow the recorded size by 6000.
    EXPECT_EQ(f_->crisis_size, E_YUB_CRISIS_INITIAL + 6000);
    // The file on disk is 144 bytes larger than the recorded growth.
    EXPECT_EQ(fs::file_size(base() / "0000ABCD" / "crisis_buffer"), size_t(E_YUB_CRISIS_INITIAL + 6144));
    // Without its directory the buffer cannot grow: logged, and the operation fails.
    fs::remove_all(base() / "0000ABCD");
    // A plain file now stands where the directory was, so the buffer file cannot be created.
    std::ofstream(base() / "0000ABCD") << "not a directory";
    EXPECT_FALSE(e_yub_test_channels(f_));
    // The same two outputs ask for another 6000 on top of the earlier 6000, so the failed size is
    // the initial size plus 12000.
    EXPECT_NE(cap().log.find("Couldn't create " + std::to_string(E_YUB_CRISIS_INITIAL + 12000) + "-byte crisis buffer\n"),
              std::string::npos)
        << cap().log;
}

TEST_F(YubRuns, YubOutputOffMakesRunOperationsFailButStillFreesOutputs) {
    // With output off, every run operation fails, but the outputs are still released.
    f_->yub_off = 1;
    add_outputs(3);
    EXPECT_FALSE(e_yub_test_start(f_, 1));
    EXPECT_FALSE(e_yub_test_groups(f_));
    EXPECT_FALSE(e_yub_test_channels(f_));
    EXPECT_FALSE(e_yub_test_start_done(f_));
    EXPECT_FALSE(e_yub_test_stop_begin(f_));
    EXPECT_FALSE(e_yub_xml_tag(f_, "core:description", "%s", "x"));
    EXPECT_FALSE(e_yub_test_stop(f_));
    EXPECT_EQ(FakeOutputs::freed, 3);
    // The counts hook is never called when output is off.
    EXPECT_EQ(FakeOutputs::counted, 0);
    EXPECT_EQ(f_->datamode_count, 0);
    // A null file is refused rather than dereferenced.
    EXPECT_FALSE(e_yub_test_stop(nullptr));
    // Nothing at all reaches the file while output is off.
    EXPECT_EQ(fs::file_size(path_), 0u);
}

} // namespace
