// A peak-valley sequence ("MS_PEKVAL", Int16) and a rainflow histogram ("RANFLW",
// Range-Mean, AccumulateRuns) on the device from initialisation to the end, in process,
// over two runs of one test: a function generator feeds both, and the Wud channels and
// the Yub file (read back through our Yub reader) hold the generator's turning points,
// its cycles and the residue.
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "applcatn/wud.h"
#include "vesk/testing/datamode_fixture.h"
#include "modules/modutls.h"
#include "vesk/e_yubdm.h"
#include "vesk/testing/wud_channel.h"
#include "vesk/testing/yub_decode.h"
#include "yub/yub.h"

namespace cycle_e2e_test {

namespace fs = std::filesystem;

// Channel a feeds an Int16 peak-valley sequence PV and a Range-Mean rainflow RF with 10 bins from
// -5 to 5. Both use hysteresis 1, as do the profiles below and turning_points.
const char kSetupText[] =
    "[ChanItem_1]\nID_1=a\nChanDataType=32\nSampleRate=1000\nUnits_1=V\nFS_Min_1=-10\nFS_Max_1=10\n"
    "[DataItem_PV]\nID=PV\nPrefix=MS_PEKVAL\nInputCh_1=a\nDataType=Int16\nHyst=1\n"
    "[DataItem_RF]\nID=RF\nPrefix=RANFLW\nInputCh_1=a\nHyst=1\nMode=Range-Mean\nNumBins=10\n"
    "BinType=Evenly Divided\nLoHistBound_1=-5\nHiHistBound_1=5\n";

// Gives the expected generator output with period 8, scale 2 and offset 1, so samples 0 to 7 are
// 1, 2.41, 3, 2.41, 1, -0.41, -1, -0.41.
float generator(uint32_t i)
{
    const float phi = static_cast<float>(i % 8) * 0.125f;
    return 2.0f * sinf(6.28318530718f * phi) + 1.0f;
}

// The turning points of n generator samples, the pending one last.
std::vector<float> turning_points(uint32_t n)
{
    // out has room for every sample plus the pending point and is cut to the confirmed count plus
    // one. For 2000 samples the confirmed points are the start value 1, 250 peaks of 3 at 2 + 8k
    // and 249 valleys of -1. The valley at 1998 stays pending because sample 1999 lies only 0.59
    // above it, less than the hysteresis.
    std::vector<float> in(n), out(n + 1);
    for (uint32_t i = 0; i < n; ++i)
        in[i] = generator(i);
    PeakValleyStateF32 d;
    pv_init_float32(&d, 1.0f);
    out.resize(pv_extract_float32(&d, out.data(), in.data(), n) + 1);
    return out;
}

using vesk::testing::yub_histogram;

class CycleEndToEnd : public dm_test::EndToEndTest {};

TEST_F(CycleEndToEnd, TurningPointsCyclesAndResidueOverTwoRuns)
{
    ASSERT_NO_FATAL_FAILURE(device_files("Cycle rig", kSetupText));
    std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
    run_test::append(s, run_test::fg_lines(0, "a", "Sine", "2", "1"));
    run_test::append(s, {"SHL_set pv (PROF_create)", "PROF_set %pv ID PV", "PROF_set %pv NumInputChs 1",
                         "PROF_set %pv inode.0 (PROF_get %a onode.0)", "PROF_set %pv SampleRate 1000",
                         "PROF_set %pv DataType Int16", "PROF_set %pv PCMStorage 0", "PROF_set %pv LabelDesc 0",
                         "PROF_set %pv Hysteresis 1", "PROF_set %pv Dim1Label PV Sequence",
                         "PROF_set %pv Dim1Units n", "PROF_set %engine.0 Mod0Init (MODULE_address MS_PEKVAL)",
                         "PROF_set %engine.0 Mod0Profile %pv"});
    run_test::append(s, {"SHL_set rf (PROF_create)", "PROF_set %rf ID RF", "PROF_set %rf NumInputChs 1",
                         "PROF_set %rf inode.0 (PROF_get %a onode.0)", "PROF_set %rf SampleRate 1000",
                         "PROF_set %rf PCMStorage 0", "PROF_set %rf AccumulateRuns 1", "PROF_set %rf LabelDesc 0",
                         "PROF_set %rf Hysteresis 1", "PROF_set %rf HistType 1", "PROF_set %rf NumBins 10",
                         "PROF_set %rf BinType 1", "PROF_set %rf HistMin.0 -5", "PROF_set %rf HistMax.0 5",
                         "PROF_set %rf StackSize 1024", "PROF_set %rf Dim1Label Cycles", "PROF_set %rf Dim1Units n",
                         "PROF_set %engine.0 Mod1Init (MODULE_address RANFLW)", "PROF_set %engine.0 Mod1Profile %rf"});
    run_test::append(s, run_test::engine_lines(1, 2));
    batch(s);

    ASSERT_EQ(Test_initialize(0), 1) << new_log();
    ASSERT_NE(sv_->yub, nullptr);
    // The run number is written into the run parameters before each start, so the channels of the
    // two runs get the suffixes RN_1 and RN_2.
    for (uint16_t run = 1; run <= 2; ++run) {
        rec_put_u16(rdsk_runparms() + RUNPARMS_RUN_NUMBER, run);
        ASSERT_EQ(Test_start(0), 1) << new_log();
        for (int i = 0; i < 25; ++i)
            pass(800);
        Test_stop();
    }
    EXPECT_TRUE(nothing_reported()) << new_log();

    // Run 2 of the generator starts over: its turning points are those of run 1.
    const std::vector<float> tp = turning_points(2000);
    ASSERT_EQ(tp.size(), 501u);
    // Each Int16 sample is expected to equal rintf(scale * value): the turning points 1, 3 and -1
    // give 3095, 9284 and -3095.
    const float scale = 61895.11111111111f / 20.0f;
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        vesk::testing::WudChannel pv("PV@a.RN_" + std::to_string(run));
        ASSERT_NE(pv.area, nullptr);
        const std::vector<int16_t> v = pv.samples<int16_t>();
        ASSERT_EQ(v.size(), tp.size());
        for (size_t i = 0; i < v.size(); ++i)
            ASSERT_EQ(v[i], static_cast<int16_t>(rintf(scale * tp[i]))) << i;
    }

