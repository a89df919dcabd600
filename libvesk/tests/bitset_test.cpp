/*
 * Tests e_Bitset, which stores bits in 32-bit words plus a fill value that answers for every bit
 * past the stored words. The helpers build sets through bitset_new and, for inverted sets,
 * bitset_not, then set the listed bits opposite to the fill. bits_of reads 300 positions, so
 * checks also see the fill beyond nbits. The tests cover sizing, growth on set, search, equality,
 * the binary operations against a bitwise model, cloning and the raw word view.
 */
#include "vesk/e_bitset.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <set>
#include <vector>

namespace {

struct Free {
    // Lets std::unique_ptr release sets through bitset_free, so a failing ASSERT that returns
    // early still frees them.
    void operator()(e_Bitset *b) const { bitset_free(b); }
};
using Set = std::unique_ptr<e_Bitset, Free>;

Set make(std::initializer_list<int> bits, int nbits = 0, bool inverted = false)
{
    Set s(bitset_new(nbits));
    // Inverting first makes the fill all ones, so the listed bits are cleared rather than set: an
    // inverted set is everything except the list. Each set is expected to report 1.
    if (inverted)
        bitset_not(s.get());
    for (int b : bits)
        EXPECT_EQ(bitset_set(s.get(), b, !inverted), 1);
    return s;
}

// Every bit of interest read one by one, fill included.
std::vector<int> bits_of(const e_Bitset *s, int upto = 300)
{
    std::vector<int> v;
    for (int i = 0; i < upto; i++)
        v.push_back(bitset_get(s, i));
    return v;
}

TEST(Bitset, NewSizes)
{
    // Sizes round up to whole 32-bit words: 33 takes two words (64 bits) and 100 takes four (128
    // bits). A request of 0 still gets two words, and -1 or INT_MAX gets null.
    struct {
        int ask, words, nbits;
    } cases[] = {{0, 2, 64}, {1, 1, 32}, {32, 1, 32}, {33, 2, 64}, {100, 4, 128}};
    for (auto c : cases) {
        Set s(bitset_new(c.ask));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->words, c.words) << c.ask;
        EXPECT_EQ(s->nbits, c.nbits) << c.ask;
        EXPECT_EQ(s->fill, 0);
        EXPECT_FALSE(bitset_any(s.get()));
    }
    EXPECT_EQ(bitset_new(-1), nullptr);
    EXPECT_EQ(bitset_new(INT_MAX), nullptr);
}

TEST(Bitset, FillAnswersBeyondStoredWords)
{
    Set s(bitset_new(0));
    EXPECT_EQ(bitset_get(s.get(), 1000), 0);
    bitset_not(s.get());
    // Reading far past the stored words returns the fill, and the next check shows it does not
    // grow the set.
    EXPECT_EQ(bitset_get(s.get(), 1000), 1);
    EXPECT_EQ(s->nbits, 64); // get never grows

    // clearing bit 100 of an inverted set grows it with all-ones words
    ASSERT_EQ(bitset_set(s.get(), 100, 0), 1);
    // Reaching bit 100 grows the set from two words to four. The new words take the all-ones fill,
    // so only bit 100 reads 0.
    EXPECT_EQ(s->nbits, 128);
    for (int i = 0; i < 300; i++)
        EXPECT_EQ(bitset_get(s.get(), i), i == 100 ? 0 : 1) << i;
    EXPECT_EQ(bitset_first_set(s.get()), 0);

    // Out-of-range indexes are refused with 0, and a negative get gives 0 even though the fill
    // here is ones.
    EXPECT_EQ(bitset_set(s.get(), -1, 1), 0);
    EXPECT_EQ(bitset_set(s.get(), INT_MAX, 1), 0);
    EXPECT_EQ(bitset_get(s.get(), -5), 0);
}

TEST(Bitset, FindsSetBits)
{
    Set s = make({3, 40});
    struct {
        int start, want;
    } cases[] = {{0, 3}, {3, 3}, {4, 40}, {5, 40}, {40, 40}, {41, -1}, {64, -1}, {5000, -1}};
    for (auto c : cases)
        EXPECT_EQ(bitset_next_set(s.get(), c.start), c.want) << c.start;
    EXPECT_EQ(bitset_first_set(s.get()), 3);

    // every position of a word, found by the halving search
    for (int bit : {0, 1, 15, 16, 31, 32, 63, 95}) {
        Set one = make({bit});
        EXPECT_EQ(bitset_first_set(one.get()), bit);
        EXPECT_EQ(bitset_next_set(one.get(), bit + 1), -1);
    }
    // bits beyond nbits are never reported, whatever the fill
    Set inv = make({}, 32, true);
    // A 32-bit inverted set with bit 0 cleared has bits 1 to 31 set inside nbits and ones from the
    // fill beyond. The search stops at nbits, so from 32 it finds nothing.
    bitset_set(inv.get(), 0, 0);
    EXPECT_EQ(bitset_next_set(inv.get(), 31), 31);
    EXPECT_EQ(bitset_next_set(inv.get(), 32), -1);
    Set empty(bitset_new(0));
    EXPECT_EQ(bitset_first_set(empty.get()), -1);
}

