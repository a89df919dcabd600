// What a status message costs the library's long operations: the pane text and the
// pump of what waits, idle and with a hundred windows waiting to be painted.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "qemapp.h"

namespace {

struct Program {
    Program() {
        char tmpl[] = "/tmp/qemmsbench.XXXXXX";
        dir = mkdtemp(tmpl) != nullptr ? tmpl : "/tmp";
        mkdir((dir + "/run").c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (chdir(dir.c_str()) != 0)
            return;
        static char name[] = "statusmsg_bench";
        char *argv[] = {name, nullptr};
        AfxWinInit(1, argv);
        app.programDir = QEMMS_DIR;
        ok = app.InitInstance() && PMainFrame != nullptr;
    }
    ~Program() {
        children.clear();
        if (PMainFrame != nullptr && IsWindow(PMainFrame->m_hWnd))
            PMainFrame->DestroyWindow();
        app.ExitInstance();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
    CQemApp app;
    bool ok = false;
    std::vector<std::unique_ptr<CWnd>> children;
};

// Made on first use and torn down at the end of main: at exit the toolkit's own
// registries (made while the benchmarks pumped its events) may be gone before a static
// program, and a window destroyed then reads them.
std::unique_ptr<Program> g_program;

Program &program() {
    if (!g_program)
        g_program = std::make_unique<Program>();
    return *g_program;
}

void BM_SetStatusMsgIdle(benchmark::State &state) {
    Program &p = program();
    if (!p.ok) {
        state.SkipWithError("the program did not start");
        return;
    }
    for (auto _ : state)
        PMainFrame->doc.SetStatusMsg(2, "Downloading setup files to KIV ...");
}
BENCHMARK(BM_SetStatusMsgIdle);

void BM_SetStatusMsgWithPendingPaints(benchmark::State &state) {
    Program &p = program();
    if (!p.ok) {
        state.SkipWithError("the program did not start");
        return;
    }
    while (p.children.size() < 100) {
        auto w = std::make_unique<CWnd>();
        w->Create(nullptr, "", WS_CHILD | WS_VISIBLE, CRect(0, 0, 20, 20), PMainFrame, 2000 + static_cast<UINT>(p.children.size()));
        p.children.push_back(std::move(w));
    }
    for (auto _ : state) {
        state.PauseTiming();
        for (auto &w : p.children)
            w->Invalidate();
        state.ResumeTiming();
        PMainFrame->doc.SetStatusMsg(2, "Downloading setup files to KIV ...");
    }
}
BENCHMARK(BM_SetStatusMsgWithPendingPaints);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    g_program.reset();
    benchmark::Shutdown();
    return 0;
}
