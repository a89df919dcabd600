// The universal digital board's inputs: the setup entry with its default types, the
// first page of mode [data type], connector, threshold, integration period and sensor
// power, the shared second page, the display entry and the group edit that keeps the
// bit-wise inputs out of full scale and prerun edits.
#include <stdio.h>
#include <string.h>

#include "chandlg.h"
#include "livedlg.h"
#include "format.h"
#include "kivboards.h"
#include "kivmstack.h"
#include "qemids.h"
#include "qemlookup.h"
#include "qemutlui.h"

namespace {

// Template IDs for the two pages. Only page 1's layout is built and registered in this file,
// through kTemplates.
constexpr UINT IDD_UDBPAGE1 = 488;
constexpr UINT IDD_UDBPAGE2 = 427;
// The four threshold radios have consecutive IDs. IDC_THRESH_PROP + ThresholdMode therefore names
// the radio for a mode: 0 proportional, 1 TTL, 2 zero crossing, 3 user defined. CheckRadioButton
// and CheckedThreshold both rely on this.
constexpr int IDC_MODEGROUP = 15150;
constexpr int IDC_THRESH_PROP = 16550;
constexpr int IDC_THRESH_TTL = 16551;
constexpr int IDC_THRESH_ZERO = 16552;
constexpr int IDC_THRESH_USER = 16553;
constexpr int IDC_UPPER = 16554;
constexpr int IDC_LOWER = 16555;
constexpr int IDC_POWER = 16556;
constexpr int IDC_INTPERIOD = 16559;
// Shared by page 1's Help button and by the page 2 family table.
constexpr DWORD kHelpContext = 1684;
constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kLabel = SS_LEFT;
constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;
// Passed to both connector lookups, NextAvailUdbDigNetConn and ListAvailUdbDigNetConn.
constexpr const char *kPrefix = "XDMS_UDBIN";

// Page 1's controls. The IDs here must match the ones OnInitDialog, the handlers and ValidatePage
// fetch with GetDlgItem.
const AfxDlgItem kPage1[] = {
    CHAN_PAGE1_HEAD_ROWS,
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Digital Data Sampling"},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Sample Rate", 0, 0, 0, 0, 4},
    {IDC_SAMPLERATE, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 4},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Hz", 0, 0, 0, 0, 4},
    {IDC_MODEGROUP, AfxCtl::Button, BS_GROUPBOX, "Mode [Data Type]"},
    {IDC_DATATYPE, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 5},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Threshold Mode / Limits (10 mv increments)"},
    {IDC_THRESH_PROP, AfxCtl::Button, kRadio | WS_GROUP, "Proportional (Limits set dynamically)", 0, 0, 0, 0, 6},
    {IDC_THRESH_TTL, AfxCtl::Button, kRadio, "TTL", 0, 0, 0, 0, 7},
    {IDC_THRESH_ZERO, AfxCtl::Button, kRadio, "Zero Crossing", 0, 0, 0, 0, 7},
    {IDC_THRESH_USER, AfxCtl::Button, kRadio, "User Defined", 0, 0, 0, 0, 7},
    {IDC_STATIC, AfxCtl::Static, kLabel | WS_GROUP, "Upper", 0, 0, 0, 0, 8},
    {IDC_UPPER, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 8},
    {IDC_STATIC, AfxCtl::Static, kLabel, "mv", 0, 0, 0, 0, 8},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Lower", 0, 0, 0, 0, 8},
    {IDC_LOWER, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 8},
    {IDC_STATIC, AfxCtl::Static, kLabel, "mv", 0, 0, 0, 0, 8},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Integration Period  =", 0, 0, 0, 0, 9},
    {IDC_INTPERIOD, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 9},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Power Requirement"},
    {IDC_POWER, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 10},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
    {IDC_PAGE2, AfxCtl::Button, kPush, "Page &2"},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help"},
};

const AfxDlgTemplate kTemplates[] = {
    {IDD_UDBPAGE1, "Universal Digital Input Channel [1 of 2]", 300, 0, "Helv", 8, kPage1,
     sizeof kPage1 / sizeof kPage1[0]},
};
// The lambda runs during static initialization, so page 1's template exists before any dialog here
// is created from IDD_UDBPAGE1.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Makes no null check, so both c and its XdcrRec must be valid when this is called.
_univdigxdcr *Rec(_genchan *c) { return static_cast<_univdigxdcr *>(c->XdcrRec); }

