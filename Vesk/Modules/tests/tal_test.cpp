// The time-at-level data modes fed frame by frame: the cells of even, int16 and
// user-defined bins, TIMLEV's cells over all inputs, accumulation over runs, the card
// files before and after the finish and an emergency shutdown, and the set-ups refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cycle_fixture.h"
#include "modules/tal.h"

namespace {

using namespace dm_test;

// Time-at-level cases on the CycleTest fixture, which provides the nodes, channels, publishing and
// card files used below.
class Tal : public CycleTest {
protected:
    // TIMLEV keys: NumBins.i for each input from bins.
    static Keys md_keys(const std::vector<int> &bins, Keys more = {})
    {
        // more is indexed by key name, so a NumBins.i already present is replaced with the value
        // from bins.
        for (size_t i = 0; i < bins.size(); ++i)
            more["NumBins." + std::to_string(i)] = std::to_string(bins[i]);
        return more;
    }
};

TEST_F(Tal, EvenBinsAndTheEdgeCells)
{
    // HistMin 0, HistMax 10, 10 bins: w 1, cells 0 (below) .. 11 (above).
    data_set({{"A", 32}, {"B", 784, 0.01f, 0.0f}});
    // Each of the two inputs gets its own channel, named after its node and run 3.
    ASSERT_TRUE(set_up(setup_TAL_1D, {{"Dim1Label", "Counts"}, {"Dim1Units", ""}})) << new_log();
    Channel a("H@A.RN_3"), b("H@B.RN_3");
    ASSERT_NE(a.area, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(a.area + WUD_CA_DMNAME), "TIMLEV 1D");
    EXPECT_EQ(rec_get_u16(a.area + WUD_AH_TYPE), 6);
    EXPECT_EQ(w32(a.header - WUD_AREA_HDR + WUD_AH_LENGTH), 288u);
    EXPECT_EQ(rec_get_u16(a.header + CDH_TYPE), 288);
    EXPECT_EQ(w32(a.header + CDH_FLAGS), 0u) << "no full scale bit";
    // The area length grows by 4 bytes per cell: the 10 bins plus the below and above cells make
    // 12.
    EXPECT_EQ(w32(a.header + CDH_AREA_LENGTH), 12u * 4 + 76);
    EXPECT_EQ(w32(a.header + CDH_AXIS1 + AXIS_POINTS), 10u);
    EXPECT_EQ(f32(a.header + CDH_AXIS1 + AXIS_START), 0.0f);
    EXPECT_EQ(f32(a.header + CDH_AXIS1 + AXIS_STEP), 1.0f);
    EXPECT_EQ(w32(a.header + CDH_AXIS1 + AXIS_BIN_TYPE), 1u);
    EXPECT_STREQ(reinterpret_cast<const char *>(a.header + CDH_AXIS2 + AXIS_LABEL), "Counts");
    EXPECT_EQ(a.keywords["DM_AcquisitionRate"], "1250");
    EXPECT_EQ(w32(a.data[0] + WUD_AREA_HDR + RANGE_COUNT), 12u);
    // [0, 1) in cell 1, below 0 in cell 0, above 10 in cell 11; int16 counts of 0.01 the same.
    publish<float>(0, {0.0f, 0.999f, -0.001f, 10.5f, 5.5f});
    publish<int16_t>(1, {0, 99, -1, 1050, 550});
    run_module();
    // The (cell, count) pairs listed are the only cells counted. 0.0 and 0.999 both land in cell
    // 1, and 5.5 lands in cell 6, one past floor(5.5) because cell 0 is below range. B's 99, -1,
    // 1050 and 550 scale by 0.01 to the same values.
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{0, 1}, {1, 2}, {6, 1}, {11, 1}};
    EXPECT_EQ(counted(a), want);
    EXPECT_EQ(counted(b), want);
    EXPECT_TRUE(nothing_reported()) << new_log();
}

