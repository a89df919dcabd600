// Calibration of thermocouple channels against the fake device: steps that need no
// device, external values read as temperatures, the check that keeps nothing, the group
// zero adjustment, and what a failed or cancelled run leaves behind.
#include "chan_fixture.h"

#include "../src/xdcrtypes.h"

namespace {

using namespace chantest;
using qemhost::Notice;

class TCCal : public ChanTest {
protected:
    void SetUp() override {
        // The fake device's port is set before the base SetUp and put back to 0 only after the
        // links, the communication object and the network object are closed.
        IopSetTestPort(device.port());
        ChanTest::SetUp();
        ASSERT_NE(CreateMiStCommObject(g.get()), nullptr);
        UsePreferenceNode(g.get());
    }
    void TearDown() override {
        CloseSubLink(g.get());
        NetNodeClose(g.get());
        FreeMiStCommObject(g.get());
        DestroyNetworkObject();
        g->CommLink = nullptr;
        IopSetTestPort(0);
        // Every exchange in a test is checked here: any command that did not match a script, or
        // any script left unfinished, shows up as a non-empty failures string.
        EXPECT_EQ(device.failures(), "");
        ChanTest::TearDown();
    }
    // Each session of the device begins by opening the link named ControlPanel, so the
    // preparation, the readings and a cancelled run each start from this.
    static FakeDevice::Script cp() { return FakeDevice::Script().open("ControlPanel"); }
    // Encodes one board entry as its id in C string form followed by exactly eight 32-bit words,
    // zero-padded, so dev("ITB1", {1}) gives the id, the word 1 and seven zero words.
    static std::string dev(const std::string &id, std::vector<uint32_t> words) {
        words.resize(8, 0);
        std::string s = cstr(id);
        for (uint32_t w : words) s += u32(w);
        return s;
    }

    // A thermocouple channel of type code 110 with full scale -200 to 400 C and two calibration
    // steps; the group test passes a second connector on the same board.
    Chan *channel(const char *id = "T1", const char *conn = "ITB1.t01") {
        Chan *c = add("XDMS_ISOTC", 110, sizeof(_gentcxdcr), id, conn, "Node1", 1);
        snprintf(c->c.HardType, sizeof c->c.HardType, "MS_ISOTC");
        snprintf(c->c.Units, sizeof c->c.Units, "C");
        c->c.FSMin = -200;
        c->c.FSMax = 400;
        c->x<_gentcxdcr>()->TCType = 1;
        c->gen()->CalSteps = 2;
        return c;
    }
    // The device list as every command carries it: a count byte of 1, one board entry whose first
    // word is mask, and a closing zero byte; mask 1 is the single channel, 3 the two-channel
    // group.
    static std::string devs(uint32_t mask = 1) { return u8(1) + dev("ITB1", {mask}) + u8(0); }
    // The preparation's two commands (no board check).
    // The preparation's two commands (no board check): the type's own block and the raw
    // signal over the kind's limits.
    void prepared(Chan *c) {
        // The expected block comes from the same constructor the code under test uses, so the
        // script checks that the block is sent unchanged, not its layout; the constructor must
        // succeed with 1.
        std::string block(KIV_GENTC_XDCR_SIZE, '\0');
        ASSERT_EQ(CHN(GenTCXdcrConstruct)(&c->c, c->rec.data(), 100000, block.data()), 1);
        FakeDevice::Script s = cp();
        // Each command is answered with a single zero byte; the T command carries the bytes 5 and
        // 2, the device list and the block.
        s.expect("T" + u8(5) + u8(2) + devs() + block).send(u8(0));
        // The full-scale limits -200 and 400 go out as floats, followed by 1, 0 and 0.
        s.expect("A" + u8(5) + u8(2) + devs() + f32(-200) + f32(400) + f32(1) + f32(0) + f32(0)).send(u8(0));
        device.add(s);
    }
    // One temperature: converter started, read and stopped.
    // The single start brackets itself with the clock; the group start does not.
    static FakeDevice::Script &reading(FakeDevice::Script &s, std::vector<float> values, uint32_t mask = 1) {
        // One float per channel, concatenated in order, so a group of two is answered with both
        // values in a single V reply.
        std::string replies;
        for (float v : values)
            replies += f32(v);
        // The single start is recognised only by mask 1 here; any other mask scripts the S command
        // with no clock commands around it.
        if (mask == 1)
            s.expect("O" + u8(2)).send(u8(1));
        s.expect("S" + u8(5) + u8(0) + devs(mask)).send(u8(0));
        if (mask == 1)
            s.expect("O" + u8(1)).send(u8(1));
        // The converter is read with V and stopped with s; returning the same script lets two
        // readings be chained onto one session.
        return s.expect("V" + u8(5) + devs(mask))
            .send(replies)
            .expect("s" + u8(5) + devs(mask))
            .send(u8(0));
    }
    // Two external values read as the device gives them, with OK to both questions.
    void external(Chan *c, float first, float second) {
        // Both steps are of mode 0, so each takes a reading; step 0 stands for 0 and step 1 for
        // 100 in engineering units.
        c->gen()->Step[0] = {0, 0, 0};
        c->gen()->Step[1] = {0, 100, 0};
        // Scripts are added in the order the run opens its sessions: node, preparation, then one
        // session holding both readings.
        ScriptNodeOpen(device);
        prepared(c);
        FakeDevice::Script s = cp();
        reading(s, {first});
        reading(s, {second});
        device.add(s);
        // One answer of 1 for each of the two questions asked before a reading.
        host.scriptAnswers({1, 1});
    }
    // Every run in this file uses this request; only the channel and its record vary.
    CalRunRequest request(Chan *c) { return CalRunRequest{&c->c, nullptr, 0, c->rec.data(), 0, 100000, 1, 0}; }

