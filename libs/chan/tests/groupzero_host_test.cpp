// Group zero adjustment and single checks across every kind, with the test build whose
// calibration operations are doubles: which kinds are called with which arguments, in
// which order, and what a failed kind leaves.
#include "chan_fixture.h"

namespace {

using namespace chantest;

constexpr int kOk = 1, kNo = 3;

class GroupCal : public DeviceChanTest {
protected:
    bool doubles() const override { return true; }
    // The blocks the doubles build: the first ID, the decimation factor and the rate.
    static std::string xblock(const std::string &id, uint32_t decimation, float rate, size_t size) {
        std::string b = id.substr(0, 15);
        b.resize(16, '\0');
        b += u32(decimation) + f32(rate);
        b.resize(size, '\0');
        return b;
    }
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
    // A high-level channel on HLB1 with its two steps (mode, engineering value).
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
    // The preparation of HLB1's high-level channels for raw signals with the skip flag set,
    // then the control session the readings use.
    void hilevPrep(const std::vector<std::string> &ids, uint32_t mask) {
        std::string x, a;
        for (const auto &id : ids) {
            x += xblock(id, 1000, 100, 100);
            a += ablock(-10, 10, 1, 0, 0);
        }
        const std::string devs = u8(1) + dev("HLB1", {mask}) + u8(0);
        nodeOpen();
        device.add(cp().expect("T" + u8(2) + u8(2) + devs + x).send(u8(0)).expect("A" + u8(2) + u8(2) + devs + a).send(
            u8(0)));
        device.add(cp());
    }
    std::string doublesLog() const { return Host::function<const char *(*)(void)>("XdcrDoublesLog")(); }
    void push(std::vector<float> v) {
        Host::function<void (*)(const float *, int)>("XdcrDoublesPushValues")(v.data(), static_cast<int>(v.size()));
    }
    void result(const char *op, int r) { Host::function<void (*)(const char *, int)>("XdcrDoublesSetResult")(op, r); }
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
    static void resetDoubles() {
        Host::function<void (*)(void)>("XdcrDoublesReset")();
        Host::function<void (*)(void)>("XdcrDoublesResetCal")();
    }
    static std::string hiName() { return M("TEXT_XDCR_HILEV_NAME", "High Level"); }
};


} // namespace

