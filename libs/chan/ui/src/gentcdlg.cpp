// The thermocouple channels' setup entries, their two pages, their display entries and
// their group edit with the fill option: one body for the isolated and the standard
// board, told apart by the transducer type code.
#include <string.h>

#include "chandlg.h"
#include "livedlg.h"
#include "format.h"
#include "kivboards.h"
#include "kivmstack.h"
#include "kivparms.h"
#include "mfc/afxres.h"
#include "qemlabels.h"

namespace {

// These two transducer type codes tell the isolated board (110) from the standard board (113)
// throughout the file. They are also passed on to the shared start, stop, default and page
// helpers.
constexpr int kIso = 110, kStd = 113;
constexpr UINT IDD_ISOTCPAGE1 = 468;
constexpr UINT IDD_STDTCPAGE1 = 484;
constexpr UINT IDD_TCPAGE2 = 469;
constexpr UINT IDD_TCGRPOPTIONS = 467;
constexpr UINT IDD_TCGRPFILL = 479;
constexpr int IDC_FILLS = 16512;
constexpr int IDC_TCLIMITS = 16520;
constexpr int IDC_TCTYPE = 16521;
constexpr int IDC_OPTFILLS = 16409;
// The fill-only control set and the fill group option share the value 11. The fill dialog checks
// the set, while the merge and apply hooks check the option.
constexpr int kSetFills = 11;
constexpr int kGrpFills = 11;
constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kOK = BS_DEFPUSHBUTTON | WS_TABSTOP;
constexpr DWORD kLabel = SS_LEFT;
constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;
constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr const char *kFillsText = "Replace lost data samples with most recent valid data sample";

// Shared tail rows for both page-1 templates: rate, fill check box, data type and the four
// buttons.
#define TC_PAGE1_TAIL                                                                                              \
    {IDC_STATIC, AfxCtl::Static, kLabel, "Output Sample Rate", 0, 0, 0, 0, 5},                                     \
        {IDC_SAMPLERATE, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 5},                                               \
        {IDC_STATIC, AfxCtl::Static, kLabel, "Hz", 0, 0, 0, 0, 5}, {IDC_FILLS, AfxCtl::Button, kCheck, kFillsText}, \
        {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Output Data Type"},                                              \
        {IDC_DATATYPE, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 6}, {IDOK, AfxCtl::Button, kOK, "OK"},              \
        {IDCANCEL, AfxCtl::Button, kPush, "Cancel"}, {IDC_PAGE2, AfxCtl::Button, kPush, "Page &2"},                \
        {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help"}

// The isolated page has no thermocouple type combo, because ValidatePage takes the kind from the
// board.
const AfxDlgItem kIsoPage1[] = {
    CHAN_PAGE1_HEAD_ROWS,
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Data Flow Control"},
    TC_PAGE1_TAIL,
};
// The standard page adds the thermocouple type label and combo, which FillTCTypes fills.
const AfxDlgItem kStdPage1[] = {
    CHAN_PAGE1_HEAD_ROWS,
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Data Source and Flow Control"},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Thermocouple Type", 0, 0, 0, 0, 4},
    {IDC_TCTYPE, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 4},
    TC_PAGE1_TAIL,
};

const AfxDlgItem kPage2[] = {
    {IDC_TCLIMITS, AfxCtl::Static, kLabel, ""},
    CHAN_PAGE2_TAIL_ROWS,
};