    // Rainflow: every 3 to -1 after the first closes a cycle of range 4, mean 1; the
    // residue 1 3 -1 carries over into run 2, whose channel is run 1's renamed.
    EXPECT_EQ(wud_find_channel_named("RF@a.RN_1"), 0u);
    vesk::testing::WudChannel rf("RF@a.RN_2");
    ASSERT_NE(rf.area, nullptr);
    // This evaluates to 67 in a grid of 12 by 12, or 144 cells, in which each axis is 12 wide for
    // 10 bins and the + 1 steps past the first slot.
    const uint32_t cell = (4 + 1) * 12 + (6 + 1);  // range bin of width 1 from 0; mean from -5
    uint32_t total = 0;
    // Summing every cell makes a cycle counted anywhere else show up as a total above 499.
    for (uint32_t k = 0; k < 144; ++k)
        total += rec_get_u32(rf.data[0] + WUD_DATA_SAMPLES + 4 * k);
    // With AccumulateRuns, run 2's 250 cycles are added to run 1's 249 in this single channel.
    EXPECT_EQ(rec_get_u32(rf.data[0] + WUD_DATA_SAMPLES + 4 * cell), 249u + 250u);
    EXPECT_EQ(total, 499u);
    // The residue stack is a further data area, reached through the channel's DATA2 pointer. Its
    // range count is the number of stored turning points.
    uint8_t *st = wud_area_at(WUD_verify_ChanPtrs(rf.area, WUD_CPTR_DATA2, 0, nullptr));
    ASSERT_NE(st, nullptr);
    ASSERT_EQ(rec_get_u32(st + WUD_AREA_HDR + RANGE_COUNT), 3u);
    std::vector<float> stack(3);
    // Copies three float32 values, 12 bytes.
    memcpy(stack.data(), st + WUD_DATA_SAMPLES, 12);
    // The residue equals the first three turning points, 1, 3 and -1.
    EXPECT_EQ(stack, (std::vector<float>{tp[0], tp[1], tp[2]}));

