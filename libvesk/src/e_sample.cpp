#include "vesk/e_sample.h"
#include "vesk/e_sample_internal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

namespace {

// The scaled path promises extended precision; on a machine without it the
// results would silently change, so refuse to build there.
static_assert(std::numeric_limits<long double>::digits >= 64,
              "scaled conversion needs an extended-precision long double");

constexpr e_SampleType kBase[10] = {
    E_SAMPLE_FLOAT32, E_SAMPLE_FLOAT64, E_SAMPLE_UINT8, E_SAMPLE_UINT16, E_SAMPLE_UINT32,
    E_SAMPLE_UINT64,  E_SAMPLE_INT8,    E_SAMPLE_INT16, E_SAMPLE_INT32,  E_SAMPLE_INT64,
};

constexpr int kOrder[5] = {0, E_SAMPLE_BE, E_SAMPLE_LE, E_SAMPLE_BE_REV, E_SAMPLE_LE_REV};

#define VESK_NAMES(b) {b, b "_be", b "_le", b "_be_rev", b "_le_rev"}
constexpr const char *kNames[10][5] = {
    VESK_NAMES("float32"), VESK_NAMES("float64"), VESK_NAMES("uint8"), VESK_NAMES("uint16"),
    VESK_NAMES("uint32"),  VESK_NAMES("uint64"),  VESK_NAMES("int8"),  VESK_NAMES("int16"),
    VESK_NAMES("int32"),   VESK_NAMES("int64"),
};
#undef VESK_NAMES

int base_index(e_SampleType code) {
    for (int i = 0; i < 10; ++i)
        if (kBase[i] == code) return i;
    return -1;
}

int order_index(int order) {
    for (int i = 0; i < 5; ++i)
        if (kOrder[i] == order) return i;
    return -1;
}

constexpr float pow2f(int k) {
    float v = 1.0f;
    while (k-- > 0) v *= 2.0f;
    return v;
}

// Float to integer with saturation; NaN gives 0. Every value that reaches here is
// single precision (both the identity and the scaled path round to it first), so
// comparing against exact powers of two in float is exact, and the cast only ever
// sees values whose truncation fits D.
template <class D>
inline D float_to_int(float f) {
    using L = std::numeric_limits<D>;
    constexpr float hi = pow2f(L::digits);  // 2^7 for int8, 2^8 for uint8, 2^63 for int64 ...
    constexpr float lo = L::is_signed ? -hi : 0.0f;
    if (f != f) return 0;
    if (f >= hi) return L::max();
    if (f < lo) return L::min();
    return static_cast<D>(f);
}

template <class S, class D>
constexpr bool holds_all() {
    using LS = std::numeric_limits<S>;
    using LD = std::numeric_limits<D>;
    return std::cmp_greater_equal(LD::max(), LS::max()) && std::cmp_less_equal(LD::min(), LS::min());
}

template <class S, class D>
inline D int_to_int(S x) {
    if constexpr (holds_all<S, D>()) {
        return static_cast<D>(x);
    } else if constexpr (sizeof(S) <= 4 && sizeof(D) <= 4) {
        // Both fit a 64-bit signed integer: a plain clamp the compiler can vectorise.
        const int64_t v = x;
        const int64_t lo = std::numeric_limits<D>::min(), hi = std::numeric_limits<D>::max();
        return static_cast<D>(v < lo ? lo : v > hi ? hi : v);
    } else {
        if (std::cmp_greater(x, std::numeric_limits<D>::max())) return std::numeric_limits<D>::max();
        if (std::cmp_less(x, std::numeric_limits<D>::min())) return std::numeric_limits<D>::min();
        return static_cast<D>(x);
    }
}

template <class S, class D>
void *allocate(void *dst_v, size_t n) {
    if (dst_v) return dst_v;
    if (n > std::numeric_limits<size_t>::max() / sizeof(D)) return nullptr;
    return std::malloc(n ? n * sizeof(D) : 1);
}

// One scaled sample the long way: the arithmetic every faster path must match.
template <class S, class D>
inline D scaled_reference(S s, long double sc, long double off) {
    long double x;
    if constexpr (std::is_same_v<S, uint64_t>)
        x = static_cast<float>(s);
    else
        x = s;
    const long double v = off + sc * x;
    if constexpr (std::is_floating_point_v<D>)
        return static_cast<D>(v);
    else
        return float_to_int<D>(std::rint(static_cast<float>(v)));
}

template <class S, class D>
inline D identity_one(S x) {
    if constexpr (std::is_floating_point_v<D>)
        return static_cast<D>(x);
    else if constexpr (std::is_floating_point_v<S>)
        return float_to_int<D>(static_cast<float>(x));
    else
        return int_to_int<S, D>(x);
}

// The reference converter: every sample through the arithmetic as written down,
// one at a time. Kept beside the fast one so that tests can hold them together.
template <class S, class D>
void *convert_reference(void *, const void *src_v, void *dst_v, size_t n, float scale, float offset) {
    dst_v = allocate<S, D>(dst_v, n);
    if (!dst_v || n == 0) return dst_v;
    const S *src = static_cast<const S *>(src_v);
    D *dst = static_cast<D *>(dst_v);
    if (scale == 1.0f && offset == 0.0f) {
        if constexpr (std::is_same_v<S, D>) {
            if (dst_v != src_v) std::memmove(dst_v, src_v, n * sizeof(D));
        } else {
            for (size_t i = 0; i < n; ++i) dst[i] = identity_one<S, D>(src[i]);
        }
        return dst_v;
    }
    const long double sc = scale, off = offset;
    for (size_t i = 0; i < n; ++i) dst[i] = scaled_reference<S, D>(src[i], sc, off);
    return dst_v;
}

// --- The fast path -------------------------------------------------------------
//
// Integer destinations of up to 32 bits convert without branches. For 8- and 16-bit
// destinations the float is clamped to the destination's limits (integers, exact in
// float); rounding and truncation keep integers and keep order, so clamping first
// gives what saturating afterwards gives. NaN is blended to 0. 32-bit limits are not
// all floats, so there the float is clamped to a wider range, converted to int64 and
// clamped again.
template <class D>
constexpr bool narrow_int = std::is_integral_v<D> && sizeof(D) <= 2;
template <class D>
constexpr bool branchless_int = std::is_integral_v<D> && sizeof(D) <= 4;

// Round to nearest, ties to even, as rint does in the default rounding mode: below
// 2^23 adding and taking away 2^23 leaves exactly the rounded magnitude; from 2^23
// on every float is an integer already.
inline float round_even(float c) {
    const float a = std::fabs(c);
    const float r = std::copysign((a + 0x1p23f) - 0x1p23f, c);
    return a < 0x1p23f ? r : c;
}

template <class D, bool Round>
inline D float_to_int_fast(float f) {
    static_assert(branchless_int<D>);
    using L = std::numeric_limits<D>;
    if constexpr (narrow_int<D>) {
        constexpr float lo = L::min(), hi = L::max();
        float c = f < lo ? lo : f;
        c = c > hi ? hi : c;
        c = f == f ? c : 0.0f;
        if constexpr (Round) c = round_even(c);
        return static_cast<D>(static_cast<int32_t>(c));
    } else {
        constexpr float bound = 0x1p32f;
        float c = f < -bound ? -bound : f;
        c = c > bound ? bound : c;
        c = f == f ? c : 0.0f;
        if constexpr (Round) c = round_even(c);
        const int64_t i = static_cast<int64_t>(c);
        constexpr int64_t lo = L::min(), hi = L::max();
        return static_cast<D>(i < lo ? lo : i > hi ? hi : i);
    }
}

template <class S, class D>
inline D identity_fast(S x) {
    if constexpr (std::is_floating_point_v<S> && branchless_int<D>)
        return float_to_int_fast<D, false>(static_cast<float>(x));
    else
        return identity_one<S, D>(x);
}

// --- Scaled samples in double instead of extended precision ----------------------
//
// The long way computes v = offset + scale * x in 64 bits and rounds v to the
// destination. Double arithmetic gives the same bytes in two situations:
//
// 1. The sum is exact in double. When every bit of scale * x and of offset falls in
//    one window of 53 bits, offset + scale * x needs no rounding in double, nor in
//    64 bits; both paths then round the same exact value to the destination. The
//    window follows from the bits of scale and offset and the range of x: for an
//    integer source from its type (checked once per call), for a float source from
//    the largest and smallest magnitudes in each block (checked once per block).
//
// 2. Otherwise, for a source of at most 24 significant bits (a uint64 sample is
//    rounded to float first), scale * x is still exact in double and only the sum is
//    rounded, to 53 bits here and to 64 bits there, before both round to float.
//    Rounding twice changes a float only when the first rounding lands exactly on a
//    midpoint between two floats, and a value that rounds to such a midpoint in 64
//    bits rounds to it in 53 bits too. So where the double sum is not a midpoint,
//    both give the float nearest the exact sum. Samples whose double sum is a
//    midpoint, lies below the normal floats or is not finite are done the long way.
//
// Everything else (int64 and float64 sources, wide windows of int32 sources, and
// float64 destinations outside case 1) takes the long way.

// A finite non-zero float as m * 2^e with m odd: e and the bit length of m.
struct OddParts {
    int e, bits;
};
inline OddParts odd_parts(float v) {
    int ex;
    const float fr = std::frexp(std::fabs(v), &ex);  // |v| = fr * 2^ex, fr in [0.5, 1)
    uint32_t m = static_cast<uint32_t>(std::ldexp(fr, 24));
    ex -= 24;
    const int tz = std::countr_zero(m);
    return {ex + tz, static_cast<int>(std::bit_width(m >> tz))};
}

// Whether offset + scale * x is exact in double for every x whose set bits all lie in
// [2^xlow, 2^xtop). scale and offset are finite.
inline bool window_fits(float scale, float offset, int xlow, int xtop) {
    int lo = std::numeric_limits<int>::max(), hi = std::numeric_limits<int>::min();
    if (scale != 0.0f) {
        const OddParts p = odd_parts(scale);
        lo = p.e + xlow;
        hi = p.e + p.bits + xtop;
    }
    if (offset != 0.0f) {
        const OddParts p = odd_parts(offset);
        lo = std::min(lo, p.e);
        hi = std::max(hi, p.e + p.bits);
    }
    if (hi < lo) return true;      // both zero
    return hi + 1 - lo <= 53;      // + 1 for the carry of the sum
}

// Bits of magnitude of the integer source types: |x| < 2^bits.
template <class S>
constexpr int int_bits = int(sizeof(S) * 8);

template <class S>
constexpr bool few_bits = std::is_same_v<S, float> || std::is_same_v<S, uint64_t> ||
                          (std::is_integral_v<S> && sizeof(S) <= 2);

// Non-zero when the double sum d might round to another float than the long way:
// a midpoint between two floats (bits 28..0 of the fraction, below float precision,
// are 1 and then zeros), a non-zero magnitude below the smallest normal float, an
// infinity or NaN. Integer arithmetic only, so that the loop around it vectorises.
inline uint64_t doubtful(double d) {
    const uint64_t b = std::bit_cast<uint64_t>(d);
    const uint64_t midpoint = (((b & 0x1FFFFFFFu) ^ 0x10000000u) - 1) >> 63;
    const uint64_t exponent = (b >> 52) & 0x7FF;
    const uint64_t magnitude = b << 1;
    const uint64_t tiny = ((exponent - (1023 - 126)) >> 63) & ((magnitude | (0 - magnitude)) >> 63);
    const uint64_t special = (exponent + 1) >> 11;
    return midpoint | tiny | special;
}

// Whether a + b == d holds exactly (d being their rounded sum): the error of the
// sum, found without rounding error (Knuth's two-sum), is zero. An exact sum is
// what the long way sees too, so its rounding cannot differ.
inline bool sum_exact(double a, double b, double d) {
    const double bb = d - a;
    const double err = (a - (d - bb)) + (b - bb);
    return err == 0.0;
}

template <class D>
inline D from_double(double d) {
    if constexpr (std::is_same_v<D, double>)
        return d;
    else if constexpr (std::is_same_v<D, float>)
        return static_cast<float>(d);
    else if constexpr (branchless_int<D>)
        return float_to_int_fast<D, true>(static_cast<float>(d));
    else
        return float_to_int<D>(std::rint(static_cast<float>(d)));
}

// Case 1: the window is known to fit.
template <class S, class D>
inline void scaled_exact(const S *x, D *out, size_t m, double sc, double off) {
    for (size_t i = 0; i < m; ++i) out[i] = from_double<D>(off + sc * static_cast<double>(x[i]));
}

// Case 2, or the long way: x has at most 24 significant bits. `orig` is the caller's
// source for the samples redone the long way (a uint64 sample, x its float).
template <class S, class X, class D>
inline void scaled_checked(const S *orig, const X *x, D *out, size_t m, float scale, float offset) {
    const double sc = scale, off = offset;
    const long double lsc = scale, loff = offset;
    if constexpr (std::is_same_v<D, double>) {
        for (size_t i = 0; i < m; ++i) out[i] = scaled_reference<S, D>(orig[i], lsc, loff);
    } else {
        uint64_t doubt = 0;
        for (size_t i = 0; i < m; ++i) {
            const double d = off + sc * static_cast<double>(x[i]);
            doubt |= doubtful(d);
            out[i] = from_double<D>(d);
        }
        if (!doubt) return;
        for (size_t i = 0; i < m; ++i) {
            const double p = sc * static_cast<double>(x[i]), d = off + p;
            if (doubtful(d) && !sum_exact(off, p, d)) out[i] = scaled_reference<S, D>(orig[i], lsc, loff);
        }
    }
}

// Largest and smallest non-zero magnitude of a block of floats, as bit patterns
// (smallest is 0 when every sample is zero). Unsigned min and max, which vectorise.
inline void magnitudes(const float *x, size_t m, uint32_t &largest, uint32_t &smallest) {
    uint32_t big = 0, below = 0xFFFFFFFFu;
    for (size_t i = 0; i < m; ++i) {
        const uint32_t b = std::bit_cast<uint32_t>(x[i]) & 0x7FFFFFFFu;
        big = std::max(big, b);
        below = std::min(below, b - 1);  // a zero wraps round to the largest value
    }
    largest = big;
    smallest = below + 1;
}

// For a float source the window is per sample: x has at most 24 significant bits, so
// scale * x has at most those of the scale and 24 more, and lies below 2^T with T
// growing with x's exponent. Without an offset that product is the whole sum and
// always exact. With one, the width of the window is a convex function of T, so it
// fits every sample of a block when it fits the block's smallest and largest
// non-zero magnitudes.
struct FloatWindow {
    bool always = false;   // no offset (or no scale): every finite block fits
    int scale_e = 0, scale_bits = 0, off_lo = 0, off_hi = 0;
};

inline FloatWindow float_window(float scale, float offset) {
    FloatWindow w;
    if (offset == 0.0f || scale == 0.0f) {
        w.always = true;
        return w;
    }
    const OddParts s = odd_parts(scale), o = odd_parts(offset);
    w.scale_e = s.e;
    w.scale_bits = s.bits;
    w.off_lo = o.e;
    w.off_hi = o.e + o.bits;
    return w;
}

inline bool block_fits(const FloatWindow &w, uint32_t largest, uint32_t smallest) {
    if (largest >= 0x7F800000u) return false;  // infinity or NaN
    if (w.always || largest == 0) return true;
    auto width = [&](uint32_t magnitude) {
        const int top = w.scale_e + w.scale_bits + int(magnitude >> 23) - 126;  // product < 2^top
        const int low = top - w.scale_bits - 24;                                // its lowest bit
        return std::max(top, w.off_hi) + 1 - std::min(low, w.off_lo);
    };
    return width(largest) <= 53 && width(smallest) <= 53;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// The loops below run two to four times as fast on wider vectors; the processor's
// version is picked once, when the program loads.
#define VESK_WIDE_VECTORS __attribute__((target_clones("default", "avx2", "arch=x86-64-v4")))
#else
#define VESK_WIDE_VECTORS
#endif

// --- Exact sums with one fused multiply-add in single precision ------------------
//
// Where offset + scale * x is exact in 64 bits (case 1 above, with x a float or an
// integer that a float holds), the long way rounds that exact value to float once.
// A fused multiply-add rounds the exact offset + scale * x to float once as well, so
// fma(scale, x, offset) in float is the same float, and works on twice the lanes of
// double. Without a hardware fma the library's fma is slow, so it is only used where
// the processor has one.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VESK_FMA_VECTORS __attribute__((target_clones("default", "arch=x86-64-v3", "arch=x86-64-v4")))
inline bool fma_in_hardware() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}
#else
#define VESK_FMA_VECTORS
inline bool fma_in_hardware() {
#ifdef FP_FAST_FMAF
    return true;
#else
    return false;
#endif
}
#endif

// A float to the destination as the long way rounds and saturates it.
template <class D>
inline D from_float(float f) {
    if constexpr (std::is_same_v<D, float>) {
        return f;
    } else if constexpr (narrow_int<D>) {
        // Clamped to the limits (below 2^22 in magnitude), a float plus 1.5 * 2^23 lies
        // in [2^23, 2^24), where the floats are the integers: the addition rounds to
        // nearest even, and the integer is the low bits of the sum.
        using L = std::numeric_limits<D>;
        constexpr float lo = L::min(), hi = L::max();
        float c = f < lo ? lo : f;
        c = c > hi ? hi : c;
        c = f == f ? c : 0.0f;
        const float r = c + 0x1.8p23f;
        return static_cast<D>(std::bit_cast<int32_t>(r) - 0x4B400000);
    } else if constexpr (branchless_int<D>) {
        return float_to_int_fast<D, true>(f);
    } else {
        return float_to_int<D>(std::rint(f));
    }
}

template <class D>
constexpr bool fused_dest = !std::is_same_v<D, double>;

// Only where offset + scale * x is exact for every x given (x exact in float).
template <class X, class D>
VESK_FMA_VECTORS void scaled_fused(const X *x, D *out, size_t m, float scale, float offset) {
    static_assert(fused_dest<D>);
    for (size_t i = 0; i < m; ++i) out[i] = from_float<D>(std::fma(scale, static_cast<float>(x[i]), offset));
}

template <class S, class D>
VESK_WIDE_VECTORS void identity_fast_loop(const S *src, D *dst, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = identity_fast<S, D>(src[i]);
}

template <class S, class D>
VESK_WIDE_VECTORS void scaled_fast(const S *src, D *dst, size_t n, float scale, float offset) {
    const double sc = scale, off = offset;
    constexpr size_t kBlock = 256;
    D out[kBlock];  // a block at a time, so that an in-place conversion can still be redone
    if constexpr (std::is_integral_v<S> && sizeof(S) <= 4 && !std::is_same_v<S, uint64_t>) {
        const bool fits = window_fits(scale, offset, 0, int_bits<S>);
        if (!fits && !few_bits<S>) {
            const long double lsc = scale, loff = offset;
            for (size_t i = 0; i < n; ++i) dst[i] = scaled_reference<S, D>(src[i], lsc, loff);
            return;
        }
        if (fits) {
            // Nothing is ever redone here: straight into the destination, sample by
            // sample in order as the long way goes.
            if constexpr (sizeof(S) <= 2 && fused_dest<D>) {
                if (fma_in_hardware()) {
                    scaled_fused<S, D>(src, dst, n, scale, offset);
                    return;
                }
            }
            scaled_exact<S, D>(src, dst, n, sc, off);
            return;
        }
        for (size_t at = 0; at < n; at += kBlock) {
            const size_t m = std::min(kBlock, n - at);
            scaled_checked<S, S, D>(src + at, src + at, out, m, scale, offset);
            std::memcpy(dst + at, out, m * sizeof(D));
        }
    } else {
        // float, or uint64 rounded to float first
        const FloatWindow window = float_window(scale, offset);
        [[maybe_unused]] const bool fused = fused_dest<D> && fma_in_hardware();
        if constexpr (std::is_same_v<S, float>) {
            // Without an offset (or a scale) the sum is exact for every float, the
            // infinities and NaN included (IEEE arithmetic gives the long way's results
            // for them): no block needs looking at.
            if (window.always) {
                if constexpr (fused_dest<D>) {
                    if (fused) {
                        scaled_fused<float, D>(src, dst, n, scale, offset);
                        return;
                    }
                }
                scaled_exact<float, D>(src, dst, n, sc, off);
                return;
            }
        }
        float conv[std::is_same_v<S, float> ? 1 : kBlock];
        for (size_t at = 0; at < n; at += kBlock) {
            const size_t m = std::min(kBlock, n - at);
            const float *x;
            if constexpr (std::is_same_v<S, float>) {
                x = src + at;
            } else {
                for (size_t i = 0; i < m; ++i) conv[i] = static_cast<float>(src[at + i]);
                x = conv;
            }
            uint32_t largest, smallest;
            magnitudes(x, m, largest, smallest);
            if (block_fits(window, largest, smallest)) {
                if constexpr (fused_dest<D>) {
                    if (fused) {
                        scaled_fused<float, D>(x, dst + at, m, scale, offset);
                        continue;
                    }
                }
                scaled_exact<float, D>(x, dst + at, m, sc, off);
                continue;
            }
            scaled_checked<S, float, D>(src + at, x, out, m, scale, offset);
            std::memcpy(dst + at, out, m * sizeof(D));
        }
    }
}

template <class S, class D>
void *convert(void *ctx, const void *src_v, void *dst_v, size_t n, float scale, float offset) {
    // Sources whose samples need more than double's 53 bits next to the scale's 24
    // (and a scale or offset that is not finite) take the long way.
    constexpr bool maybe_fast = !std::is_same_v<S, double> && !std::is_same_v<S, int64_t>;
    const bool identity = scale == 1.0f && offset == 0.0f;
    if (!identity && (!maybe_fast || !std::isfinite(scale) || !std::isfinite(offset)))
        return convert_reference<S, D>(ctx, src_v, dst_v, n, scale, offset);
    dst_v = allocate<S, D>(dst_v, n);
    if (!dst_v || n == 0) return dst_v;
    const S *src = static_cast<const S *>(src_v);
    D *dst = static_cast<D *>(dst_v);
    if (identity) {
        if constexpr (std::is_same_v<S, D>) {
            if (dst_v != src_v) std::memmove(dst_v, src_v, n * sizeof(D));
        } else {
            identity_fast_loop<S, D>(src, dst, n);
        }
        return dst_v;
    }
    if constexpr (maybe_fast) scaled_fast<S, D>(src, dst, n, scale, offset);
    return dst_v;
}

// Same order as kBase.
template <int I>
struct BaseType;
template <> struct BaseType<0> { using T = float; };
template <> struct BaseType<1> { using T = double; };
template <> struct BaseType<2> { using T = uint8_t; };
template <> struct BaseType<3> { using T = uint16_t; };
template <> struct BaseType<4> { using T = uint32_t; };
template <> struct BaseType<5> { using T = uint64_t; };
template <> struct BaseType<6> { using T = int8_t; };
template <> struct BaseType<7> { using T = int16_t; };
template <> struct BaseType<8> { using T = int32_t; };
template <> struct BaseType<9> { using T = int64_t; };

static_assert(sizeof(float) == 4 && sizeof(double) == 8);

struct Table {
    e_Converter fn[10][10];
};

template <bool Ref, int S, int... D>
constexpr void fill_row(e_Converter (&row)[10], std::integer_sequence<int, D...>) {
    if constexpr (Ref)
        ((row[D] = &convert_reference<typename BaseType<S>::T, typename BaseType<D>::T>), ...);
    else
        ((row[D] = &convert<typename BaseType<S>::T, typename BaseType<D>::T>), ...);
}

template <bool Ref, int... S>
constexpr Table make_table(std::integer_sequence<int, S...>) {
    Table t{};
    (fill_row<Ref, S>(t.fn[S], std::make_integer_sequence<int, 10>{}), ...);
    return t;
}

constexpr Table kConverters = make_table<false>(std::make_integer_sequence<int, 10>{});
constexpr Table kReference = make_table<true>(std::make_integer_sequence<int, 10>{});

}  // namespace

