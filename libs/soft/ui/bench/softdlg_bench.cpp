// The computed channel dialogs on a large setup (2000 float and 200 logical transducer
// channels and 500 computed channels on 4 nodes), on the window layer offscreen: opening
// the desk calculator, the valid data gate (256 inputs selected), the viscous flow, the
// sample integrator, the triggered zero suppression and the maximum tracker with their
// input and trigger lists, then OK with its checks; the flowmeter file's viewer on a file
// at its limit of 29999 bytes; and a window of six digits typed into the statistics
// channel, its output rate shown after each keystroke.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mfc/afxdriver.h"
#include "msgtable.h"
#include "qemids.h"
#include "qemlabels.h"
#include "qemupkeep.h"
#include "softdlg.h"

// Declares the C entry points of one computed channel type from its prefix: SFT_BENCH_OPS(SUMER),
// for example, yields SUMERInit, SUMERDestroy and SUMERConfig, all taking the item and, for
// Config, the parent window.
#define SFT_BENCH_OPS(P)                                                                                               \
    QEM_CAPI int32_t P##Init(_gensoft *);                                                                             \
    QEM_CAPI int32_t P##Destroy(_gensoft *);                                                                          \
    QEM_CAPI int32_t P##Config(_gensoft *, CWnd *);
SFT_BENCH_OPS(DESKCALC)
SFT_BENCH_OPS(FLAGGATE)
SFT_BENCH_OPS(CATVFLOW)
SFT_BENCH_OPS(SUMER)
SFT_BENCH_OPS(TRIGZERO)
SFT_BENCH_OPS(MAXTRACK)
SFT_BENCH_OPS(STATISTICS)
QEM_CAPI int32_t SMOOTHInit(_gensoft *);
QEM_CAPI int32_t SMOOTHDestroy(_gensoft *);

namespace {

// Channels and computed items go to the nodes in turn by index modulo kNodes, so C5 and S5 both
// sit on Node1.
constexpr int kNodes = 4;
constexpr int kChannels = 2000;
constexpr int kLogical = 200;
constexpr int kComputed = 500;
// The gate takes channels C0, C4, … C1020 (i * kNodes for i below 256), which are all float
// channels on Node0, the node every benchmarked item is made on.
constexpr int kGateInputs = 256;

// Answers every user notification with 1 at once, so no message box waits for input during an
// offscreen run.
int silent(HWND, const char *, const char *, UINT) { return 1; }

// Builds a calloc'd array of QEM_ID_SIZE buffers, one per id; snprintf truncates any longer id to
// fit, and the array is handed to the item or channel that stores it.
char **idList(const std::vector<std::string> &ids) {
    auto **list = static_cast<char **>(calloc(ids.size(), sizeof(char *)));
    for (size_t i = 0; i < ids.size(); ++i) {
        list[i] = static_cast<char *>(calloc(1, QEM_ID_SIZE));
        snprintf(list[i], QEM_ID_SIZE, "%s", ids[i].c_str());
    }
    return list;
}

// One world shared by every benchmark: the window layer, the shared globals, the nodes, 2200
// transducer channels, 500 computed items and two data files in a temporary directory.
struct Setup {
    AfxDriver driver;
    CWinApp app;
    CWnd main;
    TSharedGlobal g{};
    // A deque keeps each node's address when the next is added, which the Next pointers linking
    // them rely on.
    std::deque<_netnode> nodes;
    std::vector<TBaseModuleEntry> mods;
    std::vector<_genchan *> chanItems;
    std::vector<char *> chanIds, chanNodes, chanConns;
    std::string dir, meter, oil;

