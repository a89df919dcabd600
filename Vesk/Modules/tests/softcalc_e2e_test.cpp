// Expressions compiled by the desktop's computed channel library (loaded through the
// host) and run by the device's expression channel on stepped frames: each output sample
// equals a direct evaluation over the input samples, every operation done in double and
// stored as float32 (a logical result as 0 or 1). Constants come from the printed program
// lines, since the desktop prints them with eight digits.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "modules/setups.h"
#include "soft_fixture.h"
#include "vesk/testing/module_harness.h"

namespace {

using vesk::testing::FeedFrame;
using vesk::testing::InputNode;
using vesk::testing::Keys;
using vesk::testing::samples;

// The desktop side: the fixture's channels and 32 more float channels X0..X31.
class Desktop : public softtest::SoftFixture {
public:
    // SetUp must come first: it creates the fixture's channels, and addFloatChan links each new
    // channel after the last of them.
    void start()
    {
        SetUp();
        for (int i = 0; i < 32; ++i)
            addFloatChan(std::string("X").append(std::to_string(i)));
    }
    void stop() { TearDown(); }
    std::string log() { return logText(); }

    // The program lines of an expression, or "" when it did not compile.
    std::string program(const std::string &expr, std::vector<std::string> *inputs, int *dataType)
    {
        // A one-channel calc definition whose only variable part is the expression, so every case
        // compiles under the same ID "Calc".
        _gensoft *s = load("Prefix=DESKCALC\nNumIDs=1\nID_1=Calc\nInputChs=1\nInputCh_1=F1\nInFixExpr=" + expr + "\n");
        if (s == nullptr)
            return "";
        // The compiled input list and output data type are handed back so the device side can
        // build matching nodes.
        inputs->assign(s->InputChIDs, s->InputChIDs + s->NumInputChs);
        *dataType = s->ChanDataType;
        int r = 0;
        std::string lines = batch(s, &r);
        // One expression at a time: the next one takes the same ID.
        g_->SoftList = s->Next;
        destroy(s);
        updateSofts();
        // A batch result other than 1 counts as a failed compile and gives "", which check()
        // asserts against.
        return r == 1 ? lines : "";
    }

