// Frames, MDI children, status bars, toolbars, menus, accelerators, report lists and
// their headers, help calls and started programs: the classes the desktop program
// and its live windows fill out. Each keeps its state and its widget.
#pragma once

#include <string>
#include <vector>

#include "mfc/afxwin.h"

// ---------------------------------------------------------------------------------
// Menus: a menu handle is its CMenu. A menu made from a table owns its popups.

class AFX_API CMenu {
public:
    CMenu();
    ~CMenu();
    CMenu(const CMenu &) = delete;
    CMenu &operator=(const CMenu &) = delete;
    static CMenu *FromHandle(HMENU menu) { return static_cast<CMenu *>(menu); }
    HMENU GetSafeHmenu() const { return m_hMenu; }

    BOOL CreateMenu();
    BOOL CreatePopupMenu();
    // From the menu table of this number in the program's resources.
    BOOL LoadMenu(UINT id);
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCTSTR text = nullptr);
    BOOL InsertMenu(UINT position, UINT flags, UINT_PTR id = 0, LPCTSTR text = nullptr);
    // Takes an item out; a popup of it is destroyed (DeleteMenu) or kept (RemoveMenu).
    BOOL DeleteMenu(UINT position, UINT flags);
    BOOL RemoveMenu(UINT position, UINT flags);
    UINT GetMenuItemCount() const;
    UINT GetMenuItemID(int pos) const;
    // By command (searching the popups too) or by position (MF_BYPOSITION); each
    // answers the item's former state, or -1 when there is no such item.
    UINT EnableMenuItem(UINT item, UINT enable);
    UINT CheckMenuItem(UINT item, UINT check);
    UINT GetMenuState(UINT item, UINT flags) const;
    int GetMenuString(UINT item, LPTSTR text, int max, UINT flags) const;
    int GetMenuString(UINT item, CString &text, UINT flags) const;
    CMenu *GetSubMenu(int pos) const;
    BOOL DestroyMenu();

    struct Item {
        UINT flags;
        UINT_PTR id; // a popup's HMENU when MF_POPUP
        std::string text;
    };
    std::vector<Item> items;
    bool created = false;
    HMENU m_hMenu = nullptr;

private:
    std::vector<CMenu *> owned_; // popups made from a table
    friend struct AfxMenuAccess;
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
// When the window's menu holds the command, its popups are told first that they open
// (WM_INITMENUPOPUP), and a greyed or disabled item sends nothing.
AFX_API int TranslateAccelerator(HWND wnd, HACCEL table, MSG *msg);
// Whether a key is down (the high bit) as of the input message being handled.
AFX_API short GetKeyState(int vk);

AFX_API BOOL IsIconic(HWND wnd);
AFX_API BOOL IsZoomed(HWND wnd);
AFX_API BOOL SetWindowPos(HWND wnd, HWND after, int x, int y, int cx, int cy, UINT flags);

// ---------------------------------------------------------------------------------
// Frames: a main window holds its menu bar, its toolbars at the top, its status bar at
// the bottom and its view (an MDI frame: the MDI client) in between.

struct AfxFrameParts;
class CStatusBar;
class CToolBar;

#define ON_WM_CREATE() AFX_ENTRY(WM_CREATE, 0, 0, 0, return self->OnCreate(reinterpret_cast<LPCREATESTRUCT>(lParam));)
#define ON_WM_GETMINMAXINFO()                                                                                  \
    AFX_ENTRY(WM_GETMINMAXINFO, 0, 0, 0, self->OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO *>(lParam)); return 0;)
#define ON_WM_MENUSELECT()                                                                                     \
    AFX_ENTRY(WM_MENUSELECT, 0, 0, 0,                                                                          \
              self->OnMenuSelect(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HMENU>(lParam)); return 0;)

