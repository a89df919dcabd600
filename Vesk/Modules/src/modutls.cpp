// Data mode utilities: converters, histogram axes, peak-valley detection and the run
// table registrations.
#include "modules/modutls.h"

#include <math.h>
#include <string.h>

#include <limits>

#include "applcatn/runstat.h"
#include "applcatn/sysflags.h"
#include "vesk/e_sample.h"
#include "vesk/e_report.h"

namespace {

// ---- converters ----

// The support library's converters round their float input toward zero on the identity
// path, so the rounding to the nearest integer is done here first (in double, as the
// value is then held as float32) and the library saturates the exact integers. The
// lowest integer is then lifted by one so that the stored range stays symmetric.
template <class D>
void float_to_int(D *dst, const float *src, float scale, float offset, uint32_t count, e_SampleType type)
{
    // The converter is looked up once for each D, on that instantiation's first call.
    static const e_Converter conv = e_convert_fn(E_SAMPLE_FLOAT32, type);
    constexpr uint32_t kChunk = 256;
    // Converts through a 256-float stack buffer, so 600 samples go as chunks of 256, 256 and 88.
    float rounded[kChunk];
    const double sc = scale, off = offset;
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = count - done < kChunk ? count - done : kChunk;
        for (uint32_t i = 0; i < n; ++i)
            rounded[i] = static_cast<float>(rint(sc * src[done + i] + off));
        // Unit scale and zero offset, since scaling is already done. For int8, 300 saturates to
        // 127, and -200 saturates to -128, which the next loop lifts to -127.
        conv(nullptr, rounded, dst + done, n, 1.0f, 0.0f);
        for (uint32_t i = 0; i < n; ++i)
            if (dst[done + i] == std::numeric_limits<D>::min())
                dst[done + i] = static_cast<D>(std::numeric_limits<D>::min() + 1);
        done += n;
    }
}

template <class S>
void int_to_float(float *dst, const S *src, float scale, float offset, uint32_t count, e_SampleType type)
{
    // One library call converts the whole block, applying scale and offset.
    e_convert(nullptr, src, type, dst, E_SAMPLE_FLOAT32, count, scale, offset);
}

// ---- histograms ----

// Adds the bin of one dimension to the running cell number.
inline void add_cell(uint32_t *cells, size_t cell)
{
    // A full cell stays at 0xFFFFFFFF instead of wrapping to 0.
    if (cells[cell] != 0xFFFFFFFFu)
        ++cells[cell];
}

inline uint32_t clamp_bin(int64_t b, uint32_t bins)
{
    // Values below the range go to bin 0 and values at or above it to the last bin. With no bins
    // the result is 0.
    if (b < 0)
        return 0;
    if (b >= static_cast<int64_t>(bins))
        return bins ? bins - 1 : 0;
    return static_cast<uint32_t>(b);
}

inline int64_t floor_div(int64_t d, int64_t w)
{
    // C++ division truncates toward zero, and this floors instead: -5 / 4 gives -1 with remainder
    // -1, the signs differ, so the result is -2.
    int64_t q = d / w;
    if (d % w != 0 && ((d < 0) != (w < 0)))
        --q;
    return q;
}

inline uint32_t fixed_bin(const FixedAxis *a, int16_t count)
{
    // A zero width puts every sample in bin_offset, clamped to the axis.
    if (a->width == 0)
        return clamp_bin(a->bin_offset, a->bins);
    // d is in the same 1/16384-count units as origin and width. With origin 0, width 32768 and
    // bin_offset 5, count -3 gives d -49152, which floors to -2 and lands in bin 3; truncation
    // would have given bin 4.
    const int64_t d = static_cast<int64_t>(count) * 16384 - a->origin;
    return clamp_bin(floor_div(d, a->width) + a->bin_offset, a->bins);
}

