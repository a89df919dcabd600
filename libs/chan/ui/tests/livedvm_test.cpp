// The live meters on the fake device's control sub-link with stepped time: each kind on
// its own record, the tick and close protocol, the units switch, the rate bar, refused
// timers and failed reads, and the low-level range with its amplifier sequence.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

#include "live_fixture.h"
#include "mfc/afxext.h"

namespace {

using dlgtest::DlgTest;
using vesk::testing::FakeDevice;
using vesk::testing::LiveReadModel;
using vesk::testing::Signal;

class LiveDvm : public livetest::LiveTest {};

struct Records {
    _hilevxdcr hi{};
    _hlssxdcr hlss{};
    _bridgexdcr bridge{};
    _gentcxdcr tc{};
    _genvirtxdcr virt{};
    _univdigxdcr ud{};
    _digpcxdcr pc{};
    _lolevxdcr lo{};
};

// Every kind on its own record: the first read 250 ms after opening, the value
// converted into engineering units, then in signal units after a units switch in
// Hold, and Off that closes at the next tick with a beep.
TEST_F(LiveDvm, EveryKindReadsConvertsAndCloses) {
    Records r;
    r.tc.Gen.XdcrType = 113;
    r.tc.TCType = 3;
    r.virt.Gen.XdcrType = 107;
    r.virt.SigDataMin = -40;
    r.virt.SigDataMax = 215;
    r.ud.XdcrMode = 2;
    r.pc.XdcrMode = 1;
    r.bridge.ExcitProportional = 1;
    r.bridge.Excitation = 5.0f;
    using Make = std::function<std::unique_ptr<CDlgTypeDVM>(_genchan *)>;
    struct Case {
        const char *what;
        const char *conn;
        void *record;
        DWORD help;
        const char *request; // the request line's start
        Make make;
    };
    TSharedGlobal *sg = g.get();
    int *f = &failed;
    const Case cases[] = {
        {"high level", "HLB1.c03", &r.hi, 2306, "V 2 HLB1:",
         [&](_genchan *c) { return std::make_unique<CDlgHiLevDVM>(nullptr, c, c->XdcrRec, sg, 1, f); }},
        {"HLSS", "HSS1.c01", &r.hlss, 2306, "V 9 1 HSS1:",
         [&](_genchan *c) { return std::make_unique<CDlgHlssDVM>(nullptr, c, c->XdcrRec, sg, 1, 0.5f, f); }},
        {"bridge", "BRG1.c02", &r.bridge, 2306, "V 13 1 BRG1:",
         [&](_genchan *c) { return std::make_unique<CDlgBridgeDVM>(nullptr, c, c->XdcrRec, sg, 1, 0.5f, f); }},
        {"thermocouple", "TCB1.b01", &r.tc, 2306, "V 10 TCB1:",
         [&](_genchan *c) { return std::make_unique<CDlgGenTCDVM>(nullptr, c, c->XdcrRec, sg, 1, f); }},
        {"vehicle bus", "VB1.v40", &r.virt, 2306, "V 4 VB1:",
         [&](_genchan *c) { return std::make_unique<CDlgGenVirtDVM>(nullptr, c, c->XdcrRec, sg, 1, f); }},
        {"universal digital", "UDB1.pc03B", &r.ud, 2306, "V 15 UDB1:",
         [&](_genchan *c) { return std::make_unique<CDlgUnivDigDVM>(nullptr, c, c->XdcrRec, sg, 1, f); }},
        {"DIO pulse counter", "DIO1.bpc1", &r.pc, 2306, "V 11 DIO1:",
         [&](_genchan *c) { return std::make_unique<CDlgGenDigPCDVM>(nullptr, 2, c, c->XdcrRec, sg, 1, f); }},
    };
    model.setDefault(Signal::constant(1.5));
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        model.clear();
        drv.beeps = 0;
        const std::string id = std::string("ch") + std::to_string(&k - cases);
        _genchan *c = channel(id.c_str(), k.conn, k.record);
        std::unique_ptr<CDlgTypeDVM> dlg = k.make(c);
        const LiveChannel &l = dlg->Channel();
        float sl = 0, su = 0;
        LiveSigLimits(l, &sl, &su);
        const DvmFormat sig = DvmExp(sl, su, LiveSigFactor(l));
        drv.onDialog(410, [&](CDialog &d) {
            drv.pump(); // the start the dialog posted
            auto &dvm = static_cast<CDlgTypeDVM &>(d);
            EXPECT_EQ(caption(d), "DVM Display [" + id + "]");
            drv.advance(249);
            EXPECT_EQ(model.count(), 0);
            drv.advance(1);
            ASSERT_EQ(model.count(), 1);
            EXPECT_EQ(model.requests()[0].rfind(k.request, 0), 0u) << model.requests()[0];
            EXPECT_EQ(shown(dvm), DvmValueText(DvmExp(-500, 500, 9.99f), LiveConvert(l, 1, 1.5f)));
            EXPECT_STREQ(dvm.UnitsText(), "lbf");
            EXPECT_FALSE(enabled(d, IDC_UNITSSIG));
            drv.click(d, IDC_VIEWHOLD);
            EXPECT_TRUE(enabled(d, IDC_UNITSSIG));
            EXPECT_TRUE(enabled(d, IDC_UNITSENG));
            drv.click(d, IDC_UNITSSIG);
            drv.advance(100);
            EXPECT_EQ(model.count(), 1); // nothing is read in Hold
            drv.click(d, IDC_VIEWSCAN);
            drv.advance(100);
            ASSERT_EQ(model.count(), 2);
            EXPECT_EQ(shown(dvm), DvmValueText(sig, LiveConvert(l, 0, 1.5f) * sig.multiplier));
            EXPECT_STREQ(dvm.UnitsText(), "volts");
            drv.answerBox(IDOK);
            drv.click(d, IDC_HELPBTN);
            ASSERT_FALSE(AfxHelpCalls().empty());
            EXPECT_EQ(AfxHelpCalls().back().data, k.help);
            drv.click(d, IDCANCEL);
            EXPECT_FALSE(closed(410));
            EXPECT_FALSE(enabled(d, IDC_VIEWSCAN));
            drv.advance(100);
            EXPECT_EQ(model.count(), 2); // the tick that closes reads nothing
        });
        EXPECT_EQ(dlg->DoModal(), IDCANCEL);
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(drv.beeps, 1);
    }
}

