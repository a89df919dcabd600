// The bridge channel's setup entry, its two pages and its display entry.
#include <stdlib.h>
#include <string.h>

#include "chandlg.h"
#include "livedlg.h"
#include "kivboards.h"
#include "kivmstack.h"
#include "kivparms.h"
#include "mfc/afxres.h"
#include "qemlookup.h"
#include "qemutlui.h"

namespace {

// Template ids of the two single channel pages; the group dialogs use 478 and 464 instead.
constexpr UINT IDD_BRIDGEPAGE1 = 476;
constexpr UINT IDD_BRIDGEPAGE2 = 485;
// Styles shared by the template rows below.
constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kLabel = SS_LEFT;

// Page 1 rows: the shared head and filter rows, then the aliasing check, the output data type list
// and the page's buttons.
const AfxDlgItem kPage1[] = {
    CHAN_PAGE1_HEAD_ROWS,
    CHAN_FILTER_ROWS(4),
    {IDC_ALIASING, AfxCtl::Button, BS_CHECKBOX, "Data is protected from aliasing into the pass band"},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Output Data Type", 0, 0, 0, 0, 7},
    {IDC_DATATYPE, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 7},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
    {IDC_PAGE2, AfxCtl::Button, kPush, "Page &2"},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help"},
};

// Page 2 rows for excitation, bridge type, resistance, gage and bridge factors, leadwire
// correction and shunt target, followed by the shared tail rows; OnInitDialog and ReadBridgeConfig
// reach these controls by id.
const AfxDlgItem kPage2[] = {
    {IDC_STATIC, AfxCtl::Static, kLabel, "Excitation Range", 0, 0, 0, 0, 1},
    {IDC_EXCITATION, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 1},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Volts", 0, 0, 0, 0, 1},
    {IDC_PROPEXCIT, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Output Proportional to Excitation"},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Bridge Type", 0, 0, 0, 0, 2},
    {IDC_BRIDGETYPE, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 2},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Bridge Resistance", 0, 0, 0, 0, 3},
    {IDC_BRIDGERES, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 3},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Ohms", 0, 0, 0, 0, 3},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Gage Factor", 0, 0, 0, 0, 4},
    {IDC_GAGEFACTOR, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 4},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Bridge Factor", 0, 0, 0, 0, 4},
    {IDC_BRIDGEFACTOR, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 4},
    {IDC_LEADWIRE, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Do Leadwire Resistance Corrections"},
    {IDC_STATIC, AfxCtl::Static, kLabel, "", 0, 0, 0, 0, 5},
    {IDC_LEADWIREOHMS, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 5},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Ohms", 0, 0, 0, 0, 5},
    {IDC_LEADWIREHELP, AfxCtl::Button, kPush, "&Leadwire Resistance", 0, 0, 0, 0, 5},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Resistor to Shunt Across", 0, 0, 0, 0, 6},
    {IDC_SHUNTACROSS, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 6},
    CHAN_PAGE2_TAIL_ROWS,
};

// Rows of template 478, the group rate and filter dialog that CDlgBridgeGrpRateFilter opens.
const AfxDlgItem kGrpRateItems[] = {
    CHAN_FILTER_ROWS(1),
    {IDC_ALIASING, AfxCtl::Button, BS_CHECKBOX, "Data is protected from aliasing "},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help"},
};

const AfxDlgTemplate kTemplates[] = {
    {478, "Group Edit Transducers", 280, 0, "Helv", 8, AFX_RES_TABLE(kGrpRateItems)},
    {IDD_BRIDGEPAGE1, "Bridge Channel [1 of 2]", 300, 0, "Helv", 8, AFX_RES_TABLE(kPage1)},
    {IDD_BRIDGEPAGE2, "Bridge Channel [2 of 2]", 420, 0, "Helv", 8, AFX_RES_TABLE(kPage2)},
};
// Runs while this file's statics are set up, so the three templates are registered before any
// dialog here opens; the flag itself is not read.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Page 1 settings that the CDlgBridgePage1 constructor hands to CDlgFilterPage1.
const ChanPage1Family kBridgePage1{
    {true, 25000.0f, 118, true}, ListAvailBridgeNetConn, "Bridge Channel [1 of 2]", 1682, nullptr, 1673,
};

// Reports through the owner window; the consistency result is dropped.
void CheckBridge(HWND owner, _genchan *c) { ChkBridgeConsistent(owner, c, 1); }

// The single channel pages always open with kSetAll; page2 and back are flags the pages set for
// whoever runs them.
INT_PTR RunPage1(_genchan *c, int *page2, const char *node, const char *conn) {
    CDlgBridgePage1 page(IDD_BRIDGEPAGE1, nullptr, c, c->XdcrRec, page2, kSetAll, node, conn);
    return page.DoModal();
}
INT_PTR RunPage2(_genchan *c, int *back, int *page2) {
    CDlgBridgePage2 page(IDD_BRIDGEPAGE2, nullptr, c, c->XdcrRec, back, page2, kSetAll);
    return page.DoModal();
}

const char *const kDefaults[] = {CHAN_BRIDGE_DEFAULT_NAMES};

// Single channel setup family that XDMS_BRIDGEConfig runs: default names, connector lookup,
// default config, consistency check, both page runners and the spec string builder.
const ChanConfigFamily kBridgeConfig{
    "Bridge",  kDefaults, 6, NextAvailBridgeNetConn, SetBridgeDefaultConfig, CheckBridge, RunPage1, RunPage2,
    XDBridgeBldSpecStr,
};

// Kind 1 opens the meter dialog, 2 the scope, and any other kind the spectrum; each dialog gets
// the channel's shared global, and the last argument is not used.
INT_PTR RunBridgeDisplay(int kind, CWnd *parent, _genchan *c, void *record, int engUnits, int prerunLine, float prep,
                         int *failed, uint16_t) {
    TSharedGlobal *g = c->Shared;
    if (kind == 1) return CDlgBridgeDVM(parent, c, record, g, engUnits, prep, failed).DoModal();
    if (kind == 2) return CDlgBridgeScope(parent, c, record, g, engUnits, prerunLine, prep, failed).DoModal();
    return CDlgBridgeSpectrum(parent, c, record, g, engUnits, prep, failed).DoModal();
}

// Display family used by BridgeDisplay and, through kBridgePage2, by page 2's display buttons.
const ChanDisplayFamily kBridgeDisplay{"TEXT_XDCR_BRIDGE_NAME", PrepBridgeXdcr, StartBridgeADC, StopBridgeADC,
                                       RunBridgeDisplay, nullptr};

std::string BridgeTitle(_genchan *) { return "Bridge"; }
// Fixed signal limits of -10 to 10, the same values BridgeSignalCheck passes for group edits.
void BridgeLimits(_genchan *, float *low, float *high) {
    *low = -10.0f;
    *high = 10.0f;
}
// These three forward the page's calibration requests to the core with 0 in the trailing
// arguments; the zero adjust ignores the channel and works from the device set.
CalCheckResult *BridgeCheck(_genchan *c, _netnode *node, int nodeIndex, void *record, float rate) {
    return BridgeCalCheck(c, node, nodeIndex, record, rate, 0);
}
int BridgeZero(_genchan *, TSpeKIVCardDevSet *set, _netnode *node, int nodeIndex, _ptrList **results, float rate) {
    return BridgeGrpZeroAdj(ZeroAdjRequest{set, node, nodeIndex, 0, 0.0f, results, rate, 0});
}
int BridgeRun(_genchan *c, _netnode *node, int nodeIndex, void *record, float rate) {
    return BridgeCalRun(CalRunRequest{c, node, nodeIndex, record, 0, rate, 0, 0});
}

// The bridge page 2 family; its true flag is what m_Family.bridge tests throughout page 2.
const ChanPage2Family kBridgePage2{true, BridgeTitle, &kBridgeDisplay, 1682, BridgeLimits, BridgeCheck, BridgeZero,
                                   BridgeRun};

// Group dialogs open over the main window on the template channel's record, limited to the rate or
// the data type control set.
INT_PTR RunGrpRate(_genchan *tmpl) {
    return CDlgBridgeGrpRateFilter(AfxGetMainWnd(), tmpl, tmpl->XdcrRec, kSetRate).DoModal();
}
INT_PTR RunGrpDataType(_genchan *tmpl) {
    return CDlgBridgeGrpDataType(AfxGetMainWnd(), tmpl, tmpl->XdcrRec, kSetDataType).DoModal();
}
// The adjusted flag is dropped here; only the check's result goes back to the group edit.
int BridgeSignalCheck(HWND owner, _genchan *c) {
    int adjusted = 0;
    return GenXdcrFSSigChk(owner, c, static_cast<_genxdcr *>(c->XdcrRec), -10.0f, 10.0f, 1, &adjusted);
}
int BridgeConsistency(HWND owner, _genchan *c) { return ChkBridgeConsistent(owner, c, 1); }

// Group edit family: copy and destroy of records, the spec builder, the two group dialogs, the
// signal and consistency checks and the conflict message key.
const ChanGroupFamily kBridgeGroup{
    BridgeXdcrCopy,      BridgeXdcrDestroy, XDBridgeBldSpecStr, RunGrpRate, RunGrpDataType, BridgeSignalCheck,
    "TEXT_DLG_GRP_FS_CONFLICT", nullptr, BridgeConsistency, false, nullptr, nullptr, nullptr,
};

} // namespace

