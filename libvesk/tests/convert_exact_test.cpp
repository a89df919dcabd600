// The converters that e_convert_fn hands out take shortcuts (double instead of
// extended precision, clamps instead of branches). Whatever they do, they must give
// the very bytes of the reference arithmetic: every pair, scaled and unscaled, over
// the values where shortcuts go wrong and over a fixed-seed random sweep.
#include "vesk/e_sample.h"
#include "vesk/e_sample_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr e_SampleType kBases[] = {
    E_SAMPLE_FLOAT32, E_SAMPLE_FLOAT64, E_SAMPLE_UINT8, E_SAMPLE_UINT16, E_SAMPLE_UINT32,
    E_SAMPLE_UINT64,  E_SAMPLE_INT8,    E_SAMPLE_INT16, E_SAMPLE_INT32,  E_SAMPLE_INT64,
};

size_t size_of(e_SampleType t) { return size_t((t & 0xFF) / 8); }

// Values that matter to one type or another, as long double (wide enough for all).
std::vector<long double> edge_values() {
    const long double p63 = std::ldexp(1.0L, 63), p64 = std::ldexp(1.0L, 64);
    const long double p31 = std::ldexp(1.0L, 31), p32 = std::ldexp(1.0L, 32);
    std::vector<long double> v = {
        0, 1, -1, 2, 3, 5, 65, 4097, 127, 128, -128, -129, 255, 256, 32767, 32768, -32768,
        -32769, 65535, 65536, p31 - 1, p31, -p31, -p31 - 1, p32 - 1, p32, 16777215, 16777216,
        16777217, std::ldexp(1.0L, 53) + 1, p63 - 1, p63, -p63, p64 - 1,
        // ties and near-ties
        0.5L, 1.5L, 2.5L, -0.5L, -1.5L, -2.5L, 2.7L, 127.5L, 128.5L, -128.5L, 32767.5L, 32768.5L,
        -32768.5L, 65535.5L, 8388607.5L, 0.49999997L, 0.1L, 1e30L, -1e30L, 1e-40L,
    };
    // Neighbours of the powers of two where the integer ranges end, as float and double.
    for (long double p : {p31, p32, p63, p64, -p63, -p31}) {
        v.push_back(std::nextafter(float(p), 0.0f));
        v.push_back(std::nextafter(float(p), 2 * float(p)));
        v.push_back(std::nextafter(double(p), 0.0));
        v.push_back(std::nextafter(double(p), 2 * double(p)));
    }
    return v;
}

template <class S>
void add_value(std::vector<S> &out, long double x) {
    if constexpr (std::is_floating_point_v<S>) {
        out.push_back(static_cast<S>(x));
    } else {
        if (x != std::trunc(x)) return;
        if (x < static_cast<long double>(std::numeric_limits<S>::min())) return;
        if (x > static_cast<long double>(std::numeric_limits<S>::max())) return;
        out.push_back(static_cast<S>(x));
    }
}

template <class S>
std::vector<uint8_t> edge_bytes() {
    using L = std::numeric_limits<S>;
    std::vector<S> v;
    for (long double x : edge_values()) add_value(v, x);
    v.push_back(L::min());
    v.push_back(L::max());
    v.push_back(L::lowest());
    if constexpr (std::is_floating_point_v<S>) {
        v.push_back(-S(0));
        v.push_back(L::infinity());
        v.push_back(-L::infinity());
        v.push_back(L::quiet_NaN());
        v.push_back(-L::quiet_NaN());
        v.push_back(L::denorm_min());
        v.push_back(-L::denorm_min());
        v.push_back(static_cast<S>(std::numeric_limits<float>::min()));
        v.push_back(static_cast<S>(std::numeric_limits<float>::max()));
        v.push_back(static_cast<S>(-std::numeric_limits<float>::max()));
    } else {
        v.push_back(L::max() - 1);
        v.push_back(L::min() + 1);
    }
    std::vector<uint8_t> bytes(v.size() * sizeof(S));
    std::memcpy(bytes.data(), v.data(), bytes.size());
    return bytes;
}

std::vector<uint8_t> edge_bytes_of(e_SampleType t) {
    switch (t) {
    case E_SAMPLE_FLOAT32: return edge_bytes<float>();
    case E_SAMPLE_FLOAT64: return edge_bytes<double>();
    case E_SAMPLE_UINT8: return edge_bytes<uint8_t>();
    case E_SAMPLE_UINT16: return edge_bytes<uint16_t>();
    case E_SAMPLE_UINT32: return edge_bytes<uint32_t>();
    case E_SAMPLE_UINT64: return edge_bytes<uint64_t>();
    case E_SAMPLE_INT8: return edge_bytes<int8_t>();
    case E_SAMPLE_INT16: return edge_bytes<int16_t>();
    case E_SAMPLE_INT32: return edge_bytes<int32_t>();
    default: return edge_bytes<int64_t>();
    }
}

