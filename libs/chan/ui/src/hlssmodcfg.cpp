// The configuration dialogs of the smart modules a channel carries (a bridge module or
// an isolated thermocouple module) and the view of what the hardware setup knows about
// the module at the channel's connector.
#include <string.h>

#include "hlssdlg.h"
#include "kivboards.h"
#include "mfc/afxres.h"
#include "qemutlui.h"

namespace {

// Style sets shared by the control tables below: drop-down lists that cannot be typed into,
// bordered edits that scroll sideways, and tab-stop push buttons.
constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kLabel = SS_LEFT;

// Every ID that the bridge dialog's methods look up with GetDlgItem must appear in this table,
// because they use the returned pointer directly.
const AfxDlgItem kBridgeItems[] = {
    {IDC_SMART_SERIAL, AfxCtl::Static, SS_CENTER, ""},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Excitation Range", 0, 0, 0, 0, 1},
    {IDC_EXCITATION, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 1},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Volts", 0, 0, 0, 0, 1},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Bridge Type", 0, 0, 0, 0, 2},
    {IDC_BRIDGETYPE, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 2},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Bridge Resistance", 0, 0, 0, 0, 3},
    {IDC_BRIDGERES, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 3},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Ohms", 0, 0, 0, 0, 3},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Bridge Factor", 0, 0, 0, 0, 4},
    {IDC_BRIDGEFACTOR, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 4},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Gage Factor", 0, 0, 0, 0, 4},
    {IDC_GAGEFACTOR, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 4},
    {IDC_LEADWIRE, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Do Leadwire Resistance Corrections"},
    {IDC_STATIC, AfxCtl::Static, kLabel, "", 0, 0, 0, 0, 5},
    {IDC_LEADWIREOHMS, AfxCtl::Edit, kEdit, "", 0, 0, 0, 0, 5},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Ohms", 0, 0, 0, 0, 5},
    {IDC_LEADWIREHELP, AfxCtl::Button, kPush, "&Leadwire Resistance", 0, 0, 0, 0, 5},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Shunt Target", 0, 0, 0, 0, 6},
    {IDC_SHUNTACROSS, AfxCtl::ComboBox, kList, "", 0, 0, 0, 0, 6},
    {IDC_STATIC, AfxCtl::Static, kLabel, "", 0, 0, 0, 0, 7},
    {IDC_SMART_HARDWARE, AfxCtl::Button, kPush, "&Hardware Configuration", 0, 0, 0, 0, 7},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help"},
};

const AfxDlgItem kTCItems[] = {
    {IDC_SMART_SERIAL, AfxCtl::Static, SS_CENTER, ""},
    {IDC_STATIC, AfxCtl::Static, kLabel, "Thermocouple Type"},
    {IDC_HLSS_TCTYPE, AfxCtl::ComboBox, kList, ""},
    {IDC_STATIC, AfxCtl::Static, kLabel, "", 0, 0, 0, 0, 1},
    {IDC_SMART_HARDWARE, AfxCtl::Button, kPush, "&Hardware Configuration", 0, 0, 0, 0, 1},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK"},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel"},
    {IDC_HELPBTN, AfxCtl::Button, kPush, "&Help"},
};

const AfxDlgItem kHardItems[] = {
    {IDC_HLSS_HARDTEXT, AfxCtl::Edit, ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, "", 7, 7, 286,
     160},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "Exit", 122, 174, 56, 14},
};

// Binds each dialog ID to its table. The two configuration dialogs get an empty caption because
// their OnInitDialog sets the title.
const AfxDlgTemplate kTemplates[] = {
    {IDD_SMARTBRIDGECFG, "", 260, 0, "Helv", 8, AFX_RES_TABLE(kBridgeItems)},
    {IDD_SMARTTCCFG, "", 220, 0, "Helv", 8, AFX_RES_TABLE(kTCItems)},
    {IDD_SMARTHARDPARMS, "Smart Module Hardware Parms", 300, 195, "Courier New", 8, AFX_RES_TABLE(kHardItems)},
};
// Registration runs once, during static initialization of this file, so the templates exist before
// any of these dialogs is built.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Both casts assume that the ID names a control of that class in the current template.
CComboBox *Combo(CDialog *d, int id) { return static_cast<CComboBox *>(d->GetDlgItem(id)); }
CButton *Button(CDialog *d, int id) { return static_cast<CButton *>(d->GetDlgItem(id)); }

