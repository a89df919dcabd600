// "DIO Card Config Options": the digital I/O board's hub of its bank setups, its Dravon
// synchronisation and its GPS clock, which may not run together.
#include "hardui.h"
#include "qem_calldll.h"
#include "qem_hardmods.h"

// The board's clock check of the hardware library, shown over the owner.
QEM_CAPI int32_t DIOChkClockInterfaces(HWND owner, _genhard *item);

namespace {

// IDC_GPS_ENABLE has the same value as the enable box of the other dialog. Each id is looked up
// only within its own template.
constexpr UINT IDD_DIOCONFIG = 733;
constexpr UINT IDD_GPSCLOCK = 736;
constexpr int IDC_DIO_BANKA = 28222;
constexpr int IDC_DIO_BANKB = 28223;
constexpr int IDC_DIO_BANKC = 28224;
constexpr int IDC_DIO_DRAVON = 28225;
constexpr int IDC_DIO_GPS = 28226;
constexpr int IDC_GPS_ENABLE = 28227;

constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
const AfxDlgItem kDioItems[] = {
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Card Configuration Options", 7, 7, 196, 84},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Digital I/O Configuration", 14, 19, 182, 34},
    {IDC_DIO_BANKA, AfxCtl::Button, kPush, "Bank &A", 22, 32, 50, 14},
    {IDC_DIO_BANKB, AfxCtl::Button, kPush, "Bank &B", 80, 32, 50, 14},
    {IDC_DIO_BANKC, AfxCtl::Button, kPush, "Bank &C", 138, 32, 50, 14},
    {IDC_DIO_GPS, AfxCtl::Button, kPush, "&GPS Clock Interface", 14, 64, 88, 14},
    {IDC_DIO_DRAVON, AfxCtl::Button, kPush, "&Dravon Interface", 108, 64, 88, 14},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 14, 100, 56, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 77, 100, 56, 14},
    {IDC_HRD_HELP, AfxCtl::Button, kPush, "&Help", 140, 100, 56, 14},
};
// The GPS template has one checkbox plus OK, Cancel and Help.
const AfxDlgItem kGpsItems[] = {
    {IDC_GPS_ENABLE, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "&Enable GPS Clock Generation", 7, 7, 150, 10},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 7, 26, 50, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 64, 26, 50, 14},
    {IDC_HRD_HELP, AfxCtl::Button, kPush, "&Help", 121, 26, 50, 14},
};
const AfxDlgTemplate kTemplates[] = {
    {IDD_DIOCONFIG, "DIO Card Config Options", 210, 121, "Helv", 8, kDioItems, sizeof kDioItems / sizeof kDioItems[0]},
    {IDD_GPSCLOCK, "GPS Interface Config Options", 178, 47, "Helv", 8, kGpsItems,
     sizeof kGpsItems / sizeof kGpsItems[0]},
};
// Registers both templates during static initialisation, before either dialog is created.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Edits one int32 flag through a pointer. The shared-global argument is accepted but not used.
class CDlgGPSClockConfig : public CDialog {
public:
    CDlgGPSClockConfig(CWnd *parent, TSharedGlobal *, int32_t *active)
        : CDialog(IDD_GPSCLOCK, parent), m_pActive(active), m_pEnable(new CButton) {}
    ~CDlgGPSClockConfig() override { delete m_pEnable; }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        m_pEnable->SubclassDlgItem(IDC_GPS_ENABLE, this);
        // Any nonzero flag shows as checked.
        m_pEnable->SetCheck(*m_pActive != 0 ? 1 : 0);
        return TRUE;
    }
    void OnOK() override {
        if (CheckAndSave())
            EndDialog(IDOK);
    }
    // Always accepts. The flag is written as 0 or 1 only on OK, so Cancel leaves it as it was.
    virtual int CheckAndSave() {
        *m_pActive = m_pEnable->GetCheck() != 0 ? 1 : 0;
        return 1;
    }
    void OnHelp() { HrdHelp(this, 3212); }

