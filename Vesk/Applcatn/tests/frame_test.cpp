/*
 * Exercises the frame queues, reference-counted frames and views, publication to nodes and
 * subscribers, and the frame size and extreme helpers. The Frames fixture allocates four nodes and
 * builds the node table before each test. It hands out zeroed module slots whose self field points
 * at themselves, and in TearDown it frees every slot's subscriptions before the node table goes.
 * Failures are checked through reported() with kFrame and a code number, and success through
 * nothing_reported(). Parameterised suites drive the latest value, the running extremes and the
 * samples per frame over several sample types and rates.
 */
#include "applcatn/frame.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "applcatn/node.h"
#include "applcatn/slots.h"
#include "vesk/testing/run_fixture.h"
#include "vesk/e_sample.h"

namespace {

// The source name frame errors are reported under; each refusal test pairs it with the code number
// it expects.
const char kFrame[] = "Vesk/Applcatn/Frame";

// A run with some nodes and module slots; everything is torn down as the run stop does.
class Frames : public run_test::LoggedTest {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        node_reset_count();
        // Tests reach these nodes by index 0 to 3 through node_get, so all four must exist before
        // node_table_create runs.
        for (int i = 0; i < 4; ++i)
            node_allocate();
        // ASSERT in SetUp ends the test before its body if the table cannot be built.
        ASSERT_EQ(node_table_create(), 1);
    }

    void TearDown() override
    {
        // Subscriptions are linked into the nodes' first_sub and last_sub chains, so they are
        // unlinked and their queues drained while the node table still exists.
        for (auto &m : modules_)
            frame_free_subscriptions(m.get());
        node_table_free();
        node_reset_count();
        LoggedTest::TearDown();
    }

    ModuleSlot *module()
    {
        modules_.push_back(std::make_unique<ModuleSlot>());
        ModuleSlot *m = modules_.back().get();
        // Zeroing clears input_count and the subscribed and ready bit words. The self pointer is
        // what frame_subscribe checks, so a byte copy of a slot is refused (code 242 in
        // SubscribeRefusesBrokenRecords).
        memset(m, 0, sizeof *m);
        m->self = m;
        return m;
    }

    template <class T>
    DataFrame *frame_of(std::vector<T> values)
    {
        // Capacity equals the element count, and the trailing 0 leaves valid null. Count is set by
        // hand because frame_new starts every frame at 0, and publishing a frame of count 0 is
        // refused.
        DataFrame *f = frame_new(static_cast<uint32_t>(values.size()), sizeof(T), 0);
        memcpy(f->samples, values.data(), values.size() * sizeof(T));
        f->count = static_cast<uint32_t>(values.size());
        return f;
    }

    static size_t queued(List *q)
    {
        size_t n = 0;
        // Each item's first pointer-sized word is read as its link to the next item, so this
        // counts items until a null link.
        for (void *i = q->first; i; i = *static_cast<void **>(i))
            ++n;
        return n;
    }

    // Each slot is heap-owned so its address stays fixed while the vector grows; subscriptions
    // keep pointers to their slot.
    std::vector<std::unique_ptr<ModuleSlot>> modules_;
};

// ---- queues ----

TEST_F(Frames, QueueKeepsOrderAndStartsAfreshWhenEmptied)
{
    List *q = list_new();
    DataFrame *a = frame_new(1, 4, 0), *b = frame_new(1, 4, 0);
    // Popping or peeking an empty queue gives null without a report, unlike a null queue.
    EXPECT_EQ(list_pop(q), nullptr);
    EXPECT_EQ(list_first(q), nullptr);
    list_append(q, a);
    EXPECT_EQ(list_pop(q), a);
    // Pop clears the item's link, so a popped frame carries no stale pointer into the next queue
    // it joins.
    EXPECT_EQ(a->link, nullptr);
    EXPECT_EQ(list_pop(q), nullptr);
    // The stale last-item field must not be followed after the queue ran empty.
    list_append(q, b);
    list_append(q, a);
    EXPECT_EQ(list_first(q), b);
    EXPECT_EQ(list_pop(q), b);
    EXPECT_EQ(list_pop(q), a);
    EXPECT_EQ(list_pop(q), nullptr);
    list_free(q);
    frame_free(a);
    frame_free(b);
    EXPECT_TRUE(nothing_reported());
}

