// Calibration of high-level and universal digital input channels against the fake device:
// the averaged readings (how many samples over how long), the runs with their prompts,
// the failures that leave a channel as it was, and the zero adjustments.
#include "chan_fixture.h"

#include "../src/xdcrtypes.h"
#include "qemdates.h"

namespace {

using namespace chantest;

// A board's device-list entry: its ID and eight mask words.
std::string entry(const std::string &board, size_t word, uint32_t mask) {
    // The board ID comes first as a C string. Only the word at index word gets the mask; the other
    // seven are 0.
    std::string out = cstr(board);
    for (size_t w = 0; w < 8; ++w)
        out += u32(w == word ? mask : 0);
    return out;
}
// Gives n floats cycling through the list. {2, 3} with n = 4 gives 2, 3, 2, 3, so any even n
// averages 2.5, while n = 1 gives 2.
std::string samples(std::initializer_list<float> cycle, uint32_t n) {
    std::string out;
    for (uint32_t i = 0; i < n; ++i)
        out += f32(*(cycle.begin() + i % cycle.size()));
    return out;
}

// The kind bytes that the device messages carry for high-level and universal digital inputs.
constexpr uint8_t kHiLev = 2, kUnivDig = 15;

class LevelCal : public ChanTest {
protected:
    // The node entry names the local fake device, with the timeout and buffer size used when an
    // operation opens the node itself.
    void SetUp() override {
        IopSetTestPort(device.port());
        ChanTest::SetUp();
        ASSERT_NE(CreateMiStCommObject(g.get()), nullptr);
        g->CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "127.0.0.1", 5000, 61440);
        ASSERT_NE(g->CommLink->Network, nullptr);
        snprintf(node.NodeName, sizeof node.NodeName, "127.0.0.1");
        node.ConnectTimeout = 10;
        node.SockBufsize = 61440;
    }
    // Mirrors SetUp in reverse and reports any part of a device script that was not met.
    void TearDown() override {
        CloseSubLink(g.get());
        NetNodeClose(g.get());
        FreeMiStCommObject(g.get());
        DestroyNetworkObject();
        g->CommLink = nullptr;
        IopSetTestPort(0);
        EXPECT_EQ(device.failures(), "");
        ChanTest::TearDown();
    }
    static FakeDevice::Script cp() { return FakeDevice::Script().open("ControlPanel"); }

