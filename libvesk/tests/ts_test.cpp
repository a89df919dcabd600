/*
 * Tests the setup-text parser and the lookups built on it. Parsing yields a relation of named
 * sections whose values are slots, and each slot leads to that section's own key relation; show
 * flattens this two-level structure into one string for comparison. The table cases check the
 * syntax rules and the exact stderr text they produce. The fixture parses one shared setup per
 * test so that item, channel and sample-rate lookups can be compared by address against section
 * slots. Rates come from a channel's own SampleRate through chains of DSAMPLE/USAMPLE factors, and
 * input loops are reported as errors.
 */
#include "vesk/e_ts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Deleter that hands the parsed setup back to e_ts_free when a test ends, including when an ASSERT
// returns early.
struct SetupFree {
    void operator()(e_Relation *r) const { e_ts_free(r); }
};
using TsSetup = std::unique_ptr<e_Relation, SetupFree>;

// The parser gets the byte count together with the data pointer.
TsSetup parse(const std::string &text) { return TsSetup(e_ts_parse(text.data(), text.size())); }

// "A{x=1,y=2}C{z=}" : every section with its keys, in order.
std::string show(const e_Relation *setup) {
    std::string s;
    for (int i = 0; i < setup->count; ++i) {
        s += e_rel_idx_name(setup, i);
        s += "{";
        // A null relation ends the string early with a marker, so the mismatch shows in the
        // failure message instead of the loop going on.
        const e_Relation *sec = e_ts_slot_relation(e_rel_idx_value(setup, i));
        if (!sec) return s + "<no relation>";
        for (int k = 0; k < sec->count; ++k) {
            if (k) s += ",";
            s += e_rel_idx_name(sec, k);
            s += "=";
            // Copies exactly value_len bytes, so an empty value and a value with spaces, as in "k=
            // a b =c ", come out byte for byte.
            s += std::string(e_rel_idx_value(sec, k), size_t(sec->params[k].value_len));
        }
        s += "}";
    }
    return s;
}

// Errors Y, Y1 and Z stop parsing but keep the sections read so far. X only skips its line. Keys
// before any header land in a section with an empty name.
TEST(TsParse, Sections) {
    const struct {
        const char *what;
        std::string text;
        const char *sections;
        std::string errors;
    } cases[] = {
        {"empty sections are dropped", "[A]\nx=1\n[B]\n[C]\ny=2\n", "A{x=1}C{y=2}", ""},
        {"last line without a line feed is not read", "[A]\nx=1\ny=2", "A{x=1}", ""},
        {"carriage returns before line feeds", "[A]\r\nx=1\r\ny=\r\n", "A{x=1,y=}", ""},
        {"value kept as written", "[S]\nk= a b =c \n", "S{k= a b =c }", ""},
        {"key characters and empty key", "[S]\na.b_C9=1\n=v\n", "S{a.b_C9=1,=v}", ""},
        {"repeated keys kept in order", "[S]\nk=1\nk=2\n", "S{k=1,k=2}", ""},
        {"keys before any header", "k=1\n[S]\nm=2\n", "{k=1}S{m=2}", ""},
        {"empty and blank lines are skipped", "\n[S]\n\n   \t\nk=1\n", "S{k=1}", ""},
        {"indented line is error X and skipped", "[S]\n  k=1\nm=2\n", "S{m=2}",
         "Syntax error X on line 2: k=1\n"},
        {"header not closed is error Y and ends", "[A]\nx=1\n[B\ny=2\n", "A{x=1}",
         "Syntax error Y on line 3: [B\n"},
        {"31-character name is fine", "[" + std::string(31, 'n') + "]\nx=1\n",
         "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn{x=1}", ""},
        {"32-character name is error Y1 and ends", "[A]\nx=1\n[" + std::string(32, 'n') + "]\ny=2\n",
         "A{x=1}", "Syntax error Y1 on line 3: [" + std::string(32, 'n') + "]\n"},
        {"blank in a key is error Z and ends", "[A]\nx=1\n[B]\na b=1\nc=2\n", "A{x=1}",
         "Syntax error Z on line 4: a b=1\n"},
        {"keys before error Z stay", "[A]\nx=1\n;note\ny=2\n", "A{x=1}", "Syntax error Z on line 3: ;note\n"},
        {"hash comment is error Z", "#c\n[A]\nx=1\n", "", "Syntax error Z on line 1: #c\n"},
        {"nothing at all", "", "", ""},
    };
    for (const auto &c : cases) {
        // stderr is captured around the parse alone, so each case is compared only with its own
        // error text.
        testing::internal::CaptureStderr();
        TsSetup s = parse(c.text);
        const std::string err = testing::internal::GetCapturedStderr();
        // Even input with syntax errors must still yield a setup, never null.
        ASSERT_TRUE(s) << c.what;
        EXPECT_EQ(show(s.get()), c.sections) << c.what;
        EXPECT_EQ(err, c.errors) << c.what;
    }
}