    Setup() {
        SetUserNotifyProc(silent);
        main.Create(nullptr, "Qem", WS_OVERLAPPEDWINDOW, CRect(0, 0, 400, 300), nullptr, 0);
        app.m_pMainWnd = &main;
        AssignSetupKeyStrings(&g);
        g.MasterSampleRate = 100000.0f;
        // The order of this list fixes each type's TypeIdx, since typeIndex returns the position
        // of the prefix here.
        for (const char *p : {"DESKCALC", "FLAGGATE", "CATVFLOW", "SMOOTH", "SUMER", "TRIGZERO", "MAXTRACK", "STATISTICS"}) {
            TBaseModuleEntry e{};
            snprintf(e.name, sizeof e.name, "%s type", p);
            snprintf(e.prefix, sizeof e.prefix, "%s", p);
            mods.push_back(e);
        }
        // g.SoftMods points into mods, and each item's Prefix points at an entry's prefix, so mods
        // must not grow after this.
        g.SoftMods = mods.data();
        g.NumSoftMods = static_cast<int32_t>(mods.size());
        for (int n = 0; n < kNodes; ++n) {
            _netnode &node = nodes.emplace_back();
            snprintf(node.NodeName, sizeof node.NodeName, "Node%d", n);
            // Each new node is hung on the previous one's Next, giving the chain Node0 → Node1 →
            // Node2 → Node3.
            if (n > 0)
                nodes[static_cast<size_t>(n - 1)].Next = &node;
        }
        g.NodeList = &nodes[0];
        g.NumNodes = kNodes;
        // Float channels with invalid-data flags and logical ones (the triggers), a
        // quarter of them on each node.
        _genchan **link = &g.ChanList;
        // Indexes 0 to 1999 become float channels C0…C1999, and 2000 to 2199 become logical
        // channels T0…T199.
        for (int i = 0; i < kChannels + kLogical; ++i) {
            const bool logical = i >= kChannels;
            auto *c = static_cast<_genchan *>(calloc(1, sizeof(_genchan)));
            c->NumIDs = c->MaxIDs = 1;
            c->IDs = idList({logical ? "T" + std::to_string(i - kChannels) : "C" + std::to_string(i)});
            c->ChanDataType = logical ? 264 : 32;
            c->IsLogical = logical ? 1 : 0;
            c->SampleRate = 1000.0f;
            c->HasValidFlags = logical ? 0 : 1;
            c->FSMin = -10.0f;
            c->FSMax = 10.0f;
            snprintf(c->NodeName, sizeof c->NodeName, "Node%d", i % kNodes);
            snprintf(c->Type, sizeof c->Type, "Flow");
            snprintf(c->Units, sizeof c->Units, "l/s");
            c->Shared = &g;
            *link = c;
            link = &c->Next;
        }
        // The arrays the list upkeep keeps, filled by hand: these channels have no type
        // library behind them.
        for (_genchan *c = g.ChanList; c != nullptr; c = c->Next) {
            // The arrays hold pointers into the channels themselves, so the ids, node names and
            // connection ids they expose are the channels' own buffers.
            chanItems.push_back(c);
            chanIds.push_back(c->IDs[0]);
            chanNodes.push_back(c->NodeName);
            chanConns.push_back(c->ConnID);
        }
        g.NumChan = kChannels + kLogical;
        g.ChanItems = chanItems.data();
        g.ChanIDs = chanIds.data();
        g.ChanNodeAddrs = chanNodes.data();
        g.ChanConnIDs = chanConns.data();
        _gensoft **soft = &g.SoftList;
        for (int i = 0; i < kComputed; ++i) {
            // make runs SMOOTHInit before the IDs and input are set below, so these assignments
            // replace whatever init left in those fields.
            _gensoft *s = make("SMOOTH", "Node" + std::to_string(i % kNodes));
            s->NumIDs = 1;
            s->IDs = idList({"S" + std::to_string(i)});
            s->NumInputChs = 1;
            s->InputChIDs = idList({"C" + std::to_string(i)});
            s->ChanDataType = 32;
            s->SampleRate = 1000.0f;
            *soft = s;
            soft = &s->Next;
        }
        UpdateGlbSoftList(&g, 0, nullptr);

        // mkdtemp replaces the X characters of tmpl in place and returns it; dir keeps a copy,
        // since tmpl dies with the constructor.
        char tmpl[] = "/tmp/softdlgbenchXXXXXX";
        dir = mkdtemp(tmpl);
        meter = dir + "/meter.cal";
        oil = dir + "/oil.fld";
        std::string cal = "Meter\nSerial\nDate\nUnits\n10 90\n1 1\n2 2\n\n10 50\n1 1\n2 2\n\n10 20\n1 1\n2 2\n";
        std::ofstream(meter, std::ios::binary) << cal;
        std::ofstream(oil, std::ios::binary) << "Oil\nSAE 30\n40 100\n100 11\n";
    }
    // Each item is taken off the head of the list before it is destroyed, so the list never points
    // at freed memory; the global list is then updated for the now empty list.
    ~Setup() {
        while (g.SoftList != nullptr) {
            _gensoft *s = g.SoftList;
            g.SoftList = s->Next;
            destroy(s);
        }
        UpdateGlbSoftList(&g, 0, nullptr);
        std::filesystem::remove_all(dir);
    }
    // Linear search over the registered types; a prefix that is not registered gives -1.
    int typeIndex(const char *prefix) const {
        for (size_t i = 0; i < mods.size(); ++i)
            if (strcmp(mods[i].prefix, prefix) == 0)
                return static_cast<int>(i);
        return -1;
    }
    // calloc leaves every field zero before the type index, prefix and shared pointer are set; the
    // node name is written after the type's init has run.
    _gensoft *make(const char *prefix, const std::string &node) {
        auto *s = static_cast<_gensoft *>(calloc(1, sizeof(_gensoft)));
        s->TypeIdx = typeIndex(prefix);
        s->Prefix = mods[static_cast<size_t>(s->TypeIdx)].prefix;
        s->Shared = &g;
        init(s);
        snprintf(s->NodeName, sizeof s->NodeName, "%s", node.c_str());
        return s;
    }
    struct Ops {
        const char *prefix;
        int32_t (*init)(_gensoft *);
        int32_t (*destroy)(_gensoft *);
    };
    // A prefix not in the table falls back to the last entry, SMOOTH.
    static const Ops &ops(const char *prefix) {
        static const Ops table[] = {
            {"DESKCALC", DESKCALCInit, DESKCALCDestroy}, {"FLAGGATE", FLAGGATEInit, FLAGGATEDestroy},
            {"CATVFLOW", CATVFLOWInit, CATVFLOWDestroy}, {"SUMER", SUMERInit, SUMERDestroy},
            {"TRIGZERO", TRIGZEROInit, TRIGZERODestroy}, {"MAXTRACK", MAXTRACKInit, MAXTRACKDestroy},
            {"STATISTICS", STATISTICSInit, STATISTICSDestroy}, {"SMOOTH", SMOOTHInit, SMOOTHDestroy},
        };
        for (const Ops &o : table)
            if (strcmp(o.prefix, prefix) == 0)
                return o;
        // With eight entries this is table[7], the SMOOTH row.
        return table[sizeof table / sizeof table[0] - 1];
    }
    static void init(_gensoft *s) { ops(s->Prefix).init(s); }
    // The type's destroy runs first; the block itself came from calloc in make, so it is released
    // here with free.
    static void destroy(_gensoft *s) {
        ops(s->Prefix).destroy(s);
        free(s);
    }
    // The edit is emptied first so the typed text replaces the old value instead of adding to it;
    // the text then goes through the driver rather than a single SetDlgItemText.
    void typeIn(CDialog &d, int id, const std::string &text) {
        d.SetDlgItemText(id, "");
        driver.type(d.GetDlgItem(id)->m_hWnd, text.c_str());
    }
    // Only a row equal to the whole text is picked; with no match nothing is picked and no error
    // is raised.
    void pickText(CDialog &d, int id, const std::string &text) {
        const auto rows = driver.items(d.GetDlgItem(id)->m_hWnd);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i] == text) {
                driver.pick(d.GetDlgItem(id)->m_hWnd, static_cast<int>(i));
                return;
            }
    }
    // Picks the row whose first word is the channel.
    void pickId(CDialog &d, int id, const std::string &channel) {
        const auto rows = driver.items(d.GetDlgItem(id)->m_hWnd);
        for (size_t i = 0; i < rows.size(); ++i)
            if (SftFirstWord(rows[i]) == channel) {
                driver.pick(d.GetDlgItem(id)->m_hWnd, static_cast<int>(i));
                return;
            }
    }
};

