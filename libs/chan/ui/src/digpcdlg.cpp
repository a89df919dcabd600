// The pulse counter channels of the processor board (board kind 1, eight counters) and of
// a DIO board (kind 2, six counters per bank): the setup entry with its first page of
// modes, data types and connectors (the DIO board's grid of banks and bit groups), the
// second page, the display entries and the group edit.
#include <stdlib.h>
#include <string.h>

#include "chandlg.h"
#include "livedlg.h"
#include "format.h"
#include "kivboards.h"
#include "kivmstack.h"
#include "kivparms.h"
#include "mfc/afxres.h"
#include "qem_hardmods.h"
#include "qemids.h"
#include "qemlookup.h"

namespace {

// Board kinds carried through every entry below; the config and display entries return 0 for any
// other kind, while the group edit and the page dialogs treat any kind other than kMpb as the DIO
// board.
constexpr int kMpb = 1, kDio = 2;
constexpr UINT IDD_MPBPCPAGE1 = 426;
constexpr UINT IDD_PCPAGE2 = 427;
constexpr UINT IDD_DIOPCPAGE1 = 470;
constexpr int IDC_MODEGROUP = 15150;
constexpr int IDC_MODE1 = 15151;
constexpr int IDC_MODE2 = 15152;
constexpr int IDC_DUTYCYCLE = 15153;
constexpr int IDC_MODE4 = 15154;
constexpr int IDC_ONTIME = 15160;
constexpr int IDC_QUADRATURE = 15161;
constexpr int IDC_INPUTBIT = 15162;
constexpr int IDC_CONNGROUP = 17039;
// The nine grid buttons are consecutive, from IDC_GRID1 to IDC_GRID9, so a button's offset from
// IDC_GRID1 is bank * 3 + group. That is the same index m_Masks and kGridLabels use, so bank B's
// group 5-8 is offset 4.
constexpr int IDC_GRID1 = 17040;
constexpr int IDC_GRID9 = 17048;
constexpr int IDC_BANKA = 17049;
constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kOK = BS_DEFPUSHBUTTON | WS_TABSTOP;
constexpr DWORD kLabel = SS_LEFT;
constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;

// The label beside each grid button (bank A's three groups, then B's, then C's).
constexpr int kGridLabels[9] = {17052, 17053, 17054, 17056, 17057, 17058, 17059, 17060, 17061};
// Each group covers four input bits. FormConnector's m_FirstBit, (g % 3) * 4 + 1, gives 1, 5 and 9
// for the first bit of these three labels.
const char *const kGroupTexts[3] = {"1-4", "5-8", "9-12"};

// Rows shared by both first pages. The last initializer field is the row an item sits on, as
// PC_GRID_ROW's row argument shows.
#define PC_SAMPLING                                                                                                \
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Digital Data Sampling"},                                            \
        {IDC_STATIC, AfxCtl::Static, kLabel, "Sample Rate", 0, 0, 0, 0, 4},                                         \
        {IDC_SAMPLERATE, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 4},                                               \
        {IDC_STATIC, AfxCtl::Static, kLabel, "Hz", 0, 0, 0, 0, 4}
#define PC_DATATYPE                                                                                                \
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Output Data Type"},                                                 \
        {IDC_DATATYPE, AfxCtl::ComboBox, kList | WS_GROUP, "", 0, 0, 0, 0, 8},                                      \
        {IDC_STATIC, AfxCtl::Static, kLabel, "Note : Mode selections are enabled based on the Output Data Type"}
// The Page 2 button goes to OnPage2, which runs the same validation as OK and also sets the
// caller's page-2 flag.
#define PC_BUTTONS                                                                                                 \
    {IDOK, AfxCtl::Button, kOK, "OK"}, {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},                                 \
        {IDC_PAGE2, AfxCtl::Button, kPush, "Page &2"}, {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help"}
// One row of the grid: the bit group's button and label in each bank.
#define PC_GRID_ROW(g, row)                                                                                        \
    {IDC_GRID1 + (g), AfxCtl::Button, kRadio | ((g) == 0 ? static_cast<DWORD>(WS_GROUP) : 0u), "", 0, 0, 0, 0, row},                     \
        {kGridLabels[g], AfxCtl::Static, kLabel, kGroupTexts[g], 0, 0, 0, 0, row},                                  \
        {IDC_GRID1 + 3 + (g), AfxCtl::Button, kRadio, "", 0, 0, 0, 0, row},                                         \
        {kGridLabels[3 + (g)], AfxCtl::Static, kLabel, kGroupTexts[g], 0, 0, 0, 0, row},                            \
        {IDC_GRID1 + 6 + (g), AfxCtl::Button, kRadio, "", 0, 0, 0, 0, row},                                         \
        {kGridLabels[6 + (g)], AfxCtl::Static, kLabel, kGroupTexts[g], 0, 0, 0, 0, row}

// Processor board page: the common head rows and four modes. Here the third mode is duty cycle,
// and there is no connector grid or input-bit list.
const AfxDlgItem kMpbPage1[] = {
    CHAN_PAGE1_HEAD_ROWS,
    PC_SAMPLING,
    {IDC_MODEGROUP, AfxCtl::Button, BS_GROUPBOX, "Mode"},
    {IDC_MODE1, AfxCtl::Button, kRadio | WS_GROUP, "Pulse Time Period", 0, 0, 0, 0, 5},
    {IDC_MODE2, AfxCtl::Button, kRadio, "Pulse Frequency", 0, 0, 0, 0, 5},
    {IDC_DUTYCYCLE, AfxCtl::Button, kRadio, "Pulse Duty Cycle", 0, 0, 0, 0, 6},
    {IDC_MODE4, AfxCtl::Button, kRadio, "Pulse Rate", 0, 0, 0, 0, 6},
    PC_DATATYPE,
    PC_BUTTONS,
};

// DIO board page. It lays out its own head with a board combo on row 11 in place of a connector
// list, and its five modes put on-time third and quadrature fifth. The bank and bit-group grid and
// the Input Bit list follow.
const AfxDlgItem kDioPage1[] = {
    {IDC_STATIC, AfxCtl::Static, kLabel, "ID", 0, 0, 0, 0, 1},
    {IDC_CHANID, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 1},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Board", 0, 0, 0, 0, 11},
    {IDC_CONNECTOR, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 11},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Description", 0, 0, 0, 0, 2},
    {IDC_DESCRIPTION, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 2},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Desired Measurement"},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Type", 0, 0, 0, 0, 3},
    {IDC_MEASTYPE, AfxCtl::ComboBox, CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP, "", 0, 0, 0, 0, 3},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Units", 0, 0, 0, 0, 3},
    {IDC_UNITS, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 3},
    PC_SAMPLING,
    {IDC_MODEGROUP, AfxCtl::Button, BS_GROUPBOX, "Mode"},
    {IDC_MODE1, AfxCtl::Button, kRadio | WS_GROUP, "Pulse Time Period", 0, 0, 0, 0, 5},
    {IDC_MODE2, AfxCtl::Button, kRadio, "Pulse Frequency", 0, 0, 0, 0, 5},
    {IDC_ONTIME, AfxCtl::Button, kRadio, "Pulse On Time Period", 0, 0, 0, 0, 6},
    {IDC_MODE4, AfxCtl::Button, kRadio, "Pulse Rate", 0, 0, 0, 0, 6},
    {IDC_QUADRATURE, AfxCtl::Button, kRadio, "Quadrature Decoder", 0, 0, 0, 0, 7},
    PC_DATATYPE,
    {IDC_CONNGROUP, AfxCtl::Button, BS_GROUPBOX, "Connector"},
    {IDC_BANKA, AfxCtl::Static, kLabel, "Bank A", 0, 0, 0, 0, 20},
    {IDC_BANKA + 1, AfxCtl::Static, kLabel, "Bank B", 0, 0, 0, 0, 20},
    {IDC_BANKA + 2, AfxCtl::Static, kLabel, "Bank C", 0, 0, 0, 0, 20},
    PC_GRID_ROW(0, 21),
    PC_GRID_ROW(1, 22),
    PC_GRID_ROW(2, 23),
    {IDC_STATIC, AfxCtl::Static, kLabel, "Input Bit", 0, 0, 0, 0, 24},
    {IDC_INPUTBIT, AfxCtl::ComboBox, kList | WS_GROUP, "", 0, 0, 0, 0, 24},
    PC_BUTTONS,
};

// Both boards share one second page. CDlgGenDigPCPage2 picks the board's family at construction.
const AfxDlgItem kPage2[] = {
    CHAN_PAGE2_TAIL_ROWS,
};

// Page 1's template is chosen by board kind in RunPage1. Page 2's template is the same for both
// boards.
const AfxDlgTemplate kTemplates[] = {
    {IDD_MPBPCPAGE1, "MPB Pulse Counter Channel [1 of 2]", 300, 0, "Helv", 8, AFX_RES_TABLE(kMpbPage1)},
    {IDD_DIOPCPAGE1, "DIO Pulse Counter Channel [1 of 2]", 300, 0, "Helv", 8, AFX_RES_TABLE(kDioPage1)},
    {IDD_PCPAGE2, "", 420, 0, "Helv", 8, AFX_RES_TABLE(kPage2)},
};
// Runs once during static initialization, so the three templates are registered before any dialog
// in this file can be created.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Connection prefix used when listing or finding free connectors: one for the processor board and
// one for the DIO board.
const char *Prefix(int kind) { return kind == kMpb ? "XDMS_DIGPC" : "XDMS_DIOPC"; }
// Assumes the channel's transducer record is a pulse counter record, as every caller in this file
// passes.
_digpcxdcr *Rec(_genchan *c) { return static_cast<_digpcxdcr *>(c->XdcrRec); }

// The signal units each mode writes.
const char *SigUnits(int kind, int mode) {
    // Modes are 1-based, as in ModeButton. Mode 3 is duty cycle on the processor board and on-time
    // on the DIO board, which is why only it depends on kind. Modes 2, 4 and any other value get
    // "Hz".
    switch (mode) {
    case 1: return "usecs";
    case 3: return kind == kMpb ? "ratio" : "usecs";
    case 5: return "counts";
    default: return "Hz";
    }
}

// The output data types of each board, in list order.
constexpr int kMpbTypes[] = {32, 288};
// Index i here is row i of the data type combo. InitDio and DioDataTypeChange convert between a
// row and a type through this table, and kMpbTypes plays the same part for the processor board.
constexpr int kDioTypes[] = {32, 288, 800};

// The limits depend only on the board and the record's mode. Both Limits and SignalCheck use this,
// so page 2 and the group edit agree.
void SigLimits(int kind, _genchan *c, float *low, float *high) {
    if (kind == kMpb) MpbDigPCGetSigLimits(Rec(c)->XdcrMode, low, high);
    else DioDigPCGetSigLimits(Rec(c)->XdcrMode, low, high);
}

// The processor board's checks after an edit: its counters, then its interrupt rates.
void CheckMpb(HWND owner, _genchan *c) {
    // The interrupt-rate check runs only when the counter check passes, because && short-circuits.
    // MpbConsistency follows the same order.
    if (ChkMpbDigPCConsistent(owner, c, 1)) ChkMPBISRRatesConsistent(owner, c->NodeName, c, c->Shared, 1);
}
// Unlike the processor board, both DIO checks run whatever the first one finds.
void CheckDio(HWND owner, _genchan *c) {
    VerifyDioDigPCHardConfig(owner, c, 1);
    ChkDioDigPCConsistent(owner, c, 1);
}

// The DIO boards' counter settings, taken before a setup and put back when it is not
// accepted: page 1 writes the chosen counter's input bit and mode into the board.
struct CounterSettings {
    // One DIO board: its module record, plus copies of the PCModes and PCSources for each of its
    // three banks, six counters per bank.
    struct Saved {
        _diomod *mod;
        uint16_t modes[3][6];
        uint16_t sources[3][6];
    };
    std::vector<Saved> saved;
    explicit CounterSettings(TSharedGlobal *g) {
        // With no shared globals or no hardware list, nothing is saved, and restore then does
        // nothing.
        for (uint32_t i = 0; g != nullptr && g->HardItems != nullptr && i < g->NumHard; ++i) {
            _genhard *h = g->HardItems[i];
            // Only items whose prefix is exactly "MS_DIO" and that have a module record are saved.
            // Other boards are neither copied nor restored.
            if (h == nullptr || h->ModRec == nullptr || h->Prefix == nullptr || strcmp(h->Prefix, "MS_DIO") != 0)
                continue;
            Saved s{static_cast<_diomod *>(h->ModRec), {}, {}};
            for (int b = 0; b < 3; ++b) {
                memcpy(s.modes[b], s.mod->Bank[b].PCModes, sizeof s.modes[b]);
                memcpy(s.sources[b], s.mod->Bank[b].PCSources, sizeof s.sources[b]);
            }
            saved.push_back(s);
        }
    }
    // Writes each saved board's banks back in full, undoing any SetDioDigPCHardConfig call page 1
    // made during the setup. The module pointers must still be alive when this runs.
    void restore() const {
        for (const Saved &s : saved)
            for (int b = 0; b < 3; ++b) {
                memcpy(s.mod->Bank[b].PCModes, s.modes[b], sizeof s.modes[b]);
                memcpy(s.mod->Bank[b].PCSources, s.sources[b], sizeof s.sources[b]);
            }
    }
};

// ---------------------------------------------------------------------------------
// Setup entry

template <int K>
INT_PTR RunPage1(_genchan *c, int *page2, const char *node, const char *conn) {
    // Page 1 writes into the channel and its record directly, through c->XdcrRec. The order node
    // and connection go only to the processor board's connector list.
    return CDlgGenDigPCPage1(K, K == kMpb ? IDD_MPBPCPAGE1 : IDD_DIOPCPAGE1, nullptr, c, c->XdcrRec, page2, kSetAll,
                             node, conn)
        .DoModal();
}
// back and page2 are passed through so the shared page flow can return from page 2 to page 1.
template <int K> INT_PTR RunPage2(_genchan *c, int *back, int *page2) {
    return CDlgGenDigPCPage2(nullptr, K, IDD_PCPAGE2, c, c->XdcrRec, back, page2, kSetAll).DoModal();
}
// Both the setup and group edit families use this, with the board kind fixed at compile time.
template <int K> char *Spec(_genchan *c) { return XDGenDigPCBldSpecStr(K, c); }

// The processor board's next free connector depends on the mode, because a duty-cycle channel
// needs a counter pair. The DIO version does not take the mode.
int NextMpb(_genchan *c) {
    return NextAvailMpbDigNetConn(c->Shared, Prefix(kMpb), Rec(c)->XdcrMode, c->NodeName, c->ConnID);
}
int NextDio(_genchan *c) { return NextAvailDioDigNetConn(c->Shared, Prefix(kDio), c->NodeName, c->ConnID); }
// Stands in the family's slot before the config callback and reports 0 whatever it is given.
int NoNext(TSharedGlobal *, char *, char *) { return 0; }

// Default choices offered for a new channel. The count of 5 in kMpbConfig, and 6 for kDioDefaults
// in kDioConfig, must match these arrays.
const char *const kMpbDefaults[] = {
    "Blank [No defaults]",
    "Pulse Frequency [Period Measurement]",
    "Pulse Rate [Pulse Counts per Sample Period]",
    "Duty Cycle [% On Time]",
    "Pulse Width [Period Measurement]",
};
const char *const kDioDefaults[] = {
    "Blank [No defaults]",
    "Pulse Frequency [Period Measurement]",
    "Pulse Rate [Pulse Counts per Sample Period]",
    "Pulse Width [Period Measurement]",
    "Pulse On Time [Period Measurement]",
    "Quadrature Decoder [1024 counts per revolution]",
};

// Binds the processor board's lists, defaults, checks, pages, spec builder and next-connector
// finder into the table ChanConfigRun drives.
const ChanConfigFamily kMpbConfig{
    "Pulse Counter", kMpbDefaults, 5,   NoNext, SetMpbDigPCDefaultConfig, CheckMpb, RunPage1<kMpb>, RunPage2<kMpb>,
    Spec<kMpb>,      NextMpb,
};
const ChanConfigFamily kDioConfig{
    "Pulse Counter", kDioDefaults, 6,   NoNext, SetDioDigPCDefaultConfig, CheckDio, RunPage1<kDio>, RunPage2<kDio>,
    Spec<kDio>,      NextDio,
};

// ---------------------------------------------------------------------------------
// Displays

template <int K> int Prep(_genchan *c, int rawSignal, float masterRate, int skipCheck, int, float *) {
    // The two unnamed trailing parameters are taken to fit the family's signature and are not used
    // here.
    return PrepGenDigPCXdcr(K, c, rawSignal, masterRate, skipCheck);
}
template <int K> int Start(MiStCommObject *comm, const char *conn, int option) {
    return StartGenDigitalDDC(comm, K, conn, option);
}
template <int K> int Stop(MiStCommObject *comm, const char *conn) { return StopGenDigitalDDC(comm, K, conn); }
template <int K>
INT_PTR Run(int kind, CWnd *parent, _genchan *c, void *record, int engUnits, int prerunLine, float, int *failed,
            uint16_t) {
    // Here kind is the display type, not the board kind. Type 2 opens the scope, and every other
    // type that reaches this opens the meter dialog.
    if (kind == 2) return CDlgGenDigPCScope(parent, K, c, record, c->Shared, engUnits, prerunLine, failed).DoModal();
    return CDlgGenDigPCDVM(parent, K, c, record, c->Shared, engUnits, failed).DoModal();
}

// The last slot is left null for both boards.
const ChanDisplayFamily kMpbDisplay{"TEXT_XDCR_DIGPC_NAME", Prep<kMpb>, Start<kMpb>, Stop<kMpb>, Run<kMpb>, nullptr};
const ChanDisplayFamily kDioDisplay{"TEXT_XDCR_DIGPC_NAME", Prep<kDio>, Start<kDio>, Stop<kDio>, Run<kDio>, nullptr};

// ---------------------------------------------------------------------------------
// Page 2

std::string PCTitle(_genchan *) { return T("TEXT_XDCR_DIGPC_NAME"); }
// Page 2's limits come from the same mode-based lookup as the group edit's full-scale check.
template <int K> void Limits(_genchan *c, float *low, float *high) { SigLimits(K, c, low, high); }
template <int K> CalCheckResult *CalCheck(_genchan *c, _netnode *node, int nodeIndex, void *record, float rate) {
    return GenDigPCCalCheck(K, c, node, nodeIndex, record, rate, 0);
}
template <int K>
int Zero(_genchan *, TSpeKIVCardDevSet *set, _netnode *node, int nodeIndex, _ptrList **results, float rate) {
    // The group zero adjustment ignores the channel argument and works from the device set and
    // node.
    return GenDigPCGrpZeroAdj(CounterZeroAdjRequest{K, set, node, nodeIndex, 0, 0.0f, results, rate, 0});
}
template <int K> int CalRun(_genchan *c, _netnode *node, int nodeIndex, void *record, float rate) {
    return GenDigPCCalRun(CounterCalRunRequest{K, c, node, nodeIndex, record, rate, 0});
}

// 1665 and 1680 match the help topics OnHelp opens for each board's page 1.
const ChanPage2Family kMpbPage2{false, PCTitle, &kMpbDisplay, 1665, Limits<kMpb>, CalCheck<kMpb>, Zero<kMpb>,
                                CalRun<kMpb>};
const ChanPage2Family kDioPage2{false, PCTitle, &kDioDisplay, 1680, Limits<kDio>, CalCheck<kDio>, Zero<kDio>,
                                CalRun<kDio>};

// ---------------------------------------------------------------------------------
// Group edit

// The template owns no board counter setting, so it is copied and freed as a plain
// record whatever its board.
int CopyTemplate(_genchan *source, _genchan *target) { return XDMS_DIGPCCopy(source, target, 0); }
// Used for both boards, like CopyTemplate above.
int DestroyTemplate(_genchan *c) { return XDMS_DIGPCDestroy(c); }
// The group rate dialog edits the template channel's record, and only the rate control set is
// enabled.
INT_PTR RunGrpRate(_genchan *tmpl) {
    return CDlgGrpEditDigSamples(AfxGetMainWnd(), tmpl, tmpl->XdcrRec, kSetRate).DoModal();
}
// The full-scale check compares the record against the mode's signal limits. The adjusted count it
// reports is discarded.
template <int K> int SignalCheck(HWND owner, _genchan *c) {
    float low = 0.0f, high = 0.0f;
    SigLimits(K, c, &low, &high);
    int adjusted = 0;
    return GenXdcrFSSigChk(owner, c, static_cast<_genxdcr *>(c->XdcrRec), low, high, 1, &adjusted);
}
// Returns 1 only when both checks pass, and the interrupt-rate check is skipped once the counter
// check fails.
int MpbConsistency(HWND owner, _genchan *c) {
    return ChkMpbDigPCConsistent(owner, c, 1) && ChkMPBISRRatesConsistent(owner, c->NodeName, c, c->Shared, 1) ? 1 : 0;
}
int DioConsistency(HWND owner, _genchan *c) { return ChkDioDigPCConsistent(owner, c, 1); }

// The function pointers are chosen by kind at run time, and any kind other than kMpb gets the DIO
// set.
ChanGroupFamily GroupFamily(int kind) {
    ChanGroupFamily f{CopyTemplate,
                      DestroyTemplate,
                      kind == kMpb ? Spec<kMpb> : Spec<kDio>,
                      RunGrpRate,
                      nullptr,
                      kind == kMpb ? SignalCheck<kMpb> : SignalCheck<kDio>,
                      "TEXT_DLG_GRP_FS_CONFLICT",
                      nullptr,
                      kind == kMpb ? MpbConsistency : DioConsistency,
                      true,
                      nullptr,
                      nullptr,
                      nullptr};
    // Set after construction, on top of the aggregate initializer above.
    f.consistencyFirstOnly = true;
    return f;
}
// Built once at static initialization; GenDigPCXdcrGrpEdit only reads them.
const ChanGroupFamily kMpbGroup = GroupFamily(kMpb);
const ChanGroupFamily kDioGroup = GroupFamily(kDio);

} // namespace