// The options radio group; IDC_OPTFILLS is the button the options dialog maps to the fill option.
const AfxDlgItem kGrpOptions[] = {
    {16401, AfxCtl::Button, BS_GROUPBOX, "Options"},
    {16402, AfxCtl::Button, kRadio | WS_GROUP, "Sample Rate"},
    {16404, AfxCtl::Button, kRadio, "Full Scale Limits"},
    {16405, AfxCtl::Button, kRadio, "Prerun Rezero Setup"},
    {IDC_OPTFILLS, AfxCtl::Button, kRadio, "Fill Lost Data Samples Option"},
    {16403, AfxCtl::Button, kRadio, "Measurement Type and Units"},
    {IDOK, AfxCtl::Button, kOK, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
};

const AfxDlgItem kFillItems[] = {
    {IDC_FILLS, AfxCtl::Button, kCheck, kFillsText},
    {IDOK, AfxCtl::Button, kOK, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
};

const AfxDlgTemplate kTemplates[] = {
    {IDD_ISOTCPAGE1, "Isolated Thermocouple Channel [1 of 2]", 320, 0, "Helv", 8, AFX_RES_TABLE(kIsoPage1)},
    {IDD_STDTCPAGE1, "Thermocouple Channel [1 of 2]", 320, 0, "Helv", 8, AFX_RES_TABLE(kStdPage1)},
    {IDD_TCPAGE2, "", 420, 0, "Helv", 8, AFX_RES_TABLE(kPage2)},
    {IDD_TCGRPOPTIONS, "Group Transducer Edit", 190, 0, "Helv", 8, AFX_RES_TABLE(kGrpOptions)},
    {IDD_TCGRPFILL, "Group Edit Transducers", 300, 0, "Helv", 8, AFX_RES_TABLE(kFillItems)},
};
// Registration is a side effect of initializing this constant.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Assumes the channel's transducer record is a _gentcxdcr; TypeOf reads its general type code, 110
// or 113.
_gentcxdcr *Rec(_genchan *c) { return static_cast<_gentcxdcr *>(c->XdcrRec); }
int TypeOf(_genchan *c) { return Rec(c)->Gen.XdcrType; }

// Both outputs are zeroed first, so a type that TCGetSigLimits does not fill reads as 0 to 0.
void TCLimits(int tcType, float *low, float *high) {
    *low = 0.0f;
    *high = 0.0f;
    TCGetSigLimits(tcType, low, high);
}
std::string TCName(_genchan *c, int tcType) {
    return QemLabelText(c->Shared, QEM_LBL_TCTypeNames, tcType);
}
// A null hardware name becomes an empty title.
std::string HardName(int type) {
    const char *name = XdcrGenTCHardNameStr(type);
    return std::string(name != nullptr ? name : "");
}

void CheckTC(HWND owner, _genchan *c) { ChkGenTCConsistent(owner, c, 1); }
int SetIsoDefault(int row, const char *text, _genchan *c) { return SetGenTCDefaultConfig(kIso, row, text, c); }
int SetStdDefault(int row, const char *text, _genchan *c) { return SetGenTCDefaultConfig(kStd, row, text, c); }

// Each family differs only in its connection list function and help topic (1671 isolated, 1675
// standard).
const ChanPage1Family kIsoPage1Family{{true, 0.0f, kIso, false}, ListAvailIsoTCNetConn, nullptr, 1671, nullptr, 0};
const ChanPage1Family kStdPage1Family{{true, 0.0f, kStd, false}, ListAvailStdTCNetConn, nullptr, 1675, nullptr, 0};

// Page 1 opens modal with no parent and the full control set, editing the channel's own record.
INT_PTR RunIsoPage1(_genchan *c, int *page2, const char *node, const char *conn) {
    return CDlgGenTCPage1(kIso, IDD_ISOTCPAGE1, nullptr, c, c->XdcrRec, page2, kSetAll, node, conn).DoModal();
}
INT_PTR RunStdPage1(_genchan *c, int *page2, const char *node, const char *conn) {
    return CDlgGenTCPage1(kStd, IDD_STDTCPAGE1, nullptr, c, c->XdcrRec, page2, kSetAll, node, conn).DoModal();
}
// Page 2 takes its family from the record's type code, so one function serves both boards.
INT_PTR RunPage2(_genchan *c, int *back, int *page2) {
    return CDlgGenTCPage2(TypeOf(c), IDD_TCPAGE2, nullptr, c, c->XdcrRec, back, page2, kSetAll).DoModal();
}

// The counts 3 and 9 passed in the config families below must match the lengths of these default
// lists.
const char *const kIsoDefaults[] = {
    "Blank [No defaults]",
    "TC temperature [degrees C]",
    "TC temperature [degrees F]",
};
const char *const kStdDefaults[] = {
    "Blank [No defaults]",           "TC T temperature [degrees C]", "TC J temperature [degrees C]",
    "TC K temperature [degrees C]",  "TC E temperature [degrees C]", "TC T temperature [degrees F]",
    "TC J temperature [degrees F]",  "TC K temperature [degrees F]", "TC E temperature [degrees F]",
};

const ChanConfigFamily kIsoConfig{
    "Isolated Thermocouple", kIsoDefaults, 3, NextAvailIsoTCNetConn, SetIsoDefault, CheckTC, RunIsoPage1, RunPage2,
    XDGenTCBldSpecStr,
};
const ChanConfigFamily kStdConfig{
    "Thermocouple", kStdDefaults, 9, NextAvailStdTCNetConn, SetStdDefault, CheckTC, RunStdPage1, RunPage2,
    XDGenTCBldSpecStr,
};

// The last two display parameters are unused for thermocouples.
int PrepTC(_genchan *c, int rawSignal, float masterRate, int skipCheck, int, float *) {
    return PrepGenTCXdcr(c, rawSignal, masterRate, skipCheck);
}
int StartIso(MiStCommObject *comm, const char *conn, int option) { return StartGenTCADC(comm, kIso, conn, option); }
int StopIso(MiStCommObject *comm, const char *conn) { return StopGenTCADC(comm, kIso, conn); }
int StartStd(MiStCommObject *comm, const char *conn, int option) { return StartGenTCADC(comm, kStd, conn, option); }
int StopStd(MiStCommObject *comm, const char *conn) { return StopGenTCADC(comm, kStd, conn); }

// Kind 1 opens the meter view and kind 2 the scope with the prerun line. Any other kind opens the
// spectrum view.
INT_PTR RunTCDisplay(int kind, CWnd *parent, _genchan *c, void *record, int engUnits, int prerunLine, float,
                     int *failed, uint16_t) {
    TSharedGlobal *g = c->Shared;
    if (kind == 1) return CDlgGenTCDVM(parent, c, record, g, engUnits, failed).DoModal();
    if (kind == 2) return CDlgGenTCScope(parent, c, record, g, engUnits, prerunLine, failed).DoModal();
    return CDlgGenTCSpectrum(parent, c, record, g, engUnits, failed).DoModal();
}

const ChanDisplayFamily kIsoDisplay{"TEXT_TCHARD_ISOTC", PrepTC, StartIso, StopIso, RunTCDisplay, nullptr};
const ChanDisplayFamily kStdDisplay{"TEXT_TCHARD_STDTC", PrepTC, StartStd, StopStd, RunTCDisplay, nullptr};

std::string TCTitle(_genchan *c) { return HardName(TypeOf(c)); }
void TCRecordLimits(_genchan *c, float *low, float *high) { TCLimits(Rec(c)->TCType, low, high); }
CalCheckResult *TCCheck(_genchan *c, _netnode *node, int nodeIndex, void *record, float rate) {
    return GenTCCalCheck(c, node, nodeIndex, record, rate, 0);
}
int TCZero(_genchan *c, TSpeKIVCardDevSet *set, _netnode *node, int nodeIndex, _ptrList **results, float rate) {
    // Zero adjustment is passed the channel's type code along with the device set and the result
    // list.
    return GenTCGrpZeroAdj(TypedZeroAdjRequest{set, node, nodeIndex, TypeOf(c), 0, 0.0f, results, rate, 0});
}
int TCRun(_genchan *c, _netnode *node, int nodeIndex, void *record, float rate) {
    return GenTCCalRun(CalRunRequest{c, node, nodeIndex, record, 0, rate, 0, 0});
}

const ChanPage2Family kIsoPage2{false, TCTitle, &kIsoDisplay, 1671, TCRecordLimits, TCCheck, TCZero, TCRun};
const ChanPage2Family kStdPage2{false, TCTitle, &kStdDisplay, 1675, TCRecordLimits, TCCheck, TCZero, TCRun};

// ---------------------------------------------------------------------------------
// Group edit

int TCCopy(_genchan *source, _genchan *target) { return XDMS_ISOTCCopy(source, target, 0); }
// One destroy and copy pair serves both boards; the ISOTC entries are used for the standard board
// too.
int TCDestroy(_genchan *c) { return XDMS_ISOTCDestroy(c); }
INT_PTR RunGrpRate(_genchan *tmpl) {
    return CDlgGrpEditDigSamples(AfxGetMainWnd(), tmpl, tmpl->XdcrRec, kSetRate).DoModal();
}
// The options dialog offers no data type: every thermocouple channel is a float.
INT_PTR NoDataType(_genchan *) { return IDCANCEL; }
// The adjusted flag is filled by the check but not used here.
int TCSignalCheck(HWND owner, _genchan *c) {
    int adjusted = 0;
    return GenTCFSSigChk(owner, c, c->XdcrRec, 1, &adjusted);
}
int TCConsistency(HWND owner, _genchan *c) { return ChkGenTCConsistent(owner, c, 1); }

// Merging the fill option: if any channel's fill flag differs from the template's, the template's
// flag is cleared. For example, template 1 with a channel at 0 becomes 0, so the dialog opens
// unchecked when the channels disagree.
void FillsMerge(int option, _genchan *tmpl, _genchan *c) {
    if (option == kGrpFills && Rec(c)->DoInvalidFills != Rec(tmpl)->DoInvalidFills) Rec(tmpl)->DoInvalidFills = 0;
}
INT_PTR FillsDialog(int option, _genchan *tmpl) {
    // Only the fill option has its own dialog. The fill-only control set shows just the check box
    // and the OK and Cancel buttons.
    if (option != kGrpFills) return IDCANCEL;
    return CDlgGenTCPage1(TypeOf(tmpl), IDD_TCGRPFILL, AfxGetMainWnd(), tmpl, tmpl->XdcrRec, nullptr, kSetFills,
                          nullptr, nullptr)
        .DoModal();
}
// Only the fill flag: the option does not show the rate, so no channel's rate changes.
bool FillsApply(int option, _genchan *tmpl, _genchan *c, bool, ChanGroupState *) {
    // Returning false reports that no channel's rate changed.
    if (option == kGrpFills) Rec(c)->DoInvalidFills = Rec(tmpl)->DoInvalidFills;
    return false;
}

const ChanGroupFamily kTCGroup{
    TCCopy, TCDestroy, XDGenTCBldSpecStr, RunGrpRate, NoDataType, TCSignalCheck, "TEXT_DLG_GRP_FS_CONFLICT", nullptr,
    TCConsistency, true, FillsMerge, FillsDialog, FillsApply,
};

// The options dialog starts on the rate option. Cancelling it edits nothing and returns 0.
int GenTCGrpEdit(_ptrList *channels) {
    int option = kGrpRate;
    if (CDlgGenTCGrpOptions(AfxGetMainWnd(), &option).DoModal() != IDOK) return 0;
    return GenTCXdcrGrpEdit(channels, option);
}

} // namespace

// ---------------------------------------------------------------------------------
// Entries

QEM_CAPI int GenTCXdcrGrpEdit(_ptrList *channels, int option) { return ChanGroupEdit(kTCGroup, channels, option); }
// Both boards share one group edit, because the options and the per-channel hooks do not depend on
// the type.
QEM_CAPI int32_t XDMS_ISOTCGrpEdit(_ptrList *channels) { return GenTCGrpEdit(channels); }
QEM_CAPI int32_t XDMS_STDTCGrpEdit(_ptrList *channels) { return GenTCGrpEdit(channels); }

QEM_CAPI int GenTCConfig(int type, _genchan *c, int32_t mode, const char *orderNode, const char *orderConn) {
    // Type codes other than 110 or 113 are refused with 0.
    if (type != kIso && type != kStd) return 0;
    return ChanConfigRun(type == kIso ? kIsoConfig : kStdConfig, c, mode, orderNode, orderConn);
}
QEM_CAPI int32_t XDMS_ISOTCConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn) {
    return GenTCConfig(kIso, c, mode, orderNode, orderConn);
}
QEM_CAPI int32_t XDMS_STDTCConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn) {
    return GenTCConfig(kStd, c, mode, orderNode, orderConn);
}