    // Declared before the clock, so the device is constructed first and the clock can be bound to
    // it.
    FakeDevice device;
    SteppedClock clock{&device};
};

// Mode 2 and mode 3 steps take no reading, so the run succeeds without any device session and
// still dates the record; the points 0 at 0 and 1 at 1 give slope 1 and intercept 0.
TEST_F(TCCal, DefinedStepsNeedNoDevice) {
    Chan *c = channel();
    c->gen()->Step[0] = {2, 0, 0};
    c->gen()->Step[1] = {3, 1, 1};
    c->gen()->CalExpSpan = 7;
    EXPECT_EQ(CHN(GenTCCalRun)(request(c)), 1);
    EXPECT_EQ(c->gen()->CalSlope, 1.0f);
    EXPECT_EQ(c->gen()->CalIntercept, 0.0f);
    EXPECT_EQ(c->gen()->CalExpSpan, 7.0f); // a defined span is no measured span
    EXPECT_NE(c->c.CalDate[0], '\0');
    EXPECT_TRUE(device.sessions().empty());
}

// Worked numbers: readings 0.5 and 100.5 for 0 and 100 give slope (100 - 0) / (100.5 - 0.5) = 1
// and intercept 0 - 1 * 0.5 = -0.5, and the measured span is 100.
TEST_F(TCCal, TwoExternalValuesGiveSlopeAndIntercept) {
    Chan *c = channel();
    external(c, 0.5f, 100.5f);
    EXPECT_EQ(CHN(GenTCCalRun)(request(c)), 1);
    EXPECT_FLOAT_EQ(c->gen()->CalSlope, 1.0f);
    EXPECT_FLOAT_EQ(c->gen()->CalIntercept, -0.5f);
    EXPECT_FLOAT_EQ(c->gen()->CalExpSpan, 100.0f);
    EXPECT_FLOAT_EQ(c->gen()->Step[1].SigValue, 100.5f);
    // One notice per question; the first names step 0's value formatted with five decimals and the
    // channel's units.
    ASSERT_EQ(host.notices().size(), 2u);
    EXPECT_EQ(host.notices()[0].type, 3u);
    EXPECT_NE(host.notices()[0].text.find("engineering value of 0.00000 C"), std::string::npos)
        << host.notices()[0].text;
    // The wait message names the board's kind.
    bool named = false;
    // The wait message may come through any of the hook calls, so all of them are searched.
    for (const auto &w : host.hookCalls())
        named = named || w.text.find("Isolated Thermocouple Data Readings") != std::string::npos;
    EXPECT_TRUE(named);
}

// The check takes the same two readings but hands back its result in a block the caller frees,
// leaving slope 2, intercept 3, the step modes and the date as they were.
TEST_F(TCCal, CheckReturnsTheNewCalibrationAndKeepsTheOld) {
    Chan *c = channel();
    c->gen()->CalSlope = 2;
    c->gen()->CalIntercept = 3;
    snprintf(c->c.CalDate, sizeof c->c.CalDate, "01/02/26");
    external(c, 0.5f, 100.5f);
    CalCheckResult *r = CHN(GenTCCalCheck)(&c->c, nullptr, 0, c->rec.data(), 100000, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_FLOAT_EQ(r->Slope, 1.0f);
    EXPECT_FLOAT_EQ(r->Intercept, -0.5f);
    free(r);
    EXPECT_EQ(c->gen()->CalSlope, 2.0f);
    EXPECT_EQ(c->gen()->CalIntercept, 3.0f);
    EXPECT_EQ(c->gen()->Step[0].Mode, 0);
    EXPECT_STREQ(c->c.CalDate, "01/02/26");
}

// Each failure uses its own channel id so the two records stay apart.
TEST_F(TCCal, EqualReadingsAndCancelLeaveTheRecord) {
    {
        Chan *c = channel("E1");
        // Readings of 20 and 20 leave no signal span, so the run refuses with
        // TEXT_CAL_SIGVAL_EQUAL as the last text and sets neither slope nor date.
        external(c, 20.0f, 20.0f);
        EXPECT_EQ(CHN(GenTCCalRun)(request(c)), 0);
        EXPECT_NE(texts().back().find("TEXT_CAL_SIGVAL_EQUAL"), std::string::npos);
        EXPECT_EQ(c->gen()->CalSlope, 0.0f);
        EXPECT_EQ(c->c.CalDate[0], '\0');
    }
    {
        Chan *c = channel("C1");
        c->gen()->Step[0] = {0, 0, 0};
        // Step 1 is a defined value, so only step 0 asks a question; answering 2 cancels before
        // the converter is started.
        c->gen()->Step[1] = {2, 100, 1};
        ScriptNodeOpen(device);
        prepared(c);
        device.add(cp()); // the control link opens; nothing is read
        host.scriptAnswers({2});
        EXPECT_EQ(CHN(GenTCCalRun)(request(c)), 0);
        EXPECT_EQ(c->gen()->CalSlope, 0.0f);
        EXPECT_EQ(c->c.CalDate[0], '\0');
    }
}

// Worked numbers, round 0: a reads 10, 1.8 * 10 + 30 = 48 against the zero value 32, so its
// intercept moves by -16 to 14; b reads 20, 1.8 * 20 + 30 = 66, moving by -34 to -4. Round 1 reads
// the same values against the new intercepts, both give 32, and the adjustment is 0.
TEST_F(TCCal, GroupZeroAdjustmentMovesTheIntercepts) {
    Chan *a = channel("Z1", "ITB1.t01");
    Chan *b = channel("Z2", "ITB1.t02");
    for (Chan *c : {a, b}) {
        c->gen()->CalSlope = 1.8f;
        c->gen()->CalIntercept = 30;
        snprintf(c->c.CalDate, sizeof c->c.CalDate, "01/02/26");
        c->gen()->Step[0] = {2, 32, 0};
        c->gen()->Step[1] = {2, 212, 100};
    }
    _ptrList *list = nullptr;
    PtrListAdd(&list, &a->c);
    PtrListAdd(&list, &b->c);
    TSpeKIVCardDevSet set{};
    // The board set is built once from both channels and reused by every call below;
    // FreeCardDevLists releases it at the end.
    CreateCardDevLists(list, &set);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ScriptNodeOpen(device);
        // Both blocks go out in one T command, a's first, in the order of the channel list.
        std::string blocks(2 * KIV_GENTC_XDCR_SIZE, '\0');
        CHN(GenTCXdcrConstruct)(&a->c, a->rec.data(), 100000, blocks.data());
        CHN(GenTCXdcrConstruct)(&b->c, b->rec.data(), 100000, blocks.data() + KIV_GENTC_XDCR_SIZE);
        const std::string ampl = f32(-200) + f32(400) + f32(1) + f32(0) + f32(0);
        FakeDevice::Script p = cp();
        p.expect("T" + u8(5) + u8(2) + devs(3) + blocks).send(u8(0));
        p.expect("A" + u8(5) + u8(2) + devs(3) + ampl + ampl).send(u8(0));
        device.add(p);
        FakeDevice::Script s = cp();
        reading(s, {10.0f, 20.0f}, 3);
        device.add(s);
        _ptrList *results = nullptr;
        // The type code 110 must match the channels' own; results receives one record per channel,
        // the first for a.
        EXPECT_EQ(CHN(GenTCGrpZeroAdj)({&set, nullptr, 0, 110, 1, 32, &results, 100000, 1}), 1);
        EXPECT_FLOAT_EQ(a->gen()->CalIntercept, 14.0f);
        EXPECT_FLOAT_EQ(b->gen()->CalIntercept, -4.0f);
        // The date gains a single trailing tilde, and the second round leaves it at one.
        EXPECT_STREQ(a->c.CalDate, "01/02/26~");
        EXPECT_STREQ(b->c.CalDate, "01/02/26~");
        ASSERT_NE(results, nullptr);
        // Each result record is freed before the list itself is destroyed.
        const auto *first = static_cast<const ZeroAdjResult *>(results->data);
        EXPECT_EQ(first->Channel, &a->c);
        EXPECT_FLOAT_EQ(first->Adjustment, round == 0 ? -16.0f : 0.0f);
        for (_ptrList *e = results; e != nullptr; e = e->next)
            free(e->data);
        PtrListDest(&results);
    }
    // Asked and cancelled: nothing is read and nothing moves.
    ScriptNodeOpen(device);
    // The cancelled run still needs the full preparation, then a control-link session that only
    // opens, and the answer 2.
    std::string blocks(2 * KIV_GENTC_XDCR_SIZE, '\0');
    CHN(GenTCXdcrConstruct)(&a->c, a->rec.data(), 100000, blocks.data());
    CHN(GenTCXdcrConstruct)(&b->c, b->rec.data(), 100000, blocks.data() + KIV_GENTC_XDCR_SIZE);
    const std::string ampl = f32(-200) + f32(400) + f32(1) + f32(0) + f32(0);
    FakeDevice::Script p = cp();
    p.expect("T" + u8(5) + u8(2) + devs(3) + blocks).send(u8(0));
    p.expect("A" + u8(5) + u8(2) + devs(3) + ampl + ampl).send(u8(0));
    device.add(p);
    device.add(cp());
    host.scriptAnswers({2});
    // Returns 0 and leaves a's intercept at the 14 of the last adjustment.
    EXPECT_EQ(CHN(GenTCGrpZeroAdj)({&set, nullptr, 0, 110, 0, 50, nullptr, 100000, 1}), 0);
    EXPECT_FLOAT_EQ(a->gen()->CalIntercept, 14.0f);
    // The question asked before the cancel is the last notice: it counts the two channels and
    // names their kind.
    const Notice &asked = host.notices().back();
    EXPECT_NE(asked.text.find("Ready to perform calibration measurements on 2 "), std::string::npos) << asked.text;
    EXPECT_NE(asked.text.find("Isolated Thermocouple transducers."), std::string::npos) << asked.text;
    EXPECT_NE(asked.text.find(" Verify that all transducers are stable."), std::string::npos) << asked.text;
    EXPECT_NE(asked.caption.find("Qem Group Calibration"), std::string::npos) << asked.caption;
    EXPECT_EQ(asked.type, 3u);
    // Another type code is refused before anything is touched.
    EXPECT_EQ(CHN(GenTCGrpZeroAdj)({&set, nullptr, 0, 112, 1, 32, nullptr, 100000, 1}), 0);
    // Releases the board set and the channel list built before the rounds.
    FreeCardDevLists(&set);
    PtrListDest(&list);
}

} // namespace
