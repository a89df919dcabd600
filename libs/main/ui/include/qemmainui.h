// The test library's document as the windowed program has it: the operations that
// exist only with windows (file dialogs, live displays, preferences, device dialogs).
// The desktop program's frame embeds a subclass of it.
#pragma once

#include "qemmsmain.h"

class QEM_API QemMainWin : public QemMain {
public:
    QemMainWin();
    ~QemMainWin() override;

    // Save writes to the current setup file, or asks for a name when there is none.
    int32_t FileSave() override;

    // File dialogs around the portable reader and writer.
    virtual void FileOpen();
    // Nonzero when the setup was written. While a batch file runs it writes to the
    // current setup path without asking.
    virtual int32_t FileSaveAs();

    // Dialogs and live windows of the test: each returns nonzero when it did its work.
    virtual int32_t DoRezero();
    virtual int32_t DoXdcrChk();
    virtual int32_t DoRTDisplay();
    virtual int32_t DoPanel();
    virtual int32_t DoAutoRange();
    virtual int32_t DoChkRAMDisk();
    virtual int32_t DoTestFTP();
    virtual int32_t ControlNetNode();
    virtual int32_t DoPrefComm();
    virtual int32_t WUDFileOptions(const char *path);
    virtual int32_t WUDKeywordOptions();
    virtual int32_t WUDPowerMicroKeywords();
    virtual int32_t WUDMessageChOptions();
    virtual int32_t DoPrefScope();
    virtual int32_t DoPrefRTDisplay();
    virtual int32_t DoPrefGroupDvm();
    virtual int32_t DoPrefGeneral();
    virtual int32_t DoPrefSpecific();
    virtual int32_t DoPrefRemoteCtrl();
};
