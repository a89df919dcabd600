// Opening and saving a setup through the file dialogs.
#include <stdio.h>
#include <string.h>

#include "format.h"
#include "mainui.h"
#include "msgtable.h"
#include "qemids.h"
#include "qempcfile.h"
#include "qemmainui.h"
#include "qemrecent.h"
#include "qemutlui.h"

namespace {

const char kSetupFilter[] = "Test setup (*.qem)\0*.qem\0\0";

bool batchMode() { return SharedGlobal.Paths[QEM_PATH_BATCH][0] != '\0'; }

} // namespace

QemMainWin::QemMainWin() = default;
QemMainWin::~QemMainWin() = default;

int32_t QemMainWin::FileSave() {
    if (SharedGlobal.Paths[QEM_PATH_SETUP][0] != '\0')
        return FileWrite(SharedGlobal.Paths[QEM_PATH_SETUP]);
    return FileSaveAs();
}

void QemMainWin::FileOpen() {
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
    memcpy(current, SharedGlobal.Paths[QEM_PATH_SETUP], sizeof current);
    char file[QEM_PATH_LEN] = {};
    snprintf(file, sizeof file, "~%s", StripOffPath(current));
    if (!GetDestFileName(SharedGlobal.Paths[QEM_PATH_SETUPDIR], file, kSetupFilter, 1, "Save Qem Setup File As",
                         "qem"))
        return 0;
    if (fileCopy(SharedGlobal.Paths[QEM_PATH_SETUP], file) == 0)
        return 1;
    mainui::Box(nullptr, FormatString(mainui::Text("TEXT_BACKUP_FAILED").c_str(), file), MB_OK | MB_ICONSTOP);
    return 0;
}

int32_t QemMainWin::FileSaveAs() {
    TSharedGlobal &g = SharedGlobal;
    char file[QEM_PATH_LEN] = {};
    if (batchMode()) {
        if (!ValidQEMFileName(g.Paths[QEM_PATH_SETUP]))
            return 0;
        memcpy(file, g.Paths[QEM_PATH_SETUP], sizeof file);
    } else {
        for (;;) {
            file[0] = '\0';
            if (!GetDestFileName(g.Paths[QEM_PATH_SETUPDIR], file, kSetupFilter, 1, "Save Qem Setup File As", "qem"))
                return 0;
            if (ValidQEMFileName(file))
                break;
        }
        memcpy(g.Paths[QEM_PATH_SETUP], file, sizeof file);
    }
    if (!FileWrite(file))
        return 0;
    // Only a folder the setup was written to is remembered, with the setup as a recent one.
    SaveLastSetupDir(&g, file, 1);
    SetStatusTitle();
    return 1;
}
