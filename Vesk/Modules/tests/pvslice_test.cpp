// The peak-valley slice data mode fed frame by frame: the slaves' values at the master's
// turning points (kept samples included), the shared card file's records and their data
// areas, the time channel, and the set-ups it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk/testing/cut_short.h"
#include "vesk/testing/datamode_fixture.h"

namespace {

using namespace dm_test;

const char *const kSource = "Vesk/Modules/Pvslice";

class Pvslice : public DataModeTest {
protected:
    bool set_up(const Keys &keys)
    {
        return DataModeTest::set_up(setup_MS_PVSLICE,
                                    {{"ID", "S"},
                                     {"SampleRate", "1250"},  // frames of 100
                                     {"DataType", "Float32"},
                                     {"PCMStorage", "0"},
                                     {"LabelDesc", "0"},
                                     {"Hysteresis", "1"},
                                     {"HaveTimeChan", "0"},
                                     {"TimeDataType", "32"},
                                     {"MasterDim1Label", "PV Sequence"},
                                     {"SlaveDim1Label", "PV Slave"},
                                     {"Dim1Units", "n"}},
                                    keys);
    }
};

TEST_F(Pvslice, SlavesStoreTheirValuesAtTheMastersTurningPoints)
{
    data_set({{"M", 32}, {"S", 32}});
    ASSERT_TRUE(set_up({})) << new_log();
    publish<float>(0, {0, 5, 1, 4});
    publish<float>(1, {10, 20, 30, 40});
    run_module();
    Channel m("S@M.RN_3"), s("S@S.RN_3");
    ASSERT_NE(s.area, nullptr);
    EXPECT_EQ(m.samples<float>(), (std::vector<float>{0, 5, 1, 4}));
    EXPECT_EQ(s.samples<float>(), (std::vector<float>{10, 20, 30, 40}));
    EXPECT_STREQ(reinterpret_cast<const char *>(m.area + WUD_CA_DMNAME), "PVSLICE");
    EXPECT_EQ(rec_get_u16(m.area + WUD_AH_TYPE), 3);
    EXPECT_STREQ(reinterpret_cast<const char *>(m.header + CDH_AXIS1 + AXIS_LABEL), "PV Sequence");
    EXPECT_STREQ(reinterpret_cast<const char *>(s.header + CDH_AXIS1 + AXIS_LABEL), "PV Slave");
    // Nothing confirmed: only the last values move (the master's new pending peak).
    publish<float>(0, {4.5f, 4.2f});
    publish<float>(1, {45, 42});
    run_module();
    EXPECT_EQ(m.samples<float>(), (std::vector<float>{0, 5, 1, 4.5f}));
    EXPECT_EQ(s.samples<float>(), (std::vector<float>{10, 20, 30, 45}));
    EXPECT_TRUE(nothing_reported()) << new_log();
}

// A run ends normally or is cut by a power failure (the next boot mounts the store as the
// failure left it). Only the master's samples make turning points: a run that got none
// holds no value in any input, in the RAM disk and on the card alike, and one that got
// samples ends with the values at the master's pending extreme.
TEST_F(Pvslice, RunHoldsOnlyTheTurningPointsItsSamplesMade)
{
    struct Case {
        const char *what;
        bool card, powerFails, samples;
        size_t stored;  // values of every input
    };
    const Case cases[] = {
        {"RAM, ended before the first sample", false, false, false, 0},
        {"RAM, power failure before the first sample", false, true, false, 0},
        {"card, ended before the first sample", true, false, false, 0},
        {"card, power failure before the first sample", true, true, false, 0},
        {"RAM, ended after samples", false, false, true, 4},
        {"RAM, power failure after samples", false, true, true, 4},
        {"card, ended after samples", true, false, true, 4},
        // The card takes whole records: what the last one held is lost with the power.
        {"card, power failure after samples", true, true, true, 0},
    };
    const std::vector<float> master = {0, 5, 1, 4};
    const std::vector<int16_t> slave = {10, 20, 30, 40};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        data_set({{"M", 32}, {"S", 784}}, c.card);
        auto run = [&] {
            if (!set_up({{"PCMStorage", c.card ? "1" : "0"}}))
                return false;
            if (c.samples) {
                publish<float>(0, master);
                publish<int16_t>(1, slave);
                run_module();
            }
            return true;
        };
        ASSERT_TRUE(run_then_end(c.powerFails, run)) << new_log();
        Channel m("S@M.RN_3"), sl("S@S.RN_3");
        ASSERT_NE(sl.area, nullptr);
        EXPECT_EQ(m.points(), c.stored);
        EXPECT_EQ(sl.points(), c.stored);
        std::vector<float> mv;
        std::vector<int16_t> sv;
        if (c.card) {
            // One record: the master's block of 100 float32 values, then the slave's of int16.
            const std::string file = card_file(1);
            EXPECT_EQ(file.size(), c.stored ? 600u : 0u);
            const auto *bytes = reinterpret_cast<const uint8_t *>(file.data());
            for (size_t k = 0; k < c.stored && file.size() == 600; ++k) {
                mv.push_back(f32(bytes + 4 * k));
                sv.push_back(static_cast<int16_t>(rec_get_u16(bytes + 400 + 2 * k)));
            }
        } else {
            mv = m.samples<float>();
            sv = sl.samples<int16_t>();
        }
        EXPECT_EQ(mv, std::vector<float>(master.begin(), master.begin() + static_cast<long>(c.stored)));
        EXPECT_EQ(sv, std::vector<int16_t>(slave.begin(), slave.begin() + static_cast<long>(c.stored)));
    }
}