// Built on first use, so the setup cost is paid once for all benchmarks.
Setup &setup() {
    static Setup *s = new Setup; // the toolkit's objects outlive the benchmarks' static ends
    return *s;
}

// One new item through its dialog: the script fills it, OK closes it; the accepted item
// is not kept, so every run sees the same setup.
template <class Fill>
void enter(benchmark::State &state, const char *prefix, UINT dialog, int32_t (*config)(_gensoft *, CWnd *),
           Fill fill) {
    // Each iteration makes a fresh item on Node0, lets the script fill it, runs the type's config
    // with the dialog handler armed, then destroys the item.
    Setup &s = setup();
    for (auto _ : state) {
        _gensoft *item = s.make(prefix, "Node0");
        // The filler is overloaded: this call presets the item's record before the dialog opens,
        // and the one inside the handler fills the dialog's controls.
        fill(s, item);
        s.driver.onDialog(dialog, [&](CDialog &d) {
            fill(s, d);
            s.driver.click(d, IDOK);
        });
        // The config returns 1 only when OK was accepted; any other result, or a failure the
        // driver logged, ends the run with an error.
        const int r = config(item, &s.main);
        Setup::destroy(item);
        if (r != 1 || !s.driver.failures.empty()) {
            state.SkipWithError("the dialog did not accept its entry");
            break;
        }
    }
}

