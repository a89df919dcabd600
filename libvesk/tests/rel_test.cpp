/*
 * Tests the `e_Relation` name/value block, a single allocation that holds a header, an array of
 * parameter slots and a text area. Entries refer to their text through byte offsets from the block
 * start. The tests build blocks by splitting query strings or files, by setting values or by
 * merging. They then check the entries by length and, with `expect_sound`, the layout rules that
 * make a plain byte copy of the block valid. Lookups, typed getters, printing and the abort of
 * `e_rel_diagnose` on corrupted offsets are covered too.
 */
#include "vesk/e_rel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Entries as stored (by length, so embedded zero bytes show).
Pairs entries(const e_Relation *r)
{
    // Lengths come from the slots and not from strlen, so values with embedded zero bytes, as made
    // by "%00", compare whole.
    Pairs out;
    for (int i = 0; i < r->count; i++) {
        const e_Parameter &p = r->params[i];
        out.emplace_back(std::string(e_rel_idx_name(r, i), static_cast<size_t>(p.name_len)),
                         std::string(e_rel_idx_value(r, i), static_cast<size_t>(p.value_len)));
    }
    return out;
}

// Every invariant of the block that a copy or a plug-in relies on.
void expect_sound(const e_Relation *r)
{
    ASSERT_NE(r, nullptr);
    EXPECT_GE(r->count, 0);
    EXPECT_LE(r->count, r->max);
    EXPECT_LT(r->endp, r->size);
    // The layout used below, as the tests expect it: slots of 16 bytes start at offset 16, and one
    // more zeroed spare slot follows the `max` real ones. The text area starts at 32 + 16·max;
    // with max 8 that is 160, the `endp` of an empty default block.
    const char *b = reinterpret_cast<const char *>(r);
    int text_start = 32 + 16 * r->max;
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(b[16 + 16 * r->max + i], 0) << "spare slot byte " << i;
    for (int i = 0; i < r->count; i++) {
        const e_Parameter &p = r->params[i];
        for (auto [off, len] : {std::pair{p.name_off, p.name_len}, std::pair{p.value_off, p.value_len}}) {
            // An offset of 0 means the entry has no text and reads as empty, so there is nothing
            // to check.
            if (off == 0)
                continue;
            EXPECT_GE(off, text_start) << "entry " << i;
            // Text must end before `endp` and carry a zero byte after its length, so C-string
            // readers stop inside the block.
            EXPECT_LE(off + len, r->endp - 1) << "entry " << i;
            EXPECT_EQ(b[off + len], 0) << "entry " << i;
        }
    }
}

struct RelDeleter {
    void operator()(e_Relation *r) const { e_rel_free(r); }
};

TEST(RelNew, DefaultSizesAndLayout)
{
    e_Relation *r = e_rel_new(0, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->count, 0);
    // With no counts given, 8 slots are made: endp = 32 + 16·8 = 160, and 16 spare text bytes give
    // size 176.
    EXPECT_EQ(r->max, 8);
    EXPECT_EQ(r->endp, 160);
    EXPECT_EQ(r->size, 176);
    expect_sound(r);
    e_rel_free(r);

    r = e_rel_new(3, 10);
    EXPECT_EQ(r->max, 3);
    EXPECT_EQ(r->endp, 32 + 48);
    // For 3 slots and 10 text bytes the text starts at 32 + 48 = 80, and the size is 80 + 6 + 10 =
    // 96.
    EXPECT_EQ(r->size, 32 + 48 + 6 + 10);
    e_rel_free(r);
}

TEST(RelNew, RefusesImpossibleSizes)
{
    EXPECT_EQ(e_rel_new(-1, 0), nullptr);
    EXPECT_EQ(e_rel_new(0, -5), nullptr);
    // Counts near INT_MAX yield null rather than a block.
    EXPECT_EQ(e_rel_new(0x7fffffff, 0), nullptr);
    EXPECT_EQ(e_rel_new(8, 0x7fffffff), nullptr);
}