TEST_F(Pvslice, LateConfirmationTakesTheKeptSlaveSample)
{
    data_set({{"M", 32}, {"S", 784}});
    ASSERT_TRUE(set_up({})) << new_log();
    publish<float>(0, {0, 5});
    publish<int16_t>(1, {100, 200});
    run_module();
    publish<float>(0, {1, 1.5f});  // confirms the peak 5 of the frame before
    publish<int16_t>(1, {300, 400});
    run_module();
    Channel s("S@S.RN_3");
    EXPECT_EQ(s.samples<int16_t>(), (std::vector<int16_t>{100, 200, 300}));
}

TEST_F(Pvslice, CardRecordsHoldOneBlockPerInput)
{
    data_set({{"A", 784}, {"B", 784}, {"C", 32}}, true);
    ASSERT_TRUE(set_up({{"PCMStorage", "1"}})) << new_log();
    Channel a("S@A.RN_3"), b("S@B.RN_3"), c("S@C.RN_3");
    const uint32_t blocks[] = {200, 200, 400}, offsets[] = {0, 200, 400};
    Channel *chs[] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) {
        uint8_t *d = chs[i]->data.at(0);
        EXPECT_EQ(rec_get_u16(chs[i]->area + WUD_AH_TYPE), 203);
        EXPECT_EQ(w32(d + WUD_AH_LENGTH), 160u);
        EXPECT_EQ(w32(chs[i]->header + CDH_AREA_LENGTH), 160u);
        EXPECT_EQ(wud_vote3(d + WUD_PCM_BLOCK_BYTES, 0, nullptr), blocks[i]);
        EXPECT_EQ(wud_vote3(d + WUD_PCM_BLOCK_OFFSET, 0, nullptr), offsets[i]);
        EXPECT_EQ(wud_vote3(d + WUD_PCM_RECORD_LENGTH, 0, nullptr), 800u);
        EXPECT_EQ(wud_vote3(d + WUD_PCM_FILE_NUMBER, 0, nullptr), 1u);
        EXPECT_EQ(wud_vote3(d + WUD_PCM_INPUTS, 0, nullptr), 3u);
    }
    std::vector<int16_t> m(100), s(100);
    std::vector<float> f(100);
    for (int i = 0; i < 100; ++i) {
        m[static_cast<size_t>(i)] = static_cast<int16_t>((i % 2) ? 50 : -50);
        s[static_cast<size_t>(i)] = static_cast<int16_t>(i);
        f[static_cast<size_t>(i)] = static_cast<float>(i) / 2;
    }
    for (int k = 0; k < 2; ++k) {
        publish(0, m);
        publish(1, s);
        publish(2, f);
        run_module();
    }
    EXPECT_EQ(card_file(1).size(), 800u) << "one whole record";
    EXPECT_EQ(w32(a.data[0] + WUD_AREA_HDR + RANGE_COUNT), 100u);
    finish();
    const std::string file = card_file(1);
    ASSERT_EQ(file.size(), 1600u);
    std::vector<int16_t> sv(100);
    memcpy(sv.data(), file.data() + 800 + 200, 200);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(sv[static_cast<size_t>(i)], i) << "second record, second block " << i;
    EXPECT_EQ(w32(c.data[0] + WUD_AREA_HDR + RANGE_COUNT), 200u);
    EXPECT_EQ(c.points(), 200u);
    EXPECT_TRUE(nothing_reported()) << new_log();
}

TEST_F(Pvslice, LastRecordPadsEveryBlockWithZeros)
{
    data_set({{"M", 32}, {"S", 784}}, true);
    ASSERT_TRUE(set_up({{"PCMStorage", "1"}})) << new_log();
    publish<float>(0, {0, 5, 1, 4});
    publish<int16_t>(1, {10, 20, 30, 40});
    run_module();
    finish();
    const std::string file = card_file(1);
    ASSERT_EQ(file.size(), 600u);
    std::vector<int16_t> sv(100);
    memcpy(sv.data(), file.data() + 400, 200);
    std::vector<int16_t> want(100, 0);
    want[0] = 10, want[1] = 20, want[2] = 30, want[3] = 40;
    EXPECT_EQ(sv, want);
    Channel s("S@S.RN_3");
    EXPECT_EQ(w32(s.data[0] + WUD_AREA_HDR + RANGE_COUNT), 4u);
}