// The mode [data type] list in its order: the mode and the data type stored on OK.
struct ModeEntry {
    int mode;
    int dataType;
};
// Row i of the IDC_DATATYPE combo is entry i here. Modes repeat with different data types: row 1
// is mode 2 with 288 and row 2 is mode 2 with 32. A mode alone therefore does not pick a row, and
// ModeRow matches the pair.
constexpr ModeEntry kModeEntries[] = {{1, 264}, {2, 288}, {2, 32}, {3, 32}, {4, 32},
                                      {5, 288}, {5, 32},  {6, 800}, {6, 32}};
constexpr int kModeEntryCount = sizeof kModeEntries / sizeof kModeEntries[0];

const char *SigUnits(int mode) {
    static const char *const kUnits[] = {"logic", "usecs", "Hz", "ratio", "Hz", "counts"};
    return mode >= 1 && mode <= 6 ? kUnits[mode - 1] : "";
}

// An absent table, an index outside 0..count-1 or a null entry all yield "". Combos are then
// filled with blank rows instead of reading past the table.
const char *Label(TQemLabels names, int count, int index) {
    if (names == nullptr || index < 0 || index >= count || names[index] == nullptr) return "";
    return names[index];
}

// The connector kind's shared name ("Digital Input", "Pulse Counter", "QuadDecoder").
std::string KindName(TSharedGlobal *g, int mode) {
    // The mode is first turned into a device index and then looked up among four names. A null
    // shared block gives an empty name in the message.
    return Label(g != nullptr ? g->DIOModeNames : nullptr, 4, UdbInDevArrIdxFromXdcrMode(mode));
}

