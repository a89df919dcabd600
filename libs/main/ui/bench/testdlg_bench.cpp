// The test dialogs' work on the fake device, through the window layer (offscreen): one
// tick of the rezero display (921) over 16 channels of four device types (one value read
// each, then the rows' texts), and the auto range options' (903) load of a run's 4096
// entries from the device with their sort and the fill of its list; beside it the sort
// of the same entries alone.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <array>
#include <string>
#include <vector>

#include "autorange.h"
#include "benchtoken.h"
#include "devicemodel.h"
#include "fakedevice.h"
#include "kivmstack.h"
#include "qemmainui.h"
#include "qemmsiop.h"
#include "qemmsmain.h"
#include "qemutlui.h"
#include "rezerodisp.h"
#include "transducerchecks.h"

namespace {

using vesk::testing::DataCheckModel;
using vesk::testing::DeviceModel;
using vesk::testing::FakeDevice;
using vesk::testing::TransducerChecks;

// The layer, a main window, the windowed document and the control link to the fake
// device with the transducer checks' model behind it.
struct Bench {
    CWinApp app;
    CWnd main;
    FakeDevice device;
    DeviceModel model;
    TransducerChecks checks;
    QemMainWin doc;
    QemMain *previous = PQemMain;
    bool ok = false;

    Bench() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        QemUtlUiInstall();
        main.Create(nullptr, "Qem", WS_OVERLAPPEDWINDOW, CRect(0, 0, 400, 300), nullptr, 0);
        app.m_pMainWnd = &main;
        SharedGlobal.MainWnd = main.m_hWnd;
        PQemMain = &doc;
        model.setExtension(&checks);
        device.set_responder(&model);
        IopSetTestPort(device.port());
        if (CreateMiStCommObject(&SharedGlobal) == nullptr)
            return;
        SharedGlobal.CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "127.0.0.1", 5000, 61440);
        ok = SharedGlobal.CommLink->Network != nullptr;
    }
    ~Bench() {
        if (SharedGlobal.CommLink != nullptr) {
            ControlLinkClose(&SharedGlobal);
            NetNodeClose(&SharedGlobal);
            FreeMiStCommObject(&SharedGlobal);
            DestroyNetworkObject();
        }
        device.set_responder(nullptr);
        model.setExtension(nullptr);
        IopSetTestPort(0);
        PQemMain = previous;
        main.DestroyWindow();
    }
};

// ---- 921 ----

// Four channels on each of a low-level, a high-level, a bridge and a smart high-level
// board, as the setup's channel list holds them.
struct MixedChannels {
    static constexpr int kCount = 16;
    std::array<std::array<char, 13>, kCount> ids{};
    std::array<char *, kCount> slots{};
    std::array<_genchan, kCount> recs{};
    std::vector<_genchan *> ptrs;
    _ptrList *list = nullptr;
    TSpeKIVCardDevSet set{};
    char prefixes[4][16] = {"XDMS_LOLEV", "XDMS_HILEV", "XDMS_BRIDGE", "XDMS_HLSS"};

    MixedChannels() {
        const char *boards[4] = {"LL1", "HL1", "Brg_3", "HLSS_7"};
        for (int i = 0; i < kCount; ++i) {
            const int type = i % 4, n = i / 4 + 1;
            snprintf(ids[i].data(), ids[i].size(), "CH%02d", i + 1);
            slots[i] = ids[i].data();
            _genchan &c = recs[i];
            c.NumIDs = 1, c.IDs = &slots[i], c.Prefix = prefixes[type];
            c.FSMin = -50.0f, c.FSMax = 50.0f;
            snprintf(c.ConnID, sizeof c.ConnID, "%s.c%02d", boards[type], n);
            snprintf(c.Units, sizeof c.Units, "V");
            ptrs.push_back(&c);
            PtrListAdd(&list, &c);
        }
        CreateCardDevLists(list, &set);
    }
    ~MixedChannels() {
        FreeCardDevLists(&set);
        PtrListDest(&list);
    }
};

// The display with its timer left to the benchmark, which runs each tick itself.
class BenchRezero : public CDlgRezeroDisplay {
public:
    BenchRezero(CWnd *parent, MixedChannels &m, _ptrList **lists, int32_t *failed)
        : CDlgRezeroDisplay(parent, m.ptrs, &m.set, lists, 0, "bench", failed) {}
    void RestartTimer(UINT) override {}
    using CDlgRezeroDisplay::Tick;
};

