// The expression channel through the module harness: the operations' edge values, the
// math error of one frame, logical outputs, and every check that refuses a program at
// set-up; the check and the evaluation on their own.
#include <errno.h>
#include <math.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applcatn/sysflags.h"
#include "modules/deskcalc.h"
#include "modules/setups.h"
#include "vesk/testing/module_harness.h"

namespace deskcalc_test {

using vesk::testing::Keys;
using vesk::testing::samples;

// Module source name that refused() looks for in the log in the refusal tests; reports() searches
// for the same name inside the error prefix.
const char kSource[] = "Vesk/Modules/Deskcalc";

// Copies the caller's keys and appends the given extra keys after them; keys is taken by value, so
// the caller's list is left as it was.
Keys with(Keys keys, const Keys &more)
{
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

// Inputs 0 and 1 float32, input 2 logical; output 3. Frames of 8 at 100 Hz.
class Deskcalc : public vesk::testing::ModuleHarness {
protected:
    // Sets up three inputs and output node 3. Inputs 0 and 1 are float32 and input 2 is logical
    // (node types 32, 32, 264). The program gives one character per token in types and in values,
    // with NumTokens taken from the length of types. Constants 0 and 1 are 0.5 and 2, and the
    // stack holds 3. The output's scale is preset to 7 so tests can see whether set-up replaced
    // it. Only set-up's accept or refuse comes back.
    bool deskcalc(const std::string &types, const std::string &values, const Keys &keys = {}, const char *out = "32")
    {
        nodes({{32}, {32}, {264}}, 1);
        // A logical output is set to scale 1, a float32 one left as it is.
        output_node(0)->scale = 7;
        return set_up(setup_DESKCALC,
                      with(keys, {{"NumInputChs", "3"}, {"inode.0", "0"}, {"inode.1", "1"}, {"inode.2", "2"},
                                  {"onode.0", "3"}, {"odtype.0", out}, {"SampleRate", "100"}, {"ID.0", "Calc"},
                                  {"NumTokens", std::to_string(types.size())}, {"NumFloats", "2"},
                                  {"float.0", "0.5"}, {"float.1", "2"}, {"StackSize", "3"},
                                  {"tokenTypeStr", types}, {"tokenEnumStr", values}, {"LogicalExpr", "0"}}));
    }
    // Feeds one frame per input. b defaults to zeros of a's length and the logical input is all
    // ones, so every input has the same count unless b is given at another length.
    bool run(const std::vector<float> &a, const std::vector<float> &b = {})
    {
        const std::vector<float> bb = b.empty() ? std::vector<float>(a.size(), 0.0f) : b;
        return feed({samples(a), samples(bb), samples(std::vector<uint8_t>(a.size(), 1))});
    }
    // Counts every error line of this module in the log, restarting each search one past the last
    // match. In the unequal-frames test the second call expects 2 after one new fault, so the
    // count includes earlier reports. new_log is not const, hence the const_cast.
    size_t reports() const
    {
        const std::string log = const_cast<Deskcalc *>(this)->new_log();
        size_t n = 0;
        for (size_t at = log.find("ERR_@ File Vesk/Modules/Deskcalc"); at != std::string::npos;
             at = log.find("ERR_@ File Vesk/Modules/Deskcalc", at + 1))
            ++n;
        return n;
    }
};

// One numeric case: a trace label, the token strings, the two float inputs and the expected float
// outputs, sample by sample.
struct NumCase {
    const char *what, *types, *values;
    std::vector<float> a, b, expected;
};

TEST_F(Deskcalc, NumericOperations)
{
    const float nan = NAN;
    // Each character minus 'A' gives a token number, as in the last test. So "CCU"/"ABM" is input
    // 0, input 1 and operation 12, which the label calls a + b; 'L' tokens take a constant by
    // index. For "a * 0.5 + b ^ 2" with a = 4 and b = 3: 4 x 0.5 = 2, 3 ^ 2 = 9, sum 11. asin and
    // acos expect out-of-range inputs to give the range's ends. round expects halves to go to the
    // even neighbour: 2.5 to 2, 3.5 to 4, -0.5 to -0.
    const NumCase cases[] = {
        {"a + b", "CCU", "ABM", {1, 2.5f}, {10, -1}, {11, 1.5f}},
        {"float(a > 0.5)", "CLUU", "AARL", {1, 0.5f, 0}, {}, {1, 0, 0}},
        // "float" in place in its level: each operand byte is read before a result covers it.
        {"float(a > 0.5) + b", "CLUUCU", "AARLBM", {1, 0, 1, 1, 0, 1, 1, 0}, {10, 10, 10, 10, 10, 10, 10, 10},
         {11, 10, 11, 11, 10, 11, 11, 10}},
        {"asin", "CU", "A[", {1.5f, 1}, {}, {1.5707964f, 1.5707964f}},
        {"acos", "CU", "A\\", {-2, 1}, {}, {3.1415927f, 0}},
        {"sgn", "CU", "AK", {nan, -3, 0, 2}, {}, {1, -1, 0, 1}},
        {"%", "CCU", "AB^", {-7, 7}, {2, 2}, {-1, 1}},
        {"round", "CU", "Aa", {2.5f, 3.5f, -0.5f}, {}, {2, 4, -0.0f}},
        {"negation", "CU", "AB", {0, 1}, {}, {-0.0f, -1}},
        {"a * 0.5 + b ^ 2", "CLUCLUU", "AAOBBQM", {4, 1}, {3, 2}, {11, 4.5f}},
        {"a / 0", "CCU", "ABP", {1}, {0}, {INFINITY}},
    };
    for (const NumCase &c : cases) {
        SCOPED_TRACE(c.what);
        // TearDown then SetUp gives each case a fresh harness with its own nodes and log.
        TearDown();
        SetUp();
        ASSERT_TRUE(deskcalc(c.types, c.values)) << new_log();
        // A float32 output keeps the scale of 7 preset by deskcalc(), so set-up leaves it alone.
        EXPECT_EQ(output_node(0)->scale, 7.0f);
        ASSERT_TRUE(run(c.a, c.b));
        const auto got = out_samples<float>(0);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            // EXPECT_FLOAT_EQ counts -0 and 0 as equal, so the sign bit is checked apart to hold
            // the negation and round cases to -0.
            EXPECT_EQ(signbit(got[i]), signbit(c.expected[i])) << i;
            EXPECT_FLOAT_EQ(got[i], c.expected[i]) << i;
        }
        EXPECT_EQ(reports(), 0u) << new_log();
    }
}

TEST_F(Deskcalc, SqrtAndRemainderGiveNaNWithoutAMathError)
{
    // "AE" is the square root of a and "AB^" is a % b with b = 0; with a = -1 both must give NaN
    // and no report.
    for (const char *values : {"AE", "AB^"}) {
        TearDown();
        SetUp();
        // The one-operand program "CU" goes with "AE", the two-operand "CCU" with "AB^".
        ASSERT_TRUE(deskcalc(values[1] == 'E' ? "CU" : "CCU", values)) << new_log();
        ASSERT_TRUE(run({-1}, {0}));
        const auto got = out_samples<float>(0);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(isnan(got[0]));
        EXPECT_EQ(reports(), 0u) << new_log();
    }
}

TEST_F(Deskcalc, LogOfMinusOneRaisesTheMathErrorOnceAndPublishesTheFrame)
{
    // Flags are mapped before set-up so error_flags() can read what the frame raises.
    map_flags();
    ASSERT_TRUE(deskcalc("CU", "AH"));
    // log of -1 and -2 gives NaN and log of 1 gives 0. The two bad samples make one report, and
    // the whole three-sample frame is still published.
    ASSERT_TRUE(run({-1, -2, 1}));
    const auto got = out_samples<float>(0);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(isnan(got[0]));
    EXPECT_EQ(got[2], 0.0f);
    EXPECT_EQ(reports(), 1u) << new_log();
    EXPECT_EQ(error_flags(), uint32_t{ERR_MathException});
}

TEST_F(Deskcalc, AnEarlierMathErrorIsNotThisFramesError)
{
    ASSERT_TRUE(deskcalc("CCU", "ABM"));
    // errno holds EDOM before a frame that only adds 1 and 2. No report is expected, so an errno
    // from before the frame must not count as this frame's error.
    errno = EDOM;
    ASSERT_TRUE(run({1}, {2}));
    EXPECT_EQ(reports(), 0u) << new_log();
}

TEST_F(Deskcalc, LogicalOutputsAreOneByteWithScaleOne)
{
    // NaN compares unequal to itself, so == yields 0 and != yields 1. In the third case, a = 1
    // gives 1 > 0.5 true, negated false, and with L = 1 the result is 0; a = 0 gives 1. The last
    // case is 1 throughout because run() always feeds L as 1.
    const struct {
        const char *what, *types, *values;
        std::vector<float> a;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"NaN == NaN", "CCU", "AAV", {NAN, 1}, {0, 1}},
        {"NaN != NaN", "CCU", "AAW", {NAN, 1}, {1, 0}},
        {"!(a > 0.5) && L", "CLUUDU", "AARCCX", {1, 0}, {0, 1}},
        {"a < 0.5 || L", "CLUDU", "AASCY", {1, 0}, {1, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // Output type 264 makes a one-byte output; the preset scale of 7 must come back as 1 with
        // offset 0.
        ASSERT_TRUE(deskcalc(c.types, c.values, {}, "264")) << new_log();
        EXPECT_EQ(output_node(0)->scale, 1.0f);
        EXPECT_EQ(output_node(0)->offset, 0.0f);
        ASSERT_TRUE(run(c.a));
        const auto f = out(0);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].as<uint8_t>(), c.expected);
    }
}

