// The live displays' costs on the window layer (offscreen): one spectrum tick of 2048
// samples (accumulate, amplitudes, paint of 1024 points), and a group meter tick of 256
// channels in the list layout beside the bare group reads of the same run, both on the
// fake device's control sub-link.
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <deque>
#include <memory>
#include <string>

#include "fakedevice.h"
#include "kivboards.h"
#include "kivmstack.h"
#include "livedlg.h"
#include "livereads.h"
#include "mfc/afxdriver.h"
#include "qem_xdcrrecs.h"
#include "qemmsiop.h"
#include "qemutlui.h"

namespace {

using vesk::testing::FakeDevice;
using vesk::testing::LiveReadModel;
using vesk::testing::Signal;

// The driver keeps the timers stepped; it also records every drawing, which a long run
// of ticks would pay for, so the group meter runs on the toolkit's own timers, killed
// before each tick as the tick itself does.
struct Window {
    std::unique_ptr<AfxDriver> driver;
    CWinApp app;
    CWnd main;
    explicit Window(bool stepped = true) {
        if (stepped) driver = std::make_unique<AfxDriver>();
        QemUtlUiInstall();
        main.Create(nullptr, "Qem", WS_OVERLAPPEDWINDOW, CRect(0, 0, 400, 300), nullptr, 0);
        app.m_pMainWnd = &main;
    }
    ~Window() { main.DestroyWindow(); }
};

// The base spectrum with a frame of its own instead of a device read.
class BenchSpectrum : public CDlgGenericSpectrum {
public:
    explicit BenchSpectrum(TSharedGlobal *g) : CDlgGenericSpectrum(413, nullptr, "bench", 1000.0f, g, 0, &failed_) {}
    void Tick() {
        m_Samples = 2048;
        for (int i = 0; i < m_Samples; ++i) m_Buffer[i] = static_cast<float>(0.5 + sin(0.37 * i) + 0.01 * cos(1.9 * i));
        TickSpectrum();
    }
    int failed_ = 0;
};

void BM_SpectrumTick2048(benchmark::State &state) {
    Window w;
    TSharedGlobal g{};
    BenchSpectrum dlg(&g);
    dlg.Create(413, &w.main);
    dlg.ShowWindow(SW_SHOW);
    for (auto _ : state) dlg.Tick();
    dlg.DestroyWindow();
}
BENCHMARK(BM_SpectrumTick2048)->Unit(benchmark::kMillisecond);

// 256 vehicle-bus parameters on two boards, uncalibrated, on an open sub-link.
struct Group {
    Window w{false};
    FakeDevice device;
    LiveReadModel model;
    TSharedGlobal g{};
    std::deque<_genvirtxdcr> recs;
    std::deque<_genchan> chans;
    std::deque<std::string> ids;
    std::deque<char *> idp;
    _ptrList *list = nullptr;
    TSpeKIVCardDevSet set{};
    float factors[256] = {};
    bool ok = false;

    Group() {
        IopSetTestPort(device.port());
        device.set_responder(&model);
        model.setDefault(Signal{1.0, 2.0, 0.01, 0.0});
        if (CreateMiStCommObject(&g) == nullptr) return;
        g.CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "127.0.0.1", 5000, 61440);
        if (g.CommLink->Network == nullptr || ControlLinkOpen(&g, 1) != 1) return;
        for (int i = 0; i < 256; ++i) {
            _genvirtxdcr &r = recs.emplace_back();
            r.Gen.XdcrType = 107;
            r.SigDataMin = -10.0f;
            r.SigDataMax = 10.0f;
            snprintf(r.Gen.SigUnits, sizeof r.Gen.SigUnits, "volts");
            _genchan &c = chans.emplace_back();
            c.Prefix = const_cast<char *>("XDMS_VBUS");
            c.XdcrRec = &r;
            c.Shared = &g;
            char id[QEM_ID_SIZE];
            snprintf(id, sizeof id, "p%d", i);
            ids.emplace_back(id);
            idp.push_back(ids.back().data());
            c.IDs = &idp.back();
            c.NumIDs = 1;
            snprintf(c.NodeName, sizeof c.NodeName, "Node1");
            snprintf(c.ConnID, sizeof c.ConnID, "VB%d.v%d", i / 128 + 1, i % 128 + 1);
            PtrListAdd(&list, &c);
        }
        CreateCardDevLists(list, &set);
        ok = true;
    }
    ~Group() {
        FreeCardDevLists(&set);
        PtrListDest(&list);
        if (g.CommLink != nullptr) {
            CloseSubLink(&g);
            NetNodeClose(&g);
            FreeMiStCommObject(&g);
            DestroyNetworkObject();
        }
        device.set_responder(nullptr);
        IopSetTestPort(0);
    }
};

void BM_GroupReads256(benchmark::State &state) {
    Group grp;
    if (!grp.ok) {
        state.SkipWithError("no sub-link");
        return;
    }
    std::vector<float> values(256);
    for (auto _ : state)
        for (int k = 0; k < KIV_CDS_COUNT; ++k)
            if (grp.set.ChanCount[k] > 0 && !_TAPI_ReadSigData(values.data(), &grp.set, &grp.g, k)) {
                state.SkipWithError("read failed");
                return;
            }
}
BENCHMARK(BM_GroupReads256)->Unit(benchmark::kMillisecond);

void BM_GroupMeterTick256(benchmark::State &state) {
    Group grp;
    if (!grp.ok) {
        state.SkipWithError("no sub-link");
        return;
    }
    int failed = 0;
    CDlgGroupDVM dlg(430, &grp.w.main, 2, &grp.g, &grp.set, grp.factors, grp.factors, grp.factors, &failed);
    dlg.Create(430, &grp.w.main);
    dlg.ShowWindow(SW_SHOW);
    for (auto _ : state) {
        dlg.KillTimer(kLiveTimer);
        dlg.OnTimer(kLiveTimer);
        if (failed) {
            state.SkipWithError("tick failed");
            break;
        }
    }
    dlg.KillTimer(kLiveTimer);
    dlg.DestroyWindow();
}
BENCHMARK(BM_GroupMeterTick256)->Unit(benchmark::kMillisecond);

} // namespace
