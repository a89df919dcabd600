// Combo boxes, edits, buttons, statics, scroll bars and focus moves: what code does to
// them stays quiet, what the user does reaches the dialog in the order it expects.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QAbstractScrollArea>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "mfc/afxres.h"
#include "mfc/afxtest.h"
#include "test_images.h"

namespace {

// Template id for the test dialog; SetUp registers kTemplates before Create(IDD_CONTROLS), so the
// id must match the template's first field there.
enum { IDD_CONTROLS = 9501 };
// codeName picks its notification names by id range: 200 to 203 are combo boxes and 210 to 213 are
// edits. Any other id only ever names BN_CLICKED, so a new combo or edit must keep its id inside
// its group's range.
enum {
    IDC_LIST = 200,  // drop-down list
    IDC_EDIT = 201,  // drop-down with an edit
    IDC_SLIST = 202, // sorted drop-down list
    IDC_SEDIT = 203, // sorted drop-down with an edit
    IDC_TEXT = 210,
    IDC_CENTRED = 211,
    IDC_RIGHT = 212,
    IDC_DIGITS = 213,
    IDC_CHECK = 220,
    IDC_AUTOCHECK = 221,
    IDC_3STATE = 222,
    IDC_AUTO3STATE = 223,
    IDC_PICTURE = 230,
    IDC_NOTE = 231,
    IDC_ICON = 232,
    IDC_HBAR = 240,
    IDC_VBAR = 241,
};

// The order of these rows is the order of the dialog's children. The GetWindow checks expect
// IDC_LIST first, IDC_EDIT second and IDOK last, and the tab checks depend on which rows carry
// WS_TABSTOP.
const AfxDlgItem kItems[] = {
    {IDC_LIST, AfxCtl::ComboBox, CBS_DROPDOWNLIST | WS_TABSTOP, ""},
    {IDC_EDIT, AfxCtl::ComboBox, CBS_DROPDOWN | WS_TABSTOP, ""},
    {IDC_SLIST, AfxCtl::ComboBox, CBS_DROPDOWNLIST | CBS_SORT | WS_TABSTOP, ""},
    {IDC_SEDIT, AfxCtl::ComboBox, CBS_DROPDOWN | CBS_SORT | WS_TABSTOP, ""},
    {IDC_TEXT, AfxCtl::Edit, WS_TABSTOP, ""},
    {IDC_CENTRED, AfxCtl::Edit, ES_CENTER, ""},
    {IDC_RIGHT, AfxCtl::Edit, ES_RIGHT, ""},
    {IDC_DIGITS, AfxCtl::Edit, WS_TABSTOP, ""},
    {IDC_CHECK, AfxCtl::Button, BS_CHECKBOX, "Check"},
    {IDC_AUTOCHECK, AfxCtl::Button, BS_AUTOCHECKBOX, "Auto check"},
    {IDC_3STATE, AfxCtl::Button, BS_3STATE, "Three states"},
    {IDC_AUTO3STATE, AfxCtl::Button, BS_AUTO3STATE, "Auto three states"},
    {IDC_PICTURE, AfxCtl::Static, SS_BITMAP, "#815"},
    {IDC_NOTE, AfxCtl::Static, SS_LEFT, ""},
    {IDC_ICON, AfxCtl::Static, SS_ICON, "#701"},
    {IDC_HBAR, AfxCtl::ScrollBar, SBS_HORZ, ""},
    {IDC_VBAR, AfxCtl::ScrollBar, SBS_VERT, "", 180, 10, 10, 60},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK"},
};
// Image 701 is what the IDC_ICON row's "#701" names; the icon check reads its width and a pixel
// from this table once AfxSetResourceHandle has made these resources current.
const AfxImageRes kImages[] = {{701, AFX_RES_TABLE(icon_701_png)}};
// Only the image table is filled; every other table here is a null pointer with a count of 0.
const AfxResources kResources{"controls test", nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, AFX_RES_TABLE(kImages)};

// One template, whose item count is taken from the array's size, so adding a row to kItems needs
// no other change.
const AfxDlgTemplate kTemplates[] = {
    {IDD_CONTROLS, "Controls", 200, 0, nullptr, 0, kItems, sizeof kItems / sizeof kItems[0]},
};

// An edit that takes digits only: its own key handling, ahead of the edit's.
class DigitEdit : public CEdit {
protected:
    // Anything but '0' to '9' is dropped before the edit's own handler sees it, so typing "1a2"
    // leaves "12".
    void OnChar(UINT key, UINT repeat, UINT flags) {
        if (key >= '0' && key <= '9') CEdit::OnChar(key, repeat, flags);
    }
    DECLARE_MESSAGE_MAP()
};
// Routes WM_CHAR to DigitEdit::OnChar; this only takes effect once OnInitDialog has subclassed the
// IDC_DIGITS control.
BEGIN_MESSAGE_MAP(DigitEdit, CEdit)
ON_WM_CHAR()
END_MESSAGE_MAP()

const char *codeName(UINT id, UINT code) {
    // Combo ids 200 to 203 map CBN_ codes to short words; an unknown code becomes "?", so an
    // unexpected notice still shows up in a comparison.
    if (id >= IDC_LIST && id <= IDC_SEDIT) {
        switch (code) {
        case CBN_SELCHANGE: return "selchange";
        case CBN_SETFOCUS: return "setfocus";
        case CBN_KILLFOCUS: return "killfocus";
        case CBN_EDITCHANGE: return "editchange";
        case CBN_EDITUPDATE: return "editupdate";
        case CBN_DROPDOWN: return "dropdown";
        case CBN_CLOSEUP: return "closeup";
        case CBN_SELENDOK: return "selendok";
        default: return "?";
        }
    }
    // Edit ids 210 to 213 use the EN_ codes; the focus words match the combos' words, so focus
    // sequences from mixed controls read alike.
    if (id >= IDC_TEXT && id <= IDC_DIGITS) {
        switch (code) {
        case EN_CHANGE: return "change";
        case EN_UPDATE: return "update";
        case EN_SETFOCUS: return "setfocus";
        case EN_KILLFOCUS: return "killfocus";
        default: return "?";
        }
    }
    // Every other control, buttons and the code-made controls included, reports only a click by
    // name.
    return code == BN_CLICKED ? "clicked" : "?";
}

// Records each control notification and each scroll message it receives; the tests compare these
// records against expected sequences.
class Controls : public CDialog {
public:
    Controls() : CDialog(IDD_CONTROLS) {}
    // "<id> <notification>" of every control notification, in order.
    std::vector<std::string> events;
    // Pairs of (scroll code, position), in the order they arrive.
    std::vector<std::pair<UINT, UINT>> hscrolls, vscrolls;
    // Takes over the IDC_DIGITS edit of the template, so typed keys reach DigitEdit::OnChar first.
    DigitEdit digits;

    // Keeps the events whose text starts with "<id> " and strips that prefix; for example, "201
    // editchange" asked for with 201 yields "editchange". The trailing space keeps id 20 from
    // matching "200 ...".
    std::vector<std::string> of(int id) const {
        std::vector<std::string> out;
        const std::string prefix = std::to_string(id) + " ";
        for (const auto &e : events)
            if (e.rfind(prefix, 0) == 0) out.push_back(e.substr(prefix.size()));
        return out;
    }

protected:
    // The base call must come first because it creates the template's controls; SubclassDlgItem
    // needs the IDC_DIGITS window to exist already.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        digits.SubclassDlgItem(IDC_DIGITS, this);
        return TRUE;
    }
    // A zero lParam means no control sent the command, so only control notifications are logged.
    // The base call still runs, so IDOK keeps its default handling.
    BOOL OnCommand(WPARAM w, LPARAM l) override {
        if (l != 0) events.push_back(std::to_string(LOWORD(w)) + " " + codeName(LOWORD(w), HIWORD(w)));
        return CDialog::OnCommand(w, l);
    }
    // The position is only recorded, never applied: the bar's own position stays where code last
    // set it.
    void OnHScroll(UINT code, UINT pos, CScrollBar *) { hscrolls.emplace_back(code, pos); }
    void OnVScroll(UINT code, UINT pos, CScrollBar *) { vscrolls.emplace_back(code, pos); }
    DECLARE_MESSAGE_MAP()
};
// Sends the bars' WM_HSCROLL and WM_VSCROLL to the two handlers above; without these entries the
// scroll vectors would stay empty.
BEGIN_MESSAGE_MAP(Controls, CDialog)
ON_WM_HSCROLL()
ON_WM_VSCROLL()
END_MESSAGE_MAP()

