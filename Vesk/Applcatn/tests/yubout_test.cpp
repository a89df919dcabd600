// Yub data mode outputs on the application's frames, data nodes, module slots and
// profiles: channels and their data groups, input transforms and the full-scale rule,
// appending with the count prefix, the stop on a full medium, and data of every output
// kind read back through our Yub reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "vesk/testing/yubdm_test_util.h"
#include "applcatn/frame.h"
#include "applcatn/node.h"
#include "applcatn/prof.h"
#include "applcatn/slots.h"
#include "applcatn/yub_hooks.h"

using namespace yubdmtest;

namespace {

// A sequential kind as the data modes write it: every input converted and appended.
int seq_setup(e_YubFile *f, void *slot, void *profile) {
    e_YubDatamode *dm = e_yub_datamode_new(f, slot, profile);
    if (!dm)
        return 0;
    // Stays -1 unless the profile carries a "test.size" key; BlockWrittenAtAnExactFill passes 16
    // and DiskFullStopsEachOutputOnce passes 24 to get small blocks.
    int size = -1;
    if (const char *s = prof_get(static_cast<Profile *>(profile), "test.size"))
        size = atoi(s);
    // Adds channels at indices 0, 1, 2, … until add_channel returns false, and writes each
    // channel's transform as soon as it is added. With inputs on nodes 0 and 1 this gives the two
    // channels that SequentialDataReadsBack checks.
    for (int i = 0; e_yub_datamode_add_channel(dm, i, size); ++i)
        e_yub_datamode_write_xform(dm, &dm->channels[i]);
    // The data mode's consume_input flag is the setup's result; attach in the fixture stores it in
    // result_.
    return dm->consume_input;
}
int seq_write(e_YubDatamode *dm, void *queue) {
    // Fills each channel's conv array and conv_count from the frames in the queue before anything
    // is appended.
    e_yub_datamode_convert_input_frames(dm, queue);
    for (int c = 0; c < dm->channel_count; ++c) {
        e_YubDmChannel &ch = dm->channels[c];
        // in_count grows before the append, so the input sample count includes samples that an
        // append on a full medium drops.
        ch.in_count += ch.conv_count;
        e_yub_datamode_append(dm, c, ch.conv, ch.conv_count);
    }
    // Checked after every round of appends; in DiskFullStopsEachOutputOnce this replaces a stopped
    // data mode's write op and logs the stop once.
    e_yub_datamode_output_full(dm);
    return dm->consume_input;
}
// Finishing does no work of its own and only passes consume_input back.
int seq_finish(e_YubDatamode *dm) { return dm->consume_input; }
const e_YubOutputOps kSeqOps = {seq_setup, seq_write, seq_finish};

// A one-axis histogram kind: the block is laid out once, the counts grow in place.
int hist_setup(e_YubFile *f, void *slot, void *profile) {
    e_YubDatamode *dm = e_yub_datamode_new(f, slot, profile);
    if (!dm)
        return 0;
    // The histogram is laid out from the data mode's own profile section on axis 0.
    e_YubHistogram *h = e_yub_histogram_setup(f, dm->section, 0);
    // Channel 0 is sized to the whole histogram block, so one block holds it. A failed setup or a
    // refused channel frees the histogram and gives no output.
    if (!h || !e_yub_datamode_add_channel(dm, 0, int(e_yub_histogram_block_len(h)))) {
        e_yub_histogram_free(h);
        return 0;
    }
    // Stored on the channel so hist_write finds the same histogram on every call.
    dm->channels[0].hist = h;
    return dm->consume_input;
}
int hist_write(e_YubDatamode *dm, void *queue) {
    e_yub_datamode_convert_input_frames(dm, queue);
    e_YubDmChannel &ch = dm->channels[0];
    e_YubBuf *b = e_yub_group_buf(dm->file, ch.group_slot);
    // The block is written only while the group buffer is empty, which is the first write after a
    // flush. Later calls only change the counts already in the buffer.
    if (b && b->used == 0)
        e_yub_histogram_write(dm, ch.hist, &ch, uint32_t(e_yub_histogram_block_len(ch.hist)));
    ch.in_count += ch.conv_count;
    // The converted samples are binned into the counts inside buffer b, starting at offset 0.
    e_yub_histogram_add_1d(dm, ch.hist, &ch, e_yub_histogram_counts(b, 0, ch.hist));
    return dm->consume_input;
}
const e_YubOutputOps kHistOps = {hist_setup, hist_write, seq_finish};

// One row per decoded sample with its values. raw gets one entry only for samples that carry raw
// bytes, such as message log text.
struct Decoded {
    std::vector<std::vector<double>> rows;
    std::vector<std::string> raw;
};

class YubOut : public DmFixture {
protected:
    void SetUp() override {
        DmFixture::SetUp();
        // The application's frame hooks, with the captured services of the fixture.
        app_install_yub_services();
        install(services_);
        // The count is reset so that exactly these four nodes (0 to 3) make up the table.
        node_reset_count();
        for (int i = 0; i < 4; ++i)
            node_allocate();
        ASSERT_EQ(node_table_create(), 1);
        for (int i = 0; i < 4; ++i) {
            // Every node starts with the identity transform. The second argument uses the same
            // type codes as the channel sections.
            DataNode *n = node_get(i, 32);
            n->scale = 1.0f;
            n->offset = 0.0f;
        }
        // The header is written only after the node table exists.
        ASSERT_TRUE(e_yub_write_header(f_));
    }
    void TearDown() override {
        // Modules are released before the file and the node table they use.
        for (auto &m : modules_) {
            frame_free_subscriptions(&m.slot);
            list_free(m.slot.work);
            prof_delete(m.profile);
        }
        e_yub_free(f_);
        f_ = nullptr;
        node_table_free();
        node_reset_count();
        DmFixture::TearDown();
    }
    // One attached data mode: its slot, its profile and the data mode pointer that attach fills
    // in.
    struct Module {
        ModuleSlot slot{};
        Profile *profile = nullptr;
        e_YubDatamode *dm = nullptr;
    };
    // The standard channels: CH1 float32 -10..10 on node 0, CH2 int16 on node 1 (scale
    // 0.5, offset 1), CH3 uint8 on node 2.
    std::vector<Section> channels() {
        // Node 1's transform (scale 0.5, offset 1) is what Hysteresis divides by and what
        // SequentialDataReadsBack expects as CH2's xform.
        node_get(1, 784)->scale = 0.5f;
        node_get(1, 784)->offset = 1.0f;
        // Only re-types node 2; the returned node is not needed.
        node_get(2, 264);
        return {channel("ChanItem_1", "CH1"), channel("ChanItem_2", "CH2", 784), channel("ChanItem_3", "CH3", 264)};
    }
    void load(std::vector<Section> dms) {
        // The standard channel sections come before the data mode sections, so every dm_section
        // can name CH1 to CH3.
        std::vector<Section> all = channels();
        for (auto &d : dms)
            all.push_back(d);
        use_setup(all);
        ASSERT_TRUE(e_yub_write_datamodes(f_));
    }
    // A module of the data mode with its inputs on the given nodes, attached to the file.
    Module &attach(const std::string &id, const e_YubOutputOps *ops, std::vector<int> nodes,
                   std::map<std::string, std::string> extra = {}) {
        modules_.emplace_back();
        Module &m = modules_.back();
        m.slot.self = &m.slot;
        m.slot.work = list_new();
        m.profile = prof_new();
        prof_set(m.profile, "ID", id.c_str());
        // Node indices go into the profile as inode.0, inode.1, … in the order given.
        for (size_t i = 0; i < nodes.size(); ++i)
            prof_set(m.profile, ("inode." + std::to_string(i)).c_str(), std::to_string(nodes[i]).c_str());
        for (auto &kv : extra)
            prof_set(m.profile, kv.first.c_str(), kv.second.c_str());
        // attach fills m.dm, and result_ keeps the return value for the tests to check.
        result_ = e_yub_datamode_attach(f_, ops, &m.dm, &m.slot, m.profile);
        return m;
    }
    // The tests call start_run, then attach, then channels_done, then publish or append, then
    // end_run.
    void start_run(int run) {
        ASSERT_TRUE(e_yub_test_start(f_, run));
        ASSERT_TRUE(e_yub_test_groups(f_));
    }
    void channels_done() {
        e_yub_test_channels(f_);
        e_yub_test_start_done(f_);
    }
    void end_run() {
        e_yub_test_stop_begin(f_);
        e_yub_test_stop(f_);
        // Data mode pointers are cleared after the stop, so tests read anything they need, such as
        // channel ids, before end_run.
        for (auto &m : modules_)
            m.dm = nullptr;
    }
    template <class T>
    void publish(int node, std::vector<T> v) {
        // The frame is sized to the vector: one sample slot of sizeof(T) bytes per element.
        DataFrame *fr = frame_new(uint32_t(v.size()), sizeof(T), 0);
        memcpy(fr->samples, v.data(), v.size() * sizeof(T));
        fr->count = uint32_t(v.size());
        // Passing 0 as the type leaves the node's type as it is.
        frame_publish(node_get(node, 0), fr);
    }
    // The run loop's step: one frame of each input into the work list, then the write.
    int run_module(Module &m) {
        // Takes at most one frame from each subscription's queue, like one step of the run loop.
        for (FrameSubscription *s = m.slot.first_sub; s; s = s->module_next)
            if (void *fr = list_pop(s->queue))
                list_append(m.slot.work, fr);
        int r = m.dm->ops.write(m.dm, m.slot.work);
        // The write must consume every frame in the work list; a frame left there fails the test.
        EXPECT_EQ(list_first(m.slot.work), nullptr) << "frames left in the work list";
        return r;
    }
    // Runs the decoder of the base channel over the data group of a run's channel.
    Decoded decode(const std::string &base_name, int run) {
        Decoded out;
        View v(data_path());
        EXPECT_NE(v.file, nullptr);
        if (!v.file)
            return out;
        long group = -1, decoder = -1;
        // A run's data group is found through the channel element named "<base>.RN_<run>". The
        // decoder comes from the base channel's element.
        std::string run_name = base_name + ".RN_" + std::to_string(run);
        const yub_XmlElement *base_el = nullptr;
        for (const yub_XmlElement *e = yub_xml_walk_next(v.file, nullptr); e; e = yub_xml_walk_next(v.file, e)) {
            const char *name = yub_xml_get_attribute(e, "name");
            if (strcmp(yub_xml_get_name(e), "ch") == 0 && name && run_name == name)
                group = std::stol(yub_xml_get_attribute(e, "group"));
            if (strcmp(yub_xml_get_name(e), "ch") == 0 && name && base_name == name)
                base_el = e;
            // Only the first "data" element after the base channel is used, because decoder stops
            // being negative once set.
            if (base_el && decoder < 0 && strcmp(yub_xml_get_name(e), "data") == 0) {
                // Walking up the parents accepts a "data" element only when it lies inside the
                // base channel's element, not in a later channel.
                for (const yub_XmlElement *p = e; p; p = yub_xml_parent(p))
                    if (p == base_el)
                        decoder = std::stol(yub_xml_get_attribute(e, "decoder"));
            }
        }
        EXPECT_GE(group, 0) << run_name;
        EXPECT_GE(decoder, 0) << base_name;
        yub_Decoder *d = yub_file_decoder(v.file, decoder);
        if (!d)
            return out;
        // Blocks of other groups are skipped, so rows collect every block of this run's group in
        // file order.
        for (size_t i = 0; i < yub_file_block_count(v.file); ++i) {
            if (long(yub_file_block(v.file, i)->group) != group)
                continue;
            size_t len = 0;
            const uint8_t *p = yub_file_block_payload(v.file, i, &len);
            auto collect = [](void *user, const yub_Sample *s) -> int {
                auto *o = static_cast<Decoded *>(user);
                o->rows.emplace_back(s->v, s->v + s->count);
                if (s->raw)
                    o->raw.emplace_back(reinterpret_cast<const char *>(s->raw), s->raw_len);
                return 0;
            };
            EXPECT_GE(yub_decoder_run(d, p, len, collect, &out), 0);
        }
        yub_release(d);
        return out;
    }
    // A std::list keeps the Module references that attach returns valid when later modules are
    // added.
    std::list<Module> modules_;
    int result_ = -1;
};

TEST_F(YubOut, SequentialDataReadsBack) {
    load({dm_section("TH1", "MS_TIMHIS", {{"InputCh_1", "CH1"}, {"InputCh_2", "CH2"}, {"DataType", "Int16"}})});
    f_->wud_off = 1;  // the output consumes the frames itself
    start_run(1);
    Module &m = attach("TH1", &kSeqOps, {0, 1});
    ASSERT_NE(m.dm, nullptr);
    EXPECT_EQ(result_, 1);
    ASSERT_EQ(m.dm->channel_count, 2);
    EXPECT_EQ(m.slot.input_count, 2u);
    channels_done();
    // Six values sent as two frames of three; the decoded index column runs 0 to 5 across both
    // frames.
    const std::vector<float> ch1 = {-10, -2.5f, 0, 3.25f, 10, 9.999f};
    const std::vector<int16_t> ch2 = {-7, 0, 7, 32767, -32768, 1};
    for (int blk = 0; blk < 2; ++blk) {
        publish<float>(0, std::vector<float>(ch1.begin() + 3 * blk, ch1.begin() + 3 * blk + 3));
        publish<int16_t>(1, std::vector<int16_t>(ch2.begin() + 3 * blk, ch2.begin() + 3 * blk + 3));
        EXPECT_EQ(run_module(m), 1);
    }
    EXPECT_EQ(m.dm->channels[0].out_count, 6u);
    const std::string id1 = std::to_string(m.dm->channels[0].id), id2 = std::to_string(m.dm->channels[1].id);
    end_run();

    // The float channel went in as int16 at full scale; its transform gives the volts back.
    std::string xml = metadata();
    // Full-scale gain for CH1's -10..10 span into int16. g is about 3094.76, and 1/g is the
    // 0.0003231272978 xform scale checked below. For example, 10 V is stored as about 30948
    // counts.
    const double g = 65536.0 * 17 / 18 / 20;
    Decoded a = decode("TH1@CH1", 1);
    ASSERT_EQ(a.rows.size(), ch1.size());
    for (size_t i = 0; i < ch1.size(); ++i) {
        // The first column is the sample index, counted across all blocks of the run.
        EXPECT_EQ(a.rows[i][0], double(i));
        EXPECT_NEAR(a.rows[i][1] / g, ch1[i], 0.5 / g + 1e-6) << i;
    }
    Decoded b = decode("TH1@CH2", 1);
    ASSERT_EQ(b.rows.size(), ch2.size());
    for (size_t i = 0; i < ch2.size(); ++i)
        EXPECT_EQ(b.rows[i][1], ch2[i]) << i;
    EXPECT_NE(xml.find("<xform ch=\"" + id1 + "\" dim=\"1\" scale=\"0.0003231272978\" offset=\"0\"/>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<xform ch=\"" + id2 + "\" dim=\"1\" scale=\"0.5\" offset=\"1\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<tag ch=\"" + id1 + "\" id=\"core:input_samples\">6</tag>"), std::string::npos);
    EXPECT_NE(xml.find("<tag ch=\"" + id2 + "\" id=\"core:output_samples\">6</tag>"), std::string::npos);
}

TEST_F(YubOut, Transforms) {
    const struct {
        const char *what;
        const char *channel;
        const char *data_type;
        float out_scale, out_offset;
        const char *xform;  // null: none written
    } cases[] = {
        {"float32 to int16 at full scale", "CH1", "Int16", float(65536.0 * 17 / 18 / 20), 0.0f,
         "dim=\"1\" scale=\"0.0003231272978\" offset=\"0\"/>"},
        {"float32 0..10 to int8", "CH4", "Int8", float(256.0 * 17 / 18 / 10), float(-10 * (256.0 * 17 / 18 / 10) / 2),
         "dim=\"1\" scale=\"0.04136029412\" offset=\"5\"/>"},
        {"float32 stays float", "CH1", "Float32", 1.0f, 0.0f, nullptr},
        {"float32 to int16 without a range", "CH5", "Int16", 1.0f, 0.0f, nullptr},
        {"int16 takes the node's transform", "CH2", "Int16", 1.0f, 0.0f, "dim=\"1\" scale=\"0.5\" offset=\"1\"/>"},
        {"uint8 with the identity writes nothing", "CH3", "Int16", 1.0f, 0.0f, nullptr},
    };
    std::vector<Section> dms;
    int k = 0;
    for (const auto &c : cases)
        dms.push_back(dm_section("T" + std::to_string(k++), "MS_TIMHIS", {{"InputCh_1", c.channel}, {"DataType", c.data_type}}));
    dms.push_back(channel("ChanItem_4", "CH4", 32, {}));
    dms.back().keys[4].second = "0";  // FS_Min_1 0, FS_Max_1 10
    // CH5 has no full-scale keys, so its float data keeps scale 1 and no xform even though Int16
    // is asked for.
    dms.push_back(Section{"ChanItem_5", {{"ID_1", "CH5"}, {"ChanDataType", "32"}, {"SampleRate", "10"}}});
    load(dms);
    start_run(1);
    // Node per case, in table order: CH4 is read from node 3, CH2 from node 1 and CH3 from node 2.
    const int nodes[] = {0, 0, 0, 3, 1, 2};
    k = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Writes out the pending XML, so pending() then holds only the text this attach adds; the
        // "no xform" cases depend on that.
        e_yub_write_block(f_, f_->xml_slot);
        Module &m = attach("T" + std::to_string(k), &kSeqOps, {nodes[k]});
        ++k;
        ASSERT_NE(m.dm, nullptr);
        ASSERT_EQ(m.dm->channel_count, 1);
        EXPECT_FLOAT_EQ(m.dm->channels[0].out.scale, c.out_scale);
        EXPECT_NEAR(m.dm->channels[0].out.offset, c.out_offset, 1e-3);
        std::string text = pending();
        if (c.xform)
            EXPECT_NE(text.find("<xform ch=\"" + std::to_string(m.dm->channels[0].id) + "\" " + c.xform),
                      std::string::npos)
                << text;
        else
            EXPECT_EQ(text.find("<xform"), std::string::npos) << text;
    }
}