// ---------------------------------------------------------------------------------
// Entries

QEM_CAPI int BridgeXdcrGrpEdit(_ptrList *channels, int option) { return ChanGroupEdit(kBridgeGroup, channels, option); }

// The option starts at kGrpRate and the choice dialog may change it; cancelling returns 0 without
// editing any channel.
QEM_CAPI int32_t XDMS_BRIDGEGrpEdit(_ptrList *channels) {
    int option = kGrpRate;
    if (CDlgGrpXdcrEditEx(AfxGetMainWnd(), &option).DoModal() != IDOK) return 0;
    return BridgeXdcrGrpEdit(channels, option);
}

// Both group dialogs reuse page 1 with no page 2 flag and no order node or connector.
CDlgBridgeGrpRateFilter::CDlgBridgeGrpRateFilter(CWnd *parent, _genchan *channel, void *record, int ctlSet)
    : CDlgBridgePage1(478, parent, channel, record, nullptr, ctlSet, nullptr, nullptr) {}
CDlgBridgeGrpDataType::CDlgBridgeGrpDataType(CWnd *parent, _genchan *channel, void *record, int ctlSet)
    : CDlgBridgePage1(464, parent, channel, record, nullptr, ctlSet, nullptr, nullptr) {}

QEM_CAPI int32_t XDMS_BRIDGEConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn) {
    return ChanConfigRun(kBridgeConfig, c, mode, orderNode, orderConn);
}

