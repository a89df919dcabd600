// The remote control, device-specific and communication preferences: the remote control
// settings of the chosen source board (938, then 936 with that board's bit limits), the
// device's test setup, initialization, run and calibration options (935), and the link
// library's communication dialog followed by one opening of the link to prove it.
#include <stdio.h>

#include "format.h"
#include "kivmstack.h"
#include "main_internal.h"
#include "mfc/afxres.h"
#include "msgtable.h"
#include "prefdlg.h"
#include "qemids.h"
#include "shim.h"

using mainui::CDlgPref;
using mainui::kPrefCaption;
using qemmain::PrefGroup;

namespace {

enum : int {
    IDC_SPEC_PIPE5X = 2350,
    IDC_SPEC_MINMAX = 2351,
    IDC_SPEC_FSLLB = 2352,
    IDC_SPEC_FSHLS = 2353,
    IDC_SPEC_SMART = 2354,
    IDC_SPEC_FIXED = 2355,
    IDC_SPEC_AUTO = 2356,
    IDC_SPEC_CALFILTERS = 2357,
    IDC_SPEC_FSBRG = 2358,
    IDC_SPEC_REMOTERAM = 2359,
    IDC_RC_DISABLE = 2451,
    IDC_RC_ENABLE = 2452,
    IDC_RC_QUERY = 2453,
    IDC_RC_MODEGROUP = 2454,
    IDC_RC_RUNSTOP = 2455,
    IDC_RC_RUNNINGBIT = 2456,
    IDC_RC_ALARMBIT = 2457,
    IDC_RC_RAMPCT = 2458,
    IDC_RC_PCMPCT = 2459,
    IDC_RC_RAMBIT = 2460,
    IDC_RC_PCMBIT = 2461,
    IDC_RC_RUNNING = 2462,
    IDC_RC_ALARM = 2463,
    IDC_RC_RAM = 2464,
    IDC_RC_PCM = 2465,
    IDC_RC_TITLE = 2466,
    IDC_SRC_MPB = 2467,
    IDC_SRC_DIO = 2468,
    IDC_HELP = 6001,
};
// Dialog IDs for the three templates in kTemplates. The dialog classes below pass these same
// values to their base constructors, so each ID must match its template entry.
enum : UINT { IDD_PREFSPECIFIC = 935, IDD_PREFREMOTECTRL = 936, IDD_PREFREMOTESOURCE = 938 };

// Style shorthands for the item tables. The first radio button of each group also gets WS_GROUP,
// so the auto radio buttons of one group switch each other off and not those of another group.
constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;
constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kDefault = BS_DEFPUSHBUTTON | WS_TABSTOP;
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;

// Template for dialog 938. CheckRadioButton(IDC_SRC_MPB, IDC_SRC_DIO, ...) works over an ID range,
// so the two radio IDs must stay consecutive (2467, 2468).
const AfxDlgItem kSource[] = {
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Remote Control Preferences Source", 7, 7, 220, 46},
    {IDC_SRC_MPB, AfxCtl::Button, kRadio | WS_GROUP, "Main Processor (MPB) for Vesk-Razaruz and Vesk-Plus", 14, 19,
     210, 12},
    {IDC_SRC_DIO, AfxCtl::Button, kRadio, "Digital I/O (DIO) for Vesk-Lite", 14, 35, 210, 12},
    {IDOK, AfxCtl::Button, kDefault, "OK", 236, 7, 50, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 236, 25, 50, 14},
};

// Template for dialog 936. The title static is left empty here because Show writes the board name
// into it. The four output check boxes must keep consecutive IDs (2462 to 2465), because the
// message map sends clicks on that range to OnOutputBox.
const AfxDlgItem kRemote[] = {
    {IDC_RC_TITLE, AfxCtl::Static, SS_CENTER, "", 7, 6, 230, 10},
    {IDC_RC_MODEGROUP, AfxCtl::Button, BS_GROUPBOX, "Control Mode", 7, 20, 230, 52},
    {IDC_RC_DISABLE, AfxCtl::Button, kRadio | WS_GROUP, "Disable on all Test Initializations", 14, 32, 200, 12},
    {IDC_RC_ENABLE, AfxCtl::Button, kRadio, "Enable on all Test Initializations", 14, 45, 200, 12},
    {IDC_RC_QUERY, AfxCtl::Button, kRadio, "Query on each Test Initialization", 14, 58, 200, 12},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Input Bit Assignment", 7, 76, 230, 26},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Run/Stop Control", 14, 88, 80, 10},
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "Bit = ", 150, 88, 30, 10},
    {IDC_RC_RUNSTOP, AfxCtl::Edit, kEdit | WS_GROUP, "", 184, 86, 24, 12, 0, 2},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Optional Output Bit Assignments", 7, 106, 230, 72},
    {IDC_RC_RUNNING, AfxCtl::Button, kCheck, "Running", 14, 118, 80, 12},
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "Bit = ", 150, 120, 30, 10},
    {IDC_RC_RUNNINGBIT, AfxCtl::Edit, kEdit, "", 184, 118, 24, 12, 0, 2},
    {IDC_RC_ALARM, AfxCtl::Button, kCheck, "Alarm", 14, 132, 80, 12},
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "Bit = ", 150, 134, 30, 10},
    {IDC_RC_ALARMBIT, AfxCtl::Edit, kEdit, "", 184, 132, 24, 12, 0, 2},
    {IDC_RC_RAM, AfxCtl::Button, kCheck, "RAM Low % = ", 14, 146, 70, 12},
    {IDC_RC_RAMPCT, AfxCtl::Edit, kEdit, "", 88, 146, 24, 12, 0, 2},
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "Bit = ", 150, 148, 30, 10},
    {IDC_RC_RAMBIT, AfxCtl::Edit, kEdit, "", 184, 146, 24, 12, 0, 2},
    {IDC_RC_PCM, AfxCtl::Button, kCheck, "PCM Low % = ", 14, 160, 70, 12},
    {IDC_RC_PCMPCT, AfxCtl::Edit, kEdit, "", 88, 160, 24, 12, 0, 2},
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "Bit = ", 150, 162, 30, 10},
    {IDC_RC_PCMBIT, AfxCtl::Edit, kEdit, "", 184, 160, 24, 12, 0, 2},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "*** Note : Bits are indexed starting from 1", 7, 184, 230, 10},
    {IDOK, AfxCtl::Button, kDefault, "OK", 246, 7, 50, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 246, 25, 50, 14},
    {IDC_HELP, AfxCtl::Button, kPush, "&Help", 246, 43, 50, 14},
};