struct SplitCase {
    const char *text;
    // The table passes 0 for the whole text; a negative length gives null, as `ErrorsGiveNull`
    // checks.
    int len; // -1: whole text by strlen via 0
    const char *assign, *delimit, *white;
    int raw;
    Pairs want;
};

class RelSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(RelSplit, GivesPairs)
{
    const SplitCase &c = GetParam();
    e_Relation *r = e_rel_split_string(c.text, c.len, c.assign, c.delimit, c.white, c.raw);
    ASSERT_NE(r, nullptr);
    expect_sound(r);
    EXPECT_EQ(entries(r), c.want);
    e_rel_free(r);
}

// The query-string sets: '=' assigns, '&' and ';' delimit, and blanks, tabs, CR and LF are skipped
// after a delimiter.
const char *const Q_A = "=";
const char *const Q_D = "&;";
const char *const Q_W = " \t\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, RelSplit,
    ::testing::Values(
        SplitCase{"", 0, Q_A, Q_D, Q_W, 0, {}},
        SplitCase{"flag", 0, Q_A, Q_D, Q_W, 0, {{"", "flag"}}},
        SplitCase{"a=1&", 0, Q_A, Q_D, Q_W, 0, {{"a", "1"}, {"", ""}}},
        SplitCase{"a=1& b=2", 0, Q_A, Q_D, Q_W, 0, {{"a", "1"}, {"b", "2"}}},
        SplitCase{"a =1 &b=2", 0, Q_A, Q_D, Q_W, 0, {{"a ", "1 "}, {"b", "2"}}},
        SplitCase{"a=b=c", 0, Q_A, Q_D, Q_W, 0, {{"a", "bc"}}},
        SplitCase{"x=%41+b%2", 0, Q_A, Q_D, Q_W, 0, {{"x", "A b%2"}}},
        SplitCase{"x=%41+b%2", 0, Q_A, Q_D, Q_W, 1, {{"x", "%41+b%2"}}},
        SplitCase{"k=%4g%zz%", 0, Q_A, Q_D, Q_W, 0, {{"k", "%4g%zz%"}}},
        SplitCase{"a=1;b=%3d%3B", 0, Q_A, Q_D, Q_W, 0, {{"a", "1"}, {"b", "=;"}}},
        SplitCase{"n=%00z", 0, Q_A, Q_D, Q_W, 0, {{"n", std::string("\0z", 2)}}},
        SplitCase{"a=1&&b", 0, Q_A, Q_D, Q_W, 0, {{"a", "1"}, {"", ""}, {"", "b"}}},
        // whitespace is skipped after delimiters only, never past the end
        SplitCase{"a=1&   ", 0, Q_A, Q_D, Q_W, 0, {{"a", "1"}, {"", ""}}},
        // explicit length stops early; no whitespace set keeps the blank
        SplitCase{"a=1& b=2 tail", 8, Q_A, Q_D, nullptr, 0, {{"a", "1"}, {" b", "2"}}},
        // board replies: blanks delimit, no decoding
        SplitCase{"LUN=3 RATE=1+2", 0, "=", " ", " ", 1, {{"LUN", "3"}, {"RATE", "1+2"}}},
        // null sets: the whole text is one value
        SplitCase{"a=b&c", 0, nullptr, nullptr, nullptr, 0, {{"", "a=b&c"}}}));

