// The live spectrum: its plain rules (log axis, samples, half life) and the dialogs on
// the fake device: a sine's peak and offset, the frame count, the low-level amplifier
// until the first spectrum, and a repaint that draws the spectrum again.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "live_fixture.h"

namespace {

using vesk::testing::FakeDevice;
using vesk::testing::Signal;

TEST(SpectrumRules, SafeLogSamplesAndAxis) {
    EXPECT_FLOAT_EQ(SafeLog10(0.0f), -32.0f);
    EXPECT_FLOAT_EQ(SafeLog10(100.0f), 2.0f);
    struct Samples {
        float rate;
        int index;
    } const samples[] = {{50, 3}, {200, 2}, {102.4f, 3}, {103, 2}, {1000, 2}, {10, 3}};
    for (const Samples &s : samples) EXPECT_EQ(SpectrumInitSamples(s.rate, 2), s.index) << s.rate;
    EXPECT_EQ(SpectrumInitSamples(1000, 0), 0);
    struct Axis {
        float minimum, maximum;
        int bottom, top;
    } const axes[] = {
        {1e-9f, 1e2f, -4, 2},   // more than six decades: anchored at the top
        {2, 3, 0, 1},           // one decade around a flat spectrum
        {0.5f, 0.5f, -1, 0},
        {1, 10, 0, 1},          // the same decade at both ends: one decade below
        {1e-3f, 50, -3, 2},
        {0, 1, -6, 0},          // 0 is -32: six decades at most
    };
    for (const Axis &a : axes) {
        int bottom = 99, top = 99;
        SpectrumYAxis(a.minimum, a.maximum, &bottom, &top);
        EXPECT_EQ(bottom, a.bottom) << a.minimum << ".." << a.maximum;
        EXPECT_EQ(top, a.top) << a.minimum << ".." << a.maximum;
    }
}

TEST(SpectrumRules, HalfLifeText) {
    struct Case {
        const char *text;
        int result;
        unsigned long value;
    } const cases[] = {
        {"abc", 0, 7}, {"100000", 1, 100000}, {"100001", 0, 7}, {"-1", 0, 7}, {"", -1, 7},
        {"  ", -1, 7}, {"25", 1, 25},         {"0", 1, 0},       {"99999999999999999999", 0, 7},
        {"5abc", 0, 7}, {" 25 ", 1, 25},      {"3x", 0, 7},

    };
    for (const Case &c : cases) {
        unsigned long v = 7;
        EXPECT_EQ(SpectrumReadHalfLife(c.text, &v), c.result) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

class LiveSpectrum : public livetest::LiveTest {};

// A sine of amplitude 2 on bin 16 of 512 samples at 200 Hz with an offset of 0.75.
TEST_F(LiveSpectrum, SineShowsItsPeakOffsetAndFrames) {
    _hilevxdcr rec{};
    _genchan *c = channel("h1", "HLB1.c01", &rec, false);
    c->SampleRate = 200.0f;
    model.setDefault(Signal{0.75, 2.0, 16.0 / 512.0, 0.3});
    drv.onDialog(413, [&](CDialog &d) {
        drv.pump();
        auto &s = static_cast<CDlgTypeSpectrum &>(d);
        EXPECT_EQ(caption(d), "Cumulative Spectrum Analyzer [h1]");
        EXPECT_EQ(drv.items(item(d, IDC_SCOPESAMPLES)->m_hWnd),
                  (std::vector<std::string>{"2048", "1024", "512", "256"}));
        EXPECT_EQ(text(d, IDC_SPECHALFLIFE), "0");
        EXPECT_FALSE(enabled(d, IDC_SPECRESET));
        drv.advance(250);
        ASSERT_EQ(model.count(), 1);
        EXPECT_NE(model.requests()[0].find(" 512"), std::string::npos) << model.requests()[0];
        EXPECT_EQ(s.Frames(), 1u);
        EXPECT_EQ(text(d, IDC_SPECFRAMES), "1");
        EXPECT_EQ(text(d, IDC_SPECDC).rfind("DC = 0.75", 0), 0u) << text(d, IDC_SPECDC);
        const std::string peak = text(d, IDC_SPECPEAK);
        ASSERT_EQ(peak.rfind("Peak Ampl = ", 0), 0u);
        EXPECT_NEAR(std::stod(peak.substr(12)), 2.0, 2e-4);
        drv.advance(50);
        drv.advance(50);
        EXPECT_EQ(s.Frames(), 3u);
        EXPECT_EQ(text(d, IDC_SPECFRAMES), "3");
        // The plot is drawn again from the kept spectrum when it is uncovered.
        HWND plot = item(d, IDC_SCOPEPLOT)->m_hWnd;
        AfxClearDrawLog(plot);
        ::InvalidateRect(plot, nullptr, TRUE);
        ::UpdateWindow(plot);
        drv.pump();
        EXPECT_FALSE(AfxDrawLog(plot).empty());
        EXPECT_FALSE(drv.render(d.m_hWnd, "chan_413_spectrum_sine").empty());
        // A bad half life is refused with 0 when scanning again.
        drv.click(d, IDC_VIEWHOLD);
        drv.click(d, IDC_SPECRESET);
        EXPECT_EQ(text(d, IDC_SPECFRAMES), "0");
        typeIn(d, IDC_SPECHALFLIFE, "100001");
        drv.answerBox(IDOK);
        drv.click(d, IDC_VIEWSCAN);
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_EQ(std::string(drv.boxes[0].text), "Half Life must be in the range of 0 to 100000! Default to 0!");
        EXPECT_EQ(text(d, IDC_SPECHALFLIFE), "0");
        drv.click(d, IDCANCEL);
        drv.advance(50);
    });
    CDlgHiLevSpectrum dlg(nullptr, c, c->XdcrRec, g.get(), 0, &failed);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(drv.beeps, 1);
}

// Opened, before its first frame: the plot shows its outline, screen and decades up to
// the channel's full scale (500 lbf: up to 1e+03), and a time axis.
TEST_F(LiveSpectrum, TheDecadesShowBeforeTheFirstFrame) {
    _hilevxdcr rec{};
    _genchan *c = channel("h1", "HLB1.c01", &rec);
    g->ScopeScreenColor = 64;
    drv.onDialog(413, [&](CDialog &d) {
        drv.pump();
        auto &s = static_cast<CDlgTypeSpectrum &>(d);
        EXPECT_EQ(model.count(), 0); // no frame asked for yet
        EXPECT_FLOAT_EQ(s.YTop(), 1e3f);
        HWND plot = item(d, IDC_SCOPEPLOT)->m_hWnd;
        CRect rc;
        item(d, IDC_SCOPEPLOT)->GetClientRect(&rc);
        const int W = rc.Width(), H = rc.Height();
        const int left = W * 15 / 100, plotH = H * 84 / 100, plotTop = H * 43 / 100 - plotH / 2;
        EXPECT_EQ(AfxPixel(plot, left + W / 3, plotTop) & 0xFFFFFF, 0u) << "no outline";
        EXPECT_EQ(AfxPixel(plot, left + W / 3 + 3, plotTop + plotH / 3 + 3) & 0xFFFFFF, 0xFFFFFFu) << "no screen";
        const uint32_t face = GetSysColor(COLOR_BTNFACE) & 0xFFFFFF;
        int ink = 0;
        for (int y = plotTop; y < plotTop + plotH; ++y)
            for (int x = 0; x < left - 2; ++x)
                if (const uint32_t p = AfxPixel(plot, x, y); p != 0 && (p & 0xFFFFFF) != face) ++ink;
        EXPECT_GT(ink, 20) << "no scale";
        drv.advance(250);
        drv.click(d, IDCANCEL);
        drv.advance(50);
    });
    CDlgHiLevSpectrum(nullptr, c, c->XdcrRec, g.get(), 1, &failed).DoModal();
}

// The low-level amplifier is set for buffered sampling until a spectrum is shown; a
// failed frame read closes with the flag.
TEST_F(LiveSpectrum, LowLevelAmplifierUntilTheFirstSpectrum) {
    _lolevxdcr rec{};
    _genchan *c = channel("l1", "LLB1.c05", &rec, false);
    c->SampleRate = 1000.0f;
    drv.onDialog(411, [&](CDialog &d) {
        drv.pump();
        drv.advance(250);
        drv.advance(50);
        drv.click(d, IDCANCEL);
        drv.advance(50);
    });
    CDlgLoLevSpectrum(nullptr, c, c->XdcrRec, g.get(), 0, 1.0f, &failed).DoModal();
    const auto r = model.requests();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].rfind("s 3 ", 0), 0u);
    EXPECT_EQ(r[1].rfind("A 3 2 ", 0), 0u);
    EXPECT_EQ(r[2].rfind("S 3 1 ", 0), 0u);
    EXPECT_EQ(r[3].rfind("B 3 ", 0), 0u);
    EXPECT_EQ(r[4].rfind("B 3 ", 0), 0u); // the second tick only reads
    EXPECT_EQ(model.amplifierBlocks()[0],
              FakeDevice::f32(-10) + FakeDevice::f32(10) + FakeDevice::f32(1) + FakeDevice::f32(0) + FakeDevice::f32(0));
    EXPECT_EQ(failed, 0);
}

TEST_F(LiveSpectrum, FailedReadCloses) {
    _bridgexdcr rec{};
    _genchan *c = channel("b1", "BRG1.c01", &rec, false);
    model.failAt(1);
    drv.onDialog(413, [&](CDialog &) {
        drv.pump();
        drv.advance(250);
    });
    CDlgBridgeSpectrum(nullptr, c, c->XdcrRec, g.get(), 0, 1.0f, &failed).DoModal();
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(drv.beeps, 1);
    EXPECT_TRUE(drv.boxes.empty());
}

} // namespace
