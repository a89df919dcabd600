// The live scopes on the fake device: each kind reads a frame of its samples, converts
// it and scales the plot; auto scale of a constant signal; the low-level amplifier in
// buffered mode; a failed frame read.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "live_fixture.h"
#include "mfc/afxext.h"

namespace {

using vesk::testing::Signal;

class LiveScope : public livetest::LiveTest {};

TEST_F(LiveScope, EveryKindReadsAFrameAndScales) {
    _hilevxdcr hi{};
    _hlssxdcr hlss{};
    _bridgexdcr br{};
    _gentcxdcr tc{};
    tc.Gen.XdcrType = 113;
    _genvirtxdcr virt{};
    virt.Gen.XdcrType = 107;
    _univdigxdcr ud{};
    _digpcxdcr pc{};
    using Make = std::function<std::unique_ptr<CDlgTypeScope>(_genchan *)>;
    struct Case {
        const char *conn;
        void *record;
        DWORD help;
        const char *request;
        Make make;
    };
    TSharedGlobal *sg = g.get();
    int *f = &failed;
    const Case cases[] = {
        {"HLB1.c03", &hi, 2309, "B 2 HLB1:2 200",
         [&](_genchan *c) { return std::make_unique<CDlgHiLevScope>(nullptr, c, c->XdcrRec, sg, 1, 0, f); }},
        {"HSS1.c01", &hlss, 2309, "B 9 HSS1:",
         [&](_genchan *c) { return std::make_unique<CDlgHlssScope>(nullptr, c, c->XdcrRec, sg, 1, 0, 1.0f, f); }},
        {"BRG1.c02", &br, 2309, "B 13 BRG1:",
         [&](_genchan *c) { return std::make_unique<CDlgBridgeScope>(nullptr, c, c->XdcrRec, sg, 1, 0, 1.0f, f); }},
        {"TCB1.b01", &tc, 2309, "B 10 TCB1:",
         [&](_genchan *c) { return std::make_unique<CDlgGenTCScope>(nullptr, c, c->XdcrRec, sg, 1, 0, f); }},
        {"VB1.v40", &virt, 2309, "B 4 VB1:39 200",
         [&](_genchan *c) { return std::make_unique<CDlgGenVirtScope>(nullptr, c, c->XdcrRec, sg, 1, 0, f); }},
        {"UDB1.pc03B", &ud, 2309, "B 15 UDB1:",
         [&](_genchan *c) { return std::make_unique<CDlgUnivDigScope>(nullptr, c, c->XdcrRec, sg, 1, 0, f); }},
        {"DIO1.bpc1", &pc, 2309, "B 11 DIO1:",
         [&](_genchan *c) { return std::make_unique<CDlgGenDigPCScope>(nullptr, 2, c, c->XdcrRec, sg, 1, 0, f); }},
    };
    model.setDefault(Signal{0.5, 0.25, 0.01, 0.0});
    for (const Case &k : cases) {
        SCOPED_TRACE(k.conn);
        model.clear();
        drv.beeps = 0;
        _genchan *c = channel("s1", k.conn, k.record);
        std::unique_ptr<CDlgTypeScope> dlg = k.make(c);
        drv.onDialog(412, [&](CDialog &d) {
            drv.pump();
            auto &s = static_cast<CDlgTypeScope &>(d);
            EXPECT_EQ(caption(d), "Scope Display [s1]");
            EXPECT_EQ(drv.items(item(d, IDC_SCOPESAMPLES)->m_hWnd),
                      (std::vector<std::string>{"1000", "500", "200", "100", "50", "20"}));
            EXPECT_EQ(s.Selection(), 2); // the first candidate from the opening is 200 samples
            drv.advance(250);
            ASSERT_EQ(model.count(), 1);
            EXPECT_EQ(model.requests()[0].rfind(k.request, 0), 0u) << model.requests()[0];
            EXPECT_NE(model.requests()[0].find(" 200"), std::string::npos) << model.requests()[0];
            EXPECT_FLOAT_EQ(s.YLow(), -500.0f);
            EXPECT_FLOAT_EQ(s.YHigh(), 500.0f);
            EXPECT_STREQ(s.UnitsText(), "lbf");
            EXPECT_EQ(s.YDecimals(), 2);
            // Signal units and a smaller frame from Hold.
            drv.click(d, IDC_VIEWHOLD);
            EXPECT_TRUE(enabled(d, IDC_SCOPESAMPLES));
            drv.click(d, IDC_UNITSSIG);
            pick(d, IDC_SCOPESAMPLES, 4);
            drv.click(d, IDC_VIEWSCAN);
            drv.advance(50);
            ASSERT_EQ(model.count(), 2);
            EXPECT_NE(model.requests()[1].find(" 50"), std::string::npos) << model.requests()[1];
            EXPECT_STREQ(s.UnitsText(), "volts");
            float lo = 0, hi = 0;
            LiveSigLimits(s.Channel(), &lo, &hi);
            EXPECT_FLOAT_EQ(s.YLow(), lo);
            EXPECT_FLOAT_EQ(s.YHigh(), hi);
            drv.answerBox(IDOK);
            drv.click(d, IDC_HELPBTN);
            EXPECT_EQ(AfxHelpCalls().back().data, k.help);
            drv.click(d, IDCANCEL);
            drv.advance(50);
        });
        EXPECT_EQ(dlg->DoModal(), IDCANCEL);
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(drv.beeps, 1);
    }
}

// A constant signal with auto scale: a flat trace through the middle, the labels off the
// value by a range's 2e8th part.
TEST_F(LiveScope, AutoScaleOfAConstantSignal) {
    _hilevxdcr rec{};
    _genchan *c = channel("h1", "HLB1.c01", &rec, false);
    g->ScopeAutoScale = 1;
    model.setDefault(Signal::constant(3.0));
    drv.onDialog(412, [&](CDialog &d) {
        drv.pump();
        auto &s = static_cast<CDlgTypeScope &>(d);
        EXPECT_EQ(drv.check(item(d, IDC_AUTOSCALE)->m_hWnd), 1);
        drv.advance(250);
        EXPECT_FLOAT_EQ(s.YLow(), 3.0f - 20.0f / 2e8f);
        EXPECT_FLOAT_EQ(s.YHigh(), 3.0f + 20.0f / 2e8f);
        // The trace runs through the middle of the plot: its pixels are on the
        // plot's middle row.
        EXPECT_FALSE(drv.render(d.m_hWnd, "chan_412_scope_flat").empty());
        drv.click(d, IDCANCEL);
        drv.advance(50);
    });
    CDlgHiLevScope(nullptr, c, c->XdcrRec, g.get(), 0, 0, &failed).DoModal();
    g->ScopeAutoScale = 0;
}

// Whether the window shows anything but the face colour in the rectangle.
bool inked(HWND wnd, const RECT &r) {
    const uint32_t face = GetSysColor(COLOR_BTNFACE) & 0xFFFFFF;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (const uint32_t p = AfxPixel(wnd, x, y); p != 0 && (p & 0xFFFFFF) != face) return true;
    return false;
}

// Opened, before its first frame: the plot shows its outline, screen and scale on the
// channel's full scale; the first frame then brings the trace. A constant signal with
// auto scale, and a full scale of nothing, get labels that read apart.
TEST_F(LiveScope, TheScaleShowsBeforeTheFirstFrameAndReadsWhenFlat) {
    struct Case {
        float fsMin, fsMax;
        int autoScale;
        const char *top, *bottom; // before the first frame
    };
    const Case cases[] = {{-500, 500, 0, " +500.00", " -500.00"}, {0, 0, 0, "+1.00e+00", "-1.00e+00"},
                          {-500, 500, 1, " +500.00", " -500.00"}};
    g->ScopeScreenColor = 64;
    model.setDefault(Signal::constant(3.0));
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.fsMin << ".." << k.fsMax << " auto " << k.autoScale);
        model.clear();
        _hilevxdcr rec{};
        _genchan *c = channel("h1", "HLB1.c01", &rec);
        c->FSMin = k.fsMin, c->FSMax = k.fsMax;
        g->ScopeAutoScale = k.autoScale;
        drv.onDialog(412, [&](CDialog &d) {
            drv.pump();
            auto &s = static_cast<CDlgTypeScope &>(d);
            EXPECT_EQ(model.count(), 0); // no frame asked for yet
            HWND plot = item(d, IDC_SCOPEPLOT)->m_hWnd;
            CRect rc;
            item(d, IDC_SCOPEPLOT)->GetClientRect(&rc);
            const int W = rc.Width(), H = rc.Height();
            const int left = W * 15 / 100, plotH = H * 84 / 100, plotTop = H * 43 / 100 - plotH / 2;
            EXPECT_EQ(AfxPixel(plot, left, plotTop + plotH / 2) & 0xFFFFFF, 0u) << "no outline";
            EXPECT_EQ(AfxPixel(plot, left + W / 3, plotTop + plotH / 2 + 2) & 0xFFFFFF, 0xFFFFFFu) << "no screen";
            EXPECT_TRUE(inked(plot, RECT{0, plotTop, left - 2, plotTop + plotH})) << "no scale";
            EXPECT_EQ(s.TopLabel(), k.top);
            EXPECT_EQ(s.BottomLabel(), k.bottom);
            drv.advance(250);
            ASSERT_EQ(model.count(), 1);
            EXPECT_NE(s.TopLabel(), s.BottomLabel());
            EXPECT_GT(std::stod(s.TopLabel()), std::stod(s.BottomLabel()));
            if (!k.autoScale) {
                EXPECT_GE(std::stod(s.TopLabel()), k.fsMax);
                EXPECT_LE(std::stod(s.BottomLabel()), k.fsMin);
            }
            drv.click(d, IDCANCEL);
            drv.advance(50);
        });
        CDlgHiLevScope(nullptr, c, c->XdcrRec, g.get(), 1, 0, &failed).DoModal();
    }
    g->ScopeAutoScale = 0;
}

