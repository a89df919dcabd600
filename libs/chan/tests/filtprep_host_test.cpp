// Preparation of the filtered analog kinds, the virtual kinds and whole card device sets
// against the fake device (the types' own block builders, doubles for the other kinds): the filter copies before the control
// session, the calibration filters and rate, the centre flag, the excitation scaling of
// the slope and the read back; virtual blocks read back from the device, the CAT PCM
// range and the order of the kinds.
#include <sys/stat.h>

#include "chan_fixture.h"
#include "xdcrdoubles.h"

namespace {

using namespace chantest;

std::string dev(const std::string &id, std::vector<uint32_t> words) {
    words.resize(8, 0);
    std::string s = cstr(id);
    for (uint32_t w : words) s += u32(w);
    return s;
}
std::string ablock(float lo, float hi, float slope, float icpt, int range = -1) {
    std::string b = f32(lo) + f32(hi) + f32(slope) + f32(icpt) + f32(icpt);
    if (range >= 0) b += u32(static_cast<uint32_t>(range));
    return b;
}

class FiltPrep : public ChanTest {
protected:

    void SetUp() override {
        IopSetTestPort(device.port());
        ChanTest::SetUp();
        snprintf(g->Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s", tmp.c_str());
        mkdir((tmp + "/sfilter").c_str(), 0755);
        mkdir((tmp + "/hsfilter").c_str(), 0755);
        write("hsfilter/one.cof", "1 0 1.0\n1.0\n");
        write("hsfilter/half.cof", "2 0 1.0\n0.5\n0.5\n");
        write("sfilter/n.tbl", "None\n1000 y 0 A 1 B 2 C 3 D 4\n");
        write("sfilter/b.tbl", "Butterworth_8P\n100 n 15 A 1 B 2 C 3 D 4\n1000 y 200 A 1 B 2 C 3 D 4\n"
                               "1000 n 100 E 1 F 2 G 3 H 4\n102.4 n 15 A 1 B 2 C 3 D 4\n");
        write("hsfilter/n.tbl", "None\n1000 y n 0\n");
        write("hsfilter/b.tbl", "Butterworth_8P\n100 n n 15 one.cof 1\n102.4 n n 15 one.cof 1\n"
                                "1000 n n 100 one.cof 1\n1000 y n 200 half.cof -2 one.cof 1\n");
        for (auto *v : {&llbStd, &llbPwr, &hlsStd, &hlsPwr}) {
            v->push_back(named("n.tbl"));
            v->push_back(named("b.tbl"));
        }
        g->LLBStdFilters = llbStd.data();
        g->LLBPwrFilters = llbPwr.data();
        g->HLSStdFilters = hlsStd.data();
        g->HLSPwrFilters = hlsPwr.data();
        g->NumLLBStdFilters = g->NumLLBPwrFilters = g->NumHLSStdFilters = g->NumHLSPwrFilters = 2;
        g->UseDefaultLLBCalFilters = 1;
        ASSERT_EQ(CHN(LoadKIVFilters)(g.get()), 1);
        ASSERT_NE(CreateMiStCommObject(g.get()), nullptr);
        g->CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "127.0.0.1", 5000, 61440);
        ASSERT_NE(g->CommLink->Network, nullptr);
        if (doubles())
            Host::function<void (*)(void)>("XdcrDoublesReset")();
    }
    void TearDown() override {
        CloseSubLink(g.get());
        NetNodeClose(g.get());
        FreeMiStCommObject(g.get());
        DestroyNetworkObject();
        g->CommLink = nullptr;
        CHN(DelKIVFilters)(g.get());
        IopSetTestPort(0);
        EXPECT_EQ(device.failures(), "");
        ChanTest::TearDown();
    }
    void write(const std::string &name, const std::string &text) { std::ofstream(tmp + "/" + name) << text; }
    static _filtertable named(const char *file) {
        _filtertable f{};
        snprintf(f.FileName, sizeof f.FileName, "%s", file);
        snprintf(f.IniName, sizeof f.IniName, "Ini %s", file);
        return f;
    }
    // One filter copy: the device's directory already holds every file.
    void copyHs() {
        device.add(FakeDevice::Script()
                       .open("FileTransfer")
                       .expect(u32(0) + "D" + cstr("\\hsfilter\\"))
                       .send(cstr("half.cof") + cstr("one.cof") + cstr("")));
    }
    void copyS() {
        std::string names;
        for (const char *n : {"A", "B", "C", "D", "E", "F", "G", "H"}) names += cstr(n);
        device.add(
            FakeDevice::Script().open("FileTransfer").expect(u32(0) + "D" + cstr("\\sfilter\\")).send(names + cstr("")));
    }
    static FakeDevice::Script cp() { return FakeDevice::Script().open("ControlPanel"); }
    Chan *bridge(const char *id, const char *conn, float breakFreq = 200.0f) {
        Chan *c = add("XDMS_BRIDGE", 118, sizeof(_bridgexdcr), id, conn, "Node1", 1000);
        snprintf(c->x<_bridgexdcr>()->Filter, sizeof c->x<_bridgexdcr>()->Filter, "Butterworth 8P");
        c->x<_bridgexdcr>()->BreakFreq = breakFreq;
        return c;
    }
    Chan *lolev(const char *id, const char *conn, float rate = 1000.0f, float breakFreq = 200.0f) {
        Chan *c = add("XDMS_LOLEV", 102, sizeof(_lolevxdcr), id, conn, "Node1", rate);
        snprintf(c->x<_lolevxdcr>()->Filter, sizeof c->x<_lolevxdcr>()->Filter, "Butterworth 8P");
        c->x<_lolevxdcr>()->BreakFreq = breakFreq;
        return c;
    }
    TSpeKIVCardDevSet set(std::vector<Chan *> list) {
        _ptrList *l = nullptr;
        for (Chan *c : list) PtrListAdd(&l, &c->c);
        TSpeKIVCardDevSet s{};
        CreateCardDevLists(l, &s);
        PtrListDest(&l);
        return s;
    }
    // The block the type's own builder makes for the channel at the rate, with the filter
    // the preparation chooses (the calibration filter in calibration mode).
    std::string xblock(Chan *c, float rate, bool cal) {
        const bool low = c->prefix == "XDMS_LOLEV";
        const char *id = c->c.IDs[0];
        void *sel = nullptr;
        float calRate = 0;
        const char *filter = low ? c->x<_lolevxdcr>()->Filter : c->prefix == "XDMS_BRIDGE" ? c->x<_bridgexdcr>()->Filter
                                                                                            : c->x<_hlssxdcr>()->Filter;
        const float brk = low ? c->x<_lolevxdcr>()->BreakFreq : c->prefix == "XDMS_BRIDGE" ? c->x<_bridgexdcr>()->BreakFreq
                                                                                            : c->x<_hlssxdcr>()->BreakFreq;
        if (cal)
            EXPECT_EQ((low ? CHN(GetLLBCalFilterParms) : CHN(GetHLSCalFilterParms))(QEM_MAIN_WND, 100000, g.get(), id,
                                                                                   &calRate, &sel),
                      1);
        else
            EXPECT_EQ((low ? CHN(GetLLBFilterParms) : CHN(GetHLSFilterParms))(QEM_MAIN_WND, 100000, g.get(), id, filter,
                                                                             c->c.SampleRate, brk, &sel),
                      1);
        std::string b(low ? 152 : c->prefix == "XDMS_BRIDGE" ? 440 : 448, '\0');
        if (low)
            CHN(LoLevXdcrConstruct)(&c->c, c->rec.data(), rate, sel, b.data());
        else if (c->prefix == "XDMS_BRIDGE")
            CHN(BridgeXdcrConstruct)(&c->c, c->rec.data(), 100000, rate, sel, b.data());
        else
            CHN(HlssXdcrConstruct)(&c->c, c->rec.data(), 100000, rate, sel, b.data());
        return b;
    }
    std::string doublesLog() const { return Host::function<const char *(*)(void)>("XdcrDoublesLog")(); }
    size_t sessionsOf(const std::string &app) const {
        size_t n = 0;
        for (const auto &s : device.sessions()) n += s.received.find(app) != std::string::npos ? 1 : 0;
        return n;
    }