// Template for dialog 935. The three shunt mode radios use IDs 2354 to 2356, which is the range
// Show passes to CheckRadioButton. The other check boxes reach their fields through kBoxes.
const AfxDlgItem kSpecific[] = {
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Test Setup Options", 7, 7, 260, 26},
    {IDC_SPEC_PIPE5X, AfxCtl::Button, kCheck, "Default to Large Pipe Frame Size (5x)", 14, 18, 246, 12},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Test Initialize Options", 7, 37, 260, 52},
    {IDC_SPEC_FSLLB, AfxCtl::Button, kCheck, "Check Actual Full Scales on Low Level Channels", 14, 48, 246, 12},
    {IDC_SPEC_FSHLS, AfxCtl::Button, kCheck, "Check Actual Full Scales on High Level SS Channels", 14, 61, 246, 12},
    {IDC_SPEC_FSBRG, AfxCtl::Button, kCheck, "Check Actual Full Scales on Bridge Channels", 14, 74, 246, 12},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Test Run Options", 7, 93, 260, 40},
    {IDC_SPEC_MINMAX, AfxCtl::Button, kCheck, "Enable Min-Max Tracking in Time History Data Modes", 14, 104, 246, 12},
    {IDC_SPEC_REMOTERAM, AfxCtl::Button, kCheck, "Use PC Card memory for Remote RAM Disk storage", 14, 117, 246,
     12},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Low Level Channel Calibration Options", 7, 137, 260, 26},
    {IDC_SPEC_CALFILTERS, AfxCtl::Button, kCheck, "Use Default Sample Rate / Filter for all Calibrations", 14, 148,
     246, 12},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Shunt Calibration Mode Options", 7, 167, 260, 52},
    {IDC_SPEC_SMART, AfxCtl::Button, kRadio | WS_GROUP, "Smart Range (optimal range to get both voltages)", 14, 178,
     246, 12},
    {IDC_SPEC_FIXED, AfxCtl::Button, kRadio, "Fixed Range of +/- 40 millivolts (fastest)", 14, 191, 246, 12},
    {IDC_SPEC_AUTO, AfxCtl::Button, kRadio, "Auto Range (maximum resolution on both voltages)", 14, 204, 246, 12},
    {IDOK, AfxCtl::Button, kDefault, "OK", 276, 7, 50, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 276, 25, 50, 14},
    {IDC_HELP, AfxCtl::Button, kPush, "&Help", 276, 43, 50, 14},
};

