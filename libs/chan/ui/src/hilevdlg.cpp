// The high-level channel's setup entry, its two pages, its display entry and its group
// edit with the voltage divider option.
#include <string.h>

#include "chandlg.h"
#include "livedlg.h"
#include "kivboards.h"
#include "kivmstack.h"
#include "kivparms.h"
#include "mfc/afxres.h"

namespace {

// Template IDs the registration below binds to item tables. Page 1 and page 2 serve the channel
// setup; the options and divider templates serve the group edit.
constexpr UINT IDD_HILEVPAGE1 = 450;
constexpr UINT IDD_HILEVPAGE2 = 451;
constexpr UINT IDD_HILEVGRPOPTIONS = 463;
constexpr UINT IDD_HILEVGRPDIVIDER = 465;
constexpr int IDC_DIVIDER = 16501;
constexpr int IDC_OPTDIVIDER = 16407;
// kSetDivider is the control set that makes CDlgHiLevPage2 act as the divider-only dialog.
// kGrpDivider is the group option paired with the divider radio button. Both are 9, but each is
// compared in its own place, so changing one does not change the other.
constexpr int kSetDivider = 9;
constexpr int kGrpDivider = 9;
constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kOK = BS_DEFPUSHBUTTON | WS_TABSTOP;
constexpr DWORD kLabel = SS_LEFT;
constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;
constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_TABSTOP;

// Page 1 starts with the shared head rows. It then adds the A/D sample-rate list, the output
// data-type list, and the OK, Cancel, Page 2 and Help buttons.
const AfxDlgItem kPage1[] = {
    CHAN_PAGE1_HEAD_ROWS,
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "A/D Conversion"},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Output Sample Rate", 0, 0, 0, 0, 4},
    {IDC_SAMPLERATE, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 4},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Hz", 0, 0, 0, 0, 4},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Output Data Type"},
    {IDC_DATATYPE, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 5},
    {IDOK, AfxCtl::Button, kOK, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
    {IDC_PAGE2, AfxCtl::Button, kPush, "Page &2"},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help"},
};

// The divider check box comes ahead of the shared tail rows. ShowDivider and ReadDivider work on
// it through IDC_DIVIDER.
const AfxDlgItem kPage2[] = {
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Signal Conditioner Front End"},
    {IDC_DIVIDER, AfxCtl::Button, kCheck,
     "Use Voltage Divider Option (doubles signal input range to -20 volts to +20 volts)"},
    CHAN_PAGE2_TAIL_ROWS,
};

