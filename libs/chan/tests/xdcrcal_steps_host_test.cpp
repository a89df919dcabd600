// The calibration engine step by step against the fake device: the question between the
// low level shunt passes, Cancel at every prompt and a lost link at every exchange of a
// run (the record, its date and the wait messages as before), a smart-module run on the
// device, the counters' group readings and zero adjustment, and the amplifier display.
#include "chan_fixture.h"

#include <cmath>

#include "../src/xdcrtypes.h"

namespace xdcrcal_steps_host_test {

using namespace chantest;

std::string entry(const std::string &board, uint32_t word0) {
    std::string out = cstr(board) + u32(word0);
    for (int w = 1; w < 8; ++w)
        out += u32(0);
    return out;
}

class CalSteps : public ChanTest {
protected:
    bool withHard() const override { return true; }

    void SetUp() override {
        IopSetTestPort(device.port());
        ChanTest::SetUp();
        host.setStrict(true);
        ASSERT_NE(CreateMiStCommObject(g.get()), nullptr);
        g->CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "127.0.0.1", 5000, 61440);
        ASSERT_NE(g->CommLink->Network, nullptr);
    }
    void TearDown() override {
        CloseSubLink(g.get());
        NetNodeClose(g.get());
        FreeMiStCommObject(g.get());
        DestroyNetworkObject();
        g->CommLink = nullptr;
        if (filters)
            FreeQEMFilterSets(g.get());
        IopSetTestPort(0);
        EXPECT_EQ(device.failures(), "");
        EXPECT_TRUE(host.unscripted().empty()) << host.unscripted().front().text;
        ChanTest::TearDown();
    }
    static FakeDevice::Script cp() { return FakeDevice::Script().open("ControlPanel"); }
    void loadFilters() {
        snprintf(g->Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s", CHAN_FILTER_INSTALL);
        snprintf(g->Paths[QEM_PATH_RESINI], QEM_PATH_LEN, "%s/QemMSRes.ini", CHAN_FILTER_INSTALL);
        int code = -1;
        ASSERT_EQ(LoadQEMFilterSets(g.get(), &code, 1), 1) << code;
        filters = true;
    }
    // The node a run opens itself: the first session reads the socket parameters.
    _netnode node() {
        NetNodeClose(g.get());
        _netnode n{};
        snprintf(n.NodeName, sizeof n.NodeName, "127.0.0.1");
        n.ConnectTimeout = 10;
        n.SockBufsize = 61440;
        return n;
    }
    static std::string nodeBlock() {
        std::string nv(KIV_NVRAM_SIZE, '\0');
        nv[23] = static_cast<char>(992 & 0xff);
        nv[24] = static_cast<char>(992 >> 8);
        nv.replace(27, 4, u32(10000));
        nv.replace(31, 4, u32(61440));
        return nv;
    }
    // The device's listing of "\hsfilter\": every coefficient file of the test
    // installation is there already, so nothing is copied.
    static FakeDevice::Script hsListing() {
        std::string files;
        for (const char *f : {"bw8a.cof", "bw8b.cof", "hb2.cof", "hb5.cof"})
            files += cstr(f);
        return FakeDevice::Script().open("FileTransfer").expect(u32(0) + "D" + cstr("\\hsfilter\\")).send(files + cstr(""));
    }
    // Wait messages opened and closed in pairs; how many were opened.
    int waitPairs() {
        int open = 0, seen = 0;
        for (const auto &h : host.hookCalls()) {
            if (h.hook.find("WaitMsg") == std::string::npos)
                continue;
            const bool exit = h.hook.find("Exit") != std::string::npos;
            open += exit ? -1 : 1;
            seen += exit ? 0 : 1;
            EXPECT_GE(open, 0);
        }
        EXPECT_EQ(open, 0) << "wait messages opened and closed in pairs";
        return seen;
    }
    std::string allTexts() const {
        std::string out;
        for (const std::string &t : texts())
            out += t + "\n";
        return out;
    }

    FakeDevice device;
    SteppedClock clock{&device};
    bool filters = false;
};

// ---- the question between the low level shunt passes ----

// Two channels on one board take two passes. A rejected channel in the first pass (the
// fixed range refuses 45 mV) shows its error and then asks whether to go on: "No" ends
// the calibration before the second pass is sent, "Yes" sends it. A first pass without
// a rejection asks nothing.
TEST_F(CalSteps, LowLevelShuntAsksBeforeTheNextPassAfterARejection) {
    // With a reference of 437325 ohms a change of -0.0002 is the ideal span of a 350 ohm
    // half bridge: no deviation to report.
    const auto reply = [](float unshunted) {
        return f32(437325) + f32(unshunted) + f32(unshunted - 0.0002f) + u16(0) + u32(0);
    };
    const auto pass = [&](int bit, float unshunted) {
        return std::pair<std::string, std::string>{
            "C" + u8(2) + u8(3) + u8(1) + u16(1) + entry("LA", 1u << bit) + u8(0) + u8(static_cast<uint8_t>(bit)) + u8(4) +
                u8(1) + f32(350),
            reply(unshunted)};
    };
    const struct {
        float first;          // unshunted ratio of the first pass
        std::deque<int> answers;
        int passes, result;
        bool asked;
    } cases[] = {
        {0.0045f, {1, 1}, 1, 0, true},  // error acknowledged, then "No"
        {0.0045f, {1, 0}, 2, 1, true},  // error acknowledged, then "Yes"
        {0.001f, {}, 2, 1, false},      // nothing rejected: no question
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.answers.size());
        host.clearRecords();
        std::vector<Chan *> cs;
        for (const char *conn : {"LA.c01", "LA.c02"}) {
            Chan *c = add("XDMS_LOLEV", 102, sizeof(_lolevxdcr), conn, conn);
            auto *r = c->x<_lolevxdcr>();
            r->Excitation = 10;
            r->ExcitProportional = 1;
            r->BridgeType = 1;
            r->BridgeResist = 350;
            r->SixWireShunt = 1;
            cs.push_back(c);
        }
        FakeDevice::Script s = cp();
        for (int p = 0; p < k.passes; ++p) {
            const auto [request, answer] = pass(4 + p, p == 0 ? k.first : 0.001f);
            s.expect(request).send(answer).expect("?").send(StatusBlock());
        }
        device.add(s);
        ASSERT_EQ(ControlLinkOpen(g.get(), 1), 1);
        host.scriptAnswers(k.answers);
        _ptrList *list = nullptr;
        for (Chan *c : cs)
            PtrListAdd(&list, &c->c);
        TSpeKIVCardDevSet set{};
        CreateCardDevLists(list, &set);
        std::vector<LoLevShuntStep> steps(2);
        for (auto &st : steps)
            st.ShuntNumber = 4;
        // Check mode: deviations are only reported, so a pass is refused only by its range.
        EXPECT_EQ(CHN(GetLoLevCalShunt)(cs[0]->rec.data(), g.get(), &set, steps.data(), 0, 1, 2, 1, nullptr), k.result);
        FreeCardDevLists(&set);
        PtrListDest(&list);
        ControlLinkClose(g.get());
        size_t questions = 0;
        for (const std::string &t : texts())
            if (t.find("TEXT_SHUNT_CAL_PROCEED") != std::string::npos) {
                ++questions;
                EXPECT_NE(t.find("checks?"), std::string::npos) << t;  // check mode's wording
            }
        EXPECT_EQ(questions, k.asked ? 1u : 0u) << allTexts();
        EXPECT_EQ(steps[0].Accepted, k.first > 0.004f ? 0 : 1);
        if (k.result == 1) {
            EXPECT_EQ(steps[1].Accepted, 1);
        }
        const auto sessions = device.sessions();
        ASSERT_FALSE(sessions.empty());
        const std::string &sent = sessions.back().received;
        EXPECT_NE(sent.find(pass(4, 0).first), std::string::npos);
        EXPECT_EQ(sent.find(pass(5, 0).first) != std::string::npos, k.passes == 2);
    }
}

}  // namespace xdcrcal_steps_host_test

