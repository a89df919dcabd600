// The expression and fatigue damage channels in a whole test on the device, in process:
// test initialisation with the Yub output on, a batch script that computes a x 2 + b from
// generators a and b with the desktop's postfix program into one time history, and the
// running fatigue damage of generator c at a tenth of its rate into another; 25 stepped
// passes, the stop and the end. The Wud channels and the Yub file hold the values.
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

namespace {

namespace fs = std::filesystem;

const char kSetupText[] = "[ChanItem_1]\nID_1=a\nChanDataType=32\nSampleRate=1000\nUnits_1=V\nFS_Min_1=-10\n"
                          "FS_Max_1=10\n[ChanItem_2]\nID_1=b\nChanDataType=32\nSampleRate=1000\nUnits_1=V\n"
                          "FS_Min_1=-10\nFS_Max_1=10\n[ChanItem_3]\nID_1=c\nChanDataType=32\nSampleRate=1000\n"
                          "Units_1=MPa\nFS_Min_1=-10\nFS_Max_1=10\n[SoftItem_1]\nID_1=d\nPrefix=DESKCALC\n"
                          "InputCh_1=a\nInputCh_2=b\nChanDataType=32\nSampleRate=1000\nUnits_1=V\nFS_Min_1=-30\n"
                          "FS_Max_1=30\n[SoftItem_2]\nID_1=f\nPrefix=FATDAMAGE\nInputCh_1=c\nChanDataType=32\n"
                          "SampleRate=100\nUnits_1=%\nFS_Min_1=0\nFS_Max_1=100\n[DataItem_TH1]\nID=TH1\n"
                          "Prefix=MS_TIMHIS\nInputCh_1=d\nDataType=Float32\n[DataItem_TH2]\nID=TH2\n"
                          "Prefix=MS_TIMHIS\nInputCh_1=f\nDataType=Float32\n";

float wave(uint32_t i, float scale, float offset, uint32_t period)
{
    const float phi = static_cast<float>(i % period) / static_cast<float>(period);
    return scale * sinf(6.28318530718f * phi) + offset;
}

// a x 2 + b as the channel computes it: each operation in double, stored as float32.
std::vector<float> calc(uint32_t n)
{
    std::vector<float> v;
    for (uint32_t i = 0; i < n; ++i) {
        const float twice = static_cast<float>(static_cast<double>(wave(i, 2, 1, 8)) * 2.0);
        v.push_back(static_cast<float>(static_cast<double>(twice) + static_cast<double>(wave(i, 4, 0.5f, 16))));
    }
    return v;
}

using dm_test::timhis_lines;

class Computed2EndToEnd : public dm_test::EndToEndTest {};

TEST_F(Computed2EndToEnd, TheExpressionAndTheFatigueDamageReachTheDataSetAndTheYubFile)
{
    ASSERT_NO_FATAL_FAILURE(device_files("Computed channel rig", kSetupText));

    std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
    run_test::append(s, run_test::fg_lines(0, "a", "Sine", "2", "1", "8"));
    run_test::append(s, run_test::fg_lines(1, "b", "Sine", "4", "0.5", "16"));
    run_test::append(s, run_test::fg_lines(2, "c", "Sine", "1", "0", "8"));
    // As the desktop writes it: the strings in double quotes, the constant padded.
    run_test::append(s, {"SHL_set d (PROF_create)", "PROF_set %d NumIDs 1", "PROF_set %d ID.0 d",
                         "PROF_set %d SampleRate 1000", "PROF_set %d NumInputChs 2",
                         "PROF_set %d inode.0 (PROF_get %a onode.0)", "PROF_set %d inode.1 (PROF_get %b onode.0)",
                         "PROF_set %d DataStorage 0", "PROF_set %d NumFloats 1", "PROF_set %d float.0        2",
                         "PROF_set %d NumTokens 5", "PROF_set %d StackSize 2",
                         "PROF_set %d tokenTypeStr \"CLUCU\"", "PROF_set %d tokenEnumStr \"AAOBM\"",
                         "PROF_set %d LogicalExpr 0", "PROF_set %d onode.0 (LINX_create)",
                         "PROF_set %d odtype.0 32", "PROF_set %engine.0 Mod0Init (MODULE_address DESKCALC)",
                         "PROF_set %engine.0 Mod0Profile %d"});
    run_test::append(s, timhis_lines(1, "h1", "TH1", "(PROF_get %d onode.0)", "1000"));
    // Stress-life with K = 1 and p = 2: a cycle of range 2 adds 4.
    run_test::append(s, {"SHL_set f (PROF_create)", "PROF_set %f ID.0 f", "PROF_set %f SampleRate 100",
                         "PROF_set %f InputSampleRate 1000", "PROF_set %f inode.0 (PROF_get %c onode.0)",
                         "PROF_set %f DataStorage 0", "PROF_set %f SumOnTrue 0", "PROF_set %f DownSampleFactor 10",
                         "PROF_set %f FatigueModel 1", "PROF_set %f Hysteresis 0.1", "PROF_set %f ScaleFactor 1",
                         "PROF_set %f UnitsFactor 1", "PROF_set %f sfp 1", "PROF_set %f b -0.5",
                         "PROF_set %f EnduranceLimit 0", "PROF_set %f E 200000", "PROF_set %f efp 0.6",
                         "PROF_set %f c -0.58", "PROF_set %f StackSize 1024", "PROF_set %f onode.0 (LINX_create)",
                         "PROF_set %f odtype.0 32", "PROF_set %engine.0 Mod2Init (MODULE_address FATDAMAGE)",
                         "PROF_set %engine.0 Mod2Profile %f"});
    run_test::append(s, timhis_lines(3, "h2", "TH2", "(PROF_get %f onode.0)", "100"));
    run_test::append(s, run_test::engine_lines(3, 4));
    batch(s);

    ASSERT_EQ(Test_initialize(0), 1) << new_log();
    ASSERT_NE(sv_->yub, nullptr);
    ASSERT_EQ(Test_start(0), 1) << new_log();
    for (int i = 0; i < 25; ++i)
        pass(800);
    Test_stop();
    EXPECT_TRUE(nothing_reported()) << new_log();

    const std::vector<float> expected = calc(2000);
    vesk::testing::WudChannel th1("TH1@d.RN_1"), th2("TH2@f.RN_1");
    ASSERT_NE(th1.area, nullptr);
    ASSERT_NE(th2.area, nullptr);
    EXPECT_EQ(th1.samples<float>(), expected);
    const std::vector<float> damage = th2.samples<float>();
    ASSERT_EQ(damage.size(), 200u);
    // One cycle of range 2 closes per period of 8 samples: the total grows by 5 cycles
    // per 4 output samples (40 input samples).
    for (size_t k = 4; k < damage.size(); ++k)
        ASSERT_NEAR(damage[k] - damage[k - 4], 20.0f, 0.01f) << k;
    EXPECT_NEAR(damage.back(), 1000.0f, 8.0f);

    Test_end();
    const std::vector<fs::path> files = yub_files();
    ASSERT_EQ(files.size(), 1u);
    const vesk::testing::YubRows r1 = vesk::testing::decode_yub_channel(files[0], "TH1@d", 1);
    EXPECT_TRUE(r1.found_run);
    ASSERT_EQ(r1.rows.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(r1.rows[i].size(), 2u);
        ASSERT_EQ(static_cast<float>(r1.rows[i][1]), expected[i]) << i;
    }
    const vesk::testing::YubRows r2 = vesk::testing::decode_yub_channel(files[0], "TH2@f", 1);
    ASSERT_EQ(r2.rows.size(), damage.size());
    for (size_t k = 0; k < damage.size(); ++k)
        ASSERT_EQ(static_cast<float>(r2.rows[k][1]), damage[k]) << k;
}

} // namespace
