/*
 * Drives the simulated channel devices (function generator, file replay and message generator)
 * through a DeviceSlot on a simulated master clock. Each test makes the node table and lets a
 * set-up fill slot_, whose state stays null on a refusal. It then deletes the profile at once,
 * attaches the probe to node 0 and calls start. From there tick advances the clock counter, and
 * each poll publishes frames and returns how many; probe_.next() hands them back for the test to
 * free. Refusals are matched by the place SIMCHAN_SOURCE reports them at, so those numbers follow
 * the module's source.
 */
#include "modules/simchan.h"

#include <math.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/busmsg.h"
#include "modules/setups.h"
#include "sim_fixture.h"

namespace {

const char kSim[] = SIMCHAN_SOURCE;

class SimChan : public sim_test::DeviceTest {
protected:
    // Sets a device up on node 0 and subscribes the probe to it.
    bool set_up(void (*setup)(void *, Profile *), Profile *p)
    {
        // The table must exist before the set-up, whose profile names node 0 as onode.0.
        make_nodes(1);
        setup(&slot_, p);
        // ID and Units are read later from the node's own profile, not from this one.
        prof_delete(p);
        if (!slot_.state)
            return false;
        // The probe is attached before start so the first frame is caught.
        probe_.attach(node_get(0, 0));
        slot_.start(slot_.state);
        return true;
    }

    // With these defaults a wave swings by 2 around 1, within a full scale of -10 to 10, at 1000
    // samples per second.
    static Profile *fg(const char *mode, const char *period, const char *duty, const char *cycles,
                       const char *type = "32", const char *scale = "2", const char *offset = "1",
                       const char *decay = "1", const char *drift = "0", const char *rate = "1000")
    {
        return profile({{"SampleRate", rate}, {"FSMin", "-10"}, {"FSMax", "10"}, {"FGMode", mode},
                        {"odtype.0", type}, {"onode.0", "0"}, {"ID.0", "Sim"}, {"Units", "V"},
                        {"Scale", scale}, {"Offset", offset}, {"PeriodSamples", period}, {"Drift", drift},
                        {"Decay", decay}, {"DutyCycle", duty}, {"Cycles", cycles}});
    }

    // Calls a set-up as the run start does: the profile goes right after.
    void call(void (*setup)(void *, Profile *), Profile *p)
    {
        setup(&slot_, p);
        prof_delete(p);
    }

    // Copies the samples out and frees the frame, so f must not be used afterwards.
    std::vector<float> floats(DataFrame *f)
    {
        std::vector<float> v(static_cast<const float *>(f->samples), static_cast<const float *>(f->samples) + f->count);
        frame_free(f);
        return v;
    }
};

// ---- function generator ----

TEST_F(SimChan, SinePublishesOneFramePerFrameOfTicksWithExactValues)
{
    ASSERT_TRUE(set_up(setup_XDSIMFG, fg("Sine", "8", "50", "100")));
    DataNode *node = node_get(0, 0);
    EXPECT_EQ(node->sample_type, 32u);
    EXPECT_STREQ(prof_get(node->profile, "ID"), "Sim");
    EXPECT_STREQ(prof_get(node->profile, "Units"), "V");
    // A float output node gets scale 1 and offset 0: Scale and Offset shape the wave itself, not
    // the node's conversion.
    EXPECT_EQ(node->scale, 1.0f);
    EXPECT_EQ(node->offset, 0.0f);

    EXPECT_EQ(slot_.poll(slot_.state), 0);
    // At 1000 Hz a frame of 80 samples takes 800 ticks, which is 10 ticks per sample, so 799 ticks
    // publish nothing.
    tick(799);
    EXPECT_EQ(slot_.poll(slot_.state), 0);
    EXPECT_EQ(probe_.next(), nullptr);
    tick(1);
    EXPECT_EQ(slot_.poll(slot_.state), 1);
    for (uint32_t frame = 0; frame < 2; ++frame) {
        if (frame == 1) {
            tick(800);
            ASSERT_EQ(slot_.poll(slot_.state), 1);
        }
        DataFrame *f = probe_.next();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->sequence, frame);
        ASSERT_EQ(f->count, 80u); // 1000 Hz / 12.5
        const std::vector<float> v = floats(f);
        for (uint32_t i = 0; i < 80; ++i) {
            const float phi = static_cast<float>(i % 8) * 0.125f;
            // The exact compare holds only if the module computes each sample in float as
            // 2*sinf(2*pi*phase)+1 with the same constant; sample i has phase (i mod 8)/8.
            EXPECT_EQ(v[i], 2.0f * sinf(6.28318530718f * phi) + 1.0f) << "frame " << frame << " sample " << i;
        }
    }
    EXPECT_TRUE(nothing_reported()) << new_log();
}

