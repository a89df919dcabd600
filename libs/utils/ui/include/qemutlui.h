// The utility library's dialogs for a windowed program: the wait and progress
// displays behind the utility library's hooks, message boxes behind its user
// notification, and the dialog helpers and list controls every windowed library uses.
#pragma once

#include "mfc/afxwin.h"
#include "qem_export.h"
#include "qemlists.h"

// Installs the displays and the message box behind the utility library's
// notification and its 21 wait and progress hooks; a windowed program calls it once
// at start, after its application exists. Returns 1.
QEM_CAPI int QemUtlUiInstall(void);

// The file dialogs: nonzero when a file was chosen (its path in the buffer, which
// holds at least 256 characters, 258 for the save dialog).
QEM_CAPI int GetSourceFileName(const char *initialDir, char *file, const char *filter, int filterIndex,
                               const char *title, const char *defExt);
// 1 when the chosen name may be written (a file that exists only after Yes).
QEM_CAPI int GetDestFileName(const char *initialDir, char *file, const char *filter, int filterIndex,
                             const char *title, const char *defExt);
// Centres the window on the screen; the result of moving it.
QEM_CAPI int CenterWindow(HWND wnd);
// The chosen position in the list, or -1.
QEM_CAPI int SelectItemFromList(_tstrList *items, const char *title);
// Widens each column to its tab-terminated field of the line, measured in the context.
QEM_CAPI void AdjustTabFields(CDC *dc, int *widths, const char *line);
// The text, cut and ended with "..." when wider than the given number of "A"s.
QEM_API CString CompressString(CDC *dc, CString text, int count);

// A list box whose selection can be set from an array of positions.
class QEM_API CListBoxEx : public CListBox {
public:
    CListBoxEx();
    ~CListBoxEx() override;
    // 0, or -1 when a count or a selection call fails.
    virtual int SetSelState(int count, int *positions);
    DECLARE_MESSAGE_MAP()
};

// A list box that adds the channel ID of its double-clicked line (or the line under
// the Space key) to its edit control's blank-separated list.
class QEM_API CAutoList : public CListBox {
public:
    CAutoList(CEdit *edit, short limit);
    ~CAutoList() override;
    virtual void UpdateSelChs();
    void OnDblclk();
    void OnKeyDown(UINT key, UINT repeat, UINT flags);

private:
    short limit_;
    CEdit *edit_;
    DECLARE_MESSAGE_MAP()
};

// A caption list box that hands the focus on to its partner.
class QEM_API CResTabCaption : public CListBox {
public:
    explicit CResTabCaption(CWnd *partner);
    ~CResTabCaption() override;
    void OnSetFocus(CWnd *old);

private:
    CWnd *partner_;
    DECLARE_MESSAGE_MAP()
};
