// Computed channels in a whole test on the device, in process: test initialisation with
// the Yub output on, a batch script that gates generator a by a "TRIG_GEN" pattern made
// from it through a "TRIGGER" gate into one time history, and sums generator b through
// "SUMER" into another; 25 stepped passes, the stop and the end. The Wud channels and
// the Yub file hold exactly the gated samples and the running sum.
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "applcatn/wud.h"
#include "vesk/testing/datamode_fixture.h"
#include "vesk/e_yubdm.h"
#include "vesk/testing/wud_channel.h"
#include "vesk/testing/yub_decode.h"

namespace computed_e2e_test {

namespace fs = std::filesystem;

// Channels a and b and the soft channel s (a SUMER on b, in Vs) are declared here, and TH1 and TH2
// are Float32 time histories of a and s, so the batch script below must use the same IDs a, b, s,
// TH1 and TH2.
const char kSetupText[] = "[ChanItem_1]\nID_1=a\nChanDataType=32\nSampleRate=1000\nUnits_1=V\nFS_Min_1=-10\n"
                          "FS_Max_1=10\n[ChanItem_2]\nID_1=b\nChanDataType=32\nSampleRate=1000\nUnits_1=V\n"
                          "FS_Min_1=-10\nFS_Max_1=10\n[SoftItem_1]\nID_1=s\nPrefix=SUMER\nInputCh_1=b\n"
                          "ChanDataType=32\nSampleRate=1000\nUnits_1=Vs\nFS_Min_1=-10\nFS_Max_1=10\n[DataItem_TH1]\nID=TH1\nPrefix=MS_TIMHIS\nInputCh_1=a\n"
                          "DataType=Float32\n[DataItem_TH2]\nID=TH2\nPrefix=MS_TIMHIS\nInputCh_1=s\n"
                          "DataType=Float32\n";

// Gives the expected value of sample i of a Sine generator with the given scale, offset and
// period. The test calls it with the same numbers it passes to fg_lines and compares exactly, so
// this float arithmetic must not change: with scale 2, offset 1 and period 8, sample 2 has phi
// 0.25 and gives 3.
float wave(uint32_t i, float scale, float offset, uint32_t period)
{
    const float phi = static_cast<float>(i % period) / static_cast<float>(period);
    return scale * sinf(6.28318530718f * phi) + offset;
}

// The pattern of "TRIG_GEN" with delay 1, on 3, off 2.
bool gate_open(uint32_t i) { return i >= 1 && (i - 1) % 5 < 3; }

// Collects the samples of a that pass the gate, in order. Over 2000 samples the gate opens at i =
// 1, 2, 3, 6, 7, 8 and so on: 399 full cycles of 5 give 1197 samples, and i = 1996 to 1998 add 3
// more, 1200 in all.
std::vector<float> gated_a(uint32_t n)
{
    std::vector<float> v;
    for (uint32_t i = 0; i < n; ++i)
        if (gate_open(i))
            v.push_back(wave(i, 2, 1, 8));
    return v;
}

// Builds the running sum of b scaled by 0.001 from 0, the ScaleFactor and InitialValue of the
// SUMER profile u. It holds one value per input sample, so the first is 0.001 * 0.5 = 0.0005,
// because the sine is 0 at i = 0.
std::vector<float> sum_of_b(uint32_t n)
{
    std::vector<float> v;
    float s = 0;
    for (uint32_t i = 0; i < n; ++i) {
        s += 0.001f * wave(i, 4, 0.5f, 16);
        v.push_back(s);
    }
    return v;
}

using dm_test::timhis_lines;

class ComputedEndToEnd : public dm_test::EndToEndTest {};

TEST_F(ComputedEndToEnd, GatedSamplesAndTheRunningSumReachTheDataSetAndTheYubFile)
{
    ASSERT_NO_FATAL_FAILURE(device_files("Computed channel rig", kSetupText));

    // Module slots 0, 1 and 3 of engine.0 are set explicitly below, and the time histories are
    // given 2 and 4.
    std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
    run_test::append(s, run_test::fg_lines(0, "a", "Sine", "2", "1", "8"));
    run_test::append(s, run_test::fg_lines(1, "b", "Sine", "4", "0.5", "16"));
    // The pattern g reads a's output and writes its own new node. OnSamples 3, OffSamples 2 and
    // DelaySamples 1 must agree with gate_open.
    run_test::append(s, {"SHL_set g (PROF_create)", "PROF_set %g inode.0 (PROF_get %a onode.0)",
                         "PROF_set %g onode.0 (LINX_create)", "PROF_set %g odtype.0 264", "PROF_set %g ID.0 g",
                         "PROF_set %g OnSamples 3", "PROF_set %g OffSamples 2", "PROF_set %g DelaySamples 1",
                         "PROF_set %g SampleRate 1000", "PROF_set %engine.0 Mod0Init (MODULE_address TRIG_GEN)",
                         "PROF_set %engine.0 Mod0Profile %g"});
    // The gate t takes g's output as bnode and a's output as its only input. Its new output node
    // is what TH1 records.
    run_test::append(s, {"SHL_set t (PROF_create)", "PROF_set %t TrigCond Gate", "PROF_set %t NumInputChs 1",
                         "PROF_set %t bnode (PROF_get %g onode.0)", "PROF_set %t inode.0 (PROF_get %a onode.0)",
                         "PROF_set %t onode.0 (LINX_create)", "PROF_set %t DataStorage 0",
                         "PROF_set %engine.0 Mod1Init (MODULE_address TRIGGER)",
                         "PROF_set %engine.0 Mod1Profile %t"});
    // TH1 stores the gated output rather than a itself, yet its channel is named after a.
    run_test::append(s, timhis_lines(2, "h1", "TH1", "(PROF_get %t onode.0)"));
    // The SUMER profile u writes the channel s with resets and double summing off. Its ScaleFactor
    // and InitialValue are the numbers that sum_of_b uses.
    run_test::append(s, {"SHL_set u (PROF_create)", "PROF_set %u inode.0 (PROF_get %b onode.0)",
                         "PROF_set %u onode.0 (LINX_create)", "PROF_set %u odtype.0 32", "PROF_set %u ID.0 s",
                         "PROF_set %u Units Vs", "PROF_set %u SampleRate 1000", "PROF_set %u ResetEnable 0",
                         "PROF_set %u SumOnTrue 0", "PROF_set %u ResetOnExceed 0", "PROF_set %u DoDoubleSum 0",
                         "PROF_set %u InitialValue 0", "PROF_set %u ScaleFactor 0.001",
                         "PROF_set %engine.0 Mod3Init (MODULE_address SUMER)", "PROF_set %engine.0 Mod3Profile %u"});
    run_test::append(s, timhis_lines(4, "h2", "TH2", "(PROF_get %u onode.0)"));
    run_test::append(s, run_test::engine_lines(2, 5));
    batch(s);

    // Test_initialize and Test_start return 1 on success. On failure the new log text is printed.
    ASSERT_EQ(Test_initialize(0), 1) << new_log();
    ASSERT_NE(sv_->yub, nullptr);
    ASSERT_EQ(Test_start(0), 1) << new_log();
    // The expectations below assume that these 25 passes deliver exactly 2000 samples of each
    // generator.
    for (int i = 0; i < 25; ++i)
        pass(800);
    Test_stop();
    EXPECT_TRUE(nothing_reported()) << new_log();

    const std::vector<float> gated = gated_a(2000), sum = sum_of_b(2000);
    ASSERT_EQ(gated.size(), 1200u);
    // Wud channel names are ID@input with the run suffix, here run 1.
    vesk::testing::WudChannel th1("TH1@a.RN_1"), th2("TH2@s.RN_1");
    ASSERT_NE(th1.area, nullptr);
    ASSERT_NE(th2.area, nullptr);
    EXPECT_EQ(th1.samples<float>(), gated);
    EXPECT_EQ(th2.samples<float>(), sum);

    // The Yub file is checked only after Test_end, and exactly one file is expected.
    Test_end();
    const std::vector<fs::path> files = yub_files();
    ASSERT_EQ(files.size(), 1u);
    const vesk::testing::YubRows r1 = vesk::testing::decode_yub_channel(files[0], "TH1@a", 1);
    EXPECT_TRUE(r1.found_run);
    ASSERT_EQ(r1.rows.size(), gated.size());
    for (size_t i = 0; i < gated.size(); ++i) {
        // Each Yub row of a time history holds two values. The sample is the second one and is
        // compared exactly after conversion back to float.
        ASSERT_EQ(r1.rows[i].size(), 2u);
        ASSERT_EQ(static_cast<float>(r1.rows[i][1]), gated[i]) << i;
    }
    const vesk::testing::YubRows r2 = vesk::testing::decode_yub_channel(files[0], "TH2@s", 1);
    ASSERT_EQ(r2.rows.size(), sum.size());
    for (size_t i = 0; i < sum.size(); ++i)
        ASSERT_EQ(static_cast<float>(r2.rows[i][1]), sum[i]) << i;
}

}  // namespace computed_e2e_test