// The low-level scope programs its amplifier for buffered sampling before its frame.
TEST_F(LiveScope, LowLevelAmplifierAndFailure) {
    _lolevxdcr rec{};
    _genchan *c = channel("l1", "LLB1.c05", &rec, false);
    drv.onDialog(403, [&](CDialog &d) {
        drv.pump();
        drv.advance(250);
        const auto r = model.requests();
        ASSERT_EQ(r.size(), 4u);
        EXPECT_EQ(r[0].rfind("s 3 ", 0), 0u);
        EXPECT_EQ(r[1].rfind("A 3 2 ", 0), 0u);
        EXPECT_EQ(r[2].rfind("S 3 1 ", 0), 0u) << r[2];
        EXPECT_EQ(r[3].rfind("B 3 LLB1:", 0), 0u) << r[3];
        EXPECT_STREQ(static_cast<CDlgTypeScope &>(d).UnitsText(), "volts");
        drv.advance(50);
        EXPECT_EQ(model.count(), 5); // the amplifier stays until the range changes
        drv.click(d, IDCANCEL);
        drv.advance(50);
    });
    CDlgLoLevScope(nullptr, c, c->XdcrRec, g.get(), 0, 0, 1.0f, &failed).DoModal();
    EXPECT_EQ(failed, 0);

    CloseSubLink(g.get());
    ASSERT_EQ(ControlLinkOpen(g.get(), 1), 1);
    model.clear();
    model.failAt(4);
    drv.onDialog(403, [&](CDialog &) {
        drv.pump();
        drv.advance(250);
    });
    CDlgLoLevScope(nullptr, c, c->XdcrRec, g.get(), 0, 0, 1.0f, &failed).DoModal();
    EXPECT_EQ(failed, 1);
    model.failAt(0);
}

} // namespace