TEST_F(Frames, NullQueueIsABadRequest)
{
    EXPECT_EQ(list_pop(nullptr), nullptr);
    // A null queue is not treated as empty: list_pop returns null and reports code 330.
    EXPECT_TRUE(reported(kFrame, 330));
}

// ---- frames and views ----

TEST_F(Frames, NewFrameLayout)
{
    DataFrame *f = frame_new(10, 2, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->self, f);
    EXPECT_EQ(f->refs, 1);
    EXPECT_EQ(f->capacity, 10u);
    EXPECT_EQ(f->count, 0u);
    EXPECT_EQ(f->sequence, 0u);
    EXPECT_EQ(f->wrapped, 0);
    // The header and both arrays come from one allocation: samples starts right after the
    // DataFrame, and valid follows 10 samples × 2 bytes = 20 bytes later.
    EXPECT_EQ(f->samples, static_cast<void *>(f + 1));
    EXPECT_EQ(f->valid, static_cast<uint8_t *>(f->samples) + 20);
    memset(f->valid, 1, 10); // within the one allocation (ASan would object otherwise)
    frame_free(f);
    DataFrame *g = frame_new(10, 4, 0);
    // A third argument of 0 gives no valid array.
    EXPECT_EQ(g->valid, nullptr);
    frame_free(g);
}

TEST_F(Frames, ViewOfAViewHoldsAReferenceOnEveryFrameOfItsChain)
{
    DataFrame *f = frame_of<int16_t>({1, 2, 3});
    DataFrame *v1 = frame_view(f);
    DataFrame *v2 = frame_view(v1);
    // A view holds a reference on every frame down its chain. f counts its own reference plus one
    // each from v1 and v2, giving 3; v1 counts its own plus v2's, giving 2.
    EXPECT_EQ(f->refs, 3);
    EXPECT_EQ(v1->refs, 2);
    EXPECT_EQ(v2->refs, 1);
    EXPECT_EQ(v2->samples, f->samples);
    EXPECT_EQ(v2->viewed, v1);
    frame_free(v2);
    EXPECT_EQ(f->refs, 2);
    EXPECT_EQ(v1->refs, 1);
    // This drops only the creator's reference (2 to 1), so the samples seen through v1 stay
    // readable.
    frame_free(f);
    EXPECT_EQ(f->refs, 1); // kept alive by v1
    EXPECT_EQ(static_cast<int16_t *>(v1->samples)[2], 3);
    frame_free(v1); // the last reference: everything goes (ASan checks)
    EXPECT_TRUE(nothing_reported());
}

TEST_F(Frames, ViewCountsAreItsOwn)
{
    DataFrame *f = frame_of<int32_t>({7, 8});
    DataFrame *v = frame_view(f);
    // A view's count is a field of the view, not of the shared samples.
    v->count = 1;
    EXPECT_EQ(f->count, 2u);
    frame_free(f);
    frame_free(v);
}

TEST_F(Frames, WrappedBufferGoesWithTheLastReference)
{
    // The buffer comes from malloc because the wrapped frame frees it once the last reference
    // goes; the view keeps it alive past frame_free(f).
    auto *buf = static_cast<uint8_t *>(malloc(16));
    DataFrame *f = frame_wrap(buf, 16);
    EXPECT_EQ(f->wrapped, 1);
    EXPECT_EQ(f->samples, buf);
    DataFrame *v = frame_view(f);
    frame_free(f);
    buf[0] = 1; // still owned through the view
    frame_free(v);
}

TEST_F(Frames, FreeingAFreedFrameIsCaught)
{
    DataFrame *f = frame_of<int32_t>({1});
    DataFrame *v = frame_view(f);
    // With refs at 0, frame_free reports code 165 instead of freeing. refs is then set to 2, so
    // the view's free brings it to 1 and the last frame_free releases everything.
    f->refs = 0; // as if freed once too often
    frame_free(f);
    EXPECT_TRUE(reported(kFrame, 165));
    f->refs = 2;
    frame_free(v);
    frame_free(f);
}

// ---- publication ----

