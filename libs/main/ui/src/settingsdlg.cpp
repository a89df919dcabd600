// The device settings dialogs: master sample rate (901), reset options (902), digital
// I/O directions of the processor board (927) and analog output inverting (928), and
// the document's steps that run them on the setting read from the device.
#include "mainui.h"
#include "mfc/afxres.h"
#include "qemutlui.h"

namespace {

enum : int {
    IDC_HELP = 6001,
    IDC_RATE100000 = 6102,
    IDC_RATE98304 = 6103,
    IDC_NOWATCHDOG = 6111,
    IDC_NONEWRUN = 6112,
    IDC_DIGITALIO1 = 6371, // through 6380
    IDC_AOMINVERT = 6390,
};
enum : UINT { IDD_MASTERRATE = 901, IDD_RESETOPTIONS = 902, IDD_DIGITALIO = 927, IDD_AOMINVERT = 928 };
constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;
constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kDefault = BS_DEFPUSHBUTTON | WS_TABSTOP;

// WS_GROUP on the first radio starts the pair's group, so the arrow keys move between the two
// rates.
const AfxDlgItem kRate[] = {
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Master Sample Rate", 7, 7, 120, 44},
    {IDC_RATE100000, AfxCtl::Button, kRadio | WS_GROUP, "100000 Hz", 20, 19, 90, 12},
    {IDC_RATE98304, AfxCtl::Button, kRadio, " 98304 Hz", 20, 33, 90, 12},
    {IDOK, AfxCtl::Button, kDefault, "OK", 137, 9, 50, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 137, 28, 50, 14},
};
const AfxDlgItem kResetOptions[] = {
    {IDC_NOWATCHDOG, AfxCtl::Button, kCheck, "Disable Kiv Watch Dog Timer", 10, 10, 140, 12},
    {IDC_NONEWRUN, AfxCtl::Button, kCheck, "No New Run on Kiv Error Reset", 10, 26, 140, 12},
    {IDOK, AfxCtl::Button, kDefault, "OK", 160, 7, 50, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 160, 24, 50, 14},
    {IDC_HELP, AfxCtl::Button, kPush, "&Help", 160, 41, 50, 14},
};
// Ten boxes in two rows of five, with ids IDC_DIGITALIO1 through IDC_DIGITALIO1 + 9, one for each
// of bits 0 to 9.
const AfxDlgItem kDigitalIO[] = {
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Bits checked are configured as Inputs", 10, 8, 160, 10},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Bits unchecked are configured as Outputs", 10, 19, 160, 10},
    {IDC_DIGITALIO1 + 0, AfxCtl::Button, kCheck, "01", 10, 36, 28, 12},
    {IDC_DIGITALIO1 + 1, AfxCtl::Button, kCheck, "02", 42, 36, 28, 12},
    {IDC_DIGITALIO1 + 2, AfxCtl::Button, kCheck, "03", 74, 36, 28, 12},
    {IDC_DIGITALIO1 + 3, AfxCtl::Button, kCheck, "04", 106, 36, 28, 12},
    {IDC_DIGITALIO1 + 4, AfxCtl::Button, kCheck, "05", 138, 36, 28, 12},
    {IDC_DIGITALIO1 + 5, AfxCtl::Button, kCheck, "06", 10, 52, 28, 12},
    {IDC_DIGITALIO1 + 6, AfxCtl::Button, kCheck, "07", 42, 52, 28, 12},
    {IDC_DIGITALIO1 + 7, AfxCtl::Button, kCheck, "08", 74, 52, 28, 12},
    {IDC_DIGITALIO1 + 8, AfxCtl::Button, kCheck, "09", 106, 52, 28, 12},
    {IDC_DIGITALIO1 + 9, AfxCtl::Button, kCheck, "10", 138, 52, 28, 12},
    {IDOK, AfxCtl::Button, kDefault, "OK", 180, 7, 50, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 180, 24, 50, 14},
    {IDC_HELP, AfxCtl::Button, kPush, "&Help", 180, 41, 50, 14},
};
const AfxDlgItem kAomInvert[] = {
    {IDC_AOMINVERT, AfxCtl::Button, kCheck, "Enable Analog Output Inverting", 10, 12, 140, 12},
    {IDOK, AfxCtl::Button, kDefault, "OK", 160, 7, 50, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 160, 24, 50, 14},
    {IDC_HELP, AfxCtl::Button, kPush, "&Help", 160, 41, 50, 14},
};