class ControlsTest : public afxtest::DriverTest {
protected:
    // Templates and resources must be registered before Create, which looks up IDD_CONTROLS and
    // the "#701" icon. All four combos get the same three strings, deliberately added out of
    // order: sorted combos then hold alpha, Beta, Gamma. Pumping and clearing afterwards leaves
    // only later notices in events.
    void SetUp() override {
        AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
        AfxSetResourceHandle(AfxRegisterResources(kResources));
        ASSERT_TRUE(dlg.Create(IDD_CONTROLS));
        for (int id : {IDC_LIST, IDC_EDIT, IDC_SLIST, IDC_SEDIT})
            for (const char *t : {"Beta", "alpha", "Gamma"})
                combo(id)->AddString(t);
        drv.pump();
        dlg.events.clear();
    }
    // The dialog is destroyed before the base class tears down its driver.
    void TearDown() override {
        dlg.DestroyWindow();
        afxtest::DriverTest::TearDown();
    }
    // Raw handle of a template control, for driver calls and handle comparisons.
    HWND item(int id) { return GetDlgItem(dlg.m_hWnd, id); }
    void tabStopsKeepFieldsApart(CWnd *parent);
    // A static_cast with no check: only pass ids of combo boxes.
    CComboBox *combo(int id) { return static_cast<CComboBox *>(dlg.GetDlgItem(id)); }
    // Reads through the dialog, which is separate from the driver's own text query used alongside
    // it.
    std::string text(int id) {
        CString t;
        dlg.GetDlgItemText(id, t);
        return t.str();
    }
    Controls dlg;
};

TEST_F(ControlsTest, CombosTellOnlyWhatTheUserDoes) {
    using Act = std::function<void(AfxDriver &, CComboBox &)>;
    // text is expected both from the dialog and from the driver; sel is the expected current
    // index, with -1 meaning nothing chosen.
    struct Case {
        const char *name;
        int id;
        Act act;
        std::vector<std::string> events;
        const char *text;
        int sel;
    };
    const std::vector<std::string> none;
    // A user's pick produces this full sequence, even when the item was already chosen.
    const std::vector<std::string> picked{"dropdown", "selchange", "selendok", "closeup"};
    const std::vector<std::string> edited{"editupdate", "editchange"};
    // Worked examples: IDC_LIST keeps insertion order (Beta, alpha, Gamma), so index 1 is "alpha",
    // while in sorted IDC_SLIST index 1 is "Beta". In a drop list, code text "gamma" finds "Gamma"
    // at index 2, and "Zeta" matches no item and clears the box.
    const Case cases[] = {
        {"code selects", IDC_LIST, [](AfxDriver &, CComboBox &c) { c.SetCurSel(1); }, none, "alpha", 1},
        {"code selects in sorted order", IDC_SLIST, [](AfxDriver &, CComboBox &c) { c.SetCurSel(1); }, none, "Beta", 1},
        {"code puts text into the edit", IDC_EDIT, [](AfxDriver &, CComboBox &c) { c.SetWindowText("typed"); }, none,
         "typed", -1},
        {"code text picks a drop list's item", IDC_LIST, [](AfxDriver &, CComboBox &c) { c.SetWindowText("gamma"); },
         none, "Gamma", 2},
        {"code text that is no item", IDC_LIST, [](AfxDriver &, CComboBox &c) { c.SetWindowText("Zeta"); }, none, "",
         -1},
        {"pick from a drop list", IDC_LIST, [](AfxDriver &d, CComboBox &c) { d.pick(c.m_hWnd, 2); }, picked, "Gamma",
         2},
        {"pick from a sorted edit", IDC_SEDIT, [](AfxDriver &d, CComboBox &c) { d.pick(c.m_hWnd, 0); }, picked,
         "alpha", 0},
        {"pick of the item already chosen", IDC_EDIT,
         [](AfxDriver &d, CComboBox &c) {
             // The selection is already 1 before the pick, yet the pick must still report every
             // notice in "picked".
             c.SetCurSel(1);
             d.pick(c.m_hWnd, 1);
         },
         picked, "alpha", 1},
        {"arrow down", IDC_LIST,
         [](AfxDriver &d, CComboBox &c) {
             // From index 0 a down arrow moves to 1, so exactly one selchange is reported.
             c.SetCurSel(0);
             d.key(c.m_hWnd, VK_DOWN);
         },
         {"selchange"}, "alpha", 1},
        {"arrow down at the last item", IDC_LIST,
         [](AfxDriver &d, CComboBox &c) {
             // At the last index there is nowhere to move, so no notice is sent and the selection
             // stays at 2.
             c.SetCurSel(2);
             d.key(c.m_hWnd, VK_DOWN);
         },
         none, "Gamma", 2},
        {"arrow up in an edit", IDC_SEDIT,
         [](AfxDriver &d, CComboBox &c) {
             // Sorted order is alpha, Beta, Gamma, so moving up from 2 reaches "Beta" at 1.
             c.SetCurSel(2);
             d.key(c.m_hWnd, VK_UP);
         },
         {"selchange"}, "Beta", 1},
        {"a letter in a drop list", IDC_SLIST, [](AfxDriver &d, CComboBox &c) { d.type(c.m_hWnd, "g"); },
         {"selchange"}, "Gamma", 2},
        {"typing in the edit", IDC_EDIT, [](AfxDriver &d, CComboBox &c) { d.type(c.m_hWnd, "ga"); },
         {"editupdate", "editchange", "editupdate", "editchange"}, "ga", -1},
        {"typing over a chosen item leaves no selection", IDC_SEDIT,
         [](AfxDriver &d, CComboBox &c) {
             // The pick's four notices come first; typing then replaces the text, which leaves no
             // item selected.
             d.pick(c.m_hWnd, 1);
             d.type(c.m_hWnd, "x");
         },
         {"dropdown", "selchange", "selendok", "closeup", "editupdate", "editchange"}, "x", -1},
        {"typing stops at the limit", IDC_EDIT,
         [](AfxDriver &d, CComboBox &c) {
             // With a limit of 3, the fourth character of "abcd" is refused, so only three
             // update/change pairs arrive.
             c.LimitText(3);
             d.type(c.m_hWnd, "abcd");
         },
         {"editupdate", "editchange", "editupdate", "editchange", "editupdate", "editchange"}, "abc", -1},
        {"backspace", IDC_EDIT,
         [](AfxDriver &d, CComboBox &c) {
             c.SetWindowText("ab");
             d.key(c.m_hWnd, VK_BACK);
         },
         edited, "a", -1},
        {"deleting the chosen item", IDC_LIST,
         [](AfxDriver &, CComboBox &c) {
             // Deleting the chosen item leaves no selection and an empty text.
             c.SetCurSel(1);
             c.DeleteString(1);
         },
         none, "", -1},
        {"deleting an item before the chosen one", IDC_LIST,
         [](AfxDriver &, CComboBox &c) {
             // Deleting an item above the selection shifts the selection from 2 down to 1 while
             // keeping "Gamma".
             c.SetCurSel(2);
             c.DeleteString(0);
         },
         none, "Gamma", 1},
        {"emptying clears the edit", IDC_EDIT,
         [](AfxDriver &, CComboBox &c) {
             // ResetContent clears the edit as well as the list, so the text expected here is "".
             c.SetCurSel(0);
             c.ResetContent();
         },
         none, "", -1},
        {"a disabled combo ignores a pick", IDC_LIST,
         [](AfxDriver &d, CComboBox &c) {
             // A message is posted straight to the disabled combo and the queue is pumped; the
             // combo must change nothing and send no notice.
             c.EnableWindow(FALSE);
             PostMessage(c.m_hWnd, 0xBB01, 1, 0);
             d.pump();
         },
         none, "", -1},
    };
    // All cases share one dialog and one combo set, so the reset at the end of the loop must
    // restore the SetUp state.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dlg.events.clear();
        CComboBox *box = combo(c.id);
        // The focus is in the combo already, so that only the action's notices count.
        drv.focus(box->m_hWnd);
        dlg.events.clear();
        c.act(drv, *box);
        // Notices, dialog text, driver text and current index are all checked, so a mismatch shows
        // which view of the combo disagrees.
        EXPECT_EQ(dlg.of(c.id), c.events);
        EXPECT_EQ(text(c.id), c.text);
        EXPECT_EQ(drv.text(box->m_hWnd), c.text);
        EXPECT_EQ(box->GetCurSel(), c.sel);
        // Back to the first state for the next case.
        box->EnableWindow(TRUE);
        // A limit of 0 lifts the limit set in the "typing stops at the limit" case, and re-adding
        // the strings restores the order and indices the next case relies on.
        box->LimitText(0);
        box->ResetContent();
        for (const char *t : {"Beta", "alpha", "Gamma"})
            box->AddString(t);
    }
    // Counted over the whole run: across all these cases the driver must have beeped exactly once.
    EXPECT_EQ(drv.beeps, 1);
}

