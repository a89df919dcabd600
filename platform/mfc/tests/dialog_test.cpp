// Dialogs from templates: modal and modeless, their keys, nesting, layout, control
// notifications and the driver's refusal of anything unscripted.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QLabel>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <sstream>

#include "mfc/afxtest.h"

namespace dialog_test {

// Template numbers the tests open dialogs by. IDD_EARLY carries the same single OK item as
// IDD_NESTED under its own number, so a script registered for IDD_NESTED never matches it.
enum { IDD_EDITOR = 9301, IDD_NESTED = 9302, IDD_PLACED = 9303, IDD_EARLY = 9304, IDD_SCROLLED = 9308 };
// Control ids. IDC_R1 to IDC_R4 must stay consecutive (110 to 113), because
// ON_COMMAND_RANGE(IDC_R1, IDC_R4) routes every id in between to OnRadio, and the tests expect
// events such as "radio 111".
enum { IDC_NAME = 100, IDC_NOTES = 101, IDC_LIST = 102, IDC_MORE = 103, IDC_R1 = 110, IDC_R2 = 111, IDC_R3 = 112,
       IDC_R4 = 113, IDC_CHECK = 120 };

// Every position here is zero, so the layer lays these controls out itself. The fifth number puts
// items in the same row: R1 and R2 share row 1, R3 and R4 share row 2, and the layout test checks
// this by their equal tops. WS_GROUP on R1 and on R3 starts two radio groups, so clicking an
// automatic radio clears only the buttons up to the next group.
const AfxDlgItem kEditorItems[] = {
    {IDC_NAME, AfxCtl::Edit, WS_TABSTOP, "", 0, 0, 0, 0, 0, 8},
    {IDC_NOTES, AfxCtl::Edit, ES_MULTILINE | ES_WANTRETURN | WS_TABSTOP, ""},
    {IDC_LIST, AfxCtl::ListBox, LBS_NOTIFY | WS_TABSTOP, ""},
    {IDC_R1, AfxCtl::Button, BS_AUTORADIOBUTTON | WS_GROUP, "One", 0, 0, 0, 0, 1},
    {IDC_R2, AfxCtl::Button, BS_AUTORADIOBUTTON, "Two", 0, 0, 0, 0, 1},
    {IDC_R3, AfxCtl::Button, BS_AUTORADIOBUTTON | WS_GROUP, "Three", 0, 0, 0, 0, 2},
    {IDC_R4, AfxCtl::Button, BS_AUTORADIOBUTTON, "Four", 0, 0, 0, 0, 2},
    {IDC_CHECK, AfxCtl::Button, BS_AUTOCHECKBOX, "Check"},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK"},
    {IDCANCEL, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "Cancel"},
    {IDC_MORE, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "More..."},
};
// The editor's controls with a list that scrolls.
const AfxDlgItem kScrolledItems[] = {
    {IDC_NAME, AfxCtl::Edit, WS_TABSTOP, "", 4, 4, 80, 12},
    {IDC_LIST, AfxCtl::ListBox, LBS_NOTIFY | WS_VSCROLL | WS_TABSTOP, "", 4, 20, 80, 40},
    {IDC_CHECK, AfxCtl::Button, BS_AUTOCHECKBOX | WS_TABSTOP, "Check", 4, 64, 60, 10},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 90, 4, 40, 14},
    {IDC_MORE, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "More...", 90, 22, 40, 14},
};
// One default OK button. IDD_NESTED, IDD_EARLY and the clashing registration in the library test
// all use it.
const AfxDlgItem kNestedItems[] = {{IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON, "OK"}};
// OK sits at x 10, y 20, with a size of 40 by 14 dialog units. The layout test maps the matching
// CRect(10, 20, 50, 34) to pixels and compares.
const AfxDlgItem kPlacedItems[] = {{IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON, "OK", 10, 20, 40, 14}};
// The fields are number, caption, width, height, font, point size, items and count. A zero width
// or height leaves the size to the layer, while IDD_PLACED's 100 by 60 is checked against its
// client area. SetUp registers this same table before every Dialogs test, and repeating it raises
// no failure. A different template under a number already taken does raise one.
const AfxDlgTemplate kTemplates[] = {
    {IDD_EDITOR, "Editor", 200, 0, "Helv", 8, kEditorItems, sizeof kEditorItems / sizeof kEditorItems[0]},
    {IDD_NESTED, "Nested", 0, 0, nullptr, 0, kNestedItems, 1},
    {IDD_PLACED, "Placed", 100, 60, nullptr, 0, kPlacedItems, 1},
    {IDD_EARLY, "Early", 0, 0, nullptr, 0, kNestedItems, 1},
    {IDD_SCROLLED, "Scrolled", 140, 80, "Helv", 8, kScrolledItems, sizeof kScrolledItems / sizeof kScrolledItems[0]},
};

// Records each notification it handles as a string in events, in the order they arrive. Tests
// compare these lists or filter them. It opens IDD_EDITOR by default, or any template whose items
// carry the same ids, such as IDD_SCROLLED.
class Editor : public CDialog {
public:
    explicit Editor(CWnd *parent = nullptr, UINT templateId = IDD_EDITOR) : CDialog(templateId, parent) {}
    // Also holds the "name changed" sent when initialisation fills the name edit. Tests either
    // clear it after Create or filter that entry out.
    std::vector<std::string> events;
    // Filled from the name edit by data exchange when OK is accepted. It stays empty if the dialog
    // ends any other way.
    CString name;
    // The nested dialog's DoModal result. It stays 0 until the More... button has run one.
    int nestedResult = 0;

protected:
    // The base call comes first so the controls exist and data exchange has filled them. Only then
    // is the name edit limited to 8 characters, so typing past that sends the max-text
    // notification. Returning TRUE leaves the first focus to the framework.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        static_cast<CEdit *>(GetDlgItem(IDC_NAME))->LimitText(8);
        return TRUE;
    }
    // One call serves both directions: it fills the edit at initialisation and reads it back when
    // OK is accepted.
    void DoDataExchange(CDataExchange *dx) override { DDX_Text(dx, IDC_NAME, name); }
    void OnNameChange() { events.push_back("name changed"); }
    void OnListChange() { events.push_back("list selection"); }
    void OnListDouble() { events.push_back("list double"); }
    // Receives the id of whichever of the four radios sent the command, through the range entry in
    // the message map.
    void OnRadio(UINT id) { events.push_back("radio " + std::to_string(id)); }
    void OnCheck() { events.push_back("check"); }
    void OnMaxText() { events.push_back("max text"); }
    // Runs a modal IDD_NESTED dialog owned by this one. The click on More... does not return until
    // that dialog ends, so a script can read nestedResult straight after the click.
    void OnMore() {
        CDialog nested(IDD_NESTED, this);
        nestedResult = static_cast<int>(nested.DoModal());
    }
    // Records "cancel" before the base class ends the dialog. Tests tell a cancelled end from OK
    // or from destruction by whether "cancel" is the last event.
    void OnCancel() override {
        events.push_back("cancel");
        CDialog::OnCancel();
    }
    DECLARE_MESSAGE_MAP()
};
// Name changes and the text limit come from the edit; selection and double click come from the
// list. All four radios go to one handler; the check box and More... each have their own.
BEGIN_MESSAGE_MAP(Editor, CDialog)
ON_EN_CHANGE(IDC_NAME, OnNameChange)
ON_EN_MAXTEXT(IDC_NAME, OnMaxText)
ON_LBN_SELCHANGE(IDC_LIST, OnListChange)
ON_LBN_DBLCLK(IDC_LIST, OnListDouble)
ON_COMMAND_RANGE(IDC_R1, IDC_R4, OnRadio)
ON_BN_CLICKED(IDC_CHECK, OnCheck)
ON_BN_CLICKED(IDC_MORE, OnMore)
END_MESSAGE_MAP()

