// The desktop program: its application object, its main frame (which is also the test
// document), the command line, the batch mode and the program's numbered texts.
#pragma once

#include <stdio.h>

#include <functional>
#include <string>

#include "mfc/afxext.h"
#include "qem_calldll.h"
#include "qemmainui.h"

namespace qemhost {
class Host;
}

// The program's numbered texts 0-599 (a number without a text is "").
constexpr int kMessageCount = 600;
extern char *MessageTable[kMessageCount];
// The font the item list windows start from.
extern LOGFONT ListFont;
// The main frame while it exists (for the automation object and the item windows).
class CMainFrame;
extern CMainFrame *PMainFrame;
// How the batch of the command line ended: -1 none ran, 0 failed, 1 good.
extern int QemBatchResult;

// Registers the program's resource tables (texts, menu, accelerators, toolbar, dialog
// templates, pictures) once and makes them the program's own.
void QemRegisterProgramResources();
// The frame's menu, accelerators and command prompts (commands.cpp).
struct AfxMenuRes;
struct AfxAccelRes;
struct AfxStringRes;
extern const AfxMenuRes kQemMenus[];
extern const size_t kQemMenuCount;
extern const AfxAccelRes kQemAccels[];
extern const size_t kQemAccelCount;
extern const AfxStringRes kQemPrompts[];
extern const size_t kQemPromptCount;

// The automation object's method: opens the setup file in the main frame's document
// after the save check; TRUE when it loaded.
BOOL QemAutomationOpenSetupFile(const char *path);

// Private commands of the main window.
enum : UINT { kCmdOpenStartSetup = 241, kCmdCommState = 242, kCmdRunBatch = 243 };

// The command line, as the program's arguments (each one quoted on the platform the
// program came from). `enterDir` makes a directory the working directory; `fullPath`
// makes a path absolute (false when it cannot). Returns false after a parsing error;
// what came before the error is kept.
struct QemCommandLine {
    std::string batch, setup, user;
    bool error = false;
};
bool QemScanCommandLine(int argc, const char *const *argv, QemCommandLine &out,
                        const std::function<bool(const std::string &)> &enterDir,
                        const std::function<bool(const std::string &, std::string &)> &fullPath);

// ---------------------------------------------------------------------------------
// Batch mode.

constexpr size_t kBatchLineSize = 65536;

// What a batch needs of the program around it.
struct QemBatchHost {
    QemMainWin *doc = nullptr;
    // The main window, told of communication states (command 242); null: nobody.
    HWND mainWnd = nullptr;
};

// The log beside the batch file: its trailing ".bat" replaced by ".log"; "" when the
// name does not end in ".bat".
std::string QemBatchLogPath(const std::string &batchPath);
// Runs the file's commands; nonzero when every command run succeeded. Sets *exitFlag as
// "Set_ExitQEM" asks and writes the log (when logPath is not empty).
int QemExecBatchCommands(QemBatchHost &host, FILE *file, char *line, const char *logPath, int *exitFlag);
// Reads the value of a "ZeroAdjust" line; nonzero when good. The list is the caller's
// to free (PtrListDest) after a good call; the error text is set after a bad one.
int ParseZeroAdjustArgs(const char *value, float *zeroValue, _ptrList **channels, std::string *nodeName,
                        long *nodeIndex, std::string *error);
// The transducer library's batch zero adjust, by name.
typedef int (*QemBatchZeroAdjustProc)(float value, _ptrList *channels, _netnode *node, long nodeIndex,
                                      TSharedGlobal *shared);

// ---------------------------------------------------------------------------------

