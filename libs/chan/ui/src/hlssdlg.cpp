// The smart-module high-level channel's setup entry, its two pages and its display
// entry. A connector may carry a smart module that conditions a bridge or a thermocouple
// itself: such a channel has no divider and no transducer power of its own.
#include <stdlib.h>
#include <string.h>

#include "hlssdlg.h"
#include "livedlg.h"
#include "kivboards.h"
#include "kivmstack.h"
#include "kivparms.h"
#include "mfc/afxres.h"
#include "qemlabels.h"
#include "qemutlui.h"

namespace {

constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kLabel = SS_LEFT;
constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_TABSTOP;
// The same control-set value as the high-level page's divider-only set.
constexpr int kSetDivider = 9;
constexpr const char *kTitle = "High Level SS";

// Head rows shared by both page-2 templates; only the power label differs between them.
#define HLSS_PAGE2_HEAD_ROWS(powerLabel)                                                                              \
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Smart Module"},                                                       \
        {IDC_STATIC, AfxCtl::Static, kLabel, "Type = ", 0, 0, 0, 0, 1},                                              \
        {IDC_HLSS_MODTYPE, AfxCtl::Edit, ES_AUTOHSCROLL | ES_READONLY | WS_BORDER, "", 0, 0, 0, 0, 1},               \
        {IDC_HLSS_CONFIGURE, AfxCtl::Button, kPush, "C&onfigure", 0, 0, 0, 0, 1},                                    \
        {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Signal Conditioner Front End"},                                   \
        {IDC_HLSS_DIVIDER, AfxCtl::Button, kCheck, "Use Votage Divider (100 KOhm Impedance)"},                       \
        {IDC_STATIC, AfxCtl::Static, kLabel, powerLabel, 0, 0, 0, 0, 2},                                             \
        {IDC_HLSS_POWER, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 2},                                                    \
        {IDC_STATIC, AfxCtl::Static, kLabel, "Volts", 0, 0, 0, 0, 2}

const AfxDlgItem kPage2[] = {
    HLSS_PAGE2_HEAD_ROWS("Power (0, 3-28 in Integer Steps)"),
    CHAN_PAGE2_TAIL_ROWS,
};

// Only the lite template has the ICP box, so m_pIcp exists only on lite pages.
const AfxDlgItem kPage2Lite[] = {
    HLSS_PAGE2_HEAD_ROWS("Power (0, 4-15 in Integer Steps)"),
    {IDC_HLSS_ICP, AfxCtl::Button, kCheck, "ICP Adapter Power (10 ma @ 24 Volts)"},
    CHAN_PAGE2_TAIL_ROWS,
};

