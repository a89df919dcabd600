// A main frame as the desktop program builds one: menus from its tables, the recent
// files submenu rebuilt as it opens, accelerators, a toolbar with tips and prompts, a
// status bar of fixed and stretching panes, MDI children.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>

#include <algorithm>
#include <cstring>
#include <functional>
#include <tuple>

#include "mfc/afxres.h"
#include "mfc/afxtest.h"
#include "test_images.h"

namespace {

// kNew to kExit and kIdenView fall in the range kNew to 33047 handled by OnCommandRange; kNext and
// kToggleMax lie outside it and have their own handlers; recent file ids start at kRecent1.
enum : UINT {
    kNew = 33001,
    kOpen = 33002,
    kExit = 33006,
    kRecent1 = 33051,
    kNext = 33048,
    kToggleMax = 33050,
    kIdenView = 33036,
    kPane0 = 10001,
    kPane1 = 10002,
};

// Id 801 and the idle message both hold "AFX_", the placeholder the status bar and the frame
// refuse. In a command's string the part before \n is the status prompt and the part after it the
// tool tip, so kNext, with no \n, has no tip.
const AfxStringRes kStrings[] = {
    {801, "AFX_"},
    {AFX_IDS_IDLEMESSAGE, "AFX_"},
    {kNew, "Create a new test setup\nNew Setup"},
    {kOpen, "Open and load an existing test setup file\nOpen Setup"},
    {kNext, "Activate next MDI child window"},
    {kRecent1, "Open this Qem setup file"},
    {kPane0, "192.168.100.100"},
};
// The recent files popup starts with one "NoName" item, whose id lets OnInitMenuPopup recognise
// the popup.
const AfxMenuItem kRecent[] = {{MF_STRING, kRecent1, "NoName"}};
// Five items; position 4, the last, is the recent files popup that the frame greys while there are
// no recent files.
const AfxMenuItem kFile[] = {
    {MF_STRING, kNew, "&New Setup\tCtrl+N"},
    {MF_STRING, kOpen, "&Open Setup...\tCtrl+O"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING, kExit, "E&xit"},
    {MF_POPUP, 0, "&Recent Setup Files", AFX_RES_TABLE(kRecent)},
};
const AfxMenuItem kView[] = {
    {MF_STRING, ID_VIEW_TOOLBAR, "T&oolbar"},
    {MF_STRING, ID_VIEW_STATUS_BAR, "&Status Bar"},
    {MF_STRING, kIdenView, "Test &ID / Network Setup"},
};
const AfxMenuItem kWindow[] = {
    {MF_STRING, ID_WINDOW_CASCADE, "&Cascade"},
    {MF_STRING, ID_WINDOW_TILE_HORZ, "&Tile"},
    {MF_STRING, kNext, "&Next Window\tF5"},
    {MF_STRING, kToggleMax, "Toggle &Maximized\tF7"},
};
const AfxMenuItem kBar[] = {
    {MF_POPUP, 0, "&File", AFX_RES_TABLE(kFile)},
    {MF_POPUP, 0, "&View", AFX_RES_TABLE(kView)},
    {MF_POPUP, 0, "&Window", AFX_RES_TABLE(kWindow)},
};
// Menu, accelerators and the frame's image all share id 801, the id LoadFrame is given; toolbar
// 700 lists its button ids with 0 as a separator, giving four items with kNext at index 3.
const AfxMenuRes kMenus[] = {{801, AFX_RES_TABLE(kBar)}};
const ACCEL kKeys[] = {
    {FVIRTKEY | FCONTROL, 'N', kNew},
    {FVIRTKEY | FCONTROL, 'O', kOpen},
    {FVIRTKEY, VK_F5, kNext},
    {FVIRTKEY, VK_F7, kToggleMax},
};
const AfxAccelRes kAccels[] = {{801, AFX_RES_TABLE(kKeys)}};
const UINT kTools[] = {kNew, kOpen, 0, kNext};
const AfxToolBarRes kToolBars[] = {{700, 16, 15, AFX_RES_TABLE(kTools)}};
const AfxImageRes kImages[] = {{700, AFX_RES_TABLE(toolbar_700_png)}, {801, AFX_RES_TABLE(icon_701_png)}};
const AfxResources kProgram{"frame test", AFX_RES_TABLE(kStrings), AFX_RES_TABLE(kMenus), AFX_RES_TABLE(kAccels),
                            AFX_RES_TABLE(kToolBars), AFX_RES_TABLE(kImages)};

// A status bar that refuses the placeholder text, as the program's does.
class StatBar : public CStatusBar {
public:
    // Swallows the placeholder: returns TRUE without storing it, so the pane keeps its previous
    // text; a null or any other text goes to Default.
    LRESULT OnSetText(WPARAM, LPARAM text) {
        if (text != 0 && std::strcmp(reinterpret_cast<const char *>(text), "AFX_") == 0) return TRUE;
        return Default();
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(StatBar, CStatusBar)
ON_MESSAGE(WM_SETTEXT, OnSetText)
END_MESSAGE_MAP()

class MainFrame : public CMDIFrameWnd {
public:
    // Entries read "open <first item id>" per popup opened, "command <id>" per command and "recent
    // <name>" for the second recent file.
    std::vector<std::string> trace;
    // Decides what the recent files popup lists and whether File's last item is greyed.
    std::vector<std::string> recentFiles;
    StatBar status;
    CToolBar tools;

    // Returning -1 makes LoadFrame fail. Docking must be enabled on the bar and on the frame
    // before DockControlBar. The panes are 100 and 60 wide fixed, with a stretching third.
    // Automatic enabling is turned off so items keep the states code gives them.
    int OnCreate(LPCREATESTRUCT cs) {
        if (CMDIFrameWnd::OnCreate(cs) == -1) return -1;
        if (!tools.CreateEx(this, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY) ||
            !tools.LoadToolBar(700))
            return -1;
        tools.EnableDocking(CBRS_ALIGN_ANY);
        EnableDocking(CBRS_ALIGN_ANY);
        DockControlBar(&tools);
        const UINT panes[] = {kPane0, kPane1, ID_SEPARATOR};
        if (!status.Create(this) || !status.SetIndicators(panes, 3)) return -1;
        status.SetPaneInfo(0, kPane0, SBPS_NORMAL, 100);
        status.SetPaneInfo(1, kPane1, SBPS_NORMAL, 60);
        status.SetPaneInfo(2, ID_SEPARATOR, SBPS_STRETCH, 200);
        m_bAutoMenuEnable = FALSE;
        return 0;
    }
    // Same refusal of the placeholder, here for the frame's title.
    LRESULT OnSetText(WPARAM, LPARAM text) {
        if (text != 0 && std::strcmp(reinterpret_cast<const char *>(text), "AFX_") == 0) return TRUE;
        return Default();
    }
    // The base handler runs first; each popup is logged by the id of its first item, which is also
    // how File (kNew first) and the recent popup (kRecent1 first) are recognised.
    void OnInitMenuPopup(CMenu *popup, UINT index, BOOL sys) {
        CMDIFrameWnd::OnInitMenuPopup(popup, index, sys);
        trace.push_back(std::string("open ").append(std::to_string(popup->GetMenuItemID(0))));
        // File has five items, so last is 4, the recent files popup, greyed by position exactly
        // while recentFiles is empty.
        const int last = static_cast<int>(popup->GetMenuItemCount()) - 1;
        if (popup->GetMenuItemID(0) == kNew)
            popup->EnableMenuItem(static_cast<UINT>(last), MF_BYPOSITION | (recentFiles.empty() ? MF_GRAYED : MF_ENABLED));
        // Rebuilt on every opening: all items removed, then "NoName" alone, or "&<n> <path>" with
        // id kRecent1 plus n minus 1. Files {"a.qem", "b.qem"} give "&1 a.qem" with 33051 and "&2
        // b.qem" with 33052, and the first id stays kRecent1.
        if (popup->GetMenuItemID(0) == kRecent1) {
            while (popup->GetMenuItemCount() > 0)
                popup->DeleteMenu(0, MF_BYPOSITION);
            if (recentFiles.empty()) popup->AppendMenu(MF_STRING, kRecent1, "NoName");
            for (size_t i = 0; i < recentFiles.size(); ++i)
                popup->AppendMenu(MF_STRING, kRecent1 + i,
                                  std::string("&").append(std::to_string(i + 1)).append(" ").append(recentFiles[i]).c_str());
        }
    }
    // A close with no menu clears the prompt in the stretching pane.
    void OnMenuSelect(UINT item, UINT flags, HMENU menu) {
        CMDIFrameWnd::OnMenuSelect(item, flags, menu);
        if (flags == AFX_MENU_CLOSED && menu == nullptr) status.SetPaneText(2, "");
    }
    // Logs every command in both ranges; for the second recent file only, reads the item's text
    // and drops its first three characters, so "&2 b.qem" gives "b.qem".
    void OnCommandRange(UINT id) {
        trace.push_back(std::string("command ").append(std::to_string(id)));
        if (id == kRecent1 + 1) {
            CString text;
            GetMenu()->GetMenuString(id, text, MF_BYCOMMAND);
            trace.push_back(std::string("recent ").append(text.Mid(3).str()));
        }
    }
    // Posts rather than sends WM_MDINEXT; with no active child, F5 does nothing.
    void OnNext() {
        if (MDIGetActive() != nullptr) ::PostMessage(m_hWndMDIClient, WM_MDINEXT, 0, 0);
    }
    // Maximises the active child, or restores it when it is maximised; a minimised child, or no
    // child, is left alone.
    void OnToggleMax() {
        BOOL maximized = FALSE;
        CMDIChildWnd *child = MDIGetActive(&maximized);
        if (child == nullptr || child->IsIconic()) return;
        if (maximized) MDIRestore(child);
        else MDIMaximize(child);
    }
    DECLARE_MESSAGE_MAP()
};
// kExit is routed to OnClose, so choosing Exit closes the frame.
BEGIN_MESSAGE_MAP(MainFrame, CMDIFrameWnd)
ON_WM_CREATE()
ON_MESSAGE(WM_SETTEXT, OnSetText)
ON_WM_INITMENUPOPUP()
ON_WM_MENUSELECT()
ON_COMMAND(kNext, OnNext)
ON_COMMAND(kExit, OnClose)
ON_COMMAND(kToggleMax, OnToggleMax)
ON_COMMAND_RANGE(kNew, 33047, OnCommandRange)
ON_COMMAND_RANGE(kRecent1, 33055, OnCommandRange)
END_MESSAGE_MAP()

// An item window: it keeps a minimum size.
class ItemFrame : public CMDIChildWnd {
public:
    // The base values are filled in first, and then the minimum track size is raised to 300 by
    // 200.
    void OnGetMinMaxInfo(MINMAXINFO *info) {
        CMDIChildWnd::OnGetMinMaxInfo(info);
        info->ptMinTrackSize = POINT{300, 200};
    }
    std::vector<std::pair<int, int>> sizes;
    // Logs the client size from every WM_SIZE, newest last.
    void OnSize(UINT type, int cx, int cy) {
        CMDIChildWnd::OnSize(type, cx, cy);
        sizes.emplace_back(cx, cy);
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(ItemFrame, CMDIChildWnd)
ON_WM_GETMINMAXINFO()
ON_WM_SIZE()
END_MESSAGE_MAP()

enum { IDD_ASK = 9401 };
// A dialog with only an OK button, used as the modal window in the last test.
const AfxDlgItem kAskItems[] = {{IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON, "OK"}};
const AfxDlgTemplate kAsk[] = {{IDD_ASK, "Ask", 0, 0, nullptr, 0, AFX_RES_TABLE(kAskItems)}};

class Frame : public afxtest::DriverTest {
protected:
    // Makes the registered resources current before LoadFrame reads menu 801, accelerators 801 and
    // toolbar 700 from them; the frame is allocated with new and shown maximised.
    void SetUp() override {
        AfxSetResourceHandle(AfxRegisterResources(kProgram));
        frame = new MainFrame;
        ASSERT_TRUE(frame->LoadFrame(801, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE));
        frame->ShowWindow(SW_SHOWMAXIMIZED);
        frame->UpdateWindow();
        hwnd = frame->m_hWnd;
    }
    // The Exit test already destroys the frame, so DestroyWindow runs only while the window still
    // exists; the resource handle is reset for the next test.
    void TearDown() override {
        if (IsWindow(hwnd)) frame->DestroyWindow(); // the frame deletes itself
        AfxSetResourceHandle(nullptr);
        DriverTest::TearDown();
    }
    // Creates a 320 by 240 child of the frame; EXPECT_TRUE is used because the helper returns a
    // value, which ASSERT_TRUE can't do.
    ItemFrame *child(const char *title) {
        auto *c = new ItemFrame;
        EXPECT_TRUE(c->Create(nullptr, title, WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW, CRect(0, 0, 320, 240), frame));
        return c;
    }
    MainFrame *frame = nullptr;
    HWND hwnd = nullptr;
};

// Chooses items by their text path, with or without the ampersands, and checks the result and the
// trace: the popup opens, and its init runs, before any command.
TEST_F(Frame, MenuChoicesOpenTheirPopupsFirstAndGreyedItemsDoNothing) {
    struct Case {
        std::vector<std::string> path;
        bool ran;
        std::vector<std::string> trace;
    };
    // Without recent files the Recent popup is greyed, so only File's opening is logged; "Nothing"
    // names no item at all.
    const Case cases[] = {
        {{"&File", "&Open Setup..."}, true, {"open 33001", "command 33002"}},
        {{"File", "New Setup"}, true, {"open 33001", "command 33001"}},
        // The submenu of no recent files is greyed and does not open.
        {{"&File", "&Recent Setup Files", "NoName"}, false, {"open 33001"}},
        {{"&File", "Nothing"}, false, {"open 33001"}},
        {{"&View", "Test &ID / Network Setup"}, true, {"open 59392", "command 33036"}},
    };
    for (const Case &c : cases) {
        frame->trace.clear();
        EXPECT_EQ(drv.chooseMenu(frame->m_hWnd, c.path), c.ran) << c.path.back();
        EXPECT_EQ(frame->trace, c.trace) << c.path.back();
    }
    // Greyed by the program: the accelerator sends nothing either.
    frame->GetMenu()->EnableMenuItem(kOpen, MF_GRAYED);
    frame->trace.clear();
    // Choosing by id is refused once the item is greyed, and Ctrl+O opens File's popup but sends
    // no command, giving two "open" entries and nothing else.
    EXPECT_FALSE(drv.chooseMenu(frame->m_hWnd, kOpen));
    drv.key(frame->m_hWnd, 'O', FCONTROL);
    EXPECT_EQ(frame->trace, (std::vector<std::string>{"open 33001", "open 33001"}));
    // The item stays greyed, since OnInitMenuPopup touches only File's last item.
    EXPECT_EQ(drv.menuState(frame->m_hWnd, kOpen) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
}

// With automatic enabling on, an item that no handler takes is greyed as its popup opens, while
// kOpen, handled by the range, and Cascade, handled by the frame, stay enabled.
TEST_F(Frame, AutomaticEnablingGreysWhatNobodyHandles) {
    CMenu *file = frame->GetMenu()->GetSubMenu(0);
    // Put in before Exit, with id 40000, which lies outside every range in the message map.
    file->InsertMenu(kExit, MF_BYCOMMAND | MF_STRING, 40000, "Nobody's");
    frame->m_bAutoMenuEnable = TRUE;
    EXPECT_FALSE(drv.chooseMenu(frame->m_hWnd, {"&File", "Nobody's"}));
    EXPECT_EQ(drv.menuState(frame->m_hWnd, 40000) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
    EXPECT_EQ(drv.menuState(frame->m_hWnd, kOpen) & MF_GRAYED, 0u);
    drv.chooseMenu(frame->m_hWnd, {"&Window"});
    EXPECT_EQ(drv.menuState(frame->m_hWnd, ID_WINDOW_CASCADE) & MF_GRAYED, 0u);
    // Switched off, the items keep the state the program gives them.
    frame->m_bAutoMenuEnable = FALSE;
    file->EnableMenuItem(40000, MF_ENABLED);
    frame->trace.clear();
    // With automatic enabling off, the item enabled by code can be chosen even though nothing
    // handles it.
    EXPECT_TRUE(drv.chooseMenu(frame->m_hWnd, {"&File", "Nobody's"}));
}

// Each case reloads menu 801 first, so every edit starts from the five items in start.
TEST_F(Frame, MenusAreEditedByCommandOrByPosition) {
    CMenu *file = frame->GetMenu()->GetSubMenu(0);
    struct Case {
        const char *what;
        std::function<BOOL()> edit;
        BOOL result;
        std::vector<std::string> items;
    };
    const std::vector<std::string> start{"&New Setup\tCtrl+N", "&Open Setup...\tCtrl+O", "", "E&xit",
                                         "&Recent Setup Files"};
    const Case cases[] = {
        {"delete by command", [&] { return file->DeleteMenu(kOpen, MF_BYCOMMAND); }, TRUE,
         {"&New Setup\tCtrl+N", "", "E&xit", "&Recent Setup Files"}},
        {"delete by position", [&] { return file->DeleteMenu(2, MF_BYPOSITION); }, TRUE,
         {"&New Setup\tCtrl+N", "&Open Setup...\tCtrl+O", "E&xit", "&Recent Setup Files"}},
        {"delete past the end", [&] { return file->DeleteMenu(9, MF_BYPOSITION); }, FALSE, start},
        {"remove a popup", [&] { return file->RemoveMenu(4, MF_BYPOSITION); }, TRUE,
         {"&New Setup\tCtrl+N", "&Open Setup...\tCtrl+O", "", "E&xit"}},
        {"delete from the bar by command", [&] { return frame->GetMenu()->DeleteMenu(kExit, MF_BYCOMMAND); }, TRUE,
         {"&New Setup\tCtrl+N", "&Open Setup...\tCtrl+O", "", "&Recent Setup Files"}},
    };
    for (const Case &c : cases) {
        frame->GetMenu()->LoadMenu(801);
        file = frame->GetMenu()->GetSubMenu(0);
        // Taken before the edit, so the remove case can show that the popup taken out still
        // answers.
        CMenu *recent = file->GetSubMenu(4);
        EXPECT_EQ(c.edit(), c.result) << c.what;
        EXPECT_EQ(drv.menuItems(frame->m_hWnd, {"&File"}), c.items) << c.what;
        // A removed popup stays good to use.
        EXPECT_EQ(recent->GetMenuItemID(0), kRecent1) << c.what;
    }
    frame->GetMenu()->LoadMenu(801);
    file = frame->GetMenu()->GetSubMenu(0);
    char text[8];
    // The 8-byte buffer takes 7 characters and the terminator, so "&Open Setup..." is cut to
    // "&Open S" and 7 is returned.
    EXPECT_EQ(file->GetMenuString(1, text, sizeof text, MF_BYPOSITION), 7);
    EXPECT_STREQ(text, "&Open S");
    CString whole;
    // The length counts the ampersand: "E&xit" is 5.
    EXPECT_EQ(file->GetMenuString(kExit, whole, MF_BYCOMMAND), 5);
    EXPECT_EQ(whole.str(), "E&xit");
    // An unknown id copies nothing and returns 0.
    EXPECT_EQ(file->GetMenuString(12345, whole, MF_BYCOMMAND), 0);
    // EnableMenuItem and CheckMenuItem answer the state before the change: Exit was enabled, then
    // greyed, and New unchecked; position 99 does not exist and yields -1.
    EXPECT_EQ(file->EnableMenuItem(3, MF_BYPOSITION | MF_GRAYED), static_cast<UINT>(MF_ENABLED));
    EXPECT_EQ(file->EnableMenuItem(kExit, MF_ENABLED), static_cast<UINT>(MF_GRAYED));
    EXPECT_EQ(file->CheckMenuItem(0, MF_BYPOSITION | MF_CHECKED), static_cast<UINT>(MF_UNCHECKED));
    EXPECT_EQ(drv.menuState(frame->m_hWnd, kNew) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
    EXPECT_EQ(file->EnableMenuItem(99, MF_BYPOSITION | MF_GRAYED), static_cast<UINT>(-1));
}

// The recent popup is rebuilt from recentFiles each time it is initialised, and File's last item
// is greyed exactly while the list is empty.
TEST_F(Frame, RecentFilesAreRebuiltAsTheirMenuOpens) {
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {{}, {"NoName"}},
        {{"C:\\setups\\a.qem", "b.qem"}, {"&1 C:\\setups\\a.qem", "&2 b.qem"}},
        {{"c.qem"}, {"&1 c.qem"}},
    };
    CMenu *file = frame->GetMenu()->GetSubMenu(0);
    for (const Case &c : cases) {
        frame->recentFiles = c.files;
        // As the popup opens (whether its item may be chosen or not), it is rebuilt.
        frame->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(file->GetSubMenu(4)), MAKELPARAM(4, 0));
        // The popup is listed as rebuilt, with "NoName" for no files and numbered paths otherwise.
        EXPECT_EQ(drv.menuItems(frame->m_hWnd, {"&File", "&Recent Setup Files"}), c.items);
        // Initialising File itself sets the greying of its item at position 4.
        frame->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(file), 0);
        EXPECT_EQ(file->GetMenuState(4, MF_BYPOSITION) & MF_GRAYED, c.files.empty() ? MF_GRAYED : 0u);
    }
    frame->recentFiles = {"a.qem", "b.qem"};
    frame->trace.clear();
    // Choosing the second file opens File, then the recent popup, sends 33052, and the handler
    // reads the name back from the rebuilt item.
    EXPECT_TRUE(drv.chooseMenu(frame->m_hWnd, {"&File", "&Recent Setup Files", "&2 b.qem"}));
    EXPECT_EQ(frame->trace, (std::vector<std::string>{"open 33001", "open 33051", "command 33052", "recent b.qem"}));
}

// An accelerator fires only with exactly its modifiers: Ctrl+Shift+N matches no entry, and plain N
// matches nothing.
TEST_F(Frame, AcceleratorsNeedTheirModifiers) {
    struct Case {
        UINT vk;
        BYTE mods;
        std::vector<std::string> trace;
    };
    const Case cases[] = {
        {'N', FCONTROL, {"open 33001", "command 33001"}},
        {'N', 0, {}},
        {'N', FCONTROL | FSHIFT, {}},
        {'O', FCONTROL, {"open 33001", "command 33002"}},
    };
    for (const Case &c : cases) {
        frame->trace.clear();
        drv.key(frame->m_hWnd, c.vk, c.mods);
        EXPECT_EQ(frame->trace, c.trace) << c.vk << " " << int(c.mods);
    }
    // Keys typed in a child window reach the frame's table too.
    ItemFrame *a = child("Hardware");
    frame->trace.clear();
    // A key typed in a child window goes through the frame's table too, and Control is released
    // again afterwards.
    drv.key(a->m_hWnd, 'N', FCONTROL);
    EXPECT_EQ(frame->trace, (std::vector<std::string>{"open 33001", "command 33001"}));
    EXPECT_EQ(GetKeyState(VK_CONTROL), 0);
}

TEST_F(Frame, NextWindowAndToggleMaximisedFollowTheActiveChild) {
    // With no child this F5 has nothing to act on, since OnNext posts only while a child is
    // active.
    drv.key(frame->m_hWnd, VK_F5, 0); // no child: nothing happens
    ItemFrame *a = child("A");
    ItemFrame *b = child("B");
    ItemFrame *c = child("C");
    ASSERT_EQ(frame->MDIGetActive(), c);
    // Starting from c, the newest, F5 moves to b, a, c, b in turn.
    const std::vector<CMDIChildWnd *> order{b, a, c, b};
    for (CMDIChildWnd *want : order) {
        drv.key(frame->m_hWnd, VK_F5, 0);
        EXPECT_EQ(frame->MDIGetActive(), want);
    }
    BOOL maximized = TRUE;
    frame->MDIGetActive(&maximized);
    // MDIGetActive writes FALSE into maximized, overwriting its TRUE start value.
    EXPECT_FALSE(maximized);
    drv.key(frame->m_hWnd, VK_F7, 0);
    EXPECT_TRUE(b->IsZoomed());
    frame->MDIGetActive(&maximized);
    EXPECT_TRUE(maximized);
    // The next child takes the maximised state over.
    drv.key(frame->m_hWnd, VK_F5, 0);
    // A maximised child passes the maximised state on to the next child F5 activates.
    EXPECT_EQ(frame->MDIGetActive(), a);
    EXPECT_TRUE(a->IsZoomed());
    EXPECT_FALSE(b->IsZoomed());
    drv.key(frame->m_hWnd, VK_F7, 0);
    EXPECT_FALSE(a->IsZoomed());
    // A minimised child stays as it is.
    a->ShowWindow(SW_MINIMIZE);
    EXPECT_TRUE(a->IsIconic());
    drv.key(frame->m_hWnd, VK_F7, 0);
    EXPECT_TRUE(a->IsIconic());
    EXPECT_FALSE(a->IsZoomed());
    // Closing the active child activates the next one.
    drv.close(a->m_hWnd);
    // Closing the active a activates c, leaving two children.
    EXPECT_EQ(frame->MDIGetActive(), c);
    EXPECT_EQ(frame->children.size(), 2u);
}

// A child the user brings forward (a click in it puts the focus into one of its controls)
// is the active one for the Window menu's check and for the commands that act on the
// active child.
TEST_F(Frame, AChildTheUserWorksInIsTheActiveOne) {
    // A focus put into a child's control makes that child the active one, for the Window menu's
    // check mark and for F7.
    ItemFrame *a = child("A");
    ItemFrame *b = child("B");
    ItemFrame *c = child("C");
    CEdit inA, inB;
    ASSERT_TRUE(inA.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP, CRect(0, 0, 80, 20), a, 4201));
    ASSERT_TRUE(inB.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP, CRect(0, 0, 80, 20), b, 4202));
    ASSERT_EQ(frame->MDIGetActive(), c);
    // The program's window has the input, as it has while the user works in it.
    QApplication::setActiveWindow(static_cast<QWidget *>(frame->GetWidget()));
    // Builds the letters of the checked Window menu entries; entry i maps to letter 'A' + i, so
    // the children's titles are the expected letters.
    const auto checked = [&] {
        std::string on;
        for (UINT i = 0; i < 3; ++i)
            if ((drv.menuState(hwnd, AFX_IDM_FIRST_MDICHILD + i) & MF_CHECKED) != 0) on += static_cast<char>('A' + i);
        return on;
    };
    for (const auto &[control, want, name] :
         {std::tuple{&inA, a, "A"}, std::tuple{&inB, b, "B"}, std::tuple{&inA, a, "A"}}) {
        SCOPED_TRACE(name);
        drv.focus(control->m_hWnd);
        EXPECT_EQ(frame->MDIGetActive(), want);
        // Opening only the popup chooses nothing, so the result is false while the check marks are
        // refreshed.
        EXPECT_FALSE(drv.chooseMenu(hwnd, {"&Window"}));
        EXPECT_EQ(checked(), name);
    }
    // F7 acts on a, the child focused last.
    drv.key(hwnd, VK_F7, 0);
    EXPECT_TRUE(a->IsZoomed());
    EXPECT_FALSE(c->IsZoomed());
    inA.DestroyWindow();
    inB.DestroyWindow();
}

// GetParentFrame goes from a control to its child frame and on to the main frame, which has none
// above it.
TEST_F(Frame, WindowsFindTheirFramesAndMenus) {
    ItemFrame *a = child("A");
    ItemFrame *b = child("B");
    CWnd list;
    ASSERT_TRUE(list.Create(nullptr, "", WS_CHILD | WS_VISIBLE, CRect(0, 0, 50, 50), a, 4207));
    EXPECT_EQ(list.GetParentFrame(), a);
    EXPECT_EQ(a->GetParentFrame(), frame);
    EXPECT_EQ(frame->GetParentFrame(), nullptr);
    // An item window checks its view command through the main window.
    CWnd *main = frame;
    // CheckMenuItem answers the state before, unchecked; the menu then shows the item checked.
    EXPECT_EQ(main->GetMenu()->CheckMenuItem(kIdenView, MF_CHECKED), static_cast<UINT>(MF_UNCHECKED));
    EXPECT_EQ(drv.menuState(frame->m_hWnd, kIdenView) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
    // A control in a child window has no menu of its own.
    EXPECT_EQ(list.GetMenu(), nullptr);
    EXPECT_EQ(frame->MDIGetActive(), b);
    a->BringWindowToTop();
    EXPECT_EQ(frame->MDIGetActive(), a);
    list.DestroyWindow();
}

// Sizes are raised to the 300 by 200 minimum from OnGetMinMaxInfo: 100 by 100 becomes 300 by 200,
// and 350 by 50 becomes 350 by 200.
TEST_F(Frame, ChildrenKeepTheirMinimumSize) {
    ItemFrame *a = child("Hardware");
    struct Case {
        int cx, cy, wantX, wantY;
    };
    const Case cases[] = {{500, 400, 500, 400}, {100, 100, 300, 200}, {350, 50, 350, 200}};
    for (const Case &c : cases) {
        drv.resize(a->m_hWnd, c.cx, c.cy);
        RECT r;
        a->GetWindowRect(&r);
        EXPECT_EQ(r.right - r.left, c.wantX) << c.cx;
        EXPECT_EQ(r.bottom - r.top, c.wantY) << c.cy;
        // The child hears of its client size, inside its frame.
        RECT client;
        a->GetClientRect(&client);
        ASSERT_FALSE(a->sizes.empty());
        // The last WM_SIZE carries the client size, which is narrower than the window because of
        // the frame's border.
        EXPECT_EQ(a->sizes.back(), std::make_pair(static_cast<int>(client.right), static_cast<int>(client.bottom)));
        EXPECT_LT(client.right, c.wantX);
    }
    // Enlarging without moving, as the item windows do at creation.
    a->SetWindowPos(nullptr, 0, 0, 600, 450, SWP_NOMOVE | SWP_NOZORDER);
    RECT r;
    a->GetWindowRect(&r);
    EXPECT_EQ(r.right - r.left, 600);
}

// Hovering a button shows the part of its string after \n as the tip and the part before it as the
// prompt in pane 2.
TEST_F(Frame, ToolbarTipsPromptsAndClicks) {
    const HWND bar = frame->tools.m_hWnd;
    const HWND status = frame->status.m_hWnd;
    struct Case {
        UINT hover;
        const char *tip;
        const char *prompt;
    };
    // Leaving the bar puts the "AFX_" idle text, which StatBar swallows, so the last prompt stays.
    const Case cases[] = {
        {kOpen, "Open Setup", "Open and load an existing test setup file"},
        {kNext, "", "Activate next MDI child window"},
        {kNew, "New Setup", "Create a new test setup"},
        // Leaving the bar shows the idle text, which the status bar refuses.
        {0, "", "Create a new test setup"},
    };
    for (const Case &c : cases) {
        drv.hoverTool(bar, c.hover);
        EXPECT_EQ(drv.toolTip(bar), c.tip) << c.hover;
        EXPECT_EQ(drv.paneText(status, 2), c.prompt) << c.hover;
    }
    frame->trace.clear();
    // A toolbar click sends the command directly, with no popup opened first.
    drv.clickTool(bar, kOpen);
    EXPECT_EQ(frame->trace, (std::vector<std::string>{"command 33002"}));
    EXPECT_EQ(frame->tools.GetCount(), 4);
    EXPECT_EQ(frame->tools.CommandToIndex(kNext), 3);
    // Menu prompts show while an item is highlighted and go when the menu closes.
    frame->SendMessage(WM_MENUSELECT, MAKEWPARAM(kNew, 0), reinterpret_cast<LPARAM>(frame->GetMenu()->GetSafeHmenu()));
    // Highlighting New shows its prompt; choosing from View then closes the menu, which clears the
    // pane, and hides the toolbar.
    EXPECT_EQ(drv.paneText(status, 2), "Create a new test setup");
    drv.chooseMenu(frame->m_hWnd, {"&View", "T&oolbar"});
    EXPECT_EQ(drv.paneText(status, 2), "");
    EXPECT_FALSE(frame->tools.IsWindowVisible());
    drv.chooseMenu(frame->m_hWnd, {"&View"});
    EXPECT_EQ(drv.menuState(frame->m_hWnd, ID_VIEW_TOOLBAR) & MF_CHECKED, 0u);
    EXPECT_EQ(drv.menuState(frame->m_hWnd, ID_VIEW_STATUS_BAR) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
}

// The fixed panes keep the widths set in OnCreate, and the stretching pane takes most of what is
// left and shrinks with the frame.
TEST_F(Frame, StatusPanesHaveTheirWidthsAndTheLastStretches) {
    const HWND status = frame->status.m_hWnd;
    const auto widths = [&] {
        std::vector<int> w;
        for (int i = 0; i < 3; ++i) {
            const RECT r = drv.paneRect(status, i);
            w.push_back(r.right - r.left);
        }
        return w;
    };
    RECT bar;
    frame->status.GetClientRect(&bar);
    std::vector<int> w = widths();
    EXPECT_EQ(w[0], 100);
    EXPECT_EQ(w[1], 60);
    EXPECT_GT(w[2], bar.right - 100 - 60 - 20);
    EXPECT_LE(drv.paneRect(status, 1).right, drv.paneRect(status, 2).left);
    // A narrower frame narrows only the stretching pane.
    frame->ShowWindow(SW_RESTORE);
    frame->MoveWindow(0, 0, 500, 400);
    frame->RecalcLayout();
    const std::vector<int> narrow = widths();
    EXPECT_EQ(narrow[0], 100);
    EXPECT_EQ(narrow[1], 60);
    EXPECT_LT(narrow[2], w[2]);
    UINT id, style;
    int width;
    // GetPaneInfo answers the width given in SetPaneInfo, 200, not the width the pane is shown at.
    frame->status.GetPaneInfo(2, id, style, width);
    EXPECT_EQ(id, static_cast<UINT>(ID_SEPARATOR));
    EXPECT_EQ(style, SBPS_STRETCH);
    EXPECT_EQ(width, 200);
    EXPECT_EQ(frame->status.CommandToIndex(kPane1), 1);
    // The background colour message answers the colour before.
    EXPECT_EQ(static_cast<COLORREF>(frame->status.SendMessage(SB_SETBKCOLOR, 0, RGB(250, 160, 160))), CLR_DEFAULT);
    EXPECT_EQ(drv.paneColor(status, 0), RGB(250, 160, 160));
    EXPECT_EQ(static_cast<COLORREF>(frame->status.SendMessage(SB_SETBKCOLOR, 0, CLR_DEFAULT)), RGB(250, 160, 160));
    EXPECT_EQ(drv.paneColor(status, 0), GetSysColor(COLOR_BTNFACE));
    frame->status.SetPaneText(0, "10.0.0.1");
    EXPECT_EQ(drv.paneText(status, 0), "10.0.0.1");
}

// A modal dialog disables the frame, and the bar goes on showing progress: its texts keep
// the normal text colour on every background the program gives it.
TEST_F(Frame, StatusTextsStayReadableOnEveryColourWhileTheFrameIsDisabled) {
    // Compares the darkest text pixel of pane 0 while the frame is enabled and while it is
    // disabled, for each background colour.
    const HWND status = frame->status.m_hWnd;
    frame->status.SetPaneText(0, "MMMMMMMM");
    // Sums the three channels of each pixel inside pane 0, 2 pixels in from its edges, and keeps
    // the least; 765 (3 times 255) is the upper limit.
    const auto darkest = [&] {
        const AfxDriver::Image img = drv.shown(status);
        const RECT r = drv.paneRect(status, 0);
        int best = 255 * 3;
        for (int y = r.top + 2; y < r.bottom - 2; ++y)
            for (int x = r.left + 2; x < r.right - 2; ++x) {
                const uint32_t p = img.at(x, y);
                best = std::min(best, static_cast<int>(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)));
            }
        return best;
    };
    for (const COLORREF colour : {CLR_DEFAULT, RGB(250, 160, 160), RGB(250, 160, 80), RGB(160, 160, 250),
                                  RGB(160, 250, 160), RGB(250, 250, 160)}) {
        SCOPED_TRACE(colour);
        frame->status.SendMessage(SB_SETBKCOLOR, 0, colour);
        const int enabled = darkest();
        frame->EnableWindow(FALSE);
        const int disabled = darkest();
        frame->EnableWindow(TRUE);
        // Below 192 means the darkest pixel averages under 0x40 per channel, so the text stays
        // dark on every colour.
        EXPECT_LT(enabled, 3 * 0x40);
        EXPECT_EQ(disabled, enabled);
    }
}

// Exit closes the frame and its children and clears the application's main window pointer, so Run
// has nothing left to do and returns 0.
TEST_F(Frame, ExitClosesTheFrameAndItsChildren) {
    CWinApp app("Qem");
    app.m_pMainWnd = frame;
    ItemFrame *a = child("Hardware");
    const HWND ha = a->m_hWnd;
    EXPECT_TRUE(drv.chooseMenu(hwnd, {"&File", "E&xit"}));
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(IsWindow(ha));
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    // TearDown then finds no window and does not destroy the frame again.
    EXPECT_EQ(app.Run(), 0); // nothing left to run
}

// Drags the toolbar to a point 4 pixels inside each edge of the frame's client area and checks
// where it docks, its orientation, its place relative to the MDI client and status bar, and that
// its buttons still work.
TEST_F(Frame, TheToolbarMovesToTheEdgeItIsDraggedTo) {
    const HWND bar = frame->tools.m_hWnd;
    RECT area;
    frame->GetClientRect(&area);
    const LONG midX = area.right / 2, midY = area.bottom / 2;
    struct Case {
        POINT to;
        DWORD edge;
    };
    const Case cases[] = {
        {{4, midY}, CBRS_ALIGN_LEFT},
        {{area.right - 4, midY}, CBRS_ALIGN_RIGHT},
        {{midX, area.bottom - 4}, CBRS_ALIGN_BOTTOM},
        {{midX, 4}, CBRS_ALIGN_TOP},
    };
    for (const Case &c : cases) {
        drv.dragBar(bar, c.to);
        EXPECT_EQ(frame->tools.GetDockedEdge(), c.edge) << c.to.x << "," << c.to.y;
        frame->RecalcLayout();
        RECT tools, client, status;
        frame->tools.GetWindowRect(&tools);
        ::GetWindowRect(frame->m_hWndMDIClient, &client);
        frame->status.GetWindowRect(&status);
        const bool vertical = c.edge == CBRS_ALIGN_LEFT || c.edge == CBRS_ALIGN_RIGHT;
        // Docked left or right the bar stands taller than it is wide; docked at the top or bottom,
        // wider than tall.
        EXPECT_EQ(tools.bottom - tools.top > tools.right - tools.left, vertical) << c.edge;
        if (c.edge == CBRS_ALIGN_LEFT) {
            EXPECT_LE(tools.right, client.left);
        }
        if (c.edge == CBRS_ALIGN_RIGHT) {
            EXPECT_GE(tools.left, client.right);
        }
        if (c.edge == CBRS_ALIGN_BOTTOM) {
            EXPECT_GE(tools.top, client.bottom);
            EXPECT_LE(tools.bottom, status.top);
        }
        if (c.edge == CBRS_ALIGN_TOP) {
            EXPECT_LE(tools.bottom, client.top);
        }
        // Its buttons still work where it is.
        frame->trace.clear();
        drv.clickTool(bar, kOpen);
        EXPECT_EQ(frame->trace, (std::vector<std::string>{"command 33002"})) << c.edge;
    }
    // An edge the bar does not allow keeps it where it is.
    frame->tools.EnableDocking(CBRS_ALIGN_TOP | CBRS_ALIGN_BOTTOM);
    // With docking allowed only at the top and bottom, the left dock is refused, and a drag to the
    // left leaves the bar at the top, where the last case put it.
    EXPECT_FALSE(frame->DockControlBar(&frame->tools, AFX_IDW_DOCKBAR_LEFT));
    drv.dragBar(bar, POINT{4, midY});
    EXPECT_EQ(frame->tools.GetDockedEdge(), CBRS_ALIGN_TOP);
    EXPECT_TRUE(frame->DockControlBar(&frame->tools, AFX_IDW_DOCKBAR_BOTTOM));
    EXPECT_EQ(frame->tools.GetDockedEdge(), CBRS_ALIGN_BOTTOM);
}

// "AFX_" set after a real title is swallowed by the frame's OnSetText, so the real title stays.
TEST_F(Frame, ThePlaceholderTitleIsIgnored) {
    CString title;
    frame->GetWindowText(title);
    EXPECT_EQ(title.str(), "");
    frame->SetWindowText("Qem Vesk [No File]");
    frame->SetWindowText("AFX_");
    frame->GetWindowText(title);
    EXPECT_EQ(title.str(), "Qem Vesk [No File]");
    // The status bar's own text is its message pane's, the placeholder refused.
    frame->status.SetWindowText("Ready");
    frame->status.SetWindowText("AFX_");
    // The status bar's window text goes to pane 2, the stretching message pane, and the
    // placeholder is refused there too.
    EXPECT_EQ(drv.paneText(frame->status.m_hWnd, 2), "Ready");
}

// Checks system metrics, the top-to-bottom order of the maximised frame's bars and client, and
// that Tile and Cascade from the Window menu place two children.
TEST_F(Frame, FullScreenMetricsAndTheLayoutOfAMaximisedFrame) {
    EXPECT_GT(GetSystemMetrics(SM_CXFULLSCREEN), 0);
    EXPECT_GT(GetSystemMetrics(SM_CYFULLSCREEN), 0);
    EXPECT_LE(GetSystemMetrics(SM_CYFULLSCREEN), GetSystemMetrics(SM_CYSCREEN));
    EXPECT_GT(GetSystemMetrics(SM_CXFRAME), 0);
    EXPECT_GT(GetSystemMetrics(SM_CXMINTRACK), 0);
    EXPECT_TRUE(frame->IsZoomed());
    // Menu bar, toolbar, client and status bar lie top to bottom.
    RECT tools, client, status;
    frame->tools.GetWindowRect(&tools);
    ::GetWindowRect(frame->m_hWndMDIClient, &client);
    frame->status.GetWindowRect(&status);
    EXPECT_LE(tools.bottom, client.top);
    EXPECT_LE(client.bottom, status.top);
    // Cascade and tile come from the Window menu.
    ItemFrame *a = child("A");
    ItemFrame *b = child("B");
    const auto rectOf = [](CWnd *w) {
        RECT r;
        w->GetWindowRect(&r);
        return r;
    };
    EXPECT_TRUE(drv.chooseMenu(frame->m_hWnd, {"&Window", "&Tile"}));
    RECT ra = rectOf(a), rb = rectOf(b);
    // Apart means one rectangle lies wholly left of, right of, above or below the other.
    const bool apart = ra.right <= rb.left || rb.right <= ra.left || ra.bottom <= rb.top || rb.bottom <= ra.top;
    EXPECT_TRUE(apart) << ra.left << "," << ra.top << " " << rb.left << "," << rb.top;
    EXPECT_TRUE(drv.chooseMenu(frame->m_hWnd, {"&Window", "&Cascade"}));
    ra = rectOf(a);
    rb = rectOf(b);
    EXPECT_NE(ra.left, rb.left);
    EXPECT_NE(ra.top, rb.top);
    EXPECT_LT(std::abs(ra.left - rb.left), ra.right - ra.left); // they overlap, one step apart
}

// Tile's grid: the usual one while every child fits in it, else the one where they fit with
// the most room; when none fits, each child at its least size and the client scrolls.
TEST(TilePlan, TheGridKeepsEveryChildAtItsLeastSize) {
    // Makes n least sizes, all cx by cy.
    const auto same = [](int n, LONG cx, LONG cy) { return std::vector<SIZE>(static_cast<size_t>(n), SIZE{cx, cy}); };
    struct Case {
        const char *what;
        std::vector<SIZE> least;
        SIZE client;
        BOOL horizontal;
        int lines;
        bool leastSizes;
    };
    // For example, three 500 by 400 children in a 1600 by 500 client: one column needs 1200
    // height, two columns need two rows of 800, so only three side by side, 1500 wide, fit. Four
    // 900-wide children need 1800 for two columns, so one column is left.
    const Case cases[] = {
        {"small children: the usual two columns", same(5, 100, 100), {1600, 900}, TRUE, 2, false},
        {"too wide for two columns: one", same(4, 900, 200), {1600, 900}, TRUE, 1, false},
        {"too low for one or two columns: three", same(3, 500, 400), {1600, 500}, TRUE, 3, false},
        {"one wide child among narrow ones", {{1000, 200}, {300, 200}, {300, 200}}, {1600, 600}, TRUE, 1, false},
        {"rows when tiling vertically", same(4, 200, 900), {900, 1600}, FALSE, 1, false},
        {"none fits: three columns beside the scroll bar", same(6, 500, 400), {1600, 700}, TRUE, 3, true},
        {"none fits and the scroll bar leaves room for two", same(6, 500, 400), {1510, 700}, TRUE, 2, true},
        {"the item windows of a setup on a low screen", same(5, 958, 262), {1600, 700}, TRUE, 1, true},
        {"a child larger than the client", same(1, 2000, 1000), {1600, 900}, TRUE, 1, true},
        {"no children", {}, {1600, 900}, TRUE, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const AfxTilePlan plan = AfxPlanTile(c.least, c.client, c.horizontal, 16);
        EXPECT_EQ(plan.lines, c.lines);
        EXPECT_EQ(plan.leastSizes, c.leastSizes);
        ASSERT_EQ(plan.places.size(), c.least.size());
        for (size_t i = 0; i < plan.places.size(); ++i) {
            const RECT &r = plan.places[i];
            SCOPED_TRACE(testing::Message() << i << ": " << r.left << "," << r.top << "-" << r.right << "," << r.bottom);
            EXPECT_GE(r.left, 0);
            EXPECT_GE(r.top, 0);
            // With leastSizes each child gets exactly its least size and may reach past the
            // client; otherwise each gets at least its least size and stays inside the client.
            if (c.leastSizes) {
                EXPECT_EQ(r.right - r.left, c.least[i].cx);
                EXPECT_EQ(r.bottom - r.top, c.least[i].cy);
            } else {
                EXPECT_GE(r.right - r.left, c.least[i].cx);
                EXPECT_GE(r.bottom - r.top, c.least[i].cy);
                EXPECT_LE(r.right, c.client.cx);
                EXPECT_LE(r.bottom, c.client.cy);
            }
            // No two places may overlap, whichever plan was chosen.
            for (size_t k = 0; k < i; ++k) {
                const RECT &o = plan.places[k];
                EXPECT_TRUE(r.right <= o.left || o.right <= r.left || r.bottom <= o.top || o.bottom <= r.top)
                    << "overlaps " << k;
            }
        }
    }
}

// Tile and cascade never make a child smaller than it asks for: they fit the children into
// the client where they can, and the client scrolls to the rest; the frame keeps its size,
// a child keeps its least size for the user's sizing afterwards, and the Window menu lists
// the children (nine at most, the active one checked) and brings the one chosen forward.
TEST_F(Frame, TileAndCascadeKeepTheLeastSizesAndTheWindowMenuListsTheChildren) {
    // Tile and cascade with 1, 5 and 12 children must keep every child at least 300 by 200, keep
    // the frame's size, and scroll the client exactly when a child lies outside it.
    const auto rectOf = [](HWND w) {
        RECT r;
        ::GetWindowRect(w, &r);
        return r;
    };
    const auto inside = [](const RECT &in, const RECT &out) {
        return in.left >= out.left && in.top >= out.top && in.right <= out.right && in.bottom <= out.bottom;
    };
    // The MDI client's widget is a Qt scroll area whose bars show whether anything lies outside
    // the client.
    auto *area = qobject_cast<QAbstractScrollArea *>(static_cast<QWidget *>(CWnd::FromHandle(frame->m_hWndMDIClient)->GetWidget()));
    ASSERT_NE(area, nullptr);
    for (const int n : {1, 5, 12}) {
        SCOPED_TRACE(std::to_string(n) + " children");
        std::vector<ItemFrame *> kids;
        for (int i = 0; i < n; ++i)
            kids.push_back(child(("Window " + std::to_string(i + 1)).c_str()));
        const RECT frameBefore = rectOf(hwnd);
        for (const char *how : {"&Tile", "&Cascade"}) {
            SCOPED_TRACE(how);
            EXPECT_TRUE(drv.chooseMenu(hwnd, {"&Window", how}));
            drv.pump();
            const RECT client = rectOf(frame->m_hWndMDIClient);
            bool allInside = true;
            for (size_t i = 0; i < kids.size(); ++i) {
                const RECT r = rectOf(kids[i]->m_hWnd);
                EXPECT_GE(r.right - r.left, 300) << i;
                EXPECT_GE(r.bottom - r.top, 200) << i;
                allInside = allInside && inside(r, client);
                // Only Tile promises no overlaps; Cascade overlaps by design.
                if (std::string(how) != "&Tile") continue;
                for (size_t k = 0; k < i; ++k) {
                    const RECT o = rectOf(kids[k]->m_hWnd);
                    EXPECT_TRUE(r.right <= o.left || o.right <= r.left || r.bottom <= o.top || o.bottom <= r.top)
                        << i << " overlaps " << k;
                }
            }
            // What lies outside the client is reached by scrolling it.
            const bool scrolls = area->horizontalScrollBar()->maximum() > 0 || area->verticalScrollBar()->maximum() > 0;
            EXPECT_EQ(scrolls, !allInside) << client.right - client.left << "x" << client.bottom - client.top;
            if (n == 1) {
                EXPECT_TRUE(allInside);
            }
            // After scrolling to the far corner, tiling again puts the first child at the client's
            // corner and scrolls back to the top.
            if (n == 12 && std::string(how) == "&Tile") {
                EXPECT_FALSE(allInside); // twelve of them take more than the client
                // Scrolled to the end, tiled again: they start at the client's corner.
                area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
                area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
                EXPECT_TRUE(drv.chooseMenu(hwnd, {"&Window", how}));
                drv.pump();
                const RECT first = rectOf(kids[0]->m_hWnd);
                EXPECT_EQ(first.left, client.left);
                EXPECT_EQ(first.top, client.top);
                EXPECT_EQ(area->verticalScrollBar()->value(), 0);
            }
            const RECT frameAfter = rectOf(hwnd);
            EXPECT_EQ(frameAfter.right - frameAfter.left, frameBefore.right - frameBefore.left);
            EXPECT_EQ(frameAfter.bottom - frameAfter.top, frameBefore.bottom - frameBefore.top);
        }
        // The user cannot size a child below its least size after the arrangements either.
        kids[0]->MoveWindow(0, 0, 20, 20);
        // MoveWindow to 20 by 20 is raised to the 300 by 200 minimum.
        const RECT small = rectOf(kids[0]->m_hWnd);
        EXPECT_GE(small.right - small.left, 300);
        EXPECT_GE(small.bottom - small.top, 200);
        // The list as the menu opens: the newest child is the active one.
        EXPECT_FALSE(drv.chooseMenu(hwnd, {"&Window"}));
        std::vector<std::string> items = drv.menuItems(hwnd, {"&Window"});
        // Items 0 to 3 are the menu's own commands and item 4 the separator, so the children's
        // entries start at 5.
        std::vector<std::string> listed(items.begin() + 5, items.end());
        std::vector<std::string> want;
        // At most nine entries; with more than nine children, the ninth names the newest, active
        // child: for 12, entries 1 to 8 are Windows 1 to 8, "&9 Window 12" follows, then "&More
        // Windows...".
        for (int i = 0; i < std::min(n, 9); ++i)
            want.push_back("&" + std::to_string(i + 1) + " Window " + std::to_string(i + 1 == 9 && n > 9 ? n : i + 1));
        if (n > 9) want.push_back("&More Windows...");
        EXPECT_EQ(items[4], "");
        EXPECT_EQ(listed, want);
        // The newest child's entry, the last one listed, carries the check mark.
        const UINT last = AFX_IDM_FIRST_MDICHILD + static_cast<UINT>(std::min(n, 9) - 1);
        EXPECT_NE(drv.menuState(hwnd, last) & MF_CHECKED, 0u);
        // The first one chosen from the list comes forward.
        kids[0]->ShowWindow(SW_MINIMIZE);
        // Choosing the first entry restores the minimised child and makes it active.
        EXPECT_TRUE(drv.chooseMenu(hwnd, {"&Window", "&1 Window 1"}));
        EXPECT_EQ(frame->MDIGetActive(), kids[0]);
        EXPECT_FALSE(kids[0]->IsIconic());
        if (n > 9) {
            drv.onDialog(AFX_IDD_MDI_SELECT, [&](CDialog &d) {
                EXPECT_EQ(drv.items(GetDlgItem(d.m_hWnd, 100)).size(), static_cast<size_t>(n));
                drv.clickLine(GetDlgItem(d.m_hWnd, 100), 10);
                drv.click(d, IDOK);
            });
            EXPECT_TRUE(drv.chooseMenu(hwnd, {"&Window", "&More Windows..."}));
            EXPECT_EQ(frame->MDIGetActive(), kids[10]);
        }
        for (ItemFrame *k : kids)
            k->DestroyWindow();
    }
    // Without children the list goes with its separator.
    EXPECT_FALSE(drv.chooseMenu(hwnd, {"&Window"}));
    // Without children only the four commands remain.
    EXPECT_EQ(drv.menuItems(hwnd, {"&Window"}).size(), 4u);
}

// Drives the Qt menu bar's own signals and checks that they reach the frame as popup init, prompt,
// command and menu close.
TEST_F(Frame, TheBarsMenusTellTheFrameAsTheUserOpensThem) {
    auto *bar = static_cast<QWidget *>(frame->GetWidget())->findChild<QMenuBar *>();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->actions().size(), 3);
    EXPECT_EQ(bar->actions()[0]->text().toStdString(), "&File");
    QMenu *file = bar->actions()[0]->menu();
    ASSERT_NE(file, nullptr);
    frame->trace.clear();
    // Emitting aboutToShow is what runs OnInitMenuPopup, so the items below already show the
    // frame's changes.
    Q_EMIT file->aboutToShow();
    EXPECT_EQ(frame->trace, (std::vector<std::string>{"open 33001"}));
    // The popup shows the items as the frame left them: no recent files, greyed.
    const QList<QAction *> items = file->actions();
    ASSERT_EQ(items.size(), 5);
    EXPECT_TRUE(items[2]->isSeparator());
    // Item 4, the recent popup, is greyed because there are no recent files.
    EXPECT_FALSE(items[4]->isEnabled());
    EXPECT_TRUE(items[1]->isEnabled());
    // Highlighting shows the prompt; a choice is the command; closing clears the pane.
    Q_EMIT items[1]->hovered();
    // Hovering an item shows its prompt in pane 2.
    EXPECT_EQ(drv.paneText(frame->status.m_hWnd, 2), "Open and load an existing test setup file");
    items[1]->trigger();
    Q_EMIT file->aboutToHide();
    // After the choice and the close, the command is logged and the prompt pane is empty.
    drv.pump();
    EXPECT_EQ(frame->trace, (std::vector<std::string>{"open 33001", "command 33002"}));
    EXPECT_EQ(drv.paneText(frame->status.m_hWnd, 2), "");
}

// A modal dialog or a message box opened from an item window holds the whole frame: the
// menu bar and the other item windows take no input until it is gone.
// A frame the program had disabled itself stays disabled afterwards.
TEST_F(Frame, ADialogFromAnItemWindowHoldsTheWholeFrame) {
    // Opens a modal dialog or a message box from child a, with the frame enabled or disabled
    // beforehand, and tries the menu bar, a click and typing in child b while it is up.
    AfxRegisterTemplates(kAsk, 1);
    ItemFrame *a = child("A");
    ItemFrame *b = child("B");
    CEdit inB;
    ASSERT_TRUE(inB.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP, CRect(0, 0, 80, 20), b, 4202));
    auto *bar = static_cast<QWidget *>(frame->GetWidget())->findChild<QMenuBar *>();
    ASSERT_NE(bar, nullptr);
    bar->setVisible(true);
    // Presses and releases on the File entry of the menu bar, then hides the menu if it opened, so
    // the next try starts with it closed.
    const auto pressFile = [&] {
        const QPoint at = bar->actionGeometry(bar->actions()[0]).center();
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent e(type, QPointF(at), QPointF(bar->mapToGlobal(at)), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(bar, &e);
        }
        drv.pump();
        if (QMenu *open = bar->actions()[0]->menu(); open->isVisible()) open->hide();
    };
    // What tryTheFrame saw while the modal window was up.
    struct Seen {
        BOOL frameEnabled = TRUE;
        std::vector<std::string> trace;
        std::string typed;
        CMDIChildWnd *active = nullptr;
    };
    for (const bool box : {false, true})
        for (const bool enabledBefore : {true, false}) {
            SCOPED_TRACE(std::string(box ? "message box" : "dialog") + (enabledBefore ? ", enabled" : ", disabled"));
            // The frame's state before the modal window, which must come back once it closes; a is
            // made active so the modal window opens from the active child.
            frame->EnableWindow(enabledBefore);
            frame->MDIActivate(a);
            inB.SetWindowText("");
            frame->trace.clear();
            Seen seen;
            // Runs inside the modal window's callback, so everything it records is seen while the
            // modal window holds the frame.
            const auto tryTheFrame = [&] {
                seen.frameEnabled = frame->IsWindowEnabled();
                pressFile();
                drv.mouseClick(inB.m_hWnd);
                drv.type(inB.m_hWnd, "zz");
                seen.trace = frame->trace;
                seen.active = frame->MDIGetActive();
                CString t;
                inB.GetWindowText(t);
                seen.typed = t.str();
            };
            if (box) {
                drv.answerBox([&] {
                    tryTheFrame();
                    return IDOK;
                });
                EXPECT_EQ(::MessageBox(a->m_hWnd, "Sure?", "Qem", MB_OK), IDOK);
            } else {
                drv.onDialog(IDD_ASK, [&](CDialog &d) {
                    tryTheFrame();
                    drv.click(d, IDOK);
                });
                CDialog dlg(IDD_ASK, a);
                EXPECT_EQ(dlg.DoModal(), IDOK);
            }
            // While the modal window was up the frame was disabled, the menu logged nothing,
            // nothing was typed and a stayed active.
            EXPECT_FALSE(seen.frameEnabled);
            EXPECT_EQ(seen.trace, std::vector<std::string>{});
            EXPECT_EQ(seen.typed, "");
            EXPECT_EQ(seen.active, a);
            // The frame's enabled state comes back as it was before the modal window, and the
            // children stay enabled.
            EXPECT_EQ(frame->IsWindowEnabled(), enabledBefore ? TRUE : FALSE);
            EXPECT_TRUE(a->IsWindowEnabled());
            EXPECT_TRUE(b->IsWindowEnabled());
        }
    // Once nothing holds it, the frame takes its input again.
    frame->EnableWindow(TRUE);
    frame->trace.clear();
    pressFile();
    drv.type(inB.m_hWnd, "zz");
    // With nothing modal left, the menu press logs File's opening and the typing arrives.
    EXPECT_EQ(frame->trace, (std::vector<std::string>{"open 33001"}));
    CString t;
    inB.GetWindowText(t);
    EXPECT_EQ(t.str(), "zz");
    EXPECT_TRUE(drv.failures.empty());
    inB.DestroyWindow();
}

} // namespace
