// The time history data mode against a RAM disk of its own: a function generator run
// through the test run, and frames fed straight to the module for the storage rules
// (data areas and their splitting, conversions, extremes, PC card records).
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk/testing/cut_short.h"
#include "vesk/testing/datamode_fixture.h"
#include "vesk/testing/test_run_fixture.h"
#include "applcatn/brgqx01.h"
#include "applcatn/sysdev.h"
#include "modules/setups.h"
#include "modules/timhis.h"

namespace {

using dm_test::Channel;
using dm_test::f32;
using dm_test::w32;

// ---- a function generator run ----

class TimhisRun : public run_test::RunTest {};

// Runs the batch script's function generator into the time history module through a whole test
// start, 25 passes and stop, then checks the channel area, its header and every stored sample.
TEST_F(TimhisRun, FunctionGeneratorIntoFloat32OverTwentyFivePasses)
{
    arm_shutdown();
    // Run number 7 in the run parameters is why the channel below is named with RN_7.
    rec_put_u16(rdsk_runparms() + RUNPARMS_RUN_NUMBER, 7);
    std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
    run_test::append(s, run_test::fg_lines(0, "a", "Sine", "2", "1"));
    // Profile t sets the module up with one input fed from the generator's output node, 1000
    // samples per second, Float32 storage and minimum and maximum tracking on. engine.0 then runs
    // MS_TIMHIS with t as module 0.
    run_test::append(s, {"SHL_set t (PROF_create)", "PROF_set %t ID TH1", "PROF_set %t NumInputChs 1",
                         "PROF_set %t inode.0 (PROF_get %a onode.0)", "PROF_set %t SampleRate 1000",
                         "PROF_set %t DataType Float32", "PROF_set %t HaveTimeChan 0", "PROF_set %t PCMStorage 0",
                         "PROF_set %t TriggerMode 0", "PROF_set %t TrackMinMax 1", "PROF_set %t LabelDesc 0",
                         "PROF_set %t Dim1Label Time", "PROF_set %t Dim1Units secs",
                         "PROF_set %engine.0 Mod0Init (MODULE_address MS_TIMHIS)",
                         "PROF_set %engine.0 Mod0Profile %t"});
    run_test::append(s, run_test::engine_lines(1, 1));
    batch(s);
    // The data set comes last, as test initialisation leaves it.
    ASSERT_NE(wud_create("\\data\\t.wud", 0), nullptr);

    ASSERT_EQ(Test_start(0), 1) << new_log();
    for (int i = 0; i < 25; ++i)
        pass(800);
    Test_stop();
    EXPECT_TRUE(nothing_reported()) << new_log();

    // The channel is looked up by its name, which is made of the ID, the input name and the run
    // number.
    Channel ch("TH1@a.RN_7");
    ASSERT_NE(ch.area, nullptr);
    EXPECT_EQ(static_cast<int16_t>(rec_get_u16(ch.area + WUD_AH_KIND)), WUD_KIND_CHANNEL);
    EXPECT_EQ(rec_get_u16(ch.area + WUD_AH_TYPE), 1);
    EXPECT_STREQ(reinterpret_cast<const char *>(ch.area + WUD_CA_DMNAME), "TIMHIS");
    EXPECT_EQ(rec_get_u16(ch.area + WUD_CA_RUN), 7);
    // There are two axes: time as axis 1, and the input's value as axis 2, which is labelled with
    // the input name a.
    EXPECT_EQ(rec_get_u16(ch.header + CDH_AXES), 2);
    EXPECT_EQ(rec_get_u16(ch.header + CDH_TYPE), 32);
    EXPECT_EQ(f32(ch.header + CDH_SCALE), 1.0f);
    EXPECT_EQ(f32(ch.header + CDH_OFFSET), 0.0f);
    // The area length is 76 bytes plus 2048 Float32 samples of 4 bytes each, the same 8268 that
    // the first data area reports below.
    EXPECT_EQ(w32(ch.header + CDH_AREA_LENGTH), 76u + 2048u * 4u);
    EXPECT_EQ(ch.points(), 2000u);
    // The time step is the reciprocal of SampleRate 1000.
    EXPECT_FLOAT_EQ(f32(ch.header + CDH_AXIS1 + AXIS_STEP), 0.001f);
    EXPECT_STREQ(reinterpret_cast<const char *>(ch.header + CDH_AXIS1 + AXIS_LABEL), "Time");
    EXPECT_STREQ(reinterpret_cast<const char *>(ch.header + CDH_AXIS1 + AXIS_UNITS), "secs");
    EXPECT_STREQ(reinterpret_cast<const char *>(ch.header + CDH_AXIS2 + AXIS_LABEL), "a");
    // The input's -10 to 10 range sets the full-scale flag and values, and TrackMinMax 1 adds the
    // min-max flag.
    EXPECT_EQ(w32(ch.header + CDH_FLAGS), uint32_t{CDH_FLAG_FULL_SCALE | CDH_FLAG_MINMAX});
    EXPECT_EQ(f32(ch.header + CDH_FSMAX), 10.0f);
    EXPECT_EQ(f32(ch.header + CDH_FSMIN), -10.0f);
    // The generator's values 2·sin(2π·phase)+1 peak at 3 and bottom at -1. The phase steps by 1/8
    // per sample, so both extremes occur within the 2000 samples.
    EXPECT_FLOAT_EQ(f32(ch.header + CDH_MAX), 3.0f);
    EXPECT_FLOAT_EQ(f32(ch.header + CDH_MIN), -1.0f);
    EXPECT_EQ(ch.keywords["DM_AcquisitionRate"], "1000");
    ASSERT_EQ(ch.data.size(), 1u);
    // All 2000 samples fit in the first data area of 2048, so it is also the last one and starts
    // at sample 0.
    EXPECT_EQ(w32(ch.data[0] + WUD_AH_LENGTH), 8268u);
    EXPECT_EQ(ch.last_data(), ch.data[0]);
    EXPECT_EQ(w32(ch.data[0] + WUD_AREA_HDR + RANGE_FIRST), 0u);
    const std::vector<float> v = ch.samples<float>();
    ASSERT_EQ(v.size(), 2000u);
    // The expected value repeats every 8 samples.
    for (uint32_t i = 0; i < v.size(); ++i) {
        const float phi = static_cast<float>(i % 8) * 0.125f;
        ASSERT_EQ(v[i], 2.0f * sinf(6.28318530718f * phi) + 1.0f) << "sample " << i;
    }
}

// ---- frames fed straight to the module ----

using dm_test::NodeSpec;

// Feeds frames straight to the module. set_up builds the input nodes and a data set, then runs
// setup_MS_TIMHIS with fixed keys followed by each test's own keys.
class Timhis : public dm_test::DataModeTest {
protected:
    // The nodes, then the data set (the last file), then the module set up on them.
    void set_up(const std::vector<NodeSpec> &nodes, const dm_test::Keys &keys, bool card = false)
    {
        data_set(nodes, card);
        // With no nodes or data set there is nothing to set the module up on, so set_up stops
        // after a fatal failure.
        if (HasFatalFailure())
            return;
        // Passing card as true also turns PCMStorage on, so the module writes records to the PC
        // card file.
        DataModeTest::set_up(setup_MS_TIMHIS,
                             {{"ID", "TH1"},
                              {"SampleRate", "1250"},
                              {"DataType", "Float32"},
                              {"PCMStorage", card ? "1" : "0"},
                              {"TriggerMode", "0"},
                              {"TrackMinMax", "1"},
                              {"LabelDesc", "0"},
                              {"HaveTimeChan", "0"},
                              {"Dim1Label", "Time"},
                              {"Dim1Units", "secs"}},
                             keys);
    }
};

// Builds n consecutive values starting at from; for example, ramp(3, 5) is 5, 6, 7, so stored
// samples can be checked by position.
std::vector<float> ramp(uint32_t n, float from)
{
    std::vector<float> v(n);
    for (uint32_t i = 0; i < n; ++i)
        v[i] = from + static_cast<float>(i);
    return v;
}

// One storage case: the SampleRate, the samples per published frame, the expected samples per data
// area, the frames to publish and the TriggerMode.
struct AreaCase {
    const char *rate;
    uint32_t frame, capacity, frames;
    const char *trigger;  // no effect in the RAM disk
};

TEST_F(Timhis, DataAreasHoldTheLargerOfTheFrameAndTwoThousandSamplesAndFramesSplitAcrossThem)
{
    // At 1250 with frames of 100, an area holds 2048, and 21 frames give 2100 samples: one full
    // area and 52 samples in a second. At 37500 with frames of 3000, an area holds 3000, and 6000
    // samples fill two areas and open a third that holds none.
    const AreaCase cases[] = {{"1250", 100, 2048, 21, "0"}, {"37500", 3000, 3000, 2, "0"}, {"1250", 100, 2048, 21, "1"}};
    for (const AreaCase &c : cases) {
        SCOPED_TRACE(c.rate);
        // TearDown and SetUp give each case a fresh RAM disk and module.
        TearDown();
        SetUp();
        set_up({{"CH1", 32, 1, 0, "-10", "10"}}, {{"SampleRate", c.rate}, {"TriggerMode", c.trigger}});
        ASSERT_TRUE(nothing_reported()) << new_log();
        float next = 0;
        for (uint32_t f = 0; f < c.frames; ++f) {
            publish(0, ramp(c.frame, next));
            // next carries the ramp on, so the stored samples run from 0 without a gap over all
            // frames.
            next += static_cast<float>(c.frame);
            run_module();
        }
        const uint32_t total = c.frame * c.frames;
        Channel ch("TH1@CH1.RN_3");
        ASSERT_NE(ch.area, nullptr);
        EXPECT_EQ(w32(ch.header + CDH_AREA_LENGTH), 76 + 4 * c.capacity);
        EXPECT_EQ(ch.points(), total);
        // full counts the filled areas; the area after the last full one is open even when it
        // holds nothing.
        const uint32_t full = total / c.capacity;
        ASSERT_EQ(ch.data.size(), full + 1u) << "a full area opens the next one at once";
        for (uint32_t a = 0; a < ch.data.size(); ++a) {
            EXPECT_EQ(w32(ch.data[a] + WUD_AH_LENGTH), 76 + 4 * c.capacity);
            EXPECT_EQ(w32(ch.data[a] + WUD_AREA_HDR + RANGE_FIRST), a * c.capacity);
            // Each area starts at a multiple of the capacity and holds capacity samples, except
            // the last, which holds the remainder.
            EXPECT_EQ(w32(ch.data[a] + WUD_AREA_HDR + RANGE_COUNT), a < full ? c.capacity : total % c.capacity);
            EXPECT_EQ(w32(ch.data[a] + WUD_AREA_HDR + RANGE_MAX), 0x7F7FFFFFu);
        }
        EXPECT_EQ(ch.last_data(), ch.data.back());
        // Reading the areas in order gives back the unbroken ramp, so no sample is lost or
        // repeated at a split.
        EXPECT_EQ(ch.samples<float>(), ramp(total, 0));
        finish();
    }
}

// One integer storage case: the DataType, the input's full-scale range, the float inputs and the
// stored integers expected.
struct ConvCase {
    const char *data_type;
    float fsmin, fsmax;
    std::vector<float> in;
    std::vector<int> out;
};

TEST_F(Timhis, FloatInputsStoredAsIntegersFillSeventeenEighteenthsOfTheRange)
{
    // Int16 over -10 to 10 has a scale of 61895.11/20 ≈ 3094.8, so 10 becomes 30948, 100 saturates
    // at 32767 and NaN is stored as 0. Int8 over 0 to 100 has a scale of 2.4178 and an offset of
    // -120.89, so 100 gives 121, 0 gives -121, 50 gives 0 and 1000 saturates at 127.
    const ConvCase cases[] = {
        {"Int16", -10, 10, {10, -10, 0, 100, -100, NAN}, {30948, -30948, 0, 32767, -32767, 0}},
        {"Int8", 0, 100, {100, 0, 50, 1000}, {121, -121, 0, 127}},
    };
    for (const ConvCase &c : cases) {
        SCOPED_TRACE(c.data_type);
        TearDown();
        SetUp();
        const std::string lo = std::to_string(c.fsmin), hi = std::to_string(c.fsmax);
        set_up({{"CH1", 32, 1, 0, lo.c_str(), hi.c_str()}}, {{"DataType", c.data_type}, {"TrackMinMax", "0"}});
        publish(0, c.in);
        run_module();
        Channel ch("TH1@CH1.RN_3");
        ASSERT_NE(ch.area, nullptr);
        const bool i16 = strcmp(c.data_type, "Int16") == 0;
        EXPECT_EQ(rec_get_u16(ch.header + CDH_TYPE), i16 ? 784 : 776);
        // k is 17/18 of the integer span, 2 × 32767 or 2 × 127, onto which the range from fsmin to
        // fsmax is mapped, centred on zero.
        const double k = i16 ? 61895.11111111111 : 241.77777777777777;
        const float scale = static_cast<float>(k / (c.fsmax - c.fsmin));
        const float offset = static_cast<float>(-scale * (c.fsmax + c.fsmin) * 0.5);
        // The header holds the inverse mapping, from a stored integer back to the input's units.
        EXPECT_FLOAT_EQ(f32(ch.header + CDH_SCALE), 1.0f / scale);
        EXPECT_FLOAT_EQ(f32(ch.header + CDH_OFFSET), -offset / scale);
        // The area length counts 2048 samples of 2 bytes or 1 byte.
        EXPECT_EQ(w32(ch.header + CDH_AREA_LENGTH), 76u + 2048u * (i16 ? 2 : 1));
        std::vector<int> got;
        if (i16)
            for (int16_t v : ch.samples<int16_t>())
                got.push_back(v);
        else
            for (int8_t v : ch.samples<int8_t>())
                got.push_back(v);
        EXPECT_EQ(got, c.out);
        finish();
    }
}

// Integer inputs are stored as they come, with the node's own scale and offset copied into the
// header. The extremes are the raw extremes passed through that scale.
TEST_F(Timhis, IntegerInputsKeepTheirRawValuesAndExtremesFollowTheNodeScale)
{
    // Each spec gives a name, node type, scale, offset and the full-scale minimum and maximum;
    // RAW's equal bounds of 5 and 5 give it no range.
    set_up({{"CNT", 288, 0.5f, 1, "0", "100"}, {"NEG", 784, -0.5f, 0, "-10", "10"}, {"RAW", 264, 1, 0, "5", "5"}},
           {});
    ASSERT_TRUE(nothing_reported()) << new_log();
    publish<uint32_t>(0, {7, 4000000000u, 3});
    publish<int16_t>(1, {-4, 10, 2});
    publish<uint8_t>(2, {9, 200, 1});
    run_module();
    publish<uint32_t>(0, {5});
    publish<int16_t>(1, {-6});
    publish<uint8_t>(2, {0});
    // The second frame is appended to the first, so each input ends with four samples.
    run_module();

    Channel cnt("TH1@CNT.RN_3"), neg("TH1@NEG.RN_3"), raw("TH1@RAW.RN_3");
    ASSERT_NE(cnt.area, nullptr);
    ASSERT_NE(neg.area, nullptr);
    ASSERT_NE(raw.area, nullptr);
    EXPECT_EQ(rec_get_u16(cnt.header + CDH_TYPE), 288);
    EXPECT_EQ(f32(cnt.header + CDH_SCALE), 0.5f);
    EXPECT_EQ(f32(cnt.header + CDH_OFFSET), 1.0f);
    EXPECT_EQ(cnt.samples<uint32_t>(), (std::vector<uint32_t>{7, 4000000000u, 3, 5}));
    // CNT's extremes: raw 3 gives 3 × 0.5 + 1 = 2.5, and raw 4000000000 gives 2e9 + 1.
    EXPECT_FLOAT_EQ(f32(cnt.header + CDH_MIN), 2.5f);
    EXPECT_FLOAT_EQ(f32(cnt.header + CDH_MAX), 2e9f + 1.0f);
    // A negative scale turns the raw extremes round.
    EXPECT_EQ(neg.samples<int16_t>(), (std::vector<int16_t>{-4, 10, 2, -6}));
    // With scale -0.5, the raw maximum 10 gives the minimum -5, and the raw minimum -6 gives the
    // maximum 3.
    EXPECT_FLOAT_EQ(f32(neg.header + CDH_MIN), -5.0f);
    EXPECT_FLOAT_EQ(f32(neg.header + CDH_MAX), 3.0f);
    EXPECT_EQ(raw.samples<uint8_t>(), (std::vector<uint8_t>{9, 200, 1, 0}));
    EXPECT_EQ(w32(raw.header + CDH_FLAGS), uint32_t{CDH_FLAG_MINMAX}) << "no full-scale range: no bit 8";
    EXPECT_EQ(w32(cnt.header + CDH_FLAGS), uint32_t{CDH_FLAG_FULL_SCALE | CDH_FLAG_MINMAX});
    EXPECT_STREQ(reinterpret_cast<const char *>(cnt.header + CDH_AXIS2 + AXIS_LABEL), "CNT");
    EXPECT_STREQ(reinterpret_cast<const char *>(cnt.header + CDH_AXIS2 + AXIS_UNITS), "V");
    finish();
}

// The power-fail status bit reaches only the channel whose input has no full-scale range; the
// channel with a range gets the full-scale flag instead.
TEST_F(Timhis, WithoutAFullScaleRangeTheRunStatusBitsStay)
{
    sys_map_logbook(rdsk_logbook());  // the status flags (nothing severe is raised here)
    // Sets the status flag before set-up; it is cleared and the logbook unmapped again before the
    // test ends, so later tests start without it.
    sys_set_flags(SYS_STATUS_FLAGS, STAT_ContinuesPowerFail);
    set_up({{"CH1", 32, 1, 0, "5", "5"}, {"CH2", 32, 1, 0, "-5", "5"}},
           {{"TrackMinMax", "0"}, {"LabelDesc", "1"}});
    Channel a("TH1@CH1.RN_3"), b("TH1@CH2.RN_3");
    ASSERT_NE(a.area, nullptr);
    ASSERT_NE(b.area, nullptr);
    EXPECT_EQ(w32(a.header + CDH_FLAGS), uint32_t{CDH_FLAG_POWER_FAIL});
    EXPECT_EQ(w32(b.header + CDH_FLAGS), uint32_t{CDH_FLAG_FULL_SCALE});
    // With LabelDesc 1, axis 2 is labelled "about CH2" rather than with the name CH2.
    EXPECT_STREQ(reinterpret_cast<const char *>(b.header + CDH_AXIS2 + AXIS_LABEL), "about CH2");
    sys_clear_flags(SYS_STATUS_FLAGS, 0xFFFFFFFFu);
    sys_map_logbook(nullptr);
    finish();
}

// An input whose node keys mark it as an analog output on a bridge board slot gets two calibration
// keywords besides the acquisition rate, while an ordinary input gets the rate alone.
TEST_F(Timhis, AnalogOutputChannelsGetTheirCalibrationKeywords)
{
    // The board slot the channel's "Connector" names, and a node profile with the keys
    // of an analog output channel on bridge board channel 5.
    // A bridge board object whose channel 5 maps its analog output 1:1 onto the
    // calibration slope 0.25 and offset -1.5.
    snprintf(Sys_SlotArray[2].name, SYS_SLOT_NAME_LEN, "BRG1");
    // brg lives on the stack and points to itself through self; the slot refers to it only until
    // set-up is done.
    BrgBoard brg{};
    brg.self = &brg;
    brg.channel_count = 16;
    brg.cal_slope[5] = 0.25f;
    brg.cal_offset[5] = -1.5f;
    brg.ao_gain[5] = 1.0f;
    // Slot 2 is the one named BRG1 above, which the AO input's Connector key names.
    Sys_SlotArray[2].kind = 23;
    Sys_SlotArray[2].object = &brg;
    data_set({{"AO", 32, 1, 0, "-10", "10", {{"AOMType", "3"}, {"Connector", "BRG1"}, {"DeviceID", "5"}}},
              {"PLAIN", 32, 1, 0, "-10", "10"}});
    DataModeTest::set_up(setup_MS_TIMHIS, {{"ID", "TH1"}, {"SampleRate", "100"}, {"DataType", "Float32"}}, {});
    // The slot is cleared right after set-up, before brg leaves scope; the keywords checked below
    // were already written by then.
    Sys_SlotArray[2] = BoardSlot{};
    EXPECT_TRUE(nothing_reported()) << new_log();
    Channel ao("TH1@AO.RN_3"), plain("TH1@PLAIN.RN_3");
    ASSERT_NE(ao.area, nullptr);
    EXPECT_EQ(ao.keywords.size(), 3u);
    EXPECT_EQ(ao.keywords["DM_AcquisitionRate"], "100");
    // The expected values equal 10 × the slope 0.25 and the offset -1.5.
    EXPECT_EQ(ao.keywords["DM_EngAtP10VAO"], "2.5");
    EXPECT_EQ(ao.keywords["DM_EngAtZeroAO"], "-1.5");
    EXPECT_EQ(plain.keywords.size(), 1u);
    finish();
}

struct RefusedCase {
    const char *what;
    std::vector<NodeSpec> nodes;
    dm_test::Keys keys;
};

// Each case must log an error from the Timhis source during set-up.
TEST_F(Timhis, BadSettingsAreRefusedAtSetUp)
{
    // In the last case, the channel name made of DM_ID_LONGER, @ and the 20-character input name
    // already runs to 33 characters before the run suffix.
    const RefusedCase cases[] = {
        {"data type", {{"CH1", 32, 1, 0, "-1", "1"}}, {{"DataType", "Float64"}}},
        {"time data type", {{"CH1", 32, 1, 0, "-1", "1"}}, {{"HaveTimeChan", "1"}, {"TimeDataType", "784"}}},
        {"float time channel stored as uint32", {{"T", 32, 1, 0, "0", "1"}}, {{"HaveTimeChan", "1"}, {"TimeDataType", "288"}}},
        {"integer storage without a range", {{"CH1", 32, 1, 0, "3", "3"}}, {{"DataType", "Int16"}}},
        {"name past 31 characters", {{"A_TWENTY_CHARS_NAME1", 32, 1, 0, "-1", "1"}}, {{"ID", "DM_ID_LONGER"}}},
    };
    for (const RefusedCase &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        set_up(c.nodes, c.keys);
        EXPECT_NE(new_log().find("ERR_@ File Vesk/Modules/Timhis"), std::string::npos) << new_log();
        finish();
    }
}

// When the RAM disk runs out, one input stops storing while the other keeps going, and what the
// stopped input stored stays readable.
TEST_F(Timhis, AFullRamDiskStopsOnlyTheInputThatFoundNoRoom)
{
    set_up({{"A", 32, 1, 0, "-10", "10"}, {"B", 32, 1, 0, "-10", "10"}}, {{"TrackMinMax", "0"}});
    ASSERT_TRUE(nothing_reported()) << new_log();
    // One Float32 data area of 2048 samples takes 76 + 8192 = 8268 bytes.
    const uint32_t area = 76 + 2048 * 4;
    // Leave room for one more data area only.
    const uint32_t room = rdsk_vote_total() - rdsk_vote_used();
    ASSERT_GT(room, area + 200);
    // Takes all but area + 100 bytes of the free space, so exactly one more data area fits.
    ASSERT_NE(wud_new_area(room - area - 100), nullptr);
    publish(0, ramp(2048, 0));
    publish(1, ramp(2048, 0));
    run_module();  // A opens its second area, B finds no room
    // The second frame brings A to 2148 samples and leaves B at 2048.
    publish(0, ramp(100, 2048));
    publish(1, ramp(100, 2048));
    run_module();
    Channel a("TH1@A.RN_3"), b("TH1@B.RN_3");
    ASSERT_NE(a.area, nullptr);
    ASSERT_NE(b.area, nullptr);
    EXPECT_EQ(a.points(), 2148u);
    EXPECT_EQ(a.samples<float>(), ramp(2148, 0));
    EXPECT_EQ(b.points(), 2048u) << "what B stored stays valid";
    EXPECT_EQ(b.samples<float>(), ramp(2048, 0));
    EXPECT_EQ(b.data.size(), 1u);
    finish();
}

// ---- PC card storage ----

TEST_F(Timhis, CardRecordsHoldWholeBlocksAndCountsGrowByTheRealCount)
{
    // Two Int16 inputs with PCMStorage on: each run of the module writes one record holding a
    // block per input.
    set_up({{"A", 32, 1, 0, "-10", "10"}, {"B", 32, 1, 0, "-10", "10"}}, {{"DataType", "Int16"}}, true);
    ASSERT_TRUE(nothing_reported()) << new_log();
    // Set-up opens one card file.
    EXPECT_EQ(files_.file_count, 1u);
    publish(0, ramp(100, 0));
    publish(1, ramp(100, 1000));
    run_module();
    publish(0, ramp(40, -20));  // a short frame still takes a whole block
    publish(1, ramp(40, 2000));
    run_module();
    Channel a("TH1@A.RN_3"), b("TH1@B.RN_3");
    ASSERT_NE(a.area, nullptr);
    // The area type is 201 here, against 1 for RAM disk storage in the first test, and the data
    // area is only 160 bytes long.
    EXPECT_EQ(rec_get_u16(a.area + WUD_AH_TYPE), 201);
    ASSERT_EQ(a.data.size(), 1u);
    uint8_t *d = a.data[0], *e = b.data[0];
    EXPECT_EQ(w32(d + WUD_AH_LENGTH), 160u);
    // The count is 100 + 40, the real samples, even though the file holds two whole records.
    EXPECT_EQ(w32(d + WUD_AREA_HDR + RANGE_COUNT), 140u);
    EXPECT_EQ(a.points(), 140u);
    for (int k = 0; k < 3; ++k) {
        // For each k from 0 to 2, the same record layout is expected: blocks of 100 Int16 samples
        // (200 bytes), with B's block at offset 200, 400-byte records in file 1 and 2 inputs.
        EXPECT_EQ(w32(d + 56 + 44 + 4 * k), 200u) << "block bytes";
        EXPECT_EQ(w32(d + 56 + 56 + 4 * k), 0u) << "offset of A's block";
        EXPECT_EQ(w32(e + 56 + 56 + 4 * k), 200u) << "offset of B's block";
        EXPECT_EQ(w32(d + 56 + 68 + 4 * k), 400u) << "record length";
        EXPECT_EQ(w32(e + 56 + 68 + 4 * k), 400u) << "record length";
        EXPECT_EQ(w32(d + 56 + 80 + 4 * k), 1u) << "file number";
        EXPECT_EQ(w32(d + 56 + 92 + 4 * k), 2u) << "inputs";
    }
    finish();
    EXPECT_EQ(files_.files[0], nullptr) << "the finish clears its table entry";
    const std::string file = card_file(1);
    // Two records of 400 bytes, read below as 16-bit values by index: 0 to 99 are A's first block,
    // 100 to 199 are B's, and 200 onward is the second record.
    ASSERT_EQ(file.size(), 800u);
    auto at = [&](size_t i) {
        int16_t v;
        memcpy(&v, file.data() + 2 * i, 2);
        return v;
    };
    // Int16 over -10 to 10 has zero offset, so a value v is stored as rint(scale × v).
    const float scale = static_cast<float>(61895.11111111111 / 20);
    EXPECT_EQ(at(1), static_cast<int16_t>(rint(scale * 1.0)));
    EXPECT_EQ(at(100), 32767) << "B's block follows A's: 1000 saturates";
    // Index 225 is sample 25 of A's second frame, a ramp from -20, so its value is 5.
    EXPECT_EQ(at(200 + 25), static_cast<int16_t>(rint(scale * 5.0)));
    // A's -20 times a scale of about 3094.8 falls below the range and saturates at -32767.
    EXPECT_EQ(at(200), -32767);
    EXPECT_EQ(at(200 + 40), 0) << "the rest of a short block is padding";
    EXPECT_EQ(at(299), 0);
}

// With TriggerMode 1, short frames are held until a whole block of 100 is ready, and finish writes
// what remains as a padded block.
TEST_F(Timhis, TriggerModeCollectsShortFramesIntoWholeBlocks)
{
    set_up({{"A", 32, 1, 0, "-10", "10"}}, {{"TriggerMode", "1"}, {"TrackMinMax", "0"}}, true);
    ASSERT_TRUE(nothing_reported()) << new_log();
    publish(0, ramp(60, 0));
    run_module();
    EXPECT_EQ(card_file(1).size(), 0u) << "nothing is written before a block is full";
    publish(0, ramp(60, 60));
    run_module();
    // 60 + 60 = 120 samples: one block of 100 Float32 values goes out as a 400-byte record, and 20
    // are held.
    EXPECT_EQ(card_file(1).size(), 400u);
    Channel a("TH1@A.RN_3");
    ASSERT_NE(a.area, nullptr);
    EXPECT_EQ(w32(a.data[0] + WUD_AREA_HDR + RANGE_COUNT), 100u);
    finish();  // the 20 held samples go out as a whole block
    const std::string file = card_file(1);
    ASSERT_EQ(file.size(), 800u);
    // The finish counts only the 20 real samples, not the padding.
    EXPECT_EQ(w32(a.data[0] + WUD_AREA_HDR + RANGE_COUNT), 120u);
    std::vector<float> v(200);
    memcpy(v.data(), file.data(), 800);
    for (uint32_t i = 0; i < 120; ++i)
        ASSERT_EQ(v[i], static_cast<float>(i)) << i;
    // The last 80 floats of the second record are zero padding.
    for (uint32_t i = 120; i < 200; ++i)
        ASSERT_EQ(v[i], 0.0f) << i;
}

using dm_test::FileSizeLimit;

// Once a card write fails, the file is cut back, and later frames are neither written nor counted.
TEST_F(Timhis, AfterACardWriteErrorNothingMoreIsWritten)
{
    set_up({{"A", 32, 1, 0, "-10", "10"}}, {{"TrackMinMax", "0"}}, true);
    ASSERT_TRUE(nothing_reported()) << new_log();
    Channel a("TH1@A.RN_3");
    ASSERT_NE(a.area, nullptr);
    {
        // Limits the file to 1000 bytes while in scope, so the third 400-byte record, which would
        // end at 1200, fails.
        FileSizeLimit limit(1000);  // two whole records of 400 bytes fit
        for (int i = 0; i < 4; ++i) {
            publish(0, ramp(100, static_cast<float>(100 * i)));
            run_module();
        }
    }
    EXPECT_NE(new_log().find("PCMDiskFull"), std::string::npos) << new_log();
    EXPECT_EQ(card_file(1).size(), 800u) << "cut back to the last good length";
    // Only the two records written whole are counted.
    EXPECT_EQ(w32(a.data[0] + WUD_AREA_HDR + RANGE_COUNT), 200u);
    EXPECT_EQ(a.points(), 200u);
    // After the limit has gone out of scope, a new frame still writes nothing.
    publish(0, ramp(100, 0));
    run_module();
    EXPECT_EQ(card_file(1).size(), 800u);
    EXPECT_EQ(a.points(), 200u);
    finish();
}

// ---- a power failure while the card takes a record ----

// The card and the data set are two stores: a power failure between a record reaching the
// card and the data set counting it must neither lose a record the card holds whole nor
// count samples it does not hold. After the boot's end of run each channel counts exactly
// the samples of the whole records on the card, a short last block by its real count, and
// the file keeps every byte it held.

class TimhisCardPowerFail : public Timhis, public ::testing::WithParamInterface<dm_test::CardPowerFailCase> {};

// Runs each case's frames through the power-fail check at the named point. When t.finish is true,
// trigger mode is on so that finish can write a short last block.
TEST_P(TimhisCardPowerFail, TheBootCountsWhatTheCardHoldsWhole)
{
    const dm_test::CardPowerFailCase &t = GetParam();
    // A short block comes only from the trigger mode's finish.
    set_up({{"A", 32, 1, 0, "-10", "10"}, {"B", 32, 1, 0, "-10", "10"}},
           {{"TriggerMode", t.finish ? "1" : "0"}}, true);
    ASSERT_TRUE(nothing_reported()) << new_log();
    // A record is 2 inputs × 100 samples × 4 bytes = 800 bytes.
    constexpr uint32_t kRecord = 2 * 100 * 4;
    // The helper is given the failure point, the steps to run, the record length, and the case's
    // expected records, torn flag, both channel names and their expected counts.
    expect_card_power_fail_counts(
        t.point.c_str(),
        [&] {
            float from = 0;
            // from keeps both ramps unbroken across frames, with B's ramp offset by 1000.
            for (const uint32_t n : t.frames) {
                publish(0, ramp(n, from));
                publish(1, ramp(n, 1000 + from));
                run_module();
                from += static_cast<float>(n);
            }
            if (t.finish)
                finish();
        },
        kRecord, t.records, t.torn, {"TH1@A.RN_3", "TH1@B.RN_3"}, t.counted);
}

// The cases come from the shared table for the point name timhis.record.counted, and each test is
// named after its case.
INSTANTIATE_TEST_SUITE_P(, TimhisCardPowerFail, ::testing::ValuesIn(dm_test::card_power_fail_cases("timhis.record.counted")),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
