// The framework of the computed channel dialogs: an item accepted through its dialog is
// the item a setup file loads (its section, Softmode block and SpecText), and
// the common steps: the node combo box, the output ID checks, the input list, Cancel,
// help and the entries by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "sftui_fixture.h"

namespace {

using sftuitest::SoftDlgTest;

// Makes the protected helpers public, so the lambdas stored in the file's tables can call them
// through a GenSoftDlg reference.
class GenSoftDlg : public SoftDlgTest {
public:
    using SoftDlgTest::pickText;
    using SoftDlgTest::typeIn;
    using SoftDlgTest::drv;
};

// The texts the boxes must show, by their number in the library's table.
std::string sftText(int id) {
    // at() throws std::out_of_range for an unlisted number, which fails the test instead of
    // comparing against an empty text.
    static const std::map<int, std::string> kTexts = {
        {1, "QEM Message"},
        {2, "QEM Warning"},
        {13, "Output channel ID field should not be empty."},
        {14, "Output channel ID name has already been used."},
        {15, "Input channel is not selected."},
        {16, "Input channel is not defined."},
        {17, "Could not find help file."},
        {23, "Transducer or Computed channel ID name has already been used."},
    };
    return kTexts.at(id);
}

// One type's accepted item: its prefix, the dialog number addNew opens for it, the section body
// without its Prefix line, and the script that fills the dialog.
struct Accepted {
    const char *prefix;
    UINT dialog;
    const char *section;
    std::function<void(GenSoftDlg &, CDialog &)> fill;
};

// Types the ID and the description, and types units only when given; null leaves the units field
// untouched.
void common(GenSoftDlg &t, CDialog &d, const char *id, const char *desc, const char *units) {
    t.typeIn(d, IDC_SOFT_ID, id);
    t.typeIn(d, IDC_SOFT_DESC, desc);
    if (units != nullptr)
        t.typeIn(d, IDC_SOFT_UNITS, units);
}

// Index 3, the BITMTRIG entry, is reused by MaskIsHexAndComesBackInCapitals, so the order of the
// entries matters.
const Accepted kAccepted[] = {
    {"RUN_STOP", 516,
     "NumIDs=1\nID_1=Stop\nDescription_1=Halt on L1\nType_1=Logical\nUnits_1=state\nInputChs=1\nInputCh_1=L1\n",
     [](GenSoftDlg &t, CDialog &d) {
         common(t, d, "Stop", "Halt on L1", "state");
         t.pickText(d, IDC_SOFT_INPUT, "L1  [Uns8] 1000");
     }},
    {"RUN_CRASH", 525,
     "NumIDs=1\nID_1=Crash\nDescription_1=Crash on L100\nType_1=Logical\nUnits_1=state\nInputChs=1\n"
     "InputCh_1=L100\nMode=Stack Corruption\n",
     [](GenSoftDlg &t, CDialog &d) {
         common(t, d, "Crash", "Crash on L100", "state");
         t.pickText(d, IDC_SOFT_INPUT, "L100  [Uns8] 100");
         t.pickText(d, IDC_SOFT_MODE, "Stack Corruption");
     }},
    {"PULSE", 503,
     "NumIDs=1\nID_1=Rate\nDescription_1=Wheel\nType_1=Frequency\nUnits_1=Hz\nFS_Min_1=0\nFS_Max_1=500\n"
     "InputChs=1\nInputCh_1=L1\nFactor=100\nCalScale=60\nMinFreq=0.5\n",
     [](GenSoftDlg &t, CDialog &d) {
         common(t, d, "Rate", "Wheel", "Hz");
         t.pickText(d, IDC_SOFT_TYPE, "Frequency");
         t.typeIn(d, IDC_SOFT_FSMAX, "500");
         t.typeIn(d, IDC_SOFT_FSMIN, "0");
         t.typeIn(d, IDC_SOFT_PARM, "100");
         t.typeIn(d, IDC_SOFT_CALSCALE, "60");
         t.typeIn(d, IDC_SOFT_MINFREQ, "0.5");
         t.pickText(d, IDC_SOFT_INPUT, "L1  [Uns8] 1000");
     }},
    {"BITMTRIG", 524,
     "NumIDs=1\nID_1=Bits\nDescription_1=All of A5\nType_1=Logical\nUnits_1=on\nInputChs=1\nInputCh_1=BM\n"
     "BitmapCheckMode=All Bits in Mask Set\nMask=0xA5\nInvert=0\n",
     [](GenSoftDlg &t, CDialog &d) {
         common(t, d, "Bits", "All of A5", "on");
         t.pickText(d, IDC_SOFT_INPUT, "BM  [Uns8] 1000");
         t.pickText(d, IDC_SOFT_MODE, "All Bits in Mask Set");
         // Typed in lowercase without "0x", yet it must save as Mask=0xA5.
         t.typeIn(d, IDC_SOFT_MASK, "a5");
         t.drv.click(d, IDC_SOFT_INVERT);
     }},
    {"ENGSCALE", 513,
     "NumIDs=1\nID_1=Scaled\nDescription_1=Axle torque\nType_1=Torque\nUnits_1=Nm\nInputChs=1\nInputCh_1=I16\n",
     [](GenSoftDlg &t, CDialog &d) {
         // Type, units and full scale are not typed, because ENGSCALE takes them from the picked
         // input (see EngScaleTakesTheInputsProperties).
         t.typeIn(d, IDC_SOFT_ID, "Scaled");
         t.pickText(d, IDC_SOFT_INPUT, "I16  [Int16] 1000");
         t.typeIn(d, IDC_SOFT_DESC, "Axle torque");
     }},
};

TEST_F(GenSoftDlg, AcceptedItemIsTheLoadedItem) {
    for (const Accepted &k : kAccepted) {
        SCOPED_TRACE(k.prefix);
        // The Prefix line is prepended here, since the table holds only the section body.
        _gensoft *loaded = load(std::string("Prefix=") + k.prefix + "\n" + k.section);
        ASSERT_NE(loaded, nullptr);
        settleRates();
        const std::string section = save(loaded), block = softmode(loaded, 1), spec = loaded->SpecText;
        remove(loaded);

        drv.onDialog(k.dialog, [&](CDialog &d) {
            k.fill(*this, d);
            drv.click(d, IDOK);
        });
        _gensoft *made = nullptr;
        ASSERT_EQ(addNew(k.prefix, &made), 1);
        // front() is read only when the expectation fails, that is, when boxes is not empty.
        EXPECT_TRUE(drv.boxes.empty()) << drv.boxes.front().text;
        EXPECT_EQ(made->SpecText, spec);
        EXPECT_EQ(save(made), section);
        EXPECT_EQ(softmode(made, 1), block);
        EXPECT_EQ(verify(made, nullptr), 1) << logText();
        // Saved and loaded again, the item keeps its section.
        const std::string again = save(made);
        remove(made);
        _gensoft *reloaded = load(std::string("Prefix=") + k.prefix + "\n" + k.section);
        ASSERT_NE(reloaded, nullptr);
        EXPECT_EQ(save(reloaded), again);
        remove(reloaded);
    }
}

// Every type prefix resolves to a config function, and the node hooks resolve by name through the
// host.
TEST_F(GenSoftDlg, EveryEntryResolvesByName) {
    for (const char *p : {"ANOM_DETECT", "BITMTRIG", "CATVFLOW", "DESKCALC", "ENGSCALE", "EQUIVLOAD", "FATDAMAGE",
                          "FLAGGATE", "PULSE", "RUN_CRASH", "RUN_STOP", "STATEMAP", "SUMER",
                          "DSAMPLE", "USAMPLE", "MINTRACK", "MAXTRACK", "RNGTRACK", "TRIGZERO", "TIMETRIG", "TRIG_GEN",
                          "STATISTICS", "SGNSPEED", "SMOOTH", "TIMEBASE", "TIMECHAN", "TRIG_INT"})
        EXPECT_NE(config(p), nullptr) << p;
    EXPECT_NE(softtest::Host::function<void *>("GenSoftNodeSetup"), nullptr);
    EXPECT_NE(softtest::Host::function<void *>("GenSoftNode_OK"), nullptr);
}

// An item with an empty node name is set, while its dialog is open, to the first node, NodeA.
TEST_F(GenSoftDlg, EmptyNodeTakesTheFirstNode) {
    _gensoft *s = create("RUN_STOP", "");
    std::string shown;
    drv.onDialog(516, [&](CDialog &d) {
        shown = text(d, IDC_SOFT_NODE);
        EXPECT_STREQ(s->NodeName, "NodeA");
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(config("RUN_STOP")(s, &mainWnd), 0);
    EXPECT_EQ(shown, "NodeA");
    destroy(s);
}

// For an item on a node that does not exist, config shows one error box and returns 0. The dialog
// script never runs, and SpecText is left alone.
TEST_F(GenSoftDlg, UnknownNodeClosesAtOnce) {
    for (auto [prefix, dialog] : {std::pair{"RUN_STOP", 516u}, std::pair{"ENGSCALE", 513u}}) {
        SCOPED_TRACE(prefix);
        drv.boxes.clear();
        _gensoft *s = create(prefix, "Elsewhere");
        // Marked so the check at the end shows that SpecText was not rewritten.
        snprintf(s->SpecText, SOFT_SPECTEXT_SIZE, "before");
        drv.answerBox(IDOK);
        drv.onDialog(dialog, [&](CDialog &) { ADD_FAILURE() << "the dialog ran its script"; });
        EXPECT_EQ(config(prefix)(s, &mainWnd), 0);
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_EQ(drv.boxes[0].caption, "Qem Development Error");
        // Only the icon bits of the box type are compared.
        EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
        EXPECT_STREQ(s->SpecText, "before");
        destroy(s);
    }
}

// A bad entry shows its text and keeps the dialog open; the corrected entry closes it.
struct BadEntry {
    const char *what;
    const char *prefix;
    UINT dialog;
    std::function<void(GenSoftDlg &, CDialog &)> bad, good;
    // A key into sftText, not the text itself.
    int message;
};

// Bad entries in the common steps. The transducer ID case gives key 23 in RUN_STOP but key 14 in
// ENGSCALE.
const BadEntry kBad[] = {
    {"transducer ID in the base", "RUN_STOP", 516,
     [](GenSoftDlg &t, CDialog &d) {
         t.pickText(d, IDC_SOFT_INPUT, "L1  [Uns8] 1000");
         t.typeIn(d, IDC_SOFT_ID, "F1");
     },
     [](GenSoftDlg &t, CDialog &d) { t.typeIn(d, IDC_SOFT_ID, "Stop"); }, 23},
    {"transducer ID in a variant", "ENGSCALE", 513,
     [](GenSoftDlg &t, CDialog &d) {
         t.pickText(d, IDC_SOFT_INPUT, "U16  [Uns16] 1000");
         t.typeIn(d, IDC_SOFT_ID, "F1");
     },
     [](GenSoftDlg &t, CDialog &d) { t.typeIn(d, IDC_SOFT_ID, "Scaled"); }, 14},
    {"empty ID in a variant", "ENGSCALE", 513,
     [](GenSoftDlg &t, CDialog &d) { t.pickText(d, IDC_SOFT_INPUT, "U16  [Uns16] 1000"); },
     [](GenSoftDlg &t, CDialog &d) { t.typeIn(d, IDC_SOFT_ID, "Scaled"); }, 13},
    {"no input", "RUN_CRASH", 525, [](GenSoftDlg &t, CDialog &d) { t.typeIn(d, IDC_SOFT_ID, "Crash"); },
     [](GenSoftDlg &t, CDialog &d) { t.pickText(d, IDC_SOFT_INPUT, "L1  [Uns8] 1000"); }, 15},
    {"no input in a variant", "ENGSCALE", 513, [](GenSoftDlg &t, CDialog &d) { t.typeIn(d, IDC_SOFT_ID, "Sc"); },
     [](GenSoftDlg &t, CDialog &d) { t.pickText(d, IDC_SOFT_INPUT, "I8  [Int8] 1000"); }, 15},
};

// Each bad entry raises one box captioned with key 1, keeps the dialog open, and is then corrected
// so that OK accepts.
TEST_F(GenSoftDlg, BadEntryKeepsTheDialogOpen) {
    for (const BadEntry &k : kBad) {
        SCOPED_TRACE(k.what);
        drv.boxes.clear();
        drv.onDialog(k.dialog, [&](CDialog &d) {
            k.bad(*this, d);
            drv.answerBox(IDOK);
            drv.click(d, IDOK);
            EXPECT_TRUE(d.InModalLoop());
            k.good(*this, d);
            drv.click(d, IDOK);
        });
        _gensoft *made = nullptr;
        EXPECT_EQ(addNew(k.prefix, &made), 1);
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_EQ(drv.boxes[0].text, sftText(k.message));
        EXPECT_EQ(drv.boxes[0].caption, sftText(1));
        if (made != nullptr)
            remove(made);
    }
}

// A stored input that no list offers stays in the item, with a single warning.
TEST_F(GenSoftDlg, StoredInputNotListedIsKeptWithOneWarning) {
    _gensoft *s = create("RUN_STOP");
    setIds(&s->NumIDs, &s->IDs, {"Stop"});
    setIds(&s->NumInputChs, &s->InputChIDs, {"Gone"});
    drv.onDialog(516, [&](CDialog &d) {
        // The unknown stored channel is shown as its ID followed by "  ?".
        EXPECT_EQ(text(d, IDC_SOFT_INPUT), "Gone  ?");
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
    });
    // OK accepts with warning key 16 under caption key 2, and config returns 1.
    EXPECT_EQ(config("RUN_STOP")(s, &mainWnd), 1);
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text, sftText(16));
    EXPECT_EQ(drv.boxes[0].caption, sftText(2));
    ASSERT_EQ(s->NumInputChs, 1);
    EXPECT_STREQ(s->InputChIDs[0], "Gone");
    destroy(s);
}

// A stored float input is not offered by RUN_STOP. OK is refused with the library's message, and
// picking L1 is then accepted.
TEST_F(GenSoftDlg, StoredFloatInputIsRefused) {
    _gensoft *s = create("RUN_STOP");
    setIds(&s->NumIDs, &s->IDs, {"Stop"});
    setIds(&s->NumInputChs, &s->InputChIDs, {"F1"});
    drv.onDialog(516, [&](CDialog &d) {
        const auto listed = rows(d, IDC_SOFT_INPUT);
        EXPECT_EQ(std::count(listed.begin(), listed.end(), "F1  [Flt32] 1000"), 0);
        EXPECT_EQ(text(d, IDC_SOFT_INPUT), "F1  ?");
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
        EXPECT_TRUE(d.InModalLoop());
        pickText(d, IDC_SOFT_INPUT, "L1  [Uns8] 1000");
        drv.click(d, IDOK);
    });
    EXPECT_EQ(config("RUN_STOP")(s, &mainWnd), 1);
    ASSERT_EQ(drv.boxes.size(), 1u);
    // The computed channel library's own message, as the windowed program shows it.
    EXPECT_EQ(drv.boxes[0].text,
              "Computed channel <Stop> : Arithmetic channel <F1> is not a valid input "
              "channel!");
    // SpecText is rebuilt from the newly picked input.
    EXPECT_STREQ(s->SpecText, "L1");
    destroy(s);
}

// Changing the node empties the item's inputs at once, while the dialog is still open, and relists
// that node's channels.
TEST_F(GenSoftDlg, NodeChangeEmptiesTheInputsAndListsThatNode) {
    _gensoft *s = create("RUN_STOP");
    setIds(&s->NumInputChs, &s->InputChIDs, {"L1"});
    std::vector<std::string> before, after;
    drv.onDialog(516, [&](CDialog &d) {
        before = rows(d, IDC_SOFT_INPUT);
        pickText(d, IDC_SOFT_NODE, "NodeB");
        EXPECT_EQ(s->NumInputChs, 0);
        EXPECT_STREQ(s->NodeName, "NodeB");
        after = rows(d, IDC_SOFT_INPUT);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(config("RUN_STOP")(s, &mainWnd), 0);
    EXPECT_EQ(before, (std::vector<std::string>{"L1  [Uns8] 1000", "L100  [Uns8] 100"}));
    // NodeB offers no logical channel for RUN_STOP.
    EXPECT_TRUE(after.empty());
    destroy(s);
}

// Editing works on a copy: OK returns 1 and the changed copy, and Cancel returns 0 with the item
// as it was passed in.
TEST_F(GenSoftDlg, EditKeepsTheCopyOnOkAndTheOriginalOnCancel) {
    _gensoft *original = load("Prefix=RUN_CRASH\nNumIDs=1\nID_1=Crash\nInputChs=1\nInputCh_1=L1\nMode=Infinite Loop\n");
    ASSERT_NE(original, nullptr);
    const std::string section = save(original);
    drv.onDialog(525, [&](CDialog &d) {
        EXPECT_EQ(text(d, IDC_SOFT_MODE), "Infinite Loop");
        // The index of the last mode row, which gives Mode 8 in the kept copy.
        const int last = static_cast<int>(rows(d, IDC_SOFT_MODE).size()) - 1;
        drv.pick(d.GetDlgItem(IDC_SOFT_MODE)->m_hWnd, last);
        typeIn(d, IDC_SOFT_ID, "Other");
        drv.click(d, IDOK);
    });
    _gensoft *kept = nullptr;
    // OK closes the dialog: the copy is kept with the last mode.
    EXPECT_EQ(edit(original, &kept), 1);
    EXPECT_EQ(static_cast<_run_crash *>(kept->Parms)->Mode, 8);
    EXPECT_STREQ(kept->IDs[0], "Other");

    const std::string edited = save(kept);
    // A refused OK has already written the ID into the copy; Cancel drops the copy.
    drv.onDialog(525, [&](CDialog &d) {
        typeIn(d, IDC_SOFT_ID, "F1");
        drv.pick(d.GetDlgItem(IDC_SOFT_MODE)->m_hWnd, 0);
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
        EXPECT_TRUE(d.InModalLoop());
        drv.click(d, IDCANCEL);
    });
    _gensoft *again = nullptr;
    // Cancel returns 0 and gives back kept itself, unchanged.
    EXPECT_EQ(edit(kept, &again), 0);
    EXPECT_EQ(again, kept);
    EXPECT_STREQ(again->IDs[0], "Other");
    EXPECT_EQ(save(again), edited);
    // The edited section differs from the loaded one, because both the ID and the mode changed.
    EXPECT_NE(section, edited);
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text, sftText(23));
}

// ENGSCALE lists only integer channels. The accepted item has data type 32 and takes the type,
// units and full scale of I16.
TEST_F(GenSoftDlg, EngScaleTakesTheInputsProperties) {
    _gensoft *made = nullptr;
    drv.onDialog(513, [&](CDialog &d) {
        const auto listed = rows(d, IDC_SOFT_INPUT);
        EXPECT_EQ(std::count(listed.begin(), listed.end(), "U16  [Uns16] 1000"), 1);
        EXPECT_EQ(std::count(listed.begin(), listed.end(), "F1  [Flt32] 1000"), 0);
        EXPECT_EQ(std::count(listed.begin(), listed.end(), "L1  [Uns8] 1000"), 0);
        typeIn(d, IDC_SOFT_ID, "Scaled");
        pickText(d, IDC_SOFT_INPUT, "I16  [Int16] 1000");
        drv.click(d, IDOK);
    });
    ASSERT_EQ(addNew("ENGSCALE", &made), 1);
    EXPECT_EQ(made->ChanDataType, 32);
    EXPECT_STREQ(made->Type, "Torque");
    EXPECT_STREQ(made->Units, "Nm");
    EXPECT_EQ(made->FSMin, -10.0f);
    EXPECT_EQ(made->FSMax, 10.0f);
    // SpecText names the input and its conversion from Int16 to Flt32.
    EXPECT_STREQ(made->SpecText, "I16 : Int16 --> Flt32");
}

TEST_F(GenSoftDlg, HelpOpensTheContextOrSaysItIsMissing) {
    // mkdtemp replaces the six X's with a unique name and creates the directory.
    char dir[] = "/tmp/sftuihelpXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string helpFile = std::string(dir) + "/QemMS.hlp";
    // Each help click must open QemMS.help/<context>.html beside this path. The driver records the
    // opened pages in helpPages.
    app.m_pszHelpFilePath = helpFile.c_str();
    struct Case {
        const char *prefix;
        UINT dialog;
        DWORD context;
    };
    for (const Case &k : {Case{"RUN_STOP", 516, 1923}, Case{"RUN_CRASH", 525, 1926}, Case{"ENGSCALE", 513, 1920},
                          Case{"PULSE", 503, 1799}, Case{"BITMTRIG", 524, 1925}, Case{"FLAGGATE", 514, 1921},
                          Case{"EQUIVLOAD", 519, 1804}, Case{"ANOM_DETECT", 521, 1806},
                          Case{"DESKCALC", 501, 1792}, Case{"CATVFLOW", 520, 1805},
                          Case{"STATEMAP", 508, 1797}, Case{"FATDAMAGE", 527, 1808}, Case{"SUMER", 509, 1798},
                          Case{"DSAMPLE", 502, 1793}, Case{"USAMPLE", 502, 1793},
                          Case{"MINTRACK", 506, 1796}, Case{"MAXTRACK", 506, 1796}, Case{"RNGTRACK", 506, 1796},
                          Case{"TRIGZERO", 518, 1924}, Case{"TIMETRIG", 515, 1922},
                          Case{"TRIG_GEN", 511, 1801}, Case{"STATISTICS", 526, 1807}, Case{"SGNSPEED", 517, 1803},
                          Case{"SMOOTH", 505, 1795}, Case{"TIMEBASE", 504, 1794}, Case{"TIMECHAN", 510, 1800},
                          Case{"TRIG_INT", 512, 1802}}) {
        SCOPED_TRACE(k.prefix);
        // Created again on each pass; create_directories does nothing if the directory exists.
        std::filesystem::create_directories(std::string(dir) + "/QemMS.help");
        std::ofstream(std::string(dir) + "/QemMS.help/" + std::to_string(k.context) + ".html") << "help";
        drv.onDialog(k.dialog, [&](CDialog &d) {
            drv.click(d, IDC_SOFT_HELP);
            drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(addNew(k.prefix), 0);
        ASSERT_FALSE(drv.helpPages.empty());
        EXPECT_NE(drv.helpPages.back().find("/" + std::to_string(k.context) + ".html"), std::string::npos);
    }
    // With the directory gone, help shows message 17 with an exclamation icon instead.
    std::filesystem::remove_all(dir);
    drv.onDialog(516, [&](CDialog &d) {
        drv.answerBox(IDOK);
        drv.click(d, IDC_SOFT_HELP);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(addNew("RUN_STOP"), 0);
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text, sftText(17));
    EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONEXCLAMATION));
    // Reset because helpFile is a local string, and the pointer would outlive it after the test.
    app.m_pszHelpFilePath = nullptr;
}

// The message caption whoever shows the box: the type's check, the number reader or the
// dialog (their spelling differs).
std::string plainCaption(std::string c) {
    // Lowercases every character, so "QEM Message" and "Qem Message" compare equal.
    for (char &ch : c)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return c;
}

// One field of a good entry spoiled: its text, the dialog stays open, the good value
// closes it. A text from the type's own check carries the key its table marks it by.
struct FieldCase {
    const char *what;
    const char *prefix;
    UINT dialog;
    int field;
    const char *bad, *good;
    std::string message;
};

// Uses each type's accepted fill, spoils one field, and expects one exact box text and an open
// dialog, then accepts the good value.
TEST_F(GenSoftDlg, FieldEntriesAreCheckedAndCorrected) {
    // Looks up the fill script by prefix in kAccepted. An unknown prefix gives an empty
    // std::function, and calling that throws bad_function_call.
    auto fillOf = [](const char *prefix) {
        for (const Accepted &a : kAccepted)
            if (strcmp(a.prefix, prefix) == 0)
                return a.fill;
        return std::function<void(GenSoftDlg &, CDialog &)>();
    };
    const FieldCase cases[] = {
        {"pulse factor 9", "PULSE", 503, IDC_SOFT_PARM, "9", "10",
         "Output Rate Factor must be an integer greater than or equal to 10!"},
        {"pulse factor empty", "PULSE", 503, IDC_SOFT_PARM, "", "10", "Please enter an integer."},
        {"pulse factor past 32 bits", "PULSE", 503, IDC_SOFT_PARM, "4294967306", "10",
         "Output Rate Factor must be an integer value!"},
        {"pulse cal scale NaN", "PULSE", 503, IDC_SOFT_CALSCALE, "nan", "60", "Please enter a number."},
        {"pulse cal scale 0", "PULSE", 503, IDC_SOFT_CALSCALE, "0", "60", "Cal Scale can not be 0!"},
        {"pulse min freq 0.0005", "PULSE", 503, IDC_SOFT_MINFREQ, "0.0005", "1",
         "The Min Freq Limit is not within the required limits of 0.001 to 1 Hz!"},
        {"pulse min freq empty", "PULSE", 503, IDC_SOFT_MINFREQ, "", "1", "Please enter a number."},
        {"full scale max", "PULSE", 503, IDC_SOFT_FSMAX, "inf", "500", "Please enter a number."},
        {"full scale min", "PULSE", 503, IDC_SOFT_FSMIN, "x", "500", "Please enter a number."},
        {"full scale min above max", "PULSE", 503, IDC_SOFT_FSMIN, "501", "500",
         "Full Scale Min is greater than full scale Max."},
        {"mask 0", "BITMTRIG", 524, IDC_SOFT_MASK, "0", "ff",
         "Bitmap Trigger channel <Bits>: The Mask value must be in the range of 0x1 to 0xFF!"},
        {"mask empty", "BITMTRIG", 524, IDC_SOFT_MASK, "", "ff", "Please enter an integer."},
        {"mask no hex digit", "BITMTRIG", 524, IDC_SOFT_MASK, "xyz", "ff", "Please enter an integer."},
        {"mask with more", "BITMTRIG", 524, IDC_SOFT_MASK, "ffx", "ff", "Please enter an integer."},
        {"pulse factor with letters", "PULSE", 503, IDC_SOFT_PARM, "10abc", "10", "Please enter an integer."},
        {"full scale max with more", "PULSE", 503, IDC_SOFT_FSMAX, "1e40x", "500", "Please enter a number."},
    };
    for (const FieldCase &k : cases) {
        SCOPED_TRACE(k.what);
        drv.boxes.clear();
        // Looked up once per case, before the dialog script that calls it.
        const auto fill = fillOf(k.prefix);
        drv.onDialog(k.dialog, [&](CDialog &d) {
            fill(*this, d);
            typeIn(d, k.field, k.bad);
            drv.answerBox(IDOK);
            drv.click(d, IDOK);
            EXPECT_TRUE(d.InModalLoop());
            typeIn(d, k.field, k.good);
            drv.click(d, IDOK);
        });
        _gensoft *made = nullptr;
        EXPECT_EQ(addNew(k.prefix, &made), 1);
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_EQ(drv.boxes[0].text, k.message);
        // The framework's refusal carries the program's caption.
        if (k.message.rfind("Please enter", 0) != 0) {
            EXPECT_EQ(plainCaption(drv.boxes[0].caption), "qem message");
        }
        if (made != nullptr)
            remove(made);
    }
}

TEST_F(GenSoftDlg, MaskIsHexAndComesBackInCapitals) {
    _gensoft *made = nullptr;
    drv.onDialog(524, [&](CDialog &d) {
        // Reuses the BITMTRIG fill, then overwrites its "a5" with "ff".
        kAccepted[3].fill(*this, d);
        typeIn(d, IDC_SOFT_MASK, "ff");
        drv.click(d, IDOK);
    });
    ASSERT_EQ(addNew("BITMTRIG", &made), 1);
    // "ff" read as hex gives 255.
    EXPECT_EQ(static_cast<_bitmtrig *>(made->Parms)->Mask, 255u);
    EXPECT_STREQ(made->SpecText, "BM [All Bits in Mask Set:Mask=0xFF:Invert=No]");
    std::string shown;
    drv.onDialog(524, [&](CDialog &d) {
        shown = text(d, IDC_SOFT_MASK);
        drv.click(d, IDCANCEL);
    });
    _gensoft *kept = nullptr;
    EXPECT_EQ(edit(made, &kept), 0);
    // The stored mask comes back in capitals without "0x".
    EXPECT_EQ(shown, "FF");
}

// Each type's input list offers only the channels of its data types, in setup order.
TEST_F(GenSoftDlg, InputListsOfferTheirTypesChannels) {
    struct Case {
        const char *prefix;
        UINT dialog;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"PULSE", 503, {"L1  [Uns8] 1000", "L100  [Uns8] 100"}},
        {"BITMTRIG", 524, {"BM  [Uns8] 1000"}},
        {"ENGSCALE", 513,
         {"I8  [Int8] 1000", "I16  [Int16] 1000", "I32  [Int32] 1000", "U8  [Uns8] 1000", "U16  [Uns16] 1000",
          "U32  [Uns32] 1000", "BM  [Uns8] 1000", "BI8  [Int8] 1000"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.prefix);
        std::vector<std::string> listed, types;
        drv.onDialog(k.dialog, [&](CDialog &d) {
            listed = rows(d, IDC_SOFT_INPUT);
            if (k.dialog == 503)
                types = rows(d, IDC_SOFT_TYPE);
            drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(addNew(k.prefix), 0);
        EXPECT_EQ(listed, k.rows);
        if (k.dialog == 503) {
            // The PULSE dialog also offers these three output types.
            EXPECT_EQ(types, (std::vector<std::string>{"Ang Velocity", "Frequency", "Velocity"}));
        }
    }
}

} // namespace
