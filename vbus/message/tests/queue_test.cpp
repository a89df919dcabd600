// Data sinks and data queues: scan timing from the rates, scan layout, readiness as the
// sources report, values carried forward until they go stale, and a full ring.
#include "filter_test_util.h"

#include <math.h>
#include <stdio.h>

#include <random>

using namespace filtertest;

namespace {

class Queues : public ServerFixture {
protected:
    void TearDown() override
    {
        dataq_free(q);
        datasink_free(sink);
        ServerFixture::TearDown();
    }
    // A sink from table rows (header "description\t..." given in full).
    void make_sink(const std::string &table, const char *settings = "")
    {
        ASSERT_TRUE(root.write("/ram/t.txt", table));
        sink = datasink_new();
        Rel s = rel(settings);
        ASSERT_NE(datasink_load(sv, sink, root.path("/ram/t.txt").c_str(), s.get()), nullptr) << sink->error_message;
    }
    void make_queue(int nscans, uint32_t interval)
    {
        q = dataq_new(sink, nscans);
        ASSERT_NE(q, nullptr);
        q->scan_interval = interval;
    }
    float value(int k, int channel)
    {
        float v;
        memcpy(&v, dataq_scan(q, k) + sink->filter[channel].rawout_offset, 4);
        return v;
    }
    bool bit(int k, int off, int channel) { return (dataq_scan(q, k)[off + channel / 8] >> (channel % 8)) & 1; }
    e_DataSink *sink = nullptr;
    e_DataQueue *q = nullptr;
};

TEST_F(Queues, RatesGiveTheScanIntervalAsTheGcdOfTheFilterIntervals)
{
    struct Case {
        const char *rows; // sample rates, one per line
        float rate, base;
        long gcd;
        float out;
    } cases[] = {
        {"10\n8\n", 0, 10000, 250, 40},
        {"10\n", 5, 10000, 1000, 5},
        {"30000\n10\n", 0, 10000, 1000, 10}, // a rate past the time base adds nothing
        {"4000\n", 0, 10000, 2, 5000},        // 2.5 ticks: ties to the even one
        {"0\n", 0, 10000, 0, 0},
        {"0\n", 20, 10000, 500, 20},          // no rate of its own: the output rate
        {"1e-30\n", 0, 10000, 0, 0},          // beyond what an interval holds
        {"10\n", 0, 0, 0, 0},                 // no time base
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rows);
        datasink_free(sink);
        make_sink(std::string("samplerate\n") + c.rows);
        datasink_set_rates(sv, sink, c.rate, c.base);
        EXPECT_EQ(sink->interval_gcd, c.gcd);
        EXPECT_FLOAT_EQ(sink->output_sample_rate, c.out);
    }
}

TEST_F(Queues, StaleAndRequestTimingFromTheSettings)
{
    make_sink("samplerate\texpires\trequestrate\trequestwait\n"
              "10\t0.5\t\t\n"
              "10\t\t2\t\n"
              "10\t\t0.5\t\n"
              "10\t\t2\t0.25\n"
              "10\t\t\t\n");
    // Cells left empty are present but not numbers: the next rule applies.
    datasink_set_rates(sv, sink, 0, 10000);
    struct Want {
        uint32_t stale_time, request_interval, request_stale;
    } want[] = {
        {5000, 0, 0},
        {20000, 5000, 10000},
        {5000, 20000, 10000}, // twice the interval, at most one second
        {20000, 5000, 2500},
        {100000, 0, 0},       // the sample rate read as seconds, as the rule has it
    };
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sink->filter[i].stale_time, want[i].stale_time);
        EXPECT_EQ(sink->filter[i].request_interval, want[i].request_interval);
        EXPECT_EQ(sink->filter[i].request_stale, want[i].request_stale);
    }
}

