// Calibration of bridge and smart bridge channels against the fake device: the internal
// shunt step's evaluation, its refusals and what a failed or cancelled run leaves behind.
#include "chan_fixture.h"

#include <cmath>
#include <limits>

#include "../src/xdcrtypes.h"

namespace {

using namespace chantest;

// A status reply: 28, 456 and 76 zero bytes, then seven 32-bit words, with the flags as the third
// word. Every caller passes 0.
std::string statusBlock(uint32_t flags) {
    std::string b(7 * 4, '\0');
    b += std::string(456, '\0');
    b += std::string(76, '\0');
    b += u32(1000000) + u32(2000) + u32(flags) + u32(0) + u32(3) + u32(4096) + u32(1);
    return b;
}
// A device list entry: the board name, then eight 32-bit words; only the first word is given, the
// rest are 0.
std::string entry(const std::string &board, uint32_t word0) {
    std::string out = cstr(board) + u32(word0);
    for (int w = 1; w < 8; ++w)
        out += u32(0);
    return out;
}

// Calibration fixture. SetUp aims the IOP test port at the fake device before the base setup, then
// creates the comm object and a loopback network object. TearDown releases them in reverse order
// and fails the test if the device recorded any failure.
class Cal : public ChanTest {
protected:
    void SetUp() override {
        IopSetTestPort(device.port());
        ChanTest::SetUp();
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
        IopSetTestPort(0);
        EXPECT_EQ(device.failures(), "");
        ChanTest::TearDown();
    }
    // A script that begins by opening the ControlPanel connection.
    static FakeDevice::Script cp() { return FakeDevice::Script().open("ControlPanel"); }
    // A quarter bridge of 350 ohms at 10 V on the board's first channel.
    Chan *quarter(const char *id, const char *conn, int target) {
        // Type 118 channel with the given ID and connector; the shunt target decides which way the
        // shunt is sent.
        Chan *c = add("XDMS_BRIDGE", 118, sizeof(_bridgexdcr), id, conn);
        auto *r = c->x<_bridgexdcr>();
        r->Excitation = 10;
        r->ExcitProportional = 1;
        r->BridgeType = 3;
        r->BridgeResist = 350;
        r->ShuntTarget = target;
        r->SixWireShunt = 1; // no lead-wire factor: the span is compared as measured
        r->GageFactor = 2;
        r->BridgeFactor = 1;
        return c;
    }
    // The shunt exchange of one channel: what is sent, and the readings (in ratios of the
    // excitation) that come back with the reported shunt resistance.
    FakeDevice::Script shuntScript(const std::string &board, int8_t signedShunt, float unshunted, float shunted,
                                   float reported) {
        // Byte 0, the signed shunt byte, byte 1, then the float 350.
        const std::string settings = u8(0) + u8(static_cast<uint8_t>(signedShunt)) + u8(1) + f32(350);
        // Expects the C request for one entry with these settings. It answers with the reported
        // resistance, the two ratios, and a zero 16-bit and 32-bit word, then answers the status
        // query.
        return cp()
            .expect("C" + u8(1) + u8(13) + u8(1) + u16(1) + entry(board, 1) + u8(0) + settings)
            .send(f32(reported) + f32(unshunted) + f32(shunted) + u16(0) + u32(0))
            .expect("?")
            .send(statusBlock(0));
    }
    // Builds a one-channel list and its card and device sets, runs GetBridgeCalShunt, then frees
    // the sets before the list that built them.
    int runShunt(Chan *c, ShuntStepResult *r, ShuntLoopLog *report = nullptr) {
        _ptrList *list = nullptr;
        PtrListAdd(&list, &c->c);
        TSpeKIVCardDevSet set{};
        CreateCardDevLists(list, &set);
        const int result = CHN(GetBridgeCalShunt)(c->rec.data(), g.get(), &set, r, 1, 0, 1, report);
        FreeCardDevLists(&set);
        PtrListDest(&list);
        return result;
    }

