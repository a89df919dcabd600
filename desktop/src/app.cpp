// The application object: start-up in its fixed order and the shut-down that frees what
// the start-up made.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>

#include "mfc/afxres.h"
#include "mfc/afxsvc.h"
#include "kivmstack.h"
#include "msgtable.h"
#include "itemwnd.h"
#include "qemapp.h"
#include "qemhost.h"
#include "qemutlui.h"
#include "shim.h"

char *MessageTable[kMessageCount] = {};
LOGFONT ListFont = {};

namespace {

const char kWindowClass[] = "QEMMainWindow32_MS";

// The desktop libraries, each followed by its windowed companion where it has one, in
// the order they load: a library's names must be in the process before those of the
// libraries that find them by name.
const char *const kLibraries[] = {
    "libqemmsutl.so", "libqemmsutlui.so", "libkivmstack.so", "libkivmstackui.so", "libqemmshrd.so",
    "libqemmshrdui.so", "libqemmschn.so", "libqemmschnui.so", "libqemmssft.so", "libqemmssftui.so",
    "libqemmsdat.so", "libqemmsdatui.so", "libqemiden.so", "libqemidenui.so", "libqemmsmain.so",
    "libqemmsmainui.so",
};
// Companions that not every installation has yet.
bool optional(const std::string &name) { return name.find("ui.so") != std::string::npos; }

// The message files of the libraries, in the installation.
const char *const kMessageFiles[] = {"qemmsutl.msg", "kivmstack.msg", "qemmshrd.msg", "qemmschn.msg",
                                     "qemmssft.msg", "qemmsdat.msg", "qemmsmain.msg"};

} // namespace

CQemApp::CQemApp() : CWinApp("qemms") {}

CQemApp::~CQemApp() { delete host_; }

int CQemApp::CheckSingleInstance() {
    if (FindWindow(kWindowClass, nullptr) == nullptr)
        return 1;
    MessageBox(nullptr, "Only one instance of the Qem / Vesk application is allowed to be open at any time!",
               "Qem Message", MB_OK);
    cleanup = false;
    return 0;
}

bool CQemApp::loadLibraries() {
    host_ = new qemhost::Host;
    std::vector<std::string> paths;
    for (const char *name : kLibraries) {
        const std::string path = programDir + "/" + name;
        if (optional(name) && access(path.c_str(), F_OK) != 0)
            continue;
        paths.push_back(path);
    }
    std::string error;
    if (!host_->load(paths, &error)) {
        fprintf(stderr, "qemms: %s\n", error.c_str());
        return false;
    }
    for (const char *file : kMessageFiles) {
        const std::string path = programDir + "/" + file;
        if (access(path.c_str(), R_OK) == 0)
            host_->loadMessages(path);
    }
    return true;
}

BOOL CQemApp::InitInstance() {
    // The automation object is published once the main window exists (the frame).
    if (!CheckSingleInstance())
        return FALSE;
    if (!loadLibraries())
        return FALSE;
    // Writes of the ini files and of win.ini are real in the windowed program.
    TAPI_Unix_EnableProfileWrites(1);
    QemUtlUiInstall();
    // The link library's dialogs, from its companion when the installation has it.
    using InstallProc = int (*)();
    if (auto install = reinterpret_cast<InstallProc>(GetProcAddress(nullptr, "KivUiInstall")))
        install();
    // The data mode dialogs' numbered texts and option names, now that the messages are in.
    if (auto install = reinterpret_cast<InstallProc>(GetProcAddress(nullptr, "DataUiInstall")))
        install();
    WNDCLASS wc{};
    wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = ::DefWindowProc;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
    wc.lpszClassName = kWindowClass;
    if (!AfxRegisterClass(&wc))
        return FALSE;
    classRegistered = true;
    SetRegistryKey("Kelto");
    QemRegisterProgramResources();
    for (int i = 0; i < kMessageCount; ++i) {
        char text[512] = {};
        LoadString(nullptr, static_cast<UINT>(i), text, sizeof text);
        MessageTable[i] = strdup(text);
    }
    messagesLoaded = true;
    _TAPI_InitSharedGlobal();
    sharedInit = 1;
    ScanCommandLine();
    if (!LoadInstallAndDisplayDefaults())
        return FALSE;
    if (!_TAPI_LoadFileModules_Filters_DBs())
        return FALSE;
    librariesLoaded = 1;
    PIdenMod = new CIdenModule();
    PHardMod = new CHardModule();
    PChanMod = new CChanModule();
    PSoftMod = new CSoftModule();
    PDataMod = new CDataModule();
    ListFont = LOGFONT{};
    ListFont.lfWeight = 700;
    ListFont.lfQuality = 2;
    ListFont.lfPitchAndFamily = 2;
    snprintf(ListFont.lfFaceName, sizeof ListFont.lfFaceName, "%s", "Helv");
    auto *frame = new CMainFrame;
    // A frame that fails to come up has destroyed its window, and so itself.
    if (!frame->LoadFrame(801, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE))
        return FALSE;
    m_pMainWnd = frame;
    PQemMain = &frame->doc;
    frame->doc.TitleWnd = frame;
    frame->ShowWindow(SW_SHOWMAXIMIZED);
    frame->UpdateWindow();
    SharedGlobal.MainWnd = frame->m_hWnd;
    AfxRegisterAutomation("Qem.Vesk", "/QemExternCtrl", "Qem.Vesk", "OpenSetupFile", QemAutomationOpenSetupFile);
    return TRUE;
}

