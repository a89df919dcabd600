// The group meter on the fake device: its three layouts, the rows' formats in both
// units, the saturation bounds, a close requested in the middle of a tick, and failed
// group reads and saturation queries.
#include <gtest/gtest.h>

#include "kivboards.h"
#include "live_fixture.h"

namespace {

using vesk::testing::Signal;

class LiveGrpDvm : public livetest::LiveTest {
protected:
    void TearDown() override {
        FreeCardDevLists(&set);
        PtrListDest(&list);
        LiveTest::TearDown();
    }
    // Bridges on BRG1 (calibrated 1000 x, full scale -500..500 "lbf"), then vehicle-bus
    // parameters on VB1 (signal -10..10), uncalibrated; grouped by kind.
    void group(int bridges, int virtuals) {
        for (int i = 0; i < bridges; ++i) {
            auto &r = bridgeRecs.emplace_back();
            r.Gen.XdcrType = 118;
            const std::string id = "b" + std::to_string(i + 1), conn = "BRG1.c0" + std::to_string(i + 1);
            _genchan *c = channel(id.c_str(), conn.c_str(), &r, true, const_cast<char *>("XDMS_BRIDGE"));
            r.Gen.CalSlope = 1000.0f;
            r.Gen.CalIntercept = 0.0f;
            snprintf(c->NodeName, sizeof c->NodeName, "Node1");
            PtrListAdd(&list, c);
        }
        for (int i = 0; i < virtuals; ++i) {
            auto &r = virtRecs.emplace_back();
            r.Gen.XdcrType = 107;
            r.SigDataMin = -10.0f;
            r.SigDataMax = 10.0f;
            const std::string id = "v" + std::to_string(i + 1), conn = "VB1.v4" + std::to_string(i);
            _genchan *c = channel(id.c_str(), conn.c_str(), &r, false, const_cast<char *>("XDMS_VBUS"));
            snprintf(c->NodeName, sizeof c->NodeName, "Node1");
            PtrListAdd(&list, c);
        }
        CreateCardDevLists(list, &set);
    }
    static const std::string &cell(CDialog &d, int row, int what, std::string *keep) {
        *keep = static_cast<CDlgGroupDVM &>(d).Cell(row, what);
        return *keep;
    }
    std::string c0;
    TSpeKIVCardDevSet set{};
    _ptrList *list = nullptr;
    std::deque<_bridgexdcr> bridgeRecs;
    std::deque<_genvirtxdcr> virtRecs;
    float factors[16] = {};
};

// Mode 1: a row per channel by its place in the group, the rows beyond disabled and
// empty; engineering values of a calibrated channel with its bound, signal values of an
// uncalibrated one even in engineering units.
TEST_F(LiveGrpDvm, RowsFormatsAndUnits) {
    group(2, 1);
    model.setSignal("BRG1", 0, Signal::constant(0.25));  // 250 lbf
    model.setSignal("BRG1", 1, Signal::constant(5.0));   // 5000 lbf: over the bound
    model.setSignal("VB1", 39, Signal::constant(-3.5)); // parameter v40 is bit 39
    drv.onDialog(414, [&](CDialog &d) {
        drv.pump();
        EXPECT_EQ(caption(d), "Group Transducer DVM Display");
        for (int r = 3; r < 16; ++r) {
            EXPECT_FALSE(enabled(d, 15501 + r)) << r;
            EXPECT_FALSE(enabled(d, 15521 + r)) << r;
            EXPECT_FALSE(enabled(d, 15541 + r)) << r;
            EXPECT_EQ(text(d, 15521 + r), "");
        }
        drv.advance(250);
        EXPECT_EQ(cell(d, 0, 0, &c0), "b1");
        EXPECT_EQ(text(d, 15521), "  250.00"); // bound 4995: two decimals
        EXPECT_EQ(text(d, 15522), "++++++");
        EXPECT_EQ(text(d, 15541), "lbf");
        EXPECT_EQ(text(d, 15503), "v1");
        EXPECT_EQ(text(d, 15523), " -3.5000"); // signal limits 10 x 9.99: four decimals
        EXPECT_EQ(text(d, 15543), "volts");
        // Units switched on Hold blank values and units until Scan.
        drv.click(d, IDC_VIEWHOLD);
        drv.click(d, IDC_UNITSSIG);
        EXPECT_EQ(text(d, 15521), "");
        EXPECT_EQ(text(d, 15541), "");
        drv.click(d, IDC_VIEWSCAN);
        EXPECT_EQ(text(d, 15541), "volts");
        drv.advance(200);
        EXPECT_EQ(text(d, 15521), "  0.2500"); // signal limits 10 x 9.99: four decimals
        drv.click(d, IDCANCEL);
        drv.advance(200);
    });
    CDlgGroupDVM dlg(414, nullptr, 1, g.get(), &set, factors, factors, factors, &failed);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(drv.beeps, 1);
}

// Mode 3: network, connector and the saturation bounds of each row.
TEST_F(LiveGrpDvm, WideListShowsSaturationBounds) {
    group(0, 2);
    drv.onDialog(431, [&](CDialog &d) {
        drv.pump();
        std::string keep;
        EXPECT_EQ(cell(d, 0, 3, &keep), "Node1");
        EXPECT_EQ(cell(d, 1, 4, &keep), "VB1.v41");
        EXPECT_EQ(cell(d, 1, 0, &keep), "v2");
        EXPECT_EQ(cell(d, 0, 5, &keep), "-10.0000 : 10.0000");
        drv.advance(250);
        EXPECT_EQ(cell(d, 0, 1, &keep), "  0.0000");
        drv.click(d, IDCANCEL);
        drv.advance(200);
    });
    CDlgGroupDVM dlg(431, nullptr, 3, g.get(), &set, factors, factors, factors, &failed);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(failed, 0);
}

// Off pressed while a tick reads: the tick shows the type it read and then closes.
TEST_F(LiveGrpDvm, OffDuringATickClosesAfterTheCurrentType) {
    group(1, 1);
    drv.onDialog(430, [&](CDialog &d) {
        drv.pump();
        // The tick and then Off, queued in that order: Off is handled by the pump
        // between the types.
        ::PostMessage(d.m_hWnd, WM_TIMER, kLiveTimer, 0);
        ::PostMessage(d.m_hWnd, WM_COMMAND, IDCANCEL, 0);
        drv.pump();
    });
    CDlgGroupDVM dlg(430, nullptr, 2, g.get(), &set, factors, factors, factors, &failed);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    ASSERT_EQ(model.count(), 1); // the vehicle bus (type 4) only; the bridges' type 12 never came
    EXPECT_EQ(model.requests()[0].rfind("V 4 ", 0), 0u) << model.requests()[0];
    EXPECT_EQ(drv.beeps, 1);
}

// A failed group read or a failed saturation query closes with the caller's flag set.
TEST_F(LiveGrpDvm, FailedReadsClose) {
    group(1, 1);
    model.failAt(2);
    drv.onDialog(430, [&](CDialog &) {
        drv.pump();
        drv.advance(250);
    });
    CDlgGroupDVM(430, nullptr, 2, g.get(), &set, factors, factors, factors, &failed).DoModal();
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(drv.beeps, 1);
    EXPECT_EQ(model.count(), 2);

    // The bridges' saturation comes from the device, which does not answer the query.
    CloseSubLink(g.get());
    ASSERT_EQ(ControlLinkOpen(g.get(), 1), 1);
    model.failAt(0);
    failed = 0;
    CDlgGroupDVM(431, nullptr, 3, g.get(), &set, factors, factors, factors, &failed).DoModal();
    EXPECT_EQ(failed, 1);
}

} // namespace