// The record argument is not passed on.
QEM_CAPI int BridgeDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, void *, float value, int32_t flag) {
    return ChanDisplayEntry(kBridgeDisplay, c, node, nodeArg, kind, value, flag);
}

// A null channel gives a null record instead of being dereferenced here.
QEM_CAPI int32_t XDMS_BRIDGEDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                    int32_t flag) {
    return BridgeDisplay(c, node, nodeArg, kind, c != nullptr ? c->XdcrRec : nullptr, value, flag);
}

// ---------------------------------------------------------------------------------
// Page 1

CDlgBridgePage1::CDlgBridgePage1(UINT templateId, CWnd *parent, _genchan *channel, void *record, int *page2,
                                 int ctlSet, const char *orderNode, const char *orderConn)
    : CDlgFilterPage1(templateId, parent, channel, record, page2, ctlSet, orderNode, orderConn, kBridgePage1,
                      static_cast<_bridgexdcr *>(record)->Filter, &static_cast<_bridgexdcr *>(record)->BreakFreq),
      m_pBridge(static_cast<_bridgexdcr *>(record)) {}

// ---------------------------------------------------------------------------------
// Page 2

BEGIN_MESSAGE_MAP(CDlgBridgePage2, CDlgExcitationPage2)
ON_CBN_SELCHANGE(IDC_BRIDGETYPE, OnBridgeTypeChange)
ON_CBN_SELCHANGE(IDC_CALMODE1, OnCalModeChange1)
ON_CBN_SELCHANGE(IDC_CALMODE2, OnCalModeChange2)
ON_BN_CLICKED(IDC_LEADWIRE, OnLeadwireCheck)
ON_BN_CLICKED(IDC_LEADWIREHELP, OnLeadwireHelp)
ON_BN_CLICKED(IDC_CALIBRATE, OnCalibrate)
ON_BN_CLICKED(IDC_DVM, OnDVM)
ON_BN_CLICKED(IDC_SCOPE, OnScope)
ON_BN_CLICKED(IDC_PAGE1, OnPage1)
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
END_MESSAGE_MAP()

