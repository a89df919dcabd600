// The desktop's golden Softmode blocks, each set up with its own profile keys (the node
// references replaced by the harness's nodes) and stepped frame by frame: the output
// shows the block's setting (the generator's pattern, the tracker's reset, the RMS, the
// bit mask, the zero suppression of int32 counts, the samplers' factors).
#include <math.h>
#include <stdint.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "modules/setups.h"
#include "vesk/testing/module_harness.h"

namespace {

using vesk::testing::Keys;
using vesk::testing::samples;

// Each block's "PROF_set %ch_Name key value" pairs by block name, quotes dropped.
std::map<std::string, Keys> golden_blocks()
{
    // Keys are gathered in file order per block, so a key given twice appears twice.
    std::map<std::string, Keys> blocks;
    std::ifstream in(std::string(VESK_SOURCE_DIR) + "/libs/soft/tests/golden/softmode.bat", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Only channel blocks are parsed; engine and shell lines are skipped.
        if (line.rfind("PROF_set %ch_", 0) != 0)
            continue;
        // Index 10 is just past "PROF_set %", so names keep their "ch_" prefix: "PROF_set %ch_Max
        // TriggerMode 2" adds ("TriggerMode", "2") to blocks["ch_Max"].
        const size_t name_end = line.find(' ', 10);
        const size_t key_end = line.find(' ', name_end + 1);
        if (name_end == std::string::npos || key_end == std::string::npos)
            continue;
        const std::string name = line.substr(10, name_end - 10);
        std::string value = line.substr(line.find_first_not_of(' ', key_end));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        blocks[name].emplace_back(line.substr(name_end + 1, key_end - name_end - 1), value);
    }
    return blocks;
}

class GoldenSteps : public vesk::testing::ModuleHarness {
protected:
    // The block's keys without its node references, then the harness's nodes: inputs in
    // order from node 0, the gate ("bnode") when given, the output after them.
    Keys block(const std::string &name, int inputs, bool gate, Keys replace = {})
    {
        // The golden file is parsed once and shared by every later call.
        static const std::map<std::string, Keys> blocks = golden_blocks();
        const auto it = blocks.find(name);
        // A missing block fails the test but still returns empty keys, so the caller's set_up then
        // fails.
        EXPECT_NE(it, blocks.end()) << name;
        Keys keys;
        if (it == blocks.end())
            return keys;
        for (const auto &kv : it->second) {
            if (kv.first.rfind("inode.", 0) == 0 || kv.first.rfind("onode.", 0) == 0 || kv.first == "bnode")
                continue;
            bool replaced = false;
            // A replacement takes the place of a key the block has; a replacement the block lacks
            // is never added.
            for (const auto &r : replace)
                if (r.first == kv.first) {
                    keys.push_back(r);
                    replaced = true;
                }
            if (!replaced)
                keys.push_back(kv);
        }
        // Inputs take harness inputs 0..inputs-1, the gate takes the next one, and the output is
        // output 0.
        for (int i = 0; i < inputs; ++i)
            keys.emplace_back("inode." + std::to_string(i), in_no(i));
        if (gate)
            keys.emplace_back("bnode", in_no(inputs));
        keys.emplace_back("onode.0", out_no(0));
        return keys;
    }
    static std::string value(const Keys &keys, const std::string &key)
    {
        for (const auto &kv : keys)
            if (kv.first == key)
                return kv.second;
        // An absent key gives "", on which std::stoi throws.
        return "";
    }
};

TEST_F(GoldenSteps, GeneratorPatternAt100Hz)
{
    nodes({{32}}, 1);
    // SampleRate is replaced with 100 to match the test's assumed rate.
    const Keys keys = block("ch_Gen", 1, false, {{"SampleRate", "100"}});
    ASSERT_TRUE(set_up(setup_TRIG_GEN, keys)) << new_log();
    const int delay = std::stoi(value(keys, "DelaySamples")), on = std::stoi(value(keys, "OnSamples")),
              off = std::stoi(value(keys, "OffSamples"));
    std::vector<uint8_t> got;
    for (int frame = 0; frame < 400; ++frame) {
        ASSERT_TRUE(feed({samples(std::vector<float>(10, 0.5f))}));
        for (uint8_t v : out_samples<uint8_t>(0))
            got.push_back(v);
    }
    ASSERT_EQ(got.size(), 4000u);
    for (int j = 0; j < 4000; ++j) {
        // Output is 0 for the first delay samples, then on samples of 1 and off samples of 0
        // repeating: with delay 5, on 3 and off 2, samples 5-7 are 1 and 8-9 are 0.
        const uint8_t want = j < delay ? 0 : (j - delay) % (on + off) < on ? 1 : 0;
        ASSERT_EQ(got[static_cast<size_t>(j)], want) << "sample " << j;
    }
    EXPECT_TRUE(nothing_reported()) << new_log();
}

TEST_F(GoldenSteps, TrackerResetByItsTrigger)
{
    nodes({{32}, {264}}, 1);
    ASSERT_EQ(value(block("ch_Max", 1, true), "TriggerMode"), "2");
    ASSERT_TRUE(set_up(setup_MAXTRACK, block("ch_Max", 1, true))) << new_log();
    std::vector<float> x;
    std::vector<uint8_t> g;
    for (int j = 0; j < 120; ++j) {
        x.push_back(static_cast<float>(5.0 * sin(j * 0.37) + (j % 11) * 0.1));
        // The gate rises at samples 30 and 70; at 31-34 it stays high without rising, so the
        // maximum keeps tracking.
        g.push_back((j >= 30 && j < 35) || (j >= 70 && j < 72) ? 1 : 0);
    }
    std::vector<float> got;
    for (int frame = 0; frame < 12; ++frame) {
        const auto from = x.begin() + frame * 10;
        const auto gfrom = g.begin() + frame * 10;
        ASSERT_TRUE(feed({samples(std::vector<float>(from, from + 10)), samples(std::vector<uint8_t>(gfrom, gfrom + 10))}));
        for (float v : out_samples<float>(0))
            got.push_back(v);
    }
    ASSERT_EQ(got.size(), x.size());
    // The largest value since the latest rising edge of the gate (its own sample included).
    float want = -INFINITY;
    // A rising edge restarts the maximum at that sample's value; otherwise the running maximum
    // continues, starting from -infinity before the first edge.
    for (size_t j = 0; j < x.size(); ++j) {
        if (g[j] && (j == 0 || !g[j - 1]))
            want = x[j];
        else
            want = std::max(want, x[j]);
        EXPECT_EQ(got[j], want) << "sample " << j;
    }
    EXPECT_TRUE(nothing_reported()) << new_log();
}

TEST_F(GoldenSteps, StatisticsRms)
{
    nodes({{32}}, 1);
    const Keys keys = block("ch_Rms", 1, false);
    ASSERT_EQ(value(keys, "Mode"), "2");
    ASSERT_TRUE(set_up(setup_STATISTICS, keys)) << new_log();
    const int factor = std::stoi(value(keys, "DownSampleFactor"));
    std::vector<double> want;
    std::vector<float> got;
    // Each feed is exactly one block of factor samples, so each output sample is compared with
    // that block's RMS, computed in double.
    for (int block_no = 0; block_no < 40; ++block_no) {
        std::vector<float> x;
        double squares = 0;
        for (int j = 0; j < factor; ++j) {
            const float v = static_cast<float>((block_no + 1) * 0.25 * sin(j * 0.1 + block_no) - 0.5);
            x.push_back(v);
            squares += static_cast<double>(v) * v;
        }
        want.push_back(sqrt(squares / factor));
        ASSERT_TRUE(feed({samples(x)}));
        for (float v : out_samples<float>(0))
            got.push_back(v);
    }
    // The last output frame may still be filling.
    ASSERT_GE(got.size(), 20u);
    for (size_t k = 0; k < got.size(); ++k)
        EXPECT_NEAR(got[k], want[k], want[k] * 1e-6) << "block " << k;
    EXPECT_TRUE(nothing_reported()) << new_log();
}

TEST_F(GoldenSteps, BitmapMask)
{
    nodes({{264}}, 1);
    const Keys keys = block("ch_Bits", 1, false);
    ASSERT_TRUE(set_up(setup_BITMTRIG, keys)) << new_log();
    const uint8_t mask = static_cast<uint8_t>(std::stoi(value(keys, "Mask")));
    ASSERT_EQ(value(keys, "BitmapCheckMode"), "2");  // every bit of the mask set
    std::vector<uint8_t> in;
    for (int v = 0; v < 256; ++v)
        in.push_back(static_cast<uint8_t>(v));
    ASSERT_TRUE(feed({samples(in)}));
    const std::vector<uint8_t> got = out_samples<uint8_t>(0);
    ASSERT_EQ(got.size(), in.size());
    // All 256 byte values are checked: the output is 1 only where every bit of the mask is set in
    // the input.
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(got[static_cast<size_t>(v)], (v & mask) == mask ? 1 : 0) << v;
    EXPECT_TRUE(nothing_reported()) << new_log();
}

TEST_F(GoldenSteps, ZeroSuppressionOfInt32Counts)
{
    nodes({{800}, {264}}, 1);
    const Keys keys = block("ch_Zeroed", 1, true);
    ASSERT_EQ(value(keys, "TriggerMode"), "1");  // the reference follows the data while the trigger holds
    ASSERT_TRUE(set_up(setup_TRIGZERO, keys)) << new_log();
    const int32_t supp = std::stoi(value(keys, "SuppValue"));
    // Values near the int32 limits make the subtraction of the reference wrap.
    const std::vector<int32_t> x = {5, -7, 100000, 2147483600, -2147483600, 40, 41, 42, 43, -44};
    const std::vector<uint8_t> g = {0, 0, 1, 0, 0, 1, 1, 0, 0, 0};
    ASSERT_TRUE(feed({samples(x), samples(g)}));
    const std::vector<int32_t> got = out_samples<int32_t>(0);
    ASSERT_EQ(got.size(), x.size());
    int64_t ref = 0;
    for (size_t j = 0; j < x.size(); ++j) {
        // On a trigger sample the reference becomes x minus SuppValue, so that sample's output is
        // SuppValue itself.
        if (g[j])
            ref = int64_t{x[j]} - supp;
        // int32 counts wrap as the device's integer sums do.
        const int32_t want = static_cast<int32_t>(static_cast<uint32_t>(int64_t{x[j]} - ref));
        EXPECT_EQ(got[j], want) << "sample " << j;
    }
    EXPECT_TRUE(nothing_reported()) << new_log();
}

TEST_F(GoldenSteps, SamplersFactors)
{
    // Multiples of 0.5 up to 999.5 are exact in float, so samples can be compared for equality.
    std::vector<float> x;
    for (int j = 0; j < 2000; ++j)
        x.push_back(static_cast<float>(j) * 0.5f);
    {
        nodes({{32}}, 1);
        const Keys keys = block("ch_Down", 1, false);
        const int factor = std::stoi(value(keys, "Factor"));
        ASSERT_EQ(factor, 10);
        ASSERT_TRUE(set_up(setup_DSAMPLE, keys)) << new_log();
        std::vector<float> got;
        for (int frame = 0; frame < 20; ++frame) {
            // 20 frames of 100 give 2000 inputs, so at most 200 outputs; the lower bound allows
            // for frames still filling.
            ASSERT_TRUE(feed({samples(std::vector<float>(x.begin() + frame * 100, x.begin() + frame * 100 + 100))}));
            for (float v : out_samples<float>(0))
                got.push_back(v);
        }
        ASSERT_GE(got.size(), 100u);
        ASSERT_LE(got.size(), 200u);
        for (size_t k = 0; k < got.size(); ++k)
            EXPECT_EQ(got[k], x[k * 10]) << k;  // samples 0, 10, 20, ...
        EXPECT_TRUE(nothing_reported()) << new_log();
    }
    // The upsampler needs a fresh harness with its own nodes.
    TearDown();
    SetUp();
    {
        nodes({{32}}, 1);
        const Keys keys = block("ch_Up", 1, false);
        ASSERT_EQ(std::stoi(value(keys, "Factor")), 4);
        ASSERT_TRUE(set_up(setup_USAMPLE, keys)) << new_log();
        std::vector<float> got;
        for (int frame = 0; frame < 20; ++frame) {
            // 20 frames of 10 give 200 inputs, so at most 800 outputs at a factor of 4.
            ASSERT_TRUE(feed({samples(std::vector<float>(x.begin() + frame * 10, x.begin() + frame * 10 + 10))}));
            for (float v : out_samples<float>(0))
                got.push_back(v);
        }
        ASSERT_GE(got.size(), 400u);
        ASSERT_LE(got.size(), 800u);
        for (size_t k = 0; k < got.size(); ++k)
            EXPECT_EQ(got[k], x[k / 4]) << k;  // each sample four times
        EXPECT_TRUE(nothing_reported()) << new_log();
    }
}

} // namespace