TEST_F(Queues, ScanLayoutByChannelCount)
{
    struct Case {
        int channels, bitsetsize;
    } cases[] = {{1, 4}, {20, 4}, {32, 4}, {33, 8}, {64, 8}, {65, 12}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.channels);
        dataq_free(q);
        q = nullptr;
        datasink_free(sink);
        std::string t = "outputformat\n";
        for (int i = 0; i < c.channels; i++)
            t += "F\n";
        make_sink(t);
        make_queue(10, 100);
        EXPECT_EQ(q->scansize, 4 * c.channels);
        EXPECT_EQ(q->bitsetsize, c.bitsetsize);
        EXPECT_EQ(q->stale_off, q->scansize);
        EXPECT_EQ(q->invalid_off, q->scansize + c.bitsetsize);
        EXPECT_EQ(q->notready_off, q->scansize + 2 * c.bitsetsize);
        EXPECT_EQ(q->framesize, q->scansize + 3 * c.bitsetsize);
        EXPECT_EQ(q->out_q->elem_size, q->framesize);
        ASSERT_TRUE(dataq_push_scan(q));
        for (int i = 0; i < c.channels; i++)
            EXPECT_TRUE(bit(0, q->notready_off, i));
        EXPECT_FALSE(bit(0, q->notready_off, c.channels)) << "bits past the channels stay clear";
    }
}

TEST_F(Queues, ScansBecomeReadyOnlyWhenEverySourceIsPastTheirEnd)
{
    make_sink("outputformat\n" "F\n" "F\n" "F\n");
    sink->filter[0].source = {1, 0xFFFF};
    sink->filter[1].source = {2, 0xFFFF};
    sink->filter[2].source = {1, 0xFFFF};
    make_queue(50, 100);
    const e_SourceRef a = {1, 0xFFFF}, b = {2, 0xFFFF}, nobody = {9, 0xFFFF};
    struct Step {
        e_SourceRef src;
        uint32_t stamp;
        int result, held, ready;
    } steps[] = {
        {a, 250, 1, 3, 0},     // scans 0, 100, 200; only A reported
        {nobody, 260, 0, 3, 0},
        {b, 150, 1, 3, 1},     // scan 0 ends at 100 < 150
        {b, 200, 1, 3, 1},     // scan 1 ends at 200: not before 200
        {b, 350, 1, 4, 2},     // A has not passed 300 yet
        {a, 301, 1, 4, 3},     // all held scans ready: the newest stays
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.stamp);
        EXPECT_EQ(dataq_source_ready(q, s.src, s.stamp), s.result);
        EXPECT_EQ(dataq_count(q), s.held);
        EXPECT_EQ(dataq_ready_count(q), s.ready);
    }
    EXPECT_EQ(q->last_validate, 301u);
    dataq_pop_scan(q);
    EXPECT_EQ(q->head_stamp, 100u);
    EXPECT_EQ(q->scans_out, 1);
    EXPECT_EQ(dataq_ready_count(q), 2);
}

// A new scan interval (as filter set-up gives one) leaves nothing of the old one's answers
// behind: a stamp that changed nothing before now ends scans, and the ready count follows.
TEST_F(Queues, ANewScanIntervalForgetsWhatTheOldOneGave)
{
    make_sink("outputformat\n" "F\n");
    sink->filter[0].source = {1, 0xFFFF};
    make_queue(50, 100);
    const e_SourceRef a = {1, 0xFFFF};
    ASSERT_TRUE(dataq_source_ready(q, a, 250)); // scans at 0, 100, 200; two ended
    ASSERT_EQ(dataq_ready_count(q), 2);
    dataq_set_interval(q, 50);
    // Scans at 0, 50, 100, then 150, 200 and 250 pushed: all but the newest end before 260.
    ASSERT_TRUE(dataq_source_ready(q, a, 260));
    EXPECT_EQ(dataq_count(q), 6);
    EXPECT_EQ(dataq_ready_count(q), 5);
}

