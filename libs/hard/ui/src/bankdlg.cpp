// The bank setup of a digital I/O board: which of the twelve bits are inputs, the input
// threshold and the output power, with the settings a vehicle bus module on bank A needs
// forced while one uses it.
#include "format.h"
#include "hardui.h"
#include "kivboards.h"
#include "qem_hardmods.h"

// The board's bank checks of the hardware library, shown over the owner.
QEM_CAPI int32_t DIOChkVehBusBanks(HWND owner, int bank, _genhard *item);
// Both checks run after a successful save, owned by the dialog's window, and their results are
// ignored.
QEM_CAPI int32_t DIOChkPulseCounterBanks(HWND owner, int bank, _genhard *item);

namespace {

constexpr UINT IDD_BANKSETUP = 734;
constexpr int IDC_BK_BIT0 = 28301;
constexpr int IDC_BK_MODE = 28351;
constexpr int IDC_BK_UPPER = 28352;
constexpr int IDC_BK_LOWER = 28353;
constexpr int IDC_BK_5V = 28354;
constexpr int IDC_BK_12V = 28355;
constexpr int IDC_BK_POWER = 28356;
constexpr int IDC_BK_VBM0 = 28357;
constexpr int IDC_BK_VBM1 = 28358;
// There are twelve bit boxes, but only the first eight can ever be enabled; boxes 9 to 12 are
// disabled at initialization.
constexpr int kBits = 12;
// The upper threshold, in millivolts, is accepted from 1 to this value.
constexpr uint16_t kMaxThreshold = 4800;
// Bank A's two halves as input bits: half 0 is bits 1 to 4 (0x0F) and half 1 is bits 5 to 8
// (0xF0), one half per vehicle bus module connector group.
constexpr uint16_t kHalfMask[2] = {0x000F, 0x00F0};

// Lays out the dialog's controls at compile time. The array holds 21 fixed items plus the 12 bit
// boxes, and count ends at exactly 33.
struct BankLayout {
    AfxDlgItem items[21 + kBits];
    size_t count = 0;
    constexpr BankLayout() : items{} {
        constexpr const char *kNames[kBits] = {"Bit 01", "Bit 02", "Bit 03", "Bit 04", "Bit 05", "Bit 06",
                                               "Bit 07", "Bit 08", "Bit 09", "Bit 10", "Bit 11", "Bit 12"};
        const DWORD edit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
        items[count++] = {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Vehicle Bus Module Usage", 7, 7, 250, 42};
        items[count++] = {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Connector [1-4] = ", 14, 19, 80, 9};
        items[count++] = {IDC_BK_VBM0, AfxCtl::Edit, edit | ES_READONLY, "", 98, 17, 150, 12};
        items[count++] = {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Connector [5-8] = ", 14, 33, 80, 9};
        items[count++] = {IDC_BK_VBM1, AfxCtl::Edit, edit | ES_READONLY, "", 98, 31, 150, 12};
        items[count++] = {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Input / Output Configuration", 7, 54, 250, 62};
        items[count++] = {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Checked bits are Inputs:", 14, 65, 120, 9};
        // The bit boxes form two rows of six at x=14+40*(i%6), y=78+16*(i/6); index 7 ("Bit 08")
        // lands at x=54, y=94.
        for (int i = 0; i < kBits; ++i)
            items[count++] = {IDC_BK_BIT0 + i, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, kNames[i],
                              14 + 40 * (i % 6), 78 + 16 * (i / 6), 38, 10};
        items[count++] = {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Input Thresholds", 7, 121, 160, 76};
        items[count++] = {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Mode Option", 14, 132, 146, 26};
        items[count++] = {IDC_BK_MODE, AfxCtl::ComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, "", 20, 142,
                          132, 60};
        items[count++] = {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Limits (millivolts)", 14, 162, 146, 30};
        items[count++] = {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Upper", 20, 175, 24, 9};
        items[count++] = {IDC_BK_UPPER, AfxCtl::Edit, edit, "", 46, 173, 40, 12};
        items[count++] = {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Lower", 92, 175, 24, 9};
        items[count++] = {IDC_BK_LOWER, AfxCtl::Edit, edit, "", 116, 173, 40, 12};
        items[count++] = {IDC_BK_POWER, AfxCtl::Button, BS_GROUPBOX, "Power Voltage", 174, 121, 83, 46};
        // WS_GROUP on the 5 vdc button starts the radio group, so it and the 12 vdc button exclude
        // each other.
        items[count++] = {IDC_BK_5V, AfxCtl::Button, BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, "5 vdc", 182, 134,
                          60, 10};
        items[count++] = {IDC_BK_12V, AfxCtl::Button, BS_AUTORADIOBUTTON | WS_TABSTOP, "12 vdc", 182, 150, 60, 10};
        items[count++] = {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 40, 204, 56, 14};
        items[count++] = {IDCANCEL, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "Cancel", 104, 204, 56, 14};
        items[count++] = {IDC_HRD_HELP, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "&Help", 168, 204, 56, 14};
    }
};
constexpr BankLayout kLayout;
const AfxDlgTemplate kTemplate = {IDD_BANKSETUP, "DIO Bank Hardware Setup", 264, 226, "Helv", 8, kLayout.items,
                                  kLayout.count};
// Registers the template during static initialization, before any dialog can be created from
// IDD_BANKSETUP.
const bool g_registered = [] {
    AfxRegisterTemplates(&kTemplate, 1);
    return true;
}();

const char kVehBusNote[] =
    "Note - To be compatible with Vehicle Bus Module usage, Qem has changed one or more configuration parameters in "
    "the dialog window that will be presented! To save these changes (and any other changes you make), click on the "
    "OK button of the dialog window to be presented.";

// Edits one bank of the board's _diomod record in place through m_pBank. CheckAndSave stores
// InputMask before its pulse counter and threshold checks; the other fields are stored only after
// those checks pass.
class CDlgDIOBankSetup : public CDialog {
public:
    // m_pBank indexes Bank[bank] directly; HrdRunBankSetup admits only banks 0 to 2.
    CDlgDIOBankSetup(CWnd *parent, _genhard *item, int bank)
        : CDialog(IDD_BANKSETUP, parent), m_pItem(item), m_Bank(static_cast<int16_t>(bank)),
          m_pShared(item->Shared), m_pRec(static_cast<_diomod *>(item->ModRec)), m_pBank(&m_pRec->Bank[bank]),
          m_pMode(new CComboBox) {}
    ~CDlgDIOBankSetup() override { delete m_pMode; }

    // Fills the controls from the stored bank. Only bank A (0) queries the vehicle bus modules and
    // applies their rules; other banks show "n/a".
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        // String 83 formatted with the board ID and the bank letter; bank 1 gives 'B'.
        SetWindowText(FormatString(HrdString(83), m_pItem->BoardID, static_cast<char>('A' + m_Bank)).c_str());
        for (int i = 0; i < kBits; ++i) {
            CButton *box = this->box(i);
            // Bit i is checked when InputMask has bit i set, so a mask of 0x0005 checks Bit 01 and
            // Bit 03.
            box->SetCheck((m_pBank->InputMask & (1u << i)) != 0 ? 1 : 0);
            if (i >= 8)
                box->EnableWindow(FALSE);
        }
        m_pMode->SubclassDlgItem(IDC_BK_MODE, this);
        // Always adds three mode names, using empty strings when the shared global has no name
        // table.
        for (int i = 0; i < 3; ++i)
            m_pMode->AddString(m_pShared != nullptr && m_pShared->ThresholdNames != nullptr
                                   ? m_pShared->ThresholdNames[i]
                                   : "");
        // A stored mode above 2 is shown as mode 0.
        const int mode = m_pBank->ThresholdMode <= 2 ? m_pBank->ThresholdMode : 0;
        m_pMode->SetCurSel(mode);
        const auto upper = static_cast<int16_t>(m_pBank->InputThreshold);
        // The lower limit shown is always the upper limit minus 1000.
        showLimits(upper);
        item(IDC_BK_UPPER)->EnableWindow(mode == 2);
        item(IDC_BK_LOWER)->EnableWindow(FALSE);
        // Any stored power other than 5 selects the 12 vdc button.
        CheckRadioButton(IDC_BK_5V, IDC_BK_12V, m_pBank->OutputPower == 5 ? IDC_BK_5V : IDC_BK_12V);
        if (m_Bank != 0) {
            SetDlgItemText(IDC_BK_VBM0, "n/a");
            SetDlgItemText(IDC_BK_VBM1, "n/a");
            return TRUE;
        }
        for (int half = 0; half < 2; ++half) {
            char name[64] = {};
            // A nonzero return marks the half as in use. The name buffer filled by the call goes
            // into that half's read-only field.
            m_InUse[half] = DIO_VehBusModule_InUse(m_pItem, 0, half, name) != 0;
            SetDlgItemText(half == 0 ? IDC_BK_VBM0 : IDC_BK_VBM1, name);
        }
        ApplyVehicleBusRules();
        return TRUE;
    }

    // With neither half in use, re-enables bits 1 to 8, the power buttons and the mode, and the
    // upper edit only in mode 2. Otherwise it forces 12 V, mode 2 and a 2500 mV limit, checks
    // every bit of each half in use, and locks all of these.
    virtual void ApplyVehicleBusRules() {
        if (!m_InUse[0] && !m_InUse[1]) {
            for (int i = 0; i < 8; ++i)
                box(i)->EnableWindow(TRUE);
            item(IDC_BK_5V)->EnableWindow(TRUE);
            item(IDC_BK_12V)->EnableWindow(TRUE);
            m_pMode->EnableWindow(TRUE);
            item(IDC_BK_UPPER)->EnableWindow(m_pMode->GetCurSel() == 2);
            return;
        }
        // change is set when the stored bank differs from what the rules force, so the note
        // appears only when the dialog will show values other than the saved ones.
        bool change = m_pBank->OutputPower != 12 || m_pBank->ThresholdMode != 2 || m_pBank->InputThreshold != 2500;
        for (int half = 0; half < 2; ++half)
            change = change || (m_InUse[half] && (m_pBank->InputMask & kHalfMask[half]) != kHalfMask[half]);
        // Pulse counter modes are examined only on a full board, not a Lite one; any active
        // counter counts as a change.
        for (int c = 0; c < 6 && !m_pRec->Lite; ++c)
            change = change || m_pBank->PCModes[c] != 0;
        if (change)
            HrdMessage(this, kVehBusNote, kHrdCaption, MB_OK | MB_ICONERROR);
        CheckRadioButton(IDC_BK_5V, IDC_BK_12V, IDC_BK_12V);
        item(IDC_BK_5V)->EnableWindow(FALSE);
        item(IDC_BK_12V)->EnableWindow(FALSE);
        m_pMode->SetCurSel(2);
        m_pMode->EnableWindow(FALSE);
        // Shows 2500 as the upper limit and 1500 as the lower.
        showLimits(2500);
        item(IDC_BK_UPPER)->EnableWindow(FALSE);
        // Half 0 covers boxes 0 to 3 and half 1 boxes 4 to 7. A half not in use keeps its boxes
        // editable and their check state unchanged.
        for (int half = 0; half < 2; ++half)
            for (int i = 4 * half; i < 4 * half + 4; ++i) {
                if (m_InUse[half])
                    box(i)->SetCheck(1);
                box(i)->EnableWindow(m_InUse[half] ? FALSE : TRUE);
            }
    }

    // Returns 0 after a message at the first failing check, or 1 once the bank is stored.
    virtual int CheckAndSave() {
        uint16_t mask = 0;
        // Reads all twelve boxes. Boxes 9 to 12 are disabled, so they keep the checks loaded from
        // the record.
        for (int i = 0; i < kBits; ++i)
            if (box(i)->GetCheck() != 0)
                mask |= static_cast<uint16_t>(1u << i);
        m_pBank->InputMask = mask;
        // Every active pulse counter needs its source bits set as inputs; mode 4 uses two
        // consecutive bits. Source 3 in mode 4 requires bits 3 and 4, which are mask bits 0x4 and
        // 0x8.
        for (int c = 0; c < 6; ++c) {
            const int mode = m_pBank->PCModes[c];
            if (mode == 0)
                continue;
            const int first = m_pBank->PCSources[c];
            for (int bit = first; bit <= (mode == 4 ? first + 1 : first); ++bit) {
                // Source bits are 1-based, so any bit outside 1 to 12 fails.
                const bool input = bit >= 1 && bit <= kBits && (mask & (1u << (bit - 1))) != 0;
                if (!input) {
                    HrdMessage(this,
                               FormatString(HrdString(84), static_cast<unsigned long>(bit),
                                            static_cast<unsigned long>(c + 1)),
                               kHrdCaption, MB_OK | MB_ICONERROR);
                    return 0;
                }
            }
        }
        // With no selection, the mode is stored as 0.
        m_pBank->ThresholdMode = static_cast<uint16_t>(m_pMode->GetCurSel() < 0 ? 0 : m_pMode->GetCurSel());
        uint16_t upper = 0;
        // The upper limit is read even when its edit is disabled, so it holds either the preset
        // value or the forced one.
        if (!QemReadNumber(this, IDC_BK_UPPER, 0, "%hu", &upper) || upper < 1 || upper > kMaxThreshold) {
            HrdMessage(this, FormatString(HrdString(41), static_cast<unsigned long>(kMaxThreshold)), kHrdCaption,
                       MB_OK | MB_ICONERROR);
            return 0;
        }
        m_pBank->InputThreshold = upper;
        // If the 12 vdc button is not checked, the power is stored as 5.
        m_pBank->OutputPower = IsDlgButtonChecked(IDC_BK_12V) ? 12 : 5;
        if (m_pBank->OutputPower == 12)
            HrdMessage(this, HrdString(89), kHrdWarnCaption, MB_OK | MB_ICONERROR);
        // Warns when any of bits 1 to 8 is an input and the upper limit is below 800, which puts
        // the lower limit below -200 mV.
        if ((mask & 0x00FF) != 0 && upper < 800)
            HrdMessage(this, FormatString(HrdString(85), static_cast<short>(-200)), kHrdWarnCaption,
                       MB_OK | MB_ICONERROR);
        DIOChkVehBusBanks(m_hWnd, m_Bank, m_pItem);
        DIOChkPulseCounterBanks(m_hWnd, m_Bank, m_pItem);
        return 1;
    }

    void OnOK() override {
        if (CheckAndSave())
            EndDialog(IDOK);
    }
    // Mode 0 presets the upper limit to 1800 and mode 1 to 500; mode 2 keeps whatever the edit
    // holds.
    void OnSelChangeMode() {
        const int mode = m_pMode->GetCurSel();
        if (mode == 0)
            showLimits(1800);
        else if (mode == 1)
            showLimits(500);
        item(IDC_BK_UPPER)->EnableWindow(mode == 2);
    }
    void OnChangeUpper() {
        // Returns early when the lower-limit control cannot be found.
        if (item(IDC_BK_LOWER) == nullptr)
            return;
        int32_t upper = 0;
        // A valid value from 1 to 4800 shows upper-1000 as the lower limit, so 2500 gives 1500;
        // anything else shows "?".
        if (QemPeekNumber(this, IDC_BK_UPPER, 0, "%ld", &upper) && upper > 0 && upper <= kMaxThreshold)
            SetDlgItemText(IDC_BK_LOWER, FormatString("%hd", static_cast<short>(upper - 1000)).c_str());
        else
            SetDlgItemText(IDC_BK_LOWER, "?");
    }
    void OnHelp() { HrdHelp(this, 3210); }

private:
    CWnd *item(int id) { return GetDlgItem(id); }
    CButton *box(int i) { return static_cast<CButton *>(GetDlgItem(IDC_BK_BIT0 + i)); }
    void showLimits(int16_t upper) {
        SetDlgItemText(IDC_BK_UPPER, FormatString("%hd", upper).c_str());
        SetDlgItemText(IDC_BK_LOWER, FormatString("%hd", static_cast<short>(upper - 1000)).c_str());
    }

    _genhard *m_pItem;
    int16_t m_Bank;
    bool m_InUse[2] = {false, false};
    TSharedGlobal *m_pShared;
    _diomod *m_pRec;
    _diobank *m_pBank;
    CComboBox *m_pMode;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDlgDIOBankSetup, CDialog)
ON_CBN_SELCHANGE(IDC_BK_MODE, OnSelChangeMode)
ON_EN_CHANGE(IDC_BK_UPPER, OnChangeUpper)
ON_BN_CLICKED(IDC_HRD_HELP, OnHelp)
END_MESSAGE_MAP()

} // namespace

// Needs a module record and a bank from 0 to 2; otherwise it returns IDCANCEL without showing a
// dialog. It returns the result of DoModal.
int HrdRunBankSetup(CWnd *parent, _genhard *item, int bank) {
    if (item == nullptr || item->ModRec == nullptr || bank < 0 || bank > 2)
        return IDCANCEL;
    CDlgDIOBankSetup dlg(parent, item, bank);
    return static_cast<int>(dlg.DoModal());
}
