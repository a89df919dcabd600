// The peak-valley sequence data mode fed frame by frame: what each input stores (the
// confirmed turning points, then the pending one), the storage types, the chaining of RAM
// areas, the card files and their failure, and the set-ups it refuses.
#include <math.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk/testing/datamode_fixture.h"

namespace {

using namespace dm_test;

// The source name refused_at looks for in the log.
const char *const kSource = "Vesk/Modules/Pekval";

class Pekval : public DataModeTest {
protected:
    bool set_up(const Keys &keys)
    {
        // The defaults are Float32 values kept in RAM with hysteresis 1, under channel names
        // "PV@<input>.RN_3".
        return DataModeTest::set_up(setup_MS_PEKVAL,
                                    {{"ID", "PV"},
                                     {"SampleRate", "1250"},  // frames of 100
                                     {"DataType", "Float32"},
                                     {"PCMStorage", "0"},
                                     {"LabelDesc", "1"},
                                     {"Hysteresis", "1"},
                                     {"Dim1Label", "PV Sequence"},
                                     {"Dim1Units", "n"}},
                                    keys);
    }
};

TEST_F(Pekval, ChannelHoldsTheTurningPointsThenThePendingOne)
{
    data_set({{"A", 32}});
    ASSERT_TRUE(set_up({})) << new_log();
    Channel a("PV@A.RN_3");
    ASSERT_NE(a.area, nullptr);
    EXPECT_EQ(rec_get_u16(a.area + WUD_AH_TYPE), 3);
    EXPECT_STREQ(reinterpret_cast<const char *>(a.area + WUD_CA_DMNAME), "PEKVAL");
    EXPECT_EQ(rec_get_u16(a.header + CDH_AXES), 2);
    EXPECT_EQ(rec_get_u16(a.header + CDH_TYPE), 32);
    EXPECT_EQ(w32(a.header + CDH_FLAGS), uint32_t{CDH_FLAG_FULL_SCALE});
    // 76 bytes of header plus 2048 four-byte values per area. The later tests check that
    // 2048-value limit.
    EXPECT_EQ(w32(a.header + CDH_AREA_LENGTH), 76u + 2048u * 4u);
    EXPECT_STREQ(reinterpret_cast<const char *>(a.header + CDH_AXIS1 + AXIS_LABEL), "PV Sequence");
    EXPECT_STREQ(reinterpret_cast<const char *>(a.header + CDH_AXIS2 + AXIS_LABEL), "about A");
    EXPECT_STREQ(reinterpret_cast<const char *>(a.header + CDH_AXIS2 + AXIS_UNITS), "V");
    EXPECT_EQ(a.keywords["DM_AcquisitionRate"], "1250");
    EXPECT_EQ(a.samples<float>(), (std::vector<float>{})) << "no value before the first sample";

    // Each swing of more than 1 confirms the previous turning point, and the value it reached
    // stays pending as the last one stored. Going from 2 to 3 is a swing of only 1, so 2 stays
    // pending.
    publish<float>(0, {0, 5, 1, 4, 2, 3});
    run_module();
    EXPECT_EQ(a.samples<float>(), (std::vector<float>{0, 5, 1, 4, 2})) << "3 is within the hysteresis";
    // 3.5 is 1.5 above 2, so the valley is confirmed and 3.5 becomes pending. 2.8 is only 0.7
    // below it, so nothing changes.
    publish<float>(0, {3.5f, 2.8f});  // confirms the valley 2, 3.5 pending
    run_module();
    EXPECT_EQ(a.samples<float>(), (std::vector<float>{0, 5, 1, 4, 2, 3.5f}));
    EXPECT_EQ(a.points(), 6u);
    finish();
    EXPECT_TRUE(nothing_reported()) << new_log();
}

TEST_F(Pekval, HysteresisCases)
{
    struct Case {
        const char *what;
        NodeSpec node;
        const char *hysteresis;
        std::vector<float> in;        // float inputs
        std::vector<int16_t> in16;    // int16 inputs
        std::vector<float> stored;    // float32 storage
        std::vector<int16_t> stored16;
    };
    // A swing must be strictly larger than the hysteresis, whose sign is ignored. For int16 input,
    // 1.0 / 0.3 = 3.33 becomes 3 counts: the swing of 3 does not count, but the swing of 4 does.
    const Case cases[] = {
        {"constant: one value", {"A", 32}, "1", {2, 2, 2, 2}, {}, {2}, {}},
        {"swing of exactly the hysteresis: none", {"A", 32}, "1", {0, 1, 0, 1, 0}, {}, {0}, {}},
        {"a little more: reversals", {"A", 32}, "1", {0, 1.25f, 0, 1.25f}, {}, {0, 1.25f, 0, 1.25f}, {}},
        {"negative hysteresis counts as its size", {"A", 32}, "-1", {0, 1, 0, 3}, {}, {0, 3}, {}},
        {"int16, hysteresis 1.0 at scale 0.3: 3 counts", {"A", 784, 0.3f}, "1.0", {}, {0, 3, 0, 4, 0}, {}, {0, 4, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs on a fresh fixture.
        TearDown();
        SetUp();
        data_set({c.node});
        ASSERT_TRUE(set_up({{"Hysteresis", c.hysteresis}})) << new_log();
        if (c.node.type == 32)
            publish<float>(0, c.in);
        else
            publish<int16_t>(0, c.in16);
        run_module();
        Channel a("PV@A.RN_3");
        if (c.node.type == 32)
            EXPECT_EQ(a.samples<float>(), c.stored);
        else
            EXPECT_EQ(a.samples<int16_t>(), c.stored16);
        EXPECT_TRUE(nothing_reported()) << new_log();
    }
}

TEST_F(Pekval, Int16StorageTakesEightAndAHalfNinthsOfTheRange)
{
    // Input A spans -10..10 and B spans 0..10. Storage is centred on each range's middle, which is
    // why the offsets are 0 and 5.
    data_set({{"A", 32, 1, 0, "-10", "10"}, {"B", 32, 1, 0, "0", "10"}});
    ASSERT_TRUE(set_up({{"DataType", "Int16"}})) << new_log();
    Channel a("PV@A.RN_3"), b("PV@B.RN_3");
    publish<float>(0, {10, -10, 12});
    publish<float>(1, {5});
    run_module();
    // The scale puts 20 units across 65536 * 8.5 / 9 = 61895.11 counts. So 10 gives 10 / scale =
    // 30947.6, rounded to 30948, and 12 clips to 32767.
    EXPECT_EQ(a.samples<int16_t>(), (std::vector<int16_t>{30948, -30948, 32767}));
    EXPECT_EQ(rec_get_u16(a.header + CDH_TYPE), 784);
    EXPECT_FLOAT_EQ(f32(a.header + CDH_SCALE), 20.0f / 61895.11111111111f);
    EXPECT_FLOAT_EQ(f32(a.header + CDH_OFFSET), 0.0f);
    EXPECT_FLOAT_EQ(f32(b.header + CDH_OFFSET), 5.0f);
    EXPECT_EQ(b.samples<int16_t>(), (std::vector<int16_t>{0})) << "the middle of the range at the offset";
}

// A run ends normally or is cut by a power failure (the next boot mounts the store as the
// failure left it). Only samples make turning points: a run that got none holds none, in
// the RAM disk and on the card alike, and one that got samples ends with its pending one.
TEST_F(Pekval, RunHoldsOnlyTheTurningPointsItsSamplesMade)
{
    struct Case {
        const char *what;
        bool card, powerFails;
        std::vector<float> in;  // one frame, none when empty
        std::vector<float> stored;
    };
    const Case cases[] = {
        {"RAM, ended before the first sample", false, false, {}, {}},
        {"RAM, power failure before the first sample", false, true, {}, {}},
        {"card, ended before the first sample", true, false, {}, {}},
        {"card, power failure before the first sample", true, true, {}, {}},
        {"RAM, ended after samples", false, false, {0, 5, 1, 4}, {0, 5, 1, 4}},
        {"RAM, power failure after samples", false, true, {0, 5, 1, 4}, {0, 5, 1, 4}},
        {"card, ended after samples", true, false, {0, 5, 1, 4}, {0, 5, 1, 4}},
        // The card takes whole buffers: what the last one held is lost with the power.
        {"card, power failure after samples", true, true, {0, 5, 1, 4}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        data_set({{"A", 32}}, c.card);
        // Set-up plus at most one frame. run_then_end then ends the run normally or by a power
        // failure.
        auto run = [&] {
            if (!set_up({{"PCMStorage", c.card ? "1" : "0"}}))
                return false;
            if (!c.in.empty()) {
                publish<float>(0, c.in);
                run_module();
            }
            return true;
        };
        ASSERT_TRUE(run_then_end(c.powerFails, run)) << new_log();
        Channel a("PV@A.RN_3");
        ASSERT_NE(a.area, nullptr);
        EXPECT_EQ(a.points(), c.stored.size());
        // The data area's range count must agree with the number of values actually stored.
        EXPECT_EQ(w32(a.data.at(0) + WUD_AREA_HDR + RANGE_COUNT), c.stored.size());
        std::vector<float> got;
        if (c.card) {
            const std::string file = card_file(1);
            // The card file is read back as consecutive 4-byte floats, and a partial tail is
            // ignored.
            for (size_t at = 0; at + 4 <= file.size(); at += 4)
                got.push_back(f32(reinterpret_cast<const uint8_t *>(file.data() + at)));
        } else {
            got = a.samples<float>();
        }
        EXPECT_EQ(got, c.stored);
    }
}

TEST_F(Pekval, ValueAfterAFullAreaOpensTheNextOne)
{
    data_set({{"A", 32}});
    ASSERT_TRUE(set_up({})) << new_log();
    std::vector<float> frame(100);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = (i % 2) ? 10.0f : 0.0f;
    // The values alternate 0 and 10, each a swing of 10.
    for (int k = 0; k < 21; ++k) {  // every sample a turning point: 2100 values
        publish(0, frame);
        run_module();
    }
    Channel a("PV@A.RN_3");
    ASSERT_EQ(a.data.size(), 2u);
    // The first area fills at 2048 values. The second starts at index 2048 and takes the remaining
    // 2100 - 2048 = 52.
    EXPECT_EQ(w32(a.data[0] + WUD_AREA_HDR + RANGE_COUNT), 2048u);
    EXPECT_EQ(w32(a.data[1] + WUD_AREA_HDR + RANGE_FIRST), 2048u);
    EXPECT_EQ(w32(a.data[1] + WUD_AREA_HDR + RANGE_COUNT), 52u);
    EXPECT_EQ(a.last_data(), a.data[1]);
    EXPECT_EQ(a.points(), 2100u);
    const std::vector<float> v = a.samples<float>();
    ASSERT_EQ(v.size(), 2100u);
    for (size_t i = 0; i < v.size(); ++i)
        ASSERT_EQ(v[i], (i % 2) ? 10.0f : 0.0f) << i;
}

TEST_F(Pekval, PendingValueAtAnAreaBoundaryIsStillReplaced)
{
    data_set({{"A", 32}});
    ASSERT_TRUE(set_up({})) << new_log();
    std::vector<float> frame(100);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = (i % 2) ? 10.0f : 0.0f;
    // 20 frames of 100 plus the 48 below make 2048 values, the exact capacity of the first area.
    for (int k = 0; k < 20; ++k) {
        publish(0, frame);
        run_module();
    }
    std::vector<float> tail(48);
    for (size_t i = 0; i < tail.size(); ++i)
        tail[i] = (i % 2) ? 10.0f : 0.0f;
    publish(0, tail);  // exactly 2048 values: the last one, pending, ends the first area
    run_module();
    // 12 continues the rise from the pending 10, so it replaces that value instead of adding one.
    // The count stays at 2048 and no value goes into a next area.
    publish<float>(0, {12});  // moves the pending peak
    run_module();
    Channel a("PV@A.RN_3");
    const std::vector<float> v = a.samples<float>();
    ASSERT_EQ(v.size(), 2048u);
    EXPECT_EQ(v.back(), 12.0f);
}

TEST_F(Pekval, CardFilesHoldWholeBuffersAndTheFinishWritesTheRest)
{
    // With card storage on, each input writes its own component file. Input B is int16 at scale
    // 0.01, so its ±500 counts stand for ±5.
    data_set({{"A", 32}, {"B", 784, 0.01f}}, true);
    ASSERT_TRUE(set_up({{"PCMStorage", "1"}, {"DataType", "Int16"}})) << new_log();
    EXPECT_EQ(files_.file_count, 2u);
    Channel a("PV@A.RN_3"), b("PV@B.RN_3");
    EXPECT_EQ(rec_get_u16(a.area + WUD_AH_TYPE), 103);
    EXPECT_EQ(w32(a.header + CDH_AREA_LENGTH), 100u);
    EXPECT_EQ(w32(a.data[0] + WUD_AH_LENGTH), 100u);
    std::vector<float> fa(100);
    std::vector<int16_t> fb(100);
    for (size_t i = 0; i < 100; ++i) {
        fa[i] = (i % 2) ? 5.0f : -5.0f;
        fb[i] = (i % 2) ? 500 : -500;
    }
    publish(0, fa);
    publish(1, fb);
    run_module();
    // One frame is 100 turning points. The buffer is full, but its last value is still pending, so
    // nothing is written yet.
    EXPECT_EQ(card_file(1).size(), 0u) << "the buffer keeps the pending value";
    publish(0, fa);
    publish(1, fb);
    run_module();
    // The second frame writes the first buffer: 100 Int16 values, 2 bytes each.
    EXPECT_EQ(card_file(1).size(), 200u);
    EXPECT_EQ(card_file(2).size(), 200u);
    EXPECT_EQ(w32(a.data[0] + WUD_AREA_HDR + RANGE_COUNT), 100u);
    finish();
    // The finish writes the second buffer, pending value included: 200 values, 400 bytes.
    const std::string fb_file = card_file(2);
    ASSERT_EQ(fb_file.size(), 400u);
    std::vector<int16_t> v(200);
    memcpy(v.data(), fb_file.data(), 400);
    for (size_t i = 0; i < v.size(); ++i)
        ASSERT_EQ(v[i], (i % 2) ? 500 : -500) << i;
    EXPECT_EQ(b.points(), 200u);
    EXPECT_TRUE(nothing_reported()) << new_log();
}

TEST_F(Pekval, FailingCardCutsTheFileAndStopsEveryChannel)
{
    data_set({{"A", 32}, {"B", 32}}, true);
    ASSERT_TRUE(set_up({{"PCMStorage", "1"}})) << new_log();
    Channel a("PV@A.RN_3"), b("PV@B.RN_3");
    std::vector<float> fa(100);
    for (size_t i = 0; i < 100; ++i)
        fa[i] = (i % 2) ? 5.0f : -5.0f;
    {
        // The values alternate ±5, so every sample is a turning point and each frame fills one
        // 400-byte buffer of 100 floats. The third buffer would pass 1000 bytes.
        FileSizeLimit limit(1000);  // two buffers of 400 bytes fit
        for (int k = 0; k < 4; ++k) {
            publish(0, fa);
            // Input B gets one rising value per frame, so its buffer never fills and it writes
            // nothing before the failure.
            publish(1, std::vector<float>{static_cast<float>(k)});
            run_module();
        }
    }
    EXPECT_EQ(store_test::count_of(new_log(), "PCMDiskFull"), 1u) << new_log();
    // The file holds two buffers, 200 values.
    EXPECT_EQ(card_file(1).size(), 800u) << "cut back to the counted values";
    EXPECT_EQ(w32(a.data[0] + WUD_AREA_HDR + RANGE_COUNT), 200u);
    EXPECT_EQ(a.points(), 200u);
    finish();
    EXPECT_EQ(card_file(1).size(), 800u);
    // B's buffer would be written at the finish, but the failure stopped all channels, so its file
    // stays empty.
    EXPECT_EQ(card_file(2).size(), 0u) << "the other channel stopped as well";
}

TEST_F(Pekval, WithoutAFullScaleRangeTheRunStatusBitsStay)
{
    sys_map_logbook(rdsk_logbook());  // the status flags (nothing severe is raised here)
    // The power-fail status is set before set-up, so it can show up in the header flags.
    sys_set_flags(SYS_STATUS_FLAGS, STAT_ContinuesPowerFail);
    data_set({{"A", 32, 1, 0, "5", "5"}, {"B", 32}});
    ASSERT_TRUE(set_up({})) << new_log();
    Channel a("PV@A.RN_3"), b("PV@B.RN_3");
    // Input A's range 5..5 is empty. Its header carries the power-fail bit instead of full scale,
    // while B, with a real range, gets full scale.
    EXPECT_EQ(w32(a.header + CDH_FLAGS), uint32_t{CDH_FLAG_POWER_FAIL});
    EXPECT_EQ(w32(b.header + CDH_FLAGS), uint32_t{CDH_FLAG_FULL_SCALE});
    // The status flags and logbook mapping are cleared so later tests start without them.
    sys_clear_flags(SYS_STATUS_FLAGS, 0xFFFFFFFFu);
    sys_map_logbook(nullptr);
}

TEST_F(Pekval, RefusedSetUps)
{
    struct Case {
        const char *what;
        NodeSpec node;
        Keys keys;
    };
    const Case cases[] = {
        {"data type in lower case", {"A", 32}, {{"DataType", "float32"}}},
        {"data type with a blank", {"A", 32}, {{"DataType", "Float32 "}}},
        {"int16 storage without a range", {"A", 32, 1, 0, "3", "3"}, {{"DataType", "Int16"}}},
        {"int8 storage without a range", {"A", 32, 1, 0, "3", "3"}, {{"DataType", "Int8"}}},
        {"uint8 input", {"A", 264}, {}},
        {"name past 31 characters", {"A_TWENTY_CHARS_NAME1", 32}, {{"ID", "DM_ID_LONGER"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        data_set({c.node});
        EXPECT_FALSE(set_up(c.keys));
        EXPECT_TRUE(refused_at(kSource)) << new_log();
    }
}

} // namespace