TEST_F(YubOut, Hysteresis) {
    load({dm_section("P1", "MS_PEKVAL", {{"InputCh_1", "CH2"}, {"InputCh_2", "CH1"}, {"Hyst", "2"}}),
          dm_section("P2", "MS_PEKVAL", {{"InputCh_1", "CH2"}})});
    start_run(1);
    Module &m = attach("P1", &kSeqOps, {1, 0});
    ASSERT_NE(m.dm, nullptr);
    EXPECT_DOUBLE_EQ(e_yub_datamode_hysteresis(m.dm, &m.dm->channels[0]), 4.0);  // 2 / 0.5 raw steps
    EXPECT_DOUBLE_EQ(e_yub_datamode_hysteresis(m.dm, &m.dm->channels[1]), 2.0);  // float: as given
    // Without a Hyst key the hysteresis is 0.
    Module &n = attach("P2", &kSeqOps, {1});
    EXPECT_DOUBLE_EQ(e_yub_datamode_hysteresis(n.dm, &n.dm->channels[0]), 0.0);
    // An integer channel whose node is missing is reported and gets the identity.
    Module &o = attach("P2", &kSeqOps, {});
    // Cleared here so that only the flag from this hysteresis call is compared.
    cap().flags.clear();
    EXPECT_DOUBLE_EQ(e_yub_datamode_hysteresis(o.dm, &o.dm->channels[0]), 0.0);
    EXPECT_NE(cap().log.find("e_yub_get_input_transform(sdm=P2, ch=P2@CH2), NULL inode"), std::string::npos);
    EXPECT_EQ(cap().flags, std::vector<uint32_t>{E_YUB_ERR_INTERNAL});
}