// Each entry gives a dialog ID, caption, width, height, font, point size and item table. The table
// is registered as a whole by g_registered.
const AfxDlgTemplate kTemplates[] = {
    {IDD_PREFREMOTESOURCE, "Select Remote Control Souce Board Type", 294, 60, "Helv", 8, AFX_RES_TABLE(kSource)},
    {IDD_PREFREMOTECTRL, "Remote Control Setup Preferences", 304, 200, "Helv", 8, AFX_RES_TABLE(kRemote)},
    {IDD_PREFSPECIFIC, "Qem Vesk Specific Preferences", 334, 226, "Helv", 8, AFX_RES_TABLE(kSpecific)},
};
// The value is never read. The initializer only runs AfxRegisterTemplates once during static
// initialization, so the templates exist before any dialog in this file is created.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// Dialog 938 is opened under the wait cursor of the command that asked: it gives the
// cursor and the capture back when it goes.
class CDlgPrefRemoteSource : public mainui::CDlgKeepCursor {
public:
    // board is owned by the caller. The dialog reads it to choose the first selection and writes
    // the choice back on OK.
    CDlgPrefRemoteSource(CWnd *parent, int32_t *board) : CDlgKeepCursor(IDD_PREFREMOTESOURCE, parent), board_(board) {}
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::CenterWindow(m_hWnd);
        // Board 1 selects MPB; any other value, 2 included, selects DIO.
        CheckRadioButton(IDC_SRC_MPB, IDC_SRC_DIO, *board_ == 1 ? IDC_SRC_MPB : IDC_SRC_DIO);
        return TRUE;
    }
    // The dialog closes only when ValidateAndStore returns nonzero.
    void OnOK() override {
        if (ValidateAndStore())
            CDialog::OnOK();
    }
    // Always returns 1, so OK always closes the dialog. The result is 1 when MPB is checked and 2
    // otherwise.
    virtual int ValidateAndStore() {
        *board_ = IsDlgButtonChecked(IDC_SRC_MPB) ? 1 : 2;
        return 1;
    }

private:
    int32_t *board_;
};

// One source board's remote control settings, as the shared record keeps them.
struct RemoteCtrlPrefs {
    // The field order matches the braced initializers in DoPrefRemoteCtrl. An output bit of 0
    // means that output is not used.
    int16_t mode, runStopInBit, runningOutBit, alarmOutBit, ramLowOutBit, pcmLowOutBit;
    float ramLowPercent, pcmLowPercent;
};

// The highest bit number the input and output edits accept for one board, plus the name shown in
// the title.
struct BoardLimits {
    const char *name;
    int16_t inputs, outputs;
};
// MPB is index 0 and DIO is index 1. For example, DIO accepts run/stop bits 1 to 12 and output
// bits 1 to 8.
constexpr BoardLimits kBoards[] = {{"MPB", 10, 10}, {"DIO", 12, 8}};

class CDlgPrefRemoteCtrl : public CDlgPref {
public:
    // Board 2 takes the DIO limits; any other value takes the MPB limits. The limits are copied,
    // so kBoards is not referenced afterwards.
    CDlgPrefRemoteCtrl(CWnd *parent, int32_t board, RemoteCtrlPrefs *prefs)
        : CDlgPref(IDD_PREFREMOTECTRL, parent, 1284), limits_(kBoards[board == 2 ? 1 : 0]), p_(prefs) {}

