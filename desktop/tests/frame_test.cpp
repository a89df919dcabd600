// The program in one process under the window layer's driver: its start-up in order,
// the start-up timer's banner and private commands, the menu, toolbar and accelerator
// commands on a recording document, the recent files submenu, and the status pump that
// keeps the user from starting a second operation under a running one.
#include "mfc/afxtest.h"
#include "mfc/afxtestbus.h"

#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "fakedevice.h"
#include "kivmstack.h"
#include "qempcfile.h"
#include "qemapp.h"
#include "shim.h"
#include "qemutlui.h"
#include "program_fixture.h"
#include "wudsets.h"

namespace {

std::vector<std::string> g_trace;

class RecordingDoc : public QemMainWin {
public:
    int32_t networkOpens = 1;
    int32_t openCheck = 1; // what the save check before an open answers
    int32_t opens = 1;     // what an open answers
    void note(const std::string &s) { g_trace.push_back(s); }
    int32_t PreFileOpenChk() override { note("PreFileOpenChk"); return openCheck; }
    void FileInitNew() override { note("FileInitNew"); }
    void FileOpen() override { note("FileOpen"); }
    int32_t FileSave() override { note("FileSave"); return 1; }
    int32_t FileSaveAs() override { note("FileSaveAs"); return 1; }
    int32_t ExecFileOpen(const char *file, const char *, int32_t &, int32_t) override {
        note(std::string("ExecFileOpen ") + file);
        return opens;
    }
    int32_t OpenNetwork() override { note("OpenNetwork"); return networkOpens; }
    int32_t CloseNetwork() override { note("CloseNetwork"); return 1; }
    int32_t DoPanel() override { note("DoPanel"); return 1; }
    int32_t DoGetStatus(TSpeKIVTestStatus *, TGenKIVRunState *, char *, char *, long *) override {
        note("DoGetStatus");
        return 1;
    }
    int32_t DoInit() override { note("DoInit"); return 1; }
    int32_t DoRemoteCtrl() override { note("DoRemoteCtrl"); return 1; }
    int32_t DoRezero() override { note("DoRezero"); return 1; }
    int32_t DoXdcrChk() override { note("DoXdcrChk"); return 1; }
    int32_t DoRefShunt() override { note("DoRefShunt"); return 1; }
    int32_t DoRun(int32_t preview, const char *text) override {
        note("DoRun " + std::to_string(preview) + (text == nullptr ? " null" : " text"));
        return 1;
    }
    int32_t DoShunts() override { note("DoShunts"); return 1; }
    int32_t DoSetUserTrig(int32_t *) override { note("DoSetUserTrig"); return 1; }
    int32_t DoRTDisplay() override { note("DoRTDisplay"); return 1; }
    int32_t DoStop() override { note("DoStop"); return 1; }
    int32_t DoEnd() override { note("DoEnd"); return 1; }
    int32_t DoAutoRange() override { note("DoAutoRange"); return 1; }
    int32_t DoUpload(void *, const char *) override { note("DoUpload"); return 1; }
    int32_t DoAOMFile(char **) override { note("DoAOMFile"); return 1; }
    int32_t DoTestFTP() override { note("DoTestFTP"); return 1; }
    int32_t DoChkRAMDisk() override { note("DoChkRAMDisk"); return 1; }
    int32_t DoPrefComm() override { note("DoPrefComm"); return 1; }
    int32_t DoPrefGeneral() override { note("DoPrefGeneral"); return 1; }
    int32_t DoPrefSpecific() override { note("DoPrefSpecific"); return 1; }
    int32_t DoPrefRemoteCtrl() override { note("DoPrefRemoteCtrl"); return 1; }
    int32_t DoPrefScope() override { note("DoPrefScope"); return 1; }
    int32_t DoPrefRTDisplay() override { note("DoPrefRTDisplay"); return 1; }
    int32_t DoPrefGroupDvm() override { note("DoPrefGroupDvm"); return 1; }
    void SetStatusTitle() override { note("SetStatusTitle"); }
    int32_t GetRunState(TGenKIVRunState *state) override {
        note("GetRunState");
        *state = TGenKIVRunState{};
        return 1;
    }
    int32_t OpenControlPanel() override { note("OpenControlPanel"); return 0; }
};

class Program : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        g_trace.clear();
    }
    void record() {
        frame_->document = &doc_;
        PQemMain = &doc_;
    }
    RecordingDoc doc_;
};

TEST_F(Program, StartsWithTheTitleThePanesAndTheBannerForTwoSeconds) {
    ASSERT_TRUE(start({}, false));
    CString title;
    frame_->GetWindowText(title);
    EXPECT_EQ(title.str(), "Qem Vesk [No File]");
    EXPECT_EQ(MessageTable[414], std::string("No File"));
    EXPECT_EQ(MessageTable[5], std::string(""));
    drv.advance(250);
    EXPECT_NE(drv.findTemplate(810), nullptr);
    drv.advance(1999);
    EXPECT_NE(drv.findTemplate(810), nullptr);
    drv.advance(1);
    EXPECT_EQ(drv.findTemplate(810), nullptr);
    EXPECT_TRUE(frame_->startupDone);
    // The link preferences' address in pane 0 with the closed state's colour.
    EXPECT_EQ(drv.paneText(frame_->status.m_hWnd, 0), "127.0.0.1");
    EXPECT_EQ(SharedGlobal.ScopeTraceColor, 400);
    EXPECT_EQ(SharedGlobal.GrpDvmDisplayMode, 2);
}

TEST_F(Program, TheStartupSetupOpensAfterTheBanner) {
    ASSERT_TRUE(start({"-i /s/a.qem"}, false));
    record();
    drv.advance(250);
    EXPECT_TRUE(g_trace.empty());
    drv.advance(2000);
    EXPECT_EQ(g_trace, std::vector<std::string>{"ExecFileOpen /s/a.qem"});
}

TEST_F(Program, NoTimerNoFrame) {
    drv.refuseTimers(true);
    drv.answerBox(IDOK);
    EXPECT_FALSE(start({}, false));
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text, "No timer is available for Qem usage!");
}