    FakeDevice device;
    // Clock that steps together with the fake device.
    SteppedClock clock{&device};
};

// The measured shunt span is checked against the span the bridge should give. Both cases with a
// span are accepted; a zero span is refused with a message in the report.
TEST_F(Cal, ShuntSpanOfAQuarterBridgeAgainstItsIdealSpan) {
    // X = -10 x 0.5 x 350 / (350 + 2 x 100000) = -0.00873 V; a measured span equal to it
    // deviates by 0 %.
    const double x = -10.0 * 0.5 * 350.0 / (350.0 + 200000.0);
    const struct {
        int target;
        int8_t sent;
        float spanRatio;
        int accepted;
    } cases[] = {
        {0, 2, static_cast<float>(x / 10.0), 1},
        {1, -2, static_cast<float>(-x / 10.0), 1}, // UpScale: negated shunt, flipped span
        {0, 2, 0.0f, 0},                           // a zero span is refused
    };
    // Target 0 sends shunt byte +2. Target 1 sends -2, with the span of the opposite sign.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.target);
        // Clears the host records so no case sees another case's hooks or messages.
        host.clearRecords();
        Chan *c = quarter("Q1", "BRG1.c01", k.target);
        c->gen()->XdcrType = 118;
        device.add(shuntScript("BRG1", k.sent, 0.001f, 0.001f + k.spanRatio, 100000.0f));
        ASSERT_EQ(ControlLinkOpen(g.get(), 1), 1);
        ShuntStepResult r{};
        r.ShuntNumber = 2;
        r.ShuntEngValue = -436;
        r.Channel = &c->c;
        MemFile report;
        std::vector<ShuntLoopStat> stats(1);
        // Report file plus one statistics slot, filled for accepted channels.
        ShuntLoopLog rep{report.file(), stats.data()};
        EXPECT_EQ(runShunt(c, &r, &rep), 1);
        ControlLinkClose(g.get());
        EXPECT_EQ(r.Accepted, k.accepted);
        // The unshunted ratio 0.001 times 10 V of excitation is 0.01 V.
        EXPECT_NEAR(r.ZeroSignal, 0.01f, 1e-6);
        // ShuntSignal is the difference between the readings times the excitation: (0.001 + s -
        // 0.001) x 10 = 10s, where s is the span ratio.
        EXPECT_NEAR(r.ShuntSignal, k.spanRatio * 10.0f, 1e-6);
        EXPECT_EQ(r.SignalFactor, 1.0f);
        if (k.accepted) {
            EXPECT_EQ(stats[0].Count, 1);
            // The measured span equals the ideal span, so the summed deviation is about 0 %.
            EXPECT_NEAR(stats[0].Sum, 0.0, 0.01);
            EXPECT_STREQ(stats[0].ConnID, "BRG1.c01");
            EXPECT_EQ(report.text(), ""); // within ShuntDevPercent
        } else {
            EXPECT_NE(report.text().find("TEXT_ZERO_SHUNT_SPAN"), std::string::npos) << report.text();
        }
    }
}

// The device cuts the connection after it receives the shunt request, which is the same request
// shuntScript makes for target 0. The step returns 0 and leaves the result fields as they were.
TEST_F(Cal, LinkFailureOfTheShuntStepLeavesNoResult) {
    Chan *c = quarter("Q1", "BRG1.c01", 0);
    device.add(cp()
                   .expect("C" + u8(1) + u8(13) + u8(1) + u16(1) + entry("BRG1", 1) + u8(0) + u8(0) + u8(2) + u8(1) +
                           f32(350))
                   .cut());
    ASSERT_EQ(ControlLinkOpen(g.get(), 1), 1);
    ShuntStepResult r{};
    r.ShuntNumber = 2;
    // Preset, to show that a failed step does not write ZeroSignal.
    r.ZeroSignal = 42;
    r.Channel = &c->c;
    EXPECT_EQ(runShunt(c, &r), 0);
    EXPECT_EQ(r.ZeroSignal, 42.0f);
    EXPECT_EQ(r.Accepted, 0);
}

