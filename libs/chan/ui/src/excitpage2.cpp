// Page 2 of the types that excite their transducer (bridge, low level): the controls of
// the excitation and bridge settings, and the steps the two pages read them in.
#include <utility>

#include "chandlg.h"
#include "kivparms.h"
#include "qemutlui.h"

// The back and page-2 flags belong to the caller, which uses them to decide which page to open
// next.
CDlgExcitationPage2::CDlgExcitationPage2(UINT templateId, CWnd *parent, _genchan *channel, void *record, int *back,
                                         int *page2, int ctlSet, bool controls, const ChanExcitationFields &fields)
    : CDlgChanPage2(templateId, parent, channel, record, ctlSet), m_Fields(fields), m_pBack(back), m_pPage2(page2) {
    // With controls false, none of the seven excitation and bridge controls is created.
    // DoDataExchange takes a null m_pExcitation as that case.
    if (!controls) return;
    m_pExcitation = new CComboBox;
    m_pPropExcit = new CButton;
    m_pBridgeType = new CComboBox;
    m_pResistance = new CEdit;
    m_pLeadwire = new CButton;
    m_pLeadwireOhms = new CEdit;
    m_pShuntAcross = new CComboBox;
}

CDlgExcitationPage2::~CDlgExcitationPage2() {
    delete m_pExcitation;
    delete m_pPropExcit;
    delete m_pBridgeType;
    delete m_pResistance;
    delete m_pLeadwire;
    delete m_pLeadwireOhms;
    delete m_pShuntAcross;
}

void CDlgExcitationPage2::DoDataExchange(CDataExchange *dx) {
    CDlgChanPage2::DoDataExchange(dx);
    if (m_pExcitation == nullptr) return;
    // Each control id is paired with its object so a single loop binds all seven.
    const std::pair<int, CWnd *> controls[] = {
        {IDC_EXCITATION, m_pExcitation}, {IDC_PROPEXCIT, m_pPropExcit},     {IDC_BRIDGETYPE, m_pBridgeType},
        {IDC_BRIDGERES, m_pResistance},  {IDC_LEADWIRE, m_pLeadwire},       {IDC_LEADWIREOHMS, m_pLeadwireOhms},
        {IDC_SHUNTACROSS, m_pShuntAcross},
    };
    for (const auto &[id, control] : controls) DDX_Control(dx, id, *control);
}

void CDlgExcitationPage2::ShowNA(int id) { SetDlgItemText(id, "n/a"); }

void CDlgExcitationPage2::InitBridgeTypes() {
    // Null names still get an empty row, so a row index always equals the bridge type number in
    // the record. That is why the stored type can be passed straight to SetCurSel.
    for (const char *name : RC_BridgeType) m_pBridgeType->AddString(name != nullptr ? name : "");
    m_pBridgeType->SetCurSel(*m_Fields.bridgeType);
}

void CDlgExcitationPage2::InitLeadwire() {
    // With leadwire off, the ohms field shows "n/a" and is disabled instead of showing a value.
    if (*m_Fields.leadwire) {
        m_pLeadwire->SetCheck(BST_CHECKED);
        m_pLeadwireOhms->SetWindowText(FloatText(*m_Fields.leadwireOhms).c_str());
    } else {
        m_pLeadwire->SetCheck(BST_UNCHECKED);
        ShowNA(IDC_LEADWIREOHMS);
        m_pLeadwireOhms->EnableWindow(FALSE);
    }
}

void CDlgExcitationPage2::OnLeadwireCheck() {
    // The typed ohms text is parsed into the record before the field is toggled. Turning the box
    // off replaces the text with "n/a", and turning it on again shows the last value kept.
    QemPeekNumber(this, IDC_LEADWIREOHMS, 15, "%f", m_Fields.leadwireOhms);
    if (m_pLeadwire->GetCheck() == BST_CHECKED) {
        m_pLeadwireOhms->EnableWindow(TRUE);
        m_pLeadwireOhms->SetWindowText(FloatText(*m_Fields.leadwireOhms).c_str());
    } else {
        m_pLeadwireOhms->EnableWindow(FALSE);
        ShowNA(IDC_LEADWIREOHMS);
    }
}

void CDlgExcitationPage2::OnPage1() {
    // The page must validate first. Then the page-2 flag is cleared and the back flag is set, so
    // the caller reopens page 1 rather than finishing.
    if (!ValidatePage()) return;
    if (m_pPage2 != nullptr) *m_pPage2 = 0;
    if (m_pBack != nullptr) *m_pBack = 1;
    EndDialog(IDOK);
}

// volts turns the selected excitation row into a voltage. With no selection (row -1), a message is
// shown and the record is left unchanged.
bool CDlgExcitationPage2::ReadExcitation(float (*volts)(int row)) {
    const int excit = m_pExcitation->GetCurSel();
    if (excit < 0) {
        ChnMessage(this, T("TEXT_DLG_EXCIT_UNDEF"));
        return false;
    }
    *m_Fields.excitation = volts(excit);
    *m_Fields.proportional = m_pPropExcit->GetCheck() == BST_CHECKED;
    return true;
}

bool CDlgExcitationPage2::ReadBridgeType() {
    const int type = m_pBridgeType->GetCurSel();
    if (type < 0) {
        ChnMessage(this, T("TEXT_DLG_BRIDGETYPE_UNSEL"));
        return false;
    }
    *m_Fields.bridgeType = type;
    return true;
}

bool CDlgExcitationPage2::ReadResistance() {
    float *r = m_Fields.resistance;
    // Fails if the text does not parse or lies outside 100 to 10000 ohms inclusive: 350 passes,
    // while 50 or 12000 fail. The value is read into the record before the range test, so a
    // rejected value may already be stored there.
    if (!ChnReadFloat(this, IDC_BRIDGERES, r) || *r < 100.0f || *r > 10000.0f) {
        ChnMessage(this, F("TEXT_BADBRIDGERESIST", 100.0, 10000.0));
        return false;
    }
    return true;
}

bool CDlgExcitationPage2::ReadLeadwire() {
    *m_Fields.leadwire = m_pLeadwire->GetCheck() == BST_CHECKED;
    // When leadwire is off, the ohms field holds "n/a" and is not parsed.
    if (!*m_Fields.leadwire) return true;
    if (!ChnReadFloat(this, IDC_LEADWIREOHMS, m_Fields.leadwireOhms)) {
        ChnMessage(this, T("TEXT_DLG_LEADWIRE_UNDEF"));
        return false;
    }
    // Zero ohms is accepted; only negative values are rejected.
    if (*m_Fields.leadwireOhms < 0.0f) {
        ChnMessage(this, F("TEXT_BADLEADWIREOHMS", 0.0));
        return false;
    }
    return true;
}

bool CDlgExcitationPage2::ReadShuntTarget() {
    const int across = m_pShuntAcross->GetCurSel();
    if (across < 0) {
        ChnMessage(this, T("TEXT_DLG_SHUNTACROSS_UNSEL"));
        return false;
    }
    *m_Fields.shuntTarget = across;
    return true;
}

void CDlgExcitationPage2::ClearUnusedBridge() {
    // Bridge type 0 has no bridge, so the resistance and leadwire are cleared.
    if (*m_Fields.bridgeType == 0) {
        *m_Fields.resistance = 0.0f;
        *m_Fields.leadwire = 0;
    }
    // This runs after the bridge-type reset, so type 0 also clears the ohms. Any record with
    // leadwire off keeps 0 ohms rather than an old value.
    if (!*m_Fields.leadwire) *m_Fields.leadwireOhms = 0.0f;
}