class AFX_API CFrameWnd : public CWnd {
public:
    CFrameWnd();
    ~CFrameWnd() override;
    using CWnd::Create;
    BOOL Create(LPCTSTR className, LPCTSTR title, DWORD style = WS_OVERLAPPEDWINDOW,
                const RECT &rect = RECT{0, 0, 0, 0}, CWnd *parent = nullptr, LPCTSTR menuName = nullptr);
    // The frame from the program's tables of this number: menu, accelerators, icon and
    // the title text.
    virtual BOOL LoadFrame(UINT id, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, CWnd *parent = nullptr);
    // May change the style and place before the window is made.
    virtual BOOL PreCreateWindow(CREATESTRUCT &cs);
    BOOL SetMenu(CMenu *menu);
    CMenu *GetMenu() const { return menu_; }
    // Shows the menu's top-level items again after they changed.
    void DrawMenuBar();
    // Runs a menu command as a choice of the user would: its popups open first, and a
    // greyed or disabled item does nothing.
    BOOL ChooseMenuCommand(UINT id);
    // The same by the items' texts from the bar down ("&File", "E&xit"; the text
    // before a tab, with or without its ampersands).
    BOOL ChooseMenuPath(const std::vector<std::string> &path);
    virtual void RecalcLayout();
    // The edges (CBRS_ALIGN_*) where bars may dock; a bar docks at one of them that it
    // allows too (by a dock place AFX_IDW_DOCKBAR_*, or 0: the edge of its style), and
    // the user moves it by dragging it to another.
    void EnableDocking(DWORD style);
    BOOL DockControlBar(CWnd *bar, UINT dockBarId = 0);
    void ShowControlBar(CWnd *bar, BOOL show, BOOL delay);
    // The status bar's message pane: a text, or the prompt of a command (its text
    // before "\n"; the idle text for AFX_IDS_IDLEMESSAGE).
    void SetMessageText(LPCTSTR text);
    void SetMessageText(UINT id);
    CWnd *GetMessageBar() const;
    CWnd *GetControlBar(UINT id) const;

    // When set, an item whose command nobody handles is greyed as its popup opens.
    BOOL m_bAutoMenuEnable = TRUE;
    HACCEL m_hAccelTable = nullptr;

    int OnCreate(LPCREATESTRUCT cs);
    // Closes the frame (and so ends the program when it is the main window), from any
    // handler.
    void OnClose();
    void OnGetMinMaxInfo(MINMAXINFO *info);
    void OnMenuSelect(UINT item, UINT flags, HMENU menu);

    // Internal: the frame's Qt parts.
    AfxFrameParts *parts() const { return parts_; }

protected:
    BOOL createFrame(LPCTSTR title, DWORD style, const RECT &rect, CWnd *parent, UINT id);
    // Makes what goes between the bars (an MDI frame: its MDI client).
    virtual BOOL OnCreateClient(LPCREATESTRUCT cs);
    BOOL PreTranslateMessage(MSG *msg) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // A frame is made with new and deletes itself when its window goes.
    void PostNcDestroy() override;
    CMenu *menu_ = nullptr;
    CMenu ownMenu_; // the menu LoadFrame made
    AfxFrameParts *parts_ = nullptr;
    UINT frameId_ = 0;
};

class CMDIChildWnd;

// Where Tile puts children of these least sizes (outer rectangles) in a client of that
// size: the usual grid of floor(sqrt(n)) lines when every child fits in its cell, else
// the grid of lines in which they fit with the most room; when none fits, each child at
// its least size, as many lines side by side as the client holds beside a scroll bar
// that wide, and the client scrolls. Lines are columns when tiling horizontally, rows
// when vertically; the later lines take one child more when the count does not divide.
struct AfxTilePlan {
    std::vector<RECT> places; // in the client, in the children's order
    int lines = 0;
    bool leastSizes = false; // no grid fits
};
AFX_API AfxTilePlan AfxPlanTile(const std::vector<SIZE> &least, SIZE client, BOOL horizontal, int scrollBar);

