// The Yub outputs of the cycle histograms on their own (Wud output off): the rainflow
// histogram closes its residue at the finish and records it in a tag, the peak-valley
// matrix counts the last half cycle up to the pending extreme; read back through our Yub
// reader. With an input refused at set-up, each histogram mode still feeds every later
// channel from its own input, with the Wud output on or off.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "vesk/testing/module_harness.h"
#include "vesk/testing/yub_decode.h"
#include "vesk/testing/yubdm_module_fixture.h"
#include "applcatn/frame.h"
#include "applcatn/node.h"
#include "applcatn/prof.h"
#include "applcatn/slots.h"
#include "applcatn/yub_hooks.h"
#include "modules/cyclehist.h"
#include "modules/dmcommon.h"
#include "modules/modutls.h"
#include "modules/tal.h"

using namespace yubdmtest;

namespace {

class CycleYubOut : public ModuleYubFixture {
protected:
    CycleYubOut() : ModuleYubFixture({32, E_SAMPLE_INT16}) {}
    // One run of the data mode over the frames, its finish included.
    void run(const char *prefix, const std::vector<std::pair<std::string, std::string>> &keys,
             const e_YubOutputOps *ops, const std::vector<std::vector<float>> &frames)
    {
        std::vector<std::pair<std::string, std::string>> all = {{"InputCh_1", "CH1"}, {"BinType", "Evenly Divided"}};
        all.insert(all.end(), keys.begin(), keys.end());
        use_setup({channel("ChanItem_1", "CH1"), dm_section("H", prefix, all)});
        e_YubDatamode *dm = attach(ops, "H", {{"inode.0", "0"}});
        ASSERT_NE(dm, nullptr);
        e_yub_test_channels(f_);
        e_yub_test_start_done(f_);
        for (const auto &v : frames) {
            vesk::testing::publish_frame(node_get(0, 0), vesk::testing::samples(v));
            vesk::testing::step_module(slot_, [dm](List *work) { dm->ops.write(dm, work); });
        }
        dm->ops.finish(dm);
        e_yub_test_stop_begin(f_);
        e_yub_test_stop(f_);
    }
    // The counts of the channel's histogram block.
    std::vector<uint32_t> counts() { return vesk::testing::yub_histogram(data_path().string(), "H@CH1.RN_1"); }
    std::string tag()
    {
        View v(data_path());
        return v.tag("kelto:rainflow_unclosed_cycles");
    }
};

const std::vector<std::pair<std::string, std::string>> kRangeOnly = {
    {"Hyst", "0.5"}, {"Mode", "Range Only"}, {"NumBins", "10"}, {"LoHistBound_1", "0"}, {"HiHistBound_1", "10"}};

TEST_F(CycleYubOut, RainflowFinishClosesTheResidueAndTagsIt)
{
    run("RANFLW", kRangeOnly, &ranflw_yub_ops, {{0, 10, 2}, {8, 4, 6, 1, 9}});
    std::vector<uint32_t> want(12, 0);
    want[3] = want[7] = 1;   // ranges 2 and 6 while running
    want[9] = want[11] = 1;  // 8 and 10 from the residue 0 10 1 9 at the finish
    EXPECT_EQ(counts(), want);
    EXPECT_EQ(tag(), "0 10 1 9");
}

TEST_F(CycleYubOut, RainflowWithoutATurningPointHasAnEmptyTag)
{
    run("RANFLW", kRangeOnly, &ranflw_yub_ops, {{3, 3.2f, 2.9f}});
    EXPECT_EQ(counts(), std::vector<uint32_t>(12, 0));
    EXPECT_EQ(tag(), "");
}

TEST_F(CycleYubOut, MatrixFinishCountsTheLastHalfCycle)
{
    run("PVMATR", kRangeOnly, &pvmatr_yub_ops, {{0, 5, 1}, {4, 2}});
    std::vector<uint32_t> want(12, 0);
    want[6] = 1;  // 0 to 5
    want[5] = 1;  // 5 to 1
    want[4] = 1;  // 1 to 4
    want[3] = 1;  // 4 to the pending 2, at the finish
    EXPECT_EQ(counts(), want);
}

// Seeded random signals: after the finish the largest excursion between turning points
// is always in the histogram.
TEST_F(CycleYubOut, RainflowCountsTheLargestExcursionAfterTheFinish)
{
    std::mt19937 rng(777);
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::uniform_int_distribution<int> len(2, 400), frame(1, 40);
        std::uniform_real_distribution<float> value(-100, 100);
        std::vector<float> signal(static_cast<size_t>(len(rng)));
        for (float &v : signal)
            v = value(rng);
        PeakValleyStateF32 det;
        pv_init_float32(&det, 5.0f);
        std::vector<float> tp(signal.size() + 1);
        tp.resize(pv_extract_float32(&det, tp.data(), signal.data(), static_cast<uint32_t>(signal.size())) + 1);
        if (tp.size() < 2)
            continue;
        const float range = *std::max_element(tp.begin(), tp.end()) - *std::min_element(tp.begin(), tp.end());
        std::vector<std::vector<float>> frames;
        for (size_t at = 0; at < signal.size();) {
            const size_t n = std::min(signal.size() - at, static_cast<size_t>(frame(rng)));
            frames.emplace_back(signal.begin() + static_cast<long>(at), signal.begin() + static_cast<long>(at + n));
            at += n;
        }
        TearDown();
        SetUp();
        char hi[32];
        snprintf(hi, sizeof hi, "%.9g", static_cast<double>(range));
        // One bin below the largest range: only that range reaches the overflow bin.
        run("RANFLW", {{"Hyst", "5"}, {"Mode", "Range Only"}, {"NumBins", "1"}, {"LoHistBound_1", "0"},
                       {"HiHistBound_1", hi}},
            &ranflw_yub_ops, frames);
        const std::vector<uint32_t> c = counts();
        ASSERT_EQ(c.size(), 3u);
        EXPECT_GE(c[2], 1u) << "largest range " << range;
    }
}