namespace xdcrcal_steps_host_test {

// ---- one run, failing at each of its steps ----

// A quarter bridge calibrated on the device in three ways: two read values (0 and
// 100 N), a read value and an imposed span (two readings), a pre-shunt zero and an
// internal shunt. Each run opens the node, lists the calibration filter, sends the
// blocks, then in its own session takes each reading (each asked for first) with the
// device's error flags after it. Every exchange is one row: the link lost there (the
// device closes the connection as the request arrives) fails the run; so does Cancel at
// every prompt. A failed run leaves the record and the date as they were, the device
// sees nothing after the failed step, and every wait message opened is closed; the
// whole run calibrates.
class CalRunSteps : public CalSteps {
protected:
    struct Exchange {
        int session;  // 0 node, 1 filter listing, 2 blocks, 3 the run's own session
        std::string request, reply;
        bool asked = false;  // a prompt comes before the request
    };
    enum class Run { Values, ValueAndSpan, Shunt };
    Chan *quarter() {
        Chan *c = add("XDMS_BRIDGE", 118, sizeof(_bridgexdcr), "Q1", "BRG1.c01");
        auto *r = c->x<_bridgexdcr>();
        r->Excitation = 10;
        r->ExcitProportional = 0;
        r->BridgeType = 3;
        r->BridgeResist = 350;
        r->SixWireShunt = 1;
        r->GageFactor = 2;
        r->BridgeFactor = 1;
        r->Gen.Step[0] = {0, 0, 0};
        r->Gen.Step[1] = {0, 100, 0};
        r->Gen.CalSlope = 3;
        r->Gen.CalIntercept = -1;
        snprintf(c->c.CalDate, sizeof c->c.CalDate, "01/02/26");
        return c;
    }
    std::vector<Exchange> exchanges(Chan *c, Run run = Run::Values) {
        auto *r = c->x<_bridgexdcr>();
        if (run == Run::ValueAndSpan)
            r->Gen.Step[1] = {1, 100, 0};
        if (run == Run::Shunt) {
            r->Gen.Step[0] = {5, 0, 0};
            r->Gen.Step[1] = {8, -436, 0};
        }
        void *sel = nullptr;
        float calRate = 0;
        EXPECT_EQ(CHN(GetHLSCalFilterParms)(QEM_MAIN_WND, 100000, g.get(), "Q1", &calRate, &sel), 1);
        std::string block(440, '\0');
        CHN(BridgeXdcrConstruct)(&c->c, c->rec.data(), 100000, calRate, sel, block.data());
        const std::string devs = u8(1) + entry("BRG1", 1) + u8(0);
        std::string files;
        for (const char *f : {"bw8a.cof", "bw8b.cof", "hb2.cof", "hb5.cof"})
            files += cstr(f);
        const std::string value = "V" + u8(13) + u8(2) + devs;
        std::vector<Exchange> x = {
            {0, "N" + u8(1), nodeBlock()},
            {1, u32(0) + "D" + cstr("\\hsfilter\\"), files + cstr("")},
            {2, "T" + u8(13) + u8(2) + devs + block, u8(0)},
            {2, "A" + u8(13) + u8(3) + devs + f32(-10) + f32(10) + f32(1) + f32(0) + f32(0), u8(0)},
        };
        const auto reading = [&](float v) {
            x.push_back({3, value, f32(v), true});
            x.push_back({3, "?", StatusBlock()});
        };
        if (run == Run::Shunt) {
            // The ideal span of shunt 2 (100 kohm) on this bridge: no deviation to ask about.
            const double span = -10.0 * 0.5 * 350.0 / (350.0 + 200000.0);
            x.push_back({3, "C" + u8(1) + u8(13) + u8(1) + u16(1) + entry("BRG1", 1) + u8(0) + u8(0) + u8(2) + u8(1) + f32(350),
                         f32(100000) + f32(0.001f) + f32(static_cast<float>(0.001 + span / 10.0)) + u16(0) + u32(0), true});
            x.push_back({3, "?", StatusBlock()});
            return x;
        }
        reading(0.002f);
        reading(0.007f);
        if (run == Run::ValueAndSpan)
            reading(0.012f);  // the span's second reading: 0.005 V again
        return x;
    }
    // The sessions of the run with the link lost at exchange `cut` (-1: none), or, with
    // `stall`, the device waiting for the desktop to close before that exchange.
    void script(const std::vector<Exchange> &x, int cut, bool stall = false) {
        const char *apps[] = {"ControlPanel", "FileTransfer", "ControlPanel", "ControlPanel"};
        int session = -1;
        FakeDevice::Script s;
        for (size_t i = 0; i < x.size(); ++i) {
            if (x[i].session != session) {
                if (session >= 0)
                    device.add(s);
                session = x[i].session;
                s = FakeDevice::Script().open(apps[session]);
            }
            if (static_cast<int>(i) == cut && stall) {
                s.stall();
                break;
            }
            s.expect(x[i].request);
            if (static_cast<int>(i) == cut) {
                s.cut();
                break;
            }
            s.send(x[i].reply);
        }
        device.add(s);
    }
};

TEST_F(CalRunSteps, LinkLostOrCancelAtEveryStepChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(loadFilters());
    struct Row {
        std::string name;
        int at;        // the exchange that fails, -1: none
        bool cancel;   // Cancel at the prompt before it instead of a lost link
    };
    // The shunt's slope puts its span over the ideal shunt signal; the zero is 0.01 V.
    const float shuntSlope = static_cast<float>(-436.0 / (-10.0 * 0.5 * 350.0 / 200350.0));
    const struct {
        Run run;
        const char *name;
        float slope, intercept, span;
    } kRuns[] = {
        {Run::Values, "values", 20000.0f, -40.0f, 100.0f},
        {Run::ValueAndSpan, "value and span", 20000.0f, -40.0f, 100.0f},
        {Run::Shunt, "pre-shunt and shunt", shuntSlope, -shuntSlope * 0.01f, 436.0f},
    };
    for (const auto &run : kRuns) {
        std::vector<Row> rows;
        {
            Chan *probe = quarter();
            const std::vector<Exchange> x = exchanges(probe, run.run);
            for (size_t i = 0; i < x.size(); ++i) {
                rows.push_back({"link lost at exchange " + std::to_string(i), static_cast<int>(i), false});
                if (x[i].asked)
                    rows.push_back({"Cancel before exchange " + std::to_string(i), static_cast<int>(i), true});
            }
            rows.push_back({"whole run", -1, false});
        }
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(run.name) + ": " + row.name);
            host.clearRecords();
            const size_t first = device.sessions().size();
            Chan *c = quarter();
            const std::vector<Exchange> x = exchanges(c, run.run);
            script(x, row.at, row.cancel);
            // OK at every prompt before the failing step, Cancel at its own when asked to.
            std::deque<int> answers;
            const size_t end = row.at < 0 ? x.size() : static_cast<size_t>(row.at) + 1;
            for (size_t i = 0; i < end; ++i)
                if (x[i].asked)
                    answers.push_back(row.cancel && static_cast<int>(i) == row.at ? 2 : 1);
            host.scriptAnswers(answers);
            auto *r = c->x<_bridgexdcr>();
            const _genxdcr before = r->Gen;
            _netnode n = node();
            const int result = CHN(BridgeCalRun)(CalRunRequest{&c->c, &n, 0, r, 0, 100000, 1, 0});
            NetNodeClose(g.get());
            EXPECT_GE(waitPairs(), 1);
            if (row.at < 0) {
                EXPECT_EQ(result, 1) << allTexts();
                EXPECT_NEAR(r->Gen.CalSlope / run.slope, 1.0f, 1e-4f);
                EXPECT_NEAR(r->Gen.CalIntercept, run.intercept, 0.05f);
                EXPECT_NEAR(r->Gen.CalExpSpan, run.span, 1e-3f);
                EXPECT_STRNE(c->c.CalDate, "01/02/26");
                continue;
            }
            EXPECT_EQ(result, 0);
            EXPECT_EQ(memcmp(&before, &r->Gen, sizeof before), 0);
            EXPECT_STREQ(c->c.CalDate, "01/02/26");
            // The device saw nothing after the step that failed: no later session, nothing
            // after the lost request or, after Cancel, after the exchange before the prompt.
            const auto all = device.sessions();
            ASSERT_GT(all.size(), first);
            const std::vector<FakeDevice::Connection> sessions(all.begin() + static_cast<long>(first), all.end());
            const std::string &last = sessions.back().received;
            const auto endsWith = [&last](const std::string &tail) {
                return last.size() >= tail.size() && last.compare(last.size() - tail.size(), tail.size(), tail) == 0;
            };
            const size_t at = static_cast<size_t>(row.at);
            EXPECT_EQ(sessions.size(), static_cast<size_t>(x[at].session) + 1);
            if (!row.cancel)
                EXPECT_TRUE(endsWith(x[at].request));
            else
                EXPECT_TRUE(endsWith(x[at - 1].session == x[at].session ? x[at - 1].request : cstr("ControlPanel")));
        }
    }
}

}  // namespace xdcrcal_steps_host_test