TEST_F(SimChan, TicksBeforeTheStartAreNotCounted)
{
    make_nodes(1);
    call(setup_XDSIMFG, fg("Sine", "8", "50", "100"));
    ASSERT_NE(slot_.state, nullptr);
    probe_.attach(node_get(0, 0));
    // 5000 ticks would be six whole frames of 800 if start did not take the counter as its zero.
    tick(5000); // would be six frames behind
    slot_.start(slot_.state);
    EXPECT_EQ(slot_.poll(slot_.state), 0);
    tick(800);
    EXPECT_EQ(slot_.poll(slot_.state), 1);
    EXPECT_TRUE(nothing_reported()) << new_log();
}

struct PaceCase {
    const char *what;
    unsigned ticks;
    int frames;
    bool overflow;
};

class SimPacing : public SimChan, public ::testing::WithParamInterface<PaceCase> {};

// A poll publishes at most one frame however far behind it is. 2400 ticks, three frames, still
// give one, while 2401 give none and the overflow report.
TEST_P(SimPacing, TicksOfOnePoll)
{
    const PaceCase &c = GetParam();
    ASSERT_TRUE(set_up(setup_XDSIMFG, fg("Sine", "8", "50", "100")));
    tick(c.ticks);
    EXPECT_EQ(slot_.poll(slot_.state), c.frames);
    int seen = 0;
    while (DataFrame *f = probe_.next()) {
        frame_free(f);
        ++seen;
    }
    EXPECT_EQ(seen, c.frames);
    EXPECT_EQ(reported(kSim, 304), c.overflow) << new_log();
}

INSTANTIATE_TEST_SUITE_P(Cases, SimPacing,
                         ::testing::Values(PaceCase{"one_short", 799, 0, false}, PaceCase{"one_frame", 800, 1, false},
                                           PaceCase{"three_frames_behind_still_one", 2400, 1, false},
                                           PaceCase{"one_tick_more_overflows", 2401, 0, true}),
                         [](const auto &info) { return std::string(info.param.what); });

struct WaveCase {
    const char *what;
    const char *mode, *period, *duty, *cycles, *scale, *offset, *decay, *drift;
    std::vector<std::pair<uint32_t, float>> expected; // sample index, value
};

class SimWaves : public SimChan, public ::testing::WithParamInterface<WaveCase> {};

// Only the first frame, after 800 ticks, is looked at; sparse sample indices keep each case short.
TEST_P(SimWaves, ValuesOfTheFirstFrame)
{
    const WaveCase &c = GetParam();
    ASSERT_TRUE(set_up(setup_XDSIMFG, fg(c.mode, c.period, c.duty, c.cycles, "32", c.scale, c.offset, c.decay,
                                         c.drift)));
    tick(800);
    ASSERT_EQ(slot_.poll(slot_.state), 1);
    DataFrame *f = probe_.next();
    ASSERT_NE(f, nullptr);
    const std::vector<float> v = floats(f);
    for (const auto &[i, want] : c.expected)
        EXPECT_NEAR(v[i], want, 1e-4f) << "sample " << i;
}

const float kS8 = 2.0f * sinf(6.28318530718f * 0.875f) + 1.0f; // last sample of one sine period

