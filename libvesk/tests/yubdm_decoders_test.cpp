// Data mode metadata: the data mode table, decoder registration with its sharing by key
// and by signature, output sample types, dimensions, tags, and the channels written for
// each data mode, read back through our Yub reader.
#include "vesk/testing/yubdm_test_util.h"

#include <algorithm>
#include <cmath>

using namespace yubdmtest;

namespace {

using KV = std::vector<std::pair<std::string, std::string>>;

// Every test starts after the standard header, so newly registered decoders get ids from 2 upward.
class Decoders : public DmFixture {
protected:
    void SetUp() override {
        DmFixture::SetUp();
        ASSERT_TRUE(e_yub_write_header(f_));
    }
};

TEST_F(Decoders, TableModesAndXmlTypes) {
    const struct {
        const char *type;
        int kind;
    } kinds[] = {{"TIMHIS", 1}, {"PEKVAL", 1}, {"PVSLICE", 1}, {"EVSLICE", 1}, {"PVMATR", 2}, {"RANFLW", 2},
                 {"TAL_1D", 2}, {"TIMLEV", 2}, {"MSGLOG", 3}, {"BRSHIS", 4}, {"DIGBWO", -1}, {"DIOBWO", -1},
                 {"UDBBWO", -1}, {"_histogram_bin", 0}, {"NOPE", 0}, {nullptr, 0}};
    for (const auto &k : kinds)
        EXPECT_EQ(e_yub_datamode_kind(k.type), k.kind) << (k.type ? k.type : "null");
    // Mode names match exactly, case included. "To-From" maps to "from_to", and anything else
    // gives "UNKNOWN".
    EXPECT_STREQ(e_yub_mode_name("Range-Mean"), "range_mean");
    EXPECT_STREQ(e_yub_mode_name("Range Only"), "range_only");
    EXPECT_STREQ(e_yub_mode_name("To-From"), "from_to");
    EXPECT_STREQ(e_yub_mode_name("range only"), "UNKNOWN");
    EXPECT_STREQ(e_yub_mode_name(nullptr), "UNKNOWN");
    EXPECT_STREQ(e_yub_xml_type(32), "float");
    EXPECT_STREQ(e_yub_xml_type(288), "uint");
    EXPECT_STREQ(e_yub_xml_type(784), "int");
    // This sample type code has no XML type, so registering it fails later.
    EXPECT_EQ(e_yub_xml_type(0x200 + 16), nullptr);

    // An "MS_" prefix is dropped from the setup's type, and a type without it is returned as it
    // stands.
    Section dm = dm_section("X", "MS_TIMHIS", {});
    use_setup({dm, dm_section("Y", "PEKVAL", {})});
    EXPECT_STREQ(e_yub_datamode_type(f_, data_item("X")), "TIMHIS");
    EXPECT_STREQ(e_yub_datamode_type(f_, data_item("Y")), "PEKVAL");
}

TEST_F(Decoders, OutputSampleType) {
    const struct {
        const char *what;
        KV dm;
        // Codes as the case names use them: 32 is float32, 784 is int16, 776 is int8 and 264 is
        // uint8.
        int channel_type;  // 0: no ChanDataType
        int want;
    } cases[] = {
        {"float32 stored as Int16", {{"DataType", "Int16"}}, 32, 784},
        {"float32 stored as Int8", {{"DataType", "Int8"}}, 32, 776},
        {"float32 stays with Float32", {{"DataType", "Float32"}}, 32, 32},
        {"float32 stays with an unknown DataType", {{"DataType", "Int32"}}, 32, 32},
        {"float32 stays without DataType", {}, 32, 32},
        {"int16 stays int16 whatever DataType says", {{"DataType", "Int8"}}, 784, 784},
        {"uint8 stays", {{"DataType", "Int16"}}, 264, 264},
        {"no ChanDataType gives 0", {{"DataType", "Int16"}}, 0, 0},
        {"the time channel keeps its type",
         {{"DataType", "Int16"}, {"HaveTimeChan", "1"}, {"InputCh_1", "A"}, {"InputCh_2", "CH1"}}, 32, 32},
        {"a channel that is not the last input is converted",
         {{"DataType", "Int16"}, {"HaveTimeChan", "1"}, {"InputCh_1", "CH1"}, {"InputCh_2", "B"}}, 32, 784},
        {"without HaveTimeChan the last input is converted",
         {{"DataType", "Int16"}, {"HaveTimeChan", "0"}, {"InputCh_1", "A"}, {"InputCh_2", "CH1"}}, 32, 784},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Section ch{"ChanItem_1", {{"ID_1", "CH1"}}};
        if (c.channel_type)
            ch.keys.push_back({"ChanDataType", std::to_string(c.channel_type)});
        use_setup({ch, dm_section("D", "MS_TIMHIS", c.dm)});
        // Looks up CH1's channel item in the setup and passes its relation to the output type
        // check.
        const e_Relation *chs = e_ts_slot_relation(e_ts_find_channel_item(f_->setup, "CH1", nullptr));
        EXPECT_EQ(e_yub_output_type(f_, data_item("D"), chs), c.want);
    }
}

TEST_F(Decoders, RegistrationSharesEqualDecoders) {
    const struct {
        const char *what;
        const char *type;
        int sample_type, count;
        long want;  // -1 fails; otherwise the id expected
    } cases[] = {
        {"first sequential decoder", "TIMHIS", 784, 2, 2},
        {"same key", "TIMHIS", 784, 2, 2},
        {"same render under another key", "PEKVAL", 784, 2, 2},
        {"another sample type", "TIMHIS", 32, 2, 3},
        {"histogram of one axis", "RANFLW", 288, 1, 4},
        {"histogram of two axes", "PVMATR", 288, 2, 5},
        {"two axes again, other type name", "TIMLEV", 288, 2, 5},
        {"burst", "BRSHIS", 32, 2, 6},
        {"message", "MSGLOG", 264, 2, 7},
        {"unknown type", "NOPE", 32, 2, -1},
        {"type without output", "DIGBWO", 32, 2, -1},
        {"sample type without XML type", "TIMHIS", 0x200 + 16, 2, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(e_yub_register_datamode_decoder(f_, c.type, c.sample_type, c.count), c.want);
    }
    // Six distinct records hold ids 2 to 7, so the next free id is 8.
    EXPECT_EQ(f_->decoder_count, 6);
    EXPECT_EQ(f_->next_decoder, 8u);
    // The shared record carries the key that came last.
    EXPECT_STREQ(f_->decoders[0].key, "PEKVAL:int:16:2");
    EXPECT_STREQ(f_->decoders[3].key, "TIMLEV:uint:32:2");
    // Forms that read samples need a type and whole bytes; keys are at most 127 characters.
    EXPECT_EQ(e_yub_register_decoder(f_, "X", nullptr, 16, 2, E_YUB_FORM_SEQUENTIAL), -1);
    EXPECT_EQ(e_yub_register_decoder(f_, "X", "int", 12, 2, E_YUB_FORM_BURST), -1);
    // 120 'T's plus ":int:16:2" make 129 characters, more than the 127 allowed.
    EXPECT_EQ(e_yub_register_decoder(f_, std::string(120, 'T').c_str(), "int", 16, 2, E_YUB_FORM_SEQUENTIAL), -1);
    EXPECT_EQ(f_->decoder_count, 6);

    std::string xml = metadata();
    EXPECT_EQ(count_of(xml, "<decoder id=\"2\">"), 1u);
    // Two standard decoders plus the six registered ones.
    EXPECT_EQ(count_of(xml, "<decoder id="), 8u);
    // The sequential form reads a 64-bit little-endian start count, then a loop of samples with
    // the count as v0.
    EXPECT_NE(xml.find("\n <decoder id=\"2\">\n"
                       "  <read var=\"v0\" bits=\"64\" type=\"uint\" endian=\"little\"/>\n"
                       "  <loop var=\"v0\">\n"
                       "   <read var=\"v1\" bits=\"16\" type=\"int\" endian=\"little\"/>\n"
                       "   <sample/>\n"
                       "  </loop>\n"
                       " </decoder>\n"),
              std::string::npos)
        << xml;
    // The two-axis histogram nests one loop per axis, bounded by the bin counts.
    EXPECT_NE(xml.find("  <loop var=\"v1\" start=\"0\" end=\"{$bincount1}\">\n"
                       "   <loop var=\"v2\" start=\"0\" end=\"{$bincount2}\">\n"),
              std::string::npos);

    // Every declared decoder compiles in the reader, and the sequential one reads what
    // the outputs write: a start count, then the samples.
    View v(path_);
    ASSERT_NE(v.file, nullptr);
    for (long id = 2; id <= 7; ++id) {
        yub_Decoder *d = yub_file_decoder(v.file, id);
        EXPECT_NE(d, nullptr) << id;
        yub_release(d);
    }
    yub_Decoder *seq = yub_file_decoder(v.file, 2);
    // The start count is 5. The little-endian 16-bit values 0xFFFF and 7 read as -1 and 7.
    uint8_t payload[12] = {5, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 7, 0};
    std::vector<std::pair<double, double>> got;
    auto collect = [](void *user, const yub_Sample *s) -> int {
        static_cast<std::vector<std::pair<double, double>> *>(user)->push_back({s->v[0], s->v[1]});
        return 0;
    };
    EXPECT_EQ(yub_decoder_run(seq, payload, sizeof payload, collect, &got), 2);
    // v0 starts at 5 and goes up by one for each sample, so the second sample is at 6.
    EXPECT_EQ(got, (std::vector<std::pair<double, double>>{{5, -1}, {6, 7}}));
    yub_release(seq);
}

TEST_F(Decoders, MessageDecoderReadsVariableLengthRecords) {
    long id = e_yub_register_datamode_decoder(f_, "MSGLOG", 264, 2);
    ASSERT_EQ(id, 2);
    e_yub_flush(f_);
    View v(path_);
    ASSERT_NE(v.file, nullptr);
    yub_Decoder *d = yub_file_decoder(v.file, id);
    ASSERT_NE(d, nullptr);
    // Start 1000; step 200 (0x81 0x48), 2 bytes "hi"; step 1, 1 byte "!".
    const uint8_t payload[] = {0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0x81, 0x48, 2, 'h', 'i', 1, 1, '!'};
    std::vector<std::pair<double, std::string>> got;
    auto collect = [](void *user, const yub_Sample *s) -> int {
        static_cast<std::vector<std::pair<double, std::string>> *>(user)->push_back(
            {s->v[0], std::string(reinterpret_cast<const char *>(s->raw), s->raw_len)});
        return 0;
    };
    EXPECT_EQ(yub_decoder_run(d, payload, sizeof payload, collect, &got), 2);
    EXPECT_EQ(got, (std::vector<std::pair<double, std::string>>{{1200, "hi"}, {1201, "!"}}));
    yub_release(d);
}

// The burst form as the writer renders it, run by the reader: each record carries its
// start index, first axis value, length and step; a step of 0 puts every sample at the
// middle (0.5) of the second axis.
TEST_F(Decoders, BurstDecoderReadsRecords) {
    long id = e_yub_register_datamode_decoder(f_, "BRSHIS", 784, 2);
    ASSERT_EQ(id, 2);
    e_yub_flush(f_);
    View v(path_);
    ASSERT_NE(v.file, nullptr);
    yub_Decoder *d = yub_file_decoder(v.file, id);
    ASSERT_NE(d, nullptr);
    std::string payload;
    auto put = [&payload](const auto &x) { payload.append(reinterpret_cast<const char *>(&x), sizeof x); };
    const struct {
        uint64_t start;
        int32_t first;
        int8_t inc;
        std::vector<int16_t> samples;
    } records[] = {{100, 10, 2, {-5, 7, 32767}}, {400, 3, 0, {-32768, 1}}, {500, 0, -1, {}}, {600, -4, -1, {9}}};
    for (const auto &r : records) {
        put(r.start);
        put(r.first);
        put(int32_t(r.samples.size()));
        put(r.inc);
        for (int16_t s : r.samples)
            put(s);
    }
    std::vector<std::vector<double>> got;
    auto collect = [](void *user, const yub_Sample *s) -> int {
        static_cast<std::vector<std::vector<double>> *>(user)->push_back({s->v[0], s->v[1], s->v[2]});
        return 0;
    };
    EXPECT_EQ(yub_decoder_run(d, payload.data(), payload.size(), collect, &got), 6);
    EXPECT_EQ(got, (std::vector<std::vector<double>>{{100, -5, 10},
                                                     {101, 7, 12},
                                                     {102, 32767, 14},
                                                     {400, -32768, 0.5},
                                                     {401, 1, 0.5},
                                                     {600, 9, -4}}));
    // A record cut inside its samples is refused, not read past the payload.
    EXPECT_EQ(yub_decoder_run(d, payload.data(), payload.size() - 1, collect, &got), -1);
    yub_release(d);
}

TEST_F(Decoders, Dimensions) {
    const struct {
        const char *label, *units;
        double scale, offset;
        long decoder;
        const char *want;
    } cases[] = {
        {"Time", "secs", 0.01, 0, 2,
         " <dim index=\"0\">\n  <tag id=\"core:label\">Time</tag>\n  <tag id=\"core:units\">secs</tag>\n"
         "  <xform scale=\"0.01\" offset=\"0\"/>\n  <data decoder=\"2\" v=\"0\"/>\n </dim>\n"},
        {nullptr, nullptr, 0, 5, -1, " <dim index=\"0\">\n </dim>\n"},
        {"a<b", nullptr, std::nan(""), 1, 3,
         " <dim index=\"0\">\n  <tag id=\"core:label\">a&lt;b</tag>\n  <xform scale=\"nan\" offset=\"1\"/>\n"
         "  <data decoder=\"3\" v=\"0\"/>\n </dim>\n"},
    };
    for (const auto &c : cases) {
        // Writing the metadata slot out as a block leaves nothing pending, so pending() shows only
        // this dimension.
        e_yub_write_block(f_, f_->xml_slot);
        EXPECT_TRUE(e_yub_dim(f_, 0, c.label, c.units, c.scale, c.offset, c.decoder, 0));
        EXPECT_EQ(pending(), std::string("\n") + c.want);
    }
}

// One setup with every kind of data mode.
std::vector<Section> full_setup() {
    // OT1 names another node and is skipped. HERE names the node the test sets, and BW1's type has
    // no output, so it gets no channel.
    return {
        channel("ChanItem_1", "CH1", 32,
                {{"Description_1", "Front & rear"}, {"VB_Gain", "3"}, {"CalSlope", "2"}, {"CalIntercept", "1"},
                 {"CalDate", "2026-01-01"}, {"NumIDs", "1"}, {"Prefix", "AI"}, {"Foo", "bar"}}),
        channel("ChanItem_2", "CH2", 784, {{"CalSlope", "0.5"}, {"CalIntercept", "-1"}}),
        channel("SoftItem_3", "CH3", 264),
        dm_section("TH1", "MS_TIMHIS",
                   {{"InputCh_1", "CH1"}, {"InputCh_2", "CH2"}, {"DataType", "Int16"}, {"TrigCond", "Always On"}}),
        dm_section("PV1", "MS_PEKVAL", {{"InputCh_1", "CH2"}}),
        dm_section("RF1", "MS_RANFLW",
                   {{"InputCh_1", "CH1"}, {"Mode", "Range Only"}, {"BinType", "Evenly Divided"}, {"NumBins", "4"},
                    {"LoHistBound_1", "-50"}, {"HiHistBound_1", "50"}}),
        dm_section("TL1", "MS_TIMLEV",
                   {{"InputCh_1", "CH1"}, {"InputCh_2", "CH2"}, {"InputCh_3", "CH3"}, {"InputChs", "3"},
                    {"BinType", "Evenly Divided"}, {"NumBins.0", "2"}, {"NumBins.1", "3"}, {"NumBins.2", "4"},
                    {"LoHistBound_1", "0"}, {"HiHistBound_1", "2"}, {"LoHistBound_2", "0"}, {"HiHistBound_2", "3"},
                    {"LoHistBound_3", "0"}, {"HiHistBound_3", "4"}}),
        dm_section("BW1", "MS_DIGBWO", {{"InputCh_1", "CH1"}}),
        dm_section("ML1", "MS_MSGLOG", {{"InputCh_1", "CH3"}}),
        dm_section("BR1", "MS_BRSHIS", {{"InputCh_1", "CH1"}}),
        dm_section("OT1", "MS_TIMHIS", {{"InputCh_1", "CH1"}, {"NodeName", "OTHER"}}),
        dm_section("HERE", "MS_TIMHIS", {{"InputCh_1", "CH3"}, {"NodeName", "UNIT1"}}),
    };
}

// The text of the base channel element of that name.
std::string channel_element(const std::string &xml, const std::string &name) {
    size_t at = xml.find("<ch id=\"");
    for (; at != std::string::npos; at = xml.find("<ch id=\"", at + 1)) {
        // The name is searched only within the opening tag, so names in nested elements cannot
        // match.
        size_t end = xml.find('>', at);
        // The closing quote is part of the pattern, so "TL1" does not match "TL1#bin_2".
        if (xml.substr(at, end - at).find("name=\"" + name + "\"") != std::string::npos)
            break;
    }
    if (at == std::string::npos)
        return "<none>";
    return xml.substr(at, xml.find("\n </ch>", at) - at);
}

TEST_F(Decoders, DataModeChannels) {
    use_setup(full_setup());
    // The local node is UNIT1, which keeps HERE and drops OT1.
    f_->node_name = strdup("UNIT1");
    ASSERT_TRUE(e_yub_write_datamodes(f_));
    std::string xml = metadata();
    EXPECT_EQ(f_->xml_errors, 0) << f_->xml_error;
    EXPECT_TRUE(cap().flags.empty()) << cap().log;

    const struct {
        const char *name;
        std::vector<std::string> has;
        std::vector<std::string> lacks;
    } cases[] = {
        {"TH1@CH1",
         {"private=\"base\"", "<tag id=\"kelto:datamode_name\">TH1</tag>",
          "<tag id=\"kelto:datamode_type\">time_history</tag>", "<tag id=\"kelto:data_bits\">16</tag>",
          "<tag id=\"kelto:data_format\">int</tag>", "<tag id=\"kelto:input_channel\">CH1</tag>",
          "<tag id=\"core:description\">Front &amp; rear</tag>", "<tag id=\"qem:CalDate\">2026-01-01</tag>",
          "<tag id=\"qem:Foo\">bar</tag>", "<tag id=\"core:sample_rate\">100</tag>",
          "<tag id=\"core:schema\">kelto:sequential</tag>",
          "<dim index=\"0\">\n   <tag id=\"core:label\">Time</tag>\n   <tag id=\"core:units\">secs</tag>\n"
          "   <xform scale=\"0.01\" offset=\"0\"/>",
          // Integer output with a calibration: the calibration is the value transform.
          "<dim index=\"1\">\n   <tag id=\"core:label\">CH1</tag>\n   <tag id=\"core:units\">V</tag>\n"
          "   <xform scale=\"2\" offset=\"1\"/>\n   <data decoder=\"2\" v=\"1\"/>\n   <tag id=\"core:range_min\">-10</tag>\n"
          "   <tag id=\"core:range_max\">10</tag>"},
         {"VB_Gain", "CalSlope", "CalIntercept", "NumIDs", "qem:Prefix", "qem:SampleRate", "qem:Units_1",
          "qem:FS_", "dim index=\"2\""}},
        {"TH1@CH2",
         {"<tag id=\"kelto:data_bits\">16</tag>", "<xform scale=\"0.5\" offset=\"-1\"/>\n   <data decoder=\"2\" v=\"1\"/>"},
         {}},
        {"PV1@CH2",
         {"<tag id=\"kelto:datamode_type\">peak_valley</tag>",
          "<dim index=\"0\">\n   <tag id=\"core:label\">PV Sequence</tag>\n   <xform scale=\"1\" offset=\"0\"/>\n"
          "   <data decoder=\"2\" v=\"0\"/>"},
         {"secs"}},
        {"RF1@CH1",
         {"<tag id=\"kelto:datamode_type\">rainflow/range_only</tag>", "<tag id=\"kelto:data_bits\">32</tag>",
          "<tag id=\"kelto:data_format\">uint</tag>", "<tag id=\"core:schema\">kelto:rainflow</tag>",
          "<dim index=\"0\">\n   <tag id=\"core:label\">Cycles</tag>\n   <data decoder=\"4\" v=\"0\"/>\n  </dim>",
          "<dim index=\"1\">\n   <tag id=\"core:description\">Axis 0 Bin Min (CH1)</tag>\n"
          "   <tag id=\"core:units\">V</tag>\n   <data decoder=\"4\" v=\"1\"/>\n"
          "   <xform index_ch=\"4\" index_dim=\"1\"/>\n   <tag id=\"core:label\">Range CH1</tag>\n"
          "   <tag id=\"qem:ID_1\">CH1</tag>\n   <tag id=\"qem:ChanDataType\">32</tag>\n"
          "   <tag id=\"qem:SampleRate\">100</tag>\n   <tag id=\"kelto:range_min\">-10</tag>\n"
          "   <tag id=\"kelto:range_max\">10</tag>\n   <tag id=\"core:description\">Front &amp; rear</tag>\n"
          "   <tag id=\"qem:CalDate\">2026-01-01</tag>\n   <tag id=\"qem:Prefix\">AI</tag>\n"
          "   <tag id=\"qem:Foo\">bar</tag>\n  </dim>",
          "<dim index=\"2\">\n   <tag id=\"core:description\">Axis 0 Bin Max (CH1)</tag>\n"
          "   <tag id=\"core:units\">V</tag>\n   <data decoder=\"4\" v=\"1\"/>\n"
          "   <xform index_ch=\"4\" index_dim=\"2\"/>\n   <tag id=\"core:label\">Range CH1</tag>\n  </dim>"},
         {"dim index=\"3\""}},
        {"TL1",
         {"<tag id=\"kelto:datamode_type\">time_at_level</tag>", "<tag id=\"core:schema\">kelto:histogram</tag>",
          "<tag id=\"core:label\">Counts</tag>", "Axis 1 Bin Min (CH2)", "Axis 2 Bin Max (CH3)",
          "<data decoder=\"5\" v=\"3\"/>", "dim index=\"6\""},
         {"dim index=\"7\""}},
        {"ML1@CH3",
         {"<tag id=\"core:schema\">kelto:message</tag>",
          "<dim index=\"0\">\n   <tag id=\"core:label\">Time</tag>\n   <tag id=\"core:units\">secs</tag>\n"
          "   <xform scale=\"0.0001\" offset=\"0\"/>"},
         {"core:sample_rate"}},
        {"BR1@CH1",
         {"<tag id=\"core:schema\">kelto:burst</tag>", "<xform scale=\"0.01\" offset=\"0\"/>",
          "<dim index=\"2\">\n   <tag id=\"core:label\">Burst Index</tag>\n   <xform scale=\"1\" offset=\"0\"/>\n"},
         {}},
        {"HERE@CH3", {"<tag id=\"kelto:data_format\">uint</tag>"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string el = channel_element(xml, c.name);
        ASSERT_NE(el, "<none>") << xml;
        for (const auto &s : c.has)
            EXPECT_NE(el.find(s), std::string::npos) << "missing: " << s << "\nin:\n" << el;
        for (const auto &s : c.lacks)
            EXPECT_EQ(el.find(s), std::string::npos) << "unexpected: " << s << "\nin:\n" << el;
    }
    EXPECT_EQ(channel_element(xml, "BW1@CH1"), "<none>");
    // BW1's type has no output and OT1 belongs to another node, so neither gets a channel.
    EXPECT_EQ(channel_element(xml, "OT1@CH1"), "<none>");
    // One bin table channel; one bin edge channel per histogram axis: RF1 one, TL1 three.
    EXPECT_EQ(count_of(xml, "private=\"bin\""), 1u + 1u + 3u);
    EXPECT_EQ(count_of(xml, "Generic histogram bin min/max values lookup table"), 1u);
    EXPECT_NE(xml.find("name=\"TL1#bin_2\" private=\"bin\"/>"), std::string::npos);
    // Channel records: one per base channel, ids after the bin channels they follow.
    std::vector<std::string> names;
    // The writer's channel records hold only the base channels, in setup order. Bin channels are
    // not among them.
    for (int i = 0; i < f_->channel_count; ++i)
        names.push_back(f_->channels[i].name);
    EXPECT_EQ(names, (std::vector<std::string>{"TH1@CH1", "TH1@CH2", "PV1@CH2", "RF1@CH1", "TL1", "ML1@CH3",
                                               "BR1@CH1", "HERE@CH3"}));
}

// The first axis of a sequential or burst channel: what it counts depends on the type,
// on a time history's trigger and, for slices, on whether the channel is the master.
TEST_F(Decoders, FirstAxisOfSequentialChannels) {
    const std::string secs = "   <tag id=\"core:units\">secs</tag>\n";
    const struct {
        const char *id, *prefix;
        KV keys;
        const char *channel;
        std::string dim0;  // label, units and transform of dimension 0
    } cases[] = {
        {"A1", "MS_TIMHIS", {{"InputCh_1", "CH1"}}, "A1@CH1",
         "   <tag id=\"core:label\">Time</tag>\n" + secs + "   <xform scale=\"0.01\" offset=\"0\"/>\n"},
        {"A2", "MS_TIMHIS", {{"InputCh_1", "CH1"}, {"TrigCond", "Always On"}}, "A2@CH1",
         "   <tag id=\"core:label\">Time</tag>\n" + secs + "   <xform scale=\"0.01\" offset=\"0\"/>\n"},
        {"A3", "MS_TIMHIS", {{"InputCh_1", "CH1"}, {"TrigCond", "Level"}}, "A3@CH1",
         "   <tag id=\"core:label\">Collection Time</tag>\n" + secs + "   <xform scale=\"0.01\" offset=\"0\"/>\n"},
        {"A4", "MS_PVSLICE", {{"InputCh_1", "CH1"}, {"InputCh_2", "CH2"}}, "A4@CH1",
         "   <tag id=\"core:label\">PV Sequence</tag>\n   <xform scale=\"1\" offset=\"0\"/>\n"},
        {"A4", "MS_PVSLICE", {{"InputCh_1", "CH1"}, {"InputCh_2", "CH2"}}, "A4@CH2",
         "   <tag id=\"core:label\">PV Slave</tag>\n   <xform scale=\"1\" offset=\"0\"/>\n"},
        {"A5", "MS_EVSLICE", {{"InputCh_1", "CH2"}, {"InputCh_2", "CH1"}}, "A5@CH1",
         "   <tag id=\"core:label\">PV Slave</tag>\n   <xform scale=\"1\" offset=\"0\"/>\n"},
        {"A6", "MS_PEKVAL", {{"InputCh_1", "CH1"}}, "A6@CH1",
         "   <tag id=\"core:label\">PV Sequence</tag>\n   <xform scale=\"1\" offset=\"0\"/>\n"},
        {"A7", "MS_BRSHIS", {{"InputCh_1", "CH2"}}, "A7@CH2",
         "   <tag id=\"core:label\">Time</tag>\n" + secs + "   <xform scale=\"0.01\" offset=\"0\"/>\n"},
    };
    // CH1 uses the helper's default type and CH2 type 784.
    std::vector<Section> setup = {channel("ChanItem_1", "CH1"), channel("ChanItem_2", "CH2", 784)};
    for (const auto &c : cases)
        setup.push_back(dm_section(c.id, c.prefix, c.keys));
    use_setup(setup);
    ASSERT_TRUE(e_yub_write_datamodes(f_));
    std::string xml = metadata();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.channel);
        std::string el = channel_element(xml, c.channel);
        ASSERT_NE(el, "<none>") << xml;
        EXPECT_NE(el.find("<dim index=\"0\">\n" + c.dim0), std::string::npos) << el;
    }
}

TEST_F(Decoders, BinEdgeTablesReadBack) {
    use_setup(full_setup());
    ASSERT_TRUE(e_yub_write_datamodes(f_));
    View v(path_);
    ASSERT_NE(v.file, nullptr);
    yub_Decoder *bins = yub_file_decoder(v.file, f_->bin_decoder);
    ASSERT_NE(bins, nullptr);
    std::map<std::string, std::vector<std::vector<double>>> got;
    yub_Iterator *it = yub_get_all_channels(v.file);
    while (auto *ch = static_cast<yub_Channel *>(yub_iterator_next(it))) {
        const yub_XmlElement *el = yub_channel_xml(ch);
        const char *group = yub_xml_get_attribute(el, "group");
        const char *base = yub_xml_get_attribute(el, "base");
        // Keeps only channels whose base is the shared bin table channel, which are the edge
        // channels, each with its own group.
        if (!group || !base || std::stol(base) != f_->bin_channel)
            continue;
        size_t len = 0;
        uint8_t *bytes = yub_file_group_bytes(v.file, uint32_t(std::stoul(group)), &len);
        ASSERT_NE(bytes, nullptr);
        auto &rows = got[yub_get_name(ch)];
        auto collect = [](void *user, const yub_Sample *s) -> int {
            static_cast<std::vector<std::vector<double>> *>(user)->push_back({s->v[0], s->v[1], s->v[2]});
            return 0;
        };
        // The row count is not checked here; the rows are compared below.
        yub_decoder_run(bins, bytes, len, collect, &rows);
        free(bytes);
    }
    yub_release(it);
    yub_release(bins);
    const double inf = INFINITY;
    // Each row is index, lower edge and upper edge. Open end bins run to -inf and +inf, so RF1's 4
    // bins give 6 rows and TL1's axis 1 with 3 bins gives 5.
    EXPECT_EQ(got["RF1@CH1#bin_0"], (std::vector<std::vector<double>>{
                                        {0, -inf, 0}, {1, 0, 25}, {2, 25, 50}, {3, 50, 75}, {4, 75, 100}, {5, 100, inf}}));
    EXPECT_EQ(got["TL1#bin_1"], (std::vector<std::vector<double>>{
                                    {0, -inf, 0}, {1, 0, 1}, {2, 1, 2}, {3, 2, 3}, {4, 3, inf}}));
    // RF1's one edge channel plus TL1's three.
    EXPECT_EQ(got.size(), 4u);
}

TEST_F(Decoders, FaultsOfADataMode) {
    const struct {
        const char *what;
        Section dm;
        const char *message;
        uint32_t flag;
    } cases[] = {
        {"unknown type", dm_section("UK1", "MS_FOO", {{"InputCh_1", "CH1"}}), "Unknown Datamode: UK1 (FOO)",
         E_YUB_ERR_BAD_REQUEST},
        {"histogram without bins", dm_section("RF2", "MS_RANFLW", {{"InputCh_1", "CH1"}, {"Mode", "Range Only"}}),
         "Datamode RF2: hist returned NULL", E_YUB_ERR_BAD_REQUEST},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cap().log.clear();
        cap().flags.clear();
        use_setup({channel("ChanItem_1", "CH1"), c.dm});
        // The return value is not checked; only the log and flags are.
        e_yub_write_datamodes(f_);
        EXPECT_NE(cap().log.find(c.message), std::string::npos) << cap().log;
        EXPECT_NE(std::find(cap().flags.begin(), cap().flags.end(), c.flag), cap().flags.end());
    }
    // The unknown type still got its channel, with its name tags but no type tag.
    std::string el = channel_element(metadata(), "UK1@CH1");
    EXPECT_NE(el.find("kelto:datamode_name"), std::string::npos);
    EXPECT_EQ(el.find("kelto:datamode_type"), std::string::npos);
    // Without a known type, no dimension is written.
    EXPECT_EQ(el.find("<dim"), std::string::npos);

    // A metadata buffer that could not grow loses the data mode's description: that is
    // reported as an output problem, which also stops every later block write.
    cap().log.clear();
    cap().flags.clear();
    use_setup({channel("ChanItem_1", "CH1"), dm_section("TH9", "MS_TIMHIS", {{"InputCh_1", "CH1"}})});
    // The overflow makes the data mode's metadata fail to append.
    f_->slots[f_->xml_slot].buf.overflow = 1;
    e_yub_datamode_metadata(f_, data_item("TH9"));
    EXPECT_NE(cap().log.find("Error (Data Output Problem) [yubdatamodes:"), std::string::npos) << cap().log;
    EXPECT_NE(cap().log.find("]: Output error in datamode: TH9 (TIMHIS)\n"), std::string::npos) << cap().log;
    // The flag is expected next to the output problem message, and output_error is set along with
    // it.
    EXPECT_NE(std::find(cap().flags.begin(), cap().flags.end(), 0x40000u), cap().flags.end());
    EXPECT_EQ(f_->output_error, 1);
}

} // namespace

namespace {

// A new file made by the writer's open carries the data mode metadata of its setup.
TEST_F(Decoders, OpenWritesTheDataModes) {
    std::string text = setup_text({channel("ChanItem_1", "CH1"),
                                   dm_section("TH1", "MS_TIMHIS", {{"InputCh_1", "CH1"}, {"DataType", "Int16"}})});
    // The writer's open builds a new file from the setup text, including its data mode metadata.
    e_YubFile *g = e_yub_open(nullptr, "setup A", "/hd/yub", text.data(), text.size());
    ASSERT_NE(g, nullptr) << cap().log;
    ASSERT_EQ(g->channel_count, 1);
    EXPECT_STREQ(g->channels[0].name, "TH1@CH1");
    // The path of the written file is read from the writer's settings before the writer is freed.
    std::string path = e_yub_setting(g, "yub_base_file");
    e_yub_free(g);
    View v(path);
    ASSERT_NE(v.file, nullptr);
    bool found = false;
    yub_Iterator *it = yub_get_all_channels(v.file);
    while (auto *ch = static_cast<yub_Channel *>(yub_iterator_next(it)))
        found = found || (yub_get_name(ch) && std::string(yub_get_name(ch)) == "TH1@CH1");
    yub_release(it);
    EXPECT_TRUE(found);
    // Decoder 2 is the first registered after the standard ones, here the one for TH1.
    yub_Decoder *d = yub_file_decoder(v.file, 2);
    EXPECT_NE(d, nullptr);
    yub_release(d);
}

} // namespace
