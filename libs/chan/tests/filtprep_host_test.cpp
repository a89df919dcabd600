// Preparation of the filtered analog kinds, the virtual kinds and whole card device sets
// against the fake device on the types' own block builders: the filter copies before the
// control session, the calibration filters and rate, the centre flag, the excitation
// scaling of the slope and the read back; virtual blocks read back from the device, the
// CAT PCM range and the order of the kinds.
#include "filtprep_fixture.h"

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