class EndsAtOnce : public CDialog {
public:
    // Shares the one-button template under IDD_EARLY.
    EndsAtOnce() : CDialog(IDD_EARLY) {}

protected:
    // Ends the dialog while it is still setting up, so DoModal returns 42 before any script for it
    // would run.
    BOOL OnInitDialog() override {
        EndDialog(42);
        return TRUE;
    }
};

// Tests run against the driver from afxtest::DriverTest, reached as drv. It runs a script when a
// dialog opens, answers boxes, and records failures.
class Dialogs : public afxtest::DriverTest {
protected:
    // Registers the shared templates before each test. Tests with their own templates register
    // them in the test body as well.
    void SetUp() override { AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]); }
    // Looks up the child by control id under the dialog's window handle.
    static HWND item(CDialog &d, int id) { return GetDlgItem(d.m_hWnd, id); }
    // Reads the control's text through its CWnd wrapper into a std::string, so tests can compare
    // texts directly.
    static std::string text(HWND h) {
        CString t;
        CWnd::FromHandle(h)->GetWindowText(t);
        return t.str();
    }
};

TEST_F(Dialogs, ModalDialogEndsTheWayItIsClosed) {
    // Each case has an action run while the dialog is open, the DoModal result it must give, and
    // whether OnCancel ran last.
    struct Case {
        const char *name;
        std::function<void(AfxDriver &, CDialog &)> act;
        INT_PTR result;
        bool cancelled;
    };
    // Enter on the name edit or the check box presses the default OK. Enter on a focused push
    // button presses that button. Escape and the close box go through OnCancel. Destruction ends
    // the dialog with -1 and never calls OnCancel.
    const Case cases[] = {
        {"OK button", [](AfxDriver &d, CDialog &dlg) { d.click(dlg, IDOK); }, IDOK, false},
        {"Enter presses the default button",
         [](AfxDriver &d, CDialog &dlg) { d.key(item(dlg, IDC_NAME), VK_RETURN); }, IDOK, false},
        // The focused push button is the one Enter presses; on any other control it is
        // the default button.
        {"Enter on the focused Cancel button",
         [](AfxDriver &d, CDialog &dlg) {
             ::SetFocus(item(dlg, IDCANCEL));
             // Focus is set first, since Enter presses the Cancel button only while it holds the
             // focus.
             d.key(item(dlg, IDCANCEL), VK_RETURN);
         },
         IDCANCEL, true},
        {"Enter on the focused OK button", [](AfxDriver &d, CDialog &dlg) { d.key(item(dlg, IDOK), VK_RETURN); },
         IDOK, false},
        {"Enter on the check box presses the default button",
         [](AfxDriver &d, CDialog &dlg) { d.key(item(dlg, IDC_CHECK), VK_RETURN); }, IDOK, false},
        {"button 2", [](AfxDriver &d, CDialog &dlg) { d.click(dlg, IDCANCEL); }, IDCANCEL, true},
        {"Escape", [](AfxDriver &d, CDialog &dlg) { d.key(item(dlg, IDC_LIST), VK_ESCAPE); }, IDCANCEL, true},
        {"close box", [](AfxDriver &d, CDialog &dlg) { d.close(dlg.m_hWnd); }, IDCANCEL, true},
        // Destroyed without a result, as a dialog that cannot go on does itself.
        {"window destroyed", [](AfxDriver &, CDialog &dlg) { dlg.DestroyWindow(); }, -1, false},
    };
    // A fresh Editor for each case, because a modal dialog's window is gone once DoModal returns,
    // which the m_hWnd check confirms.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Editor dlg;
        // The script runs once the IDD_EDITOR dialog is open inside DoModal. It captures the case
        // by reference, which is safe because DoModal returns before the case changes.
        drv.onDialog(IDD_EDITOR, [&](CDialog &d) { c.act(drv, d); });
        EXPECT_EQ(dlg.DoModal(), c.result);
        EXPECT_EQ(dlg.m_hWnd, nullptr);
        EXPECT_EQ(!dlg.events.empty() && dlg.events.back() == "cancel", c.cancelled);
    }
}

