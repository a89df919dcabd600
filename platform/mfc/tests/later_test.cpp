// The classes other windows fill out: one test each for their state and widget.
#include "mfc/afxext.h"
#include "mfc/afxtest.h"

namespace {

class Frame : public CMDIFrameWnd {
public:
    // Holds each command id in the order the map delivers it, so a test can check which choices
    // ran and that refused ones never arrived.
    std::vector<UINT> commands;
    bool lockSave = false;
    void OnCommandRange(UINT id) { commands.push_back(id); }
    // Runs as a popup opens, before any choice is made, so greying item 102 here overrides an
    // earlier EnableMenuItem from code while lockSave is set.
    void OnInitMenuPopup(CMenu *popup, UINT, BOOL) {
        if (lockSave) popup->EnableMenuItem(102, MF_GRAYED);
    }
    DECLARE_MESSAGE_MAP()
};
// Every command id from 100 to 300 reaches OnCommandRange, so the menu ids 101 and 102 and the
// accelerator id 150 are all recorded in commands.
BEGIN_MESSAGE_MAP(Frame, CMDIFrameWnd)
ON_COMMAND_RANGE(100, 300, OnCommandRange)
ON_WM_INITMENUPOPUP()
END_MESSAGE_MAP()

class Later : public afxtest::DriverTest {
protected:
    // Each test gets a newly created, visible frame; ASSERT_TRUE ends the test at once if creation
    // fails, since every test below needs the frame's window.
    void SetUp() override { ASSERT_TRUE(frame.Create(nullptr, "Qem", WS_OVERLAPPEDWINDOW | WS_VISIBLE)); }
    Frame frame;
};

// Builds a menu in code and checks that a greyed item can't be chosen, that enabling it by command
// id reaches into the popup, and that the frame's own greying at open time wins.
TEST_F(Later, MenuCommandsRespectTheirState) {
    CMenu bar, file;
    bar.CreateMenu();
    file.CreatePopupMenu();
    file.AppendMenu(MF_STRING, 101, "&Open");
    file.AppendMenu(MF_SEPARATOR);
    file.AppendMenu(MF_STRING | MF_GRAYED, 102, "&Save");
    // The popup is passed as a CMenu pointer cast to the item id; GetSubMenu(0) must give back
    // that same object, as the next check expects.
    bar.AppendMenu(MF_POPUP, reinterpret_cast<UINT_PTR>(&file), "&File");
    frame.SetMenu(&bar);
    EXPECT_EQ(bar.GetSubMenu(0), &file);
    EXPECT_EQ(file.GetMenuItemCount(), 3u);
    // Position 1 is the separator, whose id is 0.
    EXPECT_EQ(file.GetMenuItemID(1), 0u);
    // ChooseMenuCommand answers whether the choice was carried out: 101 is enabled, while 102 was
    // appended greyed and is refused.
    EXPECT_TRUE(frame.ChooseMenuCommand(101));
    EXPECT_FALSE(frame.ChooseMenuCommand(102));
    // Addressed through the bar by command id, so the lookup also searches the File popup where
    // 102 lives.
    bar.EnableMenuItem(102, MF_ENABLED);
    bar.CheckMenuItem(101, MF_CHECKED);
    EXPECT_EQ(bar.GetMenuState(101, MF_BYCOMMAND) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
    EXPECT_TRUE(frame.ChooseMenuCommand(102));
    frame.lockSave = true; // the frame greys the item as the menu opens
    // Refused even though code enabled 102 at the line above, because OnInitMenuPopup greys it
    // again as the menu opens.
    EXPECT_FALSE(frame.ChooseMenuCommand(102));
    // Delivers pending messages before the log is compared; only the two accepted choices, 101 and
    // 102, may appear, once each.
    drv.pump();
    EXPECT_EQ(frame.commands, (std::vector<UINT>{101, 102}));
}

// Translates key messages through a table made in code and checks that a key missing a modifier
// the table needs is not turned into a command.
TEST_F(Later, AcceleratorsTurnKeysIntoCommands) {
    // F1 alone maps to 150; 'O' maps to 101 only with Control held.
    const ACCEL keys[] = {{FVIRTKEY, VK_F1, 150}, {FVIRTKEY | FCONTROL, 'O', 101}};
    HACCEL table = CreateAcceleratorTable(keys, 2);
    // Fields are window, message, key code, lParam 1, time 0 and point, as in a real key-down
    // message.
    MSG f1{frame.m_hWnd, WM_KEYDOWN, VK_F1, 1, 0, {0, 0}};
    MSG plainO{frame.m_hWnd, WM_KEYDOWN, 'O', 1, 0, {0, 0}};
    // The return value 1 means the key was translated; command 150 is then already in commands
    // without a pump, as the check at the next but one line shows.
    EXPECT_EQ(TranslateAccelerator(frame.m_hWnd, table, &f1), 1);
    EXPECT_EQ(TranslateAccelerator(frame.m_hWnd, table, &plainO), 0); // needs Control
    EXPECT_EQ(frame.commands, (std::vector<UINT>{150}));
    // The table is destroyed only after both translations are done.
    DestroyAcceleratorTable(table);
}

// Checks which MDI child the frame reports as active as children are created, activated and
// destroyed.
TEST_F(Later, MdiChildrenFollowTheActiveOne) {
    auto *a = new CMDIChildWnd;
    auto *b = new CMDIChildWnd;
    ASSERT_TRUE(a->Create(nullptr, "Hardware", WS_VISIBLE, CRect(0, 0, 100, 80), &frame));
    ASSERT_TRUE(b->Create(nullptr, "Channels", WS_VISIBLE, CRect(10, 10, 110, 90), &frame));
    // The child created last becomes the active one.
    EXPECT_EQ(frame.MDIGetActive(), b);
    a->MDIActivate();
    EXPECT_EQ(frame.MDIGetActive(), a);
    EXPECT_EQ(a->GetMDIFrame(), &frame);
    // A child frame deletes itself with its window.
    a->DestroyWindow();
    // With a gone, the remaining child b is active again; once b goes too the frame reports
    // nullptr.
    EXPECT_EQ(frame.MDIGetActive(), b);
    b->DestroyWindow();
    EXPECT_EQ(frame.MDIGetActive(), nullptr);
}

// Sets three panes with ids 0, 201 and 202; CommandToIndex maps an id to its position, e.g. 202 to
// 2.
TEST_F(Later, StatusBarPanesHoldTheirTexts) {
    CStatusBar status;
    ASSERT_TRUE(status.Create(&frame));
    const UINT panes[] = {0, 201, 202};
    ASSERT_TRUE(status.SetIndicators(panes, 3));
    EXPECT_EQ(status.GetCount(), 3);
    EXPECT_EQ(status.CommandToIndex(202), 2);
    EXPECT_TRUE(status.SetPaneText(1, "Modified"));
    // Index 3 is past the last of the three panes, so the text is refused.
    EXPECT_FALSE(status.SetPaneText(3, "none"));
    EXPECT_EQ(status.GetPaneText(1).str(), "Modified");
}

// Gives a toolbar buttons 110 and 120 around a separator with id 0, then posts mouse messages to
// check which press-and-release pairs send a command.
TEST_F(Later, ToolbarButtonsSendTheirCommands) {
    CToolBar bar;
    ASSERT_TRUE(bar.Create(&frame));
    const UINT ids[] = {110, 0, 120};
    ASSERT_TRUE(bar.SetButtons(ids, 3));
    EXPECT_EQ(bar.GetCount(), 3);
    EXPECT_EQ(bar.GetItemID(2), 120u);
    // Returns the centre of item's rectangle packed into an LPARAM, as the mouse messages carry
    // their point.
    const auto middle = [&](int item) {
        RECT r;
        bar.GetItemRect(item, &r);
        return MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    };
    // A button acts only when the mouse button goes down and comes up on it.
    struct Case {
        const char *name;
        int down, up; // items; -1: no press
        std::vector<UINT> commands;
    } const cases[] = {
        {"pressed and released on a button", 2, 2, {120}},
        {"pressed on one, released on another", 0, 2, {}},
        {"released without a press", -1, 2, {}},
        {"pressed and released on the separator", 1, 1, {}},
    };
    // Each case runs on an emptied log; the down message is posted only when the case has a press,
    // the up message always, and the pump delivers both before the check.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        frame.commands.clear();
        if (c.down >= 0) PostMessage(bar.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, middle(c.down));
        PostMessage(bar.m_hWnd, WM_LBUTTONUP, 0, middle(c.up));
        drv.pump();
        EXPECT_EQ(frame.commands, c.commands);
    }
}

// Covers column insertion order, item text by row and column, selection search and deletion on a
// report list.
TEST_F(Later, ReportListHoldsColumnsItemsAndSelection) {
    CListCtrl list;
    ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, 300, 200), &frame, 500));
    list.InsertColumn(0, "ID", LVCFMT_LEFT, 80);
    list.InsertColumn(1, "Units", LVCFMT_LEFT, 60);
    // Inserted at 1, "Type" pushes "Units" to index 2, so column 1 is now 70 wide.
    list.InsertColumn(1, "Type", LVCFMT_LEFT, 70);
    EXPECT_EQ(list.GetHeaderCtrl()->GetItemCount(), 3);
    EXPECT_EQ(list.GetColumnWidth(1), 70);
    list.InsertItem(0, "TC1");
    list.InsertItem(1, "BR2");
    list.SetItemText(1, 2, "mV/V");
    // Row 5 does not exist with only two rows, so the text is refused.
    EXPECT_FALSE(list.SetItemText(5, 0, "x"));
    EXPECT_EQ(list.GetItemText(1, 2).str(), "mV/V");
    list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    // A start of -1 searches from the first row; starting from 1, the search begins after it and
    // finds nothing, giving -1.
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 1);
    EXPECT_EQ(list.GetNextItem(1, LVNI_SELECTED), -1);
    EXPECT_TRUE(list.DeleteItem(0));
    EXPECT_EQ(list.GetItemCount(), 1);
    list.DestroyWindow();
}

