// The preference commands of the displays and of general behaviour: each runs its dialog
// on a copy of its group's values, and only an OK copies them back into the shared
// record and rewrites every key of the group in [Defaults].
#include <stdio.h>

#include <utility>

#include "format.h"
#include "main_internal.h"
#include "mainui.h"
#include "mfc/afxres.h"
#include "prefdlg.h"
#include "qemutlui.h"

using mainui::CDlgPref;
using mainui::kPrefCaption;
using qemmain::PrefGroup;

namespace mainui {

// Each preference template puts its Help button at 6001, which opens the dialog's own help
// context.
BEGIN_MESSAGE_MAP(CDlgPref, CDialog)
ON_BN_CLICKED(6001, OnHelp)
END_MESSAGE_MAP()

} // namespace mainui

namespace {

// Control numbers shared by the four templates; the screen pair has the same values as
// IDC_PREF_SCREEN_BLACK and IDC_PREF_SCREEN_WHITE, which CDlgPref's kScreens reads.
enum : int {
    IDC_HELP = 6001,
    IDC_TRACE_BLACK = 2401, // through 2408, in the colour table's order
    IDC_SCREEN_BLACK = 2409,
    IDC_SCREEN_WHITE = 2410,
    // Group boxes only; no code reads them.
    IDC_TRACE_GROUP = 2411,
    IDC_SCREEN_GROUP = 2412,
    IDC_PRERUNLINE = 2415,
    IDC_GRIDLINES = 6127,
    IDC_AUTOSCALE = 6128,
    IDC_MODE_GROUP = 6401,
    IDC_MODE_DIGITAL = 6402,
    IDC_MODE_BAR = 6403,
    IDC_MODE_STRIP = 6404,
    IDC_MODE_SCOPE = 6405,
    IDC_MODE_SPECTRUM = 6406,
    IDC_STRIP_NORMAL = 6331,
    IDC_STRIP_SCROLL = 6332,
    IDC_STRIP_MIXED = 6333,
    IDC_STRIP_GROUP = 6334,
    IDC_DVM_STATIC = 2440,
    IDC_DVM_SCROLL = 2441,
    IDC_DVM_EXTENDED = 2442,
    IDC_DESCLABEL = 2501,
    IDC_VERIFYCTRL = 2502,
    IDC_CALSPAN = 2503,
    IDC_CLOCKDELTA = 2504,
    IDC_SHUNTDEV = 2505,
    IDC_CHAINAUTORANGE = 2506,
    IDC_UNUSED_DATAMODE = 2507,
    IDC_UNUSED_ANY = 2508,
    IDC_UNUSED_NONE = 2509,
    IDC_CHAINDEMUX = 2510,
    IDC_PROMPTDESC = 2511,
    IDC_VERIFYPURGE = 2512,
    IDC_AOM_ORIGINAL = 2513,
    IDC_AOM_TAB = 2514,
    IDC_AOM_ASK = 2515,
    IDC_ALLOWNOCAL = 2516,
    IDC_SETCOMM = 2517,
};
enum : UINT { IDD_PREFRTDISPLAY = 933, IDD_PREFGENERAL = 934, IDD_PREFGROUPDVM = 937, IDD_PREFSCOPE = 939 };

// Control styles for the templates; WS_GROUP on the first button of each radio set keeps each set
// exclusive on its own.
constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_TABSTOP;
constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kDefault = BS_DEFPUSHBUTTON | WS_TABSTOP;
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;

// The trace and screen colour groups of 939 and 933, placed at (x, y).
#define COLOUR_GROUPS(x, y, traceLabel)                                                                        \
    {IDC_TRACE_GROUP, AfxCtl::Button, BS_GROUPBOX, traceLabel, x, y, 120, 74},                                 \
        {IDC_TRACE_BLACK + 0, AfxCtl::Button, kRadio | WS_GROUP, "Black", x + 8, y + 12, 50, 12},             \
        {IDC_TRACE_BLACK + 1, AfxCtl::Button, kRadio, "Blue", x + 8, y + 26, 50, 12},                          \
        {IDC_TRACE_BLACK + 2, AfxCtl::Button, kRadio, "Green", x + 8, y + 40, 50, 12},                         \
        {IDC_TRACE_BLACK + 3, AfxCtl::Button, kRadio, "Red", x + 8, y + 54, 50, 12},                           \
        {IDC_TRACE_BLACK + 4, AfxCtl::Button, kRadio, "Yellow", x + 62, y + 12, 52, 12},                       \
        {IDC_TRACE_BLACK + 5, AfxCtl::Button, kRadio, "Cyan", x + 62, y + 26, 52, 12},                         \
        {IDC_TRACE_BLACK + 6, AfxCtl::Button, kRadio, "Magenta", x + 62, y + 40, 52, 12},                      \
        {IDC_TRACE_BLACK + 7, AfxCtl::Button, kRadio, "White", x + 62, y + 54, 52, 12},                        \
        {IDC_SCREEN_GROUP, AfxCtl::Button, BS_GROUPBOX, "Screen Color", x + 128, y, 70, 46},                   \
        {IDC_SCREEN_BLACK, AfxCtl::Button, kRadio | WS_GROUP, "Black", x + 136, y + 12, 50, 12},              \
        {IDC_SCREEN_WHITE, AfxCtl::Button, kRadio, "White", x + 136, y + 26, 50, 12}

// Colour groups at the top left, three check boxes below, OK, Cancel and Help on the right.
const AfxDlgItem kScope[] = {
    COLOUR_GROUPS(7, 7, "Trace Color"),
    {IDC_AUTOSCALE, AfxCtl::Button, kCheck | WS_GROUP, "Auto Scale Mode", 14, 88, 120, 12},
    {IDC_GRIDLINES, AfxCtl::Button, kCheck, "Show Grid Lines", 14, 102, 120, 12},
    {IDC_PRERUNLINE, AfxCtl::Button, kCheck, "Show Pretest Value", 14, 116, 120, 12},
    {IDOK, AfxCtl::Button, kDefault, "OK", 216, 7, 50, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 216, 25, 50, 14},
    {IDC_HELP, AfxCtl::Button, kPush, "&Help", 216, 43, 50, 14},
};

// The colour groups carry the same control numbers as in the scope dialog, so takeColours and
// showColours serve both.
const AfxDlgItem kRTDisplay[] = {
    {IDC_MODE_GROUP, AfxCtl::Button, BS_GROUPBOX, "Display Mode", 7, 7, 198, 60},
    {IDC_MODE_BAR, AfxCtl::Button, kRadio | WS_GROUP, "Bar Chart Plot", 15, 19, 88, 12},
    {IDC_MODE_STRIP, AfxCtl::Button, kRadio, "Strip Chart Plot", 15, 33, 88, 12},
    {IDC_MODE_DIGITAL, AfxCtl::Button, kRadio, "Digital Readout", 15, 47, 88, 12},
    {IDC_MODE_SCOPE, AfxCtl::Button, kRadio, "Scope Plot", 111, 19, 88, 12},
    {IDC_MODE_SPECTRUM, AfxCtl::Button, kRadio, "Spectrum Plot", 111, 33, 88, 12},
    COLOUR_GROUPS(7, 72, "Trace/Bar Color"),
    {IDC_STRIP_GROUP, AfxCtl::Button, BS_GROUPBOX, "Strip Chart Plot Mode", 7, 152, 198, 28},
    {IDC_STRIP_NORMAL, AfxCtl::Button, kRadio | WS_GROUP, "Normal", 15, 164, 56, 12},
    {IDC_STRIP_SCROLL, AfxCtl::Button, kRadio, "Scroll", 75, 164, 56, 12},
    {IDC_STRIP_MIXED, AfxCtl::Button, kRadio, "Mixed", 135, 164, 56, 12},
    {IDC_GRIDLINES, AfxCtl::Button, kCheck | WS_GROUP, "Show Strip Chart Grid Lines", 15, 186, 150, 12},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT,
     "Note - The Scope and Spectrum Options are controlled by the Scope and Spectrum Display Preferences.", 7, 204,
     260, 20},
    {IDOK, AfxCtl::Button, kDefault, "OK", 216, 7, 50, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 216, 25, 50, 14},
    {IDC_HELP, AfxCtl::Button, kPush, "&Help", 216, 43, 50, 14},
};

