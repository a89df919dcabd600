// The low-level channel's setup entry, its page 1 and its display entry.
#include <stdlib.h>
#include <string.h>

#include "chandlg.h"
#include "livedlg.h"
#include "kivboards.h"
#include "kivmstack.h"
#include "kivparms.h"
#include "qemutlui.h"
#include "xdcrtypes.h"

namespace {

// Both page templates are registered below in kTemplates with these ids.
constexpr UINT IDD_LOLEVPAGE1 = 452;
constexpr UINT IDD_LOLEVPAGE2 = 453;
constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kLabel = SS_LEFT;

// Page 1: the shared header and filter rows, the output data type row, and the page buttons. The
// filter macro's argument differs from the group rate template's.
const AfxDlgItem kPage1[] = {
    CHAN_PAGE1_HEAD_ROWS,
    CHAN_FILTER_ROWS(4),
    {IDC_STATIC, AfxCtl::Static, kLabel, "Output Data Type", 0, 0, 0, 0, 7},
    {IDC_DATATYPE, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 7},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
    {IDC_PAGE2, AfxCtl::Button, kPush, "Page &2"},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help"},
};

// Page 2. The Test button carries IDC_STATIC and is disabled, so no handler in the message map
// ever sees it.
const AfxDlgItem kPage2[] = {
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Excitation (Bipolar Voltage) / Bridge"},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Excitation Range (Volts)", 0, 0, 0, 0, 1},
    {IDC_EXCITATION, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 1},
    {IDC_PROPEXCIT, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Output Proportional to Excitation"},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Bridge Type", 0, 0, 0, 0, 2},
    {IDC_BRIDGETYPE, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 2},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Bridge Resistance (Ohms)", 0, 0, 0, 0, 3},
    {IDC_BRIDGERES, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 3},
    {IDC_LEADWIRE, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Do Leadwire Resistance Corrections"},
    {IDC_LEADWIREHELP, AfxCtl::Button, kPush, "&Leadwire Resistance", 0, 0, 0, 0, 4},
    {IDC_LEADWIREOHMS, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 4},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Ohms", 0, 0, 0, 0, 4},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Full Scale"},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Min", 0, 0, 0, 0, 5},
    {IDC_FSMIN, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 5},
    {IDC_FSMINUNITS, AfxCtl::Static, kLabel, "", 0, 0, 0, 0, 5},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Max", 0, 0, 0, 0, 5},
    {IDC_FSMAX, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 5},
    {IDC_FSMAXUNITS, AfxCtl::Static, kLabel, "", 0, 0, 0, 0, 5},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Prerun Rezero"},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Mode", 0, 0, 0, 0, 6},
    {IDC_PRERUNMODE, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 6},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Value", 0, 0, 0, 0, 6},
    {IDC_PRERUNVALUE, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 6},
    {IDC_PRERUNUNITS, AfxCtl::Static, kLabel, "", 0, 0, 0, 0, 6},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Calibration Table"},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Mode", 0, 0, 0, 0, 7},
    {IDC_CALHEADING, AfxCtl::Static, kLabel, "", 0, 0, 0, 0, 7},
    {IDC_STATIC, AfxCtl::Static, kLabel, "", 0, 0, 0, 0, 7},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Input Signal", 0, 0, 0, 0, 7},
    {IDC_STATIC, AfxCtl::Static, kLabel, "", 0, 0, 0, 0, 7},
    {IDC_CALMODE1, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 8},
    {IDC_CALENG1, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 8},
    {IDC_CALENGUNITS1, AfxCtl::Static, kLabel, "", 0, 0, 0, 0, 8},
    {IDC_CALSIG1, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 8},
    {IDC_CALSIGUNITS1, AfxCtl::Static, kLabel, "", 0, 0, 0, 0, 8},
    {IDC_CALMODE2, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 9},
    {IDC_CALENG2, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 9},
    {IDC_CALENGUNITS2, AfxCtl::Static, kLabel, "", 0, 0, 0, 0, 9},
    {IDC_CALSIG2, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 9},
    {IDC_CALSIGUNITS2, AfxCtl::Static, kLabel, "", 0, 0, 0, 0, 9},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Resistor to Shunt Across", 0, 0, 0, 0, 10},
    {IDC_SHUNTACROSS, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 10},
    {IDC_SIXWIRE, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "'6 Wire Shunt' Option"},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Calibration Control"},
    {IDC_CALIBRATE, AfxCtl::Button, kPush, "&Calibrate", 0, 0, 0, 0, 11},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Calibration Date", 0, 0, 0, 0, 11},
    {IDC_CALDATE, AfxCtl::Static, kLabel, "", 0, 0, 0, 0, 11},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Reference Shunt"},
    {IDC_REFSHUNT, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 12},
    {IDC_STATIC, AfxCtl::Button, kPush | WS_DISABLED, "&Test", 0, 0, 0, 0, 12},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Display Control"},
    {IDC_SCOPE, AfxCtl::Button, kPush, "&Scope", 0, 0, 0, 0, 13},
    {IDC_DVM, AfxCtl::Button, kPush, "D&VM", 0, 0, 0, 0, 13},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
    {IDC_PAGE1, AfxCtl::Button, kPush, "Page &1"},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help"},
};