// Scale 2 and offset 1 give a low of -1 and a high of 3. Sine sample 2 is 2*sin(pi/2)+1 = 3 and
// sample 6 is -1. With decay 0.5 the second period's low is 1-2*0.5 = 0 and the third's is
// 1-2*0.25 = 0.5. With drift 1 the lows go -1, 0, 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimWaves,
    ::testing::Values(
        WaveCase{"no_cycles_is_the_offset", "Sine", "8", "50", "0", "2", "1", "1", "0",
                 {{0, 1.0f}, {1, 1.0f}, {79, 1.0f}}},
        WaveCase{"one_sine_period_then_held", "Sine", "8", "50", "1", "2", "1", "1", "0",
                 {{0, 1.0f}, {2, 3.0f}, {6, -1.0f}, {7, kS8}, {8, kS8}, {79, kS8}}},
        WaveCase{"square_half_duty_five_low_three_high", "Square", "8", "50", "10", "2", "1", "1", "0",
                 {{0, -1.0f}, {4, -1.0f}, {5, 3.0f}, {7, 3.0f}, {8, -1.0f}, {13, 3.0f}}},
        WaveCase{"triangle_rises_then_falls", "Triangle", "8", "50", "10", "2", "1", "1", "0",
                 {{0, -1.0f}, {2, 1.0f}, {4, 3.0f}, {6, 1.0f}, {8, -1.0f}}},
        WaveCase{"decay_halves_the_amplitude_each_period", "Square", "8", "50", "10", "2", "1", "0.5", "0",
                 {{0, -1.0f}, {8, 0.0f}, {16, 0.5f}}},
        WaveCase{"drift_adds_one_each_period", "Square", "8", "50", "10", "2", "1", "1", "1",
                 {{0, -1.0f}, {8, 0.0f}, {16, 1.0f}}}),
    [](const auto &info) { return std::string(info.param.what); });

struct ConvCase {
    const char *what;
    const char *type;
    const char *offset;
    int32_t raw;
};

class SimConversion : public SimChan, public ::testing::WithParamInterface<ConvCase> {};

