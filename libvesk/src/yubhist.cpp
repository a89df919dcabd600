// Histogram bins: setup from the data mode section, block layout, counting.
#include "vesk/e_yubhist.h"

#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "vesk/e_ts.h"
#include "e_yub_internal.h"

// The counts are incremented in place in the block buffer, whose payload is little-endian.
static_assert(std::endian::native == std::endian::little, "histogram counts are stored in place");

namespace {

// Source name that setup and the block writer pass to e_yub_error with each error they report.
const char kSource[] = "yubdatamodes";

// Reads element i of a packed array of the given sample type and widens it to double. memcpy lets
// the buffer be unaligned. 64-bit integers above 2^53 lose their low bits in the conversion. An
// unknown type yields NaN, which find_bin then rejects.
double sample_value(e_SampleType type, const void *samples, uint32_t i) {
    const auto *p = static_cast<const uint8_t *>(samples);
    switch (type) {
    case E_SAMPLE_FLOAT32: { float v; memcpy(&v, p + 4 * size_t(i), 4); return v; }
    case E_SAMPLE_FLOAT64: { double v; memcpy(&v, p + 8 * size_t(i), 8); return v; }
    case E_SAMPLE_UINT8: return p[i];
    case E_SAMPLE_UINT16: { uint16_t v; memcpy(&v, p + 2 * size_t(i), 2); return v; }
    case E_SAMPLE_UINT32: { uint32_t v; memcpy(&v, p + 4 * size_t(i), 4); return v; }
    case E_SAMPLE_UINT64: { uint64_t v; memcpy(&v, p + 8 * size_t(i), 8); return double(v); }
    case E_SAMPLE_INT8: return int8_t(p[i]);
    case E_SAMPLE_INT16: { int16_t v; memcpy(&v, p + 2 * size_t(i), 2); return v; }
    case E_SAMPLE_INT32: { int32_t v; memcpy(&v, p + 4 * size_t(i), 4); return v; }
    case E_SAMPLE_INT64: { int64_t v; memcpy(&v, p + 8 * size_t(i), 8); return double(v); }
    default: return std::numeric_limits<double>::quiet_NaN();
    }
}

// Bin of x, or -1 with *lo set for a value that fits no bin. Infinite values never index a
// bin, not even the underflow and overflow bins: they are no measurement.
long find_bin(const e_YubHistAxis &a, double x, long *lo_out) {
    // The binary search keeps edges[lo] <= x < edges[hi], with lo = -1 and hi = bins as virtual
    // ends, so edges[bins] is never read here. With edges -inf,0,1,2,3,+inf (bins 5), x = 1.5 ends
    // with lo 2 and hi 3.
    long lo = -1, hi = long(a.bins);
    while (hi - lo > 1) {
        long mid = (lo + hi) / 2;
        if (x < double(a.edges[mid]))
            hi = mid;
        else
            lo = mid;
    }
    *lo_out = lo;
    // For NaN every comparison is false, so lo runs to bins - 1. The search still runs first so
    // that *lo_out names a slot for the error report.
    if (!std::isfinite(x))
        return -1;
    // User-defined edges need not ascend, and with unordered edges the search can stop at a slot
    // whose interval [edges[lo], edges[lo+1]) does not hold x, so the interval is checked again.
    if (lo >= 0 && lo < long(a.bins) && double(a.edges[lo]) <= x && x < double(a.edges[lo + 1]))
        return lo;
    return -1;
}

// Applies the axis scale and offset. Setup leaves them at 1 and 0, and in that case the raw value
// is returned without arithmetic.
double axis_sample(const e_YubHistAxis &a, uint32_t i) {
    double v = sample_value(a.type, a.samples, i);
    if (a.scale == 1.0f && a.offset == 0.0f)
        return v;
    return v * double(a.scale) + double(a.offset);
}

// Adds one sample to a flat bin. A null counts array turns adding into a no-op, so samples are
// still classified and reported without a block.
void count_into(e_YubHistogram *h, uint32_t *counts, uint64_t index) {
    if (!counts)
        return;
    uint32_t &c = counts[index];
    // With weight 1 a count stops at 0xFFFFFFFF instead of wrapping to 0. Any other weight is
    // added as it is.
    if (h->weight == 1) {
        if (c != 0xFFFFFFFFu)
            ++c;
    } else {
        c += uint32_t(h->weight);
    }
}

} // namespace