// A calibration run whose device drops the connection right after it opens. The run fails and
// leaves the calibration fields and the date untouched.
TEST_F(Cal, RunThatCannotReachTheDeviceChangesNothing) {
    Chan *c = quarter("Q1", "BRG1.c01", 0);
    auto *r = c->x<_bridgexdcr>();
    // Filled-in steps, slope and date that a successful run would change.
    r->Gen.Step[0] = {5, 0, 0};
    r->Gen.Step[1] = {8, -436, 0};
    r->Gen.CalSlope = 3;
    snprintf(c->c.CalDate, sizeof c->c.CalDate, "01/02/26");
    const _genxdcr before = r->Gen;
    _netnode node{};
    snprintf(node.NodeName, sizeof node.NodeName, "127.0.0.1");
    node.ConnectTimeout = 1;
    node.SockBufsize = 61440;
    // The node is opened by the run itself; the device takes the connection and closes it.
    NetNodeClose(g.get());
    device.add(cp().cut());
    EXPECT_EQ(CHN(BridgeCalRun)(CalRunRequest{&c->c, &node, 0, r, 0, 100000, 1, 1}), 0);
    // Byte-for-byte comparison of the whole calibration record.
    EXPECT_EQ(memcmp(&before, &r->Gen, sizeof before), 0);
    EXPECT_STREQ(c->c.CalDate, "01/02/26");
    // No message produced during the failed run reports the link as in use.
    for (const std::string &t : texts())
        EXPECT_EQ(t.find("TEXT_COM_INUSE"), std::string::npos) << t;
}

} // namespace

namespace {

// Six low-level channels share two boards, so no pass shunts two channels of the same board; five
// of the six steps are accepted.
TEST_F(Cal, LowLevelShuntPassesNeverShuntTwoChannelsOfABoard) {
    // Four channels on LA, two on LB: four passes, the fixed range refuses 45 mV.
    std::vector<Chan *> chans;
    for (const char *conn : {"LA.c01", "LA.c02", "LA.c03", "LA.c04", "LB.c01", "LB.c02"}) {
        // The connector is also used as the channel's ID.
        Chan *c = add("XDMS_LOLEV", 102, sizeof(_lolevxdcr), conn, conn);
        auto *r = c->x<_lolevxdcr>();
        r->Excitation = 10;
        r->ExcitProportional = 1;
        r->BridgeType = 1;
        r->BridgeResist = 350;
        r->SixWireShunt = 1;
        chans.push_back(c);
    }
    // Device reply with the float 80000, then the unshunted ratio, and a shunted ratio 0.0002
    // below it.
    const auto reply = [](float unshunted) {
        return f32(80000) + f32(unshunted) + f32(unshunted - 0.0002f) + u16(0) + u32(0);
    };
    // Byte bit, byte 4, byte 1, then the float 350.
    const auto setting = [](int bit) { return u8(static_cast<uint8_t>(bit)) + u8(4) + u8(1) + f32(350); };
    FakeDevice::Script s = cp();
    // Pass 1 and 2: one channel of each board; pass 3 and 4: LA only.
    for (int k = 0; k < 2; ++k)
        s.expect("C" + u8(2) + u8(3) + u8(2) + u16(2) + entry("LA", 1u << (4 + k)) + entry("LB", 1u << (4 + k)) + u8(0) +
                 setting(4 + k) + setting(4 + k))
            .send(reply(0.001f) + reply(0.001f))
            .expect("?")
            .send(statusBlock(0));
    // LB has only two channels, so the third and fourth passes carry LA alone. The third pass
    // reads 0.0045, which is 45 mV at 10 V, and is the step that is refused.
    s.expect("C" + u8(2) + u8(3) + u8(1) + u16(1) + entry("LA", 1u << 6) + u8(0) + setting(6))
        .send(reply(0.0045f))
        .expect("?")
        .send(statusBlock(0));
    s.expect("C" + u8(2) + u8(3) + u8(1) + u16(1) + entry("LA", 1u << 7) + u8(0) + setting(7))
        .send(reply(0.001f))
        .expect("?")
        .send(statusBlock(0));
    device.add(s);
    ASSERT_EQ(ControlLinkOpen(g.get(), 1), 1);
    _ptrList *list = nullptr;
    for (Chan *c : chans)
        PtrListAdd(&list, &c->c);
    TSpeKIVCardDevSet set{};
    CreateCardDevLists(list, &set);
    std::vector<LoLevShuntStep> steps(6);
    for (auto &st : steps)
        st.ShuntNumber = 4;
    MemFile report;
    std::vector<ShuntLoopStat> stats(6);
    ShuntLoopLog rep{report.file(), stats.data()};
    EXPECT_EQ(CHN(GetLoLevCalShunt)(chans[0]->rec.data(), g.get(), &set, steps.data(), 0, 1, 2, 1, &rep), 1);
    FreeCardDevLists(&set);
    PtrListDest(&list);
    ControlLinkClose(g.get());
    int accepted = 0;
    for (auto &st : steps)
        accepted += st.Accepted;
    // Six steps, with the 45 mV one refused.
    EXPECT_EQ(accepted, 5);
    EXPECT_NE(report.text().find("TEXT_BAD_SHUNT_VOLTAGE"), std::string::npos) << report.text();
    // The refusal goes only to the report; no notice is shown.
    EXPECT_EQ(host.notices().size(), 0u);
}

} // namespace