// The precision argument stops at the field's width, so a serial that fills SmartModSN with no
// terminating NUL still prints whole and nothing past the field is read.
std::string SerialText(const _hlssxdcr *r) {
    return FormatString("Serial Number = %.*s", static_cast<int>(sizeof r->SmartModSN), r->SmartModSN);
}

// The hardware view of the channel's module, or the dialog's own message without one.
void ShowHardware(CDialog *dlg, _genchan *c, const char *missingKey) {
    // A null module takes the error path, and its message names the network connection ID formed
    // from the channel's node name and connector.
    const _smartmod *m = HlssModuleAt(c);
    if (m == nullptr) {
        char id[KIV_NETCONNID_SIZE] = {};
        FormNetworkConnID(c->NodeName, c->ConnID, id);
        ChnMessage(dlg, F(missingKey, id), ChnBox::Error);
        return;
    }
    CDlgSmartModHardParms(dlg, m).DoModal();
}

// A fixed-width text of the record, up to its first NUL or its full width.
std::string Bounded(const char *text, size_t width) { return std::string(text, strnlen(text, width)); }

// Each pair goes on its own line ending in CR LF, the break a multiline edit control shows; nodes
// with no data are skipped, and a missing key or value becomes empty text.
void AppendEntries(std::string *out, _ptrList *list) {
    for (_ptrList *p = list; p != nullptr; p = p->next) {
        const auto *kv = static_cast<const _keyvalue *>(p->data);
        if (kv == nullptr) continue;
        *out += kv->key != nullptr ? kv->key : "";
        *out += '=';
        *out += kv->value != nullptr ? kv->value : "";
        *out += "\r\n";
    }
}

} // namespace

// ---------------------------------------------------------------------------------
// Smart bridge (480)

BEGIN_MESSAGE_MAP(CDlgSmartBridgeCfg, CDlgCommon)
ON_BN_CLICKED(IDC_LEADWIRE, OnLeadwireCheck)
ON_BN_CLICKED(IDC_LEADWIREHELP, OnLeadwireHelp)
ON_BN_CLICKED(IDC_SMART_HARDWARE, OnHardware)
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
END_MESSAGE_MAP()

CDlgSmartBridgeCfg::CDlgSmartBridgeCfg(CWnd *parent, _genchan *channel)
    : CDlgCommon(IDD_SMARTBRIDGECFG, parent), m_pChan(channel), m_pHlss(static_cast<_hlssxdcr *>(channel->XdcrRec)),
      m_pShared(channel->Shared), m_pParms(static_cast<_smartbridgeparms *>(m_pHlss->SmartParms)) {}

