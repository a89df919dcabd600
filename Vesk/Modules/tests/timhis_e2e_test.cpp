// A time history test on the device from initialisation to the end, in process: test
// initialisation opens the Yub output and creates the data set, the run start sets a
// function generator and "MS_TIMHIS" up from the batch script, 25 passes of the run loop
// store its samples, and both the Wud channel and the Yub file (read back through our
// Yub reader) hold the generator's values.
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "applcatn/wud.h"
#include "vesk/testing/datamode_fixture.h"
#include "vesk/testing/yub_decode.h"

namespace {

const char kSetupText[] = "[ChanItem_1]\nID_1=a\nChanDataType=32\nSampleRate=1000\nUnits_1=V\nFS_Min_1=-10\n"
                          "FS_Max_1=10\n[DataItem_TH1]\nID=TH1\nPrefix=MS_TIMHIS\nInputCh_1=a\nDataType=Float32\n";

float generator(uint32_t i)
{
    const float phi = static_cast<float>(i % 8) * 0.125f;
    return 2.0f * sinf(6.28318530718f * phi) + 1.0f;
}

class TimhisEndToEnd : public dm_test::EndToEndTest, public ::testing::WithParamInterface<int> {};

// Parameter: the server's Wud output switch (1: off, the Yub output alone stores).
TEST_P(TimhisEndToEnd, GeneratorValuesReachTheDataSetAndTheYubFile)
{
    const int wud_off = GetParam();
    ASSERT_NO_FATAL_FAILURE(device_files("Time history rig", kSetupText));
    std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
    run_test::append(s, run_test::fg_lines(0, "a", "Sine", "2", "1"));
    run_test::append(s, dm_test::timhis_lines(0, "t", "TH1", "(PROF_get %a onode.0)"));
    run_test::append(s, run_test::engine_lines(1, 1));
    batch(s);

    ASSERT_EQ(Test_initialize(0), 1) << new_log();
    ASSERT_NE(sv_->yub, nullptr);
    sv_->wud_off = wud_off;
    sv_->yub->wud_off = wud_off;
    ASSERT_EQ(Test_start(0), 1) << new_log();
    for (int i = 0; i < 25; ++i)
        pass(800);
    Test_stop();
    EXPECT_TRUE(nothing_reported()) << new_log();

    // The Wud channel, unless the Wud output is off.
    const uint32_t off = wud_find_channel_named("TH1@a.RN_1");
    if (wud_off) {
        EXPECT_EQ(off, 0u);
    } else {
        ASSERT_NE(off, 0u);
    }
    if (uint8_t *ca = wud_area_at(off)) {
        uint8_t *data = wud_area_at(WUD_verify_ChanPtrs(ca, WUD_CPTR_FIRST_DATA, 0, nullptr));
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(rec_get_u32(data + WUD_AREA_HDR + RANGE_COUNT), 2000u);
        for (uint32_t i = 0; i < 2000; ++i) {
            float v;
            memcpy(&v, data + 76 + 4 * i, 4);
            ASSERT_EQ(v, generator(i)) << i;
        }
    }

    // The Yub file, once the test has ended and closed it.
    Test_end();
    const std::vector<std::filesystem::path> files = yub_files();
    ASSERT_EQ(files.size(), 1u);
    const vesk::testing::YubRows r = vesk::testing::decode_yub_channel(files[0], "TH1@a", 1);
    EXPECT_TRUE(r.found_run);
    ASSERT_EQ(r.rows.size(), 2000u);
    for (uint32_t i = 0; i < r.rows.size(); ++i) {
        ASSERT_EQ(r.rows[i].size(), 2u);
        ASSERT_EQ(static_cast<float>(r.rows[i][1]), generator(i)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(WudOutput, TimhisEndToEnd, ::testing::Values(0, 1),
                         [](const auto &info) { return info.param ? std::string("WudOff") : std::string("WudOn"); });

} // namespace