// The rate dialog has no Help button, which matches its help context of 0.
const AfxDlgTemplate kTemplates[] = {
    {IDD_MASTERRATE, "Kiv Master Sample Rate", 196, 58, "Helv", 8, AFX_RES_TABLE(kRate)},
    {IDD_RESETOPTIONS, "Kiv Reset Options", 218, 62, "Helv", 8, AFX_RES_TABLE(kResetOptions)},
    {IDD_DIGITALIO, "Set Kiv Digital I/O Configuration", 238, 72, "Helv", 8, AFX_RES_TABLE(kDigitalIO)},
    {IDD_AOMINVERT, "Kiv AOM Invert Option", 218, 62, "Helv", 8, AFX_RES_TABLE(kAomInvert)},
};
// Registers the four templates during static initialisation, before any dialog here runs.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// A settings dialog: centred, with its help context (0: no Help button).
class CDlgSetting : public mainui::CDlgKeepCursor {
public:
    CDlgSetting(UINT templateId, CWnd *parent, DWORD helpContext)
        : CDlgKeepCursor(templateId, parent), help_(helpContext) {}
    // Centres the dialog, then lets the subclass fill its controls from the values it points at.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        Show();
        return TRUE;
    }
    // Take writes the controls back only on OK; Cancel leaves the values it points at as they were
    // given.
    void OnOK() override {
        Take();
        CDialog::OnOK();
    }
    void OnHelp() { mainui::Help(this, help_); }

protected:
    // Show and Take are the only parts each dialog supplies: Show puts the caller's values into
    // the controls and Take writes them back.
    virtual void Show() = 0;
    virtual void Take() = 0;

private:
    DWORD help_;
    DECLARE_MESSAGE_MAP()
};

// Help clicks from every settings dialog reach OnHelp, each with its own dialog's context.
BEGIN_MESSAGE_MAP(CDlgSetting, CDialog)
ON_BN_CLICKED(IDC_HELP, OnHelp)
END_MESSAGE_MAP()

class CDlgMasterSampleRate : public CDlgSetting {
public:
    CDlgMasterSampleRate(CWnd *parent, float *rate) : CDlgSetting(IDD_MASTERRATE, parent, 0), rate_(rate) {}

private:
    // Only an exact 100000 selects the first button. Any other rate, say 99000, selects 98304, and
    // OK would then store that.
    void Show() override {
        CheckRadioButton(IDC_RATE100000, IDC_RATE98304, *rate_ == 100000.0f ? IDC_RATE100000 : IDC_RATE98304);
    }
    // Any state other than the first button checked stores 98304.
    void Take() override { *rate_ = IsDlgButtonChecked(IDC_RATE100000) ? 100000.0f : 98304.0f; }
    float *rate_;
};

