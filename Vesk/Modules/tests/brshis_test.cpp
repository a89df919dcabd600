// The burst history data mode fed frame by frame: where a burst starts in its ring, the
// re-arming of the trigger, the burst budget, Max Bursts replacement and its chain, DRAM
// and PC card buffering in the component files, a failed card write, and the set-ups it
// refuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "applcatn/wud_fixup.h"
#include "modules/brshis.h"
#include "vesk/testing/datamode_fixture.h"
#include "vesk/testing/wud_card_set.h"
#include "vesk/testing/wud_set.h"

namespace {

using namespace dm_test;

class Brshis : public DataModeTest {
protected:
    // Inputs first, the trigger node last.
    bool set_up(const Keys &keys)
    {
        Keys defaults = {{"ID", "B"},           {"SampleRate", "1250"},  // frames of 100
                         {"DataType", "Float32"}, {"BurstPts", "4"},      {"PreTriggerPts", "2"},
                         {"NumBursts", "10"},   {"MaxBurstsMode", "0"},  {"MaxBurstsRefValue", "0"},
                         {"TrigResetReqd", "0"}, {"PCMStorage", "0"},    {"PCMDirectMode", "0"},
                         {"LabelDesc", "0"},    {"Dim1Label", "Time"},   {"Dim1Units", "secs"}};
        defaults["bnode"] = std::to_string(nodes_.size() - 1);
        Keys k = keys;
        if (!k.count("NumInputChs"))
            k["NumInputChs"] = std::to_string(nodes_.size() - 1);
        return DataModeTest::set_up(setup_BRSHIS, defaults, k);
    }
    // One call: the input's samples and the trigger's bytes.
    void step(const std::vector<float> &x, const std::vector<uint8_t> &trig)
    {
        publish<float>(0, x);
        publish<uint8_t>(static_cast<long>(nodes_.size() - 1), trig);
        run_module();
    }
    static std::vector<float> ramp(int from, int n)
    {
        std::vector<float> v(static_cast<size_t>(n));
        std::iota(v.begin(), v.end(), static_cast<float>(from));
        return v;
    }
    // The burst of a RAM area in ring order from its reference's ring index.
    static std::vector<float> burst(uint8_t *area, uint32_t B)
    {
        const uint32_t first = w32(area + WUD_AREA_HDR + BRSHIS_REF_RING);
        std::vector<float> v;
        for (uint32_t k = 0; k < B; ++k)
            v.push_back(f32(area + WUD_AREA_HDR + BRSHIS_SAMPLES + 4 * ((first + k) % B)));
        return v;
    }
    static uint32_t pre(uint8_t *a) { return w32(a + WUD_AREA_HDR + BRSHIS_REF_PRE); }
    static uint64_t number(uint8_t *a)
    {
        return uint64_t{w32(a + WUD_AREA_HDR + BRSHIS_REF_HIGH)} << 32 | w32(a + WUD_AREA_HDR + BRSHIS_REF_LOW);
    }
    static uint32_t count(uint8_t *a) { return w32(a + WUD_AREA_HDR + RANGE_COUNT); }
    static uint32_t first(uint8_t *a) { return w32(a + WUD_AREA_HDR + RANGE_FIRST); }
    static std::vector<uint8_t> trig_at(int n, std::vector<int> ones)
    {
        std::vector<uint8_t> t(static_cast<size_t>(n), 0);
        for (int k : ones)
            t[static_cast<size_t>(k)] = 1;
        return t;
    }
};

TEST_F(Brshis, TriggerEarlyTakesFewerPreTriggerSamples)
{
    data_set({{"A", 32}, {"T", 264}});
    ASSERT_TRUE(set_up({{"BurstPts", "5"}})) << new_log();
    Channel a("B@A.RN_3");
    ASSERT_NE(a.area, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(a.area + WUD_CA_DMNAME), "BRSHIS");
    EXPECT_EQ(rec_get_u16(a.area + WUD_AH_TYPE), 2);
    EXPECT_EQ(w32(a.header + CDH_AREA_LENGTH), 92u + 5 * 4);
    EXPECT_EQ(w32(a.header + CDH_FLAGS), 8u);
    EXPECT_EQ(w32(a.data[0] + WUD_AH_LENGTH), 92u + 5 * 4);
    step(ramp(0, 10), trig_at(10, {1}));
    Channel b("B@A.RN_3");
    ASSERT_GE(b.data.size(), 1u);
    EXPECT_EQ(pre(b.data[0]), 1u);
    EXPECT_EQ(number(b.data[0]), 0u);
    EXPECT_EQ(burst(b.data[0], 5), (std::vector<float>{0, 1, 2, 3, 4}));
    EXPECT_EQ(count(b.data[0]), 5u);
    EXPECT_EQ(b.points(), 5u);
    EXPECT_TRUE(nothing_reported()) << new_log();
}

TEST_F(Brshis, ManySamplesBeforeTheTriggerLeaveTheLastAtRingZero)
{
    data_set({{"A", 32}, {"T", 264}});
    ASSERT_TRUE(set_up({})) << new_log();  // B 4, P 2
    step(ramp(0, 6), trig_at(6, {}));
    step(ramp(6, 4), trig_at(4, {0}));
    Channel a("B@A.RN_3");
    uint8_t *d = a.data.at(0);
    EXPECT_EQ(pre(d), 2u);
    EXPECT_EQ(w32(d + WUD_AREA_HDR + BRSHIS_REF_RING), 2u);
    EXPECT_EQ(number(d), 4u);
    EXPECT_EQ(burst(d, 4), (std::vector<float>{4, 5, 6, 7}));
    // The raw ring: the last four before the trigger went to 0..3, the post part over 0, 1.
    EXPECT_EQ(f32(d + WUD_AREA_HDR + BRSHIS_SAMPLES), 6.0f);
    EXPECT_EQ(f32(d + WUD_AREA_HDR + BRSHIS_SAMPLES + 8), 4.0f);
}

// A reader of the whole data set gives each burst oldest first, whichever ring position it
// starts at: 0, inside the ring, or the last position; in the RAM disk set as the device
// wrote it, and as a card set holds it (the ring at the record's remote data offset).
TEST_F(Brshis, TheDataSetReadsEachBurstInTimeOrder)
{
    struct Step {
        std::vector<float> x;
        std::vector<uint8_t> trig;
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
        uint32_t ring;
        std::vector<float> burst;
    } cases[] = {
        {"ring index 0", {{ramp(0, 10), trig_at(10, {1})}}, 0, {0, 1, 2, 3}},
        {"ring index 2", {{ramp(0, 6), trig_at(6, {})}, {ramp(6, 4), trig_at(4, {0})}}, 2, {4, 5, 6, 7}},
        {"ring index B - 1", {{ramp(0, 3), trig_at(3, {})}, {ramp(3, 4), trig_at(4, {2})}}, 3, {3, 4, 5, 6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (&c != cases) {  // a fresh data set and module for each case
            TearDown();
            SetUp();
        }
        data_set({{"A", 32}, {"T", 264}});
        ASSERT_TRUE(set_up({})) << new_log();  // B 4, P 2
        for (const Step &st : c.steps)
            step(st.x, st.trig);
        Channel a("B@A.RN_3");
        ASSERT_FALSE(a.data.empty());
        ASSERT_EQ(w32(a.data[0] + WUD_AREA_HDR + BRSHIS_REF_RING), c.ring);
        RdskFileEntry *e = rdsk_find_file("\\data\\test.wud", RDSK_QUIET, nullptr);
        ASSERT_NE(e, nullptr);
        std::string set(reinterpret_cast<const char *>(rdsk_file_data(e)), rdsk_file_size(e, RDSK_QUIET, nullptr));
        std::string want(c.burst.size() * 4, '\0');
        memcpy(want.data(), c.burst.data(), want.size());
        // The same set with the channel stored on the card: its burst record's ring moved to
        // the end of the file, the record pointing at it, its size the card record's.
        using namespace vesk::testing;
        std::string card = set;
        uint32_t ca = wud_at32(card, 88);
        while (ca != 0 && card.compare(ca + 56, 9, std::string("B@A.RN_3\0", 9)) != 0)
            ca = wud_at32(card, ca + 8);
        ASSERT_NE(ca, 0u);
        const uint32_t desc = wud_at32(card, ca + 104), rec = wud_at32(card, ca + 108);
        const uint32_t at = static_cast<uint32_t>(card.size());
        card += card.substr(rec + 92, 16);
        auto put32 = [&card](uint32_t pos, uint32_t v) {
            for (int k = 0; k < 4; ++k)
                card[pos + k] = static_cast<char>(v >> (8 * k));
        };
        put32(rec + 92, at);
        put32(desc + 100, wud_at32(card, desc + 100) + 24);
        card[ca + 54] = 102;
        for (const auto &[form, bytes, type] : {std::tuple{"RAM disk", &set, 2}, std::tuple{"card", &card, 102}}) {
            SCOPED_TRACE(form);
            bool found = false;
            for (const WudSetChannel &ch : read_wud_set(*bytes).channels) {
                if (ch.name != "B@A.RN_3")
                    continue;
                found = true;
                EXPECT_EQ(ch.type, type);
                EXPECT_EQ(ch.samples, want);
            }
            EXPECT_TRUE(found);
        }
    }
}

TEST_F(Brshis, TriggerResetAndBudget)
{
    const struct {
        const char *what;
        Keys keys;
        size_t bursts;
    } cases[] = {
        {"re-arm without reset", {{"BurstPts", "3"}, {"PreTriggerPts", "0"}}, 3},
        {"reset required", {{"BurstPts", "3"}, {"PreTriggerPts", "0"}, {"TrigResetReqd", "1"}}, 1},
        {"one burst", {{"BurstPts", "3"}, {"PreTriggerPts", "0"}, {"NumBursts", "1"}}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        data_set({{"A", 32}, {"T", 264}});
        ASSERT_TRUE(set_up(c.keys)) << new_log();
        step(ramp(0, 9), std::vector<uint8_t>(9, 1));  // true throughout
        Channel a("B@A.RN_3");
        size_t full = 0;
        for (uint8_t *d : a.data)
            full += count(d) == 3;
        EXPECT_EQ(full, c.bursts);
        if (c.bursts == 3) {
            EXPECT_EQ(burst(a.data[2], 3), (std::vector<float>{6, 7, 8}));
        }
    }
    // With the reset, the trigger's return to false arms the next burst.
    TearDown();
    SetUp();
    data_set({{"A", 32}, {"T", 264}});
    ASSERT_TRUE(set_up({{"BurstPts", "3"}, {"PreTriggerPts", "0"}, {"TrigResetReqd", "1"}}));
    step(ramp(0, 9), {1, 1, 1, 1, 0, 1, 1, 1, 1});
    Channel a("B@A.RN_3");
    ASSERT_GE(a.data.size(), 2u);
    EXPECT_EQ(burst(a.data[1], 3), (std::vector<float>{5, 6, 7}));
    EXPECT_EQ(first(a.data[1]), 3u);
}

TEST_F(Brshis, NumBurstsOneStopsTheInput)
{
    data_set({{"A", 32}, {"T", 264}});
    ASSERT_TRUE(set_up({{"NumBursts", "1"}})) << new_log();
    step(ramp(0, 10), trig_at(10, {3, 8}));
    step(ramp(10, 10), trig_at(10, {2}));
    Channel a("B@A.RN_3");
    ASSERT_EQ(a.data.size(), 1u);
    EXPECT_EQ(burst(a.data[0], 4), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(a.points(), 4u);
}

TEST_F(Brshis, MaxBurstsReplacesTheLeastDeviation)
{
    data_set({{"A", 32}, {"T", 264}});
    ASSERT_TRUE(set_up({{"MaxBurstsMode", "1"}, {"NumBursts", "2"}, {"BurstPts", "2"}, {"PreTriggerPts", "0"},
                        {"MaxBurstsRefValue", "1"}}))
        << new_log();
    // Bursts of two samples with deviations from 1: 4, 1, 1 (a tie), then 9.
    auto one = [&](float lo, float hi) { step({lo, hi}, {1, 0}); };
    one(5, 0);   // peak 4
    one(2, 0);   // peak 1
    Channel a("B@A.RN_3");
    ASSERT_EQ(a.data.size(), 3u) << "S = NumBursts + 1 areas";
    uint8_t *second = a.data[1];
    one(0, 2);   // peak 1
    EXPECT_EQ(w32(a.data[0] + WUD_AREA_HDR + RANGE_FLAGS) & 2, 2u);
    EXPECT_EQ(f32(a.data[0] + WUD_AREA_HDR + RANGE_MAX), 5.0f);
    EXPECT_EQ(f32(a.data[0] + WUD_AREA_HDR + RANGE_MIN), 0.0f);
    // The first of the tied areas (the second burst) moved to the end and is empty again.
    Channel b("B@A.RN_3");
    ASSERT_EQ(b.data.size(), 3u);
    EXPECT_EQ(b.data[2], second);
    EXPECT_EQ(b.last_data(), second);
    EXPECT_EQ(count(second), 0u);
    EXPECT_EQ(b.points(), 4u);
    one(10, 0);  // peak 9 into the moved area; then the third burst's area (peak 1) moves
    Channel c("B@A.RN_3");
    ASSERT_EQ(c.data.size(), 3u);
    EXPECT_EQ(burst(c.data[0], 2), (std::vector<float>{5, 0}));
    EXPECT_EQ(burst(c.data[1], 2), (std::vector<float>{10, 0}));
    EXPECT_EQ(count(c.data[2]), 0u);
    // Indexes contiguous and the chain the same backwards.
    for (size_t k = 0; k < c.data.size(); ++k)
        EXPECT_EQ(first(c.data[k]), 2u * k);
    std::vector<uint8_t *> back;
    for (uint8_t *p = c.last_data(); p; p = wud_area_at(rec_get_u32(p + WUD_AH_PREV)))
        back.insert(back.begin(), p);
    EXPECT_EQ(back, c.data);
    EXPECT_EQ(c.points(), 4u);
    EXPECT_TRUE(nothing_reported()) << new_log();
}

TEST_F(Brshis, DramBufferingAppendsBurstsInRingOrder)
{
    data_set({{"A", 32}, {"T", 264}}, true);
    ASSERT_TRUE(set_up({{"PCMStorage", "1"}, {"PCMDirectMode", "0"}})) << new_log();
    Channel a("B@A.RN_3");
    EXPECT_EQ(rec_get_u16(a.area + WUD_AH_TYPE), 102);
    EXPECT_EQ(w32(a.header + CDH_AREA_LENGTH), 116u + 16);
    EXPECT_EQ(w32(a.data[0] + WUD_AH_LENGTH), 116u + 16) << "the length counts the card's samples";
    EXPECT_NE(wud_vote3(a.data[0] + WUD_AREA_HDR + BRSHIS_CARD_SEQUENCE, 0, nullptr), 0u);
    step(ramp(0, 10), trig_at(10, {6}));   // burst 4 5 6 7, ring index 2
    step(ramp(10, 10), trig_at(10, {1}));  // burst 9 10 11 12 (pre 2), ring index 1
    const std::string file = card_file(1);
    ASSERT_EQ(file.size(), 32u);
    std::vector<float> got(8);
    memcpy(got.data(), file.data(), 32);
    EXPECT_EQ(got, (std::vector<float>{6, 7, 4, 5, 12, 9, 10, 11})) << "each ring as it lies";
    Channel b("B@A.RN_3");
    ASSERT_EQ(b.data.size(), 3u);
    EXPECT_EQ(w32(b.data[1] + WUD_AREA_HDR + BRSHIS_REF_RING), 1u);
    EXPECT_EQ(count(b.data[0]), 4u);
    EXPECT_EQ(b.points(), 8u);
}

TEST_F(Brshis, CardBufferingWaitsForItsBatch)
{
    data_set({{"A", 32}, {"T", 264}}, true);
    ASSERT_TRUE(set_up({{"PCMStorage", "1"}, {"PCMDirectMode", "1"}, {"BurstPts", "3"}, {"PreTriggerPts", "1"}}))
        << new_log();
    Channel a("B@A.RN_3");
    // 26 frames of 100 make a batch.
    for (int f = 0; f < 25; ++f)
        step(ramp(100 * f, 100), trig_at(100, f == 0 ? std::vector<int>{5} : std::vector<int>{}));
    EXPECT_EQ(card_file(1).size(), 0u) << "nothing before the batch is whole";
    EXPECT_EQ(a.points(), 0u);
    step(ramp(2500, 100), trig_at(100, {50}));
    // Two bursts, and the next burst's region already taking its pre-trigger samples.
    std::string file = card_file(1);
    ASSERT_EQ(file.size(), 36u) << "three burst regions";
    std::vector<float> got(6);
    memcpy(got.data(), file.data(), 24);
    // Ring of B 3: pre 4 at 0 after the preceding samples wrapped, trigger 5, post 6.
    const std::vector<float> b1 = {4, 5, 6};
    uint8_t *d0 = a.data.at(0);
    const uint32_t r0 = w32(d0 + WUD_AREA_HDR + BRSHIS_REF_RING);
    for (uint32_t k = 0; k < 3; ++k)
        EXPECT_EQ(got[(r0 + k) % 3], b1[k]);
    EXPECT_EQ(w32(a.header + CDH_MAX), 36u) << "the good length: each region counted once";
    Channel b("B@A.RN_3");
    EXPECT_EQ(b.points(), 6u);
    // An unfinished batch is dropped at finish.
    step(ramp(2600, 100), trig_at(100, {10}));
    finish();
    EXPECT_EQ(card_file(1).size(), 36u);
}

TEST_F(Brshis, FailedCardWriteStopsEveryInput)
{
    data_set({{"A", 32}, {"C", 32}, {"T", 264}}, true);
    ASSERT_TRUE(set_up({{"PCMStorage", "1"}})) << new_log();
    auto call = [&] {
        publish<float>(0, ramp(0, 10));
        publish<float>(1, ramp(0, 10));
        publish<uint8_t>(2, trig_at(10, {4}));
        run_module();
    };
    call();
    call();
    Channel a("B@A.RN_3"), c("B@C.RN_3");
    EXPECT_EQ(a.points(), 8u);
    // From now on input A's component file takes nothing (the device is full).
    ASSERT_EQ(files_.file_count, 2u);
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    ASSERT_GE(dup2(full, fileno(files_.files[0])), 0);
    close(full);
    call();
    call();
    EXPECT_EQ(store_test::count_of(new_log(), "PCMDiskFull\n"), 1u) << new_log();
    EXPECT_EQ(card_file(1).size(), 32u) << "the bursts written before";
    EXPECT_EQ(card_file(2).size(), 32u) << "the other input stopped too";
    EXPECT_EQ(a.points(), 8u);
    EXPECT_EQ(c.points(), 8u);
}

// Two runs of bursts on the card, two inputs each: every burst area carries the sequence
// number of its channel's chain, so the card's chains count in channel order. The pointer
// fix-up reads them all, and the boot (the fixture's tear-down) keeps both runs.
TEST_F(Brshis, TwoCardRunsOfBurstsKeepTheirChainsCountedInOrder)
{
    data_set({{"A", 32}, {"C", 32}, {"T", 264}}, true);
    for (uint16_t run : {3, 4}) {
        if (run == 4) {
            finish();
            release();
            rec_put_u16(rdsk_runparms() + RUNPARMS_RUN_NUMBER, run);
        }
        ASSERT_TRUE(set_up({{"PCMStorage", "1"}})) << new_log();
        for (int k = 0; k < 3; ++k) {
            publish<float>(0, ramp(10 * k, 10));
            publish<float>(1, ramp(10 * k, 10));
            publish<uint8_t>(2, trig_at(10, {4}));
            run_module();
        }
    }
    finish();
    const struct {
        const char *name;
        uint32_t sequence;
    } chains[] = {{"B@A.RN_3", 1}, {"B@C.RN_3", 2}, {"B@A.RN_4", 3}, {"B@C.RN_4", 4}};
    for (const auto &c : chains) {
        Channel ch(c.name);
        ASSERT_GE(ch.data.size(), 3u) << c.name;
        for (uint8_t *d : ch.data)
            EXPECT_EQ(wud_vote3(d + WUD_AREA_HDR + BRSHIS_CARD_SEQUENCE, 0, nullptr), c.sequence) << c.name;
    }
    std::vector<uint32_t> sizes(8), prefix(8);
    int mismatch = 1;
    wud_update_card_pointers(4, sizes.data(), prefix.data(), &mismatch);
    EXPECT_EQ(mismatch, 0) << new_log();
    for (int f = 1; f <= 4; ++f)
        EXPECT_EQ(sizes[f - 1], card_file(f).size()) << "component file " << f;
}

// Card runs of bursts, each behind its re-zero keyword, read back as the desktop asks for
// them: one run, a range, the whole set. A burst area's length counts its burst on the card
// while it takes 116 bytes of the image: each extraction walks the areas by what they take,
// comes out whole, and the pointer fix-up finds every burst of its runs in their files.
TEST_F(Brshis, CardRunsOfBurstsExtractWholeRunByRun)
{
    data_set({{"A", 32}, {"C", 32}, {"T", 264}}, true);
    for (uint16_t run : {3, 4, 5}) {
        if (run > 3) {
            finish();
            release();
            rec_put_u16(rdsk_runparms() + RUNPARMS_RUN_NUMBER, run);
        }
        ASSERT_NE(vesk::testing::add_rezero_keyword(run), nullptr);
        ASSERT_TRUE(set_up({{"PCMStorage", "1"}})) << new_log();
        for (int k = 0; k < run - 1; ++k) {
            publish<float>(0, ramp(10 * k, 10));
            publish<float>(1, ramp(10 * k, 10));
            publish<uint8_t>(2, trig_at(10, {4}));
            run_module();
        }
    }
    finish();
    store_test::make_dirs(host("/tmp"));
    // The burst areas each run's channels hold in the RAM set.
    std::map<int, size_t> areas;
    for (int run : {3, 4, 5})
        for (const char *input : {"A", "C"}) {
            Channel ch("B@" + std::string(input) + ".RN_" + std::to_string(run));
            ASSERT_GE(ch.data.size(), 2u);
            areas[run] += ch.data.size();
        }
    const struct {
        uint16_t first, last;
        int first_file, files;  // its component files
    } cases[] = {{3, 3, 1, 2}, {4, 4, 3, 2}, {5, 5, 5, 2}, {4, 5, 3, 4}, {0, 0, 1, 6}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "runs " << c.first << ".." << c.last);
        size_t expected = 0;
        for (int run = c.first ? c.first : 3; run <= (c.last ? c.last : 5); ++run)
            expected += areas[run];
        uint32_t status = 99;
        const uint32_t size = wud_extract_rezero_range(1, c.first, c.last, nullptr, 0, &status);
        ASSERT_EQ(status, 0u) << new_log();
        std::string file = store_test::read_text(host(WUD_EXTRACT_PATH));
        ASSERT_EQ(file.size(), size);
        uint8_t *img = reinterpret_cast<uint8_t *>(file.data());
        size_t bursts = 0;
        for (uint32_t ca = w32(img + WUD_HDR_PTRS); ca && ca + WUD_CA_SIZE <= size; ca = w32(img + ca + WUD_AH_NEXT))
            for (uint32_t d = w32(img + ca + WUD_CA_PTRS + 4); d && d + WUD_AREA_HDR <= size; d = w32(img + d + WUD_AH_NEXT))
                ++bursts;
        EXPECT_EQ(bursts, expected);
        std::vector<uint32_t> sizes(static_cast<size_t>(c.files)), prefix(static_cast<size_t>(c.files));
        int mismatch = 1;
        wud_update_card_pointers_in_image(img, size, size, 0, static_cast<uint32_t>(c.files), sizes.data(),
                                          prefix.data(), &mismatch);
        EXPECT_EQ(mismatch, 0) << new_log();
        for (int f = 0; f < c.files; ++f)
            EXPECT_EQ(sizes[static_cast<size_t>(f)], card_file(c.first_file + f).size()) << "component file " << f;
    }
}

TEST_F(Brshis, CardBufferingCutsAFailedWriteBackToTheGoodLength)
{
    data_set({{"A", 32}, {"T", 264}}, true);
    ASSERT_TRUE(set_up({{"PCMStorage", "1"}, {"PCMDirectMode", "1"}, {"SampleRate", "12500"},  // frames of 1000
                        {"BurstPts", "10000"}, {"PreTriggerPts", "0"}}))
        << new_log();
    Channel a("B@A.RN_3");
    {
        // Bursts of 40000 bytes back to back: the third one's region crosses the limit.
        FileSizeLimit limit(100000);
        for (int f = 0; f < 26; ++f)
            step(ramp(1000 * f, 1000), std::vector<uint8_t>(1000, 1));
    }
    EXPECT_EQ(store_test::count_of(new_log(), "PCMDiskFull\n"), 1u) << new_log();
    EXPECT_EQ(card_file(1).size(), 80000u) << "cut back to the bytes known good";
    EXPECT_EQ(w32(a.header + CDH_MAX), 80000u);
    finish();
    EXPECT_EQ(card_file(1).size(), 80000u);
}

TEST_F(Brshis, RefusedSetUps)
{
    const struct {
        const char *what;
        Keys keys;
    } cases[] = {
        {"BurstPts 0", {{"BurstPts", "0"}}},
        {"PreTriggerPts not below BurstPts", {{"PreTriggerPts", "4"}}},
        {"NumBursts 0", {{"NumBursts", "0"}}},
        {"NumBursts 251 in Max Bursts mode", {{"MaxBurstsMode", "1"}, {"NumBursts", "251"}}},
        {"Max Bursts with card storage", {{"MaxBurstsMode", "1"}, {"PCMStorage", "1"}}},
        {"card buffering with Int16", {{"PCMStorage", "1"}, {"PCMDirectMode", "1"}, {"DataType", "Int16"}}},
        {"unknown DataType", {{"DataType", "Double"}}},
        {"burst area past 32 bits", {{"BurstPts", "1073741824"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        data_set({{"A", 32}, {"T", 264}}, true);
        EXPECT_FALSE(set_up(c.keys));
        EXPECT_TRUE(refused_at(BRSHIS_SOURCE)) << new_log();
    }
    // Int16 without a full scale.
    TearDown();
    SetUp();
    data_set({{"A", 32, 1, 0, "1", "1"}, {"T", 264}});
    EXPECT_FALSE(set_up({{"DataType", "Int16"}}));
    EXPECT_TRUE(refused_at(BRSHIS_SOURCE)) << new_log();
}

} // namespace
