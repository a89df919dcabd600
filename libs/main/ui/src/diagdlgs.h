// The device diagnostics of the windowed test library: the RAM disk check (932) and the
// file transfer test (930, 931).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "mfc/afxwin.h"
#include "qem_export.h"
#include "qemlists.h"
#include "qemutlui.h"

// Splits a line of the device's RAM disk listing into its name, offset, size and error
// codes. A name may hold blanks (the device writes "*** ??? ***" for a name it cannot
// show): with more than four words all but the last three are the name. False when the
// line has fewer than four words.
QEM_API bool QemSplitRamDiskLine(const char *line, std::string words[4]);

// Dialog 932: the RAM disk's files with their error codes.
class QEM_API CDlgRAMDiskStatus : public CDialog {
public:
    enum { IDD = 932 };
    // lines: the device's listing; the counts are what the fill found.
    CDlgRAMDiskStatus(CWnd *parent, _tstrList *lines);
    ~CDlgRAMDiskStatus() override;
    bool BadScan() const { return m_bBadScan; }
    int Erroneous() const { return m_nErroneous; }

protected:
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void Fill();
    CListBox m_List;
    CResTabCaption *m_pHeading;
    _tstrList *m_pLines;
    bool m_bBadScan = false;
    int m_nErroneous = 0;
};
