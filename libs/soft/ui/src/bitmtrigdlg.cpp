// The bitmap trigger: a logical output that tests the bits of an 8-bit bitmap input
// against a mask.
#include <stdio.h>

#include "qemlabels.h"
#include "qemutlui.h"
#include "softdlg.h"

namespace {

// Controls of dialog template 524, which the constructor below opens. The mode list, the hex mask
// edit and the invert box sit after the shared rows.
const AfxDlgItem kBitmTrig[] = {
    SFT_COMMON_ROWS("Input Channel ID with Sample Rate"),
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Bitmap Check Mode", 0, 0, 0, 0, 10},
    {IDC_SOFT_MODE, AfxCtl::ComboBox, kSftList, "", 0, 0, 0, 0, 10},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Bit Mask (Hex) = 0x", 0, 0, 0, 0, 11},
    {IDC_SOFT_MASK, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 11},
    {IDC_SOFT_INVERT, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Invert Output Logic", 0, 0, 0, 0, 12},
    SFT_BUTTONS,
};
const AfxDlgTemplate kTemplates[] = {
    {524, "Bitmap Trigger Computed Channel", 300, 0, "Helv", 8, kBitmTrig, sizeof kBitmTrig / sizeof kBitmTrig[0]},
};
// This runs once during static initialisation, so template 524 is registered before any
// BITMTRIGConfig call builds the dialog.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Input filter for the channel list: it admits only bitmap inputs whose data type value is 264.
// The other arguments are ignored.
bool bitmapBytes(int32_t type, int32_t, int32_t bitmap, int32_t) { return bitmap != 0 && type == 264; }

class CDlgBitmTrig : public CDlgGenSoft {
public:
    // Parms is taken to be the bitmap trigger's parameter block. The four controls are allocated
    // here, bound by DoDataExchange and freed by the destructor.
    CDlgBitmTrig(CWnd *parent, _gensoft *item)
        : CDlgGenSoft(524, parent, item, 1), m_pParms(static_cast<_bitmtrig *>(item->Parms)) {
        m_HelpContext = 1925;
        m_pInput = new CComboBox;
        m_pMode = new CComboBox;
        m_pMask = new CEdit;
        m_pInvert = new CButton;
    }
    ~CDlgBitmTrig() override {
        delete m_pInput;
        delete m_pMode;
        delete m_pMask;
        delete m_pInvert;
    }
    void DoDataExchange(CDataExchange *dx) override {
        CDlgGenSoft::DoDataExchange(dx);
        DDX_Control(dx, IDC_SOFT_INPUT, *m_pInput);
        DDX_Control(dx, IDC_SOFT_MODE, *m_pMode);
        DDX_Control(dx, IDC_SOFT_MASK, *m_pMask);
        DDX_Control(dx, IDC_SOFT_INVERT, *m_pInvert);
    }
    BOOL OnInitDialog() override {
        if (!CDlgGenSoft::OnInitDialog())
            return FALSE;
        ::CenterWindow(m_hWnd);
        m_pMask->LimitText(15);
        FillInputList();
        TQemLabels names = QemLabelsOf(m_pShared, QEM_LBL_MaskCondNames);
        // At most two mode names are added, and the loop stops early at the first null entry.
        for (int i = 0; names != nullptr && i < 2 && names[i] != nullptr; ++i)
            m_pMode->AddString(names[i]);
        // The stored mode is 1-based, so mode 1 selects the first name. A mode of 0 gives -1,
        // which leaves nothing selected.
        m_pMode->SetCurSel(m_pParms->BitmapCheckMode - 1);
        char buf[32];
        // The mask is written as upper-case hex without a prefix, because the label already ends
        // in "0x". For example, a mask of 255 shows as "FF".
        snprintf(buf, sizeof buf, "%lX", static_cast<unsigned long>(m_pParms->Mask));
        m_pMask->SetWindowText(buf);
        m_pInvert->SetCheck(m_pParms->Invert ? 1 : 0);
        return TRUE;
    }
    int CheckAndSave() override {
        if (!CheckCommonFields())
            return 0;
        if (!SftTakeInput(this, m_pItem))
            return 0;
        // The mode and invert flag are written before the mask is read, so a mask that fails to
        // read leaves them already updated in the record. When no mode is selected, -1 + 1 stores
        // 0.
        m_pParms->BitmapCheckMode = static_cast<int16_t>(m_pMode->GetCurSel() + 1);
        m_pParms->Invert = m_pInvert->GetCheck() ? 1 : 0;
        if (!QemReadNumber(this, IDC_SOFT_MASK, 16, "%lx", &m_pParms->Mask)) {
            SftMessage(this, SftString(kSftMaskUndefined));
            return 0;
        }
        // The rate is set from the inputs before the type's own check runs.
        BITMTRIGSetRate(m_pItem, m_hWnd, 1);
        if (!BITMTRIGVerify(m_pItem, m_hWnd))
            return 0;
        SftWarnUndefinedInputs(this, m_pItem);
        return 1;
    }
    void FillInputList() override { SftFillInputCombo(*m_pInput, m_pItem, {bitmapBytes}); }

private:
    _bitmtrig *m_pParms;
    CComboBox *m_pInput = nullptr;
    CComboBox *m_pMode = nullptr;
    CEdit *m_pMask = nullptr;
    CButton *m_pInvert = nullptr;
};

} // namespace

QEM_CAPI int32_t BITMTRIGConfig(_gensoft *item, CWnd *parent) {
    CDlgBitmTrig dlg(parent, item);
    return SftRunConfig(dlg, item, BitmTrigSpecText);
}
