// The timed trigger: a logical output started by a logical input's condition, after an
// optional delay and held for an optional sustain period, each with its conditional mode.
#include <stdio.h>

#include "format.h"
#include "qemlabels.h"
#include "qemutlui.h"
#include "softdlg.h"

namespace {

// IDs of the delay and sustain option boxes, their period edits and their mode combos.
enum : int {
    IDC_TT_DELAYPERIOD = 21520,
    IDC_TT_SUSTAINPERIOD = 21570,
    IDC_TT_USEDELAY = 21571,
    IDC_TT_USESUSTAIN = 21572,
    IDC_TT_DELAYMODE = 21573,
    IDC_TT_SUSTAINMODE = 21574,
};

// Start mode row first, then the delay group and the sustain group, each with its own box, period
// and mode.
const AfxDlgItem kTimeTrig[] = {
    SFT_COMMON_ROWS("Input Channel ID with Sample Rate"),
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Trigger Start Mode", 0, 0, 0, 0, 7},
    {IDC_SOFT_MODE, AfxCtl::ComboBox, kSftList, "", 0, 0, 0, 0, 7},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Trigger Delay Setup"},
    {IDC_TT_USEDELAY, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Enable Delay Option", 0, 0, 0, 0, 8},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Period  =  ", 0, 0, 0, 0, 9},
    {IDC_TT_DELAYPERIOD, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 9},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "secs", 0, 0, 0, 0, 9},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Delay Condtional Mode", 0, 0, 0, 0, 10},
    {IDC_TT_DELAYMODE, AfxCtl::ComboBox, kSftList, "", 0, 0, 0, 0, 10},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Trigger Sustain Setup"},
    {IDC_TT_USESUSTAIN, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Enable Sustain Option", 0, 0, 0, 0, 11},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Period  =  ", 0, 0, 0, 0, 12},
    {IDC_TT_SUSTAINPERIOD, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 12},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "secs", 0, 0, 0, 0, 12},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Sustain Condtional Mode", 0, 0, 0, 0, 13},
    {IDC_TT_SUSTAINMODE, AfxCtl::ComboBox, kSftList, "", 0, 0, 0, 0, 13},
    SFT_BUTTONS,
};
// Registered as template 515 for the constructor below.
const AfxDlgTemplate kTemplates[] = {
    {515, "Timed Trigger Computed Channel", 320, 0, "Helv", 8, kTimeTrig, sizeof kTimeTrig / sizeof kTimeTrig[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Input filter: only logical channels, whatever their type.
bool logicalOnly(int32_t, int32_t logical, int32_t, int32_t) { return logical != 0; }

class CDlgTimeTrig : public CDlgGenSoft {
public:
    // m_pParms aliases item->Parms; all saved values land in the caller's record.
    CDlgTimeTrig(CWnd *parent, _gensoft *item)
        : CDlgGenSoft(515, parent, item, 1), m_pParms(static_cast<_timetrig *>(item->Parms)) {
        m_HelpContext = 1922;
    }
    void DoDataExchange(CDataExchange *dx) override {
        CDlgGenSoft::DoDataExchange(dx);
        DDX_Control(dx, IDC_SOFT_INPUT, m_Input);
        DDX_Control(dx, IDC_SOFT_MODE, m_Cond);
        DDX_Control(dx, IDC_TT_DELAYMODE, m_DelayMode);
        DDX_Control(dx, IDC_TT_SUSTAINMODE, m_SustainMode);
    }
    BOOL OnInitDialog() override {
        if (!CDlgGenSoft::OnInitDialog())
            return FALSE;
        ::CenterWindow(m_hWnd);
        // Both periods are limited to 15 characters, the width read back in CheckAndSave.
        static_cast<CEdit *>(GetDlgItem(IDC_TT_DELAYPERIOD))->LimitText(15);
        static_cast<CEdit *>(GetDlgItem(IDC_TT_SUSTAINPERIOD))->LimitText(15);
        FillInputList();
        // Stored modes are 1-based; fill selects row selected - 1, so a stored TrigCond of 2
        // selects the second name.
        fill(m_Cond, QEM_LBL_TrigCond3Names, 3, m_pParms->TrigCond);
        CheckDlgButton(IDC_TT_USEDELAY, m_pParms->UseTrigDelay ? BST_CHECKED : BST_UNCHECKED);
        SetDlgItemText(IDC_TT_DELAYPERIOD, FormatString("%g", m_pParms->DelayPeriod).c_str());
        fill(m_DelayMode, QEM_LBL_OutputCondNames, 3, m_pParms->DelayMode);
        CheckDlgButton(IDC_TT_USESUSTAIN, m_pParms->UseTrigSustain ? BST_CHECKED : BST_UNCHECKED);
        SetDlgItemText(IDC_TT_SUSTAINPERIOD, FormatString("%g", m_pParms->SustainPeriod).c_str());
        // The sustain mode list has two names, one fewer than the delay mode list.
        fill(m_SustainMode, QEM_LBL_OutputCond2Names, 2, m_pParms->SustainMode);
        // Period and mode controls follow their option box; their values are still shown when
        // disabled.
        enable(IDC_TT_DELAYPERIOD, IDC_TT_DELAYMODE, m_pParms->UseTrigDelay != 0);
        enable(IDC_TT_SUSTAINPERIOD, IDC_TT_SUSTAINMODE, m_pParms->UseTrigSustain != 0);
        return TRUE;
    }
    int CheckAndSave() override {
        if (!CheckCommonFields())
            return 0;
        if (!SftTakeInput(this, m_pItem))
            return 0;
        // Row back to a 1-based mode; with no selection GetCurSel gives -1, which stores 0.
        m_pParms->TrigCond = static_cast<int16_t>(m_Cond.GetCurSel() + 1);
        m_pParms->UseTrigDelay = IsDlgButtonChecked(IDC_TT_USEDELAY) == BST_CHECKED ? 1 : 0;
        // Periods are read even when their option is off, so a disabled field must still hold a
        // number.
        if (!QemReadNumber(this, IDC_TT_DELAYPERIOD, 15, "%g", &m_pParms->DelayPeriod)) {
            SftMessage(this, SftString(105));
            return 0;
        }
        m_pParms->DelayMode = static_cast<int16_t>(m_DelayMode.GetCurSel() + 1);
        m_pParms->UseTrigSustain = IsDlgButtonChecked(IDC_TT_USESUSTAIN) == BST_CHECKED ? 1 : 0;
        if (!QemReadNumber(this, IDC_TT_SUSTAINPERIOD, 15, "%g", &m_pParms->SustainPeriod)) {
            SftMessage(this, SftString(106));
            return 0;
        }
        m_pParms->SustainMode = static_cast<int16_t>(m_SustainMode.GetCurSel() + 1);
        // The rate is set before verification here, so TIMETRIGVerify sees the new rate.
        TIMETRIGSetRate(m_pItem, nullptr, 0);
        if (!TIMETRIGVerify(m_pItem, m_hWnd))
            return 0;
        SftWarnUndefinedInputs(this, m_pItem);
        return 1;
    }
    // Input combo lists only logical channels.
    void FillInputList() override { SftFillInputCombo(m_Input, m_pItem, {logicalOnly}); }
    // An option turned off goes back to "0" and the first mode.
    void OnDelay() { option(IDC_TT_USEDELAY, IDC_TT_DELAYPERIOD, IDC_TT_DELAYMODE, m_DelayMode); }
    void OnSustain() { option(IDC_TT_USESUSTAIN, IDC_TT_SUSTAINPERIOD, IDC_TT_SUSTAINMODE, m_SustainMode); }

private:
    // Adds at most count names, stopping early at a null table or a null entry, then selects the
    // 1-based stored mode; a stored 0 selects nothing.
    void fill(CComboBox &combo, int table, int count, int selected) {
        TQemLabels names = QemLabelsOf(m_pShared, table);
        for (int i = 0; names != nullptr && i < count && names[i] != nullptr; ++i)
            combo.AddString(names[i]);
        combo.SetCurSel(selected - 1);
    }
    // Enables or disables a period edit together with its mode combo.
    void enable(int period, int mode, bool on) {
        GetDlgItem(period)->EnableWindow(on);
        GetDlgItem(mode)->EnableWindow(on);
    }
    // Turning an option on keeps whatever period and mode were there; only turning it off resets
    // them.
    void option(int box, int period, int mode, CComboBox &modes) {
        const bool on = IsDlgButtonChecked(box) == BST_CHECKED;
        if (!on) {
            SetDlgItemText(period, "0");
            modes.SetCurSel(0);
        }
        enable(period, mode, on);
    }
    _timetrig *m_pParms;
    CComboBox m_Input, m_Cond, m_DelayMode, m_SustainMode;
    DECLARE_MESSAGE_MAP()
};

// Each option box has its own handler, each delegating to option with its own controls.
BEGIN_MESSAGE_MAP(CDlgTimeTrig, CDlgGenSoft)
ON_BN_CLICKED(IDC_TT_USEDELAY, OnDelay)
ON_BN_CLICKED(IDC_TT_USESUSTAIN, OnSustain)
END_MESSAGE_MAP()

} // namespace

// Stack dialog run by SftRunConfig with the timed trigger spec text.
QEM_CAPI int32_t TIMETRIGConfig(_gensoft *item, CWnd *parent) {
    CDlgTimeTrig dlg(parent, item);
    return SftRunConfig(dlg, item, TimeTrigSpecText);
}