// WS_GROUP on the first radio button starts the group, so only one option can be checked at a
// time.
const AfxDlgItem kGrpOptions[] = {
    {16401, AfxCtl::Button, BS_GROUPBOX, "Options"},
    {16402, AfxCtl::Button, kRadio | WS_GROUP, "Sample Rate"},
    {16406, AfxCtl::Button, kRadio, "Output Data Type"},
    {16404, AfxCtl::Button, kRadio, "Full Scale Limits"},
    {IDC_OPTDIVIDER, AfxCtl::Button, kRadio, "Voltage Divider"},
    {16405, AfxCtl::Button, kRadio, "Prerun Rezero Setup"},
    {16403, AfxCtl::Button, kRadio, "Measurement Type and Units"},
    {IDOK, AfxCtl::Button, kOK, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
};

// CDlgHiLevPage2 runs this template under kSetDivider. That is why the box keeps page 2's
// IDC_DIVIDER, and why nothing else is on it.
const AfxDlgItem kDividerItems[] = {
    {IDC_DIVIDER, AfxCtl::Button, kCheck, "Use Voltage Divider Option"},
    {IDOK, AfxCtl::Button, kOK, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
};

const AfxDlgTemplate kTemplates[] = {
    {IDD_HILEVPAGE1, "High Level Channel [1 of 2]", 300, 0, "Helv", 8, AFX_RES_TABLE(kPage1)},
    {IDD_HILEVPAGE2, "", 420, 0, "Helv", 8, AFX_RES_TABLE(kPage2)},
    {IDD_HILEVGRPOPTIONS, "Group Transducer Edit", 190, 0, "Helv", 8, AFX_RES_TABLE(kGrpOptions)},
    {IDD_HILEVGRPDIVIDER, "Group Edit Transducers", 200, 0, "Helv", 8, AFX_RES_TABLE(kDividerItems)},
};
// Runs the registration once during static initialization, before any dialog here is created. The
// bool only exists to make the lambda run.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Casts without a check, so the caller must pass a channel whose XdcrRec really is a _hilevxdcr.
_hilevxdcr *Rec(_genchan *c) { return static_cast<_hilevxdcr *>(c->XdcrRec); }

// Given to the page-1 family as its after-warnings hook; the page's own window owns the report.
void HiLevAfterWarnings(CWnd *page, _genchan *c) {
    // The consistency report only informs; the page closes all the same.
    ChkHiLevConsistent(page->m_hWnd, c, 1);
}

const ChanPage1Family kHiLevPage1{
    {true, 0.0f, 101, false}, ListAvailHiLevNetConn, nullptr, 1666, HiLevAfterWarnings, 0,
};

// Fits ChkHiLevConsistent to the void shape the config family wants, dropping its result.
void CheckHiLev(HWND owner, _genchan *c) { ChkHiLevConsistent(owner, c, 1); }

// The config family calls these two functions to show each page modally, with the full control
// set, against the channel's own record.
INT_PTR RunPage1(_genchan *c, int *page2, const char *node, const char *conn) {
    CDlgHiLevPage1 page(IDD_HILEVPAGE1, nullptr, c, c->XdcrRec, page2, kSetAll, node, conn);
    return page.DoModal();
}
INT_PTR RunPage2(_genchan *c, int *back, int *page2) {
    CDlgHiLevPage2 page(IDD_HILEVPAGE2, nullptr, c, c->XdcrRec, back, page2, kSetAll);
    return page.DoModal();
}

// The 3 in kHiLevConfig is this table's length and must change along with it.
const char *const kDefaults[] = {
    "Blank [No defaults]",
    "Voltage Input [10000 mv range]",
    "Voltage Input [20000 mv range]",
};

// ChanConfigRun drives this family for XDMS_HILEVConfig. It holds the title, the defaults and
// their count, the connection search, the defaults setter, the consistency check, both page
// runners and the spec-string builder.
const ChanConfigFamily kHiLevConfig{
    "High Level", kDefaults, 3, NextAvailHiLevNetConn, SetHiLevDefaultConfig, CheckHiLev, RunPage1, RunPage2,
    XDHiLevBldSpecStr,
};

// Fits PrepHiLevXdcr to the display family's prep shape; the last two arguments are ignored.
int PrepHiLev(_genchan *c, int rawSignal, float masterRate, int skipCheck, int, float *) {
    return PrepHiLevXdcr(c, rawSignal, masterRate, skipCheck);
}

// A kind of 1 opens the DVM and 2 the scope; any other value opens the spectrum. The float and
// uint16_t arguments are not passed on here.
INT_PTR RunHiLevDisplay(int kind, CWnd *parent, _genchan *c, void *record, int engUnits, int prerunLine, float,
                        int *failed, uint16_t) {
    TSharedGlobal *g = c->Shared;
    if (kind == 1) return CDlgHiLevDVM(parent, c, record, g, engUnits, failed).DoModal();
    if (kind == 2) return CDlgHiLevScope(parent, c, record, g, engUnits, prerunLine, failed).DoModal();
    return CDlgHiLevSpectrum(parent, c, record, g, engUnits, failed).DoModal();
}

const ChanDisplayFamily kHiLevDisplay{"TEXT_XDCR_HILEV_NAME", PrepHiLev, StartHiLevADC, StopHiLevADC,
                                      RunHiLevDisplay, nullptr};

std::string HiLevTitle(_genchan *) { return "High Level"; }
// The limits depend on XdcrMode alone, so toggling the divider box moves them.
void HiLevLimits(_genchan *c, float *low, float *high) { HiLevGetSigLimits(Rec(c)->XdcrMode, low, high); }
CalCheckResult *HiLevCheck(_genchan *c, _netnode *node, int nodeIndex, void *record, float rate) {
    return HiLevCalCheck(c, node, nodeIndex, record, rate, 0);
}
// The channel argument is unused; the zero adjust works on the card set it is given.
int HiLevZero(_genchan *, TSpeKIVCardDevSet *set, _netnode *node, int nodeIndex, _ptrList **results, float rate) {
    return HiLevGrpZeroAdj(ZeroAdjRequest{set, node, nodeIndex, 0, 0.0f, results, rate, 0});
}
int HiLevRun(_genchan *c, _netnode *node, int nodeIndex, void *record, float rate) {
    return HiLevCalRun(CalRunShortRequest{c, node, nodeIndex, record, rate, 0});
}

// This is the page-2 family handed to CDlgBridgePage2. It holds the title, the display family
// above, the signal limits, and the calibration check, zero and run hooks.
const ChanPage2Family kHiLevPage2{false, HiLevTitle, &kHiLevDisplay, 1666, HiLevLimits, HiLevCheck, HiLevZero,
                                  HiLevRun};

// ---------------------------------------------------------------------------------
// Group edit

INT_PTR RunGrpRate(_genchan *tmpl) {
    // Edits only the sample rate on the group's template channel.
    return CDlgGrpEditDigSamples(AfxGetMainWnd(), tmpl, tmpl->XdcrRec, kSetRate).DoModal();
}
// Reuses page 1 with template 464 and the data-type-only control set. It gets no page-2 pointer
// and no order strings, because the page never moves on.
INT_PTR RunGrpDataType(_genchan *tmpl) {
    return CDlgHiLevPage1(464, AfxGetMainWnd(), tmpl, tmpl->XdcrRec, nullptr, kSetDataType, nullptr, nullptr)
        .DoModal();
}
// Checks the template's full scale against the limits its divider mode gives; the adjusted flag is
// thrown away.
int HiLevSignalCheck(HWND owner, _genchan *c) {
    float low = 0.0f, high = 0.0f;
    HiLevLimits(c, &low, &high);
    int adjusted = 0;
    return GenXdcrFSSigChk(owner, c, static_cast<_genxdcr *>(c->XdcrRec), low, high, 1, &adjusted);
}
int HiLevConsistency(HWND owner, _genchan *c) { return ChkHiLevConsistent(owner, c, 1); }

// Folds each channel into the template for the divider option. Once any channel's mode differs,
// the template's mode becomes 0, so the box shows unchecked. For example, a template at 1 meeting
// channels at 1 and then 0 ends at 0.
void DividerMerge(int option, _genchan *tmpl, _genchan *c) {
    if (option == kGrpDivider && Rec(c)->XdcrMode != Rec(tmpl)->XdcrMode) Rec(tmpl)->XdcrMode = 0;
}
// Returns IDCANCEL for any option other than the divider, so those options are left to their own
// dialogs. For the divider it runs page 2 as the divider-only dialog on the template record.
INT_PTR DividerDialog(int option, _genchan *tmpl) {
    if (option != kGrpDivider) return IDCANCEL;
    return CDlgHiLevPage2(IDD_HILEVGRPDIVIDER, AfxGetMainWnd(), tmpl, tmpl->XdcrRec, nullptr, nullptr, kSetDivider)
        .DoModal();
}
// Declared ahead because kHiLevGroup names this function while the definition itself uses
// kHiLevGroup.
bool DividerApply(int option, _genchan *tmpl, _genchan *c, bool more, ChanGroupState *state);

// ChanGroupEdit drives this family. It holds copy and destroy, the spec builder, the rate and
// data-type dialogs, the full-scale check with its conflict text, the consistency check, and the
// divider's merge, dialog and apply hooks.
const ChanGroupFamily kHiLevGroup{
    HiLevXdcrCopy, HiLevXdcrDestroy, XDHiLevBldSpecStr, RunGrpRate,   RunGrpDataType, HiLevSignalCheck,
    "TEXT_DLG_GRP_FS_CONFLICT", nullptr, HiLevConsistency, true, DividerMerge, DividerDialog,
    DividerApply,
};

// The divider moves the signal limits, so a calibrated channel's full scale is checked
// against the new ones; its conflicts have their own switch beside the full scale edit's.
bool DividerApply(int option, _genchan *tmpl, _genchan *c, bool more, ChanGroupState *state) {
    if (option != kGrpDivider) return false;
    // The old mode is kept so that a conflict result can put it back.
    const int saved = Rec(c)->XdcrMode;
    Rec(c)->XdcrMode = Rec(tmpl)->XdcrMode;
    bool stop = false;
    // Only a channel with a calibration date is checked, and only while ownWarn is still set. When
    // ChanGroupFsConflict returns true, the saved mode is restored. ownWarn and stop are passed by
    // address, so the call can change both for the run.
    if (c->CalDate[0] != '\0' && state->ownWarn && ChanGroupFsConflict(kHiLevGroup, c, more, &state->ownWarn, &stop))
        Rec(c)->XdcrMode = saved;
    return stop;
}

} // namespace

// ---------------------------------------------------------------------------------
// Entries

QEM_CAPI int HiLevXdcrGrpEdit(_ptrList *channels, int option) { return ChanGroupEdit(kHiLevGroup, channels, option); }

// The option starts at the rate edit, and the options dialog may change it. Any answer other than
// IDOK returns 0 with no channel touched.
QEM_CAPI int32_t XDMS_HILEVGrpEdit(_ptrList *channels) {
    int option = kGrpRate;
    if (CDlgHiLevGrpOptions(AfxGetMainWnd(), &option).DoModal() != IDOK) return 0;
    return HiLevXdcrGrpEdit(channels, option);
}

QEM_CAPI int32_t XDMS_HILEVConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn) {
    return ChanConfigRun(kHiLevConfig, c, mode, orderNode, orderConn);
}