struct Scaling {
    float scale, offset;
};

// 1 and 0 is the identity; the rest scale. The last two are built so that
// offset + scale * x is exact in 64 bits but sits just above a midpoint between
// two floats, which rounding to 53 bits first would turn into a tie: 4097 * 16773121
// is 2^36 + 1, 65 * 16519105 is 2^30 + 1.
const Scaling kScalings[] = {
    {1, 0},           {1, -0.0f},        {2, 0.5f},       {2, 0},
    {0.5f, 0},        {1, 0.5f},         {1, -0.5f},      {1, 2},
    {-1, 0},          {0.000305f, -1.25f}, {3, 0.1f},     {1e-3f, 0},
    {1e10f, 0},       {0x1p-24f, 1},     {0, 0},          {-0.0f, 1},
    {1e-45f, 0},      {65536, 0},        {0x1p40f, -3},   {1, 0.49999997f},
    {NAN, 0},         {1, NAN},          {INFINITY, 0},   {1, -INFINITY},
    {0x1p-126f, 0},   {1e-30f, 1e-38f},
    {16773121 * 0x1p-60f, 1}, {16519105 * 0x1p-54f, 1},
};

std::string describe(e_SampleType s, e_SampleType d, float scale, float offset, size_t i,
                     const std::vector<uint8_t> &src) {
    std::string bytes;
    char b[4];
    for (size_t k = 0; k < size_of(s); ++k) {
        std::snprintf(b, sizeof b, "%02x", src[i * size_of(s) + k]);
        bytes += b;
    }
    char how[96];
    std::snprintf(how, sizeof how, " scale %a offset %a sample %zu bytes ", double(scale),
                  double(offset), i);
    return std::string(e_sample_type_name(s)) + " -> " + e_sample_type_name(d) + how + bytes;
}

// Runs both converters over src and reports the first sample that differs.
void expect_same(e_SampleType s, e_SampleType d, const std::vector<uint8_t> &src, float scale,
                 float offset) {
    const size_t n = src.size() / size_of(s);
    std::vector<uint8_t> fast(n * size_of(d) + 1, 0xA5), ref(n * size_of(d) + 1, 0xA5);
    const e_Converter f = e_convert_fn(s, d), r = e_convert_reference_fn(s, d);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(f(nullptr, src.data(), fast.data(), n, scale, offset), fast.data());
    ASSERT_EQ(r(nullptr, src.data(), ref.data(), n, scale, offset), ref.data());
    if (fast == ref) return;
    for (size_t i = 0; i < n; ++i)
        if (std::memcmp(&fast[i * size_of(d)], &ref[i * size_of(d)], size_of(d))) {
            ADD_FAILURE() << describe(s, d, scale, offset, i, src);
            return;
        }
    ADD_FAILURE() << "bytes past the end written, " << e_sample_type_name(s) << " -> "
                  << e_sample_type_name(d);
}

TEST(ConvertExact, EveryPairOverEdgeValues) {
    for (e_SampleType s : kBases) {
        const std::vector<uint8_t> src = edge_bytes_of(s);
        for (e_SampleType d : kBases)
            for (const Scaling &sc : kScalings) expect_same(s, d, src, sc.scale, sc.offset);
    }
}

// Random samples and scalings: half raw bit patterns (every exponent, NaNs included),
// half of the size real channels have.
TEST(ConvertExact, EveryPairOverRandomSweep) {
    std::mt19937_64 rng(0x5eed1234u);
    std::uniform_real_distribution<float> moderate(-40000.0f, 40000.0f);
    auto random_float = [&](bool raw) {
        if (raw) {
            const uint32_t bits = static_cast<uint32_t>(rng());
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return f;
        }
        return moderate(rng) / float(1u << (rng() % 16));
    };
    constexpr size_t kSamples = 700;  // not a multiple of any block size
    for (e_SampleType s : kBases)
        for (e_SampleType d : kBases)
            for (int round = 0; round < 12; ++round) {
                std::vector<uint8_t> src(kSamples * size_of(s));
                for (size_t i = 0; i < kSamples; ++i) {
                    uint8_t *p = &src[i * size_of(s)];
                    const bool raw = (rng() & 1) != 0;
                    if (s == E_SAMPLE_FLOAT32) {
                        const float f = random_float(raw);
                        std::memcpy(p, &f, 4);
                    } else if (s == E_SAMPLE_FLOAT64) {
                        const double v = raw ? 0.0 : double(random_float(false)) * (1 + 0x1p-40);
                        const uint64_t bits = rng();
                        std::memcpy(p, raw ? static_cast<const void *>(&bits) : &v, 8);
                    } else {
                        uint64_t bits = rng();
                        if (!raw) bits >>= rng() % 64;  // small magnitudes too
                        std::memcpy(p, &bits, size_of(s));
                    }
                }
                const bool identity = round == 0;
                const float scale = identity ? 1.0f : random_float(round % 3 == 0);
                const float offset = identity ? 0.0f : random_float(round % 4 == 0);
                expect_same(s, d, src, scale, offset);
            }
}