template <class Axis, class Coord, class BinOf>
void hist_add(const Axis *const *axes, uint32_t *cells, const Coord *const *coords, int dims, BinOf bin_of)
{
    // A null array or a dims below 1 is reported and nothing is counted.
    if (!axes || !cells || !coords || dims < 1) {
        e_report(__LINE__, MODUTLS_SOURCE, ERR_BadRequest);
        return;
    }
    size_t cell = 0;
    for (int k = 0; k < dims; ++k) {
        // The cell index is row-major. With two axes of 4 and 10 bins, bins 2 and 3 give 2*10+3 =
        // 23, so cells must hold the product of all bin counts.
        cell += bin_of(k, axes[k], *coords[k]);
        if (k + 1 < dims)
            cell *= axes[k + 1]->bins;
    }
    add_cell(cells, cell);
}

// ---- peak-valley ----

template <class T>
struct Limits {
    static T largest() { return std::numeric_limits<T>::max(); }
    // lowest() rather than min(), because for float min() is the smallest positive value, not the
    // most negative.
    static T smallest() { return std::numeric_limits<T>::lowest(); }
};

// D is the type the differences are formed in.
template <class D, class State, class T>
uint32_t extract(State *s, T *out, const T *in, uint32_t count)
{
    // r counts completed turning points. After every sample out[r] holds the extreme still being
    // tracked, so count > 0 leaves r finished values plus one provisional value at out[r].
    uint32_t r = 0;
    uint32_t state = s->state;
    T valley = s->valley, peak = s->peak;
    // Differences are formed in D so they do not overflow: for int8, 100 - (-100) is 200 in int32.
    const D h = static_cast<D>(s->hysteresis);
    for (uint32_t i = 0; i < count; ++i) {
        const T x = in[i];
        switch (state) {
        case PV_FALLING:
            if (x < valley) {
                valley = x;
                out[r] = x;
            } else if (static_cast<D>(x) - static_cast<D>(valley) > h) {
                out[r] = valley;
                out[r + 1] = x;
                ++r;
                peak = x;
                state = PV_RISING;
            } else {
                out[r] = valley;
            }
            break;
        case PV_RISING:
            if (x > peak) {
                peak = x;
                out[r] = x;
            } else if (static_cast<D>(peak) - static_cast<D>(x) > h) {
                out[r] = peak;
                out[r + 1] = x;
                ++r;
                valley = x;
                state = PV_FALLING;
            } else {
                out[r] = peak;
            }
            break;
        // PV_START runs both tests. With h 1 and input 5,8,6, it returns 2 with out 5,8,6, where
        // the final 6 is still provisional.
        default:
            if (x < valley) {
                valley = x;
            } else if (static_cast<D>(x) - static_cast<D>(valley) > h) {
                out[r++] = valley;
                peak = x;
                state = PV_RISING;
            }
            if (x > peak) {
                peak = x;
            } else if (static_cast<D>(peak) - static_cast<D>(x) > h) {
                out[r++] = peak;
                valley = x;
                state = PV_FALLING;
            }
            out[r] = x;
            break;
        }
    }
    // The state and both extremes are stored back, so the next call continues the same trace.
    s->state = state;
    s->valley = valley;
    s->peak = peak;
    return r;
}

template <class D, class State, class T>
uint32_t find(State *s, int32_t *positions, const T *in, uint32_t count)
{
    uint32_t r = 0;
    uint32_t state = s->state;
    T valley = s->valley, peak = s->peak;
    // Positions are indices into this call's input. An extreme that arrived in an earlier call is
    // reported as -1 for a valley or -2 for a peak.
    int32_t vp = -1, pp = -2;
    const D h = static_cast<D>(s->hysteresis);
    for (uint32_t i = 0; i < count; ++i) {
        const T x = in[i];
        const int32_t at = static_cast<int32_t>(i);
        // Only the state from before the sample picks the branch, so a turn made in the first
        // block is not undone by the second in the same sample. With h 1 and input 5,8,6 the
        // positions are 0 and 1.
        const uint32_t was = state;
        if (was == PV_FALLING || was == PV_START) {
            if (x < valley) {
                valley = x;
                vp = at;
            } else if (static_cast<D>(x) - static_cast<D>(valley) > h) {
                positions[r++] = vp;
                peak = x;
                pp = at;
                state = PV_RISING;
            }
        }
        if (was == PV_RISING || was == PV_START) {
            if (x > peak) {
                peak = x;
                pp = at;
            } else if (static_cast<D>(peak) - static_cast<D>(x) > h) {
                positions[r++] = pp;
                valley = x;
                vp = at;
                state = PV_FALLING;
            }
        }
    }
    s->state = state;
    s->valley = valley;
    s->peak = peak;
    s->valley_position = vp;
    s->peak_position = pp;
    return r;
}

