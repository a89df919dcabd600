// The elapsed time channel: the time counted at the rate of any input, as a float or an
// unsigned 32-bit count of seconds, a float sum optionally kept in 64 bits.
#include <stdio.h>

#include "qemids.h"
#include "qemutlui.h"
#include "softdlg.h"

namespace {

// Data type combo and 64-bit sum checkbox IDs; 21030 matches the sum checkbox of the integrator.
enum : int {
    IDC_TC_DATATYPE = 21018,
    IDC_TC_DOUBLE = 21030,
};

// The data type row sits between the common rows and the full-scale rows.
const AfxDlgItem kTimeChan[] = {
    SFT_COMMON_ROWS("Input Channel ID with Sample Rate"),
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Data Type", 0, 0, 0, 0, 7},
    {IDC_TC_DATATYPE, AfxCtl::ComboBox, kSftList, "", 0, 0, 0, 0, 7},
    SFT_FULLSCALE_ROWS,
    {IDC_TC_DOUBLE, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Use 64 Bit Float for Sum", 0, 0, 0, 0, 10},
    SFT_BUTTONS,
};
// Registered as template 510, the ID the constructor passes to CDlgGenSoft.
const AfxDlgTemplate kTemplates[] = {
    {510, "Elapsed Time Computed Channel", 300, 0, "Helv", 8, kTimeChan, sizeof kTimeChan / sizeof kTimeChan[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

class CDlgTimeChan : public CDlgGenSoft {
public:
    CDlgTimeChan(CWnd *parent, _gensoft *item)
        : CDlgGenSoft(510, parent, item, 0), m_pParms(static_cast<_timechan *>(item->Parms)) {
        m_HelpContext = 1800;
    }
    void DoDataExchange(CDataExchange *dx) override {
        CDlgGenSoft::DoDataExchange(dx);
        DDX_Control(dx, IDC_SOFT_INPUT, m_Input);
        DDX_Control(dx, IDC_TC_DATATYPE, m_DataType);
    }
    BOOL OnInitDialog() override {
        if (!CDlgGenSoft::OnInitDialog())
            return FALSE;
        ::CenterWindow(m_hWnd);
        FillInputList();
        // TimeChanDataTypes holds its entry count at index 0 and the types after it, so row i
        // shows entry i + 1; with no match, row 0 is selected.
        int chosen = 0;
        for (int i = 0; i < TimeChanDataTypes[0]; ++i) {
            char name[64] = {};
            m_DataType.AddString(GetDataTypeString(name, TimeChanDataTypes[i + 1], 0));
            if (TimeChanDataTypes[i + 1] == m_pItem->ChanDataType)
                chosen = i;
        }
        m_DataType.SetCurSel(chosen);
        CheckDlgButton(IDC_TC_DOUBLE, m_pParms->DoDoubleSum ? BST_CHECKED : BST_UNCHECKED);
        return TRUE;
    }
    int CheckAndSave() override {
        if (!CheckCommonFields() || !SftTakeInput(this, m_pItem))
            return 0;
        // Data type is stored on the item record, not in _timechan.
        m_pItem->ChanDataType = chosenType();
        // The box's state is kept for either type; only a float sum uses it.
        m_pParms->DoDoubleSum = IsDlgButtonChecked(IDC_TC_DOUBLE) == BST_CHECKED ? 1 : 0;
        // For type 288 the sum checkbox is disabled at save time, after its state has already been
        // stored.
        if (m_pItem->ChanDataType == 288)
            GetDlgItem(IDC_TC_DOUBLE)->EnableWindow(FALSE);
        if (!TIMECHANVerify(m_pItem, m_hWnd))
            return 0;
        SftWarnUndefinedInputs(this, m_pItem);
        // The rate result is ignored here, unlike the other dialogs, which warn on failure.
        TIMECHANSetRate(m_pItem, nullptr, 0);
        return 1;
    }
    // Any channel type is accepted as the input.
    void FillInputList() override { SftFillInputCombo(m_Input, m_pItem, {SftAnyType}); }
    // Only type 32 enables the 64-bit sum box; any other choice disables it.
    void OnSelChangeDataType() { GetDlgItem(IDC_TC_DOUBLE)->EnableWindow(chosenType() == 32); }

private:
    // Maps the combo row back to its type; no selection or an out-of-range row falls back to the
    // first type, e.g. row -1 gives TimeChanDataTypes[1].
    int32_t chosenType() {
        const int row = m_DataType.GetCurSel();
        return TimeChanDataTypes[(row >= 0 && row < TimeChanDataTypes[0] ? row : 0) + 1];
    }
    _timechan *m_pParms;
    CComboBox m_Input, m_DataType;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDlgTimeChan, CDlgGenSoft)
ON_CBN_SELCHANGE(IDC_TC_DATATYPE, OnSelChangeDataType)
END_MESSAGE_MAP()

} // namespace

// Stack dialog run by SftRunConfig with this channel's spec text.
QEM_CAPI int32_t TIMECHANConfig(_gensoft *item, CWnd *parent) {
    CDlgTimeChan dlg(parent, item);
    return SftRunConfig(dlg, item, TimeChanSpecText);
}