QEM_CAPI int GenTCDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, void *, float value, int32_t flag) {
    // A missing channel or record returns 0. Otherwise a standard record uses the standard display
    // family and any other type uses the isolated one.
    if (c == nullptr || c->XdcrRec == nullptr) return 0;
    return ChanDisplayEntry(TypeOf(c) == kStd ? kStdDisplay : kIsoDisplay, c, node, nodeArg, kind, value, flag);
}
QEM_CAPI int32_t XDMS_ISOTCDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                   int32_t flag) {
    // The record is passed in the unused void* slot; GenTCDisplay reads the record from the
    // channel itself.
    return GenTCDisplay(c, node, nodeArg, kind, c != nullptr ? c->XdcrRec : nullptr, value, flag);
}
QEM_CAPI int32_t XDMS_STDTCDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                   int32_t flag) {
    return GenTCDisplay(c, node, nodeArg, kind, c != nullptr ? c->XdcrRec : nullptr, value, flag);
}

// ---------------------------------------------------------------------------------
// Page 1

BEGIN_MESSAGE_MAP(CDlgGenTCPage1, CDlgFilterPage1)
END_MESSAGE_MAP()

CDlgGenTCPage1::CDlgGenTCPage1(int type, UINT templateId, CWnd *parent, _genchan *channel, void *record, int *page2,
                               int ctlSet, const char *orderNode, const char *orderConn)
    : CDlgFilterPage1(templateId, parent, channel, record, page2, ctlSet, orderNode, orderConn,
                      type == kStd ? kStdPage1Family : kIsoPage1Family, nullptr, nullptr),
      m_Type(type), m_pTC(static_cast<_gentcxdcr *>(record)) {}