// The three buttons map to the values 1, 2 and 3 through CDlgPrefGroupDvm's kModes.
const AfxDlgItem kGroupDvm[] = {
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Display Mode", 7, 7, 160, 60},
    {IDC_DVM_STATIC, AfxCtl::Button, kRadio | WS_GROUP, "Original Static (16 chs max)", 15, 19, 148, 12},
    {IDC_DVM_SCROLL, AfxCtl::Button, kRadio, "Scroll List (256 chs max)", 15, 33, 148, 12},
    {IDC_DVM_EXTENDED, AfxCtl::Button, kRadio, "Extended Scroll List (256 chs max)", 15, 47, 148, 12},
    {IDOK, AfxCtl::Button, kDefault, "OK", 176, 7, 50, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 176, 25, 50, 14},
    {IDC_HELP, AfxCtl::Button, kPush, "&Help", 176, 43, 50, 14},
};

// The three edit fields go through CDlgPrefGeneral::read; each check box maps to one GeneralPrefs
// field.
const AfxDlgItem kGeneral[] = {
    {IDC_DESCLABEL, AfxCtl::Button, kCheck, "Descriptions (not IDs) for Kiv Data File (Plot) Labels", 10, 8, 300, 12},
    {IDC_VERIFYCTRL, AfxCtl::Button, kCheck, "Require User to Verify Test Control Selections", 10, 21, 300, 12},
    {IDC_CHAINAUTORANGE, AfxCtl::Button, kCheck, "Chain Auto Range Options to Stop Test Run", 10, 34, 300, 12},
    {IDC_CHAINDEMUX, AfxCtl::Button, kCheck, "Chain Wud Frame Demultiplex to Upload / Consolidate", 10, 47, 300, 12},
    {IDC_PROMPTDESC, AfxCtl::Button, kCheck, "Prompt User for Run Descriptions on Test Run Starts", 10, 60, 300, 12},
    {IDC_VERIFYPURGE, AfxCtl::Button, kCheck, "Require User to Verify PC Card Purge during Test Initializations", 10,
     73, 300, 12},
    {IDC_ALLOWNOCAL, AfxCtl::Button, kCheck, "Allow Test Initializations with Channels that are not Calibrated", 10,
     86, 300, 12},
    {IDC_SETCOMM, AfxCtl::Button, kCheck, "Auto set current Comm Preference on Qem Setup file open", 10, 99, 300, 12},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Warn User when ...", 7, 116, 320, 56},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Ratio of Calibration Span to Full Scale Span", 14, 130, 196, 10},
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "<", 212, 130, 10, 10},
    {IDC_CALSPAN, AfxCtl::Edit, kEdit, "", 226, 128, 46, 12, 0, 15},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "percent", 276, 130, 44, 10},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Difference between Host PC and Kiv UTC Clock", 14, 144, 196, 10},
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, ">", 212, 144, 10, 10},
    {IDC_CLOCKDELTA, AfxCtl::Edit, kEdit, "", 226, 142, 46, 12, 0, 15},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "minutes", 276, 144, 44, 10},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "Deviation of Shunt Calibration Volts from Ideal", 14, 158, 196, 10},
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, ">", 212, 158, 10, 10},
    {IDC_SHUNTDEV, AfxCtl::Edit, kEdit, "", 226, 156, 46, 12, 0, 15},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "percent", 276, 158, 44, 10},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Warn User about Unused Channels ...", 7, 176, 320, 52},
    {IDC_UNUSED_ANY, AfxCtl::Button, kRadio | WS_GROUP, "If Channel is not used in a Data Mode or a Computed Channel",
     14, 188, 300, 12},
    {IDC_UNUSED_DATAMODE, AfxCtl::Button, kRadio, "If Channel is not used in a Data Mode", 14, 201, 300, 12},
    {IDC_UNUSED_NONE, AfxCtl::Button, kRadio, "Do not issue warnings", 14, 214, 300, 12},
    {IDC_STATIC, AfxCtl::Button, BS_GROUPBOX, "Analog Output File Format Options ...", 7, 232, 320, 52},
    {IDC_AOM_ORIGINAL, AfxCtl::Button, kRadio | WS_GROUP, "Use Original (Windows INI compatible) file format", 14,
     244, 300, 12},
    {IDC_AOM_TAB, AfxCtl::Button, kRadio, "Use Tab Delimited (Excel compatible) file format", 14, 257, 300, 12},
    {IDC_AOM_ASK, AfxCtl::Button, kRadio, "Ask user for desired file format on each usage", 14, 270, 300, 12},
    {IDOK, AfxCtl::Button, kDefault, "OK", 336, 7, 50, 14},
    {IDCANCEL, AfxCtl::Button, kPush, "Cancel", 336, 25, 50, 14},
    {IDC_HELP, AfxCtl::Button, kPush, "&Help", 336, 43, 50, 14},
};
#undef COLOUR_GROUPS

