// Typed sample buffers: reversal finding with hysteresis across blocks, change recording,
// and gathering values by index (kept values of earlier blocks included), for every base
// sample type.
#include "vesk/e_yubdm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Deleter that lets std::unique_ptr release a sample buffer through e_yub_sample_buf_free, so
// every buffer made by a test is released when it leaves scope, even after a failed ASSERT.
struct BufFree {
    void operator()(e_YubSampleBuf *b) const { e_yub_sample_buf_free(b); }
};
using Buf = std::unique_ptr<e_YubSampleBuf, BufFree>;

// Every buffer here is created with a null first argument. In these tests mode 0 finds reversals,
// while modes 1 and 2 record changes.
Buf make(e_SampleType t, double hyst, int mode) { return Buf(e_yub_sample_buf_new(nullptr, t, hyst, mode)); }

// Converts each double with a plain T(d) cast. The case values are small non-negative whole
// numbers, so they survive the cast to every integer type, uint8_t and int8_t included.
template <class T>
std::vector<T> cast(const std::vector<double> &v) {
    std::vector<T> out;
    for (double d : v)
        out.push_back(T(d));
    return out;
}

// Runs blocks through process and gather; the recorded indices per block and the
// gathered values (as doubles).
template <class T>
void run_blocks(e_YubSampleBuf *b, const std::vector<std::vector<double>> &blocks, std::vector<std::vector<int>> &idx,
                std::vector<double> &values) {
    // Blocks go through one buffer in order, so what the buffer carries between them (state, kept
    // values) links one block to the next.
    for (const auto &blk : blocks) {
        std::vector<T> x = cast<T>(blk);
        // The output has room for one element more than the block's own samples.
        std::vector<T> out(x.size() + 1);
        uint32_t n = b->process(b, x.data(), uint32_t(x.size()), out.data());
        idx.emplace_back(b->indices, b->indices + n);
        std::vector<T> gathered(n + 1);
        // Passes the buffer's cur, peak and valley to gather in that order; gather then refreshes
        // kept from them, as GatherTakesKeptValuesForNegativeIndices traces.
        const int32_t three[3] = {b->cur, b->peak, b->valley};
        // gather must reproduce from the indices alone exactly what process wrote into out,
        // including negative indices that read kept values of earlier blocks.
        b->gather(x.data(), gathered.data(), b->indices, n, b->kept, three);
        for (uint32_t k = 0; k < n; ++k) {
            EXPECT_EQ(out[k], gathered[k]) << "process and gather disagree at " << k;
            values.push_back(double(gathered[k]));
        }
    }
}

// Pairs a type code with the reversals_of instantiation for that C++ type. The code only labels
// the trace, because reversals_of works out its own code.
struct TypeCase {
    e_SampleType type;
    std::vector<std::vector<int>> (*reversals)(const std::vector<std::vector<double>> &, double,
                                               std::vector<double> &, int &);
};

template <class T>
std::vector<std::vector<int>> reversals_of(const std::vector<std::vector<double>> &blocks, double hyst,
                                           std::vector<double> &values, int &state) {
    // Float types map to 32 or 64; integers map to 0x100 (unsigned) or 0x300 (signed) plus their
    // bit width. For example, uint16_t gives 0x100+16 = 272 and int64_t gives 0x300+64 = 832,
    // matching the table above.
    e_SampleType t = std::is_floating_point_v<T> ? (sizeof(T) == 4 ? 32 : 64)
                                                 : (std::is_signed_v<T> ? 0x300 : 0x100) + int(8 * sizeof(T));
    Buf b = make(t, hyst, 0);
    std::vector<std::vector<int>> idx;
    // Without a buffer it records a failure and returns no indices, so the caller's comparison
    // fails as well.
    if (!b) {
        ADD_FAILURE() << "no buffer for " << t;
        return idx;
    }
    run_blocks<T>(b.get(), blocks, idx, values);
    // The caller starts state at -1, so a test can tell that this line ran.
    state = b->state;
    return idx;
}

