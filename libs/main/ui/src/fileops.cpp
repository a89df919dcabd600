// Opening and saving a setup through the file dialogs, and text files shown in the
// desktop's viewer.
#include <stdio.h>
#include <string.h>

#include <filesystem>

#include "format.h"
#include "mainui.h"
#include "mfc/afxsvc.h"
#include "msgtable.h"
#include "qemids.h"
#include "qempcfile.h"
#include "qemmainui.h"
#include "qemrecent.h"
#include "qemutlui.h"

namespace {

// Windows file-dialog filter: a description and its pattern, each ending in a NUL, with one more
// NUL closing the list.
const char kSetupFilter[] = "Test setup (*.qem)\0*.qem\0\0";

// Batch mode is on whenever a batch path is set; the file operations below then skip their
// questions and dialogs.
bool batchMode() { return SharedGlobal.Paths[QEM_PATH_BATCH][0] != '\0'; }

// Returns the user's answer, so callers can compare it with QEM_ANSWER_YES or pass it on as their
// own result.
int notice(const std::string &text, int icon, int buttons) {
    return UserNotify(QEM_OWNER_DEFAULT, text.c_str(), _get_string_entry("TEXT_CAP_QEM"),
                      QEM_NOTIFY_TYPE(icon, buttons));
}

// The file as the viewer is given it and the user is told of it: from the root, with
// forward slashes.
std::string fullPath(const char *file) {
    // A null file becomes an empty path rather than a crash.
    std::string p = file != nullptr ? file : "";
    for (char &c : p)
        if (c == '\\')
            c = '/';
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(p, ec);
    // When the absolute path cannot be formed, the slash-converted text is returned as given
    // rather than failing.
    return ec ? p : full.lexically_normal().string();
}

// The library's texts that name NotePad or WordPad, and the texts the windowed program
// shows in their place.
struct ViewerKey {
    const char *library, *windowed;
};
constexpr ViewerKey kViewerKeys[] = {
    {"TEXT_VIEW_WITH_NOTEPAD", "TEXT_VIEW_WITH_VIEWER"},
    {"TEXT_OPENSETUPLOG", "TEXT_OPENSETUPLOG_VIEWER"},
    {"TEXT_QUERY_FIRMUPDATE_1b", "TEXT_QUERY_FIRMUPDATE_1b_VIEWER"},
    {"TEXT_QUERY_FIRMUPDATE_Q", "TEXT_QUERY_FIRMUPDATE_Q_VIEWER"},
    {"TEXT_WUD_ERRLOGFILE", "TEXT_WUD_ERRLOGFILE_VIEWER"},
};

} // namespace

// A null key or one not in the table falls through to the base class, so only these five texts
// differ in the windowed program.
const char *QemMainWin::ViewerText(const char *key) {
    for (const ViewerKey &k : kViewerKeys)
        if (key != nullptr && strcmp(key, k.library) == 0)
            return _get_string_entry(k.windowed);
    return QemMain::ViewerText(key);
}

// Without a main object there is nothing to show the file with, and 0 is returned; the file is
// opened without asking first.
int32_t QemUiViewTextFile(const char *file) { return PQemMain != nullptr ? PQemMain->DisplayTextFile(file, 0) : 0; }