    // A connector is addressed by its number minus one: HLB1.c03 is bit 2 of word 0.
    Chan *hilev(const char *id, const char *conn, float rate = 100) {
        Chan *c = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), id, conn, "Node1", rate);
        snprintf(c->c.HardType, sizeof c->c.HardType, "MS_HILEV");
        return c;
    }
    // Only the transducer mode varies; the thresholds are fixed at 800 and 1800 with threshold
    // mode 1.
    Chan *udb(const char *id, const char *conn, int mode, float rate = 100) {
        Chan *c = add("XDMS_UDBIN", 120, sizeof(_univdigxdcr), id, conn, "Node1", rate);
        auto *r = c->x<_univdigxdcr>();
        r->XdcrMode = mode;
        r->ThresholdMode = 1;
        r->LowerThreshold = 800;
        r->UpperThreshold = 1800;
        snprintf(c->c.HardType, sizeof c->c.HardType, "MS_UDB");
        return c;
    }
    // The node opened by the operation itself, and the blocks of the preparation.
    void scriptOpenAndPrep(uint8_t kind, const std::string &devs, const std::string &xdcr, const std::string &ampl) {
        // Closing the node first makes the operation open it itself, which is the N request
        // answered with the node block. The preparation then sends the transducer blocks with T
        // and the amplifier blocks with A, and each is answered 0.
        NetNodeClose(g.get());
        device.add(cp().expect("N" + u8(1)).send(NvBlock()));
        device.add(
            cp().expect("T" + u8(kind) + u8(2) + devs + xdcr).send(u8(0)).expect("A" + u8(kind) + u8(2) + devs + ampl).send(
                u8(0)));
    }
    // Builds each block with the same constructor the operation uses, at a period of 100000 / rate
    // (1000 for 100 per second), so the T message can be matched byte for byte.
    std::string hilevBlocks(std::vector<Chan *> chans) {
        std::string out;
        for (Chan *c : chans) {
            std::string b(KIV_HILEV_XDCR_SIZE, '\0');
            CHN(HiLevXdcrConstruct)(&c->c, c->rec.data(), static_cast<int32_t>(100000 / c->c.SampleRate), b.data());
            out += b;
        }
        return out;
    }
    std::string udbBlocks(std::vector<Chan *> chans) {
        std::string out;
        for (Chan *c : chans) {
            std::string b(KIV_UNIVDIG_XDCR_SIZE, '\0');
            CHN(UnivDigXdcrConstruct)(&c->c, c->rec.data(), static_cast<int32_t>(100000 / c->c.SampleRate), b.data());
            out += b;
        }
        return out;
    }
    // One high-level input read through its own start, buffer and stop.
    static FakeDevice::Script &hilevRead(FakeDevice::Script &s, const std::string &board, int ch, uint32_t n,
                                         const std::string &values) {
        // Reads one channel at a time: a start, a buffer request for one channel of n samples, and
        // a stop, each carrying the same entry.
        const std::string e = entry(board, 0, 1u << ch) + u8(0);
        return s.expect("S" + u8(kHiLev) + u8(1) + u8(1) + e)
            .send(u8(0))
            .expect("B" + u8(kHiLev) + u8(1) + u32(1) + u32(n) + u16(0) + e)
            .send(values)
            .expect("s" + u8(kHiLev) + u8(1) + e)
            .send(u8(0));
    }
    // One universal digital connector read: kind 1 .di, 2 .pc, 3 .qd and its index.
    static FakeDevice::Script &udbRead(FakeDevice::Script &s, const std::string &board, int kind, int index,
                                       uint32_t n, const std::string &values) {
        // The kind picks the mask word and the index picks the bit. Counter inputs pair two to a
        // bank, so index 5 is bank 2, sub 1 (pc03B), and index 2 is bank 1, sub 0 (pc02A). A
        // decoder's bank is simply its index.
        const std::string e = entry(board, static_cast<size_t>(kind), 1u << index) + u8(0);
        const int bank = kind == 3 ? index : index / 2, sub = kind == 3 ? 0 : index % 2;
        // Unlike the high-level read, the buffer request names the board, kind, bank and sub
        // instead of the entry.
        return s.expect("S" + u8(kUnivDig) + u8(1) + u8(1) + e)
            .send(u8(0))
            .expect("B" + u8(kUnivDig) + cstr(board) + u8(static_cast<uint8_t>(kind)) + u8(static_cast<uint8_t>(bank)) +
                    u32(static_cast<uint32_t>(sub)) + u32(n))
            .send(values)
            .expect("s" + u8(kUnivDig) + u8(1) + e)
            .send(u8(0));
    }
    // Counts notices of type 3, which these tests treat as questions.
    int questions() const {
        int n = 0;
        for (const auto &t : host.notices())
            n += t.type == 3 ? 1 : 0;
        return n;
    }

    FakeDevice device;
    SteppedClock clock{&device};
    _netnode node{};
};

// ---- readings ----