// Template 405 holds only the filter rows and the buttons, for the group rate edit.
const AfxDlgItem kGrpRateItems[] = {
    CHAN_FILTER_ROWS(1),
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help"},
};

// Item counts come from sizeof division, so adding or removing a row needs no count change here.
const AfxDlgTemplate kTemplates[] = {
    {405, "Group Edit Transducers", 280, 0, "Helv", 8, kGrpRateItems, sizeof kGrpRateItems / sizeof kGrpRateItems[0]},
    {IDD_LOLEVPAGE1, "Low Level Channel [1 of 2]", 300, 0, "Helv", 8, kPage1, sizeof kPage1 / sizeof kPage1[0]},
    {IDD_LOLEVPAGE2, "Low Level Channel [2 of 2]", 340, 0, "Helv", 8, kPage2, sizeof kPage2 / sizeof kPage2[0]},
};
// Registration happens as a side effect while this file's statics are initialised; only that side
// effect matters, not the stored value.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Runs the consistency check in mode 1 with its last argument 1, and its outcome does not stop the
// page from closing.
void LoLevAfterWarnings(CWnd *page, _genchan *c) {
    // Reported under the warning caption; the page closes all the same.
    ChkLoLevConsistent(page->m_hWnd, c, 1, 1);
}

// Page 1 settings for this family. The net connection list comes from ListAvailLoLevNetConn, and
// 1667 is the same help topic OnHelp uses on page 2.
const ChanPage1Family kLoLevPage1{
    {false, 2500.0f, 102, false}, ListAvailLoLevNetConn, nullptr, 1667, LoLevAfterWarnings, 1540,
};

// Adapters that give the library checks the signatures the config family expects. SetLoLevDefault
// only reorders its arguments.
void CheckLoLev(HWND owner, _genchan *c) { ChkLoLevConsistent(owner, c, 3, 0); }
int SetLoLevDefault(int row, const char *text, _genchan *c) { return SetLoLevDefaultConfig(c, row, text); }

// Page 1 runs with no parent and the full control set. The page2 pointer lets the page ask the
// caller to go on to page 2.
INT_PTR RunPage1(_genchan *c, int *page2, const char *node, const char *conn) {
    CDlgLoLevPage1 page(IDD_LOLEVPAGE1, nullptr, c, c->XdcrRec, page2, kSetAll, node, conn);
    return page.DoModal();
}
INT_PTR RunPage2(_genchan *c, int *back, int *page2) {
    CDlgLoLevPage2 page(IDD_LOLEVPAGE2, nullptr, c, c->XdcrRec, back, page2, kSetAll);
    return page.DoModal();
}

// The preset names offered when configuring a new channel: the shared bridge names followed by one
// ICP entry.
const char *const kDefaults[] = {
    CHAN_BRIDGE_DEFAULT_NAMES,
    "ICP Accelerometer [Sensitivity : 32.50 mv/g]",
};

const ChanConfigFamily kLoLevConfig{
    "Low Level", kDefaults, 7, NextAvailLoLevNetConn, SetLoLevDefault, CheckLoLev, RunPage1, RunPage2,
    XDLoLevBldSpecStr,
};