    Test_end();
    const std::vector<fs::path> files = yub_files();
    ASSERT_EQ(files.size(), 1u);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("Yub run " + std::to_string(run));
        // Yub rows are decoded by run number, and the last value of each row is the sample.
        const vesk::testing::YubRows r = vesk::testing::decode_yub_channel(files[0], "PV@a", run);
        ASSERT_EQ(r.rows.size(), tp.size());
        // Stored as Int16 by the same 17/18 mapping.
        for (size_t i = 0; i < tp.size(); ++i)
            ASSERT_EQ(r.rows[i].back(), rintf(scale * tp[i])) << i;
        // The Yub histogram closes the residue: 250 cycles a run.
        const std::vector<uint32_t> h = yub_histogram(files[0], "RF@a.RN_" + std::to_string(run));
        ASSERT_EQ(h.size(), 144u);
        uint32_t sum = 0;
        for (uint32_t c : h)
            sum += c;
        EXPECT_EQ(sum, 250u);
        EXPECT_EQ(h[cell], 250u);
    }
    // The residue tag is read with the Yub library directly. The caller frees the returned string
    // with free, then releases the file and the context.
    yub_Context *ctx = yub_context_new();
    yub_File *file = yub_file_open(ctx, files[0].c_str());
    ASSERT_NE(file, nullptr);
    char *tag = yub_get_tag(file, "kelto:rainflow_unclosed_cycles");
    ASSERT_NE(tag, nullptr);
    char want[128];
    // The expected tag is the three residue values printed with %.16g and single spaces, so 1, 3
    // and -1 give "1 3 -1".
    snprintf(want, sizeof want, "%.16g %.16g %.16g", static_cast<double>(tp[0]), static_cast<double>(tp[1]),
             static_cast<double>(tp[2]));
    EXPECT_STREQ(tag, want);
    free(tag);
    yub_release(file);
    yub_context_done(ctx);
}


// SL slices b at a's turning points, PM counts a's half cycles in To-From mode and PK is b's own
// peak-valley sequence. All use hysteresis 1, and PM has 10 bins from -5 to 5.
const char kSliceSetupText[] =
    "[ChanItem_1]\nID_1=a\nChanDataType=32\nSampleRate=1000\nUnits_1=V\nFS_Min_1=-10\nFS_Max_1=10\n"
    "[ChanItem_2]\nID_1=b\nChanDataType=32\nSampleRate=1000\nUnits_1=V\nFS_Min_1=-10\nFS_Max_1=10\n"
    "[DataItem_SL]\nID=SL\nPrefix=MS_PVSLICE\nInputCh_1=a\nInputCh_2=b\nDataType=Float32\nHyst=1\n"
    "[DataItem_PM]\nID=PM\nPrefix=PVMATR\nInputCh_1=a\nHyst=1\nMode=To-From\nNumBins=10\n"
    "BinType=Evenly Divided\nLoHistBound_1=-5\nHiHistBound_1=5\n"
    "[DataItem_PK]\nID=PK\nPrefix=MS_PEKVAL\nInputCh_1=b\nDataType=Float32\nHyst=1\n";

// Gives the expected output of generator b with scale 4, offset 0 and period 8: 0, 2.83, 4, 2.83,
// 0, -2.83, -4, -2.83.
float slave(uint32_t i)
{
    const float phi = static_cast<float>(i % 8) * 0.125f;
    return 4.0f * sinf(6.28318530718f * phi);
}