// Frees the handle and everything setup allocated. It accepts a partly built handle: calloc left
// the unset pointers null, and axes is walked only when present.
extern "C" void e_yub_histogram_free(e_YubHistogram *h) {
    if (!h)
        return;
    if (h->axes) {
        for (int i = 0; i < h->axis_count; ++i) {
            free(h->axes[i].edges);
            free(h->axes[i].samples);
        }
        free(h->axes);
    }
    free(h->kind_array);
    free(h->kind_array2);
    free(h);
}

// Payload size in bytes: one word for the axis count, one per axis for its bin count and one per
// bin. Example: one axis of 5 bins gives 4 * (1 + 1 + 5) = 28.
extern "C" uint64_t e_yub_histogram_block_len(const e_YubHistogram *h) {
    if (!h)
        return 0;
    return 4 * (1 + uint64_t(h->axis_count) + h->total_bins);
}

// Builds the binning of one histogram data mode section. TIMLEV gets one axis per input channel,
// PVMATR and RANFLW get one or two axes by Mode, and other types get one. Each axis then takes its
// bin count, sample type and edges from the section. On failure it reports through e_yub_error and
// returns null.
extern "C" e_YubHistogram *e_yub_histogram_setup(e_YubFile *f, const e_Relation *section, int c) {
    if (!f || !section)
        return nullptr;
    const char *id = e_rel_value(section, "ID");
    if (!id)
        id = "";
    const char *type = e_yub_datamode_type(f, section);
    std::string msg;
    e_YubHistogram *h = nullptr;
    bool timlev = type && strcmp(type, "TIMLEV") == 0;
    // Every failure after the type is known goes through here. It logs the message when there is
    // one, frees whatever h holds by then (null before the calloc) and reports an "R" error.
    auto fail = [&](const std::string &m) -> e_YubHistogram * {
        if (!m.empty())
            yubw::log(f, "%s", m.c_str());
        e_yub_histogram_free(h);
        e_yub_error(f, kSource, __LINE__, "R", "%s", "");
        return nullptr;
    };
    // Only histogram kinds go on; any other type is refused with its name in the log.
    if (e_yub_datamode_kind(type) != E_YUB_KIND_HISTOGRAM)
        return fail(yubw::format("Datamode %s: Bad data mode type %s\n", id, type ? type : ""));
    h = static_cast<e_YubHistogram *>(calloc(1, sizeof *h));
    if (!h) {
        e_yub_error(f, kSource, __LINE__, "M", "Datamode %s: histogram", id);
        return nullptr;
    }
    h->axis_count = 1;
    h->weight = 1;
    // flag is 0 only for TAL_1D and 1 for every other histogram type.
    h->flag = strcmp(type, "TAL_1D") == 0 ? 0 : 1;
    if (timlev) {
        // TIMLEV numbers its inputs itself, so a channel index from the caller is refused.
        if (c != 0)
            return fail(yubw::format("Datamode %s: Input channel index not allowed for TIMLEV\n", id));
        long n = 0;
        // Every axis has at least three bins, so more than 20 axes can never fit a block.
        if (!yubw::parse_long(e_rel_value(section, "InputChs"), &n) || n < 1 || n > 20)
            return fail(yubw::format("Datamode %s: Bad InputChs\n", id));
        h->axis_count = int(n);
    } else if (strcmp(type, "PVMATR") == 0 || strcmp(type, "RANFLW") == 0) {
        const char *mode = e_rel_value(section, "Mode");
        if (mode && strcmp(mode, "Range Only") == 0) {
            h->mode = E_YUB_HIST_RANGE_ONLY;
        } else if (mode && strcmp(mode, "Range-Mean") == 0) {
            h->mode = E_YUB_HIST_RANGE_MEAN;
            h->axis_count = 2;
        } else if (mode && strcmp(mode, "To-From") == 0) {
            h->mode = E_YUB_HIST_FROM_TO;
            h->axis_count = 2;
        } else {
            // A PVMATR or RANFLW section without a known Mode fails with no log line, only the "R"
            // error.
            return fail(std::string());
        }
    }
    h->axes = static_cast<e_YubHistAxis *>(calloc(size_t(h->axis_count), sizeof(e_YubHistAxis)));
    if (!h->axes) {
        e_yub_histogram_free(h);
        e_yub_error(f, kSource, __LINE__, "M", "Datamode %s: histogram axes", id);
        return nullptr;
    }
    // total becomes the product of all axes' bin counts, which is the number of count words in a
    // block.
    uint64_t total = 1;
    for (int e = 0; e < h->axis_count; ++e) {
        e_YubHistAxis &a = h->axes[e];
        a.scale = 1.0f;
        // TIMLEV axis e reads input e. Every other type reads channel c on all its axes, so
        // Range-Mean and To-From take both axes from the same channel.
        int input = timlev ? e : c;
        const e_Relation *ch = nullptr;
        if (!e_yub_input_channel(f, section, input, nullptr, nullptr, &ch, nullptr))
            return fail(yubw::format("Datamode %s: error getting channel %d\n", id, input));
        // Only TIMLEV has a bin count per axis, under the key NumBins.<axis>.
        std::string key = timlev ? yubw::format("NumBins.%d", e) : std::string("NumBins");
        const char *text = e_rel_value(section, key.c_str());
        long nb = 0;
        bool got = yubw::parse_long(text, &nb);
        // A count below 1, or text that is not a whole number, is refused.
        if (!got || nb < 1) {
            if (!got && text)
                nb = strtol(text, nullptr, 10); // the leading number, for the message only
            return fail(yubw::format("Datamode %s: %s unspecified ('%s'=>%d)\n", id, key.c_str(), text ? text : "",
                                     int(nb)));
        }
        long dtype = 0;
        if (!yubw::parse_long(e_rel_value(ch, "ChanDataType"), &dtype))
            return fail(yubw::format("Datamode %s: ChanDataType unspecified\n", id));
        // ChanDataType is taken as an e_SampleType code as it is; sample_value turns unknown codes
        // into NaN.
        a.type = e_SampleType(dtype);
        // Products are taken in 64 bits; a histogram whose counts could not fit one data
        // block (4 bytes per bin plus its header) is refused like a bad bin count.
        uint64_t bins = uint64_t(nb) + 2;
        // limit is the largest number of count words whose block still fits in 32 bits. That block
        // holds 4 bytes per count plus the axis count word, the per-axis words and E_YUB_OVERHEAD.
        // Comparing total with limit / bins tests the product before it is formed.
        uint64_t limit = (uint64_t(UINT32_MAX) - E_YUB_OVERHEAD) / 4 - 1 - uint64_t(h->axis_count);
        if (bins > limit || total > limit / bins)
            return fail(yubw::format("Datamode %s: %s unspecified ('%s'=>%d)\n", id, key.c_str(), text ? text : "",
                                     int(nb)));
        total *= bins;
        // bins is nb + 2. Bin 0 takes values below edges[1], and bin bins - 1 takes values at or
        // above edges[bins - 1], so NumBins 3 gives 5 bins.
        a.bins = uint32_t(bins);
        a.edges = static_cast<float *>(malloc(sizeof(float) * (size_t(bins) + 1)));
        if (!a.edges) {
            e_yub_histogram_free(h);
            e_yub_error(f, kSource, __LINE__, "M", "Datamode %s: histogram edges", id);
            return nullptr;
        }
        // Infinite outer edges put every finite value in some bin when the inner edges ascend.
        a.edges[0] = -std::numeric_limits<float>::infinity();
        a.edges[bins] = std::numeric_limits<float>::infinity();
        const char *bin_type = e_rel_value(section, "BinType");
        if (bin_type && strcmp(bin_type, "Evenly Divided") == 0) {
            // The bound keys count inputs from 1, so input 0 reads LoHistBound_1 and
            // HiHistBound_1.
            int number = input + 1;
            std::string lo_key = yubw::format("LoHistBound_%d", number);
            std::string hi_key = yubw::format("HiHistBound_%d", number);
            double lo, hi;
            const char *lo_text = e_rel_value(section, lo_key.c_str());
            const char *hi_text = e_rel_value(section, hi_key.c_str());
            if (!yubw::parse_finite(lo_text, &lo))
                return fail(yubw::format("Datamode %s: Bad %s => %s\n", id, lo_key.c_str(), lo_text ? lo_text : ""));
            if (!yubw::parse_finite(hi_text, &hi))
                return fail(yubw::format("Datamode %s: Bad %s => %s\n", id, hi_key.c_str(), hi_text ? hi_text : ""));
            // On a range axis the bounds become a width starting at 0: lo 10 and hi 4 give edges
            // from 0 to 6.
            if (e == 0 && (h->mode == E_YUB_HIST_RANGE_MEAN || h->mode == E_YUB_HIST_RANGE_ONLY)) {
                hi = std::fabs(hi - lo);
                lo = 0;
            }
            // Inner edges k = 1..bins-1 split [lo, hi] into bins - 2 equal steps. Each edge is
            // computed from lo in long double, so no error accumulates. Example: lo 0, hi 3, bins
            // 5 give edges[1..4] = 0, 1, 2, 3.
            for (uint64_t k = 1; k < bins; ++k) {
                long double v = (long double)lo + ((long double)hi - lo) * (long double)(k - 1) / (long double)(bins - 2);
                a.edges[k] = float(v);
            }
        } else if (bin_type && strcmp(bin_type, "User Defined") == 0) {
            // User edges come from D<axis>_UBB<j> for j = 0..nb, which gives nb + 1 values filling
            // edges[1..bins-1] in key order.
            for (uint64_t k = 1; k < bins; ++k) {
                std::string ek = yubw::format("D%d_UBB%d", e, int(k - 1));
                const char *et = e_rel_value(section, ek.c_str());
                double v;
                // An edge that is no number would break the ordered search.
                if (!yubw::parse_finite(et, &v))
                    return fail(yubw::format("Datamode %s: Bad %s => %s\n", id, ek.c_str(), et ? et : ""));
                a.edges[k] = float(v);
            }
        } else {
            return fail(yubw::format("Datamode %s: Bad BinType => %s\n", id, bin_type ? bin_type : ""));
        }
    }
    // total_bins sizes the block through e_yub_histogram_block_len.
    h->total_bins = total;
    return h;
}