BOOL CDlgSmartBridgeCfg::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    // Each numeric edit takes at most 15 characters, the same width OnLeadwireCheck uses when it
    // reads the lead-wire field.
    for (int id : {IDC_BRIDGERES, IDC_LEADWIREOHMS, IDC_GAGEFACTOR, IDC_BRIDGEFACTOR})
        static_cast<CEdit *>(GetDlgItem(id))->LimitText(15);
    SetWindowText("Smart Bridge Configuration");
    SetDlgItemText(IDC_SMART_SERIAL, SerialText(m_pHlss).c_str());
    // Only SmartType 4 lets the user choose the bridge type and the shunt target. For other
    // modules both lists show the stored value but stay disabled, here and in EnableEdits.
    const bool universal = m_pHlss->SmartType == 4;
    CComboBox *type = Combo(this, IDC_BRIDGETYPE);
    // Row i of the list is BridgeType i+1, and ReadAll applies the same mapping in reverse:
    // BridgeType 2 selects row 1, and row 1 is stored back as 2.
    for (int i = 1; i <= 3; ++i) type->AddString(RC_BridgeType[i] != nullptr ? RC_BridgeType[i] : "");
    // A BridgeType outside 1 to 3 gives an index the list lacks, which leaves no row selected;
    // ReadAll then refuses OK until a type is chosen.
    type->SetCurSel(m_pParms->BridgeType - 1);
    type->EnableWindow(universal);
    SetDlgItemText(IDC_BRIDGERES, FloatText(m_pParms->BridgeResist).c_str());
    SetDlgItemText(IDC_GAGEFACTOR, FloatText(m_pParms->GageFactor).c_str());
    SetDlgItemText(IDC_BRIDGEFACTOR, FloatText(m_pParms->BridgeFactor).c_str());
    // With the correction off, the ohms field shows n/a and is disabled, while the stored value
    // stays in the record.
    if (m_pParms->DoLeadWireCorr) {
        Button(this, IDC_LEADWIRE)->SetCheck(BST_CHECKED);
        SetDlgItemText(IDC_LEADWIREOHMS, FloatText(m_pParms->ExLeadWireOhms).c_str());
    } else {
        Button(this, IDC_LEADWIRE)->SetCheck(BST_UNCHECKED);
        SetDlgItemText(IDC_LEADWIREOHMS, "n/a");
        GetDlgItem(IDC_LEADWIREOHMS)->EnableWindow(FALSE);
    }
    // This disable holds only for calibrated channels: EnableEdits below turns the box back on
    // when the channel has no calibration date.
    GetDlgItem(IDC_LEADWIRE)->EnableWindow(FALSE);
    CComboBox *excit = Combo(this, IDC_EXCITATION);
    for (const char *v : {"5.0", "10.0"}) excit->AddString(v);
    // GetHlssExcitMode gives a 1-based mode, whose row is the mode minus one; ReadAll turns the
    // chosen row back into volts with GetHlssExcitVolts(row + 1).
    excit->SetCurSel(GetHlssExcitMode(m_pParms->Excitation) - 1);
    CComboBox *target = Combo(this, IDC_SHUNTACROSS);
    // Without shared globals or names the shunt list stays empty, so ReadAll refuses OK.
    // ShuntTarget is the row index itself, 0-based, unlike BridgeType.
    TQemLabels names = m_pShared != nullptr ? m_pShared->ShuntTargetNames : nullptr;
    for (int i = 0; names != nullptr && i < 2; ++i) target->AddString(names[i] != nullptr ? names[i] : "");
    target->SetCurSel(m_pParms->ShuntTarget);
    target->EnableWindow(universal);
    // A non-empty calibration date locks every field, so a calibrated channel's settings can be
    // viewed here but not changed.
    EnableEdits(m_pChan->CalDate[0] == '\0' ? 1 : 0);
    return TRUE;
}

// The two SmartType 4 lists are touched only for that type, so unlocking the dialog never opens
// them for other modules.
void CDlgSmartBridgeCfg::EnableEdits(int enable) {
    if (m_pHlss->SmartType == 4)
        for (int id : {IDC_BRIDGETYPE, IDC_SHUNTACROSS}) GetDlgItem(id)->EnableWindow(enable);
    for (int id : {IDC_LEADWIRE, IDC_EXCITATION, IDC_BRIDGERES, IDC_GAGEFACTOR, IDC_BRIDGEFACTOR})
        GetDlgItem(id)->EnableWindow(enable);
    // The resistance edit shows "n/a" while the correction is off: it opens with the box.
    GetDlgItem(IDC_LEADWIREOHMS)->EnableWindow(enable && Button(this, IDC_LEADWIRE)->GetCheck() == BST_CHECKED);
}

void CDlgSmartBridgeCfg::OnLeadwireCheck() {
    // The field's current number is read into ExLeadWireOhms before the field is switched. That
    // stored value is what the field shows when the box is checked.
    QemPeekNumber(this, IDC_LEADWIREOHMS, 15, "%f", &m_pParms->ExLeadWireOhms);
    if (Button(this, IDC_LEADWIRE)->GetCheck() == BST_CHECKED) {
        GetDlgItem(IDC_LEADWIREOHMS)->EnableWindow(TRUE);
        SetDlgItemText(IDC_LEADWIREOHMS, FloatText(m_pParms->ExLeadWireOhms).c_str());
    } else {
        GetDlgItem(IDC_LEADWIREOHMS)->EnableWindow(FALSE);
        SetDlgItemText(IDC_LEADWIREOHMS, "n/a");
    }
}