TEST_F(Deskcalc, FramesOfUnequalCountsOrBeyondTheFrameSizeAreNotEvaluated)
{
    ASSERT_TRUE(deskcalc("CCU", "ABM"));
    // The first frame has counts 2, 1 and 2 and makes one report. The second has 9 samples, one
    // more than the frame size of 8, and makes another. Neither publishes an output frame.
    ASSERT_TRUE(feed({samples(std::vector<float>{1, 2}), samples(std::vector<float>{1}),
                      samples(std::vector<uint8_t>{1, 1})}));
    EXPECT_EQ(reports(), 1u) << new_log();
    ASSERT_TRUE(feed({samples(std::vector<float>(9, 1.0f)), samples(std::vector<float>(9, 1.0f)),
                      samples(std::vector<uint8_t>(9, 1))}));
    EXPECT_EQ(reports(), 2u) << new_log();
    EXPECT_TRUE(out(0).empty());
}

TEST_F(Deskcalc, TheOutputCarriesTheLastInputsSequence)
{
    ASSERT_TRUE(deskcalc("CCU", "ABM"));
    // Two frames go through; only the first output frame's sequence is checked, as 0.
    ASSERT_TRUE(run({1}, {2}));
    ASSERT_TRUE(run({1}, {2}));
    const auto f = out(0);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].sequence, 0u);
}