// The connector suffixes a mode may use: ".diNN[AB]", ".qdNN" or ".pcNN[AB]".
bool SuffixFitsMode(const std::string &suffix, int mode) {
    // Mode 1 takes digital input connectors and mode 6 quadrature decoder ones. Every other mode
    // takes pulse counter ones.
    const char *stem = mode == 1 ? ".di" : mode == 6 ? ".qd" : ".pc";
    // Each number from 01 to 16 is tried with two digits. For mode 3, ".pc07B" fits, but ".pc7B"
    // and ".pc17A" do not.
    for (int n = 1; n <= 16; ++n) {
        // Quadrature decoder suffixes carry no A/B side letter.
        if (mode == 6) {
            if (suffix == FormatString("%s%02d", stem, n)) return true;
            continue;
        }
        for (char side : {'A', 'B'})
            if (suffix == FormatString("%s%02d%c", stem, n, side)) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------
// Setup entry

INT_PTR RunPage1(_genchan *c, int *page2, const char *node, const char *conn) {
    // Both page runners build their dialog on the channel's own transducer record, so the pages
    // edit that record directly.
    return CDlgUnivDigPage1(nullptr, c, c->XdcrRec, page2, node, conn).DoModal();
}
INT_PTR RunPage2(_genchan *c, int *back, int *page2) {
    return CDlgUnivDigPage2(nullptr, c, c->XdcrRec, back, page2).DoModal();
}
// Hooks that do nothing. This board chooses its connector in XDMS_UDBINConfig and on page 1
// instead.
int NoNext(TSharedGlobal *, char *, char *) { return 0; }
void NoCheck(HWND, _genchan *) {}

// Row 0 applies no defaults. Rows 1..6 are passed, with their text, to SetUnivDigDefaultConfig.
const char *const kDefaults[] = {
    "Blank [No defaults]",
    "Digital Input [Uns8]",
    "Pulse Frequency [Period Measurement]",
    "Pulse Rate [Pulse Counts per Sample Period]",
    "Pulse Width [Period Measurement]",
    "Pulse Duty Cycle [0.0 to 1.0]",
    "Quadrature Decoder [1024 counts per revolution]",
};
constexpr int kDefaultCount = sizeof kDefaults / sizeof kDefaults[0];
// The connector mode searched for each default type (the blank one tries 3, 6 and 1).
constexpr int kDefaultConnMode[kDefaultCount] = {3, 1, 3, 3, 3, 3, 6};

// Drives ChanPageLoop for this board: its title, the default list and hooks, the two page runners
// and the spec string builder.
const ChanConfigFamily kUdbConfig{
    "Universal Digital Input", kDefaults, kDefaultCount, NoNext, SetUnivDigDefaultConfig, NoCheck, RunPage1,
    RunPage2, XDUnivDigBldSpecStr,
};

// ---------------------------------------------------------------------------------
// Displays and page 2

int Prep(_genchan *c, int rawSignal, float masterRate, int skipCheck, int, float *) {
    // The display family's extra arguments are dropped; only the four the transducer prep takes
    // are passed on.
    return PrepUnivDigXdcr(c, rawSignal, masterRate, skipCheck);
}
INT_PTR Run(int kind, CWnd *parent, _genchan *c, void *record, int engUnits, int prerunLine, float, int *failed,
            uint16_t) {
    // Kind 2 opens the scope view, and every other kind that reaches here opens the meter view.
    // Kind 3 is already turned away in UnivDigDisplay.
    if (kind == 2) return CDlgUnivDigScope(parent, c, record, c->Shared, engUnits, prerunLine, failed).DoModal();
    return CDlgUnivDigDVM(parent, c, record, c->Shared, engUnits, failed).DoModal();
}
const ChanDisplayFamily kUdbDisplay{"TEXT_XDCR_UNIVDIG_NAME", Prep, StartUnivDigDDC, StopUnivDigDDC, Run, nullptr};

std::string Title(_genchan *) { return T("TEXT_XDCR_UNIVDIG_NAME"); }
// The signal limits follow the record's current mode, so they change whenever page 1 changes the
// mode.
void Limits(_genchan *c, float *low, float *high) { UnivDigGetSigLimits(Rec(c)->XdcrMode, low, high); }
CalCheckResult *CalCheck(_genchan *c, _netnode *node, int nodeIndex, void *record, float rate) {
    return UnivDigCalCheck(c, node, nodeIndex, record, rate, 0);
}
// Only the card set, node, node index, results and rate are forwarded; the channel argument is
// ignored.
int Zero(_genchan *, TSpeKIVCardDevSet *set, _netnode *node, int nodeIndex, _ptrList **results, float rate) {
    return UnivDigGrpZeroAdj(ZeroAdjRequest{set, node, nodeIndex, 0, 0.0f, results, rate, 0});
}
int CalRun(_genchan *c, _netnode *node, int nodeIndex, void *record, float rate) {
    return UnivDigCalRun(CalRunShortRequest{c, node, nodeIndex, record, rate, 0});
}
// Page 2 is the shared bridge page, driven by this table. Its limits, calibration check, zero and
// cal run go through the universal digital routines above.
const ChanPage2Family kUdbPage2{false, Title, &kUdbDisplay, kHelpContext, Limits, CalCheck, Zero, CalRun};

// ---------------------------------------------------------------------------------
// Group edit

INT_PTR RunGrpRate(_genchan *tmpl) {
    // The group rate edit opens the digital samples dialog on the template channel's record, in
    // its rate setting.
    return CDlgGrpEditDigSamples(AfxGetMainWnd(), tmpl, tmpl->XdcrRec, kSetRate).DoModal();
}
// Checks the full scale against the signal limits of the channel's current mode. The call requires
// adjusted, but its value is not used afterwards.
int SignalCheck(HWND owner, _genchan *c) {
    float low = 0.0f, high = 0.0f;
    Limits(c, &low, &high);
    int adjusted = 0;
    return GenXdcrFSSigChk(owner, c, &Rec(c)->Gen, low, high, 1, &adjusted);
}
int Consistency(HWND owner, _genchan *c) { return ChkUdbDigAllConsistent(owner, c, 1); }

// The table is built in a function so one field can be set by name after the aggregate is filled.
ChanGroupFamily GroupFamily() {
    ChanGroupFamily f{UnivDigXdcrCopy, UnivDigXdcrDestroy, XDUnivDigBldSpecStr, RunGrpRate, nullptr, SignalCheck,
                      "TEXT_DLG_GRP_FS_CONFLICT", nullptr, Consistency, true, nullptr, nullptr, nullptr};
    // One check covers the board's channels.
    f.consistencyFirstOnly = true;
    return f;
}
// Built once during static initialization and then reused by every group edit.
const ChanGroupFamily kUdbGroup = GroupFamily();

} // namespace

// ---------------------------------------------------------------------------------
// Entries

QEM_CAPI int32_t XDMS_UDBINConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn) {
    // Without a channel or a record, nothing is configured and 0 is returned.
    if (c == nullptr || c->XdcrRec == nullptr) return 0;
    int page2 = 0;
    // Only mode 1 offers the default types before the pages. Any other mode goes straight to the
    // page loop starting at page 1.
    if (mode == 1) {
        int row = 0;
        CDlgListSelect select(nullptr, kDefaultCount, kDefaults, T("TEXT_DLG_SELECT_DEFAULT").c_str(), &row);
        if (select.DoModal() != IDOK) return 0;
        // A row outside the list falls back to the blank type.
        if (row < 0 || row >= kDefaultCount) row = 0;
        // Reports whether a free connector of the given connector mode exists for the channel. It
        // is given the channel's node name and connection ID.
        auto next = [c](int connMode) {
            return NextAvailUdbDigNetConn(c->Shared, kPrefix, connMode, c->NodeName, c->ConnID) != 0;
        };
        if (row == 0) {
            // The blank type accepts the first connector mode with room, trying 3, then 6, then 1,
            // and stops at the first success. If none has room, setup ends.
            if (!next(3) && !next(6) && !next(1)) {
                ChnMessage(nullptr, F("TEXT_DLG_NO_CONN_AVAIL", ChanTypeName(c)));
                return 0;
            }
            // With page2 set, page 1's OK stays disabled for every mode but 1 (see
            // ShowPage2ForMode). A blank channel in another mode therefore has to go through page
            // 2.
            page2 = 1;
        } else {
            // Row 1 looks for a mode 1 connector, rows 2..5 for mode 3, and row 6, the quadrature
            // decoder, for mode 6.
            const int connMode = kDefaultConnMode[row];
            if (!next(connMode)) {
                ChnMessage(nullptr,
                           F("TEXT_DLG_NO_UDB_CONN_MODE", ChanTypeName(c), KindName(c->Shared, connMode).c_str()));
                return 0;
            }
            // Defaults are applied only after a connector is found. The board's channels are then
            // checked together for consistency.
            SetUnivDigDefaultConfig(row, kDefaults[row], c);
            ChkUdbDigAllConsistent(ChnOwner(nullptr), c, 1);
        }
    }
    return ChanPageLoop(kUdbConfig, c, page2, orderNode, orderConn);
}