// Returns 1 only when every field passes. Each value is written into the channel's parameter
// record as it passes, so after a later failure the earlier fields already hold their new values.
int CDlgSmartBridgeCfg::ReadAll() {
    _smartbridgeparms *b = m_pParms;
    const int excit = Combo(this, IDC_EXCITATION)->GetCurSel();
    if (excit < 0) {
        ChnMessage(this, T("TEXT_DLG_EXCIT_UNDEF"));
        return 0;
    }
    b->Excitation = GetHlssExcitVolts(excit + 1);
    const int type = Combo(this, IDC_BRIDGETYPE)->GetCurSel();
    if (type < 0) {
        ChnMessage(this, T("TEXT_DLG_BRIDGETYPE_UNSEL"));
        return 0;
    }
    b->BridgeType = type + 1;
    // Resistance must lie between 100 and 10000 ohms inclusive: 100 passes and 99.9 fails. An
    // unreadable field gets the same message.
    if (!ChnReadFloat(this, IDC_BRIDGERES, &b->BridgeResist) || b->BridgeResist < 100.0f ||
        b->BridgeResist > 10000.0f) {
        ChnMessage(this, F("TEXT_BADBRIDGERESIST", 100.0, 10000.0));
        return 0;
    }
    if (!ChnReadFloat(this, IDC_GAGEFACTOR, &b->GageFactor) || b->GageFactor < 0.1f || b->GageFactor > 10.0f) {
        ChnMessage(this, F("TEXT_DLG_GAGE_RANGE", 0.1, 10.0));
        return 0;
    }
    // Only an exact zero is rejected; a negative bridge factor passes.
    if (!ChnReadFloat(this, IDC_BRIDGEFACTOR, &b->BridgeFactor) || b->BridgeFactor == 0.0f) {
        ChnMessage(this, T("TEXT_DLG_BRIDGEFACTOR_ZERO"));
        return 0;
    }
    b->DoLeadWireCorr = Button(this, IDC_LEADWIRE)->GetCheck() == BST_CHECKED ? 1 : 0;
    // The ohms field is read only while the correction is on, when it holds a number rather than
    // n/a. Zero passes and any negative value fails.
    if (b->DoLeadWireCorr) {
        if (!ChnReadFloat(this, IDC_LEADWIREOHMS, &b->ExLeadWireOhms)) {
            ChnMessage(this, T("TEXT_DLG_LEADWIRE_UNDEF"));
            return 0;
        }
        if (b->ExLeadWireOhms < 0.0f) {
            ChnMessage(this, F("TEXT_BADLEADWIREOHMS", 0.0));
            return 0;
        }
    }
    const int target = Combo(this, IDC_SHUNTACROSS)->GetCurSel();
    if (target < 0) {
        ChnMessage(this, T("TEXT_DLG_SHUNTACROSS_UNSEL"));
        return 0;
    }
    b->ShuntTarget = target;
    // The excitation current check uses the values just stored. If it fails, ReadAll returns 0 and
    // the dialog stays open.
    if (!ChkHlssBridgeExcitCurrent(m_hWnd, m_pChan, b->Excitation, b->BridgeType, b->BridgeResist)) return 0;
    // The stored ohms are zeroed only after every check has passed, so a refused OK keeps the
    // earlier value.
    if (!b->DoLeadWireCorr) b->ExLeadWireOhms = 0.0f;
    return 1;
}

void CDlgSmartBridgeCfg::OnOK() {
    if (ReadAll()) EndDialog(IDOK);
}
void CDlgSmartBridgeCfg::OnLeadwireHelp() { ChnHelp(this, 1676); }
void CDlgSmartBridgeCfg::OnHardware() { ShowHardware(this, m_pChan, "TEXT_DLG_SMB_NO_MODULE"); }
void CDlgSmartBridgeCfg::OnHelp() { ChnHelp(this, 1677); }

// ---------------------------------------------------------------------------------
// Smart isolated thermocouple (486)

BEGIN_MESSAGE_MAP(CDlgSmartTCCfg, CDlgCommon)
ON_BN_CLICKED(IDC_SMART_HARDWARE, OnHardware)
ON_BN_CLICKED(IDC_HELPBTN, OnHelp)
END_MESSAGE_MAP()