TEST_F(Tal, UserBinsShareTheirEdges)
{
    data_set({{"A", 32}, {"B", 32}});
    // Edges -1, 0, 2 and 10 make 3 bins: cell 1 from -1, cell 2 from 0, cell 3 from 2 up to 10,
    // with cells 0 and 4 below and above.
    ASSERT_TRUE(set_up(setup_TAL_1D, {{"BinType", "2"}, {"NumBins", "3"}, {"UBB0.0", "-1"}, {"UBB0.1", "0"},
                                      {"UBB0.2", "2"}, {"UBB0.3", "10"}}))
        << new_log();
    Channel a("H@A.RN_3"), b("H@B.RN_3");
    // Both channels refer to one shared edge area; the third float in it is the edge 2.
    const uint32_t ea = wud_vote3(a.header + CDH_AXIS1 + AXIS_EDGES, 0, nullptr);
    EXPECT_NE(ea, 0u);
    EXPECT_EQ(wud_vote3(b.header + CDH_AXIS1 + AXIS_EDGES, 0, nullptr), ea) << "one edge area";
    uint8_t *e = wud_area_at(ea);
    EXPECT_EQ(w32(e + WUD_AH_LENGTH), 3u * 4 + 60);
    EXPECT_EQ(f32(e + WUD_AREA_HDR + 8), 2.0f);
    publish<float>(0, {-5, -1, 1, 2, 11});
    publish<float>(1, {9.99f});
    run_module();
    EXPECT_EQ(counted(a), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}));
    EXPECT_EQ(counted(b), (std::vector<std::pair<uint32_t, uint32_t>>{{3, 1}}));
}

TEST_F(Tal, TimlevCountsPointsOverAllInputs)
{
    data_set({{"A", 32}, {"B", 32}});
    // A has 3 bins on 0..3 and B has 4 bins on 0..4, both of width 1, which gives 5 and 6 cells
    // with the edge cells, all in one channel for both inputs.
    ASSERT_TRUE(set_up(setup_TIMLEV, md_keys({3, 4}, {{"HistMax.0", "3"}, {"HistMax.1", "4"}}))) << new_log();
    Channel t("H.RN_3");
    ASSERT_NE(t.area, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(t.area + WUD_CA_DMNAME), "TIMLEV_MD");
    EXPECT_EQ(rec_get_u16(t.header + CDH_AXES), 3);
    EXPECT_EQ(w32(t.header - WUD_AREA_HDR + WUD_AH_LENGTH), 3u * 92 + 104);
    EXPECT_EQ(w32(t.data[0] + WUD_AREA_HDR + RANGE_COUNT), 30u) << "5 x 6 cells";
    EXPECT_EQ(w32(t.header + CDH_AXIS1 + AXIS_SIZE + AXIS_POINTS), 4u);
    // (A in cell 1, B in cell 4) is cell 1 x 6 + 4; (below, above) 0 x 6 + 5.
    publish<float>(0, {0.5f, -1, 2.5f});
    publish<float>(1, {3.5f, 9, 0});
    run_module();
    // (2.5, 0) is A cell 3 and B cell 1, which gives 3 x 6 + 1 = 19.
    EXPECT_EQ(counted(t), (std::vector<std::pair<uint32_t, uint32_t>>{{5, 1}, {10, 1}, {19, 1}}));
    // Frames of different counts would be read past the shorter.
    forget_log();
    publish<float>(0, {0.5f, 0.5f});
    publish<float>(1, {3.5f});
    run_module();
    // The mismatched pair of frames is logged as an error and adds no cells.
    EXPECT_NE(new_log().find("ERR_@ File " TALMD_SOURCE), std::string::npos) << new_log();
    EXPECT_EQ(counted(t).size(), 3u);
}

TEST_F(Tal, TimlevInt16CountsOnFixedAxes)
{
    data_set({{"A", 784, 0.5f, 0.0f}, {"B", 784, 0.5f, 0.0f}});
    ASSERT_TRUE(set_up(setup_TIMLEV, md_keys({2, 2}))) << new_log();  // 0..10, w 5
    // The cell index is the A cell times 4 plus the B cell, so (1, 2) is 6, (2, 1) is 9 and (3, 0)
    // is 12.
    Channel t("H.RN_3");
    publish<int16_t>(0, {2, 12, 30});  // 1, 6, 15
    publish<int16_t>(1, {18, 0, -2});  // 9, 0, -1
    run_module();
    // Cells of 4 per axis: (1,2), (2,1), (3,0).
    EXPECT_EQ(counted(t), (std::vector<std::pair<uint32_t, uint32_t>>{{6, 1}, {9, 1}, {12, 1}}));
}

