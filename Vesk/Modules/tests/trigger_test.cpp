// The trigger gate through the module harness: the three trigger conditions over 1-, 2-
// and 4-byte inputs, frames passed on once triggered, and the refused set-ups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/setups.h"
#include "vesk/testing/module_harness.h"

namespace trigger_test {

using vesk::testing::FeedFrame;
using vesk::testing::Keys;
using vesk::testing::samples;

// Source name checked by `refused()` in the set-up refusal test.
const char kSource[] = "Vesk/Modules/Trigger";

class Trigger : public vesk::testing::ModuleHarness {
protected:
    // Node 0 the trigger, then the three inputs (uint8, int16, float32), outputs after.
    bool gate(const char *cond)
    {
        nodes({{264},
               {264, 1, 0, {{"ID", "B"}}},
               {784, 0.5f, 2, {{"ID", "S"}, {"Units", "V"}, {"FSMin", "-1"}, {"FSMax", "1"}}},
               {32, 1, 0, {{"ID", "F"}}}},
              3);
        // Each input maps to its own output, in the same order.
        return set_up(setup_TRIGGER, {{"TrigCond", cond}, {"NumInputChs", "3"}, {"bnode", "0"}, {"inode.0", "1"},
                                      {"inode.1", "2"}, {"inode.2", "3"}, {"onode.0", out_no(0)},
                                      {"onode.1", out_no(1)}, {"onode.2", out_no(2)}});
    }
    // A data value v goes to the uint8 input as v, to the int16 input as −v and to the float input
    // as v/2. `passed()` can then tell from any output which samples got through.
    void step(const std::vector<uint8_t> &trig, const std::vector<int> &data)
    {
        std::vector<uint8_t> b;
        std::vector<int16_t> s;
        std::vector<float> f;
        for (int v : data) {
            b.push_back(static_cast<uint8_t>(v));
            s.push_back(static_cast<int16_t>(-v));
            f.push_back(static_cast<float>(v) / 2);
        }
        ASSERT_TRUE(feed({samples(trig), samples(b), samples(s), samples(f)}));
    }
    // The samples every output received, as ints, checked to agree across the outputs.
    std::vector<int> passed()
    {
        const std::vector<uint8_t> b = out_samples<uint8_t>(0);
        const std::vector<int16_t> s = out_samples<int16_t>(1);
        const std::vector<float> f = out_samples<float>(2);
        std::vector<int> v;
        EXPECT_EQ(b.size(), s.size());
        EXPECT_EQ(b.size(), f.size());
        // Bounded by all three sizes, so a size mismatch only fails the checks above instead of
        // reading past a vector's end.
        for (size_t i = 0; i < b.size() && i < s.size() && i < f.size(); ++i) {
            v.push_back(b[i]);
            EXPECT_EQ(s[i], -b[i]);
            EXPECT_EQ(f[i], b[i] / 2.0f);
        }
        return v;
    }
};

TEST_F(Trigger, OutputsTakeTheInputsTypeScaleOffsetAndDescription)
{
    ASSERT_TRUE(gate("Gate")) << new_log();
    DataNode *s = output_node(1);
    EXPECT_EQ(s->sample_type, 784u);
    EXPECT_EQ(s->scale, 0.5f);
    EXPECT_EQ(s->offset, 2.0f);
    EXPECT_STREQ(prof_get(s->profile, "ID"), "S");
    EXPECT_STREQ(prof_get(s->profile, "Units"), "V");
    EXPECT_STREQ(prof_get(s->profile, "FSMax"), "1");
    EXPECT_EQ(output_node(0)->sample_type, 264u);
    EXPECT_EQ(output_node(2)->sample_type, 32u);
}

struct CondCase {
    const char *cond;
    std::vector<std::vector<uint8_t>> triggers;  // frames of 4
    std::vector<int> passed;                      // of the data 1, 2, 3, ...
};

TEST_F(Trigger, ConditionsPassTheSamplesTheyShould)
{
    const CondCase cases[] = {
        {"Gate", {{0, 0, 0, 0}}, {}},
        {"Gate", {{1, 0, 1, 0}, {0, 7, 7, 0}}, {1, 3, 6, 7}},
        {"Trigger", {{0, 0, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"Trigger", {{0, 0, 0, 0}, {0, 0, 0, 1}}, {8}},
        {"One Shot", {{1, 1, 1, 1}, {1, 1, 1, 1}}, {1}},
        {"One Shot", {{0, 1, 0, 1}, {1, 0, 0, 1}}, {2, 4, 8}},
    };
    for (const CondCase &c : cases) {
        SCOPED_TRACE(c.cond);
        TearDown();
        SetUp();
        ASSERT_TRUE(gate(c.cond)) << new_log();
        int next = 1;
        for (const auto &t : c.triggers) {
            step(t, {next, next + 1, next + 2, next + 3});
            next += 4;
        }
        EXPECT_EQ(passed(), c.passed);
        EXPECT_TRUE(nothing_reported()) << new_log();
    }
}

TEST_F(Trigger, OnceTriggeredTheInputFramesThemselvesGoOnWithSequenceZero)
{
    ASSERT_TRUE(gate("Trigger"));
    // The trigger at index 1 yields one output frame of the last three samples.
    step({0, 1, 0, 0}, {1, 2, 3, 4});
    std::vector<vesk::testing::OutFrame> first = out(2);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].count, 3u);
    EXPECT_EQ(first[0].sequence, 0u);
    step({0, 0, 0, 0}, {5, 6, 7, 8});
    std::vector<vesk::testing::OutFrame> second = out(2);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].count, 4u);
    EXPECT_EQ(second[0].sequence, 0u);
    // After triggering, a whole frame is passed on: the float input v/2 for data 5–8.
    EXPECT_EQ(second[0].as<float>(), (std::vector<float>{2.5f, 3, 3.5f, 4}));
    finish();
}

