#include "vesk/e_sample.h"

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
    } else {
        if (std::cmp_greater(x, std::numeric_limits<D>::max())) return std::numeric_limits<D>::max();
        if (std::cmp_less(x, std::numeric_limits<D>::min())) return std::numeric_limits<D>::min();
        return static_cast<D>(x);
    }
}

template <class S, class D>
void *convert(void *, const void *src_v, void *dst_v, size_t n, float scale, float offset) {
    if (!dst_v) {
        if (n > std::numeric_limits<size_t>::max() / sizeof(D)) return nullptr;
        dst_v = std::malloc(n ? n * sizeof(D) : 1);
        if (!dst_v) return nullptr;
    }
    if (n == 0) return dst_v;
    const S *src = static_cast<const S *>(src_v);
    D *dst = static_cast<D *>(dst_v);
    constexpr bool src_float = std::is_floating_point_v<S>;
    constexpr bool dst_float = std::is_floating_point_v<D>;

    if (scale == 1.0f && offset == 0.0f) {
        if constexpr (std::is_same_v<S, D>) {
            if (dst_v != src_v) std::memmove(dst_v, src_v, n * sizeof(D));
        } else if constexpr (dst_float) {
            for (size_t i = 0; i < n; ++i) dst[i] = static_cast<D>(src[i]);
        } else if constexpr (src_float) {
            for (size_t i = 0; i < n; ++i) dst[i] = float_to_int<D>(static_cast<float>(src[i]));
        } else {
            for (size_t i = 0; i < n; ++i) dst[i] = int_to_int<S, D>(src[i]);
        }
        return dst_v;
    }

    const long double sc = scale, off = offset;
    for (size_t i = 0; i < n; ++i) {
        long double x;
        if constexpr (std::is_same_v<S, uint64_t>)
            x = static_cast<float>(src[i]);
        else
            x = src[i];
        const long double v = off + sc * x;
        if constexpr (dst_float)
            dst[i] = static_cast<D>(v);
        else
            dst[i] = float_to_int<D>(std::rint(static_cast<float>(v)));
    }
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

template <int S, int... D>
constexpr void fill_row(e_Converter (&row)[10], std::integer_sequence<int, D...>) {
    ((row[D] = &convert<typename BaseType<S>::T, typename BaseType<D>::T>), ...);
}

template <int... S>
constexpr auto make_table(std::integer_sequence<int, S...>) {
    struct Table { e_Converter fn[10][10]; } t{};
    (fill_row<S>(t.fn[S], std::make_integer_sequence<int, 10>{}), ...);
    return t;
}

constexpr auto kConverters = make_table(std::make_integer_sequence<int, 10>{});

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

extern "C" void *e_convert(void *ctx, const void *src, e_SampleType src_type, void *dst,
                           e_SampleType dst_type, size_t n, float scale, float offset) {
    const e_Converter fn = e_convert_fn(src_type, dst_type);
    return fn ? fn(ctx, src, dst, n, scale, offset) : nullptr;
}