// A drop-down combo with id 300 and a horizontal scroll bar with id 301 make up dialog template
// 9401.
const AfxDlgItem kItems[] = {{300, AfxCtl::ComboBox, CBS_DROPDOWNLIST, ""}, {301, AfxCtl::ScrollBar, SBS_HORZ, ""}};
const AfxDlgTemplate kDialog[] = {{9401, "Later", 0, 0, nullptr, 0, kItems, 2}};

// Counts every WM_COMMAND the dialog receives and logs every horizontal scroll code; only
// SB_LINERIGHT moves the bar, by one position, so other codes are recorded but leave the bar where
// it is.
class Watcher : public CDialog {
public:
    Watcher() : CDialog(9401) {}
    int notices = 0;
    std::vector<UINT> scrolls;
    BOOL OnCommand(WPARAM w, LPARAM l) override {
        ++notices;
        return CDialog::OnCommand(w, l);
    }
    void OnHScroll(UINT code, UINT, CScrollBar *bar) {
        scrolls.push_back(code);
        if (code == SB_LINERIGHT) bar->SetScrollPos(bar->GetScrollPos() + 1);
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(Watcher, CDialog)
ON_WM_HSCROLL()
END_MESSAGE_MAP()

TEST_F(Later, ComboAndScrollBarKeepTheirValuesQuietly) {
    // The template has to be registered before Create can find id 9401.
    AfxRegisterTemplates(kDialog, 1);
    Watcher dlg;
    ASSERT_TRUE(dlg.Create(9401));
    auto *combo = static_cast<CComboBox *>(dlg.GetDlgItem(300));
    combo->AddString("Stand Alone");
    combo->AddString("Master");
    EXPECT_EQ(combo->SetCurSel(1), 1);
    EXPECT_EQ(combo->GetCurSel(), 1);
    char text[32];
    // The return value is the copied text's length: "Stand Alone" has 11 characters.
    EXPECT_EQ(combo->GetLBText(0, text), 11);
    EXPECT_STREQ(text, "Stand Alone");
    // Index 7 is past the two strings, so the selection is refused with CB_ERR.
    EXPECT_EQ(combo->SetCurSel(7), CB_ERR);
    auto *bar = static_cast<CScrollBar *>(dlg.GetDlgItem(301));
    bar->SetScrollRange(0, 50);
    bar->SetScrollPos(20);
    EXPECT_EQ(bar->GetScrollPos(), 20);
    // Changes made by code send the dialog no command notices and no scroll messages.
    EXPECT_EQ(dlg.notices, 0);
    EXPECT_TRUE(dlg.scrolls.empty());
    // The user's clicks ask the dialog to scroll; it moves the bar.
    RECT rc;
    bar->GetClientRect(&rc);
    // The first click lands 2 pixels from the right end, giving SB_LINERIGHT; the second, at a
    // fifth of the width, lies left of the thumb (20 of 0 to 50, about 40% across), giving
    // SB_PAGELEFT; each is followed by SB_ENDSCROLL.
    PostMessage(bar->m_hWnd, WM_LBUTTONDOWN, 0, MAKELPARAM(rc.right - 2, rc.bottom / 2));
    PostMessage(bar->m_hWnd, WM_LBUTTONDOWN, 0, MAKELPARAM(rc.right / 5, rc.bottom / 2));
    drv.pump();
    EXPECT_EQ(dlg.scrolls, (std::vector<UINT>{SB_LINERIGHT, SB_ENDSCROLL, SB_PAGELEFT, SB_ENDSCROLL}));
    // 20 plus the one line step is 21; the page step was only logged.
    EXPECT_EQ(bar->GetScrollPos(), 21);
    dlg.DestroyWindow();
}

TEST_F(Later, HelpIsRecordedAndProgramsStartByArgumentVector) {
    // The help file does not exist, so the call fails, yet it is still recorded with its context
    // number as data.
    EXPECT_FALSE(WinHelp(frame.m_hWnd, "/nonexistent/QemMS.hlp", HELP_CONTEXT, 4100));
    ASSERT_FALSE(AfxHelpCalls().empty());
    EXPECT_EQ(AfxHelpCalls().back().data, 4100u);
    // The program is started from an argument vector: the second argument arrives as a single
    // element, semicolon and all, as the check on drv.programs shows; 1 reports a start.
    EXPECT_EQ(AfxStartProgram({"notepad", "a file; rm -rf /"}), 1);
    ASSERT_EQ(drv.programs.size(), 1u);
    EXPECT_EQ(drv.programs[0][1], "a file; rm -rf /");
    // An empty vector starts nothing and yields -1.
    EXPECT_EQ(AfxStartProgram({}), -1);
}

} // namespace