// ---------------------------------------------------------------------------------
// Entries

QEM_CAPI int GenDigPCConfig(int kind, _genchan *c, int32_t mode, const char *orderNode, const char *orderConn) {
    // A null channel or an unknown board kind returns 0 before any board state is saved.
    if (c == nullptr || (kind != kMpb && kind != kDio)) return 0;
    // A setup that is not accepted leaves the boards' counter settings as they were.
    const CounterSettings before(c->Shared);
    // ChanConfigRun drives defaults, page 1, page 2 and the checks through the board's family, and
    // reports whether the setup was accepted.
    const int accepted = ChanConfigRun(kind == kMpb ? kMpbConfig : kDioConfig, c, mode, orderNode, orderConn);
    // Only the DIO counter modes and sources are put back. Nothing else page 1 wrote into the
    // channel is undone here.
    if (!accepted) before.restore();
    return accepted;
}
QEM_CAPI int32_t XDMS_DIGPCConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn) {
    return GenDigPCConfig(kMpb, c, mode, orderNode, orderConn);
}
QEM_CAPI int32_t XDMS_DIOPCConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn) {
    return GenDigPCConfig(kDio, c, mode, orderNode, orderConn);
}

QEM_CAPI int GenDigPCDisplay(int kind, _genchan *c, _netnode *node, long nodeArg, int32_t displayType, void *,
                             float value, int32_t flag) {
    if (c == nullptr || (kind != kMpb && kind != kDio)) return 0;
    // Display type 3 is refused with a message before any display family is used.
    if (displayType == 3) {
        ChnMessage(nullptr, T("TEXT_SPECTRUM_NOTAPPL"));
        return 0;
    }
    return ChanDisplayEntry(kind == kMpb ? kMpbDisplay : kDioDisplay, c, node, nodeArg, displayType, value, flag);
}
QEM_CAPI int32_t XDMS_DIGPCDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                   int32_t flag) {
    return GenDigPCDisplay(kMpb, c, node, nodeArg, kind, c != nullptr ? c->XdcrRec : nullptr, value, flag);
}
QEM_CAPI int32_t XDMS_DIOPCDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                   int32_t flag) {
    return GenDigPCDisplay(kDio, c, node, nodeArg, kind, c != nullptr ? c->XdcrRec : nullptr, value, flag);
}