// Kind 1 opens the DVM and kind 2 the scope; any other kind opens the spectrum. The trailing
// uint16_t is ignored.
INT_PTR RunLoLevDisplay(int kind, CWnd *parent, _genchan *c, void *record, int engUnits, int prerunLine, float prep,
                        int *failed, uint16_t) {
    TSharedGlobal *g = c->Shared;
    if (kind == 1) return CDlgLoLevDVM(parent, c, record, g, engUnits, prep, failed).DoModal();
    if (kind == 2) return CDlgLoLevScope(parent, c, record, g, engUnits, prerunLine, prep, failed).DoModal();
    return CDlgLoLevSpectrum(parent, c, record, g, engUnits, prep, failed).DoModal();
}

const ChanDisplayFamily kLoLevDisplay{"TEXT_XDCR_LOLEV_NAME", PrepLoLevXdcr, StartLoLevADC, StopLoLevADC,
                                      RunLoLevDisplay, nullptr};

// Both group dialogs edit the template channel's record under the main window. They differ only in
// template, 405 or 464, and in which controls they set.
INT_PTR RunGrpRate(_genchan *tmpl) {
    return CDlgLoLevGrpEditRate(AfxGetMainWnd(), tmpl, tmpl->XdcrRec, kSetRate).DoModal();
}
INT_PTR RunGrpDataType(_genchan *tmpl) {
    return CDlgLoLevGrpEditDataType(AfxGetMainWnd(), tmpl, tmpl->XdcrRec, kSetDataType).DoModal();
}
// The signal check runs in mode 1. Whether it adjusted the full scale is not passed back; only its
// result is.
int LoLevSignalCheck(HWND owner, _genchan *c) {
    int adjusted = 0;
    return LoLevFSSigChk(owner, c, static_cast<_genxdcr *>(c->XdcrRec), 1, &adjusted);
}
// The check only checks in its reporting mode (any other mode refuses every channel), so
// the edit runs it there: the user sees why before the question.
int LoLevExcitation(HWND owner, _genchan *c) { return ChkLoLevExcitFS(owner, c, 2); }
// Mode 3 with 0, the same call CheckLoLev makes during configuration.
int LoLevConsistency(HWND owner, _genchan *c) { return ChkLoLevConsistent(owner, c, 3, 0); }

// The hooks ChanGroupEdit uses to copy, destroy, describe, edit and check low-level records in a
// group edit.
const ChanGroupFamily kLoLevGroup{
    LoLevXdcrCopy,   LoLevXdcrDestroy, XDLoLevBldSpecStr, RunGrpRate, RunGrpDataType, LoLevSignalCheck,
    "TEXT_DLG_GRP_FS_CONFLICT_LL", LoLevExcitation, LoLevConsistency, false, nullptr, nullptr, nullptr,
};

} // namespace

QEM_CAPI int LoLevXdcrGrpEdit(_ptrList *channels, int option) { return ChanGroupEdit(kLoLevGroup, channels, option); }

// The option dialog opens on the rate edit. Cancelling it returns 0 without editing any channel.
QEM_CAPI int32_t XDMS_LOLEVGrpEdit(_ptrList *channels) {
    int option = kGrpRate;
    if (CDlgLoLevGrpEditOptions(AfxGetMainWnd(), &option).DoModal() != IDOK) return 0;
    return LoLevXdcrGrpEdit(channels, option);
}

CDlgLoLevGrpEditOptions::CDlgLoLevGrpEditOptions(CWnd *parent, int *option)
    : CDlgGrpXdcrEditEx(462, parent, option) {}

// The group rate and data type dialogs reuse page 1 with no page2 pointer and no order node or
// connection.
CDlgLoLevGrpEditRate::CDlgLoLevGrpEditRate(CWnd *parent, _genchan *channel, void *record, int ctlSet)
    : CDlgLoLevPage1(405, parent, channel, record, nullptr, ctlSet, nullptr, nullptr) {}
CDlgLoLevGrpEditDataType::CDlgLoLevGrpEditDataType(CWnd *parent, _genchan *channel, void *record, int ctlSet)
    : CDlgLoLevPage1(464, parent, channel, record, nullptr, ctlSet, nullptr, nullptr) {}

// The record must be a _lolevxdcr. Its filter and break frequency are handed to the filter base by
// reference, so page 1 edits them in place.
CDlgLoLevPage1::CDlgLoLevPage1(UINT templateId, CWnd *parent, _genchan *channel, void *record, int *page2,
                               int ctlSet, const char *orderNode, const char *orderConn)
    : CDlgFilterPage1(templateId, parent, channel, record, page2, ctlSet, orderNode, orderConn, kLoLevPage1,
                      static_cast<_lolevxdcr *>(record)->Filter, &static_cast<_lolevxdcr *>(record)->BreakFreq),
      m_pLoLev(static_cast<_lolevxdcr *>(record)) {}