struct DeskCalc {
    void operator()(Setup &, _gensoft *) const {}
    void operator()(Setup &s, CDialog &d) const {
        s.typeIn(d, IDC_SOFT_ID, "Calc");
        // The expression is set in one call rather than typed through the driver.
        d.SetDlgItemText(21201, "C0 * 2 + sin(C4) ^ 2");
    }
};
void BM_DeskCalcOpenAndOK(benchmark::State &state) { enter(state, "DESKCALC", 501, DESKCALCConfig, DeskCalc{}); }
BENCHMARK(BM_DeskCalcOpenAndOK)->Unit(benchmark::kMillisecond);

// The gate's record holds 256 of the node's flagged channels: the dialog opens with them
// selected and checks them all on OK.
struct FlagGate {
    // Sets the item's record directly before the dialog opens, so the dialog starts with these 256
    // channels as its inputs.
    void operator()(Setup &, _gensoft *item) const {
        std::vector<std::string> ids;
        for (int i = 0; i < kGateInputs; ++i)
            ids.push_back("C" + std::to_string(i * kNodes));
        item->NumInputChs = kGateInputs;
        item->InputChIDs = idList(ids);
    }
    void operator()(Setup &s, CDialog &d) const { s.typeIn(d, IDC_SOFT_ID, "Gate"); }
};
void BM_FlagGateOpenAndOK(benchmark::State &state) { enter(state, "FLAGGATE", 514, FLAGGATEConfig, FlagGate{}); }
BENCHMARK(BM_FlagGateOpenAndOK)->Unit(benchmark::kMillisecond);

// OK reads both files as the device will.
struct CatVFlow {
    void operator()(Setup &, _gensoft *) const {}
    void operator()(Setup &s, CDialog &d) const {
        s.pickId(d, IDC_SOFT_INPUT, "C0");
        s.pickId(d, 21021, "C4");
        s.typeIn(d, IDC_SOFT_ID, "Flow");
        // Full paths to the calibration and fluid files written by Setup.
        s.typeIn(d, 21015, s.meter);
        s.typeIn(d, 21031, s.oil);
    }
};
void BM_CatVFlowOpenAndOK(benchmark::State &state) { enter(state, "CATVFLOW", 520, CATVFLOWConfig, CatVFlow{}); }
BENCHMARK(BM_CatVFlowOpenAndOK)->Unit(benchmark::kMillisecond);

// The sample integrator reset by a trigger.
struct Sumer {
    void operator()(Setup &, _gensoft *) const {}
    void operator()(Setup &s, CDialog &d) const {
        s.pickId(d, IDC_SOFT_INPUT, "C0");
        s.typeIn(d, IDC_SOFT_ID, "Sum");
        // The click on 21012 comes before the pick in 21014, the same order the tracker's script
        // uses.
        s.driver.click(d, 21012);
        s.pickText(d, 21014, "T0");
    }
};
void BM_SumerOpenAndOK(benchmark::State &state) { enter(state, "SUMER", 509, SUMERConfig, Sumer{}); }
BENCHMARK(BM_SumerOpenAndOK)->Unit(benchmark::kMillisecond);