TEST_F(LevelCal, AveragedReadingsTakeAboutTwoSecondsOfSamplesAtMostAHundred) {
    // n samples over n / rate seconds: the buffer wait is 15 s plus that time, seen here as
    // the clock's jump while the device holds the buffer back.
    const struct {
        float rate;
        uint32_t n;
        uint32_t waitMs;
    } cases[] = {{1000, 100, 15100}, {50, 100, 17000}, {10, 20, 17000}, {0.2f, 1, 20000}, {0.1f, 1, 25000}};
    // The sample count is the rate times two seconds, at most 100 and at least 1. At 1000/s that
    // is 100 samples over 0.1 s, so the wait is 15100 ms; at 10/s it is 20 samples over 2 s, 17000
    // ms; at 0.2/s it is 1 sample over 5 s, 20000 ms.
    for (bool digital : {false, true}) {
        for (const auto &k : cases) {
            SCOPED_TRACE(std::to_string(digital) + " " + std::to_string(k.rate));
            host.clearRecords();
            Chan *c = digital ? udb("P1", "UDB1.pc02A", 3, k.rate) : hilev("H1", "HLB1.c03", k.rate);
            // The mean of the samples, then a reading whose buffer never comes: no stop follows.
            FakeDevice::Script s = cp();
            // The first read is answered with a full buffer. The second start is answered, but the
            // script then stalls, so its buffer request gets no reply.
            if (digital)
                udbRead(s, "UDB1", 2, 2, k.n, samples({2.0f, 3.0f}, k.n));
            else
                hilevRead(s, "HLB1", 2, k.n, samples({2.0f, 3.0f}, k.n));
            // The second start's entry matches the first read's: word 2, bit 2 for pc02A, or word
            // 0, bit 2 for c03.
            const std::string e = digital ? entry("UDB1", 2, 1u << 2) + u8(0) : entry("HLB1", 0, 1u << 2) + u8(0);
            s.expect("S" + u8(digital ? kUnivDig : kHiLev) + u8(1) + u8(1) + e).send(u8(0)).stall();
            device.add(s);
            ASSERT_EQ(ControlLinkOpen(g.get(), 1), 1);
            float v = 0;
            EXPECT_EQ(digital ? CHN(UnivDigReadAverage)(g.get(), &c->c, &v) : CHN(GetHiLevCalValue)(g.get(), &c->c, &v),
                      1);
            EXPECT_FLOAT_EQ(v, k.n == 1 ? 2.0f : 2.5f);
            const uint32_t before = clock.now();
            // v is set to 42 so that a failed read which wrote to it would show.
            v = 42;
            EXPECT_EQ(digital ? CHN(UnivDigReadAverage)(g.get(), &c->c, &v) : CHN(GetHiLevCalValue)(g.get(), &c->c, &v),
                      0);
            // The stepped clock's jump is the whole buffer wait: 15 s plus the sampling time.
            EXPECT_EQ(clock.now() - before, k.waitMs);
            EXPECT_EQ(v, 42.0f);
            // Each case closes its link and node and gets a new network object before the next
            // case runs.
            ControlLinkClose(g.get());
            NetNodeClose(g.get());
            g->CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "127.0.0.1", 5000, 61440);
        }
    }
}

// ---- high level ----

