// "Dravon Interface Config Options": the sample clock the device gives a Dravon recorder,
// its master clock divided by the down sample factor after the sync delay count.
#include "format.h"
#include "hardui.h"
#include "qem_calldll.h"
#include "qem_hardmods.h"

namespace {

// kMaxCount is the upper bound for both the delay and the factor. The factor's lower bound of 2 is
// written in showRate and CheckAndSave.
constexpr UINT IDD_DRAVON = 730;
constexpr int IDC_DV_FACTOR = 28218;
constexpr int IDC_DV_RATE = 28219;
constexpr int IDC_DV_DELAY = 28220;
constexpr int IDC_DV_DEFAULT = 28221;
constexpr int IDC_DV_ENABLE = 28227;
constexpr uint32_t kMaxCount = 65535;

// The two Static controls with ids are filled at run time: the default delay line and the rate
// line.
const AfxDlgItem kItems[] = {
    {IDC_DV_ENABLE, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "&Enable Clock Generation", 7, 7, 150, 10},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Sample Clock Contols", 7, 22, 206, 78},
    {IDC_DV_DEFAULT, AfxCtl::Static, SS_LEFT, "", 14, 34, 190, 9},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Sync Delay Counts  =  ", 14, 49, 90, 9},
    {IDC_DV_DELAY, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 108, 47, 60, 12},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Down Sample Factor  =  ", 14, 66, 90, 9},
    {IDC_DV_FACTOR, AfxCtl::Edit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "", 108, 64, 60, 12},
    {IDC_DV_RATE, AfxCtl::Static, SS_LEFT, "", 14, 84, 190, 9},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 20, 108, 50, 14},
    {IDCANCEL, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "Cancel", 85, 108, 50, 14},
    {IDC_HRD_HELP, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "&Help", 150, 108, 50, 14},
};
const AfxDlgTemplate kTemplate = {IDD_DRAVON, "Dravon Interface Config Options", 220, 130, "Helv", 8, kItems,
                                  sizeof kItems / sizeof kItems[0]};
const bool g_registered = [] {
    AfxRegisterTemplates(&kTemplate, 1);
    return true;
}();

} // namespace

BEGIN_MESSAGE_MAP(CDlgDravonIfConfig, CDialog)
ON_EN_CHANGE(IDC_DV_FACTOR, OnChangeFactor)
ON_BN_CLICKED(IDC_DV_ENABLE, OnEnable)
ON_BN_CLICKED(IDC_HRD_HELP, OnHelp)
END_MESSAGE_MAP()

CDlgDravonIfConfig::CDlgDravonIfConfig(CWnd *parent, TSharedGlobal *shared, uint32_t *factor, uint32_t *delay,
                                       int32_t *enable)
    : CDialog(IDD_DRAVON, parent), m_pFactor(factor), m_pDelay(delay), m_pEnable(enable),
      m_Clock(8192.0f), m_DefaultDelay(10240), m_pDefault(new CStatic), m_pDelayEdit(new CEdit),
      m_pFactorEdit(new CEdit), m_pRate(new CStatic), m_pEnableBox(new CButton) {
    // Defaults are a clock of 8192 and a delay of 10240. A shared master rate of exactly 100000
    // switches both to 10000.
    if (shared != nullptr && shared->MasterSampleRate == 100000.0f) {
        m_Clock = 10000.0f;
        m_DefaultDelay = 10000;
    }
}

CDlgDravonIfConfig::~CDlgDravonIfConfig() {
    delete m_pDefault;
    delete m_pDelayEdit;
    delete m_pFactorEdit;
    delete m_pRate;
    delete m_pEnableBox;
}