const AfxDlgTemplate kTemplates[] = {
    {IDD_HLSSPAGE2, "", 420, 0, "Helv", 8, AFX_RES_TABLE(kPage2)},
    {IDD_HLSSPAGE2LITE, "", 420, 0, "Helv", 8, AFX_RES_TABLE(kPage2Lite)},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// The page lists connections with or without a module. A new channel's default connection, by
// contrast, comes only from connections with no module.
int ListAnyConn(TSharedGlobal *g, _tstrList **list, const char *node, const char *conn) {
    return ListAvailHlssNetConn(KIV_SMART_ANY, g, list, node, conn);
}
int NextFreeConn(TSharedGlobal *g, char *node, char *conn) {
    return NextAvailHlssNetConn(KIV_SMART_WITHOUT, g, node, conn);
}

void HlssAfterWarnings(CWnd *page, _genchan *c) { ChkHlssConsistent(page->m_hWnd, c, 1); }

const ChanPage1Family kHlssPage1{
    {true, 25000.0f, 112, true}, ListAnyConn, "High Level SS Channel [1 of 2]", 1672, HlssAfterWarnings, 1673,
};

void CheckHlss(HWND owner, _genchan *c) { ChkHlssConsistent(owner, c, 1); }

INT_PTR RunPage1(_genchan *c, int *page2, const char *node, const char *conn) {
    CDlgHlssPage1 page(IDD_HLSSPAGE1, nullptr, c, c->XdcrRec, page2, kSetAll, node, conn);
    return page.DoModal();
}
INT_PTR RunPage2(_genchan *c, int *back, int *page2) {
    // The lite template is chosen here, and the constructor sets m_Lite from that template ID, so
    // this choice decides all lite behavior.
    CDlgHlssPage2 page(Hlss_Is_Vesk_Lite(c) ? IDD_HLSSPAGE2LITE : IDD_HLSSPAGE2, nullptr, c, c->XdcrRec, back, page2,
                       kSetAll);
    return page.DoModal();
}

// The 4 in kHlssConfig is this table's length.
const char *const kDefaults[] = {
    "Blank [No defaults]",
    "Voltage Input [10000 mv range]",
    "Voltage Input [80000 mv range]",
    "ICP Accelerometer [Sensitivity : 100 mv/g]",
};

const ChanConfigFamily kHlssConfig{
    kTitle, kDefaults, 4, NextFreeConn, SetHlssDefaultConfig, CheckHlss, RunPage1, RunPage2, XDHlssBldSpecStr,
};

// Unlike the high-level display, prep is passed on to every display kind.
INT_PTR RunHlssDisplay(int kind, CWnd *parent, _genchan *c, void *record, int engUnits, int prerunLine, float prep,
                       int *failed, uint16_t) {
    TSharedGlobal *g = c->Shared;
    if (kind == 1) return CDlgHlssDVM(parent, c, record, g, engUnits, prep, failed).DoModal();
    if (kind == 2) return CDlgHlssScope(parent, c, record, g, engUnits, prerunLine, prep, failed).DoModal();
    return CDlgHlssSpectrum(parent, c, record, g, engUnits, prep, failed).DoModal();
}

const ChanDisplayFamily kHlssDisplay{"TEXT_XDCR_HLSS_NAME", PrepHlssXdcr, StartHlssADC, StopHlssADC, RunHlssDisplay,
                                     nullptr};

std::string ConnText(const _genchan *c) {
    char id[KIV_NETCONNID_SIZE] = {};
    FormNetworkConnID(c->NodeName, c->ConnID, id);
    return id;
}

} // namespace

// ---------------------------------------------------------------------------------
// Entries

QEM_CAPI int32_t XDMS_HLSSConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn) {
    return ChanConfigRun(kHlssConfig, c, mode, orderNode, orderConn);
}

QEM_CAPI int HlssDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, void *, float value, int32_t flag) {
    return ChanDisplayEntry(kHlssDisplay, c, node, nodeArg, kind, value, flag);
}

QEM_CAPI int32_t XDMS_HLSSDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                  int32_t flag) {
    // A null channel sends a null record instead of being dereferenced.
    return HlssDisplay(c, node, nodeArg, kind, c != nullptr ? c->XdcrRec : nullptr, value, flag);
}

_smartmod *HlssModuleAt(const _genchan *c) {
    if (c == nullptr) return nullptr;
    char *serial = nullptr;
    // serial starts null, so the function returns null when the call sets nothing.
    GetHlssConnSmartModSN(c->ConnID, c->NodeName, c->Shared, &serial, nullptr);
    // The serial number is the module record's first field: its address is the record's.
    return reinterpret_cast<_smartmod *>(serial);
}

// ---------------------------------------------------------------------------------
// Page 1

CDlgHlssPage1::CDlgHlssPage1(UINT templateId, CWnd *parent, _genchan *channel, void *record, int *page2, int ctlSet,
                             const char *orderNode, const char *orderConn)
    : CDlgFilterPage1(templateId, parent, channel, record, page2, ctlSet, orderNode, orderConn, kHlssPage1,
                      static_cast<_hlssxdcr *>(record)->Filter, &static_cast<_hlssxdcr *>(record)->BreakFreq),
      m_pHlss(static_cast<_hlssxdcr *>(record)) {}

