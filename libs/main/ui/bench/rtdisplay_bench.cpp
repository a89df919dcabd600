// The run-time display windows' ticks on the window layer (offscreen), on the fake
// device's real-time plot model: a scroll-mode strip chart of 4 channels with 800 x 120
// strips and full column buffers, beside the same run's baseline (only the fill and copy
// of the four bitmaps); a 16-channel bar chart; and the FFT plot's update of a block of
// 2048 samples.
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <vector>

#include "benchtoken.h"
#include "devicemodel.h"
#include "fakedevice.h"
#include "kivmstack.h"
#include "qemmsiop.h"
#include "qemmsmain.h"
#include "qemutlui.h"
#include "rtdlgs.h"
#include "rtplot.h"

namespace {

using vesk::testing::DeviceModel;
using vesk::testing::FakeDevice;
using vesk::testing::RealTimePlotModel;
using vesk::testing::Signal;

constexpr int kStripW = 800, kStripH = 120;

RTDispChanRec chan(const char *name) {
    RTDispChanRec r{};
    snprintf(r.name, sizeof r.name, "%.*s", static_cast<int>(sizeof r.name - 1), name);
    snprintf(r.units, sizeof r.units, "V");
    r.fsMin = -10.0f, r.fsMax = 10.0f, r.rate = 1000.0f, r.type = 32;
    return r;
}

// The layer, a main window, and the plot link to the fake device with the channels on.
// The toolkit's own timers run: each tick kills the window's timer first, as the tick
// itself does, so none fires between the measured ticks.
struct Bench {
    CWinApp app;
    CWnd main;
    FakeDevice device;
    DeviceModel model;
    std::atomic<uint32_t> now{0};
    RealTimePlotModel plot{[this] { return now += 25; }};
    std::vector<RTDispChanRec> table;
    int32_t chans[16] = {};
    int repeat = 0, error = 0;
    bool ok = false;

    explicit Bench(int count) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        QemUtlUiInstall();
        main.Create(nullptr, "Qem", WS_OVERLAPPEDWINDOW, CRect(0, 0, 400, 300), nullptr, 0);
        app.m_pMainWnd = &main;
        for (int i = 0; i < count; ++i) {
            char name[16];
            snprintf(name, sizeof name, "ch%d", i);
            table.push_back(chan(name));
            chans[i] = i;
            plot.setChannel(static_cast<uint32_t>(i), {Signal{0.0, 5.0, 0.013 * (i + 1), 0.0}, 1000.0});
        }
        model.setRealTimePlot(&plot);
        device.set_responder(&model);
        IopSetTestPort(device.port());
        if (CreateMiStCommObject(&SharedGlobal) == nullptr)
            return;
        SharedGlobal.CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "127.0.0.1", 5000, 61440);
        if (SharedGlobal.CommLink->Network == nullptr || RTPlotLinkOpen(&SharedGlobal, 1) != 1)
            return;
        for (int i = 0; i < count; ++i)
            if (SetRTDispMinMaxChanActive(&SharedGlobal, 1, static_cast<uint32_t>(i)) != 1)
                return;
        ok = true;
    }
    ~Bench() {
        if (SharedGlobal.CommLink != nullptr) {
            CloseSubLink(&SharedGlobal);
            NetNodeClose(&SharedGlobal);
            FreeMiStCommObject(&SharedGlobal);
            DestroyNetworkObject();
        }
        device.set_responder(nullptr);
        model.setRealTimePlot(nullptr);
        IopSetTestPort(0);
        main.DestroyWindow();
    }
};

// The strip chart with its strips made 800 x 120 before it measures them.
class BenchStrip : public CDlgRTStripChart {
public:
    BenchStrip(Bench &b, int count)
        : CDlgRTStripChart(&b.main, count, b.chans, b.table, false, &b.repeat, &b.error) {}
    // The window's own start (link, channels, timer) belongs to the document, which the
    // benchmark leaves out: the link is already open.
    BOOL OnCommand(WPARAM w, LPARAM l) override { return LOWORD(w) == WM_RTSTART ? TRUE : CDlgRTStripChart::OnCommand(w, l); }
    BOOL OnInitDialog() override {
        for (int i = 0; i < 4; ++i) {
            if (CWnd *strip = GetDlgItem(6301 + i))
                strip->MoveWindow(100, 10 + i * (kStripH + 20), kStripW + 1, kStripH + 1, FALSE);
        }
        return CDlgRTStripChart::OnInitDialog();
    }
    void Tick() {
        KillTimer(kTimer);
        OnTimer(kTimer);
    }
};

