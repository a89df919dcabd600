// The frame's menu, toolbar and accelerator commands: each calls the document, one of
// the library's device functions or an item module's window.
#include <string.h>

#include "format.h"
#include "itemwnd.h"
#include "kivmstack.h"
#include "mfc/afxres.h"
#include "mfc/afxsvc.h"
#include "msgtable.h"
#include "qemapp.h"
#include "qemids.h"
#include "qemutlui.h"

namespace {

// These ids are the one link between the menu tables, kKeys, kQemPrompts and the switch in
// OnMenuCommand, so each value must stay unique and the same in all four. The prompts also use
// kRecent1 + 1 to kRecent1 + 4, so no other command may take 33052 to 33055.
enum : UINT {
    kNew = 33001, kOpen = 33002, kSave = 33003, kSaveAs = 33004, kListing = 33005, kExit = 33006, kWudFile = 33007,
    kPrefGeneral = 33008, kPrefComm = 33009, kPrefScope = 33010, kPrefRTDisplay = 33011, kPrefRemote = 33012,
    kInit = 33013, kRun = 33014, kRemote = 33015, kStop = 33016, kUpload = 33017, kUploadSetup = 33018,
    kStatus = 33019, kRate = 33020, kClock = 33021, kFormat = 33022, kLog = 33023, kResetOpts = 33024, kEnd = 33025,
    kReset = 33026, kTestFTP = 33027, kRezero = 33028, kRTDisplay = 33029, kAOMFile = 33030, kXdcrChk = 33031,
    kChkRAMDisk = 33032, kRefShunt = 33033, kPanel = 33034, kAutoRange = 33035, kViewIden = 33036,
    kViewHard = 33037, kViewChan = 33038, kViewSoft = 33039, kViewData = 33040, kKeyTemplate = 33041,
    kCloseAll = 33042, kHelpContents = 33043, kHelpOnHelp = 33044, kAbout = 33045, kAnalysis = 33046,
    kUserTrig = 33047, kNextWindow = 33048, kPrevWindow = 33049, kToggleMax = 33050, kRecent1 = 33051,
    kPreview = 33057, kKivId = 33058, kPrefSpecific = 33059, kShowHard = 33060, kShowChan = 33061,
    kShowSoft = 33062, kShowData = 33063, kPrefGroupDvm = 33064, kShunts = 33065, kDigitalIO = 33101,
    kAOMInvert = 33102, kTabFile = 33103, kWebPage = 33104, kConsolidate = 33105, kClearRAMDisk = 33106,
};

// Its fourteen entries are copied one by one into kFileMenuAll by index, so an item added here
// reaches the menu bar only if kFileMenuAll copies it too.
const AfxMenuItem kFileMenu[] = {
    {MF_STRING, kNew, "&New Setup\tCtrl+N"},
    {MF_STRING, kOpen, "&Open Setup...\tCtrl+O"},
    {MF_STRING, kSave, "&Save Setup\tCtrl+S"},
    {MF_STRING, kSaveAs, "Save Setup &As..."},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING, kListing, "Save Setup &Listing..."},
    {MF_STRING, kTabFile, "Save Setup &Tab Delimited..."},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING, kWudFile, "Open Wud &File..."},
    {MF_STRING, kConsolidate, "&Consolidate WUC Files..."},
    {MF_STRING, kAnalysis, "Call Vorpalt/&Mivo/Plotwerk\tCtrl+D"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING, kExit, "E&xit"},
    {MF_SEPARATOR, 0, nullptr},
};
// A single entry under kRecent1 fills the popup. The prompt table gives text to kRecent1 through
// kRecent1 + 4.
const AfxMenuItem kRecentMenu[] = {{MF_STRING, kRecent1, "NoName"}};
// The file items keep their order, ending with the trailing separator, and the recent files popup
// comes last.
const AfxMenuItem kFileMenuAll[] = {
    kFileMenu[0], kFileMenu[1], kFileMenu[2],  kFileMenu[3],  kFileMenu[4],  kFileMenu[5],  kFileMenu[6],
    kFileMenu[7], kFileMenu[8], kFileMenu[9],  kFileMenu[10], kFileMenu[11], kFileMenu[12], kFileMenu[13],
    {MF_POPUP, 0, "&Recent Setup Files", AFX_RES_TABLE(kRecentMenu)},
};
// Nested as a popup in kTestMenu. OnMenuCommand sends each of its three commands through
// networked().
const AfxMenuItem kPrerunMenu[] = {
    {MF_STRING, kRezero, "Re&zero Display...\tCtrl+Z"},
    {MF_STRING, kXdcrChk, "&Transducer Checks..."},
    {MF_STRING, kRefShunt, "Re&ference Shunt Checks..."},
};
// The text after a tab only displays a key. The key itself works only when kKeys holds the same
// id.
const AfxMenuItem kTestMenu[] = {
    {MF_STRING, kPanel, "&Control Panel...\tCtrl+0"},
    {MF_STRING, kStatus, "&Get Test Status...\tCtrl+1"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING, kInit, "&Initialize Test\tCtrl+2"},
    {MF_STRING, kRemote, "Re&mote Control ...\tCtrl+R"},
    {MF_POPUP, 0, "Prerun &Options", AFX_RES_TABLE(kPrerunMenu)},
    {MF_STRING, kPreview, "Pre&view Run...\tCtrl+P"},
    {MF_STRING, kRun, "Start &Run...\tCtrl+3"},
    {MF_STRING, kShunts, "Install S&hunts...\tCtrl+8"},
    {MF_STRING, kUserTrig, "I&nteractive Triggering...\tCtrl+4"},
    {MF_STRING, kRTDisplay, "Run Time &Display...\tCtrl+5"},
    {MF_STRING, kStop, "&Stop Run\tCtrl+6"},
    {MF_STRING, kEnd, "&End Test\tCtrl+E"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING, kAutoRange, "&Auto Range Options..."},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING, kUpload, "&Upload Test Data...\tCtrl+7"},
    {MF_STRING, kUploadSetup, "Up&load Test Setup..."},
    {MF_STRING, kAOMFile, "Save AOM &File..."},
};
// Nested in kKivMenu. The FTP and RAM disk checks run inside networked(); the log upload is a
// direct library call.
const AfxMenuItem kDiagMenu[] = {
    {MF_STRING, kTestFTP, "Test Kiv &FTP..."},
    {MF_STRING, kChkRAMDisk, "Check Kiv &RAM Disk"},
    {MF_STRING, kLog, "Upload Kiv &Log\tCtrl+L"},
};
// OnMenuCommand answers every string item here with a direct library call that takes fixed
// arguments, without opening the network first.
const AfxMenuItem kKivMenu[] = {
    {MF_STRING, kRate, "Set Kiv &Master Sample Rate..."},
    {MF_STRING, kResetOpts, "Set Kiv &Reset Options..."},
    {MF_STRING, kClock, "Set Kiv &Clock..."},
    {MF_STRING, kDigitalIO, "Set Kiv &Digital I/O..."},
    {MF_STRING, kAOMInvert, "Set Kiv &AOM Invert Option..."},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING, kReset, "Re&set Kiv..."},
    {MF_STRING, kClearRAMDisk, "De&lete Kiv RAM Disk Files..."},
    {MF_STRING, kFormat, "&Format Kiv RAM Disk..."},
    {MF_SEPARATOR, 0, nullptr},
    {MF_POPUP, 0, "Kiv &Diagnostics", AFX_RES_TABLE(kDiagMenu)},
};
// Each item calls one of the document's preference methods.
const AfxMenuItem kPrefMenu[] = {
    {MF_STRING, kPrefComm, "&Communications...\tCtrl+C"},
    {MF_STRING, kPrefGeneral, "&General..."},
    {MF_STRING, kPrefSpecific, "&Kiv Specific..."},
    {MF_STRING, kPrefRemote, "Remote &Test Run Control..."},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING, kPrefScope, "&Scope and Spectrum Displays..."},
    {MF_STRING, kPrefRTDisplay, "&Run Time Display..."},
    {MF_STRING, kPrefGroupDvm, "&Group DVM Display..."},
};
// OnMenuCommand has no case for the toolbar and status bar ids, so for them it returns FALSE. The
// five setup items toggle an item module's window.
const AfxMenuItem kViewMenu[] = {
    {MF_STRING, ID_VIEW_TOOLBAR, "T&oolbar"},
    {MF_STRING, ID_VIEW_STATUS_BAR, "&Status Bar"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING, kViewIden, "Test &ID / Network Setup"},
    {MF_STRING, kViewHard, "&Hardware Setup"},
    {MF_STRING, kViewChan, "&Transducer Chs Setup"},
    {MF_STRING, kViewSoft, "&Computed Chs Setup"},
    {MF_STRING, kViewData, "&Data Mode Setup"},
};
// The cascade, tile and arrange ids are also missing from the switch and get FALSE. F5 to F7 come
// from kKeys.
const AfxMenuItem kWindowMenu[] = {
    {MF_STRING, ID_WINDOW_CASCADE, "&Cascade"},
    {MF_STRING, ID_WINDOW_TILE_HORZ, "&Tile"},
    {MF_STRING, ID_WINDOW_ARRANGE, "Arrange &Icons"},
    {MF_STRING, kCloseAll, "Close &All"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING, kNextWindow, "&Next Window\tF5"},
    {MF_STRING, kPrevWindow, "&Previous Window\tF6"},
    {MF_STRING, kToggleMax, "Toggle &Maximized\tF7"},
};
const AfxMenuItem kHelpMenu[] = {
    {MF_STRING, kHelpContents, "&Contents\tCtrl+H"},
    {MF_STRING, kHelpOnHelp, "&How to Use Help"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING, kAbout, "&About Qem..."},
    {MF_STRING, kWebPage, "Kelto &Webpage"},
};
// The popups appear on the bar in this order, and each nested table is passed along with its size
// by AFX_RES_TABLE.
const AfxMenuItem kBar[] = {
    {MF_POPUP, 0, "&File", AFX_RES_TABLE(kFileMenuAll)},
    {MF_POPUP, 0, "&Test Control", AFX_RES_TABLE(kTestMenu)},
    {MF_POPUP, 0, "Kiv &Setup", AFX_RES_TABLE(kKivMenu)},
    {MF_POPUP, 0, "&Preferences", AFX_RES_TABLE(kPrefMenu)},
    {MF_POPUP, 0, "&View", AFX_RES_TABLE(kViewMenu)},
    {MF_POPUP, 0, "&Window", AFX_RES_TABLE(kWindowMenu)},
    {MF_POPUP, 0, "&Help", AFX_RES_TABLE(kHelpMenu)},
};