// Type 5 pages offer a single data type.
bool CDlgHlssPage1::FloatOnly() const { return m_pHlss->SmartType == 5; }

void CDlgHlssPage1::InitDataTypes() {
    if (!FloatOnly()) {
        ChanInitDataTypes(m_pDataType, m_pChan->ChanDataType);
        return;
    }
    char name[64] = {};
    GetDataTypeString(name, 32, 0);
    m_pDataType->AddString(name);
    m_pDataType->SetCurSel(0);
}

// With the single entry selected, the data type becomes 32, the same value given to
// GetDataTypeString when the list was filled. The result is always 1.
int CDlgHlssPage1::ReadDataType() {
    if (!FloatOnly()) return ChanReadDataType(m_pDataType, m_pChan);
    if (m_pDataType->GetCurSel() == 0) m_pChan->ChanDataType = 32;
    return 1;
}

// ---------------------------------------------------------------------------------
// Page 2

BEGIN_MESSAGE_MAP(CDlgHlssPage2, CDlgChanPage2)
ON_BN_CLICKED(IDC_HLSS_CONFIGURE, OnConfigure)
ON_BN_CLICKED(IDC_HLSS_ICP, OnIcp)
ON_EN_CHANGE(IDC_HLSS_POWER, OnPowerChange)
ON_CBN_SELCHANGE(IDC_CALMODE1, OnCalModeChange1)
ON_CBN_SELCHANGE(IDC_CALMODE2, OnCalModeChange2)
ON_BN_CLICKED(IDC_CALIBRATE, OnCalibrate)
ON_BN_CLICKED(IDC_DVM, OnDVM)
ON_BN_CLICKED(IDC_SCOPE, OnScope)
ON_BN_CLICKED(IDC_PAGE1, OnPage1)
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
END_MESSAGE_MAP()

CDlgHlssPage2::CDlgHlssPage2(UINT templateId, CWnd *parent, _genchan *channel, void *record, int *back, int *page2,
                             int ctlSet)
    : CDlgChanPage2(templateId, parent, channel, record, ctlSet), m_pBack(back), m_pPage2(page2),
      m_Lite(templateId == IDD_HLSSPAGE2LITE), m_pHlss(static_cast<_hlssxdcr *>(record)) {
    // The divider box exists for the full set and the divider-only set. The other controls exist
    // only for the full set, and the ICP box only on lite pages.
    if (ctlSet == kSetAll || ctlSet == kSetDivider) m_pDivider = new CButton;
    if (ctlSet != kSetAll) return;
    m_pConfigure = new CButton;
    m_pModType = new CEdit;
    m_pPower = new CEdit;
    m_pDVM = new CButton;
    m_pScope = new CButton;
    if (m_Lite) m_pIcp = new CButton;
}

// Deletes every control the constructor may have made; delete of a null pointer does nothing.
CDlgHlssPage2::~CDlgHlssPage2() {
    delete m_pConfigure;
    delete m_pDivider;
    delete m_pModType;
    delete m_pPower;
    delete m_pDVM;
    delete m_pScope;
    delete m_pIcp;
}

void CDlgHlssPage2::DoDataExchange(CDataExchange *dx) {
    CDlgChanPage2::DoDataExchange(dx);
    // Controls this control set never created are skipped, so the divider-only dialog binds just
    // its box.
    const auto bind = [dx](int id, CWnd *w) {
        if (w != nullptr) DDX_Control(dx, id, *w);
    };
    bind(IDC_HLSS_CONFIGURE, m_pConfigure);
    bind(IDC_HLSS_DIVIDER, m_pDivider);
    bind(IDC_HLSS_MODTYPE, m_pModType);
    bind(IDC_HLSS_POWER, m_pPower);
    bind(IDC_DVM, m_pDVM);
    bind(IDC_SCOPE, m_pScope);
    bind(IDC_HLSS_ICP, m_pIcp);
}