// Items start as alpha, Beta, Gamma. "beta two" sorts in at 2, between Beta and Gamma, because the
// comparison ignores case.
TEST_F(ControlsTest, ComboListsSortFindAndKeepData) {
    CComboBox *sorted = combo(IDC_SLIST);
    EXPECT_EQ(drv.items(sorted->m_hWnd), (std::vector<std::string>{"alpha", "Beta", "Gamma"}));
    EXPECT_EQ(sorted->AddString("beta two"), 2);
    // Inserting keeps the place given, sorted or not.
    EXPECT_EQ(sorted->InsertString(0, "zulu"), 0);
    // Index -1 appends at the end (5), while an index past the count (9) fails with CB_ERR.
    EXPECT_EQ(sorted->InsertString(-1, "last"), 5);
    EXPECT_EQ(sorted->InsertString(9, "far"), CB_ERR);
    EXPECT_EQ(drv.items(sorted->m_hWnd),
              (std::vector<std::string>{"zulu", "alpha", "Beta", "beta two", "Gamma", "last"}));
    // Exact search ignores case: "BETA" finds "Beta" at 2.
    EXPECT_EQ(sorted->FindStringExact(-1, "BETA"), 2);
    EXPECT_EQ(sorted->FindStringExact(2, "beta"), 2); // the search wraps round
    // An exact search does not match a mere prefix, so "bet" is not found.
    EXPECT_EQ(sorted->FindStringExact(-1, "bet"), CB_ERR);
    // A prefix search starts after index 2, so "bet" finds "beta two" at 3 rather than "Beta" at
    // 2.
    EXPECT_EQ(sorted->FindString(2, "bet"), 3);
    EXPECT_EQ(sorted->SelectString(-1, "gam"), 4);
    // A failed SelectString leaves the earlier selection in place, as the next check shows.
    EXPECT_EQ(sorted->SelectString(-1, "none"), CB_ERR);
    EXPECT_EQ(sorted->GetCurSel(), 4);
    // A successful SetItemData returns 0, and GetItemData on a missing index returns CB_ERR
    // converted to DWORD_PTR.
    EXPECT_EQ(sorted->SetItemData(3, 0xBEEF), 0);
    EXPECT_EQ(sorted->GetItemData(3), 0xBEEFu);
    EXPECT_EQ(sorted->GetItemData(9), static_cast<DWORD_PTR>(CB_ERR));
    CString t;
    sorted->GetLBText(3, t);
    EXPECT_EQ(t.str(), "beta two");
    EXPECT_EQ(sorted->GetLBTextLen(3), 8);
    // DeleteString returns the number of items left (6 minus 1 gives 5), and the selection at 4
    // shifts to 3.
    EXPECT_EQ(sorted->DeleteString(0), 5);
    EXPECT_EQ(sorted->GetCurSel(), 3);
    EXPECT_EQ(drv.selection(sorted->m_hWnd), (std::vector<int>{3}));
    // A drop list has no edit to limit.
    EXPECT_FALSE(combo(IDC_LIST)->LimitText(4));
    // None of these calls from code may notify the dialog.
    EXPECT_TRUE(dlg.events.empty());
}