int32_t QemMainWin::DisplayTextFile(const char *file, int32_t ask) {
    // With ask set, any answer but Yes is returned unchanged and the file is not opened.
    if (ask) {
        const int answer = notice(ViewerText("TEXT_VIEW_WITH_NOTEPAD"), QEM_ICON_QUESTION, QEM_BUTTONS_YESNO);
        if (answer != QEM_ANSWER_YES)
            return answer;
    }
    const std::string path = fullPath(file);
    const HWND owner = mainui::MainWindow() != nullptr ? mainui::MainWindow()->m_hWnd : nullptr;
    // ShellExecute reports success with a value above 32; anything lower is an error code, and the
    // warning then names the full path.
    if (reinterpret_cast<intptr_t>(ShellExecute(owner, "open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32)
        return QEM_ANSWER_OK;
    return notice(FormatString(_get_string_entry("TEXT_VIEWER_OPEN_FAIL"), path.c_str()), QEM_ICON_WARNING,
                QEM_BUTTONS_OK);
}

QemMainWin::QemMainWin() = default;
QemMainWin::~QemMainWin() = default;

// A setup that has never been saved has an empty path and goes through Save As to get a name.
int32_t QemMainWin::FileSave() {
    if (SharedGlobal.Paths[QEM_PATH_SETUP][0] != '\0')
        return FileWrite(SharedGlobal.Paths[QEM_PATH_SETUP]);
    return FileSaveAs();
}

void QemMainWin::FileOpen() {
    // Nothing is opened when the pre-open check fails or the file dialog is cancelled.
    if (!PreFileOpenChk())
        return;
    char file[QEM_PATH_LEN] = {};
    if (!GetSourceFileName(SharedGlobal.Paths[QEM_PATH_SETUPDIR], file, kSetupFilter, 1, "Open Qem Setup File", "qem"))
        return;
    int32_t hardLoaded = 0;
    if (!ExecFileOpen(file, nullptr, hardLoaded, 0))
        return;
    // A setup opened without its hardware list may take the list from another setup,
    // or be accepted as it is.
    while (hardLoaded == 0 && !batchMode()) {
        const int answer = mainui::Box(nullptr, mainui::Text("TEXT_NOHARDWARE_EXTRACT"), MB_YESNO | MB_ICONSTOP);
        if (answer != IDYES) {
            // A No answer opens the file once more with the last argument set to 1, and the result
            // of that call is not checked.
            ExecFileOpen(file, nullptr, hardLoaded, 1);
            return;
        }
        char hardFile[QEM_PATH_LEN] = {};
        if (!GetSourceFileName(SharedGlobal.Paths[QEM_PATH_SETUPDIR], hardFile, kSetupFilter, 1,
                               "Extract Hardware Info from Qem Setup File", "qem"))
            return;
        if (!ExecFileOpen(file, hardFile, hardLoaded, 0))
            return;
    }
}

int32_t QemMainWin::BackupQEMprofile() {
    char current[QEM_PATH_LEN];
    // StripOffPath works on a copy, so whatever it does to its argument leaves the global setup
    // path unchanged.
    memcpy(current, SharedGlobal.Paths[QEM_PATH_SETUP], sizeof current);
    char file[QEM_PATH_LEN] = {};
    // The proposed backup name is the current setup's name with a leading '~'; the user may still
    // change it in the dialog.
    snprintf(file, sizeof file, "~%s", StripOffPath(current));
    if (!GetDestFileName(SharedGlobal.Paths[QEM_PATH_SETUPDIR], file, kSetupFilter, 1, "Save Qem Setup File As",
                         "qem"))
        return 0;
    // fileCopy returning 0 counts as success; any other value shows the failure message naming the
    // chosen file.
    if (fileCopy(SharedGlobal.Paths[QEM_PATH_SETUP], file) == 0)
        return 1;
    mainui::Box(nullptr, FormatString(mainui::Text("TEXT_BACKUP_FAILED").c_str(), file), MB_OK | MB_ICONSTOP);
    return 0;
}

int32_t QemMainWin::FileSaveAs() {
    TSharedGlobal &g = SharedGlobal;
    char file[QEM_PATH_LEN] = {};
    if (batchMode()) {
        // In batch mode the current setup path is used without a dialog, and an invalid name ends
        // the save with 0.
        if (!ValidQEMFileName(g.Paths[QEM_PATH_SETUP]))
            return 0;
        memcpy(file, g.Paths[QEM_PATH_SETUP], sizeof file);
    } else {
        for (;;) {
            // Each pass clears the name so the dialog starts empty. The loop asks until a valid
            // name is chosen or the dialog is cancelled.
            file[0] = '\0';
            if (!GetDestFileName(g.Paths[QEM_PATH_SETUPDIR], file, kSetupFilter, 1, "Save Qem Setup File As", "qem"))
                return 0;
            if (ValidQEMFileName(file))
                break;
        }
        // The new name becomes the setup path before the write, so it stays set even when
        // FileWrite then fails.
        memcpy(g.Paths[QEM_PATH_SETUP], file, sizeof file);
    }
    if (!FileWrite(file))
        return 0;
    // Only a folder the setup was written to is remembered, with the setup as a recent one.
    SaveLastSetupDir(&g, file, 1);
    SetStatusTitle();
    return 1;
}