class AFX_API CMDIFrameWnd : public CFrameWnd {
public:
    ~CMDIFrameWnd() override;
    // The active child (null when none); whether it is maximised.
    CMDIChildWnd *MDIGetActive(BOOL *maximized = nullptr) const;
    void MDIActivate(CWnd *child);
    void MDINext();
    void MDIPrev();
    void MDIMaximize(CWnd *child);
    void MDIRestore(CWnd *child);
    // Cascade and tile fit the children that are not minimised into the client area
    // (above the row of minimised ones), never below the least size a child asks for
    // (WM_GETMINMAXINFO): where they cannot fit, the client scrolls. Tiling (AfxPlanTile)
    // stacks them in columns (horizontal) or sets them side by side in rows (vertical).
    void MDICascade();
    void MDITile(BOOL horizontal = TRUE);
    void MDIIconArrange();
    // The children in creation order.
    std::vector<CMDIChildWnd *> children;
    HWND m_hWndMDIClient = nullptr;

protected:
    BOOL OnCreateClient(LPCREATESTRUCT cs) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
};

class AFX_API CMDIChildWnd : public CFrameWnd {
public:
    ~CMDIChildWnd() override;
    BOOL Create(LPCTSTR className, LPCTSTR title, DWORD style = WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW,
                const RECT &rect = RECT{0, 0, 0, 0}, CMDIFrameWnd *parent = nullptr);
    BOOL LoadFrame(UINT id, DWORD style = WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
                   CWnd *parent = nullptr) override;
    BOOL DestroyWindow() override;
    CMDIFrameWnd *GetMDIFrame() const { return frame_; }
    void MDIActivate();
    void MDIMaximize();
    void MDIRestore();

protected:
    void PostNcDestroy() override;

private:
    // Leaves the frame's lists (once).
    void unlink();
    CMDIFrameWnd *frame_ = nullptr;
    HWND handle_ = nullptr;
    friend class CMDIFrameWnd;
};

// ---------------------------------------------------------------------------------
// Bars

