// The burst history, the time-at-level histogram and the message log on the device from
// initialisation to the end, in process, on a data set with PC card storage and the Yub
// output on: a generator gated by a "TRIG_GEN" pattern into "BRSHIS" (DRAM buffered on
// the card) and "TAL_1D", and the message generator into "MSGLOG". The Wud areas, the
// component files and the Yub file (read back through our Yub reader) hold the bursts,
// the level counts and the message records.
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "applcatn/pcmcia.h"
#include "applcatn/runstat.h"
#include "applcatn/wud.h"
#include "modules/brshis.h"
#include "modules/modutls.h"
#include "modules/msglog.h"
#include "vesk/testing/datamode_fixture.h"
#include "vesk/testing/wud_channel.h"
#include "vesk/testing/yub_decode.h"

namespace datamode2_e2e_test {

namespace fs = std::filesystem;

const char kSetupText[] =
    "[ChanItem_1]\nID_1=a\nChanDataType=32\nSampleRate=1000\nUnits_1=V\nFS_Min_1=-10\nFS_Max_1=10\n"
    "[ChanItem_2]\nID_1=m\nChanDataType=264\nSampleRate=1000\nUnits_1=\n"
    "[SoftItem_1]\nID_1=g\nPrefix=TRIG_GEN\nInputCh_1=a\nChanDataType=264\nSampleRate=1000\nUnits_1=\n"
    "[DataItem_BR]\nID=BR\nPrefix=BRSHIS\nInputCh_1=a\nDataType=Float32\nPretrigger=0.002\nPosttrigger=0.002\n"
    "Brst=3\nTrigChan=g\nTrigCond=When True\n"
    "[DataItem_TL]\nID=TL\nPrefix=TAL_1D\nInputCh_1=a\nNumBins=10\nBinType=Evenly Divided\nLoHistBound_1=-5\n"
    "HiHistBound_1=5\n"
    "[DataItem_ML]\nID=ML\nPrefix=MSGLOG\nInputCh_1=m\n";

float generator(uint32_t i)
{
    const float phi = static_cast<float>(i % 8) * 0.125f;
    return 2.0f * sinf(6.28318530718f * phi) + 1.0f;
}

class DataModes2EndToEnd : public dm_test::EndToEndTest {
protected:
    // The run tables the start-up makes for the data modes' card files and buffers.
    void SetUp() override
    {
        EndToEndTest::SetUp();
        memset(&files_, 0, sizeof files_);
        memset(&stacks_, 0, sizeof stacks_);
        Sys_PCMRunFileStat = &files_;
        Sys_I16StackRunStat = &stacks_;
    }
    void TearDown() override
    {
        EndToEndTest::TearDown();
        Sys_PCMRunFileStat = nullptr;
        Sys_I16StackRunStat = nullptr;
    }
    // The batch script; test initialisation makes the data set on the card.
    void card_batch(const std::vector<std::string> &lines)
    {
        std::string text;
        for (const std::string &l : lines)
            text += l + "\r\n";
        ASSERT_NE(add_file("\\batch\\t.bat", text), nullptr);
    }
    // What test initialisation reads, with PC card storage on.
    void card_device_files()
    {
        uint8_t *p = rdsk_runparms();
        memcpy(p + RUNPARMS_DATA_NAME, "t", 2);
        memcpy(p + RUNPARMS_LONG_NAME, "Burst rig", 10);
        rec_put_u16(p + RUNPARMS_RUN_NUMBER, 1);
        store_test::make_dirs(host("/hd/Vesk"));
        store_test::write_text(host("/proc/mounts"), "/dev/hda1 /hd vfat rw 0 0\n");
        store_test::write_text(host("/var/state/hd_ident"), "  product info: \"ACME\", \"Flash 1G\"\n  function: 4\n");
        std::string config(PCMCIA_CONFIG_MIN_SIZE, '\0');
        config[PCMCIA_STORAGE_ON] = 1;
        ASSERT_NE(add_file(PCMCIA_CONFIG_NAME, config), nullptr);
        ASSERT_NE(add_file("\\setup\\t.qem", kSetupText), nullptr);
        ASSERT_NE(add_file("\\refshunt\\t.rsc", "rsc"), nullptr);
    }
    std::string component(uint32_t number)
    {
        char name[40];
        snprintf(name, sizeof name, "/hd/Vesk/wud%05u.wuc", number);
        return store_test::read_text(host(name));
    }
    SysPCMRunFileStat files_;
    SysI16StackRunStat stacks_;
};

TEST_F(DataModes2EndToEnd, BurstsLevelsAndMessagesReachTheDataSetAndTheYubFile)
{
    ASSERT_NO_FATAL_FAILURE(card_device_files());
    std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
    run_test::append(s, run_test::fg_lines(0, "a", "Sine", "2", "1"));
    run_test::append(s, {"SHL_set msg (PROF_create)", "PROF_set %msg onode.0 (LINX_create)", "PROF_set %msg odtype.0 264",
                         "PROF_set %msg ID.0 m", "PROF_set %msg MsgType ASCII", "PROF_set %msg FrameSize 10",
                         "PROF_set %msg MsgSize 25", "PROF_set %msg MsgInterval 0.1",
                         "PROF_set %engine.0 Dev1Init (MODULE_address XDSIMMSG)", "PROF_set %engine.0 Dev1Profile %msg"});
    run_test::append(s, {"SHL_set g (PROF_create)", "PROF_set %g inode.0 (PROF_get %a onode.0)",
                         "PROF_set %g onode.0 (LINX_create)", "PROF_set %g odtype.0 264", "PROF_set %g ID.0 g",
                         "PROF_set %g OnSamples 3", "PROF_set %g OffSamples 2", "PROF_set %g DelaySamples 1",
                         "PROF_set %g SampleRate 1000", "PROF_set %engine.0 Mod0Init (MODULE_address TRIG_GEN)",
                         "PROF_set %engine.0 Mod0Profile %g"});
    run_test::append(s, {"SHL_set br (PROF_create)", "PROF_set %br ID BR", "PROF_set %br NumInputChs 1",
                         "PROF_set %br bnode (PROF_get %g onode.0)", "PROF_set %br inode.0 (PROF_get %a onode.0)",
                         "PROF_set %br SampleRate 1000", "PROF_set %br DataType Float32", "PROF_set %br BurstPts 5",
                         "PROF_set %br PreTriggerPts 2", "PROF_set %br NumBursts 3", "PROF_set %br MaxBurstsMode 0",
                         "PROF_set %br MaxBurstsRefValue 0", "PROF_set %br TrigResetReqd 1",
                         "PROF_set %br PCMStorage 1", "PROF_set %br PCMDirectMode 0", "PROF_set %br LabelDesc 0",
                         "PROF_set %br Dim1Label Time", "PROF_set %br Dim1Units secs",
                         "PROF_set %engine.0 Mod1Init (MODULE_address BRSHIS)", "PROF_set %engine.0 Mod1Profile %br"});
    run_test::append(s, {"SHL_set tl (PROF_create)", "PROF_set %tl ID TL", "PROF_set %tl NumInputChs 1",
                         "PROF_set %tl inode.0 (PROF_get %a onode.0)", "PROF_set %tl SampleRate 1000",
                         "PROF_set %tl BinType 1", "PROF_set %tl NumBins 10", "PROF_set %tl HistMin.0 -5",
                         "PROF_set %tl HistMax.0 5", "PROF_set %tl PCMStorage 0", "PROF_set %tl AccumulateRuns 0",
                         "PROF_set %tl LabelDesc 0", "PROF_set %tl Dim1Label Counts", "PROF_set %tl Dim1Units n",
                         "PROF_set %engine.0 Mod2Init (MODULE_address TAL_1D)", "PROF_set %engine.0 Mod2Profile %tl"});
    run_test::append(s, {"SHL_set ml (PROF_create)", "PROF_set %ml ID ML", "PROF_set %ml NumInputChs 1",
                         "PROF_set %ml inode.0 (PROF_get %msg onode.0)", "PROF_set %ml PCMStorage 1",
                         "PROF_set %ml LabelDesc 0", "PROF_set %engine.0 Mod3Init (MODULE_address MSGLOG)",
                         "PROF_set %engine.0 Mod3Profile %ml"});
    run_test::append(s, run_test::engine_lines(2, 4));
    card_batch(s);

    arm_shutdown();
    ASSERT_EQ(Test_initialize(0), 1) << new_log();
    ASSERT_NE(sv_->yub, nullptr);
    ASSERT_EQ(Test_start(0), 1) << new_log();
    for (int i = 0; i < 25; ++i)
        pass(800);
    Test_stop();
    EXPECT_TRUE(nothing_reported()) << new_log();

    // Bursts: the pattern is true from sample 1 for 3 of every 5; with the reset burst k
    // holds samples 5k to 5k + 4 (one pre-trigger sample, the trigger, three after).
    vesk::testing::WudChannel br("BR@a.RN_1");
    ASSERT_NE(br.area, nullptr);
    ASSERT_EQ(br.data.size(), 3u);
    EXPECT_EQ(br.points(), 15u);
    // The component file is the first one this run opened after component file 0.
    const uint32_t br_file = 1;
    const std::string rings = component(br_file);
    ASSERT_EQ(rings.size(), 3u * 5 * 4);
    for (uint32_t k = 0; k < 3; ++k) {
        uint8_t *d = br.data[k];
        EXPECT_EQ(rec_get_u32(d + WUD_AREA_HDR + BRSHIS_REF_PRE), 1u);
        const uint32_t ring = rec_get_u32(d + WUD_AREA_HDR + BRSHIS_REF_RING);
        EXPECT_EQ(rec_get_u32(d + WUD_AREA_HDR + BRSHIS_REF_LOW), 5 * k);
        for (uint32_t j = 0; j < 5; ++j) {
            float v;
            memcpy(&v, rings.data() + 20 * k + 4 * ((ring + j) % 5), 4);
            EXPECT_EQ(v, generator(5 * k + j)) << "burst " << k << " sample " << j;
        }
    }

    // Levels: 2000 samples of the generator in ten bins of 1 from -5.
    vesk::testing::WudChannel tl("TL@a.RN_1");
    ASSERT_NE(tl.area, nullptr);
    std::vector<uint32_t> want(12, 0);
    const EvenAxis axis{12, -6.0f, 1.0f};
    const EvenAxis *axes[1] = {&axis};
    for (uint32_t i = 0; i < 2000; ++i) {
        const float v = generator(i);
        const float *c[1] = {&v};
        hist_add_even(axes, want.data(), c, 1);
    }
    std::vector<uint32_t> got(12);
    memcpy(got.data(), tl.data.at(0) + WUD_DATA_SAMPLES, 48);
    EXPECT_EQ(got, want);

    // Messages: the component file is every frame as it came.
    vesk::testing::WudChannel ml("ML@m.RN_1");
    ASSERT_NE(ml.area, nullptr);
    const uint32_t frames = rec_get_u32(ml.header + CDH_AXIS1 + AXIS_SIZE);
    const uint32_t messages = rec_get_u32(ml.header + CDH_AXIS1 + AXIS_SIZE + 4);
    const std::string stream = component(2);
    EXPECT_GE(messages, 5u);
    EXPECT_EQ(frames, 3 * messages) << "each message of 25 bytes in three records";
    EXPECT_EQ(stream.size(), rec_get_u32(ml.data.at(0) + WUD_AREA_HDR + RANGE_COUNT));
    EXPECT_EQ(stream.size(), 55u * messages);
    EXPECT_EQ(msglog_count_messages(reinterpret_cast<const uint8_t *>(stream.data()), stream.size()), messages);

    // The Yub file, once the test has ended and closed it.
    Test_end();
    const std::vector<fs::path> files = yub_files();
    ASSERT_EQ(files.size(), 1u);
    const vesk::testing::YubRows bursts = vesk::testing::decode_yub_channel(files[0], "BR@a", 1);
    ASSERT_EQ(bursts.rows.size(), 15u);
    // The Yub side's own bursts ("When True": no re-arm, compatible): two samples before
    // the trigger, the trigger, two after; a burst starts no earlier than the last one
    // ended. Rows: sample number, value, offset from the trigger.
    const double starts[3] = {0, 5, 10}, triggers[3] = {1, 6, 11};
    for (uint32_t i = 0; i < bursts.rows.size(); ++i) {
        const std::vector<double> &r = bursts.rows[i];
        ASSERT_EQ(r.size(), 3u);
        const uint32_t k = i / 5;
        EXPECT_EQ(r[0], starts[k] + i % 5) << i;
        EXPECT_EQ(static_cast<float>(r[1]), generator(static_cast<uint32_t>(r[0]))) << i;
        EXPECT_EQ(r[2], r[0] - triggers[k]) << i;
    }
    const std::vector<uint32_t> h = vesk::testing::yub_histogram(files[0], "TL@a.RN_1");
    EXPECT_EQ(h, want);
    const vesk::testing::YubRows msgs = vesk::testing::decode_yub_channel(files[0], "ML@m", 1);
    EXPECT_EQ(msgs.rows.size(), messages);
    // Each message's time (in master clock ticks) is that of its records.
    size_t at = 0;
    for (uint32_t i = 0; i < msgs.rows.size() && at + 10 <= stream.size(); ++i) {
        const auto *r = reinterpret_cast<const uint8_t *>(stream.data()) + at + 20 + 20;  // its last record
        const uint64_t t = uint64_t{rec_get_u32(r + 2)} << 32 | rec_get_u32(r + 6);
        ASSERT_FALSE(msgs.rows[i].empty());
        EXPECT_EQ(msgs.rows[i][0], static_cast<double>(t)) << i;
        at += 55;
    }
}

}  // namespace datamode2_e2e_test
