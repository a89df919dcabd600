// The rainflow histogram fed frame by frame: the closed cycles, the residue stack with its
// bottom and direction carried between frames and runs, a full stack, and a property over
// random signals: the largest excursion is always counted or left adjacent on the stack.
#include <math.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cycle_fixture.h"
#include "modules/modutls.h"

namespace {

using namespace dm_test;

// range_only merges `more` over its defaults, so a caller's key replaces HistType or Hysteresis.
class Ranflw : public CycleTest {
protected:
    // Range Only over 0..10 in bins of 1: a range r lands in bin r + 1.
    bool range_only(const Keys &more = {})
    {
        Keys k = {{"HistType", "2"}, {"Hysteresis", "0.5"}};
        // Assigning through the map's index operator replaces a default with the same key.
        for (auto &kv : more)
            k[kv.first] = kv.second;
        return set_up(setup_RANFLW, k);
    }
    using Counts = std::vector<std::pair<uint32_t, uint32_t>>;
};

// Rainflow over these points closes 4-6 (range 2) and 2-8 (range 6). That leaves 0, 10, 1 on the
// stack, with 9 pending.
const std::vector<float> kExample = {0, 10, 2, 8, 4, 6, 1, 9};

TEST_F(Ranflw, ExampleInFramesOfEverySplit)
{
    // Every pair of split points a ≤ b, 45 in all for 8 samples, cuts the example into up to three
    // frames. An empty frame is published but not run.
    for (size_t a = 0; a <= kExample.size(); ++a)
        for (size_t b = a; b <= kExample.size(); ++b) {
            SCOPED_TRACE("splits at " + std::to_string(a) + " and " + std::to_string(b));
            TearDown();
            SetUp();
            data_set({{"A", 32}});
            ASSERT_TRUE(range_only()) << new_log();
            publish(0, std::vector<float>(kExample.begin(), kExample.begin() + static_cast<long>(a)));
            if (a)
                run_module();
            publish(0, std::vector<float>(kExample.begin() + static_cast<long>(a), kExample.begin() + static_cast<long>(b)));
            if (b > a)
                run_module();
            publish(0, std::vector<float>(kExample.begin() + static_cast<long>(b), kExample.end()));
            if (b < kExample.size())
                run_module();
            Channel ch("H@A.RN_3");
            // Whatever the framing, range 2 lands in bin 3 and range 6 in bin 7.
            EXPECT_EQ(counted(ch), (Counts{{3, 1}, {7, 1}})) << "ranges 2 and 6";
            EXPECT_EQ(stack(ch), (std::vector<float>{0, 10, 1, 9}));
            EXPECT_TRUE(nothing_reported()) << new_log();
        }
}

TEST_F(Ranflw, StackAreaAndTypeCodes)
{
    data_set({{"A", 32}});
    // With StackSize 16 the stack area holds 16 four-byte values after a 76-byte header.
    ASSERT_TRUE(range_only({{"StackSize", "16"}})) << new_log();
    Channel ch("H@A.RN_3");
    // The RAM rainflow area type is 4. Card storage later makes it 104.
    EXPECT_EQ(rec_get_u16(ch.area + WUD_AH_TYPE), 4);
    EXPECT_STREQ(reinterpret_cast<const char *>(ch.area + WUD_CA_DMNAME), "RANFLW");
    EXPECT_EQ(w32(ch.header + CDH_AREA_LENGTH), 12u * 4u + 76u);
    EXPECT_EQ(w32(ch.data[0] + WUD_AH_LENGTH), 12u * 4u + 76u);
    uint8_t *st = stack_area(ch);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(static_cast<int16_t>(rec_get_u16(st + WUD_AH_KIND)), WUD_KIND_DATA2);
    EXPECT_EQ(w32(st + WUD_AH_LENGTH), 16u * 4u + 76u);
    // With no samples there is no turning point, so the stack is empty.
    EXPECT_TRUE(stack(ch).empty());
}

TEST_F(Ranflw, SignalCases)
{
    struct Case {
        const char *what;
        std::vector<float> in;
        Counts counts;
        std::vector<float> stack;
    };
    // The flat signal never swings beyond the 0.5 hysteresis. In the last case, each inner 5
    // equals the bottom's range, so a single range 5 is counted and the stack keeps 5, 0, 5.
    const Case cases[] = {
        {"flat signal: empty stack", {3, 3.2f, 2.9f, 3.4f, 3}, {}, {}},
        {"a ramp: its start and its pending end", {1, 2, 3, 4}, {}, {1, 4}},
        {"equal ranges close", {0, 10, 4, 8, 4}, {{5, 1}}, {0, 10, 4}},
        {"only a strictly larger range moves the bottom", {5, 0, 5, 0, 5}, {{6, 1}}, {5, 0, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        data_set({{"A", 32}});
        ASSERT_TRUE(range_only()) << new_log();
        publish(0, c.in);
        run_module();
        Channel ch("H@A.RN_3");
        EXPECT_EQ(counted(ch), c.counts);
        EXPECT_EQ(stack(ch), c.stack);
    }
}

TEST_F(Ranflw, FullStackRaisesTheFlagAndKeepsTheCounts)
{
    data_set({{"A", 32}});
    ASSERT_TRUE(range_only({{"StackSize", "5"}})) << new_log();
    // 4 to 8 equals 8 to 4, so range 4 closes into bin 5. The second 4 stays pending on top of 0,
    // 10.
    publish<float>(0, {0, 10, 4, 8, 4});  // counts range 4, leaves 0 10 4
    run_module();
    publish<float>(0, {9.5f, 4.5f, 9, 5});  // a narrowing spiral needs more room
    run_module();
    Channel ch("H@A.RN_3");
    // Bit 0x10 in the stack area's flags marks the full stack.
    EXPECT_EQ(w32(stack_area(ch) + WUD_AREA_HDR + RANGE_FLAGS) & 0x10u, 0x10u);
    // Only five values fit. The stack keeps them and drops the rest; the counts and the log show
    // the effect.
    EXPECT_EQ(stack(ch), (std::vector<float>{0, 10, 4, 9.5f, 4.5f}));
    EXPECT_NE(new_log().find("ERR_@ File Vesk/Modules/Ranflw"), std::string::npos) << new_log();
    EXPECT_EQ(counted(ch), (Counts{{5, 1}}));
}

TEST_F(Ranflw, AccumulationRestoresTheStackAndItsCounting)
{
    data_set({{"A", 32}});
    ASSERT_TRUE(range_only({{"AccumulateRuns", "1"}})) << new_log();
    publish(0, kExample);
    run_module();
    next_run(4);
    ASSERT_TRUE(range_only({{"AccumulateRuns", "1"}})) << new_log();
    Channel ch("H@A.RN_4");
    ASSERT_NE(ch.area, nullptr);
    // The stack carries over into the renamed run 4 channel.
    EXPECT_EQ(stack(ch), (std::vector<float>{0, 10, 1, 9}));
    // 0 closes 1 to 9, range 8 in bin 9. Then range 10 goes to bin 11, the overflow bin.
    publish<float>(0, {0, 10});  // closes 1 to 9 and 10 to 0
    run_module();
    EXPECT_EQ(counted(ch), (Counts{{3, 1}, {7, 1}, {9, 1}, {11, 1}}));
    EXPECT_EQ(stack(ch), (std::vector<float>{0, 10}));
}

TEST_F(Ranflw, Int16StackCountsBecomeValuesAtTheFinish)
{
    // Scale 0.5 and offset 0: the doubled samples read back as the example values.
    data_set({{"A", 784, 0.5f, 0.0f}});
    ASSERT_TRUE(set_up(setup_RANFLW, {{"HistType", "2"}, {"Hysteresis", "0.25"}})) << new_log();
    std::vector<int16_t> in;
    for (float v : kExample)
        in.push_back(static_cast<int16_t>(v * 2));
    publish(0, in);
    run_module();
    Channel ch("H@A.RN_3");
    // The bins match the float example, so ranges are binned in engineering units.
    EXPECT_EQ(counted(ch), (Counts{{3, 1}, {7, 1}}));
    finish();
    // The stack holds counts during the run and becomes engineering values at the finish.
    EXPECT_EQ(stack(ch), (std::vector<float>{0, 10, 1, 9}));
}

TEST_F(Ranflw, Int16ResidueCarriesOverAsCountsAgain)
{
    data_set({{"A", 784, 0.5f, 0.0f}});
    const Keys keys = {{"HistType", "2"}, {"Hysteresis", "0.25"}, {"AccumulateRuns", "1"}};
    ASSERT_TRUE(set_up(setup_RANFLW, keys)) << new_log();
    std::vector<int16_t> in;
    for (float v : kExample)
        in.push_back(static_cast<int16_t>(v * 2));
    publish(0, in);
    run_module();
    next_run(4);
    ASSERT_TRUE(set_up(setup_RANFLW, keys)) << new_log();
    Channel ch("H@A.RN_4");
    ASSERT_NE(ch.area, nullptr);
    // 20 counts is 10 engineering units. The residue carried from run 3 must be counts again for
    // this to close the cycles.
    publish<int16_t>(0, {0, 20});  // closes 1 to 9 and 10 to 0 (engineering units)
    run_module();
    EXPECT_EQ(counted(ch), (Counts{{3, 1}, {7, 1}, {9, 1}, {11, 1}}));
    finish();
    EXPECT_EQ(stack(ch), (std::vector<float>{0, 10}));
}

TEST_F(Ranflw, CardStorageMirrorsHistogramAndStackInTwoFiles)
{
    data_set({{"A", 32}}, true);
    // StackSize 8 sizes both the stack area and the stack file.
    ASSERT_TRUE(range_only({{"PCMStorage", "1"}, {"StackSize", "8"}})) << new_log();
    Channel ch("H@A.RN_3");
    EXPECT_EQ(rec_get_u16(ch.area + WUD_AH_TYPE), 104);
    EXPECT_EQ(w32(ch.header + CDH_AREA_LENGTH), 12u * 4u + 100u);
    uint8_t *st = stack_area(ch);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(w32(st + WUD_AH_LENGTH), 100u);
    // In card storage, RANGE_MAX holds the stack size.
    EXPECT_EQ(w32(st + WUD_AREA_HDR + RANGE_MAX), 8u) << "StackSize in the maximum field";
    EXPECT_EQ(files_.buffer_count, 2u);
    // The histogram file holds 12 counts plus a completion word. The stack file holds 8 values
    // plus a completion word. Both are zero until the finish.
    EXPECT_EQ(card_file(1), std::string(12 * 4 + 4, '\0'));
    EXPECT_EQ(card_file(2), std::string(8 * 4 + 4, '\0'));
    publish(0, kExample);
    run_module();
    // RANGE_COUNT tracks the stack depth: 0, 10, 1, 9.
    EXPECT_EQ(w32(st + WUD_AREA_HDR + RANGE_COUNT), 4u);
    finish();
    const std::string h = card_file(1), k = card_file(2);
    ASSERT_EQ(h.size(), 12u * 4u + 4u);
    ASSERT_EQ(k.size(), 8u * 4u + 4u);
    const auto *hb = reinterpret_cast<const uint8_t *>(h.data());
    const auto *kb = reinterpret_cast<const uint8_t *>(k.data());
    EXPECT_EQ(w32(hb + 4 * 3), 1u);
    EXPECT_EQ(w32(hb + 4 * 7), 1u);
    EXPECT_EQ(w32(hb + 4 * 12), 1u) << "completion word";
    EXPECT_EQ((std::vector<float>{f32(kb), f32(kb + 4), f32(kb + 8), f32(kb + 12)}), (std::vector<float>{0, 10, 1, 9}));
    EXPECT_EQ(w32(kb + 4 * 8), 1u) << "completion word";
    EXPECT_EQ(files_.buffer[0], nullptr);
    EXPECT_EQ(files_.buffer[1], nullptr);
}

TEST_F(Ranflw, ChangedStackSizeStartsNew)
{
    data_set({{"A", 32}});
    ASSERT_TRUE(range_only({{"AccumulateRuns", "1"}})) << new_log();
    publish(0, kExample);
    run_module();
    next_run(4);
    // A different StackSize cannot continue run 3, so run 4 starts with an empty stack and empty
    // counts.
    ASSERT_TRUE(range_only({{"AccumulateRuns", "1"}, {"StackSize", "512"}})) << new_log();
    Channel ch("H@A.RN_4");
    ASSERT_NE(ch.area, nullptr);
    EXPECT_TRUE(stack(ch).empty());
    EXPECT_TRUE(counted(ch).empty());
    EXPECT_NE(wud_find_channel_named("H@A.RN_3"), 0u);
}

TEST_F(Ranflw, RenameBeyondThirtyOneCharactersIsRefused)
{
    // "H@" and 24 characters: ".RN_9" fits the name field, ".RN_10" does not.
    data_set({{"ABCDEFGHIJKLMNOPQRSTUVWX", 32}});
    // Setting the run number to 9 directly makes the first set-up name its channel .RN_9.
    rec_put_u16(rdsk_runparms() + RUNPARMS_RUN_NUMBER, 9);
    ASSERT_TRUE(range_only({{"AccumulateRuns", "1"}})) << new_log();
    next_run(10);
    // Renaming to .RN_10 would need 32 characters, so the set-up fails and run 9's channel is
    // kept.
    EXPECT_FALSE(range_only({{"AccumulateRuns", "1"}}));
    EXPECT_TRUE(refused_at("Vesk/Modules/Cyclehist")) << new_log();
    EXPECT_NE(wud_find_channel_named("H@ABCDEFGHIJKLMNOPQRSTUVWX.RN_9"), 0u) << "left as it was";
}

// Seeded random signals in random frames.
TEST_F(Ranflw, LargestExcursionIsCountedOrLeftAdjacentOnTheStack)
{
    // The fixed seed makes every round repeatable.
    std::mt19937 rng(12345);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::uniform_int_distribution<int> len(2, 600), frame(1, 100);
        std::uniform_real_distribution<float> value(-100, 100), hyst(0, 30);
        std::vector<float> signal(static_cast<size_t>(len(rng)));
        for (float &v : signal)
            v = value(rng);
        // Rounding keeps the hysteresis a whole number from 0 to 30, so its text form is exact.
        const float h = std::round(hyst(rng));
        // The turning points of the whole signal at once.
        PeakValleyStateF32 det;
        pv_init_float32(&det, h);
        // The buffer has one slot beyond the sample count. The first r + 1 entries are kept, and
        // the highest and lowest are taken over all of them.
        std::vector<float> tp(signal.size() + 1);
        const uint32_t r = pv_extract_float32(&det, tp.data(), signal.data(), static_cast<uint32_t>(signal.size()));
        tp.resize(r + 1);
        // Without any turning point there is no largest excursion to check, so the round is
        // skipped before the fixture reset.
        if (r == 0)
            continue;
        const float hi = *std::max_element(tp.begin(), tp.end()), lo = *std::min_element(tp.begin(), tp.end());
        TearDown();
        SetUp();
        data_set({{"A", 32}});
        // One bin of the largest range: only that range reaches the overflow bin.
        char hs[32], top[32];
        // %.9g prints enough digits for the float to read back unchanged.
        snprintf(hs, sizeof hs, "%.9g", static_cast<double>(h));
        snprintf(top, sizeof top, "%.9g", static_cast<double>(hi - lo));
        // NumBins 1 with HistMax hi - lo makes cell 2 the bin past HistMax, which only the full
        // hi-to-lo range reaches. StackSize 65535 is the largest accepted and far exceeds 600
        // samples.
        ASSERT_TRUE(set_up(setup_RANFLW, {{"HistType", "2"},
                                          {"NumBins", "1"},
                                          {"Hysteresis", hs},
                                          {"HistMax.0", top},
                                          {"StackSize", "65535"}}))
            << new_log();
        for (size_t at = 0; at < signal.size();) {
            // Each frame is 1 to 100 samples long, and the last one is cut to what remains.
            const size_t n = std::min(signal.size() - at, static_cast<size_t>(frame(rng)));
            publish(0, std::vector<float>(signal.begin() + static_cast<long>(at), signal.begin() + static_cast<long>(at + n)));
            run_module();
            at += n;
        }
        Channel ch("H@A.RN_3");
        const std::vector<float> st = stack(ch);
        bool adjacent = false;
        // hi and lo must sit next to each other on the stack, in either order.
        for (size_t k = 1; k < st.size(); ++k)
            if ((st[k - 1] == hi && st[k] == lo) || (st[k - 1] == lo && st[k] == hi))
                adjacent = true;
        // Otherwise the largest range must have been counted in cell 2.
        EXPECT_TRUE(adjacent || cells(ch)[2] > 0) << "largest " << hi << " to " << lo;
        EXPECT_TRUE(nothing_reported()) << new_log();
    }
}

} // namespace
