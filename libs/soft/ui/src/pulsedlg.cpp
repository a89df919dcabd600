// The pulse counter: the pulses of a logical input as a scaled value at a reduced rate.
#include <stdio.h>

#include "qemutlui.h"
#include "softdlg.h"

namespace {

// Builds dialog template 503 for the pulse counter and registers it during static initialization,
// so it exists before PULSEConfig builds a CDlgPulse on that id. The dialog lists only logical
// channels and shows the _pulse block's Factor, CalScale and MinFreq. On save it reads those
// fields back in that order before it takes the input, sets the rate and verifies. The reads
// target the block's own fields, so a fault at a later step returns 0 after the earlier fields
// have already been read in.
const AfxDlgItem kPulse[] = {
    SFT_COMMON_ROWS("Input Channel ID  Sample Rate"),
    SFT_FULLSCALE_ROWS,
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Output Rate Factor", 0, 0, 0, 0, 10},
    {IDC_SOFT_PARM, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 10},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Cal Scale Factor", 0, 0, 0, 0, 11},
    {IDC_SOFT_CALSCALE, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 11},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Min Freq Limit (Hz)", 0, 0, 0, 0, 12},
    {IDC_SOFT_MINFREQ, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 12},
    SFT_BUTTONS,
};
const AfxDlgTemplate kTemplates[] = {
    {503, "Pulse Counter Computed Channel", 300, 0, "Helv", 8, kPulse, sizeof kPulse / sizeof kPulse[0]},
};
// The lambda runs once when this file's statics are initialized; the bool exists only to force
// that call.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Filter for SftFillInputCombo that keeps a channel only when its logical argument is nonzero; the
// type and the other two arguments are ignored.
bool logicalOnly(int32_t, int32_t logical, int32_t, int32_t) { return logical != 0; }

class CDlgPulse : public CDlgGenSoft {
public:
    CDlgPulse(CWnd *parent, _gensoft *item)
        : CDlgGenSoft(503, parent, item, 0), m_pParms(static_cast<_pulse *>(item->Parms)) {
        m_HelpContext = 1799;
        // Allocated here and freed in the destructor; DoDataExchange binds it to the
        // IDC_SOFT_INPUT control.
        m_pInput = new CComboBox;
    }
    ~CDlgPulse() override { delete m_pInput; }
    void DoDataExchange(CDataExchange *dx) override {
        CDlgGenSoft::DoDataExchange(dx);
        DDX_Control(dx, IDC_SOFT_INPUT, *m_pInput);
    }
    BOOL OnInitDialog() override {
        if (!CDlgGenSoft::OnInitDialog())
            return FALSE;
        ::CenterWindow(m_hWnd);
        // All three edits take at most 15 characters.
        for (int id : {IDC_SOFT_PARM, IDC_SOFT_CALSCALE, IDC_SOFT_MINFREQ})
            static_cast<CEdit *>(GetDlgItem(id))->LimitText(15);
        FillInputList();
        char buf[64];
        // Factor is shown with %ld, the same format CheckAndSave reads it back with.
        snprintf(buf, sizeof buf, "%ld", static_cast<long>(m_pParms->Factor));
        SetDlgItemText(IDC_SOFT_PARM, buf);
        snprintf(buf, sizeof buf, "%g", static_cast<double>(m_pParms->CalScale));
        SetDlgItemText(IDC_SOFT_CALSCALE, buf);
        snprintf(buf, sizeof buf, "%g", static_cast<double>(m_pParms->MinFreq));
        SetDlgItemText(IDC_SOFT_MINFREQ, buf);
        return TRUE;
    }
    // Returns 1 only when every step passes: common fields, then Factor, CalScale and MinFreq
    // (each with its own message, 43 to 45), then input, rate and verify. The undefined-input
    // warning comes last and cannot stop the save.
    int CheckAndSave() override {
        if (!CheckCommonFields())
            return 0;
        if (!QemReadField(this, IDC_SOFT_PARM, "%ld", &m_pParms->Factor, SftString(43), MB_OK | MB_ICONINFORMATION))
            return 0;
        if (!QemReadField(this, IDC_SOFT_CALSCALE, "%g", &m_pParms->CalScale, SftString(44),
                          MB_OK | MB_ICONINFORMATION))
            return 0;
        if (!QemReadField(this, IDC_SOFT_MINFREQ, "%g", &m_pParms->MinFreq, SftString(45), MB_OK | MB_ICONINFORMATION))
            return 0;
        if (!SftTakeInput(this, m_pItem))
            return 0;
        // The rate is set before verification, so the verifier sees the updated item.
        if (!PULSESetRate(m_pItem, m_hWnd, 1))
            return 0;
        if (!PULSEVerify(m_pItem, m_hWnd))
            return 0;
        SftWarnUndefinedInputs(this, m_pItem);
        return 1;
    }
    void FillInputList() override { SftFillInputCombo(*m_pInput, m_pItem, {logicalOnly}); }

private:
    _pulse *m_pParms;
    CComboBox *m_pInput = nullptr;
};

} // namespace

// Entry point; the dialog lives on the stack for the one call, and SftRunConfig's result is
// returned unchanged.
QEM_CAPI int32_t PULSEConfig(_gensoft *item, CWnd *parent) {
    CDlgPulse dlg(parent, item);
    return SftRunConfig(dlg, item, PulseSpecText);
}