TEST(SampleBuf, ReversalsForEveryType) {
    const TypeCase types[] = {
        {32, reversals_of<float>},     {64, reversals_of<double>},   {264, reversals_of<uint8_t>},
        {272, reversals_of<uint16_t>}, {288, reversals_of<uint32_t>}, {320, reversals_of<uint64_t>},
        {776, reversals_of<int8_t>},   {784, reversals_of<int16_t>}, {800, reversals_of<int32_t>},
        {832, reversals_of<int64_t>},
    };
    // A negative index names a value kept from an earlier block. For instance, in "peak confirmed
    // in the next block", 0 then 20 confirms the valley at index 0. In the next block the drop to
    // 5 (15 more than the hysteresis) confirms the peak 20, which is reported as -2, that is
    // kept[1]. A rise of exactly the hysteresis, 0 to 10 with 10, confirms nothing. After a
    // confirmed peak the state is 2, and after a confirmed valley it is 1.
    const struct {
        const char *what;
        std::vector<std::vector<double>> blocks;
        double hyst;
        std::vector<std::vector<int>> indices;
        std::vector<double> values;
        int state;
    } cases[] = {
        {"valley then peak", {{0, 20, 15, 5}}, 10, {{0, 1}}, {0, 20}, 2},
        {"hysteresis not exceeded", {{0, 10, 0, 10}}, 10, {{}}, {}, 3},
        {"a new low moves the valley", {{10, 5, 2, 30}}, 10, {{2}}, {2}, 1},
        {"peak confirmed in the next block keeps its value", {{0, 20}, {15, 5}}, 10, {{0}, {-2}}, {0, 20}, 2},
        {"valley pending across two blocks", {{40, 10}, {5}, {30}}, 10, {{0}, {}, {-3}}, {40, 5}, 1},
    };
    for (const auto &t : types) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + " type " + std::to_string(t.type));
            std::vector<double> values;
            int state = -1;
            EXPECT_EQ(t.reversals(c.blocks, c.hyst, values, state), c.indices);
            EXPECT_EQ(values, c.values);
            EXPECT_EQ(state, c.state);
        }
    }
}

// A rise from 0 to 2 exceeds 1 and confirms the valley at 0. The fall from 2 to 0.5 (1.5) confirms
// the peak at 1.
TEST(SampleBuf, FloatHysteresisOfOne) {
    Buf b = make(32, 1.0, 0);
    ASSERT_TRUE(b);
    const float x[] = {0, 2, 1.5f, 0.5f};
    float out[4] = {};
    ASSERT_EQ(b->process(b.get(), x, 4, out), 2u);
    EXPECT_EQ(b->indices[0], 0);
    EXPECT_EQ(b->indices[1], 1);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 2.0f);
    EXPECT_EQ(b->state, 2);  // seeking a valley
}

// The jumps between INT64_MIN and INT64_MAX are larger than int64_t can hold, yet both reversals
// must still be found with their exact values.
TEST(SampleBuf, ExtremesDoNotOverflow) {
    Buf b = make(832, 0.0, 0);
    const int64_t x[] = {INT64_MIN, INT64_MAX, INT64_MIN};
    int64_t out[3];
    ASSERT_EQ(b->process(b.get(), x, 3, out), 2u);
    EXPECT_EQ(out[0], INT64_MIN);
    EXPECT_EQ(out[1], INT64_MAX);
    Buf u = make(320, 1e30, 0);  // saturates to the largest hysteresis: nothing is ever confirmed
    const uint64_t y[] = {0, UINT64_MAX, 0};
    EXPECT_EQ(u->process(u.get(), y, 3, nullptr), 0u);
}

// Hysteresis is cut toward zero for integers (2.7 to 2, -2.7 to -2) and clamped to the type's
// range (-5 to 0 and 300 to 255 for uint8_t). NaN becomes 0.
TEST(SampleBuf, HysteresisIsConvertedToTheType) {
    const struct {
        e_SampleType type;
        double hyst;
        int64_t want;
    } cases[] = {{784, 2.7, 2}, {784, -2.7, -2}, {264, -5, 0}, {264, 300, 255}, {800, std::nan(""), 0}};
    for (const auto &c : cases) {
        Buf b = make(c.type, c.hyst, 0);
        ASSERT_TRUE(b);
        // Signed codes (0x300 plus width) have the 0x200 bit set, so they are read through the i64
        // member and unsigned codes through u64.
        int64_t got = (c.type & 0x200) ? b->hyst.i64 : int64_t(b->hyst.u64);
        EXPECT_EQ(got, c.want) << c.type << " " << c.hyst;
    }
    Buf f = make(32, 0.25, 0);
    EXPECT_EQ(f->hyst.f32, 0.25f);
}