TEST_F(Program, ABadCommandLineIsToldAndTheStartGoesOn) {
    drv.answerBox(IDOK);
    ASSERT_TRUE(start({"-i /s/a.qem", "word"}, false));
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text, "Command line parsing error!");
    EXPECT_STREQ(SharedGlobal.Paths[QEM_PATH_SETUP], "/s/a.qem");
}

TEST_F(Program, MenuCommandsCallTheirOperations) {
    ASSERT_TRUE(start());
    record();
    struct Row {
        UINT id;
        std::vector<std::string> trace;
    };
    const std::vector<std::string> net = {"OpenNetwork", "CloseNetwork"};
    const Row rows[] = {
        {33001, {"PreFileOpenChk", "FileInitNew", "SetStatusTitle"}},
        {33002, {"FileOpen"}},
        {33003, {"FileSave"}},
        {33004, {"FileSaveAs"}},
        {33034, {"DoPanel"}},
        {33019, {"DoGetStatus"}},
        {33013, {"DoInit"}},
        {33015, {"DoRemoteCtrl"}},
        {33028, {"OpenNetwork", "DoRezero", "CloseNetwork"}},
        {33031, {"OpenNetwork", "DoXdcrChk"}},
        {33033, {"OpenNetwork", "DoRefShunt", "CloseNetwork"}},
        {33057, {"DoRun 1 null"}},
        {33014, {"DoRun 0 null"}},
        {33065, {"DoShunts"}},
        {33047, {"OpenNetwork", "DoSetUserTrig", "CloseNetwork"}},
        {33029, {"DoRTDisplay"}},
        {33016, {"DoStop"}},
        {33025, {"DoEnd"}},
        {33035, {"DoAutoRange"}},
        {33017, {"DoUpload"}},
        {33030, {"DoAOMFile"}},
        {33027, {"OpenNetwork", "DoTestFTP", "CloseNetwork"}},
        {33032, {"OpenNetwork", "DoChkRAMDisk", "CloseNetwork"}},
        {33009, {"DoPrefComm"}},
        {33008, {"DoPrefGeneral"}},
        {33059, {"DoPrefSpecific"}},
        {33012, {"DoPrefRemoteCtrl"}},
        {33010, {"DoPrefScope"}},
        {33011, {"DoPrefRTDisplay"}},
        {33064, {"DoPrefGroupDvm"}},
        // The library's device functions open the network through the document.
        {33020, {"OpenNetwork"}},
        {33021, {"OpenNetwork"}},
        {33026, {"OpenNetwork"}},
        {33106, {"OpenNetwork"}},
        {33022, {"OpenNetwork"}},
        {33018, {"OpenNetwork"}},
        {33023, {"OpenNetwork"}},
    };
    doc_.networkOpens = 0;
    for (const Row &r : rows) {
        g_trace.clear();
        // A networked command whose network does not open stops there.
        std::vector<std::string> expected = r.trace;
        if (!expected.empty() && expected[0] == "OpenNetwork")
            expected = {"OpenNetwork"};
        EXPECT_TRUE(drv.chooseMenu(frame_->m_hWnd, r.id)) << r.id;
        EXPECT_EQ(g_trace, expected) << r.id;
    }
    doc_.networkOpens = 1;
    for (const Row &r : rows) {
        if (r.trace.size() < 2 || r.trace[0] != "OpenNetwork")
            continue;
        g_trace.clear();
        EXPECT_TRUE(drv.chooseMenu(frame_->m_hWnd, r.id)) << r.id;
        EXPECT_EQ(g_trace, r.trace) << r.id;
    }
}

TEST_F(Program, KeysCallTheirCommands) {
    ASSERT_TRUE(start());
    record();
    struct Key {
        UINT vk;
        BYTE mods;
        std::vector<std::string> trace;
    };
    const Key keys[] = {
        {'N', FCONTROL, {"PreFileOpenChk", "FileInitNew", "SetStatusTitle"}},
        {'O', FCONTROL, {"FileOpen"}},
        {'S', FCONTROL, {"FileSave"}},
        {'0', FCONTROL, {"DoPanel"}},
        {'1', FCONTROL, {"DoGetStatus"}},
        {'2', FCONTROL, {"DoInit"}},
        {'R', FCONTROL, {"DoRemoteCtrl"}},
        {'Z', FCONTROL, {"OpenNetwork", "DoRezero", "CloseNetwork"}},
        {'P', FCONTROL, {"DoRun 1 null"}},
        {'3', FCONTROL, {"DoRun 0 null"}},
        {'8', FCONTROL, {"DoShunts"}},
        {'4', FCONTROL, {"OpenNetwork", "DoSetUserTrig", "CloseNetwork"}},
        {'5', FCONTROL, {"DoRTDisplay"}},
        {'6', FCONTROL, {"DoStop"}},
        {'E', FCONTROL, {"DoEnd"}},
        {'7', FCONTROL, {"DoUpload"}},
        // The menu shows Ctrl+C for the preferences, but no key calls them.
        {'C', FCONTROL, {}},
    };
    for (const Key &k : keys) {
        g_trace.clear();
        drv.key(frame_->m_hWnd, k.vk, k.mods);
        EXPECT_EQ(g_trace, k.trace) << static_cast<char>(k.vk);
    }
}

