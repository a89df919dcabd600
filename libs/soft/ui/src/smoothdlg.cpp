// The smoothing filter and the time base shifter: one input whose every property the
// output takes, and one count of samples (the filter's length, the shift).
#include <stdio.h>

#include "format.h"
#include "qemids.h"
#include "qemlookup.h"
#include "qemutlui.h"
#include "softdlg.h"

namespace {

// Two templates, 505 for the smoothing filter and 504 for the time base shifter, share
// CDlgCountOfSamples. Each subclass hands that base a pointer to its int16_t count inside the
// record's Parms block: TapCount or ShiftCount. The base shows and reads that count with %hd and
// binds the input list, and each subclass sets its own save order. The smoothing filter accepts
// only non-logical float or signed 16-bit inputs. The shifter accepts any type and adds a lag or
// lead choice. Both set the rate with a null window and ignore the result.
enum : int {
    IDC_SM_COUNT = 21011,
    IDC_TB_DIRECTION = 21401,
    IDC_TB_LAG = 21402,
    IDC_TB_LEAD = 21403,
};

const AfxDlgItem kSmooth[] = {
    SFT_VARIANT_ROWS,
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Filter Length", 0, 0, 0, 0, 5},
    {IDC_SM_COUNT, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 5},
    SFT_INHERIT_NOTE_ROWS(6),
    SFT_BUTTONS,
};
// WS_GROUP on Lag starts a radio group that holds Lag and Lead, which CheckRadioButton then treats
// as one range.
const AfxDlgItem kTimeBase[] = {
    SFT_VARIANT_ROWS,
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Shift Count", 0, 0, 0, 0, 5},
    {IDC_SM_COUNT, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 5},
    {IDC_TB_DIRECTION, AfxCtl::Button, BS_GROUPBOX, "Shift Direction"},
    {IDC_TB_LAG, AfxCtl::Button, BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, "Lag", 0, 0, 0, 0, 6},
    {IDC_TB_LEAD, AfxCtl::Button, BS_AUTORADIOBUTTON | WS_TABSTOP, "Lead", 0, 0, 0, 0, 6},
    SFT_INHERIT_NOTE_ROWS(7),
    SFT_BUTTONS,
};
const AfxDlgTemplate kTemplates[] = {
    {505, "Smoothing Filter Computed Channel", 340, 0, "Helv", 8, kSmooth, sizeof kSmooth / sizeof kSmooth[0]},
    {504, "Time Base Shifter Computed Channel", 340, 0, "Helv", 8, kTimeBase, sizeof kTimeBase / sizeof kTimeBase[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Non-logical float and signed 16-bit channels.
bool smoothable(int32_t type, int32_t logical, int32_t, int32_t) { return logical == 0 && (type == 32 || type == 784); }

// The opening both dialogs share: the count edit and the input list.
class CDlgCountOfSamples : public CDlgGenSoftVariant {
public:
    // The count must point into the item's Parms block; it is dereferenced at init and written on
    // save.
    CDlgCountOfSamples(UINT templateId, CWnd *parent, _gensoft *item, DWORD helpContext, int16_t *count)
        : CDlgGenSoftVariant(templateId, parent, item, helpContext), m_pCount(count) {}
    void DoDataExchange(CDataExchange *dx) override {
        CDlgGenSoftVariant::DoDataExchange(dx);
        DDX_Control(dx, IDC_SOFT_INPUT, m_Input);
    }
    BOOL OnInitDialog() override {
        if (!CDlgGenSoftVariant::OnInitDialog())
            return FALSE;
        static_cast<CEdit *>(GetDlgItem(IDC_SM_COUNT))->LimitText(15);
        FillInputList();
        // %hd matches the int16_t count, both here and when readCount reads it.
        SetDlgItemText(IDC_SM_COUNT, FormatString("%hd", *m_pCount).c_str());
        return TRUE;
    }
    void OnSelChangeInput() { SftDescribeFromInput(this, m_pShared); }

protected:
    // The count edit into the block; the message (with its bound) when it does not read.
    bool readCount(int message, int bound) {
        // The bound is only formatted into the failure message; this code never compares the count
        // against it.
        if (QemReadNumber(this, IDC_SM_COUNT, 15, "%hd", m_pCount))
            return true;
        SftMessage(this, SftFormat(message, bound));
        return false;
    }
    void takeDescription() {
        snprintf(m_pItem->Description, sizeof m_pItem->Description, "%s", SftItemText(this, IDC_SOFT_DESC, 63).c_str());
        ValidString(m_pItem->Description, 0);
    }
    int16_t *m_pCount;
    CComboBox m_Input;
};

class CDlgSmooth : public CDlgCountOfSamples {
public:
    CDlgSmooth(CWnd *parent, _gensoft *item)
        : CDlgCountOfSamples(505, parent, item, 1795, &static_cast<_smooth *>(item->Parms)->TapCount) {}
    int CheckAndSave() override {
        // Short-circuit order: a bad count stops the save before the input is taken, and the count
        // may already be in the block when a later step fails.
        if (!CheckNodeAndID() || !readCount(7, 201) || !SftTakeInput(this, m_pItem))
            return 0;
        SMOOTHSetInherit(m_pItem);
        takeDescription();
        // Verify comes before the warning and the rate call; the rate is set only after a passing
        // verify.
        if (!SMOOTHVerify(m_pItem, m_hWnd))
            return 0;
        SftWarnUndefinedInputs(this, m_pItem);
        SMOOTHSetRate(m_pItem, nullptr, 0);
        return 1;
    }
    void FillInputList() override { SftFillInputCombo(m_Input, m_pItem, {smoothable}); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDlgSmooth, CDlgGenSoftVariant)
ON_CBN_SELCHANGE(IDC_SOFT_INPUT, OnSelChangeInput)
END_MESSAGE_MAP()

class CDlgTimeBase : public CDlgCountOfSamples {
public:
    CDlgTimeBase(CWnd *parent, _gensoft *item)
        : CDlgCountOfSamples(504, parent, item, 1794, &static_cast<_timebase *>(item->Parms)->ShiftCount),
          m_pParms(static_cast<_timebase *>(item->Parms)) {}
    BOOL OnInitDialog() override {
        if (!CDlgCountOfSamples::OnInitDialog())
            return FALSE;
        // A nonzero Lag checks Lag, and zero checks Lead, so one of the two is always selected.
        CheckRadioButton(IDC_TB_LAG, IDC_TB_LEAD, m_pParms->Lag ? IDC_TB_LAG : IDC_TB_LEAD);
        return TRUE;
    }
    int CheckAndSave() override {
        // Message 6 with 1000 is shown when the shift count does not read.
        if (!CheckNodeAndID() || !readCount(6, 1000))
            return 0;
        // The chosen input is the one checked: a stored input it replaces is not.
        if (!SftTakeInput(this, m_pItem) || !TIMEBASEVerify(m_pItem, m_hWnd))
            return 0;
        // Lag is stored only after verify passes, so a failed verify leaves the stored direction
        // unchanged.
        m_pParms->Lag = IsDlgButtonChecked(IDC_TB_LAG) == BST_CHECKED ? 1 : 0;
        TIMEBASESetInherit(m_pItem);
        takeDescription();
        TIMEBASESetRate(m_pItem, nullptr, 0);
        SftWarnUndefinedInputs(this, m_pItem);
        return 1;
    }
    void FillInputList() override { SftFillInputCombo(m_Input, m_pItem, {SftAnyType}); }

private:
    _timebase *m_pParms;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDlgTimeBase, CDlgGenSoftVariant)
ON_CBN_SELCHANGE(IDC_SOFT_INPUT, OnSelChangeInput)
END_MESSAGE_MAP()

} // namespace

// Entry point for the smoothing filter; SftRunConfig's result is returned unchanged.
QEM_CAPI int32_t SMOOTHConfig(_gensoft *item, CWnd *parent) {
    CDlgSmooth dlg(parent, item);
    return SftRunConfig(dlg, item, SmoothSpecText);
}
// Entry point for the time base shifter, built the same way on template 504.
QEM_CAPI int32_t TIMEBASEConfig(_gensoft *item, CWnd *parent) {
    CDlgTimeBase dlg(parent, item);
    return SftRunConfig(dlg, item, TimeBaseSpecText);
}