QEM_CAPI int UnivDigDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, void *, float value,
                            int32_t flag) {
    if (c == nullptr) return 0;
    // Kind 3 gets the not-applicable message and returns 0 without opening anything.
    if (kind == 3) {
        ChnMessage(nullptr, T("TEXT_SPECTRUM_NOTAPPL"));
        return 0;
    }
    return ChanDisplayEntry(kUdbDisplay, c, node, nodeArg, kind, value, flag);
}
QEM_CAPI int32_t XDMS_UDBINDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                   int32_t flag) {
    // The record argument is filled from the channel, but UnivDigDisplay never reads it.
    return UnivDigDisplay(c, node, nodeArg, kind, c != nullptr ? c->XdcrRec : nullptr, value, flag);
}

QEM_CAPI int UnivDigXdcrGrpEdit(_ptrList *channels, int option) {
    // Any option other than rate, full scale, prerun or measurement is refused with 0.
    if (option != kGrpRate && option != kGrpFullScale && option != kGrpPrerun && option != kGrpMeasurement) return 0;
    // A bit-wise input's scaling is fixed, so neither its full scale nor its prerun can change.
    if (option == kGrpFullScale || option == kGrpPrerun) {
        // The first bit-wise channel (mode 1) found stops the whole edit with an error, so no
        // channel in the group changes. Null channels and records are passed over.
        for (_ptrList *p = channels; p != nullptr; p = p->next) {
            auto *c = static_cast<_genchan *>(p->data);
            if (c == nullptr || c->XdcrRec == nullptr || Rec(c)->XdcrMode != 1) continue;
            ChnMessage(nullptr, T(option == kGrpFullScale ? "TEXT_DLG_UDB_BWI_FS" : "TEXT_DLG_UDB_BWI_PRERUN"),
                       ChnBox::Error);
            return 0;
        }
    }
    return ChanGroupEdit(kUdbGroup, channels, option);
}
QEM_CAPI int32_t XDMS_UDBINGrpEdit(_ptrList *channels) {
    // Starts as the rate edit. The option dialog gets its address before the edit is dispatched.
    int option = kGrpRate;
    if (CDlgGrpXdcrEdit(AfxGetMainWnd(), &option).DoModal() != IDOK) return 0;
    return UnivDigXdcrGrpEdit(channels, option);
}