TEST(Bitset, EqualComparesStoredAndFill)
{
    Set a = make({1, 5}, 64), b = make({1, 5}, 128);
    // Equality compares logical bits, so a 64-bit and a 128-bit set with the same bits and fill
    // are equal either way round.
    EXPECT_EQ(bitset_equal(a.get(), b.get()), 1);
    EXPECT_EQ(bitset_equal(b.get(), a.get()), 1);
    bitset_set(b.get(), 100, 1);
    EXPECT_EQ(bitset_equal(a.get(), b.get()), 0);

    Set c = make({7}, 64, true), d = make({7}, 256, true);
    EXPECT_EQ(bitset_equal(c.get(), d.get()), 1);
    Set e = make({}, 64, false);
    bitset_set(e.get(), 7, 0);
    EXPECT_EQ(bitset_equal(c.get(), e.get()), 0); // differ only by fill
}

// Model check of the binary operations: every combination of sizes and fills
// against a plain bit-by-bit evaluation.
TEST(Bitset, BinaryOperationsMatchBitwiseModel)
{
    using OpFn = e_Bitset *(*)(e_Bitset *, const e_Bitset *);
    // bitset_copy returns a success flag; its table entry wraps it in a lambda that returns the
    // destination, matching the other operations.
    struct {
        OpFn fn;
        int (*model)(int, int);
        const char *name;
    } ops[] = {
        {bitset_and, [](int x, int y) { return x & y; }, "and"},
        {bitset_or, [](int x, int y) { return x | y; }, "or"},
        {bitset_xor, [](int x, int y) { return x ^ y; }, "xor"},
        {[](e_Bitset *d, const e_Bitset *s) { return bitset_copy(d, s) ? d : nullptr; },
         [](int, int y) { return y; }, "copy"},
    };
    for (auto &op : ops)
        for (int dsize : {32, 128})
            for (int ssize : {32, 128})
                for (bool dinv : {false, true})
                    for (bool sinv : {false, true}) {
                        // 127 % dsize puts a bit at the last stored position: 31 for a 32-bit set,
                        // 127 for a 128-bit one. Likewise 100 % ssize gives 4 or 100.
                        Set d = make({0, 33, 70, 127 % dsize}, dsize, dinv);
                        Set s = make({0, 34, 71, 100 % ssize}, ssize, sinv);
                        // Snapshots are taken before the call because the operation overwrites d
                        // in place.
                        std::vector<int> dv = bits_of(d.get()), sv = bits_of(s.get());
                        ASSERT_EQ(op.fn(d.get(), s.get()), d.get());
                        std::vector<int> got = bits_of(d.get());
                        for (size_t i = 0; i < got.size(); i++)
                            ASSERT_EQ(got[i], op.model(dv[i], sv[i]))
                                << op.name << " bit " << i << " d" << dsize << (dinv ? "~" : "") << " s"
                                << ssize << (sinv ? "~" : "");
                        // The result grows to at least the source's width.
                        EXPECT_GE(d->nbits, s->nbits);
                    }
}

TEST(Bitset, NotCloneClear)
{
    Set s = make({2, 90});
    Set c(bitset_clone(s.get()));
    ASSERT_TRUE(c);
    // The clone owns its own word buffer, so inverting it below leaves s as it was.
    EXPECT_NE(c->data, s->data);
    EXPECT_EQ(c->nbits, s->nbits);
    EXPECT_EQ(bitset_equal(c.get(), s.get()), 1);
    EXPECT_EQ(bitset_not(c.get()), c.get());
    EXPECT_EQ(bitset_get(c.get(), 2), 0);
    EXPECT_EQ(bitset_get(c.get(), 3), 1);
    // After bitset_not the fill is ones, so far bits read 1. bitset_clear resets the fill too, so
    // they read 0 again.
    EXPECT_EQ(bitset_get(c.get(), 9999), 1);
    bitset_clear(c.get());
    EXPECT_FALSE(bitset_any(c.get()));
    EXPECT_EQ(bitset_get(c.get(), 9999), 0);
    EXPECT_EQ(bitset_equal(s.get(), make({2, 90}).get()), 1); // the original is untouched
}

TEST(Bitset, WordsLength)
{
    struct {
        std::vector<int> bits;
        int bytes;
    } cases[] = {{{}, 4}, {{0}, 4}, {{31}, 4}, {{40}, 8}, {{3, 200}, 28}};
    for (const auto &c : cases) {
        Set s(bitset_new(0));
        for (int b : c.bits)
            bitset_set(s.get(), b, 1);
        const uint32_t *data = nullptr;
        int bytes = 0;
        bitset_words(s.get(), &data, &bytes);
        EXPECT_EQ(data, s->data);
        EXPECT_EQ(bytes, c.bytes);
    }
    Set s = make({40});
    // 40 is 32 + 8.
    EXPECT_EQ(s->data[1], 1u << 8); // bit 40 is bit 8 of word 1
}

} // namespace