class CStatQEM : public CStatusBar {
public:
    LRESULT OnSetText(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()
};

class CDlgInitQEM : public CDialog {
public:
    CDlgInitQEM() = default;
    BOOL OnInitDialog() override;
};

class CDlgVersXlatMsg : public CDialog {
public:
    CDlgVersXlatMsg(CWnd *parent, const char *text);
    BOOL OnInitDialog() override;
    void OnHelp();

private:
    std::string text_;
    DECLARE_MESSAGE_MAP()
};

class CDlgAboutQEM : public CDialog {
public:
    CDlgAboutQEM(CWnd *parent, const char *device);
    BOOL OnInitDialog() override;

private:
    std::string device_;
};

class CDlgSelectItem : public CDialog {
public:
    CDlgSelectItem(CWnd *parent, const TBaseModuleEntry *entries, int count, const char *title, int *choice);
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnDblClk();

private:
    const TBaseModuleEntry *entries_;
    int count_;
    std::string title_;
    int *choice_;
    DECLARE_MESSAGE_MAP()
};

// The program text of the banner and the about box.
CString QemProgramText();

class CMainFrame : public CMDIFrameWnd {
public:
    CMainFrame();
    ~CMainFrame() override;

    // The test document; its four status operations reach this frame.
    class Document : public QemMainWin {
    public:
        explicit Document(CMainFrame *frame) : frame_(frame) {}
        int32_t SetStatusMsg(long pane, const char *text) override;
        int32_t SetStatusCommStat(long state) override;
        int32_t NotifyVersionTranslate(const char *text) override;
        void SetStatusTitle() override;

    private:
        CMainFrame *frame_;
    };
    Document doc;
    // The document the commands call (the frame's own, unless a test records them).
    QemMainWin *document = &doc;
    // A menu, toolbar or accelerator command; FALSE when it is none of the program's.
    BOOL OnMenuCommand(UINT id);
    void SaveListing(bool tabDelimited);
    void OpenWudFile();
    void Consolidate();
    void CallAnalysisProgram();

    virtual void SetCommStateColor(long state);
    virtual int ExecBatchCommands(FILE *file, char *line, const char *logPath, int *exitFlag);
    virtual int RunBatchFile();
    virtual void LoadCommPrefs();
    virtual void OpenRecentSetup(UINT command);
    virtual int BuildRecentSetupMenu();

    // The status operations of the document.
    void SetStatusMsg(long pane, const char *text);
    void SetStatusCommStat(long state);
    int paneWidth(int classic, int chars, const char *text);

    BOOL PreCreateWindow(CREATESTRUCT &cs) override;
    int OnCreate(LPCREATESTRUCT cs);
    void OnTimer(UINT_PTR id);
    void OnClose();
    void OnDestroy();
    LRESULT OnSetText(WPARAM wParam, LPARAM lParam);
    void OnInitMenuPopup(CMenu *popup, UINT index, BOOL sysMenu);
    void OnMenuSelect(UINT item, UINT flags, HMENU menu);
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    CStatQEM status;
    CToolBar toolbar;
    CDlgInitQEM *banner = nullptr;
    bool bannerShown = false;
    bool startupDone = false;
    CMenu *recentMenu = nullptr;
    COLORREF defaultStatusColor = 0;
    // How the last batch ended: -1 none ran, 0 failed, 1 good.
    int batchResult = -1;
    // Depth of the document operations that let the user interface breathe.
    int busy = 0;

    DECLARE_MESSAGE_MAP()
};

class CQemApp : public CWinApp {
public:
    CQemApp();
    ~CQemApp() override;
    BOOL InitInstance() override;
    int ExitInstance() override;
    virtual void ScanCommandLine();
    virtual int LoadInstallAndDisplayDefaults();
    virtual int CheckSingleInstance();

    // The program's arguments (after its name) and the libraries' host.
    int argc = 0;
    const char *const *argv = nullptr;
    // The directory the libraries and the installation are loaded from.
    std::string programDir;

    bool cleanup = true;
    bool classRegistered = false;
    bool messagesLoaded = false;
    uint8_t sharedInit = 0;
    uint8_t librariesLoaded = 0;
    std::string helpFile;
    char analysisDir[256] = {};

private:
    bool loadLibraries();
    qemhost::Host *host_ = nullptr;
};