// ---------------------------------------------------------------------------------
// Page 1

BEGIN_MESSAGE_MAP(CDlgUnivDigPage1, CDlgChanPage1)
ON_CONTROL_RANGE(BN_CLICKED, IDC_THRESH_PROP, IDC_THRESH_USER, OnThresholdClicked)
ON_CBN_SELCHANGE(IDC_DATATYPE, OnModeChange)
ON_BN_CLICKED(IDC_PAGE2, OnPage2)
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
END_MESSAGE_MAP()

CDlgUnivDigPage1::CDlgUnivDigPage1(CWnd *parent, _genchan *channel, void *record, int *page2, const char *orderNode,
                                   const char *orderConn)
    : CDlgChanPage1(IDD_UDBPAGE1, parent, channel, record, kSetAll), m_pPage2(page2), m_OrderNode(orderNode),
      m_OrderConn(orderConn), m_pUdb(static_cast<_univdigxdcr *>(record)) {}

// An index out of range, such as -1 from a combo with nothing selected, falls back to row 0, which
// is mode 1 with data type 264.
void CDlgUnivDigPage1::UdbModeDataType(int index, int *mode, int *dataType) {
    if (index < 0 || index >= kModeEntryCount) index = 0;
    *mode = kModeEntries[index].mode;
    *dataType = kModeEntries[index].dataType;
}

// Gives the first row whose pair matches, or -1 when the record holds a pair not in the list.
// Callers then select row 0.
int CDlgUnivDigPage1::ModeRow(int mode, int dataType) {
    for (int i = 0; i < kModeEntryCount; ++i) {
        int m = 0, t = 0;
        UdbModeDataType(i, &m, &t);
        if (m == mode && t == dataType) return i;
    }
    return -1;
}

// Lists the free connectors for the mode's device index into the connector combo. With selectOwn,
// the row matching the channel's own node and connection ID is selected, or no row if it is not
// listed; otherwise row 0 is selected. If the lookup yields no list, it returns 0 and leaves the
// combo untouched, which is how OnModeChange rejects a mode.
int CDlgUnivDigPage1::FillConnectors(int mode, bool selectOwn) {
    _tstrList *conns = nullptr;
    ListAvailUdbDigNetConn(m_pShared, kPrefix, UdbInDevArrIdxFromXdcrMode(mode), &conns, m_OrderNode, m_OrderConn);
    if (conns == nullptr) return 0;
    m_pConnector->ResetContent();
    int sel = selectOwn ? -1 : 0;
    for (_tstrList *p = conns; p != nullptr; p = p->next) {
        const int row = m_pConnector->AddString(p->text);
        char node[QEM_NODENAME_SIZE + 268] = {}, conn[QEM_ITEM_ID_SIZE + 268] = {};
        // Each entry is split so its node and connection can be compared separately with the
        // channel's.
        NetworkConnIDParse(p->text, node, conn);
        if (selectOwn && strcmp(node, m_pChan->NodeName) == 0 && strcmp(conn, m_pChan->ConnID) == 0) sel = row;
    }
    // The list is freed here, after every entry has been copied into the combo.
    TStrListDest(&conns);
    m_pConnector->SetCurSel(sel);
    return 1;
}