    FakeDevice device;
    SteppedClock clock{&device};
    std::vector<_filtertable> llbStd, llbPwr, hlsStd, hlsPwr;
};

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

// ---- group shunt calibration of the filtered kinds ----

namespace {

class GroupShunt : public FiltPrep {
protected:
    bool doubles() const override { return true; }
    void SetUp() override {
        FiltPrep::SetUp();
        UsePreferenceNode(g.get());
        host.setStrict(true);
        Host::function<void (*)(void)>("XdcrDoublesResetCal")();
    }
    void TearDown() override {
        EXPECT_TRUE(host.unscripted().empty()) << (host.unscripted().empty() ? "" : host.unscripted()[0].text);
        FiltPrep::TearDown();
    }
    // A bridge with PreShunt Value 0 and "100 KOhm Span" 1000.
    Chan *shunted(const char *id, const char *conn) {
        Chan *c = bridge(id, conn);
        c->gen()->CalSteps = 2;
        c->gen()->Step[0] = _calstep{5, 0.0f, 0.0f};
        c->gen()->Step[1] = _calstep{8, 1000.0f, 0.0f};
        return c;
    }
    // The bridge preparation of the calibration: filter copy, blocks, then the control
    // session of the measurement.
    void bridgePrep(const std::vector<Chan *> &chans, uint32_t mask) {
        ScriptNodeOpen(device);
        copyHs();
        const std::string devs = u8(1) + dev("BR1", {mask}) + u8(0);
        std::string x, a;
        for (Chan *c : chans) {
            x += xblock(c, 100, true);
            a += ablock(-10, 10, 1, 0);
        }
        device.add(cp().expect("T" + u8(13) + u8(2) + devs + x).send(u8(0)).expect("A" + u8(13) + u8(3) + devs + a).send(
            u8(0)));
        device.add(cp());
    }
    void shunt(int index, float zero, float span, float factor, int accepted) {
        Host::function<void (*)(int, float, float, float, int)>("XdcrDoublesSetShunt")(index, zero, span, factor,
                                                                                        accepted);
    }
    _ptrList *list(std::vector<Chan *> cs) {
        _ptrList *l = nullptr;
        for (Chan *c : cs) PtrListAdd(&l, &c->c);
        return l;
    }
};

// The shunt example as a check: zero reading 0.001, span 0.5, factor 1, 1000 over the
// PreShunt 0 gives slope 2000 and intercept -2; the item the type did not accept gives no
// record, also when the type's operation failed on it; both blocks come back.
TEST_F(GroupShunt, CheckKeepsOnlyAcceptedItemsAndRestores) {
    Chan *a = shunted("B1", "BR1.c01");
    Chan *b = shunted("B2", "BR1.c02");
    b->gen()->CalSlope = 9.0f;
    snprintf(b->c.CalDate, sizeof b->c.CalDate, "03/03/26");
    bridgePrep({a, b}, 3);
    shunt(0, 0.001f, 0.5f, 1.0f, 1);
    shunt(1, 0.002f, 0.4f, 1.0f, 0);
    Host::function<void (*)(const char *, int)>("XdcrDoublesSetResult")("GetBridgeCalShunt", 0);
    _ptrList *l = list({a, b});
    _ptrList *records = nullptr;
    EXPECT_EQ(CHN(_TAPI_GroupCal_CheckClass)(12, 22, 2, l, nullptr, -1, 0, &records, 100000, 1, nullptr), 0);
    PtrListDest(&l);
    ASSERT_NE(records, nullptr);
    ASSERT_EQ(records->next, nullptr);
    auto *r = static_cast<GroupCalCheckRecord *>(records->data);
    EXPECT_EQ(r->Channel, &a->c);
    EXPECT_FLOAT_EQ(r->Slope, 2000.0f);
    EXPECT_FLOAT_EQ(r->Intercept, -2.0f);
    free(r);
    PtrListDest(&records);
    EXPECT_EQ(a->c.CalDate[0], '\0');
    EXPECT_EQ(a->gen()->CalSlope, 0.0f);
    EXPECT_FLOAT_EQ(b->gen()->CalSlope, 9.0f);
    EXPECT_STREQ(b->c.CalDate, "03/03/26");
    // The items: zero step 0, shunt step 1, shunt number 2; check mode, the plan's flag.
    EXPECT_EQ(doublesLog().find("GetBridgeCalShunt check 1 noprompt 0\n  B1 zero 0 shunt 1 number 2 eng 0 1000\n"
                                "  B2 zero 0 shunt 1 number 2 eng 0 1000\n") != std::string::npos,
              true)
        << doublesLog();
    ASSERT_TRUE(device.wait_sessions(4));
}

// Scheme 10 first, then the bridge class whose blocks are never acknowledged: the serial
// calibration stays, the high-level class after it never runs.
TEST_F(GroupShunt, TimeOutInAShuntClassStopsTheLaterClasses) {
    Chan *d = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "D1", "HLB1.c01", "Node1", 100);
    d->gen()->Step[0] = _calstep{2, 0.0f, 0.0f};
    d->gen()->Step[1] = _calstep{3, 100.0f, 1.0f};
    Chan *b = shunted("B1", "BR1.c01");
    Chan *h = add("XDMS_HILEV", 101, sizeof(_hilevxdcr), "H1", "HLB1.c02", "Node1", 100);
    h->gen()->Step[0] = _calstep{0, 0.0f, 0.0f};
    h->gen()->Step[1] = _calstep{0, 100.0f, 0.0f};
    // The serial run stores slope 20: the full scale 0-100 needs 5 V, inside the input range.
    Host::function<void (*)(float, float)>("XdcrDoublesSetCal")(20.0f, 0.0f);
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
    EXPECT_STREQ(d->c.CalDate, "run");
    EXPECT_EQ(b->c.CalDate[0], '\0');
    EXPECT_EQ(h->c.CalDate[0], '\0');
    const std::string log = doublesLog();
    EXPECT_EQ(log.find("HiLevCalRun D1"), 0u) << log;
    EXPECT_EQ(log.find("GetBridgeCalShunt"), std::string::npos) << log;
    EXPECT_EQ(log.find("GetGrpHiLevCalValues"), std::string::npos) << log;
    ASSERT_TRUE(device.wait_sessions(3));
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

// An accepted item whose span signal is 0 gives no finite slope: that channel alone is
// rejected, with its name, and keeps its calibration.
TEST_F(GroupShunt, ZeroSpanSignalRejectsThatChannel) {
    Chan *a = shunted("B1", "BR1.c01");
    Chan *b = shunted("B2", "BR1.c02");
    bridgePrep({a, b}, 3);
    shunt(0, 0.001f, 0.0f, 1.0f, 1);
    shunt(1, 0.001f, 0.5f, 2.0f, 1);
    _ptrList *l = list({a, b});
    _ptrList *records = nullptr;
    EXPECT_EQ(CHN(_TAPI_GroupCal_CheckClass)(12, 22, 2, l, nullptr, -1, 1, &records, 100000, 1, nullptr), 1);
    PtrListDest(&l);
    ASSERT_NE(records, nullptr);
    ASSERT_EQ(records->next, nullptr);
    auto *r = static_cast<GroupCalCheckRecord *>(records->data);
    EXPECT_EQ(r->Channel, &b->c);
    EXPECT_FLOAT_EQ(r->Slope, 1000.0f); // the factor goes into the span signal
    free(r);
    PtrListDest(&records);
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_EQ(texts()[0], M("TEXT_CAL_SLOPE_REJECTED", "Calibration rejected for channel <B1>. The measured signal "
                                                       "values give no finite calibration slope!"));
    EXPECT_EQ(host.notices()[0].type, 257u);
    ASSERT_TRUE(device.wait_sessions(4));
}

// A class run stores the items the type accepted even when its operation failed on the
// others, and the failure ends the run after their follow-up.
TEST_F(GroupShunt, PartialAcceptanceIsStored) {
    Chan *a = shunted("B1", "BR1.c01");
    Chan *b = shunted("B2", "BR1.c02");
    b->gen()->CalSlope = 9.0f;
    bridgePrep({a, b}, 3);
    shunt(0, 0.001f, 0.5f, 1.0f, 1);
    shunt(1, 0.002f, 0.4f, 1.0f, 0);
    Host::function<void (*)(const char *, int)>("XdcrDoublesSetResult")("GetBridgeCalShunt", 0);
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
    EXPECT_FLOAT_EQ(a->gen()->CalSlope, 2000.0f);
    EXPECT_FLOAT_EQ(a->gen()->CalIntercept, -2.0f);
    EXPECT_FLOAT_EQ(a->gen()->CalExpSpan, 1000.0f);
    EXPECT_FLOAT_EQ(a->gen()->Step[0].SigValue, 0.001f);
    EXPECT_FLOAT_EQ(a->gen()->Step[1].SigValue, 0.5f);
    EXPECT_STREQ(a->c.CalDate, today);
    EXPECT_FLOAT_EQ(b->gen()->CalSlope, 9.0f);
    EXPECT_EQ(b->c.CalDate[0], '\0');
    // The plan was put to the user: the type shows no ready prompt of its own.
    EXPECT_NE(doublesLog().find("GetBridgeCalShunt check 0 noprompt 1\n"), std::string::npos) << doublesLog();
    EXPECT_NE(doublesLog().find("XDBridgeBldSpecStr B1\n"), std::string::npos) << doublesLog();
    EXPECT_EQ(doublesLog().find("XDBridgeBldSpecStr B2"), std::string::npos) << doublesLog();
    ASSERT_TRUE(device.wait_sessions(4));
}

} // namespace