namespace {

// A span read from two external readings, with a prompt before each. Cancel at either prompt, two
// equal readings, or a reading without a value ends with 0.
TEST_F(Cal, ExternalSpanReadingsPromptsAndRefusals) {
    const std::string request = "V" + u8(13) + u8(2) + u8(1) + entry("BRG1", 1) + u8(0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        std::deque<int> answers;
        std::vector<float> replies; // one per reading that reaches the device
        int result;
        float span;
        const char *message;
    } cases[] = {
        {{1, 1}, {0.001f, 0.003f}, 1, 0.01f, nullptr}, // ratios times 5 V
        {{2}, {}, 0, 0, nullptr},                        // Cancel at the first prompt
        {{1, 2}, {0.001f}, 0, 0, nullptr},               // Cancel at the second
        {{1, 1}, {0.002f, 0.002f}, 0, 0, "TEXT_SIGVAL_EQUAL"},
        {{1}, {nan}, 0, 0, nullptr}, // no value: the reading fails
    };
    for (const auto &k : cases) {
        // Trace value: prompts x 10 + readings.
        SCOPED_TRACE(k.answers.size() * 10 + k.replies.size());
        host.clearRecords();
        Chan *c = quarter("Q1", "BRG1.c01", 0);
        c->x<_bridgexdcr>()->Excitation = 5;
        FakeDevice::Script s = cp();
        // One V request per reading that reaches the device. A NaN reply is not followed by a
        // status query.
        for (size_t i = 0; i < k.replies.size(); ++i) {
            s.expect(request).send(f32(k.replies[i]));
            if (!std::isnan(k.replies[i]))
                s.expect("?").send(statusBlock(0));
        }
        device.add(s);
        ASSERT_EQ(ControlLinkOpen(g.get(), 1), 1);
        // Answer 1 goes on at a prompt; answer 2 cancels.
        host.scriptAnswers(k.answers);
        // Preset; checked only when the read succeeds.
        float span = -1;
        EXPECT_EQ(CHN(GetBridgeCalSpan)(g.get(), &c->c, 100, &span), k.result);
        if (k.result == 1) {
            EXPECT_NEAR(span, k.span, 1e-6);
        }
        if (k.message != nullptr) {
            EXPECT_NE(texts().back().find(k.message), std::string::npos);
        }
        ControlLinkClose(g.get());
        int open = 0, seen = 0;
        // Each reading opens a wait message and closes it with an Exit hook. The open count must
        // never go below 0 and must end at 0.
        for (const auto &h : host.hookCalls()) {
            if (h.hook.find("WaitMsg") == std::string::npos)
                continue;
            ++seen;
            open += h.hook.find("Exit") != std::string::npos ? -1 : 1;
            EXPECT_GE(open, 0);
        }
        EXPECT_EQ(open, 0) << "wait messages opened and closed in pairs";
        EXPECT_EQ(seen, 2 * static_cast<int>(k.replies.size()));
    }
}

} // namespace