// AFX_RES_TABLE gives each item table together with its entry count.
const AfxDlgTemplate kTemplates[] = {
    {IDD_PREFSCOPE, "Scope and Spectrum Display Preferences", 274, 134, "Helv", 8, AFX_RES_TABLE(kScope)},
    {IDD_PREFRTDISPLAY, "Run Time Display Preferences", 274, 230, "Helv", 8, AFX_RES_TABLE(kRTDisplay)},
    {IDD_PREFGROUPDVM, "Group DVM Display Preferences", 234, 74, "Helv", 8, AFX_RES_TABLE(kGroupDvm)},
    {IDD_PREFGENERAL, "Qem General Preferences", 394, 292, "Helv", 8, AFX_RES_TABLE(kGeneral)},
};
// Registers the four templates during static initialisation, before any command can open a dialog.
const bool g_registered = [] {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    return true;
}();

// The scope and spectrum displays' values, in the record's order.
struct ScopeDisplayPrefs {
    // Order is that of the brace initializer in DoPrefScope: screen before trace.
    int32_t screen, trace, autoScale, prerunLine, gridLines;
};
struct RTDisplayPrefs {
    // Order is mode, screen, trace, strip mode, grid lines, as DoPrefRTDisplay fills it.
    int32_t mode, screen, trace, stripMode, gridLines;
};
struct GeneralPrefs {
    // The order matches DoPrefGeneral's aggregate initializer field by field; reordering one
    // without the other puts values in the wrong fields.
    int32_t verifyCtrlStep;
    float calToFSPercent, clockDelta, shuntDevPercent;
    int32_t useDescLabel, chainAutoRange, chainDeMux, unusedChanWarnMode;
    int32_t aomFileFormat; // a 16-bit value in its slot
    int32_t promptForRunDesc, verifyInitPurge, allowInitNoCal, setCommOnFileOpen;
};