QEM_CAPI int GenDigPCXdcrGrpEdit(_ptrList *channels, int kind, int option) {
    // Only these four group options are handled. Any other value returns 0 without opening
    // anything.
    if (option != kGrpRate && option != kGrpFullScale && option != kGrpPrerun && option != kGrpMeasurement) return 0;
    return ChanGroupEdit(kind == kMpb ? kMpbGroup : kDioGroup, channels, option);
}
QEM_CAPI int GenDigPCGrpEdit(int kind, _ptrList *channels) {
    int option = kGrpRate;
    // The option starts as the rate edit. Cancelling the chooser returns 0, and the channels are
    // left as they were.
    if (CDlgGrpXdcrEdit(AfxGetMainWnd(), &option).DoModal() != IDOK) return 0;
    return GenDigPCXdcrGrpEdit(channels, kind, option);
}
QEM_CAPI int32_t XDMS_DIGPCGrpEdit(_ptrList *channels) { return GenDigPCGrpEdit(kMpb, channels); }
QEM_CAPI int32_t XDMS_DIOPCGrpEdit(_ptrList *channels) { return GenDigPCGrpEdit(kDio, channels); }

// ---------------------------------------------------------------------------------
// Page 1

BEGIN_MESSAGE_MAP(CDlgGenDigPCPage1, CDlgChanPage1)
ON_CONTROL_RANGE(BN_CLICKED, IDC_MODE1, IDC_MODE4, OnModeClicked)
ON_CONTROL_RANGE(BN_CLICKED, IDC_ONTIME, IDC_QUADRATURE, OnModeClicked)
ON_CONTROL_RANGE(BN_CLICKED, IDC_GRID1, IDC_GRID9, OnGridClicked)
ON_CBN_SELCHANGE(IDC_DATATYPE, OnDataTypeChange)
ON_CBN_SELCHANGE(IDC_CONNECTOR, OnBoardChange)
ON_BN_CLICKED(IDC_PAGE2, OnPage2)
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
END_MESSAGE_MAP()

