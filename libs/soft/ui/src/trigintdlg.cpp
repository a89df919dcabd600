// The interactive trigger: a logical output that follows one of the eight triggers the
// user raises during a run, optionally inverted, at the rate of any input.
#include <stdio.h>

#include "format.h"
#include "qemutlui.h"
#include "softdlg.h"

namespace {

// Control IDs of the two trigger fields; the template rows and the dialog's handlers must use the
// same values.
enum : int {
    IDC_TI_INDEX = 21530,
    IDC_TI_INVERT = 21531,
};

const AfxDlgItem kTrigInt[] = {
    SFT_COMMON_ROWS("Input Channel ID  Sample Rate"),
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Trigger Control"},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Trigger Index = ", 0, 0, 0, 0, 8},
    {IDC_TI_INDEX, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 8},
    {IDC_TI_INVERT, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Invert Trigger", 0, 0, 0, 0, 9},
    SFT_BUTTONS,
};
// The 512 here is the template ID the dialog constructor passes to its base, so the two must
// match.
const AfxDlgTemplate kTemplates[] = {
    {512, "Interactive Trigger Computed Channel", 300, 0, "Helv", 8, kTrigInt, sizeof kTrigInt / sizeof kTrigInt[0]},
};
// The lambda runs once while this file's statics are initialized, registering the templates
// without any explicit call; the bool is never read.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

class CDlgTrigInt : public CDlgGenSoft {
public:
    // The cast assumes item->Parms points at a _trig_int; every trigger field this dialog edits is
    // read from and written to it.
    CDlgTrigInt(CWnd *parent, _gensoft *item)
        : CDlgGenSoft(512, parent, item, 1), m_pParms(static_cast<_trig_int *>(item->Parms)) {
        m_HelpContext = 1802;
    }
    void DoDataExchange(CDataExchange *dx) override {
        CDlgGenSoft::DoDataExchange(dx);
        DDX_Control(dx, IDC_SOFT_INPUT, m_Input);
    }
    BOOL OnInitDialog() override {
        if (!CDlgGenSoft::OnInitDialog())
            return FALSE;
        ::CenterWindow(m_hWnd);
        // At most one character can be typed into the index edit.
        static_cast<CEdit *>(GetDlgItem(IDC_TI_INDEX))->LimitText(1);
        FillInputList();
        SetDlgItemText(IDC_TI_INDEX, FormatString("%hu", m_pParms->TrigIndex).c_str());
        CheckDlgButton(IDC_TI_INVERT, m_pParms->TrigInvert ? BST_CHECKED : BST_UNCHECKED);
        return TRUE;
    }
    // Steps stop at the first failure and return 0, so fields written before it, such as TrigIndex
    // or TrigInvert, stay changed in the record; 1 means every check passed.
    int CheckAndSave() override {
        if (!CheckCommonFields())
            return 0;
        if (!QemReadNumber(this, IDC_TI_INDEX, 15, "%hu", &m_pParms->TrigIndex)) {
            SftMessage(this, SftString(93));
            return 0;
        }
        m_pParms->TrigInvert = IsDlgButtonChecked(IDC_TI_INVERT) == BST_CHECKED ? 1 : 0;
        if (!SftTakeInput(this, m_pItem))
            return 0;
        // The rate is set only after SftTakeInput has stored the chosen input, and before
        // TRIG_INTVerify checks the item.
        TRIG_INTSetRate(m_pItem, nullptr, 0);
        if (!TRIG_INTVerify(m_pItem, m_hWnd))
            return 0;
        SftWarnUndefinedInputs(this, m_pItem);
        return 1;
    }
    void FillInputList() override { SftFillInputCombo(m_Input, m_pItem, {SftAnyType}); }

private:
    _trig_int *m_pParms;
    CComboBox m_Input;
};

} // namespace

QEM_CAPI int32_t TRIG_INTConfig(_gensoft *item, CWnd *parent) {
    CDlgTrigInt dlg(parent, item);
    return SftRunConfig(dlg, item, TrigIntSpecText);
}