// A command that shows the wait cursor and holds the mouse for its owner opens a
// dialog: the pointer's clicks and the space bar still reach the dialog's controls, and
// the owner gets its capture and cursor back when the dialog is gone.
TEST_F(Dialogs, ModalDialogTakesTheMouseWhateverCaptureIsHeld) {
    // A visible top-level window that owns the dialog and, in the first case, holds the mouse
    // capture.
    CWnd owner;
    ASSERT_TRUE(owner.Create(nullptr, "Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 400, 300), nullptr, 0));
    const HCURSOR wait = LoadCursor(nullptr, IDC_WAIT);
    struct Case {
        const char *name;
        HWND capture;
        HCURSOR cursor;
    };
    const Case cases[] = {
        {"owner holds the capture under the wait cursor", owner.m_hWnd, wait},
        {"nothing held", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // In the second case this is SetCapture(nullptr), so nothing holds the mouse before the
        // dialog opens.
        SetCapture(c.capture);
        SetCursor(c.cursor);
        Editor dlg(&owner);
        // Starts at the wait cursor, so a script that never ran fails the arrow check below.
        HCURSOR shownCursor = wait;
        drv.onDialog(IDD_EDITOR, [&](CDialog &d) {
            shownCursor = GetCursor();
            // The check box and R2 are clicked with the mouse. R3 is focused and pressed with the
            // space bar. Each must reach its button even when the owner held the capture.
            drv.mouseClick(item(d, IDC_CHECK));
            drv.mouseClick(item(d, IDC_R2));
            drv.focus(item(d, IDC_R3));
            drv.key(item(d, IDC_R3), VK_SPACE);
            EXPECT_EQ(drv.check(item(d, IDC_CHECK)), BST_CHECKED);
            EXPECT_EQ(drv.check(item(d, IDC_R2)), BST_CHECKED);
            EXPECT_EQ(drv.check(item(d, IDC_R3)), BST_CHECKED);
            drv.mouseClick(item(d, IDOK));
        });
        EXPECT_EQ(dlg.DoModal(), IDOK);
        std::vector<std::string> clicks;
        // Drops the "name changed" sent when initialisation fills the edit, leaving only the
        // clicks and the space bar.
        std::copy_if(dlg.events.begin(), dlg.events.end(), std::back_inserter(clicks),
                     [](const std::string &e) { return e != "name changed"; });
        // The check box, then R2 by the mouse (111), then R3 by the space bar (112).
        EXPECT_EQ(clicks, (std::vector<std::string>{"check", "radio 111", "radio 112"}));
        // While the dialog is open the pointer shows the arrow, not the wait cursor set before.
        EXPECT_EQ(shownCursor, LoadCursor(nullptr, IDC_ARROW));
        // Once the dialog is gone, the capture and the cursor are back to whatever the case set
        // before DoModal.
        EXPECT_EQ(GetCapture(), c.capture);
        EXPECT_EQ(GetCursor(), c.cursor);
    }
    // Clears what the first case left held, so later tests start with no capture and no cursor.
    ReleaseCapture();
    SetCursor(nullptr);
}

// Data exchange of numbers takes a text that is one number of the field's kind and
// nothing else; any other text gets the framework's message, the focus goes back to the
// field, the value stays and the dialog stays open.
enum { IDD_NUMBERS = 9320 };
// Five edits with ids 100 to 104. DoDataExchange ties them in order to i, l, u, f and d.
const AfxDlgItem kNumberItems[] = {
    {100, AfxCtl::Edit, WS_TABSTOP, ""}, {101, AfxCtl::Edit, WS_TABSTOP, ""}, {102, AfxCtl::Edit, WS_TABSTOP, ""},
    {103, AfxCtl::Edit, WS_TABSTOP, ""}, {104, AfxCtl::Edit, WS_TABSTOP, ""}, {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON, "OK"},
    {IDCANCEL, AfxCtl::Button, BS_PUSHBUTTON, "Cancel"},
};
// Width 200, height 0, and the seven items above.
const AfxDlgTemplate kNumberTemplate = {IDD_NUMBERS, "Numbers", 200, 0, nullptr, 0, kNumberItems,
                                        sizeof kNumberItems / sizeof kNumberItems[0]};

class Numbers : public CDialog {
public:
    // A dialog with five numeric edits whose values are tested one field at a time.
    Numbers() : CDialog(IDD_NUMBERS) {}
    // Every field starts at 7, so a refused text can be seen to leave its value unchanged.
    int i = 7;
    long l = 7;
    UINT u = 7;
    float f = 7;
    double d = 7;
    // Prints the five values, space-separated, in field order. %g keeps six significant digits.
    // For example, 99999999999 as a double prints as "1e+11", and so does the same number as a
    // float.
    std::string values() const {
        char out[128];
        snprintf(out, sizeof out, "%d %ld %u %g %g", i, l, u, static_cast<double>(f), d);
        return out;
    }

protected:
    // The exchange order matches the edit ids, so the field-th id is the field-th value in
    // values().
    void DoDataExchange(CDataExchange *dx) override {
        DDX_Text(dx, 100, i);
        DDX_Text(dx, 101, l);
        DDX_Text(dx, 102, u);
        DDX_Text(dx, 103, f);
        DDX_Text(dx, 104, d);
    }
};

TEST_F(Dialogs, NumbersRefuseWhatIsNotANumberOfTheirKind) {
    AfxRegisterTemplates(&kNumberTemplate, 1);
    // The three texts the framework shows. Which one appears depends on the field's type: int and
    // long, unsigned, or float and double.
    const char *const integer = "Please enter an integer.";
    const char *const positive = "Please enter a positive integer.";
    const char *const number = "Please enter a number.";
    struct Case {
        const char *text;
        const char *took[5]; // per field: the value taken, or the message
    };
    // Spaces around the number are accepted. "-5" is refused only by the unsigned field. Exponents
    // are accepted only by the floating fields. "0x10", "inf" and trailing or leading letters are
    // refused by all five. 99999999999 overflows int but the table expects long to take it. 1e39
    // is beyond float's range, so only double takes it.
    const Case cases[] = {
        {"5", {"5", "5", "5", "5", "5"}},
        {" 5 ", {"5", "5", "5", "5", "5"}},
        {"-5", {"-5", "-5", positive, "-5", "-5"}},
        {"5abc", {integer, integer, positive, number, number}},
        {"abc5", {integer, integer, positive, number, number}},
        {"", {integer, integer, positive, number, number}},
        {"-", {integer, integer, positive, number, number}},
        {"1e3", {integer, integer, positive, "1000", "1000"}},
        {"2.5", {integer, integer, positive, "2.5", "2.5"}},
        {"0x10", {integer, integer, positive, number, number}},
        {"inf", {integer, integer, positive, number, number}},
        {"99999999999", {integer, "99999999999", positive, "1e+11", "1e+11"}},
        {"1e39", {integer, integer, positive, number, "1e+39"}},
    };
    for (const Case &c : cases) {
        // Each text is tried in each field alone, with a new dialog each time, so one field's
        // refusal cannot hide another's.
        for (int field = 0; field < 5; ++field) {
            SCOPED_TRACE(std::string("\"") + c.text + "\" in field " + std::to_string(field));
            // Clears the boxes shown for the previous pair, so the size check counts only this
            // dialog's message.
            drv.boxes.clear();
            Numbers dlg;
            const std::string before = dlg.values();
            // A case expects a refusal when its entry starts with "Please". rfind with position 0
            // can only match at the start.
            const bool refused = std::string(c.took[field]).rfind("Please", 0) == 0;
            bool focused = false;
            bool stayed = false;
            // The framework's message box must be answered, so an OK is queued before the dialog
            // opens.
            if (refused) drv.answerBox(IDOK);
            // Puts the text in the tested field and presses OK. It then records whether the focus
            // went back to that edit, and whether the dialog is still open with no result
            // (ModalResult -1). If so, Cancel ends it.
            drv.onDialog(IDD_NUMBERS, [&](CDialog &d) {
                const HWND edit = item(d, 100 + field);
                CWnd::FromHandle(edit)->SetWindowText(c.text);
                drv.click(d, IDOK);
                focused = GetFocus() == edit;
                stayed = IsWindow(d.m_hWnd) && d.ModalResult() == -1;
                if (stayed) drv.click(d, IDCANCEL);
            });
            const INT_PTR result = dlg.DoModal();
            if (refused) {
                // After a refusal the dialog ends only through the script's Cancel.
                EXPECT_EQ(result, IDCANCEL);
                EXPECT_TRUE(stayed);
                ASSERT_EQ(drv.boxes.size(), 1u);
                EXPECT_EQ(drv.boxes[0].text, c.took[field]);
                EXPECT_TRUE(focused);
                // A refused text changes nothing. For example, "5abc" in field 0 still leaves "7 7
                // 7 7 7".
                EXPECT_EQ(dlg.values(), before);
            } else {
                EXPECT_EQ(result, IDOK);
                EXPECT_TRUE(drv.boxes.empty());
                // The field's value is the field-th of the five.
                std::istringstream in(dlg.values());
                std::string v;
                for (int k = 0; k <= field; ++k) in >> v;
                EXPECT_EQ(v, c.took[field]);
            }
        }
    }
}

// A font given to a dialog stays the dialog's; a font given to a control is that
// control's alone.
TEST_F(Dialogs, AFontStaysOnTheWindowItWasGivenTo) {
    Editor dlg;
    ASSERT_TRUE(dlg.Create(IDD_EDITOR));
    // Reads the family the toolkit widget behind a control actually draws with.
    auto family = [&](int id) {
        return static_cast<QWidget *>(dlg.GetDlgItem(id)->GetWidget())->font().family().toStdString();
    };
    const std::string before = family(IDOK);
    CFont fixed;
    ASSERT_TRUE(fixed.CreateFont(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Courier New"));
    // Gives the font to the dialog window only. The next two checks show that neither OK nor the
    // notes edit takes it.
    dlg.SetFont(&fixed);
    EXPECT_EQ(family(IDOK), before);
    EXPECT_EQ(family(IDC_NOTES), before);
    dlg.GetDlgItem(IDC_NOTES)->SetFont(&fixed);
    // The dialog's widget holds the font given to the dialog, so after its own SetFont the notes
    // edit matches that family. OK, which got no font, keeps its original one.
    EXPECT_EQ(family(IDC_NOTES), static_cast<QWidget *>(dlg.GetWidget())->font().family().toStdString());
    EXPECT_EQ(family(IDOK), before);
    dlg.DestroyWindow();
}

// Dialog units count in the dialog font's own characters: four to its average width
// across, eight to its height down, whatever font stands in for the template's.
TEST_F(Dialogs, DialogUnitsComeFromTheDialogFontsMetrics) {
    // OK is placed at 8, 16 with a size of 40 by 16 dialog units. The two templates differ only in
    // point size, 8 and 16.
    static const AfxDlgItem items[] = {{IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON, "OK", 8, 16, 40, 16}};
    static const AfxDlgTemplate small[] = {{9321, "Small", 100, 60, "Helv", 8, items, 1}};
    static const AfxDlgTemplate large[] = {{9322, "Large", 100, 60, "Helv", 16, items, 1}};
    AfxRegisterTemplates(small, 1);
    AfxRegisterTemplates(large, 1);
    for (UINT id : {9321u, 9322u}) {
        SCOPED_TRACE(id);
        CDialog dlg(id);
        ASSERT_TRUE(dlg.Create(id));
        const QFontMetrics fm(static_cast<QWidget *>(dlg.GetWidget())->font());
        // Half of the width of the 52 letters divided by 26 gives the average character width,
        // rounded. For example, an advance of 364 gives 364 / 26 = 14, then (14 + 1) / 2 = 7.
        const int avg = (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2;
        // Four units across and eight down should map to exactly one average width and one font
        // height.
        RECT unit{0, 0, 4, 8};
        dlg.MapDialogRect(&unit);
        EXPECT_EQ(unit.right, avg);
        EXPECT_EQ(unit.bottom, fm.height());
        RECT ok;
        ::GetWindowRect(item(dlg, IDOK), &ok);
        // 40 units wide is ten times the average width, and 16 units high is twice the height.
        EXPECT_EQ(ok.right - ok.left, 10 * avg);
        EXPECT_EQ(ok.bottom - ok.top, 2 * fm.height());
        dlg.DestroyWindow();
    }
}

TEST_F(Dialogs, OkReadsTheControlsAndTypingSendsChanges) {
    Editor dlg;
    drv.onDialog(IDD_EDITOR, [&](CDialog &d) {
        // Types three characters and then deletes the last, so the edit holds "ab" when OK reads
        // it.
        drv.type(item(d, IDC_NAME), "abc");
        drv.key(item(d, IDC_NAME), VK_BACK);
        drv.click(d, IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.name.str(), "ab");
    // Filling the edit at the start tells the dialog too.
    EXPECT_EQ(std::count(dlg.events.begin(), dlg.events.end(), "name changed"), 1 + 4);
}

TEST_F(Dialogs, NotificationsFollowTheirRules) {
    Editor dlg;
    ASSERT_TRUE(dlg.Create(IDD_EDITOR));
    // Drops the "name changed" from initialisation, so only what the following code sends is
    // counted.
    dlg.events.clear();
    auto *list = static_cast<CListBox *>(dlg.GetDlgItem(IDC_LIST));
    list->AddString("alpha");
    list->AddString("beta");
    // Set from code: nothing is sent, except an edit's text.
    list->SetCurSel(1);
    dlg.CheckDlgButton(IDC_CHECK, BST_CHECKED);
    dlg.CheckRadioButton(IDC_R1, IDC_R2, IDC_R2);
    EXPECT_TRUE(dlg.events.empty());
    dlg.SetDlgItemText(IDC_NAME, "set");
    EXPECT_EQ(dlg.events, (std::vector<std::string>{"name changed"}));
    dlg.events.clear();

    // By the user: each tells the dialog.
    drv.clickLine(list->m_hWnd, 0);
    drv.doubleClickLine(list->m_hWnd, 0);
    drv.click(item(dlg, IDC_CHECK));
    EXPECT_EQ(dlg.events, (std::vector<std::string>{"list selection", "list double", "check"}));
    EXPECT_EQ(list->GetCurSel(), 0);
    // The check box was set checked from code, and the user's click toggles it back.
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_CHECK), static_cast<UINT>(BST_UNCHECKED));

    // An automatic radio button clears its own group only.
    drv.click(item(dlg, IDC_R3));
    drv.click(item(dlg, IDC_R1));
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_R1), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_R2), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_R3), static_cast<UINT>(BST_CHECKED));
    drv.click(item(dlg, IDC_R4));
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_R3), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_R1), static_cast<UINT>(BST_CHECKED));
    dlg.DestroyWindow();
}