namespace {

using namespace chantest;

class GroupCalKinds : public GroupCal {
protected:
    // Scheme 10 only: the serial class runs before anything needs the device.
    std::string runSerial(std::vector<Chan *> cs, float slope) {
        resetDoubles();
        Host::function<void (*)(float, float)>("XdcrDoublesSetCal")(slope, 0.0f);
        _ptrList *l = list(cs);
        GroupCalPlan plan{};
        CHN(_TAPI_GroupCal_CountCalClasses)(l, &plan);
        EXPECT_EQ(plan.Count[0], static_cast<int>(cs.size()));
        CHN(_TAPI_GroupCal_DoRunCals)(&plan, nullptr, -1, g.get(), 100000, 1);
        for (auto &p : plan.Channels) PtrListDest(&p);
        PtrListDest(&l);
        return doublesLog();
    }
    Chan *defined(const char *prefix, int type, size_t size, const char *id) {
        Chan *c = add(prefix, type, size, id, "X1.c01");
        steps(c, 2, 0, 3, 100);
        c->gen()->Step[1].SigValue = 1.0f;
        return c;
    }
};

// The group zero adjustment calls each kind of the set once, in index order, with its
// type code or board kind; a failed kind is skipped and the result pointer gets the last
// kind's result. The single checks call each channel's own type.
TEST_F(GroupCalKinds, ZeroAdjustmentAndChecksByKind) {
    struct Kind {
        const char *prefix;
        int type;
        size_t size;
        const char *conn;
    } kinds[] = {
        {"XDMS_DIGPC", 105, sizeof(_digpcxdcr), "MPB1.c01"}, {"XDMS_HILEV", 101, sizeof(_hilevxdcr), "HLB1.c01"},
        {"XDMS_HLSS", 112, sizeof(_hlssxdcr), "HSS1.c01"},   {"XDMS_LOLEV", 102, sizeof(_lolevxdcr), "LL1.c01"},
        {"XDMS_CATPCM", 108, sizeof(_genvirtxdcr), "CP1.v01"}, {"XDMS_ISOTC", 110, sizeof(_gentcxdcr), "ITB1.t1"},
        {"XDMS_DIOPC", 115, sizeof(_digpcxdcr), "D1.apc1"},  {"XDMS_BRIDGE", 118, sizeof(_bridgexdcr), "BR1.c01"},
        {"XDMS_UDBIN", 120, sizeof(_univdigxdcr), "UDB1.di03A"},
    };
    std::vector<Chan *> cs;
    for (const Kind &k : kinds) {
        Chan *c = add(k.prefix, k.type, k.size, k.prefix + 5, k.conn);
        calibrated(c, 1.0f, 0.0f);
        if (k.size == sizeof(_genvirtxdcr)) {
            c->x<_genvirtxdcr>()->SrcDataBitLength = 12;
            c->x<_genvirtxdcr>()->SigDataMax = 4095;
        }
        cs.push_back(c);
    }
    snprintf(g->Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s/run.bat", tmp.c_str());
    resetDoubles();
    result("UnivDigGrpZeroAdj", 0);
    _ptrList *l = list(cs);
    int last = -1;
    EXPECT_EQ(CHN(_TAPI_GroupCal_DoZeroAdjust)(l, nullptr, -1, g.get(), 100000, 1, 0, &last), 1);
    EXPECT_EQ(last, 0);
    std::string zero;
    for (const char *line : {"GenDigPCGrpZeroAdj kind 0", "HiLevGrpZeroAdj kind 1", "HlssGrpZeroAdj kind 2",
                                    "LoLevGrpZeroAdj kind 3", "GenVirtGrpZeroAdj kind 6", "GenTCGrpZeroAdj kind 8",
                                    "GenDigPCGrpZeroAdj kind 10", "BridgeGrpZeroAdj kind 12", "UnivDigGrpZeroAdj kind 14"})
        zero += std::string(line) + " noprompt 1 target 0\n";
    std::string log = doublesLog(), calls;
    for (size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1)
        if (log.compare(at, 4, "kind") != 0 && log.find("GrpZeroAdj", at) < end) calls += log.substr(at, end - at + 1);
    EXPECT_EQ(calls, zero);
    // Every adjusted channel moved; the failed kind's did not.
    for (Chan *c : cs)
        EXPECT_FLOAT_EQ(c->gen()->CalIntercept, c->prefix == "XDMS_UDBIN" ? 0.0f : 0.5f) << c->prefix;

    resetDoubles();
    _ptrList *records = nullptr;
    EXPECT_EQ(CHN(_TAPI_GroupCal_CheckCals)(l, nullptr, -1, &records, 100000, 1), 1);
    std::string checks = doublesLog();
    for (const char *op : {"kind 1\nGenDigPCCalCheck DIGPC", "HiLevCalCheck HILEV", "HlssCalCheck HLSS",
                           "LoLevCalCheck LOLEV", "GenVirtCalCheck CATPCM", "GenTCCalCheck ISOTC",
                           "kind 2\nGenDigPCCalCheck DIOPC", "BridgeCalCheck BRIDGE", "UnivDigCalCheck UDBIN"})
        EXPECT_NE(checks.find(op), std::string::npos) << op << "\n" << checks;
    int n = 0;
    for (_ptrList *p = records; p != nullptr; p = p->next, ++n) free(p->data);
    PtrListDest(&records);
    EXPECT_EQ(n, 9);
    PtrListDest(&l);
}

} // namespace