extern "C" const char *e_sample_type_name(e_SampleType code) {
    if (code & ~0xFFFF) return nullptr;
    const int b = base_index(code & ~E_SAMPLE_ORDER_MASK);
    const int o = order_index(code & E_SAMPLE_ORDER_MASK);
    if (b < 0 || o < 0) return nullptr;
    return kNames[b][o];
}

extern "C" e_SampleType e_sample_type_parse(const char *name) {
    if (!name) return 0;
    const char *p = name;
    size_t word = 0;
    while (word < 15 && p[word] >= 'a' && p[word] <= 'z') ++word;
    if (word == 0) return 0;

    int kind;
    switch (p[0]) {
    case 'f': kind = 0; break;
    case 'i': kind = 0x300; break;
    case 'u': kind = 0x100; break;
    default: return 0;
    }

    p += word;
    unsigned bits = 32;
    if (*p >= '0' && *p <= '9') {
        bits = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            if (bits <= 0xFF) bits = bits * 10 + unsigned(*p - '0');  // stays > 0xFF once there
    }
    if (bits > 0xFF) return 0;

    int order;
    if (*p == 0) order = 0;
    else if (!std::strcmp(p, "_be")) order = E_SAMPLE_BE;
    else if (!std::strcmp(p, "_le")) order = E_SAMPLE_LE;
    else if (!std::strcmp(p, "_be_rev")) order = E_SAMPLE_BE_REV;
    else if (!std::strcmp(p, "_le_rev")) order = E_SAMPLE_LE_REV;
    else return 0;

    const e_SampleType code = kind + int(bits) + order;
    return e_sample_type_name(code) ? code : 0;
}

extern "C" e_Converter e_convert_fn(e_SampleType src_type, e_SampleType dst_type) {
    const int s = base_index(src_type), d = base_index(dst_type);
    if (s < 0 || d < 0) return nullptr;
    return kConverters.fn[s][d];
}

e_Converter e_convert_reference_fn(e_SampleType src_type, e_SampleType dst_type) {
    const int s = base_index(src_type), d = base_index(dst_type);
    if (s < 0 || d < 0) return nullptr;
    return kReference.fn[s][d];
}

extern "C" void *e_convert(void *ctx, const void *src, e_SampleType src_type, void *dst,
                           e_SampleType dst_type, size_t n, float scale, float offset) {
    const e_Converter fn = e_convert_fn(src_type, dst_type);
    return fn ? fn(ctx, src, dst, n, scale, offset) : nullptr;
}