// A section's value holds the address of its relation, so its stored length is the size of a
// pointer. An absent name gives null, and e_ts_slot_relation passes null through.
TEST(TsParse, SectionValueIsTheRelationAddress) {
    TsSetup s = parse("[A]\nx=1\n");
    ASSERT_TRUE(s);
    ASSERT_EQ(s->count, 1);
    EXPECT_EQ(s->params[0].value_len, int(sizeof(void *)));
    const e_Relation *a = e_ts_slot_relation(e_ts_section(s.get(), "A"));
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(e_rel_value(a, "x"), "1");
    EXPECT_EQ(e_ts_section(s.get(), "B"), nullptr);
    EXPECT_EQ(e_ts_slot_relation(nullptr), nullptr);
}

// 200 sections of 30 keys, each with a 40-byte value, exercise growth of both levels. The last
// key, Key29, must hold 'a' + 29 % 26 = 'd' repeated 40 times.
TEST(TsParse, ManySectionsAndKeysGrowTheRelations) {
    std::string text;
    for (int i = 0; i < 200; ++i) {
        text += "[Sec" + std::to_string(i) + "]\n";
        for (int k = 0; k < 30; ++k) text += "Key" + std::to_string(k) + "=" + std::string(40, char('a' + k % 26)) + "\n";
    }
    TsSetup s = parse(text);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->count, 200);
    const e_Relation *last = e_ts_slot_relation(e_ts_section(s.get(), "Sec199"));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->count, 30);
    EXPECT_EQ(std::string(e_rel_value(last, "Key29")), std::string(40, 'd'));
}

// A null text with a nonzero length still gives an empty setup rather than null. Freeing null is
// allowed.
TEST(TsParse, NullTextAndNullFree) {
    TsSetup s(e_ts_parse(nullptr, 5));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->count, 0);
    e_ts_free(nullptr);
}

