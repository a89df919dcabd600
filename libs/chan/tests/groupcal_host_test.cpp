// Group calibration, checks and deletion against the fake device on the types' own
// calibration operations: the plan and its questions, the parallel external step's
// arithmetic and prompts, the serial runs and the full-scale follow-up, the refusals, the
// check records and what each operation leaves behind.
#include "chan_fixture.h"

#include <array>

namespace {

using namespace chantest;

constexpr int kYes = 0, kOk = 1, kCancel = 2, kNo = 3;

// The group operations on the types' own calibration operations: the readings, the
// blocks and the stored calibrations are what the fake device and the records show.
class GroupCalReal : public DeviceChanTest {
protected:
    void SetUp() override {
        DeviceChanTest::SetUp();
        host.setStrict(true);
        UsePreferenceNode(g.get());
    }
    void nodeOpen() { ScriptNodeOpen(device); }
    void TearDown() override {
        EXPECT_TRUE(host.unscripted().empty()) << (host.unscripted().empty() ? "" : host.unscripted()[0].text);
        DeviceChanTest::TearDown();
    }
    Chan *hilev(const char *id, const char *conn, int m1, float e1, int m2, float e2) {
        Chan *c = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), id, conn, "Node1", 100);
        steps(c, m1, e1, m2, e2);
        return c;
    }
    static void steps(Chan *c, int m1, float e1, int m2, float e2) {
        c->gen()->CalSteps = 2;
        c->gen()->Step[0] = _calstep{m1, e1, 0.0f};
        c->gen()->Step[1] = _calstep{m2, e2, 0.0f};
    }
    static void calibrated(Chan *c, float slope, float icpt, const char *date = "01/02/26") {
        c->gen()->CalSlope = slope;
        c->gen()->CalIntercept = icpt;
        snprintf(c->c.CalDate, sizeof c->c.CalDate, "%s", date);
    }
    void ready() { ScriptReady(device); }
    static std::string devsOf(uint32_t mask) { return u8(1) + dev("HLB1", {mask}) + u8(0); }
    // One group reading of HLB1's channels of the mask at 100 Hz (100 samples each): every
    // channel's samples average to its value.
    static FakeDevice::Script &hiRead(FakeDevice::Script &s, uint32_t mask, const std::vector<float> &values) {
        const std::string devs = devsOf(mask);
        std::string buffers;
        for (float v : values)
            for (int i = 0; i < 100; ++i) buffers += f32(v);
        return s.expect("S" + u8(2) + u8(1) + devs)
            .send(u8(0))
            .expect("B" + u8(2) + u8(1) + u32(static_cast<uint32_t>(values.size())) + u32(100) + u16(0) +
                    devs.substr(1))
            .send(buffers)
            .expect("s" + u8(2) + devs)
            .send(u8(0));
    }
    // The preparation of HLB1's high-level channels for raw signals with the skip flag set,
    // then the control session with the group readings that follow.
    void hilevPrep(const std::vector<Chan *> &cs, uint32_t mask, const std::vector<std::vector<float>> &readings = {}) {
        std::string x, a;
        for (Chan *c : cs) {
            x += hblock(c, 1000);
            a += ablock(-10, 10, 1, 0, 0);
        }
        const std::string devs = devsOf(mask);
        nodeOpen();
        device.add(cp().expect("T" + u8(2) + u8(2) + devs + x).send(u8(0)).expect("A" + u8(2) + u8(2) + devs + a).send(
            u8(0)));
        FakeDevice::Script s = cp();
        for (const auto &r : readings) hiRead(s, mask, r);
        device.add(s);
    }
    static std::string today() {
        char d[16] = "";
        Host::function<void (*)(char *, char *)>("GetCurrDate")(d, nullptr);
        return d;
    }
    _ptrList *list(std::vector<Chan *> cs) {
        _ptrList *l = nullptr;
        for (Chan *c : cs) PtrListAdd(&l, &c->c);
        return l;
    }
    std::vector<std::string> ids(_ptrList *l) {
        std::vector<std::string> out;
        for (; l != nullptr; l = l->next) out.push_back(static_cast<_genchan *>(l->data)->IDs[0]);
        return out;
    }
    TSharedGlobal *inst() { return g.get(); }
    static std::string hiName() { return M("TEXT_XDCR_HILEV_NAME", "High Level"); }
    // A spec buffer for the channel, so that a rebuilt spec string shows.
    char *spec(Chan *c) {
        auto &b = specs.emplace_back();
        b.fill('\0');
        snprintf(b.data(), b.size(), "%s", "old");
        c->c.SpecText = b.data();
        return b.data();
    }
    std::deque<std::array<char, 256>> specs;
    std::vector<std::string> waits() const {
        std::vector<std::string> out;
        for (const auto &h : host.hookCalls())
            if (h.hook.find("WaitMsg") != std::string::npos) out.push_back(h.hook + ":" + h.text);
        return out;
    }
};

// Step modes: 0 External Value, 2 Defined Value, 3 Defined Span, 5 PreShunt Value,
// 8 "100 KOhm Span" on a bridge.
TEST_F(GroupCalReal, PlanClassesAndParallelQuestions) {
    hilev("H1", "HLB1.c01", 0, 0, 0, 100);
    hilev("H2", "HLB1.c02", 0, 0, 0, 100);
    hilev("H3", "HLB1.c03", 0, 0, 0, 100);
    hilev("D1", "HLB1.c04", 2, 0, 3, 100);
    Chan *l1 = add("XDMS_LOLEV", 102, sizeof(_lolevxdcr), "L1", "LLB1.c01");
    steps(l1, 0, 5, 3, 100);
    Chan *b1 = add("XDMS_BRIDGE", 118, sizeof(_bridgexdcr), "B1", "BR1.c01");
    steps(b1, 8, 1000, 5, 0);
    Chan *s1 = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "S1", "HLB1.c05");
    steps(s1, 1, 10, 0, 0); // External Span: no parallel scheme
    for (int answer : {kNo, kYes}) {
        host.clearRecords();
        _ptrList *l = nullptr;
        TSharedGlobal *i = inst();
        ASSERT_EQ(CHN(_TAPI_Group_ParseChannels)(&i, 2, "Node1", 7, "H1 H2 H3 D1 L1 B1 S1", &l), 7);
        GroupCalPlan plan{};
        CHN(_TAPI_GroupCal_CountCalClasses)(l, &plan);
        EXPECT_EQ(ids(plan.Channels[0]), (std::vector<std::string>{"D1"}));
        EXPECT_EQ(ids(plan.Channels[3]), (std::vector<std::string>{"B1"}));     // 22
        EXPECT_EQ(ids(plan.Channels[5]), (std::vector<std::string>{"H1", "H2", "H3"})); // 31
        EXPECT_EQ(ids(plan.Channels[9]), (std::vector<std::string>{"L1"}));     // 40
        EXPECT_EQ(ids(plan.Channels[14]), (std::vector<std::string>{"S1"}));    // 50
        host.scriptAnswers({answer});
        CHN(_TAPI_GroupCal_ConfirmExtParallel)(&plan);
        // The single low-level channel moves without a question; the three ask once.
        ASSERT_EQ(texts().size(), 1u);
        EXPECT_EQ(texts()[0], M("TEXT_XDCR_2EXT_PARALLEL_CAL", "Do you want to perform the 3 " + hiName() +
                                                               " calibrations that are defined with 2 External "
                                                               "Values in parallel?"));
        EXPECT_EQ(host.notices()[0].type, 1026u);
        EXPECT_EQ(plan.Count[9], 0);
        if (answer == kNo) {
            EXPECT_EQ(plan.Count[5], 0);
            EXPECT_EQ(plan.Channels[5], nullptr);
            EXPECT_EQ(ids(plan.Channels[14]), (std::vector<std::string>{"S1", "L1", "H1", "H2", "H3"}));
            EXPECT_EQ(plan.Count[14], 5);
        } else {
            EXPECT_EQ(plan.Count[5], 3);
            EXPECT_EQ(ids(plan.Channels[14]), (std::vector<std::string>{"S1", "L1"}));
        }
        for (auto &p : plan.Channels) PtrListDest(&p);
        PtrListDest(&l);
    }
}

