// The burst history's Yub output on its own (Wud output off): its own bursts around the
// trigger channel, written as segments with their start and offset from the trigger, for
// compatible and incompatible bursts and both trigger conditions; a description without
// a trigger channel, or whose channels claim another sample type than their nodes carry,
// is refused. Read back through our Yub reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applcatn/frame.h"
#include "applcatn/node.h"
#include "applcatn/prof.h"
#include "applcatn/slots.h"
#include "applcatn/yub_hooks.h"
#include "modules/brshis.h"
#include "vesk/testing/module_harness.h"
#include "vesk/testing/yub_decode.h"
#include "vesk/testing/yubdm_module_fixture.h"

using namespace yubdmtest;

namespace {

class BrshisYub : public ModuleYubFixture {
protected:
    BrshisYub() : ModuleYubFixture({32, 264}) {}
    // One run: the input's samples are their own sample numbers, the trigger as given.
    void run(const std::vector<std::pair<std::string, std::string>> &keys, const std::vector<uint8_t> &trigger,
             uint32_t frame = 4, std::vector<Section> channels = {})
    {
        if (channels.empty())
            channels = {channel("ChanItem_1", "a"), channel("ChanItem_2", "g", 264)};
        std::vector<std::pair<std::string, std::string>> all = {{"InputCh_1", "a"}, {"Pretrigger", "0.02"},
                                                                 {"Posttrigger", "0.02"}, {"Brst", "3"}};
        all.insert(all.end(), keys.begin(), keys.end());
        channels.push_back(dm_section("BR", "BRSHIS", all));
        use_setup(channels);
        e_YubDatamode *dm = attach(&brshis_yub_ops, "BR", {{"inode.0", "0"}, {"bnode", "1"}});
        ASSERT_NE(dm, nullptr);
        e_yub_test_channels(f_);
        e_yub_test_start_done(f_);
        for (size_t at = 0; at < trigger.size(); at += frame) {
            const size_t n = std::min<size_t>(frame, trigger.size() - at);
            std::vector<float> x(n);
            for (size_t k = 0; k < n; ++k)
                x[k] = static_cast<float>(at + k);
            vesk::testing::publish_frame(node_get(1, 0), vesk::testing::samples(
                                                             std::vector<uint8_t>(trigger.begin() + at, trigger.begin() + at + n)));
            vesk::testing::publish_frame(node_get(0, 0), vesk::testing::samples(x));
            vesk::testing::step_module(slot_, [dm](List *work) { dm->ops.write(dm, work); });
        }
        dm->ops.finish(dm);
        e_yub_test_stop_begin(f_);
        e_yub_test_stop(f_);
    }
    // Rows of sample number, value and offset from the trigger.
    std::vector<std::vector<double>> rows()
    {
        return vesk::testing::decode_yub_channel(data_path().string(), "BR@a", 1).rows;
    }
    static std::vector<std::vector<double>> burst(int from, int n, int trigger)
    {
        std::vector<std::vector<double>> r;
        for (int k = from; k < from + n; ++k)
            r.push_back({double(k), double(k), double(k - trigger)});
        return r;
    }
    static std::vector<std::vector<double>> cat(std::vector<std::vector<std::vector<double>>> parts)
    {
        std::vector<std::vector<double>> all;
        for (auto &p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    }
};

std::vector<uint8_t> pattern(size_t n, std::vector<size_t> ones)
{
    std::vector<uint8_t> t(n, 0);
    for (size_t k : ones)
        t[k] = 1;
    return t;
}

TEST_F(BrshisYub, CompatibleBurstsAlwaysHaveAllTheirSamples)
{
    // Two samples either side at 100 Hz; the first trigger so early that its start is cut.
    run({{"TrigChan", "g"}}, pattern(24, {1, 12}));
    EXPECT_EQ(rows(), cat({burst(0, 5, 1), burst(10, 5, 12)}));
}

TEST_F(BrshisYub, IncompatibleBurstsEndAfterTheirPostTriggerSamples)
{
    run({{"TrigChan", "g"}, {"WudBurstCompatible", "No"}}, pattern(24, {1, 12}));
    EXPECT_EQ(rows(), cat({burst(0, 4, 1), burst(10, 5, 12)}));
}

TEST_F(BrshisYub, WhenTrueStartsTheNextBurstOnTheSampleThatEndsOne)
{
    run({{"TrigChan", "g"}, {"TrigCond", "When True"}}, std::vector<uint8_t>(24, 1));
    EXPECT_EQ(rows(), cat({burst(0, 5, 0), burst(5, 5, 5), burst(10, 5, 10)})) << "the budget of 3 spent";
}

TEST_F(BrshisYub, ReArmingWaitsForTheTriggerToGoFalse)
{
    run({{"TrigChan", "g"}}, std::vector<uint8_t>(24, 1));
    EXPECT_EQ(rows(), burst(0, 5, 0));
}

TEST_F(BrshisYub, MissingTriggerChannelIsRefused)
{
    run({}, pattern(8, {1}));
    EXPECT_EQ(count_of(cap().log, "TrigChan undefined"), 1u) << cap().log;
}

// Each frame holds samples of its node's type (the input float32, the trigger one byte); a
// channel whose setup says otherwise must be refused before the run reads a frame with the
// wrong width, past its end or as garbage.
TEST_F(BrshisYub, ChannelsWhoseTypeIsNotTheirNodesAreRefused)
{
    auto without_type = [](Section s) {
        std::erase_if(s.keys, [](const auto &kv) { return kv.first == "ChanDataType"; });
        return s;
    };
    struct Case {
        const char *what;
        std::vector<Section> channels;
        const char *refusal;
    } cases[] = {
        {"trigger without ChanDataType (read as float32)",
         {channel("ChanItem_1", "a"), without_type(channel("ChanItem_2", "g"))},
         "channel g: node type 264, ChanDataType 32"},
        {"trigger said to be float32", {channel("ChanItem_1", "a"), channel("ChanItem_2", "g", 32)},
         "channel g: node type 264, ChanDataType 32"},
        {"input said to be one byte", {channel("ChanItem_1", "a", 264), channel("ChanItem_2", "g", 264)},
         "channel BR@a: node type 32, ChanDataType 264"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        run({{"TrigChan", "g"}}, pattern(24, {1, 12}), 4, c.channels);
        EXPECT_EQ(count_of(cap().log, c.refusal), 1u) << cap().log;
        EXPECT_TRUE(rows().empty()) << "nothing read with the wrong width";
    }
}

} // namespace