// The fill-only dialog skips the page set-up entirely. For the full page, the standard board also
// fills the thermocouple type combo, and every set then shows the record's fill flag.
BOOL CDlgGenTCPage1::OnInitDialog() {
    if (m_CtlSet == kSetFills) {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
    } else {
        CDlgFilterPage1::OnInitDialog();
        if (m_Type == kStd) FillTCTypes();
    }
    ShowFills();
    return TRUE;
}

// Types 1 to 4 become rows 0 to 3, each labelled with its name and full-scale range in the
// transducer's units. A stored type outside 1 to 4 selects row 0.
void CDlgGenTCPage1::FillTCTypes() {
    auto *combo = static_cast<CComboBox *>(GetDlgItem(IDC_TCTYPE));
    for (int t = 1; t <= 4; ++t) {
        float low = 0.0f, high = 0.0f;
        TCLimits(t, &low, &high);
        combo->AddString(FormatString("%s [%g to %g %s]", TCName(m_pChan, t).c_str(), static_cast<double>(low),
                                      static_cast<double>(high), m_pXdcr->SigUnits)
                             .c_str());
    }
    const int type = m_pTC->TCType;
    combo->SetCurSel(type >= 1 && type <= 4 ? type - 1 : 0);
}

// The combo gets a single row, which is selected.
void CDlgGenTCPage1::InitDataTypes() {
    char name[64] = {};
    GetDataTypeString(name, 32, 0);
    m_pDataType->AddString(name);
    m_pDataType->SetCurSel(0);
}