// FVIRTKEY makes 'N' or '0' the key's virtual-key code. The F1 to F4 ids have no menu item, so
// those windows are reached only by key.
const ACCEL kKeys[] = {
    {FVIRTKEY | FCONTROL, 'N', kNew},         {FVIRTKEY | FCONTROL, 'O', kOpen},
    {FVIRTKEY | FCONTROL, 'S', kSave},        {FVIRTKEY | FCONTROL, 'D', kAnalysis},
    {FVIRTKEY | FCONTROL, '0', kPanel},       {FVIRTKEY | FCONTROL, '1', kStatus},
    {FVIRTKEY | FCONTROL, '2', kInit},        {FVIRTKEY | FCONTROL, 'R', kRemote},
    {FVIRTKEY | FCONTROL, 'Z', kRezero},      {FVIRTKEY | FCONTROL, 'P', kPreview},
    {FVIRTKEY | FCONTROL, '3', kRun},         {FVIRTKEY | FCONTROL, '8', kShunts},
    {FVIRTKEY | FCONTROL, '4', kUserTrig},    {FVIRTKEY | FCONTROL, '5', kRTDisplay},
    {FVIRTKEY | FCONTROL, '6', kStop},        {FVIRTKEY | FCONTROL, 'E', kEnd},
    {FVIRTKEY | FCONTROL, '7', kUpload},      {FVIRTKEY | FCONTROL, 'L', kLog},
    {FVIRTKEY | FCONTROL, 'H', kHelpContents}, {FVIRTKEY, VK_F1, kShowHard},
    {FVIRTKEY, VK_F2, kShowChan},             {FVIRTKEY, VK_F3, kShowSoft},
    {FVIRTKEY, VK_F4, kShowData},             {FVIRTKEY, VK_F5, kNextWindow},
    {FVIRTKEY, VK_F6, kPrevWindow},           {FVIRTKEY, VK_F7, kToggleMax},
};

} // namespace

