// The event slice data mode fed frame by frame: the master's changes (raw bits, across
// frames, with and without the initial state), every input's samples at them in RAM areas
// and in the shared card file, and the set-ups and frames it refuses.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "modules/evslice.h"
#include "vesk/testing/cut_short.h"
#include "vesk/testing/datamode_fixture.h"

namespace {

using namespace dm_test;

class Evslice : public DataModeTest {
protected:
    bool set_up(const Keys &keys)
    {
        return DataModeTest::set_up(setup_EVSLICE,
                                    {{"ID", "E"},
                                     {"SampleRate", "1250"},  // frames of 100
                                     {"DataType", "Float32"},
                                     {"PCMStorage", "0"},
                                     {"LabelDesc", "0"},
                                     {"HaveTimeChan", "0"},
                                     {"TimeDataType", "32"},
                                     {"StoreInitState", "0"},
                                     {"MasterDim1Label", "PV Sequence"},
                                     {"SlaveDim1Label", "PV Slave"},
                                     {"Dim1Units", "n"}},
                                    keys);
    }
};

TEST(EvsliceFind, ChangesByRawValue)
{
    const float pz = 0.0f, nz = -0.0f, nan1 = std::bit_cast<float>(0x7FC00001u);
    const struct {
        const char *what;
        std::vector<float> x;
        int first, store_init;
        std::vector<int32_t> want;
    } cases[] = {
        {"constant, first call", {1, 1, 1}, 1, 0, {}},
        {"constant, first call, initial state", {1, 1, 1}, 1, 1, {0}},
        {"minus zero after plus zero", {pz, nz, nz, pz}, 1, 0, {1, 3}},
        {"same NaN bits", {nan1, nan1, 2}, 1, 0, {2}},
        {"later call compares with the last value", {5, 5, 6}, 0, 1, {0, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int32_t> pos(c.x.size());
        uint32_t last = std::bit_cast<uint32_t>(3.0f);
        const uint32_t n = evslice_find_changes_32(pos.data(), c.x.data(), static_cast<uint32_t>(c.x.size()), &last,
                                                   c.first, c.store_init);
        EXPECT_EQ(std::vector<int32_t>(pos.begin(), pos.begin() + n), c.want);
        EXPECT_EQ(last, std::bit_cast<uint32_t>(c.x.back()));
    }
    const int16_t w[] = {-1, -1, 7, 7, -1};
    const int8_t b[] = {3, 4, 4, 3};
    int32_t pos[5];
    uint32_t last = 0;
    EXPECT_EQ(evslice_find_changes_16(pos, w, 5, &last, 1, 0), 2u);
    EXPECT_EQ(pos[0], 2);
    EXPECT_EQ(pos[1], 4);
    last = 3;
    EXPECT_EQ(evslice_find_changes_8(pos, b, 4, &last, 0, 0), 2u);
    EXPECT_EQ(pos[0], 1);
    EXPECT_EQ(pos[1], 3);
}

TEST_F(Evslice, ConstantMasterStoresNothingAfterTheFirstCall)
{
    for (const char *init : {"0", "1"}) {
        SCOPED_TRACE(init);
        data_set({{"M", 32}, {"S", 784}});
        ASSERT_TRUE(set_up({{"StoreInitState", init}})) << new_log();
        for (int k = 0; k < 3; ++k) {
            publish<float>(0, {2, 2, 2});
            publish<int16_t>(1, {static_cast<int16_t>(10 * k), 11, 12});
            run_module();
        }
        Channel m("E@M.RN_3"), s("E@S.RN_3");
        ASSERT_NE(s.area, nullptr);
        EXPECT_EQ(m.samples<float>(), init[0] == '1' ? std::vector<float>{2} : std::vector<float>{});
        EXPECT_EQ(s.samples<int16_t>(), init[0] == '1' ? std::vector<int16_t>{0} : std::vector<int16_t>{});
        EXPECT_STREQ(reinterpret_cast<const char *>(m.area + WUD_CA_DMNAME), "EVENTSLICE");
        EXPECT_EQ(rec_get_u16(m.area + WUD_AH_TYPE), 1);
        EXPECT_EQ(w32(m.data[0] + WUD_AH_LENGTH), 76u + 2048 * 4);
        EXPECT_EQ(rec_get_u32(m.header + CDH_FLAGS), 8u);
        EXPECT_STREQ(reinterpret_cast<const char *>(s.header + CDH_AXIS1 + AXIS_LABEL), "PV Slave");
        finish();
        release();
        node_table_free();
        node_reset_count();
    }
}

TEST_F(Evslice, ChangesAcrossFramesPickEveryInputsSample)
{
    data_set({{"M", 784}, {"A", 32}, {"B", 32}});
    ASSERT_TRUE(set_up({{"DataType", "Int8"}})) << new_log();
    publish<int16_t>(0, {1, 1, 2});
    publish<float>(1, {0, 1, 2});
    publish<float>(2, {10, 10, -10});
    run_module();
    publish<int16_t>(0, {3, 3});  // differs from the last value of the frame before
    publish<float>(1, {3, 4});
    publish<float>(2, {5, 5});
    run_module();
    Channel m("E@M.RN_3"), a("E@A.RN_3"), b("E@B.RN_3");
    EXPECT_EQ(m.samples<int16_t>(), (std::vector<int16_t>{2, 3}));
    // Int8 storage over the full scale -10..10: 10 is 17/18 of 127.5.
    const std::vector<int8_t> sa = a.samples<int8_t>(), sb = b.samples<int8_t>();
    ASSERT_EQ(sa.size(), 2u);
    EXPECT_EQ(sa[0], static_cast<int8_t>(rint(2 * 241.77777777777777 / 20)));
    EXPECT_EQ(sb, (std::vector<int8_t>{static_cast<int8_t>(rint(-10 * 241.77777777777777 / 20)),
                                        static_cast<int8_t>(rint(5 * 241.77777777777777 / 20))}));
    EXPECT_EQ(m.points(), 2u);
    EXPECT_TRUE(nothing_reported()) << new_log();
}

TEST_F(Evslice, CardRecordsAndTheLastWholeBlock)
{
    data_set({{"M", 32}, {"S", 784}}, true);
    ASSERT_TRUE(set_up({{"PCMStorage", "1"}, {"StoreInitState", "1"}})) << new_log();
    Channel m("E@M.RN_3"), s("E@S.RN_3");
    EXPECT_EQ(rec_get_u16(m.area + WUD_AH_TYPE), 201);
    EXPECT_EQ(w32(m.data[0] + WUD_AH_LENGTH), 160u);
    EXPECT_EQ(wud_vote3(m.data[0] + WUD_PCM_BLOCK_BYTES, 0, nullptr), 400u);
    EXPECT_EQ(wud_vote3(s.data[0] + WUD_PCM_BLOCK_OFFSET, 0, nullptr), 400u);
    EXPECT_EQ(wud_vote3(s.data[0] + WUD_PCM_RECORD_LENGTH, 0, nullptr), 600u);
    // 100 events per frame (every sample differs): one block, then 30 more.
    std::vector<float> mv(100);
    std::vector<int16_t> sv(100);
    for (int f = 0; f < 2; ++f) {
        const int n = f == 0 ? 100 : 30;
        mv.resize(static_cast<size_t>(n));
        sv.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            mv[static_cast<size_t>(i)] = static_cast<float>(f * 100 + i + 1);
            sv[static_cast<size_t>(i)] = static_cast<int16_t>(f * 100 + i);
        }
        publish(0, mv);
        publish(1, sv);
        run_module();
    }
    EXPECT_EQ(card_file(1).size(), 600u);
    EXPECT_EQ(w32(s.data[0] + WUD_AREA_HDR + RANGE_COUNT), 100u);
    finish();
    const std::string file = card_file(1);
    ASSERT_EQ(file.size(), 1200u) << "the last block written whole";
    int16_t v;
    memcpy(&v, file.data() + 600 + 400 + 2 * 29, 2);
    EXPECT_EQ(v, 129);
    memcpy(&v, file.data() + 600 + 400 + 2 * 30, 2);
    EXPECT_EQ(v, 0) << "padding";
    EXPECT_EQ(w32(s.data[0] + WUD_AREA_HDR + RANGE_COUNT), 130u);
    EXPECT_EQ(m.points(), 130u);
    EXPECT_TRUE(nothing_reported()) << new_log();
}

TEST_F(Evslice, FramesThatDoNotFitAreInternalErrors)
{
    data_set({{"M", 32}, {"S", 32}});
    ASSERT_TRUE(set_up({{"SampleRate", "12500"}})) << new_log();  // frames of 1000, areas of 2048
    publish<float>(0, std::vector<float>(2049, 1.0f));
    publish<float>(1, std::vector<float>(2049, 1.0f));
    run_module();
    EXPECT_NE(new_log().find("ERR_@ File " EVSLICE_SOURCE), std::string::npos) << "master beyond the capacity";
    forget_log();
    publish<float>(0, {1, 2, 3});
    publish<float>(1, {1, 2});
    run_module();
    EXPECT_NE(new_log().find("ERR_@ File " EVSLICE_SOURCE), std::string::npos) << "slave shorter than the master";
    EXPECT_EQ(Channel("E@S.RN_3").samples<float>().size(), 0u);
}

TEST_F(Evslice, RefusedSetUps)
{
    const struct {
        const char *what;
        std::vector<NodeSpec> nodes;
        Keys keys;
    } cases[] = {
        {"TimeDataType 800", {{"M", 32}, {"T", 800}}, {{"HaveTimeChan", "1"}, {"TimeDataType", "800"}}},
        {"float time channel as uint32", {{"M", 32}, {"T", 32}}, {{"HaveTimeChan", "1"}, {"TimeDataType", "288"}}},
        {"unknown DataType", {{"M", 32}}, {{"DataType", "Float64"}}},
        {"Int16 without a full scale", {{"M", 32, 1, 0, "5", "5"}}, {{"DataType", "Int16"}}},
        {"Int8 without a full scale", {{"M", 784}, {"S", 32, 1, 0, "0", "0"}}, {{"DataType", "Int8"}}},
        {"no inputs", {{"M", 32}}, {{"NumInputChs", "0"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        forget_log();
        data_set(c.nodes);
        EXPECT_FALSE(set_up(c.keys));
        EXPECT_TRUE(refused_at(EVSLICE_SOURCE)) << new_log();
        release();
        node_table_free();
        node_reset_count();
    }
}

// ---- a power failure while the card takes a record ----

// The card and the data set are two stores: a power failure between a record reaching the
// card and the data set counting it must neither lose a record the card holds whole nor
// count values it does not hold. Every master sample is an event: a frame of n samples
// gives each input n values, and a record goes out as soon as its blocks are full.
// After the boot's end of run each input counts exactly the values of the whole records
// on the card, a padded last block by its real count, and the file keeps every byte it
// held.

class EvsliceCardPowerFail : public Evslice, public ::testing::WithParamInterface<dm_test::CardPowerFailCase> {};

TEST_P(EvsliceCardPowerFail, TheBootCountsWhatTheCardHoldsWhole)
{
    const dm_test::CardPowerFailCase &t = GetParam();
    data_set({{"M", 32}, {"S", 32}}, true);
    ASSERT_TRUE(set_up({{"PCMStorage", "1"}, {"StoreInitState", "1"}})) << new_log();
    constexpr uint32_t kRecord = 2 * 100 * 4;
    expect_card_power_fail_counts(
        t.point.c_str(),
        [&] {
            uint32_t at = 0;
            for (const uint32_t n : t.frames) {
                std::vector<float> m(n), s(n);
                for (uint32_t i = 0; i < n; ++i, ++at) {
                    m[i] = static_cast<float>(at + 1);
                    s[i] = static_cast<float>(at);
                }
                publish(0, m);
                publish(1, s);
                run_module();
            }
            if (t.finish)
                finish();
        },
        kRecord, t.records, t.torn, {"E@M.RN_3", "E@S.RN_3"}, t.counted);
}

INSTANTIATE_TEST_SUITE_P(, EvsliceCardPowerFail, ::testing::ValuesIn(dm_test::card_power_fail_cases("evslice.record.counted")),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
