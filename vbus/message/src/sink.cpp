// Data sinks: a consumer's filters and its raw output record, and the scan timing.
#include "vbus/filter.h"

#include "vesk/e_tab.h"

#include <fenv.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// A zeroed sink has no filters, no raw record and a size of 0, which is the state the load
// functions expect.
extern "C" e_DataSink *datasink_new(void)
{
    return static_cast<e_DataSink *>(calloc(1, sizeof(e_DataSink)));
}

// Rebuilds the raw record from scratch. It is filled with 0xFF, then each filter's invalid_val is
// copied into its own slot. With a size of 0 or below, raw_data stays null.
extern "C" void datasink_reset_raw(e_DataSink *sink)
{
    if (!sink)
        return;
    free(sink->raw_data);
    sink->raw_data = nullptr;
    if (sink->raw_data_size <= 0)
        return;
    sink->raw_data = static_cast<unsigned char *>(malloc(static_cast<size_t>(sink->raw_data_size)));
    if (!sink->raw_data)
        return;
    memset(sink->raw_data, 0xFF, static_cast<size_t>(sink->raw_data_size));
    for (int i = 0; i < sink->filter_count; i++) {
        const e_Filter &f = sink->filter[i];
        // The end of each slot is checked in 64 bits so offset + size cannot overflow. Example: a
        // record of 8 bytes skips a slot at offset 6 of size 4, since 10 > 8.
        if (f.invalid_val && f.rawout_offset >= 0 && f.rawout_size > 0 &&
            static_cast<int64_t>(f.rawout_offset) + f.rawout_size <= sink->raw_data_size)
            memcpy(sink->raw_data + f.rawout_offset, f.invalid_val, static_cast<size_t>(f.rawout_size));
    }
}

// Places a freshly set-up filter behind the others in the raw record; false when the record
// would grow past what an int holds.
static bool place(e_DataSink *sink, e_Filter *f)
{
    // The record is held to INT_MAX / 2, checked in 64 bits. Example: filters of sizes 4, 2 and 8
    // get offsets 0, 4 and 6 and a record of 14 bytes.
    if (static_cast<int64_t>(sink->raw_data_size) + f->rawout_size > INT_MAX / 2)
        return false;
    f->rawout_offset = sink->raw_data_size;
    sink->raw_data_size += f->rawout_size;
    return true;
}

// Frees as many filters as filter_count covers, clears the sizes, keeps msg as error_message and
// closes the table if one is given. The sink itself survives, so the caller can read the message
// and free it.
static e_DataSink *load_failed(e_DataSink *sink, const char *msg, e_Tab *tab)
{
    filters_free(sink->filter, sink->filter_count);
    sink->filter = nullptr;
    sink->filter_count = 0;
    sink->raw_data_size = 0;
    sink->error_message = msg;
    if (tab)
        tab_close(tab);
    return nullptr;
}

// A sink whose filters are all in place: its raw output buffer.
static e_DataSink *load_done(e_DataSink *sink)
{
    // A failed buffer is reported only when the record is not empty; an empty record with null
    // raw_data counts as success.
    datasink_reset_raw(sink);
    if (sink->raw_data_size > 0 && !sink->raw_data)
        return load_failed(sink, "Out of memory", nullptr);
    return sink;
}