QEM_CAPI int32_t XDMS_LOLEVConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn) {
    return ChanConfigRun(kLoLevConfig, c, mode, orderNode, orderConn);
}

QEM_CAPI int LoLevDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, void *, float value, int32_t flag) {
    return ChanDisplayEntry(kLoLevDisplay, c, node, nodeArg, kind, value, flag);
}

// A null channel passes a null record instead of being dereferenced. LoLevDisplay ignores that
// record argument in any case.
QEM_CAPI int32_t XDMS_LOLEVDisplay(_genchan *c, _netnode *node, long nodeArg, int32_t kind, float value,
                                   int32_t flag) {
    return LoLevDisplay(c, node, nodeArg, kind, c != nullptr ? c->XdcrRec : nullptr, value, flag);
}

// ---------------------------------------------------------------------------------
// Page 2

BEGIN_MESSAGE_MAP(CDlgLoLevPage2, CDlgExcitationPage2)
ON_CBN_SELCHANGE(IDC_CALMODE1, OnCalModeChange1)
ON_CBN_SELCHANGE(IDC_CALMODE2, OnCalModeChange2)
ON_CBN_SELCHANGE(IDC_BRIDGETYPE, OnBridgeTypeChange)
ON_BN_CLICKED(IDC_LEADWIRE, OnLeadwireCheck)
ON_BN_CLICKED(IDC_CALIBRATE, OnCalibrate)
ON_BN_CLICKED(IDC_DVM, OnDVM)
ON_BN_CLICKED(IDC_SCOPE, OnScope)
ON_BN_CLICKED(IDC_PAGE1, OnPage1)
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
ON_BN_CLICKED(IDC_LEADWIREHELP, OnLeadwireHelp)
END_MESSAGE_MAP()

CDlgLoLevPage2::CDlgLoLevPage2(UINT templateId, CWnd *parent, _genchan *channel, void *record, int *back, int *page2,
                               int ctlSet)
    : CDlgExcitationPage2(templateId, parent, channel, record, back, page2, ctlSet, ctlSet == kSetAll,
                          ChanExcitationFields::Of(static_cast<_lolevxdcr *>(record))),
      m_pLoLev(static_cast<_lolevxdcr *>(record)) {
    // The extra controls exist only for the full control set. DoDataExchange, OnInitDialog and
    // EnableCalSettings skip them when the base's m_pExcitation is null, so that pointer must be
    // null whenever ctlSet is not kSetAll.
    if (ctlSet != kSetAll) return;
    m_pRefShunt = new CComboBox;
    m_pSixWire = new CButton;
    m_pDVM = new CButton;
    m_pScope = new CButton;
    m_pLeadwireHelp = new CButton;
}

// Frees the controls the constructor allocated for the full set.
CDlgLoLevPage2::~CDlgLoLevPage2() {
    delete m_pRefShunt;
    delete m_pSixWire;
    delete m_pDVM;
    delete m_pScope;
    delete m_pLeadwireHelp;
}

// The extra controls are bound after the base's, and only when the excitation control exists.
void CDlgLoLevPage2::DoDataExchange(CDataExchange *dx) {
    CDlgExcitationPage2::DoDataExchange(dx);
    if (m_pExcitation == nullptr) return;
    DDX_Control(dx, IDC_REFSHUNT, *m_pRefShunt);
    DDX_Control(dx, IDC_SIXWIRE, *m_pSixWire);
    DDX_Control(dx, IDC_DVM, *m_pDVM);
    DDX_Control(dx, IDC_SCOPE, *m_pScope);
    DDX_Control(dx, IDC_LEADWIREHELP, *m_pLeadwireHelp);
}

namespace {

// A null list adds nothing. A null entry is added as an empty string so each position still
// matches the record's index, for example the RefShuntIdx passed to SetCurSel.
void AddLabels(CComboBox *box, TQemLabels labels, int count) {
    for (int i = 0; labels != nullptr && i < count; ++i) box->AddString(labels[i] != nullptr ? labels[i] : "");
}

} // namespace

