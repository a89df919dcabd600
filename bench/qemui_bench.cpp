// The utility dialogs on the window layer (offscreen): filling a list box with
// tab-separated lines measured through AdjustTabFields, and progress updates.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mfc/afxdriver.h"
#include "msgtable.h"
#include "qemutlui.h"

namespace {

// One list box with control ID 100 and tab stops enabled, inside dialog template 9901 of 300 ×
// 200.
const AfxDlgItem kListItems[] = {{100, AfxCtl::ListBox, LBS_NOTIFY | LBS_USETABSTOPS, ""}};
const AfxDlgTemplate kListDialog[] = {{9901, "Channels", 300, 200, nullptr, 0, kListItems, 1}};

// Built once, on the first call, through a function-local static and never freed. The platform
// variable is set before AfxDriver is constructed so that the offscreen platform is the one used.
AfxDriver &driver() {
    static AfxDriver *d = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        auto *drv = new AfxDriver;
        QemUtlUiInstall();
        AfxRegisterTemplates(kListDialog, 1);
        return drv;
    }();
    return *d;
}

void BM_TabLinesIntoListBox(benchmark::State &state) {
    driver();
    std::vector<std::string> lines;
    // The 5000 lines are built outside the timed loop. For example, i=1234 gives
    // "CH1234\tBridge\t10.234\tmV/V\tNode_2\t".
    for (int i = 0; i < 5000; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "CH%04d\tBridge\t%d.%03d\tmV/V\tNode_%d\t", i, i % 17, i % 1000, i % 4);
        lines.emplace_back(line);
    }
    for (auto _ : state) {
        // Each pass creates and destroys its own dialog, so every fill starts from an empty list.
        CDialog dlg(9901);
        dlg.Create(9901);
        auto *list = static_cast<CListBox *>(dlg.GetDlgItem(100));
        CDC *dc = list->GetDC();
        // The five widths start at zero in each pass and are handed to AdjustTabFields with every
        // line; SetTabStops then applies them once after the fill.
        int widths[5] = {0, 0, 0, 0, 0};
        for (const std::string &l : lines) {
            AdjustTabFields(dc, widths, l.c_str());
            list->AddString(l.c_str());
        }
        list->SetTabStops(5, widths);
        // The device context goes back before the dialog is destroyed.
        list->ReleaseDC(dc);
        benchmark::DoNotOptimize(widths);
        dlg.DestroyWindow();
    }
    state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_TabLinesIntoListBox)->Unit(benchmark::kMillisecond);

void BM_ProgressUpdates(benchmark::State &state) {
    driver();
    void *h = nullptr;
    CreateBasicProgress(&h, "Uploading");
    int p = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(UpdateBasicProgress(h, p));
        // p cycles 0 to 100 and then wraps back to 0.
        p = (p + 1) % 101;
    }
    DestroyBasicProgress(h);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProgressUpdates);

} // namespace