    // Desktop runs no test of its own; check() drives it only through start(), program() and
    // stop().
    void TestBody() override {}

private:
    void addFloatChan(const std::string &id)
    {
        // The record is zero-filled by calloc, so every field not set below, ConnID included,
        // starts at zero.
        _genchan *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
        c->NumIDs = c->MaxIDs = 1;
        c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
        c->IDs[0] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
        // snprintf returns the length it would have written, so a result of the buffer size or
        // more means the ID was cut short.
        if (snprintf(c->IDs[0], QEM_ITEM_ID_SIZE, "%s", id.c_str()) >= QEM_ITEM_ID_SIZE)
            ADD_FAILURE() << "channel id too long for a record: " << id;
        c->ChanDataType = 32;
        c->SampleRate = 1000;
        snprintf(c->NodeName, sizeof c->NodeName, "NodeA");
        c->FSMin = -10;
        c->FSMax = 10;
        c->Shared = g_.get();
        // Requires at least one channel in chans_, which the fixture's SetUp provides.
        chans_.back()->Next = c;
        chans_.push_back(c);
        chanIds_.push_back(c->IDs[0]);
        chanNodes_.push_back(c->NodeName);
        conn_.push_back(c->ConnID);
        // The table pointers are set again after each push_back, since growing a vector can move
        // its data.
        g_->NumChan = static_cast<int32_t>(chans_.size());
        g_->ChanItems = chans_.data();
        g_->ChanIDs = chanIds_.data();
        g_->ChanNodeAddrs = chanNodes_.data();
        g_->ChanConnIDs = conn_.data();
    }
};

// "PROF_set %ch_Calc key value" lines as profile pairs (quotes and padding dropped).
Keys profile_pairs(const std::string &lines)
{
    Keys keys;
    std::istringstream in(lines);
    std::string line;
    while (std::getline(in, line)) {
        // Key starts after the first space following '%'; with no '%' both finds yield npos and
        // the line is skipped. Example: "PROF_set %ch_Calc NumFloats 2" gives key "NumFloats" and
        // value "2".
        const size_t key_at = line.find(' ', line.find('%'));
        if (line.rfind("PROF_set %", 0) != 0 || key_at == std::string::npos)
            continue;
        const size_t value_at = line.find(' ', key_at + 1);
        const std::string key = line.substr(key_at + 1, value_at - key_at - 1);
        std::string value = line.substr(line.find_first_not_of(' ', value_at));
        // Quotes are removed only when the value both starts and ends with one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        keys.emplace_back(key, value);
    }
    return keys;
}

// Returns the first pair with that key, or nullptr; the pointer refers into keys and stays valid
// only while that entry does.
const char *find(const Keys &keys, const std::string &key)
{
    for (const auto &kv : keys)
        if (kv.first == key)
            return kv.second.c_str();
    return nullptr;
}

// One sample's inputs by channel name, and the program's constants in order.
struct Sample {
    std::map<std::string, double> in;
    std::vector<double> c;
    // at() throws for a channel the case never fed, instead of quietly reading 0.
    double operator()(const char *name) const { return in.at(name); }
};

// Rounds a double to float precision, modelling each intermediate stored as float32; B gives a
// logical 0 or 1, and f is the final float output.
double F(double v) { return static_cast<double>(static_cast<float>(v)); }
double B(bool v) { return v ? 1.0 : 0.0; }
float f(double v) { return static_cast<float>(v); }

struct Case {
    const char *expr;
    std::function<double(const Sample &)> eval;
    bool domain = false;  // some input is outside the function's domain: the math error of the frame
};

// A float input's samples: signs, zero, fractions, magnitudes and halves (which round to
// the even neighbour).
double input_value(int input, int k)
{
    // Fourteen values, picked at (k + 3·input) mod 14 and scaled by 1 + 0.125·input: input 1 at k
    // = 0 takes 0.8 × 1.125 = 0.9, then rounds it to float. Input 0 reaches 2.5 and -0.5 at k = 12
    // and 13.
    static const double base[] = {0.3, -1.7, 2.25, 0.8, -3.1, 0.0, 0.001, 7.9, -0.6, 1.0, -0.05, 4.4, 2.5, -0.5};
    constexpr int n = sizeof base / sizeof base[0];
    return F(base[(k + 3 * input) % n] * (1.0 + 0.125 * input));
}

const std::vector<Case> &cases()
{
    // Each literal in an expression is read as s.c[i] in program order (in "F1 * 2 + F2" the 2 is
    // c[0]), so the model uses the printed eight-digit constant the device gets. The F() wrappers
    // mark every step the device stores as float32.
    static const std::vector<Case> table = {
        // arithmetic
        {"F1 * 2 + F2", [](const Sample &s) { return F(F(s("F1") * s.c[0]) + s("F2")); }},
        {"(F1 - F2) / (F2 + 3)", [](const Sample &s) { return F(F(s("F1") - s("F2")) / F(s("F2") + s.c[0])); }},
        {"F1 % 0.75", [](const Sample &s) { return F(s.c[0] == 0 ? NAN : fmod(s("F1"), s.c[0])); }},
        {"F1 / F2", [](const Sample &s) { return F(s("F1") / s("F2")); }},
        {"F2 ^ 0.5", [](const Sample &s) { return F(pow(s("F2"), s.c[0])); }, true},
        {"(-F1) * F2", [](const Sample &s) { return F(F(-s("F1")) * s("F2")); }},
        // comparison
        {"F1 > F2", [](const Sample &s) { return B(s("F1") > s("F2")); }},
        {"F1 < 0.5", [](const Sample &s) { return B(f(s("F1")) < f(s.c[0])); }},
        {"F1 >= F2", [](const Sample &s) { return B(s("F1") >= s("F2")); }},
        {"F1 <= 0", [](const Sample &s) { return B(s("F1") <= s.c[0]); }},
        {"F1 == F2", [](const Sample &s) { return B(s("F1") == s("F2")); }},
        {"F1 != 0", [](const Sample &s) { return B(s("F1") != s.c[0]); }},
        // logic
        {"!L1 && F2 <= F1", [](const Sample &s) { return B(s("L1") == 0 && s("F2") <= s("F1")); }},
        {"(F1 > 0) || L1", [](const Sample &s) { return B(s("F1") > s.c[0] || s("L1") != 0); }},
        {"!(F1 < F2)", [](const Sample &s) { return B(!(s("F1") < s("F2"))); }},
        {"float(L1) * F1", [](const Sample &s) { return F(s("L1") * s("F1")); }},
        // every function
        {"abs(F1)", [](const Sample &s) { return F(fabs(s("F1"))); }},
        {"sin(F1)", [](const Sample &s) { return F(sin(s("F1"))); }},
        {"cos(F1)", [](const Sample &s) { return F(cos(s("F1"))); }},
        {"tan(F1)", [](const Sample &s) { return F(tan(s("F1"))); }},
        {"sqrt(F1)", [](const Sample &s) { return F(sqrt(s("F1"))); }},
        {"log(F1)", [](const Sample &s) { return F(log(s("F1"))); }, true},
        {"log10(F1)", [](const Sample &s) { return F(log10(s("F1"))); }, true},
        {"exp(F1)", [](const Sample &s) { return F(exp(s("F1"))); }},
        {"sgn(F1)", [](const Sample &s) { return s("F1") < 0 ? -1.0 : s("F1") > 0 ? 1.0 : 0.0; }},
        {"asin(F1 * 0.125)", [](const Sample &s) { return F(asin(F(s("F1") * s.c[0]))); }},
        {"acos(F1 * 0.125)", [](const Sample &s) { return F(acos(F(s("F1") * s.c[0]))); }},
        {"atan(F1)", [](const Sample &s) { return F(atan(s("F1"))); }},
        {"round(F1)", [](const Sample &s) { return F(nearbyint(s("F1"))); }},
        {"floor(F1)", [](const Sample &s) { return F(floor(s("F1"))); }},
        {"ceil(F1)", [](const Sample &s) { return F(ceil(s("F1"))); }},
        // PI
        {"F1 * PI", [](const Sample &s) { return F(s("F1") * s.c[0]); }},
        // nesting
        {"sqrt(abs(sin(F1) * cos(F2 + (F1 - 1) / (F2 * F2 + 1))))",
         [](const Sample &s) {
             // c[0] is the 1 of (F1 - 1) and c[1] the 1 added to F2 * F2.
             const double inner = F(F(s("F2") + F(F(s("F1") - s.c[0]) / F(F(s("F2") * s("F2")) + s.c[1]))));
             return F(sqrt(F(fabs(F(F(sin(s("F1"))) * F(cos(inner)))))));
         }},
        {"((F1 > F2) && (F2 > 0)) || !(L1 || (F1 == 0))",
         [](const Sample &s) {
             // c[0] is the 0 compared with F2 and c[1] the 0 compared with F1.
             return B((s("F1") > s("F2") && s("F2") > s.c[0]) || !(s("L1") != 0 || s("F1") == s.c[1]));
         }},
    };
    return table;
}

std::string sum_of_32()
{
    // Builds "X0 + X1 + ... + X31", which draws on all 32 channels start() adds.
    std::string e = "X0";
    for (int i = 1; i < 32; ++i)
        e += " + X" + std::to_string(i);
    return e;
}

class CompiledExpressions : public vesk::testing::ModuleHarness {
protected:
    void SetUp() override
    {
        // The device harness comes up before the desktop and goes down after it.
        ModuleHarness::SetUp();
        desk_.start();
    }
    void TearDown() override
    {
        desk_.stop();
        ModuleHarness::TearDown();
    }