namespace xdcrcal_steps_host_test {

// ---- the smart-module high level run ----

// A channel of the smart-module board without a module calibrated by two read values:
// its calibration blocks (kind 9) are sent with the board's range for its input mode,
// the values read on its connector (bit 4 for c05), and the record takes the new line.
TEST_F(CalRunSteps, SmartModuleChannelCalibratesOnTheDevice) {
    ASSERT_NO_FATAL_FAILURE(loadFilters());
    Chan *c = add("XDMS_HLSS", 112, sizeof(_hlssxdcr), "S1", "HSS1.c05");
    auto *r = c->x<_hlssxdcr>();
    r->XdcrMode = 1;
    r->Gen.Step[0] = {0, -5, 0};
    r->Gen.Step[1] = {0, 45, 0};
    void *sel = nullptr;
    float calRate = 0;
    ASSERT_EQ(CHN(GetHLSCalFilterParms)(QEM_MAIN_WND, 100000, g.get(), "S1", &calRate, &sel), 1);
    std::string block(KIV_HLSS_XDCR_SIZE, '\0');
    ASSERT_EQ(CHN(HlssXdcrConstruct)(&c->c, r, 100000, calRate, sel, block.data()), 1);
    float lo = 0, hi = 0;
    HlssGetSigLimits(0, 1, &lo, &hi);
    ASSERT_LT(lo, hi);
    std::string ampl(24, '\0');
    ASSERT_EQ(CHN(HlssAmplConstruct)(1, lo, hi, 1, 0, ampl.data()), 1);
    const std::string devs = u8(1) + entry("HSS1", 1u << 4) + u8(0);
    std::string files;
    for (const char *f : {"bw8a.cof", "bw8b.cof", "hb2.cof", "hb5.cof"})
        files += cstr(f);
    const std::string value = "V" + u8(9) + u8(2) + devs;
    script({{0, "N" + u8(1), nodeBlock()},
            {1, u32(0) + "D" + cstr("\\hsfilter\\"), files + cstr("")},
            {2, "T" + u8(9) + u8(2) + devs + block, u8(0)},
            {2, "A" + u8(9) + u8(2) + devs + ampl, u8(0)},  // the board has no scaling-only form
            {3, value, f32(-0.5f)},
            {3, "?", StatusBlock()},
            {3, value, f32(4.5f)},
            {3, "?", StatusBlock()}},
           -1);
    _netnode n = node();
    host.scriptAnswers({1, 1});
    ASSERT_EQ(CHN(HlssCalRun)(CalRunRequest{&c->c, &n, 0, r, 0, 100000, 1, 0}), 1) << allTexts();
    NetNodeClose(g.get());
    // 50 units over 5 V: slope 10, through (-0.5 V, -5).
    EXPECT_FLOAT_EQ(r->Gen.CalSlope, 10.0f);
    EXPECT_FLOAT_EQ(r->Gen.CalIntercept, 0.0f);
    EXPECT_FLOAT_EQ(r->Gen.Step[0].SigValue, -0.5f);
    EXPECT_FLOAT_EQ(r->Gen.Step[1].SigValue, 4.5f);
    EXPECT_FLOAT_EQ(r->Gen.CalExpSpan, 50.0f);
    EXPECT_STRNE(c->c.CalDate, "");
    EXPECT_GE(waitPairs(), 3);
}

}  // namespace xdcrcal_steps_host_test

