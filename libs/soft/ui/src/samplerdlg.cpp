// The down and up samplers: one dialog, its caption and factor message by the direction
// the record was made with; the output takes everything but its rate from its input.
#include <stdio.h>

#include "format.h"
#include "qemids.h"
#include "qemlookup.h"
#include "qemutlui.h"
#include "softdlg.h"

namespace {

// A single template, 502, serves both the down and the up sampler. The record's IsUp decides the
// caption at init and, at save, the factor message and the inherit, verify and rate calls. Save
// order is node and ID, a factor that must parse and exceed 1, input, inherited properties,
// description, verify, the undefined-input warning, and finally GenericSetDecRate, whose result
// becomes the dialog's result.
const AfxDlgItem kSampler[] = {
    SFT_VARIANT_ROWS,
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Factor", 0, 0, 0, 0, 5},
    {IDC_SOFT_PARM, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 5},
    SFT_INHERIT_NOTE_ROWS(6),
    SFT_BUTTONS,
};
const AfxDlgTemplate kTemplates[] = {
    {502, "Down Sampler Computed Channel", 340, 0, "Helv", 8, kSampler, sizeof kSampler / sizeof kSampler[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

class CDlgSampler : public CDlgGenSoftVariant {
public:
    CDlgSampler(CWnd *parent, _gensoft *item)
        : CDlgGenSoftVariant(502, parent, item, 1793), m_pParms(static_cast<_sampler *>(item->Parms)) {}
    void DoDataExchange(CDataExchange *dx) override {
        CDlgGenSoftVariant::DoDataExchange(dx);
        DDX_Control(dx, IDC_SOFT_INPUT, m_Input);
    }
    BOOL OnInitDialog() override {
        if (!CDlgGenSoftVariant::OnInitDialog())
            return FALSE;
        // The template carries only the down caption, so an up record has its caption replaced
        // here.
        SetWindowText(up() ? "Up Sampler Computed Channel" : "Down Sampler Computed Channel");
        static_cast<CEdit *>(GetDlgItem(IDC_SOFT_PARM))->LimitText(15);
        FillInputList();
        SetDlgItemText(IDC_SOFT_PARM, FormatString("%ld", static_cast<long>(m_pParms->Factor)).c_str());
        return TRUE;
    }
    int CheckAndSave() override {
        if (!CheckNodeAndID())
            return 0;
        // Reads at most 15 characters as %ld; text that does not parse shows message 94.
        if (!QemReadNumber(this, IDC_SOFT_PARM, 15, "%ld", &m_pParms->Factor)) {
            SftMessage(this, SftString(94));
            return 0;
        }
        // A factor of 0, 1 or -5 is rejected and 2 is accepted; an up record shows message 96, a
        // down record 95.
        if (m_pParms->Factor <= 1) {
            SftMessage(this, SftString(up() ? 96 : 95));
            return 0;
        }
        if (!SftTakeInput(this, m_pItem))
            return 0;
        // Inheritance runs after the input is taken, because the output copies its properties from
        // that input.
        if (up())
            USAMPLESetInherit(m_pItem);
        else
            DSAMPLESetInherit(m_pItem);
        // SftItemText caps the text at 63 characters, and snprintf also bounds it by the
        // Description field's size.
        snprintf(m_pItem->Description, sizeof m_pItem->Description, "%s", SftItemText(this, IDC_SOFT_DESC, 63).c_str());
        ValidString(m_pItem->Description, 0);
        if (!(up() ? USAMPLEVerify(m_pItem, m_hWnd) : DSAMPLEVerify(m_pItem, m_hWnd)))
            return 0;
        SftWarnUndefinedInputs(this, m_pItem);
        // The save result is whatever GenericSetDecRate returns, given the direction and factor,
        // not a fixed 1.
        return GenericSetDecRate(m_pItem, m_pParms->IsUp, m_pParms->Factor, m_hWnd, 1);
    }
    void FillInputList() override { SftFillInputCombo(m_Input, m_pItem, {SftAnyType}); }
    void OnSelChangeInput() {
        // A newly chosen input refreshes the description from the shared data.
        SftDescribeFromInput(this, m_pShared);
    }

private:
    bool up() const { return m_pParms->IsUp != 0; }
    _sampler *m_pParms;
    CComboBox m_Input;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDlgSampler, CDlgGenSoftVariant)
ON_CBN_SELCHANGE(IDC_SOFT_INPUT, OnSelChangeInput)
END_MESSAGE_MAP()

} // namespace

// The body both samplers' entries run.
QEM_CAPI int32_t SamplerConfig(_gensoft *item, CWnd *parent) {
    CDlgSampler dlg(parent, item);
    return SftRunConfig(dlg, item, SamplerSpecText);
}
// Both entries run the same body; the direction comes from the record's IsUp, not from which entry
// was called.
QEM_CAPI int32_t DSAMPLEConfig(_gensoft *item, CWnd *parent) { return SamplerConfig(item, parent); }
QEM_CAPI int32_t USAMPLEConfig(_gensoft *item, CWnd *parent) { return SamplerConfig(item, parent); }