TEST_F(Frames, ThreeSubscribersGetDistinctViewsAndTheSamplesLiveUntilTheLast)
{
    DataNode *n = node_get(0, E_SAMPLE_FLOAT32);
    ModuleSlot *m[3] = {module(), module(), module()};
    FrameSubscription *s[3];
    for (int i = 0; i < 3; ++i)
        s[i] = frame_subscribe(m[i], n);
    DataFrame *f = frame_of<float>({1.0f, 2.0f, 3.0f});
    // Publishing hands over the publisher's reference: each subscriber's queue gets a view of its
    // own, and each slot's ready bit 0 is set since each slot subscribed one input.
    frame_publish(n, f);
    DataFrame *v[3];
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(queued(s[i]->queue), 1u);
        v[i] = static_cast<DataFrame *>(list_pop(s[i]->queue));
        ASSERT_NE(v[i], nullptr);
        EXPECT_EQ(v[i]->viewed, f);
        EXPECT_EQ(m[i]->ready[0], 1u);
    }
    EXPECT_NE(v[0], v[1]);
    EXPECT_NE(v[1], v[2]);
    EXPECT_EQ(f->refs, 3) << "the publisher's reference is gone, each view holds one";
    frame_free(v[0]);
    frame_free(v[1]);
    EXPECT_EQ(static_cast<float *>(v[2]->samples)[2], 3.0f);
    frame_free(v[2]);
    EXPECT_TRUE(nothing_reported());
}

TEST_F(Frames, NoSubscriberOnlyTheLatestValueAndTheFrameIsFreed)
{
    DataNode *n = node_get(1, E_SAMPLE_INT16);
    // With no subscriber the frame is freed after publishing. The last sample, −7, is widened to
    // 32 bits with its sign as 0xFFFFFFF9, and no capture list is touched.
    frame_publish(n, frame_of<int16_t>({4, -7}));
    EXPECT_EQ(n->latest_valid, 1);
    EXPECT_EQ(n->latest, 0xFFFFFFF9u);
    EXPECT_EQ(n->capture, nullptr);
    int sem = -1;
    // sem_getvalue reads the count without taking it, so a value of 1 shows publication gave back
    // the semaphore it took.
    sem_getvalue(&node_stats_sem, &sem);
    EXPECT_EQ(sem, 1) << "the statistics semaphore is given back";
}

TEST_F(Frames, PublicationWaitsForThePlotsHoldOnTheStatistics)
{
    DataNode *n = node_get(0, E_SAMPLE_INT32);
    sem_wait(&node_stats_sem); // the real-time plot reading the node
    // The publisher blocks in frame_publish until the sem_post below. The yields give it time to
    // reach the semaphore, so latest_valid still at 0 shows it waited rather than storing early.
    std::thread publisher([&] { frame_publish(n, frame_of<int32_t>({42})); });
    // The publisher cannot store the latest value while the plot holds the semaphore.
    for (int i = 0; i < 100; ++i)
        std::this_thread::yield();
    EXPECT_EQ(n->latest_valid, 0);
    sem_post(&node_stats_sem);
    publisher.join();
    EXPECT_EQ(n->latest, 42u);
}

struct LatestCase {
    const char *what;
    // The node type code given to node_get; it decides how last_bytes are widened into latest.
    uint32_t type;
    std::vector<uint8_t> last_bytes; // the last sample, little-endian
    uint32_t expected;
};

void PrintTo(const LatestCase &c, std::ostream *os) { *os << c.what; }

class FramesLatest : public Frames, public ::testing::WithParamInterface<LatestCase> {};

TEST_P(FramesLatest, LastSampleWidenedByTheNodeType)
{
    const LatestCase &c = GetParam();
    DataNode *n = node_get(0, c.type);
    const uint32_t size = static_cast<uint32_t>(c.last_bytes.size());
    DataFrame *f = frame_new(2, size, 0);
    // Both samples are first filled with 0x11 bytes and only the second is overwritten, so a
    // result taken from the first sample would show 0x11 bytes instead of the expected value.
    memset(f->samples, 0x11, 2 * size);
    memcpy(static_cast<uint8_t *>(f->samples) + size, c.last_bytes.data(), size);
    f->count = 2;
    frame_publish(n, f);
    EXPECT_EQ(n->latest, c.expected);
    EXPECT_EQ(n->latest_valid, 1);
}