QEM_CAPI int HiLevDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, void *, float value, int32_t flag) {
    return ChanDisplayEntry(kHiLevDisplay, c, node, nodeArg, kind, value, flag);
}

QEM_CAPI int32_t XDMS_HILEVDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                   int32_t flag) {
    // A null channel sends a null record instead of being dereferenced.
    return HiLevDisplay(c, node, nodeArg, kind, c != nullptr ? c->XdcrRec : nullptr, value, flag);
}

// ---------------------------------------------------------------------------------
// Pages

CDlgHiLevPage1::CDlgHiLevPage1(UINT templateId, CWnd *parent, _genchan *channel, void *record, int *page2,
                               int ctlSet, const char *orderNode, const char *orderConn)
    : CDlgFilterPage1(templateId, parent, channel, record, page2, ctlSet, orderNode, orderConn, kHiLevPage1, nullptr,
                      nullptr) {}

// The map is empty: every handler comes from CDlgBridgePage2.
BEGIN_MESSAGE_MAP(CDlgHiLevPage2, CDlgBridgePage2)
END_MESSAGE_MAP()

CDlgHiLevPage2::CDlgHiLevPage2(UINT templateId, CWnd *parent, _genchan *channel, void *record, int *back,
                               int *page2, int ctlSet)
    : CDlgBridgePage2(templateId, parent, channel, record, back, page2, ctlSet, kHiLevPage2),
      m_pHiLev(static_cast<_hilevxdcr *>(record)) {}