TEST_F(Queues, ValuesAreCarriedForwardUntilTheyGoStale)
{
    make_sink("outputformat\texpires\tinvalid\n" "F\t0.025\t-1\n" "F\t\t-2\n");
    datasink_set_rates(sv, sink, 0, 10000);
    sink->filter[0].stale_time = 250;
    sink->filter[1].stale_time = 0;
    make_queue(50, 100);
    float v = 42.5f, w = 7.0f;
    ASSERT_TRUE(dataq_put_value(q, 0, 150, sink->filter[0].rawout_offset, &v, 4));
    ASSERT_TRUE(dataq_put_value(q, 1, 150, sink->filter[1].rawout_offset, &w, 4));
    e_SourceRef src = sink->filter[0].source;
    ASSERT_TRUE(dataq_source_ready(q, src, 650));
    ASSERT_EQ(dataq_count(q), 7);
    struct Want {
        int k;
        float v0;
        bool stale0;
        float v1;
        bool stale1;
    } want[] = {
        {1, 42.5f, false, 7.0f, false},
        {2, 42.5f, false, -2.0f, true}, // stale time 0: only the scan of its stamp
        {3, 42.5f, false, -2.0f, true},
        {4, 42.5f, false, -2.0f, true}, // 400 is not after 150 + 250
        {5, -1.0f, true, -2.0f, true},
        {6, -1.0f, true, -2.0f, true},
    };
    for (const auto &x : want) {
        SCOPED_TRACE(x.k);
        EXPECT_FLOAT_EQ(value(x.k, 0), x.v0);
        EXPECT_EQ(bit(x.k, q->stale_off, 0), x.stale0);
        EXPECT_FLOAT_EQ(value(x.k, 1), x.v1);
        EXPECT_EQ(bit(x.k, q->stale_off, 1), x.stale1);
    }
    // A fresh value clears the stale mark of the scans it reaches.
    float z = 3.0f;
    ASSERT_TRUE(dataq_put_value(q, 0, 520, sink->filter[0].rawout_offset, &z, 4));
    EXPECT_FLOAT_EQ(value(5, 0), 3.0f);
    EXPECT_FALSE(bit(5, q->stale_off, 0));
    EXPECT_FLOAT_EQ(value(6, 0), 3.0f);
    // A value older than the queue's head changes no scan.
    dataq_pop_scan(q);
    dataq_pop_scan(q);
    ASSERT_TRUE(dataq_put_value(q, 1, 50, sink->filter[1].rawout_offset, &w, 4));
    EXPECT_FLOAT_EQ(value(0, 1), -2.0f);
}

TEST_F(Queues, ARingOfNSlotsHoldsNMinusOneScans)
{
    make_sink("outputformat\n" "F\n");
    make_queue(4, 100);
    float v = 1;
    EXPECT_TRUE(dataq_put_value(q, 0, 250, 0, &v, 4));
    EXPECT_EQ(dataq_count(q), 3);
    EXPECT_EQ(q->out_q->overflow, 0);
    EXPECT_FALSE(dataq_put_value(q, 0, 300, 0, &v, 4));
    EXPECT_EQ(q->out_q->overflow, 1);
    EXPECT_EQ(dataq_count(q), 3);
    // Popping makes room again; the ring wraps around many times without losing count.
    q->out_q->overflow = 0;
    for (uint32_t t = 300; t < 5000; t += 100) {
        dataq_pop_scan(q);
        ASSERT_TRUE(dataq_put_value(q, 0, t, 0, &v, 4)) << t;
        ASSERT_EQ(dataq_count(q), 3);
        EXPECT_EQ(q->head_stamp + 2 * 100, t - t % 100);
    }
}

TEST_F(Queues, BadChannelsOffsetsAndIntervalsAreRefused)
{
    make_sink("outputformat\n" "F\n");
    make_queue(10, 0);
    float v = 1;
    // Without a scan interval the queue takes nothing (and never divides by it).
    EXPECT_FALSE(dataq_put_value(q, 0, 500, 0, &v, 4));
    EXPECT_FALSE(dataq_source_ready(q, sink->filter[0].source, 500));
    EXPECT_EQ(dataq_count(q), 0);
    q->scan_interval = 100;
    EXPECT_FALSE(dataq_put_value(q, 1, 50, 0, &v, 4));
    EXPECT_FALSE(dataq_put_value(q, -1, 50, 0, &v, 4));
    // A raw offset past the record writes nothing but still updates the stale state.
    EXPECT_TRUE(dataq_put_value(q, 0, 50, 2, &v, 4));
    EXPECT_EQ(dataq_scan(q, 0)[0], 0xFF);
    EXPECT_EQ(dataq_new(sink, 1), nullptr);
}

