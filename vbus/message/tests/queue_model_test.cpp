// The data queue against a plain model of its rules: random runs of values, sources made
// ready, pops, ready counts and overflows, with intervals from 1 tick to beyond 2^31, queues
// whose scans span more than 2^32 ticks, stamps on and beside scan boundaries and around
// the wrap of the stamps at 2^31 and 2^32. After every step the queue must hold what the
// model holds, byte for byte, and have answered as the model did.
#include "filter_test_util.h"

#include <deque>
#include <random>

using namespace filtertest;

namespace {

bool after(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }
bool before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

// The rules, the slow and obvious way: scans in a deque, every scan looked at each time.
struct Model {
    const e_DataQueue *shape = nullptr; // sizes and offsets only
    e_DataSink *sink = nullptr;         // a copy of the queue's, loaded alike
    uint32_t interval = 0, head = 0, last_validate = 0, next_stale_check = 0;
    size_t capacity = 0;
    bool overflow = false;
    bool stale_due = false, stale_checked = false;
    std::deque<std::vector<unsigned char>> scans;

    static void set_bit(unsigned char *set, int i, bool on)
    {
        unsigned char m = static_cast<unsigned char>(1u << (i % 8));
        set[i / 8] = static_cast<unsigned char>(on ? set[i / 8] | m : set[i / 8] & ~m);
    }
    bool push()
    {
        if (scans.size() >= capacity) {
            overflow = true;
            return false;
        }
        const auto &q = *shape;
        std::vector<unsigned char> s(static_cast<size_t>(q.framesize), 0);
        if (scans.empty())
            std::fill(s.begin(), s.begin() + q.scansize, 0xFF);
        else
            s = scans.back();
        std::fill(s.begin() + q.stale_off, s.end(), 0);
        for (int i = 0; i < q.nchannels; i++)
            set_bit(&s[static_cast<size_t>(q.notready_off)], i, true);
        const uint32_t t = head + static_cast<uint32_t>(scans.size()) * interval;
        // A check is due when the scan starts after the earliest stale time found at the
        // last one, when that check found a channel stale (or a channel had its first value
        // since), and before any check at every scan not starting at 0. A channel found
        // stale stays so until its next value.
        if (stale_due || after(t, next_stale_check) || (!stale_checked && t != 0)) {
            int n = std::min(sink->filter_count, q.nchannels);
            uint32_t next = sink->filter[0].stale_after;
            bool any = false;
            for (int i = 0; i < n; i++) {
                e_Filter &f = sink->filter[i];
                if (f.stale_state > 0 || before(f.stale_after, t)) {
                    if (f.invalid_val && f.rawout_size > 0 && f.rawout_offset >= 0 &&
                        f.rawout_offset + f.rawout_size <= q.scansize)
                        memcpy(&s[static_cast<size_t>(f.rawout_offset)], f.invalid_val, static_cast<size_t>(f.rawout_size));
                    set_bit(&s[static_cast<size_t>(q.stale_off)], i, true);
                    f.stale_state = 1;
                    any = true;
                }
                if (before(f.stale_after, next))
                    next = f.stale_after;
            }
            next_stale_check = next;
            stale_due = any;
            stale_checked = true;
        }
        scans.push_back(std::move(s));
        return true;
    }
    bool extend(uint32_t stamp)
    {
        if (interval == 0)
            return false;
        while (!after(head + static_cast<uint32_t>(scans.size()) * interval, stamp))
            if (!push())
                return false;
        return true;
    }
    bool source_ready(e_SourceRef ref, uint32_t stamp)
    {
        if (!extend(stamp))
            return false;
        std::vector<int> mine;
        for (int i = 0; i < shape->nchannels; i++)
            if (memcmp(&sink->filter[i].source, &ref, sizeof ref) == 0)
                mine.push_back(i);
        if (mine.empty())
            return false;
        for (size_t k = 0; k < scans.size(); k++) {
            if (!before(head + static_cast<uint32_t>(k + 1) * interval, stamp))
                break;
            for (int i : mine)
                set_bit(&scans[k][static_cast<size_t>(shape->notready_off)], i, false);
        }
        last_validate = stamp;
        return true;
    }
    bool put_value(int channel, uint32_t stamp, int offset, const void *bytes, int length)
    {
        if (channel < 0 || channel >= shape->nchannels || !extend(stamp) || channel >= sink->filter_count)
            return false;
        e_Filter &f = sink->filter[channel];
        f.stale_after = stamp + f.stale_time;
        // A stale time before the pending check (a stamp that went back) is checked for.
        if (stale_checked && before(f.stale_after, next_stale_check))
            next_stale_check = f.stale_after;
        if (f.stale_state < 0 && stale_checked)
            stale_due = true;
        f.stale_state = 0;
        if (before(stamp, head))
            return true;
        const bool fits = bytes && length > 0 && offset >= 0 && int64_t(offset) + length <= shape->scansize;
        for (size_t k = (stamp - head) / interval; k < scans.size(); k++) {
            if (after(head + static_cast<uint32_t>(k) * interval, f.stale_after))
                break;
            if (fits)
                memcpy(&scans[k][static_cast<size_t>(offset)], bytes, static_cast<size_t>(length));
            set_bit(&scans[k][static_cast<size_t>(shape->stale_off)], channel, false);
        }
        return true;
    }
    int ready_count() const
    {
        size_t k = 0;
        for (; k < scans.size(); k++) {
            const unsigned char *nr = &scans[k][static_cast<size_t>(shape->notready_off)];
            if (std::any_of(nr, nr + shape->bitsetsize, [](unsigned char b) { return b != 0; }))
                break;
        }
        return static_cast<int>(k == scans.size() && k > 0 ? k - 1 : k);
    }
    void pop()
    {
        if (scans.empty())
            return;
        scans.pop_front();
        head += interval;
    }
};

// Channels of 4, 2, 1 and 8 bytes, each with an invalid value.
const char *k_table = "outputformat\tinvalid\n"
                      "F\t-1\nU2\t7\nF\t-3\nU1\t9\nfloat64\t-5\nF\t-6\nU2\t3\nF\t-8\nF\t-9\n";

// A queue and the model side by side: each step goes to both, and the queue must then
// hold and have answered what the model does.
class QueueModel : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        ASSERT_TRUE(root.write("/ram/t.txt", k_table));
    }
    void TearDown() override
    {
        dataq_free(q);
        datasink_free(sink);
        datasink_free(model_sink);
        ServerFixture::TearDown();
    }
    e_DataSink *load()
    {
        e_DataSink *s = datasink_new();
        Rel none = rel("");
        EXPECT_NE(datasink_load(sv, s, root.path("/ram/t.txt").c_str(), none.get()), nullptr);
        return s;
    }
    // sources[i] and stale_times[i] for channel i (the last ones for the channels beyond).
    void start(int nscans, uint32_t interval, uint32_t head, const std::vector<e_SourceRef> &sources,
               const std::vector<uint32_t> &stale_times)
    {
        dataq_free(q);
        datasink_free(sink);
        datasink_free(model_sink);
        q = nullptr;
        sink = load();
        model_sink = load();
        ASSERT_FALSE(HasFailure());
        for (size_t i = 0; i < static_cast<size_t>(sink->filter_count); i++) {
            sink->filter[i].source = model_sink->filter[i].source = sources[std::min(i, sources.size() - 1)];
            sink->filter[i].stale_time = model_sink->filter[i].stale_time =
                stale_times[std::min(i, stale_times.size() - 1)];
        }
        q = dataq_new(sink, nscans);
        ASSERT_NE(q, nullptr);
        m = Model();
        m.shape = q;
        m.sink = model_sink;
        m.capacity = static_cast<size_t>(nscans - 1);
        m.interval = q->scan_interval = interval;
        m.head = q->head_stamp = head;
    }
    void value(int ch, uint32_t stamp, int offset, int length, const unsigned char *bytes)
    {
        const bool want = m.put_value(ch, stamp, offset, bytes, length);
        ASSERT_EQ(dataq_put_value(q, ch, stamp, offset, bytes, length), want) << "value at " << stamp;
        expect_same("value");
    }
    void value(int ch, uint32_t stamp)
    {
        const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, static_cast<unsigned char>(stamp)};
        value(ch, stamp, sink->filter[ch].rawout_offset, sink->filter[ch].rawout_size, bytes);
    }
    void ready(e_SourceRef ref, uint32_t stamp)
    {
        const bool want = m.source_ready(ref, stamp);
        ASSERT_EQ(dataq_source_ready(q, ref, stamp), want) << "source ready at " << stamp;
        expect_same("source");
    }
    // A consumer takes n scans, or all the ready ones.
    void take(int n = -1)
    {
        ASSERT_EQ(dataq_ready_count(q), m.ready_count());
        for (n = n < 0 ? m.ready_count() : n; n > 0; n--) {
            dataq_pop_scan(q);
            m.pop();
        }
        ASSERT_EQ(dataq_ready_count(q), m.ready_count());
        expect_same("pop");
    }
    void expect_same(const char *what)
    {
        SCOPED_TRACE(what);
        ASSERT_EQ(dataq_count(q), static_cast<int>(m.scans.size()));
        EXPECT_EQ(q->head_stamp, m.head);
        EXPECT_EQ(q->last_validate, m.last_validate);
        EXPECT_EQ(q->out_q->overflow != 0, m.overflow);
        EXPECT_EQ(q->next_stale_check, m.next_stale_check);
        EXPECT_EQ(q->stale_due != 0, m.stale_due);
        EXPECT_EQ(q->stale_checked != 0, m.stale_checked);
        for (int i = 0; i < sink->filter_count; i++) {
            EXPECT_EQ(sink->filter[i].stale_after, model_sink->filter[i].stale_after) << "channel " << i;
            EXPECT_EQ(sink->filter[i].stale_state, model_sink->filter[i].stale_state) << "channel " << i;
        }
        for (int k = 0; k < dataq_count(q); k++) {
            const unsigned char *s = dataq_scan(q, k);
            ASSERT_TRUE(std::equal(s, s + q->framesize, m.scans[static_cast<size_t>(k)].begin())) << "scan " << k;
        }
    }
    Model m;
    e_DataSink *sink = nullptr, *model_sink = nullptr;
    e_DataQueue *q = nullptr;
};