// The divider-only set runs just the base CDialog setup and centers itself, which suits
// kDividerItems holding only the box and its buttons. Every other set gets the full bridge-page
// setup. In both cases the box then shows the record's mode.
BOOL CDlgHiLevPage2::OnInitDialog() {
    if (m_CtlSet == kSetDivider) {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
    } else {
        CDlgBridgePage2::OnInitDialog();
    }
    ShowDivider();
    return TRUE;
}

// Only a mode of 1 shows checked. Reading writes back 1 or 0 alone, so any other stored mode shows
// unchecked and becomes 0 once read.
void CDlgHiLevPage2::ShowDivider() { CheckDlgButton(IDC_DIVIDER, m_pHiLev->XdcrMode == 1 ? BST_CHECKED : BST_UNCHECKED); }
void CDlgHiLevPage2::ReadDivider() { m_pHiLev->XdcrMode = IsDlgButtonChecked(IDC_DIVIDER) == BST_CHECKED ? 1 : 0; }

// The divider is read before CheckSignalLimits, so the record already holds the box's state when
// the limits are checked.
int CDlgHiLevPage2::ReadFullScale() {
    if (!CDlgChanPage2::ReadFullScale()) return 0;
    ReadDivider();
    return CheckSignalLimits();
}

// The divider-only dialog stores the box and closes without any of the full page's validation.
void CDlgHiLevPage2::OnOK() {
    if (m_CtlSet == kSetDivider) {
        ReadDivider();
        EndDialog(IDOK);
        return;
    }
    CDlgBridgePage2::OnOK();
}

// The options dialog is told which radio button yields the divider option, and the value it writes
// for that button.
CDlgHiLevGrpOptions::CDlgHiLevGrpOptions(CWnd *parent, int *option)
    : CDlgGrpXdcrEditEx(IDD_HILEVGRPOPTIONS, parent, option, IDC_OPTDIVIDER, kGrpDivider) {}
