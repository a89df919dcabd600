// The RealTimePlot application over an in-memory link, on a node table fed by
// frame_publish as the run loop feeds it.
#include "applcatn/rtplt.h"

#include <math.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "applcatn/frame.h"
#include "applcatn/link.h"
#include "applcatn/node.h"
#include "link_pair.h"
#include "vesk/e_sample.h"
#include "vesk/testing/store_fixture.h"
#include "vesk/testing/test_run_fixture.h"

using namespace link_test;

namespace {

// Reads the 32-bit word at byte offset `at` of a reply and reinterprets its bits as a float. The
// memcpy copies the bit pattern; it does not convert the value.
float get_f32(const std::string &s, size_t at)
{
    const uint32_t b = get_u32(s, at);
    float v;
    memcpy(&v, &b, sizeof v);
    return v;
}

// One plot session that stays open from request to request, as a desktop's display holds
// its link: the application runs on a thread of its own until the session ends.
class Session {
public:
    // `p_` is declared before `app_`, so the link pair already exists when the thread starts
    // running `rtplt_main` on it. Swapping the two member declarations would start the thread on
    // an unbuilt link.
    Session() : app_([this] { rtplt_main(&p_.c); }) {}
    // If the thread were still joinable here, destroying the `std::thread` would call
    // `std::terminate`, so every session is ended before it goes.
    ~Session() { end(); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Sends the request and reads n bytes of reply (fewer when none came for five seconds).
    std::string ask(const std::string &request, size_t n)
    {
        p_.send(request, false);
        std::string out;
        char buf[65536];
        // Each `recv` asks for at most the bytes still missing, so it never takes bytes that
        // belong to a later reply. With `n` of 0, nothing is read and the call only sends;
        // `ask("", n)` only reads.
        while (out.size() < n) {
            pollfd pf{p_.peer, POLLIN, 0};
            if (poll(&pf, 1, 5000) <= 0)
                break;
            const ssize_t r = recv(p_.peer, buf, std::min(sizeof buf, n - out.size()), 0);
            if (r <= 0)
                break;
            out.append(buf, static_cast<size_t>(r));
        }
        return out;
    }
    // The desktop goes away: the link ends and the application returns.
    void end()
    {
        // After the first join the thread is no longer joinable, so a second `end()`, from the
        // destructor for example, does nothing.
        if (!app_.joinable())
            return;
        // Closing only the write side shows the application the end of its input stream, the
        // desktop gone, while its replies can still arrive.
        shutdown(p_.peer, SHUT_WR);
        app_.join();
    }
    bool connected() const { return link_connected(&p_.c) != 0; }

private:
    link_test::Pair p_;
    std::thread app_;
};

class Plot : public store_test::StoreTest {
protected:
    // Three nodes of different sample types. Scale 1 and offset 0 make plotted values equal the
    // raw ones unless a test changes them.
    void SetUp() override
    {
        StoreTest::SetUp();
        node_reset_count();
        for (int i = 0; i < 3; ++i)
            node_allocate();
        ASSERT_EQ(node_table_create(), 1);
        node_get(0, E_SAMPLE_INT16);
        node_get(1, E_SAMPLE_FLOAT32);
        node_get(2, E_SAMPLE_UINT8);
        for (int i = 0; i < 3; ++i) {
            node_table()[i].scale = 1.0f;
            node_table()[i].offset = 0.0f;
        }
    }

    void TearDown() override
    {
        // The node count is reset as well, so the next test's three allocations start over.
        node_table_free();
        node_reset_count();
        StoreTest::TearDown();
    }

    // One link session of the request bytes; the reply.
    std::string plot(const std::string &request, bool *connected = nullptr)
    {
        // The whole request is queued before `rtplt_main` runs on this thread. It returns when the
        // input runs out or a byte is refused, and the reply is everything it wrote.
        Pair p;
        p.send(request);
        rtplt_main(&p.c);
        if (connected)
            *connected = link_connected(&p.c) != 0;
        return p.reply();
    }