namespace xdcrcal_steps_host_test {

// ---- the counters' group readings and zero adjustment ----

// Two processor board counters at 100/s zero-adjusted to 5: their blocks sent raw, then
// each counter started, 100 samples averaged and stopped in list order; each intercept
// becomes target - slope x average and each date gets its "~". Asked first (two
// channels: one group question), Cancel reads nothing and changes nothing.
TEST_F(CalRunSteps, CounterGroupZeroAdjustment) {
    const struct {
        int noPrompt;
        std::deque<int> answers;
        int result;
    } cases[] = {{1, {}, 1}, {0, {1}, 1}, {0, {2}, 0}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.answers.size() * 10 + static_cast<size_t>(k.noPrompt));
        host.clearRecords();
        Chan *a = add("XDMS_DIGPC", 105, sizeof(_digpcxdcr), "P1", "MPB1.c01", "Node1", 100);
        Chan *b = add("XDMS_DIGPC", 105, sizeof(_digpcxdcr), "P2", "MPB1.c02", "Node1", 100);
        const float slopes[] = {2.0f, 0.5f};
        int i = 0;
        for (Chan *c : {a, b}) {
            c->gen()->CalSlope = slopes[i++];
            c->gen()->CalIntercept = 1.0f;
            snprintf(c->c.CalDate, sizeof c->c.CalDate, "01/02/26");
        }
        std::string blocks;
        for (Chan *c : {a, b}) {
            std::string x(KIV_GENDIGPC_XDCR_SIZE, '\0');
            ASSERT_EQ(CHN(GenDigPCXdcrConstruct)(&c->c, 1, c->rec.data(), 1000, x.data()), 1);
            blocks += x;
        }
        const std::string amp = f32(0) + f32(0) + f32(1) + f32(0) + f32(0);
        const std::string devs = u8(1) + entry("MPB1", 4 | 8) + u8(0);
        std::vector<Exchange> x = {{0, "N" + u8(1), nodeBlock()},
                                   {2, "T" + u8(1) + u8(2) + devs + blocks, u8(0)},
                                   {2, "A" + u8(1) + u8(2) + devs + amp + amp, u8(0)}};
        // Counter 1 reads 3 and 5 in turn (average 4), counter 2 a steady 8.
        const uint32_t bits[] = {4, 8};
        for (int n = 0; n < 2 && k.result == 1; ++n) {
            std::string samples;
            for (int s = 0; s < 100; ++s)
                samples += f32(n == 0 ? (s % 2 ? 5.0f : 3.0f) : 8.0f);
            const std::string one = entry("MPB1", bits[n]) + u8(0);
            x.push_back({3, "S" + u8(1) + u8(1) + u8(1) + one, u8(0)});
            x.push_back({3, "B" + u8(1) + cstr("MPB1") + u32(bits[n]) + u32(100), samples});
            x.push_back({3, "s" + u8(1) + u8(1) + one, u8(0)});
        }
        if (k.result == 1) {
            script(x, -1);
        } else {
            x.push_back({3, "S", ""});
            script(x, static_cast<int>(x.size()) - 1, true);
        }
        _netnode n = node();
        _ptrList *list = nullptr;
        PtrListAdd(&list, &a->c);
        PtrListAdd(&list, &b->c);
        TSpeKIVCardDevSet set{};
        CreateCardDevLists(list, &set);
        PtrListDest(&list);
        _ptrList *results = nullptr;
        host.scriptAnswers(k.answers);
        EXPECT_EQ(CHN(GenDigPCGrpZeroAdj)(CounterZeroAdjRequest{1, &set, &n, 0, k.noPrompt, 5.0f, &results, 100000, 1}),
                  k.result)
            << allTexts();
        FreeCardDevLists(&set);
        NetNodeClose(g.get());
        EXPECT_EQ(waitPairs(), k.result == 1 ? 2 : 1);  // the set-up's, the readings'
        std::vector<float> changes;
        for (_ptrList *e = results; e != nullptr; e = e->next) {
            changes.push_back(static_cast<ZeroAdjResult *>(e->data)->Adjustment);
            free(e->data);
        }
        PtrListDest(&results);
        if (k.result == 1) {
            EXPECT_EQ(a->gen()->CalIntercept, 5.0f - 2.0f * 4.0f);
            EXPECT_EQ(b->gen()->CalIntercept, 5.0f - 0.5f * 8.0f);
            EXPECT_EQ(changes, (std::vector<float>{-4.0f, 0.0f}));
            EXPECT_STREQ(a->c.CalDate, "01/02/26~");
            EXPECT_STREQ(b->c.CalDate, "01/02/26~");
        } else {
            EXPECT_EQ(a->gen()->CalIntercept, 1.0f);
            EXPECT_EQ(b->gen()->CalIntercept, 1.0f);
            EXPECT_TRUE(changes.empty());
            EXPECT_STREQ(a->c.CalDate, "01/02/26");
        }
        if (k.noPrompt == 0) {
            ASSERT_FALSE(texts().empty());
            EXPECT_NE(texts().front().find("TEXT_CALIBRATION_ON_DIGITAL"), std::string::npos) << allTexts();
        }
    }
}

}  // namespace xdcrcal_steps_host_test