TEST_F(YubOut, BlockWrittenAtAnExactFill) {
    load({dm_section("S1", "MS_TIMHIS", {{"InputCh_1", "CH1"}})});
    start_run(1);
    // 8 bytes of count and room for exactly two float32 samples.
    Module &m = attach("S1", &kSeqOps, {0}, {{"test.size", "16"}});
    ASSERT_NE(m.dm, nullptr);
    channels_done();
    const float a[2] = {1.5f, -2.5f}, b[1] = {4.0f}, c[3] = {5, 6, 7};
    ASSERT_NE(e_yub_datamode_append(m.dm, 0, a, 2), nullptr);
    e_YubBuf *buf = e_yub_group_buf(f_, m.dm->channels[0].group_slot);
    // After two samples, 8 + 2·4 = 16 bytes: the block is exactly full but not yet written.
    EXPECT_EQ(buf->used, buf->capacity);
    uint64_t before = f_->end_offset;
    ASSERT_NE(e_yub_datamode_append(m.dm, 0, b, 1), nullptr);
    EXPECT_GT(f_->end_offset, before);  // the full block went out
    EXPECT_EQ(buf->used, 12u);          // the running count, then the new sample
    uint64_t count;
    memcpy(&count, buf->data + 12, 8);
    // The new block's count is the number of samples before it, so decoding continues at index 2.
    EXPECT_EQ(count, 2u);
    // Three samples never fit a 16-byte block: the channel's output stops.
    EXPECT_EQ(e_yub_datamode_append(m.dm, 0, c, 3), nullptr);
    EXPECT_EQ(f_->disk_full, 1);
    f_->disk_full = 0;
    end_run();
    Decoded d = decode("S1@CH1", 1);
    // The refused three-sample append adds nothing; indices run 0, 1, 2 across the two blocks.
    EXPECT_EQ(d.rows, (std::vector<std::vector<double>>{{0, 1.5}, {1, -2.5}, {2, 4}}));
}

