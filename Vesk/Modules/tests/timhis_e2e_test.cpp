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

#include "vesk/testing/test_run_fixture.h"
#include "applcatn/pcmcia.h"
#include "applcatn/test_init.h"
#include "applcatn/wud.h"
#include "applcatn/yub_hooks.h"
#include "vbus/e_server.h"
#include "vesk/e_yub.h"
#include "vesk/e_yubdm.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/yub_decode.h"

namespace {

namespace fs = std::filesystem;

const char kSetupText[] = "[ChanItem_1]\nID_1=a\nChanDataType=32\nSampleRate=1000\nUnits_1=V\nFS_Min_1=-10\n"
                          "FS_Max_1=10\n[DataItem_TH1]\nID=TH1\nPrefix=MS_TIMHIS\nInputCh_1=a\nDataType=Float32\n";

float generator(uint32_t i)
{
    const float phi = static_cast<float>(i % 8) * 0.125f;
    return 2.0f * sinf(6.28318530718f * phi) + 1.0f;
}

class TimhisEndToEnd : public run_test::RunTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        RunTest::SetUp();
        sv_ = vesk::testing::make_server();
        ASSERT_NE(sv_, nullptr);
        sys_set_server(sv_);
        sv_->wud_off = 0;
        sv_->yub_off = 0;
        app_install_yub_services();
    }
    void TearDown() override
    {
        if (sv_->yub) {
            e_yub_free(sv_->yub);
            sv_->yub = nullptr;
        }
        RunTest::TearDown();
        e_yub_set_frame_hooks(nullptr);
        e_yub_set_services(nullptr);
        sys_set_server(nullptr);
        vesk::testing::free_server(sv_);
    }
    // The Yub data files written under the base directory.
    std::vector<fs::path> yub_files()
    {
        std::vector<fs::path> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(host("/hd/yub"), ec); !ec && it != fs::end(it);
             it.increment(ec))
            if (it->is_regular_file() && it->path().extension() == ".yb")
                out.push_back(it->path());
        return out;
    }
    e_Server *sv_ = nullptr;
};

// Parameter: the server's Wud output switch (1: off, the Yub output alone stores).
TEST_P(TimhisEndToEnd, GeneratorValuesReachTheDataSetAndTheYubFile)
{
    const int wud_off = GetParam();
    uint8_t *p = rdsk_runparms();
    memcpy(p + RUNPARMS_DATA_NAME, "t", 2);
    memcpy(p + RUNPARMS_LONG_NAME, "Time history rig", 17);
    rec_put_u16(p + RUNPARMS_RUN_NUMBER, 1);
    store_test::write_text(host("/var/state/hd_ident"), "  function: 4\n");
    ASSERT_NE(add_file(PCMCIA_CONFIG_NAME, std::string(PCMCIA_CONFIG_MIN_SIZE, '\0')), nullptr);
    ASSERT_NE(add_file("\\setup\\t.qem", kSetupText), nullptr);
    ASSERT_NE(add_file("\\refshunt\\t.rsc", "rsc"), nullptr);
    std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
    run_test::append(s, run_test::fg_lines(0, "a", "Sine", "2", "1"));
    run_test::append(s, {"SHL_set t (PROF_create)", "PROF_set %t ID TH1", "PROF_set %t NumInputChs 1",
                         "PROF_set %t inode.0 (PROF_get %a onode.0)", "PROF_set %t SampleRate 1000",
                         "PROF_set %t DataType Float32", "PROF_set %t HaveTimeChan 0", "PROF_set %t PCMStorage 0",
                         "PROF_set %t TriggerMode 0", "PROF_set %t TrackMinMax 0", "PROF_set %t LabelDesc 0",
                         "PROF_set %t Dim1Label Time", "PROF_set %t Dim1Units secs",
                         "PROF_set %engine.0 Mod0Init (MODULE_address MS_TIMHIS)",
                         "PROF_set %engine.0 Mod0Profile %t"});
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
    const std::vector<fs::path> files = yub_files();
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