// Parameter: the server's Wud output switch (1: off, the Yub output alone stores).
class SliceEndToEnd : public CycleEndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(SliceEndToEnd, SlicesAndHalfCyclesReachTheDataSetAndTheYubFile)
{
    // 0 leaves the Wud output on and 1 turns it off.
    const int wud_off = GetParam();
    ASSERT_NO_FATAL_FAILURE(device_files("Slice rig", kSliceSetupText));
    std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
    run_test::append(s, run_test::fg_lines(0, "a", "Sine", "2", "1"));
    run_test::append(s, run_test::fg_lines(1, "b", "Sine", "4", "0"));
    run_test::append(s, {"SHL_set sl (PROF_create)", "PROF_set %sl ID SL", "PROF_set %sl NumInputChs 2",
                         "PROF_set %sl inode.0 (PROF_get %a onode.0)", "PROF_set %sl inode.1 (PROF_get %b onode.0)",
                         "PROF_set %sl SampleRate 1000", "PROF_set %sl DataType Float32",
                         "PROF_set %sl PCMStorage 0", "PROF_set %sl LabelDesc 0", "PROF_set %sl Hysteresis 1",
                         "PROF_set %sl HaveTimeChan 0", "PROF_set %sl MasterDim1Label PV Sequence",
                         "PROF_set %sl SlaveDim1Label PV Slave", "PROF_set %sl Dim1Units n",
                         "PROF_set %engine.0 Mod0Init (MODULE_address MS_PVSLICE)",
                         "PROF_set %engine.0 Mod0Profile %sl"});
    run_test::append(s, {"SHL_set pm (PROF_create)", "PROF_set %pm ID PM", "PROF_set %pm NumInputChs 1",
                         "PROF_set %pm inode.0 (PROF_get %a onode.0)", "PROF_set %pm SampleRate 1000",
                         "PROF_set %pm PCMStorage 0", "PROF_set %pm AccumulateRuns 0", "PROF_set %pm LabelDesc 0",
                         "PROF_set %pm Hysteresis 1", "PROF_set %pm HistType 3", "PROF_set %pm NumBins 10",
                         "PROF_set %pm BinType 1", "PROF_set %pm HistMin.0 -5", "PROF_set %pm HistMax.0 5",
                         "PROF_set %pm Dim1Label Cycles", "PROF_set %pm Dim1Units n",
                         "PROF_set %engine.0 Mod1Init (MODULE_address PVMATR)", "PROF_set %engine.0 Mod1Profile %pm"});
    run_test::append(s, {"SHL_set pk (PROF_create)", "PROF_set %pk ID PK", "PROF_set %pk NumInputChs 1",
                         "PROF_set %pk inode.0 (PROF_get %b onode.0)", "PROF_set %pk SampleRate 1000",
                         "PROF_set %pk DataType Float32", "PROF_set %pk PCMStorage 0", "PROF_set %pk LabelDesc 0",
                         "PROF_set %pk Hysteresis 1", "PROF_set %pk Dim1Label PV Sequence",
                         "PROF_set %pk Dim1Units n", "PROF_set %engine.0 Mod2Init (MODULE_address MS_PEKVAL)",
                         "PROF_set %engine.0 Mod2Profile %pk"});
    run_test::append(s, run_test::engine_lines(2, 3));
    batch(s);

    ASSERT_EQ(Test_initialize(0), 1) << new_log();
    ASSERT_NE(sv_->yub, nullptr);
    // The switch is set after initialisation and before the start, on both the server and its Yub
    // output.
    sv_->wud_off = wud_off;
    sv_->yub->wud_off = wud_off;
    ASSERT_EQ(Test_start(0), 1) << new_log();
    for (int i = 0; i < 25; ++i)
        pass(800);
    Test_stop();
    EXPECT_TRUE(nothing_reported()) << new_log();