CDlgGenDigPCPage1::CDlgGenDigPCPage1(int kind, UINT templateId, CWnd *parent, _genchan *channel, void *record,
                                     int *page2, int ctlSet, const char *orderNode, const char *orderConn)
    : CDlgChanPage1(templateId, parent, channel, record, ctlSet), m_Kind(kind),
      m_pPC(static_cast<_digpcxdcr *>(record)), m_pPage2(page2), m_OrderNode(orderNode), m_OrderConn(orderConn),
      m_Mode(m_pPC->XdcrMode), m_DataType(channel->ChanDataType) {}

// Maps a 1-based mode to its radio button id. It returns 0 for a mode outside the board's range,
// which callers use to skip checking a button. For example, DIO mode 3 maps to IDC_ONTIME.
int CDlgGenDigPCPage1::ModeButton(int mode) const {
    static const int kMpbIds[] = {IDC_MODE1, IDC_MODE2, IDC_DUTYCYCLE, IDC_MODE4};
    static const int kDioIds[] = {IDC_MODE1, IDC_MODE2, IDC_ONTIME, IDC_MODE4, IDC_QUADRATURE};
    if (m_Kind == kMpb) return mode >= 1 && mode <= 4 ? kMpbIds[mode - 1] : 0;
    return mode >= 1 && mode <= 5 ? kDioIds[mode - 1] : 0;
}