// Input 1 ("A", int16) is refused at set-up for want of a ChanDataType, input 2 ("CH1",
// float32) is kept. With the Wud output on the module subscribes both inputs itself, so the
// work list still holds A's frame ahead of CH1's: CH1 must take its own frames, never A's
// (half as wide, read past their end). The data set has no record of CH1 past the refused
// input, so what it took is checked on the channel after each write.
TEST_F(CycleYubOut, ChannelsAfterARefusedInputTakeTheirOwnInput)
{
    auto without_type = [](Section s) {
        std::erase_if(s.keys, [](const auto &kv) { return kv.first == "ChanDataType"; });
        return s;
    };
    const std::vector<std::pair<std::string, std::string>> range_only = {
        {"Hyst", "0.5"},          {"Mode", "Range Only"},   {"NumBins", "10"},        {"LoHistBound_1", "0"},
        {"HiHistBound_1", "10"}, {"LoHistBound_2", "0"},   {"HiHistBound_2", "10"}};
    struct Case {
        const char *prefix;
        const e_YubOutputOps *ops;
        std::vector<std::pair<std::string, std::string>> keys;
    } cases[] = {
        {"RANFLW", &ranflw_yub_ops, range_only},
        {"PVMATR", &pvmatr_yub_ops, range_only},
        {"TAL_1D", &tal_yub_ops,
         {{"NumBins", "3"}, {"LoHistBound_1", "0"}, {"HiHistBound_1", "3"}, {"LoHistBound_2", "0"},
          {"HiHistBound_2", "3"}}},
    };
    // Each frame's last sample is the channel's pending extreme after it.
    const std::vector<std::vector<float>> frames = {{0, 10, 2}, {8, 4, 6, 1, 9}};
    for (const auto &c : cases)
        for (int wud_off : {0, 1}) {
            SCOPED_TRACE(std::string(c.prefix) + (wud_off ? ", Wud output off" : ", Wud output on"));
            TearDown();
            SetUp();
            f_->wud_off = wud_off;
            std::vector<std::pair<std::string, std::string>> all = {
                {"InputCh_1", "A"}, {"InputCh_2", "CH1"}, {"BinType", "Evenly Divided"}};
            all.insert(all.end(), c.keys.begin(), c.keys.end());
            use_setup({without_type(channel("ChanItem_1", "A")), channel("ChanItem_2", "CH1"),
                       dm_section("H", c.prefix, all)});
            e_YubDatamode *dm = attach(c.ops, "H", {{"inode.0", "1"}, {"inode.1", "0"}}, wud_off);
            ASSERT_NE(dm, nullptr);
            EXPECT_NE(cap().log.find("ChanDataType unspecified"), std::string::npos) << cap().log;
            ASSERT_EQ(dm->channel_count, 1);
            const e_YubDmChannel &ch = dm->channels[0];
            EXPECT_STREQ(ch.name, "H@CH1");
            // The module's own subscriptions, in input order.
            if (!wud_off) {
                ASSERT_NE(frame_subscribe(&slot_, node_get(1, 0)), nullptr);
                ASSERT_NE(frame_subscribe(&slot_, node_get(0, 0)), nullptr);
            }
            e_yub_test_channels(f_);
            e_yub_test_start_done(f_);
            uint64_t taken = 0;
            for (const auto &v : frames) {
                vesk::testing::publish_frame(node_get(1, 0), vesk::testing::samples(std::vector<int16_t>{3, 3, 3, 3}));
                vesk::testing::publish_frame(node_get(0, 0), vesk::testing::samples(v));
                vesk::testing::step_module(slot_, [dm](List *work) {
                    dm->ops.write(dm, work);
                    // With the Wud output on the module takes the frames.
                    while (auto *f = static_cast<DataFrame *>(list_pop(work)))
                        frame_free(f);
                });
                taken += v.size();
                if (c.ops == &tal_yub_ops) {
                    // The frame converted for the histogram.
                    ASSERT_EQ(ch.conv_count, v.size());
                    EXPECT_EQ(std::vector<float>(static_cast<const float *>(ch.conv),
                                                 static_cast<const float *>(ch.conv) + ch.conv_count),
                              v);
                } else {
                    EXPECT_EQ(ch.in_count, taken);
                    ASSERT_NE(ch.sbuf, nullptr);
                    EXPECT_EQ(*static_cast<const float *>(dm_yub_pending(ch.sbuf)), v.back());
                }
            }
            dm->ops.finish(dm);
            e_yub_test_stop_begin(f_);
            e_yub_test_stop(f_);
        }
}

} // namespace