// Edits a ScopeDisplayPrefs copy; nothing here touches the shared record.
class CDlgPrefScope : public CDlgPref {
public:
    CDlgPrefScope(CWnd *parent, ScopeDisplayPrefs *prefs) : CDlgPref(IDD_PREFSCOPE, parent, 1281), p_(prefs) {}
    // A refused colour pair returns before any check box is read, so the copy keeps its earlier
    // values for them.
    int ValidateAndStore() override {
        if (!takeColours(&p_->trace, &p_->screen))
            return 0;
        p_->autoScale = checked(IDC_AUTOSCALE);
        p_->gridLines = checked(IDC_GRIDLINES);
        p_->prerunLine = checked(IDC_PRERUNLINE);
        return 1;
    }

private:
    void Show() override {
        showColours(p_->trace, p_->screen);
        check(IDC_AUTOSCALE, p_->autoScale != 0);
        check(IDC_GRIDLINES, p_->gridLines != 0);
        check(IDC_PRERUNLINE, p_->prerunLine != 0);
    }
    ScopeDisplayPrefs *p_;
};

class CDlgPrefRTDisplay : public CDlgPref {
public:
    CDlgPrefRTDisplay(CWnd *parent, RTDisplayPrefs *prefs) : CDlgPref(IDD_PREFRTDISPLAY, parent, 1282), p_(prefs) {}
    int ValidateAndStore() override {
        // The mode is stored in the copy before the colours are checked; after a refusal the
        // dialog stays open, and the copy reaches the shared record only on a later successful OK.
        p_->mode = pick(kModes, p_->mode);
        if (!takeColours(&p_->trace, &p_->screen))
            return 0;
        p_->stripMode = pick(kStrips, p_->stripMode);
        p_->gridLines = checked(IDC_GRIDLINES);
        return 1;
    }

private:
    void Show() override {
        show(kModes, p_->mode);
        showColours(p_->trace, p_->screen);
        show(kStrips, p_->stripMode);
        check(IDC_GRIDLINES, p_->gridLines != 0);
    }
    // pick stores the value of the checked button, show checks the button whose value matches, and
    // a value in no pair leaves every button unchecked.
    static constexpr std::pair<int, int32_t> kModes[] = {
        {IDC_MODE_BAR, 1}, {IDC_MODE_STRIP, 2}, {IDC_MODE_DIGITAL, 3}, {IDC_MODE_SCOPE, 101}, {IDC_MODE_SPECTRUM, 102}};
    static constexpr std::pair<int, int32_t> kStrips[] = {
        {IDC_STRIP_NORMAL, 1}, {IDC_STRIP_SCROLL, 2}, {IDC_STRIP_MIXED, 3}};
    RTDisplayPrefs *p_;
};