TEST_F(GroupCalReal, OrderedPlanText) {
    const std::string two = "<[[TEXT_ORDERED_CAL2]]>Ready to perform the following ordered calibrations :\n\n";
    struct Case {
        std::vector<std::pair<int, int>> counts; // position, count
        int check, loops, answer;
        std::string text; // empty: nothing shown
        int result;
    } cases[] = {
        {{{0, 4}, {5, 1}}, 0, 0, kOk, "", 1},
        {{}, 0, 0, kOk, "", 1},
        {{{1, 2}, {5, 3}, {12, 1}, {14, 2}},
         0,
         0,
         kOk,
         two + "<[[TEXT_ORDERED_CAL_LOSHUNT]]>2 Low Level xdcr shunt calibrations.\n" +
             "<[[TEXT_ORDERED_CAL_EXTEXT]]>3 " + M("TEXT_XDCR_HILEV_NAME", "High Level") + " xdcr 2 external value calibrations.\n" +
             "<[[TEXT_ORDERED_CAL_EXTDEF]]>1 " + M("TEXT_XDCR_BRIDGE_NAME", "Bridge") + " xdcr external value / defined span calibrations.\n" +
             "<[[TEXT_ORDERED_CAL_SERIAL]]>2 serial interactive calibrations.\n",
         1},
        {{{3, 1}, {6, 1}},
         1,
         0,
         kCancel,
         two + "<[[TEXT_ORDERED_CAL_BRIDGE_SHUNT]]>1 Bridge xdcr shunt calibration<[[TEXT_CHECK]]> checks.\n" +
             "<[[TEXT_ORDERED_CAL_EXTEXT]]>1 " + M("TEXT_XDCR_HLSS_NAME", "High Level SS") +
             " xdcr 2 external value calibration<[[TEXT_CHECK]]> checks.\n",
         0},
        {{{3, 1}},
         1,
         5,
         kOk,
         "<[[TEXT_ORDERED_CAL1]]>Ready to perform 5 loops consisting of :\n\n"
         "<[[TEXT_ORDERED_CAL_BRIDGE_SHUNT]]>1 Bridge xdcr shunt calibration<[[TEXT_CHECK]]> checks.\n"
         "<[[TEXT_STOP_SHUNTCAL_LOOP]]>\nNote : To stop the Shunt Calibration Loop, disconnect the communication "
         "cable to the Vesk, or power down the Vesk.",
         1},
    };
    for (const Case &c : cases) {
        host.clearRecords();
        GroupCalPlan plan{};
        for (auto [at, n] : c.counts) plan.Count[at] = n;
        host.scriptAnswers({c.answer});
        EXPECT_EQ(CHN(_TAPI_GroupCal_ConfirmOrder)(QEM_MAIN_WND, &plan, c.check, c.loops), c.result) << c.text;
        if (c.text.empty()) {
            EXPECT_TRUE(host.notices().empty());
            host.scriptAnswers({});
        } else {
            ASSERT_EQ(texts().size(), 1u);
            EXPECT_EQ(texts()[0], c.text);
            EXPECT_EQ(host.notices()[0].type, 771u);
        }
    }
}

// Three high-level channels, two External Values each, one pair of prompts; the one whose
// readings are equal is rejected alone.
TEST_F(GroupCalReal, ParallelExternalTwoValues) {
    Chan *a = hilev("H1", "HLB1.c01", 0, 0, 0, 100);
    Chan *b = hilev("H2", "HLB1.c02", 0, 0, 0, 100);
    Chan *c = hilev("H3", "HLB1.c03", 0, 0, 0, 100);
    calibrated(c, 7, 3);
    // One group reading after each impose prompt, without a question of its own.
    hilevPrep({a, b, c}, 7, {{1.0f, 1.0f, 2.0f}, {3.0f, 2.0f, 2.0f}});
    host.scriptAnswers({kOk, kOk});
    _ptrList *l = list({a, b, c});
    int32_t flags[3] = {9, 9, 9};
    EXPECT_EQ(CHN(_TAPI_GroupCal_External)(1, 31, 3, l, nullptr, -1, flags, 1, 0, 100000, 1, nullptr), 1);
    PtrListDest(&l);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], 1);
    EXPECT_EQ(flags[2], 0);
    EXPECT_FLOAT_EQ(a->gen()->CalSlope, 50.0f);
    EXPECT_FLOAT_EQ(a->gen()->CalIntercept, -50.0f);
    EXPECT_FLOAT_EQ(a->gen()->CalExpSpan, 100.0f);
    EXPECT_FLOAT_EQ(a->gen()->Step[0].SigValue, 1.0f);
    EXPECT_FLOAT_EQ(a->gen()->Step[1].SigValue, 3.0f);
    EXPECT_EQ(std::string(a->c.CalDate), today());
    EXPECT_FLOAT_EQ(b->gen()->CalSlope, 100.0f);
    // Rejected: its calibration stays.
    EXPECT_FLOAT_EQ(c->gen()->CalSlope, 7.0f);
    EXPECT_EQ(std::string(c->c.CalDate), "01/02/26");
    ASSERT_EQ(texts().size(), 3u) << texts()[0];
    EXPECT_EQ(texts()[0], M("TEXT_IMPOSE_1ST_EXTVAL", "Impose the 1st External Value [Eng Value = 0 N] for the "
                                                      "parallel calibration of the 3 " + hiName() + " transducers."));
    EXPECT_EQ(texts()[1], M("TEXT_IMPOSE_2ND_EXTVAL", "Impose the 2nd External Value [Eng Value = 100 N] for the "
                                                      "parallel calibration of the 3 " + hiName() + " transducers."));
    EXPECT_EQ(texts()[2], M("TEXT_EXTEXTCAL_SIGVAL_EQUAL", "Calibration rejected for channel <H3>. The measured "
                                                           "signal values are identical for both External Value "
                                                           "readings!"));
    EXPECT_EQ(host.notices()[2].type, 257u);
    ASSERT_TRUE(device.wait_sessions(3));
    // The set-up's wait message opens once with the type's name and closes before the
    // readings, each of which opens and closes its own.
    const std::string reading = "InitKIVWaitMsg:" + M("TEXT_CHAN_DATA_READING", hiName() + " Data Readings");
    EXPECT_EQ(waits(), (std::vector<std::string>{
                           "InitKIVWaitMsg:" + M("TEXT_CHAN_CALIB_SETUP", hiName() + " Calibration Setup"),
                           "ExitKIVWaitMsg:", reading, "ExitKIVWaitMsg:", reading, "ExitKIVWaitMsg:"}));
}