CDlgBridgePage2::CDlgBridgePage2(UINT templateId, CWnd *parent, _genchan *channel, void *record, int *back,
                                 int *page2, int ctlSet)
    : CDlgBridgePage2(templateId, parent, channel, record, back, page2, ctlSet, kBridgePage2) {}

// When the family's bridge flag is clear, no bridge record is taken and the excitation fields are
// built from null; the base is told whether this is a full control set of a bridge page.
CDlgBridgePage2::CDlgBridgePage2(UINT templateId, CWnd *parent, _genchan *channel, void *record, int *back,
                                 int *page2, int ctlSet, const ChanPage2Family &family)
    : CDlgExcitationPage2(templateId, parent, channel, record, back, page2, ctlSet,
                          ctlSet == kSetAll && family.bridge,
                          ChanExcitationFields::Of(family.bridge ? static_cast<_bridgexdcr *>(record) : nullptr)),
      m_Family(family), m_pBridge(family.bridge ? static_cast<_bridgexdcr *>(record) : nullptr) {
    // Without an excitation record the gage and bridge factor edits are never made; DoDataExchange
    // tests the same pointer before binding them.
    if (m_pExcitation == nullptr) return;
    m_pGageFactor = new CEdit;
    m_pBridgeFactor = new CEdit;
}

CDlgBridgePage2::~CDlgBridgePage2() {
    delete m_pGageFactor;
    delete m_pBridgeFactor;
}

// The base binds its controls first; the two factor edits follow only when the constructor created
// them.
void CDlgBridgePage2::DoDataExchange(CDataExchange *dx) {
    CDlgExcitationPage2::DoDataExchange(dx);
    if (m_pExcitation == nullptr) return;
    DDX_Control(dx, IDC_GAGEFACTOR, *m_pGageFactor);
    DDX_Control(dx, IDC_BRIDGEFACTOR, *m_pBridgeFactor);
}

// The caption is set for every family; the rest fills the bridge controls from the record and ends
// by choosing which of them the calibration state leaves editable.
BOOL CDlgBridgePage2::OnInitDialog() {
    CDlgChanPage2::OnInitDialog();
    ::CenterWindow(m_hWnd);
    SetWindowText(F("TEXT_DLG_PAGE_CAPTION", m_Family.title(m_pChan).c_str(), ChnFirstID(m_pChan)).c_str());
    if (!m_Family.bridge) return TRUE;
    // Fifteen characters, the width OnBridgeTypeChange reads resistance and leadwire ohms with.
    for (CEdit *e : {m_pResistance, m_pLeadwireOhms, m_pGageFactor, m_pBridgeFactor}) e->LimitText(15);
    // Three fixed excitation choices; GetBridgeExcitMode maps the record's excitation to their
    // index.
    for (const char *v : {"0.0", "5.0", "10.0"}) m_pExcitation->AddString(v);
    m_pExcitation->SetCurSel(GetBridgeExcitMode(m_pBridge->Excitation));
    m_pPropExcit->SetCheck(m_pBridge->ExcitProportional ? BST_CHECKED : BST_UNCHECKED);
    InitBridgeTypes();
    // A type of 0 or below has no resistance or factors, so those fields show N/A and are disabled
    // together with the leadwire check.
    if (m_pBridge->BridgeType < 1) {
        for (int id : {IDC_BRIDGERES, IDC_GAGEFACTOR, IDC_BRIDGEFACTOR}) {
            ShowNA(id);
            GetDlgItem(id)->EnableWindow(FALSE);
        }
        m_pLeadwire->EnableWindow(FALSE);
    } else {
        m_pResistance->SetWindowText(FloatText(m_pBridge->BridgeResist).c_str());
        m_pGageFactor->SetWindowText(FloatText(m_pBridge->GageFactor).c_str());
        m_pBridgeFactor->SetWindowText(FloatText(m_pBridge->BridgeFactor).c_str());
    }
    InitLeadwire();
    // Disabled again after InitLeadwire; EnableCalSettings, called just below, sets the final
    // state from the calibration date and the bridge type.
    m_pLeadwire->EnableWindow(FALSE);
    // At most two shunt target names are added, a null name as empty text; without shared names
    // the list stays empty.
    TQemLabels across = m_pShared != nullptr ? m_pShared->ShuntTargetNames : nullptr;
    for (int i = 0; across != nullptr && i < 2; ++i) m_pShuntAcross->AddString(across[i] != nullptr ? across[i] : "");
    m_pShuntAcross->SetCurSel(m_pBridge->ShuntTarget);
    // An empty calibration date enables the calibration settings; a calibrated channel has them
    // locked.
    EnableCalSettings(m_pChan->CalDate[0] == '\0' ? 1 : 0);
    return TRUE;
}

