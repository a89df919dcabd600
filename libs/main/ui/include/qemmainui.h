// The test library's document as the windowed program has it: the operations that
// exist only with windows (file dialogs, live displays, preferences, device dialogs)
// and the dialog steps of the portable commands. The desktop program's frame embeds a
// subclass of it, and its node window's module derives from _TAPI_CIdenModuleWin.
#pragma once

#include <stdio.h>

#include <vector>

#include "mfc/afxwin.h"
#include "qemmsmain.h"

class QEM_API QemMainWin : public QemMain {
public:
    QemMainWin();
    ~QemMainWin() override;

    // ---- setup files ----

    // Save writes to the current setup file, or asks for a name when there is none.
    int32_t FileSave() override;
    // A copy of the setup being opened under a name the user gives; 0 stops the opening.
    int32_t BackupQEMprofile() override;
    // A text file offered to the user (a listing, a log) opens in the desktop's own
    // viewer; when none can be started, the notice names the file by its full path.
    int32_t DisplayTextFile(const char *file, int32_t ask) override;
    // The questions and notes name "a text viewer" where the library's own name NotePad
    // or WordPad.
    const char *ViewerText(const char *key) override;

    // ---- operations only the windowed program has, in the document's slot order ----

    // File dialogs around the portable reader and writer.
    virtual void FileOpen();
    // Nonzero when the setup was written. While a batch file runs it writes to the
    // current setup path without asking.
    virtual int32_t FileSaveAs();

    // A run's start asks for its description (when the ini asks for one), a preview opens
    // the live display; the interactive triggers are chosen in their dialog. Both take
    // the engineer's answer instead of the argument.
    int32_t DoRun(int32_t preview, const char *text) override;
    int32_t DoSetUserTrig(int32_t *states) override;
    // With "ChainAutoRange2Stop" set, a run (not a preview) stopped on the device goes
    // on to the auto range of its data.
    int32_t DoStop() override;
    int32_t DoStop_Main(TSpeKIVTestStatus *status, int32_t previewing) override;

    // Dialogs and live windows of the test: each returns nonzero when it did its work.
    virtual int32_t DoRezero();
    virtual int32_t DoXdcrChk();
    // The run-time display on the open node; *chooseNode is set when the user asked for
    // another node.
    virtual int32_t DoRTDisplay_Main(unsigned long nodeCount, int32_t *chooseNode);
    virtual int32_t DoRTDisplay();
    virtual int32_t DoPanel();
    virtual int32_t DoAutoRange_Main();
    virtual int32_t DoAutoRange();
    virtual int32_t DoChkRAMDisk();
    virtual int32_t DoTestFTP();
    virtual int32_t ControlNetNode();
    virtual int32_t DoPrefComm();
    // The data-set file options on a data-set file: keyword texts into PC files, message
    // channels as text, the quick view log; each works on the open data set.
    virtual int32_t WUDFileOptions(const char *path);
    virtual int32_t WUDKeywordOptions(const char *path, FILE *set);
    // proposed: the PC file's proposed name; work: 1000 bytes.
    virtual int32_t WUDPowerMicroKeywords(const char *proposed, char *work, FILE *set);
    virtual int32_t WUDMessageChOptions(const char *path, FILE *set, uint64_t fileSize);
    virtual int32_t DoPrefScope();
    virtual int32_t DoPrefRTDisplay();
    virtual int32_t DoPrefGroupDvm();
    virtual int32_t DoPrefGeneral();
    virtual int32_t DoPrefSpecific();
    virtual int32_t DoPrefRemoteCtrl();

protected:
    // ---- the dialog steps of the portable commands ----