private:
    int32_t *m_pActive;
    CButton *m_pEnable;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDlgGPSClockConfig, CDialog)
ON_BN_CLICKED(IDC_HRD_HELP, OnHelp)
END_MESSAGE_MAP()

class CDlgDIOCardConfig : public CDialog {
public:
    // The five buttons are owned here and deleted in the destructor.
    CDlgDIOCardConfig(CWnd *parent, _genhard *item) : CDialog(IDD_DIOCONFIG, parent), m_pItem(item) {
        for (CButton *&b : m_Buttons)
            b = new CButton;
    }
    ~CDlgDIOCardConfig() override {
        for (CButton *b : m_Buttons)
            delete b;
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        // The order must match m_Buttons: indices 1 and 2 are banks B and C, which the Lite check
        // disables.
        const int ids[5] = {IDC_DIO_BANKA, IDC_DIO_BANKB, IDC_DIO_BANKC, IDC_DIO_DRAVON, IDC_DIO_GPS};
        for (int i = 0; i < 5; ++i)
            m_Buttons[i]->SubclassDlgItem(ids[i], this);
        if (rec()->Lite) {
            m_Buttons[1]->EnableWindow(FALSE);
            m_Buttons[2]->EnableWindow(FALSE);
        }
        return TRUE;
    }
    void OnOK() override {
        if (CheckAndSave())
            EndDialog(IDOK);
    }

    // Banks A, B and C are 0, 1 and 2, passed straight to HrdRunBankSetup.
    virtual void EditBank(int bank) { HrdRunBankSetup(this, m_pItem, bank); }
    // The sub-dialog writes directly into the module record when it closes with OK. Its changes
    // stay even if this dialog is then cancelled.
    virtual void EditDravonInterface() {
        _diomod *m = rec();
        CDlgDravonIfConfig dlg(this, m_pItem->Shared, &m->MDIDecimate, &m->MDIDelay, &m->MDIActive);
        dlg.DoModal();
    }
    // Passes a pointer to the record's GPSClockActive, so the GPS dialog's OK updates it in place.
    virtual void EditGPSClock() {
        CDlgGPSClockConfig dlg(this, m_pItem->Shared, &rec()->GPSClockActive);
        dlg.DoModal();
    }
    // Both clock faults are shown; either keeps the dialog open.
    virtual int CheckAndSave() { return DIOChkClockInterfaces(m_hWnd, m_pItem) != 0 ? 1 : 0; }

    void OnBankA() { EditBank(0); }
    void OnBankB() { EditBank(1); }
    void OnBankC() { EditBank(2); }
    void OnDravon() { EditDravonInterface(); }
    void OnGps() { EditGPSClock(); }
    void OnHelp() { HrdHelp(this, 3211); }

private:
    // MS_DIOConfig checks that ModRec is not null before this dialog exists.
    _diomod *rec() const { return static_cast<_diomod *>(m_pItem->ModRec); }

    _genhard *m_pItem;
    CButton *m_Buttons[5];
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDlgDIOCardConfig, CDialog)
ON_BN_CLICKED(IDC_DIO_BANKA, OnBankA)
ON_BN_CLICKED(IDC_DIO_BANKB, OnBankB)
ON_BN_CLICKED(IDC_DIO_BANKC, OnBankC)
ON_BN_CLICKED(IDC_DIO_DRAVON, OnDravon)
ON_BN_CLICKED(IDC_DIO_GPS, OnGps)
ON_BN_CLICKED(IDC_HRD_HELP, OnHelp)
END_MESSAGE_MAP()

} // namespace

// Returns 1 only after OK, once CallDLL has rebuilt the item's spec string. A missing record or a
// cancel returns 0.
QEM_CAPI int32_t MS_DIOConfig(_genhard *item) {
    if (item->ModRec == nullptr)
        return 0;
    CDlgDIOCardConfig dlg(AfxGetMainWnd(), item);
    if (dlg.DoModal() != IDOK)
        return 0;
    CallDLL(nullptr, "MS_DIOBldSpecStr", item);
    return 1;
}