class CDlgPrefGroupDvm : public CDlgPref {
public:
    CDlgPrefGroupDvm(CWnd *parent, int32_t *mode) : CDlgPref(IDD_PREFGROUPDVM, parent, 1285), mode_(mode) {}
    int ValidateAndStore() override {
        *mode_ = pick(kModes, *mode_);
        return 1;
    }

private:
    // Any mode but the static and the extended list shows the scroll list.
    void Show() override { show(kModes, *mode_ == 1 || *mode_ == 3 ? *mode_ : 2); }
    // Example: a stored mode of 0 or 7 shows Scroll List checked, and OK then stores 2.
    static constexpr std::pair<int, int32_t> kModes[] = {{IDC_DVM_STATIC, 1}, {IDC_DVM_SCROLL, 2}, {IDC_DVM_EXTENDED, 3}};
    int32_t *mode_;
};

class CDlgPrefGeneral : public CDlgPref {
public:
    CDlgPrefGeneral(CWnd *parent, GeneralPrefs *prefs) : CDlgPref(IDD_PREFGENERAL, parent, 1280), p_(prefs) {}
    int ValidateAndStore() override {
        p_->verifyCtrlStep = checked(IDC_VERIFYCTRL);
        p_->useDescLabel = checked(IDC_DESCLABEL);
        // All three numbers are read and checked before any is stored, so a refusal leaves the
        // three fields as they were, with the focus on the field refused.
        float span = 0, clock = 0, shunt = 0;
        // Example: 0 and 50.1 are refused, 0.5 and 50 accepted; text that does not read as a
        // number fails too.
        if (!read(IDC_CALSPAN, &span, [](float v) { return v > 0 && v <= 50; },
                  "Minimum calibration span percent of full scale span must be a positive value <= 50.0."))
            return 0;
        // Whole range 1 to 1000 inclusive; 0.5 is refused.
        if (!read(IDC_CLOCKDELTA, &clock, [](float v) { return v >= 1 && v <= 1000; },
                  "Allowable clock difference must range between 1 and 1000 minutes."))
            return 0;
        // Any value from 0 up; a negative one is refused.
        if (!read(IDC_SHUNTDEV, &shunt, [](float v) { return v >= 0; },
                  "Allowable shunt calibration deviation is not properly defined."))
            return 0;
        p_->calToFSPercent = span;
        p_->clockDelta = clock;
        p_->shuntDevPercent = shunt;
        p_->chainAutoRange = checked(IDC_CHAINAUTORANGE);
        p_->chainDeMux = checked(IDC_CHAINDEMUX);
        p_->promptForRunDesc = checked(IDC_PROMPTDESC);
        p_->verifyInitPurge = checked(IDC_VERIFYPURGE);
        p_->allowInitNoCal = checked(IDC_ALLOWNOCAL);
        p_->setCommOnFileOpen = checked(IDC_SETCOMM);
        // With no button of a group checked the earlier value is kept.
        p_->unusedChanWarnMode = pick(kUnused, p_->unusedChanWarnMode);
        p_->aomFileFormat = pick(kAom, p_->aomFileFormat);
        return 1;
    }

private:
    void Show() override {
        check(IDC_DESCLABEL, p_->useDescLabel != 0);
        check(IDC_VERIFYCTRL, p_->verifyCtrlStep != 0);
        check(IDC_CHAINAUTORANGE, p_->chainAutoRange != 0);
        check(IDC_CHAINDEMUX, p_->chainDeMux != 0);
        check(IDC_PROMPTDESC, p_->promptForRunDesc != 0);
        check(IDC_VERIFYPURGE, p_->verifyInitPurge != 0);
        check(IDC_ALLOWNOCAL, p_->allowInitNoCal != 0);
        check(IDC_SETCOMM, p_->setCommOnFileOpen != 0);
        // %g gives the short form: 2.5 shows as "2.5" and 10 as "10".
        SetDlgItemText(IDC_CALSPAN, FormatString("%g", static_cast<double>(p_->calToFSPercent)).c_str());
        SetDlgItemText(IDC_CLOCKDELTA, FormatString("%g", static_cast<double>(p_->clockDelta)).c_str());
        SetDlgItemText(IDC_SHUNTDEV, FormatString("%g", static_cast<double>(p_->shuntDevPercent)).c_str());
        show(kUnused, p_->unusedChanWarnMode);
        show(kAom, p_->aomFileFormat);
    }
    // Both the read through QemReadNumber and the ok test must pass; otherwise the message appears
    // and the focus moves to the field.
    template <class Ok> bool read(int id, float *out, Ok ok, const char *message) {
        if (QemReadNumber(this, id, 15, "%f", out) && ok(*out))
            return true;
        MessageBox(message, kPrefCaption, MB_OK | MB_ICONINFORMATION);
        GetDlgItem(id)->SetFocus();
        return false;
    }
    static constexpr std::pair<int, int32_t> kUnused[] = {
        {IDC_UNUSED_ANY, 1}, {IDC_UNUSED_DATAMODE, 2}, {IDC_UNUSED_NONE, 3}};
    static constexpr std::pair<int, int32_t> kAom[] = {{IDC_AOM_ORIGINAL, 1}, {IDC_AOM_TAB, 2}, {IDC_AOM_ASK, 3}};
    GeneralPrefs *p_;
};

} // namespace