// A source's stamps one by one: a stamp where the next scan starts gets that scan, and a
// scan is ready once the source is past its end, also where the stamps before changed
// nothing (nor the ready count, asked after each).
TEST_F(Queues, EachStampOfASourceTakesTheScansItReaches)
{
    make_sink("outputformat\n" "F\n");
    make_queue(10, 100);
    const e_SourceRef ref = sink->filter[0].source;
    struct Step {
        uint32_t stamp;
        int count, ready;
    } steps[] = {{50, 1, 0},  {99, 1, 0},  {100, 2, 0}, {100, 2, 0}, {101, 2, 1}, {150, 2, 1},
                 {199, 2, 1}, {200, 3, 1}, {201, 3, 2}, {201, 3, 2}, {450, 5, 4}, {460, 5, 4}};
    for (const Step &st : steps) {
        ASSERT_TRUE(dataq_source_ready(q, ref, st.stamp));
        EXPECT_EQ(dataq_count(q), st.count) << "stamp " << st.stamp;
        EXPECT_EQ(dataq_ready_count(q), st.ready) << "stamp " << st.stamp;
        EXPECT_EQ(q->last_validate, st.stamp);
    }
}

TEST_F(Queues, TimeStampsWrapAround)
{
    make_sink("outputformat\n" "F\n");
    make_queue(10, 100);
    q->head_stamp = 0xFFFFFF00u;
    float v = 5;
    ASSERT_TRUE(dataq_put_value(q, 0, 0x10, 0, &v, 4)); // 0x110 ticks after the head
    EXPECT_EQ(dataq_count(q), 3);
    EXPECT_FLOAT_EQ(value(2, 0), 5.0f);
}

// Stale marks around the 2^31 boundary of the stamps: a channel silent for 2^31 ticks or
// more, or one found stale before its first value and still without one past 2^31, stays
// stale until its next value (a wrapped comparison alone would call it fresh); a value
// that goes stale in a queue started past 2^31 is found. A channel never heard from is
// judged by its first check as ever: not stale where that check lies past 2^31.
TEST_F(Queues, StaleChannelsStayStalePast2To31Ticks)
{
    const uint32_t half = 1u << 31;
    struct Case {
        const char *what;
        uint32_t head, interval;
        bool valued;     // channel 0 gets one value at the head's scan
        int stale_from;  // first scan with channel 0 stale (10: none)
    } cases[] = {
        {"last value 2^31 ticks back and more", 0, 1u << 29, true, 1},
        {"last value just before the boundary", half - 1000, 1u << 29, true, 1},
        {"valued, queue started past 2^31", half + 5, 100, true, 2},
        {"valued, queue started at 2^32 - 150", 0xFFFFFF6Au, 100, true, 2},
        {"never valued, stale before 2^31 and on past it", half - 150, 100, false, 0},
        {"never valued, clock past 2^31", half + 5, 100, false, 10},
        {"never valued, clock at 2^32 - 50", 0xFFFFFFCEu, 100, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dataq_free(q);
        q = nullptr;
        datasink_free(sink);
        make_sink("outputformat\n" "F\n" "F\n");
        sink->filter[0].stale_time = 100;
        sink->filter[1].stale_time = 0xFFFFFFFFu >> 2;
        make_queue(12, c.interval);
        q->head_stamp = c.head;
        const float v = 7.0f, w = 9.0f;
        if (c.valued) {
            ASSERT_TRUE(dataq_put_value(q, 0, c.head, sink->filter[0].rawout_offset, &v, 4));
        }
        // Channel 1 keeps reporting, which pushes the scans (10 of them, spanning more than
        // 2^32 ticks at the long interval); the consumer takes each older scan away.
        for (uint32_t k = 0; k < 10; k++) {
            SCOPED_TRACE(k);
            ASSERT_TRUE(dataq_put_value(q, 1, c.head + k * c.interval, sink->filter[1].rawout_offset, &w, 4));
            const int newest = dataq_count(q) - 1;
            ASSERT_GE(newest, 0);
            EXPECT_EQ(bit(newest, q->stale_off, 0), static_cast<int>(k) >= c.stale_from);
            EXPECT_FALSE(bit(newest, q->stale_off, 1));
            while (dataq_count(q) > 1)
                dataq_pop_scan(q);
        }
        // A value ends it: its scan is fresh.
        const uint32_t at = c.head + 10 * c.interval;
        ASSERT_TRUE(dataq_put_value(q, 0, at, sink->filter[0].rawout_offset, &v, 4));
        const int newest = dataq_count(q) - 1;
        EXPECT_FALSE(bit(newest, q->stale_off, 0));
        EXPECT_FLOAT_EQ(value(newest, 0), 7.0f);
        EXPECT_EQ(sink->filter[0].stale_state, 0);
    }
}

// The pop count passes 2^31 while a source reports and the consumer pops: it wraps, and a
// source's packets still take out their not-ready bits once per scan.
TEST_F(Queues, ThePopCountWrapsPast2To31)
{
    make_sink("outputformat\n" "F\n" "F\n");
    sink->filter[0].source = {1, 0xFFFF};
    sink->filter[1].source = {2, 0xFFFF};
    make_queue(10, 100);
    q->scans_out = 0x7FFFFFFD;
    const e_SourceRef a = {1, 0xFFFF}, b = {2, 0xFFFF};
    for (uint32_t k = 1; k <= 8; k++) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(dataq_source_ready(q, a, k * 100 + 1));
        EXPECT_EQ(dataq_ready_count(q), 0) << "only one source past the scan";
        ASSERT_TRUE(dataq_source_ready(q, b, k * 100 + 1));
        ASSERT_EQ(dataq_ready_count(q), 1);
        dataq_pop_scan(q);
    }
    EXPECT_LT(q->scans_out, 0) << "the pop count went past 2^31 and wrapped";
}

