// Preparation of the filtered analog kinds, the virtual kinds and whole card device sets
// against the fake device on the types' own block builders: the filter copies before the
// control session, the calibration filters and rate, the centre flag, the excitation
// scaling of the slope and the read back; virtual blocks read back from the device, the
// CAT PCM range and the order of the kinds.
#include "filtprep_fixture.h"

#include <array>
#include <cmath>
#include <deque>

namespace {

using namespace filtprep;

TEST_F(FiltPrep, BridgeFiltersCopiedOncePerSelectionAndCentred) {
    Chan *a = bridge("B1", "BR1.c01");
    Chan *b = bridge("B2", "BR1.c02");
    Chan *c = bridge("B3", "BR1.c03");
    Chan *d = bridge("B4", "BR1.c04", 100.0f);
    // Excitation scaling on one: the identity slope times the excitation.
    d->x<_bridgexdcr>()->Excitation = 5.0f;
    d->x<_bridgexdcr>()->ExcitProportional = 1;
    copyHs();
    copyHs();
    const std::string devs = u8(1) + dev("BR1", {0xF}) + u8(0);
    FakeDevice::Script s = cp();
    s.expect("T" + u8(13) + u8(2) + devs + xblock(a, 1000, false) + xblock(b, 1000, false) + xblock(c, 1000, false) +
             xblock(d, 1000, false))
        .send(u8(0));
    s.expect("A" + u8(13) + u8(2) + devs + ablock(-10, 10, 1, 0) + ablock(-10, 10, 1, 0) + ablock(-10, 10, 1, 0) +
             ablock(-10, 10, 5, 0))
        .send(u8(0));
    device.add(s);
    TSpeKIVCardDevSet st = set({a, b, c, d});
    EXPECT_EQ(CHN(PrepGrpBridgeXdcr)(&st, 1, 100000, 1, 0, nullptr), 1);
    FreeCardDevLists(&st);
    ASSERT_TRUE(device.wait_sessions(3));
    EXPECT_EQ(sessionsOf("FileTransfer"), 2u);
    EXPECT_TRUE(host.notices().empty());
}

TEST_F(FiltPrep, BridgeCalibrationModeScalingAndReadBack) {
    Chan *a = bridge("B1", "BR1.c01");
    Chan *b = bridge("B2", "BR1.c02");
    Chan *c = bridge("B3", "BR1.c03");
    // Calibrated and scaled: its slope times 5, its intercept and full scale.
    a->x<_bridgexdcr>()->Excitation = 5.0f;
    a->x<_bridgexdcr>()->ExcitProportional = 1;
    a->gen()->CalSlope = 2.0f;
    a->gen()->CalIntercept = 1.0f;
    snprintf(a->c.CalDate, sizeof a->c.CalDate, "12/01/26");
    copyHs(); // the first channel's calibration filter only
    const std::string devs = u8(1) + dev("BR1", {7}) + u8(0);
    std::string back;
    for (float v : {4.9f, 5.1f, 0.0f}) {
        std::string blk(436, 'x');
        back += blk + f32(v);
    }
    FakeDevice::Script s = cp();
    s.expect("T" + u8(13) + u8(2) + devs + xblock(a, 100, true) + xblock(b, 100, true) + xblock(c, 100, true))
        .send(u8(0));
    s.expect("A" + u8(13) + u8(3) + devs + ablock(0, 100, 10, 1) + ablock(-10, 10, 1, 0) + ablock(-10, 10, 1, 0))
        .send(u8(0));
    s.expect("T" + u8(13) + u8(1) + devs).send(back);
    device.add(s);
    float actual[3] = {-1, -1, -1};
    TSpeKIVCardDevSet st = set({a, b, c});
    EXPECT_EQ(CHN(PrepGrpBridgeXdcr)(&st, 0, 100000, 1, 1, actual), 1);
    FreeCardDevLists(&st);
    EXPECT_FLOAT_EQ(actual[0], 4.9f);
    EXPECT_FLOAT_EQ(actual[1], 5.1f);
    EXPECT_FLOAT_EQ(actual[2], 0.0f);
    ASSERT_TRUE(device.wait_sessions(2));
    EXPECT_EQ(sessionsOf("FileTransfer"), 1u);
}

TEST_F(FiltPrep, SmartModuleCalibrationRateOfTheLastLookup) {
    std::vector<Chan *> list;
    for (int i = 1; i <= 4; ++i) {
        const std::string id = "S" + std::to_string(i);
        const std::string conn = "HSS1.c0" + std::to_string(i);
        list.push_back(add("XDMS_HLSS", 112, sizeof(_hlssxdcr), id.c_str(), conn.c_str(), "Node1", 1000));
    }
    copyHs();
    const std::string devs = u8(1) + dev("HSS1", {0xF}) + u8(0);
    FakeDevice::Script s = cp();
    std::string xs, as;
    for (Chan *c : list) xs += xblock(c, 100, true);
    float lo = 0, hi = 0;
    CHN(HlssGetSigLimits)(0, 0, &lo, &hi);
    for (int i = 1; i <= 4; ++i) as += ablock(lo, hi, 1, 0, 0);
    s.expect("T" + u8(9) + u8(2) + devs + xs).send(u8(0));
    s.expect("A" + u8(9) + u8(2) + devs + as).send(u8(0));
    device.add(s);
    TSpeKIVCardDevSet st = set(list);
    EXPECT_EQ(CHN(PrepGrpHlssXdcr)(&st, 1, 100000, 1, 1, nullptr), 1);
    FreeCardDevLists(&st);
    ASSERT_TRUE(device.wait_sessions(2));
}

TEST_F(FiltPrep, LowLevelOwnFiltersWithoutDefaultCalibrationFilters) {
    g->UseDefaultLLBCalFilters = 0;
    Chan *a = lolev("L1", "LL1.c01");
    Chan *b = lolev("L2", "LL1.c02", 1000, 100);
    copyS();
    copyS();
    // Channels .c01 and .c02 are bits 4 and 5 of the board's mask.
    const std::string devs = u8(1) + dev("LL1", {0x30}) + u8(0);
    FakeDevice::Script s = cp();
    s.expect("T" + u8(3) + u8(2) + devs + xblock(a, 1000, false) + xblock(b, 1000, false)).send(u8(0));
    s.expect("A" + u8(3) + u8(3) + devs + ablock(-10, 10, 1, 0) + ablock(-10, 10, 1, 0)).send(u8(0));
    device.add(s);
    TSpeKIVCardDevSet st = set({a, b});
    EXPECT_EQ(CHN(PrepGrpLoLevXdcr)(&st, 1, 100000, 1, 1, nullptr), 1);
    FreeCardDevLists(&st);
    ASSERT_TRUE(device.wait_sessions(3));
    EXPECT_EQ(sessionsOf("FileTransfer"), 2u);
}

TEST_F(FiltPrep, LowLevelDefaultCalibrationFilters) {
    Chan *a = lolev("L1", "LL1.c01");
    Chan *b = lolev("L2", "LL1.c02", 1000, 100);
    copyS(); // the first channel's calibration filter only
    const std::string devs = u8(1) + dev("LL1", {0x30}) + u8(0);
    float calRate = 0;
    void *stages = nullptr;
    ASSERT_EQ(CHN(GetLLBCalFilterParms)(QEM_MAIN_WND, 100000, g.get(), "L1", &calRate, &stages), 1);
    FakeDevice::Script s = cp();
    s.expect("T" + u8(3) + u8(2) + devs + xblock(a, calRate, true) + xblock(b, calRate, true)).send(u8(0));
    s.expect("A" + u8(3) + u8(3) + devs + ablock(-10, 10, 1, 0) + ablock(-10, 10, 1, 0)).send(u8(0));
    device.add(s);
    TSpeKIVCardDevSet st = set({a, b});
    EXPECT_EQ(CHN(PrepGrpLoLevXdcr)(&st, 1, 100000, 1, 1, nullptr), 1);
    FreeCardDevLists(&st);
    ASSERT_TRUE(device.wait_sessions(2));
    EXPECT_EQ(sessionsOf("FileTransfer"), 1u);
}

TEST_F(FiltPrep, FailedFilterCopySendsNothing) {
    Chan *a = bridge("B1", "BR1.c01");
    device.add(FakeDevice::Script().open("FileTransfer").expect(u32(0) + "D" + cstr("\\hsfilter\\")).cut());
    EXPECT_EQ(CHN(PrepBridgeXdcr)(&a->c, 1, 100000, 1, 0, nullptr), 0);
    ASSERT_TRUE(device.wait_sessions(1));
    EXPECT_EQ(sessionsOf("ControlPanel"), 0u);
    EXPECT_EQ(device.sessions().size(), 1u);
}

TEST_F(FiltPrep, FailuresBeforeTheControlSession) {
    // No boards of the kind: the internal error with the operation's name.
    TSpeKIVCardDevSet empty{};
    EXPECT_EQ(CHN(PrepGrpLoLevXdcr)(&empty, 1, 100000, 1, 0, nullptr), 0);
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_EQ(texts()[0], M("TEXT_QEM_INTERNAL_ERROR", "QEM Internal Error : Call to [PrepGrpLoLevXdcr] with card "
                                                       "count = 0!"));
    // A filter that no table has: nothing is sent.
    Chan *a = bridge("B1", "BR1.c01", 333.0f);
    float actual[1] = {7.0f};
    EXPECT_EQ(CHN(PrepBridgeXdcr)(&a->c, 1, 100000, 1, 0, actual), 0);
    EXPECT_EQ(actual[0], 7.0f);
    EXPECT_EQ(texts().size(), 2u);
    EXPECT_TRUE(device.sessions().empty());
}

TEST_F(FiltPrep, VirtualBlocksFromTheDeviceWhenChecksAreSkipped) {
    Chan *p = add("XDMS_CATPCM", 108, sizeof(_genvirtxdcr), "P1", "CP1.v01", "Node1", 100);
    p->x<_genvirtxdcr>()->SrcDataBitLength = 12;
    // The type's own amplifier block over the source's 12 bits.
    std::string amp(28, '\0');
    ASSERT_EQ(CHN(GenVirtAmplConstruct)(&p->c, 0, 4095, 1, 0, amp.data()), 1);
    const std::string devs = u8(1) + dev("CP1", {1}) + u8(0);
    std::string fromDevice(KIV_GENVIRT_XDCR_SIZE, 'v');
    FakeDevice::Script s = cp();
    s.expect("T" + u8(6) + u8(1) + devs).send(fromDevice);
    s.expect("T" + u8(6) + u8(2) + devs + fromDevice).send(u8(0));
    s.expect("A" + u8(6) + u8(2) + devs + amp).send(u8(0));
    device.add(s);
    EXPECT_EQ(CHN(PrepGenVirtXdcr)(&p->c, 0, 100000, 1), 1);
    // No constructor and no override message: the device's own block went back (the
    // script holds the bytes).
    ASSERT_TRUE(device.wait_sessions(1));
    EXPECT_TRUE(host.notices().empty());
}

TEST_F(FiltPrep, WholeSetInKindOrderStopsAtTheFirstFailure) {
    // Nothing at all: success without a session.
    TSpeKIVCardDevSet none{};
    EXPECT_EQ(CHN(PrepMiStXdcrs)(&none, 1, 100000, 1, 0, nullptr, nullptr, nullptr), 1);
    EXPECT_TRUE(device.sessions().empty());

    // The bridge after the high level; its filter lookup fails, the high level stays sent.
    Chan *b = bridge("B1", "BR1.c01", 333.0f);
    Chan *h = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H1", "HLB1.c01", "Node1", 1000);
    std::string hx(KIV_HILEV_XDCR_SIZE, '\0');
    ASSERT_EQ(CHN(HiLevXdcrConstruct)(&h->c, h->rec.data(), 100, hx.data()), 1);
    const std::string devs = u8(1) + dev("HLB1", {1}) + u8(0);
    FakeDevice::Script s = cp();
    s.expect("T" + u8(2) + u8(2) + devs + hx).send(u8(0));
    s.expect("A" + u8(2) + u8(2) + devs + ablock(-10, 10, 1, 0, 0)).send(u8(0));
    device.add(s);
    TSpeKIVCardDevSet st = set({b, h});
    EXPECT_EQ(CHN(PrepMiStXdcrs)(&st, 1, 100000, 1, 0, nullptr, nullptr, nullptr), 0);
    FreeCardDevLists(&st);
    ASSERT_TRUE(device.wait_sessions(1));
    EXPECT_TRUE(device.sessions()[0].finished);
    // The high level's blocks went first; no bridge block followed.
    EXPECT_EQ(device.sessions().size(), 1u);
    EXPECT_EQ(device.sessions()[0].received.find("T" + u8(13)), std::string::npos);
    // The bridge's own lookup failed: its message is the last.
    ASSERT_FALSE(texts().empty());
    EXPECT_NE(texts().back().find("TEXT_BADFILTERPARMS"), std::string::npos) << texts().back();
}

} // namespace

