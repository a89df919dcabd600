// The test run stopper and crasher: one logical input that stops the run or makes the
// device's run fail in the chosen way.
#include <string.h>

#include "qemutlui.h"
#include "softdlg.h"

namespace {

// Two templates share one dialog class: 516, the stopper, has only the common rows, and 525, the
// crasher, adds a mode list. The m_Crasher flag chooses the variant. Only the crasher allocates
// and binds m_pMode, and every use of it is guarded by that flag. The crash mode is stored 1-based
// in the record but indexed from 0 in the list. Save order is common fields, input, mode, then the
// variant's own rate and verify calls.
const AfxDlgItem kRunStop[] = {SFT_COMMON_ROWS("Input Channel ID with Sample Rate"), SFT_BUTTONS};
const AfxDlgItem kRunCrash[] = {
    SFT_COMMON_ROWS("Input Channel ID with Sample Rate"),
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Crash Mode", 0, 0, 0, 0, 7},
    {IDC_SOFT_MODE, AfxCtl::ComboBox, kSftList, "", 0, 0, 0, 0, 7},
    SFT_BUTTONS,
};
const AfxDlgTemplate kTemplates[] = {
    {516, "Test Run Stopper Computed Channel", 300, 0, "Helv", 8, kRunStop, sizeof kRunStop / sizeof kRunStop[0]},
    {525, "Test Run Crasher Computed Channel", 300, 0, "Helv", 8, kRunCrash, sizeof kRunCrash / sizeof kRunCrash[0]},
};
// Registers both templates when this file's statics are initialized, ahead of either Config entry.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Keeps only channels whose logical argument is nonzero.
bool logicalOnly(int32_t, int32_t logical, int32_t, int32_t) { return logical != 0; }

// The two run controls differ only in the crasher's mode list.
class CDlgRunControl : public CDlgGenSoft {
public:
    CDlgRunControl(UINT templateId, CWnd *parent, _gensoft *item, bool crasher)
        : CDlgGenSoft(templateId, parent, item, 1), m_pParms(item->Parms), m_Crasher(crasher) {
        // The help context is chosen by variant: 1926 for the crasher, 1923 for the stopper.
        m_HelpContext = crasher ? 1926 : 1923;
        m_pInput = new CComboBox;
        if (crasher)
            m_pMode = new CComboBox;
    }
    ~CDlgRunControl() override {
        delete m_pInput;
        // For the stopper m_pMode stays nullptr, and deleting a null pointer does nothing.
        delete m_pMode;
    }
    void DoDataExchange(CDataExchange *dx) override {
        CDlgGenSoft::DoDataExchange(dx);
        DDX_Control(dx, IDC_SOFT_INPUT, *m_pInput);
        if (m_Crasher)
            DDX_Control(dx, IDC_SOFT_MODE, *m_pMode);
    }
    BOOL OnInitDialog() override {
        if (!CDlgGenSoft::OnInitDialog())
            return FALSE;
        ::CenterWindow(m_hWnd);
        FillInputList();
        if (m_Crasher) {
            // The list order follows RunCrasherModeLabels, which is what lets a 1-based Mode map
            // to an index.
            for (const char *name : RunCrasherModeLabels)
                m_pMode->AddString(name);
            const auto *p = static_cast<_run_crash *>(m_pParms);
            // A stored Mode of 3 selects index 2; with no parameter block the first entry is
            // selected.
            m_pMode->SetCurSel(p != nullptr ? p->Mode - 1 : 0);
        }
        return TRUE;
    }
    int CheckAndSave() override {
        if (!CheckCommonFields())
            return 0;
        if (!SftTakeInput(this, m_pItem))
            return 0;
        if (m_Crasher) {
            // With no parameter block the chosen mode is not stored, and the save goes on.
            if (auto *p = static_cast<_run_crash *>(m_pParms))
                p->Mode = m_pMode->GetCurSel() + 1;
        }
        if (m_Crasher) {
            // The rate call's result is not checked here; only a failed verify stops the save.
            RUN_CRASHSetRate(m_pItem, m_hWnd, 1);
            if (!RUN_CRASHVerify(m_pItem, m_hWnd))
                return 0;
        } else {
            RUN_STOPSetRate(m_pItem, m_hWnd, 1);
            if (!RUN_STOPVerify(m_pItem, m_hWnd))
                return 0;
        }
        SftWarnUndefinedInputs(this, m_pItem);
        return 1;
    }
    void FillInputList() override { SftFillInputCombo(*m_pInput, m_pItem, {logicalOnly}); }

private:
    void *m_pParms;
    bool m_Crasher;
    CComboBox *m_pInput = nullptr;
    CComboBox *m_pMode = nullptr;
};

} // namespace

// Template id 516 and the false flag select the stopper variant.
QEM_CAPI int32_t RUN_STOPConfig(_gensoft *item, CWnd *parent) {
    CDlgRunControl dlg(516, parent, item, false);
    return SftRunConfig(dlg, item, RunStopSpecText);
}

// Template id 525 and the true flag select the crasher variant with its mode list.
QEM_CAPI int32_t RUN_CRASHConfig(_gensoft *item, CWnd *parent) {
    CDlgRunControl dlg(525, parent, item, true);
    return SftRunConfig(dlg, item, RunCrashSpecText);
}