// Page 2 is offered for every mode except bit-wise mode 1.
void CDlgUnivDigPage1::ShowPage2ForMode(int mode) {
    GetDlgItem(IDC_PAGE2)->EnableWindow(mode != 1);
    // Until page 2 was passed a channel that needs it cannot end here.
    GetDlgItem(IDOK)->EnableWindow(mode == 1 || m_pPage2 == nullptr || *m_pPage2 == 0);
}

BOOL CDlgUnivDigPage1::OnInitDialog() {
    CDlgChanPage1::OnInitDialog();
    ::CenterWindow(m_hWnd);
    // The threshold edits accept at most 15 characters, the same width ValidatePage reads back.
    for (int id : {IDC_UPPER, IDC_LOWER}) static_cast<CEdit *>(GetDlgItem(id))->LimitText(15);
    // Connectors are filled first, with the channel's own connector selected.
    FillConnectors(m_pUdb->XdcrMode, true);

    auto *modes = static_cast<CComboBox *>(GetDlgItem(IDC_DATATYPE));
    for (int i = 0; i < kModeEntryCount; ++i) {
        int mode = 0, type = 0;
        UdbModeDataType(i, &mode, &type);
        char typeName[64] = {};
        GetDataTypeString(typeName, type, 1);
        // Each row reads "mode name [type name]". The mode name comes from a six-entry shared
        // table indexed by mode - 1.
        const char *modeName = Label(m_pShared != nullptr ? m_pShared->PulseModeNames3 : nullptr, 6, mode - 1);
        modes->AddString(FormatString("%s [%s]", modeName, typeName).c_str());
    }
    // A pair not found in the list opens on row 0.
    const int row = ModeRow(m_pUdb->XdcrMode, m_pChan->ChanDataType);
    modes->SetCurSel(row >= 0 ? row : 0);
    // A channel with a calibration date keeps its mode, because the mode list is disabled.
    if (m_pChan->CalDate[0] != '\0') modes->EnableWindow(FALSE);

    auto *periods = static_cast<CComboBox *>(GetDlgItem(IDC_INTPERIOD));
    // Eight period names are listed, and the stored option selects one. The list is enabled only
    // when proportional is clicked, and that radio is disabled just below.
    for (int i = 0; i < 8; ++i) periods->AddString(Label(m_pShared != nullptr ? m_pShared->TimeoutNames : nullptr, 8, i));
    periods->SetCurSel(m_pUdb->ThresholdIntPeriodOption);
    // The board sets proportional limits itself and is not offered them here.
    GetDlgItem(IDC_THRESH_PROP)->EnableWindow(FALSE);
    periods->EnableWindow(FALSE);

    _univdigxdcr *r = m_pUdb;
    // A record with no threshold mode starts as TTL with limits of 1800 and 800 mv.
    if (r->ThresholdMode == 0) {
        r->ThresholdMode = 1;
        r->UpperThreshold = 1800;
        r->LowerThreshold = 800;
    }
    // The stored mode is kept only when its limits match. TTL needs exactly 1800/800 and zero
    // crossing needs 500/-500; anything else becomes user defined (3). For example, mode 1 with
    // 1800/700 opens as user defined with those limits editable.
    const bool ttl = r->UpperThreshold == 1800 && r->LowerThreshold == 800;
    const bool zero = r->UpperThreshold == 500 && r->LowerThreshold == -500;
    if (!(r->ThresholdMode == 1 && ttl) && !(r->ThresholdMode == 2 && zero)) r->ThresholdMode = 3;
    m_Threshold = r->ThresholdMode;
    // Because the radio IDs are consecutive, the mode indexes straight to its button.
    CheckRadioButton(IDC_THRESH_PROP, IDC_THRESH_USER, IDC_THRESH_PROP + m_Threshold);
    SetDlgItemText(IDC_UPPER, FormatString("%d", static_cast<int>(r->UpperThreshold)).c_str());
    SetDlgItemText(IDC_LOWER, FormatString("%d", static_cast<int>(r->LowerThreshold)).c_str());
    // Limits can be typed only in user defined mode.
    for (int id : {IDC_UPPER, IDC_LOWER}) GetDlgItem(id)->EnableWindow(m_Threshold == 3);

    auto *power = static_cast<CComboBox *>(GetDlgItem(IDC_POWER));
    for (int i = 0; i < 2; ++i) power->AddString(Label(m_pShared != nullptr ? m_pShared->SupplyNames : nullptr, 2, i));
    power->SetCurSel(r->OutputPower);

    // A bit-wise channel never needs page 2. The pending page 2 flag is cleared before
    // ShowPage2ForMode decides whether OK is enabled.
    if (r->XdcrMode == 1 && m_pPage2 != nullptr) *m_pPage2 = 0;
    ShowPage2ForMode(r->XdcrMode);
    return TRUE;
}