TEST_F(Dialogs, EditsKeepTheirLimitReadOnlyAndLineEnds) {
    Editor dlg;
    ASSERT_TRUE(dlg.Create(IDD_EDITOR));
    // Ten characters against the limit of 8 keep "12345678". The "9" and the "A" are each refused
    // with a max-text notification, so two are expected.
    drv.type(item(dlg, IDC_NAME), "123456789A");
    EXPECT_EQ(text(item(dlg, IDC_NAME)), "12345678");
    EXPECT_EQ(std::count(dlg.events.begin(), dlg.events.end(), "max text"), 2);

    auto *notes = static_cast<CEdit *>(dlg.GetDlgItem(IDC_NOTES));
    // Lines are separated by "\r\n". Offset 13 is the end of the text: 5 + 2 + 6 characters.
    notes->SetWindowText("first\r\nsecond");
    EXPECT_EQ(notes->GetLineCount(), 2);
    notes->SetSel(13, 13);
    // ES_WANTRETURN makes Enter insert a line break in the multiline edit instead of pressing OK.
    drv.key(notes->m_hWnd, VK_RETURN);
    drv.type(notes->m_hWnd, "x");
    EXPECT_EQ(text(notes->m_hWnd), "first\r\nsecond\r\nx");
    // Read-only refuses typed text, so the "y" never arrives.
    notes->SetReadOnly(TRUE);
    drv.type(notes->m_hWnd, "y");
    EXPECT_EQ(text(notes->m_hWnd), "first\r\nsecond\r\nx");
    dlg.DestroyWindow();
}

TEST_F(Dialogs, ClearDeletesOnlyTheSelection) {
    Editor dlg;
    ASSERT_TRUE(dlg.Create(IDD_EDITOR));
    auto *name = static_cast<CEdit *>(dlg.GetDlgItem(IDC_NAME));
    name->SetWindowText("123456");
    // A start of -1 selects nothing, so Clear removes nothing.
    name->SetSel(-1, 0);
    name->Clear();
    EXPECT_EQ(text(name->m_hWnd), "123456");
    // Removes characters 1 and 2 ("23") of "123456", leaving "1456".
    name->SetSel(1, 3);
    name->Clear();
    EXPECT_EQ(text(name->m_hWnd), "1456");
    name->SetSel(0, -1);
    name->Clear();
    EXPECT_EQ(text(name->m_hWnd), "");

    auto *notes = static_cast<CEdit *>(dlg.GetDlgItem(IDC_NOTES));
    notes->SetWindowText("first\r\nsecond");
    // Offsets 3 up to 9 in "first\r\nsecond" are "st\r\nse". Removing them leaves "fir" + "cond".
    // A selection may span a line break.
    notes->SetSel(3, 9);
    notes->Clear();
    EXPECT_EQ(text(notes->m_hWnd), "fircond");
    dlg.DestroyWindow();
}