TEST_F(LevelCal, HighLevelTwoExternalValues) {
    // Cancel at either prompt, a lost buffer, equal readings: the channel keeps its
    // calibration. Readings 1 V and 3 V for 0 and 100 give slope 50 and intercept -50.
    struct Case {
        const char *name;
        std::deque<int> answers;
        float first, second;
        int reads; // readings the device answers; -1: the second buffer is cut off
        int result;
        const char *message;
    };
    // Steps 0 and 100 are read at 1 V (the mean of 0.5 and 1.5) and 3 V. That gives slope 100 / (3
    // − 1) = 50, intercept 0 − 50 × 1 = −50 and expected span 100. The answers feed the prompts in
    // order, where 2 cancels and 1 goes on; with none queued the run passes both prompts.
    const Case cases[] = {
        {"calibrates", {}, 1.0f, 3.0f, 2, 1, nullptr},
        {"cancel first", {2}, 1.0f, 3.0f, 0, 0, nullptr},
        {"cancel second", {1, 2}, 1.0f, 3.0f, 1, 0, nullptr},
        {"link lost", {}, 1.0f, 3.0f, -1, 0, nullptr},
        {"equal", {}, 2.0f, 2.0f, 2, 0, "TEXT_CAL_SIGVAL_EQUAL"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        host.clearRecords();
        Chan *c = hilev("H1", "HLB1.c02");
        auto *r = c->x<_hilevxdcr>();
        r->Gen.CalSteps = 2;
        r->Gen.Step[0] = {0, 0, 0};
        r->Gen.Step[1] = {0, 100, 0};
        r->Gen.CalSlope = 7;
        r->Gen.CalIntercept = 8;
        snprintf(c->c.CalDate, sizeof c->c.CalDate, "01/02/25");
        // A snapshot of the whole calibration, so failed cases can require it unchanged byte for
        // byte.
        const _genxdcr before = r->Gen;
        const std::string devs = u8(1) + entry("HLB1", 0, 1u << 1) + u8(0);
        scriptOpenAndPrep(kHiLev, devs, hilevBlocks({c}),
                          f32(-10) + f32(10) + f32(1) + f32(0) + f32(0) + u32(0));
        FakeDevice::Script s = cp();
        // The link-lost case also answers the first reading in full; only the second one breaks.
        if (k.reads >= 1 || k.reads == -1)
            hilevRead(s, "HLB1", 1, 100, samples({k.first - 0.5f, k.first + 0.5f}, 100));
        if (k.reads == 2)
            hilevRead(s, "HLB1", 1, 100, samples({k.second}, 100));
        // The second reading's buffer gets only 10 of its 100 samples before the device cuts the
        // session.
        if (k.reads == -1) {
            const std::string e = entry("HLB1", 0, 1u << 1) + u8(0);
            s.expect("S" + u8(kHiLev) + u8(1) + u8(1) + e)
                .send(u8(0))
                .expect("B" + u8(kHiLev) + u8(1) + u32(1) + u32(100) + u16(0) + e)
                .send(samples({1.0f}, 10))
                .cut();
        }
        device.add(s);
        host.scriptAnswers(k.answers);
        EXPECT_EQ(CHN(HiLevCalRun)(CalRunShortRequest{&c->c, &node, 0, r, 100000, 1}), k.result);
        if (k.result) {
            EXPECT_EQ(r->Gen.CalSlope, 50.0f);
            EXPECT_EQ(r->Gen.CalIntercept, -50.0f);
            EXPECT_EQ(r->Gen.CalExpSpan, 100.0f);
            EXPECT_EQ(r->Gen.Step[0].SigValue, 1.0f);
            EXPECT_EQ(r->Gen.Step[1].SigValue, 3.0f);
            char today[64] = {};
            GetCurrDate(today, nullptr);
            EXPECT_STREQ(c->c.CalDate, today);
            // One question per step.
            EXPECT_EQ(questions(), 2);
        } else {
            EXPECT_EQ(memcmp(&before, &r->Gen, sizeof before), 0);
            EXPECT_STREQ(c->c.CalDate, "01/02/25");
        }
        if (k.message != nullptr) {
            ASSERT_FALSE(texts().empty());
            EXPECT_NE(texts().back().find(k.message), std::string::npos) << texts().back();
        }
        // Every wait message closed again.
        int open = 0;
        // Each hook naming WaitMsg counts +1 and each Exit hook −1, so a sum of 0 means every wait
        // message that opened was closed.
        for (const auto &h : host.hookCalls())
            if (h.hook.find("WaitMsg") != std::string::npos)
                open += h.hook.find("Exit") != std::string::npos ? -1 : 1;
        EXPECT_EQ(open, 0);
        // Waits up to 5000 ms for the device's sessions, so that the next case's scripts do not
        // overlap this one's.
        device.wait_sessions(device.sessions().size(), 5000);
    }
}

// The windowed wizard as the companion installs it: hands back a known line.
int FixedLineWizard(_genchan *, TMPCalReader reader, float *offset, float *slope) {
    // A null reader gets 0; otherwise the wizard hands back the line engineering = 2 × signal +
    // 10.
    if (reader == nullptr) return 0;
    *offset = 10.0f;
    *slope = 2.0f;
    return 1;
}

// Step modes 4 and 5 hand the run to the installed wizard, and the device sees only the node
// opening and the preparation, with no reading. The step signals are the full-scale points mapped
// back through the line: (−100 − 10) / 2 = −55 and (100 − 10) / 2 = 45.
TEST_F(LevelCal, MultiPointModeTakesTheWizardsOffsetAndSlope) {
    Chan *c = hilev("H1", "HLB1.c02");
    auto *r = c->x<_hilevxdcr>();
    r->Gen.CalSteps = 2;
    r->Gen.Step[0] = {4, 0, 0};
    r->Gen.Step[1] = {5, 0, 0};
    c->c.FSMin = -100;
    c->c.FSMax = 100;
    const std::string devs = u8(1) + entry("HLB1", 0, 1u << 1) + u8(0);
    scriptOpenAndPrep(kHiLev, devs, hilevBlocks({c}), f32(-10) + f32(10) + f32(1) + f32(0) + f32(0) + u32(0));
    device.add(cp());
    CHN(SetMPExtCalProc)(FixedLineWizard);
    const int result = CHN(HiLevCalRun)(CalRunShortRequest{&c->c, &node, 0, r, 100000, 1});
    // The wizard hook is process-wide, so it is removed before the assertions run.
    CHN(SetMPExtCalProc)(nullptr);
    EXPECT_EQ(result, 1);
    // Engineering value = signal x slope + offset, through the two full-scale points.
    EXPECT_FLOAT_EQ(r->Gen.CalSlope, 2.0f);
    EXPECT_FLOAT_EQ(r->Gen.CalIntercept, 10.0f);
    EXPECT_FLOAT_EQ(r->Gen.Step[0].SigValue, -55.0f);
    EXPECT_FLOAT_EQ(r->Gen.Step[1].SigValue, 45.0f);
}

// Two defined values need no reading, so no session is opened. 10 at 0.5 and 110 at 100.5 give
// slope 100 / 100 = 1 and intercept 10 − 0.5 = 9.5.
TEST_F(LevelCal, DefinedStepsOpenNoNode) {
    for (bool digital : {false, true}) {
        SCOPED_TRACE(digital);
        Chan *c = digital ? udb("U1", "UDB1.pc01A", 3) : hilev("H1", "HLB1.c01");
        auto *gen = c->gen();
        gen->Step[0] = {2, 10, 0.5f};
        gen->Step[1] = {2, 110, 100.5f};
        gen->CalExpSpan = 3; // two defined values leave the expected span alone
        NetNodeClose(g.get());
        const CalRunShortRequest q{&c->c, &node, 0, c->rec.data(), 100000, 1};
        EXPECT_EQ(digital ? CHN(UnivDigCalRun)(q) : CHN(HiLevCalRun)(q), 1);
        EXPECT_EQ(gen->CalSlope, 1.0f);
        EXPECT_EQ(gen->CalIntercept, 9.5f);
        EXPECT_EQ(gen->CalExpSpan, 3.0f);
        EXPECT_STRNE(c->c.CalDate, "");
        EXPECT_TRUE(device.sessions().empty());
    }
}

// A defined value of 0 at 0 and a defined span of 200 over 2 give slope 100 and intercept 0. The
// check returns them in a heap result, freed with free, and writes nothing to the channel.
TEST_F(LevelCal, HighLevelCheckRestoresTheCalibration) {
    Chan *c = hilev("H1", "HLB1.c02");
    auto *r = c->x<_hilevxdcr>();
    r->Gen.Step[0] = {2, 0, 0};
    r->Gen.Step[1] = {3, 200, 2};
    r->Gen.CalSlope = 7;
    snprintf(c->c.CalDate, sizeof c->c.CalDate, "01/02/25");
    const _genxdcr before = r->Gen;
    CalCheckResult *res = CHN(HiLevCalCheck)(&c->c, &node, 0, r, 100000, 1);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->Slope, 100.0f);
    EXPECT_EQ(res->Intercept, 0.0f);
    EXPECT_EQ(memcmp(&before, &r->Gen, sizeof before), 0);
    EXPECT_STREQ(c->c.CalDate, "01/02/25");
    free(res);
}