void CDlgUnivDigPage1::OnModeChange() {
    auto *modes = static_cast<CComboBox *>(GetDlgItem(IDC_DATATYPE));
    int mode = 0, type = 0;
    UdbModeDataType(modes->GetCurSel(), &mode, &type);
    // Reselecting the pair the record already holds does nothing.
    if (mode == m_pUdb->XdcrMode && type == m_pChan->ChanDataType) return;
    // Modes with the same device index share connectors, so the record is updated without
    // refilling the connector list. Going from row 1 to row 2 keeps mode 2 and changes only the
    // data type.
    if (UdbInDevArrIdxFromXdcrMode(mode) == UdbInDevArrIdxFromXdcrMode(m_pUdb->XdcrMode)) {
        m_pUdb->XdcrMode = mode;
        m_pChan->ChanDataType = type;
        return;
    }
    // If the new device has no free connector, the combo goes back to the record's pair and the
    // mode is kept.
    if (!FillConnectors(mode, false)) {
        const int row = ModeRow(m_pUdb->XdcrMode, m_pChan->ChanDataType);
        modes->SetCurSel(row >= 0 ? row : 0);
        ChnMessage(this, T("TEXT_DLG_UDBMODE_NO_CONN"));
        return;
    }
    // Only the mode is stored here. ValidatePage writes the data type from the combo.
    m_pUdb->XdcrMode = mode;
    ShowPage2ForMode(mode);
}

// Gives the index of the checked radio, 0..3, or -1 when none is checked.
int CDlgUnivDigPage1::CheckedThreshold() {
    for (int m = 0; m < 4; ++m)
        if (IsDlgButtonChecked(IDC_THRESH_PROP + m) == BST_CHECKED) return m;
    return -1;
}

void CDlgUnivDigPage1::OnThresholdClicked(UINT) {
    const int mode = CheckedThreshold();
    if (mode < 0) return;
    // Proportional shows "n/a", while TTL and zero crossing show their fixed limits in mv.
    static const char *const kLimits[3][2] = {{"n/a", "n/a"}, {"1800", "800"}, {"500", "-500"}};
    if (mode < 3) {
        SetDlgItemText(IDC_UPPER, kLimits[mode][0]);
        SetDlgItemText(IDC_LOWER, kLimits[mode][1]);
    } else if (m_Threshold == 0) {
        SetDlgItemText(IDC_UPPER, "");
        SetDlgItemText(IDC_LOWER, "");
    }
    // The integration period list is enabled only under proportional.
    GetDlgItem(IDC_INTPERIOD)->EnableWindow(mode == 0);
    for (int id : {IDC_UPPER, IDC_LOWER}) GetDlgItem(id)->EnableWindow(mode == 3);
    // m_Threshold keeps this mode so the next click knows which mode it is leaving.
    m_Threshold = mode;
}