// A reduced control set stops after centring the window and leaves the page-2 controls unset.
BOOL CDlgLoLevPage2::OnInitDialog() {
    if (!CDlgChanPage2::OnInitDialog()) return FALSE;
    ::CenterWindow(m_hWnd);
    if (m_pExcitation == nullptr) return TRUE;
    m_pResistance->LimitText(15);
    m_pLeadwireOhms->LimitText(15);
    SetWindowText(F("TEXT_DLG_PAGE_CAPTION", "Low Level", ChnFirstID(m_pChan)).c_str());
    _lolevxdcr *r = m_pLoLev;
    InitBridgeTypes();
    // A bridge type below 1 means no bridge: the resistance shows N/A, and it and the leadwire box
    // are disabled.
    if (r->BridgeType < 1) {
        ShowNA(IDC_BRIDGERES);
        m_pResistance->EnableWindow(FALSE);
        m_pLeadwire->EnableWindow(FALSE);
    } else {
        m_pResistance->SetWindowText(FloatText(r->BridgeResist).c_str());
    }
    InitLeadwire();
    TSharedGlobal *g = m_pShared;
    // Missing shared globals leave these lists empty, so the SetCurSel calls select nothing.
    AddLabels(m_pRefShunt, g != nullptr ? g->ShuntValueNames : nullptr, 9);
    m_pRefShunt->SetCurSel(r->RefShuntIdx);
    AddLabels(m_pExcitation, g != nullptr ? g->VoltageNames : nullptr, 5);
    // The record's excitation in volts is turned into a list position by GetLoLevExcitMode.
    m_pExcitation->SetCurSel(GetLoLevExcitMode(r->Excitation));
    m_pPropExcit->SetCheck(r->ExcitProportional ? BST_CHECKED : BST_UNCHECKED);
    AddLabels(m_pShuntAcross, g != nullptr ? g->ShuntTargetNames : nullptr, 2);
    m_pShuntAcross->SetCurSel(r->ShuntTarget);
    // Boards with engineering change 1298 cannot shunt over six wires.
    if (ChkLoLevECN(m_pChan)) {
        // The record is cleared before the box is set, so the record and the unchecked box agree.
        r->SixWireShunt = 0;
        m_pSixWire->EnableWindow(FALSE);
    }
    m_pSixWire->SetCheck(r->SixWireShunt ? BST_CHECKED : BST_UNCHECKED);
    // Calibration settings are editable only while the channel has no calibration date.
    EnableCalSettings(m_pChan->CalDate[0] == '\0' ? 1 : 0);
    return TRUE;
}

// Enables or disables the bridge, excitation, shunt target and six-wire controls together; the
// reduced set has none of them.
void CDlgLoLevPage2::EnableCalSettings(int enable) {
    if (m_pExcitation == nullptr) return;
    for (CWnd *w : {static_cast<CWnd *>(m_pBridgeType), static_cast<CWnd *>(m_pResistance),
                    static_cast<CWnd *>(m_pLeadwire), static_cast<CWnd *>(m_pLeadwireOhms)})
        w->EnableWindow(enable);
    // When enabling with no bridge chosen, the resistance and leadwire controls are switched back
    // off, matching OnBridgeTypeChange.
    if (enable && m_pBridgeType->GetCurSel() < 1) {
        m_pResistance->EnableWindow(FALSE);
        m_pLeadwire->EnableWindow(FALSE);
        m_pLeadwireOhms->EnableWindow(FALSE);
    }
    m_pExcitation->EnableWindow(enable);
    m_pPropExcit->EnableWindow(enable);
    m_pShuntAcross->EnableWindow(enable);
    // When the ECN check holds, the six-wire box stays disabled as OnInitDialog left it.
    if (!ChkLoLevECN(m_pChan)) m_pSixWire->EnableWindow(enable);
}