// At 10 samples per second each reading is 20 samples. A group gets one start, one buffer request
// for all its channels and one stop, with the mask (1 << count) − 1 covering c01 up to the last
// connector. Channel i's buffer cycles i and i + 1, so its mean is i + 0.5.
TEST_F(LevelCal, HighLevelGroupReadingAsksOnlyForOneChannel) {
    for (int count : {1, 3}) {
        SCOPED_TRACE(count);
        host.clearRecords();
        std::vector<Chan *> chans;
        _ptrList *list = nullptr;
        for (int i = 0; i < count; ++i) {
            chans.push_back(hilev(("G" + std::to_string(i)).c_str(), ("HLB1.c0" + std::to_string(i + 1)).c_str(), 10));
            PtrListAdd(&list, &chans.back()->c);
        }
        TSpeKIVCardDevSet set{};
        CreateCardDevLists(list, &set);
        const std::string devs = u8(1) + entry("HLB1", 0, (1u << count) - 1) + u8(0);
        std::string buffers;
        for (int i = 0; i < count; ++i)
            buffers += samples({static_cast<float>(i), static_cast<float>(i) + 1.0f}, 20);
        // The buffer request repeats the device list without its leading count byte.
        device.add(cp()
                       .expect("S" + u8(kHiLev) + u8(1) + devs)
                       .send(u8(0))
                       .expect("B" + u8(kHiLev) + u8(1) + u32(static_cast<uint32_t>(count)) + u32(20) + u16(0) +
                               devs.substr(1))
                       .send(buffers)
                       .expect("s" + u8(kHiLev) + devs)
                       .send(u8(0)));
        ASSERT_EQ(ControlLinkOpen(g.get(), 1), 1);
        std::vector<float> values(static_cast<size_t>(count), -1);
        EXPECT_EQ(CHN(GetGrpHiLevCalValues)(QEM_MAIN_WND, g.get(), &set, 0, values.data(), 0), 1);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(values[static_cast<size_t>(i)], static_cast<float>(i) + 0.5f);
        // Only a single-channel group draws a question.
        EXPECT_EQ(questions(), count == 1 ? 1 : 0);
        ControlLinkClose(g.get());
        FreeCardDevLists(&set);
        PtrListDest(&list);
        NetNodeClose(g.get());
        g->CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "127.0.0.1", 5000, 61440);
    }
}

