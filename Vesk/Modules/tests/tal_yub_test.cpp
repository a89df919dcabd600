// The time-at-level Yub output on its own (Wud output off): one histogram per input
// ("TAL_1D") or one over all inputs ("TIMLEV"), counted in the channel's block and read
// back through our Yub reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applcatn/frame.h"
#include "applcatn/node.h"
#include "applcatn/prof.h"
#include "applcatn/slots.h"
#include "applcatn/yub_hooks.h"
#include "modules/tal.h"
#include "vesk/testing/module_harness.h"
#include "vesk/testing/yub_decode.h"
#include "vesk/testing/yubdm_module_fixture.h"

using namespace yubdmtest;

namespace {

class TalYub : public ModuleYubFixture {
protected:
    // The fixture is given two input nodes, both of type 32; inode.0 and inode.1 below name them
    // by index.
    TalYub() : ModuleYubFixture({32, 32}) {}
    void run(const char *prefix, const std::vector<std::pair<std::string, std::string>> &keys,
             const std::vector<float> &a, const std::vector<float> &b)
    {
        // Input a is binned over 0 to 3 and input b over 0 to 4, and each test's own keys, such as
        // the bin counts, are appended after these.
        std::vector<std::pair<std::string, std::string>> all = {
            {"InputCh_1", "a"},      {"InputCh_2", "b"},        {"InputChs", "2"},         {"BinType", "Evenly Divided"},
            {"LoHistBound_1", "0"}, {"HiHistBound_1", "3"},    {"LoHistBound_2", "0"},    {"HiHistBound_2", "4"}};
        all.insert(all.end(), keys.begin(), keys.end());
        use_setup({channel("ChanItem_1", "a"), channel("ChanItem_2", "b"), dm_section("TL", prefix, all)});
        e_YubDatamode *dm = attach(&tal_yub_ops, "TL", {{"inode.0", "0"}, {"inode.1", "1"}});
        ASSERT_NE(dm, nullptr);
        e_yub_test_channels(f_);
        e_yub_test_start_done(f_);
        vesk::testing::publish_frame(node_get(0, 0), vesk::testing::samples(a));
        vesk::testing::publish_frame(node_get(1, 0), vesk::testing::samples(b));
        // A single module step writes both published frames, so each sample is counted once before
        // finish and the stop calls.
        vesk::testing::step_module(slot_, [dm](List *work) { dm->ops.write(dm, work); });
        dm->ops.finish(dm);
        e_yub_test_stop_begin(f_);
        e_yub_test_stop(f_);
    }
    // Builds an n-cell histogram of zeros and sets the given (index, count) pairs, so the expected
    // result can be written sparsely.
    static std::vector<uint32_t> cells(size_t n, std::vector<std::pair<size_t, uint32_t>> set)
    {
        std::vector<uint32_t> v(n, 0);
        for (auto &p : set)
            v[p.first] = p.second;
        return v;
    }
};

TEST_F(TalYub, OneHistogramPerInput)
{
    run("TAL_1D", {{"NumBins", "3"}}, {0.5f, -1, 2.5f, 7}, {3.5f, 0.1f});
    // With three bins of width 1 over 0 to 3, the five cells are under the range, three bins, then
    // over it: 0.5 goes to cell 1, -1 to cell 0, 2.5 to cell 3 and 7 to cell 4.
    EXPECT_EQ(vesk::testing::yub_histogram(data_path().string(), "TL@a.RN_1"), cells(5, {{0, 1}, {1, 1}, {3, 1}, {4, 1}}));
    // Input b's own bounds 0 to 4 in three bins.
    EXPECT_EQ(vesk::testing::yub_histogram(data_path().string(), "TL@b.RN_1"), cells(5, {{1, 1}, {3, 1}}));
}

TEST_F(TalYub, OneHistogramOverAllInputs)
{
    // Samples of a and b pair up by position, and the cell index is a's cell times 6 plus b's
    // cell. b's 3.5 lands in cell 4, 9 lies over the range in cell 5, and 0 lands in cell 1, so
    // the three pairs give cells 10, 5 and 19.
    run("TIMLEV", {{"NumBins.0", "3"}, {"NumBins.1", "4"}}, {0.5f, -1, 2.5f}, {3.5f, 9, 0});
    // 5 x 6 cells: (1, 4), (0, 5), (3, 1).
    EXPECT_EQ(vesk::testing::yub_histogram(data_path().string(), "TL.RN_1"), cells(30, {{10, 1}, {5, 1}, {19, 1}}));
}

} // namespace