// Scale 0 makes the square flat at the offset, so sample 3 shows how one value converts. Full
// scale 10 maps to 17/18 of the integer range: 32768*17/18 for int16 and 128*17/18 for int8. An
// offset of 20 lies beyond full scale and clips to 127.
TEST_P(SimConversion, IntegerOutputsSpanSeventeenEighteenthsAndRoundTrip)
{
    const ConvCase &c = GetParam();
    ASSERT_TRUE(set_up(setup_XDSIMFG, fg("Square", "8", "50", "10", c.type, "0", c.offset)));
    tick(800);
    ASSERT_EQ(slot_.poll(slot_.state), 1);
    DataFrame *f = probe_.next();
    ASSERT_NE(f, nullptr);
    // Type 784 frames are read as int16; the other type here, 776, is read as int8.
    const int32_t raw = strcmp(c.type, "784") == 0 ? static_cast<const int16_t *>(f->samples)[3]
                                                   : static_cast<const int8_t *>(f->samples)[3];
    frame_free(f);
    EXPECT_EQ(raw, c.raw);
    DataNode *node = node_get(0, 0);
    const float back = node->offset + node->scale * static_cast<float>(raw);
    // The round trip through the node's scale and offset is checked only where the value did not
    // clip.
    if (std::abs(c.raw) < 127 || strcmp(c.type, "784") == 0) {
        EXPECT_NEAR(back, strtof(c.offset, nullptr), 0.1f);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SimConversion,
                         ::testing::Values(ConvCase{"int16_full_scale", "784", "10", 30948}, // 30947.6 rounded
                                           ConvCase{"int16_negative", "784", "-10", -30948},
                                           ConvCase{"int16_zero", "784", "0", 0},
                                           ConvCase{"int8_full_scale", "776", "10", 121}, // 120.9 rounded
                                           ConvCase{"int8_saturates", "776", "20", 127}),
                         [](const auto &info) { return std::string(info.param.what); });

struct RefuseCase {
    const char *what;
    const char *key;
    const char *value;
    unsigned long line;
};

class SimRefused : public SimChan, public ::testing::WithParamInterface<RefuseCase> {};

TEST_P(SimRefused, BadSettingsAreBadRequests)
{
    const RefuseCase &c = GetParam();
    make_nodes(1);
    Profile *p = prof_new();
    // p gets the bad setting first, so the defaults copied from base after it leave it in place.
    prof_set(p, c.key, c.value); // the first value set wins
    Profile *base = fg("Sine", "8", "50", "10", "784");
    for (ProfileEntry *e = static_cast<ProfileEntry *>(base->first); e; e = e->link)
        prof_set(p, e->name, e->value);
    prof_delete(base);
    setup_XDSIMFG(&slot_, p);
    prof_delete(p);
    EXPECT_EQ(slot_.state, nullptr);
    EXPECT_TRUE(reported(kSim, c.line)) << new_log();
}

// FSMax equal to FSMin leaves no full scale. Zero and negative periods share one report, and a
// lower-case mode and type 800 output are refused too.
INSTANTIATE_TEST_SUITE_P(Cases, SimRefused,
                         ::testing::Values(RefuseCase{"zero_period", "PeriodSamples", "0", 113},
                                           RefuseCase{"negative_period", "PeriodSamples", "-8", 113},
                                           RefuseCase{"mode_case_matters", "FGMode", "sine", 111},
                                           RefuseCase{"missing_number", "Scale", "ten", 110},
                                           RefuseCase{"zero_rate", "SampleRate", "0", 121},
                                           RefuseCase{"empty_full_scale", "FSMax", "-10", 123},
                                           RefuseCase{"int32_output", "odtype.0", "800", 124}),
                         [](const auto &info) { return std::string(info.param.what); });

// Every case above keeps the duty of 50; a triangle needs one above 0.
class SimRefusedDuty : public SimChan {};
TEST_F(SimRefusedDuty, TriangleWithZeroDutyIsRefused)
{
    make_nodes(1);
    call(setup_XDSIMFG, fg("Triangle", "8", "0", "10"));
    EXPECT_EQ(slot_.state, nullptr);
    EXPECT_TRUE(reported(kSim, 113)) << new_log();
}

// ---- file replay ----

class SimReplay : public SimChan {
protected:
    void add_samples(const char *name, std::vector<float> v)
    {
        add_file(name, v.data(), v.size() * sizeof(float));
    }
    // The file is stored as \sim\wave and named here only as wave.
    static Profile *fil(const char *file, const char *cycles)
    {
        // 25 Hz: frames of 2 samples, 800 ticks each.
        return profile({{"SampleRate", "25"}, {"FSMin", "-10"}, {"FSMax", "10"}, {"odtype.0", "32"},
                        {"onode.0", "0"}, {"ID.0", "Replay"}, {"FileVesk", file}, {"Scale", "2"},
                        {"Offset", "1"}, {"Drift", "0"}, {"Decay", "1"}, {"Cycles", cycles}});
    }
    // Advances one frame of 800 ticks per loop and gathers its samples, stopping early if a poll
    // published nothing.
    std::vector<float> frames(int n)
    {
        std::vector<float> all;
        for (int i = 0; i < n; ++i) {
            tick(800);
            EXPECT_EQ(slot_.poll(slot_.state), 1);
            DataFrame *f = probe_.next();
            if (!f)
                break;
            for (float x : floats(f))
                all.push_back(x);
        }
        return all;
    }
};

TEST_F(SimReplay, PlaysTheFileCyclesTimesThenHoldsTheLastValue)
{
    add_samples("\\sim\\wave", {1.0f, 2.0f, 3.0f});
    ASSERT_TRUE(set_up(setup_XDSIMFIL, fil("wave", "2")));
    // Samples 1, 2 and 3 become 3, 5 and 7 through scale 2 and offset 1. Two cycles fill three
    // frames of two, and the last value, 7, is then held.
    EXPECT_EQ(frames(5), (std::vector<float>{3, 5, 7, 3, 5, 7, 7, 7, 7, 7}));
    EXPECT_TRUE(nothing_reported()) << new_log();
}

TEST_F(SimReplay, NoCyclesIsTheOffset)
{
    add_samples("\\sim\\wave", {1.0f, 2.0f, 3.0f});
    ASSERT_TRUE(set_up(setup_XDSIMFIL, fil("wave", "0")));
    // Zero cycles give the offset, 1, from the first frame on.
    EXPECT_EQ(frames(2), (std::vector<float>{1, 1, 1, 1}));
}

// A missing file and a three-byte file, too short for one float, are reported at different places.
// The same slot is reused, since a refusal leaves no state to free.
TEST_F(SimReplay, MissingOrEmptyFilesAreRefused)
{
    const uint8_t three[3] = {1, 2, 3};
    add_file("\\sim\\short", three, 3);
    make_nodes(1);
    struct {
        const char *file;
        unsigned long line;
    } cases[] = {{"absent", 185}, {"short", 195}};
    for (const auto &c : cases) {
        call(setup_XDSIMFIL, fil(c.file, "1"));
        EXPECT_EQ(slot_.state, nullptr) << c.file;
        EXPECT_TRUE(reported(kSim, c.line)) << c.file << new_log();
    }
}

// ---- message generator ----

class SimMessages : public SimChan {
protected:
    static Profile *msg(const char *type, const char *frame, const char *size, const char *interval,
                        const char *odtype = "264")
    {
        return profile({{"MsgType", type}, {"FrameSize", frame}, {"MsgSize", size}, {"MsgInterval", interval},
                        {"odtype.0", odtype}, {"onode.0", "0"}, {"ID.0", "Msgs"}});
    }
};

TEST_F(SimMessages, AMessageIsCutIntoRecordsWithOneTimeStamp)
{
    // An interval of 0.01 s is 100 ticks, so the first message comes on the hundredth tick.
    ASSERT_TRUE(set_up(setup_XDSIMMSG, msg("ASCII", "10", "25", "0.01")));
    EXPECT_STREQ(prof_get(node_get(0, 0)->profile, "ID"), "Msgs");
    tick(99);
    EXPECT_EQ(slot_.poll(slot_.state), 0);
    for (uint32_t message = 1; message <= 2; ++message) {
        tick(message == 1 ? 1 : 100);
        // A 25-byte message with 10 payload bytes per record becomes records of 10, 10 and 5
        // bytes, each behind a 10-byte head.
        ASSERT_EQ(slot_.poll(slot_.state), 3);
        const uint32_t payloads[3] = {10, 10, 5};
        std::string text;
        for (int r = 0; r < 3; ++r) {
            DataFrame *f = probe_.next();
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->sequence, (message - 1) * 3 + r);
            int more = -1;
            uint32_t hi = 1, lo = 0;
            const auto *b = static_cast<const uint8_t *>(f->samples);
            EXPECT_EQ(msgrec_get_head(b, f->count, &more, &hi, &lo), payloads[r] + 10);
            EXPECT_EQ(f->count, payloads[r] + 10);
            // The head flags more records on all but the last, and every record of a message
            // carries the same time stamp, 100 ticks per message.
            EXPECT_EQ(more, r < 2 ? 1 : 0);
            EXPECT_EQ(hi, 0u);
            EXPECT_EQ(lo, 100u * message);
            text.append(reinterpret_cast<const char *>(b + 10), payloads[r]);
            frame_free(f);
        }
        // The payloads rejoin into the message text, the letters A to Y.
        EXPECT_EQ(text, "ABCDEFGHIJKLMNOPQRSTUVWXY");
    }
}