CDlgSmartTCCfg::CDlgSmartTCCfg(CWnd *parent, _genchan *channel, int *fsChanged)
    : CDlgCommon(IDD_SMARTTCCFG, parent), m_pChan(channel), m_pHlss(static_cast<_hlssxdcr *>(channel->XdcrRec)),
      m_pShared(channel->Shared), m_pParms(static_cast<_smarttcparms *>(m_pHlss->SmartParms)),
      m_pFSChanged(fsChanged) {}

BOOL CDlgSmartTCCfg::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    SetWindowText("Smart IsoTC Configuration");
    SetDlgItemText(IDC_SMART_SERIAL, SerialText(m_pHlss).c_str());
    CComboBox *types = Combo(this, IDC_HLSS_TCTYPE);
    TQemLabels names = m_pShared != nullptr ? m_pShared->TCTypeNames : nullptr;
    // Types 1 to 4 are listed with their signal limits, so row t-1 is type t: limits of -200 and
    // 1250 would give name [-200 to 1250 C]. Names come from TCTypeNames[t], so entry 0 is not
    // used.
    for (int t = 1; t <= 4; ++t) {
        float low = 0.0f, high = 0.0f;
        TCGetSigLimits(t, &low, &high);
        const char *name = names != nullptr && names[t] != nullptr ? names[t] : "";
        types->AddString(FormatString("%s [%g to %g C]", name, static_cast<double>(low), static_cast<double>(high)).c_str());
    }
    const int type = m_pParms->TCType;
    // A stored type outside 1 to 4 preselects row 0, so pressing OK turns, for example, TCType 0
    // into 1.
    types->SetCurSel(type >= 1 && type <= 4 ? type - 1 : 0);
    EnableEdits(m_pChan->CalDate[0] == '\0' ? 1 : 0);
    return TRUE;
}

void CDlgSmartTCCfg::EnableEdits(int enable) { GetDlgItem(IDC_HLSS_TCTYPE)->EnableWindow(enable); }

int CDlgSmartTCCfg::ReadAll() {
    const int row = Combo(this, IDC_HLSS_TCTYPE)->GetCurSel();
    if (row >= 0) m_pParms->TCType = row + 1;
    // Only for a calibrated channel are the full-scale values checked against the limits of the
    // type now stored. When that check reports an adjustment, the caller's flag is set to 1;
    // otherwise it is left untouched.
    if (m_pChan->CalDate[0] != '\0') {
        float low = 0.0f, high = 0.0f;
        TCGetSigLimits(m_pParms->TCType, &low, &high);
        int adjusted = 0;
        GenXdcrFSSigChk(m_hWnd, m_pChan, &m_pHlss->Gen, low, high, 5, &adjusted);
        if (adjusted && m_pFSChanged != nullptr) *m_pFSChanged = 1;
    }
    return 1;
}

void CDlgSmartTCCfg::OnOK() {
    if (ReadAll()) EndDialog(IDOK);
}
void CDlgSmartTCCfg::OnHardware() { ShowHardware(this, m_pChan, "TEXT_DLG_HLSS_NO_MODULE"); }
void CDlgSmartTCCfg::OnHelp() { ChnHelp(this, 1683); }

// ---------------------------------------------------------------------------------
// Hardware view (481)

std::string SmartModHardText(const _smartmod *m) {
    if (m == nullptr) return "";
    // The header reads, for example, SN (Code = CV), with each part bounded by its field width,
    // followed by a blank line. Then come the characterization entries and then the user entries,
    // each in list order.
    std::string text = Bounded(m->SerialNum, sizeof m->SerialNum) + " (Code = " +
                       Bounded(m->CodeVersion, sizeof m->CodeVersion) + ")\r\n\r\n";
    AppendEntries(&text, m->CharData);
    AppendEntries(&text, m->UserData);
    return text;
}

CDlgSmartModHardParms::CDlgSmartModHardParms(CWnd *parent, const _smartmod *module)
    : CDlgCommon(IDD_SMARTHARDPARMS, parent), m_pModule(module) {}

BOOL CDlgSmartModHardParms::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    SetDlgItemText(IDC_HLSS_HARDTEXT, SmartModHardText(m_pModule).c_str());
    return TRUE;
}