// ChanItem sections name channels in ID_n keys and may set SampleRate. SoftItem sections derive
// channels from InputCh_n inputs with a Prefix and Factor. SoftItem_9 to SoftItem_12 form input
// loops.
const char kSetup[] =
    "[ChanItem_9]\n"
    "ID_1=NoIdHere\n"
    "[ChanItem_1]\n"
    "ID=10\n"
    "ID_1=Accel\n"
    "ID_2=Speed\n"
    "SampleRate= 1000 \n"
    "[SoftItem_1]\n"
    "ID=20\n"
    "ID_1=Slow\n"
    "Prefix=DSAMPLE\n"
    "Factor=4\n"
    "InputCh_1=Accel\n"
    "[SoftItem_2]\n"
    "ID=21\n"
    "ID_1=Fast\n"
    "Prefix=USAMPLE\n"
    "Factor=4\n"
    "InputCh_1=Accel\n"
    "[SoftItem_3]\n"
    "ID_1=Slower\n"
    "Prefix=DSAMPLE\n"
    "Factor=5\n"
    "InputCh_1=Slow\n"
    "[SoftItem_4]\n"
    "ID_1=SkipsUnknown\n"
    "Prefix=USAMPLE\n"
    "Factor=2\n"
    "InputCh_1=Nobody\n"
    "InputCh_2=Speed\n"
    "[SoftItem_5]\n"
    "ID_1=Orphan\n"
    "Prefix=USAMPLE\n"
    "Factor=2\n"
    "InputCh_1=Nobody\n"
    "[SoftItem_6]\n"
    "ID_1=NoInputs\n"
    "Prefix=USAMPLE\n"
    "Factor=3\n"
    "[SoftItem_7]\n"
    "ID_1=OverOrphan\n"
    "Prefix=USAMPLE\n"
    "Factor=2\n"
    "InputCh_1=Orphan\n"
    "[SoftItem_8]\n"
    "ID_1=ZeroFactor\n"
    "Prefix=DSAMPLE\n"
    "Factor=0\n"
    "InputCh_1=Accel\n"
    "[SoftItem_9]\n"
    "ID_1=LoopA\n"
    "InputCh_1=LoopB\n"
    "[SoftItem_10]\n"
    "ID_1=LoopB\n"
    "Prefix=USAMPLE\n"
    "Factor=2\n"
    "InputCh_1=LoopA\n"
    "[SoftItem_11]\n"
    "ID_1=Self\n"
    "InputCh_1=Self\n"
    "[SoftItem_12]\n"
    "ID_1=IntoLoop\n"
    "InputCh_1=LoopA\n"
    "[DataItem_1]\n"
    "ID=5\n"
    "ID_1=NotAChannel\n"
    "[HardItem_3]\n"
    "ID=7\n"
    "[DataItem_2]\n"
    "ID=10\n";

class TsLookup : public ::testing::Test {
protected:
    // Parsing this setup must be silent. A failed ASSERT here skips the test body, so no test
    // touches a null setup_.
    void SetUp() override {
        testing::internal::CaptureStderr();
        setup_ = parse(kSetup);
        ASSERT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(setup_);
    }
    // Gives the slot of a named section, the value every lookup below is compared against by
    // address.
    const void *sec(const char *name) { return e_ts_section(setup_.get(), name); }
    TsSetup setup_;
};

TEST_F(TsLookup, Items) {
    EXPECT_EQ(e_ts_find_item(setup_.get(), "ChanItem_", "10"), sec("ChanItem_1"));
    EXPECT_EQ(e_ts_find_item(setup_.get(), "SoftItem_", "21"), sec("SoftItem_2"));
    EXPECT_EQ(e_ts_find_data_item(setup_.get(), "5"), sec("DataItem_1"));
    EXPECT_EQ(e_ts_find_data_item(setup_.get(), "10"), sec("DataItem_2"));  // prefix decides
    EXPECT_EQ(e_ts_find_hard_item(setup_.get(), "7"), sec("HardItem_3"));
    // ID 5 belongs to DataItem_1, so a search among HardItem_ sections alone finds nothing.
    EXPECT_EQ(e_ts_find_hard_item(setup_.get(), "5"), nullptr);
    EXPECT_EQ(e_ts_find_item(setup_.get(), "ChanItem_", ""), nullptr);  // no "ID" never matches
    EXPECT_EQ(e_ts_find_item(nullptr, "ChanItem_", "10"), nullptr);
}