// The data type is stored without reading the combo, so every thermocouple channel gets the same
// one.
int CDlgGenTCPage1::ReadDataType() {
    m_pChan->ChanDataType = 32;
    return 1;
}

void CDlgGenTCPage1::ShowFills() { CheckDlgButton(IDC_FILLS, m_pTC->DoInvalidFills != 0 ? BST_CHECKED : BST_UNCHECKED); }
void CDlgGenTCPage1::ReadFills() { m_pTC->DoInvalidFills = IsDlgButtonChecked(IDC_FILLS) == BST_CHECKED ? 1 : 0; }

void CDlgGenTCPage1::ReadTCType() {
    const int row = static_cast<CComboBox *>(GetDlgItem(IDC_TCTYPE))->GetCurSel();
    // Row r maps to type r + 1: row 0 is type 1, and no selection also gives type 1.
    m_pTC->TCType = row >= 0 ? row + 1 : 1;
    // A channel with an empty CalDate skips the full-scale check.
    if (m_pChan->CalDate[0] == '\0') return;
    // The new type's limits may offer to move the full scale; the page goes on either way.
    float low = 0.0f, high = 0.0f;
    TCLimits(m_pTC->TCType, &low, &high);
    int adjusted = 0;
    // The adjusted flag is not used, and the page continues whatever the check decides.
    GenXdcrFSSigChk(m_hWnd, m_pChan, m_pXdcr, low, high, 5, &adjusted);
}

