// The minimum, maximum and range trackers: one dialog, its caption by the record's kind,
// the output following its input, an optional reset from a logical trigger channel.
#include <stdio.h>

#include "qemids.h"
#include "qemlabels.h"
#include "qemlookup.h"
#include "qemutlui.h"
#include "softdlg.h"

namespace {

// Reset checkbox and trigger channel IDs, the same values the integrator uses for its matching
// controls.
enum : int {
    IDC_TR_RESET = 21012,
    IDC_TR_TRIG = 21014,
};

// Variant rows replace the common rows; the reset group follows, then the inherit note.
const AfxDlgItem kTracker[] = {
    SFT_VARIANT_ROWS,
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Reset"},
    {IDC_TR_RESET, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Enable Triggered Reset ", 0, 0, 0, 0, 5},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Channel", 0, 0, 0, 0, 6},
    {IDC_TR_TRIG, AfxCtl::ComboBox, kSftList, "", 0, 0, 0, 0, 6},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Mode", 0, 0, 0, 0, 7},
    {IDC_SOFT_MODE, AfxCtl::ComboBox, kSftList, "", 0, 0, 0, 0, 7},
    SFT_INHERIT_NOTE_ROWS(8),
    SFT_BUTTONS,
};
// One template, 506, serves all three kinds; OnInitDialog replaces its caption.
const AfxDlgTemplate kTemplates[] = {
    {506, "Maximum Track Computed Channel", 340, 0, "Helv", 8, kTracker, sizeof kTracker / sizeof kTracker[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Non-logical float and signed 16-bit channels.
bool trackable(int32_t type, int32_t logical, int32_t, int32_t) { return logical == 0 && (type == 32 || type == 784); }

// Shared editor for the three tracker kinds, taking its help context 1796 through the variant base
// constructor.
class CDlgTracker : public CDlgGenSoftVariant {
public:
    CDlgTracker(CWnd *parent, _gensoft *item)
        : CDlgGenSoftVariant(506, parent, item, 1796), m_pParms(static_cast<_tracker *>(item->Parms)) {}
    void DoDataExchange(CDataExchange *dx) override {
        CDlgGenSoftVariant::DoDataExchange(dx);
        DDX_Control(dx, IDC_SOFT_INPUT, m_Input);
        DDX_Control(dx, IDC_TR_TRIG, m_Trig);
        DDX_Control(dx, IDC_SOFT_MODE, m_Cond);
    }
    BOOL OnInitDialog() override {
        if (!CDlgGenSoftVariant::OnInitDialog())
            return FALSE;
        static const char *const kWords[] = {"Minimum", "Maximum", "Range"};
        // Kind outside 1 to 3 is shown as 2, the same kind the save switch uses by default.
        const int kind = m_pParms->Kind >= 1 && m_pParms->Kind <= 3 ? m_pParms->Kind : 2;
        // E.g. Kind 3 gives the caption "Range Track Computed Channel".
        SetWindowText((std::string(kWords[kind - 1]) + " Track Computed Channel").c_str());
        FillInputList();
        SftFillCondList(m_Cond, m_pShared, m_pParms->TrigCond);
        FillTriggerList();
        CheckDlgButton(IDC_TR_RESET, m_pParms->ResetEnable ? BST_CHECKED : BST_UNCHECKED);
        GetDlgItem(IDC_TR_TRIG)->EnableWindow(m_pParms->ResetEnable != 0);
        GetDlgItem(IDC_SOFT_MODE)->EnableWindow(m_pParms->ResetEnable != 0);
        return TRUE;
    }
    int CheckAndSave() override {
        // Only node and ID are checked here; the description is taken separately below.
        if (!CheckNodeAndID())
            return 0;
        if (!SftTakeInput(this, m_pItem))
            return 0;
        // Inherited settings follow the kind; 1 and 3 have their own call, any other value is
        // treated as maximum.
        switch (m_pParms->Kind) {
        case 1:
            MINTRACKSetInherit(m_pItem);
            break;
        case 3:
            RNGTRACKSetInherit(m_pItem);
            break;
        default:
            MAXTRACKSetInherit(m_pItem);
            break;
        }
        // Description is read up to 63 characters and snprintf truncates it to the record's
        // buffer.
        snprintf(m_pItem->Description, sizeof m_pItem->Description, "%s", SftItemText(this, IDC_SOFT_DESC, 63).c_str());
        ValidString(m_pItem->Description, 0);
        SftTakeTrigger(this, m_Cond, m_Trig, IDC_TR_TRIG, &m_pParms->TrigCond, m_pParms->TrigChan, sizeof m_pParms->TrigChan);
        m_pParms->ResetEnable = IsDlgButtonChecked(IDC_TR_RESET) == BST_CHECKED ? 1 : 0;
        // All three kinds share the same verify and rate calls.
        if (!MINTRACKVerifyDialog(m_pItem, m_hWnd))
            return 0;
        SftWarnUndefinedInputs(this, m_pItem);
        if (!MINTRACKSetRate(m_pItem, nullptr, 0))
            SftMessage(this, SftFormat(4, m_pItem->IDs[0]), kSftWarnCaption);
        return 1;
    }
    void FillInputList() override { SftFillInputCombo(m_Input, m_pItem, {trackable}); }
    virtual void FillTriggerList() { SftFillTriggerList(m_Trig, m_pItem, m_pParms->TrigChan); }
    // A real node change clears the stored trigger channel and refills the list; the same node
    // keeps it.
    void OnSelChangeNetNode() {
        const std::string before = m_pItem->NodeName;
        CDlgGenSoftVariant::OnSelChangeNetNode();
        if (before == m_pItem->NodeName)
            return;
        m_pParms->TrigChan[0] = '\0';
        FillTriggerList();
    }
    // Picking an input refreshes the description from that input.
    void OnSelChangeInput() {
        SftDescribeFromInput(this, m_pShared);
    }
    // Turning the reset off also clears the trigger selection, so no channel is kept while
    // disabled.
    void OnReset() {
        const bool on = IsDlgButtonChecked(IDC_TR_RESET) == BST_CHECKED;
        if (!on)
            m_Trig.SetCurSel(-1);
        GetDlgItem(IDC_TR_TRIG)->EnableWindow(on);
        GetDlgItem(IDC_SOFT_MODE)->EnableWindow(on);
    }

private:
    _tracker *m_pParms;
    CComboBox m_Input, m_Trig, m_Cond;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDlgTracker, CDlgGenSoftVariant)
ON_CBN_SELCHANGE(IDC_SOFT_NODE, OnSelChangeNetNode)
ON_CBN_SELCHANGE(IDC_SOFT_INPUT, OnSelChangeInput)
ON_BN_CLICKED(IDC_TR_RESET, OnReset)
END_MESSAGE_MAP()

} // namespace

// The body the three trackers' entries run.
QEM_CAPI int32_t TrackerConfig(_gensoft *item, CWnd *parent) {
    // The dialog takes its kind from the record, so every entry below runs the same body.
    CDlgTracker dlg(parent, item);
    return SftRunConfig(dlg, item, TrackerSpecText);
}
// The three exported entries differ only in name; the record passed in fixes the kind.
QEM_CAPI int32_t MINTRACKConfig(_gensoft *item, CWnd *parent) { return TrackerConfig(item, parent); }
QEM_CAPI int32_t MAXTRACKConfig(_gensoft *item, CWnd *parent) { return TrackerConfig(item, parent); }
QEM_CAPI int32_t RNGTRACKConfig(_gensoft *item, CWnd *parent) { return TrackerConfig(item, parent); }