TEST_F(Pvslice, FailingCardKeepsWholeRecordsAndStopsStoring)
{
    data_set({{"M", 32}, {"S", 32}}, true);
    ASSERT_TRUE(set_up({{"PCMStorage", "1"}})) << new_log();
    Channel m("S@M.RN_3");
    std::vector<float> f(100);
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = (i % 2) ? 5.0f : -5.0f;
    {
        FileSizeLimit limit(2000);  // whole records of 800 bytes: two fit
        for (int k = 0; k < 5; ++k) {
            publish(0, f);
            publish(1, f);
            run_module();
        }
    }
    EXPECT_EQ(store_test::count_of(new_log(), "PCMDiskFull"), 1u) << new_log();
    EXPECT_EQ(card_file(1).size(), 1600u) << "cut back to the accounted records";
    EXPECT_EQ(w32(m.data[0] + WUD_AREA_HDR + RANGE_COUNT), 200u);
    finish();
    EXPECT_EQ(card_file(1).size(), 1600u) << "the finish writes nothing more";
}

TEST_F(Pvslice, TimeChannelStoresTheTurningPointTimes)
{
    data_set({{"M", 32}, {"T", 32, 1, 0, "0", "100"}});
    ASSERT_TRUE(set_up({{"HaveTimeChan", "1"}, {"TimeDataType", "32"}, {"DataType", "Int16"}})) << new_log();
    publish<float>(0, {0, 5, 1, 4});
    publish<float>(1, {0.25f, 0.5f, 0.75f, 1.0f});
    run_module();
    Channel t("S@T.RN_3");
    EXPECT_EQ(rec_get_u16(t.header + CDH_TYPE), 32);
    EXPECT_EQ(t.samples<float>(), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
}

TEST_F(Pvslice, ShortSlaveFrameIsNotProcessed)
{
    data_set({{"M", 32}, {"S", 32}});
    ASSERT_TRUE(set_up({})) << new_log();
    publish<float>(0, {0, 5, 1, 4});
    publish<float>(1, {10, 20});
    run_module();
    EXPECT_NE(new_log().find("ERR_@ File Vesk/Modules/Pvslice"), std::string::npos) << new_log();
    Channel s("S@S.RN_3");
    EXPECT_EQ(s.samples<float>(), (std::vector<float>{})) << "nothing stored";
}

TEST_F(Pvslice, RefusedSetUps)
{
    struct Case {
        const char *what;
        std::vector<NodeSpec> nodes;
        Keys keys;
    };
    const Case cases[] = {
        {"TimeDataType 288 on float32", {{"M", 32}, {"T", 32}}, {{"HaveTimeChan", "1"}, {"TimeDataType", "288"}}},
        {"TimeDataType 784", {{"M", 32}, {"T", 32}}, {{"HaveTimeChan", "1"}, {"TimeDataType", "784"}}},
        {"uint8 master", {{"M", 264}, {"S", 32}}, {}},
        {"float64 slave", {{"M", 32}, {"S", 64}}, {}},
        {"data type", {{"M", 32}}, {{"DataType", "float32"}}},
        {"int16 storage without a range", {{"M", 32, 1, 0, "1", "1"}}, {{"DataType", "Int16"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        data_set(c.nodes);
        EXPECT_FALSE(set_up(c.keys));
        EXPECT_TRUE(refused_at(kSource)) << new_log();
    }
}

// ---- a power failure while the card takes a record ----

// The card and the data set are two stores: a power failure between a record reaching the
// card and the data set counting it must neither lose a record the card holds whole nor
// count values it does not hold. Every master sample is a turning point: a frame of n
// samples gives each input n values, and a record goes out once a block is full and a
// later value needs its room.
// After the boot's end of run each input counts exactly the values of the whole records
// on the card, a padded last block by its real count, and the file keeps every byte it
// held.

class PvsliceCardPowerFail : public Pvslice, public ::testing::WithParamInterface<dm_test::CardPowerFailCase> {};

TEST_P(PvsliceCardPowerFail, TheBootCountsWhatTheCardHoldsWhole)
{
    const dm_test::CardPowerFailCase &t = GetParam();
    data_set({{"M", 32}, {"S", 32}}, true);
    ASSERT_TRUE(set_up({{"PCMStorage", "1"}})) << new_log();
    constexpr uint32_t kRecord = 2 * 100 * 4;
    expect_card_power_fail_counts(
        t.point.c_str(),
        [&] {
            uint32_t at = 0;
            for (const uint32_t n : t.frames) {
                std::vector<float> m(n), s(n);
                for (uint32_t i = 0; i < n; ++i, ++at) {
                    m[i] = (at % 2) ? 5.0f : -5.0f;
                    s[i] = static_cast<float>(at);
                }
                publish(0, m);
                publish(1, s);
                run_module();
            }
            if (t.finish)
                finish();
        },
        kRecord, t.records, t.torn, {"S@M.RN_3", "S@S.RN_3"}, t.counted);
}

INSTANTIATE_TEST_SUITE_P(, PvsliceCardPowerFail, ::testing::ValuesIn(dm_test::card_power_fail_cases("pvslice.record.counted")),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