template <class State, class H>
void pv_init(State *s, H hysteresis)
{
    using T = decltype(s->valley);
    s->state = PV_START;
    s->hysteresis = hysteresis;
    // The valley starts at the largest value and the peak at the smallest, so the first sample
    // replaces both.
    s->valley = Limits<T>::largest();
    s->peak = Limits<T>::smallest();
}

bool tables_ok(unsigned long line)
{
    // Both run tables must be present. Otherwise the caller's line is reported as ERR_Internal.
    if (Sys_PCMRunFileStat && Sys_I16StackRunStat)
        return true;
    e_report(line, MODUTLS_SOURCE, ERR_Internal);
    return false;
}

} // namespace

extern "C" {

void modutls_float32_to_int16(int16_t *dst, const float *src, float scale, float offset, uint32_t count)
{
    float_to_int(dst, src, scale, offset, count, E_SAMPLE_INT16);
}

void modutls_float32_to_int8(int8_t *dst, const float *src, float scale, float offset, uint32_t count)
{
    float_to_int(dst, src, scale, offset, count, E_SAMPLE_INT8);
}

void modutls_int32_to_float32(float *dst, const int32_t *src, float scale, float offset, uint32_t count)
{
    int_to_float(dst, src, scale, offset, count, E_SAMPLE_INT32);
}

void modutls_int16_to_float32(float *dst, const int16_t *src, float scale, float offset, uint32_t count)
{
    int_to_float(dst, src, scale, offset, count, E_SAMPLE_INT16);
}

void modutls_int8_to_float32(float *dst, const int8_t *src, float scale, float offset, uint32_t count)
{
    int_to_float(dst, src, scale, offset, count, E_SAMPLE_INT8);
}

void modutls_uint32_to_float32(float *dst, const uint32_t *src, float scale, float offset, uint32_t count)
{
    int_to_float(dst, src, scale, offset, count, E_SAMPLE_UINT32);
}

void modutls_uint16_to_float32(float *dst, const uint16_t *src, float scale, float offset, uint32_t count)
{
    int_to_float(dst, src, scale, offset, count, E_SAMPLE_UINT16);
}

void modutls_uint8_to_float32(float *dst, const uint8_t *src, float scale, float offset, uint32_t count)
{
    int_to_float(dst, src, scale, offset, count, E_SAMPLE_UINT8);
}

// ---- histograms ----

void hist_add_even(const EvenAxis *const *axes, uint32_t *cells, const float *const *coords, int dims)
{
    hist_add(axes, cells, coords, dims, [](int, const EvenAxis *a, float x) -> uint32_t {
        // Worked in long double. With lower 0, width 0.5 and 10 bins, 2.3 gives q 4.6 and bin 4, 7
        // gives q 14 and the last bin 9, and -1 gives bin 0.
        const long double q = (static_cast<long double>(x) - a->lower) / a->width;
        if (q != q)
            return a->bins ? a->bins - 1 : 0;  // not a number: the overflow bin, as on user axes
        if (q < 0)
            return 0;
        if (q >= a->bins)
            return a->bins ? a->bins - 1 : 0;
        return static_cast<uint32_t>(q);
    });
}

namespace {

// An axis that does not fit its fields has been reported by then; it still gets the
// nearest values the fields hold instead of an undefined conversion, and no number at
// all counts as 0.
int32_t saturate_i32(double v)
{
    // NaN is the only value not equal to itself.
    if (v != v)
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// A count times 16384, cut toward zero as the axis arithmetic expects.
int32_t to_q14(float v)
{
    // For example, 1.5 becomes 24576, and -0.00004 truncates to 0.
    return saturate_i32(trunc(static_cast<double>(v) * 16384.0));
}

}  // namespace

void hist_axis_setup_fixed(FixedAxis *axis, float offset, float scale, float min, float max, int32_t n)
{
    if (!axis || n <= 0) {
        e_report(__LINE__, MODUTLS_SOURCE, ERR_BadRequest);
        return;
    }
    // With offset 0, scale 1, min -10, max 10 and n 20: w is 1, half is 10, mid is 0 and h is 0.
    // That gives bin_offset 11, origin 0 and width 16384, so counts -10..-1 land in bins 1..10,
    // 0..9 in 11..20, and anything below -10 in bin 0.
    const float w = (max - min) / static_cast<float>(n);
    const int32_t half = n / 2;
    const float mid = min + static_cast<float>(half) * w;
    // h is the whole number of bins between the middle edge and offset, so origin a stays within
    // half a bin of zero.
    const int32_t h = saturate_i32(rint((offset - mid) / w));
    const float a = (static_cast<float>(h) * w + mid - offset) / scale;
    const float s = w / scale;
    if (fabsf(a) > 65536.0f)
        e_report(__LINE__, MODUTLS_SOURCE, ERR_BadRequest);
    if (fabsf(s) > 65536.0f)
        e_report(__LINE__, MODUTLS_SOURCE, ERR_BadRequest);
    axis->bin_offset = saturate_i32(static_cast<double>(half) + h + 1);
    axis->origin = to_q14(a);
    axis->width = to_q14(s);
}

void hist_add_fixed(const FixedAxis *const *axes, uint32_t *cells, const int16_t *const *coords, int dims)
{
    hist_add(axes, cells, coords, dims, [](int, const FixedAxis *a, int16_t c) { return fixed_bin(a, c); });
}

void hist_axis_setup_range(FixedAxis *axis, float scale, float min, float max, int32_t n)
{
    if (!axis || n <= 0) {
        e_report(__LINE__, MODUTLS_SOURCE, ERR_BadRequest);
        return;
    }
    const float w = (max - min) / static_cast<float>(n);
    // A nonzero min is reported, but setup still goes on as if min were 0.
    if (min != 0.0f)
        e_report(__LINE__, MODUTLS_SOURCE, ERR_BadRequest);
    const float s = fabsf(w / scale);
    if (s > 65536.0f)
        e_report(__LINE__, MODUTLS_SOURCE, ERR_BadRequest);
    axis->bin_offset = 1;
    axis->origin = 0;
    axis->width = to_q14(s);
}

void hist_add_fixed_range(const FixedAxis *const *axes, uint32_t *cells, const int16_t *const *coords, int dims)
{
    hist_add(axes, cells, coords, dims, [](int k, const FixedAxis *a, int16_t c) -> uint32_t {
        if (k != 0)
            return fixed_bin(a, c);
        // The first dimension reads its int16 as unsigned, so -1 counts as 65535.
        const int64_t u = static_cast<uint16_t>(c);
        if (a->width <= 0)
            return clamp_bin(1, a->bins);
        // With width 1638400 (100 counts per bin), c 250 gives 250*16384/1638400 = 2, which lands
        // in bin 3. Bin 0 is never reached here.
        return clamp_bin(u * 16384 / a->width + 1, a->bins);
    });
}

void hist_add_user(const UserAxis *const *axes, uint32_t *cells, const float *const *coords, int dims)
{
    hist_add(axes, cells, coords, dims, [](int, const UserAxis *a, float x) -> uint32_t {
        if (a->bins == 0)
            return 0;
        // Relies on ascending edges. The result is the first bin whose edge exceeds x, and the
        // last bin if none does.
        uint32_t lo = 0, hi = a->bins - 1;
        // Bisection narrows the window to at most six bins, and the linear scan finishes the
        // search.
        while (hi - lo > 5) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (x < a->edges[mid])
                hi = mid;
            else
                lo = mid + 1;
        }
        for (; lo < hi; ++lo)
            if (x < a->edges[lo])
                return lo;
        // NaN fails every comparison and ends here, in the last bin.
        return hi;
    });
}

// ---- peak-valley ----

void pv_init_float32(PeakValleyStateF32 *s, float h) { pv_init(s, h); }
void pv_init_int16(PeakValleyStateI16 *s, int32_t h) { pv_init(s, h); }
void pv_init_int8(PeakValleyStateI8 *s, int16_t h) { pv_init(s, h); }
void pv_find_init_float32(PeakValleyFindStateF32 *s, float h)
{
    pv_init(s, h);
    // These match the -1 and -2 that find reports for extremes from earlier calls.
    s->valley_position = -1;
    s->peak_position = -2;
}
void pv_find_init_int16(PeakValleyFindStateI16 *s, int32_t h)
{
    pv_init(s, h);
    s->valley_position = -1;
    s->peak_position = -2;
}
void pv_find_init_int8(PeakValleyFindStateI8 *s, int16_t h)
{
    pv_init(s, h);
    s->valley_position = -1;
    s->peak_position = -2;
}

uint32_t pv_extract_float32(PeakValleyStateF32 *s, float *out, const float *in, uint32_t count)
{
    // Float differences are formed in double, and int16 and int8 differences in int32.
    return extract<double>(s, out, in, count);
}
uint32_t pv_extract_int16(PeakValleyStateI16 *s, int16_t *out, const int16_t *in, uint32_t count)
{
    return extract<int32_t>(s, out, in, count);
}
uint32_t pv_extract_int8(PeakValleyStateI8 *s, int8_t *out, const int8_t *in, uint32_t count)
{
    return extract<int32_t>(s, out, in, count);
}
uint32_t pv_find_float32(PeakValleyFindStateF32 *s, int32_t *positions, const float *in, uint32_t count)
{
    return find<double>(s, positions, in, count);
}
uint32_t pv_find_int16(PeakValleyFindStateI16 *s, int32_t *positions, const int16_t *in, uint32_t count)
{
    return find<int32_t>(s, positions, in, count);
}
uint32_t pv_find_int8(PeakValleyFindStateI8 *s, int32_t *positions, const int8_t *in, uint32_t count)
{
    return find<int32_t>(s, positions, in, count);
}

// ---- registration ----

int32_t run_register_file(FILE *file)
{
    // Appends to the file table and returns the new index, starting at 0. Returns -1 when the
    // tables are missing or full.
    if (!tables_ok(__LINE__))
        return -1;
    SysPCMRunFileStat *t = Sys_PCMRunFileStat;
    if (t->file_count >= SYS_RUN_TABLE_SIZE) {
        e_report(__LINE__, MODUTLS_SOURCE, ERR_Internal);
        return -1;
    }
    const uint32_t i = t->file_count;
    t->files[i] = file;
    t->file_count = i + 1;
    return static_cast<int32_t>(i);
}

int32_t run_register_pcm_buffer(int32_t file_number, void *buffer, int32_t length)
{
    if (!tables_ok(__LINE__))
        return -1;
    SysPCMRunFileStat *t = Sys_PCMRunFileStat;
    if (t->buffer_count >= SYS_RUN_TABLE_SIZE) {
        e_report(__LINE__, MODUTLS_SOURCE, ERR_Internal);
        return -1;
    }
    const uint32_t i = t->buffer_count;
    // The file number is stored as given, beside the buffer and its length, at one shared index.
    t->buffer_file[i] = file_number;
    t->buffer[i] = buffer;
    t->buffer_length[i] = length;
    t->buffer_count = i + 1;
    return static_cast<int32_t>(i);
}

int32_t run_register_i16_stack(int32_t *buffer, uint32_t *count, float scale, float offset)
{
    if (!tables_ok(__LINE__))
        return -1;
    SysI16StackRunStat *t = Sys_I16StackRunStat;
    if (t->count >= SYS_RUN_TABLE_SIZE) {
        e_report(__LINE__, MODUTLS_SOURCE, ERR_Internal);
        return -1;
    }
    const uint32_t i = t->count;
    // Records the pointers to the stack and its counter, with the scale and offset for its values.
    t->stack[i] = buffer;
    t->stack_count[i] = count;
    t->scale[i] = scale;
    t->offset[i] = offset;
    t->count = i + 1;
    return static_cast<int32_t>(i);
}

} // extern "C"