// Null unless the module is a bridge type and its parameters exist.
_smartbridgeparms *CDlgHlssPage2::Bridge() const {
    return IsSmartBridgeType(m_pHlss->SmartType) && m_pHlss->SmartParms != nullptr
               ? static_cast<_smartbridgeparms *>(m_pHlss->SmartParms)
               : nullptr;
}

// Types 1 through 5 count as a conditioning module, which locks the power, the ICP box and the
// divider.
int CDlgHlssPage2::HasConditioningModule() { return m_pHlss->SmartType >= 1 && m_pHlss->SmartType <= 5 ? 1 : 0; }

BOOL CDlgHlssPage2::OnInitDialog() {
    // Every set other than the full one is the divider-only dialog, and it keeps the box enabled
    // even with a module.
    if (m_CtlSet != kSetAll) {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        InitDivider(1);
        return TRUE;
    }
    CDlgChanPage2::OnInitDialog();
    ::CenterWindow(m_hWnd);
    SetWindowText(F("TEXT_DLG_PAGE_CAPTION", kTitle, ChnFirstID(m_pChan)).c_str());
    // Fifteen characters matches the width that ReadPower and OnPowerChange parse.
    m_pPower->LimitText(15);
    ShowModuleType();
    InitDivider(0);
    // A module-backed channel shows "@Vesk" instead of a number.
    if (m_pHlss->SmartType != 0)
        m_pPower->SetWindowText("@Vesk");
    else
        m_pPower->SetWindowText(FormatString("%lu", static_cast<unsigned long>(m_pHlss->ExcitRange)).c_str());
    if (HasConditioningModule()) {
        m_pPower->EnableWindow(FALSE);
        if (m_pIcp != nullptr) m_pIcp->EnableWindow(FALSE);
    } else if (m_pIcp != nullptr && m_pHlss->ExcitRange == 24) {
        m_pIcp->SetCheck(BST_CHECKED);
        m_pPower->EnableWindow(FALSE);
    }
    // Calibration settings are editable only while the channel has no calibration date.
    EnableCalSettings(m_pChan->CalDate[0] == '\0' ? 1 : 0);
    return TRUE;
}

void CDlgHlssPage2::ShowModuleType() {
    const char *name = QemLabelText(m_pShared, QEM_LBL_ModuleTypeNames, m_pHlss->SmartType);
    m_pModType->SetWindowText(name[0] != '\0' ? name : "None");
}

void CDlgHlssPage2::InitDivider(int group) {
    m_pDivider->SetCheck(m_pHlss->XdcrMode == 1 ? BST_CHECKED : BST_UNCHECKED);
    // In the channel page, but not in the group dialog, a conditioning module disables the box.
    if (!group && HasConditioningModule()) m_pDivider->EnableWindow(FALSE);
}

int CDlgHlssPage2::ReadDivider() {
    m_pHlss->XdcrMode = m_pDivider->GetCheck() == BST_CHECKED ? 1 : 0;
    return 1;
}

// Does nothing when a module is present. Otherwise the power stays disabled while ICP is checked,
// whatever enable says.
void CDlgHlssPage2::EnableCalSettings(int enable) {
    if (HasConditioningModule()) return;
    if (m_pIcp != nullptr) m_pIcp->EnableWindow(enable);
    if (m_pIcp == nullptr || m_pIcp->GetCheck() != BST_CHECKED) m_pPower->EnableWindow(enable);
}

void CDlgHlssPage2::OnIcp() {
    // The adapter's supply is the board's 24 V: the power is set with the box, not typed.
    if (m_pIcp->GetCheck() == BST_CHECKED) {
        m_pPower->SetWindowText("24");
        m_pPower->EnableWindow(FALSE);
    } else {
        m_pPower->SetWindowText("0");
        m_pPower->EnableWindow(TRUE);
    }
}

