// The dialog helpers and list controls of the utility library.
#include <fcntl.h>
#include <unistd.h>

#include "qemlists.h"
#include "ui_fixture.h"

namespace {

// Adds nothing to uitest::UiTest. The tests read drv, which records the file dialog calls and
// message boxes they inspect and holds the queued answers, and mainWnd, which is the expected
// owner and parent.
class Helpers : public uitest::UiTest {};

TEST_F(Helpers, SourceFileDialogUsesTheProgramsFlagsAndReturnsThePath) {
    char file[256] = "";
    // The path queued here is what the next file dialog returns as if the user chose it.
    drv.chooseFile("/data/setups/engine.qem");
    // The filter is a list of description and pattern pairs separated by NULs and ended by a
    // double NUL, and index 1 picks the first pair.
    EXPECT_NE(GetSourceFileName("/data/setups", file, "Setups\0*.qem\0\0", 1, "Open Setup", "qem"), 0);
    EXPECT_STREQ(file, "/data/setups/engine.qem");
    ASSERT_EQ(drv.fileCalls.size(), 1u);
    const auto &call = drv.fileCalls[0];
    EXPECT_FALSE(call.save);
    // An open dialog must insist on an existing file, leave the process's current directory
    // unchanged and hide the read-only box.
    EXPECT_EQ(call.flags, static_cast<DWORD>(OFN_SHAREAWARE | OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY));
    // GetSourceFileName takes no buffer size, so it always tells the dialog 256 characters, and
    // callers must pass a buffer at least that long.
    EXPECT_EQ(call.maxFile, 256u);
    EXPECT_EQ(call.initialDir, "/data/setups");
    EXPECT_EQ(call.title, "Open Setup");
    EXPECT_EQ(call.defExt, "qem");
    EXPECT_EQ(call.filterIndex, 1u);

    // A cancel with no error code returns 0 and raises no message box, even with a null filter and
    // a null default extension.
    drv.cancelFile();
    EXPECT_EQ(GetSourceFileName("/", file, nullptr, 0, "Open", nullptr), 0);
    EXPECT_TRUE(drv.boxes.empty());
}

TEST_F(Helpers, SizedSourceFileDialogHoldsALongPathWholeAndRefusesOneBeyondItsBuffer) {
    // This is 6 + 1000 + 4 = 1010 characters, and with the terminator it needs 1011 bytes, which
    // fits in 1025.
    const std::string path = "/data/" + std::string(1000, 'c') + ".cal";
    char file[1025] = "";
    drv.chooseFile(path);
    EXPECT_NE(GetSourceFileNameSized("/data", file, sizeof file, "Cal\0*.cal\0\0", 1, "Select", "cal"), 0);
    EXPECT_EQ(std::string(file), path);
    ASSERT_EQ(drv.fileCalls.size(), 1u);
    // The sized variant passes the caller's buffer size straight through as the dialog's limit.
    EXPECT_EQ(drv.fileCalls[0].maxFile, 1025u);
    // One character too many: refused, the buffer holding no cut path.
    char small[16] = "";
    // The path "/data/abcdefghij" is 16 characters and needs 17 bytes with its terminator, one
    // more than the 16-byte buffer.
    drv.chooseFile("/data/abcdefghij");
    EXPECT_EQ(GetSourceFileNameSized("/data", small, sizeof small, nullptr, 0, "Select", nullptr), 0);
    // If the first six bytes are not the directory prefix, no partial copy of the refused path was
    // written.
    EXPECT_NE(std::string(small, 6), "/data/");
    // Unlike GetDestFileName, the sized open dialog fails silently on an overlong path.
    EXPECT_TRUE(drv.boxes.empty());
}

TEST_F(Helpers, SaveDialogAsksBeforeReplacingAndReportsItsErrors) {
    // The replace question depends on whether the file really exists on disk, so one real file is
    // created and the other name is removed beforehand.
    const std::string existing = ::testing::TempDir() + "qemui_existing.qem";
    const int fd = open(existing.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string missing = ::testing::TempDir() + "qemui_missing.qem";
    unlink(missing.c_str());

    // error is the code a cancelled dialog reports, and answer is the button queued for the
    // expected box.
    struct Case {
        const char *name;
        bool chosen;
        std::string path;
        DWORD error;
        int answer; // 0: no box expected
        int result;
        const char *boxText;
        const char *boxCaption;
    };
    // A chosen path of 301 characters overflows the 258-byte buffer and gets the same too-long box
    // as the 0x3003 error. The 0x0004 error gets the unknown-reason text.
    const Case cases[] = {
        {"cancelled", false, "", 0, 0, 0, nullptr, nullptr},
        {"new file", true, missing, 0, 0, 1, nullptr, nullptr},
        {"replace declined", true, existing, 0, IDNO, 0, "already exists", "Qem Message"},
        {"replace accepted", true, existing, 0, IDYES, 1, "already exists", "Qem Message"},
        {"path too long", false, "", 0x3003, IDOK, 0, "The file path specified is too long!", "Common Dialog Error"},
        {"chosen path longer than the buffer", true, "/" + std::string(300, 'p'), 0, IDOK, 0,
         "The file path specified is too long!", "Common Dialog Error"},
        {"other failure", false, "", 0x0004, IDOK, 0, "The reason is unknown!", "Common Dialog Error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The recordings are cleared for each case, so the counts below cover only this call.
        drv.boxes.clear();
        drv.fileCalls.clear();
        if (c.chosen) drv.chooseFile(c.path);
        else drv.cancelFile(c.error);
        // The box answer must be queued before the call, because the box is shown and answered
        // inside GetDestFileName.
        if (c.answer != 0) drv.answerBox(c.answer);
        char file[258] = "";
        EXPECT_EQ(GetDestFileName("/tmp", file, "All\0*.*\0\0", 1, "Save As", "qem"), c.result);
        ASSERT_EQ(drv.fileCalls.size(), 1u);
        EXPECT_TRUE(drv.fileCalls[0].save);
        // Like the open dialog, GetDestFileName takes no size argument, and its fixed limit is
        // 258.
        EXPECT_EQ(drv.fileCalls[0].maxFile, 258u);
        if (c.boxText == nullptr) {
            EXPECT_TRUE(drv.boxes.empty());
            continue;
        }
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_NE(drv.boxes[0].text.find(c.boxText), std::string::npos) << drv.boxes[0].text;
        EXPECT_EQ(drv.boxes[0].caption, c.boxCaption);
        // The error boxes carry only an OK button. The other boxes are the replace question, whose
        // full text must name the existing path in angle brackets.
        if (c.answer == IDOK) EXPECT_EQ(drv.boxes[0].type, static_cast<UINT>(MB_OK));
        else EXPECT_EQ(drv.boxes[0].text, "File <" + existing + "> already exists.\n\nReplace existing file?");
    }
    // The temp file is removed so a later run starts from the same state.
    unlink(existing.c_str());
}

// A window bigger than the screen gets negative offsets. For a width of sw + 101, left = (sw - (sw
// + 101)) / 2 = -101 / 2 = -50 with C++ truncation, and the top becomes -41 / 2 = -20. The size
// stays unchanged.
TEST_F(Helpers, CenterWindowPlacesTheWindowMidScreenEvenWhenItIsLarger) {
    const int sw = GetSystemMetrics(SM_CXSCREEN);
    const int sh = GetSystemMetrics(SM_CYSCREEN);
    struct Case {
        int w, h;
    };
    for (const Case c : {Case{200, 100}, Case{sw + 101, sh + 41}}) {
        CWnd w;
        ASSERT_TRUE(w.Create(nullptr, "w", WS_OVERLAPPEDWINDOW, CRect(5, 5, 5 + c.w, 5 + c.h), nullptr, 0));
        EXPECT_NE(CenterWindow(w.m_hWnd), 0);
        RECT rc;
        GetWindowRect(w.m_hWnd, &rc);
        EXPECT_EQ(rc.left, (sw - c.w) / 2);
        EXPECT_EQ(rc.top, (sh - c.h) / 2);
        EXPECT_EQ(rc.right - rc.left, c.w);
        EXPECT_EQ(rc.bottom - rc.top, c.h);
    }
    // A null window handle is refused with 0.
    EXPECT_EQ(CenterWindow(nullptr), 0);
}

// A dialog of the tests holding the three list controls and an edit.
const AfxDlgItem kListItems[] = {
    {200, AfxCtl::ListBox, LBS_NOTIFY | LBS_MULTIPLESEL, ""},
    {201, AfxCtl::ListBox, LBS_NOTIFY, ""},
    {202, AfxCtl::Edit, ES_AUTOHSCROLL, ""},
    {203, AfxCtl::ListBox, LBS_NOTIFY, ""},
    {204, AfxCtl::ListBox, LBS_NOTIFY, ""},
};
// Template 9201 holds the five items above with ids 200 to 204. Item 200 allows multiple selection
// for SetSelState, and item 202 is the edit that CAutoList writes into.
const AfxDlgTemplate kListDialog[] = {{9201, "Lists", 0, 0, nullptr, 0, kListItems, 5}};

class ListDialog : public CDialog {
public:
    // The CAutoList member gets a pointer to the edit and the limit 20, and the CResTabCaption
    // member gets a pointer to the partner list box. Both targets are declared before the members
    // that point to them.
    ListDialog() : CDialog(9201, nullptr), autoList(&edit, 20), caption(&partner) {}
    CListBoxEx multi;
    CEdit edit;
    CAutoList autoList;
    CListBox partner;
    CResTabCaption caption;

protected:
    // The controls are bound by id when the dialog is created, which ties each member to its
    // window before any test uses it.
    void DoDataExchange(CDataExchange *dx) override {
        DDX_Control(dx, 200, multi);
        DDX_Control(dx, 201, autoList);
        DDX_Control(dx, 202, edit);
        DDX_Control(dx, 203, partner);
        DDX_Control(dx, 204, caption);
    }
};

class Lists : public Helpers {
protected:
    void SetUp() override {
        Helpers::SetUp();
        // Create looks template 9201 up, so the template must be registered before the call.
        AfxRegisterTemplates(kListDialog, 1);
        ASSERT_TRUE(dlg.Create(9201, nullptr));
    }
    // This returns the selected positions in ascending order, whatever order they were selected
    // in.
    std::vector<int> selected() {
        std::vector<int> out;
        for (int i = 0; i < dlg.multi.GetCount(); ++i)
            if (dlg.multi.GetSel(i) > 0) out.push_back(i);
        return out;
    }
    ListDialog dlg;
};

TEST_F(Lists, SetSelStateSelectsExactlyTheGivenPositions) {
    for (const char *t : {"a", "b", "c", "d"})
        dlg.multi.AddString(t);
    int some[] = {3, 1};
    // The positions may be unsorted. The second call shows that each call first clears any earlier
    // selection.
    EXPECT_EQ(dlg.multi.SetSelState(2, some), 0);
    EXPECT_EQ(selected(), (std::vector<int>{1, 3}));
    int other[] = {0};
    EXPECT_EQ(dlg.multi.SetSelState(1, other), 0);
    EXPECT_EQ(selected(), (std::vector<int>{0}));
    EXPECT_EQ(dlg.multi.SetSelState(0, nullptr), 0);
    EXPECT_TRUE(selected().empty());
    int bad[] = {2, 9};
    // Position 9 is past the four lines, so the call reports -1.
    EXPECT_EQ(dlg.multi.SetSelState(2, bad), -1);

    CListBoxEx detached;
    // A control with no window attached also reports -1.
    EXPECT_EQ(detached.SetSelState(0, nullptr), -1);
}

// The first word of the selected line is appended to the edit, joined by a blank unless the edit
// is empty. The limit of 20 allows at most 19 characters: "ABCDEFGHI Bridge_17" is 19 and is
// accepted, while "ABCDEFGHIJ Bridge_17" would be 20, so it only beeps. The long word is expected
// cut to its first 15 characters.
TEST_F(Lists, AutoListBuildsTheChannelListWithinItsLimit) {
    struct Case {
        const char *name;
        const char *before;
        int line;
        bool space; // the Space key instead of a double click
        const char *after;
        int beeps;
    };
    const Case cases[] = {
        {"empty edit takes the ID", "", 0, false, "TC1", 0},
        {"appended with a blank", "TC1", 1, false, "TC1 Bridge_17", 0},
        {"Space adds too", "A", 2, true, "A LONGNAMEOFCHANN", 0},
        {"exactly limit - 1", "ABCDEFGHI", 1, false, "ABCDEFGHI Bridge_17", 0},
        {"one more only beeps", "ABCDEFGHIJ", 1, false, "ABCDEFGHIJ", 1},
    };
    dlg.autoList.AddString("TC1   Thermocouple 1");
    dlg.autoList.AddString("Bridge_17 strain");
    dlg.autoList.AddString("LONGNAMEOFCHANNEL x");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dlg.edit.SetWindowText(c.before);
        // The beep count is reset for each case, so it counts only this case's event.
        drv.beeps = 0;
        // The current selection is set first, because the Space key acts on the selected line.
        dlg.autoList.SetCurSel(c.line);
        if (c.space) drv.key(dlg.autoList.m_hWnd, VK_SPACE);
        else drv.doubleClickLine(dlg.autoList.m_hWnd, c.line);
        CString text;
        dlg.edit.GetWindowText(text);
        EXPECT_EQ(text.str(), c.after);
        EXPECT_EQ(drv.beeps, c.beeps);
    }
    // Other keys keep their list box meaning.
    dlg.autoList.SetCurSel(0);
    // VK_DOWN still moves the selection from 0 to 1.
    drv.key(dlg.autoList.m_hWnd, VK_DOWN);
    EXPECT_EQ(dlg.autoList.GetCurSel(), 1);
}

// With no lines, neither a double click nor Space touches the edit or beeps.
TEST_F(Lists, AutoListWithoutLinesChangesNothing) {
    dlg.edit.SetWindowText("KEEP");
    drv.doubleClickLine(dlg.autoList.m_hWnd, 0);
    drv.key(dlg.autoList.m_hWnd, VK_SPACE);
    CString text;
    dlg.edit.GetWindowText(text);
    EXPECT_EQ(text.str(), "KEEP");
    EXPECT_EQ(drv.beeps, 0);
}

// The caption never keeps the focus, whether it gets it through SetFocus or through a click.
TEST_F(Lists, CaptionHandsTheFocusToItsPartner) {
    dlg.caption.SetFocus();
    EXPECT_EQ(GetFocus(), dlg.partner.m_hWnd);
    drv.clickLine(dlg.caption.m_hWnd, 0);
    EXPECT_EQ(GetFocus(), dlg.partner.m_hWnd);
}

// Lines are appended in the given order. An empty list returns a null head, and the caller frees
// the result with TStrListDest.
_tstrList *makeList(std::initializer_list<const char *> texts) {
    _tstrList *head = nullptr;
    for (const char *t : texts)
        TStrListAdd(&head, t);
    return head;
}

// SelectItemFromList runs dialog 306, whose list has id 10003. It returns the zero-based chosen
// line, or -1 on cancel, Escape, the close box or OK on an empty list. Clicking a line and then
// Cancel still gives -1.
TEST_F(Helpers, SelectItemFromListTable) {
    struct Case {
        const char *name;
        std::initializer_list<const char *> items;
        std::function<void(CDialog &)> script;
        int result;
    };
    AfxDriver &d = drv;
    const auto list = [](CDialog &dlg) { return GetDlgItem(dlg.m_hWnd, 10003); };
    const Case cases[] = {
        {"OK keeps the first line", {"one", "two"}, [&](CDialog &dlg) { d.click(dlg, IDOK); }, 0},
        {"click then OK", {"one", "two", "three"},
         [&](CDialog &dlg) {
             d.clickLine(list(dlg), 2);
             d.click(dlg, IDOK);
         },
         2},
        {"double click chooses", {"one", "two"}, [&](CDialog &dlg) { d.doubleClickLine(list(dlg), 1); }, 1},
        {"Enter chooses", {"one", "two"},
         [&](CDialog &dlg) {
             d.key(list(dlg), VK_DOWN);
             d.key(list(dlg), VK_RETURN);
         },
         1},
        {"empty list OK", {}, [&](CDialog &dlg) { d.click(dlg, IDOK); }, -1},
        {"Cancel", {"one", "two"},
         [&](CDialog &dlg) {
             d.clickLine(list(dlg), 1);
             d.click(dlg, IDCANCEL);
         },
         -1},
        {"Escape", {"one"}, [&](CDialog &dlg) { d.key(list(dlg), VK_ESCAPE); }, -1},
        {"close box", {"one"}, [&](CDialog &dlg) { d.close(dlg.m_hWnd); }, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        _tstrList *items = makeList(c.items);
        std::string caption;
        // The script runs while dialog 306 is up. It also records the caption and checks that
        // mainWnd is the parent before driving the dialog.
        drv.onDialog(306, [&](CDialog &dlg) {
            CString t;
            dlg.GetWindowText(t);
            caption = t.str();
            EXPECT_EQ(dlg.GetParent(), &mainWnd);
            c.script(dlg);
        });
        EXPECT_EQ(SelectItemFromList(items, "Choose a node"), c.result);
        EXPECT_EQ(caption, "Choose a node");
        // Each case's list is freed before the next one is built.
        TStrListDest(&items);
    }
}

// The main window's DC is taken in SetUp and released in TearDown, so width() measures with the
// same DC the functions under test get.
class MeasureTest : public Helpers {
protected:
    void SetUp() override {
        Helpers::SetUp();
        dc = mainWnd.GetDC();
    }
    void TearDown() override {
        mainWnd.ReleaseDC(dc);
        Helpers::TearDown();
    }
    int width(const char *t) { return dc->GetTextExtent(t, static_cast<int>(strlen(t))).cx; }
    CDC *dc = nullptr;
};

// Each tab-ended field widens its column to the field's pixel width if that is larger. A column is
// never narrowed, an empty field leaves its column as it is, and text after the last tab is not
// measured. So "x\t\tABCDEFGH" turns {1, 7, 1} into {wX, 7, 1}.
TEST_F(MeasureTest, AdjustTabFieldsWidensColumnsToTheirFields) {
    struct Case {
        const char *name;
        const char *line;
        std::vector<int> before;
        std::vector<int> after;
    };
    const int wAbc = width("ABCDEFGH");
    const int wX = width("x");
    const Case cases[] = {
        {"no tabs", "ABCDEFGH", {1, 1}, {1, 1}},
        {"wider field widens", "ABCDEFGH\tx\t", {1, 1}, {wAbc, wX}},
        {"narrower field keeps the column", "x\tx\t", {500, 500}, {500, 500}},
        {"empty field between tabs", "x\t\tABCDEFGH", {1, 7, 1}, {wX, 7, 1}},
        {"text after the last tab unmeasured", "\tABCDEFGH", {3, 3}, {3, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> widths = c.before;
        AdjustTabFields(dc, widths.data(), c.line);
        EXPECT_EQ(widths, c.after);
    }
}

TEST_F(MeasureTest, CompressStringCutsToTheWidthOfTheCount) {
    struct Case {
        const char *name;
        const char *text;
        int count;
    };
    const Case cases[] = {{"fits", "Bridge", 10}, {"too wide", "Transducer channel 17 on node North", 10},
                          {"narrower than the dots", "Wide text", 0}, {"empty text", "", 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const CString out = CompressString(dc, CString(c.text), c.count);
        // The allowed width is that of count 'A' characters. With count 0 the limit is 0, and only
        // the empty text fits.
        const int limit = width(std::string(static_cast<size_t>(c.count), 'A').c_str());
        if (width(c.text) <= limit) {
            EXPECT_EQ(out.str(), c.text);
            continue;
        }
        ASSERT_GE(out.GetLength(), 3);
        EXPECT_EQ(out.str().substr(out.str().size() - 3), "...");
        const std::string kept = out.str().substr(0, out.str().size() - 3);
        EXPECT_EQ(std::string(c.text).compare(0, kept.size(), kept), 0);
        // The width bound is checked only when some text was kept, since "..." alone may be wider
        // than the limit.
        if (!kept.empty()) EXPECT_LE(width(out), limit);
        else EXPECT_EQ(out.str(), "...");
    }
}

} // namespace

namespace {

// Codes not in the table, such as 401 and -1, give black. Screen code 0 gives black with a dark
// grey grid, and each nonzero code tested gives white with a light grey grid.
TEST(ScopeColours, CodesGiveTheirColours) {
    const struct {
        int code;
        COLORREF trace;
    } traces[] = {{0, RGB(0, 0, 0)},       {64, RGB(255, 255, 255)}, {100, RGB(0, 0, 255)},   {200, RGB(0, 255, 0)},
                  {300, RGB(0, 255, 255)}, {400, RGB(255, 0, 0)},    {500, RGB(255, 0, 255)}, {600, RGB(255, 255, 0)},
                  {401, RGB(0, 0, 0)},     {-1, RGB(0, 0, 0)}};
    for (const auto &t : traces) EXPECT_EQ(QemTraceColour(t.code), t.trace) << t.code;
    EXPECT_EQ(QemScreenColour(0), RGB(0, 0, 0));
    EXPECT_EQ(QemGridColour(0), RGB(0x55, 0x55, 0x55));
    for (const int code : {64, 1, 400}) {
        EXPECT_EQ(QemScreenColour(code), RGB(255, 255, 255)) << code;
        EXPECT_EQ(QemGridColour(code), RGB(0xAA, 0xAA, 0xAA)) << code;
    }
}

// The table lists eight codes in button order. Button ids run on from 2401, and each rgb must
// match QemTraceColour for its code.
TEST(ScopeColours, TableOffersEachCodeOnItsButtonInOrder) {
    const struct {
        int code;
        const char *name;
    } offered[] = {{0, "Black"}, {100, "Blue"}, {200, "Green"},   {400, "Red"},
                   {600, "Yellow"}, {300, "Cyan"}, {500, "Magenta"}, {64, "White"}};
    const auto table = QemTraceColours();
    ASSERT_EQ(table.size(), std::size(offered));
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(offered[i].name);
        EXPECT_EQ(table[i].code, offered[i].code);
        EXPECT_STREQ(table[i].name, offered[i].name);
        EXPECT_EQ(table[i].button, 2401 + static_cast<int>(i));
        EXPECT_EQ(table[i].rgb, QemTraceColour(offered[i].code));
    }
}

} // namespace
