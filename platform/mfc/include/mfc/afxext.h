// Frames, MDI children, status bars, toolbars, menus, accelerators, report lists and
// their headers, help calls and started programs: the classes the desktop program
// and its live windows fill out. Each keeps its state and its widget.
#pragma once

#include <string>
#include <vector>

#include "mfc/afxwin.h"

class AFX_API CMenu {
public:
    CMenu();
    ~CMenu();
    CMenu(const CMenu &) = delete;
    CMenu &operator=(const CMenu &) = delete;
    BOOL CreateMenu();
    BOOL CreatePopupMenu();
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCTSTR text = nullptr);
    UINT GetMenuItemCount() const;
    UINT GetMenuItemID(int pos) const;
    UINT EnableMenuItem(UINT id, UINT enable);
    UINT CheckMenuItem(UINT id, UINT check);
    UINT GetMenuState(UINT id, UINT flags) const;
    CMenu *GetSubMenu(int pos) const;
    BOOL DestroyMenu();

    struct Item {
        UINT flags;
        UINT_PTR id; // a popup's CMenu* when MF_POPUP
        std::string text;
    };
    std::vector<Item> items;
    bool created = false;
};

enum : UINT {
    MF_STRING = 0x0,
    MF_BYCOMMAND = 0x0,
    MF_ENABLED = 0x0,
    MF_UNCHECKED = 0x0,
    MF_GRAYED = 0x1,
    MF_DISABLED = 0x2,
    MF_CHECKED = 0x8,
    MF_POPUP = 0x10,
    MF_SEPARATOR = 0x800,
    MF_BYPOSITION = 0x400,
};

// Keyboard accelerators.
struct ACCEL {
    BYTE fVirt;
    WORD key;
    WORD cmd;
};
enum : BYTE { FVIRTKEY = 0x01, FSHIFT = 0x04, FCONTROL = 0x08, FALT = 0x10 };
typedef void *HACCEL;
AFX_API HACCEL CreateAcceleratorTable(const ACCEL *entries, int count);
AFX_API BOOL DestroyAcceleratorTable(HACCEL table);
// A key of the table becomes the window's command (WM_COMMAND with 1 as its code).
AFX_API int TranslateAccelerator(HWND wnd, HACCEL table, MSG *msg);

class AFX_API CFrameWnd : public CWnd {
public:
    BOOL Create(LPCTSTR className, LPCTSTR title, DWORD style = WS_OVERLAPPEDWINDOW, const RECT &rect = RECT{0, 0, 640, 480},
                CWnd *parent = nullptr, LPCTSTR menuName = nullptr);
    BOOL SetMenu(CMenu *menu);
    CMenu *GetMenu() const { return menu_; }
    // Runs a menu command as a choice of the user would: nothing for a disabled item.
    BOOL ChooseMenuCommand(UINT id);
    virtual void RecalcLayout();

protected:
    CMenu *menu_ = nullptr;
};

class CMDIChildWnd;

class AFX_API CMDIFrameWnd : public CFrameWnd {
public:
    CMDIChildWnd *MDIGetActive() const;
    void MDIActivate(CWnd *child);
    std::vector<CMDIChildWnd *> children;

private:
    CMDIChildWnd *active_ = nullptr;
};

class AFX_API CMDIChildWnd : public CFrameWnd {
public:
    BOOL Create(LPCTSTR className, LPCTSTR title, DWORD style, const RECT &rect, CMDIFrameWnd *parent);
    BOOL DestroyWindow() override;
    CMDIFrameWnd *GetMDIFrame() const { return frame_; }
    void MDIActivate();

private:
    CMDIFrameWnd *frame_ = nullptr;
};

class AFX_API CStatusBar : public CWnd {
public:
    BOOL Create(CWnd *parent, DWORD style = WS_CHILD | WS_VISIBLE, UINT id = 0xE801);
    BOOL SetIndicators(const UINT *ids, int count);
    BOOL SetPaneText(int index, LPCTSTR text, BOOL update = TRUE);
    CString GetPaneText(int index) const;
    int CommandToIndex(UINT id) const;
    int GetCount() const;
};

class AFX_API CToolBar : public CWnd {
public:
    BOOL Create(CWnd *parent, DWORD style = WS_CHILD | WS_VISIBLE, UINT id = 0xE800);
    // Buttons by command id (0 for a separator).
    BOOL SetButtons(const UINT *ids, int count);
    int GetCount() const;
    UINT GetItemID(int index) const;
    void GetItemRect(int index, LPRECT rect) const;
};

enum : int { LVCFMT_LEFT = 0, LVCFMT_RIGHT = 1, LVCFMT_CENTER = 2 };
enum : UINT { LVIS_SELECTED = 0x2, LVNI_ALL = 0x0, LVNI_SELECTED = 0x2 };

class AFX_API CHeaderCtrl : public CWnd {
public:
    int GetItemCount() const;
};

class AFX_API CListCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT &rect, CWnd *parent, UINT id);
    int InsertColumn(int index, LPCTSTR heading, int format = LVCFMT_LEFT, int width = -1);
    int InsertItem(int index, LPCTSTR text);
    BOOL SetItemText(int item, int subItem, LPCTSTR text);
    CString GetItemText(int item, int subItem) const;
    int GetItemCount() const;
    BOOL DeleteItem(int item);
    BOOL DeleteAllItems();
    BOOL SetItemState(int item, UINT state, UINT mask);
    UINT GetItemState(int item, UINT mask) const;
    int GetNextItem(int start, UINT flags) const;
    int GetColumnWidth(int column) const;
    CHeaderCtrl *GetHeaderCtrl() const;
};

// Help calls are recorded (and shown in a program); programs are started with an
// argument vector, never through a shell.
AFX_API BOOL WinHelp(HWND wnd, LPCTSTR helpFile, UINT command, DWORD_PTR data);
struct AfxHelpCall {
    std::string file;
    UINT command;
    DWORD_PTR data;
};
AFX_API const std::vector<AfxHelpCall> &AfxHelpCalls();
// Starts the program; its process id, or -1.
AFX_API long AfxStartProgram(const std::vector<std::string> &argv);
enum : UINT { HELP_CONTEXT = 0x1, HELP_QUIT = 0x2, HELP_FINDER = 0xB };
