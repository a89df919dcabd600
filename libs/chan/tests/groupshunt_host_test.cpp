// Group shunt calibration of the filtered kinds against the fake device, with the test
// build whose calibration operations are doubles, for what the real types never hand
// back: items accepted by an operation that then fails, and an accepted item whose span
// signal is 0.
#include "filtprep_fixture.h"

namespace {

using namespace filtprep;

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