// The file rows ask for their file under their own title, and a cancel ends them before
// the document is asked for anything; a consolidation needs the folder's first file.
TEST_F(Program, FileRowsAskForTheirFilesUnderTheirTitles) {
    ASSERT_TRUE(start());
    record();
    struct Row {
        UINT id;
        bool save;
        const char *title;
    };
    const Row rows[] = {
        {33005, true, "Save Listing File As"},
        {33103, true, "Save Tab delimited File As"},
        {33007, false, "Open Wud Data File"},
        {33105, false, "Open the WUC file <wud00000.wuc> in the directory to be consolidated"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        g_trace.clear();
        drv.fileCalls.clear();
        drv.cancelFile();
        EXPECT_TRUE(drv.chooseMenu(frame_->m_hWnd, r.id));
        ASSERT_EQ(drv.fileCalls.size(), 1u);
        EXPECT_EQ(drv.fileCalls[0].save, r.save);
        EXPECT_EQ(drv.fileCalls[0].title, r.title);
        EXPECT_TRUE(g_trace.empty());
    }
    drv.chooseFile(scratch_ + "/wud00001.wuc");
    drv.answerBox(IDOK);
    EXPECT_TRUE(drv.chooseMenu(frame_->m_hWnd, 33105));
    ASSERT_FALSE(drv.boxes.empty());
    EXPECT_EQ(drv.boxes.back().text, "The file selected is not a <wud00000.wuc> file!");
}

// File > Consolidate WUC Files... with the program's own document: the root chosen in its
// folder, the data set is proposed and written beside it, and the status bar names the
// file; a later run's file in that folder is named as left out, and the status then does
// not call the consolidation completed.
TEST_F(Program, ConsolidationWritesBesideTheFilesAndNamesTheFile) {
    ASSERT_TRUE(start());
    const std::string cards = scratch_ + "/card";
    const std::string out = cards + "/my setup.qem.wud";
    const wudsets::CardSet set = wudsets::makeCardSet();
    struct Case {
        const char *what;
        bool laterFile;
        std::string status;
        size_t boxes;
    } const cases[] = {
        {"the root's files alone", false, "Wud file consolidation completed: <" + out + ">", 0},
        {"a later run's file beside them", true, "Wud file consolidation ended with faults: <" + out + ">", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(cards);
        set.writeTo(cards);
        if (c.laterFile)
            std::ofstream(cards + "/wud00006.wuc") << "later";
        drv.boxes.clear();
        drv.fileCalls.clear();
        drv.chooseFile(cards + "/wud00000.wuc");
        drv.chooseFile(out);
        if (c.boxes > 0)
            drv.answerBox(IDOK);
        EXPECT_TRUE(drv.chooseMenu(frame_->m_hWnd, 33105));
        ASSERT_EQ(drv.fileCalls.size(), 2u);
        EXPECT_EQ(drv.fileCalls[1].file, out);
        EXPECT_EQ(drv.boxes.size(), c.boxes) << (drv.boxes.empty() ? "" : drv.boxes[0].text);
        std::ifstream written(out, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), set.joined());
        EXPECT_EQ(drv.paneText(frame_->status.m_hWnd, 2), c.status);
    }
}

// Upload Kiv Log and its key ask for the log file once the device is reached: a cancel
// ends there, a chosen file goes on to the device. In batch mode no file is asked for and
// the call is refused as one without its file.
TEST_F(Program, LogUploadAsksForItsFileOnlyOutsideBatchMode) {
    ASSERT_TRUE(start());
    record();
    const std::vector<std::string> reached = {"OpenNetwork", "CloseNetwork"};
    const std::vector<std::string> onDevice = {"OpenNetwork", "GetRunState", "OpenControlPanel", "CloseNetwork"};
    struct Case {
        const char *name;
        bool key, chosen;
        const std::vector<std::string> &trace;
    } cases[] = {
        {"menu, cancelled", false, false, reached},
        {"menu, chosen", false, true, onDevice},
        {"Ctrl+L, chosen", true, true, onDevice},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_trace.clear();
        drv.fileCalls.clear();
        if (c.chosen)
            drv.chooseFile(scratch_ + "/device.log");
        else
            drv.cancelFile();
        if (c.key)
            drv.key(frame_->m_hWnd, 'L', FCONTROL);
        else
            EXPECT_TRUE(drv.chooseMenu(frame_->m_hWnd, 33023));
        EXPECT_EQ(g_trace, c.trace);
        ASSERT_EQ(drv.fileCalls.size(), 1u);
        EXPECT_TRUE(drv.fileCalls[0].save);
        EXPECT_EQ(drv.fileCalls[0].title, "Save [Kiv Log File] As");
        EXPECT_EQ(drv.fileCalls[0].defExt, "log");
    }
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", (scratch_ + "/job.bat").c_str());
    for (UINT id : {33018u, 33023u}) {
        SCOPED_TRACE(id);
        g_trace.clear();
        drv.fileCalls.clear();
        drv.boxes.clear();
        drv.answerBox(IDOK);
        EXPECT_TRUE(drv.chooseMenu(frame_->m_hWnd, id));
        EXPECT_TRUE(g_trace.empty());
        EXPECT_TRUE(drv.fileCalls.empty());
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_NE(drv.boxes[0].text.find("A required parameter"), std::string::npos) << drv.boxes[0].text;
    }
    SharedGlobal.Paths[QEM_PATH_BATCH][0] = '\0';
}

// Ctrl+D starts the first analysis program found in the folder the user set, by its
// argument vector; without a folder the user is told and asked for the program.
TEST_F(Program, AnalysisProgramStartsFromTheUsersFolder) {
    ASSERT_TRUE(start());
    record();
    const std::string dir = scratch_ + "/mivo";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::ofstream(dir + "/winmivo") << "#!/bin/sh\n";
    ASSERT_EQ(chmod((dir + "/winmivo").c_str(), 0700), 0);
    snprintf(app_->analysisDir, sizeof app_->analysisDir, "%s", dir.c_str());
    drv.key(frame_->m_hWnd, 'D', FCONTROL);
    EXPECT_EQ(drv.programs, std::vector<std::vector<std::string>>{{dir + "/winmivo"}});
    EXPECT_TRUE(drv.boxes.empty());

    app_->analysisDir[0] = '\0';
    drv.programs.clear();
    drv.answerBox(IDOK);
    drv.cancelFile();
    EXPECT_TRUE(drv.chooseMenu(frame_->m_hWnd, 33046));
    EXPECT_TRUE(drv.programs.empty());
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text,
              "Could not locate the Vorpalt/Mivo/Plotwerk path (using MivoInstallDir keyword) in <win.ini>.");
    ASSERT_FALSE(drv.fileCalls.empty());
    EXPECT_EQ(drv.fileCalls.back().title, "Find Vorpalt/Mivo/Plotwerk Application");
}