// Returns a pointer to the first count word of a histogram placed at offset at of b. It skips 12
// bytes past at, then the axis count word and one word per axis, which is the layout
// e_yub_histogram_write produces.
extern "C" uint32_t *e_yub_histogram_counts(e_YubBuf *b, uint32_t at, const e_YubHistogram *h) {
    if (!b || !b->data || !h)
        return nullptr;
    return reinterpret_cast<uint32_t *>(b->data + 12 + at + 4 * (1 + size_t(h->axis_count)));
}

// Appends length bytes to the channel's group buffer, zeroes them and writes the header. The
// zeroed words after the header are the counts that the add functions raise through
// e_yub_histogram_counts. length must at least hold the header.
extern "C" int e_yub_histogram_write(e_YubDatamode *dm, e_YubHistogram *h, e_YubDmChannel *ch, uint32_t length) {
    if (!dm || !h || !ch || length == 0)
        return 0;
    e_YubBuf *b = e_yub_group_buf(dm->file, ch->group_slot);
    uint64_t header = 4 * (1 + uint64_t(h->axis_count));
    if (!b || length < header) {
        e_yub_error(dm->file, kSource, __LINE__, "I", "Datamode %s: no room for histogram of %s", dm->id,
                    ch->name ? ch->name : "");
        return 0;
    }
    // at is the buffer offset before the append; the same at must later reach
    // e_yub_histogram_counts.
    uint32_t at = b->used;
    if (!e_yub_buf_append(b, nullptr, length)) {
        e_yub_error(dm->file, kSource, __LINE__, "I", "Datamode %s: no room for histogram of %s", dm->id,
                    ch->name ? ch->name : "");
        return 0;
    }
    // The payload starts 12 bytes after at, the same offset that e_yub_histogram_counts adds.
    uint8_t *p = b->data + 12 + at;
    memset(p, 0, length);
    // Writes little-endian words byte by byte, the byte order that the static_assert requires for
    // counting in place.
    auto put = [&](uint32_t v) {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
        p[3] = uint8_t(v >> 24);
        p += 4;
    };
    put(uint32_t(h->axis_count));
    for (int i = 0; i < h->axis_count; ++i)
        put(h->axes[i].bins);
    return 0;
}