struct TrigZero {
    void operator()(Setup &, _gensoft *) const {}
    void operator()(Setup &s, CDialog &d) const {
        s.pickId(d, IDC_SOFT_INPUT, "C0");
        s.typeIn(d, IDC_SOFT_ID, "Zeroed");
        s.pickText(d, 21014, "T0");
        s.typeIn(d, 21511, "0.5");
    }
};
void BM_TrigZeroOpenAndOK(benchmark::State &state) { enter(state, "TRIGZERO", 518, TRIGZEROConfig, TrigZero{}); }
BENCHMARK(BM_TrigZeroOpenAndOK)->Unit(benchmark::kMillisecond);

struct Tracker {
    void operator()(Setup &, _gensoft *) const {}
    void operator()(Setup &s, CDialog &d) const {
        s.pickId(d, IDC_SOFT_INPUT, "C0");
        s.typeIn(d, IDC_SOFT_ID, "Peak");
        s.driver.click(d, 21012);
        s.pickText(d, 21014, "T0");
    }
};
void BM_TrackerOpenAndOK(benchmark::State &state) { enter(state, "MAXTRACK", 506, MAXTRACKConfig, Tracker{}); }
BENCHMARK(BM_TrackerOpenAndOK)->Unit(benchmark::kMillisecond);

// Six digits typed into Window Samples: the output rate is worked out and shown after
// each of them. The dialog is opened once.
void BM_StatisticsTypeWindow(benchmark::State &state) {
    Setup &s = setup();
    // The item is made once, outside the timing loop, so only the typing is measured.
    _gensoft *item = s.make("STATISTICS", "Node0");
    std::string rate;
    // The whole timing loop runs inside the open dialog, so opening and closing it are not timed.
    s.driver.onDialog(526, [&](CDialog &d) {
        s.pickId(d, IDC_SOFT_INPUT, "C0");
        for (auto _ : state)
            s.typeIn(d, IDC_SOFT_PARM, "100000");
        // Read once after the loop: the rate the label shows for the last full entry.
        CString t;
        d.GetDlgItemText(21026, t);
        rate = t.str();
        s.driver.click(d, IDCANCEL);
    });
    STATISTICSConfig(item, &s.main);
    Setup::destroy(item);
    // C0 samples at 1000 Hz, and 1000 / 100000 gives the 0.01 Hz expected here.
    if (rate != "0.01 Hz" || !s.driver.failures.empty())
        state.SkipWithError("the rate was not shown");
}
BENCHMARK(BM_StatisticsTypeWindow)->Unit(benchmark::kMillisecond);

// View File on a flowmeter file of 29999 bytes (lines of 99 characters): the viewer
// reads, converts and shows it, then closes; the dialog is opened once.
void BM_CatVFlowViewer(benchmark::State &state) {
    Setup &s = setup();
    const std::string big = s.dir + "/big.cal";
    {
        std::string text;
        // Each line is 100 bytes: 299 lines make 29900, which is still short, so a 300th makes
        // 30000; the resize then drops the final newline to leave exactly 29999.
        while (text.size() < 29999)
            text += std::string(99, 'x') + "\n";
        text.resize(29999);
        std::ofstream(big, std::ios::binary) << text;
    }
    _gensoft *item = s.make("CATVFLOW", "Node0");
    bool shown = true;
    s.driver.onDialog(520, [&](CDialog &d) {
        s.typeIn(d, 21015, big);
        for (auto _ : state) {
            bool opened = false;
            // The viewer's handler is armed again before every click, and it closes the viewer
            // with OK.
            s.driver.onDialog(522, [&](CDialog &v) {
                opened = true;
                s.driver.click(v, IDOK);
            });
            // If the viewer's handler did not run, the loop stops and the benchmark ends with an
            // error.
            s.driver.click(d, 21016);
            if (!opened) {
                shown = false;
                break;
            }
        }
        // Cancel closes the flowmeter dialog, so CATVFLOWConfig returns and the item can be
        // destroyed.
        s.driver.click(d, IDCANCEL);
    });
    CATVFLOWConfig(item, &s.main);
    Setup::destroy(item);
    if (!shown || !s.driver.failures.empty())
        state.SkipWithError("the viewer did not open");
}
BENCHMARK(BM_CatVFlowViewer)->Unit(benchmark::kMillisecond);

} // namespace
