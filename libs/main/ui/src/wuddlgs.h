// The data-set dialogs of the windowed test library: the upload options and the data-set
// file options with their keyword and message channel dialogs.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "listctrlex.h"
#include "mfc/afxwin.h"
#include "qem_export.h"
#include "qemmsmain.h"
#include "qemwudopts.h"

// Dialog 926: what a data-set upload takes. The three flags and the selection are the
// caller's; the selection has room for one index per run.
class QEM_API CDlgUploadOptions : public CDialog {
public:
    enum { IDD = 926 };
    CDlgUploadOptions(CWnd *parent, int32_t *defaultName, int32_t *complete, int32_t *allKeywords,
                      const TWudRunList &runs, long *selCount, long *selection);

    // The upload's size in bytes for the flags and selected rows shown now.
    uint64_t UploadSize() const;

protected:
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnComplete();
    void OnKeywords();
    void OnListClick(NMHDR *, LRESULT *result);
    void OnHelp();
    void Refresh();
    void EnableParts(bool enable);

    CListCtrlEx m_List;
    int32_t *m_pDefaultName, *m_pComplete, *m_pAllKeywords;
    TWudRunList m_Runs;
    long *m_pSelCount, *m_pSelection;
    DECLARE_MESSAGE_MAP()
};

// What the data-set dialogs share: each remembers the cursor and the window holding the
// mouse capture as it is made and gives both back as it goes (the arrow cursor when
// there was none), and opens centred on the screen.
class QEM_API CDlgWudCommon : public CDialog {
public:
    CDlgWudCommon(UINT templateId, CWnd *parent);
    ~CDlgWudCommon() override;

protected:
    BOOL OnInitDialog() override;
    HCURSOR m_hCursor;
    HWND m_hCapture;
};

// Dialog 925: keyword extraction, message channels or the quick view log.
class QEM_API CDlgWudFileOptions : public CDlgWudCommon {
public:
    enum { IDD = 925 };
    CDlgWudFileOptions(CWnd *parent, const char *format, int *choice);

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnHelp();
    const char *m_pFormat;
    int *m_pChoice;
    DECLARE_MESSAGE_MAP()
};

// Dialog 924: which keyword goes where; choice 0 when none is checked.
class QEM_API CDlgWudKeywordOptions : public CDlgWudCommon {
public:
    enum { IDD = 924 };
    CDlgWudKeywordOptions(CWnd *parent, int *choice, int *mapIndex, int *rezeroRun);

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnMapFocus();
    void OnRezeroFocus();
    void OnHelp();
    int *m_pChoice, *m_pMapIndex, *m_pRezeroRun;
    DECLARE_MESSAGE_MAP()
};

// Dialog 923: the message channels and their save as text.
class QEM_API CDlgMsgChanOptions : public CDlgWudCommon {
public:
    enum { IDD = 923 };
    CDlgMsgChanOptions(CWnd *parent, const char *path, FILE *set, uint64_t fileSize,
                       const std::vector<TWudMsgChannel> &channels);

protected:
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnSave();
    void OnHelp();
    CListCtrlEx m_List;
    const char *m_pPath;
    FILE *m_pSet;
    uint64_t m_nFileSize;
    const std::vector<TWudMsgChannel> &m_Channels;
    DECLARE_MESSAGE_MAP()
};
