// The device settings dialogs on the fake device's model: each starts from the device's
// setting whatever the command was given, writes only a change, and leaves the device
// alone on a refusal or Cancel.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "mainui_fixture.h"

namespace {

using namespace mainuitest;

// Control IDs in the settings dialogs, named for what each one sets. kDio1 is the first digital
// I/O box, so kDio1 + 2 is box 3 and kDio1 + 9 is box 10.
enum : int { kRate100000 = 6102, kRate98304 = 6103, kNoWatchdog = 6111, kNoNewRun = 6112, kDio1 = 6371, kInvert = 6390 };

// Fixture for tests that call the document's Do commands directly. SetUp opens the network once
// and TearDown closes it, so every command here starts on an open link.
class Settings : public MainUiTest {
protected:
    void SetUp() override {
        MainUiTest::SetUp();
        // Stops before touching doc when the base SetUp has already failed fatally. The failure is
        // already reported.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(doc->OpenNetwork(), 1);
    }
    void TearDown() override {
        // Undoes SetUp's OpenNetwork, then runs the base TearDown, in the reverse order of SetUp.
        doc->CloseNetwork();
        MainUiTest::TearDown();
    }
    // Returns a copy of the model's NV image, taken under the model's mutex because the device's
    // thread works on the same state.
    std::string nv() {
        std::lock_guard<std::mutex> lock(model.mutex());
        return model.state().nvram;
    }
    // Overwrites bytes.size() bytes of the NV image, starting at offset at. std::string::replace
    // throws std::out_of_range if at is past the image's end.
    void setNv(size_t at, const std::string &bytes) {
        std::lock_guard<std::mutex> lock(model.mutex());
        model.state().nvram.replace(at, bytes.size(), bytes);
    }
    // Counts recorded requests that exactly equal the NV write request. This lets a case tell no
    // write from one write and from a repeated write.
    int writes() {
        int n = 0;
        for (const auto &r : requests())
            n += r == "ControlPanel N set" ? 1 : 0;
        return n;
    }
    // True only when a recorded request equals request exactly. A prefix or a longer string does
    // not match.
    bool sent(const std::string &request) {
        for (const auto &r : requests())
            if (r == request)
                return true;
        return false;
    }

public:
    // Public so that the cases' change callbacks, which receive only the fixture and the dialog,
    // can click a control by its ID.
    void clickIn(CDialog &d, int id) { drv.click(d.GetDlgItem(id)->m_hWnd); }
    // Polls what the device's thread records, for at most five seconds.
    static bool eventually(const std::function<bool()> &seen) {
        // Checks, then sleeps a millisecond, for 5000 rounds. The check after the loop still
        // counts a record that arrives during the last sleep.
        for (int i = 0; i < 5000; ++i) {
            if (seen())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return seen();
    }
};

// One dialog run: the command that opens it, the NV bytes it starts from, what the user changes,
// the check states expected when it opens, and the NV bytes and write count expected after OK.
struct Case {
    const char *name;
    UINT dialog;
    std::function<int32_t(QemMainWin &)> run; // with an argument the dialog ignores
    std::string before;                       // NV bytes at the setting's offset
    size_t at;
    std::function<void(Settings &, CDialog &)> change; // null: OK as shown
    std::vector<std::pair<int, int>> shown;          // control, check state at start
    std::string after;                               // NV bytes after, at the offset
    // Whether exactly one NV write request is expected; false means none at all.
    bool writes;
    // The text doc->last(2) must hold after the command.
    const char *success;
};

// The unchanged rows pass an argument that differs from the device's value, for example
// DoSetKIVRate(98304) with kRate100000 shown checked. The dialog still opens on the NV value, and
// OK with nothing changed sends no write.
TEST_F(Settings, EachDialogStartsFromTheDeviceAndWritesOnlyAChange) {
    // Digital I/O trace: the word at offset 23 is read low byte first. "\x01\x02" is 0x0201, bits
    // 1 and 10 set, so boxes 1 and 10 show unchecked. Clicking box 3 adds 0x0004, giving 0x0205,
    // which is "\x05\x02". Starting from 0xfe01, the result is 0xfe01 & 0x3ff = 0x0201, and it is
    // written although nothing was clicked.
    const Case cases[] = {
        {"rate unchanged, another argument", 901, [](QemMainWin &d) { return d.DoSetKIVRate(98304.0f); },
         std::string(1, '\0'), 12, nullptr, {{kRate100000, 1}, {kRate98304, 0}}, std::string(1, '\0'), false,
         "KIV Master Sample Rate set"},
        {"rate changed", 901, [](QemMainWin &d) { return d.DoSetKIVRate(100000.0f); }, std::string(1, '\0'), 12,
         [](Settings &t, CDialog &dlg) { t.clickIn(dlg, kRate98304); }, {{kRate100000, 1}, {kRate98304, 0}},
         std::string(1, '\1'), true, "KIV Master Sample Rate set"},
        {"reset options unchanged", 902, [](QemMainWin &d) { return d.DoSetResetOpts(0, 0); },
         std::string("\1\0\0\0", 4), 14, nullptr, {{kNoWatchdog, 1}, {kNoNewRun, 0}}, std::string("\1\0\0\0", 4),
         false, "KIV reset options set"},
        {"reset options changed", 902, [](QemMainWin &d) { return d.DoSetResetOpts(1, 0); },
         std::string("\1\0\0\0", 4), 14,
         [](Settings &t, CDialog &dlg) {
             // Unchecking kNoWatchdog turns byte 14 from 1 to 0. Checking kNoNewRun turns byte 16
             // from 0 to 1, giving "\0\0\1\0".
             t.clickIn(dlg, kNoWatchdog);
             t.clickIn(dlg, kNoNewRun);
         },
         {{kNoWatchdog, 1}, {kNoNewRun, 0}}, std::string("\0\0\1\0", 4), true, "KIV reset options set"},
        {"invert unchanged", 928, [](QemMainWin &d) { return d.DoSetKIVAOMInvert(0); }, std::string("\1\0", 2), 25,
         nullptr, {{kInvert, 1}}, std::string("\1\0", 2), false, "KIV Analog Outputs Invert option set"},
        {"invert changed", 928, [](QemMainWin &d) { return d.DoSetKIVAOMInvert(0); }, std::string("\0\0", 2), 25,
         [](Settings &t, CDialog &dlg) { t.clickIn(dlg, kInvert); }, {{kInvert, 0}}, std::string("\1\0", 2), true,
         "KIV Analog Outputs Invert option set"},
        // Bits 1 and 10 outputs: boxes 1 and 10 unchecked.
        {"digital I/O unchanged", 927, [](QemMainWin &d) { return d.DoSetKIVDigitalIO(0x3ff); },
         std::string("\x01\x02", 2), 23, nullptr, {{kDio1, 0}, {kDio1 + 1, 1}, {kDio1 + 9, 0}},
         std::string("\x01\x02", 2), false, "KIV Digital I/O configuration set"},
        {"digital I/O changed", 927, [](QemMainWin &d) { return d.DoSetKIVDigitalIO(0); },
         std::string("\x01\x02", 2), 23, [](Settings &t, CDialog &dlg) { t.clickIn(dlg, kDio1 + 2); },
         {{kDio1, 0}, {kDio1 + 2, 1}}, std::string("\x05\x02", 2), true, "KIV Digital I/O configuration set"},
        {"digital I/O with bits above the tenth: cleared", 927, [](QemMainWin &d) { return d.DoSetKIVDigitalIO(0); },
         std::string("\x01\xfe", 2), 23, nullptr, {{kDio1, 0}, {kDio1 + 8, 1}, {kDio1 + 9, 0}},
         std::string("\x01\x02", 2), true, "KIV Digital I/O configuration set"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes its own starting bytes, so an earlier case's write does not carry into
        // the next.
        setNv(c.at, c.before);
        if (c.dialog == 901)
            setNv(12, c.before);
        // Events and the status text are cleared so that writes(), sent() and doc->last(2) see
        // only this case.
        model.clearEvents();
        doc->status.clear();
        std::vector<std::pair<int, int>> shown;
        std::string title;
        // Check states are read before the change is applied, so shown holds the dialog's first
        // state. OK is pressed last.
        drv.onDialog(c.dialog, [&](CDialog &dlg) {
            title = caption(dlg);
            for (const auto &s : c.shown)
                shown.emplace_back(s.first, check(dlg, s.first));
            if (c.change)
                c.change(*this, dlg);
            drv.click(dlg, IDOK);
        });
        // Only a changed rate brings the device's reset. Its message box is answered OK in
        // advance, and the reset request, the told text and a fresh OpenNetwork follow for that
        // case alone.
        const bool resets = c.dialog == 901 && c.writes;
        if (resets)
            drv.answerBox(IDOK); // the device resets itself
        // Every case ends with OK, so every command returns 1 whether or not it wrote.
        EXPECT_EQ(c.run(*doc), 1);
        EXPECT_EQ(shown, c.shown);
        // Compares only after.size() bytes from the setting's offset, so neighbouring NV bytes
        // play no part in the case.
        EXPECT_EQ(nv().substr(c.at, c.after.size()), c.after);
        EXPECT_EQ(writes(), c.writes ? 1 : 0);
        // The reset keyword has no answer: the device may read it after the command ended.
        if (resets)
            EXPECT_TRUE(eventually([&] { return sent("ControlPanel !RESET"); }));
        else
            EXPECT_FALSE(sent("ControlPanel !RESET"));
        EXPECT_EQ(doc->last(2), c.success);
        if (resets) {
            EXPECT_TRUE(told("reset"));
            // Reopens the network so the following cases and TearDown find it open, as SetUp left
            // it.
            ASSERT_EQ(doc->OpenNetwork(), 1);
        }
        // Drops this case's recorded boxes so the next case starts with none.
        drv.boxes.clear();
    }
}

// The device refuses to apply the digital I/O word but keeps the link: the command tells
// the link's failure and never reports the setting as done.
TEST_F(Settings, ARefusalThatKeepsTheLinkIsToldAsAFailure) {
    // Bits 1 and 10 as outputs, as in the digital I/O cases. Clicking box 3 makes a change, so the
    // write is attempted and refused.
    setNv(23, std::string("\x01\x02", 2));
    model.clearEvents();
    doc->status.clear();
    // The model refuses the 'd' request's acknowledgement, and the request is recorded as
    // "ControlPanel d refused".
    model.refuseAck('d');
    drv.onDialog(927, [&](CDialog &dlg) {
        clickIn(dlg, kDio1 + 2);
        drv.click(dlg, IDOK);
    });
    // Several OK answers are queued ahead for the boxes the failure may raise. Afterwards the
    // boxes are searched for the link error, not counted.
    for (int i = 0; i < 4; ++i)
        drv.answerBox(IDOK);
    EXPECT_EQ(doc->DoSetKIVDigitalIO(0), 0);
    EXPECT_TRUE(sent("ControlPanel d refused"));
    EXPECT_NE(doc->last(2), "KIV Digital I/O configuration set");
    // Passes if any box mentions the link read error. Other boxes may come before it.
    bool linkError = false;
    for (const auto &b : drv.boxes)
        linkError = linkError || b.text.find("Communications I/O link read error") != std::string::npos;
    EXPECT_TRUE(linkError);
    drv.boxes.clear();
}

TEST_F(Settings, CancelLeavesTheDeviceAndClearsTheMessage) {
    const std::pair<UINT, std::function<int32_t(QemMainWin &)>> commands[] = {
        {901, [](QemMainWin &d) { return d.DoSetKIVRate(98304.0f); }},
        {902, [](QemMainWin &d) { return d.DoSetResetOpts(1, 1); }},
        {928, [](QemMainWin &d) { return d.DoSetKIVAOMInvert(1); }},
        {927, [](QemMainWin &d) { return d.DoSetKIVDigitalIO(0); }},
    };
    for (const auto &[dialog, run] : commands) {
        SCOPED_TRACE(dialog);
        model.clearEvents();
        doc->status.clear();
        // Each handler cancels at once, so each command must return 0, write nothing, raise no box
        // and leave an empty status text.
        drv.onDialog(dialog, [&](CDialog &dlg) { drv.click(dlg, IDCANCEL); });
        EXPECT_EQ(run(*doc), 0);
        EXPECT_EQ(writes(), 0);
        EXPECT_EQ(doc->last(2), "");
        EXPECT_TRUE(drv.boxes.empty());
    }
}

TEST_F(Settings, AnInitializedTestRefusesBeforeAnyDialog) {
    struct Refusal {
        std::function<int32_t(QemMainWin &)> run;
        const char *told;
    } refusals[] = {
        {[](QemMainWin &d) { return d.DoSetKIVRate(98304.0f); }, "Master Sample Rate cannot be set"},
        {[](QemMainWin &d) { return d.DoSetResetOpts(1, 1); }, "reset options cannot be set"},
        {[](QemMainWin &d) { return d.DoSetKIVAOMInvert(1); }, "Invert option cannot be set"},
        {[](QemMainWin &d) { return d.DoSetKIVDigitalIO(0); }, "Digital I/O configuration cannot be set"},
    };
    {
        std::lock_guard<std::mutex> lock(model.mutex());
        // run[1] set is how the model shows an initialized test, the state the status window shows
        // as initialized. It stays set for all four commands.
        model.state().run[1] = 1;
    }
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.told);
        // One OK is queued per command, so exactly one box is expected, and its text must name the
        // setting that cannot be set.
        drv.boxes.clear();
        drv.answerBox(IDOK);
        EXPECT_EQ(r.run(*doc), 0);
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_TRUE(contains(drv.boxes[0].text, r.told)) << drv.boxes[0].text;
        EXPECT_EQ(writes(), 0);
    }
}

// The document notes the cursor and the capture when the write is announced, right
// after the dialog went.
class CaptureDoc : public WinDoc {
public:
    // Records the capture window and the cursor at the moment each status message arrives, then
    // passes the message on unchanged.
    int32_t SetStatusMsg(long pane, const char *text) override {
        seen.emplace_back(::GetCapture(), ::GetCursor());
        return WinDoc::SetStatusMsg(pane, text);
    }
    std::vector<std::pair<HWND, HCURSOR>> seen;
};
using SettingsCapture = MainUiTestOf<CaptureDoc>;

TEST_F(SettingsCapture, TheDialogGivesTheCursorAndTheCaptureBack) {
    // This fixture opens no network in SetUp, so the test opens it here and closes it at the end.
    ASSERT_EQ(doc->OpenNetwork(), 1);
    doc->seen.clear();
    drv.onDialog(902, [&](CDialog &dlg) {
        // The dialog's own use of the mouse: another cursor and the capture.
        ::SetCursor(::LoadCursor(nullptr, IDC_ARROW));
        ::SetCapture(dlg.m_hWnd);
        // Clicking 6112 (kNoNewRun) changes an option, so the command writes and sends a status
        // message for seen to record.
        drv.click(dlg.GetDlgItem(6112)->m_hWnd);
        drv.click(dlg, IDOK);
    });
    EXPECT_EQ(doc->DoSetResetOpts(0, 0), 1);
    ASSERT_FALSE(doc->seen.empty());
    // The wait cursor and its capture on the main window, as before the dialog.
    EXPECT_EQ(doc->seen.front().first, mainWnd.m_hWnd);
    EXPECT_EQ(doc->seen.front().second, ::LoadCursor(nullptr, IDC_WAIT));
    doc->CloseNetwork();
}

// Each Kiv Setup command as the menu runs it: the library's command opens the network
// under the wait cursor, which holds the mouse, and the dialog still answers the
// pointer's clicks on its radio buttons, check boxes, OK and Cancel.
using SettingsByPointer = MainUiTest;

TEST_F(SettingsByPointer, EachCommandsDialogAnswersTheMouse) {
    struct Case {
        const char *name;
        UINT dialog;
        std::function<int32_t()> command;
        size_t at;
        std::string before;
        int box; // the radio button or check box clicked; 0: none
        int button;
        std::string after;
    };
    const Case cases[] = {
        {"rate", 901, [] { return TAPI_SetKIV_Rate(100000.0f); }, 12, std::string(1, '\0'), kRate98304, IDOK,
         std::string(1, '\1')},
        {"rate cancelled", 901, [] { return TAPI_SetKIV_Rate(100000.0f); }, 12, std::string(1, '\0'), kRate98304,
         IDCANCEL, std::string(1, '\0')},
        {"reset options", 902, [] { return TAPI_SetKIV_ResetOpts(0, 1); }, 14, std::string("\1\0\0\0", 4),
         kNoNewRun, IDOK, std::string("\1\0\1\0", 4)},
        {"reset options cancelled", 902, [] { return TAPI_SetKIV_ResetOpts(0, 1); }, 14,
         std::string("\1\0\0\0", 4), kNoWatchdog, IDCANCEL, std::string("\1\0\0\0", 4)},
        {"invert", 928, [] { return TAPI_SetKIV_AOMInvertOption(0); }, 25, std::string("\0\0", 2), kInvert, IDOK,
         std::string("\1\0", 2)},
        {"invert cancelled", 928, [] { return TAPI_SetKIV_AOMInvertOption(0); }, 25, std::string("\0\0", 2),
         kInvert, IDCANCEL, std::string("\0\0", 2)},
        // Box 3 checked: bit 3 becomes an input.
        {"digital I/O", 927, [] { return TAPI_SetKIV_DigitalOutMask(0); }, 23, std::string("\x05\x02", 2), kDio1 + 2,
         IDOK, std::string("\x01\x02", 2)},
        {"digital I/O cancelled", 927, [] { return TAPI_SetKIV_DigitalOutMask(0); }, 23,
         std::string("\x05\x02", 2), kDio1 + 2, IDCANCEL, std::string("\x05\x02", 2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the case's NV bytes in the model's state. The TAPI command then opens the network
        // itself, since this fixture's SetUp opens none.
        changeDevice([&](DeviceModel::State &s) { s.nvram.replace(c.at, c.before.size(), c.before); });
        model.clearEvents();
        drv.boxes.clear();
        // A write is expected only when the bytes change. For example, "rate" goes from '\0' to
        // '\1', while every cancelled row keeps before equal to after.
        const bool written = c.before != c.after;
        drv.onDialog(c.dialog, [&](CDialog &dlg) {
            // mouseClick goes through the pointer, so the dialog must answer it while the wait
            // cursor holds the mouse.
            drv.mouseClick(dlg.GetDlgItem(c.box)->m_hWnd);
            drv.mouseClick(dlg.GetDlgItem(c.button)->m_hWnd);
        });
        if (written && c.dialog == 901)
            drv.answerBox(IDOK); // the device resets itself
        // OK must return 1 and Cancel 0.
        EXPECT_EQ(c.command(), c.button == IDOK ? 1 : 0);
        {
            std::lock_guard<std::mutex> lock(model.mutex());
            EXPECT_EQ(model.state().nvram.substr(c.at, c.after.size()), c.after);
        }
        int sets = 0;
        for (const auto &r : requests())
            sets += r == "ControlPanel N set" ? 1 : 0;
        EXPECT_EQ(sets, written ? 1 : 0);
        // No window may still hold the mouse capture once the command has returned.
        EXPECT_EQ(::GetCapture(), nullptr);
    }
}

TEST_F(Settings, HelpOpensTheDialogsContext) {
    // Only the QemMS.help folder exists, with one page per context. For example, dialog 927 maps
    // to 1152.html. The .hlp file itself is never created.
    const std::string helpFile = in->path("QemMS.hlp");
    std::filesystem::create_directories(in->path("QemMS.help"));
    const std::pair<UINT, DWORD> dialogs[] = {{902, 1024}, {927, 1152}, {928, 1153}};
    for (const auto &[dialog, context] : dialogs)
        qemfixture::writeAll(in->path("QemMS.help/" + std::to_string(context) + ".html"), "help");
    // Each dialog is run first with the help path set and then with none.
    for (bool present : {true, false}) {
        app.m_pszHelpFilePath = present ? helpFile.c_str() : nullptr;
        for (const auto &[dialog, context] : dialogs) {
            SCOPED_TRACE(std::to_string(dialog) + (present ? " with" : " without") + " the help file");
            drv.helpPages.clear();
            drv.boxes.clear();
            // With no help path, the one box that appears is answered OK in advance.
            if (!present)
                drv.answerBox(IDOK);
            drv.onDialog(dialog, [&, d = dialog](CDialog &dlg) {
                // After control 6001 is clicked, the test expects either one help page or the
                // missing-file box. Cancel follows, so each command returns 0.
                drv.click(dlg, 6001);
                drv.click(dlg, IDCANCEL);
                (void)d;
            });
            if (dialog == 902)
                EXPECT_EQ(doc->DoSetResetOpts(0, 0), 0);
            else if (dialog == 927)
                EXPECT_EQ(doc->DoSetKIVDigitalIO(0), 0);
            else
                EXPECT_EQ(doc->DoSetKIVAOMInvert(0), 0);
            if (present) {
                ASSERT_EQ(drv.helpPages.size(), 1u);
                EXPECT_TRUE(contains(drv.helpPages[0], "/" + std::to_string(context) + ".html")) << drv.helpPages[0];
            } else {
                EXPECT_EQ(boxTexts(), std::vector<std::string>{"Could not find help file."});
            }
        }
    }
    // Cleared so the app keeps no pointer into helpFile, which is destroyed when the test ends.
    app.m_pszHelpFilePath = nullptr;
}

} // namespace