namespace {

// Five floats: lo, hi, slope, then the intercept twice.
std::string ablock(float lo, float hi, float slope, float icpt) {
    return f32(lo) + f32(hi) + f32(slope) + f32(icpt) + f32(icpt);
}

// Zero adjustment of two bridge channels. Each intercept is moved so its reading maps to the
// target, and each date gets a single trailing "~".
TEST_F(Cal, ZeroAdjustmentMovesTheInterceptsAndMarksTheDatesOnce) {
    snprintf(g->Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s", CHAN_FILTER_INSTALL);
    snprintf(g->Paths[QEM_PATH_RESINI], QEM_PATH_LEN, "%s/QemMSRes.ini", CHAN_FILTER_INSTALL);
    int code = -1;
    // Loads the filter sets that GetHLSCalFilterParms looks up.
    ASSERT_EQ(LoadQEMFilterSets(g.get(), &code, 1), 1) << code;
    Chan *a = quarter("Z1", "BRG1.c01", 0);
    Chan *b = quarter("Z2", "BRG1.c02", 0);
    // The second date already ends with "~"; after the run it still has only one.
    const char *dates[] = {"01/02/26", "01/03/26~"};
    int i = 0;
    for (Chan *c : {a, b}) {
        // Slope 2 and intercept 1, which the worked values below start from.
        c->x<_bridgexdcr>()->ExcitProportional = 0;
        c->gen()->CalSlope = 2;
        c->gen()->CalIntercept = 1;
        snprintf(c->c.CalDate, sizeof c->c.CalDate, "%s", dates[i++]);
    }
    // The calibration filter's blocks, as the preparation sends them.
    void *sel = nullptr;
    float calRate = 0;
    // Builds the same 440-byte channel blocks the run will send, so the script can expect them
    // exactly.
    ASSERT_EQ(CHN(GetHLSCalFilterParms)(QEM_MAIN_WND, 100000, g.get(), "Z1", &calRate, &sel), 1);
    std::string blocks;
    for (Chan *c : {a, b}) {
        std::string x(440, '\0');
        CHN(BridgeXdcrConstruct)(&c->c, c->rec.data(), 100000, calRate, sel, x.data());
        blocks += x;
    }
    const std::string devs = u8(1) + entry("BRG1", 3) + u8(0);
    // Closes the node so the run opens it itself, which starts with the N exchange.
    NetNodeClose(g.get());
    device.add(cp().expect("N" + u8(1)).send([] {
        std::string nv(KIV_NVRAM_SIZE, '\0');
        nv[23] = static_cast<char>(992 & 0xff);
        nv[24] = static_cast<char>(992 >> 8);
        nv.replace(27, 4, u32(10000));
        nv.replace(31, 4, u32(61440));
        return nv;
    }()));
    std::string files;
    for (const char *f : {"bw8a.cof", "bw8b.cof", "hb2.cof", "hb5.cof"})
        files += cstr(f);
    // Filter file listing, ended by an empty string.
    device.add(FakeDevice::Script().open("FileTransfer").expect(u32(0) + "D" + cstr("\\hsfilter\\")).send(files + cstr("")));
    device.add(cp()
                   .expect("T" + u8(13) + u8(2) + devs + blocks)
                   .send(u8(0))
                   .expect("A" + u8(13) + u8(3) + devs + ablock(-10, 10, 1, 0) + ablock(-10, 10, 1, 0))
                   .send(u8(0)));
    // One V request reads both channels: 0.5 for Z1 and -0.25 for Z2.
    device.add(cp().expect("V" + u8(13) + u8(2) + u8(1) + devs.substr(1)).send(f32(0.5f) + f32(-0.25f)).expect("?").send(
        statusBlock(0)));
    _netnode node{};
    snprintf(node.NodeName, sizeof node.NodeName, "127.0.0.1");
    node.ConnectTimeout = 10;
    node.SockBufsize = 61440;
    _ptrList *list = nullptr;
    PtrListAdd(&list, &a->c);
    PtrListAdd(&list, &b->c);
    TSpeKIVCardDevSet set{};
    CreateCardDevLists(list, &set);
    _ptrList *results = nullptr;
    EXPECT_EQ(CHN(BridgeGrpZeroAdj)(ZeroAdjRequest{&set, &node, 0, 1, 10.0f, &results, 100000, 1}), 1)
        << (texts().empty() ? "" : texts().back());
    FreeCardDevLists(&set);
    PtrListDest(&list);
    // New intercept = target - slope x reading.
    EXPECT_EQ(a->gen()->CalIntercept, 9.0f);
    // For Z1, 10 - 2 x 0.5 = 9. For Z2, 10 - 2 x (-0.25) = 10.5.
    EXPECT_EQ(b->gen()->CalIntercept, 10.5f);
    EXPECT_STREQ(a->c.CalDate, "01/02/26~");
    EXPECT_STREQ(b->c.CalDate, "01/03/26~");
    std::vector<float> changes;
    for (_ptrList *e = results; e != nullptr; e = e->next)
        changes.push_back(static_cast<ZeroAdjResult *>(e->data)->Adjustment);
    // Each adjustment is the new intercept less the old one of 1: 9 - 1 = 8 and 10.5 - 1 = 9.5.
    EXPECT_EQ(changes, (std::vector<float>{8.0f, 9.5f}));
    // The results list owns malloc'ed entries, which the caller frees before destroying the list.
    for (_ptrList *e = results; e != nullptr; e = e->next)
        free(e->data);
    PtrListDest(&results);
    FreeQEMFilterSets(g.get());
}

} // namespace

namespace {

// A full calibration run: preparation, filter load, setup, then the shunt step. The shunt span
// then sets the slope and intercept from the two steps.
TEST_F(Cal, PreShuntAndShuntSpanRunOnTheDevice) {
    snprintf(g->Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s", CHAN_FILTER_INSTALL);
    snprintf(g->Paths[QEM_PATH_RESINI], QEM_PATH_LEN, "%s/QemMSRes.ini", CHAN_FILTER_INSTALL);
    int code = -1;
    ASSERT_EQ(LoadQEMFilterSets(g.get(), &code, 1), 1) << code;
    Chan *c = quarter("Q1", "BRG1.c01", 0);
    auto *r = c->x<_bridgexdcr>();
    r->ExcitProportional = 0;
    // Step 0 is the zero point and step 1 the shunt point, with engineering value -436.
    r->Gen.Step[0] = {5, 0, 0};
    r->Gen.Step[1] = {8, -436, 0};
    void *sel = nullptr;
    float calRate = 0;
    ASSERT_EQ(CHN(GetHLSCalFilterParms)(QEM_MAIN_WND, 100000, g.get(), "Q1", &calRate, &sel), 1);
    std::string block(440, '\0');
    CHN(BridgeXdcrConstruct)(&c->c, r, 100000, calRate, sel, block.data());
    const std::string devs = u8(1) + entry("BRG1", 1) + u8(0);
    NetNodeClose(g.get());
    std::string nv(KIV_NVRAM_SIZE, '\0');
    nv[23] = static_cast<char>(992 & 0xff);
    nv[24] = static_cast<char>(992 >> 8);
    nv.replace(27, 4, u32(10000));
    nv.replace(31, 4, u32(61440));
    device.add(cp().expect("N" + u8(1)).send(nv));
    std::string files;
    for (const char *f : {"bw8a.cof", "bw8b.cof", "hb2.cof", "hb5.cof"})
        files += cstr(f);
    device.add(FakeDevice::Script().open("FileTransfer").expect(u32(0) + "D" + cstr("\\hsfilter\\")).send(files + cstr("")));
    device.add(cp()
                   .expect("T" + u8(13) + u8(2) + devs + block)
                   .send(u8(0))
                   .expect("A" + u8(13) + u8(3) + devs + f32(-10) + f32(10) + f32(1) + f32(0) + f32(0))
                   .send(u8(0)));
    const double x = -10.0 * 0.5 * 350.0 / (350.0 + 200000.0);
    // The shunted ratio equals the ideal span divided by 10 V, so the span measured is x.
    device.add(shuntScript("BRG1", 2, 0.001f, static_cast<float>(0.001 + x / 10.0), 100000.0f));
    _netnode node{};
    snprintf(node.NodeName, sizeof node.NodeName, "127.0.0.1");
    node.ConnectTimeout = 10;
    node.SockBufsize = 61440;
    EXPECT_EQ(CHN(BridgeCalRun)(CalRunRequest{&c->c, &node, 0, r, 0, 100000, 1, 1}), 1)
        << (texts().empty() ? "" : texts().back());
    // The zero reading: 0.001 x 10 V = 0.01 V.
    EXPECT_NEAR(r->Gen.Step[0].SigValue, 0.01f, 1e-6);
    EXPECT_NEAR(r->Gen.Step[1].SigValue, static_cast<float>(x), 1e-6);
    // x is about -0.0087347, so the slope is about -436 / -0.0087347 ≈ 49915, and the intercept
    // about -49915 x 0.01 ≈ -499.
    EXPECT_NEAR(r->Gen.CalSlope, -436.0 / x, 1.0);
    EXPECT_NEAR(r->Gen.CalIntercept, -r->Gen.CalSlope * 0.01f, 1.0);
    EXPECT_EQ(r->Gen.CalExpSpan, 436.0f);
    EXPECT_STRNE(c->c.CalDate, "");
    FreeQEMFilterSets(g.get());
}

} // namespace

namespace {

// For each amplifier display function, a node that cannot be reached makes the call return 0, and
// the one wait message it opens is closed again.
TEST_F(Cal, AmplifierDisplayWithoutTheNodeClosesItsWaitMessage) {
    for (const char *prefix : {"XDMS_BRIDGE", "XDMS_LOLEV", "XDMS_HLSS"}) {
        SCOPED_TRACE(prefix);
        host.clearRecords();
        Chan *c = add(prefix, 118, sizeof(_hlssxdcr) + sizeof(_bridgexdcr), "D1", "X1.c01");
        NetNodeClose(g.get());
        device.add(cp().cut());
        _netnode node{};
        snprintf(node.NodeName, sizeof node.NodeName, "127.0.0.1");
        node.ConnectTimeout = 1;
        node.SockBufsize = 61440;
        using Disp = int32_t (*)(_genchan *, _netnode *, long, float);
        // The display function is looked up by its prefix plus "DispAmpl".
        EXPECT_EQ(Host::function<Disp>((std::string(prefix) + "DispAmpl").c_str())(&c->c, &node, 0, 100000), 0);
        int open = 0, seen = 0;
        for (const auto &h : host.hookCalls())
            if (h.hook.find("WaitMsg") != std::string::npos) {
                ++seen;
                open += h.hook.find("Exit") != std::string::npos ? -1 : 1;
            }
        EXPECT_EQ(seen, 2);
        EXPECT_EQ(open, 0);
    }
}

} // namespace

namespace {

// A counter calibration value is the average of the block of samples read between the S and s
// commands. The number of samples requested depends on the channel's rate.
TEST_F(Cal, CounterReadingAveragesTheSamplesOfItsRate) {
    const struct {
        float rate;
        uint32_t samples;
    } cases[] = {{40, 80}, {60, 100}, {0.2f, 1}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.rate);
        Chan *c = add("XDMS_DIGPC", 105, sizeof(_digpcxdcr), "P1", "MPB1.c02", "Node1", k.rate);
        std::string samples;
        for (uint32_t i = 0; i < k.samples; ++i)
            samples += f32(i % 2 ? 3.0f : 2.0f);
        const std::string list = entry("MPB1", 8) + u8(0);
        device.add(cp()
                       .expect("S" + u8(1) + u8(1) + u8(1) + list)
                       .send(u8(0))
                       .expect("B" + u8(1) + cstr("MPB1") + u32(8) + u32(k.samples))
                       .send(samples)
                       .expect("s" + u8(1) + u8(1) + list)
                       .send(u8(0)));
        ASSERT_EQ(ControlLinkOpen(g.get(), 1), 1);
        *static_cast<int32_t *>(Host::find("_GenDigPCCurrentHardSource")) = 1;
        float v = 0;
        EXPECT_EQ(CHN(GetGenDigPCCalValueCurrentHardSource)(g.get(), &c->c, 10, &v, 1), 1);
        EXPECT_FLOAT_EQ(v, k.samples == 1 ? 2.0f : 2.5f);
        ControlLinkClose(g.get());
    }
}

} // namespace

namespace {

// An HLSS reading is scaled when the channel's smart module settings are loaded, and left as it is
// when the smart type is None.
TEST_F(Cal, SmartBridgeReadingsAreScaledByTheModuleExcitation) {
    const struct {
        const char *smart;
        float expect;
    } cases[] = {{"SmartType=Full Bridge\nSmartModSN=FB-D-350-1\nExcitMode=2\nBridge_Resist=350\n", 5.0f},
                 {"SmartType=None\n", 0.5f}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.smart);
        Chan *c = add("XDMS_HLSS", 112, sizeof(_hlssxdcr), "S1", "HSS1.c05");
        const std::string path = tmp + "/s.qem";
        // A one-section profile that the channel's Load function reads for item 0.
        std::ofstream(path) << "[ChanItem_1]\n" << k.smart;
        TQEMReadProfileState *state = nullptr;
        ASSERT_EQ(CreateQEMReadProfiler(0, path.c_str(), 8, &state), 1);
        using Load = int32_t (*)(_genchan *, TQEMReadProfileState *, int32_t);
        ASSERT_EQ(Host::function<Load>("XDMS_HLSSLoad")(&c->c, state, 0), 1);
        DestroyQEMReadProfiler(state);
        device.add(cp()
                       .expect("V" + u8(9) + u8(2) + u8(1) + cstr("HSS1") + u32(1u << 4) + std::string(28, '\0') + u8(0))
                       .send(f32(0.5f))
                       .expect("?")
                       .send(statusBlock(0)));
        ASSERT_EQ(ControlLinkOpen(g.get(), 1), 1);
        float v = 0;
        EXPECT_EQ(CHN(GetHlssCalValue)(g.get(), &c->c, 1, &v, 1), 1);
        EXPECT_FLOAT_EQ(v, k.expect);
        ControlLinkClose(g.get());
        // The smart parameters that the load attached are freed and the pointer cleared before the
        // next case adds its channel.
        free(c->x<_hlssxdcr>()->SmartParms);
        c->x<_hlssxdcr>()->SmartParms = nullptr;
    }
}

} // namespace