// Typing 24 on a lite page checks ICP and locks the power; other values leave the box as it is.
void CDlgHlssPage2::OnPowerChange() {
    if (m_pIcp == nullptr || m_pPower == nullptr) return;
    uint32_t volts = 0;
    if (QemPeekNumber(this, IDC_HLSS_POWER, 15, "%lu", &volts) && volts == 24) {
        m_pIcp->SetCheck(BST_CHECKED);
        m_pPower->EnableWindow(FALSE);
    }
}

int CDlgHlssPage2::ReadPower() {
    // With module parameters the power field shows "@Vesk", so nothing is read.
    if (m_pHlss->SmartParms != nullptr) return 1;
    uint32_t volts = m_pHlss->ExcitRange;
    const bool read = QemReadNumber(this, IDC_HLSS_POWER, 15, "%lu", &volts);
    if (read) m_pHlss->ExcitRange = volts;
    // 0 is always accepted. Lite pages accept 4 to 15 or 24, and full pages 3 to 28. A parsed
    // value is stored before this test, so a lite page with 20 keeps 20 in the record but reports
    // the range and fails.
    const bool inRange = volts == 0 || (m_Lite ? (volts >= 4 && volts <= 15) || volts == 24 : volts >= 3 && volts <= 28);
    if (read && inRange) return 1;
    if (m_Lite)
        ChnMessage(this, F("TEXT_BAD_HLSS_VL_EXCIT_RNG", 4, 15, 24));
    else
        ChnMessage(this, F("TEXT_BAD_HLSS_EXCIT_RNG", 3, 28));
    return 0;
}

int CDlgHlssPage2::ReadFullScale() {
    if (!CDlgChanPage2::ReadFullScale()) return 0;
    ReadDivider();
    // Without a calibration date no signal check is needed. After that the result is 1 even when
    // the check adjusts the full scale.
    if (m_pChan->CalDate[0] == '\0') return 1;
    float low = 0.0f, high = 0.0f;
    HlssSignalLimits(m_pChan, &low, &high);
    int adjusted = 0;
    GenXdcrFSSigChk(m_hWnd, m_pChan, m_pXdcr, low, high, 5, &adjusted);
    // An adjusted full scale is written back to the fields so the page matches the record.
    if (adjusted) {
        m_pFSMin->SetWindowText(FloatText(m_pChan->FSMin).c_str());
        m_pFSMax->SetWindowText(FloatText(m_pChan->FSMax).c_str());
    }
    return 1;
}

int CDlgHlssPage2::ValidShuntAndLeadwire() {
    _smartbridgeparms *b = Bridge();
    // Shunt and lead-wire checks apply only to bridge modules.
    if (b == nullptr) return 1;
    return StrValidShuntCalDef(m_hWnd, m_pChan, m_pXdcr, &b->ExcitProportional, b->BridgeType) &&
                   StrValidLeadWireCorr(m_hWnd, m_pChan, m_pXdcr, b->SixWire, &b->DoLeadWireCorr)
               ? 1
               : 0;
}

int CDlgHlssPage2::ValidatePage() {
    // Steps run in order and stop at the first failure, so a bad power value is reported before
    // any full-scale problem.
    if (!ReadCalTableAndPrerun() || !ReadPower() || !ReadFullScale()) return 0;
    if (!ChkValidPrerunFS(m_hWnd, m_pChan, m_pXdcr, 2)) return 0;
    if (!ValidShuntAndLeadwire()) return 0;
    if (!CheckGoodCal(m_hWnd, m_pChan, m_pXdcr->CalExpSpan)) return 0;
    // The rezero report only informs; the page still closes.
    ChkHlssPrerunZero(m_hWnd, m_pChan, 1);
    return 1;
}