TEST_F(GroupCalReal, ParallelExternalCancelledOrOneValue) {
    // Cancel at the first prompt: nothing read, nothing stored.
    Chan *a = hilev("H1", "HLB1.c01", 0, 0, 0, 100);
    Chan *b = hilev("H2", "HLB1.c02", 0, 5, 0, 100);
    hilevPrep({a, b}, 3);
    host.scriptAnswers({kCancel});
    _ptrList *l = list({a, b});
    int32_t flags[2] = {0, 0};
    EXPECT_EQ(CHN(_TAPI_GroupCal_External)(1, 31, 2, l, nullptr, -1, flags, 1, 0, 100000, 1, nullptr), 0);
    PtrListDest(&l);
    ASSERT_TRUE(device.wait_sessions(3));
    EXPECT_EQ(device.sessions()[2].received.find("S" + u8(2)), std::string::npos); // nothing read
    EXPECT_EQ(a->c.CalDate[0], '\0');
    // Step 1 differs, step 2 is common: the first prompt names step 2's value.
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_NE(texts()[0].find("External Value [Eng Value = 100 N] for the parallel calibration of the 2 " + hiName()),
              std::string::npos);

    // One value, one channel: no impose prompt, only the reading's own question whether the
    // output is stable; Defined Span 100 over 2, read 0.5.
    host.clearRecords();
    const std::string stable = "<[[TEXT_VERIFY_TRANSOUT_STABLE]]>Verify that the transducer output is stable";
    Chan *c = hilev("H3", "HLB1.c03", 3, 100, 0, 10);
    c->gen()->Step[0].SigValue = 2.0f;
    Chan *d = hilev("H4", "HLB1.c04", 0, 10, 3, 100); // defined span 0: no finite slope
    hilevPrep({c}, 4, {{0.5f}});
    l = list({c});
    int32_t one[1] = {0};
    host.scriptAnswers({kOk});
    EXPECT_EQ(CHN(_TAPI_GroupCal_External)(1, 41, 1, l, nullptr, -1, one, 1, 0, 100000, 1, nullptr), 1);
    PtrListDest(&l);
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_EQ(texts()[0].rfind(stable, 0), 0u) << texts()[0];
    EXPECT_EQ(one[0], 1);
    EXPECT_FLOAT_EQ(c->gen()->CalSlope, 50.0f);
    EXPECT_FLOAT_EQ(c->gen()->CalIntercept, -15.0f);
    EXPECT_FLOAT_EQ(c->gen()->CalExpSpan, 0.0f);
    EXPECT_FLOAT_EQ(c->gen()->Step[1].SigValue, 0.5f);
    host.clearRecords();
    hilevPrep({d}, 8, {{0.5f}});
    l = list({d});
    host.scriptAnswers({kOk});
    EXPECT_EQ(CHN(_TAPI_GroupCal_External)(1, 41, 1, l, nullptr, -1, one, 1, 0, 100000, 1, nullptr), 1);
    PtrListDest(&l);
    EXPECT_EQ(one[0], 0);
    EXPECT_EQ(d->c.CalDate[0], '\0');
    ASSERT_EQ(texts().size(), 2u);
    EXPECT_EQ(texts()[0].rfind(stable, 0), 0u) << texts()[0];
    EXPECT_NE(texts()[1].find("Calibration rejected for channel <H4>"), std::string::npos);
    ASSERT_TRUE(device.wait_sessions(9));
}

// The group calibration as the host calls it: the device is checked, the parallel class
// runs after the plan is confirmed, and each new calibration gets its follow-up.
TEST_F(GroupCalReal, RunCalsParallelHighLevelClass) {
    Chan *h1 = hilev("H1", "HLB1.c01", 0, 0, 0, 100);
    Chan *h2 = hilev("H2", "HLB1.c02", 0, 0, 0, 100);
    spec(h1);
    spec(h2);
    ready();
    nodeOpen();
    FakeDevice::Script s = cp();
    boards(s, {{"HLB1", 0}});
    boardReply(s, "HLB1", "HLBQX01", "QX.01-1", u16(0) + u16(1), "n/a");
    const std::string devs = u8(1) + dev("HLB1", {3}) + u8(0);
    s.expect("T" + u8(2) + u8(2) + devs + hblock(h1, 1000) + hblock(h2, 1000)).send(u8(0));
    s.expect("A" + u8(2) + u8(2) + devs + ablock(-10, 10, 1, 0, 0) + ablock(-10, 10, 1, 0, 0)).send(u8(0));
    device.add(s);
    FakeDevice::Script r = cp();
    hiRead(r, 3, {1.0f, 0.0f});
    hiRead(r, 3, {3.0f, 1.0f});
    device.add(r);
    // Parallel: Yes; plan: OK; the two impose prompts: OK.
    host.scriptAnswers({kYes, kOk, kOk, kOk});
    TSharedGlobal *i = inst();
    EXPECT_EQ(CHN(TAPI_GroupCal_RunCals)(&i, "Node1", 2, "H1 H2"), 1);
    EXPECT_FLOAT_EQ(chans[0]->gen()->CalSlope, 50.0f);
    EXPECT_FLOAT_EQ(chans[1]->gen()->CalSlope, 100.0f);
    EXPECT_FLOAT_EQ(chans[1]->gen()->CalIntercept, 0.0f);
    ASSERT_GE(texts().size(), 4u);
    EXPECT_NE(texts()[1].find("2 " + hiName() + " xdcr 2 external value calibrations.\n"), std::string::npos);
    // The follow-up rebuilt both spec strings; the full scales fit the board's range.
    EXPECT_EQ(std::string(h1->c.SpecText).rfind("[", 0), 0u) << h1->c.SpecText;
    EXPECT_EQ(std::string(h2->c.SpecText).rfind("[", 0), 0u) << h2->c.SpecText;
    EXPECT_EQ(texts().size(), 4u);
    ASSERT_TRUE(device.wait_sessions(4));
}

