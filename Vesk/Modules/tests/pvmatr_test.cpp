// The cycle histogram set-up (through the peak-valley matrix, and the rainflow histogram
// where it differs) and the peak-valley matrix's counting of half cycles, residue slots
// and accumulation over runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cycle_fixture.h"

namespace {

using namespace dm_test;

// Refused set-ups are logged under this source path. RefusedSetUps accepts either this path or the
// Dmcommon path.
const char *const kSetupSource = "Vesk/Modules/Cyclehist";

// Both fixtures are plain CycleTest. The second name groups the counting tests apart from the
// set-up tests.
class CycleSetup : public CycleTest {};
class Pvmatr : public CycleTest {};

// Reads residue slot k, which follows the `cells` count words of the first data area, 4 bytes each
// from WUD_DATA_SAMPLES. The tests read slot 0 as the last confirmed turning point and slot 1 as
// the pending one. For example, cells 12 and k 1 read the float at WUD_DATA_SAMPLES + 52.
float slot(Channel &ch, int k, uint32_t cells) { return f32(ch.data[0] + WUD_DATA_SAMPLES + 4 * (cells + k)); }

TEST_F(CycleSetup, RangeOnlyAxesAndTheOverflowBin)
{
    data_set({{"A", 32}});
    ASSERT_TRUE(set_up(setup_PVMATR, {{"HistType", "2"}, {"HistMax.0", "5"}})) << new_log();
    Channel a("H@A.RN_3");
    ASSERT_NE(a.area, nullptr);
    EXPECT_EQ(rec_get_u16(a.area + WUD_AH_TYPE), 5);
    EXPECT_STREQ(reinterpret_cast<const char *>(a.area + WUD_CA_DMNAME), "PVMATR");
    // Range Only has a range axis and a count axis, so it has two axes.
    EXPECT_EQ(rec_get_u16(a.header + CDH_AXES), 2);
    EXPECT_EQ(w32(a.header - WUD_AREA_HDR + WUD_AH_LENGTH), 288u);
    EXPECT_EQ(rec_get_u16(a.header + CDH_TYPE), 288);
    EXPECT_EQ(w32(a.header + CDH_FLAGS), 0u);
    // Each cell is a 4-byte count, and the 12 cells are 10 bins plus two edge bins. The fixed 84
    // bytes are the rest of the area.
    EXPECT_EQ(w32(a.header + CDH_AREA_LENGTH), 12u * 4u + 84u);
    // HistMax 5 over the default 10 bins gives a step of 0.5, so a range r lands in bin floor(r /
    // 0.5) + 1.
    EXPECT_EQ(w32(a.header + CDH_AXIS1 + AXIS_POINTS), 10u);
    EXPECT_EQ(f32(a.header + CDH_AXIS1 + AXIS_START), 0.0f);
    EXPECT_EQ(f32(a.header + CDH_AXIS1 + AXIS_STEP), 0.5f);
    EXPECT_STREQ(reinterpret_cast<const char *>(a.header + CDH_AXIS1 + AXIS_LABEL), "Range A");
    EXPECT_STREQ(reinterpret_cast<const char *>(a.header + CDH_AXIS2 + AXIS_LABEL), "Cycles");
    EXPECT_EQ(a.keywords["DM_AcquisitionRate"], "1250");
    ASSERT_EQ(a.data.size(), 1u);
    EXPECT_EQ(w32(a.data[0] + WUD_AH_LENGTH), 12u * 4u + 84u);
    EXPECT_EQ(w32(a.data[0] + WUD_AREA_HDR + RANGE_COUNT), 12u);
    // 3.4028235e38f is the largest float. It fills the last-turning-point slot until the first
    // turning point is confirmed.
    EXPECT_EQ(slot(a, 0, 12), 3.4028235e38f) << "no turning point yet";
    publish<float>(0, {0, 5, 0, 5, 0.6f, 4});  // ranges 5, 5, 5, 4.4 and 3.4 pending
    run_module();
    // Three ranges of 5 hit 5 / 0.5 + 1 = 11, the overflow bin. 4.4 lands in bin 8 + 1 = 9. The
    // 0.6 to 4 half cycle is still pending, so it is not counted.
    EXPECT_EQ(counted(a), (std::vector<std::pair<uint32_t, uint32_t>>{{9, 1}, {11, 3}}));
}

TEST_F(CycleSetup, CellCountsAndHeaderSizes)
{
    struct Case {
        const char *hist_type, *bins;
        uint32_t cells, header, flags;
    };
    // A matrix has (bins + 2) squared cells: 22² = 484 and 102² = 10404. Range Only has bins + 2 =
    // 3 cells. Only the HistType 3 case expects flag 4.
    const Case cases[] = {{"1", "20", 484, 380, 0}, {"3", "100", 10404, 380, 4}, {"2", "1", 3, 288, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("HistType ") + c.hist_type + " B " + c.bins);
        // Tearing down and setting up again gives each case a fresh data set and module state.
        TearDown();
        SetUp();
        data_set({{"A", 32}});
        ASSERT_TRUE(set_up(setup_PVMATR, {{"HistType", c.hist_type}, {"NumBins", c.bins}})) << new_log();
        Channel a("H@A.RN_3");
        EXPECT_EQ(w32(a.header - WUD_AREA_HDR + WUD_AH_LENGTH), c.header);
        EXPECT_EQ(w32(a.data[0] + WUD_AREA_HDR + RANGE_COUNT), c.cells);
        EXPECT_EQ(w32(a.data[0] + WUD_AH_LENGTH), c.cells * 4 + 84);
        EXPECT_EQ(w32(a.data[0] + WUD_AREA_HDR + RANGE_FLAGS), c.flags);
    }
}

// Edges 0, 1, 10 for the range and -5, 0, 5 for the mean. Both inputs must point at the same edge
// areas.
TEST_F(CycleSetup, UserEdgesAreSharedAreasTheAxesName)
{
    data_set({{"A", 32}, {"B", 32}});
    ASSERT_TRUE(set_up(setup_PVMATR, {{"HistType", "1"},
                                      {"NumBins", "2"},
                                      {"BinType", "2"},
                                      {"UBB0.0", "0"},
                                      {"UBB0.1", "1"},
                                      {"UBB0.2", "10"},
                                      {"UBB1.0", "-5"},
                                      {"UBB1.1", "0"},
                                      {"UBB1.2", "5"}}))
        << new_log();
    Channel a("H@A.RN_3"), b("H@B.RN_3");
    for (int k = 0; k < 2; ++k) {
        // The edge field holds an area id, read by a three-way vote. Input B's field must give the
        // same id.
        const uint32_t ea = wud_vote3(a.header + CDH_AXIS1 + k * AXIS_SIZE + AXIS_EDGES, 0, nullptr);
        EXPECT_EQ(ea, wud_vote3(b.header + CDH_AXIS1 + k * AXIS_SIZE + AXIS_EDGES, 0, nullptr));
        uint8_t *e = wud_area_at(ea);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(static_cast<int16_t>(rec_get_u16(e + WUD_AH_KIND)), WUD_KIND_HISTOGRAM);
        // One edge area holds three float edges, 4 bytes each, after a 56-byte header.
        EXPECT_EQ(w32(e + WUD_AH_LENGTH), 3u * 4u + 56u);
        // Word 8 past the area header is the third edge: 10 for the range axis and 5 for the mean
        // axis.
        EXPECT_EQ(f32(e + WUD_AREA_HDR + 8), k ? 5.0f : 10.0f);
        EXPECT_EQ(w32(a.header + CDH_AXIS1 + k * AXIS_SIZE + AXIS_BIN_TYPE), 2u);
    }
    publish<float>(0, {0, 4, 0});  // one half cycle 0 to 4: range 4 (bin 2), mean 2 (bin 2)
    // Input B gets one sample, so its frame is present but makes no turning point.
    publish<float>(1, {0});
    run_module();
    // With 2 bins each axis has 4 cells, so the cell is range bin × 4 + mean bin = 2 × 4 + 2 = 10.
    EXPECT_EQ(counted(a), (std::vector<std::pair<uint32_t, uint32_t>>{{2 * 4 + 2, 1}}));
}

TEST_F(CycleSetup, RefusedSetUps)
{
    struct Case {
        const char *what;
        NodeSpec node;
        Keys keys;
        bool ranflw = false;
    };
    // Node type 784 is the int16 input and 264 is the uint8 input, as the case names show. The
    // StackSize cases use setup_RANFLW, so they test the rainflow stack limits; 65535 is accepted
    // elsewhere.
    const Case cases[] = {
        {"HistType 4", {"A", 32}, {{"HistType", "4"}}},
        {"HistType 0", {"A", 32}, {{"HistType", "0"}}},
        {"BinType 3", {"A", 32}, {{"BinType", "3"}}},
        {"int16 with user bins", {"A", 784}, {{"BinType", "2"}, {"UBB0.0", "0"}, {"UBB0.1", "1"}, {"NumBins", "1"}}},
        {"uint8 input", {"A", 264}, {}},
        {"card with AccumulateRuns", {"A", 32}, {{"PCMStorage", "1"}, {"AccumulateRuns", "1"}}},
        {"NumBins 0", {"A", 32}, {{"NumBins", "0"}}},
        {"HistMax not above HistMin", {"A", 32}, {{"HistMax.0", "0"}}},
        {"HistMax not finite", {"A", 32}, {{"HistMax.0", "inf"}}},
        {"HistMin not finite", {"A", 32}, {{"HistMin.0", "nan"}}},
        {"user edges not ascending", {"A", 32}, {{"BinType", "2"}, {"NumBins", "2"}, {"UBB0.0", "0"}, {"UBB0.1", "2"}, {"UBB0.2", "1"}}},
        {"user edge not finite", {"A", 32}, {{"BinType", "2"}, {"NumBins", "1"}, {"UBB0.0", "0"}, {"UBB0.1", "inf"}}},
        {"cells beyond 32 bits", {"A", 32}, {{"HistType", "1"}, {"NumBins", "40000"}}},
        {"name past 31 characters", {"A_TWENTY_CHARS_NAME1", 32}, {{"ID", "DM_ID_LONGER"}}},
        {"StackSize 1", {"A", 32}, {{"StackSize", "1"}}, true},
        {"StackSize 65536", {"A", 32}, {{"StackSize", "65536"}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        data_set({c.node});
        EXPECT_FALSE(set_up(c.ranflw ? setup_RANFLW : setup_PVMATR, c.keys));
        // Depending on which check fails, the refusal is logged under either the histogram source
        // or Dmcommon.
        EXPECT_TRUE(refused_at(kSetupSource) || refused_at("Vesk/Modules/Dmcommon")) << new_log();
    }
}

TEST_F(CycleSetup, Int16ResidueReadsBackAsEngineeringValues)
{
    // The int16 node has scale 0.5 and offset 1.0. A count c reads back as c × 0.5 + 1.
    data_set({{"A", 784, 0.5f, 1.0f}});
    ASSERT_TRUE(set_up(setup_PVMATR, {{"Hysteresis", "1"}})) << new_log();
    // An int16 input gets one work stack, and the finish must free it.
    EXPECT_EQ(stacks_.count, 1u);
    publish<int16_t>(0, {0, 10, 2, 6});
    run_module();
    Channel a("H@A.RN_3");
    const uint32_t c = 144;
    // During the run the residue holds raw counts. Turning point 2 is still stored as the integer
    // 2, not a float. 144 is the 12 × 12 cells of the default two-axis layout.
    EXPECT_EQ(rec_get_u16(a.data[0] + WUD_DATA_SAMPLES + 4 * c), 2u) << "counts while the run is on";
    finish();
    // The finish converts the residue to engineering values: 2 × 0.5 + 1 = 2.
    EXPECT_EQ(slot(a, 0, c), 2.0f) << "last turning point 2 counts";
    // The pending 6 counts convert to 6 × 0.5 + 1 = 4.
    EXPECT_EQ(slot(a, 1, c), 4.0f) << "pending 6 counts";
    EXPECT_EQ(stacks_.stack[0], nullptr);
}

TEST_F(CycleSetup, AccumulationContinuesTheSameAreasUnderTheNewRun)
{
    data_set({{"A", 32}});
    ASSERT_TRUE(set_up(setup_PVMATR, {{"AccumulateRuns", "1"}})) << new_log();
    Channel a("H@A.RN_3");
    // With AccumulateRuns set, the header carries the accumulate flag.
    EXPECT_EQ(w32(a.header + CDH_FLAGS), uint32_t{CDH_FLAG_ACCUMULATE});
    publish<float>(0, {0, 5, 1, 4, 2});
    run_module();
    // Turning points 0, 5, 1, 4 are confirmed and 2 is pending, so three half cycles are counted:
    // 0-5, 5-1 and 1-4.
    const auto run1 = counted(a);
    ASSERT_EQ(run1.size(), 3u);
    // next_run(4) moves to run 4. The second set-up must then find run 3's channel and continue
    // it.
    next_run(4);
    ASSERT_TRUE(set_up(setup_PVMATR, {{"AccumulateRuns", "1"}})) << new_log();
    // The old name is gone because the same area now carries the run 4 name.
    EXPECT_EQ(wud_find_channel_named("H@A.RN_3"), 0u);
    Channel b("H@A.RN_4");
    ASSERT_EQ(b.area, a.area) << "the same channel, renamed";
    EXPECT_EQ(rec_get_u16(b.area + WUD_CA_RUN), 4);
    EXPECT_EQ(counted(b), run1);
    // Run 1 ended at the turning point 4 with 2 pending: 6 confirms 2 and counts 4 to 2.
    publish<float>(0, {2, 6, 3});
    run_module();
    // Cells follow (from bin) × 12 + (to bin), with bin = value + 1 over 0..10.
    const uint32_t from4to2 = (4 + 1) * 12 + (2 + 1), from2to6 = (2 + 1) * 12 + (6 + 1);
    auto now = counted(b);
    auto has = [&](uint32_t cell) {
        for (auto &p : now)
            if (p.first == cell)
                return true;
        return false;
    };
    EXPECT_TRUE(has(from4to2));
    EXPECT_TRUE(has(from2to6));
    // Three cells from run 1 plus 4-2 and 2-6 make five. The closing 3 only becomes pending.
    EXPECT_EQ(now.size(), 5u);
}

TEST_F(CycleSetup, AccumulationStartsNewWhenAnyInputCannotContinue)
{
    struct Case {
        const char *what;
        std::vector<NodeSpec> run1;
        Keys keys2;
    };
    // The first case ran A alone in run 3, so B in run 4 has no old channel. The other cases
    // change the histogram shape.
    const Case cases[] = {
        {"one input without its old channel", {{"A", 32}}, {}},
        {"changed NumBins", {{"A", 32}, {"B", 32}}, {{"NumBins", "12"}}},
        {"changed dimensions", {{"A", 32}, {"B", 32}}, {{"HistType", "2"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // Run 3 over the inputs of run1 only (A), or both.
        data_set({{"A", 32}, {"B", 32}});
        Keys k1 = {{"AccumulateRuns", "1"}};
        if (c.run1.size() == 1)
            k1["NumInputChs"] = "1";
        ASSERT_TRUE(set_up(setup_PVMATR, k1)) << new_log();
        publish<float>(0, {0, 5, 1, 4, 2});
        if (c.run1.size() == 2)
            publish<float>(1, {0});
        run_module();
        next_run(4);
        Keys k2 = c.keys2;
        k2["AccumulateRuns"] = "1";
        ASSERT_TRUE(set_up(setup_PVMATR, k2)) << new_log();
        Channel a("H@A.RN_4");
        ASSERT_NE(a.area, nullptr);
        // If any one input cannot continue, every input starts new, including A, which had a
        // usable run 3 channel.
        EXPECT_TRUE(counted(a).empty()) << "started new";
        EXPECT_NE(wud_find_channel_named("H@A.RN_3"), 0u) << "run 3's channel is left as it was";
        EXPECT_NE(new_log().find("starting new"), std::string::npos) << new_log();
    }
}

TEST_F(CycleSetup, CardFileHoldsZerosUntilTheFinishWritesCountsAndTheWord)
{
    data_set({{"A", 32}}, true);
    ASSERT_TRUE(set_up(setup_PVMATR, {{"PCMStorage", "1"}, {"HistType", "2"}})) << new_log();
    Channel a("H@A.RN_3");
    // Card storage changes the area type from 5 to 105.
    EXPECT_EQ(rec_get_u16(a.area + WUD_AH_TYPE), 105);
    EXPECT_EQ(w32(a.data[0] + WUD_AH_LENGTH), 100u);
    EXPECT_EQ(w32(a.header + CDH_AREA_LENGTH), 12u * 4u + 108u);
    EXPECT_EQ(files_.buffer_count, 1u);
    std::string file = card_file(1);
    // The card file holds the 12 counts plus three words: last turning point, pending value and
    // completion word.
    ASSERT_EQ(file.size(), 12u * 4u + 12u);
    EXPECT_EQ(file, std::string(file.size(), '\0'));
    publish<float>(0, {0, 5, 0, 5});
    run_module();
    finish();
    file = card_file(1);
    ASSERT_EQ(file.size(), 12u * 4u + 12u);
    // The default Range Only axis has bins of 1 over 0..10, so range 5 lands in bin 6. Both half
    // cycles, 0-5 and 5-0, are counted there.
    EXPECT_EQ(w32(reinterpret_cast<const uint8_t *>(file.data()) + 4 * 6), 2u) << "range 5 in bin 6";
    EXPECT_EQ(f32(reinterpret_cast<const uint8_t *>(file.data()) + 4 * 12), 0.0f) << "last turning point";
    EXPECT_EQ(f32(reinterpret_cast<const uint8_t *>(file.data()) + 4 * 13), 5.0f) << "pending";
    EXPECT_EQ(w32(reinterpret_cast<const uint8_t *>(file.data()) + 4 * 14), 1u) << "completion word";
    // The finish releases the card buffer.
    EXPECT_EQ(files_.buffer[0], nullptr);
}

TEST_F(CycleSetup, EmergencyShutdownWritesTheCardBufferBack)
{
    // An int16 input: the shutdown turns its residue into engineering values first.
    data_set({{"A", 784, 0.5f, 0.0f}}, true);
    ASSERT_TRUE(set_up(setup_PVMATR, {{"PCMStorage", "1"}, {"HistType", "2"}})) << new_log();
    publish<int16_t>(0, {0, 10, 0, 10});
    run_module();
    // Before the shutdown, the file still holds only the zeros written at set-up.
    EXPECT_EQ(card_file(1), std::string(12u * 4u + 12u, '\0'));
    // The shutdown runs in a child process that must exit with code 1. The file it writes is read
    // afterwards in this process.
    EXPECT_EXIT(
        {
            arm_shutdown();
            sys_set_flags(SYS_STATUS_FLAGS, STAT_TestInitialised);
            sys_emergency_shutdown();
        },
        ::testing::ExitedWithCode(1), "");
    const std::string file = card_file(1);
    ASSERT_EQ(file.size(), 12u * 4u + 12u);
    const auto *b = reinterpret_cast<const uint8_t *>(file.data());
    EXPECT_EQ(w32(b + 4 * 6), 2u) << "range 5 in bin 6";
    EXPECT_EQ(f32(b + 4 * 12), 0.0f) << "last turning point";
    // With scale 0.5 and offset 0, the 10 counts become 5.0.
    EXPECT_EQ(f32(b + 4 * 13), 5.0f) << "pending, in engineering units";
    EXPECT_EQ(w32(b + 4 * 14), 1u) << "completion word";
}

TEST_F(Pvmatr, HalfCyclesUpToTheLastConfirmedTurningPoint)
{
    data_set({{"A", 32}});
    // HistType 3 is the From-To matrix.
    ASSERT_TRUE(set_up(setup_PVMATR, {{"HistType", "3"}})) << new_log();
    publish<float>(0, {0, 5, 1, 4, 2, 3});
    run_module();
    Channel a("H@A.RN_3");
    // From-To over 0..10 with 10 bins: bin = value + 1.
    auto cell = [](int from, int to) { return static_cast<uint32_t>((from + 1) * 12 + to + 1); };
    // Counted cells sort by index: 18, 29 and then 74 for 5-1. The 4-2 half cycle is not counted
    // because 2 is still pending.
    EXPECT_EQ(counted(a), (std::vector<std::pair<uint32_t, uint32_t>>{{cell(0, 5), 1}, {cell(1, 4), 1}, {cell(5, 1), 1}}));
    EXPECT_EQ(slot(a, 0, 144), 4.0f);
    EXPECT_EQ(slot(a, 1, 144), 2.0f);
    publish<float>(0, {1.5f});  // confirms nothing: only the pending slot moves
    run_module();
    // 1.5 falls below the pending 2, so it replaces that valley. 4 stays the last confirmed
    // turning point and no cell changes.
    EXPECT_EQ(counted(a).size(), 3u);
    EXPECT_EQ(slot(a, 0, 144), 4.0f);
    EXPECT_EQ(slot(a, 1, 144), 1.5f);
    EXPECT_TRUE(nothing_reported()) << new_log();
}

TEST_F(Pvmatr, Int16RangeMeanTruncatesTheMeanAndIgnoresTheOrder)
{
    data_set({{"I", 784}, {"F", 32}});
    ASSERT_TRUE(set_up(setup_PVMATR, {{"HistType", "1"},
                                      {"NumBins", "20"},
                                      {"Hysteresis", "0.5"},
                                      {"HistMin.0", "-10"},
                                      {"HistMax.0", "10"},
                                      {"HistMin.1", "-10"},
                                      {"HistMax.1", "10"}}))
        << new_log();
    // Both inputs give turning points 3, -2, 3 with -2 pending. Two half cycles, 3 to -2 and -2 to
    // 3, are counted.
    publish<int16_t>(0, {3, -2, 3, -2});
    publish<float>(1, {3, -2, 3, -2});
    run_module();
    Channel i("H@I.RN_3"), f("H@F.RN_3");
    // Range 5 (bin 6), mean 0.5 truncated to 0 for int16 (bin 11); the float mean 0.5
    // lands in bin 11 as well.
    EXPECT_EQ(counted(i), (std::vector<std::pair<uint32_t, uint32_t>>{{6 * 22 + 11, 2}}));
    EXPECT_EQ(counted(f), counted(i));
}

TEST_F(Pvmatr, FrameLargerThanTheWorkBufferIsRefused)
{
    data_set({{"A", 32}});
    ASSERT_TRUE(set_up(setup_PVMATR, {})) << new_log();
    // 101 samples exceed the work buffer. The test checks only that an error is logged under the
    // module's path.
    publish(0, std::vector<float>(101, 1.0f));
    run_module();
    EXPECT_NE(new_log().find("ERR_@ File Vesk/Modules/Pvmatr"), std::string::npos) << new_log();
}

} // namespace