void CDlgHlssPage2::OnOK() {
    if (m_CtlSet == kSetDivider) {
        ReadDivider();
        EndDialog(IDOK);
        return;
    }
    if (!ValidatePage()) return;
    // Leaving with OK clears m_pBack, while OnPage1 sets it and clears the page-2 flag. The caller
    // reads both after the page closes.
    if (m_pBack != nullptr) *m_pBack = 0;
    EndDialog(IDOK);
}

void CDlgHlssPage2::OnPage1() {
    if (!ValidatePage()) return;
    if (m_pPage2 != nullptr) *m_pPage2 = 0;
    if (m_pBack != nullptr) *m_pBack = 1;
    EndDialog(IDOK);
}

bool CDlgHlssPage2::AcceptModule() {
    const _smartmod *m = HlssModuleAt(m_pChan);
    // With no module at the connection, a message is shown and true is returned, so configuring
    // goes on.
    if (m == nullptr) {
        // The stored settings can still be edited without the module.
        ChnMessage(this, F("TEXT_DLG_HLSS_NO_MODULE", ConnText(m_pChan).c_str()), ChnBox::Error);
        return true;
    }
    // SerialNum may lack a terminator; the array has one byte more, so strcmp and the messages see
    // a proper string.
    char serial[sizeof m->SerialNum + 1] = {};
    memcpy(serial, m->SerialNum, strnlen(m->SerialNum, sizeof m->SerialNum));
    if (strcmp(serial, m_pHlss->SmartModSN) == 0) return true;
    const int type = GetHlssSmartTypeFromNetConnID(m_pShared, m_pChan->NodeName, m_pChan->ConnID);
    bool usable = type == m_pHlss->SmartType;
    // For bridge types 1 to 3, the new serial must decode to the same kind and the same second
    // field as the old one.
    if (usable && type >= 1 && type <= 3) {
        int32_t newKind = 0, newUp = 0, oldKind = 0, oldUp = 0;
        float newOhms = 0.0f, oldOhms = 0.0f;
        ParseSmartBridgeSN(serial, &newKind, &newUp, &newOhms);
        ParseSmartBridgeSN(m_pHlss->SmartModSN, &oldKind, &oldUp, &oldOhms);
        usable = newKind == oldKind && newUp == oldUp;
        // A quarter bridge is completed inside the module: its resistance must match.
        const _smartbridgeparms *b = Bridge();
        if (usable && b != nullptr && b->BridgeType == 3) usable = newOhms == oldOhms;
    }
    if (!usable) {
        ChnMessage(this, F("TEXT_DLG_HLSS_NO_SUBST", serial, m_pHlss->SmartModSN, serial), ChnBox::Error);
        return false;
    }
    const char *typeName = QemLabelText(m_pShared, QEM_LBL_ModuleTypeNames, type);
    // Even a usable substitute is stored only after the user answers yes.
    if (ChnMessage(this, F("TEXT_DLG_HLSS_SUBST_ASK", serial, typeName, m_pHlss->SmartModSN), ChnBox::Question) !=
        IDYES)
        return false;
    ChnCopy(m_pHlss->SmartModSN, sizeof m_pHlss->SmartModSN, serial);
    return true;
}

void CDlgHlssPage2::OnConfigure() {
    if (AcceptModule()) {
        INT_PTR result = IDCANCEL;
        int fsChanged = 0;
        // Type 5 opens the thermocouple setup and bridge types open the bridge setup. Any other
        // type leaves result at IDCANCEL, so nothing changes.
        if (m_pHlss->SmartType == 5)
            result = CDlgSmartTCCfg(this, m_pChan, &fsChanged).DoModal();
        else if (IsSmartBridgeType(m_pHlss->SmartType))
            result = CDlgSmartBridgeCfg(this, m_pChan).DoModal();
        if (result == IDOK) {
            // A configured module drives the power itself, so the typed excitation is cleared.
            m_pHlss->ExcitRange = 0;
            m_pPower->SetWindowText("@Vesk");
            // Only the thermocouple setup reports a full-scale change; otherwise fsChanged stays
            // 0.
            if (fsChanged) {
                m_pFSMin->SetWindowText(FloatText(m_pChan->FSMin).c_str());
                m_pFSMax->SetWindowText(FloatText(m_pChan->FSMax).c_str());
            }
        }
    }
    // Focus comes back to the page whether or not anything was configured.
    SetFocus();
}