TEST_F(ControlsTest, EditsTellUpdateBeforeChangeAndTakeTheirOwnKeys) {
    // Two typed characters give two update/change pairs, and SetDlgItemText adds a third pair.
    // Unlike combos, edits report text set by code too, always with update before change.
    drv.type(item(IDC_TEXT), "ab");
    dlg.SetDlgItemText(IDC_TEXT, "set");
    EXPECT_EQ(dlg.of(IDC_TEXT), (std::vector<std::string>{"update", "change", "update", "change", "update", "change"}));
    drv.type(item(IDC_DIGITS), "1a2");
    EXPECT_EQ(text(IDC_DIGITS), "12");
    // ES_CENTER and ES_RIGHT show up as the alignment of the underlying line edit.
    auto *centred = static_cast<QLineEdit *>(dlg.GetDlgItem(IDC_CENTRED)->GetWidget());
    auto *right = static_cast<QLineEdit *>(dlg.GetDlgItem(IDC_RIGHT)->GetWidget());
    EXPECT_TRUE(centred->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(right->alignment() & Qt::AlignRight);
}

// Three clicks per box; afterClicks is the check state read after each click.
TEST_F(ControlsTest, CheckBoxesKeepTheirThreeStates) {
    struct Case {
        int id;
        std::vector<int> afterClicks;
    };
    const Case cases[] = {
        // A plain box only tells of the click; its owner sets it.
        {IDC_CHECK, {0, 0, 0}},
        {IDC_3STATE, {0, 0, 0}},
        {IDC_AUTOCHECK, {1, 0, 1}},
        {IDC_AUTO3STATE, {1, 2, 0}},
    };
    // events is cleared for each box, so the three-click check counts only that box's notices.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        dlg.events.clear();
        std::vector<int> seen;
        for (size_t i = 0; i < c.afterClicks.size(); ++i) {
            drv.click(dlg, c.id);
            seen.push_back(drv.check(item(c.id)));
        }
        EXPECT_EQ(seen, c.afterClicks);
        EXPECT_EQ(dlg.of(c.id), (std::vector<std::string>(3, "clicked")));
    }
    // Grey is shown as such, and set from code it tells nobody.
    dlg.events.clear();
    // The indeterminate state set from code must show as Qt's partial state and read back
    // unchanged, with no notice sent.
    dlg.CheckDlgButton(IDC_3STATE, BST_INDETERMINATE);
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_3STATE), static_cast<UINT>(BST_INDETERMINATE));
    auto *box = static_cast<QCheckBox *>(dlg.GetDlgItem(IDC_3STATE)->GetWidget());
    EXPECT_EQ(box->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(::SendMessage(item(IDC_3STATE), BM_GETCHECK, 0, 0), BST_INDETERMINATE);
    ::SendMessage(item(IDC_3STATE), BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(box->checkState(), Qt::Checked);
    EXPECT_TRUE(dlg.events.empty());
}

TEST_F(ControlsTest, StaticsShowTheirOwnCopyOfABitmapAndSeveralLines) {
    auto *picture = static_cast<CStatic *>(dlg.GetDlgItem(IDC_PICTURE));
    // Heap-allocated so that it can be deleted once handed over, which proves the static draws
    // from its own copy.
    auto *bitmap = new CBitmap;
    {
        // The scope ends the memory DC after the old bitmap is selected back, so the bitmap is no
        // longer selected into it when SetBitmap gets it.
        CDC mem;
        mem.CreateCompatibleDC(nullptr);
        // A 12 by 8 bitmap, all red, with the bottom-right quarter from (6, 4) painted blue.
        ASSERT_TRUE(bitmap->CreateCompatibleBitmap(&mem, 12, 8));
        CBitmap *old = mem.SelectObject(bitmap);
        CRect all(0, 0, 12, 8), corner(6, 4, 12, 8);
        mem.FillSolidRect(&all, RGB(255, 0, 0));
        mem.FillSolidRect(&corner, RGB(0, 0, 255));
        mem.SelectObject(old);
    }
    // SetBitmap returns the previous bitmap, and this static held none.
    EXPECT_EQ(picture->SetBitmap(bitmap), nullptr);
    EXPECT_EQ(picture->GetBitmap(), bitmap);
    delete bitmap; // the static keeps what it shows
    CRect rc;
    picture->GetClientRect(&rc);
    // The client area takes the bitmap's own 12 by 8 size.
    EXPECT_EQ(rc.Width(), 12);
    EXPECT_EQ(rc.Height(), 8);
    // (1, 1) lies in the red part and (10, 6) in the blue corner; both read as opaque ARGB.
    EXPECT_EQ(AfxPixel(picture->m_hWnd, 1, 1), 0xFFFF0000u);
    EXPECT_EQ(AfxPixel(picture->m_hWnd, 10, 6), 0xFF0000FFu);
    // The template's text names the image; it is not shown as a text.
    EXPECT_EQ(static_cast<QLabel *>(picture->GetWidget())->text().toStdString(), "");

    // An icon named by the template comes from the current resources, at its own size.
    CRect icon;
    // The icon keeps its own width of 32, whatever size the template row gives it.
    dlg.GetDlgItem(IDC_ICON)->GetClientRect(&icon);
    EXPECT_EQ(icon.Width(), 32);
    EXPECT_EQ(AfxPixel(item(IDC_ICON), 16, 16), 0xFFFFC800u);
    EXPECT_NE(static_cast<CStatic *>(dlg.GetDlgItem(IDC_ICON))->GetIcon(), nullptr);

    // Window text keeps the CR LF pair as given, while the label shows only a line feed.
    dlg.SetDlgItemText(IDC_NOTE, "first line\r\nsecond line");
    EXPECT_EQ(text(IDC_NOTE), "first line\r\nsecond line");
    EXPECT_EQ(static_cast<QLabel *>(dlg.GetDlgItem(IDC_NOTE)->GetWidget())->text().toStdString(),
              "first line\nsecond line");
}

// Each case sends one code to both bars; the horizontal bar must reach OnHScroll and the vertical
// bar OnVScroll.
TEST_F(ControlsTest, EveryScrollCodeReachesTheOwnerOfTheBar) {
    struct Case {
        UINT code;
        int pos;
        std::vector<std::pair<UINT, UINT>> seen;
    };
    // Every code except SB_THUMBTRACK and SB_ENDSCROLL is followed by an SB_ENDSCROLL with
    // position 0. Only the two thumb codes carry a position.
    const Case cases[] = {
        {SB_LINEUP, 0, {{SB_LINEUP, 0}, {SB_ENDSCROLL, 0}}},
        {SB_LINEDOWN, 0, {{SB_LINEDOWN, 0}, {SB_ENDSCROLL, 0}}},
        {SB_PAGEUP, 0, {{SB_PAGEUP, 0}, {SB_ENDSCROLL, 0}}},
        {SB_PAGEDOWN, 0, {{SB_PAGEDOWN, 0}, {SB_ENDSCROLL, 0}}},
        {SB_THUMBTRACK, 17, {{SB_THUMBTRACK, 17}}},
        {SB_THUMBPOSITION, 23, {{SB_THUMBPOSITION, 23}, {SB_ENDSCROLL, 0}}},
        {SB_TOP, 0, {{SB_TOP, 0}, {SB_ENDSCROLL, 0}}},
        {SB_BOTTOM, 0, {{SB_BOTTOM, 0}, {SB_ENDSCROLL, 0}}},
        {SB_ENDSCROLL, 0, {{SB_ENDSCROLL, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        dlg.hscrolls.clear();
        dlg.vscrolls.clear();
        drv.scroll(item(IDC_HBAR), c.code, c.pos);
        drv.scroll(item(IDC_VBAR), c.code, c.pos);
        EXPECT_EQ(dlg.hscrolls, c.seen);
        EXPECT_EQ(dlg.vscrolls, c.seen);
    }
    // The bar moves only when its owner moves it; a disabled bar asks nothing.
    auto *bar = static_cast<CScrollBar *>(dlg.GetDlgItem(IDC_HBAR));
    // Still 0 after all the cases, because OnHScroll never moves the bar.
    EXPECT_EQ(bar->GetScrollPos(), 0);
    dlg.hscrolls.clear();
    bar->EnableWindow(FALSE);
    // With the bar disabled, this scroll must not reach OnHScroll.
    drv.scroll(bar->m_hWnd, SB_LINEDOWN);
    EXPECT_TRUE(dlg.hscrolls.empty());
}

TEST_F(ControlsTest, ScrollInfoKeepsRangePageAndPosition) {
    auto *bar = static_cast<CScrollBar *>(dlg.GetDlgItem(IDC_VBAR));
    // Fields in order: size, mask, min 0, max 100, page 10, position 95, track position 0.
    SCROLLINFO si{sizeof(SCROLLINFO), SIF_ALL, 0, 100, 10, 95, 0};
    ASSERT_TRUE(bar->SetScrollInfo(&si));
    // A page of 10 lets the thumb reach 100 - 10 + 1 at most.
    EXPECT_EQ(bar->GetScrollPos(), 91);
    // The limit follows the same rule as the position: 100 - 10 + 1 = 91, so the requested 95 is
    // clamped to 91.
    EXPECT_EQ(bar->GetScrollLimit(), 91);
    SCROLLINFO back{};
    ASSERT_TRUE(bar->GetScrollInfo(&back));
    EXPECT_EQ(back.nMin, 0);
    EXPECT_EQ(back.nMax, 100);
    EXPECT_EQ(back.nPage, 10u);
    EXPECT_EQ(back.nPos, 91);
    int lo = -1, hi = -1;
    bar->GetScrollRange(&lo, &hi);
    EXPECT_EQ(hi, 100);
    // Without a page the whole range is open to the thumb.
    bar->SetScrollRange(0, 50);
    // With no page, a position equal to the maximum of 50 is allowed.
    bar->SetScrollPos(50);
    auto *h = static_cast<CScrollBar *>(dlg.GetDlgItem(IDC_HBAR));
    h->SetScrollRange(0, 50);
    // SetScrollPos returns the previous position, which is 0 here.
    EXPECT_EQ(h->SetScrollPos(50), 0);
    EXPECT_EQ(h->GetScrollPos(), 50);
}

TEST_F(ControlsTest, FocusMovesTellWhoLostAndWhoGotIt) {
    // Focus starts on IDC_LIST (200) after SetUp, so the first notice is its killfocus.
    drv.focus(item(IDC_TEXT));
    drv.focus(item(IDC_EDIT));
    // Tab moves forward from IDC_EDIT to IDC_SLIST, the next control with a tab stop.
    drv.key(item(IDC_EDIT), VK_TAB);
    EXPECT_EQ(GetFocus(), item(IDC_SLIST));
    // Each move reports the loser's killfocus before the winner's setfocus.
    EXPECT_EQ(dlg.events, (std::vector<std::string>{"200 killfocus", "210 setfocus", "210 killfocus", "201 setfocus", "201 killfocus",
                                                    "202 setfocus"}));
    // Statics and disabled controls do not take it.
    dlg.events.clear();
    // Neither the static nor the disabled edit takes focus, so it stays on IDC_SLIST with no
    // notices.
    drv.focus(item(IDC_NOTE));
    dlg.GetDlgItem(IDC_TEXT)->EnableWindow(FALSE);
    drv.focus(item(IDC_TEXT));
    EXPECT_EQ(GetFocus(), item(IDC_SLIST));
    EXPECT_TRUE(dlg.events.empty());
    EXPECT_FALSE(drv.enabled(item(IDC_TEXT)));
    // Tab skips what cannot take the focus, and goes round.
    EXPECT_EQ(dlg.GetNextDlgTabItem(dlg.GetDlgItem(IDC_SEDIT))->m_hWnd, item(IDC_DIGITS));
    // Going backwards from the first control wraps around to IDOK, the last tab stop.
    EXPECT_EQ(dlg.GetNextDlgTabItem(dlg.GetDlgItem(IDC_LIST), TRUE)->m_hWnd, item(IDOK));
    // Moves made by code tell a combo box's parent nothing.
    dlg.GotoDlgCtrl(dlg.GetDlgItem(IDC_EDIT));
    // GotoDlgCtrl moves focus, but unlike the driver's moves it produces no notices.
    EXPECT_EQ(GetFocus(), item(IDC_EDIT));
    EXPECT_TRUE(dlg.events.empty());
}

TEST_F(ControlsTest, WindowsKnowTheirClassesAndNeighbours) {
    char cls[32];
    // The return value is the number of characters copied, without the terminator.
    EXPECT_EQ(GetClassName(item(IDC_LIST), cls, sizeof cls), 8);
    EXPECT_STREQ(cls, "ComboBox");
    GetClassName(dlg.m_hWnd, cls, sizeof cls);
    // The dialog reports the class name "#32770".
    EXPECT_STREQ(cls, "#32770");
    // A buffer of 3 holds "Ed" plus the terminator, and 2 is returned.
    EXPECT_EQ(GetClassName(item(IDC_TEXT), cls, 3), 2);
    EXPECT_STREQ(cls, "Ed");
    // Sibling order follows kItems: IDC_LIST first, IDC_EDIT second, IDOK last.
    EXPECT_EQ(GetWindow(dlg.m_hWnd, GW_CHILD), item(IDC_LIST));
    EXPECT_EQ(GetWindow(item(IDC_LIST), GW_HWNDNEXT), item(IDC_EDIT));
    EXPECT_EQ(GetWindow(item(IDC_EDIT), GW_HWNDPREV), item(IDC_LIST));
    EXPECT_EQ(GetWindow(item(IDC_LIST), GW_HWNDPREV), nullptr);
    EXPECT_EQ(GetWindow(item(IDC_LIST), GW_HWNDLAST), item(IDOK));
    EXPECT_EQ(GetDlgCtrlID(item(IDC_VBAR)), IDC_VBAR);
    CWnd *edit = dlg.GetDlgItem(IDC_TEXT);
    // ModifyStyle returns TRUE when the style actually changes and FALSE when the bit was already
    // set.
    EXPECT_TRUE(edit->ModifyStyle(0, ES_READONLY));
    EXPECT_FALSE(edit->ModifyStyle(0, ES_READONLY));
    EXPECT_NE(edit->GetStyle() & ES_READONLY, 0u);
}

// A button that counts the objects that took over its window.
class CountedButton : public CButton {
public:
    // Counts calls to PreSubclassWindow, one for each time the object took over a window.
    int takenOver = 0;

protected:
    void PreSubclassWindow() override { ++takenOver; }
};

TEST_F(ControlsTest, ControlsMadeInCodeAreTheTemplatesOwn) {
    // These controls are made by code with the dialog as parent, so they share its notices and
    // GetDlgItem lookup with the template's controls.
    CountedButton button;
    CEdit edit;
    CStatic label;
    CListBox lines;
    CComboBox choice;
    CScrollBar bar;
    ASSERT_TRUE(button.Create("Made", WS_VISIBLE | BS_PUSHBUTTON, CRect(5, 5, 60, 25), &dlg, 900));
    ASSERT_TRUE(edit.Create(WS_VISIBLE | ES_MULTILINE, CRect(5, 30, 100, 70), &dlg, 901));
    ASSERT_TRUE(label.Create("Caption", WS_VISIBLE | SS_LEFT, CRect(5, 75, 100, 90), &dlg));
    ASSERT_TRUE(lines.Create(WS_VISIBLE | LBS_NOTIFY, CRect(5, 95, 100, 150), &dlg, 903));
    ASSERT_TRUE(choice.Create(WS_VISIBLE | CBS_DROPDOWNLIST, CRect(110, 5, 200, 25), &dlg, 904));
    ASSERT_TRUE(bar.Create(WS_VISIBLE | SBS_VERT, CRect(210, 5, 226, 100), &dlg, 905));
    // A second Create on a button that already has a window fails, and the counter below proves
    // PreSubclassWindow ran only for the first Create.
    EXPECT_FALSE(button.Create("Again", WS_VISIBLE, CRect(0, 0, 10, 10), &dlg, 906));
    EXPECT_EQ(button.takenOver, 1);
    EXPECT_EQ(CWnd::FromHandlePermanent(button.m_hWnd), &button);
    // A static created without an id gets IDC_STATIC.
    EXPECT_EQ(label.GetDlgCtrlID(), IDC_STATIC);
    char cls[32];
    const std::pair<CWnd *, const char *> classes[] = {{&button, "Button"},   {&edit, "Edit"},
                                                       {&label, "Static"},    {&lines, "ListBox"},
                                                       {&choice, "ComboBox"}, {&bar, "ScrollBar"}};
    for (const auto &[wnd, name] : classes) {
        GetClassName(wnd->m_hWnd, cls, sizeof cls);
        EXPECT_STREQ(cls, name);
    }
    EXPECT_EQ(dlg.GetDlgItem(904), &choice);
    EXPECT_EQ(drv.text(label.m_hWnd), "Caption");
    // They tell the dialog as the template's controls do.
    drv.click(button.m_hWnd);
    EXPECT_EQ(dlg.of(900), (std::vector<std::string>{"clicked"}));
    choice.AddString("only");
    drv.pick(choice.m_hWnd, 0);
    EXPECT_EQ(choice.GetCurSel(), 0);
    EXPECT_EQ(dlg.of(904).size(), 5u); // focus, open, choice, accepted, closed
    drv.type(edit.m_hWnd, "x");
    // One typed character in an empty multi-line edit makes a single line.
    EXPECT_EQ(edit.GetLineCount(), 1);
    CString t;
    edit.GetWindowText(t);
    EXPECT_EQ(t.str(), "x");
}

TEST_F(ControlsTest, MultipleSelectionListsCountAndListTheirLinesInOrder) {
    CListBox lines;
    ASSERT_TRUE(lines.Create(WS_VISIBLE | LBS_NOTIFY | LBS_EXTENDEDSEL, CRect(5, 95, 100, 150), &dlg, 907));
    for (int i = 0; i < 40; ++i)
        lines.AddString(("line " + std::to_string(i)).c_str());
    // Chosen out of order, one twice, one taken back.
    for (int i : {30, 2, 17, 2, 39, 5})
        lines.SetSel(i, TRUE);
    lines.SetSel(17, FALSE);
    EXPECT_EQ(lines.GetSelCount(), 4);
    int rows[8] = {};
    ASSERT_EQ(lines.GetSelItems(8, rows), 4);
    // GetSelItems returns the indices in ascending order, not the order they were selected in.
    EXPECT_EQ(std::vector<int>(rows, rows + 4), (std::vector<int>{2, 5, 30, 39}));
    // At most the number asked for, from the top.
    ASSERT_EQ(lines.GetSelItems(2, rows), 2);
    EXPECT_EQ(std::vector<int>(rows, rows + 2), (std::vector<int>{2, 5}));
    // Index -1 applies SetSel to every line, so this clears them all.
    lines.SetSel(-1, FALSE);
    EXPECT_EQ(lines.GetSelCount(), 0);
    EXPECT_EQ(lines.GetSelItems(8, rows), 0);
}

// The user's clicks on the lines of a list that takes several: an extended list selects
// the line clicked alone, Ctrl adds or takes back one line, Shift selects from the line
// last clicked without Shift; a plain multiple list flips each line clicked.
TEST_F(ControlsTest, ListsOfSeveralLinesTakeTheMouseWithCtrlAndShift) {
    // Each Click is a line, the modifier keys held, and the expected selection afterwards.
    const Qt::KeyboardModifiers none = Qt::NoModifier, ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
    struct Click {
        int line;
        Qt::KeyboardModifiers keys;
        std::vector<int> selected;
    };
    // Trace: Ctrl on 1 removes it, leaving {3}. Shift on 5 then runs from 1, the last click
    // without Shift, giving 1 to 5. A plain click on 2 resets to {2}, Shift on 0 then gives 0 to
    // 2, and Ctrl on 4 adds 4.
    const std::vector<Click> extended{{1, none, {1}},        {3, ctrl, {1, 3}},  {1, ctrl, {3}},
                                      {5, shift, {1, 2, 3, 4, 5}}, {2, none, {2}}, {0, shift, {0, 1, 2}},
                                      {4, ctrl, {0, 1, 2, 4}}};
    // In a plain multiple list each click flips one line, so clicking 1 a second time removes it.
    const std::vector<Click> multiple{{1, none, {1}}, {3, none, {1, 3}}, {1, none, {3}}};
    const struct {
        const char *name;
        DWORD style;
        const std::vector<Click> &clicks;
    } cases[] = {
        {"extended", LBS_EXTENDEDSEL, extended},
        {"extended and multiple", LBS_EXTENDEDSEL | LBS_MULTIPLESEL, extended},
        {"multiple", LBS_MULTIPLESEL, multiple},
    };
    // Each case gets a new control id, since every list is created in the same dialog.
    int id = 950;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CListBox lines;
        ASSERT_TRUE(lines.Create(WS_VISIBLE | LBS_NOTIFY | c.style, CRect(5, 95, 100, 190), &dlg, id++));
        for (int i = 0; i < 6; ++i)
            lines.AddString(("line " + std::to_string(i)).c_str());
        auto *list = static_cast<QListWidget *>(lines.GetWidget());
        for (const Click &k : c.clicks) {
            SCOPED_TRACE("line " + std::to_string(k.line));
            QWidget *view = list->viewport();
            // visualItemRect gives viewport coordinates, so the events are sent to the viewport
            // rather than to the list widget.
            const QPoint at = list->visualItemRect(list->item(k.line)).center();
            for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                // The press carries the left button in its button state; the release carries none,
                // as a real release does.
                QMouseEvent event(type, QPointF(at), QPointF(view->mapToGlobal(at)), Qt::LeftButton,
                                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, k.keys);
                QCoreApplication::sendEvent(view, &event);
            }
            // Pumping lets the click's effects settle before the selection is read.
            drv.pump();
            std::vector<int> rows(6);
            // A negative count is clamped to 0 so that resize never gets a huge size.
            rows.resize(static_cast<size_t>(std::max(0, lines.GetSelItems(6, rows.data()))));
            EXPECT_EQ(rows, k.selected);
        }
        // Destroyed at the end of each pass, so the next list does not lie on top of it.
        lines.DestroyWindow();
    }
}

TEST_F(ControlsTest, ListsShowTheirScrollBarAsTheirStyleAsks) {
    struct Case {
        DWORD style;
        Qt::ScrollBarPolicy policy;
    };
    // Without WS_VSCROLL the bar is never shown. With it, the bar appears as needed, and
    // LBS_DISABLENOSCROLL keeps it always shown.
    const Case cases[] = {
        {0, Qt::ScrollBarAlwaysOff}, // a caption strip never scrolls
        {WS_VSCROLL, Qt::ScrollBarAsNeeded},
        {WS_VSCROLL | LBS_DISABLENOSCROLL, Qt::ScrollBarAlwaysOn},
    };
    int id = 910;
    for (const Case &c : cases) {
        CListBox lines;
        ASSERT_TRUE(lines.Create(WS_VISIBLE | c.style, CRect(5, 95, 100, 150), &dlg, static_cast<UINT>(id++)));
        auto *w = static_cast<QAbstractScrollArea *>(lines.GetWidget());
        EXPECT_EQ(w->verticalScrollBarPolicy(), c.policy) << c.style;
        lines.DestroyWindow();
    }
}

TEST_F(ControlsTest, StaticsShowTheirMnemonicsAsLettersAndDropDownsStandOneLineHigh) {
    CStatic marked, plain;
    // "&name" becomes "name", and "&&" becomes a single "&", in the label shown.
    ASSERT_TRUE(marked.Create("Channel &name && unit", WS_VISIBLE | SS_LEFT, CRect(5, 160, 200, 175), &dlg));
    ASSERT_TRUE(plain.Create("A&B", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, CRect(5, 180, 200, 195), &dlg));
    // Finds the QLabel whose "afxhwnd" property equals the window's handle.
    auto shown = [](HWND h) {
        for (QWidget *w : QApplication::allWidgets()) {
            auto *l = qobject_cast<QLabel *>(w);
            if (l != nullptr && l->property("afxhwnd").toULongLong() == reinterpret_cast<uintptr_t>(h))
                return l->text().toStdString();
        }
        return std::string("(no label)");
    };
    EXPECT_EQ(shown(marked.m_hWnd), "Channel name & unit");
    EXPECT_EQ(shown(plain.m_hWnd), "A&B");
    // The window's own text keeps its marks.
    EXPECT_EQ(drv.text(marked.m_hWnd), "Channel &name && unit");
    // New text from code goes through the same conversion, so "&Rate" is shown as "Rate".
    marked.SetWindowText("&Rate");
    EXPECT_EQ(shown(marked.m_hWnd), "Rate");

    // A template's combo height is its dropped list's; closed, the box is one line high.
    CComboBox drop, simple;
    // The 100-pixel height asked for is the dropped list's; the closed box is expected between 10
    // and 40 pixels.
    ASSERT_TRUE(drop.Create(WS_VISIBLE | CBS_DROPDOWNLIST, CRect(5, 200, 100, 300), &dlg, 907));
    ASSERT_TRUE(simple.Create(WS_VISIBLE | DWORD{CBS_SIMPLE}, CRect(110, 200, 200, 300), &dlg, 908));
    CRect r;
    drop.GetWindowRect(&r);
    EXPECT_GT(r.Height(), 10);
    EXPECT_LT(r.Height(), 40);
    simple.GetWindowRect(&r);
    // A CBS_SIMPLE combo has no drop-down, so it keeps the full 100 pixels.
    EXPECT_EQ(r.Height(), 100);
}

} // namespace

namespace {

// A multi-line edit takes typed lines only while it shows them, unless it scrolls up to
// show new ones.
TEST_F(ControlsTest, MultiLineEditsGrowPastTheirHeightOnlyWithAutoVScroll) {
    struct Case {
        const char *what;
        DWORD style;
        bool grows;
    };
    const Case cases[] = {
        {"fixed", 0, false},
        {"auto vertical scroll", ES_AUTOVSCROLL, true},
    };
    // Pre-incremented, so the edits get ids 951 and 952.
    int id = 950;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CEdit edit;
        ASSERT_TRUE(edit.Create(WS_VISIBLE | ES_MULTILINE | ES_WANTRETURN | k.style, CRect(5, 30, 150, 75), &dlg, ++id));
        drv.pump();
        // The beep count before typing, so only this edit's refused keys are counted.
        const int beeps = drv.beeps;
        // Twelve "x" and Return pairs plus "end" give 13 lines if every key is taken.
        for (int i = 0; i < 12; ++i) {
            drv.type(edit.m_hWnd, "x");
            drv.key(edit.m_hWnd, VK_RETURN);
        }
        drv.type(edit.m_hWnd, "end");
        drv.pump();
        CString t;
        edit.GetWindowText(t);
        const std::string s = t.str();
        int lines = 1;
        // Counts lines by their CR LF separators, starting from 1.
        for (size_t at = s.find("\r\n"); at != std::string::npos; at = s.find("\r\n", at + 2))
            ++lines;
        auto *view = static_cast<QPlainTextEdit *>(edit.GetWidget());
        if (k.grows) {
            EXPECT_EQ(lines, 13);
            EXPECT_EQ(drv.beeps, beeps);
            // The last line is in view.
            EXPECT_GT(view->verticalScrollBar()->value(), 0);
        } else {
            // A fixed edit stops at the lines it can show. Each refused Return beeps: with 4
            // lines, 3 Returns are taken and 9 beeps are heard, which is 13 - 4.
            EXPECT_GE(lines, 2);
            EXPECT_LT(lines, 6);
            EXPECT_EQ(drv.beeps - beeps, 13 - lines);
            EXPECT_EQ(view->verticalScrollBar()->value(), 0);
        }
        // Text set by code is held whole either way.
        edit.SetWindowText("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8");
        edit.GetWindowText(t);
        // Text set from code is kept whole even in an edit that refuses typed lines past its
        // height.
        EXPECT_EQ(t.str(), "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8");
        edit.DestroyWindow();
    }
}

// A line of a list box as the screen shows it, and where its text's ink lies: pixels
// that differ from the line's own background (its right end, where no text reaches).
struct ShownLine {
    // Rectangle of the line in the list widget's coordinates, as used in the grabbed image.
    QRect rect;
    std::vector<uint32_t> pixels; // row by row
    // Row-major, relative to the rectangle: (x, y) is at y * width + x.
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y * rect.width() + x)]; }
    // The largest difference over the blue, green and red bytes, with alpha ignored; black against
    // white gives 255.
    static int contrast(uint32_t a, uint32_t b) {
        int most = 0;
        for (int shift : {0, 8, 16})
            most = std::max(most, std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)));
        return most;
    }
    // The background sample is taken two pixels from the right edge at mid-height; a contrast of
    // 96 or more counts as ink.
    bool ink(int x, int y) const { return contrast(at(x, y), at(rect.width() - 2, rect.height() / 2)) >= 96; }
};
// visualItemRect is relative to the viewport, so it is shifted by the viewport's position to match
// the image of the whole list widget.
ShownLine shownLine(AfxDriver &drv, CListBox &list, int index) {
    auto *w = static_cast<QListWidget *>(list.GetWidget());
    ShownLine line;
    line.rect = w->visualItemRect(w->item(index)).translated(w->viewport()->pos());
    // shown() pumps pending paints first, so the pixels match what the screen would show.
    const AfxDriver::Image img = drv.shown(list.m_hWnd);
    for (int y = line.rect.top(); y <= line.rect.bottom(); ++y)
        for (int x = line.rect.left(); x <= line.rect.right(); ++x)
            line.pixels.push_back(img.at(x, y));
    return line;
}

