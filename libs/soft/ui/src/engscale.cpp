// The engineering scaler: an integer input carried as a float in engineering units,
// its measurement type, units and full scale taken from the input.
#include <string.h>

#include "qemids.h"
#include "qemlookup.h"
#include "qemutlui.h"
#include "softdlg.h"

namespace {

const AfxDlgItem kEngScale[] = {
    SFT_VARIANT_ROWS,
    // One note, in lines that the dialog's width shows whole.
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Note : Measurement Type and Units, and Full Scale values are", 0, 0, 0, 0, 5},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "inherited from the selected input channel. The Description is", 0, 0, 0, 0,
     6},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "initialized on selection of the input channel.", 0, 0, 0, 0, 7},
    SFT_BUTTONS,
};
const AfxDlgTemplate kTemplates[] = {
    {513, "Engineering Scaler Computed Channel", 330, 0, "Helv", 8, kEngScale, sizeof kEngScale / sizeof kEngScale[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Input filter: it rejects logical inputs and admits only the six data type values listed.
bool integerOnly(int32_t type, int32_t logical, int32_t, int32_t) {
    if (logical)
        return false;
    for (int32_t t : {776, 784, 800, 264, 272, 288})
        if (t == type)
            return true;
    return false;
}

class CDlgEngScale : public CDlgGenSoftVariant {
public:
    CDlgEngScale(CWnd *parent, _gensoft *item) : CDlgGenSoftVariant(513, parent, item, 1920) {
        m_pInput = new CComboBox;
    }
    ~CDlgEngScale() override { delete m_pInput; }
    void DoDataExchange(CDataExchange *dx) override {
        CDlgGenSoftVariant::DoDataExchange(dx);
        DDX_Control(dx, IDC_SOFT_INPUT, *m_pInput);
    }
    BOOL OnInitDialog() override {
        if (!CDlgGenSoftVariant::OnInitDialog())
            return FALSE;
        FillInputList();
        return TRUE;
    }
    // Only the first word of the selected text is used as the channel ID, so "ENG1 100 Hz" gives
    // "ENG1". The description changes only when that ID has one.
    void OnSelChangeInput() {
        std::string text = SftItemText(this, IDC_SOFT_INPUT, 32);
        text = text.substr(0, text.find_first_of(" \t"));
        char *desc = nullptr;
        if (!text.empty() && GetChanDesc(text.c_str(), m_pShared, &desc) && desc != nullptr)
            m_pDesc->SetWindowText(desc);
    }
    int CheckAndSave() override {
        if (!CheckNodeAndID())
            return 0;
        if (!SftTakeInput(this, m_pItem))
            return 0;
        // The description is written after the inherit step, so the dialog's text is what the
        // record keeps.
        ENGSCALESetInherit(m_pItem);
        snprintf(m_pItem->Description, sizeof m_pItem->Description, "%s",
                 SftItemText(this, IDC_SOFT_DESC, 63).c_str());
        if (!ENGSCALEVerify(m_pItem, m_hWnd))
            return 0;
        SftWarnUndefinedInputs(this, m_pItem);
        // The rate is set only after the check has passed, and its result is ignored.
        ENGSCALESetRate(m_pItem, m_hWnd, 1);
        return 1;
    }
    void FillInputList() override { SftFillInputCombo(*m_pInput, m_pItem, {integerOnly}); }

private:
    CComboBox *m_pInput = nullptr;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDlgEngScale, CDlgGenSoftVariant)
ON_CBN_SELCHANGE(IDC_SOFT_INPUT, OnSelChangeInput)
END_MESSAGE_MAP()

} // namespace

QEM_CAPI int32_t ENGSCALEConfig(_gensoft *item, CWnd *parent) {
    CDlgEngScale dlg(parent, item);
    return SftRunConfig(dlg, item, EngScaleSpecText);
}