// In mode 1, {5,5,6,6,5} changes at 2 (5 to 6) and at 4 (6 to 5). Mode 2 also records index 0,
// even when the first sample is 0.
TEST(SampleBuf, ChangeModes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char *what;
        int mode;
        std::vector<std::vector<float>> blocks;
        std::vector<std::vector<int>> indices;
    } cases[] = {
        {"mode 1: the first sample is not a change", 1, {{5, 5, 6, 6, 5}}, {{2, 4}}},
        {"mode 2: the first sample always counts", 2, {{5, 5, 6, 6, 5}}, {{0, 2, 4}}},
        {"mode 2 with a first zero", 2, {{0, 0}}, {{0}}},
        {"the previous value carries over", 1, {{1, 2}, {2, 3}, {3}}, {{1}, {1}, {}}},
        {"NaN always differs", 1, {{nan, nan, 1}}, {{0, 1, 2}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Buf b = make(32, 0, c.mode);
        std::vector<std::vector<int>> got;
        for (const auto &blk : c.blocks) {
            std::vector<float> out(blk.size());
            uint32_t n = b->process(b.get(), blk.data(), uint32_t(blk.size()), out.data());
            got.emplace_back(b->indices, b->indices + n);
            for (uint32_t k = 0; k < n; ++k) {
                // Each output holds the block sample at its recorded index. NaN is matched by
                // isnan because NaN == NaN is false.
                float want = blk[size_t(b->indices[k])];
                EXPECT_TRUE(out[k] == want || (std::isnan(out[k]) && std::isnan(want)));
            }
        }
        EXPECT_EQ(got, c.indices);
    }
    // The record-changes operation is reachable on its own too.
    Buf i = make(784, 0, 1);
    const int16_t x[] = {1, 1, -1};
    // With the int16 samples {1,1,-1}, only index 2 differs from the value before it.
    EXPECT_EQ(i->record_changes(i.get(), x, 3, nullptr), 1u);
    EXPECT_EQ(i->indices[0], 2);
}

TEST(SampleBuf, GatherTakesKeptValuesForNegativeIndices) {
    Buf b = make(784, 0, 0);
    const int16_t x[] = {10, 11, 12};
    b->kept[0] = 7;
    b->kept[1] = 8;
    // Negative index -k reads kept[k-1] as it was before the call: -1 gives 7, -2 gives 8 and -3
    // gives -9. Afterwards kept[j] is x[three[j]] for an index of 0 or more, or an old kept value
    // otherwise. So three {1,-3,2} yields {11, -9, 12}.
    b->kept[2] = uint16_t(-9);
    const int32_t idx[] = {2, -1, -2, -3, 0};
    int16_t out[5];
    const int32_t three[3] = {1, -3, 2};
    b->gather(x, out, idx, 5, b->kept, three);
    EXPECT_EQ(std::vector<int16_t>(out, out + 5), (std::vector<int16_t>{12, 7, 8, -9, 10}));
    int16_t k[3];
    for (int j = 0; j < 3; ++j)
        memcpy(&k[j], &b->kept[j], 2);
    EXPECT_EQ(std::vector<int16_t>(k, k + 3), (std::vector<int16_t>{11, -9, 12}));
}

TEST(SampleBuf, OnlyBaseTypes) {
    // Codes other than the base sample types get no buffer.
    for (e_SampleType t : {0, 16, 8464, 0x200 + 16, 1000})
        EXPECT_EQ(e_yub_sample_buf_new(nullptr, t, 0, 0), nullptr) << t;
}

// Integer limits are compared as floats, so 2^32-1, 2^31-1 and 2^63-1 round up to the next power
// of two, and the table writes those powers. Code 16 yields 0 for both limits.
TEST(SampleTypeRange, Limits) {
    const struct {
        e_SampleType t;
        float lo, hi;
    } cases[] = {
        {32, -INFINITY, INFINITY}, {64, -INFINITY, INFINITY}, {264, 0, 255}, {272, 0, 65535},
        {288, 0, 4294967296.0f}, {320, 0, 18446744073709551616.0f}, {776, -128, 127}, {784, -32768, 32767},
        {800, -2147483648.0f, 2147483648.0f}, {832, -9223372036854775808.0f, 9223372036854775808.0f},
        {8464, 0, 65535},  // the byte-order part is not looked at
        {16, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(e_yub_type_min(c.t), c.lo) << c.t;
        EXPECT_EQ(e_yub_type_max(c.t), c.hi) << c.t;
    }
}

} // namespace