TEST_F(Dialogs, NestedModalDialogsDisableTheirOwners) {
    CWnd main;
    ASSERT_TRUE(main.Create(nullptr, "main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 300, 200), nullptr, 0));
    CWinApp app;
    // With no parent given, the dialog takes the application's main window as its owner. That
    // window must be disabled while the dialog runs.
    app.m_pMainWnd = &main;
    Editor dlg; // no parent: the main window owns it
    bool ownerDisabled = false, editorDisabled = false;
    drv.onDialog(IDD_EDITOR, [&](CDialog &d) {
        ownerDisabled = !main.IsWindowEnabled();
        // Returns only after the nested dialog's script pressed its OK. By then the editor is
        // enabled again.
        drv.click(d, IDC_MORE);
        EXPECT_EQ(dlg.nestedResult, IDOK);
        EXPECT_TRUE(d.IsWindowEnabled());
        drv.click(d, IDOK);
    });
    drv.onDialog(IDD_NESTED, [&](CDialog &d) {
        // While the nested dialog runs, the editor is disabled and is the nested dialog's parent.
        editorDisabled = !dlg.IsWindowEnabled();
        EXPECT_EQ(d.GetParent(), &dlg);
        // Input for the editor is not taken while the nested dialog runs.
        drv.type(item(dlg, IDC_NAME), "zz");
        drv.click(d, IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(editorDisabled);
    EXPECT_TRUE(main.IsWindowEnabled());
    // The "zz" never reached the edit, so OK read it back empty.
    EXPECT_EQ(dlg.name.str(), "");
    main.DestroyWindow();
}

namespace {
// The toolkit widget behind a window handle.
QWidget *widgetOf(HWND h) { return static_cast<QWidget *>(CWnd::FromHandle(h)->GetWidget()); }
// A mouse event as the toolkit gives it to the widget the press went down on: pointer
// moves and the release go to that widget wherever the pointer is.
void mouse(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    // Only presses, releases and double clicks name a button; a move names none. The held state is
    // passed by the caller. Positions are given in the widget's own coordinates, and the global
    // one is mapped from them.
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}
} // namespace

// A window under a modal dialog looks as it did (its controls are not drawn greyed), is
// disabled as the program asks of it, and takes none of the toolkit's input: neither the
// layer's controls nor the parts the toolkit handles itself (a list's scroll bar).
TEST_F(Dialogs, AWindowUnderAModalDialogKeepsItsLookAndTakesNoInput) {
    // The scrolled template gives the list a vertical scroll bar, and IDC_MORE opens IDD_NESTED on
    // top.
    Editor dlg(nullptr, IDD_SCROLLED);
    struct Look {
        int id;
        // The images taken of a control before and during the nested dialog.
        AfxDriver::Image before, during;
    };
    // (The edit's caret goes with the focus, as it would anywhere.)
    std::vector<Look> looks = {{IDOK, {}, {}}, {IDC_CHECK, {}, {}}, {IDC_MORE, {}, {}}, {IDC_LIST, {}, {}}};
    std::vector<std::string> eventsBefore, seen;
    // Both start at -1, so a script that never ran cannot pass the final comparison.
    int scrolledBefore = -1, scrolledDuring = -1;
    drv.onDialog(IDD_SCROLLED, [&](CDialog &d) {
        CListBox *list = static_cast<CListBox *>(d.GetDlgItem(IDC_LIST));
        // Forty lines overflow the list's 40 units of height, so its scroll bar gets a range to
        // move in.
        for (int i = 0; i < 40; ++i)
            list->AddString(("line " + std::to_string(i)).c_str());
        drv.pumpToolkit(20); // the list lays its lines out and sets its bar's range

        // The look of each control before anything is disabled.
        for (Look &l : looks)
            l.before = drv.shown(item(d, l.id));
        drv.click(d, IDC_MORE);
        // Once the nested dialog is gone the editor takes the mouse again.
        drv.mouseClick(item(d, IDC_CHECK));
        EXPECT_EQ(drv.check(item(d, IDC_CHECK)), BST_CHECKED);
        drv.click(d, IDOK);
    });
    drv.onDialog(IDD_NESTED, [&](CDialog &n) {
        // Both the editor and its controls report themselves disabled.
        EXPECT_FALSE(dlg.IsWindowEnabled());
        EXPECT_FALSE(drv.enabled(item(dlg, IDC_CHECK)));
        for (Look &l : looks)
            l.during = drv.shown(item(dlg, l.id));
        // A snapshot of the editor's events before the attempted input. Any event added afterwards
        // would show in seen.
        eventsBefore = dlg.events;
        // The pointer and the keyboard on the editor's controls.
        drv.mouseClick(item(dlg, IDC_CHECK));
        drv.mouseClick(item(dlg, IDC_MORE));
        QWidget *name = widgetOf(item(dlg, IDC_NAME));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(name, &press);
        drv.pump();
        // The list's own scroll bar, which the toolkit moves by itself.
        auto *area = qobject_cast<QAbstractScrollArea *>(widgetOf(item(dlg, IDC_LIST)));
        ASSERT_NE(area, nullptr);
        QScrollBar *bar = area->verticalScrollBar();
        // The scroll bar's value before the attempts. Pressing near its bottom end and a wheel
        // notch downward (-120) would each move it if taken.
        scrolledBefore = bar->value();
        const QPoint bottom(bar->width() / 2, bar->height() - 3);
        mouse(bar, QEvent::MouseButtonPress, bottom, Qt::LeftButton);
        mouse(bar, QEvent::MouseButtonRelease, bottom, Qt::NoButton);
        QWheelEvent wheel(QPointF(bar->rect().center()), QPointF(bar->mapToGlobal(bar->rect().center())), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(bar, &wheel);
        drv.pump();
        scrolledDuring = bar->value();
        seen = dlg.events;
        drv.click(n, IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // Every tracked control must have been drawn before the nested dialog opened, and drawn pixel
    // for pixel the same while it was open.
    for (const Look &l : looks) {
        SCOPED_TRACE(l.id);
        ASSERT_GT(l.before.width, 0);
        EXPECT_EQ(l.during.width, l.before.width);
        EXPECT_EQ(l.during.height, l.before.height);
        EXPECT_TRUE(l.during.pixels == l.before.pixels) << "drawn differently under the modal dialog";
    }
    EXPECT_EQ(seen, eventsBefore);
    EXPECT_EQ(dlg.name.str(), "");
    EXPECT_EQ(scrolledDuring, scrolledBefore);
    EXPECT_EQ(dlg.nestedResult, IDOK);
}

// A button acts only when the mouse button goes down and comes up on it: a press taken off
// the button and let go elsewhere does nothing, and the button shows itself pressed only
// while the pointer is on it. The space bar presses it as before.
TEST_F(Dialogs, ButtonsActOnlyWhenPressedAndReleasedOnThem) {
    // Steps: p press on the button, o move off it, i move back onto it, r release where
    // the pointer is, d the second press of a double click on it, s the space bar.
    struct Case {
        // The case's name, which button is driven, the steps taken on it, and the expected
        // results.
        const char *name;
        int id;
        const char *steps;
        // One character per step: '1' if the button shows pressed after that step, '0' if not.
        const char *down; // the button's pressed look after each step
        // The events expected, with "name changed" left out.
        std::vector<std::string> events;
        // The check box's state at the end. A case whose dialog is gone expects BST_UNCHECKED.
        int check;
    } const cases[] = {
        {"push button clicked", IDCANCEL, "pr", "10", {"cancel"}, BST_UNCHECKED},
        {"push button pressed, left, released off it", IDCANCEL, "por", "100", {}, BST_UNCHECKED},
        {"push button pressed, left, back on it, released", IDCANCEL, "poir", "1010", {"cancel"}, BST_UNCHECKED},
        {"push button released without a press", IDCANCEL, "r", "0", {}, BST_UNCHECKED},
        {"check box clicked", IDC_CHECK, "pr", "10", {"check"}, BST_CHECKED},
        {"check box pressed, left, released off it", IDC_CHECK, "por", "100", {}, BST_UNCHECKED},
        {"check box double-clicked: pressed twice", IDC_CHECK, "prdr", "1010", {"check", "check"}, BST_UNCHECKED},
        {"check box by the space bar", IDC_CHECK, "s", "0", {"check"}, BST_CHECKED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Editor dlg;
        std::string down;
        int check = -1;
        drv.onDialog(IDD_EDITOR, [&](CDialog &d) {
            const HWND h = item(d, c.id);
            QWidget *w = widgetOf(h);
            auto *button = qobject_cast<QAbstractButton *>(w);
            ASSERT_NE(button, nullptr);
            // The middle of the button, and a point 40 pixels past its bottom-right corner, which
            // lies outside it.
            const QPoint on = w->rect().center(), off(w->width() + 40, w->height() + 40);
            QPoint at = on;
            for (const char *step = c.steps; *step != '\0'; ++step) {
                switch (*step) {
                // Each step updates at, so a release is sent where the pointer last moved.
                case 'p': mouse(w, QEvent::MouseButtonPress, at = on, Qt::LeftButton); break;
                case 'd': mouse(w, QEvent::MouseButtonDblClick, at = on, Qt::LeftButton); break;
                case 'o': mouse(w, QEvent::MouseMove, at = off, Qt::LeftButton); break;
                case 'i': mouse(w, QEvent::MouseMove, at = on, Qt::LeftButton); break;
                case 'r': mouse(w, QEvent::MouseButtonRelease, at, Qt::NoButton); break;
                case 's':
                    drv.focus(h);
                    drv.key(h, VK_SPACE);
                    break;
                // An unknown step letter fails the case rather than skipping it.
                default: FAIL() << *step;
                }
                drv.pump();
                // A release on Cancel ends and destroys the dialog, so no further step or look can
                // be read.
                if (!IsWindow(h)) break; // Cancel ended the dialog
                down += button->isDown() ? '1' : '0';
            }
            // Reads the check box only while the dialog is open, then ends it with OK so DoModal
            // returns.
            if (IsWindow(h)) {
                check = drv.check(item(d, IDC_CHECK));
                d.EndDialog(IDOK);
            } else {
                check = BST_UNCHECKED;
            }
        });
        dlg.DoModal();
        std::vector<std::string> events;
        std::copy_if(dlg.events.begin(), dlg.events.end(), std::back_inserter(events),
                     [](const std::string &e) { return e != "name changed"; });
        EXPECT_EQ(events, c.events);
        // Cancel ends the dialog at its release: no look is read after it.
        EXPECT_EQ(down, std::string(c.down).substr(0, down.size()));
        EXPECT_EQ(check, c.check);
    }
}

// The focus goes to the first control still enabled once the dialog has set itself up,
// modal or modeless; the control its initialisation disabled never holds it.
class FirstDisabled : public Editor {
protected:
    // Disables the name edit, the first control, after the base initialisation has run.
    BOOL OnInitDialog() override {
        Editor::OnInitDialog();
        GetDlgItem(IDC_NAME)->EnableWindow(FALSE);
        return TRUE;
    }
};

TEST_F(Dialogs, TheFirstFocusSkipsWhatInitialisationDisabled) {
    HWND focusedModal = nullptr, notes = nullptr;
    FirstDisabled modal;
    drv.onDialog(IDD_EDITOR, [&](CDialog &d) {
        focusedModal = GetFocus();
        notes = item(d, IDC_NOTES);
        d.EndDialog(IDCANCEL);
    });
    modal.DoModal();
    // With the name edit disabled, the notes edit gets the first focus.
    EXPECT_EQ(focusedModal, notes);

    FirstDisabled modeless;
    ASSERT_TRUE(modeless.Create(IDD_EDITOR));
    // A modeless dialog skips the disabled edit in the same way.
    EXPECT_EQ(GetFocus(), item(modeless, IDC_NOTES));
    modeless.DestroyWindow();
}

TEST_F(Dialogs, ModelessDialogsHandleTheirOwnKeys) {
    Editor dlg;
    ASSERT_TRUE(dlg.Create(IDD_EDITOR));
    // A modeless dialog gives the name edit the first focus and moves it on Tab itself.
    EXPECT_EQ(GetFocus(), item(dlg, IDC_NAME));
    drv.key(item(dlg, IDC_NAME), VK_TAB);
    EXPECT_EQ(GetFocus(), item(dlg, IDC_NOTES));
    dlg.GotoDlgCtrl(dlg.GetDlgItem(IDC_LIST));
    EXPECT_EQ(GetFocus(), item(dlg, IDC_LIST));
    // Escape reaches OnCancel even without a modal loop.
    drv.key(item(dlg, IDC_LIST), VK_ESCAPE);
    EXPECT_EQ(dlg.events.back(), "cancel");
    EXPECT_FALSE(dlg.IsWindowVisible()); // ended: hidden until its owner destroys it
    dlg.DestroyWindow();
}

TEST_F(Dialogs, ADialogNumberStaysWithItsFirstLibrary) {
    // A different caption under IDD_NESTED, which SetUp has already registered.
    static const AfxDlgTemplate other[] = {{IDD_NESTED, "Someone else's", 0, 0, nullptr, 0, kNestedItems, 1}};
    AfxRegisterTemplates(other, 1);
    // The second claim is refused loudly.
    ASSERT_EQ(drv.failures.size(), 1u);
    EXPECT_NE(drv.failures[0].find("registered twice"), std::string::npos);
    drv.failures.clear();
    // The first registration is kept, and an unregistered number finds nothing.
    EXPECT_STREQ(AfxFindTemplate(IDD_NESTED)->caption, "Nested");
    EXPECT_EQ(AfxFindTemplate(424242), nullptr);
    CDialog missing(424242);
    // A dialog with no template cannot open, and DoModal gives -1.
    EXPECT_EQ(missing.DoModal(), -1);
}

TEST_F(Dialogs, OnInitDialogMayEndTheDialog) {
    EndsAtOnce dlg;
    EXPECT_EQ(dlg.DoModal(), 42);
}

TEST_F(Dialogs, LayoutUsesTemplatePositionsInDialogUnits) {
    CDialog dlg(IDD_PLACED);
    ASSERT_TRUE(dlg.Create(IDD_PLACED));
    // x 10, y 20, width 40 and height 14 as a rectangle: right 50, bottom 34.
    CRect want(10, 20, 50, 34);
    dlg.MapDialogRect(&want);
    RECT got;
    GetWindowRect(item(dlg, IDOK), &got);
    // Positions are taken relative to the dialog's window rectangle.
    RECT origin{0, 0, 0, 0};
    GetWindowRect(dlg.m_hWnd, &origin);
    EXPECT_EQ(got.left - origin.left, want.left);
    EXPECT_EQ(got.top - origin.top, want.top);
    EXPECT_EQ(got.right - got.left, want.Width());
    // The template's 100 by 60 dialog units, mapped to pixels, must match the client area.
    CRect size(0, 0, 100, 60);
    dlg.MapDialogRect(&size);
    RECT client;
    dlg.GetClientRect(&client);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);
    dlg.DestroyWindow();

    // Automatic layout: controls of one row side by side, push buttons on the last line.
    Editor ed;
    ASSERT_TRUE(ed.Create(IDD_EDITOR));
    RECT r1, r2, ok, cancel, name;
    GetWindowRect(item(ed, IDC_R1), &r1);
    GetWindowRect(item(ed, IDC_R2), &r2);
    GetWindowRect(item(ed, IDOK), &ok);
    GetWindowRect(item(ed, IDCANCEL), &cancel);
    GetWindowRect(item(ed, IDC_NAME), &name);
    // R1 and R2 share row 1, so they share a top, with R1 to the left. The push buttons come below
    // the radios, and the name edit sits above them.
    EXPECT_EQ(r1.top, r2.top);
    EXPECT_LT(r1.right, r2.left);
    EXPECT_EQ(ok.top, cancel.top);
    EXPECT_GT(ok.top, r1.bottom);
    EXPECT_LT(name.bottom, r1.top);
    ed.DestroyWindow();
}

enum { IDD_CHOOSER = 9391, IDC_PATH = 150, IDC_BROWSE = 151, IDC_VIEW = 152 };
// The path edit and two push buttons share row 1; OK and Cancel share row 2.
const AfxDlgItem kChooserItems[] = {
    {IDC_PATH, AfxCtl::Edit, WS_TABSTOP, "", 0, 0, 0, 0, 1},
    {IDC_BROWSE, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "Browse", 0, 0, 0, 0, 1},
    {IDC_VIEW, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "View", 0, 0, 0, 0, 1},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 0, 0, 0, 0, 2},
    {IDCANCEL, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "Cancel", 0, 0, 0, 0, 2},
};
// Width 240 and height 0, with all five items.
const AfxDlgTemplate kChooserDialog[] = {{IDD_CHOOSER, "Chooser", 240, 0, nullptr, 0, kChooserItems, 5}};

// Push buttons that share a row with an edit stand beside it at the buttons' width; a
// row of buttons alone still goes to the last line.
TEST_F(Dialogs, PushButtonsBesideAnEditStayInItsRow) {
    AfxRegisterTemplates(kChooserDialog, 1);
    CDialog dlg(IDD_CHOOSER);
    ASSERT_TRUE(dlg.Create(IDD_CHOOSER));
    RECT path, browse, view, ok, cancel;
    GetWindowRect(item(dlg, IDC_PATH), &path);
    GetWindowRect(item(dlg, IDC_BROWSE), &browse);
    GetWindowRect(item(dlg, IDC_VIEW), &view);
    GetWindowRect(item(dlg, IDOK), &ok);
    GetWindowRect(item(dlg, IDCANCEL), &cancel);
    // The row-1 buttons keep the edit's top and stand to its right, in template order. They take
    // the same width as OK, while the edit is wider. Row 2 still goes below.
    EXPECT_EQ(browse.top, path.top);
    EXPECT_EQ(view.top, path.top);
    EXPECT_LT(path.right, browse.left);
    EXPECT_LT(browse.right, view.left);
    EXPECT_EQ(browse.right - browse.left, ok.right - ok.left);
    EXPECT_GT(path.right - path.left, browse.right - browse.left);
    EXPECT_GT(ok.top, path.bottom);
    EXPECT_EQ(ok.top, cancel.top);
    dlg.DestroyWindow();
}

// Two left-aligned statics: 130 is coloured by the dialog, 131 is left plain or painted by its own
// window.
const AfxDlgItem kColourItems[] = {{130, AfxCtl::Static, SS_LEFT, "Alarm"}, {131, AfxCtl::Static, SS_LEFT, "Plain"}};
const AfxDlgTemplate kColourDialog[] = {{9305, "Colours", 0, 0, nullptr, 0, kColourItems, 2}};

// A dialog that colours one of its texts, and a static that paints itself.
class Coloured : public CDialog {
public:
    // The brush is made from RGB(255, 255, 0), the background the test expects for static 130.
    Coloured() : CDialog(9305), red_(RGB(255, 255, 0)) {}
    // Counts every colour request the dialog answers.
    int asked = 0;

protected:
    // Counted for each control that asks. Only static 130 gets red text and the brush. Every other
    // request gets nullptr, which leaves that control's colours alone.
    HBRUSH OnCtlColor(CDC *dc, CWnd *wnd, UINT kind) {
        ++asked;
        if (kind != CTLCOLOR_STATIC || wnd->GetDlgCtrlID() != 130) return nullptr;
        dc->SetTextColor(RGB(255, 0, 0));
        return &red_;
    }
    CBrush red_;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(Coloured, CDialog)
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

class SelfPainted : public CStatic {
public:
    int paints = 0;
    // Fills the whole client area with green and counts the paints.
    void OnPaint() {
        CPaintDC dc(this);
        CRect rc;
        GetClientRect(&rc);
        dc.FillSolidRect(&rc, RGB(0, 128, 0));
        ++paints;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(SelfPainted, CStatic)
ON_WM_PAINT()
END_MESSAGE_MAP()

TEST_F(Dialogs, StaticsAreColouredByTheirDialogAndMayPaintThemselves) {
    AfxRegisterTemplates(kColourDialog, 1);
    Coloured dlg;
    SelfPainted painted;
    drv.onDialog(9305, [&](CDialog &d) {
        // Subclassed before the dialog is shown, so the first paint already goes through OnPaint.
        painted.SubclassDlgItem(131, &d);
        d.ShowWindow(SW_SHOW);
        drv.pump();
        // One request each for the two statics.
        EXPECT_EQ(dlg.asked, 2);
        auto *alarm = static_cast<QWidget *>(d.GetDlgItem(130)->GetWidget());
        EXPECT_EQ(alarm->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        EXPECT_EQ(alarm->palette().color(QPalette::Window), QColor(255, 255, 0));
        EXPECT_EQ(painted.paints, 1);
        // The pixel read back as ARGB, 0xFF008000, is the green fill. The drawing log's last brush
        // matches it.
        EXPECT_EQ(AfxPixel(painted.m_hWnd, 1, 1), 0xFF008000u);
        EXPECT_EQ(AfxDrawLog(painted.m_hWnd).back().brush, RGB(0, 128, 0));
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
}

// A text that picks its own colour while its flag is up and leaves it to the dialog
// otherwise.
class SelfColoured : public CStatic {
public:
    bool own = true;
    UINT kind = 0;
    // Records the kind of request. It answers with blue text on its own brush while own is set,
    // and returns nullptr otherwise.
    HBRUSH CtlColor(CDC *dc, UINT k) {
        kind = k;
        if (!own) return nullptr;
        dc->SetTextColor(RGB(0, 0, 255));
        return &face_;
    }

private:
    // Made from RGB(0, 255, 0), the background the cases expect while own is set.
    CBrush face_{RGB(0, 255, 0)};
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(SelfColoured, CStatic)
ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

TEST_F(Dialogs, AStaticThatColoursItselfGoesBeforeItsDialog) {
    AfxRegisterTemplates(kColourDialog, 1);
    Coloured dlg;
    SelfColoured self;
    drv.onDialog(9305, [&](CDialog &d) {
        // Subclassing 130 lets the static answer its own colour request before the dialog is
        // asked.
        self.SubclassDlgItem(130, &d);
        auto *alarm = static_cast<QWidget *>(d.GetDlgItem(130)->GetWidget());
        d.ShowWindow(SW_SHOW);
        drv.pump();
        // The dialog was asked for the plain text only.
        EXPECT_EQ(dlg.asked, 1);
        EXPECT_EQ(self.kind, CTLCOLOR_STATIC);
        struct Case {
            bool own;
            QColor text, back;
        };
        // Its own colours while it answers; the dialog's (red on yellow) once it declines.
        const Case cases[] = {{true, QColor(0, 0, 255), QColor(0, 255, 0)},
                              {false, QColor(255, 0, 0), QColor(255, 255, 0)},
                              {true, QColor(0, 0, 255), QColor(0, 255, 0)}};
        for (const Case &k : cases) {
            SCOPED_TRACE(k.own);
            self.own = k.own;
            // Invalidating and pumping repaints, so the colour request is made again with the new
            // flag.
            d.Invalidate();
            drv.pump();
            EXPECT_EQ(alarm->palette().color(QPalette::WindowText), k.text);
            EXPECT_EQ(alarm->palette().color(QPalette::Window), k.back);
        }
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
}

// The heights are 10, 60 and 10 dialog units. Only the 60-unit paragraph has room for several
// lines.
const AfxDlgItem kBlockItems[] = {{150, AfxCtl::Static, SS_LEFT, "Label", 5, 5, 100, 10},
                                   {151, AfxCtl::Static, SS_LEFT, "A paragraph of several words", 5, 20, 60, 60},
                                   {152, AfxCtl::Static, SS_CENTER, "Message", 5, 85, 100, 10}};
const AfxDlgTemplate kBlockDialog[] = {{9307, "Blocks", 120, 100, nullptr, 0, kBlockItems, 3}};

TEST_F(Dialogs, TextsGivenRoomForSeveralLinesWrapFromTheirTop) {
    AfxRegisterTemplates(kBlockDialog, 1);
    CDialog dlg(9307);
    ASSERT_TRUE(dlg.Create(9307));
    struct Case {
        int id;
        bool wraps;
        Qt::Alignment vertical;
    };
    // The one-line left-aligned label neither wraps nor leaves vertical centring. The tall
    // paragraph wraps from its top. The centred message wraps but stays vertically centred.
    const Case cases[] = {{150, false, Qt::AlignVCenter}, {151, true, Qt::AlignTop}, {152, true, Qt::AlignVCenter}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.id);
        auto *label = qobject_cast<QLabel *>(static_cast<QWidget *>(dlg.GetDlgItem(k.id)->GetWidget()));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->wordWrap(), k.wraps);
        EXPECT_EQ(label->alignment() & Qt::AlignVertical_Mask, k.vertical);
    }
    dlg.DestroyWindow();
}

// A list box of 160 by 40 units that expands tabs at the stops given.
const AfxDlgItem kTabItems[] = {{140, AfxCtl::ListBox, LBS_USETABSTOPS, "", 0, 0, 160, 40}};
const AfxDlgTemplate kTabDialog[] = {{9306, "Tabs", 170, 50, nullptr, 0, kTabItems, 1}};

TEST_F(Dialogs, ListBoxFieldsStartAtTheirTabStops) {
    AfxRegisterTemplates(kTabDialog, 1);
    CDialog dlg(9306);
    ASSERT_TRUE(dlg.Create(9306));
    auto *list = static_cast<CListBox *>(dlg.GetDlgItem(140));
    // One stop, at 80 dialog units.
    const int stops[] = {80};
    ASSERT_TRUE(list->SetTabStops(1, stops));
    list->AddString("\tWWWW");
    auto *w = static_cast<QWidget *>(list->GetWidget());
    const QImage img = w->grab().toImage();
    const int stopX = 80 * 3 / 2; // dialog units at the layer's factor
    int inkBefore = 0, inkAfter = 0;
    // Inside the frame, on the first line only.
    for (int y = 4; y < std::min(img.height() - 4, 16); ++y)
        for (int x = 4; x < img.width() - 4; ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.red() > 100 || c.green() > 100 || c.blue() > 100) continue;
            // Ink more than 2 pixels before the stop counts against the test. Ink at or after it
            // counts towards the text.
            ++(x < stopX - 2 ? inkBefore : inkAfter);
        }
    EXPECT_GT(inkAfter, 0);
    EXPECT_EQ(inkBefore, 0);
    dlg.DestroyWindow();
}

// A dialog that places itself in its initialisation.
class PlacesItself : public CDialog {
public:
    // Uses the one-button IDD_NESTED template.
    explicit PlacesItself(CWnd *parent) : CDialog(IDD_NESTED, parent) {}

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        RECT r;
        GetWindowRect(&r);
        // Moves itself to 15, 25 and keeps its size. Tests expect the dialog to stay there.
        MoveWindow(15, 25, r.right - r.left, r.bottom - r.top);
        return TRUE;
    }
};

TEST_F(Dialogs, DialogsWithoutAPlaceOfTheirOwnOpenCentredOverTheirOwner) {
    CWinApp app("Qem");
    CWnd main, owner, child;
    ASSERT_TRUE(main.Create(nullptr, "Main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(20, 30, 420, 330), nullptr, 0));
    ASSERT_TRUE(owner.Create(nullptr, "Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(300, 200, 700, 500), nullptr, 0));
    // A child control of owner with id 7. A dialog parented to it must centre over owner, not over
    // the control.
    ASSERT_TRUE(child.Create(nullptr, "", WS_CHILD | WS_VISIBLE, CRect(10, 10, 60, 40), &owner, 7));
    app.m_pMainWnd = &main;
    // Pumps so the windows have their places before any centre is measured.
    drv.pump();
    const auto centre = [](HWND h) {
        RECT r;
        ::GetWindowRect(h, &r);
        // The integer midpoint of the window's rectangle. The checks allow 1 pixel of rounding.
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    };
    struct Case {
        const char *name;
        CWnd *parent;
        HWND over;
    } const cases[] = {
        {"over its owner", &owner, owner.m_hWnd},
        {"opened from a control: over the control's window", &child, owner.m_hWnd},
        {"without an owner: over the main window", nullptr, main.m_hWnd},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // No parent means the main window set in app.
        CDialog dlg(IDD_PLACED, c.parent);
        POINT at{-1, -1};
        // Reads the dialog's centre while it is open, then ends it.
        drv.onDialog(IDD_PLACED, [&](CDialog &d) {
            at = centre(d.m_hWnd);
            d.EndDialog(IDOK);
        });
        EXPECT_EQ(dlg.DoModal(), IDOK);
        const POINT want = centre(c.over);
        EXPECT_NEAR(at.x, want.x, 1);
        EXPECT_NEAR(at.y, want.y, 1);
    }
    // A modeless one too.
    CDialog modeless(IDD_PLACED, &owner);
    // A modeless dialog is centred over its owner in the same way.
    ASSERT_TRUE(modeless.Create(IDD_PLACED, &owner));
    EXPECT_NEAR(centre(modeless.m_hWnd).x, centre(owner.m_hWnd).x, 1);
    EXPECT_NEAR(centre(modeless.m_hWnd).y, centre(owner.m_hWnd).y, 1);
    modeless.DestroyWindow();
    // One that placed itself stays there.
    PlacesItself placed(&owner);
    RECT r{};
    drv.onDialog(IDD_NESTED, [&](CDialog &d) {
        ::GetWindowRect(d.m_hWnd, &r);
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(placed.DoModal(), IDOK);
    EXPECT_EQ(r.left, 15);
    EXPECT_EQ(r.top, 25);
    // Cleared so the application object no longer points at main once main is destroyed.
    app.m_pMainWnd = nullptr;
    owner.DestroyWindow();
    main.DestroyWindow();
}

// A list box its window paints (a coloured light) shows that paint on the screen.
class LightList : public CListBox {
public:
    // Fills its whole client area with yellow in place of the list's usual drawing.
    void OnPaint() {
        CPaintDC dc(this);
        CRect rc;
        GetClientRect(&rc);
        CBrush brush(RGB(255, 255, 0));
        dc.FillRect(&rc, &brush);
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(LightList, CListBox)
ON_WM_PAINT()
END_MESSAGE_MAP()

TEST_F(Dialogs, AListBoxThatPaintsItselfShowsItsPaint) {
    AfxRegisterTemplates(kTabDialog, 1);
    CDialog dlg(9306);
    ASSERT_TRUE(dlg.Create(9306));
    LightList light;
    // Subclassing the template's list routes its paint to LightList::OnPaint.
    ASSERT_TRUE(light.SubclassDlgItem(140, &dlg));
    // Invalidate followed by UpdateWindow paints at once, before the image is taken.
    light.Invalidate();
    light.UpdateWindow();
    const AfxDriver::Image img = drv.shown(light.m_hWnd);
    ASSERT_GT(img.width, 8);
    ASSERT_GT(img.height, 8);
    // Yellow as ARGB, both in the middle and 4 pixels in from the corner. The paint covers the
    // list, not just its lines.
    EXPECT_EQ(img.at(img.width / 2, img.height / 2), 0xFFFFFF00u);
    EXPECT_EQ(img.at(4, 4), 0xFFFFFF00u);
    dlg.DestroyWindow();
}

// A plain test with its own driver. Without a script, a modal dialog or a box is recorded as a
// failure and gets IDCANCEL.
TEST(DialogDriver, UnscriptedDialogsAndBoxesFailNamingTheOpenWindows) {
    AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
    AfxDriver drv;
    CWnd main;
    ASSERT_TRUE(main.Create(nullptr, "Main frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 50, 50), nullptr, 0));
    CDialog dlg(IDD_NESTED, &main);
    // The failure names the dialog's number, the captions of the open windows and the dialog's
    // caption.
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    ASSERT_EQ(drv.failures.size(), 1u);
    EXPECT_NE(drv.failures[0].find("unscripted modal dialog 9302"), std::string::npos);
    EXPECT_NE(drv.failures[0].find("Main frame"), std::string::npos);
    EXPECT_NE(drv.failures[0].find("dialog 9302 \"Nested\""), std::string::npos);

    // An unscripted box also returns IDCANCEL and adds a failure quoting its text.
    EXPECT_EQ(main.MessageBox("Sure?", "Qem Message", MB_YESNO), IDCANCEL);
    ASSERT_EQ(drv.failures.size(), 2u);
    EXPECT_NE(drv.failures[1].find("unscripted message box \"Sure?\""), std::string::npos);

    // A script that returns without ending the dialog leaves it open. The driver then ends it with
    // IDCANCEL and records "left open".
    drv.onDialog(IDD_NESTED, [](CDialog &) {});
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    ASSERT_EQ(drv.failures.size(), 3u);
    EXPECT_NE(drv.failures[2].find("left open"), std::string::npos);
    main.DestroyWindow();
}

// Scripted answers come in order; a script runs while its box is open, with the box
// already among those the driver saw.
TEST(DialogDriver, BoxesTakeTheirAnswersAndScriptsInTurn) {
    AfxDriver drv;
    std::vector<std::string> seenByScript;
    // Answers are queued and used first in, first out: a fixed IDYES, then a script answering
    // IDNO, then IDOK.
    drv.answerBox(IDYES);
    // Runs while "Second?" is open and already recorded, so it sees both boxes.
    drv.answerBox([&] {
        for (const AfxDriver::Box &b : drv.boxes)
            seenByScript.push_back(b.text);
        return IDNO;
    });
    drv.answerBox(IDOK);
    EXPECT_EQ(MessageBox(nullptr, "First?", "Qem", MB_YESNO), IDYES);
    EXPECT_EQ(MessageBox(nullptr, "Second?", "Qem", MB_YESNO), IDNO);
    EXPECT_EQ(MessageBox(nullptr, "Third.", "Qem", MB_OK), IDOK);
    EXPECT_EQ(seenByScript, (std::vector<std::string>{"First?", "Second?"}));
    // Every box had a queued answer, so no failure is recorded.
    EXPECT_TRUE(drv.failures.empty());
}

}  // namespace dialog_test
