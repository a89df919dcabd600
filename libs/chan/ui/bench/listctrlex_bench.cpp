// The sortable list on the window layer (offscreen): sorting 5000 rows by a text, an
// integer and a time column, and repainting 200 owner-drawn rows.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "benchtoken.h"
#include "listctrlex.h"
#include "mfc/afxdriver.h"

namespace {

enum { IDD_BENCH = 9851, IDC_BENCH_LIST = 1001 };
// The list is owner-drawn, so each visible row is painted through DrawItem, which BenchList
// counts.
const AfxDlgItem kItems[] = {
    {IDC_BENCH_LIST, AfxCtl::ListView, LVS_REPORT | LVS_OWNERDRAWFIXED | LVS_SHOWSELALWAYS, "", 0, 0, 400, 2700},
};
const AfxDlgTemplate kTemplates[] = {{IDD_BENCH, "Bench", 410, 2710, nullptr, 0, kItems, 1}};

// SortItems is made public for the sort benchmark, and drawn counts painted rows for the repaint
// check.
class BenchList : public CListCtrlEx {
public:
    using CListCtrlEx::SortItems;
    long drawn = 0;

protected:
    void DrawItem(LPDRAWITEMSTRUCT drawItem) override {
        ++drawn;
        CListCtrlEx::DrawItem(drawItem);
    }
};

class BenchDialog : public CDialog {
public:
    BenchDialog() : CDialog(IDD_BENCH) {}
    BenchList list;

protected:
    // Binds the template's list control to list, so the SetColumnTypes and InsertColumn calls
    // reach that window.
    void DoDataExchange(CDataExchange *dx) override { DDX_Control(dx, IDC_BENCH_LIST, list); }
};

struct Setup {
    AfxDriver driver;
    CWinApp app;
    BenchDialog dlg;
    std::vector<std::vector<std::string>> rows;

    Setup() {
        // The template must be registered before Create looks up IDD_BENCH.
        AfxRegisterTemplates(kTemplates, 1);
        dlg.Create(IDD_BENCH);
        dlg.ShowWindow(SW_SHOW);
        // One type per column, in column order.
        static const unsigned char types[] = {1, 2, 3};
        dlg.list.SetColumnTypes(types, 3);
        dlg.list.SetBaseTime("12:00");
        dlg.list.SetHighlightType(2);
        dlg.list.InsertColumn(0, "Name", LVCFMT_LEFT, 120);
        dlg.list.InsertColumn(1, "Run", LVCFMT_RIGHT, 60);
        dlg.list.InsertColumn(2, "Time", LVCFMT_LEFT, 80);
        // A fixed seed gives the same 5000 rows on every run.
        std::mt19937 rng(5000);
        for (int i = 0; i < 5000; ++i) {
            char time[16];
            snprintf(time, sizeof time, "%02u:%02u:%02u", static_cast<unsigned>(rng() % 24),
                     static_cast<unsigned>(rng() % 60), static_cast<unsigned>(rng() % 60));
            // The integer column ranges from -10000 to 9999.
            rows.push_back({"Channel_" + std::to_string(rng() % 100000), std::to_string(static_cast<int>(rng() % 20000) - 10000),
                            time});
        }
    }
    // The rows in their first, unsorted order; the first n of them.
    void fill(size_t n) {
        CListCtrl &l = dlg.list;
        // Clears the list first, then caps n at the row count, and stores each row's index as its
        // item data.
        l.DeleteAllItems();
        for (size_t r = 0; r < n && r < rows.size(); ++r) {
            l.InsertItem(static_cast<int>(r), rows[r][0].c_str());
            l.SetItemText(static_cast<int>(r), 1, rows[r][1].c_str());
            l.SetItemText(static_cast<int>(r), 2, rows[r][2].c_str());
            l.SetItemData(static_cast<int>(r), r);
        }
    }
    ~Setup() { dlg.DestroyWindow(); }
};

Setup &setup() {
    // Never deleted, so the destructor does not run.
    static Setup *s = new Setup; // the window layer outlives every benchmark
    return *s;
}

void BM_Sort5000Rows(benchmark::State &state) {
    Setup &s = setup();
    const int column = static_cast<int>(state.range(0));
    const size_t rows = vesk_bench::sized<size_t>(5000, 500);
    for (auto _ : state) {
        // Refilling is left out of the timing, so every timed sort starts from the same unsorted
        // order.
        state.PauseTiming();
        s.fill(rows);
        state.ResumeTiming();
        benchmark::DoNotOptimize(s.dlg.list.SortItems(column, 1));
    }
    state.SetLabel(column == 0 ? "text" : column == 1 ? "integer" : "time");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows));
}
BENCHMARK(BM_Sort5000Rows)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_Repaint200Rows(benchmark::State &state) {
    Setup &s = setup();
    s.fill(200);
    // Row 3 is left selected and focused, so the repaint includes a highlighted row.
    s.dlg.list.SetItemState(3, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // Pending messages are processed before timing, so the first paint is not counted in any
    // iteration.
    s.driver.pump();
    for (auto _ : state) {
        s.dlg.list.drawn = 0;
        // Invalidate followed by UpdateWindow paints at once, and the check needs all 200 rows
        // drawn after drawn is reset.
        s.dlg.list.Invalidate();
        s.dlg.list.UpdateWindow();
        if (s.dlg.list.drawn != 200) state.SkipWithError("not every row was painted");
    }
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_Repaint200Rows)->Unit(benchmark::kMicrosecond);

} // namespace