// Returns the first checked mode. With none checked it returns 0, and ValidatePage then keeps
// m_Mode.
int CDlgGenDigPCPage1::CheckedMode() {
    for (int mode = 1; mode <= (m_Kind == kMpb ? 4 : 5); ++mode)
        if (IsDlgButtonChecked(ModeButton(mode)) == BST_CHECKED) return mode;
    return 0;
}

// Returns the grid offset, bank * 3 + group, of the checked button, or -1 when no button is
// checked.
int CDlgGenDigPCPage1::CheckedGroup() {
    for (int g = 0; g < 9; ++g)
        if (IsDlgButtonChecked(IDC_GRID1 + g) == BST_CHECKED) return g;
    return -1;
}

// A board not in m_Boards counts as three banks.
bool CDlgGenDigPCPage1::CurrentSingleBank() const {
    for (const auto &[board, single] : m_Boards)
        if (board == m_Board) return single;
    return false;
}

// The combo and button pointers are fetched before the board set-up code, which uses them.
BOOL CDlgGenDigPCPage1::OnInitDialog() {
    CDlgChanPage1::OnInitDialog();
    ::CenterWindow(m_hWnd);
    m_pDataType = static_cast<CComboBox *>(GetDlgItem(IDC_DATATYPE));
    m_pInputBit = static_cast<CComboBox *>(GetDlgItem(IDC_INPUTBIT));
    m_pOK = static_cast<CButton *>(GetDlgItem(IDOK));
    if (m_Kind == kMpb) {
        InitMpb();
    } else if (!InitDio()) {
        EndDialog(IDCANCEL);
        return TRUE;
    }
    // A new channel left blank has to pass page 2.
    if (m_pPage2 != nullptr && *m_pPage2) m_pOK->EnableWindow(FALSE);
    return TRUE;
}

void CDlgGenDigPCPage1::InitMpb() {
    _tstrList *conns = nullptr;
    // Only the processor board list gets the order node and connection. MpbModeChange later lists
    // again without them.
    ListAvailMpbDigNetConn(m_pShared, Prefix(m_Kind), m_Mode, &conns, m_OrderNode, m_OrderConn);
    int sel = -1;
    for (_tstrList *p = conns; p != nullptr; p = p->next) {
        const int row = m_pConnector->AddString(p->text);
        char node[QEM_NODENAME_SIZE + 268] = {}, conn[QEM_ITEM_ID_SIZE + 268] = {};
        NetworkConnIDParse(p->text, node, conn);
        // Each listed connection is parsed to find the channel's own one. If it is not listed, sel
        // stays -1 and the combo shows no selection.
        if (strcmp(node, m_pChan->NodeName) == 0 && strcmp(conn, m_pChan->ConnID) == 0) sel = row;
    }
    TStrListDest(&conns);
    m_pConnector->SetCurSel(sel);
    // An unknown channel type falls back to row 0, and m_DataType is then rewritten, so it always
    // holds one of the listed types.
    int typeRow = 0;
    for (int i = 0; i < 2; ++i) {
        char name[64] = {};
        GetDataTypeString(name, kMpbTypes[i], 0);
        m_pDataType->AddString(name);
        if (kMpbTypes[i] == m_DataType) typeRow = i;
    }
    m_pDataType->SetCurSel(typeRow);
    m_DataType = kMpbTypes[typeRow];
    // CheckRadioButton works here because the processor board's four mode ids, IDC_MODE1 to
    // IDC_MODE4, are consecutive.
    if (ModeButton(m_Mode) != 0) CheckRadioButton(IDC_MODE1, IDC_MODE4, ModeButton(m_Mode));
    // Modes 2 and 3 are allowed only with type 32, the same rule MpbDataTypeChange keeps when the
    // type changes.
    const bool floatType = m_DataType == 32;
    GetDlgItem(IDC_MODE2)->EnableWindow(floatType);
    GetDlgItem(IDC_DUTYCYCLE)->EnableWindow(floatType);
    // A channel with a calibration date has its mode and data type locked on this page.
    if (m_pChan->CalDate[0] != '\0') {
        for (int mode = 1; mode <= 4; ++mode) GetDlgItem(ModeButton(mode))->EnableWindow(FALSE);
        m_pDataType->EnableWindow(FALSE);
    }
}