const e_SourceRef A = {1, 0xFFFF}, B = {2, 5}, C = {1, 5};

// A source's stamps after it was made ready that change nothing, and those just beyond them
// that do (a scan to push or one finished), at the wrap of the stamps: a source whose
// newest scan is the one its stamp lies in, one with later scans pushed by another's value,
// one before the first scan, and then stamps of another source, a pop, a push.
TEST_F(QueueModel, TheEdgesOfTheStampsThatChangeNothing)
{
    const uint32_t h = 0xFFFFFF00u, I = 100, half = 0x80000000u;
    struct Step {
        char op;       // 'a', 'b': source A or B ready; 'v': a value of channel 0 (A's);
                       // 'w': of channel 1 (B's); 't': take what is ready
        uint32_t stamp;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    } cases[] = {
        // Scans 0 to 2 held, A past scans 0 and 1: nothing more until scan 2 ends at h + 300.
        {"newest", {{'a', h + 250}, {'a', h + 299}, {'a', h + 300 - half + 1}, {'a', h + 300 - half}}},
        {"newest, its end", {{'a', h + 250}, {'a', h + 300}}},
        // Scans 0 to 4 held by B's value, A past scan 0: nothing more until scan 1 ends.
        {"older", {{'w', h + 450}, {'a', h + 150}, {'a', h + 200}, {'a', h + 201}}},
        {"older, far back", {{'w', h + 450}, {'a', h + 150}, {'a', h + 200 - half + 301}, {'a', h + 200 - half + 300}}},
        // Before the first scan: nothing until the head.
        {"before the head", {{'a', h - 50}, {'a', h - 1}, {'a', h - half + 1}, {'a', h - half}, {'a', h}}},
        // Another source in between, then A again; a pop; a value's push.
        {"another source", {{'a', h + 250}, {'b', h + 260}, {'a', h + 270}, {'a', h + 301}}},
        {"a pop", {{'a', h + 250}, {'b', h + 250}, {'t', 0}, {'a', h + 260}, {'a', h + 300 - half + 1}, {'a', h + 301}}},
        {"a push", {{'a', h + 250}, {'v', h + 350}, {'a', h + 260}, {'a', h + 301}, {'a', h + 401}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start(8, I, h, {A, B, A}, {1u << 30});
        for (const Step &st : c.steps) {
            SCOPED_TRACE(st.stamp);
            switch (st.op) {
            case 'a': ready(A, st.stamp); break;
            case 'b': ready(B, st.stamp); break;
            case 'v': value(0, st.stamp); break;
            case 'w': value(1, st.stamp); break;
            default: take();
            }
            ASSERT_FALSE(HasFatalFailure());
        }
    }
}

// Where scans span a quarter of the stamps, a source's stamp that needed nothing needs new
// scans once a value has pushed a few: the next scan's start is then more than 2^31 after it.
TEST_F(QueueModel, AStampThatNeededNothingNeedsScansAfterAPush)
{
    const uint32_t I = 1u << 29, h = 1000;
    start(8, I, h, {A}, {0xFFFFFFFFu});
    ready(A, h + 10);
    ready(A, h + I - 0x80000000u + 1);
    value(0, h + 3 * I + 5);
    ready(A, h + I - 0x80000000u + 1);
    EXPECT_EQ(dataq_count(q), 6);
}

// A value's stamp in the newest scan, beside it, and in the first scan, where the scans
// held span up to 2^32 ticks and beyond (then a stamp's distance from the next scan alone
// does not tell which scan it lies in).
TEST_F(QueueModel, AValueAtTheEdgesOfTheNewestScan)
{
    struct Case {
        uint32_t interval;
        int scans; // pushed by values one scan apart
    } cases[] = {{100, 3}, {1u << 30, 3}, {1u << 30, 4}, {(1u << 30) + 1, 4}, {0x55555555u, 3}, {0x55555556u, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.interval);
        for (uint32_t h : {0u, 0x7FFFFFF0u, 0xFFFFFFF0u}) {
            SCOPED_TRACE(h);
            const uint32_t I = c.interval, newest = h + static_cast<uint32_t>(c.scans - 1) * I;
            for (uint32_t stamp : {h, h + 1, newest - 1, newest, newest + 1, newest + I - 1}) {
                SCOPED_TRACE(stamp);
                // Values last 2^31 - 1 ticks: as long as they can.
                start(8, I, h, {A}, {0x7FFFFFFFu});
                for (int k = 0; k < c.scans; k++)
                    value(0, h + static_cast<uint32_t>(k) * I);
                ASSERT_EQ(dataq_count(q), c.scans);
                value(2, stamp);
                ASSERT_FALSE(HasFatalFailure());
            }
        }
    }
}

TEST_F(QueueModel, RandomRunsLeaveWhatTheRulesSay)
{
    // Runs with huge intervals, where the scans span 2^31 ticks or more and the stamps lie
    // that far apart, make sources ready too: the queue's shortcuts (the scans a source's
    // mask was last taken out of, the stamps that change nothing) must still give what
    // the plain walk from the first scan gives.
    const uint32_t intervals[] = {1, 3, 100, 1000, 65537, (1u << 20) + 7};
    const uint32_t huge_intervals[] = {(1u << 28) + 5, 0x7FFFFFFFu, 0x80000001u, 0xFFFFFFFFu};
    const uint32_t heads[] = {0, 0x7FFFFF00u, 0xFFFFFF00u, 0x80000000u, 0xFFFFFFFFu};
    const uint32_t stale_times[] = {0, 1, 150, 1u << 30, 0x7FFFFFFFu, 0xFFFFFFFFu};
    const e_SourceRef refs[] = {A, B, C};
    std::mt19937 rng(11);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    for (int round = 0; round < 400; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int nsources = 1 + static_cast<int>(pick(3));
        std::vector<e_SourceRef> sources;
        std::vector<uint32_t> stales;
        for (int i = 0; i < 9; i++) {
            sources.push_back(refs[pick(static_cast<uint32_t>(nsources))]);
            stales.push_back(stale_times[pick(6)]);
        }
        const int nscans = static_cast<int>(std::vector<uint32_t>{2, 3, 8, 40}[pick(4)]);
        const bool huge = round % 4 == 3;
        const uint32_t interval = huge ? huge_intervals[pick(4)] : intervals[pick(6)];
        start(nscans, interval, pick(3) ? heads[pick(5)] : static_cast<uint32_t>(rng()), sources, stales);
        ASSERT_FALSE(HasFatalFailure());
        uint32_t now = m.head + pick(m.interval);
        for (int step = 0; step < 150; step++) {
            // Mostly small steps forward; else a scan boundary (or a tick either side), a
            // step back, or a leap.
            const uint32_t I = m.interval;
            uint32_t stamp;
            switch (pick(8)) {
            case 0:
                stamp = m.head + static_cast<uint32_t>(pick(static_cast<uint32_t>(m.scans.size()) + 2)) * I + pick(3) - 1;
                break;
            case 1:
                stamp = now - pick(3 * (I < 1000 ? I : 1000));
                break;
            case 2:
                if (huge)
                    stamp = pick(3) ? static_cast<uint32_t>(rng()) : now + pick(2 * I);
                else
                    stamp = now + pick(std::min<uint32_t>(1u << 27, static_cast<uint32_t>(nscans + 2) * I));
                break;
            default:
                stamp = now + pick(I / 4 + 2);
            }
            if (after(stamp, now) && (huge || stamp - m.head < 1u << 28))
                now = stamp;
            uint32_t op = pick(10);
            if (op < 5) {
                const int ch = static_cast<int>(pick(static_cast<uint32_t>(sink->filter_count) + 1)) - (pick(20) == 0);
                const e_Filter *f = ch >= 0 && ch < sink->filter_count ? &sink->filter[ch] : nullptr;
                int offset = f ? f->rawout_offset : 0, length = f ? f->rawout_size : 4;
                if (pick(15) == 0)
                    offset = static_cast<int>(pick(static_cast<uint32_t>(q->scansize) + 4)) - 2;
                if (pick(15) == 0)
                    length = static_cast<int>(pick(10)) - 1;
                unsigned char bytes[8];
                for (auto &b : bytes)
                    b = static_cast<unsigned char>(rng());
                value(ch, stamp, offset, length, bytes);
            } else if (op < 8) {
                ready(pick(12) ? refs[pick(static_cast<uint32_t>(nsources))] : e_SourceRef{9, 9}, stamp);
            } else {
                // A consumer: takes what is ready (or one scan, ready or not), and now and
                // then clears an overflow as a writer does.
                take(pick(4) ? -1 : 1);
                if (pick(2)) {
                    q->out_q->overflow = 0;
                    m.overflow = false;
                }
            }
            if (HasFatalFailure())
                return;
        }
    }
}

} // namespace