// Scheme 10 runs serially before the device's rate is needed; the first full-scale
// conflict is put to the user and No to further warnings stops the checks, not the
// channels' BldSpecStr texts.
TEST_F(GroupCalReal, SerialRunsAndNoToFurtherWarnings) {
    Chan *a = hilev("D1", "HLB1.c01", 2, 0, 3, 100);
    Chan *b = hilev("D2", "HLB1.c02", 2, 0, 3, 100);
    Chan *c = hilev("D3", "HLB1.c03", 2, 0, 3, 100);
    // Defined Value 0 at 0 V, Defined Span 100 over 50 V: slope 2, and 0-100 needs 50 V on
    // a 10 V input. Adjust? No; inform about the rest? No.
    for (Chan *ch : {a, b, c}) {
        ch->gen()->Step[1].SigValue = 50.0f;
        spec(ch);
    }
    ready();
    host.scriptAnswers({kNo, kNo});
    TSharedGlobal *i = inst();
    EXPECT_EQ(CHN(TAPI_GroupCal_RunCals)(&i, "Node1", 3, "D1 D2 D3"), 1);
    ASSERT_EQ(texts().size(), 2u);
    EXPECT_NE(texts()[0].find("<D1>"), std::string::npos) << texts()[0];
    EXPECT_EQ(texts()[1], M("TEXT_CONT_QEM_WARNINGS", "Do you want QEM to inform you about Full Scale signal limit "
                                                      "conflicts for any of the remaining channels?"));
    // Each ran, was stored and got its spec string, no question asked after the second No.
    for (Chan *ch : {a, b, c}) {
        EXPECT_EQ(std::string(ch->c.CalDate), today());
        EXPECT_FLOAT_EQ(ch->gen()->CalSlope, 2.0f);
        EXPECT_FLOAT_EQ(ch->gen()->CalIntercept, 0.0f);
        EXPECT_EQ(std::string(ch->c.SpecText).rfind("[", 0), 0u) << ch->c.SpecText;
    }
    // A failed run ends the serial class; what came before stays.
    // D1's span signal of 0 gives no slope, so its run fails and D2 never runs.
    for (Chan *ch : {a, b, c}) {
        ch->c.CalDate[0] = '\0';
        ch->gen()->CalSlope = 0.0f;
        snprintf(ch->c.SpecText, 256, "%s", "old");
    }
    a->gen()->Step[1].SigValue = 0.0f;
    host.clearRecords();
    ready();
    EXPECT_EQ(CHN(TAPI_GroupCal_RunCals)(&i, "Node1", 2, "D1 D2"), 0);
    ASSERT_FALSE(texts().empty());
    EXPECT_NE(texts().back().find("<D1>"), std::string::npos) << texts().back();
    for (Chan *ch : {a, b}) {
        EXPECT_EQ(ch->c.CalDate[0], '\0');
        EXPECT_EQ(ch->gen()->CalSlope, 0.0f);
        EXPECT_STREQ(ch->c.SpecText, "old");
    }
}

TEST_F(GroupCalReal, RefusedListsChangeNothing) {
    Chan *a = hilev("H1", "HLB1.c01", 0, 0, 0, 100);
    Chan *b = hilev("H2", "HLB1.c02", 0, 0, 0, 100);
    calibrated(b, 3, 4);
    spec(a);
    spec(b);
    TSharedGlobal *i = inst();
    // No count: the device is not contacted.
    EXPECT_EQ(CHN(TAPI_GroupCal_RunCals)(&i, "Node1", 0, "H1"), 0);
    EXPECT_EQ(CHN(TAPI_GroupCal_ZeroAdjust)(&i, 0, "Node1", 0, "H1"), 0);
    EXPECT_EQ(CHN(TAPI_GroupCal_DeleteCals)(&i, "Node1", -1, "H2"), 0);
    EXPECT_TRUE(device.sessions().empty());
    // A calibrated channel in the list: 0 without a message.
    ready();
    EXPECT_EQ(CHN(TAPI_GroupCal_RunCals)(&i, "Node1", 2, "H1 H2"), 0);
    EXPECT_TRUE(host.notices().empty());
    EXPECT_EQ(a->c.CalDate[0], '\0');
    EXPECT_STREQ(a->c.SpecText, "old");
    // A channel of another node: the node error, nothing else.
    add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "O1", "HLB1.c05", "Node2");
    ready();
    EXPECT_EQ(CHN(TAPI_GroupCal_RunCals)(&i, "Node1", 2, "H1 O1"), 0);
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_EQ(texts()[0], "TAPI Error: Channel \"O1\" not on node Node1");
    // Zero adjustment of an uncalibrated channel; deletion of one says nothing.
    host.clearRecords();
    ready();
    EXPECT_EQ(CHN(TAPI_GroupCal_ZeroAdjust)(&i, 0, "Node1", 2, "H2 H1"), 0);
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_EQ(texts()[0], "Cannot rezero uncalibrated channel H1");
    snprintf(a->c.CalDate, sizeof a->c.CalDate, "n/a");
    host.clearRecords();
    EXPECT_EQ(CHN(TAPI_GroupCal_DeleteCals)(&i, "Node1", 2, "H2 H1"), 0);
    EXPECT_TRUE(host.notices().empty());
    EXPECT_FLOAT_EQ(b->gen()->CalSlope, 3.0f);
    EXPECT_FLOAT_EQ(b->gen()->CalIntercept, 4.0f);
    EXPECT_STREQ(a->c.SpecText, "old");
    EXPECT_STREQ(b->c.SpecText, "old");
}

TEST_F(GroupCalReal, DeleteAsksOnlyWithVerifyCtrlStep) {
    Chan *a = hilev("H1", "HLB1.c01", 0, 0, 0, 100);
    Chan *b = add("XDMS_BRIDGE", 118, sizeof(_bridgexdcr), "B1", "BR1.c01");
    steps(b, 8, 1000, 5, 0);
    calibrated(a, 3, 4);
    calibrated(b, 5, 6);
    spec(a);
    spec(b);
    TSharedGlobal *i = inst();
    g->VerifyCtrlStep = 1;
    host.scriptAnswers({kNo});
    EXPECT_EQ(CHN(TAPI_GroupCal_DeleteCals)(&i, "Node1", 2, "H1 B1"), 0);
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_EQ(texts()[0], M("TEXT_DELETE_CHANNEL_CALS", "Delete calibrations on 2 channels - Are you sure?"));
    EXPECT_FLOAT_EQ(a->gen()->CalSlope, 3.0f);
    EXPECT_STREQ(a->c.SpecText, "old");
    host.clearRecords();
    g->VerifyCtrlStep = 0;
    EXPECT_EQ(CHN(TAPI_GroupCal_DeleteCals)(&i, "Node1", 2, "H1 B1"), 1);
    EXPECT_TRUE(host.notices().empty());
    for (Chan *c : {a, b}) {
        EXPECT_EQ(c->gen()->CalSlope, 0.0f);
        EXPECT_EQ(c->gen()->CalIntercept, 0.0f);
        EXPECT_EQ(c->c.CalDate[0], '\0');
    }
    EXPECT_EQ(b->gen()->Step[0].Mode, 8); // the steps stay
    // Both spec strings rebuilt by their own types.
    EXPECT_EQ(std::string(a->c.SpecText).rfind("[", 0), 0u) << a->c.SpecText;
    EXPECT_EQ(std::string(b->c.SpecText).rfind("[", 0), 0u) << b->c.SpecText;
    EXPECT_TRUE(device.sessions().empty());
}