    // Compiles, sets the program up on the device and runs two frames of ten samples,
    // comparing each output sample with the evaluation.
    void check(const std::string &expr, const std::function<double(const Sample &)> &eval, bool domain = false)
    {
        SCOPED_TRACE(expr);
        std::vector<std::string> inputs;
        int dataType = 0;
        const std::string lines = desk_.program(expr, &inputs, &dataType);
        ASSERT_NE(lines, "") << desk_.log();
        Keys keys = profile_pairs(lines);
        std::vector<double> constants;
        const char *nf = find(keys, "NumFloats");
        ASSERT_NE(nf, nullptr) << lines;
        // NumFloats gives the count of "float.i" keys; each constant is rounded to float as the
        // device holds it.
        for (int i = 0; i < atoi(nf); ++i) {
            const char *v = find(keys, "float." + std::to_string(i));
            ASSERT_NE(v, nullptr) << lines;
            constants.push_back(F(strtod(v, nullptr)));
        }
        std::vector<InputNode> in_nodes;
        for (const std::string &id : inputs)
            in_nodes.push_back({id == "L1" ? 264u : 32u});
        nodes(in_nodes, 1);
        // Device-side keys are appended to the program's own keys, so set_up sees both.
        keys.emplace_back("NumInputChs", std::to_string(inputs.size()));
        for (size_t i = 0; i < inputs.size(); ++i)
            keys.emplace_back("inode." + std::to_string(i), in_no(static_cast<int>(i)));
        keys.emplace_back("onode.0", out_no(0));
        keys.emplace_back("odtype.0", std::to_string(dataType));
        keys.emplace_back("SampleRate", "1000");
        keys.emplace_back("ID.0", "Calc");
        ASSERT_TRUE(set_up(setup_DESKCALC, keys)) << new_log() << lines;

        constexpr int kFrame = 10;
        // Two frames check that the program gives correct results again on a second frame of new
        // data.
        for (int frame = 0; frame < 2; ++frame) {
            std::vector<Sample> expected(kFrame);
            std::vector<FeedFrame> feeds;
            for (size_t i = 0; i < inputs.size(); ++i) {
                std::vector<float> fv;
                std::vector<uint8_t> lv;
                for (int k = 0; k < kFrame; ++k) {
                    const int at = frame * kFrame + k;
                    const double v = inputs[i] == "L1" ? B((at * 7 + static_cast<int>(i)) % 3 == 0)
                                                       : input_value(static_cast<int>(i), at);
                    expected[static_cast<size_t>(k)].in[inputs[i]] = v;
                    expected[static_cast<size_t>(k)].c = constants;
                    // Each input gets the samples of its own type: a negative value
                    // turned into a logic byte would be undefined.
                    if (inputs[i] == "L1")
                        lv.push_back(static_cast<uint8_t>(v));
                    else
                        fv.push_back(f(v));
                }
                feeds.push_back(inputs[i] == "L1" ? samples(lv) : samples(fv));
            }
            ASSERT_TRUE(feed(feeds));
            std::vector<double> got;
            // A logical output (264) is read back as bytes, any other as float.
            if (dataType == 264) {
                for (uint8_t v : out_samples<uint8_t>(0))
                    got.push_back(v);
            } else {
                for (float v : out_samples<float>(0))
                    got.push_back(v);
            }
            ASSERT_EQ(got.size(), static_cast<size_t>(kFrame));
            for (int k = 0; k < kFrame; ++k) {
                const float want = f(eval(expected[static_cast<size_t>(k)]));
                const float have = f(got[static_cast<size_t>(k)]);
                // NaN never equals itself, so any NaN is accepted where a NaN is wanted.
                if (isnan(want)) {
                    EXPECT_TRUE(isnan(have)) << "frame " << frame << " sample " << k << ": " << have;
                } else {
                    // The bitwise compare tells -0 from +0, which float equality would treat as
                    // the same value.
                    EXPECT_EQ(memcmp(&want, &have, sizeof want), 0)
                        << "frame " << frame << " sample " << k << ": want " << want << " got " << have;
                }
            }
        }
        finish();
        // Domain cases must leave the device module's math error in the log; all others must
        // report nothing.
        if (domain) {
            EXPECT_NE(new_log().find("ERR_@ File Vesk/Modules/Deskcalc Line 120"), std::string::npos) << new_log();
        } else {
            EXPECT_TRUE(nothing_reported()) << new_log();
        }
    }

    Desktop desk_;
};

TEST_F(CompiledExpressions, EveryOperationMatchesADirectEvaluation)
{
    for (const Case &c : cases()) {
        check(c.expr, c.eval, c.domain);
        // A fresh device for the next program; the desktop side stays.
        ModuleHarness::TearDown();
        ModuleHarness::SetUp();
    }
}

TEST_F(CompiledExpressions, ThirtyTwoInputs)
{
    check(sum_of_32(), [](const Sample &s) {
        // The sum is built left to right, rounded to float after every addition, to model each
        // stored intermediate.
        double acc = s("X0");
        for (int i = 1; i < 32; ++i)
            acc = F(acc + s(std::string("X").append(std::to_string(i)).c_str()));
        return acc;
    });
}

} // namespace