    template <class T>
    void publish(long node, std::vector<T> values)
    {
        // One frame holds exactly the given values, `count` set to their number, and it is
        // published as the run loop would publish it.
        DataFrame *f = frame_new(static_cast<uint32_t>(values.size()), sizeof(T), 0);
        memcpy(f->samples, values.data(), values.size() * sizeof(T));
        f->count = static_cast<uint32_t>(values.size());
        frame_publish(node_get(node, 0), f);
    }
};

TEST_F(Plot, TrackingANodeBeyondTheTableAnswers0AndChangesNothing)
{
    // Node 3 is one past the three-node table. `O` answers 0, and the following `?` also answers
    // 0, so no tracking was switched on.
    EXPECT_EQ(plot("O" + link_test::u32(3) + "?"), std::string("\0\0", 2));
    // Traced: `O0` answers 1, `?` then answers 1, `C0` answers 1, and `?` answers 0 once tracking
    // is cleared.
    EXPECT_EQ(plot("O" + link_test::u32(0) + "?" + "C" + link_test::u32(0) + "?"), std::string("\1\1\1\0", 4));
}

TEST_F(Plot, EachReadReportsOnlyTheExtremesSinceThePreviousOne)
{
    DataNode *n = node_get(0, 0);
    n->scale = -2.0f;
    n->offset = 1.0f;
    Session s;
    // `O` answers a single byte, with no stop bytes before it.
    ASSERT_EQ(s.ask("O" + link_test::u32(0), 1), u8(1));
    publish<int16_t>(0, {5, -3, 7});
    // Reply: two stop bytes, then the plotted minimum at offset 2 and the maximum at 6. With scale
    // -2 and offset 1, raw 7 gives -13 and raw -3 gives 7.
    std::string r = s.ask("R", 10);
    ASSERT_EQ(r.size(), 2u + 8u);
    EXPECT_EQ(r.substr(0, 2), std::string("\0\0", 2));
    // With a negative scale the minimum comes from the raw maximum.
    EXPECT_EQ(get_f32(r, 2), 1.0f - 2.0f * 7);
    EXPECT_EQ(get_f32(r, 6), 1.0f - 2.0f * -3);
    publish<int16_t>(0, {2, 4});
    r = s.ask("R", 10);
    ASSERT_EQ(r.size(), 10u);
    // Only 2 and 4 count now: -7 and -3. Neither earlier raw extreme (7, -3) survives the previous
    // read.
    EXPECT_EQ(get_f32(r, 2), 1.0f - 2.0f * 4);
    EXPECT_EQ(get_f32(r, 6), 1.0f - 2.0f * 2);
}

TEST_F(Plot, StopBytesHoldOffCommandsWhileTheRunRequestChanges)
{
    sys_set_flags(SYS_STATUS_FLAGS, STAT_RunRequestChanged);
    // 's' reads no node or count: the next byte is taken as the next command.
    EXPECT_EQ(plot("s?"), std::string("\1\0\0", 3));
    sys_clear_flags(SYS_STATUS_FLAGS, STAT_RunRequestChanged);
    sys_set_flags(SYS_STATUS_FLAGS, STAT_PowerDown);
    EXPECT_EQ(plot("R"), std::string("\0\1", 2));
    sys_clear_flags(SYS_STATUS_FLAGS, STAT_PowerDown);
    node_table_free();
    EXPECT_EQ(plot("q?"), std::string("\1\0\0", 3)) << "no node table: busy";
}

TEST_F(Plot, CaptureAnswers0UntilCompleteThenExactlyTheRequestedSamples)
{
    DataNode *n = node_get(0, 0);
    n->scale = 0.5f;
    n->offset = -1.0f;
    Session s;
    // `s` takes a node and a sample count. Its reply is the two stop bytes, then 1 when the
    // capture is accepted.
    ASSERT_EQ(s.ask("s" + link_test::u32(0) + link_test::u32(5), 3), std::string("\0\0\1", 3));
    publish<int16_t>(0, {1, 2, 3});
    EXPECT_EQ(s.ask("r" + link_test::u32(0), 3), std::string("\0\0\0", 3)) << "three of five";
    publish<int16_t>(0, {4, 5, 6, 7});
    publish<int16_t>(0, {8});
    // 21 bytes: stop bytes, the complete flag, scale at 3, offset at 7, then five raw int16
    // samples from 11. The capture takes 1..5 across the first two frames; 6, 7 and 8 are not
    // delivered.
    const std::string r = s.ask("r" + link_test::u32(0), 21);
    ASSERT_EQ(r.size(), 2u + 1u + 8u + 10u);
    EXPECT_EQ(r[2], 1);
    EXPECT_EQ(get_f32(r, 3), 0.5f);
    EXPECT_EQ(get_f32(r, 7), -1.0f);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(static_cast<int16_t>(get_u16(r, 11 + 2 * i)), i + 1);
    EXPECT_EQ(n->capture_on, 0);
    EXPECT_EQ(n->capture, nullptr) << "the delivered frames are freed";
    EXPECT_EQ(s.ask("r" + link_test::u32(0) + "?", 3), std::string("\0\0\0", 3))
        << "no capture: no reply after the stop bytes";
}

TEST_F(Plot, CaptureBeyondTheLimitOrTheTableAnswers0AndCancelFreesTheFrames)
{
    Session s;
    // One sample over `RTPLT_CAPTURE_MAX` is refused, and so is node 3, beyond the table.
    EXPECT_EQ(s.ask("s" + link_test::u32(0) + link_test::u32(RTPLT_CAPTURE_MAX + 1), 3), std::string("\0\0\0", 3));
    EXPECT_EQ(s.ask("s" + link_test::u32(3) + link_test::u32(4), 3), std::string("\0\0\0", 3));
    ASSERT_EQ(s.ask("s" + link_test::u32(2) + link_test::u32(100), 3), std::string("\0\0\1", 3));
    publish<uint8_t>(2, {1, 2});
    EXPECT_NE(node_get(2, 0)->capture, nullptr);
    // `q` cancels: stop bytes and 1. The `?` after it answers 0.
    EXPECT_EQ(s.ask("q" + link_test::u32(2) + "?", 4), std::string("\0\0\1\0", 4));
    EXPECT_EQ(node_get(2, 0)->capture, nullptr);
}

TEST_F(Plot, CommandZeroEndsTheApplicationButKeepsTheConnection)
{
    // Traced: `O1` answers 1, then `s` gives stop bytes and 1.
    ASSERT_EQ(plot("O" + link_test::u32(1) + "s" + link_test::u32(1) + link_test::u32(3)), std::string("\1\0\0\1", 4));
    publish<float>(1, {1.0f});
    bool connected = false;
    EXPECT_EQ(plot(u8(0) + "?", &connected), "") << "the byte after command 0 is not read by the plot";
    EXPECT_TRUE(connected);
    EXPECT_EQ(node_get(1, 0)->minmax_on, 0);
    EXPECT_EQ(node_get(1, 0)->capture_on, 0);
    EXPECT_EQ(node_get(1, 0)->capture, nullptr);
}

// However a session ends (its end command, the desktop gone or its link dropped, a refused
// request), nothing it switched on stays on: a display that closed without switching off
// would otherwise leave every later display an interface in use by nobody.
TEST_F(Plot, EveryEndOfASessionSwitchesItsTrackingAndCapturesOff)
{
    const struct {
        const char *how;
        std::string last; // sent before the session ends
        bool connected;   // afterwards
    } cases[] = {{"end command", u8(0), true}, {"the desktop gone", "", false}, {"a refused byte", "x", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        {
            Session s;
            ASSERT_EQ(s.ask("O" + link_test::u32(0) + "s" + link_test::u32(1) + link_test::u32(3) + "?", 5),
                      std::string("\1\0\0\1\1", 5));
            publish<float>(1, {1.0f});
            // Sends the last bytes without waiting for a reply; the empty case sends nothing.
            s.ask(c.last, 0);
            s.end();
            EXPECT_EQ(s.connected(), c.connected);
        }
        for (long node : {0, 1}) {
            EXPECT_EQ(node_get(node, 0)->minmax_on, 0) << node;
            EXPECT_EQ(node_get(node, 0)->capture_on, 0) << node;
            EXPECT_EQ(node_get(node, 0)->capture, nullptr) << node;
        }
        // A fresh session's `?` answers 0: nothing stays tracked.
        EXPECT_EQ(plot("?"), u8(0));
    }
}

TEST_F(Plot, AnUnknownByteIsRefusedWithoutTheShutdown)
{
    bool connected = true;
    // `'x'` is byte 120. The refusal ends the session with an empty reply and drops the link. The
    // fixture logs it rather than shutting down.
    EXPECT_EQ(plot("x?", &connected), "");
    EXPECT_FALSE(connected);
    EXPECT_EQ(errors() & ERR_BadRequest, ERR_BadRequest);
    EXPECT_NE(store_test::log_text().find("ERR_@ File Vesk/Applcatn/Rtplt_ap"), std::string::npos);
    EXPECT_NE(store_test::log_text().find("command byte 120"), std::string::npos);
}

TEST_F(Plot, TrackingANodeWithoutAPlotTypeIsRefused)
{
    // float64 is a type the plot cannot convert, so tracking it is refused.
    node_table()[2].sample_type = E_SAMPLE_FLOAT64;
    bool connected = true;
    EXPECT_EQ(plot("O" + link_test::u32(2), &connected), "");
    EXPECT_FALSE(connected);
    EXPECT_EQ(node_table()[2].minmax_on, 0);
}

struct ValueCase {
    const char *what;
    uint32_t type;
    uint32_t raw_min, raw_max, latest;
    float scale, offset;
    float min, max, value;
};

TEST_F(Plot, ValuesConvertByTypeAndScaleSign)
{
    const uint32_t f2 = 0x40000000u, fm1 = 0xBF800000u;  // 2.0f, -1.0f
    // Traced: uint16 1, 65535 and 2 with scale 2 and offset 1 give 3, 131071 and 5. For int16,
    // only the low 16 bits count, so 0xFFFFFFFE is -2. Scale 0 maps every value to the offset 4.
    // In the uint8 case the minimum -20 comes from raw 20. The float32 case ignores the scale and
    // offset of 9.
    const ValueCase cases[] = {
        {"float32 as stored", E_SAMPLE_FLOAT32, fm1, f2, f2, 9.0f, 9.0f, -1.0f, 2.0f, 2.0f},
        {"uint16 unsigned", E_SAMPLE_UINT16, 1, 65535, 2, 2.0f, 1.0f, 3.0f, 131071.0f, 5.0f},
        {"int16 sign-extended", E_SAMPLE_INT16, 0xFFFFFFFEu, 3, 0xFFFFFFFFu, 1.0f, 0.0f, -2.0f, 3.0f, -1.0f},
        {"int32 scale 0 swaps", E_SAMPLE_INT32, 0xFFFFFFFEu, 3, 0, 0.0f, 4.0f, 4.0f, 4.0f, 4.0f},
        {"uint8 negative scale", E_SAMPLE_UINT8, 10, 20, 15, -1.0f, 0.0f, -20.0f, -10.0f, -15.0f},
    };
    for (const ValueCase &c : cases) {
        DataNode *n = &node_table()[0];
        n->sample_type = c.type;
        n->raw_min = c.raw_min;
        n->raw_max = c.raw_max;
        n->latest = c.latest;
        n->scale = c.scale;
        n->offset = c.offset;
        float lo = 0, hi = 0, v = 0;
        ASSERT_EQ(rtplt_get_values(n, &lo, &hi, &v, 1), 1) << c.what;
        EXPECT_EQ(lo, c.min) << c.what;
        EXPECT_EQ(hi, c.max) << c.what;
        EXPECT_EQ(v, c.value) << c.what;
        uint32_t start_lo = n->raw_min, start_hi = n->raw_max;
        ASSERT_EQ(rtplt_reset_minmax(n), 1);
        EXPECT_EQ(n->raw_min, start_lo) << c.what << ": extremes restart at the start values";
        EXPECT_EQ(n->raw_max, start_hi) << c.what;
    }
    node_table()[0].sample_type = E_SAMPLE_INT64;
    float lo, hi, v;
    // int64 has no conversion, so no values come back.
    EXPECT_EQ(rtplt_get_values(&node_table()[0], &lo, &hi, &v, 1), 0);
}

// The capture and the publication meet on one lock: a run loop publishing while the
// plot captures and cancels loses no frame accounting and frees every copy.
TEST_F(Plot, CapturesWhileTheRunLoopPublishes)
{
    std::atomic<bool> stop{false};
    std::thread run_loop([&] {
        // `v` wraps from 32767 to -32768. The check below casts the sum back to int16, so the wrap
        // still counts as consecutive.
        int16_t v = 0;
        while (!stop.load()) {
            DataFrame *f = frame_new(16, 2, 0);
            for (int i = 0; i < 16; ++i)
                static_cast<int16_t *>(f->samples)[i] = v++;
            f->count = 16;
            frame_publish(&node_table()[0], f);
        }
    });
    Session s;
    for (int round = 0; round < 50; ++round) {
        ASSERT_EQ(s.ask("s" + link_test::u32(0) + link_test::u32(64), 3), std::string("\0\0\1", 3));
        // Polls `r` until the complete flag is nonzero. A reply shorter than three bytes, such as
        // a timeout, also ends the wait.
        std::string r;
        do
            r = s.ask("r" + link_test::u32(0), 3);
        while (r.size() == 3 && r[2] == 0);
        // Reads the rest without sending: scale and offset (8 bytes) and 64 int16 samples (128
        // bytes).
        r += s.ask("", 8u + 128u);
        ASSERT_EQ(r.size(), 2u + 9u + 128u);
        // Consecutive samples: each follows the one before it.
        for (int i = 1; i < 64; ++i)
            ASSERT_EQ(static_cast<int16_t>(get_u16(r, 11 + 2 * i)),
                      static_cast<int16_t>(get_u16(r, 11 + 2 * (i - 1)) + 1));
    }
    stop = true;
    run_loop.join();
}

// In a run: a function generator polled by the run loop pass by pass, the plot reading
// its extremes and a captured block, and the run stop holding the plot off.
class PlotRun : public run_test::RunTest {};

float sine(uint32_t i)
{
    // Period 8 samples, amplitude 2, offset 1, matching the generator's "Sine", "2", "1". Sample 2
    // gives the maximum 3 and sample 6 the minimum -1.
    return 2.0f * sinf(6.28318530718f * static_cast<float>(i % 8) * 0.125f) + 1.0f;
}

TEST_F(PlotRun, ExtremesAndACaptureFollowTheGeneratorUntilTheRunStops)
{
    std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
    run_test::append(s, run_test::fg_lines(0, "a", "Sine", "2", "1"));
    run_test::append(s, run_test::engine_lines(1, 0));
    batch(s);
    ASSERT_EQ(Test_start(0), 1) << new_log();
    Session plot;
    // Only the generator's node exists: `O0` answers 1 and `O1` answers 0.
    ASSERT_EQ(plot.ask("O" + link_test::u32(0) + "O" + link_test::u32(1), 2), std::string("\1\0", 2))
        << "one node: the generator's";
    // Each pass delivers 80 samples, so two passes cover every phase of the period.
    pass(800);
    pass(800);
    std::string r = plot.ask("R", 10);
    ASSERT_EQ(r.size(), 10u) << new_log();
    EXPECT_EQ(get_f32(r, 2), sine(6));
    EXPECT_EQ(get_f32(r, 6), sine(2));
    // The capture starts after 160 samples, a multiple of 8, so its first sample has phase 0 and
    // matches `sine(0)`.
    ASSERT_EQ(plot.ask("s" + link_test::u32(0) + link_test::u32(100), 3), std::string("\0\0\1", 3));
    pass(800);
    EXPECT_EQ(plot.ask("r" + link_test::u32(0), 3), std::string("\0\0\0", 3)) << "80 of 100";
    pass(800);
    // 100 float32 samples are 400 bytes after the 11-byte header.
    r = plot.ask("r" + link_test::u32(0), 2u + 9u + 400u);
    ASSERT_EQ(r.size(), 2u + 9u + 400u);
    for (uint32_t i = 0; i < 100; ++i)
        ASSERT_EQ(get_f32(r, 11 + 4 * i), sine(i)) << i;
    // The stop frees the node table, so `R` answers busy and `?` answers 0.
    Test_stop();
    EXPECT_EQ(plot.ask("R?", 3), std::string("\1\0\0", 3)) << "no node table after the stop";
    EXPECT_TRUE(nothing_reported()) << new_log();
}

} // namespace
