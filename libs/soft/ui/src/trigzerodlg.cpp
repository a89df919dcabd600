// The triggered zero suppression: its input passed through and reset to a value on a
// logical trigger's condition; the value's text follows the input's data type.
#include <stdio.h>

#include "qemids.h"
#include "qemlabels.h"
#include "qemlookup.h"
#include "qemutlui.h"
#include "softdlg.h"

namespace {

// IDs of the trigger channel list and the suppression value edit; the condition list uses the
// shared IDC_SOFT_MODE.
enum : int {
    IDC_TZ_TRIG = 21014,
    IDC_TZ_VALUE = 21511,
};

const AfxDlgItem kTrigZero[] = {
    SFT_VARIANT_ROWS,
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Suppression Trigger and Value"},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Channel", 0, 0, 0, 0, 5},
    {IDC_TZ_TRIG, AfxCtl::ComboBox, kSftList, "", 0, 0, 0, 0, 5},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Mode", 0, 0, 0, 0, 6},
    {IDC_SOFT_MODE, AfxCtl::ComboBox, kSftList, "", 0, 0, 0, 0, 6},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Value = ", 0, 0, 0, 0, 7},
    {IDC_TZ_VALUE, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 7},
    SFT_INHERIT_NOTE_ROWS(8),
    SFT_BUTTONS,
};
const AfxDlgTemplate kTemplates[] = {
    {518, "Triggered Zero Suppression Computed Channel", 340, 0, "Helv", 8, kTrigZero,
     sizeof kTrigZero / sizeof kTrigZero[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Non-logical float and 32-bit integer channels.
bool suppressible(int32_t type, int32_t logical, int32_t, int32_t) {
    // Only the first two arguments are examined: a channel is offered only when its logical flag
    // is 0 and its type is one of these three codes.
    return logical == 0 && (type == 32 || type == 800 || type == 288);
}

class CDlgTrigZero : public CDlgGenSoftVariant {
public:
    CDlgTrigZero(CWnd *parent, _gensoft *item)
        : CDlgGenSoftVariant(518, parent, item, 1924), m_pParms(static_cast<_trigzero *>(item->Parms)) {}
    void DoDataExchange(CDataExchange *dx) override {
        CDlgGenSoftVariant::DoDataExchange(dx);
        DDX_Control(dx, IDC_SOFT_INPUT, m_Input);
        DDX_Control(dx, IDC_TZ_TRIG, m_Trig);
        DDX_Control(dx, IDC_SOFT_MODE, m_Cond);
    }
    BOOL OnInitDialog() override {
        if (!CDlgGenSoftVariant::OnInitDialog())
            return FALSE;
        // Fifteen characters, the same count CheckAndSave reads back with SftItemText.
        static_cast<CEdit *>(GetDlgItem(IDC_TZ_VALUE))->LimitText(15);
        FillInputList();
        SftFillCondList(m_Cond, m_pShared, m_pParms->TrigCond);
        FillTriggerList();
        char text[32];
        // The stored value is shown as text formatted by the input's type, through a 32-byte
        // buffer.
        TrigZeroFormatValue(m_pItem, m_pParms->SuppressionValue, text, sizeof text);
        SetDlgItemText(IDC_TZ_VALUE, text);
        return TRUE;
    }
    int CheckAndSave() override {
        if (!CheckNodeAndID())
            return 0;
        if (!SftTakeInput(this, m_pItem))
            return 0;
        // Called only once SftTakeInput has succeeded, so it sees the input the user chose rather
        // than the one the item had.
        TRIGZEROSetInherit(m_pItem);
        // Up to 63 characters are read, and snprintf further truncates to the Description buffer
        // and always ends it with a NUL.
        snprintf(m_pItem->Description, sizeof m_pItem->Description, "%s", SftItemText(this, IDC_SOFT_DESC, 63).c_str());
        ValidString(m_pItem->Description, 0);
        SftTakeTrigger(this, m_Cond, m_Trig, IDC_TZ_TRIG, &m_pParms->TrigCond, m_pParms->TrigChan, sizeof m_pParms->TrigChan);
        // Read by the type of the input just taken; the block keeps the value's text as
        // it is written back.
        const std::string typed = SftItemText(this, IDC_TZ_VALUE, 15);
        // An empty edit fails before any parsing; either failure resets the value to 0, shows
        // message 46 and returns 0.
        if (typed.empty() || !TrigZeroParseValue(m_pItem, typed.c_str(), &m_pParms->SuppressionValue)) {
            m_pParms->SuppressionValue = 0;
            SftMessage(this, SftString(46));
            return 0;
        }
        // SuppressionText gets the parsed value formatted again by the input's type, not the raw
        // string the user typed.
        TrigZeroFormatValue(m_pItem, m_pParms->SuppressionValue, m_pParms->SuppressionText,
                            sizeof m_pParms->SuppressionText);
        if (!TRIGZEROVerifyDialog(m_pItem, m_hWnd))
            return 0;
        SftWarnUndefinedInputs(this, m_pItem);
        // A failed rate only warns, with message 4 naming the first ID; the dialog still returns
        // 1.
        if (!TRIGZEROSetRate(m_pItem, nullptr, 0))
            SftMessage(this, SftFormat(4, m_pItem->IDs[0]), kSftWarnCaption);
        return 1;
    }
    void FillInputList() override { SftFillInputCombo(m_Input, m_pItem, {suppressible}); }
    virtual void FillTriggerList() { SftFillTriggerList(m_Trig, m_pItem, m_pParms->TrigChan); }
    // Handles a node change: the trigger channel is cleared and the trigger list refilled only
    // when the base handler actually changed NodeName, so picking the same node again keeps the
    // trigger choice.
    void OnSelChangeNetNode() {
        const std::string before = m_pItem->NodeName;
        CDlgGenSoftVariant::OnSelChangeNetNode();
        if (before == m_pItem->NodeName)
            return;
        m_pParms->TrigChan[0] = '\0';
        FillTriggerList();
    }
    void OnSelChangeInput() {
        SftDescribeFromInput(this, m_pShared);
    }

private:
    _trigzero *m_pParms;
    CComboBox m_Input, m_Trig, m_Cond;
    DECLARE_MESSAGE_MAP()
};

// Routes selection changes in the node and input lists to the two handlers above.
BEGIN_MESSAGE_MAP(CDlgTrigZero, CDlgGenSoftVariant)
ON_CBN_SELCHANGE(IDC_SOFT_NODE, OnSelChangeNetNode)
ON_CBN_SELCHANGE(IDC_SOFT_INPUT, OnSelChangeInput)
END_MESSAGE_MAP()

} // namespace

QEM_CAPI int32_t TRIGZEROConfig(_gensoft *item, CWnd *parent) {
    CDlgTrigZero dlg(parent, item);
    return SftRunConfig(dlg, item, TrigZeroSpecText);
}