// ---- group shunt calibration of the bridges on their own type ----

namespace {

using namespace filtprep;

class GroupShuntReal : public FiltPrep {
protected:
    void SetUp() override {
        FiltPrep::SetUp();
        UsePreferenceNode(g.get());
        host.setStrict(true);
    }
    void TearDown() override {
        EXPECT_TRUE(host.unscripted().empty()) << (host.unscripted().empty() ? "" : host.unscripted()[0].text);
        FiltPrep::TearDown();
    }
    // A quarter bridge of 350 ohms at 10 V, six-wire, with PreShunt Value 0 and
    // "100 KOhm Span" 1000.
    Chan *shunted(const char *id, const char *conn) {
        Chan *c = bridge(id, conn);
        auto *r = c->x<_bridgexdcr>();
        r->Excitation = 10;
        r->ExcitProportional = 1;
        r->BridgeType = 3;
        r->BridgeResist = 350;
        r->SixWireShunt = 1;
        r->GageFactor = 2;
        r->BridgeFactor = 1;
        c->gen()->CalSteps = 2;
        c->gen()->Step[0] = _calstep{5, 0.0f, 0.0f};
        c->gen()->Step[1] = _calstep{8, 1000.0f, 0.0f};
        return c;
    }
    // The ideal span of such a bridge with the 100 kOhm shunt: what a measured span must
    // match to deviate by 0 %.
    static double idealSpan() { return -10.0 * 0.5 * 350.0 / (350.0 + 200000.0); }
    // The bridge preparation of the calibration (filter copy, blocks), then the control
    // session of the shunt measurement: per channel the unshunted and shunted readings (in
    // ratios of the excitation) with the reported shunt resistance.
    void bridgePrep(const std::vector<Chan *> &chans, uint32_t mask, const std::vector<std::pair<float, float>> &reads) {
        ScriptNodeOpen(device);
        copyHs();
        const std::string devs = u8(1) + dev("BR1", {mask}) + u8(0);
        std::string x, a;
        for (Chan *c : chans) {
            x += xblock(c, 100, true);
            a += ablock(-10, 10, 10, 0); // in ratios of the 10 V excitation
        }
        device.add(cp().expect("T" + u8(13) + u8(2) + devs + x).send(u8(0)).expect("A" + u8(13) + u8(3) + devs + a).send(
            u8(0)));
        std::string settings, reply;
        uint8_t index = 0;
        for (const auto &[unshunted, shunted] : reads) {
            // The channel's index on the board, shunt 2, six-wire, the bridge's 350 ohms.
            settings += u8(index++) + u8(2) + u8(1) + f32(350);
            reply += f32(100000) + f32(unshunted) + f32(shunted) + u16(0) + u32(0);
        }
        device.add(cp()
                       .expect("C" + u8(1) + u8(13) + u8(1) + u16(static_cast<uint16_t>(reads.size())) + dev("BR1", {mask}) +
                               u8(0) + settings)
                       .send(reply)
                       .expect("?")
                       .send(StatusBlock()));
    }
    _ptrList *list(std::vector<Chan *> cs) {
        _ptrList *l = nullptr;
        for (Chan *c : cs) PtrListAdd(&l, &c->c);
        return l;
    }
    std::deque<std::array<char, 256>> specs;
};

// The shunt as a check: zero reading 0.001 V and the ideal span, 1000 over the PreShunt 0;
// the item whose span is 0 is refused by the type and gives no record; both blocks and
// dates come back as they were.
TEST_F(GroupShuntReal, CheckKeepsOnlyAcceptedItemsAndRestores) {
    Chan *a = shunted("B1", "BR1.c01");
    Chan *b = shunted("B2", "BR1.c02");
    b->gen()->CalSlope = 9.0f;
    snprintf(b->c.CalDate, sizeof b->c.CalDate, "03/03/26");
    const float u = 0.0001f, span = static_cast<float>(idealSpan() / 10.0);
    bridgePrep({a, b}, 3, {{u, u + span}, {u, u}});
    _ptrList *l = list({a, b});
    _ptrList *records = nullptr;
    // Without the plan's flag the type asks before it measures.
    host.scriptAnswers({1});
    EXPECT_EQ(CHN(_TAPI_GroupCal_CheckClass)(12, 22, 2, l, nullptr, -1, 0, &records, 100000, 1, nullptr), 1);
    ASSERT_FALSE(texts().empty());
    EXPECT_EQ(texts()[0].rfind("<[[TEXT_INTERNAL_CAL_XDCRS]]>Ready to perform internal shunt calibration on 2 ", 0), 0u)
        << texts()[0];
    PtrListDest(&l);
    ASSERT_NE(records, nullptr);
    ASSERT_EQ(records->next, nullptr);
    auto *r = static_cast<GroupCalCheckRecord *>(records->data);
    EXPECT_EQ(r->Channel, &a->c);
    const double s = ((u + span) - u) * 10.0;
    EXPECT_NEAR(r->Slope, 1000.0 / s, 1e-3 * std::fabs(1000.0 / s));
    EXPECT_NEAR(r->Intercept, -(1000.0 / s) * u * 10.0, 1e-3 * std::fabs(1000.0 / s) * u * 10.0);
    free(r);
    PtrListDest(&records);
    EXPECT_EQ(a->c.CalDate[0], '\0');
    EXPECT_EQ(a->gen()->CalSlope, 0.0f);
    EXPECT_FLOAT_EQ(b->gen()->CalSlope, 9.0f);
    EXPECT_STREQ(b->c.CalDate, "03/03/26");
    // The refused item is told by its name.
    ASSERT_FALSE(texts().empty());
    EXPECT_NE(texts().back().find("TEXT_ZERO_SHUNT_SPAN"), std::string::npos) << texts().back();
    EXPECT_NE(texts().back().find("B2"), std::string::npos) << texts().back();
    ASSERT_TRUE(device.wait_sessions(4));
}

// With the plan's flag the type asks nothing; the first item's span of 0 gives no finite
// slope: the type refuses that channel alone, by its name, and it keeps its calibration,
// while the next item still gets its record.
TEST_F(GroupShuntReal, ZeroSpanSignalRejectsThatChannel) {
    Chan *a = shunted("B1", "BR1.c01");
    Chan *b = shunted("B2", "BR1.c02");
    a->gen()->CalSlope = 4.0f;
    snprintf(a->c.CalDate, sizeof a->c.CalDate, "02/02/26");
    const float u = 0.0002f, span = static_cast<float>(idealSpan() / 10.0);
    bridgePrep({a, b}, 3, {{u, u}, {u, u + span}});
    _ptrList *l = list({a, b});
    _ptrList *records = nullptr;
    EXPECT_EQ(CHN(_TAPI_GroupCal_CheckClass)(12, 22, 2, l, nullptr, -1, 1, &records, 100000, 1, nullptr), 1);
    PtrListDest(&l);
    ASSERT_NE(records, nullptr);
    ASSERT_EQ(records->next, nullptr);
    auto *r = static_cast<GroupCalCheckRecord *>(records->data);
    EXPECT_EQ(r->Channel, &b->c);
    const double slope = 1000.0 / (static_cast<double>(span) * 10.0);
    EXPECT_NEAR(r->Slope, slope, 1e-3 * std::fabs(slope));
    free(r);
    PtrListDest(&records);
    EXPECT_FLOAT_EQ(a->gen()->CalSlope, 4.0f);
    EXPECT_STREQ(a->c.CalDate, "02/02/26");
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_NE(texts()[0].find("TEXT_ZERO_SHUNT_SPAN"), std::string::npos) << texts()[0];
    EXPECT_NE(texts()[0].find("B1"), std::string::npos) << texts()[0];
    EXPECT_EQ(texts()[0].find("B2"), std::string::npos) << texts()[0];
    ASSERT_TRUE(device.wait_sessions(4));
}

// A class run stores the items the type accepted; the one it refused keeps what it had.
// The plan was put to the user: the type asks nothing of its own.
TEST_F(GroupShuntReal, PartialAcceptanceIsStored) {
    Chan *a = shunted("B1", "BR1.c01");
    Chan *b = shunted("B2", "BR1.c02");
    b->gen()->CalSlope = 9.0f;
    for (Chan *c : {a, b}) {
        auto &buf = specs.emplace_back();
        snprintf(buf.data(), buf.size(), "%s", "old");
        c->c.SpecText = buf.data();
    }
    const float u = 0.0001f, span = static_cast<float>(idealSpan() / 10.0);
    bridgePrep({a, b}, 3, {{u, u + span}, {u, u}});
    _ptrList *l = list({a, b});
    GroupCalPlan plan{};
    CHN(_TAPI_GroupCal_CountCalClasses)(l, &plan);
    ASSERT_EQ(plan.Count[3], 2);
    host.scriptAnswers({1}); // the ordered plan: OK
    EXPECT_EQ(CHN(_TAPI_GroupCal_DoRunCals)(&plan, nullptr, -1, g.get(), 100000, 1), 1);
    for (auto &p : plan.Channels) PtrListDest(&p);
    PtrListDest(&l);
    char today[16] = "";
    Host::function<void (*)(char *, char *)>("GetCurrDate")(today, nullptr);
    const double s = static_cast<double>(span) * 10.0, slope = 1000.0 / s;
    EXPECT_NEAR(a->gen()->CalSlope, slope, 1e-3 * std::fabs(slope));
    EXPECT_NEAR(a->gen()->CalIntercept, -slope * u * 10.0, 1e-3 * std::fabs(slope * u * 10.0));
    EXPECT_FLOAT_EQ(a->gen()->CalExpSpan, 1000.0f);
    EXPECT_FLOAT_EQ(a->gen()->Step[0].SigValue, u * 10.0f);
    EXPECT_NEAR(a->gen()->Step[1].SigValue, s, 1e-6);
    EXPECT_STREQ(a->c.CalDate, today);
    EXPECT_EQ(std::string(a->c.SpecText).rfind("[", 0), 0u) << a->c.SpecText;
    EXPECT_FLOAT_EQ(b->gen()->CalSlope, 9.0f);
    EXPECT_EQ(b->c.CalDate[0], '\0');
    EXPECT_STREQ(b->c.SpecText, "old");
    for (const auto &t : texts()) EXPECT_EQ(t.find("TEXT_INTERNAL_CAL_XDCR"), std::string::npos) << t;
    ASSERT_TRUE(device.wait_sessions(4));
}

// Scheme 10 first, then the bridge class whose blocks are never acknowledged: the serial
// calibration stays, the high-level class after it never runs.
TEST_F(GroupShuntReal, TimeOutInAShuntClassStopsTheLaterClasses) {
    Chan *d = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "D1", "HLB1.c01", "Node1", 100);
    d->gen()->Step[0] = _calstep{2, 0.0f, 0.0f};
    d->gen()->Step[1] = _calstep{3, 100.0f, 1.0f};
    Chan *b = shunted("B1", "BR1.c01");
    Chan *h = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H1", "HLB1.c02", "Node1", 100);
    h->gen()->Step[0] = _calstep{0, 0.0f, 0.0f};
    h->gen()->Step[1] = _calstep{0, 100.0f, 0.0f};
    // The serial run stores slope 100 (span 100 over 1 V): 0-100 needs 1 V, inside the
    // input range.
    ScriptNodeOpen(device);
    copyHs();
    device.add(cp().expect("T" + u8(13) + u8(2) + u8(1) + dev("BR1", {1}) + u8(0) + xblock(b, 100, true))
                   .stall());
    _ptrList *l = list({d, b, h});
    GroupCalPlan plan{};
    CHN(_TAPI_GroupCal_CountCalClasses)(l, &plan);
    host.scriptAnswers({1}); // the ordered plan: OK
    EXPECT_EQ(CHN(_TAPI_GroupCal_DoRunCals)(&plan, nullptr, -1, g.get(), 100000, 1), 1);
    for (auto &p : plan.Channels) PtrListDest(&p);
    PtrListDest(&l);
    char today[16] = "";
    Host::function<void (*)(char *, char *)>("GetCurrDate")(today, nullptr);
    EXPECT_STREQ(d->c.CalDate, today);
    EXPECT_FLOAT_EQ(d->gen()->CalSlope, 100.0f);
    EXPECT_EQ(b->c.CalDate[0], '\0');
    EXPECT_EQ(h->c.CalDate[0], '\0');
    ASSERT_TRUE(device.wait_sessions(3));
    // No shunt measurement and no high-level reading reached the device.
    for (const auto &session : device.sessions()) {
        EXPECT_EQ(session.received.find("C" + u8(1) + u8(13)), std::string::npos);
        EXPECT_EQ(session.received.find("S" + u8(2)), std::string::npos);
    }
    // One report of the lost acknowledgement; the node and the wait message closed.
    size_t reports = 0;
    for (const auto &n : host.notices()) reports += n.text.find("TEXT_READTIMEOUT") != std::string::npos;
    EXPECT_EQ(reports, 1u);
    EXPECT_EQ(g->CommLink->Network, nullptr);
    int waits = 0;
    for (const auto &c : host.hookCalls())
        waits += c.hook == "InitKIVWaitMsg" ? 1 : c.hook == "ExitKIVWaitMsg" ? -1 : 0;
    EXPECT_EQ(waits, 0);
}

} // namespace