// Each command: the dialog on a copy; Cancel changes nothing; OK copies back and writes
// the whole group.

int32_t mainui::RunPrefDialog(CDlgPref &dlg, PrefGroup group, const std::function<void(bool)> &take) {
    // Runs inside OK once ValidateAndStore has accepted; take, group and dlg are captured by
    // reference and stay valid because DoModal returns before this function does.
    dlg.commit = [&] {
        take(true);
        if (qemmain::writePrefGroup(group))
            return true;
        // After a failed write the shared record is put back from the snapshot, the message names
        // the user ini path, and returning false keeps the dialog open for another try or Cancel.
        take(false);
        const char *ini = SharedGlobal.Paths[QEM_PATH_USERINI];
        dlg.MessageBox(FormatString(Text("TEXT_PCFILEWRTFAIL").c_str(), ini).c_str(), kPrefCaption,
                       MB_OK | MB_ICONERROR);
        return false;
    };
    // Cancel or the close box returns 0 without calling take, leaving the shared record untouched.
    return dlg.DoModal() == IDOK ? 1 : 0;
}

int32_t QemMainWin::DoPrefScope() {
    TSharedGlobal &g = SharedGlobal;
    // before is the snapshot take(false) restores; p is the copy the dialog edits.
    const ScopeDisplayPrefs before{g.ScopeScreenColor, g.ScopeTraceColor, g.ScopeAutoScale, g.ScopePrerunLine,
                                   g.ScopeGridLines};
    ScopeDisplayPrefs p = before;
    CDlgPrefScope dlg(mainui::MainWindow(), &p);
    return mainui::RunPrefDialog(dlg, PrefGroup::Scope, [&](bool taken) {
        // taken chooses which copy goes into the shared record.
        const ScopeDisplayPrefs &v = taken ? p : before;
        g.ScopeScreenColor = v.screen, g.ScopeTraceColor = v.trace, g.ScopeAutoScale = v.autoScale;
        g.ScopePrerunLine = v.prerunLine, g.ScopeGridLines = v.gridLines;
    });
}