// Offsets and samples whose bits lie from just inside to just outside one 53-bit
// window with the product: where a sum stops being exact in double.
TEST(ConvertExact, SumsAtTheEdgeOfDoublePrecision) {
    const float scales[] = {1.0f + 0x1p-23f, 3.0f, 0.000305f, 1.0f};
    for (float scale : scales)
        for (int k = -64; k <= 64; k += 3)
            for (int e = -48; e <= 48; e += 5) {
                std::vector<float> x;
                for (uint32_t j : {1u, 3u, 0x7FFFFFu, 0x400001u, 0x555555u})
                    x.push_back(std::ldexp(1.0f + float(j) * 0x1p-23f, e) * (j & 2 ? -1.0f : 1.0f));
                x.push_back(std::ldexp(1.0f, e + 7));
                std::vector<uint8_t> src(x.size() * 4);
                std::memcpy(src.data(), x.data(), src.size());
                const float offset = std::ldexp(1.0f + 0x1p-22f, k);
                for (e_SampleType d : kBases) {
                    expect_same(E_SAMPLE_FLOAT32, d, src, scale, offset);
                    expect_same(E_SAMPLE_FLOAT32, d, src, scale, -offset);
                }
            }
    for (e_SampleType s : {E_SAMPLE_INT8, E_SAMPLE_UINT16, E_SAMPLE_INT16, E_SAMPLE_INT32, E_SAMPLE_UINT32}) {
        const std::vector<uint8_t> src = edge_bytes_of(s);
        for (float scale : scales)
            for (int k = -64; k <= 64; ++k)
                for (e_SampleType d : kBases)
                    expect_same(s, d, src, scale, std::ldexp(1.0f + 0x1p-22f, k));
    }
}

// A converter may be run in place (same-sized types); a block that has to be redone
// the long way must still see its own source.
TEST(ConvertExact, InPlaceMatchesOutOfPlace) {
    const e_SampleType pairs[][2] = {
        {E_SAMPLE_INT16, E_SAMPLE_INT16}, {E_SAMPLE_UINT16, E_SAMPLE_INT16},
        {E_SAMPLE_FLOAT32, E_SAMPLE_INT32}, {E_SAMPLE_FLOAT32, E_SAMPLE_UINT32},
        {E_SAMPLE_FLOAT32, E_SAMPLE_FLOAT32}, {E_SAMPLE_UINT8, E_SAMPLE_INT8},
        {E_SAMPLE_UINT64, E_SAMPLE_INT64},
    };
    for (const auto &p : pairs)
        for (const Scaling &sc : kScalings) {
            const std::vector<uint8_t> src = edge_bytes_of(p[0]);
            const size_t n = src.size() / size_of(p[0]);
            std::vector<uint8_t> ref(src.size()), inplace = src;
            e_convert_reference_fn(p[0], p[1])(nullptr, src.data(), ref.data(), n, sc.scale, sc.offset);
            e_convert_fn(p[0], p[1])(nullptr, inplace.data(), inplace.data(), n, sc.scale, sc.offset);
            EXPECT_EQ(inplace, ref) << e_sample_type_name(p[0]) << " -> " << e_sample_type_name(p[1])
                                    << " scale " << sc.scale << " offset " << sc.offset;
        }
}

// The value built to sit just above a float midpoint: the long way gives the float
// above it; a sum rounded to double first would tie down to 1.
TEST(ConvertExact, SumJustAboveAFloatMidpointRoundsUp) {
    const int16_t x = 4097;
    float out = 0;
    e_convert(nullptr, &x, E_SAMPLE_INT16, &out, E_SAMPLE_FLOAT32, 1, 16773121 * 0x1p-60f, 1.0f);
    EXPECT_EQ(out, 1.0f + 0x1p-23f);
}

}  // namespace