void CDlgHlssPage2::OnCalModeChange1() {
    // Mode 6 hands the step to ShuntTools before the step's display is updated.
    if (m_pCalMode[0]->GetMode() == 6) ShuntTools(0);
    UpdateCalStep(0);
}
void CDlgHlssPage2::OnCalModeChange2() {
    if (m_pCalMode[1]->GetMode() == 6) ShuntTools(1);
    UpdateCalStep(1);
}

void CDlgHlssPage2::ShuntTools(int step) {
    // The mode and the engineering value are reset before the tools run. A non-bridge module
    // passes zeros, -1 and null pointers instead of bridge values.
    m_pCalMode[step]->SetMode(-1);
    m_pEngValue[step]->SetWindowText("");
    _smartbridgeparms *b = Bridge();
    ChanShuntTools(this, m_pChan, m_pHlss, m_pCalMode[step], m_pEngValue[step], b != nullptr ? b->BridgeType : 0,
                   b != nullptr ? b->BridgeResist : 0.0f, b != nullptr ? b->ShuntTarget : -1,
                   b != nullptr ? &b->GageFactor : nullptr, b != nullptr ? &b->BridgeFactor : nullptr);
}

int CDlgHlssPage2::ReadForCalCheck() {
    // The calibration check reads power first, while the run below reads the table first. Both
    // stop at the first failure.
    return ReadPower() && ReadFullScale() && ReadCalTable() && ValidShuntAndLeadwire() ? 1 : 0;
}

int CDlgHlssPage2::ReadForCalRun() {
    return ReadCalTable() && ReadFullScale() && ReadPower() && ValidShuntAndLeadwire() ? 1 : 0;
}

CalCheckResult *CDlgHlssPage2::CalCheck(_netnode *node, int nodeIndex, float rate) {
    return HlssCalCheck(m_pChan, node, nodeIndex, m_pXdcr, rate, 0);
}

int CDlgHlssPage2::CalZeroAdj(TSpeKIVCardDevSet *set, _netnode *node, int nodeIndex, _ptrList **results,
                              float rate) {
    return HlssGrpZeroAdj(ZeroAdjRequest{set, node, nodeIndex, 0, 0.0f, results, rate, 0});
}

int CDlgHlssPage2::CalRun(_netnode *node, int nodeIndex, float rate) {
    return HlssCalRun(CalRunRequest{m_pChan, node, nodeIndex, m_pXdcr, 0, rate, 0, 0});
}

void CDlgHlssPage2::ShowDisplay(int kind) {
    // A bad power value stops the display before it opens.
    if (!ReadPower()) return;
    int engUnits = 0, prerunLine = 0;
    DisplayUnits(&engUnits, &prerunLine);
    // The second flag is the inverse of engUnits.
    ChanPageDisplay(kHlssDisplay, this, m_pChan, kind, engUnits ? 0 : 1, engUnits, prerunLine);
}

void CDlgHlssPage2::RunDisplay(int kind) {
    // The display buttons stay off while the display runs, so a second display cannot start on top
    // of it.
    WithDisplayButtonsOff([this, kind] { ShowDisplay(kind); });
}

void CDlgHlssPage2::OnDVM() { RunDisplay(1); }
void CDlgHlssPage2::OnScope() {
    // The scope opens only when the sample rate passes VerifyDisplaySampleRate.
    if (VerifyDisplaySampleRate(m_hWnd, m_pChan, 2)) RunDisplay(2);
}
void CDlgHlssPage2::OnHelp() { ChnHelp(this, 1672); }
