// The statistics channel: one statistic of a float input over a window of samples, the
// output rate shown while the window is typed.
#include <stdio.h>

#include "format.h"
#include "qemids.h"
#include "qemlookup.h"
#include "qemutlui.h"
#include "softdlg.h"

namespace {

// The rate label and the percentile edit of this dialog.
enum : int {
    IDC_ST_RATE = 21026,
    IDC_ST_PERCENTILE = 21035,
};
// The percentile's index in the Statistic combo box, which is filled in the order of
// StatModeNames.
constexpr int kPercentileMode = 5;

// Rows: node 1, input 2, statistic and percentile 3, ID 4, description 5, full scale 6, window 7,
// note 8 to 10, buttons 20.
const AfxDlgItem kStatistics[] = {
    SFT_NODE_ROWS,
    SFT_INPUT_ROWS("Channel ID  Sample Rate", 2),
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Statistic", 0, 0, 0, 0, 3},
    {IDC_SOFT_MODE, AfxCtl::ComboBox, kSftList, "", 0, 0, 0, 0, 3},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Percentile", 0, 0, 0, 0, 3},
    {IDC_ST_PERCENTILE, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 3},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Statistics Output Channel"},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "ID", 0, 0, 0, 0, 4},
    {IDC_SOFT_ID, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 4},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Description", 0, 0, 0, 0, 5},
    {IDC_SOFT_DESC, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 5},
    SFT_FULLSCALE_LINE_ROWS(6, IDC_SOFT_FSMIN, IDC_SOFT_FSMAX),
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Output Sample Rate (based on Window size)"},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Window Samples", 0, 0, 0, 0, 7},
    {IDC_SOFT_PARM, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 7},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "==>>", 0, 0, 0, 0, 7},
    {IDC_ST_RATE, AfxCtl::Static, kSftLabel, "? Hz", 0, 0, 0, 0, 7},
    SFT_INITIAL_NOTE_ROWS(8),
    SFT_BUTTONS,
};
const AfxDlgTemplate kTemplates[] = {
    {526, "Statistics Computed Channel", 360, 0, "Helv", 8, kStatistics, sizeof kStatistics / sizeof kStatistics[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// A variant dialog: CheckNodeAndID replaces the common field checks, and the type and units come
// from STATISTICSSetInherit.
class CDlgStatistics : public CDlgGenSoftVariant {
public:
    CDlgStatistics(CWnd *parent, _gensoft *item)
        : CDlgGenSoftVariant(526, parent, item, 1807), m_pParms(static_cast<_statistics *>(item->Parms)) {}
    void DoDataExchange(CDataExchange *dx) override {
        CDlgGenSoftVariant::DoDataExchange(dx);
        DDX_Control(dx, IDC_SOFT_INPUT, m_Input);
        DDX_Control(dx, IDC_SOFT_MODE, m_Mode);
    }
    BOOL OnInitDialog() override {
        if (!CDlgGenSoftVariant::OnInitDialog())
            return FALSE;
        for (int id : {int(IDC_SOFT_PARM), int(IDC_ST_PERCENTILE), int(IDC_SOFT_FSMAX), int(IDC_SOFT_FSMIN)})
            static_cast<CEdit *>(GetDlgItem(id))->LimitText(15);
        for (const char *name : StatModeNames)
            m_Mode.AddString(name);
        // A stored mode outside the list leaves the box with no selection.
        m_Mode.SetCurSel(m_pParms->Mode);
        // The percentile edit is enabled only for mode 5; for any other mode it shows "n/a".
        showPercentile(m_pParms->Mode == kPercentileMode);
        SetDlgItemText(IDC_SOFT_FSMAX, FormatString("%g", m_pItem->FSMax).c_str());
        SetDlgItemText(IDC_SOFT_FSMIN, FormatString("%g", m_pItem->FSMin).c_str());
        SetDlgItemText(IDC_SOFT_PARM, FormatString("%ld", static_cast<long>(m_pParms->Factor)).c_str());
        FillInputList();
        // The rate is shown last because it needs the input list already filled.
        UpdateRate();
        return TRUE;
    }
    void FillInputList() override { SftFillInputCombo(m_Input, m_pItem, {SftFloatOnly}); }
    virtual int TakeInputChannel(bool report) { return SftTakeInput(this, m_pItem, IDC_SOFT_INPUT, report) ? 1 : 0; }
    // Order: node and ID, input, inheritance, description (63 characters), mode (no selection
    // counts as 0), percentile only in mode 5, full scale, then window samples.
    int CheckAndSave() override {
        if (!CheckNodeAndID() || !TakeInputChannel(true))
            return 0;
        STATISTICSSetInherit(m_pItem);
        snprintf(m_pItem->Description, sizeof m_pItem->Description, "%s", SftItemText(this, IDC_SOFT_DESC, 63).c_str());
        ValidString(m_pItem->Description, 0);
        m_pParms->Mode = m_Mode.GetCurSel() >= 0 ? m_Mode.GetCurSel() : 0;
        if (m_pParms->Mode == kPercentileMode && !readOwn(IDC_ST_PERCENTILE, &m_pParms->Percentile, kSftPercentileUndefined))
            return 0;
        if (!SftReadFullScale(this, IDC_SOFT_FSMIN, IDC_SOFT_FSMAX, &m_pItem->FSMin, &m_pItem->FSMax))
            return 0;
        if (!readOwn(IDC_SOFT_PARM, &m_pParms->Factor, kSftWindowUndefined))
            return 0;
        // With no window and report 0 the rate is set silently; Verify then does the reporting.
        STATISTICSSetRate(m_pItem, nullptr, 0);
        if (!STATISTICSVerify(m_pItem, m_hWnd))
            return 0;
        SftWarnUndefinedInputs(this, m_pItem);
        return 1;
    }
    void OnSelChangeInput() {
        SftDescribeFromInput(this, m_pShared);
        SftFullScaleFromInput(this, m_pShared, false);
        UpdateRate();
    }
    // The mode goes into the record at once, before OK.
    void OnSelChangeMode() {
        m_pParms->Mode = m_Mode.GetCurSel() >= 0 ? m_Mode.GetCurSel() : 0;
        // The typed percentile is kept for a later return to the percentile.
        if (m_pParms->Mode != kPercentileMode && SftItemText(this, IDC_ST_PERCENTILE, 15) != "n/a")
            QemPeekNumber(this, IDC_ST_PERCENTILE, 15, "%ld", &m_pParms->Percentile);
        showPercentile(m_pParms->Mode == kPercentileMode);
    }
    // Runs on each keystroke in Window Samples; a window that does not read, or no chosen input,
    // shows "? Hz".
    void UpdateRate() { SftShowWindowRate(this, m_pItem, IDC_ST_RATE, &m_pParms->Factor, STATISTICSSetRate); }

private:
    void showPercentile(bool on) {
        // Turning the percentile back on shows the stored value again.
        SetDlgItemText(IDC_ST_PERCENTILE, on ? FormatString("%ld", static_cast<long>(m_pParms->Percentile)).c_str() : "n/a");
        GetDlgItem(IDC_ST_PERCENTILE)->EnableWindow(on);
    }
    // Reads a whole number into the field; on failure it shows the text of the given number and
    // returns false.
    bool readOwn(int id, int32_t *out, int message) {
        if (QemReadNumber(this, id, 15, "%ld", out))
            return true;
        SftMessage(this, SftString(message));
        return false;
    }
    _statistics *m_pParms;
    CComboBox m_Input, m_Mode;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDlgStatistics, CDlgGenSoftVariant)
ON_CBN_SELCHANGE(IDC_SOFT_INPUT, OnSelChangeInput)
ON_CBN_SELCHANGE(IDC_SOFT_MODE, OnSelChangeMode)
ON_EN_UPDATE(IDC_SOFT_PARM, UpdateRate)
END_MESSAGE_MAP()

} // namespace

// The entry point: the dialog's result, with the SpecText rebuilt on OK.
QEM_CAPI int32_t STATISTICSConfig(_gensoft *item, CWnd *parent) {
    CDlgStatistics dlg(parent, item);
    return SftRunConfig(dlg, item, StatisticsSpecText);
}