// Logs a time-stamped line for a value that fit no bin. The slot [edges[index], edges[index+1]] is
// added only when index names a real bin, so the -1 from find_bin prints none.
extern "C" void e_yub_histogram_error(e_YubDatamode *dm, int index, double value, const float *edges, uint32_t bins) {
    e_YubFile *f = dm ? dm->file : nullptr;
    std::string msg = yubw::format("%s: Histogram error: idx=%d, v=%g", dm && dm->id ? dm->id : "", index, value);
    if (edges && index >= 0 && uint32_t(index) < bins)
        msg += yubw::format(" slot=[%g,%g]", double(edges[index]), double(edges[index + 1]));
    msg += "\n";
    yubw::log_stamp(f);
    yubw::log(f, "%s", msg.c_str());
}

// Counts sample i of all axes as one point. The axis bins form a row-major flat index with axis 0
// most significant: with bins 5 and 4, bins 2 and 3 give 3 + 4 * 2 = 11.
extern "C" void e_yub_histogram_add(e_YubDatamode *dm, e_YubHistogram *h, e_YubDmChannel *channels, uint32_t n,
                                    uint32_t *counts) {
    if (!h || !h->axes)
        return;
    // Each channel's converted sample buffer is moved into its axis for the pass and handed back
    // afterwards, so channels needs one entry per axis. Buffers left in the axes by an earlier
    // call are freed first.
    if (channels) {
        for (int k = 0; k < h->axis_count; ++k) {
            e_YubHistAxis &a = h->axes[k];
            free(a.samples);
            a.count = channels[k].conv_count;
            a.capacity = channels[k].conv_capacity;
            a.samples = channels[k].conv;
            channels[k].conv_count = channels[k].conv_capacity = 0;
            channels[k].conv = nullptr;
        }
    }
    // Never read beyond the samples an axis holds.
    uint32_t usable = n;
    for (int k = 0; k < h->axis_count; ++k)
        if (h->axes[k].count < usable)
            usable = h->axes[k].count;
    for (uint32_t i = 0; i < usable; ++i) {
        uint64_t index = 0;
        bool fits = true;
        for (int k = 0; k < h->axis_count; ++k) {
            const e_YubHistAxis &a = h->axes[k];
            double x = axis_sample(a, i);
            long lo;
            long bin = find_bin(a, x, &lo);
            // A sample that misses on any axis is reported once, for that axis, and not counted;
            // the other samples are still counted.
            if (bin < 0) {
                e_yub_histogram_error(dm, int(lo), x, a.edges, a.bins);
                fits = false;
                break;
            }
            index = uint64_t(bin) + uint64_t(a.bins) * index;
        }
        if (fits)
            count_into(h, counts, index);
    }
    // total grows by n, even when the axes held fewer usable samples.
    h->total += n;
    if (channels) {
        // Only channels[0] carries the running total.
        channels[0].out_count = h->total;
        for (int k = 0; k < h->axis_count; ++k) {
            e_YubHistAxis &a = h->axes[k];
            // Gives each channel its buffer back, freeing whatever the channel gained meanwhile.
            // The axis is then emptied so that free and a later call do not touch the buffer.
            free(channels[k].conv);
            channels[k].conv_count = a.count;
            channels[k].conv_capacity = a.capacity;
            channels[k].conv = a.samples;
            a.samples = nullptr;
            a.count = a.capacity = 0;
        }
    }
}

// Counts one axis straight from the channel's buffer. A copy of axis 0 points at ch->conv, so the
// channel keeps its samples and h->axes[0] stays unchanged.
extern "C" void e_yub_histogram_add_1d(e_YubDatamode *dm, e_YubHistogram *h, e_YubDmChannel *ch, uint32_t *counts) {
    if (!h || !h->axes || !ch)
        return;
    const e_YubHistAxis &a0 = h->axes[0];
    e_YubHistAxis a = a0;
    a.samples = ch->conv;
    a.count = ch->conv_count;
    for (uint32_t i = 0; i < a.count; ++i) {
        double x = axis_sample(a, i);
        long lo;
        long bin = find_bin(a, x, &lo);
        if (bin < 0) {
            // The rest of the block is not counted: one report per block is enough.
            e_yub_histogram_error(dm, int(lo), x, a.edges, a.bins);
            break;
        }
        count_into(h, counts, uint64_t(bin));
    }
    // total counts every sample of the call, including those after a miss.
    h->total += a.count;
    ch->out_count = h->total;
}