// The type, shunt and excitation controls follow enable. The leadwire, resistance and factor
// controls are also off while the type selection is below 1, so enable 1 with selection 0 leaves
// the first group on and the second off.
void CDlgBridgePage2::EnableCalSettings(int enable) {
    if (!m_Family.bridge) return;
    for (CWnd *w : {static_cast<CWnd *>(m_pBridgeType), static_cast<CWnd *>(m_pShuntAcross),
                    static_cast<CWnd *>(m_pExcitation), static_cast<CWnd *>(m_pPropExcit)})
        w->EnableWindow(enable);
    if (m_pBridgeType->GetCurSel() < 1) enable = 0;
    for (CWnd *w : {static_cast<CWnd *>(m_pLeadwire), static_cast<CWnd *>(m_pLeadwireOhms),
                    static_cast<CWnd *>(m_pResistance), static_cast<CWnd *>(m_pGageFactor),
                    static_cast<CWnd *>(m_pBridgeFactor)})
        w->EnableWindow(enable);
}

void CDlgBridgePage2::OnBridgeTypeChange() {
    // What the user typed is kept in the record before the controls change.
    QemPeekNumber(this, IDC_BRIDGERES, 15, "%f", &m_pBridge->BridgeResist);
    QemPeekNumber(this, IDC_LEADWIREOHMS, 15, "%f", &m_pBridge->ExLeadWireOhms);
    m_pBridge->DoLeadWireCorr = m_pLeadwire->GetCheck() == BST_CHECKED;
    // A type of 0 or below blanks and disables the four number fields and the leadwire check; a
    // real type enables them again and refills them from the record.
    const int type = m_pBridgeType->GetCurSel();
    if (type < 1) {
        for (int id : {IDC_BRIDGERES, IDC_LEADWIREOHMS, IDC_GAGEFACTOR, IDC_BRIDGEFACTOR}) ShowNA(id);
        m_pLeadwire->SetCheck(BST_UNCHECKED);
        for (int id : {IDC_BRIDGERES, IDC_LEADWIREOHMS, IDC_GAGEFACTOR, IDC_BRIDGEFACTOR, IDC_LEADWIRE})
            GetDlgItem(id)->EnableWindow(FALSE);
        return;
    }
    // Choosing a bridge type always checks proportional excitation.
    m_pPropExcit->SetCheck(BST_CHECKED);
    for (int id : {IDC_BRIDGERES, IDC_LEADWIRE, IDC_GAGEFACTOR, IDC_BRIDGEFACTOR}) GetDlgItem(id)->EnableWindow(TRUE);
    m_pResistance->SetWindowText(FloatText(m_pBridge->BridgeResist).c_str());
    m_pGageFactor->SetWindowText(FloatText(m_pBridge->GageFactor).c_str());
    m_pBridgeFactor->SetWindowText(FloatText(m_pBridge->BridgeFactor).c_str());
    m_pLeadwire->SetCheck(m_pBridge->DoLeadWireCorr ? BST_CHECKED : BST_UNCHECKED);
    // Lets the leadwire handler update its fields from the restored check.
    OnLeadwireCheck();
}