// The typed resistance and leadwire values are saved to the record first. Switching back to a
// bridge later restores them instead of losing them under N/A.
void CDlgLoLevPage2::OnBridgeTypeChange() {
    _lolevxdcr *r = m_pLoLev;
    // What the user typed is kept in the record before the controls change.
    QemPeekNumber(this, IDC_BRIDGERES, 15, "%f", &r->BridgeResist);
    r->DoLeadWireCorr = m_pLeadwire->GetCheck() == BST_CHECKED;
    if (r->DoLeadWireCorr) QemPeekNumber(this, IDC_LEADWIREOHMS, 15, "%f", &r->ExLeadWireOhms);
    // No bridge: covers index 0 and no selection (-1).
    if (m_pBridgeType->GetCurSel() < 1) {
        ShowNA(IDC_BRIDGERES);
        ShowNA(IDC_LEADWIREOHMS);
        m_pLeadwire->SetCheck(BST_UNCHECKED);
        m_pResistance->EnableWindow(FALSE);
        m_pLeadwireOhms->EnableWindow(FALSE);
        m_pLeadwire->EnableWindow(FALSE);
        return;
    }
    // Choosing a bridge forces the proportional box on.
    m_pPropExcit->SetCheck(BST_CHECKED);
    m_pResistance->EnableWindow(TRUE);
    m_pLeadwire->EnableWindow(TRUE);
    m_pResistance->SetWindowText(FloatText(r->BridgeResist).c_str());
    m_pLeadwire->SetCheck(r->DoLeadWireCorr ? BST_CHECKED : BST_UNCHECKED);
    m_pLeadwireOhms->EnableWindow(r->DoLeadWireCorr ? TRUE : FALSE);
    if (r->DoLeadWireCorr) m_pLeadwireOhms->SetWindowText(FloatText(r->ExLeadWireOhms).c_str());
    else ShowNA(IDC_LEADWIREOHMS);
}

// Cal mode 6 hands the step to the shunt tools before the step is refreshed; the second step does
// the same.
void CDlgLoLevPage2::OnCalModeChange1() {
    if (m_pCalMode[0]->GetMode() == 6) ShuntToolsStep(0);
    UpdateCalStep(0);
}
void CDlgLoLevPage2::OnCalModeChange2() {
    if (m_pCalMode[1]->GetMode() == 6) ShuntToolsStep(1);
    UpdateCalStep(1);
}

// Clears the step's mode and engineering value before the tools fill them. An unreadable
// resistance is passed as 0.
void CDlgLoLevPage2::ShuntToolsStep(int step) {
    m_pCalMode[step]->SetCurSel(-1);
    m_pEngValue[step]->SetWindowText("");
    float resistance = 0.0f;
    if (!QemPeekNumber(this, IDC_BRIDGERES, 15, "%f", &resistance)) resistance = 0.0f;
    ChanShuntTools(this, m_pChan, m_pLoLev, m_pCalMode[step], m_pEngValue[step], m_pBridgeType->GetCurSel(),
                   resistance, m_pShuntAcross->GetCurSel(), nullptr, nullptr);
}

// Each read or check stops the chain at its first failure. Resistance and leadwire are read only
// when a bridge is chosen, and the six-wire flag is taken from the box unchecked.
int CDlgLoLevPage2::ReadExcitationAndBridge() {
    if (!ReadExcitation(GetLoLevExcitVolts) || !ChkLoLevExcitProp(m_hWnd, m_pChan) || !ReadBridgeType()) return 0;
    if (m_pLoLev->BridgeType > 0 && (!ReadResistance() || !ReadLeadwire())) return 0;
    if (!ChkLoLevExcitCurrent(m_hWnd, m_pChan) || !ReadShuntTarget()) return 0;
    m_pLoLev->SixWireShunt = m_pSixWire->GetCheck() == BST_CHECKED;
    ClearUnusedBridge();
    // The consistency report only informs here.
    ChkLoLevConsistent(m_hWnd, m_pChan, 2, 1);
    return 1;
}

void CDlgLoLevPage2::ReadRefShunt() { m_pLoLev->RefShuntIdx = m_pRefShunt->GetCurSel(); }

// After the base read succeeds this always returns 1. For a calibrated channel the signal check
// may move FSMin and FSMax, and the edits are refreshed to show the moved values.
int CDlgLoLevPage2::ReadFullScale() {
    if (!CDlgChanPage2::ReadFullScale()) return 0;
    if (m_pChan->CalDate[0] != '\0') {
        int adjusted = 0;
        LoLevFSSigChk(m_hWnd, m_pChan, m_pXdcr, 5, &adjusted);
        if (adjusted) {
            m_pFSMin->SetWindowText(FloatText(m_pChan->FSMin).c_str());
            m_pFSMax->SetWindowText(FloatText(m_pChan->FSMax).c_str());
        }
    }
    return 1;
}