// An underscore hangs below the text's descent in some fonts: a line is tall enough to
// show it inside its own row, selected or not, so that "LOAD_A" never reads "LOAD A".
TEST_F(ControlsTest, ListLinesShowWhatHangsBelowTheirText) {
    struct Case {
        const char *face;
        int points;
        int weight;
        DWORD style;
    };
    const Case cases[] = {
        {"Helv", 8, FW_BOLD, LBS_USETABSTOPS | LBS_EXTENDEDSEL}, // the item windows' lists
        {"Helv", 8, FW_NORMAL, LBS_EXTENDEDSEL},
        {"Arial", 10, FW_NORMAL, LBS_USETABSTOPS | LBS_EXTENDEDSEL},
        {"Courier New", 9, FW_NORMAL, LBS_EXTENDEDSEL},
    };
    UINT id = 930;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.face) + " " + std::to_string(c.points));
        CFont font;
        // Points are turned into pixels at 96 per inch, negative for character height; for
        // example, 8 points gives -768 / 72, which truncates to -10.
        ASSERT_TRUE(font.CreateFont(-c.points * 96 / 72, 0, 0, 0, c.weight, 0, 0, 0, 0, 0, 0, 0, 0, c.face));
        CListBox lines;
        ASSERT_TRUE(lines.Create(WS_VISIBLE | WS_BORDER | c.style, CRect(5, 95, 200, 190), &dlg, id++));
        lines.SetFont(&font);
        for (const char *t : {"LOAD_A", "LOAD A", "TEMP_A", "TEMP A"})
            lines.AddString(t);
        lines.SetSel(0, TRUE);
        lines.SetSel(1, TRUE);
        drv.focus(lines.m_hWnd);
        drv.pump();
        // Selected lines, then plain ones: each pair differs by its underscore alone.
        for (int first : {0, 2}) {
            // The two lines of a pair share everything but the underscore, so any pixel that
            // differs strongly belongs to it.
            const ShownLine with = shownLine(drv, lines, first), without = shownLine(drv, lines, first + 1);
            ASSERT_EQ(with.rect.size(), without.rect.size());
            // The lowest row where they differ is where the underscore ends; -1 means no
            // difference was found.
            int lowest = -1;
            for (int y = 0; y < with.rect.height(); ++y)
                for (int x = 0; x < with.rect.width(); ++x)
                    if (ShownLine::contrast(with.at(x, y), without.at(x, y)) >= 96) lowest = std::max(lowest, y);
            EXPECT_GE(lowest, 0) << "line " << first << " shows no underscore";
            // Its ink ends above the row's last pixel line: the next row cannot cover it.
            EXPECT_LT(lowest, with.rect.height() - 1) << "line " << first;
        }
        lines.DestroyWindow();
    }
}