    // All reading happens on the copy v, and *p_ is written only after every check passes, so a
    // refused entry leaves the caller's prefs untouched. Order of checks: mode, run/stop bit, then
    // each output's bit followed by its percent. The first failure shows a message, sets focus on
    // the field and returns 0.
    int ValidateAndStore() override {
        RemoteCtrlPrefs v = *p_;
        v.mode = pick(kModes, v.mode);
        if (!readBit(IDC_RC_RUNSTOP, limits_.inputs, "Run/Stop Input Bit must be the range of 1 to %hd!",
                     &v.runStopInBit))
            return 0;
        // Mask of the input bit. For example, run/stop bit 3 gives 0x0004.
        const uint16_t inputs = mask(v.runStopInBit);
        uint16_t outputs = 0;
        int16_t duplicate = 0;
        // Adds each used output bit to outputs and skips bit 0 (unused). A bit already present is
        // recorded in duplicate, so with several clashes the last one is reported. For example,
        // running 2 then alarm 2 sets duplicate to 2.
        const auto mark = [&](int16_t bit) {
            if (bit == 0)
                return;
            if ((outputs & mask(bit)) != 0)
                duplicate = bit;
            else
                outputs = static_cast<uint16_t>(outputs | mask(bit));
        };
        if (!readOutput(IDC_RC_RUNNING, IDC_RC_RUNNINGBIT, "Running Output Bit must be the range of 1 to %hd!",
                        &v.runningOutBit))
            return 0;
        // mark runs only after the read succeeded, so it never sees an unvalidated bit.
        mark(v.runningOutBit);
        if (!readOutput(IDC_RC_ALARM, IDC_RC_ALARMBIT, "Alarm Output Bit must be the range of 1 to %hd!",
                        &v.alarmOutBit))
            return 0;
        mark(v.alarmOutBit);
        // Because of short-circuit evaluation, the percent is read only after its bit was
        // accepted.
        if (!readOutput(IDC_RC_RAM, IDC_RC_RAMBIT, "RAM Memory Low Output Bit must be the range of 1 to %hd!",
                        &v.ramLowOutBit) ||
            !readPercent(IDC_RC_RAM, IDC_RC_RAMPCT, "RAM Memory Low Percent must be postive and less than 100%!",
                         &v.ramLowPercent))
            return 0;
        mark(v.ramLowOutBit);
        if (!readOutput(IDC_RC_PCM, IDC_RC_PCMBIT, "PC Card Memory Low Output Bit must be the range of 1 to %hd!",
                        &v.pcmLowOutBit) ||
            !readPercent(IDC_RC_PCM, IDC_RC_PCMPCT, "PC Card Memory Low Percent must be postive and less than 100%!",
                         &v.pcmLowPercent))
            return 0;
        mark(v.pcmLowOutBit);
        // Duplicate outputs are reported before any input/output overlap.
        if (duplicate != 0)
            return refuse(FormatString("Output Bit %hd is assigned for more than one task!", duplicate));
        // Example: run/stop 3 and alarm 3 give inputs 0x0004 & outputs 0x0004, which is nonzero,
        // so the entry is refused.
        if ((inputs & outputs) != 0)
            return refuse("At least one Bit is assigned as an input and an output!");
        *p_ = v;
        return 1;
    }
    // Receives clicks on IDs 2462 to 2465 and enables or empties the bit and percent edits of the
    // output whose box was clicked.
    void OnOutputBox(UINT box) {
        for (const Output &o : kOutputs)
            if (o.box == static_cast<int>(box))
                enableOutput(o, IsDlgButtonChecked(o.box) != 0, nullptr);
    }

private:
    struct Output {
        int box, bit, percent; // percent 0: none
    };
    static constexpr Output kOutputs[] = {{IDC_RC_RUNNING, IDC_RC_RUNNINGBIT, 0},
                                          {IDC_RC_ALARM, IDC_RC_ALARMBIT, 0},
                                          {IDC_RC_RAM, IDC_RC_RAMBIT, IDC_RC_RAMPCT},
                                          {IDC_RC_PCM, IDC_RC_PCMBIT, IDC_RC_PCMPCT}};
    // Maps each mode radio to the stored mode value: disable 0, enable 1, query 2.
    static constexpr std::pair<int, int16_t> kModes[] = {{IDC_RC_DISABLE, 0}, {IDC_RC_ENABLE, 1}, {IDC_RC_QUERY, 2}};