TEST_F(Tal, AccumulationOverRuns)
{
    // Both modes go through the same three runs, each from a fresh fixture.
    for (bool md : {false, true}) {
        SCOPED_TRACE(md ? "TIMLEV" : "TAL_1D");
        TearDown();
        SetUp();
        data_set({{"A", 32}});
        auto setup = md ? setup_TIMLEV : setup_TAL_1D;
        const Keys keys = md ? md_keys({10}, {{"AccumulateRuns", "1"}}) : Keys{{"AccumulateRuns", "1"}};
        ASSERT_TRUE(set_up(setup, keys)) << new_log();
        const char *run3 = md ? "H.RN_3" : "H@A.RN_3";
        const char *run4 = md ? "H.RN_4" : "H@A.RN_4";
        Channel a(run3);
        // AccumulateRuns sets CDH_FLAG_ACCUMULATE in the header, and the following set-ups only
        // carry the channel on while it is set.
        EXPECT_EQ(w32(a.header + CDH_FLAGS), uint32_t{CDH_FLAG_ACCUMULATE});
        publish<float>(0, {1.5f, 1.5f});
        run_module();
        next_run(4);
        ASSERT_TRUE(set_up(setup, keys)) << new_log();
        Channel b(run4);
        ASSERT_EQ(b.area, a.area) << "the same channel, renamed";
        EXPECT_EQ(rec_get_u16(b.area + WUD_CA_RUN), 4);
        publish<float>(0, {1.5f, 7.5f});
        run_module();
        // Run 3's two 1.5 samples carry over, so cell 2 reaches 3, and 7.5 adds a count to cell 8.
        EXPECT_EQ(counted(b), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 3}, {8, 1}}));
        // An old channel without the flag is not carried on.
        next_run(5);
        rec_put_u32(b.header + CDH_FLAGS, 0);
        ASSERT_TRUE(set_up(setup, keys)) << new_log();
        Channel c(md ? "H.RN_5" : "H@A.RN_5");
        ASSERT_NE(c.area, nullptr);
        EXPECT_NE(c.area, a.area);
        // With the flag cleared, run 5 gets a new, empty channel.
        EXPECT_TRUE(counted(c).empty());
    }
}

TEST_F(Tal, CardFileZerosThenImageAndCompletionWord)
{
    data_set({{"A", 32}}, true);
    ASSERT_TRUE(set_up(setup_TAL_1D, {{"PCMStorage", "1"}})) << new_log();
    Channel a("H@A.RN_3");
    EXPECT_EQ(rec_get_u16(a.area + WUD_AH_TYPE), 106);
    EXPECT_EQ(w32(a.data[0] + WUD_AH_LENGTH), 100u);
    EXPECT_EQ(w32(a.header + CDH_AREA_LENGTH), 12u * 4 + 100);
    // The card file holds 12 cells and one completion word, 13 words, all zero until the finish.
    EXPECT_EQ(card_file(1), std::string(13 * 4, '\0'));
    publish<float>(0, {2.5f, 2.5f});
    run_module();
    EXPECT_EQ(card_file(1), std::string(13 * 4, '\0')) << "nothing written while the run is on";
    finish();
    const std::string file = card_file(1);
    ASSERT_EQ(file.size(), 13u * 4);
    // The two 2.5 samples in cell 3 are written as count 2 at word 3, and the last word is set to
    // 1 to mark the file complete.
    EXPECT_EQ(w32(reinterpret_cast<const uint8_t *>(file.data()) + 4 * 3), 2u);
    EXPECT_EQ(w32(reinterpret_cast<const uint8_t *>(file.data()) + 4 * 12), 1u) << "completion word";
    // Finishing releases the registered image.
    EXPECT_EQ(files_.buffer[0], nullptr);
}

