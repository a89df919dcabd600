/*
 * Tests node numbering, the node table, how node_get stores a sample type, the clock divider, and
 * lookups that are out of range. node_allocate hands out numbers counting up from the last reset,
 * and node_table_create then builds one node for each number allocated so far. The fixture's
 * TearDown frees the table and resets the count, so each test starts with no table and a count of
 * zero.
 */
#include "applcatn/node.h"

#include <gtest/gtest.h>

#include <string>

#include "vesk/testing/run_fixture.h"

namespace {

// Source name for reported(): the divider cases expect message 72 exactly when the divider is
// refused, and out-of-range lookups expect message 42.
const char kNode[] = "Vesk/Applcatn/Node";

class Node : public run_test::LoggedTest {
protected:
    // The table is freed before the base TearDown runs, so its nodes and profiles are released
    // inside the test that made them.
    void TearDown() override
    {
        node_table_free();
        node_reset_count();
        LoggedTest::TearDown();
    }
};

// The expected ticks follow n * clock / rate rounded to nearest, with clock 8192 when
// OPT_Clock8192 is set and 10000 otherwise: 1 at 100 Hz gives 81.92, so 82; 80 at 1 kHz gives 800;
// 1 at 16384 Hz gives 0.5, which rounds up to 1.
struct DividerCase {
    const char *what;
    bool clock8192;
    uint32_t n;
    float rate;
    uint16_t expected;
    bool refused;
};

void PrintTo(const DividerCase &c, std::ostream *os) { *os << c.what; }

class NodeDivider : public Node, public ::testing::WithParamInterface<DividerCase> {};

TEST_P(NodeDivider, TicksOfNSamples)
{
    const DividerCase &c = GetParam();
    if (c.clock8192)
        sys_set_flags(SYS_OPTIONS, OPT_Clock8192);
    EXPECT_EQ(node_clock_divider(c.n, c.rate), c.expected);
    // The log is streamed so that a failure shows what was reported.
    EXPECT_EQ(reported(kNode, 72), c.refused) << new_log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NodeDivider,
    ::testing::Values(DividerCase{"one_at_100Hz_8192", true, 1, 100.0f, 82, false},
                      DividerCase{"one_at_100Hz_10000", false, 1, 100.0f, 100, false},
                      DividerCase{"frame_of_80_at_1kHz", false, 80, 1000.0f, 800, false},
                      DividerCase{"half_rounds_up", true, 1, 16384.0f, 1, false},
                      DividerCase{"just_fits", false, 65535, 10000.0f, 65535, false},
                      // 100000 ticks do not fit: reported, and the low 16 bits come back.
                      DividerCase{"one_at_0_1Hz_too_long", false, 1, 0.1f, static_cast<uint16_t>(100000 & 0xFFFF), true},
                      DividerCase{"one_past_16_bits", false, 65536, 10000.0f, 0, true},
                      DividerCase{"zero_rate", false, 1, 0.0f, 0, true},
                      DividerCase{"negative_rate", false, 1, -10.0f, 0, true}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(Node, NumbersStartAtZeroAfterAReset)
{
    // After the reset the count is zero, so the next allocation is number 0.
    node_reset_count();
    EXPECT_EQ(node_allocate(), 0);
    EXPECT_EQ(node_allocate(), 1);
    EXPECT_EQ(node_count(), 2);
    node_reset_count();
    EXPECT_EQ(node_allocate(), 0);
}

TEST_F(Node, TableHasOneFreshNodePerNumber)
{
    node_reset_count();
    for (int i = 0; i < 3; ++i)
        node_allocate();
    // Created after three allocations, the table holds nodes 0 to 2.
    ASSERT_EQ(node_table_create(), 1);
    for (long i = 0; i < 3; ++i) {
        DataNode *n = node_get(i, 0);
        ASSERT_NE(n, nullptr);
        // Node i is entry i of the table, and its self field points back at it.
        EXPECT_EQ(n, &node_table()[i]);
        EXPECT_EQ(n->self, n);
        EXPECT_EQ(n->first_sub, nullptr);
        ASSERT_NE(n->profile, nullptr);
        EXPECT_EQ(n->profile->first, nullptr);
        EXPECT_EQ(n->sample_type, 0u);
        EXPECT_EQ(n->minmax_on, 0);
        EXPECT_EQ(n->latest_valid, 0);
        EXPECT_EQ(n->capture_on, 0);
        EXPECT_EQ(n->capture, nullptr);
    }
    EXPECT_TRUE(nothing_reported());
}

TEST_F(Node, GetStoresOnlyANonzeroType)
{
    node_reset_count();
    node_allocate();
    ASSERT_EQ(node_table_create(), 1);
    // A nonzero type overwrites sample_type; a type of 0 leaves the stored one (784) unchanged.
    EXPECT_EQ(node_get(0, 784)->sample_type, 784u);
    EXPECT_EQ(node_get(0, 0)->sample_type, 784u);
    EXPECT_EQ(node_get(0, 32)->sample_type, 32u);
}

struct OutOfRange {
    const char *what;
    long number;
    bool with_table;
};

void PrintTo(const OutOfRange &c, std::ostream *os) { *os << c.what; }

class NodeOutOfRange : public Node, public ::testing::WithParamInterface<OutOfRange> {};

TEST_P(NodeOutOfRange, IsABadRequest)
{
    const OutOfRange &c = GetParam();
    node_reset_count();
    node_allocate();
    node_allocate();
    if (c.with_table) {
        ASSERT_EQ(node_table_create(), 1);
    }
    // With two numbers allocated, only 0 and 1 are valid. The count (2), 1000, -1, and any number
    // before the table exists all give null and message 42.
    EXPECT_EQ(node_get(c.number, 32), nullptr);
    EXPECT_TRUE(reported(kNode, 42));
}

INSTANTIATE_TEST_SUITE_P(Cases, NodeOutOfRange,
                         ::testing::Values(OutOfRange{"at_the_count", 2, true}, OutOfRange{"beyond", 1000, true},
                                           OutOfRange{"negative", -1, true},
                                           OutOfRange{"before_the_table_exists", 0, false}),
                         [](const auto &info) { return std::string(info.param.what); });

TEST_F(Node, FreeingTheTableFreesTheNodesProfiles)
{
    node_reset_count();
    node_allocate();
    ASSERT_EQ(node_table_create(), 1);
    // prof_set gives the node's profile an entry, which node_table_free must also release.
    prof_set(node_get(0, 0)->profile, "ID", "Speed");
    node_table_free();
    EXPECT_EQ(node_table(), nullptr);
    // Under ASan a leak of the profile or its entry fails the run.
}

} // namespace