BOOL QemAutomationOpenSetupFile(const char *path) {
    if (PMainFrame == nullptr)
        return FALSE;
    QemMainWin *d = PMainFrame->document;
    // Unsaved work is the user's to keep or drop, as with any other open.
    if (!d->PreFileOpenChk())
        return FALSE;
    const std::string file = path != nullptr ? path : "";
    int32_t hardLoaded = 0;
    return d->ExecFileOpen(file.c_str(), nullptr, hardLoaded, 0) != 0 ? TRUE : FALSE;
}

void CQemApp::ScanCommandLine() {
    TSharedGlobal &g = SharedGlobal;
    g.Paths[QEM_PATH_USEROPT][0] = '\0';
    if (argc <= 0)
        return;
    QemCommandLine line;
    QemScanCommandLine(
        argc, argv, line, [](const std::string &dir) { return chdir(dir.c_str()) == 0; },
        [](const std::string &path, std::string &full) {
            std::error_code ec;
            const std::filesystem::path p = std::filesystem::absolute(path, ec);
            if (ec)
                return false;
            full = p.lexically_normal().string();
            return true;
        });
    snprintf(g.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", line.batch.c_str());
    if (!line.setup.empty())
        snprintf(g.Paths[QEM_PATH_SETUP], QEM_PATH_LEN, "%s", line.setup.c_str());
    snprintf(g.Paths[QEM_PATH_USEROPT], QEM_PATH_LEN, "%s", line.user.c_str());
    if (line.error)
        MessageBox(nullptr, "Command line parsing error!", "Qem Message", MB_OK | MB_ICONERROR);
}

int CQemApp::LoadInstallAndDisplayDefaults() {
    GetProfileString("KeltoSetup", "MivoInstallDir", "", analysisDir, sizeof analysisDir);
    if (m_pszHelpFilePath == nullptr || m_pszHelpFilePath[0] == '\0') {
        MessageBox(nullptr, "Internal Fatal Error", "Qem Message", MB_OK | MB_ICONERROR);
        return 0;
    }
    std::string help = m_pszHelpFilePath;
    const size_t slash = help.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : help.substr(0, slash);
    TAPI_Set_InstallDir(dir.c_str());
    helpFile = dir + "/QemMS.hlp";
    m_pszHelpFilePath = helpFile.c_str();
    _TAPI_GetIniFileParms();
    _TAPI_GetIniDisplayParms();
    return 1;
}

int CQemApp::ExitInstance() {
    if (cleanup) {
        if (classRegistered)
            UnregisterClass(kWindowClass, nullptr);
        classRegistered = false;
        if (messagesLoaded)
            for (char *&text : MessageTable) {
                free(text);
                text = nullptr;
            }
        messagesLoaded = false;
        _TAPI_DeleteItemModules();
        if (sharedInit || librariesLoaded)
            _TAPI_ExitInstance(&librariesLoaded, &sharedInit);
    }
    // Nothing may call into a companion that is about to go.
    SetKIVErrStatDialogProc(nullptr);
    SetKIVLinkChangeProc(nullptr);
    if (host_ != nullptr) {
        delete host_;
        host_ = nullptr;
    }
    return CWinApp::ExitInstance();
}
