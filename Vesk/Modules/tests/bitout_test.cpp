// The bit-wise digital output data modes driven frame by frame, their board calls
// recorded: the five output modes, the toggle phase, which bits reach which board and
// when, and the set-ups they refuse.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "applcatn/sysdev.h"
#include "modules/bitout.h"
#include "modules/setups.h"
#include "vesk/testing/module_harness.h"

namespace {

using vesk::testing::Keys;
using vesk::testing::samples;

// One recorded board call: its name and arguments in order.
struct Call {
    std::string name;
    std::vector<uint32_t> args;
    bool operator==(const Call &o) const { return name == o.name && args == o.args; }
};
std::vector<Call> g_calls;

void rec(const char *name, std::vector<uint32_t> args) { g_calls.push_back({name, std::move(args)}); }

const BitOutBoardCalls kRecorder = {
    [](uint32_t s, uint32_t k, uint16_t w) { rec("mpb_init", {s, k, w}); },
    [](uint32_t s, uint16_t w) { rec("mpb_set", {s, w}); },
    [](uint32_t s, uint32_t b, uint32_t k, uint16_t m, uint16_t w) { rec("dio_init", {s, b, k, m, w}); },
    [](uint32_t s, uint32_t b, uint16_t m, uint16_t w) { rec("dio_set", {s, b, m, w}); },
    [](uint32_t s, uint8_t b, uint16_t p, uint16_t m, uint16_t w) { rec("udb_excite", {s, b, p, m, w}); },
    [](uint32_t s, uint8_t b, uint16_t m, uint16_t w) { rec("udb_set", {s, b, m, w}); },
};

using SetupFn = void (*)(void *, Profile *);

class BitOut : public vesk::testing::ModuleHarness {
protected:
    void SetUp() override
    {
        ModuleHarness::SetUp();
        before_ = bitout_set_board_calls(&kRecorder);
        g_calls.clear();
        snprintf(Sys_SlotArray[5].name, SYS_SLOT_NAME_LEN, "OUT5");
    }
    void TearDown() override
    {
        Sys_SlotArray[5] = BoardSlot{};
        bitout_set_board_calls(before_);
        ModuleHarness::TearDown();
    }
    // n logical inputs, with the keys over defaults that drive input i to bit i + 1 in mode 1.
    bool start(SetupFn setup, size_t n, const Keys &keys)
    {
        reset();
        nodes(std::vector<vesk::testing::InputNode>(n, {264}), 0);
        Keys k = {{"NumInputChs", std::to_string(n)}, {"InitBitState", "0"}, {"ToggleCount", "1"},
                  {"Connector", "OUT5"}, {"BankIndex", "2"}};
        for (size_t i = 0; i < n; ++i) {
            k.push_back({"inode." + std::to_string(i), in_no(static_cast<int>(i))});
            k.push_back({"Bit." + std::to_string(i), std::to_string(i + 1)});
            k.push_back({"OutputMode." + std::to_string(i), "1"});
        }
        // The test's keys go first: a profile keeps the first value of a name.
        Keys all = keys;
        all.insert(all.end(), k.begin(), k.end());
        const bool ok = set_up(setup, all);
        g_calls.clear();
        return ok;
    }
    // One call with one frame per input, each true (one non-zero sample among zeros) or false.
    void step(const std::vector<int> &truth)
    {
        std::vector<vesk::testing::FeedFrame> f;
        for (int t : truth)
            f.push_back(samples<uint8_t>({0, static_cast<uint8_t>(t ? 7 : 0), 0}));
        ASSERT_TRUE(feed(f));
    }
    // The output word each call wrote to the processor board.
    std::vector<uint32_t> mpb_words()
    {
        std::vector<uint32_t> w;
        for (const Call &c : g_calls)
            if (c.name == "mpb_set")
                w.push_back(c.args[1]);
        return w;
    }
    // Errors reported at the source so far.
    size_t reports(const std::string &source)
    {
        const std::string text = new_log(), what = "ERR_@ File " + source + " Line";
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    // Back to no module and no nodes.
    void reset()
    {
        finish();
        vesk::testing::release_module_slot(slot_);
        node_table_free();
        node_reset_count();
    }
    const BitOutBoardCalls *before_ = nullptr;
};

TEST_F(BitOut, ModesFollowTheirTableOnAlternatingFrames)
{
    const struct {
        const char *mode;
        const char *init;
        std::vector<int> frames;
        std::vector<uint32_t> words;
    } cases[] = {
        {"1", "0", {1, 0, 1, 0}, {1, 0, 1, 0}},
        {"2", "0", {1, 0, 1, 0}, {0, 1, 0, 1}},
        {"3", "0", {0, 1, 0, 0}, {0, 1, 1, 1}},
        {"4", "1", {0, 1, 0, 0}, {1, 0, 0, 0}},
        {"6", "1", {1, 0, 1, 0}, {1, 1, 1, 1}},  // an unknown mode leaves its bit alone
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(start(digbwo_setup, 1, {{"OutputMode.0", c.mode}, {"InitBitState", c.init}})) << new_log();
        for (int t : c.frames)
            step({t});
        EXPECT_EQ(mpb_words(), c.words);
        finish();
    }
}

TEST_F(BitOut, ToggleModeFollowsThePhaseOnceLatched)
{
    const struct {
        const char *toggle;
        std::vector<int> frames;
        std::vector<uint32_t> words;
    } cases[] = {
        // The phase starts 1 and flips after every call; the latching call (the second)
        // switches on, the calls after it copy the phase of their start.
        {"1", {0, 1, 0, 0, 0, 0}, {0, 1, 1, 0, 1, 0}},
        // Flips after calls 3 and 6: phase 1 for calls 1-3, 0 for 4-6, 1 for 7.
        {"3", {1, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.toggle);
        ASSERT_TRUE(start(digbwo_setup, 1, {{"OutputMode.0", "5"}, {"ToggleCount", c.toggle}})) << new_log();
        for (int t : c.frames)
            step({t});
        EXPECT_EQ(mpb_words(), c.words);
        finish();
    }
}

TEST_F(BitOut, LaterInputWinsItsSharedBit)
{
    ASSERT_TRUE(start(digbwo_setup, 2, {{"Bit.1", "1"}, {"OutputMode.1", "2"}}));
    step({1, 1});  // input 0 switches on, input 1 (inverted) off: off
    step({0, 0});  // input 0 off, input 1 on: on
    EXPECT_EQ(mpb_words(), (std::vector<uint32_t>{0, 1}));
}

TEST_F(BitOut, ProcessorBoardGetsTheWholeWordEveryCall)
{
    ASSERT_TRUE(start(digbwo_setup, 1, {{"InitBitState", "240"}}));
    step({0});
    step({0});
    step({1});
    EXPECT_EQ(mpb_words(), (std::vector<uint32_t>{240, 240, 241}));
    ASSERT_TRUE(start(digbwo_setup, 1, {{"InitBitState", "240"}}));
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(BitOut, SetUpCallsEachBoardWithItsArguments)
{
    const struct {
        SetupFn setup;
        Keys keys;
        Call call;
    } cases[] = {
        {digbwo_setup, {{"InitBitState", "4097"}}, {"mpb_init", {5, 1, 4097}}},
        {diobwo_setup, {{"InitBitState", "4097"}, {"Bit.1", "9"}}, {"dio_init", {5, 2, 1, 0x101, 4097}}},
        {udbbwo_setup, {{"InitBitState", "4097"}, {"Bit.1", "16"}, {"PowerMode.1", "1"}},
         {"udb_excite", {5, 0, 0x8000, 0x8001, 4097}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call.name);
        reset();
        nodes({{264}, {264}}, 0);
        Keys k = c.keys;
        Keys d = {{"NumInputChs", "2"}, {"inode.0", "0"}, {"inode.1", "1"}, {"Bit.0", "1"}, {"OutputMode.0", "1"},
                  {"OutputMode.1", "1"}, {"ToggleCount", "1"}, {"Connector", "OUT5"}, {"BankIndex", "2"},
                  {"PowerMode.0", "0"}, {"Bit.1", "2"}};
        k.insert(k.end(), d.begin(), d.end());
        g_calls.clear();
        ASSERT_TRUE(set_up(c.setup, k)) << new_log();
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0], c.call);
    }
}

TEST_F(BitOut, DioAndUdbWriteOnlyChangedDrivenBits)
{
    const struct {
        SetupFn setup;
        const char *set;
        uint32_t bank;
    } cases[] = {{diobwo_setup, "dio_set", 2}, {udbbwo_setup, "udb_set", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.set);
        // Bits 3 and 4 of InitBitState are driven by nobody: never written after set-up.
        ASSERT_TRUE(start(c.setup, 2, {{"InitBitState", "12"}})) << new_log();
        step({0, 0});
        EXPECT_TRUE(g_calls.empty()) << "nothing changed";
        step({1, 0});
        step({1, 0});
        step({1, 1});
        step({0, 0});
        const std::vector<Call> want = {{c.set, {5, c.bank, 1, 13}}, {c.set, {5, c.bank, 2, 15}},
                                        {c.set, {5, c.bank, 3, 12}}};
        EXPECT_EQ(g_calls, want);
        finish();
    }
}

TEST_F(BitOut, EmptyFrameNeitherChangesNorLatches)
{
    ASSERT_TRUE(start(diobwo_setup, 1, {{"OutputMode.0", "3"}}));
    // A frame of no samples (the harness publishes none, so it is handed in directly).
    vesk::testing::step_module(slot_, [&](List *work) {
        DataFrame *f = frame_new(4, 1, 0);
        f->count = 0;
        list_append(work, f);
        slot_.process(slot_.state, work);
    });
    EXPECT_TRUE(g_calls.empty());
    step({1});
    EXPECT_EQ(g_calls, (std::vector<Call>{{"dio_set", {5, 2, 1, 1}}}));
    EXPECT_TRUE(nothing_reported()) << new_log();
}

TEST_F(BitOut, RefusedSetUps)
{
    const struct {
        SetupFn setup;
        const char *source;
        Keys keys;
    } cases[] = {
        {digbwo_setup, "Vesk/Modules/Digbwo", {{"Connector", "NOPE"}}},
        {diobwo_setup, "Vesk/Modules/Diobwo", {{"Connector", ""}}},
        {udbbwo_setup, "Vesk/Modules/Udbbwo", {{"Connector", "OUT55"}}},
        {diobwo_setup, "Vesk/Modules/Diobwo", {{"Bit.0", "0"}}},
        {udbbwo_setup, "Vesk/Modules/Udbbwo", {{"Bit.0", "17"}}},
        {digbwo_setup, "Vesk/Modules/Digbwo", {{"ToggleCount", "0"}}},
        {diobwo_setup, "Vesk/Modules/Diobwo", {{"ToggleCount", "-3"}}},
        {udbbwo_setup, "Vesk/Modules/Udbbwo", {{"InitBitState", "65536"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys[0].first + "=" + c.keys[0].second);
        const size_t before = reports(c.source);
        EXPECT_FALSE(start(c.setup, 1, c.keys));
        EXPECT_TRUE(refused(c.source)) << new_log();
        EXPECT_EQ(reports(c.source), before + 1) << new_log();
        EXPECT_TRUE(g_calls.empty());
    }
}

} // namespace