class CDlgResetOptions : public CDlgSetting {
public:
    CDlgResetOptions(CWnd *parent, int32_t *watchdogOff, int32_t *noNewRun)
        : CDlgSetting(IDD_RESETOPTIONS, parent, 1024), watchdogOff_(watchdogOff), noNewRun_(noNewRun) {}

private:
    void Show() override {
        CheckDlgButton(IDC_NOWATCHDOG, *watchdogOff_ != 0 ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(IDC_NONEWRUN, *noNewRun_ != 0 ? BST_CHECKED : BST_UNCHECKED);
    }
    // Each checkbox becomes 1 or 0, whatever nonzero value it was given.
    void Take() override {
        *watchdogOff_ = IsDlgButtonChecked(IDC_NOWATCHDOG) ? 1 : 0;
        *noNewRun_ = IsDlgButtonChecked(IDC_NONEWRUN) ? 1 : 0;
    }
    int32_t *watchdogOff_;
    int32_t *noNewRun_;
};

class CDlgAOMInvert : public CDlgSetting {
public:
    CDlgAOMInvert(CWnd *parent, int32_t *invert) : CDlgSetting(IDD_AOMINVERT, parent, 1153), invert_(invert) {}

private:
    void Show() override { CheckDlgButton(IDC_AOMINVERT, *invert_ != 0 ? BST_CHECKED : BST_UNCHECKED); }
    void Take() override { *invert_ = IsDlgButtonChecked(IDC_AOMINVERT) ? 1 : 0; }
    int32_t *invert_;
};

// Ten directions: a checked box is an input (its bit clear), an unchecked one an output.
class CDlgDigitalIOConfig : public CDlgSetting {
public:
    CDlgDigitalIOConfig(CWnd *parent, uint16_t *mask) : CDlgSetting(IDD_DIGITALIO, parent, 1152), mask_(mask) {}

private:
    // A clear bit shows as a checked box: a mask of 0x0005 leaves boxes 01 and 03 unchecked as
    // outputs and checks the other eight.
    void Show() override {
        for (int n = 0; n < 10; ++n)
            CheckDlgButton(IDC_DIGITALIO1 + n, (*mask_ & (1u << n)) == 0 ? BST_CHECKED : BST_UNCHECKED);
    }
    // Built from zero, so bits 10 to 15 always come back clear; with only box 02 unchecked, the
    // mask is 0x0002.
    void Take() override {
        uint16_t mask = 0;
        for (int n = 0; n < 10; ++n)
            if (!IsDlgButtonChecked(IDC_DIGITALIO1 + n))
                mask = static_cast<uint16_t>(mask | (1u << n));
        *mask_ = mask;
    }
    uint16_t *mask_;
};

} // namespace

// Each step ignores the value the command was given: the dialog starts from the device's.

int32_t QemMainWin::ChooseKIVRate(float now, float *rate) {
    *rate = now;
    // *rate already holds the device's value, so the dialog opens on it; Cancel returns 0 with
    // *rate still at that value.
    CDlgMasterSampleRate dlg(mainui::MainWindow(), rate);
    return dlg.DoModal() == IDOK ? 1 : 0;
}

int32_t QemMainWin::ChooseResetOpts(int32_t nowWatchdogOff, int32_t nowNoNewRun, int32_t *watchdogOff,
                                    int32_t *noNewRun) {
    *watchdogOff = nowWatchdogOff;
    *noNewRun = nowNoNewRun;
    // Both flags hold the device's values before the dialog opens, and Cancel returns 0 leaving
    // them so.
    CDlgResetOptions dlg(mainui::MainWindow(), watchdogOff, noNewRun);
    return dlg.DoModal() == IDOK ? 1 : 0;
}

int32_t QemMainWin::ChooseKIVAOMInvert(int32_t now, int32_t *invert) {
    *invert = now;
    // *invert holds the device's value before the dialog shows it; OK stores 0 or 1 and returns 1.
    CDlgAOMInvert dlg(mainui::MainWindow(), invert);
    return dlg.DoModal() == IDOK ? 1 : 0;
}

int32_t QemMainWin::ChooseKIVDigitalIO(uint16_t now, uint16_t *word) {
    *word = now;
    // The mask is seeded with the device's word, bits 10 to 15 included, but OK rebuilds it with
    // those bits clear.
    CDlgDigitalIOConfig dlg(mainui::MainWindow(), word);
    return dlg.DoModal() == IDOK ? 1 : 0;
}