    // The master's turning points at samples 0, 2, 6, 10, ... 1998 (pending), the slave's
    // values there.
    const std::vector<float> tp = turning_points(2000);
    std::vector<float> at;
    at.push_back(slave(0));
    // Turning point k of a lies at sample 2 + 8 * (k / 2) for odd k and at 6 + 8 * (k / 2 - 1) for
    // even k: k = 1 gives 2, k = 2 gives 6 and k = 500 gives 1998.
    for (uint32_t k = 1; k < tp.size(); ++k)
        at.push_back(slave(k % 2 ? 2 + 8 * (k / 2) : 6 + 8 * (k / 2 - 1)));
    vesk::testing::WudChannel m("SL@a.RN_1"), sl("SL@b.RN_1"), pm("PM@a.RN_1");
    // With the Wud output off, no Wud channel exists for the slice master or for the matrix.
    if (wud_off) {
        EXPECT_EQ(m.area, nullptr);
        EXPECT_EQ(pm.area, nullptr);
    } else {
        ASSERT_NE(sl.area, nullptr);
        EXPECT_EQ(m.samples<float>(), tp);
        EXPECT_EQ(sl.samples<float>(), at);
        // Half cycles 1 to 3, then 3 to -1 and -1 to 3 until the last confirmed one.
        ASSERT_NE(pm.area, nullptr);
        // Maps a half cycle to its cell by adding 6 to the floor of each end and taking the from
        // row times 12 plus the to index. Thus 1 to 3 gives 7 * 12 + 9 = 93, 3 to -1 gives 113 and
        // -1 to 3 gives 69.
        auto cell = [](float from, float to) {
            return static_cast<uint32_t>((floorf(from) + 6) * 12 + floorf(to) + 6);
        };
        EXPECT_EQ(rec_get_u32(pm.data[0] + WUD_DATA_SAMPLES + 4 * cell(tp[0], tp[1])), 1u);
        EXPECT_EQ(rec_get_u32(pm.data[0] + WUD_DATA_SAMPLES + 4 * cell(tp[1], tp[2])), 249u);
        EXPECT_EQ(rec_get_u32(pm.data[0] + WUD_DATA_SAMPLES + 4 * cell(tp[2], tp[1])), 249u);
    }

    Test_end();
    const std::vector<fs::path> files = yub_files();
    ASSERT_EQ(files.size(), 1u);
    // The Yub rows are checked whether the Wud output is on or off.
    const vesk::testing::YubRows rm = vesk::testing::decode_yub_channel(files[0], "SL@a", 1);
    const vesk::testing::YubRows rs = vesk::testing::decode_yub_channel(files[0], "SL@b", 1);
    ASSERT_EQ(rm.rows.size(), tp.size());
    ASSERT_EQ(rs.rows.size(), at.size());
    for (size_t i = 0; i < tp.size(); ++i) {
        ASSERT_EQ(static_cast<float>(rm.rows[i].back()), tp[i]) << i;
        ASSERT_EQ(static_cast<float>(rs.rows[i].back()), at[i]) << i;
    }
    // The slave's own turning points: 0, then 4 and -4 alternating, the last sample
    // (-2.83, more than the hysteresis above -4) pending.
    const vesk::testing::YubRows rk = vesk::testing::decode_yub_channel(files[0], "PK@b", 1);
    // There are 1 + 250 + 250 confirmed points plus the pending one. The valley at 1998 is
    // confirmed, so row 500 holds it and row 501 holds the pending sample 1999.
    ASSERT_EQ(rk.rows.size(), 502u);
    EXPECT_EQ(static_cast<float>(rk.rows[0].back()), slave(0));
    EXPECT_EQ(static_cast<float>(rk.rows[1].back()), slave(2));
    EXPECT_EQ(static_cast<float>(rk.rows[500].back()), slave(1998));
    EXPECT_EQ(static_cast<float>(rk.rows[501].back()), slave(1999));
    if (!wud_off) {
        // With the Wud output on, the Wud channel must hold the same values as the Yub rows.
        vesk::testing::WudChannel pk("PK@b.RN_1");
        std::vector<float> want;
        for (const auto &row : rk.rows)
            want.push_back(static_cast<float>(row.back()));
        EXPECT_EQ(pk.samples<float>(), want);
    } else {
        EXPECT_EQ(wud_find_channel_named("PK@b.RN_1"), 0u);
    }
    // The Yub histogram also counts the last half cycle, up to the pending extreme.
    const std::vector<uint32_t> h = yub_histogram(files[0], "PM@a.RN_1");
    ASSERT_EQ(h.size(), 144u);
    uint32_t sum = 0;
    for (uint32_t c : h)
        sum += c;
    // The total of 500 is the 499 half cycles of the Wud matrix (1 + 249 + 249) plus the final
    // one.
    EXPECT_EQ(sum, 500u);
}

// The instances are named WudOn for 0 and WudOff for 1.
INSTANTIATE_TEST_SUITE_P(WudOutput, SliceEndToEnd, ::testing::Values(0, 1),
                         [](const auto &info) { return info.param ? std::string("WudOff") : std::string("WudOn"); });

}  // namespace cycle_e2e_test