// The menu and the accelerators share resource id 801. Both counts are written by hand and must
// match the array lengths.
const AfxMenuRes kQemMenus[] = {{801, AFX_RES_TABLE(kBar)}};
const size_t kQemMenuCount = 1;
const AfxAccelRes kQemAccels[] = {{801, AFX_RES_TABLE(kKeys)}};
const size_t kQemAccelCount = 1;

// The status bar's prompts and the toolbar's tips.
const AfxStringRes kQemPrompts[] = {
    {kNew, "Create a new test setup\nNew Setup"},
    {kOpen, "Open and load an existing test setup file\nOpen Setup"},
    {kSave, "Save the current test setup using the current file name\nSave Setup"},
    {kSaveAs, "Save the current test setup using a file to be named"},
    {kListing, "Save a text listing file of the current setup"},
    {kTabFile, "Save a tab delimited text file of the current hardware setup"},
    {kWudFile, "Open Wud data file and get access options"},
    {kConsolidate, "Generate a consolidated Wud file from a directory of WUC files"},
    {kAnalysis, "Call Vorpalt/Mivo/Plotwerk application\nCall Vorpalt"},
    {kExit, "Exit the Qem application"},
    {kRecent1, "Open this Qem setup file"},
    {kRecent1 + 1, "Open this Qem setup file"},
    {kRecent1 + 2, "Open this Qem setup file"},
    {kRecent1 + 3, "Open this Qem setup file"},
    {kRecent1 + 4, "Open this Qem setup file"},
    {kPanel, "Run the Qem test control panel\nControl Panel"},
    {kStatus, "Get the current Kiv test status\nTest Status"},
    {kInit, "Download the current test setup and initialize the Kiv\nInitialize Test"},
    {kRemote, "Suspend / resume remote control mode for test run / stop"},
    {kRezero, "Display/rezero the transducers of an initialized test"},
    {kXdcrChk, "Transducer checks for an initialized test"},
    {kRefShunt, "Reference shunt checks for an initialized test"},
    {kPreview, "Preview a test run on the Kiv\nPreview Run"},
    {kRun, "Start a test run on the Kiv\nStart Run"},
    {kShunts, "Install shunt calibration resitors\nInstall Shunts"},
    {kUserTrig, "Interactive triggering options for a running test\nInteractive Triggering"},
    {kRTDisplay, "Display Transducer and Computed channel data for a running test\nRun Time Display"},
    {kStop, "Stop the current test run or preview on the Kiv\nStop Run"},
    {kEnd, "End the test initialized on the Kiv\nEnd Test"},
    {kUpload, "Upload the test data stored in the Kiv into a PC disk file\nUpload Data"},
    {kUploadSetup, "Upload the test setup file stored in the Kiv into a PC disk file"},
    {kAOMFile, "Save Analog Outputs calibration file"},
    {kRate, "Set the Kiv Master Sample Rate"},
    {kResetOpts, "Set the Kiv reset options"},
    {kClock, "Set the Kiv real time clock based on the host real time clock"},
    {kDigitalIO, "Set the Kiv Digital I/O configuration"},
    {kAOMInvert, "Set the Kiv Analog Outputs invert option"},
    {kReset, "Reset the Kiv"},
    {kClearRAMDisk, "Delete the Kiv RAM disk test files"},
    {kFormat, "Format the Kiv RAM disk"},
    {kTestFTP, "Diagnostic : Test Kiv FTP (file transfer procedures)."},
    {kChkRAMDisk, "Diagnostic : Check Kiv RAM Disk files."},
    {kLog, "Diagnostic : Upload the Kiv test log file\nUpload Kiv Log"},
    {kPrefComm, "Change Kiv Communication Mode preference\nSelect Comm Prefs"},
    {kPrefGeneral, "Change Qem General preferences"},
    {kPrefSpecific, "Change Qem Kiv Specific preferences"},
    {kPrefRemote, "Change Qem Remote Test Run Control configuration preferences"},
    {kPrefScope, "Change Qem Scope Display preferences"},
    {kPrefRTDisplay, "Change Qem Run Time Display preferences"},
    {kPrefGroupDvm, "Change Qem Group DVM Display preferences"},
    {ID_VIEW_TOOLBAR, "Show or hide the toolbar\nToggle ToolBar"},
    {ID_VIEW_STATUS_BAR, "Show or hide the status bar\nToggle StatusBar"},
    {kViewIden, "View or hide the Test ID setup window."},
    {kViewHard, "View or hide the Hardware setup window."},
    {kViewChan, "View or hide the Transducer Channel setup window."},
    {kViewSoft, "View or hide the Computed Channel setup window."},
    {kViewData, "View or hide the Data Mode setup window."},
    {ID_WINDOW_CASCADE, "Arrange windows so they overlap\nCascade Windows"},
    {ID_WINDOW_TILE_HORZ, "Arrange windows as non-overlapping tiles\nTile Windows"},
    {ID_WINDOW_ARRANGE, "Arrange icons at the bottom of the window\nArrange Icons"},
    {kCloseAll, "Close all windows and icons currently visible"},
    {kNextWindow, "Activate next MDI child window"},
    {kPrevWindow, "Activate previous MDI child window"},
    {kToggleMax, "Toggle window state between maximized / normal"},
    {kHelpContents, "Display the contents page of the online help\nHelp Contents"},
    {kHelpOnHelp, "Information on how to use help"},
    {kAbout, "Product version and information"},
    {kWebPage, "Open Kelto Web site Home page"},
    {kShowHard, "Show the Hardware setup window\nHardware"},
    {kShowChan, "Show the Transducer Channel setup window\nTransducer Channels"},
    {kShowSoft, "Show the Computed Channel setup window\nComputed Channels"},
    {kShowData, "Show the Data Mode setup window\nData Modes"},
    {kKeyTemplate, "View or hide the function key template"},
    {kKivId, "Set the Kiv ID parameters (Kiv unit name)"},
};
// Derived from the array size, so adding a prompt needs no other change.
const size_t kQemPromptCount = sizeof kQemPrompts / sizeof kQemPrompts[0];

