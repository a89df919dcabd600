/*
 * Tests the sample-type codes and the converters between them. Names and parses must round-trip
 * for ten base kinds times five byte orders, and only pairs of base codes get a converter.
 * e_convert must truncate on identity, round ties to even when scaled, round through single
 * precision, saturate integers and turn NaN into zero. The helpers store, load, same and show
 * carry one sample of any type through long double, int64 or uint64 values, and run pushes one
 * such sample through e_convert and checks the bytes around it.
 */
#include "vesk/e_sample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// The ten codes without byte-order bits, which are the only codes ConvertFn and EveryPair expect
// to have converters.
constexpr e_SampleType kBases[] = {
    E_SAMPLE_FLOAT32, E_SAMPLE_FLOAT64, E_SAMPLE_UINT8, E_SAMPLE_UINT16, E_SAMPLE_UINT32,
    E_SAMPLE_UINT64,  E_SAMPLE_INT8,    E_SAMPLE_INT16, E_SAMPLE_INT32,  E_SAMPLE_INT64,
};

// The byte width comes from the low eight bits; for example uint16 is 272 (0x110) in the parse
// table, 0x110 & 0xFF is 16, and that gives 2 bytes.
size_t size_of(e_SampleType t) { return size_t((t & 0xFF) / 8); }

TEST(SampleTypeName, AllFiftyCodesRoundTrip) {
    const int orders[] = {0, 0x1000, 0x2000, 0x5000, 0x6000};
    const char *suffixes[] = {"", "_be", "_le", "_be_rev", "_le_rev"};
    const char *bases[] = {"float32", "float64", "uint8", "uint16", "uint32",
                           "uint64",  "int8",    "int16", "int32",  "int64"};
    int valid = 0;
    for (int b = 0; b < 10; ++b)
        for (int o = 0; o < 5; ++o) {
            // For example int32 is 800 (0x320) and int32_be_rev is 0x320 + 0x5000 = 0x5320, which
            // is 21280 in the parse table.
            const e_SampleType code = kBases[b] + orders[o];
            const char *name = e_sample_type_name(code);
            ASSERT_NE(name, nullptr) << code;
            EXPECT_EQ(std::string(name), std::string(bases[b]) + suffixes[o]);
            EXPECT_EQ(e_sample_type_parse(name), code) << name;
            ++valid;
        }
    // Nothing else in the 16-bit code space has a name.
    int named = 0;
    // The scan runs from -1 to 0x10000 inclusive, so one value beyond each end of the 16-bit space
    // is checked as well.
    for (int code = -1; code <= 0x10000; ++code)
        if (e_sample_type_name(code)) ++named;
    EXPECT_EQ(named, valid);
    // 16 has a width but kind bits 0, the float kind, and a 16-bit float has no name ("float16"
    // also fails to parse below).
    EXPECT_EQ(e_sample_type_name(16), nullptr);
    EXPECT_EQ(e_sample_type_name(0x3000 + 32), nullptr);
    EXPECT_EQ(e_sample_type_name(0x10000 + 32), nullptr);
}