// The item windows measure their columns in quarters of the list font's average
// character width and set them as tab stops: each field then starts clear of the one
// before it, the caption's headings too, in a frame as in a dialog.
TEST_F(ControlsTest, TabStopsMeasuredInTheListFontKeepFieldsApart) {
    // Heap-allocated because the frame deletes itself when its window goes away, so it is never
    // deleted here.
    auto *frame = new CFrameWnd; // deletes itself with its window
    ASSERT_TRUE(frame->Create(nullptr, "Items", WS_OVERLAPPEDWINDOW, CRect(0, 0, 500, 300)));
    // The same check runs with a frame and with the dialog as parent.
    for (CWnd *parent : {static_cast<CWnd *>(frame), static_cast<CWnd *>(&dlg)}) {
        SCOPED_TRACE(parent == frame ? "in a frame" : "in a dialog");
        tabStopsKeepFieldsApart(parent);
    }
    frame->DestroyWindow();
}

// Stops are built as the item windows build them: each field's width in quarters of the average
// character width, plus 4, added up. For example, an extent of 60 with an average width of 6 gives
// 40 + 4, so the first stop is at 44.
void ControlsTest::tabStopsKeepFieldsApart(CWnd *parent) {
    CFont font;
    ASSERT_TRUE(font.CreateFont(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Helv"));
    CListBox lines;
    ASSERT_TRUE(lines.Create(WS_VISIBLE | LBS_USETABSTOPS, CRect(5, 95, 400, 190), parent, 940));
    lines.SetFont(&font);
    const char *const fields[] = {"Connector", "WWW", "Cal Date", "i"};
    int stops[4] = {};
    {
        CClientDC dc(&lines);
        CFont *old = dc.SelectObject(&font);
        TEXTMETRIC tm{};
        dc.GetTextMetrics(&tm);
        int at = 0;
        for (int i = 0; i < 4; ++i) {
            // Integer division rounds each field's width down; the added 4 quarter units, one
            // average character, give the margin.
            at += dc.GetTextExtent(fields[i], static_cast<int>(strlen(fields[i]))).cx * 4 / tm.tmAveCharWidth + 4;
            stops[i] = at;
        }
        dc.SelectObject(old);
    }
    ASSERT_TRUE(lines.SetTabStops(4, stops));
    // Each field alone on its line at its own place, and a mark at the next stop.
    std::string before;
    // Field i follows i tabs, and its mark "|" follows i + 1 tabs, so the mark lands on the stop
    // just after the field.
    for (int i = 0; i < 4; ++i) {
        lines.AddString((before + fields[i]).c_str());
        lines.AddString((before + "\t|").c_str());
        before += "\t";
    }
    drv.pump();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(fields[i]);
        const ShownLine field = shownLine(drv, lines, 2 * i), mark = shownLine(drv, lines, 2 * i + 1);
        // fieldEnd is the field's rightmost ink and markStart the mark's leftmost ink.
        int fieldEnd = -1, markStart = field.rect.width();
        for (int y = 0; y < field.rect.height(); ++y)
            for (int x = 0; x < field.rect.width() - 2; ++x) {
                if (field.ink(x, y)) fieldEnd = std::max(fieldEnd, x);
                if (mark.ink(x, y)) markStart = std::min(markStart, x);
            }
        ASSERT_GE(fieldEnd, 0);
        // The next stop must begin at least 3 pixels past the end of the field's ink.
        EXPECT_GE(markStart - fieldEnd, 3) << "field ends at " << fieldEnd << ", next stop at " << markStart;
    }
    lines.DestroyWindow();
}

// The columns of dark ink (text, not the frame's greys) of a window as the screen shows it,
// in its rows from `top` to before `bottom`: first and last, or -1, -1.
std::pair<int, int> inkColumns(AfxDriver &drv, HWND wnd, int top, int bottom) {
    // The image is grabbed after pending paints, so it matches the screen.
    const AfxDriver::Image img = drv.shown(wnd);
    int first = -1, last = -1;
    // The rows are clamped to the image, so a band that runs past its bottom is cut short.
    for (int y = std::max(0, top); y < std::min(bottom, img.height); ++y)
        for (int x = 0; x < img.width; ++x) {
            const uint32_t p = img.at(x, y);
            // A pixel counts as dark when even its brightest channel is under 80, which leaves out
            // the frame's greys.
            const int lightest = std::max({(p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff});
            if (lightest < 80) {
                first = first < 0 ? x : std::min(first, x);
                last = std::max(last, x);
            }
        }
    return {first, last};
}

// A push button's ideal size is its label as its font draws it with the style's margins
// around a button's contents: the mnemonic's '&' takes no room, a bigger font needs more,
// and a short label is not rounded up to the least width the style gives text buttons.
TEST_F(ControlsTest, APushButtonsIdealSizeIsItsLabelAndTheStylesMargins) {
    CFont big;
    LOGFONT lf{};
    // A 20-pixel character height, larger than the dialog's font.
    lf.lfHeight = -20;
    ASSERT_TRUE(big.CreateFontIndirect(&lf));
    struct Case {
        const char *label;
        CFont *font; // null: the dialog's
    };
    const Case cases[] = {{"Smart &Utils", nullptr}, {"Copy", nullptr}, {"Scope", nullptr},
                          {"OK", nullptr},           {"&Help", nullptr}, {"Smart &Utils", &big}};
    UINT id = 960;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.label) + (c.font != nullptr ? " in the big font" : ""));
        CButton button;
        ASSERT_TRUE(button.Create(c.label, WS_VISIBLE | BS_PUSHBUTTON, CRect(5, 95, 45, 115), &dlg, id++));
        // Only the last case changes the font, to show the ideal size grows with it.
        if (c.font != nullptr) button.SetFont(c.font);
        auto *w = static_cast<QWidget *>(button.GetWidget());
        QStyleOptionButton o;
        o.initFrom(w);
        // The style's button margin plus a frame width on each side.
        const int margins = w->style()->pixelMetric(QStyle::PM_ButtonMargin, &o, w) +
                            2 * w->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &o, w);
        // Every '&' is removed before measuring, so "Smart &Utils" is measured as "Smart Utils".
        const int text = QFontMetrics(w->font()).horizontalAdvance(QString::fromLatin1(c.label).remove('&'));
        SIZE ideal{-1, -1};
        ASSERT_TRUE(button.GetIdealSize(&ideal));
        // The toolkit lays a label out in whole pixels, a pixel or two past its advance.
        EXPECT_GE(ideal.cx, text + margins);
        // Up to 2 pixels above text plus margins are allowed for rounding, and nothing is added to
        // reach a minimum width.
        EXPECT_LE(ideal.cx, text + margins + 2);
        EXPECT_GT(ideal.cy, QFontMetrics(w->font()).height());
        // The message as code on the platform sends it.
        SIZE sent{-1, -1};
        // With a SIZE pointer in lParam the message succeeds and gives the same width as
        // GetIdealSize.
        EXPECT_EQ(SendMessage(button.m_hWnd, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&sent)), TRUE);
        EXPECT_EQ(sent.cx, ideal.cx);
        // Without a pointer in lParam the message fails.
        EXPECT_EQ(SendMessage(button.m_hWnd, BCM_GETIDEALSIZE, 0, 0), FALSE);
        button.DestroyWindow();
    }
}

