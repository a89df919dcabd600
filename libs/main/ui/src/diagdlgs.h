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
    // The verdict on the listing, over the shown table.
    void Report();
    CListBox m_List;
    CResTabCaption *m_pHeading;
    _tstrList *m_pLines;
    bool m_bBadScan = false;
    int m_nErroneous = 0;
};

// Dialog 930: the test file's size and whether to verify and log.
class QEM_API CDlgFTPTestSetup : public CDialog {
public:
    enum { IDD = 930 };
    CDlgFTPTestSetup(CWnd *parent, uint32_t *size, int *verify, int *log);

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnHelp();
    uint32_t *m_pSize;
    int *m_pVerify, *m_pLog;
    DECLARE_MESSAGE_MAP()
};

// Dialog 931: the transfer cycles until Quit, with their counters and rates.
class QEM_API CDlgFTPTest : public CDialog {
public:
    enum { IDD = 931 };
    CDlgFTPTest(CWnd *parent, const char *pcFile, const char *deviceFile, const char *checkFile, FILE *log, int verify,
                uint32_t size);

    // Counters as shown.
    uint32_t clearFails = 0, reconnects = 0, downOk = 0, upOk = 0, verifyYes = 0, verifyNo = 0;
    uint32_t downFail[3] = {}, upFail[3] = {};  // open, read, write
    // The cycles never ran: no timer could be had for them.
    bool timerRefused = false;

protected:
    struct Rates {
        double sum = 0;
        float min = 0, max = 0;
        bool seen = false;
    };
    BOOL OnInitDialog() override;
    void OnCancel() override;
    void OnStart();
    void OnTimer(UINT_PTR id);
    void Cycle();
    bool Transfer(bool down);
    void Update(bool down, uint32_t elapsedMs);
    // 1 yes, 0 no, -1 no verdict, -2 aborted.
    int Verify();
    bool ClearFiles(bool tell);
    void Show(int id, uint32_t value);
    void Again(UINT ms);
    std::string m_sPc, m_sDevice, m_sCheck;
    FILE *m_pLog;
    int m_bVerify;
    uint32_t m_nSize;
    Rates m_Down, m_Up;
    bool m_bQuit = false, m_bEndAllowed = false, m_bReconnect = false;
    DECLARE_MESSAGE_MAP()
};