void BM_StripScrollTick4x800x120(benchmark::State &state) {
    SharedGlobal.RTDispStripMode = 2;
    SharedGlobal.RTDispGridLines = 1;
    Bench b(4);
    if (!b.ok) {
        state.SkipWithError("no plot link");
        return;
    }
    BenchStrip dlg(b, 4);
    dlg.Create(910, &b.main);
    dlg.ShowWindow(SW_SHOW);
    if (dlg.StripWidth() != kStripW || dlg.StripHeight() != kStripH) {
        state.SkipWithError("strips not 800 x 120");
        dlg.DestroyWindow();
        return;
    }
    // Full buffers: once round the strip. A token run only shows that a tick still draws,
    // and a few ticks do that.
    for (int i = 0, n = vesk_bench::sized(kStripW + 1, 3); i < n; ++i)
        dlg.Tick();
    for (auto _ : state) {
        dlg.Tick();
        if (b.error != 0) {
            state.SkipWithError("tick failed");
            break;
        }
    }
    dlg.KillTimer(CDlgRTDisplay::kTimer);
    dlg.DestroyWindow();
}
BENCHMARK(BM_StripScrollTick4x800x120)->Unit(benchmark::kMillisecond);

// The baseline of the same window: each strip's bitmap filled and copied, nothing drawn.
void BM_StripBaselineFillAndCopy4(benchmark::State &state) {
    SharedGlobal.RTDispStripMode = 2;
    Bench b(4);
    if (!b.ok) {
        state.SkipWithError("no plot link");
        return;
    }
    BenchStrip dlg(b, 4);
    dlg.Create(910, &b.main);
    dlg.ShowWindow(SW_SHOW);
    for (auto _ : state) {
        for (int i = 0; i < 4; ++i) {
            RTOffscreen plot(dlg.GetDlgItem(6301 + i), kStripW + 1, kStripH + 1);
            plot.dc.FillSolidRect(0, 0, kStripW + 1, kStripH + 1, RGB(255, 255, 255));
            plot.Show();
        }
    }
    dlg.DestroyWindow();
}
BENCHMARK(BM_StripBaselineFillAndCopy4)->Unit(benchmark::kMillisecond);

class BenchBars : public CDlgRTBarChart {
public:
    explicit BenchBars(Bench &b) : CDlgRTBarChart(&b.main, 16, b.chans, b.table, false, &b.repeat, &b.error) {}
    BOOL OnCommand(WPARAM w, LPARAM l) override { return LOWORD(w) == WM_RTSTART ? TRUE : CDlgRTBarChart::OnCommand(w, l); }
    void Tick() {
        KillTimer(kTimer);
        OnTimer(kTimer);
    }
};

void BM_BarChartTick16(benchmark::State &state) {
    Bench b(16);
    if (!b.ok) {
        state.SkipWithError("no plot link");
        return;
    }
    BenchBars dlg(b);
    dlg.Create(CDlgRTBarChart::IDD, &b.main);
    dlg.ShowWindow(SW_SHOW);
    dlg.Tick();
    for (auto _ : state) {
        dlg.Tick();
        if (b.error != 0) {
            state.SkipWithError("tick failed");
            break;
        }
    }
    dlg.KillTimer(CDlgRTDisplay::kTimer);
    dlg.DestroyWindow();
}
BENCHMARK(BM_BarChartTick16)->Unit(benchmark::kMillisecond);

// The FFT plot's work when a block arrives: the mean, the accumulation, the amplitudes
// and the paint of the log plot.
class BenchSpectrum : public CDlgRTSpectrum {
public:
    explicit BenchSpectrum(Bench &b) : CDlgRTSpectrum(&b.main, 1, b.chans, b.table, false, &b.repeat, &b.error) {}
    BOOL OnCommand(WPARAM w, LPARAM l) override { return LOWORD(w) == WM_RTSTART ? TRUE : CDlgRTSpectrum::OnCommand(w, l); }
    void Block() {
        m_N = 2048;
        for (int i = 0; i < m_N; ++i)
            m_Values[static_cast<size_t>(i)] = static_cast<float>(0.5 + sin(0.37 * i) + 0.01 * cos(1.9 * i));
        BlockArrived();
    }
};

void BM_SpectrumUpdate2048(benchmark::State &state) {
    Bench b(1);
    BenchSpectrum dlg(b);
    dlg.Create(CDlgRTSpectrum::IDD, &b.main);
    dlg.ShowWindow(SW_SHOW);
    dlg.Block();
    if (!dlg.DataShown()) {
        state.SkipWithError("no spectrum");
        dlg.DestroyWindow();
        return;
    }
    for (auto _ : state)
        dlg.Block();
    dlg.DestroyWindow();
}
BENCHMARK(BM_SpectrumUpdate2048)->Unit(benchmark::kMillisecond);

} // namespace