int CDlgGenDigPCPage1::InitDio() {
    // The DIO mode ids are not consecutive, so the button is checked on its own rather than
    // through CheckRadioButton.
    if (ModeButton(m_Mode) != 0) CheckDlgButton(ModeButton(m_Mode), BST_CHECKED);
    _tstrList *conns = nullptr;
    ListAvailDioDigNetConn(m_pShared, Prefix(m_Kind), &conns, m_pChan->NodeName, m_pChan->ConnID);
    // Returning 0 makes OnInitDialog cancel the dialog after the message.
    if (conns == nullptr) {
        ChnMessage(this, T("TEXT_DLG_NO_DIOPC_CONN"));
        return 0;
    }
    char own[KIV_NETCONNID_SIZE] = {};
    FormNetworkConnID(m_pChan->NodeName, m_pChan->ConnID, own);
    std::string current = own;
    // The board is the connection ID up to its first '.', and the text after that names the
    // counter. Board entries are compared in the same form.
    if (const size_t dot = current.find('.'); dot != std::string::npos) current.resize(dot);
    for (_tstrList *p = conns; p != nullptr; p = p->next) {
        std::string board = p->text;
        if (const size_t dot = board.find('.'); dot != std::string::npos) board.resize(dot);
        bool known = false;
        // A board appears once in the combo however many of its counters are free.
        for (const auto &b : m_Boards) known = known || b.first == board;
        if (known) continue;
        char node[QEM_NODENAME_SIZE + 268] = {}, id[QEM_ITEM_ID_SIZE + 268] = {};
        NetworkConnIDParse(board.c_str(), node, id);
        const int idx = GetNetHardIDIdx(node, id, m_pShared);
        bool single = false;
        // The index is checked against the hardware list before use. A board not found keeps all
        // three banks.
        if (idx >= 0 && m_pShared->HardItems != nullptr && static_cast<uint32_t>(idx) < m_pShared->NumHard) {
            const auto *mod = static_cast<const _diomod *>(m_pShared->HardItems[idx]->ModRec);
            // A module whose Lite flag is set is shown as a single bank in the grid.
            single = mod != nullptr && mod->Lite != 0;
        }
        m_Boards.emplace_back(board, single);
    }
    TStrListDest(&conns);
    // If the channel's own board is not listed, sel stays 0 and the first board is picked.
    // m_Boards holds at least one entry here because conns was not empty.
    int sel = 0;
    for (size_t i = 0; i < m_Boards.size(); ++i) {
        m_pConnector->AddString(m_Boards[i].first.c_str());
        if (m_Boards[i].first == current) sel = static_cast<int>(i);
    }
    // A channel whose board has no free counter is offered the first board listed.
    m_pConnector->SetCurSel(sel);
    m_Board = m_Boards[static_cast<size_t>(sel)].first;
    // Passing 0 asks for a full rebuild of the grid for the chosen board.
    RefreshGrid(0);
    int typeRow = 0;
    for (int i = 0; i < 3; ++i) {
        char name[64] = {};
        GetDataTypeString(name, kDioTypes[i], 0);
        m_pDataType->AddString(name);
        if (kDioTypes[i] == m_DataType) typeRow = i;
    }
    m_pDataType->SetCurSel(typeRow);
    m_DataType = kDioTypes[typeRow];
    // A calibrated channel gets every mode button and the type combo disabled. Otherwise the
    // buttons follow the data type.
    if (m_pChan->CalDate[0] != '\0') {
        for (int mode = 1; mode <= 5; ++mode) GetDlgItem(ModeButton(mode))->EnableWindow(FALSE);
        m_pDataType->EnableWindow(FALSE);
    } else {
        EnableModesByDataType();
    }
    return 1;
}

// Both clicked ranges of the message map come here, so the id is mapped back to a mode. On the
// processor board, the DIO-only ids match no mode and are ignored.
void CDlgGenDigPCPage1::OnModeClicked(UINT id) {
    int mode = 0;
    for (int m = 1; m <= (m_Kind == kMpb ? 4 : 5); ++m)
        if (ModeButton(m) == static_cast<int>(id)) mode = m;
    if (mode == 0) return;
    if (m_Kind == kMpb) MpbModeChange(mode);
    else DioModeChange(mode);
}

// Switches among modes 1, 2 and 4 only store the mode. Entering or leaving mode 3 lists the
// connectors again.
void CDlgGenDigPCPage1::MpbModeChange(int mode) {
    if (mode == m_Mode) return;
    if (mode != 3 && m_Mode != 3) {
        m_Mode = mode;
        return;
    }
    // Duty cycle takes a pair of counters, so the free connectors differ.
    _tstrList *conns = nullptr;
    // The list is made for the requested mode, with no order node, before m_Mode changes, so a
    // refusal leaves the old mode intact.
    ListAvailMpbDigNetConn(m_pShared, Prefix(m_Kind), mode, &conns, nullptr, nullptr);
    if (conns == nullptr) {
        ChnMessage(this, T("TEXT_DLG_PCMODE_NO_CONN"));
        // Puts the radio check back on the mode that is still in force.
        CheckRadioButton(IDC_MODE1, IDC_MODE4, ModeButton(m_Mode));
        return;
    }
    m_Mode = mode;
    m_pConnector->ResetContent();
    int sel = 0;
    // Unlike InitMpb, a channel whose connector is not listed falls back to row 0 rather than no
    // selection.
    for (_tstrList *p = conns; p != nullptr; p = p->next) {
        const int row = m_pConnector->AddString(p->text);
        char node[QEM_NODENAME_SIZE + 268] = {}, conn[QEM_ITEM_ID_SIZE + 268] = {};
        NetworkConnIDParse(p->text, node, conn);
        if (strcmp(node, m_pChan->NodeName) == 0 && strcmp(conn, m_pChan->ConnID) == 0) sel = row;
    }
    TStrListDest(&conns);
    m_pConnector->SetCurSel(sel);
}

// The input-bit list is enabled for every mode, but for quadrature FillInputBits rebuilds it and
// disables it again.
void CDlgGenDigPCPage1::DioModeChange(int mode) {
    m_pInputBit->EnableWindow(TRUE);
    m_Mode = mode;
    if (mode == 5) FillInputBits();
}

void CDlgGenDigPCPage1::OnDataTypeChange() {
    if (m_Kind == kMpb) MpbDataTypeChange();
    else DioDataTypeChange();
}

void CDlgGenDigPCPage1::MpbDataTypeChange() {
    const int row = m_pDataType->GetCurSel();
    if (row < 0 || row > 1) return;
    const int type = kMpbTypes[row];
    // Type 32 is always accepted. The other type is accepted only when the mode is neither 2 nor
    // 3, and then those two mode buttons are disabled.
    if (type == 32 || (m_Mode != 2 && m_Mode != 3)) {
        m_DataType = type;
        GetDlgItem(IDC_MODE2)->EnableWindow(type == 32);
        GetDlgItem(IDC_DUTYCYCLE)->EnableWindow(type == 32);
        return;
    }
    // The refused choice is undone by reselecting the row of the current type, since the processor
    // board's list has two rows.
    m_pDataType->SetCurSel(m_DataType == 32 ? 0 : 1);
    ChnMessage(this, T("TEXT_BAD_MPB_PCMODE_DTYPE"));
}

void CDlgGenDigPCPage1::DioDataTypeChange() {
    const int row = m_pDataType->GetCurSel();
    if (row < 0 || row > 2) return;
    // The type is accepted only when the current mode is valid for it. Otherwise the combo goes
    // back to the row of the type still held.
    if (DigPCModeValidForDataType(kDioTypes[row], m_Mode)) {
        m_DataType = kDioTypes[row];
    } else {
        for (int i = 0; i < 3; ++i)
            if (kDioTypes[i] == m_DataType) m_pDataType->SetCurSel(i);
        ChnMessage(this, T("TEXT_BAD_PCMODE_DTYPE"));
    }
    EnableModesByDataType();
}