// Takes the table over: it is closed on every path, including a null sink.
extern "C" e_DataSink *datasink_load_tab(e_Server *sv, e_DataSink *sink, e_Tab *tab, const e_Relation *settings)
{
    if (!sink) {
        if (tab)
            tab_close(tab);
        return nullptr;
    }
    {
        // Clearing the count first keeps load_failed from freeing filters before the new array
        // exists.
        sink->filter_count = 0;
        if (!tab)
            return load_failed(sink, "Couldn't open config file", nullptr);
        if (!tab_read_file(tab))
            return load_failed(sink, "tab_read_file failed", tab);
        // Row 0 is never read as a filter; rows 1 through row_count - 1 are. A table of 4 rows
        // gives 3 filters.
        int n = tab->row_count - 1;
        if (n <= 0)
            return load_failed(sink, "No filters", tab);
        sink->filter = static_cast<e_Filter *>(calloc(static_cast<size_t>(n), sizeof(e_Filter)));
        if (!sink->filter)
            return load_failed(sink, "Out of memory", tab);
        for (int i = 0; i < n; i++) {
            if (!tab_goto_line(tab, i + 1))
                return load_failed(sink, "Config file format error", tab);
            e_Relation *row = tab_current_entry(tab);
            if (!row)
                return load_failed(sink, "tab_current_entry() failed", tab);
            e_Relation *merged = e_rel_merge(settings, row);
            // The row is freed once merged; only the merged relation is passed to setup.
            e_rel_free(row);
            if (!merged)
                return load_failed(sink, "e_rel_merge() failed", tab);
            const char *err = e_sv_filter_setup(sv, &sink->filter[i], merged);
            // The count includes the filter just set up before err is checked, so a failing filter
            // is freed along with the earlier ones.
            sink->filter_count = i + 1;
            if (err)
                return load_failed(sink, err, tab);
            if (!place(sink, &sink->filter[i]))
                return load_failed(sink, "Out of memory", tab);
        }
        tab_close(tab);
    }
    return load_done(sink);
}

// With a path, the filters come from the table. Without one, the sink gets a single filter built
// from a clone of settings, or from null.
extern "C" e_DataSink *datasink_load(e_Server *sv, e_DataSink *sink, const char *table_path, const e_Relation *settings)
{
    if (!sink)
        return nullptr;
    if (table_path)
        return datasink_load_tab(sv, sink, tab_open(table_path), settings);
    {
        // A clone is made so the filter is not set up with the caller's relation itself.
        e_Relation *copy = settings ? e_rel_clone(settings) : nullptr;
        if (settings && !copy)
            return load_failed(sink, "Out of memory", nullptr);
        sink->filter = static_cast<e_Filter *>(calloc(1, sizeof(e_Filter)));
        if (!sink->filter) {
            e_rel_free(copy);
            return load_failed(sink, "Out of memory", nullptr);
        }
        const char *err = e_sv_filter_setup(sv, &sink->filter[0], copy);
        sink->filter_count = 1;
        if (err)
            return load_failed(sink, err, nullptr);
        if (!place(sink, &sink->filter[0]))
            return load_failed(sink, "Out of memory", nullptr);
    }
    return load_done(sink);
}

// Gives the number of time_base ticks in one period of rate. Example: 1000 / 3 gives 333, and 1000
// / 400 = 2.5 gives 2. Zero, non-finite and out-of-int-range inputs or quotients give 0.
extern "C" long e_sv_ticks_of(double time_base, double rate)
{
    if (!(rate != 0) || !isfinite(rate) || !isfinite(time_base))
        return 0;
    double q = time_base / rate;
    if (!isfinite(q) || q >= 2147483647.0 || q <= -2147483648.0)
        return 0;
    return lrint(q); // the processor's rounding: nearest, ties to even
}