TEST_F(YubOut, DiskFullStopsEachOutputOnce) {
    load({dm_section("D1", "MS_TIMHIS", {{"InputCh_1", "CH1"}}), dm_section("D2", "MS_TIMHIS", {{"InputCh_1", "CH3"}})});
    f_->wud_off = 1;
    start_run(1);
    // With 24-byte blocks, CH1's three floats per round overflow a block in the second round, so
    // writes start failing early.
    Module &m1 = attach("D1", &kSeqOps, {0}, {{"test.size", "24"}});
    Module &m2 = attach("D2", &kSeqOps, {2}, {{"test.size", "24"}});
    ASSERT_NE(m1.dm, nullptr);
    ASSERT_NE(m2.dm, nullptr);
    channels_done();
    // From here every block write fails with ENOSPC.
    cap().plan.mode = WritePlan::Enospc;
    cap().log.clear();
    cap().flags.clear();
    for (int round = 0; round < 4; ++round) {
        publish<float>(0, {1, 2, 3});
        publish<uint8_t>(2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        EXPECT_EQ(run_module(m1), 1);
        EXPECT_EQ(run_module(m2), 1);
    }
    EXPECT_EQ(f_->disk_full, 1);
    EXPECT_EQ(count_of(cap().log, "Output media full, stopping datamode D1\n"), 1u) << cap().log;
    EXPECT_EQ(count_of(cap().log, "Output media full, stopping datamode D2\n"), 1u);
    // One flag with this value is raised for both data modes together, not once for each.
    EXPECT_EQ(std::count(cap().flags.begin(), cap().flags.end(), 0x10000u), 1);
    // Stopped outputs still take their frames (ASan would see any left behind).
    EXPECT_NE(m1.dm->ops.write, kSeqOps.write);
    EXPECT_EQ(e_yub_datamode_output_full(m1.dm), 1);
    // Writes pass again and the crisis buffer is released before the stop runs.
    cap().plan.mode = WritePlan::Pass;
    e_yub_release_crisis_buffer(f_);
    end_run();
}

TEST_F(YubOut, HistogramReadsBack) {
    load({dm_section("TA", "MS_TAL_1D",
                     {{"InputCh_1", "CH1"}, {"BinType", "Evenly Divided"}, {"NumBins", "4"}, {"LoHistBound_1", "-10"},
                      {"HiHistBound_1", "10"}})});
    f_->wud_off = 1;
    start_run(1);
    Module &m = attach("TA", &kHistOps, {0});
    ASSERT_NE(m.dm, nullptr);
    channels_done();
    // The 4 bins between -10 and 10 are 5 wide, with bin 0 for underflow and bin 5 for overflow.
    publish<float>(0, {-20, -9, -1, 0, 4, 9.5f, 10, 30});
    run_module(m);
    publish<float>(0, {5, 5});
    run_module(m);
    end_run();
    Decoded d = decode("TA@CH1", 1);
    // (count, bin) for bins 0 (under) .. 5 (over)
    std::vector<std::vector<double>> want = {{1, 0}, {1, 1}, {1, 2}, {2, 3}, {3, 4}, {2, 5}};
    EXPECT_EQ(d.rows, want);
    std::string xml = metadata();
    // All 10 inputs count as output samples, the ones out of range included.
    EXPECT_NE(xml.find("id=\"core:output_samples\">10</tag>"), std::string::npos);
}

TEST_F(YubOut, MessageLogReadsBack) {
    load({dm_section("ML", "MS_MSGLOG", {{"InputCh_1", "CH3"}})});
    start_run(1);
    Module &m = attach("ML", &kSeqOps, {2});
    ASSERT_NE(m.dm, nullptr);
    channels_done();
    // Records: time step, size, bytes. The block's count prefix is the start time.
    const uint8_t rec[] = {5, 2, 'o', 'k', 0x81, 0x00, 1, '!'};
    ASSERT_NE(e_yub_datamode_append(m.dm, 0, rec, sizeof rec), nullptr);
    end_run();
    Decoded d = decode("ML@CH3", 1);
    ASSERT_EQ(d.rows.size(), 2u);
    EXPECT_EQ(d.rows[0][0], 5);
    // Times add up: 5 for the first record, then 5 + 128 for the second.
    EXPECT_EQ(d.rows[1][0], 5 + 128);
    EXPECT_EQ(d.raw, (std::vector<std::string>{"ok", "!"}));
}

TEST_F(YubOut, ChannelsKeepTheirBufferAcrossRuns) {
    load({dm_section("R1", "MS_TIMHIS", {{"InputCh_1", "CH1"}})});
    std::vector<long> groups, slots, ids;
    for (int run = 1; run <= 2; ++run) {
        start_run(run);
        Module &m = attach("R1", &kSeqOps, {0});
        ASSERT_NE(m.dm, nullptr);
        // The group slot is kept across runs, while the group number and channel id are new in
        // each run.
        slots.push_back(m.dm->channels[0].group_slot);
        groups.push_back(e_yub_group_number(f_, m.dm->channels[0].group_slot));
        ids.push_back(long(m.dm->channels[0].id));
        channels_done();
        const float x[1] = {float(run)};
        e_yub_datamode_append(m.dm, 0, x, 1);
        end_run();
    }
    EXPECT_EQ(slots[0], slots[1]);
    EXPECT_GT(groups[1], groups[0]);
    EXPECT_GT(ids[1], ids[0]);
    // Each run's single sample decodes from its own group at index 0.
    EXPECT_EQ(decode("R1@CH1", 1).rows, (std::vector<std::vector<double>>{{0, 1}}));
    EXPECT_EQ(decode("R1@CH1", 2).rows, (std::vector<std::vector<double>>{{0, 2}}));
}

TEST_F(YubOut, AttachWithoutOutput) {
    load({dm_section("N1", "MS_TIMHIS", {{"InputCh_1", "CH1"}})});
    // No file: no output; the result is the server's Wud-output-off switch.
    e_YubServices s = services_;
    s.output_switches = [](e_Server *, int *wud, int *yub) {
        *wud = 1;
        *yub = 1;
    };
    install(s);
    // A non-null marker, so the test can see attach write null into it.
    e_YubDatamode *dm = reinterpret_cast<e_YubDatamode *>(1);
    // With no file, attach returns the Wud switch (1 here) and leaves no data mode.
    EXPECT_EQ(e_yub_datamode_attach(nullptr, &kSeqOps, &dm, nullptr, nullptr), 1);
    EXPECT_EQ(dm, nullptr);
    // Yub output off: the no-output set, which frees the frames when it consumes them.
    f_->yub_off = 1;
    f_->wud_off = 1;
    Module &m = attach("N1", &kSeqOps, {0});
    EXPECT_EQ(result_, 1);
    ASSERT_NE(m.dm, nullptr);
    EXPECT_EQ(m.dm->no_output, 1);
    EXPECT_EQ(m.dm->consume_input, 1);
    EXPECT_EQ(m.dm->ops.write, e_yub_no_output_ops.write);
    EXPECT_EQ(m.dm->channel_count, 0);
    List *q = list_new();
    DataFrame *fr = frame_new(2, 4, 0);
    list_append(q, fr);
    // The no-output write empties the queue itself, so the frame is not freed here.
    EXPECT_EQ(m.dm->ops.write(m.dm, q), 1);
    EXPECT_EQ(list_first(q), nullptr);
    list_free(q);
    // Reset so the shared file is back to normal for teardown.
    f_->yub_off = 0;
}

TEST_F(YubOut, ChannelTypesThatCannotBeConverted) {
    std::vector<Section> dms = {dm_section("W1", "MS_TIMHIS", {{"InputCh_1", "CH1"}}),
                                dm_section("W2", "MS_TIMHIS", {{"InputCh_1", "CH9"}}),
                                channel("ChanItem_9", "CH9", 999)};
    load(dms);
    start_run(1);
    // CH1 says float32, but its node carries uint8 samples.
    node_get(3, 264);
    cap().flags.clear();
    Module &m = attach("W1", &kSeqOps, {3});
    ASSERT_NE(m.dm, nullptr);
    // The mismatch is logged and flagged, but the data mode is still created.
    EXPECT_NE(cap().log.find("Datamode W1: channel W1@CH1: node type 264, ChanDataType 32"), std::string::npos)
        << cap().log;
    EXPECT_EQ(cap().flags, std::vector<uint32_t>{E_YUB_ERR_BAD_REQUEST});
    List *q = list_new();
    DataFrame *fr = frame_new(1, 1, 0);
    fr->count = 1;
    static_cast<uint8_t *>(fr->samples)[0] = 7;
    list_append(q, fr);
    e_yub_datamode_convert_input_frames(m.dm, q);
    // Nothing is converted for the mismatched channel, and the frame stays in the queue for the
    // test to free.
    EXPECT_EQ(m.dm->channels[0].conv_count, 0u);
    frame_free(static_cast<DataFrame *>(list_pop(q)));
    list_free(q);
    // A type without converter: reported at set-up, and nothing is appended.
    Module &w = attach("W2", &kSeqOps, {0});
    ASSERT_NE(w.dm, nullptr);
    EXPECT_NE(cap().log.find("channel W2@CH9: sample types 999 to 999 cannot be converted"), std::string::npos);
    const uint8_t junk[4] = {};
    // An append on a channel whose type has no converter returns null.
    EXPECT_EQ(e_yub_datamode_append(w.dm, 0, junk, 1), nullptr);
}

// A kind may convert its inputs to another type: the converted array holds what the
// converter writes, wider or narrower than the input (a wider type overran it once).
TEST_F(YubOut, InputsConvertToAWiderAndANarrowerType) {
    load({dm_section("W1", "MS_TIMHIS", {{"InputCh_1", "CH2"}}), dm_section("N1", "MS_TIMHIS", {{"InputCh_1", "CH1"}})});
    start_run(1);
    struct Case {
        const char *id;
        int node;
        e_SampleType to;
        std::vector<uint8_t> in; // raw input samples
        uint32_t width;
        std::vector<double> want;
    };
    // Sized first and copied in place: gcc 12 at -O3 misreads a byte-range insert into a
    // growing vector as an overflow.
    auto bytes = [](auto... v) {
        // A fold sums the sizes of all values, so the vector is allocated once at its full length.
        std::vector<uint8_t> b((sizeof v + ... + 0));
        size_t at = 0;
        ((memcpy(b.data() + at, &v, sizeof v), at += sizeof v), ...);
        return b;
    };
    const Case cases[] = {
        {"W1", 1, E_SAMPLE_FLOAT64, bytes(int16_t(-3), int16_t(7), int16_t(32767), int16_t(-32768), int16_t(1)), 2,
         {-3, 7, 32767, -32768, 1}},
        {"N1", 0, E_SAMPLE_INT8, bytes(1.4f, -2.0f, 300.0f, -300.0f, 0.0f), 4, {1, -2, 127, -128, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        Module &m = attach(c.id, &kSeqOps, {c.node});
        ASSERT_NE(m.dm, nullptr);
        e_YubDmChannel &ch = m.dm->channels[0];
        ASSERT_EQ(e_yub_datamode_convert_to(&ch, c.to), 1);
        // Two frames, the second longer, so that the array grows once it holds samples.
        for (uint32_t n : {2u, uint32_t(c.want.size())}) {
            List *q = list_new();
            DataFrame *fr = frame_new(n, c.width, 0);
            memcpy(fr->samples, c.in.data(), size_t(n) * c.width);
            fr->count = n;
            list_append(q, fr);
            e_yub_datamode_convert_input_frames(m.dm, q);
            ASSERT_EQ(ch.conv_count, n);
            for (uint32_t i = 0; i < n; ++i) {
                double got = c.to == E_SAMPLE_FLOAT64 ? static_cast<const double *>(ch.conv)[i]
                                                      : static_cast<const int8_t *>(ch.conv)[i];
                EXPECT_EQ(got, c.want[i]) << i;
            }
            frame_free(static_cast<DataFrame *>(list_pop(q)));
            list_free(q);
        }
    }
}

TEST_F(YubOut, MissingFramesAndProfiles) {
    load({dm_section("M1", "MS_TIMHIS", {{"InputCh_1", "CH1"}, {"InputCh_2", "CH2"}})});
    start_run(1);
    // The module has two inputs but the queue below holds one frame, so the second input finds no
    // frame.
    Module &m = attach("M1", &kSeqOps, {0, 1});
    ASSERT_NE(m.dm, nullptr);
    cap().flags.clear();
    List *q = list_new();
    DataFrame *fr = frame_new(1, 4, 0);
    const float one = 1.0f;
    memcpy(fr->samples, &one, 4);
    fr->count = 1;
    list_append(q, fr);
    e_yub_datamode_convert_input_frames(m.dm, q);
    EXPECT_NE(cap().log.find("e_yub_datamode_convert_input_frames(), NULL frame"), std::string::npos);
    // The frame that is present is still converted for channel 0.
    EXPECT_EQ(m.dm->channels[0].conv_count, 1u);
    // The module's own storage path frees its frames when the output does not consume.
    EXPECT_EQ(list_pop(q), fr);
    frame_free(fr);
    list_free(q);
    // A profile without an ID gets no output.
    Profile *p = prof_new();
    ModuleSlot slot{};
    slot.self = &slot;
    // With no ID in the profile there is no data mode, and an internal error flag is raised.
    EXPECT_EQ(e_yub_datamode_new(f_, &slot, p), nullptr);
    prof_delete(p);
    EXPECT_NE(std::find(cap().flags.begin(), cap().flags.end(), E_YUB_ERR_INTERNAL), cap().flags.end());
}

} // namespace
