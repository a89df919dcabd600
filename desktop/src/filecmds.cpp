// The file commands that do work of their own around the document: the setup listing,
// the tab-delimited hardware file, a data set's options, the consolidation of component
// files and the analysis program.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "format.h"
#include "msgtable.h"
#include "qemapp.h"
#include "qemids.h"
#include "qempcfile.h"
#include "qemrecent.h"
#include "qemutlui.h"
#include "shim.h"

void CMainFrame::SaveListing(bool tabDelimited) {
    TSharedGlobal &g = SharedGlobal;
    QemMainWin &d = *document;
    char file[QEM_PATH_LEN + 2] = {};
    if (g.Paths[QEM_PATH_SETUP][0] != '\0') {
        char name[QEM_PATH_LEN];
        memcpy(name, g.Paths[QEM_PATH_SETUP], sizeof name);
        snprintf(file, sizeof file, "%s.%s", StripOffExt(StripOffPath(name)), tabDelimited ? "txt" : "qcl");
    }
    const char *filter = tabDelimited ? "Test setup Tab delimited (*.txt)\0*.txt\0\0" : "Test setup listing (*.qcl)\0*.qcl\0\0";
    if (!GetDestFileName(g.Paths[QEM_PATH_SETUPDIR], file, filter, 1,
                         tabDelimited ? "Save Tab delimited File As" : "Save Listing File As", tabDelimited ? "txt" : "qcl"))
        return;
    // The listing takes the chosen file's place only once it is whole: a failed write
    // leaves a file already there as it was.
    TPCFileReplace replace{};
    FILE *stream = BeginPCFileReplace(file, &replace);
    if (stream == nullptr) {
        if (PCFileWriteAccess(file, 1))
            PCFilOpenErrMsg(file);
        return;
    }
    if (tabDelimited)
        d.FileListTabDel(stream);
    else
        d.FileList(stream);
    if (!EndPCFileReplace(stream, &replace, 1)) {
        char drive = 0;
        DWORD freeBytes = 0;
        if (GetAvailPCBytes(file, &drive, &freeBytes, 0) && freeBytes == 0)
            PCFilDiskFullMsg(file, drive);
        else
            PCFilWriteErrMsg(file);
        d.SetStatusMsg(2, "");
        return;
    }
    // Only a folder the file could be written to is remembered.
    SaveLastSetupDir(&g, file, 0);
    if (tabDelimited) {
        d.SetStatusMsg(2, "Hardware setup tab delimited file has been saved");
    } else {
        d.SetStatusMsg(2, "Test setup listing file has been saved");
        d.DisplayTextFile(file, 1);
    }
}

void CMainFrame::OpenWudFile() {
    TSharedGlobal &g = SharedGlobal;
    char file[QEM_PATH_LEN] = {};
    if (!GetSourceFileName(g.Paths[QEM_PATH_DATADIR], file, "Wud (*.wud)\0*.wud\0\0", 1, "Open Wud Data File", "wud"))
        return;
    document->SetStatusMsg(2, "Wud data file options ...");
    // Only a data set that could be opened names a folder to come back to.
    if (document->WUDFileOptions(file))
        SaveLastDataFileDir(&g, file);
    document->SetStatusMsg(2, "");
}

void CMainFrame::Consolidate() {
    TSharedGlobal &g = SharedGlobal;
    char file[QEM_PATH_LEN] = {};
    if (!GetSourceFileName(g.Paths[QEM_PATH_DATADIR], file, "WUC (*.wuc)\0*.wuc\0\0", 1,
                           "Open the WUC file <wud00000.wuc> in the directory to be consolidated", "wuc"))
        return;
    char name[16] = {};
    char copy[QEM_PATH_LEN];
    memcpy(copy, file, sizeof copy);
    snprintf(name, sizeof name, "%s", StripOffPath(copy));
    ConvertToLower(name);
    if (strcmp(name, "wud00000.wuc") != 0) {
        MessageBox("The file selected is not a <wud00000.wuc> file!", "Qem Message", MB_OK | MB_ICONERROR);
        return;
    }
    StripOffFileName(file);
    char out[QEM_PATH_LEN] = {};
    if (!document->DoWUCConsolidate(m_hWnd, file, out))
        return;
    if (document->DoChainXlatMuxFrames())
        document->WUDXlatMuxFrames(out, 1);
}

void CMainFrame::CallAnalysisProgram() {
    CQemApp *app = static_cast<CQemApp *>(AfxGetApp());
    char *dir = app != nullptr ? app->analysisDir : nullptr;
    if (dir == nullptr)
        return;
    document->SetStatusMsg(2, "Calling Vorpalt/Mivo/Plotwerk");
    if (dir[0] == '\0')
        MessageBox("Could not locate the Vorpalt/Mivo/Plotwerk path (using MivoInstallDir keyword) in <win.ini>.",
                   "Qem Message", MB_OK | MB_ICONINFORMATION);
    bool started = false;
    // A folder chosen here is remembered once a program started from it.
    bool chosen = false;
    while (!started) {
        if (dir[0] == '\0') {
            char file[QEM_PATH_LEN] = {};
            if (!GetSourceFileName("", file, "Vorpalt/Mivo/Plotwerk (*.exe)\0*.exe\0\0", 1,
                                   "Find Vorpalt/Mivo/Plotwerk Application", "exe"))
                break;
            StripOffFileName(file);
            // A directory the buffer cannot hold would name another one.
            if (strlen(file) >= sizeof app->analysisDir)
                break;
            memcpy(dir, file, strlen(file) + 1);
            chosen = true;
        }
        // The programs by their Linux names, each started with an argument vector.
        for (const char *program : {"vorpalt", "winmivo", "plotwerk"}) {
            const std::string path = std::string(dir) + "/" + program;
            if (access(path.c_str(), X_OK) == 0 && AfxStartProgram({path}) > 0) {
                started = true;
                break;
            }
        }
        if (started && chosen)
            WriteProfileString("KeltoSetup", "MivoInstallDir", dir);
        if (!started) {
            chosen = false;
            MessageBox(FormatString("Could not locate the Vorpalt/Mivo/Plotwerk executable file in the path <%s>.", dir)
                           .c_str(),
                       "Qem Message", MB_OK | MB_ICONWARNING);
            dir[0] = '\0';
        }
    }
    document->SetStatusMsg(2, "");
    if (started)
        ShowWindow(SW_SHOWMINNOACTIVE);
}