// Euclid's algorithm on absolute values: gcd(40, 100) = 20, and gcd(g, 0) = |g|.
static long gcd(long a, long b)
{
    if (a < 0)
        a = -a;
    if (b < 0)
        b = -b;
    while (b != 0) {
        long t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// NaN, zero and negative values give 0, values from UINT32_MAX upward give UINT32_MAX, and
// anything else is truncated toward zero.
static uint32_t trunc_ticks(double v)
{
    if (!(v > 0))
        return 0;
    if (v >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

// Two passes. The first gives each filter a sample rate and folds its tick interval into
// interval_gcd. The second sets request timing and stale times from each filter's relation.
// Finally, a sink without a rate takes its rate from the gcd.
extern "C" void datasink_set_rates(e_Server *, e_DataSink *sink, float rate, float time_base)
{
    if (!sink)
        return;
    const double b = time_base;
    double r = rate;
    // A negative or non-finite sink rate counts as "no sink rate".
    if (!isfinite(r) || r < 0)
        r = 0;
    sink->interval_gcd = 0;
    // The sink's own interval seeds the gcd, so the output ticks line up with it as well.
    if (r != 0)
        sink->interval_gcd = e_sv_ticks_of(b, r);
    for (int i = 0; i < sink->filter_count; i++) {
        e_Filter &f = sink->filter[i];
        // A filter without its own positive rate inherits the sink's rate.
        if (!(f.sample_rate > 0))
            f.sample_rate = static_cast<float>(r);
        long interval = e_sv_ticks_of(b, f.sample_rate);
        // An interval of 0 (a rate beyond the time base) adds nothing to the gcd.
        sink->interval_gcd = sink->interval_gcd == 0 ? interval : gcd(sink->interval_gcd, interval);
        // Every request interval is reset, so only filters that name requestrate below send
        // requests.
        f.request_interval = 0;
    }
    for (int i = 0; i < sink->filter_count; i++) {
        e_Filter &f = sink->filter[i];
        float reqrate = 0;
        bool has_reqrate = e_rel_float_value(f.db, "requestrate", &reqrate) != 0;
        if (has_reqrate) {
            long ri = e_sv_ticks_of(b, reqrate);
            // A requestrate giving no positive tick count leaves requesting off; request_next
            // restarts at 0.
            f.request_interval = ri > 0 ? static_cast<uint32_t>(ri) : 0;
            f.request_next = 0;
        }
        f.stale_time = 0;
        float expires = 0;
        double e = 0;
        // The stale time comes from expires if given, else requestrate, else the sample rate, and
        // is that value times the time base in ticks. Example: expires 2 with base 1000 gives
        // 2000.
        if (e_rel_float_value(f.db, "expires", &expires))
            e = expires;
        else if (has_reqrate && reqrate > 0)
            e = reqrate;
        else if (f.sample_rate > 0)
            e = f.sample_rate;
        if (e > 0)
            f.stale_time = trunc_ticks(e * b);
        // By default a request may wait twice its interval, but never more than one time base.
        // Example: with base 1000, interval 300 gives 600, and interval 700 gives 1400, which is
        // held to 1000. The 64-bit product cannot wrap.
        uint64_t stale = 2ull * f.request_interval;
        uint32_t cap = trunc_ticks(b);
        f.request_stale = static_cast<uint32_t>(stale > cap ? cap : stale);
        float wait = 0;
        // A positive requestwait replaces the default wait.
        if (e_rel_float_value(f.db, "requestwait", &wait) && wait > 0)
            f.request_stale = trunc_ticks(static_cast<double>(wait) * b);
    }
    // Continuing the example above, a gcd of 20 on base 1000 gives an output rate of 50.
    if (r == 0 && sink->interval_gcd != 0)
        r = b / static_cast<double>(sink->interval_gcd);
    sink->output_sample_rate = static_cast<float>(r);
}

// The filters and the raw record are released before the sink itself.
extern "C" void datasink_free(e_DataSink *sink)
{
    if (!sink)
        return;
    filters_free(sink->filter, sink->filter_count);
    free(sink->raw_data);
    free(sink);
}

// Each line is prefixed with name; each filter is dumped with the prefix "f[i]".
extern "C" void datasink_dump(const e_DataSink *s, FILE *out, const char *name)
{
    if (!s || !out)
        return;
    fprintf(out, "datasink_dump(%s)\n", name);
    fprintf(out, "%s->user_data = 0x%lx\n", name, reinterpret_cast<unsigned long>(s->user_data));
    fprintf(out, "%s->debug = %d\n", name, s->debug);
    fprintf(out, "%s->error_message = %s\n", name, s->error_message ? s->error_message : "(null)");
    fprintf(out, "%s->filter = 0x%lx\n", name, reinterpret_cast<unsigned long>(s->filter));
    fprintf(out, "%s->filter_count = %d\n", name, s->filter_count);
    fprintf(out, "%s->raw_data = 0x%lx\n", name, reinterpret_cast<unsigned long>(s->raw_data));
    fprintf(out, "%s->raw_data_size = %d\n", name, s->raw_data_size);
    fprintf(out, "%s->output_sample_rate = %g\n", name, static_cast<double>(s->output_sample_rate));
    fprintf(out, "%s->interval_gcd = %ld\n", name, s->interval_gcd);
    for (int i = 0; i < s->filter_count; i++) {
        char prefix[32];
        snprintf(prefix, sizeof prefix, "f[%d]", i);
        filter_dump(&s->filter[i], out, prefix);
    }
}
