// The sample integrator: the scaled sum of one input from an initial value, summed only
// while a logical trigger is true, reset by that trigger, or reset when it exceeds a value.
// The options tie each other: the exceed reset stands alone, and summing while true
// with the triggered reset resets only after a true-false edge.
#include <stdio.h>
#include <string.h>

#include "format.h"
#include "qemids.h"
#include "qemlabels.h"
#include "qemlookup.h"
#include "qemutlui.h"
#include "softdlg.h"

namespace {

// Control IDs used by this dialog's template and handlers; the same values are reused for the
// matching controls in the other dialogs here.
enum : int {
    IDC_SM_RESET = 21012,
    IDC_SM_TRIG = 21014,
    IDC_SM_EXCEEDVALUE = 21035,
    IDC_SM_SUMTRUE = 21510,
    IDC_SM_INITIAL = 21511,
    IDC_SM_EXCEED = 21512,
    IDC_SM_DOUBLE = 21030,
};

// Rows of the sample integrator dialog; the exceed value edit sits with its checkbox, and the note
// row marks the integration parameters that apply only to 32-bit float inputs.
const AfxDlgItem kSumer[] = {
    SFT_COMMON_ROWS("Input Channel ID with Sample Rate"),
    SFT_FULLSCALE_ROWS,
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Trigger / Reset Options"},
    {IDC_SM_SUMTRUE, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Integrate Only When TRUE", 0, 0, 0, 0, 10},
    {IDC_SM_RESET, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Enable Triggered Reset ", 0, 0, 0, 0, 11},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Channel", 0, 0, 0, 0, 12},
    {IDC_SM_TRIG, AfxCtl::ComboBox, kSftList, "", 0, 0, 0, 0, 12},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Reset Mode", 0, 0, 0, 0, 13},
    {IDC_SOFT_MODE, AfxCtl::ComboBox, kSftList, "", 0, 0, 0, 0, 13},
    {IDC_SM_EXCEED, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Reset on Sum Exceeds", 0, 0, 0, 0, 14},
    {IDC_SM_EXCEEDVALUE, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 14},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Integration Parameters (***)"},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Initial Value", 0, 0, 0, 0, 15},
    {IDC_SM_INITIAL, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 15},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Scale Factor", 0, 0, 0, 0, 16},
    {IDC_SOFT_PARM, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 16},
    {IDC_SM_DOUBLE, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Use 64 Bit Float for Sum", 0, 0, 0, 0, 17},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "(*** Note : Applicable only to 32 Bit Float Input Channels!)", 0, 0, 0,
     0, 18},
    SFT_BUTTONS,
};
// Registered under 509, the same template ID the constructor hands to CDlgGenSoft.
const AfxDlgTemplate kTemplates[] = {
    {509, "Sample Integrator Computed Channel", 320, 0, "Helv", 8, kSumer, sizeof kSumer / sizeof kSumer[0]},
};
// Runs once during static initialization of this file, so the template exists before SUMERConfig
// can build the dialog.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Non-logical channels of the data types the sum is kept for.
bool summable(int32_t type, int32_t logical, int32_t, int32_t) {
    // Filter for the input combo: accepts only non-logical channels of type 32, 288 or 800; the
    // last two parameters are ignored.
    return logical == 0 && (type == 32 || type == 288 || type == 800);
}

// Edits the _sumer parameters of one computed channel record; controls are loaded from the record
// in OnInitDialog and written back only in CheckAndSave.
class CDlgSumer : public CDlgGenSoft {
public:
    // m_pParms aliases item->Parms, so every edit goes straight into the caller's record.
    CDlgSumer(CWnd *parent, _gensoft *item)
        : CDlgGenSoft(509, parent, item, 0), m_pParms(static_cast<_sumer *>(item->Parms)) {
        m_HelpContext = 1798;
    }
    void DoDataExchange(CDataExchange *dx) override {
        CDlgGenSoft::DoDataExchange(dx);
        DDX_Control(dx, IDC_SOFT_INPUT, m_Input);
        DDX_Control(dx, IDC_SM_TRIG, m_Trig);
        DDX_Control(dx, IDC_SOFT_MODE, m_Cond);
    }
    BOOL OnInitDialog() override {
        if (!CDlgGenSoft::OnInitDialog())
            return FALSE;
        ::CenterWindow(m_hWnd);
        // Text limits match the widths used when reading back: 15 for the numbers, 31 for the
        // exceed value string.
        limit(IDC_SM_INITIAL, 15);
        limit(IDC_SOFT_PARM, 15);
        limit(IDC_SM_EXCEEDVALUE, 31);
        FillInputList();
        SetDlgItemText(IDC_SM_INITIAL, FormatString("%g", m_pParms->InitialValue).c_str());
        SetDlgItemText(IDC_SOFT_PARM, FormatString("%g", m_pParms->ScaleFactor).c_str());
        // The condition list is filled before the trigger list so both combos are ready before
        // their enabled state is set below.
        SftFillCondList(m_Cond, m_pShared, m_pParms->TrigCond);
        FillTriggerList();
        CheckDlgButton(IDC_SM_RESET, m_pParms->ResetEnable ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(IDC_SM_EXCEED, m_pParms->ResetOnSumExceed ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(IDC_SM_SUMTRUE, m_pParms->SumOnTrigTrue ? BST_CHECKED : BST_UNCHECKED);
        // The trigger channel is needed by either option, while the reset mode matters only to the
        // triggered reset; e.g. SumOnTrigTrue alone enables the channel but leaves the mode
        // disabled.
        GetDlgItem(IDC_SM_TRIG)->EnableWindow(m_pParms->ResetEnable || m_pParms->SumOnTrigTrue);
        GetDlgItem(IDC_SOFT_MODE)->EnableWindow(m_pParms->ResetEnable != 0);
        // SumExceedValue is a string, shown only when its option is on; otherwise the edit stays
        // empty and disabled.
        if (m_pParms->ResetOnSumExceed)
            SetDlgItemText(IDC_SM_EXCEEDVALUE, m_pParms->SumExceedValue);
        else
            GetDlgItem(IDC_SM_EXCEEDVALUE)->EnableWindow(FALSE);
        CheckDlgButton(IDC_SM_DOUBLE, m_pParms->DoDoubleSum ? BST_CHECKED : BST_UNCHECKED);
        return TRUE;
    }
    // Called on clicks of either trigger option box to keep the combos consistent with the two
    // checkboxes.
    virtual void UpdateResetControls() {
        const bool sum = IsDlgButtonChecked(IDC_SM_SUMTRUE) == BST_CHECKED;
        const bool reset = IsDlgButtonChecked(IDC_SM_RESET) == BST_CHECKED;
        // With neither option on, the trigger selection is cleared, so a disabled combo cannot
        // carry a stale channel into CheckAndSave.
        if (!sum && !reset)
            m_Trig.SetCurSel(-1);
        GetDlgItem(IDC_SM_TRIG)->EnableWindow(sum || reset);
        GetDlgItem(IDC_SOFT_MODE)->EnableWindow(reset);
    }
    // Validates and stores in a fixed order, returning 0 at the first failure so later fields are
    // not taken; returns 1 when the record may be kept.
    int CheckAndSave() override {
        if (!CheckCommonFields())
            return 0;
        if (!SftTakeInput(this, m_pItem))
            return 0;
        if (!QemReadNumber(this, IDC_SM_INITIAL, 15, "%g", &m_pParms->InitialValue)) {
            SftMessage(this, SftString(78));
            return 0;
        }
        if (!QemReadNumber(this, IDC_SOFT_PARM, 15, "%g", &m_pParms->ScaleFactor)) {
            SftMessage(this, SftString(99));
            return 0;
        }
        // Trigger channel and condition are taken whatever the option boxes say; the flags stored
        // next decide whether they are used.
        SftTakeTrigger(this, m_Cond, m_Trig, IDC_SM_TRIG, &m_pParms->TrigCond, m_pParms->TrigChan, sizeof m_pParms->TrigChan);
        m_pParms->ResetEnable = IsDlgButtonChecked(IDC_SM_RESET) == BST_CHECKED ? 1 : 0;
        m_pParms->SumOnTrigTrue = IsDlgButtonChecked(IDC_SM_SUMTRUE) == BST_CHECKED ? 1 : 0;
        // The exceed value is stored as text first and checked afterwards against the input's data
        // type.
        if (IsDlgButtonChecked(IDC_SM_EXCEED) == BST_CHECKED) {
            m_pParms->ResetOnSumExceed = 1;
            snprintf(m_pParms->SumExceedValue, sizeof m_pParms->SumExceedValue, "%s",
                     SftItemText(this, IDC_SM_EXCEEDVALUE, 31).c_str());
            // The device takes one decimal number its sum can reach; the check before a
            // test would refuse anything else.
            int32_t type = 0;
            // type stays 0 when GetChanDataType does not set it; the check then runs with that
            // value.
            GetChanDataType(m_pItem->InputChIDs[0], m_pShared, &type);
            if (!SumerExceedValueReads(m_pParms->SumExceedValue, type)) {
                SftMessage(this, SftString(79));
                return 0;
            }
        } else {
            m_pParms->ResetOnSumExceed = 0;
        }
        m_pParms->DoDoubleSum = IsDlgButtonChecked(IDC_SM_DOUBLE) == BST_CHECKED ? 1 : 0;
        // Cross-field verification runs only after every field is stored, since it reads the
        // record, not the controls.
        if (!SUMERVerifyDialog(m_pItem, m_hWnd))
            return 0;
        SftWarnUndefinedInputs(this, m_pItem);
        // A failed rate computation only warns; the dialog still returns 1.
        if (!SUMERSetRate(m_pItem, nullptr, 0))
            SftMessage(this, SftFormat(4, m_pItem->IDs[0]), kSftWarnCaption);
        return 1;
    }
    // Input combo lists only the channels that summable accepts.
    void FillInputList() override { SftFillInputCombo(m_Input, m_pItem, {summable}); }
    virtual void FillTriggerList() { SftFillTriggerList(m_Trig, m_pItem, m_pParms->TrigChan); }
    // Only a real node change clears the stored trigger channel and refills the list; reselecting
    // the same node keeps the current trigger.
    void OnSelChangeNetNode() {
        const std::string before = m_pItem->NodeName;
        CDlgGenSoft::OnSelChangeNetNode();
        if (before == m_pItem->NodeName)
            return;
        m_pParms->TrigChan[0] = '\0';
        FillTriggerList();
    }
    // Every click clears the exceed value, so turning the option back on starts from an empty
    // field.
    void OnExceed() {
        const bool on = IsDlgButtonChecked(IDC_SM_EXCEED) == BST_CHECKED;
        GetDlgItem(IDC_SM_EXCEEDVALUE)->EnableWindow(on);
        SetDlgItemText(IDC_SM_EXCEEDVALUE, "");
    }
    void OnResetControls() { UpdateResetControls(); }

private:
    // Only valid for edit controls, since the window is cast to CEdit.
    void limit(int id, int n) { static_cast<CEdit *>(GetDlgItem(id))->LimitText(n); }
    _sumer *m_pParms;
    CComboBox m_Input, m_Trig, m_Cond;
    DECLARE_MESSAGE_MAP()
};

// Both trigger option boxes route to the same handler, which rereads both states.
BEGIN_MESSAGE_MAP(CDlgSumer, CDlgGenSoft)
ON_CBN_SELCHANGE(IDC_SOFT_NODE, OnSelChangeNetNode)
ON_BN_CLICKED(IDC_SM_SUMTRUE, OnResetControls)
ON_BN_CLICKED(IDC_SM_RESET, OnResetControls)
ON_BN_CLICKED(IDC_SM_EXCEED, OnExceed)
END_MESSAGE_MAP()

} // namespace

// The dialog lives on the stack for the length of SftRunConfig, whose result is returned as is.
QEM_CAPI int32_t SUMERConfig(_gensoft *item, CWnd *parent) {
    CDlgSumer dlg(parent, item);
    return SftRunConfig(dlg, item, SumerSpecText);
}