TEST(RelSplit, DecodeQueryStringMatchesSplit)
{
    e_Relation *r = e_rel_decode_query_string("name=Joe+Q&x=%7e;y", 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(entries(r), (Pairs{{"name", "Joe Q"}, {"x", "~"}, {"", "y"}}));
    EXPECT_STREQ(e_rel_value(r, "x"), "~");
    e_rel_free(r);
}

TEST(RelSplit, ErrorsGiveNull)
{
    EXPECT_EQ(e_rel_split_string("abc", -1, Q_A, Q_D, Q_W, 0), nullptr);
    EXPECT_EQ(e_rel_split_string(nullptr, 3, Q_A, Q_D, Q_W, 0), nullptr);
}

// The file name includes the process id, so test binaries running at the same time do not share a
// file.
class RelFile : public ::testing::Test {
protected:
    std::string path = ::testing::TempDir() + "rel_query_" + std::to_string(getpid());
    void write(const std::string &s)
    {
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(s.data(), 1, s.size(), f);
        fclose(f);
    }
    void TearDown() override { remove(path.c_str()); }
};

TEST_F(RelFile, ReadsWholeFile)
{
    struct {
        std::string content;
        Pairs want;
    } cases[] = {
        {"", {}},
        {"a=1&b=two+words\n", {{"a", "1"}, {"b", "two words\n"}}},
        {std::string("z=\0q", 4), {{"z", std::string("\0q", 2)}}},
    };
    for (const auto &c : cases) {
        write(c.content);
        e_Relation *r = e_rel_decode_query_file(path.c_str());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(entries(r), c.want);
        e_rel_free(r);
    }
}

TEST_F(RelFile, MissingFileGivesNull)
{
    EXPECT_EQ(e_rel_decode_query_file((path + ".none").c_str()), nullptr);
    EXPECT_EQ(e_rel_decode_query_file(::testing::TempDir().c_str()), nullptr); // a directory
    EXPECT_EQ(e_rel_decode_query_file(nullptr), nullptr);
}

TEST(RelSet, InPlaceWhenNotLonger)
{
    e_Relation *r = e_rel_new(0, 0);
    r = e_rel_set_value(r, "k", "hello");
    ASSERT_NE(r, nullptr);
    e_Relation *before = r;
    int endp = r->endp;
    const char *shown = e_rel_value(r, "k");
    // A value that is not longer is written over the old text: the block and `endp` stay the same,
    // and pointers handed out earlier see the new text.
    r = e_rel_set_value(r, "k", "hi");
    EXPECT_EQ(r, before);
    EXPECT_EQ(r->endp, endp);
    EXPECT_STREQ(shown, "hi"); // the earlier pointer shows the overwrite
    int len = -1;
    EXPECT_STREQ(e_rel_sized_value(r, "k", &len), "hi");
    EXPECT_EQ(len, 2);

    // A longer value gets new text at `endp`, so `endp` grows while the entry count stays 1.
    r = e_rel_set_value(r, "k", "a longer text");
    ASSERT_NE(r, nullptr);
    EXPECT_GT(r->endp, endp);
    EXPECT_STREQ(e_rel_value(r, "k"), "a longer text");
    EXPECT_EQ(r->count, 1);
    expect_sound(r);
    e_rel_free(r);
}

TEST(RelSet, GrowsPastCapacityKeepingEveryText)
{
    // 1 slot and no spare text: every entry moves the text area and grows it.
    e_Relation *r = e_rel_new(1, 0);
    std::vector<std::string> want;
    for (int i = 0; i < 40; i++) {
        std::string n = "name" + std::to_string(i), v = std::string(static_cast<size_t>(i), 'v');
        r = e_rel_set_value(r, n.c_str(), v.c_str());
        ASSERT_NE(r, nullptr);
        want.push_back(v);
    }
    expect_sound(r);
    EXPECT_EQ(r->count, 40);
    // Slot capacity grows to exactly the number of entries here, 40 from a start of 1.
    EXPECT_EQ(r->max, 40);
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(e_rel_value(r, ("name" + std::to_string(i)).c_str()), want[static_cast<size_t>(i)]);
    e_rel_free(r);
}

TEST(RelSet, IndexBeyondCountFillsGapWithEmptyEntries)
{
    e_Relation *r = e_rel_new(2, 0);
    // Index 4 in a 2-slot block grows it to 5 slots and fills indexes 0 to 3 with empty entries.
    r = e_rel_idx_set_name(r, 4, "far", 3);
    ASSERT_NE(r, nullptr);
    r = e_rel_idx_set_value(r, 4, "v", 1);
    EXPECT_EQ(r->count, 5);
    EXPECT_EQ(r->max, 5);
    EXPECT_EQ(entries(r), (Pairs{{"", ""}, {"", ""}, {"", ""}, {"", ""}, {"far", "v"}}));
    // Empty names match "", so the first gap entry is found.
    EXPECT_EQ(e_rel_name_index(r, ""), 0);
    expect_sound(r);
    // bad index or length: nothing happens
    e_Relation *same = e_rel_idx_set_name(r, -1, "x", 1);
    EXPECT_EQ(same, r);
    EXPECT_EQ(e_rel_idx_set_value(r, 0, "x", -2), r);
    // A huge index that cannot be placed leaves the block and its entries as they were, and
    // returns the same pointer.
    EXPECT_EQ(e_rel_idx_set_name(r, 0x7ffffff0, "x", 1), r); // would not fit: refused, not lost
    EXPECT_EQ(r->count, 5);
    e_rel_free(r);
}

TEST(RelSet, RawMatchesByBytesAndLength)
{
    e_Relation *r = e_rel_new(0, 0);
    r = e_rel_set_raw(r, "ab\0c", 4, "v1", 2);
    r = e_rel_set_raw(r, "ab", 2, "v2", 2);
    // Names compare by bytes and length: "ab" is a separate entry from "ab\0c", and this call
    // replaces the first entry's value.
    r = e_rel_set_raw(r, "ab\0c", 4, "v3\0", 3);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(entries(r), (Pairs{{std::string("ab\0c", 4), std::string("v3\0", 3)}, {"ab", "v2"}}));
    EXPECT_EQ(e_rel_set_raw(nullptr, "a", 1, "b", 1), nullptr);
    e_rel_free(r);
}

TEST(RelSet, LongFormattedValuesStayWhole)
{
    std::string big(1500, 'x');
    // The 'E' at the last place shows whether the 1500-byte formatted value was stored to its end.
    big[1499] = 'E';
    e_Relation *r = e_rel_new(0, 0);
    r = e_rel_set_valuef(r, "big", "%s", big.c_str());
    ASSERT_NE(r, nullptr);
    // Append always adds a new entry, even for an existing name, so "big" appears at indexes 0 and
    // 1.
    e_rel_append(&r, "big", "%s-%d", big.c_str(), 7);
    ASSERT_NE(r, nullptr);
    e_rel_append(&r, "n", "%d", 42);
    EXPECT_EQ(r->count, 3);
    EXPECT_EQ(e_rel_value(r, "big"), big);
    EXPECT_EQ(std::string(e_rel_idx_value(r, 1)), big + "-7");
    EXPECT_STREQ(e_rel_idx_name(r, 1), "big");
    EXPECT_STREQ(e_rel_idx_value(r, 2), "42");
    expect_sound(r);
    e_rel_free(r);

    e_Relation *none = nullptr;
    // Appending to a null relation leaves it null.
    e_rel_append(&none, "a", "b");
    EXPECT_EQ(none, nullptr);
}

TEST(RelCopy, CloneIsByteCopy)
{
    e_Relation *r = e_rel_decode_query_string("a=1&b=2", 0);
    e_Relation *c = e_rel_clone(r);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, r);
    // Offsets are relative to the block, so a byte copy of `size` bytes is a complete working
    // copy.
    EXPECT_EQ(memcmp(c, r, static_cast<size_t>(r->size)), 0);
    EXPECT_EQ(e_rel_clone(nullptr), nullptr);
    e_rel_free(r);
    e_rel_free(c);
}