// A group box shows its whole caption where it has the room, as wide as the same text
// in a static: "View" never reads "Vi...".
TEST_F(ControlsTest, GroupBoxesShowTheirWholeCaptionWhereItFits) {
    const char *const captions[] = {"View", "Units", "Plot Mode", "Wud File Options", "Partial Upload Configuration",
                                    "Other Options"};
    // Two ids per caption, one for the box and one for the static.
    UINT id = 950;
    for (const char *caption : captions) {
        SCOPED_TRACE(caption);
        CButton box;
        CStatic same;
        ASSERT_TRUE(box.Create(caption, WS_VISIBLE | BS_GROUPBOX, CRect(5, 95, 245, 160), &dlg, id++));
        ASSERT_TRUE(same.Create(caption, WS_VISIBLE | SS_LEFT, CRect(5, 165, 245, 185), &dlg, id++));
        drv.pump();
        // The rows above half the font's height hold the caption and not the frame's top line.
        const QFontMetrics fm(static_cast<QWidget *>(box.GetWidget())->font());
        // Above the frame's top line only the caption is drawn.
        const auto [boxFirst, boxLast] = inkColumns(drv, box.m_hWnd, 0, fm.height() / 2);
        // The static's ink is measured over its first 20 rows.
        const auto [first, last] = inkColumns(drv, same.m_hWnd, 0, 20);
        ASSERT_GE(boxFirst, 0);
        ASSERT_GE(first, 0);
        // Caption widths must agree within one pixel, so a cut-short caption such as "Vi..."
        // fails.
        EXPECT_NEAR(boxLast - boxFirst, last - first, 1);
        box.DestroyWindow();
        same.DestroyWindow();
    }
}

} // namespace