// The rate bar's interval applies from the next re-arming; Off in Hold closes at the
// next tick, which keeps coming.
TEST_F(LiveDvm, RateBarAndOffInHold) {
    _hilevxdcr rec{};
    _genchan *c = channel("h1", "HLB1.c01", &rec);
    drv.onDialog(410, [&](CDialog &d) {
        drv.pump(); // the start the dialog posted
        drv.advance(250);
        ASSERT_EQ(model.count(), 1);
        drv.scroll(item(d, IDC_RATEBAR)->m_hWnd, SB_BOTTOM);
        EXPECT_EQ(static_cast<CDlgGenericDVM &>(d).Interval(), 1000);
        drv.advance(100); // armed with the old interval
        ASSERT_EQ(model.count(), 2);
        drv.advance(999);
        EXPECT_EQ(model.count(), 2);
        drv.advance(1);
        EXPECT_EQ(model.count(), 3);
        drv.click(d, IDC_VIEWHOLD);
        drv.click(d, IDCANCEL);
        drv.advance(999);
        EXPECT_FALSE(closed(410));
        drv.advance(1);
    });
    CDlgHiLevDVM dlg(nullptr, c, c->XdcrRec, g.get(), 1, &failed);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(drv.beeps, 1);
    EXPECT_EQ(model.count(), 3);
}

// A failed read sets the caller's flag and closes with a beep and no message of its own.
TEST_F(LiveDvm, FailedReadClosesAndSetsTheFlag) {
    _bridgexdcr rec{};
    _genchan *c = channel("b1", "BRG1.c01", &rec);
    model.failAt(2);
    drv.onDialog(410, [&](CDialog &) {
        drv.pump(); // the start the dialog posted
        drv.advance(250);
        drv.advance(100);
    });
    CDlgBridgeDVM dlg(nullptr, c, c->XdcrRec, g.get(), 1, 1.0f, &failed);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(drv.beeps, 1);
    EXPECT_TRUE(drv.boxes.empty());
}

// A refused timer, at the first tick or at a re-arming, says so and ends the window.
TEST_F(LiveDvm, RefusedTimerEndsTheDialog) {
    _hilevxdcr rec{};
    _genchan *c = channel("h1", "HLB1.c01", &rec);
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first);
        drv.boxes.clear();
        model.clear();
        if (first) drv.answerBox(IDOK);
        drv.onDialog(410, [&](CDialog &) {
            drv.pump(); // the start the dialog posted
            if (first) return;
            drv.advance(249);
            drv.answerBox(IDOK);
            drv.refuseTimers(true);
            drv.advance(1);
        });
        CDlgHiLevDVM dlg(nullptr, c, c->XdcrRec, g.get(), 1, &failed);
        // Refused before the post is handled: open with the timers already refused.
        if (first) drv.refuseTimers(true);
        dlg.DoModal();
        drv.refuseTimers(false);
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_EQ(drv.boxes[0].text, T("TEXT_DLG_NO_TIMER"));
        EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONEXCLAMATION));
        EXPECT_EQ(model.count(), first ? 0 : 1);
        EXPECT_EQ(failed, 0);
    }
}