int32_t QemMainWin::DoPrefRTDisplay() {
    TSharedGlobal &g = SharedGlobal;
    const RTDisplayPrefs before{g.RTDisplayMode, g.RTDispScreenColor, g.RTDispTraceColor, g.RTDispStripMode,
                                g.RTDispGridLines};
    RTDisplayPrefs p = before;
    CDlgPrefRTDisplay dlg(mainui::MainWindow(), &p);
    return mainui::RunPrefDialog(dlg, PrefGroup::RTDisplay, [&](bool taken) {
        const RTDisplayPrefs &v = taken ? p : before;
        g.RTDisplayMode = v.mode, g.RTDispScreenColor = v.screen, g.RTDispTraceColor = v.trace;
        g.RTDispStripMode = v.stripMode, g.RTDispGridLines = v.gridLines;
    });
}

int32_t QemMainWin::DoPrefGroupDvm() {
    // The same snapshot and copy scheme with a single value.
    const int32_t before = SharedGlobal.GrpDvmDisplayMode;
    int32_t mode = before;
    CDlgPrefGroupDvm dlg(mainui::MainWindow(), &mode);
    return mainui::RunPrefDialog(dlg, PrefGroup::GrpDvm,
                                 [&](bool taken) { SharedGlobal.GrpDvmDisplayMode = taken ? mode : before; });
}

int32_t QemMainWin::DoPrefGeneral() {
    TSharedGlobal &g = SharedGlobal;
    // Values in GeneralPrefs order; AOMFileFormatPref widens into its int32_t slot.
    const GeneralPrefs before{g.VerifyCtrlStep,     g.CalToFSPercent,      g.ClockDelta,        g.ShuntDevPercent,
                              g.UseDescLabel,       g.ChainAutoRange2Stop, g.ChainDeMux2Upload, g.UnusedChanWarnMode,
                              g.AOMFileFormatPref,  g.PromptForRunDesc,    g.VerifyInitPCMPurge, g.AllowInitNoCal,
                              g.SetCommOnFileOpen};
    GeneralPrefs p = before;
    CDlgPrefGeneral dlg(mainui::MainWindow(), &p);
    return mainui::RunPrefDialog(dlg, PrefGroup::General, [&](bool taken) {
        const GeneralPrefs &v = taken ? p : before;
        g.VerifyCtrlStep = v.verifyCtrlStep, g.CalToFSPercent = v.calToFSPercent, g.ClockDelta = v.clockDelta;
        g.ShuntDevPercent = v.shuntDevPercent, g.UseDescLabel = v.useDescLabel;
        g.ChainAutoRange2Stop = v.chainAutoRange, g.ChainDeMux2Upload = v.chainDeMux;
        // The format goes back through int16_t; the dialog's values 1 to 3 pass unchanged.
        g.UnusedChanWarnMode = v.unusedChanWarnMode, g.AOMFileFormatPref = static_cast<int16_t>(v.aomFileFormat);
        g.PromptForRunDesc = v.promptForRunDesc, g.VerifyInitPCMPurge = v.verifyInitPurge;
        g.AllowInitNoCal = v.allowInitNoCal, g.SetCommOnFileOpen = v.setCommOnFileOpen;
    });
}
