// Histogram bins: building the bins from a data mode section, the block layout, and
// counting with under- and overflow bins, saturation and samples that fit no bin.
#include "vesk/testing/yubdm_test_util.h"

#include <cmath>
#include <limits>

using namespace yubdmtest;

namespace {

// Outer edge of the under- and overflow bins on every axis.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Builds histograms from a setup with channels CH1 to CH3. dm_ supplies the file and the name H1
// that error reports print.
class Hist : public DmFixture {
protected:
    void SetUp() override {
        DmFixture::SetUp();
        dm_.file = f_;
        // The id field is a non-const char pointer, so the literal needs a cast.
        dm_.id = const_cast<char *>("H1");
    }
    // Only CH1's sample type can be changed, and it defaults to 32. input picks which input the
    // histogram reads.
    e_YubHistogram *setup(const std::vector<std::pair<std::string, std::string>> &keys, const char *prefix = "MS_TAL_1D",
                          int input = 0, int channel_type = 32) {
        use_setup({channel("ChanItem_1", "CH1", channel_type), channel("ChanItem_2", "CH2"),
                   channel("ChanItem_3", "CH3"), dm_section("H1", prefix, keys)});
        return e_yub_histogram_setup(f_, data_item("H1"), input);
    }
    e_YubDatamode dm_{};
};

// An axis with n bins has n+1 edges, the outer two being -kInf and kInf.
std::vector<float> edges_of(const e_YubHistAxis &a) { return std::vector<float>(a.edges, a.edges + a.bins + 1); }

TEST_F(Hist, BinsFromTheSetup) {
    using KV = std::vector<std::pair<std::string, std::string>>;
    // Ten bins over 0 to 100 plus the two outer bins make 12 bins and 13 edges.
    const KV even = {{"InputCh_1", "CH1"}, {"BinType", "Evenly Divided"}, {"NumBins", "10"},
                     {"LoHistBound_1", "0"}, {"HiHistBound_1", "100"}};
    const struct {
        const char *what;
        const char *prefix;
        KV keys;
        int axes, mode, flag;
        uint64_t total;
        // total is the product of per-axis bin counts including the outer bins. TIMLEV gives
        // (3+2)*(5+2) = 35, and range-mean gives (2+2)*(2+2) = 16. Range Only turns -50 to 50 into
        // a span of 0 to 100, cut into 4 bins of 25. Range-Mean does the same for its first axis
        // (0 to 8) but keeps -4 to 4 for the mean axis.
        std::vector<std::vector<float>> edges;
    } cases[] = {
        {"ten even bins", "MS_TAL_1D", even, 1, 0, 0, 12,
         {{-kInf, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, kInf}}},
        {"range only runs from 0 to the span", "MS_RANFLW",
         {{"InputCh_1", "CH1"}, {"Mode", "Range Only"}, {"BinType", "Evenly Divided"}, {"NumBins", "4"},
          {"LoHistBound_1", "-50"}, {"HiHistBound_1", "50"}},
         1, 2, 1, 6, {{-kInf, 0, 25, 50, 75, 100, kInf}}},
        {"range-mean: range axis and a mean axis", "MS_PVMATR",
         {{"InputCh_1", "CH1"}, {"Mode", "Range-Mean"}, {"BinType", "Evenly Divided"}, {"NumBins", "2"},
          {"LoHistBound_1", "-4"}, {"HiHistBound_1", "4"}},
         2, 1, 1, 16, {{-kInf, 0, 4, 8, kInf}, {-kInf, -4, 0, 4, kInf}}},
        {"to-from keeps both axes as given", "MS_PVMATR",
         {{"InputCh_1", "CH1"}, {"Mode", "To-From"}, {"BinType", "Evenly Divided"}, {"NumBins", "1"},
          {"LoHistBound_1", "1"}, {"HiHistBound_1", "2"}},
         2, 3, 1, 9, {{-kInf, 1, 2, kInf}, {-kInf, 1, 2, kInf}}},
        {"user defined edges", "MS_TAL_1D",
         {{"InputCh_1", "CH1"}, {"BinType", "User Defined"}, {"NumBins", "3"}, {"D0_UBB0", "1"}, {"D0_UBB1", "2"},
          {"D0_UBB2", "3"}, {"D0_UBB3", "4"}},
         1, 0, 0, 5, {{-kInf, 1, 2, 3, 4, kInf}}},
        {"TIMLEV: one axis per input", "MS_TIMLEV",
         {{"InputCh_1", "CH1"}, {"InputCh_2", "CH2"}, {"InputChs", "2"}, {"BinType", "Evenly Divided"},
          {"NumBins.0", "3"}, {"NumBins.1", "5"}, {"LoHistBound_1", "0"}, {"HiHistBound_1", "3"},
          {"LoHistBound_2", "0"}, {"HiHistBound_2", "10"}},
         2, 0, 1, 35, {{-kInf, 0, 1, 2, 3, kInf}, {-kInf, 0, 2, 4, 6, 8, 10, kInf}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        e_YubHistogram *h = setup(c.keys, c.prefix);
        ASSERT_NE(h, nullptr) << cap().log;
        EXPECT_EQ(h->axis_count, c.axes);
        EXPECT_EQ(h->mode, c.mode);
        EXPECT_EQ(h->flag, c.flag);
        EXPECT_EQ(h->weight, 1);
        EXPECT_EQ(h->total_bins, c.total);
        // CH1 to CH3 all default to type 32 here, so each axis reads floats with scale 1.
        for (int a = 0; a < h->axis_count; ++a) {
            EXPECT_EQ(edges_of(h->axes[a]), c.edges[size_t(a)]) << "axis " << a;
            EXPECT_EQ(h->axes[a].type, 32);
            EXPECT_EQ(h->axes[a].scale, 1.0f);
        }
        e_yub_histogram_free(h);
    }
    // None of the valid setups may raise an error flag.
    EXPECT_TRUE(cap().flags.empty());
}

TEST_F(Hist, BadSetupsAreRefusedWithTheirMessage) {
    using KV = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char *what;
        const char *prefix;
        KV keys;
        int input;
        // With a null message only the general Bad Request line and the flag are checked.
        const char *message;  // null: no message of its own
    } cases[] = {
        {"not a histogram type", "MS_TIMHIS", {{"InputCh_1", "CH1"}}, 0, "Datamode H1: Bad data mode type TIMHIS\n"},
        {"zero bins", "MS_TAL_1D", {{"InputCh_1", "CH1"}, {"BinType", "Evenly Divided"}, {"NumBins", "0"}}, 0,
         "Datamode H1: NumBins unspecified ('0'=>0)\n"},
        {"bins missing", "MS_TAL_1D", {{"InputCh_1", "CH1"}, {"BinType", "Evenly Divided"}}, 0,
         "Datamode H1: NumBins unspecified (''=>0)\n"},
        {"no such input", "MS_TAL_1D", {{"InputCh_1", "CH9"}, {"NumBins", "3"}}, 0,
         "Datamode H1: error getting channel 0\n"},
        {"unknown bin type", "MS_TAL_1D", {{"InputCh_1", "CH1"}, {"NumBins", "3"}, {"BinType", "Log"}}, 0,
         "Datamode H1: Bad BinType => Log\n"},
        {"bound not a number", "MS_TAL_1D",
         {{"InputCh_1", "CH1"}, {"NumBins", "3"}, {"BinType", "Evenly Divided"}, {"LoHistBound_1", "low"},
          {"HiHistBound_1", "1"}},
         0, "Datamode H1: Bad LoHistBound_1 => low\n"},
        {"user edge missing", "MS_TAL_1D",
         {{"InputCh_1", "CH1"}, {"NumBins", "1"}, {"BinType", "User Defined"}, {"D0_UBB0", "1"}}, 0,
         "Datamode H1: Bad D0_UBB1 => \n"},
        {"user edge NaN", "MS_TAL_1D",
         {{"InputCh_1", "CH1"}, {"NumBins", "1"}, {"BinType", "User Defined"}, {"D0_UBB0", "nan"}, {"D0_UBB1", "2"}},
         0, "Datamode H1: Bad D0_UBB0 => nan\n"},
        {"TIMLEV with an input index", "MS_TIMLEV", {{"InputCh_1", "CH1"}, {"InputChs", "1"}}, 1,
         "Datamode H1: Input channel index not allowed for TIMLEV\n"},
        {"TIMLEV without InputChs", "MS_TIMLEV", {{"InputCh_1", "CH1"}}, 0, "Datamode H1: Bad InputChs\n"},
        {"rainflow with an unknown mode", "MS_RANFLW", {{"InputCh_1", "CH1"}, {"Mode", "Other"}}, 0, nullptr},
        // Axes of 2000002 bins: the product of the first two does not fit a block.
        {"bin product too large", "MS_TIMLEV",
         {{"InputCh_1", "CH1"}, {"InputCh_2", "CH2"}, {"InputCh_3", "CH3"}, {"InputChs", "3"},
          {"BinType", "Evenly Divided"}, {"NumBins.0", "2000000"}, {"NumBins.1", "2000000"},
          {"NumBins.2", "2000000"}, {"LoHistBound_1", "0"}, {"HiHistBound_1", "1"}, {"LoHistBound_2", "0"},
          {"HiHistBound_2", "1"}, {"LoHistBound_3", "0"}, {"HiHistBound_3", "1"}},
         0, "Datamode H1: NumBins.1 unspecified ('2000000'=>2000000)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cap().log.clear();
        cap().flags.clear();
        EXPECT_EQ(setup(c.keys, c.prefix, c.input), nullptr);
        if (c.message) {
            EXPECT_NE(cap().log.find(c.message), std::string::npos) << cap().log;
        }
        // Every refusal must log the general Bad Request prefix and raise exactly one BAD_REQUEST
        // flag.
        EXPECT_NE(cap().log.find("Error (Bad Request) [yubdatamodes:"), std::string::npos) << cap().log;
        EXPECT_EQ(cap().flags, std::vector<uint32_t>{E_YUB_ERR_BAD_REQUEST});
    }
    // The failed setups moved the test directory aside.
    EXPECT_FALSE(fs::exists(base() / "0000ABCD"));

    // An input channel that does not say its sample type cannot be binned.
    cap().log.clear();
    cap().flags.clear();
    // CH4 has an ID and a sample rate but no ChanDataType, so its samples cannot be read.
    use_setup({Section{"ChanItem_4", {{"ID_1", "CH4"}, {"SampleRate", "100"}}},
               dm_section("H1", "MS_TAL_1D",
                          {{"InputCh_1", "CH4"}, {"BinType", "Evenly Divided"}, {"NumBins", "2"},
                           {"LoHistBound_1", "0"}, {"HiHistBound_1", "1"}})});
    EXPECT_EQ(e_yub_histogram_setup(f_, data_item("H1"), 0), nullptr);
    EXPECT_NE(cap().log.find("Datamode H1: ChanDataType unspecified\n"), std::string::npos) << cap().log;
    EXPECT_EQ(cap().flags, std::vector<uint32_t>{E_YUB_ERR_BAD_REQUEST});
}

TEST_F(Hist, CountsByBinarySearch) {
    e_YubHistogram *h = setup({{"InputCh_1", "CH1"}, {"BinType", "Evenly Divided"}, {"NumBins", "10"},
                               {"LoHistBound_1", "0"}, {"HiHistBound_1", "100"}});
    ASSERT_NE(h, nullptr);
    const struct {
        float x;
        // Lower edges count inside the bin: 0 goes to bin 1 and 10 to bin 2. Values past 0 or 100
        // land in bins 0 and 11. NaN and both infinities match no bin, not even the outer ones.
        int bin;  // -1: fits no bin and is reported
    } cases[] = {
        {-5, 0}, {0, 1}, {9.99f, 1}, {10, 2}, {99.99f, 10}, {100, 11}, {1e30f, 11}, {-1e30f, 0},
        {std::nanf(""), -1}, {kInf, -1}, {-kInf, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.x);
        std::vector<uint32_t> counts(12, 0);
        e_YubDmChannel ch{};
        // The converted samples sit in malloc'd memory that the test frees after each case.
        ch.conv = malloc(sizeof(float));
        memcpy(ch.conv, &c.x, sizeof(float));
        ch.conv_count = ch.conv_capacity = 1;
        cap().log.clear();
        e_yub_histogram_add(&dm_, h, &ch, 1, counts.data());
        std::vector<uint32_t> want(12, 0);
        if (c.bin >= 0)
            want[size_t(c.bin)] = 1;
        EXPECT_EQ(counts, want);
        EXPECT_EQ(cap().log.find("H1: Histogram error: idx=") != std::string::npos, c.bin < 0) << cap().log;
        // The samples went back to the channel, with the running total as its output count.
        EXPECT_NE(ch.conv, nullptr);
        EXPECT_EQ(ch.conv_count, 1u);
        // h->total grows by one for each sample, reported or not, and the channel's out_count
        // follows it.
        EXPECT_EQ(ch.out_count, h->total);
        free(ch.conv);
    }
    // All eleven samples are counted in the total, the three that fit no bin included.
    EXPECT_EQ(h->total, sizeof cases / sizeof cases[0]);
    e_yub_histogram_free(h);
}

TEST_F(Hist, SaturationAndWeights) {
    // One user bin [0,1) with two outer bins. Each call adds weight times 3 to the middle count,
    // because all three samples are 0.5.
    e_YubHistogram *h = setup({{"InputCh_1", "CH1"}, {"BinType", "User Defined"}, {"NumBins", "1"},
                               {"D0_UBB0", "0"}, {"D0_UBB1", "1"}});
    ASSERT_NE(h, nullptr);
    // The samples are attached straight to the axis, so the add call is given no channel.
    float xs[3] = {0.5f, 0.5f, 0.5f};
    h->axes[0].samples = xs;
    h->axes[0].count = 3;
    const struct {
        int32_t weight;
        uint32_t start, end;
    } cases[] = {
        {1, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {1, 0xFFFFFFFEu, 0xFFFFFFFFu},
        {1, 7, 10},
        {2, 7, 13},
        {-1, 7, 4},
    };
    for (const auto &c : cases) {
        h->weight = c.weight;
        uint32_t counts[3] = {0, c.start, 0};
        e_yub_histogram_add(&dm_, h, nullptr, 3, counts);
        EXPECT_EQ(counts[1], c.end) << "weight " << c.weight << " from " << c.start;
        EXPECT_EQ(counts[0] + counts[2], 0u);
    }
    // Cleared so that h no longer points at the local array when it is freed.
    h->axes[0].samples = nullptr;
    e_yub_histogram_free(h);
}

TEST_F(Hist, TwoAxesCombineWithTheLastAxisFastest) {
    // Axis 0 has 3+2 = 5 bins and axis 1 has 5+2 = 7, so a pair lands at bin0*7 + bin1.
    e_YubHistogram *h = setup({{"InputCh_1", "CH1"}, {"InputCh_2", "CH2"}, {"InputChs", "2"},
                               {"BinType", "Evenly Divided"}, {"NumBins.0", "3"}, {"NumBins.1", "5"},
                               {"LoHistBound_1", "0"}, {"HiHistBound_1", "3"}, {"LoHistBound_2", "0"},
                               {"HiHistBound_2", "10"}},
                              "MS_TIMLEV");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->total_bins, 35u);
    // Axis 0: 1.5 is bin 2; axis 1: 6.5 is bin 4. The third pair fails on axis 1 and is
    // skipped for both axes.
    float a0[3] = {1.5f, 1.5f, -1.0f};
    float a1[3] = {6.5f, 6.5f, std::nanf("")};
    e_YubDmChannel chs[2]{};
    for (int k = 0; k < 2; ++k) {
        chs[k].conv = malloc(sizeof a0);
        memcpy(chs[k].conv, k == 0 ? a0 : a1, sizeof a0);
        chs[k].conv_count = chs[k].conv_capacity = 3;
    }
    std::vector<uint32_t> counts(35, 0);
    e_yub_histogram_add(&dm_, h, chs, 3, counts.data());
    std::vector<uint32_t> want(35, 0);
    // 1.5 lies in [1,2), bin 2 of axis 0, and 6.5 lies in [6,8), bin 4 of axis 1, giving 2*7+4 =
    // 18 for the two good pairs. The third pair's -1 would fit axis 0's underflow bin, but the NaN
    // on axis 1 drops the whole pair.
    want[2 * 7 + 4] = 2;
    EXPECT_EQ(counts, want);
    // The dropped pair still counts toward out_count.
    EXPECT_EQ(chs[0].out_count, 3u);
    // idx in the report is a bin number, and the slot shows that bin's two edges (edges[6] = 10,
    // edges[7] = inf).
    EXPECT_NE(cap().log.find("H1: Histogram error: idx=6, v=nan slot=[10,inf]\n"), std::string::npos) << cap().log;
    for (auto &c : chs)
        free(c.conv);
    e_yub_histogram_free(h);
}

// Edges -inf, 0, 1, 2, inf. The int16 samples 0, 1, 5, 1, 1 fall into bins 1, 2, 3, 2, 2, giving
// counts {0,1,3,1}.
TEST_F(Hist, OneAxisFormStopsAtTheFirstBadSample) {
    e_YubHistogram *h = setup({{"InputCh_1", "CH1"}, {"BinType", "Evenly Divided"}, {"NumBins", "2"},
                               {"LoHistBound_1", "0"}, {"HiHistBound_1", "2"}},
                              "MS_TAL_1D", 0, E_SAMPLE_INT16);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->axes[0].type, E_SAMPLE_INT16);
    int16_t xs[5] = {0, 1, 5, 1, 1};
    e_YubDmChannel ch{};
    ch.conv = xs;
    ch.conv_count = 5;
    uint32_t counts[4] = {};
    // 5 is in the overflow bin and counts; the int16 samples are read as integers.
    e_yub_histogram_add_1d(&dm_, h, &ch, counts);
    EXPECT_EQ(std::vector<uint32_t>(counts, counts + 4), (std::vector<uint32_t>{0, 1, 3, 1}));
    EXPECT_EQ(ch.out_count, 5u);

    // After 0.5 is counted in bin 1, inf matches no bin, so counting stops and the last two 0.5
    // samples are not counted. out_count still reaches 4.
    float fs[4] = {0.5f, kInf, 0.5f, 0.5f};
    e_YubHistogram *g = setup({{"InputCh_1", "CH1"}, {"BinType", "Evenly Divided"}, {"NumBins", "2"},
                               {"LoHistBound_1", "0"}, {"HiHistBound_1", "2"}});
    ASSERT_NE(g, nullptr);
    ch.conv = fs;
    ch.conv_count = 4;
    uint32_t c2[4] = {};
    e_yub_histogram_add_1d(&dm_, g, &ch, c2);
    EXPECT_EQ(std::vector<uint32_t>(c2, c2 + 4), (std::vector<uint32_t>{0, 1, 0, 0}));
    EXPECT_EQ(ch.out_count, 4u);
    EXPECT_NE(cap().log.find("H1: Histogram error: idx=3, v=inf slot=[2,inf]\n"), std::string::npos) << cap().log;
    e_yub_histogram_free(h);
    e_yub_histogram_free(g);
}

TEST_F(Hist, ErrorReportNamesTheSlot) {
    // Three bins; idx 1 prints edges[1] and edges[2] as [0,1], while a negative idx prints no
    // slot.
    const float edges[4] = {-kInf, 0, 1, kInf};
    cap().log.clear();
    e_yub_histogram_error(&dm_, 1, 7.5, edges, 3);
    e_yub_histogram_error(&dm_, -1, 2, edges, 3);
    EXPECT_EQ(cap().log, "[ts]H1: Histogram error: idx=1, v=7.5 slot=[0,1]\n[ts]H1: Histogram error: idx=-1, v=2\n");
}

} // namespace