TEST_F(SimMessages, RawMessagesCountBytesAndEmptyOnesMakeNothing)
{
    // A RAW message of 300 bytes fits one 300-byte record; its bytes count up from 0 and wrap to 0
    // after 255.
    ASSERT_TRUE(set_up(setup_XDSIMMSG, msg("RAW", "300", "300", "0.01")));
    tick(100);
    ASSERT_EQ(slot_.poll(slot_.state), 1);
    DataFrame *f = probe_.next();
    ASSERT_NE(f, nullptr);
    const auto *b = static_cast<const uint8_t *>(f->samples);
    EXPECT_EQ(b[10], 0);
    EXPECT_EQ(b[10 + 255], 255);
    EXPECT_EQ(b[10 + 256], 0);
    frame_free(f);
}

TEST_F(SimMessages, BadSettingsAreRefused)
{
    make_nodes(1);
    // Intervals of 0.005 s and 601 s lie outside the allowed range. Records carrying 0 or 32758
    // bytes are refused, and type 784 is refused for messages.
    struct {
        const char *what, *frame, *interval, *odtype;
        unsigned long line;
    } cases[] = {{"interval_too_short", "10", "0.005", "264", 220}, {"interval_too_long", "10", "601", "264", 220},
                 {"no_payload_per_record", "0", "1", "264", 215}, {"record_too_long", "32758", "1", "264", 215},
                 {"not_bytes", "10", "1", "784", 225}};
    for (const auto &c : cases) {
        call(setup_XDSIMMSG, msg("ASCII", c.frame, "25", c.interval, c.odtype));
        EXPECT_EQ(slot_.state, nullptr) << c.what;
        EXPECT_TRUE(reported(kSim, c.line)) << c.what << new_log();
    }
}

} // namespace