// ---------------------------------------------------------------------------------

namespace {

// Calls the operation between an open and a close of the network; with `close` false
// the operation closes it itself.
template <class F> void networked(QemMainWin &doc, F op, bool close = true) {
    // Only the opening is bracketed by InitKIVWait and ExitKIVWait; the operation runs after the
    // wait has ended.
    InitKIVWait();
    const int32_t opened = doc.OpenNetwork();
    ExitKIVWait();
    // When the open fails, the operation is skipped and no close is attempted.
    if (!opened)
        return;
    op();
    // Only the transducer check passes false, because DoXdcrChk closes the network itself.
    if (close)
        doc.CloseNetwork();
}

// An item module's window: toggled, or shown and raised.
template <class M> void toggleWindow(M *module, bool hasWindow) {
    // A missing module does nothing. The caller works out hasWindow because the Iden module keeps
    // Wnd while the others keep WndList.
    if (module == nullptr)
        return;
    if (hasWindow)
        module->DestroyChild();
    else
        module->CreateChild();
}

// The window of the module comes up: made when there is none, restored when minimised,
// and brought forward as the active one when it lay behind another.
template <class M> void showWindow(M *module) {
    if (module == nullptr)
        return;
    // CreateChild runs only when there is no frame yet. Because it can still leave none, the frame
    // is checked again below.
    if (module->Child() == nullptr)
        module->CreateChild();
    auto *frame = module->Child();
    if (frame == nullptr)
        return;
    // An iconic frame is restored; any other frame is just shown.
    frame->ShowWindow(frame->IsIconic() ? static_cast<int>(SW_RESTORE) : static_cast<int>(SW_SHOW));
    frame->BringWindowToTop();
}

} // namespace