    // The upload's questions: dialog 926 for the runs, the save dialog for the name, a
    // question for the other nodes.
    int32_t ChooseUploadRuns(void *parent, const TWudRunList &runs, TWudUploadChoice *choice) override;
    int32_t ChooseUploadPath(void *parent, const char *devicePath, char *path) override;
    int32_t AskUploadOtherNodes(uint32_t others) override;
    int32_t CanAskUploadPath() override;
    int32_t ChooseSaveFile(int32_t dirSlot, const char *title, const char *filter, const char *ext,
                           char *path) override;
    // The consolidated data set's file, asked for in a save dialog that proposes the data
    // set's name beside its component files; a file that exists is replaced only after Yes.
    int32_t ChooseConsolidatePath(void *parent, const char *folder, const char *name, char *path) override;
    // Component files of the folder that the data set does not hold are named in a notice
    // and make the result unclean; the status names the file written.
    int32_t EndWUCConsolidate(const char *folder, uint32_t numFiles, const char *path, int32_t written,
                              int32_t clean) override;
    int32_t AskRunDescription(uint16_t lastRun, int32_t room, char *description) override;
    int32_t ChooseUserTriggers(const uint8_t *defined, const uint8_t *current, int32_t *states) override;
    // The full-scale check of each node's transducer channels in node order, stopping at
    // the first node that cannot be opened or checked; none while a batch file runs or
    // without a main window.
    void DoInitWindowedChecks() override;
    // The reference shunt check report of a data set, in its view mode.
    virtual int32_t ShowRefShuntBlock(const std::vector<uint8_t> &block);
    // The reference shunt checks of the initialized test in the report's check mode, the
    // table written back to the device after each complete check.
    int32_t RunRefShuntChecks(uint16_t run, _ptrList *channels, TSpeKIVCardDevSet *set, uint32_t offset,
                              uint8_t *table, uint32_t size) override;

    // The device settings (dialogs 901, 902, 928, 927): each starts from what the device
    // holds, whatever the command was given.
    int32_t ChooseKIVRate(float now, float *rate) override;
    int32_t ChooseResetOpts(int32_t nowWatchdogOff, int32_t nowNoNewRun, int32_t *watchdogOff,
                            int32_t *noNewRun) override;
    int32_t ChooseKIVAOMInvert(int32_t now, int32_t *invert) override;
    int32_t ChooseKIVDigitalIO(uint16_t now, uint16_t *word) override;
    // The node's test status in window 916; closed other than with OK counts as failed.
    int32_t ShowKIVStatus(const TSpeKIVTestStatus *status, const TGenKIVRunState *runRequest, const char *dataFile,
                          const char *setupFile, long dataSize) override;

private:
    // The state mapper index and rezero run the keyword options used last.
    int m_WudMapIndex = 1, m_WudRezeroRun = 1;
    // A run, not a preview, was stopped by the stop under way.
    bool m_bRunStopped = false;
};

// The desktop's viewer for a text file that a library below the test library offers (the
// device log the transducer library saves), as the program's document shows one it
// offers itself (DisplayTextFile without asking again). That library finds it by name:
// without windows it is not there.
QEM_CAPI int32_t QemUiViewTextFile(const char *file);

// The identification module of the windowed program: it also reads one network node of
// another setup file for the node window's import.
class QEM_API _TAPI_CIdenModuleWin : public _TAPI_CIdenModule {
public:
    _TAPI_CIdenModuleWin();
    ~_TAPI_CIdenModuleWin() override;
    // The node chosen from the other setup's read profile, new and owned by the caller
    // (Next null), or null after telling the user why.
    virtual _netnode *AddNodeToList(TQEMReadProfileState *profile);
};

namespace mainui {

// A dialog opened while the wait cursor shows: it takes the cursor and the window that
// holds the mouse capture when made and gives both back when destroyed (the arrow, and
// no capture, when there were none). The program's own dialogs of that kind use it too.
class QEM_API CDlgKeepCursor : public CDialog {
public:
    CDlgKeepCursor(UINT templateId, CWnd *parent);
    ~CDlgKeepCursor() override;

private:
    HCURSOR cursor_;
    HWND capture_;
};

} // namespace mainui