// One calibrated high-level channel outside batch mode on its own type: the reading's
// question, the new intercept (target - slope x reading), the full-scale follow-up and the
// single-channel report.
TEST_F(GroupCalReal, ZeroAdjustOfOneChannelWithReport) {
    Chan *h = hilev("H1", "HLB1.c01", 0, 0, 0, 100);
    calibrated(h, 2, 1);
    spec(h);
    TSharedGlobal *i = inst();
    ready();
    // The board checked, the channel prepared in signal units although calibrated; then
    // the reading of -0.75 V.
    nodeOpen();
    FakeDevice::Script s = cp();
    boards(s, {{"HLB1", 0}});
    boardReply(s, "HLB1", "HLBQX01", "QX.01-1", u16(0) + u16(1), "n/a");
    s.expect("T" + u8(2) + u8(2) + devsOf(1) + hblock(h, 1000)).send(u8(0));
    s.expect("A" + u8(2) + u8(2) + devsOf(1) + ablock(-10, 10, 1, 0, 0)).send(u8(0));
    device.add(s);
    FakeDevice::Script r = cp();
    hiRead(r, 1, {-0.75f});
    device.add(r);
    // Stable? OK; adjust the full scale? No; further warnings? No; the report: OK.
    host.scriptAnswers({kOk, kNo, kNo, kOk});
    EXPECT_EQ(CHN(TAPI_GroupCal_ZeroAdjust)(&i, 0, "Node1", 1, "H1"), 1);
    EXPECT_FLOAT_EQ(h->gen()->CalIntercept, 1.5f);
    EXPECT_FLOAT_EQ(h->gen()->CalSlope, 2.0f);
    EXPECT_STREQ(h->c.CalDate, "01/02/26~");
    EXPECT_EQ(std::string(h->c.SpecText).rfind("[", 0), 0u) << h->c.SpecText;
    ASSERT_EQ(texts().size(), 4u); // stable, full-scale question, further warnings, the report
    EXPECT_EQ(texts()[0].rfind("<[[TEXT_VERIFY_TRANSOUT_STABLE]]>", 0), 0u) << texts()[0];
    EXPECT_NE(texts()[1].find("<H1>"), std::string::npos) << texts()[1];
    EXPECT_EQ(texts()[3].find("<[[TEXT_ZERO_ADJ_COMPLETE]]>"), 0u) << texts()[3];
}