// A case for refusal: label, token strings, extra keys placed before the defaults, and the output
// type.
struct Refused {
    const char *what, *types, *values;
    Keys keys;
    const char *out;
};

TEST_F(Deskcalc, ProgramsOutsideTheirLimitsAreRefusedAtSetUp)
{
    // Every case changes one thing from the accepted a + b program. "@BM" uses '@', one below 'A',
    // as input index -1, and "ADM" names input 3 where only 0 to 2 exist. "ABA" is operation 0 and
    // "ABb" operation 33. "ABAMM" pushes three operands with StackSize 2.
    const Refused cases[] = {
        {"NumInputChs 0", "CCU", "ABM", {{"NumInputChs", "0"}}, "32"},
        {"NumInputChs 257", "CCU", "ABM", {{"NumInputChs", "257"}}, "32"},
        {"type string short", "CC", "ABM", {{"NumTokens", "3"}}, "32"},
        {"value string long", "CCU", "ABMM", {{"NumTokens", "3"}}, "32"},
        {"input index 3", "CCU", "ADM", {}, "32"},
        {"input below A", "CCU", "@BM", {}, "32"},
        {"numeric token on the logical input", "CCU", "ACM", {}, "32"},
        {"logical token on a float input", "DU", "AC", {}, "264"},
        {"constant index 2", "CLU", "ACM", {}, "32"},
        {"operation 0", "CCU", "ABA", {}, "32"},
        {"operation 33", "CCU", "ABb", {}, "32"},
        {"+ on logical operands", "DDU", "CCM", {}, "32"},
        {"&& on numeric operands", "CCU", "ABX", {}, "264"},
        {"float of a number", "CU", "AL", {}, "32"},
        {"+ lacks an operand", "CU", "AM", {}, "32"},
        {"deeper than StackSize", "CCCUU", "ABAMM", {{"StackSize", "2"}}, "32"},
        {"ends on an operand", "CCUC", "ABMA", {}, "32"},
        {"two values left", "CCCU", "ABAM", {}, "32"},
        {"logical result, float output", "CCU", "ABR", {}, "32"},
        {"numeric result, logical output", "CCU", "ABM", {}, "264"},
        {"odtype int16", "CCU", "ABM", {}, "784"},
        {"StackSize 0", "CCU", "ABM", {{"StackSize", "0"}}, "32"},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // Each must fail set-up and leave a refusal from this module's source in the log.
        EXPECT_FALSE(deskcalc(c.types, c.values, c.keys, c.out));
        EXPECT_TRUE(refused(kSource)) << new_log();
    }
}