// The suffix starts at the first '.' of the connection id. Isolated ids need exactly ".t" plus two
// characters that read as 1 to 8: ".t05" passes, while ".t5" (length) and ".t10" (range) fail.
// Standard ids need a non-empty suffix that the bank parser accepts.
int CDlgGenTCPage1::CheckSuffix() {
    const char *dot = strchr(m_pChan->ConnID, '.');
    const std::string suffix = dot != nullptr ? dot : "";
    bool ok = false;
    if (m_Type == kIso) {
        int32_t n = 0;
        ok = suffix.size() == 4 && suffix.compare(0, 2, ".t") == 0 && QemReadNumber(suffix.c_str() + 2, "%ld", &n) &&
             n >= 1 && n <= 8;
    } else {
        int32_t channel = 0;
        ok = !suffix.empty() && ParseStdTCXdcrBankSuffix(suffix.c_str(), &channel) != 0;
    }
    if (!ok) ChnMessage(this, F("TEXT_DLG_BAD_SUFFIX", suffix.c_str()), ChnBox::Exclaim);
    return ok ? 1 : 0;
}

int CDlgGenTCPage1::ValidatePage() {
    // Once the common fields and suffix pass, the page always returns 1. A standard board reads
    // its type first, which may prompt the full-scale check, then the data type and the fill flag.
    if (!ValidateCommon() || !CheckSuffix()) return 0;
    if (m_Type == kStd) ReadTCType();
    ReadDataType();
    ReadFills();
    if (m_Type == kIso) {
        // The isolated board carries the thermocouple kind for all its channels.
        int32_t kind = 0;
        // If the board query fails, the record keeps its previous type.
        if (GenTCBoardTCType(m_pChan, &kind)) m_pTC->TCType = kind;
        ChanBoardWarnings(this, m_pChan);
    }
    ChkGenTCConsistent(m_hWnd, m_pChan, 1);
    return 1;
}

void CDlgGenTCPage1::OnOK() {
    // The fill group edit reads only the check box and then closes.
    if (m_CtlSet == kSetFills) {
        ReadFills();
        EndDialog(IDOK);
        return;
    }
    CDlgFilterPage1::OnOK();
}

// ---------------------------------------------------------------------------------
// Page 2

CDlgGenTCPage2::CDlgGenTCPage2(int type, UINT templateId, CWnd *parent, _genchan *channel, void *record, int *back,
                               int *page2, int ctlSet)
    : CDlgBridgePage2(templateId, parent, channel, record, back, page2, ctlSet,
                      type == kStd ? kStdPage2 : kIsoPage2),
      m_Type(type), m_pTC(static_cast<_gentcxdcr *>(record)) {}

// Page 2 adds one line naming the thermocouple and its full-scale limits, taken from the record's
// type.
BOOL CDlgGenTCPage2::OnInitDialog() {
    CDlgBridgePage2::OnInitDialog();
    float low = 0.0f, high = 0.0f;
    TCLimits(m_pTC->TCType, &low, &high);
    SetDlgItemText(IDC_TCLIMITS, FormatString("Thermocouple --> %s : Full Scale Limits = %g to %g %s",
                                              TCName(m_pChan, m_pTC->TCType).c_str(), static_cast<double>(low),
                                              static_cast<double>(high), m_pXdcr->SigUnits)
                                     .c_str());
    return TRUE;
}

// The fill radio button, IDC_OPTFILLS, is paired with option kGrpFills for the group options
// dialog.
CDlgGenTCGrpOptions::CDlgGenTCGrpOptions(CWnd *parent, int *option)
    : CDlgGrpXdcrEditEx(IDD_TCGRPOPTIONS, parent, option, IDC_OPTFILLS, kGrpFills) {}