// The new intercept is the target minus slope times reading: 8 − 2 × (−3) = 14 and 8 − 2 × 0.5 =
// 7. The results report the changes from the old intercept of 1, which are 13 and 6. The date gets
// one trailing tilde, so Z2's date, already marked, stays as it was.
TEST_F(LevelCal, HighLevelZeroAdjustmentTakesTheTargetAndMarksTheDateOnce) {
    Chan *a = hilev("Z1", "HLB1.c01");
    Chan *b = hilev("Z2", "HLB1.c02");
    const char *dates[] = {"01/02/26", "01/03/26~"};
    int i = 0;
    for (Chan *c : {a, b}) {
        c->gen()->CalSlope = 2;
        c->gen()->CalIntercept = 1;
        snprintf(c->c.CalDate, sizeof c->c.CalDate, "%s", dates[i++]);
    }
    const std::string devs = u8(1) + entry("HLB1", 0, 3) + u8(0);
    // Calibrated channels are prepared in signal units all the same.
    scriptOpenAndPrep(kHiLev, devs, hilevBlocks({a, b}),
                      (f32(-10) + f32(10) + f32(1) + f32(0) + f32(0) + u32(0)) +
                          (f32(-10) + f32(10) + f32(1) + f32(0) + f32(0) + u32(0)));
    device.add(cp()
                   .expect("S" + u8(kHiLev) + u8(1) + devs)
                   .send(u8(0))
                   .expect("B" + u8(kHiLev) + u8(1) + u32(2) + u32(100) + u16(0) + devs.substr(1))
                   .send(samples({-3.0f}, 100) + samples({0.25f, 0.75f}, 100))
                   .expect("s" + u8(kHiLev) + devs)
                   .send(u8(0)));
    _ptrList *list = nullptr;
    PtrListAdd(&list, &a->c);
    PtrListAdd(&list, &b->c);
    TSpeKIVCardDevSet set{};
    CreateCardDevLists(list, &set);
    _ptrList *results = nullptr;
    EXPECT_EQ(CHN(HiLevGrpZeroAdj)(ZeroAdjRequest{&set, &node, 0, 0, 8.0f, &results, 100000, 1}), 1)
        << (texts().empty() ? "" : texts().back());
    FreeCardDevLists(&set);
    PtrListDest(&list);
    EXPECT_EQ(questions(), 0); // two channels: no question
    EXPECT_EQ(a->gen()->CalIntercept, 14.0f);
    EXPECT_EQ(b->gen()->CalIntercept, 7.0f);
    EXPECT_STREQ(a->c.CalDate, "01/02/26~");
    EXPECT_STREQ(b->c.CalDate, "01/03/26~");
    std::vector<float> changes;
    // Each result is a heap item owned by the caller and is freed here before the list itself.
    for (_ptrList *e = results; e != nullptr; e = e->next) {
        changes.push_back(static_cast<ZeroAdjResult *>(e->data)->Adjustment);
        free(e->data);
    }
    PtrListDest(&results);
    EXPECT_EQ(changes, (std::vector<float>{13.0f, 6.0f}));
}

// ---- universal digital inputs ----