// The view rows toggle their item windows, F1 to F4 only show theirs, Close All closes
// every one; F5 and F6 move between them and F7 toggles the active one's size.
TEST_F(Program, ViewRowsAndFunctionKeysShowAndHideTheItemWindows) {
    ASSERT_TRUE(start());
    auto shown = [] {
        return std::vector<bool>{PIdenMod->Wnd != nullptr, PHardMod->WndList != nullptr, PChanMod->WndList != nullptr,
                                 PSoftMod->WndList != nullptr, PDataMod->WndList != nullptr};
    };
    const UINT views[] = {33036, 33037, 33038, 33039, 33040};
    for (size_t i = 0; i < std::size(views); ++i) {
        SCOPED_TRACE(views[i]);
        const bool before = shown()[i];
        EXPECT_TRUE(drv.chooseMenu(frame_->m_hWnd, views[i]));
        EXPECT_EQ(shown()[i], !before);
        EXPECT_TRUE(drv.chooseMenu(frame_->m_hWnd, views[i]));
        EXPECT_EQ(shown()[i], before);
    }
    EXPECT_TRUE(drv.chooseMenu(frame_->m_hWnd, 33042));
    EXPECT_EQ(shown(), std::vector<bool>(5, false));
    for (UINT vk : std::vector<UINT>{VK_F1, VK_F2, VK_F3, VK_F4, VK_F1})
        drv.key(frame_->m_hWnd, vk);
    EXPECT_EQ(shown(), (std::vector<bool>{false, true, true, true, true}));

    BOOL maximized = FALSE;
    CMDIChildWnd *first = frame_->MDIGetActive(&maximized);
    ASSERT_NE(first, nullptr);
    drv.key(frame_->m_hWnd, VK_F5);
    CMDIChildWnd *next = frame_->MDIGetActive();
    EXPECT_NE(next, first);
    drv.key(frame_->m_hWnd, VK_F6);
    EXPECT_EQ(frame_->MDIGetActive(), first);
    drv.key(frame_->m_hWnd, VK_F7);
    BOOL after = FALSE;
    EXPECT_EQ(frame_->MDIGetActive(&after), first);
    EXPECT_NE(after, maximized);
    drv.key(frame_->m_hWnd, VK_F7);
    frame_->MDIGetActive(&after);
    EXPECT_EQ(after, maximized);
}

// F1 to F4 and their toolbar buttons bring an open window that lies behind another
// forward as the active one (restored when it was minimised); the View rows keep their
// toggle and tick the windows that are open.
TEST_F(Program, ShowCommandsBringAnOpenWindowForward) {
    ASSERT_TRUE(start());
    const UINT keys[] = {VK_F1, VK_F2, VK_F3, VK_F4};
    std::vector<CMDIChildWnd *> windows;
    for (UINT vk : keys) {
        drv.key(frame_->m_hWnd, vk);
        windows.push_back(frame_->MDIGetActive());
        ASSERT_NE(windows.back(), nullptr);
    }
    for (UINT view : {33037u, 33038u, 33039u, 33040u})
        EXPECT_NE(drv.menuState(frame_->m_hWnd, view) & MF_CHECKED, 0u) << view;
    drv.key(frame_->m_hWnd, VK_F1);
    EXPECT_EQ(frame_->MDIGetActive(), windows[0]);
    windows[3]->ShowWindow(SW_MINIMIZE);
    drv.key(frame_->m_hWnd, VK_F4);
    EXPECT_EQ(frame_->MDIGetActive(), windows[3]);
    EXPECT_FALSE(windows[3]->IsIconic());
    CWnd *tools = frame_->GetControlBar(AFX_IDW_TOOLBAR);
    ASSERT_NE(tools, nullptr);
    drv.clickTool(tools->m_hWnd, 33061);
    EXPECT_EQ(frame_->MDIGetActive(), windows[1]);
    // The view row of an open window still closes it, and its tick goes.
    EXPECT_TRUE(drv.chooseMenu(frame_->m_hWnd, 33038));
    EXPECT_EQ(PChanMod->WndList, nullptr);
    EXPECT_EQ(drv.menuState(frame_->m_hWnd, 33038) & MF_CHECKED, 0u);
}

// Help has no pages: contents (menu and Ctrl+H) and help on help say so; the about box
// opens; the maker's page goes to the desktop's opener; Exit with unsaved work asks first
// and a cancel keeps the program.
TEST_F(Program, HelpAboutWebPageAndExitRows) {
    ASSERT_TRUE(start());
    record();
    const size_t calls = AfxHelpCalls().size();
    for (int i = 0; i < 3; ++i)
        drv.answerBox(IDOK);
    EXPECT_TRUE(drv.chooseMenu(frame_->m_hWnd, 33043));
    drv.key(frame_->m_hWnd, 'H', FCONTROL);
    EXPECT_TRUE(drv.chooseMenu(frame_->m_hWnd, 33044));
    ASSERT_EQ(drv.boxes.size(), 3u);
    for (const auto &b : drv.boxes) {
        EXPECT_EQ(b.text, "Could not find help file.");
        EXPECT_EQ(b.caption, "Qem Message");
        EXPECT_EQ(b.type & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));
    }
    ASSERT_EQ(AfxHelpCalls().size(), calls + 3);
    EXPECT_EQ(AfxHelpCalls()[calls].command, static_cast<UINT>(HELP_CONTENTS));
    EXPECT_EQ(AfxHelpCalls()[calls + 1].command, static_cast<UINT>(HELP_CONTENTS));
    EXPECT_EQ(AfxHelpCalls()[calls + 2].command, static_cast<UINT>(HELP_HELPONHELP));

    std::string device;
    drv.onDialog(807, [&](CDialog &d) {
        device = drv.text(GetDlgItem(d.m_hWnd, 1007));
        drv.click(d, IDOK);
    });
    EXPECT_TRUE(drv.chooseMenu(frame_->m_hWnd, 33045));
    EXPECT_EQ(device, "Vesk");

    EXPECT_TRUE(drv.chooseMenu(frame_->m_hWnd, 33104));
    EXPECT_EQ(drv.shellOpens, std::vector<std::string>{"https://kelto.example/"});

    drv.boxes.clear();
    IsDirty = 1;
    drv.answerBox(IDCANCEL);
    EXPECT_TRUE(drv.chooseMenu(frame_->m_hWnd, 33006));
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_NE(drv.boxes[0].text.find("has not been saved"), std::string::npos) << drv.boxes[0].text;
    EXPECT_TRUE(IsWindow(frame_->m_hWnd));
    IsDirty = 0;
}