// Widening examples: the byte 0xFE gives 0xFFFFFFFE in the sign-extended case and 0xFE in the
// zero-extended one. 32-bit and float samples keep their four bytes unchanged, so {1,2,3,0x84}
// reads as 0x84030201.
INSTANTIATE_TEST_SUITE_P(Types, FramesLatest,
                         ::testing::Values(LatestCase{"int8_sign_extended", 776, {0xFE}, 0xFFFFFFFEu},
                                           LatestCase{"uint8_zero_extended", 264, {0xFE}, 0xFEu},
                                           LatestCase{"int16_sign_extended", 784, {0x00, 0x80}, 0xFFFF8000u},
                                           LatestCase{"uint16_zero_extended", 272, {0x00, 0x80}, 0x8000u},
                                           LatestCase{"int32_as_is", 800, {1, 2, 3, 0x84}, 0x84030201u},
                                           LatestCase{"uint32_as_is", 288, {1, 2, 3, 0x84}, 0x84030201u},
                                           LatestCase{"float_bits", 32, {0, 0, 0xC0, 0x3F}, 0x3FC00000u}),
                         [](const auto &info) { return std::string(info.param.what); });

TEST_F(Frames, UnknownNodeTypeIsABadRequest)
{
    DataNode *n = node_get(0, 64); // float64 is no frame type
    frame_publish(n, frame_of<double>({1.0}));
    // An unrecognised node type reports code 198 and stores no latest value.
    EXPECT_TRUE(reported(kFrame, 198));
    EXPECT_EQ(n->latest_valid, 0);
}

TEST_F(Frames, EmptyFrameIsRefused)
{
    DataNode *n = node_get(0, 32);
    // A fresh frame has count 0, so publication reports code 190 and stores no latest value.
    frame_publish(n, frame_new(4, 4, 0));
    EXPECT_TRUE(reported(kFrame, 190));
    EXPECT_EQ(n->latest_valid, 0);
}

struct TrackCase {
    const char *what;
    uint32_t type;
    uint32_t start_min, start_max; // the real-time plot's reset values
    // One inner list per published frame, converted to the case's element type in the test body.
    std::vector<std::vector<int64_t>> frames;
    // The expected raw_min and raw_max as stored 32-bit words.
    uint32_t min, max;
};

void PrintTo(const TrackCase &c, std::ostream *os) { *os << c.what; }

class FramesTracking : public Frames, public ::testing::WithParamInterface<TrackCase> {};

TEST_P(FramesTracking, RunningExtremesComparedByType)
{
    const TrackCase &c = GetParam();
    DataNode *n = node_get(2, c.type);
    // The start values are each type's opposite extreme, so the first sample replaces both. In
    // int16_signed, frames {3,−5} and {2,9} leave min −5, stored sign-extended as 0xFFFFFFFB, and
    // max 9.
    n->minmax_on = 1;
    n->raw_min = c.start_min;
    n->raw_max = c.start_max;
    for (const auto &values : c.frames) {
        DataFrame *f = nullptr;
        // The listed type codes map to the matching element types; any other code, here 32, builds
        // float samples.
        switch (c.type) {
        case 784: {
            std::vector<int16_t> v(values.begin(), values.end());
            f = frame_of(v);
            break;
        }
        case 272: {
            std::vector<uint16_t> v(values.begin(), values.end());
            f = frame_of(v);
            break;
        }
        case 800: {
            std::vector<int32_t> v(values.begin(), values.end());
            f = frame_of(v);
            break;
        }
        default: {
            std::vector<float> v;
            for (int64_t x : values)
                v.push_back(static_cast<float>(x));
            f = frame_of(v);
        }
        }
        frame_publish(n, f);
    }
    EXPECT_EQ(n->raw_min, c.min);
    EXPECT_EQ(n->raw_max, c.max);
}