TEST(RelCopy, MergeKeepsDuplicatesFirstWins)
{
    e_Relation *d1 = e_rel_decode_query_string("k=one&x=1", 0);
    e_Relation *d2 = e_rel_decode_query_string("k=two&flag", 0);
    e_Relation *m = e_rel_merge(d1, d2);
    ASSERT_NE(m, nullptr);
    expect_sound(m);
    // The merge keeps the first block's entries, then the second's, with duplicates; name lookup
    // returns the first match.
    EXPECT_EQ(entries(m), (Pairs{{"k", "one"}, {"x", "1"}, {"k", "two"}, {"", "flag"}}));
    EXPECT_STREQ(e_rel_value(m, "k"), "one");
    EXPECT_EQ(e_rel_merge(nullptr, nullptr), nullptr);
    e_Relation *only = e_rel_merge(nullptr, d2);
    // Merging with one null side gives a byte copy of the other.
    EXPECT_EQ(memcmp(only, d2, static_cast<size_t>(d2->size)), 0);

    e_Relation *mm = e_rel_merge_multi(4, nullptr, d2, nullptr, d1);
    ASSERT_NE(mm, nullptr);
    // Null arguments are skipped, and the rest keep their argument order.
    EXPECT_EQ(entries(mm), (Pairs{{"k", "two"}, {"", "flag"}, {"k", "one"}, {"x", "1"}}));
    EXPECT_EQ(e_rel_merge_multi(0), nullptr);
    EXPECT_EQ(e_rel_merge_multi(2, nullptr, nullptr), nullptr);
    for (e_Relation *r : {d1, d2, m, only, mm})
        e_rel_free(r);
}