TEST_F(Program, RecentFilesSubmenuFollowsTheCount) {
    ASSERT_TRUE(start());
    // The library joins its paths with '\\'.
    std::string ini = SharedGlobal.Paths[QEM_PATH_USERINI];
    for (char &ch : ini)
        if (ch == '\\')
            ch = '/';
    struct Case {
        int count;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {0, {"NoName"}},
        {3, {"&1 /s/c.qem", "&2 /s/a.qem", "&3 /s/b.qem"}},
        // More than the five the submenu holds: held to five.
        {9, {"&1 /s/c.qem", "&2 /s/a.qem", "&3 /s/b.qem", "&4 /s/d.qem", "&5 /s/e.qem"}},
    };
    for (const Case &c : cases) {
        std::ofstream out(ini, std::ios::trunc);
        out << "[MRUSetupFiles]\nMRUSetupCount=" << c.count << "\n"
            << "MRUSetupIndex_1=2\nMRUSetupName_1=/s/a.qem\nMRUSetupIndex_2=3\nMRUSetupName_2=/s/b.qem\n"
            << "MRUSetupIndex_3=1\nMRUSetupName_3=/s/c.qem\nMRUSetupIndex_4=4\nMRUSetupName_4=/s/d.qem\n"
            << "MRUSetupIndex_5=5\nMRUSetupName_5=/s/e.qem\n";
        out.close();
        // Opening the File menu greys the submenu without recent files; opening the
        // submenu fills it.
        drv.chooseMenu(frame_->m_hWnd, {"&File"});
        CMenu *file = frame_->GetMenu()->GetSubMenu(0);
        const UINT last = file->GetMenuItemCount() - 1;
        EXPECT_EQ((file->GetMenuState(last, MF_BYPOSITION) & MF_GRAYED) != 0, c.count == 0) << c.count;
        drv.chooseMenu(frame_->m_hWnd, {"&File", "&Recent Setup Files"});
        EXPECT_EQ(drv.menuItems(frame_->m_hWnd, {"&File", "&Recent Setup Files"}), c.items) << c.count;
    }
}

TEST_F(Program, LinkPreferencesThatCannotBeSetShowTheirAddressClosed) {
    ASSERT_TRUE(start());
    ASSERT_NE(SharedGlobal.CommPrefs, nullptr);
    ASSERT_EQ(drv.paneText(frame_->status.m_hWnd, 0), "127.0.0.1");
    const COLORREF closed = drv.paneColor(frame_->status.m_hWnd, 0);
    // The setup's only node has no address: the link cannot open on it, and nothing
    // leaves the machine trying.
    _netnode node{};
    node.NodeType = 3;
    node.ConnectTimeout = 1.0f;
    node.SockBufsize = 4096;
    _netnode *const nodes = SharedGlobal.NodeList;
    SharedGlobal.NodeList = &node;
    frame_->doc.FileOpenSetCommPrefs();
    SharedGlobal.NodeList = nodes;
    EXPECT_STREQ(SharedGlobal.CommPrefs->NetworkAddr, "");
    EXPECT_EQ(drv.paneText(frame_->status.m_hWnd, 0), "");
    EXPECT_EQ(drv.paneColor(frame_->status.m_hWnd, 0), closed);
}