// Type 288 disables modes 2 and 5, type 800 enables only mode 5, and any other type enables all
// five. Only the DIO page calls this.
void CDlgGenDigPCPage1::EnableModesByDataType() {
    for (int mode = 1; mode <= 5; ++mode) {
        bool on = true;
        if (m_DataType == 288) on = mode != 2 && mode != 5;
        else if (m_DataType == 800) on = mode == 5;
        GetDlgItem(ModeButton(mode))->EnableWindow(on);
    }
}

void CDlgGenDigPCPage1::OnBoardChange() { BoardChange(); }

// Changing board clears the grid and rebuilds it, taking the first free group on the new board.
void CDlgGenDigPCPage1::BoardChange() {
    const int row = m_pConnector->GetCurSel();
    if (row < 0 || static_cast<size_t>(row) >= m_Boards.size()) return;
    m_Board = m_Boards[static_cast<size_t>(row)].first;
    RefreshGrid(0);
}

// A button click passes its nonzero id, so RefreshGrid only rebuilds the connector and input bits
// without rescanning.
void CDlgGenDigPCPage1::OnGridClicked(UINT id) { RefreshGrid(static_cast<int>(id)); }

void CDlgGenDigPCPage1::ShowGridLayout(bool single) {
    for (int g = 0; g < 9; ++g) {
        // On a single-bank board only offsets 2, 5 and 8 are shown. Their labels become "1-4",
        // "5-8" and "9-12".
        const bool shown = !single || g % 3 == 2;
        GetDlgItem(IDC_GRID1 + g)->ShowWindow(shown ? SW_SHOW : SW_HIDE);
        GetDlgItem(kGridLabels[g])->ShowWindow(shown ? SW_SHOW : SW_HIDE);
        // The one bank's three groups sit in the last column of each bank.
        if (g % 3 == 2) SetDlgItemText(kGridLabels[g], single ? kGroupTexts[g / 3] : kGroupTexts[2]);
    }
    // Bank headings are hidden on a single-bank board because its groups stand in one column.
    for (int b = 0; b < 3; ++b) GetDlgItem(IDC_BANKA + b)->ShowWindow(single ? SW_HIDE : SW_SHOW);
}

// id 0 rebuilds everything from the free-connector list. Any other id keeps m_Masks and the
// checked button as they are.
void CDlgGenDigPCPage1::RefreshGrid(int id) {
    const bool single = CurrentSingleBank();
    if (id != 0) {
        FormConnector();
        FillInputBits();
        return;
    }
    for (int g = 0; g < 9; ++g) CheckDlgButton(IDC_GRID1 + g, BST_UNCHECKED);
    for (int &m : m_Masks) m = 0;
    int ownGroup = -1;
    uint16_t ownSource = 0;
    // Only the first full refresh looks for the channel's own group and input bit. Later board
    // changes pick a free group instead.
    const bool first = !m_Refreshed;
    if (first) {
        int32_t bank = 0, counter = 0;
        // If the board holds no counter settings for the channel, ownSource becomes 0 and no input
        // bit is preselected.
        if (!GetDioDigPCHardConfig(m_pChan, &bank, &counter, &ownSource)) ownSource = 0;
    }
    _tstrList *conns = nullptr;
    ListAvailDioDigNetConn(m_pShared, Prefix(m_Kind), &conns, m_pChan->NodeName, m_pChan->ConnID);
    for (_tstrList *p = conns; p != nullptr; p = p->next) {
        std::string text = p->text;
        // Keeps only connections on the chosen board. Checking for '.' after the name skips a
        // board whose name only begins with the chosen one's.
        if (text.compare(0, m_Board.size(), m_Board) != 0 || text.size() <= m_Board.size() ||
            text[m_Board.size()] != '.')
            continue;
        char node[QEM_NODENAME_SIZE + 268] = {}, conn[QEM_ITEM_ID_SIZE + 268] = {}, board[QEM_ITEM_ID_SIZE + 268] = {};
        NetworkConnIDParse(p->text, node, conn);
        int32_t bank = 0, mask = 0;
        // Skips anything that does not parse or whose bank is outside 0 to 2.
        if (!DioDigConnIDParse(conn, board, &bank, &mask) || bank < 0 || bank > 2) continue;
        int k = -1;
        // Only masks of 4 << n for counters 0 to 5 count, that is 4, 8, 16, 32, 64 and 128. Any
        // other mask is skipped.
        for (int n = 0; n < 6; ++n)
            if (mask == (4 << n)) k = n;
        if (k < 0) continue;
        // Counter k is in group k / 2 and is bit k % 2 of that group's mask. For example, mask 32
        // gives k = 3, so bank 1 sets bit 1 of m_Masks[4].
        m_Masks[bank * 3 + k / 2] |= 1 << (k % 2);
        // The channel's own connection is listed as free, so this records its board, group and
        // counter for FormConnector to keep.
        if (first && strcmp(node, m_pChan->NodeName) == 0 && strcmp(conn, m_pChan->ConnID) == 0) {
            ownGroup = bank * 3 + k / 2;
            m_OwnBoard = m_Board;
            m_OwnGroup = ownGroup;
            m_OwnCounter = k % 2;
        }
    }
    TStrListDest(&conns);
    ShowGridLayout(single);
    // A button stands for group g; on one bank the last column's buttons stand for bank a.
    auto buttonOf = [single](int g) { return IDC_GRID1 + (single ? 3 * g + 2 : g); };
    const int groups = single ? 3 : 9;
    for (int g = 0; g < groups; ++g) {
        const bool on = m_Masks[g] != 0;
        GetDlgItem(buttonOf(g))->EnableWindow(on);
        GetDlgItem(kGridLabels[buttonOf(g) - IDC_GRID1])->EnableWindow(on);
    }
    // The channel's own group is checked first, and otherwise the first group with a free counter.
    // With none free no button is checked, and ValidatePage reports that there is no connector.
    int chosen = ownGroup;
    for (int g = 0; chosen < 0 && g < groups; ++g)
        if (m_Masks[g] != 0) chosen = g;
    if (chosen >= 0) CheckDlgButton(buttonOf(chosen), BST_CHECKED);
    m_Refreshed = true;
    FormConnector();
    FillInputBits();
    // Restores the stored input bit within its group. For example, source 7 gives row (7 - 1) % 4
    // = 2, which is the third bit of the group.
    if (ownGroup >= 0 && ownSource >= 1) m_pInputBit->SetCurSel((ownSource - 1) % 4);
}