// Reads the page into the bridge record and stops at the first refusal, leaving the fields read
// before it in the record; families without the bridge flag pass at once.
int CDlgBridgePage2::ReadBridgeConfig() {
    if (!m_Family.bridge) return 1;
    _bridgexdcr *r = m_pBridge;
    if (!ReadExcitation(GetBridgeExcitVolts) || !ReadBridgeType()) return 0;
    // Resistance, factors and leadwire are read only for a real bridge type; type 0 goes straight
    // to the shunt target.
    if (r->BridgeType > 0) {
        if (!ReadResistance()) return 0;
        // The range is inclusive: 0.1 and 10.0 pass, 0.05 is refused. The test reads the record
        // after the read, so a refused value stays in the record.
        if (!ChnReadFloat(this, IDC_GAGEFACTOR, &r->GageFactor) || r->GageFactor < 0.1f || r->GageFactor > 10.0f) {
            ChnMessage(this, F("TEXT_DLG_GAGE_RANGE", 0.1, 10.0));
            return 0;
        }
        if (!ChnReadFloat(this, IDC_BRIDGEFACTOR, &r->BridgeFactor) || r->BridgeFactor == 0.0f) {
            ChnMessage(this, T("TEXT_DLG_BRIDGEFACTOR_ZERO"));
            return 0;
        }
        if (!ReadLeadwire()) return 0;
    }
    if (!ReadShuntTarget()) return 0;
    // The excitation current is checked with the type, excitation and resistance just read.
    if (!ChkBridgeExcitCurrent(m_hWnd, m_pChan, r->BridgeType, r->Excitation, r->BridgeResist)) return 0;
    // Unused fields are cleared only after every read has passed.
    ClearUnusedBridge();
    return 1;
}

// CheckSignalLimits always returns 1, so only the base read can refuse.
int CDlgBridgePage2::ReadFullScale() {
    if (!CDlgChanPage2::ReadFullScale()) return 0;
    return CheckSignalLimits();
}

// Only for calibrated channels: the family's limits are checked, and when the check adjusted the
// full scale, the two edits show the channel's new values.
int CDlgBridgePage2::CheckSignalLimits() {
    if (m_pChan->CalDate[0] != '\0') {
        float low = 0.0f, high = 0.0f;
        m_Family.sigLimits(m_pChan, &low, &high);
        int adjusted = 0;
        GenXdcrFSSigChk(m_hWnd, m_pChan, m_pXdcr, low, high, 5, &adjusted);
        if (adjusted) {
            m_pFSMin->SetWindowText(FloatText(m_pChan->FSMin).c_str());
            m_pFSMax->SetWindowText(FloatText(m_pChan->FSMax).c_str());
        }
    }
    return 1;
}

// Cal table and prerun, bridge config, full scale and the prerun full scale check come first. Non
// bridge families then finish with the good cal check; bridge ones add the shunt and leadwire
// checks before it.
int CDlgBridgePage2::ValidatePage() {
    if (!ReadCalTableAndPrerun() || !ReadBridgeConfig() || !ReadFullScale()) return 0;
    if (!ChkValidPrerunFS(m_hWnd, m_pChan, m_pXdcr, 2)) return 0;
    if (!m_Family.bridge) return CheckGoodCal(m_hWnd, m_pChan, m_pXdcr->CalExpSpan) ? 1 : 0;
    if (!StrValidShuntCalDef(m_hWnd, m_pChan, m_pXdcr, &m_pBridge->ExcitProportional, m_pBridge->BridgeType)) return 0;
    if (!StrValidLeadWireCorr(m_hWnd, m_pChan, m_pXdcr, 0, &m_pBridge->DoLeadWireCorr)) return 0;
    if (!CheckGoodCal(m_hWnd, m_pChan, m_pXdcr->CalExpSpan)) return 0;
    // The consistency report only informs here; the page still closes.
    ChkBridgeConsistent(m_hWnd, m_pChan, 1);
    return 1;
}

// Closes only when the page validates; the back flag, when given, is set to 0.
void CDlgBridgePage2::OnOK() {
    if (!ValidatePage()) return;
    if (m_pBack != nullptr) *m_pBack = 0;
    EndDialog(IDOK);
}