void BM_RezeroDisplayTick16Mixed(benchmark::State &state) {
    Bench b;
    if (!b.ok || ControlLinkOpen(&SharedGlobal, 0) != 1) {
        state.SkipWithError("no control link");
        return;
    }
    MixedChannels m;
    int kinds = 0;
    for (int t = 0; t < KIV_CDS_COUNT; ++t)
        kinds += m.set.ChanCount[t] > 0 ? 1 : 0;
    if (kinds != 4 || m.set.TotalChans != MixedChannels::kCount) {
        state.SkipWithError("channels not of four device types");
        return;
    }
    for (const char *board : {"LL1", "HL1", "Brg_3", "HLSS_7"})
        for (int ch = 0; ch < 8; ++ch)
            b.checks.setValue(board, ch, 12.3456f + static_cast<float>(ch));
    _ptrList *lists[KIV_CDS_COUNT] = {};
    int32_t failed = 0;
    BenchRezero dlg(&b.main, m, lists, &failed);
    dlg.Create(CDlgRezeroDisplay::IDD, &b.main);
    dlg.ShowWindow(SW_SHOW);
    dlg.Tick();
    CString shown;
    dlg.GetDlgItemText(6581, shown);
    if (failed != 0 || shown.str().empty()) {
        state.SkipWithError("the first tick showed nothing");
        dlg.DestroyWindow();
        return;
    }
    int64_t ticks = 0;
    for (auto _ : state) {
        dlg.Tick();
        if (failed != 0) {
            state.SkipWithError("tick failed");
            break;
        }
        // The model keeps every request: dropped now and then, outside the measure.
        if (++ticks % 2048 == 0) {
            state.PauseTiming();
            b.checks.clear();
            b.model.clearEvents();
            state.ResumeTiming();
        }
    }
    dlg.DestroyWindow();
}
BENCHMARK(BM_RezeroDisplayTick16Mixed)->Unit(benchmark::kMicrosecond);

// ---- 903 ----

// The most one data check reply holds; a token run among the tests takes a few.
const size_t kEntries = vesk_bench::sized<size_t>(4096, 64);

// A run's entries in a scattered order of saturations, every channel once.
std::vector<DataCheckModel::Entry> entries() {
    std::vector<DataCheckModel::Entry> out;
    uint32_t x = 12345;
    for (size_t i = 0; i < kEntries; ++i) {
        x = x * 1103515245u + 12345u;
        const float reach = static_cast<float>((x >> 8) % 1000) / 100.0f;
        out.push_back({"XDMS_LOLEV@C" + std::to_string(i + 1) + ".mV", -10.0f, 10.0f, -reach / 2, reach});
    }
    return out;
}

class BenchAutoRange : public CDlgAutoRangeOptions {
public:
    explicit BenchAutoRange(CWnd *parent) : CDlgAutoRangeOptions(parent, "bench.wud", 1) {}
    // The dialog's own load at start belongs to the measure.
    BOOL OnCommand(WPARAM w, LPARAM l) override { return LOWORD(w) == 242 ? TRUE : CDlgAutoRangeOptions::OnCommand(w, l); }
};

void BM_AutoRangeLoadSortFill4096(benchmark::State &state) {
    Bench b;
    if (!b.ok) {
        state.SkipWithError("no network");
        return;
    }
    b.checks.setRun(1, entries());
    BenchAutoRange dlg(&b.main);
    dlg.Create(CDlgAutoRangeOptions::IDD, &b.main);
    dlg.ShowWindow(SW_SHOW);
    for (auto _ : state) {
        if (!dlg.LoadDataCheck()) {
            state.SkipWithError("load failed");
            break;
        }
        dlg.FillAutoRangeList();
    }
    if (dlg.Rows().size() != kEntries)
        state.SkipWithError("not every entry loaded");
    dlg.DestroyWindow();
}
BENCHMARK(BM_AutoRangeLoadSortFill4096)->Unit(benchmark::kMillisecond);

// The saturations, names and sort of the same entries, without the device or the list.
void BM_AutoRangePrepare4096(benchmark::State &state) {
    std::vector<TKIVDataChkParms> loaded;
    for (const auto &e : entries()) {
        TKIVDataChkParms p{};
        snprintf(p.Name, sizeof p.Name, "%s", e.text.c_str());
        p.FSMin = e.fsMin, p.FSMax = e.fsMax, p.DataMin = e.dataMin, p.DataMax = e.dataMax;
        loaded.push_back(p);
    }
    for (auto _ : state) {
        std::vector<TKIVDataChkParms> rows = loaded;
        if (!autorange::PrepareEntries(&rows).empty() || rows.size() != kEntries) {
            state.SkipWithError("entries refused");
            break;
        }
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_AutoRangePrepare4096)->Unit(benchmark::kMillisecond);

} // namespace