// Writes the page into the channel and its record. Returning 0 keeps the page open after a failed
// check.
int CDlgUnivDigPage1::ValidatePage() {
    if (!ValidateCommon()) return 0;
    _genchan *c = m_pChan;
    _univdigxdcr *r = m_pUdb;
    int mode = 0, type = 0;
    UdbModeDataType(static_cast<CComboBox *>(GetDlgItem(IDC_DATATYPE))->GetCurSel(), &mode, &type);
    r->XdcrMode = mode;
    c->ChanDataType = type;
    // Only mode 1 with data type 264 (row 0) is logical.
    c->IsLogical = mode == 1 && type == 264 ? 1 : 0;
    ChnCopy(r->Gen.SigUnits, sizeof r->Gen.SigUnits, SigUnits(mode));

    // The suffix is the connection ID from its first dot onwards, such as ".pc03A". An ID with no
    // dot gives an empty suffix, and that never fits.
    const char *dot = strchr(c->ConnID, '.');
    const std::string suffix = dot != nullptr ? dot : "";
    if (!SuffixFitsMode(suffix, mode)) {
        ChnMessage(this, F("TEXT_DLG_BAD_SUFFIX", suffix.c_str()), ChnBox::Exclaim);
        return 0;
    }

    // With no radio checked, the record keeps its threshold mode.
    if (const int threshold = CheckedThreshold(); threshold >= 0) r->ThresholdMode = threshold;
    // Both limits are read in every nonzero mode, so TTL and zero crossing store the fixed numbers
    // their radios placed in the edits. Proportional stores zeros.
    if (r->ThresholdMode != 0) {
        int32_t upper = 0, lower = 0;
        // The upper limit is stored before the lower one is read, so a bad lower limit leaves the
        // new upper value in the record.
        if (!QemReadNumber(this, IDC_UPPER, 15, "%d", &upper)) {
            ChnMessage(this, F("TEXT_DLG_UDB_THRESH_UNDEF", "Upper"));
            return 0;
        }
        r->UpperThreshold = upper;
        if (!QemReadNumber(this, IDC_LOWER, 15, "%d", &lower)) {
            ChnMessage(this, F("TEXT_DLG_UDB_THRESH_UNDEF", "Lower"));
            return 0;
        }
        r->LowerThreshold = lower;
    } else {
        r->UpperThreshold = 0;
        r->LowerThreshold = 0;
    }
    // A combo with nothing selected (-1) leaves the stored option unchanged.
    if (const int period = static_cast<CComboBox *>(GetDlgItem(IDC_INTPERIOD))->GetCurSel(); period >= 0)
        r->ThresholdIntPeriodOption = period;
    if (const int power = static_cast<CComboBox *>(GetDlgItem(IDC_POWER))->GetCurSel(); power >= 0)
        r->OutputPower = power;

    // These checks only inform; the page closes all the same.
    UnivDigVerify_Power_Thresholds(m_hWnd, c);
    ChkUdbDigAllConsistent(m_hWnd, c, 1);
    ChkUnivDigRateWarn(m_hWnd, c);
    ChanBoardWarnings(this, c);
    return 1;
}

// Gives a bit-wise channel a fixed 0..1 full scale, unity slope, zero intercept, steps at 0 and 1,
// and no prerun zero. Its date becomes "n/a", so the next OnInitDialog finds a date and disables
// the mode list.
void CDlgUnivDigPage1::ResetBitwiseCal() {
    _genchan *c = m_pChan;
    _genxdcr &gen = m_pUdb->Gen;
    c->FSMin = 0.0f;
    c->FSMax = 1.0f;
    ChnCopy(c->CalDate, sizeof c->CalDate, "n/a");
    gen.CalSlope = 1.0f;
    gen.CalIntercept = 0.0f;
    gen.Step[0] = {2, 0.0f, 0.0f};
    gen.Step[1] = {3, 1.0f, 1.0f};
    gen.PrerunZeroMode = 0;
    gen.PrerunZeroValue = 0.0f;
}

void CDlgUnivDigPage1::OnOK() {
    if (!ValidatePage()) return;
    // Page 2 never runs for a bit-wise channel, so the flag is cleared and its scale is fixed here
    // instead.
    if (m_pUdb->XdcrMode == 1) {
        if (m_pPage2 != nullptr) *m_pPage2 = 0;
        ResetBitwiseCal();
    }
    EndDialog(IDOK);
}

void CDlgUnivDigPage1::OnPage2() {
    if (!ValidatePage()) return;
    // This exit also ends with IDOK. Only the flag set here tells the caller to continue to page
    // 2.
    if (m_pPage2 != nullptr) *m_pPage2 = 1;
    EndDialog(IDOK);
}

void CDlgUnivDigPage1::OnHelp() { ChnHelp(this, kHelpContext); }

// ---------------------------------------------------------------------------------
// Page 2

CDlgUnivDigPage2::CDlgUnivDigPage2(CWnd *parent, _genchan *channel, void *record, int *back, int *page2)
    : CDlgBridgePage2(IDD_UDBPAGE2, parent, channel, record, back, page2, kSetAll, kUdbPage2) {}