uint32_t bits(float f)
{
    // Reinterprets a float's bits as a word, the form in which the float cases give raw_min and
    // raw_max.
    uint32_t b;
    memcpy(&b, &f, sizeof b);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Types, FramesTracking,
    ::testing::Values(TrackCase{"int16_signed", 784, 0x7FFF, 0xFFFF8000u, {{3, -5}, {2, 9}}, 0xFFFFFFFBu, 9},
                      TrackCase{"uint16_unsigned", 272, 0xFFFF, 0, {{65535, 1}}, 1, 65535},
                      TrackCase{"int32_across_frames", 800, 0x7FFFFFFF, 0x80000000u, {{-1}, {-100, 50}}, 0xFFFFFF9Cu, 50},
                      TrackCase{"float", 32, bits(3e38f), bits(-3e38f), {{-2, 7}, {5}}, bits(-2.0f), bits(7.0f)}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(Frames, WrappedByteFrameLeavesOutTheMessageHead)
{
    DataNode *n = node_get(0, E_SAMPLE_UINT8);
    n->minmax_on = 1;
    n->raw_min = 255;
    n->raw_max = 0;
    auto *buf = static_cast<uint8_t *>(malloc(14));
    // The first ten bytes, including 255, 0 and 200, do not enter the extremes, which come from
    // the later bytes 40, 30, 60 and 50; latest is the last byte.
    const uint8_t bytes[14] = {0, 255, 1, 254, 0, 0, 0, 0, 0, 200, 40, 30, 60, 50};
    memcpy(buf, bytes, sizeof bytes);
    DataFrame *f = frame_wrap(buf, 14);
    f->count = 14;
    frame_publish(n, f);
    EXPECT_EQ(n->raw_min, 30u);
    EXPECT_EQ(n->raw_max, 60u);
    EXPECT_EQ(n->latest, 50u);
}

TEST_F(Frames, BlockCaptureMayOvershootItsLimitByOneFrame)
{
    DataNode *n = node_get(3, E_SAMPLE_INT16);
    n->capture_on = 1;
    // Capture takes frames while captured is below the limit. The first 80 is taken (0 < 100), the
    // second brings the total to 160, past the limit, and the third is refused since 160 ≥ 100.
    n->capture_limit = 100;
    n->capture = list_new();
    for (int i = 0; i < 3; ++i) {
        DataFrame *f = frame_new(80, 2, 0);
        memset(f->samples, 0, 160);
        f->count = 80;
        frame_publish(n, f);
    }
    EXPECT_EQ(n->captured, 160u);
    EXPECT_EQ(queued(n->capture), 2u);
}

TEST_F(Frames, ReadyBitFollowsTheInputNumber)
{
    ModuleSlot *m = module();
    for (long i = 0; i < 3; ++i)
        frame_subscribe(m, node_get(i, E_SAMPLE_INT32));
    // Inputs 0, 1 and 2 set bits 0 to 2 of the first word, giving 7; publishing on node 1 sets
    // only bit 1 of ready, giving 2.
    EXPECT_EQ(m->subscribed[0], 7u);
    frame_publish(node_get(1, 0), frame_of<int32_t>({5}));
    EXPECT_EQ(m->ready[0], 2u);
}

// ---- subscriptions ----

TEST_F(Frames, TwoHundredFiftySixInputsAndNoMore)
{
    ModuleSlot *m = module();
    DataNode *n = node_get(0, E_SAMPLE_FLOAT32);
    FrameSubscription *s = nullptr;
    for (int i = 0; i < 256; ++i) {
        s = frame_subscribe(m, n);
        ASSERT_NE(s, nullptr) << i;
    }
    // Input 255 sits in word 255 / 32 = 7 at bit 255 % 32 = 31, so the last of 256 inputs fills
    // all eight words.
    EXPECT_EQ(s->word, 7u);
    EXPECT_EQ(s->bit, 0x80000000u);
    EXPECT_EQ(m->input_count, 256u);
    for (uint32_t w : m->subscribed)
        EXPECT_EQ(w, 0xFFFFFFFFu);
    EXPECT_TRUE(nothing_reported());
    // The 257th input is refused with code 248, and input_count stays at 256.
    EXPECT_EQ(frame_subscribe(m, n), nullptr);
    EXPECT_TRUE(reported(kFrame, 248));
    EXPECT_EQ(m->input_count, 256u);
}

TEST_F(Frames, TheTwoHundredFiftySeventhInputEndsInTheShutdown)
{
    ModuleSlot *m = module();
    DataNode *n = node_get(0, E_SAMPLE_FLOAT32);
    for (int i = 0; i < 256; ++i)
        frame_subscribe(m, n);
    arm_shutdown();
    EXPECT_EXIT(frame_subscribe(m, n), ::testing::ExitedWithCode(1), "Line 248");
}

TEST_F(Frames, FreedSubscriptionsLeaveTheNode)
{
    ModuleSlot *a = module(), *b = module();
    DataNode *n = node_get(0, E_SAMPLE_FLOAT32);
    frame_subscribe(a, n);
    FrameSubscription *sb = frame_subscribe(b, n);
    frame_publish(n, frame_of<float>({1.0f}));
    frame_free_subscriptions(a); // drains its queued view
    // Only b's subscription is left, so it is both head and tail of the node's chain.
    EXPECT_EQ(n->first_sub, sb);
    EXPECT_EQ(n->last_sub, sb);
    frame_publish(n, frame_of<float>({2.0f}));
    // b never popped, so both publications are queued for it.
    EXPECT_EQ(queued(sb->queue), 2u);
}

TEST_F(Frames, SubscribeRefusesBrokenRecords)
{
    ModuleSlot *m = module();
    DataNode *n = node_get(0, 32);
    // A null slot reports code 240; a copy whose self still points at m reports code 242.
    EXPECT_EQ(frame_subscribe(nullptr, n), nullptr);
    EXPECT_TRUE(reported(kFrame, 240));
    ModuleSlot copy = *m;
    EXPECT_EQ(frame_subscribe(&copy, n), nullptr);
    EXPECT_TRUE(reported(kFrame, 242));
}

// ---- frame sizes and extremes ----

struct SizeCase {
    const char *what;
    bool clock8192;
    float rate;
    // Non-zero asks for five times the frame size, so 80 becomes 400.
    uint16_t five;
    uint32_t expected;
};

void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.what; }

class FramesSize : public Frames, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(FramesSize, SamplesPerFrame)
{
    const SizeCase &c = GetParam();
    if (c.clock8192)
        sys_set_flags(SYS_OPTIONS, OPT_Clock8192);
    EXPECT_EQ(frame_size_for_rate(c.rate, c.five), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Rates, FramesSize,
                         ::testing::Values(SizeCase{"r25_6_8192", true, 25.6f, 0, 2},
                                           SizeCase{"r1_at_least_two", false, 1.0f, 0, 2},
                                           SizeCase{"r1000_10000", false, 1000.0f, 0, 80},
                                           SizeCase{"r1024_8192", true, 1024.0f, 0, 80},
                                           SizeCase{"r1000_five_times", false, 1000.0f, 1, 400},
                                           SizeCase{"r1024_8192_five_times", true, 1024.0f, 1, 400},
                                           SizeCase{"tie_to_even_down", false, 31.25f, 0, 2},
                                           SizeCase{"tie_to_even_up", false, 43.75f, 0, 4},
                                           SizeCase{"r10000", false, 10000.0f, 0, 800},
                                           SizeCase{"nan_rate", false, NAN, 0, 2},
                                           SizeCase{"negative_rate", false, -50.0f, 0, 2}),
                         [](const auto &info) { return std::string(info.param.what); });

TEST_F(Frames, ExtremesOfTheMinmaxFamily)
{
    const float f[] = {NAN, 2.0f, -1.0f, NAN, 5.0f};
    float fl = 0, fh = 0;
    // Starting at f+1 skips the leading NaN, and the NaN among the later values becomes neither
    // extreme.
    minmax_float32(f + 1, 4, &fl, &fh);
    EXPECT_EQ(fl, -1.0f);
    EXPECT_EQ(fh, 5.0f);
    const int8_t i8[] = {0, -128, 127};
    int8_t l8 = 0, h8 = 0;
    minmax_int8(i8, 3, &l8, &h8);
    EXPECT_EQ(l8, -128);
    EXPECT_EQ(h8, 127);
    const uint32_t u32[] = {4000000000u, 1u};
    uint32_t l32 = 0, h32 = 0;
    minmax_uint32(u32, 2, &l32, &h32);
    EXPECT_EQ(l32, 1u);
    EXPECT_EQ(h32, 4000000000u);
    // A count of 0 reports code 404.
    minmax_uint32(u32, 0, &l32, &h32);
    EXPECT_TRUE(reported(kFrame, 404));
}

} // namespace