// Batch mode: no question, no report; a kind whose preparation fails is skipped and the
// next kind is adjusted to the target.
TEST_F(GroupCalReal, ZeroAdjustInBatchModeSkipsAFailedKind) {
    Chan *h = hilev("H1", "HLB1.c01", 0, 0, 0, 100);
    calibrated(h, 2, 1);
    Chan *p = add("XDMS_UDBIN", 120, sizeof(_univdigxdcr), "P1", "UDB1.pc01A", "Node1", 100);
    auto *r = p->x<_univdigxdcr>();
    r->XdcrMode = 3;
    r->ThresholdMode = 1;
    r->LowerThreshold = 800;
    r->UpperThreshold = 1800;
    calibrated(p, 0.5f, 100);
    spec(p);
    _genhard *board = this->board("MS_UDB", "UDB1", "QX.01-3", sizeof(_udbmod));
    snprintf(static_cast<_udbmod *>(board->ModRec)->FirmwareType, sizeof(_udbmod::FirmwareType), "UDB");
    snprintf(g->Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s/run.bat", tmp.c_str());
    TSharedGlobal *i = inst();
    ready();
    // The high level's blocks are never acknowledged.
    nodeOpen();
    FakeDevice::Script s = cp();
    boards(s, {{"HLB1", 0}, {"UDB1", 0}});
    boardReply(s, "HLB1", "HLBQX01", "QX.01-1", u16(0) + u16(1), "n/a");
    s.expect("T" + u8(2) + u8(2) + devsOf(1) + hblock(h, 1000)).cut();
    device.add(s);
    // The counter: its board checked, its blocks, its reading of 20 (target 2.5 - 0.5 x 20).
    const std::string udevs = u8(1) + cstr("UDB1") + u32(0) + u32(0) + u32(1) + u32(0) + u32(0) + u32(0) + u32(0) +
                              u32(0) + u8(0);
    nodeOpen();
    FakeDevice::Script t = cp();
    boards(t, {{"HLB1", 0}, {"UDB1", 0}});
    boardReply(t, "UDB1", "UDBQX01", "QX.01-3", u16(0) + u16(1) + u16(0) + cstr("") + cstr("UDB"));
    t.expect("T" + u8(15) + u8(2) + udevs + udblock(p, 1000)).send(u8(0));
    t.expect("A" + u8(15) + u8(2) + udevs + f32(0) + f32(0) + f32(1) + f32(0) + f32(0)).send(u8(0));
    device.add(t);
    FakeDevice::Script rd = cp();
    const std::string e = cstr("UDB1") + u32(0) + u32(0) + u32(1) + u32(0) + u32(0) + u32(0) + u32(0) + u32(0) + u8(0);
    std::string samples;
    for (int k = 0; k < 100; ++k) samples += f32(20.0f);
    rd.expect("S" + u8(15) + u8(1) + u8(1) + e)
        .send(u8(0))
        .expect("B" + u8(15) + cstr("UDB1") + u8(2) + u8(0) + u32(0) + u32(100))
        .send(samples)
        .expect("s" + u8(15) + u8(1) + e)
        .send(u8(0));
    device.add(rd);
    EXPECT_EQ(CHN(TAPI_GroupCal_ZeroAdjust)(&i, 2.5f, "Node1", 2, "H1 P1"), 1);
    // Only the lost link is shown, with its explanation: no question, no report. What the
    // batch keeps from the screen goes to its caller unshown.
    std::vector<std::string> shown;
    for (const auto &n : host.notices())
        if (n.shown)
            shown.push_back(n.text);
    ASSERT_EQ(shown.size(), 2u) << ::testing::PrintToString(texts());
    EXPECT_EQ(shown[0].rfind("<[[TEXT_READTIMEOUT]]>", 0), 0u) << shown[0];
    EXPECT_EQ(shown[1].rfind("<[[TEXT_EXTENDED_ERROR]]>", 0), 0u) << shown[1];
    ASSERT_EQ(texts().size(), 3u);
    EXPECT_EQ(texts()[2].rfind("<[[TEXT_BADFIRMCODEVERS]]>", 0), 0u) << texts()[2];
    EXPECT_FLOAT_EQ(h->gen()->CalIntercept, 1.0f);
    EXPECT_STREQ(h->c.CalDate, "01/02/26");
    EXPECT_FLOAT_EQ(p->gen()->CalIntercept, -7.5f);
    EXPECT_STREQ(p->c.CalDate, "01/02/26~");
    EXPECT_EQ(std::string(p->c.SpecText).rfind("[", 0), 0u) << p->c.SpecText;
}

// The step itself with a rate of 0 asks the device for it; the result pointer gets the
// last kind's result: the high level adjusted, the counter's blocks never acknowledged.
TEST_F(GroupCalReal, ZeroAdjustStepGivesTheLastKindsResult) {
    Chan *h = hilev("H1", "HLB1.c01", 0, 0, 0, 100);
    calibrated(h, 2, 1);
    Chan *p = add("XDMS_UDBIN", 120, sizeof(_univdigxdcr), "P1", "UDB1.pc01A", "Node1", 100);
    auto *r = p->x<_univdigxdcr>();
    r->XdcrMode = 3;
    r->ThresholdMode = 1;
    r->LowerThreshold = 800;
    r->UpperThreshold = 1800;
    calibrated(p, 0.5f, 100);
    _genhard *board = this->board("MS_UDB", "UDB1", "QX.01-3", sizeof(_udbmod));
    snprintf(static_cast<_udbmod *>(board->ModRec)->FirmwareType, sizeof(_udbmod::FirmwareType), "UDB");
    ready();
    nodeOpen();
    FakeDevice::Script s = cp();
    boards(s, {{"HLB1", 0}, {"UDB1", 0}});
    boardReply(s, "HLB1", "HLBQX01", "QX.01-1", u16(0) + u16(1), "n/a");
    s.expect("T" + u8(2) + u8(2) + devsOf(1) + hblock(h, 1000)).send(u8(0));
    s.expect("A" + u8(2) + u8(2) + devsOf(1) + ablock(-10, 10, 1, 0, 0)).send(u8(0));
    device.add(s);
    FakeDevice::Script rd = cp();
    hiRead(rd, 1, {-0.75f});
    device.add(rd);
    const std::string udevs = u8(1) + cstr("UDB1") + u32(0) + u32(0) + u32(1) + u32(0) + u32(0) + u32(0) + u32(0) +
                              u32(0) + u8(0);
    nodeOpen();
    FakeDevice::Script t = cp();
    boards(t, {{"HLB1", 0}, {"UDB1", 0}});
    boardReply(t, "UDB1", "UDBQX01", "QX.01-3", u16(0) + u16(1) + u16(0) + cstr("") + cstr("UDB"));
    t.expect("T" + u8(15) + u8(2) + udevs + udblock(p, 1000)).cut();
    device.add(t);
    _ptrList *l = list({h, p});
    int last = -1;
    host.scriptAnswers({kNo, kNo}); // the high level's full-scale conflict: keep it, no more warnings
    EXPECT_EQ(CHN(_TAPI_GroupCal_DoZeroAdjust)(l, nullptr, -1, g.get(), 0, 1, 0, &last), 1);
    PtrListDest(&l);
    EXPECT_EQ(last, 0);
    EXPECT_FLOAT_EQ(h->gen()->CalIntercept, 1.5f);
    EXPECT_STREQ(h->c.CalDate, "01/02/26~");
    EXPECT_FLOAT_EQ(p->gen()->CalIntercept, 100.0f);
    EXPECT_STREQ(p->c.CalDate, "01/02/26");
}

// The kinds run in their index order, not in the list's: the counter listed first is
// adjusted after the high level; its reading of 20 moves it to the target of 0. The rate
// of 0 has each kind's check ask the device for its boards.
TEST_F(GroupCalReal, ZeroAdjustRunsTheKindsInIndexOrder) {
    Chan *p = add("XDMS_UDBIN", 120, sizeof(_univdigxdcr), "P1", "UDB1.pc01A", "Node1", 100);
    auto *r = p->x<_univdigxdcr>();
    r->XdcrMode = 3;
    r->ThresholdMode = 1;
    r->LowerThreshold = 800;
    r->UpperThreshold = 1800;
    calibrated(p, 0.5f, 100);
    Chan *h = hilev("H1", "HLB1.c01", 0, 0, 0, 100);
    calibrated(h, 2, 1);
    _genhard *board = this->board("MS_UDB", "UDB1", "QX.01-3", sizeof(_udbmod));
    snprintf(static_cast<_udbmod *>(board->ModRec)->FirmwareType, sizeof(_udbmod::FirmwareType), "UDB");
    snprintf(g->Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s/run.bat", tmp.c_str());
    ready();
    nodeOpen();
    FakeDevice::Script s = cp();
    boards(s, {{"HLB1", 0}, {"UDB1", 0}});
    boardReply(s, "HLB1", "HLBQX01", "QX.01-1", u16(0) + u16(1), "n/a");
    s.expect("T" + u8(2) + u8(2) + devsOf(1) + hblock(h, 1000)).send(u8(0));
    s.expect("A" + u8(2) + u8(2) + devsOf(1) + ablock(-10, 10, 1, 0, 0)).send(u8(0));
    device.add(s);
    FakeDevice::Script rd = cp();
    hiRead(rd, 1, {-0.75f});
    device.add(rd);
    const std::string udevs = u8(1) + cstr("UDB1") + u32(0) + u32(0) + u32(1) + u32(0) + u32(0) + u32(0) + u32(0) +
                              u32(0) + u8(0);
    nodeOpen();
    FakeDevice::Script t = cp();
    boards(t, {{"HLB1", 0}, {"UDB1", 0}});
    boardReply(t, "UDB1", "UDBQX01", "QX.01-3", u16(0) + u16(1) + u16(0) + cstr("") + cstr("UDB"));
    t.expect("T" + u8(15) + u8(2) + udevs + udblock(p, 1000)).send(u8(0));
    t.expect("A" + u8(15) + u8(2) + udevs + f32(0) + f32(0) + f32(1) + f32(0) + f32(0)).send(u8(0));
    device.add(t);
    FakeDevice::Script ur = cp();
    const std::string e = cstr("UDB1") + u32(0) + u32(0) + u32(1) + u32(0) + u32(0) + u32(0) + u32(0) + u32(0) + u8(0);
    std::string samples;
    for (int k = 0; k < 100; ++k) samples += f32(20.0f);
    ur.expect("S" + u8(15) + u8(1) + u8(1) + e)
        .send(u8(0))
        .expect("B" + u8(15) + cstr("UDB1") + u8(2) + u8(0) + u32(0) + u32(100))
        .send(samples)
        .expect("s" + u8(15) + u8(1) + e)
        .send(u8(0));
    device.add(ur);
    _ptrList *l = list({p, h});
    int last = -1;
    EXPECT_EQ(CHN(_TAPI_GroupCal_DoZeroAdjust)(l, nullptr, -1, g.get(), 0, 1, 0, &last), 1);
    PtrListDest(&l);
    EXPECT_EQ(last, 1);
    EXPECT_FLOAT_EQ(h->gen()->CalIntercept, 1.5f);
    EXPECT_STREQ(h->c.CalDate, "01/02/26~");
    EXPECT_FLOAT_EQ(p->gen()->CalIntercept, -10.0f);
    EXPECT_STREQ(p->c.CalDate, "01/02/26~");
    ASSERT_TRUE(device.wait_sessions(4));
    // The high level's blocks reached the device before the counter's.
    std::string all;
    for (const auto &session : device.sessions()) all += session.received;
    const size_t hi = all.find("T" + u8(2) + u8(2)), ud = all.find("T" + u8(15) + u8(2));
    ASSERT_NE(hi, std::string::npos);
    ASSERT_NE(ud, std::string::npos);
    EXPECT_LT(hi, ud);
}

TEST_F(GroupCalReal, ChecksRestoreBlocksAndDates) {
    Chan *a = hilev("H1", "HLB1.c01", 0, 0, 0, 100);
    Chan *b = hilev("H2", "HLB1.c02", 0, 0, 0, 100);
    calibrated(a, 7, 3, "05/05/25");
    hilevPrep({a, b}, 3, {{1.0f, 2.0f}, {3.0f, 2.0f}});
    host.scriptAnswers({kOk, kOk});
    _ptrList *l = list({a, b});
    _ptrList *records = nullptr;
    EXPECT_EQ(CHN(_TAPI_GroupCal_CheckClass)(1, 31, 2, l, nullptr, -1, 1, &records, 100000, 1, nullptr), 1);
    ASSERT_EQ(ids(l).size(), 2u);
    ASSERT_NE(records, nullptr);
    auto *r = static_cast<GroupCalCheckRecord *>(records->data);
    EXPECT_EQ(r->Channel, &a->c);
    EXPECT_FLOAT_EQ(r->Slope, 50.0f);
    EXPECT_FLOAT_EQ(r->Intercept, -50.0f);
    EXPECT_EQ(records->next, nullptr); // H2's readings were equal
    // Both blocks and dates as before.
    EXPECT_FLOAT_EQ(a->gen()->CalSlope, 7.0f);
    EXPECT_FLOAT_EQ(a->gen()->Step[0].SigValue, 0.0f);
    EXPECT_EQ(std::string(a->c.CalDate), "05/05/25");
    EXPECT_EQ(b->c.CalDate[0], '\0');
    for (_ptrList *p = records; p != nullptr; p = p->next) free(p->data);
    PtrListDest(&records);
    // A scheme that is no class check: 0, nothing changes.
    EXPECT_EQ(CHN(_TAPI_GroupCal_CheckClass)(1, 50, 2, l, nullptr, -1, 1, &records, 100000, 1, nullptr), 0);
    EXPECT_EQ(records, nullptr);
    // Single checks: one record per channel until a type gives none. Defined steps (0 at
    // 0 V, span 100 over 1 V and over 4 V) need no device.
    for (Chan *c : {a, b}) steps(c, 2, 0, 3, 100);
    a->gen()->Step[1].SigValue = 1.0f;
    b->gen()->Step[1].SigValue = 4.0f;
    EXPECT_EQ(CHN(_TAPI_GroupCal_CheckCals)(l, nullptr, -1, &records, 100000, 1), 1);
    EXPECT_EQ(ids(l).size(), 2u);
    std::vector<float> slopes;
    for (_ptrList *p = records; p != nullptr; p = p->next) {
        slopes.push_back(static_cast<CalCheckResult *>(p->data)->Slope);
        free(p->data);
    }
    PtrListDest(&records);
    EXPECT_EQ(slopes, (std::vector<float>{100.0f, 25.0f}));
    EXPECT_FLOAT_EQ(a->gen()->CalSlope, 7.0f);
    EXPECT_EQ(std::string(a->c.CalDate), "05/05/25");
    // The first channel's span signal of 0 gives no calibration: no record at all.
    a->gen()->Step[1].SigValue = 0.0f;
    host.clearRecords();
    EXPECT_EQ(CHN(_TAPI_GroupCal_CheckCals)(l, nullptr, -1, &records, 100000, 1), 0);
    EXPECT_EQ(records, nullptr);
    ASSERT_FALSE(texts().empty());
    EXPECT_NE(texts().back().find("<H1>"), std::string::npos) << texts().back();
    PtrListDest(&l);
}

} // namespace

namespace {

using namespace chantest;

class GroupCalDevice : public GroupCalReal {};

// The device is asked before anything is calibrated: a node that does not open, or a
// device with an initialised test, ends the call with nothing calibrated.
TEST_F(GroupCalDevice, RefusedNodeAndInitialisedTest) {
    hilev("D1", "HLB1.c01", 2, 0, 3, 100);
    TSharedGlobal *i = inst();
    device.add(cp().expect("N" + u8(1)).cut());
    EXPECT_EQ(CHN(TAPI_GroupCal_RunCals)(&i, "Node1", 1, "D1"), 0);
    EXPECT_EQ(CHN(TAPI_GroupCal_ZeroAdjust)(&i, 0, "Node1", 1, "D1"), 0);
    EXPECT_EQ(g->CommLink->Network, nullptr);
    host.clearRecords();
    nodeOpen();
    device.add(cp().expect("?").send(StatusBlock({0, 1, 0, 0, 0, 0, 0})));
    EXPECT_EQ(CHN(TAPI_GroupCal_RunCals)(&i, "Node1", 1, "D1"), 0);
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_EQ(texts()[0].rfind("<[[TEXT_NO_SET_SC_INITIALIZED]]>", 0), 0u) << texts()[0];
    EXPECT_EQ(chans[0]->c.CalDate[0], '\0');
    EXPECT_EQ(g->CommLink->Network, nullptr);
}

} // namespace

namespace {

using namespace chantest;

// The kinds' serial runs on their own types: defined steps (0 at 0 V, span 100 over the
// span signal) need no device.
class GroupCalKindsReal : public GroupCalReal {
protected:
    // Scheme 10 only: the serial class runs before anything needs the device.
    void runSerial(std::vector<Chan *> cs) {
        _ptrList *l = list(cs);
        GroupCalPlan plan{};
        CHN(_TAPI_GroupCal_CountCalClasses)(l, &plan);
        EXPECT_EQ(plan.Count[0], static_cast<int>(cs.size()));
        CHN(_TAPI_GroupCal_DoRunCals)(&plan, nullptr, -1, g.get(), 100000, 1);
        for (auto &p : plan.Channels) PtrListDest(&p);
        PtrListDest(&l);
    }
    Chan *defined(const char *prefix, int type, size_t size, const char *id, float span) {
        Chan *c = add(prefix, type, size, id, "X1.c01");
        steps(c, 2, 0, 3, 100);
        c->gen()->Step[1].SigValue = span;
        spec(c);
        return c;
    }
};

// Each kind's interactive run, full-scale check and spec string: the run stores the
// defined calibration with today's date, the check finds the full scale inside the
// kind's range, and the kind's own spec string replaces the old one.
TEST_F(GroupCalKindsReal, SerialRunsByKind) {
    g->LLBShuntCalModePref = 3;
    struct Case {
        const char *prefix;
        int type;
        size_t size;
    } cases[] = {
        {"XDMS_DIGPC", 105, sizeof(_digpcxdcr)},
        {"XDMS_DIOPC", 115, sizeof(_digpcxdcr)},
        {"XDMS_HILEV", 101, sizeof(_hilevxdcr)},
        {"XDMS_HLSS", 112, sizeof(_hlssxdcr)},
        {"XDMS_LOLEV", 102, sizeof(_lolevxdcr)},
        {"XDMS_ISOTC", 110, sizeof(_gentcxdcr)},
        {"XDMS_STDTC", 113, sizeof(_gentcxdcr)},
        {"XDMS_BRIDGE", 118, sizeof(_bridgexdcr)},
        {"XDMS_UDBIN", 120, sizeof(_univdigxdcr)},
        {"XDMS_VBUS", 107, sizeof(_genvirtxdcr)},
        {"XDMS_CATPCM", 108, sizeof(_genvirtxdcr)},
        {"XDMS_DIOVBB", 119, sizeof(_genvirtxdcr)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.prefix);
        for (auto &ch : chans) CHN(GenXdcrDestroy)(&ch->c);
        chans.clear();
        // 0-100 over 0.1 V is slope 1000: inside every kind's range.
        Chan *c = defined(k.prefix, k.type, k.size, "C", 0.1f);
        // The modes and the excitation the types' own Init and dialogs give.
        if (k.type == 105 || k.type == 115) c->x<_digpcxdcr>()->XdcrMode = 2;
        if (k.type == 120) c->x<_univdigxdcr>()->XdcrMode = 3;
        if (k.type == 102) c->x<_lolevxdcr>()->Excitation = 10;
        if (k.type == 108) c->x<_genvirtxdcr>()->SrcDataBitLength = 12;
        if (k.size == sizeof(_genvirtxdcr)) {
            c->x<_genvirtxdcr>()->SigDataMin = -10;
            c->x<_genvirtxdcr>()->SigDataMax = 10;
        }
        host.clearRecords();
        runSerial({c});
        EXPECT_TRUE(host.notices().empty()) << texts()[0];
        EXPECT_EQ(std::string(c->c.CalDate), today());
        EXPECT_FLOAT_EQ(c->gen()->CalSlope, 1000.0f);
        EXPECT_FLOAT_EQ(c->gen()->CalIntercept, 0.0f);
        EXPECT_EQ(std::string(c->c.SpecText).rfind("[", 0), 0u) << c->c.SpecText;
    }
}

// The smart-module channel's signal limits come from its module: a thermocouple module's
// type, a bridge module's excitation in whole volts, else the channel's input mode.
TEST_F(GroupCalKindsReal, SmartModuleLimitsOfTheFullScaleCheck) {
    _smarttcparms tc{2};
    _smartbridgeparms br{};
    br.Excitation = 5.9f;
    struct Case {
        int smartType;
        void *parms;
        int mode;
        int parm; // what the limits are taken for
    } cases[] = {{5, &tc, 0, 2}, {1, &br, 0, 5}, {0, nullptr, 1, 1}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.smartType);
        for (auto &ch : chans) CHN(GenXdcrDestroy)(&ch->c);
        chans.clear();
        // 0-100 over 1e8 V is slope 1e-6: far outside any range.
        Chan *c = defined("XDMS_HLSS", 112, sizeof(_hlssxdcr), "S", 1e8f);
        c->x<_hlssxdcr>()->SmartType = k.smartType;
        c->x<_hlssxdcr>()->SmartParms = k.parms;
        c->x<_hlssxdcr>()->XdcrMode = k.mode;
        float lo = 0, hi = 0;
        CHN(HlssGetSigLimits)(k.smartType, k.parm, &lo, &hi);
        host.clearRecords();
        host.scriptAnswers({kNo, kYes}); // keep the full scale; go on warning
        // The check names the limits.
        runSerial({c});
        c->x<_hlssxdcr>()->SmartParms = nullptr;
        ASSERT_EQ(texts().size(), 2u);
        char range[64];
        snprintf(range, sizeof range, " range of %g to %g ", static_cast<double>(lo), static_cast<double>(hi));
        EXPECT_NE(texts()[0].find(range), std::string::npos) << texts()[0] << "\n" << range;
    }
}

// The single checks call each channel's own type: with defined steps every kind hands
// back its channel's new calibration and keeps the old one in place.
TEST_F(GroupCalKindsReal, SingleChecksByKind) {
    struct Kind {
        const char *prefix;
        int type;
        size_t size;
    } kinds[] = {
        {"XDMS_DIGPC", 105, sizeof(_digpcxdcr)},   {"XDMS_HILEV", 101, sizeof(_hilevxdcr)},
        {"XDMS_HLSS", 112, sizeof(_hlssxdcr)},     {"XDMS_LOLEV", 102, sizeof(_lolevxdcr)},
        {"XDMS_CATPCM", 108, sizeof(_genvirtxdcr)}, {"XDMS_ISOTC", 110, sizeof(_gentcxdcr)},
        {"XDMS_DIOPC", 115, sizeof(_digpcxdcr)},   {"XDMS_BRIDGE", 118, sizeof(_bridgexdcr)},
        {"XDMS_UDBIN", 120, sizeof(_univdigxdcr)},
    };
    std::vector<Chan *> cs;
    float span = 0.0f;
    for (const Kind &k : kinds) {
        span += 0.01f;
        Chan *c = defined(k.prefix, k.type, k.size, k.prefix + 5, span);
        calibrated(c, 1.0f, 0.0f);
        if (k.type == 105 || k.type == 115) c->x<_digpcxdcr>()->XdcrMode = 2;
        if (k.type == 120) c->x<_univdigxdcr>()->XdcrMode = 3;
        if (k.type == 102) c->x<_lolevxdcr>()->Excitation = 10;
        if (k.type == 108) {
            c->x<_genvirtxdcr>()->SrcDataBitLength = 12;
            c->x<_genvirtxdcr>()->SigDataMax = 4095;
        }
        cs.push_back(c);
    }
    _ptrList *l = list(cs);
    _ptrList *records = nullptr;
    EXPECT_EQ(CHN(_TAPI_GroupCal_CheckCals)(l, nullptr, -1, &records, 100000, 1), 1);
    PtrListDest(&l);
    size_t n = 0;
    for (_ptrList *p = records; p != nullptr; p = p->next, ++n) {
        auto *r = static_cast<CalCheckResult *>(p->data);
        ASSERT_LT(n, cs.size());
        EXPECT_EQ(r->Channel, &cs[n]->c) << cs[n]->prefix;
        EXPECT_FLOAT_EQ(r->Slope, 100.0f / cs[n]->gen()->Step[1].SigValue) << cs[n]->prefix;
        free(r);
    }
    PtrListDest(&records);
    EXPECT_EQ(n, cs.size());
    for (Chan *c : cs) {
        EXPECT_FLOAT_EQ(c->gen()->CalSlope, 1.0f) << c->prefix;
        EXPECT_STREQ(c->c.CalDate, "01/02/26") << c->prefix;
    }
    EXPECT_TRUE(host.notices().empty()) << texts()[0];
}

} // namespace