TEST(RelDelete, RemovesAndIgnoresBadIndex)
{
    e_Relation *r = e_rel_decode_query_string("a=1&b=2&c=3", 0);
    // Negative indexes or indexes at or past `count` leave the block unchanged.
    for (int bad : {-1, 3, 100}) {
        e_rel_idx_delete(r, bad);
        EXPECT_EQ(r->count, 3);
    }
    // Deleting moves the later entries down one index.
    e_rel_idx_delete(r, 1);
    EXPECT_EQ(entries(r), (Pairs{{"a", "1"}, {"c", "3"}}));
    // A name set at the freed index after growth must not see the old offsets.
    r = e_rel_idx_set_name(r, 2, "n", 1);
    r = e_rel_idx_set_name(r, 7, "far", 3);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(e_rel_idx_value(r, 2), "");
    expect_sound(r);
    e_rel_free(r);
}

TEST(RelClear, KeepsCapacity)
{
    e_Relation *r = e_rel_decode_query_string("a=1&b=2", 0);
    int max = r->max, size = r->size;
    e_rel_clear(r);
    EXPECT_EQ(r->count, 0);
    EXPECT_EQ(r->max, max);
    EXPECT_EQ(r->size, size);
    // Clearing resets `endp` to the text start, 32 + 16·max, and keeps the slots and size for
    // reuse.
    EXPECT_EQ(r->endp, 32 + 16 * max);
    EXPECT_EQ(e_rel_value(r, "a"), nullptr);
    r = e_rel_set_value(r, "c", "3");
    EXPECT_EQ(entries(r), (Pairs{{"c", "3"}}));
    e_rel_free(r);
}

TEST(RelLookup, IndexesAndNulls)
{
    e_Relation *r = e_rel_decode_query_string("a=1&b=2&a=3&=4", 0);
    // Lookups return the first matching index and compare case by case; "=4" is stored with an
    // empty name at index 3.
    EXPECT_EQ(e_rel_name_index(r, "a"), 0);
    EXPECT_EQ(e_rel_name_index(r, "b"), 1);
    EXPECT_EQ(e_rel_name_index(r, "A"), -1);
    EXPECT_EQ(e_rel_name_index(r, ""), 3);
    EXPECT_EQ(e_rel_value_index(r, "3"), 2);
    EXPECT_EQ(e_rel_value_index(r, "9"), -1);
    EXPECT_EQ(e_rel_name_index(nullptr, "a"), -1);
    EXPECT_EQ(e_rel_value(nullptr, "a"), nullptr);
    EXPECT_EQ(e_rel_value(r, "zz"), nullptr);
    e_rel_free(r);
}

struct ScanCase {
    const char *value; // nullptr: name absent
    int ok;
    int want; // when ok
};