// A null m_pEnable counts as enabled and disables the checkbox. MS_MDIConfig passes null, so its
// counts are always editable.
BOOL CDlgDravonIfConfig::OnInitDialog() {
    CDialog::OnInitDialog();
    ::CenterWindow(m_hWnd);
    m_pDefault->SubclassDlgItem(IDC_DV_DEFAULT, this);
    m_pDelayEdit->SubclassDlgItem(IDC_DV_DELAY, this);
    m_pFactorEdit->SubclassDlgItem(IDC_DV_FACTOR, this);
    m_pRate->SubclassDlgItem(IDC_DV_RATE, this);
    m_pEnableBox->SubclassDlgItem(IDC_DV_ENABLE, this);
    // Each edit accepts at most 15 characters.
    m_pDelayEdit->LimitText(15);
    m_pFactorEdit->LimitText(15);
    const bool enabled = m_pEnable == nullptr || *m_pEnable != 0;
    m_pEnableBox->SetCheck(enabled ? 1 : 0);
    m_pDefault->SetWindowText(
        FormatString("Default Delay Count = %lu", static_cast<unsigned long>(m_DefaultDelay)).c_str());
    m_pDelayEdit->SetWindowText(FormatString("%lu", static_cast<unsigned long>(*m_pDelay)).c_str());
    m_pFactorEdit->SetWindowText(FormatString("%lu", static_cast<unsigned long>(*m_pFactor)).c_str());
    // Runs after the factor text is set, so the rate line starts from the stored factor.
    showRate();
    if (m_pEnable == nullptr)
        m_pEnableBox->EnableWindow(FALSE);
    if (!enabled) {
        m_pDelayEdit->EnableWindow(FALSE);
        m_pFactorEdit->EnableWindow(FALSE);
    }
    return TRUE;
}

// Factors from 2 to 65535 show the divided rate: for example, 8192 Hz with factor 4 shows "8192 Hz
// -->> 2048 Hz". Text that cannot be read, or a factor of 0 or 1, shows "?".
void CDlgDravonIfConfig::showRate() {
    uint32_t factor = 0;
    const double clock = m_Clock;
    if (QemPeekNumber(this, IDC_DV_FACTOR, 0, "%lu", &factor) && factor > 1 && factor <= kMaxCount)
        m_pRate->SetWindowText(FormatString("%g Hz -->> %g Hz", clock, clock / factor).c_str());
    else
        m_pRate->SetWindowText(FormatString("%g Hz -->> ? Hz", clock).c_str());
}

// Change notices can arrive before m_pRate is attached to its control. The handle check skips
// those notices.
void CDlgDravonIfConfig::OnChangeFactor() {
    if (m_pRate->m_hWnd != nullptr)
        showRate();
}

// The checkbox only enables or greys out the two edits. The flag is stored in CheckAndSave.
void CDlgDravonIfConfig::OnEnable() {
    const BOOL on = m_pEnableBox->GetCheck() != 0;
    m_pDelayEdit->EnableWindow(on);
    m_pFactorEdit->EnableWindow(on);
}

void CDlgDravonIfConfig::OnHelp() { HrdHelp(this, 3207); }

// The delay is checked and stored before the factor. A factor that is out of range returns 0 with
// the new delay already written.
int CDlgDravonIfConfig::CheckAndSave() {
    // A count the field cannot hold is refused like one out of range, never wrapped.
    uint32_t delay = 0, factor = 0;
    if (!QemReadNumber(this, IDC_DV_DELAY, 0, "%lu", &delay) || delay < 1 || delay > kMaxCount) {
        HrdMessage(this, FormatString(HrdString(19), static_cast<unsigned>(kMaxCount)));
        return 0;
    }
    *m_pDelay = delay;
    if (!QemReadNumber(this, IDC_DV_FACTOR, 0, "%lu", &factor) || factor < 2 || factor > kMaxCount) {
        HrdMessage(this, FormatString(HrdString(20), 2u, static_cast<unsigned>(kMaxCount)));
        return 0;
    }
    *m_pFactor = factor;
    if (m_pEnable != nullptr)
        *m_pEnable = m_pEnableBox->GetCheck() != 0 ? 1 : 0;
    return 1;
}

void CDlgDravonIfConfig::OnOK() {
    if (CheckAndSave())
        EndDialog(IDOK);
}

// No enable flag is passed, so the dialog's checkbox is always checked and disabled. OK returns 1
// after the spec string is rebuilt.
QEM_CAPI int32_t MS_MDIConfig(_genhard *item) {
    auto *m = static_cast<_mdimod *>(item->ModRec);
    if (m == nullptr)
        return 0;
    CDlgDravonIfConfig dlg(AfxGetMainWnd(), item->Shared, &m->Decimate, &m->Delay, nullptr);
    if (dlg.DoModal() != IDOK)
        return 0;
    CallDLL(nullptr, "MS_MDIBldSpecStr", item);
    return 1;
}