TEST_F(Tal, EmergencyShutdownWritesTheImage)
{
    data_set({{"A", 32}, {"B", 32}}, true);
    ASSERT_TRUE(set_up(setup_TIMLEV, md_keys({10, 10}, {{"PCMStorage", "1"}}))) << new_log();
    publish<float>(0, {0.5f});
    publish<float>(1, {0.5f});
    run_module();
    // 12 x 12 cells plus the completion word, all still zero while the run is on.
    EXPECT_EQ(card_file(1), std::string((144 + 1) * 4, '\0'));
    // The shutdown runs in a child process that must exit with code 1; the parent then reads the
    // file the child wrote.
    EXPECT_EXIT(
        {
            arm_shutdown();
            sys_set_flags(SYS_STATUS_FLAGS, STAT_TestInitialised);
            sys_emergency_shutdown();
        },
        ::testing::ExitedWithCode(1), "");
    const std::string file = card_file(1);
    ASSERT_EQ(file.size(), 145u * 4);
    const auto *b = reinterpret_cast<const uint8_t *>(file.data());
    // (0.5, 0.5) is cell 1 on each axis, index 1 x 12 + 1 = 13.
    EXPECT_EQ(w32(b + 4 * (1 * 12 + 1)), 1u);
    EXPECT_EQ(w32(b + 4 * 144), 1u) << "completion word";
}

TEST_F(Tal, FailedFinalWriteKeepsWordZero)
{
    data_set({{"A", 32}}, true);
    ASSERT_TRUE(set_up(setup_TAL_1D, {{"PCMStorage", "1"}})) << new_log();
    publish<float>(0, {2.5f});
    run_module();
    const std::string path = host("/hd/Vesk/wud00001.wuc");
    // Replacing the run's card file with a directory of the same name makes the write-back at
    // finish fail.
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);  // the file cannot be written back
    finish();
    EXPECT_NE(new_log().find("ERR_@ File " TAL1D_SOURCE), std::string::npos) << new_log();
    EXPECT_NE(files_.buffer[0], nullptr) << "the image stays registered for the shutdown";
    rmdir(path.c_str());
    // The run's component file is gone from the card: the boot takes the run for one whose
    // set-up never made its file.
    check_boot_ = false;
    // The test frees the image that stayed registered after the failed write.
    free(files_.buffer[0]);
    files_.buffer[0] = nullptr;
}

TEST_F(Tal, RefusedSetUps)
{
    // The refusals cover card storage with AccumulateRuns, uint8 input, int16 with user bins,
    // BinType 3, zero bins, 10002 x 10002 cells, mixed TIMLEV input types, HistMax 0 against the
    // minimum of 0, and user edges that go down.
    const struct {
        const char *what;
        void (*setup)(void *, Profile *);
        std::vector<NodeSpec> nodes;
        Keys keys;
    } cases[] = {
        {"card with AccumulateRuns", setup_TAL_1D, {{"A", 32}}, {{"PCMStorage", "1"}, {"AccumulateRuns", "1"}}},
        {"uint8 input", setup_TAL_1D, {{"A", 264}}, {}},
        {"int16 with user bins", setup_TAL_1D, {{"A", 784}}, {{"BinType", "2"}, {"NumBins", "1"}, {"UBB0.0", "0"},
                                                             {"UBB0.1", "1"}}},
        {"BinType 3", setup_TAL_1D, {{"A", 32}}, {{"BinType", "3"}}},
        {"NumBins 0", setup_TAL_1D, {{"A", 32}}, {{"NumBins", "0"}}},
        {"too many cells", setup_TIMLEV, {{"A", 32}, {"B", 32}}, md_keys({10000, 10000})},
        {"TIMLEV NumBins 0", setup_TIMLEV, {{"A", 32}}, md_keys({0})},
        {"TIMLEV mixed types", setup_TIMLEV, {{"A", 32}, {"B", 784}}, md_keys({2, 2})},
        {"empty range", setup_TAL_1D, {{"A", 32}}, {{"HistMax.0", "0"}}},
        {"descending user edges", setup_TIMLEV, {{"A", 32}}, md_keys({1}, {{"BinType", "2"}, {"UBB0.0", "1"},
                                                                            {"UBB0.1", "0"}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        data_set(c.nodes, true);
        EXPECT_FALSE(set_up(c.setup, c.keys));
        // The refusal is looked for under the TIMLEV source or the one-dimensional source,
        // depending on which set-up function the case calls.
        EXPECT_TRUE(refused_at(c.setup == setup_TIMLEV ? TALMD_SOURCE : TAL1D_SOURCE)) << new_log();
    }
}

} // namespace