class AFX_API CStatusBar : public CWnd {
public:
    using CWnd::Create;
    BOOL Create(CWnd *parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, UINT id = AFX_IDW_STATUS_BAR);
    // One pane per id; ID_SEPARATOR panes hold messages, the first of them stretches.
    BOOL SetIndicators(const UINT *ids, int count);
    void SetPaneInfo(int index, UINT id, UINT style, int width);
    void GetPaneInfo(int index, UINT &id, UINT &style, int &width) const;
    UINT GetPaneStyle(int index) const;
    void SetPaneStyle(int index, UINT style);
    BOOL SetPaneText(int index, LPCTSTR text, BOOL update = TRUE);
    CString GetPaneText(int index) const;
    int CommandToIndex(UINT id) const;
    UINT GetItemID(int index) const;
    void GetItemRect(int index, LPRECT rect) const;
    int GetCount() const;

protected:
    // WM_SETTEXT fills the message pane; SB_SETBKCOLOR answers the former colour.
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

class AFX_API CToolBar : public CWnd {
public:
    using CWnd::Create;
    BOOL Create(CWnd *parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_TOP, UINT id = AFX_IDW_TOOLBAR);
    BOOL CreateEx(CWnd *parent, DWORD ctrlStyle = TBSTYLE_FLAT, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_TOP,
                  const RECT &borders = RECT{0, 0, 0, 0}, UINT id = AFX_IDW_TOOLBAR);
    // The buttons and pictures of the program's toolbar table of this number.
    BOOL LoadToolBar(UINT id);
    // Buttons by command id (0 for a separator).
    BOOL SetButtons(const UINT *ids, int count);
    int GetCount() const;
    UINT GetItemID(int index) const;
    int CommandToIndex(UINT id) const;
    void GetItemRect(int index, LPRECT rect) const;
    void EnableDocking(DWORD style);
    // The edge the bar is docked at (CBRS_ALIGN_*).
    DWORD GetDockedEdge() const;
    DWORD GetBarStyle() const;
    void SetBarStyle(DWORD style);
    // The tool tip shown now ("" when none).
    CString GetToolTipText() const;

protected:
    // A move over a button shows its tip and its prompt; leaving takes them away.
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// A report list: rows of texts under a header whose items are its columns. Rows of an
// owner-drawn list are painted by `DrawItem`, one call per visible row.
class AFX_API CHeaderCtrl : public CWnd {
public:
    int GetItemCount() const;
    BOOL GetItem(int index, HDITEM *item) const;
    // A bitmap given to an item is copied: the item keeps its own pixels, so that the
    // caller may free its bitmap at once.
    BOOL SetItem(int index, HDITEM *item);
    BOOL GetItemRect(int index, LPRECT rect) const;
    // The item under a point of the header's client area (-1 for none).
    int HitTest(HDHITTESTINFO *info) const;
};

class AFX_API CListCtrl : public CWnd {
public:
    using CWnd::Create;
    BOOL Create(DWORD style, const RECT &rect, CWnd *parent, UINT id);
    int InsertColumn(int index, const LVCOLUMN *column);
    int InsertColumn(int index, LPCTSTR heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
    BOOL DeleteColumn(int column);
    BOOL GetColumn(int column, LVCOLUMN *info) const;
    BOOL SetColumn(int column, const LVCOLUMN *info);
    int GetColumnWidth(int column) const;
    BOOL SetColumnWidth(int column, int width);

    int InsertItem(const LVITEM *item);
    int InsertItem(int index, LPCTSTR text);
    BOOL GetItem(LVITEM *item) const;
    BOOL SetItem(const LVITEM *item);
    BOOL SetItemText(int item, int subItem, LPCTSTR text);
    CString GetItemText(int item, int subItem) const;
    int GetItemText(int item, int subItem, LPTSTR buffer, int size) const;
    BOOL SetItemData(int item, DWORD_PTR data);
    DWORD_PTR GetItemData(int item) const;
    int GetItemCount() const;
    BOOL DeleteItem(int item);
    BOOL DeleteAllItems();
    BOOL SetItemState(int item, UINT state, UINT mask);
    UINT GetItemState(int item, UINT mask) const;
    UINT GetSelectedCount() const;
    int GetNextItem(int start, UINT flags) const;
    BOOL GetItemRect(int item, LPRECT rect, UINT code) const;
    int HitTest(CPoint point, UINT *flags = nullptr) const;
    int HitTest(LVHITTESTINFO *info) const;
    int GetTopIndex() const;
    int GetCountPerPage() const;
    BOOL EnsureVisible(int item, BOOL partialOk);
    int GetStringWidth(LPCTSTR text) const;
    CHeaderCtrl *GetHeaderCtrl() const;
    BOOL RedrawItems(int first, int last);

    // Paints one row of an owner-drawn list; the list asks for every visible row.
    virtual void DrawItem(LPDRAWITEMSTRUCT drawItem);
};

// Help calls are recorded. A help file "<dir>/<stem>.<ext>" keeps its pages in
// "<dir>/<stem>.help": HELP_CONTEXT n opens "<n>.html", HELP_CONTENTS and HELP_FINDER
// "index.html", with the desktop's opener (recorded instead under the test driver);
// FALSE when the page is not there or the command has no page. HELP_QUIT does nothing.
// Programs are started with an argument vector, never through a shell.
AFX_API BOOL WinHelp(HWND wnd, LPCTSTR helpFile, UINT command, DWORD_PTR data);
struct AfxHelpCall {
    std::string file;
    UINT command;
    DWORD_PTR data;
};
AFX_API const std::vector<AfxHelpCall> &AfxHelpCalls();
// Starts the program; its process id, or -1.
AFX_API long AfxStartProgram(const std::vector<std::string> &argv);
enum : UINT { HELP_CONTEXT = 0x1, HELP_QUIT = 0x2, HELP_CONTENTS = 0x3, HELP_HELPONHELP = 0x4, HELP_FINDER = 0xB };

#include "mfc/afxsvc.h"
