// The time history dialog on one node of 3000 channels and 1000 computed outputs with
// 254 inputs selected, opened and accepted on the window layer (offscreen): the lists
// are filled and the selection found without a pass over the list per input.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "mfc/afxdriver.h"
#include "qemdata.h"
#include "qemids.h"
#include "qemlabels.h"
#include "qemlookup.h"
#include "qemutlui.h"

// Times one open-and-accept of the time history configuration dialog on a large shared global: one
// node, 3000 channels, 1000 computed outputs and an item with 254 inputs. Setup builds that data
// once and hands it to MS_TIMHISInit. Each iteration arms the window driver to press OK on dialog
// 620, then calls MS_TIMHISConfig. The iteration counts as a failure unless the call returns 1 and
// the input count is unchanged.
QEM_CAPI int32_t MS_TIMHISInit(_gendata *d);
QEM_CAPI int32_t MS_TIMHISDestroy(_gendata *d);
QEM_CAPI int32_t MS_TIMHISConfig(_gendata *d, CWnd *parent);

namespace {

constexpr int kChannels = 3000;
constexpr int kOutputs = 1000;
constexpr int kInputs = 254;

// Returns a zero-filled, heap-allocated ID of QEM_ITEM_ID_SIZE bytes that the caller frees; for
// example, 'C' and 11 give "C11".
char *newId(char kind, int number) {
    char *p = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
    snprintf(p, QEM_ITEM_ID_SIZE, "%c%d", kind, number);
    return p;
}

// The vectors back the parallel arrays the shared global points at through data(), so they must
// not grow once those pointers are taken.
struct Setup {
    AfxDriver driver;
    CWinApp app;
    CWnd main;
    TSharedGlobal g{};
    _netnode node{};
    std::vector<_genchan *> chans;
    std::vector<_gensoft *> softs;
    std::vector<char *> chanIds, chanNodes, conn;
    _gendata item{};

    Setup() {
        QemUtlUiInstall();
        main.Create(nullptr, "Qem", WS_OVERLAPPEDWINDOW, CRect(0, 0, 400, 300), nullptr, 0);
        app.m_pMainWnd = &main;
        AssignSetupKeyStrings(&g);
        snprintf(node.NodeName, sizeof node.NodeName, "%s", "NodeA");
        g.NodeList = &node;
        g.NumNodes = 1;
        for (int i = 0; i < kChannels; ++i) {
            // calloc zeroes each record, so every field not set below starts at zero.
            _genchan *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
            c->NumIDs = c->MaxIDs = 1;
            c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
            c->IDs[0] = newId('C', i);
            c->ChanDataType = 32;
            c->SampleRate = 100;
            c->FSMax = 1;
            snprintf(c->NodeName, sizeof c->NodeName, "%s", "NodeA");
            c->Shared = &g;
            chans.push_back(c);
            chanIds.push_back(c->IDs[0]);
            chanNodes.push_back(c->NodeName);
            conn.push_back(c->ConnID);
        }
        g.NumChan = kChannels;
        g.ChanItems = chans.data();
        g.ChanIDs = chanIds.data();
        g.ChanNodeAddrs = chanNodes.data();
        g.ChanConnIDs = conn.data();
        for (int i = 0; i < kOutputs; ++i) {
            _gensoft *s = static_cast<_gensoft *>(calloc(1, sizeof(_gensoft)));
            s->NumIDs = s->MaxIDs = 1;
            s->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
            s->IDs[0] = newId('S', i);
            s->ChanDataType = 32;
            s->SampleRate = 100;
            s->FSMax = 1;
            s->Prefix = const_cast<char *>("ENGSCALE");
            snprintf(s->NodeName, sizeof s->NodeName, "%s", "NodeA");
            softs.push_back(s);
        }
        g.NumSoft = kOutputs;
        g.SoftItems = softs.data();
        item.Shared = &g;
        // Init runs before the ID, node and inputs are filled in, so those values are set on the
        // initialised item.
        MS_TIMHISInit(&item);
        snprintf(item.ID, sizeof item.ID, "%s", "TH");
        snprintf(item.NodeName, sizeof item.NodeName, "%s", "NodeA");
        item.NumInputs = kInputs;
        item.Inputs = static_cast<char **>(calloc(kInputs, sizeof(char *)));
        // Inputs C0, C11, … C2783 are spread across the channel list and all exist, since 253 × 11
        // = 2783 is below 3000.
        for (int i = 0; i < kInputs; ++i)
            item.Inputs[i] = newId('C', i * 11);
    }
    ~Setup() {
        MS_TIMHISDestroy(&item);
        for (_genchan *c : chans) {
            free(c->IDs[0]);
            free(c->IDs);
            free(c);
        }
        for (_gensoft *s : softs) {
            free(s->IDs[0]);
            free(s->IDs);
            free(s);
        }
        main.DestroyWindow();
        app.m_pMainWnd = nullptr;
    }
};

void BM_TimeHistoryOpenAndAccept(benchmark::State &state) {
    // Built on first use and never deleted, so every benchmark repetition reuses the same data.
    static Setup *s = new Setup;
    for (auto _ : state) {
        // Registers a handler for dialog 620 that clicks OK, so the modal loop ends without a
        // user.
        s->driver.onDialog(620, [&](CDialog &d) { s->driver.click(d, IDOK); });
        if (MS_TIMHISConfig(&s->item, &s->main) != 1 || s->item.NumInputs != kInputs) {
            state.SkipWithError("the dialog did not accept the record");
            break;
        }
    }
}
BENCHMARK(BM_TimeHistoryOpenAndAccept)->Unit(benchmark::kMillisecond);

} // namespace
