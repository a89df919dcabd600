// The trigger generator: a logical output, false for a delay and then true and false in
// turn, at the rate of its input; the periods accepted are shown as the samples they become.
#include <stdio.h>

#include "format.h"
#include "qemutlui.h"
#include "softdlg.h"

namespace {

// Edit IDs for the initial delay, on and off periods in seconds.
enum : int {
    IDC_TG_DELAY = 21520,
    IDC_TG_ON = 21521,
    IDC_TG_OFF = 21522,
};

// Three period rows after the common rows, one edit each.
const AfxDlgItem kTrigGen[] = {
    SFT_COMMON_ROWS("Input Channel ID  Sample Rate"),
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Initial Delay Period (secs)", 0, 0, 0, 0, 7},
    {IDC_TG_DELAY, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 7},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "On Period (secs)", 0, 0, 0, 0, 8},
    {IDC_TG_ON, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 8},
    {IDC_STATIC, AfxCtl::Static, kSftLabel, "Off Period (secs)", 0, 0, 0, 0, 9},
    {IDC_TG_OFF, AfxCtl::Edit, kSftEdit, "", 0, 0, 0, 0, 9},
    SFT_BUTTONS,
};
// Registered as template 511 for the constructor below.
const AfxDlgTemplate kTemplates[] = {
    {511, "Trigger Generator Computed Channel", 300, 0, "Helv", 8, kTrigGen, sizeof kTrigGen / sizeof kTrigGen[0]},
};
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

class CDlgTrigGen : public CDlgGenSoft {
public:
    CDlgTrigGen(CWnd *parent, _gensoft *item)
        : CDlgGenSoft(511, parent, item, 1), m_pParms(static_cast<_trig_gen *>(item->Parms)) {
        m_HelpContext = 1801;
    }
    void DoDataExchange(CDataExchange *dx) override {
        CDlgGenSoft::DoDataExchange(dx);
        DDX_Control(dx, IDC_SOFT_INPUT, m_Input);
    }
    BOOL OnInitDialog() override {
        if (!CDlgGenSoft::OnInitDialog())
            return FALSE;
        ::CenterWindow(m_hWnd);
        // Each period edit is limited to 15 characters, the width read back in CheckAndSave.
        for (int id : {IDC_TG_DELAY, IDC_TG_ON, IDC_TG_OFF})
            static_cast<CEdit *>(GetDlgItem(id))->LimitText(15);
        FillInputList();
        SetDlgItemText(IDC_TG_DELAY, FormatString("%g", m_pParms->DelayPeriod).c_str());
        SetDlgItemText(IDC_TG_ON, FormatString("%g", m_pParms->OnPeriod).c_str());
        SetDlgItemText(IDC_TG_OFF, FormatString("%g", m_pParms->OffPeriod).c_str());
        return TRUE;
    }
    // Unlike the other dialogs, the periods are read before the input channel.
    int CheckAndSave() override {
        if (!CheckCommonFields())
            return 0;
        // Table pairing each edit with its field and its error message, so all three share one
        // read loop.
        const struct {
            int id;
            float *value;
            int message;
        } periods[] = {{IDC_TG_DELAY, &m_pParms->DelayPeriod, 88},
                       {IDC_TG_ON, &m_pParms->OnPeriod, 89},
                       {IDC_TG_OFF, &m_pParms->OffPeriod, 90}};
        // Stops at the first unreadable period and reports its own message; later periods are not
        // read.
        for (const auto &k : periods)
            if (!QemReadNumber(this, k.id, 15, "%g", k.value)) {
                SftMessage(this, SftString(k.message));
                return 0;
            }
        if (!SftTakeInput(this, m_pItem))
            return 0;
        // Rate is set before verification, since the sample counts below depend on it.
        TRIG_GENSetRate(m_pItem, nullptr, 0);
        if (!TRIG_GENVerify(m_pItem, m_hWnd))
            return 0;
        SftWarnUndefinedInputs(this, m_pItem);
        uint32_t delay = 0, on = 0, off = 0;
        // Counts are reported only when TrigGenSampleCounts succeeds; failure still returns 1.
        if (TrigGenSampleCounts(m_pItem, &delay, &on, &off)) {
            // Each count is shown back in seconds as n / SampleRate; e.g. at 100 samples per
            // second, 50 samples show as 0.5 s.
            const float interval = 1.0f / m_pItem->SampleRate;
            auto secs = [interval](uint32_t n) { return static_cast<double>(static_cast<float>(n) * interval); };
            SftMessage(this, SftFormat(91, static_cast<double>(m_pItem->SampleRate), static_cast<unsigned long>(delay),
                                       secs(delay), static_cast<unsigned long>(on), secs(on),
                                       static_cast<unsigned long>(off), secs(off)));
        }
        return 1;
    }
    void FillInputList() override { SftFillInputCombo(m_Input, m_pItem, {SftAnyType}); }

private:
    _trig_gen *m_pParms;
    CComboBox m_Input;
};

} // namespace

// Stack dialog run by SftRunConfig with the trigger generator spec text.
QEM_CAPI int32_t TRIG_GENConfig(_gensoft *item, CWnd *parent) {
    CDlgTrigGen dlg(parent, item);
    return SftRunConfig(dlg, item, TrigGenSpecText);
}