TEST(RelScan, TypedGetters)
{
    const ScanCase cases[] = {
        {" 42 ", 1, 42}, {"12abc", 1, 12}, {"-7", 1, -7}, {"abc", 0, 0}, {"", 0, 0}, {nullptr, 0, 0},
    };
    for (const ScanCase &c : cases) {
        e_Relation *r = e_rel_new(0, 0);
        if (c.value)
            r = e_rel_set_value(r, "v", c.value);
        int i = -99;
        short s = -99;
        double d = -99;
        float f = -99;
        EXPECT_EQ(e_rel_int_value(r, "v", &i), c.ok) << (c.value ? c.value : "(absent)");
        EXPECT_EQ(e_rel_short_value(r, "v", &s), c.ok);
        EXPECT_EQ(e_rel_double_value(r, "v", &d), c.ok);
        EXPECT_EQ(e_rel_float_value(r, "v", &f), c.ok);
        EXPECT_EQ(i, c.ok ? c.want : -99);
        EXPECT_EQ(s, c.ok ? c.want : -99);
        EXPECT_EQ(d, c.ok ? c.want : -99);
        EXPECT_EQ(f, c.ok ? c.want : -99);
        e_rel_free(r);
    }
    e_Relation *r = e_rel_decode_query_string("f=2.5&h=0x1f", 0);
    double d = 0;
    unsigned x = 0;
    EXPECT_EQ(e_rel_double_value(r, "f", &d), 1);
    EXPECT_EQ(d, 2.5);
    // `e_rel_scan_value` takes a caller-chosen scanf format such as "%x".
    EXPECT_EQ(e_rel_scan_value(r, "h", "%x", &x), 1);
    EXPECT_EQ(x, 0x1fu);
    e_rel_free(r);
}

std::string capture(void (*fn)(const e_Relation *, const char *, FILE *), const e_Relation *r)
{
    char *buf = nullptr;
    size_t len = 0;
    // `open_memstream` updates `buf` and `len` only on flush or close, so they are read after
    // `fclose`.
    FILE *f = open_memstream(&buf, &len);
    fn(r, "T", f);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

TEST(RelPrint, DumpAndDiagnose)
{
    e_Relation *r = e_rel_decode_query_string("a=1&flag", 0);
    EXPECT_EQ(capture(e_rel_dump, r), "T: a => 1\nT:  => flag\n");
    EXPECT_EQ(capture(e_rel_dump, nullptr), "");
    std::string d = capture(e_rel_diagnose, r);
    EXPECT_NE(d.find("  count = 2\n  max = 2\n"), std::string::npos) << d;
    EXPECT_NE(d.find("[1]: () => (flag)\n"), std::string::npos) << d;
    EXPECT_NE(d.find("  params[0].name_len = 1\n"), std::string::npos) << d;
    EXPECT_EQ(d.find("BROKEN"), std::string::npos);
    EXPECT_EQ(capture(e_rel_diagnose, nullptr), "T ((nil))\n");
    e_rel_free(r);
}

TEST(RelPrintDeathTest, DiagnoseAbortsOnBrokenOffsets)
{
    // The "threadsafe" style runs the death test in a fresh run of the test binary, not in a plain
    // fork of the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct {
        int field; // 0 name_off, 1 value_len, 2 endp
        const char *msg;
    } cases[] = {
        {0, "params\\[0\\].name_off BROKEN"},
        {1, "params\\[0\\].value_len BROKEN"},
        {2, "endp BROKEN"},
    };
    for (const auto &c : cases) {
        e_Relation *r = e_rel_decode_query_string("a=1", 0);
        // Each case breaks one field so that it points past `size`; diagnose must name that field
        // with "BROKEN" and abort.
        if (c.field == 0)
            r->params[0].name_off = r->size + 4;
        else if (c.field == 1)
            r->params[0].value_len = r->size;
        else
            r->endp = r->size;
        EXPECT_DEATH(e_rel_diagnose(r, "bad", stderr), c.msg);
        e_rel_free(r);
    }
}

} // namespace