TEST_F(Trigger, FramesOfDifferentLengthsInOneCallAreAnInternalError)
{
    ASSERT_TRUE(gate("Gate"));
    // The int16 frame holds 2 samples while the others hold 4. `feed` still succeeds, but an error
    // is logged and no output frame is sent.
    ASSERT_TRUE(feed({samples<uint8_t>({1, 1, 1, 1}), samples<uint8_t>({1, 2, 3, 4}), samples<int16_t>({1, 2}),
                      samples<float>({1, 2, 3, 4})}));
    EXPECT_NE(new_log().find("ERR_@ File Vesk/Modules/Trigger"), std::string::npos) << new_log();
    EXPECT_TRUE(out(0).empty());
    EXPECT_TRUE(out(1).empty());
}

struct RefusedCase {
    const char *what;
    uint32_t trigger_type, input_type;
    Keys keys;
};

TEST_F(Trigger, BadSettingsAreRefusedAtSetUp)
{
    const RefusedCase cases[] = {
        {"lower-case gate", 264, 32, {{"TrigCond", "gate"}}},
        {"no condition", 264, 32, {{"TrigCond", ""}}},
        {"int16 trigger", 784, 32, {}},
        {"float trigger", 32, 32, {}},
        {"float64 input", 264, 64, {}},
        {"no inputs", 264, 32, {{"NumInputChs", "0"}}},
        {"no onode", 264, 32, {{"onode.0", ""}}},
    };
    for (const RefusedCase &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        nodes({{c.trigger_type}, {c.input_type}}, 1);
        Keys keys = c.keys;
        for (const auto &kv : Keys{{"TrigCond", "Gate"}, {"NumInputChs", "1"}, {"bnode", "0"}, {"inode.0", "1"},
                                  {"onode.0", out_no(0)}})
            keys.push_back(kv);  // the first value of a key wins
        EXPECT_FALSE(set_up(setup_TRIGGER, keys));
        EXPECT_TRUE(refused(kSource)) << new_log();
    }
}

}  // namespace trigger_test