TEST(SampleTypeParse, Names) {
    // Expected codes combine order bits, kind bits and width: "int" gives 800 = 0x320, so a
    // missing width means 32, and "u16" gives 0x110 = 272. "uint8_le_rev" gives 0x6000 + 0x108 =
    // 24840. A 0 means the name is rejected.
    const struct {
        const char *name;
        e_SampleType code;
    } cases[] = {
        {"float32", 32},        {"float", 32},          {"f64", 64},
        {"int", 800},           {"u16", 272},           {"uint16", 272},
        {"uint16_le", 8464},    {"int32_be_rev", 21280}, {"uint8_le_rev", 24840},
        {"ixyz64_be", 4928},    // only the first letter decides the kind
        {"uint0016", 272},      // a decimal number, leading zeros included
        {"uint12", 0},          {"float16", 0},         {"Float32", 0},
        {"uint16_xx", 0},       {"uint16_be_", 0},      {"uint16_be_rev_", 0},
        {"uint16_le_revx", 0},  {"x16", 0},             {"16", 0},
        {"", 0},                {"_be", 0},             {"uint256", 0},
        {"uint99999999999999999999", 0},                {"int 16", 0},
        {"uint-16", 0},         {"abcdefghijklmnopq16", 0},  // word longer than 15 letters
        {"uint16 ", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(e_sample_type_parse(c.name), c.code) << c.name;
    // A null name is rejected like any unknown one, with 0.
    EXPECT_EQ(e_sample_type_parse(nullptr), 0);
}

TEST(ConvertFn, OnlyBasePairsHaveConverters) {
    for (e_SampleType s : kBases)
        for (e_SampleType d : kBases) EXPECT_NE(e_convert_fn(s, d), nullptr) << s << "->" << d;
    // Byte-order variants such as uint16_le (8464) get no converter as source or destination, and
    // neither does a code with no kind (16) or code 0.
    EXPECT_EQ(e_convert_fn(8464, E_SAMPLE_UINT16), nullptr);
    EXPECT_EQ(e_convert_fn(E_SAMPLE_UINT16, 8464), nullptr);
    EXPECT_EQ(e_convert_fn(16, E_SAMPLE_INT16), nullptr);
    EXPECT_EQ(e_convert_fn(0, 0), nullptr);

    // dst starts at 7 so that any write by a refused conversion would show.
    int16_t dst[2] = {7, 7};
    const uint16_t src[2] = {1, 2};
    // With no converter for uint16_le, e_convert returns nullptr before it touches the
    // destination.
    EXPECT_EQ(e_convert(nullptr, src, 8464, dst, E_SAMPLE_INT16, 2, 1, 0), nullptr);
    EXPECT_EQ(dst[0], 7);  // untouched
}

// One sample through e_convert; the value is given and read back as long double /
// int64 / uint64 so that a single table covers every pair.
struct Sample {
    e_SampleType type;
    long double f;  // for float types
    int64_t i;      // for signed types
    uint64_t u;     // for unsigned types
};

// Each maker fills only the field for its kind and zeroes the others, so same and show can read
// one field by kind.
Sample F32(float v) { return {E_SAMPLE_FLOAT32, v, 0, 0}; }
Sample F64(double v) { return {E_SAMPLE_FLOAT64, v, 0, 0}; }
Sample I(e_SampleType t, int64_t v) { return {t, 0, v, 0}; }
Sample U(e_SampleType t, uint64_t v) { return {t, 0, 0, v}; }

// The caller's buffer must be aligned and large enough for the type; the integer casts narrow the
// held value to the type's width.
void store(const Sample &s, void *p) {
    switch (s.type) {
    case E_SAMPLE_FLOAT32: *static_cast<float *>(p) = float(s.f); break;
    case E_SAMPLE_FLOAT64: *static_cast<double *>(p) = double(s.f); break;
    case E_SAMPLE_INT8: *static_cast<int8_t *>(p) = int8_t(s.i); break;
    case E_SAMPLE_INT16: *static_cast<int16_t *>(p) = int16_t(s.i); break;
    case E_SAMPLE_INT32: *static_cast<int32_t *>(p) = int32_t(s.i); break;
    case E_SAMPLE_INT64: *static_cast<int64_t *>(p) = s.i; break;
    case E_SAMPLE_UINT8: *static_cast<uint8_t *>(p) = uint8_t(s.u); break;
    case E_SAMPLE_UINT16: *static_cast<uint16_t *>(p) = uint16_t(s.u); break;
    case E_SAMPLE_UINT32: *static_cast<uint32_t *>(p) = uint32_t(s.u); break;
    case E_SAMPLE_UINT64: *static_cast<uint64_t *>(p) = s.u; break;
    }
}

// Any code outside the nine listed ones is read as uint64.
Sample load(e_SampleType t, const void *p) {
    switch (t) {
    case E_SAMPLE_FLOAT32: return F32(*static_cast<const float *>(p));
    case E_SAMPLE_FLOAT64: return F64(*static_cast<const double *>(p));
    case E_SAMPLE_INT8: return I(t, *static_cast<const int8_t *>(p));
    case E_SAMPLE_INT16: return I(t, *static_cast<const int16_t *>(p));
    case E_SAMPLE_INT32: return I(t, *static_cast<const int32_t *>(p));
    case E_SAMPLE_INT64: return I(t, *static_cast<const int64_t *>(p));
    case E_SAMPLE_UINT8: return U(t, *static_cast<const uint8_t *>(p));
    case E_SAMPLE_UINT16: return U(t, *static_cast<const uint16_t *>(p));
    case E_SAMPLE_UINT32: return U(t, *static_cast<const uint32_t *>(p));
    default: return U(t, *static_cast<const uint64_t *>(p));
    }
}

// The kind comes from bits 0xF00: 0 is float and 0x300 is signed, and anything else is compared as
// unsigned. Two NaNs count as equal so that NaN results can be expected.
bool same(const Sample &a, const Sample &b) {
    if (a.type != b.type) return false;
    switch (a.type & 0xF00) {
    case 0: return a.f == b.f || (std::isnan(a.f) && std::isnan(b.f));
    case 0x300: return a.i == b.i;
    default: return a.u == b.u;
    }
}

// The name is turned into a std::string, so only named types may be shown.
std::string show(const Sample &s) {
    std::string n = e_sample_type_name(s.type);
    switch (s.type & 0xF00) {
    case 0: return n + " " + std::to_string(double(s.f));
    case 0x300: return n + " " + std::to_string(s.i);
    default: return n + " " + std::to_string(s.u);
    }
}

struct Case {
    const char *what;
    Sample in;
    float scale, offset;
    Sample out;
};

void run(const Case &c) {
    // alignas(8) lets any of the ten types be stored or loaded through a pointer cast; src is
    // zeroed so unused bytes are defined.
    alignas(8) unsigned char src[8] = {}, dst[8];
    // The 0xA5 fill lets the loop at the end of run detect bytes written past the single
    // destination sample.
    std::memset(dst, 0xA5, sizeof dst);
    store(c.in, src);
    void *r = e_convert(nullptr, src, c.in.type, dst, c.out.type, 1, c.scale, c.offset);
    // When a destination is given, e_convert returns that same pointer.
    ASSERT_EQ(r, static_cast<void *>(dst)) << c.what;
    const Sample got = load(c.out.type, dst);
    EXPECT_TRUE(same(got, c.out)) << c.what << ": " << show(c.in) << " -> got " << show(got)
                                  << ", want " << show(c.out);
    // Nothing written past the one destination sample.
    for (size_t k = size_of(c.out.type); k < sizeof dst; ++k) EXPECT_EQ(dst[k], 0xA5) << c.what;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

TEST(Convert, RoundingTruncationAndTiesToEven) {
    // With scale 1 and offset 0 the value is truncated toward zero (2.7 gives 2, -2.7 gives -2).
    // Otherwise x*scale+offset rounds to nearest with ties to even: 2+0.5 gives 2, 3+0.5 gives 4,
    // 3*0.5 gives 2. An offset of -0.0 still counts as identity, and a NaN scale does not. For
    // "scaled via single precision", 16777217+2 = 16777219 lies halfway between the floats
    // 16777218 and 16777220, and the tie goes to the even 16777220.
    const Case cases[] = {
        {"identity truncates", F32(2.7f), 1, 0, I(E_SAMPLE_INT16, 2)},
        {"identity truncates negative", F32(-2.7f), 1, 0, I(E_SAMPLE_INT16, -2)},
        {"scaled rounds to nearest", F32(2.7f), 2, 0, I(E_SAMPLE_INT16, 5)},
        {"tie 2.5 to even", F32(2.0f), 1, 0.5f, I(E_SAMPLE_INT16, 2)},
        {"tie 3.5 to even", F32(3.0f), 1, 0.5f, I(E_SAMPLE_INT16, 4)},
        {"tie -2.5 to even", F32(-3.0f), 1, 0.5f, I(E_SAMPLE_INT16, -2)},
        {"tie 0.5 to even", U(E_SAMPLE_UINT8, 1), 0.5f, 0, U(E_SAMPLE_UINT8, 0)},
        {"tie 1.5 to even", U(E_SAMPLE_UINT8, 3), 0.5f, 0, U(E_SAMPLE_UINT8, 2)},
        {"negative zero offset is identity", F32(2.7f), 1, -0.0f, I(E_SAMPLE_INT16, 2)},
        {"NaN scale is not identity", F32(2.7f), kNaN, 0, I(E_SAMPLE_INT16, 0)},
        // The scaled value is rounded to single precision before the integer.
        {"scaled via single precision", I(E_SAMPLE_INT32, 16777217), 1, 2, I(E_SAMPLE_INT32, 16777220)},
        {"identity int32 exact", I(E_SAMPLE_INT32, 16777217), 1, 0, I(E_SAMPLE_INT32, 16777217)},
        {"identity int64 exact", I(E_SAMPLE_INT64, kI64Max), 1, 0, I(E_SAMPLE_INT64, kI64Max)},
        {"float64 first rounds to single", F64(16777217.0), 1, 0, I(E_SAMPLE_INT32, 16777216)},
        // In double arithmetic 2^53 + 1 would first become 2^53 and the sum 2^53 again.
        {"scaled to float64 in extended precision", I(E_SAMPLE_INT64, (int64_t(1) << 53) + 1), 1, 1,
         F64(double((int64_t(1) << 53) + 2))},
        {"scaled int16 to float32", I(E_SAMPLE_INT16, -1000), 0.5f, 10, F32(-490.0f)},
        {"identity int64 to float32 rounds", I(E_SAMPLE_INT64, 16777217), 1, 0, F32(16777216.0f)},
        {"float64 to float32 narrows", F64(0.1), 1, 0, F32(0.1f)},
        {"float32 to float64 widens", F32(0.1f), 1, 0, F64(double(0.1f))},
        {"uint64 source scaled via single", U(E_SAMPLE_UINT64, 16777217), 1, 0.25f, F64(16777216.25)},
    };
    for (const auto &c : cases) run(c);
}

TEST(Convert, Saturation) {
    // Integer destinations clamp to their range. For example 2^31 as a float gives INT32_MAX,
    // while -2^31 fits exactly. 18446742974197923840 is 2^64 - 2^40, the largest float below 2^64,
    // so it fits uint64 unchanged. In "scaled int64 max rounds up", kI64Max held in single
    // precision is already 2^63, one past the largest int64, so it clamps.
    const Case cases[] = {
        {"f32 over int16", F32(40000.0f), 1, 0, I(E_SAMPLE_INT16, 32767)},
        {"f32 under int16", F32(-40000.0f), 1, 0, I(E_SAMPLE_INT16, -32768)},
        {"f32 under uint8", F32(-1.0f), 1, 0, U(E_SAMPLE_UINT8, 0)},
        {"f32 over uint8", F32(256.0f), 1, 0, U(E_SAMPLE_UINT8, 255)},
        {"f32 int8 edge", F32(127.9f), 1, 0, I(E_SAMPLE_INT8, 127)},
        {"f32 int8 low edge", F32(-128.9f), 1, 0, I(E_SAMPLE_INT8, -128)},
        {"f32 over int32", F32(2147483648.0f), 1, 0, I(E_SAMPLE_INT32, 2147483647)},
        {"f32 int32 min fits", F32(-2147483648.0f), 1, 0, I(E_SAMPLE_INT32, -2147483647 - 1)},
        {"f32 over uint32", F32(4294967296.0f), 1, 0, U(E_SAMPLE_UINT32, 4294967295u)},
        // Positive overflow of int64 gives the largest value, not the most negative.
        {"f64 1e30 to int64", F64(1e30), 1, 0, I(E_SAMPLE_INT64, kI64Max)},
        {"f32 2^63 to int64", F32(9223372036854775808.0f), 1, 0, I(E_SAMPLE_INT64, kI64Max)},
        {"f64 -1e30 to int64", F64(-1e30), 1, 0, I(E_SAMPLE_INT64, kI64Min)},
        {"f32 -2^63 fits int64", F32(-9223372036854775808.0f), 1, 0, I(E_SAMPLE_INT64, kI64Min)},
        {"scaled over int64", I(E_SAMPLE_INT64, kI64Max), 2, 0, I(E_SAMPLE_INT64, kI64Max)},
        {"scaled int64 max rounds up to 2^63", I(E_SAMPLE_INT64, kI64Max), 1, 1, I(E_SAMPLE_INT64, kI64Max)},
        {"f32 2^64 to uint64", F32(18446744073709551616.0f), 1, 0, U(E_SAMPLE_UINT64, kU64Max)},
        {"f32 just below 2^64", F32(18446742974197923840.0f), 1, 0, U(E_SAMPLE_UINT64, 18446742974197923840ull)},
        {"f32 negative to uint64", F32(-0.5f), 1, 0, U(E_SAMPLE_UINT64, 0)},
        {"inf to int16", F32(kInf), 1, 0, I(E_SAMPLE_INT16, 32767)},
        {"-inf to uint16", F32(-kInf), 1, 0, U(E_SAMPLE_UINT16, 0)},
        {"f64 beyond single range", F64(1e300), 1, 0, I(E_SAMPLE_INT32, 2147483647)},
        {"scaled over int8", I(E_SAMPLE_INT8, 100), 2, 0, I(E_SAMPLE_INT8, 127)},
        {"scaled under uint16", U(E_SAMPLE_UINT16, 10), -1, 0, U(E_SAMPLE_UINT16, 0)},
        {"int32 over int16", I(E_SAMPLE_INT32, 70000), 1, 0, I(E_SAMPLE_INT16, 32767)},
        {"int32 under int8", I(E_SAMPLE_INT32, -70000), 1, 0, I(E_SAMPLE_INT8, -128)},
        {"int8 negative to uint32", I(E_SAMPLE_INT8, -1), 1, 0, U(E_SAMPLE_UINT32, 0)},
        {"int64 negative to uint64", I(E_SAMPLE_INT64, -5), 1, 0, U(E_SAMPLE_UINT64, 0)},
        {"uint64 max to int64", U(E_SAMPLE_UINT64, kU64Max), 1, 0, I(E_SAMPLE_INT64, kI64Max)},
        {"uint32 max to int32", U(E_SAMPLE_UINT32, 4294967295u), 1, 0, I(E_SAMPLE_INT32, 2147483647)},
        {"uint16 to int8", U(E_SAMPLE_UINT16, 300), 1, 0, I(E_SAMPLE_INT8, 127)},
        {"uint8 fits int16 unchanged", U(E_SAMPLE_UINT8, 255), 1, 0, I(E_SAMPLE_INT16, 255)},
        {"int16 min to int64", I(E_SAMPLE_INT16, -32768), 1, 0, I(E_SAMPLE_INT64, -32768)},
        // Floating-point destinations never saturate.
        {"f64 to f32 overflows to inf", F64(1e300), 1, 0, F32(kInf)},
        {"uint64 max to f32", U(E_SAMPLE_UINT64, kU64Max), 1, 0, F32(18446744073709551616.0f)},
    };
    for (const auto &c : cases) run(c);
}

// NaN has no range; we give it 0 for every integer destination, on both paths.
TEST(Convert, NaNBecomesZero) {
    // All eight integer destinations, each checked on the identity path and the scaled path.
    const e_SampleType ints[] = {E_SAMPLE_UINT8, E_SAMPLE_UINT16, E_SAMPLE_UINT32, E_SAMPLE_UINT64,
                                 E_SAMPLE_INT8,  E_SAMPLE_INT16,  E_SAMPLE_INT32,  E_SAMPLE_INT64};
    for (e_SampleType d : ints) {
        // Signed codes have kind 0x300 and so carry bit 0x200, which unsigned codes (0x100) lack;
        // this picks the field same will compare.
        const Sample zero = (d & 0x200) ? I(d, 0) : U(d, 0);
        run({"NaN identity f32", F32(kNaN), 1, 0, zero});
        run({"NaN identity f64", F64(std::numeric_limits<double>::quiet_NaN()), 1, 0, zero});
        run({"NaN scaled", F32(kNaN), 2, 1, zero});
        // A NaN offset with a finite integer source must also give 0.
        run({"NaN offset", U(E_SAMPLE_UINT8, 3), 1, kNaN, zero});
    }
}

// Every one of the 100 converters: a block of values near the limits of the
// source, checked against the same conversion done sample by sample through the
// single-sample table path, and the allocation when no destination is given.
TEST(Convert, EveryPairAllocatesAndConvertsBlocks) {
    for (e_SampleType s : kBases)
        for (e_SampleType d : kBases) {
            const size_t n = 37;
            std::vector<unsigned char> src(n * size_of(s));
            // The byte pattern i*37+11, cut to a byte, gives integer sources a spread of values,
            // many with the sign bit set.
            for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 37 + 11);
            // Raw bytes read as floats could be NaN or infinite, so float sources are overwritten
            // with -60, -56.25, … up to 75 at i = 36.
            if ((s & 0xF00) == 0)  // keep floats finite and in a sane range
                for (size_t i = 0; i < n; ++i) {
                    if (s == E_SAMPLE_FLOAT32) reinterpret_cast<float *>(src.data())[i] = float(i) * 3.75f - 60;
                    else reinterpret_cast<double *>(src.data())[i] = double(i) * 3.75 - 60;
                }
            // Scale 1 takes the identity path and 0.5 the scaled one, so both block routines are
            // compared against the single-sample results.
            for (float scale : {1.0f, 0.5f}) {
                // With a null destination e_convert allocates the output array, and it is released
                // with std::free below.
                void *out = e_convert(nullptr, src.data(), s, nullptr, d, n, scale, 0);
                ASSERT_NE(out, nullptr);
                // Eight bytes hold one sample of any base type.
                std::vector<unsigned char> one(8);
                for (size_t i = 0; i < n; ++i) {
                    ASSERT_EQ(e_convert(nullptr, src.data() + i * size_of(s), s, one.data(), d, 1, scale, 0),
                              one.data());
                    EXPECT_EQ(std::memcmp(static_cast<unsigned char *>(out) + i * size_of(d), one.data(),
                                          size_of(d)), 0)
                        << e_sample_type_name(s) << "->" << e_sample_type_name(d) << " #" << i;
                }
                // Only the identity conversion to the same type must reproduce the source bytes
                // exactly.
                if (s == d && scale == 1.0f) {  // same type, identity: a byte copy
                    EXPECT_EQ(std::memcmp(out, src.data(), src.size()), 0) << e_sample_type_name(s);
                }
                std::free(out);
            }
        }
}

TEST(Convert, SameTypeIdentityCopiesBytesIncludingNaNPayloads) {
    // The patterns are compared as raw bits, so the float identity copy must not pass them through
    // float arithmetic.
    const uint32_t bits[] = {0x7FC01234u, 0xFF800000u, 0x00000001u, 0x80000000u};
    uint32_t dst[4] = {};
    ASSERT_EQ(e_convert(nullptr, bits, E_SAMPLE_FLOAT32, dst, E_SAMPLE_FLOAT32, 4, 1, 0), dst);
    EXPECT_EQ(std::memcmp(bits, dst, sizeof bits), 0);

    // Both int16 extremes and zero must come through the same-type identity copy unchanged.
    const int16_t in[3] = {-32768, 0, 32767};
    int16_t out[3] = {};
    ASSERT_EQ(e_convert(nullptr, in, E_SAMPLE_INT16, out, E_SAMPLE_INT16, 3, 1, 0), out);
    EXPECT_EQ(std::memcmp(in, out, sizeof in), 0);
}

TEST(Convert, ZeroSamplesAndContextPassThrough) {
    int ctx = 0;
    // Zero samples with no source and no destination still return a non-null allocation.
    void *p = e_convert(&ctx, nullptr, E_SAMPLE_INT16, nullptr, E_SAMPLE_FLOAT32, 0, 1, 0);
    ASSERT_NE(p, nullptr);  // an empty array the caller frees like any other
    std::free(p);
    e_Converter fn = e_convert_fn(E_SAMPLE_INT16, E_SAMPLE_INT16);
    // With a 64-bit size_t, huge is 2^63, and 2^63 * 2 bytes wraps to 0; the converter must return
    // nullptr rather than hand back an undersized block.
    const size_t huge = std::numeric_limits<size_t>::max() / 2 + 1;  // n * 2 bytes overflows
    EXPECT_EQ(fn(&ctx, nullptr, nullptr, huge, 1, 0), nullptr);
}

}  // namespace