// An uncalibrated channel opens in signal units and never offers Engineering; a units
// switch in Hold blanks the value to the button face until Scan.
TEST_F(LiveDvm, UncalibratedAndBlankedUnits) {
    _hilevxdcr rec{};
    _genchan *plain = channel("h1", "HLB1.c01", &rec, false);
    _hilevxdcr rec2{};
    _genchan *cal = channel("h2", "HLB1.c02", &rec2, true);
    model.setDefault(Signal::constant(8.0));
    drv.onDialog(410, [&](CDialog &d) {
        drv.pump(); // the start the dialog posted
        EXPECT_EQ(static_cast<CDlgGenericDVM &>(d).EngUnits(), 0);
        EXPECT_EQ(drv.check(item(d, IDC_UNITSSIG)->m_hWnd), 1);
        drv.advance(250);
        EXPECT_STREQ(static_cast<CDlgGenericDVM &>(d).UnitsText(), "volts");
        drv.click(d, IDC_VIEWHOLD);
        EXPECT_TRUE(enabled(d, IDC_UNITSSIG));
        EXPECT_FALSE(enabled(d, IDC_UNITSENG));
        drv.click(d, IDC_UNITSENG);
        EXPECT_EQ(static_cast<CDlgGenericDVM &>(d).EngUnits(), 0);
        drv.click(d, IDCANCEL);
        drv.advance(100);
    });
    CDlgHiLevDVM(nullptr, plain, plain->XdcrRec, g.get(), 0, &failed).DoModal();

    drv.onDialog(410, [&](CDialog &d) {
        drv.pump(); // the start the dialog posted
        drv.advance(250);
        HWND plot = item(d, IDC_DVMPLOT)->m_hWnd;
        RECT rc{};
        ::GetClientRect(plot, &rc);
        const uint32_t face = 0xFF000000u | (GetRValue(GetSysColor(COLOR_BTNFACE)) << 16) |
                              (GetGValue(GetSysColor(COLOR_BTNFACE)) << 8) | GetBValue(GetSysColor(COLOR_BTNFACE));
        auto darkPixels = [&] {
            int n = 0;
            for (int y = 0; y < rc.bottom; y += 2)
                for (int x = 0; x < rc.right; x += 2)
                    if (AfxPixel(plot, x, y) != face) ++n;
            return n;
        };
        EXPECT_GT(darkPixels(), 20);
        // A meter with its value, for the eye.
        EXPECT_FALSE(drv.render(d.m_hWnd, "chan_410_dvm_reading").empty());
        drv.click(d, IDC_VIEWHOLD);
        drv.click(d, IDC_UNITSSIG);
        EXPECT_EQ(darkPixels(), 0);
        drv.click(d, IDC_VIEWSCAN);
        drv.advance(100);
        EXPECT_GT(darkPixels(), 20);
        drv.click(d, IDCANCEL);
        drv.advance(100);
    });
    CDlgHiLevDVM(nullptr, cal, cal->XdcrRec, g.get(), 1, &failed).DoModal();
}

} // namespace