TEST_F(LevelCal, DigitalRunWithTwoExternalValuesAndTheDigitalTexts) {
    // pc03B is index 5, which is bank 2, sub 1. Readings of 10 and 510 for 0 and 1000 give slope
    // 1000 / 500 = 2 and intercept 0 − 2 × 10 = −20.
    Chan *c = udb("P1", "UDB1.pc03B", 3, 1000);
    auto *r = c->x<_univdigxdcr>();
    r->Gen.Step[0] = {0, 0, 0};
    r->Gen.Step[1] = {0, 1000, 0};
    const std::string devs = u8(1) + entry("UDB1", 2, 1u << 5) + u8(0);
    scriptOpenAndPrep(kUnivDig, devs, udbBlocks({c}), f32(0) + f32(0) + f32(1) + f32(0) + f32(0));
    FakeDevice::Script s = cp();
    udbRead(s, "UDB1", 2, 5, 100, samples({10.0f}, 100));
    udbRead(s, "UDB1", 2, 5, 100, samples({510.0f}, 100));
    device.add(s);
    EXPECT_EQ(CHN(UnivDigCalRun)(CalRunShortRequest{&c->c, &node, 0, r, 100000, 1}), 1)
        << (texts().empty() ? "" : texts().back());
    EXPECT_EQ(r->Gen.CalSlope, 2.0f);
    EXPECT_EQ(r->Gen.CalIntercept, -20.0f);
    std::vector<std::string> waits, prompts;
    for (const auto &h : host.hookCalls())
        if (h.hook.find("InitKIVWaitMsg") != std::string::npos)
            waits.push_back(h.text);
    for (const auto &n : host.notices())
        prompts.push_back(n.text);
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_NE(prompts[0].find("TEXT_IMPOSE_TRANSVAL"), std::string::npos) << prompts[0];
    const std::string all = [&] {
        std::string t;
        for (const auto &w : waits)
            t += w + "\n";
        return t;
    }();
    EXPECT_NE(all.find("Digital Calibration Setup"), std::string::npos) << all;
    EXPECT_NE(all.find("Digital Sampling in Progress"), std::string::npos) << all;
}

TEST_F(LevelCal, DigitalZeroAdjustmentResetsTheDecoderBeforeItsReading) {
    // The decoder qd03 sits at bit 2 of word 3 and the counter pc01A at bit 0 of word 2; the
    // device list below spells this out word by word.
    Chan *qd = udb("Q1", "UDB1.qd03", 6, 100);
    Chan *pc = udb("P1", "UDB1.pc01A", 3, 100);
    for (Chan *c : {qd, pc}) {
        c->gen()->CalSlope = 0.5f;
        c->gen()->CalIntercept = 100;
        snprintf(c->c.CalDate, sizeof c->c.CalDate, "01/02/26");
    }
    const std::string devs = u8(1) + cstr("UDB1") + u32(0) + u32(0) + u32(1) + u32(1u << 2) + u32(0) + u32(0) +
                             u32(0) + u32(0) + u8(0);
    TSpeKIVCardDevMember m{};
    _ptrList *list = nullptr;
    PtrListAdd(&list, &qd->c);
    PtrListAdd(&list, &pc->c);
    TSpeKIVCardDevSet set{};
    CreateCardDevLists(list, &set);
    PtrListDest(&list);
    // The member built for type 120 lists the channels in the set's order. That order fixes both
    // the order of the transducer blocks and the order of the readings.
    FormGenCardDevMember(&set, 120, &m);
    // The blocks go in the set's order of channels.
    std::vector<Chan *> order;
    for (_ptrList *e = m.ChanList; e != nullptr; e = e->next)
        order.push_back(e->data == &qd->c ? qd : pc);
    ASSERT_EQ(order.size(), 2u);
    scriptOpenAndPrep(kUnivDig, devs, udbBlocks(order),
                      (f32(0) + f32(0) + f32(1) + f32(0) + f32(0)) + (f32(0) + f32(0) + f32(1) + f32(0) + f32(0)));
    FakeDevice::Script s = cp();
    for (Chan *c : order) {
        if (c == qd) {
            // The decoder is reset with an x request before its start, so its reading counts from
            // that reset.
            s.expect("x" + u8(kUnivDig) + cstr("UDB1") + u8(2) + u32(0)).send(u8(1));
            udbRead(s, "UDB1", 3, 2, 100, samples({40.0f}, 100));
        } else {
            udbRead(s, "UDB1", 2, 0, 100, samples({20.0f}, 100));
        }
    }
    device.add(s);
    // One answer, for the single group question.
    host.scriptAnswers({1});
    _ptrList *results = nullptr;
    EXPECT_EQ(CHN(UnivDigGrpZeroAdj)(ZeroAdjRequest{&set, &node, 0, 0, 5.0f, &results, 100000, 1}), 1)
        << (texts().empty() ? "" : texts().back());
    FreeCardDevLists(&set);
    // Intercept = target - slope x the reading (for the decoder: its count since the reset).
    EXPECT_EQ(qd->gen()->CalIntercept, -15.0f);
    EXPECT_EQ(pc->gen()->CalIntercept, -5.0f);
    EXPECT_STREQ(qd->c.CalDate, "01/02/26~");
    // Two channels: one group question with the digital texts.
    ASSERT_EQ(questions(), 1);
    EXPECT_NE(host.notices()[0].text.find("TEXT_CALIBRATION_ON_DIGITAL"), std::string::npos)
        << host.notices()[0].text;
    for (_ptrList *e = results; e != nullptr; e = e->next)
        free(e->data);
    PtrListDest(&results);
}