// Writes the node and connection ID for the checked group into the channel. It returns 0 when no
// button is checked or the group has no free counter.
int CDlgGenDigPCPage1::FormConnector() {
    const int id = IDC_GRID1 + CheckedGroup();
    if (id < IDC_GRID1) return 0;
    // On a single-bank board the checked offsets 2, 5 and 8 give ids 17042, 17045 and 17048. Minus
    // IDC_CONNGROUP that is 3, 6 and 9, and / 3 - 1 gives groups 0, 1 and 2 of bank 0.
    const int g = CurrentSingleBank() ? (id - IDC_CONNGROUP) / 3 - 1 : id - IDC_GRID1;
    if (g < 0 || g > 8 || m_Masks[g] == 0) return 0;
    // An existing channel keeps its own counter; a new one takes the group's first free.
    const bool own = g == m_OwnGroup && m_Board == m_OwnBoard && (m_Masks[g] & (1 << m_OwnCounter)) != 0;
    // The counter within the bank is group * 2 plus the chosen bit. For example, g = 4 with mask 2
    // gives counter 3, and the ID is formed from mask 4 << 3 = 32 in bank 1.
    const int counter = (g % 3) * 2 + (own ? m_OwnCounter : (m_Masks[g] & 1) != 0 ? 0 : 1);
    char node[QEM_NODENAME_SIZE + 268] = {}, board[QEM_ITEM_ID_SIZE + 268] = {};
    NetworkConnIDParse(m_Board.c_str(), node, board);
    char conn[KIV_CONNID_SIZE + QEM_ITEM_ID_SIZE] = {};
    // The bank is g / 3, the inverse of the bank * 3 + group index built in RefreshGrid.
    FormDioDigConnID(board, 4 << counter, g / 3, conn);
    ChnCopy(m_pChan->NodeName, sizeof m_pChan->NodeName, node);
    ChnCopy(m_pChan->ConnID, sizeof m_pChan->ConnID, conn);
    // m_FirstBit must match the group just written, because FillInputBits and ValidatePage add the
    // input-bit row to it.
    m_FirstBit = (g % 3) * 4 + 1;
    return 1;
}

void CDlgGenDigPCPage1::FillInputBits() {
    m_pInputBit->ResetContent();
    int32_t bank = 0, mask = 0;
    char board[QEM_ITEM_ID_SIZE + 268] = {};
    // Leaves the list empty when no group is checked or the channel's connection ID does not
    // parse.
    if (CheckedGroup() < 0 || !DioDigConnIDParse(m_pChan->ConnID, board, &bank, &mask)) return;
    for (int b = 0; b < 4; ++b) m_pInputBit->AddString(std::to_string(m_FirstBit + b).c_str());
    // The group's second counter (pc2, pc4, pc6) starts on the group's third bit.
    const bool second = mask == 8 || mask == 32 || mask == 128;
    m_pInputBit->SetCurSel(second ? 2 : 0);
    // Quadrature takes the group's bits as its own, so no single input bit can be chosen for it.
    m_pInputBit->EnableWindow(IsDlgButtonChecked(IDC_QUADRATURE) == BST_CHECKED ? FALSE : TRUE);
}

// Shared by OK and Page 2. On success it commits the connector, data type, mode and units to the
// channel and record before the caller closes the page.
int CDlgGenDigPCPage1::ValidatePage() {
    if (!ValidateCommon()) return 0;
    _genchan *c = m_pChan;
    // On the DIO board the connector comes from the grid, so it is formed here before the suffix
    // check reads c->ConnID.
    if (m_Kind == kDio && !FormConnector()) {
        ChnMessage(this, T("TEXT_DLG_NO_CONNECTOR"));
        return 0;
    }
    c->ChanDataType = m_DataType;
    const int mode = CheckedMode();
    // With no mode button checked, m_Mode is kept as it was.
    if (mode != 0) m_Mode = mode;
    m_pPC->XdcrMode = m_Mode;
    ChnCopy(m_pPC->Gen.SigUnits, sizeof m_pPC->Gen.SigUnits, SigUnits(m_Kind, m_Mode));
    // The suffix runs from the first '.' of the connection ID. An ID with no '.' gives an empty
    // suffix, which no board accepts.
    const char *dot = strchr(c->ConnID, '.');
    const std::string suffix = dot != nullptr ? dot : "";
    bool ok = false;
    if (m_Kind == kMpb) {
        // The processor board accepts only ".c01" to ".c08", one for each of its eight counters.
        for (int n = 1; n <= 8 && !ok; ++n) ok = suffix == FormatString(".c%02d", n);
    } else {
        for (int bank = 0; bank < 3 && !ok; ++bank)
            for (int n = 0; n < 6 && !ok; ++n) {
                char s[KIV_CONNID_SIZE] = {};
                // Each of the 18 bank and counter pairs forms one accepted DIO suffix. The suffix
                // must equal one of them exactly.
                FormDIOXdcrBankSuffix(115, bank, n, s);
                ok = suffix == s;
            }
    }
    if (!ok) {
        ChnMessage(this, F("TEXT_DLG_BAD_SUFFIX", suffix.c_str()), ChnBox::Exclaim);
        return 0;
    }
    // The checks report what they find; the page closes all the same.
    if (m_Kind == kMpb) {
        CheckMpb(m_hWnd, c);
    } else {
        const int row = m_pInputBit->GetCurSel();
        // A missing selection counts as row 0. For example, group 5-8 with row 2 stores input bit
        // 5 + 2 = 7 in the board, which GenDigPCConfig undoes if the setup is not accepted.
        SetDioDigPCHardConfig(c, static_cast<uint16_t>(m_FirstBit + (row > 0 ? row : 0)), 0);
        CheckDio(m_hWnd, c);
    }
    // Board warnings are shown for both boards after the checks and do not stop the page from
    // closing.
    ChanBoardWarnings(this, c);
    return 1;
}

// Closes only once validation succeeds, so a refused page stays open with its message shown.
void CDlgGenDigPCPage1::OnOK() {
    if (ValidatePage()) EndDialog(IDOK);
}

// Sets the caller's flag so the setup goes on to page 2. The page closes with IDOK, like OK.
void CDlgGenDigPCPage1::OnPage2() {
    if (!ValidatePage()) return;
    if (m_pPage2 != nullptr) *m_pPage2 = 1;
    EndDialog(IDOK);
}

// The help topics match the page-2 family ids, 1665 and 1680.
void CDlgGenDigPCPage1::OnHelp() { ChnHelp(this, m_Kind == kMpb ? 1665 : 1680); }

// ---------------------------------------------------------------------------------
// Page 2

CDlgGenDigPCPage2::CDlgGenDigPCPage2(CWnd *parent, int kind, UINT templateId, _genchan *channel, void *record,
                                     int *back, int *page2, int ctlSet)
    : CDlgBridgePage2(templateId, parent, channel, record, back, page2, ctlSet,
                      kind == kMpb ? kMpbPage2 : kDioPage2),
      m_Kind(kind) {}