namespace {

std::string AmplBlock(float lo, float hi, float slope, float offset) {
    return FakeDevice::f32(lo) + FakeDevice::f32(hi) + FakeDevice::f32(slope) + FakeDevice::f32(offset) +
           FakeDevice::f32(offset);
}

// The low-level range: the amplifier is stopped, set and started before the first read
// and after each range change; a range beyond +-10 V is refused and the view stays on
// Hold; the centre is kept in the unit the amplitude is shown in.
TEST_F(LiveDvm, LowLevelRangeAndAmplifier) {
    _lolevxdcr rec{};
    rec.Excitation = 5.0f;
    _genchan *c = channel("l1", "LLB1.c05", &rec, false);
    model.setDefault(Signal::constant(0.125));
    drv.onDialog(402, [&](CDialog &d) {
        drv.pump(); // the start the dialog posted
        auto &dvm = static_cast<CDlgLoLevDVM &>(d);
        EXPECT_EQ(text(d, IDC_VOLTSCNTR), "0");
        EXPECT_EQ(text(d, IDC_VOLTSUNIT), "v");
        EXPECT_FALSE(enabled(d, IDC_VOLTSAMPL));
        drv.advance(250);
        const auto first = model.requests();
        ASSERT_EQ(first.size(), 4u);
        EXPECT_EQ(first[0].rfind("s 3 LLB1:", 0), 0u) << first[0];
        EXPECT_EQ(first[1].rfind("A 3 2 LLB1:", 0), 0u) << first[1];
        EXPECT_EQ(first[2].rfind("S 3 0 LLB1:", 0), 0u) << first[2];
        EXPECT_EQ(first[3].rfind("V 3 1 LLB1:", 0), 0u) << first[3];
        ASSERT_EQ(model.amplifierBlocks().size(), 1u);
        EXPECT_EQ(model.amplifierBlocks()[0], AmplBlock(-10, 10, 1, 0));
        EXPECT_EQ(dvm.Format().decimals, 4);
        EXPECT_EQ(dvm.Format().exponent, 0);
        EXPECT_EQ(std::string(dvm.ValueText()), "  0.1250      ");
        EXPECT_STREQ(dvm.UnitsText(), "volts");
        // 0.25 v becomes 250 mv when a millivolt amplitude is chosen.
        drv.click(d, IDC_VIEWHOLD);
        EXPECT_TRUE(enabled(d, IDC_VOLTSAMPL));
        typeIn(d, IDC_VOLTSCNTR, "0.25");
        pickText(d, IDC_VOLTSAMPL, "500 mv");
        EXPECT_EQ(text(d, IDC_VOLTSCNTR), "250");
        EXPECT_EQ(text(d, IDC_VOLTSUNIT), "mv");
        // Ranges beyond the amplifier's are refused and the view stays on Hold.
        struct Refused {
            const char *ampl, *centre;
        } const refused[] = {{"10 v", "5"}, {"1 v", "9.5"}};
        for (const Refused &r : refused) {
            pickText(d, IDC_VOLTSAMPL, r.ampl);
            typeIn(d, IDC_VOLTSCNTR, r.centre);
            drv.answerBox(IDOK);
            drv.click(d, IDC_VIEWSCAN);
            ASSERT_FALSE(drv.boxes.empty());
            EXPECT_EQ(drv.boxes.back().text, "Full Scale voltage settings must be in the range of -10 to +10 volts.");
            EXPECT_EQ(drv.check(item(d, IDC_VIEWHOLD)->m_hWnd), 1);
            EXPECT_EQ(drv.check(item(d, IDC_VIEWSCAN)->m_hWnd), 0);
            drv.advance(100);
            EXPECT_EQ(model.count(), 4);
        }
        // 9 v +- 1 v is accepted and programmed: 8 to 10 V.
        typeIn(d, IDC_VOLTSCNTR, "9");
        drv.click(d, IDC_VIEWSCAN);
        drv.advance(100);
        ASSERT_EQ(model.count(), 8);
        EXPECT_EQ(model.amplifierBlocks().back(), AmplBlock(8, 10, 1, 0));
        EXPECT_EQ(dvm.Center(), 9000.0f);
        // A millivolt range shows millivolts.
        drv.click(d, IDC_VIEWHOLD);
        typeIn(d, IDC_VOLTSCNTR, "0");
        pickText(d, IDC_VOLTSAMPL, "200 mv");
        drv.click(d, IDC_VIEWSCAN);
        drv.advance(100);
        EXPECT_EQ(model.amplifierBlocks().back(), AmplBlock(-0.2f, 0.2f, 1, 0));
        EXPECT_STREQ(dvm.UnitsText(), "millivolts");
        EXPECT_EQ(std::string(dvm.ValueText()), "  125.00      "); // 200 mv x 9.99: two decimals
        drv.click(d, IDCANCEL);
        drv.advance(100);
    });
    CDlgLoLevDVM dlg(nullptr, c, c->XdcrRec, g.get(), 0, 1.0f, &failed);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(failed, 0);
}

// A failure of the stop, the amplifier block, the start or the read ends the meter.
TEST_F(LiveDvm, LowLevelFailureAtEachStep) {
    _lolevxdcr rec{};
    _genchan *c = channel("l1", "LLB1.c05", &rec, false);
    for (int step = 1; step <= 4; ++step) {
        SCOPED_TRACE(step);
        // Each failure ends the sub-link's connection: a new one for the next case.
        CloseSubLink(g.get());
        ASSERT_EQ(ControlLinkOpen(g.get(), 1), 1);
        model.clear();
        model.failAt(step);
        failed = 0;
        drv.beeps = 0;
        drv.onDialog(402, [&](CDialog &) {
            drv.pump(); // the start the dialog posted
            drv.advance(250);
        });
        CDlgLoLevDVM dlg(nullptr, c, c->XdcrRec, g.get(), 0, 1.0f, &failed);
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_EQ(failed, 1);
        EXPECT_EQ(model.count(), step);
        EXPECT_EQ(drv.beeps, 1);
    }
    model.failAt(0);
}

} // namespace
