// The smoothing filter's and the time base shifter's dialogs: the count of samples read
// at its width and checked, the inputs offered, the output taking its input's properties.
#include <gtest/gtest.h>

#include <functional>

#include "sftui_fixture.h"

namespace {

using sftuitest::SoftDlgTest;

// Control ids shared by the smoothing dialog (505) and the time base dialog (504). kCount is the
// count field in both dialogs; kLag and kLead are the time base's two direction buttons.
enum : int { kCount = 21011, kLag = 21402, kLead = 21403 };

// Fixture that opens a smoothing or time base dialog through the add path, fills it, presses OK
// and records the outcome.
class CountDlg : public SoftDlgTest {
protected:
    // Outcome of one entry: addNew's return, whether OK left the dialog open, every message box
    // shown, and the item addNew handed back.
    struct Entered {
        int result = -1;
        bool stayedOpen = false;
        std::vector<AfxDriver::Box> boxes;
        _gensoft *item = nullptr;
    };
    // A new item of the type with the input and count; a refused one is cancelled.
    Entered enter(const char *prefix, UINT dialog, const char *input, const char *count, int boxes,
                  std::function<void(CDialog &)> more = nullptr) {
        Entered out;
        // Boxes from an earlier case are cleared, so each outcome holds only the boxes its own OK
        // raised.
        drv.boxes.clear();
        drv.onDialog(dialog, [&](CDialog &d) {
            typeIn(d, IDC_SOFT_ID, "Out");
            pickId(d, IDC_SOFT_INPUT, input);
            typeIn(d, IDC_SOFT_DESC, "Smoothed");
            // The count is typed after the input is picked, so a refusal on OK comes after the
            // output has taken the input's properties.
            typeIn(d, kCount, count);
            if (more)
                more(d);
            // Each box the caller expects on OK needs an answer scripted before the click. The
            // caller passes 0 for an accepted entry and 1 for a refused one.
            for (int i = 0; i < boxes; ++i)
                drv.answerBox(IDOK);
            drv.click(d, IDOK);
            // A ModalResult of -1 means OK did not end the dialog. The refused entry is then
            // cancelled, so addNew returns instead of waiting.
            out.stayedOpen = d.ModalResult() == -1;
            if (out.stayedOpen)
                drv.click(d, IDCANCEL);
        });
        // addNew runs the scripted dialog. In these tests it returns 1 when OK was accepted and 0
        // when the dialog was cancelled.
        out.result = addNew(prefix, &out.item);
        // The boxes are copied only after the dialog has closed, so they include everything raised
        // on OK.
        out.boxes = drv.boxes;
        return out;
    }
};

// A loaded section's saved text, softmode block and spec text are captured first. The same entries
// typed into the dialog must then reproduce all three exactly.
TEST_F(CountDlg, SmoothAcceptedItemIsTheLoadedItem) {
    _gensoft *loaded = load("Prefix=SMOOTH\nNumIDs=1\nID_1=Out\nDescription_1=Smoothed\nInputChs=1\nInputCh_1=I16\n"
                            "TapCount=201\n");
    ASSERT_NE(loaded, nullptr);
    // Rates are settled before the snapshot is taken, so the loaded values compare against a
    // settled item.
    settleRates();
    const std::string section = save(loaded), block = softmode(loaded, 1), spec = loaded->SpecText;
    // The loaded item is removed, so the dialog's new item under the same ID Out is the only one.
    remove(loaded);
    const Entered e = enter("SMOOTH", 505, "I16", "201", 0);
    ASSERT_EQ(e.result, 1);
    EXPECT_TRUE(e.boxes.empty()) << e.boxes[0].text;
    // The typed count 201 appears in the spec as Length=201 after the input's ID.
    EXPECT_EQ(spec, "I16 Length=201 ");
    EXPECT_EQ(e.item->SpecText, spec);
    // None of the data type, FSMin or units was typed; they are checked as taken from input I16.
    EXPECT_EQ(e.item->ChanDataType, 784);
    EXPECT_EQ(e.item->FSMin, -10.0f);
    EXPECT_STREQ(e.item->Units, "Nm");
    // The saved section and the softmode block must match the loaded item's byte for byte. verify
    // must return 1, and its log is printed on failure.
    EXPECT_EQ(save(e.item), section);
    EXPECT_EQ(softmode(e.item, 1), block);
    EXPECT_EQ(verify(e.item, nullptr), 1) << logText();
}

// Only Flt32 and Int16 channels are listed, in the setup's order. The count opens at 3, the lowest
// length the check accepts.
TEST_F(CountDlg, SmoothOffersFloatAndSigned16BitInputs) {
    std::vector<std::string> inputs;
    std::string count;
    drv.onDialog(505, [&](CDialog &d) {
        inputs = rows(d, IDC_SOFT_INPUT);
        count = text(d, kCount);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(addNew("SMOOTH"), 0);
    EXPECT_EQ(inputs, (std::vector<std::string>{"F1  [Flt32] 1000", "F2  [Flt32] 1000", "F200  [Flt32] 200",
                                                "F100  [Flt32] 100", "I16  [Int16] 1000", "VF  [Flt32] 1000"}));
    EXPECT_EQ(count, "3");
}

TEST_F(CountDlg, FilterLength) {
    const std::string refused = "Filter Length must be an odd integer in the range of 3 to 201 samples!";
    // What is not one whole number is refused as a field is, before the length's check.
    const std::string integer = "Please enter an integer.";
    // stored is the TapCount expected, and it is checked only for accepted cases. number is false
    // where the framework refuses the text before the length's own check runs.
    struct Case {
        const char *count;
        bool accepted;
        int16_t stored;
        bool number = true;
    } cases[] = {
        {"3", true, 3},       {"201", true, 201},  {"2", false, 2},    {"4", false, 4},    {"203", false, 203},
        {"65539", false, 3},  {"-3", false, -3},   {" 5 ", true, 5},
        {"", false, 3, false}, {"nan", false, 3, false}, {"3x", false, 3, false}, {"5abc", false, 3, false},
        {"-", false, 3, false}, {"1e40x", false, 3, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.count);
        // The check routine's refusals come after the input's properties are taken.
        const Entered e = enter("SMOOTH", 505, "F1", k.count, k.accepted ? 0 : 1);
        EXPECT_EQ(e.result, k.accepted ? 1 : 0);
        EXPECT_EQ(e.stayedOpen, !k.accepted);
        // An ASSERT, so boxes[0] is read below only when exactly the expected count of boxes was
        // shown.
        ASSERT_EQ(e.boxes.size(), k.accepted ? 0u : 1u);
        if (!k.number) {
            EXPECT_EQ(e.boxes[0].text, integer);
        } else if (!k.accepted) {
            EXPECT_NE(e.boxes[0].text.find(refused), std::string::npos) << e.boxes[0].text;
            EXPECT_NE(e.boxes[0].caption.find("QEM Message"), std::string::npos) << e.boxes[0].caption;
            // Only the icon bits are compared, and a length refusal carries the information icon.
            EXPECT_EQ(e.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));
        } else {
            // Parms is read as _smooth, and its TapCount holds the accepted length.
            EXPECT_EQ(static_cast<_smooth *>(e.item->Parms)->TapCount, k.stored);
            // The rate follows F1, which is listed at 1000.
            EXPECT_EQ(e.item->SampleRate, 1000.0f);
            // Each accepted item is removed, so the next case can add Out again.
            remove(e.item);
        }
    }
}

// Lag=TRUE loads as "Lag@1" with no click. Lag=FALSE needs a click on kLead to reach "Lead@1".
// ShiftCount=1 matches the "1" typed.
TEST_F(CountDlg, TimeBaseAcceptedItemIsTheLoadedItem) {
    struct Case {
        const char *lag, *pick, *spec;
    } cases[] = {
        {"TRUE", nullptr, "F1 Lag@1 "},
        {"FALSE", "Lead", "F1 Lead@1 "},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.spec);
        _gensoft *loaded = load(std::string("Prefix=TIMEBASE\nNumIDs=1\nID_1=Out\nDescription_1=Smoothed\n"
                                            "InputChs=1\nInputCh_1=F1\nShiftCount=1\nLag=") +
                                k.lag + "\n");
        ASSERT_NE(loaded, nullptr);
        settleRates();
        const std::string section = save(loaded), block = softmode(loaded, 1), spec = loaded->SpecText;
        remove(loaded);
        bool lagChecked = false;
        std::string count;
        // A new shifter opens at a lag of one sample.
        const Entered e = enter("TIMEBASE", 504, "F1", "1", 0, [&](CDialog &d) {
            // Lag is read before any click on kLead, so it shows the state the dialog opened in.
            lagChecked = d.IsDlgButtonChecked(kLag) == BST_CHECKED;
            if (k.pick != nullptr)
                drv.click(d, kLead);
        });
        ASSERT_EQ(e.result, 1);
        EXPECT_TRUE(e.boxes.empty()) << e.boxes[0].text;
        EXPECT_TRUE(lagChecked);
        EXPECT_EQ(spec, k.spec);
        EXPECT_EQ(e.item->SpecText, spec);
        EXPECT_EQ(save(e.item), section);
        EXPECT_EQ(softmode(e.item, 1), block);
        EXPECT_EQ(verify(e.item, nullptr), 1) << logText();
        remove(e.item);
    }
}

// Every channel is listed except MSG and NodeB's two. No row may start with the word MSG.
TEST_F(CountDlg, TimeBaseOffersEveryChannelButMessages) {
    std::vector<std::string> inputs;
    std::string count;
    drv.onDialog(504, [&](CDialog &d) {
        inputs = rows(d, IDC_SOFT_INPUT);
        count = text(d, kCount);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(addNew("TIMEBASE"), 0);
    EXPECT_EQ(inputs.size(), 15u); // the setup's 18 channels less MSG and NodeB's two
    for (const auto &row : inputs)
        EXPECT_NE(SftFirstWord(row), "MSG");
    // The count opens at 1, the lowest shift the check accepts.
    EXPECT_EQ(count, "1");
}

TEST_F(CountDlg, ShiftCount) {
    const std::string refused = "Shift Count must be in range of 1 to 1000 samples!";
    struct Case {
        const char *count;
        bool accepted;
        const char *told = nullptr; // the framework's refusal of what is not one whole number
    } cases[] = {{"1", true},      {"1000", true}, {"0", false},  {"1001", false}, {"66536", false}, {"-1", false},
                 {"", false, "Please enter an integer."},         {"inf", false, "Please enter an integer."},
                 {"10x", false, "Please enter an integer."}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.count);
        // F100 is used so the output's rate, 100, is told apart from the 1000 of the other inputs.
        const Entered e = enter("TIMEBASE", 504, "F100", k.count, k.accepted ? 0 : 1);
        EXPECT_EQ(e.result, k.accepted ? 1 : 0);
        EXPECT_EQ(e.stayedOpen, !k.accepted);
        ASSERT_EQ(e.boxes.size(), k.accepted ? 0u : 1u);
        if (k.told != nullptr) {
            EXPECT_EQ(e.boxes[0].text, k.told);
        } else if (!k.accepted) {
            EXPECT_NE(e.boxes[0].text.find(refused), std::string::npos) << e.boxes[0].text;
            EXPECT_NE(e.boxes[0].caption.find("QEM Message"), std::string::npos) << e.boxes[0].caption;
        } else {
            EXPECT_EQ(e.item->SampleRate, 100.0f);
            remove(e.item);
        }
    }
}

// The input chosen is the one checked: a stored message channel replaced by a good
// input is accepted, and a message channel kept is refused.
TEST_F(CountDlg, TimeBaseChecksTheChosenInput) {
    // nullptr means the stored input is kept. The cast lets the braced list deduce const char *.
    for (const char *pick : {"F1", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(pick != nullptr ? pick : "kept");
        drv.boxes.clear();
        // The item is created directly and edited through config, not added. Its stored input is
        // set to MSG.
        _gensoft *s = create("TIMEBASE");
        setIds(&s->NumInputChs, &s->InputChIDs, {"MSG"});
        bool open = false;
        drv.onDialog(504, [&](CDialog &d) {
            typeIn(d, IDC_SOFT_ID, "Out");
            if (pick != nullptr)
                pickId(d, IDC_SOFT_INPUT, pick);
            else
                drv.answerBox(IDOK);
            drv.click(d, IDOK);
            open = d.ModalResult() == -1;
            if (open)
                drv.click(d, IDCANCEL);
        });
        // config returns the time base's edit routine, which is called on the item with the main
        // window as parent.
        const int r = config("TIMEBASE")(s, &mainWnd);
        EXPECT_EQ(r, pick != nullptr ? 1 : 0);
        EXPECT_EQ(open, pick == nullptr);
        if (pick != nullptr) {
            EXPECT_TRUE(drv.boxes.empty()) << drv.boxes[0].text;
            // The picked input replaces MSG, and the spec is rebuilt at the default shift of one
            // sample, as a lag.
            EXPECT_STREQ(s->InputChIDs[0], "F1");
            EXPECT_STREQ(s->SpecText, "F1 Lag@1 ");
        } else {
            ASSERT_EQ(drv.boxes.size(), 1u);
            EXPECT_NE(drv.boxes[0].text.find("MSG"), std::string::npos) << drv.boxes[0].text;
        }
        destroy(s);
    }
}

} // namespace