// ExcitProportional is passed by address, so the validator can change the record's flag. The
// six-wire ECN check runs only if the shunt definition passes.
int CDlgLoLevPage2::CheckShuntCalDef() {
    return StrValidShuntCalDef(m_hWnd, m_pChan, m_pXdcr, &m_pLoLev->ExcitProportional, m_pLoLev->BridgeType) &&
                   ChkLoLevSixWireShuntECN(m_hWnd, m_pChan, 0)
               ? 1
               : 0;
}

// DoLeadWireCorr is passed by address, so the validator can change it.
int CDlgLoLevPage2::CheckLeadWireCorr() {
    return StrValidLeadWireCorr(m_hWnd, m_pChan, m_pXdcr, m_pLoLev->SixWireShunt, &m_pLoLev->DoLeadWireCorr) ? 1 : 0;
}

// Order matters: the excitation and bridge are read before the full scale, so the full-scale and
// prerun checks see the new excitation. RefShunt cannot fail.
int CDlgLoLevPage2::ValidatePage() {
    if (!ReadCalTableAndPrerun() || !ReadExcitationAndBridge()) return 0;
    ReadRefShunt();
    if (!ReadFullScale() || !ChkValidPrerunFS(m_hWnd, m_pChan, m_pXdcr, 2)) return 0;
    if (!CheckShuntCalDef() || !CheckLeadWireCorr()) return 0;
    if (!ChkLoLevExcitFS(m_hWnd, m_pChan, 2)) return 0;
    return CheckGoodCal(m_hWnd, m_pChan, m_pXdcr->CalExpSpan) ? 1 : 0;
}

void CDlgLoLevPage2::OnOK() {
    if (ValidatePage()) EndDialog(IDOK);
}

// The reads a calibration needs, without the prerun and good-calibration checks. Here the full
// scale is read before the cal table.
int CDlgLoLevPage2::ReadForCalCheck() {
    return ReadExcitationAndBridge() && ReadFullScale() && ReadCalTable() && ChkLoLevExcitFS(m_hWnd, m_pChan, 2) &&
                   CheckShuntCalDef() && CheckLeadWireCorr()
               ? 1
               : 0;
}

// Calibration hooks called by the base page; each passes fixed zeros for the remaining options.
CalCheckResult *CDlgLoLevPage2::CalCheck(_netnode *node, int nodeIndex, float rate) {
    return LoLevCalCheck(m_pChan, node, nodeIndex, m_pLoLev, rate, 0);
}

int CDlgLoLevPage2::CalZeroAdj(TSpeKIVCardDevSet *set, _netnode *node, int nodeIndex, _ptrList **results,
                               float rate) {
    return LoLevGrpZeroAdj(ZeroAdjRequest{set, node, nodeIndex, 0, 0.0f, results, rate, 0});
}

int CDlgLoLevPage2::CalRun(_netnode *node, int nodeIndex, float rate) {
    return LoLevCalRun(LoLevCalRunArgs{m_pChan, node, nodeIndex, m_pLoLev, 0, rate, 0, 0, 0});
}

// The page is read first so the display uses the current edits. The argument before engUnits is 1
// exactly when engineering units are off.
void CDlgLoLevPage2::RunDisplay(int kind) {
    if (!ReadExcitationAndBridge()) return;
    int engUnits = 0, prerunLine = 0;
    DisplayUnits(&engUnits, &prerunLine);
    if (!ChkLoLevExcitFS(m_hWnd, m_pChan, 2)) return;
    ChanPageDisplay(kLoLevDisplay, this, m_pChan, kind, engUnits ? 0 : 1, engUnits, prerunLine);
}

// The display buttons stay off while the display runs. Kinds other than 1 and 2 do nothing.
void CDlgLoLevPage2::DisplayButton(int kind) {
    WithDisplayButtonsOff([this, kind] {
        if (kind == 1 || kind == 2) RunDisplay(kind);
    });
}

void CDlgLoLevPage2::OnDVM() { DisplayButton(1); }
// The scope opens only after the sample rate check passes.
void CDlgLoLevPage2::OnScope() {
    if (VerifyDisplaySampleRate(m_hWnd, m_pChan, 2)) DisplayButton(2);
}
// Page help is 1667 and leadwire help is 1674.
void CDlgLoLevPage2::OnHelp() { ChnHelp(this, 1667); }
void CDlgLoLevPage2::OnLeadwireHelp() { ChnHelp(this, 1674); }