TEST_F(TsLookup, ChannelItems) {
    const struct {
        const char *channel;
        const char *section;  // null: not found
        int number;
    } cases[] = {
        {"Accel", "ChanItem_1", 1}, {"Speed", "ChanItem_1", 2}, {"Fast", "SoftItem_2", 1},
        {"NoIdHere", "ChanItem_9", 1}, {"NotAChannel", nullptr, -1}, {"Nobody", nullptr, -1},
        {"accel", nullptr, -1},
    };
    // The number reported is the n of the matching ID_n key. Names are case-sensitive. Names found
    // only in a DataItem or only as an input are not channels, and n is then -1.
    for (const auto &c : cases) {
        int n = -1;
        const void *slot = e_ts_find_channel_item(setup_.get(), c.channel, &n);
        EXPECT_EQ(slot, c.section ? sec(c.section) : nullptr) << c.channel;
        EXPECT_EQ(n, c.number) << c.channel;
    }
    // A null number pointer is accepted when only the slot is wanted.
    EXPECT_EQ(e_ts_find_channel_item(setup_.get(), "Accel", nullptr), sec("ChanItem_1"));
}

TEST_F(TsLookup, SampleRates) {
    const struct {
        const char *section;
        double rate;
    } cases[] = {
        {"ChanItem_1", 1000},  // its own SampleRate
        {"SoftItem_1", 250},   // DSAMPLE 4 of 1000
        {"SoftItem_2", 4000},  // USAMPLE 4 of 1000
        {"SoftItem_3", 50},    // DSAMPLE 5 of DSAMPLE 4 of 1000
        {"SoftItem_4", 2000},  // an input nobody produces is skipped
        {"SoftItem_5", 1},     // no input found: unknown, without the factor
        {"SoftItem_6", 1},     // no inputs at all
        {"SoftItem_7", 2},     // the input's rate is unknown (1.0), times this factor
        {"SoftItem_8", 1000},  // a zero factor leaves the rate of the input
        {"ChanItem_9", 1},     // nothing known
        {"DataItem_1", 1},
    };
    // Example SoftItem_3: its input Slow is SoftItem_1 at 1000 / 4 = 250, and DSAMPLE by 5 gives
    // 250 / 5 = 50.
    for (const auto &c : cases) {
        const void *slot = sec(c.section);
        ASSERT_NE(slot, nullptr) << c.section;
        EXPECT_DOUBLE_EQ(e_ts_sample_rate(setup_.get(), slot), c.rate) << c.section;
    }
    // A null slot gives the neutral rate 1.0.
    EXPECT_EQ(e_ts_sample_rate(setup_.get(), nullptr), 1.0);
}

// Channels that feed each other have no rate: an error, not an endless descent.
TEST_F(TsLookup, SampleRateLoopsAreErrors) {
    const struct {
        const char *section;
        const char *message;
    } cases[] = {
        {"SoftItem_9", "Sample rate of SoftItem_9: its inputs lead back to it\n"},
        {"SoftItem_10", "Sample rate of SoftItem_10: its inputs lead back to it\n"},
        {"SoftItem_11", "Sample rate of SoftItem_11: its inputs lead back to it\n"},
        {"SoftItem_12", "Sample rate of SoftItem_9: its inputs lead back to it\n"},
    };
    // Each loop gives 1.0 and one stderr line. For SoftItem_12 the line names SoftItem_9, the loop
    // member reached through its input LoopA, not SoftItem_12 itself.
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(e_ts_sample_rate(setup_.get(), sec(c.section)), 1.0) << c.section;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.section;
    }
}

// 400 chained Factor=1 upsamples of one channel at 1024 must still give 1024, so depth alone is
// not taken for a loop.
TEST(TsSampleRate, LongChain) {
    std::string text = "[ChanItem_0]\nID_1=C0\nSampleRate=1024\n";
    const int n = 400;
    for (int i = 1; i <= n; ++i)
        text += "[SoftItem_" + std::to_string(i) + "]\nID_1=C" + std::to_string(i) +
                "\nPrefix=USAMPLE\nFactor=1\nInputCh_1=C" + std::to_string(i - 1) + "\n";
    TsSetup s = parse(text);
    ASSERT_TRUE(s);
    const void *last = e_ts_find_channel_item(s.get(), ("C" + std::to_string(n)).c_str(), nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(e_ts_sample_rate(s.get(), last), 1024.0);
}

}  // namespace