// Readings go one channel at a time, so the first start names only A, at bit 0 of word 2. After
// that the device stalls and no buffer arrives. The call returns 0 without asking anything, and B
// is never started.
TEST_F(LevelCal, DigitalGroupReadingStopsAtTheFirstFailure) {
    Chan *a = udb("A", "UDB1.pc01A", 3, 100);
    Chan *b = udb("B", "UDB1.pc01B", 3, 100);
    _ptrList *list = nullptr;
    PtrListAdd(&list, &a->c);
    PtrListAdd(&list, &b->c);
    TSpeKIVCardDevSet set{};
    CreateCardDevLists(list, &set);
    PtrListDest(&list);
    // The first start is refused: no buffer, no second channel.
    device.add(cp().expect("S" + u8(kUnivDig) + u8(1) + u8(1) + entry("UDB1", 2, 1) + u8(0)).send(u8(0)).stall());
    ASSERT_EQ(ControlLinkOpen(g.get(), 1), 1);
    std::vector<float> values = {-1, -1};
    EXPECT_EQ(CHN(UnivDigGrpZeroAdjRead)(QEM_MAIN_WND, g.get(), &set, 0, values.data(), 1, 1), 0);
    EXPECT_EQ(questions(), 0);
    ControlLinkClose(g.get());
    FreeCardDevLists(&set);
}

} // namespace

namespace {

// The device cuts each session as it opens, and the connect timeout is one second. Both the run
// and the group zero adjustment then return 0 without asking anything, leaving the slope,
// intercept, date and results as they were.
TEST_F(LevelCal, RunsThatCannotReachTheDeviceChangeNothing) {
    for (bool digital : {false, true}) {
        SCOPED_TRACE(digital);
        host.clearRecords();
        Chan *c = digital ? udb("U1", "UDB1.pc01A", 3) : hilev("H1", "HLB1.c01");
        auto *gen = c->gen();
        gen->Step[0] = {0, 0, 0};
        gen->Step[1] = {0, 100, 0};
        gen->CalSlope = 3;
        snprintf(c->c.CalDate, sizeof c->c.CalDate, "01/02/26");
        const _genxdcr before = *gen;
        // The device takes the connection and closes it: the node does not open.
        NetNodeClose(g.get());
        device.add(cp().cut());
        node.ConnectTimeout = 1;
        const CalRunShortRequest q{&c->c, &node, 0, c->rec.data(), 100000, 1};
        EXPECT_EQ(digital ? CHN(UnivDigCalRun)(q) : CHN(HiLevCalRun)(q), 0);
        EXPECT_EQ(memcmp(&before, gen, sizeof before), 0);
        EXPECT_STREQ(c->c.CalDate, "01/02/26");
        EXPECT_EQ(questions(), 0);
        // A zero adjustment that cannot reach it leaves the intercepts and dates.
        device.add(cp().cut());
        _ptrList *list = nullptr;
        PtrListAdd(&list, &c->c);
        TSpeKIVCardDevSet set{};
        CreateCardDevLists(list, &set);
        PtrListDest(&list);
        _ptrList *results = nullptr;
        const ZeroAdjRequest z{&set, &node, 0, 1, 0.0f, &results, 100000, 1};
        EXPECT_EQ(digital ? CHN(UnivDigGrpZeroAdj)(z) : CHN(HiLevGrpZeroAdj)(z), 0);
        FreeCardDevLists(&set);
        EXPECT_EQ(results, nullptr);
        EXPECT_EQ(memcmp(&before, gen, sizeof before), 0);
        EXPECT_STREQ(c->c.CalDate, "01/02/26");
        // Every session must finish before the next pass queues its scripts.
        ASSERT_TRUE(device.wait_sessions(device.sessions().size()));
    }
}

} // namespace