    // Bits are numbered from 1. Bit 1 gives 0x0001 and bit 10 gives 0x0200. Callers pass only bits
    // that readBit accepted (1 or more) and skip 0.
    static uint16_t mask(int16_t bit) { return static_cast<uint16_t>(1u << (bit - 1)); }

    // Fills the controls from *p_. An output stored as bit 0 is shown unchecked with its edits
    // emptied and disabled. Otherwise its bit, and its percent where it has one, are written into
    // the edits.
    void Show() override {
        SetDlgItemText(IDC_RC_TITLE, (std::string(limits_.name) + " Source Board Preferences").c_str());
        show(kModes, p_->mode);
        SetDlgItemText(IDC_RC_RUNSTOP, FormatString("%hd", p_->runStopInBit).c_str());
        const int16_t bits[] = {p_->runningOutBit, p_->alarmOutBit, p_->ramLowOutBit, p_->pcmLowOutBit};
        // Indexed in parallel with kOutputs. The zeros for running and alarm are never shown
        // because those rows have percent ID 0.
        const float percents[] = {0, 0, p_->ramLowPercent, p_->pcmLowPercent};
        for (size_t i = 0; i < std::size(kOutputs); ++i) {
            const Output &o = kOutputs[i];
            check(o.box, bits[i] != 0);
            if (bits[i] == 0) {
                enableOutput(o, false, nullptr);
                continue;
            }
            SetDlgItemText(o.bit, FormatString("%hd", bits[i]).c_str());
            if (o.percent != 0)
                SetDlgItemText(o.percent, FormatString("%g", static_cast<double>(percents[i])).c_str());
        }
    }
    // Unchecked: emptied and disabled; checked: enabled, as they are.
    void enableOutput(const Output &o, bool on, const char *) {
        // Works over the output's bit edit and percent edit. Running and alarm have percent 0, so
        // only their bit edit is touched.
        for (int id : {o.bit, o.percent}) {
            if (id == 0)
                continue;
            // Unchecking clears the text, so checking the box again shows an empty edit. That must
            // be refilled before OK.
            if (!on)
                SetDlgItemText(id, "");
            GetDlgItem(id)->EnableWindow(on ? TRUE : FALSE);
        }
    }
    // Always returns 0, so failure paths can return refuse(...) directly.
    int refuse(const std::string &text) {
        MessageBox(text.c_str(), kPrefCaption, MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    // Accepts 1 to most inclusive. The message is formatted with most; for example, MPB outputs
    // give "range of 1 to 10".
    bool readBit(int id, int16_t most, const char *message, int16_t *bit) {
        int16_t v = 0;
        if (QemReadNumber(this, id, 0, "%hd", &v) && v >= 1 && v <= most) {
            *bit = v;
            return true;
        }
        refuse(FormatString(message, most));
        GetDlgItem(id)->SetFocus();
        return false;
    }
    // An unchecked output is bit 0.
    bool readOutput(int box, int id, const char *message, int16_t *bit) {
        // An unchecked output is stored as bit 0 whatever its edit holds, and is never
        // range-checked.
        if (!IsDlgButtonChecked(box)) {
            *bit = 0;
            return true;
        }
        return readBit(id, limits_.outputs, message, bit);
    }
    // An unchecked output keeps its percent.
    bool readPercent(int box, int id, const char *message, float *percent) {
        // An unchecked output leaves *percent as copied from *p_, so the stored percent survives
        // the output being switched off.
        if (!IsDlgButtonChecked(box))
            return true;
        float v = 0;
        // Bounds are strict: 0 and 100 are both refused, 99.5 is accepted.
        if (QemReadNumber(this, id, 0, "%g", &v) && v > 0 && v < 100) {
            *percent = v;
            return true;
        }
        refuse(message);
        GetDlgItem(id)->SetFocus();
        return false;
    }

    BoardLimits limits_;
    RemoteCtrlPrefs *p_;
    DECLARE_MESSAGE_MAP()
};

// Range matches the four consecutive output box IDs, IDC_RC_RUNNING to IDC_RC_PCM.
BEGIN_MESSAGE_MAP(CDlgPrefRemoteCtrl, CDlgPref)
ON_CONTROL_RANGE(BN_CLICKED, IDC_RC_RUNNING, IDC_RC_PCM, OnOutputBox)
END_MESSAGE_MAP()

// The device-specific options, in the record's order.
struct SpecificPrefs {
    // The order must match the braced initializer in DoPrefSpecific, which fills these fields
    // positionally.
    int32_t remoteRamDisk, pipeFrame5x, minMax, fsCheckLLB, fsCheckHLS, fsCheckBRG, shuntMode, calFilters;
};

class CDlgPrefSpecific : public CDlgPref {
public:
    CDlgPrefSpecific(CWnd *parent, SpecificPrefs *prefs) : CDlgPref(IDD_PREFSPECIFIC, parent, 1283), p_(prefs) {}
    int ValidateAndStore() override {
        // Each check box writes into its field through a member pointer. shuntMode is not in
        // kBoxes and is set from the radios below.
        for (const auto &[id, field] : kBoxes)
            p_->*field = checked(id);
        // Smart is 3, fixed is 2, and anything else (the auto radio) is 1.
        p_->shuntMode = IsDlgButtonChecked(IDC_SPEC_SMART) ? 3 : IsDlgButtonChecked(IDC_SPEC_FIXED) ? 2 : 1;
        return 1;
    }

private:
    void Show() override {
        for (const auto &[id, field] : kBoxes)
            check(id, p_->*field != 0);
        // Any mode but smart and fixed range is the auto range.
        const int button = p_->shuntMode == 3 ? IDC_SPEC_SMART : p_->shuntMode == 2 ? IDC_SPEC_FIXED : IDC_SPEC_AUTO;
        CheckRadioButton(IDC_SPEC_SMART, IDC_SPEC_AUTO, button);
    }
    // Pairs each check box with its SpecificPrefs field. Both Show and ValidateAndStore walk this
    // one table, so they stay in step.
    static constexpr std::pair<int, int32_t SpecificPrefs::*> kBoxes[] = {
        {IDC_SPEC_REMOTERAM, &SpecificPrefs::remoteRamDisk}, {IDC_SPEC_PIPE5X, &SpecificPrefs::pipeFrame5x},
        {IDC_SPEC_MINMAX, &SpecificPrefs::minMax},           {IDC_SPEC_FSLLB, &SpecificPrefs::fsCheckLLB},
        {IDC_SPEC_FSHLS, &SpecificPrefs::fsCheckHLS},        {IDC_SPEC_FSBRG, &SpecificPrefs::fsCheckBRG},
        {IDC_SPEC_CALFILTERS, &SpecificPrefs::calFilters}};
    SpecificPrefs *p_;
};

} // namespace

// A cancelled source dialog returns 0 with nothing changed. Otherwise the chosen board's fields
// are copied into before, the dialog edits the copy p, and the callback writes p back when taken
// is true and before when it is false.
int32_t QemMainWin::DoPrefRemoteCtrl() {
    // Starts at 1, so the source dialog opens with MPB selected.
    int32_t board = 1;
    {
        // The inner scope destroys the source dialog, handing back the cursor and capture, before
        // the settings dialog is built.
        CDlgPrefRemoteSource source(mainui::MainWindow(), &board);
        if (source.DoModal() != IDOK)
            return 0;
    }
    TSharedGlobal &g = SharedGlobal;
    // Board 2 edits the DIO_ fields; any other value edits the MPB fields.
    const bool dio = board == 2;
    const RemoteCtrlPrefs before =
        dio ? RemoteCtrlPrefs{g.DIO_RemoteControlMode, g.DIO_RemoteRunStopInBit, g.DIO_RemoteRunningOutBit,
                              g.DIO_RemoteAlarmOutBit, g.DIO_RemoteRAMMemLowOutBit, g.DIO_RemotePCMMemLowOutBit,
                              g.DIO_RemoteRAMMemLowPercent, g.DIO_RemotePCMMemLowPercent}
            : RemoteCtrlPrefs{g.RemoteControlMode, g.RemoteRunStopInBit, g.RemoteRunningOutBit,
                              g.RemoteAlarmOutBit, g.RemoteRAMMemLowOutBit, g.RemotePCMMemLowOutBit,
                              g.RemoteRAMMemLowPercent, g.RemotePCMMemLowPercent};
    RemoteCtrlPrefs p = before;
    CDlgPrefRemoteCtrl dlg(mainui::MainWindow(), board, &p);
    return mainui::RunPrefDialog(dlg, dio ? PrefGroup::RemoteDIO : PrefGroup::RemoteMPB, [&](bool taken) {
        // When not taken, the values saved before editing are written back.
        const RemoteCtrlPrefs &v = taken ? p : before;
        if (dio) {
            g.DIO_RemoteControlMode = v.mode, g.DIO_RemoteRunStopInBit = v.runStopInBit;
            g.DIO_RemoteRunningOutBit = v.runningOutBit, g.DIO_RemoteAlarmOutBit = v.alarmOutBit;
            g.DIO_RemoteRAMMemLowOutBit = v.ramLowOutBit, g.DIO_RemotePCMMemLowOutBit = v.pcmLowOutBit;
            g.DIO_RemoteRAMMemLowPercent = v.ramLowPercent, g.DIO_RemotePCMMemLowPercent = v.pcmLowPercent;
        } else {
            g.RemoteControlMode = v.mode, g.RemoteRunStopInBit = v.runStopInBit;
            g.RemoteRunningOutBit = v.runningOutBit, g.RemoteAlarmOutBit = v.alarmOutBit;
            g.RemoteRAMMemLowOutBit = v.ramLowOutBit, g.RemotePCMMemLowOutBit = v.pcmLowOutBit;
            g.RemoteRAMMemLowPercent = v.ramLowPercent, g.RemotePCMMemLowPercent = v.pcmLowPercent;
        }
    });
}

int32_t QemMainWin::DoPrefSpecific() {
    TSharedGlobal &g = SharedGlobal;
    // The initializer is positional, so its order must follow the SpecificPrefs fields.
    const SpecificPrefs before{g.DoRemoteRamDisk,  g.DefPipeFrameSize_5x, g.TrackTimHisMinMax,   g.DoInitFSCheckLLB,
                               g.DoInitFSCheckHLS, g.DoInitFSCheckBRG,    g.LLBShuntCalModePref, g.UseDefaultLLBCalFilters};
    SpecificPrefs p = before;
    CDlgPrefSpecific dlg(mainui::MainWindow(), &p);
    return mainui::RunPrefDialog(dlg, PrefGroup::Specific, [&](bool taken) {
        // When not taken, the values saved before editing are written back.
        const SpecificPrefs &v = taken ? p : before;
        g.DoRemoteRamDisk = v.remoteRamDisk, g.DefPipeFrameSize_5x = v.pipeFrame5x, g.TrackTimHisMinMax = v.minMax;
        g.DoInitFSCheckLLB = v.fsCheckLLB, g.DoInitFSCheckHLS = v.fsCheckHLS, g.DoInitFSCheckBRG = v.fsCheckBRG;
        g.LLBShuntCalModePref = v.shuntMode, g.UseDefaultLLBCalFilters = v.calFilters;
    });
}

// The link's own dialog edits and stores the communication preferences; opening the
// link once shows through the link's own messages whether they work.
int32_t QemMainWin::DoPrefComm() {
    using RunPrefs = int (*)(TSharedGlobal *, const char *);
    // Looks up the link library's dialog by name. If it cannot be found, a note goes to stderr and
    // 0 is returned without opening any dialog.
    const auto run = reinterpret_cast<RunPrefs>(GetProcAddress(nullptr, "RunDlgMiStCommPrefs"));
    if (run == nullptr) {
        fprintf(stderr, "qemmsmainui: the link library's dialogs are not loaded\n");
        return 0;
    }
    // A zero result from the link's dialog ends here, without trying the link.
    if (run(&SharedGlobal, SharedGlobal.Paths[QEM_PATH_USERINI]) == 0)
        return 0;
    InitKIVWait();
    // The link is closed only if opening it returned nonzero. The result is 1 whether or not the
    // link opened.
    const int32_t opened = OpenNetwork();
    TickWait(1000);
    if (opened != 0)
        CloseNetwork();
    ExitKIVWait();
    return 1;
}