namespace xdcrcal_steps_host_test {

// ---- the amplifier display ----

// The bridge channel's amplifier state shown: the node opened, its own filter listed, the
// board checked (the board list, its query and its change record), the blocks sent and
// centred, then the device's report of the channel shown under the channel's ID.
TEST_F(CalRunSteps, BridgeAmplifierDisplayShowsTheDevicesReport) {
    ASSERT_NO_FATAL_FAILURE(loadFilters());
    std::vector<TBaseModuleEntry> mods(1);
    snprintf(mods[0].name, sizeof mods[0].name, "MS_BRIDGE");
    snprintf(mods[0].prefix, sizeof mods[0].prefix, "MS_BRIDGE");
    g->HardMods = mods.data();
    g->NumHardMods = 1;
    board("MS_BRIDGE", "BRG1", "QXBRG.01-1", sizeof(_bridgemod));
    Chan *c = add("XDMS_BRIDGE", 118, sizeof(_bridgexdcr), "D1", "BRG1.c03", "Node1", 100);
    auto *r = c->x<_bridgexdcr>();
    r->Excitation = 5;
    r->BridgeType = 3;
    r->BridgeResist = 350;
    r->GageFactor = 2;
    r->BridgeFactor = 1;
    snprintf(r->Filter, sizeof r->Filter, "Butterworth 8P");
    r->BreakFreq = 15;
    void *sel = nullptr;
    ASSERT_EQ(CHN(GetHLSFilterParms)(QEM_MAIN_WND, 100000, g.get(), "D1", r->Filter, 100, 15, &sel), 1);
    std::string block(KIV_BRIDGE_XDCR_SIZE, '\0');
    ASSERT_EQ(CHN(BridgeXdcrConstruct)(&c->c, r, 100000, 100, sel, block.data()), 1);
    const std::string devs = u8(1) + entry("BRG1", 1u << 2) + u8(0);
    std::string ecn = "Kelto_ECNRecord";
    ecn.resize(16, '\0');
    ecn += "V1.0" + u32(0) + u32(0);
    std::string files;
    for (const char *f : {"bw8a.cof", "bw8b.cof", "hb2.cof", "hb5.cof"})
        files += cstr(f);
    const std::string report = "Channel 3: range +/-10 V, excitation 5.000 V";
    script({{0, "N" + u8(1), nodeBlock()},
            {1, u32(0) + "D" + cstr("\\hsfilter\\"), files + cstr("")},
            {2, "Q", cstr("BRG1") + cstr("") + u8(0)},
            {2, "H" + cstr("BRG1"), cstr("BRGQX01") + cstr("v1.1") + cstr("QXBRG.01-1") + u16(0) + u16(0) + u16(1)},
            {2, "i" + cstr("BRG1"), u32(3)},
            {2, "J" + u32(3) + u8(1), u8(1) + u32(static_cast<uint32_t>(ecn.size())) + ecn},
            {2, "T" + u8(13) + u8(2) + devs + block, u8(0)},
            {2, "A" + u8(13) + u8(2) + devs + f32(-10) + f32(10) + f32(1) + f32(0) + f32(0), u8(0)},
            {3, "a" + u8(13) + cstr("BRG1") + u8(2) + u8(2), cstr(report)}},
           -1);
    _netnode n = node();
    using Disp = int32_t (*)(_genchan *, _netnode *, long, float);
    EXPECT_EQ(Host::function<Disp>("XDMS_BRIDGEDispAmpl")(&c->c, &n, 0, 100000), 1) << allTexts();
    NetNodeClose(g.get());
    g->HardMods = nullptr;
    g->NumHardMods = 0;
    ASSERT_FALSE(host.notices().empty());
    EXPECT_EQ(host.notices().back().text, report);
    EXPECT_EQ(host.notices().back().caption, "D1");
    EXPECT_EQ(waitPairs(), 1);
}

}  // namespace xdcrcal_steps_host_test
