// The state map through the module harness: band edges and precedence, the default and
// the kept state, latching, and the table file's checks.
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applcatn/rdsk.h"
#include "modules/setups.h"
#include "vesk/testing/module_harness.h"

namespace statemap_test {

using vesk::testing::Keys;
using vesk::testing::samples;

// Source name that refused() looks for in the log after a set-up fails.
const char kSource[] = "Vesk/Modules/Statemap";

// Returns keys followed by more; callers put their overrides first and the defaults after, and the
// cases that change a key rely on that earlier entry taking effect.
Keys with(Keys keys, const Keys &more)
{
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

class Statemap : public vesk::testing::ModuleHarness {
protected:
    // Writes the floats as a table file under \statemap\, followed by extra_bytes zero bytes; the
    // cases treat each three words as one band (low edge, high edge, output), so {0, 1, 10, 0.5f,
    // 2, 20} is two bands.
    void table(const char *name, const std::vector<float> &words, size_t extra_bytes = 0)
    {
        std::vector<uint8_t> bytes(words.size() * 4 + extra_bytes);
        for (size_t i = 0; i < words.size(); ++i) {
            uint32_t b;
            memcpy(&b, &words[i], 4);
            // Stores each word's bits low byte first, so the file layout does not depend on the
            // host's byte order.
            for (int k = 0; k < 4; ++k)
                bytes[i * 4 + static_cast<size_t>(k)] = static_cast<uint8_t>(b >> (8 * k));
        }
        ASSERT_NE(rdsk_create((std::string("\\statemap\\") + name).c_str()), nullptr);
        // With no words and no extra bytes the file is created but left empty, which is the
        // "empty" refusal case.
        if (!bytes.empty())
            memcpy(rdsk_extend(static_cast<uint32_t>(bytes.size())), bytes.data(), bytes.size());
    }
    // Sets up one input node of in_type feeding output node 1, with latching off, UseDefaultOut
    // off and -1 as DefaultOut.
    bool statemap(const Keys &keys = {}, uint32_t in_type = 32)
    {
        nodes({{in_type}}, 1);
        return set_up(setup_STATEMAP, with(keys, {{"inode.0", "0"}, {"onode.0", "1"}, {"SampleRate", "100"}, {"ID.0", "X"},
                                                  {"odtype.0", "32"}, {"LatchCount", "0"}, {"UseDefaultOut", "0"},
                                                  {"DefaultOut", "-1"}, {"FileVesk", "fil1.smb"}}));
    }
};

TEST_F(Statemap, BandsMapSamplesAndTheFirstBandWins)
{
    table("fil1.smb", {0, 1, 10, 0.5f, 2, 20});
    // Traced on the two bands: 0 and 0.5 give 10 while 1 and 2 give 20, so the first band ends
    // before 1 while the second still takes 2. A sample in no band keeps the previous output,
    // which starts at DefaultOut -1; with UseDefaultOut it gives -1 each time. With LatchCount 2
    // the switch to 20 shows only on the third 1.5 in a row, and the single 0.2 after it does not
    // switch back.
    const struct {
        const char *what;
        Keys keys;
        std::vector<float> in, expected;
    } cases[] = {
        {"edges", {}, {0, 1, 2, 0.5f}, {10, 20, 20, 10}},
        {"first band wins", {}, {0.7f}, {10}},
        {"keeps the last state", {}, {5, 1.5f, 5, 0.2f}, {-1, 20, 20, 10}},
        {"default", {{"UseDefaultOut", "1"}}, {1.5f, 5, 0.2f}, {20, -1, 10}},
        {"latch 2", {{"LatchCount", "2"}}, {0.2f, 1.5f, 1.5f, 1.5f, 0.2f}, {10, 10, 10, 20, 20}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh harness, so the table file has to be written again before
        // set-up.
        TearDown();
        SetUp();
        table("fil1.smb", {0, 1, 10, 0.5f, 2, 20});
        ASSERT_TRUE(statemap(c.keys)) << new_log();
        ASSERT_TRUE(feed({samples(c.in)}));
        EXPECT_EQ(out_samples<float>(0), c.expected);
    }
}

TEST_F(Statemap, TheTableIsACopy)
{
    table("fil1.smb", {0, 1, 10});
    ASSERT_TRUE(statemap());
    uint16_t damage = 0;
    // The file is deleted after set-up, yet 0.5 still maps to 10, which shows that set-up read the
    // table into the module's own memory.
    ASSERT_EQ(rdsk_delete(rdsk_find_file("\\statemap\\fil1.smb", RDSK_QUIET, &damage), RDSK_QUIET, &damage), 1);
    ASSERT_TRUE(feed({samples(std::vector<float>{0.5f})}));
    EXPECT_EQ(out_samples<float>(0), std::vector<float>{10});
}

TEST_F(Statemap, BadTablesAndTypesAreRefused)
{
    // A 24-byte table with 3 trailing bytes sets up; 20 bytes, no bytes, a missing file, a name
    // that climbs out of \statemap\, and int16 on either side are each refused.
    const struct {
        const char *what;
        std::vector<float> words;
        size_t extra;
        Keys keys;
        uint32_t in_type;
    } cases[] = {
        {"24 bytes and a partial word are fine", {0, 1, 2, 3, 4, 5}, 3, {}, 32},
        {"20 bytes", {0, 1, 2, 3, 4}, 0, {}, 32},
        {"empty", {}, 0, {}, 32},
        {"missing file", {0, 1, 2}, 0, {{"FileVesk", "fil2.smb"}}, 32},
        {"leaves the folder", {0, 1, 2}, 0, {{"FileVesk", "..\\fil1.smb"}}, 32},
        {"odtype int16", {0, 1, 2}, 0, {{"odtype.0", "784"}}, 32},
        {"int16 input", {0, 1, 2}, 0, {}, 784},
    };
    bool first = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        table("fil1.smb", c.words, c.extra);
        // Only the first case is expected to set up; every later case must fail and be logged as
        // refused by kSource.
        if (first) {
            EXPECT_TRUE(statemap(c.keys, c.in_type)) << new_log();
            first = false;
            continue;
        }
        EXPECT_FALSE(statemap(c.keys, c.in_type));
        EXPECT_TRUE(refused(kSource)) << new_log();
    }
}

}  // namespace statemap_test