// A setup's nodes on two fake devices (and a third address where nothing listens): the
// preferences follow the setup's master, else its first node, unless one of its nodes
// already is the preference; the link is opened on the new node and the preferences
// written to the user's ini; a node that does not answer shows its address closed after
// a tenth of a second.
TEST_F(Program, SetupNodesBecomeTheLinkPreferencesOnTheDevice) {
    using vesk::testing::FakeDevice;
    ASSERT_TRUE(start());
    FakeDevice first{"127.0.0.2", 0};
    FakeDevice master{"127.0.0.3", first.port()};
    vesk::testing::SteppedClock clock{std::vector<const FakeDevice *>{&first, &master}};
    IopSetTestPort(first.port());
    std::string nv(KIV_NVRAM_SIZE, '\0');
    nv.replace(27, 4, FakeDevice::u32(10000));
    nv.replace(31, 4, FakeDevice::u32(61440));
    const std::string ini = SharedGlobal.Paths[QEM_PATH_USERINI];
    const COLORREF closed = drv.paneColor(frame_->status.m_hWnd, 0);
    struct Case {
        const char *what;
        const char *prefs;       // the address preferred before
        uint32_t types[2];       // of the nodes at 127.0.0.2 and 127.0.0.3
        const char *secondName;  // the second node's address
        const char *chosen;      // the address preferred after
        FakeDevice *opened;      // the device the new preference opens, if any
        bool waits;              // the open fails: closed, after 100 ms
    };
    const Case cases[] = {
        {"a node already is the preference", "127.0.0.3", {2, 3}, "127.0.0.3", "127.0.0.3", nullptr, false},
        {"the master", "127.0.0.9", {2, 3}, "127.0.0.3", "127.0.0.3", &master, false},
        {"no master: the first node", "127.0.0.9", {2, 2}, "127.0.0.3", "127.0.0.2", &first, false},
        {"a master that does not answer", "127.0.0.9", {2, 3}, "127.0.0.4", "127.0.0.4", nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WritePrivateProfileString("Defaults", "NetworkAddr", "unset", ini.c_str());
        MiStCommPrefs *prefs = SharedGlobal.CommPrefs;
        snprintf(prefs->NetworkAddr, sizeof prefs->NetworkAddr, "%s", c.prefs);
        prefs->ConnectTimeout = 5.0f;
        prefs->SockBufsize = 61440;
        _netnode nodes[2] = {};
        snprintf(nodes[0].NodeName, sizeof nodes[0].NodeName, "%s", "127.0.0.2");
        snprintf(nodes[1].NodeName, sizeof nodes[1].NodeName, "%s", c.secondName);
        for (int k = 0; k < 2; ++k) {
            nodes[k].NodeType = c.types[k];
            nodes[k].ConnectTimeout = 5.0f;
            nodes[k].SockBufsize = 61440;
        }
        nodes[0].Next = &nodes[1];
        const size_t sessions[2] = {first.sessions().size(), master.sessions().size()};
        if (c.opened != nullptr)
            c.opened->add(FakeDevice::Script().open("ControlPanel").expect("N" + FakeDevice::u8(1)).send(nv));
        const uint32_t waited = clock.waited();
        _netnode *const kept = SharedGlobal.NodeList;
        SharedGlobal.NodeList = nodes;
        frame_->doc.FileOpenSetCommPrefs();
        SharedGlobal.NodeList = kept;
        EXPECT_STREQ(prefs->NetworkAddr, c.chosen);
        char written[64] = "";
        GetPrivateProfileString("Defaults", "NetworkAddr", "", written, sizeof written, ini.c_str());
        EXPECT_STREQ(written, c.opened == nullptr && !c.waits ? "unset" : c.chosen);
        if (c.opened != nullptr) {
            EXPECT_TRUE(c.opened->wait_sessions(c.opened == &first ? sessions[0] + 1 : sessions[1] + 1));
        }
        EXPECT_EQ(first.sessions().size(), sessions[0] + (c.opened == &first));
        EXPECT_EQ(master.sessions().size(), sessions[1] + (c.opened == &master));
        EXPECT_EQ(first.failures() + master.failures(), "");
        if (c.waits) {
            EXPECT_EQ(clock.waited() - waited, 100u);
            EXPECT_EQ(drv.paneText(frame_->status.m_hWnd, 0), c.chosen);
            EXPECT_EQ(drv.paneColor(frame_->status.m_hWnd, 0), closed);
        }
    }
    IopSetTestPort(0);
    EXPECT_TRUE(drv.boxes.empty());
}

// The document writes a listing the file system will not take: the engineer is told the
// full drive when it has no room left, else the write failure; no partial file stays, and
// a file the engineer chose that was already there keeps what it held.
TEST_F(Program, AListingThatCannotBeWrittenIsToldAndLeavesTheOldFile) {
    class ListingDoc : public RecordingDoc {
    public:
        std::string pane2 = "before";
        int32_t SetStatusMsg(long pane, const char *text) override {
            if (pane == 2)
                pane2 = text != nullptr ? text : "";
            return 1;
        }
        void FileList(FILE *stream) override {
            const std::string line(1000, 'x');
            for (int i = 0; i < 20; ++i)
                fprintf(stream, "%s\n", line.c_str());
        }
    };
    ASSERT_TRUE(start());
    ListingDoc doc;
    frame_->document = &doc;
    PQemMain = &doc;
    static uint64_t s_free;
    const PCFreeSpaceQuery real = SetPCFreeSpaceQuery([](const char *, uint64_t *bytes) {
        *bytes = s_free;
        return 1;
    });
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore{}, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    struct Case {
        uint64_t freeBytes;
        std::string told;
        const char *before; // the chosen file's content, null: none there
    };
    const std::string full = "write failure.\n\nInsufficient disk space in the folder <" + scratch_ + ">.";
    const Case cases[] = {{0, full, nullptr},
                          {1u << 20, "write failure.", nullptr},
                          {0, full, "the listing of last week\n"},
                          {1u << 20, "write failure.", "the listing of last week\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.freeBytes);
        SCOPED_TRACE(c.before != nullptr ? c.before : "no file");
        s_free = c.freeBytes;
        const std::string file = scratch_ + "/setup.qcl";
        std::filesystem::remove(file);
        if (c.before != nullptr) {
            FILE *old = fopen(file.c_str(), "w");
            ASSERT_NE(old, nullptr);
            fputs(c.before, old);
            fclose(old);
        }
        const auto names = [&] {
            std::set<std::string> out;
            for (const auto &e : std::filesystem::directory_iterator(scratch_))
                out.insert(e.path().filename().string());
            return out;
        };
        const std::set<std::string> namesBefore = names();
        drv.chooseFile(file);
        if (c.before != nullptr)
            drv.answerBox(IDYES); // the chooser's "Replace existing file?"
        drv.answerBox(IDOK);
        drv.boxes.clear();
        doc.pane2 = "before";
        // From here no file of the process grows past a few bytes.
        rlimit small = saved;
        small.rlim_cur = 8;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        frame_->SaveListing(false);
        setrlimit(RLIMIT_FSIZE, &saved);
        ASSERT_FALSE(drv.boxes.empty());
        std::string told, all;
        for (const auto &box : drv.boxes) {
            all += box.text + "|";
            if (box.text.find("PC file [") != std::string::npos)
                told = box.text;
        }
        ASSERT_FALSE(told.empty()) << all;
        EXPECT_NE(told.find("PC file [" + file + "] " + c.told), std::string::npos) << told;
        EXPECT_EQ(told.find("Insufficient") != std::string::npos, c.freeBytes == 0) << told;
        if (c.before == nullptr) {
            EXPECT_FALSE(std::filesystem::exists(file));
        } else {
            std::ifstream kept(file);
            std::stringstream content;
            content << kept.rdbuf();
            EXPECT_EQ(content.str(), c.before);
        }
        // Nothing else is left beside it.
        EXPECT_EQ(names(), namesBefore);
        EXPECT_EQ(doc.pane2, "");
    }
    sigaction(SIGXFSZ, &previous, nullptr);
    SetPCFreeSpaceQuery(real);
    drv.boxes.clear();
}

// The setup listing is offered for viewing: Yes opens it in the desktop's viewer, No
// leaves it. A file no viewer can be started for is told by its full path.
TEST_F(Program, TheListingIsOfferedToTheDesktopsViewer) {
    ASSERT_TRUE(start());
    const std::string listing = scratch_ + "/setup listing.qcl";
    struct Case {
        int answer;
        std::vector<std::string> opened;
    } const cases[] = {
        {IDYES, {"file://" + scratch_ + "/setup%20listing.qcl"}},
        {IDNO, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        drv.boxes.clear();
        drv.shellOpens.clear();
        drv.chooseFile(listing);
        drv.answerBox(c.answer);
        frame_->SaveListing(false);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{"Do you want to view the file with a text viewer?"});
        EXPECT_EQ(drv.shellOpens, c.opened);
        std::filesystem::remove(listing);
    }
    drv.boxes.clear();
    drv.answerBox(IDOK);
    EXPECT_EQ(frame_->document->DisplayTextFile("gone/../notes.txt", 0), 1); // the notice's OK
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Couldn't open a text viewer for the file <" + scratch_ +
                                                   "/notes.txt>!"});
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));
    EXPECT_TRUE(drv.shellOpens.empty());
}