// Returns TRUE for each id it handles and FALSE for any other id, including the standard view and
// window ids placed in the menus.
BOOL CMainFrame::OnMenuCommand(UINT id) {
    QemMainWin &d = *document;
    switch (id) {
    case kNew:
        // The new setup happens only when PreFileOpenChk allows it. Clearing the first character
        // of the setup path makes SaveListing offer no default name afterwards.
        if (d.PreFileOpenChk()) {
            d.FileInitNew();
            SharedGlobal.Paths[QEM_PATH_SETUP][0] = '\0';
            // The pane is set only while the status bar window exists, because this can run before
            // or after it does.
            if (IsWindow(status.m_hWnd))
                status.SetPaneText(1, "");
            d.SetStatusTitle();
        }
        return TRUE;
    case kOpen: d.FileOpen(); return TRUE;
    case kSave: d.FileSave(); return TRUE;
    case kSaveAs: d.FileSaveAs(); return TRUE;
    case kListing: SaveListing(false); return TRUE;
    case kTabFile: SaveListing(true); return TRUE;
    case kWudFile: OpenWudFile(); return TRUE;
    case kConsolidate: Consolidate(); return TRUE;
    case kAnalysis: CallAnalysisProgram(); return TRUE;
    case kExit: OnClose(); return TRUE;
    case kPanel: d.DoPanel(); return TRUE;
    case kStatus: {
        // The buffers and values that DoGetStatus fills are locals, dropped when the case returns.
        TSpeKIVTestStatus state{};
        TGenKIVRunState request{};
        char dataFile[256] = {}, setupFile[256] = {};
        long size = 0;
        d.DoGetStatus(&state, &request, dataFile, setupFile, &size);
        return TRUE;
    }
    case kInit: d.DoInit(); return TRUE;
    case kRemote: d.DoRemoteCtrl(); return TRUE;
    case kRezero: networked(d, [&] { d.DoRezero(); }); return TRUE;
    // Passing false tells networked() not to close, since DoXdcrChk closes the network itself.
    case kXdcrChk: networked(d, [&] { d.DoXdcrChk(); }, false); return TRUE;
    case kRefShunt: networked(d, [&] { d.DoRefShunt(); }); return TRUE;
    // The first argument selects preview (1) or run (0). The same method serves both commands.
    case kPreview: d.DoRun(1, nullptr); return TRUE;
    case kRun: d.DoRun(0, nullptr); return TRUE;
    case kShunts: d.DoShunts(); return TRUE;
    case kUserTrig: networked(d, [&] { d.DoSetUserTrig(nullptr); }); return TRUE;
    case kRTDisplay: d.DoRTDisplay(); return TRUE;
    case kStop: d.DoStop(); return TRUE;
    case kEnd: d.DoEnd(); return TRUE;
    case kAutoRange: d.DoAutoRange(); return TRUE;
    case kUpload: d.DoUpload(m_hWnd, nullptr); return TRUE;
    case kUploadSetup: TAPI_Test_GetSetupFile(nullptr); return TRUE;
    case kAOMFile: d.DoAOMFile(nullptr); return TRUE;
    case kRate: TAPI_SetKIV_Rate(100000.0f); return TRUE;
    case kResetOpts: TAPI_SetKIV_ResetOpts(0, 1); return TRUE;
    case kClock: TAPI_SetKIV_Clock(); return TRUE;
    case kDigitalIO: TAPI_SetKIV_DigitalOutMask(0); return TRUE;
    case kAOMInvert: TAPI_SetKIV_AOMInvertOption(0); return TRUE;
    case kReset: TAPI_SetKIV_Reset(); return TRUE;
    case kClearRAMDisk: TAPI_SetKIV_ClearRAMDisk(); return TRUE;
    case kFormat: TAPI_SetKIV_FormatRAMDisk(); return TRUE;
    case kTestFTP: networked(d, [&] { d.DoTestFTP(); }); return TRUE;
    case kChkRAMDisk: networked(d, [&] { d.DoChkRAMDisk(); }); return TRUE;
    case kLog: TAPI_GetKIV_LogFile(nullptr); return TRUE;
    case kPrefComm: d.DoPrefComm(); return TRUE;
    case kPrefGeneral: d.DoPrefGeneral(); return TRUE;
    case kPrefSpecific: d.DoPrefSpecific(); return TRUE;
    case kPrefRemote: d.DoPrefRemoteCtrl(); return TRUE;
    case kPrefScope: d.DoPrefScope(); return TRUE;
    case kPrefRTDisplay: d.DoPrefRTDisplay(); return TRUE;
    case kPrefGroupDvm: d.DoPrefGroupDvm(); return TRUE;
    // Each view command toggles its module's window: it destroys the window when one exists and
    // creates it otherwise.
    case kViewIden: toggleWindow(PIdenMod, PIdenMod != nullptr && PIdenMod->Wnd != nullptr); return TRUE;
    case kViewHard: toggleWindow(PHardMod, PHardMod != nullptr && PHardMod->WndList != nullptr); return TRUE;
    case kViewChan: toggleWindow(PChanMod, PChanMod != nullptr && PChanMod->WndList != nullptr); return TRUE;
    case kViewSoft: toggleWindow(PSoftMod, PSoftMod != nullptr && PSoftMod->WndList != nullptr); return TRUE;
    case kViewData: toggleWindow(PDataMod, PDataMod != nullptr && PDataMod->WndList != nullptr); return TRUE;
    // The dynamic_cast gives null when PHardMod is null or of another type, and showWindow then
    // does nothing.
    case kShowHard: showWindow(dynamic_cast<CHardModule *>(PHardMod)); return TRUE;
    case kShowChan: showWindow(dynamic_cast<CChanModule *>(PChanMod)); return TRUE;
    case kShowSoft: showWindow(dynamic_cast<CSoftModule *>(PSoftMod)); return TRUE;
    case kShowData: showWindow(dynamic_cast<CDataModule *>(PDataMod)); return TRUE;
    // These use the same presence tests as the view toggles but only destroy. toggleWindow is not
    // reused because it would create the windows that are missing.
    case kCloseAll:
        if (PIdenMod != nullptr && PIdenMod->Wnd != nullptr)
            PIdenMod->DestroyChild();
        if (PHardMod != nullptr && PHardMod->WndList != nullptr)
            PHardMod->DestroyChild();
        if (PChanMod != nullptr && PChanMod->WndList != nullptr)
            PChanMod->DestroyChild();
        if (PSoftMod != nullptr && PSoftMod->WndList != nullptr)
            PSoftMod->DestroyChild();
        if (PDataMod != nullptr && PDataMod->WndList != nullptr)
            PDataMod->DestroyChild();
        return TRUE;
    case kNextWindow:
    case kPrevWindow:
        // By the Win32 rule, a nonzero lParam of WM_MDINEXT moves to the previous child and zero
        // moves to the next. The message is posted only when a child is active.
        if (MDIGetActive() != nullptr)
            ::PostMessage(m_hWndMDIClient, WM_MDINEXT, 0, id == kPrevWindow ? 1 : 0);
        return TRUE;
    case kToggleMax: {
        BOOL maximized = FALSE;
        CMDIChildWnd *child = MDIGetActive(&maximized);
        // An iconic child is neither maximised nor restored.
        if (child != nullptr && !child->IsIconic()) {
            if (maximized)
                MDIRestore(child);
            else
                MDIMaximize(child);
        }
        return TRUE;
    }
    case kHelpContents:
    case kHelpOnHelp: {
        CWinApp *app = AfxGetApp();
        // The help file path comes from the application object, or null when there is none. A
        // failing WinHelp call brings up a warning.
        if (!WinHelp(m_hWnd, app != nullptr ? app->m_pszHelpFilePath : nullptr,
                     id == kHelpContents ? HELP_CONTENTS : HELP_HELPONHELP, 0))
            MessageBox("Could not find help file.", "Qem Message", MB_OK | MB_ICONWARNING);
        return TRUE;
    }
    case kAbout: {
        // The dialog puts the fixed device name given here into control 1007.
        CDlgAboutQEM about(this, "Vesk");
        about.DoModal();
        return TRUE;
    }
    case kWebPage: ShellExecute(m_hWnd, "open", "https://kelto.example/", nullptr, nullptr, SW_SHOWNORMAL); return TRUE;
    // Unknown ids return FALSE so other handlers can take them.
    default: return FALSE;
    }
}