// On a bridge page, mode 6 opens the shunt tools for that step before the step is updated.
void CDlgBridgePage2::OnCalModeChange1() {
    if (m_Family.bridge && m_pCalMode[0]->GetMode() == 6) ShuntTools(0);
    UpdateCalStep(0);
}
void CDlgBridgePage2::OnCalModeChange2() {
    if (m_Family.bridge && m_pCalMode[1]->GetMode() == 6) ShuntTools(1);
    UpdateCalStep(1);
}

// Needs a valid bridge config. The step's mode and value are cleared before the tools run, and the
// factors go to the tools by address into the record.
void CDlgBridgePage2::ShuntTools(int step) {
    if (!ReadBridgeConfig()) return;
    m_pCalMode[step]->SetCurSel(-1);
    m_pEngValue[step]->Clear();
    ChanShuntTools(this, m_pChan, m_pBridge, m_pCalMode[step], m_pEngValue[step], m_pBridge->BridgeType,
                   m_pBridge->BridgeResist, m_pShuntAcross->GetCurSel(), &m_pBridge->GageFactor,
                   &m_pBridge->BridgeFactor);
}

// Stops at the first failing read, in the order config, full scale, table, then shunt and
// leadwire.
int CDlgBridgePage2::ReadForCalCheck() {
    return ReadBridgeConfig() && ReadFullScale() && ReadCalTable() && ValidShuntAndLeadwire() ? 1 : 0;
}

int CDlgBridgePage2::ReadForCalRun() {
    // The other types read only the table before their run.
    if (!ReadCalTable()) return 0;
    // Bridge pages read the full scale before the config here, the reverse of ReadForCalCheck.
    return !m_Family.bridge || (ReadFullScale() && ReadBridgeConfig() && ValidShuntAndLeadwire()) ? 1 : 0;
}

// The three calibration requests go through the family with this page's channel and record.
CalCheckResult *CDlgBridgePage2::CalCheck(_netnode *node, int nodeIndex, float rate) {
    return m_Family.calCheck(m_pChan, node, nodeIndex, m_pXdcr, rate);
}

int CDlgBridgePage2::CalZeroAdj(TSpeKIVCardDevSet *set, _netnode *node, int nodeIndex, _ptrList **results,
                                float rate) {
    return m_Family.zeroAdj(m_pChan, set, node, nodeIndex, results, rate);
}

int CDlgBridgePage2::CalRun(_netnode *node, int nodeIndex, float rate) {
    return m_Family.calRun(m_pChan, node, nodeIndex, m_pXdcr, rate);
}

// The config must read first; the display gets 0 when engUnits is nonzero and 1 otherwise,
// followed by both units settings.
void CDlgBridgePage2::ShowDisplay(int kind) {
    if (!ReadBridgeConfig()) return;
    int engUnits = 0, prerunLine = 0;
    DisplayUnits(&engUnits, &prerunLine);
    ChanPageDisplay(*m_Family.display, this, m_pChan, kind, engUnits ? 0 : 1, engUnits, prerunLine);
}

void CDlgBridgePage2::RunDisplay(int kind) {
    // The display buttons are off while the display runs.
    WithDisplayButtonsOff([this, kind] { ShowDisplay(kind); });
}

void CDlgBridgePage2::OnDVM() { RunDisplay(1); }
void CDlgBridgePage2::OnScope() {
    // The scope opens only when the sample rate check passes.
    if (VerifyDisplaySampleRate(m_hWnd, m_pChan, 2)) RunDisplay(2);
}
void CDlgBridgePage2::OnLeadwireHelp() { ChnHelp(this, 1676); }
// Leadwire help has a fixed topic; the page help comes from the family.
void CDlgBridgePage2::OnHelp() { ChnHelp(this, m_Family.help); }

// Shunt definition first, then leadwire correction only when that passes; families without the
// bridge flag pass at once.
int CDlgBridgePage2::ValidShuntAndLeadwire() {
    if (!m_Family.bridge) return 1;
    return StrValidShuntCalDef(m_hWnd, m_pChan, m_pXdcr, &m_pBridge->ExcitProportional, m_pBridge->BridgeType) &&
                   StrValidLeadWireCorr(m_hWnd, m_pChan, m_pXdcr, 0, &m_pBridge->DoLeadWireCorr)
               ? 1
               : 0;
}