// The banner shows, but the timer that would end it cannot be had: the engineer is told
// and the program ends with status 1.
TEST_F(Program, ASecondTimerRefusedEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static AfxDriver *s_driver;
    s_driver = &drv;
    EXPECT_EXIT(
        {
            if (!start({}, false))
                ::exit(2);
            // What the engineer was told, for the parent to read.
            atexit([] {
                for (const auto &b : s_driver->boxes)
                    fprintf(stderr, "box: %s\n", b.text.c_str());
            });
            drv.answerBox(IDOK);
            drv.refuseTimers(true);
            drv.advance(250);
            ::exit(3);
        },
        ::testing::ExitedWithCode(1), "box: No timer is available for Qem usage!");
}

TEST_F(Program, TheStatusPumpDropsCommandsAndClosesForTheFrameWhileAnOperationRuns) {
    ASSERT_TRUE(start());
    record();
    g_trace.clear();
    // While the document reports progress, the user closes the frame and picks Initialize.
    PostMessage(frame_->m_hWnd, WM_CLOSE, 0, 0);
    PostMessage(frame_->m_hWnd, WM_COMMAND, 33013, 0);
    frame_->doc.SetStatusMsg(2, "Initializing KIV test ...");
    EXPECT_TRUE(IsWindow(frame_->m_hWnd));
    EXPECT_TRUE(g_trace.empty());
    EXPECT_EQ(drv.paneText(frame_->status.m_hWnd, 2), "Initializing KIV test ...");
    // Afterwards the same commands work.
    PostMessage(frame_->m_hWnd, WM_COMMAND, 33013, 0);
    drv.pump();
    EXPECT_EQ(g_trace, std::vector<std::string>{"DoInit"});
}

// A progress display of its own: a window whose timer ticks while an operation runs.
class TickingWnd : public CWnd {
public:
    int ticks = 0;
    void OnTimer(UINT_PTR) {
        ++ticks;
        KillTimer(1);
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TickingWnd, CWnd)
ON_WM_TIMER()
END_MESSAGE_MAP()

// The toolkit's own timers, as the program has them, go on through the status pump
// while the frame still gets no command.
TEST_F(Program, TheStatusPumpKeepsTimersGoingWhileAnOperationRuns) {
    ASSERT_TRUE(start());
    record();
    g_trace.clear();
    AfxSetTimerSeam(nullptr);
    TickingWnd progress;
    ASSERT_TRUE(progress.Create(nullptr, "progress", WS_POPUP | WS_VISIBLE, CRect(0, 0, 80, 20), frame_, 0));
    ASSERT_EQ(progress.SetTimer(1, 0, nullptr), 1u);
    PostMessage(frame_->m_hWnd, WM_COMMAND, 33013, 0);
    frame_->doc.SetStatusMsg(2, "Initializing KIV test ...");
    EXPECT_EQ(progress.ticks, 1);
    EXPECT_TRUE(g_trace.empty());
    progress.DestroyWindow();
}

TEST_F(Program, GalleryOfTheFrameAndTheSmallDialogs) {
    ASSERT_TRUE(start({}, false));
    drv.advance(250);
    HWND banner = drv.findTemplate(810);
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(drv.render(banner, "qemms_810_banner").empty());
    drv.advance(2000);
    frame_->doc.SetStatusMsg(2, "Test setup file has been saved");
    EXPECT_FALSE(drv.render(frame_->m_hWnd, "qemms_801_mainframe").empty());
    EXPECT_FALSE(QemGalleryRender(drv, 807, "qemms_807_about", [&] {
                     CDlgAboutQEM about(frame_, "Vesk");
                     about.DoModal();
                 }).empty());
    TBaseModuleEntry types[3] = {};
    snprintf(types[0].name, sizeof types[0].name, "%s", "Bridge");
    snprintf(types[1].name, sizeof types[1].name, "%s", "Low Level");
    snprintf(types[2].name, sizeof types[2].name, "%s", "Function Generator");
    int choice = -1;
    EXPECT_FALSE(QemGalleryRender(drv, 809, "qemms_809_select", [&] {
                     CDlgSelectItem select(frame_, types, 3, "Select Transducer Channel Type", &choice);
                     select.DoModal();
                 }).empty());
    EXPECT_FALSE(QemGalleryRender(drv, 811, "qemms_811_translate", [&] {
                     CDlgVersXlatMsg notice(frame_, "The setup file <a.qem> was written by version 1.1 of Qem "
                                                    "and has been translated to version 1.2.");
                     notice.DoModal();
                 }).empty());
}

// The pictures of a dialog: each image static's bitmap size, and whether it lies inside
// the dialog clear of every other control.
struct Picture {
    int width = 0, height = 0;
    bool clear = false;
};
std::vector<Picture> pictures(const AfxDriver &drv, HWND dialog) {
    std::vector<Picture> out;
    CWnd *owner = CWnd::FromHandle(dialog);
    RECT client{};
    GetClientRect(dialog, &client);
    auto place = [owner](HWND w) {
        RECT r{};
        GetWindowRect(w, &r);
        owner->ScreenToClient(reinterpret_cast<POINT *>(&r.left));
        owner->ScreenToClient(reinterpret_cast<POINT *>(&r.right));
        return r;
    };
    for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        if (SendMessage(c, STM_GETIMAGE, IMAGE_BITMAP, 0) == 0)
            continue;
        Picture p;
        const SIZE size = drv.imageSize(c);
        p.width = size.cx, p.height = size.cy;
        const RECT at = place(c);
        p.clear = at.left >= 0 && at.top >= 0 && at.right <= client.right && at.bottom <= client.bottom &&
                  at.right - at.left == p.width && at.bottom - at.top == p.height;
        for (HWND o = GetWindow(dialog, GW_CHILD); o != nullptr; o = GetWindow(o, GW_HWNDNEXT)) {
            const RECT other = place(o);
            if (o != c && other.left < at.right && at.left < other.right && other.top < at.bottom &&
                at.top < other.bottom)
                p.clear = false;
        }
        out.push_back(p);
    }
    return out;
}