// A value lands in the scan that holds its stamp and every later one it does not outlive,
// wherever the stamp falls: the newest scan, an older one, past the newest, before the
// head, across the wrap of the stamps.
TEST_F(Queues, AValueFillsTheScanOfItsStampAndTheLaterOnes)
{
    make_sink("outputformat\n" "F\n");
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; round++) {
        dataq_free(q);
        q = nullptr;
        const uint32_t interval = 1 + rng() % 1000;
        make_queue(64, interval);
        q->head_stamp = rng() % 4 ? static_cast<uint32_t>(rng()) : 0xFFFFFFFFu - rng() % 20000;
        sink->filter[0].stale_time = 1u << 30;
        const uint32_t head = q->head_stamp;
        const int held = 1 + static_cast<int>(rng() % 40);
        float a = 1.0f, b = 2.0f;
        ASSERT_TRUE(dataq_put_value(q, 0, head + static_cast<uint32_t>(held - 1) * interval + rng() % interval, 0, &a, 4));
        ASSERT_EQ(dataq_count(q), held);
        const bool early = rng() % 5 == 0;
        const uint32_t stamp = early ? head - 1 - rng() % 100 : head + rng() % ((held + 2) * interval);
        ASSERT_TRUE(dataq_put_value(q, 0, stamp, 0, &b, 4));
        const int first = early ? dataq_count(q) : static_cast<int>((stamp - head) / interval);
        for (int k = 0; k < dataq_count(q); k++)
            ASSERT_EQ(value(k, 0) == 2.0f, k >= first) << "round " << round << " scan " << k << " of " << dataq_count(q);
    }
}

TEST_F(Queues, DumpsNameEveryField)
{
    make_sink("outputformat\n" "F\n");
    make_queue(10, 100);
    float v = 1;
    dataq_put_value(q, 0, 150, 0, &v, 4);
    char *text = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&text, &len);
    dataq_dump(q, out, "q0");
    datasink_dump(sink, out, "s");
    fclose(out);
    std::string s(text, len);
    free(text);
    for (const char *want : {"dataq_dump(q = q0)\n", "  q->framesize = 16\n", "    q->out_q->max_elems = 10\n",
                             "scan[1] (0x", " 00 00 80 3F", " NR: 01 00 00 00\n", "datasink_dump(s)\n",
                             "s->raw_data_size = 4\n", "f[0]->rawout_size = 4\n", "f[0]->stale_time = "})
        EXPECT_NE(s.find(want), std::string::npos) << want;
}

} // namespace