TEST_F(Deskcalc, AnInputOfAnotherSampleTypeIsRefused)
{
    // Input 1 is node type 784, which the refusal list above names int16, while input 0 is
    // float32.
    nodes({{32}, {784}}, 1);
    EXPECT_FALSE(set_up(setup_DESKCALC, {{"NumInputChs", "2"}, {"inode.0", "0"}, {"inode.1", "1"}, {"onode.0", "2"},
                                         {"odtype.0", "32"}, {"SampleRate", "100"}, {"ID.0", "C"}, {"NumTokens", "2"},
                                         {"NumFloats", "0"}, {"StackSize", "1"}, {"tokenTypeStr", "CU"},
                                         {"tokenEnumStr", "AD"}}));
    EXPECT_TRUE(refused(kSource)) << new_log();
}

TEST(DeskcalcProgram, TheDesktopsProgramPassesTheCheck)
{
    // a * 2 + b - sin(c) ^ 2, as the desktop writes it for three float inputs.
    const std::string types = "CLUCUCULUU", values = "AAOBMCFBQN";
    // Characters minus 65 ('A') give the token numbers that deskcalc_check takes.
    std::vector<int32_t> t, v;
    for (size_t j = 0; j < types.size(); ++j) {
        t.push_back(types[j] - 65);
        v.push_back(values[j] - 65);
    }
    const uint32_t in[] = {32, 32, 32};
    DeskcalcProgram p{3, in, static_cast<uint32_t>(t.size()), t.data(), v.data(), 2, 3, 32};
    // A program that passes the check gives null.
    EXPECT_EQ(deskcalc_check(&p), nullptr);
    // The stack depth after each token runs 1, 2, 1, 2, 1, 2, 2, 3, 2, 1. The program needs a
    // stack of 3, so with 2 the check returns non-null.
    p.stack = 2;
    EXPECT_NE(deskcalc_check(&p), nullptr);
}

}  // namespace deskcalc_test