TEST_F(Program, BannerAndAboutBoxShowTheirPictures) {
    ASSERT_TRUE(start({}, false));
    drv.advance(250);
    HWND banner = drv.findTemplate(810);
    ASSERT_NE(banner, nullptr);
    const auto shown = pictures(drv, banner);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(std::make_pair(shown[0].width, shown[0].height), std::make_pair(344, 72));
    EXPECT_TRUE(shown[0].clear);
    drv.advance(2000);
    std::vector<Picture> about;
    drv.onDialog(807, [&](CDialog &d) {
        about = pictures(drv, d.m_hWnd);
        drv.click(d, IDOK);
    });
    CDlgAboutQEM(frame_, "Vesk").DoModal();
    ASSERT_EQ(about.size(), 1u);
    EXPECT_EQ(std::make_pair(about[0].width, about[0].height), std::make_pair(64, 64));
    EXPECT_TRUE(about[0].clear);
}

TEST_F(Program, SelectionAnswersTheChosenLineOrNothing) {
    ASSERT_TRUE(start());
    TBaseModuleEntry types[2] = {};
    snprintf(types[0].name, sizeof types[0].name, "%s", "Bridge");
    snprintf(types[1].name, sizeof types[1].name, "%s", "Low Level");
    struct Case {
        int count;
        int line; // -1: none clicked
        bool doubleClick;
        int choice;
    };
    const Case cases[] = {{2, -1, false, 1}, {2, 1, false, 2}, {2, 1, true, 2}, {0, -1, false, 0}};
    for (const Case &c : cases) {
        int choice = -1;
        drv.onDialog(809, [&](CDialog &dlg) {
            HWND list = GetDlgItem(dlg.m_hWnd, 4301);
            if (c.line >= 0 && c.doubleClick) {
                drv.doubleClickLine(list, c.line);
                return;
            }
            if (c.line >= 0)
                drv.clickLine(list, c.line);
            drv.click(dlg, IDOK);
        });
        CDlgSelectItem select(frame_, types, c.count, "Type", &choice);
        EXPECT_EQ(select.DoModal(), IDOK);
        EXPECT_EQ(choice, c.choice) << c.count << " " << c.line;
    }
}

TEST_F(Program, AutomationOpensASetupAfterTheSaveCheck) {
    ASSERT_TRUE(start());
    record();
    EXPECT_TRUE(QemAutomationOpenSetupFile("/s/a.qem"));
    EXPECT_EQ(g_trace, (std::vector<std::string>{"PreFileOpenChk", "ExecFileOpen /s/a.qem"}));
}

// Another program calls the automation object the started program offers on the session
// bus: the save check runs first, and the answer is what the open gave.
TEST_F(Program, AnotherProgramOpensASetupOverThePrivateBus) {
    afxtest::PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << "no dbus-daemon or gdbus";
    ASSERT_TRUE(start());
    record();
    struct Case {
        const char *path;
        int32_t check, opens;
        std::vector<std::string> trace;
        const char *answer;
    };
    const Case cases[] = {
        {"/s/a.qem", 1, 1, {"PreFileOpenChk", "ExecFileOpen /s/a.qem"}, "(true,)"},
        {"/s/b.qem", 1, 0, {"PreFileOpenChk", "ExecFileOpen /s/b.qem"}, "(false,)"},
        {"/s/c.qem", 0, 1, {"PreFileOpenChk"}, "(false,)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        g_trace.clear();
        doc_.openCheck = c.check;
        doc_.opens = c.opens;
        const std::string out = afxtest::runWhilePumping({"gdbus", "call", "--session", "--dest", "Qem.Vesk",
                                                          "--object-path", "/QemExternCtrl", "--method",
                                                          "Qem.Vesk.OpenSetupFile", std::string("<'") + c.path + "'>"},
                                                         [this] { drv.pumpToolkit(20); });
        EXPECT_EQ(out, std::string(c.answer) + "\n");
        EXPECT_EQ(g_trace, c.trace);
    }
}

TEST_F(Program, AFailedStartFreesWhatItMade) {
    // No resource ini in the installation: the item libraries cannot load.
    drv.answerBox(IDOK);
    drv.answerBox(IDOK);
    drv.answerBox(IDOK);
    drv.answerBox(IDOK);
    app_ = new CQemApp;
    app_->programDir = QEMMS_DIR;
    app_->m_pszHelpFilePath = "/nonexistent/qemms.hlp";
    EXPECT_FALSE(app_->InitInstance());
    EXPECT_EQ(PMainFrame, nullptr);
    drv.boxes.clear();
}

} // namespace
